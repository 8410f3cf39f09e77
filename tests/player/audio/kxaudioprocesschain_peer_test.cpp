// The audio chain's stages against signals made by real programs: speech from espeak-ng, tones
// and noise from sox, and levels measured by sox's stat effect.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "player/audio/kx_howling_suppressor.h"
#include "player/audio/kx_vad_detector.h"
#include "player/audio/kx_webrtc_legacy.h"
#include "player/audio/kxaudioprocesschain.h"
#include "player/audio/kxplayeraudiopostprocess.h"
#include "tests/peers/process.h"
#include "tests/player/audio/audio_chain_fixtures.h"
#include "tests/player/render_fixtures.h"
#include "tests/support/test_env.h"

namespace {

using audiofix::Frame;

bool runTool(const std::vector<std::string>& argv, std::string* output = nullptr) {
    peers::Process tool;
    if (!tool.start(argv)) {
        return false;
    }
    const int status = tool.wait(60000);
    if (output != nullptr) {
        *output = tool.output();
    }
    return status == 0;
}

std::vector<int16_t> readRaw(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

void writeRaw(const std::string& path, const std::vector<int16_t>& samples) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(samples.data()),
              static_cast<std::streamsize>(samples.size() * 2));
}

std::vector<std::string> rawFormat(int rate) {
    return {"-t", "raw", "-r", std::to_string(rate), "-b", "16", "-c", "1", "-e", "signed-integer"};
}

// A signal made by sox's synth effect, as raw mono S16.
std::vector<int16_t> synth(const std::string& dir, int rate, const std::vector<std::string>& args) {
    const std::string path = dir + "/synth_" + std::to_string(rate) + ".raw";
    std::vector<std::string> argv = {"sox", "-n"};
    for (const std::string& a : rawFormat(rate)) {
        argv.push_back(a);
    }
    argv.push_back(path);
    argv.push_back("synth");
    argv.insert(argv.end(), args.begin(), args.end());
    EXPECT_TRUE(runTool(argv));
    return readRaw(path);
}

// Spoken text from espeak-ng, converted by sox to raw mono S16 at the rate.
std::vector<int16_t> speech(const std::string& dir, int rate, const std::string& text) {
    const std::string wav = dir + "/speech.wav";
    EXPECT_TRUE(runTool({"espeak-ng", "-w", wav, text}));
    const std::string raw = dir + "/speech_" + std::to_string(rate) + ".raw";
    std::vector<std::string> argv = {"sox", wav};
    for (const std::string& a : rawFormat(rate)) {
        argv.push_back(a);
    }
    argv.push_back(raw);
    EXPECT_TRUE(runTool(argv));
    return readRaw(raw);
}

// sox's RMS amplitude (0..1) of a raw file, after skipping `skipSeconds`.
double soxRms(const std::string& dir, const std::vector<int16_t>& samples, int rate,
              double skipSeconds) {
    static int n = 0;
    const std::string path = dir + "/measure_" + std::to_string(n++) + ".raw";
    writeRaw(path, samples);
    std::vector<std::string> argv = {"sox"};
    for (const std::string& a : rawFormat(rate)) {
        argv.push_back(a);
    }
    argv.insert(argv.end(), {path, "-n", "trim", std::to_string(skipSeconds), "stat"});
    std::string out;
    EXPECT_TRUE(runTool(argv, &out));
    const size_t at = out.find("RMS     amplitude:");
    EXPECT_NE(std::string::npos, at) << out;
    return at == std::string::npos ? 0.0 : std::stod(out.substr(at + 18));
}

