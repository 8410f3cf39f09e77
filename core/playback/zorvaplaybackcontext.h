#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "comm/server/kxwzorvamediarecords.h"
#include "core/album/kxalbum.h"
#include "core/app/zorvabasetask.h"
#include "core/playback/zorvaplaybackid.h"
#include "util/base/kxwmutex.h"
#include "util/container/kxarraylist.h"

// The core's model of recording searches on the management server: which days of a year have
// recordings for a set of channels (the calendar) and which recordings a day has (the timeline
// and event list). Each search is an album request stepped by a ZorvaPlaybackTask on the core's
// executor; results are parsed into sections and reported on the album queue, and the widgets
// read the sections through the day queries. See README.md beside this file for the threads
// and locks.

class ZorvaAppContextInternal;
class ZorvaPlaybackContext;

constexpr int ZORVA_EVENT_TYPE_WORDS = 32;

// Request types of the context.
enum : int32_t {
    ZORVA_PLAYBACK_SEARCH_YEAR = 1,
    ZORVA_PLAYBACK_SEARCH_VIDEO = 2,
    ZORVA_PLAYBACK_SEARCH_VIDEO_V3 = 3,
};

// Granularity of a section look-up.
enum : int32_t {
    ZORVA_PLAYBACK_BY_YEAR = 1,
    ZORVA_PLAYBACK_BY_MONTH = 2,
    ZORVA_PLAYBACK_BY_DAY = 3,
};

// Step words of the playback task.
constexpr int32_t ZORVA_PLAYBACK_TASK_SERVE = 11;

// Records in a page: searchVideo asks 100 and counts a channel complete below 99; the
// version-3 search asks 500 and asks on while the total is 499 or more.
constexpr int ZORVA_SEARCH_VIDEO_PAGE = 100;
constexpr int ZORVA_SEARCH_VIDEO_LAST_PAGE_BELOW = 99;
constexpr int ZORVA_SEARCH_VIDEO_V3_PAGE = 500;
constexpr int ZORVA_SEARCH_VIDEO_V3_MORE_FROM = 499;

// A day of a year section: its local midnight.
struct ZorvaPlaybackDateInfo : KXAlbumItemBasicInfo {
    int64_t time = 0;
};

constexpr int ZORVA_PLAYBACK_EVENT_TEXT_SIZE = 256;

// One recording of a day, as the widgets receive it.
struct ZorvaPlaybackEventInfo : KXAlbumItemBasicInfo {
    ZorvaPlaybackEventInfo() = default;
    ZorvaPlaybackEventInfo(const ZorvaPlaybackEventInfo& other) = default;
    ZorvaPlaybackEventInfo& operator=(const ZorvaPlaybackEventInfo& other) = default;

    // Copies a search reply's recording (its 32 type words as they stand).
    void FillFromResult(const ZorvaSearchVideoResult& result);
    bool HasNoTypes() const;
    void SetTypes(const int32_t* types);

    int64_t startTime = 0;
    int64_t endTime = 0;
    int64_t size = 0;
    int32_t sourceType = 0;
    int32_t eventTypes[ZORVA_EVENT_TYPE_WORDS] = {};
    char sourceName[ZORVA_PLAYBACK_EVENT_TEXT_SIZE] = {};
    char sourceId[ZORVA_PLAYBACK_EVENT_TEXT_SIZE] = {};
};

// The sections of one channel: one per year (its days) or per day (its recordings). Its time
// is January 1 at 00:00 local time, or the day's local midnight.
class ZorvaPlaybackSection : public KXAlbumSection {
public:
    ~ZorvaPlaybackSection() override = default;

    bool HasNoFilter() const;
    void SetFilter(const int32_t* types);
    void ClearFilter();
    // The word-by-word OR of the event types of the section's recordings.
    void UnionEventTypes(int32_t* out) const;
    // The filter when one is set, else the union.
    void TypeSet(int32_t* out) const;

    ZorvaPlaybackID id;
    int32_t filter[ZORVA_EVENT_TYPE_WORDS] = {};
    int32_t state = 0;  // the version-3 reply's error code of the channel
};

