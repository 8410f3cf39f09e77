#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Records of the hosted service's message centre: alarm and service logs, cost details and
// message subscriptions. Copied by value into the caller's vectors.

// One alarm log (device message).
struct KXWAlarmLogEntry_s {
    int64_t logId = 0;
    int64_t logTime = 0;
    int64_t msgTime = 0;
    bool screenWarningMark = false;
    bool readMark = false;
    bool videoMark = false;
    int32_t msgType = 0;
    int32_t msgSubType = 0;
    std::string projectId;
    std::string devId;
    std::string devName;
    std::string devType;
    std::vector<std::string> resources;
};

// Assigns every field of an alarm log; the resource list replaces the entry's list.
void KXWAlarmLogEntryInit(KXWAlarmLogEntry_s* entry, int64_t logId, int64_t logTime,
                          int64_t msgTime, int32_t msgType, int32_t msgSubType,
                          bool screenWarningMark, bool readMark, bool videoMark,
                          const std::string& projectId, const std::string& devId,
                          const std::string& devName, const std::string& devType,
                          const std::vector<std::string>& resources);

// One service log (a message of the service itself, such as a cost notice).
struct KXWServiceLogEntry_s {
    int64_t logId = 0;
    int64_t logTime = 0;
    bool readMark = false;
    std::string rootProjectId;
    std::string alarmName;
    std::string logContent;
    std::string msgType;
    int32_t subType = 0;
    std::string costId;  // "costId" of the attachments; empty when absent
};

void KXWServiceLogEntryInit(KXWServiceLogEntry_s* entry, int64_t logId, int64_t logTime,
                            bool readMark, const std::string& rootProjectId,
                            const std::string& alarmName, const std::string& logContent,
                            const std::string& msgType, int32_t subType, const std::string& costId);

// One device of a cost detail.
struct KXWCostDevice_s {
    std::string startTimestamp;
    std::string endTimestamp;
    std::string devId;
    std::string deviceName;
    std::string ipAddress;
    std::string macAddress;
    std::string regionName;
    std::string orderId;
};

// The cost detail a service log points to.
struct KXWCostDetail_s {
    std::string timestamp;
    int64_t productId = 0;
    std::string productName;
    int32_t payType = 0;
    int64_t charge = 0;
    std::vector<KXWCostDevice_s> devices;
};

// The message subscription of one device.
struct KXWDeviceSubscription_s {
    std::string devId;
    std::string devName;
    std::string bindingProjectId;
    std::vector<int32_t> subscribeTypes;
};

// The subscriptions of a project's cameras ("ipc") and recorders ("nvr").
struct KXWProjectSubscription_s {
    std::vector<int32_t> ipcSubscribeTypes;
    std::vector<int32_t> nvrSubscribeTypes;
};
