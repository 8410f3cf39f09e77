/*
 * Runs a queue of download jobs, each a small state machine that is advanced one step per pass.
 * Callers post request objects into an input queue; KXDOWNLOADER::Process, called by the working
 * thread or by the owner when no thread was made, applies them to the job list, steps each job and
 * then starts at most one waiting job. Requests only set a job's command, and the job acts on it
 * in its own next step. Init has to come before Start, and requests are refused until Start has
 * run. The list lock and each job's lock exist for readers on other threads, while results go out
 * as messages on the notify queue.
 */
#include "core/download/kxdownloader.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/download/kxfilelist.h"
#include "records/zorvaresultmessage.h"
#include "records/zorvautils.h"
#include "util/base/kxwclock.h"
#include "util/base/kxwlog.h"
#include "util/store/kxwdir.h"

namespace {

constexpr int kInputQueueEntries = 256;
constexpr int kInputQueuePayload = 64;
constexpr uint64_t kProgressIntervalMs = 1000;

// The target must have room for KXDOWNLOAD_TEXT_SIZE bytes; longer text is cut and null is taken
// as empty.
void copyText(char* out, const char* text) {
    const size_t n = text != nullptr ? strnlen(text, KXDOWNLOAD_TEXT_SIZE - 1) : 0;
    std::memcpy(out, text != nullptr ? text : "", n);
    out[n] = '\0';
}

// A job's key as the log shows it. The keys of file and snapshot jobs are URLs, often signed
// in their query: the query and the fragment stay out of the log, and the rest is masked as
// every logged URL is.
struct LogKey {
    explicit LogKey(const char* key) {
        char bare[KXDOWNLOAD_TEXT_SIZE];
        // The first '?' or '#' ends the copy, so "a/b?x=1#f" leaves "a/b". A null key leaves an
        // empty text.
        const size_t n =
            key != nullptr ? std::min(std::strcspn(key, "?#"), sizeof(bare) - 1) : size_t{0};
        std::memcpy(bare, key != nullptr ? key : "", n);
        bare[n] = '\0';
        KXWLogRedactUrl(bare, text, sizeof(text));
    }
    // The log calls use this member of an unnamed LogKey, which lives until the end of the full
    // expression and so outlasts the call that prints it.
    char text[KXDOWNLOAD_TEXT_SIZE];
};

}  // namespace

// ---- job description ------------------------------------------------------------------------

KXDOWNLOADTASKINFO* KXDOWNLOADTASKINFO::Copy(const KXDOWNLOADTASKINFO* source) {
    if (source == nullptr || source == this) {
        return this;
    }
    id = source->id;
    std::memcpy(key, source->key, sizeof(key));
    std::memcpy(targetPath, source->targetPath, sizeof(targetPath));
    std::memcpy(finalPath, source->finalPath, sizeof(finalPath));
    transferredBytes = source->transferredBytes;
    totalSize = source->totalSize;
    progress = source->progress;
    counter0 = source->counter0;
    counter1 = source->counter1;
    status = source->status;
    kind = source->kind;
    errorCode = source->errorCode;
    errorTextId = source->errorTextId;
    option = source->option;
    resultFlag = source->resultFlag;
    keepPartial = source->keepPartial;
    useTempFile = source->useTempFile;
    skipCache = source->skipCache;
    return this;
}

// ---- job ------------------------------------------------------------------------------------

KXDOWNLOADTASK::KXDOWNLOADTASK(KXWMsgQueue* notifyQueue, KXFileList* cache)
    : m_notifyQueue(notifyQueue), m_cache(cache) {
    KXWMutexCreate(&m_lock);
    // The report interval counts from construction, so the first percentage below 100 is held back
    // until more than a second has passed.
    m_lastProgressTick = now();
}

KXDOWNLOADTASK::~KXDOWNLOADTASK() {
    if (m_state == KXDOWNLOAD_STATE_TRANSFERRING) {
        // Only the base's own file work: the subclass is gone already.
        KXDOWNLOADTASK::Close();
    }
    KXWMutexDestroy(&m_lock);
    // Deleted last because Close still reads it. The queue and the cache are only borrowed and
    // stay with their owners.
    delete m_info;
}

uint64_t KXDOWNLOADTASK::now() const {
    return m_tick != nullptr ? m_tick() : KXWGetTickCount();
}

void KXDOWNLOADTASK::SetTickSource(uint64_t (*tick)()) {
    m_tick = tick;
    // Taken again from the new source, since a difference between two clocks would be meaningless
    // and could wrap around in the unsigned subtraction.
    m_lastProgressTick = now();
}

// The job takes ownership of the description. Passing the one it already holds must not delete it,
// hence the comparison.
void KXDOWNLOADTASK::SetInfo(KXDOWNLOADTASKINFO* info) {
    if (info != m_info) {
        delete m_info;
        m_info = info;
    }
}

void KXDOWNLOADTASK::SetId(int32_t id) {
    KXWMutexGuard guard(&m_lock);
    if (m_info != nullptr) {
        m_info->id = id;
    }
}

int KXDOWNLOADTASK::CopyInfo(KXDOWNLOADTASKINFO* out) {
    if (out == nullptr) {
        return -1;
    }
    // Process holds this lock for a whole step, Download included, so a reader can wait here as
    // long as one Download call takes.
    KXWMutexGuard guard(&m_lock);
    if (m_info == nullptr) {
        return -1;
    }
    out->Copy(m_info);
    return 0;
}

// Settles the temporary file and resets the counters, leaving the total size alone. The status
// decides what happens to the file, so it must be set to stopping before this call if a partial
// file is to be kept; on the failure paths it is still transferring and the file is deleted.
void KXDOWNLOADTASK::Close() {
    if (m_info == nullptr) {
        return;
    }
    if (m_info->useTempFile != 0 && m_tempPath[0] != '\0') {
        if (m_info->status == KXDOWNLOAD_STATUS_STOPPING && m_info->keepPartial != 0) {
            // The partial file gets a free name next to the target instead of replacing what is
            // there. If no name can be made, it stays under its temporary name.
            if (KXWMakeUniquePath(m_info->targetPath, m_info->finalPath) == 0) {
                std::rename(m_tempPath, m_info->finalPath);
            }
        } else {
            std::remove(m_tempPath);
        }
    }
    m_info->progress = 0;
    m_info->transferredBytes = 0;
    m_info->counter0 = 0;
    m_info->counter1 = 0;
}

