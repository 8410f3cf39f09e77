// The application API of the downloads (see zorvaappdownloads.h).

#include "core/app/zorvaappdownloads.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "comm/server/kxwcommhlzorva.h"
#include "core/album/kxlocalalbum.h"
#include "core/app/zorvaaccountcontext.h"
#include "core/app/zorvaappcontextinternal.h"
#include "core/download/zorvadownloadexecutortask.h"
#include "core/download/zorvadownloadmediataskinfo.h"
#include "core/store/zorvadevicelistcontext.h"
#include "core/store/zorvadownloadlistdao.h"
#include "core/store/zorvastaticdata.h"
#include "net/cloudstorage/zorvacloudstorageindexcache.h"
#include "records/ipcdevice.h"
#include "records/zorvautils.h"
#include "util/base/kxwlog.h"
#include "util/base/kxwclock.h"
#include "util/queue/kxwexecutor.h"
#include "util/store/kxwdir.h"

namespace {

// Set on entries that ZorvaAppStopDownloads cancels, and on stored entries that still read 0 or 1
// when the list is loaded.
constexpr int kStoppedStatus = 2;
// Entries with this status take no place in the count of ZorvaAppCheckDownloadLimit.
constexpr int kOutOfLimitsStatus = 3;

// Null comes back both for a null handle and for a handle that points at a null context, so one
// test at the top of each function covers both.
ZorvaAppContextInternal* contextOf(ZorvaAppContext* handle) {
    return handle != nullptr ? *handle : nullptr;
}

// The executor's task lock for one API call.
class TaskLock {
public:
    // Locks for as long as the object lives, so every return path of a function releases the
    // tasks. A null executor makes the object do nothing at both ends.
    explicit TaskLock(KXEXECUTORTHREAD* executor) : m_executor(executor) {
        if (m_executor != nullptr) {
            m_executor->LockTasks();
        }
    }
    ~TaskLock() {
        if (m_executor != nullptr) {
            m_executor->UnlockTasks();
        }
    }
    // A copy would call UnlockTasks a second time for a single LockTasks.
    TaskLock(const TaskLock&) = delete;
    TaskLock& operator=(const TaskLock&) = delete;

private:
    KXEXECUTORTHREAD* m_executor;
};

// The signed-in account's name and kind.
struct Account {
    // Starts out zeroed, so without an account context the name is empty and the kind is 0, and
    // the DAO calls run with those values.
    char name[ZORVA_ACCOUNT_NAME_SIZE] = {};
    int cloud = 0;
};

// Returns the account by value, so callers can go on using it without holding on to the account
// context.
Account accountOf(ZorvaAppContextInternal* context) {
    Account account;
    if (ZorvaAccountContext* accounts = context->GetAccountContext()) {
        accounts->GetAccount(account.name);
        account.cloud = accounts->IsCloudAccount();
    }
    return account;
}

// The account's stored entries (without the finished ones when asked) appended to `list`.
void loadStored(ZorvaAppContextInternal* context, const Account& account, ZorvaDownloadList* list,
                bool skipFinished) {
    // Without a DAO the list stays as it was, which callers see as an account with no stored
    // entries.
    if (ZorvaDownloadListDAO* dao = context->GetDownloadListDAO()) {
        dao->SelectForAccount(list, account.name, account.cloud, skipFinished);
    }
}

void storeAll(ZorvaAppContextInternal* context, const Account& account, ZorvaDownloadList* list) {
    if (ZorvaDownloadListDAO* dao = context->GetDownloadListDAO()) {
        dao->Replace(list, account.name, account.cloud);
    }
}

// Returns a pointer to the entry inside the list, not a copy, so it is good only while the list
// keeps that entry. When several entries share a path, the first one wins. The comparison ends at
// the terminator or at the size of the field, whichever comes first.
ZorvaDownloadItem_s* findByPath(ZorvaDownloadList* list, const char* path) {
    for (int32_t i = 0; i < list->Count(); ++i) {
        ZorvaDownloadItem_s* item = list->Get(i);
        if (std::strncmp(item->FilePath, path, sizeof(item->FilePath)) == 0) {
            return item;
        }
    }
    return nullptr;
}

// The ids handed out here serve as finish ids: the same number is given to the downloader and
// returned to the caller.
int32_t nextTaskId() {
    return KXWIdGeneratorNext(ZorvaTaskIdGenerator());
}

// The common road of the two start functions.
int startRecords(ZorvaAppContext* handle, int32_t* ids, ZorvaDownloadList* list, bool cloud) {
    ZorvaAppContextInternal* context = contextOf(handle);
    if (context == nullptr || list == nullptr) {
        return -1;
    }
    // Only the cloud road refuses an empty list here. An empty device list goes on, skips the loop
    // and ends with the initial result of -1.
    if (cloud && list->Count() == 0) {
        return -1;
    }
    const Account account = accountOf(context);
    {
        ZorvaDownloadList stored;
        // Finished entries are left out, so they do not use up the limit. The inner block frees
        // this list before the task lock is taken, as it serves only the check.
        loadStored(context, account, &stored, true);
        const int limit =
            cloud ? ZORVA_CLOUD_RECORD_DOWNLOAD_LIMIT : ZORVA_DEVICE_RECORD_DOWNLOAD_LIMIT;
        // Any nonzero answer rejects the whole list before an entry has been changed or submitted.
        if (ZorvaAppCheckDownloadLimit(handle, &stored, list, limit) != 0) {
            return ZORVA_EC_DOWNLOAD_LIMIT;
        }
    }
    TaskLock lock(context->GetExecutor());
    int result = -1;
    const int64_t now = KXWGetLocalTimeMs();
    for (int32_t i = 0; i < list->Count(); ++i) {
        ZorvaDownloadItem_s* item = list->Get(i);
        // Adding the index gives entries of one call distinct, rising times: three entries started
        // at 1000 get 1000, 1001 and 1002. sortByDownloadTime then keeps them in the order of the
        // caller's list.
        item->DownloadTime = now + i;
        item->Status = 0;
        item->IsCloudRecord = cloud ? 1 : 0;
        if (cloud) {
            // For cloud records, the event and storage fields are reset, whatever the caller left
            // in them.
            item->EventNum = 0;
            std::memset(item->EventTypes, 0, sizeof(item->EventTypes));
            std::memset(item->StorageID, 0, sizeof(item->StorageID));
        }
        int32_t code = 0;
        // The executor is asked for again for each entry, so a failure affects that entry only and
        // the loop goes on with the next.
        ZorvaDownloadExecutorTask* executor = ZorvaGetDownloadExecutor(
            context, &code,
            cloud ? ZORVA_DOWNLOADER_CLOUD_RECORDS : ZORVA_DOWNLOADER_DEVICE_RECORDS, nullptr);
        if (executor == nullptr) {
            result = code;
            continue;
        }
        executor->SetMaxRunning(1);
        // The ids array is optional. When given, it needs room for one id per list entry, as slot
        // i belongs to entry i.
        int32_t* out = ids != nullptr ? &ids[i] : nullptr;
        const int submitted = cloud ? executor->SubmitCloudRecord(out, item)
                                    : executor->SubmitDeviceRecord(out, item);
        // Or-ing keeps the sign bit, so the result is negative as soon as either value is: 0 | -1
        // gives -1. Only when both are non-negative does the entry get a finish id, which then
        // replaces the result.
        result = code | submitted;
        if (result >= 0) {
            result = nextTaskId();
            executor->SetSubmitFinishId(result);
        }
    }
    // Runs after the loop, so the stored rows carry the times, status and cloud flag set above.
    storeAll(context, account, list);
    return result;
}

// Copies the entries of the recording jobs of one downloader into `out`: a job's entry
// overwrites the listed entry of its FilePath, or is appended.
void mergeJobs(ZorvaDownloadExecutorTask* executor, ZorvaDownloadList* out) {
    for (const int32_t kind : {ZORVA_DOWNLOAD_KIND_DEVICE_RECORD, ZORVA_DOWNLOAD_KIND_DEVICE_CLIP,
                               ZORVA_DOWNLOAD_KIND_CLOUD_RECORD}) {
        // The jobs are copied under the list's lock; jobs that arrive between the count and the
        // copy are counted but not copied, so the copy is asked again with room for them.
        int32_t count = 0;
        // With no slots this call only asks for the number of jobs, and that number sizes the
        // first attempt.
        executor->GetTaskInfos(kind, nullptr, 0, &count);
        std::vector<std::unique_ptr<ZorvaDownloadMediaTaskInfo>> infos;
        std::vector<KXDOWNLOADTASKINFO*> slots;
        for (int attempt = 0; attempt < 4 && count > 0; ++attempt) {
            // The unique pointers own the infos and the slots hold the plain pointers the call
            // wants. Growth of either vector leaves the infos where they are, so slots from an
            // earlier attempt stay valid.
            while (static_cast<int32_t>(infos.size()) < count) {
                infos.emplace_back(new ZorvaDownloadMediaTaskInfo());
                slots.push_back(infos.back().get());
            }
            int32_t found = 0;
            executor->GetTaskInfos(kind, slots.data(), static_cast<int32_t>(slots.size()), &found);
            // If two slots were offered and three jobs found, the copy does not fit: count becomes
            // 3, one more info is added and the next attempt asks again. There are four attempts
            // at most.
            const bool fits = found <= static_cast<int32_t>(slots.size());
            count = found;
            if (fits) {
                break;
            }
        }
        // If the last attempt still found more jobs than slots, count is larger than the arrays.
        // The minimum keeps the loop within the infos that exist.
        const int32_t copied = std::min<int32_t>(count, static_cast<int32_t>(infos.size()));
        for (int32_t i = 0; i < copied; ++i) {
            const ZorvaDownloadItem_s* entry = infos[static_cast<size_t>(i)]->entry.get();
            // An info can lack an entry: the newly made ones may not have been filled, and such a
            // job has nothing to merge.
            if (entry == nullptr) {
                continue;
            }
            if (ZorvaDownloadItem_s* listed = findByPath(out, entry->FilePath)) {
                *listed = *entry;
            } else if (auto* copy = new (std::nothrow) ZorvaDownloadItem_s(*entry)) {
                out->Add(copy);
            }
        }
    }
}

// Sorts the array of pointers and leaves the entries in place, so pointers to entries stay valid.
// The sort is stable, so entries with equal times keep their relative order. Lists of fewer than
// two entries return before the array is touched.
void sortByDownloadTime(ZorvaDownloadList* list) {
    if (list->Count() < 2) {
        return;
    }
    std::stable_sort(list->items, list->items + list->Count(),
                     [](const ZorvaDownloadItem_s* a, const ZorvaDownloadItem_s* b) {
                         return a->DownloadTime < b->DownloadTime;
                     });
}

}  // namespace

