#pragma once

// Binding a device found on the LAN into the current project.
//
// ZorvaBindByIPTask logs in to the device (ZorvaDeviceLoginTask), reads its basic information
// and binds it: with a cloud account by its bar code (ZorvaBindByQRCodeTask), with a private
// server by letting the server discover it (ZorvaPrivateDiscoverDeviceTask, then
// ZorvaPivateADDDeviceTask). Both roads end with ZorvaMoveDeviceAfterBindSucessTask: the new
// device is loaded into the device cache, moved (a recorder: its channels) into the region, the
// region tree is reloaded and the password stored. Each parent starts its next task as a
// sub-task and waits for its result on the internal app queue; a parent's result is that of its
// last sub-task.
//
// The two private-server tasks poll against their own 10 s deadlines on the onboarding clock
// (ZorvaOnboardSetTickSource).

#include <cstdint>
#include <string>
#include <vector>

#include "core/app/zorvaappcontextinternal.h"
#include "core/app/zorvabasetask.h"
#include "records/ipcdevice.h"

// Text sizes of the bind tasks, terminator included.
constexpr int ZORVA_BIND_ID_SIZE = 64;
constexpr int ZORVA_BIND_DEVICE_ID_SIZE = 65;
constexpr int ZORVA_BIND_CODE_SIZE = 257;
constexpr int ZORVA_BIND_MAC_SIZE = 34;
constexpr int ZORVA_BIND_ACCOUNT_SIZE = 65;
constexpr int ZORVA_DISCOVER_KEY_SIZE = 512;
// The two private-server tasks give up this many seconds after they were built.
constexpr int ZORVA_PRIVATE_BIND_DEADLINE = 10;
// Results of the bind tasks beyond the base codes.
constexpr int ZORVA_EC_DEVICE_TOO_OLD = -14;
// The cloud's code for a device already bound to this account; the server's for a device it
// holds already.
constexpr int ZORVA_PEER_ALREADY_BOUND = -80349;
constexpr int ZORVA_PEER_ALREADY_ADDED = -80308;

// The millisecond clock of the onboarding deadlines: KXWGetTickCount unless a test sets its own
// (null restores it). Set it before the tasks that use it are built.
void ZorvaOnboardSetTickSource(uint64_t (*tick)());
// Whole seconds of that clock.
int64_t ZorvaOnboardSeconds();

// Base of the onboarding tasks: the sub-task bookkeeping.
class ZorvaOnboardTask : public ZorvaSimpleBaseExecutorTask {
public:
    ZorvaOnboardTask(uint32_t* requestId, ZorvaAppContextInternal* context);

protected:
    // After a starter: waits for sub-task `id`, or ends with the starter's code.
    // `id` is read after the starter ran (it writes the sub-task's id there).
    int32_t awaitSubTask(int code, const uint32_t* id);
    KXWMsgQueue* commReceiver();
    bool isCloudAccount();
    // Posts the result from the stash with the common success, failure and timeout texts.
    void postStashedResult(int kind, const char* payload);
    // Collects into `ids` what a move of `deviceId` touches: a recorder's channels, else the
    // device itself, whose cached record takes `code` when one is given. Sets `recorder`; false
    // when the device is not in the cache.
    bool collectMoveIds(const char* deviceId, const char* code, std::vector<std::string>* ids,
                        int32_t* recorder);
    // Sends the move of `ids` into region `regionId`; without either the task ends here.
    int32_t sendMoveToRegion(const std::vector<std::string>& ids, const char* regionId);

    // The text of the last sub-task's result.
    char szSubTaskText[ZORVA_RESULT_TEXT_SIZE];
};

class ZorvaBindByIPTask : public ZorvaOnboardTask {
public:
    ZorvaBindByIPTask(uint32_t* requestId, ZorvaAppContextInternal* context);

    void OnTaskStart() override;
    int32_t OnTaskSendCommand(int step) override;
    void OnTaskGetResponse(int step) override;
    // -14: text 131 (recorder) or 130, kind 2; otherwise texts 16, 17, 19, kind 2, with the
    // bound device id (or the device's lock time after a wrong login) as payload.
    void OnTaskStop() override;

    char szProjectID[ZORVA_BIND_ID_SIZE];
    char szRegionID[ZORVA_BIND_ID_SIZE];
    ZorvaBindRecord_s stBind;
    char szBarCode[ZORVA_BIND_CODE_SIZE];
    char szBoundDeviceID[ZORVA_BIND_DEVICE_ID_SIZE];
    char szMac[ZORVA_BIND_MAC_SIZE];
    IPCDevice device;
};

class ZorvaBindByQRCodeTask : public ZorvaOnboardTask {
public:
    ZorvaBindByQRCodeTask(uint32_t* requestId, ZorvaAppContextInternal* context);

