// The stream links against a scripted device on loopback (tests/peers/stream_device_peer.py),
// which records every byte the client sends.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "link_fixture.h"
#include "support/log_capture.h"
#include "util/crypto/kxwbuiltinsecrets.h"
#include "util/crypto/kxwpassword.h"

namespace streamtest {
namespace {

std::string digestReference(const std::string& method, const std::string& uri,
                            const std::string& nonce) {
    const testenv::ProcessResult r = testenv::runProcess(
        {peers::python(), peers::scriptDir() + "/digest_reference.py", "--user", "user", "--realm",
         "zr", "--password", "pass", "--nonce", nonce, "--method", method, "--uri", uri},
        {}, 10000);
    std::string out = r.out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
        out.pop_back();
    }
    return out;
}

const char kStartReply[] =
    R"({"rtsp_json":{"error_code":0,"session_id":41,"interleaved":[{"channel":1,"interleaved_id":"2-3"}]}})";

// A download over a p2p pipe to a version-2.0 device: the handshake, a Digest 401 answered once
// with the digest of the independent reference, the first request with the window, frames with
// trash, a frame of an unknown id and a frame not followed by a unit, the acknowledgement at 25
// and the closing TEARDOWN.
TEST(MultitransLinkPeer, DigestHandshakeFramesAcknowledgementAndTeardown) {
    testenv::LogCapture log;
    KXWLogSetLevel(5);
    KXWLogSetModule(1, 12);
    LinkHarness h(ZORVA_PIPE_KIND_DOWNLOAD);
    h.delegate.makeVersion2();
    const std::string frames =
        // Trash (dropped up to the '$'), a frame of id 2, a frame of the unknown id 9 (skipped
        // whole), a frame of id 3 followed by neither '$' nor "RTSP" (its '$' costs one byte,
        // the rest is trash before the next '$'), and a frame that the next head follows.
        "7a7a7a"
        "2402000461626364"
        "2409000299"
        "2403000365666778"
        "7824020002"
        "6768";
    const std::string script =
        std::string("[") +
        R"({"expect":"X-Client-UUID: T-0042\r\n\r\n"},)"
        R"({"send":"RTSP/1.0 401 Unauthorized\r\nCSeq: {cseq}\r\nWWW-Authenticate: Digest realm=\"zr\", nonce=\"n0nce1\"\r\n\r\n"},)"
        R"({"expect":"Authorization: Digest"},{"expect":"\r\n\r\n"},)"
        R"({"send":"RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\n\r\n"},)"
        R"({"expect":"X-Data-Window-Size: 50\r\n"},{"expect":"}}"},)" +
        kStartReply + "," + R"({"send_hex":")" + frames +
        R"("},)"
        R"({"notification":{"event_type":"stream_sequence"},"session":41,"sequence":25},)"
        R"({"expect":"X-Data-Received: 25\r\n"},{"expect":"X-Session-Id: 41\r\n"},{"expect":"}}"},)"
        R"({"rtsp_json":{"error_code":0},"session":41},{"expect":"TEARDOWN"},{"expect":"\r\n\r\n"},)"
        R"({"send":"RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\n\r\n"}])";
    ASSERT_TRUE(h.startPeer("mt_digest", script));
    Consumer c(1 << 20);
    ZORVANETWORKPIPEREQUEST r = makeRequest(ZORVA_PIPE_KIND_DOWNLOAD, PIPE_SOURCE_P2P);
    h.open(&c, r, PIPE_SOURCE_P2P);
    ASSERT_TRUE(h.stepUntil([&] { return h.service->GetSession(0).iSessionID == 41; }));
    std::string delivered;
    ASSERT_TRUE(h.stepUntil([&] {
        delivered += drainRing(&c.ring);
        return delivered.size() >= 18;
    }));
    // The media-info unit of the start reply (no av_config: no channel), then the frames.
    EXPECT_EQ(delivered, std::string("@\x00\x00\x00"
                                     "$\x02\x00\x04"
                                     "abcd"
                                     "$\x02\x00\x02"
                                     "gh",
                                     4 + 4 + 4 + 4 + 2));
    ASSERT_TRUE(
        h.stepUntil([&] { return h.recorded().find("X-Data-Received: 25") != std::string::npos; }));
    c.command(NETSERVICE_CMD_STOP);
    ASSERT_TRUE(h.stepUntil([&] { return h.recorded().find("TEARDOWN") != std::string::npos; }));
    // The stop's reply, then the TEARDOWN reply closes the link and ends the instance.
    ASSERT_TRUE(h.stepUntil([&] { return h.exitCode == -1; }));

    const std::string wire = h.recorded();
    const std::string handshake =
        "MULTITRANS rtsp://127.0.0.1/multitrans RTSP/1.0\r\nCSeq: 0\r\nX-Handshake: unused "
        "debug\r\nX-Client-Model: ZX-100\r\nX-Client-UUID: T-0042\r\n\r\n";
    EXPECT_EQ(wire.compare(0, handshake.size(), handshake), 0) << wire.substr(0, 300);
    const std::string expected =
        digestReference("MULTITRANS", "rtsp://127.0.0.1/multitrans", "n0nce1");
    ASSERT_EQ(expected.size(), 32u);
    EXPECT_NE(wire.find("Authorization: Digest username=\"user\", realm=\"zr\", nonce=\"n0nce1\", "
                        "uri=\"rtsp://127.0.0.1/multitrans\", response=\"" +
                        expected + "\""),
              std::string::npos)
        << wire;
    // One answer only, and the later requests carry the session id instead of the window.
    EXPECT_EQ(wire.find("Authorization:"), wire.rfind("Authorization:"));
    EXPECT_NE(wire.find("X-Session-Id: 41\r\n"), std::string::npos);
    EXPECT_EQ(wire.find("X-Data-Window-Size"), wire.rfind("X-Data-Window-Size"));
    EXPECT_NE(wire.find("\r\n\r\n{\"type\":\"notification\",\"params\":{\"event_type\":\"stream_"
                        "sequence\"}}"),
              std::string::npos);
    EXPECT_FALSE(log.contains("pass"));
}

