/*
 * Scales each frame down in place, has the WebRTC detector judge it and smooths the verdict so
 * that short pauses do not end the voice. Init must succeed before process, which needs the
 * detector it creates; free may be called again. The text marking at the end shares no state with
 * the detector and works on bare sample arrays.
 */
#include "player/audio/kx_vad_detector.h"

#include <cstring>

#include "player/audio/kx_webrtc_legacy.h"

int vad_detector_init(VadDetector* record) {
    if (record == nullptr) {
        return -1;
    }
    std::memset(record, 0, sizeof(*record));
    record->holdFrames = 16;
    record->mode = 3;
    record->gain = 20;
    KXWebRtcSplInitOnce();
    record->detector = WebRtcVad_Create();
    if (record->detector == nullptr) {
        return -1;
    }
    if (WebRtcVad_Init(record->detector) != 0 ||
        WebRtcVad_set_mode(record->detector, record->mode) != 0) {
        WebRtcVad_Free(record->detector);
        record->detector = nullptr;
        return -1;
    }
    return 0;
}

int vad_detector_process(int16_t* samples, int n, int rate, VadDetector* record) {
    if (samples == nullptr || record == nullptr || record->detector == nullptr || n <= 0) {
        return -1;
    }
    audio_scale_q8(samples, n, record->gain);
    const int raw = WebRtcVad_Process(record->detector, rate, samples, static_cast<size_t>(n));
    int32_t next;
    // Trace: after voice, silent frames 1 to 16 still give 1 and the 17th gives 0. A voiced frame
    // in between resets the counter; an error (-1) is not held and becomes the verdict at once.
    if (record->voice == 1 && raw == 0) {
        ++record->holdCounter;
        next = record->holdCounter <= record->holdFrames ? 1 : 0;
    } else {
        record->holdCounter = 0;
        next = raw;
    }
    record->changed = next != record->voice ? 1 : 0;
    if (record->changed) {
        record->voice = next;
    }
    return 0;
}

int vad_detector_free(VadDetector* record) {
    if (record == nullptr) {
        return -1;
    }
    if (record->detector != nullptr) {
        WebRtcVad_Free(record->detector);
        record->detector = nullptr;
    }
    return 0;
}

void audio_scale_q8(int16_t* samples, int n, int g) {
    if (samples == nullptr || g >= 256) {
        return;
    }
    for (int i = 0; i < n; ++i) {
        // The arithmetic shift rounds down: with g = 20, 1280 becomes 100 and -1 stays -1.
        samples[i] = static_cast<int16_t>((g * static_cast<int32_t>(samples[i])) >> 8);
    }
}

int lsb_embed_text(int16_t* samples, int n, const char* text) {
    if (samples == nullptr || text == nullptr) {
        return -1;
    }
    const size_t bytes = std::strlen(text) + 1;
    if (n < 0 || static_cast<size_t>(n) < 8 * bytes) {
        return -1;
    }
    for (size_t i = 0; i < 8 * bytes; ++i) {
        const int bit = (static_cast<uint8_t>(text[i / 8]) >> (i % 8)) & 1;
        samples[i] = static_cast<int16_t>((samples[i] & ~1) | bit);
    }
    return 0;
}

int lsb_extract_bytes(const int16_t* samples, int n, uint8_t* out, int k) {
    if (samples == nullptr || out == nullptr || k < 0 || n < 8 * k) {
        return -1;
    }
    for (int j = 0; j < k; ++j) {
        for (int b = 0; b < 8; ++b) {
            // OR never clears a bit, so out must hold zeros beforehand to receive exactly the
            // embedded bytes.
            out[j] |= static_cast<uint8_t>((samples[8 * j + b] & 1) << b);
        }
    }
    return 0;
}
