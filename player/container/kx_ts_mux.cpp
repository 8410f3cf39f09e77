/*
 * Turns queued audio and video frames into an MPEG transport stream, one packet per call, written
 * to an output ring. A setup call clears the context, and further setters attach queues, ring and
 * options. Each write call picks a program and stream when no frame is in progress, decides which
 * kind of packet is due, builds it on the stack and updates the counters in the context. That
 * shared context carries a frame across calls: bytesSent says how far it has got, packetKind
 * whether a new program may be chosen, and hint which packet follows the last one. A finished
 * frame stays at the front of its queue, so it has to be popped before the next call.
 */
#include "player/container/kx_ts_mux.h"

#include <cstdlib>
#include <cstring>

#include "bitstream/kx_es.h"
#include "bitstream/kx_nal.h"
#include "player/container/kx_ts_tables.h"
#include "util/container/mbuffer.h"
#include "util/container/mbuffersys.h"

namespace {

// These values index the streams array, and 1 << value is the stream's bit in streamMask: 1 is
// audio, 2 is video, 3 is both.
constexpr int32_t kAudio = 0;
constexpr int32_t kVideo = 1;

// Kinds of packet the writer can emit, apart from kChoose, which is no packet: it means that no
// frame is in progress, so the next write call may switch to another program.
enum Kind : int32_t {
    kPes = 0,
    kIndex = 1,
    kSegmentEnd = 2,
    kMarker = 3,
    kPat = 4,
    kPmt = 5,
    kPesWithHeaders = 6,
    kChoose = 7,
};

// Frames a queue must hold before its oldest is taken: while the source runs the newest frame
// may still be assembling on the reader's thread, so only frames with a successor are finished.
int32_t needed(const KXTSMuxContext* c) {
    return c->draining ? 1 : 2;
}

bool ready(const MBUFFER* q, const KXTSMuxContext* c) {
    return q != nullptr && MBUFFERCount(q) >= needed(c);
}

// The queue a demultiplexer stops on: it cannot deliver the other stream's frames behind it.
bool fillsItsQueue(const MBUFFER* q) {
    // Any one sign of a full queue is enough: too many frames, too few free bytes, or the queue's
    // own report.
    return q != nullptr && (MBUFFERCount(q) >= KX_TS_MUX_AUDIO_BACKLOG ||
                            MBUFFERFreeSpace(1, q) <= 188 || MBUFFERIsFull(q));
}

// With waitForBoth, whether exactly one stream is ready and must wait for the other: the other
// still has a producer that can deliver it (no draining) and the ready one does not hold that
// producer up (its queue is not full). Every choice made with both streams ready depends only
// on their oldest frames, so it is the same whenever the writer makes it.
bool waitsForOther(const MBUFFER* audio, const MBUFFER* video, const KXTSMuxContext* c) {
    if (!c->waitForBoth || c->draining || audio == nullptr || video == nullptr) {
        return false;
    }
    const bool audioReady = ready(audio, c);
    if (audioReady == ready(video, c)) {
        return false;
    }
    return !fillsItsQueue(audioReady ? audio : video);
}

// Ticks of the queue's clock to 90 kHz, in integers.
int64_t to90k(int64_t t, const MBUFFER* q) {
    // Multiplies before dividing to keep precision: with a clock of 1000, t = 40 gives 40 * 90000
    // / 1000 = 3600. Without a queue or a positive clock the value is returned unchanged, as if it
    // were 90 kHz already.
    const int64_t clock = q != nullptr ? MBUFFERGetTimeBase(q) : 0;
    return clock > 0 ? t * 90000 / clock : t;
}

uint32_t frameType(const MBUFFERFrameInfo* info) {
    return MBUFFERFrameGetType(info);
}

// Gives each program its own PIDs by stepping 4 per index, so program 1 has its PMT at
// KX_TS_PMT_PID + 4. Stream types, queues, bytesSent and continuity counters are not touched here,
// so they survive a later change of programs.
void initProgram(int32_t index, int32_t number, int32_t mask, KXTSMuxProgram* p) {
    p->pmtPid = KX_TS_PMT_PID + 4 * index;
    p->programNumber = number;
    p->streamMask = mask;
    p->streams[kAudio].pid = KX_TS_AUDIO_PID + 4 * index;
    p->streams[kVideo].pid = KX_TS_VIDEO_PID + 4 * index;
    p->streams[kAudio].streamId = KX_TS_AUDIO_STREAM_ID;
    p->streams[kVideo].streamId = KX_TS_VIDEO_STREAM_ID;
    p->dataPackets = 0;
    for (KXTSMuxStream& s : p->streams) {
        // -1 means that no frame of this stream has been timed yet. The writer then has no earlier
        // time to measure a jump against, and the stream chooser may still drop audio from before
        // the video start.
        s.lastIn = -1;
        s.lastOut = 0;
        s.offset = 0;
        s.discontinuity = 0;
    }
}

// Spreads the low 33 bits of t over five bytes as 3, 15 and 15 bits, each group closed by a marker
// bit of 1. With prefix 2 and t = 90000 the bytes are 21 00 05 BF 21 in hex. A negative or larger
// t wraps to 33 bits.
void putTimestamp(uint8_t prefix, int64_t t, uint8_t* out) {
    const uint64_t v = static_cast<uint64_t>(t) & 0x1FFFFFFFFull;
    out[0] = static_cast<uint8_t>((prefix << 4) | ((v >> 29) & 0x0E) | 1);
    out[1] = static_cast<uint8_t>(v >> 22);
    out[2] = static_cast<uint8_t>(((v >> 14) & 0xFE) | 1);
    out[3] = static_cast<uint8_t>(v >> 7);
    out[4] = static_cast<uint8_t>(((v << 1) & 0xFE) | 1);
}

// Fills the four-byte packet header. An afc of 1 means payload only and 3 means an adaptation
// field before the payload; pusi is 1 when a PES packet or table section starts here.
void putHeader(uint8_t* pkt, int32_t pusi, int32_t pid, int32_t afc, int32_t cc) {
    pkt[0] = KX_TS_SYNC;
    pkt[1] = static_cast<uint8_t>((pusi << 6) | ((pid >> 8) & 0x1F));
    pkt[2] = static_cast<uint8_t>(pid);
    pkt[3] = static_cast<uint8_t>((afc << 4) | (cc & 0x0F));
}

// CRC_32 over the section from table_id up to `end`, stored as the big-endian field.
int32_t putCrc(uint8_t* pkt, int32_t end) {
    // The section starts at byte 5, behind the four header bytes and the pointer field, and those
    // five bytes must stay out of the checksum.
    const uint32_t crc = kx_mpeg_crc32(pkt + 5, end - 5);
    pkt[end] = static_cast<uint8_t>(crc);
    pkt[end + 1] = static_cast<uint8_t>(crc >> 8);
    pkt[end + 2] = static_cast<uint8_t>(crc >> 16);
    pkt[end + 3] = static_cast<uint8_t>(crc >> 24);
    return end + 4;
}

void buildPat(uint8_t* pkt, const KXTSMuxContext* c) {
    // Counts the bytes after the length field: 5 fixed ones, 4 per program and 4 of CRC. One
    // program gives 13.
    const int32_t length = 4 * c->programCount + 9;
    putHeader(pkt, 1, KX_TS_PAT_PID, 1, c->patContinuity);
    int32_t at = 4;
    pkt[at++] = 0x00;
    pkt[at++] = 0x00;
    pkt[at++] = static_cast<uint8_t>(0xB0 | ((length >> 8) & 0x0F));
    pkt[at++] = static_cast<uint8_t>(length);
    pkt[at++] = KX_TS_TRANSPORT_STREAM_ID >> 8;
    pkt[at++] = KX_TS_TRANSPORT_STREAM_ID & 0xFF;
    pkt[at++] = KX_TS_PAT_VERSION_BYTE;
    pkt[at++] = 0x00;
    pkt[at++] = 0x00;
    for (int32_t i = 0; i < c->programCount; ++i) {
        const KXTSMuxProgram& p = c->programs[i];
        pkt[at++] = static_cast<uint8_t>(p.programNumber >> 8);
        pkt[at++] = static_cast<uint8_t>(p.programNumber);
        pkt[at++] = static_cast<uint8_t>(0xE0 | ((p.pmtPid >> 8) & 0x1F));
        pkt[at++] = static_cast<uint8_t>(p.pmtPid);
    }
    // Bytes behind the CRC are not written here; the caller has filled the packet with 0xFF, which
    // serves as stuffing.
    putCrc(pkt, at);
}

// Video carries the clock reference when the program has video, otherwise audio does. The PMT and
// the packet writer both ask here, so the PID announced is the one that really carries the PCR.
int32_t pcrPid(const KXTSMuxProgram& p) {
    return (p.streamMask & 2) ? p.streams[kVideo].pid : p.streams[kAudio].pid;
}

void buildPmt(uint8_t* pkt, const KXTSMuxProgram& p) {
    const int32_t count = ((p.streamMask & 1) ? 1 : 0) + ((p.streamMask & 2) ? 1 : 0);
    // Counts the bytes after the length field: 9 fixed ones, 11 per stream and 4 of CRC. Audio
    // with video gives 13 + 22 = 35.
    const int32_t length = 13 + 11 * count;
    putHeader(pkt, 1, p.pmtPid, 1, p.pmtContinuity);
    int32_t at = 4;
    pkt[at++] = 0x00;
    pkt[at++] = 0x02;
    pkt[at++] = static_cast<uint8_t>(0xB0 | ((length >> 8) & 0x0F));
    pkt[at++] = static_cast<uint8_t>(length);
    pkt[at++] = static_cast<uint8_t>(p.programNumber >> 8);
    pkt[at++] = static_cast<uint8_t>(p.programNumber);
    pkt[at++] = KX_TS_PMT_VERSION_BYTE;
    pkt[at++] = 0x00;
    pkt[at++] = 0x00;
    const int32_t pcr = pcrPid(p);
    pkt[at++] = static_cast<uint8_t>(0xE0 | ((pcr >> 8) & 0x1F));
    pkt[at++] = static_cast<uint8_t>(pcr);
    pkt[at++] = 0xF0;
    pkt[at++] = 0x00;
    for (int32_t s = kAudio; s <= kVideo; ++s) {
        if (!(p.streamMask & (1 << s))) {
            continue;
        }
        const KXTSMuxStream& st = p.streams[s];
        // Five bytes of type, PID and info length, then the six descriptor bytes that the length
        // 0x06 announces. The total of 11 must agree with the section length computed above.
        const uint8_t entry[11] = {st.streamType,
                                   static_cast<uint8_t>(0xE0 | ((st.pid >> 8) & 0x1F)),
                                   static_cast<uint8_t>(st.pid),
                                   0xF0,
                                   0x06,
                                   0x0A,
                                   0x04,
                                   0x00,
                                   0x00,
                                   0x00,
                                   0x00};
        std::memcpy(pkt + at, entry, sizeof entry);
        at += 11;
    }
    putCrc(pkt, at);
}

int64_t markerMs(const MBUFFERFrameInfo* info, const KXTSMuxContext* c) {
    // With bit 25 set, the frame's extra field already holds milliseconds. Otherwise the timestamp
    // is read as 90 kHz ticks, so 180000 gives 2000 ms. The configured base is added in both
    // cases.
    const int64_t ms = MBUFFERFrameGetBit25(info) ? info->extra : info->timestamp * 1000 / 90000;
    return ms + c->markerBaseMs;
}

// Builds a packet on the null PID, which ordinary demultiplexers discard, so it can carry private
// data without disturbing playback. It repeats the last continuity value and uses up none of its
// own.
void buildPrivate(uint8_t* pkt, uint8_t kind, const MBUFFERFrameInfo* info,
                  const KXTSMuxContext* c) {
    std::memset(pkt, 0xFF, KX_TS_PACKET_SIZE);
    putHeader(pkt, 0, KX_TS_NULL_PID, 1, c->lastContinuity);
    pkt[4] = kind;
    // Distance in packets from the previous marker, kept to 16 bits. The index starts at -1, so
    // before the first marker the count is the number of packets written plus one.
    const int32_t count = c->totalPackets - c->lastMarkerIndex;
    pkt[5] = static_cast<uint8_t>(count >> 8);
    pkt[6] = static_cast<uint8_t>(count);
    pkt[7] = 0x00;
    if (kind == KX_TS_PRIVATE_INDEX && c->indexBlockSet) {
        std::memcpy(pkt + 8, c->indexBlock, sizeof c->indexBlock);
    }
    if (kind != KX_TS_PRIVATE_MARKER || info == nullptr) {
        return;
    }
    const int64_t ms = markerMs(info, c);
    for (int i = 0; i < 8; ++i) {
        // The time goes out as eight bytes, highest first, in bytes 7 to 14. It starts on the byte
        // that was set to zero above, so a marker has no separate zero byte there.
        pkt[7 + i] = static_cast<uint8_t>(static_cast<uint64_t>(ms) >> (56 - 8 * i));
    }
    std::memcpy(pkt + 15, KX_TS_MARKER_TAG, 4);
    pkt[19] = static_cast<uint8_t>((MBUFFERFrameGetBit21(info) << 7) |
                                   (MBUFFERFrameGetBit20(info) << 6));
    pkt[20] = 0x00;
}

// Stores the parameter sets of a video configuration frame, each capped at its room.
void storeParameterSets(const uint8_t* data, int32_t length, KXTSMuxProgram* p) {
    // Stream type 0x24 is H.265, and anything else is split as H.264. The stream type therefore
    // has to be known before the configuration frame is handled, or the wrong unit types are
    // looked for.
    const bool h265 = p->streams[kVideo].streamType == 0x24;
    int32_t count = 0;
    int32_t offsets[32], lengths[32], types[32];
    if (h265) {
        kx_h265_split_nals(data, length, 1, &count, offsets, lengths, types, 32);
    } else {
        kx_h264_split_nals(data, length, 1, &count, offsets, lengths, types, 32);
    }
    for (int32_t i = 0; i < count; ++i) {
        uint8_t* target = nullptr;
        int32_t* targetLength = nullptr;
        int32_t room = 0;
        const int32_t t = types[i];
        // SPS is type 7 in H.264 and 33 in H.265, PPS is 8 or 34, and VPS exists only in H.265 as
        // 32.
        if ((!h265 && t == 7) || (h265 && t == 33)) {
            target = p->sps, targetLength = &p->spsLength, room = sizeof p->sps;
        } else if ((!h265 && t == 8) || (h265 && t == 34)) {
            target = p->pps, targetLength = &p->ppsLength, room = sizeof p->pps;
        } else if (h265 && t == 32) {
            target = p->vps, targetLength = &p->vpsLength, room = sizeof p->vps;
        }
        if (target == nullptr) {
            continue;
        }
        const int32_t n = lengths[i] < room ? lengths[i] : room;
        std::memcpy(target, data + offsets[i], static_cast<size_t>(n));
        *targetLength = n;
    }
}

void popFront(MBUFFER* q) {
    if (q != nullptr) {
        MBUFFERPop(q);
    }
}

}  // namespace