// A Basic 401 after the handshake is answered once with base64 "user:pass" and the session then
// starts and streams; the credentials never reach the log.
TEST(MultitransLinkPeer, BasicAnsweredOnceThenStarts) {
    testenv::LogCapture log;
    KXWLogSetLevel(5);
    KXWLogSetModule(1, 12);
    LinkHarness h(ZORVA_PIPE_KIND_DOWNLOAD);
    h.delegate.makeVersion2();
    const std::string script =
        std::string("[") + R"({"expect":"X-Client-UUID: T-0042\r\n\r\n"},)" +
        R"({"send":"RTSP/1.0 401 Unauthorized\r\nCSeq: {cseq}\r\nWWW-Authenticate: Basic realm=\"zr\"\r\n\r\n"},)" +
        R"({"expect":"Authorization: Basic dXNlcjpwYXNz\r\n"},{"expect":"\r\n\r\n"},)" +
        R"({"send":"RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\n\r\n"},{"expect":"}}"},)" + kStartReply +
        R"(,{"send_hex":"24020003787978240200037a7a7a2402"}])";
    ASSERT_TRUE(h.startPeer("mt_basic", script));
    Consumer c(1 << 20);
    h.open(&c, makeRequest(ZORVA_PIPE_KIND_DOWNLOAD, PIPE_SOURCE_P2P), PIPE_SOURCE_P2P);
    std::string delivered;
    ASSERT_TRUE(h.stepUntil([&] {
        delivered += drainRing(&c.ring);
        return delivered.size() >= 11;
    })) << h.peer.output();
    // The media-info unit of the start reply, then the first frame (the second waits for what
    // follows it).
    EXPECT_EQ(delivered, std::string("@\x00\x00\x00$\x02\x00\x03xyx", 11));
    EXPECT_EQ(h.service->GetSession(0).iSessionID, 41);
    EXPECT_EQ(h.exitCode, 0);
    EXPECT_TRUE(only(c.drain(), NETSERVICE_EVT_ERROR).empty());
    const std::string wire = h.recorded();
    EXPECT_EQ(wire.find("Authorization:"), wire.rfind("Authorization:"));
    EXPECT_FALSE(log.contains("dXNlcjpwYXNz"));
    EXPECT_FALSE(log.contains("pass"));
}

struct StatusCase {
    const char* name;
    std::string script;
    int error;
    int exitCode;
    int payloadStatus;  // -1000: no payload
};

// What the head after the handshake does to the link: Basic answered once, a second 401 ends
// with -4, a 404 with -2 (404, 0) and exit -1.
TEST(MultitransLinkPeer, AuthenticationAndStatusFailures) {
    const std::string hello = R"({"expect":"X-Client-UUID: T-0042\r\n\r\n"},)";
    const std::string basic401 =
        R"({"send":"RTSP/1.0 401 Unauthorized\r\nCSeq: {cseq}\r\nWWW-Authenticate: Basic realm=\"zr\"\r\n\r\n"},)";
    const std::vector<StatusCase> cases = {
        {"basic_twice",
         "[" + hello + basic401 + R"({"expect":"Authorization: Basic dXNlcjpwYXNz\r\n"},)" +
             R"({"expect":"\r\n\r\n"},)" + basic401 + R"({"sleep":3000}])",
         -4, -2, -1000},
        {"not_found",
         "[" + hello +
             R"({"send":"RTSP/1.0 404 Not Found\r\nCSeq: {cseq}\r\n\r\n"},{"sleep":3000}])",
         -2, -1, 404},
    };
    for (const StatusCase& tc : cases) {
        SCOPED_TRACE(tc.name);
        LinkHarness h(ZORVA_PIPE_KIND_DOWNLOAD);
        h.delegate.makeVersion2();
        ASSERT_TRUE(h.startPeer(tc.name, tc.script));
        Consumer c(1 << 20);
        h.open(&c, makeRequest(ZORVA_PIPE_KIND_DOWNLOAD, PIPE_SOURCE_P2P), PIPE_SOURCE_P2P);
        ASSERT_TRUE(h.stepUntil([&] { return h.exitCode < 0; }));
        EXPECT_EQ(h.exitCode, tc.exitCode);
        const auto errors = only(c.drain(), NETSERVICE_EVT_ERROR);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].msg.iParam0, tc.error);
        if (tc.payloadStatus != -1000) {
            ASSERT_EQ(errors[0].msg.iDataLen, 8);
            const unsigned char* p = reinterpret_cast<const unsigned char*>(errors[0].data);
            EXPECT_EQ(p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3], tc.payloadStatus);
            EXPECT_EQ(p[4] | p[5] | p[6] | p[7], 0);
        }
    }
}

}  // namespace
}  // namespace streamtest