// Looks for files named like the ones processLocked creates, the target's name followed by an
// underscore, digits and ".tmp". For the target "/rec/a.mp4" it deletes "/rec/a.mp4_123.tmp" but
// leaves "/rec/a.mp4_1x.tmp" and the job's own current file.
void KXDOWNLOADTASK::RemoveStaleTempFiles() {
    if (m_info == nullptr || m_info->useTempFile == 0 || m_info->targetPath[0] == '\0') {
        return;
    }
    char name[KXW_MAX_PATH] = {};
    if (KXWPathBaseName(m_info->targetPath, name) != 0 || name[0] == '\0') {
        return;
    }
    const size_t nameLength = std::strlen(name);
    char pattern[KXDOWNLOAD_TEXT_SIZE + 8];
    std::snprintf(pattern, sizeof(pattern), "%s_*.tmp", m_info->targetPath);
    // Found entries are compared by bare name, so the folder part of the own path is cut off.
    const char* ownName = std::strrchr(m_tempPath, '/');
    ownName = ownName != nullptr ? ownName + 1 : m_tempPath;
    // The folder part of the target, to which each found name is joined.
    const size_t folderLength = std::strlen(m_info->targetPath) - nameLength;
    KXWDirEntry entry;
    KXWDirInit(&entry);
    for (int rc = KXWDirFirst(pattern, &entry); rc == 0; rc = KXWDirNext(pattern, &entry)) {
        // The pattern's wildcard also matches other texts, and the target's own name may hold
        // wildcard characters: the exact form decides.
        const char* found = entry.name;
        // The prefix comparison has to come before found[nameLength] is read: only a match proves
        // that the found name is at least that long.
        if ((entry.attributes & KXW_ATTRIBUTE_DIRECTORY) != 0 ||
            std::strncmp(found, name, nameLength) != 0 || found[nameLength] != '_' ||
            std::strcmp(found, ownName) == 0) {
            continue;
        }
        const char* digits = found + nameLength + 1;
        size_t count = 0;
        while (digits[count] >= '0' && digits[count] <= '9') {
            ++count;
        }
        // At least one digit is required, and nothing may follow the extension.
        if (count == 0 || std::strcmp(digits + count, ".tmp") != 0) {
            continue;
        }
        char path[KXDOWNLOAD_TEXT_SIZE + KXW_MAX_PATH];
        std::snprintf(path, sizeof(path), "%.*s%s", static_cast<int>(folderLength),
                      m_info->targetPath, found);
        KXWLogPrint(ZORVA_LOG_MODULE, 3,
                    "KXDOWNLOADTASK:: Task %s removes an earlier run's temporary file\n",
                    LogKey(GetKey()).text);
        std::remove(path);
    }
    KXWDirClose(&entry);
}

// Only stores the code. The failed notice carries it, so it has to be set before SetStatus.
void KXDOWNLOADTASK::SetError(int32_t code) {
    if (m_info != nullptr) {
        m_info->errorCode = code;
    }
}

// processLocked reads the result as follows: 0 ends the job, 1 asks for another call in the next
// step, 2 hands over the current file and goes on, and anything else is the error code of a failed
// job. A job without its own override therefore fails with -1.
int KXDOWNLOADTASK::Download(char* /*tempPath*/) {
    return -1;
}

// A result of 1 means the transfer is still winding down, and processLocked asks again in the next
// step. An ended job is cancelled in each of its steps, so an override has to bear repeated calls.
int KXDOWNLOADTASK::Cancel() {
    return 0;
}

int KXDOWNLOADTASK::IsCancelable() {
    return 1;
}

// The buffer must hold KXDOWNLOAD_TEXT_SIZE bytes. An override can make jobs with different keys
// share a cache entry.
void KXDOWNLOADTASK::GetCacheKey(char* buffer) {
    if (buffer != nullptr) {
        copyText(buffer, m_info != nullptr ? m_info->key : "");
    }
}

// Only sets the command; the waiting job turns to transferring in its next step.
void KXDOWNLOADTASK::Start() {
    m_command = KXDOWNLOAD_CMD_RUN;
    KXWLogPrint(ZORVA_LOG_MODULE, 3, "KXDOWNLOADTASK:: Task %s start download\n",
                LogKey(GetKey()).text);
}

void KXDOWNLOADTASK::Stop() {
    m_command = KXDOWNLOAD_CMD_STOP;
    // A stop that comes after a restart request cancels that request.
    m_restartMark = 0;
}

void KXDOWNLOADTASK::Restart() {
    // While the old transfer is winding down the restart is only noted; processLocked picks the
    // mark up once Cancel has finished.
    if (m_info != nullptr && m_info->status == KXDOWNLOAD_STATUS_STOPPING) {
        m_restartMark = 1;
        return;
    }
    // A transfer that is running normally is left alone. Otherwise the start command puts the job
    // back in line, to wait until the downloader picks it.
    if (m_state != KXDOWNLOAD_STATE_TRANSFERRING) {
        m_command = KXDOWNLOAD_CMD_START;
        KXWLogPrint(ZORVA_LOG_MODULE, 3, "KXDOWNLOADTASK:: Task %s restart\n",
                    LogKey(GetKey()).text);
    }
}

// Removal takes several steps. A waiting or transferring job first ends as stopped, and its
// following step sees the command still set and returns -1, on which the downloader takes it off
// the list. A transferring job that cannot be cancelled ignores the request.
void KXDOWNLOADTASK::Remove() {
    m_restartMark = 0;
    if (IsCancelable() != 0 || m_state != KXDOWNLOAD_STATE_TRANSFERRING) {
        m_command = KXDOWNLOAD_CMD_REMOVE;
    }
}

