/*
 * Cuts a byte ring of 188-byte transport stream packets into audio and video frames, one packet
 * per call of kx_ts_demux_read_packet. The PAT fills the program table, each program's PMT gives
 * it PIDs and a slot, and PES payload is then collected in place as the newest frame of the slot's
 * queue until the PES ends. Programs sit in PAT order and can move, while a slot stays with its
 * program number, so the two are joined by that number. The caller owns the ring and the queues,
 * and attaches queues once a slot has been reported as new. Markers from private packets wait in
 * the context for the next parsed PES header. Separate helpers read times straight from a file, or
 * find and join the overlap of two rings.
 */
#include "player/container/kx_ts_demux.h"

#include <cstring>
#include <vector>

#include "bitstream/kx_es.h"
#include "player/container/kx_ts_tables.h"
#include "util/container/mbuffer.h"
#include "util/container/mbuffersys.h"

namespace {

// These index the pid, type, queue and pes arrays. As 1 << index they are also the bits of a slot
// change, so 1 is audio, 2 is video and 3 is both.
constexpr int32_t kAudio = 0;
constexpr int32_t kVideo = 1;
constexpr uint8_t kNothing = 0;

// A PMT entry whose type is neither here nor in isAudioType is skipped, so packets with its PID
// match no stream.
bool isVideoType(int32_t t) {
    return t == 0x01 || t == 0x02 || t == 0x1B || t == 0x24 || t == 0xEA;
}

bool isAudioType(int32_t t) {
    return t == 0x03 || t == 0x04 || t == 0x0F || t == 0x11 || t == 0x90 || t == 0x91 ||
           t == 0x92;
}

// After this the stream waits for a payload start (ccState 0), opens a new queue frame with the
// next write, accepts whatever stream id comes first and takes a new rebase base. A codec still
// waiting for a queue is forgotten too.
void resetPes(KXTSDemuxPes* p) {
    std::memset(p, 0, sizeof *p);
    p->newFrame = 1;
    p->lockedId = -1;
    p->rebaseBase = -1;
}

// Leaves number and pmtPid alone, so a program that is still listed can be filled again by its
// next PMT. A PID of -1 cannot equal the 13-bit PID of a packet.
void resetProgram(KXTSDemuxProgram* p) {
    p->pid[0] = p->pid[1] = -1;
    p->type[0] = p->type[1] = 0;
    p->pmtParsed = 0;
    resetPes(&p->pes[0]);
    resetPes(&p->pes[1]);
    p->running = -1;
    p->lastRaw = -1;
}

// Joins the 33 timestamp bits spread over five bytes as 3 + 8 + 7 + 8 + 7, with the shifts
// dropping the marker bits. The bytes 21 00 05 BF 21 (hex) give 65536 + 24448 + 16 = 90000, one
// second at 90 kHz.
int64_t readTimestamp(const uint8_t* b) {
    return (static_cast<int64_t>((b[0] >> 1) & 0x07) << 30) | (static_cast<int64_t>(b[1]) << 22) |
           (static_cast<int64_t>(b[2] >> 1) << 15) | (static_cast<int64_t>(b[3]) << 7) |
           (b[4] >> 1);
}

// A missing queue does not count as full: its packets are read and discarded, so a stream nobody
// takes cannot hold up the others.
bool queueFull(const MBUFFER* q) {
    return q != nullptr && (MBUFFERCount(q) >= 118 || MBUFFERFreeSpace(1, q) <= 188);
}

// The slot that carries a program, -1 none.
int32_t slotOf(int32_t key, const KXTSDemuxContext* c) {
    for (int32_t i = 0; i < KX_TS_DEMUX_MAX; ++i) {
        if (c->slots[i].inUse && c->slots[i].key == key) {
            return i;
        }
    }
    return -1;
}

// Commits an empty control frame (media type 2) with the given record bits.
void commitControl(uint32_t bits, int64_t extra, MBUFFER* q) {
    // The media type sits in the bits from 29 up, above the flag bits. Both times are -1, so the
    // frame carries no position of its own; extra holds the codec for bit 24.
    MBUFFERFrameInfo info{0, (2u << 29) | bits, -1, -1, extra};
    static const uint8_t none = kNothing;
    MBUFFERWriteWithInfo(&none, 0, &info, q);
}

// Announces a stream's codec with a bit 24 control frame ahead of the payload it applies to, or
// keeps it in codecPending until a queue is attached.
void emitCodec(int32_t stream, KXTSDemuxProgram* p, KXTSDemuxSlot* slot) {
    const int32_t codec = kx_ts_stream_type_to_codec(p->type[stream]);
    if (codec < 0) {
        return;
    }
    MBUFFER* q = slot != nullptr ? slot->queue[stream] : nullptr;
    if (q == nullptr) {
        p->pes[stream].codecPending = codec;
        return;
    }
    KXTSDemuxPes& pes = p->pes[stream];
    if (!pes.newFrame) {
        // A partial frame cannot continue past the codec change.
        MBUFFERDropBack(1, q);
    }
    commitControl(1u << 24, codec, q);
    // The control frame is now the newest one in the queue, so the next payload has to open its
    // own frame instead of being appended to it.
    pes.newFrame = 1;
    pes.headerParsed = 0;
    pes.codecPending = 0;
}

// Offset o is that of the pointer field, so the section starts at o + 1 and its program entries at
// o + 9.
int32_t handlePat(const uint8_t* pkt, int32_t o, KXTSDemuxContext* c) {
    const int32_t length = ((pkt[o + 2] & 0x0F) << 8) | pkt[o + 3];
    // The length counts 5 header bytes and 4 CRC bytes besides the 4-byte entries, so 9 means no
    // entry and 13 means one: (13 - 9) / 4 = 1.
    if (length >= 269 || length < 9) {
        return 0;
    }
    int32_t count = 0;
    int32_t keys[KX_TS_DEMUX_MAX];
    for (int32_t i = 0; i < (length - 9) / 4 && count < KX_TS_DEMUX_MAX; ++i) {
        const uint8_t* e = pkt + o + 9 + 4 * i;
        const int32_t number = (e[0] << 8) | e[1];
        // Number 0 names the network information PID rather than a program; it takes no place in
        // the table.
        if (number == 0) {
            continue;
        }
        KXTSDemuxProgram& p = c->programs[count];
        // A different number at this index resets the entry, and its PES packets are ignored until
        // its PMT has been read. If the first of two programs leaves the PAT, the second moves
        // from index 1 to index 0 and starts over in this way.
        if (p.number != number) {
            resetProgram(&p);
            p.number = number;
        }
        p.pmtPid = ((e[2] & 0x1F) << 8) | e[3];
        if (slotOf(number, c) < 0) {
            // Without a slot nothing of the program was kept, so a PES it had under way, its
            // rebase base and its running time belong to an earlier life of the program.
            kx_ts_demux_reset_program(count, c);
        }
        keys[count++] = number;
    }
    c->programCount = count;
    // The table describes just the latest PAT or PMT: row 0 holds new slots, row 1 removed ones
    // and row 2 changed ones.
    std::memset(c->slotChanges, 0, sizeof c->slotChanges);
    int32_t result = 0;
    for (int32_t s = 0; s < KX_TS_DEMUX_MAX; ++s) {
        KXTSDemuxSlot& slot = c->slots[s];
        if (!slot.inUse) {
            continue;
        }
        bool listed = false;
        for (int32_t i = 0; i < count; ++i) {
            listed = listed || keys[i] == slot.key;
        }
        if (!listed) {
            // This forgets the queue pointers as well, without touching the queues. If the program
            // returns it gets a slot as if new, and queues must be attached again.
            std::memset(&slot, 0, sizeof slot);
            c->slotChanges[1][s] = 1;
            result = KX_TS_DEMUX_SLOTS_CHANGED;
        }
    }
    return result;
}

// Replaces the program's streams with those of the PMT and brings its slot in line, taking a free
// slot for a program that has none. A PMT equal to what the slot already holds changes nothing
// there and returns 0.
int32_t handlePmt(int32_t program, const uint8_t* pkt, int32_t o, KXTSDemuxContext* c) {
    KXTSDemuxProgram& p = c->programs[program];
    const int32_t length = ((pkt[o + 2] & 0x0F) << 8) | pkt[o + 3];
    // Nine fixed bytes follow the length field and four CRC bytes end the section, so 13 is the
    // shortest PMT possible.
    if (length < 13) {
        return 0;
    }
    const int32_t end = o + length;  // the CRC starts here (section from o + 1, 3 + length bytes)
    // The stream entries follow the program descriptors. With o = 4, no descriptors and a length
    // of 23, entries lie at 17 and 22 and the CRC starts at 27, so the loop runs twice.
    int32_t at = o + 13 + (((pkt[o + 11] & 0x0F) << 8) | pkt[o + 12]);
    int32_t pid[2] = {-1, -1};
    int32_t type[2] = {0, 0};
    while (at + 5 <= end) {
        const int32_t t = pkt[at];
        const int32_t epid = ((pkt[at + 1] & 0x1F) << 8) | pkt[at + 2];
        const int32_t info = ((pkt[at + 3] & 0x0F) << 8) | pkt[at + 4];
        // One stream of each kind is kept. When a PMT lists several audio streams, the last one
        // listed wins.
        if (isVideoType(t)) {
            pid[kVideo] = epid, type[kVideo] = t;
        } else if (isAudioType(t)) {
            pid[kAudio] = epid, type[kAudio] = t;
        }
        at += 5 + info;  // descriptors skipped; the loop ends at the section's end
    }
    for (int s = 0; s < 2; ++s) {
        p.pid[s] = pid[s];
        p.type[s] = type[s];
    }
    p.pmtParsed = 1;
    std::memset(c->slotChanges, 0, sizeof c->slotChanges);
    int32_t index = slotOf(p.number, c);
    int32_t bits = 0;
    if (index >= 0) {
        KXTSDemuxSlot& slot = c->slots[index];
        for (int s = 0; s < 2; ++s) {
            // A stream missing from the new PMT compares as PID -1 and type 0, so its
            // disappearance is reported as a change too.
            if (slot.pid[s] != pid[s] || slot.type[s] != type[s]) {
                bits |= 1 << s;
                slot.pid[s] = pid[s];
                slot.type[s] = type[s];
            }
        }
        if (bits != 0) {
            c->slotChanges[2][index] = bits;
        }
    } else {
        for (int32_t s = 0; s < KX_TS_DEMUX_MAX; ++s) {
            if (!c->slots[s].inUse) {
                index = s;
                break;
            }
        }
        // With no slot free the program stays in the table, but handlePes ignores its packets. A
        // later PMT tries again.
        if (index < 0) {
            return 0;
        }
        KXTSDemuxSlot& slot = c->slots[index];
        // Queue pointers stored in a slot before this point are cleared, so queues have to be
        // attached after the slot is reported as new.
        std::memset(&slot, 0, sizeof slot);
        slot.inUse = 1;
        slot.key = p.number;
        for (int s = 0; s < 2; ++s) {
            slot.pid[s] = pid[s];
            slot.type[s] = type[s];
            bits |= type[s] != 0 ? 1 << s : 0;
        }
        // A program with neither stream still has to show up as new, so 4, which is no stream bit,
        // stands in for an empty set. A program with audio and video gives 3.
        c->slotChanges[0][index] = bits != 0 ? bits : 4;
    }
    for (int s = 0; s < 2; ++s) {
        // A newly taken slot has no queues yet, so here the codecs go into codecPending and
        // kx_ts_demux_set_queues posts them later.
        if (bits & (1 << s)) {
            emitCodec(s, &p, &c->slots[index]);
        }
    }
    // A new slot without streams has bits 0, hence the second test on its entry in row 0.
    return bits != 0 || c->slotChanges[0][index] != 0 ? KX_TS_DEMUX_SLOTS_CHANGED : 0;
}

// Keeps the payload for kx_ts_demux_get_private_payload and reads the markers this stream carries
// in null packets. A marker has a big-endian time at offset 3, a tag at 11 and flags at 15, which
// is why 16 bytes are required.
int32_t handlePrivate(const uint8_t* pkt, int32_t o, KXTSDemuxContext* c) {
    const uint8_t* payload = pkt + o;
    c->privateLength = KX_TS_PACKET_SIZE - o;
    std::memcpy(c->privatePayload, payload, static_cast<size_t>(c->privateLength));
    if (payload[0] == KX_TS_PRIVATE_MARKER && c->privateLength >= 16) {
        int64_t ms = 0;
        for (int i = 0; i < 8; ++i) {
            ms = static_cast<int64_t>((static_cast<uint64_t>(ms) << 8) | payload[3 + i]);
        }
        c->markerTime = ms;
        // The values are only noted here; parseHeader puts them on the next frame whose header it
        // reads, whichever program or stream that is. A second marker before then replaces the
        // first.
        c->markerPending = 1;
        if (std::memcmp(payload + 11, KX_TS_MARKER_TAG, 4) == 0) {
            c->mark21Pending = (payload[15] >> 7) & 1;
            c->mark20Pending = (payload[15] >> 6) & 1;
        }
    } else if (payload[0] == 0xF2) {
        for (int32_t i = 0; i < c->programCount; ++i) {
            // Forgetting the last raw PTS announces a jump in the stream's clock: the next frame
            // advances the running time by the default duration instead of by the difference of
            // the two raw values.
            c->programs[i].lastRaw = -1;
        }
    }
    return KX_TS_DEMUX_PRIVATE;
}

// Drops the PES header, cuts the frame at `end` and hands it to the splitters.
int32_t completeFrame(int32_t stream, int32_t end, KXTSDemuxProgram* p, MBUFFER* q,
                      KXTSDemuxContext* c) {
    KXTSDemuxPes& pes = p->pes[stream];
    // This must be taken before the header is dropped, because end counts from the start of the
    // PES. With end = 1000 and 1100 bytes buffered, the last 100 already belong to the next PES.
    const bool rest = MBUFFERBackSize(q) > end;
    MBUFFERBackSkipHead(pes.headerLength, q);
    const int32_t length = end - pes.headerLength;
    const int32_t codec = kx_ts_stream_type_to_codec(p->type[stream]);
    if (stream == kVideo) {
        if (c->keyDetection) {
            MBUFFERSetBackBit28(kx_h26x_is_key_frame(0, length, codec, q), q);
        }
        // For these two codecs the splitter is given the length and does the cutting. Other video
        // is cut here, and only when bytes of the next PES follow.
        if (codec == 100 || codec == 101) {
            kx_h26x_split_frame(c->splitMode, length, codec, q);
        } else if (rest) {
            MBUFFERShrinkBack(length, q);
        }
    } else {
        kx_adts_split_frames(length, codec, q);
    }
    pes.headerParsed = 0;
    pes.searchPos = 0;
    // Bytes left over are the beginning of the next frame, so the next packet must be appended to
    // them; otherwise it opens a frame.
    pes.newFrame = rest ? 0 : 1;
    // Stays set over later frames until kx_ts_demux_clear_frame_completed or a reset clears it.
    pes.frameCompleted = 1;
    return stream == kVideo ? KX_TS_DEMUX_VIDEO_FRAME : KX_TS_DEMUX_AUDIO_FRAME;
}

// Parses the PES header of the newest frame once enough bytes are there; false to wait.
bool parseHeader(int32_t stream, KXTSDemuxProgram* p, MBUFFER* q, KXTSDemuxContext* c) {
    // Callers make sure that at least 10 bytes are buffered, so the fixed header bytes up to d[8]
    // can be read without a further check.
    KXTSDemuxPes& pes = p->pes[stream];
    const uint8_t* d = MBUFFERBackData(q);
    int32_t size = MBUFFERBackSize(q);
    if (!(d[0] == 0 && d[1] == 0 && d[2] == 1 && (pes.lockedId < 0 || d[3] == pes.lockedId))) {
        int32_t found = -1;
        for (int32_t i = 1; i + 3 < size; ++i) {
            if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 &&
                (pes.lockedId < 0 || d[i + 3] == pes.lockedId)) {
                found = i;
                break;
            }
        }
        if (found < 0) {
            // The search tests four bytes at a time and ends at size - 4, so the last three bytes
            // may still begin a start code that the next packet completes.
            MBUFFERBackSkipHead(size - 3, q);
            return false;
        }
        MBUFFERBackSkipHead(found, q);
        // Skipping bytes moves the start of the frame, so both the pointer and the size have to be
        // fetched again.
        d = MBUFFERBackData(q);
        size = MBUFFERBackSize(q);
        if (size < 10) {
            return false;
        }
    }
    const int32_t id = d[3];
    pes.pesLength = (d[4] << 8) | d[5];
    int64_t pts = -1;
    int64_t dts = -1;
    // Stream id 0xBF (private_stream_2) has no flags or timestamps; its data begins right after
    // the 6-byte prefix.
    if (id == 0xBF) {
        pes.headerLength = 6;
    } else {
        // The optional fields are read only once all of them are buffered.
        if (size < 9 + d[8]) {
            return false;
        }
        // The top two bits are 2 for a PTS alone and 3 for PTS and DTS, at 5 bytes each. The
        // header length is checked as well, so that flags without matching bytes yield no time.
        const int32_t flags = d[7] >> 6;
        if ((flags & 2) && d[8] >= 5) {
            pts = readTimestamp(d + 9);
        }
        if (flags == 3 && d[8] >= 10) {
            dts = readTimestamp(d + 14);
        }
        // With both timestamps and no other fields d[8] is 10, so the payload starts at 19.
        pes.headerLength = 9 + d[8];
    }
    // The first PES fixes the stream id. Later headers, and the start code that ends a PES of
    // unknown length, have to carry the same id.
    if (pes.lockedId < 0) {
        pes.lockedId = id;
    }
    pes.headerParsed = 1;
    pes.searchPos = pes.headerLength;
    MBUFFERFrameInfo info{0, 0, -1, -1, -1};
    if (pts >= 0) {
        if (c->rebase) {
            if (!pes.rebaseSet) {
                // The stream's first PTS becomes 90000, one second. A first PTS of 5000000 gives
                // 90000 and a following 5003600 gives 93600; the DTS moves by the same amount.
                pes.rebaseBase = pts - 90000;
                pes.rebaseSet = 1;
            }
            pts -= pes.rebaseBase;
            if (dts >= 0) {
                dts -= pes.rebaseBase;
            }
        }
        if (p->running == -1) {
            p->running = pts;
        }
        // Output time is a running sum of PTS differences, shared by both streams of the program.
        // With a running time of 93600, a forgotten lastRaw and a default duration of 3600, a raw
        // PTS of 500000 comes out as 97200 and a following 503600 as 100800.
        const int64_t delta = p->lastRaw == -1 ? c->defaultDuration : pts - p->lastRaw;
        const int64_t out = p->running + delta;
        info.timestamp = out;
        // The second timestamp keeps the distance between PTS and DTS on the output scale; without
        // a DTS both are equal.
        info.timestamp2 = dts >= 0 ? out - (pts - dts) : out;
        p->lastRaw = pts;
        p->running = out;
        // With key detection on, completeFrame later overwrites this bit of a video frame with the
        // detector's result.
        MBUFFERFrameSetBit28(1, &info);
    }
    // Each pending marker is used up by a single frame, so the other stream of the program does
    // not get a copy.
    if (c->markerPending) {
        MBUFFERFrameSetBit25(1, &info);
        info.extra = c->markerTime;
        c->markerPending = 0;
    }
    if (c->mark21Pending) {
        MBUFFERFrameSetBit21(1, &info);
        c->mark21Pending = 0;
    }
    if (c->mark20Pending) {
        MBUFFERFrameSetBit20(1, &info);
        c->mark20Pending = 0;
    }
    if (c->seekTarget >= 0 && info.timestamp >= 0) {
        // Frames before the target are still delivered, but marked with bit 20. The first frame at
        // or after it, from whichever stream, ends the marking for all of them.
        if (info.timestamp < c->seekTarget) {
            MBUFFERFrameSetBit20(1, &info);
        } else {
            c->seekTarget = -1;
        }
    }
    // The frame's whole info record is replaced, so it must state the bytes already buffered,
    // header included.
    info.dataLen = size;
    MBUFFERSetBackInfo(&info, q);
    return true;
}

