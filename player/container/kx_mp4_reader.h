#pragma once

#include <cstdint>

struct MBUFFER;
struct MBUFFERSYS;
struct KXWFile;

// The MP4 reader: reads the `moov` box whole, parses it once, then walks the sample tables of
// one video track (H.264, H.265) and one audio track (AAC, G.711) sample by sample while the
// media data arrives through a byte ring (or from an open file), and writes each sample as a
// frame into the video or audio queue: video with start codes, optionally preceded by its
// parameter sets; AAC optionally behind an ADTS header. Timestamps are in the movie time scale.
// A header-only mode reads just enough for the duration. One thread at a time; functions take
// the reader last.
//
// The file is outside input: every size, count and table index is checked against the box that
// holds it, and anything that does not fit ends the parse or the step with -1.

constexpr int32_t KX_MP4R_MAX_TRACKS = 4;
constexpr int32_t KX_MP4R_SPS_MAX = 256;
constexpr int32_t KX_MP4R_PPS_MAX = 128;
constexpr int32_t KX_MP4R_VPS_MAX = 128;
// A `moov` above this size is refused: a recording at the writer's capacity needs a few MB.
constexpr uint32_t KX_MP4R_MOOV_CAP = 64u << 20;
// A sample above this size is refused.
constexpr uint32_t KX_MP4R_SAMPLE_CAP = 16u << 20;
// Gaps up to this many bytes are skipped inside the ring; larger ones move the source.
constexpr uint32_t KX_MP4R_LOCAL_GAP = 4095;

// Results of KXMP4ReaderProcess.
constexpr int32_t KX_MP4R_MALFORMED = -1;
constexpr int32_t KX_MP4R_NO_RING = -2;
constexpr int32_t KX_MP4R_NEED_INPUT = -3;
constexpr int32_t KX_MP4R_NO_QUEUES = -4;
constexpr int32_t KX_MP4R_QUEUE_FULL = -5;
constexpr int32_t KX_MP4R_VIDEO_FRAME = 1;
constexpr int32_t KX_MP4R_AUDIO_FRAME = 2;
constexpr int32_t KX_MP4R_REPOSITION = 3;
constexpr int32_t KX_MP4R_MOOV_PARSED = 5;
constexpr int32_t KX_MP4R_END = 6;

// Per track: the sample tables (offsets into the moov buffer) and the walk through them.
struct KXMP4ReaderTrack {
    uint32_t timeScale;
    int64_t duration;    // track units
    int64_t startDelay;  // movie units: the empty edits of `elst`
    int16_t width;
    int16_t height;
    uint32_t stscCount, stcoCount, stszCount, sttsCount, cttsCount;
    uint32_t stscAt, stcoAt, stszAt, sttsAt, cttsAt;
    // The size of every sample when `stsz` gives one for all (no table), else 0.
    uint32_t stszConstant;
    // Run cursors: the entry at hand and the first sample number it covers; for `stts` also the
    // decode clock at that sample.
    uint32_t sttsEntry;
    uint64_t sttsFirst;
    uint64_t sttsClock;
    uint32_t cttsEntry;
    uint64_t cttsFirst;
    uint32_t stscEntry;
    uint64_t stscFirst;
    // The walk.
    uint32_t sampleNumber;  // next sample to read, 1-based; 0 = waiting for resynchronisation
    uint64_t nextOffset;
    uint32_t locatedSample;  // last sample located, its chunk and offset (sequential shortcut)
    uint32_t locatedChunk;
    uint64_t locatedOffset;
    int64_t lastPresentation;  // movie units; -1 while resynchronising
    uint64_t runningDecode;    // track units: decode time of the next sample
    int32_t codecSent;
};

struct KXMP4Reader {
    int32_t mode;        // bit 0: full mode
    int32_t sourceKind;  // 1 ring, 2 file, 0 none
    int32_t annexB;
    int32_t headerFlags;  // bit 0 first sample size seen, 1 first chunk offset seen, 2 moov parsed
    KXWFile* file;
    MBUFFERSYS* ring;
    MBUFFER* videoQueue;
    MBUFFER* audioQueue;
    uint8_t* moov;
    uint32_t moovSize;
    uint32_t moovRead;
    uint32_t creationTime;
    uint32_t modificationTime;
    uint32_t movieTimeScale;
    int64_t duration;
    int32_t nextTrackId;
    int32_t trackCount;  // `trak` boxes seen
    int32_t currentTrack;
    uint8_t sps[KX_MP4R_SPS_MAX];
    int32_t spsLength;
    uint8_t pps[KX_MP4R_PPS_MAX];
    int32_t ppsLength;
    uint8_t vps[KX_MP4R_VPS_MAX];
    int32_t vpsLength;
    int32_t videoTrack;
    int32_t audioTrack;
    int32_t videoCodec;  // 100, 101; 1000 while only the sample entry was seen; -1
    int32_t audioCodec;  // 200, 210, 211; -1
    int16_t videoWidth;
    int16_t videoHeight;
    uint8_t objectType;
    int32_t samplingIndex;
    int32_t channels;
    int32_t maxBitrate;
    int32_t avgBitrate;
    uint32_t firstChunkOffset;
    uint32_t firstSampleSize;
    KXMP4ReaderTrack tracks[KX_MP4R_MAX_TRACKS];
    uint32_t stssCount;
    uint32_t stssAt;
    uint32_t stssCursor;
    // An `stss` was read; without one every video sample is a sync sample (an all-intra file, a
    // file of one picture).
    int32_t stssSeen;
    int64_t pendingPosition;
    uint32_t ringBase;
    int32_t state;
    int32_t splitFlag;
    uint64_t skipLeft;
    int32_t sampleTrack;  // track of the sample being staged
    uint8_t* staging;     // the sample's bytes until it is complete
    uint32_t stagingCapacity;
    uint32_t stagingSize;
    uint32_t stagingFilled;
    uint32_t stagingSkip;  // leading bytes dropped by the Annex-B conversion
    int32_t stagingDone;   // the staged sample is complete and converted
    int32_t localRead;     // ring mode: a sample ahead in the ring is read where it lies
    int32_t stagingLocal;  // the staged sample is read in place, this many bytes ahead
    uint32_t stagingLocalAt;
    int32_t valuePair[2];  // stored for callers; nothing reads them
    uint32_t fieldCursor;  // of the field readers, in the moov buffer
};

