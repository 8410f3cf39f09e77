// The playback search context: set-up, the search requests with their handlers, the playback
// task that steps them on the executor, and the result messages.

#include "core/playback/zorvaplaybackcontext.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "comm/server/kxwcommhlzorva.h"
#include "core/app/zorvaaccountcontext.h"
#include "core/app/zorvaappcontextinternal.h"
#include "core/app/zorvamessagetexts.h"
#include "records/zorvaresultmessage.h"
#include "records/zorvautils.h"
#include "core/store/zorvastaticdata.h"
#include "util/base/kxwlog.h"
#include "util/base/kxwtimeutil.h"

// Shared by the context and its task through a shared_ptr, so the lock outlives whichever of the
// two goes first. Each side clears its own pointer under the lock, and the other side tests that
// pointer before using it.
struct ZorvaPlaybackTaskLink {
    ZorvaPlaybackTaskLink() { KXWMutexCreate(&lock); }
    ~ZorvaPlaybackTaskLink() { KXWMutexDestroy(&lock); }
    ZorvaPlaybackTaskLink(const ZorvaPlaybackTaskLink&) = delete;
    ZorvaPlaybackTaskLink& operator=(const ZorvaPlaybackTaskLink&) = delete;

    // The context's task lock: held over a whole pass and around the task pointer.
    KXWMutex lock = nullptr;
    // Not owned. Null tells SubmitRequest that no task serves the requests and that it has to
    // create one.
    ZorvaPlaybackTask* task = nullptr;
    // Null once the context is gone.
    ZorvaPlaybackContext* context = nullptr;
};