// An unchanged status sends nothing, so a stop that lasts many steps is reported once. The new
// status stays in place even when the notice cannot be posted.
int KXDOWNLOADTASK::SetStatus(int32_t status) {
    if (m_info == nullptr || m_info->status == status) {
        return 0;
    }
    m_info->status = status;
    return NotifyStatus();
}

int KXDOWNLOADTASK::NotifyStatus() {
    if (m_info == nullptr) {
        return -1;
    }
    const int32_t status = m_info->status;
    // These two end states are kept silent: the caller gets 0 and nothing is posted.
    if (status == KXDOWNLOAD_STATUS_STOPPED || status == KXDOWNLOAD_STATUS_REMOVED) {
        return 0;
    }
    ZorvaResultMessage message{};
    message.msg.iID = m_info->id;
    message.msg.iParam0 = status;
    if (status == KXDOWNLOAD_STATUS_FAILED) {
        message.msg.iParam1 = m_info->errorCode;
        message.msg.llParam = m_info->errorTextId;
    } else if (status == KXDOWNLOAD_STATUS_TRANSFERRING) {
        message.msg.iParam1 = m_info->progress;
    } else if (status == KXDOWNLOAD_STATUS_FINISHED) {
        message.msg.iParam1 = m_info->resultFlag;
        const size_t length = strnlen(m_info->targetPath, sizeof(m_info->targetPath));
        // The path is sent without a terminator, its length in iDataLen. When it does not fit the
        // queue's payload or the message, the finished notice still goes out, with length 0.
        if (m_notifyQueue != nullptr && length <= static_cast<size_t>(m_notifyQueue->maxPayload) &&
            length <= sizeof(message.data)) {
            std::memcpy(message.data, m_info->targetPath, length);
            message.msg.iDataLen = static_cast<int32_t>(length);
        }
    }
    if (m_notifyQueue == nullptr || KXWMsgQueuePutNoDrop(&message.msg, m_notifyQueue) != 0) {
        KXWLogPrint(ZORVA_LOG_MODULE, 2, "KXDOWNLOADTASK:: Failed to notify status changed: %d\n",
                    m_info->id);
        return -1;
    }
    KXWLogPrint(ZORVA_LOG_MODULE, 3, "KXDOWNLOADTASK:: Task %s status changed : %d\n",
                LogKey(GetKey()).text, status);
    return 0;
}

// Stores each percentage for readers but posts only some of them: the value must differ from the
// last one posted, and more than 1000 ms must have passed unless it is 100. After a report at tick
// 5000, 42 percent at 6000 is held back and at 6001 it is sent.
int KXDOWNLOADTASK::NotifyProgress(int32_t percent, int64_t bytes) {
    if (m_info == nullptr) {
        return -1;
    }
    m_info->progress = percent;
    if (percent == m_lastReportedProgress) {
        return 0;
    }
    const uint64_t tick = now();
    if (percent != 100 && tick - m_lastProgressTick <= kProgressIntervalMs) {
        return 0;
    }
    KXWLogPrint(ZORVA_LOG_MODULE, 3, "KXDOWNLOADTASK:: Task %s progress changed : %d\n",
                LogKey(GetKey()).text, percent);
    ZorvaResultMessage message{};
    message.msg.iID = m_info->id;
    message.msg.iParam0 = KXDOWNLOAD_STATUS_TRANSFERRING;
    message.msg.iParam1 = percent;
    if (bytes > 0) {
        message.msg.llParam = bytes;
        m_lastReportedBytes = bytes;
    }
    // Recorded before the post, so a notice that fails is not tried again for the same percentage.
    m_lastReportedProgress = percent;
    m_lastProgressTick = tick;
    if (m_notifyQueue == nullptr || KXWMsgQueuePutNoDrop(&message.msg, m_notifyQueue) != 0) {
        KXWLogPrint(ZORVA_LOG_MODULE, 2, "KXDOWNLOADTASK:: Failed to notify progress: %d\n",
                    m_info->id);
        return -1;
    }
    return 0;
}

// Also creates the folders above the temporary path, so m_tempPath must be set first and a folder
// that cannot be made counts as no space. A negative total size passes even when the free space
// cannot be read, while a size of zero or more needs a readable figure at least as large.
int KXDOWNLOADTASK::HasDiskSpace() {
    if (m_info == nullptr) {
        return 0;
    }
    char folder[KXW_MAX_PATH] = {};
    if (KXWMakeParentDirs(m_tempPath, folder) != 0) {
        return 0;
    }
    const int64_t free = KXWDiskFreeBytes(folder[0] != '\0' ? folder : ".");
    if (free < 0) {
        return m_info->totalSize < 0 ? 1 : 0;
    }
    return free >= m_info->totalSize ? 1 : 0;
}

int KXDOWNLOADTASK::Process() {
    // A job waiting for its turn has nothing to do in its step, and a long queue of them is
    // walked on every pass. State and command change only on this thread, so they are read
    // without the lock; the lock guards the info, which such a step leaves alone.
    if (m_state == KXDOWNLOAD_STATE_WAITING && m_command == KXDOWNLOAD_CMD_START) {
        return m_info != nullptr ? 0 : -1;
    }
    // Held until the step ends, so CopyInfo never sees a half-changed description. A result of -1
    // from here makes the downloader drop the job.
    KXWMutexGuard guard(&m_lock);
    if (m_info == nullptr) {
        return -1;
    }
    return processLocked();
}

