/*
 * Drives an RTSP client without a network and checks its result codes, stored state and exact
 * request text. Reply bytes enter the receive buffer either directly through feed, to be consumed
 * by ParseResponse or SkipToResponse, or through a scripted receive function that
 * ReceiveInterleaved calls. What one reply leaves behind (session id, base URL, tracks, challenge)
 * shapes the requests built after it, so the order of feeding, parsing and building within a test
 * matters. Packets found between replies go to a recording sink, while clock, digest function and
 * free room are replaced so that each outcome is repeatable.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "net/rtsp/kxrtspclient.h"

namespace {

// Copies by explicit length from the start of the buffer up to end, so no terminating zero is
// needed. The builders reuse this buffer, so the text has to be taken before the next Build call;
// after a failed build it is empty.
std::string requestText(KX_RTSPCLIENT& client) {
    KXWByteBuffer* request = client.GetRequestBuffer();
    return std::string(reinterpret_cast<const char*>(request->data), request->end);
}

// A stand-in for the Digest module: records what it was asked and answers with a fixed text.
std::string gLastDigestMethod;
int fakeDigest(const char* method, char* output, int outputSize, const char* challenge, const char*,
               const char*, const char* uri) {
    gLastDigestMethod = method;
    // A challenge without a nonce is the way to make this function fail: the last step of
    // AuthorizationAfter401 sends only a realm and expects the builder to pass the failure on.
    if (std::strstr(challenge, "nonce=") == nullptr) {
        return -1;
    }
    std::snprintf(output, static_cast<size_t>(outputSize), "username=\"u\", uri=\"%s\"", uri);
    return 0;
}

// Appends behind whatever is still unread, which lets a test deliver one reply in pieces. A failed
// ASSERT leaves only this helper, not the calling test, so the test runs on with the bytes
// missing.
void feed(KX_RTSPCLIENT& client, const std::string& bytes) {
    ASSERT_EQ(client.AppendReceived(bytes.data(), static_cast<int32_t>(bytes.size())), 0);
}

// Brings the caller's client to the state after a successful DESCRIBE: base URL, two track ids and
// a set-up mask of 3. The same pointer is returned and ownership stays with the caller. EXPECT is
// used for the parse because ASSERT cannot be used in a function that returns a value.
KX_RTSPCLIENT* describedClient(KX_RTSPCLIENT* client) {
    const std::string sdp =
        "v=0\r\nm=video 0 RTP/AVP 96\r\na=control:trackID=1\r\n"
        "m=audio 0 RTP/AVP 8\r\na=control:trackID=2\r\n";
    // The mask is set before the description is parsed, since parsing it decides which tracks are
    // to be set up. Bit 2 stands for video and bit 1 for audio, so 3 asks for both.
    client->SetMediaMask(3);
    // Content-Length is computed from the body, so the reply is complete in one piece; a length
    // larger than the bytes present would make ParseResponse return -11. The reply's CSeq does not
    // move the client's own counter, and the first request built later still has CSeq 1.
    feed(*client,
         "RTSP/1.0 200 OK\r\nCSeq: 1\r\nContent-Base: rtsp://cam.example:554/live/\r\n"
         "Content-Type: application/sdp\r\nContent-Length: " +
             std::to_string(sdp.size()) + "\r\n\r\n" + sdp);
    EXPECT_EQ(client->ParseResponse(0), 0);
    return client;
}

struct RequestCase {
    const char* name;
    std::string expected;
};

// Request texts of every builder in the header order of the client.
TEST(RtspClientRequests, RequestTextTable) {
    KX_RTSPCLIENT client("rtsp://cam.example:554/live");
    describedClient(&client);
    // The session id from this reply appears in every request below, without its timeout
    // parameter.
    feed(client, "RTSP/1.0 200 OK\r\nCSeq: 2\r\nSession: 1A2B3C4D;timeout=60\r\n\r\n");
    ASSERT_EQ(client.ParseResponse(0), 0);
    // Tracks are addressed by index here but by mask bit in BuildSetup: index 1 and kind 2 both
    // mean video, so this transport text turns up in BuildSetup(2).
    client.SetTrackTransport(1, "RTP/AVP/TCP;unicast;interleaved=0-1");

    // DESCRIBE uses the URL given to the constructor, without the trailing slash. The requests
    // after it use the Content-Base URL, and SETUP adds the track's control text to it, giving
    // .../live/trackID=1.
    ASSERT_EQ(client.BuildDescribe(), 0);
    EXPECT_EQ(requestText(client),
              "DESCRIBE rtsp://cam.example:554/live RTSP/1.0\r\nCSeq: 1\r\n"
              "Session: 1A2B3C4D\r\nUser-Agent: KX RTSP Client\r\n\r\n");
    ASSERT_EQ(client.BuildSetup(2), 0);
    EXPECT_EQ(requestText(client),
              "SETUP rtsp://cam.example:554/live/trackID=1 RTSP/1.0\r\nCSeq: 2\r\n"
              "Session: 1A2B3C4D\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"
              "User-Agent: KX RTSP Client\r\n\r\n");
    // The start time is written with three decimals and an open end, 12.5 becoming npt=12.500-,
    // and the scale with two, 2.0 becoming 2.00.
    ASSERT_EQ(client.BuildPlay(12.5, 2.0f), 0);
    EXPECT_EQ(requestText(client),
              "PLAY rtsp://cam.example:554/live/ RTSP/1.0\r\nCSeq: 3\r\nRange: npt=12.500-\r\n"
              "Scale: 2.00\r\nSession: 1A2B3C4D\r\nUser-Agent: KX RTSP Client\r\n\r\n");
    ASSERT_EQ(client.BuildPause(), 0);
    EXPECT_EQ(requestText(client),
              "PAUSE rtsp://cam.example:554/live/ RTSP/1.0\r\nCSeq: 4\r\n"
              "Session: 1A2B3C4D\r\nUser-Agent: KX RTSP Client\r\n\r\n");
    // The body is seven characters long, which is the Content-Length expected below. It stays
    // stored after use, so the second GET_PARAMETER carries it again without another call.
    client.SetRequestBody("{\"a\":1}");
    ASSERT_EQ(client.BuildGetParameter(), 0);
    EXPECT_EQ(requestText(client),
              "GET_PARAMETER rtsp://cam.example:554/live/ RTSP/1.0\r\nCSeq: 5\r\n"
              "Session: 1A2B3C4D\r\nContent-Length: 7\r\nContent-Type: application/json\r\n"
              "User-Agent: KX RTSP Client\r\n\r\n{\"a\":1}");
    ASSERT_EQ(client.BuildTeardown(), 0);
    EXPECT_EQ(requestText(client),
              "TEARDOWN rtsp://cam.example:554/live/ RTSP/1.0\r\nCSeq: 6\r\n"
              "Session: 1A2B3C4D\r\nUser-Agent: KX RTSP Client\r\n\r\n");
    // The JSON body goes with every GET_PARAMETER; the other requests carry no body and no
    // transport.
    ASSERT_EQ(client.BuildGetParameter(), 0);
    EXPECT_NE(requestText(client).find("Content-Length: 7\r\n"), std::string::npos);
    ASSERT_EQ(client.BuildPause(), 0);
    EXPECT_EQ(requestText(client).find("Content-"), std::string::npos);
    EXPECT_EQ(requestText(client).find("Transport"), std::string::npos);
    // GetCSeq gives the number the next request will use: eight requests were built, numbered 1 to
    // 8.
    EXPECT_EQ(client.GetCSeq(), 9u);
}

// PLAY without start time and scale; TEARDOWN falls back to the URL without a base URL.
TEST(RtspClientRequests, OptionalRangeScaleAndTeardownUrl) {
    KX_RTSPCLIENT client("rtsp://10.0.0.5/s0");
    // Zero is the value that leaves out Range and Scale. There is no Session header either,
    // because no reply has supplied an id yet.
    ASSERT_EQ(client.BuildPlay(0, 0), 0);
    EXPECT_EQ(requestText(client),
              "PLAY  RTSP/1.0\r\nCSeq: 1\r\nUser-Agent: KX RTSP Client\r\n\r\n");
    ASSERT_EQ(client.BuildTeardown(), 0);
    EXPECT_EQ(
        requestText(client),
        "TEARDOWN rtsp://10.0.0.5/s0 RTSP/1.0\r\nCSeq: 2\r\nUser-Agent: KX RTSP Client\r\n\r\n");
}

// A URL longer than the request buffer fails the builder instead of sending a cut request.
TEST(RtspClientRequests, TooLongRequestFails) {
    const std::string url = "rtsp://h/" + std::string(1100, 'a');
    KX_RTSPCLIENT client(url.c_str());
    // A failed build has no side effects that a later request could see: the buffer is left empty
    // and the sequence number is not used up, so it is still 1.
    EXPECT_EQ(client.BuildDescribe(), -1);
    EXPECT_EQ(client.GetRequestBuffer()->end, 0);
    EXPECT_EQ(client.GetCSeq(), 1u);
}

// Basic and Digest Authorization after a 401, the refused repeat, and no credentials in logs.
TEST(RtspClientRequests, AuthorizationAfter401) {
    KX_RTSPCLIENT client("rtsp://cam/live");
    client.SetUserInfo("admin", "s3cret");
    feed(client,
         "RTSP/1.0 401 Unauthorized\r\nCSeq: 1\r\nWWW-Authenticate: Basic realm=\"x\"\r\n\r\n");
    ASSERT_EQ(client.ParseResponse(0), -10);
    // The expected header value is the Base64 form of admin:s3cret. The 401 itself does not
    // advance the counter, so this first built request has CSeq 1.
    ASSERT_EQ(client.BuildDescribe(), 0);
    EXPECT_NE(requestText(client).find("CSeq: 1\r\nAuthorization: Basic YWRtaW46czNjcmV0\r\n"),
              std::string::npos);
    // The same credentials refused again: the builder stops.
    feed(client,
         "RTSP/1.0 401 Unauthorized\r\nCSeq: 2\r\nWWW-Authenticate: Basic realm=\"x\"\r\n\r\n");
    ASSERT_EQ(client.ParseResponse(0), -10);
    // The capture covers just the one call whose log is checked. It has to be ended with
    // GetCapturedStdout before another begins, since GoogleTest allows one stdout capture at a
    // time.
    testing::internal::CaptureStdout();
    EXPECT_EQ(client.BuildDescribe(), -1);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("DESCRIBE: already send auth info, but auth fail"), std::string::npos);
    EXPECT_EQ(log.find("s3cret"), std::string::npos);

    // Digest: the challenge goes to the Digest module with the method and the URL.
    KX_RTSPCLIENT digest("rtsp://cam/live");
    digest.SetUserInfo("admin", "s3cret");
    // Digest comes first here and Basic second, while the reply table has them the other way
    // round; Digest is chosen in both cases, so the order of the headers does not decide.
    feed(digest,
         "RTSP/1.0 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n"
         "WWW-Authenticate: Basic realm=\"r\"\r\n\r\n");
    ASSERT_EQ(digest.ParseResponse(0), -10);
    EXPECT_EQ(digest.GetAuthScheme(), kRtspAuthDigest);
    // The challenge is kept as the whole header line, name included but without the line end, and
    // is handed to the digest function in that form.
    EXPECT_EQ(digest.GetChallenge(), "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\"");
    digest.SetDigestFunction(nullptr);
    testing::internal::CaptureStdout();
    // A build that fails here does not count as credentials sent. That is why the same 401 can
    // still be answered once a digest function is set, instead of being refused like the repeated
    // Basic attempt above.
    EXPECT_EQ(digest.BuildDescribe(), -1);  // no Digest module set
    testing::internal::GetCapturedStdout();
    digest.SetDigestFunction(fakeDigest);
    ASSERT_EQ(digest.BuildDescribe(), 0);
    EXPECT_EQ(gLastDigestMethod, "DESCRIBE");
    EXPECT_NE(requestText(digest).find(
                  "Authorization: Digest username=\"u\", uri=\"rtsp://cam/live\"\r\n"),
              std::string::npos);
    // After a successful reply only a new 401 brings Authorization back.
    feed(digest, "RTSP/1.0 200 OK\r\n\r\n");
    ASSERT_EQ(digest.ParseResponse(0), 0);
    ASSERT_EQ(digest.BuildPlay(0, 0), 0);
    EXPECT_EQ(requestText(digest).find("Authorization"), std::string::npos);
    // A challenge the module cannot answer fails the builder.
    feed(digest, "RTSP/1.0 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"r\"\r\n\r\n");
    ASSERT_EQ(digest.ParseResponse(0), -10);
    EXPECT_EQ(digest.BuildDescribe(), -1);
}

// One row of ParseTable. An empty status means that no status code was stored; scheme is 0 for
// none, 1 for Basic and 2 for Digest. For replies that are not consumed, status and scheme are not
// compared.
struct ReplyCase {
    const char* name;
    std::string reply;
    int result;
    const char* status;
    int32_t scheme;
};

// Reply status, scheme and incomplete results.
TEST(RtspClientReplies, ParseTable) {
    // The rows fix how status codes map to results: 200 and 204 give 0, 401 gives -10, 406 and 429
    // give -12, 503 gives -14, and the other codes here give -1. A reply that has not fully
    // arrived gives -11, whether its headers or its body are cut short.
    const ReplyCase cases[] = {
        {"200", "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n", 0, "200", 0},
        {"204", "RTSP/1.0  \t204 No Content\r\n\r\n", 0, "204", 0},
        {"302", "RTSP/1.0 302 Moved\r\nLocation: rtsp://x/\r\n\r\n", -1, "302", 0},
        {"401 basic", "RTSP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"a\"\r\n\r\n",
         -10, "401", 1},
        {"401 basic then digest",
         "RTSP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"a\"\r\n"
         "WWW-Authenticate: Digest realm=\"a\", nonce=\"b\"\r\n\r\n",
         -10, "401", 2},
        {"406", "RTSP/1.0 406 Not Acceptable\r\n\r\n", -12, "406", 0},
        {"429", "RTSP/1.0 429 Too Many\r\n\r\n", -12, "429", 0},
        {"503", "RTSP/1.0 503 Unavailable\r\n\r\n", -14, "503", 0},
        {"404", "RTSP/1.0 404 Not Found\r\n\r\n", -1, "404", 0},
        {"cut before the blank line", "RTSP/1.0 200 OK\r\nCSeq: 1\r\n", -11, "", 0},
        {"fewer than 8 bytes", "RTSP/1.", -11, "", 0},
        {"not a reply", "HTTP/1.1 200 OK\r\n\r\n", -1, "", 0},
        {"body not yet arrived",
         "RTSP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 10\r\n\r\nabc", -11, "200",
         0},
        {"status line only", "RTSP/1.0\r\n\r\n", 0, "", 0},
    };
    for (const ReplyCase& c : cases) {
        KX_RTSPCLIENT client("rtsp://cam/live");
        feed(client, c.reply);
        // Taken before parsing, so that a result which must leave the buffer untouched can be told
        // from one that consumes the reply.
        const int32_t before = KXWByteBufferRemaining(client.GetReceiveBuffer());
        EXPECT_EQ(client.ParseResponse(0), c.result) << c.name;
        // An incomplete reply has to stay unread so that later bytes can finish it, and text that
        // is not RTSP is left in place too. A parsed error such as 302 or 404 also returns -1 but
        // is consumed in full; the non-empty status in the row tells the two kinds of -1 apart.
        if (c.result == -11 || (c.result == -1 && c.status[0] == '\0')) {
            EXPECT_EQ(KXWByteBufferRemaining(client.GetReceiveBuffer()), before) << c.name;
        } else {
            EXPECT_STREQ(client.GetStatus(), c.status) << c.name;
            EXPECT_EQ(client.GetAuthScheme(), c.scheme) << c.name;
            EXPECT_EQ(KXWByteBufferRemaining(client.GetReceiveBuffer()), 0) << c.name;
        }
    }
}

// A reply split before its blank line is completed by the next receive.
TEST(RtspClientReplies, SplitReplyCompletes) {
    KX_RTSPCLIENT client("rtsp://cam/live");
    // The cut falls inside the session id. As nothing was consumed by the first parse, the second
    // one reads the reply from its start and gets the id whole, ABCDEF plus 01.
    feed(client, "RTSP/1.0 200 OK\r\nCSeq: 3\r\nSession: ABCDEF");
    EXPECT_EQ(client.ParseResponse(0), -11);
    feed(client, "01\r\n\r\n");
    EXPECT_EQ(client.ParseResponse(0), 0);
    EXPECT_EQ(client.GetSessionId(), "ABCDEF01");
}

struct SessionCase {
    const char* name;
    std::string header;
    std::string expected;
};

// Session ids: parameters cut off, over-long ids ignored, every character an id may hold kept.
TEST(RtspClientReplies, SessionTable) {
    // The rows with 63 and 64 characters mark the limit: 63 is the longest id stored. A longer one
    // is neither cut nor treated as an error; the reply still parses with 0 and the earlier id
    // stays.
    const SessionCase cases[] = {
        {"timeout parameter", "Session: 1A2B3C4D;timeout=60", "1A2B3C4D"},
        {"plain", "Session:  778899", "778899"},
        {"no blank", "Session:Qx7", "Qx7"},
        {"leading safe characters", "Session: $-_.+aZ9;timeout=60", "$-_.+aZ9"},
        {"id of one safe character", "Session: +", "+"},
        {"63 characters kept", "Session: " + std::string(63, 'a'), std::string(63, 'a')},
        {"64 characters ignored", "Session: " + std::string(64, 'b'), "OLD"},
        {"70 characters ignored", "Session: " + std::string(70, 'c'), "OLD"},
    };
    for (const SessionCase& c : cases) {
        KX_RTSPCLIENT client("rtsp://cam/live");
        // Each row starts with a known id, so a header that is ignored shows as OLD and can be
        // told from one that clears the id.
        feed(client, "RTSP/1.0 200 OK\r\nSession: OLD\r\n\r\n");
        ASSERT_EQ(client.ParseResponse(0), 0);
        feed(client, "RTSP/1.0 200 OK\r\n" + c.header + "\r\n\r\n");
        ASSERT_EQ(client.ParseResponse(0), 0) << c.name;
        EXPECT_EQ(client.GetSessionId(), c.expected) << c.name;
    }
}

// A 600-byte JSON body is logged and skipped, keeping the stored body, and the next reply parses.
TEST(RtspClientReplies, JsonBodies) {
    KX_RTSPCLIENT client("rtsp://cam/live");
    feed(client,
         "RTSP/1.0 200 OK\r\nContent-Type: application/json\r\nContent-Length: 9\r\n\r\n"
         "{\"x\":12}\n");
    // Result 2 reports a JSON body that was stored, as opposed to 0 for a plain success. The nine
    // bytes include the final newline, which is kept.
    EXPECT_EQ(client.ParseResponse(0), 2);
    EXPECT_EQ(client.GetJsonBody(), "{\"x\":12}\n");
    const std::string big(600, 'j');
    // Two replies are appended at once, and each ParseResponse call takes one. The 600 body bytes
    // must be skipped although they are not stored; otherwise the second call would start among
    // the j characters and never reach session 42.
    feed(client,
         "RTSP/1.0 200 OK\r\nContent-Type: application/json\r\nContent-Length: 600\r\n\r\n" + big +
             "RTSP/1.0 200 OK\r\nCSeq: 9\r\nSession: 42\r\n\r\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(client.ParseResponse(0), 0);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("JSON Response is too long, 600"), std::string::npos);
    EXPECT_EQ(client.GetJsonBody(), "{\"x\":12}\n");
    EXPECT_EQ(client.ParseResponse(0), 0);
    EXPECT_EQ(client.GetSessionId(), "42");
}

// Description, base URL, set-up mask; only the first description of the client's life is read.
TEST(RtspClientReplies, DescribeAndSetupReplies) {
    KX_RTSPCLIENT client("rtsp://cam.example:554/live");
    describedClient(&client);
    EXPECT_EQ(client.GetBaseUrl(), "rtsp://cam.example:554/live/");
    EXPECT_EQ(client.GetSdp().videoTrackId, 1);
    EXPECT_EQ(client.GetSdp().audioTrackId, 2);
    EXPECT_EQ(client.GetSetupMask(), 3);
    const std::string other = "m=video 0 RTP/AVP 96\r\na=control:trackID=9\r\n";
    // The later description is accepted and its body consumed, but track id 9 does not replace the
    // 1 already stored.
    feed(client, "RTSP/1.0 200 OK\r\nContent-Type: application/sdp\r\nContent-Length: " +
                     std::to_string(other.size()) + "\r\n\r\n" + other);
    EXPECT_EQ(client.ParseResponse(0), 0);
    EXPECT_EQ(client.GetSdp().videoTrackId, 1);

    feed(client,
         "RTSP/1.0 200 OK\r\nTransport: RTP/AVP;unicast;client_port=5000-5001;"
         "server_port=6970-6971;ssrc=1A2B3C4D\r\n\r\n");
    // Kind 2 directs the Transport header to track index 1, the video track. Each port pair is RTP
    // first and RTCP second, so 6970-6971 gives a server RTCP port of 6971, and ssrc is read as
    // hexadecimal. Track 0 stays untouched.
    EXPECT_EQ(client.ParseResponse(2), 0);
    EXPECT_EQ(client.GetTrack(1).clientRtpPort, 5000);
    EXPECT_EQ(client.GetTrack(1).serverRtcpPort, 6971);
    EXPECT_EQ(client.GetTrack(1).ssrc, 0x1A2B3C4Du);
    EXPECT_EQ(client.GetTrack(0).serverRtpPort, 0);
    feed(client, "RTSP/1.0 200 OK\r\nTransport: RTP/AVP;unicast;server_port=7000-7001\r\n\r\n");
    EXPECT_EQ(client.ParseResponse(0), 0);  // kind 0 stores nothing
    EXPECT_EQ(client.GetTrack(0).serverRtpPort, 0);

    // Entries are separated by commas, and the one for trackID=1 ends up at index 1 (video), the
    // one for trackID=2 at index 0 (audio). The timestamp 3000000000 is above the signed 32-bit
    // maximum of 2147483647, so it checks that the value is not read as a negative number.
    feed(client,
         "RTSP/1.0 200 OK\r\nRTP-Info: url=rtsp://cam.example:554/live/trackID=1;"
         "seq=4660;rtptime=3000000000,url=rtsp://cam.example:554/live/trackID=2;seq=7;"
         "rtptime=160\r\n\r\n");
    EXPECT_EQ(client.ParseResponse(0), 0);
    EXPECT_EQ(client.GetTrack(1).rtpInfoSequence, 4660);
    EXPECT_EQ(client.GetTrack(1).rtpInfoTimestamp, 3000000000LL);
    EXPECT_EQ(client.GetTrack(0).rtpInfoSequence, 7);
    EXPECT_EQ(client.GetTrack(0).rtpInfoTimestamp, 160);

    // The media mask limits the tracks set up.
    KX_RTSPCLIENT videoOnly("rtsp://cam/live");
    // The description offers both tracks, yet the set-up mask becomes 2 and not 3, because audio
    // was not asked for.
    videoOnly.SetMediaMask(2);
    const std::string sdp =
        "m=video 0 RTP/AVP 96\r\na=control:track1\r\nm=audio 0 RTP/AVP 8\r\n"
        "a=control:track2\r\n";
    feed(videoOnly, "RTSP/1.0 200 OK\r\nContent-Type: application/sdp\r\nContent-Length: " +
                        std::to_string(sdp.size()) + "\r\n\r\n" + sdp);
    EXPECT_EQ(videoOnly.ParseResponse(0), 0);
    EXPECT_EQ(videoOnly.GetSetupMask(), 2);
}

// Records what the receive path hands on.
struct RecordingSink : KXRtspInterleavedSink {
    struct Packet {
        int32_t track;
        int32_t flag;
        std::string bytes;
    };
    std::vector<Packet> packets;
    bool room = true;  // for RTP packets; RTCP is always taken
    // The bytes are copied into the record, so later checks do not depend on how long the data
    // pointer stays valid after the call.
    void OnInterleavedPacket(int32_t track, int32_t flag, const uint8_t* data,
                             int32_t length) override {
        packets.push_back(
            {track, flag,
             std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(length))});
    }
    bool HasRoomFor(int32_t /*track*/, int32_t /*length*/) override { return room; }
    // Joins the payloads in order of arrival with a blank after each, so two packets read as "V1
    // V2 " and an empty string means that none arrived.
    std::string texts() const {
        std::string all;
        for (const Packet& p : packets) {
            all += p.bytes + " ";
        }
        return all;
    }
};

