/*
 * Demultiplexes MP4 from a ring or a file into a video and an audio frame queue.
 * KXMP4ReaderProcess runs one step of a state machine: top-level boxes are passed over until the
 * moov is loaded whole and parsed, then samples are chosen, staged, converted and queued one at a
 * time. The parser keeps offsets into the moov bytes rather than copies of the tables, so that
 * buffer must outlive the lookups. A ring cannot seek: the reader stores the wanted byte position,
 * returns KX_MP4R_REPOSITION and relies on its owner to continue there.
 */
#include "player/container/kx_mp4_reader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "bitstream/kx_es.h"
#include "player/container/kx_mp4_box.h"
#include "util/container/kxwbytebuffer.h"
#include "util/container/mbuffer.h"
#include "util/container/mbuffersys.h"
#include "util/store/kxwfile.h"

namespace {

constexpr int32_t kRingSource = 1;
constexpr int32_t kFileSource = 2;
// Bounds the recursion of both the box parser and the descriptor parser, so nesting in the input
// cannot exhaust the stack.
constexpr int32_t kMaxDepth = 12;
// A sample can need more than its own slot: a codec frame goes in front of a track's first sample,
// and the split calls run on the queued frame.
constexpr int32_t kRoomSlots = 10;
constexpr int32_t kHeaderRoom = 1024;  // parameter sets or ADTS in front of a sample

// The numeric order matters: KXMP4ReaderSeek takes states from kPosition upward, except kFailed,
// as having a parsed moov. The two skip states share skipStep and differ only in where they go
// afterwards.
enum State : int32_t {
    kTopBox = 0,
    kSkip = 1,
    kReadMoov = 2,
    kParse = 3,
    kPosition = 4,
    kSamples = 5,
    kSkipThenSamples = 7,
    kFinishSample = 8,
    kEnd = 9,
    kFailed = 10,
};

uint32_t be32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// Entry `i` (32-bit word `word` of entries of `width` words) of a table that the parser has
// checked to lie inside the moov buffer.
uint32_t tableWord(uint32_t at, uint32_t i, uint32_t width, uint32_t word, const KXMP4Reader* r) {
    // With three-word entries, word 1 of entry 2 lies (2 * 3 + 1) * 4 = 28 bytes past the table
    // start. The index is widened first so that the product cannot wrap.
    return be32(r->moov + at + (static_cast<uint64_t>(i) * width + word) * 4);
}

// ---- Box parser ----

uint8_t peekU8(const KXWByteBuffer* b) {
    return KXWByteBufferRemaining(b) > 0 ? b->data[b->pos] : 0;
}

// Bit 0 of the mode asks for samples as well as the header. Without it the elst, stts, ctts, stsc
// and stss tables are left unread.
bool fullMode(const KXMP4Reader* r) {
    return (r->mode & 1) != 0;
}

// Null before the first trak and beyond the table's capacity, which is why the box handlers test
// the result before they store track fields.
KXMP4ReaderTrack* current(KXMP4Reader* r) {
    return r->currentTrack >= 0 && r->currentTrack < KX_MP4R_MAX_TRACKS
               ? &r->tracks[r->currentTrack]
               : nullptr;
}

// Reads a table header (version, flags, count) and checks that count entries of `entry`
// bytes follow inside the box; stores the count and the entries' offset in the moov buffer.
int32_t tableOf(KXWByteBuffer* body, uint32_t bodyAt, uint32_t entry, uint32_t* count,
                uint32_t* at) {
    // The product below is formed in 64 bits, so a huge count cannot wrap to a small size and
    // pass. The stored offset counts from the start of the moov buffer, not of the box: a body at
    // 100 gives entries at 108, after four version and flag bytes and the count.
    KXWByteBufferSkip(4, body);
    const uint32_t n = KXWByteBufferGetU32BE(body);
    if (KXWByteBufferOverrun(body) ||
        static_cast<uint64_t>(n) * entry > static_cast<uint64_t>(KXWByteBufferRemaining(body))) {
        return -1;
    }
    *count = n;
    *at = bodyAt + static_cast<uint32_t>(KXWByteBufferGetPos(body));
    return 0;
}

// One descriptor of `esds` (and its nested ones); -1 when it does not fit.
int32_t parseDescriptors(KXWByteBuffer* b, int32_t depth, KXMP4Reader* r) {
    if (depth > kMaxDepth) {
        return -1;
    }
    while (KXWByteBufferRemaining(b) > 0) {
        const uint8_t tag = KXWByteBufferGetU8(b);
        uint8_t length = KXWByteBufferGetU8(b);
        for (int i = 0; i < 3 && (length == 0x80 || length == 0x81 || length == 0xFE); ++i) {
            length = KXWByteBufferGetU8(b);
        }
        if (KXWByteBufferOverrun(b) || length > KXWByteBufferRemaining(b)) {
            return -1;
        }
        // Each descriptor gets a view of its own and the outer position moves past it at once, so
        // reads inside it cannot run into the next descriptor.
        KXWByteBuffer d{};
        KXWByteBufferInit(KXWByteBufferCurrent(b), 0, length, length, &d);
        KXWByteBufferSkip(length, b);
        // Tag 3 starts with a 2-byte identifier and a flag byte. Each of the top three flag bits
        // announces an optional field that must be skipped to reach the nested descriptors.
        if (tag == 3) {
            KXWByteBufferSkip(2, &d);
            const uint8_t flags = KXWByteBufferGetU8(&d);
            if (flags & 0x80) {
                KXWByteBufferSkip(2, &d);
            }
            if (flags & 0x40) {
                KXWByteBufferSkip(KXWByteBufferGetU8(&d), &d);
            }
            if (flags & 0x20) {
                KXWByteBufferSkip(2, &d);
            }
            if (KXWByteBufferOverrun(&d) || parseDescriptors(&d, depth + 1, r) != 0) {
                return -1;
            }
        } else if (tag == 4) {
            // The object type must be stored before the recursion, because the tag 5 descriptor
            // nested in this one reads it to choose the audio codec.
            r->objectType = KXWByteBufferGetU8(&d);
            KXWByteBufferSkip(4, &d);
            r->maxBitrate = static_cast<int32_t>(KXWByteBufferGetU32BE(&d));
            r->avgBitrate = static_cast<int32_t>(KXWByteBufferGetU32BE(&d));
            if (KXWByteBufferOverrun(&d) || parseDescriptors(&d, depth + 1, r) != 0) {
                return -1;
            }
        } else if (tag == 5) {
            const uint8_t b0 = KXWByteBufferGetU8(&d);
            const uint8_t b1 = KXWByteBufferGetU8(&d);
            if (KXWByteBufferOverrun(&d)) {
                return -1;
            }
            // The index straddles the two bytes. For the bytes 0x12 0x10 it is (2 << 1) | 0 = 4,
            // and the channel count is (0x10 >> 3) & 15 = 2.
            r->samplingIndex = ((b0 & 7) << 1) | (b1 >> 7);
            r->channels = (b1 >> 3) & 0x0F;
            // The top five bits of the first byte are the audio object type, so the range 8 to 39
            // accepts types 1 to 4. Anything else sets the codec to -1.
            r->audioCodec = r->objectType == 64 && b0 >= 8 && b0 <= 39 ? 200 : -1;
        }
    }
    return 0;
}

// Reads `count` parameter sets (16-bit length and bytes); the last one is kept. -1 when one is
// longer than the buffer or runs past the box.
int32_t readParamSets(int32_t count, uint8_t* buffer, int32_t capacity, int32_t* length,
                      KXWByteBuffer* b) {
    // A set's length is stored after its bytes are copied, so a later set that fails the check
    // leaves the earlier one in place. A count of 0 changes nothing.
    for (int32_t i = 0; i < count; ++i) {
        const uint16_t n = KXWByteBufferGetU16BE(b);
        if (KXWByteBufferOverrun(b) || n > capacity || n > KXWByteBufferRemaining(b)) {
            return -1;
        }
        KXWByteBufferGetBytes(buffer, n, b);
        *length = n;
    }
    return 0;
}

// One box at the buffer's position (inside [pos, end)); on return the position is past it.
int32_t parseBox(KXWByteBuffer* b, int32_t end, int32_t depth, KXMP4Reader* r) {
    // Positions count from the start of the moov buffer, which begins with the moov's own header.
    // A box that does not fit in its parent fails the whole parse, so boxEnd cannot pass the
    // parent's end.
    const int32_t start = KXWByteBufferGetPos(b);
    uint32_t size = 0;
    char type[4];
    if (KXMP4ReadBoxHeader(end, &size, type, b) != 0) {
        return -1;
    }
    const int32_t bodyAt = start + 8;
    const int32_t boxEnd = start + static_cast<int32_t>(size);
    const int32_t bodySize = boxEnd - bodyAt;
    // A second view limited to this box. The leaf handlers read through it, and the overrun check
    // at the end of the function fails the parse instead of letting fields come from the next box.
    KXWByteBuffer body{};
    KXWByteBufferInit(r->moov + bodyAt, 0, bodySize, bodySize, &body);
    int32_t result = 1;
    KXMP4ReaderTrack* t = current(r);
    const bool isTrak = KXMP4IsType(type, "trak");
    const bool container = KXMP4IsType(type, "moov") || isTrak || KXMP4IsType(type, "mdia") ||
                           KXMP4IsType(type, "minf") || KXMP4IsType(type, "stbl") ||
                           KXMP4IsType(type, "edts");
    // The index moves on before the children are parsed, so that the boxes below find their track
    // through currentTrack.
    if (isTrak) {
        ++r->trackCount;
        r->currentTrack = r->trackCount - 1;
    }
    if (container || KXMP4IsType(type, "stsd") || KXMP4IsType(type, "avc1") ||
        KXMP4IsType(type, "hev1") || KXMP4IsType(type, "hvc1") || KXMP4IsType(type, "mp4a")) {
        // Bytes between the header and the first child: stsd has 4 of version and flags and 4 of
        // entry count, an audio sample entry 28 of fixed fields, a video sample entry 78.
        int32_t skip = 0;
        if (KXMP4IsType(type, "stsd")) {
            skip = 8;
        } else if (KXMP4IsType(type, "mp4a")) {
            skip = 28;
        } else if (!container) {
            skip = 78;
            // Holds until an avcC or hvcC child sets the codec, and stays when neither follows.
            r->videoCodec = 1000;
        }
        if (isTrak && r->currentTrack >= KX_MP4R_MAX_TRACKS) {
            // Tracks beyond the fourth are not described.
        } else if (depth >= kMaxDepth || skip > bodySize) {
            return -1;
        } else {
            KXWByteBufferSeek(bodyAt + skip, b);
            // Children have to fill the parent exactly. Each one leaves the position at its own
            // end, and a rest too short for a header makes the next call fail.
            while (KXWByteBufferGetPos(b) < boxEnd) {
                result = parseBox(b, boxEnd, depth + 1, r);
                if (result <= 0) {
                    return result;
                }
            }
            if (KXMP4IsType(type, "moov")) {
                // Set after the children have parsed without a fault; KXMP4ReaderSeek refuses to
                // work without this bit.
                r->headerFlags |= 4;
            }
        }
    } else if (KXMP4IsType(type, "alaw") || KXMP4IsType(type, "ulaw")) {
        // These entries have no decoder box here, so channels and rate come from the fixed fields.
        // The rate is 16.16 fixed point, and its upper 16 bits are the whole hertz.
        KXWByteBufferSkip(16, &body);
        r->channels = KXWByteBufferGetU16BE(&body);
        KXWByteBufferSkip(6, &body);
        const uint16_t rate = KXWByteBufferGetU16BE(&body);
        if (KXWByteBufferOverrun(&body)) {
            return -1;
        }
        r->samplingIndex = kx_aac_sample_rate_index(rate);
        r->audioCodec = KXMP4IsType(type, "alaw") ? 210 : 211;
    } else if (KXMP4IsType(type, "mvhd")) {
        const uint8_t version = KXWByteBufferGetU8(&body);
        KXWByteBufferSkip(3, &body);
        if (version == 0) {
            r->creationTime = KXWByteBufferGetU32BE(&body);
            r->modificationTime = KXWByteBufferGetU32BE(&body);
            r->movieTimeScale = KXWByteBufferGetU32BE(&body);
            r->duration = KXWByteBufferGetU32BE(&body);
        } else {
            KXWByteBufferSkip(28, &body);
        }
        KXWByteBufferSkip(76, &body);
        r->nextTrackId = static_cast<int32_t>(KXWByteBufferGetU32BE(&body));
    } else if (KXMP4IsType(type, "tkhd")) {
        const uint8_t version = KXWByteBufferGetU8(&body);
        // After the version byte come 3 flag bytes, then 20 bytes of times, id and duration, or 32
        // in version 1 where times and duration are 64 bits wide, then 52 bytes up to the
        // dimensions.
        KXWByteBufferSkip(3 + (version == 1 ? 32 : 20) + 52, &body);
        const uint32_t width = KXWByteBufferGetU32BE(&body);
        const uint32_t height = KXWByteBufferGetU32BE(&body);
        if (t != nullptr && !KXWByteBufferOverrun(&body)) {
            // Dimensions are 16.16 fixed point: 0x07800000 shifted right by 16 is 1920.
            t->width = static_cast<int16_t>(width >> 16);
            t->height = static_cast<int16_t>(height >> 16);
        }
    } else if (KXMP4IsType(type, "hdlr")) {
        KXWByteBufferSkip(8, &body);
        char handler[4] = {};
        // The picture size is copied from the track header, so tkhd has to come before mdia inside
        // the trak.
        if (KXWByteBufferGetFourCC(handler, &body) == 0 && KXMP4IsType(handler, "vide") &&
            t != nullptr) {
            r->videoWidth = t->width;
            r->videoHeight = t->height;
        }
    } else if (KXMP4IsType(type, "avcC")) {
        r->videoCodec = 100;
        // Five bytes of version, profile, level and length size come first. The sequence set count
        // is in the low five bits of the next byte, while the picture set count further on uses
        // its whole byte.
        KXWByteBufferSkip(5, &body);
        const int32_t spsCount = KXWByteBufferGetU8(&body) & 0x1F;
        if (readParamSets(spsCount, r->sps, KX_MP4R_SPS_MAX, &r->spsLength, &body) != 0) {
            return -1;
        }
        const int32_t ppsCount = KXWByteBufferGetU8(&body);
        if (KXWByteBufferOverrun(&body) ||
            readParamSets(ppsCount, r->pps, KX_MP4R_PPS_MAX, &r->ppsLength, &body) != 0) {
            return -1;
        }
    } else if (KXMP4IsType(type, "hvcC")) {
        r->videoCodec = 101;
        // The array count is byte 22 of the record. Each array names its NAL type in the low six
        // bits of its first byte: 32, 33 and 34 are the video, sequence and picture parameter
        // sets. Other arrays are walked unit by unit to reach the next one.
        KXWByteBufferSkip(22, &body);
        const int32_t arrays = KXWByteBufferGetU8(&body);
        for (int32_t a = 0; a < arrays; ++a) {
            const int32_t nalType = KXWByteBufferGetU8(&body) & 0x3F;
            const int32_t count = KXWByteBufferGetU16BE(&body);
            if (KXWByteBufferOverrun(&body)) {
                return -1;
            }
            int32_t ok = 0;
            if (nalType == 32) {
                ok = readParamSets(count, r->vps, KX_MP4R_VPS_MAX, &r->vpsLength, &body);
            } else if (nalType == 33) {
                ok = readParamSets(count, r->sps, KX_MP4R_SPS_MAX, &r->spsLength, &body);
            } else if (nalType == 34) {
                ok = readParamSets(count, r->pps, KX_MP4R_PPS_MAX, &r->ppsLength, &body);
            } else {
                for (int32_t i = 0; i < count && ok == 0; ++i) {
                    const uint16_t n = KXWByteBufferGetU16BE(&body);
                    ok = KXWByteBufferOverrun(&body) || n > KXWByteBufferRemaining(&body) ? -1 : 0;
                    KXWByteBufferSkip(n, &body);
                }
            }
            if (ok != 0) {
                return -1;
            }
        }
    } else if (KXMP4IsType(type, "esds")) {
        KXWByteBufferSkip(4, &body);
        if (KXWByteBufferOverrun(&body) || (fullMode(r) && parseDescriptors(&body, 0, r) != 0)) {
            return -1;
        }
    } else if (KXMP4IsType(type, "mdhd")) {
        const uint8_t version = peekU8(&body);
        uint32_t scale = 0;
        uint64_t duration = 0;
        // The version byte was only peeked at, so the 20 or 12 bytes skipped include version and
        // flags as well as the two times, 64 or 32 bits wide.
        if (version == 1) {
            KXWByteBufferSkip(20, &body);
            scale = KXWByteBufferGetU32BE(&body);
            duration = KXWByteBufferGetU64BE(&body);
        } else {
            KXWByteBufferSkip(12, &body);
            scale = KXWByteBufferGetU32BE(&body);
            duration = KXWByteBufferGetU32BE(&body);
        }
        if (t != nullptr && !KXWByteBufferOverrun(&body)) {
            t->timeScale = scale;
            // The top bit is cleared so that the signed duration cannot be negative.
            t->duration = static_cast<int64_t>(duration & 0x7FFFFFFFFFFFFFFFull);
        }
    } else if (KXMP4IsType(type, "vmhd")) {
        // The media header box decides which track is the video track, and a later track with the
        // same box takes over. The stsz and stco handlers compare against this index, so vmhd has
        // to come before the sample tables.
        if (t != nullptr) {
            r->videoTrack = r->currentTrack;
        }
    } else if (KXMP4IsType(type, "smhd")) {
        if (t != nullptr) {
            r->audioTrack = r->currentTrack;
        }
    } else if (KXMP4IsType(type, "elst")) {
        const uint8_t version = peekU8(&body);
        uint32_t count = 0;
        uint32_t at = 0;
        if (fullMode(r) && version == 0 && t != nullptr) {
            if (tableOf(&body, static_cast<uint32_t>(bodyAt), 12, &count, &at) != 0) {
                return -1;
            }
            for (uint32_t i = 0; i < count; ++i) {
                // A media time of -1 marks an empty edit. Its duration is in movie units and
                // delays the track's start, and toMovie adds the sum after scaling. For example,
                // an empty edit of 500 at a movie scale of 1000 shifts the track by half a second.
                if (tableWord(at, i, 3, 1, r) == 0xFFFFFFFFu) {
                    t->startDelay += tableWord(at, i, 3, 0, r);
                }
            }
        }
    } else if (KXMP4IsType(type, "stts") || KXMP4IsType(type, "ctts")) {
        if (fullMode(r) && t != nullptr) {
            const bool stts = KXMP4IsType(type, "stts");
            if (tableOf(&body, static_cast<uint32_t>(bodyAt), 8,
                        stts ? &t->sttsCount : &t->cttsCount,
                        stts ? &t->sttsAt : &t->cttsAt) != 0) {
                return -1;
            }
            if (stts) {
                // The lookup cursor starts at entry 0, whose first sample is number 1, at clock 0.
                // sttsLookup returns to the same values when it has to go backwards.
                t->sttsEntry = 0;
                t->sttsFirst = 1;
                t->sttsClock = 0;
            } else {
                t->cttsEntry = 0;
                t->cttsFirst = 1;
            }
        }
    } else if (KXMP4IsType(type, "stsc")) {
        if (fullMode(r) && t != nullptr) {
            if (tableOf(&body, static_cast<uint32_t>(bodyAt), 12, &t->stscCount, &t->stscAt) != 0) {
                return -1;
            }
            t->stscEntry = 0;
            t->stscFirst = 1;
        }
    } else if (KXMP4IsType(type, "stsz")) {
        KXWByteBufferSkip(4, &body);
        const uint32_t constant = KXWByteBufferGetU32BE(&body);
        const uint32_t count = KXWByteBufferGetU32BE(&body);
        if (KXWByteBufferOverrun(&body)) {
            return -1;
        }
        // A constant of 0 means that one 32-bit size per sample follows and has to fit in the box.
        // Otherwise the count stands alone and no table is read.
        const bool table = constant == 0;
        if (table && static_cast<uint64_t>(count) * 4 >
                         static_cast<uint64_t>(KXWByteBufferRemaining(&body))) {
            return -1;
        }
        if (t != nullptr) {
            // One size for every sample instead of a table: what a muxer writes when all samples
            // are alike, always for a track of one sample.
            t->stszCount = count;
            t->stszConstant = constant;
            t->stszAt = static_cast<uint32_t>(bodyAt + KXWByteBufferGetPos(&body));
            if (r->currentTrack == r->videoTrack && count > 0) {
                // Kept for KXMP4ReaderWriteFirstPicture, which needs the size without walking the
                // tables.
                r->firstSampleSize = table ? be32(r->moov + t->stszAt) : constant;
                if (!fullMode(r)) {
                    r->headerFlags |= 1;
                }
            }
        }
    } else if (KXMP4IsType(type, "stco")) {
        if (t != nullptr) {
            if (tableOf(&body, static_cast<uint32_t>(bodyAt), 4, &t->stcoCount, &t->stcoAt) != 0) {
                return -1;
            }
            if (t->stcoCount > 0) {
                if (fullMode(r)) {
                    t->nextOffset = be32(r->moov + t->stcoAt);
                }
                if (r->currentTrack == r->videoTrack) {
                    r->firstChunkOffset = be32(r->moov + t->stcoAt);
                    if (!fullMode(r)) {
                        r->headerFlags |= 2;
                    }
                }
            }
        }
    } else if (KXMP4IsType(type, "stss")) {
        if (fullMode(r)) {
            if (tableOf(&body, static_cast<uint32_t>(bodyAt), 4, &r->stssCount, &r->stssAt) != 0) {
                return -1;
            }
            r->stssCursor = 0;
            // The box's presence is kept apart from its count: without an stss every sample is a
            // sync sample, while an empty one means that none is.
            r->stssSeen = 1;
        }
    }
    if (KXWByteBufferOverrun(&body)) {
        return -1;
    }
    // The position goes to the end of the box whatever was read, which is how unknown boxes and
    // unused tails are passed over.
    KXWByteBufferSeek(boxEnd, b);
    return result;
}

// ---- Sample tables ----

// Duration of sample n (track units) and the decode time at its start; -1 outside the table.
int32_t sttsLookup(KXMP4ReaderTrack* t, uint64_t n, uint32_t* delta, uint64_t* start,
                   const KXMP4Reader* r) {
    // The cursor keeps the entry, its first sample and the clock there, so reading forward does
    // not start over. With entries (3 samples, duration 10) and (2, 20), sample 4 fails the test 4
    // < 1 + 3, the cursor moves to first sample 4 and clock 30, and the result is delta 20, start
    // 30.
    if (n == 0) {
        return -1;
    }
    if (n < t->sttsFirst) {
        t->sttsEntry = 0;
        t->sttsFirst = 1;
        t->sttsClock = 0;
    }
    while (t->sttsEntry < t->sttsCount) {
        const uint32_t count = tableWord(t->sttsAt, t->sttsEntry, 2, 0, r);
        const uint32_t d = tableWord(t->sttsAt, t->sttsEntry, 2, 1, r);
        if (n < t->sttsFirst + count) {
            *delta = d;
            *start = t->sttsClock + (n - t->sttsFirst) * d;
            return 0;
        }
        t->sttsClock += static_cast<uint64_t>(count) * d;
        t->sttsFirst += count;
        ++t->sttsEntry;
    }
    return -1;
}

// Composition offset of sample n: 0 without a `ctts`; -1 outside the table.
int32_t cttsLookup(KXMP4ReaderTrack* t, uint64_t n, int32_t* offset, const KXMP4Reader* r) {
    *offset = 0;
    if (t->cttsCount == 0) {
        return 0;
    }
    if (n == 0) {
        return -1;
    }
    // Same cursor scheme as for the decode times, without a clock. The offset word is taken as
    // signed, so 0xFFFFFFFF means -1.
    if (n < t->cttsFirst) {
        t->cttsEntry = 0;
        t->cttsFirst = 1;
    }
    while (t->cttsEntry < t->cttsCount) {
        const uint32_t count = tableWord(t->cttsAt, t->cttsEntry, 2, 0, r);
        if (n < t->cttsFirst + count) {
            *offset = static_cast<int32_t>(tableWord(t->cttsAt, t->cttsEntry, 2, 1, r));
            return 0;
        }
        t->cttsFirst += count;
        ++t->cttsEntry;
    }
    return -1;
}

// Chunk (1-based) of sample n and the number of its chunk's first sample; -1 outside the
// tables.
int32_t stscLookup(KXMP4ReaderTrack* t, uint64_t n, uint32_t* chunk, uint64_t* chunkFirst,
                   const KXMP4Reader* r) {
    if (n == 0) {
        return -1;
    }
    if (n < t->stscFirst) {
        t->stscEntry = 0;
        t->stscFirst = 1;
    }
    // An entry holds from its first chunk up to the next entry's, the last one up to the end of
    // the stco table. With entries (chunk 1, 3 samples) and (chunk 3, 2 samples) and 4 chunks, the
    // first spans 2 * 3 = 6 samples. Sample 8 therefore falls to the second, where index (8 - 7) /
    // 2 = 0 gives chunk 3 with first sample 7.
    while (t->stscEntry < t->stscCount) {
        const uint32_t first = tableWord(t->stscAt, t->stscEntry, 3, 0, r);
        const uint32_t perChunk = tableWord(t->stscAt, t->stscEntry, 3, 1, r);
        const uint64_t next = t->stscEntry + 1 < t->stscCount
                                  ? tableWord(t->stscAt, t->stscEntry + 1, 3, 0, r)
                                  : static_cast<uint64_t>(t->stcoCount) + 1;
        if (first == 0 || next < first) {
            return -1;
        }
        // Zero samples per chunk makes the span 0, so the comparison below fails and the division
        // is not reached.
        const uint64_t samples = (next - first) * perChunk;
        if (n < t->stscFirst + samples) {
            const uint64_t index = (n - t->stscFirst) / perChunk;
            const uint64_t c = first + index;
            if (c > t->stcoCount) {
                return -1;
            }
            *chunk = static_cast<uint32_t>(c);
            *chunkFirst = t->stscFirst + index * perChunk;
            return 0;
        }
        t->stscFirst += samples;
        ++t->stscEntry;
    }
    return -1;
}

int64_t sampleSize(const KXMP4ReaderTrack* t, uint64_t n, const KXMP4Reader* r) {
    if (n == 0 || n > t->stszCount) {
        return -1;
    }
    if (t->stszConstant != 0) {
        return t->stszConstant;
    }
    return tableWord(t->stszAt, static_cast<uint32_t>(n - 1), 1, 0, r);
}

// File offset of sample n; -1 outside the tables.
int32_t locate(KXMP4ReaderTrack* t, uint32_t n, uint64_t* offset, const KXMP4Reader* r) {
    uint32_t chunk = 0;
    uint64_t chunkFirst = 0;
    if (sampleSize(t, n, r) < 0 || stscLookup(t, n, &chunk, &chunkFirst, r) != 0) {
        return -1;
    }
    uint64_t o = 0;
    // The next sample of the same chunk starts where the previous one ended. Other requests add up
    // sizes from the chunk's start: a chunk at 1000 with sizes 100, 50 and 70 has its third sample
    // at 1150. Without the shortcut the walk in resyncAudio would add up each chunk again for
    // every sample.
    if (t->locatedSample != 0 && n == t->locatedSample + 1 && chunk == t->locatedChunk) {
        o = t->locatedOffset + static_cast<uint64_t>(sampleSize(t, t->locatedSample, r));
    } else {
        o = tableWord(t->stcoAt, chunk - 1, 1, 0, r);
        for (uint64_t s = chunkFirst; s < n; ++s) {
            o += static_cast<uint64_t>(sampleSize(t, s, r));
        }
    }
    t->locatedSample = n;
    t->locatedChunk = chunk;
    t->locatedOffset = o;
    *offset = o;
    return 0;
}

// First sync sample at or above n (the `stss` entry, walking the cursor); -1 when there is none.
int64_t syncAtOrAfter(uint32_t n, KXMP4Reader* r) {
    if (n == 0 || r->videoTrack < 0 || n > r->tracks[r->videoTrack].stszCount) {
        return -1;
    }
    if (!r->stssSeen) {
        return n;
    }
    if (r->stssCount == 0) {
        return -1;
    }
    // The cursor moves down while the entry before it still reaches n, then up while its own entry
    // is below n. With sync samples 1, 31 and 61, asking for 32 gives 61, and asking for 31
    // afterwards steps back to 31.
    uint32_t c = std::min(r->stssCursor, r->stssCount - 1);
    while (c > 0 && tableWord(r->stssAt, c - 1, 1, 0, r) >= n) {
        --c;
    }
    while (c < r->stssCount && tableWord(r->stssAt, c, 1, 0, r) < n) {
        ++c;
    }
    if (c >= r->stssCount) {
        return -1;
    }
    r->stssCursor = c;
    return tableWord(r->stssAt, c, 1, 0, r);
}

int64_t toMovie(uint64_t trackTime, const KXMP4ReaderTrack* t, const KXMP4Reader* r) {
    // Multiplies before dividing to keep precision: 45000 at 90000 per second in a movie of 1000
    // units per second becomes 500. The start delay is already in movie units and is added
    // unscaled. A zero track scale gives 0 instead of a division by zero.
    if (t->timeScale == 0) {
        return 0;
    }
    return static_cast<int64_t>(trackTime * r->movieTimeScale / t->timeScale +
                                static_cast<uint64_t>(t->startDelay));
}

// ---- Input ----

uint64_t inputPosition(const KXMP4Reader* r) {
    if (r->sourceKind == kFileSource) {
        const int64_t p = KXWFileSeek(0, KXW_SEEK_CURRENT, r->file);
        return p < 0 ? 0 : static_cast<uint64_t>(p);
    }
    // The base is the offset of the last reposition, so the sum relies on the ring's read total
    // starting over when the ring is reset.
    return static_cast<uint64_t>(MBUFFERSYSBufferTotalRead(r->ring)) + r->ringBase;
}

uint32_t buffered(const KXMP4Reader* r) {
    if (r->sourceKind == kFileSource) {
        return UINT32_MAX;
    }
    return static_cast<uint32_t>(MBUFFERSYSBufferDataSize(r->ring));
}

// The ring is emptied and the owner told to continue at `offset`.
int32_t reposition(uint64_t offset, KXMP4Reader* r) {
    // The base must match the offset at which the owner resumes, or later comparisons of
    // nextOffset with the input position would be off. Bytes still in the ring belong to the old
    // position and are dropped.
    r->pendingPosition = static_cast<int64_t>(offset);
    r->ringBase = static_cast<uint32_t>(offset);
    MBUFFERSYSBufferReset(0, r->ring);
    return KX_MP4R_REPOSITION;
}

MBUFFER* queueOf(int32_t track, const KXMP4Reader* r) {
    return track == r->videoTrack ? r->videoQueue : r->audioQueue;
}

bool hasRoom(int32_t track, uint32_t size, const KXMP4Reader* r) {
    MBUFFER* q = queueOf(track, r);
    return q != nullptr && MBUFFER_SLOTS - MBUFFERCount(q) >= kRoomSlots &&
           static_cast<int64_t>(MBUFFERFreeSpace(1, q)) >= static_cast<int64_t>(size) + kHeaderRoom;
}

// ---- Frames ----

// Start codes in place of 4-byte lengths; a sample already in Annex B after its first four
// bytes loses just those four. Returns the bytes to skip at the start.
uint32_t toAnnexB(uint8_t* data, uint32_t size) {
    if (size >= 7 && data[4] == 0 && data[5] == 0 &&
        (data[6] == 1 || (size >= 8 && data[6] == 0 && data[7] == 1))) {
        return 4;
    }
    // A start code is as long as the length it replaces, so the rewrite happens in place: 00 00 00
    // 02 09 F0 becomes 00 00 00 01 09 F0. The index has 64 bits, so an oversized length ends the
    // loop instead of wrapping back into the buffer.
    uint64_t i = 0;
    while (i + 4 <= size) {
        const uint32_t length = be32(data + i);
        data[i] = 0;
        data[i + 1] = 0;
        data[i + 2] = 0;
        data[i + 3] = 1;
        i += 4 + static_cast<uint64_t>(length);
    }
    return 0;
}

int32_t writeCodecFrame(int32_t codec, MBUFFER* q, const KXMP4Reader* r) {
    // An empty frame with both times at -1 announces the codec ahead of the track's first sample.
    // The queue's time base is the movie scale because toMovie converts the pts and dts of the
    // frames to it.
    MBUFFERFrameInfo info{0, 2u << 29, -1, -1, 0};
    MBUFFERFrameSetBit24(1, &info);
    MBUFFERFrameSetExtra32(codec, &info);
    static const uint8_t none = 0;
    MBUFFERSetTimeBase(static_cast<int32_t>(r->movieTimeScale), q);
    if (MBUFFERWriteWithInfo(&none, 0, &info, q) != 0) {
        return -1;
    }
    MBUFFERSetFrontMark(codec, q);
    return 0;
}

// The staged sample of the chosen track becomes a frame; the walk moves to the next sample.
int32_t finishSample(KXMP4Reader* r) {
    const int32_t track = r->sampleTrack;
    KXMP4ReaderTrack* t = &r->tracks[track];
    const bool video = track == r->videoTrack;
    const uint32_t n = t->sampleNumber;
    uint32_t delta = 0;
    uint64_t start = 0;
    int32_t ctts = 0;
    // Both tables must cover the sample before anything is queued, so a table fault leaves the
    // queue as it was.
    if (sttsLookup(t, n, &delta, &start, r) != 0 || cttsLookup(t, n, &ctts, r) != 0) {
        return KX_MP4R_MALFORMED;
    }
    MBUFFER* q = queueOf(track, r);
    const int32_t codec = video ? r->videoCodec : r->audioCodec;
    // The sample's bytes have left the input: a queue that refuses them keeps them staged for
    // the next step.
    r->state = kFinishSample;
    if (!t->codecSent) {
        if (writeCodecFrame(codec, q, r) != 0) {
            return KX_MP4R_QUEUE_FULL;
        }
        // Set only once the queue has taken the frame: a retry sends it if it is still due and
        // does not send it twice.
        t->codecSent = 1;
    }
    const uint8_t* data = r->staging + r->stagingSkip;
    const uint32_t size = r->stagingSize - r->stagingSkip;
    int32_t key = 1;
    // Room for three start codes and the three parameter sets at their largest, which also covers
    // the 7 ADTS bytes.
    uint8_t header[12 + KX_MP4R_VPS_MAX + KX_MP4R_SPS_MAX + KX_MP4R_PPS_MAX];
    int32_t headerLength = 0;
    static const uint8_t kStart[4] = {0, 0, 0, 1};
    if (video) {
        // The sample is a key picture when the first sync sample from n onward is n itself. Audio
        // keeps the 1 set above.
        key = syncAtOrAfter(n, r) == n ? 1 : 0;
        if (r->annexB && key) {
            const struct {
                const uint8_t* bytes;
                int32_t length;
            } sets[3] = {{r->vps, codec == 101 ? r->vpsLength : 0},
                         {r->sps, r->spsLength},
                         {r->pps, r->ppsLength}};
            // The order is fixed because a sequence set refers to a video set and a picture set to
            // a sequence set; a decoder needs the referenced one first.
            for (const auto& s : sets) {
                if (s.length > 0) {
                    std::memcpy(header + headerLength, kStart, 4);
                    std::memcpy(header + headerLength + 4, s.bytes, static_cast<size_t>(s.length));
                    headerLength += 4 + s.length;
                }
            }
        }
    } else if (r->annexB && codec == 200) {
        // The ADTS length includes its own 7 bytes and is spread as 13 bits over bytes 3 to 5. For
        // 200 payload bytes, index 4 and 2 channels the length is 207, and bytes 2 to 5 become
        // 0x50, 0x80, 0x19 and 0xFF. The 16 added to the index sets the profile bits to AAC LC.
        const uint32_t length = size + 7;
        header[0] = 0xFF;
        header[1] = 0xF1;
        header[2] = static_cast<uint8_t>(((16 + r->samplingIndex) << 2) | ((r->channels >> 2) & 1));
        header[3] = static_cast<uint8_t>((r->channels << 6) | ((length >> 11) & 3));
        header[4] = static_cast<uint8_t>((length >> 3) & 0xFF);
        header[5] = static_cast<uint8_t>(((length << 5) | 0x1F) & 0xFF);
        header[6] = 0xFC;
        headerLength = 7;
    }
    const int64_t dts = toMovie(t->runningDecode, t, r);
    // A negative composition offset is sign-extended to 64 bits, so the unsigned addition
    // subtracts: decode time 3000 with offset -1000 gives 2000.
    const int64_t pts =
        toMovie(t->runningDecode + static_cast<uint64_t>(static_cast<int64_t>(ctts)), t, r);
    const int32_t total = headerLength + static_cast<int32_t>(size);
    MBUFFERFrameInfo info{total, static_cast<uint32_t>(key) << 28, pts, dts, 0};
    if (MBUFFERWriteWithInfo(header, headerLength, &info, q) != 0) {
        return KX_MP4R_QUEUE_FULL;
    }
    if (size > 0 && MBUFFERWrite(data, static_cast<int32_t>(size), 0, q) != 0) {
        // The frame's header is already queued at this point. It is taken back so that the retry
        // does not leave a header without its sample in front of the full frame.
        MBUFFERDropBack(1, q);
        return KX_MP4R_QUEUE_FULL;
    }
    if (video) {
        kx_h26x_split_frame(r->splitFlag, total, codec, q);
    } else {
        kx_adts_split_frames(total, codec, q);
    }
    t->lastPresentation = pts;
    // The next offset is located now because readSample compares it with the input position when
    // it chooses a track. After the last sample the number is one past the count, nothing is
    // located, and hasSamples reports the track as done.
    t->runningDecode += delta;
    ++t->sampleNumber;
    if (t->sampleNumber <= t->stszCount && locate(t, t->sampleNumber, &t->nextOffset, r) != 0) {
        return KX_MP4R_MALFORMED;
    }
    r->state = kSamples;
    return video ? KX_MP4R_VIDEO_FRAME : KX_MP4R_AUDIO_FRAME;
}

// Copies what the input holds of the staged sample; finishes it once complete.
int32_t stageSample(KXMP4Reader* r) {
    const uint32_t missing = r->stagingSize - r->stagingFilled;
    uint8_t* at = r->staging + r->stagingFilled;
    if (r->sourceKind == kFileSource) {
        if (missing > 0 &&
            KXWFileRead(at, static_cast<int>(missing), r->file) != static_cast<int>(missing)) {
            return KX_MP4R_MALFORMED;
        }
        r->stagingFilled = r->stagingSize;
    } else if (r->stagingLocal) {
        // The whole sample is in the ring already; nothing is consumed.
        if (missing > 0 &&
            MBUFFERSYSBufferPeekAt(at, static_cast<int32_t>(missing),
                                   static_cast<int32_t>(r->stagingLocalAt + r->stagingFilled),
                                   r->ring) != 0) {
            return KX_MP4R_MALFORMED;
        }
        r->stagingFilled = r->stagingSize;
    } else {
        // Takes what the ring holds. stagingFilled keeps the place, and later steps come back
        // through kFinishSample for the rest.
        const uint32_t n = std::min(missing, buffered(r));
        if (n > 0 && MBUFFERSYSBufferRead(at, static_cast<int32_t>(n), r->ring) != 0) {
            return KX_MP4R_MALFORMED;
        }
        r->stagingFilled += n;
    }
    if (r->stagingFilled < r->stagingSize) {
        r->state = kFinishSample;
        return 0;
    }
    // A second conversion would read the start code 00 00 00 01 left by the first as a length of 1
    // and damage the sample.
    if (!r->stagingDone) {
        // Once per sample: a retry after a full queue finds the bytes already converted.
        r->stagingSkip = r->sampleTrack == r->videoTrack ? toAnnexB(r->staging, r->stagingSize) : 0;
        r->stagingDone = 1;
    }
    return finishSample(r);
}

// Resynchronises the audio track at byte p: the first sample that starts at or after p.
// 0 found, 1 none left (the track is done), -1 on a table fault.
int32_t resyncAudio(uint64_t p, KXMP4Reader* r) {
    KXMP4ReaderTrack* t = &r->tracks[r->audioTrack];
    // Walks from the first sample, since the byte offset is the only link to the new position.
    // With samples at 500, 900 and 1300 and p at 800, sample 2 is taken and its decode time
    // becomes the running clock.
    for (uint32_t n = 1; n <= t->stszCount; ++n) {
        uint64_t offset = 0;
        if (locate(t, n, &offset, r) != 0) {
            return -1;
        }
        if (offset >= p) {
            uint32_t delta = 0;
            uint64_t start = 0;
            int32_t ctts = 0;
            if (sttsLookup(t, n, &delta, &start, r) != 0 || cttsLookup(t, n, &ctts, r) != 0) {
                return -1;
            }
            t->sampleNumber = n;
            t->nextOffset = offset;
            t->runningDecode = start;
            t->lastPresentation =
                toMovie(start + static_cast<uint64_t>(static_cast<int64_t>(ctts)), t, r);
            return 0;
        }
    }
    // One past the count also replaces the waiting mark of 0, so the track reads as finished and
    // is not searched again.
    t->sampleNumber = t->stszCount + 1;
    t->lastPresentation = 0;
    return 1;
}

bool waitsForResync(const KXMP4Reader* r) {
    // Sample numbers start at 1, which leaves 0 free: KXMP4ReaderSeek stores it to mark audio
    // whose place is still to be found.
    return r->audioTrack >= 0 && r->tracks[r->audioTrack].sampleNumber == 0;
}

bool hasSamples(int32_t track, const KXMP4Reader* r) {
    if (track < 0) {
        return false;
    }
    const KXMP4ReaderTrack& t = r->tracks[track];
    // Audio that waits for its place counts as having samples when its size table is not empty;
    // otherwise readSample would pass it over and never search for the place.
    if (track == r->audioTrack && t.sampleNumber == 0) {
        return t.stszCount > 0;
    }
    return t.sampleNumber >= 1 && t.sampleNumber <= t.stszCount;
}

// Presentation end of a track's last sample (movie units).
int64_t presentationEnd(int32_t track, uint32_t delta, const KXMP4Reader* r) {
    const KXMP4ReaderTrack& t = r->tracks[track];
    const int64_t d =
        t.timeScale > 0
            ? static_cast<int64_t>(static_cast<uint64_t>(delta) * r->movieTimeScale / t.timeScale)
            : 0;
    return t.lastPresentation + d;
}

int32_t readSample(KXMP4Reader* r) {
    const int32_t v = r->videoTrack;
    const int32_t a = r->audioTrack;
    const bool vHas = hasSamples(v, r);
    bool aHas = hasSamples(a, r);
    if (!vHas && !aHas) {
        r->state = kEnd;
        return KX_MP4R_END;
    }
    const uint64_t pos = inputPosition(r);
    int32_t chosen = -1;
    if (vHas && aHas) {
        const KXMP4ReaderTrack& vt = r->tracks[v];
        const KXMP4ReaderTrack& at = r->tracks[a];
        // A track whose next sample lies exactly at the input position goes first, as it needs no
        // skip or seek. Video is tested before audio, and audio that waits for its place comes
        // next, because its real offset is unknown until resyncAudio has run.
        if (vt.nextOffset == pos) {
            chosen = v;
        } else if (waitsForResync(r) || at.nextOffset == pos) {
            chosen = a;
        } else {
            const int32_t m = vt.nextOffset <= at.nextOffset ? v : a;
            const int32_t other = m == v ? a : v;
            uint32_t dm = 0;
            uint32_t db = 0;
            uint64_t ignore = 0;
            sttsLookup(&r->tracks[m], r->tracks[m].sampleNumber, &dm, &ignore, r);
            sttsLookup(&r->tracks[other], r->tracks[other].sampleNumber, &db, &ignore, r);
            // The track with the lower offset is taken while that offset still lies ahead. If it
            // lies behind the position, it is taken only while it leads the other track by no more
            // than one second, which is movieTimeScale units.
            if (r->tracks[m].nextOffset >= pos ||
                presentationEnd(m, dm, r) - presentationEnd(other, db, r) <= r->movieTimeScale) {
                chosen = m;
            } else {
                chosen = other;
            }
        }
    } else {
        chosen = vHas ? v : a;
    }
    if (chosen == a && waitsForResync(r)) {
        // The search starts at the current input position, so after a seek the audio begins with
        // the first sample stored at or after what has been consumed by then.
        const int32_t found = resyncAudio(pos, r);
        if (found < 0) {
            return KX_MP4R_MALFORMED;
        }
        if (found > 0) {
            return 0;  // no audio after this point: the next step takes the video alone
        }
    }
    aHas = hasSamples(a, r);
    if (vHas && aHas && !waitsForResync(r)) {
        // Keep the two tracks within a second of each other.
        const int32_t other = chosen == v ? a : v;
        uint32_t dc = 0;
        uint32_t dother = 0;
        uint64_t ignore = 0;
        if (sttsLookup(&r->tracks[chosen], r->tracks[chosen].sampleNumber, &dc, &ignore, r) != 0 ||
            sttsLookup(&r->tracks[other], r->tracks[other].sampleNumber, &dother, &ignore, r) !=
                0) {
            return KX_MP4R_MALFORMED;
        }
        // At a movie scale of 1000, a chosen track that reaches 5200 against 4100 leads by 1100
        // and gives way to the other, even if that costs a jump in the input.
        if (presentationEnd(chosen, dc, r) - presentationEnd(other, dother, r) >
            static_cast<int64_t>(r->movieTimeScale)) {
            chosen = other;
        }
    }
    KXMP4ReaderTrack* t = &r->tracks[chosen];
    int64_t size = sampleSize(t, t->sampleNumber, r);
    uint32_t delta = 0;
    uint64_t start = 0;
    if (size < 0 || sttsLookup(t, t->sampleNumber, &delta, &start, r) != 0) {
        return KX_MP4R_MALFORMED;
    }
    // The cap limits how much staging memory an entry of the size table can ask for.
    if (size > KX_MP4R_SAMPLE_CAP) {
        return KX_MP4R_MALFORMED;
    }
    if (!hasRoom(chosen, static_cast<uint32_t>(size), r)) {
        // A full queue on one track need not hold up the other, provided the other has samples, a
        // known place and more than the reserved slots. After the swap the size and the room are
        // checked again, as they now concern a different sample and queue.
        const int32_t other = chosen == v ? a : v;
        if (!(vHas && aHas) || waitsForResync(r) || queueOf(other, r) == nullptr ||
            MBUFFER_SLOTS - MBUFFERCount(queueOf(other, r)) <= kRoomSlots) {
            return KX_MP4R_QUEUE_FULL;
        }
        chosen = other;
        t = &r->tracks[chosen];
        size = sampleSize(t, t->sampleNumber, r);
        if (size < 0 || size > KX_MP4R_SAMPLE_CAP) {
            return KX_MP4R_MALFORMED;
        }
        if (!hasRoom(chosen, static_cast<uint32_t>(size), r)) {
            return KX_MP4R_QUEUE_FULL;
        }
    }
    uint32_t localAt = 0;
    // A sample that is complete in the ring but lies ahead can be copied without consuming the
    // bytes in between, which the other track may still need. With the position at 1000, a sample
    // of 300 bytes at 1500 needs 500 + 300 = 800 buffered bytes and is peeked at offset 500.
    const bool local = r->sourceKind == kRingSource && r->localRead && t->nextOffset > pos &&
                       t->nextOffset - pos + static_cast<uint64_t>(size) <= buffered(r);
    if (local) {
        localAt = static_cast<uint32_t>(t->nextOffset - pos);
    } else if (t->nextOffset != pos) {
        if (r->sourceKind == kFileSource) {
            if (KXWFileSeek(static_cast<int64_t>(t->nextOffset), KXW_SEEK_START, r->file) < 0) {
                return KX_MP4R_MALFORMED;
            }
        } else {
            const uint64_t d = t->nextOffset - pos;  // huge when the sample lies behind
            // A sample behind the position or beyond the gap limit is fetched by moving the
            // source; a shorter gap is read past. The state stays kSamples after a reposition, so
            // the next step makes its choice again.
            if (t->nextOffset < pos || d > KX_MP4R_LOCAL_GAP) {
                return reposition(t->nextOffset, r);
            }
            const uint32_t now = std::min(static_cast<uint32_t>(d), buffered(r));
            MBUFFERSYSBufferSkip(static_cast<int32_t>(now), r->ring);
            if (now < d) {
                // The ring held less than the gap. With a gap of 250 and 100 bytes buffered, 150
                // are left for skipStep, which then returns to the choice.
                r->skipLeft = d - now;
                r->state = kSkipThenSamples;
                return 0;
            }
        }
    }
    // No staging field has been set yet, so the next call can repeat the choice once data arrives.
    // A sample shorter than 8 bytes needs just its own size, and an empty one passes at once.
    if (r->sourceKind == kRingSource &&
        buffered(r) < std::min<uint32_t>(8, static_cast<uint32_t>(size))) {
        return KX_MP4R_NEED_INPUT;
    }
    // The buffer only grows and is reused by later samples. The old pointer stays in place until
    // realloc succeeds, so KXMP4ReaderFree can still release it after a failure.
    if (static_cast<uint32_t>(size) > r->stagingCapacity) {
        uint8_t* bigger =
            static_cast<uint8_t*>(std::realloc(r->staging, static_cast<size_t>(size)));
        if (bigger == nullptr) {
            return KX_MP4R_MALFORMED;
        }
        r->staging = bigger;
        r->stagingCapacity = static_cast<uint32_t>(size);
    }
    r->sampleTrack = chosen;
    r->stagingSize = static_cast<uint32_t>(size);
    r->stagingFilled = 0;
    r->stagingSkip = 0;
    r->stagingDone = 0;
    r->stagingLocal = local ? 1 : 0;
    r->stagingLocalAt = localAt;
    return stageSample(r);
}

int32_t skipStep(int32_t next, KXMP4Reader* r) {
    if (r->sourceKind == kFileSource) {
        if (KXWFileSeek(static_cast<int64_t>(r->skipLeft), KXW_SEEK_CURRENT, r->file) < 0) {
            return KX_MP4R_MALFORMED;
        }
        r->skipLeft = 0;
    } else {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(r->skipLeft, buffered(r)));
        MBUFFERSYSBufferSkip(static_cast<int32_t>(n), r->ring);
        r->skipLeft -= n;
    }
    if (r->skipLeft == 0) {
        r->state = next;
    }
    return 0;
}