// Appends one packet's payload to the stream's newest frame and finishes that frame once its end
// is known. Returns the frame result of completeFrame, or 0 while the PES is still growing or the
// packet was ignored.
int32_t handlePes(int32_t program, int32_t stream, const uint8_t* pkt, int32_t o,
                  KXTSDemuxContext* c) {
    KXTSDemuxProgram& p = c->programs[program];
    const int32_t slotIndex = slotOf(p.number, c);
    if (!p.pmtParsed || slotIndex < 0 || c->slots[slotIndex].queue[stream] == nullptr) {
        return 0;
    }
    MBUFFER* q = c->slots[slotIndex].queue[stream];
    KXTSDemuxPes& pes = p.pes[stream];
    const bool pusi = c->pusi != 0;
    // State 0 means nothing received yet, 1 in sequence and 2 waiting after a loss. In 0 and 2 a
    // packet counts only if it starts a PES, as a frame cannot be entered in the middle.
    if (pes.ccState == 0 || pes.ccState == 2) {
        if (!pusi) {
            return 0;
        }
        pes.ccState = 1;
    } else if (c->cc != ((pes.lastCc + 1) & 0x0F)) {
        const bool pending = !pes.newFrame && MBUFFERCount(q) > 0 && MBUFFERBackSize(q) > 0;
        // A PES without a declared length that has passed 65535 bytes is kept despite the gap if
        // this packet starts a new PES; the start code search below then finds its end.
        const bool bigUnbounded = pes.pesLength == 0 && pes.headerParsed &&
                                  MBUFFERBackSize(q) > 65535;
        // A gap costs the partial frame and leaves a bit 22 marker in its place. If the packet
        // starts a PES, reading goes on with it at once; if not, the stream waits in state 2. A
        // gap between two finished frames leaves no marker when a new PES starts here.
        if (!pusi || (pending && !bigUnbounded)) {
            if (!pes.newFrame) {
                MBUFFERDropBack(1, q);
            }
            commitControl(1u << 22, 0, q);
            pes.newFrame = 1;
            pes.headerParsed = 0;
        }
        pes.lastCc = c->cc;
        if (!pusi) {
            pes.ccState = 2;
            return 0;
        }
    }
    pes.lastCc = c->cc;
    const int32_t n = KX_TS_PACKET_SIZE - o;
    // On a failed write newFrame keeps its value, so a frame that could not be opened is opened by
    // the next packet that fits.
    if (MBUFFERWrite(pkt + o, n, pes.newFrame, q) != 0) {
        return 0;
    }
    pes.newFrame = 0;
    // parseHeader relies on these 10 bytes.
    if (MBUFFERBackSize(q) < 10) {
        return 0;
    }
    bool parsedNow = false;
    if (!pes.headerParsed) {
        if (!parseHeader(stream, &p, q, c)) {
            return 0;
        }
        parsedNow = true;
    }
    const int32_t size = MBUFFERBackSize(q);
    if (pes.pesLength > 0) {
        // The PES length counts from after the 6-byte prefix: a length of 1000 is complete at 1006
        // bytes.
        if (size >= pes.pesLength + 6) {
            return completeFrame(stream, pes.pesLength + 6, &p, q, c);
        }
        return 0;
    }
    const uint8_t* d = MBUFFERBackData(q);
    // Without a length, the PES ends where the next start code with the same stream id begins.
    for (int32_t i = pes.searchPos > pes.headerLength ? pes.searchPos : pes.headerLength;
         i + 3 < size; ++i) {
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && d[i + 3] == pes.lockedId) {
            return completeFrame(stream, i, &p, q, c);
        }
    }
    // An adaptation field also marks the end, since the last packet of a PES is padded with one.
    // The packet in which the header was read is excepted, because a field there may hold a clock
    // reference instead of padding.
    if ((c->afc & 2) && !parsedNow) {
        return completeFrame(stream, size, &p, q, c);
    }
    // The last three bytes are searched again next time, in case a start code is split between two
    // packets.
    pes.searchPos = size > 3 ? size - 3 : 0;
    return 0;
}

}  // namespace