// The code pointer is optional on the path without a context. No TaskLock is taken here, unlike in
// the functions of this API that look up a downloader and submit to it.
ZorvaDownloadExecutorTask* ZorvaAppGetDownloadExecutor(ZorvaAppContext* handle, int32_t* code,
                                                       int kind, const char* deviceId) {
    ZorvaAppContextInternal* context = contextOf(handle);
    if (context == nullptr) {
        if (code != nullptr) {
            *code = -1;
        }
        return nullptr;
    }
    return ZorvaGetDownloadExecutor(context, code, kind, deviceId);
}

int ZorvaAppDownloadFile(ZorvaAppContext* handle, int32_t* id, const char* url,
                         const char* accept) {
    ZorvaAppContextInternal* context = contextOf(handle);
    if (context == nullptr || url == nullptr) {
        return -1;
    }
    // Taken before the downloader is looked up and held until the return, so lookup and submission
    // are one step for others that use this lock. The submitting functions below follow the same
    // order.
    TaskLock lock(context->GetExecutor());
    int32_t code = 0;
    ZorvaDownloadExecutorTask* executor =
        ZorvaGetDownloadExecutor(context, &code, ZORVA_DOWNLOADER_FILES, nullptr);
    if (executor == nullptr) {
        // A missing downloader is reported as 1 here and not as its code, unlike in the other
        // submitting functions.
        return 1;
    }
    return executor->SubmitFile(id, url, url, accept, 1);
}