// Runs a chain over a whole signal in frames of `frame` samples: what comes out, in order.
std::vector<int16_t> runChain(KXAudioProcessChain* chain, const std::vector<int16_t>& signal,
                              int rate, int frame, const std::vector<int16_t>* farEnd = nullptr,
                              int farDelayMs = 0) {
    auto in = audiofix::poolQueue();
    auto far = audiofix::poolQueue();
    auto out = audiofix::poolQueue(20, 200000);
    chain->SetQueues(in.get(), out.get(), farEnd != nullptr ? far.get() : nullptr);
    std::vector<int16_t> result;
    size_t nearPos = 0;
    size_t farPos = 0;
    const int64_t frameMs = frame * 1000 / rate;
    for (int pass = 0; pass < 200000; ++pass) {
        if (farEnd != nullptr) {
            // The far end plays ahead of its echo in the near end by the delay.
            while (farPos < farEnd->size() &&
                   static_cast<int64_t>(farPos) * 1000 / rate <
                       static_cast<int64_t>(nearPos) * 1000 / rate + farDelayMs + 5 * frameMs) {
                std::vector<int16_t> piece(
                    farEnd->begin() + static_cast<long>(farPos),
                    farEnd->begin() + static_cast<long>(std::min(farPos + frame, farEnd->size())));
                if (!audiofix::push(far.get(), piece, rate, static_cast<int64_t>(farPos),
                                    1000 + static_cast<int64_t>(farPos) * 1000 / rate)) {
                    break;
                }
                farPos += piece.size();
            }
        }
        if (nearPos < signal.size()) {
            std::vector<int16_t> piece(
                signal.begin() + static_cast<long>(nearPos),
                signal.begin() + static_cast<long>(std::min(nearPos + frame, signal.size())));
            if (audiofix::push(in.get(), piece, rate, static_cast<int64_t>(nearPos),
                               1000 + static_cast<int64_t>(nearPos) * 1000 / rate + farDelayMs)) {
                nearPos += piece.size();
            }
        } else if (chain->State() == 0) {
            chain->FinishInput();
        }
        chain->Process();
        Frame f;
        while (audiofix::pop(out.get(), &f)) {
            result.insert(result.end(), f.samples.begin(), f.samples.end());
        }
        if (chain->IsFinished()) {
            break;
        }
    }
    return result;
}

class AudioChainPeer : public ::testing::Test {
protected:
    std::string dir = testenv::makeTempDir("audiochain");
};

}  // namespace

// espeak-ng speech then silence: the record's flag turns on at the first voiced frame, stays on
// for 16 silent frames and turns off on the 17th; `changed` is 1 on those two frames only.
TEST_F(AudioChainPeer, VoiceRecordHoldsSixteenFrames) {
    std::vector<int16_t> voice = speech(dir, 8000, "Hello, this is a short test of the detector.");
    ASSERT_GT(voice.size(), 8000u);
    // Cut after the loudest 30-ms frame so that the speech ends on a frame the detector hears.
    size_t loudest = 0;
    double best = 0;
    for (size_t f = 0; f + 240 <= voice.size(); f += 240) {
        double e = 0;
        for (size_t i = f; i < f + 240; ++i) {
            e += double(voice[i]) * voice[i];
        }
        if (e > best) {
            best = e;
            loudest = f;
        }
    }
    voice.resize(loudest + 240);
    const size_t speechFrames = voice.size() / 240;
    voice.resize((speechFrames + 40) * 240, 0);
    VadDetector record;
    ASSERT_EQ(0, vad_detector_init(&record));
    // The library's own verdicts on the same attenuated frames, to know where voice ends for it
    // (it keeps a short hangover of its own).
    void* raw = WebRtcVad_Create();
    ASSERT_NE(nullptr, raw);
    ASSERT_EQ(0, WebRtcVad_Init(raw));
    ASSERT_EQ(0, WebRtcVad_set_mode(raw, 3));
    int firstOn = -1;
    int lastHeard = -1;
    std::vector<int> changes;
    std::vector<int> flags;
    for (size_t f = 0; f < speechFrames + 40; ++f) {
        std::vector<int16_t> frame(voice.begin() + static_cast<long>(f * 240),
                                   voice.begin() + static_cast<long>(f * 240 + 240));
        std::vector<int16_t> scaled(frame);
        audio_scale_q8(scaled.data(), 240, 20);
        if (WebRtcVad_Process(raw, 8000, scaled.data(), 240) == 1) {
            lastHeard = static_cast<int>(f);
        }
        ASSERT_EQ(0, vad_detector_process(frame.data(), 240, 8000, &record));
        flags.push_back(record.voice);
        if (record.changed) {
            changes.push_back(static_cast<int>(f));
            if (record.voice == 1 && firstOn < 0) {
                firstOn = static_cast<int>(f);
            }
        }
    }
    WebRtcVad_Free(raw);
    vad_detector_free(&record);
    ASSERT_GE(firstOn, 0);
    ASSERT_GE(lastHeard, static_cast<int>(speechFrames) - 1) << "speech ends on a heard frame";
    ASSERT_LT(lastHeard + 17, static_cast<int>(flags.size()));
    ASSERT_GE(changes.size(), 2u);
    EXPECT_EQ(firstOn, changes.front());
    const int off = lastHeard + 17;  // the 17th frame the detector hears nothing in
    EXPECT_EQ(off, changes.back());
    for (int f = lastHeard; f < off; ++f) {
        EXPECT_EQ(1, flags[static_cast<size_t>(f)]) << f;
    }
    EXPECT_EQ(0, flags[static_cast<size_t>(off)]);
    for (size_t i = 1; i + 1 < changes.size(); ++i) {
        // Between the two, a change can only come from a pause longer than the hold.
        EXPECT_LT(changes[i], lastHeard) << i;
    }
}

