/*
 * Turns queued encoded frames into an MP4 file: the media bytes go out as they arrive, one record
 * per sample is kept in a ring of records, and the `moov` box is built from those records at the
 * end. KXMP4WriterWriteFtyp and KXMP4WriterWriteMdatHeader only fill the box buffer, so
 * KXMP4WriterFlushBuffer has to put them in the file before KXMP4WriterWriteFrame is called for
 * each frame, and KXMP4WriterFinish closes the recording. `writeOffset` ties the steps together:
 * it counts the file position of the next sample and has to match what was really written. Output
 * mode 2 places the `moov` at a fixed limit, and output mode 3 also keeps an index file from which
 * KXMP4WriterRecover can rebuild the records.
 */
#include "player/container/kx_mp4_writer.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "bitstream/kx_es.h"
#include "bitstream/kx_nal.h"
#include "bitstream/kx_paramsets.h"
#include "platform/clock.h"
#include "player/container/kx_mp4_box.h"
#include "util/base/kxwlog.h"
#include "util/container/kxwbitreader.h"
#include "util/container/mbuffer.h"
#include "util/store/kxwfile.h"

namespace {

constexpr int kVideo = 0;
constexpr int kAudio = 1;
constexpr int kLogModule = 5;
constexpr int kLogLevel = 2;
// Size of the unit arrays that writeVideo keeps on its stack, and the bound handed to the
// splitters.
constexpr int32_t kMaxNals = 256;
// The header is exactly seven records long (7 x 44 = 308), so a record's place can be computed as
// a multiple of the record size. A change to either size has to keep that relation.
constexpr int32_t kIndexHeaderSize = 308;
constexpr int32_t kIndexRecordSize = 44;
// The identity transformation of the MP4 headers: 1.0 is 0x00010000 in 16.16 fixed point, and
// 0x40000000 in the last cell, which is 2.30.
constexpr uint32_t kMatrix[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};

struct SampleEntryType {
    int32_t codec;
    const char* type;
};
// Maps codec numbers to sample entry types. 220 has no row because it stands for WAV input:
// putAudioEntry looks up the codec found in the WAV header instead.
constexpr SampleEntryType kAudioEntryTypes[] = {
    {200, "mp4a"}, {201, "mp4a"}, {202, "mp4a"}, {210, "alaw"}, {211, "ulaw"},
    {212, "sowt"}, {213, "raw "}, {214, "lpcm"}, {215, "twos"}, {216, "in24"},
    {217, "in24"}, {218, "in32"}, {219, "in32"},
};

const char* audioEntryType(int32_t codec) {
    for (const SampleEntryType& e : kAudioEntryTypes) {
        if (e.codec == codec) {
            return e.type;
        }
    }
    return nullptr;
}

bool isAac(int32_t codec) {
    return codec >= 200 && codec <= 202;
}

MBUFFER* queueOf(int32_t track, const KXMP4Writer* w) {
    return track == kVideo ? w->videoQueue : w->audioQueue;
}

// Sample i of this recording, counted from 0. The records form a ring that starts at sampleStart:
// with a capacity of 1000 and a start of 990, sample 15 is record 5. The caller keeps i below
// sampleCount; nothing is checked here.
KXMP4SampleRecord& sampleAt(int32_t track, int32_t i, const KXMP4Writer* w) {
    const int32_t cap = w->frameIndex->capacity;
    return w->frameIndex->records[track][(w->sampleStart[track] + i) % cap];
}

// Ticks per second of the track's timestamps. The fallback of 90000 also keeps the divisions by
// this value away from zero.
int32_t clockOf(int32_t track, const KXMP4Writer* w) {
    const int32_t c = w->frameIndex->clock[track];
    return c > 0 ? c : 90000;
}

// A queue normally counts as ready with two frames, so its last frame stays behind until draining
// is switched on. KXMP4WriterIsIdle uses the same threshold.
bool ready(const MBUFFER* q, const KXMP4Writer* w) {
    return q != nullptr && MBUFFERCount(q) >= (w->draining ? 1 : 2);
}

// As the callers use it: type 1 carries parameters (video parameter sets, or the audio rate and
// channel count) and gives no sample, type 2 is dropped, and other frames are media with a time.
int32_t mediaType(const MBUFFERFrameInfo* info) {
    return static_cast<int32_t>(MBUFFERFrameGetType(info));
}

// An empty write succeeds even without a file. A short write counts as a failure, since the
// offsets of all later samples depend on the full length being there.
int32_t writeFile(const void* data, int32_t length, KXMP4Writer* w) {
    if (length <= 0) {
        return 0;
    }
    if (w->file == nullptr || KXWFileWrite(data, length, w->file) != length) {
        return -1;
    }
    return 0;
}

void flushFile(KXWFile* file) {
    if (file != nullptr && file->kind == KXW_FILE_KIND_STREAM && file->stream != nullptr) {
        std::fflush(file->stream);
    }
}

// Makes the box buffer hold at least `capacity` bytes, keeping what it holds.
int32_t growBox(int32_t capacity, KXMP4Writer* w) {
    // The new buffer is allocated and filled before the old one is let go, so a failed allocation
    // leaves the contents as they were. Callers pass the current position plus the bytes they are
    // about to add, and do so before opening a box.
    if (w->box.data != nullptr && w->box.size >= capacity) {
        return 0;
    }
    KXWByteBuffer bigger{};
    if (KXWByteBufferInit(nullptr, 0, 0, capacity, &bigger) != 0 || bigger.data == nullptr) {
        return -1;
    }
    const int32_t used = w->box.data != nullptr ? w->box.pos : 0;
    if (used > 0) {
        std::memcpy(bigger.data, w->box.data, static_cast<size_t>(used));
    }
    bigger.pos = used;
    KXWByteBufferReset(1, &w->box);
    w->box = bigger;
    return 0;
}

// ---- Recovery index (mode 3): integers in the machine's own order ----

void putNative(uint8_t* at, int32_t value) {
    // Copying bytes lets the integers sit at any address. An index file can be read back only on a
    // machine with the same byte order.
    std::memcpy(at, &value, 4);
}

int32_t getNative(const uint8_t* at) {
    int32_t value;
    std::memcpy(&value, at, 4);
    return value;
}

// Rewrites the header in place at the start of the index. It is written once with the `mdat`
// header and again after each sample, so that the counts and offsets follow the media file. The
// fixed offsets leave 128 bytes for each parameter set: 32 to 159 and 164 to 291.
int32_t writeIndexHeader(KXMP4Writer* w) {
    if (w->indexFile == nullptr) {
        return -1;
    }
    uint8_t h[kIndexHeaderSize] = {};
    putNative(h + 0, w->trackMode);
    putNative(h + 4, static_cast<int32_t>(w->creationTime));
    putNative(h + 8, w->width);
    putNative(h + 12, w->height);
    putNative(h + 16, w->adtsSeen);
    putNative(h + 20, w->channels);
    putNative(h + 24, w->samplingIndex);
    putNative(h + 28, w->spsLength);
    std::memcpy(h + 32, w->sps, KX_MP4W_PARAM_MAX);
    putNative(h + 160, w->ppsLength);
    std::memcpy(h + 164, w->pps, KX_MP4W_PARAM_MAX);
    putNative(h + 292, w->sampleCount[kVideo]);
    putNative(h + 296, w->sampleCount[kAudio]);
    putNative(h + 300, static_cast<int32_t>(w->writeOffset));
    putNative(h + 304, static_cast<int32_t>(w->mdatPosition));
    if (KXWFileSeek(0, KXW_SEEK_START, w->indexFile) != 0 ||
        KXWFileWrite(h, kIndexHeaderSize, w->indexFile) != kIndexHeaderSize) {
        return -1;
    }
    return 0;
}

// Must run before the sample is counted, because the record's place comes from the counts so far:
// the first record has n = 1 and lands at (1 + 6) x 44 = 308, right behind the header. The sample
// record has to fit in the 40 bytes after the track number. Both tracks share one sequence, in
// file order.
int32_t appendIndexRecord(int32_t track, const KXMP4SampleRecord& record, KXMP4Writer* w) {
    const int64_t n = w->sampleCount[kVideo] + w->sampleCount[kAudio] + 1;
    uint8_t r[kIndexRecordSize];
    putNative(r, track);
    std::memcpy(r + 4, &record, sizeof record);
    if (KXWFileSeek((n + 6) * kIndexRecordSize, KXW_SEEK_START, w->indexFile) < 0 ||
        KXWFileWrite(r, kIndexRecordSize, w->indexFile) != kIndexRecordSize) {
        return -1;
    }
    // Pushes the record out of the stream's buffer, so that it does not get lost if the process
    // ends before the recording is finished.
    flushFile(w->indexFile);
    return 0;
}

// ---- Parameter sets ----

struct ParamSlot {
    // Points into the writer itself, so storing through a slot changes the writer's own parameter
    // sets.
    uint8_t* bytes;
    int32_t* length;
    const char* warning;
};

// The slot of a parameter-set unit, or null for any other unit.
bool paramSlot(int32_t codec, int32_t type, KXMP4Writer* w, ParamSlot* slot) {
    // Codec 100 is H.264, where unit types 7 and 8 are SPS and PPS; codec 101 is H.265, where 32,
    // 33 and 34 are VPS, SPS and PPS. For other units the result is false and the slot is left
    // untouched.
    if (codec == 100) {
        if (type == 7) {
            *slot = {w->sps, &w->spsLength,
                     "WARNNING: h264 sps changed, the video may be broken\n"};
            return true;
        }
        if (type == 8) {
            *slot = {w->pps, &w->ppsLength,
                     "WARNNING: h264 pps changed, the video may be broken, FIXME\n"};
            return true;
        }
    } else if (codec == 101) {
        if (type == 32) {
            *slot = {w->vps, &w->vpsLength,
                     "WARNNING: h265 vps changed, the video may be broken, FIXME\n"};
            return true;
        }
        if (type == 33) {
            *slot = {w->sps, &w->spsLength,
                     "WARNNING: h265 sps changed, the video may be broken, FIXME\n"};
            return true;
        }
        if (type == 34) {
            *slot = {w->pps, &w->ppsLength,
                     "WARNNING: h265 pps changed, the video may be broken, FIXME\n"};
            return true;
        }
    }
    return false;
}

int32_t splitUnits(const uint8_t* data, int32_t size, int32_t codec, int32_t* count,
                   int32_t* offsets, int32_t* lengths, int32_t* types, const KXMP4Writer* w) {
    *count = 0;
    // The count is already 0 here, so an empty frame simply has no units. writeVideo relies on the
    // count and does not look at the result.
    if (size <= 0) {
        return 0;
    }
    if (codec == 101) {
        return kx_h265_split_nals(data, size, w->splitAll, count, offsets, lengths, types,
                                  kMaxNals);
    }
    return kx_h264_split_nals(data, size, w->splitAll, count, offsets, lengths, types, kMaxNals);
}

// ---- Frame handling ----

void popFront(int32_t track, KXMP4Writer* w) {
    MBUFFERPop(queueOf(track, w));
}

// Records the sample, advances the offsets and counts; result 4 or 5.
int32_t commitSample(int32_t track, KXMP4SampleRecord record, KXMP4Writer* w) {
    KXMP4FrameIndex* index = w->frameIndex;
    // The sample starts where the previous one ended, so the offset is taken before it moves on by
    // the sample's size. The bytes must already be in the file when this runs.
    record.fileOffset = static_cast<int32_t>(w->writeOffset);
    index->records[track][index->position[track]] = record;
    index->position[track] = (index->position[track] + 1) % index->capacity;
    w->writeOffset += static_cast<uint32_t>(record.size);
    w->lastTrack = track;
    if (w->outputMode == 3 && w->indexFile != nullptr) {
        // The order matters: the record's place is computed from the old counts, and the header
        // has to carry the new count and offset.
        appendIndexRecord(track, record, w);
        ++w->sampleCount[track];
        writeIndexHeader(w);
    } else {
        ++w->sampleCount[track];
    }
    return track == kVideo ? KX_MP4W_VIDEO : KX_MP4W_AUDIO;
}

bool overLimit(uint32_t size, const KXMP4Writer* w) {
    // Only mode 2 has a limit, because its `moov` goes at sizeLimit and the samples must end
    // before it. The sum is taken in 64 bits so that it cannot wrap around near 4 GB.
    return w->outputMode == 2 &&
           static_cast<uint64_t>(w->writeOffset) + size >= static_cast<uint64_t>(w->sizeLimit);
}

// Writes the front audio frame, without its own header, as one sample. The frame stays in the
// queue, which leaves the pop to the caller, and KX_MP4W_AUDIO does not prove that a sample was
// recorded: parameter frames and failed writes give it too.
int32_t writeAudio(const MBUFFERFrameInfo* info, KXMP4SampleRecord record, KXMP4Writer* w) {
    const uint8_t* data = MBUFFERFrontData(w->audioQueue);
    int32_t size = MBUFFERFrontSize(w->audioQueue);
    // A parameter frame holds two native integers, the sampling rate and the channel count. A rate
    // outside the AAC table is refused, because the file keeps the rate only as a table index.
    if (mediaType(info) == 1) {
        if (size < 8 || data == nullptr) {
            return KX_MP4W_AUDIO;
        }
        const int32_t rate = getNative(data);
        const int32_t channels = getNative(data + 4);
        const int32_t index = kx_aac_sample_rate_index(rate);
        if (index < 0) {
            return KX_MP4W_BAD_RATE;
        }
        w->samplingIndex = index;
        w->channels = channels;
        return KX_MP4W_AUDIO;
    }
    if (isAac(w->audioCodec)) {
        // An ADTS header starts with twelve set bits. Its format goes into the `esds` box once, so
        // the seven bytes are cut from each frame that has them.
        if (size >= 7 && data[0] == 0xFF && data[1] >= 0xF0) {
            if (!w->adtsSeen) {
                // The index is bits 2 to 5 of the third byte; the channel count takes that byte's
                // lowest bit and the top two bits of the next. Bytes 0x50 0x80 give index 4 (44100
                // Hz) and 2 channels. Only the first header seen is used.
                w->samplingIndex = (data[2] >> 2) & 0x0F;
                w->channels = ((data[2] & 1) << 2) | (data[3] >> 6);
                w->adtsSeen = 1;
            }
            data += 7;
            size -= 7;
        }
    } else if (w->audioCodec == 220) {
        if (!w->wavSeen && size >= 44) {
            KXWavHeader header{};
            if (kx_wav_parse_header(data, size, &header) == 0) {
                w->wavCodec = kx_wav_codec(&header);
                w->channels = header.channels;
                const int32_t index =
                    kx_aac_sample_rate_index(static_cast<int32_t>(header.sampleRate));
                // A rate that is not in the table keeps the index set before.
                w->samplingIndex = index < 0 ? w->samplingIndex : index;
                w->wavSeen = 1;
            }
        }
        // The header is parsed only until one succeeds, but each frame of this codec loses its
        // first 44 bytes. The minimum keeps the cut inside a shorter frame.
        const int32_t cut = std::min(size, 44);
        data += cut;
        size -= cut;
    }
    if (overLimit(static_cast<uint32_t>(size), w)) {
        return KX_MP4W_OVER_LIMIT;
    }
    if (writeFile(data, size, w) != 0) {
        // The muxer sees the file's error; the sample is not recorded.
        return KX_MP4W_AUDIO;
    }
    record.size = size;
    // Every audio sample can be decoded on its own start. The mark serves KXMP4FrameIndexFindKey;
    // the audio track gets no `stss` box.
    record.key = 1;
    return commitSample(kAudio, record, w);
}

// Writes the front video frame as one sample in which each unit has a four-byte length in place of
// its start code. The steps are ordered so that refusals come before the first byte is written:
// changed parameter sets, then frames without a picture, then the size limit. The frame is left in
// the queue whatever the result.
int32_t writeVideo(const MBUFFERFrameInfo* info, KXMP4SampleRecord record, KXMP4Writer* w) {
    const uint8_t* data = MBUFFERFrontData(w->videoQueue);
    const int32_t size = MBUFFERFrontSize(w->videoQueue);
    int32_t count = 0;
    int32_t offsets[kMaxNals];
    int32_t lengths[kMaxNals];
    int32_t types[kMaxNals];
    splitUnits(data, size, w->videoCodec, &count, offsets, lengths, types, w);
    // Parameter sets are checked before any byte is written, so a changed set leaves the file
    // as it was and the frame for the next file.
    uint32_t total = 0;
    for (int32_t i = 0; i < count; ++i) {
        ParamSlot slot{};
        if (paramSlot(w->videoCodec, types[i], w, &slot) && lengths[i] <= KX_MP4W_PARAM_MAX) {
            // An empty slot accepts any set; a filled one must match byte for byte, since the
            // sample entry describes the whole file with one set of each kind. Units longer than a
            // slot are neither compared nor stored.
            if (*slot.length > 0 && (*slot.length != lengths[i] ||
                                     std::memcmp(slot.bytes, data + offsets[i], lengths[i]) != 0)) {
                KXWLogPrint(kLogModule, kLogLevel, "%s", slot.warning);
                return KX_MP4W_PARAMS_CHANGED;
            }
        }
        // Four bytes for the length field of each unit: units of 20, 8 and 1000 bytes make a
        // sample of 24 + 12 + 1004 = 1040 bytes.
        total += static_cast<uint32_t>(lengths[i]) + 4;
    }
    for (int32_t i = 0; i < count; ++i) {
        ParamSlot slot{};
        // Only an empty slot is filled, so the first set of each kind stays the one the file is
        // described with. The sets also remain inside the sample.
        if (paramSlot(w->videoCodec, types[i], w, &slot) && lengths[i] <= KX_MP4W_PARAM_MAX &&
            *slot.length == 0) {
            std::memcpy(slot.bytes, data + offsets[i], static_cast<size_t>(lengths[i]));
            *slot.length = lengths[i];
        }
    }
    // A parameter frame has done its work once its sets are stored. It returns before the picture
    // test and has no time to record.
    if (mediaType(info) == 1) {
        return KX_MP4W_VIDEO;
    }
    // A frame without a picture (an access unit delimiter or SEI that a receiver sent on its
    // own ahead of its picture) is no sample: each such sample would count one more frame
    // time and stretch the track. Its parameter sets were taken above.
    bool picture = false;
    for (int32_t i = 0; i < count && !picture; ++i) {
        picture = kx_h26x_is_picture(w->videoCodec == 101, types[i]);
    }
    if (!picture) {
        return KX_MP4W_VIDEO;
    }
    if (overLimit(total, w)) {
        return KX_MP4W_OVER_LIMIT;
    }
    for (int32_t i = 0; i < count; ++i) {
        // Big-endian, and always four bytes: the `avcC` and `hvcC` boxes announce that length
        // size, so the two have to change together.
        const uint8_t length[4] = {
            static_cast<uint8_t>(lengths[i] >> 24), static_cast<uint8_t>(lengths[i] >> 16),
            static_cast<uint8_t>(lengths[i] >> 8), static_cast<uint8_t>(lengths[i])};
        if (writeFile(length, 4, w) != 0 || writeFile(data + offsets[i], lengths[i], w) != 0) {
            // The sample is not recorded and writeOffset stays put when a write fails.
            return KX_MP4W_VIDEO;
        }
    }
    record.size = static_cast<int32_t>(total);
    record.key = MBUFFERFrameGetBit28(info) ? 1 : 0;
    if (record.key && !w->firstKeySeen) {
        w->firstKeySeen = 1;
        if (w->sampleCount[kVideo] > 0) {
            // The count before this sample is committed, which is the zero-based number of the
            // first key picture. A first key at sample 0 leaves the field at 0.
            w->firstKeySample = w->sampleCount[kVideo];
        }
    }
    return commitSample(kVideo, record, w);
}

// ---- Building the moov ----

struct Run {
    uint32_t count;
    uint32_t value;
};

// Run-length coding as `stts` and `ctts` store it: the values 3000, 3000, 3000, 6000 become the
// runs (3, 3000) and (1, 6000).
void addRun(std::vector<Run>* runs, uint32_t value) {
    if (!runs->empty() && runs->back().value == value) {
        ++runs->back().count;
    } else {
        runs->push_back({1, value});
    }
}

struct TrackTables {
    std::vector<Run> stts;
    std::vector<Run> ctts;
    std::vector<uint32_t> chunkOffsets;
    std::vector<uint32_t> chunkSamples;
    std::vector<uint32_t> stss;
    bool anyCtts = false;
    // Composition time in the file of the picture shown first (video with offsets), else 0.
    int64_t firstShown = INT64_MAX;
};

// Derives the sample tables, total duration and, for audio, the bit rates from the records alone.
// It reads the track's clock and time scale, so KXMP4WriterBuildMoov sets the time scales first.
void buildTables(int32_t track, KXMP4Writer* w, TrackTables* t) {
    const int32_t n = w->sampleCount[track];
    const int64_t clock = clockOf(track, w);
    const int64_t scale = w->timeScale[track];
    // Chunks: runs of samples that follow each other in the file.
    const uint32_t limit = track == kVideo ? 1 : 20;
    for (int32_t i = 0; i < n; ++i) {
        const KXMP4SampleRecord& s = sampleAt(track, i, w);
        if (i > 0 && !t->chunkSamples.empty() && t->chunkSamples.back() < limit) {
            const KXMP4SampleRecord& p = sampleAt(track, i - 1, w);
            if (static_cast<int64_t>(s.fileOffset) <= static_cast<int64_t>(p.fileOffset) + p.size) {
                ++t->chunkSamples.back();
                continue;
            }
        }
        t->chunkOffsets.push_back(static_cast<uint32_t>(s.fileOffset));
        t->chunkSamples.push_back(1);
    }
    // Durations: the distance to the next larger presentation time among the neighbours.
    const int64_t cap = static_cast<int64_t>(w->capFactor) * scale;
    uint64_t total = 0;
    uint32_t last = 0;
    for (int32_t i = 0; i + 1 < n; ++i) {
        const int64_t pts = sampleAt(track, i, w).presentationTime;
        int64_t next = -1;
        if (pts >= 0) {
            // Samples lie in decode order, so the picture shown next may be stored before or after
            // this one. For times 0, 10800, 3600, 7200 the first sample finds 3600 and gets a
            // duration of 3600, not 10800. Only eight neighbours on each side are searched, which
            // keeps the cost linear.
            for (int32_t j = std::max(0, i - 8); j <= std::min(n - 1, i + 8); ++j) {
                const int64_t other = sampleAt(track, j, w).presentationTime;
                if (other > pts && (next < 0 || other < next)) {
                    next = other;
                }
            }
        }
        // Converts from the queue's clock to the track's time scale, rounding down: 2090 ticks of
        // a 90000 clock are 2090 x 44100 / 90000 = 1024 units at 44100 Hz.
        int64_t d = next > pts ? (next - pts) * scale / clock : 0;
        if (d <= 0) {
            // No later picture in reach (the newest of a run of B-frames, or no time): a zero
            // delta would give two samples the same decode time, which players refuse. The
            // decode-time step to the next sample stands in, else the duration before.
            const int64_t dts = sampleAt(track, i, w).decodeTime;
            const int64_t nextDts = sampleAt(track, i + 1, w).decodeTime;
            d = dts >= 0 && nextDts > dts ? (nextDts - dts) * scale / clock : 0;
            if (d <= 0) {
                d = last;
            }
        }
        if (w->durationCap && d > cap) {
            // A duration above the cap is replaced by the one before it, not by the cap itself;
            // the cap is used only when this is the first sample.
            d = !t->stts.empty() ? t->stts.back().value : cap;
        }
        last = static_cast<uint32_t>(d);
        addRun(&t->stts, last);
        total += last;
    }
    // The last sample has no successor to measure against, so it repeats the previous duration. A
    // single sample gets duration 0, and the track's total stays 0.
    if (n == 1) {
        t->stts.push_back({1, 0});
    } else if (n > 1) {
        addRun(&t->stts, last);
        total += last;
    }
    w->totalDuration[track] = static_cast<uint32_t>(total);
    if (track == kVideo) {
        // The decode time of each sample in the file, from the durations just set.
        int64_t decoded = 0;
        // Walks the `stts` runs in step with the samples without expanding them: `left` counts the
        // samples remaining in the run at hand and is reloaded when the next run begins.
        size_t run = 0;
        uint32_t left = t->stts.empty() ? 0 : t->stts[0].count;
        for (int32_t i = 0; i < n; ++i) {
            const KXMP4SampleRecord& s = sampleAt(track, i, w);
            if (s.key) {
                // The `stss` box numbers samples from 1.
                t->stss.push_back(static_cast<uint32_t>(i + 1));
            }
            // How long after its decoding the picture is shown, in 1/90000 s, which is the video
            // time scale set before the tables are built. A sample without times has -1 in both
            // fields and so gets offset 0.
            const int64_t off = (s.presentationTime - s.decodeTime) * 90000 / clock;
            t->anyCtts = t->anyCtts || off != 0;
            // With decode times 0, 3600, 7200, 10800 and offsets 3600, 10800, 0, 0 the pictures
            // appear at 3600, 14400, 7200 and 10800, so firstShown is 3600. putTrak starts the
            // edit there.
            t->firstShown = std::min(t->firstShown, decoded + off);
            addRun(&t->ctts, static_cast<uint32_t>(off));
            if (run < t->stts.size()) {
                decoded += t->stts[run].value;
                if (--left == 0 && ++run < t->stts.size()) {
                    left = t->stts[run].count;
                }
            }
        }
    } else if (n > 0) {
        int64_t sum = 0;
        for (int32_t i = 0; i + 1 < n; ++i) {
            const KXMP4SampleRecord& s = sampleAt(track, i, w);
            const int64_t span = sampleAt(track, i + 1, w).presentationTime - s.presentationTime;
            // Steps of zero or backwards carry no rate and would divide by zero or turn it
            // negative.
            if (span > 0) {
                // Bits per second over the sample's own span: 372 bytes in 2090 ticks of a 90000
                // clock are 90000 x 372 x 8 / 2090 = 128153.
                const int64_t rate = clock * s.size * 8 / span;
                sum += rate;
                w->maxBitrate = static_cast<int32_t>(std::max<int64_t>(w->maxBitrate, rate));
            }
        }
        w->avgBitrate = static_cast<int32_t>(sum / n);
    }
    // Milliseconds, because the movie header uses a time scale of 1000 and the track header and
    // edit list count in movie units.
    w->durationMs[track] = scale > 0 ? static_cast<uint32_t>(total * 1000 / scale) : 0;
}

void putMatrix(KXWByteBuffer* b) {
    for (uint32_t v : kMatrix) {
        KXWByteBufferPutU32BE(v, b);
    }
}

// Writes an entry only where the number of samples per chunk changes: chunks of 20, 20, 20 and 7
// samples become (1, 20) and (4, 7). Chunks are numbered from 1, and the third field names the
// single sample description.
void putStsc(const TrackTables& t, KXWByteBuffer* b) {
    std::vector<Run> runs;  // (first chunk, samples per chunk)
    uint32_t previous = 0;
    for (size_t i = 0; i < t.chunkSamples.size(); ++i) {
        if (i == 0 || t.chunkSamples[i] != previous) {
            runs.push_back({static_cast<uint32_t>(i + 1), t.chunkSamples[i]});
            previous = t.chunkSamples[i];
        }
    }
    const int32_t box = KXMP4FullBoxOpen("stsc", 0, 0, b);
    KXWByteBufferPutU32BE(static_cast<uint32_t>(runs.size()), b);
    for (const Run& r : runs) {
        KXWByteBufferPutU32BE(r.count, b);
        KXWByteBufferPutU32BE(r.value, b);
        KXWByteBufferPutU32BE(1, b);
    }
    KXMP4BoxClose(box, b);
}

// Serves both `stts` and `ctts`, which share the layout of a count followed by a value.
void putRuns(const char* type, const std::vector<Run>& runs, KXWByteBuffer* b) {
    const int32_t box = KXMP4FullBoxOpen(type, 0, 0, b);
    KXWByteBufferPutU32BE(static_cast<uint32_t>(runs.size()), b);
    for (const Run& r : runs) {
        KXWByteBufferPutU32BE(r.count, b);
        KXWByteBufferPutU32BE(r.value, b);
    }
    KXMP4BoxClose(box, b);
}

// Writes the sample entry and the decoder configuration from the stored parameter sets. The
// picture size, and for H.265 the chroma format and bit depths, come from readPictureSize, which
// has to run first.
void putVideoEntry(KXMP4Writer* w, KXWByteBuffer* b) {
    const bool h265 = w->videoCodec == 101;
    const int32_t entry = KXMP4BoxOpen(h265 ? "hvc1" : "avc1", b);
    KXMP4PutBE(0, 6, b);
    // Refers to the first and only entry of the `dref` box that putDinf writes.
    KXWByteBufferPutU16BE(1, b);
    KXWByteBufferPutU16BE(0, b);
    KXWByteBufferPutU16BE(0, b);
    KXWByteBufferFill(0, 12, b);
    KXWByteBufferPutU16BE(static_cast<uint32_t>(w->width), b);
    KXWByteBufferPutU16BE(static_cast<uint32_t>(w->height), b);
    // 72 dpi in 16.16 fixed point, horizontally and then vertically.
    KXWByteBufferPutU32BE(0x00480000, b);
    KXWByteBufferPutU32BE(0x00480000, b);
    KXWByteBufferPutU32BE(0, b);
    KXWByteBufferPutU16BE(1, b);
    KXWByteBufferFill(0, 32, b);
    KXWByteBufferPutU16BE(24, b);
    KXWByteBufferPutU16BE(0xFFFF, b);
    if (h265) {
        const int32_t cfg = KXMP4BoxOpen("hvcC", b);
        KXWByteBufferPutU8(1, b);
        uint8_t ptl[12] = {};
        if (w->spsLength > 3) {
            // Skips the two-byte unit header and the one byte of layer fields, so the copy starts
            // at the profile, tier and level. A short SPS leaves the remaining bytes zero.
            std::memcpy(ptl, w->sps + 3, static_cast<size_t>(std::min(12, w->spsLength - 3)));
        }
        KXWByteBufferPutBytes(ptl, 12, b);
        // The ones OR-ed into this field and the next ones are the reserved bits that `hvcC`
        // requires to be set. The bit depths are stored as their excess over 8, so 10-bit video
        // gives 2.
        KXWByteBufferPutU16BE(static_cast<uint32_t>(w->minSpatialSegmentation) | 0xF000, b);
        KXWByteBufferPutU8(0xFC, b);
        KXWByteBufferPutU8(static_cast<uint32_t>(w->chromaFormat) | 0xFC, b);
        KXWByteBufferPutU8(static_cast<uint32_t>(w->lumaBitDepth - 8) | 0xF8, b);
        KXWByteBufferPutU8(static_cast<uint32_t>(w->chromaBitDepth - 8) | 0xF8, b);
        KXWByteBufferPutU16BE(0, b);
        // One temporal layer, nested, and a length field of four bytes: the low two bits hold the
        // length size minus one, which matches what writeVideo puts before each unit.
        KXWByteBufferPutU8(0x0F, b);
        KXWByteBufferPutU8(3, b);
        const struct {
            uint8_t kind;
            const uint8_t* bytes;
            // Each kind is the unit type with the top bit set, which says that all sets of that
            // type are in this box: 0x80 + 32 = 0xA0 for the VPS.
            int32_t length;
        } arrays[3] = {{0xA0, w->vps, w->vpsLength},
                       {0xA1, w->sps, w->spsLength},
                       {0xA2, w->pps, w->ppsLength}};
        for (const auto& a : arrays) {
            KXWByteBufferPutU8(a.kind, b);
            KXWByteBufferPutU16BE(1, b);
            KXWByteBufferPutU16BE(static_cast<uint32_t>(a.length), b);
            KXWByteBufferPutBytes(a.bytes, a.length, b);
        }
        KXMP4BoxClose(cfg, b);
    } else {
        const int32_t cfg = KXMP4BoxOpen("avcC", b);
        KXWByteBufferPutU8(1, b);
        for (int32_t i = 1; i <= 3; ++i) {
            // Profile, compatibility flags and level are the three bytes after the one-byte unit
            // header of the SPS. Missing bytes are written as 0.
            KXWByteBufferPutU8(w->spsLength > i ? w->sps[i] : 0, b);
        }
        // The low two bits say that length fields take four bytes, as writeVideo writes them; the
        // next byte announces one SPS. The other bits are reserved ones.
        KXWByteBufferPutU8(0xFF, b);
        KXWByteBufferPutU8(0xE1, b);
        KXWByteBufferPutU16BE(static_cast<uint32_t>(w->spsLength), b);
        KXWByteBufferPutBytes(w->sps, w->spsLength, b);
        KXWByteBufferPutU8(1, b);
        KXWByteBufferPutU16BE(static_cast<uint32_t>(w->ppsLength), b);
        KXWByteBufferPutBytes(w->pps, w->ppsLength, b);
        KXMP4BoxClose(cfg, b);
    }
    KXMP4BoxClose(entry, b);
}

// Writes the audio sample entry, with an `esds` box for AAC only. A codec without a row in the
// table falls back to the `raw ` type.
void putAudioEntry(KXMP4Writer* w, KXWByteBuffer* b) {
    const int32_t codec = w->audioCodec == 220 ? w->wavCodec : w->audioCodec;
    const char* type = audioEntryType(codec);
    const int32_t entry = KXMP4BoxOpen(type != nullptr ? type : "raw ", b);
    KXMP4PutBE(0, 6, b);
    KXWByteBufferPutU16BE(1, b);
    KXMP4PutBE(0, 8, b);
    KXWByteBufferPutU16BE(static_cast<uint32_t>(w->channels), b);
    KXWByteBufferPutU16BE(16, b);
    KXWByteBufferPutU16BE(0, b);
    KXWByteBufferPutU16BE(0, b);
    // The sampling rate in 16.16 fixed point. The audio time scale is that rate, so one unit of
    // the track's time is one audio sample.
    KXWByteBufferPutU32BE(static_cast<uint32_t>(w->timeScale[kAudio]) << 16, b);
    if (isAac(codec)) {
        const int32_t esds = KXMP4FullBoxOpen("esds", 0, 0, b);
        // The descriptor lengths are written out as constants and have to change with the
        // contents: 0x14 = 13 bytes of decoder fields + 7 for the descriptor inside, and 0x22 = 3
        // + 25 + 6 for the whole.
        const uint8_t es[] = {3, 0x80, 0x80, 0x80, 0x22, 0, 0, 0};
        KXWByteBufferPutBytes(es, sizeof es, b);
        const uint8_t dc[] = {4, 0x80, 0x80, 0x80, 0x14, 0x40, 0x15, 0, 0, 0};
        KXWByteBufferPutBytes(dc, sizeof dc, b);
        KXWByteBufferPutU32BE(static_cast<uint32_t>(w->maxBitrate), b);
        KXWByteBufferPutU32BE(static_cast<uint32_t>(w->avgBitrate), b);
        const uint8_t dsi[] = {5, 0x80, 0x80, 0x80, 0x02};
        KXWByteBufferPutBytes(dsi, sizeof dsi, b);
        // The 16-bit AAC configuration: five bits of object type (2, AAC-LC), four of rate index,
        // four of channels and three zero bits. Index 4 with 2 channels gives 0x242 << 3 = 0x1210.
        const uint32_t asc = (((static_cast<uint32_t>(w->samplingIndex) | 0x20) << 4) |
                              static_cast<uint32_t>(w->channels))
                             << 3;
        KXWByteBufferPutU16BE(asc & 0xFFFF, b);
        const uint8_t sl[] = {6, 0x80, 0x80, 0x80, 0x01, 0x02};
        KXWByteBufferPutBytes(sl, sizeof sl, b);
        KXMP4BoxClose(esds, b);
    }
    KXMP4BoxClose(entry, b);
}

// mediaTime: where the edit starts in the track's media time.
void putEdts(int32_t track, uint32_t mediaTime, KXMP4Writer* w, KXWByteBuffer* b) {
    const int32_t edts = KXMP4BoxOpen("edts", b);
    const int32_t elst = KXMP4FullBoxOpen("elst", 0, 0, b);
    const uint32_t delay = w->startDelay[track];
    KXWByteBufferPutU32BE(delay > 0 ? 2 : 1, b);
    // An empty edit, marked by the media time of all ones, holds the track back by `delay`
    // milliseconds so that both tracks keep their distance in time. Edit durations count in movie
    // units, but mediaTime counts in the track's own time scale.
    if (delay > 0) {
        KXWByteBufferPutU32BE(delay, b);
        KXWByteBufferPutU32BE(0xFFFFFFFFu, b);
        KXWByteBufferPutU32BE(0x00010000, b);
    }
    KXWByteBufferPutU32BE(w->durationMs[track], b);
    KXWByteBufferPutU32BE(mediaTime, b);
    KXWByteBufferPutU32BE(0x00010000, b);
    KXMP4BoxClose(elst, b);
    KXMP4BoxClose(edts, b);
}

void putDinf(KXWByteBuffer* b) {
    const int32_t dinf = KXMP4BoxOpen("dinf", b);
    const int32_t dref = KXMP4FullBoxOpen("dref", 0, 0, b);
    KXWByteBufferPutU32BE(1, b);
    // Flag 1 says that the media data is in the same file, so the box carries no address.
    KXMP4BoxClose(KXMP4FullBoxOpen("url ", 0, 1, b), b);
    KXMP4BoxClose(dref, b);
    KXMP4BoxClose(dinf, b);
}

// Writes one complete track from the tables that buildTables filled. It also uses the writer's
// durationMs, totalDuration and startDelay, so all of these have to be ready before the call.
void putTrak(int32_t track, const TrackTables& t, KXMP4Writer* w, KXWByteBuffer* b) {
    const bool video = track == kVideo;
    const int32_t trak = KXMP4BoxOpen("trak", b);
    // The flags mark the track as enabled and as part of the presentation.
    const int32_t tkhd = KXMP4FullBoxOpen("tkhd", 0, 3, b);
    KXWByteBufferPutU32BE(w->creationTime, b);
    KXWByteBufferPutU32BE(w->creationTime, b);
    // The ids are fixed per kind: audio is track 2 even in a file without video.
    KXWByteBufferPutU32BE(video ? 1 : 2, b);
    KXWByteBufferPutU32BE(0, b);
    KXWByteBufferPutU32BE(w->durationMs[track], b);
    KXMP4PutBE(0, 8, b);
    KXWByteBufferPutU16BE(0, b);
    KXWByteBufferPutU16BE(0, b);
    KXWByteBufferPutU16BE(video ? 0 : 0x0100, b);
    KXWByteBufferPutU16BE(0, b);
    putMatrix(b);
    KXWByteBufferPutU32BE(video ? static_cast<uint32_t>(w->width) << 16 : 0, b);
    KXWByteBufferPutU32BE(video ? static_cast<uint32_t>(w->height) << 16 : 0, b);
    KXMP4BoxClose(tkhd, b);
    // With B-frames every picture is shown later than it is decoded: the edit starts at the
    // first picture's composition time, as the track's duration counts from there; from 0 the
    // last pictures would fall past its end and players would drop them.
    const bool shifted = video && t.anyCtts && t.firstShown > 0 && t.firstShown <= UINT32_MAX;
    putEdts(track, shifted ? static_cast<uint32_t>(t.firstShown) : 0, w, b);
    const int32_t mdia = KXMP4BoxOpen("mdia", b);
    const int32_t mdhd = KXMP4FullBoxOpen("mdhd", 0, 0, b);
    KXWByteBufferPutU32BE(w->creationTime, b);
    KXWByteBufferPutU32BE(w->creationTime, b);
    KXWByteBufferPutU32BE(w->timeScale[track], b);
    KXWByteBufferPutU32BE(w->totalDuration[track], b);
    // The language code `und`, three letters of five bits each: 21, 14 and 4 pack to 0x55C4.
    KXWByteBufferPutU16BE(0x55C4, b);
    KXWByteBufferPutU16BE(0, b);
    KXMP4BoxClose(mdhd, b);
    const int32_t hdlr = KXMP4FullBoxOpen("hdlr", 0, 0, b);
    KXWByteBufferPutU32BE(0, b);
    KXWByteBufferPutFourCC(video ? "vide" : "soun", b);
    KXWByteBufferFill(0, 12, b);
    KXWByteBufferPutCString(video ? "VideoHandler" : "AudioHandler", b);
    KXMP4BoxClose(hdlr, b);
    const int32_t minf = KXMP4BoxOpen("minf", b);
    if (video) {
        const int32_t vmhd = KXMP4FullBoxOpen("vmhd", 0, 1, b);
        KXMP4PutBE(0, 8, b);
        KXMP4BoxClose(vmhd, b);
    } else {
        const int32_t smhd = KXMP4FullBoxOpen("smhd", 0, 0, b);
        KXMP4PutBE(0, 4, b);
        KXMP4BoxClose(smhd, b);
    }
    putDinf(b);
    const int32_t stbl = KXMP4BoxOpen("stbl", b);
    const int32_t stsd = KXMP4FullBoxOpen("stsd", 0, 0, b);
    KXWByteBufferPutU32BE(1, b);
    if (video) {
        putVideoEntry(w, b);
    } else {
        putAudioEntry(w, b);
    }
    KXMP4BoxClose(stsd, b);
    putRuns("stts", t.stts, b);
    if (video) {
        const int32_t stss = KXMP4FullBoxOpen("stss", 0, 0, b);
        KXWByteBufferPutU32BE(static_cast<uint32_t>(t.stss.size()), b);
        for (uint32_t v : t.stss) {
            KXWByteBufferPutU32BE(v, b);
        }
        KXMP4BoxClose(stss, b);
    }
    putStsc(t, b);
    const int32_t stsz = KXMP4FullBoxOpen("stsz", 0, 0, b);
    // Zero means there is no common size, so a size for each sample follows.
    KXWByteBufferPutU32BE(0, b);
    KXWByteBufferPutU32BE(static_cast<uint32_t>(w->sampleCount[track]), b);
    for (int32_t i = 0; i < w->sampleCount[track]; ++i) {
        KXWByteBufferPutU32BE(static_cast<uint32_t>(sampleAt(track, i, w).size), b);
    }
    KXMP4BoxClose(stsz, b);
    const int32_t stco = KXMP4FullBoxOpen("stco", 0, 0, b);
    KXWByteBufferPutU32BE(static_cast<uint32_t>(t.chunkOffsets.size()), b);
    for (uint32_t v : t.chunkOffsets) {
        KXWByteBufferPutU32BE(v, b);
    }
    KXMP4BoxClose(stco, b);
    // Without any offset the presentation follows the decode times, and the box is left out.
    if (video && t.anyCtts) {
        putRuns("ctts", t.ctts, b);
    }
    KXMP4BoxClose(stbl, b);
    KXMP4BoxClose(minf, b);
    KXMP4BoxClose(mdia, b);
    KXMP4BoxClose(trak, b);
}

// Takes the picture size from the stored SPS. The old size is cleared first, so a size set through
// KXMP4WriterSetPictureSize does not survive, and without a readable SPS both stay 0. The work
// buffer is as large as the longest set that is stored.
void readPictureSize(KXMP4Writer* w) {
    w->width = 0;
    w->height = 0;
    if (w->spsLength <= 0) {
        return;
    }
    uint8_t work[KX_MP4W_PARAM_MAX];
    KXWBitReader reader{};
    if (w->videoCodec == 101) {
        KXH265ParamSets* sets = new KXH265ParamSets{};
        if (kx_h265_parse_nal(w->sps, w->spsLength, 33, work, &reader, sets) == 0) {
            w->width = sets->width;
            w->height = sets->height;
            w->chromaFormat = sets->chromaFormat;
            w->lumaBitDepth = sets->lumaBitDepth;
            w->chromaBitDepth = sets->chromaBitDepth;
            w->minSpatialSegmentation = sets->minSpatialSegmentation;
        }
        delete sets;
    } else {
        KXH264ParamSets* sets = new KXH264ParamSets{};
        if (kx_h264_parse_nal(w->sps, w->spsLength, 7, work, &reader, sets) == 0) {
            w->width = sets->width;
            w->height = sets->height;
        }
        delete sets;
    }
}

// First presentation time of a track in ms (the second sample's when the first has none);
// -1 without one.
int64_t firstTimeMs(int32_t track, const KXMP4Writer* w) {
    const int32_t n = w->sampleCount[track];
    if (n <= 0) {
        return -1;
    }
    int64_t t = sampleAt(track, 0, w).presentationTime;
    // The second sample is tried for video only; an audio track whose first sample has no time
    // gives -1, and KXMP4WriterBuildMoov then writes no start delay.
    if (t < 0 && n > 1 && track == kVideo) {
        t = sampleAt(track, 1, w).presentationTime;
    }
    return t < 0 ? -1 : t * 1000 / clockOf(track, w);
}

}  // namespace

