#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/app/zorvabasetask.h"
#include "core/store/zorvaalertmessages.h"

class AlertMessageManager;

// Short cloud tasks of the message subscriptions and the cost details: one request (several
// pages for GetMessageSubscriptionTypeTasks), what the reply returns stored in the manager, one
// result posted. A failed reply stores nothing.
class AlertSubscriptionBaseTask : public ZorvaSimpleBaseExecutorTask {
public:
    AlertSubscriptionBaseTask(uint32_t* requestId, ZorvaAppContextInternal* context,
                              const char* name, AlertMessageManager* manager);

    void OnTaskStart() override;
    void OnTaskStop() override;

protected:
    const char* name_;
    AlertMessageManager* pAlertMsgManager;
};

enum SubsMode : int32_t { SubsModeUnset = -1, Single = 0, Batch = 1 };

class AlertMessageSubscriptionTask : public AlertSubscriptionBaseTask {
public:
    AlertMessageSubscriptionTask(uint32_t* requestId, ZorvaAppContextInternal* context);
    // A mode other than Single and Batch is refused (-1): the task ends with -1.
    int32_t OnTaskSendCommand(int step) override;
    void OnTaskGetResponse(int step) override;

    int32_t mode = SubsModeUnset;
    std::string projectId;
    std::string devId;
    std::vector<int32_t> subscribeTypes;
    int32_t containChildProject = 0;
    std::vector<int32_t> ipcSubscribeTypes;
    std::vector<int32_t> nvrSubscribeTypes;
};

class DeleteSubscriptionTask : public AlertSubscriptionBaseTask {
public:
    DeleteSubscriptionTask(uint32_t* requestId, ZorvaAppContextInternal* context);
    int32_t OnTaskSendCommand(int step) override;
    void OnTaskGetResponse(int step) override;

    int32_t mode = SubsModeUnset;
    std::string projectId;
    std::string devId;
    uint8_t containChildProject = 0;
};

class GetProjectSubscriptionTypeTasks : public AlertSubscriptionBaseTask {
public:
    GetProjectSubscriptionTypeTasks(uint32_t* requestId, ZorvaAppContextInternal* context);
    int32_t OnTaskSendCommand(int step) override;
    void OnTaskGetResponse(int step) override;

    std::string projectId;
};

// Every device subscription of a project, page by page after the last device of the page
// before; handed to the manager only after the last page.
class GetMessageSubscriptionTypeTasks : public AlertSubscriptionBaseTask {
public:
    GetMessageSubscriptionTypeTasks(uint32_t* requestId, ZorvaAppContextInternal* context);
    int32_t OnTaskSendCommand(int step) override;
    void OnTaskGetResponse(int step) override;

    int32_t iLimit = 100;
    uint8_t containChildProject = 1;
    std::string start = "-1";
    std::string projectId;

private:
    std::map<std::string, std::map<std::string, DeviceSubscriptionInfo>> collected_;
};

class GetSubsTypeForDeviceTasks : public AlertSubscriptionBaseTask {
public:
    GetSubsTypeForDeviceTasks(uint32_t* requestId, ZorvaAppContextInternal* context);
    int32_t OnTaskSendCommand(int step) override;
    void OnTaskGetResponse(int step) override;

    std::string projectId;
    std::string devId;
};

class GetCostDetailsTask : public AlertSubscriptionBaseTask {
public:
    GetCostDetailsTask(uint32_t* requestId, ZorvaAppContextInternal* context,
                       AlertMessageManager* manager, std::string costId);
    int32_t OnTaskSendCommand(int step) override;
    void OnTaskGetResponse(int step) override;

    std::string costId;
};