// Sections of one kind with the semaphore that guards them. Every change and every read of
// the sections holds it for its whole length, so a reader never sees a half-built section.
class ZorvaPlaybackDataList : public KXArrayList<ZorvaPlaybackSection> {
public:
    ZorvaPlaybackDataList();
    ~ZorvaPlaybackDataList() override;

    void Lock() { KXWMutexLock(&m_lock); }
    void Unlock() { KXWMutexUnlock(&m_lock); }

    // The section of the id whose time falls in the same year, month or day (UTC+8 calendar)
    // as `time`, added when there is none; null when it cannot be added. The caller holds the
    // lock.
    ZorvaPlaybackSection* FindOrAddSection(const ZorvaPlaybackID& id, int64_t time,
                                           int granularity);
    // True for a null or empty list, or when no id has a section with an item at that time;
    // the sections are added on the way. Take the lock.
    bool NoResultsForIds(const KXArrayList<ZorvaPlaybackID>* ids, int64_t time, int granularity);
    bool NoResultsForId(const ZorvaPlaybackID& id, int64_t time, int granularity);

private:
    bool NoResultsForIdLocked(const ZorvaPlaybackID& id, int64_t time, int granularity);

    KXWMutex m_lock;
};

// What a context and its task share: the task lock and the running task. It outlives both, so
// the task never reaches a context that is gone, and the context never a task that is gone.
struct ZorvaPlaybackTaskLink;

class ZorvaPlaybackTask : public ZorvaBaseExecutorTask {
public:
    ZorvaPlaybackTask(ZorvaAppContextInternal* core, std::shared_ptr<ZorvaPlaybackTaskLink> link);
    ~ZorvaPlaybackTask() override;

    // Step -1: -1 (the executor deletes the task); 0: 0; 11: one pass over the context's
    // table (-1 once it is idle); another value: step and result -1, then 0.
    int Execute() override;

private:
    std::shared_ptr<ZorvaPlaybackTaskLink> m_link;
};

class ZorvaPlaybackContext : public KXAlbum {
public:
    ZorvaPlaybackContext();
    ~ZorvaPlaybackContext() override;

    // Binds the core: replies on its internal comm queue, results on its album queue, ids of
    // prefix 3, results texts in its stash. 0, or -1 without a core.
    int Setup(ZorvaAppContextInternal* core);

    // ---- searches ----
    // The days of `year` with recordings for the ids. 0 (the request id, -1 for a full table,
    // written to `requestId`), or -1 for bad arguments or a null `requestId`.
    int RequestSearchYear(int32_t* requestId, const ZorvaPlaybackID* ids, int count, int year,
                          int value, KXWMsgQueue* resultQueue);
    // The recordings of the day (its local midnight) for the ids, by searchVideo or, when the
    // server offers it, v3/searchVideo. 0 or -1 as above.
    int RequestSearch(int32_t* requestId, const ZorvaPlaybackID* ids, int count, int64_t day,
                      int value, KXWMsgQueue* resultQueue);
    // 2 or 3: the request type RequestSearch uses now.
    int SearchVideoType();

    // The album's submission, and the playback task when none runs: the request id, or the
    // executor's code when the task cannot be submitted.
    int SubmitRequest(int32_t type, void* data, int32_t size, KXWMsgQueue* resultQueue,
                      bool cancelSameType, bool handleNow, bool errorsToHandler) override;
    // One pass over the table under the task lock: -1 once the table is idle (the task is
    // forgotten and ends), else 0.
    int StepRequests();

    int HandleRequest(KXAlbumRequest* entry, KXAlbumResult* result) override;
    int HandleReply(KXAlbumRequest* entry, KXAlbumResult* result) override;
    int HandleQueuedRequest(KXAlbumRequest* entry, KXAlbumResult* result) override;
    bool MakeResultMessage(KXWMsg* message, KXAlbumResult* result, KXAlbumRequest* entry) override;

    // Clips a recording to the day (its local midnight), changing its times in place: false
    // when it lies wholly outside the day.
    static bool ClipEventToDay(ZorvaSearchVideoResult* recording, int64_t day);