// Overwrites the whole structure without releasing anything, so a writer already in use has to go
// through KXMP4WriterDestroy first. A frame index passed in stays the caller's and keeps its own
// capacity; the writer's capacity should not exceed it, or the ring would overwrite records of the
// same recording.
int32_t KXMP4WriterInit(int32_t capacity, int32_t trackMode, KXMP4FrameIndex* frameIndex,
                        KXMP4Writer* w) {
    if (w == nullptr) {
        return -1;
    }
    std::memset(static_cast<void*>(w), 0, sizeof *w);
    w->trackMode = -1;
    w->capacity = capacity > 0 ? capacity : KX_MP4W_DEFAULT_CAPACITY;
    if (frameIndex == nullptr) {
        frameIndex = static_cast<KXMP4FrameIndex*>(std::calloc(1, sizeof(KXMP4FrameIndex)));
        if (frameIndex == nullptr) {
            return -1;
        }
        frameIndex->capacity = w->capacity;
        frameIndex->clock[0] = frameIndex->clock[1] = 90000;
        // Set as soon as the index exists, so KXMP4WriterDestroy can free it even when a later
        // step here fails.
        w->ownsFrameIndex = 1;
    }
    w->frameIndex = frameIndex;
    if (KXWByteBufferInit(nullptr, 0, 0, 128, &w->box) != 0) {
        return -1;
    }
    w->outputMode = 1;
    w->videoCodec = w->audioCodec = w->wavCodec = -1;
    w->pendingVideoCodec = w->pendingAudioCodec = -1;
    w->previousTimestamp[0] = w->previousTimestamp[1] = -1;
    w->lastTrack = -1;
    w->splitAll = 1;
    w->capFactor = 2;
    w->timeScale[kVideo] = 90000;
    return KXMP4WriterSetTrackMode(trackMode, w);
}

