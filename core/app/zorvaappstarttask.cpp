/*
 * Each task runs one context call on the handler thread, stores its code in iError and posts a
 * single result from it.
 */
#include "core/app/zorvaappstarttask.h"

#include "core/app/zorvaappcontextinternal.h"

namespace {
// Message-table texts of the start and stop results and of a timeout.
constexpr int kStartSucceeded = 16;
constexpr int kStartFailed = 17;
constexpr int kStopSucceeded = 4;
constexpr int kStopFailed = 5;
constexpr int kTimedOut = 19;
}  // namespace

ZorvaAppStartTask::ZorvaAppStartTask(uint32_t* requestId, ZorvaAppContextInternal* context)
    : ZorvaBaseHandlerTask(requestId, context) {}

int ZorvaAppStartTask::Execute() {
    // The code must be stored before the post, which is handed only the candidate texts and no
    // code of its own.
    iError = pAppContext->Setup();
    PostResultFromStash(kStartSucceeded, kStartFailed, kTimedOut, ZORVA_RESULT_PLAIN, -1, -1,
                        nullptr);
    return -1;
}

ZorvaAppStopTask::ZorvaAppStopTask(uint32_t* requestId, ZorvaAppContextInternal* context)
    : ZorvaBaseHandlerTask(requestId, context) {}

int ZorvaAppStopTask::Execute() {
    // Cleanup runs to its end before the result is posted, so a caller that waits for the result
    // knows the call has returned.
    iError = pAppContext->Cleanup();
    PostResultFromStash(kStopSucceeded, kStopFailed, kTimedOut, ZORVA_RESULT_PLAIN, -1, -1,
                        nullptr);
    return -1;
}
