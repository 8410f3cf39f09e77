/*
 * Runs the push task of the signed-in account and keeps the notices that arrive through it.
 * updateNoticeData stores a notice in the set and records its key in the device or service queue,
 * from which the Take methods later hand out work, oldest key first. startTask needs a context set
 * beforehand; stop clears the notices, then closes the channel and cancels the task. The task
 * fields and the notice data have separate locks, and no method here holds both at once.
 */
#include "core/app/zorvapushmanager.h"

#include <algorithm>
#include <mutex>
#include <new>

#include "comm/server/kxwcommhlzorva.h"
#include "core/app/alertnotificationpushtask.h"
#include "core/app/zorvaappcontextinternal.h"
#include "util/base/kxwlog.h"

namespace {

// Log module of the push service.
constexpr int kPushLogModule = 13;

// The singleton; gInstanceLock guards the pointer (start-up and clean-up on the handler
// thread, the alert tasks on the executor).
std::mutex gInstanceLock;
ZorvaPushManager* gInstance = nullptr;

void appendLine(std::string* out, const char* label, const std::string& value) {
    *out += label;
    *out += value;
    *out += '\n';
}

std::string flag(bool value) {
    return value ? "true" : "false";
}

// Puts a space after each id: "a" and "b" give "[a b ]", and an empty list gives "[]".
std::string idList(const std::vector<std::string>& ids) {
    std::string text = "[";
    for (const std::string& id : ids) {
        text += id + " ";
    }
    return text + "]";
}

bool listed(const std::vector<int64_t>& ids, int64_t id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

// ---- ZorvaPushNoticeQueue ----

ZorvaPushNoticeQueue::ZorvaPushNoticeQueue() {
    latest_.max_load_factor(1.0f);
}

// A key is in latest_ exactly when it is in order_, once in each. For example, values 5, 3 and 9
// for one key leave 5, 5 and then 9, while its place in order_ stays that of the first insert.
bool ZorvaPushNoticeQueue::Insert(const std::string& key, int64_t value) {
    auto found = latest_.find(key);
    if (found == latest_.end()) {
        latest_.emplace(key, value);
        order_.push_back(key);
    } else if (value > found->second) {
        found->second = value;
    }
    return true;
}

bool ZorvaPushNoticeQueue::KeepLatestTime(const std::string& rootProjectId, int64_t logId) {
    if (rootProjectId.empty() || logId < 1) {
        return false;
    }
    return Insert(rootProjectId, logId);
}

// Either output may be null; the entry is removed all the same. A key inserted again afterwards
// counts as new: it goes to the back and takes its value even if that is lower than before.
bool ZorvaPushNoticeQueue::TakeOldest(std::string* key, int64_t* value) {
    if (order_.empty()) {
        return false;
    }
    // Moved out before pop_front, which destroys the list's string; the copy is still needed for
    // the map lookup.
    std::string oldest = std::move(order_.front());
    order_.pop_front();
    auto found = latest_.find(oldest);
    if (value != nullptr) {
        *value = found != latest_.end() ? found->second : 0;
    }
    if (found != latest_.end()) {
        latest_.erase(found);
    }
    if (key != nullptr) {
        *key = std::move(oldest);
    }
    return true;
}

void ZorvaPushNoticeQueue::Clear() {
    latest_.clear();
    order_.clear();
}

// ---- ZorvaPushManager ----

ZorvaPushManager* ZorvaPushManager::GetInstance() {
    std::lock_guard<std::mutex> guard(gInstanceLock);
    if (gInstance == nullptr) {
        gInstance = new (std::nothrow) ZorvaPushManager();
    }
    return gInstance;
}

void ZorvaPushManager::ReleaseInstance() {
    // Drops the only copy at once unless there was no instance, so the destructor, and with it
    // stop, runs before this returns.
    TakeInstance().reset();
}

std::shared_ptr<ZorvaPushManager> ZorvaPushManager::TakeInstance() {
    ZorvaPushManager* instance = nullptr;
    {
        // The block ends the lock before the pointer is wrapped, so the destructor, which stops
        // the task, does not run under gInstanceLock.
        std::lock_guard<std::mutex> guard(gInstanceLock);
        instance = gInstance;
        gInstance = nullptr;
    }
    // The destructor is private, so shared_ptr's default deleter could not call it; a lambda
    // inside a member function can. With no instance the deleter gets null, and deleting null does
    // nothing.
    return std::shared_ptr<ZorvaPushManager>(instance,
                                             [](ZorvaPushManager* taken) { delete taken; });
}

ZorvaPushManager::ZorvaPushManager() {
    KXWMutexCreate(&lock_);
    KXWMutexCreate(&taskLock_);
}

ZorvaPushManager::~ZorvaPushManager() {
    // Must come first, because stop takes both locks and uses the context.
    stop();
    KXWMutexDestroy(&taskLock_);
    context_ = nullptr;
    KXWMutexDestroy(&lock_);
}

// A null context is refused and the former one stays in place.
int ZorvaPushManager::setZorvaAppContextInternal(ZorvaAppContextInternal* context) {
    if (context == nullptr) {
        KXWLogPrint(kPushLogModule, 2,
                    "ZorvaPushManager:: setZorvaAppContextInternal(ZorvaAppContextInternal *) "
                    "nullpter param !");
        return -1;
    }
    KXWMutexGuard guard(&taskLock_);
    context_ = context;
    return 0;
}

ZorvaAppContextInternal* ZorvaPushManager::getZorvaAppContextInternal() const {
    KXWMutexGuard guard(&taskLock_);
    return context_;
}

// Tells whether a task is recorded: the pointer stays set from a successful startTask until stop.
bool ZorvaPushManager::HasTask() const {
    KXWMutexGuard guard(&taskLock_);
    return task_ != nullptr;
}

uint32_t ZorvaPushManager::GetTaskRequestId() const {
    KXWMutexGuard guard(&taskLock_);
    return taskRequestId_;
}

int ZorvaPushManager::startTask() {
    // Read before the task lock: the text has its own (lock_), which is never held with it.
    const std::string text = GetText();
    KXWMutexGuard guard(&taskLock_);
    if (task_ != nullptr) {
        KXWLogPrint(kPushLogModule, 3,
                    "ZorvaPushManager::  ZorvaPushManager::startTask() Returned becuase TASK "
                    "already exists!\n");
        return 0;
    }
    if (context_ == nullptr) {
        return -1;
    }
    uint32_t requestId = 0;
    // The constructor is handed requestId to fill in; the value is kept below for
    // GetTaskRequestId.
    auto* task = new (std::nothrow) AlertNotificationPushTask(&requestId, context_);
    if (task == nullptr) {
        return -1;
    }
    task->iOSText = text;
    // The executor may run (and, once cancelled, free) the task as soon as it is in: the
    // manager records it first and forgets it again when the submit fails, so that a refused
    // task is never taken for a running one.
    task_ = task;
    taskRequestId_ = requestId;
    // Submitted with taskLock_ still held, so a stop from another thread waits and then sees
    // either the accepted task or none.
    const int result = context_->SubmitExecutorTask(task, 1, 1);
    if (result != 0) {
        task_ = nullptr;
        taskRequestId_ = 0;
    }
    return result;
}

int ZorvaPushManager::stop() {
    // Done before taskLock_ is taken, since ClearNotices takes lock_ and the two are not nested.
    // The notices therefore go even when no task runs and -1 is returned.
    ClearNotices();
    KXWMutexGuard guard(&taskLock_);
    if (task_ == nullptr) {
        return -1;
    }
    if (context_ != nullptr && context_->GetZorvaCloudComm() != nullptr) {
        context_->GetZorvaCloudComm()->DisablePush();
    }
    // Without a context or an executor there is nothing to cancel with, and the result is -1.
    const int result = context_ != nullptr && context_->GetExecutor() != nullptr
                           ? context_->GetExecutor()->CancelTaskObject(task_, 1)
                           : -1;
    // The task is forgotten whatever the cancel returned, so the next startTask creates a new one.
    task_ = nullptr;
    taskRequestId_ = 0;
    KXWLogPrint(kPushLogModule, 3,
                "ZorvaPushManager:: ZorvaPushManager::stop() iRetCancelTask = [%d] \n", result);
    return result;
}

void ZorvaPushManager::updateNoticeData(const ZorvaPushNotice& notice) {
    KXWMutexGuard guard(&lock_);
    // The set ignores a notice whose TimeStamp and LogID are already stored and keeps the first
    // one. The queueing below runs in either case.
    zorvaPushNoticeSet.insert(notice);
    if (notice.NotifyMsgType == ZORVA_PUSH_NEW_DEVICE_MSG) {
        // Project "p", device "d" and LogTime 7 queue key "p+d" with value 7. A LogTime of 0 is
        // accepted; a notice that fails the check stays in the set but is not queued.
        if (!notice.ProjectID.empty() && !notice.DeviceID.empty() && notice.LogTime >= 0) {
            deviceQueue_.Insert(notice.ProjectID + "+" + notice.DeviceID, notice.LogTime);
        }
    } else if (notice.NotifyMsgType == ZORVA_PUSH_SERVICE_MSG ||
               notice.NotifyMsgType == ZORVA_PUSH_COST_MSG) {
        // Both kinds share one queue, so a service and a cost notice of the same root project
        // merge into one entry with the higher LogID.
        serviceQueue_.KeepLatestTime(notice.RootProjectID, notice.LogID);
    }
    KXWLogPrint(kPushLogModule, 3,
                "ZorvaPushManager:: ZorvaPushManager::updateNoticeData() \nnoticeMsg:\n %s "
                "this->zorvaPushNoticeSet size: %lu \n",
                FormatNotice(notice).c_str(),
                static_cast<unsigned long>(zorvaPushNoticeSet.size()));
}

int ZorvaPushManager::getNoticeMsgByID(ZorvaPushNotice* out, int64_t logId) {
    KXWMutexGuard guard(&lock_);
    // The set is ordered by TimeStamp first, so a LogID can only be found by walking it. If
    // several notices share the LogID, the earliest one wins.
    for (const ZorvaPushNotice& notice : zorvaPushNoticeSet) {
        if (notice.LogID == logId) {
            if (out != nullptr) {
                *out = notice;
            }
            KXWLogPrint(kPushLogModule, 3,
                        "ZorvaPushManager:: ZorvaPushManager::getNoticeMsgByID() MSG = [%s] \n",
                        FormatNotice(notice).c_str());
            return 0;
        }
    }
    return -1;
}

// Returns copies in the set's order, not in that of logIds. Ids without a notice are skipped, and
// an id listed twice does not repeat its notice.
std::vector<ZorvaPushNotice> ZorvaPushManager::GetNoticesByLogIDs(
    const std::vector<int64_t>& logIds) {
    std::vector<ZorvaPushNotice> found;
    KXWMutexGuard guard(&lock_);
    for (const ZorvaPushNotice& notice : zorvaPushNoticeSet) {
        if (listed(logIds, notice.LogID)) {
            found.push_back(notice);
        }
    }
    return found;
}

void ZorvaPushManager::EraseNoticesByLogIDs(const std::vector<int64_t>& logIds) {
    KXWMutexGuard guard(&lock_);
    for (auto it = zorvaPushNoticeSet.begin(); it != zorvaPushNoticeSet.end();) {
        // erase invalidates the iterator it is given, so the loop goes on from the one it returns.
        // The queues are left as they are.
        it = listed(logIds, it->LogID) ? zorvaPushNoticeSet.erase(it) : std::next(it);
    }
}

void ZorvaPushManager::ClearNotices() {
    KXWMutexGuard guard(&lock_);
    zorvaPushNoticeSet.clear();
    // serviceQueue_ is not emptied here, so its entries survive a stop.
    deviceQueue_.Clear();
}

size_t ZorvaPushManager::NoticeCount() {
    KXWMutexGuard guard(&lock_);
    return zorvaPushNoticeSet.size();
}

bool ZorvaPushManager::pullDownToUpdateMessage(const std::string& projectId,
                                               const std::string& deviceId, int64_t logTime) {
    if (projectId.empty() || deviceId.empty() || logTime < 0) {
        return false;
    }
    KXWMutexGuard guard(&lock_);
    // Uses the same key form as updateNoticeData, so a pull-down and a push for one device share
    // an entry: a push at 100 followed by a pull at 90 leaves 100.
    return deviceQueue_.Insert(projectId + "+" + deviceId, logTime);
}

bool ZorvaPushManager::isPushQueueEmpty() {
    KXWMutexGuard guard(&lock_);
    return deviceQueue_.Empty();
}

bool ZorvaPushManager::isServiceQueueEmpty() {
    KXWMutexGuard guard(&lock_);
    return serviceQueue_.Empty();
}

bool ZorvaPushManager::TakeDeviceNotice(std::string* key, int64_t* value) {
    KXWMutexGuard guard(&lock_);
    return deviceQueue_.TakeOldest(key, value);
}

bool ZorvaPushManager::TakeServiceNotice(std::string* key, int64_t* value) {
    KXWMutexGuard guard(&lock_);
    return serviceQueue_.TakeOldest(key, value);
}

void ZorvaPushManager::SetText(const char* text) {
    KXWMutexGuard guard(&lock_);
    // Null is stored as empty text. A running task keeps the text it was given, so a change
    // reaches only the next task started.
    text_ = text != nullptr ? text : "";
}

std::string ZorvaPushManager::GetText() {
    KXWMutexGuard guard(&lock_);
    return text_;
}

// Takes no lock itself, so it can be called with lock_ held, as updateNoticeData and
// getNoticeMsgByID do. A notice of an unknown kind gets the common lines only.
std::string ZorvaPushManager::FormatNotice(const ZorvaPushNotice& notice) {
    std::string text;
    appendLine(&text, "PushID: ", std::to_string(notice.PushID));
    appendLine(&text, "TimeStamp: ", std::to_string(notice.TimeStamp));
    appendLine(&text, "Title: ", notice.Title);
    appendLine(&text, "BodyContent: ", notice.BodyContent);
    appendLine(&text, "ProtocolVersion: ", notice.ProtocolVersion);
    appendLine(&text, "LogID: ", std::to_string(notice.LogID));
    appendLine(&text, "LogTime: ", std::to_string(notice.LogTime));
    appendLine(&text, "NotifyMsgType: ", notice.NotifyMsgType);
    appendLine(&text, "RootProjectID: ", notice.RootProjectID);
    appendLine(&text, "HasReadMark: ", flag(notice.HasReadMark));
    if (notice.NotifyMsgType == ZORVA_PUSH_NEW_DEVICE_MSG) {
        appendLine(&text, "MsgDeviceTime: ", std::to_string(notice.MsgDeviceTime));
        appendLine(&text, "AttachedMsgType: ", std::to_string(notice.AttachedMsgType));
        appendLine(&text, "AttachedMsgSubType: ", std::to_string(notice.AttachedMsgSubType));
        appendLine(&text, "ProjectID: ", notice.ProjectID);
        appendLine(&text, "DeviceID: ", notice.DeviceID);
        appendLine(&text, "DeviceType: ", notice.DeviceType);
        appendLine(&text, "DeviceName: ", notice.DeviceName);
        appendLine(&text, "HasScreenWarnMark: ", flag(notice.HasScreenWarnMark));
        appendLine(&text, "HasVideoMark: ", flag(notice.HasVideoMark));
        std::string resources;
        for (const std::string& resource : notice.Resources) {
            // Each resource is quoted and followed by a space, which keeps the items apart on one
            // line.
            resources += "\"" + resource + "\" ";
        }
        appendLine(&text, "Resources: ", resources);
    } else if (notice.NotifyMsgType == ZORVA_PUSH_SERVICE_MSG) {
        const ZorvaPushNotice::Service& s = notice.ServicePart;
        appendLine(&text, "SubType: ", std::to_string(s.SubType));
        appendLine(&text, "DevIdList: ", idList(s.DevIdList));
        appendLine(&text, "DevIdNameList: ", idList(s.DevIdNameList));
        appendLine(&text, "ProductId: ", s.ProductId);
        appendLine(&text, "ProductName: ", s.ProductName);
        appendLine(&text, "ProjectId: ", s.ProjectId);
        appendLine(&text, "ActionType: ", s.ActionType);
        appendLine(&text, "CostId: ", s.CostId);
    } else if (notice.NotifyMsgType == ZORVA_PUSH_COST_MSG) {
        appendLine(&text, "SubType: ", std::to_string(notice.CostPart.SubType));
        appendLine(&text, "ActionType: ", notice.CostPart.ActionType);
    }
    return text;
}
