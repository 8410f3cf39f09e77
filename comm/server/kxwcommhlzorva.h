#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "comm/engine/kxwcommhl.h"
#include "comm/server/kxwcloudstoragerecords.h"
#include "comm/server/kxwzorvaalarmrecords.h"
#include "comm/server/kxwzorvamediarecords.h"
#include "comm/server/kxwzorvarecords.h"
#include "util/base/kxwmutex.h"

class CommConfig;
struct KXWMsgQueue;

constexpr int KXWZORVA_REQUEST_TEXT_SIZE = 65536;
// The flag word of a management-server context: the HTTPS client pool and the management URL
// form (method appended to the module path, session token as cookie, own origin as referrer).
constexpr int KXWZORVA_PROTOCOL = 0x40800;

// The client of the management server's HTTPS JSON API. One instance talks to one server at
// the address and port the user gives; the certificate pattern names the TLS store's domain
// entry that verifies the server (a server whose certificate does not verify is reached only
// when the user has pinned its certificate for that address and port in the store).
//
// Each API method has a request operation (builder) that stores its values under a fresh comm
// id and submits the method, returning the comm id or a negative code (nothing is sent then),
// and usually a reply operation (reader, On + the builder's name) that the caller runs with that
// comm id after the completion message has arrived. Readers copy the reply into records: texts
// cut to their field, counts never past an array, new list entries zero-filled and appended.
//
// Threads: builders and readers run on the calling task's thread; the engine's executor sends
// and parses. Two tasks may share an instance: their requests stay apart by comm id. The
// session (signed-in flag and token) lives in the engine context; the token is never logged.
class KXWCOMMHLZORVA : public KXWCOMMHL {
public:
    // `schema`: the management server's loaded schema (owned by the caller, outlives the
    // client); `address`: IP or host name; `certificatePattern`: the TLS store's domain entry.
    KXWCOMMHLZORVA(const CommConfig* schema, const char* address, int port,
                   const char* certificatePattern);
    ~KXWCOMMHLZORVA() override;
    KXWCOMMHLZORVA(const KXWCOMMHLZORVA&) = delete;
    KXWCOMMHLZORVA& operator=(const KXWCOMMHLZORVA&) = delete;

    // ---- sign-in and account ----
    // `enterpriseCode` is not used by this server; `loginType` 1 or 2 (2 adds the app identity).
    virtual int Login(const char* username, const char* password, const char* enterpriseCode,
                      const char* appType, const char* terminalUUID, int loginType,
                      KXWMsgQueue* receiver);
    // The lock-out state of a sign-in reply (both sign-in forms).
    virtual int OnLogin(int32_t* remainInputTimes, int64_t* remainLockTime, int32_t* statusCode,
                        int32_t* clientLimit, int commId);
    // Signs in with the token stored beforehand (SetToken), sent as the request's cookie.
    virtual int TokenLogin(KXWMsgQueue* receiver);
    virtual int Logout(KXWMsgQueue* receiver);
    virtual int RegisterUser(const KXWZorvaUser_s* user, KXWMsgQueue* receiver);
    virtual int SetOwnPassword(const char* userName, const char* oldPassword,
                               const char* newPassword, KXWMsgQueue* receiver);
    virtual int SetOwnInfo(const char* username, const char* realName, const char* email,
                           const char* phone, KXWMsgQueue* receiver);
    virtual int GetCurrentUser(KXWMsgQueue* receiver);
    virtual int OnGetCurrentUser(KXWZorvaUser_s* user, int commId);

