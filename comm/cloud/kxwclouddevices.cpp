// The account's devices: lists and aliases, binding, status by code, the cloud passthrough,
// firmware, plug-ins, sharing, entrustment, offline messages, storage and energy metrics.
#include <cjson/cJSON.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "comm/cloud/kxwcloudreplyreader.h"
#include "comm/cloud/kxwcloudrequest.h"
#include "comm/cloud/kxwcommhlcloud.h"
#include "util/store/kxwjsonnumber.h"

namespace {

// Authority bits and their wire words, in the order they are sent.
struct Authority {
    // Bit inside the integer authority mask. setAuthorities and readAuthorities test and set it
    // against the word beside it, so both directions share one mapping.
    int32_t bit;
    const char* word;
};
// A new authority needs just one row here, because sending and reading both walk this table. Row
// order decides the order of the words in a request; reading does not depend on it.
constexpr Authority kAuthorities[] = {
    {KXWCLOUD_AUTHORITY_CONFIG, "config"},
    {KXWCLOUD_AUTHORITY_PREVIEW, "preview"},
    {KXWCLOUD_AUTHORITY_PLAYBACK, "playback"},
};

// Turns the mask into an array of words, one per set bit. A null group writes a top-level
// "authorities" array; otherwise the array belongs to entry `instance` of that group. Bits without
// a row in the table are dropped silently, and a mask of 0 sets no element.
void setAuthorities(CloudRequest& r, int authorities, const char* group, int instance) {
    int element = 0;
    for (const Authority& a : kAuthorities) {
        if ((authorities & a.bit) == 0) {
            continue;
        }
        if (group == nullptr) {
            r.textElement("authorities", element, a.word);
        } else {
            r.textInGroupArray(group, instance, element, "authorities", a.word);
        }
        // Advances only for words really written, so the array has no gaps. With config and
        // playback set but not preview, config goes to element 0 and playback to element 1, not 2.
        ++element;
    }
}

// The reverse of setAuthorities: clears the mask, then ORs in the bit of each recognised word. An
// unknown word is ignored without an error, while a failed read makes the result nonzero yet keeps
// the bits gathered from the other elements. Null group and instance -1 address the top level.
int readAuthorities(CloudReplyReader& r, int32_t* bits, const char* group, int instance) {
    *bits = 0;
    const int n = r.elements("authorities", group, instance);
    int rc = 0;
    for (int i = 0; i < n; ++i) {
        // Declared inside the loop so that every element starts from an empty buffer and cannot
        // match on the word before it.
        char word[33] = "";
        const int got = r.text(word, "authorities", group, instance, i);
        rc |= got;
        for (const Authority& a : kAuthorities) {
            // The read result is tested before the comparison, so a failed element contributes no
            // bit.
            if (got == 0 && std::strcmp(word, a.word) == 0) {
                *bits |= a.bit;
            }
        }
    }
    return rc;
}

// Shared body of the requests whose single key is the device id. `plain` selects plain() instead
// of cmd() for sending, with the same descriptor; GetQRCodeByDeviceId is the caller that asks for
// it.
int simpleDeviceRequest(KXWCOMMUNICATION* comm, const char* method, const char* deviceId,
                        KXWMsgQueue* receiver, bool plain = false) {
    if (comm == nullptr) {
        return -1;
    }
    CloudRequest r(comm, method);
    r.text("deviceId", deviceId);
    // The descriptor names the key set just above. Keys and descriptor have to be changed
    // together, here and in the other requests.
    return plain ? r.plain("deviceId", receiver) : r.cmd("deviceId", receiver);
}

// Shared body of the requests whose single key is a list of device ids. The pointer and count go
// to textList() as given, with no check here; BatchGetDeviceCloudServiceInfo, by contrast, tests
// its list before building anything.
int deviceIdListRequest(KXWCOMMUNICATION* comm, const char* method, const char* const* deviceIds,
                        int count, KXWMsgQueue* receiver) {
    if (comm == nullptr) {
        return -1;
    }
    CloudRequest r(comm, method);
    r.textList("deviceIdList", deviceIds, count);
    return r.cmd("deviceIdList", receiver);
}

}  // namespace

// ---- device list and aliases ----

int KXWCOMMHLCLOUD::GetDeviceList(const char* protocol, const char* deviceType,
                                  KXWMsgQueue* receiver) {
    // The communication object is checked first because the request is built on it. The same guard
    // opens the other requests, and -1 from it means that nothing was built or sent.
    if (GetComm() == nullptr) {
        return -1;
    }
    CloudRequest r(GetComm(), "getDeviceList");
    r.text("protocol", protocol);
    r.text("deviceType", deviceType);
    return r.cmd("protocol deviceType", receiver);
}

// The device types are an optional filter. A null list or a count of zero or less leaves out both
// the key and its word in the descriptor, so the two stay in step.
int KXWCOMMHLCLOUD::GetDeviceListByPage(const char* protocol, const char* const* deviceTypes,
                                        int typeCount, int index, int limit,
                                        KXWMsgQueue* receiver) {
    if (GetComm() == nullptr) {
        return -1;
    }
    CloudRequest r(GetComm(), "getDeviceListByPage");
    r.text("protocol", protocol);
    // Built up piece by piece to match the keys set. Without types it ends as "protocol index
    // limit", with types as "protocol deviceTypeList index limit".
    std::string descriptor = "protocol";
    if (deviceTypes != nullptr && typeCount > 0) {
        r.textList("deviceTypeList", deviceTypes, typeCount);
        descriptor += " deviceTypeList";
    }
    r.i32("index", index);
    r.i32("limit", limit);
    // Each appended piece starts with a space, which separates it from the word before whether or
    // not the type list was added.
    descriptor += " index limit";
    return r.cmd(descriptor.c_str(), receiver);
}

int KXWCOMMHLCLOUD::GetLastOfflineTimeByDeviceList(const char* const* deviceIds, int count,
                                                   KXWMsgQueue* receiver) {
    return deviceIdListRequest(GetComm(), "getLastOfflineTimeByDeviceList", deviceIds, count,
                               receiver);
}

int KXWCOMMHLCLOUD::SetAlias(const char* deviceId, const char* alias, KXWMsgQueue* receiver) {
    if (GetComm() == nullptr) {
        return -1;
    }
    CloudRequest r(GetComm(), "setAlias");
    r.text("deviceId", deviceId);
    r.text("alias", alias);
    return r.cmd("deviceId alias", receiver);
}

// Uses the same "setAlias" method as SetAlias and differs by the extra role, so the two cannot be
// told apart by method name.
int KXWCOMMHLCLOUD::SetAliasWithRole(const char* deviceId, const char* alias, int role,
                                     KXWMsgQueue* receiver) {
    if (GetComm() == nullptr) {
        return -1;
    }
    CloudRequest r(GetComm(), "setAlias");
    r.text("deviceId", deviceId);
    r.text("alias", alias);
    // The role travels as an array with one element, hence element 0 rather than a plain integer
    // key.
    r.i32Element("role", 0, role);
    return r.cmd("deviceId alias role", receiver);
}

// ---- binding ----

int KXWCOMMHLCLOUD::bindDevice(const char* comm, const char* codeKey, const char* code,
                               const char* localUserName, const char* localPassword,
                               int withPassword, KXWMsgQueue* receiver) {
    // In this method the parameter `comm` is the name of the cloud method, "bind" or
    // "bindByQRCode", and not the communication object, which comes from GetComm().
    if (GetComm() == nullptr) {
        return -1;
    }
    // A password that is announced but null is refused before any request is built. When
    // withPassword is 0 the localPassword argument is not looked at, so it may be null.
    if (withPassword != 0 && localPassword == nullptr) {
        return -1;
    }
    CloudRequest r(GetComm(), comm);
    r.text(codeKey, code);
    r.text("localUserName", localUserName);
    // The trailing space separates the password key appended below. Bind with a password ends with
    // "barcode localUserName localPassword".
    std::string descriptor = std::string(codeKey) + " localUserName ";
    if (withPassword != 0) {
        r.text("localPassword", localPassword);
        descriptor += "localPassword";
    } else {
        // A device without a password: the engine sends this key as "localPassword".
        r.text("localPasswordNoCheck", "nopwd");
        descriptor += "localPasswordNoCheck";
    }
    return r.cmd(descriptor.c_str(), receiver);
}

// The bar code and QR code forms differ in method name and code key alone; bindDevice does the
// rest, including the password check.
int KXWCOMMHLCLOUD::Bind(const char* barcode, const char* localUserName, const char* localPassword,
                         int withPassword, KXWMsgQueue* receiver) {
    return bindDevice("bind", "barcode", barcode, localUserName, localPassword, withPassword,
                      receiver);
}

int KXWCOMMHLCLOUD::BindByQRCode(const char* qrCode, const char* localUserName,
                                 const char* localPassword, int withPassword,
                                 KXWMsgQueue* receiver) {
    return bindDevice("bindByQRCode", "qrCode", qrCode, localUserName, localPassword, withPassword,
                      receiver);
}

// The caller gives just the device id. The account name is taken from the communication object, so
// the request is made for the account held there at the time of the call.
int KXWCOMMHLCLOUD::UnbindDevice(const char* deviceId, KXWMsgQueue* receiver) {
    if (GetComm() == nullptr) {
        return -1;
    }
    // Starts empty so that the buffer is a terminated string even if GetUserName writes nothing
    // into it.
    char userName[KXWCOMM_TEXT_SIZE] = "";
    GetComm()->GetUserName(userName);
    CloudRequest r(GetComm(), "unbindDevice");
    r.text("deviceId", deviceId);
    r.text("cloudUserName", userName);
    return r.cmd("deviceId cloudUserName", receiver);
}

