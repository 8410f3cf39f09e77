#pragma once

#include <cstdint>

#include "util/container/kxwelemring.h"

// Sound-wave Wi-Fi provisioning: the SSID and password, framed with markers and check bytes,
// as 16 kHz 16-bit audio in which every 2 bits are one 64 ms chord of three tones (600 samples
// of chord, 424 of silence), and the decoder that reads such audio back.
//
// Frame: header byte twice (0xEB type 1, 0xE9 type 2), SSID, 0xFA 0xFA, SSID check, password,
// 0xFE 0xFE, password check; type 2 adds an extra length k, k extra bytes and their check. A
// check byte is the complement of the XOR of its bytes (0xFF for none).

constexpr int SOUNDWAVE_SAMPLE_RATE = 16000;
constexpr int SOUNDWAVE_SYMBOL_SAMPLES = 1024;
constexpr int SOUNDWAVE_CHORD_SAMPLES = 600;
constexpr int SOUNDWAVE_SAMPLES_PER_BYTE = 4 * SOUNDWAVE_SYMBOL_SAMPLES;
constexpr int SOUNDWAVE_BLOCK = 256;
constexpr int SOUNDWAVE_MAX_EXTRA = 127;
// Each decoded text sits in a slot of this size, terminator included.
constexpr int SOUNDWAVE_TEXT_SLOT = 65;

// Decoder results besides 0 (go on) and 1 (delivered).
constexpr int32_t SOUNDWAVE_ERR_SSID_LATE = static_cast<int32_t>(0x80000002u);
constexpr int32_t SOUNDWAVE_ERR_SSID_CHECK = static_cast<int32_t>(0x80000004u);
constexpr int32_t SOUNDWAVE_ERR_PASSWORD_LATE = static_cast<int32_t>(0x80000008u);
constexpr int32_t SOUNDWAVE_ERR_PASSWORD_CHECK = static_cast<int32_t>(0x80000010u);
constexpr int32_t SOUNDWAVE_ERR_NULL = static_cast<int32_t>(0x80000020u);
constexpr int32_t SOUNDWAVE_ERR_LAST_CHECK = static_cast<int32_t>(0x80000040u);

// Frame bytes of a type (1 or 2) with these lengths, or -1 for another type.
int soundwave_frame_length(int frameType, int ssidLength, int passwordLength, int extraLength);
// The check byte of `length` bytes.
uint8_t soundwave_check(const void* data, int length);
// Modulates the frame into `out`, which holds SOUNDWAVE_SAMPLES_PER_BYTE samples per frame byte.
// 0, or -1 for a null SSID, password or output, an extra length above 127 or another type.
int soundwave_encode(int frameType, const char* ssid, const char* password, int extraLength,
                     const uint8_t* extra, int16_t* out);
// The chords of `count` frame bytes (SOUNDWAVE_SAMPLES_PER_BYTE samples each) into `out`.
void soundwave_modulate(const uint8_t* bytes, int count, int16_t* out);

struct soundwave_decoder;
// Receives (1, SSID, password, decoder) once a frame passed all its checks.
using soundwave_result_callback = void (*)(int status, const char* ssid, const char* password,
                                           soundwave_decoder* decoder);

// Decoder state. The caller provides the audio ring (16-bit elements), the 256-sample work
// buffer and the callback after soundwave_decoder_init; one thread feeds it.
struct soundwave_decoder {
    int32_t history[3];  // the last three block decisions, oldest first (symbol or -1)
    int32_t trackedSymbol;
    int32_t runLength;
    int32_t acceptedInRun;
    int32_t window[4];  // the last four accepted symbols, oldest first
    int32_t symbolCount;
    char texts[3][SOUNDWAVE_TEXT_SLOT];  // SSID, password, extra (its length first)
    int32_t textLength[3];
    int64_t energy[7][4];  // per-symbol totals of the last seven blocks, newest first
    int32_t state;         // 0 hunting, 1 header, 2 SSID, 3 password, 4 extra, 10 complete
    int32_t pending;
    int32_t blockCount;
    int32_t lastAcceptance;
    int32_t expectedCheck[4];
    int32_t checkPending;
    int32_t frameType;
    int32_t sampleRate;
    KXWElemRing* ring;
    int16_t* work;
    int32_t extraLength;
    int32_t extraRead;
    int16_t spectrum[2 * (SOUNDWAVE_BLOCK / 2 + 1)];
    int64_t power[SOUNDWAVE_BLOCK / 2 + 1];
    soundwave_result_callback callback;
    void* user;
};

// Zeroes the state: sample rate 16,000, frame type, tracked symbol, history and window -1.
// 0, or -1 for null.
int soundwave_decoder_init(soundwave_decoder* decoder);
// Appends the samples to the ring (dropped, with 0, when they do not fit), then analyses every
// whole block held: 0 go on, 1 the credentials were delivered, or an error code.
int soundwave_decoder_feed(const int16_t* samples, int count, soundwave_decoder* decoder);
// Analyses one block of 256 samples and runs the framing step: as soundwave_decoder_feed.
int soundwave_decoder_block(const int16_t* block, soundwave_decoder* decoder);
// 0 when the window holds the four symbols of `pattern`, else -1.
int soundwave_decoder_match_window(const soundwave_decoder* decoder, const int32_t pattern[4]);
// Restarts the symbol count, the pending flag and the block count.
void soundwave_decoder_restart(soundwave_decoder* decoder);