    // ---- users, roles, menus and authority ----
    // Approves `nameCount` registered users with `roleCount` roles (each with its projects and
    // menus); -1 without sending for a missing array or a negative count.
    virtual int ApproveUser(const char* const* names, int nameCount, int64_t expireTime,
                            const KXWZorvaRole_s* roles, int roleCount, KXWMsgQueue* receiver);
    // Reads entries 0 … count-1 of the refused users; missing entries make the result negative.
    virtual int OnApproveUser(KXWZorvaApproveFail_s* fails, int count, int commId);
    // `sort` may be null (no sort group); -1 without sending for a missing filter.
    virtual int QueryUserList(int start, int limit, const KXWZorvaUserFilter_s* filter,
                              const KXWZorvaUserLikeFilter_s* likeFilter,
                              const KXWZorvaUserSort_s* sort, KXWMsgQueue* receiver);
    // Reads entries 0 … count-1 of the reply's list into `users` (each user's roles replace
    // the roles the record held).
    virtual int OnQueryUserList(KXWZorvaUser_s* users, int count, int commId);
    virtual int QueryUserMenuList(const char* projectId, KXWMsgQueue* receiver);
    // Clears the list, then appends each menu followed by its children.
    virtual int OnQueryUserMenuList(int commId, KXArrayList<KXWZorvaMenu_s>* menus);
    virtual int UserAuthorityCheck(const char* param, int paramType, KXWMsgQueue* receiver);
    // `granted` 1 when the reply names a menu, else 0; 0.
    virtual int OnUserAuthorityCheck(int commId, int32_t* granted);

    // ---- projects, regions, enterprises ----
    virtual int SetCurrentProject(const char* projectId, KXWMsgQueue* receiver);
    virtual int OnSetCurrentProject(int commId, KXWZorvaProject_s* project);
    virtual int GetRootProjects(KXWMsgQueue* receiver);
    virtual int OnGetRootProjects(int commId, KXArrayList<KXWZorvaProject_s>* projects);
    virtual int GetProjectChildren(const char* projectId, KXWMsgQueue* receiver);
    virtual int OnGetProjectChildren(int commId, KXArrayList<KXWZorvaProject_s>* projects);
    // `projectId` may be null: the counters of everything the user sees.
    virtual int GetAllResourceInfo(const char* projectId, int devType, KXWMsgQueue* receiver);
    // Each output may be null.
    virtual int OnGetAllResourceInfo(int commId, int32_t* devNum, int32_t* offlineNum,
                                     int32_t* abnormalNum);
    virtual int GetRootRegions(const char* projectId, int sysType, KXWMsgQueue* receiver);
    virtual int OnGetRootRegions(int commId, KXArrayList<KXWZorvaRegion_s>* regions);
    virtual int GetRegionChildren(int regionId, KXWMsgQueue* receiver);
    virtual int OnGetRegionChildren(int commId, KXArrayList<KXWZorvaRegion_s>* regions);
    // `regionId` may be null: the counters of the whole tree.
    virtual int GetRegionStatistics(const char* regionId, int containChildRegion,
                                    KXWMsgQueue* receiver);
    virtual int OnGetRegionStatistics(int commId, int32_t* totalMonitorNum,
                                      int32_t* onlineMonitorNum);
    virtual int GetRootRegionsExcludeEmptyWithPermission(const char* projectId, int sysType,
                                                         int permissionType, KXWMsgQueue* receiver);
    virtual int OnGetRootRegionsExcludeEmptyWithPermission(int commId,
                                                           KXArrayList<KXWZorvaRegion_s>* regions);
    virtual int GetRegionChildrenExcludeEmptyWithPermission(int regionId, int permissionType,
                                                            KXWMsgQueue* receiver);
    virtual int OnGetRegionChildrenExcludeEmptyWithPermission(
        int commId, KXArrayList<KXWZorvaRegion_s>* regions);
    virtual int GetEnterpriseInfo(int enterpriseId, KXWMsgQueue* receiver);
    virtual int OnGetEnterpriseInfo(int commId, KXWZorvaEnterprise_s* enterprise);
    virtual int GetEnterpriseList(KXWMsgQueue* receiver);
    // Clears the caller's list first: it holds only this reply's enterprises afterwards.
    virtual int OnGetEnterpriseList(int commId, KXArrayList<KXWZorvaEnterprise_s>* enterprises);