// isQRCode picks the key and the method together: any nonzero value gives "qrCode" with the QR
// method, 0 gives "barcode" with the bar code method. OnGetDeviceStatusByCode has no such flag and
// works out from the reply which form was used.
int KXWCOMMHLCLOUD::GetDeviceStatusByCode(const char* code, int isQRCode, KXWMsgQueue* receiver) {
    if (GetComm() == nullptr) {
        return -1;
    }
    // Kept in one variable because the same word is both the key to set and the whole descriptor.
    const char* key = isQRCode != 0 ? "qrCode" : "barcode";
    CloudRequest r(GetComm(),
                   isQRCode != 0 ? "getDeviceStatusByQRCode" : "getDeviceStatusByBarcode");
    r.text(key, code);
    return r.cmd(key, receiver);
}

// Passes true for `plain`, so this request leaves through plain() while the other single-device
// requests use cmd().
int KXWCOMMHLCLOUD::GetQRCodeByDeviceId(const char* deviceId, KXWMsgQueue* receiver) {
    return simpleDeviceRequest(GetComm(), "getQRCodeByDeviceId", deviceId, receiver, true);
}

// ---- passthrough ----

int KXWCOMMHLCLOUD::Passthrough(const char* deviceId, const char* requestData,
                                KXWMsgQueue* receiver) {
    if (GetComm() == nullptr) {
        return -1;
    }
    CloudRequest r(GetComm(), "passthrough");
    r.text("deviceId", deviceId);
    r.text("requestData", requestData);
    return r.cmd("deviceId requestData", receiver);
}

int KXWCOMMHLCLOUD::Passthrough4Trustee(const char* deviceId, const char* requestData,
                                        KXWMsgQueue* receiver) {
    if (GetComm() == nullptr) {
        return -1;
    }
    CloudRequest r(GetComm(), "passthrough4Trustee");
    r.text("deviceId", deviceId);
    r.text("requestData", requestData);
    return r.cmd("deviceId requestData", receiver);
}

// ---- firmware and plug-ins ----

int KXWCOMMHLCLOUD::GetFwList(const char* deviceId, const char* fwId, const char* hwId,
                              KXWMsgQueue* receiver) {
    if (GetComm() == nullptr) {
        return -1;
    }
    CloudRequest r(GetComm(), "getFwList");
    r.text("deviceId", deviceId);
    r.text("fwId", fwId);
    r.text("hwId", hwId);
    return r.cmd("deviceId fwId hwId", receiver);
}

int KXWCOMMHLCLOUD::UpdateFw(const char* fwId, const char* deviceId, KXWMsgQueue* receiver) {
    if (GetComm() == nullptr) {
        return -1;
    }
    CloudRequest r(GetComm(), "updateFw");
    r.text("fwId", fwId);
    r.text("deviceId", deviceId);
    return r.cmd("fwId deviceId", receiver);
}

int KXWCOMMHLCLOUD::GetFwDownloadProgress(const char* deviceId, KXWMsgQueue* receiver) {
    return simpleDeviceRequest(GetComm(), "getFwDownloadProgress", deviceId, receiver);
}

int KXWCOMMHLCLOUD::GetDevicePluginsNum(const char* deviceId, KXWMsgQueue* receiver) {
    return simpleDeviceRequest(GetComm(), "getDevicePluginsNum", deviceId, receiver);
}

namespace {
// Shared body of the four paged plug-in requests. The range is passed on as given, with no check
// that indexStart lies at or below indexEnd.
int pluginPage(KXWCOMMUNICATION* comm, const char* method, const char* deviceId, int indexStart,
               int indexEnd, const char* category, KXWMsgQueue* receiver) {
    if (comm == nullptr) {
        return -1;
    }
    CloudRequest r(comm, method);
    r.text("deviceId", deviceId);
    r.i32("indexStart", indexStart);
    r.i32("indexEnd", indexEnd);
    // The method name itself decides whether a category is sent. The literal must stay equal to
    // the one GetPlugins passes; if they drift apart, the category drops out of the request and
    // its descriptor without an error. The other three callers pass a null category, which is
    // never read.
    if (std::strcmp(method, "getPlugins") == 0) {
        r.text("category", category);
        return r.cmd("deviceId indexStart indexEnd category", receiver);
    }
    return r.cmd("deviceId indexStart indexEnd", receiver);
}
}  // namespace

int KXWCOMMHLCLOUD::GetDeviceInstalledPlugins(const char* deviceId, int indexStart, int indexEnd,
                                              KXWMsgQueue* receiver) {
    return pluginPage(GetComm(), "getDeviceInstalledPlugins", deviceId, indexStart, indexEnd,
                      nullptr, receiver);
}

// Replies to this request and to GetDeviceNotInstalledPlugins are both read by
// OnGetDevicePluginList, which finds out by itself which of the two methods was used.
int KXWCOMMHLCLOUD::GetDeviceCanUpdatePlugins(const char* deviceId, int indexStart, int indexEnd,
                                              KXWMsgQueue* receiver) {
    return pluginPage(GetComm(), "getDeviceCanUpdatePlugins", deviceId, indexStart, indexEnd,
                      nullptr, receiver);
}

int KXWCOMMHLCLOUD::GetDeviceNotInstalledPlugins(const char* deviceId, int indexStart, int indexEnd,
                                                 KXWMsgQueue* receiver) {
    return pluginPage(GetComm(), "getDeviceNotInstalledPlugins", deviceId, indexStart, indexEnd,
                      nullptr, receiver);
}

int KXWCOMMHLCLOUD::GetPlugins(const char* deviceId, int indexStart, int indexEnd,
                               const char* category, KXWMsgQueue* receiver) {
    return pluginPage(GetComm(), "getPlugins", deviceId, indexStart, indexEnd, category, receiver);
}

int KXWCOMMHLCLOUD::CheckPluginUpdate(const char* deviceId, const char* pluginId,
                                      const char* version, int property, KXWMsgQueue* receiver) {
    if (GetComm() == nullptr) {
        return -1;
    }
    CloudRequest r(GetComm(), "checkPluginUpdate");
    r.text("deviceId", deviceId);
    r.text("pluginId", pluginId);
    r.text("version", version);
    r.i32("property", property);
    return r.cmd("deviceId pluginId version property", receiver);
}

// ---- sharing ----

int KXWCOMMHLCLOUD::ShareDeviceList(const CloudShareInfo* shares, int count,
                                    KXWMsgQueue* receiver) {
    // A share is spread over two groups, "shareList" for who and what, and "shareData" for the
    // details. Both are written with the same index i, which ties the halves of one share
    // together.
    if (GetComm() == nullptr) {
        return -1;
    }
    CloudRequest r(GetComm(), "shareDeviceList");
    // A null array with a positive count does not return here. The request is marked through
    // fail(), the loop below is skipped, and the caller gets whatever plain() returns for the
    // marked request. A null array with count 0 is accepted.
    if (shares == nullptr && count > 0) {
        r.fail();
    }
    const char* g = "shareList";
    for (int i = 0; shares != nullptr && i < count; ++i) {
        const CloudShareInfo& s = shares[i];
        r.textAt(g, i, "deviceId", s.szDeviceId);
        r.textAt(g, i, "sharerUserName", s.szSharerUserName);
        r.i32At(g, i, "shareExpiresIn", s.iShareExpiresIn);
        r.textAt(g, i, "subDevice", s.szSubDevice);
        r.textAt(g, i, "category", s.szCategory);
        // From here the keys go to "shareData" at the same index as the "shareList" entry above.
        // readShareData picks them up by these names on the reply side.
        r.textAt("shareData", i, "version", s.szVersion);
        r.textAt("shareData", i, "name", s.szName);
        r.textAt("shareData", i, "groupId", s.szGroupId);
        r.i32At("shareData", i, "type", s.iType);
        // Holds a joined list of periods first and of permissions afterwards. Being local to the
        // loop, it starts empty for each share.
        char joined[KXWCLOUD_BAR_ENTRY_SIZE] = "";
        // A list that cannot be joined marks the whole request through fail(), not just this
        // share, and the loop carries on with the remaining entries.
        if (JoinBarList(joined, sizeof(joined), s.intimate.aszPeriod, s.intimate.iPeriodCount) !=
            0) {
            r.fail();
        }
        r.textAt("shareData", i, "period", joined);
        // Emptied between the two joins so that no period text can be left over in the permission
        // value.
        joined[0] = '\0';
        if (JoinBarList(joined, sizeof(joined), s.intimate.aszPermission,
                        s.intimate.iPermissionCount) != 0) {
            r.fail();
        }
        r.textAt("shareData", i, "permission", joined);
    }
    return r.plain(
        "shareList ( deviceId sharerUserName shareData shareInvitationExpiresIn shareExpiresIn "
        "subDevice category )",
        receiver);
}

