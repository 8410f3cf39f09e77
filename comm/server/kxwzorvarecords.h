#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "comm/engine/kxwcommtext.h"
#include "util/container/kxarraylist.h"

// The records that the management-server client fills from the server's replies: projects,
// regions, devices with their channels, enterprises, servers, the server's module
// spec and version, and the account records (user, role, menu). Text fields are
// NUL-terminated character arrays of the width given; a record made by a reader starts
// zero-filled (value-initialised). Whatever a reply holds, a text is cut to fit its field and a
// count never exceeds its array: the helpers below are the only writers the readers use.

// ---- projects, regions, enterprises ----

struct KXWZorvaProject_s {
    char szProjectId[64];
    char szProjectName[128];
    int32_t iLevel;  // "projectLvl" ("projectLevel" in the addProject reply)
    int32_t iOrder;
    char szParentId[64];
    int32_t iHasChildren;
    int64_t llCreateTime;
    int32_t iEditable;
    int32_t iHasUpdateTime;  // 1 when the reply held "updateTime"
    int64_t llUpdateTime;
};

struct KXWZorvaRegion_s {
    int32_t iRegionId;
    char szRegionName[128];
    int32_t iLevel;
    int32_t iOrder;
    int32_t iSysType;
    int32_t iParentId;
    char szProjectId[64];
    int32_t iHasChildren;
    int32_t iMediaServerId;
    char szMediaServerName[128];
    char szMediaServerIpAddr[128];
    int32_t iHasUpdateTime;
    int64_t llUpdateTime;
};

struct KXWZorvaEnterprise_s {
    int32_t iEnterpriseId;
    char szEnterpriseCode[64];
    char szEnterpriseName[128];
    char szRootProjectId[64];
    char szRootProjectName[128];
    char szPictureUrl[128];
    int32_t iOwner;  // list reply only
};

// ---- devices ----

constexpr int KXWZORVA_MAX_PERMISSIONS = 32;
constexpr int KXWZORVA_MAX_EXSTREAMS = 8;
constexpr int KXWZORVA_MAX_VERSIONS = 8;
constexpr int KXWZORVA_VERSION_SIZE = 16;

// Playback and preview ways, download kinds: bits of the capability words.
constexpr uint32_t KXWZORVA_WAY_LOCAL = 0x1;
constexpr uint32_t KXWZORVA_WAY_P2P = 0x2;
constexpr uint32_t KXWZORVA_WAY_RELAY = 0x4;
constexpr uint32_t KXWZORVA_WAY_LOCAL_RTSP_NET_ADAPT = 0x8;  // preview only
constexpr uint32_t KXWZORVA_DOWNLOAD_VIDEO = 0x1;
constexpr uint32_t KXWZORVA_DOWNLOAD_PICTURE = 0x2;
constexpr uint32_t KXWZORVA_DOWNLOAD_VIDEO_RANGE = 0x4;
constexpr uint32_t KXWZORVA_DOWNLOAD_PICTURE_RANGE = 0x8;
constexpr uint32_t KXWZORVA_DOWNLOAD_CONDENSE_VIDEO = 0x10;
constexpr uint32_t KXWZORVA_DOWNLOAD_THUMBNAIL = 0x20;

// One camera behind a recorder ("ipcList" of the device details).
struct KXWZorvaChannel_s {
    char szDevId[64];
    char szDeviceName[128];
};

// A device (camera, recorder or video point). Owns its channel list: deleting the record
// deletes the channels.
struct KXWZorvaDevice_s {
    char szDevId[64];
    char szDeviceName[128];
    char szPassword[64];
    char szParentId[64];
    char szProjectId[64];
    char szRegionId[64];
    char szCategory[16];  // "deviceCatagory"
    char szDeviceType[400];
    char szDeviceModel[400];
    char szFirmVersion[400];
    char szHardVersion[400];
    char szMac[33];
    char szIp[48];
    char szProtocol[400];
    char szCloudStorageVersion[19];
    int32_t iStatus;  // 1 online, 0 offline
    int32_t iIpcNum;
    int32_t iChannel;
    int32_t iRemoved;
    int32_t aiPermissions[KXWZORVA_MAX_PERMISSIONS];
    int32_t iPermissionCount;
    int32_t iMediaEncrypt;
    int32_t iAuthEncrypt;
    int32_t iMsgPush;
    uint32_t uPlaybackWays;
    uint32_t uPreviewWays;
    uint32_t uDownloadKinds;
    int32_t aiExstreams[KXWZORVA_MAX_EXSTREAMS];  // 0 third … 4 single stream
    int32_t iExstreamCount;
    char aszStreamingVersions[KXWZORVA_MAX_VERSIONS][KXWZORVA_VERSION_SIZE];
    int32_t iStreamingVersionCount;
    char aszRelayVersions[KXWZORVA_MAX_VERSIONS][KXWZORVA_VERSION_SIZE];
    int32_t iRelayVersionCount;
    char aszP2pVersions[KXWZORVA_MAX_VERSIONS][KXWZORVA_VERSION_SIZE];
    int32_t iP2pVersionCount;
    KXArrayList<KXWZorvaChannel_s> channels;
};

