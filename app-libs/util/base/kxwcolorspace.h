#pragma once

#include <cstdint>

// Per-pixel colour conversions that sit beside the encoders and digests. Each takes three
// channel values and writes three outputs through pointers (a null output pointer is skipped).
// Integer outputs are rounded and clamped to their range. The media output's RGB32 to planar
// YUV 4:2:0 conversion lives with the media output, not here.

// Grey with the BT.601 luma weights (0.299, 0.587, 0.114), written to all three outputs.
void KXWRgbToGray(uint8_t r, uint8_t g, uint8_t b, uint8_t* gray0, uint8_t* gray1, uint8_t* gray2);

// YCbCr in limited range (luma 16-235, chroma 16-240), BT.601 and BT.709 weights.
void KXWRgbToYCbCr601(uint8_t r, uint8_t g, uint8_t b, uint8_t* y, uint8_t* cb, uint8_t* cr);
void KXWRgbToYCbCr709(uint8_t r, uint8_t g, uint8_t b, uint8_t* y, uint8_t* cb, uint8_t* cr);

// Analogue YUV: Y with the BT.601 or BT.709 weights, U = 0.436 (B - Y) / (1 - Kb) and
// V = 0.615 (R - Y) / (1 - Kr), both offset by 128.
void KXWRgbToYuv601(uint8_t r, uint8_t g, uint8_t b, uint8_t* y, uint8_t* u, uint8_t* v);
void KXWRgbToYuv709(uint8_t r, uint8_t g, uint8_t b, uint8_t* y, uint8_t* u, uint8_t* v);

// BT.601 limited-range YCbCr to RGB in fixed point (298, 409, 208, 100, 517 over 256).
void KXWYCbCr601ToRgb(uint8_t y, uint8_t cb, uint8_t cr, uint8_t* r, uint8_t* g, uint8_t* b);
// Full-range YCbCr to RGB (1.402, 0.714, 0.344, 1.772).
void KXWYCbCrFullToRgb(uint8_t y, uint8_t cb, uint8_t cr, uint8_t* r, uint8_t* g, uint8_t* b);

// Hue 0-359 degrees (0 for greys), saturation and value 0-255.
void KXWRgbToHsv(uint8_t r, uint8_t g, uint8_t b, int* hue, int* saturation, int* value);
// The same from BT.601 limited-range YCbCr (through KXWYCbCr601ToRgb).
void KXWYCbCrToHsv(uint8_t y, uint8_t cb, uint8_t cr, int* hue, int* saturation, int* value);

// CIE L*a*b* with the D65 white point: from sRGB (the sRGB transfer curve undone first) or
// from linear RGB (channel / 255 taken as linear light), and back to either.
void KXWRgbToLab(uint8_t r, uint8_t g, uint8_t b, double* l, double* a, double* bStar);
void KXWLinearRgbToLab(uint8_t r, uint8_t g, uint8_t b, double* l, double* a, double* bStar);
void KXWLabToRgb(double l, double a, double bStar, uint8_t* r, uint8_t* g, uint8_t* b);
void KXWLabToLinearRgb(double l, double a, double bStar, uint8_t* r, uint8_t* g, uint8_t* b);

// CIE L*u*v* of `count` pixels given as three sRGB planes, as floats (white point
// u' 0.197833, v' 0.468331). The lightness curve comes from a 1025-entry table built on first
// use. Nothing happens for null planes or a count of 0 or less.
void KXWRgbPlanesToLuv(const uint8_t* r, const uint8_t* g, const uint8_t* b, int count, float* l,
                       float* u, float* v);
