#pragma once

#include <cstdarg>
#include <cstdint>

#include "util/container/mbuffer.h"

struct MBUFFERSYS;
struct KXAesEvpKey;
struct KXAesEvpStream;

// The data-unit parser of cloud recordings: segment bytes, as the cloud-storage client writes
// them into a byte ring, become audio and video frames with their records. A unit is a 32-byte
// big-endian header (magic F5 A7 93 DB) and a body of frames with 24-byte headers; units and
// frames carry CRC-16/ARC values, bodies or key frames may be AES-128-CBC encrypted.
//
// C-style module: step functions take the parser first, setters take it last and return 0.
// Frame data is never copied: the frame callback gets pointers into the rings (at most two
// pieces per frame, split at the ring's wrap) and answers how many bytes it took.
//
// Single-threaded: the owner steps the parser on one thread; the input ring's producer may run
// on another (the ring's own rules).

constexpr uint32_t CSCLIENTDX_MAGIC = 0xF5A793DBu;
constexpr int CSCLIENTDX_UNIT_HEADER_SIZE = 32;
constexpr int CSCLIENTDX_FRAME_HEADER_SIZE = 24;
constexpr int64_t CSCLIENTDX_DEFAULT_BASE_PTS = 900000;

// States of the step machine.
enum CSClientDXState : int32_t {
    CSCLIENTDX_STATE_UNIT_HEADER = 0,
    CSCLIENTDX_STATE_UNIT_CRC = 1,
    CSCLIENTDX_STATE_FRAME_HEADER = 2,
    CSCLIENTDX_STATE_FRAME_CRC = 3,
    CSCLIENTDX_STATE_FRAME_DATA = 4,
    CSCLIENTDX_STATE_ALIGNMENT = 5,
    CSCLIENTDX_STATE_DECRYPT = 6,
};

// Frame-record flag bits (bits 29-31 hold the record type).
constexpr uint32_t CSCLIENTDX_FLAG_KEY_FRAME = 1u << 28;      // video frame type 1
constexpr uint32_t CSCLIENTDX_FLAG_TYPE4_FRAME = 1u << 21;    // video frame type 4
constexpr uint32_t CSCLIENTDX_FLAG_DECODE_ONLY = 1u << 20;    // type-1 frame not shown
constexpr uint32_t CSCLIENTDX_FLAG_CODEC_CHANGED = 1u << 24;  // extra holds the codec id
constexpr uint32_t CSCLIENTDX_FLAG_MS_TIMESTAMP = 1u << 25;   // extra holds the ms timestamp
constexpr uint32_t CSCLIENTDX_RECORD_MEDIA = 0;
constexpr uint32_t CSCLIENTDX_RECORD_AUDIO_INFO = 1;
constexpr uint32_t CSCLIENTDX_RECORD_VIDEO_CODEC = 2;

struct CSClientDX;

// (user, media 0 video / 1 audio, first-data flag, last-chunk flag, frame-start flag, data,
// length, record) → bytes taken (0…length) or negative to refuse. Null data with length -1
// carries a record without data.
typedef int (*CSClientDXFrameCallback)(void* user, int media, int firstData, int lastChunk,
                                       int frameStart, const uint8_t* data, int length,
                                       MBUFFERFrameInfo* record);
// (user, new state, the unit's start timestamp when entering state 1, else 0).
typedef void (*CSClientDXStateCallback)(void* user, int state, int64_t startTimestamp);
// (parser, user, level 1 detail / 2 warning / 3 error, format, arguments).
typedef void (*CSClientDXLogFunction)(CSClientDX* parser, void* user, int level, const char* format,
                                      va_list args);

// Unit header, numbers in host order.
struct CSClientDXUnitHeader {
    uint32_t magic;
    uint32_t size;
    int64_t startTimestamp;
    uint8_t reserved;
    uint8_t encryptType;  // 0 none, 1 key frames and audio, 2 whole body
    uint8_t videoCodec;
    uint8_t audioCodec;
    uint8_t sampleRateIndex;
    uint8_t bitsPerSample;
    uint8_t channels;
    uint8_t alignment;
    uint16_t crc;
};