// Builds a complete frame: four header bytes, then the payload. The length 4 is passed explicitly
// because the header may hold zero bytes, as it does for channel 0, and these would end a C string
// early.
std::string frame(int channel, const std::string& payload) {
    uint8_t header[4];
    RtspWriteInterleavedHeader(channel, static_cast<int32_t>(payload.size()), header);
    return std::string(reinterpret_cast<char*>(header), 4) + payload;
}

// A scripted socket: each receive hands on the next chunk or a result code.
struct ScriptedReceive {
    std::deque<std::string> chunks;
    std::deque<int> codes;
    int operator()(KXWByteBuffer* buffer) {
        if (chunks.empty()) {
            if (codes.empty()) {
                return -3;
            }
            const int code = codes.front();
            codes.pop_front();
            return code;
        }
        std::string chunk = chunks.front();
        const int32_t room = KXWByteBufferFreeSpace(buffer);
        if (room <= 0) {
            return -4;
        }
        // A chunk larger than the free space is delivered in parts, as a stream socket would do:
        // with 100 bytes free and a chunk of 250, 100 are copied and 150 wait for the next call.
        // The rest is saved before resize, which would otherwise cut it off.
        if (static_cast<int32_t>(chunk.size()) > room) {
            chunks.front() = chunk.substr(static_cast<size_t>(room));
            chunk.resize(static_cast<size_t>(room));
        } else {
            chunks.pop_front();
        }
        std::memcpy(KXWByteBufferCurrent(buffer), chunk.data(), chunk.size());
        KXWByteBufferAdvance(static_cast<int32_t>(chunk.size()), buffer);
        return static_cast<int>(chunk.size());
    }
};

