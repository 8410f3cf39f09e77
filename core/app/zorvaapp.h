#pragma once

// The application API: the one door from the user interface into the core. Every function takes
// the handle first; request functions then take the out request id and answer with a submit
// code (0 queued, -1 failed, -3 busy, -4 stopped, -6 device not cached) while the task's result
// arrives later on queue 0 under that id. Functions without a request id answer at once.
//
// A null handle (or a handle whose cell is empty) is refused: request functions and integer
// answers -1, pointer answers null, boolean answers 0.
//
// Threads: any thread may call; the API keeps no lock of its own. Objects returned by pointer
// stay the core's until it is stopped or destroyed.

#include <cstdint>
#include <string>
#include <vector>

#include "records/zorvaappidentity.h"
#include "util/container/kxarraylist.h"

class ZorvaAppContextInternal;
class ZorvaAccountContext;
class ZorvaDeviceListContext;
class ZorvaProjectListCache;
class ZorvaNetworkContext;
class ZorvaWindowControllerBase;
class KXWCOMMHLZORVA;
class AlertMessageManager;
class ZorvaPushManager;
class ZorvaCloudStorageIndexCache;
class ZorvaPlaybackContext;
class NetServiceContext;
class ZorvaLocalAlbum;
class ZorvaCloudStorageDelegateBase;
struct ZorvaAppConfig;
struct ZorvaModuleSpecSection;
struct ZorvaNewestVersion;
struct ZorvaWindowConfig;
struct ZorvaAppLoginHistory_s;
struct KXWZorvaModuleSpec_s;
struct KXWZorvaSystemVersion_s;
struct KXWZorvaStorages_s;
struct KXWZorvaRecordUnionDevice_s;
struct KXWZorvaServerList_s;
struct KXWMsgQueue;
struct KXWMsgQueueTable;
struct DiscoverResult;
struct IPCPRESET_s;
struct KXWPTZPLAN_s;

// The handle: a cell that holds the core.
typedef ZorvaAppContextInternal* ZorvaAppContext;

typedef void (*ZorvaAppMessageCallback)(KXWMsgQueueTable* table, void* userData);
typedef void (*ZorvaAppThreadCallback)(void* userData);

// ---- lifecycle and plumbing ----
// Makes the core (queues and workers start) into the cell; the cell, or null.
ZorvaAppContext* ZorvaAppCreateContext(ZorvaAppContext* cell);
void ZorvaAppDestroyContext(ZorvaAppContext* handle);
// Start-up and shut-down on the handler thread. With wait 1 the result of Setup/Cleanup
// (-2 after 15 000 polls of 1 ms); with wait 0 the submit code, the result on queue 0.
int ZorvaAppStart(ZorvaAppContext* handle, uint32_t* requestId, int wait);
int ZorvaAppStop(ZorvaAppContext* handle, uint32_t* requestId, int wait);
int ZorvaAppRegisterMessageCallback(ZorvaAppContext* handle, ZorvaAppMessageCallback callback,
                                    ZorvaAppThreadCallback argument, void* userData);
int ZorvaAppRegisterFlingerCallbacks(ZorvaAppContext* handle, ZorvaAppThreadCallback enter,
                                     void (*message)(int, struct KXWMsg*, void*),
                                     ZorvaAppThreadCallback exit);
// Paths of 512 characters or more are refused (-1, logged) and the old one stays.
int ZorvaAppSetDataPath(ZorvaAppContext* handle, const char* path);
int ZorvaAppSetCachePath(ZorvaAppContext* handle, const char* path);
int ZorvaAppSetExternalDataPath(ZorvaAppContext* handle, const char* path);
const char* ZorvaAppGetDataPath(ZorvaAppContext* handle);
const char* ZorvaAppGetExternalDataPath(ZorvaAppContext* handle);
int ZorvaAppSetAppInfo(ZorvaAppContext* handle, const char* model, const char* osVersion,
                       const char* osBuild, const char* appName, const char* appVersion,
                       const char* versionCode, const char* terminalId, const char* deviceId,
                       const char* appType);
int ZorvaAppSetNetworkType(ZorvaAppContext* handle, int type, int subtype);
// Kept for the sign-in dialog; verification is never turned off (a refused 0 is logged). 0.
int ZorvaAppSetSslClientMode(ZorvaAppContext* handle, int mode);
int ZorvaAppResetCommConnections(ZorvaAppContext* handle);
int ZorvaAppWakePipeManager(ZorvaAppContext* handle);
KXWMsgQueue* ZorvaAppGetCommQueue(ZorvaAppContext* handle, int internal);
// The cellular reminder state of the network context; -1 without one.
int ZorvaAppGetCellularRemindState(ZorvaAppContext* handle);

// ---- task control ----
int ZorvaAppCancelExecutorTasks(ZorvaAppContext* handle, const uint32_t* ids, int count);
int ZorvaAppCancelHandlerTasks(ZorvaAppContext* handle, const uint32_t* ids, int count);
int ZorvaAppGetStashedMessage(ZorvaAppContext* handle, char* text, int* code, int* type,
                              int stashId);
int ZorvaAppFormatErrorText(ZorvaAppContext* handle, char* text, int peerCode);

// ---- account and sign-in ----
ZorvaAccountContext* ZorvaAppGetAccountContext(ZorvaAppContext* handle);
int ZorvaAppGetLoginHistoryList(ZorvaAppContext* handle, KXArrayList<ZorvaAppLoginHistory_s>* out,
                                int cloud);
int ZorvaAppDeleteAccount(ZorvaAppContext* handle, const char* account, int cloud);
int ZorvaAppDeleteCloudAccount(ZorvaAppContext* handle, const char* account,
                               const char* enterpriseCode);
