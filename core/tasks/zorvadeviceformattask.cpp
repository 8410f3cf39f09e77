/*
 * Drives a disk format as a chain of steps: Send issues the request of the current step,
 * OnTaskGetResponse hands its reply to that step's handler, and the handler names the next step
 * through Finish or calls report. The format request picks the follow-up: polls of the device's
 * progress report and then a list read, polls of the disk state for type 1, or nothing further.
 * That choice lives in bPollFormatStatus and view.type, so the format step has to come first.
 * Between polls, report parks the task in a step that sends nothing and only compares the clock.
 */
#include "core/tasks/zorvadeviceformattask.h"

#include <cstdio>

#include "comm/device/kxwcommhlipc.h"
#include "core/app/zorvaappcontextinternal.h"
#include "records/ipcdevice.h"
#include "records/zorvaresultmessage.h"
#include "util/base/kxwclock.h"
#include "util/base/kxwlog.h"

namespace {

constexpr int kLogModule = 6;

// The progress path runs 10, 11, 13 and the disk-state path 10, 12.
constexpr int kStepFormat = 10;
constexpr int kStepProgress = 11;
constexpr int kStepDiskState = 12;
constexpr int kStepDiskList = 13;
// Not a request: the wait between two polls, looked at on every executor pass.
constexpr int kStepPollWait = 20;

// Compared with what GetDiskStatus gives for the named disk; any other state, -1 included, counts
// as a failed format.
constexpr int kDiskReady = 2;
constexpr int kDiskFormatting = 4;

// These values index kCodes in report and are also compared with the result in the device's
// progress reply, so they cannot be renumbered.
constexpr int kReportInProgress = 0;
constexpr int kReportDone = 1;
constexpr int kReportFailed = 2;

}  // namespace

// A virtual call from a constructor does not reach a derived override, so llPollTime starts from
// the tick count directly and not through NowMs.
ZorvaAppDeviceFormatSDCardTask::ZorvaAppDeviceFormatSDCardTask(uint32_t* requestId,
                                                               ZorvaAppContextInternal* context,
                                                               const char* deviceId,
                                                               const char* diskName)
    : ZorvaBaseDeviceExecutorTask(requestId, context, deviceId),
      szDiskName{},
      iRetries(0),
      bPollFormatStatus(0),
      llWaitStart(0),
      llPollTime(static_cast<int64_t>(KXWGetTickCount())) {
    // A null name becomes an empty one, and a name longer than 31 characters is cut.
    std::snprintf(szDiskName, sizeof(szDiskName), "%s", diskName != nullptr ? diskName : "");
}

int64_t ZorvaAppDeviceFormatSDCardTask::NowMs() const {
    return static_cast<int64_t>(KXWGetTickCount());
}

// The base start looks up the device and may end the task, so it runs last and its outcome stands.
void ZorvaAppDeviceFormatSDCardTask::OnTaskStart() {
    iStep = kStepFormat;
    ZorvaBaseDeviceExecutorTask::OnTaskStart();
}

int ZorvaAppDeviceFormatSDCardTask::pollStep() const {
    return bPollFormatStatus ? kStepProgress : kStepDiskState;
}

int ZorvaAppDeviceFormatSDCardTask::Send(int step, KXWCOMMHLIPC* link, KXWMsgQueue* receiver,
                                         const KXWIPCRoute_s& route) {
    switch (step) {
        // Type 1 is tested before the storage version, so such a device is followed by its disk
        // state even when storageAboveV1 is set.
        case kStepFormat:
            // The view was copied under the device cache's lock.
            if (view.type == 1) {
                bPollFormatStatus = 0;
                return link->FormatHd(szDiskName, receiver, route);
            }
            if (view.storageAboveV1) {
                bPollFormatStatus = 1;
                return link->FormatHd(szDiskName, receiver, route);
            }
            // Nothing is polled on this path: a good reply to the command is reported as done at
            // once.
            bPollFormatStatus = 0;
            return link->FormatSd(szDiskName, receiver, route);
        case kStepProgress:
            // The interval counts from the sending of a poll. A reply that takes 400 ms leaves 600
            // ms to wait.
            llPollTime = NowMs();
            return link->GetFormatStatus(szDiskName, receiver, route);
        case kStepDiskState:
            llPollTime = NowMs();
            return link->GetHardDiskInfo(receiver, route);
        case kStepDiskList:
            return bPollFormatStatus ? link->GetHardDiskInfo(receiver, route)
                                     : link->GetSdInfo(receiver, route);
        default:
            Finish(-1);
            return ZORVA_NO_COMM_ID;
    }
}

