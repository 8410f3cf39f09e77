#pragma once

#include <cstdint>

#include "util/container/mbuffer.h"

// Writers that turn RTP payloads into frames of a frame ring, and the records those frames get.
// One file per payload kind (kxrtph264.cpp, kxrtph265.cpp, kxrtpaac.cpp, kxrtpg711.cpp); the
// video payloads are found through one table keyed by codec id (kxrtpdepacketizer.cpp).
//
// A frame is started with a new-frame write and extended with appends; the reader takes a frame
// only while the ring holds two, so the newest frame is the one still being filled. Every
// writer checks lengths against the payload it was given and never reads past it.

// Media types of a frame record (flag bits 29-31).
constexpr uint32_t kRtpFrameMedia = 0;
constexpr uint32_t kRtpFrameConfig = 1;
constexpr uint32_t kRtpFrameMarker = 2;

// Codec ids of the audio payloads written whole.
constexpr int32_t kRtpCodecG711A = 210;
constexpr int32_t kRtpCodecG711U = 211;
constexpr int32_t kRtpCodecG726 = 231;

constexpr uint8_t kRtpStartCode[4] = {0, 0, 0, 1};

// What the receive path needs to know of one video payload format.
struct RtpVideoPayload {
    int32_t codec;
    // Payload bytes in front of a continuation fragment's data (FU indicator and header).
    int32_t fragmentHeaderLength;
    // Writes one payload: see RtpWriteNal.
    int (*writeNal)(int32_t start, int32_t end, const uint8_t* payload, int32_t length,
                    MBUFFER* ring);
    // NAL type of a NAL unit from its header bytes (at least `nalHeaderLength`).
    int32_t nalHeaderLength;
    int32_t (*nalType)(const uint8_t* header);
    // NAL type of the NAL unit a payload starts (for a fragmentation unit, the type it
    // carries), -1 when the payload is too short.
    int32_t (*payloadNalType)(const uint8_t* payload, int32_t length);
    // NAL types of the pictures a decoder can start at, firstKeyType..lastKeyType: H.264 the
    // IDR (5); H.265 the random-access pictures BLA, IDR and CRA (16-21): encoders with open
    // GOPs write a CRA for every key picture after the first, so a viewer joining a running
    // stream would otherwise never see one.
    int32_t firstKeyType;
    int32_t lastKeyType;
    int32_t vpsType;  // -1 without one
    int32_t spsType;
    int32_t ppsType;
    // Access-unit delimiter (H.264 9, H.265 35): an encoder that writes them puts one in front
    // of every picture, key pictures included.
    int32_t delimiterType;
};

// Whether a NAL type starts a key picture of the format.
inline bool RtpIsKeyNalType(const RtpVideoPayload* format, int32_t type) {
    return type >= format->firstKeyType && type <= format->lastKeyType;
}

// The payload description of the codec, or null for a codec that is not a video payload.
const RtpVideoPayload* RtpFindVideoPayload(int32_t codec);

// Writes one video payload (codec 100 or 101) as start code + NAL unit: a single NAL unit, the
// first fragment of one (its NAL header rebuilt) or a continuation (appended without its
// fragmentation header). Parameter sets, SEI and the first slice of a picture open new frames;
// further slices join the newest frame. 0; -6 when the ring refuses the start code or the NAL
// unit (no room or no free slot; the unit is then lost); -1 for another codec or a payload too
// short for its header.
int RtpWriteNal(int32_t codec, int32_t start, int32_t end, const uint8_t* payload, int32_t length,
                MBUFFER* ring);

// RtpWriteNal for the payloads of one access unit: a whole NAL unit that is not a slice (a
// parameter set, SEI, a delimiter) joins the newest frame instead of opening one when
// `pictureOpen` says that frame holds slices of the same access unit. Encoders that repeat the
// parameter sets in band may put them in front of every slice of a key picture; in frames of
// their own they would carry the picture's further slices off with them, and the key picture
// would reach the decoder cut. *isPicture (when given) is set to 1 when the payload is a slice
// or a fragment of one, else 0. Results as RtpWriteNal.
int RtpWriteNalInUnit(int32_t codec, int32_t start, int32_t end, const uint8_t* payload,
                      int32_t length, int32_t pictureOpen, int32_t* isPicture, MBUFFER* ring);

// Sets the record of the newest frame: media type and key bit from the NAL header after its
// start code (codec -1: the ring's mark), both timestamps = the 32-bit timestamp, bit 25 and the
// extra value for a UTC second other than -1, bit 21 = flag A, bit 20 = flag B. 0, or -1 when the
// ring holds no frame.
int RtpSetFrameRecord(MBUFFER* ring, uint32_t timestamp, int64_t utcSecond, int32_t flagA,
                      int32_t flagB, int32_t codec);

// G.711 (210, 211) and G.726 (231), and AAC without AU headers: the whole payload as one new
// frame with the record of RtpSetFrameRecord. 0, or -1 when the ring refuses it.
int RtpWriteAudioPayload(const uint8_t* payload, int32_t length, uint32_t timestamp,
                         int64_t utcSecond, MBUFFER* ring);

// AAC in the mpeg4-generic format with AU headers: RTPPACKET::DepacketizeAac (kxrtpaac.cpp).

// Audio header frame, written once when the audio ring is bound: four native int32 (clock rate,
// 1, 16, codec id), media type 1, bit 24 with the codec id. 0 or -1.
int RtpWriteAudioHeaderFrame(int32_t clockRate, int32_t codec, MBUFFER* ring);

// Marker frame after an RTP timestamp jump: closes the newest frame and marks the new empty one
// (media type 2, bit 26); the next frame written makes it readable.
int RtpWriteTimestampJumpMarker(MBUFFER* ring);
// Marker frame after lost sequence numbers on an interleaved video track: an incomplete newest
// frame is emptied (keeping its slot), a complete one closed; the empty newest frame gets media
// type 2 and bit 22 and is closed.
int RtpWriteSequenceGapMarker(int32_t lastFrameComplete, MBUFFER* ring);

// Parameter sets kept during a seek wait: each slot holds start code + NAL unit, cut to the slot.
struct RTPPARAMETERSETS {
    uint8_t sps[256];
    int32_t spsLength;
    uint8_t pps[128];
    int32_t ppsLength;
    uint8_t vps[128];
    int32_t vpsLength;
};

// Keeps a single-NAL payload (start and end set) that is a VPS, SPS or PPS of the codec; 1 when
// kept, 0 otherwise.
int RtpCaptureParameterSet(int32_t codec, int32_t start, int32_t end, const uint8_t* payload,
                           int32_t length, RTPPARAMETERSETS* sets);
// Writes the non-empty slots as new frames of media type 1 without timestamp: VPS (H.265),
// SPS, PPS. The frames written.
int RtpWriteParameterSets(int32_t codec, const RTPPARAMETERSETS* sets, MBUFFER* ring);
