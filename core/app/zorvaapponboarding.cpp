// The application API's onboarding requests: binds by IP address and by code (one or a batch),
// the first password of a device, the project-and-region move, the status look-ups and the
// relay-service address.

#include <cstdio>

#include "core/app/zorvaapp.h"
#include "core/app/zorvaappcontextinternal.h"
#include "core/app/zorvaapprequest.h"
#include "core/onboarding/zorvaonboardcontext.h"
#include "core/onboarding/zorvadevicelogintasks.h"
#include "core/onboarding/zorvaonboardtasks.h"
#include "util/crypto/kxwbuiltinsecrets.h"

namespace {

// Turns each API call into onboarding work on the internal context behind the handle, and answers
// -1 when there is no context. Some functions pass their arguments straight to a method of the
// context; the password and batch functions build a task, fill its fields and hand it to
// submitExecutorRequest. Two functions also read the device held by the onboarding context, so
// they need that context to exist first. Nothing is stored here between calls: lasting state
// belongs to the context and its tasks.
ZorvaAppContextInternal* contextOf(ZorvaAppContext* handle) {
    return handle != nullptr ? *handle : nullptr;
}

// N is deduced from the destination array, so the bound passed on is the field's real size. A
// plain char pointer does not compile here, which keeps a pointer's size from being taken for a
// buffer's.
template <size_t N>
void copyIfGiven(char (&out)[N], const char* text) {
    ZorvaCopyIfGiven(out, N, text);
}

// Both widths are row strides in the batch functions' parameters: ips[1] starts 128 bytes after
// ips[0]. Changing a constant would shift every row after the first for callers laid out with the
// old width, so the build stops instead.
static_assert(ZORVA_BATCH_IP_SIZE == 128 && ZORVA_BATCH_CODE_SIZE == 257,
              "the API rows name the entry widths");

// An empty batch is refused as well as an oversized one: 0 and ZORVA_BATCH_MAX_ENTRIES + 1 both
// fail, 1 and the maximum pass. The pointer is untyped because the two batch functions use rows of
// different widths.
bool validBatch(const void* entries, int count) {
    return entries != nullptr && count >= 1 && count <= ZORVA_BATCH_MAX_ENTRIES;
}

}  // namespace

// Only a null password is replaced; an empty string counts as given and is passed on as it is. The
// other texts go to the context unchecked.
int ZorvaAppBindByIP(ZorvaAppContext* handle, uint32_t* requestId, const char* projectId,
                     const char* regionId, const char* ip, int port, const char* username,
                     const char* password) {
    ZorvaAppContextInternal* context = contextOf(handle);
    if (context == nullptr) {
        return -1;
    }
    // A device the user gave no password for still has the makers' default one.
    const char* used =
        password != nullptr ? password : KXWGetBuiltinSecret(KXW_SECRET_DEFAULT_DEVICE_PASSWORD);
    return context->BindByIP(requestId, projectId, regionId, ip, port, username, used, 0, 0);
}

// Unlike the bind by IP, a null password gets no substitute here and reaches the context as null.
int ZorvaAppBindByQRCode(ZorvaAppContext* handle, uint32_t* requestId, const char* projectId,
                         const char* regionId, const char* code, const char* username,
                         const char* password) {
    ZorvaAppContextInternal* context = contextOf(handle);
    return context != nullptr
               ? context->BindByQRCode(requestId, projectId, regionId, code, username, password, 0)
               : -1;
}

int ZorvaAppSetDevicePassword(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId,
                              const char* username, const char* oldPassword,
                              const char* newPassword, const char* verification,
                              int verificationValue) {
    ZorvaAppContextInternal* context = contextOf(handle);
    if (context == nullptr) {
        return -1;
    }
    // Plain new throws when memory runs out, so the pointer needs no null check. All fields must
    // be set before the submit, because afterwards the task is in the executor's hands; this
    // function neither touches nor deletes it again.
    auto* task = new ZorvaSetDevicePasswordTask(requestId, context, deviceId);
    copyIfGiven(task->szUser, username);
    copyIfGiven(task->szOldPassword, oldPassword);
    copyIfGiven(task->szNewPassword, newPassword);
    // The bound leaves room for the terminator, so at most ZORVA_VERIFICATION_CODE_LENGTH
    // characters are kept. With a null text the field stays as the constructor left it.
    if (verification != nullptr) {
        std::snprintf(task->szVerification, ZORVA_VERIFICATION_CODE_LENGTH + 1, "%s", verification);
    }
    // Set even when no verification text was given, so the number and the text are independent of
    // each other.
    task->iVerification = verificationValue;
    return zorvaapi::submitExecutorRequest(context, task);
}

int ZorvaAppBatchBindByIP(ZorvaAppContext* handle, uint32_t* requestId, const char* projectId,
                          const char* regionId, const char* username, const char* password,
                          const char (*ips)[ZORVA_BATCH_IP_SIZE], int port, int count) {
    ZorvaAppContextInternal* context = contextOf(handle);
    // The task holds 256 entries: a larger count would read past the caller's list and write
    // past the task's.
    if (context == nullptr || !validBatch(ips, count)) {
        return -1;
    }
    auto* task = new ZorvaDevBatchBindDeviceByIPTask(requestId, context);
    copyIfGiven(task->szProjectID, projectId);
    copyIfGiven(task->szRegionID, regionId);
    copyIfGiven(task->szUser, username);
    copyIfGiven(task->szPassword, password);
    // The precision limits how much of each row is read: 127 bytes at most, so a row filled to its
    // end without a terminator does not run on into the next one. The field's own size limits the
    // write separately.
    for (int i = 0; i < count; ++i) {
        std::snprintf(task->szEntries[i], sizeof(task->szEntries[i]), "%.*s",
                      ZORVA_BATCH_IP_SIZE - 1, ips[i]);
    }
    // One port serves the whole batch; entries cannot carry their own.
    task->iPort = port;
    task->iCount = count;
    return zorvaapi::submitExecutorRequest(context, task);
}

