/*
 * GoogleTest cases that pin down the KXW network helpers: URL splitting, IP, MAC and port text,
 * socket pairs, adapter listing and log redaction. The text cases mostly walk a table of inputs
 * and expected results, streaming the input into the failure message so that a failing row can be
 * identified. Output variables are often preset to odd values, which lets a check tell "written"
 * from "left alone". The socket cases open real sockets and close them themselves. The adapter
 * cases replace a process-wide address source through a fixture, which must put it back before the
 * case that reads the real list.
 */
#include "util/net/kxwnetutil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/netif.h"
#include "platform/socket.h"
#include "util/base/kxwcheck.h"

namespace {

TEST(KxwNetUtilTest, SkipUrlSchemeGivesDefaultPorts) {
    // http (any case) gives 80, https and rtsp give 443, anything else is returned unchanged.
    struct Row {
        const char* url;
        const char* rest;
        // -1 stands for "no known scheme" and is written by the function; a port left untouched
        // would show 12345 instead.
        int port;
    };
    const Row rows[] = {
        {"http://cam.example", "cam.example", 80},
        {"HTTP://cam.example", "cam.example", 80},
        {"hTtP://1.2.3.4/x", "1.2.3.4/x", 80},
        {"https://cloud.example", "cloud.example", 443},
        {"rtsp://cam/stream1", "cam/stream1", 443},
        {"cam.example", "cam.example", -1},
        {"ftp://cam", "ftp://cam", -1},
        {"http:/cam", "http:/cam", -1},
        {"", "", -1},
    };
    for (const Row& row : rows) {
        int port = 12345;
        const char* rest = KXWSkipUrlScheme(row.url, &port);
        // A null here would make the pointer comparisons below meaningless, so the assertion ends
        // the whole test and later rows do not run.
        ASSERT_NE(rest, nullptr) << row.url;
        EXPECT_STREQ(rest, row.rest) << row.url;
        EXPECT_EQ(port, row.port) << row.url;
        // The rest lies inside the given text.
        EXPECT_GE(rest, row.url);
        // The upper bound is inclusive because an empty rest points at the terminator: for "" both
        // pointers are equal.
        EXPECT_LE(rest, row.url + std::strlen(row.url));
    }
    EXPECT_EQ(KXWSkipUrlScheme(nullptr, nullptr), nullptr);
    EXPECT_STREQ(KXWSkipUrlScheme("http://h", nullptr), "h");
}

TEST(KxwNetUtilTest, ParseHttpUrlTable) {
    // Host names keep the scheme prefix, IPv4 hosts are bare; port only from ":%d"; path from '/'.
    struct Row {
        const char* url;
        int rc;
        const char* host;
        int port;  // -7 = left unchanged
        const char* path;
    };
    const Row rows[] = {
        {"http://192.168.1.2:8080/stok=1/ds", 0, "192.168.1.2", 8080, "/stok=1/ds"},
        {"http://192.168.1.2/a", 0, "192.168.1.2", -7, "/a"},
        {"https://cloud.example:443/x?y=1", 0, "https://cloud.example", 443, "/x?y=1"},
        {"https://cloud.example/api", 0, "https://cloud.example", -7, "/api"},
        {"http://cloud.example", 0, "http://cloud.example", -7, ""},
        {"http://10.0.0.1", 0, "10.0.0.1", -7, ""},
        {"cloud.example:81/p", 0, "cloud.example", 81, "/p"},
        {"10.0.0.1:81", 0, "10.0.0.1", 81, ""},
        // A colon inside the path is no port.
        {"http://cloud.example/a:b", 0, "http://cloud.example", -7, "/a:b"},
        {"http://h:/p", 0, "http://h", -7, "/p"},
        // A scheme cut short is refused rather than read past its end.
        {"http:", -1, "", -7, ""},
        {"http:/", -1, "", -7, ""},
    };
    for (const Row& row : rows) {
        // Both buffers start non-empty, so the refused rows "http:" and "http:/" prove that a
        // failing call clears them, and rows without a path prove that "" is really written.
        char host[128] = "stale";
        char path[128] = "stale";
        int port = -7;
        EXPECT_EQ(KXWParseHttpUrl(host, sizeof(host), &port, path, sizeof(path), row.url), row.rc)
            << row.url;
        EXPECT_STREQ(host, row.host) << row.url;
        EXPECT_EQ(port, row.port) << row.url;
        EXPECT_STREQ(path, row.path) << row.url;
    }
    EXPECT_EQ(KXWParseHttpUrl(nullptr, 0, nullptr, nullptr, 0, nullptr), -1);
    // Every output may be null.
    EXPECT_EQ(KXWParseHttpUrl(nullptr, 0, nullptr, nullptr, 0, "http://1.2.3.4:5/x"), 0);
}

TEST(KxwNetUtilTest, ParseHttpUrlHostThenSkipSchemeGivesBareName) {
    // The host output of a host name passed through KXWSkipUrlScheme gives the name and port.
    char host[64];
    int port = -1;
    // The buffer has no initial value, so the test must stop if the parse fails instead of reading
    // it below.
    ASSERT_EQ(KXWParseHttpUrl(host, sizeof(host), &port, nullptr, 0, "https://a.example/x"), 0);
    int defaultPort = 0;
    EXPECT_STREQ(KXWSkipUrlScheme(host, &defaultPort), "a.example");
    EXPECT_EQ(defaultPort, 443);
}

TEST(KxwNetUtilTest, UrlSplittersRefuseTooSmallOutputs) {
    // An output too small for its text fails with -1 and leaves the outputs empty.
    char host[8] = "x";
    // Eight bytes hold seven characters and the terminator, the limit that the inputs below are
    // measured against.
    char path[8] = "x";
    int port = 0;
    // The host is what does not fit here; "/p" would, yet the path must come back empty too.
    EXPECT_EQ(KXWParseHttpUrl(host, sizeof(host), &port, path, sizeof(path),
                              "http://longer-name.example/p"),
              -1);
    EXPECT_STREQ(host, "");
    EXPECT_STREQ(path, "");
    EXPECT_EQ(KXWParseHttpUrl(host, sizeof(host), &port, path, sizeof(path),
                              "http://1.2.3.4/a-long-path"),
              -1);
    EXPECT_STREQ(host, "");
    EXPECT_EQ(KXWParseRtspUrl(host, sizeof(host), &port, path, sizeof(path),
                              "rtsp://a-long-camera-name/x"),
              -1);
    // Eight letters need nine bytes, one more than the buffer has; the next call drops one letter
    // and succeeds.
    EXPECT_EQ(KXWParseRtspUrl(host, sizeof(host), &port, path, sizeof(path), "rtsp://abcdefgh"),
              -1);
    EXPECT_EQ(KXWParseRtspUrl(host, sizeof(host), &port, path, sizeof(path), "rtsp://abcdefg"), 0);
    EXPECT_STREQ(host, "abcdefg");
    // Exactly fitting outputs work.
    EXPECT_EQ(
        KXWParseSslUrl(host, sizeof(host), &port, path, sizeof(path), "ssl://1234567:9/123456"), 0);
    EXPECT_STREQ(host, "1234567");
    EXPECT_STREQ(path, "/123456");
    EXPECT_EQ(port, 9);
}

TEST(KxwNetUtilTest, ParseRtspAndSslUrlTable) {
    // Prefix skipped in any case; host up to ':' or '/'; a missing port keeps the caller's.
    struct Row {
        bool ssl;
        const char* url;
        const char* host;
        // In rows without a port, 554 is the value the loop presets, not a default of the parser,
        // which is why the ssl row expects it as well.
        int port;
        const char* path;
    };
    const Row rows[] = {
        {false, "rtsp://10.0.0.5:8554/live/ch1", "10.0.0.5", 8554, "/live/ch1"},
        {false, "RTSP://cam.example/stream", "cam.example", 554, "/stream"},
        {false, "rtsp://cam.example", "cam.example", 554, ""},
        {false, "cam.example:600", "cam.example", 600, ""},
        {false, "rtsp://cam/a:b", "cam", 554, "/a:b"},
        {true, "ssl://push.example:9443", "push.example", 9443, ""},
        {true, "SSL://push.example/x", "push.example", 554, "/x"},
    };
    for (const Row& row : rows) {
        char host[64] = "stale";
        char path[64] = "stale";
        int port = 554;
        // Both parsers take the same arguments and follow the same rules, so one table serves them
        // and the flag picks the function.
        const int rc =
            row.ssl ? KXWParseSslUrl(host, sizeof(host), &port, path, sizeof(path), row.url)
                    : KXWParseRtspUrl(host, sizeof(host), &port, path, sizeof(path), row.url);
        EXPECT_EQ(rc, 0) << row.url;
        EXPECT_STREQ(host, row.host) << row.url;
        EXPECT_EQ(port, row.port) << row.url;
        EXPECT_STREQ(path, row.path) << row.url;
    }
    EXPECT_EQ(KXWParseRtspUrl(nullptr, 0, nullptr, nullptr, 0, nullptr), -1);
    EXPECT_EQ(KXWParseSslUrl(nullptr, 0, nullptr, nullptr, 0, nullptr), -1);
}

TEST(KxwNetUtilTest, IPv4TextChecks) {
    // The four-number check, the digits-and-dots check and the literal check side by side.
    struct Row {
        const char* text;
        int address;
        int text4;
        int literal;
        // 1 marks IPv4 and 2 marks IPv6; these are neither family constants nor the digits 4 and
        // 6. Rows that are no literal expect 0.
        int version;
    };
    const Row rows[] = {
        {"1.2.3.4", 1, 1, 1, 1},     {"255.255.255.255", 1, 1, 1, 1},
        {"0.0.0.0", 1, 0, 1, 1},  // last part 0 is no host address text
        {"192.168.1.0", 1, 0, 1, 1}, {"1.2.3.4a", 0, 0, 0, 0},
        {"1.2.3", 0, 0, 0, 0},       {"256.1.1.1", 0, 0, 0, 0},
        {"1.2.3.256", 0, 0, 0, 0},   {"1.2.3.4.5", 0, 0, 0, 0},
        {"1..3.4", 0, 1, 0, 0},  // an empty part counts as 0 for the text check
        {"1234.1.1.1", 0, 0, 0, 0},  {"", 0, 0, 0, 0},
        {"::1", 0, 0, 1, 2},         {"fe80::1:2", 0, 0, 1, 2},
        {"cam.example", 0, 0, 0, 0},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(KXWIsIPv4Address(row.text), row.address) << row.text;
        EXPECT_EQ(KXWIsIPv4Text(row.text), row.text4) << row.text;
        // Starting from 0 means a refused text passes whether the function leaves the version
        // alone or clears it.
        int version = 0;
        EXPECT_EQ(KXWIsIPv4Literal(row.text, &version), row.literal) << row.text;
        EXPECT_EQ(version, row.version) << row.text;
    }
    EXPECT_EQ(KXWIsIPv4Address(nullptr), 0);
    EXPECT_EQ(KXWIsIPv4Text(nullptr), 0);
    EXPECT_EQ(KXWIsIPv4Literal(nullptr, nullptr), 0);
}

TEST(KxwNetUtilTest, PortAndNetmaskChecks) {
    // Port texts are all digits below 65536; netmasks are leading ones.
    EXPECT_EQ(KXWIsPortText("0"), 1);
    EXPECT_EQ(KXWIsPortText("65535"), 1);
    EXPECT_EQ(KXWIsPortText("65536"), 0);
    // Twenty nines exceed even a 64-bit integer, so a parser that only compared the final sum with
    // 65536 could be fooled by wrap-around.
    EXPECT_EQ(KXWIsPortText("99999999999999999999"), 0);
    EXPECT_EQ(KXWIsPortText("80a"), 0);
    EXPECT_EQ(KXWIsPortText(""), 0);
    EXPECT_EQ(KXWIsPortText(nullptr), 0);
    EXPECT_EQ(KXWIsPortNumber(65535), 1);
    EXPECT_EQ(KXWIsPortNumber(65536), 0);
    EXPECT_EQ(KXWIsPortNumber(-1), 0);
    EXPECT_EQ(KXWIsNetmaskText("255.255.255.0"), 1);
    // 128 is binary 10000000, so this mask has 8 + 8 + 1 = 17 leading ones; masks need not end on
    // a byte boundary.
    EXPECT_EQ(KXWIsNetmaskText("255.255.128.0"), 1);
    // No ones at all and, in the next check, all 32 ones are the two ends of the range, and both
    // count as masks.
    EXPECT_EQ(KXWIsNetmaskText("0.0.0.0"), 1);
    EXPECT_EQ(KXWIsNetmaskText("255.255.255.255"), 1);
    EXPECT_EQ(KXWIsNetmaskText("255.0.255.0"), 0);
    // The last byte is 00000001: a one after seven zeros breaks the run, just as the 255 after a 0
    // does above.
    EXPECT_EQ(KXWIsNetmaskText("255.255.255.1"), 0);
    EXPECT_EQ(KXWIsNetmaskText("255.255.255"), 0);
}

TEST(KxwNetUtilTest, FormatAndConvertIPv4) {
    // Host-order values become dotted text and back; 0 and null outputs fail.
    char text[KXW_IP_TEXT_SIZE] = "stale";
    // The highest byte is printed first: C0 is 192, A8 is 168, then 01 and 02.
    EXPECT_EQ(KXWFormatIPv4(0xC0A80102u, text), 0);
    EXPECT_STREQ(text, "192.168.1.2");
    EXPECT_EQ(KXWIPv4TextToHost(text), 0xC0A80102u);
    // Zero is refused and the old text is cleared, so the buffer never keeps the previous address
    // after a failure.
    EXPECT_EQ(KXWFormatIPv4(0, text), -1);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(KXWFormatIPv4(1, nullptr), -1);
    // Zero is the failure result of this direction, matching the formatter's refusal of the value
    // zero.
    EXPECT_EQ(KXWIPv4TextToHost("1.2.3"), 0u);
    uint8_t bytes[4] = {};
    EXPECT_EQ(KXWInetPton(KXW_AF_INET, "10.1.2.255", bytes), 1);
    // The bytes lie in network order, with the first number of the text at index 0.
    EXPECT_EQ(bytes[0], 10);
    EXPECT_EQ(bytes[3], 255);
    EXPECT_EQ(KXWInetPton(KXW_AF_INET, "10.1.2", bytes), 0);
    // An unknown family gives -1, while a malformed text for a known family gives 0, so callers
    // must test for 1 and not for non-zero.
    EXPECT_EQ(KXWInetPton(12345, "10.1.2.3", bytes), -1);
    // Getting the first address back also shows that the two failed conversions above did not
    // overwrite the bytes.
    EXPECT_STREQ(KXWInetNtop(KXW_AF_INET, bytes, text, sizeof(text)), "10.1.2.255");
    // "10.1.2.255" needs 11 bytes with its terminator.
    EXPECT_EQ(KXWInetNtop(KXW_AF_INET, bytes, text, 10), nullptr);
    EXPECT_NE(KXWInetNtop(KXW_AF_INET, bytes, text, 11), nullptr);
    EXPECT_EQ(KXWInetNtop(999, bytes, text, sizeof(text)), nullptr);
}

TEST(KxwNetUtilTest, IPv6TextRoundTrips) {
    // Texts parse to the expected bytes and print back in the canonical form.
    struct Row {
        const char* input;
        const char* printed;
    };
    const Row rows[] = {
        {"1::1", "1::1"},
        {"1:0:0:0:0:0:0:1", "1::1"},
        {"::1", "::1"},
        {"::", "::"},
        {"::ffff:1.2.3.4", "::ffff:1.2.3.4"},
        {"::ffff:0102:0304", "::ffff:1.2.3.4"},
        {"::1.2.3.4", "::1.2.3.4"},
        {"2001:db8::8:800:200c:417a", "2001:db8::8:800:200c:417a"},
        {"2001:DB8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},  // the first of two equal runs
        {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
        {"1:0:2:3:4:5:6:7", "1:0:2:3:4:5:6:7"},  // a single zero group stays
        {"fe80::", "fe80::"},
        {"1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:102:304"},
    };
    for (const Row& row : rows) {
        uint8_t bytes[16];
        // The bytes are uninitialised until this succeeds, so a failure must stop the test before
        // they are printed.
        ASSERT_EQ(KXWInetPton(KXW_AF_INET6, row.input, bytes), 1) << row.input;
        char text[KXW_IP_TEXT_SIZE];
        ASSERT_NE(KXWInetNtop(KXW_AF_INET6, bytes, text, sizeof(text)), nullptr) << row.input;
        EXPECT_STREQ(text, row.printed) << row.input;
        EXPECT_EQ(KXWIsIPv6Text(row.input), 1) << row.input;
    }
    // Some of these are near misses: "1:2:3:4:5:6:7:8::" already has eight groups, so "::" has
    // nothing left to stand for, and "::1.2.3" has a dotted tail with three parts instead of four.
    const char* malformed[] = {"1:::1",
                               "1::1::1",
                               "12345::1",
                               "1:2:3:4:5:6:7:8:9",
                               "1:2:3:4:5:6:7:8::",
                               "::1.2.3",
                               ":1::1",
                               "1::1:",
                               "g::1",
                               "1.2.3.4",
                               "",
                               "::ffff:1.2.3.4.5"};
    for (const char* text : malformed) {
        uint8_t bytes[16];
        // The family is valid here, so the expected result is 0 for bad text, not -1. The
        // yes-or-no check must agree with the parser in both loops.
        EXPECT_EQ(KXWInetPton(KXW_AF_INET6, text, bytes), 0) << text;
        EXPECT_EQ(KXWIsIPv6Text(text), 0) << text;
    }
}

TEST(KxwNetUtilTest, InetNtopRefusesTooSmallOutput) {
    // "1::1" needs five bytes with its terminator; four give null and an empty text.
    uint8_t bytes[16] = {};
    // Groups are two bytes, high byte first, so index 1 makes the first group 1 and index 15 the
    // last; the six zero groups between them shrink to "::".
    bytes[1] = 1;
    bytes[15] = 1;
    char text[8] = "stale";
    EXPECT_EQ(KXWInetNtop(KXW_AF_INET6, bytes, text, 4), nullptr);
    EXPECT_STREQ(text, "");
    EXPECT_STREQ(KXWInetNtop(KXW_AF_INET6, bytes, text, 5), "1::1");
    // With a size of 0 there is no room even for a terminator.
    EXPECT_EQ(KXWInetNtop(KXW_AF_INET6, bytes, text, 0), nullptr);
    EXPECT_EQ(KXWInetNtop(KXW_AF_INET6, nullptr, text, sizeof(text)), nullptr);
}

TEST(KxwNetUtilTest, MacTextForms) {
    // Upper-case pairs joined by '-' or ':'; parsing takes either separator and case.
    char text[KXW_MAC_TEXT_SIZE];
    // The address sits in the low 48 bits of the integer, highest byte first, and a leading zero
    // byte is still printed as "00".
    EXPECT_EQ(KXWFormatMac(0x001A2B3C4D5EULL, '-', text), 0);
    EXPECT_STREQ(text, "00-1A-2B-3C-4D-5E");
    EXPECT_EQ(KXWFormatMac(0xA0B1C2D3E4F5ULL, ':', text), 0);
    EXPECT_STREQ(text, "A0:B1:C2:D3:E4:F5");
    // A separator other than '-' or ':' falls back to ':' instead of failing.
    EXPECT_EQ(KXWFormatMac(0xA0B1C2D3E4F5ULL, '.', text), 0);
    EXPECT_STREQ(text, "A0:B1:C2:D3:E4:F5");
    EXPECT_EQ(KXWFormatMac(1, ':', nullptr), -1);
    EXPECT_EQ(KXWParseMac("a0:b1:c2:d3:e4:f5"), 0xA0B1C2D3E4F5ULL);
    EXPECT_EQ(KXWParseMac("00-1A-2B-3C-4D-5E"), 0x001A2B3C4D5EULL);
    // Five pairs, seven pairs and a one-digit first part all give 0, so a short or overlong text
    // is never cut or padded into an address.
    EXPECT_EQ(KXWParseMac("00-1A-2B-3C-4D"), 0u);
    EXPECT_EQ(KXWParseMac("00-1A-2B-3C-4D-5E-6F"), 0u);
    EXPECT_EQ(KXWParseMac("0-1A-2B-3C-4D-5E"), 0u);
    EXPECT_EQ(KXWParseMac(nullptr), 0u);
}

TEST(KxwNetUtilTest, RetryErrorsAreTheWouldBlockFamily) {
    // Would-block and connect-in-progress are retried; a shut-down socket is not.
    int pair[2];
    ASSERT_EQ(KXWSocketPair(KXW_AF_INET, platform::kSocketStream, 0, pair), 0);
    // Nothing is ever sent on this pair, so without non-blocking mode the receive below would wait
    // forever.
    ASSERT_EQ(KXWSetNonBlocking(pair[0], 1), 0);
    char byte;
    EXPECT_EQ(platform::recvSocket(pair[0], &byte, 1), -1);
    // The error is read straight after the failed receive, before another socket call can replace
    // it.
    EXPECT_EQ(KXWIsSocketRetryError(KXWSocketError()), 1);
    EXPECT_EQ(KXWIsSocketRetryError(108), 0);  // ESHUTDOWN is no "try again" here
    EXPECT_EQ(KXWIsSocketRetryError(0), 0);
    platform::closeSocket(pair[0]);
    platform::closeSocket(pair[1]);
}

TEST(KxwNetUtilTest, SocketPairConnectsBothEnds) {
    // Bytes written at one end arrive at the other; bad families and protocols are refused.
    int pair[2] = {-1, -1};
    ASSERT_EQ(KXWSocketStartup(), 0);
    ASSERT_EQ(KXWSocketPair(KXW_AF_UNIX, platform::kSocketStream, 0, pair), 0);
    EXPECT_EQ(platform::sendSocket(pair[0], "ping", 4), 4);
    // The zero fill supplies the terminator: four bytes arrive in a buffer of eight, and the
    // string comparison needs one after them.
    char buffer[8] = {};
    EXPECT_EQ(platform::recvSocket(pair[1], buffer, sizeof(buffer)), 4);
    EXPECT_STREQ(buffer, "ping");
    EXPECT_EQ(platform::sendSocket(pair[1], "pong", 4), 4);
    EXPECT_EQ(platform::recvSocket(pair[0], buffer, sizeof(buffer)), 4);
    platform::closeSocket(pair[0]);
    platform::closeSocket(pair[1]);

    EXPECT_EQ(KXWSocketPair(KXW_AF_INET6, platform::kSocketStream, 0, pair), -1);
    EXPECT_EQ(KXWSocketError(), platform::errorAddressFamilyNotSupported());
    // The family is acceptable here; the non-zero protocol alone causes the refusal, and it is
    // reported with the same error as a bad family.
    EXPECT_EQ(KXWSocketPair(KXW_AF_INET, platform::kSocketStream, 6, pair), -1);
    EXPECT_EQ(KXWSocketError(), platform::errorAddressFamilyNotSupported());
    EXPECT_EQ(KXWSocketPair(KXW_AF_INET, platform::kSocketStream, 0, nullptr), -1);
}

// A fixed adapter list for the address listing.
int fakeInterfaces(std::vector<platform::InterfaceAddress>* out) {
    // The copy length comes from the vector, 4 bytes for IPv4 and 16 for IPv6, so the address
    // field must have room for the longer form.
    auto add = [out](const char* name, int family, std::vector<uint8_t> bytes, bool up) {
        platform::InterfaceAddress item;
        item.name = name;
        item.family = family;
        std::memcpy(item.address, bytes.data(), bytes.size());
        item.up = up;
        out->push_back(item);
    };
    add("lo", platform::kFamilyInet, {127, 0, 0, 1}, true);
    add("eth0", platform::kFamilyInet, {192, 168, 1, 20}, true);
    // This is fe80::1 on an adapter that also has an IPv4 address; it checks that filtering is
    // done per address and not per adapter.
    add("eth0", platform::kFamilyInet6, {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
        true);
    add("eth1", platform::kFamilyInet, {10, 0, 0, 9}, false);
    // The name is longer than a name slot, which forces truncation while the address itself must
    // still be listed.
    add("a-very-long-adapter-name-that-does-not-fit-in-the-sixty-four-byte-slot-at-all",
        platform::kFamilyInet, {172, 16, 0, 1}, true);
    add("lo2", platform::kFamilyInet, {127, 0, 0, 2}, true);
    return 0;
}

// Serves the fixed adapter list while a test runs. The source is shared by the whole process, so
// TearDown must reset it, or the system test below would see the fake adapters.
class LocalAddressesTest : public testing::Test {
protected:
    void SetUp() override { platform::setInterfaceSource(fakeInterfaces); }
    void TearDown() override { platform::setInterfaceSource(nullptr); }
};

TEST_F(LocalAddressesTest, ListsUpIPv4AddressesExceptLoopbackOne) {
    // Only up IPv4 addresses other than "127.0.0.1" are listed, with bounded adapter names.
    char addresses[8][KXW_IP_TEXT_SIZE];
    // Both outputs are passed as a pointer to their first character, and entry i starts at i times
    // the slot size, so the array widths must be exactly these constants.
    char names[8][KXW_ADAPTER_NAME_SIZE];
    // Six entries go in and three come out: "lo" is dropped for its address, the second eth0 entry
    // for its family and eth1 for being down. The order of the source is kept.
    ASSERT_EQ(KXWGetLocalAddresses(&addresses[0][0], &names[0][0], 8), 3);
    EXPECT_STREQ(addresses[0], "192.168.1.20");
    EXPECT_STREQ(names[0], "eth0");
    EXPECT_STREQ(addresses[1], "172.16.0.1");
    // The overlong name is cut to fill its slot, leaving one byte for the terminator.
    EXPECT_EQ(std::strlen(names[1]), static_cast<size_t>(KXW_ADAPTER_NAME_SIZE - 1));
    EXPECT_STREQ(addresses[2], "127.0.0.2");
    // Without names, and stopping at the maximum.
    EXPECT_EQ(KXWGetLocalAddresses(&addresses[0][0], nullptr, 1), 1);
    EXPECT_STREQ(addresses[0], "192.168.1.20");
    EXPECT_EQ(KXWGetLocalAddresses(&addresses[0][0], nullptr, 0), 0);
    // A missing address buffer counts as nothing listed, so the result is 0 and not an error code.
    EXPECT_EQ(KXWGetLocalAddresses(nullptr, nullptr, 8), 0);
}

TEST(KxwNetUtilSystemTest, LocalAddressesOfThisMachineNeverListLoopback) {
    // On the real adapter list 127.0.0.1 never appears and every entry is an IPv4 address.
    char addresses[32][KXW_IP_TEXT_SIZE];
    const int count = KXWGetLocalAddresses(&addresses[0][0], nullptr, 32);
    // Zero is accepted because a machine may have no other IPv4 address up; the loop then checks
    // nothing.
    ASSERT_GE(count, 0);
    for (int i = 0; i < count; ++i) {
        EXPECT_STRNE(addresses[i], "127.0.0.1");
        EXPECT_EQ(KXWIsIPv4Address(addresses[i]), 1) << addresses[i];
    }
}

TEST(KxwNetUtilTest, RedactHostForLogMasksCredentials) {
    // User-info passwords and token parameters never reach the log, with or without a scheme.
    char out[128];
    // The password alone is replaced; the user name and host stay readable in the log.
    EXPECT_STREQ(KXWRedactHostForLog("admin:secret@cam.example", out, sizeof(out)),
                 "admin:***@cam.example");
    // The token's value is masked up to the next '/', so the "/ds" after it survives.
    EXPECT_STREQ(KXWRedactHostForLog("http://u:pw@h/stok=abc/ds", out, sizeof(out)),
                 "http://u:***@h/stok=***/ds");
    EXPECT_STREQ(KXWRedactHostForLog("cam.example", out, sizeof(out)), "cam.example");
    char small[6];
    // Six bytes give five characters and the terminator. Text that does not fit is cut here,
    // unlike in the URL splitters, which fail and empty their outputs.
    EXPECT_STREQ(KXWRedactHostForLog("cam.example", small, sizeof(small)), "cam.e");
    // A null host gives an empty text and not a null pointer, so the result can go straight into a
    // format call.
    EXPECT_STREQ(KXWRedactHostForLog(nullptr, out, sizeof(out)), "");
}

}  // namespace