// Wipes the whole context, so input, queues and options have to be set after this call.
int32_t kx_ts_demux_init(KXTSDemuxContext* c) {
    if (c == nullptr) {
        return -1;
    }
    std::memset(static_cast<void*>(c), 0, sizeof *c);
    return kx_ts_demux_reset_state(c);
}

// Keeps the input, the slots with their queues, and the program numbers. The programs need their
// PMT again before PES data is taken, but if it matches the slot no change is reported and no new
// codec frame is posted.
int32_t kx_ts_demux_reset_state(KXTSDemuxContext* c) {
    if (c == nullptr) {
        return -1;
    }
    c->markerTime = -1;
    c->markerPending = 0;
    c->endOfInput = 0;
    c->defaultDuration = 0;
    c->seekTarget = -1;
    for (int32_t i = 0; i < KX_TS_DEMUX_MAX; ++i) {
        resetProgram(&c->programs[i]);
        c->slotAccept[i] = 1;
    }
    return 0;
}

// Unlike resetProgram this keeps the PIDs and the parsed PMT, so the program goes on with its next
// payload start.
int32_t kx_ts_demux_reset_program(int32_t program, KXTSDemuxContext* c) {
    if (c == nullptr || program < 0 || program >= KX_TS_DEMUX_MAX) {
        return -1;
    }
    KXTSDemuxProgram& p = c->programs[program];
    resetPes(&p.pes[0]);
    resetPes(&p.pes[1]);
    p.running = -1;
    p.lastRaw = -1;
    return 0;
}

