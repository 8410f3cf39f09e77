/*
 * Runs a downloader as a task of the app's executor and turns download requests into jobs for it.
 * ZorvaGetDownloadExecutor finds the task for a downloader kind through an id slot, or creates it
 * in the order Setup, SubmitTask, Start; Execute then drives the downloader one pass at a time.
 * The submit methods each fill an info record of the type that belongs to the job kind and hand it
 * to submitOne, which settles the id and gives the record to the downloader. The provider
 * installed by Setup does the reverse: from the kind of an info it chooses the task class.
 */
#include "core/download/zorvadownloadexecutortask.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "comm/server/kxwcommhlzorva.h"
#include "core/app/zorvaappcontextinternal.h"
#include "core/app/zorvatlstrust.h"
#include "core/download/kxfilelist.h"
#include "core/download/zorvaapploadcloudthumbtask.h"
#include "core/download/zorvadownloadanyfiletask.h"
#include "core/download/zorvadownloadmediatask.h"
#include "core/download/zorvadownloadmediataskinfo.h"
#include "core/download/zorvaloadthumbtask.h"
#include "core/store/zorvadevicelistcontext.h"
#include "core/store/zorvastaticdata.h"
#include "records/ipcdevice.h"
#include "records/zorvautils.h"
#include "util/base/kxwlog.h"
#include "util/queue/kxwexecutor.h"

namespace {

// The executor kinds, the context slot of each (-1: the device record's) and the limits of its
// downloader.
constexpr ZorvaDownloaderLimits kDownloaders[] = {
    {ZORVA_DOWNLOADER_CLOUD_THUMBS, 0, 6, 256}, {ZORVA_DOWNLOADER_DEVICE_RECORDS, 1, 1, 500},
    {ZORVA_DOWNLOADER_ONE_DEVICE, -1, 5, 256},  {ZORVA_DOWNLOADER_FILES, 3, 6, 256},
    {ZORVA_DOWNLOADER_CLOUD_RECORDS, 2, 1, 50},
};

// The trust entry whose host pattern message icons are checked against when the platform comm
// names none: the main domain (see ZorvaTlsTrustSettings).
constexpr int kMainDomainTrustEntry = 3;

// Cuts a text that is too long and still terminates it: a 128-byte field takes 127 characters. A
// null input gives an empty text, so callers pass optional strings on unchecked.
template <size_t N>
void copyText(char (&out)[N], const char* in) {
    std::snprintf(out, N, "%s", in != nullptr ? in : "");
}

KXWMsgQueue* outQueue(ZorvaAppContextInternal* context) {
    return context != nullptr ? context->GetAppQueue(0) : nullptr;
}

// The cast gives null when the context's file cache is of another type, so the result can be null
// even with a context.
KXFileList* cacheOf(ZorvaAppContextInternal* context) {
    return context != nullptr ? dynamic_cast<KXFileList*>(context->GetFileCache()) : nullptr;
}

// An answer of 0 with an empty text counts as no pattern: an empty certPattern would make
// ZorvaDownloadAnyFileTask::openRequest pass null to the client's Init instead of a host pattern.
std::string messageIconPattern(ZorvaAppContextInternal* context) {
    char pattern[KXWCOMM_TEXT_SIZE] = {};
    KXWCOMMHLZORVA* comm = context != nullptr ? context->GetPlatformComm() : nullptr;
    if (comm != nullptr && comm->GetComm() != nullptr &&
        comm->GetComm()->GetTLSParam(pattern) == 0 && pattern[0] != '\0') {
        return pattern;
    }
    return ZorvaTlsTrustSettings::FromBuiltins().patterns[kMainDomainTrustEntry];
}

}  // namespace

// The result points into the constant table, so it stays valid and must not be freed; an unknown
// kind gives null.
const ZorvaDownloaderLimits* ZorvaFindDownloaderLimits(int kind) {
    for (const ZorvaDownloaderLimits& row : kDownloaders) {
        if (row.kind == kind) {
            return &row;
        }
    }
    return nullptr;
}

