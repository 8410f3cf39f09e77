#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/alert/costdetails.h"
#include "core/store/zorvaalertmessages.h"
#include "util/base/kxwmutex.h"

class ZorvaAppContextInternal;
class ZorvaAlertMessageDAO;
class PullAlertMessagesTask;
class QueryAlertMessagePBTask;
class QueryServiceMessageTask;
class KXTHREADTASK;

// Selects one of the manager's two locks.
enum class MessageType : int32_t { AlertMsg = 1, ServiceMsg = 2 };

// Broadcast events of the alert queue (iParam0 of a message whose iID has 0xFF in its top
// byte): stored rows loaded into memory, with the row count in iParam1 and the oldest time in
// llParam.
constexpr int32_t ALERT_EVENT_STORED_PB_LOADED = 4;
constexpr int32_t ALERT_EVENT_STORED_SERVICE_LOADED = 10;

using AlertMessageSet = std::set<AlertMessage, AlertMessageLess>;
using AlertMessagePBSet = std::set<AlertMessagePB, AlertMessagePBLess>;
using ServiceMessageSet = std::set<ServiceMessage, ServiceMessageLess>;
using DeviceSubscriptionSet = std::set<DeviceSubscriptionInfo, DeviceSubscriptionLess>;
// bindingProjectId -> the devices bound to it.
using DeviceSubscriptionMap = std::map<std::string, DeviceSubscriptionSet>;
// ProjectId -> DeviceId -> where the device-log query of the device stands.
using DeviceParamsMap = std::map<std::string, std::map<std::string, DeviceParamsInfo>>;

// The alarm messages of one project of a private server, per composite device id.
struct ProjectAlertEntry {
    uint8_t pullState = 0;  // 1 while the pull task fetches the project
    std::map<std::string, AlertMessageSet> devices;
};

// One device of a project, as the device summaries list it.
struct DeviceMessageInfo {
    std::string deviceId;  // composite device id
    int64_t unreadCount = 0;
    AlertMessage newest;
};
struct DeviceMessagePBInfo {
    std::string deviceId;
    int64_t unreadCount = 0;
    AlertMessagePB newest;
};

// The messages of one alarm source.
struct AlarmSourceMessages {
    std::string AlarmSourceId;
    std::vector<AlertMessage> messages;
};

// One subscribed device as the subscription listings give it.
struct DeviceSubscriptionRow {
    std::string devId;
    std::string devName;
    std::string bindingProjectId;
    bool subscribed = false;  // its subscribeTypes list is not empty
};

// The process-wide owner of every message the client knows: the alarm messages of a private
// server, the device-log and service messages of a cloud account, the subscription settings and
// the cost details. It keeps them in ordered, de-duplicated sets, writes every change through to
// "alertmessage.db" and answers the message centre's queries.
//
// Threads: the message tasks change the containers on the executor thread; the message centre
// and the main window read them on the GUI thread. Locks are count-1 semaphores, neither
// recursive: the alarm lock guards mapAlertMsgs, mapPBMsgs, the subscription caches and
// mapCostDetails; the service lock guards mapServiceMsgs. Where both are held the alarm lock is
// taken first, and no operation calls another locking operation while it holds a lock. Every
// change in memory is written to the database before its lock is released, so a reader never
// sees memory and file disagree. Queries copy what they return.
class AlertMessageManager {
public:
    // The instance, made on the first call (the core's start-up makes that call).
    static AlertMessageManager* getInstance();
    // Destroys the instance; nothing when there is none.
    static void releaseInstance();
    // Hands the instance (null when there is none) to the caller, who deletes it; the next
    // getInstance makes a new one.
    static AlertMessageManager* takeInstance();
    // The instance if one exists, without making one.
    static AlertMessageManager* currentInstance();

    AlertMessageManager();
    ~AlertMessageManager();
    AlertMessageManager(const AlertMessageManager&) = delete;
    AlertMessageManager& operator=(const AlertMessageManager&) = delete;

    void setContext(ZorvaAppContextInternal* context) { context_ = context; }
    ZorvaAppContextInternal* getContext() const { return context_; }

