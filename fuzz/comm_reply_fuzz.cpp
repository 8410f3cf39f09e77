// Replies of the device and management-server protocols through the comm engine, then the
// protocol clients' readers on what it stored. The first byte picks a request of one client
// (built and queued as the client builds it; for the device, direct or forwarded through a
// recorder, whose "forward" reply is unwrapped), the rest is the reply text, parsed against the
// built-in schema as the executor parses a received reply; every reader of that client then
// reads the comm id. The same text also goes in as an unsolicited push message.

#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "comm/device/kxwcommhlipc.h"
#include "comm/device/kxwipcschema.h"
#include "comm/engine/commconfig.h"
#include "comm/engine/commschematext.h"
#include "comm/engine/kxwcommunication.h"
#include "comm/server/kxwcommhlzorva.h"
#include "comm/server/kxwzorvaschema.h"
#include "fuzz_support.h"

namespace {

const CommConfig& deviceSchema() {
    static CommConfig* config = [] {
        auto* loaded = new CommConfig();
        if (KXWLoadIPCSchema(loaded) != 0) {
            __builtin_trap();
        }
        return loaded;
    }();
    return *config;
}

const CommConfig& serverSchema() {
    static CommConfig* config = [] {
        auto* loaded = new CommConfig();
        if (CommConfigLoadFromText(loaded, commschema::zorvaServerSchema(),
                                   commschema::zorvaServerMessages()) != 0) {
            __builtin_trap();
        }
        return loaded;
    }();
    return *config;
}

CommMethod* findMethod(KXWCOMMUNICATION* comm, int commId) {
    comm->Lock();
    CommMethod* found = comm->FindMethodLocked(commId);
    comm->Unlock();
    return found;
}

// The engine's handling of a push frame's text (kxwpushchannel.cpp): a fresh comm id, the
// context's push comm, the text parsed into it.
void pushMessage(KXWCOMMUNICATION* comm, const char* pushComm, const char* text) {
    CommMethod method;
    std::memset(&method, 0, sizeof(method));
    method.iCommID = KXWCOMMUNICATION::GenCommID();
    method.iPush = 1;
    if (comm->ParseMethod(&method, "", pushComm) == 0) {
        comm->ParseResponse(text, &method);
    }
    CommMethodRelease(&method);
}

// ---- device ----

using DeviceRequest = std::function<int(KXWCOMMHLIPC&, KXWIPCRoute_s)>;

const std::vector<DeviceRequest>& deviceRequests() {
    static const std::vector<DeviceRequest> requests = {
        [](KXWCOMMHLIPC& c, KXWIPCRoute_s r) {
            return c.Login("admin", "secret", 2, 1, nullptr, r);
        },
        [](KXWCOMMHLIPC& c, KXWIPCRoute_s r) { return c.LoginNull(nullptr, r); },
        [](KXWCOMMHLIPC& c, KXWIPCRoute_s r) { return c.GetModuleSpec(nullptr, r); },
        [](KXWCOMMHLIPC& c, KXWIPCRoute_s r) { return c.GetSystemBasicInfo(1, nullptr, r); },
        [](KXWCOMMHLIPC& c, KXWIPCRoute_s r) {
            int id = -1;
            const int rc = c.GetDeviceBasicInfo(nullptr, r, nullptr, 0, &id);
            return id >= 0 ? id : rc;
        },
        [](KXWCOMMHLIPC& c, KXWIPCRoute_s r) { return c.GetDeviceInfo(nullptr, r); },
        [](KXWCOMMHLIPC& c, KXWIPCRoute_s r) { return c.GetChmChnInfo(nullptr, r); },
        [](KXWCOMMHLIPC& c, KXWIPCRoute_s r) { return c.GetChnInfoByPage(0, 16, nullptr, r); },
        [](KXWCOMMHLIPC& c, KXWIPCRoute_s r) { return c.GetConnectStatus(nullptr, r); },
        [](KXWCOMMHLIPC& c, KXWIPCRoute_s r) { return c.GetEncryptInfo(nullptr, r); },
        [](KXWCOMMHLIPC& c, KXWIPCRoute_s r) {
            int id = -1;
            const int rc = c.GetMediaEncrypt(nullptr, r, &id);
            return id >= 0 ? id : rc;
        },
        [](KXWCOMMHLIPC& c, KXWIPCRoute_s r) { return c.GetGb28181DeviceInfo(nullptr, r); },
        [](KXWCOMMHLIPC& c, KXWIPCRoute_s r) { return c.GetProtocolStatic(nullptr, r); },
        [](KXWCOMMHLIPC& c, KXWIPCRoute_s r) { return c.GetEventInfoUtility(nullptr, r); },
        [](KXWCOMMHLIPC& c, KXWIPCRoute_s r) {
            int id = -1;
            const int rc = c.GetMediaServerConfig(0, 1, nullptr, r, nullptr, 0, &id);
            return id >= 0 ? id : rc;
        },
        [](KXWCOMMHLIPC& c, KXWIPCRoute_s r) {
            int id = -1;
            const int rc = c.GetMediaServerConfig(1, 0, nullptr, r, nullptr, 0, &id);
            return id >= 0 ? id : rc;
        },
    };
    return requests;
}

void readDevice(KXWCOMMHLIPC& client, int id) {
    char userGroup[KXWIPC_USER_GROUP_SIZE];
    char key[KXWIPC_LOGIN_KEY_SIZE];
    char nonce[KXWIPC_LOGIN_NONCE_SIZE];
    int encryptType = 0;
    client.OnLogin(id, userGroup, &encryptType, key, nonce);
    auto spec = std::make_unique<KXWModuleSpec_s>();
    client.OnGetModuleSpec(id, spec.get(), "module_spec", -1, 1);
    auto info = std::make_unique<KXWDeviceBasicInfo_s>();
    client.OnGetDeviceBasicInfo(id, info.get());
    client.OnGetDeviceInfo(id, info.get());
    client.OnGetManufacturerName(id, info.get());
    int value = 0;
    client.OnGetSystemBasicInfo(id, &value);
    auto sys = std::make_unique<KXWSystemSysInfo_s>();
    client.OnGetSystemSysInfo(sys.get(), 1, id);
    client.OnGetServicePort(id, 0, 1, &value);
    client.OnGetServicePort(id, 1, 0, &value);
    client.OnGetMediaEncrypt(id, &value);
    client.OnGetConnectStatus(id, &value);
    client.OnGetPasswordStatus(id, &value);
    client.OnGetUserId(id, &value);
    char name[64];
    client.OnGetIdName(id, &value, name, sizeof(name));
    char url[256];
    client.OnGetUrl(id, url, sizeof(url));
    auto systemUrl = std::make_unique<char[]>(KXWIPC_SYSTEM_URL_SIZE);
    client.OnGetSystemUrl(id, systemUrl.get());
}

// Clients are made anew every kClientUses inputs only: each makes its pool of HTTP clients
// (128 for a device), far slower than a reply. A finished method frees its slot and request
// values; response values that no reader took stay until the client goes.
constexpr int kClientUses = 256;

template <typename Client>
class Reused {
public:
    template <typename Make>
    Client& get(Make make) {
        if (!client_ || ++uses_ >= kClientUses) {
            client_.reset();
            client_ = make();
            uses_ = 0;
        }
        return *client_;
    }

private:
    std::unique_ptr<Client> client_;
    int uses_ = 0;
};

void finish(KXWCOMMUNICATION* comm, int id) {
    if (CommMethod* method = findMethod(comm, id)) {
        comm->FinishMethod(method, 0, 0);
    }
}

void deviceReply(uint8_t selector, const char* text) {
    const std::vector<DeviceRequest>& requests = deviceRequests();
    static Reused<KXWCOMMHLIPC> reused;
    KXWCOMMHLIPC& client = reused.get([] {
        return std::make_unique<KXWCOMMHLIPC>(nullptr, &deviceSchema(), "192.0.2.10", 80,
                                              KXWIPC_PROTOCOL);
    });
    KXWIPCRoute_s route = KXWDirectRoute();
    if (selector & 0x80) {
        // Channel 2 of a recorder: the request goes out wrapped as "forward".
        route.iChannel = 2;
        route.iViaRecorder = 1;
    }
    const int id = requests[(selector & 0x7F) % requests.size()](client, route);
    KXWCOMMUNICATION* comm = client.GetComm();
    if (id >= 0) {
        if (CommMethod* method = findMethod(comm, id)) {
            comm->ParseResponse(text, method);
            comm->HandleSignInResponse(method);
            readDevice(client, id);
        }
        finish(comm, id);
    }
    pushMessage(comm, "pushMsg", text);
}

// ---- management server ----

using ServerRequest = std::function<int(KXWCOMMHLZORVA&)>;

KXWZorvaPlaybackID_s* playbackId(const char* video, const char* storage, const char* session) {
    auto* id = new KXWZorvaPlaybackID_s();
    std::snprintf(id->videoDevId, sizeof(id->videoDevId), "%s", video);
    std::snprintf(id->storageDevId, sizeof(id->storageDevId), "%s", storage);
    std::snprintf(id->sessionId, sizeof(id->sessionId), "%s", session);
    return id;
}

void fillIds(KXArrayList<KXWZorvaPlaybackID_s>* ids) {
    ids->Add(playbackId("101", "", "sa"));
    ids->Add(playbackId("102", "900", "sb"));
}

const std::vector<ServerRequest>& serverRequests() {
    static const std::vector<ServerRequest> requests = {
        [](KXWCOMMHLZORVA& c) {
            return c.Login("admin", "secret", "ent", "pc", "uuid-1", 0, nullptr);
        },
        [](KXWCOMMHLZORVA& c) { return c.GetCurrentUser(nullptr); },
        [](KXWCOMMHLZORVA& c) { return c.SetCurrentProject("p1", nullptr); },
        [](KXWCOMMHLZORVA& c) { return c.GetRootProjects(nullptr); },
        [](KXWCOMMHLZORVA& c) { return c.GetProjectChildren("p1", nullptr); },
        [](KXWCOMMHLZORVA& c) { return c.AddProject("n", "p1", nullptr); },
        [](KXWCOMMHLZORVA& c) { return c.GetAllResourceInfo("p1", 0, nullptr); },
        [](KXWCOMMHLZORVA& c) { return c.GetRootRegions("p1", 0, nullptr); },
        [](KXWCOMMHLZORVA& c) { return c.GetRegionChildren(7, nullptr); },
        [](KXWCOMMHLZORVA& c) { return c.GetRegionStatistics("7", 1, nullptr); },
        [](KXWCOMMHLZORVA& c) {
            return c.GetRootRegionsExcludeEmptyWithPermission("p1", 0, 1, nullptr);
        },
        [](KXWCOMMHLZORVA& c) { return c.GetRegionChildrenExcludeEmptyWithPermission(7, 1, nullptr); },
        [](KXWCOMMHLZORVA& c) { return c.GetEnterpriseInfo(3, nullptr); },
        [](KXWCOMMHLZORVA& c) { return c.GetEnterpriseList(nullptr); },
        [](KXWCOMMHLZORVA& c) { return c.GetDeviceInRegion(7, nullptr); },
        [](KXWCOMMHLZORVA& c) {
            const int32_t permissions[] = {1, 2};
            return c.GetDeviceInRegionWithPermission(7, permissions, 2, nullptr);
        },
        [](KXWCOMMHLZORVA& c) {
            return c.GetAllDeviceInfoWithPermission("p1", "1", 0, 100, nullptr);
        },
        [](KXWCOMMHLZORVA& c) { return c.AddPreviewChn("101", 0, nullptr); },
        [](KXWCOMMHLZORVA& c) { return c.GetPreviewUrl("101", "sa", nullptr); },
        [](KXWCOMMHLZORVA& c) { return c.DelPreviewChn("101", "sa", nullptr); },
        [](KXWCOMMHLZORVA& c) { return c.GetMultitransUrl("101", 0, nullptr); },
        [](KXWCOMMHLZORVA& c) {
            return c.RequestThumbnail({"101", "102"}, "https://up.invalid/", "t", "e", nullptr);
        },
        [](KXWCOMMHLZORVA& c) { return c.GetThumbnailUri({"101"}, nullptr); },
        [](KXWCOMMHLZORVA& c) { return c.RequestBidirectionStream("101", "talk", nullptr); },
        [](KXWCOMMHLZORVA& c) { return c.GetPreviewDeviceInRegion(7, nullptr); },
        [](KXWCOMMHLZORVA& c) { return c.GetPlaybackDeviceInRegion(7, nullptr); },
        [](KXWCOMMHLZORVA& c) {
            KXWZorvaPlaybackAddChanReq_s request;
            fillIds(&request.ids);
            return c.AddPlaybackChn(&request, nullptr);
        },
        [](KXWCOMMHLZORVA& c) {
            KXArrayList<KXWZorvaPlaybackID_s> ids;
            fillIds(&ids);
            return c.GetPlaybackUrl(&ids, nullptr);
        },
        [](KXWCOMMHLZORVA& c) {
            KXArrayList<KXWZorvaPlaybackID_s> ids;
            fillIds(&ids);
            return c.SuspendPlayback(&ids, 1, nullptr);
        },
        [](KXWCOMMHLZORVA& c) {
            KXWZorvaPlaybackCfgReq_s request;
            fillIds(&request.ids);
            return c.SetPlaybackCfg(&request, nullptr);
        },
        [](KXWCOMMHLZORVA& c) {
            KXArrayList<KXWZorvaPlaybackID_s> ids;
            fillIds(&ids);
            return c.SetPlaybackFlowRate(&ids, "1/4", nullptr);
        },
        [](KXWCOMMHLZORVA& c) {
            KXArrayList<KXWZorvaPlaybackID_s> ids;
            fillIds(&ids);
            return c.DeletePlaybackChn(&ids, nullptr);
        },
        [](KXWCOMMHLZORVA& c) {
            const int64_t devices[] = {101, 102};
            return c.GetStoragesById(devices, 2, nullptr);
        },
        [](KXWCOMMHLZORVA& c) {
            KXArrayList<KXWZorvaPlaybackID_s> ids;
            fillIds(&ids);
            return c.SearchYear(&ids, 2026, 0, nullptr);
        },
        [](KXWCOMMHLZORVA& c) {
            const char ids[2][64] = {"101", ""};
            return c.SearchVideo(ids, 1767225600, 0, 0, 10, nullptr);
        },
        [](KXWCOMMHLZORVA& c) {
            KXArrayList<KXWZorvaPlaybackID_s> ids;
            fillIds(&ids);
            return c.SearchVideoV3(&ids, 1767225600, 0, 0, 10, nullptr);
        },
    };
    return requests;
}

void readServer(KXWCOMMHLZORVA& client, int id) {
    int32_t a = 0;
    int64_t b = 0;
    int32_t c = 0;
    int32_t d = 0;
    client.OnLogin(&a, &b, &c, &d, id);
    auto user = std::make_unique<KXWZorvaUser_s>();
    client.OnGetCurrentUser(user.get(), id);
    auto project = std::make_unique<KXWZorvaProject_s>();
    client.OnSetCurrentProject(id, project.get());
    client.OnAddProject(id, project.get());
    KXArrayList<KXWZorvaProject_s> projects;
    client.OnGetRootProjects(id, &projects);
    client.OnGetProjectChildren(id, &projects);
    client.OnGetAllResourceInfo(id, &a, &c, &d);
    KXArrayList<KXWZorvaRegion_s> regions;
    client.OnGetRootRegions(id, &regions);
    client.OnGetRegionChildren(id, &regions);
    client.OnGetRegionStatistics(id, &a, &c);
    client.OnGetRootRegionsExcludeEmptyWithPermission(id, &regions);
    client.OnGetRegionChildrenExcludeEmptyWithPermission(id, &regions);
    auto enterprise = std::make_unique<KXWZorvaEnterprise_s>();
    client.OnGetEnterpriseInfo(id, enterprise.get());
    KXArrayList<KXWZorvaEnterprise_s> enterprises;
    client.OnGetEnterpriseList(id, &enterprises);
    KXArrayList<KXWZorvaDevice_s> devices;
    client.OnGetDeviceInRegion(id, &devices);
    client.OnGetDeviceInRegionWithPermission(id, &devices);
    client.OnGetPreviewDeviceInRegion(id, &devices);
    client.OnGetPlaybackDeviceInRegion(id, &devices);
    std::vector<std::pair<std::string, std::string>> pairs;
    client.OnGetAllDeviceInfoWithPermission(id, &pairs);
    char text[KXWZORVA_URL_SIZE];
    client.OnAddPreviewChn(id, text, KXWZORVA_SESSION_ID_SIZE);
    client.OnGetPreviewUrl(id, text, sizeof(text));
    client.OnDelPreviewChn(id);
    char serverType[32];
    client.OnGetMultitransUrl(id, text, sizeof(text), serverType, sizeof(serverType));
    KXArrayList<KXWZorvaThumbnailResult_s> thumbnails;
    client.OnRequestThumbnail(id, &thumbnails);
    client.OnGetThumbnailUri(id, &thumbnails);
    auto stream = std::make_unique<KXWZorvaBidirectionStream_s>();
    client.OnRequestBidirectionStream(id, stream.get());
    KXArrayList<KXWZorvaPlaybackAddChanResp_s> added;
    client.OnAddPlaybackChn(id, &added);
    KXArrayList<KXWZorvaPlaybackUrlResp_s> urls;
    client.OnGetPlaybackUrl(id, &urls);
    KXArrayList<KXWZorvaPlaybackOptResp_s> results;
    client.OnSuspendPlayback(id, &results);
    client.OnSetPlaybackCfg(id, &results);
    client.OnSetPlaybackFlowRate(id, &results);
    client.OnDeletePlaybackChn(id, &results);
    KXArrayList<KXWZorvaStorages_s> storages;
    client.OnGetStoragesById(id, &storages);
    KXArrayList<ZorvaSearchYearResult> years;
    client.OnSearchYear(id, &years);
    KXArrayList<ZorvaSearchVideoResult> videos;
    client.OnSearchVideo(id, &videos, &a);
    KXArrayList<ZorvaSearchMultiDevVideoResult> multi;
    client.OnSearchVideoV3(id, &multi, &a);
    client.GetResponseInt(&a, "total", id, "searchVideo");
}

void serverReply(uint8_t selector, const char* text) {
    const std::vector<ServerRequest>& requests = serverRequests();
    static Reused<KXWCOMMHLZORVA> reused;
    KXWCOMMHLZORVA& client = reused.get([] {
        return std::make_unique<KXWCOMMHLZORVA>(&serverSchema(), "192.0.2.20", 8443, "*.test");
    });
    const int id = requests[selector % requests.size()](client);
    KXWCOMMUNICATION* comm = client.GetComm();
    if (id >= 0) {
        if (CommMethod* method = findMethod(comm, id)) {
            comm->ParseResponse(text, method);
            comm->HandleSignInResponse(method);
            readServer(client, id);
        }
        finish(comm, id);
    }
    pushMessage(comm, "push", text);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zorvafuzz::quietLogs();
    deviceSchema();
    serverSchema();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 256 * 1024) {
        return 0;
    }
    auto text = zorvafuzz::exactText(data + 2, size - 2);
    if (data[0] & 1) {
        serverReply(data[1], text.get());
    } else {
        deviceReply(data[1], text.get());
    }
    return 0;
}
