// The link's units, markers, delivery and parsers, driven through its receive ring.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "link_fixture.h"
#include "support/log_capture.h"
#include "util/crypto/kxwbuiltinsecrets.h"
#include "util/net/kxhttpclient.h"

namespace streamtest {
namespace {

std::string md5Raw(const std::string& text) {
    const testenv::ProcessResult r = testenv::runProcess(
        {peers::python(), "-c",
         "import hashlib,sys; print(hashlib.md5(sys.argv[1].encode()).hexdigest())", text},
        {}, 10000);
    std::string raw;
    for (size_t i = 0; i + 1 < 33 && i + 1 < r.out.size(); i += 2) {
        raw.push_back(static_cast<char>(std::stoi(r.out.substr(i, 2), nullptr, 16)));
    }
    return raw;
}

TEST(NetServiceLinkUnits, MediaInfoUnitOfAChannelWithVideoAndAudio) {
    LinkUnit u(1);
    KXArrayList<ZORVANETSERVICEAVCONFIG> configs;
    configs.Add(new ZORVANETSERVICEAVCONFIG{1, 0, 0, 3, 16, 2});
    ASSERT_EQ(u.link->AppendMediaInfo(u.slot, 0, configs), 0);
    const std::string unit = drainRing(&u.consumer.ring);
    const unsigned char expected[] = {0x40, 0x00, 0x00, 0x0A, 0x00, 0x01, 0x03,
                                      0x02, 0x00, 0x03, 0x00, 0x03, 0x10, 0x02};
    EXPECT_EQ(unit, std::string(reinterpret_cast<const char*>(expected), sizeof(expected)));

    // A ring without room for the whole unit gets none of it, and the start fails.
    LinkUnit small(1, 12);
    EXPECT_EQ(small.link->AppendMediaInfo(small.slot, 1, configs), -1);
    EXPECT_EQ(MBUFFERSYSBufferDataSize(&small.consumer.ring), 0);
    configs.Clear();
}

TEST(NetServiceLinkUnits, SeekAndChannelStatusMarkers) {
    LinkUnit u(1);
    ASSERT_EQ(u.link->WriteSeekMarker(u.slot), 0);
    const std::string marker = drainRing(&u.consumer.ring);
    ASSERT_EQ(marker.size(), 376u);
    const unsigned char head[] = {0x47, 0x1F, 0xFF, 0x10, 0x10, 0x00, 0x04,
                                  0x00, 0x00, 0x00, 0x00, 0xFF, 0x00};
    EXPECT_EQ(marker.substr(0, sizeof(head)),
              std::string(reinterpret_cast<const char*>(head), sizeof(head)));
    EXPECT_EQ(marker.substr(sizeof(head), 188 - sizeof(head)),
              std::string(188 - sizeof(head), '\xFF'));
    EXPECT_EQ(marker.substr(188, 4), std::string("\x47\x1F\xFF\x10", 4));
    EXPECT_EQ(marker.substr(192), std::string(184, '\xFF'));

    const int32_t channels[] = {0x105, 2};
    const int32_t status[] = {1, 3};  // "normal", then "lack_bandwidth"
    ASSERT_EQ(u.link->WriteChannelStatusMarker(u.slot, 2, channels, status), 0);
    const std::string statusMarker = drainRing(&u.consumer.ring);
    ASSERT_EQ(statusMarker.size(), 376u);
    EXPECT_EQ(statusMarker.substr(4, 10),
              std::string("\x10\x02\x02\x05\x00\x02\x02\x02\x01\xFF", 10));

    // Only rings with more than 375 bytes free get a marker.
    LinkUnit tight(1, 376);
    tight.link->WriteSeekMarker(tight.slot);
    EXPECT_EQ(MBUFFERSYSBufferDataSize(&tight.consumer.ring), 0);
    LinkUnit roomy(1, 377);
    roomy.link->WriteSeekMarker(roomy.slot);
    EXPECT_EQ(MBUFFERSYSBufferDataSize(&roomy.consumer.ring), 376);
}

// Nothing is consumed while a data ring lacks n + 8,192 (multitrans) or n + 752 (HTTP) bytes.
TEST(NetServiceLinkUnits, DeliveryWaitsForRoomInEveryRing) {
    struct Row {
        int multitrans;
        int reserve;
    };
    for (const Row row : {Row{1, 8192}, Row{0, 752}}) {
        SCOPED_TRACE(row.multitrans);
        const int n = 1000;
        LinkUnit u(row.multitrans, n + row.reserve + 1);  // one byte of the ring stays free
        std::string filler(1, 'f');
        ASSERT_EQ(MBUFFERSYSBufferWrite(filler.data(), 1, &u.consumer.ring), 0);
        u.feed(std::string(n, 'm'));
        EXPECT_EQ(u.link->Deliver(41, n), -1);
        EXPECT_EQ(MBUFFERSYSBufferDataSize(u.link->GetRecvRing()), n);
        MBUFFERSYSBufferSkip(1, &u.consumer.ring);
        EXPECT_EQ(u.link->Deliver(41, n), 0);
        EXPECT_EQ(MBUFFERSYSBufferDataSize(u.link->GetRecvRing()), 0);
        EXPECT_EQ(drainRing(&u.consumer.ring), std::string(n, 'm'));
        // A seeking session's bytes are skipped, not delivered.
        u.h.service->SessionAt(u.slot)->iSeekCount = 1;
        u.feed("seek");
        EXPECT_EQ(u.link->Deliver(41, 4), 0);
        EXPECT_EQ(MBUFFERSYSBufferDataSize(&u.consumer.ring), 0);
    }
}

struct LocalUrlRow {
    const char* url;
    int result;
    const char* host;
    int port;
    const char* stream;
};

TEST(NetServiceLinkUnits, LocalMultitransUrl) {
    const std::string longHost(128, 'h');
    const std::string longName(64, 'n');
    const std::string hostUrl = "rtsp://" + longHost + ":554/a/b.sdp";
    const std::string nameUrl = "rtsp://10.0.0.2:554/a/" + longName + ".sdp";
    const std::vector<LocalUrlRow> rows = {
        {"rtsp://admin:se:cret@10.0.0.2:8554/live/cam12.sdp", 0, "10.0.0.2", 8554, "cam12"},
        {"RTSP://10.0.0.2:554/x/y", 0, "10.0.0.2", 554, ""},
        {"rtsp://10.0.0.2/live/cam.sdp", -1, nullptr, 0, nullptr},
        {"rtsp://10.0.0.2:1234567890/live/cam.sdp", -1, nullptr, 0, nullptr},
        {"http://10.0.0.2:80/live/cam.sdp", -1, nullptr, 0, nullptr},
        {"rtsp://10.0.0.2:80a/live/cam.sdp", -1, nullptr, 0, nullptr},
        {hostUrl.c_str(), -1, nullptr, 0, nullptr},
        {nameUrl.c_str(), -1, nullptr, 0, nullptr},
    };
    for (const LocalUrlRow& row : rows) {
        SCOPED_TRACE(row.url);
        Harness h(ZORVA_PIPE_KIND_PLAYBACK);
        ZorvaNetServicePipeRecord record{};
        ASSERT_EQ(ZorvaNetServiceLink::ParseLocalUrl(h.service.get(), row.url, &record),
                  row.result);
        if (row.result == 0) {
            EXPECT_STREQ(record.szAddress, row.host);
            EXPECT_EQ(record.iPort, row.port);
            EXPECT_STREQ(record.szStreamName, row.stream);
        }
    }
}

struct KeyRow {
    const char* header;
    int result;
    const char* secret;  // what the key is derived from ("" for none)
};

TEST(NetServiceLinkUnits, MediaKeyFromTheKeyExchange) {
    const char* builtin = KXWGetBuiltinSecret(KXW_SECRET_DEFAULT_DEVICE_PASSWORD);
    ASSERT_NE(builtin, nullptr);
    EXPECT_EQ(std::strlen(builtin), 15u);
    const std::vector<KeyRow> rows = {
        {R"(cipher="AES_128_CBC" username="admin" padding="PKCS7_16" algorithm="MD5" nonce="n1")",
         0, "devpass"},
        {R"(cipher=AES_128_CBC username=none padding=PKCS7_16 algorithm=MD5 nonce=n1)", 0, builtin},
        {R"(cipher="AES_128_CBC" username="admin" padding="PKCS7_16" algorithm="SHA1" nonce="n1")",
         -1, ""},
        {R"(cipher="AES_256_CBC" username="admin" padding="PKCS7_16" algorithm="MD5" nonce="n1")",
         -1, ""},
        {R"(cipher="AES_128_CBC" username="admin" padding="ZERO" algorithm="MD5" nonce="n1")", -1,
         ""},
        {R"(cipher="AES_128_CBC" username="guest" padding="PKCS7_16" algorithm="MD5" nonce="n1")",
         -1, ""},
    };
    for (const KeyRow& row : rows) {
        SCOPED_TRACE(row.header);
        ZorvaNetServiceKeyExchange kx;
        ASSERT_EQ(ZorvaNetServiceLink::ParseKeyExchange(row.header, &kx), 0);
        KXAesEvpKey key{};
        ASSERT_EQ(ZorvaNetServiceLink::DeriveMediaKey(kx, "devpass", &key), row.result);
        if (row.result == 0) {
            EXPECT_EQ(std::string(key.key, 16), md5Raw(std::string("n1:") + row.secret));
            EXPECT_EQ(std::string(key.IV, 16), md5Raw(std::string(kx.username) + ":n1"));
            EXPECT_EQ(key.mode, 1);
            EXPECT_EQ(key.padding, 0);
        }
    }
    // Values over 63 characters are not taken.
    ZorvaNetServiceKeyExchange kx;
    const std::string longNonce = "nonce=\"" + std::string(64, 'x') + "\" algorithm=MD5";
    ZorvaNetServiceLink::ParseKeyExchange(longNonce.c_str(), &kx);
    EXPECT_STREQ(kx.nonce, "");
    EXPECT_STREQ(kx.algorithm, "MD5");
}

// The HTTP parser's bounded handling of peer input: a JSON part over 512 characters is consumed
// and dropped, a "text/http-header" part is consumed, a JSON reply reaches the response ring and
// a notification the notification ring with its session id.
TEST(NetServiceLinkUnits, HttpPartsAreRoutedOrDropped) {
    LinkUnit u(0);
    u.link->SetParserState(3);
    std::snprintf(u.link->szBoundary, sizeof(u.link->szBoundary), "%s", "devb");
    const std::string big(600, 'j');
    const std::string reply = R"({"type":"response","seq":3,"params":{}})";
    const std::string notice = R"({"type":"notification","params":{"event_type":"x"}})";
    u.feed("--devb\r\nContent-Type: application/json\r\nContent-Length: 600\r\n\r\n" + big +
           "\r\n--devb\r\nContent-Type: text/http-header\r\nContent-Length: 4\r\n\r\nA: b\r\n"
           "--devb\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(reply.size()) + "\r\n\r\n" + reply +
           "\r\n--devb\r\nContent-Type: application/json\r\nX-Session-Id: 41\r\nContent-Length: " +
           std::to_string(notice.size()) + "\r\n\r\n" + notice + "\r\n");
    u.parseAll();
    EXPECT_EQ(MBUFFERSYSBufferDataSize(u.link->GetRecvRing()), 2);  // the last part's CRLF
    EXPECT_EQ(drainRing(u.h.service->GetResponseRing()), reply + std::string(1, '\0'));
    EXPECT_EQ(drainRing(u.h.service->GetNotificationRing()),
              std::string("\0\0\0\x29", 4) + notice + std::string(1, '\0'));
    EXPECT_EQ(MBUFFERSYSBufferDataSize(&u.consumer.ring), 0);
}

// The delimiter search runs in place on the receive ring: a delimiter line that straddles the
// end of the ring's area, at every split, still ends the part, and "RTSP" across it still leads
// a multitrans resynchronisation to a head.
TEST(NetServiceLinkUnits, DelimiterAcrossTheRingsEnd) {
    const std::string head =
        "--devb\r\nContent-Type: video/mp2t\r\nContent-Length: 20\r\nX-Session-Id: 41\r\n\r\n";
    const std::string stream = head + "0123456789" +
                               "--devb\r\nContent-Type: video/mp2t\r\nContent-Length: 3\r\n"
                               "X-Session-Id: 41\r\n\r\nxyz\r\n--devb\r\n";
    const int delimiterAt = static_cast<int>(head.size()) + 10;
    for (int k = 1; k < 8; ++k) {
        SCOPED_TRACE(k);
        LinkUnit u(0);
        u.link->SetParserState(3);
        std::snprintf(u.link->szBoundary, sizeof(u.link->szBoundary), "%s", "devb");
        // Moves the ring's positions so that the area ends k bytes into the delimiter line.
        const int before = NETSERVICE_LINK_RING_SIZE - (delimiterAt + k);
        u.feed(std::string(static_cast<size_t>(before), 'z'));
        ASSERT_EQ(MBUFFERSYSBufferSkip(before, u.link->GetRecvRing()), 0);
        u.feed(stream);
        u.parseAll();
        // A part shorter than its length ends at the delimiter with all of its bytes handed on.
        EXPECT_EQ(drainRing(&u.consumer.ring), "0123456789xyz");
        EXPECT_EQ(u.link->GetParserState(), 4);
    }
    for (int k = 1; k < 4; ++k) {
        SCOPED_TRACE(k);
        LinkUnit u(1);
        u.link->SetParserState(3);
        const int before = NETSERVICE_LINK_RING_SIZE - (5 + k);
        u.feed(std::string(static_cast<size_t>(before), 'z'));
        ASSERT_EQ(MBUFFERSYSBufferSkip(before, u.link->GetRecvRing()), 0);
        u.feed("trash" + std::string("RTSP/1.0 200 OK\r\nCSeq: 3\r\n\r\n"));
        u.parseAll();
        EXPECT_EQ(u.h.service->GetExitCode(), 0);
        EXPECT_EQ(MBUFFERSYSBufferDataSize(u.link->GetRecvRing()), 0);
        EXPECT_EQ(u.link->GetParserState(), 3);
    }
}

// A part that claims more bytes than it has ends at the delimiter line, and what it had reaches
// the consumer however the bytes arrive: whole before the parser runs (a link stepped late), cut
// at any byte, or read out through a consumer ring with room for four bytes at a time (a reader
// held back).
TEST(NetServiceLinkUnits, ShortPartDeliveredWholeHoweverItArrives) {
    const std::string stream =
        "--devb\r\nContent-Type: video/mp2t\r\nContent-Length: 500\r\nX-Session-Id: 41\r\n\r\n"
        "0123456789--devb\r\nContent-Type: video/mp2t\r\nContent-Length: 3\r\n"
        "X-Session-Id: 41\r\n\r\nxyz\r\n--devb\r\n";
    struct Row {
        size_t cut;    // the first receive's length; the rest follows in a second
        int32_t room;  // bytes a delivery may write into the consumer's ring
    };
    std::vector<Row> rows;
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        rows.push_back({cut, 1 << 16});
    }
    rows.push_back({stream.size(), 4});
    for (const Row& row : rows) {
        SCOPED_TRACE("cut " + std::to_string(row.cut) + " room " + std::to_string(row.room));
        LinkUnit u(0, row.room + NETSERVICE_HTTP_RESERVE + 1);
        u.link->SetParserState(3);
        std::snprintf(u.link->szBoundary, sizeof(u.link->szBoundary), "%s", "devb");
        std::string delivered;
        if (row.cut > 0) {
            u.feed(stream.substr(0, row.cut));
            u.parseAll();
            delivered += drainRing(&u.consumer.ring);
        }
        if (row.cut < stream.size()) {
            u.feed(stream.substr(row.cut));
        }
        for (int round = 0; round < 100 && MBUFFERSYSBufferDataSize(u.link->GetRecvRing()) > 0;
             ++round) {
            u.parseAll();
            delivered += drainRing(&u.consumer.ring);
        }
        EXPECT_EQ(delivered, "0123456789xyz");
        EXPECT_EQ(u.link->GetParserState(), 4);
        EXPECT_EQ(MBUFFERSYSBufferDataSize(u.link->GetRecvRing()), 0);
    }
}

// Multitrans units between frames: trash before a '$' goes at once, trash before "RTSP" leads
// to a head, a JSON body over 512 characters is consumed and dropped.
TEST(NetServiceLinkUnits, MultitransResyncAndLongBodies) {
    LinkUnit u(1);
    u.link->SetParserState(3);
    const std::string big(700, 'j');
    u.feed(std::string("zzz$\x02\x00\x02ok", 9) + "RTSP/1.0 200 OK\r\nContent-Length: 700\r\n\r\n" +
           big + std::string("qq$\x02\x00\x01!$\x09\x00\x00$\x09", 13));
    u.parseAll();
    EXPECT_EQ(drainRing(&u.consumer.ring), std::string("$\x02\x00\x02ok$\x02\x00\x01!", 11));
    EXPECT_EQ(MBUFFERSYSBufferDataSize(u.h.service->GetResponseRing()), 0);
    // A frame is taken only once more than its length + 8 bytes are buffered.
    EXPECT_EQ(MBUFFERSYSBufferDataSize(u.link->GetRecvRing()), 6);
}

// Found by the fuzzer: a response head with a NUL before its first line end is unreadable
// (-1 to the consumers, exit -2), and a NUL among its header lines ends them.
TEST(NetServiceLinkUnits, MultitransHeadsWithNulBytes) {
    LinkUnit u(1);
    u.link->SetParserState(1);
    u.feed(std::string("zz\0RTSP/1.0 200 OK\r\n\r\n", 22));
    u.parseAll();
    EXPECT_EQ(u.h.service->GetExitCode(), -2);
    const auto errors = only(u.consumer.drain(), NETSERVICE_EVT_ERROR);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].msg.iParam0, -1);

    LinkUnit v(1);
    v.link->SetParserState(4);
    v.feed(std::string("RTSP/1.0 200 OK\r\nCSeq: 4\0Content-Length: 3\r\n\r\nabc", 49));
    v.parseAll();
    EXPECT_EQ(v.h.service->GetExitCode(), 0);
    EXPECT_EQ(v.link->GetParserState(), 3);
}

