// Context operations around tasks and devices: the task-starting convention, the cache names
// of cloud snapshots and downloaded files, the form checks against the protocol schemas, the
// link of a newly bound device and the result of a download.

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "comm/cloud/kxwcommhlcloud.h"
#include "comm/device/kxwcommhlipc.h"
#include "comm/server/kxwcommhlzorva.h"
#include "core/app/zorvaaccountcontext.h"
#include "core/app/zorvaappcontextinternal.h"
#include "core/app/zorvabasetask.h"
#include "core/app/zorvamessagetexts.h"
#include "records/ipcdevice.h"
#include "records/zorvautils.h"

namespace {

// Flag words a cloud snapshot may be stored with, in the order they are tried.
constexpr int kSnapshotTries = 8;

// The protocol word of the throw-away device link the device form checks run on.
constexpr int kCheckLinkProtocol = 0x20002;

// Download texts by mapped code; any other code has the failure text.
struct DownloadText {
    // Compared with the code after MapDeviceError, not with the raw device code.
    int code;
    int text;
};
constexpr DownloadText kDownloadTexts[] = {
    {0, 108},    // "下载成功"
    {-17, 111},  // "手机空间已满"
    {-6, 110},   // "设备已离线"
};
constexpr int kDownloadFailedText = 109;  // "下载失败"

// Packs the flags into one number: f0 is bit 0, f1 bit 1, f2 bit 2, so 1, 0, 1 gives 5. With f0 at
// zero the other two are ignored and the word is 0, the same as for null flags.
int flagWord(const ZorvaCloudSnapshotFlags_s* flags) {
    if (flags == nullptr || flags->f0 == 0) {
        return 0;
    }
    return (flags->f0 & 1) | (flags->f1 & 1) << 1 | (flags->f2 & 1) << 2;
}

// Common body of the four form checks below. A link that was never created arrives as null and
// gives -1, as does a missing value, comm name or key. The group is optional: without one the key
// is looked up by CheckValueOfKey.
int checkOn(KXWCOMMHL* comm, const char* value, const char* commName, const char* group,
            const char* key, char* errorText) {
    if (comm == nullptr || value == nullptr || commName == nullptr || key == nullptr) {
        return -1;
    }
    if (group != nullptr) {
        return comm->CheckValue(value, key, group, commName, errorText);
    }
    return comm->CheckValueOfKey(value, key, commName, errorText);
}

}  // namespace

// Accepts null so that callers can pass on a failed allocation and get -1 back.
int ZorvaAppContextInternal::StartAppTask(ZorvaBaseTask* task, int internal, int onHandler) {
    if (task == nullptr) {
        return -1;
    }
    // Set before the submit, since the task may run and post its result as soon as it is accepted.
    task->SetOutQueue(GetAppQueue(internal ? 1 : 0));
    return onHandler ? SubmitHandlerTask(task, 1) : SubmitExecutorTask(task, 1, 1);
}

// Builds the cache key that storing and finding must agree on. Device D1, user 42, time 1700000000
// and flags 1, 1, 0 give cloud_snapshot_D1_42_1700000000_3. Changing the format makes snapshots
// already in the cache unfindable.
int ZorvaAppContextInternal::MakeCloudSnapshotName(const char* deviceId, int64_t time, char* out,
                                                   const ZorvaCloudSnapshotFlags_s* flags) {
    if (deviceId == nullptr || out == nullptr) {
        return -1;
    }
    // The sign-in task writes the current-user record under the account lock.
    int32_t user = 0;
    // Without an account context the user stays 0 and the name is still built.
    if (m_accountContext) {
        m_accountContext->Lock();
        user = m_accountContext->GetCurrentAccountInfo()->userId;
        m_accountContext->Unlock();
    }
    const std::string userId = std::to_string(user);
    const int n = std::snprintf(out, ZORVA_CACHE_NAME_SIZE, "cloud_snapshot_%s_%s_%" PRId64 "_%d",
                                deviceId, userId.c_str(), time, flagWord(flags));
    // snprintf returns the length it needed, so a value equal to the buffer size already means a
    // cut name. That is refused, because cut names of different snapshots could be equal.
    return n >= 0 && n < ZORVA_CACHE_NAME_SIZE ? 0 : -1;
}

// The caller does not know which flags a snapshot was stored with, so the possible names are tried
// until the cache has one. On a miss, name and flags are left untouched.
int ZorvaAppContextInternal::FindCachedCloudSnapshotName(const char* deviceId, int64_t time,
                                                         char* name,
                                                         ZorvaCloudSnapshotFlags_s* flags) {
    if (deviceId == nullptr || name == nullptr || !m_fileCache) {
        return -1;
    }
    for (int i = 0; i < kSnapshotTries; ++i) {
        // Bit 0 of the counter is f0, and the other bits count only when it is set. Counter 5
        // gives 1, 0, 1 and word 5, while even counters give word 0. The words are thus first met
        // in the order 0, 1, 3, 5, 7.
        ZorvaCloudSnapshotFlags_s tried{i & 1, 0, 0};
        if (tried.f0 != 0) {
            tried.f1 = (i >> 1) & 1;
            tried.f2 = (i >> 2) & 1;
        }
        char candidate[ZORVA_CACHE_NAME_SIZE];
        if (MakeCloudSnapshotName(deviceId, time, candidate, &tried) != 0) {
            return -1;
        }
        if (m_fileCache->Lookup(nullptr, candidate) == 0) {
            // Copies the full array, so the caller's buffer must hold ZORVA_CACHE_NAME_SIZE bytes
            // however short the name is.
            std::memcpy(name, candidate, sizeof(candidate));
            if (flags != nullptr) {
                *flags = tried;
            }
            return 0;
        }
    }
    return -1;
}

