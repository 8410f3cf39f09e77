#pragma once

// Fixture PTZ devices for the PTZ dialog's parts: a cached record built by a test's own setup,
// preset and tour records, and lookups of the parts' children by object name.
#include "tests/ui/preview/preview_fixture.h"

#include <QWidget>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace previewtest {

constexpr char kPtzDevice[] = "cam-ptz-0123456789abcdef";

inline IPCPRESET_s presetRecord(int id, const std::string& name, int readOnly = 0) {
    IPCPRESET_s preset;
    preset.id = id;
    preset.readOnly = readOnly;
    std::snprintf(preset.name, sizeof(preset.name), "%s", name.c_str());
    return preset;
}

inline KXWPTZTourInfo_s tourRecord(int id, const std::string& name) {
    KXWPTZTourInfo_s tour{};
    tour.id = id;
    std::snprintf(tour.name, sizeof(tour.name), "%s", name.c_str());
    return tour;
}

template <class T = QWidget>
T* childOf(const QObject* parent, const char* name) {
    T* found = parent->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

class PtzFixture : public PreviewFixture {
protected:
    // Caches a PTZ device; `setup` fills the record first.
    void addPtzDevice(const std::function<void(IPCDevice*)>& setup,
                      const std::string& id = kPtzDevice) {
        auto* record = new IPCDevice();
        record->SetCloudDeviceID(id.c_str());
        record->PtzCapability.preset_supported = 1;
        record->PtzCapability.tour_supported = 1;
        record->PtzCapability.park_supported = 1;
        if (setup) {
            setup(record);
        }
        ASSERT_EQ(devices_->AddDeviceRecord(id.c_str(), record, 1), 0);
    }
    // Reads or changes the cached record under the cache's lock.
    void withCached(const std::function<void(IPCDevice*)>& use,
                    const std::string& id = kPtzDevice) {
        ASSERT_EQ(devices_->LockDevices(), 0);
        IPCDevice* device = devices_->GetDevice(id.c_str(), 0, 0);
        if (device != nullptr) {
            use(device);
        }
        devices_->UnlockDevices();
        ASSERT_NE(device, nullptr) << id;
    }
    static void addPresets(IPCDevice* device, const std::vector<IPCPRESET_s>& presets) {
        for (const IPCPRESET_s& preset : presets) {
            device->GetPresetList()->Add(new IPCPRESET_s(preset));
        }
    }
    static void addTours(IPCDevice* device, const std::vector<KXWPTZTourInfo_s>& tours) {
        for (const KXWPTZTourInfo_s& tour : tours) {
            device->GetPtzTourList()->Add(new KXWPTZTourInfo_s(tour));
        }
    }
};

}  // namespace previewtest