int32_t kx_ts_demux_set_input(MBUFFERSYS* ring, KXTSDemuxContext* c) {
    c->input = ring;
    return 0;
}

// Lets the last packet be read without a following sync byte and, once the ring is empty, lets the
// remaining PES data be flushed. Only a state reset or init takes it back.
int32_t kx_ts_demux_set_end_of_input(KXTSDemuxContext* c) {
    c->endOfInput = 1;
    return 0;
}

int32_t kx_ts_demux_set_queues(MBUFFER* video, MBUFFER* audio, int32_t slot, KXTSDemuxContext* c) {
    if (c == nullptr || slot < 0 || slot >= KX_TS_DEMUX_MAX) {
        return -1;
    }
    KXTSDemuxSlot& s = c->slots[slot];
    s.queue[kVideo] = video;
    s.queue[kAudio] = audio;
    if (!s.inUse) {
        return 0;
    }
    for (int32_t i = 0; i < c->programCount; ++i) {
        KXTSDemuxProgram& p = c->programs[i];
        if (p.number != s.key) {
            continue;
        }
        for (int st = 0; st < 2; ++st) {
            // The PMT came before the queue. Posting clears codecPending, so the codec is
            // announced once and stands ahead of the payload that follows.
            if (p.pes[st].codecPending != 0 && s.queue[st] != nullptr) {
                MBUFFERSetFrontMark(p.pes[st].codecPending, s.queue[st]);
                emitCodec(st, &p, &s);
            }
        }
    }
    return 0;
}

int32_t kx_ts_demux_set_key_detection(int32_t value, KXTSDemuxContext* c) {
    c->keyDetection = value;
    return 0;
}

int32_t kx_ts_demux_set_split_mode(int32_t value, KXTSDemuxContext* c) {
    c->splitMode = value;
    return 0;
}

int32_t kx_ts_demux_set_rebase(int32_t value, KXTSDemuxContext* c) {
    c->rebase = value;
    return 0;
}

int32_t kx_ts_demux_set_default_duration(int32_t ms, KXTSDemuxContext* c) {
    // Milliseconds become 90 kHz ticks: 40 ms is 3600.
    c->defaultDuration = ms * 90;
    return 0;
}

// The target is compared with the output timestamps of the frames, so it must be on their scale; a
// negative value turns marking off.
int32_t kx_ts_demux_set_seek_target(int64_t target, KXTSDemuxContext* c) {
    c->seekTarget = target;
    return 0;
}

// Packets of a slot set to 0 are consumed and answered with KX_TS_DEMUX_NOT_ACCEPTED, provided no
// other program claims the PID.
int32_t kx_ts_demux_set_slot_accept(int32_t slot, int32_t value, KXTSDemuxContext* c) {
    if (slot >= 0 && slot < KX_TS_DEMUX_MAX) {
        c->slotAccept[slot] = value;
    }
    return 0;
}

int64_t kx_ts_demux_get_marker_time(const KXTSDemuxContext* c) {
    return c->markerTime;
}

int32_t kx_ts_demux_find_slot(int32_t key, const KXTSDemuxContext* c) {
    return slotOf(key, c);
}

// Finishes at most one frame per call, so it has to be called until it returns -1;
// kx_ts_demux_read_packet does this on each call with an empty ring after the end of input. A PES
// with a declared length is finished only if all its bytes have arrived.
int32_t kx_ts_demux_flush(KXTSDemuxContext* c) {
    // Nothing more comes: a PES under way is whole now, however short. Its header may not even
    // have been read yet, when the PES before it ended in the same packet.
    for (int32_t i = 0; i < c->programCount; ++i) {
        KXTSDemuxProgram& p = c->programs[i];
        const int32_t s = slotOf(p.number, c);
        for (int st = 0; s >= 0 && st < 2; ++st) {
            MBUFFER* q = c->slots[s].queue[st];
            KXTSDemuxPes& pes = p.pes[st];
            if (q == nullptr || pes.newFrame || MBUFFERCount(q) <= 0 || MBUFFERBackSize(q) < 10) {
                continue;
            }
            if (!pes.headerParsed && !parseHeader(st, &p, q, c)) {
                continue;
            }
            const int32_t size = MBUFFERBackSize(q);
            if (pes.pesLength == 0) {
                return completeFrame(st, size, &p, q, c);
            }
            if (size >= pes.pesLength + 6) {
                return completeFrame(st, pes.pesLength + 6, &p, q, c);
            }
        }
    }
    return -1;
}

