// The RTSP client against servers on loopback: a scripted python server whose log shows every
// request, and GStreamer's RTSP server with live H.264/H.265 + PCMA test streams.

#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "net/rtp/kxrtpdepacketizer.h"
#include "net/rtsp/kxrtspclient.h"
#include "peers/servers.h"
#include "support/peer_process.h"
#include "support/test_env.h"
#include "support/log_capture.h"
#include "util/net/kxtcpclient.h"
#include "util/base/kxwclock.h"
#include "util/container/mbuffer.h"

namespace {

// One request as the scripted server printed it.
struct Request {
    std::string method;
    std::string uri;
    std::vector<std::string> headers;
    std::string body;

    // The value of the first header of that name, or "" when there is none.
    std::string header(const std::string& name) const {
        for (const std::string& line : headers) {
            if (line.size() > name.size() && line.compare(0, name.size(), name) == 0 &&
                line[name.size()] == ':') {
                return line.substr(name.size() + 2);
            }
        }
        return {};
    }
    bool has(const std::string& name) const {
        return std::any_of(headers.begin(), headers.end(), [&](const std::string& line) {
            return line.compare(0, name.size() + 1, name + ":") == 0;
        });
    }
};

std::vector<Request> parseRequests(const std::string& log) {
    std::vector<Request> requests;
    std::istringstream in(log);
    std::string line;
    Request current;
    bool open = false;
    while (std::getline(in, line)) {
        if (line.rfind("REQ ", 0) == 0) {
            current = Request{};
            const size_t space = line.find(' ', 4);
            current.method = line.substr(4, space - 4);
            current.uri = space == std::string::npos ? "" : line.substr(space + 1);
            open = true;
        } else if (open && line.rfind("HDR ", 0) == 0) {
            current.headers.push_back(line.substr(4));
        } else if (open && line.rfind("BODY ", 0) == 0) {
            current.body = line.substr(5);
        } else if (open && line == "END") {
            requests.push_back(current);
            open = false;
        }
    }
    return requests;
}

std::vector<std::string> methods(const std::vector<Request>& requests) {
    std::vector<std::string> out;
    for (const Request& r : requests) {
        out.push_back(r.method);
    }
    return out;
}

// The scripted server and a client for it.
struct ScriptedPeer {
    peers::Process process;
    int port = 0;

    bool start(const std::string& scenario) {
        return peers::startPythonPeer(
            &process, "rtsp_script_peer.py",
            {"--scenario", scenario, "--user", "admin", "--password", "secret"}, &port);
    }
    std::string url() const { return "rtsp://127.0.0.1:" + std::to_string(port) + "/live"; }
    std::vector<Request> requests() const { return parseRequests(process.output()); }
    // Waits until the server printed `count` requests (a bound against a hang, not a speed).
    bool waitRequests(size_t count) {
        const uint64_t deadline = KXWGetTickCount() + 60000;
        while (requests().size() < count) {
            if (KXWGetTickCount() > deadline) {
                return false;
            }
            KXWSleep(2);
        }
        return true;
    }
};

// Steps the client until `done` holds for a result (or the 60 s bound against a hang passes),
// keeping every non-zero result. The last result, or 1000 when the bound passed.
int stepUntil(KX_RTSPCLIENT& client, const std::function<bool(int)>& done,
              std::vector<int>* results = nullptr, const std::function<void()>& each = {}) {
    const uint64_t deadline = KXWGetTickCount() + 60000;
    while (KXWGetTickCount() < deadline) {
        const int result = client.ExecuteStateMachine();
        if (results != nullptr && result != 0 && result != 1 && result != -11) {
            results->push_back(result);
        }
        if (each) {
            each();
        }
        if (done(result)) {
            return result;
        }
        if (result == 0) {
            KXWSleep(1);
        }
    }
    return 1000;
}

bool isPlaying(int result) {
    return result == kRtspResultPlaying;
}

// A clock the test moves by hand, for the bounds of the waits.
struct ManualClock {
    std::shared_ptr<std::atomic<uint64_t>> now = std::make_shared<std::atomic<uint64_t>>(1000);
    void attach(KX_RTSPCLIENT& client) const {
        auto shared = now;
        client.SetClockFunction([shared] { return shared->load(); });
    }
    void advance(uint64_t ms) const { *now += ms; }
};

// ---- Scripted server ----

// Stop right after Start: the step reports the stop and the server sees no request.
TEST(RtspClientPeer, StopRightAfterStartSendsNothing) {
    ScriptedPeer peer;
    ASSERT_TRUE(peer.start("play"));
    KX_RTSPCLIENT client(peer.url().c_str());
    client.SetMediaMask(3);
    client.SetTransportTcp(1);
    client.Start();
    client.Stop();
    EXPECT_EQ(client.ExecuteStateMachine(), kRtspResultStopped);
    EXPECT_EQ(client.IsIdle(), 1);
    // Stepping on stays stopped and still sends nothing; a later Start then plays.
    EXPECT_EQ(client.ExecuteStateMachine(), kRtspResultStopped);
    client.Start();
    ASSERT_EQ(stepUntil(client, isPlaying), kRtspResultPlaying);
    const std::vector<Request> requests = peer.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].method, "DESCRIBE");
    EXPECT_EQ(requests[0].header("CSeq"), "1");
}

