#pragma once

#include <cstdint>

#include "comm/server/kxwzorvarecords.h"
#include "core/app/zorvabasetask.h"

class KXWCOMMHLZORVA;

// The executor tasks of the signed-in user: sign-in to the cloud account or a private management
// server, sign-out, password change and reset, registration, account information, menus, menu
// rights and enterprises. Each talks to the management server on the comm of its mode (the
// cloud management comm for a cloud account, else the private one), with the internal-comm
// queue as receiver, and ends with one result message.

// Texts of the sign-in's result messages (indexes of the core's message table).
constexpr int ZORVA_TEXT_LOGIN_WRONG_PASSWORD = 103;  // "...您还有%d次机会"
constexpr int ZORVA_TEXT_LOGIN_LOCKED = 104;          // "...%02d:%02d:%02d后重试"
constexpr int ZORVA_TEXT_LOGIN_SUCCESS = 105;
constexpr int ZORVA_TEXT_LOGIN_FAILURE = 106;
constexpr int ZORVA_TEXT_LOGIN_UNREACHABLE = 107;

// Seconds a sign-in waits for each reply.
constexpr int ZORVA_LOGIN_TIMEOUT = 5;

// Peer codes the sign-in and the password change read.
constexpr int ZORVA_PEER_WRONG_PASSWORD = -80100;
constexpr int ZORVA_PEER_USER_LOCKED = -80112;
constexpr int ZORVA_PEER_AUTHORITY_CHANGED = -80144;
constexpr int ZORVA_PEER_SESSION_EXPIRED = -82402;

// The relay service whose business token a cloud sign-in fetches.
constexpr char ZORVA_RELAY_SERVICE_ID[] = "vurn.relays";
// The application type of the cloud password-reset code.
constexpr char ZORVA_RESET_APP_TYPE[] = "vurn-zorva";

// Sign-in. Steps: 11 getModuleSpec, 12 getSystemVersion, 13 login (or token login), 14
// getStunUrl, 15 getBizToken. A cloud account runs 13 → 14 → 15 and starts push; a private
// server 11 → 12 → 13, or 11 → 13 when it lacks getModuleSpec (404), or 11 → 13 → 11 → 12 when
// it wants a sign-in first (-82402); a 404 to getSystemVersion after that sign-in ends with 0.
class ZorvaAppLoginTask : public ZorvaSimpleBaseExecutorTask {
public:
    ZorvaAppLoginTask(uint32_t* requestId, ZorvaAppContextInternal* context, int cloud);

    void OnTaskStart() override;
    int32_t OnTaskSendCommand(int step) override;
    void OnTaskGetResponse(int step) override;
    void OnTaskStop() override;

    char szAccount[129] = {};
    char szPassword[33] = {};
    char szEnterpriseCode[33] = {};
    // "<account>@<enterprise code>" fits whole: both parts, the at sign and the terminator.
    char szLoginName[129 + 1 + 33] = {};
    int32_t iAutoLogin = 0;
    int32_t iSavePassword = 0;
    int32_t iRemainInputTimes = -1;
    int64_t llRemainLockTime = -1;
    int32_t iStatusCode = -1;
    int32_t iClientLimit = 0;
    int32_t bCloud;
    int32_t bUseToken = 1;
    int32_t bLoginBeforeSpec = 0;
    int32_t bSignedIn = 0;

private:
    KXWCOMMHLZORVA* comm();
    void onLoginReply();
    void onLoginFailed();
    void onLoginSucceeded();
    // Undoes the local sign-in of this task (flags, kind, comm user) when a later step fails.
    void undoSignIn();
};

class ZorvaAppLogoutTask : public ZorvaSimpleBaseExecutorTask {
public:
    ZorvaAppLogoutTask(uint32_t* requestId, ZorvaAppContextInternal* context);
    void OnTaskStart() override;
    int32_t OnTaskSendCommand(int step) override;
    void OnTaskGetResponse(int step) override;
    void OnTaskStop() override;

    char szUserName[129] = {};

private:
    int32_t bCloud = 0;
};

class ZorvaAppSetOwnPassword : public ZorvaSimpleBaseExecutorTask {
public:
    ZorvaAppSetOwnPassword(uint32_t* requestId, ZorvaAppContextInternal* context);
    void OnTaskStart() override;
    int32_t OnTaskSendCommand(int step) override;
    void OnTaskGetResponse(int step) override;
    void OnTaskStop() override;

    char szAccount[129] = {};
    char szOldPassword[33] = {};
    char szNewPassword[38] = {};
};

class ZorvaAppCloudSendResetPasswordVeriCodeTask : public ZorvaSimpleBaseExecutorTask {
public:
    ZorvaAppCloudSendResetPasswordVeriCodeTask(uint32_t* requestId,
                                               ZorvaAppContextInternal* context);
    void OnTaskStart() override;
    int32_t OnTaskSendCommand(int step) override;
    void OnTaskGetResponse(int step) override;
    // iParam1 carries the peer code on success too.
    void OnTaskStop() override;