// Empties a device record: every field zero, the channel list cleared (its channels deleted).
void KXWZorvaDeviceClear(KXWZorvaDevice_s* device);

// The device of "getDeviceInfoByMac" (texts only).
struct KXWZorvaDeviceInfo_s {
    char szDevId[64];
    char szDeviceName[128];
    char szParentId[64];
    char szProjectId[64];
    char szRegionId[64];
    char szCategory[16];
    char szDeviceType[400];
    char szDeviceModel[400];
    char szFirmVersion[400];
    char szHardVersion[400];
    char szMac[33];
    char szIp[48];
};

// A device that the server found on its own network.
struct KXWZorvaDiscoverDevice_s {
    char szDevId[64];
    char szMac[33];
    char szIp[48];
    char szDeviceModel[400];
    char szDeviceType[400];
    char szDeviceName[128];
    char szCategory[16];
    int64_t llIp;
    int32_t iIpcNum;
    int32_t iVideoPort;
    int32_t iHasPassword;
};

// A MAC text of the added-status reply, as the LAN discovery keeps it.
constexpr size_t KXWZORVA_MAC_TEXT_SIZE = 33;
// The key that names one discovery run on the server (64 characters and the NUL).
constexpr size_t KXWZORVA_DISCOVER_KEY_SIZE = 65;

struct KXWZorvaDeviceAddFailList_s {
    char szDevId[64];
    int32_t iErrorCode;
};

struct KXWZorvaDeviceAddSuccessList_s {
    char szDevId[64];
    char szDeviceType[400];
};

// The service-package state of one monitored device.
struct KXWZorvaMonitorDevice_s {
    char szDevId[64];
    char szDeviceName[128];
    char szServiceId[64];
    int32_t iProductId;
    char szProductName[64];
    int32_t iAvailPackageNum;
    char szParentId[64];
    char szParentName[128];
    int32_t iDeviceStatus;  // 0 "OFFLINE", 1 "ONLINE"
    char szDeviceType[64];
    int64_t llServiceEnd;
    int32_t iRemainTime;
    int32_t iStorageStatus;  // 0 "UNPROBATION" … 5 "UNPAID"
};

// ---- servers ----

struct KXWZorvaServerList_s {
    char szId[64];  // list reply only
    char szName[128];
    int32_t iStatus;
    int32_t iPort;
    int32_t iEnable;
    char szType[400];  // "device-access", "stream-manager" or "message-center"
    char szProjectId[64];
    char szIp[48];
    int32_t iLocalServerPort;
    char szLocalServerIp[48];
    int32_t iRemoteServerPort;
    char szRemoteServerIp[48];
    int32_t iRtspPort;
    int32_t iMsgReportPort;
};

