#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>

#include "core/app/zorvabasetask.h"
#include "core/store/zorvaalertmessages.h"

class AlertMessageManager;
class ZorvaPushManager;

// Pulls the service and cost messages of a cloud account, filed under the root project of each
// enterprise: loads the stored ones once, queues every root project it knows (those with stored
// messages from their newest LogId, the enterprises' others from 0), pulls each
// ("queryServiceLog", 100 a page), broadcasting event 11 per root project that brought
// messages, then follows the push manager's service notices. It ends only when cancelled.
//
// Threads: the executor runs every step. pullDownToRefreshMessages is called from the GUI
// thread: it only raises a flag, which Execute reads on its next pass.
class QueryServiceMessageTask : public ZorvaBaseExecutorTask {
public:
    // TaskState values.
    enum : int32_t { STATE_WAIT_FOR_PUSH_NOTICE = 11 };
    // What OnTaskSendCommand answers when no root project is queued.
    static constexpr int32_t kQueueEmpty = 1011;

    QueryServiceMessageTask(uint32_t* requestId, ZorvaAppContextInternal* context);
    // Tells the manager that the task is gone.
    ~QueryServiceMessageTask() override;

    int Execute() override;

    // Starts over from the stored messages unless a pull runs (states 0, 1, 2). 0.
    int pullDownToRefreshMessages();
    // Every root project with stored messages from its newest LogId (0 for none).
    void queueStoredRootProjects(bool queue);
    // The enterprises' root projects not yet known, from 0.
    void queueEnterpriseRootProjects(bool queue);

private:
    friend class QueryServiceMessageTaskTestAccess;

    int OnTaskStart();
    int32_t OnTaskSendCommand();
    int OnTaskGetResponse();
    int OnTaskStop();
    void waitForPushNotice();
    void applyPendingRefresh();

    AlertMessageManager* pAlertMsgManager;
    ZorvaPushManager* pZorvaPushManager;
    bool bHasNewMsgs = false;
    int32_t iMessageCount = 0;
    int64_t llMsgStartTime = INT64_MAX;
    ServiceMessage lastMessage;
    uint8_t readMark = 0;
    int32_t limit = 100;
    int64_t llCurrLogId = 0;
    std::deque<std::string> rootProjectQueue;
    std::unordered_map<std::string, int64_t> mapRootLogId;
    std::atomic<bool> refreshRequested_{false};
};
