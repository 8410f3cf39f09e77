#include "core/onboarding/zorvadevicelogintasks.h"

#include <cstdio>
#include <cstring>

#include "core/app/zorvaappcontextinternal.h"
#include "core/app/zorvamessagetexts.h"
#include "core/store/zorvadevicelistcontext.h"
#include "records/zorvautils.h"
#include "util/base/kxwlog.h"
#include "util/crypto/kxwpassword.h"
#include "util/crypto/kxwrsa.h"

namespace {

constexpr int kLogModule = 6;

constexpr int kStepProbe = 11;
constexpr int kStepLogin = 12;
constexpr int kStepEncryptInfo = 11;
constexpr int kStepChangeUser = 12;
constexpr int kStepMediaEncrypt = 13;
// The login again with the new password before the media-encryption switch.
constexpr int kStepReloginProbe = 14;
constexpr int kStepRelogin = 15;

// Texts of the result messages.
constexpr int kTextStarted = 0;
constexpr int kTextSuccess = 16;
constexpr int kTextFailure = 17;
constexpr int kTextTimeout = 19;

// The wrong-login codes: the second is the same refusal under the older code.
constexpr int kWrongLogin = -40401;
constexpr int kWrongLoginOld = -40410;
// The result of a login whose account is not in the "root" group.
constexpr int kNotRoot = -12;
// A scrambled password, or that and a nonce, fits well under this.
constexpr int kPlainTextSize = 160;

void copyText(char* out, size_t size, const char* text) {
    std::snprintf(out, size, "%s", text != nullptr ? text : "");
}

KXWMsgQueue* commQueue(ZorvaAppContextInternal* context) {
    return context != nullptr ? context->GetCommQueue(1) : nullptr;
}

// RSA of `plain` with the PEM key into `out` (ZORVA_RSA_TEXT_SIZE bytes). True when it worked.
bool encryptWithKey(const char* key, const char* plain, char* out) {
    const int length = static_cast<int>(std::strlen(plain));
    return KXWRsaPublicEncrypt(key, plain, length, out) > 0;
}

// Reads the login parameters of a refused empty login into `encryptType`, `key` and `nonce`.
// False when the device asks for the RSA form without a key: sending the scrambled form instead
// would hand out a reversible password.
bool readLoginOffer(KXWCOMMHLIPC* link, int commId, int32_t* encryptType, char* key, char* nonce) {
    int offered = 1;
    link->OnLogin(commId, nullptr, &offered, key, nonce);
    if (offered == 2 && key[0] == '\0') {
        return false;
    }
    *encryptType = offered == 2 ? 2 : 1;
    return true;
}

// After a refused empty login: takes its offer and goes on with `nextStep`, or fails the task
// (logging `refusal`) when the offer is not usable.
void takeLoginOffer(ZorvaBaseExecutorTask* task, KXWCOMMHLIPC* link, int32_t* encryptType,
                    char* key, char* nonce, int nextStep, const char* refusal) {
    if (!readLoginOffer(link, task->iCommID, encryptType, key, nonce)) {
        KXWLogPrint(kLogModule, 2, "%s", refusal);
        task->iError = ZORVA_EC_FAILED;
        task->iRval = 0;
        task->Finish(-1);
        return;
    }
    task->iError = ZORVA_EC_OK;
    task->iRval = 0;
    task->Finish(nextStep);
}

// The login with `password` in the form the device asked for: with encrypt type 2 the RSA text
// of "<scrambled>:<nonce>" under the device key, else the scrambled password; an empty password
// logs in with the no-password word. ZORVA_NO_COMM_ID when the RSA encryption failed and
// nothing was sent: an empty password text would only be refused by the device.
int32_t sendPasswordLogin(KXWCOMMHLIPC* link, const char* user, const char* password,
                          int32_t encryptType, const char* key, const char* nonce,
                          KXWMsgQueue* receiver) {
    const KXWIPCRoute_s route = ZorvaOnboardRoute();
    if (password[0] == '\0') {
        return link->LoginNoPassword(user, encryptType, receiver, route);
    }
    char encoded[ZORVA_DEVICE_PASSWORD_SIZE] = {};
    KXWPasswordEncode(password, encoded);
    if (encryptType != 2) {
        const int sent = link->LoginWithPassword(user, encoded, encryptType, receiver, route);
        std::memset(encoded, 0, sizeof(encoded));
        return sent;
    }
    char plain[kPlainTextSize] = {};
    std::snprintf(plain, sizeof(plain), "%s:%s", encoded, nonce);
    char text[ZORVA_RSA_TEXT_SIZE] = {};
    const bool encrypted = encryptWithKey(key, plain, text);
    std::memset(plain, 0, sizeof(plain));
    std::memset(encoded, 0, sizeof(encoded));
    if (!encrypted) {
        return ZORVA_NO_COMM_ID;
    }
    const int sent = link->LoginWithPassword(user, text, 2, receiver, route);
    std::memset(text, 0, sizeof(text));
    return sent;
}

}  // namespace

