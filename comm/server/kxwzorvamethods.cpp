/*
 * Maps the operation names used by the request code to the server's method names, modules and
 * versions, and builds the URL path for such a call. Two constant tables hold the rows: a general
 * one and one for the hosted service, whose lookup tries its own rows first and then falls back to
 * the general table. Lookups return pointers into these tables, so the results stay valid for the
 * whole run and must not be freed. The path builder does not consult the tables itself; its caller
 * passes in the method, module, version and flags.
 */
#include "comm/server/kxwzorvamethods.h"

#include <cstdio>
#include <cstring>

namespace {

// Rows are searched from top to bottom and the first match wins, so order matters where an
// operation appears twice: "Login" has a version 1 row ahead of its version 2 row. Operation names
// are the lookup key, whereas method names may repeat, as "login" does for both "Login" and
// "TokenLogin". The initialisers are positional, so each row must follow the field order of the
// struct, and the operation must not be null because the lookups pass it to strcmp.
const KXWZorvaMethod_s kMethods[] = {
    {"Login", "login", "account/v1/app", 1, 5000, 0, 0},
    {"Login", "login", "account/v2/app", 2, 5000, 0, 0},
    {"TokenLogin", "login", "account/v1/token", 1, 5000, 0, 0},
    {"Logout", "logout", "account", 1, 5000, 0, 0},
    {"RegisterUser", "registerUser", "account", 1, 5000, 0, 0},
    {"SetOwnPassword", "setOwnPassword", "account", 1, 5000, 0, 0},
    {"CommReqToGetZorvaMessages", "queryAlarmLogForUtility", "logManager", 1, 5000, 0, 0},
    {"CommReqToSetAllRead", "setAllLogReadForUtility", "logManager", 1, 5000, 0, 0},
    {"CommReqToSetReadForMessages", "setLogRead", "logManager", 1, 5000, 0, 0},
    {"CommReqToSetReadForUtilityMessages", "setLogReadForUtility", "logManager", 1, 5000, 0, 0},
    {"CommReqToGetAlertMessages", "queryAlarmLog", "logManager", 1, 5000, 0, 0},
    {"CommReqToSetReadForDevices", "setLogReadForTriggerSource", "logManager", 1, 5000, 0, 0},
    {"CommReqToSetReadForProject", "setLogReadForProject", "logManager", 1, 5000, 0, 0},
    {"GetUnReadMsgCount", "getUnReadMsgCount", "logManager", 1, 5000, 0, 0},
    {"ApproveUser", "approveUser", "account", 1, 5000, 0, 4},
    {"GetCurrentUser", "getCurrentUser", "account", 1, 5000, 0, 0},
    {"QueryUserList", "queryUserList", "account", 1, 5000, 0, 0},
    {"SetOwnInfo", "setOwnInfo", "account", 1, 5000, 0, 0},
    {"SetCurrentProject", "setCurrentProject", "resource", 1, 5000, 0, 0},
    {"GetRootProjects", "getRootProjects", "resource", 1, 5000, 0, 4},
    {"GetProjectChildren", "getProjectChildren", "resource", 1, 5000, 0, 4},
    {"AddProject", "addProject", "resource", 1, 5000, 0, 0},
    {"GetAllResourceInfo", "getAllResourceInfo", "statistics", 1, 5000, 0, 0},
    {"GetRootRegions", "getRootRegions", "resource", 1, 5000, 0, 4},
    {"GetRegionChildren", "getRegionChildren", "resource", 1, 15000, 0, 4},
    {"GetRegionStatistics", "getRegionStatistics", "resource", 1, 5000, 1, 0},
    {"GetRootRegionsExcludeEmptyWithPermission", "getRootRegionsExcludeEmptyWithPermission",
     "regionDevice", 1, 5000, 0, 4},
    {"GetRegionChildrenExcludeEmptyWithPermission", "getRegionChildrenExcludeEmptyWithPermission",
     "regionDevice", 1, 5000, 0, 4},
    {"GetDeviceInRegion", "getDeviceInRegion", "regionDevice", 1, 5000, 0, 4},
    {"GetPreviewDeviceInRegion", "getPreviewDeviceInRegion", "regionDevice", 1, 5000, 0, 4},
    {"GetPlaybackDeviceInRegion", "getPlaybackDeviceInRegion", "regionDevice", 1, 5000, 0, 4},
    {"GetDeviceInRegionWithPermission", "getDeviceInRegionWithPermission", "regionDevice", 1, 15000,
     0, 4},
    {"GetDeviceDetails", "getDeviceDetails", "deviceManager", 1, 5000, 0, 0},
    {"QueryAlarmMsgDistinctValue", "queryAlarmMsgDistinctValue", "logManager", 2, 5000, 0, 0},
    {"GetRecordUnionDeviceInfo", "getRecordUnionDeviceInfo", "logManager", 2, 5000, 0, 4},
    {"GetServerDetails", "getServerDetails", "serverManager", 1, 5000, 0, 0},
    {"ModifyDeviceDetails", "modifyDeviceDetails", "deviceManager", 1, 5000, 0, 0},
    {"GetStoragesById", "getStoragesById", "playback", 1, 5000, 0, 4},
    {"AddPreviewChn", "addPreviewChn", "preview", 1, 5000, 0, 0},
    {"GetPreviewUrl", "getPreviewUrl", "preview", 1, 5000, 0, 0},
    {"DelPreviewChn", "delPreviewChn", "preview", 1, 5000, 0, 0},
    {"AddPlaybackChn", "addPlaybackChn", "playback", 2, 30000, 0, 4},
    {"GetPlaybackUrl", "getPlaybackUrl", "playback", 1, 5000, 0, 4},
    {"SuspendPlayback", "suspendPlayback", "playback", 1, 5000, 0, 4},
    {"SetPlaybackCfg", "setPlaybackCfg", "playback", 1, 5000, 0, 4},
    {"SetPlaybackFlowRate", "setPlaybackFlowRate", "playback", 1, 5000, 0, 4},
    {"DeletePlaybackChn", "deletePlaybackChn", "playback", 1, 5000, 0, 4},
    {"GetMultitransUrl", "getMultitransUrl", "playback", 1, 5000, 0, 0},
    {"SearchYear", "searchYear", "playback", 1, 30000, 0, 4},
    {"SearchVideo", "searchVideo", "playback", 2, 30000, 0, 0},
    {"SearchVideoV3", "v3/searchVideo", "playback", 3, 30000, 0, 0},
    {"MotionCtrl", "motionCtrl", "ptz", 1, 5000, 0, 0},
    {"Reset", "reset", "ptz", 1, 5000, 0, 0},
    {"RequestBidirectionStream", "requestBidirectionStream", "preview", 1, 20000, 0, 0},
    {"QueryUserMenuList", "queryUserMenuList", "account", 1, 5000, 0, 4},
    {"UserAuthorityCheck", "userAuthorityCheck", "account", 1, 5000, 0, 4},
    {"SyncDevInfo", "syncDevInfo", "deviceManager", 1, 5000, 0, 0},
    {"SyncDevInfoStatus", "syncDevInfoStatus", "deviceManager", 1, 5000, 0, 0},
    {"GetEnterpriseInfo", "getEnterpriseInfo", "resource", 1, 5000, 0, 0},
    {"GetEnterpriseList", "getEnterpriseList", "resource", 1, 5000, 0, 4},
    {"CheckDevice", "checkDevice", "deviceManager", 1, 5000, 0, 0},
    {"GetDeviceList", "getDeviceList", "deviceManager", 1, 5000, 0, 0},
    {"StartDeviceDiscover", "startDeviceDiscover", "deviceManager", 1, 5000, 0, 0},
    {"GetDeviceDiscoverResult", "getDeviceDiscoverResult", "deviceManager", 1, 5000, 0, 0},
    {"AddDeviceList", "addDeviceList", "deviceManager", 1, 5000, 0, 0},
    {"GetAddingDeviceListResult", "getAddingDeviceListResult", "deviceManager", 1, 5000, 0, 4},
    {"GetServerList", "getServerList", "serverManager", 1, 5000, 0, 0},
    {"GetDeviceInfoByMac", "getDeviceInfoByMac", "deviceManager", 1, 5000, 0, 0},
    {"GetAllDeviceInfoWithPermission", "getAllDeviceInfoWithPermission", "deviceManager", 1, 5000,
     0, 0},
    {"GetAllPresets", "getAllPresets", "ptz", 1, 5000, 0, 0},
    {"OperatePreset", "operatePreset", "ptz", 1, 5000, 0, 0},
    {"RequestThumbnail", "requestThumbnail", "preview", 1, 5000, 0, 4},
    {"GetThumbnailUri", "getThumbnailUri", "preview", 1, 5000, 0, 4},
    {"GetDeviceGroupList", "getDeviceGroupList", "account", 1, 5000, 0, 0},
    {"GetDeviceListInGroup", "getDeviceListInGroup", "account", 1, 5000, 0, 0},
    {"AddDeviceGroup", "addDeviceGroup", "account", 1, 5000, 0, 4},
    {"UpdateDeviceGroup", "updateDeviceGroup", "account", 1, 5000, 0, 4},
    {"DeleteDeviceGroup", "deleteDeviceGroup", "account", 1, 5000, 0, 0},
    {"GetUtilityBrowserPage", "getUtilityBrowserPage", "protocol", 1, 5000, 0, 0},
    // Operations outside the virtual table.
    {"MoveDeviceListToProject", "moveDeviceListToProject", "deviceManager", 1, 5000, 0, 0},
    {"MoveDeviceListToRegion", "moveDeviceListToRegion", "deviceManager", 1, 5000, 0, 0},
    {"GetMonitorDeviceInfoByPage", "getMonitorDeviceInfoByPage", "storageService", 1, 5000, 0, 0},
    {"GetModuleSpec", "getModuleSpec", "protocol", 1, 5000, 0, 0},
    {"GetSystemVersion", "getSystemVersion", "systemConfig", 1, 5000, 0, 0},
    {"GetDownLoadUrl", "getDownLoadUrl", "playback", 1, 5000, 0, 0},
    {"GetAddedStatusByMacList", "getAddedStatusByMacList", "deviceManager", 1, 5000, 0, 4},
    {"AddDownloadFileChn", "addDownloadFileChn", "playback", 2, 5000, 0, 0},
    {"DeleteDownloadFileChn", "deleteDownloadFileChn", "playback", 1, 5000, 0, 0},
    {"SetVideoDownloadFlowRate", "setVideoDownloadFlowRate", "playback", 1, 5000, 0, 0},
    {"SuspendDownloadFile", "suspendDownloadFile", "playback", 1, 5000, 0, 0},
    {"UploadToServer", "uploadToServer", "playback", 1, 5000, 0, 0},
    {"CancelUploadToServer", "cancelUploadToServer", "playback", 1, 5000, 0, 0},
    {"GetUploadToServerProcess", "getUploadToServerProcess", "playback", 1, 5000, 0, 0},
    {"CheckUploadServerAvailable", "checkUploadServerAvailable", "playback", 1, 5000, 0, 0},
    {"AddRecordCfgs", "addRecordCfgs", "record", 1, 5000, 0, 0},
    {"DelRecordCfgs", "delRecordCfgs", "record", 1, 5000, 0, 0},
    {"GetRecordCfgs", "getRecordCfgs", "record", 1, 5000, 0, 0},
    {"SetRecordCfgs", "setRecordCfgs", "record", 1, 5000, 0, 0},
    {"GetAllRecordPlans", "getAllRecordPlans", "record", 1, 5000, 0, 0},
    // Cloud-storage events and media keys.
    {"GetEventCalendar", "getEventCalendar", "index", 1, 5000, 0, 0},
    {"GetEventCountOfDate", "getEventCountOfDate", "index", 1, 5000, 0, 0},
    {"GetEventListByPage", "getEventListByPage", "index", 1, 15000, 0, 0},
    {"GetEventIndexesByPage", "getEventIndexesByPage", "index", 1, 5000, 0, 0},
    {"GetDecryptKey", "getDecryptKey", "skm", 1, 5000, 0, 0},
};

// Holds operations special to the hosted service together with rows that replace a general one of
// the same operation. "RequestThumbnail", for example, goes to module "thumbnail" here but to
// "preview" in the general table. An operation whose general row already fits needs no entry,
// because the hosted lookup falls back to that table. Adding a row under an existing operation
// name therefore changes what hosted callers get, without touching the others.
const KXWZorvaMethod_s kHostedMethods[] = {
    {"Login", "login", "account/v1/app", 1, 5000, 0, 0},
    {"GetRegionStatistics", "getRegionStatistics", "resource", 1, 5000, 0, 0},
    {"GetSyncDevStatus", "getSyncDevStatus", "deviceManager", 1, 5000, 0, 0},
    {"RequestThumbnail", "requestThumbnail", "thumbnail", 1, 5000, 0, 4},
    {"AddRole", "addRole", "account", 1, 5000, 0, 0},
    {"CustomCreateAccount", "customCreateAccount", "account", 1, 5000, 0, 0},
    {"GetStunUrl", "getStunUrl", "stun", 1, 5000, 0, 0},
    {"GetBizToken", "getBizToken", "account", 1, 5000, 0, 0},
    {"GetServiceStatus", "getServiceStatus", "costCenter", 1, 5000, 0, 0},
    {"GetResetPasswordVeriCode", "getResetPasswordVeriCode", "account", 1, 5000, 0, 0},
    {"CheckResetPasswordVeriCode", "checkResetPasswordVeriCode", "account", 1, 5000, 0, 0},
    {"ResetBusinessAccountPassword", "resetBusinessAccountPassword", "account", 1, 5000, 0, 0},
    {"UploadAndroidPushToken", "uploadAndroidPushToken", "logManager", 1, 5000, 0, 0},
    {"UploadiOSDeviceToken", "uploadiOSDeviceToken", "logManager", 1, 5000, 0, 0},
    {"PushLogin", "loginPushServer", "", 1, 5000, 0, 0},
    // The message centre: alarm and service logs, read marks, cost details.
    {"GetAlertMessagePB", "queryAlarmLog", "logManager", 1, 5000, 0, 0},
    {"GetServiceMessages", "queryServiceLog", "logManager", 1, 5000, 0, 0},
    {"GetCostDetailInfo", "getCostDetailById", "storageService", 1, 5000, 0, 0},
    {"CommReqToSetLogRead", "setLogRead", "logManager", 1, 5000, 0, 0},
    {"CommReqToDeleteLog", "deleteLog", "logManager", 1, 5000, 0, 0},
    {"CommReqToSetLogReadForDevices", "setLogReadForDevice", "logManager", 1, 5000, 0, 0},
    {"CommReqToDeleteLogForDevices", "deleteLogForDevice", "logManager", 1, 5000, 0, 0},
    {"CommReqToSetLogReadForProject", "setLogReadForProject", "logManager", 1, 5000, 0, 0},
    {"CommReqToSetServiceLogRead", "setServiceLogRead", "logManager", 1, 5000, 0, 0},
    {"CommReqToDeleteServiceLog", "deleteServiceLog", "logManager", 1, 5000, 0, 0},
    // Message subscriptions.
    {"GetDeviceSubscriptionInfo", "getAllDeviceSubscriptionInfo", "logManager", 1, 5000, 0, 0},
    {"GetProjectSubscriptionInfo", "getProjectSubscriptionInfo", "logManager", 1, 5000, 0, 0},
    {"GetSubscriptionInfo", "getSubscriptionInfo", "logManager", 1, 5000, 0, 0},
    {"SubscribeMessage", "subscribeMessage", "logManager", 1, 5000, 0, 0},
    {"BatchSubscribeMessage", "batchSubscribeMessage", "logManager", 1, 5000, 0, 0},
    {"DeleteSubscriptionInfo", "deleteSubscriptionInfo", "logManager", 1, 5000, 0, 0},
    {"BatchDeleteSubscriptionInfo", "batchDeleteSubscriptionInfo", "logManager", 1, 5000, 0, 0},
    // Cloud-storage alarm indexes, event deletion and media lists.
    {"GetAlarmIndexesByPage", "getAlarmIndexesByPage", "index", 1, 5000, 0, 0},
    {"DeleteEvents", "deleteEvents", "index", 1, 5000, 0, 0},
    {"GetFileAuths", "getFileAuths", "index", 1, 5000, 0, 0},
    {"GetMediaList", "getMediaList", "playback", 1, 5000, 0, 0},
    // Device binding by code and the monitor list.
    {"BindByQRCode", "bindByQRCode", "deviceManager", 1, 10000, 0, 0},
    {"BindByBarCode", "bindByBarCode", "deviceManager", 1, 10000, 0, 0},
    {"GetDeviceStatusByQRCode", "getDeviceStatusByQRCode", "deviceManager", 1, 5000, 0, 0},
    {"GetDeviceStatusByBarCode", "getDeviceStatusByBarCode", "deviceManager", 1, 5000, 0, 0},
    {"GetMonitorList", "getMonitorList", "deviceManager", 1, 5000, 0, 0},
};

}  // namespace

