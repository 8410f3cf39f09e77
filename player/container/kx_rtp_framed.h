#pragma once

#include <cstdint>

#include "net/rtp/kxrtppacket.h"

struct MBUFFER;
struct MBUFFERSYS;

// The framed RTP byte stream of the stream service and of a device's intercom: units of a 4-byte
// head (marker 0x24 '$' for an RTP packet or 0x40 '@' for program information, a type byte, a
// big-endian body length) and a body.
//
// kx_rtpdemux_* turn such a stream, read from a byte ring, into frames of per-track frame queues;
// kx_rtppack_* pack frame queues back into '$' units. Both are C-style over one context record,
// run on one thread, and own none of the rings and queues they are given.
//
// The stream comes from the network: every length and count is checked against the unit that
// holds it, a track id outside the 64-entry table is counted and ignored, and a unit longer than
// the copy buffer is dropped as malformed.

constexpr int32_t KX_RTPDEMUX_TRACKS = 64;
// The longest unit the demultiplexer takes, head included.
constexpr int32_t KX_RTPDEMUX_UNIT_MAX = 1500;
constexpr int32_t KX_RTPDEMUX_BODY_MAX = KX_RTPDEMUX_UNIT_MAX - 4;

constexpr uint8_t KX_RTP_UNIT_RTP = 0x24;
constexpr uint8_t KX_RTP_UNIT_INFO = 0x40;

// Results of kx_rtpdemux_process.
constexpr int32_t KX_RTPDEMUX_PROGRAM = 1;   // program information of type 0, 1 or 2 read
constexpr int32_t KX_RTPDEMUX_OK = 0;        // a unit handled
constexpr int32_t KX_RTPDEMUX_NO_TRACK = 2;  // a '$' unit of no known or enabled track
constexpr int32_t KX_RTPDEMUX_MALFORMED = -1;
constexpr int32_t KX_RTPDEMUX_FULL = -2;       // the target queue has no room; the unit stays
constexpr int32_t KX_RTPDEMUX_NEED_DATA = -3;  // no complete unit in the ring
constexpr int32_t KX_RTPDEMUX_NO_QUEUE = -4;   // the track has no video queue; the unit stays

// Marker records (media type 2) posted into the frame queues: a sequence gap (the receive path's
// bit 22) and an A/V sync reset (bit 23).
constexpr int32_t KX_RTP_MARKER_LOSS_BIT = 22;
constexpr int32_t KX_RTP_MARKER_SYNC_RESET_BIT = 23;

struct KXRtpTrack {
    int32_t id;
    int32_t audioPayloadType;
    int32_t audioCodec;
    int32_t sampleRate;
    int32_t channels;
    int32_t sampleSize;
    int32_t videoPayloadType;
    int32_t videoCodec;
    int32_t keyFlag;     // extension element 3 kind 1, for the next video frame
    int32_t secondFlag;  // extension element 3 kind 2
    int32_t frameStarted;
    int32_t lastSequence;
    int32_t frameComplete;
    int64_t wallClock;  // seconds, -1 when unknown; for the next completed frame
    MBUFFER* video;
    MBUFFER* audio;
};

struct KXRtpDemuxContext {
    MBUFFERSYS* input = nullptr;
    int32_t current = 0;
    int32_t flush = 0;
    uint8_t unit[KX_RTPDEMUX_UNIT_MAX] = {};
    RTPPACKET packet;
    KXRtpTrack tracks[KX_RTPDEMUX_TRACKS] = {};
    int32_t enabled[KX_RTPDEMUX_TRACKS] = {};
    int32_t changed[KX_RTPDEMUX_TRACKS] = {};
    int32_t removed = 0;
    // Counters of what the network sent that could not be used.
    uint32_t ignoredTrackIds = 0;  // track ids of 64 or more
    uint32_t malformedUnits = 0;   // units too long, or RTP headers that do not fit the unit
};

int32_t kx_rtpdemux_init(KXRtpDemuxContext* c);
int32_t kx_rtpdemux_set_input(MBUFFERSYS* ring, KXRtpDemuxContext* c);
// Reads one unit: KX_RTPDEMUX_* above.
int32_t kx_rtpdemux_process(KXRtpDemuxContext* c);
// Copies the 64 changed flags (1 changed, 0 new or unchanged, 2 removed, -1 nothing since) out
// and resets them to -1; -1 when count < 64.
int32_t kx_rtpdemux_take_changes(int32_t* out, int32_t count, KXRtpDemuxContext* c);
// Track number 1..64: id = number - 1 and both codecs; -1 for another number.
int32_t kx_rtpdemux_set_track(int32_t number, int32_t audioCodec, int32_t videoCodec,
                              KXRtpDemuxContext* c);