int32_t topBox(KXMP4Reader* r) {
    uint8_t h[8];
    const uint64_t pos = inputPosition(r);
    if (r->sourceKind == kFileSource) {
        if (KXWFileRead(h, 8, r->file) != 8) {
            return KX_MP4R_MALFORMED;
        }
        // Goes back over the header so that a file leaves it unread just as the ring's peek does.
        // The sizes used below count from the start of the box, and the moov buffer has to contain
        // its own header for parseBox.
        KXWFileSeek(-8, KXW_SEEK_CURRENT, r->file);
    } else {
        if (r->ring == nullptr) {
            return KX_MP4R_NO_RING;
        }
        if (MBUFFERSYSBufferPeek(h, 8, r->ring) != 0) {
            return KX_MP4R_NEED_INPUT;
        }
    }
    const uint32_t size = be32(h);
    // This also refuses the special sizes 0 (to the end of the file) and 1 (64-bit size).
    if (size < 8) {
        return KX_MP4R_MALFORMED;
    }
    if (KXMP4IsType(reinterpret_cast<const char*>(h + 4), "moov")) {
        if (size > KX_MP4R_MOOV_CAP) {
            return KX_MP4R_MALFORMED;
        }
        if (r->sourceKind == kFileSource) {
            // The declared size is compared with what the file still holds before that much memory
            // is allocated. The second seek undoes the first, since readMoov reads from the
            // current position.
            const int64_t end = KXWFileSeek(0, KXW_SEEK_END, r->file);
            KXWFileSeek(static_cast<int64_t>(pos), KXW_SEEK_START, r->file);
            if (end < 0 || static_cast<uint64_t>(end) - pos < size) {
                return KX_MP4R_MALFORMED;
            }
        }
        std::free(r->moov);
        r->moov = static_cast<uint8_t*>(std::malloc(size));
        if (r->moov == nullptr) {
            return KX_MP4R_MALFORMED;
        }
        r->moovSize = size;
        r->moovRead = 0;
        r->state = kReadMoov;
        return 0;
    }
    // The moov may come after the sample data, so the data is passed over. A file seeks and stays
    // in kTopBox; for a ring the owner is told to continue behind the box, which saves feeding all
    // of it through.
    if (KXMP4IsType(reinterpret_cast<const char*>(h + 4), "mdat")) {
        if (r->sourceKind == kFileSource) {
            KXWFileSeek(size, KXW_SEEK_CURRENT, r->file);
            return 0;
        }
        return reposition(pos + size, r);
    }
    r->skipLeft = size;
    r->state = kSkip;
    return 0;
}

