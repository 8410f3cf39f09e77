// The album library core: item records, sections, the request table and its working thread.

#include "core/album/kxalbum.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "util/base/kxwclock.h"
#include "util/base/kxwlog.h"

namespace {

constexpr int kAlbumLogModule = 2;
// Sleep between passes of a thread that is not woken by events.
constexpr int kPollSleepMs = 5;

// Puts an entry into its free state without releasing `data`, because the constructor calls it on
// entries that own nothing yet. For a used entry the data has to be freed first, as ReleaseRequest
// does, or the pointer is lost.
void resetEntry(KXAlbumRequest* entry) {
    entry->type = -1;
    entry->id = -1;
    entry->awaitedId = -1;
    entry->state = KXALBUM_REQUEST_FREE;
    entry->progress = 0;
    entry->submitTick = 0;
    entry->cancelled = 0;
    entry->errorsToHandler = 0;
    entry->data = nullptr;
    entry->size = 0;
    entry->resultQueue = nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Items, sections and lists

KXAlbumItemInfo& KXAlbumItemInfo::operator=(const KXAlbumItemInfo& other) {
    if (this != &other) {
        type = other.type;
        size = other.size;
        time = other.time;
        duration = other.duration;
        std::memcpy(name, other.name, sizeof(name));
        // The whole array is copied, whatever follows the end of the text, and the last byte is
        // then forced to zero so that the copy is terminated even if the source filled its array.
        name[sizeof(name) - 1] = '\0';
    }
    return *this;
}

// Takes over the record in every case but null: on failure it is already deleted, so the caller
// must not delete it again or go on using it.
int KXAlbumSection::AddInfo(KXAlbumItemBasicInfo* record) {
    if (record == nullptr) {
        return -1;
    }
    auto* item = new (std::nothrow) KXAlbumItem();
    if (item == nullptr) {
        delete record;
        return -1;
    }
    item->info = record;
    if (Add(item) != 0) {
        delete item;  // deletes the record with it
        return -1;
    }
    return 0;
}

// Closes the gaps in one pass and keeps the order. With a, b, c and b marked, a stays at 0, b is
// deleted, c moves to 1, and the count becomes 2.
void KXAlbumSection::PurgeDeleted() {
    int32_t kept = 0;
    for (int32_t k = 0; k < count; ++k) {
        if (items[k]->deleted == 1) {
            delete items[k];
        } else {
            items[kept++] = items[k];
        }
    }
    // The slots behind the kept items still hold pointers that were moved or deleted; they are
    // cleared so that no item is reachable twice.
    for (int32_t k = kept; k < count; ++k) {
        items[k] = nullptr;
    }
    count = kept;
}

// An insertion sort that moves the section pointers and leaves their contents alone. Any other
// sort order leaves the list as it is.
void KXAlbumList::SortByTime() {
    if (sortOrder != KXALBUM_SORT_ASCENDING && sortOrder != KXALBUM_SORT_DESCENDING) {
        return;
    }
    for (int32_t i = 1; i < count; ++i) {
        KXAlbumSection* moving = items[i];
        int32_t j = i;
        // The strict comparison keeps sections of equal time in their present order.
        if (sortOrder == KXALBUM_SORT_ASCENDING) {
            while (j > 0 && moving->time < items[j - 1]->time) {
                items[j] = items[j - 1];
                --j;
            }
        } else if (moving->time > items[j - 1]->time) {
            // Once it moves, a later section also passes the ones of its own time.
            while (j > 0 && moving->time >= items[j - 1]->time) {
                items[j] = items[j - 1];
                --j;
            }
        }
        items[j] = moving;
    }
}

void KXAlbumList::PurgeDeleted() {
    int32_t kept = 0;
    for (int32_t k = 0; k < count; ++k) {
        items[k]->PurgeDeleted();
        // Tested after the items were purged, so a section that has just lost its last item goes
        // too, as does one that was empty before.
        if (items[k]->GetCount() == 0) {
            delete items[k];
        } else {
            items[kept++] = items[k];
        }
    }
    for (int32_t k = kept; k < count; ++k) {
        items[k] = nullptr;
    }
    count = kept;
}

// Indexes above INT32_MAX are refused, since the containers take signed ones. Removing the last
// item also removes its section, so the sections behind it move down by one and positions held by
// the caller have to be looked up again.
int KXAlbumList::RemoveItem(uint32_t section, uint32_t item) {
    KXAlbumSection* s = Get(static_cast<int32_t>(section));
    if (s == nullptr || section > INT32_MAX || item > INT32_MAX ||
        s->RemoveAt(static_cast<int32_t>(item)) != 0) {
        return -1;
    }
    if (s->GetCount() == 0) {
        RemoveAt(static_cast<int32_t>(section));
    }
    return 0;
}

// Empties the sections but keeps them in the list, unlike PurgeDeleted, which drops empty ones.
void KXAlbumList::ClearItems() {
    for (int32_t k = 0; k < count; ++k) {
        items[k]->Clear();
    }
}

// ---------------------------------------------------------------------------------------------
// The album

KXAlbum::KXAlbum()
    : m_threaded(0),
      m_running(0),
      m_tableLock(nullptr),
      m_startLock(nullptr),
      m_thread{},
      m_useEvents(false),
      m_event{},
      m_requests(nullptr),
      m_resultQueue(nullptr),
      m_replyQueue(nullptr),
      m_stash(nullptr),
      m_idGenerator(nullptr) {
    KXWMutexCreate(&m_tableLock);
    KXWMutexCreate(&m_startLock);
    KXWEventCreate(&m_event);
    m_requests = new KXAlbumRequest[KXALBUM_REQUEST_COUNT];
    for (int i = 0; i < KXALBUM_REQUEST_COUNT; ++i) {
        resetEntry(&m_requests[i]);
    }
}

// The thread has to be stopped and joined before this runs, because it uses the locks, the event
// and the table that are destroyed here. Data of requests still in the table is freed, and no
// result is posted for them.
KXAlbum::~KXAlbum() {
    if (m_useEvents && m_replyQueue != nullptr) {
        // The queue outlives the album: it must not signal a destroyed event.
        KXWMsgQueueDetachEvent(&m_event, m_replyQueue);
    }
    KXWMutexDestroy(&m_tableLock);
    KXWMutexDestroy(&m_startLock);
    KXWEventDestroy(&m_event);
    for (int i = 0; i < KXALBUM_REQUEST_COUNT; ++i) {
        std::free(m_requests[i].data);
    }
    delete[] m_requests;
}

// Call it before StartThread: the thread reads these members without a lock. The queues, the id
// generator and the stash are kept as pointers and not deleted by the album, so they have to stay
// alive as long as it does.
int KXAlbum::Init(KXWMsgQueue* replyQueue, KXWMsgQueue* resultQueue, KXWIdGenerator* idGenerator,
                  KXERRORMESSAGESTASH* stash, bool useEvents) {
    m_replyQueue = replyQueue;
    m_resultQueue = resultQueue;
    m_idGenerator = idGenerator;
    m_stash = stash;
    m_useEvents = useEvents;
    if (useEvents && replyQueue != nullptr) {
        KXWMsgQueueSetEvents(&m_event, nullptr, replyQueue);
    }
    return 0;
}

int KXAlbum::InitEventDriven(KXWMsgQueue* replyQueue, KXWMsgQueue* resultQueue,
                             KXWIdGenerator* idGenerator, KXERRORMESSAGESTASH* stash) {
    return Init(replyQueue, resultQueue, idGenerator, stash, true);
}

intptr_t KXAlbum::ThreadMain(void* self) {
    KXWThreadSetName("KXAlbum");
    return static_cast<KXAlbum*>(self)->ServeRequests();
}

int KXAlbum::StartThread() {
    // Held across the whole start, so two callers cannot both find the thread absent and start it
    // twice. JoinThread takes the same lock.
    KXWMutexGuard guard(&m_startLock);
    if (m_running.load() != 0) {
        return 0;
    }
    if (m_threaded.load() != 0) {
        // A thread that was stopped but not joined yet: join it before a new one starts.
        KXWThreadJoin(&m_thread);
        m_threaded.store(0);
    }
    // Both flags are up before the thread serves, so its loop does not end at once.
    m_threaded.store(1);
    m_running.store(1);
    if (KXWThreadStart(&KXAlbum::ThreadMain, this, 0, &m_thread) != 0) {
        // Both flags go back to 0, which returns the album to the mode where a caller runs
        // ServeRequests itself.
        KXWLogPrint(kAlbumLogModule, 2, "Create Album Working Thread error\n");
        m_threaded.store(0);
        m_running.store(0);
        return -1;
    }
    return 0;
}

// Asks the thread to end without waiting for it. The flag falls before the signal, so a woken
// thread sees it. Until JoinThread has run, m_threaded stays 1, and SubmitRequest refuses new
// requests in that interval.
int KXAlbum::StopThread() {
    m_running.store(0);
    if (m_useEvents) {
        KXWEventSignalLocked(&m_event);
    }
    return 0;
}

// Waits until the loop has ended, so StopThread has to come first, and the album's own thread must
// not call it. Without a started thread it returns at once.
int KXAlbum::JoinThread() {
    KXWMutexGuard guard(&m_startLock);
    if (m_threaded.load() != 0) {
        KXWThreadJoin(&m_thread);
        m_threaded.store(0);
    }
    return 0;
}

int KXAlbum::StopAndJoinThread() {
    StopThread();
    return JoinThread();
}

void KXAlbum::LockTable() {
    KXWMutexLock(&m_tableLock);
}

void KXAlbum::UnlockTable() {
    KXWMutexUnlock(&m_tableLock);
}

// The caller holds the table lock, here and in AnyReadyLocked. A type of -1 marks a free entry, as
// resetEntry sets it.
bool KXAlbum::AllFreeLocked() const {
    for (int i = 0; i < KXALBUM_REQUEST_COUNT; ++i) {
        if (m_requests[i].type != -1) {
            return false;
        }
    }
    return true;
}

bool KXAlbum::AnyReadyLocked() const {
    for (int i = 0; i < KXALBUM_REQUEST_COUNT; ++i) {
        if (m_requests[i].type != -1 && m_requests[i].state == KXALBUM_REQUEST_READY) {
            return true;
        }
    }
    return false;
}

int KXAlbum::ServeRequests() {
    // Without a thread the caller drives the album: each call makes one pass over the table and
    // returns. With a thread the same pass repeats until StopThread.
    if (m_threaded.load() == 0) {
        KXAlbumResult result{0, 0};
        for (int i = 0; i < KXALBUM_REQUEST_COUNT; ++i) {
            result = {0, 0};
            StepRequest(i, &result);
            StepReply(i, &result);
        }
        return 0;
    }
    while (m_running.load() != 0) {
        KXAlbumResult result{0, 0};
        for (int i = 0; i < KXALBUM_REQUEST_COUNT; ++i) {
            // Cleared for each entry, so the outcome of one request cannot leak into the next.
            // Both steps of one entry share it.
            result = {0, 0};
            StepRequest(i, &result);
            StepReply(i, &result);
        }
        if (!m_useEvents) {
            KXWSleep(kPollSleepMs);
            continue;
        }
        // The tests run under the event's lock: a submission or a reply signals under it, so a
        // wake-up cannot slip in between the test and the wait.
        KXWEventLock(&m_event);
        // The table lock is taken inside the event lock. SubmitRequest gives up the table lock
        // before it signals, so the two are never waited for in opposite order.
        LockTable();
        const bool allFree = AllFreeLocked();
        const bool ready = AnyReadyLocked();
        UnlockTable();
        const bool noReply = m_replyQueue == nullptr || KXWMsgQueueIsEmpty(1, m_replyQueue) == 1;
        // The flag is tested again because StopThread may have run during the pass. A ready
        // request or a waiting reply skips the wait, and the next pass handles it at once.
        if (m_running.load() != 0 && noReply && !ready) {
            if (allFree) {
                KXWEventWait(&m_event);
            } else {
                // A request queued again while a conversion runs, or one awaiting a reply, is
                // looked at again shortly: nothing signals the player's progress, and going
                // round at once would keep a core busy for the whole conversion.
                KXWEventTimedWait(kPollSleepMs, &m_event);
            }
        }
        KXWEventUnlock(&m_event);
    }
    return 0;
}

// Takes over `data`, which must come from malloc or be null: it is freed here on refusal and in
// ReleaseRequest otherwise. Returns the new request's id, or -1 when the thread is stopping or the
// table is full.
int KXAlbum::SubmitRequest(int32_t type, void* data, int32_t size, KXWMsgQueue* resultQueue,
                           bool cancelSameType, bool handleNow, bool errorsToHandler) {
    if (m_threaded.load() != 0 && m_running.load() == 0) {
        std::free(data);
        return -1;
    }
    LockTable();
    KXAlbumRequest* chosen = nullptr;
    for (int i = 0; i < KXALBUM_REQUEST_COUNT; ++i) {
        KXAlbumRequest* entry = &m_requests[i];
        // The loop goes on after a free entry was found, so that later entries of this type are
        // marked as well. The marks stay even if no entry is free; marked requests give up their
        // entries in a later step, too late for this call.
        if (cancelSameType && entry->type == type) {
            entry->cancelled = 1;
        }
        if (chosen == nullptr && entry->state == KXALBUM_REQUEST_FREE) {
            chosen = entry;
        }
    }
    if (chosen == nullptr) {
        UnlockTable();
        std::free(data);
        return -1;
    }
    chosen->type = type;
    chosen->id = KXWIdGeneratorNext(m_idGenerator);
    chosen->submitTick = static_cast<int64_t>(KXWGetTickCount());
    chosen->data = data;
    chosen->size = size;
    chosen->errorsToHandler = errorsToHandler ? 1 : 0;
    chosen->resultQueue = resultQueue != nullptr ? resultQueue : m_resultQueue;
    chosen->progress = 0;
    chosen->cancelled = 0;
    // A ready request goes straight to HandleRequest, while a queued one passes through
    // HandleQueuedRequest first. The state is written under the lock with the other fields, so the
    // serving thread never sees a half-filled entry.
    chosen->state = handleNow ? KXALBUM_REQUEST_READY : KXALBUM_REQUEST_QUEUED;
    // Copied while the lock is held: once it is released, the thread may finish the request and
    // reset the entry before this method returns.
    const int32_t id = chosen->id;
    UnlockTable();
    if (m_useEvents) {
        KXWEventSignalLocked(&m_event);
    }
    return id;
}

// The index is true at the moment of the search; the entry can be released and reused once the
// lock is gone.
int KXAlbum::FindRequest(int32_t requestId) {
    KXWMutexGuard guard(&m_tableLock);
    for (int i = 0; i < KXALBUM_REQUEST_COUNT; ++i) {
        if (m_requests[i].id == requestId && m_requests[i].state != KXALBUM_REQUEST_FREE) {
            return i;
        }
    }
    return -1;
}

int KXAlbum::IsIdle() {
    KXWMutexGuard guard(&m_tableLock);
    return AllFreeLocked() ? 1 : 0;
}

// Sets a mark and leaves the release to the serving steps, so a hook at work on the entry keeps
// its data. No result is posted for a request found cancelled by those steps.
void KXAlbum::CancelRequestsOfType(int32_t type) {
    KXWMutexGuard guard(&m_tableLock);
    for (int i = 0; i < KXALBUM_REQUEST_COUNT; ++i) {
        if (m_requests[i].type == type) {
            m_requests[i].cancelled = 1;
        }
    }
}

KXAlbumRequest* KXAlbum::GetRequest(int index) {
    if (index < 0 || index >= KXALBUM_REQUEST_COUNT) {
        return nullptr;
    }
    return &m_requests[index];
}

// The lock covers this single read, and the state may change right after. The steps therefore read
// it again after each hook.
int32_t KXAlbum::LockedState(KXAlbumRequest* entry) {
    KXWMutexGuard guard(&m_tableLock);
    return entry->state;
}

bool KXAlbum::LockedCancelled(KXAlbumRequest* entry) {
    KXWMutexGuard guard(&m_tableLock);
    return entry->cancelled != 0;
}

void KXAlbum::SetRequestState(KXAlbumRequest* entry, int32_t state) {
    if (entry == nullptr) {
        return;
    }
    KXWMutexGuard guard(&m_tableLock);
    entry->state = state;
}

// The data is freed before the reset, which clears the pointer. Pointers to the entry stay valid
// afterwards, but they then point at a free slot that a new request may take.
void KXAlbum::ReleaseRequest(KXAlbumRequest* entry) {
    if (entry == nullptr) {
        return;
    }
    KXWMutexGuard guard(&m_tableLock);
    std::free(entry->data);
    resetEntry(entry);
}

bool KXAlbum::PostResult(KXAlbumRequest* entry, KXAlbumResult* result) {
    KXWMsgRecord message{};
    // True means that the hook holds the message back, so nothing is posted; StepReply uses this
    // for a retry.
    if (MakeResultMessage(&message.msg, result, entry)) {
        return true;
    }
    // Set after the hook, so the message carries the request's own id whatever the hook wrote
    // there.
    message.msg.iID = entry->id;
    // A full queue refuses the result instead of pushing out an older unread one.
    if (entry->resultQueue == nullptr ||
        KXWMsgQueuePutNoDrop(&message.msg, entry->resultQueue) != 0) {
        KXWLogPrint(kAlbumLogModule, 2, "KXAlbum:: result of request %d not delivered\n",
                    entry->id);
    }
    return false;
}

// Moves a request as far as it can go in one pass: queued, ready, done, released. Since the state
// is read again between the stages, a queued request that its hook turns to ready is handled in
// the same pass.
void KXAlbum::StepRequest(int index, KXAlbumResult* result) {
    KXAlbumRequest* entry = GetRequest(index);
    if (entry == nullptr || result == nullptr) {
        return;
    }
    // The state is read under the table lock: it publishes what a submitter wrote into the
    // entry. The hooks take the lock themselves where they need it.
    int32_t state = LockedState(entry);
    if (state == KXALBUM_REQUEST_FREE) {
        return;
    }
    if (!LockedCancelled(entry)) {
        if (state == KXALBUM_REQUEST_QUEUED) {
            HandleQueuedRequest(entry, result);
        }
        if (LockedState(entry) == KXALBUM_REQUEST_READY) {
            HandleRequest(entry, result);
        }
        // The mark is tested again because a cancel may have arrived while a hook was running; the
        // result is then dropped.
        if (!LockedCancelled(entry) && LockedState(entry) == KXALBUM_REQUEST_DONE) {
            PostResult(entry, result);
        }
    }
    state = LockedState(entry);
    // A cancelled request that awaits a reply is left for StepReply. There it is set to done,
    // skipped for posting because of its mark, and then released, all in the same pass.
    if ((LockedCancelled(entry) && state != KXALBUM_REQUEST_AWAITING) ||
        state == KXALBUM_REQUEST_DONE) {
        ReleaseRequest(entry);
    }
}

// Handles the requests that await a reply, and returns the detail of the result when one was due
// for posting, otherwise 0. A request that StepRequest has already released is found free and
// skipped.
int32_t KXAlbum::StepReply(int index, KXAlbumResult* result) {
    KXAlbumRequest* entry = GetRequest(index);
    if (entry == nullptr || result == nullptr) {
        return 0;
    }
    if (LockedState(entry) == KXALBUM_REQUEST_FREE) {
        return 0;
    }
    if (LockedState(entry) == KXALBUM_REQUEST_AWAITING) {
        if (LockedCancelled(entry)) {
            SetRequestState(entry, KXALBUM_REQUEST_DONE);
        } else if (m_replyQueue != nullptr) {
            KXWMsgRecord reply{};
            if (KXWMsgQueueFindById(entry->awaitedId, &reply.msg, 1, m_replyQueue) == 0) {
                const int32_t code = reply.msg.iParam0;
                const int32_t detail = reply.msg.iParam1;
                // Both numbers must be non-negative for success. A code of 0 with a detail of -3
                // takes the error path: the two go into the result, and the hook sees them only if
                // the request asked for errors; otherwise the request is done.
                if (code >= 0 && detail >= 0) {
                    HandleReply(entry, result);
                } else {
                    result->result = code;
                    result->detail = detail;
                    if (entry->errorsToHandler != 0) {
                        HandleReply(entry, result);
                    } else {
                        SetRequestState(entry, KXALBUM_REQUEST_DONE);
                    }
                }
            }
        }
    }
    int32_t finished = 0;
    if (!LockedCancelled(entry) && LockedState(entry) == KXALBUM_REQUEST_DONE) {
        finished = result->detail;
        // When the hook held the message back and the detail asks for a retry, the entry keeps its
        // data and goes back to ready, so the next StepRequest runs HandleRequest again. With any
        // other detail it is released below, even though nothing was posted.
        if (PostResult(entry, result) && result->detail == KXALBUM_AUTH_RETRY_DETAIL) {
            SetRequestState(entry, KXALBUM_REQUEST_READY);
            return finished;
        }
    }
    const int32_t state = LockedState(entry);
    if ((LockedCancelled(entry) && state != KXALBUM_REQUEST_AWAITING) ||
        state == KXALBUM_REQUEST_DONE) {
        ReleaseRequest(entry);
    }
    return finished;
}

// The base hooks do nothing. An override has to move the state on, because an entry left ready is
// handed to it again in every pass; its return value is not used by the steps.
int KXAlbum::HandleRequest(KXAlbumRequest*, KXAlbumResult*) {
    return 0;
}

// An override has to set a new state here: an entry left awaiting goes on looking for a reply with
// awaitedId.
int KXAlbum::HandleReply(KXAlbumRequest*, KXAlbumResult*) {
    return 0;
}

// Leaving the state queued means "not yet": the hook is called again in the next pass, which suits
// work whose progress has to be polled.
int KXAlbum::HandleQueuedRequest(KXAlbumRequest*, KXAlbumResult*) {
    return 0;
}

// False lets PostResult send the message as filled in so far; true keeps it from being sent.
bool KXAlbum::MakeResultMessage(KXWMsg*, KXAlbumResult*, KXAlbumRequest*) {
    return false;
}

// ---------------------------------------------------------------------------------------------
// Sections

void KXAlbum::SortSections() {
    if (m_sections.GetCount() == 0) {
        return;
    }
    m_sections.SortByTime();
    // The items follow after the sections have taken their final places, so the index passed on is
    // the one valid from now on. The base class leaves the order of the items alone.
    for (int32_t i = 0; i < m_sections.GetCount(); ++i) {
        SortSectionItems(static_cast<uint32_t>(i));
    }
}

int KXAlbum::SortSectionItems(uint32_t) {
    return 0;
}

void KXAlbum::SetSortOrder(int32_t order) {
    m_sections.sortOrder = order;
    SortSections();
}

// Stores the mode and nothing more; sections that already exist are not regrouped.
void KXAlbum::SetGroupMode(int32_t mode) {
    m_sections.grouping = mode;
}

uint32_t KXAlbum::GetSectionCount() const {
    return static_cast<uint32_t>(m_sections.GetCount());
}

bool KXAlbum::IsSectionIndexValid(uint32_t section) const {
    return section < GetSectionCount();
}

bool KXAlbum::IsItemIndexValid(uint32_t section, uint32_t item) const {
    return section < GetSectionCount() && item < GetItemCount(section);
}

// Gives 0 for an invalid index, so loops over items need no separate check of the section.
uint32_t KXAlbum::GetItemCount(uint32_t section) const {
    if (section >= GetSectionCount()) {
        return 0;
    }
    const KXAlbumSection* s = m_sections.Get(static_cast<int32_t>(section));
    return s != nullptr ? static_cast<uint32_t>(s->GetCount()) : 0;
}

uint32_t KXAlbum::GetTotalItemCount() const {
    uint32_t total = 0;
    for (uint32_t s = 0; s < GetSectionCount(); ++s) {
        total += GetItemCount(s);
    }
    return total;
}

// An index out of range gives 0, which looks the same as a section whose time is 0; use
// IsSectionIndexValid to tell them apart.
int64_t KXAlbum::GetSectionTime(uint32_t section) const {
    if (section >= GetSectionCount()) {
        return 0;
    }
    return m_sections.Get(static_cast<int32_t>(section))->time;
}

const KXAlbumItemInfo* KXAlbum::ItemInfo(uint32_t section, uint32_t item) const {
    if (!IsItemIndexValid(section, item)) {
        return nullptr;
    }
    const KXAlbumItem* entry =
        m_sections.Get(static_cast<int32_t>(section))->Get(static_cast<int32_t>(item));
    // A subclass may keep other records in its sections: those have no file fields.
    return entry != nullptr ? dynamic_cast<const KXAlbumItemInfo*>(entry->info) : nullptr;
}

// Like the getters after it, it leaves `out` untouched when it returns -1. That happens for an
// invalid position, a null `out` or a record without file fields.
int KXAlbum::GetItemTime(uint32_t section, uint32_t item, int64_t* out) const {
    const KXAlbumItemInfo* info = ItemInfo(section, item);
    if (info == nullptr || out == nullptr) {
        return -1;
    }
    *out = info->time;
    return 0;
}

int KXAlbum::GetItemDuration(uint32_t section, uint32_t item, int32_t* out) const {
    const KXAlbumItemInfo* info = ItemInfo(section, item);
    if (info == nullptr || out == nullptr) {
        return -1;
    }
    *out = info->duration;
    return 0;
}

int KXAlbum::GetItemSize(uint32_t section, uint32_t item, int64_t* out) const {
    const KXAlbumItemInfo* info = ItemInfo(section, item);
    if (info == nullptr || out == nullptr) {
        return -1;
    }
    *out = info->size;
    return 0;
}

int KXAlbum::GetItemType(uint32_t section, uint32_t item, int32_t* out) const {
    const KXAlbumItemInfo* info = ItemInfo(section, item);
    if (info == nullptr || out == nullptr) {
        return -1;
    }
    *out = info->type;
    return 0;
}

// Copies the whole array whatever the length of the name, so `out` must have room for
// sizeof(info->name) bytes.
int KXAlbum::GetItemName(uint32_t section, uint32_t item, char* out) const {
    const KXAlbumItemInfo* info = ItemInfo(section, item);
    if (info == nullptr || out == nullptr) {
        return -1;
    }
    std::memcpy(out, info->name, sizeof(info->name));
    out[sizeof(info->name) - 1] = '\0';
    return 0;
}

// Steps over empty sections. With 2, 0 and 3 items, the position after (0,1) is (2,0), and (2,2)
// has none, so -1 is returned and the outputs stay as they were.
int KXAlbum::GetNextPosition(uint32_t section, uint32_t item, uint32_t* outSection,
                             uint32_t* outItem) const {
    if (outSection == nullptr || outItem == nullptr || !IsItemIndexValid(section, item)) {
        return -1;
    }
    if (item + 1 < GetItemCount(section)) {
        *outSection = section;
        *outItem = item + 1;
        return 0;
    }
    // The next non-empty section.
    for (uint32_t s = section + 1; s < GetSectionCount(); ++s) {
        if (GetItemCount(s) > 0) {
            *outSection = s;
            *outItem = 0;
            return 0;
        }
    }
    return -1;
}

int KXAlbum::GetPrevPosition(uint32_t section, uint32_t item, uint32_t* outSection,
                             uint32_t* outItem) const {
    if (outSection == nullptr || outItem == nullptr || !IsItemIndexValid(section, item)) {
        return -1;
    }
    if (item > 0) {
        *outSection = section;
        *outItem = item - 1;
        return 0;
    }
    // The test comes before the decrement, so the unsigned counter ends cleanly at 0: from section
    // 2 the loop visits 1 and 0, and from section 0 it visits nothing.
    for (uint32_t s = section; s-- > 0;) {
        const uint32_t n = GetItemCount(s);
        if (n > 0) {
            *outSection = s;
            *outItem = n - 1;
            return 0;
        }
    }
    return -1;
}

// Counts the items of the sections before this one. With 2, 0 and 3 items, (2,1) gives 1 + 2 + 0 =
// 3.
int KXAlbum::GetFlatIndex(uint32_t section, uint32_t item) const {
    if (!IsItemIndexValid(section, item)) {
        return -1;
    }
    uint32_t flat = item;
    for (uint32_t s = 0; s < section; ++s) {
        flat += GetItemCount(s);
    }
    return static_cast<int>(flat);
}

// The reverse of GetFlatIndex: with the same counts, 3 becomes 1 after the first section, stays 1
// past the empty one, and is below 3 in the last, giving (2,1). An index at or beyond the total
// gives -1.
int KXAlbum::GetPosition(uint32_t flatIndex, uint32_t* outSection, uint32_t* outItem) const {
    if (outSection == nullptr || outItem == nullptr) {
        return -1;
    }
    uint32_t rest = flatIndex;
    for (uint32_t s = 0; s < GetSectionCount(); ++s) {
        const uint32_t n = GetItemCount(s);
        if (rest < n) {
            *outSection = s;
            *outItem = rest;
            return 0;
        }
        rest -= n;
    }
    return -1;
}