// A relay link sends no handshake and takes requests at once; its keep-alive is the bare body,
// byte-exact. A local multitrans URL with credentials reaches the log without them.
TEST(NetServiceLinkUnits, RelayStartKeepAliveAndRedactedLocalUrl) {
    testenv::LogCapture log;
    KXWLogSetLevel(5);
    KXWLogSetModule(1, 12);
    LinkUnit relay(1);
    ZorvaNetServicePipeRecord record{};
    ZorvaNetService::ResetPipeRecord(&record);
    std::snprintf(record.szAddress, sizeof(record.szAddress), "%s", "127.0.0.1");
    record.iPort = 9;
    ASSERT_EQ(relay.link->StartMultitransLink(PIPE_SOURCE_RELAY, &record, 9,
                                              "rtsp://127.0.0.1/multitrans"),
              0);
    EXPECT_EQ(relay.link->GetParserState(), 4);
    EXPECT_EQ(relay.link->IsActive(), 1);
    EXPECT_EQ(MBUFFERSYSBufferDataSize(relay.link->GetSendRing()), 0);
    ASSERT_EQ(relay.link->SendUpdateLifeTime(), 0);
    EXPECT_EQ(drainRing(relay.link->GetSendRing()), "{\"updateLifetime\"}");

    LinkUnit local(1);
    const char* url = "rtsp://viewer:s3cretpw@127.0.0.1:8554/live/cam7.sdp";
    std::snprintf(record.szAddress, sizeof(record.szAddress), "%s", url);
    char built[NETSERVICE_URL_SIZE];
    ZorvaNetServiceLink::BuildStreamUrl(local.h.service.get(), 1, PIPE_SOURCE_LOCAL, &record, built,
                                        sizeof(built));
    EXPECT_STREQ(built, url);
    EXPECT_STREQ(record.szAddress, "127.0.0.1");
    EXPECT_EQ(record.iPort, 8554);
    ASSERT_EQ(local.link->StartMultitransLink(PIPE_SOURCE_LOCAL, &record, 8554, built), 0);
    EXPECT_STREQ(local.link->GetStreamName(), "cam7");
    EXPECT_TRUE(log.contains("send rtp multitrans request"));
    EXPECT_FALSE(log.contains("s3cretpw"));
    EXPECT_FALSE(log.contains("viewer"));
    // No keep-alive on a link that is not over relay.
    EXPECT_EQ(local.link->SendUpdateLifeTime(), 0);
    EXPECT_EQ(drainRing(local.link->GetSendRing()).find("updateLifetime"), std::string::npos);
}

