#pragma once

#include <cstdint>

struct MBUFFER;
struct MBUFFERSYS;

// The transport-stream writer: turns the frames of a program's audio and video MBUFFER queues
// into 188-byte packets (PAT, PMT, PES, and on the null PID the index packets and "XFIT"
// key-frame markers of the client's recordings) and appends them to an MBUFFERSYS ring. One
// context per muxer, used by the write thread only; functions take the context last.

constexpr int32_t KX_TS_MAX_PROGRAMS = 64;

// Results of kx_ts_mux_write_packet.
constexpr int32_t KX_TS_MUX_RING_FULL = -5;
constexpr int32_t KX_TS_MUX_NOT_READY = -4;
constexpr int32_t KX_TS_MUX_BAD_AUDIO_RATE = -3;
constexpr int32_t KX_TS_MUX_NO_FRAME = -2;
constexpr int32_t KX_TS_MUX_AUDIO_DONE = 1;
constexpr int32_t KX_TS_MUX_VIDEO_DONE = 2;
constexpr int32_t KX_TS_MUX_CONFIG_DONE = 3;  // only with kx_ts_mux_set_config_result(1)

// Sound frames that may wait for the first picture before the oldest is dropped: the count at
// which a demultiplexer stops on a full queue, so a live source is never held up by the wait.
constexpr int32_t KX_TS_MUX_AUDIO_BACKLOG = 118;

struct KXTSMuxStream {
    MBUFFER* queue;
    uint8_t streamType;  // 0 = not yet known
    int32_t pid;
    int32_t streamId;
    int32_t bytesSent;  // of the current frame; 0 = the next packet starts a PES
    int32_t continuity;
    int32_t headerFlag;
    int64_t lastIn;   // 90 kHz; -1 = none
    int64_t lastOut;  // 90 kHz
    int64_t offset;   // continuity offset subtracted from PTS/DTS
    int32_t discontinuity;
};

struct KXTSMuxProgram {
    KXTSMuxStream streams[2];  // 0 audio, 1 video
    int32_t pmtPid;
    int32_t programNumber;
    int32_t pmtContinuity;
    int32_t streamMask;  // 1 audio, 2 video, 3 both
    uint8_t sps[256];
    int32_t spsLength;
    uint8_t pps[128];
    int32_t ppsLength;
    uint8_t vps[128];
    int32_t vpsLength;
    int32_t aacIndex;
    int32_t channels;
    uint8_t wavHeader[44];
    int32_t dataPackets;
    int32_t waitForKey;
};

struct KXTSMuxContext {
    MBUFFERSYS* output;
    int32_t programCount;
    int32_t currentProgram;
    KXTSMuxProgram programs[KX_TS_MAX_PROGRAMS];
    int32_t patContinuity;
    int32_t lastContinuity;  // of the packet written last; repeated by private packets
    int32_t totalPackets;
    int32_t pesPackets;
    int32_t lastMarkerIndex;
    int32_t programState[KX_TS_MAX_PROGRAMS];      // 0 not started, 2 started
    int64_t programStartTime[KX_TS_MAX_PROGRAMS];  // 90 kHz; valid once known
    // A source may start at time 0 (an MP4's first picture), so the start time cannot tell
    // "unknown" by its value.
    int32_t programStartKnown[KX_TS_MAX_PROGRAMS];
    int32_t currentStream;  // 0 audio, 1 video
    int32_t hint;           // 0..4
    int32_t packetKind;     // 0..7; 7 = choose the next stream
    int32_t indexCounter;
    int32_t jumpAbsorb;
    int32_t enabled;
    int32_t markSeen;
    // Optional marker settings, all 0 unless set.
    int64_t markerBaseMs;    // added to every marker time
    int32_t markerInterval;  // seconds; > 0 turns markers into segment-opening index packets
    int64_t segmentStartMs;  // marker time of the last segment opened
    int32_t segmentStarted;  // a segment was ever opened
    int32_t segmentOpen;
    int32_t segmentPackets;  // packets written since the open segment began
    uint8_t indexBlock[13];
    int32_t indexBlockSet;
    int32_t configResult;  // 1: configuration frames return KX_TS_MUX_CONFIG_DONE
    int32_t streamEnable;  // 1 audio, 2 video; 0 = every stream
    int32_t lastFinished;  // stream of the frame finished last; -1 = none
    // 1 once whatever fills the queues has stopped: their newest frames are finished and are
    // written too. Otherwise a frame is taken only when another follows it, since the reader may
    // still be assembling the newest one.
    int32_t draining;
    // 1 when the queues are filled from a stored file faster than they are written (an export):
    // a stream is then written alone only while the other cannot follow (its producer stopped
    // on the full queue, or draining), so the interleave is the streams' time order and not the
    // moment the writer happened to look.
    int32_t waitForBoth;
    // Sound frames that may wait for the first picture before the oldest is dropped
    // (KX_TS_MUX_AUDIO_BACKLOG); 0: none is dropped, whoever fills the queue bounds it.
    int32_t audioBacklog;
};

// Audio description of kx_ts_mux_set_audio_info and of an audio configuration frame.
struct KXTSMuxAudioInfo {
    int32_t sampleRate;
    int32_t channels;
    int32_t bits;
    int32_t codec;
};

