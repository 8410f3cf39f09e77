#pragma once

#include <cstdint>
#include <cstdio>

struct MBUFFER;
struct MBUFFERSYS;

// The transport-stream reader: parses 188-byte packets from an MBUFFERSYS ring, follows PAT and
// PMT, and reassembles PES packets into frames with 90 kHz times and frame flags in one MBUFFER
// queue per elementary stream. Programs are bound to output queue pairs through slots. Read
// thread only; functions take the context last.

constexpr int32_t KX_TS_DEMUX_MAX = 64;

// Results of kx_ts_demux_read_packet.
constexpr int32_t KX_TS_DEMUX_NEED_INPUT = -1;
constexpr int32_t KX_TS_DEMUX_QUEUE_FULL = -2;
constexpr int32_t KX_TS_DEMUX_VIDEO_FRAME = 1;
constexpr int32_t KX_TS_DEMUX_AUDIO_FRAME = 2;
constexpr int32_t KX_TS_DEMUX_SLOTS_CHANGED = 3;
constexpr int32_t KX_TS_DEMUX_PRIVATE = 5;
constexpr int32_t KX_TS_DEMUX_NOT_ACCEPTED = 6;

struct KXTSDemuxPes {
    int32_t newFrame;      // 1 until the first payload of the next frame is stored
    int32_t headerParsed;
    int32_t searchPos;     // unbounded PES: where the next start-code search begins
    int32_t pesLength;     // PES_packet_length
    int32_t headerLength;  // bytes in front of the payload
    int32_t lockedId;      // stream_id, -1 any
    int32_t ccState;       // 0 not yet seen, 1 following, 2 waiting for PUSI
    int32_t lastCc;
    int32_t codecPending;  // codec id to announce once the queue is attached, 0 none
    int32_t frameCompleted;
    int32_t rebaseSet;   // the base is known (it is negative when the first PTS is below 90 000)
    int64_t rebaseBase;
};

struct KXTSDemuxProgram {
    int32_t number;
    int32_t pmtPid;
    int32_t pid[2];   // 0 audio, 1 video; -1 none
    int32_t type[2];  // stream types, 0 none
    int32_t pmtParsed;
    KXTSDemuxPes pes[2];
    int64_t running;  // running output time, -1 at start
    int64_t lastRaw;  // last raw time, -1 at start
};

struct KXTSDemuxSlot {
    int32_t inUse;
    int32_t key;  // program_number
    int32_t pid[2];
    int32_t type[2];
    MBUFFER* queue[2];
};

struct KXTSDemuxContext {
    MBUFFERSYS* input;
    int32_t pusi;
    int32_t pid;
    int32_t afc;
    int32_t cc;
    int32_t programCount;
    KXTSDemuxProgram programs[KX_TS_DEMUX_MAX];
    int32_t currentProgram;
    KXTSDemuxSlot slots[KX_TS_DEMUX_MAX];
    int32_t slotChanges[3][KX_TS_DEMUX_MAX];  // new, removed, changed
    uint8_t privatePayload[184];
    int32_t privateLength;
    int64_t markerTime;
    int32_t markerPending;
    int32_t mark21Pending;
    int32_t mark20Pending;
    int32_t keyDetection;
    int32_t splitMode;
    int32_t endOfInput;
    int32_t rebase;
    int32_t defaultDuration;  // 90 kHz ticks
    int64_t seekTarget;       // -1 none
    int32_t slotAccept[KX_TS_DEMUX_MAX];
};

int32_t kx_ts_demux_init(KXTSDemuxContext* c);
int32_t kx_ts_demux_reset_state(KXTSDemuxContext* c);
int32_t kx_ts_demux_reset_program(int32_t program, KXTSDemuxContext* c);
int32_t kx_ts_demux_set_input(MBUFFERSYS* ring, KXTSDemuxContext* c);
int32_t kx_ts_demux_set_end_of_input(KXTSDemuxContext* c);
// Attaches a slot's queues and emits the codec frames that waited for them.
int32_t kx_ts_demux_set_queues(MBUFFER* video, MBUFFER* audio, int32_t slot, KXTSDemuxContext* c);
int32_t kx_ts_demux_set_key_detection(int32_t value, KXTSDemuxContext* c);
int32_t kx_ts_demux_set_split_mode(int32_t value, KXTSDemuxContext* c);
int32_t kx_ts_demux_set_rebase(int32_t value, KXTSDemuxContext* c);
int32_t kx_ts_demux_set_default_duration(int32_t ms, KXTSDemuxContext* c);
int32_t kx_ts_demux_set_seek_target(int64_t target, KXTSDemuxContext* c);
int32_t kx_ts_demux_set_slot_accept(int32_t slot, int32_t value, KXTSDemuxContext* c);
int64_t kx_ts_demux_get_marker_time(const KXTSDemuxContext* c);
int32_t kx_ts_demux_find_slot(int32_t key, const KXTSDemuxContext* c);
// Parses one packet: the results above, 0 nothing to report.
int32_t kx_ts_demux_read_packet(KXTSDemuxContext* c);
// At the end of input completes one pending PES (its header read first when it was not yet):
// an unbounded one with what it has, a bounded one once all its bytes are there. 1 or 2, -1
// nothing pending.
int32_t kx_ts_demux_flush(KXTSDemuxContext* c);