    // Opens "<data folder>/database/alertmessage.db"; -1 (DAO left closed) without a data
    // folder, else the DAO's Open.
    int initDatabase();
    // Drops the current user's message tables.
    int clearDatabase();
    // Creates the tables the signed-in account needs (cloud or private).
    int createTablesForUser(const char* userName);

    void lockAlertMsgManager();
    void unlockAlertMsgManager();
    void lockServiceMessage();
    void unlockServiceMessage();

    // Empties the cloud containers and the subscription caches and clears the loaded flags and
    // the cloud mode; the alarm messages and the cost details stay.
    int clearCloudData();
    // For a cloud account both cloud tasks exist; otherwise the pull task exists.
    bool isTaskRunning();

    // ---- tasks ----
    // Starts the fetching tasks of the signed-in account's kind; 0 when they already run.
    int startTaskForLoginKind();
    int stopTaskForLoginKind();
    // Private server: the pull task over every project of the project list cache. -1 (logged)
    // when the cache holds no project; else the submit code.
    int startTask();
    // Empties the alarm messages; cancels the pull task and waits until the executor let it go:
    // the cancel's result, -1 without a task.
    int stopTask();
    // Cloud: the device-log and the service task, each made only when missing. 0.
    int startTaskPB();
    int stopTaskPB();
    // Asks the running tasks to pull again (starts them when missing).
    int pullDownToRefreshAll();
    int pullDownToRefreshServiceMessages();
    // Has the pull task pull the project next (starts it when missing); 0 for a cloud account.
    int addProjectToPull(const std::string& projectId);
    // Raises the pull task's known times to the newest stored alarm of each project.
    int syncPullTaskMsgTimes();
    // Called by a task that ends: the manager forgets it, so nothing touches a deleted task and
    // the next start makes a new one.
    void forgetTask(const void* task);

    // (root project, LogId of its newest service message; 0 for none), in the map's order,
    // read under the service lock.
    void getNewestServiceLogIds(std::vector<std::pair<std::string, int64_t>>& out);

    // ---- requests: each builds its task, submits it (owned) and answers the submit code, -1
    // when the task cannot be built; the result arrives on the app queue under the request id.
    int requestSetLogRead(uint32_t* requestId, const std::string& projectId,
                          const std::string& deviceId, const std::vector<int64_t>& logIds);
    int requestMarkMessagesRead(uint32_t* requestId, const std::string& projectId,
                                const std::vector<int64_t>& messageIds);
    int requestDeleteSubscription(uint32_t* requestId, const std::string& projectId,
                                  uint8_t containChildProject);
    int requestProjectSubscriptionTypes(uint32_t* requestId, const std::string& projectId);
    int requestSubscribe(uint32_t* requestId, const std::string& projectId,
                         int32_t containChildProject, const std::vector<int32_t>& ipcSubscribeTypes,
                         const std::vector<int32_t>& nvrSubscribeTypes);

    // Loads the stored device-log (service) rows once per run, merges them and broadcasts
    // event 4 (10) on the alert queue.
    void extractAlertMessagePB();
    void extractServiceMessages();
    int loadStoredMessages(std::vector<AlertMessage>& out);
    int loadStoredPBMessages(std::vector<AlertMessagePB>& out);
    int loadStoredServiceMessages(std::vector<ServiceMessage>& out);