// Handles one packet and returns a KX_TS_DEMUX_* result, or 0 when there is nothing to report.
int32_t kx_ts_demux_read_packet(KXTSDemuxContext* c) {
    if (c == nullptr || c->input == nullptr) {
        return KX_TS_DEMUX_NEED_INPUT;
    }
    MBUFFERSYS* ring = c->input;
    const int32_t available = MBUFFERSYSBufferDataSize(ring);
    // A second packet is normally required because its sync byte confirms the first one. At the
    // end of the input one whole packet is enough.
    if (available < 2 * KX_TS_PACKET_SIZE) {
        if (!c->endOfInput) {
            return KX_TS_DEMUX_NEED_INPUT;
        }
        if (available == 0) {
            return kx_ts_demux_flush(c);
        }
        if (available < KX_TS_PACKET_SIZE) {
            return KX_TS_DEMUX_NEED_INPUT;
        }
    }
    const bool single = available < 2 * KX_TS_PACKET_SIZE;
    int32_t sync = -1;
    // Tries each offset within one packet length. A byte that equals the sync value counts only if
    // the byte 188 further on does too, except for the last packet, which has none after it.
    for (int32_t i = 0; i < KX_TS_PACKET_SIZE && i + KX_TS_PACKET_SIZE <= available; ++i) {
        if (MBUFFERSYSBufferByteAt(i, ring) != KX_TS_SYNC) {
            continue;
        }
        if (single || (i + KX_TS_PACKET_SIZE < available &&
                       MBUFFERSYSBufferByteAt(i + KX_TS_PACKET_SIZE, ring) == KX_TS_SYNC)) {
            sync = i;
            break;
        }
        if (single) {
            break;
        }
    }
    if (sync < 0) {
        MBUFFERSYSBufferSkip(KX_TS_PACKET_SIZE, ring);
        return KX_TS_DEMUX_NEED_INPUT;
    }
    MBUFFERSYSBufferSkip(sync, ring);
    if (MBUFFERSYSBufferDataSize(ring) < KX_TS_PACKET_SIZE) {
        return KX_TS_DEMUX_NEED_INPUT;
    }
    uint8_t pkt[KX_TS_PACKET_SIZE];
    // The packet is copied but stays in the ring until its queue is known to have room.
    MBUFFERSYSBufferPeek(pkt, KX_TS_PACKET_SIZE, ring);
    c->pusi = (pkt[1] >> 6) & 1;
    c->pid = ((pkt[1] & 0x1F) << 8) | pkt[2];
    c->afc = (pkt[3] >> 4) & 3;
    c->cc = pkt[3] & 0x0F;

    for (const KXTSDemuxSlot& s : c->slots) {
        if (!s.inUse) {
            continue;
        }
        for (int st = 0; st < 2; ++st) {
            if (s.pid[st] == c->pid && queueFull(s.queue[st])) {
                // Returned before the packet is consumed, so the same packet is read again on the
                // next call. The caller has to drain the queue first.
                return KX_TS_DEMUX_QUEUE_FULL;
            }
        }
    }
    int32_t o = 4;
    if (c->afc == 2 || c->afc == 3) {
        // Byte 4 is the length of the adaptation field after it: a length of 7 puts the payload at
        // 12.
        o = 5 + pkt[4];
        // The field reaches the end of the packet, so no payload is left. Dropping one byte makes
        // the next call search for the following sync byte.
        if (o >= KX_TS_PACKET_SIZE) {
            MBUFFERSYSBufferSkip(1, ring);
            return KX_TS_DEMUX_NEED_INPUT;
        }
    }
    int32_t result = 0;
    if (c->afc & 1) {
        if (c->pid == KX_TS_PAT_PID || c->pid == 1) {
            // Just a section that starts right after a zero pointer field is read. PID 1 is
            // recognised so that it does not reach the stream lookup.
            if (c->pid == 0 && pkt[o] == 0 && o + 4 <= KX_TS_PACKET_SIZE && pkt[o + 1] == 0x00) {
                const int32_t length = ((pkt[o + 2] & 0x0F) << 8) | pkt[o + 3];
                // Sections are not joined across packets, so a longer one is skipped.
                if (length <= 185 - o) {
                    result = handlePat(pkt, o, c);
                }
            }
        } else if (c->pid == KX_TS_NULL_PID) {
            result = handlePrivate(pkt, o, c);
        } else {
            int32_t pmtProgram = -1;
            for (int32_t i = 0; i < c->programCount; ++i) {
                if (c->programs[i].pmtPid == c->pid) {
                    pmtProgram = i;
                    break;
                }
            }
            if (pmtProgram >= 0) {
                if (pkt[o] == 0 && o + 4 <= KX_TS_PACKET_SIZE && pkt[o + 1] == 0x02) {
                    const int32_t length = ((pkt[o + 2] & 0x0F) << 8) | pkt[o + 3];
                    if (length <= 185 - o) {
                        result = handlePmt(pmtProgram, pkt, o, c);
                    }
                }
            } else if (c->pid >= 0x10 && c->pid <= 0x1FFE) {
                // This stays the result unless a program has the PID, a slot and the slot's
                // acceptance.
                result = KX_TS_DEMUX_NOT_ACCEPTED;
                for (int32_t i = 0; i < c->programCount; ++i) {
                    KXTSDemuxProgram& p = c->programs[i];
                    const int32_t stream = p.pid[kVideo] == c->pid ? kVideo
                                           : p.pid[kAudio] == c->pid ? kAudio
                                                                     : -1;
                    const int32_t slot = slotOf(p.number, c);
                    if (stream < 0 || slot < 0 || !c->slotAccept[slot]) {
                        continue;
                    }
                    c->currentProgram = i;
                    result = handlePes(i, stream, pkt, o, c);
                    // The first program that qualifies takes the packet, so a PID shared by two
                    // programs is delivered to one of them.
                    break;
                }
            }
        }
    }
    MBUFFERSYSBufferSkip(KX_TS_PACKET_SIZE, ring);
    return result;
}

// Reads the file in steps of 188 bytes from its start without searching for sync, so the packets
// must be aligned. The time lies at byte 7, offset 3 of a payload that follows the 4-byte header.
int32_t kx_ts_read_first_marker_time(FILE* file, int64_t* ms) {
    if (file == nullptr || ms == nullptr) {
        return -1;
    }
    *ms = 0;
    std::rewind(file);
    uint8_t pkt[KX_TS_PACKET_SIZE];
    while (std::fread(pkt, 1, sizeof pkt, file) == sizeof pkt) {
        if (pkt[0] == KX_TS_SYNC && (((pkt[1] & 0x1F) << 8) | pkt[2]) == KX_TS_NULL_PID &&
            pkt[4] == KX_TS_PRIVATE_MARKER) {
            int64_t v = 0;
            for (int i = 0; i < 8; ++i) {
                v = static_cast<int64_t>((static_cast<uint64_t>(v) << 8) | pkt[7 + i]);
            }
            *ms = v;
            return 0;
        }
    }
    return -1;
}