int ZorvaAppIsLoggedIn(ZorvaAppContext* handle);
int ZorvaAppIsCloudAccount(ZorvaAppContext* handle);
int ZorvaAppGetLoginKind(ZorvaAppContext* handle);
int ZorvaAppHasUserMenu(ZorvaAppContext* handle, const char* name);
int ZorvaAppHasMenuAuthority(ZorvaAppContext* handle, int mask);
int ZorvaAppHasAnyClientPermission(ZorvaAppContext* handle);
int ZorvaAppSupportsDeviceGroupList(ZorvaAppContext* handle);
int ZorvaAppSupportsBrowserPage(ZorvaAppContext* handle);
int ZorvaAppSupportsProjectLogRead(ZorvaAppContext* handle);
// Appends the platform's menu entries (the browser pages its module spec lists, for example
// "tvWall") to the caller's list. 0, or -1 for a null list.
int ZorvaAppGetPlatformMenuList(ZorvaAppContext* handle, std::vector<std::string>* out);
int ZorvaAppSetCurrentEnterprise(ZorvaAppContext* handle, int32_t id, int store);
int ZorvaAppGetCurrentEnterpriseID(ZorvaAppContext* handle, int32_t* id);
int ZorvaAppSetCurrentEnterpriseID(ZorvaAppContext* handle, int32_t id);
int ZorvaAppGetCurrentEnterpriseName(ZorvaAppContext* handle, int size, char* out);
int ZorvaAppSetCurrentEnterpriseName(ZorvaAppContext* handle, const char* name);
int ZorvaAppGetIsLoginCloud(ZorvaAppContext* handle, int32_t* value);
int ZorvaAppGetBiometricLogin(ZorvaAppContext* handle, int32_t* value, const char* account);
int ZorvaAppSetBiometricLogin(ZorvaAppContext* handle, int32_t value, const char* account);
int ZorvaAppSetServerAddress(ZorvaAppContext* handle, const char* address, int port);
int ZorvaAppGetServerAddress(ZorvaAppContext* handle, char* out, int size, int32_t* port);
int ZorvaAppSetServerIp(ZorvaAppContext* handle, const char* address);
int ZorvaAppIsStopped(ZorvaAppContext* handle);
int ZorvaAppGetAgreementUrl(ZorvaAppContext* handle, char* out);
int ZorvaAppGetPrivacyAgreementUrl(ZorvaAppContext* handle, char* out);
int ZorvaAppSanityCheck(ZorvaAppContext* handle, const char* value, const char* comm,
                        const char* group, const char* key, char* errorText);
int ZorvaAppSanityCheckPrivate(ZorvaAppContext* handle, const char* value, const char* comm,
                               const char* group, const char* key, char* errorText);
int ZorvaAppSanityCheckCloudAccount(ZorvaAppContext* handle, const char* value, const char* comm,
                                    const char* group, const char* key, char* errorText);
int ZorvaAppSanityCheckDevice(ZorvaAppContext* handle, const char* value, const char* comm,
                              const char* group, const char* key, char* errorText);
int ZorvaAppCheckIPv4Text(ZorvaAppContext* handle, const char* text, char* out);

// ---- configuration keys and the current selection ----
int ZorvaAppGetCurrentProjectID(ZorvaAppContext* handle, int size, char* out);
int ZorvaAppSetCurrentProjectID(ZorvaAppContext* handle, const char* id);
int ZorvaAppGetCurrentProjectName(ZorvaAppContext* handle, int size, char* out);
int ZorvaAppSetCurrentProjectName(ZorvaAppContext* handle, const char* name);
int ZorvaAppGetCurrentProjectPath(ZorvaAppContext* handle, int size, char* out);
int ZorvaAppSetCurrentProjectPath(ZorvaAppContext* handle, const char* path);
int ZorvaAppDeleteCurrentProjectNameAndPath(ZorvaAppContext* handle);
int ZorvaAppGetCurrentRegionName(ZorvaAppContext* handle, char* out);
int ZorvaAppGetCurrentRegionPath(ZorvaAppContext* handle, char* out);
int ZorvaAppSetCurrentRegion(ZorvaAppContext* handle, const char* path, const char* name);
int ZorvaAppGetDecodeMode(ZorvaAppContext* handle);
int ZorvaAppReadDecodeMode(ZorvaAppContext* handle);
// Hands the mode to the preview, then the playback controller, then writes "/decodeMode": the
// write's code.
int ZorvaAppSetDecodeMode(ZorvaAppContext* handle, int32_t mode);
// Moves the media folder to the path: the local album (when it exists) first, then
// "/externalDataPath" and the context's path; the OR of the last two codes.
int ZorvaAppSetExternalDataPathKey(ZorvaAppContext* handle, const char* path);
// The download settings of the app configuration; each output optional, the texts of
// ZORVA_CONFIG_PATH_SIZE (paths), ZORVA_CONFIG_USER_NAME_SIZE and ZORVA_CONFIG_PASSWORD_SIZE
// bytes. -1 before start-up.
int ZorvaAppGetDownloadSettings(ZorvaAppContext* handle, int32_t* mode, int32_t* toLocal,
                                char* localPath, char* serverPath, char* userName, char* password);
int ZorvaAppGetDownloadLocalPath(ZorvaAppContext* handle, char* out);
// Writes "/isDownloadToLocal", "/downloadLocalPath", "/downloadServerPath",
// "/downloadServerUsername" and "/downloadServerPassword" (the password encrypted). 0, or -1.
int ZorvaAppSaveDownloadSettings(ZorvaAppContext* handle, int32_t toLocal, const char* localPath,
                                 const char* serverPath, const char* userName,
                                 const char* password);
int ZorvaAppSetDownloadLocalPath(ZorvaAppContext* handle, const char* path);
int ZorvaAppSetDownloadMode(ZorvaAppContext* handle, int32_t mode);
int ZorvaAppGetTrayOnClose(ZorvaAppContext* handle, int32_t* value);
int ZorvaAppSetTrayOnClose(ZorvaAppContext* handle, int32_t value);
int ZorvaAppGetVersionDownloadInfo(ZorvaAppContext* handle, int32_t* code, char* name,
                                   char* fileName, char* md5);
int ZorvaAppSetVersionDownloadInfo(ZorvaAppContext* handle, int32_t code, const char* name,
                                   const char* fileName, const char* md5);
int ZorvaAppClearVersionDownloadInfo(ZorvaAppContext* handle);
int ZorvaAppGetVersionRemindInfo(ZorvaAppContext* handle, int32_t* code, char* name,
                                 int32_t* remind);
int ZorvaAppSetVersionRemindInfo(ZorvaAppContext* handle, int32_t code, const char* name,
                                 int32_t remind);
int ZorvaAppSetAuthenticationCompleted(ZorvaAppContext* handle, int32_t value,
                                       const char* deviceId);
