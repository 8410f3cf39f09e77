/*
 * Registers the app for push messages and passes received notices on, as a state machine that
 * Execute moves one step per call. Android and Windows apply for a token, collect it with the
 * server URL, upload it, open the push connection, log in and then receive; iOS only uploads its
 * device token and text. A request is sent in one pass and its reply polled in later ones, with
 * the comm id kept in between. The steps share these ids, the send clock, the token and the URL.
 * When the token or connection proves unusable, ResetPushState clears them and the application
 * starts again.
 */
#include "core/app/alertnotificationpushtask.h"

#include <cstdlib>

#include "comm/cloud/kxwcommhlcloud.h"
#include "comm/server/kxwcommhlzorvacloud.h"
#include "comm/server/kxwpushrecords.h"
#include "core/app/zorvaappcontextinternal.h"
#include "core/app/zorvapushmanager.h"
#include "records/zorvaresultmessage.h"
#include "records/zorvautils.h"
#include "core/store/zorvastaticdata.h"
#include "util/base/kxwclock.h"
#include "util/base/kxwlog.h"
#include "util/crypto/kxwbuiltinsecrets.h"
#include "util/crypto/kxwevpaes.h"

using namespace PushTaskNS;

namespace {

constexpr int kPushLogModule = 13;

// The clock now() uses unless pfnNowSeconds is set. Ticks are cut to whole seconds, so 3999 gives
// 3.
int64_t monotonicSeconds() {
    return static_cast<int64_t>(KXWGetTickCount() / 1000);
}

// Null without a context, and also when its cloud comm object is of another type, so callers have
// to test the result.
KXWCOMMHLZORVACLOUD* managementComm(ZorvaAppContextInternal* context) {
    return context != nullptr ? dynamic_cast<KXWCOMMHLZORVACLOUD*>(context->GetZorvaCloudComm())
                              : nullptr;
}

}  // namespace

AlertNotificationPushTask::AlertNotificationPushTask(uint32_t* requestId,
                                                     ZorvaAppContextInternal* context)
    : ZorvaBaseExecutorTask(requestId, context) {
    iState = STATE_TASK_START;
    // Only iOS has its token from the start; Android and Windows get theirs through
    // stepApplyForToken.
    if (context != nullptr && context->GetPushPlatformCode() == ZORVA_PUSH_PLATFORM_IOS) {
        iOSDeviceToken = context->GetAppIdentity()->szDeviceID;
    }
}

AlertNotificationPushTask::~AlertNotificationPushTask() {
    // The connection that stepInitComm opens belongs to the comm object and not to this task, so
    // it has to be switched off here. The call is made whatever state was reached.
    KXWCOMMHLZORVACLOUD* comm = managementComm(pAppContext);
    if (comm != nullptr) {
        comm->DisablePush();
    }
    iApplyForPushTokenCommID = iPostAppInfoCommID = iInitSSLCommID = iLoginPushServerCommID = 0;
}

int64_t AlertNotificationPushTask::now() const {
    return pfnNowSeconds != nullptr ? pfnNowSeconds() : monotonicSeconds();
}

int AlertNotificationPushTask::platform() const {
    return pAppContext != nullptr ? pAppContext->GetPushPlatformCode() : 0;
}

bool AlertNotificationPushTask::isAndroidOrWindows() const {
    const int code = platform();
    return code == ZORVA_PUSH_PLATFORM_ANDROID || code == ZORVA_PUSH_PLATFORM_WINDOWS;
}

// Signs the text {name=value,name=value} with HMAC-SHA1 and returns 40 hex digits, or an empty
// string for no pairs, no key or a failed digest. The map sorts by name, so the order in which a
// caller lists the pairs does not matter: b=2 and a=1 give {a=1,b=2}.
std::string AlertNotificationPushTask::getSignature(const std::map<std::string, std::string>& pairs,
                                                    const std::string& key) {
    if (pairs.empty() || key.empty()) {
        return "";
    }
    std::string input = "{";
    for (const auto& [name, value] : pairs) {
        // Before the first pair the text holds just the brace, so its size is 1 and no comma is
        // added.
        if (input.size() > 1) {
            input += ',';
        }
        input += name + "=" + value;
    }
    input += '}';
    // SHA-1 yields 20 bytes, hence 40 hex digits and one place for the terminating zero.
    char digest[41] = {};
    if (KXWHmacSha1Hex(digest, key.c_str(), input.c_str()) != 40) {
        return "";
    }
    // The application id stays out of the log like the key: its value is masked in the input.
    std::string logged = "{";
    for (const auto& [name, value] : pairs) {
        if (logged.size() > 1) {
            logged += ',';
        }
        logged += name + "=" + (name == "appId" ? std::string("***") : value);
    }
    logged += '}';
    KXWLogPrint(kPushLogModule, 3, "ZorvaPushTasks:  getSignature() inputData: %s \n",
                logged.c_str());
    KXWLogPrint(kPushLogModule, 3, "ZorvaPushTasks:  Hmacsha1Encrypted Signature: %s \n", digest);
    return digest;
}

