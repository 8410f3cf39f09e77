/*
 * Forwards calls on a protocol client to the engine context behind pComm, where the address, the
 * credentials and the values of requests and replies are kept. While pComm is null the methods
 * answer for themselves: -1 for most, 0 for the login, initialised and result-code queries.
 * Otherwise the context's results pass through nearly unchanged, so the codes of the setters and
 * checks are the context's own. The client itself holds just the device id and a mutex for callers
 * that bracket a sequence of calls.
 */
#include "comm/engine/kxwcommhl.h"

#include <cstring>

#include "util/base/kxwlog.h"

namespace {
constexpr int kLogModule = 1;
}  // namespace

KXWCOMMHL::KXWCOMMHL() {
    // szDeviceID has no initialiser in the class, so this is what makes GetDeviceID return an
    // empty text until an id is set.
    std::memset(szDeviceID, 0, sizeof(szDeviceID));
    KXWMutexCreate(&hLock);
}

KXWCOMMHL::~KXWCOMMHL() {
    KXWMutexDestroy(&hLock);
    // The context's destructor waits for its push connect thread, so destroying a client can
    // block. Deleting a null pComm, when no subclass created a context, does nothing.
    delete pComm;
    pComm = nullptr;
}

// ---- virtual operations ----

int KXWCOMMHL::IsLoggedIn() {
    return pComm != nullptr ? pComm->IsLoggedIn() : 0;
}

int KXWCOMMHL::SetLoggedIn(int flag) {
    return pComm != nullptr ? pComm->SetLoggedIn(flag) : -1;
}

int KXWCOMMHL::SetForwardComm(KXWCOMMUNICATION* /*forward*/) {
    return 0;
}

int KXWCOMMHL::EnablePush(const char* host, int port, KXWMsgQueue* pushOutQueue,
                          KXWMsgQueue* initOutQueue) {
    if (pComm == nullptr) {
        return -1;
    }
    return pComm->EnablePush(host, port, pushOutQueue, initOutQueue, KXWCOMMHL_PUSH_HEARTBEAT_MS);
}

int KXWCOMMHL::DisablePush() {
    return pComm != nullptr ? pComm->DisablePush() : -1;
}

int KXWCOMMHL::GetErrorMessage(int code, char* text, int* level) {
    // The texts belong to the schema, so both the context and its schema must be there; if either
    // is absent, text and level are left as they were.
    if (pComm == nullptr || pComm->GetCommConfig() == nullptr) {
        return -1;
    }
    return pComm->GetCommConfig()->GetErrorMessage(code, text, level);
}

// ---- accessors ----

int KXWCOMMHL::SetDeviceID(const char* deviceId) {
    if (deviceId == nullptr) {
        KXWLogPrint(kLogModule, 2, "deviceID is null, set error\n");
        return -1;
    }
    // Ids are at most 64 characters: a longer one is refused whole rather than cut into the
    // id of another device.
    if (std::strlen(deviceId) >= sizeof(szDeviceID)) {
        KXWLogPrint(kLogModule, 2, "deviceID is too long, set error\n");
        return -1;
    }
    // The added 1 copies the terminator: an id of 64 characters fills all 65 bytes. GetDeviceID
    // returns this same buffer, so a pointer taken earlier shows the new id.
    std::memcpy(szDeviceID, deviceId, std::strlen(deviceId) + 1);
    return 0;
}

int KXWCOMMHL::SetServerAddress(const char* ipOrDomain, int port, const char* certificateHost) {
    return pComm != nullptr ? pComm->SetServerAddress(ipOrDomain, port, certificateHost) : -1;
}

int KXWCOMMHL::SetUserName(const char* text) {
    return pComm != nullptr ? pComm->SetUserName(text) : -1;
}

int KXWCOMMHL::SetToken(const char* text) {
    return pComm != nullptr ? pComm->SetToken(text) : -1;
}

int KXWCOMMHL::SetPassword(const char* text) {
    return pComm != nullptr ? pComm->SetPassword(text) : -1;
}

int KXWCOMMHL::SetBizToken(const char* text) {
    return pComm != nullptr ? pComm->SetBizToken(text) : -1;
}

int KXWCOMMHL::SetExtraQuery(const char* text) {
    return pComm != nullptr ? pComm->SetExtraQuery(text) : -1;
}

// This getter and the four after it take no size. The context copies the stored text with its
// terminator, so out must have room for the longest text the field can hold; without a context it
// is not written.
int KXWCOMMHL::GetIPDomain(char* out) {
    return pComm != nullptr ? pComm->GetIPDomain(out) : -1;
}

int KXWCOMMHL::GetUserName(char* out) {
    return pComm != nullptr ? pComm->GetUserName(out) : -1;
}

int KXWCOMMHL::GetToken(char* out) {
    return pComm != nullptr ? pComm->GetToken(out) : -1;
}

int KXWCOMMHL::GetPassword(char* out) {
    return pComm != nullptr ? pComm->GetPassword(out) : -1;
}

int KXWCOMMHL::GetExtraQuery(char* out) {
    return pComm != nullptr ? pComm->GetExtraQuery(out) : -1;
}

int KXWCOMMHL::GetPort() {
    return pComm != nullptr ? pComm->GetPort() : -1;
}

int KXWCOMMHL::GetLockInfo(int* code, int* time, int* maxTime) {
    return pComm != nullptr ? pComm->GetLockInfo(code, time, maxTime) : -1;
}

int KXWCOMMHL::GetClientLimit(int* out) {
    if (pComm == nullptr || out == nullptr) {
        return -1;
    }
    *out = pComm->GetClientLimit();
    return 0;
}

