#pragma once

#include <cstdint>

// Output formats a caller asks for when it records or transcodes. Codec -1 means none, -2 copy
// the input.
struct KXPlayerAudioFormat {
    int32_t codec;
    int32_t sampleRate;
    int32_t channels;
    int32_t bitsPerSample;
};

struct KXPlayerVideoFormat {
    int32_t codec;
    int32_t width;
    int32_t height;
};