// Kind and C++ type of an info must agree. The kind picks the case, the dynamic_cast confirms the
// type, and a mismatch gives null rather than a task that reads fields the info does not have.
KXDOWNLOADTASK* ZorvaDownloadTaskProvider::GenerateDownloadTask(KXDOWNLOADTASKINFO* info) {
    if (info == nullptr) {
        return nullptr;
    }
    KXWMsgQueue* queue = outQueue(m_context);
    KXFileList* cache = cacheOf(m_context);
    switch (info->kind) {
        case ZORVA_DOWNLOAD_KIND_LOCAL_THUMB:
            KXWLogPrint(ZORVA_LOG_MODULE, 3, "ZorvaDownloaderTask:: GenerateDownloadTask : %s\n",
                        info->key);
            return new (std::nothrow) ZorvaLoadThumbTask(m_context, info, queue, cache);
        case ZORVA_DOWNLOAD_KIND_ANY_FILE:
            if (const auto* own = dynamic_cast<const ZorvaDownloadAnyFileTaskInfo*>(info)) {
                return new (std::nothrow) ZorvaDownloadAnyFileTask(m_context, own, queue, cache);
            }
            return nullptr;
        case ZORVA_DOWNLOAD_KIND_CLOUD_THUMB:
            if (const auto* own = dynamic_cast<const ZorvaAppCloudThumbDownloadTaskInfo*>(info)) {
                return new (std::nothrow) ZorvaAppLoadCloudThumbTask(m_context, own, queue, cache);
            }
            return nullptr;
        // Records and clips share one task class; what sets them apart is in the info, filled by
        // submitRecord and SubmitDeviceClip.
        case ZORVA_DOWNLOAD_KIND_DEVICE_RECORD:
        case ZORVA_DOWNLOAD_KIND_DEVICE_CLIP:
        case ZORVA_DOWNLOAD_KIND_CLOUD_RECORD:
            if (const auto* own = dynamic_cast<const ZorvaDownloadMediaTaskInfo*>(info)) {
                return new (std::nothrow) ZorvaDownloadMediaTask(m_context, own, queue, cache);
            }
            return nullptr;
        default:
            return nullptr;
    }
}

// The cast changes only the signedness of the integer behind the pointer, which the aliasing rules
// allow. The slot must outlive its use by the base class.
ZorvaDownloadExecutorTask::ZorvaDownloadExecutorTask(int32_t* slot,
                                                     ZorvaAppContextInternal* context)
    : ZorvaBaseExecutorTask(reinterpret_cast<uint32_t*>(slot), context) {}

ZorvaDownloadExecutorTask::~ZorvaDownloadExecutorTask() = default;

// Once a downloader exists, a further call only changes the name and returns 0: the new limits are
// ignored, and SetMaxRunning is the way to change the running limit.
int ZorvaDownloadExecutorTask::Setup(const char* name, int32_t maxRunning, int32_t maxTasks) {
    const char* given = name != nullptr ? name : "";
    // Equal length is refused too, as the terminator needs the last byte. The check comes before
    // any change, so a refused name leaves the object as it was.
    if (std::strlen(given) >= sizeof(m_name)) {
        return -1;
    }
    copyText(m_name, given);
    if (m_downloader) {
        return 0;
    }
    m_downloader.reset(new (std::nothrow) KXDOWNLOADER());
    auto* provider = new (std::nothrow) ZorvaDownloadTaskProvider(pAppContext);
    if (!m_downloader || provider == nullptr) {
        // Until Init receives the provider nobody else owns it, so it is freed here; deleting null
        // is harmless when it was the provider that could not be allocated.
        delete provider;
        m_downloader.reset();
        return -1;
    }
    return m_downloader->Init(maxRunning, maxTasks, provider, outQueue(pAppContext));
}