// What the self-hosted server offers. Each version list holds up to 8 entries; an entry of 1
// (2 for the login list) means that version of the method is available.
struct KXWZorvaModuleSpec_s {
    char szPlaybackVersion[16];
    int32_t aiSearchVideo[KXWZORVA_MAX_VERSIONS];
    int32_t iSearchVideoCount;
    char szDeviceManagerVersion[16];
    int32_t aiClientPermissions[KXWZORVA_MAX_VERSIONS];
    int32_t iClientPermissionCount;
    char szAccountVersion[16];
    int32_t aiAppLogin[KXWZORVA_MAX_VERSIONS];
    int32_t iAppLoginCount;
    int32_t aiDeviceGroupList[KXWZORVA_MAX_VERSIONS];
    int32_t iDeviceGroupListCount;
    char szResourceVersion[16];
    int32_t aiRegionStatistics[KXWZORVA_MAX_VERSIONS];
    int32_t iRegionStatisticsCount;
    char szPreviewVersion[16];
    int32_t aiMultitransUrl[KXWZORVA_MAX_VERSIONS];
    int32_t iMultitransUrlCount;
    char szProtocolVersion[16];
    int32_t aiBrowserPage[KXWZORVA_MAX_VERSIONS];
    int32_t iBrowserPageCount;
    std::vector<std::string> browserPages;  // filled by the browser-page reply
    char szLogManagerVersion[16];
    int32_t aiSetLogReadForProject[KXWZORVA_MAX_VERSIONS];
    int32_t iSetLogReadForProjectCount;
};

struct KXWZorvaSystemVersion_s {
    char szSystemVersion[16];
    char szSystemFunctionalVersion[16];
    char szAppMinimumVersion[16];
};

// ---- account ----

// The most roles a user record keeps, and the most children a menu of the menu list keeps;
// the reply readers log what they drop beyond these.
constexpr int KXWZORVA_MAX_ROLES = 64;
constexpr int KXWZORVA_MAX_MENU_CHILDREN = 256;

struct KXWZorvaMenuAuth_s {
    int32_t iType;
    int32_t iAuth;
};

// One menu entry. Owns its rights array.
struct KXWZorvaMenu_s {
    KXWZorvaMenu_s() = default;
    ~KXWZorvaMenu_s() { delete[] auths; }
    KXWZorvaMenu_s(const KXWZorvaMenu_s&) = delete;
    KXWZorvaMenu_s& operator=(const KXWZorvaMenu_s&) = delete;

    int32_t menuId = 0;
    int32_t sysType = 0;
    int32_t menuType = 0;  // sent only when >= 0
    char menuName[400] = {};
    char menuUrl[128] = {};
    int32_t authCount = 0;
    KXWZorvaMenuAuth_s* auths = nullptr;  // authCount entries, owned
};

struct KXWZorvaRoleProject_s {
    char projectId[64];
    char projectName[232];
};

// One role. Owns its project and menu arrays.
struct KXWZorvaRole_s {
    KXWZorvaRole_s() = default;
    ~KXWZorvaRole_s() {
        delete[] projects;
        delete[] menus;
    }
    KXWZorvaRole_s(const KXWZorvaRole_s&) = delete;
    KXWZorvaRole_s& operator=(const KXWZorvaRole_s&) = delete;

    int32_t roleId = 0;
    int32_t sysDefault = 0;
    int32_t disabled = 0;
    int32_t checked = 0;
    char roleName[400] = {};
    char description[400] = {};
    int32_t projectCount = 0;
    int32_t menuCount = 0;
    KXWZorvaRoleProject_s* projects = nullptr;  // projectCount entries, owned
    KXWZorvaMenu_s* menus = nullptr;            // menuCount entries, owned
};

// One user. Owns its roles array (replaced by every current-user read).
struct KXWZorvaUser_s {
    KXWZorvaUser_s() = default;
    ~KXWZorvaUser_s() { delete[] roles; }
    KXWZorvaUser_s(const KXWZorvaUser_s&) = delete;
    KXWZorvaUser_s& operator=(const KXWZorvaUser_s&) = delete;

    int32_t userId = 0;
    int32_t status = 0;
    int32_t loginTimes = 0;
    int32_t sysDefault = 0;
    int32_t onlineStatus = 0;
    int32_t expired = 0;
    char username[128] = {};
    char password[36] = {};  // only used to register a user
    char realName[128] = {};
    char description[400] = {};
    char email[128] = {};
    char phone[12] = {};
    int64_t createTime = 0;
    int64_t expireTime = 0;
    int64_t lastLoginTime = 0;
    int32_t roleCount = 0;
    int32_t hasAuthorityUpdateTime = 0;
    int64_t authorityUpdateTime = 0;
    int32_t previewAllowTime = 0;     // -1 when the reply lacks it
    int64_t sessionExpireAt = 0;      // seconds clock; -1 when the reply lacks the expiry
    KXWZorvaRole_s* roles = nullptr;  // roleCount entries, owned
};