// Zeroes the whole context and then sets the fields whose resting value is not zero. It must run
// before the setters, because it also wipes queues, output and stream types.
int32_t kx_ts_mux_init(int32_t streamMask, KXTSMuxContext* c) {
    if (c == nullptr) {
        return -1;
    }
    std::memset(static_cast<void*>(c), 0, sizeof *c);
    c->programCount = 1;
    initProgram(0, 1, streamMask, &c->programs[0]);
    c->packetKind = kChoose;
    // -1 stands for no marker yet, since 0 is a valid packet index.
    c->lastMarkerIndex = -1;
    c->enabled = 1;
    c->audioBacklog = KX_TS_MUX_AUDIO_BACKLOG;
    c->lastFinished = -1;
    return 0;
}

int32_t kx_ts_mux_set_programs(int32_t count, const int32_t* numbers, const int32_t* masks,
                               KXTSMuxContext* c) {
    if (c == nullptr || count < 1 || count > KX_TS_MAX_PROGRAMS || masks == nullptr) {
        return -1;
    }
    c->programCount = count;
    for (int32_t i = 0; i < count; ++i) {
        // Without a list of numbers the programs are numbered from 1, because program number 0 in
        // a PAT is reserved for the network PID.
        initProgram(i, numbers != nullptr ? numbers[i] : i + 1, masks[i], &c->programs[i]);
    }
    return 0;
}