// Moves a finished temporary file to where it belongs: 0, or -1 when a file that exists could
// not be moved (a job that wrote nothing has nothing to move).
int KXDOWNLOADTASK::finishFile() {
    if (m_info->skipCache != 0 || m_info->useTempFile == 0 || !KXWPathExists(m_tempPath)) {
        return 0;
    }
    // The cache goes before both target rules, so with a cache in use neither the overwrite
    // setting nor finalPath matters.
    if (m_useCache != 0 && m_cache != nullptr) {
        char key[KXDOWNLOAD_TEXT_SIZE];
        GetCacheKey(key);
        return m_cache->Put(m_tempPath, key, 0) == 0 ? 0 : -1;
    }
    if (m_overwriteTarget != 0) {
        // The old file is deleted first because rename does not replace an existing file on every
        // platform.
        if (KXWPathExists(m_info->targetPath)) {
            std::remove(m_info->targetPath);
        }
        return std::rename(m_tempPath, m_info->targetPath) == 0 ? 0 : -1;
    }
    // An existing target is kept and the new file gets a free name, recorded in finalPath. The
    // finished notice still carries targetPath.
    if (KXWMakeUniquePath(m_info->targetPath, m_info->finalPath) != 0) {
        return -1;
    }
    return std::rename(m_tempPath, m_info->finalPath) == 0 ? 0 : -1;
}

// The normal path is new, waiting, transferring, ended, and an ended job may return to waiting. A
// step makes one change of state at most, except that a new job falls through to the waiting
// rules. The result is -1 only when the job is to leave the list.
int KXDOWNLOADTASK::processLocked() {
    switch (m_state) {
        case KXDOWNLOAD_STATE_NEW:
            if (m_info->skipCache == 0 && m_useCache != 0 && m_cache != nullptr) {
                char key[KXDOWNLOAD_TEXT_SIZE];
                GetCacheKey(key);
                // A cache hit ends the job without a transfer, but its receiver still gets the 100
                // percent and finished notices.
                if (m_cache->Lookup(m_info->targetPath, key) == 0) {
                    NotifyProgress(100, 0);
                    m_state = KXDOWNLOAD_STATE_ENDED;
                    m_command = KXDOWNLOAD_CMD_NONE;
                    SetStatus(KXDOWNLOAD_STATUS_FINISHED);
                    return 0;
                }
            }
            if (m_info->useTempFile != 0) {
                char temp[KXDOWNLOAD_TEXT_SIZE + 32];
                // For the target "a.mp4" and a time of 123 this gives "a.mp4_123.tmp", the form
                // RemoveStaleTempFiles searches for; the two have to change together.
                std::snprintf(temp, sizeof(temp), "%s_%" PRId64 ".tmp", m_info->targetPath,
                              KXWTime());
                copyText(m_tempPath, temp);
            } else {
                // The transfer writes straight into the target here, and neither finishFile nor
                // Close touches the file.
                copyText(m_tempPath, m_info->targetPath);
            }
            m_state = KXDOWNLOAD_STATE_WAITING;
            SetStatus(KXDOWNLOAD_STATUS_WAITING);
            [[fallthrough]];
        case KXDOWNLOAD_STATE_WAITING:
            // Run starts the transfer, start keeps waiting for a turn, and any other command, such
            // as stop or remove, ends the job before it began.
            if (m_command == KXDOWNLOAD_CMD_RUN) {
                if (m_checkDiskSpace != 0 && HasDiskSpace() == 0) {
                    m_state = KXDOWNLOAD_STATE_ENDED;
                    // As every other failure: with the run command left in place the ended job
                    // would start over on its next step and fail again, forever.
                    m_command = KXDOWNLOAD_CMD_NONE;
                    SetError(-4);
                    SetStatus(KXDOWNLOAD_STATUS_FAILED);
                } else {
                    // Download is not called in this step but in the next one.
                    m_state = KXDOWNLOAD_STATE_TRANSFERRING;
                    SetStatus(KXDOWNLOAD_STATUS_TRANSFERRING);
                }
            } else if (m_command != KXDOWNLOAD_CMD_START) {
                m_state = KXDOWNLOAD_STATE_ENDED;
                SetStatus(KXDOWNLOAD_STATUS_STOPPED);
            }
            return 0;
        case KXDOWNLOAD_STATE_TRANSFERRING:
            if (m_command == KXDOWNLOAD_CMD_RUN) {
                const int r = Download(m_tempPath);
                if (r == 0) {
                    m_state = KXDOWNLOAD_STATE_ENDED;
                    // Cleared so that the ended job is not taken for one that should start again.
                    m_command = KXDOWNLOAD_CMD_NONE;
                    if (finishFile() != 0) {
                        // Reporting success for a file that never reached its place would lose it.
                        SetError(-1);
                        // Runs while the status is still transferring, so the temporary file is
                        // deleted rather than kept as a partial one.
                        Close();
                        SetStatus(KXDOWNLOAD_STATUS_FAILED);
                    } else {
                        SetStatus(KXDOWNLOAD_STATUS_FINISHED);
                    }
                } else if (r == 2) {
                    if (m_info->useTempFile != 0) {
                        if (m_useCache != 0 && m_cache != nullptr) {
                            char key[KXDOWNLOAD_TEXT_SIZE];
                            GetCacheKey(key);
                            m_cache->Put(m_tempPath, key, 0);
                        } else if (KXWMakeUniquePath(m_info->targetPath, m_info->finalPath) == 0) {
                            std::rename(m_tempPath, m_info->finalPath);
                        }
                    }
                } else if (r != 1) {
                    m_state = KXDOWNLOAD_STATE_ENDED;
                    m_command = KXDOWNLOAD_CMD_NONE;
                    // The code goes in before the status changes, because the failed notice is
                    // built from it.
                    SetError(r);
                    Close();
                    SetStatus(KXDOWNLOAD_STATUS_FAILED);
                }
                return 0;
            }
            // Reached when the command is no longer run. The status has to change before Cancel
            // and Close: Close keeps a partial file only in this status, and Restart sets its mark
            // only then.
            SetStatus(KXDOWNLOAD_STATUS_STOPPING);
            // While Cancel returns 1 the state stays transferring, so the job still counts against
            // the running limit and comes back here in its next step.
            if (Cancel() != 1) {
                Close();
                if (m_restartMark != 0) {
                    // With the run command set, the job starts again in its next step without
                    // being picked by the downloader.
                    m_command = KXDOWNLOAD_CMD_RUN;
                    m_restartMark = 0;
                    m_state = KXDOWNLOAD_STATE_WAITING;
                } else {
                    // The command is left as it was: a stop lets the ended job rest in the list, a
                    // remove takes it off in the next step.
                    SetStatus(KXDOWNLOAD_STATUS_STOPPED);
                    m_state = KXDOWNLOAD_STATE_ENDED;
                }
            }
            return 0;
        case KXDOWNLOAD_STATE_ENDED:
            Cancel();
            if (m_command == KXDOWNLOAD_CMD_REMOVE || m_autoRemove != 0) {
                SetStatus(KXDOWNLOAD_STATUS_REMOVED);
                return -1;
            }
            // Stopped and failed jobs can go round again, while a finished one stays finished.
            // With the start command the job then waits for its turn.
            if ((m_command == KXDOWNLOAD_CMD_START || m_command == KXDOWNLOAD_CMD_RUN) &&
                m_info->status != KXDOWNLOAD_STATUS_FINISHED) {
                SetStatus(KXDOWNLOAD_STATUS_WAITING);
                m_state = KXDOWNLOAD_STATE_WAITING;
            }
            return 0;
        default:
            return 0;
    }
}

