// The management system itself: its servers with their ports, the module spec that
// says which methods and versions the server offers, its version texts and the browser pages
// the client may show.

#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "comm/engine/kxwcommunication.h"
#include "comm/server/kxwcommhlzorva.h"
#include "comm/server/kxwzorvareplyreader.h"

namespace {

// Requests the management system's server list, single server details, module versions, system
// version and browser pages, and copies the replies into the caller's records. Each request stores
// its parameters, if it has any, under a new commId before submit; the On handlers read the reply
// through a ZorvaReplyReader bound to that exchange's method name. The handlers differ in how they
// report trouble: most return the OR of their reads, while the server details and browser page
// handlers return 0 once their pointers are valid. The server type decides which configuration
// fields are read.
constexpr const char* kConfig = "config";
// A browser page name is read into a cleared buffer of this size.
constexpr size_t kPageNameSize = 128;

// Server types, compared without case on their own letters.
bool isType(const char* type, const char* word) {
    // Only as many characters as the word has are compared, so a longer type with the same start
    // matches too: "Device-Access-2" counts as device-access.
    return strncasecmp(type, word, std::strlen(word)) == 0;
}
bool isDeviceAccess(const char* type) {
    return isType(type, "device-access");
}
bool isStreamManager(const char* type) {
    return isType(type, "stream-manager");
}
bool isMessageCenter(const char* type) {
    return isType(type, "message-center");
}

// One list of method versions of a module object: element i into slot i, at most 8 kept. A
// list the reply lacks leaves the slots and count as they were.
int readVersionList(ZorvaReplyReader& r, const char* module, const char* key, int32_t* list,
                    int32_t* count) {
    // Ten elements in the reply give kept = 8, which keeps the loop inside the caller's slots.
    const int kept = KXWZorvaClampCount(r.count(key, module), KXWZORVA_MAX_VERSIONS, nullptr);
    // An absent list is no error: returning 0 here keeps a server that does not offer the method
    // from spoiling the caller's ORed result.
    if (kept == 0) {
        return 0;
    }
    int rc = 0;
    for (int i = 0; i < kept; ++i) {
        // An element that cannot be read leaves its slot unchanged but is still covered by the
        // count, so the values after it keep their positions.
        rc |= r.i32(&list[i], key, module, i);
    }
    *count = kept;
    return rc;
}

}  // namespace

// Asks for one page of the server list. Both numbers go out as given; no range is checked here.
int KXWCOMMHLZORVA::GetServerList(int start, int limit, KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int commId = KXWCOMMUNICATION::GenCommID();
    int rc = comm->SetIntValue(commId, start, "start", "getServerList");
    rc |= comm->SetIntValue(commId, limit, "limit", "getServerList");
    if (rc < 0) {
        return rc;
    }
    return submit("GetServerList", "start limit", receiver, commId);
}

// Appends the servers of one page and sets the total. All pointers are required, total included. A
// failed read only marks the return value, and the servers that follow are still added.
int KXWCOMMHLZORVA::OnGetServerList(int commId, KXArrayList<KXWZorvaServerList_s>* servers,
                                    int32_t* total) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || servers == nullptr || total == nullptr) {
        return -1;
    }
    ZorvaReplyReader r(comm, commId, "getServerList");
    int rc = r.i32(total, "total");
    const char* g = "list";
    // The entry count is taken from the "ip" key.
    const int count = r.count("ip", g);
    for (int i = 0; i < count; ++i) {
        auto* server = new KXWZorvaServerList_s();
        // The type has to be read before the device-access test further down, which works on the
        // copied field.
        rc |= r.text(server->szType, "type", g, i);
        rc |= r.text(server->szId, "id", g, i);
        rc |= r.text(server->szName, "name", g, i);
        rc |= r.i32(&server->iStatus, "status", g, i);
        rc |= r.i32(&server->iPort, "port", g, i);
        rc |= r.i32(&server->iEnable, "enable", g, i);
        rc |= r.text(server->szProjectId, "projectId", g, i);
        rc |= r.text(server->szIp, "ip", g, i);
        // Only a device-access entry's configuration is read from the list.
        if (isDeviceAccess(server->szType)) {
            // The config group is addressed with the same index as the list entry, so entry 2 of
            // the list takes its ports and addresses from config 2.
            rc |= r.i32(&server->iLocalServerPort, "localServerPort", kConfig, i);
            rc |= r.text(server->szLocalServerIp, "localServerIp", kConfig, i);
            rc |= r.i32(&server->iRemoteServerPort, "remoteServerPort", kConfig, i);
            rc |= r.text(server->szRemoteServerIp, "remoteServerIp", kConfig, i);
        }
        if (servers->Add(server) != 0) {
            // The list did not take the record, so it is still owned here and must be freed.
            delete server;
            rc |= -1;
        }
    }
    return rc;
}

int KXWCOMMHLZORVA::GetServerDetails(const char* serverId, KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || serverId == nullptr) {
        return -1;
    }
    const int commId = KXWCOMMUNICATION::GenCommID();
    const int rc = comm->SetStringValue(commId, serverId, "serverId", "getServerDetails");
    if (rc < 0) {
        return rc;
    }
    return submit("GetServerDetails", "serverId ", receiver, commId);
}