namespace streamtest {
namespace {

std::string md5Hex(const std::string& text) {
    const testenv::ProcessResult r = testenv::runProcess(
        {peers::python(), "-c",
         "import hashlib,sys; print(hashlib.md5(sys.argv[1].encode()).hexdigest())", text},
        {}, 10000);
    return r.out.substr(0, 32);
}

// The plain text encrypted by "openssl enc" with the key and IV of the key exchange.
std::string opensslEncrypt(const std::string& plain, const std::string& keyHex,
                           const std::string& ivHex) {
    const std::string in = homeDir() + "/plain_part";
    const std::string out = homeDir() + "/cipher_part";
    writeFile(in, plain);
    const testenv::ProcessResult r = testenv::runProcess(
        {"openssl", "enc", "-aes-128-cbc", "-K", keyHex, "-iv", ivHex, "-in", in, "-out", out}, {},
        10000);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return out;
}

std::string plainMedia(size_t n, int seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        s[i] = static_cast<char>((i * 31 + static_cast<size_t>(seed) * 7) & 0xFF);
    }
    return s;
}

const char kHttpHello[] = R"({"expect":"Content-Length: -1\r\n\r\n"},)";
const char kKeyExchange[] =
    R"(Key-Exchange: cipher=\"AES_128_CBC\" username=\"admin\" padding=\"PKCS7_16\" algorithm=\"MD5\" nonce=\"kn1\"\r\n)";

// The streamed POST, the first JSON part with the window, an encrypted part made by openssl that
// arrives byte-identical, the acknowledgement part at 25, parts whose delimiter line is split at
// every byte position across receives (none of its bytes delivered) and the device's end tag
// after the last session, which ends the instance with -1.
TEST(HttpStreamLinkPeer, StreamedPostEncryptedPartSplitDelimitersAndEndTag) {
    testenv::LogCapture log;
    KXWLogSetLevel(5);
    KXWLogSetModule(1, 12);
    LinkHarness h(ZORVA_PIPE_KIND_DOWNLOAD);
    const std::string plain = plainMedia(1000, 1);
    const std::string keyHex = md5Hex("kn1:pass");
    const std::string ivHex = md5Hex("admin:kn1");
    const std::string cipherPath = opensslEncrypt(plain, keyHex, ivHex);
    std::string expected = plain;
    std::string script =
        std::string("[") + kHttpHello +
        R"({"send":"HTTP/1.1 200 OK\r\nContent-Type: multipart/mixed; boundary=devb\r\n)" +
        kKeyExchange + R"(\r\n"},)" +
        R"({"expect":"}}\r\n"},{"part_json":{"error_code":0,"session_id":41},"boundary":"devb"},)" +
        R"({"part_media_file":")" + cipherPath +
        R"(","boundary":"devb","session":41,"encrypted":1,"sequence":25},)";
    const std::string line = "--devb\r\n";
    // Each split delimiter's second half is sent only once the client has handed on the payload
    // before it, so the halves reach the client in two receives however late it is stepped.
    struct Gate {
        size_t deliveredAt;
        std::string path;
    };
    std::vector<Gate> gates;
    for (size_t k = 1; k < line.size(); ++k) {
        const std::string payload = "payload-" + std::to_string(k) + "|";
        expected += payload;
        gates.push_back({expected.size(), homeDir() + "/split_gate_" + std::to_string(k)});
        // The part claims more bytes than it has: the delimiter line ends it early.
        const std::string head =
            "Content-Type: video/mp2t\r\nContent-Length: 500\r\n"
            "X-Session-Id: 41\r\n\r\n";
        std::string first = (k == 1 ? line : std::string()) + head + payload + line.substr(0, k);
        std::string second = line.substr(k);
        auto escape = [](const std::string& s) {
            std::string out;
            for (char ch : s) {
                out += ch == '\r' ? "\\r" : ch == '\n' ? "\\n" : std::string(1, ch);
            }
            return out;
        };
        script += R"({"pieces":[")" + escape(first) + R"(",")" + escape(second) + R"("],"gate":")" +
                  gates.back().path + R"("},)";
    }
    // The last split part's delimiter opens an empty JSON part that the parser reads and routes.
    // An encrypted part is taken once the next delimiter line is buffered: the acknowledgement
    // comes after it.
    script += R"({"expect":"X-Data-Received: 25\r\n"},)";
    script += R"({"send":"Content-Type: text/http-header\r\nContent-Length: 5\r\n\r\nX: y\n\r\n"},)"
              R"({"expect":"X-Session-Id: 41\r\n"},{"expect":"}}\r\n"},)"
              R"({"part_json":{"error_code":0},"boundary":"devb","session":41},)"
              R"({"expect":"----client-stream-boundary----\r\n"},{"send":"--devb--\r\n"},)"
              R"({"sleep":2000}])";
    ASSERT_TRUE(h.startPeer("http_stream", script));
    Consumer c(1 << 20);
    h.open(&c, makeRequest(ZORVA_PIPE_KIND_DOWNLOAD, PIPE_SOURCE_P2P), PIPE_SOURCE_P2P);
    std::string delivered;
    size_t opened = 0;
    ASSERT_TRUE(h.stepUntil([&] {
        delivered += drainRing(&c.ring);
        for (; opened < gates.size() && delivered.size() >= gates[opened].deliveredAt; ++opened) {
            writeFile(gates[opened].path, "");
        }
        return delivered.size() >= expected.size();
    })) << "waited for "
        << expected.size() << " bytes, " << delivered.size() << " delivered, gates opened "
        << opened << ", state " << (h.link() != nullptr ? h.link()->GetParserState() : -9)
        << " exit " << h.exitCode << " buffered "
        << (h.link() != nullptr ? MBUFFERSYSBufferDataSize(h.link()->GetRecvRing()) : -9)
        << " peer " << h.peer.output();
    EXPECT_EQ(delivered, expected);
    c.command(NETSERVICE_CMD_STOP);
    ASSERT_TRUE(h.stepUntil([&] { return h.exitCode < 0; }));
    EXPECT_EQ(h.exitCode, -1);
    EXPECT_TRUE(log.contains("find boundary between two packets"));

    const std::string wire = h.recorded();
    // The base library's client names the host without the port.
    const std::string head =
        "POST /stream HTTP/1.1\r\nHost: 127.0.0.1"
        "\r\nConnection: keep-alive\r\nContent-Type: multipart/mixed; "
        "boundary=--client-stream-boundary--\r\nX-Client-Model: ZX-100\r\n"
        "X-Client-UUID: T-0042\r\nContent-Length: -1\r\n\r\n";
    EXPECT_EQ(wire.compare(0, head.size(), head), 0) << wire.substr(0, 400);
    EXPECT_NE(wire.find("----client-stream-boundary--\r\nContent-Type: application/json\r\n"
                        "X-Data-Window-Size: 50\r\n"),
              std::string::npos)
        << wire;
    EXPECT_NE(
        wire.find("X-Data-Received: 25\r\nContent-Length: 65\r\n\r\n{\"type\":\"notification\","
                  "\"params\":{\"event_type\":\"stream_sequence\"}}\r\n"),
        std::string::npos)
        << wire;
    EXPECT_FALSE(log.contains(keyHex));
    EXPECT_FALSE(log.contains("pass"));
}