int KXWCOMMHLCLOUD::ShareDeviceSocial(const CloudShareInfo* share, KXWMsgQueue* receiver) {
    if (GetComm() == nullptr || share == nullptr) {
        return -1;
    }
    const CloudShareInfo& s = *share;
    const CloudSocialShareData& social = s.social;
    CloudRequest r(GetComm(), "shareDeviceSocial");
    r.text("deviceId", s.szDeviceId);
    r.i32("shareExpiresIn", s.iShareExpiresIn);
    r.text("subDevice", s.szSubDevice);
    r.text("category", s.szCategory);
    const char* d = "shareData";
    r.textInGroup(d, "version", s.szVersion);
    r.textInGroup(d, "name", s.szName);
    r.textInGroup(d, "uploaderKey", social.szUploaderKey);
    r.textInGroup(d, "datetime", social.szDatetime);
    r.i32InGroup(d, "type", s.iType);
    // An empty password means none: the key is left out rather than sent with an empty value.
    if (social.szPassword[0] != '\0') {
        r.textInGroup(d, "password", social.szPassword);
    }
    char platforms[KXWCLOUD_BAR_ENTRY_SIZE] = "";
    if (JoinBarList(platforms, sizeof(platforms), social.aszPlatform, social.iPlatformCount) != 0) {
        r.fail();
    }
    r.textInGroup(d, "platform", platforms);
    const char* relay = "requestRelay";
    // This is the version of the relay data, not s.szVersion, which was sent in "shareData" above.
    // A filled version selects the snake-case keys, an empty one the camel-case keys in the else
    // branch. The uploader key and token type go into the relay in the camel-case form alone.
    if (social.szVersion[0] != '\0') {
        r.textInGroup(relay, "version", social.szVersion);
        r.i32InGroup(relay, "stream_type", social.iStreamType);
        r.i32InGroup(relay, "protocol", social.iProtocol);
        r.textInGroup(relay, "relay_req_url", social.szRelayRequestUrl);
        r.textInGroup(relay, "local_req_url", social.szLocalRequestUrl);
        // The match is on the exact text, so any other version, such as "1.4", is sent without the
        // relay server, its ports and the share id and sequence number.
        if (std::strcmp(social.szVersion, "1.3") == 0) {
            r.textInGroup(relay, "relay_server", social.szRelayServer);
            r.i32InGroup(relay, "relay_port", social.iRelayPort);
            r.i32InGroup(relay, "relays_port", social.iRelaysPort);
            r.textAt("share_info", 0, "share_id", s.szShareId);
            r.i32At("share_info", 0, "seq_num", s.iSeqNum);
        }
    } else {
        // The uploader key goes out twice in this form, once in "shareData" above and once in the
        // relay. On reading, both land in the same field.
        r.textInGroup(relay, "uploaderKey", social.szUploaderKey);
        r.textInGroup(relay, "tokenType", social.szTokenType);
        r.i32InGroup(relay, "streamType", social.iStreamType);
        r.i32InGroup(relay, "protocol", social.iProtocol);
        r.textInGroup(relay, "relayServer", social.szRelayServer);
        r.i32InGroup(relay, "relayPort", social.iRelayPort);
        r.i32InGroup(relay, "relaysPort", social.iRelaysPort);
        r.textInGroup(relay, "relayRequestUrl", social.szRelayRequestUrl);
        r.textInGroup(relay, "localRequestUrl", social.szLocalRequestUrl);
        // The share id and sequence number form an array of one entry, hence index 0. The same
        // iSeqNum is called "shareSeqNum" here and "seq_num" in the snake-case form.
        r.textAt("shareInfo", 0, "shareId", s.szShareId);
        r.i32At("shareInfo", 0, "shareSeqNum", s.iSeqNum);
    }
    return r.plain("deviceId shareExpiresIn subDevice category shareData", receiver);
}

namespace {

// Shared body of the paged share queries: seqId and limit, plus up to two further text keys. The
// descriptor comes from the caller and must name exactly the keys passed as k1 and k2, since it is
// not built from them.
int shareQuery(KXWCOMMUNICATION* comm, const char* method, const char* descriptor,
               KXWMsgQueue* receiver, const char* seqId, int limit, const char* k1, const char* v1,
               const char* k2 = nullptr, const char* v2 = nullptr) {
    if (comm == nullptr) {
        return -1;
    }
    CloudRequest r(comm, method);
    r.text("seqId", seqId);
    r.i32("limit", limit);
    // The key is tested and not the value, so leaving a key out is done by passing a null key. A
    // null value under a given key is still handed to text().
    if (k1 != nullptr) {
        r.text(k1, v1);
    }
    if (k2 != nullptr) {
        r.text(k2, v2);
    }
    return r.plain(descriptor, receiver);
}

int shareIdRequest(KXWCOMMUNICATION* comm, const char* method, const char* shareId,
                   KXWMsgQueue* receiver) {
    if (comm == nullptr) {
        return -1;
    }
    CloudRequest r(comm, method);
    r.text("shareId", shareId);
    return r.plain("shareId", receiver);
}

// Builds the list of shares to delete, cancel or answer. Deleting and cancelling take just the
// share id from each entry; an invitation also needs the sequence number and the action.
int shareListRequest(KXWCOMMUNICATION* comm, const char* method, const CloudShareEntry* entries,
                     int count, bool invitation, KXWMsgQueue* receiver) {
    if (comm == nullptr) {
        return -1;
    }
    CloudRequest r(comm, method);
    // As in ShareDeviceList, a null array with a positive count marks the request instead of
    // returning, and plain() supplies the result.
    if (entries == nullptr && count > 0) {
        r.fail();
    }
    for (int i = 0; entries != nullptr && i < count; ++i) {
        r.textAt("shareList", i, "shareId", entries[i].szShareId);
        if (invitation) {
            r.i32At("shareList", i, "seqNum", entries[i].iSeqNum);
            r.i32At("shareList", i, "action", entries[i].iAction);
        }
    }
    // The same flag that added the two extra keys chooses the descriptor, which keeps the two in
    // agreement.
    return r.plain(invitation ? "shareList ( shareId seqNum action )" : "shareList ( shareId )",
                   receiver);
}

}  // namespace

int KXWCOMMHLCLOUD::GetIntimateShareInfo(const char* shareId, KXWMsgQueue* receiver) {
    return shareIdRequest(GetComm(), "getIntimateShareInfo", shareId, receiver);
}

int KXWCOMMHLCLOUD::GetIntimateShareListByDeviceForOwner(const char* seqId, int limit,
                                                         const char* deviceId,
                                                         const char* subDevice,
                                                         KXWMsgQueue* receiver) {
    return shareQuery(GetComm(), "getIntimateShareListByDeviceForOwner",
                      "seqId limit deviceId subDevice", receiver, seqId, limit, "deviceId",
                      deviceId, "subDevice", subDevice);
}

int KXWCOMMHLCLOUD::GetIntimateShareListBySharerForOwner(const char* seqId, int limit,
                                                         const char* category,
                                                         const char* sharerUserName,
                                                         KXWMsgQueue* receiver) {
    return shareQuery(GetComm(), "getIntimateShareListBySharerForOwner",
                      "seqId limit category sharerUserName", receiver, seqId, limit, "category",
                      category, "sharerUserName", sharerUserName);
}

// The owner and sharer lists take the same keys under different method names. Each has its own
// reader below, because a reply is looked up by the method name of its request.
int KXWCOMMHLCLOUD::GetIntimateShareListForOwner(const char* seqId, int limit, const char* category,
                                                 KXWMsgQueue* receiver) {
    return shareQuery(GetComm(), "getIntimateShareListForOwner", "seqId limit category", receiver,
                      seqId, limit, "category", category);
}

int KXWCOMMHLCLOUD::GetIntimateShareListForSharer(const char* seqId, int limit,
                                                  const char* category, KXWMsgQueue* receiver) {
    return shareQuery(GetComm(), "getIntimateShareListForSharer", "seqId limit category", receiver,
                      seqId, limit, "category", category);
}

int KXWCOMMHLCLOUD::DeleteIntimateShareListForOwner(const CloudShareEntry* entries, int count,
                                                    KXWMsgQueue* receiver) {
    return shareListRequest(GetComm(), "deleteIntimateShareListForOwner", entries, count, false,
                            receiver);
}

int KXWCOMMHLCLOUD::CancelIntimateShareListForSharer(const CloudShareEntry* entries, int count,
                                                     KXWMsgQueue* receiver) {
    return shareListRequest(GetComm(), "cancelIntimateShareListForSharer", entries, count, false,
                            receiver);
}

int KXWCOMMHLCLOUD::HandleShareInvitation(const CloudShareEntry* entries, int count,
                                          KXWMsgQueue* receiver) {
    return shareListRequest(GetComm(), "handleShareInvitation", entries, count, true, receiver);
}

int KXWCOMMHLCLOUD::GetShareInfoSocialForApp(const char* shareId, KXWMsgQueue* receiver) {
    return shareIdRequest(GetComm(), "getShareInfoSocialForApp", shareId, receiver);
}

int KXWCOMMHLCLOUD::GetShareInfoSocialListByPage(const char* seqId, int limit, const char* category,
                                                 KXWMsgQueue* receiver) {
    return shareQuery(GetComm(), "getShareInfoSocialListByPage", "seqId limit category", receiver,
                      seqId, limit, "category", category);
}

// Sends a flat array of ids and not a list of objects, which is why shareListRequest is not used.
// Of each entry, szShareId alone matters here.
int KXWCOMMHLCLOUD::CancelSocialShareInfo(const CloudShareEntry* entries, int count,
                                          KXWMsgQueue* receiver) {
    if (GetComm() == nullptr) {
        return -1;
    }
    CloudRequest r(GetComm(), "cancelSocialShareInfo");
    if (entries == nullptr && count > 0) {
        r.fail();
    }
    for (int i = 0; entries != nullptr && i < count; ++i) {
        r.textElement("shareIdList", i, entries[i].szShareId);
    }
    return r.plain("shareIdList", receiver);
}

