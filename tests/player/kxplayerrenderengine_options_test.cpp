#include "player/engine/kxplayerrenderengine.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/player/render_fixtures.h"

// Render commands and packet records that the everyday playback does not use: a program set up
// again, a picture copied into the caller's record, a copy of the played sound, the sound
// marker, sound in WAV frames and rendering switched on.
namespace {

using renderfix::address;
using renderfix::Harness;
using renderfix::payloadI32;
using renderfix::payloadI64At;
using renderfix::putPacket;
using renderfix::ScriptedDecoder;

constexpr int64_t kFrame = 3600;  // 40 ms at 90 kHz

// Plays program 1 from a key frame with three pictures behind it.
void startVideo(Harness& h) {
    h.play();
    putPacket(&h.videoPackets, 0, 0, {28});
    for (int i = 1; i < 4; ++i) {
        putPacket(&h.videoPackets, i * kFrame);
    }
    h.step(6);
}

int countFrom(const Harness& h, uint32_t id, uint32_t arg) {
    int n = 0;
    for (const KXPlayerMsg& m : h.fromEngine) {
        n += m.id == id && m.arg == arg ? 1 : 0;
    }
    return n;
}

// Set-up 15 with `param` 2 re-attaches a program: the component gets the program's render queues
// again (not a removal), and the command is answered once the component has.
TEST(KXPlayerRenderEngineOptions, ReattachIsAcknowledged) {
    Harness h;
    h.addProgram(true, true, nullptr, nullptr);
    const size_t before = h.toComponent.size();
    h.componentAnswers = false;
    h.post(15, 2, 0, Harness::be32({1, 1}), 88);
    h.step(3);
    EXPECT_EQ(countFrom(h, 15, 88), 0) << "answered only after the component";
    ASSERT_EQ(h.toComponent.size(), before + 1);
    const KXPlayerMsg& sent = h.toComponent.back();
    EXPECT_EQ(sent.id, 15u);
    EXPECT_EQ(sent.param, 2);
    EXPECT_EQ(payloadI32(sent, 0), 1);
    EXPECT_EQ(payloadI64At(sent, 4), static_cast<int64_t>(address(&h.videoFrames)));
    EXPECT_EQ(payloadI64At(sent, 12), static_cast<int64_t>(address(&h.audioFrames)));
    h.answerHeld();
    h.step(3);
    EXPECT_EQ(countFrom(h, 15, 88), 1);
    EXPECT_EQ(h.renderModes(1, 4), 0);
    EXPECT_EQ(h.program()->active, 1);
}

// 0x040E0043 gives a program a picture record: the next step with a picture held converts it
// into the record and posts 0x40060044 {program, record} once.
TEST(KXPlayerRenderEngineOptions, PictureRecordGetsTheNextPicture) {
    Harness h;
    h.addProgram(true, false, new ScriptedDecoder(false), nullptr);
    startVideo(h);
    ASSERT_EQ(h.program()->started, 1);
    KXPlayerFrameSlot record{};
    std::vector<uint8_t> payload = Harness::be32({1});
    Harness::append64(&payload, static_cast<int64_t>(address(&record)));
    h.post(0x040E0043, 0, 0, payload, 62);
    h.step();
    EXPECT_EQ(countFrom(h, 0x040E0043, 62), 1) << "echoed";
    putPacket(&h.videoPackets, 4 * kFrame);
    putPacket(&h.videoPackets, 5 * kFrame);
    h.step(4);
    std::vector<const KXPlayerMsg*> copied;
    for (const KXPlayerMsg& m : h.fromEngine) {
        if (m.id == 0x40060044u) {
            copied.push_back(&m);
        }
    }
    ASSERT_EQ(copied.size(), 1u);
    EXPECT_EQ(payloadI32(*copied[0], 0), 1);
    EXPECT_EQ(payloadI64At(*copied[0], 4), static_cast<int64_t>(address(&record)));
    EXPECT_EQ(h.program()->pictureRecord, nullptr);
}

// A decoded block of 16-bit mono sound whose samples all hold `fill`.
void putSound(KXPlayerFrameQueue* queue, int64_t pts, uint8_t fill) {
    KXPlayerFrameSlot* slot = queue->Reserve(0);
    ASSERT_NE(slot, nullptr);
    ASSERT_NE(slot->frame, nullptr);
    AVFrame* frame = slot->frame;
    av_frame_unref(frame);
    frame->format = AV_SAMPLE_FMT_S16;
    frame->nb_samples = 160;
    frame->sample_rate = 8000;
    av_channel_layout_default(&frame->ch_layout, 1);
    ASSERT_EQ(av_frame_get_buffer(frame, 0), 0);
    std::memset(frame->data[0], fill, 320);
    slot->kind = KX_PLAYER_SLOT_KIND_FRAME;
    slot->format = KX_PLAYER_SAMPLEFMT_S16;
    slot->pts = pts;
    slot->clockRate = 8000;
    slot->mark = 0;
    slot->sampleRate = 8000;
    slot->channels = 1;
    slot->bitsPerSample = 16;
    slot->samples = 160;
    queue->Commit();
}

// Audio option 3 sets a program's sound copy queue (echoed): every block played is copied into
// it, samples and format, in order.
TEST(KXPlayerRenderEngineOptions, AudioCopyQueueReceivesWhatIsPlayed) {
    Harness h;
    h.addProgram(false, true, nullptr, nullptr);
    KXPlayerFrameQueue copy{10, -1};
    std::vector<uint8_t> payload = Harness::be32({1, 0});
    Harness::append64(&payload, static_cast<int64_t>(address(&copy)));
    h.post(0x040E0046, 3, 0, payload, 61);
    h.step();
    EXPECT_EQ(countFrom(h, 0x040E0046, 61), 1);
    KXPlayerProgram* p = h.program();
    ASSERT_EQ(p->audioCopy, &copy);
    p->started = 1;
    KXPlayerRenderState state;
    std::memset(&state, 0xFF, sizeof(state));
    putSound(&h.audioFrames, 160, 0x11);
    putSound(&h.audioFrames, 320, 0x22);
    EXPECT_EQ(p->ReleaseAudio(0, state), 1);
    EXPECT_EQ(p->ReleaseAudio(0, state), 1);
    ASSERT_EQ(copy.Count(), 2);
    const uint8_t fills[] = {0x11, 0x22};
    int i = 0;
    for (KXPlayerFrameSlot* slot = copy.Front(); slot != nullptr; slot = copy.NextSlot(slot), ++i) {
        EXPECT_EQ(slot->pts, 160 * (i + 1));
        EXPECT_EQ(slot->samples, 160);
        EXPECT_EQ(slot->sampleRate, 8000);
        EXPECT_EQ(slot->channels, 1);
        ASSERT_NE(slot->frame, nullptr);
        ASSERT_NE(slot->frame->data[0], nullptr);
        EXPECT_EQ(slot->frame->data[0][0], fills[i]);
        EXPECT_EQ(slot->frame->data[0][319], fills[i]);
    }
}

// A sound packet with the marker bit arms the sound marker at its pts; when the sound reaches it
// the program's output is paused (render mode 2) once and the marker disarmed. Without the bit
// nothing pauses.
TEST(KXPlayerRenderEngineOptions, AudioMarkerPausesAtItsSound) {
    for (const bool marked : {false, true}) {
        SCOPED_TRACE(marked);
        Harness h;
        h.addProgram(false, true, nullptr, new ScriptedDecoder(true));
        h.play();
        const int pausesBefore = h.renderModes(1, 2);
        putPacket(&h.audioPackets, 0);
        putPacket(&h.audioPackets, 160);
        if (marked) {
            putPacket(&h.audioPackets, 320, 0, {23});
        } else {
            putPacket(&h.audioPackets, 320);
        }
        putPacket(&h.audioPackets, 480);
        h.step(2);
        KXPlayerProgram* p = h.program();
        if (marked) {
            EXPECT_EQ(p->audioMarkerPts, 320);
        }
        h.step(10);
        EXPECT_EQ(h.renderModes(1, 2) - pausesBefore, marked ? 1 : 0);
        EXPECT_EQ(p->audioMarkerArmed, 0);
    }
}

// A WAV header for A-law sound at 8 kHz, mono, `bytes` of data.
std::vector<uint8_t> alawWavHeader(uint32_t bytes) {
    std::vector<uint8_t> h;
    auto le = [&](uint32_t v, int n) {
        for (int i = 0; i < n; ++i) {
            h.push_back(static_cast<uint8_t>(v >> (8 * i)));
        }
    };
    auto text = [&](const char* s) { h.insert(h.end(), s, s + 4); };
    text("RIFF");
    le(36 + bytes, 4);
    text("WAVE");
    text("fmt ");
    le(16, 4);
    le(6, 2);     // A-law
    le(1, 2);     // channels
    le(8000, 4);  // sample rate
    le(8000, 4);  // byte rate
    le(1, 2);     // block align
    le(8, 2);     // bits per sample
    text("data");
    le(bytes, 4);
    return h;
}

// Codec 220 packets carry their format in a WAV header: the decoder is made for the format the
// header names, and only the bytes after the header are decoded (160 A-law bytes, 160 samples).
TEST(KXPlayerRenderEngineOptions, WavFramesNameTheirOwnFormat) {
    Harness h;
    h.addProgram(false, true, nullptr, nullptr, 220);
    EXPECT_EQ(h.program()->audioDecoder, nullptr);
    h.play();
    for (int i = 0; i < 3; ++i) {
        std::vector<uint8_t> packet = alawWavHeader(160);
        packet.insert(packet.end(), 160, 0xD5);
        putPacket(&h.audioPackets, i * 160, 0, {}, 0, packet);
    }
    h.step(6);
    KXPlayerProgram* p = h.program();
    ASSERT_NE(p->audioDecoder, nullptr);
    EXPECT_EQ(p->audioCodecPacket, 220);
    EXPECT_EQ(p->audioCodecDecoder, 210);
    KXPlayerFrameSlot* first = h.audioFrames.Front();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->samples, 160);
    EXPECT_EQ(first->sampleRate, 8000);
    EXPECT_EQ(first->channels, 1);
}

