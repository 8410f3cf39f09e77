/*
 * Runs executor tasks that ask the management server for event counts, calendar days, event pages,
 * deletions and device storage information, and feeds the cloud-storage index cache from the
 * replies. OnTaskStart checks the comm and cache a task needs and goes straight to the stop state
 * when one is missing, so the send and response steps use them unchecked. A response step parses
 * the reply by iCommID and calls Finish, with -1 to end or a step number to send again. The
 * whole-day query differs: it submits range queries as separate tasks and collects their results
 * from the app queue.
 */
#include "core/tasks/zorvacloudeventtasks.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "comm/server/kxwcommhlzorva.h"
#include "comm/server/kxwcommhlzorvacloud.h"
#include "core/app/zorvaaccountcontext.h"
#include "core/app/zorvaappcontextinternal.h"
#include "core/app/zorvamessagetexts.h"
#include "records/zorvaregiondevice.h"
#include "records/zorvaresultmessage.h"
#include "records/zorvautils.h"
#include "core/store/zorvadevicelistcontext.h"
#include "core/store/zorvaregiontree.h"
#include "net/cloudstorage/zorvacloudstorageindexcache.h"
#include "util/base/kxwlog.h"
#include "util/queue/kxwexecutor.h"

namespace {

// Copies at most N - 1 characters and terminates the text, so a longer one is cut to fit. A null
// text gives an empty string.
template <size_t N>
void copyText(char (&out)[N], const char* text) {
    const size_t length = text != nullptr ? strnlen(text, N - 1) : 0;
    std::memcpy(out, text != nullptr ? text : "", length);
    out[length] = '\0';
}

bool isCloudAccount(ZorvaAppContextInternal* context) {
    ZorvaAccountContext* account = context != nullptr ? context->GetAccountContext() : nullptr;
    return account != nullptr && account->IsCloudAccount() != 0;
}

// Gives null both for a missing comm and for one of another class, so a start check on the result
// covers both cases.
KXWCOMMHLZORVACLOUD* cloudComm(ZorvaAppContextInternal* context) {
    return context != nullptr ? dynamic_cast<KXWCOMMHLZORVACLOUD*>(context->GetZorvaCloudComm())
                              : nullptr;
}

// The number of "eventList" entries of a getEventListByPage reply (counted by their
// timestamps); 0 when there are none or the reply cannot be read.
int eventCount(KXWCOMMHLZORVA* comm, int commId) {
    const int count =
        comm->GetInstanceCount("timestamp", "eventList", commId, "getEventListByPage");
    // A negative count would become a huge size in the size_t cast of readEvents.
    return std::max(count, 0);
}

// Parses `count` events of the reply into `events` and the next start into `next`; the
// parser's code.
int readEvents(KXWCOMMHLZORVA* comm, int commId, int count,
               std::vector<KXWCloudStorageEvent_s>* events, int64_t* next) {
    // Sized before the parse, because the parser gets a bare array and a count and cannot grow the
    // vector.
    events->assign(static_cast<size_t>(count), KXWCloudStorageEvent_s{});
    return comm->OnGetEventListByPage(events->data(), count, next, commId);
}

// 60 * 60 * 1000 ms. Twenty-four of these make kDayMs, so the day query covers the same span
// whether it is split into hours or not.
constexpr int64_t kHourMs = 3600000;
constexpr int64_t kDayMs = 86400000;
constexpr int kCloudPageSize = 10;
constexpr int kPrivatePageSize = 100;
constexpr int kStoragePageSize = 100;
// Enough for "%lld" of any int64 and the terminator.
constexpr size_t kTimestampTextSize = 32;

}  // namespace

// ---------------------------------------------------------------------------------------------
// ZorvaAppCloudGetEventCountOfDateTask

ZorvaAppCloudGetEventCountOfDateTask::ZorvaAppCloudGetEventCountOfDateTask(
    uint32_t* requestId, ZorvaAppContextInternal* context)
    : ZorvaSimpleBaseExecutorTask(requestId, context) {}

void ZorvaAppCloudGetEventCountOfDateTask::OnTaskStart() {
    if (pAppContext->GetPlatformComm() == nullptr) {
        iError = ZORVA_EC_FAILED;
        iState = STATE_STOP;
    }
}

