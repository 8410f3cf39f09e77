#include "player/audio/kx_vad_detector.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

// "MUTE" with its zero byte needs 40 samples; bits go least significant first into bit 0 of
// samples 0-39 and nothing else changes.
TEST(LsbText, EmbedMuteAndReadBack) {
    std::vector<int16_t> samples(48, 0x1234);
    EXPECT_EQ(-1, lsb_embed_text(samples.data(), 39, "MUTE"));
    EXPECT_EQ(-1, lsb_embed_text(nullptr, 48, "MUTE"));
    EXPECT_EQ(-1, lsb_embed_text(samples.data(), 48, nullptr));
    ASSERT_EQ(0, lsb_embed_text(samples.data(), 40, "MUTE"));
    const int first[8] = {1, 0, 1, 1, 0, 0, 1, 0};  // 0x4D
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(first[i], samples[i] & 1) << i;
    }
    for (int i = 0; i < 48; ++i) {
        EXPECT_EQ(0x1234 >> 1, samples[i] >> 1) << i;
    }
    for (int i = 32; i < 48; ++i) {
        EXPECT_EQ(0, samples[i] & 1) << i;  // the zero byte, and the untouched tail
    }
    uint8_t out[5] = {};
    ASSERT_EQ(0, lsb_extract_bytes(samples.data(), 40, out, 5));
    EXPECT_EQ(0, std::memcmp(out, "MUTE", 5));
    EXPECT_EQ(-1, lsb_extract_bytes(samples.data(), 39, out, 5));
    // Fuzz finding: no samples at all (a null buffer) is refused even when nothing is asked.
    EXPECT_EQ(-1, lsb_extract_bytes(nullptr, 0, out, 0));
    EXPECT_EQ(0, lsb_extract_bytes(samples.data(), 0, out, 0));
}

// Q8 scaling: 20/256 attenuates (arithmetic shift), 256 and above leave the samples alone.
TEST(AudioScaleQ8, AttenuatesBelowUnity) {
    int16_t s[3] = {25600, -25600, -1};
    audio_scale_q8(s, 3, 20);
    EXPECT_EQ(2000, s[0]);
    EXPECT_EQ(-2000, s[1]);
    EXPECT_EQ(-1, s[2]);
    for (int g : {256, 300}) {
        int16_t t[2] = {1234, -4321};
        audio_scale_q8(t, 2, g);
        EXPECT_EQ(1234, t[0]);
        EXPECT_EQ(-4321, t[1]);
    }
}

// The record starts without voice, refuses null pointers, and reports a detector error (an
// unsupported frame length) as a change to -1.
TEST(VadDetector, InitErrorsAndDetectorFailure) {
    EXPECT_EQ(-1, vad_detector_init(nullptr));
    VadDetector record;
    ASSERT_EQ(0, vad_detector_init(&record));
    EXPECT_EQ(16, record.holdFrames);
    EXPECT_EQ(3, record.mode);
    EXPECT_EQ(20, record.gain);
    EXPECT_EQ(0, record.voice);
    std::vector<int16_t> silence(240, 0);
    ASSERT_EQ(0, vad_detector_process(silence.data(), 240, 8000, &record));
    EXPECT_EQ(0, record.voice);
    EXPECT_EQ(0, record.changed);
    std::vector<int16_t> odd(123, 0);
    ASSERT_EQ(0, vad_detector_process(odd.data(), 123, 8000, &record));
    EXPECT_EQ(-1, record.voice);
    EXPECT_EQ(1, record.changed);
    ASSERT_EQ(0, vad_detector_process(silence.data(), 240, 8000, &record));
    EXPECT_EQ(0, record.voice);
    EXPECT_EQ(1, record.changed);
    EXPECT_EQ(-1, vad_detector_process(nullptr, 240, 8000, &record));
    EXPECT_EQ(0, vad_detector_free(&record));
    EXPECT_EQ(-1, vad_detector_free(nullptr));
}