// Frames split across receives are delivered once, complete; channels map to tracks and flags.
TEST(RtspClientInterleaved, FramesAndKeepAliveReplies) {
    KX_RTSPCLIENT client("rtsp://cam/live");
    RecordingSink sink;
    // The script is held by a shared pointer so that copies of the lambda still draw from the same
    // queues that the test refills and inspects.
    auto script = std::make_shared<ScriptedReceive>();
    client.SetInterleavedSink(&sink);
    client.SetReceiveFunction([script](KXWByteBuffer* b) { return (*script)(b); });
    // The second argument is the RTP channel of the track, and RTCP uses the next one: track 0 has
    // channels 0 and 1, track 1 has 2 and 3. The sink sees them as flags 1, 2, 4 and 8 in that
    // order.
    client.SetInterleavedChannel(0, 0);
    client.SetInterleavedChannel(1, 2);
    const std::string video = frame(2, "VIDEO-RTP");
    // The cut after six bytes leaves the four header bytes and two payload bytes of the video
    // frame in the first chunk. That part has to wait in the buffer while the frame before it is
    // delivered.
    const std::string stream = frame(0, "A") + video.substr(0, 6);
    const std::string tail = video.substr(6) + frame(3, "V-RTCP") + frame(1, "A-RTCP") +
                             frame(9, "OTHER") + "RTSP/1.0 200 OK\r\nSession: 77\r\n\r\n" +
                             frame(2, "TAIL");
    script->chunks = {stream, tail};
    EXPECT_EQ(client.ReceiveInterleaved(), 1);
    ASSERT_EQ(sink.packets.size(), 1u);
    EXPECT_EQ(client.ReceiveInterleaved(), 1);
    // The second chunk adds four packets to the first one: the completed video frame, V-RTCP,
    // A-RTCP and TAIL. Channel 9 belongs to no track and is dropped, and the reply in between is
    // parsed by the client, which sets session 77, without reaching the sink.
    ASSERT_EQ(sink.packets.size(), 5u);
    EXPECT_EQ(sink.packets[0].bytes, "A");
    EXPECT_EQ(sink.packets[0].flag, 1);
    EXPECT_EQ(sink.packets[1].bytes, "VIDEO-RTP");
    EXPECT_EQ(sink.packets[1].track, 1);
    EXPECT_EQ(sink.packets[1].flag, 4);
    EXPECT_EQ(sink.packets[2].flag, 8);
    EXPECT_EQ(sink.packets[3].flag, 2);
    EXPECT_EQ(sink.packets[4].bytes, "TAIL");
    EXPECT_EQ(client.GetSessionId(), "77");
    EXPECT_EQ(client.GetReceivedBytes(), static_cast<int64_t>(stream.size() + tail.size()));
    EXPECT_EQ(KXWByteBufferRemaining(client.GetReceiveBuffer()), 0);

    // Nothing received; socket results.
    EXPECT_EQ(client.ReceiveInterleaved(), 0);
    // Socket codes are translated for the caller: -2107 becomes -13, -2 becomes -4 and -5 becomes
    // -1.
    script->codes = {-2107, -2, -5};
    EXPECT_EQ(client.ReceiveInterleaved(), -13);
    EXPECT_EQ(client.ReceiveInterleaved(), -4);
    EXPECT_EQ(client.ReceiveInterleaved(), -1);
}

