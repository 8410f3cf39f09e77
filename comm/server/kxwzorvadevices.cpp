// Device management on the server: details with a recorder's cameras, renaming, moving devices
// to a project or region, the device list, a device looked up by MAC, synchronisation and its
// progress, a credential check, the service-package state of monitored devices and the download
// address of a recording.

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "comm/engine/kxwcommunication.h"
#include "comm/server/kxwcommhlzorva.h"
#include "comm/server/kxwzorvareplyreader.h"

namespace {

using zorvareply::appendKey;
using zorvareply::isEmpty;

// The service end is a decimal text read into a cleared buffer of this size.
constexpr size_t kTimestampTextSize = 128;

// Stores the ids as the elements of "devIdList", in order.
int storeDeviceIds(KXWCOMMUNICATION* comm, int commId, const std::vector<std::string>& devIds,
                   const char* method) {
    // The loop ends at the first refused id: if the third of five is refused, the last two aren't
    // tried and the negative result goes back to the caller, which then submits nothing. An empty
    // vector stores nothing and gives 0, which the callers treat as success.
    int rc = 0;
    for (size_t i = 0; rc >= 0 && i < devIds.size(); ++i) {
        rc |= comm->SetStringArrayValue(commId, devIds[i].c_str(), static_cast<int>(i), "devIdList",
                                        method);
    }
    return rc;
}

}  // namespace

// The device id is checked before a commId is taken, so a null argument gives -1 without anything
// being stored. The same holds for the other required pointers in the requests below.
int KXWCOMMHLZORVA::GetDeviceDetails(const char* devId, KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || devId == nullptr) {
        return -1;
    }
    const int commId = KXWCOMMUNICATION::GenCommID();
    const int rc = comm->SetStringValue(commId, devId, "devId", "getDeviceDetails");
    if (rc < 0) {
        return rc;
    }
    return submit("GetDeviceDetails", "devId ", receiver, commId);
}

// Delegates to the shared reader and supplies the key under which this reply carries the address.
int KXWCOMMHLZORVA::OnGetDeviceDetails(int commId, KXWZorvaDevice_s* device) {
    return readDeviceDetails(commId, device, "ip");
}

// Fills the record from a details reply; ipKey is a parameter so that a caller can name the key of
// the address. The results of the single reads are dropped, so 0 means that the arguments were
// usable and not that each key was found.
int KXWCOMMHLZORVA::readDeviceDetails(int commId, KXWZorvaDevice_s* device, const char* ipKey) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || device == nullptr) {
        return -1;
    }
    // The reset has to come before the reads, as it would otherwise undo what they stored. It also
    // keeps a record that is used again from mixing two devices.
    KXWZorvaDeviceClear(device);
    ZorvaReplyReader r(comm, commId, "getDeviceDetails");
    r.text(device->szDevId, "devId");
    r.text(device->szCategory, "deviceCatagory");
    r.text(device->szDeviceName, "deviceName");
    r.text(device->szDeviceType, "deviceType");
    r.text(device->szDeviceModel, "deviceModel");
    r.text(device->szProjectId, "projectId");
    r.text(device->szRegionId, "regionId");
    r.text(device->szParentId, "parentId");
    r.text(device->szFirmVersion, "firmVersion");
    r.text(device->szHardVersion, "hardVersion");
    r.text(device->szMac, "ethernet");
    r.text(device->szIp, ipKey);
    r.i32(&device->iStatus, "deviceStatus");
    r.text(device->szPassword, "password");
    // The category read above decides which further keys are read, so that read must stay ahead of
    // this test. A recorder gets its camera list, a video point its protocol, channel and removed
    // flag, and a device of another category gets neither.
    if (KXWZorvaIsRecorderCategory(device->szCategory) != 0) {
        r.i32(&device->iIpcNum, "ipcNum");
        // The number of cameras to read comes from the entries of "ipcList" and not from "ipcNum",
        // so the loop follows the list that was delivered even if the two numbers differ.
        const int count = r.count("devId", "ipcList");
        for (int i = 0; i < count; ++i) {
            auto* channel = new KXWZorvaChannel_s();
            r.text(channel->szDeviceName, "deviceName", "ipcList", i);
            r.text(channel->szDevId, "devId", "ipcList", i);
            // A result of 0 means that the list has taken the pointer, and this code lets go of
            // it. On another result the object still belongs to this loop and must be deleted
            // here, or it would leak.
            if (device->channels.Add(channel) != 0) {
                delete channel;
            }
        }
    } else if (KXWZorvaIsVideoPointCategory(device->szCategory) != 0) {
        r.text(device->szProtocol, "protocol");
        r.i32(&device->iChannel, "channel");
        r.i32(&device->iRemoved, "removed");
    }
    return 0;
}