int ZorvaDownloadExecutorTask::Start() {
    if (!m_downloader) {
        return -1;
    }
    // Cleared before the downloader starts, since Execute refuses to run a pass while the flag is
    // set.
    m_stop.store(0);
    return m_downloader->Start(0);
}

int ZorvaDownloadExecutorTask::Stop() {
    // The flag goes up before Exit, so an Execute that begins from now on returns -1 without
    // touching the downloader.
    m_stop.store(1);
    return m_downloader ? m_downloader->Exit() : 0;
}

// One call makes at most one Process pass. It returns -1 only when stopped; without a downloader
// it does nothing and still returns 0.
int ZorvaDownloadExecutorTask::Execute() {
    // A cancel (the base's Cancel) also lands here with the stop state.
    if (m_stop.load() != 0 || iState == STATE_STOP) {
        return -1;
    }
    if (m_downloader) {
        m_downloader->Process();
    }
    return 0;
}

// Without a downloader there is nothing to cancel, which counts as success. The id in the log is
// this executor task's own, not one of the ids being removed.
int ZorvaDownloadExecutorTask::LoadCancel(const int32_t* ids, int32_t count) {
    if (!m_downloader) {
        return 0;
    }
    KXWLogPrint(ZORVA_LOG_MODULE, 3, "ZorvaDownloaderTask:: LoadCancel : %d\n",
                static_cast<int>(uiRequestID));
    return m_downloader->RemoveTasks(ids, count) == 0 ? 0 : -1;
}

// A limit set before Setup has made the downloader is dropped, not remembered.
void ZorvaDownloadExecutorTask::SetMaxRunning(int32_t count) {
    if (m_downloader) {
        m_downloader->SetMaxRunning(count);
    }
}

void ZorvaDownloadExecutorTask::SetSubmitFinishId(int32_t id) {
    if (m_downloader) {
        m_downloader->SetSubmitFinishId(id);
    }
}

KXDOWNLOADTASKLIST* ZorvaDownloadExecutorTask::GetTaskList() {
    return m_downloader ? m_downloader->GetTaskList() : nullptr;
}

int32_t ZorvaDownloadExecutorTask::GetTaskCount() {
    return m_downloader ? m_downloader->GetTaskCount() : 0;
}

int ZorvaDownloadExecutorTask::GetTaskInfos(int32_t kind, KXDOWNLOADTASKINFO** infos,
                                            int32_t capacity, int32_t* count) {
    if (!m_downloader) {
        // The count is cleared so that a caller looping over it does not read entries of infos
        // that were never filled.
        if (count != nullptr) {
            *count = 0;
        }
        return 0;
    }
    return m_downloader->GetTaskInfos(kind, infos, capacity, count);
}

// Owns info from the call on, whatever the result: it is either deleted here or passed to the
// downloader, so callers must not touch it afterwards.
int ZorvaDownloadExecutorTask::submitOne(KXDOWNLOADTASKINFO* info, int32_t* id) {
    if (info == nullptr) {
        return -1;
    }
    // An id already set is kept; submitRecord relies on this, having copied its id into the entry
    // beforehand.
    if (info->id == 0) {
        info->id = KXWIdGeneratorNext(ZorvaTaskIdGenerator());
    }
    // Written before the submit, because info may no longer exist after it. The caller therefore
    // gets an id even when the submit fails, and must go by the return value.
    if (id != nullptr) {
        *id = info->id;
    }
    if (!m_downloader) {
        delete info;
        return -1;
    }
    // The array must come from the heap although it holds one element, since the downloader takes
    // it over.
    auto** array = new (std::nothrow) KXDOWNLOADTASKINFO*[1];
    if (array == nullptr) {
        delete info;
        return -1;
    }
    array[0] = info;
    // The downloader takes the array and the info whatever it answers.
    return m_downloader->SubmitTasks(array, 1);
}