// An RTP packet without room waits in the buffer and the connection is not read until it has
// gone on; after the hold limit without room packets go on (to be dropped by the receiver) until
// there is room again, and then they wait once more.
TEST(RtspClientInterleaved, PacketWithoutRoomWaitsAndTheSocketIsNotRead) {
    KX_RTSPCLIENT client("rtsp://cam/live");
    RecordingSink sink;
    auto script = std::make_shared<ScriptedReceive>();
    uint64_t now = 5000;
    // The clock reads now by reference, so the test moves time forward by changing the variable
    // and never has to sleep.
    client.SetClockFunction([&now] { return now; });
    client.SetInterleavedSink(&sink);
    client.SetReceiveFunction([script](KXWByteBuffer* b) { return (*script)(b); });
    client.SetInterleavedChannel(1, 0);
    script->chunks = {frame(0, "V1") + frame(0, "V2"), frame(0, "V3")};
    sink.room = false;
    // The result is 1 because bytes were read, even though nothing was delivered: V1 is held and
    // V2 stays behind it, which keeps the packets in order.
    EXPECT_EQ(client.ReceiveInterleaved(), 1);
    EXPECT_TRUE(client.IsHoldingPacket());
    EXPECT_EQ(sink.texts(), "");
    // One millisecond short of the limit the packet must still wait. The call returns 0 and the
    // chunk with V3 remains in the script.
    now += kRtspHoldLimitMs - 1;
    EXPECT_EQ(client.ReceiveInterleaved(), 0);
    EXPECT_EQ(script->chunks.size(), 1u) << "read the connection while a packet waited";
    sink.room = true;
    // This call delivers the two waiting packets from the buffer without reading the connection,
    // so V3 arrives only with the next call.
    EXPECT_EQ(client.ReceiveInterleaved(), 1);
    EXPECT_FALSE(client.IsHoldingPacket());
    EXPECT_EQ(sink.texts(), "V1 V2 ");
    EXPECT_EQ(client.ReceiveInterleaved(), 1);
    EXPECT_EQ(sink.texts(), "V1 V2 V3 ");

    // RTCP never waits; RTP waits until the limit, then passes while there is no room.
    script->chunks = {frame(1, "R1") + frame(0, "V4") + frame(0, "V5")};
    sink.room = false;
    EXPECT_EQ(client.ReceiveInterleaved(), 1);
    EXPECT_EQ(sink.texts(), "V1 V2 V3 R1 ");
    // Reaching the limit exactly is enough. V5 goes on together with V4 and does not wait for a
    // period of its own.
    now += kRtspHoldLimitMs;
    EXPECT_EQ(client.ReceiveInterleaved(), 1);
    EXPECT_FALSE(client.IsHoldingPacket());
    EXPECT_EQ(sink.texts(), "V1 V2 V3 R1 V4 V5 ");
    // Still no room, and the limit was already reached, so V6 passes without a new wait.
    script->chunks = {frame(0, "V6")};
    EXPECT_EQ(client.ReceiveInterleaved(), 1);
    EXPECT_EQ(sink.texts(), "V1 V2 V3 R1 V4 V5 V6 ");
    // Having room again while V7 is delivered ends the passing state, so V8 waits afresh below and
    // V9 is left unread in the script.
    sink.room = true;
    script->chunks = {frame(0, "V7")};
    EXPECT_EQ(client.ReceiveInterleaved(), 1);
    sink.room = false;
    script->chunks = {frame(0, "V8"), frame(0, "V9")};
    EXPECT_EQ(client.ReceiveInterleaved(), 1);
    EXPECT_TRUE(client.IsHoldingPacket());
    EXPECT_EQ(client.ReceiveInterleaved(), 0);
    EXPECT_EQ(sink.texts(), "V1 V2 V3 R1 V4 V5 V6 V7 ");
    EXPECT_EQ(script->chunks.size(), 1u);
}

