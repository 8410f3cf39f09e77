# Links every legacy C function of the WebRTC audio-processing library that player/audio
# declares, so that a library without one of them fails at configure time, not at run time.
include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_INCLUDES ${PROJECT_SOURCE_DIR})
set(CMAKE_REQUIRED_LIBRARIES PkgConfig::WEBRTC_AUDIO)
check_cxx_source_compiles("
#include \"player/audio/kx_webrtc_legacy.h\"
void KXWebRtcSplInitOnce() {}
int main() {
    void* p[] = {
        (void*)&WebRtcAecm_Create, (void*)&WebRtcAecm_Free, (void*)&WebRtcAecm_Init,
        (void*)&WebRtcAecm_BufferFarend, (void*)&WebRtcAecm_Process, (void*)&WebRtcAecm_set_config,
        (void*)&WebRtcNs_Create, (void*)&WebRtcNs_Free, (void*)&WebRtcNs_Init,
        (void*)&WebRtcNs_set_policy, (void*)&WebRtcNs_Analyze, (void*)&WebRtcNs_Process,
        (void*)&WebRtcVad_Create, (void*)&WebRtcVad_Free, (void*)&WebRtcVad_Init,
        (void*)&WebRtcVad_set_mode, (void*)&WebRtcVad_Process,
        (void*)&WebRtcAgc_Create, (void*)&WebRtcAgc_Free, (void*)&WebRtcAgc_Init,
        (void*)&WebRtcAgc_set_config, (void*)&WebRtcAgc_Process,
        (void*)&WebRtcSpl_Init, (void*)&WebRtcSpl_MaxAbsValueW16, (void*)&WebRtcSpl_ComplexBitReverse,
        (void*)&WebRtcSpl_ComplexFFT, (void*)&WebRtcSpl_ComplexIFFT};
    return p[0] == nullptr;
}" ZORVA_WEBRTC_LEGACY_LINKS)
unset(CMAKE_REQUIRED_INCLUDES)
unset(CMAKE_REQUIRED_LIBRARIES)
if(NOT ZORVA_WEBRTC_LEGACY_LINKS)
    message(FATAL_ERROR "the WebRTC audio-processing library lacks a legacy C function the audio chain calls")
endif()
