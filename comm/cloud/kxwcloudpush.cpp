// Push token and push registration, message subscriptions, notifications and pushed messages,
// app and configuration versions, feedback and FAQ, service addresses, platform keys, IP
// locations and service access keys.
#include <cjson/cJSON.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "comm/cloud/kxwcloudreplyreader.h"
#include "comm/cloud/kxwcloudrequest.h"
#include "comm/cloud/kxwcommhlcloud.h"
#include "util/crypto/kxwbuiltinsecrets.h"
#include "util/net/kxwnetutil.h"

namespace {
// The badge the service takes at most.
constexpr int kMaxBadge = 9999;
}  // namespace

// ---- push token and push registration ----

int KXWCOMMHLCLOUD::ApplyForPushToken(const std::string& termId, const std::string& appId,
                                      const std::string& appVer, const std::string& appVersionCode,
                                      const std::string& osType, const std::string& osVer,
                                      const std::string& protocolVersion,
                                      const std::string& signature, KXWMsgQueue* receiver) {
    // With no comm object, -1 comes back before a request is built, so nothing has been handed to
    // the receiver. The other senders here start with the same test, directly or through the
    // method they call.
    if (GetComm() == nullptr) {
        return -1;
    }
    CloudRequest r(GetComm(), "getPushToken");
    r.text("termId", termId.c_str());
    r.text("appId", appId.c_str());
    r.text("appVer", appVer.c_str());
    r.text("appVersionCode", appVersionCode.c_str());
    r.text("osType", osType.c_str());
    r.text("osVer", osVer.c_str());
    r.text("protocolVersion", protocolVersion.c_str());
    r.text("signature", signature.c_str());
    // The descriptor names the keys filled above, so a field added to this request needs both a
    // setter call and its name here.
    return r.cmd(" termId appId appVer appVersionCode osType osVer protocolVersion signature ",
                 receiver);
}

// Builds the push registration from the terminal, its device token and the app package. The
// numeric arguments differ: needBadge is sent as given, while a negative versionCode means that
// the caller has none to report.
int KXWCOMMHLCLOUD::PostPushInfo(const char* mobileType, int versionCode,
                                 const char* appPackageName, const char* appType,
                                 const char* pushType, const char* deviceToken,
                                 const char* terminalUUID, int needBadge, KXWMsgQueue* receiver) {
    if (GetComm() == nullptr) {
        return -1;
    }
    CloudRequest r(GetComm(), "postPushInfo");
    r.text("mobileType", mobileType);
    // Zero counts as a real version and is sent. For -1 no value is set, although the descriptor
    // below still names versionCode.
    if (versionCode >= 0) {
        r.i32("versionCode", versionCode);
    }
    r.text("appPackageName", appPackageName);
    r.text("appType", appType);
    r.text("pushType", pushType);
    r.text("deviceToken", deviceToken);
    r.text("terminalUUID", terminalUUID);
    r.i32("needBadge", needBadge);
    return r.cmd(
        "mobileType versionCode appPackageName pushType deviceToken terminalUUID appType "
        "needBadge",
        receiver);
}

// Sends the badge count of one terminal. Only the upper end is limited here, so keeping the count
// from going negative is up to the caller.
int KXWCOMMHLCLOUD::SetBadge(const char* terminalUUID, const char* mobileType, const char* appType,
                             int badge, const char* deviceToken, KXWMsgQueue* receiver) {
    if (GetComm() == nullptr) {
        return -1;
    }
    CloudRequest r(GetComm(), "setBadge");
    r.text("terminalUUID", terminalUUID);
    r.text("mobileType", mobileType);
    r.text("appType", appType);
    // Caps the count at kMaxBadge: 12000 goes out as 9999, while 9999 and 25 go out unchanged.
    r.i32("badge", badge > kMaxBadge ? kMaxBadge : badge);
    r.text("deviceToken", deviceToken);
    return r.cmd("terminalUUID mobileType appType deviceToken badge", receiver);
}

// Registers the app with its fixed fields, then adds up to three optional parts: the device types,
// the message types and one push channel. The descriptor grows along with the values, so that it
// names just the parts which were filled.
int KXWCOMMHLCLOUD::PostAppInfo(const char* packageName, int versionCode, int needBadge,
                                const char* terminalUUID, const char* appType,
                                const char* const* deviceTypes, int deviceTypeCount,
                                const char* const* messageTypes, int messageTypeCount,
                                const char* channelName, const char* pushToken,
                                KXWMsgQueue* receiver) {
    if (GetComm() == nullptr) {
        return -1;
    }
    CloudRequest r(GetComm(), "postAppInfo");
    r.text("packageName", packageName);
    r.i32("versionCode", versionCode);
    r.i32("needBadge", needBadge);
    r.text("terminalUUID", terminalUUID);
    r.text("appType", appType);
    // Holds the five keys that are set in any case. Each optional block below must append its own
    // key after setting the value, with a leading space to keep the names apart.
    std::string descriptor = "packageName versionCode needBadge terminalUUID appType";
    // A null or empty list is left out as a whole instead of being sent as an empty one. The
    // message types below follow the same rule.
    if (deviceTypes != nullptr && deviceTypeCount > 0) {
        r.textList("supportDevType", deviceTypes, deviceTypeCount);
        descriptor += " supportDevType";
    }
    if (messageTypes != nullptr && messageTypeCount > 0) {
        r.textList("supportMsg", messageTypes, messageTypeCount);
        descriptor += " supportMsg";
    }
    // The channel goes out only as a complete pair. A name without a token, or a token without a
    // name, adds neither the values nor the descriptor part.
    if (channelName != nullptr && channelName[0] != '\0' && pushToken != nullptr &&
        pushToken[0] != '\0') {
        // Both values use index 0 of "channel", which makes them members of the same entry. The
        // parentheses in the descriptor enclose the member names of that group.
        r.textAt("channel", 0, "name", channelName);
        r.textAt("channel", 0, "pushToken", pushToken);
        descriptor += " channel ( name pushToken )";
    }
    return r.plain(descriptor.c_str(), receiver);
}