// Exposes just the hosted rows, without the general ones that the hosted lookup can also return. A
// caller that wants everything reachable has to walk both tables.
const KXWZorvaMethod_s* KXWZorvaHostedMethodTable(int* count) {
    // The count is optional. It is computed from the array's size, so adding or removing a row
    // needs no second edit.
    if (count != nullptr) {
        *count = static_cast<int>(sizeof(kHostedMethods) / sizeof(kHostedMethods[0]));
    }
    return kHostedMethods;
}

// Takes no version, so the first hosted row of that name decides. For "Login" that is the version
// 1 row, and the general table's version 2 row cannot be reached from here.
const KXWZorvaMethod_s* KXWZorvaFindHostedMethod(const char* operation) {
    if (operation == nullptr) {
        return nullptr;
    }
    // The comparison is exact and case-sensitive: "GetBizToken" is found, while the method name
    // "getBizToken" is not.
    for (const KXWZorvaMethod_s& method : kHostedMethods) {
        if (std::strcmp(method.pcOperation, operation) == 0) {
            return &method;
        }
    }
    // The fallback has to come after the hosted rows. Asked first, the general table would answer
    // "RequestThumbnail" with its own "preview" row and the replacement would never be seen. An
    // operation in neither table ends as null.
    return KXWZorvaFindMethod(operation);
}