// The name is stored once the id has been accepted. Each step runs while rc is not negative, so
// the first refusal is the code that is returned.
int KXWCOMMHLZORVA::ModifyDeviceDetails(const char* devId, const char* deviceName,
                                        KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || devId == nullptr || deviceName == nullptr) {
        return -1;
    }
    const char* m = "modifyDeviceDetails";
    const int commId = KXWCOMMUNICATION::GenCommID();
    int rc = comm->SetStringValue(commId, devId, "devId", m);
    if (rc >= 0) {
        rc |= comm->SetStringValue(commId, deviceName, "deviceName", m);
    }
    if (rc < 0) {
        return rc;
    }
    return submit("ModifyDeviceDetails", "devId deviceName", receiver, commId);
}

// The ids are stored first and the target project after them, once the whole list has been
// accepted. The position in the vector becomes the index in "devIdList", so the order is kept and
// duplicates are sent as they are.
int KXWCOMMHLZORVA::MoveDeviceListToProject(std::vector<std::string> devIds, const char* projectId,
                                            KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || projectId == nullptr) {
        return -1;
    }
    const char* m = "moveDeviceListToProject";
    const int commId = KXWCOMMUNICATION::GenCommID();
    int rc = storeDeviceIds(comm, commId, devIds, m);
    if (rc >= 0) {
        rc |= comm->SetStringValue(commId, projectId, "projectId", m);
    }
    if (rc < 0) {
        return rc;
    }
    return submit("MoveDeviceListToProject", "devIdList projectId", receiver, commId);
}

// Works like MoveDeviceListToProject, with the region as the target. The values are stored under a
// different method name, which has to match between the ids and the region.
int KXWCOMMHLZORVA::MoveDeviceListToRegion(std::vector<std::string> devIds, const char* regionId,
                                           KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || regionId == nullptr) {
        return -1;
    }
    const char* m = "moveDeviceListToRegion";
    const int commId = KXWCOMMUNICATION::GenCommID();
    int rc = storeDeviceIds(comm, commId, devIds, m);
    if (rc >= 0) {
        rc |= comm->SetStringValue(commId, regionId, "regionId", m);
    }
    if (rc < 0) {
        return rc;
    }
    return submit("MoveDeviceListToRegion", "devIdList regionId", receiver, commId);
}

// start and limit choose the page, and the project is required. mac and deviceCode are optional
// filters, with null meaning "don't filter"; an empty text is not null and is stored.
int KXWCOMMHLZORVA::GetDeviceList(const char* projectId, int start, int limit,
                                  KXWMsgQueue* receiver, const char* mac, const char* deviceCode) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || projectId == nullptr) {
        return -1;
    }
    const char* m = "getDeviceList";
    const int commId = KXWCOMMUNICATION::GenCommID();
    int rc = comm->SetIntValue(commId, start, "start", m);
    rc |= comm->SetIntValue(commId, limit, "limit", m);
    // The filters go into the group "filterAnd", apart from the paging values at the top level.
    // The descriptor shows the same nesting with its parentheses, so a new filter has to be added
    // in both places.
    rc |= comm->SetStringValueInGroup(commId, projectId, "projectId", "filterAnd", m);
    if (mac != nullptr && rc >= 0) {
        rc |= comm->SetStringValueInGroup(commId, mac, "ethernet", "filterAnd", m);
    }
    if (deviceCode != nullptr && rc >= 0) {
        rc |= comm->SetStringValueInGroup(commId, deviceCode, "deviceCode", "filterAnd", m);
    }
    if (rc < 0) {
        return rc;
    }
    return submit("GetDeviceList", "start limit filterAnd ( projectId ethernet deviceCode )",
                  receiver, commId);
}