// Reads one server's details. The record is reset first and the read results are dropped on
// purpose of the flow below: a field that the reply lacks keeps its reset value, and the return is
// 0 whenever the pointers are valid.
int KXWCOMMHLZORVA::OnGetServerDetails(int commId, KXWZorvaServerList_s* server) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || server == nullptr) {
        return -1;
    }
    *server = KXWZorvaServerList_s{};
    ZorvaReplyReader r(comm, commId, "getServerDetails");
    r.text(server->szType, "type");
    r.text(server->szName, "name");
    r.text(server->szIp, "ip");
    r.i32(&server->iPort, "port");
    r.i32(&server->iEnable, "enable");
    r.i32(&server->iStatus, "status");
    r.text(server->szProjectId, "projectId");
    // The type picks the port fields: device-access has a local and a remote port, stream-manager
    // an RTSP port, message-center a report port. Any other type reads none. No index is passed,
    // as the reply describes a single server.
    if (isDeviceAccess(server->szType)) {
        r.i32(&server->iLocalServerPort, "localServerPort", kConfig);
        r.i32(&server->iRemoteServerPort, "remoteServerPort", kConfig);
    } else if (isStreamManager(server->szType)) {
        r.i32(&server->iRtspPort, "rtspPort", kConfig);
    } else if (isMessageCenter(server->szType)) {
        r.i32(&server->iMsgReportPort, "msgReportPort", kConfig);
    }
    // Both addresses are read for every type, unlike in OnGetServerList, where they depend on
    // device-access.
    r.text(server->szLocalServerIp, "localServerIp", kConfig);
    r.text(server->szRemoteServerIp, "remoteServerIp", kConfig);
    return 0;
}

// The request has no parameters, so the descriptor is empty and nothing is stored under the new
// commId.
int KXWCOMMHLZORVA::GetModuleSpec(KXWMsgQueue* receiver) {
    return submit("GetModuleSpec", "", receiver, KXWCOMMUNICATION::GenCommID());
}

// Reads each module's version text and the version lists of selected methods, with the module name
// as the group. The spec is not reset here, so a caller that reuses one can find earlier values in
// fields that were not read.
int KXWCOMMHLZORVA::OnGetModuleSpec(int commId, KXWZorvaModuleSpec_s* spec) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || spec == nullptr) {
        return -1;
    }
    ZorvaReplyReader r(comm, commId, "getModuleSpec");
    KXWZorvaModuleSpec_s& s = *spec;
    int rc = r.text(s.szDeviceManagerVersion, "version", "deviceManager");
    rc |= r.text(s.szPlaybackVersion, "version", "playback");
    // For "searchVideo" holding 1 and 3, slots 0 and 1 become 1 and 3 and the count becomes 2.
    rc |= readVersionList(r, "playback", "searchVideo", s.aiSearchVideo, &s.iSearchVideoCount);
    rc |= r.text(s.szAccountVersion, "version", "account");
    rc |= readVersionList(r, "account", "app/login", s.aiAppLogin, &s.iAppLoginCount);
    rc |= readVersionList(r, "account", "clientPermissions", s.aiClientPermissions,
                          &s.iClientPermissionCount);
    rc |= r.text(s.szResourceVersion, "version", "resource");
    rc |= readVersionList(r, "resource", "getRegionStatistics", s.aiRegionStatistics,
                          &s.iRegionStatisticsCount);
    rc |= readVersionList(r, "account", "getDeviceGroupList", s.aiDeviceGroupList,
                          &s.iDeviceGroupListCount);
    rc |= r.text(s.szPreviewVersion, "version", "preview");
    rc |= readVersionList(r, "preview", "getMultitransUrl", s.aiMultitransUrl,
                          &s.iMultitransUrlCount);
    rc |= r.text(s.szProtocolVersion, "version", "protocol");
    rc |= readVersionList(r, "protocol", "getUtilityBrowserPage", s.aiBrowserPage,
                          &s.iBrowserPageCount);
    rc |= r.text(s.szLogManagerVersion, "version", "logManager");
    rc |= readVersionList(r, "logManager", "setLogReadForProject", s.aiSetLogReadForProject,
                          &s.iSetLogReadForProjectCount);
    return rc;
}

int KXWCOMMHLZORVA::GetSystemVersion(KXWMsgQueue* receiver) {
    return submit("GetSystemVersion", "", receiver, KXWCOMMUNICATION::GenCommID());
}

// The three texts are read independently, so one that fails leaves the others filled and shows
// only in the return value.
int KXWCOMMHLZORVA::OnGetSystemVersion(int commId, KXWZorvaSystemVersion_s* version) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || version == nullptr) {
        return -1;
    }
    ZorvaReplyReader r(comm, commId, "getSystemVersion");
    int rc = r.text(version->szSystemVersion, "systemVersion");
    rc |= r.text(version->szSystemFunctionalVersion, "systemFunctionalVersion");
    rc |= r.text(version->szAppMinimumVersion, "appMinimumVersion");
    return rc;
}

int KXWCOMMHLZORVA::GetUtilityBrowserPage(KXWMsgQueue* receiver) {
    return submit("GetUtilityBrowserPage", "", receiver, KXWCOMMUNICATION::GenCommID());
}

// Appends the page names to the caller's vector without clearing it.
int KXWCOMMHLZORVA::OnGetUtilityBrowserPage(int commId, std::vector<std::string>* pages) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || pages == nullptr) {
        return -1;
    }
    ZorvaReplyReader r(comm, commId, "getUtilityBrowserPage");
    const int count = r.arrayCount("utilityBrowserPage");
    for (int i = 0; i < count; ++i) {
        // The buffer is cleared for each page, so a name that cannot be read is added as an empty
        // string and the pages keep their reply positions.
        char name[kPageNameSize] = {};
        r.arrayText(name, sizeof(name), "utilityBrowserPage", i);
        pages->emplace_back(name);
    }
    return 0;
}