    // ---- servers, capabilities and versions ----
    virtual int GetServerList(int start, int limit, KXWMsgQueue* receiver);
    virtual int OnGetServerList(int commId, KXArrayList<KXWZorvaServerList_s>* servers,
                                int32_t* total);
    virtual int GetServerDetails(const char* serverId, KXWMsgQueue* receiver);
    virtual int OnGetServerDetails(int commId, KXWZorvaServerList_s* server);
    virtual int GetUtilityBrowserPage(KXWMsgQueue* receiver);
    // Appends the page names in reply order.
    virtual int OnGetUtilityBrowserPage(int commId, std::vector<std::string>* pages);
    int GetModuleSpec(KXWMsgQueue* receiver);
    // Fills the module objects the reply holds; a missing one keeps its fields and makes the
    // result negative. Lists keep at most 8 entries.
    int OnGetModuleSpec(int commId, KXWZorvaModuleSpec_s* spec);
    int GetSystemVersion(KXWMsgQueue* receiver);
    int OnGetSystemVersion(int commId, KXWZorvaSystemVersion_s* version);

    // ---- device management ----
    virtual int GetDeviceDetails(const char* devId, KXWMsgQueue* receiver);
    // Clears the record (its channels deleted), then reads the common keys, and a recorder's
    // channels or a video point's protocol, channel and removed flag.
    virtual int OnGetDeviceDetails(int commId, KXWZorvaDevice_s* device);
    virtual int ModifyDeviceDetails(const char* devId, const char* deviceName,
                                    KXWMsgQueue* receiver);
    // `projectId` null: -1 without sending. `mac` and `deviceCode` may be null.
    virtual int GetDeviceList(const char* projectId, int start, int limit, KXWMsgQueue* receiver,
                              const char* mac, const char* deviceCode);
    virtual int OnGetDeviceList(int commId, KXArrayList<KXWZorvaDevice_s>* devices, int32_t* total);
    virtual int GetDeviceInfoByMac(const char* mac, KXWMsgQueue* receiver);
    virtual int OnGetDeviceInfoByMac(int commId, KXWZorvaDeviceInfo_s* device);
    virtual int SyncDevInfo(const char* projectId, KXWMsgQueue* receiver);
    virtual int SyncDevInfoStatus(KXWMsgQueue* receiver);
    virtual int OnSyncDevInfoStatus(int commId, int32_t* percent);
    // Checks a device's credentials on the server; the password never reaches the log.
    virtual int CheckDevice(const char* devId, const char* username, const char* password,
                            KXWMsgQueue* receiver);
    // The device ids are taken by value and released before the call returns.
    int MoveDeviceListToProject(std::vector<std::string> devIds, const char* projectId,
                                KXWMsgQueue* receiver);
    int MoveDeviceListToRegion(std::vector<std::string> devIds, const char* regionId,
                               KXWMsgQueue* receiver);
    // `devId` may be null; `regionId` is sent only when >= 0.
    int GetMonitorDeviceInfoByPage(const char* devId, const char* projectId, int regionId,
                                   int start, int limit, KXWMsgQueue* receiver);
    int GetMonitorDeviceInfoByPage(const char* projectId, int start, int limit,
                                   KXWMsgQueue* receiver);
    int OnGetMonitorDeviceInfoByPage(int commId, std::vector<KXWZorvaMonitorDevice_s>* devices,
                                     int32_t* total);
    // Each text is sent when not empty; all four must be given.
    int GetDownLoadUrl(const char* videoDevId, const char* storageDevId, const char* storageType,
                       const char* sessionId, KXWMsgQueue* receiver);
    int OnGetDownLoadUrl(int commId, char* url, size_t size = KXWZORVA_URL_SIZE);

    // ---- server-side discovery and device adding ----
    virtual int StartDeviceDiscover(const char* discoverType, const char* deviceCategory,
                                    KXWMsgQueue* receiver);
    virtual int OnStartDeviceDiscover(int commId, char* key,
                                      size_t size = KXWZORVA_DISCOVER_KEY_SIZE);
    virtual int GetDeviceDiscoverResult(const char* key, KXWMsgQueue* receiver);
    virtual int OnGetDeviceDiscoverResult(int commId,
                                          KXArrayList<KXWZorvaDiscoverDevice_s>* devices,
                                          int32_t* status, int32_t* total);
    // The passwords never reach the log; a positive password strength does not stop the call.
    virtual int AddDeviceList(const std::vector<std::string>& devIds, const char* projectId,
                              const char* username, const char* password, const char* initUsername,
                              const char* initPassword, const char* key, KXWMsgQueue* receiver);
    // The reply carries nothing the caller reads: 0.
    virtual int OnAddDeviceList(int commId);
    virtual int GetAddingDeviceListResult(const char* key, KXWMsgQueue* receiver);
    virtual int OnGetAddingDeviceListResult(int commId, int32_t* status, int32_t* successNum,
                                            int32_t* failNum,
                                            KXArrayList<KXWZorvaDeviceAddFailList_s>* fails,
                                            KXArrayList<KXWZorvaDeviceAddSuccessList_s>* successes);
    // `count` MACs (0 or less: the request goes out with an empty list).
    int GetAddedStatusByMacList(int count, const char* const* macs, KXWMsgQueue* receiver);
    // Entry i of the reply into macs[i] and addedStatus[i], for i below `capacity`; further
    // entries are ignored and a longer MAC text is cut to its buffer.
    int OnGetAddedStatusByMacList(int commId, char (*macs)[KXWZORVA_MAC_TEXT_SIZE],
                                  int32_t* addedStatus, int capacity);