int32_t kx_ts_mux_set_stream_type(uint8_t streamType, int32_t stream, int32_t program,
                                  KXTSMuxContext* c) {
    if (c == nullptr || stream < 0 || stream > 1 || program < 0 || program >= KX_TS_MAX_PROGRAMS) {
        return -1;
    }
    KXTSMuxStream& s = c->programs[program].streams[stream];
    // The first non-zero type wins. Later calls still return 0 but change nothing; only a frame
    // with bit 24 set or the audio info call can replace the type afterwards.
    if (s.streamType == 0) {
        s.streamType = streamType;
    }
    return 0;
}

int32_t kx_ts_mux_set_header_flag(int32_t value, int32_t stream, int32_t program,
                                  KXTSMuxContext* c) {
    if (c == nullptr || stream < 0 || stream > 1 || program < 0 || program >= KX_TS_MAX_PROGRAMS) {
        return -1;
    }
    // For video the flag allows the H.264 delimiter and the parameter sets behind a PMT; for audio
    // it allows the ADTS or WAV header at the start of a frame.
    c->programs[program].streams[stream].headerFlag = value;
    return 0;
}

int32_t kx_ts_mux_set_jump_absorb(int32_t value, KXTSMuxContext* c) {
    if (c == nullptr) {
        return -1;
    }
    c->jumpAbsorb = value;
    return 0;
}

int32_t kx_ts_mux_set_marker_base_ms(int64_t ms, KXTSMuxContext* c) {
    if (c == nullptr) {
        return -1;
    }
    c->markerBaseMs = ms;
    return 0;
}

int32_t kx_ts_mux_set_marker_interval(int32_t seconds, KXTSMuxContext* c) {
    if (c == nullptr || seconds < 0) {
        return -1;
    }
    // With 0, markers are not turned into index packets and no segment is opened.
    c->markerInterval = seconds;
    return 0;
}

int32_t kx_ts_mux_set_index_block(const uint8_t* block, KXTSMuxContext* c) {
    if (c == nullptr) {
        return -1;
    }
    // A null block switches the insertion off and leaves the stored bytes alone. Otherwise the
    // block must hold at least as many bytes as the context's array, since that many are copied.
    c->indexBlockSet = block != nullptr;
    if (block != nullptr) {
        std::memcpy(c->indexBlock, block, sizeof c->indexBlock);
    }
    return 0;
}

int32_t kx_ts_mux_set_config_result(int32_t value, KXTSMuxContext* c) {
    if (c == nullptr) {
        return -1;
    }
    // When set, a configuration frame is reported with its own result code instead of the normal
    // end-of-frame code of its stream.
    c->configResult = value != 0;
    return 0;
}

int32_t kx_ts_mux_set_stream_enable(int32_t mask, KXTSMuxContext* c) {
    if (c == nullptr || mask < 0 || mask > 3) {
        return -1;
    }
    // The mask uses the stream bits, but 0 means no filter rather than no streams. With 1, video
    // frames are reported as done without a packet being written.
    c->streamEnable = mask;
    return 0;
}

int32_t kx_ts_mux_set_output(MBUFFERSYS* ring, KXTSMuxContext* c) {
    if (c == nullptr) {
        return -1;
    }
    c->output = ring;
    return 0;
}

int32_t kx_ts_mux_set_queues(MBUFFER* video, MBUFFER* audio, int32_t program, KXTSMuxContext* c) {
    if (c == nullptr || program < 0 || program >= KX_TS_MAX_PROGRAMS) {
        return -1;
    }
    c->programs[program].streams[kVideo].queue = video;
    c->programs[program].streams[kAudio].queue = audio;
    return 0;
}