int32_t readMoov(KXMP4Reader* r) {
    const uint32_t missing = r->moovSize - r->moovRead;
    if (r->sourceKind == kFileSource) {
        if (KXWFileRead(r->moov + r->moovRead, static_cast<int>(missing), r->file) !=
            static_cast<int>(missing)) {
            return KX_MP4R_MALFORMED;
        }
        r->moovRead = r->moovSize;
    } else {
        // Loading may take several steps. moovRead is also the limit for the field readers further
        // down, so they can use the part that has already arrived.
        const uint32_t n = std::min(missing, buffered(r));
        if (n > 0 &&
            MBUFFERSYSBufferRead(r->moov + r->moovRead, static_cast<int32_t>(n), r->ring) != 0) {
            return KX_MP4R_MALFORMED;
        }
        r->moovRead += n;
    }
    if (r->moovRead == r->moovSize) {
        r->state = kParse;
    }
    return 0;
}

int32_t parseMoov(KXMP4Reader* r) {
    KXWByteBuffer b{};
    KXWByteBufferInit(r->moov, 0, static_cast<int32_t>(r->moovSize),
                      static_cast<int32_t>(r->moovSize), &b);
    r->trackCount = 0;
    r->currentTrack = -1;
    if (parseBox(&b, static_cast<int32_t>(r->moovSize), 0, r) <= 0) {
        return KX_MP4R_MALFORMED;
    }
    // Samples are numbered from 1. The 0 left by the initial clearing would make the audio track
    // look as if it waited for resynchronisation.
    for (int32_t i = 0; i < KX_MP4R_MAX_TRACKS; ++i) {
        r->tracks[i].sampleNumber = 1;
    }
    r->state = kPosition;
    return KX_MP4R_MOOV_PARSED;
}