// The whole interleaved session: order of requests, CSeq from 1, transports, the PLAY reply
// found behind interleaved frames, seek (PAUSE, PLAY with Range and Scale), pause, resume and
// TEARDOWN.
TEST(RtspClientPeer, InterleavedSessionSeekPauseResumeTeardown) {
    ScriptedPeer peer;
    ASSERT_TRUE(peer.start("play"));
    KX_RTSPCLIENT client(peer.url().c_str());
    client.SetMediaMask(3);
    client.SetTransportTcp(1);
    client.Start();
    std::vector<int> results;
    ASSERT_EQ(stepUntil(client, isPlaying, &results), kRtspResultPlaying);
    EXPECT_EQ(results, (std::vector<int>{kRtspResultDescribed, kRtspResultPlaying}));
    EXPECT_EQ(client.GetAudioCodec(), 210);
    EXPECT_EQ(client.GetVideoCodec(), 100);
    EXPECT_EQ(client.GetSetupDoneMask(), 3);

    std::vector<Request> requests = peer.requests();
    ASSERT_EQ(methods(requests), (std::vector<std::string>{"DESCRIBE", "SETUP", "SETUP", "PLAY"}));
    for (size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].header("CSeq"), std::to_string(i + 1));
    }
    const std::string base = "rtsp://127.0.0.1:" + std::to_string(peer.port) + "/live/";
    EXPECT_EQ(requests[1].uri, base + "trackID=1");  // audio first
    EXPECT_EQ(requests[1].header("Transport"), "RTP/AVP/TCP;unicast;interleaved=0-1");
    EXPECT_EQ(requests[2].uri, base + "trackID=2");
    EXPECT_EQ(requests[2].header("Transport"), "RTP/AVP/TCP;unicast;interleaved=2-3");
    EXPECT_EQ(requests[3].header("Session"), "5A6B7C8D");
    EXPECT_FALSE(requests[3].has("Range"));

    // Seek while playing.
    client.Seek(30, 2.0f);
    results.clear();
    ASSERT_EQ(stepUntil(
                  client,
                  [&](int) {
                      return client.GetState() == KX_RTSP_STATE_PLAYING &&
                             client.GetCommand() == kRtspCommandNone;
                  },
                  &results),
              0);
    requests = peer.requests();
    ASSERT_EQ(requests.size(), 6u);
    EXPECT_EQ(requests[4].method, "PAUSE");
    EXPECT_EQ(requests[5].method, "PLAY");
    EXPECT_EQ(requests[5].header("Range"), "npt=30.000-");
    EXPECT_EQ(requests[5].header("Scale"), "2.00");
    EXPECT_EQ(requests[5].header("CSeq"), "6");

    // Pause, then resume: PAUSE, then PLAY without Range or Scale.
    client.Pause();
    ASSERT_NE(stepUntil(client, [&](int) { return client.GetState() == KX_RTSP_STATE_PAUSED; }),
              1000);
    client.Resume();
    ASSERT_NE(stepUntil(client, [&](int) { return client.GetState() == KX_RTSP_STATE_PLAYING; }),
              1000);
    requests = peer.requests();
    ASSERT_EQ(requests.size(), 8u);
    EXPECT_EQ(requests[6].method, "PAUSE");
    EXPECT_EQ(requests[7].method, "PLAY");
    EXPECT_FALSE(requests[7].has("Range"));
    EXPECT_FALSE(requests[7].has("Scale"));

    client.Stop();
    EXPECT_EQ(stepUntil(client, [](int r) { return r < 0 && r != -11; }), kRtspResultStopped);
    requests = peer.requests();
    ASSERT_EQ(requests.size(), 9u);
    EXPECT_EQ(requests[8].method, "TEARDOWN");
    EXPECT_EQ(requests[8].header("CSeq"), "9");
    EXPECT_EQ(client.IsIdle(), 1);
    // Stop in state 0 answers at once.
    client.Stop();
    EXPECT_EQ(client.ExecuteStateMachine(), kRtspResultStopped);
}