// Ten undecryptable parts in a row end the instance with -1035 and exit -2; a good part between
// them restores all ten chances (19 failures logged, where without it the 10th would end it).
TEST(HttpStreamLinkPeer, DecryptionChances) {
    testenv::LogCapture log;
    LinkHarness h(ZORVA_PIPE_KIND_DOWNLOAD);
    const std::string plain = plainMedia(64, 2);
    const std::string cipherPath = opensslEncrypt(plain, md5Hex("kn1:pass"), md5Hex("admin:kn1"));
    const std::string bad =
        R"({"send":"--devb\r\nContent-Type: video/mp2t\r\nContent-Length: 15\r\nX-Session-Id: 41\r\nX-If-Encrypt: 1\r\n\r\n0123456789abcde\r\n"},)";
    std::string script =
        std::string("[") + kHttpHello +
        R"({"send":"HTTP/1.1 200 OK\r\nContent-Type: multipart/mixed; boundary=devb\r\n)" +
        kKeyExchange + R"(\r\n"},)" +
        R"({"expect":"}}\r\n"},{"part_json":{"error_code":0,"session_id":41},"boundary":"devb"},)";
    for (int i = 0; i < 9; ++i) {
        script += bad;
    }
    script += R"({"part_media_file":")" + cipherPath +
              R"(","boundary":"devb","session":41,"encrypted":1},)";
    for (int i = 0; i < 10; ++i) {
        script += bad;
    }
    script += R"({"send":"--devb\r\n"},{"sleep":3000}])";
    ASSERT_TRUE(h.startPeer("http_chances", script));
    Consumer c(1 << 20);
    h.open(&c, makeRequest(ZORVA_PIPE_KIND_DOWNLOAD, PIPE_SOURCE_P2P), PIPE_SOURCE_P2P);
    ASSERT_TRUE(h.stepUntil([&] { return h.exitCode < 0; }));
    EXPECT_EQ(h.exitCode, -2);
    EXPECT_EQ(drainRing(&c.ring), plain);
    const auto errors = only(c.drain(), NETSERVICE_EVT_ERROR);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].msg.iParam0, -1035);
    const std::string text = log.text();
    size_t failures = 0;
    for (size_t at = text.find("error occured when decrypting"); at != std::string::npos;
         at = text.find("error occured when decrypting", at + 1)) {
        ++failures;
    }
    EXPECT_EQ(failures, 19u);
    EXPECT_TRUE(log.contains("too many errors when decrypting"));
}

struct HttpFailure {
    const char* name;
    std::string response;  // what the device answers to the streamed POST
    int mediaEncrypt;      // the entry's media-encryption flags
    bool known;
    int error;
    int exitCode;
    int status;
    int subStatus;  // payload (status, sub-status) when status != 0
};