// Appends the rows of one page to the caller's list without emptying it first, so pages can be
// collected in one list. total is read from its own key and isn't compared with the number of
// rows. Failed reads don't change the result, which is 0 once the arguments are accepted.
int KXWCOMMHLZORVA::OnGetDeviceList(int commId, KXArrayList<KXWZorvaDevice_s>* devices,
                                    int32_t* total) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || devices == nullptr || total == nullptr) {
        return -1;
    }
    ZorvaReplyReader r(comm, commId, "getDeviceList");
    r.i32(total, "total");
    const char* g = "list";
    // Rows are counted by their "devId" entries, and the same index then picks the other fields of
    // the row.
    const int count = r.count("devId", g);
    for (int i = 0; i < count; ++i) {
        auto* device = new KXWZorvaDevice_s();
        r.text(device->szDevId, "devId", g, i);
        r.text(device->szDeviceName, "deviceName", g, i);
        r.i32(&device->iStatus, "deviceStatus", g, i);
        r.text(device->szDeviceType, "deviceType", g, i);
        // List rows name the address "ipAddress" and the MAC "macAddress", while the details reply
        // uses other keys for the same fields, so the two readers can't share their key names.
        r.text(device->szIp, "ipAddress", g, i);
        r.text(device->szDeviceModel, "deviceModel", g, i);
        r.text(device->szMac, "macAddress", g, i);
        if (devices->Add(device) != 0) {
            delete device;
        }
    }
    return 0;
}

int KXWCOMMHLZORVA::GetDeviceInfoByMac(const char* mac, KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || mac == nullptr) {
        return -1;
    }
    const int commId = KXWCOMMUNICATION::GenCommID();
    const int rc = comm->SetStringValue(commId, mac, "deviceMac", "getDeviceInfoByMac");
    if (rc < 0) {
        return rc;
    }
    return submit("GetDeviceInfoByMac", "deviceMac ", receiver, commId);
}

// Unlike the details reader, this one joins the results of its reads, so a single failed field
// makes the return value negative. The remaining fields are still read, and the record may be
// partly filled when an error comes back.
int KXWCOMMHLZORVA::OnGetDeviceInfoByMac(int commId, KXWZorvaDeviceInfo_s* device) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || device == nullptr) {
        return -1;
    }
    ZorvaReplyReader r(comm, commId, "getDeviceInfoByMac");
    int rc = r.text(device->szDevId, "devId");
    rc |= r.text(device->szDeviceName, "deviceName");
    rc |= r.text(device->szParentId, "parentId");
    rc |= r.text(device->szProjectId, "projectId");
    rc |= r.text(device->szRegionId, "regionId");
    rc |= r.text(device->szCategory, "deviceCatagory");
    rc |= r.text(device->szDeviceType, "deviceType");
    rc |= r.text(device->szDeviceModel, "deviceModel");
    rc |= r.text(device->szFirmVersion, "firmVersion");
    rc |= r.text(device->szHardVersion, "hardVersion");
    rc |= r.text(device->szMac, "ethernet");
    rc |= r.text(device->szIp, "ip");
    return rc;
}

