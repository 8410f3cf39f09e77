// The RTSP source behind the source reader, against GStreamer's RTSP server and the scripted
// RTSP peer: stream information, program list, playing, frames in the program's queues,
// Digest credentials, refusals, a local seek and the end of the wanted range.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "net/rtsp/kxrtspclient.h"
#include "peers/process.h"
#include "peers/servers.h"
#include "player/io/kxplayerdatasourcertsp.h"
#include "source_fixtures.h"

using namespace sourcefx;

namespace {

constexpr int kPlayLimitMs = 30000;
constexpr int64_t kUtcStart = 1700000000;

struct GstPeer {
    peers::Process process;
    int port = 0;
    // GStreamer loads its plugins before it listens: the wait for its port is bounded at 60 s.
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

// The reader playing one RTSP URL into a program's queues; every event it posts is kept.
struct RtspRig {
    explicit RtspRig(const std::string& url) {
        rig.postText(kKXReaderOpen, url);
        rig.postOutputs({{0, nullptr, &video.queue, &audio.queue}});
        rig.run(2);
        collect();
    }
    void credentials(const std::string& user, const std::string& password) {
        Bytes b(user.begin(), user.end());
        b.push_back(0);
        b.insert(b.end(), password.begin(), password.end());
        b.push_back(0);
        rig.post(kKXReaderCredentials, 0, 0, b);
    }
    void collect() {
        for (const KXPlayerMsg& m : rig.takeReplies()) {
            events.push_back(m);
        }
    }
    // Runs passes until `done` holds or the time limit passes.
    template <typename Done>
    bool runUntil(Done done, int limitMs = kPlayLimitMs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        while (std::chrono::steady_clock::now() < deadline) {
            rig.run();
            collect();
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    const KXPlayerMsg* find(uint32_t type, int32_t param = -1000) const {
        for (const KXPlayerMsg& m : events) {
            if (m.id == type && (param == -1000 || m.param == param)) {
                return &m;
            }
        }
        return nullptr;
    }
    int count(uint32_t type, int32_t param) const {
        int n = 0;
        for (const KXPlayerMsg& m : events) {
            n += m.id == type && m.param == param ? 1 : 0;
        }
        return n;
    }
    // The source's own stream information (it names the program), not the reader's.
    const KXPlayerMsg* sourceInfo() const {
        for (const KXPlayerMsg& m : events) {
            if (m.id == kKXReaderEventStreamInfo && (m.param & 0x80) != 0) {
                return &m;
            }
        }
        return nullptr;
    }
    KXPlayerDataSourceRTSP* source() {
        return dynamic_cast<KXPlayerDataSourceRTSP*>(rig.reader.GetSource());
    }
    ReaderRig rig;
    Queue video{8 << 20};
    Queue audio;
    std::vector<KXPlayerMsg> events;
};

std::vector<uint32_t> words(const KXPlayerMsg& msg) {
    std::vector<uint32_t> out;
    for (int32_t i = 0; i + 4 <= msg.length; i += 4) {
        out.push_back(be32(msg.payload + i));
    }
    return out;
}

bool playing(const RtspRig& r) {
    return r.find(16, 28) != nullptr;
}

int countText(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

}  // namespace

// H.264 alone: stream information with codecs -1/100, track mask 1, no audio part, program 1;
// then the program list, then "playing", then frames in the program's video queue.
TEST(KXPlayerDataSourceRtspPeer, VideoOnlyStream) {
    GstPeer gst;
    ASSERT_TRUE(gst.start({"--no-audio"})) << gst.process.output();
    RtspRig r(gst.url());
    r.rig.postStart(-1, 0);
    ASSERT_TRUE(r.runUntil([&] { return playing(r) && MBUFFERCount(&r.video.queue) >= 3; }))
        << gst.process.output();
    const KXPlayerMsg* info = r.sourceInfo();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->param, 0x2 | 0x8 | 0x80);
    EXPECT_EQ(info->type, 1);
    EXPECT_EQ(words(*info), (std::vector<uint32_t>{0xFFFFFFFFu, 100u, 1u, 1u}));
    const KXPlayerMsg* list = r.find(15);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(words(*list), (std::vector<uint32_t>{1u, 1u}));
    // Order: stream information, program list, playing.
    EXPECT_LT(info, list);
    EXPECT_LT(list, r.find(16, 28));
    EXPECT_EQ(r.source()->GetAudioQueue(), nullptr);
    EXPECT_EQ(MBUFFERCount(&r.audio.queue), 0);
    EXPECT_GT(r.rig.reader.GetReceivedBytes(), 0);
    EXPECT_EQ(r.rig.reader.GetMediaType(), kKXMediaRtpFrames);
}

// H.264 and PCMA: track mask 3 and the audio part 1 channel, 8000 Hz, 16 bits; frames of both.
TEST(KXPlayerDataSourceRtspPeer, VideoAndAudioStream) {
    GstPeer gst;
    ASSERT_TRUE(gst.start({})) << gst.process.output();
    RtspRig r(gst.url());
    r.rig.postStart(-1, 0);
    ASSERT_TRUE(r.runUntil([&] {
        return playing(r) && MBUFFERCount(&r.video.queue) >= 3 && MBUFFERCount(&r.audio.queue) >= 3;
    })) << gst.process.output();
    const KXPlayerMsg* info = r.sourceInfo();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->param, 0x2 | 0x8 | 0x20 | 0x80);
    EXPECT_EQ(words(*info), (std::vector<uint32_t>{210u, 100u, 3u, 1u, 8000u, 16u, 1u}));
    KXPlayerAudioFormat format{-1, -1, -1, -1};
    r.rig.reader.GetAudioFormat(&format);
    EXPECT_EQ(format.codec, 210);
    EXPECT_EQ(format.sampleRate, 8000);
    EXPECT_EQ(format.channels, 1);
    EXPECT_EQ(format.bitsPerSample, 16);
    // Close tears the session down and frees the outputs.
    r.rig.post(kKXReaderClose);
    r.rig.run();
    r.collect();
    ASSERT_NE(r.find(kKXReaderClose), nullptr);
    EXPECT_EQ(r.find(kKXReaderClose)->param, 0);
    EXPECT_EQ(r.source()->state, KX_SOURCE_IDLE);
    EXPECT_EQ(r.source()->outputs[0].used, 0);
}

// A Digest mount plays with the credentials of command 7.
TEST(KXPlayerDataSourceRtspPeer, DigestCredentials) {
    GstPeer gst;
    ASSERT_TRUE(gst.start({"--auth", "digest", "--user", "viewer", "--password", "s3cret"}))
        << gst.process.output();
    RtspRig r(gst.url());
    r.credentials("viewer", "s3cret");
    r.rig.postStart(-1, 0);
    EXPECT_TRUE(r.runUntil([&] { return playing(r) && MBUFFERCount(&r.video.queue) >= 2; }))
        << gst.process.output();
}

// Refusals of the scripted server: 503 ends with -7, 406 and 429 with -8.
TEST(KXPlayerDataSourceRtspPeer, Refusals) {
    struct Row {
        const char* scenario;
        int32_t code;
    };
    const Row rows[] = {{"status503", -7}, {"status406", -8}, {"status429", -8}};
    for (const Row& row : rows) {
        peers::Process peer;
        int port = 0;
        ASSERT_TRUE(peers::startPythonPeer(
            &peer, "rtsp_script_peer.py", {"--scenario", row.scenario, "--lifetime", "60"}, &port));
        RtspRig r("rtsp://127.0.0.1:" + std::to_string(port) + "/live");
        r.rig.postStart(-1, 0);
        ASSERT_TRUE(r.runUntil([&] { return r.find(kKXReaderEventEnd) != nullptr; }, 15000))
            << row.scenario;
        const KXPlayerMsg* end = r.find(kKXReaderEventEnd);
        EXPECT_EQ(end->param, 2) << row.scenario;
        EXPECT_EQ(end->type, row.code) << row.scenario;
        EXPECT_EQ(r.source()->state, KX_SOURCE_IDLE);
    }
}

// With RTSP control off, a seek empties the source's queues and sends nothing: no PAUSE.
TEST(KXPlayerDataSourceRtspPeer, LocalSeekWithoutRtspControl) {
    peers::Process peer;
    int port = 0;
    ASSERT_TRUE(peers::startPythonPeer(
        &peer, "rtsp_script_peer.py",
        {"--scenario", "utcvideo", "--utc-start", std::to_string(kUtcStart), "--lifetime", "60"},
        &port));
    RtspRig r("rtsp://127.0.0.1:" + std::to_string(port) + "/live");
    r.rig.post(kKXRtspControlMessage, 0);
    r.rig.postStart(-1, 0);
    ASSERT_TRUE(r.runUntil([&] { return playing(r) && MBUFFERCount(&r.video.queue) >= 2; }))
        << peer.output();
    // A target far after the stream: every frame before it is dropped.
    r.rig.postStart(kUtcStart + 1000, 0);
    r.rig.run();
    EXPECT_EQ(r.source()->state, KX_SOURCE_HALTED);
    EXPECT_EQ(MBUFFERCount(r.source()->GetVideoQueue()), 0);
    for (int i = 0; i < 100; ++i) {
        r.rig.run();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(MBUFFERCount(r.source()->GetVideoQueue()), 0);
    EXPECT_EQ(peer.output().find("REQ PAUSE"), std::string::npos) << peer.output();
}

// An end time 10 s after the first frame's UTC at speed 1/1: TEARDOWN and the end event 13/1
// come once each.
TEST(KXPlayerDataSourceRtspPeer, EndTimeStopsOnce) {
    peers::Process peer;
    int port = 0;
    ASSERT_TRUE(peers::startPythonPeer(
        &peer, "rtsp_script_peer.py",
        {"--scenario", "utcvideo", "--utc-start", std::to_string(kUtcStart), "--lifetime", "60"},
        &port));
    RtspRig r("rtsp://127.0.0.1:" + std::to_string(port) + "/live");
    KXPlayerMsg end;
    KXPlayerMsgInit(&end, kKXRtspEndTimeMessage, 1, 0, 0, kUtcStart + 10);
    r.rig.commands.Put(&end);
    r.rig.postStart(-1, 0);
    ASSERT_TRUE(r.runUntil([&] { return r.find(kKXReaderEventEnd, 1) != nullptr; }))
        << peer.output();
    const int64_t stoppedAt = r.source()->GetClient()->GetCurrentUtc();
    EXPECT_GE(stoppedAt + 1, kUtcStart + 10);
    EXPECT_LT(stoppedAt, kUtcStart + 10);
    // Let the teardown finish and a few more passes run.
    r.runUntil([&] { return r.source()->state == KX_SOURCE_IDLE; }, 5000);
    for (int i = 0; i < 50; ++i) {
        r.rig.run();
        r.collect();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(r.count(kKXReaderEventEnd, 1), 1);
    EXPECT_EQ(r.count(kKXReaderEventEnd, 2), 0);
    ASSERT_TRUE(peer.waitForOutput("REQ TEARDOWN", 3000)) << peer.output();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(countText(peer.output(), "REQ TEARDOWN"), 1) << peer.output();
}
