#pragma once

#include <cstdint>

#include "comm/server/kxwcloudstoragerecords.h"
#include "util/container/mbuffersys.h"
#include "util/queue/kxqueue.h"

class ZorvaCloudStorageDelegateBase;
class ZorvaCloudStorageReader;

// The media key of the event being played: the reply's type and texts, and the key id they
// belong to. Cleared as a whole.
struct ZorvaCloudStorageKeyArea {
    char keyId[KXWCLOUDSTORAGE_KEY_SIZE + 1];
    KXWCloudStorageMediaKey_s key;
};

// Plays the cloud recordings of one device as a sequence of events: pages through each event's
// index list ahead of the reader, downloads the indexed pieces with byte ranges into a byte
// ring, fetches the media key whenever the key id changes and moves from event to event.
//
// A base class: the data source derives from it and hooks into the event loop (the virtual
// operations 4-10). It has no thread of its own: every operation runs on the thread that calls
// Step (the media engine's read thread), and nothing here blocks; every wait is a bounded number
// of retries of a non-blocking request.
class ZorvaCloudStorageClient {
public:
    static constexpr int kMaxFilterTypes = 20;
    static constexpr int32_t kIndexRingSize = 40;
    static constexpr int32_t kSingleIndexRingSize = 2;
    static constexpr int32_t kByteRingSize = 5 * 1024 * 1024;
    static constexpr int32_t kSingleByteRingSize = 1024 * 1024;
    static constexpr int kRetries = 2;

    // Result codes besides the reader's and the server's.
    static constexpr int kInProgress = -18;
    static constexpr int kIndexRequestFailed = -1040;
    static constexpr int kIndexReplyUnusable = -1041;
    static constexpr int kKeyRequestFailed = -1042;
    static constexpr int kKeyReplyUnusable = -1043;
    static constexpr int kOpenFailed = -1044;
    static constexpr int kForbidden = -1048;
    static constexpr int kNotIndexed = -1049;
    static constexpr int kServerError = -10;
    static constexpr int kServerNothingIndexed = -81800;

    // States.
    static constexpr int32_t kStateIdle = 0;
    static constexpr int32_t kStateChoose = 1;
    static constexpr int32_t kStateReading = 2;
    static constexpr int32_t kStatePieceDone = 3;
    static constexpr int32_t kStateSeeking = 4;

    // The client owns the reader; the delegate is borrowed.
    ZorvaCloudStorageClient(ZorvaCloudStorageDelegateBase* delegate,
                            ZorvaCloudStorageReader* reader, int singleEvent, int directLookup);
    virtual ~ZorvaCloudStorageClient();
    ZorvaCloudStorageClient(const ZorvaCloudStorageClient&) = delete;
    ZorvaCloudStorageClient& operator=(const ZorvaCloudStorageClient&) = delete;

    // -18 in progress, 0 finished (state 0), another negative value is an error.
    virtual int Step();
    // The position of the event that holds the time (a time in a gap moves to the next event's
    // start), copied out; negative when none.
    virtual int FindEvent(int64_t time, KXWCloudStorageEvent_s* out);
    // The event after the one at `position` (the record in, the next one out); negative when none.
    virtual int NextEvent(int position, KXWCloudStorageEvent_s* record);
    // True to accept an error as the end of the piece or page (the base accepts nothing).
    virtual bool AllowError(int error);
    // Hooks; a negative result stops the step with that error.
    virtual int OnEventStarted(const KXWCloudStorageEvent_s* event);
    virtual int OnEventFinished(const KXWCloudStorageEvent_s* event,
                                const ZorvaCloudStorageKeyArea* key);
    virtual int OnEventSegmentStarted(const KXWCloudStorageEvent_s* event,
                                      const KXWCloudStorageEventIndex_s* index);
    virtual int OnEventSegmentFinished(const KXWCloudStorageEvent_s* event,
                                       const KXWCloudStorageEventIndex_s* index);
    virtual int OnPopEventIndex(const KXWCloudStorageEvent_s* event,
                                const KXWCloudStorageEventIndex_s* index);
    // True when the byte ring is empty (the piece has been consumed).
    virtual int IsDrained();

