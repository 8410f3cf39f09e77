#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "net/rtp/kxrtpdepacketizer.h"
#include "net/rtsp/kxrtspclient.h"
#include "net/rtsp/kxrtspserver.h"
#include "peers/netns.h"
#include "peers/process.h"
#include "rtsp_server_fixture.h"
#include "support/eventually.h"
#include "support/peer_process.h"
#include "support/test_env.h"

// Real players against our RTSP server: ffprobe, ffmpeg, ffplay and GStreamer's rtspsrc, over
// interleaved TCP and UDP, inside a network namespace of the test's own. The test plays the
// owner and feeds an H.264 stream and A-law audio made by ffmpeg at their pace.
namespace {

using namespace rtspservertest;

struct Media {
    std::string dir;
    Bytes video;
    Bytes audio;
    std::vector<std::string> sourceHashes;
    std::string error;
};

Bytes readBytes(const std::string& path) {
    const std::string s = testenv::readFile(path);
    return Bytes(s.begin(), s.end());
}

// The hash column of framemd5 output.
std::vector<std::string> hashesOf(const std::string& framemd5) {
    std::vector<std::string> hashes;
    std::istringstream in(framemd5);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        const size_t comma = line.rfind(',');
        if (comma != std::string::npos) {
            std::string h = line.substr(comma + 1);
            h.erase(0, h.find_first_not_of(' '));
            hashes.push_back(h);
        }
    }
    return hashes;
}

// True when `part` appears as one unbroken run inside `whole`.
bool isUnbrokenRun(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
    if (part.empty()) {
        return false;
    }
    for (size_t start = 0; start + part.size() <= whole.size(); ++start) {
        if (std::equal(part.begin(), part.end(), whole.begin() + static_cast<long>(start))) {
            return true;
        }
    }
    return false;
}

const Media& media() {
    static const Media m = [] {
        Media out;
        out.dir = testenv::makeTempDir("rtspservermedia");
        const std::string video = out.dir + "/video.h264";
        const std::string audio = out.dir + "/audio.alaw";
        auto v =
            testenv::runProcess({"ffmpeg",   "-v",      "error", "-y",
                                 "-f",       "lavfi",   "-i",    "testsrc=size=320x240:rate=25",
                                 "-t",       "14",      "-c:v",  "libx264",
                                 "-g",       "25",      "-bf",   "0",
                                 "-pix_fmt", "yuv420p", "-f",    "h264",
                                 video},
                                {}, 120000);
        auto a = testenv::runProcess({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                      "sine=frequency=440:sample_rate=8000", "-t", "14", "-c:a",
                                      "pcm_alaw", "-f", "alaw", audio},
                                     {}, 60000);
        if (v.exitCode != 0 || a.exitCode != 0) {
            out.error = v.err + a.err;
            return out;
        }
        out.video = readBytes(video);
        out.audio = readBytes(audio);
        out.sourceHashes =
            hashesOf(testenv::runProcess(
                         {"ffmpeg", "-v", "error", "-i", video, "-f", "framemd5", "-"}, {}, 60000)
                         .out);
        return out;
    }();
    return m;
}

class RtspServerPeerTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        address_ = peers::enterNetworkNamespace();
        if (address_.empty()) {
            GTEST_SKIP() << "no network namespace can be made here";
        }
        ASSERT_TRUE(media().error.empty()) << media().error;
        ASSERT_FALSE(media().sourceHashes.empty());
        server_ = std::make_unique<KXRTSPSERVER>(0);
        ASSERT_EQ(server_->Start(), 0);
        ASSERT_STREQ(server_->GetServerAddress(), address_.c_str());
        owner_ = std::make_unique<TestOwner>(server_.get());
        const std::vector<Bytes> units = splitNalUnits(media().video);
        owner_->setInfo(describeH264Pcma(units));
        TestOwner::Feed feed;
        feed.videoUnits = units;
        feed.audio = media().audio;
        owner_->setFeed(std::move(feed));
        owner_->start();
        url_ = "rtsp://" + address_ + ":" + std::to_string(server_->GetPort()) + "/stream1";
    }
    void TearDown() override {
        if (owner_) {
            owner_->stop();
        }
        if (server_) {
            server_->Stop();
        }
    }

    std::string address_;
    std::string url_;
    std::unique_ptr<KXRTSPSERVER> server_;
    std::unique_ptr<TestOwner> owner_;
};

// ffprobe finds H.264 at 90 kHz and A-law audio.
TEST_P(RtspServerPeerTest, FfprobeReportsTheTracks) {
    const auto r = testenv::runProcess(
        {"ffprobe", "-v", "error", "-rtsp_transport", GetParam(), "-show_entries",
         "stream=codec_name,time_base", "-of", "compact", url_},
        {}, 60000);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("codec_name=h264|time_base=1/90000"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("codec_name=pcm_alaw"), std::string::npos) << r.out;
}