// Subscribes a terminal to a list of app message types. The values are set once, and overPush then
// selects how the request leaves: through push when it is not zero, otherwise through plain.
int KXWCOMMHLCLOUD::SubscribeAppMsg(const char* const* msgTypes, int count,
                                    const char* terminalUUID, const char* mobileType,
                                    const char* deviceToken, const char* appType,
                                    const char* pushType, KXWMsgQueue* receiver, int overPush) {
    if (GetComm() == nullptr) {
        return -1;
    }
    CloudRequest r(GetComm(), "subscribeAppMsg");
    r.textList("msgTypes", msgTypes, count);
    r.text("terminalUUID", terminalUUID);
    r.text("mobileType", mobileType);
    r.text("deviceToken", deviceToken);
    r.text("appType", appType);
    r.text("pushType", pushType);
    // The two ways use different descriptors: the one for push does not name pushType, although
    // the value was set above, while the one for plain does.
    if (overPush != 0) {
        return r.push("msgTypes terminalUUID mobileType deviceToken appType", receiver);
    }
    return r.plain("msgTypes terminalUUID mobileType deviceToken appType pushType", receiver);
}

// Subscribes to message types or to device types with the same list argument. Despite its name,
// deviceTypes is a flag that says what the list holds, and overPush is a flag that selects the
// sending call.
int KXWCOMMHLCLOUD::SubscribeMsg(const char* const* types, int count, KXWMsgQueue* receiver,
                                 int deviceTypes, int overPush) {
    if (GetComm() == nullptr) {
        return -1;
    }
    CloudRequest r(GetComm(), "subscribeMsg");
    // Only one of the two keys is filled per call. With deviceTypes 0 the list goes under
    // subscribeMsgType, with 1 under subscribeDeviceType; the descriptor names both, so it serves
    // either case.
    r.textList(deviceTypes != 0 ? "subscribeDeviceType" : "subscribeMsgType", types, count);
    const char* descriptor = "subscribeMsgType subscribeDeviceType";
    return overPush != 0 ? r.push(descriptor, receiver) : r.plain(descriptor, receiver);
}

// Forwards to SubscribeMsg with overPush set to 1, so its null checks and choice of key apply here
// too.
int KXWCOMMHLCLOUD::PushSubscribeMsg(const char* const* types, int count, KXWMsgQueue* receiver,
                                     int deviceTypes) {
    return SubscribeMsg(types, count, receiver, deviceTypes, 1);
}

// Asks for one page of notifications, placed by indexTime and direction and bounded by limit. None
// of the three is checked here. The reply is read with OnGetNotificationByPage, whose capacity
// should be at least the limit asked for if no entry is to be dropped.
int KXWCOMMHLCLOUD::GetNotificationByPage(int64_t indexTime, int direction, int limit,
                                          const char* terminalUUID, const char* mobileType,
                                          const char* deviceToken, const char* appType,
                                          const char* const* msgTypes, int count,
                                          KXWMsgQueue* receiver) {
    if (GetComm() == nullptr) {
        return -1;
    }
    CloudRequest r(GetComm(), "getNotificationByPage");
    r.i64("indexTime", indexTime);
    r.i32("direction", direction);
    r.i32("limit", limit);
    r.text("terminalUUID", terminalUUID);
    r.text("mobileType", mobileType);
    r.text("deviceToken", deviceToken);
    r.text("appType", appType);
    r.textList("msgTypes", msgTypes, count);
    return r.cmd("indexTime direction limit terminalUUID mobileType deviceToken appType msgTypes",
                 receiver);
}

// ---- app and configuration versions ----

int KXWCOMMHLCLOUD::GetNewestAppVersion(const char* appPackageName, KXWMsgQueue* receiver) {
    if (GetComm() == nullptr) {
        return -1;
    }
    CloudRequest r(GetComm(), "getNewestAppVersion");
    r.text("appPackageName", appPackageName);
    return r.plain("appPackageName", receiver);
}

