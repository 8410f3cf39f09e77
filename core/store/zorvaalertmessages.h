#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The message records that the alert-message store keeps; their fields carry the names of the
// columns that hold them. Sets of them are ordered by (time, id), ascending; two records equal
// in both are one record to every set, whatever their other fields hold.

// An alarm message of a private management server.
class AlertMessage {
public:
    AlertMessage() = default;
    AlertMessage(int32_t iconId, int64_t messageId, int64_t messageTime, bool hasScreenWarnMark,
                 bool hasReadMark, bool hasVideoMark, std::string projectId,
                 std::string alarmSourceId, std::string alarmObjectName, std::string alarmName,
                 std::string alarmSourceType, std::string systemType, std::string triggerSourceType,
                 std::string alarmContent);
    AlertMessage(const AlertMessage&) = default;
    AlertMessage(AlertMessage&&) = default;
    AlertMessage& operator=(const AlertMessage&) = default;
    AlertMessage& operator=(AlertMessage&&) = default;
    virtual ~AlertMessage() = default;

    // Overwrites every field, in the order of the full constructor.
    void assign(int32_t iconId, int64_t messageId, int64_t messageTime, bool hasScreenWarnMark,
                bool hasReadMark, bool hasVideoMark, std::string projectId,
                std::string alarmSourceId, std::string alarmObjectName, std::string alarmName,
                std::string alarmSourceType, std::string systemType, std::string triggerSourceType,
                std::string alarmContent);

    int32_t IconId = -1;  // -1 when unset
    int64_t MessageId = 0;
    int64_t MessageTime = 0;
    bool HasScreenWarnMark = false;
    bool HasReadMark = false;
    bool HasVideoMark = false;
    std::string ProjectId;
    std::string AlarmSourceId;
    std::string AlarmObjectName;
    std::string AlarmName;
    std::string AlarmSourceType;
    std::string SystemType;
    std::string TriggerSourceType;
    std::string AlarmContent;
};

// The source an alarm is grouped under, in memory and in the stored rows:
// AlarmSourceId "+" TriggerSourceType.
std::string getCompDevId(const AlertMessage& message);

// A device-log message of a cloud login.
struct AlertMessagePB {
    // Overwrites every field; the resource list becomes a copy of the given one.
    void assign(int64_t logId, int64_t logTime, int64_t messageTime, int32_t messageType,
                int32_t messageSubType, bool hasScreenWarnMark, bool hasReadMark, bool hasVideoMark,
                std::string projectId, std::string deviceId, std::string deviceName,
                std::string deviceType, const std::vector<std::string>& resourcesComp);

    int64_t LogId = 0;
    int64_t LogTime = 0;
    int64_t MessageTime = 0;
    bool HasScreenWarnMark = false;
    bool HasReadMark = false;
    bool HasVideoMark = false;
    // -1 when the message carries none, so that a type filter never matches a missing type.
    int32_t MessageType = -1;
    int32_t MessageSubType = -1;
    std::string ProjectId;
    std::string DeviceId;
    std::string DeviceName;
    std::string DeviceType;
    std::vector<std::string> Resources;  // stored joined as ResourcesComp
};

// A service or cost message of a cloud login.
struct ServiceMessage {
    std::string getRootProjectId() const { return RootProjectId; }
    // Overwrites every field, in the order they are declared.
    void assign(int64_t logId, int64_t logTime, bool hasReadMark, std::string rootProjectId,
                std::string logName, std::string logContent, std::string logType,
                int32_t logSubType, std::string costId);

    int64_t LogId = 0;
    int64_t LogTime = 0;
    bool HasReadMark = false;
    std::string RootProjectId;  // a message without one cannot be stored
    std::string LogName;
    std::string LogContent;
    std::string LogType;
    int32_t LogSubType = 0;
    std::string CostId;
};

// Orders of the record sets: time, then id, both signed and ascending.
struct AlertMessageLess {
    bool operator()(const AlertMessage& a, const AlertMessage& b) const {
        return a.MessageTime != b.MessageTime ? a.MessageTime < b.MessageTime
                                              : a.MessageId < b.MessageId;
    }
};
struct AlertMessagePBLess {
    bool operator()(const AlertMessagePB& a, const AlertMessagePB& b) const {
        return a.LogTime != b.LogTime ? a.LogTime < b.LogTime : a.LogId < b.LogId;
    }
};
struct ServiceMessageLess {
    bool operator()(const ServiceMessage& a, const ServiceMessage& b) const {
        return a.LogTime != b.LogTime ? a.LogTime < b.LogTime : a.LogId < b.LogId;
    }
};

// One device's message subscription, as the cloud returns it.
struct DeviceSubscriptionInfo {
    std::string devId;
    std::string devName;
    std::string bindingProjectId;  // the project the device is bound to
    std::vector<int32_t> subscribeTypes;
};

// Sets of device subscriptions are keyed by devId.
struct DeviceSubscriptionLess {
    bool operator()(const DeviceSubscriptionInfo& a, const DeviceSubscriptionInfo& b) const {
        return a.devId < b.devId;
    }
};

// The subscribed message types of one project, for cameras and for recorders.
struct ProjectSubscriptionTypes {
    std::vector<int32_t> ipcSubscribeTypes;
    std::vector<int32_t> nvrSubscribeTypes;
};

// Where the device-log query of one device stands: the newest message known of it.
struct DeviceParamsInfo {
    int64_t logTime = 0;
    int64_t logId = 0;
};