int32_t kx_ts_mux_set_draining(int32_t value, KXTSMuxContext* c) {
    if (c == nullptr) {
        return -1;
    }
    // Draining lowers the number of frames a queue must hold from two to one, so the last frame
    // can leave. It also ends any waiting for the other stream.
    c->draining = value != 0 ? 1 : 0;
    return 0;
}

int32_t kx_ts_mux_set_wait_for_both(int32_t value, KXTSMuxContext* c) {
    if (c == nullptr) {
        return -1;
    }
    c->waitForBoth = value != 0 ? 1 : 0;
    return 0;
}

int32_t kx_ts_mux_set_audio_backlog(int32_t frames, KXTSMuxContext* c) {
    if (c == nullptr || frames < 0) {
        return -1;
    }
    // Number of audio frames that may pile up while the program waits for its first video; 0 turns
    // the dropping off.
    c->audioBacklog = frames;
    return 0;
}

int32_t kx_ts_mux_set_enabled(int32_t value, KXTSMuxContext* c) {
    if (c == nullptr) {
        return -1;
    }
    // Setting the same value again does nothing, so repeated calls to disable cannot pop further
    // frames.
    if (value == c->enabled) {
        return 0;
    }
    c->enabled = value;
    if (value != 0) {
        return 0;
    }
    for (int32_t i = 0; i < c->programCount; ++i) {
        KXTSMuxProgram& p = c->programs[i];
        for (KXTSMuxStream& s : p.streams) {
            // A partly sent frame is removed, since with bytesSent back at 0 it would otherwise be
            // sent again from its beginning. Frames not yet begun stay queued.
            if (s.bytesSent > 0) {
                popFront(s.queue);
            }
            s.bytesSent = 0;
            s.discontinuity = 0;
            s.offset = 0;
            s.lastOut = 0;
        }
        p.waitForKey = 0;
        // Back to the unstarted state, so a program with video needs a key frame again before it
        // sends media. Continuity counters are not reset, so the packet sequence on each PID
        // carries on.
        c->programState[i] = 0;
        c->programStartTime[i] = 0;
        c->programStartKnown[i] = 0;
    }
    c->totalPackets = 0;
    c->pesPackets = 0;
    c->markSeen = 0;
    c->hint = 0;
    c->lastMarkerIndex = -1;
    c->packetKind = kChoose;
    return 0;
}

int32_t kx_ts_mux_set_audio_info(const KXTSMuxAudioInfo* info, int32_t program,
                                 KXTSMuxContext* c) {
    if (c == nullptr || info == nullptr || program < 0 || program >= KX_TS_MAX_PROGRAMS) {
        return -1;
    }
    KXTSMuxProgram& p = c->programs[program];
    KXTSMuxStream& a = p.streams[kAudio];
    // Type 0x92 marks a stream whose WAV header is already built, so later calls leave it as it
    // is.
    if (a.streamType == 0x92) {
        return 0;
    }
    int32_t tag = 0;
    // Picks the WAV format tag. Codecs 210 and 211 get one only at rates other than 8000 and
    // 16000, and a tag of 0 leaves the stream without a WAV header.
    switch (info->codec) {
        case 210: tag = info->sampleRate != 8000 ? 6 : 0; break;
        case 211: tag = info->sampleRate != 16000 ? 7 : 0; break;
        case 231: tag = 0x45; break;
        case 233: tag = 0x11; break;
        default: break;
    }
    if (tag == 0) {
        return 0;
    }
    a.streamType = 0x92;
    a.headerFlag = 1;
    const bool g711 = info->codec == 210 || info->codec == 211;
    const uint32_t bits = g711 ? 8 : 4;
    const uint32_t channels = static_cast<uint32_t>(info->channels);
    const uint32_t rate = static_cast<uint32_t>(info->sampleRate);
    // Bytes per second: 8 bits, 1 channel and 16000 samples give 16000.
    const uint32_t byteRate = static_cast<uint32_t>(info->bits) * channels * rate / 8;
    const uint32_t align = g711 ? channels : (info->codec == 233 ? 1024 : 1);
    uint8_t* h = p.wavHeader;
    // Writes byte by byte, lowest first, as WAV requires, whatever the byte order of the machine.
    auto le32 = [](uint8_t* o, uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            o[i] = static_cast<uint8_t>(v >> (8 * i));
        }
    };
    auto le16 = [](uint8_t* o, uint32_t v) {
        o[0] = static_cast<uint8_t>(v);
        o[1] = static_cast<uint8_t>(v >> 8);
    };
    std::memcpy(h, "RIFF", 4);
    // 36 is the size of the 44-byte header without its first 8 bytes, with no sample data counted.
    le32(h + 4, 36);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    le32(h + 16, 16);
    le16(h + 20, static_cast<uint32_t>(tag));
    le16(h + 22, channels);
    le32(h + 24, rate);
    le32(h + 28, byteRate);
    le16(h + 32, align);
    le16(h + 34, bits);
    std::memcpy(h + 36, "data", 4);
    // The data size is left at 0 here; the packet writer puts the size of each frame in its place.
    le32(h + 40, 0);
    return 0;
}

int32_t kx_ts_mux_reset_queues(KXTSMuxContext* c) {
    if (c == nullptr) {
        return -1;
    }
    for (int32_t i = 0; i < c->programCount; ++i) {
        for (KXTSMuxStream& s : c->programs[i].streams) {
            if (s.queue != nullptr) {
                MBUFFERReset(0, s.queue);
            }
            // The position is computed from lastOut, so it falls back to 0 until another frame is
            // started.
            s.lastOut = 0;
        }
    }
    return 0;
}

// Looks at the oldest finished frame of every queue. A configuration frame wins at once, so that
// settings are taken in before media; otherwise the earliest time wins, compared at 90 kHz because
// queues may run on different clocks. On a tie the first one found stays, and with nothing ready
// program 0 is chosen.
int32_t kx_ts_mux_choose_program(KXTSMuxContext* c) {
    int32_t best = 0;
    int64_t bestTime = 0;
    bool found = false;
    for (int32_t i = 0; i < c->programCount; ++i) {
        for (const KXTSMuxStream& s : c->programs[i].streams) {
            // The newest frame may still be assembling on the reader's thread (its record is set
            // once its PES header is read): only finished frames are looked at, as for the
            // frames written.
            if (!ready(s.queue, c)) {
                continue;
            }
            const MBUFFERFrameInfo* info = MBUFFERFrontInfo(s.queue);
            if (frameType(info) == 1) {
                c->currentProgram = i;
                return i;
            }
            const int64_t t = to90k(info->timestamp, s.queue);
            if (!found || t < bestTime) {
                found = true;
                best = i;
                bestTime = t;
            }
        }
    }
    c->currentProgram = best;
    return best;
}