// Unlike GetNewestAppVersion, this request also carries the running version, the platform and the
// user name. It has its own command name, so its reply must be read with
// OnGetNewestAppVersionWithPlatform.
int KXWCOMMHLCLOUD::GetNewestAppVersionWithPlatform(const char* appPackageName,
                                                    int currentVersionCode, const char* platform,
                                                    const char* platformVersion,
                                                    const char* cloudUserName,
                                                    KXWMsgQueue* receiver) {
    if (GetComm() == nullptr) {
        return -1;
    }
    CloudRequest r(GetComm(), "getNewestAppVersionWithPlatform");
    r.text("appPackageName", appPackageName);
    r.i32("currentVersionCode", currentVersionCode);
    r.text("platform", platform);
    r.text("platformVersion", platformVersion);
    r.text("cloudUserName", cloudUserName);
    return r.plain("appPackageName currentVersionCode platform platformVersion cloudUserName",
                   receiver);
}

// Sends the configurations the caller already has, each with type, name and version, so that the
// reply can be matched against them. OnGetMultiVersionConfig reads that reply.
int KXWCOMMHLCLOUD::GetMultiVersionConfig(const char* appType, const char* os, int version,
                                          const char* cloudUserName,
                                          const CloudVersionConfig* configs, int count,
                                          KXWMsgQueue* receiver) {
    if (GetComm() == nullptr) {
        return -1;
    }
    CloudRequest r(GetComm(), "getMultiVersionConfig");
    r.text("appType", appType);
    r.text("os", os);
    r.i32("version", version);
    r.text("cloudUserName", cloudUserName);
    // A null array with a positive count contradicts itself and is reported to the request through
    // fail(). A null array with count 0 just means that there are no configurations yet.
    if (configs == nullptr && count > 0) {
        r.fail();
    }
    // The null test in the loop condition is needed because fail() does not leave the method. The
    // index i ties the three values together: configs[1] fills type, name and version of entry 1
    // of currentConfigs.
    for (int i = 0; configs != nullptr && i < count; ++i) {
        r.textAt("currentConfigs", i, "type", configs[i].szType);
        r.textAt("currentConfigs", i, "name", configs[i].szName);
        r.i32At("currentConfigs", i, "version", configs[i].iVersion);
    }
    return r.cmd("appType os version cloudUserName currentConfigs ( type name version )", receiver);
}

// ---- feedback and FAQ ----

int KXWCOMMHLCLOUD::UploadFeedback(const char* appName, const char* msg, const char* deviceModel,
                                   const char* deviceHwVer, const char* fwVer,
                                   const char* feedbackType, const char* phoneNumber,
                                   const char* platform, const char* platformVer,
                                   const char* appVer, KXWMsgQueue* receiver) {
    if (GetComm() == nullptr) {
        return -1;
    }
    CloudRequest r(GetComm(), "uploadFeedback");
    r.text("appName", appName);
    r.text("msg", msg);
    r.text("deviceModel", deviceModel);
    r.text("deviceHwVer", deviceHwVer);
    r.text("fwVer", fwVer);
    std::string descriptor = "appName msg deviceModel deviceHwVer fwVer";
    // These fields may be missing. Keeping them in a table lets one loop treat them alike, and a
    // new optional field needs only another pair here.
    const std::pair<const char*, const char*> optional[] = {
        {"feedbackType", feedbackType}, {"phoneNumber", phoneNumber}, {"platform", platform},
        {"platformVer", platformVer},   {"appVer", appVer},
    };
    for (const auto& [key, value] : optional) {
        // A key joins the descriptor only if textIfAny took its value. With just feedbackType and
        // appVer given, the descriptor ends in "fwVer feedbackType appVer".
        if (r.textIfAny(key, value)) {
            descriptor += std::string(" ") + key;
        }
    }
    return r.plain(descriptor.c_str(), receiver);
}

int KXWCOMMHLCLOUD::CheckUnreadFeedback(const char* appName, KXWMsgQueue* receiver) {
    if (GetComm() == nullptr) {
        return -1;
    }
    CloudRequest r(GetComm(), "checkUnreadFeedback");
    r.text("appName", appName);
    return r.plain("appName", receiver);
}

// Asks for a stretch of the feedback conversation. The values start, limit and backward are passed
// on unchecked, and OnFetchFeedback reads the messages that come back.
int KXWCOMMHLCLOUD::FetchFeedback(const char* appName, int start, int limit, int backward,
                                  KXWMsgQueue* receiver) {
    if (GetComm() == nullptr) {
        return -1;
    }
    CloudRequest r(GetComm(), "fetchFeedback");
    r.text("appName", appName);
    r.i32("start", start);
    r.i32("limit", limit);
    r.i32("backward", backward);
    return r.plain("appName start limit backward", receiver);
}

// Asks for one page of FAQ entries, for a single type or, without faqType, for no particular one.
// It is sent through anonymousUrl, unlike the feedback requests above, which use plain.
int KXWCOMMHLCLOUD::GetFaqListByPage(const char* appName, const char* faqType, int index, int limit,
                                     KXWMsgQueue* receiver) {
    if (GetComm() == nullptr) {
        return -1;
    }
    CloudRequest r(GetComm(), "getFaqListByPage");
    r.text("appName", appName);
    std::string descriptor = "appName";
    // The optional key is appended between appName and the paging keys, so the descriptor reads
    // either "appName index limit" or "appName faqType index limit".
    if (r.textIfAny("faqType", faqType)) {
        descriptor += " faqType";
    }
    r.i32("index", index);
    r.i32("limit", limit);
    descriptor += " index limit";
    return r.anonymousUrl(descriptor.c_str(), receiver);
}