// Garbage between frames is skipped one byte at a time with a log line.
TEST(RtspClientInterleaved, GarbageIsSkipped) {
    KX_RTSPCLIENT client("rtsp://cam/live");
    RecordingSink sink;
    auto script = std::make_shared<ScriptedReceive>();
    client.SetInterleavedSink(&sink);
    client.SetReceiveFunction([script](KXWByteBuffer* b) { return (*script)(b); });
    client.SetInterleavedChannel(1, 0);
    // None of the nine leading bytes can start a frame or a reply, so they are all stepped over
    // within one call and the frame behind them is still delivered.
    script->chunks = {"xyzxyzxyz" + frame(0, "OK")};
    testing::internal::CaptureStdout();
    EXPECT_EQ(client.ReceiveInterleaved(), 1);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("rtp(over tcp) data error, just skip one byte"), std::string::npos);
    ASSERT_EQ(sink.packets.size(), 1u);
    EXPECT_EQ(sink.packets[0].bytes, "OK");
}

// A reply that never completes while the buffer is full stops playing.
TEST(RtspClientInterleaved, FullBufferWithoutReplyEndFails) {
    KX_RTSPCLIENT client("rtsp://cam/live");
    auto script = std::make_shared<ScriptedReceive>();
    client.SetReceiveFunction([script](KXWByteBuffer* b) { return (*script)(b); });
    // The text is longer than the receive buffer and has no blank line, so the buffer fills up
    // with a reply that can never be completed; the client has to give up instead of waiting for
    // more.
    script->chunks = {"RTSP/1.0 200 OK\r\nX: " + std::string(kRtspReceiveSize, 'x')};
    testing::internal::CaptureStdout();
    EXPECT_EQ(client.ReceiveInterleaved(), -1);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("stop play!!"), std::string::npos);
}