// ffmpeg decodes 5 s of video whose frames are an unbroken run of the source's frames.
TEST_P(RtspServerPeerTest, FfmpegDecodesAnUnbrokenRunOfTheSource) {
    const auto r =
        testenv::runProcess({"ffmpeg", "-v", "error", "-rtsp_transport", GetParam(), "-i", url_,
                             "-an", "-t", "5", "-fps_mode", "passthrough", "-f", "framemd5", "-"},
                            {}, 60000);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::vector<std::string> got = hashesOf(r.out);
    EXPECT_GE(got.size(), 100u);
    EXPECT_TRUE(isUnbrokenRun(got, media().sourceHashes))
        << got.size() << " frames received, not one run of the source's "
        << media().sourceHashes.size();
}

// GStreamer's rtspsrc writes H.264 that decodes to a run of the source, and A-law audio.
TEST_P(RtspServerPeerTest, GstreamerRtspsrcRecordsVideoAndAudio) {
    const std::string dir = testenv::makeTempDir("gstrecord");
    const std::string h264 = dir + "/out.h264";
    const std::string wav = dir + "/out.wav";
    // Each depayloader takes its track by its own caps, with no caps filter in between: the
    // source's two pads come from two threads at once, and for a filtered link gst-launch joins
    // a filter to the depayloader even when the new pad is the other track's, then takes it off
    // again. A pad whose only attempt came in that moment found its depayloader taken and was
    // never linked, so the pipeline waited for that track's first buffer and both files stayed
    // empty, though every packet had arrived.
    peers::Process gst;
    ASSERT_TRUE(gst.start({"gst-launch-1.0",
                           "-e",
                           "rtspsrc",
                           "location=" + url_,
                           "protocols=" + GetParam(),
                           "latency=200",
                           "name=s",
                           "s.",
                           "!",
                           "rtph264depay",
                           "!",
                           "h264parse",
                           "!",
                           "video/x-h264,stream-format=byte-stream",
                           "!",
                           "filesink",
                           "buffer-mode=unbuffered",
                           "location=" + h264,
                           "s.",
                           "!",
                           "rtppcmadepay",
                           "!",
                           "alawdec",
                           "!",
                           "wavenc",
                           "!",
                           "filesink",
                           "buffer-mode=unbuffered",
                           "location=" + wav}));
    ASSERT_TRUE(testenv::eventually([&] { return owner_->attachCount() > 0; }, 30000))
        << gst.output();
    // The files are written as the pictures and the sound come: the recording ends once they
    // hold more than the checks below want (a picture is one slice of the source), or when
    // GStreamer gave up.
    auto pictures = [&] {
        const std::string text = testenv::readFile(h264);
        int slices = 0;
        for (const Bytes& unit : splitNalUnits(Bytes(text.begin(), text.end()))) {
            const int type = unit.size() > 4 ? unit[4] & 0x1F : 0;
            slices += type == 1 || type == 5 ? 1 : 0;
        }
        return slices;
    };
    uint64_t looked = 0;
    EXPECT_TRUE(testenv::eventually([&] {
        if (KXWGetTickCount() - looked < 100) {
            return false;  // the files are read ten times a second
        }
        looked = KXWGetTickCount();
        return !gst.running() || (testenv::readFile(wav).size() > 44u + 8000u && pictures() > 50);
    })) << gst.output();
    if (gst.running()) {
        kill(gst.pid(), SIGINT);  // -e: the end of stream closes both files properly
    }
    EXPECT_EQ(gst.wait(20000), 0) << gst.output();
    const auto decoded = testenv::runProcess(
        {"ffmpeg", "-v", "error", "-i", h264, "-fps_mode", "passthrough", "-f", "framemd5", "-"},
        {}, 60000);
    const std::vector<std::string> got = hashesOf(decoded.out);
    EXPECT_GE(got.size(), 50u) << decoded.err;
    EXPECT_TRUE(isUnbrokenRun(got, media().sourceHashes)) << got.size() << " frames";
    EXPECT_GT(testenv::readFile(wav).size(), 44u + 8000u);
}

// ffplay plays 5 s and exits 0 without an error line once the output closes (a live stream
// has no end of its own for -autoexit to see).
TEST_P(RtspServerPeerTest, FfplayPlaysAndExits) {
    peers::Process ffplay;
    ASSERT_TRUE(ffplay.start({"env", "SDL_AUDIODRIVER=dummy", "ffplay", "-v", "error", "-nodisp",
                              "-autoexit", "-t", "5", "-rtsp_transport", GetParam(), url_}));
    ASSERT_TRUE(testenv::eventually([&] { return owner_->feedDone(); }, 60000));
    EXPECT_TRUE(ffplay.running());
    EXPECT_EQ(server_->CloseAllSessions(), 0);
    EXPECT_EQ(ffplay.wait(20000), 0) << ffplay.output();
    EXPECT_EQ(ffplay.output().find("rror"), std::string::npos) << ffplay.output();
}

