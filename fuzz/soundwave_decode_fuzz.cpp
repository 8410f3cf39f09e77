// 16 kHz samples as a microphone hands them to the sound-wave decoder: the bytes as 16-bit
// samples, fed in pieces whose sizes the first byte picks, until the decoder ends. Each decoded
// text stays inside its 65-byte slot, terminated, whatever the audio says.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/onboarding/soundwave.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (zorvafuzz::quietLogs(), true);
    (void)quiet;
    if (size < 1 || size > 1 << 20) {
        return 0;
    }
    const int piece = 1 + data[0] * 8;
    std::vector<int16_t> samples((size - 1) / 2);
    std::memcpy(samples.data(), data + 1, samples.size() * sizeof(int16_t));
    soundwave_decoder decoder;
    soundwave_decoder_init(&decoder);
    KXWElemRing ring{};
    KXWElemRingInit(nullptr, KXW_ELEM_S16, 2, 0, 0, 4096, &ring);
    int16_t work[SOUNDWAVE_BLOCK];
    decoder.ring = &ring;
    decoder.work = work;
    for (size_t at = 0; at < samples.size(); at += static_cast<size_t>(piece)) {
        const size_t n = std::min(samples.size() - at, static_cast<size_t>(piece));
        if (soundwave_decoder_feed(samples.data() + at, static_cast<int>(n), &decoder) != 0) {
            break;
        }
    }
    for (int i = 0; i < 3; ++i) {
        if (decoder.textLength[i] < 0 || decoder.textLength[i] >= SOUNDWAVE_TEXT_SLOT ||
            std::memchr(decoder.texts[i], 0, SOUNDWAVE_TEXT_SLOT) == nullptr) {
            __builtin_trap();
        }
    }
    KXWElemRingReset(1, &ring);
    return 0;
}