    void OnTaskStart() override;
    int32_t OnTaskSendCommand(int step) override;
    void OnTaskGetResponse(int step) override;
    void OnTaskStop() override;

    char szProjectID[ZORVA_BIND_ID_SIZE];
    char szCode[ZORVA_BIND_CODE_SIZE];
    char szUser[ZORVA_BIND_ID_SIZE];
    char szPassword[ZORVA_BIND_ID_SIZE];
    char szRegionID[ZORVA_BIND_ID_SIZE];
    char szQRMac[ZORVA_BIND_CODE_SIZE];
    char szDeviceID[ZORVA_BIND_DEVICE_ID_SIZE];
    int32_t bQRCode;
    int32_t bMove;
};

class ZorvaPrivateDiscoverDeviceTask : public ZorvaOnboardTask {
public:
    ZorvaPrivateDiscoverDeviceTask(uint32_t* requestId, ZorvaAppContextInternal* context);

    void OnTaskStart() override;
    int32_t OnTaskSendCommand(int step) override;
    void OnTaskGetResponse(int step) override;
    void OnTaskStop() override;

    int64_t llStartSeconds;
    int64_t llLastPoll;
    char szProjectID[ZORVA_BIND_ID_SIZE];
    char szRegionID[ZORVA_BIND_ID_SIZE];
    char szMac[33];
    char szUser[ZORVA_BIND_ACCOUNT_SIZE];
    char szPassword[ZORVA_BIND_ACCOUNT_SIZE];
    char szInitUser[ZORVA_BIND_ACCOUNT_SIZE];
    char szInitPassword[ZORVA_BIND_ACCOUNT_SIZE];
    char szBarCode[ZORVA_BIND_CODE_SIZE];
    char szKey[ZORVA_DISCOVER_KEY_SIZE];
    std::vector<std::string> matchingIds;
    int32_t iStatus;
    int32_t iTotal;
};

class ZorvaPivateADDDeviceTask : public ZorvaOnboardTask {
public:
    ZorvaPivateADDDeviceTask(uint32_t* requestId, ZorvaAppContextInternal* context);

    void OnTaskStart() override;
    int32_t OnTaskSendCommand(int step) override;
    void OnTaskGetResponse(int step) override;
    void OnTaskStop() override;

    int64_t llStartSeconds;
    int64_t llLastPoll;
    char szRegionID[ZORVA_BIND_ID_SIZE];
    char szProjectID[ZORVA_BIND_ID_SIZE];
    char szUser[ZORVA_BIND_ACCOUNT_SIZE];
    char szPassword[ZORVA_BIND_ACCOUNT_SIZE];
    char szInitUser[ZORVA_BIND_ACCOUNT_SIZE];
    char szInitPassword[ZORVA_BIND_ACCOUNT_SIZE];
    char szKey[ZORVA_DISCOVER_KEY_SIZE];
    char szBarCode[ZORVA_BIND_CODE_SIZE];
    char szAddedDeviceID[ZORVA_BIND_DEVICE_ID_SIZE];
    std::vector<std::string> deviceIds;
    int32_t iStatus;
    int32_t iSuccessCount;
    int32_t iFailCount;
    int32_t bMove;
};

class ZorvaMoveDeviceAfterBindSucessTask : public ZorvaOnboardTask {
public:
    ZorvaMoveDeviceAfterBindSucessTask(uint32_t* requestId, ZorvaAppContextInternal* context);

    void OnTaskStart() override;
    int32_t OnTaskSendCommand(int step) override;
    void OnTaskGetResponse(int step) override;
    // Stores the password in the cached record and the tree entry, then texts 16, 17, 19.
    void OnTaskStop() override;

    char szCode[ZORVA_BIND_CODE_SIZE];
    char szPassword[ZORVA_BIND_ID_SIZE];
    char szRegionID[ZORVA_BIND_ID_SIZE];
    char szDeviceID[ZORVA_BIND_DEVICE_ID_SIZE];
    int32_t bMove;
    std::vector<std::string> moveIds;
    int32_t bRecorder;
};

// The stop of the binds that talk to the device: -14 with text 131 (recorder) or 130, else
// texts 16, 17, 19; kind 2 with `payload`.
void ZorvaPostBindResult(ZorvaBaseTask* task, int deviceType, const char* payload);
// The payload of such a stop into `out` of `size` bytes: `boundText` on success, the device's
// lock time after a wrong login, else empty. The device's link is detached afterwards.
void ZorvaBindStopPayload(const ZorvaBaseTask* task, IPCDevice* device, const char* boundText,
                          char* out, size_t size);
// Copies `text` into `out` of `size` bytes when it is not null.
void ZorvaCopyIfGiven(char* out, size_t size, const char* text);