int64_t ZorvaAppGetManualAlarmEndTime(ZorvaAppContext* handle, const char* deviceId);
int ZorvaAppSetManualAlarmEndTime(ZorvaAppContext* handle, int64_t time, const char* deviceId);
int ZorvaAppSetPreviewWindowConfig(ZorvaAppContext* handle, const ZorvaWindowConfig* config);
int ZorvaAppGetPreviewWindowConfig(ZorvaAppContext* handle, ZorvaWindowConfig* out);
int ZorvaAppCopyPlaybackWindowConfig(ZorvaAppContext* handle, ZorvaWindowConfig* out);
int ZorvaAppCountUsedPreviewWindows(ZorvaAppContext* handle);
// "<data>/cover/<id>.jpg"; -1 for a null buffer or an id that could leave the cover folder.
int ZorvaAppGetCoverPath(ZorvaAppContext* handle, char* out, const char* id);
int ZorvaAppDeleteCoverFolder(ZorvaAppContext* handle);
int ZorvaAppRemoveFile(ZorvaAppContext* handle, const char* path);
int ZorvaAppGetDownloadedInstallerPath(ZorvaAppContext* handle, char* out);
int ZorvaAppSetDownloadedInstallerPath(ZorvaAppContext* handle, const char* path);

// ---- sub-contexts and records (null until start-up made them) ----
ZorvaDeviceListContext* ZorvaAppGetDeviceListContext(ZorvaAppContext* handle);
ZorvaProjectListCache* ZorvaAppGetProjectListCache(ZorvaAppContext* handle);
AlertMessageManager* ZorvaAppGetAlertMessageManager(ZorvaAppContext* handle);
ZorvaPushManager* ZorvaAppGetPushManager(ZorvaAppContext* handle);
ZorvaPushManager* ZorvaAppGetAlertPushManager(ZorvaAppContext* handle);
// -1 while there is no push manager.
int ZorvaAppSetPushManagerText(ZorvaAppContext* handle, const char* text);
ZorvaCloudStorageIndexCache* ZorvaAppGetCloudStorageIndexCache(ZorvaAppContext* handle);
ZorvaPlaybackContext* ZorvaAppGetPlaybackContext(ZorvaAppContext* handle);
ZorvaWindowControllerBase* ZorvaAppGetPreviewWindowController(ZorvaAppContext* handle);
ZorvaWindowControllerBase* ZorvaAppGetPlaybackWindowController(ZorvaAppContext* handle);
// The UI makes the two wall controllers and registers each here (mode 1 preview, 2 playback;
// null unregisters). Registered before ZorvaAppStart, a controller gets its decode mode and
// callbacks from the start. 0, or -1 for another mode.
int ZorvaAppRegisterWindowController(ZorvaAppContext* handle, int mode,
                                     ZorvaWindowControllerBase* controller);
ZorvaAppConfig* ZorvaAppGetAppConfig(ZorvaAppContext* handle);
ZorvaCloudStorageDelegateBase* ZorvaAppGetCloudStorageDelegate(ZorvaAppContext* handle);
NetServiceContext* ZorvaAppGetNetServiceContext(ZorvaAppContext* handle);
ZorvaNetworkContext* ZorvaAppGetNetworkContext(ZorvaAppContext* handle);
KXWCOMMHLZORVA* ZorvaAppGetPlatformComm(ZorvaAppContext* handle);
KXWZorvaModuleSpec_s* ZorvaAppGetPlatformModuleSpec(ZorvaAppContext* handle);
// The module spec's part that begins with the module "preview": its version text and the eight
// versions of its method "getMultitransUrl" with their count.
ZorvaModuleSpecSection* ZorvaAppGetPlatformModuleSpecPart(ZorvaAppContext* handle);
ZorvaModuleSpecSection* ZorvaAppGetModuleSpecSection(ZorvaAppContext* handle, const char* name);
KXWZorvaSystemVersion_s* ZorvaAppGetPlatformSystemVersion(ZorvaAppContext* handle);
ZorvaNewestVersion* ZorvaAppGetVersionInfo(ZorvaAppContext* handle);
ZorvaLocalAlbum* ZorvaAppGetLocalAlbum(ZorvaAppContext* handle);
int ZorvaAppDeleteLocalAlbum(ZorvaAppContext* handle);
// One picture of a video file (a path, or a URL such as "file://...") written as a JPEG to
// the picture path; a picture left there by an earlier call is removed first. Blocks until the
// picture is made or the generator gives up (its job limit). 0, or -1 for an empty path or when
// no picture was made.
int KXAlbumMakeVideoThumbnail(const char* videoPath, const char* picturePath);
// Executor: KXAlbumMakeVideoThumbnail without blocking the caller, for the GUI thread. The job
// runs on the generator's own thread and the task only looks at it on each pass. Result 0 with
// the picture in place, -1 when none was made (nothing to open, no picture in the file, or the
// generator's job limit passed), -13 when cancelled. -1 without a task for a missing context or
// picture path.
int ZorvaAppMakeVideoThumbnail(ZorvaAppContext* handle, uint32_t* requestId, const char* videoPath,
                               const char* picturePath);
// "<preset folder><device>_<channel>_<preset>.jpg" (512 bytes); -1 for a null buffer or an
// unsafe device id.
int ZorvaAppGetPresetImagePath(ZorvaAppContext* handle, char* out, const char* deviceId,
                               int presetId, int channel);
// Copies of the cached device's presets (id and name; with `withImages` also the snapshot data)
// appended to `list`: 0, -1 for a null list, -6 when the device is not cached.
int ZorvaAppDevGetPresetList(ZorvaAppContext* handle, KXArrayList<IPCPRESET_s>* list,
                             const char* deviceId, int withImages, int channel);
// Copies of the cached device's PTZ plans appended to `list`: 0, -1 for a null list, -6 when the
// device is not cached.
int ZorvaAppDevGetPtzPlanList(ZorvaAppContext* handle, KXArrayList<KXWPTZPLAN_s>* list,
                              const char* deviceId);

// Trusts a private server whose certificate does not verify by its SHA-256 fingerprint
// ("AB:CD:…"), for exactly that address and port; an empty fingerprint takes the trust back.
// 0, or -1.
int ZorvaAppTrustServerCertificate(ZorvaAppContext* handle, const char* address, int port,
                                   const char* fingerprint);
// The fingerprint trusted for exactly that address and port into `fingerprint` (`size` bytes,
// 128 hold any). 0 when "/server/trustedHost" names them and the fingerprint fits; -1 otherwise
// (`fingerprint` then empty when given).
int ZorvaAppGetTrustedServerCertificate(ZorvaAppContext* handle, const char* address, int port,
                                        char* fingerprint, int size);

