#pragma once

#include <cstdint>

#include "util/container/kxwbytebuffer.h"

struct MBUFFER;
struct KXWFile;

// The MP4 writer of the client's recordings: takes frames from a video queue (H.264, H.265) and
// an audio queue (AAC, G.711, PCM), appends their samples to an open file behind `ftyp`, `free`
// and an `mdat` header, keeps one 40-byte record per sample, and at the end builds the `moov`
// from those records and appends it. Write thread only; functions take the writer last.
//
// Output modes: 1 a plain file; 2 a fixed-size area (samples must stay under the size limit,
// the `moov` goes at the limit); 3 a plain file with a recovery index from which the `moov` can
// be rebuilt after a crash.

// Results of KXMP4WriterWriteFrame.
constexpr int32_t KX_MP4W_VIDEO = 4;
constexpr int32_t KX_MP4W_AUDIO = 5;
constexpr int32_t KX_MP4W_DROPPED = 0;
constexpr int32_t KX_MP4W_FULL = 3;
constexpr int32_t KX_MP4W_OVER_LIMIT = -3;
constexpr int32_t KX_MP4W_BAD_RATE = -4;
constexpr int32_t KX_MP4W_NOTHING = -6;
constexpr int32_t KX_MP4W_WAIT_DROP = -7;
constexpr int32_t KX_MP4W_CODEC_CHANGED = -8;
constexpr int32_t KX_MP4W_PARAMS_CHANGED = -9;

constexpr int32_t KX_MP4W_DEFAULT_CAPACITY = 800000;
constexpr int32_t KX_MP4W_PARAM_MAX = 128;
constexpr uint32_t KX_MP4W_FIXED_LIMIT = 15000000;
// Seconds from 1904-01-01 (the MP4 epoch) to 1970-01-01.
constexpr uint32_t KX_MP4_EPOCH_OFFSET = 2082844800u;

// One sample as the writer remembers it; also the record of the recovery index.
struct KXMP4SampleRecord {
    int32_t size;
    int32_t reserved;
    int64_t presentationTime;  // queue clock less the track's offset; -1 none
    int64_t decodeTime;
    int32_t fileOffset;
    int32_t key;
    uint8_t reserved2[8];
};
static_assert(sizeof(KXMP4SampleRecord) == 40, "the recovery index stores 40-byte records");

// Per track (0 video, 1 audio) a ring of sample records.
struct KXMP4FrameIndex {
    KXMP4SampleRecord* records[2];
    int32_t position[2];  // where the next record goes
    int32_t capacity;
    int32_t clock[2];  // ticks per second of the records' times
};

struct KXMP4Writer {
    int32_t trackCount;
    int32_t trackMode;  // -1 unset, 0 both, 1 video only, 2 audio only
    int32_t capacity;
    int32_t videoCodec;
    int32_t audioCodec;
    int32_t wavCodec;
    int32_t pendingVideoCodec;
    int32_t pendingAudioCodec;
    int32_t width;
    int32_t height;
    uint8_t vps[KX_MP4W_PARAM_MAX];
    int32_t vpsLength;
    uint8_t sps[KX_MP4W_PARAM_MAX];
    int32_t spsLength;
    uint8_t pps[KX_MP4W_PARAM_MAX];
    int32_t ppsLength;
    int32_t adtsSeen;
    int32_t wavSeen;
    int32_t channels;
    int32_t samplingIndex;
    int32_t maxBitrate;
    int32_t avgBitrate;
    MBUFFER* videoQueue;
    MBUFFER* audioQueue;
    KXWFile* file;
    KXWFile* indexFile;
    int32_t outputMode;
    int32_t sampleStart[2];  // frame index position of each track's first sample
    int32_t sampleCount[2];
    uint32_t writeOffset;
    int32_t lastTrack;
    int32_t draining;
    uint32_t durationMs[2];
    int32_t started;
    int64_t firstKeyTime;
    uint32_t sizeLimit;
    KXMP4FrameIndex* frameIndex;
    int32_t ownsFrameIndex;
    uint32_t creationTime;
    uint32_t timeScale[2];
    uint32_t totalDuration[2];
    uint32_t startDelay[2];
    uint32_t mdatPosition;
    int64_t previousTimestamp[2];
    int64_t timestampOffset[2];
    int32_t discontinuity[2];
    int32_t waitForKey;
    int32_t firstKeySample;
    int32_t firstKeySeen;
    int32_t durationCap;
    int32_t capFactor;
    int32_t absorbGaps;
    int32_t splitAll;
    int32_t chromaFormat;
    int32_t lumaBitDepth;
    int32_t chromaBitDepth;
    int32_t minSpatialSegmentation;
    uint32_t largestDurationMs;  // GetDurationMs never goes back
    KXWByteBuffer box;
};

int32_t KXMP4WriterInit(int32_t capacity, int32_t trackMode, KXMP4FrameIndex* frameIndex,
                        KXMP4Writer* w);