    char szCloudUserName[64] = {};
    char szAppType[64] = {};
};

class ZorvaAppCloudCheckResetPasswordVeriCodeTask : public ZorvaSimpleBaseExecutorTask {
public:
    ZorvaAppCloudCheckResetPasswordVeriCodeTask(uint32_t* requestId,
                                                ZorvaAppContextInternal* context);
    void OnTaskStart() override;
    int32_t OnTaskSendCommand(int step) override;
    void OnTaskGetResponse(int step) override;
    void OnTaskStop() override;

    char szCloudUserName[64] = {};
    char szVeriCode[64] = {};
};

class ZorvaAppCloudResetPasswordTask : public ZorvaSimpleBaseExecutorTask {
public:
    ZorvaAppCloudResetPasswordTask(uint32_t* requestId, ZorvaAppContextInternal* context);
    void OnTaskStart() override;
    int32_t OnTaskSendCommand(int step) override;
    void OnTaskGetResponse(int step) override;
    void OnTaskStop() override;

    char szUserName[64] = {};
    char szPassword[64] = {};
    char szVeriCode[64] = {};
    int32_t iAccountType = 1;  // 1 e-mail, 2 mobile number
};

class ZorvaReqCurrentAccountInfoTask : public ZorvaSimpleBaseExecutorTask {
public:
    ZorvaReqCurrentAccountInfoTask(uint32_t* requestId, ZorvaAppContextInternal* context);
    void OnTaskStart() override;
    int32_t OnTaskSendCommand(int step) override;
    void OnTaskGetResponse(int step) override;
    void OnTaskStop() override;

    int32_t bCheckAuthority = 0;
};

class ZorvaReqModifyCurrentInfoTask : public ZorvaSimpleBaseExecutorTask {
public:
    ZorvaReqModifyCurrentInfoTask(uint32_t* requestId, ZorvaAppContextInternal* context);
    ~ZorvaReqModifyCurrentInfoTask() override;
    // Copies the given texts (null: not given).
    void SetTexts(const char* userName, const char* realName, const char* email, const char* phone);
    void OnTaskStart() override;
    int32_t OnTaskSendCommand(int step) override;
    void OnTaskGetResponse(int step) override;
    void OnTaskStop() override;

    char* pcUserName = nullptr;
    char* pcRealName = nullptr;
    char* pcEmail = nullptr;
    char* pcPhone = nullptr;

private:
    void freeTexts();
};

class ZorvaRegisterUserTask : public ZorvaSimpleBaseExecutorTask {
public:
    ZorvaRegisterUserTask(uint32_t* requestId, ZorvaAppContextInternal* context);
    void OnTaskStart() override;
    int32_t OnTaskSendCommand(int step) override;
    void OnTaskGetResponse(int step) override;
    void OnTaskStop() override;

    KXWZorvaUser_s user;
};

class ZorvaQueryUserMenuListTask : public ZorvaSimpleBaseExecutorTask {
public:
    ZorvaQueryUserMenuListTask(uint32_t* requestId, ZorvaAppContextInternal* context);
    void OnTaskStart() override;
    int32_t OnTaskSendCommand(int step) override;
    void OnTaskGetResponse(int step) override;
    void OnTaskStop() override;

    char szProjectID[65] = {};
};

// Menu bits of the authority check.
constexpr int ZORVA_MENU_QUERY_ALARM_LOG = 1;
constexpr int ZORVA_MENU_ACCOUNT = 2;
constexpr int ZORVA_MENU_SYSTEM_CONFIG = 4;

class ZorvaCheckUserMenuAuthorityTask : public ZorvaSimpleBaseExecutorTask {
public:
    ZorvaCheckUserMenuAuthorityTask(uint32_t* requestId, ZorvaAppContextInternal* context);
    void OnTaskStart() override;
    int32_t OnTaskSendCommand(int step) override;
    void OnTaskGetResponse(int step) override;
    void OnTaskStop() override;

    int32_t iAuthorityBits = 0;
    int32_t iParamType = 0;
    int32_t iPendingMenus = 0;
};

class ZorvaGetEnterpriseListTask : public ZorvaSimpleBaseExecutorTask {
public:
    ZorvaGetEnterpriseListTask(uint32_t* requestId, ZorvaAppContextInternal* context);
    void OnTaskStart() override;
    int32_t OnTaskSendCommand(int step) override;
    void OnTaskGetResponse(int step) override;
    void OnTaskStop() override;
};

class ZorvaSetCurrentProjectPermissionTask : public ZorvaSimpleBaseExecutorTask {
public:
    ZorvaSetCurrentProjectPermissionTask(uint32_t* requestId, ZorvaAppContextInternal* context);
    void OnTaskStart() override;
    int32_t OnTaskSendCommand(int step) override;
    void OnTaskGetResponse(int step) override;
    void OnTaskStop() override;

    char szProjectID[104] = {};
};
