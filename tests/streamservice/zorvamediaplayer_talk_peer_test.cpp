#include "streamservice/zorvamediaplayer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "player/engine/kxplayerframequeue.h"
#include "player/io/kxplayerdataout.h"
#include "stub_player.h"
#include "tests/support/peer_process.h"
#include "tests/support/test_env.h"
#include "util/container/mbuffersys.h"

extern "C" {
#include <libavutil/frame.h>
}

// Talk-back end to end: a tone made by sox goes through the talk frame queue, the encode
// pipeline and the RTP packer into the talk data out; the mu-law frames that arrive are decoded
// by ffmpeg and measured by sox.
namespace {

// The talk output: keeps every byte the engine writes into its input buffer.
class CaptureOut : public KXPlayerDataOut {
public:
    int Open() override {
        m_state = 1;
        return 0;
    }
    int Process(int* didWork) override {
        KXPlayerDataOut::Process(didWork);
        if (m_input != nullptr) {
            const int32_t n = MBUFFERSYSBufferDataSize(m_input);
            if (n > 0) {
                std::vector<uint8_t> chunk(static_cast<size_t>(n));
                MBUFFERSYSBufferRead(chunk.data(), n, m_input);
                std::lock_guard<std::mutex> lock(mutex);
                bytes.insert(bytes.end(), chunk.begin(), chunk.end());
            }
        }
        return 0;
    }
    std::vector<uint8_t> take() {
        std::lock_guard<std::mutex> lock(mutex);
        return bytes;
    }
    std::mutex mutex;
    std::vector<uint8_t> bytes;
};

struct Captured {
    std::mutex mutex;
    CaptureOut* out = nullptr;
};

class TalkPlayer : public streamtest::StubPlayer {
public:
    explicit TalkPlayer(Captured* captured) : captured_(captured) {}
    // The media thread steps the engine while it has work: it sleeps only when the engine idles.
    int IsIdle() override { return KXMediaPlayer::IsIdle(); }
    KXPlayerDataOut* CreateDataOut() override {
        auto* out = new CaptureOut();
        std::lock_guard<std::mutex> lock(captured_->mutex);
        captured_->out = out;
        return out;
    }

private:
    Captured* captured_;
};

// The payloads of the '$' units (RTP packets) of a framed stream.
std::vector<std::vector<uint8_t>> rtpPayloads(const std::vector<uint8_t>& stream) {
    std::vector<std::vector<uint8_t>> out;
    size_t at = 0;
    while (at + 4 <= stream.size()) {
        const uint8_t marker = stream[at];
        const size_t length = (static_cast<size_t>(stream[at + 2]) << 8) | stream[at + 3];
        if (at + 4 + length > stream.size()) {
            break;
        }
        const uint8_t* body = stream.data() + at + 4;
        if (marker == '$' && length >= 12) {
            size_t header = 12 + 4 * (body[0] & 0x0F);
            if ((body[0] & 0x10) && length >= header + 4) {
                header += 4 + 4 * ((static_cast<size_t>(body[header + 2]) << 8) | body[header + 3]);
            }
            if (header <= length) {
                out.emplace_back(body + header, body + length);
            }
        }
        at += 4 + length;
    }
    return out;
}

// A 1 kHz tone at 16 kHz, mono, from sox, through StartTalkOut: 1,024-byte mu-law frames whose
// decoded sound sox measures at 1 kHz.
TEST(ZorvaMediaPlayerTalkPeerTest, ToneArrivesAsMuLawFramesAtItsFrequency) {
    const std::string dir = testenv::makeTempDir("talk");
    const std::string tone = dir + "/tone.raw";
    const testenv::ProcessResult made =
        testenv::runProcess({"sox", "-n", "-r", "16000", "-c", "1", "-b", "16", "-e",
                             "signed-integer", tone, "synth", "2", "sine", "1000", "vol", "0.5"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const std::string pcm = testenv::readFile(tone);
    ASSERT_EQ(pcm.size(), 64000u);
    const auto* samples = reinterpret_cast<const int16_t*>(pcm.data());
    const int total = static_cast<int>(pcm.size() / 2);

    Captured captured;
    TalkPlayer player(&captured);
    ASSERT_EQ(player.StartTalkOut(0, nullptr, true), 0);
    KXPlayerFrameQueue* queue = player.GetTalkFrameQueue();
    ASSERT_NE(queue, nullptr);
    // 20 ms blocks, as a capture device gives them.
    constexpr int kBlock = 320;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int at = 0; at < total && std::chrono::steady_clock::now() < deadline;) {
        KXPlayerFrameSlot* slot = queue->Reserve(0);
        if (slot == nullptr) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        std::memcpy(slot->frame->data[0], samples + at, kBlock * sizeof(int16_t));
        slot->kind = KX_PLAYER_SLOT_KIND_FRAME;
        slot->format = 20;
        slot->pts = 1 + at;
        slot->clockRate = 16000;
        slot->sampleRate = 16000;
        slot->channels = 1;
        slot->bitsPerSample = 16;
        slot->samples = kBlock;
        queue->Commit();
        queue->SignalConsumer();
        at += kBlock;
    }
    // 32,000 samples: 31 whole frames of 1,024 bytes, of which the packer sends the 30 that
    // another frame follows.
    std::vector<std::vector<uint8_t>> frames;
    while (std::chrono::steady_clock::now() < deadline) {
        std::vector<uint8_t> bytes;
        {
            std::lock_guard<std::mutex> lock(captured.mutex);
            if (captured.out != nullptr) {
                bytes = captured.out->take();
            }
        }
        frames = rtpPayloads(bytes);
        if (frames.size() >= 30) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(frames.size(), 30u);
    std::string law;
    for (const std::vector<uint8_t>& f : frames) {
        EXPECT_EQ(f.size(), 1024u);
        law.append(reinterpret_cast<const char*>(f.data()), f.size());
    }
    const std::string lawPath = dir + "/talk.ulaw";
    const std::string decoded = dir + "/talk.s16";
    testenv::writeFile(lawPath, law);
    const testenv::ProcessResult d =
        testenv::runProcess({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "mulaw",
                             "-ar", "16000", "-ac", "1", "-i", lawPath, "-f", "s16le", decoded});
    ASSERT_EQ(d.exitCode, 0) << d.err;
    const testenv::ProcessResult stat =
        testenv::runProcess({"sox", "-t", "raw", "-r", "16000", "-e", "signed-integer", "-b", "16",
                             "-c", "1", decoded, "-n", "stat"});
    ASSERT_EQ(stat.exitCode, 0) << stat.err;
    const size_t at = stat.err.find("Rough   frequency:");
    ASSERT_NE(at, std::string::npos) << stat.err;
    const double hz = std::atof(stat.err.c_str() + at + std::strlen("Rough   frequency:"));
    EXPECT_NEAR(hz, 1000.0, 30.0) << stat.err;
}

}  // namespace