// Mode 0 records both tracks, 1 video only, 2 audio only; -1 changes nothing. An undecided writer
// or one in mode 0 takes the new mode, while mode 1 or 2 stays as it is and the call still returns
// 0. A track's record table is allocated the first time the track is active.
int32_t KXMP4WriterSetTrackMode(int32_t mode, KXMP4Writer* w) {
    if (w == nullptr || mode == -1) {
        return 0;
    }
    if (mode < 0 || mode > 2) {
        return -1;
    }
    if (w->trackMode == -1 || w->trackMode == 0) {
        w->trackMode = mode;
        w->trackCount = mode == 0 ? 2 : 1;
    }
    KXMP4FrameIndex* index = w->frameIndex;
    for (int32_t t = 0; t < 2; ++t) {
        const bool active =
            w->trackMode == 0 || (t == kVideo ? w->trackMode == 1 : w->trackMode == 2);
        if (active && index->records[t] == nullptr) {
            index->records[t] = static_cast<KXMP4SampleRecord*>(
                std::calloc(static_cast<size_t>(index->capacity), sizeof(KXMP4SampleRecord)));
            if (index->records[t] == nullptr) {
                return -1;
            }
            // A frame index handed in may already have moved on, so the recording starts at its
            // current position.
            w->sampleStart[t] = index->position[t];
        }
    }
    return 0;
}