KXWIPCRoute_s ZorvaOnboardRoute() {
    KXWIPCRoute_s route{};
    route.iPassthroughMode = 0;
    route.iChannel = -1;
    std::snprintf(route.szSubDevice, sizeof(route.szSubDevice), "-1");
    return route;
}

// ---------------------------------------------------------------------------------------------
// ZorvaDeviceLoginTask

ZorvaDeviceLoginTask::ZorvaDeviceLoginTask(uint32_t* requestId, ZorvaAppContextInternal* context,
                                           IPCDevice* device)
    : ZorvaSimpleBaseExecutorTask(requestId, context),
      szUser{},
      szPassword{},
      pDevice(device),
      iEncryptType(1),
      szKey{},
      szNonce{},
      bNoPassword(0) {
    // The device is not the signed-in server: its refusals say nothing about the session.
    bSessionCheck = false;
    iStep = kStepProbe;
    iState = STATE_SEND_COMMAND;
}

int32_t ZorvaDeviceLoginTask::OnTaskSendCommand(int step) {
    KXWCOMMHLIPC* link = pDevice != nullptr ? pDevice->GetCommHL() : nullptr;
    if (link == nullptr) {
        return -1;
    }
    KXWMsgQueue* receiver = commQueue(pAppContext);
    const KXWIPCRoute_s route = ZorvaOnboardRoute();
    if (step == kStepProbe) {
        return link->LoginNull(receiver, route);
    }
    const int32_t sent =
        sendPasswordLogin(link, szUser, szPassword, iEncryptType, szKey, szNonce, receiver);
    if (sent == ZORVA_NO_COMM_ID) {
        KXWLogPrint(kLogModule, 2, "ZorvaDeviceLoginTask:: password encryption failed\n");
        iError = ZORVA_EC_FAILED;
        Finish(-1);
    }
    return sent;
}

int ZorvaDeviceLoginTask::checkUserGroup() {
    KXWCOMMHLIPC* link = pDevice != nullptr ? pDevice->GetCommHL() : nullptr;
    char group[KXWIPC_USER_GROUP_SIZE] = {};
    if (link == nullptr || link->OnLogin(iCommID, group, nullptr, nullptr, nullptr) != 0) {
        return ZORVA_EC_FAILED;
    }
    return std::strcmp(group, "root") == 0 ? ZORVA_EC_OK : kNotRoot;
}

void ZorvaDeviceLoginTask::OnTaskGetResponse(int step) {
    KXWCOMMHLIPC* link = pDevice != nullptr ? pDevice->GetCommHL() : nullptr;
    if (step == kStepProbe) {
        if (iError == ZORVA_EC_PEER_ERROR && link != nullptr) {
            takeLoginOffer(this, link, &iEncryptType, szKey, szNonce, kStepLogin,
                           "ZorvaDeviceLoginTask:: encrypt type 2 without a key, not sent\n");
            return;
        }
        if (iError == ZORVA_EC_OK) {
            bNoPassword = 1;
            iError = checkUserGroup();
        }
        Finish(-1);
        return;
    }
    if (iError == ZORVA_EC_OK) {
        iError = checkUserGroup();
    } else if (iRval == kWrongLogin && link != nullptr) {
        // The engine keeps the "data" of a wrong-login refusal: its "code" is the precise one.
        int code = 0;
        link->GetLockInfo(&code, nullptr, nullptr);
        if (code != 0) {
            iRval = code;
        }
    }
    Finish(-1);
}