// Returns 0 both for a time of zero and for a file without a marker.
int64_t kx_ts_read_private_value(FILE* file) {
    int64_t value = 0;
    return kx_ts_read_first_marker_time(file, &value) == 0 ? value : 0;
}

namespace {

// The PTS of a PES start of `pid` in the packet, -1 when it has none.
int64_t pesStartPts(const uint8_t* pkt, int32_t pid) {
    if (pkt[0] != KX_TS_SYNC || !(pkt[1] & 0x40) || (((pkt[1] & 0x1F) << 8) | pkt[2]) != pid) {
        return -1;
    }
    int32_t o = 4;
    if (pkt[3] & 0x20) {
        o = 5 + pkt[4];
    }
    // The PTS occupies bytes 9 to 13 of the PES, so 14 bytes have to lie within this packet.
    if (o + 14 > KX_TS_PACKET_SIZE || pkt[o] != 0 || pkt[o + 1] != 0 || pkt[o + 2] != 1) {
        return -1;
    }
    // The four bits before a PTS are 2 when it stands alone and 3 when a DTS follows; another
    // value is taken as no PTS.
    const uint8_t prefix = pkt[o + 9] >> 4;
    if ((pkt[o + 7] & 0x80) == 0 || (prefix != 2 && prefix != 3)) {
        return -1;
    }
    return readTimestamp(pkt + o + 9);
}

// PID field of the first section entry of a PSI packet with the given PID: the PAT's first
// PMT PID (entry at 9) or the PMT's first elementary PID (entry after program_info).
int32_t firstEntryPid(FILE* file, int32_t pid, bool pmt) {
    // Scanning starts at the current file position, so in kx_ts_read_duration the PMT is looked
    // for after the PAT that named it.
    uint8_t pkt[KX_TS_PACKET_SIZE];
    while (std::fread(pkt, 1, sizeof pkt, file) == sizeof pkt) {
        if (pkt[0] != KX_TS_SYNC || (((pkt[1] & 0x1F) << 8) | pkt[2]) != pid || !(pkt[1] & 0x40)) {
            continue;
        }
        const int32_t o = (pkt[3] & 0x20) ? 5 + pkt[4] : 4;
        if (o + 20 > KX_TS_PACKET_SIZE) {
            continue;
        }
        int32_t at = o + 9;
        if (pmt) {
            at = o + 13 + (((pkt[o + 11] & 0x0F) << 8) | pkt[o + 12]);
        }
        // PAT entries: program_number, PMT PID; PMT entries: stream_type, elementary PID.
        const int32_t field = pmt ? at + 1 : at + 2;
        if (field + 2 > KX_TS_PACKET_SIZE) {
            return -1;
        }
        return ((pkt[field] & 0x1F) << 8) | pkt[field + 1];
    }
    return -1;
}

}  // namespace

// Follows PAT and PMT to the first listed stream, then takes the difference between its first PTS
// in the file and its last. The result is in whole seconds, or -1 if a step fails.
int64_t kx_ts_read_duration(FILE* file) {
    if (file == nullptr) {
        return -1;
    }
    std::rewind(file);
    const int32_t pmtPid = firstEntryPid(file, 0, false);
    if (pmtPid < 0) {
        return -1;
    }
    const int32_t pid = firstEntryPid(file, pmtPid, true);
    if (pid < 0) {
        return -1;
    }
    uint8_t pkt[KX_TS_PACKET_SIZE];
    int64_t first = -1;
    while (first < 0 && std::fread(pkt, 1, sizeof pkt, file) == sizeof pkt) {
        first = pesStartPts(pkt, pid);
    }
    // The last packet is found by counting back from the end, so the file must end on a packet
    // boundary.
    if (first < 0 || std::fseek(file, -KX_TS_PACKET_SIZE, SEEK_END) != 0) {
        return -1;
    }
    int64_t last = -1;
    for (;;) {
        if (std::fread(pkt, 1, sizeof pkt, file) != sizeof pkt) {
            return -1;
        }
        last = pesStartPts(pkt, pid);
        // The read has moved past the packet, so stepping back by two reaches the one before it.
        // At the start of the file the seek fails and ends the search.
        if (last >= 0 || std::fseek(file, -2 * KX_TS_PACKET_SIZE, SEEK_CUR) != 0) {
            break;
        }
    }
    if (last < 0) {
        return -1;
    }
    // Rounds up to whole seconds: a difference of 180000 gives 2, and 180001 gives 3.
    return (last - first + 89999) / 90000;
}

int32_t kx_ts_demux_reset_all(KXTSDemuxContext* c) {
    if (c == nullptr) {
        return -1;
    }
    kx_ts_demux_reset_state(c);
    return kx_ts_demux_drop_partial_frames(c);
}

int32_t kx_ts_demux_get_queues(int32_t slot, MBUFFER** video, MBUFFER** audio,
                               const KXTSDemuxContext* c) {
    if (c == nullptr || slot < 0 || slot >= KX_TS_DEMUX_MAX || video == nullptr ||
        audio == nullptr) {
        return -1;
    }
    *video = c->slots[slot].queue[kVideo];
    *audio = c->slots[slot].queue[kAudio];
    return 0;
}

// Also returns null when the PID is known but no queue is attached. Pass a real PID: -1 stands for
// a missing stream and would match such a slot.
MBUFFER* kx_ts_demux_queue_for_pid(int32_t pid, const KXTSDemuxContext* c) {
    for (const KXTSDemuxSlot& s : c->slots) {
        for (int st = 0; s.inUse && st < 2; ++st) {
            if (s.pid[st] == pid) {
                return s.queue[st];
            }
        }
    }
    return nullptr;
}

// Reads 32 pairs of slot and value, so the array needs 64 integers; pairs with a slot out of range
// have no effect.
int32_t kx_ts_demux_set_slot_accept_pairs(const int32_t* pairs, KXTSDemuxContext* c) {
    if (pairs == nullptr || c == nullptr) {
        return -1;
    }
    for (int i = 0; i < 32; ++i) {
        kx_ts_demux_set_slot_accept(pairs[2 * i], pairs[2 * i + 1], c);
    }
    return 0;
}

// The pointer leads into the context, and the next PAT or PMT handled replaces what it shows.
const int32_t* kx_ts_demux_get_slot_changes(const KXTSDemuxContext* c) {
    return &c->slotChanges[0][0];
}

void kx_ts_demux_get_slot_in_use(int32_t* inUse, const KXTSDemuxContext* c) {
    for (int32_t i = 0; i < KX_TS_DEMUX_MAX; ++i) {
        inUse[i] = c->slots[i].inUse;
    }
}

// The bytes belong to the context and are overwritten by the next private packet.
const uint8_t* kx_ts_demux_get_private_payload(int32_t* length, const KXTSDemuxContext* c) {
    if (length != nullptr) {
        *length = c->privateLength;
    }
    return c->privatePayload;
}

int32_t kx_ts_demux_slot_video_type(int32_t slot, const KXTSDemuxContext* c) {
    return slot >= 0 && slot < KX_TS_DEMUX_MAX ? c->slots[slot].type[kVideo] : 0;
}

int32_t kx_ts_demux_slot_audio_type(int32_t slot, const KXTSDemuxContext* c) {
    return slot >= 0 && slot < KX_TS_DEMUX_MAX ? c->slots[slot].type[kAudio] : 0;
}