int32_t kx_ts_demux_reset_all(KXTSDemuxContext* c);
int32_t kx_ts_demux_get_queues(int32_t slot, MBUFFER** video, MBUFFER** audio,
                               const KXTSDemuxContext* c);
MBUFFER* kx_ts_demux_queue_for_pid(int32_t pid, const KXTSDemuxContext* c);
// 32 pairs of {slot, value}.
int32_t kx_ts_demux_set_slot_accept_pairs(const int32_t* pairs, KXTSDemuxContext* c);
const int32_t* kx_ts_demux_get_slot_changes(const KXTSDemuxContext* c);  // 3 x 64
// The in-use flags of the slots, one per slot.
void kx_ts_demux_get_slot_in_use(int32_t* inUse, const KXTSDemuxContext* c);
const uint8_t* kx_ts_demux_get_private_payload(int32_t* length, const KXTSDemuxContext* c);
int32_t kx_ts_demux_slot_video_type(int32_t slot, const KXTSDemuxContext* c);
int32_t kx_ts_demux_slot_audio_type(int32_t slot, const KXTSDemuxContext* c);
int32_t kx_ts_demux_find_program(int32_t number, const KXTSDemuxContext* c);
int32_t kx_ts_demux_find_program_by_pmt_pid(int32_t pid, const KXTSDemuxContext* c);
int32_t kx_ts_demux_find_program_by_pid(int32_t pid, const KXTSDemuxContext* c);
// 0 when exactly one in-use slot exists per PAT program and every program has one, else 1.
int32_t kx_ts_demux_slots_consistent(const KXTSDemuxContext* c);
// 0 when the current program's PIDs and types equal those of some in-use slot, else 1.
int32_t kx_ts_demux_program_matches_slot(const KXTSDemuxContext* c);
// 1 when every in-use slot has both queues attached and each is full.
int32_t kx_ts_demux_is_full(const KXTSDemuxContext* c);
int32_t kx_ts_demux_frame_completed(int32_t stream, int32_t program, const KXTSDemuxContext* c);
int32_t kx_ts_demux_clear_frame_completed(int32_t stream, int32_t program, KXTSDemuxContext* c);
int32_t kx_ts_demux_clear_header_parsed(int32_t stream, int32_t program, KXTSDemuxContext* c);
int32_t kx_ts_demux_drop_partial_frames(KXTSDemuxContext* c);
// Puts an empty control frame (media type 2) with the record bits into the slot's queue of the
// stream (0 audio, 1 video), completing a frame of that stream that is still being filled first.
// -1 without such a slot or queue, or when the queue is full.
int32_t kx_ts_demux_put_control(int32_t slot, int32_t stream, uint32_t bits, KXTSDemuxContext* c);
// Consumes 188 input bytes; -1 when fewer are there.
int32_t kx_ts_demux_skip_packet(KXTSDemuxContext* c);
// Reads one packet and handles it only when its PID is the null PID (5), else 0; -1 for input.
int32_t kx_ts_demux_read_private_packet(KXTSDemuxContext* c);
// First offset i < 188 (from `offset`) with 0x47 at i and i + 188 readable; -1 none.
int32_t kx_ts_find_sync(const MBUFFERSYS* ring);
int32_t kx_ts_find_sync_at(int32_t offset, const MBUFFERSYS* ring);

// File helpers over an open stream.
// A null-PID packet with byte 4 = 0xF1 in the first 188 bytes: the int64 at bytes 5-12 (0 when
// absent); the second form also the int64 at 13-20, the third also the int32 at 21-24 (-1
// returned when absent).
int64_t kx_ts_read_private_info(FILE* file);
int32_t kx_ts_read_private_info2(FILE* file, int64_t* first, int64_t* second);
int32_t kx_ts_read_private_info3(FILE* file, int64_t* first, int64_t* second, int32_t* third);
// Finds where the new data repeats the old (376 equal bytes from a packet of the new data with
// a PID above 15); the byte counts from there to each end. 0, or -1 when there is no overlap.
int32_t kx_ts_find_overlap(const MBUFFERSYS* oldData, const MBUFFERSYS* newData,
                           int32_t* oldCount, int32_t* newCount);
// Completes `ring` from `other` after kx_ts_find_overlap: copies the bytes the ring lacks from
// the other's end, or moves the ring's write position back to where the other ends.
int32_t kx_ts_splice(int32_t oldCount, int32_t newCount, MBUFFERSYS* ring, const MBUFFERSYS* other);
// Absolute ms time of the first key-frame marker; 0 stored and -1 returned when none.
int32_t kx_ts_read_first_marker_time(FILE* file, int64_t* ms);
// The same first key-frame marker packet (the first null-PID packet with byte 4 = 0x01): its
// int64 at bytes 7-14, 0 when there is none or no file.
int64_t kx_ts_read_private_value(FILE* file);
// The first elementary stream's PTS span in whole seconds, rounded up; -1 when not found.
int64_t kx_ts_read_duration(FILE* file);
