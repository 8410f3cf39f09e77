#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "util/base/kxwmutex.h"

class ZorvaAppContextInternal;
class AlertNotificationPushTask;

// One notice received over the push channel. Texts are owned; the device part is filled for
// "newDeviceMsg" only; a push never fills the service and cost parts, which exist for the
// record's other uses and are copied as they are.
struct ZorvaPushNotice {
    int32_t PushID = 0;     // id of the push message on the internal push queue
    int64_t TimeStamp = 0;  // receive time, seconds
    std::string Title;
    std::string BodyContent;
    std::string ProtocolVersion;
    std::string NotifyMsgType;  // "newDeviceMsg", "serviceMsg" or "costMsg"
    int64_t LogID = 0;
    int64_t LogTime = 0;
    std::string RootProjectID;
    bool HasReadMark = false;
    // Device part.
    int64_t MsgDeviceTime = 0;
    int32_t AttachedMsgType = 0;
    int32_t AttachedMsgSubType = 0;
    std::string ProjectID;
    std::string DeviceID;
    std::string DeviceType;
    std::string DeviceName;
    bool HasScreenWarnMark = false;
    bool HasVideoMark = false;
    std::vector<std::string> Resources;
    // Service part.
    struct Service {
        int32_t SubType = 0;
        std::vector<std::string> DevIdList;
        std::vector<std::string> DevIdNameList;
        std::string ProductId;
        std::string ProductName;
        std::string ProjectId;
        std::string ActionType;
        std::string CostId;
    } ServicePart;
    // Cost part.
    struct Cost {
        int32_t SubType = 0;
        std::string ActionType;
    } CostPart;
};

// The notice kinds.
constexpr char ZORVA_PUSH_NEW_DEVICE_MSG[] = "newDeviceMsg";
constexpr char ZORVA_PUSH_SERVICE_MSG[] = "serviceMsg";
constexpr char ZORVA_PUSH_COST_MSG[] = "costMsg";

// Keys with the latest value seen for each, taken oldest key first. Inserting a known key only
// raises its value (never lowers it) and keeps its place. Not locked: the manager's lock guards
// both of its queues.
class ZorvaPushNoticeQueue {
public:
    ZorvaPushNoticeQueue();
    // Any key and value (the callers check them); true.
    bool Insert(const std::string& key, int64_t value);
    // The service queue's insert: refuses an empty key or a LogID below 1 (false).
    bool KeepLatestTime(const std::string& rootProjectId, int64_t logId);
    // Removes the oldest key and gives it with its value; false when empty.
    bool TakeOldest(std::string* key, int64_t* value);
    bool Empty() const { return order_.empty(); }
    size_t Size() const { return order_.size(); }
    void Clear();

private:
    std::unordered_map<std::string, int64_t> latest_;
    std::list<std::string> order_;
};

// The push service of a signed-in cloud account, one per process: starts and stops the push
// task, keeps every notice it received (ordered by TimeStamp, then LogID; one of each pair) and
// the two queues that tell the alert tasks what to fetch (device queue: "<project>+<device>" →
// LogTime; service queue: root project → LogID).
//
// Threads: the login, logout and alert tasks call it on the executor thread, start-up and
// clean-up on the handler thread. One lock guards the notice set and both queues (the alert
// tasks take from either); a second one guards the context and the task with its request id,
// which startTask and stop change from either thread.
class ZorvaPushManager {
public:
    static ZorvaPushManager* GetInstance();
    // Destroys the singleton (stop first); the next GetInstance makes a new one.
    static void ReleaseInstance();
    // Hands the singleton over to the caller: it is destroyed (stop first) with the last copy;
    // the next GetInstance makes a new one. Empty when there is none.
    static std::shared_ptr<ZorvaPushManager> TakeInstance();

    // -1 for a null context (logged), else 0.
    int setZorvaAppContextInternal(ZorvaAppContextInternal* context);
    ZorvaAppContextInternal* getZorvaAppContextInternal() const;

    // Starts the push task unless one runs (0). The submit code; a refused task leaves neither
    // a task nor a request id behind.
    int startTask();
    // Empties the notice set and the device queue; without a task -1, else closes the push
    // channel, cancels the task and gives the cancel's result.
    int stop();
    int OnLogin() { return startTask(); }
    int OnLogout() { return stop(); }

    // Stores the notice (once per TimeStamp and LogID) and queues its key by kind.
    void updateNoticeData(const ZorvaPushNotice& notice);
    // The first stored notice with the LogID; 0, or -1 when none.
    int getNoticeMsgByID(ZorvaPushNotice* out, int64_t logId);
    std::vector<ZorvaPushNotice> GetNoticesByLogIDs(const std::vector<int64_t>& logIds);
    void EraseNoticesByLogIDs(const std::vector<int64_t>& logIds);
    // Empties the notice set and the device queue.
    void ClearNotices();
    size_t NoticeCount();

    // Device queue: refuses an empty project or device id, or a negative time (false).
    bool pullDownToUpdateMessage(const std::string& projectId, const std::string& deviceId,
                                 int64_t logTime);
    bool isPushQueueEmpty();
    // Oldest entry of the device or the service queue, under the lock; false when empty.
    bool TakeDeviceNotice(std::string* key, int64_t* value);
    bool TakeServiceNotice(std::string* key, int64_t* value);
    bool isServiceQueueEmpty();

    // The text handed to each new task (read only on the iOS road).
    void SetText(const char* text);
    std::string GetText();

    // Whether a task runs, and its request id (0 when none).
    bool HasTask() const;
    uint32_t GetTaskRequestId() const;

    // The notice as log lines: common fields, then the part of its kind.
    static std::string FormatNotice(const ZorvaPushNotice& notice);

private:
    ZorvaPushManager();
    ~ZorvaPushManager();
    ZorvaPushManager(const ZorvaPushManager&) = delete;
    ZorvaPushManager& operator=(const ZorvaPushManager&) = delete;

    struct NoticeOrder {
        bool operator()(const ZorvaPushNotice& a, const ZorvaPushNotice& b) const {
            return a.TimeStamp != b.TimeStamp ? a.TimeStamp < b.TimeStamp : a.LogID < b.LogID;
        }
    };

    KXWMutex lock_;
    // Taken before the executor's task lock (the submit and the cancel), never inside lock_.
    mutable KXWMutex taskLock_;
    ZorvaAppContextInternal* context_ = nullptr;
    uint32_t taskRequestId_ = 0;
    AlertNotificationPushTask* task_ = nullptr;
    std::string text_;
    std::set<ZorvaPushNotice, NoticeOrder> zorvaPushNoticeSet;
    ZorvaPushNoticeQueue deviceQueue_;
    ZorvaPushNoticeQueue serviceQueue_;
};
