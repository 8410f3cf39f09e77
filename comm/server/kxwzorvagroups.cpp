// Tour groups of the video wall: list, page through a group's devices, add, change, delete.

#include <string>

#include "comm/engine/kxwcommunication.h"
#include "comm/server/kxwcommhlzorva.h"
#include "comm/server/kxwzorvareplyreader.h"

namespace {

using zorvareply::kResultList;

// The group values of an add or a change: name, screens, interval and the first `count` ids
// as elements of "devIdList". The OR of the stores (stopping at the first refusal).
int storeGroup(KXWCOMMUNICATION* comm, int commId, const char* method, const char* name,
               int screenCount, int touringInterval, const char (*devIds)[64], int count) {
    // Each store's code is merged with OR, which keeps the sign bit: 0 | -1 is -1, so one refusal
    // leaves rc negative and the callers need only one sign test.
    int rc = comm->SetStringValue(commId, name, "deviceGroupName", method);
    if (rc >= 0) {
        rc |= comm->SetIntValue(commId, screenCount, "screenCount", method);
    }
    if (rc >= 0) {
        rc |= comm->SetIntValue(commId, touringInterval, "touringInterval", method);
    }
    // The loop index is also the element's position in the stored array, so the ids keep the
    // caller's order. If the store at index 1 of 3 is refused, index 2 is not tried. With a count
    // of 0 devIds is never read, which is why it may then be null.
    for (int i = 0; i < count && rc >= 0; ++i) {
        rc |= comm->SetStringArrayValue(commId, devIds[i], i, "devIdList", method);
    }
    return rc;
}

// Shared by the add and change replies, which both yield one group id. The callers pass GetComm()
// straight in, so the null test for it sits here.
int readGroupId(KXWCOMMUNICATION* comm, int commId, const char* method, int32_t* deviceGroupId) {
    if (comm == nullptr || deviceGroupId == nullptr) {
        return -1;
    }
    // These methods' "result" is the reply's top-level object.
    ZorvaReplyReader r(comm, commId, method);
    // The -1 stands where the list readers below pass an entry index, since this id is a single
    // value of the reply.
    return r.i32(deviceGroupId, "deviceGroupId", kResultList, -1);
}

}  // namespace

// Yields the larger of the last device's orderId and the number of devices held: three devices
// whose last orderId is 7 give 7, and with a last orderId of 2 they give 3. Only the last entry is
// looked at, so the list has to stay in ascending order for that to be the highest position.
int32_t KXWZorvaTourGroupNextOrderId(const KXArrayList<KXWZorvaTourGroupDevice_s>& devices) {
    const int32_t count = devices.Count();
    if (count <= 0) {
        return 0;
    }
    const KXWZorvaTourGroupDevice_s* last = devices.Get(count - 1);
    return last != nullptr && last->orderId > count ? last->orderId : count;
}

int KXWCOMMHLZORVA::GetDeviceGroupList(KXWMsgQueue* receiver) {
    if (GetComm() == nullptr) {
        return -1;
    }
    return submit("GetDeviceGroupList", "", receiver, KXWCOMMUNICATION::GenCommID());
}

// Appends to the caller's list without clearing it, so a list that is reused keeps its earlier
// groups in front.
int KXWCOMMHLZORVA::OnGetDeviceGroupList(int commId, KXArrayList<KXWZorvaTourGroup_s>* groups) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || groups == nullptr) {
        return -1;
    }
    ZorvaReplyReader r(comm, commId, "getDeviceGroupList");
    const char* g = "deviceGroupList";
    const int count = r.count("deviceGroupId", g);
    int rc = 0;
    for (int i = 0; i < count; ++i) {
        auto* group = new KXWZorvaTourGroup_s();
        // A field that fails to read makes the result negative but does not stop the loop. The
        // group is still added, so the list can hold entries even when the return value is an
        // error.
        rc |= r.i32(&group->deviceGroupId, "deviceGroupId", g, i);
        rc |= r.text(group->deviceGroupName, "deviceGroupName", g, i);
        rc |= r.i32(&group->screenCount, "screenCount", g, i);
        rc |= r.i32(&group->touringInterval, "touringInterval", g, i);
        rc |= r.i32(&group->deviceGroupSize, "deviceGroupSize", g, i);
        // A return of 0 means the list has taken the record; otherwise it still belongs to this
        // loop and must be deleted here.
        if (groups->Add(group) != 0) {
            delete group;
            rc |= -1;
        }
    }
    return rc;
}