// Sends nothing itself: it gathers the fields and the signature that the application, the upload
// and the login use later. No later step returns to the start state, so every new token
// application reuses these values.
void AlertNotificationPushTask::PostAppInfo() {
    const ZorvaAppIdentity* identity = pAppContext->GetAppIdentity();
    termId = identity->szTerminalID;
    osType = identity->szOSType;
    osVer = identity->szOSVersion;
    appVer = identity->szAppVersion;
    appVersionCode = identity->szAppVersionCode;
    appId = KXWGetBuiltinSecret(KXW_SETTING_PUSH_APP_ID);
    protocolVersion = "1.0";
    // Computed last because it covers the seven fields set above; a change to one of them needs a
    // new signature.
    signature = getSignature({{"appId", appId},
                              {"appVer", appVer},
                              {"appVersionCode", appVersionCode},
                              {"osType", osType},
                              {"osVer", osVer},
                              {"protocolVersion", protocolVersion},
                              {"termId", termId}},
                             KXWGetBuiltinSecret(KXW_SECRET_PUSH_HMAC_KEY));
}

// Splits at the last colon, so earlier colons stay in the host: a:b:443 gives host a:b and port
// 443. Without a colon the host is empty, and a port that is not a number becomes 0; stepInitComm
// refuses both.
void AlertNotificationPushTask::parsePushURL(const std::string& url, std::string* host, int* port) {
    const size_t colon = url.rfind(':');
    if (colon == std::string::npos) {
        *host = "";
        *port = std::atoi(url.c_str());
        return;
    }
    *host = url.substr(0, colon);
    *port = std::atoi(url.c_str() + colon + 1);
}

// Keeps the app fields, the signature and the send times, so a new application still has to pass
// sentRecently. It leaves iState alone, and each caller sets STATE_APPLY_FOR_PUSH_TOKEN itself.
void AlertNotificationPushTask::ResetPushState() {
    iApplyForPushTokenCommID = iPostAppInfoCommID = iInitSSLCommID = iLoginPushServerCommID = 0;
    iLoginFailureCount = 0;
    pushToken.clear();
    pushServerUrl.clear();
}

std::string AlertNotificationPushTask::FormatNotice(const ZorvaPushNotice& notice) {
    return ZorvaPushManager::FormatNotice(notice);
}

// The device fields are copied only for a device message. kind, which may be null, receives the
// broadcast that stepReceive sends; a type that is neither device, service nor cost is announced
// as a device push, with its device fields left at their defaults.
ZorvaPushNotice AlertNotificationPushTask::CopyNotice(const KXWPushNotice_s& received, int* kind) {
    ZorvaPushNotice notice;
    notice.PushID = received.commId;
    notice.TimeStamp = received.receivedAt;
    notice.Title = received.title;
    notice.BodyContent = received.body;
    notice.ProtocolVersion = received.protocolVersion;
    notice.NotifyMsgType = received.msgType;
    notice.LogID = received.logId;
    notice.LogTime = received.logTime;
    notice.RootProjectID = received.rootProjectId;
    notice.HasReadMark = received.readMark;
    int broadcast = ZORVA_BROADCAST_PUSH_DEVICE;
    if (received.msgType == ZORVA_PUSH_NEW_DEVICE_MSG) {
        notice.MsgDeviceTime = received.msgTime;
        notice.AttachedMsgType = received.attachedMsgType;
        notice.AttachedMsgSubType = received.attachedMsgSubType;
        notice.ProjectID = received.projectId;
        notice.DeviceID = received.devId;
        notice.DeviceType = received.devType;
        notice.DeviceName = received.devName;
        notice.HasScreenWarnMark = received.screenWarningMark;
        notice.HasVideoMark = received.videoMark;
        notice.Resources = received.resources;
    } else if (received.msgType == ZORVA_PUSH_SERVICE_MSG ||
               received.msgType == ZORVA_PUSH_COST_MSG) {
        // A push carries no service or cost part: those stay empty.
        broadcast = ZORVA_BROADCAST_PUSH_SERVICE;
    }
    if (kind != nullptr) {
        *kind = broadcast;
    }
    return notice;
}