int ZorvaAppGetDownloadedFilePath(ZorvaAppContext* handle, const char* url, char* path) {
    ZorvaAppContextInternal* context = contextOf(handle);
    if (context == nullptr || url == nullptr || path == nullptr) {
        return -1;
    }
    char name[ZORVA_CACHE_NAME_SIZE] = {};
    ZorvaFileCache* cache = context->GetFileCache();
    // The cache name is derived from the URL alone, so a file is found only under the URL text
    // that yields the same name. This function looks up and never starts a download; each kind of
    // failure is reported as -1.
    if (cache == nullptr || context->MakeDownloadAnyFileName(url, name) != 0) {
        return -1;
    }
    return cache->Lookup(path, name) == 0 ? 0 : -1;
}

int ZorvaAppStartCloudClipDownload(ZorvaAppContext* handle, int32_t* id, const char* deviceId,
                                   int64_t time, int skipIndex, int32_t pictureFlag,
                                   int32_t spare) {
    ZorvaAppContextInternal* context = contextOf(handle);
    if (context == nullptr || deviceId == nullptr) {
        return -1;
    }
    auto event = std::make_unique<KXWCloudStorageEvent_s>();
    // Stays negative until the index knows the event. With skipIndex equal to 1 the index is never
    // asked, and the stored downloads are the only source.
    int found = -1;
    if (skipIndex != 1) {
        if (ZorvaCloudStorageIndexCache* index = context->GetCloudStorageIndexCache()) {
            // The index is asked up to twice, first with 1 and then with 0 as the fourth argument;
            // the second call is made only when the first returns a negative value.
            found = index->FindIndexByStartTime(event.get(), deviceId, time, 1, nullptr, 0);
            if (found < 0) {
                found = index->FindIndexByStartTime(event.get(), deviceId, time, 0, nullptr, 0);
            }
        }
    }
    if (found < 0) {
        ZorvaDownloadList stored;
        // Fallback for events the index does not know: an unfinished stored download with the same
        // device and the same timestamp carries a copy of its event, including the snapshot URL
        // needed below.
        loadStored(context, accountOf(context), &stored, true);
        bool listed = false;
        for (int32_t i = 0; i < stored.Count(); ++i) {
            const ZorvaDownloadItem_s* item = stored.Get(i);
            if (std::strncmp(item->DeviceID, deviceId, sizeof(item->DeviceID)) == 0 &&
                item->CloudEvent.lTimestamp == time) {
                *event = item->CloudEvent;
                listed = true;
                break;
            }
        }
        if (!listed) {
            // Here found is still negative, either from the last index call or the initial -1, so
            // the caller gets an error code.
            return found;
        }
    }
    TaskLock lock(context->GetExecutor());
    int32_t code = 0;
    ZorvaDownloadExecutorTask* executor =
        ZorvaGetDownloadExecutor(context, &code, ZORVA_DOWNLOADER_CLOUD_THUMBS, nullptr);
    if (executor == nullptr) {
        return code;
    }
    return executor->SubmitCloudThumb(id, event->szSnapshotUrl, deviceId, time, pictureFlag, spare);
}