// ---- service addresses, platform keys, IP locations, access keys ----

int KXWCOMMHLCLOUD::RequestUrl(const char* type, KXWMsgQueue* receiver) {
    if (GetComm() == nullptr) {
        return -1;
    }
    CloudRequest r(GetComm(), "requestUrl");
    r.text("type", type);
    return r.plain("type", receiver);
}

// The Get...Url methods from here on differ only in the type they ask for, and share the command
// name requestUrl. The reply does not pick its reader by itself: the caller must use OnGetAllUrl
// or OnGetAllUrlWithModels for "all", and OnRequestUrl or OnRequestIp for a single address.
int KXWCOMMHLCLOUD::GetAllUrl(KXWMsgQueue* receiver) {
    return RequestUrl("all", receiver);
}
int KXWCOMMHLCLOUD::GetHlsUrl(KXWMsgQueue* receiver) {
    return RequestUrl("hls", receiver);
}
int KXWCOMMHLCLOUD::GetNewCloudUrl(KXWMsgQueue* receiver) {
    return RequestUrl("newCloud", receiver);
}
int KXWCOMMHLCLOUD::GetRelayMasterUrl(KXWMsgQueue* receiver) {
    return RequestUrl("relayMaster", receiver);
}
int KXWCOMMHLCLOUD::GetRelaysUrl(KXWMsgQueue* receiver) {
    return RequestUrl("relays", receiver);
}
int KXWCOMMHLCLOUD::GetRelayUrl(KXWMsgQueue* receiver) {
    return RequestUrl("relay", receiver);
}
int KXWCOMMHLCLOUD::GetStatUrl(KXWMsgQueue* receiver) {
    return RequestUrl("stat", receiver);
}
int KXWCOMMHLCLOUD::GetStorageUrl(KXWMsgQueue* receiver) {
    return RequestUrl("storage", receiver);
}
int KXWCOMMHLCLOUD::GetStunUrl(KXWMsgQueue* receiver) {
    return RequestUrl("stun", receiver);
}
int KXWCOMMHLCLOUD::GetNewCaRelaysUrl(KXWMsgQueue* receiver) {
    return RequestUrl("new-ca-relays", receiver);
}
int KXWCOMMHLCLOUD::GetNewCaRelayUrl(KXWMsgQueue* receiver) {
    return RequestUrl("new-ca-relay", receiver);
}

// Asks for the keys of all platforms at once. OnRequestPlatformInfo then sorts them out by their
// group names.
int KXWCOMMHLCLOUD::RequestPlatformInfo(KXWMsgQueue* receiver) {
    if (GetComm() == nullptr) {
        return -1;
    }
    CloudRequest r(GetComm(), "requestPlatformInfo");
    r.text("type", "all");
    return r.plain("type", receiver);
}

// Sends a list of addresses, each stored in a fixed row of 48 characters. As with
// GetMultiVersionConfig, a null array with a positive count marks the request as failed instead of
// returning at once.
int KXWCOMMHLCLOUD::GetIpInfo(const char (*addresses)[48], int count, KXWMsgQueue* receiver) {
    if (GetComm() == nullptr) {
        return -1;
    }
    CloudRequest r(GetComm(), "getIpInfo");
    if (addresses == nullptr && count > 0) {
        r.fail();
    }
    for (int i = 0; addresses != nullptr && i < count; ++i) {
        // Reads at most 47 characters of a row, so a row without a terminator does not run into
        // the next one; if all 48 are filled, the last is dropped. The temporary string lives only
        // until textElement returns.
        r.textElement("ipList", i, std::string(addresses[i], strnlen(addresses[i], 47)).c_str());
    }
    return r.plain("ipList", receiver);
}

// Asks for the address and keys of each named service. A null list gives -1 even with count 0. The
// caller should remember the count, because OnGetServiceAccessInfo needs it to read the reply.
int KXWCOMMHLCLOUD::GetServiceAccessInfo(const char* const* serviceIds, int count,
                                         KXWMsgQueue* receiver) {
    if (GetComm() == nullptr || serviceIds == nullptr) {
        return -1;
    }
    // Logs only the first id. The test on count comes first, so that an empty list is not indexed,
    // and a null first entry is printed as an empty string.
    KXWLogPrint(1, 3, "GetServiceAccessInfo:ppcServiceIds = %s\n",
                count > 0 && serviceIds[0] != nullptr ? serviceIds[0] : "");
    CloudRequest r(GetComm(), "getServiceAccessInfo");
    r.textList("serviceIds", serviceIds, count);
    return r.plain("serviceIds", receiver);
}

// Asks for a single service, so its reply holds one entry and is read by OnGetServiceAccessInfo
// with count 1.
int KXWCOMMHLCLOUD::GetCloudStorageAccessInfo(KXWMsgQueue* receiver) {
    const char* const ids[] = {"ipc.storage.data"};
    return GetServiceAccessInfo(ids, 1, receiver);
}

// ---- readers ----