// Returns the stream to write next, -1 after popping a frame, when it pays to call again, or -2
// when there is nothing to write yet. A program with video starts at its first video frame with
// bit 28 set, which moves its state to 2; audio and other video frames are held or dropped until
// then.
int32_t kx_ts_mux_choose_stream(int32_t program, KXTSMuxContext* c) {
    KXTSMuxProgram& p = c->programs[program];
    MBUFFER* audio = p.streams[kAudio].queue;
    MBUFFER* video = p.streams[kVideo].queue;
    const bool started = c->programState[program] == 2;
    int64_t& startTime = c->programStartTime[program];
    int32_t& startKnown = c->programStartKnown[program];
    // Records the start time once, from the first ordinary video frame without bit 20. The key
    // frame that starts the program may carry that bit, and then a later frame supplies the time.
    auto noteStart = [&](const MBUFFERFrameInfo* v) {
        if (!startKnown && !MBUFFERFrameGetBit20(v) && frameType(v) == 0) {
            startTime = to90k(v->timestamp, video);
            startKnown = 1;
        }
    };
    // An audio-only program has no key frame to wait for, so it leaves before the start check and
    // its state and start time stay unset.
    if (p.streamMask == 1) {
        return ready(audio, c) ? kAudio : -2;
    }
    bool skipAudio = false;
    if (p.streamMask == 2) {
        // Audio is thrown away in a video-only program, as it would otherwise fill its queue and
        // hold up the reader.
        while (ready(audio, c)) {
            MBUFFERPop(audio);
        }
        if (!ready(video, c)) {
            return -2;
        }
        if (started) {
            noteStart(MBUFFERFrontInfo(video));
            return kVideo;
        }
        skipAudio = true;
    }
    if (!skipAudio && waitsForOther(audio, video, c)) {
        return -2;
    }
    if (!skipAudio && ready(audio, c)) {
        const MBUFFERFrameInfo* a = MBUFFERFrontInfo(audio);
        // Audio configuration goes out ahead of everything else, even before the program has
        // started.
        if (frameType(a) != 0) {
            return kAudio;
        }
        if (started) {
            // Until the first audio frame has been timed, audio older than the video start is
            // dropped. With a start of 90000, a frame at 89000 is popped and one at 90000 is kept.
            if (startKnown && p.streams[kAudio].lastIn == -1 &&
                startTime > to90k(a->timestamp, audio)) {
                MBUFFERPop(audio);
                return -1;
            }
        } else if (!ready(video, c)) {
            // No video has come yet. Once the backlog is reached, one old audio frame is dropped
            // per call, which keeps room for the reader to go on and find video.
            if (c->audioBacklog > 0 && MBUFFERCount(audio) >= c->audioBacklog) {
                MBUFFERPop(audio);
                return -1;
            }
            return -2;
        }
    }
    if (ready(video, c)) {
        const MBUFFERFrameInfo* v = MBUFFERFrontInfo(video);
        if (frameType(v) != 0) {
            return kVideo;
        }
        if (!started) {
            if (MBUFFERFrameGetBit28(v)) {
                c->programState[program] = 2;
                if (!MBUFFERFrameGetBit20(v)) {
                    startTime = to90k(v->timestamp, video);
                    startKnown = 1;
                }
                return kVideo;
            }
            // Video before the first key frame cannot be decoded, so it is dropped.
            MBUFFERPop(video);
            return -1;
        }
        noteStart(v);
    }
    if (!started) {
        return -2;
    }
    const bool audioReady = !skipAudio && ready(audio, c);
    if (audioReady && ready(video, c)) {
        const int64_t vt = to90k(MBUFFERFrontInfo(video)->timestamp, video);
        const int64_t at = to90k(MBUFFERFrontInfo(audio)->timestamp, audio);
        // Video goes first even when it is up to 3000 ticks, about 33 ms, later than audio. With
        // audio at 90000, video at 93000 is taken, but at 93001 audio goes first.
        return vt - at <= 3000 ? kVideo : kAudio;
    }
    if (ready(video, c)) {
        return kVideo;
    }
    if (audioReady) {
        return kAudio;
    }
    return -2;
}