int ZorvaAppGetCloudSnapshotPath(ZorvaAppContext* handle, const char* deviceId, int64_t time,
                                 char* path, ZorvaCloudSnapshotFlags_s* flags) {
    ZorvaAppContextInternal* context = contextOf(handle);
    return context != nullptr ? context->GetCachedCloudSnapshotPath(deviceId, time, path, flags)
                              : -1;
}

int ZorvaAppCancelRecordDownloads(ZorvaAppContext* handle, int takeLock) {
    ZorvaAppContextInternal* context = contextOf(handle);
    if (context == nullptr) {
        return -1;
    }
    // The context's method does the cancelling. Its outcome is not reported, so 0 tells the caller
    // only that there was a context. The caller decides through takeLock how the lock is handled.
    context->CancelDownloadTasks(takeLock);
    return 0;
}

int ZorvaAppStartDeviceClipDownload(ZorvaAppContext* handle, int32_t* id, const char* deviceId,
                                    const char* storageId, int64_t time, const char* target) {
    ZorvaAppContextInternal* context = contextOf(handle);
    ZorvaDeviceListContext* devices =
        context != nullptr ? context->GetDeviceListContext() : nullptr;
    if (devices == nullptr) {
        return -1;
    }
    devices->LockDevices();
    // Only the yes or no is kept. The device pointer must not be used after UnlockDevices, so the
    // rest of the function works with the id. The device lock is released before the task lock is
    // taken, so the two are never held together here.
    const bool cached = devices->GetDevice(deviceId, 0, 0) != nullptr;
    devices->UnlockDevices();
    if (!cached) {
        return -1;
    }
    TaskLock lock(context->GetExecutor());
    int32_t code = 0;
    ZorvaDownloadExecutorTask* executor =
        ZorvaGetDownloadExecutor(context, &code, ZORVA_DOWNLOADER_ONE_DEVICE, deviceId);
    if (executor == nullptr) {
        return code;
    }
    executor->SetMaxRunning(1);
    const int rc = executor->SubmitDeviceClip(id, deviceId, storageId, time, target);
    // Any nonzero result of the submission is returned as it is, and no finish id is used up for
    // it.
    if (rc != 0) {
        return rc;
    }
    const int32_t finishId = nextTaskId();
    executor->SetSubmitFinishId(finishId);
    // Success returns the finish id and not 0; the id of the clip job itself goes out through the
    // id parameter.
    return finishId;
}