// Failures of the head and of the key: 503.3 gives (503, 3); an unreadable status (-1, -1); a
// 401 twice -4, or -1039 with media encryption set; a key exchange with a bad algorithm fails
// at the first encrypted part with -1035 and exit -2.
TEST(HttpStreamLinkPeer, HeadAuthenticationAndKeyFailures) {
    const std::string challenge =
        R"(HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"zr\", nonce=\"q1\"\r\nContent-Length: 0\r\n\r\n)";
    const std::string twice = std::string(R"({"send":")") + challenge +
                              R"("},{"expect":"Authorization: Digest"},{"expect":"\r\n\r\n"},)" +
                              R"({"send":")" + challenge + R"("},)";
    const std::string badKey =
        R"({"send":"HTTP/1.1 200 OK\r\nContent-Type: multipart/mixed; boundary=devb\r\nKey-Exchange: cipher=\"AES_128_CBC\" username=\"admin\" padding=\"PKCS7_16\" algorithm=\"SHA1\" nonce=\"kn1\"\r\n\r\n--devb\r\nContent-Type: video/mp2t\r\nContent-Length: 16\r\nX-Session-Id: -1\r\nX-If-Encrypt: 1\r\n\r\n0123456789abcdef\r\n--devb\r\n"},)";
    const std::vector<HttpFailure> cases = {
        {"status_503_3", R"({"send":"HTTP/1.1 503.3 Busy\r\nContent-Length: 0\r\n\r\n"},)", 0, true,
         -2, -1, 503, 3},
        {"status_unreadable", R"({"send":"HTTP/1.1 abc Busy\r\nContent-Length: 0\r\n\r\n"},)", 0,
         true, -2, -1, -1, -1},
        {"auth_twice", twice, 0, true, -4, -2, 0, 0},
        {"auth_twice_encrypted", twice, 1, true, -1039, -2, 0, 0},
        {"bad_algorithm", badKey, 0, true, -1035, -2, 0, 0},
    };
    for (const HttpFailure& tc : cases) {
        SCOPED_TRACE(tc.name);
        LinkHarness h(ZORVA_PIPE_KIND_DOWNLOAD);
        h.delegate.entry.bMediaEncrypt = tc.mediaEncrypt;
        h.delegate.entry.bMediaEncryptEnable = tc.mediaEncrypt;
        ASSERT_TRUE(h.startPeer(
            tc.name, std::string("[") + kHttpHello + tc.response + R"({"sleep":3000}])"));
        Consumer c(1 << 20);
        h.open(&c, makeRequest(ZORVA_PIPE_KIND_DOWNLOAD, PIPE_SOURCE_P2P), PIPE_SOURCE_P2P);
        ASSERT_TRUE(h.stepUntil([&] { return h.exitCode < 0; }));
        EXPECT_EQ(h.exitCode, tc.exitCode);
        const auto errors = only(c.drain(), NETSERVICE_EVT_ERROR);
        ASSERT_GE(errors.size(), 1u);
        EXPECT_EQ(errors[0].msg.iParam0, tc.error);
        if (tc.status != 0) {
            ASSERT_EQ(errors[0].msg.iDataLen, 8);
            const unsigned char* p = reinterpret_cast<const unsigned char*>(errors[0].data);
            EXPECT_EQ(static_cast<int32_t>(p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3]), tc.status);
            EXPECT_EQ(static_cast<int32_t>(p[4] << 24 | p[5] << 16 | p[6] << 8 | p[7]),
                      tc.subStatus);
        }
    }
}

}  // namespace
}  // namespace streamtest

namespace streamtest {
namespace {

// One part of the client's multipart stream as the device recorded it.
struct ClientPart {
    std::string head;
    std::string body;
};

std::vector<ClientPart> clientParts(const std::string& wire) {
    const std::string line = "----client-stream-boundary--\r\n";
    std::vector<ClientPart> parts;
    for (size_t at = wire.find(line); at != std::string::npos;) {
        const size_t headStart = at + line.size();
        const size_t headEnd = wire.find("\r\n\r\n", headStart);
        if (headEnd == std::string::npos) {
            break;
        }
        ClientPart p;
        p.head = wire.substr(headStart, headEnd + 2 - headStart);
        const size_t length = p.head.find("Content-Length: ");
        if (length == std::string::npos) {
            break;
        }
        const size_t n = std::stoul(p.head.substr(length + 16));
        const size_t bodyStart = headEnd + 4;
        if (bodyStart + n > wire.size()) {
            break;
        }
        p.body = wire.substr(bodyStart, n);
        parts.push_back(p);
        at = wire.find(line, bodyStart + n);
    }
    return parts;
}

std::vector<ClientPart> partsOfType(const std::string& wire, const std::string& type) {
    std::vector<ClientPart> out;
    for (const ClientPart& p : clientParts(wire)) {
        if (p.head.find("Content-Type: " + type + "\r\n") != std::string::npos) {
            out.push_back(p);
        }
    }
    return out;
}

std::string opensslDecrypt(const std::string& cipher, const std::string& keyHex,
                           const std::string& ivHex) {
    const std::string in = homeDir() + "/cipher_in";
    const std::string out = homeDir() + "/plain_out";
    writeFile(in, cipher);
    const testenv::ProcessResult r =
        testenv::runProcess({"openssl", "enc", "-d", "-aes-128-cbc", "-K", keyHex, "-iv", ivHex,
                             "-in", in, "-out", out},
                            {}, 10000);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return readFile(out);
}

void writeRing(MBUFFERSYS* ring, const std::string& bytes) {
    ASSERT_EQ(MBUFFERSYSBufferWrite(bytes.data(), static_cast<int32_t>(bytes.size()), ring), 0);
}

struct KeyCase {
    const char* name;
    const char* username;
    bool known;
    bool builtinSecret;  // the key comes from the built-in default password
    std::vector<int> streamStates;
    std::vector<int> authCompleted;
};

// The media key of an HTTP link by the exchange's user name: "admin" uses the entry's password
// and stores stream state 1; "none" uses the built-in default password, stores stream state 0
// and marks the authentication not completed; a device the delegate does not know uses the
// built-in password and stores nothing. Each time an openssl-encrypted part arrives
// byte-identical, and neither key nor secret reaches the log.
TEST(HttpStreamLinkPeer, KeyExchangeByUserAndDevice) {
    const std::string builtin = KXWGetBuiltinSecret(KXW_SECRET_DEFAULT_DEVICE_PASSWORD);
    ASSERT_EQ(builtin.size(), 15u);
    const std::vector<KeyCase> cases = {
        {"admin_known", "admin", true, false, {1}, {}},
        {"none_known", "none", true, true, {0}, {0}},
        {"admin_unknown", "admin", false, true, {}, {}},
    };
    for (const KeyCase& tc : cases) {
        SCOPED_TRACE(tc.name);
        testenv::LogCapture log;
        KXWLogSetLevel(5);
        KXWLogSetModule(1, 12);
        LinkHarness h(ZORVA_PIPE_KIND_DOWNLOAD);
        h.delegate.known = tc.known;
        const std::string secret = tc.builtinSecret ? builtin : std::string("pass");
        const std::string keyHex = md5Hex("kn2:" + secret);
        const std::string ivHex = md5Hex(std::string(tc.username) + ":kn2");
        const std::string plain = plainMedia(3000, 3);
        const std::string cipherPath = opensslEncrypt(plain, keyHex, ivHex);
        const std::string script =
            std::string("[") + kHttpHello +
            R"({"send":"HTTP/1.1 200 OK\r\nContent-Type: multipart/mixed; boundary=devb\r\n)" +
            R"(Key-Exchange: cipher=\"AES_128_CBC\" username=\")" + tc.username +
            R"(\" padding=\"PKCS7_16\" algorithm=\"MD5\" nonce=\"kn2\"\r\n\r\n"},)" +
            R"({"expect":"}}\r\n"},{"part_json":{"error_code":0,"session_id":41},"boundary":"devb"},)" +
            R"({"part_media_file":")" + cipherPath +
            R"(","boundary":"devb","session":41,"encrypted":1},{"send":"--devb\r\n"},{"sleep":3000}])";
        ASSERT_TRUE(h.startPeer(tc.name, script));
        Consumer c(1 << 20);
        h.open(&c, makeRequest(ZORVA_PIPE_KIND_DOWNLOAD, PIPE_SOURCE_P2P), PIPE_SOURCE_P2P);
        std::string delivered;
        ASSERT_TRUE(h.stepUntil([&] {
            delivered += drainRing(&c.ring);
            return delivered.size() >= plain.size();
        })) << h.peer.output();
        EXPECT_EQ(delivered, plain);
        EXPECT_EQ(h.delegate.streamStates, tc.streamStates);
        EXPECT_EQ(h.delegate.authCompleted, tc.authCompleted);
        EXPECT_TRUE(only(c.drain(), NETSERVICE_EVT_ERROR).empty());
        EXPECT_FALSE(log.contains(keyHex));
        EXPECT_FALSE(log.contains(builtin));
        EXPECT_FALSE(log.contains("pass"));
    }
}