// A codec can be set once; repeating it is fine, and a different one is refused.
// KXMP4WriterApplyPendingCodecs is the way to change it.
int32_t KXMP4WriterSetVideoCodec(int32_t codec, KXMP4Writer* w) {
    if (w->videoCodec != -1 && w->videoCodec != codec) {
        return -1;
    }
    w->videoCodec = codec;
    return 0;
}

int32_t KXMP4WriterSetAudioCodec(int32_t codec, KXMP4Writer* w) {
    if (w->audioCodec != -1 && w->audioCodec != codec) {
        return -1;
    }
    w->audioCodec = codec;
    // These codecs have no header to read a format from, so a default is set: 8000 Hz for 210,
    // 16000 Hz for 211, one channel. KXMP4WriterSetAudioFormat or a parameter frame can replace it
    // afterwards.
    if (codec == 210 || codec == 211) {
        w->samplingIndex = kx_aac_sample_rate_index(codec == 210 ? 8000 : 16000);
        w->channels = 1;
    }
    return 0;
}

int32_t KXMP4WriterSetAudioFormat(int32_t sampleRate, int32_t channels, KXMP4Writer* w) {
    w->samplingIndex = kx_aac_sample_rate_index(sampleRate);
    w->channels = channels;
    return 0;
}

// Completes a KX_MP4W_CODEC_CHANGED result. Until this runs the old codec stays in force. The file
// in progress has one sample entry per track, so it belongs between two files.
int32_t KXMP4WriterApplyPendingCodecs(KXMP4Writer* w) {
    if (w->pendingAudioCodec != -1) {
        // Cleared first because the setter refuses a change, and the setter is needed for the
        // default formats of 210 and 211.
        w->audioCodec = -1;
        KXMP4WriterSetAudioCodec(w->pendingAudioCodec, w);
    }
    if (w->pendingVideoCodec != -1) {
        w->videoCodec = w->pendingVideoCodec;
    }
    w->pendingAudioCodec = w->pendingVideoCodec = -1;
    return 0;
}