int32_t kx_ts_mux_init(int32_t streamMask, KXTSMuxContext* c);
// Programs 0..count-1: PIDs, numbers (null: 1, 2, ...), masks, data counters and time state.
int32_t kx_ts_mux_set_programs(int32_t count, const int32_t* numbers, const int32_t* masks,
                               KXTSMuxContext* c);
// Stores the type only when none is stored yet.
int32_t kx_ts_mux_set_stream_type(uint8_t streamType, int32_t stream, int32_t program,
                                  KXTSMuxContext* c);
int32_t kx_ts_mux_set_header_flag(int32_t value, int32_t stream, int32_t program,
                                  KXTSMuxContext* c);
int32_t kx_ts_mux_set_jump_absorb(int32_t value, KXTSMuxContext* c);
int32_t kx_ts_mux_set_output(MBUFFERSYS* ring, KXTSMuxContext* c);
int32_t kx_ts_mux_set_queues(MBUFFER* video, MBUFFER* audio, int32_t program, KXTSMuxContext* c);
int32_t kx_ts_mux_set_enabled(int32_t value, KXTSMuxContext* c);
// 1: every queued frame is finished (the source ended), so the newest ones are written as well.
int32_t kx_ts_mux_set_draining(int32_t value, KXTSMuxContext* c);
// 1: with both streams present, one is written alone only when it fills its queue (the count or
// room at which a demultiplexer stops), or while draining; otherwise the writer waits for the
// other stream's next finished frame.
int32_t kx_ts_mux_set_wait_for_both(int32_t value, KXTSMuxContext* c);
// Sound frames that may wait for the first picture before the oldest is dropped; 0 drops none
// (the sound before the first picture is still dropped once that picture is known).
int32_t kx_ts_mux_set_audio_backlog(int32_t frames, KXTSMuxContext* c);
// WAV mode for G.711 at unusual rates and the ADPCM codecs.
int32_t kx_ts_mux_set_audio_info(const KXTSMuxAudioInfo* info, int32_t program,
                                 KXTSMuxContext* c);
int32_t kx_ts_mux_reset_queues(KXTSMuxContext* c);
// Added to the millisecond time of every key-frame marker.
int32_t kx_ts_mux_set_marker_base_ms(int64_t ms, KXTSMuxContext* c);
// Seconds (0 = off). A marker at least this long after the one that opened the current segment
// (or the first marker) is written as an index packet that opens a counted segment; the
// segment is closed by a private packet with byte 4 = 0x02 after 1024 more packets.
int32_t kx_ts_mux_set_marker_interval(int32_t seconds, KXTSMuxContext* c);
// 13 bytes written after byte 7 of every index packet; null removes the block.
int32_t kx_ts_mux_set_index_block(const uint8_t* block, KXTSMuxContext* c);
// 1: a handled configuration frame returns KX_TS_MUX_CONFIG_DONE instead of 1 or 2.
int32_t kx_ts_mux_set_config_result(int32_t value, KXTSMuxContext* c);
// Streams written (1 audio, 2 video, 0 every stream); a frame of another stream is handed back
// with 1 or 2 for the caller to drop, as when the writer is disabled.
int32_t kx_ts_mux_set_stream_enable(int32_t mask, KXTSMuxContext* c);
// The stream (0 audio, 1 video) whose frame was finished last; -1 before the first.
int32_t kx_ts_mux_last_finished_stream(const KXTSMuxContext* c);
// The oldest frame's timestamp of a stream of a program, low 32 bits split in 16-bit halves.
int32_t kx_ts_mux_front_time(int32_t stream, int32_t program, int32_t* high, int32_t* low,
                             const KXTSMuxContext* c);
// 1 when `pid` is the PMT PID of one of the programs.
int32_t kx_ts_mux_is_pmt_pid(int32_t pid, const KXTSMuxContext* c);
// Writes at most one packet; the results above, 0 for a packet written or a frame discarded.
int32_t kx_ts_mux_write_packet(KXTSMuxContext* c);
int64_t kx_ts_mux_position_ms(const KXTSMuxContext* c);
int64_t kx_ts_mux_last_video_pts(const KXTSMuxContext* c);
int32_t kx_ts_mux_is_started(const KXTSMuxContext* c);
int32_t kx_ts_mux_all_audio_only(int32_t value, const KXTSMuxContext* c);
int32_t kx_ts_mux_is_idle(const KXTSMuxContext* c);
int64_t kx_ts_mux_start_time(int32_t program, const KXTSMuxContext* c);
int32_t kx_ts_mux_mark_seen(const KXTSMuxContext* c);
// The stream picked for the next frame: 0 audio, 1 video; -1 a frame was discarded; -2 wait.
int32_t kx_ts_mux_choose_stream(int32_t program, KXTSMuxContext* c);
// The program whose oldest frame is the oldest (a configuration frame wins at once).
int32_t kx_ts_mux_choose_program(KXTSMuxContext* c);
// The ADTS header for `length` payload bytes from the current program's stored sampling index
// and channels; returns 7.
int32_t kx_adts_fill_header(uint8_t* header, int32_t length, const KXTSMuxContext* c);
