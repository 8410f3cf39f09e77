#pragma once

// The setting groups of one device that its settings page shows, in one request: the storage
// information, the alarm state and the cloud-storage state. The task starts the reading tasks
// (each posting its result to the internal app queue), collects their results by request id on
// its executor passes and answers with a 15-character text of '0' and '1', one position per
// group: '1' when that group's task ended with result 0 and parameter 0.
//
// The wait for the answers is bounded by the task's 30 s timeout; a reading task that could
// not be submitted leaves its position '0' at once.

#include <cstdint>

#include "core/tasks/zorvadeviceexecutortasks.h"

constexpr int ZORVA_SETTINGS_GROUPS = 15;

class ZorvaLoadSettingsTask : public ZorvaBaseDeviceExecutorTask {
public:
    ZorvaLoadSettingsTask(uint32_t* requestId, ZorvaAppContextInternal* context, const char* text1,
                          const char* text2, const char* deviceId);

    // 30 s, then the family's device lookup.
    void OnTaskStart() override;
    // Starts the reading tasks and waits with nothing sent.
    int32_t OnTaskSendCommand(int step) override;
    // One look per outstanding group; the pass after the last answer ends the task.
    void OnTaskGetResponse(int step) override;
    // Result 0 with the answer text (kind 2).
    void OnTaskStop() override;

    // Request ids of the started reading tasks; 0 = not started or already answered.
    uint32_t auiSubRequestIDs[16];
    char szAnswer[16];
    // Kept as given; nothing reads them.
    char szText1[20];
    char szText2[20];

    static constexpr int kSettingsTimeoutSeconds = 30;

protected:
    int Send(int step, KXWCOMMHLIPC* link, KXWMsgQueue* receiver,
             const KXWIPCRoute_s& route) override;
};