// Stores the track's queues (index number - 1); the queues take the track's codecs and sample
// rate, and a known audio codec posts an audio-format frame.
int32_t kx_rtpdemux_attach_queues(int32_t number, MBUFFER* video, MBUFFER* audio,
                                  KXRtpDemuxContext* c);
// The same for the track whose id is number - 1, and sets its enabled flag.
int32_t kx_rtpdemux_attach_queues_enable(int32_t number, int32_t enable, MBUFFER* video,
                                         MBUFFER* audio, KXRtpDemuxContext* c);
// Copies 64 enabled flags (32 pairs of integers), one per track.
int32_t kx_rtpdemux_set_enabled(const int32_t* flags, KXRtpDemuxContext* c);
int32_t kx_rtpdemux_track_enabled(int32_t index, const KXRtpDemuxContext* c);
int32_t kx_rtpdemux_has_queues(const KXRtpDemuxContext* c);
int32_t kx_rtpdemux_is_full(const KXRtpDemuxContext* c);
int32_t kx_rtpdemux_reset(KXRtpDemuxContext* c);
int32_t kx_rtpdemux_set_flush(KXRtpDemuxContext* c);
int32_t kx_rtpdemux_commit_all(KXRtpDemuxContext* c);
int32_t kx_rtpdemux_find_track(int32_t id, const KXRtpDemuxContext* c);
int32_t kx_rtpdemux_find_track_by_pt(int32_t payloadType, const KXRtpDemuxContext* c);
int32_t kx_rtpdemux_codec_for_pt(int32_t payloadType, const KXRtpTrack* track);
const KXRtpTrack* kx_rtpdemux_get_track(int32_t index, const KXRtpDemuxContext* c);
// Starts an empty frame in the queue.
int32_t kx_rtp_start_frame(MBUFFER* queue);

// ---- Packing ----

constexpr int32_t KX_RTPPACK_PACKET_MAX = 1456;  // head included
constexpr int32_t KX_RTPPACK_AUDIO_SSRC = 120;

struct KXRtpPackTrack {
    uint8_t channel;
    int32_t codec;
    uint16_t sequence;
    uint32_t ssrc;
    int64_t firstTimestamp;  // -1 until the first frame
    int64_t timestamp;       // RTP time of the last packed frame
    int32_t clock;
    MBUFFER* queue;
};

struct KXRtpPackContext {
    int32_t interleave;
    int32_t mode;  // 1 audio, 2 video, 3 both
    int32_t started;
    int64_t startTimestamp;
    MBUFFERSYS* output;
    KXRtpPackTrack tracks[2];  // audio, video
    // 1 once whatever fills the queues has stopped: the newest frames are finished and packed
    // too; otherwise a frame waits for a successor (the reader may still be assembling it).
    int32_t draining;
};

constexpr int32_t KX_RTPPACK_AUDIO = 0;
constexpr int32_t KX_RTPPACK_VIDEO = 1;

int32_t kx_rtppack_init(KXRtpPackContext* c);
int32_t kx_rtppack_set_interleave(int32_t flag, KXRtpPackContext* c);
int32_t kx_rtppack_set_mode(int32_t mode, KXRtpPackContext* c);
int32_t kx_rtppack_set_codecs(int32_t audioCodec, int32_t videoCodec, KXRtpPackContext* c);
int32_t kx_rtppack_set_queues(MBUFFER* audio, MBUFFER* video, KXRtpPackContext* c);
int32_t kx_rtppack_set_output(MBUFFERSYS* ring, KXRtpPackContext* c);
int32_t kx_rtppack_set_channels(int32_t audioChannel, int32_t audioValue, int32_t videoChannel,
                                int32_t videoValue, KXRtpPackContext* c);
// Packs at most one frame: 1 video sent, 2 audio sent, 0 a record consumed, -2 nothing to send,
// -3 a frame dropped before the first key frame, -4 no room in the output (the frame stays).
int32_t kx_rtppack_step(KXRtpPackContext* c);
int32_t kx_rtppack_set_draining(int32_t value, KXRtpPackContext* c);
int64_t kx_rtppack_current_ms(const KXRtpPackContext* c);
int32_t kx_rtppack_is_idle(const KXRtpPackContext* c);
int32_t kx_rtppack_has_data(const KXRtpPackContext* c);
// (timestamp - first) * clock / timeBase, in 32 bits.
uint32_t kx_rtppack_rtp_time(int64_t timestamp, int64_t first, int32_t clock, int32_t timeBase);
int32_t kx_rtppack_payload_type(int32_t codec);