    // ---- day queries ----
    // Appends copies of the day's recordings that pass its type set; the section's state word.
    int32_t GetDayEvents(KXArrayList<ZorvaPlaybackEventInfo>* out, const ZorvaPlaybackID& id,
                         int64_t day);
    // Every recording of the day, whatever its types.
    void CollectDayEventsUnfiltered(KXArrayList<ZorvaPlaybackEventInfo>* out,
                                    const ZorvaPlaybackID& id, int64_t day);
    int64_t GetDayFirstRecordTime(const ZorvaPlaybackID& id, int64_t day);
    int64_t GetDayLastRecordTime(const ZorvaPlaybackID& id, int64_t day);
    // The union of the day's types; 32 with convert 0, else the count of ToTypeList.
    int GetDayEventTypeMask(const ZorvaPlaybackID& id, int64_t day, int32_t* out, int convert);
    // As GetDayEventTypeMask with the day's type set (the filter when set).
    int GetDayEventFilter(const ZorvaPlaybackID& id, int64_t day, int32_t* out, int convert);
    bool SetDayEventFilter(const int32_t* types, const ZorvaPlaybackID& id, int64_t day);
    void ClearDayEventFilter(const ZorvaPlaybackID& id, int64_t day);
    // The filter becomes the union of the day's types without the given ones.
    bool ExcludeDayEventTypes(const int32_t* types, const ZorvaPlaybackID& id, int64_t day);
    bool HasRecordOnDay(int64_t time, const ZorvaPlaybackID& id);
    bool HasRecordOnDayAny(int64_t time, const ZorvaPlaybackID* ids, int count);
    void ClearYearResults();
    void ClearDayResults();
    int32_t GetSearchVideoUserId(const ZorvaPlaybackID& id);
    void SetSearchVideoUserId(const ZorvaPlaybackID& id, int32_t userId);

    // Whether an event's 32 type words pass a type set.
    static bool EventMatchesFilter(const int32_t* eventTypes, const int32_t* set);
    // For every word, equal, or both non-zero with every bit of b's word in a's.
    static bool MaskCovers(const int32_t* a, const int32_t* b);
    // The bit set as a list of type numbers (keep 0), and the count (see the day queries).
    static int ToTypeList(int32_t* words, int keep);

    ZorvaPlaybackDataList* GetYearResults() { return &m_yearResults; }
    ZorvaPlaybackDataList* GetDayResults() { return &m_dayResults; }
    ZorvaAppContextInternal* GetCore() const { return m_core; }
    // Whether a playback task runs now.
    bool HasTask();

private:
    friend class ZorvaPlaybackTask;
    // StepRequests with the task lock already held (the task's pass).
    int StepRequestsLocked();
    int HandleYearRequest(KXAlbumRequest* entry, KXAlbumResult* result);
    int HandleVideoRequest(KXAlbumRequest* entry, KXAlbumResult* result);
    int HandleVideoV3Request(KXAlbumRequest* entry, KXAlbumResult* result);
    int HandleYearReply(KXAlbumRequest* entry, KXAlbumResult* result);
    int HandleVideoReply(KXAlbumRequest* entry, KXAlbumResult* result);
    int HandleVideoV3Reply(KXAlbumRequest* entry, KXAlbumResult* result);
    void CollectDayEvents(KXArrayList<ZorvaPlaybackEventInfo>* out, ZorvaPlaybackSection* section,
                          const int32_t* set);
    int DayTypes(const ZorvaPlaybackID& id, int64_t day, int32_t* out, int convert, bool useFilter);
    bool KeepTypeList(const ZorvaPlaybackID& id);

    struct UserIdOrder {
        bool operator()(const ZorvaPlaybackID& a, const ZorvaPlaybackID& b) const { return a < b; }
    };

    ZorvaPlaybackDataList m_yearResults;
    ZorvaPlaybackDataList m_dayResults;
    std::shared_ptr<ZorvaPlaybackTaskLink> m_link;
    ZorvaAppContextInternal* m_core;
    KXWMutex m_userIdLock;
    std::map<ZorvaPlaybackID, int32_t, UserIdOrder> m_userIds;
};
