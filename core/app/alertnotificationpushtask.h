#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "core/app/zorvabasetask.h"

struct KXWPushNotice_s;
struct ZorvaPushNotice;

namespace PushTaskNS {
enum State : int32_t {
    STATE_TASK_START = 11,
    STATE_APPLY_FOR_PUSH_TOKEN = 13,
    STATE_APPLY_FOR_PUSH_TOKEN_WAITTING_FOR_RESULT = 14,
    STATE_SSL_COMM_INIT = 15,
    STATE_POST_APP_INFO = 16,
    STATE_POST_APP_INFO_WAITTING_FOR_RESULT = 17,
    STATE_PUSH_INIT_COMM = 18,
    STATE_PUSH_LOGIN = 19,
    STATE_PUSH_RECEIVING = 20,
};
// Failed push logins before the registration starts again.
constexpr int LOGIN_PUSH_SERVER_FAILURE_TOLERANCE_COUNT = 3;
// Seconds between two requests of the registration: a new one only after more than this.
constexpr int64_t RETRY_SECONDS = 3;
// The push service's code of a missing or expired push token.
constexpr int KXWCOMM_EC_TOKEN_NOT_EXIST_OR_EXPIRED = -20852;
}  // namespace PushTaskNS

// Platform values of the push registration.
constexpr int ZORVA_PUSH_PLATFORM_ANDROID = 1;
constexpr int ZORVA_PUSH_PLATFORM_IOS = 2;
constexpr int ZORVA_PUSH_PLATFORM_WINDOWS = 3;

// Broadcast kinds of a received notice on the alert queue.
constexpr int ZORVA_BROADCAST_PUSH_DEVICE = 6;
constexpr int ZORVA_BROADCAST_PUSH_SERVICE = 12;

// The push service of a signed-in cloud account, on the executor thread until it is cancelled:
// asks the cloud account service for a push token and server (signed request), registers the
// token with the management service, opens the push channel, signs in on it, and turns every
// push into a stored notice and a broadcast on the alert queue (queue 7). Any failure of the
// registration starts it again from the token, one request outstanding at a time and at most
// one new request per 4 s; a broken channel while receiving reopens the channel.
class AlertNotificationPushTask : public ZorvaBaseExecutorTask {
public:
    AlertNotificationPushTask(uint32_t* requestId, ZorvaAppContextInternal* context);
    // Closes the push channel of the cloud management comm.
    ~AlertNotificationPushTask() override;

    // One step of the state machine per pass; 0, or -1 once cancelled.
    int Execute() override;

    // Fills the identity texts and the signature.
    void PostAppInfo();
    // HMAC-SHA1 (40 lower-case hex digits) of "{k1=v1,k2=v2,...}" in key order; empty for no
    // pairs or an empty key.
    static std::string getSignature(const std::map<std::string, std::string>& pairs,
                                    const std::string& key);
    // Host before the last ':' and the port after it (atoi); without a colon an empty host.
    static void parsePushURL(const std::string& url, std::string* host, int* port);
    // Forgets the comm ids, the failure count, the push token and the server URL.
    void ResetPushState();
    // The notice as log lines (the manager's form).
    static std::string FormatNotice(const ZorvaPushNotice& notice);
    // The manager's record of a received notice; its broadcast kind into `kind`.
    static ZorvaPushNotice CopyNotice(const KXWPushNotice_s& received, int* kind);

    // The seconds clock of the retry rule (monotonic); tests put their own.
    int64_t (*pfnNowSeconds)() = nullptr;

    // iState (the base's) holds a PushTaskNS::State.
    int32_t iApplyForPushTokenCommID = 0;
    int32_t iPostAppInfoCommID = 0;
    int32_t iInitSSLCommID = 0;
    int32_t iLoginPushServerCommID = 0;
    int32_t iLoginFailureCount = 0;
    int64_t llSendTime = 0;
    // When the last push-token and registration requests went out (0: never), so that a
    // refused answer that sends the task straight back is not followed by a request every pass.
    int64_t llTokenSendTime = 0;
    int64_t llAppInfoSendTime = 0;
    std::string termId;
    std::string appId;
    std::string appVer;
    std::string appVersionCode;
    std::string osType;
    std::string osVer;
    std::string protocolVersion;
    std::string signature;
    std::string iOSText;
    std::string pushToken;
    std::string pushServerUrl;
    std::string iOSDeviceToken;

private:
    int64_t now() const;
    void resetClock() { llSendTime = now(); }
    bool retryDue() const { return now() - llSendTime > PushTaskNS::RETRY_SECONDS; }
    bool sentRecently(int64_t at) const {
        return at != 0 && now() - at <= PushTaskNS::RETRY_SECONDS;
    }
    // The task's timeout (15 s) since the clock was reset.
    bool timedOut() const { return now() - llSendTime > iTimeout; }
    // The reply of the comm id on queue 4: 1 with the mapped code in `code` (a peer code alone
    // makes it -10) and the device code in `deviceCode`; 0 while none.
    int pollReply(int32_t commId, int* code, int* deviceCode);
    void stepApplyForToken();
    void stepWaitToken();
    void stepSslInit();
    void stepPostAppInfo();
    void stepWaitAppInfo();
    void stepInitComm();
    void stepLogin();
    void stepReceive();
    bool isAndroidOrWindows() const;
    int platform() const;
};
