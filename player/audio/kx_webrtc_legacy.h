#pragma once

// The legacy C functions of the WebRTC audio-processing library (0.3) that the audio chain
// calls. The package installs only the C++ interface headers, but its library exports these;
// they are declared here as 0.3 defines them, and the build links each one (configure check).
// Private to player/audio.

#include <cstddef>
#include <cstdint>

extern "C" {

struct KXWebRtcAecmConfig {
    int16_t cngMode;
    int16_t echoMode;
};

struct KXWebRtcAgcConfig {
    int16_t targetLevelDbfs;
    int16_t compressionGaindB;
    uint8_t limiterEnable;
};

void* WebRtcAecm_Create(void);
void WebRtcAecm_Free(void* aecmInst);
int32_t WebRtcAecm_Init(void* aecmInst, int32_t sampFreq);
int32_t WebRtcAecm_BufferFarend(void* aecmInst, const int16_t* farend, size_t nrOfSamples);
int32_t WebRtcAecm_Process(void* aecmInst, const int16_t* nearendNoisy, const int16_t* nearendClean,
                           int16_t* out, size_t nrOfSamples, int16_t msInSndCardBuf);
int32_t WebRtcAecm_set_config(void* aecmInst, KXWebRtcAecmConfig config);

void* WebRtcNs_Create(void);
void WebRtcNs_Free(void* nsInst);
int WebRtcNs_Init(void* nsInst, uint32_t fs);
int WebRtcNs_set_policy(void* nsInst, int mode);
void WebRtcNs_Analyze(void* nsInst, const float* spframe);
void WebRtcNs_Process(void* nsInst, const float* const* spframe, size_t numBands,
                      float* const* outframe);

void* WebRtcVad_Create(void);
void WebRtcVad_Free(void* handle);
int WebRtcVad_Init(void* handle);
int WebRtcVad_set_mode(void* handle, int mode);
int WebRtcVad_Process(void* handle, int fs, const int16_t* audioFrame, size_t frameLength);

void* WebRtcAgc_Create(void);
void WebRtcAgc_Free(void* agcInst);
int WebRtcAgc_Init(void* agcInst, int32_t minLevel, int32_t maxLevel, int16_t agcMode, uint32_t fs);
int WebRtcAgc_set_config(void* agcInst, KXWebRtcAgcConfig config);
int WebRtcAgc_Process(void* agcInst, const int16_t* const* inNear, size_t numBands, size_t samples,
                      int16_t* const* out, int32_t inMicLevel, int32_t* outMicLevel, int16_t echo,
                      uint8_t* saturationWarning);

void WebRtcSpl_Init(void);
// A function pointer that WebRtcSpl_Init sets to the plain C or the SIMD version.
typedef int16_t (*KXWebRtcMaxAbsValueW16)(const int16_t* vector, size_t length);
extern KXWebRtcMaxAbsValueW16 WebRtcSpl_MaxAbsValueW16;
void WebRtcSpl_ComplexBitReverse(int16_t* complexData, int stages);
int WebRtcSpl_ComplexFFT(int16_t vector[], int stages, int mode);
int WebRtcSpl_ComplexIFFT(int16_t vector[], int stages, int mode);

}  // extern "C"

// WebRtcSpl_NormW16 is an inline of the library's headers: the left shift that brings a
// non-zero value's highest bit next to the sign bit; 0 for 0.
inline int16_t KXWebRtcNormW16(int16_t a) {
    if (a == 0) {
        return 0;
    }
    int32_t v = a < 0 ? ~static_cast<int32_t>(a) : a;
    int16_t zeros = 0;
    while ((v & 0x4000) == 0 && zeros < 15) {
        v <<= 1;
        ++zeros;
    }
    return zeros;
}

// Runs WebRtcSpl_Init once per process before the first use of WebRtcSpl_MaxAbsValueW16.
void KXWebRtcSplInitOnce();

// The largest absolute value of `length` samples as WebRtcSpl_MaxAbsValueW16 gives it (32767
// for -32768, 0 for no samples), sixteen samples a step.
int16_t KXMaxAbsValueW16(const int16_t* vector, size_t length);