// A description with video only and the media mask 3: one SETUP (channels 0-1), then PLAY.
TEST(RtspClientPeer, VideoOnlyDescriptionOneSetup) {
    ScriptedPeer peer;
    ASSERT_TRUE(peer.start("videoonly"));
    KX_RTSPCLIENT client(peer.url().c_str());
    client.SetMediaMask(3);
    client.SetTransportTcp(1);
    client.Start();
    ASSERT_EQ(stepUntil(client, isPlaying), kRtspResultPlaying);
    const std::vector<Request> requests = peer.requests();
    ASSERT_EQ(methods(requests), (std::vector<std::string>{"DESCRIBE", "SETUP", "PLAY"}));
    EXPECT_EQ(requests[1].header("Transport"), "RTP/AVP/TCP;unicast;interleaved=0-1");
    EXPECT_EQ(client.GetAudioCodec(), -1);
    EXPECT_EQ(client.GetVideoCodec(), 100);
}

// Refusals of DESCRIBE end the session with the result of their status.
TEST(RtspClientPeer, RefusedDescribeResults) {
    const struct {
        const char* scenario;
        int expected;
    } cases[] = {{"status429", kRtspResultRefused}, {"status503", kRtspResultUnavailable}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        ScriptedPeer peer;
        ASSERT_TRUE(peer.start(c.scenario));
        KX_RTSPCLIENT client(peer.url().c_str());
        client.SetMediaMask(3);
        client.Start();
        EXPECT_EQ(stepUntil(client, [](int r) { return r < 0 && r != -11; }), c.expected);
        EXPECT_EQ(client.IsIdle(), 1);
        EXPECT_EQ(methods(peer.requests()), std::vector<std::string>{"DESCRIBE"});
    }
}

// Digest: the second DESCRIBE answers the challenge correctly; SETUP carries no Authorization.
TEST(RtspClientPeer, DigestChallengeAnsweredOnce) {
    ScriptedPeer peer;
    ASSERT_TRUE(peer.start("digestonce"));
    KX_RTSPCLIENT client(peer.url().c_str());
    client.SetMediaMask(3);
    client.SetTransportTcp(1);
    client.Start();
    std::vector<int> results;
    // The owner hands in the credentials when it is asked for them.
    ASSERT_EQ(stepUntil(client, isPlaying, &results,
                        [&] {
                            if (!results.empty() && results.back() == kRtspResultUnauthorized) {
                                client.SetUserInfo("admin", "secret");
                            }
                        }),
              kRtspResultPlaying);
    EXPECT_EQ(results, (std::vector<int>{kRtspResultUnauthorized, kRtspResultDescribed,
                                         kRtspResultPlaying}));
    const std::vector<Request> requests = peer.requests();
    ASSERT_EQ(methods(requests),
              (std::vector<std::string>{"DESCRIBE", "DESCRIBE", "SETUP", "SETUP", "PLAY"}));
    EXPECT_FALSE(requests[0].has("Authorization"));
    EXPECT_EQ(requests[1].header("Authorization").rfind("Digest username=\"admin\"", 0), 0u);
    EXPECT_EQ(requests[1].header("CSeq"), "2");
    EXPECT_NE(peer.process.output().find("DIGEST ok"), std::string::npos);
    EXPECT_EQ(peer.process.output().find("DIGEST bad"), std::string::npos);
    EXPECT_FALSE(requests[2].has("Authorization"));
    EXPECT_FALSE(requests[4].has("Authorization"));
}