// ---- requests ----
// Handler: reads the certificate the server at the address and port presents, verified or not
// (at most 5 000 ms). Result 0 with the extra text "<SHA-256 fingerprint>\n<subject>" (read
// with ZorvaResultMessage::GetExtraText), -15 when no certificate was seen.
int ZorvaAppProbeServerCertificate(ZorvaAppContext* handle, uint32_t* requestId,
                                   const char* address, int port);
// Handler: asks the typed private management server whether it answers.
int ZorvaAppTestServer(ZorvaAppContext* handle, uint32_t* requestId, const char* address, int port);

// ---- sign-in and the signed-in account (executor) ----
// Cloud account sign-in, 5 s per reply; a null enterprise code is an empty one (main account).
// Result 0 with iParam1 = statusCode and llParam = clientLimit when the server gave them.
int ZorvaAppLoginCloud(ZorvaAppContext* handle, uint32_t* requestId, const char* account,
                       const char* password, const char* enterpriseCode, int autoLogin,
                       int savePassword, int useToken);
// Private management server sign-in, 5 s per reply.
int ZorvaAppLoginPrivate(ZorvaAppContext* handle, uint32_t* requestId, const char* account,
                         const char* password, int autoLogin, int savePassword);
// Signs out: the local sign-in state is cleared whatever the server answers.
int ZorvaAppLogout(ZorvaAppContext* handle, uint32_t* requestId);
int ZorvaAppModifyOwnPassword(ZorvaAppContext* handle, uint32_t* requestId, const char* account,
                              const char* oldPassword, const char* newPassword);
// The reset code of a cloud account (app type "vurn-zorva"); iParam1 = the peer code.
int ZorvaAppCloudSendResetPasswordVeriCode(ZorvaAppContext* handle, uint32_t* requestId,
                                           const char* cloudUserName);
int ZorvaAppCloudCheckResetPasswordVeriCode(ZorvaAppContext* handle, uint32_t* requestId,
                                            const char* cloudUserName, const char* veriCode);
// `accountType` 1 e-mail, 2 mobile number; the new password comes before the code.
int ZorvaAppCloudResetPassword(ZorvaAppContext* handle, uint32_t* requestId, const char* userName,
                               int accountType, const char* newPassword, const char* veriCode);
int ZorvaAppRegisterUser(ZorvaAppContext* handle, uint32_t* requestId, const char* userName,
                         const char* password, const char* realName, const char* description,
                         const char* email, const char* phone);
// With `checkAuthority` on a private server the rights are marked changed when the stored
// authority time is older than the server's, or unknown.
int ZorvaAppReqCurrentAccountInfo(ZorvaAppContext* handle, uint32_t* requestId, int checkAuthority);
// A null user name or realName ends the task with -1, nothing sent; e-mail and phone optional.
int ZorvaAppReqModifyCurrentInfo(ZorvaAppContext* handle, uint32_t* requestId, const char* userName,
                                 const char* realName, const char* email, const char* phone);
// Checks each menu of the bits (1 "queryAlarmLog", 2 "account", 4 "systemConfig") and stores the
// granted ones as the menu-authority bits.
int ZorvaAppCheckUserMenuAuthority(ZorvaAppContext* handle, uint32_t* requestId, int paramType,
                                   int menuBits);
int ZorvaAppQueryUserMenuList(ZorvaAppContext* handle, uint32_t* requestId, const char* projectId);
int ZorvaAppGetEnterpriseList(ZorvaAppContext* handle, uint32_t* requestId);
int ZorvaAppSetCurrentProjectPermission(ZorvaAppContext* handle, uint32_t* requestId,
                                        const char* projectId);
// Device-first, no task: the cached device's recording-time text of that storage (64 bytes).
// 0, -1 for no text, -6 when the device is not cached.
int ZorvaAppEstimateRecordingTime(ZorvaAppContext* handle, const char* deviceId, int storageIndex,
                                  char* out);

// ---- tree loads ----
// The chain rules take the running request id (0 for none). Replace: a running load of the same
// kind with that id is cancelled (its result is -13, or -11 when a node had failed) and the new
// load, whose id is in the out id, starts when it has gone; 0. Merge: a running tree load with
// that id that can take the node serves it and reports it under the running id: -3 with the
// running id in the out id; otherwise a load of its own is submitted.
//
// Executor: the project tree into the project list cache (replace).
int ZorvaAppLoadProjects(ZorvaAppContext* handle, uint32_t* requestId, uint32_t runningId);
// Executor: one project node (merge, else a single-node load).
int ZorvaAppLoadUserSpecifiedProjects(ZorvaAppContext* handle, uint32_t* requestId,
                                      const char* nodeId, uint32_t runningId);
// Executor: the region tree of the device list context's current project.
int ZorvaAppLoadRegions(ZorvaAppContext* handle, uint32_t* requestId);
// Executor: one region's devices, gathered first and put into the tree in one go.
int ZorvaAppLoadRegionDevices(ZorvaAppContext* handle, uint32_t* requestId, const char* regionId);
// Executor: the device's details and capabilities into its cached record (a new record when it
// is not cached). Result 0 once the details were read; the failure code before that.
int ZorvaAppLoadDeviceInfo(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId);
// Executor: the region tree of a project; kind 0 the preview and playback views with devices
// into the device list context, any other kind every region into the project list cache
// (replace).
int ZorvaAppLoadRegionTree(ZorvaAppContext* handle, uint32_t* requestId, const char* projectId,
                           uint32_t runningId, int kind);
// Executor: one region node of the current project (merge, else a single-node load).
int ZorvaAppLoadRegionsByProject(ZorvaAppContext* handle, uint32_t* requestId, const char* regionId,
                                 uint32_t runningId);
// Queues the node on the running tree walker of that id: 0 when it took it; -1 when no such
// load runs or it cannot take the node (a single-node load, or one that is ending).
int ZorvaAppAppendToProjectsTask(ZorvaAppContext* handle, uint32_t runningId, const char* nodeId);
// Executor: the multi-link loader of a project's region tree (or, with projectTree, of the whole
// project tree) into the device list context (replace). selectFirstProject: in project-tree mode
// on a private server, select the first root project; resourceInfo: each project's device
// counts too, and each region's statistics when the server offers them (or on a cloud
// account); loadAll: every region in the all-regions tables; forceServerLoad: nothing from the
// store.
int ZorvaAppLoadProjectRegion(ZorvaAppContext* handle, uint32_t* requestId, const char* projectId,
                              uint32_t runningId, int projectTree, int selectFirstProject,
                              int resourceInfo, int loadAll, int forceServerLoad);