int32_t KXMP4WriterSetTrackMode(int32_t mode, KXMP4Writer* w);
int32_t KXMP4WriterSetVideoCodec(int32_t codec, KXMP4Writer* w);
int32_t KXMP4WriterSetAudioCodec(int32_t codec, KXMP4Writer* w);
int32_t KXMP4WriterSetAudioFormat(int32_t sampleRate, int32_t channels, KXMP4Writer* w);
int32_t KXMP4WriterApplyPendingCodecs(KXMP4Writer* w);
int32_t KXMP4WriterClearParamSets(KXMP4Writer* w);
int32_t KXMP4WriterSetQueues(MBUFFER* video, MBUFFER* audio, KXMP4Writer* w);
int32_t KXMP4WriterSetFile(KXWFile* file, KXMP4Writer* w);
int32_t KXMP4WriterSetIndexFile(KXWFile* file, KXMP4Writer* w);
int32_t KXMP4WriterSetOutputMode(int32_t mode, KXMP4Writer* w);
int32_t KXMP4WriterSetCreationTime(uint32_t seconds, KXMP4Writer* w);
// The current UTC second in MP4 time (seconds since 1904), from the platform's wall clock.
uint32_t KXMP4WriterCreationTimeNow();
int32_t KXMP4WriterSetAbsorbGaps(int32_t enable, KXMP4Writer* w);
int32_t KXMP4WriterSetDurationCap(int32_t enable, int32_t factor, KXMP4Writer* w);
int32_t KXMP4WriterSetSplitAll(int32_t enable, KXMP4Writer* w);
int32_t KXMP4WriterSetDraining(int32_t enable, KXMP4Writer* w);
int32_t KXMP4WriterSetPictureSize(int32_t width, int32_t height, KXMP4Writer* w);
int32_t KXMP4WriterSetTimeScales(uint32_t video, uint32_t audio, KXMP4Writer* w);
// Mode 2: the end of the media area in units of 3,000,000 bytes.
int32_t KXMP4WriterSetSizeLimit(int32_t units, KXMP4Writer* w);
int32_t KXMP4WriterWriteFtyp(KXMP4Writer* w);
int32_t KXMP4WriterWriteMdatHeader(KXMP4Writer* w);
int32_t KXMP4WriterFlushBuffer(KXMP4Writer* w);
int32_t KXMP4WriterRewindBuffer(KXMP4Writer* w);
// 0 video, 1 audio, or KX_MP4W_NOTHING / KX_MP4W_WAIT_DROP.
int32_t KXMP4WriterChooseTrack(KXMP4Writer* w);
int32_t KXMP4WriterWriteFrame(int32_t track, KXMP4Writer* w);
int32_t KXMP4WriterIsIdle(const KXMP4Writer* w);
uint32_t KXMP4WriterGetDurationMs(KXMP4Writer* w);
int64_t KXMP4WriterGetLastTime(int32_t track, const KXMP4Writer* w);
// Builds the `moov` into the box buffer: -1 without a sample.
int32_t KXMP4WriterBuildMoov(KXMP4Writer* w);
int32_t KXMP4WriterFinish(KXMP4Writer* w);
int32_t KXMP4WriterReset(KXMP4Writer* w);
int32_t KXMP4WriterDestroy(KXMP4Writer* w);

// Mode 3: restores the writer from a recovery index file (header and records), ready for
// KXMP4WriterFinish on the media file; -1 for an index that cannot be read or is not sane.
int32_t KXMP4WriterRecover(KXWFile* indexFile, KXMP4Writer* w);

// Lone boxes and fields, written into the box buffer.
int32_t KXMP4WriterWriteDinf(KXMP4Writer* w);
int32_t KXMP4WriterWriteUrl(KXMP4Writer* w);
int32_t KXMP4WriterWriteEdts(int32_t track, KXMP4Writer* w);
int32_t KXMP4WriterWriteInt(uint64_t value, int32_t bytes, KXMP4Writer* w);
// The track's duration in ms as the last build computed it.
uint32_t KXMP4WriterGetTrackDurationMs(int32_t track, const KXMP4Writer* w);
// The `mdat` size field as it is (or will be) written.
uint32_t KXMP4WriterGetMdatSize(const KXMP4Writer* w);
// Mode 2, after KXMP4WriterFinish with the file closed: when more than 10,239 bytes of the fixed
// area are left empty, moves the `moov` from the size limit to just behind the media data,
// corrects the `mdat` size and cuts the file at the new end. 1 when moved, 0 when left alone,
// -1 on a file error.
int32_t KXMP4WriterCompactFixed(const char* path, KXMP4Writer* w);
// Mode 2: moves the write offset past a sample of `size` bytes; -3 when it would reach the limit.
int32_t KXMP4WriterAdvanceFixed(int32_t size, KXMP4Writer* w);

// Frame-index searches over a track's records (positions are ring positions).
// The last record whose presentation time is at or before `time`; -1 none.
int32_t KXMP4FrameIndexFindBefore(int64_t time, int32_t track, const KXMP4Writer* w);
// The first key record whose presentation time lies in [from, to]; -1 none.
int32_t KXMP4FrameIndexFindKey(int64_t from, int64_t to, int32_t track, const KXMP4Writer* w);
// Records from position `from` up to (not including) `to`, going round the ring.
int32_t KXMP4FrameIndexCount(int32_t from, int32_t to, int32_t track, const KXMP4Writer* w);