// Writes at most one packet. A result of 0 means call again, as a packet was written or a frame
// was dropped; a done code means the front frame needs no more packets. The done path leaves the
// frame in its queue, and unless it is popped the next call starts it again.
int32_t kx_ts_mux_write_packet(KXTSMuxContext* c) {
    if (c == nullptr || c->output == nullptr) {
        return KX_TS_MUX_NOT_READY;
    }
    // Checked before any state changes, so a call refused for lack of space can simply be
    // repeated.
    if (MBUFFERSYSBufferFreeSize(c->output) < KX_TS_PACKET_SIZE) {
        return KX_TS_MUX_RING_FULL;
    }
    if (c->packetKind == kChoose) {
        kx_ts_mux_choose_program(c);
    }
    const int32_t pi = c->currentProgram;
    KXTSMuxProgram& p = c->programs[pi];
    // A stream is chosen only while no frame is partly sent, so frames are not mixed within a
    // program. Marker, PAT and PMT packets leave bytesSent at 0, and the choice is made again
    // after each of them.
    if (p.streams[kAudio].bytesSent == 0 && p.streams[kVideo].bytesSent == 0) {
        const int32_t chosen = kx_ts_mux_choose_stream(pi, c);
        if (chosen == -1) {
            return 0;
        }
        if (chosen < 0) {
            return KX_TS_MUX_NOT_READY;
        }
        c->currentStream = chosen;
    }
    const int32_t si = c->currentStream;
    KXTSMuxStream& s = p.streams[si];
    const int32_t done = si == kAudio ? KX_TS_MUX_AUDIO_DONE : KX_TS_MUX_VIDEO_DONE;
    // Also covers the middle of a frame, where the choice above is skipped, for example when
    // draining has been switched off in between.
    if (!ready(s.queue, c)) {
        return KX_TS_MUX_NO_FRAME;
    }
    MBUFFERFrameInfo* info = MBUFFERFrontInfo(s.queue);
    if (!c->enabled || (c->streamEnable != 0 && !(c->streamEnable & (1 << si)))) {
        return done;
    }
    const uint8_t* frame = MBUFFERFrontData(s.queue);
    const int32_t frameSize = MBUFFERFrontSize(s.queue);
    // Configuration frames produce no packet. Their contents are kept in the program for the ADTS
    // headers and parameter sets inserted later.
    if (frameType(info) == 1) {
        if (si == kAudio) {
            if (frameSize < 8) {
                return done;
            }
            int32_t rate = 0;
            int32_t channels = 0;
            // The frame holds sample rate and channel count as two 32-bit values in the machine's
            // byte order; memcpy avoids relying on the alignment of the data.
            std::memcpy(&rate, frame, 4);
            std::memcpy(&channels, frame + 4, 4);
            const int32_t index = kx_aac_sample_rate_index(rate);
            if (index < 0) {
                return KX_TS_MUX_BAD_AUDIO_RATE;
            }
            p.aacIndex = index;
            p.channels = channels;
        } else {
            storeParameterSets(frame, frameSize, &p);
        }
        return c->configResult ? KX_TS_MUX_CONFIG_DONE : done;
    }
    // This stays true while marker and table packets go out ahead of the frame, so the checks
    // below can run several times for one frame.
    const bool firstPacket = s.bytesSent == 0;
    if (firstPacket) {
        if (MBUFFERFrameGetBit26(info)) {
            s.discontinuity = 1;
        }
        if (si == kVideo && MBUFFERFrameGetBit22(info)) {
            p.waitForKey = 1;
        }
        if (MBUFFERFrameGetBit24(info)) {
            const int32_t type = kx_codec_to_ts_stream_type(MBUFFERFrameGetExtra32(info));
            s.streamType = static_cast<uint8_t>(type < 0 ? 0 : type);
            MBUFFERCheckFrontFlag(s.queue);
        }
        if (frameSize <= 0) {
            return done;
        }
        // Bit 22 on a video frame starts this wait, and it applies to both streams of the program:
        // frames are popped until one with bit 28 arrives.
        if (p.waitForKey) {
            if (!MBUFFERFrameGetBit28(info)) {
                MBUFFERPop(s.queue);
                return 0;
            }
            p.waitForKey = 0;
        }
    }

    // The packet kind.
    int32_t kind = kPes;
    // The order of these tests is the priority. The counter starts at 0, so the first packet is an
    // index packet. A marker is followed by PAT, PMT and then the frame, steered by hint. If an
    // index or segment end cuts in, hint returns to 0 and the sequence begins again with a marker,
    // because the frame's first packet is still unsent.
    if (c->indexCounter % KX_TS_INDEX_INTERVAL == 0) {
        kind = kIndex;
    } else if (c->segmentOpen && c->segmentPackets >= KX_TS_SEGMENT_PACKETS) {
        kind = kSegmentEnd;
    } else if (c->hint == 1) {
        kind = kPat;
    } else if (c->hint == 2) {
        kind = kPmt;
    } else if (c->hint == 3) {
        kind = si == kVideo && s.headerFlag ? kPesWithHeaders : kPes;
    } else if (c->hint == 4) {
        kind = kPes;
    } else if (si == kVideo && firstPacket &&
               (MBUFFERFrameGetBit28(info) || MBUFFERFrameGetBit21(info))) {
        // Without video there are no key frames to attach markers to, so one is due after every 64
        // data packets instead.
        kind = kMarker;
    } else if (p.streamMask == 1 && p.dataPackets % 64 == 0) {
        kind = kMarker;
    } else if (si == kAudio && firstPacket && (s.streamType == 0x0F || s.streamType == 0x92) &&
               s.headerFlag) {
        kind = kPesWithHeaders;
    }
    c->packetKind = kind;

    uint8_t pkt[KX_TS_PACKET_SIZE];
    bool lastOfFrame = false;
    if (kind == kIndex || kind == kMarker || kind == kSegmentEnd) {
        uint8_t type = KX_TS_PRIVATE_INDEX;
        if (kind == kSegmentEnd) {
            type = KX_TS_PRIVATE_SEGMENT_END;
        } else if (kind == kMarker) {
            type = KX_TS_PRIVATE_MARKER;
            const int64_t ms = markerMs(info, c);
            // A marker becomes an index packet when it is the first one, or when the interval has
            // passed since the last such change. With an interval of 10 and a segment start of
            // 2000 ms, the next change comes at the first marker from 12000 ms on.
            if (c->markerInterval > 0 &&
                (!c->segmentStarted || ms - c->segmentStartMs >= c->markerInterval * 1000LL)) {
                type = KX_TS_PRIVATE_INDEX;
                c->segmentStartMs = ms;
                c->segmentStarted = 1;
            }
        }
        buildPrivate(pkt, type, info, c);
        if (kind == kMarker) {
            // Set only after the packet is built, because its count field measures the distance
            // from the previous marker.
            c->lastMarkerIndex = c->totalPackets;
        }
        if (type == KX_TS_PRIVATE_INDEX && kind == kMarker) {
            c->segmentPackets = 0;  // counted from the next packet on
            c->segmentOpen = 1;
        } else if (kind == kSegmentEnd) {
            c->segmentOpen = 0;
        }
    } else if (kind == kPat || kind == kPmt) {
        std::memset(pkt, 0xFF, sizeof pkt);
        if (kind == kPat) {
            buildPat(pkt, c);
        } else {
            buildPmt(pkt, p);
        }
    } else {
        // Timestamps of the first packet, 64-bit on the 90 kHz clock.
        int64_t pts = 0;
        int64_t dts = -1;
        bool withDts = false;
        if (firstPacket) {
            const int64_t pts90 = to90k(info->timestamp, s.queue);
            const int64_t dts90 = info->timestamp2 == -1 ? -1 : to90k(info->timestamp2, s.queue);
            if (s.lastIn != -1) {
                // Adds the whole jump to the offset, so the new frame comes out at the previous
                // frame's output time. With a last input of 90000, a new one of 990000 and no
                // offset so far, the offset becomes 900000 and the output is 90000.
                if (s.discontinuity) {
                    s.offset += pts90 - s.lastIn;
                    s.discontinuity = 0;
                } else if (c->jumpAbsorb && std::llabs(pts90 - s.lastIn) > 900000) {
                    s.offset += pts90 - s.lastIn;
                }
            }
            pts = pts90 - s.offset;
            // A DTS equal to the PTS is left out, which saves five header bytes.
            withDts = dts90 != -1 && dts90 != pts90;
            dts = withDts ? dts90 - s.offset : -1;
            // The raw input time is kept, not the shifted one, since the next jump is measured
            // between input times.
            s.lastIn = pts90;
            s.lastOut = pts;
        }
        // Inserted headers.
        int32_t headers = 0;
        const bool delimiter = si == kVideo && s.streamType == 0x1B && s.headerFlag;
        bool paramSets = kind == kPesWithHeaders && si == kVideo;
        if (paramSets) {
            // Stored sets of the largest sizes do not fit one packet beside the PES header;
            // then the key frame goes without them rather than overrunning the packet.
            const int32_t setBytes = 8 + p.spsLength + p.ppsLength +
                                     (s.streamType == 0x24 ? 4 + p.vpsLength : 0);
            // Worst case for the rest: 4 bytes of packet header, 8 of adaptation field with PCR,
            // 19 of PES header with both times and 6 of delimiter, 37 in all. In a 188-byte packet
            // that leaves 147 bytes for the sets with their start codes. The test assumes all of
            // them, even when some are absent.
            paramSets = 4 + 8 + 19 + 6 + setBytes <= KX_TS_PACKET_SIZE - 4;
        }
        const bool wav = kind == kPesWithHeaders && si == kAudio && s.streamType == 0x92;
        const bool adts = kind == kPesWithHeaders && si == kAudio && s.streamType == 0x0F;
        if (firstPacket) {
            headers += delimiter ? 6 : 0;
            if (paramSets) {
                headers += 8 + p.spsLength + p.ppsLength;
                headers += s.streamType == 0x24 ? 4 + p.vpsLength : 0;
            }
            headers += wav ? 44 : 0;
            headers += adts ? 7 : 0;
        }
        const int32_t headerDataLength = withDts ? 10 : 5;
        // Bytes still to be packed. For a first packet this includes the 9 fixed PES header bytes,
        // the timestamps and any inserted headers; later packets carry frame bytes alone.
        const int32_t remaining =
            firstPacket ? frameSize + 9 + headerDataLength + headers : frameSize - s.bytesSent;
        const bool pcr = firstPacket && s.pid == pcrPid(p);
        int32_t adaptation = pcr ? 7 : -1;  // -1: no adaptation field
        const int32_t room = 184 - (adaptation >= 0 ? adaptation + 1 : 0);
        if (remaining <= room) {
            lastOfFrame = true;
            if (remaining < room) {
                // Stuffs the last packet to its full size. With 114 bytes remaining the field
                // length is 69, and with its length byte that makes 70 + 114 = 184. At 183
                // remaining the length is 0 and the length byte alone fills the gap.
                adaptation = 183 - remaining;
            }
        }
        putHeader(pkt, firstPacket ? 1 : 0, s.pid, adaptation >= 0 ? 3 : 1, s.continuity);
        int32_t at = 4;
        if (adaptation >= 0) {
            pkt[at++] = static_cast<uint8_t>(adaptation);
            const int32_t end = at + adaptation;
            if (adaptation >= 1) {
                // A field of length 0 has no flags byte, hence the test above. 0x10 announces a
                // PCR.
                pkt[at++] = pcr ? 0x10 : 0x00;
                if (pcr) {
                    // The PCR from the same clock as the PES times: the output DTS (PTS without
                    // one), so that players time the stream as its PES headers say.
                    const uint64_t base = static_cast<uint64_t>(withDts ? dts : pts) &
                                          0x1FFFFFFFFull;
                    // Packs the 33-bit PCR base into four bytes and one bit, followed by six
                    // reserved bits set to 1 and an extension of 0.
                    pkt[at++] = static_cast<uint8_t>(base >> 25);
                    pkt[at++] = static_cast<uint8_t>(base >> 17);
                    pkt[at++] = static_cast<uint8_t>(base >> 9);
                    pkt[at++] = static_cast<uint8_t>(base >> 1);
                    pkt[at++] = static_cast<uint8_t>(((base & 1) << 7) | 0x7E);
                    pkt[at++] = 0x00;
                }
                while (at < end) {
                    pkt[at++] = 0xFF;
                }
            }
        }
        if (firstPacket) {
            const int32_t pesLength = frameSize + 3 + headerDataLength + headers;
            // The length field has 16 bits. A larger frame gets 0, which leaves the length open,
            // as the standard allows for video.
            const int32_t field = pesLength > 65535 ? 0 : pesLength;
            pkt[at++] = 0x00;
            pkt[at++] = 0x00;
            pkt[at++] = 0x01;
            pkt[at++] = static_cast<uint8_t>(s.streamId);
            pkt[at++] = static_cast<uint8_t>(field >> 8);
            pkt[at++] = static_cast<uint8_t>(field);
            pkt[at++] = 0x80;
            pkt[at++] = withDts ? 0xC0 : 0x80;
            pkt[at++] = static_cast<uint8_t>(headerDataLength);
            // The prefix tells the reader which times follow: 2 for a PTS alone, 3 for a PTS with
            // a DTS behind it, and 1 for that DTS.
            putTimestamp(withDts ? 3 : 2, pts, pkt + at);
            at += 5;
            if (withDts) {
                putTimestamp(1, dts, pkt + at);
                at += 5;
            }
            static const uint8_t kStart[4] = {0, 0, 0, 1};
            if (delimiter) {
                const uint8_t aud[6] = {0, 0, 0, 1, 0x09, 0xF0};
                std::memcpy(pkt + at, aud, 6);
                at += 6;
            }
            if (paramSets) {
                if (s.streamType == 0x24) {
                    std::memcpy(pkt + at, kStart, 4);
                    std::memcpy(pkt + at + 4, p.vps, static_cast<size_t>(p.vpsLength));
                    at += 4 + p.vpsLength;
                }
                std::memcpy(pkt + at, kStart, 4);
                std::memcpy(pkt + at + 4, p.sps, static_cast<size_t>(p.spsLength));
                at += 4 + p.spsLength;
                std::memcpy(pkt + at, kStart, 4);
                std::memcpy(pkt + at + 4, p.pps, static_cast<size_t>(p.ppsLength));
                at += 4 + p.ppsLength;
            }
            if (wav) {
                // Takes the prepared header up to its data size field and fills that field with
                // this frame's size.
                std::memcpy(pkt + at, p.wavHeader, 40);
                const uint32_t size = static_cast<uint32_t>(frameSize);
                for (int i = 0; i < 4; ++i) {
                    pkt[at + 40 + i] = static_cast<uint8_t>(size >> (8 * i));
                }
                at += 44;
            }
            if (adts) {
                kx_adts_fill_header(pkt + at, frameSize, c);
                at += 7;
            }
        }
        // Frame bytes take up the rest of the packet. In a last packet the stuffing has been sized
        // so that exactly the unsent bytes fit. For a 100-byte frame with PCR, PTS only and no
        // inserted headers, at is 4 + 70 + 14 = 88 and n is 100.
        const int32_t n = KX_TS_PACKET_SIZE - at;
        std::memcpy(pkt + at, frame + s.bytesSent, static_cast<size_t>(n));
        s.bytesSent += n;
        c->lastContinuity = s.continuity;
        // The counter has four bits and runs separately for each PID, so it advances only when
        // this stream sends payload. PAT and PMT keep their own counters below.
        s.continuity = (s.continuity + 1) & 0x0F;
        ++p.dataPackets;
        ++c->pesPackets;
        if (MBUFFERFrameGetBit21(info)) {
            c->markSeen = 1;
        }
    }
    if (kind == kPat) {
        c->lastContinuity = c->patContinuity;
        c->patContinuity = (c->patContinuity + 1) & 0x0F;
    } else if (kind == kPmt) {
        c->lastContinuity = p.pmtContinuity;
        p.pmtContinuity = (p.pmtContinuity + 1) & 0x0F;
    }
    MBUFFERSYSBufferWrite(pkt, KX_TS_PACKET_SIZE, c->output);
    ++c->totalPackets;
    ++c->indexCounter;
    // Marker packets are left out, so the one that opened the segment does not count towards its
    // length.
    if (c->segmentOpen && kind != kMarker) {
        ++c->segmentPackets;
    }
    // Hands the next call its place in the sequence of marker, PAT, PMT and frame. After a packet
    // with inserted headers, one plain PES packet is forced before the normal tests apply again.
    switch (kind) {
        case kMarker: c->hint = 1; break;
        case kPat: c->hint = 2; break;
        case kPmt: c->hint = 3; break;
        case kPesWithHeaders: c->hint = 4; break;
        default: c->hint = 0; break;
    }
    if (lastOfFrame) {
        c->lastFinished = si;
        // Both resets are needed: bytesSent at 0 lets a new stream be chosen, and kChoose lets a
        // new program be chosen.
        s.bytesSent = 0;
        c->packetKind = kChoose;
        return done;
    }
    return 0;
}

