#pragma once

#include <cstdint>

// Records of the cloud-account client (KXWCOMMHLCLOUD). Every text field has room for the
// longest text its schema key allows and the NUL (the key's maximum + 1, or more where the
// record was laid out wider), so a reply text the engine accepts is kept whole; a key without a
// maximum is read bounded by its field, and a longer text is refused. Fields keep the order of
// the service's records.

// One share of a device, as the share operations list them; also the element of the share list
// that a device request through a shared device carries. 1040 bytes.
struct CloudShareEntry {
    int32_t iErrorCode;
    char szUnused[512];
    char szShareId[256];
    char szSubDevice[256];
    int32_t iUnused;
    int32_t iAction;  // 0 reject, 1 accept
    int32_t iSeqNum;
};
static_assert(sizeof(CloudShareEntry) == 1040, "share entries are 1040 bytes");

// Lists inside a share ("period", "permission", "platform") travel as one text of entries
// joined by "|"; a record holds 16 entries of 256 bytes.
constexpr int KXWCLOUD_BAR_ENTRIES = 16;
constexpr int KXWCLOUD_BAR_ENTRY_SIZE = 256;

// A bound terminal ("getBindTerminalInfo", "getTerminalInfoListByPage").
struct CloudTerminalInfo {
    char szTerminalUUID[256];
    char szTerminalName[256];
    char szAppType[256];
    char szModel[256];
    int64_t llBindTimestamp;
    int64_t llLastLoginTimestamp;
    char szLastLoginIp[256];
};

// One sign-in of the account ("getTerminalLoginLogs").
struct CloudLoginLog {
    char szIp[256];
    char szLoginAt[256];
    char szLocation[256];
    char szModel[256];
    char szAppType[256];
    char szTerminalUUID[256];
};

// A device of the account ("getDeviceList", "getDeviceListByPage").
struct CloudDeviceInfo {
    char szDeviceModel[33];
    char szDeviceType[33];
    char szDeviceName[33];
    char szAlias[32];
    char szFwId[33];
    char szHwId[33];
    int64_t llDeviceMac;
    char szFwVer[65];
    char szDeviceId[41];
    char szDeviceHwVer[33];
    int32_t iStatus;
};

// The "spec" of a firmware entry has no length in the schema: it is kept up to this size.
constexpr int KXWCLOUD_FW_SPEC_SIZE = 4096;

// The newest firmware of a device ("getFwList").
struct CloudFirmwareInfo {
    int32_t iFwType;
    char szFwVer[256];
    char szFwReleaseDate[256];
    char szFwReleaseLog[1024];
    char szFwReleaseLogUrl[513];
    int32_t iFwLocation;
    char szFwId[256];
    char szSpec[KXWCLOUD_FW_SPEC_SIZE];
};

// A device plug-in (the plug-in lists and "getPlugins").
struct CloudPluginInfo {
    char szPluginId[256];
    char szName[256];
    char szVersion[256];
    char szSize[256];
    char szAuthor[256];
    char szTag[513];
    char szUpdateLog[1024];
    char szWebZipForAppUrl[513];
    char szDescForAppUrl[513];
    char szIcoForAppUrl[513];
    char szReleaseTime[256];
    char szComponents[257];
    int32_t iProperty;
    int32_t iCanUpdate;
    char szGoodIcoUrl[513];
    char szExcellentImgUrl[513];
};

struct CloudPluginCounts {
    int32_t iInstalledNum;
    int32_t iCanUpdateNum;
    int32_t iNotInstalledNum;
    int32_t iGoodNum;
    int32_t iExcellentNum;
};

// The two forms of a share's lists: an intimate share's periods and permissions, or a social
// share's password, time, platforms and relay (the same place of the record).
struct CloudIntimateShareData {
    char aszPeriod[KXWCLOUD_BAR_ENTRIES][KXWCLOUD_BAR_ENTRY_SIZE];
    int32_t iPeriodCount;
    char aszPermission[KXWCLOUD_BAR_ENTRIES][KXWCLOUD_BAR_ENTRY_SIZE];
    int32_t iPermissionCount;
};