int KXWCOMMHLCLOUD::OnApplyForPushToken(int commId, std::string* pushToken,
                                        std::string* pushServerUrl) {
    // Both output strings are required. Past this point they are overwritten whatever the result,
    // so the caller must look at the return code before using them.
    if (GetComm() == nullptr || pushToken == nullptr || pushServerUrl == nullptr) {
        return -1;
    }
    CloudReplyReader r(GetComm(), commId, "getPushToken");
    // Texts of up to 256 characters.
    char token[257] = "";
    char url[257] = "";
    // The results are joined with |= rather than ||, so the second read still runs when the first
    // fails. Zero means that both succeeded; another value only tells that something failed, not
    // which read it was.
    int rc = r.text(token, "pushToken");
    rc |= r.text(url, "pushServerUrl");
    *pushToken = token;
    *pushServerUrl = url;
    std::memset(token, 0, sizeof(token));
    return rc;
}

// Shared reader of both version replies. The argument comm must be the command name the request
// was sent with, and withPlatform adds the two fields that only the platform reply is read for.
// Missing fields do not show in the result: it is 0 once the pointers are valid.
int KXWCOMMHLCLOUD::readAppVersion(CloudAppVersion* version, int commId, const char* comm,
                                   bool withPlatform) {
    if (GetComm() == nullptr || version == nullptr) {
        return -1;
    }
    CloudReplyReader r(GetComm(), commId, comm);
    char size[65] = "";
    // The size arrives as text and is converted here, so "2048" becomes 2048. If the key cannot be
    // read, iSize keeps the value the caller had put there.
    if (r.text(size, "size") == 0) {
        version->iSize = std::atoi(size);
    }
    r.i32(&version->iVersionCode, "versionCode");
    r.text(version->szVersionName, "versionName");
    r.text(version->szVersionLog, "versionLog");
    r.text(version->szAppUrl, "appUrl");
    if (withPlatform) {
        r.i32(&version->iUpgradeLevel, "upgradeLevel");
        // The service sends -1 for "no level": the check task treats it as the highest.
        if (version->iUpgradeLevel == -1) {
            version->iUpgradeLevel = 1000;
        }
        r.text(version->szMd5, "md5");
    }
    return 0;
}

int KXWCOMMHLCLOUD::OnGetNewestAppVersionWithPlatform(CloudAppVersion* version, int commId) {
    return readAppVersion(version, commId, "getNewestAppVersionWithPlatform", true);
}

int KXWCOMMHLCLOUD::OnGetNewestAppVersion(CloudAppVersion* version, int commId) {
    return readAppVersion(version, commId, "getNewestAppVersion", false);
}

// Fills the caller's array with the configurations from the reply. A null array is accepted only
// with capacity 0. If a field of any entry cannot be read, the result is not zero, but the entries
// and the count are still filled in.
int KXWCOMMHLCLOUD::OnGetMultiVersionConfig(int commId, CloudVersionConfig* configs, int capacity,
                                            int32_t* count) {
    if (GetComm() == nullptr || count == nullptr || (configs == nullptr && capacity > 0)) {
        return -1;
    }
    const char* g = "configs";
    CloudReplyReader r(GetComm(), commId, "getMultiVersionConfig");
    // Limits the entries to the room in the array: with 7 in the reply and a capacity of 5, n is
    // 5. The count handed back is therefore the number stored, not the number the service sent.
    const int n = r.fit(r.count("type", g), capacity);
    *count = n;
    int rc = 0;
    for (int i = 0; i < n; ++i) {
        rc |= r.text(configs[i].szType, "type", g, i);
        rc |= r.i32(&configs[i].iVersion, "version", g, i);
        rc |= r.text(configs[i].szName, "name", g, i);
        rc |= r.text(configs[i].szUrl, "url", g, i);
        rc |= r.text(configs[i].szMd5, "md5", g, i);
    }
    return rc;
}

int KXWCOMMHLCLOUD::OnCheckUnreadFeedback(int commId, int32_t* unread) {
    // A caller that passes no output gets 0, not an error, and this is tested before the comm
    // object. The order matters: with both missing, the result is still 0.
    if (unread == nullptr) {
        return 0;
    }
    if (GetComm() == nullptr) {
        return -1;
    }
    CloudReplyReader r(GetComm(), commId, "checkUnreadFeedback");
    return r.i32(unread, "unread");
}

// Reads feedback messages into the caller's array, which must not be null even with capacity 0.
// Failed reads of single fields are not reported, so callers should clear the array beforehand to
// recognise fields that were not filled.
int KXWCOMMHLCLOUD::OnFetchFeedback(int commId, CloudFeedback* messages, int capacity,
                                    int32_t* count) {
    if (GetComm() == nullptr || count == nullptr || messages == nullptr) {
        return -1;
    }
    const char* g = "fbMsgs";
    CloudReplyReader r(GetComm(), commId, "fetchFeedback");
    const int n = r.fit(r.count("msg", g), capacity);
    *count = n;
    for (int i = 0; i < n; ++i) {
        r.text(messages[i].szMsg, "msg", g, i);
        r.i32(&messages[i].iFrom, "from", g, i);
        r.number(&messages[i].llTime, "time", g, i);
    }
    return 0;
}

