#include "core/onboarding/soundwave.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/onboarding/soundwavefixture.h"
#include "support/log_capture.h"

namespace {

using soundwavetest::Decoder;
using soundwavetest::frameBytes;
using soundwavetest::modulate;

TEST(SoundWave, EncodesTwelveBytesForShortTexts) {
    // Type 1, SSID "ab", password "cd": 12 bytes, 48 symbols, 49,152 samples; samples 600 to
    // 1,023 of every symbol are silent; the first symbol is 3 (0xEB starts with bits 11) and
    // its chord is the three tones of symbol 3.
    ASSERT_EQ(soundwave_frame_length(1, 2, 2, 0), 12);
    std::vector<int16_t> out(12 * SOUNDWAVE_SAMPLES_PER_BYTE + 16, 0x5555);
    ASSERT_EQ(soundwave_encode(1, "ab", "cd", 0, nullptr, out.data()), 0);
    EXPECT_EQ(out[49152], 0x5555);
    for (int s = 0; s < 48; ++s) {
        for (int i = 600; i < 1024; ++i) {
            ASSERT_EQ(out[s * 1024 + i], 0) << "symbol " << s << " sample " << i;
        }
        int peak = 0;
        for (int i = 0; i < 600; ++i) {
            peak = std::max(peak, std::abs(static_cast<int>(out[s * 1024 + i])));
        }
        EXPECT_GT(peak, 10000) << "symbol " << s;
    }
    // Symbol 3: tones 248, 323 and 398 of 1024.
    for (int i = 0; i < 600; i += 37) {
        double expected = 0;
        for (int tone : {248, 323, 398}) {
            expected += std::sin(i * 2 * M_PI * tone / 1024.0) * 10922.0;
        }
        EXPECT_NEAR(out[i], expected, 3.0) << i;
    }
}

TEST(SoundWave, CheckBytesAndRefusals) {
    // check("ab") = NOT(0x61 ^ 0x62); an empty run gives 0xFF; an extra of 128, another type
    // and null arguments are refused.
    EXPECT_EQ(soundwave_check("ab", 2), 0xFC);
    EXPECT_EQ(soundwave_check("", 0), 0xFF);
    std::vector<int16_t> out(40 * SOUNDWAVE_SAMPLES_PER_BYTE);
    const uint8_t extra[128] = {};
    EXPECT_EQ(soundwave_encode(2, "ab", "cd", 128, extra, out.data()), -1);
    EXPECT_EQ(soundwave_encode(2, "ab", "cd", 127, extra, nullptr), -1);
    EXPECT_EQ(soundwave_encode(3, "ab", "cd", 0, nullptr, out.data()), -1);
    EXPECT_EQ(soundwave_encode(1, nullptr, "cd", 0, nullptr, out.data()), -1);
    EXPECT_EQ(soundwave_encode(1, "ab", nullptr, 0, nullptr, out.data()), -1);
    EXPECT_EQ(soundwave_frame_length(2, 2, 2, 4), 18);
    EXPECT_EQ(soundwave_frame_length(0, 2, 2, 4), -1);
}

TEST(SoundWave, DecodesWhatTheEncoderWrote) {
    // Both frame types decode back to SSID and password, fed in uneven pieces; the callback
    // gets (1, SSID, password) once.
    struct Case {
        int type;
        std::string ssid;
        std::string password;
    };
    const Case cases[] = {{1, "ab", "cd"},
                          {1, "home-net", "pass phrase 123"},
                          {2, "office", "s3cret!"},
                          {2, "a", ""}};
    for (const Case& c : cases) {
        const uint8_t extra[4] = {0x34, 0x12, '0', '0'};
        const int bytes = soundwave_frame_length(c.type, static_cast<int>(c.ssid.size()),
                                                 static_cast<int>(c.password.size()), 4);
        std::vector<int16_t> audio(static_cast<size_t>(bytes) * SOUNDWAVE_SAMPLES_PER_BYTE);
        ASSERT_EQ(
            soundwave_encode(c.type, c.ssid.c_str(), c.password.c_str(), 4, extra, audio.data()),
            0);
        // Some silence after the frame lets the last chord's run settle.
        audio.insert(audio.end(), 4096, 0);
        Decoder decoder;
        EXPECT_EQ(decoder.feedAll(audio, 1000), 1) << c.ssid;
        EXPECT_EQ(decoder.results, 1);
        EXPECT_EQ(decoder.ssid, c.ssid);
        EXPECT_EQ(decoder.password, c.password);
        EXPECT_EQ(decoder.state.frameType, c.type);
    }
}

TEST(SoundWave, WrongCheckBytesGiveTheirCodes) {
    // A wrong SSID check byte, a wrong type-2 password check and a wrong last check each end
    // the frame with their code and no result.
    struct Case {
        int type;
        int spoil;  // index of the frame byte made wrong
        int32_t code;
    };
    // Type 1 "ab"/"cd": EB EB a b FA FA c(ab) c d FE FE c(cd) -> SSID check at 6, last at 11.
    // Type 2 adds 04 and four extra bytes and their check at 17; its password check is at 11.
    const Case cases[] = {{1, 6, SOUNDWAVE_ERR_SSID_CHECK},
                          {1, 11, SOUNDWAVE_ERR_LAST_CHECK},
                          {2, 11, SOUNDWAVE_ERR_PASSWORD_CHECK},
                          {2, 17, SOUNDWAVE_ERR_LAST_CHECK}};
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = frameBytes(c.type, "ab", "cd", {1, 2, 3, 4});
        bytes[static_cast<size_t>(c.spoil)] ^= 0x41;
        std::vector<int16_t> audio = modulate(bytes);
        audio.insert(audio.end(), 4096, 0);
        Decoder decoder;
        EXPECT_EQ(decoder.feedAll(audio, 4096), c.code) << c.type << "/" << c.spoil;
        EXPECT_EQ(decoder.results, 0);
    }
}