    // ---- devices in regions ----
    virtual int GetDeviceInRegion(int regionId, KXWMsgQueue* receiver);
    virtual int OnGetDeviceInRegion(int commId, KXArrayList<KXWZorvaDevice_s>* devices);
    // `permissionList`: `count` permission codes, sent in their order.
    virtual int GetDeviceInRegionWithPermission(int regionId, const int32_t* permissionList,
                                                int count, KXWMsgQueue* receiver);
    // Devices with their permissions (at most 32 kept) and streaming capabilities.
    virtual int OnGetDeviceInRegionWithPermission(int commId,
                                                  KXArrayList<KXWZorvaDevice_s>* devices);
    // -1 without sending for an empty id or type or a negative start.
    virtual int GetAllDeviceInfoWithPermission(const char* rootProjectId,
                                               const char* permissionType, int64_t start, int limit,
                                               KXWMsgQueue* receiver);
    // Appends (project id, device id) pairs; always 0 once the output is given.
    virtual int OnGetAllDeviceInfoWithPermission(
        int commId, std::vector<std::pair<std::string, std::string>>* devices);

    // ---- preview sessions ----
    virtual int AddPreviewChn(const char* devId, int streamType, KXWMsgQueue* receiver);
    // Reads the session id into `sessionId` (`size` bytes, cut to fit).
    virtual int OnAddPreviewChn(int commId, char* sessionId,
                                size_t size = KXWZORVA_SESSION_ID_SIZE);
    virtual int GetPreviewUrl(const char* devId, const char* sessionId, KXWMsgQueue* receiver);
    virtual int OnGetPreviewUrl(int commId, char* url, size_t size = KXWZORVA_URL_SIZE);
    virtual int DelPreviewChn(const char* devId, const char* sessionId, KXWMsgQueue* receiver);
    // The reply carries nothing: 0.
    virtual int OnDelPreviewChn(int commId);
    // `playback` 0: the live stream's URL (module "preview"), else the playback one.
    virtual int GetMultitransUrl(const char* devId, int playback, KXWMsgQueue* receiver);
    virtual int OnGetMultitransUrl(int commId, char* rtspUrl, int rtspUrlSize, char* serverType,
                                   int serverTypeSize);
    // `devIds` may be empty: the request then goes out without ids. The three texts are the
    // hosted service's upload target; this server does not take them.
    virtual int RequestThumbnail(std::vector<std::string> devIds, const char* uploadUrl,
                                 const char* uploadToken, const char* uploadExtra,
                                 KXWMsgQueue* receiver);
    virtual int OnRequestThumbnail(int commId, KXArrayList<KXWZorvaThumbnailResult_s>* results);
    virtual int GetThumbnailUri(std::vector<std::string> devIds, KXWMsgQueue* receiver);
    virtual int OnGetThumbnailUri(int commId, KXArrayList<KXWZorvaThumbnailResult_s>* results);
    // The two-way audio stream of a device ("voiceIntercom"); 20 000 ms.
    virtual int RequestBidirectionStream(const char* devId, const char* requestType,
                                         KXWMsgQueue* receiver);
    virtual int OnRequestBidirectionStream(int commId, KXWZorvaBidirectionStream_s* stream);
    virtual int GetPreviewDeviceInRegion(int regionId, KXWMsgQueue* receiver);
    virtual int OnGetPreviewDeviceInRegion(int commId, KXArrayList<KXWZorvaDevice_s>* devices);
    virtual int GetPlaybackDeviceInRegion(int regionId, KXWMsgQueue* receiver);
    virtual int OnGetPlaybackDeviceInRegion(int commId, KXArrayList<KXWZorvaDevice_s>* devices);