struct CloudSocialShareData {
    char szPassword[256];
    char szDatetime[256];
    char aszPlatform[KXWCLOUD_BAR_ENTRIES][KXWCLOUD_BAR_ENTRY_SIZE];
    int32_t iPlatformCount;
    char szUploaderKey[256];
    char szTokenType[256];
    int32_t iStreamType;
    int32_t iProtocol;
    char szRelayServer[256];
    int32_t iRelayPort;
    int32_t iRelaysPort;
    char szRelayRequestUrl[256];
    char szLocalRequestUrl[256];
    char szVersion[256];
};

// A share of a device (intimate or social).
struct CloudShareInfo {
    char szShareId[256];
    char szDeviceId[256];
    char szOwnerUserName[256];
    char szSharerUserName[256];
    char szVersion[256];
    char szName[33];
    int32_t iType;  // 0 "device" (intimate), 1 "social"
    union {
        CloudIntimateShareData intimate;
        CloudSocialShareData social;
    };
    char szGroupId[256];
    char szShareCreatedTime[256];
    int32_t iShareExpiresIn;
    int32_t iShareType;
    char szSubDevice[256];
    char szCategory[256];
    int32_t iSeqNum;
    char szSeqId[256];
    char szAlias[256];
    int32_t iOnline;  // "isOnline" or "deviceStatus"
    char szDeviceType[256];
    int64_t llDeviceMac;
    int32_t iEnable;
};

// Bits of an entrustment's authorities.
constexpr int32_t KXWCLOUD_AUTHORITY_CONFIG = 1;
constexpr int32_t KXWCLOUD_AUTHORITY_PREVIEW = 2;
constexpr int32_t KXWCLOUD_AUTHORITY_PLAYBACK = 4;

// A device entrusted to or by the account ("getEntrustDevList", "getValidEntrustCodeList").
struct CloudEntrustedDevice {
    char szDeviceId[68];
    int32_t iAuthorities;
    char szOwnerAccount[65];
    int64_t llOwnerAccountId;
    char szTrusteeAccount[65];
    int64_t llTrusteeAccountId;
    int64_t llCreatedTime;
    int64_t llDurationInMs;
    int64_t llRemainingMs;
    int32_t iStatus;
    char szDeviceName[256];
    char szDeviceType[256];
    char szAlias[129];
    int64_t llMac;
    char szHwId[33];
    char szDeviceModel[33];
    char szHwVer[33];
    char szFwId[33];
    char szFwVer[65];
    char szEntrustCode[8];
};

// One device to entrust ("newEntrustment").
struct CloudNewEntrustment {
    char szDeviceId[256];
    int32_t iAuthorities;
    int64_t llDurationInMs;
    char szTrusteeAccount[65];
    int32_t iForceCoverage;
};

// The answer for one device of "newEntrustment".
struct CloudEntrustResult {
    char szDeviceId[41];
    int32_t iErrorCode;
};

// Day bits of an offline-message interval: bit 0 Sunday, bits 1-6 Monday to Saturday.
struct CloudOfflineInterval {
    int32_t iUnused;
    int32_t iStartHour;
    int32_t iStartMinute;
    int32_t iEndHour;
    int32_t iEndMinute;
    int32_t iDays;
};

// Storage or cloud-service support of one device ("checkStorageSupport",
// "batchGetDeviceCloudServiceInfo").
struct CloudServiceSupport {
    int32_t iErrorCode;
    char szDeviceId[65];
    int32_t iSupport;
    char szStorageVersion[17];
    int64_t llReportTime;
};

// Samples of the three energy metrics of a solar-powered device ("getMetricValue"): each list is
// a JSON array of numbers, of which the first 336 are kept.
constexpr int KXWCLOUD_METRIC_LISTS = 3;
constexpr int KXWCLOUD_METRIC_SAMPLES = 336;
constexpr int KXWCLOUD_METRIC_TEXT_SIZE = 40960;
struct CloudMetricValues {
    // batteryEnergyPercentage, inputPowerInWatt, outputPowerInWatt
    int32_t aiCount[KXWCLOUD_METRIC_LISTS];
    double adSample[KXWCLOUD_METRIC_LISTS][KXWCLOUD_METRIC_SAMPLES];
};