// Needed after KX_MP4W_PARAMS_CHANGED: as long as the old sets are stored, the frame with the new
// ones is refused again, and KXMP4WriterReset does not clear them.
int32_t KXMP4WriterClearParamSets(KXMP4Writer* w) {
    w->vpsLength = w->spsLength = w->ppsLength = 0;
    std::memset(w->vps, 0, sizeof w->vps);
    std::memset(w->sps, 0, sizeof w->sps);
    std::memset(w->pps, 0, sizeof w->pps);
    return 0;
}

int32_t KXMP4WriterSetQueues(MBUFFER* video, MBUFFER* audio, KXMP4Writer* w) {
    w->videoQueue = video;
    w->audioQueue = audio;
    return 0;
}

int32_t KXMP4WriterSetFile(KXWFile* file, KXMP4Writer* w) {
    w->file = file;
    return 0;
}

int32_t KXMP4WriterSetIndexFile(KXWFile* file, KXMP4Writer* w) {
    w->indexFile = file;
    return 0;
}

int32_t KXMP4WriterSetOutputMode(int32_t mode, KXMP4Writer* w) {
    w->outputMode = mode;
    if (mode == 2) {
        // Replaces any limit set before, so KXMP4WriterSetSizeLimit has to be called after
        // choosing mode 2.
        w->sizeLimit = KX_MP4W_FIXED_LIMIT;
    }
    return 0;
}

int32_t KXMP4WriterSetCreationTime(uint32_t seconds, KXMP4Writer* w) {
    w->creationTime = seconds;
    return 0;
}

