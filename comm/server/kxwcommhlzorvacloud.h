#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "comm/server/kxwcommhlzorva.h"
#include "comm/server/kxwpushrecords.h"
#include "comm/server/kxwzorvacloudlogrecords.h"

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

    // ---- alarm and service logs (module "logManager", 5000 ms) ----
    // The base forms stay callable: the base's alarm-log reader (AlertMessageData) and its
    // event-index segment reader.
    using KXWCOMMHLZORVA::OnGetEventIndexesByPage;
    using KXWCOMMHLZORVA::OnQueryAlarmLog;

    // Unread alarm logs of a device from `fromTime` on, oldest first. -1 (logged) for an empty
    // project or device id or a limit outside 1-100.
    int GetAlertMessagePB(const std::string& projectId, const std::string& devId, int32_t limit,
                          int64_t startId, int64_t fromTime, KXWMsgQueue* receiver);
    // Empties `entries`, then appends one entry per "list" entry carrying "logId".
    int OnQueryAlarmLog(int commId, std::vector<KXWAlarmLogEntry_s>* entries);
    // Service logs of a root project from a log id on; `readFlag` asks read ones, else unread.
    int GetServiceMessages(const std::string& rootProjectId, int32_t limit, int64_t startId,
                           bool readFlag, KXWMsgQueue* receiver);
    int OnQueryServiceLog(int commId, std::vector<KXWServiceLogEntry_s>* entries);
    int GetCostDetailInfo(const std::string& id, KXWMsgQueue* receiver);
    // Fills the detail; its device list is appended to.
    int OnGetCostDetailInfo(int commId, KXWCostDetail_s* detail);
    // Read marks and deletion; -1 (logged) when a required argument is missing.
    int CommReqToSetLogRead(const std::string& projectId, const std::string& devId,
                            const std::vector<int64_t>& ids, KXWMsgQueue* receiver);
    int CommReqToDeleteLog(const std::string& projectId, const std::string& devId,
                           const std::vector<int64_t>& ids, KXWMsgQueue* receiver);
    int CommReqToSetLogReadForDevices(const std::string& projectId,
                                      const std::vector<std::string>& devIds, int childFlag,
                                      KXWMsgQueue* receiver);
    int CommReqToDeleteLogForDevices(const std::string& projectId,
                                     const std::vector<std::string>& devIds, int childFlag,
                                     KXWMsgQueue* receiver);
    // Always sends "containChildProject" 0: the child flag is not sent.
    int CommReqToSetLogReadForProject(const std::string& projectId, int childFlag,
                                      KXWMsgQueue* receiver);
    int CommReqToSetServiceLogRead(const std::string& rootProjectId,
                                   const std::vector<int64_t>& ids, KXWMsgQueue* receiver);
    int CommReqToDeleteServiceLog(const std::string& rootProjectId, const std::vector<int64_t>& ids,
                                  KXWMsgQueue* receiver);

    // ---- message subscriptions (module "logManager", 5000 ms) ----
    int GetDeviceSubscriptionInfo(const std::string& projectId, const std::string& start,
                                  int32_t limit, int childFlag, KXWMsgQueue* receiver);
    int GetProjectSubscriptionInfo(const std::string& projectId, KXWMsgQueue* receiver);
    // Only the project id is checked: an empty device id still sends.
    int GetSubscriptionInfo(const std::string& projectId, const std::string& devId,
                            KXWMsgQueue* receiver);
    int SubscribeMessage(const std::string& projectId, const std::string& devId,
                         const std::vector<int32_t>& types, KXWMsgQueue* receiver);
    // An empty list goes out as []; -1 when both are empty.
    int BatchSubscribeMessage(const std::string& projectId, int childFlag,
                              const std::vector<int32_t>& ipcTypes,
                              const std::vector<int32_t>& nvrTypes, KXWMsgQueue* receiver);
    int DeleteSubscriptionInfo(const std::string& projectId, const std::string& devId,
                               KXWMsgQueue* receiver);
    int BatchDeleteSubscriptionInfo(const std::string& projectId, int childFlag,
                                    KXWMsgQueue* receiver);
    int OnGetAllDeviceSubscriptionInfo(int commId, std::vector<KXWDeviceSubscription_s>* entries);
    // Replaces both lists with the reply's (an absent array leaves its list empty).
    int OnGetProjectSubscriptionInfo(int commId, KXWProjectSubscription_s* subscription);
    int OnGetSubscriptionInfo(int commId, std::vector<int32_t>* types);

    // ---- cloud-storage alarm indexes, event deletion and media lists (5000 ms) ----
    // "start", "startTimestamp" and "maxOffset" are sent only when not negative.
    int GetAlarmIndexesByPage(const char* devId, int64_t alarmTime, int32_t start,
                              int32_t startTimestamp, int32_t maxOffset, int32_t limit,
                              KXWMsgQueue* receiver);
    // Timestamps first … first+count-1 of the array, numbered from 0 in this request.
    int DeleteEvents(const char* devId, const int64_t* timestamps, int first, int count,
                     KXWMsgQueue* receiver);
    int GetFileAuths(const char* devId, const char* const* urls, int count, KXWMsgQueue* receiver);
    // -1 when either index text is missing or empty; "storageType" only when > 0.
    int GetMediaList(const char* videoDevIndex, const char* storageDevIndex, int32_t storageType,
                     int64_t startTime, int64_t endTime, const int32_t* eventTypes,
                     int eventTypeCount, const int32_t* mediaTypes, int mediaTypeCount,
                     KXWMsgQueue* receiver);
    // "baseUrl", "duration", "encryptionKey"; then event types 0 and file size -1 whatever
    // the reads gave.
    int OnGetAlarmIndexesByPage(KXWCloudStorageEvent_s* event, int commId);
    int OnGetAlarmIndexesList(KXWCloudStorageEventIndex_s* entry, int element, int commId);
    int OnGetAlarmIndexesNextIndex(int32_t* nextIndex, int commId);
    // "nextIndex" of the base's "getEventIndexesByPage" reply.
    int OnGetEventIndexesByPage(int32_t* nextIndex, int commId);
    // Element `element` of "failedTimestampList" into `out` (`size` bytes, cut to fit).
    int OnDeleteEvents(char* out, size_t size, int element, int commId);
    // Element i of "auths" into auths[i] for i below `count`.
    int OnGetFileAuths(char (*auths)[KXWCLOUDSTORAGE_AUTH_SIZE], int count, int commId);
    // "userId"; 0 without reading when `userId` is null.
    int OnGetMediaList(int commId, int32_t* userId);

    // ---- device binding by code and the monitor list (module "deviceManager") ----
    // 10000 ms. The device password never reaches the log.
    int BindByQRCode(const char* projectId, const char* qrCode, const char* devUserName,
                     const char* devPassword, KXWMsgQueue* receiver);
    int BindByBarCode(const char* projectId, const char* barCode, const char* devUserName,
                      const char* devPassword, KXWMsgQueue* receiver);
    // 5000 ms.
    int GetDeviceStatusByQRCode(const char* projectId, const char* qrCode, KXWMsgQueue* receiver);
    int GetDeviceStatusByBarCode(const char* projectId, const char* barCode, KXWMsgQueue* receiver);
    int GetMonitorList(const char* projectId, int32_t regionId, int32_t start, int32_t limit,
                       KXWMsgQueue* receiver);
    // "devId" of the bound device into `out` (`size` bytes, cut to fit).
    int OnBindByQRCode(int commId, char* out, size_t size);
    int OnBindByBarCode(int commId, char* out, size_t size);
    int OnGetDeviceStatusByQRCode(int commId, int32_t* online, int32_t* bindStatus,
                                  char* deviceType, size_t size);
    int OnGetDeviceStatusByBarCode(int commId, int32_t* online, int32_t* bindStatus,
                                   char* deviceType, size_t size);
    // Appends one new device per "list" entry carrying "devId" and sets `total`; always 0.
    int OnGetMonitorList(int commId, KXArrayList<KXWZorvaDevice_s>* devices, int32_t* total);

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
