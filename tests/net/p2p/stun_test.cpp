/*
 * Exercises the STUN encoder, parser and address helpers without any network traffic for the
 * message tests: datagrams are built from hex text or by the encoder, handed to the parser, and
 * the fields or return codes are compared. Replies are made as a 20-byte header plus attributes,
 * and where a reply must count as an answer, its transaction id is overwritten with one taken from
 * a request encoded just before. That order matters, because stun_parse_binding_response accepts
 * only ids the encoder has remembered, and this memory is shared by the calls. Table-driven tests
 * print the row's name or input on a failure.
 */
#include "net/p2p/stun.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Two digits make one byte, so "c350" gives 0xC3 and 0x50. Writing the bound as i + 1 < size keeps
// an empty string from wrapping the unsigned size, and silently drops an odd last digit. Text that
// does not start with a hex digit makes std::stoi throw.
std::vector<char> fromHex(const std::string& hex) {
    std::vector<char> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// coturn 4.6.1's first answer to our test-1 request (captured on loopback, listening on
// 127.0.0.1 and 127.0.0.2, port 23478, alternative port 23479): MAPPED-ADDRESS, SOURCE-ADDRESS,
// CHANGED-ADDRESS and its name in a SERVER-NAME padded with zeros to a multiple of 4.
const char kCoturnAnswer[] =
    "0101004001fcc2a37ff152af93132bb7b03fc599000100080001b6dc7f0000010004000800015bb67f00000100"
    "05000800015bb77f00000280220018436f7475726e2d342e362e312027476f7273742700000000";

// A Binding Response with transaction id byte 0 `test` and the attributes given in hex.
std::vector<char> response(int test, const std::string& attributes) {
    // The body is decoded first because the header needs its byte count: kMapped is 12 bytes, so
    // the two length bytes become 0x00 and 0x0C, high byte first. The 20 header bytes are not
    // counted in it.
    std::vector<char> body = fromHex(attributes);
    std::vector<char> msg = fromHex("0101");
    msg.push_back(static_cast<char>(body.size() >> 8));
    msg.push_back(static_cast<char>(body.size()));
    msg.push_back(static_cast<char>(test));
    // Fills id bytes 1 to 15 with the fixed values 0x41 to 0x4F. No request has this id, so tests
    // that need an accepted answer must replace it through withId.
    for (int i = 1; i < 16; ++i) {
        msg.push_back(static_cast<char>(0x40 + i));
    }
    msg.insert(msg.end(), body.begin(), body.end());
    return msg;
}

// Type 0x0001, length 8, family 1, then port 0xC350 = 50000 and address 0x0A000001 = 10.0.0.1.
const std::string kMapped = "000100080001c3500a000001";  // 10.0.0.1:50000

struct ParseRow {
    const char* name;
    std::vector<char> bytes;
    bool parses;
};

TEST(StunParseMessage, Table) {
    // Each row: one datagram and whether stun_parse_message takes it.
    std::vector<char> shortHeader = fromHex("01010000");
    // The extra byte makes the datagram 33 bytes long while the header still declares a body of
    // 12, and 20 + 12 is 32. The parser wants the two to agree exactly.
    std::vector<char> lengthMismatch = response(1, kMapped);
    lengthMismatch.push_back(0);
    std::vector<char> overlong = response(1, kMapped);
    // Offset 20 is where the first attribute starts: two bytes of type, then two of length, so
    // byte 23 is the low length byte. Only this claim changes; the header length still matches the
    // datagram, so the refusal comes from the attribute itself.
    overlong[23] = 0x10;  // the attribute claims 16 bytes where 8 remain
    // Most refused rows have a correct header length, since response() computes it, so they reach
    // the attribute checks. Pairs of rows sit on either side of a limit: integrity of 19 bytes
    // fails and 20 passes, a change request of 3 bytes fails and 4 passes. The rows for 0x0030 and
    // 0x8030 differ only in the top bit of the type, which marks an unknown attribute as one that
    // may be skipped.
    const std::vector<ParseRow> rows = {
        {"coturn's answer", fromHex(kCoturnAnswer), true},
        {"header only", response(1, ""), true},
        {"mapped address", response(1, kMapped), true},
        {"unknown mandatory attribute 0x0030", response(1, kMapped + "00300004deadbeef"), false},
        {"unknown optional attribute 0x8030", response(1, kMapped + "80300004deadbeef"), true},
        {"fewer than 20 bytes", shortHeader, false},
        {"header length beyond the datagram", lengthMismatch, false},
        {"attribute longer than the rest", overlong, false},
        {"attribute header cut short", response(1, "0001"), false},
        {"IPv6 address family", response(1, "000100080002c3500a000001"), false},
        {"address of 6 bytes", response(1, "000100060001c3500a00"), false},
        {"change request of 3 bytes", response(1, "00030003000000"), false},
        {"change request of 4 bytes", response(1, "0003000400000006"), true},
        {"string not a multiple of 4", response(1, "0006000561626364650000"), false},
        {"string of 256 bytes", response(1, "00060100" + std::string(512, '6')), false},
        {"message integrity of 19 bytes", response(1, "00080013" + std::string(38, '0') + "00"),
         false},
        {"message integrity of 20 bytes", response(1, "00080014" + std::string(40, '0')), true},
        {"error code of 2 bytes", response(1, "000900020000"), false},
        {"error code of 262 bytes", response(1, "00090106" + std::string(524, '4')), false},
        {"error code with reason", response(1, "0009000800000401" + std::string(8, '4')), true},
        {"unknown attributes of 20 bytes", response(1, "000a0014" + std::string(40, '0')), false},
        {"unknown attributes of 4 bytes", response(1, "000a000400010002"), true},
        {"xor-only", response(1, "00210000"), true},
    };
    for (const ParseRow& row : rows) {
        // Declared inside the loop so that no flag set by an earlier row carries over.
        StunMessage msg;
        EXPECT_EQ(
            stun_parse_message(row.bytes.data(), static_cast<unsigned>(row.bytes.size()), &msg, 1),
            row.parses)
            << row.name;
    }
}

TEST(StunParseMessage, CoturnAnswerFields) {
    // The captured answer names our mapped address, coturn's other address and its name.
    const std::vector<char> bytes = fromHex(kCoturnAnswer);
    StunMessage msg;
    ASSERT_TRUE(stun_parse_message(bytes.data(), static_cast<unsigned>(bytes.size()), &msg, 0));
    EXPECT_EQ(msg.msgHdr.msgType, kStunBindResponse);
    // The first id byte is the test number; the captured id begins with 01.
    EXPECT_EQ(msg.msgHdr.id[0], 1);
    ASSERT_TRUE(msg.hasMappedAddress);
    EXPECT_EQ(msg.mappedAddress.ipv4.addr, 0x7F000001u);
    EXPECT_EQ(msg.mappedAddress.ipv4.port, 0xB6DC);
    ASSERT_TRUE(msg.hasChangedAddress);
    EXPECT_EQ(msg.changedAddress.ipv4.addr, 0x7F000002u);
    EXPECT_EQ(msg.changedAddress.ipv4.port, 23479);
    ASSERT_TRUE(msg.hasServerName);
    // The attribute holds 24 bytes, of which the last 4 are zero padding, so the C string ends
    // after its 20 visible characters.
    EXPECT_STREQ(msg.serverName.value, "Coturn-4.6.1 'Gorst'");
}

// The datagram with its 16-byte transaction id replaced by `id`.
std::vector<char> withId(std::vector<char> msg, const char* id) {
    // The id starts at offset 4, after the type and length. msg must hold at least 20 bytes and id
    // 16 readable ones; msg is taken by value, so the caller's datagram stays as it was.
    std::memcpy(msg.data() + 4, id, 16);
    return msg;
}

// A fresh test-1 request's transaction id.
std::string newRequestId() {
    char req[28];
    // Encoding also enters the id into the memory that answers are checked against, so calling
    // this has a lasting effect. EXPECT is used because ASSERT cannot return from a function with
    // a result.
    EXPECT_EQ(stun_encode_binding_request(req, sizeof(req)), 28);
    // The explicit length keeps zero bytes that a random id may contain.
    return std::string(req + 4, 16);
}

TEST(StunBindingResponse, MappedAddressAndTestNumber) {
    // Only a parsed answer to our test-1 request that names a mapped address gives its text.
    char out[kStunAddressTextSize];
    const std::string id = newRequestId();
    const std::vector<char> coturn = withId(fromHex(kCoturnAnswer), id.data());
    ASSERT_EQ(stun_parse_binding_response(coturn.data(), static_cast<int>(coturn.size()), out, 0),
              0);
    // The port is 0xB6DC = 182 * 256 + 220 = 46812.
    EXPECT_STREQ(out, "127.0.0.1:46812");

    // Changing byte 0 to 2 turns this into an answer to test 2, which is refused although it has a
    // mapped address and the other 15 id bytes match.
    std::string test2Id = id;
    test2Id[0] = 2;
    const std::vector<char> test2 = withId(response(2, kMapped), test2Id.data());
    EXPECT_EQ(stun_parse_binding_response(test2.data(), static_cast<int>(test2.size()), out, 0),
              -1);
    // A bare header parses as a message, but there is no address to turn into text, so the result
    // is -1.
    const std::vector<char> noMapped = withId(response(1, ""), id.data());
    EXPECT_EQ(
        stun_parse_binding_response(noMapped.data(), static_cast<int>(noMapped.size()), out, 0),
        -1);
    // The valid address comes first, yet the unknown mandatory attribute after it spoils the whole
    // answer.
    const std::vector<char> bad = withId(response(1, kMapped + "00300000"), id.data());
    EXPECT_EQ(stun_parse_binding_response(bad.data(), static_cast<int>(bad.size()), out, 0), -1);
    // The same id is accepted a second time: neither the earlier success nor the refusals in
    // between used it up.
    const std::vector<char> mapped = withId(response(1, kMapped), id.data());
    ASSERT_EQ(stun_parse_binding_response(mapped.data(), static_cast<int>(mapped.size()), out, 0),
              0);
    EXPECT_STREQ(out, "10.0.0.1:50000");
}

TEST(StunBindingResponse, OnlyTheWholeIdOfARecentRequestCounts) {
    // One request more than are remembered: the answer must carry the whole id of one of the
    // remembered ones. A datagram that matches only the first byte (the test number) is
    // anybody's.
    std::vector<std::string> ids;
    // The <= makes one request more than fit, so ids[0] is pushed out and ids[1] becomes the
    // oldest one kept.
    for (int i = 0; i <= kStunRememberedRequests; ++i) {
        ids.push_back(newRequestId());
    }
    // A reference into the vector, valid only while nothing more is pushed to ids.
    const std::string& last = ids.back();
    std::string lastByteChanged = last;
    // Flipping one bit guarantees a different byte whatever the random value was.
    lastByteChanged[15] = static_cast<char>(lastByteChanged[15] ^ 0x01);
    std::string onlyFirstByte(16, '\x5a');
    onlyFirstByte[0] = 1;
    const struct {
        const char* name;
        std::string id;
        int result;
    } rows[] = {
        {"the last request", last, 0},
        {"the oldest request remembered", ids[1], 0},
        {"one request older, forgotten", ids[0], -1},
        {"the last request's id with its last byte changed", lastByteChanged, -1},
        {"only the first byte right", onlyFirstByte, -1},
    };
    for (const auto& row : rows) {
        const std::vector<char> answer = withId(response(1, kMapped), row.id.data());
        char out[kStunAddressTextSize] = {0};
        EXPECT_EQ(
            stun_parse_binding_response(answer.data(), static_cast<int>(answer.size()), out, 0),
            row.result)
            << row.name;
    }
}

TEST(StunBindingRequest, TwentyEightBytesWithOneChangeRequest) {
    // The request is a test-1 Binding Request: header, one CHANGE-REQUEST of 0, id byte 0 = 1.
    char buf[64];
    EXPECT_EQ(stun_encode_binding_request(nullptr, 64), -1);
    // 28 bytes are a 20-byte header plus a CHANGE-REQUEST of 4 header and 4 value bytes; 27 is one
    // short and is refused, while exactly 28 is enough.
    EXPECT_EQ(stun_encode_binding_request(buf, 27), -1);
    ASSERT_EQ(stun_encode_binding_request(buf, 28), 28);
    StunMessage msg;
    ASSERT_TRUE(stun_parse_message(buf, 28, &msg, 0));
    EXPECT_EQ(msg.msgHdr.msgType, kStunBindRequest);
    EXPECT_EQ(msg.msgHdr.msgLength, 8);
    EXPECT_EQ(msg.msgHdr.id[0], 1);
    EXPECT_TRUE(msg.hasChangeRequest);
    EXPECT_EQ(msg.changeRequest, 0u);
    EXPECT_FALSE(msg.hasMappedAddress);
    // Two requests never share a transaction id.
    char other[28];
    ASSERT_EQ(stun_encode_binding_request(other, 28), 28);
    // Starts at offset 5 because the id's first byte, at offset 4, is 1 in both requests.
    EXPECT_NE(std::memcmp(buf + 5, other + 5, 15), 0);
}

TEST(StunBuildRequest, ChangeFlagsByTest) {
    // Tests 2 and 4 ask for another IP, test 3 for another port, the rest for nothing.
    const struct {
        int test;
        uint32_t flags;
    } rows[] = {{1, 0},
                {2, kStunChangeIpFlag},
                {3, kStunChangePortFlag},
                {4, kStunChangeIpFlag},
                {10, 0},
                {11, 0},
                {7, 0}};
    // Test 7 is not one of the listed kinds: it gets no flags, but its number still goes into the
    // id.
    for (const auto& row : rows) {
        StunMessage msg;
        stun_build_request(&msg, row.test);
        EXPECT_EQ(msg.changeRequest, row.flags) << row.test;
        EXPECT_EQ(msg.msgHdr.id[0], row.test);
    }
}

TEST(StunEncodeMessage, RoundTripOfEveryAttribute) {
    // What the encoder writes, the parser reads back field for field.
    StunMessage msg{};
    msg.msgHdr.msgType = kStunBindResponse;
    msg.msgHdr.id[0] = 1;
    msg.hasMappedAddress = true;
    // The inner braces give the port first and the address second, both in host byte order.
    msg.mappedAddress = {1, {4000, 0x0A000001}};
    msg.hasChangedAddress = true;
    msg.changedAddress = {1, {4001, 0x0A000002}};
    msg.hasChangeRequest = true;
    msg.changeRequest = 6;
    msg.hasUsername = true;
    std::strcpy(msg.username.value, "user");
    // strcpy does not set the size, so it is given separately. Four bytes also meet the parser's
    // rule that a string's length is a multiple of 4.
    msg.username.sizeValue = 4;
    msg.hasErrorCode = true;
    msg.errorCode.errorClass = 4;
    msg.errorCode.number = 20;
    std::strcpy(msg.errorCode.reason, "Bad!");
    msg.errorCode.sizeReason = 4;
    msg.hasXorMappedAddress = true;
    msg.xorMappedAddress = {1, {5, 6}};
    msg.xorOnly = true;
    msg.hasSecondaryAddress = true;
    msg.secondaryAddress = {1, {7, 8}};
    StunAtrString password{};
    std::strcpy(password.value, "pass");
    password.sizeValue = 4;
    char buf[512];
    const unsigned len = stun_encode_message(&msg, buf, sizeof(buf), &password, 1);
    ASSERT_GT(len, 20u);
    // A buffer one byte short yields 0 rather than a truncated length. The next call encodes again
    // into the full buffer, so the parse below does not depend on what the failed call left there.
    EXPECT_EQ(stun_encode_message(&msg, buf, len - 1, &password, 0), 0u);
    ASSERT_EQ(stun_encode_message(&msg, buf, sizeof(buf), &password, 0), len);
    StunMessage back;
    ASSERT_TRUE(stun_parse_message(buf, len, &back, 0));
    EXPECT_EQ(back.mappedAddress.ipv4.port, 4000);
    EXPECT_EQ(back.changedAddress.ipv4.addr, 0x0A000002u);
    EXPECT_EQ(back.changeRequest, 6u);
    EXPECT_STREQ(back.username.value, "user");
    EXPECT_EQ(back.errorCode.errorClass, 4);
    EXPECT_EQ(back.errorCode.number, 20);
    EXPECT_STREQ(back.errorCode.reason, "Bad!");
    EXPECT_EQ(back.xorMappedAddress.ipv4.addr, 6u);
    EXPECT_TRUE(back.xorOnly);
    EXPECT_EQ(back.secondaryAddress.ipv4.port, 7);
    ASSERT_TRUE(back.hasMessageIntegrity);
    EXPECT_EQ(std::memcmp(back.messageIntegrity, "hmac-not-implemented", 20), 0);
}

TEST(StunParseHost, PortRules) {
    // Address literals only: a host name would send a DNS query off the machine.
    const struct {
        const char* text;
        int ok;
        uint32_t addr;
        uint16_t port;
    } rows[] = {
        {"127.0.0.1", 1, 0x7F000001, 3478},
        {"127.0.0.1:80", 0, 0x7F000001, 3478},
        {"127.0.0.1:1024", 1, 0x7F000001, 1024},
        {"127.0.0.1:65534", 1, 0x7F000001, 65534},
        {"127.0.0.1:65535", 0, 0x7F000001, 3478},
        {"10.1.2.3:5000x", 1, 0x0A010203, 3478},
        {"1.2.3", 0, 0, 3478},
    };
    for (const auto& row : rows) {
        StunAddress out{};
        EXPECT_EQ(stun_parse_host(row.text, &out, 3478), row.ok) << row.text;
        // The output is compared only after a success; the address and port in refused rows are
        // not checked.
        if (row.ok) {
            EXPECT_EQ(out.addr, row.addr) << row.text;
            EXPECT_EQ(out.port, row.port) << row.text;
        }
    }
    EXPECT_EQ(stun_detect_nat_type(nullptr, 0), -1);
    // Port 80 is refused by the table above, and detection reports that same text as -1.
    EXPECT_EQ(stun_detect_nat_type("127.0.0.1:80", 0), -1);
}

}  // namespace