uint32_t KXMP4WriterCreationTimeNow() {
    // MP4 times count seconds from 1904, hence the offset added to the Unix time.
    return static_cast<uint32_t>(platform::wallClockMs() / 1000) + KX_MP4_EPOCH_OFFSET;
}

int32_t KXMP4WriterSetAbsorbGaps(int32_t enable, KXMP4Writer* w) {
    w->absorbGaps = enable;
    return 0;
}

int32_t KXMP4WriterSetDurationCap(int32_t enable, int32_t factor, KXMP4Writer* w) {
    w->durationCap = enable;
    w->capFactor = factor;
    return 0;
}

int32_t KXMP4WriterSetSplitAll(int32_t enable, KXMP4Writer* w) {
    w->splitAll = enable;
    return 0;
}

int32_t KXMP4WriterSetDraining(int32_t enable, KXMP4Writer* w) {
    w->draining = enable;
    return 0;
}

int32_t KXMP4WriterSetPictureSize(int32_t width, int32_t height, KXMP4Writer* w) {
    w->width = width;
    w->height = height;
    return 0;
}

// These values last until KXMP4WriterBuildMoov, which sets 90000 for video and the sampling rate
// for audio.
int32_t KXMP4WriterSetTimeScales(uint32_t video, uint32_t audio, KXMP4Writer* w) {
    w->timeScale[kVideo] = video;
    w->timeScale[kAudio] = audio;
    return 0;
}

int32_t KXMP4WriterSetSizeLimit(int32_t units, KXMP4Writer* w) {
    // Ten units make a limit of 30000000 bytes. The product is 32 bits wide, so units above 1431
    // wrap around.
    w->sizeLimit = static_cast<uint32_t>(units) * 3000000u;
    return 0;
}

int32_t KXMP4WriterWriteFtyp(KXMP4Writer* w) {
    const bool avc = w->videoCodec == 100;
    // Eight bytes of box header, eight for brand and version, and four per compatible brand: three
    // brands make 28, and `avc1` makes 32. The number has to match the bytes put below, since
    // writeOffset moves by it.
    const uint32_t size = avc ? 32 : 28;
    if (w->outputMode == 2 && w->writeOffset + size >= w->sizeLimit) {
        return -1;
    }
    if (growBox(w->box.pos + 64, w) != 0) {
        return -1;
    }
    const int32_t box = KXMP4BoxOpen("ftyp", &w->box);
    KXWByteBufferPutFourCC("isom", &w->box);
    KXWByteBufferPutU32BE(512, &w->box);
    KXWByteBufferPutFourCC("isom", &w->box);
    KXWByteBufferPutFourCC("iso2", &w->box);
    if (avc) {
        KXWByteBufferPutFourCC("avc1", &w->box);
    }
    KXWByteBufferPutFourCC("mp41", &w->box);
    KXMP4BoxClose(box, &w->box);
    w->writeOffset += size;
    return 0;
}

int32_t KXMP4WriterWriteMdatHeader(KXMP4Writer* w) {
    if (growBox(w->box.pos + 16, w) != 0) {
        return -1;
    }
    KXMP4BoxClose(KXMP4BoxOpen("free", &w->box), &w->box);
    KXMP4BoxOpen("mdat", &w->box);  // size 0 until the recording is finished
    // Position of the size field of `mdat`, behind the empty `free` box. After a 32-byte `ftyp`,
    // `free` lies at 32, `mdat` at 40 and the first sample at 48.
    w->mdatPosition = w->writeOffset + 8;
    w->writeOffset += 16;
    if (w->outputMode == 3 && w->indexFile != nullptr) {
        writeIndexHeader(w);
    }
    return 0;
}

// Writes what the buffer holds but does not empty it; without KXMP4WriterRewindBuffer a second
// call would write the same bytes again.
int32_t KXMP4WriterFlushBuffer(KXMP4Writer* w) {
    return writeFile(w->box.data, w->box.pos, w);
}

int32_t KXMP4WriterRewindBuffer(KXMP4Writer* w) {
    w->box.pos = 0;
    w->box.end = 0;
    return 0;
}

// Picks the track whose front frame goes next: parameter frames first, then the earlier timestamp,
// so that the tracks lie interleaved in the file. Media is held back until the first key picture
// starts the recording. It can pop one frame itself, which it reports as KX_MP4W_WAIT_DROP.
int32_t KXMP4WriterChooseTrack(KXMP4Writer* w) {
    MBUFFER* vq = w->videoQueue;
    MBUFFER* aq = w->audioQueue;
    const bool vr = ready(vq, w);
    const bool ar = ready(aq, w);
    if (w->trackMode == 1) {
        if (!vr) {
            return KX_MP4W_NOTHING;
        }
        // Before the start, the video-only mode goes on to the common code below, which looks for
        // the key picture.
        if (w->started) {
            const MBUFFERFrameInfo* v = MBUFFERFrontInfo(vq);
            if (w->firstKeyTime <= 0 && mediaType(v) == 0 && v->timestamp >= 0) {
                w->firstKeyTime = v->timestamp;
            }
            return kVideo;
        }
    } else if (w->trackMode == 2) {
        return ar ? kAudio : KX_MP4W_NOTHING;
    }
    if (ar) {
        const MBUFFERFrameInfo* a = MBUFFERFrontInfo(aq);
        if (mediaType(a) == 1 || mediaType(a) == 2) {
            return kAudio;
        }
        if (w->started && vq != nullptr) {
            const int64_t vclock = MBUFFERGetTimeBase(vq);
            const int64_t aclock = MBUFFERGetTimeBase(aq);
            // Compares times of different clocks by cross-multiplying, without rounding. Audio at
            // 8000 of an 8000 clock (1 s) against a key picture at 180000 of a 90000 clock (2 s)
            // is 720000000 < 1440000000, so it is dropped as earlier than the first picture.
            if (vclock * a->timestamp < aclock * w->firstKeyTime) {
                MBUFFERPop(aq);
                return KX_MP4W_WAIT_DROP;
            }
        }
    }
    if (vr) {
        const MBUFFERFrameInfo* v = MBUFFERFrontInfo(vq);
        if (mediaType(v) == 1 || mediaType(v) == 2) {
            return kVideo;
        }
        if (!w->started) {
            // Bit 28 marks a key picture. Anything before the first one could not be decoded, so
            // it is dropped one frame per call.
            if (!MBUFFERFrameGetBit28(v)) {
                MBUFFERPop(vq);
                return KX_MP4W_WAIT_DROP;
            }
            w->started = 1;
            w->firstKeyTime = v->timestamp;
            return kVideo;
        }
    }
    if (w->started && (vr || ar)) {
        // Once started, a track does not wait for the other: if only one queue is ready, it goes
        // next. With both ready the earlier frame wins, and equal times go to video.
        if (!vr) {
            return kAudio;
        }
        if (ar) {
            const int64_t vclock = MBUFFERGetTimeBase(vq);
            const int64_t aclock = MBUFFERGetTimeBase(aq);
            if (MBUFFERFrontInfo(aq)->timestamp * vclock <
                MBUFFERFrontInfo(vq)->timestamp * aclock) {
                return kAudio;
            }
        }
        return kVideo;
    }
    return KX_MP4W_NOTHING;
}

// Writes or disposes of one frame of the given track, or of the track KXMP4WriterChooseTrack picks
// for -1. A written frame stays at the front of its queue, so the caller has to pop it before the
// next call or it is written twice. After KX_MP4W_DROPPED and KX_MP4W_CODEC_CHANGED the frame is
// already gone.
int32_t KXMP4WriterWriteFrame(int32_t track, KXMP4Writer* w) {
    if (w->videoQueue == nullptr && w->audioQueue == nullptr) {
        return KX_MP4W_NOTHING;
    }
    // In a single-track mode the other queue loses one frame per call, so that it does not fill up
    // while nobody takes from it. At least one frame stays.
    if (w->trackMode == 2 && w->videoQueue != nullptr && MBUFFERCount(w->videoQueue) > 1) {
        MBUFFERPop(w->videoQueue);
    } else if (w->trackMode == 1 && w->audioQueue != nullptr && MBUFFERCount(w->audioQueue) > 1) {
        MBUFFERPop(w->audioQueue);
    }
    if (track == -1) {
        track = KXMP4WriterChooseTrack(w);
        if (track < 0) {
            return track;
        }
    }
    if (track != kVideo && track != kAudio) {
        return KX_MP4W_NOTHING;
    }
    MBUFFER* q = queueOf(track, w);
    if (q == nullptr || MBUFFERCount(q) <= 0 || w->frameIndex->records[track] == nullptr) {
        return KX_MP4W_NOTHING;
    }
    w->frameIndex->clock[track] = MBUFFERGetTimeBase(q);
    const MBUFFERFrameInfo info = *MBUFFERFrontInfo(q);
    const int32_t type = mediaType(&info);
    int32_t& codec = track == kVideo ? w->videoCodec : w->audioCodec;
    // Bit 24 says the frame announces a codec. A new one is only noted as pending, because the
    // current file cannot take it.
    if (MBUFFERFrameGetBit24(&info)) {
        const int32_t announced = MBUFFERFrameGetExtra32(&info);
        if (announced != codec) {
            (track == kVideo ? w->pendingVideoCodec : w->pendingAudioCodec) = announced;
            popFront(track, w);
            return KX_MP4W_CODEC_CHANGED;
        }
    }
    const int32_t n = w->sampleCount[track];
    if (track == kVideo && type == 1) {
        // A parameter frame is where a new file can begin, so the file ends here early when the
        // room left is smaller than the number of samples before its first key picture. With a
        // capacity of 1000, a first key at 50 and 960 samples, 40 < 50 gives KX_MP4W_FULL.
        if (w->firstKeySeen && w->capacity - n < w->firstKeySample) {
            return KX_MP4W_FULL;
        }
    } else if (n >= w->capacity) {
        return KX_MP4W_FULL;
    }
    // Both marks are noted before the frame can be dropped below, so they still act on the next
    // frame that is kept.
    if (MBUFFERFrameGetBit26(&info)) {
        w->discontinuity[track] = 1;
    }
    if (track == kVideo && MBUFFERFrameGetBit22(&info)) {
        w->waitForKey = 1;
    }
    if (type == 2 || codec == -1) {
        popFront(track, w);
        return KX_MP4W_DROPPED;
    }
    KXMP4SampleRecord record{};
    if (type != 1) {
        // While this is set, frames without bit 28 are dropped, since pictures after a loss refer
        // to ones that are gone.
        if (w->waitForKey) {
            if (!MBUFFERFrameGetBit28(&info)) {
                popFront(track, w);
                return KX_MP4W_DROPPED;
            }
            w->waitForKey = 0;
        }
        const int64_t t = info.timestamp;
        // Without a decode time of its own the frame is decoded when it is shown.
        const int64_t d = info.timestamp2 == -1 ? t : info.timestamp2;
        if (w->previousTimestamp[track] == -1) {
            w->previousTimestamp[track] = t;
        }
        const int64_t jump = t - w->previousTimestamp[track];
        const int64_t clock = clockOf(track, w);
        if (w->discontinuity[track]) {
            // The whole jump is added to the offset, so the frame is recorded at the time of the
            // one before. With a previous time of 90000 and a new one of 900000 the offset grows
            // by 810000 and the record says 90000.
            w->timestampOffset[track] += jump;
            w->discontinuity[track] = 0;
        } else if (w->absorbGaps && (jump > 10 * clock || jump < -10 * clock)) {
            w->timestampOffset[track] += jump;
        }
        if (MBUFFERFrameGetBit20(&info)) {
            // Bit 20 marks a frame without a usable time. The -1 makes buildTables take the
            // previous duration.
            record.presentationTime = record.decodeTime = -1;
        } else {
            record.presentationTime = t - w->timestampOffset[track];
            record.decodeTime = d - w->timestampOffset[track];
        }
        // If the frame is refused below and offered again to the same file, its jump is now 0 and
        // it gets the same recorded time.
        w->previousTimestamp[track] = t;
    }
    return track == kAudio ? writeAudio(&info, record, w) : writeVideo(&info, record, w);
}

