#pragma once

#include <cstdint>
#include <string>

class ZorvaAppContextInternal;
class ZorvaBaseTask;
class ZorvaBaseExecutorTask;
class KXWCOMMHLZORVACLOUD;

// Helpers the alert-message tasks share.

// Broadcast events of the alert queue (iParam0), beside the manager's stored-rows events.
constexpr int32_t ALERT_EVENT_STORED_ALARMS_LOADED = 2;
constexpr int32_t ALERT_EVENT_NEW_ALARMS = 3;
constexpr int32_t ALERT_EVENT_NEW_PB = 5;
constexpr int32_t ALERT_EVENT_NEW_SERVICE = 11;

// Puts one broadcast on the context's alert out-queue: a zeroed result message whose iID comes
// from the broadcast generator (top byte 0xFF), iParam0 = event, iParam1 = count, llParam =
// oldest; with `newestId` the payload is its 8 bytes, big-endian. The put's result; -1 without a
// context or queue.
int PutAlertBroadcast(ZorvaAppContextInternal* context, int32_t event, int32_t count,
                      int64_t oldest, const int64_t* newestId);

// The id of the first child project of the current project, or else of the first project of the
// project list cache, each read under its own lock. 0, or -1 when neither list holds a project.
int FirstProjectId(ZorvaAppContextInternal* context, std::string* out);

// "<project>+<device>" of the device notice queue, split at the first '+'. false when there is
// no '+' or either part is empty.
bool SplitDeviceNoticeKey(const std::string& key, std::string* projectId, std::string* deviceId);

// The cloud management comm of the context as the hosted client, or null.
KXWCOMMHLZORVACLOUD* CloudManagementComm(ZorvaAppContextInternal* context);

// Whether the awaited reply of the task's get-response state is there: at once when the send
// started neither a comm request nor a sub-task, else one look at the comm reply queue.
bool AlertReplyArrived(ZorvaBaseExecutorTask* task);

// Posts the task's result the way every alert task does: success, failure or network-timeout
// text by iError, no value. PostResultFromStash's result.
int PostAlertTaskResult(ZorvaBaseTask* task);