// Returns 0 when Wait brings no reply, with both codes untouched, and 1 once a reply is taken,
// whether it reports success or failure.
int AlertNotificationPushTask::pollReply(int32_t commId, int* code, int* deviceCode) {
    ZorvaResultMessage reply{};
    if (ZorvaUtils::Wait(commId, 0, &reply.msg, pAppContext->GetCommQueue(1)) != 0) {
        return 0;
    }
    *code = ZorvaUtils::MapCommError(reply.msg.iParam0);
    *deviceCode = reply.msg.iParam1;
    // The request got through but the peer refused it. Making code nonzero lets callers take code
    // 0 as full success: a pair of 0 and 7 becomes ZORVA_EC_PEER_ERROR and 7.
    if (*code == 0 && *deviceCode != 0) {
        *code = ZORVA_EC_PEER_ERROR;
    }
    return 1;
}

int AlertNotificationPushTask::Execute() {
    // The context is tested here for all steps, most of which use it without a test of their own.
    if (iState == STATE_STOP || pAppContext == nullptr) {
        // Cancelled: the push task posts no result of its own.
        return -1;
    }
    switch (iState) {
        case STATE_TASK_START:
            PostAppInfo();
            if (isAndroidOrWindows()) {
                KXWLogPrint(kPushLogModule, 3,
                            "ZorvaPushTasks:  [Platform Android/Windows]::State from "
                            "STATE_TASK_START to PushTaskNS::STATE_APPLY_FOR_PUSH_TOKEN ! \n");
                iState = STATE_APPLY_FOR_PUSH_TOKEN;
            } else if (platform() == ZORVA_PUSH_PLATFORM_IOS) {
                iState = STATE_SSL_COMM_INIT;
            } else {
                // The state does not change, so the platform is looked at again on the next pass.
                KXWLogPrint(kPushLogModule, 2,
                            "ZorvaPushTasks:  ERROR! NO proper Platform ! [isPlatAndroid: %d, "
                            "isPlatiOS: %d, isPlatWindows: %d]\n",
                            0, 0, 0);
            }
            break;
        case STATE_APPLY_FOR_PUSH_TOKEN:
            stepApplyForToken();
            break;
        case STATE_APPLY_FOR_PUSH_TOKEN_WAITTING_FOR_RESULT:
            stepWaitToken();
            break;
        case STATE_SSL_COMM_INIT:
            stepSslInit();
            break;
        case STATE_POST_APP_INFO:
            stepPostAppInfo();
            break;
        case STATE_POST_APP_INFO_WAITTING_FOR_RESULT:
            stepWaitAppInfo();
            break;
        case STATE_PUSH_INIT_COMM:
            stepInitComm();
            break;
        case STATE_PUSH_LOGIN:
            stepLogin();
            break;
        case STATE_PUSH_RECEIVING:
            stepReceive();
            break;
        default:
            break;
    }
    return 0;
}

void AlertNotificationPushTask::stepApplyForToken() {
    // Failures in several later steps lead straight back here, and this test keeps them from
    // sending applications in quick succession.
    if (sentRecently(llTokenSendTime)) {
        return;
    }
    KXWCOMMHLCLOUD* cloud = pAppContext->GetCloudComm();
    // Without a cloud object the id is -1. The state moves on all the same, and stepWaitToken
    // returns here once the retry time is over.
    iApplyForPushTokenCommID =
        cloud != nullptr
            ? cloud->ApplyForPushToken(termId, appId, appVer, appVersionCode, osType, osVer,
                                       protocolVersion, signature, pAppContext->GetCommQueue(1))
            : -1;
    iState = STATE_APPLY_FOR_PUSH_TOKEN_WAITTING_FOR_RESULT;
    resetClock();
    // Copied after resetClock, which renews llSendTime. Other steps reset that shared clock as
    // well, so the spacing of applications needs a time of its own.
    llTokenSendTime = llSendTime;
}

