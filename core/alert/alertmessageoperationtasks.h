#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/app/zorvabasetask.h"

class AlertMessageManager;

// Short tasks that change messages on the server first and, once the server accepted the
// change, in the manager and "alertmessage.db". Each sends one request, applies its local
// change on success, posts one result (0, or the task code: -1 refused, -2 timeout, -10 peer
// error, -13 cancelled...) and ends. The kind numbers differ between the classes, as the
// creators use them.
class AlertOperationTask : public ZorvaSimpleBaseExecutorTask {
public:
    // `name` prefixes the log lines.
    AlertOperationTask(uint32_t* requestId, ZorvaAppContextInternal* context, const char* name);

    void OnTaskStart() override {}
    int32_t OnTaskSendCommand(int step) override;
    void OnTaskGetResponse(int step) override;
    void OnTaskStop() override;

protected:
    // The request of the kind (its comm id, or -1 for an unknown kind or a refused request).
    virtual int32_t sendRequest() = 0;
    // The local change of the kind after a successful reply: its result, -1 for an unknown kind.
    virtual int applyLocalChange() = 0;
    // The kind's name as the log lines give it ("TaskType::Message"...), null for none.
    virtual const char* kindName() const = 0;

    const char* name_;
    AlertMessageManager* pAlertMsgManager;
};

// Private server: marks alarm messages read.
class AlertMessageReadStatusTask : public AlertOperationTask {
public:
    enum TaskType : int32_t { None = 0, Device = 1, Message = 2, Project = 3 };
    AlertMessageReadStatusTask(uint32_t* requestId, ZorvaAppContextInternal* context);

    int32_t kind = None;
    std::string projectId;
    std::vector<std::string> compDevIds;
    std::vector<int64_t> messageIds;
    uint8_t containChildProject = 0;

protected:
    int32_t sendRequest() override;
    int applyLocalChange() override;
    const char* kindName() const override;
};

// Private server: marks the alarms read on the server (it has no delete), then removes them
// here.
class AlertMessageDeletionTask : public AlertOperationTask {
public:
    enum TaskType : int32_t { Device = 0, Message = 1, None = 2 };
    AlertMessageDeletionTask(uint32_t* requestId, ZorvaAppContextInternal* context);

    int32_t kind = None;
    std::string projectId;
    std::string compDevId;
    std::vector<std::string> compDevIds;
    std::vector<int64_t> messageIds;

protected:
    int32_t sendRequest() override;
    int applyLocalChange() override;
    const char* kindName() const override;
};

// Cloud: the request fields the device-log operations share; each kind uses those it names.
class DeviceLogOperationTask : public AlertOperationTask {
public:
    using AlertOperationTask::AlertOperationTask;

    std::string projectId;
    std::string devId;
    std::vector<int64_t> logIds;
    std::vector<std::string> devIds;
    uint8_t containChildProject = 0;
};

// Cloud: marks device-log messages read.
class SetLogReadTask : public DeviceLogOperationTask {
public:
    enum TaskType : int32_t { None = -1, Message = 0, Device = 1, Project = 2 };
    SetLogReadTask(uint32_t* requestId, ZorvaAppContextInternal* context);

    int32_t kind = None;

protected:
    int32_t sendRequest() override;
    int applyLocalChange() override;
    const char* kindName() const override;
};

// Cloud: deletes device-log messages.
class DeleteLogTask : public DeviceLogOperationTask {
public:
    enum TaskType : int32_t { None = 0, Device = 1, Message = 2 };
    DeleteLogTask(uint32_t* requestId, ZorvaAppContextInternal* context);

    int32_t kind = None;

protected:
    int32_t sendRequest() override;
    int applyLocalChange() override;
    const char* kindName() const override;
};

// Cloud: marks service messages read or deletes them.
class ServiceLogOperationTask : public AlertOperationTask {
public:
    enum Operations : int32_t { None = 0, SetRead = 1, Delete = 2 };
    ServiceLogOperationTask(uint32_t* requestId, ZorvaAppContextInternal* context);

    int32_t kind = None;
    std::string rootProjectId;
    std::vector<int64_t> logIds;

protected:
    int32_t sendRequest() override;
    int applyLocalChange() override;
    const char* kindName() const override;
};
