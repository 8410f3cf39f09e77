/*
 * Builds camera records from a few switches and serves them to the popups through the single
 * application API double. A CameraSetup becomes an IPCDevice in makeDevice, addDevice puts that
 * into the fixture's list, and SetUp has pointed the double's core objects at that list, so a
 * dialog must be created after its device was added. Requests are then only recorded: a test reads
 * them with countOf and lastOf and completes them with answer.
 */
#pragma once

// Fixture device records for the preview page's popups: a device list context that the
// recording stand-in of the application API hands out, records built from a short description,
// and helpers that answer a request and pump events until the screen has taken the answer.
#include "comm/device/kxwipcrecords.h"
#include "core/store/zorvadevicelistcontext.h"
#include "records/ipcdevice.h"

#include <QApplication>
#include <QThread>
#include <QTimer>
#include <QTranslator>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/appapidouble.h"
#include "support/eventually.h"
#include "tests/ui/client_resources.h"
#include "ui/app/zorvaappglobals.h"
#include "ui/kit/kxtoastdialog.h"

namespace previewtest {

using uitest::AppApiDouble;

constexpr char kDevice[] = "cam-image-settings-01";

// What a fixture camera reports and holds.
struct CameraSetup {
    bool corridor = true;
    bool zoom = true;
    bool focus = true;
    bool iris = true;
    bool multiSensor = false;
    bool daynightSubdivision = false;
    bool limited = false;
    // In field order this is mode 1, rotation 0, flip 0, 21600 s to 64800 s, then 1, 2, 3. Both
    // times are multiples of 1800 s, so rounding down to half hours leaves them alone.
    KXWImageSwitch_s imageSwitch{1, 0, 0, 6 * 3600, 18 * 3600, 1, 2, 3};
    int luma = 11;
    int contrast = 22;
    int saturation = 33;
    int sharpness = 44;
};

// The scene's settings record: every word distinct, the four picture values as given.
inline KXWImageSettings_s settingsOf(const CameraSetup& setup) {
    KXWImageSettings_s settings;
    std::vector<int32_t> words(sizeof(settings) / sizeof(int32_t));
    for (size_t i = 0; i < words.size(); ++i) {
        // Word 0 is 500, word 1 is 501 and so on, all above the sliders' limit of 100, so a write
        // that drops or moves a field shows up when whole records are compared.
        words[i] = static_cast<int32_t>(500 + i);
    }
    std::memcpy(&settings, words.data(), sizeof(settings));
    settings.luma = setup.luma;
    settings.contrast = setup.contrast;
    settings.saturation = setup.saturation;
    settings.sharpness = setup.sharpness;
    return settings;
}

inline std::vector<int32_t> wordsOf(const KXWImageSettings_s& settings) {
    std::vector<int32_t> words(sizeof(settings) / sizeof(int32_t));
    std::memcpy(words.data(), &settings, sizeof(settings));
    return words;
}

// The caller owns the returned record. Switches that are off mostly write 0 or leave the
// constructor's value.
inline IPCDevice* makeDevice(const CameraSetup& setup) {
    auto* device = new IPCDevice();
    device->ModuleSpec.corridor_mode = setup.corridor ? 1 : 0;
    device->ModuleSpec.iris_first = setup.iris ? 1 : 0;
    device->ModuleSpec.multi_sensor = setup.multiSensor ? 1 : 0;
    device->ModuleSpec.daynight_subdivision = setup.daynightSubdivision ? 1 : 0;
    if (setup.focus) {
        device->ModuleSpec.image_capability = 1;
        device->ModuleSpec.image_list = 16;
        device->ImageCapability.focus_supported = 1;
    }
    // Zoom is expressed differently by kind: a limited channel gets the ptz flag, other cameras an
    // upper zoom range of 1.0.
    if (setup.limited) {
        device->ThirdPartyChannel = 1;
        device->ModuleSpec.ptz = setup.zoom ? 1 : 0;
    } else if (setup.zoom) {
        device->PtzCapability.position_zoom_range[1] = 1.0f;
    }
    device->ImageSwitch = setup.imageSwitch;
    const KXWImageSettings_s settings = settingsOf(setup);
    std::memcpy(&device->ImageOption, &settings, sizeof(settings));
    return device;
}

class PreviewFixture : public testing::Test {
protected:
    static void SetUpTestSuite() {
        initClientResources();
        initClientTranslations();
        translator().load(QStringLiteral("ZorvaUtility_zh.qm"), QStringLiteral(":/ZorvaUtility"),
                          QString(), QString());
        QCoreApplication::installTranslator(&translator());
        ZorvaAppGlobals::instance()->init();
    }
    static void TearDownTestSuite() { QCoreApplication::removeTranslator(&translator()); }
    // A function-local static outlives each suite, so the object removed at the end is the one
    // that was installed.
    static QTranslator& translator() {
        static QTranslator t;
        return t;
    }
    void SetUp() override {
        api().reset();
        devices_ = std::make_unique<ZorvaDeviceListContext>();
        api().coreObjects().deviceList = devices_.get();
    }
    void TearDown() override {
        KXToastDialog* toast = KXToastDialog::instance();
        // The toast is a singleton and would still be visible in the next case. Its timeouts are
        // run by hand, at most 20 times so that a timer that stays active cannot hang the test.
        for (int i = 0; i < 20 && toast->timer()->isActive(); ++i) {
            toast->slotTimeOut();
        }
        // The list is destroyed with the fixture object, after TearDown, and the double would
        // otherwise keep a dangling pointer.
        api().coreObjects().deviceList = nullptr;
    }