int32_t ZorvaAppCloudGetEventCountOfDateTask::OnTaskSendCommand(int) {
    return pAppContext->GetPlatformComm()->GetEventCountOfDate(szDevID, szDate,
                                                               pAppContext->GetCommQueue(1));
}

// Parses only after a good reply. A parser failure keeps its own code in iRval, while iError gets
// the general failure code that OnTaskStop tests to decide whether the count is sent along.
void ZorvaAppCloudGetEventCountOfDateTask::OnTaskGetResponse(int) {
    if (iError == 0) {
        const int rc = pAppContext->GetPlatformComm()->OnGetEventCountOfDate(&iEventCount, iCommID);
        if (rc != 0) {
            iRval = rc;
            iError = ZORVA_EC_FAILED;
        }
    }
    Finish(-1);
}

void ZorvaAppCloudGetEventCountOfDateTask::OnTaskStop() {
    PostResultFromStash(ZORVA_TEXT_SUCCESS, ZORVA_TEXT_FAILURE, ZORVA_TEXT_NETWORK_TIMEOUT,
                        iError == 0 ? ZORVA_RESULT_VALUE : ZORVA_RESULT_PLAIN, iEventCount, -1,
                        nullptr);
}

// ---------------------------------------------------------------------------------------------
// ZorvaAppCloudStorageGetEventCalendarTask

ZorvaAppCloudStorageGetEventCalendarTask::ZorvaAppCloudStorageGetEventCalendarTask(
    uint32_t* requestId, ZorvaAppContextInternal* context)
    : ZorvaSimpleBaseExecutorTask(requestId, context) {}

void ZorvaAppCloudStorageGetEventCalendarTask::OnTaskStart() {
    if (pAppContext->GetPlatformComm() == nullptr ||
        pAppContext->GetCloudStorageIndexCache() == nullptr) {
        iError = ZORVA_EC_FAILED;
        iState = STATE_STOP;
        return;
    }
    // Step 11 selects the current project on the server and step 12 asks for the calendar, so the
    // selection is answered before the calendar request goes out.
    iStep = 11;
}

int32_t ZorvaAppCloudStorageGetEventCalendarTask::OnTaskSendCommand(int step) {
    KXWCOMMHLZORVA* comm = pAppContext->GetPlatformComm();
    if (step == 11) {
        char projectId[ZORVA_TREE_ID_SIZE] = {};
        ZorvaDeviceListContext* devices = pAppContext->GetDeviceListContext();
        if (devices != nullptr) {
            // The id is copied under the tree lock and the lock released before the request, so
            // the tree is not held while the comm works.
            devices->LockTree();
            copyText(projectId, devices->GetCurrentProject()->projectId);
            devices->UnlockTree();
        }
        if (projectId[0] != '\0') {
            return comm->SetCurrentProject(projectId, pAppContext->GetCommQueue(1));
        }
        // No project selected: there is nothing to select, so the calendar is asked at once.
        iStep = 12;
    }
    // Reached in step 12, or directly from step 11 without a project. In that case iStep has to be
    // 12 already: OnTaskGetResponse goes by the step, and with 11 it would take the calendar reply
    // for the selection's and ask for the calendar a second time.
    return comm->GetEventCalendar(szDevID, szStartDate, szEndDate, pAppContext->GetCommQueue(1));
}

void ZorvaAppCloudStorageGetEventCalendarTask::OnTaskGetResponse(int step) {
    if (iError != 0) {
        Finish(-1);
        return;
    }
    if (step == 11) {
        Finish(12);
        return;
    }
    KXWCOMMHLZORVA* comm = pAppContext->GetPlatformComm();
    const int count = std::max(comm->GetArrayCount("dateList", iCommID, "getEventCalendar"), 0);
    if (count > 0) {
        auto dates =
            std::make_unique<char[][KXWCLOUDSTORAGE_DATE_SIZE]>(static_cast<size_t>(count));
        if (comm->OnGetEventCalendar(dates.get(), count, iCommID) == 0) {
            // These pointers refer into dates, which therefore has to stay alive until SetDays
            // returns.
            std::vector<const char*> days;
            for (int i = 0; i < count; ++i) {
                days.push_back(dates[i]);
            }
            pAppContext->GetCloudStorageIndexCache()->SetDays(szDevID, days.data(), count);
        }
    }
    Finish(-1);
}