// Reads one page of FAQ entries along with the paging state. All four outputs and the array are
// required.
int KXWCOMMHLCLOUD::OnGetFaqListByPage(int commId, CloudFaqEntry* entries, int capacity,
                                       int32_t* count, int32_t* totalNum, int32_t* currentIndex) {
    if (GetComm() == nullptr || count == nullptr || entries == nullptr || totalNum == nullptr ||
        currentIndex == nullptr) {
        return -1;
    }
    const char* g = "appFaqList";
    CloudReplyReader r(GetComm(), commId, "getFaqListByPage");
    const int n = r.fit(r.count("faqType", g), capacity);
    *count = n;
    // These two describe the listing as a whole and are read outside the group. They are
    // independent of n, so totalNum can be larger than the count of entries stored here.
    r.i32(totalNum, "totalNum");
    r.i32(currentIndex, "currentIndex");
    for (int i = 0; i < n; ++i) {
        r.text(entries[i].szFaqType, "faqType", g, i);
        r.text(entries[i].szFaqTitle, "faqTitle", g, i);
        r.text(entries[i].szFaqLink, "faqLink", g, i);
    }
    return 0;
}

// Reads the single address of a requestUrl reply. The buffer must hold at least 257 bytes, since
// that is the size passed on. A missing address still gives 0, so the caller should set the buffer
// to empty first.
int KXWCOMMHLCLOUD::OnRequestUrl(int commId, char* url) {
    if (GetComm() == nullptr || url == nullptr) {
        return -1;
    }
    CloudReplyReader r(GetComm(), commId, "requestUrl");
    r.text(url, 257, "url");
    return 0;
}

// Reads the "ip" of the same requestUrl reply that OnRequestUrl takes the address from. The buffer
// must hold at least 33 bytes.
int KXWCOMMHLCLOUD::OnRequestIp(int commId, char* ip) {
    if (GetComm() == nullptr || ip == nullptr) {
        return -1;
    }
    CloudReplyReader r(GetComm(), commId, "requestUrl");
    r.text(ip, 33, "ip");
    return 0;
}

namespace {

// Describes how OnGetAllUrl obtains one service endpoint: the reply key, the member of
// CloudServiceUrls to fill, the parser to use, and the host and port to fall back on.
struct EndpointRule {
    const char* key;
    CloudServiceEndpoint CloudServiceUrls::*field;
    bool ssl;
    KXWBuiltinSecretId defaultHost;
    int defaultPort;
};

// Adding an endpoint takes one row here and a member in CloudServiceUrls; the loop in OnGetAllUrl
// needs no change. The ssl flag must fit the form of the address the service sends, as it selects
// the parser.
const EndpointRule kEndpoints[] = {
    {"deviceManager", &CloudServiceUrls::deviceManager, false, KXW_SETTING_CLOUD_DEVICE_MANAGER_URL,
     443},
    {"msg", &CloudServiceUrls::msg, false, KXW_SETTING_CLOUD_MSG_URL, 443},
    {"msgPush", &CloudServiceUrls::msgPush, true, KXW_SETTING_CLOUD_MSG_PUSH_URL, 50553},
    {"wifi", &CloudServiceUrls::wifi, true, KXW_SETTING_CLOUD_WIFI_URL, 8085},
    {"msgAlarm", &CloudServiceUrls::msgAlarm, false, KXW_SETTING_CLOUD_MSG_ALARM_URL, 443},
};

}  // namespace

// Reads the plain addresses straight into the structure, then works through kEndpoints for those
// that are split into host and port. Endpoints missing from the reply get built-in values, so
// their absence is not an error and the result is 0.
int KXWCOMMHLCLOUD::OnGetAllUrl(int commId, CloudServiceUrls* urls) {
    if (GetComm() == nullptr || urls == nullptr) {
        return -1;
    }
    CloudReplyReader r(GetComm(), commId, "requestUrl");
    r.text(urls->szStun, "stun");
    r.text(urls->szNewCaRelay, "new-ca-relay");
    r.text(urls->szNewCaRelays, "new-ca-relays");
    r.text(urls->szRelay, "relay");
    r.text(urls->szRelays, "relays");
    r.text(urls->szRelayMaster, "relayMaster");
    r.text(urls->szStorage, "storage");
    r.text(urls->szHls, "hls");
    r.text(urls->szStat, "stat");
    for (const EndpointRule& rule : kEndpoints) {
        // The member pointer selects the endpoint of this rule. Since . binds tighter than ->*,
        // this means urls->*(rule.field).
        CloudServiceEndpoint& endpoint = urls->*rule.field;
        // Cleared first so that an address from an earlier use of the structure does not remain
        // when the reply has none. An empty szAddress then tells the caller that the built-in host
        // was taken.
        endpoint.szAddress[0] = '\0';
        // The default is in place before parsing and is replaced only if the parser writes a port.
        // Without a "wifi" address in the reply, the endpoint gets its built-in host and port
        // 8085.
        int port = rule.defaultPort;
        if (r.text(endpoint.szAddress, rule.key) == 0 && endpoint.szAddress[0] != '\0') {
            const int split = rule.ssl ? KXWParseSslUrl(endpoint.szHost, sizeof(endpoint.szHost),
                                                        &port, nullptr, 0, endpoint.szAddress)
                                       : KXWParseHttpUrl(endpoint.szHost, sizeof(endpoint.szHost),
                                                         &port, nullptr, 0, endpoint.szAddress);
            if (split != 0) {
                KXWLogPrint(1, 2, "KXWCOMMHLCLOUD: address of %s does not split\n", rule.key);
            }
        } else {
            // Reached when the key is missing or its text is empty. A built-in host that cannot be
            // had becomes an empty string, because a null pointer must not reach the %s.
            const char* host = KXWGetBuiltinSecret(rule.defaultHost);
            std::snprintf(endpoint.szHost, sizeof(endpoint.szHost), "%s",
                          host != nullptr ? host : "");
        }
        endpoint.iPort = port;
    }
    return 0;
}