// ---- entrustment ----

int KXWCOMMHLCLOUD::GetEntrustDevVeriCode(const char* cloudUserName, KXWMsgQueue* receiver) {
    if (GetComm() == nullptr) {
        return -1;
    }
    CloudRequest r(GetComm(), "getEntrustDevVeriCode");
    r.text("cloudUserName", cloudUserName);
    return r.cmd("cloudUserName", receiver);
}

int KXWCOMMHLCLOUD::VerifyEntrustDevVeriCode(const char* veriCode, KXWMsgQueue* receiver) {
    if (GetComm() == nullptr) {
        return -1;
    }
    CloudRequest r(GetComm(), "verifyEntrustDevVeriCode");
    r.text("veriCode", veriCode);
    return r.cmd("veriCode", receiver);
}

// Each entry becomes one element of "entrustment" with its own nested array of authority words.
// The verification code is a single top-level key that covers the whole list. OnNewEntrustment
// reads the outcome per device.
int KXWCOMMHLCLOUD::NewEntrustment(const CloudNewEntrustment* entries, int count,
                                   const char* veriCode, KXWMsgQueue* receiver) {
    if (GetComm() == nullptr) {
        return -1;
    }
    CloudRequest r(GetComm(), "newEntrustment");
    if (entries == nullptr && count > 0) {
        r.fail();
    }
    const char* g = "entrustment";
    for (int i = 0; entries != nullptr && i < count; ++i) {
        r.textAt(g, i, "deviceId", entries[i].szDeviceId);
        // Passing the group and index nests the words under this entry. A mask with preview and
        // playback gives entry i the words "preview" and "playback" at elements 0 and 1.
        setAuthorities(r, entries[i].iAuthorities, g, i);
        r.i64At(g, i, "durationInMs", entries[i].llDurationInMs);
        r.textAt(g, i, "trusteeAccount", entries[i].szTrusteeAccount);
        r.i32At(g, i, "forceCoverage", entries[i].iForceCoverage);
    }
    r.text("veriCode", veriCode);
    return r.cmd(
        "entrustment ( deviceId authorities durationInMs trusteeAccount forceCoverage ) veriCode",
        receiver);
}

int KXWCOMMHLCLOUD::UpdateEntrustment(const char* deviceId, int authorities,
                                      KXWMsgQueue* receiver) {
    if (GetComm() == nullptr) {
        return -1;
    }
    CloudRequest r(GetComm(), "updateEntrustment");
    r.text("deviceId", deviceId);
    // A null group places the words in a top-level array, since this request concerns one device.
    // The index -1 is then not used.
    setAuthorities(r, authorities, nullptr, -1);
    return r.cmd("deviceId authorities", receiver);
}

int KXWCOMMHLCLOUD::CancelEntrustment(const char* deviceId, KXWMsgQueue* receiver) {
    return simpleDeviceRequest(GetComm(), "cancelEntrustment", deviceId, receiver);
}

// Any nonzero `owner` asks for the owner's view, 0 for the trustee's. The index is 64 bits wide,
// like the nextIndex that OnGetEntrustDevList returns.
int KXWCOMMHLCLOUD::GetEntrustDevList(int owner, int64_t index, int limit, KXWMsgQueue* receiver) {
    if (GetComm() == nullptr) {
        return -1;
    }
    CloudRequest r(GetComm(), "getEntrustDevList");
    r.text("role", owner != 0 ? "owner" : "trustee");
    r.i64("index", index);
    r.i32("limit", limit);
    return r.cmd("role index limit", receiver);
}

int KXWCOMMHLCLOUD::GetEntrustDevListByDevices(int owner, const char* const* deviceIds, int count,
                                               KXWMsgQueue* receiver) {
    if (GetComm() == nullptr) {
        return -1;
    }
    // Same method as GetEntrustDevList, but selecting by device ids instead of index and limit.
    // Replies to both therefore go through OnGetEntrustDevList.
    CloudRequest r(GetComm(), "getEntrustDevList");
    r.text("role", owner != 0 ? "owner" : "trustee");
    r.textList("deviceIdList", deviceIds, count);
    return r.cmd("role deviceIdList", receiver);
}

int KXWCOMMHLCLOUD::GetValidEntrustCodeList(int64_t index, int limit, KXWMsgQueue* receiver) {
    if (GetComm() == nullptr) {
        return -1;
    }
    CloudRequest r(GetComm(), "getValidEntrustCodeList");
    r.i64("index", index);
    r.i32("limit", limit);
    return r.cmd("index limit", receiver);
}

// Shares its method name with GetValidEntrustCodeList, so OnGetValidEntrustCodeList reads the
// reply of either form.
int KXWCOMMHLCLOUD::GetValidEntrustCodeListByDevices(const char* const* deviceIds, int count,
                                                     KXWMsgQueue* receiver) {
    return deviceIdListRequest(GetComm(), "getValidEntrustCodeList", deviceIds, count, receiver);
}

int KXWCOMMHLCLOUD::TakeOverDevByEntrustCode(const char* entrustCode, KXWMsgQueue* receiver) {
    if (GetComm() == nullptr) {
        return -1;
    }
    CloudRequest r(GetComm(), "takeOverDevByEntrustCode");
    r.text("entrustCode", entrustCode);
    return r.cmd("entrustCode", receiver);
}

int KXWCOMMHLCLOUD::GetHistoryTrustee(KXWMsgQueue* receiver) {
    if (GetComm() == nullptr) {
        return -1;
    }
    // This method takes no parameters, so the request is sent as soon as it is built.
    CloudRequest r(GetComm(), "getHistoryTrustee");
    return r.cmd("", receiver);
}

// ---- offline messages, storage, metrics ----

int KXWCOMMHLCLOUD::ChangeOfflineMsgButton(const char* deviceId, int enabled,
                                           KXWMsgQueue* receiver) {
    if (GetComm() == nullptr) {
        return -1;
    }
    CloudRequest r(GetComm(), "changeOfflineMsgButton");
    r.text("deviceId", deviceId);
    r.i32("enabled", enabled);
    return r.cmd("deviceId enabled", receiver);
}

// Sends the device's schedule. Hours and minutes become "HH:MM" text, and the day mask becomes a
// list of day numbers. readOfflineIntervals does the reverse conversion, so a change of format has
// to be made in both places.
int KXWCOMMHLCLOUD::ChangeOfflineMsgConfig(const char* deviceId, int allTime,
                                           const CloudOfflineInterval* intervals, int count,
                                           KXWMsgQueue* receiver) {
    if (GetComm() == nullptr) {
        return -1;
    }
    CloudRequest r(GetComm(), "changeOfflineMsgConfig");
    r.text("deviceId", deviceId);
    r.i32("allTime", allTime);
    if (intervals == nullptr && count > 0) {
        r.fail();
    }
    const char* g = "intervals";
    for (int i = 0; intervals != nullptr && i < count; ++i) {
        const CloudOfflineInterval& in = intervals[i];
        char text[16];
        // Zero padding gives a fixed form: hour 8, minute 5 becomes "08:05". Values are formatted
        // as given, with no range check. The buffer is used again for the end time, so this relies
        // on textAt() being done with it on return.
        std::snprintf(text, sizeof(text), "%02d:%02d", in.iStartHour, in.iStartMinute);
        r.textAt(g, i, "startTime", text);
        std::snprintf(text, sizeof(text), "%02d:%02d", in.iEndHour, in.iEndMinute);
        r.textAt(g, i, "endTime", text);
        // Counts the days written so far and not the bit position, so the array has no gaps.
        int element = 0;
        // Bit 0 of the mask is Sunday and bit 6 Saturday; higher bits are ignored.
        for (int day = 0; day < 7; ++day) {
            // A mask of 3, Sunday and Monday, writes 7 at element 0 and 1 at element 1. Days thus
            // follow bit order, which puts Sunday's 7 first.
            if ((in.iDays & (1 << day)) != 0) {
                // Sunday travels as 7, Monday to Saturday as 1 to 6.
                r.i32InGroupArray(g, i, element++, "repeatedDay", day == 0 ? 7 : day);
            }
        }
    }
    return r.cmd("deviceId allTime intervals ( startTime endTime repeatedDay )", receiver);
}

int KXWCOMMHLCLOUD::GetOfflineMsgConfig(const char* deviceId, KXWMsgQueue* receiver) {
    return simpleDeviceRequest(GetComm(), "getOfflineMsgConfig", deviceId, receiver);
}

int KXWCOMMHLCLOUD::CheckStorageSupport(const char* const* deviceIds, int count,
                                        KXWMsgQueue* receiver) {
    return deviceIdListRequest(GetComm(), "checkStorageSupport", deviceIds, count, receiver);
}

int KXWCOMMHLCLOUD::BatchGetDeviceCloudServiceInfo(const char* const* deviceIds, int count,
                                                   int serviceType, KXWMsgQueue* receiver) {
    // Unlike the requests made through deviceIdListRequest, an empty or null list is refused here
    // with -1 before a request exists.
    if (GetComm() == nullptr || deviceIds == nullptr || count <= 0) {
        return -1;
    }
    CloudRequest r(GetComm(), "batchGetDeviceCloudServiceInfo");
    r.textList("deviceIdList", deviceIds, count);
    // The schema declares the service type as "iServiceType": that is the key that can be set.
    r.i32("iServiceType", serviceType);
    return r.cmd("deviceIdList iServiceType", receiver);
}