// A notch at F with quality 50 takes a tone at F down by more than 30 dB and passes a tone an
// octave up within 1 dB (levels by sox stat, after the filter settled).
TEST_F(AudioChainPeer, NotchCutsItsToneAndPassesTheOctave) {
    struct Case {
        double tone;
        double minDb, maxDb;
    } cases[] = {{1000, -200, -30}, {2000, -1, 1}, {500, -1, 1}};
    for (const Case& c : cases) {
        std::vector<int16_t> tone =
            synth(dir, 8000, {"2", "sine", std::to_string(static_cast<int>(c.tone)), "vol", "0.5"});
        ASSERT_EQ(16000u, tone.size());
        BiquadSection notch{};
        ASSERT_EQ(0, notch_design(&notch, 1000.0f, 50.0f, 8000.0f));
        std::vector<int16_t> out(tone.size());
        ASSERT_EQ(0, biquad_cascade_process(tone.data(), out.data(), static_cast<int>(tone.size()),
                                            1, &notch, 1));
        const double in = soxRms(dir, tone, 8000, 0.5);
        const double o = soxRms(dir, out, 8000, 0.5);
        const double db = o > 0 ? 20 * std::log10(o / in) : -200;
        EXPECT_GT(db, c.minDb) << c.tone;
        EXPECT_LT(db, c.maxDb) << c.tone;
    }
}

// Noise suppression lowers sox's white noise once it has learnt it.
TEST_F(AudioChainPeer, NoiseSuppressionLowersWhiteNoise) {
    std::vector<int16_t> noise = synth(dir, 16000, {"4", "whitenoise", "vol", "0.1"});
    KXAudioProcessChain chain;
    chain.EnableStage(1, 1);
    std::vector<int16_t> out = runChain(&chain, noise, 16000, 320);
    ASSERT_GE(out.size(), noise.size() - 320);
    const double in = soxRms(dir, noise, 16000, 2.0);
    const double o = soxRms(dir, out, 16000, 2.0);
    EXPECT_LT(20 * std::log10(o / in), -6.0);
}

// Echo control lowers a delayed copy of the far end (speech) in the near end once converged.
TEST_F(AudioChainPeer, EchoControlLowersTheFarEndCopy) {
    std::vector<int16_t> far = speech(dir, 16000,
                                      "The quick brown fox jumps over the lazy dog. "
                                      "Five boxing wizards jump quickly. How vexingly quick "
                                      "daft zebras jump. Pack my box with five dozen jugs.");
    const size_t delay = 16000 * 40 / 1000;
    std::vector<int16_t> nearEnd(far.size() + delay, 0);
    for (size_t i = 0; i < far.size(); ++i) {
        nearEnd[i + delay] = static_cast<int16_t>(far[i] / 2);
    }
    KXAudioProcessChain chain;
    chain.EnableStage(0, 1);
    std::vector<int16_t> out = runChain(&chain, nearEnd, 16000, 160, &far, 0);
    ASSERT_GT(out.size(), nearEnd.size() / 2);
    const double seconds = double(out.size()) / 16000;
    const double skip = seconds / 2;
    std::vector<int16_t> nearPart(nearEnd.begin(), nearEnd.begin() + static_cast<long>(out.size()));
    const double in = soxRms(dir, nearPart, 16000, skip);
    const double o = soxRms(dir, out, 16000, skip);
    EXPECT_LT(20 * std::log10(o / in), -6.0);
}

