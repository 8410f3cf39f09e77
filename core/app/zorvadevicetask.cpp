/*
 * Copies a cached device record into a view that outlives the cache lock, and builds the route a
 * device request is sent with. ZorvaViewDevice ties the parts together: the header's template
 * takes the lock, looks the id up, runs Fill on the record and unlocks. The lock, unlock and find
 * functions are the only places here that touch the device list context.
 */
#include "core/app/zorvadevicetask.h"

#include <cstdio>
#include <cstring>

#include "core/store/zorvadevicelistcontext.h"

void ZorvaDeviceView::Fill(const IPCDevice& device) {
    link = device.ShareCommHL();
    // snprintf cuts an id that does not fit and still terminates the copy.
    std::snprintf(cloudId, sizeof(cloudId), "%s", device.GetCloudDeviceID());
    std::snprintf(parentId, sizeof(parentId), "%s", device.GetParentID());
    type = device.GetType();
    ptz = device.IsPtzSupported(-1);
    microphone = device.HasMicrophone();
    speaker = device.HasSpeaker();
    soundAlarm = device.IsSeparateSoundAlarmSupported();
    lightAlarm = device.IsSeparateLightAlarmSupported();
    nightVisionRange = device.ImageCapability.night_vision_modes != 0;
    storageAboveV1 = device.IsStorageApiAboveV1();
    separateWideDynamic = device.IsBacklightCoexistence() != 0;
    smartWhiteLight = device.ImageCapability.smart_white_lamp_supported != 0;
    lamp = device.ImageCapability.infrared_lamp != 0 || device.ImageCapability.white_lamp != 0;
    ptzCapability = device.PtzCapability;
}

KXWIPCRoute_s ZorvaDeviceRoute(const char* parentId, int sectionFlag) {
    KXWIPCRoute_s route{};
    route.iPassthroughMode = 1;
    route.iChannel = -1;
    // A null parent id becomes empty text, because "%s" must not be given a null pointer.
    std::snprintf(route.szParentId, sizeof(route.szParentId), "%s",
                  parentId != nullptr ? parentId : "");
    route.iViaRecorder = sectionFlag;
    std::snprintf(route.szSubDevice, sizeof(route.szSubDevice), "-1");
    return route;
}

int ZorvaLockDevices(ZorvaDeviceListContext* devices) {
    return devices->LockDevices();
}

void ZorvaUnlockDevices(ZorvaDeviceListContext* devices) {
    devices->UnlockDevices();
}

// The pointer is good only while the caller holds lock 0.
IPCDevice* ZorvaFindDevice(ZorvaDeviceListContext* devices, const char* deviceId) {
    return devices->GetDevice(deviceId, 0, 1);
}

int ZorvaViewDevice(ZorvaDeviceListContext* devices, const char* deviceId, ZorvaDeviceView* view) {
    // When the id is not found, the view keeps its former contents.
    return ZorvaWithDevice(devices, deviceId, [view](IPCDevice* device) { view->Fill(*device); });
}
