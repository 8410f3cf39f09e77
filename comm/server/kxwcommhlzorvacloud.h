#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "comm/server/kxwcommhlzorva.h"
#include "comm/server/kxwpushrecords.h"

// The root project id: the enterprise's root project, sent as "projectId" by the hosted account,
// project and group requests. 63 characters and the terminator.
constexpr int KXWZORVACLOUD_ROOT_PROJECT_SIZE = 64;
constexpr int KXWZORVACLOUD_STUN_SIZE = 257;       // "ip" of "getStunUrl", 256 characters
constexpr int KXWZORVACLOUD_BIZ_TOKEN_SIZE = 129;  // "result" of "getBizToken", 128 characters
// Kinds of account of the password reset of a business account.
constexpr int KXWZORVACLOUD_ACCOUNT_EMAIL = 1;
constexpr int KXWZORVACLOUD_ACCOUNT_PHONE = 2;

// The client of the hosted management service, the variant of the management server a cloud
// account signs in to. It keeps every operation of KXWCOMMHLZORVA and overrides those the
// service asks otherwise: the sign-in with an enterprise code, the account, project and group
// requests that name the enterprise's root project, the region statistics under the relay
// word, the device details' "ipAddress", the synchronisation state, the thumbnails uploaded to
// an FTP target. It adds the service's own methods (STUN address, business token, service
// status, the password recovery of business accounts), roles and accounts, the push
// registration with the push-channel sign-in, and the reader of a pushed notice.
//
// Requests go out through SendLogRequest (the "/app" path for module "logManager"), or wrapped
// in the service's "passthrough" method by SendPassthrough. A method the hosted schema does not
// declare ("userAuthorityCheck", "queryAlarmLogForUtility", "syncDevInfoStatus", the self-hosted
// administration) fails locally: its first value is refused and nothing is sent.
//
// Certificates: the service is reached at the address and port given at construction; the TLS
// store's domain entry whose pattern matches that host verifies the chain and the name.
//
// Threads: as the base class. SendPassthrough holds the passthrough lock while the shared
// request-text buffer is written and copied, so tasks may wrap requests at the same time; the
// root project id is copied under a lock of its own.
class KXWCOMMHLZORVACLOUD : public KXWCOMMHLZORVA {
public:
    // `schema`: the hosted service's loaded schema (commschema::zorvaCloudSchema()), owned by
    // the caller; `address` and `port`: the service's HTTPS endpoint (a deployment value).
    KXWCOMMHLZORVACLOUD(const CommConfig* schema, const char* address, int port);
    ~KXWCOMMHLZORVACLOUD() override;

    // Sets the root project id. -1 (logged, the id kept) for a text of 64 characters or more,
    // which the field could not hold with its terminator; a null text changes nothing (0).
    int SetRootProjectId(const char* text);
    // The root project id into `out` (KXWZORVACLOUD_ROOT_PROJECT_SIZE bytes).
    void GetRootProjectId(char* out);

    // ---- sign-in and account ----
    // Always the version-1 sign-in; `loginType` is not used. A null password is not stored
    // (the descriptor still names it); the enterprise code is sent when it is not empty.
    int Login(const char* username, const char* password, const char* enterpriseCode,
              const char* appType, const char* terminalUUID, int loginType,
              KXWMsgQueue* receiver) override;
    int Logout(KXWMsgQueue* receiver) override;
    // These send the root project id as "projectId": refused (nothing sent) while it is empty.
    int GetCurrentUser(KXWMsgQueue* receiver) override;
    // Sends username when given, realName, email and phone when not empty.
    int SetOwnInfo(const char* username, const char* realName, const char* email, const char* phone,
                   KXWMsgQueue* receiver) override;
    // A role with its projects, its menus (id, address and the values of their rights) and one
    // region (1) for preview, playback and PTZ. -1 without a role.
    int AddRole(const KXWZorvaRole_s* role, KXWMsgQueue* receiver);
    // The new role's id from the reply; 0 even when absent (the output then keeps its value).
    int OnAddRole(int commId, int32_t* roleId);
    // An account with `roleCount` roles; "loginPlanId" is named but given no value.
    int CustomCreateAccount(const char* username, const char* password, const int32_t* roleIds,
                            int roleCount, KXWMsgQueue* receiver);

    // ---- projects, regions and devices ----
    int GetRootProjects(KXWMsgQueue* receiver) override;
    int GetRegionStatistics(const char* regionId, int containChildRegion,
                            KXWMsgQueue* receiver) override;
    // As the base reader, with the address from "ipAddress".
    int OnGetDeviceDetails(int commId, KXWZorvaDevice_s* device) override;
    // The synchronisation state of this service: the slots of the base's pair ask it.
    int GetSyncDevStatus(KXWMsgQueue* receiver);
    // -1 without an output, else the read's result.
    int OnGetSyncDevStatus(int commId, int32_t* percent);
    int SyncDevInfoStatus(KXWMsgQueue* receiver) override;
    int OnSyncDevInfoStatus(int commId, int32_t* percent) override;
    // The service uploads the devices' thumbnails to the FTP target (address, user, password);
    // no device ids still sends the target. The ids are released before the call returns.
    int RequestThumbnail(std::vector<std::string> devIds, const char* url, const char* username,
                         const char* password, KXWMsgQueue* receiver) override;
    int OnRequestThumbnail(int commId, KXArrayList<KXWZorvaThumbnailResult_s>* results) override;