// Gives the general rows only; the hosted replacements are not merged in. The array has no end
// marker, so a caller that walks it needs the count.
const KXWZorvaMethod_s* KXWZorvaMethodTable(int* count) {
    if (count != nullptr) {
        *count = static_cast<int>(sizeof(kMethods) / sizeof(kMethods[0]));
    }
    return kMethods;
}

// Finds a row by operation and, if asked, by version. Version 0 accepts any version: "Login" with
// 0 gives the "account/v1/app" row, with 2 the "account/v2/app" row, and with 3 null. Callers must
// be ready for null, which also answers a null operation.
const KXWZorvaMethod_s* KXWZorvaFindMethod(const char* operation, int version) {
    if (operation == nullptr) {
        return nullptr;
    }
    for (const KXWZorvaMethod_s& method : kMethods) {
        // Both conditions must hold on the same row, so a row with the right name but another
        // version is passed over and the search goes on.
        if (std::strcmp(method.pcOperation, operation) == 0 &&
            (version == 0 || method.iVersion == version)) {
            return &method;
        }
    }
    return nullptr;
}

// Writes the path and returns its length without the terminating NUL, or -1. The method name only
// selects the form of the path and is not written into it: "addPreviewChn" in module "preview"
// with version 1 and no app flag gives the leading word followed by "/preview/v1".
int KXWZorvaMakeUrlPath(char* out, size_t size, const char* method, const char* module, int version,
                        int appFlag, int productWord) {
    // On these failures the buffer is left untouched, so its content may be used only when the
    // return value is not negative.
    if (out == nullptr || size == 0 || method == nullptr || module == nullptr) {
        return -1;
    }
    // Large enough for any 32-bit int: "v", at most 11 characters of number, "/" and the NUL make
    // 14 bytes.
    char versionPart[24];
    // The trailing slash keeps versions apart: "v1/" is not found in a name that starts with
    // "v10/", whereas a bare "v1" would be.
    std::snprintf(versionPart, sizeof(versionPart), "v%d/", version);
    // Any nonzero productWord selects the product word, unlike appFlag below, which counts only
    // when it is exactly 1.
    const char* word = productWord != 0 ? KXWZORVA_PATH_WORD_PRODUCT : KXWZORVA_PATH_WORD_RELAY;
    int length = 0;
    // The sign-in module already names its version ("account/v2/app"), and a method such as
    // "v3/searchVideo" carries it in its own name: neither gets it twice.
    if (std::strcmp(method, "login") == 0 || std::strstr(method, versionPart) != nullptr) {
        // Tested before the app flag, so the flag has no effect on these calls. With
        // "v3/searchVideo" and version 3 the path ends in "/playback"; with version 2 the name
        // does not contain "v2/", and "/v2" would be appended as usual.
        length = std::snprintf(out, size, "/%s/%s", word, module);
    } else if (appFlag == 1) {
        // Module "resource" with version 1 ends in "/resource/v1/app" here, against "/resource/v1"
        // in the plain form.
        length = std::snprintf(out, size, "/%s/%s/v%d/app", word, module, version);
    } else {
        length = std::snprintf(out, size, "/%s/%s/v%d", word, module, version);
    }
    // snprintf returns the length the full text needs, not what was written. A 20-character path
    // needs 21 bytes with its NUL, so a length equal to size already means the text was cut.
    if (length < 0 || static_cast<size_t>(length) >= size) {
        // A cut path could still look like a valid one, so the buffer is emptied before the
        // failure is reported.
        out[0] = '\0';
        return -1;
    }
    return length;
}