int32_t positionFirst(KXMP4Reader* r) {
    if (!fullMode(r)) {
        r->state = kEnd;
        return KX_MP4R_END;
    }
    // The state is left alone, so the caller can set the queues and call again.
    if (r->videoQueue == nullptr && r->audioQueue == nullptr) {
        return KX_MP4R_NO_QUEUES;
    }
    bool any = false;
    uint64_t first = 0;
    for (int32_t track : {r->videoTrack, r->audioTrack}) {
        if (hasSamples(track, r)) {
            KXMP4ReaderTrack* t = &r->tracks[track];
            if (locate(t, 1, &t->nextOffset, r) != 0) {
                return KX_MP4R_MALFORMED;
            }
            // Reading begins at the lower of the two first offsets: with video at 48 and audio at
            // 9000 the input goes to 48.
            first = any ? std::min(first, t->nextOffset) : t->nextOffset;
            any = true;
        }
    }
    if (!any) {
        r->state = kEnd;
        return KX_MP4R_END;
    }
    r->state = kSamples;
    if (r->sourceKind == kFileSource) {
        r->pendingPosition = static_cast<int64_t>(first);
        return KXWFileSeek(static_cast<int64_t>(first), KXW_SEEK_START, r->file) < 0
                   ? KX_MP4R_MALFORMED
                   : 0;
    }
    return reposition(first, r);
}

}  // namespace

