#pragma once

#include <atomic>
#include <cstdint>

#include "util/base/kxerrormessagestash.h"
#include "util/base/kxwidgenerator.h"
#include "util/base/kxwmutex.h"
#include "util/base/kxwthread.h"
#include "util/container/kxarraylist.h"
#include "util/queue/kxwmsgqueue.h"

// The generic album: media items (pictures, recordings, search results) grouped into sections,
// and an asynchronous table of 256 requests whose finished entries are reported as result
// messages. Subclasses give the requests their meaning through the hooks (HandleRequest,
// HandleReply, HandleQueuedRequest, MakeResultMessage) and derive their own item records and
// sections from the ones below. See README.md beside this file for threads and locks.

// Base of every item record; owned by the item that points to it.
struct KXAlbumItemBasicInfo {
    KXAlbumItemBasicInfo() = default;
    virtual ~KXAlbumItemBasicInfo() = default;
    KXAlbumItemBasicInfo(const KXAlbumItemBasicInfo&) = default;
    KXAlbumItemBasicInfo& operator=(const KXAlbumItemBasicInfo&) = default;

    int32_t type = 0;
};

constexpr int32_t KXALBUM_ITEM_PICTURE = 1;
constexpr int32_t KXALBUM_ITEM_VIDEO = 2;
constexpr int KXALBUM_NAME_SIZE = 256;

// A file of the album: a picture (type 1) or a video (type 2).
struct KXAlbumItemInfo : KXAlbumItemBasicInfo {
    KXAlbumItemInfo() = default;
    KXAlbumItemInfo(const KXAlbumItemInfo& other) = default;
    KXAlbumItemInfo& operator=(const KXAlbumItemInfo& other);

    int64_t size = 0;                   // bytes
    int64_t time = 0;                   // seconds since 1970
    int32_t duration = 0;               // seconds
    char name[KXALBUM_NAME_SIZE] = {};  // file name without folder
};

// One element of a section; deleting it deletes its record.
struct KXAlbumItem {
    KXAlbumItem() = default;
    ~KXAlbumItem() { delete info; }
    KXAlbumItem(const KXAlbumItem&) = delete;
    KXAlbumItem& operator=(const KXAlbumItem&) = delete;

    int32_t reserved = 0;
    int32_t deleted = 0;  // 1: marked for removal
    KXAlbumItemBasicInfo* info = nullptr;
};

// Items that share a key time (an hour, a day, a year, or one channel's day).
class KXAlbumSection : public KXArrayList<KXAlbumItem> {
public:
    ~KXAlbumSection() override = default;

    // Appends an item holding the record, which the section then owns. 0; -1 (the record
    // deleted) when the item cannot be made or appended.
    int AddInfo(KXAlbumItemBasicInfo* record);
    // Removes, deleting them, the items marked deleted; the others keep their order.
    void PurgeDeleted();

    int32_t kind = 0;
    int64_t time = 0;
};

constexpr int32_t KXALBUM_SORT_ASCENDING = 1;
constexpr int32_t KXALBUM_SORT_DESCENDING = 2;
constexpr int32_t KXALBUM_GROUP_HOUR = 1;
constexpr int32_t KXALBUM_GROUP_DAY = 2;

class KXAlbumList : public KXArrayList<KXAlbumSection> {
public:
    ~KXAlbumList() override = default;

    // Orders the sections by time (stable insertion sort): ascending keeps equal times in
    // their order; descending moves a section only past a strictly earlier neighbour, and then
    // past the equal ones as well. Another order value changes nothing.
    void SortByTime();
    // Purges every section, then removes the sections left empty.
    void PurgeDeleted();
    // Removes one item, and its section when that is left empty. 0, or -1 for a bad index.
    int RemoveItem(uint32_t section, uint32_t item);
    // Deletes every item and keeps the sections.
    void ClearItems();

    int32_t sortOrder = KXALBUM_SORT_ASCENDING;
    int32_t grouping = 0;
};

constexpr int KXALBUM_REQUEST_COUNT = 256;
// Size of one record of a request's data block.
constexpr int KXALBUM_RECORD_SIZE = 256;

// States of a request entry.
enum : int32_t {
    KXALBUM_REQUEST_FREE = 1,
    KXALBUM_REQUEST_READY = 2,
    KXALBUM_REQUEST_QUEUED = 3,
    KXALBUM_REQUEST_AWAITING = 4,
    KXALBUM_REQUEST_DONE = 5,
};

// The peer's code for a failed authentication: a finished request that reports it and whose
// message the subclass keeps back is handled again.
constexpr int32_t KXALBUM_AUTH_RETRY_DETAIL = -40401;

struct KXAlbumRequest {
    int32_t type;        // chosen by the subclass; -1 when free
    int32_t id;          // -1 when free
    int32_t awaitedId;   // reply awaited in state 4; -1 when free
    int32_t state;       // KXALBUM_REQUEST_*
    int32_t progress;    // the subclass's own word, 0 at submission
    int64_t submitTick;  // milliseconds
    uint8_t cancelled;
    uint8_t errorsToHandler;  // error replies go to HandleReply
    void* data;               // C heap, `size` records of 256 bytes, owned
    int32_t size;
    KXWMsgQueue* resultQueue;
};

struct KXAlbumResult {
    int32_t result;
    int32_t detail;
};

class KXAlbum {
public:
    KXAlbum();
    // Does not stop the thread: the owner stops and joins it first.
    virtual ~KXAlbum();
    KXAlbum(const KXAlbum&) = delete;
    KXAlbum& operator=(const KXAlbum&) = delete;