// The later of the output times of the program's streams, so 450000 ticks give 5000 ms. It stays 0
// until the start time is known, and absorbed jumps do not show in it.
int64_t kx_ts_mux_position_ms(const KXTSMuxContext* c) {
    if (c == nullptr || !c->programStartKnown[c->currentProgram]) {
        return 0;
    }
    const KXTSMuxProgram& p = c->programs[c->currentProgram];
    int64_t last = 0;
    if (p.streamMask & 1) {
        last = p.streams[kAudio].lastOut;
    }
    if ((p.streamMask & 2) && p.streams[kVideo].lastOut > last) {
        last = p.streams[kVideo].lastOut;
    }
    return last * 1000 / 90000;
}

int64_t kx_ts_mux_last_video_pts(const KXTSMuxContext* c) {
    return c == nullptr ? 0 : c->programs[c->currentProgram].streams[kVideo].lastOut;
}

int32_t kx_ts_mux_is_started(const KXTSMuxContext* c) {
    if (c == nullptr) {
        return 0;
    }
    for (int32_t i = 0; i < c->programCount; ++i) {
        // Both conditions matter: a key frame with bit 20 starts the program without giving a
        // start time. An audio-only program sets neither.
        if (c->programState[i] == 2 && c->programStartKnown[i]) {
            return 1;
        }
    }
    return 0;
}