void AlertNotificationPushTask::stepWaitToken() {
    if (iApplyForPushTokenCommID > 0) {
        // Tested before the reply is polled. After a timeout the id is given up, so a late reply
        // is no longer looked for.
        if (timedOut()) {
            iApplyForPushTokenCommID = 0;
            iState = STATE_APPLY_FOR_PUSH_TOKEN;
            resetClock();
            return;
        }
        int code = 0;
        int deviceCode = 0;
        if (pollReply(iApplyForPushTokenCommID, &code, &deviceCode) == 1) {
            if (code == 0) {
                // The id is kept on success, because stepSslInit needs it to fetch the token and
                // the URL.
                iState = STATE_SSL_COMM_INIT;
                resetClock();
                return;
            }
            KXWLogPrint(kPushLogModule, 3,
                        "ZorvaPushTasks:  STATE_APPLY_FOR_PUSH_TOKEN_WAITTING_FOR_RESULT failed!, "
                        "set to STATE_APPLY_FOR_PUSH_TOKEN: Msg.iParameter0[iError]: %d, "
                        "Msg.iParameter1[iRval]: %d \n",
                        code, deviceCode);
            // Answered: the retry below waits for no reply of it.
            iApplyForPushTokenCommID = 0;
        }
    }
    // One request outstanding: a new one only once the last is answered (or timed out), and
    // not before more than 3 s since it was sent.
    if (iApplyForPushTokenCommID <= 0 && retryDue()) {
        iState = STATE_APPLY_FOR_PUSH_TOKEN;
    }
}

// Sends no request. Android and Windows collect the result of the token application; iOS stays in
// this state until iOSText is filled.
void AlertNotificationPushTask::stepSslInit() {
    if (isAndroidOrWindows()) {
        KXWCOMMHLCLOUD* cloud = pAppContext->GetCloudComm();
        std::string token;
        std::string url;
        if (cloud != nullptr) {
            cloud->OnApplyForPushToken(iApplyForPushTokenCommID, &token, &url);
        }
        iApplyForPushTokenCommID = 0;
        // The upload and the login need the token and the connection needs the URL, so an answer
        // with only one of them counts as a failure.
        if (token.empty() || url.empty()) {
            ResetPushState();
            iState = STATE_APPLY_FOR_PUSH_TOKEN;
            return;
        }
        pushToken = token;
        pushServerUrl = url;
        iState = STATE_POST_APP_INFO;
    } else if (platform() == ZORVA_PUSH_PLATFORM_IOS && !iOSText.empty()) {
        iState = STATE_POST_APP_INFO;
    }
}

void AlertNotificationPushTask::stepPostAppInfo() {
    if (sentRecently(llAppInfoSendTime)) {
        return;
    }
    KXWCOMMHLZORVACLOUD* comm = managementComm(pAppContext);
    if (comm == nullptr) {
        // As with a refused upload, the waiting step sees an id that is not positive and tries
        // again after the retry time.
        iPostAppInfoCommID = -1;
    } else if (isAndroidOrWindows()) {
        iPostAppInfoCommID = comm->UploadAndroidPushToken(
            termId.c_str(), appId.c_str(), pushToken.c_str(), pAppContext->GetCommQueue(1));
    } else {
        iPostAppInfoCommID = comm->UploadiOSDeviceToken(
            termId.c_str(), iOSDeviceToken.c_str(), iOSText.c_str(), pAppContext->GetCommQueue(1));
    }
    iState = STATE_POST_APP_INFO_WAITTING_FOR_RESULT;
    resetClock();
    llAppInfoSendTime = llSendTime;
}

void AlertNotificationPushTask::stepWaitAppInfo() {
    if (iPostAppInfoCommID > 0) {
        if (timedOut()) {
            iPostAppInfoCommID = 0;
            iState = STATE_POST_APP_INFO;
            resetClock();
            return;
        }
        int code = 0;
        int deviceCode = 0;
        if (pollReply(iPostAppInfoCommID, &code, &deviceCode) == 1) {
            // Cleared on success too, since nothing is collected under this id later. After a
            // failure the 0 lets the test at the end of the method start a new upload.
            iPostAppInfoCommID = 0;
            if (code == 0) {
                // iOS opens no push connection here: it goes straight to the receiving state,
                // where stepReceive returns at once. For the others the clock reset below also
                // delays stepInitComm, which waits for retryDue before it connects.
                iState = isAndroidOrWindows() ? STATE_PUSH_INIT_COMM : STATE_PUSH_RECEIVING;
                resetClock();
                return;
            }
            KXWLogPrint(kPushLogModule, 3,
                        "ZorvaPushTasks:  STATE_POST_APP_INFO_WAITTING_FOR_RESULT failed!, set to "
                        "PushTaskNS::STATE_POST_APP_INFO:\n");
        }
    }
    if (iPostAppInfoCommID <= 0 && retryDue()) {
        iState = STATE_POST_APP_INFO;
    }
}