int32_t KXMP4WriterIsIdle(const KXMP4Writer* w) {
    const int32_t a = w->audioQueue != nullptr ? MBUFFERCount(w->audioQueue) : 0;
    const int32_t v = w->videoQueue != nullptr ? MBUFFERCount(w->videoQueue) : 0;
    // One frame left in a queue counts as idle, because it is not taken without draining.
    return a <= 1 && v < 2 ? 1 : 0;
}

uint32_t KXMP4WriterGetDurationMs(KXMP4Writer* w) {
    const int32_t track = w->trackMode == 2 ? kAudio : kVideo;
    // The first key frame may be at time 0 (an MP4 source): whether it was taken is the test.
    if ((track == kVideo && !w->started) || w->sampleCount[track] <= 0) {
        return w->largestDurationMs;
    }
    const int64_t t = sampleAt(track, w->sampleCount[track] - 1, w).presentationTime;
    const int64_t ms = t > 0 ? t * 1000 / clockOf(track, w) : 0;
    // The sample stored last need not be the one shown last: after times 10800 and 3600 the result
    // stays at 120 ms and does not fall to 40. Only KXMP4WriterReset starts it again.
    w->largestDurationMs = std::max<uint32_t>(w->largestDurationMs, static_cast<uint32_t>(ms));
    return w->largestDurationMs;
}

int64_t KXMP4WriterGetLastTime(int32_t track, const KXMP4Writer* w) {
    if (track < 0 || track > 1 || w->sampleCount[track] <= 0) {
        return -1;
    }
    return sampleAt(track, w->sampleCount[track] - 1, w).presentationTime;
}

// Builds the whole `moov` in the box buffer from the records; nothing goes to the file here. The
// buffer has to be rewound first, as KXMP4WriterFinish does. Returns -1 without samples or when
// the buffer cannot grow.
int32_t KXMP4WriterBuildMoov(KXMP4Writer* w) {
    const bool hasVideo = w->sampleCount[kVideo] > 0;
    const bool hasAudio = w->sampleCount[kAudio] > 0;
    if (!hasVideo && !hasAudio) {
        return -1;
    }
    // The mode now follows what was really recorded, whatever was asked for.
    w->trackMode = hasVideo && hasAudio ? 0 : (hasVideo ? 1 : 2);
    w->trackCount = hasVideo && hasAudio ? 2 : 1;
    if (hasVideo) {
        readPictureSize(w);
    }
    w->timeScale[kVideo] = 90000;
    w->timeScale[kAudio] = static_cast<uint32_t>(kx_aac_sample_rate(w->samplingIndex));
    TrackTables tables[2];
    for (int32_t t = 0; t < 2; ++t) {
        if (w->sampleCount[t] > 0) {
            buildTables(t, w, &tables[t]);
        }
    }
    w->startDelay[0] = w->startDelay[1] = 0;
    if (hasVideo && hasAudio && w->videoCodec != -1 && w->audioCodec != -1) {
        const int64_t v = firstTimeMs(kVideo, w);
        const int64_t a = firstTimeMs(kAudio, w);
        if (v >= 0 && a >= 0) {
            // The track that starts later gets the difference: video from 200 ms and audio from 50
            // ms delay the video by 150 ms.
            if (v >= a) {
                w->startDelay[kVideo] = static_cast<uint32_t>(v - a);
            } else {
                w->startDelay[kAudio] = static_cast<uint32_t>(a - v);
            }
        }
    }
    int64_t estimate = 4096;
    for (const TrackTables& t : tables) {
        // An upper bound in four-byte fields: at most three per chunk for `stsc`, two per run for
        // `stts` and `ctts`, one per chunk offset and sync sample. The sample sizes are added
        // below, and 4096 covers the boxes of fixed size.
        estimate += 4 * (3 * static_cast<int64_t>(t.chunkSamples.size()) + 2 * t.stts.size() +
                         t.chunkOffsets.size() + t.stss.size() + 2 * t.ctts.size());
    }
    estimate += 4 * (static_cast<int64_t>(w->sampleCount[0]) + w->sampleCount[1]);
    if (estimate > INT32_MAX || growBox(static_cast<int32_t>(estimate), w) != 0) {
        return -1;
    }
    KXWByteBuffer* b = &w->box;
    const int32_t moov = KXMP4BoxOpen("moov", b);
    const int32_t mvhd = KXMP4FullBoxOpen("mvhd", 0, 0, b);
    KXWByteBufferPutU32BE(w->creationTime, b);
    KXWByteBufferPutU32BE(w->creationTime, b);
    KXWByteBufferPutU32BE(1000, b);
    // Only tracks with samples count: buildTables did not run for the other one, so its duration
    // may be old.
    KXWByteBufferPutU32BE(
        std::max(w->durationMs[kVideo] * hasVideo, w->durationMs[kAudio] * hasAudio), b);
    KXWByteBufferPutU32BE(0x00010000, b);
    KXWByteBufferPutU16BE(0x0100, b);
    KXWByteBufferFill(0, 10, b);
    putMatrix(b);
    KXWByteBufferFill(0, 24, b);
    KXWByteBufferPutU32BE(static_cast<uint32_t>(w->trackCount), b);
    KXMP4BoxClose(mvhd, b);
    if (hasVideo && w->videoCodec != -1) {
        putTrak(kVideo, tables[kVideo], w, b);
    }
    if (hasAudio && w->audioCodec != -1) {
        putTrak(kAudio, tables[kAudio], w, b);
    }
    return KXMP4BoxClose(moov, b);
}

uint32_t KXMP4WriterGetMdatSize(const KXMP4Writer* w) {
    // Includes the eight header bytes, as mdatPosition is the start of the box. In mode 2 the box
    // reaches to the limit, so the room not used lies inside it and the `moov` follows directly.
    return (w->outputMode == 2 ? w->sizeLimit : w->writeOffset) - w->mdatPosition;
}

// Writes the `moov` first and the size of `mdat` last, so that the size is filled in only once the
// tables are in the file. When no `moov` could be built, for example without samples, the file is
// left as it is and the result is 0.
int32_t KXMP4WriterFinish(KXMP4Writer* w) {
    KXMP4WriterRewindBuffer(w);
    if (KXMP4WriterBuildMoov(w) != 0) {
        return 0;
    }
    if (w->file == nullptr) {
        return -1;
    }
    const uint32_t moovAt = w->outputMode == 2 ? w->sizeLimit : w->writeOffset;
    if (KXWFileSeek(moovAt, KXW_SEEK_START, w->file) < 0 || KXMP4WriterFlushBuffer(w) != 0) {
        return -1;
    }
    const uint32_t size = KXMP4WriterGetMdatSize(w);
    const uint8_t bytes[4] = {static_cast<uint8_t>(size >> 24), static_cast<uint8_t>(size >> 16),
                              static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)};
    if (KXWFileSeek(w->mdatPosition, KXW_SEEK_START, w->file) < 0 || writeFile(bytes, 4, w) != 0) {
        return -1;
    }
    if (w->outputMode == 2) {
        // Back to the end of the samples, away from the `moov` and the header just written.
        KXWFileSeek(w->writeOffset, KXW_SEEK_START, w->file);
    }
    flushFile(w->file);
    // Buffered data may fail only when it is flushed, after the writes themselves have succeeded,
    // so the stream's error flag is checked last.
    if (w->file->kind == KXW_FILE_KIND_STREAM && std::ferror(w->file->stream)) {
        return -1;
    }
    return 0;
}

// Prepares the writer for the next file. Codecs, audio format, parameter sets, modes and track
// mode are kept, so the next file expects the same stream. The positions rewound here belong to
// the frame index, which affects anyone sharing it.
int32_t KXMP4WriterReset(KXMP4Writer* w) {
    for (int32_t t = 0; t < 2; ++t) {
        w->sampleCount[t] = 0;
        w->frameIndex->position[t] = 0;
        w->sampleStart[t] = 0;
        w->frameIndex->clock[t] = 90000;
        w->durationMs[t] = 0;
        w->totalDuration[t] = 0;
        w->startDelay[t] = 0;
        w->previousTimestamp[t] = -1;
        w->timestampOffset[t] = 0;
        w->discontinuity[t] = 0;
    }
    w->writeOffset = 0;
    w->mdatPosition = 0;
    w->lastTrack = -1;
    w->started = 0;
    w->firstKeyTime = 0;
    w->firstKeySample = 0;
    w->firstKeySeen = 0;
    w->waitForKey = 0;
    w->largestDurationMs = 0;
    KXMP4WriterRewindBuffer(w);
    return 0;
}

// Frees the records only if the writer allocated the index. The media file is flushed but not
// closed, and the structure itself is left to the caller.
int32_t KXMP4WriterDestroy(KXMP4Writer* w) {
    if (w == nullptr) {
        return -1;
    }
    if (w->ownsFrameIndex && w->frameIndex != nullptr) {
        std::free(w->frameIndex->records[0]);
        std::free(w->frameIndex->records[1]);
        std::free(w->frameIndex);
    }
    w->frameIndex = nullptr;
    KXWByteBufferReset(1, &w->box);
    flushFile(w->file);
    return 0;
}

