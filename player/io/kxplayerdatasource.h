#pragma once

#include <cstdint>

#include "player/engine/kxplayerformats.h"
#include "player/engine/kxplayermsg.h"

struct MBUFFER;
struct MBUFFERSYS;

// Results of KXPlayerDataSource::Process that the source reader acts on.
constexpr int kKXSourceNothing = 0;
constexpr int kKXSourceMediaKnown = 1;
constexpr int kKXSourceEnd = 2;
constexpr int kKXSourceMessage = 3;
constexpr int kKXSourceTextAndValue = 8;
constexpr int kKXSourceEventsPending = 9;
// Failure codes of the built-in sources.
constexpr int kKXSourceFailed = -1;
constexpr int kKXSourceTimeout = -3;
constexpr int kKXSourceNotFound = -4;
constexpr int kKXSourceBroken = -6;
constexpr int kKXSourceUnavailable = -7;
constexpr int kKXSourceTooManyRequests = -8;

// State words of a source.
enum KXPlayerSourceState : int32_t {
    KX_SOURCE_IDLE = 0,
    KX_SOURCE_RUNNING = 1,
    KX_SOURCE_HALTED = 2,
    KX_SOURCE_START = 3,
    KX_SOURCE_PAUSE = 4,
    KX_SOURCE_SEEK = 5,
    KX_SOURCE_CLOSE = 6,
    KX_SOURCE_SPEED = 7,
    KX_SOURCE_STOP = 8,
    KX_SOURCE_INFO_SENT = 10,
    KX_SOURCE_FORWARD = 14,
    KX_SOURCE_CONFIGURE = 15,
};

// Source kinds and media types.
constexpr int32_t kKXSourceKindFile = 0;
constexpr int32_t kKXSourceKindHttp = 1;
constexpr int32_t kKXSourceKindRtsp = 2;
constexpr int32_t kKXSourceKindMulti = 4;
constexpr int32_t kKXSourceKindMemory = 5;
constexpr int32_t kKXMediaUnknown = 0;
constexpr int32_t kKXMediaTs = 1;
constexpr int32_t kKXMediaMp4 = 2;
constexpr int32_t kKXMediaEs = 3;
constexpr int32_t kKXMediaAlaw = 4;
constexpr int32_t kKXMediaRtpFrames = 5;
constexpr int32_t kKXMediaMp3 = 6;

// The most bytes a byte source moves in one step.
constexpr int32_t kKXSourceBlockBytes = 40960;
constexpr int kKXSourceUrlSize = 512;
constexpr int kKXSourceEventTextSize = 48;
constexpr int kKXSourceSlotCount = 4;
// Slots 0 and 1 carry media; 2 and 3 a byte ring alone.
constexpr int kKXSourcePrimarySlots = 2;
// A frame queue that holds this many frames counts as full for the idle test.
constexpr int32_t kKXSourceQueueFullFrames = 128;

// A buffer set the engine assigned to the source; it belongs to one of the engine's programs.
struct KXPlayerOutputSlot {
    MBUFFER* video;
    MBUFFER* audio;
    MBUFFERSYS* ring;
    int32_t used;
    int32_t outputId;
};

// The input plug-in of the media engine. A source never runs on a thread of its own: the source
// reader owns it on the engine's read thread and calls every operation there, under the read
// thread's lock. Data a source receives on other threads reaches the read thread through frame
// queues and byte rings, which lock themselves.
//
// Required of a subclass: keep `state` current (the reader's close waits for state 0), return 1
// from Process once the media type is known, write only into used output slots and never more
// than a ring can take, return 0 from NeedsDemux when it delivers whole frames. The rest is
// optional; the base behaviour is given with each operation.
class KXPlayerDataSource {
public:
    KXPlayerDataSource();
    virtual ~KXPlayerDataSource() = default;
    KXPlayerDataSource(const KXPlayerDataSource&) = delete;
    KXPlayerDataSource& operator=(const KXPlayerDataSource&) = delete;