void ZorvaAppCloudStorageGetEventCalendarTask::OnTaskStop() {
    PostResultFromStash(ZORVA_TEXT_SUCCESS, ZORVA_TEXT_FAILURE, ZORVA_TEXT_NETWORK_TIMEOUT,
                        ZORVA_RESULT_PLAIN, 0, -1, nullptr);
}

// ---------------------------------------------------------------------------------------------
// ZorvaAppCloudStorageGetEventsTask

ZorvaAppCloudStorageGetEventsTask::ZorvaAppCloudStorageGetEventsTask(
    uint32_t* requestId, ZorvaAppContextInternal* context)
    : ZorvaSimpleBaseExecutorTask(requestId, context) {}

void ZorvaAppCloudStorageGetEventsTask::OnTaskStart() {
    if (pAppContext->GetPlatformComm() == nullptr ||
        pAppContext->GetCloudStorageIndexCache() == nullptr) {
        iError = ZORVA_EC_FAILED;
        iState = STATE_STOP;
    }
}

// Pages forward through the device's events, at most 10 a run. The first page is asked with start
// -1; later runs start from the marker the cache holds for this device. The end of -1 sets no end
// time here.
int32_t ZorvaAppCloudStorageGetEventsTask::OnTaskSendCommand(int) {
    const int64_t start =
        bFromStart ? -1 : pAppContext->GetCloudStorageIndexCache()->GetEventMarker(szDevID);
    return pAppContext->GetPlatformComm()->GetEventListByPage(szDevID, start, -1, kCloudPageSize,
                                                              pAppContext->GetCommQueue(1));
}

// A reply without events still goes through the parser and the cache, so the next start reaches
// the cache together with the page, be it empty or not. next stays -1 unless the parser writes it.
void ZorvaAppCloudStorageGetEventsTask::OnTaskGetResponse(int) {
    if (iError == 0) {
        KXWCOMMHLZORVA* comm = pAppContext->GetPlatformComm();
        const int count = eventCount(comm, iCommID);
        std::vector<KXWCloudStorageEvent_s> events;
        int64_t next = -1;
        const int rc = readEvents(comm, iCommID, count, &events, &next);
        if (rc != 0) {
            iRval = rc;
            iError = ZORVA_EC_FAILED;
        } else {
            pAppContext->GetCloudStorageIndexCache()->AddAlarmIndexes(szDevID, events.data(), count,
                                                                      next, bFromStart);
        }
    }
    Finish(-1);
}

void ZorvaAppCloudStorageGetEventsTask::OnTaskStop() {
    // A page that did not arrive leaves the cursors pointing past it: start over next time.
    ZorvaCloudStorageIndexCache* cache = pAppContext->GetCloudStorageIndexCache();
    // The cache can be null here, because OnTaskStart also ends in this method when it finds no
    // cache.
    if (iError != 0 && cache != nullptr) {
        cache->ResetCursors(1);
    }
    PostResultFromStash(ZORVA_TEXT_SUCCESS, ZORVA_TEXT_FAILURE, ZORVA_TEXT_NETWORK_TIMEOUT,
                        ZORVA_RESULT_PLAIN, 0, -1, nullptr);
}

// ---------------------------------------------------------------------------------------------
// ZorvaAppDeleteCloudEvents

ZorvaAppDeleteCloudEvents::ZorvaAppDeleteCloudEvents(uint32_t* requestId,
                                                     ZorvaAppContextInternal* context)
    : ZorvaSimpleBaseExecutorTask(requestId, context) {}

// Takes its own copy, so the caller may free its array on return. A negative count, or a null
// array with a positive count, is refused with -1. A count of 0 is accepted: one element is
// allocated to keep the pointer non-null, and OnTaskStart then stops without sending.
int ZorvaAppDeleteCloudEvents::SetTimestamps(const int64_t* timestamps, int count) {
    if (count < 0 || (timestamps == nullptr && count > 0)) {
        return -1;
    }
    pllTimestamps.reset(new (std::nothrow) int64_t[static_cast<size_t>(std::max(count, 1))]);
    if (!pllTimestamps) {
        return -1;
    }
    if (count > 0) {
        std::memcpy(pllTimestamps.get(), timestamps, sizeof(int64_t) * static_cast<size_t>(count));
    }
    iTotal = count;
    iRemaining = count;
    return 0;
}