// Rebuilds the writer's state from an index file so that KXMP4WriterFinish can complete the
// recording. The index holds neither codecs nor a VPS, so the caller has to set those; a track
// whose codec is -1 gets no `trak`. Times are taken as 90000 per second, because the reset puts
// that clock back.
int32_t KXMP4WriterRecover(KXWFile* indexFile, KXMP4Writer* w) {
    if (indexFile == nullptr || w == nullptr || w->frameIndex == nullptr) {
        return -1;
    }
    uint8_t h[kIndexHeaderSize];
    if (KXWFileSeek(0, KXW_SEEK_START, indexFile) != 0 ||
        KXWFileRead(h, kIndexHeaderSize, indexFile) != kIndexHeaderSize) {
        return -1;
    }
    const int32_t spsLength = getNative(h + 28);
    const int32_t ppsLength = getNative(h + 160);
    const int32_t mode = getNative(h);
    // Without both an SPS and a PPS no recovery is tried, and everything is checked before the
    // writer's own state is touched.
    if (spsLength < 1 || spsLength > KX_MP4W_PARAM_MAX || ppsLength < 1 ||
        ppsLength > KX_MP4W_PARAM_MAX || mode < 0 || mode > 2) {
        return -1;
    }
    KXMP4WriterReset(w);
    w->trackMode = -1;
    if (KXMP4WriterSetTrackMode(mode, w) != 0) {
        return -1;
    }
    // Both tracks may hold records whatever the mode said.
    KXMP4WriterSetTrackMode(0, w);
    w->creationTime = static_cast<uint32_t>(getNative(h + 4));
    w->adtsSeen = getNative(h + 16);
    w->channels = getNative(h + 20);
    w->samplingIndex = getNative(h + 24);
    w->spsLength = spsLength;
    std::memcpy(w->sps, h + 32, KX_MP4W_PARAM_MAX);
    w->ppsLength = ppsLength;
    std::memcpy(w->pps, h + 164, KX_MP4W_PARAM_MAX);
    w->writeOffset = static_cast<uint32_t>(getNative(h + 300));
    w->mdatPosition = static_cast<uint32_t>(getNative(h + 304));
    KXMP4FrameIndex* index = w->frameIndex;
    // Reads until a record is missing or cut short, so a last record that was only partly written
    // is left out; the counts in the header are not used. An unknown track or a full table also
    // ends the loop, and the result is still 0.
    for (int64_t n = 1;; ++n) {
        uint8_t r[kIndexRecordSize];
        if (KXWFileSeek((n + 6) * kIndexRecordSize, KXW_SEEK_START, indexFile) < 0 ||
            KXWFileRead(r, kIndexRecordSize, indexFile) != kIndexRecordSize) {
            break;
        }
        const int32_t track = getNative(r);
        if ((track != kVideo && track != kAudio) || w->sampleCount[track] >= w->capacity ||
            index->records[track] == nullptr) {
            break;
        }
        std::memcpy(&index->records[track][index->position[track]], r + 4,
                    sizeof(KXMP4SampleRecord));
        index->position[track] = (index->position[track] + 1) % index->capacity;
        ++w->sampleCount[track];
    }
    return 0;
}

int32_t KXMP4WriterWriteDinf(KXMP4Writer* w) {
    // Eight bytes for `dinf`, sixteen for `dref` with its count, and twelve for `url `.
    if (growBox(w->box.pos + 36, w) != 0) {
        return -1;
    }
    putDinf(&w->box);
    return 0;
}

int32_t KXMP4WriterWriteUrl(KXMP4Writer* w) {
    if (growBox(w->box.pos + 12, w) != 0) {
        return -1;
    }
    return KXMP4BoxClose(KXMP4FullBoxOpen("url ", 0, 1, &w->box), &w->box);
}

int32_t KXMP4WriterWriteEdts(int32_t track, KXMP4Writer* w) {
    // Enough for the longer form with two entries: 8 + 16 + 2 x 12 = 48 bytes.
    if (track < 0 || track > 1 || growBox(w->box.pos + 48, w) != 0) {
        return -1;
    }
    // Uses the delay and duration left by the last KXMP4WriterBuildMoov, with the edit starting at
    // media time 0.
    putEdts(track, 0, w, &w->box);
    return 0;
}

int32_t KXMP4WriterWriteInt(uint64_t value, int32_t bytes, KXMP4Writer* w) {
    if (growBox(w->box.pos + 8, w) != 0) {
        return -1;
    }
    return KXMP4PutBE(value, bytes, &w->box);
}

uint32_t KXMP4WriterGetTrackDurationMs(int32_t track, const KXMP4Writer* w) {
    return track >= 0 && track < 2 ? w->durationMs[track] : 0;
}

// Closes the gap that mode 2 leaves between the last sample and the `moov`: 1000000 bytes written
// under a limit of 30000000 with a 50000-byte `moov` end as a file of 1050000. It belongs after
// KXMP4WriterFinish and before a reset, since it needs the writer's offsets. Returns 1 when done,
// 0 when the gap is under 10240 bytes, -1 on failure.
int32_t KXMP4WriterCompactFixed(const char* path, KXMP4Writer* w) {
    if (path == nullptr || w->outputMode != 2 || w->sizeLimit <= w->writeOffset) {
        return -1;
    }
    if (w->sizeLimit - w->writeOffset <= 10239) {
        return 0;
    }
    KXWFile in{};
    if (KXWFileOpen(path, "r", KXW_FILE_KIND_STREAM, &in) != 0) {
        return -1;
    }
    uint8_t header[8];
    // The whole box is held in memory before anything is written, because its new place can
    // overlap the old one.
    std::vector<uint8_t> moov;
    bool ok = KXWFileSeek(w->sizeLimit, KXW_SEEK_START, &in) >= 0 &&
              KXWFileRead(header, 8, &in) == 8 && std::memcmp(header + 4, "moov", 4) == 0;
    if (ok) {
        const uint32_t size = (static_cast<uint32_t>(header[0]) << 24) |
                              (static_cast<uint32_t>(header[1]) << 16) |
                              (static_cast<uint32_t>(header[2]) << 8) | header[3];
        ok = size >= 8 && size <= (64u << 20);
        if (ok) {
            moov.resize(size);
            std::memcpy(moov.data(), header, 8);
            ok = size == 8 || KXWFileRead(moov.data() + 8, static_cast<int>(size - 8), &in) ==
                                  static_cast<int>(size - 8);
        }
    }
    KXWFileClose(&in);
    if (!ok) {
        return -1;
    }
    // A descriptor opened for writing keeps the file's bytes (a stream opened with "w" would
    // empty it).
    KXWFile out{};
    if (KXWFileOpen(path, "w", KXW_FILE_KIND_DESCRIPTOR, &out) != 0) {
        return -1;
    }
    // The box now ends at the last sample. The samples themselves do not move, so the chunk
    // offsets inside the `moov` stay valid.
    const uint32_t mdatSize = w->writeOffset - w->mdatPosition;
    const uint8_t size[4] = {static_cast<uint8_t>(mdatSize >> 24),
                             static_cast<uint8_t>(mdatSize >> 16),
                             static_cast<uint8_t>(mdatSize >> 8), static_cast<uint8_t>(mdatSize)};
    const int length = static_cast<int>(moov.size());
    ok = KXWFileSeek(w->writeOffset, KXW_SEEK_START, &out) >= 0 &&
         KXWFileWrite(moov.data(), length, &out) == length &&
         KXWFileSeek(w->mdatPosition, KXW_SEEK_START, &out) >= 0 &&
         KXWFileWrite(size, 4, &out) == 4;
    ok = KXWFileClose(&out) == 0 && ok;
    if (!ok) {
        return -1;
    }
    std::error_code error;
    std::filesystem::resize_file(path, static_cast<uintmax_t>(w->writeOffset) + moov.size(), error);
    return error ? -1 : 1;
}

// Moves the offset on by bytes that this function does not write, keeping it below the limit; it
// is checked whatever the output mode is.
int32_t KXMP4WriterAdvanceFixed(int32_t size, KXMP4Writer* w) {
    if (size < 0 ||
        static_cast<uint64_t>(w->writeOffset) + static_cast<uint32_t>(size) >= w->sizeLimit) {
        return KX_MP4W_OVER_LIMIT;
    }
    w->writeOffset += static_cast<uint32_t>(size);
    return 0;
}

// Returns a position in the record ring, not a sample number. Times are not sorted in decode
// order, so all samples are looked at and the last match in file order wins: for times 0, 10800,
// 3600, 7200 and a limit of 8000 it is the fourth sample.
int32_t KXMP4FrameIndexFindBefore(int64_t time, int32_t track, const KXMP4Writer* w) {
    if (track < 0 || track > 1) {
        return -1;
    }
    int32_t found = -1;
    for (int32_t i = 0; i < w->sampleCount[track]; ++i) {
        const KXMP4SampleRecord& s = sampleAt(track, i, w);
        if (s.presentationTime >= 0 && s.presentationTime <= time) {
            found = (w->sampleStart[track] + i) % w->frameIndex->capacity;
        }
    }
    return found;
}

// Stops at the first key sample in file order whose time lies in the range, both ends included,
// and returns its ring position; -1 means none.
int32_t KXMP4FrameIndexFindKey(int64_t from, int64_t to, int32_t track, const KXMP4Writer* w) {
    if (track < 0 || track > 1) {
        return -1;
    }
    for (int32_t i = 0; i < w->sampleCount[track]; ++i) {
        const KXMP4SampleRecord& s = sampleAt(track, i, w);
        if (s.key && s.presentationTime >= from && s.presentationTime <= to) {
            return (w->sampleStart[track] + i) % w->frameIndex->capacity;
        }
    }
    return -1;
}

// Distance from one ring position to another, with `to` itself not counted. Adding the capacity
// handles the wrap: from 990 to 5 in a ring of 1000 is 15. Equal positions give 0, so a full ring
// cannot be told from an empty one.
int32_t KXMP4FrameIndexCount(int32_t from, int32_t to, int32_t track, const KXMP4Writer* w) {
    const int32_t cap = w->frameIndex->capacity;
    if (track < 0 || track > 1 || from < 0 || to < 0 || from >= cap || to >= cap) {
        return -1;
    }
    return (to - from + cap) % cap;
}