int KXWCOMMHLZORVA::GetDeviceListInGroup(int deviceGroupId, int orderId, int limit,
                                         KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const char* m = "getDeviceListInGroup";
    // The values and the request are tied together by this id, so every store and the submit must
    // use the same one.
    const int commId = KXWCOMMUNICATION::GenCommID();
    int rc = comm->SetIntValue(commId, deviceGroupId, "deviceGroupId", m);
    if (rc >= 0) {
        rc |= comm->SetIntValue(commId, orderId, "orderId", m);
    }
    if (rc >= 0) {
        rc |= comm->SetIntValue(commId, limit, "limit", m);
    }
    if (rc < 0) {
        return rc;
    }
    // The operation name is the table's key, while the values were stored under the method name.
    // The second argument has to name exactly the keys stored above.
    return submit("GetDeviceListInGroup", "deviceGroupId orderId limit", receiver, commId);
}

int KXWCOMMHLZORVA::OnGetDeviceListInGroup(int commId,
                                           KXArrayList<KXWZorvaTourGroupDevice_s>* devices,
                                           int32_t* currentOrderId) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || devices == nullptr || currentOrderId == nullptr) {
        return -1;
    }
    ZorvaReplyReader r(comm, commId, "getDeviceListInGroup");
    // The page's position is read outside the device loop, so it is attempted even when the page
    // holds no devices.
    int rc = r.i32(currentOrderId, "currentOrderId");
    const char* g = "deviceList";
    const int count = r.count("devId", g);
    for (int i = 0; i < count; ++i) {
        auto* device = new KXWZorvaTourGroupDevice_s();
        rc |= r.text(device->devId, "devId", g, i);
        rc |= r.text(device->deviceName, "deviceName", g, i);
        rc |= r.i32(&device->orderId, "orderId", g, i);
        rc |= r.text(device->projectName, "projectName", g, i);
        rc |= r.text(device->regionName, "regionName", g, i);
        // Same ownership rule as for the groups: a refused record is freed here, and the remaining
        // devices are still read.
        if (devices->Add(device) != 0) {
            delete device;
            rc |= -1;
        }
    }
    return rc;
}

int KXWCOMMHLZORVA::AddDeviceGroup(const char* deviceGroupName, int screenCount,
                                   int touringInterval, const char (*devIds)[64], int deviceCount,
                                   KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    // An empty group is allowed: a count of 0 passes even with null devIds, while a positive count
    // needs the array.
    if (comm == nullptr || deviceGroupName == nullptr || deviceCount < 0 ||
        (deviceCount > 0 && devIds == nullptr)) {
        return -1;
    }
    const int commId = KXWCOMMUNICATION::GenCommID();
    const int rc = storeGroup(comm, commId, "addDeviceGroup", deviceGroupName, screenCount,
                              touringInterval, devIds, deviceCount);
    if (rc < 0) {
        return rc;
    }
    return submit("AddDeviceGroup", "deviceGroupName screenCount touringInterval devIdList",
                  receiver, commId);
}

int KXWCOMMHLZORVA::OnAddDeviceGroup(int commId, int32_t* deviceGroupId) {
    return readGroupId(GetComm(), commId, "addDeviceGroup", deviceGroupId);
}

int KXWCOMMHLZORVA::UpdateDeviceGroup(int deviceGroupId, const char* deviceGroupName,
                                      int screenCount, int touringInterval,
                                      const char (*devIds)[64], int deviceCount,
                                      KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || deviceGroupName == nullptr || deviceCount < 0 ||
        (deviceCount > 0 && devIds == nullptr)) {
        return -1;
    }
    const char* m = "updateDeviceGroup";
    const int commId = KXWCOMMUNICATION::GenCommID();
    // The id is what sets a change apart from an add. It is stored first, and a refusal skips the
    // group values and the submit.
    int rc = comm->SetIntValue(commId, deviceGroupId, "deviceGroupId", m);
    if (rc >= 0) {
        rc |= storeGroup(comm, commId, m, deviceGroupName, screenCount, touringInterval, devIds,
                         deviceCount);
    }
    if (rc < 0) {
        return rc;
    }
    return submit("UpdateDeviceGroup",
                  "deviceGroupId deviceGroupName screenCount touringInterval devIdList", receiver,
                  commId);
}

int KXWCOMMHLZORVA::OnUpdateDeviceGroup(int commId, int32_t* deviceGroupId) {
    return readGroupId(GetComm(), commId, "updateDeviceGroup", deviceGroupId);
}

int KXWCOMMHLZORVA::DeleteDeviceGroup(int deviceGroupId, KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int commId = KXWCOMMUNICATION::GenCommID();
    const int rc = comm->SetIntValue(commId, deviceGroupId, "deviceGroupId", "deleteDeviceGroup");
    if (rc < 0) {
        return rc;
    }
    return submit("DeleteDeviceGroup", "deviceGroupId", receiver, commId);
}

// Nothing is read from the reply, so the result is 0 for any commId.
int KXWCOMMHLZORVA::OnDeleteDeviceGroup(int) {
    return 0;
}