// ---- provider, list, requests ---------------------------------------------------------------

KXDOWNLOADTASK* KXDOWNLOADTASKPROVIDER::GenerateDownloadTask(KXDOWNLOADTASKINFO* /*info*/) {
    return nullptr;
}

KXDOWNLOADTASKLIST::KXDOWNLOADTASKLIST() {
    KXWMutexCreate(&m_lock);
}

KXDOWNLOADTASKLIST::~KXDOWNLOADTASKLIST() {
    Clear();
    KXWMutexDestroy(&m_lock);
}

// Keeps the list sorted from high to low priority. The comparison is strict, so equal jobs stay in
// order of arrival: a 3 added to 5, 3, 3, 1 goes in just before the 1. The caller holds the list
// lock.
int KXDOWNLOADTASKLIST::InsertByPriority(KXDOWNLOADTASK* task) {
    if (task == nullptr) {
        return -1;
    }
    for (int32_t i = 0; i < count; ++i) {
        if (items[i]->GetPriority() < task->GetPriority()) {
            return Insert(i, task);
        }
    }
    return Add(task);
}

int KXDOWNLOADTASKLIST::RemoveById(int32_t id) {
    for (int32_t i = 0; i < count; ++i) {
        if (items[i]->GetId() == id) {
            return RemoveAt(i);
        }
    }
    return -1;
}

void KXDOWNLOADTASKLIST::Lock() {
    KXWMutexLock(&m_lock);
}

void KXDOWNLOADTASKLIST::Unlock() {
    KXWMutexUnlock(&m_lock);
}

// Takes over the array and the descriptions in it, which the destructor frees whether or not the
// request was ever applied.
KXDOWNLOADSUBMITREQUEST::KXDOWNLOADSUBMITREQUEST(KXDOWNLOADER* downloader,
                                                 KXDOWNLOADTASKINFO** infos, int32_t count)
    : KXDOWNLOADBASEREQUEST(downloader), m_infos(infos), m_count(infos != nullptr ? count : 0) {}

KXDOWNLOADSUBMITREQUEST::~KXDOWNLOADSUBMITREQUEST() {
    for (int32_t i = 0; i < m_count; ++i) {
        delete m_infos[i];
    }
    delete[] m_infos;
}

void KXDOWNLOADSUBMITREQUEST::Apply() {
    m_downloader->OnSubmit(m_infos, m_count);
}

KXDOWNLOADIDSREQUEST::KXDOWNLOADIDSREQUEST(KXDOWNLOADER* downloader, const int32_t* ids,
                                           int32_t count)
    : KXDOWNLOADBASEREQUEST(downloader) {
    if (ids != nullptr && count > 0) {
        // The ids are copied because the request is applied later, when the caller's array may be
        // gone. If this fails, postIds gives up on the request.
        m_ids = new (std::nothrow) int32_t[static_cast<size_t>(count)];
        if (m_ids != nullptr) {
            std::memcpy(m_ids, ids, sizeof(int32_t) * static_cast<size_t>(count));
            m_count = count;
        }
    }
}

KXDOWNLOADIDSREQUEST::~KXDOWNLOADIDSREQUEST() {
    delete[] m_ids;
}

void KXDOWNLOADSTOPREQUEST::Apply() {
    m_downloader->OnStop(m_ids, m_count);
}
void KXDOWNLOADRESTARTREQUEST::Apply() {
    m_downloader->OnRestart(m_ids, m_count);
}
void KXDOWNLOADREMOVEREQUEST::Apply() {
    m_downloader->OnRemove(m_ids, m_count);
}
void KXDOWNLOADSTOPALLREQUEST::Apply() {
    m_downloader->OnStopAll(m_kind);
}
void KXDOWNLOADRESTARTALLREQUEST::Apply() {
    m_downloader->OnRestartAll(m_kind);
}
void KXDOWNLOADREMOVEALLREQUEST::Apply() {
    m_downloader->OnRemoveAll(m_kind);
}

// ---- downloader -----------------------------------------------------------------------------

KXDOWNLOADER::KXDOWNLOADER() {
    if (KXWMsgQueueInit(1, 0, kInputQueueEntries, kInputQueuePayload, &m_inputQueue) == 0) {
        // Without the queue the object still exists, but PostRequest turns every request away.
        m_inputQueueReady = 1;
    } else {
        KXWLogPrint(ZORVA_LOG_MODULE, 2, "KXDOWNLOADER:: Failed to init input queue\n");
    }
}