void ZorvaDeviceLoginTask::OnTaskStop() {
    int64_t hasPassword = 0;
    if (iError == ZORVA_EC_PEER_ERROR) {
        if (iRval == kWrongLogin || iRval == kWrongLoginOld) {
            iRval = kWrongLogin;
            KXWLogPrint(kLogModule, 2,
                        "ZorvaOnboardSmartConfigTask:: dev login failed! iRval: %d\n", kWrongLogin);
        } else {
            char text[KXWCOMM_MESSAGE_SIZE] = {};
            KXWCOMMHLIPC* link = pDevice != nullptr ? pDevice->GetCommHL() : nullptr;
            if (link != nullptr) {
                link->GetErrorMessage(iRval, text, nullptr);
            }
            KXWLogPrint(kLogModule, 2,
                        "ZorvaOnboardSmartConfigTask:: dev login failed! iRval: %d (%s)\n", iRval,
                        text);
        }
    } else if (iError != ZORVA_EC_OK) {
        KXWLogPrint(kLogModule, 2, "ZorvaOnboardSmartConfigTask:: dev login failed! iError: %d\n",
                    iError);
    } else {
        ZorvaDeviceListContext* devices =
            pAppContext != nullptr ? pAppContext->GetDeviceListContext() : nullptr;
        if (devices != nullptr) {
            devices->LockDevices();
        }
        hasPassword = bNoPassword == 0 && szPassword[0] != '\0' ? 1 : 0;
        KXWLogPrint(kLogModule, 3, "ZorvaOnboardSmartConfigTask:: dev login success! bHasPwd: %d\n",
                    static_cast<int>(hasPassword));
        if (pDevice != nullptr) {
            pDevice->SetPassword(hasPassword != 0 ? szPassword : "");
        }
        if (devices != nullptr) {
            devices->UnlockDevices();
        }
    }
    PostResultFromStash(kTextStarted, kTextFailure, kTextTimeout, ZORVA_RESULT_VALUE64, 0,
                        hasPassword, nullptr);
}

// ---------------------------------------------------------------------------------------------
// ZorvaSetDevicePasswordTask

ZorvaSetDevicePasswordTask::ZorvaSetDevicePasswordTask(uint32_t* requestId,
                                                       ZorvaAppContextInternal* context,
                                                       const char* deviceId)
    : ZorvaSimpleBaseExecutorTask(requestId, context),
      szUser{},
      szOldPassword{},
      szNewPassword{},
      szEncodedOld{},
      szEncodedNew{},
      szVerification{},
      iVerification(0),
      szDeviceID{},
      iEncryptType(1),
      szKey{},
      szNonce{} {
    bSessionCheck = false;
    copyText(szDeviceID, sizeof(szDeviceID), deviceId);
}

bool ZorvaSetDevicePasswordTask::lookUp(int* authEncrypt, int* mediaEncrypt) {
    ZorvaDeviceListContext* devices =
        pAppContext != nullptr ? pAppContext->GetDeviceListContext() : nullptr;
    if (devices == nullptr || szDeviceID[0] == '\0') {
        return false;
    }
    devices->LockDevices();
    IPCDevice* record = devices->GetDevice(szDeviceID, 0, 1);
    if (record != nullptr) {
        m_link = record->ShareCommHL();
        if (authEncrypt != nullptr) {
            *authEncrypt = record->GetAuthEncrypt();
        }
        if (mediaEncrypt != nullptr) {
            *mediaEncrypt = record->GetMediaEncryptSupport();
        }
    }
    devices->UnlockDevices();
    return record != nullptr;
}

void ZorvaSetDevicePasswordTask::OnTaskStart() {
    KXWPasswordEncode(szNewPassword, szEncodedNew);
    KXWPasswordEncode(szOldPassword, szEncodedOld);
    int authEncrypt = 0;
    if (!lookUp(&authEncrypt, nullptr)) {
        iError = ZORVA_EC_FAILED;
        Finish(-1);
        return;
    }
    iStep = authEncrypt != 0 ? kStepEncryptInfo : kStepChangeUser;
}

int32_t ZorvaSetDevicePasswordTask::sendChangeUserInfo(KXWMsgQueue* receiver) {
    char ciphertext[ZORVA_RSA_TEXT_SIZE] = {};
    const int cipherLength = ZorvaUtils::EncryptWithBindKeyA(
        szNewPassword, static_cast<int>(std::strlen(szNewPassword)), ciphertext);
    const KXWIPCRoute_s route = ZorvaOnboardRoute();
    if (iEncryptType != 2) {
        return m_link->ChangeUserInfo(szUser, szEncodedOld, szEncodedNew, "root", "", nullptr,
                                      nullptr, 1, 0, iVerification, szVerification, receiver,
                                      route);
    }
    char plain[kPlainTextSize] = {};
    std::snprintf(plain, sizeof(plain), "%s:%s", szEncodedOld, szNonce);
    char oldText[ZORVA_RSA_TEXT_SIZE] = {};
    char newText[ZORVA_RSA_TEXT_SIZE] = {};
    const bool encrypted = cipherLength > 0 && encryptWithKey(szKey, plain, oldText) &&
                           encryptWithKey(szKey, szEncodedNew, newText);
    std::memset(plain, 0, sizeof(plain));
    if (!encrypted) {
        KXWLogPrint(kLogModule, 2, "ZorvaSetDevicePasswordTask:: password encryption failed\n");
        iError = ZORVA_EC_FAILED;
        Finish(-1);
        return ZORVA_NO_COMM_ID;
    }
    return m_link->ChangeUserInfo(szUser, oldText, newText, "root", "", ciphertext, szNonce, 2, 0,
                                  iVerification, szVerification, receiver, route);
}

