/*
 * Fills the three message records from loose values and builds the text key under which an alarm
 * is grouped. Texts arrive by value and are moved into the fields, so a temporary handed in is not
 * copied a second time. No value is checked or converted on the way; ids, times and empty texts
 * are kept as given.
 */
#include "core/store/zorvaalertmessages.h"

#include <utility>

// When the body runs the fields hold their in-class defaults, and assign then replaces them.
// Without the moves each text would be copied once more on its way through.
AlertMessage::AlertMessage(int32_t iconId, int64_t messageId, int64_t messageTime,
                           bool hasScreenWarnMark, bool hasReadMark, bool hasVideoMark,
                           std::string projectId, std::string alarmSourceId,
                           std::string alarmObjectName, std::string alarmName,
                           std::string alarmSourceType, std::string systemType,
                           std::string triggerSourceType, std::string alarmContent) {
    assign(iconId, messageId, messageTime, hasScreenWarnMark, hasReadMark, hasVideoMark,
           std::move(projectId), std::move(alarmSourceId), std::move(alarmObjectName),
           std::move(alarmName), std::move(alarmSourceType), std::move(systemType),
           std::move(triggerSourceType), std::move(alarmContent));
}

// Three flags and eight texts stand side by side in the parameter list, so two swapped arguments
// of the same type still compile; keep calls in exactly this order.
void AlertMessage::assign(int32_t iconId, int64_t messageId, int64_t messageTime,
                          bool hasScreenWarnMark, bool hasReadMark, bool hasVideoMark,
                          std::string projectId, std::string alarmSourceId,
                          std::string alarmObjectName, std::string alarmName,
                          std::string alarmSourceType, std::string systemType,
                          std::string triggerSourceType, std::string alarmContent) {
    IconId = iconId;
    MessageId = messageId;
    MessageTime = messageTime;
    HasScreenWarnMark = hasScreenWarnMark;
    HasReadMark = hasReadMark;
    HasVideoMark = hasVideoMark;
    ProjectId = std::move(projectId);
    AlarmSourceId = std::move(alarmSourceId);
    AlarmObjectName = std::move(alarmObjectName);
    AlarmName = std::move(alarmName);
    AlarmSourceType = std::move(alarmSourceType);
    SystemType = std::move(systemType);
    TriggerSourceType = std::move(triggerSourceType);
    AlarmContent = std::move(alarmContent);
}

// Source id "17" and trigger type "camera" give "17+camera". The plus is added even beside an
// empty part, so "17" with an empty type gives "17+".
std::string getCompDevId(const AlertMessage& message) {
    return message.AlarmSourceId + "+" + message.TriggerSourceType;
}

// The message types come before the flags here, while the fields are declared the other way round.
void AlertMessagePB::assign(int64_t logId, int64_t logTime, int64_t messageTime,
                            int32_t messageType, int32_t messageSubType, bool hasScreenWarnMark,
                            bool hasReadMark, bool hasVideoMark, std::string projectId,
                            std::string deviceId, std::string deviceName, std::string deviceType,
                            const std::vector<std::string>& resourcesComp) {
    LogId = logId;
    LogTime = logTime;
    MessageTime = messageTime;
    MessageType = messageType;
    MessageSubType = messageSubType;
    HasScreenWarnMark = hasScreenWarnMark;
    HasReadMark = hasReadMark;
    HasVideoMark = hasVideoMark;
    ProjectId = std::move(projectId);
    DeviceId = std::move(deviceId);
    DeviceName = std::move(deviceName);
    DeviceType = std::move(deviceType);
    // Copied, not moved: the caller keeps its list, and later changes to it do not reach the
    // record.
    Resources = resourcesComp;
}

void ServiceMessage::assign(int64_t logId, int64_t logTime, bool hasReadMark,
                            std::string rootProjectId, std::string logName, std::string logContent,
                            std::string logType, int32_t logSubType, std::string costId) {
    LogId = logId;
    LogTime = logTime;
    HasReadMark = hasReadMark;
    RootProjectId = std::move(rootProjectId);
    LogName = std::move(logName);
    LogContent = std::move(logContent);
    LogType = std::move(logType);
    LogSubType = logSubType;
    CostId = std::move(costId);
}