    static AppApiDouble& api() { return AppApiDouble::instance(); }

    void addDevice(const CameraSetup& setup, const std::string& id = kDevice) {
        ASSERT_EQ(devices_->AddDeviceRecord(id.c_str(), makeDevice(setup), 1), 0);
    }
    // Replaces the cached record, as a read-back from the device would.
    void storeOnDevice(const CameraSetup& setup, const std::string& id = kDevice) {
        IPCDevice* fresh = makeDevice(setup);
        ASSERT_EQ(devices_->LockDevices(), 0);
        IPCDevice* cached = devices_->GetDevice(id.c_str(), 0, 0);
        ASSERT_NE(cached, nullptr);
        // Only these three blocks are copied, in place. Changes to `limited`, to the zoom range or
        // to focus_supported do not reach the cached record.
        cached->ModuleSpec = fresh->ModuleSpec;
        cached->ImageSwitch = fresh->ImageSwitch;
        cached->ImageOption = fresh->ImageOption;
        devices_->UnlockDevices();
        delete fresh;
    }

    size_t countOf(const char* function) { return api().callsOf(function).size(); }
    uitest::ApiCall lastOf(const char* function) {
        const auto calls = api().callsOf(function);
        EXPECT_FALSE(calls.empty()) << function;
        // EXPECT does not stop the test, so an empty call is returned instead of reading the back
        // of an empty vector.
        return calls.empty() ? uitest::ApiCall{} : calls.back();
    }

    // Posts a result for the id and pumps events until `taken` holds.
    template <typename Taken>
    void answer(uint32_t id, int code, int textId, Taken taken) {
        ASSERT_EQ(api().postResult(id, code, textId, 0), 0);
        // `taken` must be false before the answer: if it already holds, the wait can end before
        // the result has arrived.
        ASSERT_TRUE(testenv::eventually(
            [&] {
                QApplication::processEvents();
                return taken();
            },
            10000));
        QApplication::processEvents();
    }
    // Pumps events long enough for a posted result to have arrived, for checks that nothing
    // happened.
    static void drain() {
        // There is no condition to wait for when nothing should happen, so this spends at least 30
        // x 5 = 150 ms.
        for (int i = 0; i < 30; ++i) {
            QApplication::processEvents();
            QThread::msleep(5);
        }
    }

    std::unique_ptr<ZorvaDeviceListContext> devices_;
};

}  // namespace previewtest