// Clears without freeing, so the context must be new or already released with KXMP4ReaderFree.
// Tracks and codecs need -1 afterwards because 0 is a valid track index.
int32_t KXMP4ReaderInit(KXMP4Reader* r) {
    if (r == nullptr) {
        return -1;
    }
    std::memset(static_cast<void*>(r), 0, sizeof *r);
    r->videoTrack = r->audioTrack = -1;
    r->videoCodec = r->audioCodec = -1;
    r->currentTrack = -1;
    r->sampleTrack = -1;
    r->sourceKind = kRingSource;
    r->splitFlag = 1;
    return 0;
}

// Bit 0 has to be set before the moov is parsed, since the parser does not record the time and
// chunk tables without it.
int32_t KXMP4ReaderSetMode(int32_t mode, KXMP4Reader* r) {
    r->mode = mode;
    if (mode & 1) {
        for (KXMP4ReaderTrack& t : r->tracks) {
            t.sampleNumber = 1;
        }
    }
    return 0;
}

// Governs the parameter sets in front of key pictures and the ADTS header in front of AAC frames.
// The lengths of video samples become start codes either way.
int32_t KXMP4ReaderSetAnnexB(int32_t flag, KXMP4Reader* r) {
    r->annexB = flag;
    return 0;
}

// This also selects the kind of source, so the later of this call and KXMP4ReaderSetFile wins. The
// reader owns neither source, and KXMP4ReaderFree leaves both alone.
int32_t KXMP4ReaderSetRing(MBUFFERSYS* ring, KXMP4Reader* r) {
    r->sourceKind = kRingSource;
    r->ring = ring;
    return 0;
}

