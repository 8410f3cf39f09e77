// Device binding by QR or bar code and the monitor list of the hosted service.

#include <string>

#include "comm/engine/kxwcommunication.h"
#include "comm/server/kxwcommhlzorvacloud.h"
#include "comm/server/kxwzorvareplyreader.h"

namespace {

constexpr const char* kList = "list";
// Has to match the group word in the descriptor of GetMonitorList.
constexpr const char* kFilter = "filterAnd";

// The four values of a bind request under the code's key; the OR of the stores.
int storeBind(KXWCOMMUNICATION* comm, int commId, const char* method, const char* codeKey,
              const char* projectId, const char* code, const char* devUserName,
              const char* devPassword) {
    int rc = comm->SetStringValue(commId, projectId, "projectId", method);
    rc |= comm->SetStringValue(commId, code, codeKey, method);
    rc |= comm->SetStringValue(commId, devUserName, "devUserName", method);
    rc |= comm->SetStringValue(commId, devPassword, "devPassword", method);
    return rc;
}

// The shorter counterpart of storeBind for the status requests, which carry no device login. The
// same pairing of key and descriptor applies.
int storeStatus(KXWCOMMUNICATION* comm, int commId, const char* method, const char* codeKey,
                const char* projectId, const char* code) {
    int rc = comm->SetStringValue(commId, projectId, "projectId", method);
    rc |= comm->SetStringValue(commId, code, codeKey, method);
    return rc;
}

// Shared by both status replies, which differ only in the method name. The callers pass GetComm()
// straight in, so the null check for it happens here along with the outputs. The size must be at
// least 1.
int readStatus(KXWCOMMUNICATION* comm, int commId, const char* method, int32_t* online,
               int32_t* bindStatus, char* deviceType, size_t size) {
    if (comm == nullptr || online == nullptr || bindStatus == nullptr || deviceType == nullptr ||
        size == 0) {
        return -1;
    }
    ZorvaReplyReader r(comm, commId, method);
    // The three reads are independent: when one fails the others still run, so some outputs may be
    // filled although the result is negative.
    int rc = r.i32(online, "online");
    rc |= r.i32(bindStatus, "bindStatus");
    rc |= r.text(deviceType, size, "deviceType");
    return rc;
}

}  // namespace

// Binding takes two steps: this call sends the request, and OnBindByQRCode later reads the device
// id from the reply with the same commId and method name. The project, code and login are handed
// to the stores without a check of their own.
int KXWCOMMHLZORVACLOUD::BindByQRCode(const char* projectId, const char* qrCode,
                                      const char* devUserName, const char* devPassword,
                                      KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int commId = KXWCOMMUNICATION::GenCommID();
    const int rc = storeBind(comm, commId, "bindByQRCode", "qrCode", projectId, qrCode, devUserName,
                             devPassword);
    // A negative store result is returned as it is and nothing is submitted. Zero or a positive
    // value lets the request go out, and the caller then gets the result of submitHosted.
    return rc < 0 ? rc
                  : submitHosted("BindByQRCode", "projectId qrCode devUserName devPassword",
                                 receiver, commId);
}

// The same flow as BindByQRCode with another method name and code key. The reply has to be read
// with OnBindByBarCode, because the reader looks values up under the method name.
int KXWCOMMHLZORVACLOUD::BindByBarCode(const char* projectId, const char* barCode,
                                       const char* devUserName, const char* devPassword,
                                       KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int commId = KXWCOMMUNICATION::GenCommID();
    const int rc = storeBind(comm, commId, "bindByBarCode", "barCode", projectId, barCode,
                             devUserName, devPassword);
    return rc < 0 ? rc
                  : submitHosted("BindByBarCode", "projectId barCode devUserName devPassword",
                                 receiver, commId);
}

// The answer is read with OnGetDeviceStatusByQRCode, which looks it up under the method name used
// here.
int KXWCOMMHLZORVACLOUD::GetDeviceStatusByQRCode(const char* projectId, const char* qrCode,
                                                 KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int commId = KXWCOMMUNICATION::GenCommID();
    const int rc =
        storeStatus(comm, commId, "getDeviceStatusByQRCode", "qrCode", projectId, qrCode);
    return rc < 0 ? rc
                  : submitHosted("GetDeviceStatusByQRCode", "projectId qrCode", receiver, commId);
}