TEST(SoundWave, LateSsidAndShortFeeds) {
    // SSID bytes still arriving at block 548 of the frame end it with 0x80000002 (at 16 blocks
    // a byte that is byte 34); fewer than 256 samples analyse nothing.
    std::vector<int16_t> audio = modulate(frameBytes(1, std::string(40, 'k'), "pw", {}));
    Decoder decoder;
    EXPECT_EQ(decoder.feedAll(audio, 4096), SOUNDWAVE_ERR_SSID_LATE);
    EXPECT_GE(decoder.state.blockCount, 548);
    EXPECT_LE(decoder.state.textLength[0], 35);

    Decoder small;
    std::vector<int16_t> few(255, 1000);
    EXPECT_EQ(small.feedAll(few, 255), 0);
    EXPECT_EQ(small.state.blockCount, 0);
    EXPECT_EQ(KXWElemRingCount(&small.ring), 255);
    EXPECT_EQ(soundwave_decoder_feed(nullptr, 1, &small.state), SOUNDWAVE_ERR_NULL);
    EXPECT_EQ(soundwave_decoder_init(nullptr), -1);
}

TEST(SoundWave, LongSsidStopsAtItsSlot) {
    // Two-block chords carry bytes twice as fast, so a 66-byte SSID reaches its slot's end
    // before block 548: the frame ends with 0x80000002 after 64 bytes, and nothing reaches
    // the bytes after the slot (the password slot stays empty).
    std::vector<uint8_t> header = {0xEB, 0xEB};
    std::vector<int16_t> audio = modulate(header);
    // 0x1B is the symbols 0 1 2 3: no two neighbouring chords are equal.
    const std::vector<int16_t> fast = soundwavetest::fastChords(std::vector<uint8_t>(66, 0x1B));
    audio.insert(audio.end(), fast.begin(), fast.end());
    // Silence after the last chord lets its run settle, so all 66 bytes come out.
    audio.insert(audio.end(), 4096, 0);
    Decoder decoder;
    EXPECT_EQ(decoder.feedAll(audio, 4096), SOUNDWAVE_ERR_SSID_LATE);
    EXPECT_LT(decoder.state.blockCount, 548);
    EXPECT_EQ(decoder.state.textLength[0], 64);
    EXPECT_EQ(std::string(decoder.state.texts[0]), std::string(64, '\x1B'));
    EXPECT_EQ(decoder.state.texts[0][64], '\0');
    EXPECT_EQ(std::string(decoder.state.texts[1], SOUNDWAVE_TEXT_SLOT),
              std::string(SOUNDWAVE_TEXT_SLOT, '\0'));
}

TEST(SoundWave, TraceNamesNoByte) {
    // With the debug log on, the decoder's trace names section and index only: no password
    // byte reaches the log, and standard output gets no trace line.
    testenv::LogCapture log;
    KXWLogSetLevel(9);
    KXWLogSetModule(1, 6);
    std::vector<int16_t> audio(static_cast<size_t>(soundwave_frame_length(1, 4, 9, 0)) *
                               SOUNDWAVE_SAMPLES_PER_BYTE);
    ASSERT_EQ(soundwave_encode(1, "wlan", "Zq7Xw9Vy3", 0, nullptr, audio.data()), 0);
    audio.insert(audio.end(), 4096, 0);
    testing::internal::CaptureStdout();
    Decoder decoder;
    EXPECT_EQ(decoder.feedAll(audio, 4096), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("pcRes"), std::string::npos);
    EXPECT_TRUE(log.contains("[1][8]")) << log.text();
    EXPECT_FALSE(log.contains("Zq7Xw9Vy3"));
    EXPECT_FALSE(log.contains("0x")) << log.text();
}

}  // namespace