// ZorvaAppLoadProjectRegion for the device list context's current project.
int ZorvaAppLoadRegionsOfCurrentProject(ZorvaAppContext* handle, uint32_t* requestId,
                                        uint32_t runningId, int forceServerLoad);
// Executor: one node (256 project, 512 region) on one link (merge into the running multi-link
// load, else a single-node load).
int ZorvaAppLoadUserSpecifiedRegions(ZorvaAppContext* handle, uint32_t* requestId,
                                     const char* nodeId, int nodeType, uint32_t runningId);
// Hands the node to the running multi-link load of that id: 0 when it took it; -1 when no such
// load runs or it cannot take the node (unknown node, a single-node load, lists not made yet,
// or a load that is ending).
int ZorvaAppAppendToLoadTask(ZorvaAppContext* handle, uint32_t runningId, const char* nodeId,
                             int nodeType);

// ---- cloud-storage events (executor; results on queue 0) ----
// The count of a day's events: iParam1 = the count on success.
int ZorvaAppCloudGetEventCountOfDate(ZorvaAppContext* handle, uint32_t* requestId,
                                     const char* deviceId, const char* date);
// The days with events between the two dates into the index cache (the cached days of each
// month named are replaced).
int ZorvaAppCloudStorageGetEventCalendar(ZorvaAppContext* handle, uint32_t* requestId,
                                         const char* deviceId, const char* startDate,
                                         const char* endDate);
// One page of alarm events (from the start, or from the device's cursor) into the cache.
int ZorvaAppCloudStorageGetEvents(ZorvaAppContext* handle, uint32_t* requestId,
                                  const char* deviceId, int fromStart);
// The events of [dayStart, dayEnd] (ms since 1970) replace the device's cached event list.
int ZorvaAppCloudGetEventListOneDay(ZorvaAppContext* handle, uint32_t* requestId,
                                    const char* deviceId, int64_t dayStart, int64_t dayEnd);
// Deletes the events (the timestamps are copied); on success llParam = how many failed.
int ZorvaAppCloudDeleteEvents(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId,
                              const int64_t* timestamps, int count);
// The cloud-storage service record of the device (empty: of every project) into the cache.
int ZorvaAppGetCloudStorage(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId);

// ---- version check and installer download (executor; results on queue 0) ----
// Asks the cloud-account service for the newest client; the answer fills ZorvaAppGetVersionInfo.
int ZorvaAppCheckAppVersion(ZorvaAppContext* handle, uint32_t* requestId,
                            const char* appPackageName, int currentVersionCode);
// Downloads the installer at the URL into the target folder through the temporary folder,
// checked against the MD5 (hex text, any case; required). Messages: 183 progress (iParam1 the
// percentage), 181 done, 182 failed (iParam1 the code); llParam of 181/182 is the stash id of
// the text. After 181, ZorvaAppGetDownloadedInstallerPath gives the installer's file name.
int ZorvaAppNewestVersionDownload(ZorvaAppContext* handle, uint32_t* requestId, const char* url,
                                  const char* targetFolder, const char* tempFolder,
                                  const char* md5);

// ---- remaining management-server requests (executor; results on queue 0) ----
// Upload of a recording to another server: first a message with the session id as its text
// (kind 5), then progress messages (iParam1 0-1000), then the final one with the last value.
int ZorvaAppUploadToServer(ZorvaAppContext* handle, uint32_t* requestId, const char* videoDevId,
                           const char* storageDevId, const char* storageType, int videoType,
                           int64_t startTime, int64_t endTime, const char* url,
                           const char* username, const char* password, int reserved);
// Ends the running upload task of that request id (0: none), then asks the server to cancel
// the session.
int ZorvaAppCancelUploadToServer(ZorvaAppContext* handle, uint32_t* requestId,
                                 const char* sessionId, uint32_t uploadRequestId);
int ZorvaAppCheckUploadServerAvailable(ZorvaAppContext* handle, uint32_t* requestId,
                                       const char* url, const char* username, const char* password);
// Synchronises the project's devices: progress messages (percent), then the final one.
int ZorvaAppSyncDevInfo(ZorvaAppContext* handle, uint32_t* requestId, const char* projectId);
// The storages of the devices into `result`, which must live until the result message.
int ZorvaAppGetStorageList(ZorvaAppContext* handle, uint32_t* requestId,
                           const char* const* deviceIds, int count,
                           KXArrayList<KXWZorvaStorages_s>* result);
int ZorvaAppGetRecordUnionDeviceInfo(ZorvaAppContext* handle, uint32_t* requestId,
                                     const char* projectId, int64_t logId,
                                     KXArrayList<KXWZorvaRecordUnionDevice_s>* result);
int ZorvaAppPivateGetServerInfo(ZorvaAppContext* handle, uint32_t* requestId, const char* serverId,
                                KXWZorvaServerList_s* result);
int ZorvaAppPivateGetServerList(ZorvaAppContext* handle, uint32_t* requestId);
// Kind 3: iParam1 = status, llParam = isOwner.
int ZorvaAppGetProjectServiceStatus(ZorvaAppContext* handle, uint32_t* requestId,
                                    const char* projectId);
int ZorvaAppGetUtilityBrowserPage(ZorvaAppContext* handle, uint32_t* requestId);
int ZorvaAppModifyDeviceDetail(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId,
                               const char* deviceName);
int ZorvaAppGetTourGroupList(ZorvaAppContext* handle, uint32_t* requestId);
int ZorvaAppGetTourDeviceInGroup(ZorvaAppContext* handle, uint32_t* requestId, int groupId);
int ZorvaAppModifyTourGroup(ZorvaAppContext* handle, uint32_t* requestId, int groupId);
int ZorvaAppModifyTourGroupMode1(ZorvaAppContext* handle, uint32_t* requestId, int groupId);
int ZorvaAppModifyTourGroupMode2(ZorvaAppContext* handle, uint32_t* requestId, int groupId);
int ZorvaAppGetDeviceList(ZorvaAppContext* handle, uint32_t* requestId, const char* projectId);
int ZorvaAppGetNotInRegionDeviceList(ZorvaAppContext* handle, uint32_t* requestId);
// `deviceIds`: `count` records of 64 characters; `fromRegionId` may be null.
int ZorvaAppMoveDeviceToRegion(ZorvaAppContext* handle, uint32_t* requestId,
                               const char (*deviceIds)[64], int count, const char* regionId,
                               const char* fromRegionId);