int KXWCOMMHLZORVA::SyncDevInfo(const char* projectId, KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || projectId == nullptr) {
        return -1;
    }
    const int commId = KXWCOMMUNICATION::GenCommID();
    const int rc = comm->SetStringValue(commId, projectId, "projectId", "syncDevInfo");
    if (rc < 0) {
        return rc;
    }
    return submit("SyncDevInfo", "projectId ", receiver, commId);
}

// The request carries no values, so the descriptor is empty and there is no storing step that
// could fail. The fresh commId is still needed to match the reply to the request.
int KXWCOMMHLZORVA::SyncDevInfoStatus(KXWMsgQueue* receiver) {
    return submit("SyncDevInfoStatus", "", receiver, KXWCOMMUNICATION::GenCommID());
}

// The progress number is passed on as the reply gives it, without a range check or rounding.
int KXWCOMMHLZORVA::OnSyncDevInfoStatus(int commId, int32_t* percent) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || percent == nullptr) {
        return -1;
    }
    ZorvaReplyReader r(comm, commId, "syncDevInfoStatus");
    return r.i32(percent, "percent");
}

// The three values are stored in turn until one is refused. Storing a password can give a positive
// result, so the tests look for negative values and must not be changed to compare with 0.
int KXWCOMMHLZORVA::CheckDevice(const char* devId, const char* username, const char* password,
                                KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || devId == nullptr || username == nullptr || password == nullptr) {
        return -1;
    }
    const char* m = "checkDevice";
    const int commId = KXWCOMMUNICATION::GenCommID();
    int rc = comm->SetStringValue(commId, devId, "devId", m);
    if (rc >= 0) {
        rc |= comm->SetStringValue(commId, username, "username", m);
    }
    if (rc >= 0) {
        rc |= comm->SetStringValue(commId, password, "password", m);
    }
    if (rc < 0) {
        return rc;
    }
    return submit("CheckDevice", "devId username password ", receiver, commId);
}

// projectId is required, while devId and regionId narrow the result. A null devId or a negative
// regionId leaves that filter out; regionId 0 is a real value and is sent.
int KXWCOMMHLZORVA::GetMonitorDeviceInfoByPage(const char* devId, const char* projectId,
                                               int regionId, int start, int limit,
                                               KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || projectId == nullptr) {
        return -1;
    }
    const char* m = "getMonitorDeviceInfoByPage";
    const int commId = KXWCOMMUNICATION::GenCommID();
    int rc = comm->SetIntValue(commId, start, "start", m);
    rc |= comm->SetIntValue(commId, limit, "limit", m);
    // The descriptor grows along with the stored values, so it names exactly the filters that are
    // in use. With a null devId and regionId 5 it ends as "start limit filterAnd ( projectId
    // regionId )".
    std::string descriptor = "start limit filterAnd (";
    if (devId != nullptr) {
        rc |= comm->SetStringValueInGroup(commId, devId, "devId", "filterAnd", m);
        descriptor += " devId";
    }
    rc |= comm->SetStringValueInGroup(commId, projectId, "projectId", "filterAnd", m);
    descriptor += " projectId";
    if (regionId >= 0) {
        rc |= comm->SetIntValueInGroup(commId, regionId, "regionId", "filterAnd", m);
        descriptor += " regionId";
    }
    // Closes the group opened in the starting text. Further filters must be added before this
    // point to stay inside "filterAnd".
    descriptor += " )";
    if (rc < 0) {
        return rc;
    }
    return submit("GetMonitorDeviceInfoByPage", descriptor.c_str(), receiver, commId);
}

// Asks for the whole project: null and -1 are the values that switch off the device and region
// filters, which leaves "start limit filterAnd ( projectId )".
int KXWCOMMHLZORVA::GetMonitorDeviceInfoByPage(const char* projectId, int start, int limit,
                                               KXWMsgQueue* receiver) {
    return GetMonitorDeviceInfoByPage(nullptr, projectId, -1, start, limit, receiver);
}