// A null accept leaves the field empty, and then no Accept header is sent. The certificate pattern
// and cookie stay empty as well, unlike in SubmitMessageIcon.
int ZorvaDownloadExecutorTask::SubmitFile(int32_t* id, const char* url, const char* target,
                                          const char* accept, int useCache) {
    auto* info = new (std::nothrow) ZorvaDownloadAnyFileTaskInfo();
    if (info == nullptr) {
        return -1;
    }
    info->kind = ZORVA_DOWNLOAD_KIND_ANY_FILE;
    copyText(info->key, url);
    copyText(info->targetPath, target);
    if (accept != nullptr) {
        copyText(info->accept, accept);
    }
    info->useCache = useCache;
    return submitOne(info, id) == 0 ? 0 : -1;
}

int ZorvaDownloadExecutorTask::SubmitMessageIcon(int32_t* id, const char* url, const char* target) {
    auto* info = new (std::nothrow) ZorvaDownloadAnyFileTaskInfo();
    if (info == nullptr) {
        return -1;
    }
    info->kind = ZORVA_DOWNLOAD_KIND_ANY_FILE;
    copyText(info->key, url);
    copyText(info->targetPath, target);
    copyText(info->accept, "image/png");
    // The temporary string lives until the end of this statement, long enough for copyText to copy
    // from its buffer.
    copyText(info->certPattern, messageIconPattern(pAppContext).c_str());
    KXWCOMMHLZORVA* comm = pAppContext != nullptr ? pAppContext->GetPlatformComm() : nullptr;
    if (comm != nullptr) {
        char token[KXWCOMM_TOKEN_SIZE] = {};
        comm->GetToken(token);
        // A cut token would only be refused: one that does not fit is not sent (and, as every
        // token, never logged).
        if (std::strlen(token) < sizeof(info->cookie)) {
            // The cookie field has 128 bytes, so a token of 127 characters is sent and one of 128
            // is not; the job is submitted either way. An empty token leaves the Cookie header
            // out.
            copyText(info->cookie, token);
        } else {
            KXWLogPrint(ZORVA_LOG_MODULE, 2, "ZorvaDownloaderTask:: token too long for a cookie\n");
        }
    }
    info->useCache = 0;
    return submitOne(info, id) == 0 ? 0 : -1;
}

int ZorvaDownloadExecutorTask::SubmitCloudThumb(int32_t* id, const char* url, const char* deviceId,
                                                int64_t time, int32_t pictureFlag, int32_t spare) {
    auto* info = new (std::nothrow) ZorvaAppCloudThumbDownloadTaskInfo();
    if (info == nullptr) {
        return -1;
    }
    info->kind = ZORVA_DOWNLOAD_KIND_CLOUD_THUMB;
    copyText(info->key, url);
    copyText(info->deviceId, deviceId);
    info->eventStartTime = time;
    info->pictureFlag = pictureFlag;
    info->spare = spare;
    char path[ZORVA_PATH_SIZE] = {};
    // Only the return value matters here: 0 marks the snapshot as already cached, and the path
    // itself is not used.
    if (pAppContext != nullptr &&
        pAppContext->GetCachedCloudSnapshotPath(info->deviceId, time, path, nullptr) == 0) {
        info->skipCache = 1;
    }
    return submitOne(info, id) == 0 ? 0 : -1;
}

int ZorvaDownloadExecutorTask::SubmitLocalThumb(int32_t* id, const char* path, int32_t option) {
    // The base info type is enough, as the provider passes it to ZorvaLoadThumbTask without a
    // cast.
    auto* info = new (std::nothrow) KXDOWNLOADTASKINFO();
    if (info == nullptr) {
        return -1;
    }
    info->kind = ZORVA_DOWNLOAD_KIND_LOCAL_THUMB;
    copyText(info->key, path);
    info->option = option;
    return submitOne(info, id) == 0 ? 0 : -1;
}