// A negative aggregationMode asks for the raw values; zero or more asks for the aggregated ones.
// Mode 0 is therefore a real mode and is sent, while -1 switches both the method and the key list.
int KXWCOMMHLCLOUD::GetMetricValue(int64_t startTime, int64_t endTime, const char* deviceId,
                                   int aggregationMode, KXWMsgQueue* receiver) {
    if (GetComm() == nullptr) {
        return -1;
    }
    const bool aggregated = aggregationMode >= 0;
    CloudRequest r(GetComm(), aggregated ? "getAggregatedMetricValue" : "getMetricValue");
    r.i64("startTime", startTime);
    r.i64("endTime", endTime);
    r.text("deviceId", deviceId);
    // The three metric names are fixed, and OnGetMetricValue looks up its lists by the same names.
    // A metric added here is not read back until it is added there as well.
    r.textElement("metricList", 0, "batteryEnergyPercentage");
    r.textElement("metricList", 1, "inputPowerInWatt");
    r.textElement("metricList", 2, "outputPowerInWatt");
    r.text("event", "solarPowerSystem");
    // The mode is set, and named in the descriptor, for the aggregated method alone.
    if (aggregated) {
        r.i32("aggregationMode", aggregationMode);
        return r.cmd("startTime endTime deviceId metricList event aggregationMode", receiver);
    }
    return r.cmd("startTime endTime deviceId metricList event", receiver);
}

int KXWCOMMHLCLOUD::GetSpecDevConfVC(KXWMsgQueue* receiver) {
    if (GetComm() == nullptr) {
        return -1;
    }
    CloudRequest r(GetComm(), "getSpecDevConfVC");
    return r.cmd("", receiver);
}

// ---- readers ----

namespace {

// Reads one entry of "deviceList". The codes are ORed so that one missing key does not stop the
// rest from being read. Both callers ignore the result, so a partly filled device still counts as
// read.
int readDevice(CloudReplyReader& r, CloudDeviceInfo* d, int i) {
    const char* g = "deviceList";
    int rc = 0;
    rc |= r.text(d->szDeviceModel, "deviceModel", g, i);
    rc |= r.text(d->szDeviceType, "deviceType", g, i);
    rc |= r.text(d->szDeviceName, "deviceName", g, i);
    rc |= r.text(d->szAlias, "alias", g, i);
    rc |= r.text(d->szFwId, "fwId", g, i);
    rc |= r.text(d->szHwId, "hwId", g, i);
    rc |= r.i64(&d->llDeviceMac, "deviceMac", g, i);
    rc |= r.text(d->szFwVer, "fwVer", g, i);
    rc |= r.text(d->szDeviceId, "deviceId", g, i);
    rc |= r.text(d->szDeviceHwVer, "deviceHwVer", g, i);
    rc |= r.i32(&d->iStatus, "status", g, i);
    return rc;
}

// Reads one entry of "list" for all the plug-in replies. The flags add the keys that belong to one
// kind of reply: `installed` the property and update state, `store` the two picture addresses.
// Read results are not passed on, so a missing key goes unreported.
void readPlugin(CloudReplyReader& r, CloudPluginInfo* p, int i, bool installed, bool store) {
    const char* g = "list";
    r.text(p->szPluginId, "pluginId", g, i);
    r.text(p->szName, "name", g, i);
    r.text(p->szVersion, "version", g, i);
    r.text(p->szSize, "size", g, i);
    r.text(p->szAuthor, "author", g, i);
    r.text(p->szTag, "tag", g, i);
    r.text(p->szUpdateLog, "updateLog", g, i);
    r.text(p->szWebZipForAppUrl, "webZipForAppUrl", g, i);
    r.text(p->szDescForAppUrl, "descForAppUrl", g, i);
    r.text(p->szIcoForAppUrl, "icoForAppUrl", g, i);
    r.text(p->szReleaseTime, "releaseTime", g, i);
    r.text(p->szComponents, "components", g, i);
    if (installed) {
        r.i32(&p->iProperty, "property", g, i);
        r.i32(&p->iCanUpdate, "canUpdate", g, i);
    }
    if (store) {
        r.text(p->szGoodIcoUrl, "goodIcoUrl", g, i);
        r.text(p->szExcellentImgUrl, "excellentImgUrl", g, i);
    }
}

// The keys of the "shareData" group (of entry `instance` of the list, or the single group).
void readShareData(CloudReplyReader& r, CloudShareInfo* s, int instance, bool social) {
    // `social` decides which half of the share is filled: password, date, uploader key and
    // platforms, or else permissions and periods. The first four keys are common to both kinds.
    const char* d = "shareData";
    r.text(s->szVersion, "version", d, instance);
    r.text(s->szName, "name", d, instance);
    r.i32(&s->iType, "type", d, instance);
    r.text(s->szGroupId, "groupId", d, instance);
    char text[KXWCLOUD_BAR_ENTRY_SIZE] = "";
    if (social) {
        r.text(s->social.szPassword, "password", d, instance);
        r.text(s->social.szDatetime, "datetime", d, instance);
        r.text(s->social.szUploaderKey, "uploaderKey", d, instance);
        // The text is split only after a successful read. If the key is missing, the platform list
        // and its count keep what the caller had in them, so the structure should be initialised
        // beforehand.
        if (r.text(text, "platform", d, instance) == 0) {
            KXWCOMMHLCLOUD::SplitBarList(s->social.aszPlatform, &s->social.iPlatformCount, text);
        }
        return;
    }
    if (r.text(text, "permission", d, instance) == 0) {
        KXWCOMMHLCLOUD::SplitBarList(s->intimate.aszPermission, &s->intimate.iPermissionCount,
                                     text);
    }
    // Emptied because the buffer still holds the permission text from above.
    text[0] = '\0';
    if (r.text(text, "period", d, instance) == 0) {
        KXWCOMMHLCLOUD::SplitBarList(s->intimate.aszPeriod, &s->intimate.iPeriodCount, text);
    }
}

// The relay of a social share: the camel-case keys, then the snake-case ones into the same
// fields.
void readRelay(CloudReplyReader& r, CloudSocialShareData* s, int instance) {
    // The results are ignored on purpose of the design: whichever spelling the reply does not use
    // simply fails to read. "protocol" and "version" are spelled alike in both forms, so they
    // appear once.
    const char* g = "requestRelay";
    r.text(s->szUploaderKey, "uploaderKey", g, instance);
    r.text(s->szTokenType, "tokenType", g, instance);
    r.i32(&s->iStreamType, "streamType", g, instance);
    r.i32(&s->iProtocol, "protocol", g, instance);
    r.text(s->szRelayServer, "relayServer", g, instance);
    r.i32(&s->iRelayPort, "relayPort", g, instance);
    r.i32(&s->iRelaysPort, "relaysPort", g, instance);
    r.text(s->szRelayRequestUrl, "relayRequestUrl", g, instance);
    r.text(s->szLocalRequestUrl, "localRequestUrl", g, instance);
    r.text(s->szVersion, "version", g, instance);
    // Second spelling into the fields read above. If a reply carried both, the later snake-case
    // value would be the one that stays.
    r.i32(&s->iStreamType, "stream_type", g, instance);
    r.text(s->szRelayServer, "relay_server", g, instance);
    r.i32(&s->iRelayPort, "relay_port", g, instance);
    r.i32(&s->iRelaysPort, "relays_port", g, instance);
    r.text(s->szRelayRequestUrl, "relay_req_url", g, instance);
    r.text(s->szLocalRequestUrl, "local_req_url", g, instance);
}

// One share of the top level (instance -1, group null) or of entry `i` of "shareInfoList".
void readShareKeys(CloudReplyReader& r, CloudShareInfo* s, const char* group, int i) {
    // Holds just the keys that single shares and list entries have in common. Alias, online state
    // and device type differ between lists and are read by the callers. Read results are ignored
    // here, so missing keys are not reported.
    r.text(s->szShareId, "shareId", group, i);
    r.text(s->szDeviceId, "deviceId", group, i);
    r.text(s->szSubDevice, "subDevice", group, i);
    r.i32(&s->iSeqNum, "seqNum", group, i);
    r.text(s->szOwnerUserName, "ownerUserName", group, i);
    r.text(s->szSharerUserName, "sharerUserName", group, i);
    r.text(s->szShareCreatedTime, "shareCreatedTime", group, i);
    r.i32(&s->iShareExpiresIn, "shareExpiresIn", group, i);
    r.i32(&s->iShareType, "shareType", group, i);
    r.text(s->szCategory, "category", group, i);
    r.i32(&s->iEnable, "enable", group, i);
    r.text(s->szSeqId, "seqId", group, i);
}

// Shared body of the four intimate share lists. It returns 0 once the pointers have been accepted,
// even if single keys could not be read, so callers should judge by *count and the fields.
int readShareList(KXWCOMMUNICATION* comm, int commId, const char* method, CloudShareInfo* shares,
                  int capacity, int32_t* count, bool sharer) {
    if (comm == nullptr || shares == nullptr || count == nullptr) {
        return -1;
    }
    const char* g = "shareInfoList";
    CloudReplyReader r(comm, commId, method);
    // Entries are counted by their "shareId" and then fitted to the caller's array. The loop
    // relies on fit() keeping n within capacity, since shares[i] is written with no further check.
    const int n = r.fit(r.count("shareId", g), capacity);
    *count = n;
    for (int i = 0; i < n; ++i) {
        CloudShareInfo* s = &shares[i];
        readShareKeys(r, s, g, i);
        // The sharer's list also describes the device itself, which the owner's lists are not
        // asked for.
        if (sharer) {
            r.text(s->szAlias, "alias", g, i);
            r.i32(&s->iOnline, "isOnline", g, i);
            r.i64(&s->llDeviceMac, "deviceMac", g, i);
            r.text(s->szDeviceType, "deviceType", g, i);
        }
        readShareData(r, s, i, false);
    }
    return 0;
}

// Reads entrusted devices and entrust codes, whose entries share their first six keys. The group
// name tells them apart, and the entries are counted by "deviceId". Failed reads of single keys
// are not reported, so 0 means that the list was walked, not that every field was found.
int readEntrusted(KXWCOMMUNICATION* comm, int commId, const char* method, const char* group,
                  CloudEntrustedDevice* devices, int capacity, int32_t* count, int64_t* nextIndex) {
    if (comm == nullptr || devices == nullptr || count == nullptr) {
        return -1;
    }
    // Decided once from the group name, which must match the literal passed by
    // OnGetValidEntrustCodeList.
    const bool codes = std::strcmp(group, "codeList") == 0;
    CloudReplyReader r(comm, commId, method);
    const int n = r.fit(r.count("deviceId", group), capacity);
    *count = n;
    for (int i = 0; i < n; ++i) {
        CloudEntrustedDevice* d = &devices[i];
        r.text(d->szDeviceId, "deviceId", group, i);
        // Clears the mask before reading, so an entry without authorities ends with 0 and not with
        // an old value.
        readAuthorities(r, &d->iAuthorities, group, i);
        r.text(d->szTrusteeAccount, "trusteeAccount", group, i);
        r.i64(&d->llCreatedTime, "createdTime", group, i);
        r.i64(&d->llDurationInMs, "durationInMs", group, i);
        r.i64(&d->llRemainingMs, "remainingMs", group, i);
        if (codes) {
            r.text(d->szEntrustCode, "entrustCode", group, i);
            // An entry of the code list ends here; the account, status and device keys below are
            // read for "deviceList" alone.
            continue;
        }
        r.text(d->szOwnerAccount, "ownerAccount", group, i);
        r.i64(&d->llOwnerAccountId, "ownerAccountId", group, i);
        r.i64(&d->llTrusteeAccountId, "trusteeAccountId", group, i);
        r.i32(&d->iStatus, "status", group, i);
        r.text(d->szDeviceName, "deviceName", group, i);
        r.text(d->szDeviceType, "deviceType", group, i);
        r.text(d->szAlias, "alias", group, i);
        r.i64(&d->llMac, "mac", group, i);
        r.text(d->szHwId, "hwId", group, i);
        r.text(d->szDeviceModel, "deviceModel", group, i);
        r.text(d->szHwVer, "hwVer", group, i);
        r.text(d->szFwId, "fwId", group, i);
        r.text(d->szFwVer, "fwVer", group, i);
    }
    // nextIndex is optional and sits at the top level of the reply, outside the entries, so it is
    // read once after them.
    if (nextIndex != nullptr) {
        r.i64(nextIndex, "nextIndex");
    }
    return 0;
}

// Reads one entry in two steps: first its error code and device id, then the details if the entry
// itself succeeded. A return of 0 can go with a nonzero iErrorCode, so callers must check both.
int readServiceSupport(KXWCOMMUNICATION* comm, int commId, const char* method, const char* group,
                       int instance, CloudServiceSupport* s, bool storage) {
    if (comm == nullptr || s == nullptr || instance < 0) {
        return -1;
    }
    CloudReplyReader r(comm, commId, method);
    int rc = r.i32(&s->iErrorCode, "errorCode", group, instance);
    rc |= r.text(s->szDeviceId, "deviceId", group, instance);
    // Stops for a failed read and for an entry that reports an error. In the second case rc is 0
    // and iSupport and the later fields are left as the caller had them.
    if (rc != 0 || s->iErrorCode != 0) {
        return rc;
    }
    rc |= r.i32(&s->iSupport, "isSupport", group, instance);
    // The version and report time are read just for a supported device, so their absence from an
    // unsupported one is not reported as a failure.
    if (s->iSupport != 0) {
        if (storage) {
            rc |= r.text(s->szStorageVersion, "storageVersion", group, instance);
        }
        rc |= r.number(&s->llReportTime, "reportTime", group, instance);
    }
    return rc;
}

}  // namespace