// A server that repeats its nonce after a wrong password: one answer, then the refusal line
// and -1 without another DESCRIBE.
TEST(RtspClientPeer, DigestRepeatedNonceFails) {
    ScriptedPeer peer;
    ASSERT_TRUE(peer.start("digestrepeat"));
    testenv::LogCapture log;
    KX_RTSPCLIENT client(peer.url().c_str());
    client.SetMediaMask(3);
    client.SetUserInfo("admin", "wrong");
    client.Start();
    std::vector<int> results;
    EXPECT_EQ(stepUntil(
                  client, [](int r) { return r == -1; }, &results),
              -1);
    EXPECT_EQ(results, (std::vector<int>{kRtspResultUnauthorized, kRtspResultUnauthorized, -1}));
    EXPECT_TRUE(log.contains("DESCRIBE: already send auth info, but auth fail"));
    EXPECT_FALSE(log.contains("wrong"));
    EXPECT_EQ(methods(peer.requests()), (std::vector<std::string>{"DESCRIBE", "DESCRIBE"}));
}

// Every wait is bounded on the client's clock: a silent server gives -4 after the response
// timeout (not before), an unanswered TEARDOWN after the TEARDOWN timeout.
TEST(RtspClientPeer, WaitsAreBounded) {
    const struct {
        const char* scenario;
        int32_t waitingState;
        uint64_t bound;
    } cases[] = {{"silent", KX_RTSP_STATE_RECV_DESCRIBE, 10000},
                 {"noteardown", KX_RTSP_STATE_RECV_TEARDOWN, 1000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        ScriptedPeer peer;
        ASSERT_TRUE(peer.start(c.scenario));
        KX_RTSPCLIENT client(peer.url().c_str());
        ManualClock clock;
        clock.attach(client);
        client.SetMediaMask(3);
        client.SetTransportTcp(1);
        client.Start();
        if (c.waitingState == KX_RTSP_STATE_RECV_TEARDOWN) {
            ASSERT_EQ(stepUntil(client, isPlaying), kRtspResultPlaying);
            client.Stop();
        }
        ASSERT_NE(stepUntil(client, [&](int) { return client.GetState() == c.waitingState; }),
                  1000);
        ASSERT_EQ(client.ExecuteStateMachine(), 0);  // the wait's first step notes the time
        clock.advance(c.bound);
        EXPECT_EQ(client.ExecuteStateMachine(), 0);
        EXPECT_EQ(client.GetState(), c.waitingState);
        clock.advance(1);
        EXPECT_EQ(client.ExecuteStateMachine(), kRtspResultTimeout);
        EXPECT_EQ(client.IsIdle(), 1);
    }
}

// The server closing the interleaved connection while playing ends it with -13.
TEST(RtspClientPeer, PeerCloseWhilePlaying) {
    ScriptedPeer peer;
    ASSERT_TRUE(peer.start("closeonplay"));
    KX_RTSPCLIENT client(peer.url().c_str());
    client.SetMediaMask(3);
    client.SetTransportTcp(1);
    client.Start();
    ASSERT_EQ(stepUntil(client, isPlaying), kRtspResultPlaying);
    EXPECT_EQ(stepUntil(client, [](int r) { return r < 0; }), kRtspResultPeerClosed);
    EXPECT_EQ(client.IsIdle(), 1);
}

// UDP: client ports offered from the receive session's sockets; GET_PARAMETER keep-alives go
// out once 3000 ms have passed since the last request, and a JSON reply makes a step return 2.
TEST(RtspClientPeer, UdpKeepAliveEvery3000ms) {
    ScriptedPeer peer;
    ASSERT_TRUE(peer.start("play"));
    KX_RTSPCLIENT client(peer.url().c_str());
    ManualClock clock;
    clock.attach(client);
    client.SetMediaMask(3);
    client.SetRequestBody("{\"query\":\"status\"}");
    client.Start();
    ASSERT_EQ(stepUntil(client, isPlaying), kRtspResultPlaying);
    std::vector<Request> requests = peer.requests();
    ASSERT_EQ(requests.size(), 4u);
    for (int i : {1, 2}) {
        const std::string transport = requests[i].header("Transport");
        EXPECT_EQ(transport.rfind("RTP/AVP;unicast;client_port=", 0), 0u) << transport;
        EXPECT_EQ(transport.find("client_port=-1"), std::string::npos) << transport;
    }

    auto countKeepAlives = [&] {
        const std::vector<Request> all = peer.requests();
        return std::count_if(all.begin(), all.end(),
                             [](const Request& r) { return r.method == "GET_PARAMETER"; });
    };
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        clock.advance(2999);
        for (int i = 0; i < 20; ++i) {
            ASSERT_EQ(client.ExecuteStateMachine(), 0);
        }
        EXPECT_EQ(countKeepAlives(), round - 1);
        clock.advance(1);
        EXPECT_EQ(client.ExecuteStateMachine(), 0);
        ASSERT_TRUE(peer.waitRequests(4 + round));
        EXPECT_EQ(countKeepAlives(), round);
        const Request last = peer.requests().back();
        EXPECT_EQ(last.header("CSeq"), std::to_string(4 + round));
        EXPECT_EQ(last.body, "{\"query\":\"status\"}");
        EXPECT_EQ(stepUntil(client, [](int r) { return r == kRtspResultJsonBody; }),
                  kRtspResultJsonBody);
        EXPECT_EQ(client.GetResponseBody(), "{\"status\":\"ok\"}");
    }
}