// Frames before a reply are dropped; without a reply the last 8 bytes are kept.
TEST(RtspClientInterleaved, SkipToResponse) {
    KX_RTSPCLIENT client("rtsp://cam/live");
    // The skip passes over both whole frames and the loose bytes and stops at the start of the
    // reply, so ParseResponse can follow directly.
    feed(client, frame(0, "dropped") + frame(1, "x") + "junkRTSP/1.0 200 OK\r\n\r\n");
    EXPECT_EQ(client.SkipToResponse(), 1);
    EXPECT_EQ(client.ParseResponse(0), 0);

    feed(client, frame(0, "dropped") + "0123456789abcdef");
    // Of the 16 loose bytes the last eight remain. That is the length of "RTSP/1.0", so the
    // beginning of a reply cut off by the end of the buffer is not thrown away.
    EXPECT_EQ(client.SkipToResponse(), 0);
    KXWByteBuffer* buffer = client.GetReceiveBuffer();
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer->data) + buffer->pos,
                          static_cast<size_t>(KXWByteBufferRemaining(buffer))),
              "89abcdef");

    KX_RTSPCLIENT partial("rtsp://cam/live");
    const std::string f = frame(0, "abcdef");
    // Five of the frame's ten bytes are present, the header and one payload byte. An unfinished
    // frame is kept whole, because dropping its start would lose the frame boundary for the bytes
    // still to come.
    feed(partial, f.substr(0, 5));
    EXPECT_EQ(partial.SkipToResponse(), 0);
    EXPECT_EQ(KXWByteBufferRemaining(partial.GetReceiveBuffer()), 5);
}

