#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "core/app/zorvabasetask.h"
#include "core/store/zorvaalertmessages.h"
#include "util/base/kxwmutex.h"

class AlertMessageManager;

// Keeps the alarm messages of every project of a private-server account up to date. On its
// first pass it loads the stored alarms (event 2); then it pulls the new alarms of one project
// after the other ("queryAlarmLog", 100 a page, each project from just after its newest known
// MessageTime), hands them to the manager, and after the last project rests 60 s (VACATION),
// broadcasting event 3 when the cycle brought messages. It ends only when cancelled (-13).
//
// Threads: the executor runs every step. updateProject is called from other threads (the
// message centre through the manager): it and every executor-side step that reads or moves
// the project list or the current project take the project lock, so neither sees the other's
// half-done change. The rest is measured on the monotonic clock.
class PullAlertMessagesTask : public ZorvaBaseExecutorTask {
public:
    enum : int32_t { STATE_VACATION = 11 };
    static constexpr int64_t kVacationMs = 60000;

    PullAlertMessagesTask(uint32_t* requestId, ZorvaAppContextInternal* context);
    // Tells the manager that the task is gone.
    ~PullAlertMessagesTask() override;

    int Execute() override;

    // Configures the task before it is submitted.
    void setProjectList(const std::vector<std::string>& projectIds);
    // Pulls the project right after the current one (a new one from time 0).
    void updateProject(const std::string& projectId);
    // 0, or -1 when the project is not known.
    int updateLastestMsgTime(const std::string& projectId, int64_t time);
    // Raises the known times of the projects already known; 0.
    int raiseLatestMsgTimes(const std::map<std::string, int64_t>& times);

    int32_t iStart = 0;
    int32_t iLimit = 100;
    std::map<std::string, std::string> mapSortParams;

private:
    friend class PullAlertMessagesTaskTestAccess;

    int OnTaskStart();
    int32_t OnTaskSendCommand();
    int OnTaskGetResponse();
    int OnTaskStop();
    void changeStateToVacation();
    void resetQueryParams();
    // Under the project lock: the current project's id, or empty.
    std::string currentProjectLocked() const;

    AlertMessageManager* pAlertMsgManager;
    KXWMutex projectLock_ = nullptr;
    bool bHasNewMsgs = false;
    int32_t iMessageCount = 0;
    int64_t llMsgStartTime = INT64_MAX;
    // Monotonic milliseconds when the task started or last entered or left VACATION.
    int64_t llTimeMarkMs = 0;
    std::list<std::string> listOfProjIDs;
    std::list<std::string>::iterator currListIter;
    std::map<std::string, bool> mapFinishedProjects;
    AlertMessage newestMessage;
    std::map<std::string, std::string> mapStrParams;
    std::map<std::string, int8_t> mapBoolParams;
    std::map<std::string, int64_t> mapTimeParams;
    std::map<std::string, int64_t> mapLatestMsgTime;
};
