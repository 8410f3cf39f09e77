#pragma once

#include <cstdint>

// The voice-detector record over the WebRTC voice activity detector (stage 2 of the audio
// chain): it attenuates its input, holds the verdict for 16 frames after voice stops and says
// when the verdict changed. And the sample text marking: a short text in the least significant
// bits of 16-bit samples.

struct VadDetector {
    void* detector;
    int32_t holdFrames;  // 16
    int32_t holdCounter;
    int32_t mode;     // 3
    int32_t gain;     // 20: input scaled by 20/256
    int32_t voice;    // 1 voice, 0 none, -1 after a detector error
    int32_t changed;  // 1 when the last frame changed the voice flag
};

int vad_detector_init(VadDetector* record);
// One frame of 10, 20 or 30 ms at 8000, 16000, 32000 or 48000 Hz, scaled in place.
int vad_detector_process(int16_t* samples, int n, int rate, VadDetector* record);
int vad_detector_free(VadDetector* record);

void audio_scale_q8(int16_t* samples, int n, int g);

// Writes the text with its terminating zero, least significant bit first, into bit 0 of the
// samples: -1 for null pointers or when n < 8 * (length + 1).
int lsb_embed_text(int16_t* samples, int n, const char* text);
// ORs bit 0 of samples 8j..8j+7 into bits 0..7 of out[j], j < k.
int lsb_extract_bytes(const int16_t* samples, int n, uint8_t* out, int k);