// Fetches one device per call by its index in the reply. A negative index is refused because these
// readers use -1 for "no entry". The return value covers the arguments alone; a missing key is not
// reported.
int KXWCOMMHLCLOUD::OnGetDeviceList(int commId, int instance, CloudDeviceInfo* device) {
    if (GetComm() == nullptr || device == nullptr || instance < 0) {
        return -1;
    }
    CloudReplyReader r(GetComm(), commId, "getDeviceList");
    readDevice(r, device, instance);
    return 0;
}

// Copies a page in one call. `devices` may be null when capacity is 0, and totalNum and
// currentIndex may be null when the caller has no use for them.
int KXWCOMMHLCLOUD::OnGetDeviceListByPage(int commId, CloudDeviceInfo* devices, int capacity,
                                          int32_t* count, int32_t* totalNum,
                                          int32_t* currentIndex) {
    if (GetComm() == nullptr || count == nullptr || (devices == nullptr && capacity > 0)) {
        return -1;
    }
    CloudReplyReader r(GetComm(), commId, "getDeviceListByPage");
    const int n = r.fit(r.count("deviceId", "deviceList"), capacity);
    *count = n;
    for (int i = 0; i < n; ++i) {
        readDevice(r, &devices[i], i);
    }
    if (totalNum != nullptr) {
        r.i32(totalNum, "totalNum");
    }
    if (currentIndex != nullptr) {
        r.i32(currentIndex, "currentIndex");
    }
    return 0;
}

int KXWCOMMHLCLOUD::OnGetLastOfflineTimeByDeviceList(int commId, int32_t* errors,
                                                     char (*offlineTimes)[65], int capacity,
                                                     int32_t* count) {
    if (GetComm() == nullptr || count == nullptr || errors == nullptr || offlineTimes == nullptr) {
        return -1;
    }
    const char* g = "offlineTimeList";
    CloudReplyReader r(GetComm(), commId, "getLastOfflineTimeByDeviceList");
    // Entries are counted by "error_code" and not by "offlineTime", which is read only for devices
    // without an error. The two output arrays run in parallel, so entry i of both belongs to the
    // same device.
    const int n = r.fit(r.count("error_code", g), capacity);
    *count = n;
    for (int i = 0; i < n; ++i) {
        r.i32(&errors[i], "error_code", g, i);
        // For a device with an error the time is skipped, and offlineTimes[i] keeps its earlier
        // content. Check errors[i] before using it.
        if (errors[i] == 0) {
            // offlineTimes points to arrays of 65 characters, so sizeof gives 65 here and not the
            // size of a pointer.
            r.text(offlineTimes[i], sizeof(offlineTimes[i]), "offlineTime", g, i);
        }
    }
    return 0;
}

int KXWCOMMHLCLOUD::OnBind(int commId, char* deviceId) {
    if (GetComm() == nullptr || deviceId == nullptr) {
        return -1;
    }
    CloudReplyReader r(GetComm(), commId, "bind");
    // deviceId arrives as a bare pointer, so its size cannot be deduced and is given by hand. The
    // caller must provide at least 41 bytes; the same holds in OnTakeOverDevByEntrustCode.
    return r.text(deviceId, 41, "deviceId");
}

int KXWCOMMHLCLOUD::OnTakeOverDevByEntrustCode(int commId, char* deviceId) {
    if (GetComm() == nullptr || deviceId == nullptr) {
        return -1;
    }
    CloudReplyReader r(GetComm(), commId, "takeOverDevByEntrustCode");
    return r.text(deviceId, 41, "deviceId");
}

// Works without being told which kind of code was asked about, by trying both method names on the
// same commId. The caller must provide at least 33 bytes for deviceType and 513 for deviceModel.
int KXWCOMMHLCLOUD::OnGetDeviceStatusByCode(int commId, int32_t* online, int32_t* bindStatus,
                                            char* deviceType, char* deviceModel) {
    if (GetComm() == nullptr || online == nullptr || bindStatus == nullptr ||
        deviceType == nullptr || deviceModel == nullptr) {
        return -1;
    }
    // The reply is filed under the comm the request went as: the QR-code form, else the bar code.
    KXWCOMMUNICATION* comm = GetComm();
    CloudReplyReader byQr(comm, commId, "getDeviceStatusByQRCode");
    CloudReplyReader byBarcode(comm, commId, "getDeviceStatusByBarcode");
    // This read doubles as the test: if "online" is found under the QR method, the whole reply is
    // taken from there.
    int rc = byQr.i32(online, "online");
    // Bound once to the reader that matched, so the remaining keys cannot come from a mix of the
    // two.
    CloudReplyReader& r = rc == 0 ? byQr : byBarcode;
    if (rc != 0) {
        // Assigned and not ORed: the failed QR attempt is expected for a bar code request and must
        // not count as an error of this reply.
        rc = r.i32(online, "online");
    }
    rc |= r.i32(bindStatus, "bindStatus");
    rc |= r.text(deviceType, 33, "deviceType");
    rc |= r.text(deviceModel, 513, "deviceModel");
    return rc;
}