// UDP: no RTP at all for 10 s ends playing with -4, without a TEARDOWN.
TEST(RtspClientPeer, UdpRtpSilenceEndsPlaying) {
    ScriptedPeer peer;
    ASSERT_TRUE(peer.start("play"));
    testenv::LogCapture log;
    KX_RTSPCLIENT client(peer.url().c_str());
    client.SetMediaMask(2);
    client.Start();
    std::vector<int> results;
    ASSERT_EQ(stepUntil(client, isPlaying, &results), kRtspResultPlaying)
        << log.text() << testing::PrintToString(results) << peer.process.output();
    EXPECT_EQ(stepUntil(client, [](int r) { return r < 0; }), kRtspResultTimeout);
    EXPECT_EQ(client.IsIdle(), 1);
    EXPECT_TRUE(log.contains("RTP recv timeout"));
    const std::vector<Request> requests = peer.requests();
    EXPECT_TRUE(std::none_of(requests.begin(), requests.end(),
                             [](const Request& r) { return r.method == "TEARDOWN"; }));
    // Keep-alives went out while it waited.
    EXPECT_GE(std::count_if(requests.begin(), requests.end(),
                            [](const Request& r) { return r.method == "GET_PARAMETER"; }),
              2);
}

// ---- GStreamer's RTSP server ----

// True when the Annex B bytes hold a slice NAL unit of the codec (100 H.264, 101 H.265).
bool holdsSlice(const uint8_t* data, int32_t size, int32_t codec) {
    for (int32_t i = 0; i + 3 < size; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) {
            continue;
        }
        const uint8_t header = data[i + 3];
        const int type = codec == 101 ? (header >> 1) & 0x3F : header & 0x1F;
        if (codec == 101 ? type < 32 : (type == 1 || type == 5)) {
            return true;
        }
    }
    return false;
}

// A frame ring for the client's receive session; a video reader keeps the newest frame, which
// the writer may still be filling (audio frames are written whole and all read). Video
// pictures are placed on a stream clock made of the RTP timestamp steps between them (90 kHz),
// so that counts compare over stream time, not over wall time: a loaded machine delays frames
// but does not change their timestamps. A step of a second or more counts as one picture
// interval of the 25 fps test stream.
class FrameRing {
public:
    explicit FrameRing(int32_t codec) : codec_(codec) { MBUFFERInit(nullptr, 4 << 20, &q_); }
    ~FrameRing() { MBUFFERReset(1, &q_); }
    FrameRing(const FrameRing&) = delete;
    FrameRing& operator=(const FrameRing&) = delete;
    MBUFFER* get() { return &q_; }
    void drain() {
        while (MBUFFERCount(&q_) > (codec_ != 0 ? 1 : 0)) {
            const MBUFFERFrameInfo* info = MBUFFERFrontInfo(&q_);
            const uint8_t* data = MBUFFERFrontData(&q_);
            const int32_t size = MBUFFERFrontSize(&q_);
            if (codec_ != 0 && data != nullptr && holdsSlice(data, size, codec_) &&
                info->timestamp != lastTimestamp_) {
                if (lastTimestamp_ >= 0) {
                    uint32_t step = static_cast<uint32_t>(info->timestamp - lastTimestamp_);
                    clock_ += step < 90000 ? step : 3600;
                }
                pictures.push_back(clock_);
                lastTimestamp_ = info->timestamp;
            }
            ++frames;
            MBUFFERPop(&q_);
        }
    }
    // Pictures whose stream time lies in [from, to) ticks after the first picture.
    int64_t countWindow(int64_t from, int64_t to) const {
        return std::count_if(pictures.begin(), pictures.end(),
                             [&](int64_t t) { return t >= from && t < to; });
    }
    int64_t span() const { return clock_; }
    // Where pictures are further apart than one interval of the 25 fps stream, for failures.
    std::string unevenSteps() const {
        std::string text;
        for (size_t i = 1; i < pictures.size(); ++i) {
            const int64_t step = pictures[i] - pictures[i - 1];
            if (step != 3600) {
                text += " " + std::to_string(step) + " at " + std::to_string(pictures[i - 1]);
            }
        }
        return text;
    }

