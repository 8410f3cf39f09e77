#pragma once

// The device's own account: the login of a device about to be bound, and its first password.
//
// ZorvaDeviceLoginTask (steps 11 and 12): probes the login without credentials, reads the
// encryption the device offers and logs in with the password in the form asked for (the
// scrambled password, or with encrypt type 2 the RSA text of "<scrambled>:<nonce>" under the
// device's key). A device that offers type 2 without a usable key is never sent the reversible
// scrambled form: the login fails with -1, as it does when the RSA encryption fails. On success
// the password is stored in the record whose link the task used.
//
// ZorvaSetDevicePasswordTask (steps 11 to 13): the encryption offer (when the record asks for
// encrypted authentication), change_user_info, then media encryption on when the device supports
// it (a device that offers type 2 without a key fails with -1, nothing sent). A device ends its
// session once the password changed, and the link forgets its token with it, so the switch is
// preceded by a login with the new password (steps 14 and 15, in the login task's forms); a
// refused login ends the task with its result. The device-list lock is held only around each
// look-up of the cached record, found again by its id each time: a record evicted meanwhile ends
// the task with -1.
//
// No password, scrambled or RSA text reaches the log.

#include <cstdint>
#include <memory>

#include "comm/device/kxwcommhlipc.h"
#include "core/app/zorvabasetask.h"
#include "records/ipcdevice.h"

// Text sizes of the account tasks, terminator included.
constexpr int ZORVA_DEVICE_USER_SIZE = 65;
constexpr int ZORVA_DEVICE_PASSWORD_SIZE = 65;
// The verification code is cut to this many characters.
constexpr int ZORVA_VERIFICATION_CODE_LENGTH = 7;

class ZorvaDeviceLoginTask : public ZorvaSimpleBaseExecutorTask {
public:
    // `device` is the record whose link carries the requests; it is not owned.
    ZorvaDeviceLoginTask(uint32_t* requestId, ZorvaAppContextInternal* context, IPCDevice* device);

    void OnTaskStart() override {}
    int32_t OnTaskSendCommand(int step) override;
    void OnTaskGetResponse(int step) override;
    // Texts 0, 17, 19; llParam carries has-password on success, the peer code on failure.
    void OnTaskStop() override;

    char szUser[ZORVA_DEVICE_USER_SIZE];
    char szPassword[ZORVA_DEVICE_PASSWORD_SIZE];
    IPCDevice* pDevice;
    int32_t iEncryptType;
    char szKey[KXWIPC_LOGIN_KEY_SIZE];
    char szNonce[KXWIPC_LOGIN_NONCE_SIZE];
    int32_t bNoPassword;

private:
    // 0 for "root", -12 for another group, -1 when the reply cannot be read.
    int checkUserGroup();
};

class ZorvaSetDevicePasswordTask : public ZorvaSimpleBaseExecutorTask {
public:
    ZorvaSetDevicePasswordTask(uint32_t* requestId, ZorvaAppContextInternal* context,
                               const char* deviceId);

    void OnTaskStart() override;
    int32_t OnTaskSendCommand(int step) override;
    void OnTaskGetResponse(int step) override;
    // Texts 16, 17, 19.
    void OnTaskStop() override;

    char szUser[ZORVA_DEVICE_USER_SIZE];
    char szOldPassword[ZORVA_DEVICE_PASSWORD_SIZE];
    char szNewPassword[ZORVA_DEVICE_PASSWORD_SIZE];
    char szEncodedOld[ZORVA_DEVICE_PASSWORD_SIZE];
    char szEncodedNew[ZORVA_DEVICE_PASSWORD_SIZE];
    char szVerification[ZORVA_DEVICE_PASSWORD_SIZE];
    int32_t iVerification;
    char szDeviceID[IPC_ID_SIZE];
    int32_t iEncryptType;
    char szKey[KXWIPC_LOGIN_KEY_SIZE];
    char szNonce[KXWIPC_LOGIN_NONCE_SIZE];

private:
    // Finds the cached record again under the device-list lock: its link for the next request,
    // and its authentication- and media-encryption flags. False when it left the cache.
    bool lookUp(int* authEncrypt, int* mediaEncrypt);
    int32_t sendChangeUserInfo(KXWMsgQueue* receiver);

    // The link that carried the request in flight, held so its reply can be read.
    std::shared_ptr<KXWCOMMHLIPC> m_link;
};

// The route of the onboarding requests: straight to the device (channel -1, never passed
// through a server).
KXWIPCRoute_s ZorvaOnboardRoute();