int ZorvaAppDevDiscover(ZorvaAppContext* handle, uint32_t* requestId);
// Copies the results of the last LAN discovery that are not added yet, in the device list
// context's order (recorders first, then by address), into `out`, which holds at least 256
// records; the LAN lock is held for the copy. The count, or -1 for a null handle or array.
int ZorvaAppGetDiscoveredDevices(ZorvaAppContext* handle, DiscoverResult* out);

// ---- alert messages (each builds one task for the executor; the result arrives on queue 0
// under the request id) ----
// Cloud device-log messages: delete by id, delete every message of devices, mark devices read.
int ZorvaAppRequestDeleteLogs(ZorvaAppContext* handle, uint32_t* requestId, const char* projectId,
                              const char* deviceId, const std::vector<int64_t>& logIds);
int ZorvaAppRequestDeleteLogsForDevices(ZorvaAppContext* handle, uint32_t* requestId,
                                        const char* projectId,
                                        const std::vector<std::string>& deviceIds,
                                        int containChildProject);
int ZorvaAppRequestSetLogReadForDevices(ZorvaAppContext* handle, uint32_t* requestId,
                                        const char* projectId,
                                        const std::vector<std::string>& deviceIds,
                                        int containChildProject);
// Private-server alarms: delete by id (of one composite device id "<source>+<trigger type>"),
// delete every message of devices, mark devices read.
int ZorvaAppRequestDeleteMessages(ZorvaAppContext* handle, uint32_t* requestId,
                                  const char* projectId, const char* compDevId,
                                  const std::vector<int64_t>& messageIds);
int ZorvaAppRequestDeleteMessagesForDevices(ZorvaAppContext* handle, uint32_t* requestId,
                                            const char* projectId,
                                            const std::vector<std::string>& compDevIds);
int ZorvaAppRequestMarkDevicesRead(ZorvaAppContext* handle, uint32_t* requestId,
                                   const char* projectId,
                                   const std::vector<std::string>& compDevIds);
// Cloud service messages of a root project: mark read, delete.
int ZorvaAppRequestSetServiceLogsRead(ZorvaAppContext* handle, uint32_t* requestId,
                                      const char* rootProjectId,
                                      const std::vector<int64_t>& logIds);
int ZorvaAppRequestDeleteServiceLogs(ZorvaAppContext* handle, uint32_t* requestId,
                                     const char* rootProjectId, const std::vector<int64_t>& logIds);
// Cloud subscriptions of one device, and the cost details of a cost id.
int ZorvaAppRequestDeleteDeviceSubscription(ZorvaAppContext* handle, uint32_t* requestId,
                                            const char* projectId, const char* deviceId);
int ZorvaAppRequestDeviceSubscriptionTypes(ZorvaAppContext* handle, uint32_t* requestId,
                                           const char* projectId, const char* deviceId);
int ZorvaAppRequestCostDetails(ZorvaAppContext* handle, uint32_t* requestId, const char* costId);
// Marks every message of the project read: device logs for a cloud account (the alert
// manager's cloud mode), alarms otherwise.
int ZorvaAppAlertMessageReadStatus(ZorvaAppContext* handle, uint32_t* requestId,
                                   const char* projectId, int containChildProject);
// Every device subscription of the first child project of the current project, or else of the
// first cached project; -1 when neither list holds a project.
int ZorvaAppGetMessageSubscriptionType(ZorvaAppContext* handle, uint32_t* requestId);
// Subscribes one device to the message types.
int ZorvaAppAlertMessageSubscription(ZorvaAppContext* handle, uint32_t* requestId,
                                     const char* projectId, const char* deviceId,
                                     const std::vector<int32_t>& subscribeTypes);

// ---- one device's settings, lens, PTZ and motor ----
// Each builds its device task and submits it (executor unless said); a device that is not
// cached ends the task with -6 (text 23) before anything is sent. Results: texts 16, 17, 19.
struct KXWImageSwitch_s;
struct KXWImageSettings_s;
// Scenes 1 "day", 2 "night", 3 "autoday", 4 "autonight", 5 "shedday", 6 "shednight", any other
// "common".
int ZorvaAppDeviceGetImageOption(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId,
                                 int scene);
// The record is copied.
int ZorvaAppDeviceSetImageOption(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId,
                                 const KXWImageSettings_s* settings, int scene);
int ZorvaAppDeviceGetImageSwitch(ZorvaAppContext* handle, uint32_t* requestId,
                                 const char* deviceId);
// The block is copied.
int ZorvaAppDeviceSetImageSwitch(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId,
                                 const KXWImageSwitch_s* block);
// Kinds 1 "OSD", 2 "video", 3 "ROI", 4 "UPnP", 5 "firewall", 6 "privacy_mask", 7
// "audio_config", any other "image".
int ZorvaAppDevRecoverIPCConfig(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId,
                                int kind);
// Action 0 starts the manual alarm: its countdown arrives in iParam1.
int ZorvaAppDeviceReqManualAlarm(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId,
                                 int action);
int ZorvaAppDeviceSetDeviceAlarmEnabled(ZorvaAppContext* handle, uint32_t* requestId,
                                        const char* deviceId, int enabled);
int ZorvaAppDeviceSetDeviceAlarmSwitch(ZorvaAppContext* handle, uint32_t* requestId,
                                       const char* deviceId, int value);
int ZorvaAppDeviceSetMsgAlarmSeparateMode(ZorvaAppContext* handle, uint32_t* requestId,
                                          const char* deviceId, int sound, int light);
int ZorvaAppGetAudioConfigVolume(ZorvaAppContext* handle, uint32_t* requestId,
                                 const char* deviceId);
int ZorvaAppSetMicrophoneVolume(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId,
                                int volume);
int ZorvaAppSetSpeakerVolume(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId,
                             int volume);
int ZorvaAppDeviceGetHardDiskInfo(ZorvaAppContext* handle, uint32_t* requestId,
                                  const char* deviceId);
// Storage list, loop flag and video encoding, in three requests.
int ZorvaAppGetSDCardInfo(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId);
int ZorvaAppSetStorageLoopStatus(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId,
                                 int loop);
// Formats the disk or SD card of that name (timeout 135 s). Progress messages under the request id
// before the result: iParam0 161 in progress, 162 done, 163 failed; iParam1 the percentage.
int ZorvaAppDeviceFormatSDCard(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId,
                               const char* diskName);