int ZorvaAppContextInternal::GetCachedCloudSnapshotPath(const char* deviceId, int64_t time,
                                                        char* path,
                                                        ZorvaCloudSnapshotFlags_s* flags) {
    char name[ZORVA_CACHE_NAME_SIZE];
    if (path == nullptr || FindCachedCloudSnapshotName(deviceId, time, name, flags) != 0) {
        return -1;
    }
    // A second lookup, this time for the path. The cache is known to exist, as the search above
    // fails without one.
    return m_fileCache->Lookup(path, name);
}

int ZorvaAppContextInternal::MakeDownloadAnyFileName(const char* text, char* out) {
    if (text == nullptr || out == nullptr) {
        return -1;
    }
    // A cache key, not a path: the cache names its file by the key's digest, so the URL goes in
    // unchanged.
    const int n = std::snprintf(out, ZORVA_CACHE_NAME_SIZE, "download_any_file_%s", text);
    return n >= 0 && n < ZORVA_CACHE_NAME_SIZE ? 0 : -1;
}

// This check and the next two differ only in the link whose schema is used: m_zorvaCloudComm here,
// then m_privateComm, then m_cloudComm.
int ZorvaAppContextInternal::SanityCheck(const char* value, const char* comm, const char* group,
                                         const char* key, char* errorText) {
    return checkOn(m_zorvaCloudComm.get(), value, comm, group, key, errorText);
}

int ZorvaAppContextInternal::SanityCheckPrivate(const char* value, const char* comm,
                                                const char* group, const char* key,
                                                char* errorText) {
    return checkOn(m_privateComm.get(), value, comm, group, key, errorText);
}

int ZorvaAppContextInternal::SanityCheckCloudAccount(const char* value, const char* comm,
                                                     const char* group, const char* key,
                                                     char* errorText) {
    return checkOn(m_cloudComm.get(), value, comm, group, key, errorText);
}

int ZorvaAppContextInternal::SanityCheckDevice(const char* value, const char* comm,
                                               const char* group, const char* key,
                                               char* errorText) {
    const CommConfig* schema = GetDeviceCommModel();
    if (schema == nullptr) {
        return -1;
    }
    // May be null when there is no cloud link; the check itself needs only the schema.
    KXWCOMMUNICATION* forward = m_cloudComm ? m_cloudComm->GetComm() : nullptr;
    // A link of its own that never sends: it only carries the device schema for the check.
    auto link = std::make_unique<KXWCOMMHLIPC>(forward, schema, "0.0.0.0", 80, kCheckLinkProtocol);
    return checkOn(link.get(), value, comm, group, key, errorText);
}

int ZorvaAppContextInternal::AttachDeviceComm(IPCDevice* device, const ZorvaBindRecord_s* bind,
                                              const IPCAttachInfo_s* link) {
    if (device == nullptr || bind == nullptr || link == nullptr) {
        return -1;
    }
    // The old link goes first, before the address and login it was made with are replaced.
    device->DetachLink();
    const CommConfig* schema = GetDeviceCommModel();
    device->SetType(bind->iDeviceType);
    device->SetPort(bind->iPort);
    device->SetQRCode(bind->szQRCode);
    device->SetAddress(bind->szIP);
    device->SetUsername(bind->szUser);
    device->SetPassword(bind->szPassword);
    // The cloud id comes from the attach info, unlike the fields above, which come from the bind
    // record.
    device->SetCloudDeviceID(link->CloudDeviceID);
    return IPCDevice::AttachComm(device, link, GetPlatformComm(), m_commExecutor.get(), schema,
                                 nullptr, 0);
}

// Returns 0 whenever both outputs were written, also for a failed download; the outcome itself is
// in resultCode. A mapped code of -17 selects text 111, and one without a row selects 109.
int ZorvaAppContextInternal::SetDownloadResult(int32_t* resultCode, int32_t* textId,
                                               int deviceCode) {
    if (resultCode == nullptr || textId == nullptr) {
        return -1;
    }
    const int code = ZorvaUtils::MapDeviceError(deviceCode);
    int index = kDownloadFailedText;
    for (const DownloadText& row : kDownloadTexts) {
        if (row.code == code) {
            index = row.text;
            break;
        }
    }
    char text[ZORVA_RESULT_TEXT_SIZE] = {};
    ZorvaGetMessageText(text, index);
    *resultCode = code;
    *textId = m_stash ? m_stash->PutMessage(0, 0, text) : -1;
    return 0;
}
