#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The message records that the alert-message store keeps; their fields carry the names of the
// columns that hold them.

// An alarm message of a private management server.
class AlertMessage {
public:
    virtual ~AlertMessage() = default;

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

// A device-log message of a cloud login.
struct AlertMessagePB {
    int64_t LogId = 0;
    int64_t LogTime = 0;
    int64_t MessageTime = 0;
    bool HasScreenWarnMark = false;
    bool HasReadMark = false;
    bool HasVideoMark = false;
    int32_t MessageType = 0;
    int32_t MessageSubType = 0;
    std::string ProjectId;
    std::string DeviceId;
    std::string DeviceName;
    std::string DeviceType;
    std::vector<std::string> Resources;  // stored joined as ResourcesComp
};

// A service or cost message of a cloud login.
struct ServiceMessage {
    int64_t LogId = 0;
    int64_t LogTime = 0;
    bool HasReadMark = false;
    std::string RootProjectId;
    std::string LogName;
    std::string LogContent;
    std::string LogType;
    int32_t LogSubType = 0;
    std::string CostId;
};