int32_t KXMP4ReaderInit(KXMP4Reader* r);
int32_t KXMP4ReaderSetMode(int32_t mode, KXMP4Reader* r);
int32_t KXMP4ReaderSetAnnexB(int32_t flag, KXMP4Reader* r);
int32_t KXMP4ReaderSetRing(MBUFFERSYS* ring, KXMP4Reader* r);
int32_t KXMP4ReaderSetFile(KXWFile* file, KXMP4Reader* r);
int32_t KXMP4ReaderSetQueues(MBUFFER* video, MBUFFER* audio, KXMP4Reader* r);
int32_t KXMP4ReaderGetQueues(MBUFFER** video, MBUFFER** audio, const KXMP4Reader* r);
int32_t KXMP4ReaderSetSplitFlag(int32_t flag, KXMP4Reader* r);
// Ring mode, 1: when the next sample lies ahead of the input position and the ring already
// holds it, it is read where it lies and the bytes before it stay for the other track.
int32_t KXMP4ReaderSetLocalRead(int32_t flag, KXMP4Reader* r);
// A pair of values kept with the reader; nothing in the reader reads them.
int32_t KXMP4ReaderSetValuePair(int32_t first, int32_t second, KXMP4Reader* r);
int32_t KXMP4ReaderProcess(KXMP4Reader* r);
int32_t KXMP4ReaderReadHeader(KXMP4Reader* r);
int32_t KXMP4ReaderSeek(int64_t milliseconds, KXMP4Reader* r);
int32_t KXMP4ReaderRebase(KXMP4Reader* r);
int64_t KXMP4ReaderGetPosition(const KXMP4Reader* r);
int64_t KXMP4ReaderGetDuration(const KXMP4Reader* r);
uint32_t KXMP4ReaderGetTimescale(const KXMP4Reader* r);
int32_t KXMP4ReaderGetVideoCodec(const KXMP4Reader* r);
int32_t KXMP4ReaderGetAudioCodec(const KXMP4Reader* r);
int32_t KXMP4ReaderOutputsFull(const KXMP4Reader* r);
int32_t KXMP4ReaderFree(KXMP4Reader* r);

// The recording's length in whole seconds as the local media store computes it: the rounded
// quotient of duration and time scale (0 when the time scale is 0).
int64_t KXMP4ReaderLengthSeconds(const KXMP4Reader* r);
// The file offset of a chunk (1-based) of a track; -1 outside the table.
int64_t KXMP4ReaderChunkOffset(int32_t track, uint32_t chunk, const KXMP4Reader* r);
// Frames per second of the video track (samples x time scale / duration); 0 when unknown.
int32_t KXMP4ReaderGetFrameRate(const KXMP4Reader* r);
// The track whose next sample starts at the byte offset; -1 none.
int32_t KXMP4ReaderTrackAt(uint64_t offset, const KXMP4Reader* r);
int32_t KXMP4ReaderResetSyncCursor(KXMP4Reader* r);
// 1 when the video sample (1-based) is a sync sample: listed in `stss`, or any sample of the
// track when the file has no `stss`; 0 not; -1 when the lookup fails.
int32_t KXMP4ReaderIsSyncSample(uint32_t sample, KXMP4Reader* r);
// Big-endian field readers over the moov buffer once it is read: a cursor set by
// KXMP4ReaderFieldSeek moves by what each reads. A field that does not fit before the buffer's
// end is not read (-1) and leaves the cursor where it was.
int32_t KXMP4ReaderFieldSeek(uint32_t offset, KXMP4Reader* r);
uint32_t KXMP4ReaderFieldPosition(const KXMP4Reader* r);
int32_t KXMP4ReaderFieldU8(uint8_t* value, KXMP4Reader* r);
int32_t KXMP4ReaderFieldU16(uint16_t* value, KXMP4Reader* r);
int32_t KXMP4ReaderFieldU24(uint32_t* value, KXMP4Reader* r);
int32_t KXMP4ReaderFieldU32(uint32_t* value, KXMP4Reader* r);
int32_t KXMP4ReaderFieldU64(uint64_t* value, KXMP4Reader* r);
// Four characters, not terminated.
int32_t KXMP4ReaderFieldFourCC(char* fourcc, KXMP4Reader* r);
int32_t KXMP4ReaderFieldBytes(uint8_t* out, uint32_t n, KXMP4Reader* r);
int32_t KXMP4ReaderFieldSkip(uint32_t n, KXMP4Reader* r);
// File source after the header-only read: writes the parameter sets and the first video sample
// as one Annex-B picture into the ring; -1 when they are unknown or do not fit.
int32_t KXMP4ReaderWriteFirstPicture(MBUFFERSYS* ring, KXMP4Reader* r);