// Rows are added behind what the vector already holds. As with the device list, total comes from
// its own key, and a failed read of a single field neither drops the row nor changes the result of
// 0.
int KXWCOMMHLZORVA::OnGetMonitorDeviceInfoByPage(int commId,
                                                 std::vector<KXWZorvaMonitorDevice_s>* devices,
                                                 int32_t* total) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || devices == nullptr || total == nullptr) {
        return -1;
    }
    ZorvaReplyReader r(comm, commId, "getMonitorDeviceInfoByPage");
    const char* g = "list";
    const int count = r.count("devId", g);
    r.i32(total, "total");
    for (int i = 0; i < count; ++i) {
        // A new object for each row keeps values of the previous device from showing up where a
        // read fails.
        KXWZorvaMonitorDevice_s device{};
        r.text(device.szDevId, "devId", g, i);
        r.text(device.szDeviceName, "deviceName", g, i);
        r.text(device.szServiceId, "serviceId", g, i);
        r.i32(&device.iProductId, "productId", g, i);
        r.text(device.szProductName, "productName", g, i);
        r.i32(&device.iAvailPackageNum, "availPackageNum", g, i);
        r.text(device.szParentId, "parentId", g, i);
        r.text(device.szParentName, "parentName", g, i);
        r.i32(&device.iDeviceStatus, "deviceStatus", g, i);
        r.text(device.szDeviceType, "deviceType", g, i);
        char end[kTimestampTextSize] = {};
        // The text is converted when the read gives 0; otherwise the field keeps its starting
        // value. strtoll is used because a time in milliseconds such as 1700000000000 is far
        // beyond the 32-bit limit of 2147483647. Text without leading digits converts to 0.
        if (r.text(end, "serviceEndTimestamp", g, i) == 0) {
            device.llServiceEnd = std::strtoll(end, nullptr, 10);
        }
        r.i32(&device.iRemainTime, "remainTime", g, i);
        r.i32(&device.iStorageStatus, "storageStatus", g, i);
        devices->push_back(device);
    }
    return 0;
}

// Null and empty are treated differently: a null argument is refused with -1, while an empty one
// is a legal way to leave that key out of the request.
int KXWCOMMHLZORVA::GetDownLoadUrl(const char* videoDevId, const char* storageDevId,
                                   const char* storageType, const char* sessionId,
                                   KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || videoDevId == nullptr || storageDevId == nullptr ||
        storageType == nullptr || sessionId == nullptr) {
        return -1;
    }
    const char* m = "getDownLoadUrl";
    const int commId = KXWCOMMUNICATION::GenCommID();
    int rc = 0;
    std::string descriptor;
    // The order of this table is the order in which values are stored and keys are named. A new
    // parameter needs a row here and a place in the null check above.
    const std::pair<const char*, const char*> values[] = {
        {videoDevId, "videoDevId"},
        {storageDevId, "storageDevId"},
        {storageType, "storageType"},
        {sessionId, "sessionId"},
    };
    for (const auto& [value, key] : values) {
        // Storing the value and adding its key happen together, so the descriptor doesn't name a
        // key that was skipped. With an empty storageType it names videoDevId, storageDevId and
        // sessionId. If all four are empty, the descriptor stays empty and the request is still
        // submitted.
        if (!isEmpty(value) && rc >= 0) {
            rc |= comm->SetStringValue(commId, value, key, m);
            appendKey(&descriptor, key);
        }
    }
    if (rc < 0) {
        return rc;
    }
    return submit("GetDownLoadUrl", descriptor.c_str(), receiver, commId);
}

// The buffer comes in as a plain pointer, so its size must be passed along; the other text reads
// take it from the array itself. A size of 0 is refused because not even a terminator would fit.
int KXWCOMMHLZORVA::OnGetDownLoadUrl(int commId, char* url, size_t size) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || url == nullptr || size == 0) {
        return -1;
    }
    ZorvaReplyReader r(comm, commId, "getDownLoadUrl");
    return r.text(url, size, "url");
}