// A first 401 of the streamed POST is answered once with the client's Digest form over the
// scrambled password, and the stream then runs: with a challenge without qop, and with qop and
// opaque (the response python computes from the client nonce on the wire). A Basic challenge
// gets no credentials (the HTTP client answers Digest only): the POST goes again without any,
// and the second 401 ends with -4.
TEST(HttpStreamLinkPeer, FirstChallengeAnswered) {
    struct Row {
        const char* name;
        const char* challenge;
        const char* qop;
        const char* opaque;
    };
    const std::vector<Row> rows = {
        {"digest", R"(Digest realm=\"zr\", nonce=\"q1\")", "", ""},
        {"digest_qop", R"(Digest realm=\"zr\", nonce=\"q1\", qop=\"auth\", opaque=\"op9\")", "auth",
         "op9"},
    };
    const std::string key = KXWGetBuiltinSecret(KXW_SECRET_PASSWORD_SCRAMBLER_KEY);
    const std::string alphabet = KXWPasswordAlphabet();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LinkHarness h(ZORVA_PIPE_KIND_DOWNLOAD);
        const std::string script =
            std::string("[") + kHttpHello +
            R"({"send":"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: )" + row.challenge +
            R"(\r\nContent-Length: 0\r\n\r\n"},)" +
            R"({"expect":"Authorization: Digest "},{"expect":"Content-Length: -1\r\n\r\n"},)" +
            R"({"send":"HTTP/1.1 200 OK\r\nContent-Type: multipart/mixed; boundary=devb\r\n\r\n"},)" +
            R"({"expect":"}}\r\n"},{"part_json":{"error_code":0,"session_id":41},"boundary":"devb"},)" +
            R"({"send":"--devb\r\nContent-Type: video/mp2t\r\nContent-Length: 5\r\nX-Session-Id: 41\r\n\r\nhello\r\n--devb\r\n"},)" +
            R"({"sleep":3000}])";
        ASSERT_TRUE(h.startPeer(row.name, script));
        Consumer c(1 << 20);
        h.open(&c, makeRequest(ZORVA_PIPE_KIND_DOWNLOAD, PIPE_SOURCE_P2P), PIPE_SOURCE_P2P);
        std::string delivered;
        ASSERT_TRUE(h.stepUntil([&] {
            delivered += drainRing(&c.ring);
            return delivered.size() >= 5;
        })) << h.peer.output();
        EXPECT_EQ(delivered, "hello");
        EXPECT_EQ(h.exitCode, 0);
        EXPECT_TRUE(only(c.drain(), NETSERVICE_EVT_ERROR).empty());

        const std::string wire = h.recorded();
        const size_t at = wire.find("Authorization: ");
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(wire.find("Authorization: ", at + 1), std::string::npos);  // answered once
        const std::string value = wire.substr(at + 15, wire.find("\r\n", at) - at - 15);
        std::string cnonce;
        const size_t c0 = value.find("cnonce=");
        if (c0 != std::string::npos) {
            cnonce = value.substr(c0 + 7, 16);
        }
        const std::string line =
            std::string("{\"user\": \"user\", \"realm\": \"zr\", ") +
            "\"password\": \"pass\", \"nonce\": \"q1\", \"method\": \"POST\", " +
            "\"uri\": \"/stream\", \"qop\": \"" + row.qop + "\", \"cnonce\": \"" + cnonce +
            "\", \"key\": \"" + key + "\", \"alphabet\": \"" + alphabet + "\"}\n";
        const testenv::ProcessResult ref = testenv::runProcess(
            {peers::python(), peers::scriptDir() + "/digest_reference.py", "--batch"}, line, 10000);
        ASSERT_EQ(ref.exitCode, 0) << ref.err;
        const std::string response = ref.out.substr(0, 32);
        std::string expected =
            "Digest username=user, realm=zr, nonce=q1, uri=/stream, response=" + response;
        if (row.opaque[0] != '\0') {
            expected +=
                std::string(", opaque=") + row.opaque + ", qop=auth, nc=00000001, cnonce=" + cnonce;
        }
        EXPECT_EQ(value, expected);
        // The answer goes on the POST's own head, the JSON request after it.
        EXPECT_LT(at, wire.find("----client-stream-boundary--\r\n"));
    }

    SCOPED_TRACE("basic");
    LinkHarness h(ZORVA_PIPE_KIND_DOWNLOAD);
    const std::string basic401 =
        R"({"send":"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"zr\"\r\nContent-Length: 0\r\n\r\n"},)";
    ASSERT_TRUE(h.startPeer("basic", std::string("[") + kHttpHello + basic401 + kHttpHello +
                                         basic401 + R"({"sleep":3000}])"));
    Consumer c(1 << 20);
    h.open(&c, makeRequest(ZORVA_PIPE_KIND_DOWNLOAD, PIPE_SOURCE_P2P), PIPE_SOURCE_P2P);
    ASSERT_TRUE(h.stepUntil([&] { return h.exitCode < 0; })) << h.peer.output();
    EXPECT_EQ(h.exitCode, -2);
    const auto errors = only(c.drain(), NETSERVICE_EVT_ERROR);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].msg.iParam0, -4);
    const std::string wire = h.recorded();
    EXPECT_NE(wire.find("POST /stream"), wire.rfind("POST /stream"));  // sent twice
    EXPECT_EQ(wire.find("Authorization"), std::string::npos);
    EXPECT_EQ(h.delegate.authCompleted, std::vector<int>{0});
}