// Returns 0 when submitted, -3 when the downloader answers -2, and -1 for other failures, so
// callers can tell that one answer apart.
int ZorvaDownloadExecutorTask::submitRecord(int32_t kind, int32_t* id,
                                            const ZorvaDownloadItem_s* item) {
    if (item == nullptr) {
        return -1;
    }
    auto* info = new (std::nothrow) ZorvaDownloadMediaTaskInfo();
    if (info == nullptr) {
        return -1;
    }
    // The job works on its own copy, so the caller's item need not outlive this call.
    info->entry.reset(new (std::nothrow) ZorvaDownloadItem_s(*item));
    if (!info->entry) {
        delete info;
        return -1;
    }
    info->kind = kind;
    info->keepCodec = item->DownloadMode == 1 ? 1 : 0;
    info->mode = ZORVA_DOWNLOAD_MEDIA_START_NOW;
    copyText(info->deviceId, item->DeviceID);
    std::memcpy(info->eventTypes, item->EventTypes, sizeof(info->eventTypes));
    info->eventCount = item->EventNum;
    info->duration = item->CloudEvent.iDuration;
    if (kind == ZORVA_DOWNLOAD_KIND_DEVICE_RECORD) {
        copyText(info->storageId, item->StorageID);
        info->startTime = item->StartTime;
        info->endTime = item->EndTime;
        info->mediaSize = item->DownloadSize;
        // With download time 1700, device D1, storage S1 and the span 100 to 160 the key is
        // "1700(D1-S1)-[100-160]". The download time keeps two downloads of the same span at
        // different times apart.
        std::snprintf(info->key, sizeof(info->key), "%lld(%s-%s)-[%lld-%lld]",
                      static_cast<long long>(item->DownloadTime), item->DeviceID, item->StorageID,
                      static_cast<long long>(item->StartTime),
                      static_cast<long long>(item->EndTime));
    } else {
        // A cloud event carries a start and a duration, so the end is computed: start 100 and
        // duration 60 give "1700(D1)-[100-160]". The key has no storage id, and startTime and
        // endTime are not set here.
        const int64_t start = item->CloudEvent.lTimestamp;
        info->mediaSize = item->CloudEvent.lFileSize;
        std::snprintf(info->key, sizeof(info->key), "%lld(%s)-[%lld-%lld]",
                      static_cast<long long>(item->DownloadTime), item->DeviceID,
                      static_cast<long long>(start),
                      static_cast<long long>(start + item->CloudEvent.iDuration));
    }
    info->totalSize = info->mediaSize;
    copyText(info->targetPath, item->FilePath);
    copyText(info->finalPath, item->FilePath);
    // The job's copy of the entry carries the job's id, by which the list tells it apart.
    info->id = KXWIdGeneratorNext(ZorvaTaskIdGenerator());
    info->entry->TaskId = info->id;
    const int rc = submitOne(info, id);
    if (rc == 0) {
        return 0;
    }
    return rc == -2 ? -3 : -1;
}

int ZorvaDownloadExecutorTask::SubmitDeviceRecord(int32_t* id, const ZorvaDownloadItem_s* item) {
    return submitRecord(ZORVA_DOWNLOAD_KIND_DEVICE_RECORD, id, item);
}

int ZorvaDownloadExecutorTask::SubmitCloudRecord(int32_t* id, const ZorvaDownloadItem_s* item) {
    return submitRecord(ZORVA_DOWNLOAD_KIND_CLOUD_RECORD, id, item);
}