    // ---- set-up and thread ----
    // Stores the queues, generator and stash. With useEvents and a reply queue, every put on
    // the reply queue wakes the working thread. 0.
    int Init(KXWMsgQueue* replyQueue, KXWMsgQueue* resultQueue, KXWIdGenerator* idGenerator,
             KXERRORMESSAGESTASH* stash, bool useEvents);
    int InitEventDriven(KXWMsgQueue* replyQueue, KXWMsgQueue* resultQueue,
                        KXWIdGenerator* idGenerator, KXERRORMESSAGESTASH* stash);
    // Starts the working thread "KXAlbum" unless it runs: 0, or -1 (logged) when it cannot be
    // started. Safe against a concurrent call.
    int StartThread();
    int StopThread();
    int JoinThread();
    int StopAndJoinThread();
    void LockTable();
    void UnlockTable();

    // ---- requests ----
    // Takes over `data` (C heap), freed on failure too. A null result queue is the default one.
    // The request id, or -1 when the table is full or the thread was stopped.
    virtual int SubmitRequest(int32_t type, void* data, int32_t size, KXWMsgQueue* resultQueue,
                              bool cancelSameType, bool handleNow, bool errorsToHandler);
    // The index of the entry that holds the id, or -1. Takes the table lock: never call it from
    // a hook that holds it.
    int FindRequest(int32_t requestId);
    // 1 when every entry is free.
    int IsIdle();
    void CancelRequestsOfType(int32_t type);
    // Work one entry (the serving thread, or the one owner thread that steps the table).
    void StepRequest(int index, KXAlbumResult* result);
    // The result's detail when it finished the entry, else 0.
    int32_t StepReply(int index, KXAlbumResult* result);
    void SetRequestState(KXAlbumRequest* entry, int32_t state);
    void ReleaseRequest(KXAlbumRequest* entry);
    // The entry at an index (0..255), or null; for tests and subclasses.
    KXAlbumRequest* GetRequest(int index);

    // ---- hooks ----
    virtual int HandleRequest(KXAlbumRequest* entry, KXAlbumResult* result);
    virtual int HandleReply(KXAlbumRequest* entry, KXAlbumResult* result);
    virtual int HandleQueuedRequest(KXAlbumRequest* entry, KXAlbumResult* result);
    // Fills the 544-byte result message; true keeps it back.
    virtual bool MakeResultMessage(KXWMsg* message, KXAlbumResult* result, KXAlbumRequest* entry);

    // ---- sections ----
    virtual void SortSections();
    virtual int SortSectionItems(uint32_t section);
    void SetSortOrder(int32_t order);
    void SetGroupMode(int32_t mode);

    // Accessors of the sections; none takes a lock (see README.md).
    uint32_t GetSectionCount() const;
    bool IsSectionIndexValid(uint32_t section) const;
    bool IsItemIndexValid(uint32_t section, uint32_t item) const;
    uint32_t GetItemCount(uint32_t section) const;
    uint32_t GetTotalItemCount() const;
    int64_t GetSectionTime(uint32_t section) const;
    int GetItemTime(uint32_t section, uint32_t item, int64_t* out) const;
    int GetItemDuration(uint32_t section, uint32_t item, int32_t* out) const;
    int GetItemSize(uint32_t section, uint32_t item, int64_t* out) const;
    int GetItemType(uint32_t section, uint32_t item, int32_t* out) const;
    // `out` holds KXALBUM_NAME_SIZE bytes.
    int GetItemName(uint32_t section, uint32_t item, char* out) const;
    int GetNextPosition(uint32_t section, uint32_t item, uint32_t* outSection,
                        uint32_t* outItem) const;
    int GetPrevPosition(uint32_t section, uint32_t item, uint32_t* outSection,
                        uint32_t* outItem) const;
    int GetFlatIndex(uint32_t section, uint32_t item) const;
    int GetPosition(uint32_t flatIndex, uint32_t* outSection, uint32_t* outItem) const;

    KXAlbumList* GetSections() { return &m_sections; }
    KXWMsgQueue* GetReplyQueue() const { return m_replyQueue; }
    KXWMsgQueue* GetDefaultResultQueue() const { return m_resultQueue; }
    KXERRORMESSAGESTASH* GetErrorStash() const { return m_stash; }
    int IsThreaded() const { return m_threaded.load(); }
    int IsRunning() const { return m_running.load(); }

protected:
    // The working thread's loop: passes over the table until stopped; one pass when there is
    // no working thread.
    int ServeRequests();
    // The state and cancelled flag of an entry, read under the table lock.
    int32_t LockedState(KXAlbumRequest* entry);
    bool LockedCancelled(KXAlbumRequest* entry);
    // Builds the result message of a finished entry and posts it unless the hook keeps it
    // back. Whether the hook kept it back.
    bool PostResult(KXAlbumRequest* entry, KXAlbumResult* result);

private:
    static intptr_t ThreadMain(void* self);
    const KXAlbumItemInfo* ItemInfo(uint32_t section, uint32_t item) const;
    bool AllFreeLocked() const;
    // Whether an entry is ready to be handled; the caller holds the table lock.
    bool AnyReadyLocked() const;

    std::atomic<int32_t> m_threaded;
    std::atomic<int32_t> m_running;
    KXWMutex m_tableLock;
    KXWMutex m_startLock;
    KXWThread m_thread;
    bool m_useEvents;
    KXWEvent m_event;
    KXAlbumRequest* m_requests;
    KXWMsgQueue* m_resultQueue;
    KXWMsgQueue* m_replyQueue;
    KXERRORMESSAGESTASH* m_stash;
    KXWIdGenerator* m_idGenerator;
    KXAlbumList m_sections;
};