    void SetDeviceId(const char* deviceId);
    // At most kMaxFilterTypes are kept.
    void SetEventTypeFilter(const int32_t* types, int count);
    // The start time of the chosen event, or a negative error.
    int64_t Seek(int64_t timeMs, int exactStart);
    void Reset();
    // Reset, then paging goes on from `pageStart` with no current event (state 1).
    void Restart(int32_t pageStart);
    // 1 in states 0 and 3: no more bytes will come for the current piece.
    int IsDraining() const;
    // 1 while a remembered key-frame piece is being played up to the seek target.
    int IsSeekPending() const;
    // The address of the server of the stage reached (index server at progress 7, media host at
    // 8 or 9), else null.
    const char* GetServerAddress() const;
    bool IsKind2Reader() const;

    // What the subclass reads and raises.
    MBUFFERSYS* GetByteRing() { return &m_bytes; }
    const ZorvaCloudStorageKeyArea& GetKeyArea() const { return m_key; }
    const KXWCloudStorageEvent_s& GetCurrentEvent() const { return m_event; }
    int GetCurrentPosition() const { return m_position; }
    int32_t GetClientState() const { return m_state; }
    int32_t GetProgress() const { return m_progress; }
    void RaiseProgress(int32_t level) {
        if (m_progress < level) {
            m_progress = level;
        }
    }
    int64_t GetTotalBytes() const { return m_totalBytes; }
    void SetBoundedRange(int on) { m_boundedRange = on ? 1 : 0; }
    int GetBoundedRange() const { return m_boundedRange; }
    int IsSingleEvent() const { return m_singleEvent; }
    int32_t GetNextPageStart() const { return m_nextPageStart; }
    int32_t GetIndexNumber() const { return m_indexNumber; }
    int32_t GetQueuedIndexes() const { return m_indexes.Count(); }
    ZorvaCloudStorageReader* GetReader() { return m_reader; }
    const char* GetDeviceId() const { return m_deviceId; }

protected:
    int PollIndexPage();
    int PollDecryptKey();
    int OpenSegment(const KXWCloudStorageEventIndex_s& index, int64_t offset);

    ZorvaCloudStorageDelegateBase* m_delegate;
    char m_deviceId[KXWCLOUDSTORAGE_KEY_SIZE + 1] = {};
    ZorvaCloudStorageKeyArea m_key{};
    int32_t m_singleEvent;
    int32_t m_progress = -1;
    int32_t m_readOffset = 0;
    int64_t m_totalBytes = 0;
    int32_t m_filter[kMaxFilterTypes] = {};
    int32_t m_filterCount = 0;
    KXQueue<KXWCloudStorageEventIndex_s> m_indexes;
    int32_t m_state = kStatePieceDone;
    ZorvaCloudStorageReader* m_reader;
    MBUFFERSYS m_bytes{};
    int32_t m_directLookup;
    int m_position = -1;
    KXWCloudStorageEvent_s m_event{};
    int32_t m_nextPageStart = -1;
    int32_t m_indexNumber = -1;
    int32_t m_pageTimeOffset = -1;
    int32_t m_indexRetries = kRetries;
    int32_t m_keyRetries = kRetries;
    int32_t m_readRetries = kRetries;
    int m_indexRequest = -1;
    int m_keyRequest = -1;
    int32_t m_boundedRange = 0;
    KXWCloudStorageEventIndex_s m_keyFrame{};
    int64_t m_seekTarget = 0;
    char m_segmentUrl[KXWCLOUDSTORAGE_URL_SIZE] = {};

private:
    int stepChoose();
    int stepRead();
    int stepSeek();
    int pageLimit() const;
    bool pageCanCome() const { return m_nextPageStart >= 0 || m_pageTimeOffset >= 0; }
    bool hasEvent() const { return m_position >= 0 && m_event.lTimestamp != -1; }
    int64_t indexBase() const {
        return m_event.iReserved == 1 ? m_event.lLeading : m_event.lTimestamp;
    }
    void clearKey();

    // The piece being read: its index and the range it was opened with (length -1 open-ended),
    // so that a reopen after a failure and the drop of finished indexes refer to the piece, not
    // to the reader's last request.
    KXWCloudStorageEventIndex_s m_openIndex{};
    int64_t m_openOffset = -1;
    int64_t m_openLength = -1;
    int32_t m_pageAsked = 0;
};