    // ---- playback sessions and storages ----
    virtual int AddPlaybackChn(const KXWZorvaPlaybackAddChanReq_s* request, KXWMsgQueue* receiver);
    virtual int OnAddPlaybackChn(int commId, KXArrayList<KXWZorvaPlaybackAddChanResp_s>* results);
    virtual int GetPlaybackUrl(const KXArrayList<KXWZorvaPlaybackID_s>* ids, KXWMsgQueue* receiver);
    virtual int OnGetPlaybackUrl(int commId, KXArrayList<KXWZorvaPlaybackUrlResp_s>* results);
    // `suspendOrNot` 1 pauses, 0 resumes.
    virtual int SuspendPlayback(const KXArrayList<KXWZorvaPlaybackID_s>* ids, int suspendOrNot,
                                KXWMsgQueue* receiver);
    virtual int OnSuspendPlayback(int commId, KXArrayList<KXWZorvaPlaybackOptResp_s>* results);
    virtual int SetPlaybackCfg(const KXWZorvaPlaybackCfgReq_s* request, KXWMsgQueue* receiver);
    virtual int OnSetPlaybackCfg(int commId, KXArrayList<KXWZorvaPlaybackOptResp_s>* results);
    virtual int SetPlaybackFlowRate(const KXArrayList<KXWZorvaPlaybackID_s>* ids, const char* scale,
                                    KXWMsgQueue* receiver);
    virtual int OnSetPlaybackFlowRate(int commId, KXArrayList<KXWZorvaPlaybackOptResp_s>* results);
    virtual int DeletePlaybackChn(const KXArrayList<KXWZorvaPlaybackID_s>* ids,
                                  KXWMsgQueue* receiver);
    virtual int OnDeletePlaybackChn(int commId, KXArrayList<KXWZorvaPlaybackOptResp_s>* results);
    // `count` 0 or less still sends the request, without ids.
    virtual int GetStoragesById(const int64_t* devIds, int count, KXWMsgQueue* receiver);
    virtual int OnGetStoragesById(int commId, KXArrayList<KXWZorvaStorages_s>* results);

    // ---- recording search ----
    // `sourceType` is not sent. A null list sends only the year.
    virtual int SearchYear(const KXArrayList<KXWZorvaPlaybackID_s>* ids, int year, int sourceType,
                           KXWMsgQueue* receiver);
    virtual int OnSearchYear(int commId, KXArrayList<ZorvaSearchYearResult>* results);
    // `ids`: the video device id, then the storage device id (may be empty). `day` is any
    // second of the day, counted on the fixed UTC+8 calendar.
    virtual int SearchVideo(const char (*ids)[64], int64_t day, int sourceType, int startIdx,
                            int endIdx, KXWMsgQueue* receiver);
    // `userId` may be null.
    virtual int OnSearchVideo(int commId, KXArrayList<ZorvaSearchVideoResult>* results,
                              int32_t* userId);
    // -1 for a null or empty list.
    virtual int SearchVideoV3(const KXArrayList<KXWZorvaPlaybackID_s>* ids, int64_t day,
                              int sourceType, int startIdx, int endIdx, KXWMsgQueue* receiver);
    // At most 500 recordings are kept per device. `total` may be null.
    virtual int OnSearchVideoV3(int commId, KXArrayList<ZorvaSearchMultiDevVideoResult>* results,
                                int32_t* total);

