/*
 * Sends single requests to a device and turns the replies into task results. The motor, move and
 * volume tasks take the device data from view and return a comm id from OnTaskSendCommand; for PTZ
 * devices some of them go through the platform comm instead of the device link. The user check and
 * the media encryption query do the whole exchange inside Execute: findTarget copies the ids,
 * PassthroughLink provides a temporary link, waitReply blocks for the answer, and
 * PostResultFromStash ends the task. The temporary link has to live until the reply has been read,
 * because the reply is read through it by comm id.
 */
#include "core/tasks/zorvadevicehandlertasks.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "comm/device/kxwcommhlipc.h"
#include "comm/server/kxwcommhlzorva.h"
#include "core/app/zorvaappcontextinternal.h"
#include "core/app/zorvamessagetexts.h"
#include "records/zorvaregiondevice.h"
#include "records/zorvaresultmessage.h"
#include "records/zorvautils.h"
#include "core/store/zorvadevicelistcontext.h"
#include "util/base/kxwlog.h"
#include "util/crypto/kxwpassword.h"
#include "util/crypto/kxwrsa.h"

namespace {

constexpr int kLogModule = 6;
// Texts of the two passthrough tasks.
constexpr int kTextCheckSuccess = 4;
constexpr int kTextCheckFailure = 5;
// The speed of a PTZ step, as the platform takes it.
constexpr float kStepSpeed = 4.0f / 7.0f;

// Requests name this queue as their receiver and waitReply reads from it, so both sides must use
// the same one. A null context gives a null queue.
KXWMsgQueue* commQueue(ZorvaAppContextInternal* context) {
    return context != nullptr ? context->GetCommQueue(1) : nullptr;
}

// Only the four right angles have a code: 90 gives 1, while 45 or 360 gives -1, as angles are
// neither rounded nor wrapped.
int stepCodeOfAngle(int angle) {
    switch (angle) {
        case 0:
            return 5;
        case 90:
            return 1;
        case 180:
            return 3;
        case 270:
            return 7;
        default:
            return -1;
    }
}

// The device's ids: its tree entry first (tree lock), else its cached record (lock 0); the two
// locks are never held together. 0, or -1 when neither knows it.
int findTarget(ZorvaAppContextInternal* context, const char* id, ZorvaPassthroughTarget* out) {
    ZorvaDeviceListContext* devices =
        context != nullptr ? context->GetDeviceListContext() : nullptr;
    // Refused before either lock is taken; out is left untouched.
    if (devices == nullptr || id == nullptr || id[0] == '\0') {
        return -1;
    }
    bool found = false;
    // The entry belongs to the tree, so its fields are copied out while the lock is held and the
    // pointer is not used afterwards.
    devices->LockTree();
    if (const ZorvaRegionDevice* entry = devices->FindRegionDevice(id, 0)) {
        std::snprintf(out->deviceId, sizeof(out->deviceId), "%s", entry->pcDeviceID);
        std::snprintf(out->parentId, sizeof(out->parentId), "%s", entry->pcParentID);
        out->authEncrypt = entry->bAuthEncrypt;
        found = true;
    }
    devices->UnlockTree();
    // The tree entry wins when both places know the device; the cache is asked only after the tree
    // lock is released.
    if (found) {
        return 0;
    }
    devices->LockDevices();
    if (const IPCDevice* device = devices->GetDevice(id, 0, 1)) {
        // The temporary link addresses the device by this id, while the tasks go on finding their
        // records by the id they were given.
        std::snprintf(out->deviceId, sizeof(out->deviceId), "%s", device->GetCloudDeviceID());
        std::snprintf(out->parentId, sizeof(out->parentId), "%s", device->GetParentID());
        out->authEncrypt = device->GetAuthEncrypt();
        found = true;
    }
    devices->UnlockDevices();
    return found ? 0 : -1;
}

// A device link with no connection of its own: every request goes as a platform passthrough
// over the platform comm's engine. Registered with the comm executor while it lives.
class PassthroughLink {
public:
    PassthroughLink(ZorvaAppContextInternal* context, const char* deviceId) : context_(context) {
        KXWCOMMHLZORVA* platform = context->GetPlatformComm();
        CommConfig* schema = context->GetDeviceCommModel();
        // Without a platform comm or schema link_ stays empty, so callers have to test get()
        // before using it.
        if (platform == nullptr || schema == nullptr) {
            return;
        }
        link_ = std::make_unique<KXWCOMMHLIPC>(platform->GetComm(), schema, "", 0, KXWIPC_PROTOCOL);
        link_->SetDeviceID(deviceId);
        if (KXWCOMMEXECUTOR* executor = context->GetCommExecutor()) {
            // A refused registration only leaves registered_ false, so the destructor skips the
            // unregistering; get() still returns the link.
            registered_ = executor->RegisterComm(link_->GetComm()) >= 0;
        }
    }
    // The body runs before link_ is destroyed, so the executor lets go of the comm while the comm
    // still exists.
    ~PassthroughLink() {
        if (registered_) {
            context_->GetCommExecutor()->UnregisterComm(link_->GetComm());
        }
    }
    // Ownership stays here; the pointer is good only as long as this object.
    KXWCOMMHLIPC* get() const { return link_.get(); }

private:
    // Used again in the destructor, so the context has to outlive the link.
    ZorvaAppContextInternal* context_;
    std::unique_ptr<KXWCOMMHLIPC> link_;
    bool registered_ = false;
};

// Waits for the reply of `commId` on the internal-comm queue: the mapped result, the peer code
// into `parameter`.
int waitReply(ZorvaAppContextInternal* context, int commId, int32_t* parameter) {
    // Blocks the calling thread for up to ZORVA_HANDLER_WAIT_POLLS polls. The message itself is
    // dropped: a caller that needs the content reads it from the link by comm id once the code is
    // 0.
    ZorvaResultMessage reply{};
    int peer = 0;
    const int code = ZorvaUtils::WaitResult(&peer, commId, ZORVA_HANDLER_WAIT_POLLS, &reply.msg,
                                            commQueue(context));
    *parameter = peer;
    return code;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Motor and audio tasks

int32_t ZorvaAPPGetAudioConfigVolumeTask::OnTaskSendCommand() {
    if (!view.link) {
        return -1;
    }
    // Asks only for the parts the device has, by its speaker and microphone flags.
    return view.link->GetAudioConfig(view.speaker ? 1 : 0, view.microphone ? 1 : 0,
                                     commQueue(pAppContext), ZorvaDeviceRoute(view.parentId, -1));
}

void ZorvaAPPGetAudioConfigVolumeTask::OnTaskGetResponse() {
    if (iError != 0) {
        return;
    }
    KXWAudioConfig_s speaker{};
    KXWAudioConfig_s microphone{};
    // The reader's own code is kept in iRval, while iError gets the general failure.
    iRval = view.link->OnGetAudioConfig(iCommID, &speaker, &microphone);
    if (iRval != 0) {
        iError = ZORVA_EC_FAILED;
        return;
    }
    // The record is looked up again, as it may have left the cache during the exchange; the
    // outcome of that lookup becomes the task's result.
    iError = WithDevice([&](IPCDevice* device) {
        device->GetAudioConfig()->MicrophoneVolume = microphone.volume;
        device->GetAudioConfig()->SpeakerVolume = speaker.volume;
    });
}

int32_t ZorvaAPPManualCalibrateTask::OnTaskSendCommand() {
    const KXWIPCRoute_s route = ZorvaDeviceRoute(view.parentId, -1);
    // Tested before the link, because the platform reset does not need one. A home position mode
    // above 0 also wins over calibrate_supported.
    if (view.ptz && view.ptzCapability.home_position_mode > 0) {
        KXWCOMMHLZORVA* platform = pAppContext->GetPlatformComm();
        return platform != nullptr ? platform->Reset(pcDeviceID, commQueue(pAppContext)) : -1;
    }
    if (!view.link) {
        return -1;
    }
    // The remaining PTZ devices use the PTZ calibration when they report it; all others get the
    // plain motor calibration.
    if (view.ptz && view.ptzCapability.calibrate_supported > 0) {
        return view.link->PtzManualCalibrate(commQueue(pAppContext), route);
    }
    return view.link->ManualCalibrate(commQueue(pAppContext), route);
}

int32_t ZorvaAPPMotorStopTask::OnTaskSendCommand() {
    // The same platform call that starts a step in ZorvaAPPMoveStepTask, here with zero code,
    // action and speed.
    if (view.ptz) {
        KXWCOMMHLZORVA* platform = pAppContext->GetPlatformComm();
        return platform != nullptr
                   ? platform->MotionCtrl(pcDeviceID, 0, 0, 0.0f, commQueue(pAppContext))
                   : -1;
    }
    if (!view.link) {
        return -1;
    }
    return view.link->MotorStop(commQueue(pAppContext), ZorvaDeviceRoute(view.parentId, -1));
}

ZorvaAPPMoveByTask::ZorvaAPPMoveByTask(uint32_t* requestId, const char* deviceId,
                                       ZorvaAppContextInternal* context, int32_t x, int32_t y)
    : ZorvaSimpleHandlerTask(requestId, deviceId, context), iX(x), iY(y) {}

// view.ptz is not consulted here: the offsets go over the device link for either kind of device.
int32_t ZorvaAPPMoveByTask::OnTaskSendCommand() {
    if (!view.link) {
        return -1;
    }
    return view.link->MotorMove(iX, iY, commQueue(pAppContext), ZorvaDeviceRoute(view.parentId, -1),
                                nullptr);
}

ZorvaAPPMoveStepTask::ZorvaAPPMoveStepTask(uint32_t* requestId, const char* deviceId,
                                           ZorvaAppContextInternal* context, int32_t angle,
                                           int32_t stepCode)
    : ZorvaSimpleHandlerTask(requestId, deviceId, context), iAngle(angle), iStepCode(stepCode) {}

int32_t ZorvaAPPMoveStepTask::OnTaskSendCommand() {
    if (view.ptz) {
        // -1 means the caller gave no code, so it is derived from the angle and kept in iStepCode;
        // a given code is used as it is and iAngle is then ignored.
        if (iStepCode == -1) {
            iStepCode = stepCodeOfAngle(iAngle);
        }
        KXWCOMMHLZORVA* platform = pAppContext->GetPlatformComm();
        return platform != nullptr ? platform->MotionCtrl(pcDeviceID, iStepCode, 1, kStepSpeed,
                                                          commQueue(pAppContext))
                                   : -1;
    }
    if (!view.link) {
        return -1;
    }
    // The motor request takes the angle itself, so iStepCode plays no part here.
    return view.link->MotorMoveStep(iAngle, commQueue(pAppContext),
                                    ZorvaDeviceRoute(view.parentId, -1), nullptr);
}

ZorvaAPPSetMicrophoneVolumeTask::ZorvaAPPSetMicrophoneVolumeTask(uint32_t* requestId,
                                                                 const char* deviceId,
                                                                 ZorvaAppContextInternal* context,
                                                                 int32_t volume)
    : ZorvaSimpleHandlerTask(requestId, deviceId, context), iVolume(volume) {}

int32_t ZorvaAPPSetMicrophoneVolumeTask::OnTaskSendCommand() {
    if (!view.link) {
        return -1;
    }
    // iVolume goes out as the caller gave it; this method applies no range.
    return view.link->SetMicrophoneVolume(iVolume, commQueue(pAppContext),
                                          ZorvaDeviceRoute(view.parentId, -1));
}

ZorvaAPPSetSpeakerVolumeTask::ZorvaAPPSetSpeakerVolumeTask(uint32_t* requestId,
                                                           const char* deviceId,
                                                           ZorvaAppContextInternal* context,
                                                           int32_t volume)
    : ZorvaSimpleHandlerTask(requestId, deviceId, context), iVolume(volume) {}

int32_t ZorvaAPPSetSpeakerVolumeTask::OnTaskSendCommand() {
    if (!view.link) {
        return -1;
    }
    // As for the microphone, the value is passed on without a range of its own.
    return view.link->SetSpeakerVolume(iVolume, commQueue(pAppContext),
                                       ZorvaDeviceRoute(view.parentId, -1));
}

// ---------------------------------------------------------------------------------------------
// ZorvaAPPDevCheckUserInfoTask

ZorvaAPPDevCheckUserInfoTask::ZorvaAPPDevCheckUserInfoTask(uint32_t* requestId,
                                                           const char* deviceId,
                                                           ZorvaAppContextInternal* context)
    : ZorvaBaseHandlerTask(requestId, context), pcDeviceID{}, pcUsername{}, pcPassword{} {
    // The user name and password start empty and are not constructor arguments, so they have to be
    // filled in before Execute runs.
    std::snprintf(pcDeviceID, sizeof(pcDeviceID), "%s", deviceId != nullptr ? deviceId : "");
}

// Covers a task destroyed without having run; Execute wipes the password itself at its end.
// OPENSSL_cleanse is used because a plain memset before the end of an object's life may be
// optimised away.
ZorvaAPPDevCheckUserInfoTask::~ZorvaAPPDevCheckUserInfoTask() {
    OPENSSL_cleanse(pcPassword, sizeof(pcPassword));
}

// Type 1 and a zero parameter are set before anything can fail, so a caller may ignore the return
// value and still use encryptType.
int ZorvaAPPDevCheckUserInfoTask::GetEncryptInfo(int32_t* parameter, int32_t* encryptType,
                                                 char* key, char* nonce, KXWCOMMHLIPC* link,
                                                 const char* parentId) {
    *encryptType = 1;
    *parameter = 0;
    const int commId = link->GetEncryptInfo(commQueue(pAppContext), ZorvaDeviceRoute(parentId, -1));
    if (commId <= 0) {
        KXWLogPrint(kLogModule, 2, "Failed to get encrypt info\n");
        return -1;
    }
    const int code = waitReply(pAppContext, commId, parameter);
    if (code != 0) {
        return code;
    }
    // Type 2 takes both the device's offer and a key: an offer of 2 with an empty key stays type
    // 1.
    int offered = 0;
    if (link->OnGetEncryptInfo(commId, &offered, key, nonce) != 0) {
        return -1;
    }
    *encryptType = offered == 2 && key[0] != '\0' ? 2 : 1;
    return 0;
}

int ZorvaAPPDevCheckUserInfoTask::Execute() {
    ZorvaPassthroughTarget target;
    // The default for the paths that send nothing: an unknown device, no link, or a password that
    // cannot be encoded.
    iError = ZORVA_EC_FAILED;
    if (findTarget(pAppContext, pcDeviceID, &target) == 0) {
        PassthroughLink link(pAppContext, target.deviceId);
        // Declared outside the branch below so that one set of wipes covers its success and
        // failure paths alike.
        char encoded[kKXWRsaMaxCipherText] = {};
        char sealed[kKXWRsaMaxCipherText] = {};
        char plain[kKXWRsaMaxCipherText + KXWIPC_LOGIN_NONCE_SIZE] = {};
        char key[KXWIPC_LOGIN_KEY_SIZE] = {};
        char nonce[KXWIPC_LOGIN_NONCE_SIZE] = {};
        if (link.get() != nullptr && KXWPasswordEncode(pcPassword, encoded) == 0) {
            int32_t encryptType = 1;
            // Points into encoded or, later, sealed, so neither buffer may be wiped before
            // CheckUserInfo has been called.
            const char* password = encoded;
            // A device without the flag is not asked at all and gets type 1.
            if (target.authEncrypt != 0) {
                // A failed encryption query does not stop the check: type 1 then.
                GetEncryptInfo(&iRval, &encryptType, key, nonce, link.get(), target.parentId);
            }
            if (encryptType == 2) {
                // The nonce is joined to the encoded password before encryption: "ab" with nonce
                // "7" gives "ab:7" and length 4.
                const int length = std::snprintf(plain, sizeof(plain), "%s:%s", encoded, nonce);
                if (length > 0 && length <= kKXWRsaMaxPlainLength &&
                    KXWRsaPublicEncrypt(key, plain, length, sealed) > 0) {
                    // Switched only after the encryption succeeded, so password and encryptType
                    // always describe the same form.
                    password = sealed;
                } else {
                    // A key the helper refuses (larger than 1024 bits) or a text too long for
                    // one block: the device gets the scrambled form, as without a key.
                    encryptType = 1;
                }
            }
            const int commId =
                link.get()->CheckUserInfo(pcUsername, password, encryptType, commQueue(pAppContext),
                                          ZorvaDeviceRoute(target.parentId, -1), nullptr);
            if (commId <= 0) {
                KXWLogPrint(kLogModule, 2, "Failed to check user info\n");
                iError = ZORVA_EC_FAILED;
            } else {
                // Overwrites whatever code the encryption query left in iRval, so the result
                // carries that of the check itself.
                iError = waitReply(pAppContext, commId, &iRval);
            }
        }
        OPENSSL_cleanse(encoded, sizeof(encoded));
        OPENSSL_cleanse(sealed, sizeof(sealed));
        OPENSSL_cleanse(plain, sizeof(plain));
        // The password is stored only once the device has accepted it, and as given, not in its
        // encoded form. The tree entry is updated first and its lock released before the cached
        // record is touched, which keeps the two locks apart. A device missing from either place
        // is skipped without changing the result.
        if (iError == 0) {
            ZorvaDeviceListContext* devices = pAppContext->GetDeviceListContext();
            devices->LockTree();
            if (ZorvaRegionDevice* entry = devices->FindRegionDevice(pcDeviceID, 0)) {
                entry->SetPassword(pcPassword);
            }
            devices->UnlockTree();
            ZorvaWithDevice(devices, pcDeviceID,
                            [this](IPCDevice* device) { device->SetPassword(pcPassword); });
        }
    }
    // Has to follow the two SetPassword calls above, which still read it.
    OPENSSL_cleanse(pcPassword, sizeof(pcPassword));
    return PostResultFromStash(kTextCheckSuccess, kTextCheckFailure, ZORVA_TEXT_NETWORK_TIMEOUT,
                               ZORVA_RESULT_PLAIN, -1, -1, nullptr);
}

// ---------------------------------------------------------------------------------------------
// ZorvaAppGetMediaEncryptSwitchTask

ZorvaAppGetMediaEncryptSwitchTask::ZorvaAppGetMediaEncryptSwitchTask(
    uint32_t* requestId, const char* deviceId, ZorvaAppContextInternal* context)
    : ZorvaBaseHandlerTask(requestId, context), pcDeviceID{} {
    std::snprintf(pcDeviceID, sizeof(pcDeviceID), "%s", deviceId != nullptr ? deviceId : "");
}

int ZorvaAppGetMediaEncryptSwitchTask::Execute() {
    ZorvaPassthroughTarget target;
    // Stands when the device is unknown, no link could be made or the request did not go out.
    iError = ZORVA_EC_FAILED;
    if (findTarget(pAppContext, pcDeviceID, &target) == 0) {
        // Lives to the end of this block, so it is still there when OnGetMediaEncrypt reads the
        // reply below.
        PassthroughLink link(pAppContext, target.deviceId);
        const int commId =
            link.get() != nullptr
                ? link.get()->GetMediaEncrypt(commQueue(pAppContext),
                                              ZorvaDeviceRoute(target.parentId, -1), nullptr)
                : -1;
        if (commId > 0) {
            iError = waitReply(pAppContext, commId, &iRval);
            if (iError == 0) {
                int enabled = 0;
                // The reader's code becomes the task's result directly, so a reply that cannot be
                // read ends the task as a failure.
                iError = link.get()->OnGetMediaEncrypt(commId, &enabled);
                if (iError == 0) {
                    // Reached only with a reply that was read in full; on a failure the context is
                    // not told anything. The record is named by the task's own id, not by
                    // target.deviceId.
                    pAppContext->SetAuthenticationEnabled(pcDeviceID, enabled);
                }
            }
        }
    }
    // Each path through the method ends here, so a result is posted even when nothing was sent.
    return PostResultFromStash(kTextCheckSuccess, kTextCheckFailure, ZORVA_TEXT_NETWORK_TIMEOUT,
                               ZORVA_RESULT_PLAIN, -1, -1, nullptr);
}