namespace {

constexpr char kUnknownPeerError[] = "未知错误: %d";
constexpr int kUtc8Seconds = 8 * 3600;

// The data block of a request: records of KXALBUM_RECORD_SIZE bytes, each value at the start
// of its record.
char* record(void* data, int index) {
    return static_cast<char*>(data) + static_cast<size_t>(index) * KXALBUM_RECORD_SIZE;
}

// Copies the bytes instead of casting the record's address, so the value needs no particular
// alignment inside the block. The caller has to know that the record exists.
template <typename T>
T readRecord(void* data, int index) {
    T value{};
    std::memcpy(&value, record(data, index), sizeof(value));
    return value;
}

template <typename T>
void writeRecord(void* data, int index, T value) {
    std::memcpy(record(data, index), &value, sizeof(value));
}

// Year block: year, value, n, then n (video id, storage id) pairs from record 3.
constexpr int kYearIdsAt = 3;
// Day block: day, value, paging start, n, then the pairs from record 4.
constexpr int kDayPagingAt = 2;
constexpr int kDayCountAt = 3;
constexpr int kDayIdsAt = 4;

// Pair i takes records at + 2i and at + 2i + 1: in a day block (at = 4) the second pair sits in
// records 6 and 7. No terminator is written, so the block must come zero-filled, as calloc
// delivers it.
void writeIds(void* data, int at, const ZorvaPlaybackID* ids, int count) {
    for (int i = 0; i < count; ++i) {
        std::memcpy(record(data, at + 2 * i), ids[i].videoDevId,
                    strnlen(ids[i].videoDevId, sizeof(ids[i].videoDevId) - 1));
        std::memcpy(record(data, at + 2 * i + 1), ids[i].storageDevId,
                    strnlen(ids[i].storageDevId, sizeof(ids[i].storageDevId) - 1));
    }
}

// The id count of a block, 0 when the block cannot hold that many pairs.
int blockIdCount(const KXAlbumRequest* entry, int countAt, int idsAt) {
    // Sizes are counted in records, not bytes, so the count record exists only if size is greater
    // than its index.
    if (entry->data == nullptr || entry->size <= countAt) {
        return 0;
    }
    const int32_t n = readRecord<int32_t>(entry->data, countAt);
    // A year block of 7 records has room for (7 - 3) / 2 = 2 pairs: a count of 2 passes, a count
    // of 3 gives 0. Callers can then loop to the result without checking the block again.
    if (n <= 0 || n > (entry->size - idsAt) / 2) {
        return 0;
    }
    return n;
}

ZorvaPlaybackID blockId(const KXAlbumRequest* entry, int idsAt, int index) {
    // The records are zero-filled beyond the copied text, so both texts are terminated.
    return ZorvaPlaybackID(record(entry->data, idsAt + 2 * index),
                           record(entry->data, idsAt + 2 * index + 1));
}

// The management server's id list of the request's ids.
void buildServerIds(const KXAlbumRequest* entry, int n, int idsAt,
                    KXArrayList<KXWZorvaPlaybackID_s>* out) {
    for (int i = 0; i < n; ++i) {
        const ZorvaPlaybackID id = blockId(entry, idsAt, i);
        auto* server = new (std::nothrow) KXWZorvaPlaybackID_s();
        // An id that finds no memory is left out and the others still go to the server, so the
        // list can be shorter than n.
        if (server == nullptr) {
            continue;
        }
        // The server's texts are 64 bytes: 63 characters of each id.
        std::memcpy(server->videoDevId, id.videoDevId,
                    strnlen(id.videoDevId, sizeof(server->videoDevId) - 1));
        std::memcpy(server->storageDevId, id.storageDevId,
                    strnlen(id.storageDevId, sizeof(server->storageDevId) - 1));
        // Once Add has returned 0 the list holds the entry; a refused one still belongs to this
        // function and is deleted here.
        if (out->Add(server) != 0) {
            delete server;
        }
    }
}

// The day of `t` on the UTC+8 calendar.
bool utc8Date(int64_t t, struct tm* out) {
    // Shifting first and then using gmtime_r makes the result independent of the process's time
    // zone: 57600, which is 16:00 UTC on 1 January 1970, becomes 86400 and reads as 2 January.
    const int64_t shifted = t + kUtc8Seconds;
    const time_t value = static_cast<time_t>(shifted);
    return gmtime_r(&value, out) != nullptr;
}

// 00:00:00 or 23:59:59 of the UTC+8 date of `day`, read as local time; the hour that mktime
// adds on a daylight-saving date is taken back, so the result is the local wall clock.
int64_t clipBound(int64_t day, bool end) {
    struct tm date {};
    // If the date cannot be broken down, the bound falls back to the given time itself.
    if (!utc8Date(day, &date)) {
        return day;
    }
    date.tm_hour = end ? 23 : 0;
    date.tm_min = end ? 59 : 0;
    date.tm_sec = end ? 59 : 0;
    // With tm_isdst at 0, mktime reads the fields as standard time and then sets the flag to what
    // really applies on that date, which the test below relies on.
    date.tm_isdst = 0;
    int64_t t = static_cast<int64_t>(mktime(&date));
    // In a process running at UTC+8 this term is 0: a day of 57600 gives 57600 as its start and
    // 143999 as its end.
    t += static_cast<int64_t>(KXWGetZoneOffsetHours() - 8) * 3600;
    // On a daylight-saving date mktime has normalised 00:00:00 to hour 1 and 23:59:59 to hour 0 of
    // the next day. The start can therefore take its shift from tm_hour, but the end would
    // subtract nothing, hence its fixed 3600.
    if (date.tm_isdst > 0) {
        t -= end ? 3600 : static_cast<int64_t>(date.tm_hour) * 3600;
    }
    return t;
}

// Cuts the text to size - 1 characters and zeroes the rest, so the result is terminated and holds
// no leftovers. The source need not be terminated, as at most textSize bytes of it are read; size
// must be at least 1.
void copyText(char* out, size_t size, const char* text, size_t textSize) {
    const size_t n = strnlen(text, std::min(size - 1, textSize));
    std::memcpy(out, text, n);
    std::memset(out + n, 0, size - n);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Records

void ZorvaPlaybackEventInfo::FillFromResult(const ZorvaSearchVideoResult& result) {
    startTime = result.startTime;
    endTime = result.endTime;
    size = static_cast<int64_t>(result.size);
    sourceType = result.sourceType;
    // Copies as many bytes as the destination has, so the result's videoTypes must not be shorter
    // than eventTypes.
    std::memcpy(eventTypes, result.videoTypes, sizeof(eventTypes));
    copyText(sourceName, sizeof(sourceName), result.sourceName, sizeof(result.sourceName));
    copyText(sourceId, sizeof(sourceId), result.sourceId, sizeof(result.sourceId));
}

bool ZorvaPlaybackEventInfo::HasNoTypes() const {
    for (int32_t word : eventTypes) {
        if (word != 0) {
            return false;
        }
    }
    return true;
}

// Reads ZORVA_EVENT_TYPE_WORDS words from the caller's array; null keeps the present types.
void ZorvaPlaybackEventInfo::SetTypes(const int32_t* types) {
    if (types != nullptr) {
        std::memcpy(eventTypes, types, sizeof(eventTypes));
    }
}

// An all-zero filter means that no filter is set, not that nothing is wanted; TypeSet depends on
// this reading.
bool ZorvaPlaybackSection::HasNoFilter() const {
    for (int32_t word : filter) {
        if (word != 0) {
            return false;
        }
    }
    return true;
}

void ZorvaPlaybackSection::SetFilter(const int32_t* types) {
    if (types != nullptr) {
        std::memcpy(filter, types, sizeof(filter));
    }
}

void ZorvaPlaybackSection::ClearFilter() {
    std::memset(filter, 0, sizeof(filter));
}

// ORs the type masks of the section's events into out, which must hold ZORVA_EVENT_TYPE_WORDS
// words. Events with first words 1 and 4 give 5; a section without events gives zeros.
void ZorvaPlaybackSection::UnionEventTypes(int32_t* out) const {
    std::memset(out, 0, sizeof(int32_t) * ZORVA_EVENT_TYPE_WORDS);
    for (int32_t i = 0; i < count; ++i) {
        // A section can also hold the date entries of a year search. The cast yields null for
        // them, and they add no types.
        const auto* event = dynamic_cast<const ZorvaPlaybackEventInfo*>(items[i]->info);
        if (event == nullptr) {
            continue;
        }
        for (int w = 0; w < ZORVA_EVENT_TYPE_WORDS; ++w) {
            out[w] |= event->eventTypes[w];
        }
    }
}

// The filter wins if it has a bit set; otherwise the types that occur in the held events are the
// set.
void ZorvaPlaybackSection::TypeSet(int32_t* out) const {
    if (HasNoFilter()) {
        UnionEventTypes(out);
    } else {
        std::memcpy(out, filter, sizeof(filter));
    }
}

ZorvaPlaybackDataList::ZorvaPlaybackDataList() : m_lock(nullptr) {
    KXWMutexCreate(&m_lock);
}

ZorvaPlaybackDataList::~ZorvaPlaybackDataList() {
    KXWMutexDestroy(&m_lock);
}

// Looks for a section with the same id whose time falls into the same year, month or day at UTC+8,
// and appends an empty one if there is none. An unknown granularity matches nothing, so it adds a
// section on each call. It takes no lock: the caller holds the list's lock for as long as it uses
// the section. Null means that memory ran out or the list refused the entry.
ZorvaPlaybackSection* ZorvaPlaybackDataList::FindOrAddSection(const ZorvaPlaybackID& id,
                                                              int64_t time, int granularity) {
    for (int32_t i = 0; i < count; ++i) {
        ZorvaPlaybackSection* section = items[i];
        if (section->id != id) {
            continue;
        }
        int same = 0;
        switch (granularity) {
            case ZORVA_PLAYBACK_BY_YEAR:
                same = KXWIsSameYear(section->time, time, 8);
                break;
            case ZORVA_PLAYBACK_BY_MONTH:
                same = KXWIsSameMonth(section->time, time, 8);
                break;
            case ZORVA_PLAYBACK_BY_DAY:
                same = KXWIsSameDay(section->time, time, 8);
                break;
            default:
                break;
        }
        if (same != 0) {
            return section;
        }
    }
    auto* section = new (std::nothrow) ZorvaPlaybackSection();
    if (section == nullptr) {
        return nullptr;
    }
    ZorvaPlaybackID::CopyIds(&section->id, &id);
    section->time = time;
    // A section that the list did not take has no other owner, so it is deleted before returning.
    if (Add(section) != 0) {
        delete section;
        return nullptr;
    }
    return section;
}

// The question has a side effect: an id without a section gets an empty one. A section that could
// not be created counts as having no results. The caller holds m_lock.
bool ZorvaPlaybackDataList::NoResultsForIdLocked(const ZorvaPlaybackID& id, int64_t time,
                                                 int granularity) {
    const ZorvaPlaybackSection* section = FindOrAddSection(id, time, granularity);
    return section == nullptr || section->GetCount() == 0;
}

bool ZorvaPlaybackDataList::NoResultsForIds(const KXArrayList<ZorvaPlaybackID>* ids, int64_t time,
                                            int granularity) {
    if (ids == nullptr || ids->GetCount() == 0) {
        return true;
    }
    // One lock covers the whole loop, so the answer describes a single state of the list and not a
    // mix of several.
    KXWMutexGuard guard(&m_lock);
    bool none = true;
    // Every id gets its section, as the look-up adds them on the way.
    for (int32_t i = 0; i < ids->GetCount(); ++i) {
        if (!NoResultsForIdLocked(*ids->Get(i), time, granularity)) {
            none = false;
        }
    }
    return none;
}

bool ZorvaPlaybackDataList::NoResultsForId(const ZorvaPlaybackID& id, int64_t time,
                                           int granularity) {
    KXWMutexGuard guard(&m_lock);
    return NoResultsForIdLocked(id, time, granularity);
}

// ---------------------------------------------------------------------------------------------
// The playback task

ZorvaPlaybackTask::ZorvaPlaybackTask(ZorvaAppContextInternal* core,
                                     std::shared_ptr<ZorvaPlaybackTaskLink> link)
    : ZorvaBaseExecutorTask(nullptr, core), m_link(std::move(link)) {}

ZorvaPlaybackTask::~ZorvaPlaybackTask() {
    KXWMutexGuard guard(&m_link->lock);
    // The link may already name a newer task: when the requests run idle the pointer is cleared,
    // and the next SubmitRequest can store a new task before this one is destroyed. Clearing it
    // unconditionally would make the context forget that newer task.
    if (m_link->task == this) {
        m_link->task = nullptr;
    }
}

int ZorvaPlaybackTask::Execute() {
    // Held over the whole pass, so the context cannot be destroyed while its requests are being
    // stepped.
    KXWMutexGuard guard(&m_link->lock);
    if (iStep == -1) {
        return -1;
    }
    if (iStep == 0) {
        return 0;
    }
    // An unknown step records the error and returns 0 once; the next pass finds -1 and ends the
    // task.
    if (iStep != ZORVA_PLAYBACK_TASK_SERVE) {
        iStep = -1;
        iError = -1;
        return 0;
    }
    ZorvaPlaybackContext* context = m_link->context;
    // The context went away between two passes. The link itself is still valid, because the task
    // holds a share of it.
    if (context == nullptr) {
        iStep = -1;
        return -1;
    }
    return context->StepRequestsLocked();
}

// ---------------------------------------------------------------------------------------------
// The context

ZorvaPlaybackContext::ZorvaPlaybackContext()
    : m_link(std::make_shared<ZorvaPlaybackTaskLink>()), m_core(nullptr), m_userIdLock(nullptr) {
    m_link->context = this;
    KXWMutexCreate(&m_userIdLock);
}

ZorvaPlaybackContext::~ZorvaPlaybackContext() {
    {
        // A running task ends on its next pass; it never reaches this context again.
        KXWMutexGuard guard(&m_link->lock);
        // Taking the lock has waited out a pass in progress. The task is only told to end, not
        // deleted, since it belongs to the executor.
        if (m_link->task != nullptr) {
            m_link->task->iStep = -1;
            m_link->task = nullptr;
        }
        m_link->context = nullptr;
    }
    m_core = nullptr;
    KXWMutexDestroy(&m_userIdLock);
    m_userIds.clear();
}

int ZorvaPlaybackContext::Setup(ZorvaAppContextInternal* core) {
    if (core == nullptr) {
        return -1;
    }
    m_core = core;
    return Init(core->GetCommQueue(1), core->GetAlbumQueue(0), ZorvaPlaybackIdGenerator(),
                core->GetErrorMessageStash(), false);
}

bool ZorvaPlaybackContext::HasTask() {
    KXWMutexGuard guard(&m_link->lock);
    return m_link->task != nullptr;
}

int ZorvaPlaybackContext::SearchVideoType() {
    if (m_core == nullptr) {
        return ZORVA_PLAYBACK_SEARCH_VIDEO;
    }
    const KXWZorvaModuleSpec_s* spec = m_core->GetPlatformModuleSpec();
    // The third entry of the spec's list decides: a count of 3 with the value 3 at index 2 selects
    // the V3 search, while a count of 2 selects the plain one without reading index 2. A missing
    // core or spec also gives the plain search.
    if (spec != nullptr && spec->iSearchVideoCount > 2 && spec->aiSearchVideo[2] == 3) {
        return ZORVA_PLAYBACK_SEARCH_VIDEO_V3;
    }
    return ZORVA_PLAYBACK_SEARCH_VIDEO;
}

// Packs the year, the value and the ids into one zero-filled block and submits it. A return of 0
// says that the block was built and handed on; what SubmitRequest returned, an id or an error
// code, is found in *requestId.
int ZorvaPlaybackContext::RequestSearchYear(int32_t* requestId, const ZorvaPlaybackID* ids,
                                            int count, int year, int value,
                                            KXWMsgQueue* resultQueue) {
    if (year <= 0 || ids == nullptr || count <= 0 || requestId == nullptr) {
        return -1;
    }
    // Three leading records and two for each id: 2 ids make 7 records.
    const int records = 2 * count + kYearIdsAt;
    // The zero fill is needed: writeIds copies the texts without terminators.
    void* block = std::calloc(static_cast<size_t>(records), KXALBUM_RECORD_SIZE);
    if (block == nullptr) {
        return -1;
    }
    writeRecord<int32_t>(block, 0, year);
    writeRecord<int32_t>(block, 1, value);
    writeRecord<int32_t>(block, 2, count);
    writeIds(block, kYearIdsAt, ids, count);
    *requestId =
        SubmitRequest(ZORVA_PLAYBACK_SEARCH_YEAR, block, records, resultQueue, true, false, false);
    return 0;
}

// Builds the day block and submits it under the search type that the platform supports at this
// moment; the type is stored with the request, so its later pages and replies stay on the same
// kind of search.
int ZorvaPlaybackContext::RequestSearch(int32_t* requestId, const ZorvaPlaybackID* ids, int count,
                                        int64_t day, int value, KXWMsgQueue* resultQueue) {
    // A search without ids would have no channel to work on.
    if (day <= 0 || ids == nullptr || count <= 0 || requestId == nullptr) {
        return -1;
    }
    const int records = 2 * count + kDayIdsAt;
    void* block = std::calloc(static_cast<size_t>(records), KXALBUM_RECORD_SIZE);
    if (block == nullptr) {
        return -1;
    }
    writeRecord<int64_t>(block, 0, day);
    writeRecord<int32_t>(block, 1, value);
    // A paging start of 0 marks the first page. The request handlers drop the day's old results
    // only when they see this value.
    writeRecord<int32_t>(block, kDayPagingAt, 0);
    writeRecord<int32_t>(block, kDayCountAt, count);
    writeIds(block, kDayIdsAt, ids, count);
    *requestId = SubmitRequest(SearchVideoType(), block, records, resultQueue, true, false, true);
    return 0;
}

int ZorvaPlaybackContext::SubmitRequest(int32_t type, void* data, int32_t size,
                                        KXWMsgQueue* resultQueue, bool cancelSameType,
                                        bool handleNow, bool errorsToHandler) {
    // The request enters the table before the task pointer is examined. With the idle test made
    // under the task lock, this order leaves no gap: either the running task still sees the
    // request, or it has already cleared the pointer and a new task is created below.
    const int id = KXAlbum::SubmitRequest(type, data, size, resultQueue, cancelSameType, handleNow,
                                          errorsToHandler);
    ZorvaPlaybackTask* task = nullptr;
    {
        KXWMutexGuard guard(&m_link->lock);
        if (m_link->task == nullptr && m_core != nullptr) {
            task = new (std::nothrow) ZorvaPlaybackTask(m_core, m_link);
            if (task != nullptr) {
                task->iStep = ZORVA_PLAYBACK_TASK_SERVE;
                // Stored before the task is submitted, so a second request arriving meanwhile
                // finds it and does not create another.
                m_link->task = task;
            }
        }
    }
    // Either a task is already serving the table or none could be created; the caller gets the
    // request's id in both cases.
    if (task == nullptr) {
        return id;
    }
    // Submitted without the task lock: a refused task is deleted inside, and its destructor
    // takes the lock to forget itself.
    const int rc = m_core->SubmitExecutorTask(task, 1, 1);
    if (rc != 0) {
        KXWLogPrint(ZORVA_LOG_MODULE, 2, "ZorvaPlaybackContext:: playback task not submitted %d\n",
                    rc);
        return rc;
    }
    return id;
}

int ZorvaPlaybackContext::StepRequests() {
    KXWMutexGuard guard(&m_link->lock);
    return StepRequestsLocked();
}

// One pass over the table. The caller holds the task lock; the handlers below then take the table
// lock and, inside it, the lock of a result list. Code that needs several of these locks has to
// take them in this order, or two threads can block each other.
int ZorvaPlaybackContext::StepRequestsLocked() {
    for (int i = 0; i < KXALBUM_REQUEST_COUNT; ++i) {
        // A fresh result for each slot, so the outcome of one request cannot leak into the next
        // one's message.
        KXAlbumResult result{0, 0};
        StepRequest(i, &result);
        StepReply(i, &result);
    }
    // The task is forgotten under the same lock that SubmitRequest takes to look for it, so a
    // later request starts a new task instead of relying on one that is about to end.
    if (IsIdle() != 0) {
        m_link->task = nullptr;
        return -1;
    }
    return 0;
}

// Admits a queued request only while no other request of its type awaits a reply. Otherwise the
// state stays as it is and the question is asked again on a later pass. Requests of different
// types do not hold each other up.
int ZorvaPlaybackContext::HandleQueuedRequest(KXAlbumRequest* entry, KXAlbumResult*) {
    LockTable();
    bool busy = false;
    for (int i = 0; i < KXALBUM_REQUEST_COUNT; ++i) {
        const KXAlbumRequest* other = GetRequest(i);
        if (other != entry && other->type == entry->type &&
            other->state == KXALBUM_REQUEST_AWAITING) {
            busy = true;
            break;
        }
    }
    if (!busy) {
        entry->state = KXALBUM_REQUEST_READY;
    }
    UnlockTable();
    return 0;
}

int ZorvaPlaybackContext::HandleRequest(KXAlbumRequest* entry, KXAlbumResult* result) {
    // Preset to failure, which stands for a type that the switch does not know; the three handlers
    // replace it.
    result->result = -1;
    result->detail = -1;
    LockTable();
    int state = entry->state;
    switch (entry->type) {
        case ZORVA_PLAYBACK_SEARCH_YEAR:
            state = HandleYearRequest(entry, result);
            break;
        case ZORVA_PLAYBACK_SEARCH_VIDEO:
            state = HandleVideoRequest(entry, result);
            break;
        case ZORVA_PLAYBACK_SEARCH_VIDEO_V3:
            state = HandleVideoV3Request(entry, result);
            break;
        default:
            state = KXALBUM_REQUEST_DONE;
            break;
    }
    // The handlers return the next state instead of setting it, so the state is written in one
    // place while the table is still locked.
    entry->state = state;
    UnlockTable();
    return 0;
}

// Answers a year search from the held results if it can, and asks the server otherwise. READY is
// not used here: the request is either done at once or awaits its single reply.
int ZorvaPlaybackContext::HandleYearRequest(KXAlbumRequest* entry, KXAlbumResult* result) {
    const int n = blockIdCount(entry, 2, kYearIdsAt);
    const int32_t year = readRecord<int32_t>(entry->data, 0);
    const int32_t value = readRecord<int32_t>(entry->data, 1);
    KXArrayList<KXWZorvaPlaybackID_s> serverIds;
    buildServerIds(entry, n, kYearIdsAt, &serverIds);

    // 1 January serves as the section's time; HandleYearReply computes the same value, so both
    // methods reach the same section.
    const int64_t t = KXWMakeTime(year, 1, 1, 0, 0, 0);
    bool held = false;
    m_yearResults.Lock();
    for (int i = 0; i < n; ++i) {
        const ZorvaPlaybackSection* section = m_yearResults.FindOrAddSection(
            blockId(entry, kYearIdsAt, i), t, ZORVA_PLAYBACK_BY_YEAR);
        // One id with held days is enough to serve the whole request without the server. The loop
        // still runs to its end, so every id has its section afterwards.
        if (section != nullptr && section->GetCount() > 0) {
            held = true;
        }
    }
    m_yearResults.Unlock();
    if (held) {
        // The calendar is served from what is held.
        *result = {0, 0};
        return KXALBUM_REQUEST_DONE;
    }
    KXWCOMMHLZORVA* comm = m_core != nullptr ? m_core->GetPlatformComm() : nullptr;
    const int sent =
        comm != nullptr ? comm->SearchYear(&serverIds, year, value, GetReplyQueue()) : -1;
    // HandleYearReply decodes the reply under this id.
    entry->awaitedId = sent;
    if (sent < 0) {
        *result = {sent, 0};
        return KXALBUM_REQUEST_DONE;
    }
    *result = {0, 0};
    return KXALBUM_REQUEST_AWAITING;
}

// Works through the channels one at a time: progress is the index of the current id, and the
// paging record holds the start of its next page. Each call sends one page request, and
// HandleVideoReply then decides between the next page and the next channel.
int ZorvaPlaybackContext::HandleVideoRequest(KXAlbumRequest* entry, KXAlbumResult* result) {
    const int n = blockIdCount(entry, kDayCountAt, kDayIdsAt);
    *result = {0, 0};
    // Also covers a block without valid ids, where n is 0.
    if (entry->progress >= n) {
        return KXALBUM_REQUEST_DONE;
    }
    const int64_t day = readRecord<int64_t>(entry->data, 0);
    const int32_t value = readRecord<int32_t>(entry->data, 1);
    const int32_t start = readRecord<int32_t>(entry->data, kDayPagingAt);
    ZorvaPlaybackID id = blockId(entry, kDayIdsAt, entry->progress);
    KXWCOMMHLZORVA* comm = m_core != nullptr ? m_core->GetPlatformComm() : nullptr;
    // The end of the range is inclusive, hence the - 1: with a page of P entries the first request
    // covers 0 to P - 1 and the next one starts at P.
    const int sent = comm != nullptr
                         ? comm->SearchVideo(id.ToServerForm(), day, value, start,
                                             start + ZORVA_SEARCH_VIDEO_PAGE - 1, GetReplyQueue())
                         : -1;
    entry->awaitedId = sent;
    int state;
    if (sent >= 0) {
        // Advanced on sending, so the reply handler only has to return READY to have the next page
        // requested.
        writeRecord<int32_t>(entry->data, kDayPagingAt, start + ZORVA_SEARCH_VIDEO_PAGE);
        // The old results go only once the first page was really requested; a failed send keeps
        // them. Later pages must not clear, as they add to the same section.
        if (start == 0) {
            m_dayResults.Lock();
            ZorvaPlaybackSection* section =
                m_dayResults.FindOrAddSection(id, day, ZORVA_PLAYBACK_BY_DAY);
            if (section != nullptr) {
                section->Clear();
            }
            m_dayResults.Unlock();
        }
        state = KXALBUM_REQUEST_AWAITING;
    } else {
        // The channel is skipped.
        entry->progress += 1;
        writeRecord<int32_t>(entry->data, kDayPagingAt, 0);
        state = KXALBUM_REQUEST_READY;
    }
    if (entry->progress >= n) {
        state = KXALBUM_REQUEST_DONE;
    }
    return state;
}

// Unlike the plain search, asks for all ids in one request, so the paging start is shared by the
// channels and progress is not used.
int ZorvaPlaybackContext::HandleVideoV3Request(KXAlbumRequest* entry, KXAlbumResult* result) {
    const int n = blockIdCount(entry, kDayCountAt, kDayIdsAt);
    const int64_t day = readRecord<int64_t>(entry->data, 0);
    const int32_t value = readRecord<int32_t>(entry->data, 1);
    const int32_t start = readRecord<int32_t>(entry->data, kDayPagingAt);
    KXArrayList<KXWZorvaPlaybackID_s> serverIds;
    buildServerIds(entry, n, kDayIdsAt, &serverIds);
    KXWCOMMHLZORVA* comm = m_core != nullptr ? m_core->GetPlatformComm() : nullptr;
    const int sent = comm != nullptr ? comm->SearchVideoV3(&serverIds, day, value, start,
                                                           start + ZORVA_SEARCH_VIDEO_V3_PAGE - 1,
                                                           GetReplyQueue())
                                     : -1;
    entry->awaitedId = sent;
    *result = {0, 0};
    if (sent < 0) {
        return KXALBUM_REQUEST_DONE;
    }
    writeRecord<int32_t>(entry->data, kDayPagingAt, start + ZORVA_SEARCH_VIDEO_V3_PAGE);
    // Only the first page clears, and it clears the section of each requested id, so a channel
    // that the reply leaves out shows no results of an earlier search.
    if (start == 0) {
        m_dayResults.Lock();
        for (int i = 0; i < n; ++i) {
            ZorvaPlaybackSection* section = m_dayResults.FindOrAddSection(
                blockId(entry, kDayIdsAt, i), day, ZORVA_PLAYBACK_BY_DAY);
            if (section != nullptr) {
                section->Clear();
            }
        }
        m_dayResults.Unlock();
    }
    return KXALBUM_REQUEST_AWAITING;
}

int ZorvaPlaybackContext::HandleReply(KXAlbumRequest* entry, KXAlbumResult* result) {
    // Year requests are submitted without errorsToHandler and start from failure here. The day
    // searches set it, so a result that came in with the reply stays in place for their handlers.
    if (entry->errorsToHandler == 0) {
        *result = {-1, -1};
    }
    LockTable();
    int state = entry->state;
    switch (entry->type) {
        case ZORVA_PLAYBACK_SEARCH_YEAR:
            state = HandleYearReply(entry, result);
            break;
        case ZORVA_PLAYBACK_SEARCH_VIDEO:
            state = HandleVideoReply(entry, result);
            break;
        case ZORVA_PLAYBACK_SEARCH_VIDEO_V3:
            state = HandleVideoV3Reply(entry, result);
            break;
        default:
            state = KXALBUM_REQUEST_DONE;
            break;
    }
    entry->state = state;
    UnlockTable();
    return 0;
}

// Replaces the held days of each channel that the reply covers. A channel that the reply does not
// cover keeps its section, and the request is done after this one reply.
int ZorvaPlaybackContext::HandleYearReply(KXAlbumRequest* entry, KXAlbumResult* result) {
    const int n = blockIdCount(entry, 2, kYearIdsAt);
    const int32_t year = readRecord<int32_t>(entry->data, 0);
    KXArrayList<ZorvaSearchYearResult> replies;
    KXWCOMMHLZORVA* comm = m_core != nullptr ? m_core->GetPlatformComm() : nullptr;
    if (comm != nullptr) {
        comm->OnSearchYear(entry->awaitedId, &replies);
    }
    const int64_t t = KXWMakeTime(year, 1, 1, 0, 0, 0);
    m_yearResults.Lock();
    for (int32_t r = 0; r < replies.GetCount(); ++r) {
        const ZorvaSearchYearResult* reply = replies.Get(r);
        int which = -1;
        // Replies are matched by the video device id alone, since their order need not be that of
        // the request. The first match wins.
        for (int i = 0; i < n && which < 0; ++i) {
            if (std::strncmp(blockId(entry, kYearIdsAt, i).videoDevId, reply->videoDevId,
                             ZORVA_PLAYBACK_ID_TEXT_SIZE) == 0) {
                which = i;
            }
        }
        if (which < 0) {
            // A reply entry that names none of the ids takes the id at its own position.
            if (r >= n) {
                continue;
            }
            which = r;
        }
        ZorvaPlaybackSection* section = m_yearResults.FindOrAddSection(
            blockId(entry, kYearIdsAt, which), t, ZORVA_PLAYBACK_BY_YEAR);
        if (section == nullptr) {
            continue;
        }
        // Cleared once per reply entry and before its days are added, so repeated searches do not
        // pile up duplicates.
        section->Clear();
        for (int32_t d = 0; d < reply->GetCount(); ++d) {
            const char* text = reply->Get(d)->date;
            // "MMDD": a text that is not a date of the year is the server's fault, never a day.
            if (strnlen(text, sizeof(reply->Get(d)->date)) < 4) {
                continue;
            }
            const char month[3] = {text[0], text[1], '\0'};
            const char mday[3] = {text[2], text[3], '\0'};
            const int m = std::atoi(month);
            const int dd = std::atoi(mday);
            // "0229" is kept for 2024 and dropped for 2023, whose February has 28 days. Letters
            // turn into 0 through atoi and fail the lower bounds.
            if (m < 1 || m > 12 || dd < 1 || dd > KXWDaysInMonth(year, m)) {
                continue;
            }
            auto* date = new (std::nothrow) ZorvaPlaybackDateInfo();
            if (date == nullptr) {
                continue;
            }
            date->time = KXWMakeTime(year, m, dd, 0, 0, 0);
            section->AddInfo(date);
        }
    }
    m_yearResults.Unlock();
    *result = {0, 0};
    return KXALBUM_REQUEST_DONE;
}

// Adds one page of recordings to the current channel's section. A short page completes the
// channel, which sends its message and moves progress on; a full page returns READY, and
// HandleVideoRequest asks for the next one.
int ZorvaPlaybackContext::HandleVideoReply(KXAlbumRequest* entry, KXAlbumResult* result) {
    const int n = blockIdCount(entry, kDayCountAt, kDayIdsAt);
    if (entry->progress >= n) {
        return KXALBUM_REQUEST_DONE;
    }
    const int64_t day = readRecord<int64_t>(entry->data, 0);
    const ZorvaPlaybackID id = blockId(entry, kDayIdsAt, entry->progress);
    KXArrayList<ZorvaSearchVideoResult> page;
    KXWCOMMHLZORVA* comm = m_core != nullptr ? m_core->GetPlatformComm() : nullptr;
    ZorvaAccountContext* account = m_core != nullptr ? m_core->GetAccountContext() : nullptr;
    const bool cloud = account != nullptr && account->IsCloudAccount() != 0;
    int32_t userId = 0;
    if (comm != nullptr) {
        // The user id is requested and stored only for a cloud account; otherwise the decoder gets
        // null in its place.
        comm->OnSearchVideo(entry->awaitedId, &page, cloud ? &userId : nullptr);
    }
    if (cloud) {
        SetSearchVideoUserId(id, userId);
    }
    m_dayResults.Lock();
    ZorvaPlaybackSection* section = m_dayResults.FindOrAddSection(id, day, ZORVA_PLAYBACK_BY_DAY);
    for (int32_t i = 0; i < page.GetCount() && section != nullptr; ++i) {
        // A copy, because the clipping changes the times in place.
        ZorvaSearchVideoResult recording = *page.Get(i);
        if (!ClipEventToDay(&recording, day)) {
            continue;
        }
        auto* event = new (std::nothrow) ZorvaPlaybackEventInfo();
        if (event != nullptr) {
            event->FillFromResult(recording);
            section->AddInfo(event);
        }
    }
    m_dayResults.Unlock();

    // Tests the number received, not the number kept: recordings dropped by the clipping still
    // fill a page, and counting only the kept ones could end the channel too early.
    if (page.GetCount() < ZORVA_SEARCH_VIDEO_LAST_PAGE_BELOW) {
        // The channel is complete: its own message, with its video device id as payload.
        entry->progress += 1;
        writeRecord<int32_t>(entry->data, kDayPagingAt, 0);
        KXWMsgRecord message{};
        // Fills only the parameters of the message; the id and the payload are set here. The
        // payload length leaves out a terminator, so a receiver must go by iDataLen.
        MakeResultMessage(&message.msg, result, entry);
        message.msg.iID = entry->id;
        const size_t length = strnlen(id.videoDevId, sizeof(id.videoDevId) - 1);
        message.msg.iDataLen = static_cast<int32_t>(length);
        std::memcpy(message.data, id.videoDevId, length);
        // A missing or refusing queue costs this channel's message only; the search goes on with
        // the next channel.
        if (entry->resultQueue == nullptr ||
            KXWMsgQueuePutNoDrop(&message.msg, entry->resultQueue) != 0) {
            KXWLogPrint(ZORVA_LOG_MODULE, 2,
                        "ZorvaPlaybackContext:: result of request %d not delivered\n", entry->id);
        }
    }
    if (entry->progress >= n) {
        // Every channel had its message: the request ends without another.
        entry->cancelled = 1;
        return KXALBUM_REQUEST_DONE;
    }
    return KXALBUM_REQUEST_READY;
}

// Stores one page that can hold recordings of several channels. The request either ends or returns
// READY, and HandleVideoV3Request then sends the next page from the advanced start.
int ZorvaPlaybackContext::HandleVideoV3Reply(KXAlbumRequest* entry, KXAlbumResult* result) {
    const int64_t day = readRecord<int64_t>(entry->data, 0);
    KXArrayList<ZorvaSearchMultiDevVideoResult> channels;
    int32_t total = 0;
    KXWCOMMHLZORVA* comm = m_core != nullptr ? m_core->GetPlatformComm() : nullptr;
    const int parsed =
        comm != nullptr ? comm->OnSearchVideoV3(entry->awaitedId, &channels, &total) : -1;
    int recordsInPage = 0;
    m_dayResults.Lock();
    for (int32_t c = 0; c < channels.GetCount(); ++c) {
        const ZorvaSearchMultiDevVideoResult* channel = channels.Get(c);
        // The reply's id may fill its field without a terminator; the extra zero byte closes it.
        char video[sizeof(channel->videoDevId) + 1] = {};
        char storage[sizeof(channel->storageDevId) + 1] = {};
        std::memcpy(video, channel->videoDevId, sizeof(channel->videoDevId));
        std::memcpy(storage, channel->storageDevId, sizeof(channel->storageDevId));
        const ZorvaPlaybackID id(video, storage);
        ZorvaPlaybackSection* section =
            m_dayResults.FindOrAddSection(id, day, ZORVA_PLAYBACK_BY_DAY);
        if (section == nullptr) {
            continue;
        }
        // The error code is kept per section, so one failing channel can be told apart while the
        // others show their recordings.
        section->state = channel->errorCode;
        // The count comes from the reply and indexes a fixed array, so it is held between 0 and
        // the array's limit.
        const int count = std::min(std::max(channel->count, 0), KXWZORVA_MAX_DAY_VIDEOS);
        // Summed over the channels, since they share the page, and taken before the clipping, so
        // dropped recordings still count as received.
        recordsInPage += count;
        for (int v = 0; v < count; ++v) {
            ZorvaSearchVideoResult recording = channel->videos[v];
            std::memset(recording.videoTypes, 0, sizeof(recording.videoTypes));
            const int32_t type = recording.videoType;
            // Type numbers start at 1 and map to one bit: 32 is bit 31 of word 0, 33 is bit 0 of
            // word 1. The shift is unsigned because bit 31 does not fit a signed one. A type
            // outside the range leaves the mask empty.
            if (type > 0 && type <= 32 * ZORVA_EVENT_TYPE_WORDS) {
                recording.videoTypes[(type - 1) / 32] =
                    static_cast<int32_t>(1u << static_cast<unsigned>((type - 1) % 32));
            }
            if (!ClipEventToDay(&recording, day)) {
                continue;
            }
            auto* event = new (std::nothrow) ZorvaPlaybackEventInfo();
            if (event != nullptr) {
                event->FillFromResult(recording);
                section->AddInfo(event);
            }
        }
    }
    m_dayResults.Unlock();
    *result = {parsed, 0};
    // Whether the total counts the day or the page is not settled: a short page ends the
    // search as well, so a total that never drops cannot make it ask forever.
    if (total < ZORVA_SEARCH_VIDEO_V3_MORE_FROM || recordsInPage < ZORVA_SEARCH_VIDEO_V3_PAGE) {
        return KXALBUM_REQUEST_DONE;
    }
    return KXALBUM_REQUEST_READY;
}

// Turns a result into the message's three parameters, with a text chosen by the outcome. It leaves
// the message's id and data alone and can change result->result, so a caller must not count on the
// old value afterwards.
bool ZorvaPlaybackContext::MakeResultMessage(KXWMsg* message, KXAlbumResult* result,
                                             KXAlbumRequest* entry) {
    // A detail code takes precedence: a result of 0 with a detail of 5 is reported as a peer error
    // with code 5.
    if (result->detail != 0) {
        // The peer returned an error code.
        result->result = ZORVA_EC_PEER_ERROR;
    }
    if (entry->type != ZORVA_PLAYBACK_SEARCH_YEAR && entry->type != ZORVA_PLAYBACK_SEARCH_VIDEO &&
        entry->type != ZORVA_PLAYBACK_SEARCH_VIDEO_V3) {
        return false;
    }
    char text[ZORVA_RESULT_TEXT_SIZE] = {};
    switch (result->result) {
        case 0:
            ZorvaGetMessageText(text, ZORVA_TEXT_SUCCESS);
            break;
        case ZORVA_EC_PEER_ERROR: {
            KXWCOMMHLZORVA* comm = m_core != nullptr ? m_core->GetPlatformComm() : nullptr;
            CommConfig* device = m_core != nullptr ? m_core->GetDeviceCommModel() : nullptr;
            // The platform's table is asked first, then the device's; the first to return 0 has
            // supplied the text. If neither knows the code, the text shows its number.
            if (comm != nullptr && comm->GetErrorMessage(result->detail, text, nullptr) == 0) {
                break;
            }
            if (device != nullptr && device->GetErrorMessage(result->detail, text, nullptr) == 0) {
                break;
            }
            std::snprintf(text, sizeof(text), kUnknownPeerError, result->detail);
            break;
        }
        case ZORVA_EC_TIMEOUT:
            ZorvaGetMessageText(text, ZORVA_TEXT_NETWORK_TIMEOUT);
            break;
        default:
            ZorvaGetMessageText(text, ZORVA_TEXT_FAILURE);
            break;
    }
    ZorvaResultMessage filled{};
    filled.InitFromStash(GetErrorStash(), result->result, result->detail, text);
    message->iParam0 = filled.msg.iParam0;
    message->iParam1 = filled.msg.iParam1;
    message->llParam = filled.msg.llParam;
    return false;
}

// Cuts a recording in place to the bounds of the day and returns false if nothing of it lies
// inside. In a process at UTC+8, a day of 57600 spans 57600 to 143999: a recording from 50000 to
// 60000 becomes 57600 to 60000, and one that starts at 144000 is dropped.
bool ZorvaPlaybackContext::ClipEventToDay(ZorvaSearchVideoResult* recording, int64_t day) {
    if (recording == nullptr || recording->startTime > recording->endTime) {
        return false;
    }
    // A recording belongs to the day it is clipped to: its local 00:00:00 to 23:59:59. Telling
    // the day on the UTC+8 calendar instead would, outside that zone, drop the local evening
    // (the UTC+8 date has already turned) and stretch a recording of the afternoon to 23:59:59.
    const int64_t first = clipBound(day, false);
    const int64_t last = clipBound(day, true);
    // Both bounds belong to the day, so a recording that touches one of them for a single second
    // is kept. On false the recording has not been changed.
    if (recording->endTime < first || recording->startTime > last) {
        return false;
    }
    recording->startTime = std::max(recording->startTime, first);
    recording->endTime = std::min(recording->endTime, last);
    return true;
}
