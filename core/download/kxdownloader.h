#pragma once

#include <atomic>
#include <cstdint>

#include "util/base/kxwmutex.h"
#include "util/base/kxwthread.h"
#include "util/container/kxarraylist.h"
#include "util/queue/kxwmsgqueue.h"

class KXFileList;
class KXDOWNLOADER;

// Sizes of the texts of a job description.
constexpr int KXDOWNLOAD_TEXT_SIZE = 512;

// Job states.
constexpr int32_t KXDOWNLOAD_STATE_NEW = 0;
constexpr int32_t KXDOWNLOAD_STATE_WAITING = 1;
constexpr int32_t KXDOWNLOAD_STATE_TRANSFERRING = 2;
constexpr int32_t KXDOWNLOAD_STATE_ENDED = 3;
// Job commands.
constexpr int32_t KXDOWNLOAD_CMD_NONE = 0;
constexpr int32_t KXDOWNLOAD_CMD_START = 1;
constexpr int32_t KXDOWNLOAD_CMD_RUN = 2;
constexpr int32_t KXDOWNLOAD_CMD_STOP = 3;
constexpr int32_t KXDOWNLOAD_CMD_REMOVE = 4;
// Info status values: the iParam0 of status messages (4 and 7 are never posted).
constexpr int32_t KXDOWNLOAD_STATUS_CREATED = 0;
constexpr int32_t KXDOWNLOAD_STATUS_WAITING = 1;
constexpr int32_t KXDOWNLOAD_STATUS_TRANSFERRING = 2;
constexpr int32_t KXDOWNLOAD_STATUS_STOPPING = 3;
constexpr int32_t KXDOWNLOAD_STATUS_STOPPED = 4;
constexpr int32_t KXDOWNLOAD_STATUS_FINISHED = 5;
constexpr int32_t KXDOWNLOAD_STATUS_FAILED = 6;
constexpr int32_t KXDOWNLOAD_STATUS_REMOVED = 7;

// A job description. Subclasses add fields and copy them in their own Copy before calling the
// base one.
class KXDOWNLOADTASKINFO {
public:
    KXDOWNLOADTASKINFO() = default;
    virtual ~KXDOWNLOADTASKINFO() = default;
    // Copies `source`'s fields into this one; returns this.
    virtual KXDOWNLOADTASKINFO* Copy(const KXDOWNLOADTASKINFO* source);

    int32_t id = 0;
    char key[KXDOWNLOAD_TEXT_SIZE] = {};         // identity within the kind; empty never merges
    char targetPath[KXDOWNLOAD_TEXT_SIZE] = {};  // the result; the cache path for cached jobs
    char finalPath[KXDOWNLOAD_TEXT_SIZE] = {};   // the name used when the target existed
    int64_t transferredBytes = 0;
    int64_t totalSize = 0;  // expected bytes; the disk-space check compares against it
    int32_t progress = 0;
    int64_t counter0 = 0;
    int64_t counter1 = 0;
    int32_t status = KXDOWNLOAD_STATUS_CREATED;
    int32_t kind = 0;
    int32_t errorCode = 0;
    int32_t errorTextId = 0;  // stash id of the error text, sent with status 6
    int32_t option = 0;
    int32_t resultFlag = 0;   // sent with status 5
    int32_t keepPartial = 0;  // a stopped job keeps its partial file
    int32_t useTempFile = 1;
    int32_t skipCache = 0;
};

// One download job. The downloader's pass calls Process on its one thread; other threads only
// copy the info out (CopyInfo), under the job lock, which Process holds while it runs.
class KXDOWNLOADTASK {
public:
    KXDOWNLOADTASK(KXWMsgQueue* notifyQueue, KXFileList* cache);
    // A job deleted while it transfers (its downloader goes with the client) drops its
    // temporary file as a stop would: the subclass's destructor has ended the transfer by then.
    virtual ~KXDOWNLOADTASK();
    KXDOWNLOADTASK(const KXDOWNLOADTASK&) = delete;
    KXDOWNLOADTASK& operator=(const KXDOWNLOADTASK&) = delete;