void AlertNotificationPushTask::stepInitComm() {
    KXWCOMMHLZORVACLOUD* comm = managementComm(pAppContext);
    // An id of 0 or less means that no connection is being opened, so one is started after the
    // retry time. If EnablePush returns such an id, this branch runs again later; a positive id
    // leads to the polling below.
    if (iInitSSLCommID <= 0) {
        if (!retryDue()) {
            return;
        }
        std::string host;
        int port = 0;
        parsePushURL(pushServerUrl, &host, &port);
        if (host.empty() || port == 0 || comm == nullptr) {
            ResetPushState();
            iState = STATE_APPLY_FOR_PUSH_TOKEN;
            return;
        }
        iInitSSLCommID = comm->EnablePush(host.c_str(), port, pAppContext->GetPushQueue(),
                                          pAppContext->GetCommQueue(1));
        resetClock();
        return;
    }
    // A timeout or a failed reply gives up the token and the URL as well, instead of trying the
    // same server again.
    if (timedOut()) {
        ResetPushState();
        iState = STATE_APPLY_FOR_PUSH_TOKEN;
        return;
    }
    int code = 0;
    int deviceCode = 0;
    if (pollReply(iInitSSLCommID, &code, &deviceCode) == 0) {
        return;
    }
    if (code != 0) {
        KXWLogPrint(kPushLogModule, 3,
                    "ZorvaPushTasks:  PushTaskNS::STATE_PUSH_INIT_COMM,  InitSSLComm Failed ! "
                    "state change to PushTaskNS::STATE_APPLY_FOR_PUSH_TOKEN !\n");
        ResetPushState();
        iState = STATE_APPLY_FOR_PUSH_TOKEN;
        return;
    }
    KXWLogPrint(kPushLogModule, 3,
                "ZorvaPushTasks:  PushTaskNS::STATE_PUSH_INIT_COMM,  InitSSLComm Succeed ! state "
                "change to  PushTaskNS::STATE_PUSH_LOGIN !\n");
    // iInitSSLCommID stays set while the connection is in use. stepReceive clears it after a push
    // error, which makes stepInitComm open a new one.
    iState = STATE_PUSH_LOGIN;
}

void AlertNotificationPushTask::stepLogin() {
    // After this many failures since the last success the token itself is given up and a new one
    // applied for.
    if (iLoginFailureCount >= LOGIN_PUSH_SERVER_FAILURE_TOLERANCE_COUNT) {
        ResetPushState();
        iState = STATE_APPLY_FOR_PUSH_TOKEN;
        return;
    }
    KXWCOMMHLZORVACLOUD* comm = managementComm(pAppContext);
    // The id also tells what to do next: 0 sends at once, -1 sends after the retry time, and a
    // positive id waits for its reply.
    if (iLoginPushServerCommID <= 0) {
        // -1: the last login was answered with a failure; the next waits out the retry time.
        if (iLoginPushServerCommID < 0 && !retryDue()) {
            return;
        }
        if (comm == nullptr) {
            ResetPushState();
            iState = STATE_APPLY_FOR_PUSH_TOKEN;
            return;
        }
        // Filled by position, so the order has to follow the declaration of KXWPushAppInfo_s.
        const KXWPushAppInfo_s info{termId, appId, appVer,         appVersionCode,
                                    osType, osVer, protocolVersion};
        iLoginPushServerCommID =
            comm->PushLogin(&info, pushToken.c_str(), pAppContext->GetCommQueue(1));
        if (iLoginPushServerCommID <= 0) {
            // Refused before sending: counted as a failed try.
            iLoginPushServerCommID = -1;
            ++iLoginFailureCount;
        }
        resetClock();
        return;
    }
    // Unlike a refusal, a timeout sets the id to 0, so the next pass sends again without a wait,
    // and the failure count is not raised.
    if (timedOut()) {
        iLoginPushServerCommID = 0;
        resetClock();
        return;
    }
    int code = 0;
    int deviceCode = 0;
    if (pollReply(iLoginPushServerCommID, &code, &deviceCode) == 0) {
        return;
    }
    // Tested ahead of the general failure, because another login with an expired token cannot
    // succeed. A new token is applied for at once instead of after the tolerated number of
    // failures.
    if (deviceCode == KXWCOMM_EC_TOKEN_NOT_EXIST_OR_EXPIRED) {
        ResetPushState();
        iState = STATE_APPLY_FOR_PUSH_TOKEN;
        return;
    }
    if (code == 0 && deviceCode == 0) {
        iState = STATE_PUSH_RECEIVING;
        iLoginFailureCount = 0;
        iLoginPushServerCommID = 0;
        resetClock();
        return;
    }
    ++iLoginFailureCount;
    KXWLogPrint(kPushLogModule, 3,
                "ZorvaPushTasks:  PushTaskNS::STATE_PUSH_LOGIN failed!, set to "
                "PushTaskNS::STATE_PUSH_LOGIN:\n");
    // Answered: sent again once more than 3 s have passed since it went out.
    iLoginPushServerCommID = -1;
}

