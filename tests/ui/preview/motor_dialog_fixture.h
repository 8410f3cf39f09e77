#pragma once

// The PTZ dialog over a wall whose window 3 shows a fixture device: the wall's real controller
// answers the dialog's capability questions from the cached record and the tree entry, the
// recording stand-in of the application API takes the requests, and the dialog's key-repeat
// clock is the test's.
// The wall's fixtures bring the core's headers before Qt's.
#include "tests/ui/videowall/windowcontroller_fakes.h"

#include "tests/ui/preview/ptz_fixture.h"

#include <QLabel>
#include <QListWidget>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/ui/support/toasts.h"
#include "ui/preview/previewmotorcontroldialog.h"
#include "ui/preview/previewpopupwindowwithsharpcorner.h"

namespace previewtest {

constexpr char kMotorDevice[] = "cam-motor-fedcba9876543210";
constexpr unsigned kDialogWindow = 3;

// What the fixture device can do.
struct MotorSetup {
    bool ptz = true;
    bool presets = true;
    bool tours = true;
    bool park = true;
    bool reset = true;
};

class MotorDialogFixture : public PreviewFixture {
protected:
    void SetUp() override {
        PreviewFixture::SetUp();
        world_ = std::make_unique<walltest::WallWorld>();
        api().coreObjects().deviceList = world_->devices.get();
        wall_ = std::make_unique<ZorvaWindowController>(1);
        world_->attach(wall_.get());
    }
    void TearDown() override {
        dialog_.reset();
        uitest::dropToasts();
        wall_.reset();
        PreviewFixture::TearDown();
        world_.reset();
    }

    // Caches the device, puts it into the wall's window 3; `extra` fills the record.
    void addMotorDevice(const MotorSetup& setup,
                        const std::function<void(IPCDevice&)>& extra = nullptr,
                        const std::string& id = kMotorDevice) {
        world_->addTreeDevice(id.c_str());
        world_->addRecord(id.c_str(), [&](IPCDevice& d) {
            if (setup.ptz) {
                d.GetModuleSpec()->ptz = 1;
                d.GetPtzCapability()->preset_supported = setup.presets ? 1 : 0;
                d.GetPtzCapability()->calibrate_supported = setup.reset ? 1 : 0;
            } else {
                d.GetModuleSpec()->motor = 1;
                d.GetMotorCapability()->preset = setup.presets ? 1 : 0;
                d.GetMotorCapability()->calibrate = setup.reset ? 1 : 0;
            }
            d.GetPtzCapability()->tour_supported = setup.tours ? 1 : 0;
            d.GetPtzCapability()->park_supported = setup.park ? 1 : 0;
            if (extra) {
                extra(d);
            }
        });
        world_->assign(&world_->config->preview, kDialogWindow, id.c_str());
    }
    // Reads or changes the cached record under the cache's lock.
    void withRecord(const std::function<void(IPCDevice&)>& use,
                    const std::string& id = kMotorDevice) {
        ASSERT_EQ(world_->devices->LockDevices(), 0);
        IPCDevice* device = world_->devices->GetDevice(id.c_str(), 0, 0);
        if (device != nullptr) {
            use(*device);
        }
        world_->devices->UnlockDevices();
        ASSERT_NE(device, nullptr) << id;
    }
    static void putPresets(IPCDevice& device, const std::vector<IPCPRESET_s>& presets) {
        device.GetPresetList()->Clear();
        for (const IPCPRESET_s& preset : presets) {
            device.GetPresetList()->Add(new IPCPRESET_s(preset));
        }
    }
    static void putTours(IPCDevice& device, const std::vector<KXWPTZTourInfo_s>& tours) {
        device.GetPtzTourList()->Clear();
        for (const KXWPTZTourInfo_s& tour : tours) {
            device.GetPtzTourList()->Add(new KXWPTZTourInfo_s(tour));
        }
    }

    // Makes the dialog over the test's wall and clock, and shows it for the device.
    void openDialog(const std::string& id = kMotorDevice) {
        // The wall must show the device, or every capability answer is false.
        ASSERT_EQ(wall_->FindWindowByDeviceID(id.c_str()), static_cast<int>(kDialogWindow)) << id;
        dialog_ = std::make_unique<PreviewMotorControlDialog>(nullptr);
        dialog_->setWindowController(wall_.get());
        dialog_->setTickSource([this] { return tick_; });
        timeLimits_ = std::make_unique<QSignalSpy>(
            dialog_.get(), &PreviewMotorControlDialog::signalUpdateTimeLimit);
        indicators_ = std::make_unique<QSignalSpy>(
            dialog_.get(), &PreviewMotorControlDialog::signalShowDirectionIndicator);
        dialog_->resetPanelLayout();
        dialog_->showForDevice(id.c_str());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog_.get()));
    }

    // Posts a result and pumps events until `taken` holds.
    void post(uint32_t id, int code, int textId, int64_t value,
              const std::function<bool()>& taken) {
        ASSERT_NE(id, 0u);
        ASSERT_EQ(api().postResult(id, code, textId, value), 0);
        ASSERT_TRUE(testenv::eventually(
            [&] {
                QApplication::processEvents();
                return taken();
            },
            10000));
        QApplication::processEvents();
    }
    // Answers the last load of the presets (or tours) with success and waits for the rows.
    void answerPresetLoad(int rows) {
        // Every fill leaves the "no presets" text behind, also one without rows.
        post(lastIdOf("ZorvaAppDeviceLoadTourInfos"), 0, 0, 0, [&] {
            return dialog_->presetPointListWidget->count() == rows &&
                   dialog_->labelPresetPointListTips->text() == QStringLiteral("无预置点");
        });
    }
    void answerTourLoad(int rows) {
        post(lastIdOf("ZorvaAppDevGetParkTourInfo"), 0, 0, 0,
             [&] { return dialog_->tourListWidget->count() == rows; });
    }
    // The id the stand-in handed to the last call of that function: scripted before the call.
    uint32_t lastIdOf(const char* function) {
        auto found = scripted_.find(function);
        return found != scripted_.end() ? found->second : 0;
    }
    // Scripts the id of the next call of that function, remembered by name.
    uint32_t scriptId(const char* function, int submitCode = 0) {
        const uint32_t id = nextId_++;
        api().scriptSubmit(function, submitCode, id);
        scripted_[function] = id;
        return id;
    }

    std::unique_ptr<walltest::WallWorld> world_;
    std::unique_ptr<ZorvaWindowController> wall_;
    std::unique_ptr<PreviewMotorControlDialog> dialog_;
    std::unique_ptr<QSignalSpy> timeLimits_;
    std::unique_ptr<QSignalSpy> indicators_;
    int64_t tick_ = 100000;
    std::map<std::string, uint32_t> scripted_;
    uint32_t nextId_ = 0x02000001u;
};

}  // namespace previewtest
