/*
 * Keeps the alert, PB and service messages in memory, grouped by project and device or by root
 * project, and answers paged, filtered and counted queries on them. Stored rows come in from the
 * database through the extract methods, fetched ones through the merge methods; the queries then
 * copy records out, so callers hold no references into the containers. Read marks and deletions
 * change the containers first and then the database, under one lock. The alarm lock covers the
 * alert, PB, subscription and cost data, the service lock only the service messages; code that
 * needs both takes the alarm lock first.
 */
#include "core/alert/alertmessagemanager.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <utility>

#include "core/alert/alerttaskutils.h"
#include "core/app/zorvaaccountcontext.h"
#include "core/app/zorvaappcontextinternal.h"
#include "records/zorvaresultmessage.h"
#include "core/store/zorvaalertmessagedao.h"
#include "core/store/zorvabasedao.h"
#include "core/store/zorvastaticdata.h"
#include "util/base/kxwidgenerator.h"
#include "util/base/kxwlog.h"
#include "util/queue/kxwmsgqueue.h"

namespace {

constexpr int kLog = ZORVA_ALERT_LOG_MODULE;
// The module the failed broadcasts are logged under.
constexpr int kBroadcastLog = 6;
// Capacity hints only, which save reallocations while rows are collected; larger results still
// fit, as the vectors grow past them.
constexpr size_t kPBReserve = 4000;
constexpr size_t kServiceReserve = 3000;
constexpr size_t kSubscriptionRowsReserve = 100;

// Created by the first getInstance() and cleared by takeInstance(), so it is null before the first
// use and again after a release.
AlertMessageManager* g_instance = nullptr;

// The messages of one device in a map of projects (`devicesOf` gives a project's device map);
// null when the project or the device is not there.
template <typename Projects, typename DevicesOf>
auto findDeviceMessages(Projects& projects, const std::string& projectId,
                        const std::string& deviceId, DevicesOf devicesOf)
    -> decltype(&devicesOf(projects.begin()->second).begin()->second) {
    // find() is used instead of operator[], so that asking for an unknown project or device does
    // not add an empty entry to the map. The pointer returned leads into the map and holds only
    // while the caller keeps the lock.
    const auto project = projects.find(projectId);
    if (project == projects.end()) {
        return nullptr;
    }
    auto& devices = devicesOf(project->second);
    const auto device = devices.find(deviceId);
    return device == devices.end() ? nullptr : &device->second;
}

// A negative bound sets no bound; an end before the start sets no filter at all.
bool inTimeRange(int64_t t, int64_t start, int64_t end) {
    // Both bounds are inclusive. With start -1 and end 500 the time 500 passes and 501 does not;
    // with start 300 and end -1 everything from 300 on passes; with start 500 and end 300 every
    // time passes.
    if (start < 0) {
        return end < 0 || t <= end;
    }
    if (end < 0) {
        return t >= start;
    }
    if (end < start) {
        return true;
    }
    return start <= t && t <= end;
}

// An empty part matches every text, which is how the page queries express "no search". The
// comparison is by bytes, so upper and lower case differ.
bool contains(const std::string& text, const std::string& part) {
    return part.empty() || text.find(part) != std::string::npos;
}

// The read mark takes no part in the order of a set, so it may change in place.
template <typename Record>
void setReadMark(const Record& record, bool mark) {
    // A set hands out its elements as const to protect their order, though the stored records are
    // not const objects. The cast holds only as long as the comparison ignores HasReadMark; a
    // field that is part of the order has to be changed by taking the record out and inserting it
    // again.
    const_cast<Record&>(record).HasReadMark = mark;
}

template <typename Set>
int64_t countUnread(const Set& set) {
    // Walks the whole set on each call. No running total is kept, so the places that change marks
    // or delete records have no counter to update.
    int64_t n = 0;
    for (const auto& r : set) {
        n += r.HasReadMark ? 0 : 1;
    }
    return n;
}

// The matches as pointers in page order, equal keys once (the first one met stays), then the
// page's copies. Sorting pointers keeps the scan under the lock short.
template <typename Record, typename Less>
void cutPage(std::vector<const Record*>& matches, bool ascending, int pageIndex, int pageSize,
             uint64_t counts[2], std::vector<Record>& out) {
    // The order comes from the record's own Less type, the one the caller names. Descending order
    // swaps the arguments instead of negating the result, since a negated "less" would call equal
    // records smaller than each other and break the sort.
    const Less less;
    std::stable_sort(matches.begin(), matches.end(), [&](const Record* a, const Record* b) {
        return ascending ? less(*a, *b) : less(*b, *a);
    });
    // std::unique only compares neighbours, so it has to follow the sort. Two records count as
    // equal when neither is less than the other, and the stable sort makes the first one collected
    // the one that stays.
    const auto last = std::unique(
        matches.begin(), matches.end(),
        [&](const Record* a, const Record* b) { return !less(*a, *b) && !less(*b, *a); });
    matches.erase(last, matches.end());
    const uint64_t n = matches.size();
    // The total of matches after duplicates are dropped and before the page is cut, so the caller
    // can work out the number of pages. It is set even when the page asked for lies past the end
    // and comes back empty.
    counts[1] = n;
    // Both factors are widened before the multiplication, so a large index cannot overflow an int.
    // With page index 3, size 20 and 65 matches, first is 60 and end is 65, so the last page holds
    // five records.
    const uint64_t first = static_cast<uint64_t>(pageIndex) * static_cast<uint64_t>(pageSize);
    if (first >= n) {
        return;
    }
    const uint64_t end = std::min<uint64_t>(n, first + static_cast<uint64_t>(pageSize));
    out.reserve(static_cast<size_t>(end - first));
    for (uint64_t i = first; i < end; ++i) {
        // The copy has to happen here, while the caller still holds the lock, because the pointers
        // lead into the live sets.
        out.push_back(*matches[static_cast<size_t>(i)]);
    }
}

// Moves the position of one device to its newest record, never backwards.
void advancePosition(DeviceParamsMap& positions, const std::string& projectId,
                     const std::string& deviceId, const AlertMessagePB& newest) {
    // operator[] adds the project if it is not there yet, so positions can start empty. For a
    // known device only a strictly later LogTime moves the position; at an equal time the old
    // logId stays.
    auto& devices = positions[projectId];
    auto it = devices.find(deviceId);
    if (it == devices.end()) {
        devices.emplace(deviceId, DeviceParamsInfo{newest.LogTime, newest.LogId});
    } else if (it->second.logTime < newest.LogTime) {
        it->second.logTime = newest.LogTime;
        it->second.logId = newest.LogId;
    }
}

// Unread newest first, then read newest first.
template <typename Set, typename Record>
void unreadThenRead(const Set& set, std::vector<Record>& out) {
    // Two walks from the end of the set, which relies on its order placing the newest record last.
    // Records are appended, so the callers clear the output first.
    for (auto it = set.rbegin(); it != set.rend(); ++it) {
        if (!it->HasReadMark) {
            out.push_back(*it);
        }
    }
    for (auto it = set.rbegin(); it != set.rend(); ++it) {
        if (it->HasReadMark) {
            out.push_back(*it);
        }
    }
}

template <typename Set, typename Record>
void newestFirst(const Set& set, std::vector<Record>& out) {
    // assign() replaces whatever the output held, unlike unreadThenRead, which appends.
    out.assign(set.rbegin(), set.rend());
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Life

AlertMessageManager* AlertMessageManager::getInstance() {
    // Returns null when the allocation fails; the pointer then stays null and the next call tries
    // again.
    if (g_instance == nullptr) {
        g_instance = new (std::nothrow) AlertMessageManager();
    }
    return g_instance;
}

// Never creates the manager, so the result is null before the first getInstance() and after
// takeInstance(). It suits code that must not bring the manager to life merely by asking for it.
AlertMessageManager* AlertMessageManager::currentInstance() {
    return g_instance;
}

// Hands ownership to the caller, who has to delete the object. A later getInstance() builds a new
// manager with empty containers.
AlertMessageManager* AlertMessageManager::takeInstance() {
    AlertMessageManager* instance = g_instance;
    g_instance = nullptr;
    return instance;
}

void AlertMessageManager::releaseInstance() {
    // The global pointer is already null when the destructor runs, so currentInstance() does not
    // return a half-destroyed object. Without an instance this deletes a null pointer, which does
    // nothing.
    delete takeInstance();
}

// The DAO object exists from the start, but this constructor opens no database; initDatabase()
// does that once the context can supply the data folder.
AlertMessageManager::AlertMessageManager() : dao_(new ZorvaAlertMessageDAO()) {
    KXWMutexCreate(&alarmLock_);
    KXWMutexCreate(&serviceLock_);
}

AlertMessageManager::~AlertMessageManager() {
    // The fetching tasks stop before the locks and the database they use go away.
    if (bCloudMode) {
        // clearCloudData() resets bCloudMode to false. The branch is already chosen by then, so
        // the PB tasks are still the ones stopped on the next line.
        clearCloudData();
        stopTaskPB();
    } else {
        stopTask();
    }
    if (dao_) {
        dao_->Close();
        dao_.reset();
    }
    KXWMutexDestroy(&alarmLock_);
    KXWMutexDestroy(&serviceLock_);
    context_ = nullptr;
}

// Needs context_ to be set beforehand, since the folder comes from it. Returns -1 for a missing or
// empty folder, a path that cannot be built or a failed allocation, and otherwise the result of
// the DAO's Open().
int AlertMessageManager::initDatabase() {
    KXWLogPrint(kLog, 3,
                "AlertMessageManager:: ******** AlertMessageManager::initDatabase() ********\n");
    const char* folder = context_ != nullptr ? context_->GetDataPath() : nullptr;
    if (folder == nullptr || folder[0] == '\0') {
        KXWLogPrint(kLog, 2,
                    "AlertMessageManager::  AlertMessageManager::initDatabase() GetAppDataPath() "
                    "error !\n");
        return -1;
    }
    char path[512];
    if (ZorvaBaseDAO::MakeDatabasePath(path, sizeof(path), folder, ZORVA_DB_ALERTMESSAGE) != 0) {
        return -1;
    }
    if (!dao_) {
        dao_.reset(new (std::nothrow) ZorvaAlertMessageDAO());
        if (!dao_) {
            return -1;
        }
    }
    return dao_->Open(path);
}

int AlertMessageManager::clearDatabase() {
    return dao_ ? dao_->Clear() : -1;
}

int AlertMessageManager::createTablesForUser(const char* userName) {
    if (!dao_) {
        return -1;
    }
    return dao_->createAlertMsgTableForUser(userName, isCloudAccount());
}

// A missing context or account context counts as a local account. The answer picks which
// containers getUnreadMsgCount() and markLocalMessagesUnread() work on and which tasks
// isTaskRunning() looks at.
bool AlertMessageManager::isCloudAccount() const {
    if (context_ == nullptr || context_->GetAccountContext() == nullptr) {
        return false;
    }
    return context_->GetAccountContext()->IsCloudAccount() != 0;
}

// ---------------------------------------------------------------------------------------------
// Locks

void AlertMessageManager::lockAlertMsgManager() {
    // This lock guards mapAlertMsgs, mapPBMsgs, the subscription caches and mapCostDetails.
    // AutoLock is the usual way to take it, because it also releases the lock on the early
    // returns.
    KXWMutexLock(&alarmLock_);
}

void AlertMessageManager::unlockAlertMsgManager() {
    KXWMutexUnlock(&alarmLock_);
}

void AlertMessageManager::lockServiceMessage() {
    // Guards mapServiceMsgs alone. A thread that already holds this lock must not go on to take
    // the alarm lock: clearCloudData() and getUnreadMsgCount() take them the other way round, and
    // two threads could then wait for each other for ever.
    KXWMutexLock(&serviceLock_);
}

void AlertMessageManager::unlockServiceMessage() {
    KXWMutexUnlock(&serviceLock_);
}

// Takes the alarm lock for AlertMsg and the service lock for any other type, and holds it until
// the end of the enclosing block. A null manager takes no lock.
AutoLock::AutoLock(AlertMessageManager* manager, MessageType type)
    : pManager(manager), type_(type) {
    if (pManager == nullptr) {
        return;
    }
    if (type_ == MessageType::AlertMsg) {
        pManager->lockAlertMsgManager();
        KXWLogPrint(kLog, 3,
                    "[MessageType::AlertMsg], AutoLock():: pManager->lockAlertMsgManager() "
                    "called !\n");
    } else {
        pManager->lockServiceMessage();
        KXWLogPrint(kLog, 3,
                    "[MessageType::ServiceMsg], AutoLock():: pManager->lockServiceMessage() "
                    "called !\n");
    }
}

// Releases the lock chosen by the type stored at construction. When two guards share a block, C++
// destroys them in reverse order, so the service lock goes before the alarm lock.
AutoLock::~AutoLock() {
    if (pManager == nullptr) {
        return;
    }
    if (type_ == MessageType::AlertMsg) {
        pManager->unlockAlertMsgManager();
        KXWLogPrint(kLog, 3,
                    "[MessageType::AlertMsg], ~AutoLock():: pManager->unlockAlertMsgManager() "
                    "called !\n");
    } else {
        pManager->unlockServiceMessage();
        KXWLogPrint(kLog, 3,
                    "[MessageType::ServiceMsg], ~AutoLock():: pManager->unlockServiceMessage() "
                    "called !\n");
    }
}

// ---------------------------------------------------------------------------------------------
// Cloud data and tasks

int AlertMessageManager::clearCloudData() {
    {
        // The GUI thread reads these containers; the alarm lock comes before the service lock.
        AutoLock alarm(this, MessageType::AlertMsg);
        // From here to the end of the block both kinds of cloud containers are emptied with the
        // alarm lock held throughout, so a reader that takes that lock sees them either before or
        // after the change. mapAlertMsgs holds the local messages and is left alone.
        mapDeviceSubsInfo.clear();
        projectSubsTypes.ipcSubscribeTypes.clear();
        projectSubsTypes.nvrSubscribeTypes.clear();
        curDeviceSubsInfo = DeviceSubscriptionInfo();
        mapPBMsgs.clear();
        AutoLock service(this, MessageType::ServiceMsg);
        mapServiceMsgs.clear();
    }
    // With both flags down, the next extract calls read the stored rows again. If they stayed up,
    // those calls would return at once and the emptied maps would lack the stored messages.
    bAlertMsgExtracted = false;
    bServiceMsgExtracted = false;
    bCloudMode = false;
    return 0;
}

bool AlertMessageManager::isTaskRunning() {
    // The mutex is recursive, so a thread that already holds tasksLock_ may call this. A task
    // counts as running while its pointer is set, and a cloud account needs both the PB and the
    // service task: with only one of them the answer is false.
    std::lock_guard<std::recursive_mutex> guard(tasksLock_);
    if (isCloudAccount()) {
        return pPBQueryMsgTask != nullptr && pQueryServiceMsgTask != nullptr;
    }
    return pPullAlertMsgTask != nullptr;
}

// ---------------------------------------------------------------------------------------------
// Stored messages

int AlertMessageManager::loadStoredMessages(std::vector<AlertMessage>& out) {
    // Fills only the caller's vector; the rows reach the in-memory map when they are passed to a
    // merge method. Returns -1 when there is no DAO.
    return dao_ ? dao_->GetMessages(&out) : -1;
}

int AlertMessageManager::loadStoredPBMessages(std::vector<AlertMessagePB>& out) {
    return dao_ ? dao_->GetPBMessages(&out) : -1;
}

int AlertMessageManager::loadStoredServiceMessages(std::vector<ServiceMessage>& out) {
    return dao_ ? dao_->GetServiceMessages(&out) : -1;
}

// Sends an event with a row count and the oldest time. A failed send is only logged and not
// reported to the caller, so loading goes on. The failure text is printed through "%s", so a
// percent sign in it would do no harm.
void AlertMessageManager::broadcast(int32_t event, int32_t count, int64_t oldest,
                                    const char* failureText) {
    if (PutAlertBroadcast(context_, event, count, oldest, nullptr) != 0) {
        KXWLogPrint(kBroadcastLog, 2, "%s", failureText);
    }
}

void AlertMessageManager::extractAlertMessagePB() {
    // Only the device-log task calls this, so the flag is not raced between test and set.
    if (bAlertMsgExtracted) {
        return;
    }
    // Loads the stored PB rows once, until clearCloudData() lowers the flag. The rows are read and
    // scanned without the alarm lock, which is held only for the merge, so readers are not kept
    // waiting for the database.
    std::vector<AlertMessagePB> rows;
    rows.reserve(kPBReserve);
    loadStoredPBMessages(rows);
    // Starts at the largest value so that the first row's time replaces it. Without rows it stays
    // INT64_MAX, and the broadcast goes out with that value and a count of 0.
    int64_t oldest = INT64_MAX;
    for (const AlertMessagePB& r : rows) {
        oldest = std::min(oldest, r.LogTime);
    }
    // The merge comes before the broadcast, so that a receiver who reacts by asking for a page
    // finds the records in the map. The count sent is the number of rows read, not the number
    // newly added.
    mergePBMessages(rows);
    bAlertMsgExtracted = true;
    broadcast(ALERT_EVENT_STORED_PB_LOADED, static_cast<int32_t>(rows.size()), oldest,
              "AlertMessageManager::  ::extractAlertMessagePB() Failed to send broadcast "
              "message\n");
    KXWLogPrint(kLog, 3, "AlertMessageManager::  ::extractAlertMessagePB() has been called !\n");
}

void AlertMessageManager::extractServiceMessages() {
    if (bServiceMsgExtracted) {
        return;
    }
    // Follows the same steps as extractAlertMessagePB(), with its own flag and the service lock,
    // so either kind can be loaded without the other.
    std::vector<ServiceMessage> rows;
    rows.reserve(kServiceReserve);
    loadStoredServiceMessages(rows);
    int64_t oldest = INT64_MAX;
    for (const ServiceMessage& r : rows) {
        oldest = std::min(oldest, r.LogTime);
    }
    mergeServiceMessages(rows);
    bServiceMsgExtracted = true;
    broadcast(ALERT_EVENT_STORED_SERVICE_LOADED, static_cast<int32_t>(rows.size()), oldest,
              "AlertMessageManager:: extractAlertMessagePB() Failed to send broadcast message\n");
    KXWLogPrint(kLog, 3, "AlertMessageManager:: extractAlertMessagePB() has been called !\n");
}

// ---------------------------------------------------------------------------------------------
// Pages and counts

std::vector<AlertMessage>& AlertMessageManager::getMessagePage(
    std::vector<AlertMessage>& out, uint64_t counts[2], const std::string& projectId, int pageIndex,
    int pageSize, bool ascending, int64_t startTime, int64_t endTime, const std::string& alarmName,
    const std::string& systemType, bool unreadOnly, const std::string& search) {
    // The result is the caller's own vector, returned for convenience. With bad arguments it comes
    // back empty and counts is not written, so the caller must not read counts then.
    out.clear();
    if (pageIndex < 0 || pageSize <= 0 || projectId.empty() || counts == nullptr) {
        return out;
    }
    AutoLock lock(this, MessageType::AlertMsg);
    // counts[0] is the number of unread messages over all projects and takes no notice of the
    // project or the filters; counts[1] is the number of matches in the chosen project. An unknown
    // project thus still yields the overall unread count, with 0 matches.
    uint64_t unread = 0;
    for (const auto& project : mapAlertMsgs) {
        for (const auto& device : project.second.devices) {
            unread += static_cast<uint64_t>(countUnread(device.second));
        }
    }
    counts[0] = unread;
    counts[1] = 0;
    const auto found = mapAlertMsgs.find(projectId);
    if (found == mapAlertMsgs.end()) {
        return out;
    }
    // The pointers lead into the set nodes and are valid only under the lock, which is held until
    // cutPage() has copied the page.
    std::vector<const AlertMessage*> matches;
    for (const auto& device : found->second.devices) {
        for (const AlertMessage& m : device.second) {
            // A message has to pass all the filters. The search looks for a part of
            // AlarmObjectName, while alarmName and systemType must match whole; an empty string
            // switches any of the three off.
            if ((unreadOnly && m.HasReadMark) || !contains(m.AlarmObjectName, search) ||
                !inTimeRange(m.MessageTime, startTime, endTime) ||
                (!alarmName.empty() && m.AlarmName != alarmName) ||
                (!systemType.empty() && m.SystemType != systemType)) {
                continue;
            }
            matches.push_back(&m);
        }
    }
    cutPage<AlertMessage, AlertMessageLess>(matches, ascending, pageIndex, pageSize, counts, out);
    return out;
}

std::vector<AlertMessagePB>& AlertMessageManager::getPBMessagePage(
    std::vector<AlertMessagePB>& out, uint64_t counts[2], const std::string& projectId,
    int pageIndex, int pageSize, bool ascending, int64_t startTime, int64_t endTime,
    int32_t messageType, int32_t messageSubType, bool unreadOnly, const std::string& search) {
    out.clear();
    if (pageIndex < 0 || pageSize <= 0 || projectId.empty() || counts == nullptr) {
        return out;
    }
    AutoLock lock(this, MessageType::AlertMsg);
    // As in getMessagePage(), unread records are counted over all projects before the filters
    // apply.
    uint64_t unread = 0;
    for (const auto& project : mapPBMsgs) {
        for (const auto& device : project.second) {
            unread += static_cast<uint64_t>(countUnread(device.second));
        }
    }
    counts[0] = unread;
    counts[1] = 0;
    const auto found = mapPBMsgs.find(projectId);
    if (found == mapPBMsgs.end()) {
        return out;
    }
    // The type filter works only as a pair: with type 3 and subtype -1 neither is checked, and
    // messages of all types pass. Zero is a valid value for both.
    const bool typeFilter = messageType >= 0 && messageSubType >= 0;
    std::vector<const AlertMessagePB*> matches;
    for (const auto& device : found->second) {
        for (const AlertMessagePB& m : device.second) {
            // Here the search runs over DeviceName, and the time range is tested against LogTime.
            if ((unreadOnly && m.HasReadMark) || !contains(m.DeviceName, search) ||
                !inTimeRange(m.LogTime, startTime, endTime) ||
                (typeFilter &&
                 (m.MessageType != messageType || m.MessageSubType != messageSubType))) {
                continue;
            }
            matches.push_back(&m);
        }
    }
    cutPage<AlertMessagePB, AlertMessagePBLess>(matches, ascending, pageIndex, pageSize, counts,
                                                out);
    return out;
}

int64_t AlertMessageManager::getUnreadMsgCount(bool includeServiceMessages) {
    // The alarm lock is taken for both account kinds and stays held while the service messages are
    // counted, so the sum belongs to one moment and the lock order matches clearCloudData(). For a
    // local account includeServiceMessages has no effect.
    AutoLock alarm(this, MessageType::AlertMsg);
    int64_t n = 0;
    if (isCloudAccount()) {
        for (const auto& project : mapPBMsgs) {
            for (const auto& device : project.second) {
                n += countUnread(device.second);
            }
        }
        if (includeServiceMessages) {
            AutoLock service(this, MessageType::ServiceMsg);
            for (const auto& root : mapServiceMsgs) {
                n += countUnread(root.second);
            }
        }
    } else {
        for (const auto& project : mapAlertMsgs) {
            for (const auto& device : project.second.devices) {
                n += countUnread(device.second);
            }
        }
    }
    return n;
}

// Reads only the last record of each device's set, which relies on the sets being ordered by time.
// The result is 0 both for an unknown project and for one without messages, so 0 cannot tell them
// apart.
int64_t AlertMessageManager::maxMessageTimeFor(const std::string& projectId) {
    AutoLock lock(this, MessageType::AlertMsg);
    const auto found = mapAlertMsgs.find(projectId);
    if (found == mapAlertMsgs.end()) {
        KXWLogPrint(kLog, 2, "AlertMessageManager::maxMessageTimeFor() NOT found project !");
        return 0;
    }
    int64_t newest = 0;
    // Marks that a real time was found, so the starting 0 does not compete with it: if the only
    // message has time -5, the result is -5 and not 0.
    bool any = false;
    for (const auto& device : found->second.devices) {
        if (!device.second.empty()) {
            const int64_t t = device.second.rbegin()->MessageTime;
            newest = any ? std::max(newest, t) : t;
            any = true;
        }
    }
    return newest;
}

// Returns -1 and leaves out untouched when both type lists are empty; one filled list is enough
// for a copy.
int AlertMessageManager::getProjectSubscribeTypes(ProjectSubscriptionTypes& out) {
    AutoLock lock(this, MessageType::AlertMsg);
    if (projectSubsTypes.ipcSubscribeTypes.empty() && projectSubsTypes.nvrSubscribeTypes.empty()) {
        return -1;
    }
    out = projectSubsTypes;
    return 0;
}

// Adds to the positions passed in instead of replacing them. The last record of each device's set
// is taken as its newest, and advancePosition() keeps any position that is already as late or
// later.
void AlertMessageManager::collectDeviceParamsInfo(DeviceParamsMap& positions) {
    AutoLock lock(this, MessageType::AlertMsg);
    for (const auto& project : mapPBMsgs) {
        for (const auto& device : project.second) {
            if (!device.second.empty()) {
                advancePosition(positions, project.first, device.first, *device.second.rbegin());
            }
        }
    }
}

void AlertMessageManager::collectSpecifiedDeviceParamsInfo(DeviceParamsMap& positions,
                                                           const std::string& projectId,
                                                           const std::string& deviceId) {
    // An unknown project or device, or one with an empty set, leaves positions unchanged and is
    // not reported.
    AutoLock lock(this, MessageType::AlertMsg);
    const auto project = mapPBMsgs.find(projectId);
    if (project == mapPBMsgs.end()) {
        return;
    }
    const auto device = project->second.find(deviceId);
    if (device == project->second.end() || device->second.empty()) {
        return;
    }
    advancePosition(positions, projectId, deviceId, *device->second.rbegin());
}

// ---------------------------------------------------------------------------------------------
// Further queries

int AlertMessageManager::getTheMessageById(AlertMessage& out, int64_t messageId) {
    // The containers are arranged by project and device and not by id, so the search goes through
    // the messages one by one until the first match. A miss returns -1 and leaves out as it was.
    AutoLock lock(this, MessageType::AlertMsg);
    for (const auto& project : mapAlertMsgs) {
        for (const auto& device : project.second.devices) {
            for (const AlertMessage& m : device.second) {
                if (m.MessageId == messageId) {
                    out = m;
                    return 0;
                }
            }
        }
    }
    KXWLogPrint(kLog, 2,
                "AlertMessageManager:: getTheMessageById(): param msg ID: %lld, find message "
                "FAILED !",
                static_cast<long long>(messageId));
    return -1;
}

int AlertMessageManager::getThePBMessageById(AlertMessagePB& out, int64_t logId) {
    // Same linear search as getTheMessageById(), over the PB messages and by LogId.
    AutoLock lock(this, MessageType::AlertMsg);
    for (const auto& project : mapPBMsgs) {
        for (const auto& device : project.second) {
            for (const AlertMessagePB& m : device.second) {
                if (m.LogId == logId) {
                    out = m;
                    return 0;
                }
            }
        }
    }
    KXWLogPrint(kLog, 2,
                "AlertMessageManager:: getThePBMessageById(): msg ID: %lld, find MSG FAILED !",
                static_cast<long long>(logId));
    return -1;
}

// Looks at the local messages only. An unknown project or device gives 0, the same as a device
// whose messages are all read; only the log shows the difference.
int64_t AlertMessageManager::getUnreadMsgCountForDevice(const std::string& projectId,
                                                        const std::string& compDevId) {
    AutoLock lock(this, MessageType::AlertMsg);
    const auto project = mapAlertMsgs.find(projectId);
    if (project == mapAlertMsgs.end()) {
        KXWLogPrint(kLog, 2,
                    "AlertMessageManager::getUnreadMsgCountForDevice() NOT found project !");
        return 0;
    }
    const auto device = project->second.devices.find(compDevId);
    if (device == project->second.devices.end()) {
        KXWLogPrint(kLog, 2,
                    "AlertMessageManager::getUnreadMsgCountForDevice() NOT found device !");
        return 0;
    }
    return countUnread(device->second);
}

// Gives one row for each device with messages: its id, its unread count and its newest record.
// Returns -1 for an unknown project, but 0 with an empty list for a known project without
// messages.
int AlertMessageManager::getMessagesForProject(std::vector<DeviceMessageInfo>& out,
                                               const std::string& projectId) {
    out.clear();
    AutoLock lock(this, MessageType::AlertMsg);
    const auto project = mapAlertMsgs.find(projectId);
    if (project == mapAlertMsgs.end()) {
        KXWLogPrint(kLog, 2, "AlertMessageManager:: getMessagesForProject() NOT Found projID: %s !",
                    projectId.c_str());
        return -1;
    }
    for (const auto& device : project->second.devices) {
        // deleteLocalMessagesById() can leave a device with an empty set. Such a set has no last
        // record, and reading rbegin() from it would be undefined.
        if (!device.second.empty()) {
            out.push_back({device.first, countUnread(device.second), *device.second.rbegin()});
        }
    }
    const AlertMessageLess less;
    // The arguments are swapped to put the device with the newest message first; devices with
    // equal records keep the order of the map.
    std::stable_sort(out.begin(), out.end(),
                     [&](const DeviceMessageInfo& a, const DeviceMessageInfo& b) {
                         return less(b.newest, a.newest);
                     });
    return 0;
}

int AlertMessageManager::getListOfDeviceMessagePBInfoForProject(
    std::vector<DeviceMessagePBInfo>& out, const std::string& projectId) {
    // The PB counterpart of getMessagesForProject(), with the same return values and the same
    // newest-first order of devices.
    out.clear();
    AutoLock lock(this, MessageType::AlertMsg);
    const auto project = mapPBMsgs.find(projectId);
    if (project == mapPBMsgs.end()) {
        KXWLogPrint(kLog, 2,
                    "AlertMessageManager:: getListOfDeviceMessagePBInfoForProject() NOT Found "
                    "projID: %s !",
                    projectId.c_str());
        return -1;
    }
    for (const auto& device : project->second) {
        if (!device.second.empty()) {
            out.push_back({device.first, countUnread(device.second), *device.second.rbegin()});
        }
    }
    const AlertMessagePBLess less;
    std::stable_sort(out.begin(), out.end(),
                     [&](const DeviceMessagePBInfo& a, const DeviceMessagePBInfo& b) {
                         return less(b.newest, a.newest);
                     });
    return 0;
}

// Collects the project's messages of all devices, sorts them newest first and spreads them over
// groups by AlarmSourceId, the unread ones before the read ones.
int AlertMessageManager::getMessagesGroupedBySource(std::vector<AlarmSourceMessages>& out,
                                                    const std::string& projectId) {
    out.clear();
    AutoLock lock(this, MessageType::AlertMsg);
    const auto project = mapAlertMsgs.find(projectId);
    if (project == mapAlertMsgs.end()) {
        KXWLogPrint(kLog, 2, "AlertMessageManager:: getMessagesForProject() NOT Found projID: %s !",
                    projectId.c_str());
        return -1;
    }
    std::vector<const AlertMessage*> all;
    for (const auto& device : project->second.devices) {
        for (const AlertMessage& m : device.second) {
            all.push_back(&m);
        }
    }
    const AlertMessageLess less;
    std::stable_sort(all.begin(), all.end(),
                     [&](const AlertMessage* a, const AlertMessage* b) { return less(*b, *a); });
    // The linear search over the groups keeps them in the order in which their sources first
    // appear; a map keyed by source would lose that order.
    auto append = [&out](const AlertMessage& m) {
        for (AlarmSourceMessages& group : out) {
            if (group.AlarmSourceId == m.AlarmSourceId) {
                group.messages.push_back(m);
                return;
            }
        }
        out.push_back({m.AlarmSourceId, {m}});
    };
    // Because unread messages go first, sources with unread messages lead the list. Say A has a
    // read message of 10:05 and an unread one of 9:00, and B an unread one of 10:00: the groups
    // are B, then A, and A lists 9:00 before 10:05.
    for (const AlertMessage* m : all) {
        if (!m->HasReadMark) {
            append(*m);
        }
    }
    for (const AlertMessage* m : all) {
        if (m->HasReadMark) {
            append(*m);
        }
    }
    return 0;
}

int AlertMessageManager::getMessagesForDevice(const std::string& projectId,
                                              const std::string& compDevId,
                                              std::vector<AlertMessage>& out) {
    out.clear();
    AutoLock lock(this, MessageType::AlertMsg);
    // The lambda returns the device map inside the project's entry; its explicit auto& return type
    // avoids a copy, which would leave the result pointing into a temporary. A null result means
    // an unknown project or device and becomes -1, while a known device without messages gives 0
    // and an empty list.
    const auto* messages = findDeviceMessages(
        mapAlertMsgs, projectId, compDevId, [](auto& p) -> auto& { return p.devices; });
    if (messages == nullptr) {
        return -1;
    }
    unreadThenRead(*messages, out);
    return 0;
}

int AlertMessageManager::getAllMessagesForDevice(const std::string& projectId,
                                                 const std::string& compDevId,
                                                 std::vector<AlertMessage>& out) {
    out.clear();
    AutoLock lock(this, MessageType::AlertMsg);
    const auto* messages = findDeviceMessages(
        mapAlertMsgs, projectId, compDevId, [](auto& p) -> auto& { return p.devices; });
    if (messages == nullptr) {
        return -1;
    }
    // Differs from getMessagesForDevice() only in the order: read and unread messages stay mixed
    // by time.
    newestFirst(*messages, out);
    return 0;
}

int AlertMessageManager::getPBMessagesForDevice(const std::string& projectId,
                                                const std::string& deviceId,
                                                std::vector<AlertMessagePB>& out) {
    out.clear();
    AutoLock lock(this, MessageType::AlertMsg);
    // In mapPBMsgs the value of a project is the device map itself, so the lambda passes it
    // straight through.
    const auto* messages = findDeviceMessages(
        mapPBMsgs, projectId, deviceId, [](auto& p) -> auto& { return p; });
    if (messages == nullptr) {
        return -1;
    }
    unreadThenRead(*messages, out);
    return 0;
}

int AlertMessageManager::getAllPBMessagesForDevice(const std::string& projectId,
                                                   const std::string& deviceId,
                                                   std::vector<AlertMessagePB>& out) {
    out.clear();
    AutoLock lock(this, MessageType::AlertMsg);
    const auto* messages = findDeviceMessages(
        mapPBMsgs, projectId, deviceId, [](auto& p) -> auto& { return p; });
    if (messages == nullptr) {
        return -1;
    }
    // Plain newest-first order, without the split into unread and read that
    // getPBMessagesForDevice() makes.
    newestFirst(*messages, out);
    return 0;
}

int AlertMessageManager::getUnreadMessagesSince(std::vector<AlertMessage>& out, int64_t time) {
    // Copies are gathered in a separate vector, so out keeps its content when nothing is found and
    // -1 is returned. They also allow the sort to run after the lock is released.
    std::vector<AlertMessage> found;
    {
        AutoLock lock(this, MessageType::AlertMsg);
        for (const auto& project : mapAlertMsgs) {
            for (const auto& device : project.second.devices) {
                for (const AlertMessage& m : device.second) {
                    if (!m.HasReadMark && m.MessageTime >= time) {
                        found.push_back(m);
                    }
                }
            }
        }
    }
    if (found.empty()) {
        return -1;
    }
    // Oldest first, the reverse of the device lists. A message exactly at the given time is
    // included by the >= test above.
    std::stable_sort(found.begin(), found.end(), AlertMessageLess());
    out = std::move(found);
    return 0;
}

int AlertMessageManager::getUnreadPBMessagesSince(std::vector<AlertMessagePB>& out, int64_t time) {
    // Works like getUnreadMessagesSince(), with LogTime as the time compared; out is replaced only
    // when something was found.
    std::vector<AlertMessagePB> found;
    {
        AutoLock lock(this, MessageType::AlertMsg);
        for (const auto& project : mapPBMsgs) {
            for (const auto& device : project.second) {
                for (const AlertMessagePB& m : device.second) {
                    if (!m.HasReadMark && m.LogTime >= time) {
                        found.push_back(m);
                    }
                }
            }
        }
    }
    if (found.empty()) {
        return -1;
    }
    std::stable_sort(found.begin(), found.end(), AlertMessagePBLess());
    out = std::move(found);
    return 0;
}

int AlertMessageManager::getServiceMessagesForRootProject(const std::string& rootProjectId,
                                                          std::vector<ServiceMessage>& out) {
    out.clear();
    // Service messages need only the service lock. An unknown root project gives -1 with an empty
    // list.
    AutoLock lock(this, MessageType::ServiceMsg);
    const auto root = mapServiceMsgs.find(rootProjectId);
    if (root == mapServiceMsgs.end()) {
        return -1;
    }
    newestFirst(root->second, out);
    return 0;
}

int AlertMessageManager::getAllServiceMessages(std::vector<ServiceMessage>& out) {
    // Gathering into a set gives one order across all root projects, which joining the lists one
    // after another would not. The records are copied under the lock and turned round after it is
    // released; no messages at all still gives 0.
    ServiceMessageSet all;
    {
        AutoLock lock(this, MessageType::ServiceMsg);
        for (const auto& root : mapServiceMsgs) {
            all.insert(root.second.begin(), root.second.end());
        }
    }
    newestFirst(all, out);
    return 0;
}

int AlertMessageManager::getProjectSubscribeTypeStrings(std::vector<std::string>& out) {
    AutoLock lock(this, MessageType::AlertMsg);
    if (projectSubsTypes.ipcSubscribeTypes.empty() && projectSubsTypes.nvrSubscribeTypes.empty()) {
        return -1;
    }
    // The list is flat: the IPC types, a "+" and then the NVR types. IPC types 1 and 2 with NVR
    // type 7 give "1", "2", "+", "7". The "+" is there even when one side is empty, so a reader
    // can always split the list at it.
    out.clear();
    for (int32_t type : projectSubsTypes.ipcSubscribeTypes) {
        out.push_back(std::to_string(type));
    }
    out.push_back("+");
    for (int32_t type : projectSubsTypes.nvrSubscribeTypes) {
        out.push_back(std::to_string(type));
    }
    return 0;
}

int AlertMessageManager::getAllDeviceSubscribeInfo(std::vector<DeviceSubscriptionRow>& out) {
    out.clear();
    out.reserve(kSubscriptionRowsReserve);
    AutoLock lock(this, MessageType::AlertMsg);
    for (const auto& project : mapDeviceSubsInfo) {
        for (const DeviceSubscriptionInfo& d : project.second) {
            // The last field tells whether the device has at least one subscribed type; the types
            // themselves come from getSubscribeTypesForDevice().
            out.push_back({d.devId, d.devName, d.bindingProjectId, !d.subscribeTypes.empty()});
        }
    }
    return out.empty() ? -1 : 0;
}

int AlertMessageManager::getDeviceSubscribeInfoForProject(std::vector<DeviceSubscriptionRow>& out,
                                                          const std::string& bindingProjectId) {
    out.clear();
    out.reserve(kSubscriptionRowsReserve);
    AutoLock lock(this, MessageType::AlertMsg);
    const auto project = mapDeviceSubsInfo.find(bindingProjectId);
    // An unknown project adds no rows and so ends in the same -1 as a project without devices.
    if (project != mapDeviceSubsInfo.end()) {
        for (const DeviceSubscriptionInfo& d : project->second) {
            out.push_back({d.devId, d.devName, d.bindingProjectId, !d.subscribeTypes.empty()});
        }
    }
    return out.empty() ? -1 : 0;
}

void AlertMessageManager::getSubscribeTypesForDevice(std::vector<int32_t>& out,
                                                     const std::string& bindingProjectId,
                                                     const std::string& devId) {
    out.clear();
    AutoLock lock(this, MessageType::AlertMsg);
    const auto project = mapDeviceSubsInfo.find(bindingProjectId);
    if (project == mapDeviceSubsInfo.end()) {
        return;
    }
    // The set is searched with a record in which only devId is filled in. This works as long as
    // the set's order depends on devId alone; another field in the comparison would make the
    // lookup miss.
    DeviceSubscriptionInfo key;
    key.devId = devId;
    const auto device = project->second.find(key);
    if (device != project->second.end()) {
        // An empty result may mean an unknown project, an unknown device or a device without
        // subscriptions; the method does not tell them apart.
        out = device->subscribeTypes;
    }
}

// ---------------------------------------------------------------------------------------------
// Merges

int AlertMessageManager::mergeAlertMessages(const std::vector<AlertMessage>& messages) {
    if (messages.empty()) {
        return -1;
    }
    AutoLock lock(this, MessageType::AlertMsg);
    for (const AlertMessage& m : messages) {
        mapAlertMsgs[m.ProjectId].devices[getCompDevId(m)].insert(m);
    }
    return 0;
}

int AlertMessageManager::mergePulledAlertMessages(const std::vector<AlertMessage>& messages) {
    if (messages.empty()) {
        return 0;
    }
    AutoLock lock(this, MessageType::AlertMsg);
    for (const AlertMessage& m : messages) {
        ProjectAlertEntry& project = mapAlertMsgs[m.ProjectId];
        // Only this merge sets the pull state, and only for projects that have a message in the
        // list; an empty pull leaves the states as they are and counts as success.
        project.pullState = 1;
        project.devices[getCompDevId(m)].insert(m);
    }
    return 0;
}

// An empty list is fine here, which extractAlertMessagePB() needs when nothing is stored.
int AlertMessageManager::mergePBMessages(const std::vector<AlertMessagePB>& messages) {
    AutoLock lock(this, MessageType::AlertMsg);
    for (const AlertMessagePB& m : messages) {
        mapPBMsgs[m.ProjectId][m.DeviceId].insert(m);
    }
    return 0;
}

int AlertMessageManager::mergeServiceMessages(const std::vector<ServiceMessage>& messages) {
    AutoLock lock(this, MessageType::ServiceMsg);
    for (const ServiceMessage& m : messages) {
        // A message without a root project has no place in the map and ends the merge. What came
        // before it stays: if the third of five lacks the id, the first two are merged, the last
        // two are not, and the result is -1.
        if (m.RootProjectId.empty()) {
            return -1;
        }
        mapServiceMsgs[m.RootProjectId].insert(m);
    }
    return 0;
}

// Returns 0 only when the project was already known. An unknown non-empty id gets a fresh entry,
// so that a later call finds it, but this call still returns -1.
int AlertMessageManager::updatePullStateForProject(const std::string& projectId, uint8_t state) {
    AutoLock lock(this, MessageType::AlertMsg);
    const auto found = mapAlertMsgs.find(projectId);
    if (found != mapAlertMsgs.end()) {
        found->second.pullState = state;
        return 0;
    }
    KXWLogPrint(kLog, 2,
                "AlertMessageManager:: updatePullStateForProject() NOT found project ID !");
    if (!projectId.empty()) {
        mapAlertMsgs.emplace(projectId, ProjectAlertEntry());
        KXWLogPrint(kLog, 3,
                    "AlertMessageManager:: updatePullStateForProject() insert new ProjectID !");
    }
    return -1;
}

// Writes to the database only; the merge methods change only memory. A caller that wants new
// messages both shown and kept has to do both. This holds for the two save methods below as well.
int AlertMessageManager::saveMessages(const std::vector<AlertMessage>& messages) {
    return dao_ ? dao_->UpdateMessages(messages) : -1;
}

int AlertMessageManager::savePBMessages(const std::vector<AlertMessagePB>& messages) {
    return dao_ ? dao_->UpdatePBMessages(messages) : -1;
}

int AlertMessageManager::saveServiceMessages(const std::vector<ServiceMessage>& messages) {
    return dao_ ? dao_->UpdateServiceMessages(messages) : -1;
}

// ---------------------------------------------------------------------------------------------
// Read marks
//
// Arguments that depend on the containers are checked under the lock: the GUI thread changes
// nothing, but the executor thread may add or drop the project between a check and the lock.

int AlertMessageManager::markReadStatusForLocalMessages(const std::string& projectId,
                                                        const std::vector<int64_t>& messageIds,
                                                        bool mark) {
    // Takes the matching records out of their sets, changes the marks on the copies and inserts
    // them again. The lock spans the whole exchange, so readers never see the moment in which the
    // messages are missing.
    AutoLock lock(this, MessageType::AlertMsg);
    const auto project = mapAlertMsgs.find(projectId);
    if (project == mapAlertMsgs.end() || messageIds.empty()) {
        KXWLogPrint(kLog, 2,
                    "AlertMessageManager:: param err: projID: %s, messageIDVec.size(): %u !",
                    projectId.c_str(), static_cast<unsigned>(messageIds.size()));
        return -1;
    }
    auto& devices = project->second.devices;
    std::vector<AlertMessage> taken;
    for (int64_t id : messageIds) {
        bool done = false;
        for (auto& device : devices) {
            for (auto it = device.second.begin(); it != device.second.end(); ++it) {
                if (it->MessageId == id) {
                    taken.push_back(*it);
                    // erase() invalidates the iterator, so the loop must be left at once; the done
                    // flag then ends the walk over the devices too. Only the first match of an id
                    // is taken, and since it leaves the set, an id listed twice does not pick it
                    // up again.
                    device.second.erase(it);
                    done = true;
                    break;
                }
            }
            if (done) {
                break;
            }
        }
    }
    for (AlertMessage& m : taken) {
        m.HasReadMark = mark;
        // The device key is worked out from the record itself, the same way the merges do it, so
        // the record returns to the set it came from.
        devices[getCompDevId(m)].insert(std::move(m));
    }
    // The database is updated while the lock is held, with the full id list, including ids not
    // found in memory. The result is the database's alone: if it fails, the marks in memory have
    // already changed.
    return dao_ ? dao_->UpdateMesageAsRead(projectId.c_str(), messageIds, mark, false) : -1;
}

int AlertMessageManager::markReadStatusForLocalDevices(const std::string& projectId,
                                                       const std::vector<std::string>& compDevIds,
                                                       bool mark) {
    AutoLock lock(this, MessageType::AlertMsg);
    const auto project = mapAlertMsgs.find(projectId);
    if (project == mapAlertMsgs.end() || compDevIds.empty()) {
        KXWLogPrint(kLog, 2,
                    "AlertMessageManager:: param err: projID: %s, deviceIDVec.size(): %u !",
                    projectId.c_str(), static_cast<unsigned>(compDevIds.size()));
        return -1;
    }
    for (const std::string& id : compDevIds) {
        const auto device = project->second.devices.find(id);
        // Unknown devices are skipped in memory, yet their ids still go to the database with the
        // rest, as stored rows may exist that were not loaded.
        if (device != project->second.devices.end()) {
            for (const AlertMessage& m : device->second) {
                setReadMark(m, mark);
            }
        }
    }
    return dao_ ? dao_->UpdateDeviceMesageReadStatus(compDevIds, mark, false) : -1;
}

// Changes the marks in place for all devices of the project. Only an unknown project is an error
// here; a project without messages still goes on to the database.
int AlertMessageManager::markReadStatusForLocalProject(const std::string& projectId, bool mark) {
    AutoLock lock(this, MessageType::AlertMsg);
    const auto project = mapAlertMsgs.find(projectId);
    if (project == mapAlertMsgs.end()) {
        KXWLogPrint(kLog, 2, "AlertMessageManager:: param err: projID: %s \n", projectId.c_str());
        return -1;
    }
    for (const auto& device : project->second.devices) {
        for (const AlertMessage& m : device.second) {
            setReadMark(m, mark);
        }
    }
    return dao_ ? dao_->UpdateMesageReadStatusForProject(projectId.c_str(), mark) : -1;
}

int AlertMessageManager::markReadStatusForLocalPBMessages(const std::string& projectId,
                                                          const std::vector<int64_t>& logIds,
                                                          bool mark) {
    AutoLock lock(this, MessageType::AlertMsg);
    const auto project = mapPBMsgs.find(projectId);
    if (project == mapPBMsgs.end() || logIds.empty()) {
        KXWLogPrint(kLog, 2,
                    "AlertMessageManager:: param err: projID: %s, messageIDVec.size(): %u!",
                    projectId.c_str(), static_cast<unsigned>(logIds.size()));
        return -1;
    }
    // Same two steps as in markReadStatusForLocalMessages(): all records are taken out first and
    // then put back with the new mark. PB records are keyed by their DeviceId, and the closing
    // database call passes true where the local variant passes false.
    auto& devices = project->second;
    std::vector<AlertMessagePB> taken;
    for (int64_t id : logIds) {
        bool done = false;
        for (auto& device : devices) {
            for (auto it = device.second.begin(); it != device.second.end(); ++it) {
                if (it->LogId == id) {
                    taken.push_back(*it);
                    device.second.erase(it);
                    done = true;
                    break;
                }
            }
            if (done) {
                break;
            }
        }
    }
    for (AlertMessagePB& m : taken) {
        m.HasReadMark = mark;
        devices[m.DeviceId].insert(std::move(m));
    }
    return dao_ ? dao_->UpdateMesageAsRead(projectId.c_str(), logIds, mark, true) : -1;
}

int AlertMessageManager::markReadStatusForLocalPBDevices(const std::string& projectId,
                                                         const std::vector<std::string>& deviceIds,
                                                         bool mark) {
    AutoLock lock(this, MessageType::AlertMsg);
    const auto project = mapPBMsgs.find(projectId);
    if (project == mapPBMsgs.end() || deviceIds.empty()) {
        KXWLogPrint(kLog, 2,
                    "AlertMessageManager:: param err: projID: %s, deviceIDVec.size(): %u !",
                    projectId.c_str(), static_cast<unsigned>(deviceIds.size()));
        return -1;
    }
    // Marks are changed in place, as no record has to move; device ids without messages in memory
    // are passed over here but stay in the list given to the database.
    for (const std::string& id : deviceIds) {
        const auto device = project->second.find(id);
        if (device != project->second.end()) {
            for (const AlertMessagePB& m : device->second) {
                setReadMark(m, mark);
            }
        }
    }
    return dao_ ? dao_->UpdateDeviceMesageReadStatus(deviceIds, mark, true) : -1;
}

int AlertMessageManager::markReadStatusForLocalPBProject(const std::string& projectId, bool mark) {
    AutoLock lock(this, MessageType::AlertMsg);
    const auto project = mapPBMsgs.find(projectId);
    if (project == mapPBMsgs.end()) {
        KXWLogPrint(kLog, 2, "AlertMessageManager:: param err: projID: %s \n", projectId.c_str());
        return -1;
    }
    // No id list is needed, so the project's whole device map is walked under the alarm lock
    // before the database is updated.
    for (const auto& device : project->second) {
        for (const AlertMessagePB& m : device.second) {
            setReadMark(m, mark);
        }
    }
    return dao_ ? dao_->UpdateMesageReadStatusForProject(projectId.c_str(), mark) : -1;
}

int AlertMessageManager::markReadStatusForLocalServiceMessages(const std::string& rootProjectId,
                                                               const std::vector<int64_t>& logIds,
                                                               bool mark) {
    AutoLock lock(this, MessageType::ServiceMsg);
    const auto root = mapServiceMsgs.find(rootProjectId);
    if (root == mapServiceMsgs.end() || logIds.empty()) {
        KXWLogPrint(kLog, 2,
                    "AlertMessageManager::  markReadStatusForLocalServiceMessages():: param err: "
                    "rootProjectId: %s, logIDVec.size(): %u!",
                    rootProjectId.c_str(), static_cast<unsigned>(logIds.size()));
        return -1;
    }
    // A root project has one set without a device level, so a plain break after the erase is
    // enough and no done flag is needed. The records go back into the same set with their new
    // mark.
    std::vector<ServiceMessage> taken;
    for (int64_t id : logIds) {
        for (auto it = root->second.begin(); it != root->second.end(); ++it) {
            if (it->LogId == id) {
                taken.push_back(*it);
                root->second.erase(it);
                break;
            }
        }
    }
    for (ServiceMessage& m : taken) {
        m.HasReadMark = mark;
        root->second.insert(std::move(m));
    }
    return dao_ ? dao_->UpdateServiceMesageReadStatus(logIds, mark) : -1;
}

// Picks the PB or the local messages by the account kind, so the ids must be LogIds for a cloud
// account and MessageIds for a local one. Both paths set the mark to false.
int AlertMessageManager::markLocalMessagesUnread(const std::string& projectId,
                                                 const std::vector<int64_t>& ids) {
    if (isCloudAccount()) {
        return markReadStatusForLocalPBMessages(projectId, ids, false);
    }
    return markReadStatusForLocalMessages(projectId, ids, false);
}

// ---------------------------------------------------------------------------------------------
// Deletions

int AlertMessageManager::deleteLocalMessagesForDevices(const std::string& projectId,
                                                       const std::vector<std::string>& compDevIds) {
    AutoLock lock(this, MessageType::AlertMsg);
    const auto project = mapAlertMsgs.find(projectId);
    if (project == mapAlertMsgs.end() || compDevIds.empty()) {
        KXWLogPrint(kLog, 2,
                    "AlertMessageManager:: param error: projID: %s, deviceIDVec.size(): %u !",
                    projectId.c_str(), static_cast<unsigned>(compDevIds.size()));
        return -1;
    }
    for (const std::string& id : compDevIds) {
        // Removes the device together with its messages; an unknown id erases nothing. The
        // project's entry stays even without devices, so later queries still find the project and
        // its pull state is kept.
        project->second.devices.erase(id);
    }
    return dao_ ? dao_->DeleteMessagesByDevice(compDevIds, false) : -1;
}

int AlertMessageManager::deleteLocalMessagesById(const std::string& projectId,
                                                 const std::string& compDevId,
                                                 const std::vector<int64_t>& messageIds) {
    AutoLock lock(this, MessageType::AlertMsg);
    const auto project = mapAlertMsgs.find(projectId);
    if (project == mapAlertMsgs.end() || messageIds.empty() || compDevId.empty()) {
        KXWLogPrint(kLog, 2,
                    "AlertMessageManager:: param err: projID: %s, strCompDevId = %s, "
                    "deviceIDVec.size(): %u !",
                    projectId.c_str(), compDevId.c_str(), static_cast<unsigned>(messageIds.size()));
        return -1;
    }
    // The device must be known in memory; otherwise the call returns -1 and the database is not
    // touched either.
    const auto device = project->second.devices.find(compDevId);
    if (device == project->second.devices.end()) {
        KXWLogPrint(kLog, 2, "AlertMessageManager::  Not found strCompDevId[ %s ] !",
                    compDevId.c_str());
        return -1;
    }
    // With the ids in a set, one walk over the device's messages is enough, instead of one walk
    // for each id.
    const std::set<int64_t> ids(messageIds.begin(), messageIds.end());
    for (auto it = device->second.begin(); it != device->second.end();) {
        // erase() returns the iterator after the removed record, so the loop goes on without using
        // an invalid one. When all messages go, the device keeps an empty set, which the project
        // lists skip.
        it = ids.count(it->MessageId) != 0 ? device->second.erase(it) : std::next(it);
    }
    return dao_ ? dao_->DeleteMessagesById(messageIds, false) : -1;
}

int AlertMessageManager::deleteLocalPBMessagesForDevices(
    const std::string& projectId, const std::vector<std::string>& deviceIds) {
    AutoLock lock(this, MessageType::AlertMsg);
    const auto project = mapPBMsgs.find(projectId);
    if (project == mapPBMsgs.end() || deviceIds.empty()) {
        KXWLogPrint(kLog, 2,
                    "AlertMessageManager:: param error: projID: %s, deviceIDVec.size(): %u !",
                    projectId.c_str(), static_cast<unsigned>(deviceIds.size()));
        return -1;
    }
    for (const std::string& id : deviceIds) {
        // Drops the device's whole set from memory; the project's entry remains, as in
        // deleteLocalMessagesForDevices().
        project->second.erase(id);
    }
    return dao_ ? dao_->DeleteMessagesByDevice(deviceIds, true) : -1;
}

int AlertMessageManager::deleteLocalPBMessagesById(const std::string& projectId,
                                                   const std::vector<int64_t>& logIds) {
    AutoLock lock(this, MessageType::AlertMsg);
    const auto project = mapPBMsgs.find(projectId);
    if (project == mapPBMsgs.end() || logIds.empty()) {
        KXWLogPrint(kLog, 2,
                    "AlertMessageManager:: param error: projID: %s, deviceIDVec.size(): %u !",
                    projectId.c_str(), static_cast<unsigned>(logIds.size()));
        return -1;
    }
    // The caller names no device, so each id is searched through all devices of the project and
    // the first match is removed. The iterator is not used again after the erase; both loops end
    // there.
    for (int64_t id : logIds) {
        bool done = false;
        for (auto& device : project->second) {
            for (auto it = device.second.begin(); it != device.second.end(); ++it) {
                if (it->LogId == id) {
                    device.second.erase(it);
                    done = true;
                    break;
                }
            }
            if (done) {
                break;
            }
        }
    }
    return dao_ ? dao_->DeleteMessagesById(logIds, true) : -1;
}

int AlertMessageManager::deleteLocalServiceMessagesById(const std::string& rootProjectId,
                                                        const std::vector<int64_t>& logIds) {
    AutoLock lock(this, MessageType::ServiceMsg);
    const auto root = mapServiceMsgs.find(rootProjectId);
    if (root == mapServiceMsgs.end() || logIds.empty()) {
        KXWLogPrint(kLog, 2,
                    "AlertMessageManager:: deleteLocalServiceMessagesById():: param error: "
                    "rtProjID: %s, logIdVec.size(): %u !",
                    rootProjectId.c_str(), static_cast<unsigned>(logIds.size()));
        return -1;
    }
    // Removes at most one record for each id. Ids not held in memory are not an error and still go
    // to the database below.
    for (int64_t id : logIds) {
        for (auto it = root->second.begin(); it != root->second.end(); ++it) {
            if (it->LogId == id) {
                root->second.erase(it);
                break;
            }
        }
    }
    return dao_ ? dao_->DeleteServiceMessagesById(logIds) : -1;
}

// ---------------------------------------------------------------------------------------------
// Subscription caches and cost details

void AlertMessageManager::setDeviceSubscribeInfo(DeviceSubscriptionMap& info) {
    AutoLock lock(this, MessageType::AlertMsg);
    // Takes over the caller's map without copying it and replaces the whole cache. A moved-from
    // map is valid but its content is not specified, so clear() makes sure that the caller gets it
    // back empty.
    mapDeviceSubsInfo = std::move(info);
    info.clear();
}

void AlertMessageManager::setProjectSubscribeTypes(ProjectSubscriptionTypes& types) {
    AutoLock lock(this, MessageType::AlertMsg);
    // Both lists are replaced under one lock, so a reader cannot pair new IPC types with old NVR
    // types. As above, the caller's lists end up empty.
    projectSubsTypes.ipcSubscribeTypes = std::move(types.ipcSubscribeTypes);
    projectSubsTypes.nvrSubscribeTypes = std::move(types.nvrSubscribeTypes);
    types.ipcSubscribeTypes.clear();
    types.nvrSubscribeTypes.clear();
}

void AlertMessageManager::updateDeviceSubscribeInfo(const DeviceSubscriptionInfo& info) {
    AutoLock lock(this, MessageType::AlertMsg);
    curDeviceSubsInfo = info;
    DeviceSubscriptionSet& devices = mapDeviceSubsInfo[info.bindingProjectId];
    // insert() alone would keep an older record with the same key and drop the new types, so the
    // old one is erased first. The argument must not refer to the set's own element, which would
    // be gone before the insert reads it.
    devices.erase(info);
    devices.insert(info);
}

void AlertMessageManager::setCostDetails(const std::string& costId, const CostDetails& details) {
    AutoLock lock(this, MessageType::AlertMsg);
    // Adds the details or replaces those already held under the same id. The cost map has no lock
    // of its own and shares the alarm lock.
    mapCostDetails[costId] = details;
}