    // ---- device groups (tour groups) ----
    virtual int GetDeviceGroupList(KXWMsgQueue* receiver);
    // Appends the reply's groups (each with an empty device list) to what the list holds; a
    // reply without groups returns 0 and leaves it as it was.
    virtual int OnGetDeviceGroupList(int commId, KXArrayList<KXWZorvaTourGroup_s>* groups);
    // `orderId`: the position after which the page starts (0 from the first device).
    virtual int GetDeviceListInGroup(int deviceGroupId, int orderId, int limit,
                                     KXWMsgQueue* receiver);
    // Appends the page's devices and reads the group's last position into `currentOrderId`.
    virtual int OnGetDeviceListInGroup(int commId, KXArrayList<KXWZorvaTourGroupDevice_s>* devices,
                                       int32_t* currentOrderId);
    // The first `deviceCount` of `devIds` are sent (none: an empty "devIdList"); -1 without
    // sending for a missing name, a negative count or missing ids.
    virtual int AddDeviceGroup(const char* deviceGroupName, int screenCount, int touringInterval,
                               const char (*devIds)[64], int deviceCount, KXWMsgQueue* receiver);
    virtual int OnAddDeviceGroup(int commId, int32_t* deviceGroupId);
    virtual int UpdateDeviceGroup(int deviceGroupId, const char* deviceGroupName, int screenCount,
                                  int touringInterval, const char (*devIds)[64], int deviceCount,
                                  KXWMsgQueue* receiver);
    virtual int OnUpdateDeviceGroup(int commId, int32_t* deviceGroupId);
    virtual int DeleteDeviceGroup(int deviceGroupId, KXWMsgQueue* receiver);
    // The reply carries nothing: 0.
    virtual int OnDeleteDeviceGroup(int commId);

    // ---- alarm logs and read marks ----
    // One page of a project's alarm log. The string filters must name "projectId"; "logTimeGe"
    // T asks for entries from T + 1 on; a sort text other than "asc" sorts descending, and an
    // empty sort map sends no sort group.
    virtual int CommReqToGetAlertMessages(int32_t start, int32_t limit,
                                          const std::map<std::string, std::string>& stringFilters,
                                          const std::map<std::string, int8_t>& flagFilters,
                                          const std::map<std::string, int64_t>& timeFilters,
                                          const std::map<std::string, std::string>& sort,
                                          KXWMsgQueue* receiver);
    // Appends the page's entries; `count` gets their number, `total` the reply's total.
    virtual int OnQueryAlarmLog(std::vector<AlertMessageData>* messages, int32_t* count,
                                int32_t* total, int commId);
    // The simpler log query, paged by log id ascending.
    virtual int CommReqToGetZorvaMessages(int64_t start, int32_t limit,
                                          const std::string& projectId,
                                          int8_t containChildProject, KXWMsgQueue* receiver);
    virtual int OnQueryAlarmLogForUtility(std::vector<ZorvaMessageHL>* messages, int commId);
    virtual int CommReqToSetReadForMessages(const std::vector<int64_t>& ids,
                                            const std::string& projectId, KXWMsgQueue* receiver);
    // `unused` is the hosted variant's.
    virtual int CommReqToSetReadForUtilityMessages(const std::vector<int64_t>& ids,
                                                   KXWMsgQueue* receiver, int unused);
    // Each alarm-source text is "<source id>+<trigger source type>" (SplitAtPlus).
    virtual int CommReqToSetReadForDevices(const std::vector<std::string>& alarmSources,
                                           const std::string& projectId, KXWMsgQueue* receiver);
    // Marks the project alone read: `unused` is the hosted variant's child flag.
    virtual int CommReqToSetReadForProject(const std::string& projectId, int unused,
                                           KXWMsgQueue* receiver);
    virtual int CommReqToSetAllRead(const std::string& projectId, int8_t containChildProject,
                                    KXWMsgQueue* receiver);
    // This server's schema does not declare the method: the request fails locally.
    virtual int GetUnReadMsgCount(const char* projectId, int32_t screenWarningMark,
                                  KXWMsgQueue* receiver);
    virtual int OnGetUnReadMsgCount(int32_t* count, int commId);
    virtual int QueryAlarmMsgDistinctValue(const char* projectId, int32_t columnIndex,
                                           KXWMsgQueue* receiver);
    // Appends the distinct values (each cut to 127 bytes); 0 once the output is given.
    virtual int OnQueryAlarmMsgDistinctValue(int commId, std::vector<std::string>* values);
    virtual int GetRecordUnionDeviceInfo(const char* projectId, int64_t logId,
                                         KXWMsgQueue* receiver);
    // Appends the devices; 0 once the output is given.
    virtual int OnGetRecordUnionDeviceInfo(int commId,
                                           KXArrayList<KXWZorvaRecordUnionDevice_s>* devices);

