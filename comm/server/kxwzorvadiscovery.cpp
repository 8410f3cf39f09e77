// The server's own discovery: start a run and get its key, poll its result, add a batch of the
// devices it found under that key and poll the adding, and ask which MACs of the client's own
// LAN discovery the server already holds.

#include <string>
#include <utility>
#include <vector>

#include "comm/engine/kxwcommunication.h"
#include "comm/server/kxwcommhlzorva.h"
#include "comm/server/kxwzorvareplyreader.h"

namespace {

using zorvareply::kResultList;

// The request stores its value under this method name and the reply is read under the same one, so
// a shared constant keeps the two sides from drifting apart.
constexpr const char* kDiscoverResult = "getDeviceDiscoverResult";
constexpr const char* kAddingResult = "getAddingDeviceListResult";

// A request whose one value is the discovery key.
int storeKey(KXWCOMMUNICATION* comm, int commId, const char* key, const char* method) {
    // Used by both polling requests, which differ in the method name alone. The result of the
    // store is handed back unchanged, and the callers submit unless it is negative.
    return comm->SetStringValue(commId, key, "key", method);
}

}  // namespace

// Both texts are required, but their content isn't examined here. The category is stored after the
// type has been accepted, under the spelling "deviceCatagory", which the descriptor has to repeat
// exactly.
int KXWCOMMHLZORVA::StartDeviceDiscover(const char* discoverType, const char* deviceCategory,
                                        KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || discoverType == nullptr || deviceCategory == nullptr) {
        return -1;
    }
    const char* m = "startDeviceDiscover";
    const int commId = KXWCOMMUNICATION::GenCommID();
    int rc = comm->SetStringValue(commId, discoverType, "discoverType", m);
    if (rc >= 0) {
        rc |= comm->SetStringValue(commId, deviceCategory, "deviceCatagory", m);
    }
    if (rc < 0) {
        return rc;
    }
    return submit("StartDeviceDiscover", "discoverType deviceCatagory", receiver, commId);
}

// Copies the key of the run into the caller's buffer. The caller must keep it, because polling the
// result, adding devices and polling the adding each take a key as an argument and nothing here
// remembers it.
int KXWCOMMHLZORVA::OnStartDeviceDiscover(int commId, char* key, size_t size) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || key == nullptr || size == 0) {
        return -1;
    }
    ZorvaReplyReader r(comm, commId, "startDeviceDiscover");
    return r.text(key, size, "key");
}

int KXWCOMMHLZORVA::GetDeviceDiscoverResult(const char* key, KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || key == nullptr) {
        return -1;
    }
    const int commId = KXWCOMMUNICATION::GenCommID();
    const int rc = storeKey(comm, commId, key, kDiscoverResult);
    if (rc < 0) {
        return rc;
    }
    return submit("GetDeviceDiscoverResult", "key", receiver, commId);
}

// Hands over one poll's state: status is passed on without being interpreted, so the caller
// decides whether to poll again. The devices are appended to the list, so a caller that polls
// repeatedly with the same list has to empty it between polls to avoid duplicates.
int KXWCOMMHLZORVA::OnGetDeviceDiscoverResult(int commId,
                                              KXArrayList<KXWZorvaDiscoverDevice_s>* devices,
                                              int32_t* status, int32_t* total) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || devices == nullptr || status == nullptr || total == nullptr) {
        return -1;
    }
    ZorvaReplyReader r(comm, commId, kDiscoverResult);
    int rc = r.i32(status, "status");
    rc |= r.i32(total, "total");
    const char* g = "list";
    // The loop follows the entries actually present in the list, whatever number total gives.
    const int count = r.count("devId", g);
    for (int i = 0; i < count; ++i) {
        auto* device = new KXWZorvaDiscoverDevice_s();
        rc |= r.text(device->szDevId, "devId", g, i);
        rc |= r.text(device->szCategory, "deviceCatagory", g, i);
        rc |= r.text(device->szDeviceName, "deviceName", g, i);
        rc |= r.text(device->szDeviceType, "deviceType", g, i);
        rc |= r.text(device->szDeviceModel, "deviceModel", g, i);
        rc |= r.i32(&device->iIpcNum, "ipcNum", g, i);
        rc |= r.i32(&device->iVideoPort, "videoPort", g, i);
        rc |= r.text(device->szIp, "ip", g, i);
        rc |= r.i64(&device->llIp, "ipLong", g, i);
        rc |= r.text(device->szMac, "ethernet", g, i);
        rc |= r.i32(&device->iHasPassword, "hasPassword", g, i);
        // A device that the list doesn't take is deleted here, since nobody else holds it. The
        // error is noted in rc, and the loop goes on with the next device. A device with failed
        // field reads is still added, so a negative result can come with a filled list.
        if (devices->Add(device) != 0) {
            delete device;
            rc |= -1;
        }
    }
    return rc;
}