void ZorvaAppDeleteCloudEvents::OnTaskStart() {
    if (cloudComm(pAppContext) == nullptr || pAppContext->GetCloudStorageIndexCache() == nullptr) {
        iError = ZORVA_EC_FAILED;
        iState = STATE_STOP;
        return;
    }
    // Nothing to delete is no failure: iError is left as it is and no request is sent.
    if (iRemaining < 1) {
        iState = STATE_STOP;
    }
}

int32_t ZorvaAppDeleteCloudEvents::OnTaskSendCommand(int) {
    // iTotal - iRemaining is the offset of the first timestamp not yet dealt with. If the batch
    // limit were 50, 120 timestamps would go out as 50, 50 and 20, at offsets 0, 50 and 100.
    iBatch = std::min(iRemaining, ZORVA_DELETE_EVENTS_BATCH);
    return cloudComm(pAppContext)
        ->DeleteEvents(szDevID, pllTimestamps.get(), iTotal - iRemaining, iBatch,
                       pAppContext->GetCommQueue(1));
}

void ZorvaAppDeleteCloudEvents::OnTaskGetResponse(int) {
    if (iError != 0) {
        Finish(-1);
        return;
    }
    onBatchReply();
    if (iError != 0) {
        Finish(-1);
        return;
    }
    // Lowered only after onBatchReply, which derives the start of the batch from iRemaining. A
    // failed batch returns earlier and so still counts as remaining, which the sums in OnTaskStop
    // depend on.
    iRemaining -= iBatch;
    Finish(iRemaining > 0 ? 0 : -1);
}

// Brings the cache in line with one answered batch. The server names the timestamps it did not
// delete, so the ones to remove from the cache are the batch minus that list.
void ZorvaAppDeleteCloudEvents::onBatchReply() {
    KXWCOMMHLZORVACLOUD* comm = cloudComm(pAppContext);
    ZorvaCloudStorageIndexCache* cache = pAppContext->GetCloudStorageIndexCache();
    const int64_t* batch = pllTimestamps.get() + (iTotal - iRemaining);
    // Held within 0 and iBatch, so a negative count reads as no failures and an oversized one
    // cannot count more failures than timestamps sent.
    const int failed = std::min(
        std::max(comm->GetArrayCount("failedTimestampList", iCommID, "deleteEvents"), 0), iBatch);
    if (failed == 0) {
        cache->RemoveIndexes(szDevID, batch, iBatch);
        return;
    }
    // The failed timestamps are all read before the cache is touched. If one cannot be read, the
    // method leaves with iError set and the cache still holds the whole batch.
    std::vector<int64_t> failedTimes;
    for (int i = 0; i < failed; ++i) {
        char text[kTimestampTextSize] = {};
        long long value = 0;
        if (comm->OnDeleteEvents(text, sizeof(text), i, iCommID) != 0 ||
            std::sscanf(text, "%lld", &value) != 1) {
            iError = ZORVA_EC_FAILED;
            return;
        }
        failedTimes.push_back(static_cast<int64_t>(value));
    }
    // Counted once the reply is read: a reply that cannot be read leaves its whole batch among
    // those not deleted (the cache keeps it), and counts there.
    iFailedTotal += failed;
    std::vector<int64_t> deleted;
    for (int i = 0; i < iBatch; ++i) {
        if (std::find(failedTimes.begin(), failedTimes.end(), batch[i]) == failedTimes.end()) {
            deleted.push_back(batch[i]);
        }
    }
    // When the whole batch was refused there is nothing to remove.
    if (!deleted.empty()) {
        cache->RemoveIndexes(szDevID, deleted.data(), static_cast<int>(deleted.size()));
    }
}