// Interleaved frame headers written and peeked back; bounds of the header writer.
TEST(RtspInterleaved, HeaderRoundTrip) {
    uint8_t bytes[8] = {};
    ASSERT_EQ(RtspWriteInterleavedHeader(3, 4, bytes), 0);
    KXWByteBuffer buffer{};
    KXWByteBufferInit(bytes, 0, 8, 8, &buffer);
    int32_t channel = -1;
    int32_t length = -1;
    EXPECT_EQ(RtspPeekInterleaved(&buffer, &channel, &length), 1);
    EXPECT_EQ(channel, 3);
    EXPECT_EQ(length, 4);
    // With one payload byte missing, the peek reports 0: a frame counts as present only when
    // header and payload are both complete, here 4 + 4 bytes.
    KXWByteBufferInit(bytes, 0, 7, 8, &buffer);
    EXPECT_EQ(RtspPeekInterleaved(&buffer, &channel, &length), 0);
    // The channel is held in one byte and the length in two, so 256 and 65536 are the first values
    // that do not fit.
    EXPECT_EQ(RtspWriteInterleavedHeader(256, 4, bytes), -1);
    EXPECT_EQ(RtspWriteInterleavedHeader(0, 65536, bytes), -1);
    EXPECT_EQ(RtspMethodFromText("GET_PARAMETER rtsp://x RTSP/1.0", 30), 4);
    // A method has to match as a whole word; PLAY followed by another letter is unknown.
    EXPECT_EQ(RtspMethodFromText("PLAYX", 5), -1);
    EXPECT_STREQ(RtspMethodName(7), "OPTIONS");
    EXPECT_EQ(RtspMethodName(8), nullptr);
}

}  // namespace

// By default the shared Digest module answers: the response is RFC 2617's MD5 over the plain
// password (the value below comes from python's hashlib).
TEST(RtspClientRequests, DefaultDigestAnswer) {
    // No digest function is set here, so the client's default is in use. The challenge offers no
    // qop and so needs no random client nonce, which makes the response a fixed value. It has to
    // be calculated again if the user, password, realm, nonce, method or URL in this test changes.
    KX_RTSPCLIENT client("rtsp://cam/live");
    client.SetUserInfo("admin", "s3cret");
    feed(client,
         "RTSP/1.0 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n\r\n");
    ASSERT_EQ(client.ParseResponse(0), -10);
    ASSERT_EQ(client.BuildDescribe(), 0);
    EXPECT_NE(requestText(client).find(
                  "Authorization: Digest username=\"admin\", realm=\"r\", nonce=\"n\", "
                  "uri=\"rtsp://cam/live\", response=\"2ab4c5b00c63fe1c0458657ee9085272\""),
              std::string::npos)
        << requestText(client);
}