// The keep-alive of an HTTP link over relay: a complete "POST /" request with the body
// {"updateLifetime"} inside the streamed body, on the consumer's keep-alive command.
TEST(HttpStreamLinkPeer, RelayKeepAliveRequest) {
    LinkHarness h(ZORVA_PIPE_KIND_PREVIEW);
    const std::string script =
        std::string("[") + kHttpHello +
        R"({"send":"HTTP/1.1 200 OK\r\nContent-Type: multipart/mixed; boundary=devb\r\n\r\n"},)" +
        R"({"expect":"}}\r\n"},{"part_json":{"error_code":0,"session_id":41},"boundary":"devb"},)" +
        R"({"expect":"{\"updateLifetime\"}"},{"sleep":2000}])";
    ASSERT_TRUE(h.startPeer("keepalive", script));
    Consumer c(1 << 20);
    h.open(&c, makeRequest(ZORVA_PIPE_KIND_PREVIEW, PIPE_SOURCE_RELAY), PIPE_SOURCE_RELAY);
    ASSERT_TRUE(h.stepUntil([&] { return h.service->GetSession(0).iSessionID == 41; }))
        << h.peer.output();
    c.command(NETSERVICE_CMD_KEEPALIVE);
    ASSERT_TRUE(h.stepUntil([&] {
        return h.recorded().find("{\"updateLifetime\"}") != std::string::npos;
    })) << h.peer.output();
    const std::string wire = h.recorded();
    const size_t post = wire.find("POST / HTTP/1.1\r\n");
    ASSERT_NE(post, std::string::npos) << wire;
    const std::string request = wire.substr(post);
    // The header slots are those of the last part (its content type), then the body's length.
    EXPECT_EQ(request,
              "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
              "Content-Length: 18\r\n\r\n{\"updateLifetime\"}");
    // Over relay the client's names are never sent.
    EXPECT_EQ(wire.find("X-Client-Model"), std::string::npos);
    EXPECT_EQ(h.exitCode, 0);
}

struct UploadCase {
    const char* name;
    int type;
    int uploadKind;
    bool keyExchange;
    const char* contentType;
    size_t maxBlock;  // 0: no bound
};