    // ---- cloud-storage events and media keys ----
    // Times are ms since 1970 and go out as decimal texts. Builders return the comm id or the
    // OR of the refused stores (nothing sent).
    int GetEventCalendar(const char* devId, const char* startDate, const char* endDate,
                         KXWMsgQueue* receiver);
    // Element i of "dateList" into dates[i] (KXWCLOUDSTORAGE_DATE_SIZE bytes each, cut to fit)
    // for i below `count`; the OR of the reads.
    int OnGetEventCalendar(char (*dates)[KXWCLOUDSTORAGE_DATE_SIZE], int count, int commId);
    int GetEventCountOfDate(const char* devId, const char* date, KXWMsgQueue* receiver);
    int OnGetEventCountOfDate(int32_t* count, int commId);
    // One page of events from `startTime` to `endTime` (-1: open), 15 s.
    int GetEventListByPage(const char* devId, int64_t startTime, int64_t endTime, int32_t limit,
                           KXWMsgQueue* receiver);
    // "nextTimestamp" into `nextTime`, then entries 0 … count-1 of "eventList" into the caller's
    // zero-filled events. After the first failed read no further event-type bits are set.
    int OnGetEventListByPage(KXWCloudStorageEvent_s* events, int count, int64_t* nextTime,
                             int commId);
    // "start" and "startTimestamp" are sent only when not negative.
    int GetEventIndexesByPage(const char* devId, int64_t time, int32_t start,
                              int32_t startTimestamp, int32_t limit, KXWMsgQueue* receiver);
    // Element `element` of the six segment arrays into the entry; the OR of the six reads.
    int OnGetEventIndexesByPage(KXWCloudStorageEventIndex_s* entry, int element, int commId);
    int GetDecryptKey(const char* secretKeyId, KXWMsgQueue* receiver);
    // "type", "decryptKey" and "iv" of "extraParams" into the caller's key area. The key texts
    // never reach the log.
    int OnGetDecryptKey(KXWCloudStorageMediaKey_s* key, int commId);

    // ---- downloads and uploads to a server ----
    // -1 without sending for a null request or a type count outside 0-32.
    int AddDownloadFileChn(const KXWZorvaDownloadChanReq_s* request, KXWMsgQueue* receiver);
    // The session id into `sessionId` (`size` bytes, cut to fit).
    int OnAddDownloadFileChn(int commId, char* sessionId, size_t size = KXWZORVA_SESSION_ID_SIZE);
    // Each text is sent when not empty (a null one counts as empty).
    int DeleteDownloadFileChn(const char* videoDevId, const char* storageDevId,
                              const char* storageType, const char* sessionId,
                              KXWMsgQueue* receiver);
    int SetVideoDownloadFlowRate(const char* videoDevId, const char* storageDevId,
                                 const char* storageType, const char* sessionId, const char* scale,
                                 KXWMsgQueue* receiver);
    // `suspendOrNot` is sent only when it is 0 or 1.
    int SuspendDownloadFile(const char* videoDevId, const char* storageDevId,
                            const char* storageType, const char* sessionId, uint32_t suspendOrNot,
                            KXWMsgQueue* receiver);
    // The target's user name and password are always sent; the password never reaches the log.
    int UploadToServer(const KXWZorvaUploadToServerReq_s* request, KXWMsgQueue* receiver);
    int OnUploadToServer(int commId, char* sessionId, size_t size = KXWZORVA_SESSION_ID_SIZE);
    int CancelUploadToServer(const char* sessionId, KXWMsgQueue* receiver);
    int GetUploadToServerProcess(const char* sessionId, KXWMsgQueue* receiver);
    // The progress, 0-10000 (1000 or more: the upload has ended).
    int OnGetUploadToServerProcess(int commId, int32_t* process);
    int CheckUploadServerAvailable(const char* url, const char* username, const char* password,
                                   KXWMsgQueue* receiver);

