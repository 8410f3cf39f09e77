#pragma once

#include <cstdint>

#include "player/audio/kx_audio_samples.h"

// Acoustic-feedback (howling) suppressor for 768-sample frames at 8000 or 16000 Hz. Each frame's
// 1024-point spectrum is classified (narrow, non-harmonic peaks are feedback; voice peaks are
// harmonics of a pitch); confirmed bins per band get a notch, and the frame runs through the
// notches with a windowed overlap-add so that changing notches do not click. Strong single peaks
// are notched even when the frame as a whole is not classified as howling.
// Frequencies are on an 8 kHz scale: bin k stands for k * 7.8125 Hz whatever the real rate.

constexpr int kHowlingMaxBand = 100;
constexpr int kHowlingBins = 513;
constexpr int kHowlingSections = 200;

struct HowlingSuppressor {
    int32_t frameLength;  // 768
    int32_t blockLength;  // 1024
    int32_t rate;         // 8000 or 16000, written by the chain
    int32_t bandSize;     // entries of the high band's lists (the low band uses 10)
    int32_t persistence;  // frames a candidate must be seen before it is confirmed
    int32_t fftSize;      // 1024
    int32_t bins;         // 513
    int16_t input[2048];
    int16_t output[2048];
    int16_t spectrum[1026];
    int64_t power[kHowlingBins];
    float binWidth;
    int16_t previousFrame[768];
    int16_t overlapTail[256];
    int32_t confirmed[2][kHowlingMaxBand];  // -1 = none
    int32_t notchBins[2][kHowlingMaxBand];  // 0 = free
    int32_t historyBins[2][kHowlingMaxBand];
    int16_t historyCounts[2][kHowlingMaxBand];
    int32_t bandSplit;
    BiquadSection* sections;  // band * 100 + slot
    int32_t qAbove;
    int32_t qBelow;
    int32_t narrowShare;
    int32_t previousResult;
    int32_t howlingRun;
    int16_t minPower;
    int16_t peakFirst, peakEnd;
    float dominantRatio;
    int16_t topPeaks;
    float topPeakRatio;
};

int howling_suppressor_create(HowlingSuppressor** out, int frameLength, int rate, int bandSize);
int howling_suppressor_process(const int16_t* input, int16_t* output, HowlingSuppressor* object);
void howling_suppressor_free(HowlingSuppressor* object);

// The steps of one frame, callable on their own.
// Peak regions when the spectrum holds howling, 0 when not, -1 for an inconsistent segmentation.
int howling_classify(const int64_t* power, int64_t threshold, int gap, HowlingSuppressor* object);
int howling_detect(int64_t threshold, HowlingSuppressor* object);
int howling_pick_bins(const int64_t* power, int first, int last, int* out, int entries);
int howling_prune_candidates(const int64_t* power, int last, int* candidates, int entries);
int howling_confirm_candidates(const int* candidates, int entries, int band,
                               HowlingSuppressor* object);
int howling_find_candidates(int32_t* list, float low, float high, int band,
                            HowlingSuppressor* object);
int howling_update_notches(HowlingSuppressor* object);
int notch_design(BiquadSection* section, float frequency, float quality, float rate);