// Talk and upload over an HTTP link: what the engine writes into the session's ring leaves in
// parts of the session with their content type; talk is encrypted when the device gave a key
// (openssl decrypts it back), an upload goes in blocks of at most 1,024 bytes.
TEST(HttpStreamLinkPeer, TalkAndUploadParts) {
    const std::vector<UploadCase> cases = {
        {"talk_encrypted", ZORVA_PIPE_KIND_TALK, 0, true, "audio/mp2t", 0},
        {"talk_plain", ZORVA_PIPE_KIND_TALK, 0, false, "audio/mp2t", 0},
        {"upload_audio", ZORVA_PIPE_KIND_UPLOAD, 1, false, "audio/alaw", 1024},
        {"upload_photo", ZORVA_PIPE_KIND_UPLOAD, 2, false, "image/jpeg", 1024},
    };
    for (const UploadCase& tc : cases) {
        SCOPED_TRACE(tc.name);
        LinkHarness h(tc.type);
        const std::string keyLine =
            tc.keyExchange
                ? R"(Key-Exchange: cipher=\"AES_128_CBC\" username=\"admin\" padding=\"PKCS7_16\" algorithm=\"MD5\" nonce=\"kt1\"\r\n)"
                : "";
        const std::string script =
            std::string("[") + kHttpHello +
            R"({"send":"HTTP/1.1 200 OK\r\nContent-Type: multipart/mixed; boundary=devb\r\n)" +
            keyLine + R"(\r\n"},)" +
            R"({"expect":"}}\r\n"},{"part_json":{"error_code":0,"session_id":41},"boundary":"devb"}])";
        ASSERT_TRUE(h.startPeer(tc.name, script));
        Consumer c(1 << 20);
        ZORVANETWORKPIPEREQUEST r = makeRequest(tc.type, PIPE_SOURCE_P2P);
        r.ucUploadKind = static_cast<uint8_t>(tc.uploadKind);
        h.open(&c, r, PIPE_SOURCE_P2P);
        ASSERT_TRUE(h.stepUntil([&] { return h.service->GetSession(0).iSessionID == 41; }))
            << h.peer.output();
        // Three writes of the engine, the last one of 2,500 bytes.
        const std::string data = plainMedia(3700, 5);
        size_t written = 0;
        for (size_t n : {600u, 600u, 2500u}) {
            writeRing(&c.ring, data.substr(written, n));
            written += n;
            ASSERT_TRUE(h.stepUntil([&] { return MBUFFERSYSBufferDataSize(&c.ring) == 0; }));
        }
        std::string received;
        std::vector<ClientPart> parts;
        ASSERT_TRUE(h.stepUntil([&] {
            parts = partsOfType(h.recorded(), tc.contentType);
            received.clear();
            for (const ClientPart& p : parts) {
                received += p.body;
            }
            size_t total = 0;
            for (const ClientPart& p : parts) {
                total += p.body.size();
            }
            return tc.keyExchange ? parts.size() >= 3 : total >= data.size();
        })) << h.peer.output();
        if (tc.keyExchange) {
            received.clear();
            for (const ClientPart& p : parts) {
                EXPECT_NE(p.head.find("X-If-Encrypt: 1\r\n"), std::string::npos);
                received += opensslDecrypt(p.body, md5Hex("kt1:pass"), md5Hex("admin:kt1"));
            }
        }
        EXPECT_EQ(received, data);
        for (const ClientPart& p : parts) {
            EXPECT_NE(p.head.find("X-Session-Id: 41\r\n"), std::string::npos) << p.head;
            if (!tc.keyExchange) {
                EXPECT_EQ(p.head.find("X-If-Encrypt"), std::string::npos);
            }
            if (tc.maxBlock > 0) {
                EXPECT_LE(p.body.size(), tc.maxBlock);
            }
        }
        EXPECT_EQ(h.exitCode, 0);
        EXPECT_TRUE(only(c.drain(), NETSERVICE_EVT_ERROR).empty());
    }
}

// Talk over a multitrans link: the engine's '$' frames leave whole, in order, after the start
// request; a frame written in two pieces waits for its second piece. The talk ring is the
// engine's: neither the start reply's media-info unit nor frames the device sends on the talk's
// interleaved ids go into it, so none of them is echoed to the device.
TEST(MultitransLinkPeer, TalkFramesLeaveWhole) {
    LinkHarness h(ZORVA_PIPE_KIND_TALK);
    h.delegate.makeVersion2();
    const std::string script =
        R"([{"expect":"X-Client-UUID: T-0042\r\n\r\n"},)"
        R"({"send":"RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\n\r\n"},{"expect":"}}"},)"
        R"({"rtsp_json":{"error_code":0,"session_id":41,"interleaved":[{"channel":2,"interleaved_id":"4-5"}]}},)"
        R"({"send_hex":"2404000378797a2404000378797a2404000378797a24040000"}])";
    ASSERT_TRUE(h.startPeer("mt_talk", script));
    Consumer c(1 << 20);
    h.open(&c, makeRequest(ZORVA_PIPE_KIND_TALK, PIPE_SOURCE_P2P), PIPE_SOURCE_P2P);
    ASSERT_TRUE(h.stepUntil([&] { return h.service->GetSession(0).iSessionID == 41; }))
        << h.peer.output();
    for (int i = 0; i < 20; ++i) {
        h.service->Step();
    }
    const size_t before = h.recorded().size();
    const std::string frame1 = std::string("$\x04\x00\x06", 4) + "abcdef";
    const std::string frame2 = std::string("$\x05\x01\x00", 4) + plainMedia(256, 7);
    writeRing(&c.ring, frame1 + frame2.substr(0, 100));
    for (int i = 0; i < 30; ++i) {
        h.service->Step();
    }
    ASSERT_TRUE(h.stepUntil([&] { return h.recorded().size() >= before + frame1.size(); }));
    EXPECT_EQ(h.recorded().substr(before), frame1);
    EXPECT_EQ(MBUFFERSYSBufferDataSize(&c.ring), 100);  // the cut frame waits
    writeRing(&c.ring, frame2.substr(100));
    ASSERT_TRUE(
        h.stepUntil([&] { return h.recorded().size() >= before + frame1.size() + frame2.size(); }));
    EXPECT_EQ(h.recorded().substr(before), frame1 + frame2);
    EXPECT_EQ(h.recorded().find("xyz"), std::string::npos);
    EXPECT_EQ(h.recorded().find(std::string("@\0\0", 3)), std::string::npos);
    EXPECT_EQ(h.exitCode, 0);
    EXPECT_TRUE(only(c.drain(), NETSERVICE_EVT_ERROR).empty());
}

}  // namespace
}  // namespace streamtest