    std::vector<int64_t> pictures;
    int64_t frames = 0;

private:
    int32_t codec_;  // 0: not a video ring
    int64_t lastTimestamp_ = -1;
    int64_t clock_ = 0;
    MBUFFER q_{};
};

struct GstPeer {
    peers::Process process;
    int port = 0;
    // GStreamer loads its plugins before it listens, which takes long on a loaded machine: the
    // wait for its port is bounded at 60 s.
    bool start(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {peers::python(), "-u",
                                         peers::scriptDir() + "/gst_rtsp_peer.py"};
        argv.insert(argv.end(), args.begin(), args.end());
        if (!process.start(argv) || !process.waitForOutput("PORT ", 60000) ||
            !process.waitForOutput("\n", 1000)) {
            return false;
        }
        const std::string text = process.output();
        port = std::atoi(text.c_str() + text.find("PORT ") + 5);
        return port > 0;
    }
    std::string url() const { return "rtsp://127.0.0.1:" + std::to_string(port) + "/live"; }
};

// Keeps the text of every request the client sends to GStreamer, whose requests we cannot
// read on its side.
void recordRequests(KX_RTSPCLIENT& client, std::vector<std::string>* sent) {
    client.SetSendFunction([&client, sent](KXWByteBuffer* buffer) {
        if (buffer->pos == 0) {
            sent->emplace_back(reinterpret_cast<const char*>(buffer->data),
                               static_cast<size_t>(buffer->end));
        }
        return client.GetTcpClient()->SendByteBuffer(buffer);
    });
}

std::string headerOf(const std::string& request, const std::string& name) {
    const size_t at = request.find("\r\n" + name + ": ");
    if (at == std::string::npos) {
        return {};
    }
    const size_t start = at + 4 + name.size();
    return request.substr(start, request.find("\r\n", start) - start);
}

// Distinct video timestamps (90 kHz) that ffprobe read in [first + from, first + to).
int64_t ffprobeWindowCount(const std::string& output, int64_t from, int64_t to) {
    std::set<int64_t> pts;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("0,", 0) != 0 || line.size() < 3 || line[2] < '0' || line[2] > '9') {
            continue;
        }
        pts.insert(std::strtoll(line.c_str() + 2, nullptr, 10));
    }
    if (pts.empty()) {
        return -1;
    }
    const int64_t first = *pts.begin();
    return std::count_if(pts.begin(), pts.end(),
                         [&](int64_t t) { return t >= first + from && t < first + to; });
}

