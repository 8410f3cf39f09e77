/*
 * Checks an RTSP server output end to end, with ffprobe as a real client in its own process. A
 * clip is encoded once and shared; FakeEngine then runs two threads, one stepping the output and
 * answering its description requests, the other writing timed frames into the video and audio
 * queues. The output takes frames from those queues and commands from a third, and its replies
 * come back through a fourth. The order is open(), then start(), then stop(): before start() the
 * test thread may step the output itself, afterwards only the loop thread does.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "player/engine/kxplayermsg.h"
#include "player/io/kxplayerdataoutrtsp.h"
#include "tests/net/rtsp/rtsp_server_fixture.h"
#include "tests/peers/netns.h"
#include "tests/support/peer_process.h"
#include "tests/support/test_env.h"
#include "util/base/kxwclock.h"

// The RTSP server output with the test playing the engine on its command and reply queues and
// feeding its frame queues from ffmpeg's H.264 and A-law; ffprobe is the client. Inside a
// network namespace of the test's own: the server announces its first non-loopback address.
namespace {

using rtspservertest::Bytes;

// Either the media is filled in or, when an ffmpeg run failed, only the error text is; the fixture
// checks the error before a test uses the rest.
struct Clip {
    std::vector<Bytes> units;
    Bytes audio;
    std::string error;
};

// The static local makes the encoding run once per process, on the first call, and its
// initialization is thread-safe. Later callers, the feeder thread among them, only read it.
const Clip& clip() {
    static const Clip c = [] {
        Clip out;
        const std::string dir = testenv::makeTempDir("rtspoutmedia");
        // 20 s at 25 frames a second is 500 pictures. Without B-frames the units lie in display
        // order, which lets feed() give them steadily rising timestamps.
        const auto v =
            testenv::runProcess({"ffmpeg",       "-v",      "error", "-y",
                                 "-f",           "lavfi",   "-i",    "testsrc=size=320x240:rate=25",
                                 "-t",           "20",      "-c:v",  "libx264",
                                 "-g",           "25",      "-bf",   "0",
                                 "-pix_fmt",     "yuv420p", "-f",    "h264",
                                 dir + "/v.h264"},
                                {}, 120000);
        const auto a = testenv::runProcess({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                            "sine=frequency=440:sample_rate=8000", "-t", "20",
                                            "-c:a", "pcm_alaw", "-f", "alaw", dir + "/a.alaw"},
                                           {}, 60000);
        if (v.exitCode != 0 || a.exitCode != 0) {
            out.error = v.err + a.err;
            return out;
        }
        const std::string video = testenv::readFile(dir + "/v.h264");
        const std::string audio = testenv::readFile(dir + "/a.alaw");
        out.units = rtspservertest::splitNalUnits(Bytes(video.begin(), video.end()));
        out.audio.assign(audio.begin(), audio.end());
        return out;
    }();
    return c;
}

// Plays the engine: steps the output, answers its media-description requests (message 29)
// with command 29, and feeds the frame queues at the clip's pace.
class FakeEngine {
public:
    explicit FakeEngine(const std::string& url) : out_(url.c_str()) {
        commands_.Init(0, 0, kKXPlayerMsgQueueCapacity, kKXPlayerMsgPayloadMax);
        replies_.Init(0, 0, kKXPlayerMsgQueueCapacity, kKXPlayerMsgPayloadMax);
        MBUFFERInit(nullptr, 8 << 20, &video_);
        MBUFFERInit(nullptr, 1 << 20, &audio_);
        out_.SetQueues(&commands_, &replies_);
        out_.SetBuffers(&video_, &audio_);
        info_ = rtspservertest::describeH264Pcma(clip().units);
    }
    // The threads use the queues and buffers, so they must be joined before the buffers are
    // released. This also covers a test that returns early from a failed assertion, as destroying
    // a joinable std::thread ends the process.
    ~FakeEngine() {
        stop();
        MBUFFERReset(1, &video_);
        MBUFFERReset(1, &audio_);
    }
    // Opens the output (command 3) and returns its result.
    int open() {
        commands_.Post(3, 7, 0, 0, 0);
        for (int i = 0; i < 100; ++i) {
            int work = 0;
            out_.Process(&work);
            KXPlayerMsg msg;
            if (replies_.Take(&msg) == 0 && msg.id == 3) {
                return msg.param;
            }
        }
        return -100;
    }
    void start(bool withMedia) {
        // Both flags are set before the threads exist: withMedia_ is a plain bool that the loop
        // thread reads, and a false running_ would end both loops at once.
        withMedia_ = withMedia;
        running_ = true;
        loop_ = std::thread([this] { loop(); });
        feeder_ = std::thread([this] { feed(); });
    }
    // May be called twice, by the test and again by the destructor; the joinable() checks make the
    // second call do nothing.
    void stop() {
        running_ = false;
        if (loop_.joinable()) {
            loop_.join();
        }
        if (feeder_.joinable()) {
            feeder_.join();
        }
    }
    std::vector<int32_t> described() {
        std::lock_guard<std::mutex> lock(mutex_);
        return described_;
    }
    KXPlayerDataOutRTSP& out() { return out_; }
    // Whether a session ever had the frame queues attached (it lets them go when it ends).
    bool attachedSeen() const { return attachedSeen_; }
    MBUFFER* audio() { return &audio_; }
    KXPlayerMsgQueue* replies() { return &replies_; }

private:
    void loop() {
        while (running_) {
            int work = 0;
            out_.Process(&work);
            attachedSeen_ = attachedSeen_ || out_.IsAttached() == 1;
            KXPlayerMsg msg;
            while (replies_.Take(&msg) == 0) {
                if (msg.id != 29) {
                    continue;
                }
                {
                    // The lock covers only the list, which the test thread may copy through
                    // described() while the loop runs.
                    std::lock_guard<std::mutex> lock(mutex_);
                    described_.push_back(msg.param);
                }
                KXPlayerMsg answer;
                // The request's param, the session number, is sent back unchanged so that the
                // answer names the session that asked. Type 3 announces media and 0 none; the
                // description is attached in both cases.
                KXPlayerMsgInit(&answer, 29, 0xFFFFFFFFu, msg.param, withMedia_ ? 3 : 0, 0);
                // A bytewise copy, so RTSPMEDIAINFO must stay trivially copyable and no larger
                // than the message payload.
                std::memcpy(answer.payload, &info_, sizeof(info_));
                answer.length = static_cast<int32_t>(sizeof(info_));
                commands_.Put(&answer);
            }
            KXWSleep(1);
        }
    }
    // Video units and 20 ms A-law chunks at their pace on a 90 kHz clock.
    void feed() {
        const uint64_t start = KXWGetTickCount();
        size_t v = 0;
        size_t a = 0;
        int64_t frame = 0;
        const Clip& c = clip();
        while (running_ && (v < c.units.size() || a < c.audio.size())) {
            const int64_t elapsed = static_cast<int64_t>(KXWGetTickCount() - start);
            // A frame lasts 40 ms, or 3600 ticks at 90 kHz: frame 25 is due after 1000 ms with
            // timestamp 90000. At most one unit is written per pass, so a late feeder catches up
            // step by step.
            if (v < c.units.size() && frame * 40 <= elapsed) {
                const Bytes& unit = c.units[v];
                MBUFFERFrameInfo info{};
                info.timestamp = frame * 3600;
                info.timestamp2 = -1;
                // When the write fails neither index moves, so the same unit is tried again with
                // the same timestamp on the next pass.
                if (MBUFFERWriteWithInfo(unit.data(), static_cast<int32_t>(unit.size()), &info,
                                         &video_) == 0) {
                    // The NAL header follows a four-byte start code. Only slices (types 1 and 5)
                    // advance the frame, so parameter sets share the timestamp of the picture
                    // after them. This counts correctly only with one slice per picture.
                    const int type = unit[4] & 0x1F;
                    frame += type == 1 || type == 5 ? 1 : 0;
                    ++v;
                }
            }
            // At 8000 one-byte samples a second, 160 bytes are 20 ms. With a at 480 the chunk is
            // 3, due after 60 ms with timestamp 5400.
            const int64_t chunk = static_cast<int64_t>(a) / 160;
            if (a < c.audio.size() && chunk * 20 <= elapsed) {
                MBUFFERFrameInfo info{};
                info.timestamp = chunk * 20 * 90;
                info.timestamp2 = -1;
                const int32_t n = static_cast<int32_t>(std::min<size_t>(160, c.audio.size() - a));
                if (MBUFFERWriteWithInfo(c.audio.data() + a, n, &info, &audio_) == 0) {
                    a += static_cast<size_t>(n);
                }
            }
            KXWSleep(2);
        }
    }

    KXPlayerDataOutRTSP out_;
    KXPlayerMsgQueue commands_;
    KXPlayerMsgQueue replies_;
    MBUFFER video_{};
    MBUFFER audio_{};
    RTSPMEDIAINFO info_;
    std::atomic<bool> running_{false};
    bool withMedia_ = true;
    std::atomic<bool> attachedSeen_{false};
    std::thread loop_;
    std::thread feeder_;
    std::mutex mutex_;
    std::vector<int32_t> described_;
};

class RtspOutPeer : public ::testing::Test {
protected:
    void SetUp() override {
        address_ = peers::enterNetworkNamespace();
        if (address_.empty()) {
            // A machine that does not allow namespaces skips the tests instead of failing them.
            GTEST_SKIP() << "no network namespace can be made here";
        }
        ASSERT_TRUE(clip().error.empty()) << clip().error;
        ASSERT_GT(clip().units.size(), 100u);
    }
    std::string address_;
};

}  // namespace

// While no client is attached the audio queue is kept at one frame; three idle connections
// take sessions 0-2, so ffprobe's DESCRIBE is session 3's message 29, and with the engine's
// H.264 + PCMA answer ffprobe reads both tracks.
TEST_F(RtspOutPeer, FfprobeReadsTheOutput) {
    FakeEngine engine("rtsp://" + address_ + ":18554/stream1");
    EXPECT_EQ(engine.out().GetPort(), 18554);
    ASSERT_EQ(engine.open(), 0);
    for (int i = 0; i < 5; ++i) {
        const uint8_t chunk[160] = {0xD5};
        MBUFFERFrameInfo info{160, 0, i * 1800, -1, 0};
        MBUFFERWriteWithInfo(chunk, 160, &info, engine.audio());
    }
    // Stepping from the test thread is allowed only because start() has not been called yet.
    for (int i = 0; i < 5; ++i) {
        int work = 0;
        engine.out().Process(&work);
    }
    EXPECT_EQ(MBUFFERCount(engine.audio()), 1);
    EXPECT_EQ(engine.out().IsAttached(), 0);

    // The clients stay in this vector to the end of the test, which keeps their connections open
    // while ffprobe connects.
    std::vector<std::unique_ptr<rtspservertest::Client>> idle;
    for (int i = 0; i < 3; ++i) {
        idle.push_back(std::make_unique<rtspservertest::Client>());
        ASSERT_TRUE(idle.back()->connect(address_, 18554));
    }
    // Waits up to about 2 s for all three sessions to be counted; if ffprobe came earlier it could
    // get a lower number than 3.
    for (int i = 0; i < 200 && engine.out().GetServer()->GetSessionCount() < 3; ++i) {
        KXWSleep(10);
    }
    engine.start(true);
    const auto r = testenv::runProcess(
        {"ffprobe", "-v", "error", "-rtsp_transport", "tcp", "-show_entries", "stream=codec_name",
         "-of", "compact", "rtsp://" + address_ + ":18554/stream1"},
        {}, 60000);
    engine.stop();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("codec_name=h264"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("codec_name=pcm_alaw"), std::string::npos) << r.out;
    const std::vector<int32_t> described = engine.described();
    ASSERT_FALSE(described.empty());
    EXPECT_EQ(described[0], 3);
    EXPECT_TRUE(engine.attachedSeen());
}

// An engine answer without media (type 0) makes the session answer 404.
TEST_F(RtspOutPeer, AnswerWithoutMediaIsNotFound) {
    FakeEngine engine("rtsp://" + address_ + ":18555/stream1");
    ASSERT_EQ(engine.open(), 0);
    // The feeder still fills both queues, so the 404 comes from the engine's answer and not from a
    // lack of frames.
    engine.start(false);
    const auto r = testenv::runProcess({"ffprobe", "-v", "error", "-rtsp_transport", "tcp",
                                        "rtsp://" + address_ + ":18555/stream1"},
                                       {}, 60000);
    engine.stop();
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("404"), std::string::npos) << r.err;
    EXPECT_EQ(engine.described().size(), 1u);
}