KXDOWNLOADER::~KXDOWNLOADER() {
    // The thread uses the queue, the list and the provider, so it has to be stopped and joined
    // before they are torn down.
    m_running.store(0);
    JoinThread();
    if (m_inputQueueReady != 0) {
        KXWMsgRecord record;
        // Queued messages hold bare pointers, so each request has to be deleted by hand. This
        // catches what was posted after Drain, or with no thread running.
        while (KXWMsgQueueGet(&record.msg, 1, &m_inputQueue) == 0) {
            delete reinterpret_cast<KXDOWNLOADBASEREQUEST*>(record.msg.llParam);
        }
    }
    m_tasks.Lock();
    m_tasks.Clear();
    m_tasks.Unlock();
    delete m_provider;
    if (m_inputQueueReady != 0) {
        KXWMsgQueueDestroy(&m_inputQueue);
    }
}

// Takes ownership of the provider. Calling it again with the same provider keeps it, while a
// different one replaces and deletes the old. A null provider is refused before anything changes.
int KXDOWNLOADER::Init(int32_t maxRunning, int32_t maxTasks, KXDOWNLOADTASKPROVIDER* provider,
                       KXWMsgQueue* notifyQueue) {
    if (provider == nullptr) {
        return -1;
    }
    m_maxRunning.store(maxRunning);
    m_maxTasks = maxTasks;
    if (provider != m_provider) {
        delete m_provider;
        m_provider = provider;
    }
    m_notifyQueue = notifyQueue;
    m_initialised = 1;
    return 0;
}

// Without a thread the owner has to call Process itself. A second call while running returns 0 and
// creates nothing.
int KXDOWNLOADER::Start(int createThread) {
    if (m_initialised == 0) {
        return -1;
    }
    if (m_running.load() != 0) {
        return 0;
    }
    // Running is set first, so the thread does not end before its first pass.
    m_running.store(1);
    if (createThread != 0) {
        if (KXWThreadStart(&KXDOWNLOADER::ThreadMain, this, 0, &m_thread) != 0) {
            // Taken back so that requests are refused and a later Start can try again.
            m_running.store(0);
            KXWLogPrint(ZORVA_LOG_MODULE, 2, "Create KXDownload Working Thread error\n");
            return -1;
        }
        m_threadStarted = 1;
    }
    return 0;
}

// Only asks for the end and does not wait; the thread finishes its current pass and then drains.
int KXDOWNLOADER::Exit() {
    m_running.store(0);
    return 0;
}

// Waits for the thread, so it must not be called from the working thread itself.
int KXDOWNLOADER::StopThread() {
    Exit();
    return JoinThread();
}

int KXDOWNLOADER::JoinThread() {
    if (m_threadStarted == 0) {
        return -1;
    }
    // Cleared before joining so that a second call returns -1 instead of joining the same thread
    // twice.
    m_threadStarted = 0;
    return KXWThreadJoin(&m_thread);
}

intptr_t KXDOWNLOADER::ThreadMain(void* arg) {
    auto* self = static_cast<KXDOWNLOADER*>(arg);
    KXWLogPrint(ZORVA_LOG_MODULE, 3, "KXDOWNLOADER:: Downloader start\n");
    while (self->m_running.load() != 0) {
        self->Process();
        KXWSleep(5);
    }
    // The jobs are cleared on the thread that ran their steps, once no further pass can touch
    // them.
    self->Drain();
    KXWLogPrint(ZORVA_LOG_MODULE, 3, "KXDOWNLOADER:: Downloader stop\n");
    return 0;
}

// Requests still waiting are thrown away without being applied, and no notice is sent for them.
void KXDOWNLOADER::Drain() {
    if (m_inputQueueReady != 0) {
        KXWMsgRecord record;
        while (KXWMsgQueueGet(&record.msg, 1, &m_inputQueue) == 0) {
            delete reinterpret_cast<KXDOWNLOADBASEREQUEST*>(record.msg.llParam);
        }
    }
    m_tasks.Lock();
    m_tasks.Clear();
    m_tasks.Unlock();
}

// Owns the request from the call on: a queued one is deleted after Process applies it, a refused
// one right here.
int KXDOWNLOADER::PostRequest(KXDOWNLOADBASEREQUEST* request) {
    if (request == nullptr) {
        return -1;
    }
    if (m_inputQueueReady == 0) {
        delete request;
        return -1;
    }
    KXWMsg msg{};
    // Only the pointer travels, as an integer in the message; the readers of this queue cast it
    // back to the base request type, so nothing else may be posted to it.
    msg.llParam = reinterpret_cast<intptr_t>(request);
    const int rc = KXWMsgQueuePut(&msg, &m_inputQueue);
    if (rc == 0) {
        return 0;
    }
    delete request;
    // The queue's -2 is turned into -3 because SubmitTasks already uses -2 for too many jobs.
    return rc == -2 ? -3 : -1;
}

// Takes the array and its descriptions in every case, failures included, so the caller must not
// free them. Both have to come from new.
int KXDOWNLOADER::SubmitTasks(KXDOWNLOADTASKINFO** infos, int32_t count) {
    auto* request = new (std::nothrow) KXDOWNLOADSUBMITREQUEST(this, infos, count);
    if (request == nullptr) {
        // No request exists yet to free them, so it is done by hand here; the later failures leave
        // it to the request's destructor.
        for (int32_t i = 0; infos != nullptr && i < count; ++i) {
            delete infos[i];
        }
        delete[] infos;
        return -1;
    }
    if (m_running.load() == 0 || infos == nullptr || count < 0) {
        delete request;
        return -1;
    }
    m_tasks.Lock();
    const int64_t listed = m_tasks.count;
    m_tasks.Unlock();
    const int64_t queued = m_inputQueueReady != 0 ? KXWMsgQueueCount(&m_inputQueue) : 0;
    // With a limit of 100, 90 jobs listed and 2 messages queued, 8 more are accepted and 9 are
    // refused. The 64-bit values keep the sum from overflowing.
    if (listed + queued + count > m_maxTasks) {
        delete request;
        return -2;
    }
    return PostRequest(request);
}