int ZorvaAppBatchBindByQRCode(ZorvaAppContext* handle, uint32_t* requestId, const char* projectId,
                              const char* regionId, const char* username, const char* password,
                              const char (*codes)[ZORVA_BATCH_CODE_SIZE], int count) {
    ZorvaAppContextInternal* context = contextOf(handle);
    // Checked before anything is allocated, so a refusal leaves no task to delete.
    if (context == nullptr || !validBatch(codes, count)) {
        return -1;
    }
    auto* task = new ZorvaDevBatchBindByQRCodeTask(requestId, context);
    copyIfGiven(task->szProjectID, projectId);
    copyIfGiven(task->szRegionID, regionId);
    copyIfGiven(task->szUser, username);
    copyIfGiven(task->szPassword, password);
    // Same double limit as in the batch by IP, with wider rows: up to 256 characters of a 257-byte
    // row are read.
    for (int i = 0; i < count; ++i) {
        std::snprintf(task->szEntries[i], sizeof(task->szEntries[i]), "%.*s",
                      ZORVA_BATCH_CODE_SIZE - 1, codes[i]);
    }
    task->iCount = count;
    return zorvaapi::submitExecutorRequest(context, task);
}

// Carries two separate pairs of credentials, username with password and initUsername with
// initPassword. Both go on unchanged, nulls included.
int ZorvaAppPrivateBindByQRCode(ZorvaAppContext* handle, uint32_t* requestId, const char* projectId,
                                const char* regionId, const char* code, const char* username,
                                const char* password, const char* initUsername,
                                const char* initPassword) {
    ZorvaAppContextInternal* context = contextOf(handle);
    return context != nullptr
               ? context->PrivateBindByQRCode(requestId, projectId, regionId, code, username,
                                              password, initUsername, initPassword, 0)
               : -1;
}

int ZorvaAppMoveDeviceUnderProjectAndRegion(ZorvaAppContext* handle, uint32_t* requestId,
                                            const char* projectId, const char* regionId,
                                            const char* deviceId) {
    ZorvaAppContextInternal* context = contextOf(handle);
    return context != nullptr ? context->MoveDeviceUnderProjectAndRegion(requestId, projectId,
                                                                         regionId, deviceId, 0)
                              : -1;
}

int ZorvaAppGetOnboardDeviceStatus(ZorvaAppContext* handle, uint32_t* requestId,
                                   const char* projectId) {
    ZorvaAppContextInternal* context = contextOf(handle);
    // Folds two cases into one check: no context and no onboarding context both end as null and
    // give -1.
    ZORVAONBOARDCONTEXT* onboard = context != nullptr ? context->GetOnboardContext() : nullptr;
    if (onboard == nullptr) {
        return -1;
    }
    // The request is made from this local copy of the onboarding device's code, not from the
    // device's own string. A code that does not fit is cut to ZORVA_SCANNED_CODE_SIZE - 1
    // characters.
    char code[ZORVA_SCANNED_CODE_SIZE] = {};
    std::snprintf(code, sizeof(code), "%s", onboard->GetDevice()->GetQRCode());
    return context->GetDeviceStatus(requestId, projectId, code, 0);
}

int ZorvaAppGetDeviceStatusByMac(ZorvaAppContext* handle, uint32_t* requestId, const char* mac) {
    ZorvaAppContextInternal* context = contextOf(handle);
    return context != nullptr ? context->GetDeviceStatusByMac(requestId, mac, 0) : -1;
}

// With mode 1 the caller's ip and deviceType are used; with any other value both are ignored and
// replaced. The port, username, password and vurn record come from the caller in either mode.
int ZorvaAppSetDeviceAddress(ZorvaAppContext* handle, uint32_t* requestId,
                             const ZorvaVurnRecord_s* vurn, const char* ip, int port,
                             const char* username, const char* password, int deviceType, int mode) {
    ZorvaAppContextInternal* context = contextOf(handle);
    if (context == nullptr) {
        return -1;
    }
    // Declared outside the branch because ip may point into it until the final call; inside the
    // block it would be gone by then.
    char address[ZORVA_BATCH_IP_SIZE] = {};
    if (mode != 1) {
        // Any other mode addresses the device being onboarded, as a camera.
        ZORVAONBOARDCONTEXT* onboard = context->GetOnboardContext();
        if (onboard == nullptr) {
            return -1;
        }
        std::snprintf(address, sizeof(address), "%s", onboard->GetDevice()->GetAddress());
        // Overwriting the parameters lets the single call below serve both modes.
        ip = address;
        deviceType = 0;
    }
    // The mode has done its work by now and is not passed on; the last argument is a constant 0.
    return context->SetDeviceAddress(requestId, vurn, ip, port, username, password, deviceType, 0);
}