// The storage, alarm and cloud-storage groups of the settings page in one request: result 0
// with a 15-character text of '0' and '1', one position per group ('1' = read). The two texts
// are kept by the task.
int ZorvaAppLoadSettings(ZorvaAppContext* handle, uint32_t* requestId, const char* text1,
                         const char* text2, const char* deviceId);
// Velocity = speed × 4 / 7.
int ZorvaAppDevStartFocus(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId,
                          int speed);
int ZorvaAppDevStartIris(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId,
                         int speed);
int ZorvaAppDevStopFocus(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId);
int ZorvaAppDevStopIris(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId);
int ZorvaAppDevGetPtzStatus(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId);
// The ratio is kept bit for bit; one outside the "zoom_multiple_range" ends the task with -1.
int ZorvaAppDevSwitchZoom(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId,
                          float ratio);
// Tours, park action and presets. Each answers -6 (no task) for a device that is not cached.
// Goes to a preset (texts 145-147).
int ZorvaAppDeviceGotoPreset(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId,
                             int presetId, int channel);
// Adds a preset at the camera's position; the snapshot file at `snapshotPath` becomes its
// snapshot (ZorvaAppGetPresetImagePath), or is deleted when the add fails. Texts 136-138.
int ZorvaAppDeviceAddPreset(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId,
                            const char* name, const char* snapshotPath, int channel);
// Texts 139-141; `savePosition` 1 also stores the camera's position.
int ZorvaAppDeviceRenamePreset(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId,
                               int presetId, const char* name, int savePosition, int channel);
// Up to 300 ids, with their snapshots; a preset the camera does not have goes locally too.
int ZorvaAppDeviceRemovePresets(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId,
                                const int* presetIds, int count, int channel);
int ZorvaAppDeviceRemoveAllPresets(ZorvaAppContext* handle, uint32_t* requestId,
                                   const char* deviceId, int channel);
// Reads the camera's presets into the cached record (ZorvaAppDevGetPresetList copies them).
int ZorvaAppDeviceLoadTourInfos(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId);
// Reads the tours, the park action and the weekday plans into the cached record.
int ZorvaAppDevGetParkTourInfo(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId);
int ZorvaAppSetParkConfig(ZorvaAppContext* handle, uint32_t* requestId, int enabled, int parkTime,
                          const char* deviceId, int actionMode, int actionId);
// Adds tour `tourId` with its spots (at most 32; speeds only with `tilts`), then a single tour's
// park action (no name: the camera's single tour 1) and the weekday plans, and starts a single
// tour.
int ZorvaAppAddPtzTourInfo(ZorvaAppContext* handle, uint32_t* requestId, const int* spotIds,
                           const int* stayTimes, int count, int parkEnabled, int parkTime,
                           const char* deviceId, const KXArrayList<KXWPTZPLAN_s>* plans, int tourId,
                           const char* name, const float* pans, const float* tilts);
int ZorvaAppModifyPtzTourInfo(ZorvaAppContext* handle, uint32_t* requestId, const int* spotIds,
                              const int* stayTimes, int count, const char* deviceId, int tourId,
                              const char* name, const float* pans, const float* tilts);
// Action 1 starts the tour, 0 stops it.
int ZorvaAppDevEnablePtzTour(ZorvaAppContext* handle, uint32_t* requestId, int action,
                             const char* deviceId, int tourId);
int ZorvaAppDevDeletePtzTour(ZorvaAppContext* handle, uint32_t* requestId, int tourId,
                             const char* deviceId);
// Handler: a step toward the angle (0, 90, 180, 270 on a PTZ device), or a fixed step code.
int ZorvaAppMoveStep(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId, int angle);
int ZorvaAppMoveStepCode9(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId);
int ZorvaAppMoveStepCode10(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId);
int ZorvaAppMoveStepCode11(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId);
int ZorvaAppMoveStepCode12(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId);
// Handler.
int ZorvaAppMoveBy(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId, int x,
                   int y);
int ZorvaAppMotorStop(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId);
int ZorvaAppManualCalibrate(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId);
int ZorvaAppGetAudioConfigVolumeByHandler(ZorvaAppContext* handle, uint32_t* requestId,
                                          const char* deviceId);
// This pair takes the volume before the out request id.
int ZorvaAppSetMicrophoneVolumeByHandler(ZorvaAppContext* handle, int volume, uint32_t* requestId,
                                         const char* deviceId);
int ZorvaAppSetSpeakerVolumeByHandler(ZorvaAppContext* handle, int volume, uint32_t* requestId,
                                      const char* deviceId);
// Handler: checks a device user's name and password (texts 4, 5, 19); `internal` 1 sends the
// result to queue 3.
int ZorvaAppCheckUserInfo(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId,
                          const char* username, const char* password, int internal);

// ---- onboarding ----
struct ZorvaVurnRecord_s;
// Executor: binds the LAN device at `ip`:`port` into the project and region (login, basic
// information, then the cloud's bind or the private server's discovery and adding, and the
// move). A null password logs in with the devices' built-in default one. Result kind 2: the
// bound device id; -14 (texts 130/131) for a device too old.
int ZorvaAppBindByIP(ZorvaAppContext* handle, uint32_t* requestId, const char* projectId,
                     const char* regionId, const char* ip, int port, const char* username,
                     const char* password);
// Executor: the cloud bind by device QR code or bar code, then the move.
int ZorvaAppBindByQRCode(ZorvaAppContext* handle, uint32_t* requestId, const char* projectId,
                         const char* regionId, const char* code, const char* username,
                         const char* password);
// Executor: the first password of a cached device, then media encryption on where supported.
// At most 7 characters of the verification text are kept.
int ZorvaAppSetDevicePassword(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId,
                              const char* username, const char* oldPassword,
                              const char* newPassword, const char* verification,
                              int verificationValue);
// Executor: binds 1 to 256 devices one after another; one progress message per device
// (iParam0 its result, llParam its index), then the result. Any other count: -1, no task.
int ZorvaAppBatchBindByIP(ZorvaAppContext* handle, uint32_t* requestId, const char* projectId,
                          const char* regionId, const char* username, const char* password,
                          const char (*ips)[128], int port, int count);
int ZorvaAppBatchBindByQRCode(ZorvaAppContext* handle, uint32_t* requestId, const char* projectId,
                              const char* regionId, const char* username, const char* password,
                              const char (*codes)[257], int count);
