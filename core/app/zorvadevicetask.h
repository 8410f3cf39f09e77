#pragma once

// What the device tasks share: the copy of a cached device record that one request needs, and
// the route every device task sends with.
//
// A cached record may be evicted (and freed) by any insertion into the device cache, and its
// link may be replaced, as soon as the cache's lock 0 is let go. So a device task keeps only the
// device id, copies what a send needs under lock 0 (ZorvaDeviceView, which also holds the link
// for the request in flight), and finds the record again under lock 0 to store a reply.

#include <cstdint>
#include <memory>

#include "comm/device/kxwipcrecords.h"
#include "records/ipcdevice.h"

class ZorvaAppContextInternal;
class ZorvaDeviceListContext;

// The copy of a cached record that one device request needs.
struct ZorvaDeviceView {
    // Holds the link while a request of it is in flight (a replaced link stays alive for it).
    std::shared_ptr<KXWCOMMHLIPC> link;
    char cloudId[IPC_ID_SIZE] = {};
    char parentId[IPC_ID_SIZE] = {};
    int32_t type = 0;
    bool ptz = false;
    bool microphone = false;
    bool speaker = false;
    bool soundAlarm = false;
    bool lightAlarm = false;
    bool nightVisionRange = false;
    bool storageAboveV1 = false;
    bool separateWideDynamic = false;
    bool smartWhiteLight = false;
    bool lamp = false;
    KXWPTZCapability_s ptzCapability = {};

    // Copies from the record; the caller holds lock 0.
    void Fill(const IPCDevice& device);
};

// The route of every device task: through the platform (mode 1), the device itself (channel
// -1), the record's parent id, the per-channel-section flag, no share and sub-device "-1".
KXWIPCRoute_s ZorvaDeviceRoute(const char* parentId, int sectionFlag);

// Runs `fn` on the cached record of `deviceId` under lock 0, the record touched. 0, or -6 when
// there is no device list context or it does not hold the id (fn is then not called).
template <typename Fn>
int ZorvaWithDevice(ZorvaDeviceListContext* devices, const char* deviceId, Fn&& fn);

int ZorvaLockDevices(ZorvaDeviceListContext* devices);
void ZorvaUnlockDevices(ZorvaDeviceListContext* devices);
IPCDevice* ZorvaFindDevice(ZorvaDeviceListContext* devices, const char* deviceId);

template <typename Fn>
int ZorvaWithDevice(ZorvaDeviceListContext* devices, const char* deviceId, Fn&& fn) {
    if (devices == nullptr || deviceId == nullptr || deviceId[0] == '\0') {
        return -6;
    }
    ZorvaLockDevices(devices);
    IPCDevice* device = ZorvaFindDevice(devices, deviceId);
    if (device != nullptr) {
        fn(device);
    }
    ZorvaUnlockDevices(devices);
    return device != nullptr ? 0 : -6;
}

// Fills the view of the cached device; 0, or -6 when it is not cached.
int ZorvaViewDevice(ZorvaDeviceListContext* devices, const char* deviceId, ZorvaDeviceView* view);
