#pragma once

#include <cstdint>

#include "comm/server/kxwcloudstoragerecords.h"
#include "net/cloudstorage/csclientdx.h"
#include "net/cloudstorage/zorvacloudstorageclient.h"
#include "player/io/kxplayerdatasource.h"
#include "util/container/kxarraylist.h"

// Engine messages this source sends (after a step that returns 3).
constexpr uint32_t ZORVA_CS_MSG_MEDIA_INFO = 14;
constexpr uint32_t ZORVA_CS_MSG_MEDIA_START = 15;
constexpr int32_t ZORVA_CS_MEDIA_INFO_SUBCOMMAND = 0x8A;
constexpr int32_t ZORVA_CS_STATISTICS_SUBCOMMAND = 68;
// A track queue holding this many frames takes nothing more for now.
constexpr int32_t ZORVA_CS_MAX_QUEUED_FRAMES = 118;

// Result codes of Process besides the client's.
constexpr int ZORVA_CS_NO_KEY_WHILE_DRAINING = -1036;
constexpr int ZORVA_CS_DECRYPT_FAILED = -1035;
constexpr int ZORVA_CS_PARSE_TRUNCATED = -1046;

// The media engine's input for cloud-storage playback: the client downloads the recording into
// its byte ring, the data-unit parser turns the bytes into frames, and this source writes them
// into the engine's track queues, announces the codecs, reports progress and statistics and
// carries out the engine's start, seek, pause, speed and close.
//
// Threads: the engine's read thread calls every operation; the only shared structures are the
// track queues (which lock themselves) and, through the delegate, the index cache.
class ZorvaCloudStorageDataSource : public KXPlayerDataSource, public ZorvaCloudStorageClient {
public:
    // States besides the base's command states.
    static constexpr int32_t kStateMediaInfo = 9;
    static constexpr int32_t kStateMediaStart = 10;

    // Takes the reader; the delegate is borrowed.
    ZorvaCloudStorageDataSource(ZorvaCloudStorageDelegateBase* delegate, const char* deviceId,
                                ZorvaCloudStorageReader* reader, int singleEvent, int directLookup);
    ~ZorvaCloudStorageDataSource() override;

    // Data-source operations.
    int Start(int64_t position, int64_t timeBase, int32_t positionMode, int32_t resumeAfterSeek,
              const uint8_t* options, int32_t optionsLength) override;
    int SetSpeed(int32_t numerator, int32_t denominator, int32_t keepState) override;
    int Pause() override;
    // The engine closes the source through this slot: everything back to the start values.
    int Close() override;
    // 0 nothing, 2 end of stream, 3 an engine message is ready, 8 progress raised, else an error.
    int Process(int* didWork) override;
    int HandleMessage(const KXPlayerMsg* msg) override;
    int64_t GetReceivedBytes(int32_t unused) override;
    // A kind-2 reader gives its base time stamp; the HTTP reader leaves the values.
    int GetTimeInfo(int64_t* duration, int64_t* startStamp) override;
    int NeedsDemux() override;
    int HandlesSpeed() override;
    int GetAudioFormat(KXPlayerAudioFormat* format) override;
    // Gives the queues the frames' time base (microseconds); the engine attaches a program's
    // queues here before its render engine reads them.
    int SetProgramQueues(int32_t program, MBUFFER* audio, MBUFFER* video) override;
    int IsIdle() override;
    // The statistics report is the source's only pending event.
    int GetEvent(KXPlayerMsg* msg, int32_t index) override;

    // Client hooks.
    bool AllowError(int error) override;
    int OnEventStarted(const KXWCloudStorageEvent_s* event) override;
    int IsDrained() override;

    // Selector 0 in state 0 only: sub-command 68 and three big-endian 64-bit values (tick of the
    // first complete frame, now, bytes since the last report). -1 otherwise.
    int GetStatistics(KXPlayerMsg* msg, int selector);
    // The largest frame count of the medium's active queues (0 video, 1 audio).
    int32_t MaxQueuedFrames(int media);
    void SetServerAddress(const char* text);

    // Parser callbacks (the source is the user value).
    static int OnFrame(void* user, int media, int firstData, int lastChunk, int frameStart,
                       const uint8_t* data, int length, MBUFFERFrameInfo* record);
    static void OnParserState(void* user, int parserState, int64_t startTimestamp);

    CSClientDX* GetParser() { return &m_parser; }
    int32_t IsActive() const { return m_active; }
    int32_t IsMediaPending() const { return m_mediaPending; }
    int64_t GetFirstFrameTick() const { return m_firstFrameTick; }

protected:
    int frame(int media, int firstData, int lastChunk, int frameStart, const uint8_t* data,
              int length, MBUFFERFrameInfo* record);
    void resetPlayback();
    int fail(int error, int whileParsing);
    int parseStep();

    CSClientDX m_parser{};
    int64_t m_reportTick = 0;
    int64_t m_reportBytes = 0;
    int64_t m_firstFrameTick = 0;
    int32_t m_active = -1;
    int32_t m_mediaPending = 1;
    int32_t m_reportedProgress = -1;
};

// The recording download's source: plays the events of its own list, in order, instead of
// looking them up; a missing piece or an event without indexes ends it.
class ZorvaCloudStorageDataSourceQueue : public ZorvaCloudStorageDataSource {
public:
    ZorvaCloudStorageDataSourceQueue(ZorvaCloudStorageDelegateBase* delegate,
                                     ZorvaCloudStorageReader* reader, const char* deviceId);
    ~ZorvaCloudStorageDataSourceQueue() override;

    int FindEvent(int64_t time, KXWCloudStorageEvent_s* out) override;
    int NextEvent(int position, KXWCloudStorageEvent_s* record) override;
    bool AllowError(int error) override;

    // The owner fills the list before the start; the list owns its records.
    KXArrayList<KXWCloudStorageEvent_s>& GetEvents() { return m_events; }
    int32_t GetListPosition() const { return m_listPosition; }

private:
    KXArrayList<KXWCloudStorageEvent_s> m_events;
    int32_t m_listPosition = 0;
};