// Executor: the private server's discovery and adding of the onboarding device by code.
int ZorvaAppPrivateBindByQRCode(ZorvaAppContext* handle, uint32_t* requestId, const char* projectId,
                                const char* regionId, const char* code, const char* username,
                                const char* password, const char* initUsername,
                                const char* initPassword);
// Executor: moves a freshly bound device (a recorder: its channels into the region) into the
// project and region; with a cloud account the current project is set to the bind's project
// first, then to the target.
int ZorvaAppMoveDeviceUnderProjectAndRegion(ZorvaAppContext* handle, uint32_t* requestId,
                                            const char* projectId, const char* regionId,
                                            const char* deviceId);
// Executor: the cloud's status of the onboarding device (by its QR code) into the onboarding
// context; and the management server's record of a MAC.
int ZorvaAppGetOnboardDeviceStatus(ZorvaAppContext* handle, uint32_t* requestId,
                                   const char* projectId);
int ZorvaAppGetDeviceStatusByMac(ZorvaAppContext* handle, uint32_t* requestId, const char* mac);
// Executor: points the device's relay-service configuration at a server. A mode other than 1
// uses the onboarding device's address, as a camera. Result kind 2: the device's MAC.
int ZorvaAppSetDeviceAddress(ZorvaAppContext* handle, uint32_t* requestId,
                             const ZorvaVurnRecord_s* vurn, const char* ip, int port,
                             const char* username, const char* password, int deviceType, int mode);

// ---- Wi-Fi onboarding of a new device (the onboarding context's device record) ----
struct KXWOnboardWifiInfo;
struct KXWZorvaDeviceInfo_s;
struct ZorvaAccessServer_s;
// Forgets the previous device and gives the new one a link to `ip`:`port` (protocol kind -1).
// 0, or -1.
int ZorvaAppOnboardStart(ZorvaAppContext* handle, const char* ip, int port, int deviceType);
// A 17-character MAC becomes the device QR code "KX1" + upper-case MAC + "000"; any other text
// is kept as it is. 0, or -1.
int ZorvaAppSetOnboardQRCode(ZorvaAppContext* handle, const char* text);
int ZorvaAppSetOnboardDeviceServer(ZorvaAppContext* handle, const char* ip, int port);
// The password of the device link's last login: `out` holds 65 bytes. 0, or -1 (also for a
// held password longer than 64 characters, which is not copied).
int ZorvaAppGetOnboardDeviceLoginPassword(ZorvaAppContext* handle, char* out);
// At most 64 characters; a longer text is refused whole. 0, or -1.
int ZorvaAppSetOnboardDeviceLoginPassword(ZorvaAppContext* handle, const char* text);
// 1 device QR code, 2 other long code, -1.
int ZorvaAppGetOnboardCodeKind(ZorvaAppContext* handle);
// The QR-code readers applied to the device's code (-1 for none).
int ZorvaAppGetOnboardDeviceClass(ZorvaAppContext* handle);
int ZorvaAppGetOnboardFeatureGroup(ZorvaAppContext* handle);
int ZorvaAppGetOnboardVendor(ZorvaAppContext* handle);
int ZorvaAppGetOnboardDeviceType(ZorvaAppContext* handle);
int ZorvaAppGetOnboardFeatureFlag(ZorvaAppContext* handle);
// Executor: the networks the device sees (at most 64, by falling RSSI).
int ZorvaAppScanWifi(ZorvaAppContext* handle, uint32_t* requestId);
// Heap copies of the scanned networks appended to `out`, which owns them. 0, or -1.
int ZorvaAppGetScanedWifiInfoList(ZorvaAppContext* handle, KXArrayList<KXWOnboardWifiInfo>* out);
int ZorvaAppCheckOnboardWifiSsid(ZorvaAppContext* handle, char* errorText, const char* ssid);
int ZorvaAppCheckOnboardWifiPassword(ZorvaAppContext* handle, const char* password, int auth,
                                     char* errorText);
// Executor: sends the network to the device (password RSA-encrypted for device types 0 and 1).
int ZorvaAppSendWifiInfo(ZorvaAppContext* handle, uint32_t* requestId,
                         const KXWOnboardWifiInfo* wifi);
// Access-point support, connect time (ms) and the MAC text (18 bytes). 0, or -1.
int ZorvaAppGetOnboardingInfo(ZorvaAppContext* handle, int32_t* supportAP, int32_t* connectTime,
                              char* mac);
// Executor: polls the connect status until it is 0 or less or the connect timeout passed.
int ZorvaAppGetConnectStatus(ZorvaAppContext* handle, uint32_t* requestId);
int ZorvaAppGetOnboardConnectStatus(ZorvaAppContext* handle, int* status);
// Executor: smart-config packets for the SSID and password while the device is searched for
// (repeated rounds until `timeout` seconds); the search alone is one round.
int ZorvaAppOnboardSmartConfig(ZorvaAppContext* handle, uint32_t* requestId, const char* projectId,
                               const char* ssid, const char* password, const char* localIp,
                               int timeout);
int ZorvaAppOnboardSearchDevice(ZorvaAppContext* handle, uint32_t* requestId, const char* projectId,
                                const char* localIp, int timeout);
int ZorvaAppGetOnboardDeviceState(ZorvaAppContext* handle, int* online, int* bindStatus,
                                  int* deviceType);
// `qrCode` holds 257 bytes.
int ZorvaAppGetOnboardBindResult(ZorvaAppContext* handle, char* qrCode, int* result);
int ZorvaAppGetOnboardDeviceInfoByMac(ZorvaAppContext* handle, KXWZorvaDeviceInfo_s* out);
int ZorvaAppGetOnboardAccessServer(ZorvaAppContext* handle, ZorvaAccessServer_s* out);
const char* ZorvaAppGetOnboardWifiSsid(ZorvaAppContext* handle);
const char* ZorvaAppGetOnboardWifiPassword(ZorvaAppContext* handle);
// The LAN discovery result of that MAC text: 1 found (copied), 0 not, -1.
int ZorvaAppGetDiscoveredDeviceByMac(ZorvaAppContext* handle, DiscoverResult* out, const char* mac);
// Sound-wave provisioning: the samples of a frame (type 2 carries the CRC of the device code's
// MAC), and the count a caller allocates for them.
int ZorvaAppMakeSoundWave(ZorvaAppContext* handle, int frameType, const char* ssid,
                          const char* password, const char* deviceCode, int16_t* out);
int ZorvaAppGetSoundWaveSampleCount(ZorvaAppContext* handle, int frameType, int ssidLength,
                                    int passwordLength);