int ZorvaAppMakeMessageIconPath(ZorvaAppContext* handle, int iconId, char* path) {
    ZorvaAppContextInternal* context = contextOf(handle);
    if (context == nullptr || path == nullptr) {
        return -1;
    }
    // The caller's buffer must hold ZORVA_PATH_SIZE bytes. With the data path "/data" and icon 7
    // the result is "/data/MessageIcons/MessageIcon_7.png".
    const int n = std::snprintf(path, ZORVA_PATH_SIZE, "%s/MessageIcons/MessageIcon_%d.png",
                                context->GetExternalDataPath(), iconId);
    // snprintf returns the length the full text needs without its terminator, so a value equal to
    // the size already means a cut path. That is refused.
    return n > 0 && n < ZORVA_PATH_SIZE ? 0 : -1;
}

int ZorvaAppDownloadMessageIcon(ZorvaAppContext* handle, int32_t* id, int iconId) {
    ZorvaAppContextInternal* context = contextOf(handle);
    char target[ZORVA_PATH_SIZE] = {};
    if (context == nullptr || ZorvaAppMakeMessageIconPath(handle, iconId, target) != 0) {
        return -1;
    }
    // Checked before the server address is needed, so an icon that is already on the disk gets its
    // own code even when there is no connection object.
    if (KXWPathExists(target)) {
        return ZORVA_EC_ICON_EXISTS;
    }
    KXWCOMMHLZORVA* comm = context->GetPlatformComm();
    char host[KXWCOMM_TEXT_SIZE] = {};
    if (comm == nullptr || comm->GetIPDomain(host) != 0) {
        return -1;
    }
    char url[KXDOWNLOAD_TEXT_SIZE] = {};
    const int n =
        std::snprintf(url, sizeof(url), "https://%s:%d/vurn/logManager/v1/downloadAlarmIcon?id=%d",
                      host, comm->GetPort(), iconId);
    // A cut URL would ask for a different id or address, so it is refused like a formatting error.
    if (n <= 0 || n >= static_cast<int>(sizeof(url))) {
        return -1;
    }
    TaskLock lock(context->GetExecutor());
    int32_t code = 0;
    ZorvaDownloadExecutorTask* executor =
        ZorvaGetDownloadExecutor(context, &code, ZORVA_DOWNLOADER_FILES, nullptr);
    if (executor == nullptr) {
        return code;
    }
    return executor->SubmitMessageIcon(id, url, target);
}

int ZorvaAppStartDeviceRecordDownloads(ZorvaAppContext* handle, int32_t* ids,
                                       ZorvaDownloadList* list) {
    // Differs from the cloud variant only in the flag, which selects the limit, the downloader
    // kind and the submit call in startRecords.
    return startRecords(handle, ids, list, false);
}