    // ---- PTZ, presets and record configuration ----
    // `speed` goes out as a decimal text with six places, whatever the process locale.
    virtual int MotionCtrl(const char* devId, int32_t direction, int32_t startOrNot, float speed,
                           KXWMsgQueue* receiver);
    virtual int Reset(const char* devId, KXWMsgQueue* receiver);
    virtual int GetAllPresets(const char* devId, KXWMsgQueue* receiver);
    // Appends one preset per "ids" element; `presetMaxNumber` may be null. 0 once the list is
    // given.
    virtual int OnGetAllPresets(int commId, KXArrayList<KXWZorvaPreset_s>* presets,
                                int32_t* presetMaxNumber);
    virtual int OperatePreset(const char* devId, const char* presetId, const char* presetName,
                              int32_t operation, KXWMsgQueue* receiver);
    // The device ids are taken by value and released before the call returns; none still
    // sends the storage group.
    int AddRecordCfgs(std::vector<std::string> devIds, int32_t recordSwitch, int32_t streamType,
                      int32_t recordPlanId, int32_t storageType, const char* storageDevId,
                      KXWMsgQueue* receiver);
    // `count` 0 or less sends the request without ids.
    int DelRecordCfgs(const int32_t* ids, int count, KXWMsgQueue* receiver);
    int GetRecordCfgs(int32_t start, int32_t limit, const char* projectId, int32_t regionId,
                      KXWMsgQueue* receiver);
    // Appends one record per "list" entry the reply holds, with its first "expand" row.
    int OnGetRecordCfgs(int commId, KXArrayList<KXWZorvaRecordCfg_s>* configs);
    int SetRecordCfgs(const int32_t* ids, int count, int32_t recordSwitch, int32_t recordPlanId,
                      int32_t streamType, KXWMsgQueue* receiver);
    int GetAllRecordPlans(KXWMsgQueue* receiver);
    int OnGetAllRecordPlans(int commId, KXArrayList<KXWZorvaRecordPlan_s>* plans);

    // ---- core ----
    // Reads a top-level int of the reply stored under the comm id. 0, or negative when absent.
    virtual int GetResponseInt(int32_t* out, const char* key, int commId, const char* method);
    // Submits a method whose values are stored under `commId` to the path of its module and
    // version (KXWZorvaMakeUrlPath). The comm id, or a negative code.
    virtual int SendRequest(const char* descriptor, int timeout, KXWMsgQueue* receiver,
                            const char* method, const char* module, int version, int commId,
                            int appFlag, int productWord);
    // Wraps a prepared request in the hosted service's "passthrough" method; nothing to pass
    // through on this server: 0, and nothing is sent.
    virtual int SendPassthrough(const char* descriptor, int timeout, KXWMsgQueue* receiver,
                                const char* method, const char* module, int version, int commId);

    // ---- trust of a server whose certificate does not verify ----
    // The SHA-256 fingerprint ("AB:CD:...", KXSSL_FINGERPRINT_TEXT_SIZE bytes) of the
    // certificate the server at this client's address and port presents, verified or not, for
    // the user to compare before trusting it. Connects on the calling thread, at most timeoutMs.
    // 0, or -1 when no certificate was seen.
    int GetServerFingerprint(char* out, int timeoutMs);
    // Trusts the certificate of that fingerprint for exactly this address and port (a pin in the
    // TLS store), or forgets the trust; the kept connections are reset on the executor's next
    // pass. 0, or -1 for a bad fingerprint (or no pin to forget).
    int TrustServerCertificate(const char* fingerprintHex);
    int UntrustServerCertificate();

    int AddProject(const char* projectName, const char* parentId, KXWMsgQueue* receiver);
    int OnAddProject(int commId, KXWZorvaProject_s* project);

protected:
    // Submits the catalogued method of an operation (module, version, timeout, path word from
    // the method table) with the values stored under `commId`.
    int submit(const char* operation, const char* descriptor, KXWMsgQueue* receiver, int commId,
               int version = 0);
    // The details reply into the record; the two servers name the address differently.
    int readDeviceDetails(int commId, KXWZorvaDevice_s* device, const char* ipKey);

    // The text of a prepared request that the hosted variant wraps; guarded by m_passthroughLock.
    std::unique_ptr<char[]> m_requestText;
    KXWMutex m_passthroughLock = nullptr;
};