namespace {

template <typename Request>
int postIds(KXDOWNLOADER* self, bool running, const int32_t* ids, int32_t count) {
    if (!running) {
        return -1;
    }
    auto* request = new (std::nothrow) Request(self, ids, count);
    if (request == nullptr) {
        return -1;
    }
    // Refuses a request whose copy of the ids failed, since applying it would do nothing and still
    // look like success. An empty id list is posted and has no effect.
    if (count > 0 && request->IsValid() == 0) {
        delete request;
        return -1;
    }
    return self->PostRequest(request);
}

template <typename Request>
int postKind(KXDOWNLOADER* self, bool running, int32_t kind) {
    if (!running) {
        return -1;
    }
    auto* request = new (std::nothrow) Request(self, kind);
    return request != nullptr ? self->PostRequest(request) : -1;
}

}  // namespace

int KXDOWNLOADER::StopTasks(const int32_t* ids, int32_t count) {
    return postIds<KXDOWNLOADSTOPREQUEST>(this, m_running.load() != 0, ids, count);
}

int KXDOWNLOADER::RestartTasks(const int32_t* ids, int32_t count) {
    return postIds<KXDOWNLOADRESTARTREQUEST>(this, m_running.load() != 0, ids, count);
}

int KXDOWNLOADER::RemoveTasks(const int32_t* ids, int32_t count) {
    return postIds<KXDOWNLOADREMOVEREQUEST>(this, m_running.load() != 0, ids, count);
}

int KXDOWNLOADER::StopAllTasks(int32_t kind) {
    return postKind<KXDOWNLOADSTOPALLREQUEST>(this, m_running.load() != 0, kind);
}

int KXDOWNLOADER::RestartAllTasks(int32_t kind) {
    return postKind<KXDOWNLOADRESTARTALLREQUEST>(this, m_running.load() != 0, kind);
}

int KXDOWNLOADER::RemoveAllTasks(int32_t kind) {
    return postKind<KXDOWNLOADREMOVEALLREQUEST>(this, m_running.load() != 0, kind);
}

// Counts ended jobs that are still in the list, but not submissions waiting in the input queue.
int32_t KXDOWNLOADER::GetTaskCount() {
    m_tasks.Lock();
    const int32_t n = m_tasks.count;
    m_tasks.Unlock();
    return n;
}

// The result counts all jobs of the kind, also those that found no room: 5 matches with a capacity
// of 3 fill 3 entries and return 5. Calling with null infos therefore gives the size needed. The
// caller supplies the description objects, and a null entry is skipped but counted.
int KXDOWNLOADER::GetTaskInfos(int32_t kind, KXDOWNLOADTASKINFO** infos, int32_t capacity,
                               int32_t* count) {
    int32_t n = 0;
    m_tasks.Lock();
    for (int32_t i = 0; i < m_tasks.count; ++i) {
        KXDOWNLOADTASK* task = m_tasks.items[i];
        if (task->GetKind() != kind) {
            continue;
        }
        if (infos != nullptr && n < capacity && infos[n] != nullptr) {
            task->CopyInfo(infos[n]);
        }
        ++n;
    }
    m_tasks.Unlock();
    if (count != nullptr) {
        *count = n;
    }
    return n;
}

int KXDOWNLOADER::GetTaskInfo(int32_t id, KXDOWNLOADTASKINFO* info) {
    int rc = -1;
    m_tasks.Lock();
    for (int32_t i = 0; i < m_tasks.count; ++i) {
        if (m_tasks.items[i]->GetId() == id) {
            // Takes the job's lock while the list lock is held. A job's step runs under its own
            // lock, so code in a step must not take the list lock, or the two threads could block
            // each other.
            rc = m_tasks.items[i]->CopyInfo(info);
            break;
        }
    }
    m_tasks.Unlock();
    return rc;
}

// Puts a ready-made job straight into the list, without the job limit and the search for an equal
// key that a submission goes through.
int KXDOWNLOADER::AddTask(KXDOWNLOADTASK* task) {
    m_tasks.Lock();
    const int rc = m_tasks.InsertByPriority(task);
    m_tasks.Unlock();
    return rc;
}

int KXDOWNLOADER::RemoveTask(KXDOWNLOADTASK* task) {
    if (task == nullptr) {
        return -1;
    }
    m_tasks.Lock();
    const int rc = m_tasks.RemoveById(task->GetId());
    m_tasks.Unlock();
    return rc;
}

KXDOWNLOADTASK* KXDOWNLOADER::findById(int32_t id) {
    for (int32_t i = 0; i < m_tasks.count; ++i) {
        if (m_tasks.items[i]->GetId() == id) {
            return m_tasks.items[i];
        }
    }
    return nullptr;
}

// A description whose key and kind match a listed job does not make a second one: the existing job
// takes the new id, reports under it from then on and is restarted if it is not transferring.
// Nothing else of the new description is used. Descriptions with an empty key are never matched.
void KXDOWNLOADER::OnSubmit(KXDOWNLOADTASKINFO** infos, int32_t count) {
    for (int32_t i = 0; infos != nullptr && i < count; ++i) {
        KXDOWNLOADTASKINFO* info = infos[i];
        if (info == nullptr) {
            continue;
        }
        KXDOWNLOADTASK* same = nullptr;
        if (info->key[0] != '\0') {
            for (int32_t k = 0; k < m_tasks.count; ++k) {
                KXDOWNLOADTASK* task = m_tasks.items[k];
                // A job that ended and leaves on its next step would swallow the submission:
                // it is a job of its own then.
                if (task->GetKind() == info->kind && !task->IsLeaving() &&
                    std::strncmp(task->GetKey(), info->key, KXDOWNLOAD_TEXT_SIZE) == 0) {
                    same = task;
                    break;
                }
            }
        }
        if (same != nullptr) {
            // Readers match ids under the list lock.
            m_tasks.Lock();
            same->SetId(info->id);
            m_tasks.Unlock();
            same->Restart();
            continue;
        }
        KXDOWNLOADTASK* task =
            m_provider != nullptr ? m_provider->GenerateDownloadTask(info) : nullptr;
        int inserted = -1;
        if (task != nullptr) {
            m_tasks.Lock();
            inserted = m_tasks.InsertByPriority(task);
            m_tasks.Unlock();
        }
        if (inserted != 0) {
            // The job is in no list at this point, so nobody else would free it; it may also be
            // null, which delete accepts.
            delete task;
            postDropped(info);
        }
    }
}