int KXWCOMMHLCLOUD::OnGetQRCodeByDeviceId(int commId, char* qrCode) {
    if (GetComm() == nullptr || qrCode == nullptr) {
        return -1;
    }
    CloudReplyReader r(GetComm(), commId, "getQRCodeByDeviceId");
    // The caller's buffer must hold at least 17 bytes.
    return r.text(qrCode, 17, "qrCode");
}

// Returns the first entry of the firmware list and ignores any further ones.
int KXWCOMMHLCLOUD::OnGetFwList(int commId, CloudFirmwareInfo* firmware) {
    if (GetComm() == nullptr || firmware == nullptr) {
        return -1;
    }
    const char* g = "fwList";
    CloudReplyReader r(GetComm(), commId, "getFwList");
    // An empty list is a success: the result is 0 and *firmware is untouched. Initialise the
    // structure beforehand to tell this case from a firmware that was found.
    if (r.count("fwVer", g) <= 0) {
        return 0;
    }
    int rc = 0;
    rc |= r.i32(&firmware->iFwType, "fwType", g, 0);
    rc |= r.text(firmware->szFwVer, "fwVer", g, 0);
    rc |= r.text(firmware->szFwReleaseDate, "fwReleaseDate", g, 0);
    rc |= r.text(firmware->szFwReleaseLog, "fwReleaseLog", g, 0);
    rc |= r.text(firmware->szFwReleaseLogUrl, "fwReleaseLogUrl", g, 0);
    rc |= r.i32(&firmware->iFwLocation, "fwLocation", g, 0);
    rc |= r.text(firmware->szFwId, "fwId", g, 0);
    rc |= r.text(firmware->szSpec, "spec", g, 0);
    return rc;
}

int KXWCOMMHLCLOUD::OnGetDevicePluginsNum(int commId, CloudPluginCounts* counts) {
    if (GetComm() == nullptr || counts == nullptr) {
        return -1;
    }
    CloudReplyReader r(GetComm(), commId, "getDevicePluginsNum");
    // The five counters are read independently and their results ignored, so a missing one does
    // not spoil the others or the return value.
    r.i32(&counts->iInstalledNum, "installedNum");
    r.i32(&counts->iCanUpdateNum, "canUpdateNum");
    r.i32(&counts->iNotInstalledNum, "notInstalledNum");
    r.i32(&counts->iGoodNum, "goodNum");
    r.i32(&counts->iExcellentNum, "excellentNum");
    return 0;
}

int KXWCOMMHLCLOUD::OnGetDeviceInstalledPlugins(int commId, int instance, CloudPluginInfo* plugin) {
    if (GetComm() == nullptr || plugin == nullptr || instance < 0) {
        return -1;
    }
    CloudReplyReader r(GetComm(), commId, "getDeviceInstalledPlugins");
    readPlugin(r, plugin, instance, true, false);
    return 0;
}

// Serves both GetDeviceCanUpdatePlugins and GetDeviceNotInstalledPlugins, one plug-in per call.
int KXWCOMMHLCLOUD::OnGetDevicePluginList(int commId, int instance, CloudPluginInfo* plugin) {
    if (GetComm() == nullptr || plugin == nullptr || instance < 0) {
        return -1;
    }
    // The can-update and not-installed lists share their keys: the reply is filed under the comm
    // the request went as.
    KXWCOMMUNICATION* comm = GetComm();
    CloudReplyReader canUpdate(comm, commId, "getDeviceCanUpdatePlugins");
    // The can-update method is chosen if it has at least one plug-in under this commId. In any
    // other case, an empty can-update list included, the not-installed method is read. The test is
    // repeated on each call, since no state is kept between them.
    const char* method = canUpdate.count("pluginId", "list") > 0 ? "getDeviceCanUpdatePlugins"
                                                                 : "getDeviceNotInstalledPlugins";
    CloudReplyReader r(comm, commId, method);
    readPlugin(r, plugin, instance, false, false);
    return 0;
}

int KXWCOMMHLCLOUD::OnGetPlugins(int commId, int instance, CloudPluginInfo* plugin) {
    if (GetComm() == nullptr || plugin == nullptr || instance < 0) {
        return -1;
    }
    CloudReplyReader r(GetComm(), commId, "getPlugins");
    readPlugin(r, plugin, instance, false, true);
    return 0;
}

int KXWCOMMHLCLOUD::OnShareDeviceList(int commId, CloudShareEntry* entries, int capacity,
                                      int32_t* count) {
    if (GetComm() == nullptr || entries == nullptr || count == nullptr) {
        return -1;
    }
    const char* g = "shareList";
    CloudReplyReader r(GetComm(), commId, "shareDeviceList");
    // Counted by "error_code", the per-entry result. Just the error code, share id and sub-device
    // of each entry are written; its other fields stay as they were.
    const int n = r.fit(r.count("error_code", g), capacity);
    *count = n;
    for (int i = 0; i < n; ++i) {
        r.i32(&entries[i].iErrorCode, "error_code", g, i);
        r.text(entries[i].szShareId, "shareId", g, i);
        r.text(entries[i].szSubDevice, "subDevice", g, i);
    }
    return 0;
}

int KXWCOMMHLCLOUD::OnShareDeviceSocial(int commId, char* shareId) {
    if (GetComm() == nullptr || shareId == nullptr) {
        return -1;
    }
    CloudReplyReader r(GetComm(), commId, "shareDeviceSocial");
    // Needs a buffer of at least 129 bytes. The read result is dropped and 0 returned, so start
    // with an empty shareId to recognise a reply without one.
    r.text(shareId, 129, "shareId");
    return 0;
}

// Reads one entry of the share check and, unlike the list readers, reports any failed key through
// its result. Both text buffers must hold at least 129 bytes.
int KXWCOMMHLCLOUD::OnPassthroughForShare(int commId, int instance, char* shareId, char* subDevice,
                                          int32_t* errorCode) {
    if (GetComm() == nullptr || shareId == nullptr || subDevice == nullptr ||
        errorCode == nullptr) {
        return -1;
    }
    const char* g = "shareIdCheckResult";
    CloudReplyReader r(GetComm(), commId, "passthroughForShare");
    int rc = r.text(shareId, 129, "shareId", g, instance);
    rc |= r.text(subDevice, 129, "subDevice", g, instance);
    rc |= r.i32(errorCode, "error_code", g, instance);
    return rc;
}

int KXWCOMMHLCLOUD::OnGetIntimateShareInfo(int commId, CloudShareInfo* share) {
    if (GetComm() == nullptr || share == nullptr) {
        return -1;
    }
    CloudReplyReader r(GetComm(), commId, "getIntimateShareInfo");
    // A single share has its keys at the top level, hence the null group. Its details below are
    // still in "shareData", with -1 because there is one such group and not a list.
    readShareKeys(r, share, nullptr, -1);
    readShareData(r, share, -1, false);
    return 0;
}

int KXWCOMMHLCLOUD::OnGetIntimateShareListForOwner(int commId, CloudShareInfo* shares, int capacity,
                                                   int32_t* count) {
    return readShareList(GetComm(), commId, "getIntimateShareListForOwner", shares, capacity, count,
                         false);
}

int KXWCOMMHLCLOUD::OnGetIntimateShareListByDeviceForOwner(int commId, CloudShareInfo* shares,
                                                           int capacity, int32_t* count) {
    return readShareList(GetComm(), commId, "getIntimateShareListByDeviceForOwner", shares,
                         capacity, count, false);
}

int KXWCOMMHLCLOUD::OnGetIntimateShareListBySharerForOwner(int commId, CloudShareInfo* shares,
                                                           int capacity, int32_t* count) {
    return readShareList(GetComm(), commId, "getIntimateShareListBySharerForOwner", shares,
                         capacity, count, false);
}

int KXWCOMMHLCLOUD::OnGetIntimateShareListForSharer(int commId, CloudShareInfo* shares,
                                                    int capacity, int32_t* count) {
    // The sharer's list is the one read with true, which adds alias, online state, MAC and device
    // type.
    return readShareList(GetComm(), commId, "getIntimateShareListForSharer", shares, capacity,
                         count, true);
}

int KXWCOMMHLCLOUD::OnGetShareInfoSocialForApp(int commId, CloudShareInfo* share) {
    if (GetComm() == nullptr || share == nullptr) {
        return -1;
    }
    CloudReplyReader r(GetComm(), commId, "getShareInfoSocialForApp");
    readShareKeys(r, share, nullptr, -1);
    readShareData(r, share, -1, true);
    // Runs after readShareData because both may write social.szUploaderKey: when both groups carry
    // the key, the relay's value is the one that remains.
    readRelay(r, &share->social, -1);
    return 0;
}

int KXWCOMMHLCLOUD::OnGetShareInfoSocialListByPage(int commId, CloudShareInfo* shares, int capacity,
                                                   int32_t* count) {
    if (GetComm() == nullptr || shares == nullptr || count == nullptr) {
        return -1;
    }
    const char* g = "shareInfoList";
    CloudReplyReader r(GetComm(), commId, "getShareInfoSocialListByPage");
    const int n = r.fit(r.count("shareId", g), capacity);
    *count = n;
    for (int i = 0; i < n; ++i) {
        CloudShareInfo* s = &shares[i];
        readShareKeys(r, s, g, i);
        r.text(s->szAlias, "alias", g, i);
        // This list names the state "deviceStatus", whereas the sharer's list calls it "isOnline".
        // Both end in iOnline.
        r.i32(&s->iOnline, "deviceStatus", g, i);
        r.text(s->szDeviceType, "deviceType", g, i);
        readShareData(r, s, i, true);
        readRelay(r, &s->social, i);
    }
    return 0;
}