// An upload stopped at once on an HTTP link: the interrupt notification as a multipart part with
// the session id; the last session's end writes the client's end tag.
TEST(NetServiceLinkUnits, HttpInterruptPartAndEndTag) {
    LinkUnit u(0);
    ZorvaNetServicePipeRecord record{};
    ZorvaNetService::ResetPipeRecord(&record);
    std::snprintf(record.szAddress, sizeof(record.szAddress), "%s", "127.0.0.1");
    record.iPort = 9;
    ASSERT_EQ(u.link->StartHttpLink(PIPE_SOURCE_P2P, &record), 0);
    ASSERT_EQ(u.link->SendInterrupt(41), 0);
    const std::string body =
        R"({"type":"notification","params":{"event_type":"stream_finish","reason":"interrupt"}})";
    EXPECT_EQ(drainRing(u.link->GetSendRing()),
              "----client-stream-boundary--\r\nContent-Type: application/json\r\nX-Session-Id: "
              "41\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\n\r\n" + body + "\r\n");
    u.link->SendEndTag();
    EXPECT_EQ(drainRing(u.link->GetSendRing()), "----client-stream-boundary----\r\n");
    EXPECT_EQ(u.h.service->bResendHead, 1);
}

// The streamed POST names the client except over relay.
TEST(NetServiceLinkUnits, HttpStreamHeadNamesTheClientExceptOverRelay) {
    for (const int source : {PIPE_SOURCE_P2P, PIPE_SOURCE_RELAY}) {
        SCOPED_TRACE(source);
        LinkUnit u(0);
        ZorvaAppIdentity identity{};
        std::snprintf(identity.szModel, sizeof(identity.szModel), "%s", "ZX-100");
        std::snprintf(identity.szTerminalID, sizeof(identity.szTerminalID), "%s", "T-0042");
        u.h.delegate.pIdentity = &identity;
        ZorvaNetServicePipeRecord record{};
        ZorvaNetService::ResetPipeRecord(&record);
        std::snprintf(record.szAddress, sizeof(record.szAddress), "%s", "127.0.0.1");
        record.iPort = 9;
        ASSERT_EQ(u.link->StartHttpLink(source, &record), 0);
        const std::string head = u.link->GetHttpClient()->GetRequestText();
        EXPECT_EQ(head.find("POST /stream HTTP/1.1\r\n"), 0u) << head;
        EXPECT_NE(head.find("Connection: keep-alive\r\nContent-Type: multipart/mixed; "
                            "boundary=--client-stream-boundary--\r\n"),
                  std::string::npos)
            << head;
        EXPECT_EQ(head.find("X-Client-UUID: T-0042\r\n") != std::string::npos,
                  source != PIPE_SOURCE_RELAY)
            << head;
        EXPECT_EQ(head.find("X-Client-Model: ZX-100\r\n") != std::string::npos,
                  source != PIPE_SOURCE_RELAY);
        EXPECT_NE(head.find("Content-Length: -1\r\n\r\n"), std::string::npos);
        u.h.delegate.pIdentity = nullptr;
    }
}

}  // namespace
}  // namespace streamtest
