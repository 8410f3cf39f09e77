// The stream links against a scripted device on loopback (tests/peers/stream_device_peer.py),
// which records every byte the client sends.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link_fixture.h"
#include "support/log_capture.h"

namespace streamtest {
namespace {

std::string digestReference(const std::string& method, const std::string& uri,
                            const std::string& nonce) {
    const testenv::ProcessResult r = testenv::runProcess(
        {peers::python(), peers::scriptDir() + "/digest_reference.py", "--user", "user",
         "--realm", "zr", "--password", "pass", "--nonce", nonce, "--method", method, "--uri",
         uri},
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
    LinkHarness h(ZORVA_PIPE_KIND_DOWNLOAD);
    h.delegate.makeVersion2();
    const std::string frames =
        // Trash (dropped up to the '$'), a frame of id 2, a frame of the unknown id 9 (skipped
        // whole), a frame of id 3 followed by neither '$' nor "RTSP" (its '$' costs one byte,
        // the rest is trash before the next '$'), and a frame that the next head follows.
        "7a7a7a" "2402000461626364" "2409000299" "2403000365666778" "7824020002" "6768";
    const std::string script = std::string("[") +
        R"({"expect":"X-Client-UUID: T-0042\r\n\r\n"},)"
        R"({"send":"RTSP/1.0 401 Unauthorized\r\nCSeq: {cseq}\r\nWWW-Authenticate: Digest realm=\"zr\", nonce=\"n0nce1\"\r\n\r\n"},)"
        R"({"expect":"Authorization: Digest"},{"expect":"\r\n\r\n"},)"
        R"({"send":"RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\n\r\n"},)"
        R"({"expect":"X-Data-Window-Size: 50\r\n"},{"expect":"}}"},)" +
        kStartReply + "," +
        R"({"send_hex":")" + frames + R"("},)"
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
    EXPECT_EQ(delivered, std::string("@\x00\x00\x00" "$\x02\x00\x04" "abcd" "$\x02\x00\x02" "gh",
                                     4 + 4 + 4 + 4 + 2));
    ASSERT_TRUE(h.stepUntil([&] {
        return h.recorded().find("X-Data-Received: 25") != std::string::npos;
    }));
    c.command(NETSERVICE_CMD_STOP);
    ASSERT_TRUE(h.stepUntil([&] { return h.recorded().find("TEARDOWN") != std::string::npos; }));
    // The stop's reply, then the TEARDOWN reply closes the link and ends the instance.
    ASSERT_TRUE(h.stepUntil([&] { return h.exitCode == -1; }));

    const std::string wire = h.recorded();
    const std::string handshake =
        "MULTITRANS rtsp://127.0.0.1/multitrans RTSP/1.0\r\nCSeq: 0\r\nX-Handshake: unused "
        "debug\r\nX-Client-Model: ZX-100\r\nX-Client-UUID: T-0042\r\n\r\n";
    EXPECT_EQ(wire.compare(0, handshake.size(), handshake), 0) << wire.substr(0, 300);
    const std::string expected = digestReference("MULTITRANS", "rtsp://127.0.0.1/multitrans",
                                                 "n0nce1");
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
         "[" + hello + R"({"send":"RTSP/1.0 404 Not Found\r\nCSeq: {cseq}\r\n\r\n"},{"sleep":3000}])",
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