int32_t KXMP4ReaderSetFile(KXWFile* file, KXMP4Reader* r) {
    r->sourceKind = kFileSource;
    r->file = file;
    return 0;
}

int32_t KXMP4ReaderSetQueues(MBUFFER* video, MBUFFER* audio, KXMP4Reader* r) {
    r->videoQueue = video;
    r->audioQueue = audio;
    return 0;
}

int32_t KXMP4ReaderGetQueues(MBUFFER** video, MBUFFER** audio, const KXMP4Reader* r) {
    if (video != nullptr) {
        *video = r->videoQueue;
    }
    if (audio != nullptr) {
        *audio = r->audioQueue;
    }
    return 0;
}

int32_t KXMP4ReaderSetSplitFlag(int32_t flag, KXMP4Reader* r) {
    r->splitFlag = flag;
    return 0;
}

int32_t KXMP4ReaderSetLocalRead(int32_t flag, KXMP4Reader* r) {
    r->localRead = flag != 0 ? 1 : 0;
    return 0;
}

int32_t KXMP4ReaderSetValuePair(int32_t first, int32_t second, KXMP4Reader* r) {
    r->valuePair[0] = first;
    r->valuePair[1] = second;
    return 0;
}

namespace {

// A field of `width` bytes at the cursor, through the byte buffer over the moov bytes read so
// far; the cursor moves only when the field fits.
template <typename Read>
int32_t readField(int32_t width, KXMP4Reader* r, Read read) {
    // The sum has 64 bits, so a large width cannot wrap it below the limit.
    if (r->moov == nullptr || width < 0 ||
        static_cast<uint64_t>(r->fieldCursor) + static_cast<uint64_t>(width) > r->moovRead) {
        return -1;
    }
    KXWByteBuffer b;
    KXWByteBufferInit(r->moov, 0, static_cast<int32_t>(r->moovRead),
                      static_cast<int32_t>(r->moovRead), &b);
    KXWByteBufferSeek(static_cast<int32_t>(r->fieldCursor), &b);
    read(&b);
    r->fieldCursor += static_cast<uint32_t>(width);
    return 0;
}

}  // namespace