int32_t ZorvaSetDevicePasswordTask::OnTaskSendCommand(int step) {
    if (!lookUp(nullptr, nullptr)) {
        iError = ZORVA_EC_FAILED;
        Finish(-1);
        return ZORVA_NO_COMM_ID;
    }
    if (!m_link) {
        return -1;
    }
    KXWMsgQueue* receiver = commQueue(pAppContext);
    switch (step) {
        case kStepEncryptInfo:
            return m_link->GetEncryptInfo(receiver, ZorvaOnboardRoute());
        case kStepChangeUser:
            return sendChangeUserInfo(receiver);
        case kStepReloginProbe:
            return m_link->LoginNull(receiver, ZorvaOnboardRoute());
        case kStepRelogin: {
            const int32_t sent = sendPasswordLogin(m_link.get(), szUser, szNewPassword,
                                                   iEncryptType, szKey, szNonce, receiver);
            if (sent == ZORVA_NO_COMM_ID) {
                KXWLogPrint(kLogModule, 2,
                            "ZorvaSetDevicePasswordTask:: password encryption failed\n");
                iError = ZORVA_EC_FAILED;
                Finish(-1);
            }
            return sent;
        }
        case kStepMediaEncrypt:
            return m_link->SetMediaEncrypt(1, receiver, ZorvaOnboardRoute());
        default:
            iError = ZORVA_EC_FAILED;
            Finish(-1);
            return ZORVA_NO_COMM_ID;
    }
}

void ZorvaSetDevicePasswordTask::OnTaskGetResponse(int step) {
    switch (step) {
        case kStepEncryptInfo: {
            int offered = 1;
            if (iError == ZORVA_EC_OK && m_link) {
                m_link->OnGetEncryptInfo(iCommID, &offered, szKey, szNonce);
            }
            if (offered == 2 && szKey[0] == '\0') {
                // The device asks for the RSA form without a key: the scrambled passwords are
                // not sent in its place.
                KXWLogPrint(kLogModule, 2,
                            "ZorvaSetDevicePasswordTask:: encrypt type 2 without a key\n");
                iError = ZORVA_EC_FAILED;
                iRval = 0;
                Finish(-1);
                return;
            }
            iEncryptType = offered == 2 ? 2 : 1;
            // A refused offer is not the task's failure: the plain form follows.
            iError = ZORVA_EC_OK;
            iRval = 0;
            Finish(kStepChangeUser);
            return;
        }
        case kStepChangeUser: {
            if (iError != ZORVA_EC_OK) {
                Finish(-1);
                return;
            }
            pAppContext->SetAuthenticationCompleted(szDeviceID, 1);
            int mediaEncrypt = 0;
            if (!lookUp(nullptr, &mediaEncrypt)) {
                iError = ZORVA_EC_FAILED;
                Finish(-1);
                return;
            }
            // The device ends the session with the old password (and the link forgets its
            // token): the switch needs a login with the new one first.
            Finish(mediaEncrypt != 0 ? kStepReloginProbe : -1);
            return;
        }
        case kStepReloginProbe: {
            if (iError == ZORVA_EC_OK) {
                // The device took the empty login: its session carries the switch.
                Finish(kStepMediaEncrypt);
                return;
            }
            if (iError != ZORVA_EC_PEER_ERROR || !m_link) {
                Finish(-1);
                return;
            }
            // The offer of the login replaces that of the change, which is done.
            szKey[0] = '\0';
            szNonce[0] = '\0';
            takeLoginOffer(this, m_link.get(), &iEncryptType, szKey, szNonce, kStepRelogin,
                           "ZorvaSetDevicePasswordTask:: encrypt type 2 without a key\n");
            return;
        }
        case kStepRelogin:
            Finish(iError == ZORVA_EC_OK ? kStepMediaEncrypt : -1);
            return;
        default:
            Finish(-1);
            return;
    }
}

void ZorvaSetDevicePasswordTask::OnTaskStop() {
    m_link.reset();
    PostResultFromStash(kTextSuccess, kTextFailure, kTextTimeout, ZORVA_RESULT_PLAIN, 0, 0,
                        nullptr);
}