int KXWCOMMHLZORVACLOUD::GetDeviceStatusByBarCode(const char* projectId, const char* barCode,
                                                  KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int commId = KXWCOMMUNICATION::GenCommID();
    const int rc =
        storeStatus(comm, commId, "getDeviceStatusByBarCode", "barCode", projectId, barCode);
    return rc < 0 ? rc
                  : submitHosted("GetDeviceStatusByBarCode", "projectId barCode", receiver, commId);
}

// Asks for one page of a region's devices. Neither start nor limit is checked for its range, in
// contrast to the alarm queries, so the caller has to pass sensible values.
int KXWCOMMHLZORVACLOUD::GetMonitorList(const char* projectId, int32_t regionId, int32_t start,
                                        int32_t limit, KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const char* m = "getMonitorList";
    const int commId = KXWCOMMUNICATION::GenCommID();
    // Start is stored as a plain integer here, while the alarm log queries store theirs as a long.
    int rc = comm->SetIntValue(commId, start, "start", m);
    rc |= comm->SetIntValue(commId, limit, "limit", m);
    // The project and the region go into the filter group, not to the top level, which is why the
    // descriptor puts them in brackets after filterAnd.
    rc |= comm->SetStringValueInGroup(commId, projectId, "projectId", kFilter, m);
    rc |= comm->SetIntValueInGroup(commId, regionId, "regionId", kFilter, m);
    return rc < 0 ? rc
                  : submitHosted("GetMonitorList", "start limit filterAnd ( projectId regionId )",
                                 receiver, commId);
}

// Yields the id of the bound device. A size of 0 is refused because not even the terminator would
// fit.
int KXWCOMMHLZORVACLOUD::OnBindByQRCode(int commId, char* out, size_t size) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || out == nullptr || size == 0) {
        return -1;
    }
    ZorvaReplyReader r(comm, commId, "bindByQRCode");
    return r.text(out, size, "devId");
}

int KXWCOMMHLZORVACLOUD::OnBindByBarCode(int commId, char* out, size_t size) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || out == nullptr || size == 0) {
        return -1;
    }
    ZorvaReplyReader r(comm, commId, "bindByBarCode");
    return r.text(out, size, "devId");
}

// Needs no check of its own, since readStatus refuses a null communication object and null outputs
// with -1.
int KXWCOMMHLZORVACLOUD::OnGetDeviceStatusByQRCode(int commId, int32_t* online, int32_t* bindStatus,
                                                   char* deviceType, size_t size) {
    return readStatus(GetComm(), commId, "getDeviceStatusByQRCode", online, bindStatus, deviceType,
                      size);
}

int KXWCOMMHLZORVACLOUD::OnGetDeviceStatusByBarCode(int commId, int32_t* online,
                                                    int32_t* bindStatus, char* deviceType,
                                                    size_t size) {
    return readStatus(GetComm(), commId, "getDeviceStatusByBarCode", online, bindStatus, deviceType,
                      size);
}

// Appends one page of devices to the list and reads the total beside it. Failed reads of single
// fields do not change the return value.
int KXWCOMMHLZORVACLOUD::OnGetMonitorList(int commId, KXArrayList<KXWZorvaDevice_s>* devices,
                                          int32_t* total) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || devices == nullptr || total == nullptr) {
        return 0;
    }
    ZorvaReplyReader r(comm, commId, "getMonitorList");
    // The entries are counted by their devId, so that field decides how often the loop runs. A
    // count of 0 or less adds nothing.
    const int count = r.count("devId", kList);
    // The total stands outside the list and is read once, whether or not the page has entries. Its
    // result code is dropped.
    r.i32(total, "total");
    for (int i = 0; i < count; ++i) {
        auto* device = new KXWZorvaDevice_s();
        // Each field is read on its own and no code is looked at, so a device that lacks a model
        // or an address still gets into the list with whatever could be read.
        r.text(device->szDevId, "devId", kList, i);
        r.text(device->szDeviceName, "deviceName", kList, i);
        r.text(device->szParentId, "parentId", kList, i);
        r.text(device->szProtocol, "protocol", kList, i);
        r.i32(&device->iStatus, "deviceStatus", kList, i);
        r.text(device->szDeviceType, "deviceType", kList, i);
        r.text(device->szIp, "ipAddress", kList, i);
        r.text(device->szDeviceModel, "deviceModel", kList, i);
        r.text(device->szMac, "macAddress", kList, i);
        // The list owns what it accepts; a refused device is released here.
        if (devices->Add(device) != 0) {
            delete device;
        }
    }
    return 0;
}
