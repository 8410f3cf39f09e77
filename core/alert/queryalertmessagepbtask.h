#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "core/alert/alertmessagemanager.h"
#include "core/app/zorvabasetask.h"
#include "core/store/zorvaalertmessages.h"

class ZorvaPushManager;

// project id -> the device ids of the project.
using ProjectDevicesMap = std::map<std::string, std::set<std::string>>;

// What the device-list task hands to the query task. Both hold it, so either may end first:
// the device-list task never reaches into the query task, which may have been deleted.
struct DeviceListHandover {
    std::mutex lock;
    bool delivered = false;
    ProjectDevicesMap devices;
};

// Pulls the device-log messages of a cloud account: loads the stored ones once, asks the
// device-list task for every device the user may query, pulls each device's history from its
// newest stored message ("queryAlarmLog", 100 a page), broadcasts event 5 once the history is
// in, then follows the push manager's device notices. It ends only when cancelled (-13).
//
// Threads: the executor runs every step. pullDownToRefreshAllMessages is called from the GUI
// thread: it only raises a flag, which Execute reads on its next pass. The device-list wait is
// measured on the monotonic clock.
class QueryAlertMessagePBTask : public ZorvaBaseExecutorTask {
public:
    enum : int32_t {
        STATE_REQ_PROJ_DEVICE_LIST = 11,
        STATE_REQ_PROJ_DEVICE_LIST_WAITING = 12,
        STATE_WAITING_FOR_PUSH_NOTICE = 13,
    };
    // What OnTaskSendCommand answers when no notice is queued.
    static constexpr int32_t kNoNotice = 1010;
    static constexpr int64_t kDeviceListWaitMs = 120000;

    QueryAlertMessagePBTask(uint32_t* requestId, ZorvaAppContextInternal* context);
    // Tells the manager that the task is gone.
    ~QueryAlertMessagePBTask() override;

    int Execute() override;

    // Asks for the whole history again, unless a pull runs (states 0, 1, 2, 11, 12). 0.
    int pullDownToRefreshAllMessages();
    // Queues a notice for the device from just after its stored position: 0, or -1.
    int pullDownToRefreshMessagesForDevice(const std::string& projectId,
                                           const std::string& deviceId);
    // The devices whose history is pulled next; their positions start at (0, 0) when unknown.
    void setProjectInfoForHistoryMsg(const ProjectDevicesMap& devices);
    void updateProjectDeviceParamsInfo();
    void updateSpecifiedProjectDeviceParamsInfo(const std::string& projectId,
                                                const std::string& deviceId);
    // (logId, logTime) of the device; (0, 0) when unknown.
    void getDeviceParams(const std::string& projectId, const std::string& deviceId, int64_t* logId,
                         int64_t* logTime) const;
    // Starts the device-list task: the submit code, or -1 without a project.
    int requestProjectDeviceList();
    void continueFromLastMessage();

private:
    friend class QueryAlertMessagePBTaskTestAccess;

    int OnTaskStart();
    int32_t OnTaskSendCommand();
    int OnTaskGetResponse();
    int OnTaskStop();
    // Applies a refresh asked for since the last pass.
    void applyPendingRefresh();
    void broadcastNews();

    AlertMessageManager* pAlertMsgManager;
    ZorvaPushManager* pZorvaPushManager;
    bool bHasNewMsgs = false;
    int32_t iMessageCount = 0;
    int64_t llMsgStartTime = INT64_MAX;
    uint32_t uiDevListTaskID = 0;
    bool bDevListReceived = false;
    bool bPushMode = false;
    bool bNextTarget = true;
    ProjectDevicesMap projectDevicesInfo;
    DeviceParamsMap mapDeviceParams;
    std::string projId;
    std::string devId;
    int64_t llStartId = 0;
    int32_t limit = 100;
    int64_t llFromTime = 0;
    AlertMessagePB lastMessage;
    // Start of the device-list wait, monotonic milliseconds.
    int64_t llListWaitStart = 0;
    std::shared_ptr<DeviceListHandover> handover_;
    std::atomic<bool> refreshRequested_{false};
};

// Collects (project, device) of every device of the account that the user may query alarm
// logs of ("getAllDeviceInfoWithPermission", 500 a page) and hands the collection over when it
// stops, even after a failed page.
class GetAllProjectDeviceListTask : public ZorvaSimpleBaseExecutorTask {
public:
    GetAllProjectDeviceListTask(uint32_t* requestId, ZorvaAppContextInternal* context,
                                std::shared_ptr<DeviceListHandover> handover);

    void OnTaskStart() override;
    int32_t OnTaskSendCommand(int step) override;
    void OnTaskGetResponse(int step) override;
    void OnTaskStop() override;

    int64_t iStart = 0;
    int32_t iLimit = 500;
    std::string rootProjectId;
    std::string permissionType = "queryAlarmLog";

private:
    std::shared_ptr<DeviceListHandover> handover_;
    ProjectDevicesMap collected_;
};