int KXWCOMMHL::IsInitialised() {
    return pComm != nullptr && pComm->IsInited() != 0 ? 1 : 0;
}

int KXWCOMMHL::CancelMethod(int commId) {
    return pComm != nullptr ? pComm->CancelMethod(commId) : -1;
}

int KXWCOMMHL::ResetConnections() {
    return pComm != nullptr ? pComm->RequestPoolReset() : -1;
}

// A result of 0 covers three cases: no context, no such value in the reply, and a code that is
// itself 0. The null module name makes the context look up which module the stored reply belongs
// to.
int KXWCOMMHL::GetResultCode(int commId) {
    int code = 0;
    if (pComm == nullptr ||
        pComm->GetIntValueInGroup(&code, "code", "data", commId, nullptr) != 0) {
        return 0;
    }
    return code;
}

int KXWCOMMHL::GetResultMessage(int commId, char* text, int* level) {
    // Tested before the code is read, because that read uses the value up: a call without a buffer
    // leaves the code for a later GetResultCode.
    if (text == nullptr) {
        return 0;
    }
    const int code = GetResultCode(commId);
    return code != 0 ? GetErrorMessage(code, text, level) : 0;
}

// A hit also clears the context's record of this comm id, so take the message and the peer address
// in one call.
int KXWCOMMHL::GetSuccessMessage(int commId, char* text, char* peerAddress) {
    return pComm != nullptr ? pComm->GetSuccessMessage(commId, text, peerAddress) : -1;
}

// -1 means that there is no context, whereas 0 is the context's answer for an unknown key or one
// without values.
int KXWCOMMHL::GetInstanceCount(const char* key, const char* group, int commId, const char* comm) {
    return pComm != nullptr ? pComm->GetInstanceCount(key, group, commId, comm) : -1;
}

int KXWCOMMHL::GetArrayCount(const char* key, int commId, const char* comm) {
    return pComm != nullptr ? pComm->GetArrayCount(key, commId, comm) : -1;
}

int KXWCOMMHL::GetArrayCountAt(int instance, const char* key, const char* group, int commId,
                               const char* comm) {
    return pComm != nullptr ? pComm->GetArrayCountAt(instance, key, group, commId, comm) : -1;
}

int KXWCOMMHL::GetDisplayName(char* out, int valueIndex, const char* key, const char* group,
                              const char* comm) {
    return pComm != nullptr ? pComm->GetDisplayName(out, valueIndex, key, group, comm) : -1;
}

int KXWCOMMHL::GetMaximumForEntry(int* out, const char* key, const char* group, const char* comm) {
    return pComm != nullptr ? pComm->GetMaximumForEntry(out, key, group, comm) : -1;
}

// A negative result refuses the value, and -1 may mean an absent context or a key the schema
// lacks. A positive one, such as a password strength of 3 to 5, accepts it, so test for less than
// 0.
int KXWCOMMHL::CheckValue(const char* value, const char* key, const char* group, const char* comm,
                          char* propertyText) {
    return pComm != nullptr ? pComm->CheckValue(value, key, group, comm, propertyText) : -1;
}

int KXWCOMMHL::CheckValueOfKey(const char* value, const char* key, const char* comm,
                               char* propertyText) {
    return pComm != nullptr ? pComm->CheckValueOfKey(value, key, comm, propertyText) : -1;
}

int KXWCOMMHL::CheckIntValueInGroup(int value, const char* key, const char* group, const char* comm,
                                    char* propertyText) {
    return pComm != nullptr ? pComm->CheckIntValueInGroup(value, key, group, comm, propertyText)
                            : -1;
}

int KXWCOMMHL::CheckIntValueOfKey(int value, const char* key, const char* comm,
                                  char* propertyText) {
    return pComm != nullptr ? pComm->CheckIntValueOfKey(value, key, comm, propertyText) : -1;
}

int KXWCOMMHL::CheckLongValueInGroup(int64_t value, const char* key, const char* group,
                                     const char* comm, char* propertyText) {
    return pComm != nullptr ? pComm->CheckLongValueInGroup(value, key, group, comm, propertyText)
                            : -1;
}

int KXWCOMMHL::CheckLongValueOfKey(int64_t value, const char* key, const char* comm,
                                   char* propertyText) {
    return pComm != nullptr ? pComm->CheckLongValueOfKey(value, key, comm, propertyText) : -1;
}

int KXWCOMMHL::GetPropertyErrorMessage(int code, const char* subkey, const char* group,
                                       const char* comm, char* text) {
    // Serves callers that ran a check without propertyText and want the text for its code
    // afterwards.
    if (pComm == nullptr || pComm->GetCommConfig() == nullptr) {
        return -1;
    }
    return pComm->GetCommConfig()->GetPropertyErrorMessage(code, subkey, group, comm, text);
}

int KXWCOMMHL::GetKeyPropertyErrorMessage(int code, const char* key, const char* comm, char* text) {
    if (pComm == nullptr || pComm->GetCommConfig() == nullptr) {
        return -1;
    }
    return pComm->GetCommConfig()->GetKeyPropertyErrorMessage(code, key, comm, text);
}

int KXWCOMMHL::Lock() {
    return KXWMutexLock(&hLock);
}

int KXWCOMMHL::Unlock() {
    // The mutex call's result is mapped here, non-zero to 0 and zero to -1, whereas Lock returns
    // its mutex call's result as it comes.
    return KXWMutexUnlock(&hLock) != 0 ? 0 : -1;
}