// The newest app version ("getNewestAppVersion", "getNewestAppVersionWithPlatform").
struct CloudAppVersion {
    int32_t iVersionCode;
    char szVersionName[256];
    char szVersionLog[1024];
    char szAppUrl[513];
    char szMd5[33];
    int32_t iSize;
    int32_t iUpgradeLevel;
};

// One endpoint of the service addresses: the address as the reply gives it, split into host and
// port (a default host and port when the reply gives none).
struct CloudServiceEndpoint {
    char szAddress[257];
    char szHost[256];
    int32_t iPort;
};

constexpr int KXWCLOUD_MAX_MODELS = 20;

// The cloud's service addresses ("requestUrl" of type "all").
struct CloudServiceUrls {
    char szStun[257];
    char szNewCaRelay[257];
    char szNewCaRelays[257];
    char szRelay[257];
    char szRelays[257];
    char szRelayMaster[257];
    char szStorage[257];
    char szHls[257];
    char szStat[257];
    CloudServiceEndpoint deviceManager;
    CloudServiceEndpoint msg;
    CloudServiceEndpoint msgPush;
    CloudServiceEndpoint wifi;
    CloudServiceEndpoint msgAlarm;
    int32_t iModelCount;
    char aszModel[KXWCLOUD_MAX_MODELS][256];
};

// One configuration file and its version ("getMultiVersionConfig").
struct CloudVersionConfig {
    char szType[256];
    int32_t iVersion;
    char szName[256];
    char szUrl[257];
    char szMd5[33];
};

// Keys of the social platforms the service works with ("requestPlatformInfo").
struct CloudPlatformKeys {
    char szUmengAppKey[129];
    char szWeChatAppKey[129];
    char szWeChatAppSecret[129];
    char szQqAppKey[129];
    char szQqAppSecret[129];
    char szWeiboAppKey[129];
    char szWeiboAppSecret[129];
};

// Access to one cloud service ("getServiceAccessInfo").
struct CloudServiceAccess {
    char szServiceId[129];
    char szServiceUrl[257];
    char szAccessKey[129];
    char szSecretKey[129];
    int64_t llExpiresIn;
};

// One message of a feedback conversation ("fetchFeedback").
struct CloudFeedback {
    char szMsg[901];
    int32_t iFrom;  // 0 the user, 1 the service
    int64_t llTime;
};

// One FAQ entry ("getFaqListByPage").
struct CloudFaqEntry {
    char szFaqType[256];
    char szFaqTitle[901];
    char szFaqLink[901];
};

// The location of one address ("getIpInfo").
struct CloudIpInfo {
    char szIp[48];
    char szLocation[65];
};

// Types of pushed messages and notifications.
enum CloudPushMsgType : int32_t {
    KXWCLOUD_MSG_NEW_DEVICE = 0,
    KXWCLOUD_MSG_DEVICE_OFFLINE = 1,
    KXWCLOUD_MSG_SHARE_STATUS = 2,
    KXWCLOUD_MSG_SERVICE = 3,
    KXWCLOUD_MSG_BASIC = 4,
    KXWCLOUD_MSG_RING = 5,
};

constexpr int KXWCLOUD_MAX_SUBTYPES = 16;

// A pushed message or a notification of the account (one layout).
struct CloudPushMessage {
    int64_t llLocalTime;
    int32_t iCommID;
    char szMsgId[65];
    int32_t iMsgType;
    int32_t iAttachmentMsgType;
    int64_t llDevTime;
    char szContent[2001];
    char szTitle[257];
    int32_t iSubType;
    int32_t aiMsgSubType[KXWCLOUD_MAX_SUBTYPES];
    int32_t iMsgSubTypeCount;
    char szWebPageUrl[513];
    int32_t iChannelId;
    char szActionType[65];
    char szIconUrl[513];
    int32_t iPopup;
    char szSnapshotUrl[513];
    char szDeviceId[65];
    int32_t iShareStatus;
    int32_t iHasHumanDetected;
    int32_t iHumanDetected;
};