int ZorvaDownloadExecutorTask::SubmitDeviceClip(int32_t* id, const char* deviceId,
                                                const char* storageId, int64_t time,
                                                const char* target) {
    ZorvaDeviceListContext* devices =
        pAppContext != nullptr ? pAppContext->GetDeviceListContext() : nullptr;
    if (devices == nullptr) {
        return -1;
    }
    // The device pointer is used only under the lock; just the yes or no is carried out of it, as
    // the record may change once the lock is released.
    devices->LockDevices();
    IPCDevice* device = devices->GetDevice(deviceId, 0, 0);
    const bool usable = device != nullptr && device->IsProtocolSupported(0);
    devices->UnlockDevices();
    if (!usable) {
        return -1;
    }
    auto* info = new (std::nothrow) ZorvaDownloadMediaTaskInfo();
    if (info == nullptr) {
        return -1;
    }
    info->kind = ZORVA_DOWNLOAD_KIND_DEVICE_CLIP;
    copyText(info->deviceId, deviceId);
    copyText(info->storageId, storageId);
    // Start and end are the same moment: a clip is asked for by one time, not by a span.
    info->startTime = time;
    info->endTime = time;
    info->option = 1;
    info->mode = ZORVA_DOWNLOAD_MEDIA_WAIT;
    copyText(info->targetPath, target);
    copyText(info->finalPath, target);
    return submitOne(info, id) == 0 ? 0 : -1;
}

// Sets code to 0 when a task is returned, -1 without an executor or for an unknown kind, -6 when
// the device has no slot to offer, and 1 when creation fails. The device id matters only for the
// kind whose table slot is -1.
ZorvaDownloadExecutorTask* ZorvaGetDownloadExecutor(ZorvaAppContextInternal* context, int32_t* code,
                                                    int kind, const char* deviceId) {
    int32_t ignored = 0;
    int32_t* out = code != nullptr ? code : &ignored;
    KXEXECUTORTHREAD* executor = context != nullptr ? context->GetExecutor() : nullptr;
    const ZorvaDownloaderLimits* limits = ZorvaFindDownloaderLimits(kind);
    if (executor == nullptr || limits == nullptr) {
        *out = -1;
        return nullptr;
    }
    int32_t* slot = nullptr;
    if (limits->slot < 0) {
        ZorvaDeviceListContext* devices = context->GetDeviceListContext();
        if (devices != nullptr) {
            devices->LockDevices();
            IPCDevice* device = devices->GetDevice(deviceId, 0, 0);
            // The device lock is held until the slot has been read and written, so the record
            // cannot leave the cache meanwhile.
            slot = device != nullptr ? device->GetDownloaderSlot() : nullptr;
            // This path returns early and misses the unlock at the end, so the lock is released
            // here.
            if (slot == nullptr) {
                devices->UnlockDevices();
            }
        }
        if (slot == nullptr) {
            KXWLogPrint(ZORVA_LOG_MODULE, 2, "Device not found\n");
            *out = -6;
            return nullptr;
        }
    } else {
        slot = &context->GetDownloadRequestIds()[limits->slot];
    }
    ZorvaDownloadExecutorTask* task = nullptr;
    // The slot holds a task id, not a pointer. The id may belong to a task that is gone, so it is
    // looked up again each time, and a failed lookup leads to a new task.
    if (*slot != 0) {
        task = dynamic_cast<ZorvaDownloadExecutorTask*>(
            executor->FindTask(static_cast<uint32_t>(*slot)));
    }
    if (task == nullptr) {
        KXWLogPrint(ZORVA_LOG_MODULE, 3, "Creating Downloader task\n");
        task = new (std::nothrow) ZorvaDownloadExecutorTask(slot, context);
        // The order matters: Setup comes first so that the executor does not receive a task
        // without a downloader, and the first failure skips the remaining calls.
        if (task == nullptr || task->Setup("", limits->maxRunning, limits->maxTasks) != 0 ||
            executor->SubmitTask(task, 1, 0) != 0) {
            KXWLogPrint(ZORVA_LOG_MODULE, 2, "Failed to create Downloader\n");
            delete task;
            *slot = 0;
            task = nullptr;
            *out = 1;
        } else {
            task->Start();
            *out = 0;
        }
    } else {
        *out = 0;
    }
    // Same condition as for taking the lock: for a per-device kind this point is reached only with
    // the lock still held.
    if (limits->slot < 0) {
        context->GetDeviceListContext()->UnlockDevices();
    }
    return task;
}
