#pragma once

#include <cstdint>
#include <string_view>

#include "util/container/kxwbytebuffer.h"

// Session descriptions: the one the client reads from a DESCRIBE reply (SDPINFO) and the one
// our RTSP server writes for its sessions (RTSPMEDIAINFO).

// Media index of the description being read.
constexpr int32_t kSdpMediaNone = -1;
constexpr int32_t kSdpMediaAudio = 0;
constexpr int32_t kSdpMediaVideo = 1;

// What the client keeps of a server's description. Texts are bounded and always terminated.
struct SDPINFO {
    int32_t audioTrackId;  // 0 = absent; a present track without a number has id 1
    int32_t videoTrackId;
    char controlPrefix[16];  // "trackID=" or "track", empty when no control named one
    char videoEncoding[16];
    int32_t videoClockRate;
    int32_t videoPayloadType;
    char audioEncoding[16];
    int32_t audioClockRate;
    int32_t audioPayloadType;
    // AAC ("mpeg4-generic")
    char aacMode[16];
    int32_t sizeLength;
    int32_t indexLength;
    int32_t indexDeltaLength;
    uint8_t adtsHeader[7];  // frame-length bits filled per frame by the depacketizer
    // The video's parameter sets from its format parameters (H.264 "sprop-parameter-sets",
    // H.265 "sprop-vps", "sprop-sps", "sprop-pps"), decoded NAL units in their order. A server
    // that repeats them in the stream only before IDR pictures, while its later key pictures
    // are CRA ones, leaves a viewer who joins a running stream nothing else to decode from.
    // Units longer than a slot are left out.
    static constexpr int32_t kParameterSetSlots = 4;
    static constexpr int32_t kParameterSetBytes = 256;
    uint8_t videoParameterSets[kParameterSetSlots][kParameterSetBytes];
    int32_t videoParameterSetLengths[kParameterSetSlots];
    int32_t videoParameterSetCount;
    int32_t currentMedia;  // kSdpMedia*

    SDPINFO() { Reset(); }
    // Zeros everything, current media none.
    void Reset();
};

// Reads the description from the buffer's position to its end, line by line. Lines end with
// CR LF; a bare LF and a last line without an end are read too.
int SdpParse(KXWByteBuffer* buffer, SDPINFO* info);
// One "m=" line, the text after the equals sign and blanks.
int SdpParseMedia(std::string_view line, SDPINFO* info);
// One "a=" line, the text after the equals sign and blanks; only for the current media.
int SdpParseAttribute(std::string_view line, SDPINFO* info);

// Sampling frequency of an AAC sampling-frequency index; 0 for 13-15 and out of range.
int32_t SdpAacSampleRate(int32_t index);

// The media description of one server session.
struct RTSPMEDIAINFO {
    static constexpr int32_t kParamSetArea = 128;

    char videoEncoding[16];  // "H264" or "H265"; empty = no video
    int32_t videoClockRate;
    // Entries of a 32-bit big-endian length and one NAL unit with its header (no start code):
    // SPS, PPS for H.264; VPS, SPS, PPS for H.265. An entry that is empty or crosses the area
    // ends the list.
    uint8_t paramSets[kParamSetArea];
    char audioEncoding[16];  // "PCMA" or "PCMU"; empty = no audio
    int32_t audioClockRate;
    int32_t audioChannels;
    int32_t videoCodecId;  // set by BuildSdp: 100 H.264, 101 H.265
    int32_t audioCodecId;  // set by BuildSdp: 210 PCMA, 211 PCMU
    int32_t audioTrack;    // control track numbers, -1 until BuildSdp
    int32_t videoTrack;
    char serverAddress[48];
    char multicastAddress[48];
    int32_t multicastBasePort;
    int32_t virtualIFrame;  // 0 = none

    RTSPMEDIAINFO() { Init(); }
    // Defaults: video clock 90000, audio clock 48000 and 2 channels, no encodings, no
    // parameter sets, track numbers -1.
    void Init();
    // Appends one parameter set to the area: 0, or -1 when it does not fit.
    int AddParamSet(const uint8_t* nal, int32_t length);
    // Empties the area.
    void ClearParamSets();
    // The index-th entry (0-based): its bytes and length, or null when there is none.
    const uint8_t* GetParamSet(int32_t index, int32_t* length) const;
    void SetMulticast(const char* address, int32_t basePort);
    // The address the description's origin line names (cut to 47 characters).
    void SetServerAddress(const char* address);
    void SetVirtualIFrame(int32_t value) { virtualIFrame = value; }
    // Writes the description into output (NUL-terminated): its length, or 0 when it could not
    // be written whole (bad SPS/VPS, or it did not fit the output).
    int32_t BuildSdp(int32_t multicast, char* output, int32_t outputSize);
};