void ZorvaAppDeleteCloudEvents::OnTaskStop() {
    // A run that stops on a later batch has deleted the earlier ones: the cache no longer holds
    // them. It ends as a partial deletion, whose count is of every record not deleted (refused,
    // in the batch that failed, or never sent), so that the screen drops the deleted ones and
    // keeps and reports the rest; a failure would keep them all on screen though they are gone.
    const int32_t answered = iTotal - iRemaining;
    // With 120 timestamps in batches of 50, say 3 of the first batch are refused and the second
    // batch times out. Then iRemaining is 70, answered is 50 and iFailedTotal 3, so 47 are gone;
    // the run ends as a success reporting 3 + 70 = 73 not deleted. If the first batch fails,
    // answered is 0, the test does not hold and the error stands.
    if (iError != 0 && answered > iFailedTotal) {
        KXWLogPrint(ZORVA_LOG_MODULE, 2,
                    "ZorvaAppDeleteCloudEvents:: stopped (%d) after %d of %d deleted\n",
                    static_cast<int>(iError), static_cast<int>(answered - iFailedTotal),
                    static_cast<int>(iTotal));
        iFailedTotal += iRemaining;
        iError = 0;
        iRval = 0;
    }
    // The count of records not deleted travels in the 64-bit value of the result. A run without
    // any posts a plain result.
    const bool someFailed = iFailedTotal > 0;
    PostResultFromStash(ZORVA_TEXT_SUCCESS, ZORVA_TEXT_FAILURE, ZORVA_TEXT_NETWORK_TIMEOUT,
                        someFailed ? ZORVA_RESULT_VALUE64 : ZORVA_RESULT_PLAIN, -1,
                        someFailed ? iFailedTotal : 0, nullptr);
}

// ---------------------------------------------------------------------------------------------
// ZorvaAppGetEventListByTime

ZorvaAppGetEventListByTime::ZorvaAppGetEventListByTime(uint32_t* requestId,
                                                       ZorvaAppContextInternal* context,
                                                       const char* deviceId, int64_t start,
                                                       int64_t end)
    : ZorvaSimpleBaseExecutorTask(requestId, context),
      llRangeStart(start),
      llRangeEnd(end),
      llCursor(start),
      iPageSize(isCloudAccount(context) ? kCloudPageSize : kPrivatePageSize) {
    // The page size is chosen once, 10 for a cloud account and 100 for a private server, and kept
    // for the whole run, because OnTaskGetResponse compares the number of events with it to tell a
    // full page from the last one.
    copyText(szDevID, deviceId);
    SetTimeout(ZORVA_CLOUD_EVENT_LIST_TIMEOUT);
}

void ZorvaAppGetEventListByTime::OnTaskStart() {
    if (pAppContext->GetPlatformComm() == nullptr ||
        pAppContext->GetCloudStorageIndexCache() == nullptr) {
        iError = ZORVA_EC_FAILED;
        iState = STATE_STOP;
    }
}

// The start moves with the cursor from page to page while the end of the range stays fixed.
int32_t ZorvaAppGetEventListByTime::OnTaskSendCommand(int) {
    return pAppContext->GetPlatformComm()->GetEventListByPage(
        szDevID, llCursor, llRangeEnd, iPageSize, pAppContext->GetCommQueue(1));
}

void ZorvaAppGetEventListByTime::OnTaskGetResponse(int) {
    if (iError != 0) {
        Finish(-1);
        return;
    }
    KXWCOMMHLZORVA* comm = pAppContext->GetPlatformComm();
    const int count = eventCount(comm, iCommID);
    // Kept because readEvents overwrites llCursor with the next start, and the test below has to
    // tell whether it moved.
    const int64_t asked = llCursor;
    // An empty page is not parsed, so the cursor stays where it was and the run ends below.
    if (count > 0) {
        std::vector<KXWCloudStorageEvent_s> events;
        const int rc = readEvents(comm, iCommID, count, &events, &llCursor);
        if (rc != 0) {
            iRval = rc;
            iError = ZORVA_EC_FAILED;
            Finish(-1);
            return;
        }
        pAppContext->GetCloudStorageIndexCache()->AddEventIndexes(szDevID, events.data(), count,
                                                                  llCursor, 0);
    }
    // A cursor that does not move on would ask for the same page until the time-out.
    const bool more =
        count >= iPageSize && llCursor > 0 && llCursor < llRangeEnd && llCursor > asked;
    // Finish(0) sends the next request from the moved cursor. With a page size of 10, a start of
    // 1000 and a range end of 9000, a page of 10 events with next start 5000 goes on; a following
    // page of 4 ends the run, since 4 is below 10.
    Finish(more ? 0 : -1);
}