// Does all that OnGetAllUrl does, then reads the same reply again for its list of models. The
// pointer checks are left to that first call, whose failure ends this one.
int KXWCOMMHLCLOUD::OnGetAllUrlWithModels(int commId, CloudServiceUrls* urls) {
    if (OnGetAllUrl(commId, urls) != 0) {
        return -1;
    }
    CloudReplyReader r(GetComm(), commId, "requestUrl");
    // The count is that of the names kept, never more than the array holds: fit logs the rest.
    const int n = r.fit(r.elements("models"), KXWCLOUD_MAX_MODELS);
    urls->iModelCount = n;
    for (int i = 0; i < n; ++i) {
        // The list lies outside any group, hence the null group and instance -1; the last argument
        // picks the element.
        r.text(urls->aszModel[i], "models", nullptr, -1, i);
    }
    return 0;
}

// The platforms use the same key names, so the group is what keeps, for example, the appKey of
// "qq" apart from that of "weibo". For "umeng" only an appKey is read. Missing keys do not change
// the result.
int KXWCOMMHLCLOUD::OnRequestPlatformInfo(int commId, CloudPlatformKeys* keys) {
    if (GetComm() == nullptr || keys == nullptr) {
        return -1;
    }
    CloudReplyReader r(GetComm(), commId, "requestPlatformInfo");
    r.text(keys->szUmengAppKey, "appKey", "umeng");
    r.text(keys->szWeChatAppKey, "appKey", "weChat");
    r.text(keys->szWeChatAppSecret, "appSecret", "weChat");
    r.text(keys->szQqAppKey, "appKey", "qq");
    r.text(keys->szQqAppSecret, "appSecret", "qq");
    r.text(keys->szWeiboAppKey, "appKey", "weibo");
    r.text(keys->szWeiboAppSecret, "appSecret", "weibo");
    return 0;
}

// Reads address and location pairs. The null array is allowed with capacity 0, and callers should
// match the entries by szIp, which is read back for that purpose, rather than rely on their order.
int KXWCOMMHLCLOUD::OnGetIpInfo(int commId, CloudIpInfo* infos, int capacity, int32_t* count) {
    if (GetComm() == nullptr || count == nullptr || (infos == nullptr && capacity > 0)) {
        return -1;
    }
    const char* g = "ipInfoList";
    CloudReplyReader r(GetComm(), commId, "getIpInfo");
    const int n = r.fit(r.count("ip", g), capacity);
    *count = n;
    for (int i = 0; i < n; ++i) {
        r.text(infos[i].szIp, "ip", g, i);
        r.text(infos[i].szLocation, "location", g, i);
    }
    return 0;
}

// The loop follows the caller's count and not the size of the reply, so count should be the number
// of services asked for. A failed read in any entry makes the result nonzero, while the remaining
// entries are still read.
int KXWCOMMHLCLOUD::OnGetServiceAccessInfo(int commId, CloudServiceAccess* services, int count) {
    if (GetComm() == nullptr || (services == nullptr && count > 0)) {
        return -1;
    }
    const char* g = "serviceList";
    CloudReplyReader r(GetComm(), commId, "getServiceAccessInfo");
    int rc = 0;
    for (int i = 0; i < count; ++i) {
        CloudServiceAccess* s = &services[i];
        rc |= r.text(s->szServiceId, "serviceId", g, i);
        rc |= r.text(s->szServiceUrl, "serviceUrl", g, i);
        // The nested "serviceInfo" object of the entry is filed under its own group.
        rc |= r.text(s->szAccessKey, "accessKey", "serviceInfo", i);
        rc |= r.text(s->szSecretKey, "secretKey", "serviceInfo", i);
        rc |= r.i64(&s->llExpiresIn, "expiresIn", "serviceInfo", i);
    }
    return rc;
}

namespace {

// The attachment keys that service, basic and ring messages and notifications share.
int readAttachments(CloudReplyReader& r, CloudPushMessage* m, const char* group, int instance,
                    bool popup) {
    int rc = 0;
    rc |= r.i32(&m->iSubType, "subType", group, instance);
    // A positive subtype counts as one subtype. Otherwise iMsgSubTypeCount stays as the caller
    // left it, so the structure should be cleared before it is used again.
    if (m->iSubType > 0) {
        m->iMsgSubTypeCount = 1;
    }
    rc |= r.text(m->szActionType, "actionType", group, instance);
    // Notifications pass false here, so isNeedPopup is not read for them and its absence cannot
    // count as an error.
    if (popup) {
        rc |= r.i32(&m->iPopup, "isNeedPopup", group, instance);
    }
    rc |= r.text(m->szIconUrl, "iconUrl", group, instance);
    rc |= r.text(m->szDeviceId, "deviceId", group, instance);
    rc |= r.i32(&m->iChannelId, "channelId", group, instance);
    rc |= r.text(m->szWebPageUrl, "webPageUrl", group, instance);
    return rc;
}

}  // namespace

