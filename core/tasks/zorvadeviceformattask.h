#pragma once

// Formatting the storage of a cached device: a camera's SD card or a recorder's hard disk. The
// task sends the format command, follows the progress (the device's own progress report on newer
// firmware, the disk state on a recorder), reads the disk list again when done, and posts
// progress messages under its request id (iParam0 161 in progress, 162 done, 163 failed,
// iParam1 the percentage) before its final result.
//
// Polls never sleep on the executor: between two polls the task stays in its reply state with
// nothing awaited and looks at its monotonic clock on each executor pass, so a poll request goes
// out each time a poll step is entered, at least kFormatPollIntervalMs after the previous one.

#include <cstdint>

#include "core/tasks/zorvadeviceexecutortasks.h"

// Progress message codes (iParam0).
constexpr int ZORVA_FORMAT_IN_PROGRESS = 161;
constexpr int ZORVA_FORMAT_DONE = 162;
constexpr int ZORVA_FORMAT_FAILED = 163;

class ZorvaAppDeviceFormatSDCardTask : public ZorvaBaseDeviceExecutorTask {
public:
    ZorvaAppDeviceFormatSDCardTask(uint32_t* requestId, ZorvaAppContextInternal* context,
                                   const char* deviceId, const char* diskName);

    // Step 10, then the device lookup of the family.
    void OnTaskStart() override;
    void OnTaskGetResponse(int step) override;

    char szDiskName[32];
    int32_t iRetries;
    int32_t bPollFormatStatus;
    // Milliseconds on NowMs' clock.
    int64_t llWaitStart;
    int64_t llPollTime;

    static constexpr int64_t kFormatPollIntervalMs = 1000;
    // Time outs of one poll step in a row that are sent again before the task gives up.
    static constexpr int kFormatPollRetries = 3;
    // Seconds a recorder's disk takes to format, as its progress is shown.
    static constexpr int64_t kRecorderFormatSeconds = 120;

protected:
    int Send(int step, KXWCOMMHLIPC* link, KXWMsgQueue* receiver,
             const KXWIPCRoute_s& route) override;
    // The task's monotonic clock in milliseconds.
    virtual int64_t NowMs() const;

private:
    int pollStep() const;
    void onFormatReply();
    void onProgressReply();
    void onDiskStateReply();
    void onDiskListReply();
    // A timed-out poll goes again up to kFormatPollRetries times; 1 when it was handled.
    bool retryTimedOutPoll(int step);
    // Posts the progress message of `result` (0 in progress, 1 done, 2 failed) and moves on.
    void report(int result, int percent);
};
