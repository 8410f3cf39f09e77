#pragma once

// The handler tasks of one camera or recorder: they send one request and block the handler
// thread until its reply comes (at most ZORVA_HANDLER_WAIT_POLLS polls of 1 ms).
//
// The motor and audio tasks run on ZorvaSimpleHandlerTask (the cached device's link). The user
// check and the media-encryption read make a passthrough link of their own over the platform
// comm's engine for the one request and delete it before they post. Every task keeps the whole
// device id and never the cached record's address across its wait.

#include <cstdint>

#include "core/app/zorvabasetask.h"

class KXWCOMMHLIPC;

class ZorvaAPPGetAudioConfigVolumeTask : public ZorvaSimpleHandlerTask {
public:
    using ZorvaSimpleHandlerTask::ZorvaSimpleHandlerTask;
    int32_t OnTaskSendCommand() override;
    void OnTaskGetResponse() override;
};

// PTZ device with a home-position mode: the platform's "reset"; with calibration: the PTZ
// "manual_cali"; otherwise the motor's.
class ZorvaAPPManualCalibrateTask : public ZorvaSimpleHandlerTask {
public:
    using ZorvaSimpleHandlerTask::ZorvaSimpleHandlerTask;
    int32_t OnTaskSendCommand() override;
    void OnTaskGetResponse() override {}
};

// PTZ device: the platform's motion control (direction 0, stop, speed 0); otherwise the
// motor's stop.
class ZorvaAPPMotorStopTask : public ZorvaSimpleHandlerTask {
public:
    using ZorvaSimpleHandlerTask::ZorvaSimpleHandlerTask;
    int32_t OnTaskSendCommand() override;
    void OnTaskGetResponse() override {}
};

class ZorvaAPPMoveByTask : public ZorvaSimpleHandlerTask {
public:
    ZorvaAPPMoveByTask(uint32_t* requestId, const char* deviceId, ZorvaAppContextInternal* context,
                       int32_t x, int32_t y);
    int32_t OnTaskSendCommand() override;
    void OnTaskGetResponse() override {}
    int32_t iX;
    int32_t iY;
};

// PTZ device: the platform's motion control with the step code (from the angle when it is -1:
// 0 → 5, 90 → 1, 180 → 3, 270 → 7, any other → -1) at speed 4/7; otherwise the motor's step
// with the angle.
class ZorvaAPPMoveStepTask : public ZorvaSimpleHandlerTask {
public:
    ZorvaAPPMoveStepTask(uint32_t* requestId, const char* deviceId,
                         ZorvaAppContextInternal* context, int32_t angle = 0,
                         int32_t stepCode = -1);
    int32_t OnTaskSendCommand() override;
    void OnTaskGetResponse() override {}
    int32_t iAngle;
    int32_t iStepCode;
};

class ZorvaAPPSetMicrophoneVolumeTask : public ZorvaSimpleHandlerTask {
public:
    ZorvaAPPSetMicrophoneVolumeTask(uint32_t* requestId, const char* deviceId,
                                    ZorvaAppContextInternal* context, int32_t volume);
    int32_t OnTaskSendCommand() override;
    void OnTaskGetResponse() override {}
    int32_t iVolume;
};

class ZorvaAPPSetSpeakerVolumeTask : public ZorvaSimpleHandlerTask {
public:
    ZorvaAPPSetSpeakerVolumeTask(uint32_t* requestId, const char* deviceId,
                                 ZorvaAppContextInternal* context, int32_t volume);
    int32_t OnTaskSendCommand() override;
    void OnTaskGetResponse() override {}
    int32_t iVolume;
};

// The ids a passthrough task found for its device: in the tree first, else in the cache.
struct ZorvaPassthroughTarget {
    char deviceId[IPC_ID_SIZE] = {};
    char parentId[IPC_ID_SIZE] = {};
    int32_t authEncrypt = 0;
};

// Checks a device user's name and password. With the authentication-encryption flag it asks
// the device's encryption first; type 2 with a key sends the RSA text of "<scrambled>:<nonce>",
// anything else the scrambled password with type 1. On success the plain password goes into
// the tree entry and the cached record. The password is never logged; the plain, scrambled
// and encrypted forms are wiped when the task is done with them. Texts 4, 5 and 19.
class ZorvaAPPDevCheckUserInfoTask : public ZorvaBaseHandlerTask {
public:
    ZorvaAPPDevCheckUserInfoTask(uint32_t* requestId, const char* deviceId,
                                 ZorvaAppContextInternal* context);
    ~ZorvaAPPDevCheckUserInfoTask() override;
    int Execute() override;

    // The device's encryption offer over `link`: the result code; type 1 unless it offers 2
    // with a key. `key` holds KXWIPC_LOGIN_KEY_SIZE bytes, `nonce` KXWIPC_LOGIN_NONCE_SIZE.
    int GetEncryptInfo(int32_t* parameter, int32_t* encryptType, char* key, char* nonce,
                       KXWCOMMHLIPC* link, const char* parentId);

    char pcDeviceID[IPC_ID_SIZE];
    char pcUsername[65];
    char pcPassword[65];
};

// Reads whether the device encrypts its media and keeps it under
// "/dev<id>/IsAuthenticationEnabled". Texts 4, 5 and 19.
class ZorvaAppGetMediaEncryptSwitchTask : public ZorvaBaseHandlerTask {
public:
    ZorvaAppGetMediaEncryptSwitchTask(uint32_t* requestId, const char* deviceId,
                                      ZorvaAppContextInternal* context);
    int Execute() override;

    char pcDeviceID[IPC_ID_SIZE];
};