// Replies with an error reach the handlers too, which is what lets a timed-out poll be sent again.
void ZorvaAppDeviceFormatSDCardTask::OnTaskGetResponse(int step) {
    switch (step) {
        case kStepPollWait:
            // With a poll sent at 5000, a pass at 5999 changes nothing and the one at 6000 moves
            // on to the next poll.
            if (NowMs() - llPollTime >= kFormatPollIntervalMs) {
                Finish(pollStep());
            }
            return;
        case kStepFormat:
            onFormatReply();
            return;
        case kStepProgress:
            onProgressReply();
            return;
        case kStepDiskState:
            onDiskStateReply();
            return;
        case kStepDiskList:
            onDiskListReply();
            return;
        default:
            Finish(-1);
            return;
    }
}

void ZorvaAppDeviceFormatSDCardTask::onFormatReply() {
    if (iError != 0) {
        report(kReportFailed, 0);
        return;
    }
    KXWLogPrint(kLogModule, 3, "IPCAppDeviceFormatDiskTask:: enter get format disk status\n");
    if (bPollFormatStatus) {
        Finish(kStepProgress);
    } else if (view.type == 1) {
        // The shown percentage counts from this reply, not from the sending of the command.
        llWaitStart = NowMs();
        Finish(kStepDiskState);
    } else {
        report(kReportDone, 100);
    }
}

bool ZorvaAppDeviceFormatSDCardTask::retryTimedOutPoll(int step) {
    // A good reply clears the count, so only time-outs in a row use up the limit.
    if (iError == 0) {
        iRetries = 0;
        return false;
    }
    // Three time-outs in a row are sent again at once, without the poll wait; the fourth finds
    // iRetries at 3 and fails the task.
    if (iError == ZORVA_EC_TIMEOUT && iRetries < kFormatPollRetries) {
        ++iRetries;
        iError = 0;
        Finish(step);
        return true;
    }
    // True here as well: report has already ended the task, so the caller must not read the reply.
    report(kReportFailed, 0);
    return true;
}

void ZorvaAppDeviceFormatSDCardTask::onProgressReply() {
    if (retryTimedOutPoll(kStepProgress)) {
        return;
    }
    KXWLogPrint(kLogModule, 3,
                "IPCAppDeviceFormatDiskTask:: get format disk status waiting success\n");
    int32_t result = -1;
    int32_t percent = 0;
    if (view.link->OnGetProgress(iCommID, &result, &percent) != 0) {
        KXWLogPrint(kLogModule, 2, "IPCAppDeviceFormatDiskTask:: Failed at on get format status\n");
        iError = ZORVA_EC_FAILED;
        Finish(-1);
        return;
    }
    // The done message waits until the list has been read; onDiskListReply posts it.
    if (result == kReportDone) {
        Finish(kStepDiskList);
        return;
    }
    // A result the device protocol does not name is taken as a failure, so the task cannot
    // poll a state it does not understand until its timeout.
    if (result != kReportInProgress) {
        report(kReportFailed, 0);
        return;
    }
    report(kReportInProgress, percent);
}