// Reads a page of stored notifications into the same structure that OnGetPushMsg fills for a live
// message. Results of the single reads are dropped, including that of readAttachments, so a
// notification without attachments does not fail the page.
int KXWCOMMHLCLOUD::OnGetNotificationByPage(int commId, CloudPushMessage* notifications,
                                            int capacity, int32_t* count) {
    if (GetComm() == nullptr || notifications == nullptr || count == nullptr) {
        return -1;
    }
    const char* g = "notifications";
    CloudReplyReader r(GetComm(), commId, "getNotificationByPage");
    const int n = r.fit(r.count("msgId", g), capacity);
    *count = n;
    for (int i = 0; i < n; ++i) {
        CloudPushMessage* m = &notifications[i];
        r.text(m->szMsgId, "msgId", g, i);
        r.i32(&m->iMsgType, "msgType", g, i);
        r.text(m->szTitle, "title", g, i);
        r.text(m->szContent, "content", g, i);
        r.number(&m->llDevTime, "time", g, i);
        // Each notification's "attachments" object is filed as instance i of its group.
        readAttachments(r, m, "attachments", i, false);
    }
    return 0;
}

// Reads one pushed message: first the fields common to all types, then those that depend on
// iMsgType. The badge is optional for the caller. Reading goes on after a failure, so the message
// can be partly filled when the result is not zero.
int KXWCOMMHLCLOUD::OnGetPushMsg(int commId, CloudPushMessage* message, int32_t* badge) {
    if (GetComm() == nullptr || message == nullptr) {
        return -1;
    }
    CloudReplyReader r(GetComm(), commId, "push");
    // Popup is on by default. Only ring, service and basic messages read isNeedPopup below and can
    // change it; the other types keep 1.
    message->iPopup = 1;
    message->iCommID = commId;
    message->llLocalTime = static_cast<int64_t>(std::time(nullptr));
    int rc = 0;
    rc |= r.text(message->szMsgId, "msgId");
    rc |= r.i32(&message->iMsgType, "msgType");
    char time[65] = "";
    const int timeRc = r.text(time, "time");
    rc |= timeRc;
    // The time of a pushed message is read as text and converted, and only after a successful
    // read, so that a missing key does not turn llDevTime into 0.
    if (timeRc == 0) {
        message->llDevTime = std::atoll(time);
    }
    KXWLogPrint(1, 3, "OnGetPushMsg:llDevTime = %lld\n",
                static_cast<long long>(message->llDevTime));
    // The title is left out of rc on purpose of the result: a message without one still counts as
    // complete, whereas missing content does not.
    r.text(message->szTitle, "title");
    rc |= r.text(message->szContent, "content");
    int32_t badgeValue = 0;
    const int badgeRc = r.i32(&badgeValue, "badge");
    rc |= badgeRc;
    // The badge is read even if the caller does not want it, so a missing badge makes the result
    // nonzero either way. The caller's value is written only after a successful read.
    if (badgeRc == 0 && badge != nullptr) {
        *badge = badgeValue;
    }
    // This extension is optional: its absence leaves rc alone. The separate flag lets callers tell
    // a reported 0 from no report at all.
    if (r.i32(&message->iHumanDetected, "humanDetected", "aiCloudExtend") == 0) {
        message->iHasHumanDetected = 1;
    }
    const char* a = "attachments";
    // Depends on iMsgType having been read above. Types not listed here keep just the common
    // fields and are not treated as errors.
    switch (message->iMsgType) {
        case KXWCLOUD_MSG_NEW_DEVICE: {
            // For a new device the id stands at the top level of the message, while
            // readAttachments takes it from the attachments group for the other types.
            rc |= r.text(message->szDeviceId, "deviceId");
            rc |= r.i32(&message->iAttachmentMsgType, "msgType", a);
            const int available = r.elements("msgSubType", a, -1);
            const int n = r.fit(available, KXWCLOUD_MAX_SUBTYPES);
            // Starts at 0 and follows the loop, so an empty list leaves 0 and three elements leave
            // 3. More than KXWCLOUD_MAX_SUBTYPES are cut off by fit, which keeps the index inside
            // aiMsgSubType.
            message->iMsgSubTypeCount = 0;
            for (int i = 0; i < n; ++i) {
                rc |= r.i32Element(&message->aiMsgSubType[i], "msgSubType", i, a, -1);
                message->iMsgSubTypeCount = i + 1;
            }
            break;
        }
        case KXWCLOUD_MSG_SHARE_STATUS:
            rc |= r.i32(&message->iShareStatus, "shareStatus");
            break;
        case KXWCLOUD_MSG_RING:
            // A ring message is the only type whose snapshot address is read; the rest of its
            // attachments match those of service and basic messages.
            rc |= r.text(message->szSnapshotUrl, "snapshotUrl", a);
            rc |= readAttachments(r, message, a, -1, true);
            break;
        case KXWCLOUD_MSG_SERVICE:
        case KXWCLOUD_MSG_BASIC:
            rc |= readAttachments(r, message, a, -1, true);
            break;
        default:
            break;
    }
    return rc;
}