// Each text is required, including the initial user name and password, so a caller without a value
// must pass an empty text and not null. The id vector may be empty; the loop then stores nothing.
int KXWCOMMHLZORVA::AddDeviceList(const std::vector<std::string>& devIds, const char* projectId,
                                  const char* username, const char* password,
                                  const char* initUsername, const char* initPassword,
                                  const char* key, KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || projectId == nullptr || username == nullptr || password == nullptr ||
        initUsername == nullptr || initPassword == nullptr || key == nullptr) {
        return -1;
    }
    const char* m = "addDeviceList";
    const int commId = KXWCOMMUNICATION::GenCommID();
    int rc = 0;
    // Stops at the first id that is refused. The negative rc then also ends the loop over the
    // other values at its first test, so the request isn't submitted with part of the list.
    for (size_t i = 0; rc >= 0 && i < devIds.size(); ++i) {
        rc |= comm->SetStringArrayValue(commId, devIds[i].c_str(), static_cast<int>(i), "devIdList",
                                        m);
    }
    // The password keys answer with a strength (a positive result): only a refusal stops the
    // request.
    const std::pair<const char*, const char*> values[] = {
        {projectId, "projectId"},       {username, "username"},         {password, "password"},
        {initUsername, "initUsername"}, {initPassword, "initPassword"}, {key, "key"},
    };
    for (const auto& [value, name] : values) {
        if (rc < 0) {
            break;
        }
        // Positive results are joined as well: 2 | 1 gives 3, which is no longer the strength of
        // either password but is still not negative. A later refusal such as -1 turns rc into -1.
        rc |= comm->SetStringValue(commId, value, name, m);
    }
    if (rc < 0) {
        return rc;
    }
    return submit("AddDeviceList",
                  "devIdList projectId username password initUsername initPassword key", receiver,
                  commId);
}

// There is nothing to read from this reply. How the batch went is learned by polling
// GetAddingDeviceListResult with the key that was given to AddDeviceList.
int KXWCOMMHLZORVA::OnAddDeviceList(int /*commId*/) {
    return 0;
}

int KXWCOMMHLZORVA::GetAddingDeviceListResult(const char* key, KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || key == nullptr) {
        return -1;
    }
    const int commId = KXWCOMMUNICATION::GenCommID();
    const int rc = storeKey(comm, commId, key, kAddingResult);
    if (rc < 0) {
        return rc;
    }
    return submit("GetAddingDeviceListResult", "key", receiver, commId);
}

// Reads the summary numbers from one group and the two device lists from groups of their own. The
// numbers aren't compared with the lengths of the lists. Both lists are appended to, and a failure
// in one part doesn't keep the others from being read.
int KXWCOMMHLZORVA::OnGetAddingDeviceListResult(
    int commId, int32_t* status, int32_t* successNum, int32_t* failNum,
    KXArrayList<KXWZorvaDeviceAddFailList_s>* fails,
    KXArrayList<KXWZorvaDeviceAddSuccessList_s>* successes) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || status == nullptr || successNum == nullptr || failNum == nullptr ||
        fails == nullptr || successes == nullptr) {
        return -1;
    }
    ZorvaReplyReader r(comm, commId, kAddingResult);
    int rc = r.i32(status, "status", kResultList);
    rc |= r.i32(successNum, "successNum", kResultList);
    rc |= r.i32(failNum, "failNum", kResultList);
    const int failCount = r.count("devId", "failList");
    for (int i = 0; i < failCount; ++i) {
        auto* fail = new KXWZorvaDeviceAddFailList_s();
        rc |= r.text(fail->szDevId, "devId", "failList", i);
        rc |= r.i32(&fail->iErrorCode, "error_code", "failList", i);
        // As with the discovered devices, the list owns the entry after a result of 0. Otherwise
        // it is deleted here and the overall result becomes negative.
        if (fails->Add(fail) != 0) {
            delete fail;
            rc |= -1;
        }
    }
    // The successes are counted on their own, so an index here has no relation to the same index
    // in the fail list.
    const int successCount = r.count("devId", "successList");
    for (int i = 0; i < successCount; ++i) {
        auto* success = new KXWZorvaDeviceAddSuccessList_s();
        rc |= r.text(success->szDevId, "devId", "successList", i);
        rc |= r.text(success->szDeviceType, "deviceType", "successList", i);
        if (successes->Add(success) != 0) {
            delete success;
            rc |= -1;
        }
    }
    return rc;
}

// With a count of 0 macs may be null: the loop is skipped and the request goes out without
// entries. For a positive count the caller must supply that many texts.
int KXWCOMMHLZORVA::GetAddedStatusByMacList(int count, const char* const* macs,
                                            KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || (count > 0 && macs == nullptr)) {
        return -1;
    }
    const char* m = "getAddedStatusByMacList";
    const int commId = KXWCOMMUNICATION::GenCommID();
    int rc = 0;
    for (int i = 0; rc >= 0 && i < count; ++i) {
        rc |= comm->SetStringArrayValue(commId, macs[i], i, "macList", m);
    }
    if (rc < 0) {
        return rc;
    }
    return submit("GetAddedStatusByMacList", "macList", receiver, commId);
}

// The two buffers run in parallel: macs[i] and addedStatus[i] describe the same entry, and each
// must have room for capacity entries. If the reply holds 10 entries and capacity is 4, the first
// 4 are read. The return value of 0 is not a count of them.
int KXWCOMMHLZORVA::OnGetAddedStatusByMacList(int commId, char (*macs)[KXWZORVA_MAC_TEXT_SIZE],
                                              int32_t* addedStatus, int capacity) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || macs == nullptr || addedStatus == nullptr) {
        return -1;
    }
    ZorvaReplyReader r(comm, commId, "getAddedStatusByMacList");
    // Entries beyond the caller's buffers are left unread: there is no room for them.
    const int count = KXWZorvaClampCount(r.count("mac", kResultList), capacity, nullptr);
    for (int i = 0; i < count; ++i) {
        r.text(macs[i], KXWZORVA_MAC_TEXT_SIZE, "mac", kResultList, i);
        r.i32(&addedStatus[i], "addedStatus", kResultList, i);
    }
    return 0;
}