    // Ends the file work: deletes the temporary file (or keeps a stopped job's partial file
    // under a unique name when the info asks), then clears progress and counters.
    virtual void Close();
    virtual void SetError(int32_t code);
    // One transfer step into the temporary path (KXDOWNLOAD_TEXT_SIZE bytes, writable): 0 done,
    // 1 in progress, 2 one output file done and more to come, anything else an error.
    virtual int Download(char* tempPath);
    // 1 while stopping is under way.
    virtual int Cancel();
    virtual int IsCancelable();
    // The text whose digest names the cache file (KXDOWNLOAD_TEXT_SIZE bytes).
    virtual void GetCacheKey(char* buffer);

    // One step of the state machine; negative when the downloader must delete the job.
    int Process();
    void Start();
    void Stop();
    void Restart();
    void Remove();
    int NotifyStatus();
    int NotifyProgress(int32_t percent, int64_t bytes);
    // Sets the info status and posts it when it changed.
    int SetStatus(int32_t status);
    int HasDiskSpace();
    // Copies the info into `out` through out's Copy, under the job lock.
    int CopyInfo(KXDOWNLOADTASKINFO* out);
    // Takes ownership of the info (the earlier one is deleted).
    void SetInfo(KXDOWNLOADTASKINFO* info);
    void SetPriority(int32_t priority) { m_priority = priority; }
    // Gives the job a new request id (a merged submission), under the job lock; the downloader
    // also holds the list lock, under which readers match ids.
    void SetId(int32_t id);

    int32_t GetId() const { return m_info != nullptr ? m_info->id : 0; }
    int32_t GetKind() const { return m_info != nullptr ? m_info->kind : 0; }
    const char* GetKey() const { return m_info != nullptr ? m_info->key : ""; }
    int32_t GetPriority() const { return m_priority; }
    KXDOWNLOADTASKINFO* GetInfo() { return m_info; }
    int32_t GetState() const { return m_state; }
    int32_t GetCommand() const { return m_command; }
    const char* GetTempPath() const { return m_tempPath; }
    // An ended job that its next step deletes (auto-remove, or a removal asked for): nothing
    // merged into it would ever be reported.
    bool IsLeaving() const {
        return m_state == KXDOWNLOAD_STATE_ENDED &&
               (m_autoRemove != 0 || m_command == KXDOWNLOAD_CMD_REMOVE);
    }

    // The millisecond clock of progress reports; KXWGetTickCount by default. Set before the
    // first step.
    void SetTickSource(uint64_t (*tick)());

protected:
    // Removes the temporary files of this job's target other than its own ("<target>_<seconds>
    // .tmp" beside the target) that an earlier run of the client left when it was killed in a
    // transfer: nothing can take such a file up again (a recording's MP4 gets its index only at
    // its end), and the record of the download names no temporary file. Only regular files of
    // exactly that form, in the target's own folder, are touched.
    void RemoveStaleTempFiles();

    int32_t m_state = KXDOWNLOAD_STATE_NEW;
    int32_t m_command = KXDOWNLOAD_CMD_START;
    int32_t m_restartMark = 0;
    int32_t m_autoRemove = 0;
    uint64_t m_lastProgressTick = 0;
    int64_t m_lastReportedBytes = 0;
    int32_t m_lastReportedProgress = 0;
    int32_t m_useCache = 0;
    int32_t m_overwriteTarget = 0;
    int32_t m_checkDiskSpace = 1;
    int32_t m_priority = 5;
    char m_tempPath[KXDOWNLOAD_TEXT_SIZE] = {};
    KXWMutex m_lock = nullptr;
    KXWMsgQueue* m_notifyQueue;
    KXFileList* m_cache;
    KXDOWNLOADTASKINFO* m_info = nullptr;

private:
    int processLocked();
    int finishFile();
    uint64_t now() const;
    uint64_t (*m_tick)() = nullptr;
};