int KXWCOMMHLCLOUD::OnGetEntrustDevList(int commId, CloudEntrustedDevice* devices, int capacity,
                                        int32_t* count, int64_t* nextIndex) {
    return readEntrusted(GetComm(), commId, "getEntrustDevList", "deviceList", devices, capacity,
                         count, nextIndex);
}

int KXWCOMMHLCLOUD::OnGetValidEntrustCodeList(int commId, CloudEntrustedDevice* codes, int capacity,
                                              int32_t* count, int64_t* nextIndex) {
    return readEntrusted(GetComm(), commId, "getValidEntrustCodeList", "codeList", codes, capacity,
                         count, nextIndex);
}

// Appends to the caller's vector without clearing it or limiting its size, so pass an empty one
// for a fresh result.
int KXWCOMMHLCLOUD::OnNewEntrustment(int commId, std::vector<CloudEntrustResult>* results) {
    if (GetComm() == nullptr || results == nullptr) {
        return -1;
    }
    const char* g = "entrustResult";
    CloudReplyReader r(GetComm(), commId, "newEntrustment");
    const int n = r.count("deviceId", g);
    int rc = 0;
    for (int i = 0; i < n; ++i) {
        // Zeroed for each entry and appended even if a key fails to read. An iErrorCode of 0 may
        // then be just the initial value, so it is meaningful only when the method itself returned
        // 0.
        CloudEntrustResult result{};
        rc |= r.text(result.szDeviceId, "deviceId", g, i);
        rc |= r.i32(&result.iErrorCode, "error_code", g, i);
        results->push_back(result);
    }
    return rc;
}

// Appends the names to the caller's vector without clearing it. Unlike OnNewEntrustment, an entry
// that cannot be read is left out, though the result still becomes nonzero.
int KXWCOMMHLCLOUD::OnGetHistoryTrustee(int commId, std::vector<std::string>* accounts) {
    if (GetComm() == nullptr || accounts == nullptr) {
        return -1;
    }
    CloudReplyReader r(GetComm(), commId, "getHistoryTrustee");
    const int n = r.elements("accountList");
    int rc = 0;
    // Account names have no length in the schema: each is kept up to 256 bytes.
    char account[257];
    for (int i = 0; i < n; ++i) {
        account[0] = '\0';
        const int got = r.text(account, "accountList", nullptr, -1, i);
        rc |= got;
        if (got == 0) {
            accounts->emplace_back(account);
        }
    }
    return rc;
}

// Shared second half of OnGetOfflineMsgConfig and OnGetOfflineMsgTime. It checks neither GetComm()
// nor its pointers, so both callers must do that first. It opens its own reader on the same commId
// and method.
int KXWCOMMHLCLOUD::readOfflineIntervals(int commId, CloudOfflineInterval* intervals, int capacity,
                                         int32_t* count) {
    const char* g = "intervals";
    CloudReplyReader r(GetComm(), commId, "getOfflineMsgConfig");
    const int n = r.fit(r.count("startTime", g), capacity);
    *count = n;
    for (int i = 0; i < n; ++i) {
        CloudOfflineInterval* in = &intervals[i];
        char text[17] = "";
        if (r.text(text, "startTime", g, i) == 0) {
            // "08:05" gives hour 8 and minute 5; %d reads decimal, so the leading zero does no
            // harm. Text that does not match leaves the unmatched fields as they were, and the
            // values are not checked for range.
            std::sscanf(text, "%02d:%02d", &in->iStartHour, &in->iStartMinute);
        }
        text[0] = '\0';
        if (r.text(text, "endTime", g, i) == 0) {
            std::sscanf(text, "%02d:%02d", &in->iEndHour, &in->iEndMinute);
        }
        // Cleared first because the days below are ORed in.
        in->iDays = 0;
        const int days = r.elements("repeatedDay", g, i);
        for (int e = 0; e < days; ++e) {
            int32_t day = 0;
            // The range test comes before the shift, so a day outside 1 to 7 is skipped and never
            // used as a shift count. Unreadable days are skipped too.
            if (r.i32Element(&day, "repeatedDay", e, g, i) == 0 && day >= 1 && day <= 7) {
                // Undoes the numbering of ChangeOfflineMsgConfig: 7 returns to bit 0, 1 to 6 keep
                // their bit. Days 7 and 1 give 1 | 2 = 3, and a repeated day changes nothing.
                in->iDays |= 1 << (day == 7 ? 0 : day);
            }
        }
    }
    return 0;
}

int KXWCOMMHLCLOUD::OnGetOfflineMsgConfig(int commId, int32_t* enabled, int32_t* allTime,
                                          CloudOfflineInterval* intervals, int capacity,
                                          int32_t* count) {
    if (GetComm() == nullptr || enabled == nullptr || allTime == nullptr || count == nullptr ||
        (intervals == nullptr && capacity > 0)) {
        return -1;
    }
    CloudReplyReader r(GetComm(), commId, "getOfflineMsgConfig");
    r.i32(enabled, "enabled");
    r.i32(allTime, "allTime");
    return readOfflineIntervals(commId, intervals, capacity, count);
}

// The variant of OnGetOfflineMsgConfig for callers that do not need the enabled flag; it reads the
// same reply and not a separate one.
int KXWCOMMHLCLOUD::OnGetOfflineMsgTime(int commId, int32_t* allTime,
                                        CloudOfflineInterval* intervals, int capacity,
                                        int32_t* count) {
    if (GetComm() == nullptr || allTime == nullptr || count == nullptr ||
        (intervals == nullptr && capacity > 0)) {
        return -1;
    }
    CloudReplyReader r(GetComm(), commId, "getOfflineMsgConfig");
    r.i32(allTime, "allTime");
    return readOfflineIntervals(commId, intervals, capacity, count);
}

// Passes true so that the storage version is read as well; the cloud service reply below is read
// without it.
int KXWCOMMHLCLOUD::OnCheckStorageSupport(int commId, int instance, CloudServiceSupport* support) {
    return readServiceSupport(GetComm(), commId, "checkStorageSupport", "statusList", instance,
                              support, true);
}

int KXWCOMMHLCLOUD::OnBatchGetDeviceCloudServiceInfo(int commId, int instance,
                                                     CloudServiceSupport* support) {
    return readServiceSupport(GetComm(), commId, "batchGetDeviceCloudServiceInfo",
                              "serviceInfoList", instance, support, false);
}

// Each metric arrives as a text holding a JSON array of numbers, which is parsed and copied into
// adSample. Any failure ends the call at once: lists already done stay valid, the current count
// holds what was stored, and the counts of later lists are not set. Initialise *values if it may
// be read after an error.
int KXWCOMMHLCLOUD::OnGetMetricValue(int commId, CloudMetricValues* values) {
    if (GetComm() == nullptr || values == nullptr) {
        return -1;
    }
    static const char* const kLists[KXWCLOUD_METRIC_LISTS] = {
        "batteryEnergyPercentage", "inputPowerInWatt", "outputPowerInWatt"};
    // The reply is filed under the comm the request went as: the raw or the aggregated form.
    CloudReplyReader raw(GetComm(), commId, "getMetricValue");
    CloudReplyReader aggregated(GetComm(), commId, "getAggregatedMetricValue");
    CloudReplyReader* r = &raw;
    // One heap buffer is reused for the three lists, and unique_ptr releases it on every return
    // path.
    auto text = std::make_unique<char[]>(KXWCLOUD_METRIC_TEXT_SIZE);
    for (int list = 0; list < KXWCLOUD_METRIC_LISTS; ++list) {
        values->aiCount[list] = 0;
        text[0] = '\0';
        int rc = r->text(text.get(), KXWCLOUD_METRIC_TEXT_SIZE, kLists[list], "metricValueList");
        // The raw method is tried first, and the switch is allowed on the first list only. After
        // that, a missing list is an error and not a reason to look in the other reply.
        if (rc != 0 && list == 0) {
            r = &aggregated;
            rc = r->text(text.get(), KXWCLOUD_METRIC_TEXT_SIZE, kLists[list], "metricValueList");
        }
        if (rc != 0) {
            return rc;
        }
        cJSON* array = KXWJsonParse(text.get());
        // A null pointer lands here too, since cJSON_IsArray() is false for null and
        // cJSON_Delete() accepts it. Text that is valid JSON but not an array is refused in the
        // same way.
        if (!cJSON_IsArray(array)) {
            cJSON_Delete(array);
            return -1;
        }
        int n = 0;
        // Walks the linked children directly, which avoids a search from the start for each index.
        // Samples beyond KXWCLOUD_METRIC_SAMPLES are dropped silently and do not count as an
        // error.
        for (const cJSON* item = array->child; item != nullptr && n < KXWCLOUD_METRIC_SAMPLES;
             item = item->next) {
            // One element that is not a number, a JSON null included, fails the whole call. The n
            // samples before it are kept and counted.
            if (!cJSON_IsNumber(item)) {
                cJSON_Delete(array);
                values->aiCount[list] = n;
                return -1;
            }
            values->adSample[list][n++] = item->valuedouble;
        }
        values->aiCount[list] = n;
        // The parsed tree is owned here and must be freed on each way out of the loop body. The
        // samples were copied by value, so they outlive it.
        cJSON_Delete(array);
    }
    return 0;
}