    // ---- device groups ----
    // The list and an added group name the root project ("projectId"); refused while it is
    // empty. The other requests and the readers are the base's.
    int GetDeviceGroupList(KXWMsgQueue* receiver) override;
    int OnGetDeviceGroupList(int commId, KXArrayList<KXWZorvaTourGroup_s>* groups) override;
    int GetDeviceListInGroup(int deviceGroupId, int orderId, int limit,
                             KXWMsgQueue* receiver) override;
    int OnGetDeviceListInGroup(int commId, KXArrayList<KXWZorvaTourGroupDevice_s>* devices,
                               int32_t* currentOrderId) override;
    int AddDeviceGroup(const char* deviceGroupName, int screenCount, int touringInterval,
                       const char (*devIds)[64], int deviceCount, KXWMsgQueue* receiver) override;
    int OnAddDeviceGroup(int commId, int32_t* deviceGroupId) override;
    int UpdateDeviceGroup(int deviceGroupId, const char* deviceGroupName, int screenCount,
                          int touringInterval, const char (*devIds)[64], int deviceCount,
                          KXWMsgQueue* receiver) override;
    int OnUpdateDeviceGroup(int commId, int32_t* deviceGroupId) override;
    int DeleteDeviceGroup(int deviceGroupId, KXWMsgQueue* receiver) override;
    int OnDeleteDeviceGroup(int commId) override;

    // ---- the service's own methods ----
    int GetStunUrl(KXWMsgQueue* receiver);
    // The STUN address into `out` (`size` bytes, cut to fit); 0 even when absent.
    int OnGetStunUrl(int commId, char* out, size_t size = KXWZORVACLOUD_STUN_SIZE);
    int GetBizToken(const char* serviceId, KXWMsgQueue* receiver);
    // -1 without an output, else the read's result. The token is never logged.
    int OnGetBizToken(int commId, char* out, size_t size = KXWZORVACLOUD_BIZ_TOKEN_SIZE);
    // `projectId` may be empty.
    int GetServiceStatus(const char* projectId, KXWMsgQueue* receiver);
    // "status" (0-1) and "isOwner" (0 false, 1 true); 0 even when absent, -1 without outputs.
    int OnGetServiceStatus(int commId, int32_t* status, int32_t* isOwner);
    // Password recovery of a business account, passed through the service. The account name
    // is an e-mail address (account type 0) or a mobile number (1); anything else is refused.
    int GetResetPasswordVeriCode(const char* cloudUserName, const char* appType,
                                 const char* terminalUUID, KXWMsgQueue* receiver);
    // The code has exactly six digits.
    int CheckResetPasswordVeriCode(const char* cloudUserName, const char* veriCode,
                                   KXWMsgQueue* receiver);
    // `accountKind` KXWZORVACLOUD_ACCOUNT_EMAIL sends "accountType" 0, ..._PHONE 1, any other
    // value no account type. Password and code never reach the log.
    int ResetBusinessAccountPassword(const char* username, const char* password, int accountKind,
                                     const char* veriCode, KXWMsgQueue* receiver);

    // ---- push registration and notices ----
    // Signs in on the push channel (opened beforehand with EnablePush): one frame, no HTTPS
    // request. The comm id, or a negative code (nothing sent) for a refused value.
    int PushLogin(const KXWPushAppInfo_s* appInfo, const char* pushToken, KXWMsgQueue* receiver);
    // -1 (nothing sent) when a text is missing or empty.
    int UploadAndroidPushToken(const char* termId, const char* appId, const char* pushToken,
                               KXWMsgQueue* receiver);
    int UploadiOSDeviceToken(const char* termId, const char* appType, const char* deviceToken,
                             KXWMsgQueue* receiver);
    // The push message stored under the comm id into the notice; always 0 once the notice is
    // given (-1 without one).
    int OnGetAlertMessagePB(int commId, KXWPushNotice_s* notice);

    // ---- submission ----
    // SendRequest with the app flag for module "logManager" and the relay path word.
    virtual int SendLogRequest(const char* descriptor, int timeout, KXWMsgQueue* receiver,
                               const char* method, const char* module, int version, int commId);
    // Wraps the request stored under `commId` (values of `method`, named by `descriptor`) as
    // {"method": method, "requestData": <the request as JSON>} and posts it to
    // /vurn/<module>/v<version>/passthrough, 5000 ms; `timeout` stays with the inner request.
    // The comm id, or a negative code with nothing queued (the wrapper's values are dropped).
    int SendPassthrough(const char* descriptor, int timeout, KXWMsgQueue* receiver,
                        const char* method, const char* module, int version, int commId) override;

private:
    // Submits a catalogued operation (hosted row first) through SendLogRequest.
    int submitHosted(const char* operation, const char* descriptor, KXWMsgQueue* receiver,
                     int commId);
    // Stores the root project id as "projectId" of the method; negative while it is empty.
    int storeRootProject(KXWCOMMUNICATION* comm, int commId, const char* method);

    std::mutex m_rootLock;
    char m_szRootProjectId[KXWZORVACLOUD_ROOT_PROJECT_SIZE] = {};
};

// The root project id setter of the core (called with the current enterprise's root project
// when the user picks an enterprise): KXWCOMMHLZORVACLOUD::SetRootProjectId. -1 for a null
// client.
int KXWCommHLZorvaCloudSetHostName(KXWCOMMHLZORVACLOUD* client, const char* text);