    // ---- queries ----
    // One page of the project's alarm messages. counts[0]: unread messages of every project;
    // counts[1]: messages that matched. A negative index, a size below 1 or an empty project
    // gives an empty page and leaves the counts alone. A negative time bound sets no bound; an
    // end before the start sets no filter. Empty text filters match everything; the search
    // is a case-sensitive substring of AlarmObjectName.
    std::vector<AlertMessage>& getMessagePage(std::vector<AlertMessage>& out, uint64_t counts[2],
                                              const std::string& projectId, int pageIndex,
                                              int pageSize, bool ascending, int64_t startTime,
                                              int64_t endTime, const std::string& alarmName,
                                              const std::string& systemType, bool unreadOnly,
                                              const std::string& search);
    // The same over the device-log messages; the type filter applies when both values are 0 or
    // more, and the search looks in DeviceName.
    std::vector<AlertMessagePB>& getPBMessagePage(std::vector<AlertMessagePB>& out,
                                                  uint64_t counts[2], const std::string& projectId,
                                                  int pageIndex, int pageSize, bool ascending,
                                                  int64_t startTime, int64_t endTime,
                                                  int32_t messageType, int32_t messageSubType,
                                                  bool unreadOnly, const std::string& search);
    // Unread messages of the signed-in account's kind (a cloud account's service messages
    // only when asked).
    int64_t getUnreadMsgCount(bool includeServiceMessages);
    // The newest MessageTime of the project; 0 for an unknown or empty project.
    int64_t maxMessageTimeFor(const std::string& projectId);
    int getProjectSubscribeTypes(ProjectSubscriptionTypes& out);
    // Moves each device's position forward to its newest stored device-log message.
    void collectDeviceParamsInfo(DeviceParamsMap& positions);
    void collectSpecifiedDeviceParamsInfo(DeviceParamsMap& positions, const std::string& projectId,
                                          const std::string& deviceId);

    int getTheMessageById(AlertMessage& out, int64_t messageId);
    int getThePBMessageById(AlertMessagePB& out, int64_t logId);
    int64_t getUnreadMsgCountForDevice(const std::string& projectId, const std::string& compDevId);
    int getMessagesForProject(std::vector<DeviceMessageInfo>& out, const std::string& projectId);
    int getListOfDeviceMessagePBInfoForProject(std::vector<DeviceMessagePBInfo>& out,
                                               const std::string& projectId);
    int getMessagesGroupedBySource(std::vector<AlarmSourceMessages>& out,
                                   const std::string& projectId);
    int getMessagesForDevice(const std::string& projectId, const std::string& compDevId,
                             std::vector<AlertMessage>& out);
    int getAllMessagesForDevice(const std::string& projectId, const std::string& compDevId,
                                std::vector<AlertMessage>& out);
    int getPBMessagesForDevice(const std::string& projectId, const std::string& deviceId,
                               std::vector<AlertMessagePB>& out);
    int getAllPBMessagesForDevice(const std::string& projectId, const std::string& deviceId,
                                  std::vector<AlertMessagePB>& out);
    int getUnreadMessagesSince(std::vector<AlertMessage>& out, int64_t time);
    int getUnreadPBMessagesSince(std::vector<AlertMessagePB>& out, int64_t time);
    int getServiceMessagesForRootProject(const std::string& rootProjectId,
                                         std::vector<ServiceMessage>& out);
    int getAllServiceMessages(std::vector<ServiceMessage>& out);
    int getProjectSubscribeTypeStrings(std::vector<std::string>& out);
    int getAllDeviceSubscribeInfo(std::vector<DeviceSubscriptionRow>& out);
    int getDeviceSubscribeInfoForProject(std::vector<DeviceSubscriptionRow>& out,
                                         const std::string& bindingProjectId);
    void getSubscribeTypesForDevice(std::vector<int32_t>& out, const std::string& bindingProjectId,
                                    const std::string& devId);

    // ---- local updates ----
    int mergeAlertMessages(const std::vector<AlertMessage>& messages);
    int mergePulledAlertMessages(const std::vector<AlertMessage>& messages);
    int mergePBMessages(const std::vector<AlertMessagePB>& messages);
    // Stops at the first message without RootProjectId (-1; those before it stay merged).
    int mergeServiceMessages(const std::vector<ServiceMessage>& messages);
    // 0 when the project is known; otherwise -1, and a non-empty project is added with state 0.
    int updatePullStateForProject(const std::string& projectId, uint8_t state);

    int saveMessages(const std::vector<AlertMessage>& messages);
    int savePBMessages(const std::vector<AlertMessagePB>& messages);
    int saveServiceMessages(const std::vector<ServiceMessage>& messages);