int ZorvaAppStartCloudRecordDownloads(ZorvaAppContext* handle, int32_t* ids,
                                      ZorvaDownloadList* list) {
    return startRecords(handle, ids, list, true);
}

int ZorvaAppStopDownloads(ZorvaAppContext* handle, ZorvaDownloadList* list, int kind) {
    ZorvaAppContextInternal* context = contextOf(handle);
    if (context == nullptr || list == nullptr) {
        return -1;
    }
    const Account account = accountOf(context);
    ZorvaDownloadList stored;
    // Loaded before anything is cancelled, so that the full stored row of each entry is at hand
    // when the caller's entry is rewritten below.
    loadStored(context, account, &stored, true);
    TaskLock lock(context->GetExecutor());
    int32_t code = 0;
    ZorvaDownloadExecutorTask* executor = ZorvaGetDownloadExecutor(context, &code, kind, nullptr);
    if (executor == nullptr) {
        return code;
    }
    int result = 0;
    for (int32_t i = 0; i < list->Count(); ++i) {
        ZorvaDownloadItem_s* item = list->Get(i);
        // Must come before the entry is overwritten, because the stored row brings its own TaskId.
        // The results are or-ed, so one negative result makes the total negative while the
        // remaining entries are still cancelled.
        result |= executor->LoadCancel(&item->TaskId, 1);
        if (const ZorvaDownloadItem_s* known = findByPath(&stored, item->FilePath)) {
            *item = *known;
            // Set after the copy, which would otherwise bring back the stored status. Finished
            // rows were not loaded, so a finished entry finds no match and keeps what the caller
            // passed.
            item->Status = kStoppedStatus;
        }
    }
    // A finish id is given out only when no cancel failed; otherwise the negative value goes back
    // to the caller. The rows are stored in both cases.
    if (result >= 0) {
        result = nextTaskId();
        executor->SetSubmitFinishId(result);
    }
    storeAll(context, account, list);
    return result;
}