int32_t kx_ts_demux_find_program(int32_t number, const KXTSDemuxContext* c) {
    for (int32_t i = 0; i < c->programCount; ++i) {
        if (c->programs[i].number == number) {
            return i;
        }
    }
    return -1;
}

int32_t kx_ts_demux_find_program_by_pmt_pid(int32_t pid, const KXTSDemuxContext* c) {
    for (int32_t i = 0; i < c->programCount; ++i) {
        if (c->programs[i].pmtPid == pid) {
            return i;
        }
    }
    return -1;
}

int32_t kx_ts_demux_find_program_by_pid(int32_t pid, const KXTSDemuxContext* c) {
    for (int32_t i = 0; i < c->programCount; ++i) {
        if (c->programs[i].pid[kAudio] == pid || c->programs[i].pid[kVideo] == pid) {
            return i;
        }
    }
    return -1;
}

// Returns 0 when slots in use and programs pair up one to one, otherwise 1. It is 1 for a while
// after a PAT names a new program, because the slot comes only with the PMT.
int32_t kx_ts_demux_slots_consistent(const KXTSDemuxContext* c) {
    int32_t inUse = 0;
    for (const KXTSDemuxSlot& s : c->slots) {
        inUse += s.inUse ? 1 : 0;
    }
    if (inUse != c->programCount) {
        return 1;
    }
    for (int32_t i = 0; i < c->programCount; ++i) {
        int32_t n = 0;
        for (const KXTSDemuxSlot& s : c->slots) {
            n += s.inUse && s.key == c->programs[i].number ? 1 : 0;
        }
        if (n != 1) {
            return 1;
        }
    }
    return 0;
}

// Compares the program of the latest accepted PES packet with the slots; 0 means that a slot has
// the same PIDs and types.
int32_t kx_ts_demux_program_matches_slot(const KXTSDemuxContext* c) {
    const KXTSDemuxProgram& p = c->programs[c->currentProgram];
    for (const KXTSDemuxSlot& s : c->slots) {
        if (s.inUse && s.pid[0] == p.pid[0] && s.pid[1] == p.pid[1] && s.type[0] == p.type[0] &&
            s.type[1] == p.type[1]) {
            return 0;
        }
    }
    return 1;
}

int32_t kx_ts_demux_is_full(const KXTSDemuxContext* c) {
    bool any = false;
    for (const KXTSDemuxSlot& s : c->slots) {
        if (!s.inUse) {
            continue;
        }
        any = true;
        // One missing queue, or one with room, is enough to answer 0, so this is stricter than the
        // check for a single PID in kx_ts_demux_read_packet.
        if (s.queue[0] == nullptr || s.queue[1] == nullptr || !queueFull(s.queue[0]) ||
            !queueFull(s.queue[1])) {
            return 0;
        }
    }
    return any ? 1 : 0;
}

int32_t kx_ts_demux_frame_completed(int32_t stream, int32_t program, const KXTSDemuxContext* c) {
    if (stream < 0 || stream > 1 || program < 0 || program >= KX_TS_DEMUX_MAX) {
        return 0;
    }
    return c->programs[program].pes[stream].frameCompleted;
}

int32_t kx_ts_demux_clear_frame_completed(int32_t stream, int32_t program, KXTSDemuxContext* c) {
    if (stream < 0 || stream > 1 || program < 0 || program >= KX_TS_DEMUX_MAX) {
        return -1;
    }
    c->programs[program].pes[stream].frameCompleted = 0;
    return 0;
}

int32_t kx_ts_demux_clear_header_parsed(int32_t stream, int32_t program, KXTSDemuxContext* c) {
    if (stream < 0 || stream > 1 || program < 0 || program >= KX_TS_DEMUX_MAX) {
        return -1;
    }
    c->programs[program].pes[stream].headerParsed = 0;
    return 0;
}

int32_t kx_ts_demux_drop_partial_frames(KXTSDemuxContext* c) {
    for (KXTSDemuxSlot& s : c->slots) {
        for (MBUFFER* q : s.queue) {
            if (q != nullptr && MBUFFERCount(q) > 0) {
                MBUFFERDropBack(1, q);
            }
        }
    }
    for (KXTSDemuxProgram& p : c->programs) {
        for (KXTSDemuxPes& pes : p.pes) {
            // The frame that newFrame = 0 would continue is gone from the queue, so every stream
            // has to open a new one.
            pes.newFrame = 1;
            pes.headerParsed = 0;
        }
    }
    return 0;
}

int32_t kx_ts_demux_skip_packet(KXTSDemuxContext* c) {
    return MBUFFERSYSBufferSkip(KX_TS_PACKET_SIZE, c->input) == 0 ? 0 : -1;
}

// Posts a control frame between two frames: a PES under way is first finished with the bytes it
// has, or dropped if it holds no payload yet.
int32_t kx_ts_demux_put_control(int32_t slot, int32_t stream, uint32_t bits,
                                KXTSDemuxContext* c) {
    if (c == nullptr || slot < 0 || slot >= KX_TS_DEMUX_MAX || stream < 0 || stream > 1 ||
        !c->slots[slot].inUse) {
        return -1;
    }
    MBUFFER* q = c->slots[slot].queue[stream];
    if (q == nullptr || MBUFFERIsFull(q)) {
        return -1;
    }
    const int32_t program = kx_ts_demux_find_program(c->slots[slot].key, c);
    if (program >= 0) {
        KXTSDemuxProgram& p = c->programs[program];
        KXTSDemuxPes& pes = p.pes[stream];
        if (!pes.newFrame && pes.headerParsed && MBUFFERBackSize(q) > pes.headerLength) {
            completeFrame(stream, MBUFFERBackSize(q), &p, q, c);
        } else if (!pes.newFrame) {
            MBUFFERDropBack(1, q);  // not even its header arrived
        }
        pes.newFrame = 1;
        pes.headerParsed = 0;
        pes.searchPos = 0;
    }
    // Finishing the partial frame can split it into several, so the room tested above may be used
    // up by now.
    if (MBUFFERIsFull(q)) {
        return -1;
    }
    commitControl(bits, 0, q);
    return 0;
}

// Takes one packet from the ring without a sync search, so the ring must already stand at a packet
// start. Packets of other PIDs are consumed as well and give 0.
int32_t kx_ts_demux_read_private_packet(KXTSDemuxContext* c) {
    if (c == nullptr || c->input == nullptr) {
        return -1;
    }
    uint8_t pkt[KX_TS_PACKET_SIZE];
    if (MBUFFERSYSBufferPeek(pkt, KX_TS_PACKET_SIZE, c->input) != 0) {
        return -1;
    }
    MBUFFERSYSBufferSkip(KX_TS_PACKET_SIZE, c->input);
    if (pkt[0] != KX_TS_SYNC || (((pkt[1] & 0x1F) << 8) | pkt[2]) != KX_TS_NULL_PID) {
        return 0;
    }
    const int32_t o = (pkt[3] & 0x20) ? 5 + pkt[4] : 4;
    return o < KX_TS_PACKET_SIZE ? handlePrivate(pkt, o, c) : 0;
}