// With rendering off a started program is rendered in mode 2 and reports no first picture;
// switching rendering on (no reply) puts every started program in mode 1 once, and the first
// picture is then reported. Switching it on again changes nothing.
TEST(KXPlayerRenderEngineOptions, RenderEnableResumesStartedPrograms) {
    Harness h;
    h.addProgram(true, false, new ScriptedDecoder(false), nullptr);
    h.post(0x040E005A, 0);
    h.step();
    startVideo(h);
    ASSERT_EQ(h.program()->started, 1);
    EXPECT_GE(h.renderModes(1, 2), 1);
    EXPECT_EQ(h.renderModes(1, 1), 0);
    EXPECT_EQ(h.count(h.fromEngine, 16, 4), 0);
    h.post(0x040E005A, 1);
    h.step(3);
    EXPECT_EQ(h.renderModes(1, 1), 1);
    EXPECT_EQ(h.count(h.fromEngine, 16, 4), 1);
    h.post(0x040E005A, 1);
    h.step(3);
    EXPECT_EQ(h.renderModes(1, 1), 1);
    int replies = 0;
    for (const KXPlayerMsg& m : h.fromEngine) {
        replies += m.id == 0x040E005Au ? 1 : 0;
    }
    EXPECT_EQ(replies, 0);
}

}  // namespace