// Interleaved TCP and UDP each play H.264 + PCMA and H.265 + PCMA from GStreamer: frames land
// in the rings with their codec marks, CSeq counts from 1, and the pictures of 5 s of stream
// time match what ffprobe reads from the same server, at the same time, within 5 %.
TEST(RtspClientGstPeer, PlaysIntoRings) {
    const struct {
        const char* codec;
        int32_t overTcp;
        int32_t videoMark;
    } cases[] = {{"h264", 1, 100}, {"h264", 0, 100}, {"h265", 1, 101}, {"h265", 0, 101}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.codec) + (c.overTcp ? " tcp" : " udp"));
        GstPeer peer;
        ASSERT_TRUE(peer.start({"--codec", c.codec}));
        // ffprobe reads 8 s of the same server's stream beside us, over TCP whatever our
        // transport: its count is the reference, which UDP loss on a loaded machine would spoil.
        peers::Process probe;
        ASSERT_TRUE(
            probe.start({"ffprobe", "-v", "error", "-rtsp_transport", "tcp", "-select_streams",
                         "v:0", "-show_entries", "packet=stream_index,pts", "-of", "csv=p=0",
                         "-read_intervals", "%+8", peer.url()}));

        testenv::LogCapture log;
        KX_RTSPCLIENT client(peer.url().c_str());
        std::vector<std::string> sent;
        recordRequests(client, &sent);
        client.SetMediaMask(3);
        client.SetTransportTcp(c.overTcp);
        client.Start();
        FrameRing video(c.videoMark);
        FrameRing audio(0);
        std::vector<int> results;
        ASSERT_EQ(stepUntil(
                      client, [](int r) { return r == kRtspResultDescribed; }, &results),
                  kRtspResultDescribed);
        EXPECT_EQ(client.GetVideoCodec(), c.videoMark);
        EXPECT_EQ(client.GetAudioCodec(), 210);
        client.SetFrameSinks(video.get(), audio.get());
        ASSERT_EQ(stepUntil(client, isPlaying, &results), kRtspResultPlaying)
            << testing::PrintToString(results) << log.text() << "server:\n"
            << peer.process.output();
        EXPECT_EQ(video.get()->mark, c.videoMark);
        EXPECT_EQ(audio.get()->mark, 210);
        EXPECT_EQ(MBUFFERGetTimeBase(video.get()), 90000);
        EXPECT_EQ(MBUFFERGetTimeBase(audio.get()), 8000);

        // Play until 6.5 s of video timestamps have come (stream time, not wall time).
        const int result = stepUntil(
            client, [&](int r) { return r < 0 || video.span() > 6 * 90000 + 45000; }, nullptr,
            [&] {
                video.drain();
                audio.drain();
            });
        ASSERT_GE(result, 0) << "playing ended with " << result << "\n"
                             << log.text() << "server:\n"
                             << peer.process.output();
        // PCMA flows once the video ring has recorded a key frame.
        EXPECT_GT(audio.frames, 20);
        const int64_t ours = video.countWindow(90000, 6 * 90000);
        client.Stop();
        EXPECT_EQ(stepUntil(client, [](int r) { return r < 0 && r != -11; }), kRtspResultStopped);

        ASSERT_EQ(probe.wait(60000), 0) << probe.output();
        const int64_t theirs = ffprobeWindowCount(probe.output(), 90000, 6 * 90000);
        ASSERT_GT(theirs, 0) << probe.output();
        EXPECT_NEAR(static_cast<double>(ours), static_cast<double>(theirs), theirs * 0.05)
            << "ours " << ours << " ffprobe " << theirs
            << "; steps other than 3600:" << video.unevenSteps();

        ASSERT_GE(sent.size(), 5u);
        const char* expected[] = {"DESCRIBE", "SETUP", "SETUP", "PLAY"};
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(sent[i].rfind(expected[i], 0), 0u) << sent[i];
            EXPECT_EQ(headerOf(sent[i], "CSeq"), std::to_string(i + 1));
        }
        EXPECT_EQ(sent.back().rfind("TEARDOWN", 0), 0u);
    }
}

// A reader that falls behind an interleaved session: once its frame ring is full, the client
// leaves the next packet in its buffer and reads no more from the connection, so TCP holds
// GStreamer back, and every picture of the clip arrives in order once the reader catches up
// (reading on and dropping what the ring could not take lost pictures of a download).
TEST(RtspClientGstPeer, SlowReaderOverTcpGetsEveryPicture) {
    constexpr int kSeconds = 8;
    constexpr int kPictures = kSeconds * 25;
    const std::string dir = testenv::makeTempDir("slowreader");
    const std::string clip = dir + "/clip.mp4";
    const testenv::ProcessResult made =
        testenv::runProcess({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                             "testsrc=size=320x240:rate=25", "-t", std::to_string(kSeconds), "-c:v",
                             "libx264", "-g", "25", "-bf", "0", "-pix_fmt", "yuv420p", clip},
                            {}, 120000);
    ASSERT_EQ(made.exitCode, 0) << made.err;
    GstPeer peer;
    ASSERT_TRUE(peer.start({"--clip", clip}));

    testenv::LogCapture log;
    KX_RTSPCLIENT client(peer.url().c_str());
    client.SetMediaMask(3);
    client.SetTransportTcp(1);
    client.Start();
    FrameRing video(100);
    FrameRing audio(0);
    ASSERT_EQ(stepUntil(client, [](int r) { return r == kRtspResultDescribed; }),
              kRtspResultDescribed);
    client.SetFrameSinks(video.get(), audio.get());
    ASSERT_EQ(stepUntil(client, isPlaying), kRtspResultPlaying) << log.text();

    // The reader takes nothing until its ring is full and the server has sent more.
    auto sentMore = [&] {
        const KX_TCPCLIENT* tcp = client.GetTcpClient();
        pollfd input{tcp != nullptr ? tcp->GetSocket() : -1, POLLIN, 0};
        return ::poll(&input, 1, 0) == 1;
    };
    const int full = stepUntil(client, [&](int r) {
        return r < 0 || log.contains("es buffer is full") ||
               (MBUFFERCount(video.get()) > 121 && client.IsHoldingPacket() && sentMore());
    });
    ASSERT_GE(full, 0) << log.text();
    EXPECT_TRUE(client.IsHoldingPacket());
    EXPECT_FALSE(log.contains("es buffer is full"));

    // Then it reads everything as it comes: every picture but the last, which stays with the
    // writer while no later frame opens.
    const int result = stepUntil(
        client,
        [&](int r) {
            return r < 0 || static_cast<int>(video.pictures.size()) >= kPictures - 1 ||
                   video.span() >= (kPictures - 2) * 3600;
        },
        nullptr, [&] { video.drain(); });
    EXPECT_GE(result, 0) << log.text();
    client.Stop();
    stepUntil(client, [](int r) { return r < 0 && r != -11; });
    EXPECT_FALSE(log.contains("es buffer is full"));
    EXPECT_EQ(static_cast<int>(video.pictures.size()), kPictures - 1);
    EXPECT_EQ(video.unevenSteps(), "");
}