    // Stores the resume flag, the end position and the mode; a negative position enters state 3
    // (start) and keeps the stored position, another one is stored and enters state 5 (seek).
    // The base ignores the extra data. 0.
    virtual int Start(int64_t position, int64_t endPosition, int32_t positionMode,
                      int32_t resumeAfterSeek, const uint8_t* extra, int32_t extraLength);
    // Stores both values and enters state 7 unless keepState is set. 0.
    virtual int SetSpeed(int32_t numerator, int32_t denominator, int32_t keepState);
    // State 4. 0.
    virtual int Pause();
    // State 6 (close pending); sources that can release their medium at once do so and enter 0.
    virtual int Close();
    // One bounded step; the result codes are kKXSource*. The base does nothing (0).
    virtual int Process(int* didWork);
    // State 8; the arguments are ignored. 0.
    virtual int Stop(int32_t param, const uint8_t* payload);
    // A source message (type bits 20-23 = 1); ignored by the base.
    virtual int HandleMessage(const KXPlayerMsg* msg);
    // State 14 / state 15.
    virtual int Forward(const KXPlayerMsg* msg);
    virtual int Configure(const KXPlayerMsg* msg);
    // The byte position.
    virtual int64_t GetReceivedBytes(int32_t unused);
    // Duration in seconds and start time stamp (90 kHz); the base leaves both untouched.
    virtual int GetTimeInfo(int64_t* duration, int64_t* startStamp);
    virtual int SetLoop(int32_t loop);
    virtual int AckMediaInfo(int32_t program);
    virtual int AckProgramList(int32_t program);
    virtual int SetProgramQueues(int32_t program, MBUFFER* audio, MBUFFER* video);
    // 1 when the source carries out speed changes itself.
    virtual int HandlesSpeed();
    // 1 for a byte stream that a demultiplexer must split.
    virtual int NeedsDemux();
    // 1 when the source reports its codecs itself.
    virtual int HasCodecInfo();
    // The audio format of a frame source (the engine presets the codec to -1); the base
    // leaves the record untouched.
    virtual int GetAudioFormat(KXPlayerAudioFormat* format);
    virtual int SetWakeEvent(KXWEvent* event);
    // 1 when every used primary slot is full (the read thread may sleep).
    virtual int IsIdle();
    // The socket whose data the next step waits for, or -1 (the base: none known).
    virtual int GetWaitSocket();
    // Fills the message with pending event `index`: >= 0 posted, -11 skipped, else the end.
    virtual int GetEvent(KXPlayerMsg* msg, int32_t index);

    // Every field to its initial value, message and output slots emptied.
    void Init();
    // The used primary slot with output id 0, else the first used primary slot; null when none.
    KXPlayerOutputSlot* MainOutput();
    // Writes the bytes into the ring of every other used primary slot, as many as fit.
    void CopyToOtherOutputs(const KXPlayerOutputSlot* main, const uint8_t* data, int32_t length);
    // Moves the queue's frames (all but the newest) into every used primary slot's queue of that
    // medium. 0, or -1 without an output or when a copy fails.
    int MoveFrames(MBUFFER* queue, int isVideo);
    // The smallest free space of the rings of the used primary slots with output id 0; -1 none.
    int32_t MainOutputFree();
    // One step of the byte fan-out: the main ring's write pointer and its contiguous room
    // (capped at one block) in *room; null when there is no main output or no room.
    uint8_t* BeginBlock(int32_t* room, KXPlayerOutputSlot** main);
    // Copies the bytes written at the main ring's write pointer to the other slots, commits
    // them and adds them to the byte position (unless countBytes is 0).
    void CommitBlock(KXPlayerOutputSlot* main, int32_t count, int countBytes = 1);
    // Copies the URL bounded (cut with a NUL).
    void SetUrl(const char* url);
    // The event text, bounded.
    void SetEventText(const char* text);

    int32_t GetState() const { return state; }
    int32_t GetEventValue() const { return eventValue; }
    const char* GetEventText() const { return eventText; }
    int HasReceived() const { return bytePosition > 0 ? 1 : 0; }

    // Fields the reader and the engine read directly.
    int32_t state;
    int32_t speedNumerator;
    int32_t speedDenominator;
    int64_t startPosition;
    int64_t endPosition;
    int64_t bytePosition;
    int32_t positionMode;
    char url[kKXSourceUrlSize];
    int32_t resumeAfterSeek;
    int32_t eventValue;
    char eventText[kKXSourceEventTextSize];
    int32_t mediaType;
    int32_t audioCodec;
    int32_t videoCodec;
    int32_t sourceKind;
    KXPlayerMsg message;
    KXPlayerOutputSlot outputs[kKXSourceSlotCount];
};

// value x numerator / denominator in integers without overflowing on the way, saturated to the
// 64-bit range; 0 for a zero denominator. Sizes and positions come from outside (files, servers,
// callers), so their product may not fit 64 bits.
int64_t KXPlayerScale(int64_t value, int64_t numerator, int64_t denominator);

// Copies a credential into a fixed field, cut with a NUL when it is longer.
void KXPlayerCopyBounded(char* field, int fieldSize, const char* text);