// Turns a job description into a job.
class KXDOWNLOADTASKPROVIDER {
public:
    virtual KXDOWNLOADTASK* GenerateDownloadTask(KXDOWNLOADTASKINFO* info);
    virtual ~KXDOWNLOADTASKPROVIDER() = default;
};

// The owning list of jobs, in descending priority (first come first within one), with a lock.
class KXDOWNLOADTASKLIST : public KXArrayList<KXDOWNLOADTASK> {
public:
    KXDOWNLOADTASKLIST();
    ~KXDOWNLOADTASKLIST() override;
    int InsertByPriority(KXDOWNLOADTASK* task);
    // Deletes the first job with the id; -1 when none.
    int RemoveById(int32_t id);
    void Lock();
    void Unlock();

private:
    KXWMutex m_lock = nullptr;
};

// Requests carried by the input queue; each is applied on the pass's thread and deleted.
class KXDOWNLOADBASEREQUEST {
public:
    explicit KXDOWNLOADBASEREQUEST(KXDOWNLOADER* downloader) : m_downloader(downloader) {}
    virtual ~KXDOWNLOADBASEREQUEST() = default;
    virtual void Apply() {}

protected:
    KXDOWNLOADER* m_downloader;
};

class KXDOWNLOADSUBMITREQUEST : public KXDOWNLOADBASEREQUEST {
public:
    // Takes the array (new[]) and every info in it.
    KXDOWNLOADSUBMITREQUEST(KXDOWNLOADER* downloader, KXDOWNLOADTASKINFO** infos, int32_t count);
    ~KXDOWNLOADSUBMITREQUEST() override;
    void Apply() override;

private:
    KXDOWNLOADTASKINFO** m_infos;
    int32_t m_count;
};

// The three id-list requests; `Op` is the downloader operation applied.
class KXDOWNLOADIDSREQUEST : public KXDOWNLOADBASEREQUEST {
public:
    KXDOWNLOADIDSREQUEST(KXDOWNLOADER* downloader, const int32_t* ids, int32_t count);
    ~KXDOWNLOADIDSREQUEST() override;
    int IsValid() const { return m_count == 0 || m_ids != nullptr ? 1 : 0; }

protected:
    int32_t* m_ids = nullptr;
    int32_t m_count = 0;
};

class KXDOWNLOADSTOPREQUEST : public KXDOWNLOADIDSREQUEST {
public:
    using KXDOWNLOADIDSREQUEST::KXDOWNLOADIDSREQUEST;
    void Apply() override;
};
class KXDOWNLOADRESTARTREQUEST : public KXDOWNLOADIDSREQUEST {
public:
    using KXDOWNLOADIDSREQUEST::KXDOWNLOADIDSREQUEST;
    void Apply() override;
};
class KXDOWNLOADREMOVEREQUEST : public KXDOWNLOADIDSREQUEST {
public:
    using KXDOWNLOADIDSREQUEST::KXDOWNLOADIDSREQUEST;
    void Apply() override;
};

class KXDOWNLOADKINDREQUEST : public KXDOWNLOADBASEREQUEST {
public:
    KXDOWNLOADKINDREQUEST(KXDOWNLOADER* downloader, int32_t kind)
        : KXDOWNLOADBASEREQUEST(downloader), m_kind(kind) {}

protected:
    int32_t m_kind;
};
class KXDOWNLOADSTOPALLREQUEST : public KXDOWNLOADKINDREQUEST {
public:
    using KXDOWNLOADKINDREQUEST::KXDOWNLOADKINDREQUEST;
    void Apply() override;
};
class KXDOWNLOADRESTARTALLREQUEST : public KXDOWNLOADKINDREQUEST {
public:
    using KXDOWNLOADKINDREQUEST::KXDOWNLOADKINDREQUEST;
    void Apply() override;
};
class KXDOWNLOADREMOVEALLREQUEST : public KXDOWNLOADKINDREQUEST {
public:
    using KXDOWNLOADKINDREQUEST::KXDOWNLOADKINDREQUEST;
    void Apply() override;
};