int32_t KXMP4ReaderFieldSeek(uint32_t offset, KXMP4Reader* r) {
    if (r->moov == nullptr || offset > r->moovRead) {
        return -1;
    }
    r->fieldCursor = offset;
    return 0;
}

uint32_t KXMP4ReaderFieldPosition(const KXMP4Reader* r) {
    return r->fieldCursor;
}

int32_t KXMP4ReaderFieldU8(uint8_t* value, KXMP4Reader* r) {
    return readField(1, r, [&](KXWByteBuffer* b) { *value = KXWByteBufferGetU8(b); });
}

int32_t KXMP4ReaderFieldU16(uint16_t* value, KXMP4Reader* r) {
    return readField(2, r, [&](KXWByteBuffer* b) { *value = KXWByteBufferGetU16BE(b); });
}

int32_t KXMP4ReaderFieldU24(uint32_t* value, KXMP4Reader* r) {
    return readField(3, r, [&](KXWByteBuffer* b) { *value = KXWByteBufferGetU24BE(b); });
}

int32_t KXMP4ReaderFieldU32(uint32_t* value, KXMP4Reader* r) {
    return readField(4, r, [&](KXWByteBuffer* b) { *value = KXWByteBufferGetU32BE(b); });
}

int32_t KXMP4ReaderFieldU64(uint64_t* value, KXMP4Reader* r) {
    return readField(8, r, [&](KXWByteBuffer* b) { *value = KXWByteBufferGetU64BE(b); });
}

int32_t KXMP4ReaderFieldFourCC(char* fourcc, KXMP4Reader* r) {
    return readField(4, r, [&](KXWByteBuffer* b) { KXWByteBufferGetBytes(fourcc, 4, b); });
}

int32_t KXMP4ReaderFieldBytes(uint8_t* out, uint32_t n, KXMP4Reader* r) {
    // Checked before the cast, because a count above INT32_MAX would turn into a negative width.
    if (n > r->moovRead) {
        return -1;
    }
    return readField(static_cast<int32_t>(n), r, [&](KXWByteBuffer* b) {
        KXWByteBufferGetBytes(out, static_cast<int32_t>(n), b);
    });
}

int32_t KXMP4ReaderFieldSkip(uint32_t n, KXMP4Reader* r) {
    if (n > r->moovRead) {
        return -1;
    }
    return readField(static_cast<int32_t>(n), r, [](KXWByteBuffer*) {});
}

int32_t KXMP4ReaderProcess(KXMP4Reader* r) {
    // A missing source is reported without a change of state, so the reader can go on once one is
    // set.
    if (r->sourceKind == kRingSource && r->ring == nullptr) {
        return KX_MP4R_NO_RING;
    }
    if (r->sourceKind == kFileSource && r->file == nullptr) {
        return KX_MP4R_MALFORMED;
    }
    int32_t result = 0;
    switch (r->state) {
        case kTopBox:
            result = topBox(r);
            break;
        case kSkip:
            result = skipStep(kTopBox, r);
            break;
        case kReadMoov:
            result = readMoov(r);
            break;
        case kParse:
            result = parseMoov(r);
            break;
        case kPosition:
            result = positionFirst(r);
            break;
        case kSamples:
            if (r->sourceKind == kRingSource && buffered(r) == 0) {
                // Nothing to read, but a jump or the end may still be due.
                const int32_t v = r->videoTrack;
                const int32_t a = r->audioTrack;
                if (hasSamples(v, r) || hasSamples(a, r)) {
                    const uint64_t pos = inputPosition(r);
                    const bool atNext =
                        (hasSamples(v, r) && r->tracks[v].nextOffset == pos) ||
                        (hasSamples(a, r) && !waitsForResync(r) && r->tracks[a].nextOffset == pos);
                    // The next sample starts exactly where the ring ran dry, so only more data
                    // helps. Otherwise readSample has to run on the empty ring, to ask for a
                    // reposition or to report the end.
                    if (atNext) {
                        return KX_MP4R_NEED_INPUT;
                    }
                }
            }
            result = readSample(r);
            break;
        case kSkipThenSamples:
            result = skipStep(kSamples, r);
            break;
        case kFinishSample:
            result = stageSample(r);
            break;
        case kEnd:
            return KX_MP4R_END;
        default:
            return KX_MP4R_MALFORMED;
    }
    // A malformed step is final: kFailed falls into the default case from then on, and
    // KXMP4ReaderSeek refuses it too.
    if (result == KX_MP4R_MALFORMED) {
        r->state = kFailed;
    }
    return result;
}

int32_t KXMP4ReaderReadHeader(KXMP4Reader* r) {
    if (r->sourceKind != kFileSource || r->file == nullptr) {
        return -1;
    }
    // Each step reads a box header, skips a box, reads or parses the moov: bounded by the file.
    for (;;) {
        // The loop ends with the step that parsed the moov, so the reader is left in kPosition and
        // has not touched a sample.
        const int32_t result = KXMP4ReaderProcess(r);
        if (result == KX_MP4R_MOOV_PARSED) {
            return 0;
        }
        if (result < 0) {
            return -1;
        }
    }
}