void AlertNotificationPushTask::stepReceive() {
    if (!isAndroidOrWindows()) {
        return;
    }
    KXWMsgQueue* queue = pAppContext->GetPushQueue();
    ZorvaResultMessage message{};
    // Takes at most one message per pass; the rest stay queued for the following ones.
    if (queue == nullptr || KXWMsgQueueGet(&message.msg, 1, queue) != 0) {
        return;
    }
    KXWLogPrint(kPushLogModule, 2,
                "ZorvaPushTasks:   PushTaskNS::STATE_PUSH_RECEIVING Msg:[%d, %d, %d] !\n",
                message.msg.iID, message.msg.iParam0, message.msg.iParam1);
    // Here the connection has failed, not the token. Only the two ids are cleared, so stepInitComm
    // connects again with the token and URL at hand once the retry time started by resetClock is
    // over.
    if (message.msg.iParam0 != 0) {
        iInitSSLCommID = 0;
        iLoginPushServerCommID = 0;
        iState = STATE_PUSH_INIT_COMM;
        resetClock();
        KXWLogPrint(kPushLogModule, 3,
                    "ZorvaPushTasks:  RecePushError occured, change to "
                    "PushTaskNS::STATE_PUSH_INIT_COMM !");
        return;
    }
    KXWCOMMHLZORVACLOUD* comm = managementComm(pAppContext);
    KXWPushNotice_s received;
    // The queue message carries just an id, under which the notice itself is fetched. If that
    // fails, nothing is stored or broadcast.
    if (comm == nullptr || comm->OnGetAlertMessagePB(message.msg.iID, &received) != 0) {
        return;
    }
    int kind = ZORVA_BROADCAST_PUSH_DEVICE;
    const ZorvaPushNotice notice = CopyNotice(received, &kind);
    KXWLogPrint(kPushLogModule, 3,
                "ZorvaPushTasks:  Receive Push, recv error: %d !\nPushNoticeMsg: %s\n", 0,
                FormatNotice(notice).c_str());
    ZorvaPushManager* manager = pAppContext->GetPushManager();
    // Done before the broadcast, so that a receiver that turns to the manager does not come too
    // early.
    if (manager != nullptr) {
        manager->updateNoticeData(notice);
    }
    // Carries no text of the notice, only its kind, PushID and LogID, under a newly generated
    // message id.
    ZorvaResultMessage broadcast{};
    broadcast.msg.iID = KXWIdGeneratorNext(ZorvaBroadcastIdGenerator());
    broadcast.msg.iParam0 = kind;
    broadcast.msg.iParam1 = notice.PushID;
    broadcast.msg.llParam = notice.LogID;
    KXWMsgQueue* alerts = pAppContext->GetAlertQueue(0);
    // A missing queue counts as a failed put. Either failure is only logged, and the task goes on
    // receiving.
    const int result = alerts != nullptr ? KXWMsgQueuePutNoDrop(&broadcast.msg, alerts) : -1;
    if (result != 0) {
        KXWLogPrint(kPushLogModule, 2, "ZorvaPushTasks:  Failed to send broadcast message\n");
    }
    KXWLogPrint(kPushLogModule, 3,
                "ZorvaPushTasks:   Push Send Broadcast to UI, iRet: %d, PushID: %d, LogID: %lld ",
                result, notice.PushID, static_cast<long long>(notice.LogID));
}