// The download manager: requests through its locked input queue, one pass steps every job,
// at most `maximum running` jobs transfer at once, at most one starts per pass.
class KXDOWNLOADER {
public:
    KXDOWNLOADER();
    ~KXDOWNLOADER();
    KXDOWNLOADER(const KXDOWNLOADER&) = delete;
    KXDOWNLOADER& operator=(const KXDOWNLOADER&) = delete;

    int Init(int32_t maxRunning, int32_t maxTasks, KXDOWNLOADTASKPROVIDER* provider,
             KXWMsgQueue* notifyQueue);
    int Start(int createThread);
    int Exit();
    int StopThread();
    int JoinThread();

    // Takes the array (new[]) and its infos whatever the result: -1 not running, -2 over the
    // maximum tasks, -3 input queue full.
    int SubmitTasks(KXDOWNLOADTASKINFO** infos, int32_t count);
    int StopTasks(const int32_t* ids, int32_t count);
    int RestartTasks(const int32_t* ids, int32_t count);
    int RemoveTasks(const int32_t* ids, int32_t count);
    int StopAllTasks(int32_t kind);
    int RestartAllTasks(int32_t kind);
    int RemoveAllTasks(int32_t kind);
    // Takes the request: 0, -3 queue full, -1 otherwise (the request is deleted on failure).
    int PostRequest(KXDOWNLOADBASEREQUEST* request);

    void SetMaxRunning(int32_t count) { m_maxRunning.store(count); }
    int32_t GetMaxRunning() const { return m_maxRunning.load(); }
    int32_t GetMaxTasks() const { return m_maxTasks; }
    void SetSubmitFinishId(int32_t id) { m_submitFinishId.store(id); }
    KXDOWNLOADTASKLIST* GetTaskList() { return &m_tasks; }
    int32_t GetTaskCount();
    // Copies the info of every job of the kind into *infos[0..] (the caller's infos of the
    // jobs' subclass, through their Copy) and returns the count, also in *count. Jobs past
    // `capacity` are counted, not copied, so the caller can ask again with room for all.
    int GetTaskInfos(int32_t kind, KXDOWNLOADTASKINFO** infos, int32_t capacity, int32_t* count);
    int GetTaskInfo(int32_t id, KXDOWNLOADTASKINFO* info);
    int AddTask(KXDOWNLOADTASK* task);
    int RemoveTask(KXDOWNLOADTASK* task);

    // One pass.
    int Process();

    // Applied on the pass's thread by the requests.
    void OnSubmit(KXDOWNLOADTASKINFO** infos, int32_t count);
    void OnStop(const int32_t* ids, int32_t count);
    void OnStopAll(int32_t kind);
    void OnRestart(const int32_t* ids, int32_t count);
    void OnRestartAll(int32_t kind);
    void OnRemove(const int32_t* ids, int32_t count);
    void OnRemoveAll(int32_t kind);

private:
    static intptr_t ThreadMain(void* arg);
    void OnRequestSubmitFinish();
    void Drain();
    KXDOWNLOADTASK* findById(int32_t id);
    // Tells the submitter of an info that became no job that it failed (status 6).
    void postDropped(const KXDOWNLOADTASKINFO* info);

    std::atomic<int32_t> m_running{0};
    int32_t m_initialised = 0;
    std::atomic<int32_t> m_maxRunning{1};
    int32_t m_maxTasks = 0;
    KXWMsgQueue m_inputQueue{};
    int32_t m_inputQueueReady = 0;
    KXWMsgQueue* m_notifyQueue = nullptr;
    KXDOWNLOADTASKPROVIDER* m_provider = nullptr;
    KXDOWNLOADTASKLIST m_tasks;
    KXWThread m_thread{};
    int32_t m_threadStarted = 0;
    std::atomic<int32_t> m_submitFinishId{0};
};