// Calls off the request in progress on the comm before the base class cancels the task. iCommID is
// above 0 only when there is a request to cancel.
int ZorvaAppGetEventListByTime::Cancel() {
    KXWCOMMHLZORVA* comm = pAppContext != nullptr ? pAppContext->GetPlatformComm() : nullptr;
    if (iCommID > 0 && comm != nullptr) {
        comm->CancelMethod(iCommID);
    }
    return ZorvaSimpleBaseExecutorTask::Cancel();
}

void ZorvaAppGetEventListByTime::OnTaskStop() {
    PostResultFromStash(ZORVA_TEXT_SUCCESS, ZORVA_TEXT_FAILURE, ZORVA_TEXT_NETWORK_TIMEOUT,
                        ZORVA_RESULT_PLAIN, 0, -1, nullptr);
}

// ---------------------------------------------------------------------------------------------
// ZorvaAppGetEventListOneDay

ZorvaAppGetEventListOneDay::ZorvaAppGetEventListOneDay(uint32_t* requestId,
                                                       ZorvaAppContextInternal* context,
                                                       const char* deviceId, int64_t dayStart,
                                                       int64_t dayEnd)
    : ZorvaSimpleBaseExecutorTask(requestId, context), llDayStart(dayStart), llDayEnd(dayEnd) {
    copyText(szDevID, deviceId);
    const bool cloud = isCloudAccount(context);
    // A cloud account's day is split into 24 hourly parts that run as separate tasks; a private
    // server gets a single part for the whole day.
    llPartSpan = cloud ? kHourMs : kDayMs;
    iPartCount = cloud ? 24 : 1;
    // Zeroed on purpose: a slot of 0 means that no reply is awaited for the part, and the polling
    // loop and the destructor both skip it.
    puiPartRequestIDs.reset(new (std::nothrow) uint32_t[static_cast<size_t>(iPartCount)]());
    // With no parts the loops over the slots do nothing, and OnTaskStart turns the zero count into
    // a failure.
    if (!puiPartRequestIDs) {
        iPartCount = 0;
    }
    SetTimeout(ZORVA_CLOUD_EVENT_LIST_TIMEOUT);
    KXWLogPrint(ZORVA_LOG_MODULE, 3, "##### get cloud event list start\n");
}

ZorvaAppGetEventListOneDay::~ZorvaAppGetEventListOneDay() {
    // The executor deletes a finished or cancelled task with no lock of its own held, so taking
    // its task lock here is safe and keeps the slots consistent with other submitters.
    KXEXECUTORTHREAD* executor = pAppContext != nullptr ? pAppContext->GetExecutor() : nullptr;
    // A slot still set belongs to a part whose result was not collected, for instance after a
    // time-out. Such parts are cancelled here, before the slot array, whose addresses they were
    // given, is freed with the members.
    for (int i = 0; i < iPartCount && executor != nullptr; ++i) {
        if (puiPartRequestIDs[i] != 0) {
            executor->CancelTask(puiPartRequestIDs[i], 1);
        }
    }
}

void ZorvaAppGetEventListOneDay::OnTaskStart() {
    if (pAppContext->GetPlatformComm() == nullptr ||
        pAppContext->GetCloudStorageIndexCache() == nullptr || iPartCount == 0) {
        iError = ZORVA_EC_FAILED;
        iState = STATE_STOP;
    }
}