namespace {

// Whether `path` names a place inside `root`, after "." and ".." and the links of its folders
// are resolved as far as the disk has them (a link itself is a name inside its folder).
bool isInside(const std::filesystem::path& path, const std::string& root) {
    // An empty root would otherwise be resolved as a path of its own, so a folder that is not set
    // contains nothing.
    if (root.empty()) {
        return false;
    }
    std::error_code error;
    const std::filesystem::path base = std::filesystem::weakly_canonical(root, error);
    if (error || base.empty()) {
        return false;
    }
    // Only the parent folder is resolved and the last name is added unresolved. For a link inside
    // the root the question is thus where the link lies, not where it points, which suits a caller
    // that removes the link and not its target.
    const std::filesystem::path full =
        std::filesystem::weakly_canonical(path.parent_path(), error) / path.filename();
    if (error || path.filename().empty()) {
        return false;
    }
    // Compares whole path components, not characters: "/media/album2/a.mp4" is not inside
    // "/media/album", because "album2" differs from "album". The root must be used up and
    // something must be left over, so the root itself does not count as inside.
    const auto rest = std::mismatch(base.begin(), base.end(), full.begin(), full.end());
    return rest.first == base.end() && rest.second != full.end();
}

// Removes what a transfer that never ended left of a download's file: "<name>_<digits>.tmp"
// beside it, regular files of exactly that form only. A client closed or killed during a
// transfer leaves one; once the row is deleted, nothing would take it up or remove it.
void removeLeftTemporaryFiles(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    std::error_code error;
    std::filesystem::directory_iterator entries(path.parent_path(), error);
    if (error || name.empty()) {
        return;
    }
    for (const std::filesystem::directory_entry& entry : entries) {
        const std::string found = entry.path().filename().string();
        constexpr size_t kSuffix = 4;  // ".tmp"
        // The size test demands at least one character between "_" and ".tmp", and also keeps the
        // index and offsets below in range. For "clip.mp4" the found name must be longer than 8 +
        // 1 + 4 = 13 characters, so "clip.mp4_.tmp" is passed over.
        if (found.size() <= name.size() + 1 + kSuffix || found.compare(0, name.size(), name) != 0 ||
            found[name.size()] != '_' ||
            found.compare(found.size() - kSuffix, kSuffix, ".tmp") != 0) {
            continue;
        }
        // For "clip.mp4_12.tmp", which has 15 characters, this takes 15 - 8 - 1 - 4 = 2 characters
        // from position 9, that is "12".
        const std::string digits =
            found.substr(name.size() + 1, found.size() - name.size() - 1 - kSuffix);
        if (!std::all_of(digits.begin(), digits.end(),
                         [](char c) { return c >= '0' && c <= '9'; })) {
            continue;
        }
        std::error_code kind;
        // symlink_status looks at the entry itself, so a link with a matching name is left alone
        // even when it points at a regular file.
        if (entry.symlink_status(kind).type() == std::filesystem::file_type::regular) {
            std::filesystem::remove(entry.path(), kind);
        }
    }
}

// Deletes the file of a download entry, and what an unfinished transfer left beside it. The
// playback pages store absolute paths inside the media folders; a relative one is taken under
// the album root. A path that leads anywhere else is never touched. True when the file is gone
// (or never was there).
bool deleteMediaFile(const char* filePath, const std::string (&roots)[2]) {
    // An entry without a path has no file to delete. Counting it as gone lets its row be removed.
    if (filePath == nullptr || filePath[0] == '\0') {
        return true;
    }
    std::filesystem::path path(filePath);
    if (path.is_relative()) {
        if (roots[0].empty()) {
            return false;
        }
        path = std::filesystem::path(roots[0]) / path;
    }
    // Folds "." and ".." in the text first, so that the parent folder and file name used below are
    // those of the real target. Links are resolved later, in isInside.
    path = path.lexically_normal();
    const bool inside = isInside(path, roots[0]) || isInside(path, roots[1]);
    // Done before the file itself is looked up, because a transfer that never ended can leave a
    // temporary file without the final one.
    if (inside) {
        removeLeftTemporaryFiles(path);
    }
    std::error_code error;
    // Does not follow links, so a link whose target is missing still counts as present.
    const std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
    // Comes before the check of the folders: a missing file counts as gone wherever its path
    // leads, so its row does not stay in the list for good.
    if (status.type() == std::filesystem::file_type::not_found) {
        return true;
    }
    if (!inside) {
        KXWLogPrint(ZORVA_LOG_MODULE, 2,
                    "ZorvaAppDeleteDownloads:: a file outside the media folders is kept\n");
        return false;
    }
    return std::remove(path.c_str()) == 0;
}

}  // namespace

int ZorvaAppDeleteDownloads(ZorvaAppContext* handle, ZorvaDownloadList* list, int deleteFiles,
                            int stopFirst, int kind) {
    ZorvaAppContextInternal* context = contextOf(handle);
    if (context == nullptr || list == nullptr) {
        return -1;
    }
    int result = 0;
    // Stopping comes first because ZorvaAppStopDownloads writes the entries back to the store. Run
    // after the deletion below, it would store the rows again.
    if (stopFirst != 0) {
        result = ZorvaAppStopDownloads(handle, list, kind);
    }
    // Collects copies of the entries whose files are gone. When files are deleted too, only these
    // rows are removed from the store.
    ZorvaDownloadList forgotten;
    bool someKept = false;
    if (deleteFiles != 0) {
        // Zeroed in advance, so if no path is written the second root is empty, and isInside
        // accepts nothing for it.
        char chosen[ZORVA_PATH_SIZE] = {};
        ZorvaAppGetDownloadLocalPath(handle, chosen);
        chosen[sizeof(chosen) - 1] = '\0';
        // The order matters: deleteMediaFile puts relative paths under the first root, the album.
        const std::string roots[] = {KXLocalAlbum::GetAlbumRoot(), chosen};
        for (int32_t i = 0; i < list->Count(); ++i) {
            const ZorvaDownloadItem_s* item = list->Get(i);
            if (deleteMediaFile(item->FilePath, roots)) {
                auto* copy = new (std::nothrow) ZorvaDownloadItem_s(*item);
                // A result of 0 from Add means that the list has taken the copy; otherwise it is
                // freed here. The row then stays although its file is gone, which someKept
                // reports.
                if (copy == nullptr || forgotten.Add(copy) != 0) {
                    delete copy;
                    someKept = true;
                }
            } else {
                // The row stays with its file, so the list still shows what is on the disk.
                someKept = true;
            }
        }
    }
    const Account account = accountOf(context);
    if (ZorvaDownloadListDAO* dao = context->GetDownloadListDAO()) {
        // Without file deletion the caller's whole list is used, so the rows go while the files
        // stay on the disk.
        dao->DeleteForAccount(deleteFiles != 0 ? &forgotten : list, account.name, account.cloud);
    }
    // A negative result from the stopping is kept, as it came first. A finish id or 0 is replaced,
    // so a caller is told when some rows were left.
    if (someKept && result >= 0) {
        result = ZORVA_EC_FAILED;
    }
    return result;
}