struct CSClientDXFrameHeader {
    int64_t timestamp;  // µs
    uint32_t dataLength;
    uint8_t media;           // 0 video, 1 audio
    uint8_t videoFrameType;  // 1 and 4 are key frames
    uint16_t crc;            // 0: not checked
    uint8_t flag;            // bit 0 decode only
};

struct CSClientDX {
    CSClientDXUnitHeader unit;
    CSClientDXFrameHeader frame;
    MBUFFERSYS* input;      // not owned
    MBUFFERSYS* decrypted;  // owned, made on first use
    KXAesEvpKey* key;       // owned, made by CSClientDXSetKey
    KXAesEvpStream* cipher;  // owned, made on first use: its library context serves every body
    void* user;
    CSClientDXFrameCallback onFrame;
    CSClientDXStateCallback onState;
    int32_t state;
    int32_t audioCodec;  // -1 none
    int32_t videoCodec;  // -1 none
    int32_t draining;
    int32_t decodeOnly;
    int32_t audioInfoPending;
    int32_t audioInfo[4];  // sample rate, channels, bits per sample, codec id
    int32_t audioInfoCodec;
    int32_t audioCodecChanged;
    int32_t videoCodecChanged;
    int32_t firstData[2];  // by media value: [0] video, [1] audio
    int32_t frameStart[2];
    uint32_t padding;  // alignment padding of the current frame
    int32_t discontinuity;
    int64_t remaining;  // body bytes of the unit still to parse
    int64_t basePts;    // negative: source timestamps pass through
    int64_t currentPts;
    int64_t lastSourceTs;   // -1 unknown
    int64_t frameInterval;  // -1 unknown
    int32_t logThreshold;
    CSClientDXLogFunction log;
    MBUFFER* audioQueue;  // the built-in queue sink's queues (not owned)
    MBUFFER* videoQueue;
};

int CSClientDXInit(CSClientDX* parser);
int CSClientDXDeinit(CSClientDX* parser);
int CSClientDXSetInput(MBUFFERSYS* ring, CSClientDX* parser);
int CSClientDXSetCallbacks(void* user, CSClientDXFrameCallback onFrame,
                           CSClientDXStateCallback onState, CSClientDX* parser);
// Key and IV as hexadecimal text; at most 32 digits of each are used.
int CSClientDXSetKey(const char* keyHex, const char* ivHex, CSClientDX* parser);
// Encrypted data waits for a new key.
int CSClientDXInvalidateKey(CSClientDX* parser);
int CSClientDXSetDraining(int draining, CSClientDX* parser);
int CSClientDXSetDecodeOnly(int on, CSClientDX* parser);
int CSClientDXMarkDiscontinuity(CSClientDX* parser);
int CSClientDXSetLog(int threshold, CSClientDXLogFunction log, CSClientDX* parser);
int CSClientDXSetBasePts(int64_t base, CSClientDX* parser);
// Installs CSClientDXQueueFrame as the frame sink over the two queues (the parser as user) and
// gives the queues the frames' time base (microseconds).
int CSClientDXSetFrameQueues(MBUFFER* audioQueue, MBUFFER* videoQueue, CSClientDX* parser);

int CSClientDXReset(CSClientDX* parser);
int CSClientDXRestart(int seconds, int rebase, CSClientDX* parser);

// 0 wait for input, 1 drained, 2 codec change, 3 no usable key, -1 malformed data, -3
// decryption failed.
int CSClientDXStep(CSClientDX* parser);
int CSClientDXIsDrained(const CSClientDX* parser);
int CSClientDXGetAudioCodec(const CSClientDX* parser);
int CSClientDXGetVideoCodec(const CSClientDX* parser);
// 1 when a chunk starts a new queued frame: the first-data flag, or the frame-start flag with
// an empty queue.
int CSClientDXIsNewFrame(const MBUFFER* queue, int firstData, int frameStart);
// The built-in frame sink; `user` is the parser.
int CSClientDXQueueFrame(void* user, int media, int firstData, int lastChunk, int frameStart,
                         const uint8_t* data, int length, MBUFFERFrameInfo* record);

void CSClientDXDefaultLog(CSClientDX* parser, void* user, int level, const char* format,
                          va_list args);
void CSClientDXLog(CSClientDX* parser, int level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