// Empties the device's event list and then submits the parts that refill it. The clearing has to
// come first, or events of an earlier query would stay in the list and early results of this one
// could be wiped.
int32_t ZorvaAppGetEventListOneDay::OnTaskSendCommand(int) {
    ZorvaCloudStorageIndexCache* cache = pAppContext->GetCloudStorageIndexCache();
    cache->Lock();
    ZorvaCloudStorageEventList* list = cache->GetEventList(szDevID);
    if (list != nullptr) {
        list->clear();
    }
    cache->Unlock();

    for (int i = 0; i < iPartCount; ++i) {
        // Parts adjoin without overlapping because the end is one millisecond short of the next
        // start. For a cloud account and a day starting at 0, part 0 is 0 to 3599999, part 1 is
        // 3600000 to 7199999 and part 23 ends at 86399999.
        const int64_t start = llDayStart + i * llPartSpan;
        auto* part = new (std::nothrow) ZorvaAppGetEventListByTime(
            &puiPartRequestIDs[i], pAppContext, szDevID, start, start + llPartSpan - 1);
        int code = ZORVA_EC_FAILED;
        if (part != nullptr) {
            // Set before the submission, so that the part's result goes to the queue
            // OnTaskGetResponse polls.
            part->SetOutQueue(pAppContext->GetAppQueue(1));
            code = pAppContext->SubmitExecutorTask(part, 1, 1);
        }
        if (code != 0) {
            // Nothing will report for this part: its failure counts now.
            KXWLogPrint(ZORVA_LOG_MODULE, 2, "Event list part %d not started (%d)\n", i, code);
            // Cleared so that the polling does not wait for a result that will not come and the
            // destructor does not cancel a task that was not started.
            puiPartRequestIDs[i] = 0;
            iError |= code;
        }
    }
    // No comm request belongs to this task, so it moves itself to the response state and returns
    // no comm id. The clock is restarted first, so the time-out is measured from the moment the
    // parts have been submitted.
    ResetStartTime();
    iState = STATE_GET_RESPONSE;
    return ZORVA_NO_COMM_ID;
}

// Polls for the parts' results without blocking. While one is outstanding it returns without
// Finish, which leaves the task in the response state to be called again.
void ZorvaAppGetEventListOneDay::OnTaskGetResponse(int) {
    if (CheckTimeout() != 0) {
        return;
    }
    KXWMsgQueue* queue = pAppContext->GetAppQueue(1);
    bool pending = false;
    for (int i = 0; i < iPartCount; ++i) {
        const uint32_t id = puiPartRequestIDs[i];
        if (id == 0) {
            continue;
        }
        ZorvaResultMessage reply{};
        if (ZorvaUtils::Wait(static_cast<int32_t>(id), 0, &reply.msg, queue) != 0) {
            pending = true;
            continue;
        }
        // Cleared as soon as the result is taken, so a later round does not look for it again.
        puiPartRequestIDs[i] = 0;
        // One failed part makes the whole query a failure, though events the other parts added
        // stay in the cache. If several parts give a detail code, the one read last is kept in
        // iRval.
        iError |= reply.msg.iParam0;
        if (reply.msg.iParam0 != 0 && reply.msg.llParam != 0) {
            iRval = static_cast<int32_t>(reply.msg.llParam);
        }
    }
    if (pending) {
        return;
    }
    // Parts may finish in any order, so their events lie mixed in the list. Sorting waits until no
    // part is pending, and holds the cache lock because the list is shared.
    ZorvaCloudStorageIndexCache* cache = pAppContext->GetCloudStorageIndexCache();
    cache->Lock();
    ZorvaCloudStorageIndexCache::SortIndexes(cache->GetEventList(szDevID));
    cache->Unlock();
    Finish(-1);
}

void ZorvaAppGetEventListOneDay::OnTaskStop() {
    KXWLogPrint(ZORVA_LOG_MODULE, 3, "##### get cloud event list end\n");
    PostResultFromStash(0, ZORVA_TEXT_FAILURE, ZORVA_TEXT_NETWORK_TIMEOUT, ZORVA_RESULT_PLAIN, 0,
                        -1, nullptr);
}

// ---------------------------------------------------------------------------------------------
// ZorvaGetCloudStorageTask

ZorvaGetCloudStorageTask::ZorvaGetCloudStorageTask(uint32_t* requestId,
                                                   ZorvaAppContextInternal* context)
    : ZorvaSimpleBaseExecutorTask(requestId, context) {}

void ZorvaGetCloudStorageTask::OnTaskStart() {
    if (pAppContext->GetPlatformComm() == nullptr ||
        pAppContext->GetCloudStorageIndexCache() == nullptr) {
        iError = ZORVA_EC_FAILED;
        iState = STATE_STOP;
        return;
    }
    // An empty device id selects the second mode: storage information for the devices of all
    // listed projects, page by page. The ids are gathered under the tree lock and used after it is
    // released. Without projects the task stops with nothing sent and no error set.
    if (szDevID[0] == '\0') {
        ZorvaDeviceListContext* devices = pAppContext->GetDeviceListContext();
        if (devices != nullptr) {
            devices->LockTree();
            devices->ListProjectIDs(&lsProjectIDs);
            devices->UnlockTree();
        }
        iStart = 0;
        if (lsProjectIDs.empty()) {
            iState = STATE_STOP;
        }
    }
}