int ZorvaAppGetDownloadList(ZorvaAppContext* handle, ZorvaDownloadList* out, int withoutFinished) {
    ZorvaAppContextInternal* context = contextOf(handle);
    if (context == nullptr || out == nullptr) {
        return -1;
    }
    // Held over loading, correcting and merging, so the list is put together in one step for
    // others that use this lock.
    TaskLock lock(context->GetExecutor());
    loadStored(context, accountOf(context), out, withoutFinished != 0);
    // What a previous run left queued or running is no longer running.
    for (int32_t i = 0; i < out->Count(); ++i) {
        ZorvaDownloadItem_s* item = out->Get(i);
        // Has to happen before the jobs are merged. A job that is really running then overwrites
        // its entry with its current status, and only entries without a job stay stopped.
        if (item->Status == 0 || item->Status == 1) {
            item->Status = kStoppedStatus;
        }
    }
    int32_t code = 0;
    for (const int kind : {ZORVA_DOWNLOADER_DEVICE_RECORDS, ZORVA_DOWNLOADER_CLOUD_RECORDS}) {
        const ZorvaDownloaderLimits* limits = ZorvaFindDownloaderLimits(kind);
        // A slot of 0 skips this kind, so reading the list does not ask for a downloader that has
        // no request.
        if (context->GetDownloadRequestIds()[limits->slot] == 0) {
            continue;
        }
        ZorvaDownloadExecutorTask* executor =
            ZorvaGetDownloadExecutor(context, &code, kind, nullptr);
        if (executor != nullptr) {
            mergeJobs(executor, out);
        }
    }
    // Merged jobs without a stored row were appended at the end, so the order by time is restored
    // last.
    sortByDownloadTime(out);
    return code;
}

int ZorvaAppCheckDownloadLimit(ZorvaAppContext* handle, ZorvaDownloadList* stored,
                               ZorvaDownloadList* added, int limit) {
    if (contextOf(handle) == nullptr || stored == nullptr || added == nullptr) {
        return -1;
    }
    // Stored entries count unless their status is kOutOfLimitsStatus; this is 64 bits wide, so
    // adding two 32-bit list lengths cannot overflow.
    int64_t count = 0;
    for (int32_t i = 0; i < stored->Count(); ++i) {
        if (stored->Get(i)->Status != kOutOfLimitsStatus) {
            ++count;
        }
    }
    for (int32_t i = 0; i < added->Count(); ++i) {
        const ZorvaDownloadItem_s* item = added->Get(i);
        // An entry with an empty path is never looked up and counts as new, because empty paths
        // would match each other and hide additions.
        const ZorvaDownloadItem_s* known =
            item->FilePath[0] != '\0' ? findByPath(stored, item->FilePath) : nullptr;
        // An entry already counted among the stored ones is not counted twice, so starting a
        // listed download again takes no extra place. One that is stored as out of limits was left
        // out above and is counted here.
        if (known == nullptr || known->Status == kOutOfLimitsStatus) {
            ++count;
        }
    }
    // Reaching the limit exactly is allowed. Three stored entries, one of them out of limits,
    // count as 2; adding one known path and one new path makes 3, which passes with a limit of 3
    // and fails with 2.
    return count > limit ? -1 : 0;
}