// Gain control (mode 2) raises a -30 dBFS tone once settled, and its limiter keeps a -1 dBFS
// tone from clipping.
TEST_F(AudioChainPeer, GainControlRaisesQuietAndLimitsLoud) {
    std::vector<int16_t> quiet = synth(dir, 16000, {"6", "sine", "440", "vol", "0.0316"});
    KXAudioProcessChain chain;
    chain.EnableStage(4, 1);
    std::vector<int16_t> out = runChain(&chain, quiet, 16000, 160);
    ASSERT_GE(out.size(), quiet.size() - 160);
    const double in = soxRms(dir, quiet, 16000, 4.0);
    const double o = soxRms(dir, out, 16000, 4.0);
    EXPECT_GT(20 * std::log10(o / in), 6.0);

    std::vector<int16_t> loud = synth(dir, 16000, {"4", "sine", "440", "vol", "0.891"});
    KXAudioProcessChain limited;
    limited.EnableStage(4, 1);
    std::vector<int16_t> out2 = runChain(&limited, loud, 16000, 160);
    ASSERT_GE(out2.size(), loud.size() - 160);
    int clipped = 0;
    for (int16_t s : out2) {
        clipped += (s == 32767 || s == -32768) ? 1 : 0;
    }
    EXPECT_EQ(0, clipped);
    EXPECT_GT(soxRms(dir, out2, 16000, 2.0), 0.3);
}

// Voice detection alone: the render engine's post-process posts 16/9 events from espeak-ng
// speech while the sound goes straight from the decoder to the output.
TEST_F(AudioChainPeer, VoiceDetectionAlonePostsEventsWithTheRenderEngine) {
    std::vector<int16_t> voice = speech(dir, 8000, "Hello there, can you hear me now?");
    voice.resize(voice.size() + 8000 * 2, 0);
    renderfix::Harness h;
    h.addProgram(false, true, nullptr, new renderfix::ScriptedDecoder(true));
    h.play();
    h.step(2);
    h.post(0x040E0046, 6, 0, renderfix::Harness::be32({1, 1}));
    h.step(3);
    KXPlayerProgram* program = h.program();
    ASSERT_NE(nullptr, program->postProcess);
    EXPECT_EQ(&h.audioFrames, program->audioRender) << "no queue of its own for voice alone";
    size_t pos = 0;
    int64_t pts = 0;
    std::vector<int32_t> events;
    for (int pass = 0; pass < 5000 && pos < voice.size(); ++pass) {
        if (h.audioFrames.FreeCount() > 1) {
            KXPlayerFrameSlot* slot = h.audioFrames.Reserve(0);
            ASSERT_NE(nullptr, slot);
            std::vector<int16_t> piece(voice.begin() + static_cast<long>(pos),
                                       voice.begin() + static_cast<long>(pos + 160));
            av_frame_unref(slot->frame);
            slot->frame->buf[0] = av_buffer_alloc(320);
            slot->frame->data[0] = slot->frame->buf[0]->data;
            slot->frame->linesize[0] = 320;
            std::memcpy(slot->frame->data[0], piece.data(), 320);
            slot->kind = KX_PLAYER_SLOT_KIND_FRAME;
            slot->pts = pts;
            slot->clockRate = 8000;
            slot->mark = 0;
            slot->sampleRate = 8000;
            slot->channels = 1;
            slot->bitsPerSample = 16;
            slot->samples = 160;
            h.audioFrames.Commit();
            pos += 160;
            pts += 160;
        }
        h.step();
        // The renderer's part: the oldest frames go out as the decoder's queue fills.
        if (h.audioFrames.Count() > 6) {
            __atomic_store_n(&h.audioFrames.Front()->mark, 1, __ATOMIC_RELEASE);
            h.audioFrames.PopFront();
        }
    }
    for (const KXPlayerMsg& m : h.fromEngine) {
        if (m.id == 16 && m.param == 9) {
            ASSERT_EQ(4, m.length);
            events.push_back(renderfix::payloadI32(m, 0));
        }
    }
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(1, events.front());
    EXPECT_EQ(0, events.back());
    EXPECT_EQ(&h.audioFrames, program->audioRender);
}