int32_t KXMP4ReaderSeek(int64_t milliseconds, KXMP4Reader* r) {
    // Requires a complete moov and a reader that has not failed. The end state is accepted, so a
    // reader that ran out can be sent back. After a header-only parse there are no stts entries,
    // and the search below finds nothing.
    if ((r->headerFlags & 4) == 0 || r->state < kPosition || r->state == kFailed ||
        r->videoTrack < 0 || milliseconds < 0) {
        return -1;
    }
    KXMP4ReaderTrack* t = &r->tracks[r->videoTrack];
    const uint64_t target = static_cast<uint64_t>(milliseconds) * t->timeScale / 1000;
    uint64_t clock = 0;
    uint64_t first = 1;
    uint64_t s = 0;
    uint64_t startOfS = 0;
    // Walks the decode times without disturbing the shared cursor. 2000 ms at 90000 per second is
    // target 180000, and an entry of 300 samples of 3000 each gives s = 1 + 180000 / 3000 = 61.
    // Entries with a duration of 0 are stepped over, which also avoids dividing by zero.
    for (uint32_t e = 0; e < t->sttsCount && s == 0; ++e) {
        const uint32_t count = tableWord(t->sttsAt, e, 2, 0, r);
        const uint32_t delta = tableWord(t->sttsAt, e, 2, 1, r);
        const uint64_t span = static_cast<uint64_t>(count) * delta;
        if (delta > 0 && clock + span > target) {
            s = first + (target - clock) / delta;
            startOfS = clock + (s - first) * delta;
        }
        clock += span;
        first += count;
    }
    if (s == 0 || s > t->stszCount) {
        return -1;
    }
    // Decoding can only start at a sync sample, so the search goes forward to the next one. With
    // none left the seek fails before the track's sample number and offset are changed.
    const int64_t k = syncAtOrAfter(static_cast<uint32_t>(s), r);
    uint64_t offset = 0;
    int32_t ctts = 0;
    if (k < 0 || locate(t, static_cast<uint32_t>(k), &offset, r) != 0 ||
        cttsLookup(t, static_cast<uint64_t>(k), &ctts, r) != 0) {
        return -1;
    }
    t->sampleNumber = static_cast<uint32_t>(k);
    t->nextOffset = offset;
    t->runningDecode = startOfS;
    t->lastPresentation =
        toMovie(startOfS + static_cast<uint64_t>(static_cast<int64_t>(ctts)), t, r);
    if (r->audioTrack >= 0) {
        KXMP4ReaderTrack* at = &r->tracks[r->audioTrack];
        // The audio's place depends on where reading resumes, so it is left open: number 0 makes
        // the next choice of audio run resyncAudio.
        at->lastPresentation = -1;
        at->sampleNumber = 0;
        at->nextOffset = 0;
    }
    r->skipLeft = 0;
    r->state = kSamples;
    // A file is moved right here. With a ring the owner has to supply data from this position and
    // call KXMP4ReaderRebase, or input positions would still be counted from the old base.
    r->pendingPosition = static_cast<int64_t>(offset);
    if (r->sourceKind == kFileSource && r->file != nullptr) {
        KXWFileSeek(static_cast<int64_t>(offset), KXW_SEEK_START, r->file);
    }
    return 0;
}

int32_t KXMP4ReaderRebase(KXMP4Reader* r) {
    // Does for a seek what reposition does by itself. The ring's read total has to start from zero
    // as well, since inputPosition adds the two.
    r->ringBase = static_cast<uint32_t>(r->pendingPosition);
    return 0;
}

int64_t KXMP4ReaderGetPosition(const KXMP4Reader* r) {
    return r->pendingPosition;
}

int64_t KXMP4ReaderGetDuration(const KXMP4Reader* r) {
    return r->duration;
}

uint32_t KXMP4ReaderGetTimescale(const KXMP4Reader* r) {
    return r->movieTimeScale;
}

int32_t KXMP4ReaderGetVideoCodec(const KXMP4Reader* r) {
    // The track index decides, since a sample entry can set the codec without a vmhd having named
    // a video track.
    return r->videoTrack >= 0 ? r->videoCodec : -1;
}

int32_t KXMP4ReaderGetAudioCodec(const KXMP4Reader* r) {
    return r->audioTrack >= 0 ? r->audioCodec : -1;
}

int32_t KXMP4ReaderOutputsFull(const KXMP4Reader* r) {
    // One queue with more than the reserved slots left is enough for 0. A missing queue offers no
    // room, so with both missing the answer is 1.
    for (MBUFFER* q : {r->videoQueue, r->audioQueue}) {
        if (q != nullptr && MBUFFER_SLOTS - MBUFFERCount(q) > kRoomSlots) {
            return 0;
        }
    }
    return 1;
}

int32_t KXMP4ReaderFree(KXMP4Reader* r) {
    std::free(r->moov);
    std::free(r->staging);
    // Clearing drops the freed pointers, so a second call frees null. KXMP4ReaderInit must run
    // before the context is used again, because zeroed indexes would name track 0 as both video
    // and audio.
    std::memset(static_cast<void*>(r), 0, sizeof *r);
    return 0;
}

int64_t KXMP4ReaderLengthSeconds(const KXMP4Reader* r) {
    const uint32_t scale = r->movieTimeScale;
    // Rounds to the nearest second: 5600 at a scale of 1000 gives 6100 / 1000 = 6, while 5400
    // gives 5.
    return scale == 0 ? 0 : (r->duration + scale / 2) / scale;
}

int64_t KXMP4ReaderChunkOffset(int32_t track, uint32_t chunk, const KXMP4Reader* r) {
    if (track < 0 || track >= KX_MP4R_MAX_TRACKS || chunk == 0 ||
        chunk > r->tracks[track].stcoCount || r->moov == nullptr) {
        return -1;
    }
    return tableWord(r->tracks[track].stcoAt, chunk - 1, 1, 0, r);
}

int32_t KXMP4ReaderGetFrameRate(const KXMP4Reader* r) {
    if (r->videoTrack < 0) {
        return 0;
    }
    const KXMP4ReaderTrack& t = r->tracks[r->videoTrack];
    // Whole frames per second, rounded down: 300 samples over 900000 units at 90000 per second
    // give 30, and a rate of 29.97 gives 29.
    return t.duration > 0 ? static_cast<int32_t>(static_cast<uint64_t>(t.stszCount) * t.timeScale /
                                                 static_cast<uint64_t>(t.duration))
                          : 0;
}

int32_t KXMP4ReaderTrackAt(uint64_t offset, const KXMP4Reader* r) {
    for (int32_t track : {r->videoTrack, r->audioTrack}) {
        // Audio that waits for its place is left out because its nextOffset is the 0 stored by the
        // seek, not a real offset.
        if (hasSamples(track, r) && !(track == r->audioTrack && waitsForResync(r)) &&
            r->tracks[track].nextOffset == offset) {
            return track;
        }
    }
    return -1;
}

int32_t KXMP4ReaderResetSyncCursor(KXMP4Reader* r) {
    // The cursor is only a starting point: syncAtOrAfter walks both ways from it, so its result
    // stays the same.
    r->stssCursor = 0;
    return 0;
}

int32_t KXMP4ReaderIsSyncSample(uint32_t sample, KXMP4Reader* r) {
    const int64_t k = syncAtOrAfter(sample, r);
    // With sync samples 1 and 31, sample 31 gives 1 and sample 30 gives 0. Sample 40 gives -1, as
    // no sync sample follows it.
    return k < 0 ? -1 : (k == sample ? 1 : 0);
}

int32_t KXMP4ReaderWriteFirstPicture(MBUFFERSYS* ring, KXMP4Reader* r) {
    // The two low flag bits say that the first sample's size and the first chunk's offset are
    // known. The parser sets them only in header-only mode, so this call does not work on a reader
    // in full mode.
    if (ring == nullptr || r->sourceKind != kFileSource || r->file == nullptr ||
        (r->headerFlags & 3) != 3 || r->firstSampleSize > KX_MP4R_SAMPLE_CAP) {
        return -1;
    }
    // The 12 bytes are three start codes. The sum is an upper bound, since a VPS is counted even
    // when it is not written. Checking it first keeps a picture from being written in part.
    const uint32_t size = r->firstSampleSize;
    const int64_t need =
        12 + r->vpsLength + r->spsLength + r->ppsLength + static_cast<int64_t>(size);
    if (MBUFFERSYSBufferFreeSize(ring) < need) {
        return -1;
    }
    // At least one byte is requested, since malloc(0) may return null and would look like a
    // failure.
    uint8_t* sample = static_cast<uint8_t*>(std::malloc(size > 0 ? size : 1));
    if (sample == nullptr) {
        return -1;
    }
    const int64_t back = KXWFileSeek(0, KXW_SEEK_CURRENT, r->file);
    // The first chunk begins with the track's first sample, so the chunk's offset is the sample's.
    // The old file position is restored before the result is examined, so a failed read does not
    // leave the file elsewhere.
    const bool read = KXWFileSeek(r->firstChunkOffset, KXW_SEEK_START, r->file) >= 0 &&
                      (size == 0 || KXWFileRead(sample, static_cast<int>(size), r->file) ==
                                        static_cast<int>(size));
    KXWFileSeek(back, KXW_SEEK_START, r->file);
    if (!read) {
        std::free(sample);
        return -1;
    }
    static const uint8_t kStart[4] = {0, 0, 0, 1};
    const struct {
        const uint8_t* bytes;
        int32_t length;
    } sets[3] = {{r->vps, r->videoCodec == 101 ? r->vpsLength : 0},
                 {r->sps, r->spsLength},
                 {r->pps, r->ppsLength}};
    for (const auto& s : sets) {
        if (s.length > 0) {
            MBUFFERSYSBufferWrite(kStart, 4, ring);
            MBUFFERSYSBufferWrite(s.bytes, s.length, ring);
        }
    }
    const uint32_t skip = toAnnexB(sample, size);
    MBUFFERSYSBufferWrite(sample + skip, static_cast<int32_t>(size - skip), ring);
    std::free(sample);
    return 0;
}