// GStreamer with Basic and with Digest authentication: the second DESCRIBE carries the right
// Authorization (the server accepts it and plays); a wrong password fails as the scheme says.
TEST(RtspClientGstPeer, Authentication) {
    for (const char* scheme : {"basic", "digest"}) {
        SCOPED_TRACE(scheme);
        GstPeer peer;
        ASSERT_TRUE(peer.start({"--auth", scheme, "--user", "viewer", "--password", "pa55word"}));
        {
            KX_RTSPCLIENT client(peer.url().c_str());
            std::vector<std::string> sent;
            recordRequests(client, &sent);
            client.SetMediaMask(3);
            client.SetTransportTcp(1);
            client.SetUserInfo("viewer", "pa55word");
            client.Start();
            // The description after the 401 shows that the server took the credentials.
            std::vector<int> results;
            ASSERT_EQ(
                stepUntil(
                    client, [](int r) { return r == kRtspResultDescribed || r == -1; }, &results),
                kRtspResultDescribed)
                << testing::PrintToString(results) << testing::PrintToString(sent);
            EXPECT_EQ(results, (std::vector<int>{kRtspResultUnauthorized, kRtspResultDescribed}));
            ASSERT_NE(stepUntil(client, [&](int) { return sent.size() >= 3; }), 1000);
            EXPECT_EQ(headerOf(sent[0], "Authorization"), "");
            const std::string authorization = headerOf(sent[1], "Authorization");
            if (std::string(scheme) == "basic") {
                EXPECT_EQ(authorization, "Basic dmlld2VyOnBhNTV3b3Jk");
            } else {
                EXPECT_EQ(authorization.rfind("Digest username=\"viewer\", realm=", 0), 0u)
                    << authorization;
            }
            // Only a request that follows a 401 carries credentials.
            EXPECT_EQ(sent[2].rfind("SETUP", 0), 0u);
            EXPECT_EQ(headerOf(sent[2], "Authorization"), "");
            client.Stop();
            stepUntil(client, [](int r) { return r < 0 && r != -11 && r != -10; });
        }
        {
            testenv::LogCapture log;
            KX_RTSPCLIENT client(peer.url().c_str());
            client.SetMediaMask(3);
            client.SetTransportTcp(1);
            client.SetUserInfo("viewer", "wrong-password");
            client.Start();
            std::vector<int> results;
            if (std::string(scheme) == "basic") {
                EXPECT_EQ(stepUntil(
                              client, [](int r) { return r == -1; }, &results),
                          -1);
                EXPECT_EQ(results,
                          (std::vector<int>{kRtspResultUnauthorized, kRtspResultUnauthorized, -1}));
                EXPECT_TRUE(log.contains("DESCRIBE: already send auth info, but auth fail"));
            } else {
                // A fresh nonce each time: every round answers again; the test bounds them.
                stepUntil(
                    client,
                    [&](int r) {
                        return r < 0 && r != kRtspResultUnauthorized && r != -11
                                   ? true
                                   : results.size() >= 4;
                    },
                    &results);
                EXPECT_EQ(results, std::vector<int>(4, kRtspResultUnauthorized));
            }
            EXPECT_FALSE(log.contains("wrong-password"));
            client.Stop();
            stepUntil(client, [](int r) { return r < 0 && r != -11; });
        }
    }
}

}  // namespace