int32_t kx_ts_find_sync_at(int32_t offset, const MBUFFERSYS* ring) {
    const int32_t size = MBUFFERSYSBufferDataSize(ring);
    // The sync byte of the next packet must be in the ring too, so 189 bytes from the offset are
    // the minimum; with exactly 188 the result is -1.
    for (int32_t i = offset; i < offset + KX_TS_PACKET_SIZE && i + KX_TS_PACKET_SIZE < size; ++i) {
        if (MBUFFERSYSBufferByteAt(i, ring) == KX_TS_SYNC &&
            MBUFFERSYSBufferByteAt(i + KX_TS_PACKET_SIZE, ring) == KX_TS_SYNC) {
            return i;
        }
    }
    return -1;
}

int32_t kx_ts_find_sync(const MBUFFERSYS* ring) {
    return kx_ts_find_sync_at(0, ring);
}

namespace {

// The private information packet in the first 188 bytes, or false.
bool privateInfo(FILE* file, uint8_t* pkt) {
    if (file == nullptr) {
        return false;
    }
    std::rewind(file);
    return std::fread(pkt, 1, KX_TS_PACKET_SIZE, file) == KX_TS_PACKET_SIZE &&
           pkt[0] == KX_TS_SYNC && (((pkt[1] & 0x1F) << 8) | pkt[2]) == KX_TS_NULL_PID &&
           pkt[4] == 0xF1;
}

int64_t be64(const uint8_t* b) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) {
        // Shifting an unsigned value keeps a set top bit from overflowing a signed one.
        v = (v << 8) | b[i];
    }
    return static_cast<int64_t>(v);
}

}  // namespace

int64_t kx_ts_read_private_info(FILE* file) {
    uint8_t pkt[KX_TS_PACKET_SIZE];
    return privateInfo(file, pkt) ? be64(pkt + 5) : 0;
}

int32_t kx_ts_read_private_info2(FILE* file, int64_t* first, int64_t* second) {
    uint8_t pkt[KX_TS_PACKET_SIZE];
    if (first == nullptr || second == nullptr || !privateInfo(file, pkt)) {
        return -1;
    }
    *first = be64(pkt + 5);
    *second = be64(pkt + 13);
    return 0;
}

// Reads the first packet a second time, because kx_ts_read_private_info2 keeps its copy to itself;
// privateInfo rewinds the file each time.
int32_t kx_ts_read_private_info3(FILE* file, int64_t* first, int64_t* second, int32_t* third) {
    uint8_t pkt[KX_TS_PACKET_SIZE];
    if (third == nullptr || kx_ts_read_private_info2(file, first, second) != 0 ||
        !privateInfo(file, pkt)) {
        return -1;
    }
    *third = static_cast<int32_t>((static_cast<uint32_t>(pkt[21]) << 24) | (pkt[22] << 16) |
                                  (pkt[23] << 8) | pkt[24]);
    return 0;
}

// Looks in the old ring for two packets' worth of bytes from the new one and reports how many
// bytes follow from the match to the end of each. With a match at 6000 of 10000 old bytes and the
// new ring matched from 0 of 9000, the counts are 4000 and 9000.
int32_t kx_ts_find_overlap(const MBUFFERSYS* oldData, const MBUFFERSYS* newData,
                           int32_t* oldCount, int32_t* newCount) {
    if (oldData == nullptr || newData == nullptr || oldCount == nullptr || newCount == nullptr) {
        return -1;
    }
    const int32_t oldSize = MBUFFERSYSBufferDataSize(oldData);
    const int32_t newSize = MBUFFERSYSBufferDataSize(newData);
    constexpr int32_t kSpan = 2 * KX_TS_PACKET_SIZE;
    int32_t o = -1;
    for (int32_t i = 0; i + kSpan <= newSize; ++i) {
        const int32_t pid = ((MBUFFERSYSBufferByteAt(i + 1, newData) & 0x1F) << 8) |
                            MBUFFERSYSBufferByteAt(i + 2, newData);
        // PIDs up to 15 are passed over, since tables such as the PAT repeat with nearly the same
        // content and say little about the position.
        if (MBUFFERSYSBufferByteAt(i, newData) == KX_TS_SYNC && pid > 15) {
            o = i;
            break;
        }
    }
    if (o < 0) {
        return -1;
    }
    uint8_t wanted[kSpan];
    for (int32_t i = 0; i < kSpan; ++i) {
        wanted[i] = MBUFFERSYSBufferByteAt(o + i, newData);
    }
    auto matches = [&](int32_t k) {
        if (MBUFFERSYSBufferByteAt(k, oldData) != KX_TS_SYNC) {
            return false;
        }
        // Same PID and continuity counter first, then all 376 bytes.
        if (MBUFFERSYSBufferByteAt(k + 1, oldData) != wanted[1] ||
            MBUFFERSYSBufferByteAt(k + 2, oldData) != wanted[2] ||
            (MBUFFERSYSBufferByteAt(k + 3, oldData) & 0x0F) != (wanted[3] & 0x0F)) {
            return false;
        }
        for (int32_t i = 0; i < kSpan; ++i) {
            if (MBUFFERSYSBufferByteAt(k + i, oldData) != wanted[i]) {
                return false;
            }
        }
        return true;
    };
    int32_t found = -1;
    int candidates = 0;
    // At most 20 packets with the wanted PID are compared from the front, then 20 from the back,
    // which bounds the work on a large ring but can miss a match in the middle.
    for (int32_t k = 0; found < 0 && k + kSpan <= oldSize && candidates < 20; ++k) {
        if (MBUFFERSYSBufferByteAt(k, oldData) == KX_TS_SYNC &&
            MBUFFERSYSBufferByteAt(k + 1, oldData) == wanted[1] &&
            MBUFFERSYSBufferByteAt(k + 2, oldData) == wanted[2]) {
            ++candidates;
            found = matches(k) ? k : -1;
        }
    }
    candidates = 0;
    for (int32_t k = oldSize - kSpan; found < 0 && k >= 0 && candidates < 20; --k) {
        if (MBUFFERSYSBufferByteAt(k, oldData) == KX_TS_SYNC &&
            MBUFFERSYSBufferByteAt(k + 1, oldData) == wanted[1] &&
            MBUFFERSYSBufferByteAt(k + 2, oldData) == wanted[2]) {
            ++candidates;
            found = matches(k) ? k : -1;
        }
    }
    if (found < 0) {
        return -1;
    }
    *oldCount = oldSize - found;
    *newCount = newSize - o;
    return 0;
}

// Makes the ring end where the other one ends, using the counts of kx_ts_find_overlap. Counts of
// 4000 and 9000 append the other ring's last 5000 bytes.
int32_t kx_ts_splice(int32_t oldCount, int32_t newCount, MBUFFERSYS* ring,
                     const MBUFFERSYS* other) {
    if (ring == nullptr || other == nullptr || oldCount < 0 || newCount < 0) {
        return -1;
    }
    if (newCount > oldCount) {
        const int32_t otherSize = MBUFFERSYSBufferDataSize(other);
        const int32_t missing = newCount - oldCount;
        // Room is checked before the first byte is written, so a refusal here leaves the ring as
        // it was.
        if (missing > otherSize || MBUFFERSYSBufferFreeSize(ring) < missing) {
            return -1;
        }
        for (int32_t i = otherSize - missing; i < otherSize; ++i) {
            if (MBUFFERSYSBufferWriteU8(MBUFFERSYSBufferByteAt(i, other), ring) != 0) {
                return -1;
            }
        }
        return 0;
    }
    // The ring reaches further than the other one, so the surplus is taken off its end: counts of
    // 5000 and 4500 remove 500 bytes, and equal counts change nothing.
    return oldCount > newCount ? MBUFFERSYSBufferUnwrite(oldCount - newCount, ring) : 0;
}