    int markReadStatusForLocalMessages(const std::string& projectId,
                                       const std::vector<int64_t>& messageIds, bool mark);
    int markReadStatusForLocalDevices(const std::string& projectId,
                                      const std::vector<std::string>& compDevIds, bool mark);
    int markReadStatusForLocalProject(const std::string& projectId, bool mark);
    int markReadStatusForLocalPBMessages(const std::string& projectId,
                                         const std::vector<int64_t>& logIds, bool mark);
    int markReadStatusForLocalPBDevices(const std::string& projectId,
                                        const std::vector<std::string>& deviceIds, bool mark);
    int markReadStatusForLocalPBProject(const std::string& projectId, bool mark);
    int markReadStatusForLocalServiceMessages(const std::string& rootProjectId,
                                              const std::vector<int64_t>& logIds, bool mark);
    int markLocalMessagesUnread(const std::string& projectId, const std::vector<int64_t>& ids);

    int deleteLocalMessagesForDevices(const std::string& projectId,
                                      const std::vector<std::string>& compDevIds);
    int deleteLocalMessagesById(const std::string& projectId, const std::string& compDevId,
                                const std::vector<int64_t>& messageIds);
    int deleteLocalPBMessagesForDevices(const std::string& projectId,
                                        const std::vector<std::string>& deviceIds);
    int deleteLocalPBMessagesById(const std::string& projectId, const std::vector<int64_t>& logIds);
    int deleteLocalServiceMessagesById(const std::string& rootProjectId,
                                       const std::vector<int64_t>& logIds);

    // The caches take over the argument's content and leave it empty.
    void setDeviceSubscribeInfo(DeviceSubscriptionMap& info);
    void setProjectSubscribeTypes(ProjectSubscriptionTypes& types);
    // Replaces the stored record of the device, if any.
    void updateDeviceSubscribeInfo(const DeviceSubscriptionInfo& info);
    // Stores (replaces) the cost details of a cost id, under the alarm lock.
    void setCostDetails(const std::string& costId, const CostDetails& details);

    // Task state, kept here for the tasks' start and stop; read and written under tasksLock_
    // (the tasks clear their pointer from the executor thread when they end).
    uint32_t uiAlertTaskID = 0;
    PullAlertMessagesTask* pPullAlertMsgTask = nullptr;
    QueryAlertMessagePBTask* pPBQueryMsgTask = nullptr;
    uint32_t uiServiceTaskID = 0;
    QueryServiceMessageTask* pQueryServiceMsgTask = nullptr;
    std::atomic<bool> bAlertMsgExtracted{false};
    std::atomic<bool> bServiceMsgExtracted{false};
    std::atomic<bool> bCloudMode{false};

private:
    friend class AlertMessageManagerTestAccess;

    bool isCloudAccount() const;
    // Submits an owned task with the executor lock: the submit code (a refused task is
    // deleted), -1 without a context.
    int submitTask(KXTHREADTASK* task);
    // Cancels the task and waits until the executor let go of its id; the cancel's result.
    int cancelAndWait(KXTHREADTASK* task, uint32_t requestId);
    void broadcast(int32_t event, int32_t count, int64_t oldest, const char* failureText);

    ZorvaAppContextInternal* context_ = nullptr;
    std::unique_ptr<ZorvaAlertMessageDAO> dao_;
    KXWMutex alarmLock_ = nullptr;
    KXWMutex serviceLock_ = nullptr;
    // Guards the task pointers and ids. Recursive: a refused submit deletes the task, whose
    // destructor forgets itself, while the starter holds the lock.
    std::recursive_mutex tasksLock_;

    std::map<std::string, ProjectAlertEntry> mapAlertMsgs;
    DeviceSubscriptionMap mapDeviceSubsInfo;
    ProjectSubscriptionTypes projectSubsTypes;
    DeviceSubscriptionInfo curDeviceSubsInfo;
    std::map<std::string, std::map<std::string, AlertMessagePBSet>> mapPBMsgs;
    std::unordered_map<std::string, ServiceMessageSet> mapServiceMsgs;
    std::unordered_map<std::string, CostDetails> mapCostDetails;
};

// Holds one of the manager's locks for a scope (the service lock for any type but AlertMsg);
// does nothing for a null manager.
class AutoLock {
public:
    AutoLock(AlertMessageManager* manager, MessageType type);
    ~AutoLock();
    AutoLock(const AutoLock&) = delete;
    AutoLock& operator=(const AutoLock&) = delete;

private:
    AlertMessageManager* pManager;
    MessageType type_;
};