// Our own RTSP client plays the server: its video ring receives an unbroken run of the fed
// NAL units and its audio ring A-law frames at 8000 Hz.
TEST_P(RtspServerPeerTest, OurClientReceivesTheFedUnits) {
    KX_RTSPCLIENT client(url_.c_str());
    client.SetMediaMask(3);
    client.SetTransportTcp(GetParam() == "tcp" ? 1 : 0);
    client.Start();
    MBUFFER video{};
    MBUFFER audio{};
    MBUFFERInit(nullptr, 8 << 20, &video);
    MBUFFERInit(nullptr, 1 << 20, &audio);
    std::string source;
    for (const Bytes& unit : splitNalUnits(media().video)) {
        source.append(unit.begin(), unit.end());
    }
    // Most of the clip: the stream ends with the feed, and the newest frame never comes out.
    const size_t wanted = source.size() * 3 / 4;
    std::string received;
    int audioFrames = 0;
    int leadingSets = 0;
    int result = 0;
    const uint64_t deadline = KXWGetTickCount() + 60000;
    bool sinks = false;
    while (KXWGetTickCount() < deadline && received.size() < wanted) {
        result = client.ExecuteStateMachine();
        if (result == kRtspResultDescribed && !sinks) {
            EXPECT_EQ(client.GetVideoCodec(), 100);
            EXPECT_EQ(client.GetAudioCodec(), 210);
            client.SetFrameSinks(&video, &audio);
            sinks = true;
        } else if (result < 0 && result != kRtspResultIncomplete) {
            break;
        }
        // The newest video frame may still grow: it waits for the next. The description's
        // SPS and PPS come first, ahead of the stream's own units.
        while (MBUFFERCount(&video) > 1) {
            if (received.empty() && leadingSets < 2 &&
                MBUFFERFrameGetType(MBUFFERFrontInfo(&video)) == kRtpFrameConfig) {
                ++leadingSets;
                MBUFFERPop(&video);
                continue;
            }
            received.append(reinterpret_cast<const char*>(MBUFFERFrontData(&video)),
                            static_cast<size_t>(MBUFFERFrontSize(&video)));
            MBUFFERPop(&video);
        }
        while (MBUFFERCount(&audio) > 0) {
            ++audioFrames;
            MBUFFERPop(&audio);
        }
        if (result == 0) {
            KXWSleep(1);
        }
    }
    client.Stop();
    for (int i = 0; i < 2000 && client.IsIdle() == 0; ++i) {
        client.ExecuteStateMachine();
        KXWSleep(1);
    }
    EXPECT_GE(received.size(), wanted) << "the last step gave " << result;
    EXPECT_NE(source.find(received), std::string::npos)
        << received.size() << " bytes are not one run of the fed units";
    EXPECT_GT(audioFrames, 20);
    EXPECT_EQ(leadingSets, 2);
    EXPECT_EQ(MBUFFERGetTimeBase(&audio), 8000);
    MBUFFERReset(1, &video);
    MBUFFERReset(1, &audio);
}

INSTANTIATE_TEST_SUITE_P(Transports, RtspServerPeerTest, ::testing::Values("tcp", "udp"));

// ffprobe players that keep starting while the server is destroyed all end: none is left on a
// session that outlived the server. The owner never answers and the server's clock stands still,
// so a player waits on its DESCRIBE until its session is closed.
TEST(RtspServerPeerStopTest, FfprobePlayersStartingWhileTheServerGoesAllEnd) {
    if (peers::enterNetworkNamespace().empty()) {
        GTEST_SKIP() << "no network namespace can be made here";
    }
    fakeNow() = 1000;
    auto server = std::make_unique<KXRTSPSERVER>(0);
    server->SetClockFunction(&fakeClock);
    ASSERT_EQ(server->Start(), 0);
    const int port = server->GetPort();
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(port) + "/stream1";
    // Idle connections make the close take a while, as a busy output's does.
    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 0; i < 16; ++i) {
        idle.push_back(std::make_unique<Client>());
        ASSERT_TRUE(idle.back()->connect("127.0.0.1", port));
    }
    ASSERT_TRUE(testenv::eventually([&] { return server->GetSessionCount() == 16; }));

    constexpr size_t kPlayers = 48;
    std::mutex mutex;
    std::vector<std::unique_ptr<peers::Process>> players;
    std::thread launcher([&] {
        for (size_t n = 0; n < kPlayers; ++n) {
            auto p = std::make_unique<peers::Process>();
            if (p->start({"ffprobe", "-v", "error", "-rtsp_transport", "tcp", url})) {
                std::lock_guard<std::mutex> lock(mutex);
                players.push_back(std::move(p));
            }
            KXWSleep(20);
        }
    });
    const bool full = testenv::eventually([&] { return server->GetSessionCount() == 24; });
    server.reset();
    launcher.join();
    ASSERT_TRUE(full) << "the players never took the free slots";
    const uint64_t deadline = KXWGetTickCount() + 30000;
    int stillRunning = 0;
    for (auto& p : players) {
        const int64_t left =
            static_cast<int64_t>(deadline) - static_cast<int64_t>(KXWGetTickCount());
        p->wait(static_cast<int>(std::max<int64_t>(left, 1)));
        if (p->running()) {
            ++stillRunning;
        }
    }
    EXPECT_EQ(stillRunning, 0) << "of " << players.size() << " players";
}

}  // namespace