int32_t kx_ts_mux_all_audio_only(int32_t value, const KXTSMuxContext* c) {
    if (c == nullptr) {
        return 0;
    }
    for (int32_t i = 0; i < c->programCount; ++i) {
        // Compares the whole mask with the value passed, so 1 asks whether every program is audio
        // only and 3 whether every one has both streams.
        if (c->programs[i].streamMask != value) {
            return 0;
        }
    }
    return 1;
}

// Looks at program 0 alone. A missing context counts as idle.
int32_t kx_ts_mux_is_idle(const KXTSMuxContext* c) {
    if (c == nullptr) {
        return 1;
    }
    const MBUFFER* audio = c->programs[0].streams[kAudio].queue;
    const MBUFFER* video = c->programs[0].streams[kVideo].queue;
    const bool audioIdle = !ready(audio, c);
    const bool videoIdle = !ready(video, c);
    if (audioIdle && videoIdle) {
        return 1;
    }
    // Waiting for the other stream is idle too: its next frame's commit wakes the writer.
    const KXTSMuxProgram& p = c->programs[0];
    // A partly sent frame rules out idleness, since its remaining packets can be written without
    // waiting for the other stream.
    return p.streamMask == 3 && p.streams[kAudio].bytesSent == 0 &&
                   p.streams[kVideo].bytesSent == 0 && waitsForOther(audio, video, c)
               ? 1
               : 0;
}

int64_t kx_ts_mux_start_time(int32_t program, const KXTSMuxContext* c) {
    if (c == nullptr || program < 0 || program >= c->programCount) {
        return 0;
    }
    // 0 is also the answer while the start time is still unknown.
    return c->programStartTime[program];
}

int32_t kx_ts_mux_mark_seen(const KXTSMuxContext* c) {
    return c == nullptr ? 0 : c->markSeen;
}

int32_t kx_adts_fill_header(uint8_t* header, int32_t length, const KXTSMuxContext* c) {
    if (header == nullptr || c == nullptr) {
        return 0;
    }
    // Uses the current program, so the audio configuration frame must have been handled first. The
    // 7 returned is the space that the packet writer reserves for this header.
    const KXTSMuxProgram& p = c->programs[c->currentProgram];
    kx_adts_build_header(length, kx_aac_sample_rate(p.aacIndex), p.channels, header);
    return 7;
}

int32_t kx_ts_mux_last_finished_stream(const KXTSMuxContext* c) {
    // Set when the last packet of a frame has been written. Frames reported as done without any
    // packet do not change it, and -1 means none has finished.
    return c == nullptr ? -1 : c->lastFinished;
}

int32_t kx_ts_mux_front_time(int32_t stream, int32_t program, int32_t* high, int32_t* low,
                             const KXTSMuxContext* c) {
    if (c == nullptr || high == nullptr || low == nullptr || stream < 0 || stream > 1 ||
        program < 0 || program >= c->programCount) {
        return -1;
    }
    MBUFFER* q = c->programs[program].streams[stream].queue;
    // One frame is enough here, so unlike in the write path the frame may still be the newest one.
    if (q == nullptr || MBUFFERCount(q) < 1) {
        return -2;
    }
    // The raw time on the queue's own clock, cut to 32 bits and split in halves: 90000 gives high
    // 1 and low 24464.
    const uint32_t t = static_cast<uint32_t>(MBUFFERFrontInfo(q)->timestamp);
    *high = static_cast<int32_t>(t >> 16);
    *low = static_cast<int32_t>(t & 0xFFFF);
    return 0;
}

int32_t kx_ts_mux_is_pmt_pid(int32_t pid, const KXTSMuxContext* c) {
    if (c == nullptr) {
        return 0;
    }
    for (int32_t i = 0; i < c->programCount; ++i) {
        if (c->programs[i].pmtPid == pid) {
            return 1;
        }
    }
    return 0;
}