// One user whose approval the server refused.
struct KXWZorvaApproveFail_s {
    int32_t error_code;
    char username[128];
};

// The "filterAnd" conditions of the user list: a number is sent when above 0, a text when not
// empty.
struct KXWZorvaUserFilter_s {
    int32_t statusLess;
    int32_t statusEqual;
    char nameEqual[128];
    char roleEqual[128];
    char descriptionEqual[128];
    int64_t createTimeLarger;
    int64_t createTimeLess;
    int64_t loginTimeLarger;
    int64_t loginTimeLess;
};

// The "filterOr" conditions of the user list, each sent when not empty.
struct KXWZorvaUserLikeFilter_s {
    char roleLike[128];
    char nameLike[128];
    char realNameLike[128];
    char descriptionLike[128];
};

// The sort directions of the user list: 0 ascending, 1 descending, sent when >= 0.
struct KXWZorvaUserSort_s {
    int32_t lastLoginTime;
    int32_t createTime;
    int32_t status;
    int32_t expireTime;
};

// ---- device groups (tour groups) ----

// One device of a tour group, in its place ("orderId", from 1).
struct KXWZorvaTourGroupDevice_s {
    char devId[64];
    char deviceName[128];
    int32_t orderId;
    char projectName[128];
    char regionName[128];
};

// One tour group of the video wall. Owns its device list: deleting the group deletes the
// devices and the list's array. The group list reply leaves the list empty; callers fill it.
struct KXWZorvaTourGroup_s {
    int32_t deviceGroupId = 0;
    char deviceGroupName[36] = {};
    int32_t screenCount = 0;
    int32_t touringInterval = 0;  // in the unit the tour-group screens use
    int32_t deviceGroupSize = 0;  // 0-256
    KXArrayList<KXWZorvaTourGroupDevice_s> devices;
};

// The position after which the next page of a group's devices starts: the larger of the
// devices read so far and the place of the last one. The caller asks again while it is below
// the reply's "currentOrderId".
int32_t KXWZorvaTourGroupNextOrderId(const KXArrayList<KXWZorvaTourGroupDevice_s>& devices);

// ---- helpers: the only writers of bounded fields ----

// Copies `text` into a field of `width` bytes: at most width - 1 bytes, never splitting a UTF-8
// sequence, always NUL-terminated. A null text empties the field. Returns the bytes copied.
// The comm library's one cut (comm/engine/kxwcommtext.h) under the name these readers know.
inline int KXWZorvaCopyText(char* field, size_t width, const char* text) {
    return KXWCommCopyText(field, width, text);
}
template <size_t N>
int KXWZorvaCopyText(char (&field)[N], const char* text) {
    return KXWCommCopyText(field, N, text);
}

// Device categories: a recorder's begins with "nvr", a video point's with "videoPoint",
// compared without case on those letters.
int KXWZorvaIsRecorderCategory(const char* category);
int KXWZorvaIsVideoPointCategory(const char* category);

// The bit of one capability word (0 for a word outside the list; the words match exactly).
uint32_t KXWZorvaPlaybackWayBit(const char* word);
uint32_t KXWZorvaPreviewWayBit(const char* word);
uint32_t KXWZorvaDownloadKindBit(const char* word);
// The index of an extra-stream word ("thirdStream" 0 … "singleStream" 4), or -1.
int KXWZorvaExstreamIndex(const char* word);

// The number of list entries a record keeps out of `count` (0 … capacity); logs the line
// given at level 2 when entries are dropped.
int KXWZorvaClampCount(int count, int capacity, const char* dropLog);
// Sets the device's extra streams from `count` kinds: at most 8 are kept, with the log line
// "device has too many exstreams\n" when more came.
int KXWZorvaDeviceSetExstreams(KXWZorvaDevice_s* device, const int32_t* kinds, int count);
// Appends a permission code (ignored beyond 32); 0 kept, -1 full or null.
int KXWZorvaDeviceAddPermission(KXWZorvaDevice_s* device, int32_t code);
// Appends a version text to one of the device's version tables (ignored beyond 8).
int KXWZorvaAddVersion(char (*table)[KXWZORVA_VERSION_SIZE], int32_t* count, const char* text);
// Appends an entry to one of the module spec's version lists (ignored beyond 8).
int KXWZorvaAddListEntry(int32_t* list, int32_t* count, int32_t value);