int32_t ZorvaGetCloudStorageTask::OnTaskSendCommand(int) {
    KXWCOMMHLZORVA* comm = pAppContext->GetPlatformComm();
    // One device needs a single record, hence start 0 and size 1. Otherwise the request is for the
    // first project still in the list, from the record iStart on.
    if (szDevID[0] != '\0') {
        return comm->GetMonitorDeviceInfoByPage(szDevID, szProjectID, iRegionID, 0, 1,
                                                pAppContext->GetCommQueue(1));
    }
    return comm->GetMonitorDeviceInfoByPage(lsProjectIDs.front().c_str(), iStart, kStoragePageSize,
                                            pAppContext->GetCommQueue(1));
}

void ZorvaGetCloudStorageTask::OnTaskGetResponse(int) {
    // Runs before the error test, because a failed request for one device also decides the flag of
    // its tree entry.
    if (szDevID[0] != '\0') {
        onDeviceReply();
        Finish(-1);
        return;
    }
    // An error on a page ends the whole run; the projects left in the list are not asked for.
    if (iError != 0) {
        Finish(-1);
        return;
    }
    onProjectPage();
}

// Sets the device's cloudStorageEnabled from the reply. A permission refusal gives 0, and any
// other error or a returned record gives 1. A good reply without records leaves flag at -1 and the
// entry unchanged. An error still stands in iError, so the task reports failure even though the
// flag was set.
void ZorvaGetCloudStorageTask::onDeviceReply() {
    ZorvaDeviceListContext* devices = pAppContext->GetDeviceListContext();
    if (devices == nullptr || devices->FindRegionDevice(szDevID, 1) == nullptr) {
        return;
    }
    int32_t flag = -1;
    if (iError != 0) {
        flag = iRval == ZORVA_PEER_NO_PERMISSION ? 0 : 1;
    } else {
        std::vector<KXWZorvaMonitorDevice_s> records;
        int32_t total = 0;
        pAppContext->GetPlatformComm()->OnGetMonitorDeviceInfoByPage(iCommID, &records, &total);
        if (!records.empty()) {
            pAppContext->GetCloudStorageIndexCache()->SetStorageInfo(szDevID, &records.front(), 1);
            flag = 1;
        }
    }
    if (flag < 0) {
        return;
    }
    // Looked up again: the cache's lock is never taken inside the tree's, and the entry may
    // have gone meanwhile.
    devices->LockTree();
    ZorvaRegionDevice* entry = devices->FindRegionDevice(szDevID, 0);
    if (entry != nullptr) {
        entry->cloudStorageEnabled = flag;
    }
    devices->UnlockTree();
}

// Stores one page and moves on. A project with a total of 230 is read from 0, 100 and 200; the
// last page of 30 brings iStart to 230, which reaches the total.
void ZorvaGetCloudStorageTask::onProjectPage() {
    std::vector<KXWZorvaMonitorDevice_s> records;
    int32_t total = 0;
    pAppContext->GetPlatformComm()->OnGetMonitorDeviceInfoByPage(iCommID, &records, &total);
    ZorvaCloudStorageIndexCache* cache = pAppContext->GetCloudStorageIndexCache();
    for (const KXWZorvaMonitorDevice_s& record : records) {
        cache->SetStorageInfo(record.szDevId, &record, 1);
    }
    iStart += static_cast<int32_t>(records.size());
    // An empty page would never reach the total: the project ends there too.
    if (iStart >= total || records.empty()) {
        // Dropping the project and resetting iStart belong together: otherwise the next project
        // would be read from the middle.
        lsProjectIDs.erase(lsProjectIDs.begin());
        iStart = 0;
    }
    // Finish(0) asks for the next page or the next project; the task ends once the list is empty.
    Finish(lsProjectIDs.empty() ? -1 : 0);
}

void ZorvaGetCloudStorageTask::OnTaskStop() {
    PostResultFromStash(ZORVA_TEXT_SUCCESS, ZORVA_TEXT_FAILURE, ZORVA_TEXT_NETWORK_TIMEOUT,
                        ZORVA_RESULT_PLAIN, 0, -1, nullptr);
}