// Sends the failed notice that a job would have sent itself, with -1 in the place of its error
// code, so that the submitter does not wait for an id that no job carries.
void KXDOWNLOADER::postDropped(const KXDOWNLOADTASKINFO* info) {
    KXWLogPrint(ZORVA_LOG_MODULE, 2, "KXDOWNLOADER:: no job for request %d of kind %d\n", info->id,
                info->kind);
    ZorvaResultMessage message{};
    message.msg.iID = info->id;
    message.msg.iParam0 = KXDOWNLOAD_STATUS_FAILED;
    message.msg.iParam1 = -1;
    message.msg.llParam = info->errorTextId;
    if (m_notifyQueue == nullptr || KXWMsgQueuePutNoDrop(&message.msg, m_notifyQueue) != 0) {
        KXWLogPrint(ZORVA_LOG_MODULE, 2, "KXDOWNLOADER:: Failed to notify dropped request: %d\n",
                    info->id);
    }
}

// Ids that match no job are passed over in silence, here and in the two handlers below.
void KXDOWNLOADER::OnStop(const int32_t* ids, int32_t count) {
    for (int32_t i = 0; ids != nullptr && i < count; ++i) {
        if (KXDOWNLOADTASK* task = findById(ids[i])) {
            task->Stop();
        }
    }
}

void KXDOWNLOADER::OnRestart(const int32_t* ids, int32_t count) {
    for (int32_t i = 0; ids != nullptr && i < count; ++i) {
        if (KXDOWNLOADTASK* task = findById(ids[i])) {
            task->Restart();
        }
    }
}

void KXDOWNLOADER::OnRemove(const int32_t* ids, int32_t count) {
    for (int32_t i = 0; ids != nullptr && i < count; ++i) {
        if (KXDOWNLOADTASK* task = findById(ids[i])) {
            task->Remove();
        }
    }
}

void KXDOWNLOADER::OnStopAll(int32_t kind) {
    for (int32_t i = 0; i < m_tasks.count; ++i) {
        if (m_tasks.items[i]->GetKind() == kind) {
            m_tasks.items[i]->Stop();
        }
    }
}

void KXDOWNLOADER::OnRestartAll(int32_t kind) {
    for (int32_t i = 0; i < m_tasks.count; ++i) {
        if (m_tasks.items[i]->GetKind() == kind) {
            m_tasks.items[i]->Restart();
        }
    }
}

// Remove only sets a command and the list keeps its length, so walking it by index skips nothing.
void KXDOWNLOADER::OnRemoveAll(int32_t kind) {
    for (int32_t i = 0; i < m_tasks.count; ++i) {
        if (m_tasks.items[i]->GetKind() == kind) {
            m_tasks.items[i]->Remove();
        }
    }
}

// Runs at the end of a pass, after the requests found in the input queue were applied and the jobs
// stepped. An id of zero or less means that no notice is wanted.
void KXDOWNLOADER::OnRequestSubmitFinish() {
    const int32_t id = m_submitFinishId.load();
    if (id <= 0) {
        return;
    }
    KXWLogPrint(ZORVA_LOG_MODULE, 3, "KXDOWNLOADER:: OnRequestSubmitFinish : %d\n", id);
    KXWMsg msg{};
    msg.iID = id;
    if (m_notifyQueue == nullptr || KXWMsgQueuePutNoDrop(&msg, m_notifyQueue) != 0) {
        KXWLogPrint(ZORVA_LOG_MODULE, 2,
                    "KXDOWNLOADER:: Failed to notify OnRequestSubmitFinish: %d\n", id);
    }
    // Cleared even when the post failed, so the notice is tried once.
    m_submitFinishId.store(0);
}

int KXDOWNLOADER::Process() {
    if (m_running.load() == 0) {
        return 0;
    }
    if (m_inputQueueReady != 0) {
        KXWMsgRecord record;
        // Requests are all applied before the jobs are stepped, so a new job or command already
        // takes effect in this pass.
        while (KXWMsgQueueGet(&record.msg, 1, &m_inputQueue) == 0) {
            auto* request = reinterpret_cast<KXDOWNLOADBASEREQUEST*>(record.msg.llParam);
            if (request != nullptr) {
                request->Apply();
                delete request;
            }
        }
    }
    int32_t transferring = 0;
    KXDOWNLOADTASK* candidate = nullptr;
    KXArrayListIterator<KXDOWNLOADTASK> it;
    m_tasks.GetIterator(&it);
    while (it.HasNext()) {
        KXDOWNLOADTASK* task = it.Next();
        // The step runs without the list lock, so readers can still use the list during a long
        // transfer step, except for the job being stepped.
        if (task->Process() < 0) {
            // Readers on other threads hold the list lock while they copy a job's info.
            m_tasks.Lock();
            it.Remove();
            m_tasks.Unlock();
            continue;
        }
        // Read after the step, so a job that ended just now no longer takes up a place.
        if (task->GetState() == KXDOWNLOAD_STATE_TRANSFERRING) {
            ++transferring;
        } else if (candidate == nullptr && task->GetCommand() == KXDOWNLOAD_CMD_START &&
                   task->GetInfo()->status == KXDOWNLOAD_STATUS_WAITING) {
            candidate = task;
        }
    }
    // With a limit of 2, one job transferring and three waiting, the first of the three starts
    // now; in the next pass it counts as transferring and the others go on waiting. More free
    // places are filled one per pass.
    if (transferring < m_maxRunning.load() && candidate != nullptr) {
        candidate->Start();
    }
    OnRequestSubmitFinish();
    return 0;
}