void ZorvaAppDeviceFormatSDCardTask::onDiskStateReply() {
    if (retryTimedOutPoll(kStepDiskState)) {
        return;
    }
    KXWLogPrint(kLogModule, 3,
                "IPCAppDeviceFormatDiskTask:: get hard disk status waiting success\n");
    int32_t parameter = 0;
    // This puts the reply's disks into the cached record, from which GetDiskStatus reads below, so
    // the order matters.
    const int peeked =
        pAppContext->PeekHardDiskInfo(&parameter, pcDeviceID, view.link.get(), iCommID);
    if (peeked != 0) {
        KXWLogPrint(kLogModule, 2,
                    "IPCAppDeviceFormatDiskTask:: Failed at on get hard disk info\n");
        iError = peeked == ZORVA_EC_NO_DEVICE ? ZORVA_EC_NO_DEVICE : ZORVA_EC_FAILED;
        Finish(-1);
        return;
    }
    int state = -1;
    if (Store([&](IPCDevice* device) { state = device->GetDiskStatus(szDiskName); }) != 0) {
        Finish(-1);
        return;
    }
    if (state == kDiskReady) {
        report(kReportDone, 100);
    } else if (state == kDiskFormatting) {
        // The percentage is an estimate from time alone: 30 seconds give 30 * 100 / 120 = 25, and
        // from 120 seconds on it stays at 100 until the disk state changes.
        const int64_t elapsedSeconds = (NowMs() - llWaitStart) / 1000;
        const int64_t percent = elapsedSeconds >= kRecorderFormatSeconds
                                    ? 100
                                    : elapsedSeconds * 100 / kRecorderFormatSeconds;
        report(kReportInProgress, static_cast<int>(percent < 0 ? 0 : percent));
    } else {
        report(kReportFailed, 0);
    }
}

void ZorvaAppDeviceFormatSDCardTask::onDiskListReply() {
    if (iError == 0) {
        // The list goes where the storage information puts it: the hard disks for a newer
        // storage interface, else the SD cards.
        int32_t parameter = 0;
        const int peeked =
            pAppContext->PeekSDCardInfo(&parameter, pcDeviceID, view.link.get(), iCommID);
        if (peeked != 0) {
            // report sets iError back to OK, so a failed list read remains visible only in iRval.
            iRval = parameter;
            iError = ZORVA_EC_FAILED;
        }
    }
    // The disk was formatted whatever the list read gave.
    report(kReportDone, 100);
}

void ZorvaAppDeviceFormatSDCardTask::report(int result, int percent) {
    static constexpr int kCodes[] = {ZORVA_FORMAT_IN_PROGRESS, ZORVA_FORMAT_DONE,
                                     ZORVA_FORMAT_FAILED};
    ZorvaResultMessage message{};
    message.msg.iID = static_cast<int32_t>(uiRequestID);
    message.msg.iParam0 = kCodes[result];
    message.msg.iParam1 = percent;
    KXWLogPrint(kLogModule, 3,
                "IPCAppDeviceFormatDiskTask:: OnGetHDFormatStatus iResult %d iPercent %d\n", result,
                percent);
    KXWMsgQueue* queue = GetOutQueue();
    // A message that cannot be queued is only logged; the format is followed further all the same.
    if (queue == nullptr || KXWMsgQueuePutNoDrop(&message.msg, queue) != 0) {
        KXWLogPrint(kLogModule, 2,
                    "IPCAppDeviceFormatDiskTask:: Failed to send format disk progress\n");
    }
    switch (result) {
        case kReportInProgress:
            // Waits on the executor's passes until the next poll is due (kStepPollWait).
            iStep = kStepPollWait;
            // The ids of the answered poll are dropped so that no reply is awaited, while the
            // reply state keeps the executor calling OnTaskGetResponse.
            iCommID = ZORVA_NO_COMM_ID;
            iInternalRequestID = 0;
            iState = STATE_GET_RESPONSE;
            return;
        case kReportDone:
            iError = ZORVA_EC_OK;
            Finish(-1);
            return;
        default:
            // Replaces the earlier code, so a poll that kept timing out ends as a plain failure.
            iError = ZORVA_EC_FAILED;
            KXWLogPrint(kLogModule, 2, "IPCAppDeviceFormatDiskTask:: Failed to format disk\n");
            Finish(-1);
            return;
    }
}
