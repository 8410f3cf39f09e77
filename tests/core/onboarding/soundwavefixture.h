#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/onboarding/soundwave.h"

// Helpers of the sound-wave tests: a decoder with its ring and work buffer, and frames of
// chosen bytes (also wrong ones) turned into audio.
namespace soundwavetest {

struct Decoder {
    Decoder() {
        soundwave_decoder_init(&state);
        KXWElemRingInit(nullptr, KXW_ELEM_S16, 2, 0, 0, 16384, &ring);
        state.ring = &ring;
        state.work = work;
        state.user = this;
        state.callback = [](int status, const char* s, const char* p, soundwave_decoder* d) {
            auto* self = static_cast<Decoder*>(d->user);
            EXPECT_EQ(status, 1);
            ++self->results;
            self->ssid = s;
            self->password = p;
        };
    }
    ~Decoder() { KXWElemRingReset(1, &ring); }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // Feeds the audio in pieces of `piece` samples; the first non-zero result, or 0.
    int feedAll(const std::vector<int16_t>& audio, int piece) {
        for (size_t at = 0; at < audio.size(); at += static_cast<size_t>(piece)) {
            const int n = static_cast<int>(std::min(audio.size() - at, static_cast<size_t>(piece)));
            const int rc = soundwave_decoder_feed(audio.data() + at, n, &state);
            if (rc != 0) {
                return rc;
            }
        }
        return 0;
    }

    soundwave_decoder state;
    KXWElemRing ring{};
    int16_t work[SOUNDWAVE_BLOCK] = {};
    int results = 0;
    std::string ssid;
    std::string password;
};

// The frame bytes as the encoder lays them out (type 2 with `extra`).
inline std::vector<uint8_t> frameBytes(int type, const std::string& ssid,
                                       const std::string& password,
                                       const std::vector<uint8_t>& extra) {
    const uint8_t header = type == 1 ? 0xEB : 0xE9;
    std::vector<uint8_t> b = {header, header};
    b.insert(b.end(), ssid.begin(), ssid.end());
    b.insert(b.end(), {0xFA, 0xFA, soundwave_check(ssid.data(), static_cast<int>(ssid.size()))});
    b.insert(b.end(), password.begin(), password.end());
    b.insert(b.end(),
             {0xFE, 0xFE, soundwave_check(password.data(), static_cast<int>(password.size()))});
    if (type == 2) {
        b.push_back(static_cast<uint8_t>(extra.size()));
        b.insert(b.end(), extra.begin(), extra.end());
        b.push_back(soundwave_check(extra.data(), static_cast<int>(extra.size())));
    }
    return b;
}

inline std::vector<int16_t> modulate(const std::vector<uint8_t>& bytes) {
    std::vector<int16_t> audio(bytes.size() * SOUNDWAVE_SAMPLES_PER_BYTE);
    soundwave_modulate(bytes.data(), static_cast<int>(bytes.size()), audio.data());
    return audio;
}

// The bytes as chords of two blocks each (512 samples of the symbol's chord, no silence).
inline std::vector<int16_t> fastChords(const std::vector<uint8_t>& bytes) {
    std::vector<int16_t> chords[4];
    for (int s = 0; s < 4; ++s) {
        const std::vector<int16_t> full = modulate({static_cast<uint8_t>(s * 0x55)});
        chords[s].assign(full.begin(), full.begin() + 2 * SOUNDWAVE_BLOCK);
    }
    std::vector<int16_t> audio;
    for (uint8_t byte : bytes) {
        for (int k = 0; k < 4; ++k) {
            const std::vector<int16_t>& c = chords[(byte >> (6 - 2 * k)) & 3];
            audio.insert(audio.end(), c.begin(), c.end());
        }
    }
    return audio;
}

}  // namespace soundwavetest
