// Captured or decoded sound as the audio chain's readers take it: the sample text marking's
// reader, the fixed-point real FFT and the howling suppressor on arbitrary 16-bit samples (the
// first byte chooses the suppressor's rate and settings).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "player/audio/kx_fixed_fft.h"
#include "player/audio/kx_howling_suppressor.h"
#include "player/audio/kx_vad_detector.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zorvafuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 16)) {
        return 0;
    }
    const uint8_t control = data[0];
    // Never an empty vector: its null data pointer is refused before the counts are looked at.
    const int n = static_cast<int>((size - 1) / 2);
    std::vector<int16_t> samples(static_cast<size_t>(n) + 1, 0);
    std::memcpy(samples.data(), data + 1, static_cast<size_t>(n) * 2);

    // The marking reader: k bytes out of n samples.
    const int k = control % 16;
    uint8_t text[16] = {};
    const int read = lsb_extract_bytes(samples.data(), n, text, k);
    if (read != (n >= 8 * k ? 0 : -1)) {
        __builtin_trap();
    }

    // The real FFT of up to 1,024 samples.
    if (n > 0) {
        const int points = n < 1024 ? n : 1024;
        int16_t spectrum[2050];
        const int shift = fixed_rfft_forward(points, samples.data(), spectrum);
        if (shift < 0 || shift > 15) {
            __builtin_trap();
        }
        int64_t power[1025];
        int order = 1;
        while ((1 << order) < points) {
            ++order;
        }
        fixed_rfft_power(1 << order, spectrum, power);
    }

    // The howling suppressor over whole frames.
    HowlingSuppressor* suppressor = nullptr;
    const int rate = (control & 0x80) != 0 ? 16000 : 8000;
    if (howling_suppressor_create(&suppressor, 768, rate, 100) != 0) {
        __builtin_trap();
    }
    suppressor->persistence = (control >> 4) & 3;
    suppressor->qAbove = (control & 0x40) != 0 ? 7 : 300;
    suppressor->qBelow = 500;
    int16_t out[768];
    for (int at = 0; at + 768 <= n; at += 768) {
        if (howling_suppressor_process(samples.data() + at, out, suppressor) != 0) {
            __builtin_trap();
        }
    }
    howling_suppressor_free(suppressor);
    return 0;
}
