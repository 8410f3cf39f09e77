// The PTZ dialog's lists against a thread that rewrites the cached record 10 000 times under
// the cache's lock, as the executor's tasks do: every read of the presets, tours and park on the
// GUI thread works on a copy taken under that lock (clean under ThreadSanitizer and
// AddressSanitizer), and each list shows one whole state of the record.
#include "tests/ui/preview/motor_dialog_fixture.h"
#include "tests/ui/support/offscreenapplication.h"

#include <QCheckBox>

#include <atomic>
#include <set>
#include <thread>

namespace {

using previewtest::kMotorDevice;
using previewtest::presetRecord;
using previewtest::tourRecord;

// This program has no Qt test main: the application object is made here, offscreen.
const testing::Environment* const kApplication = testing::AddGlobalTestEnvironment(
    new uitest::OffscreenApplication("ui_preview_concurrency_tests"));

class MotorDialogRaceTest : public previewtest::MotorDialogFixture {};

TEST_F(MotorDialogRaceTest, ListsReadWhileTheExecutorRewritesTheRecord) {
    addMotorDevice(previewtest::MotorSetup{}, [](IPCDevice& d) {
        putPresets(d, {presetRecord(1, "门口")});
        putTours(d, {tourRecord(1, "a")});
    });
    openDialog();
    ZorvaDeviceListContext* devices = world_->devices.get();
    constexpr int kRewrites = 10000;
    std::atomic<int> done{0};
    std::thread executor([devices, &done] {
        for (int i = 0; i < kRewrites; ++i) {
            // Odd rounds hold three presets, two tours and park on; even rounds one of each.
            const bool odd = (i % 2) == 1;
            devices->LockDevices();
            IPCDevice* device = devices->GetDevice(kMotorDevice, 0, 0);
            if (device != nullptr) {
                if (odd) {
                    putPresets(*device, {presetRecord(1, "门口"), presetRecord(2, "院子"),
                                         presetRecord(3, "车库")});
                    putTours(*device, {tourRecord(1, "a"), tourRecord(2, "b")});
                    *device->GetParkConfig() = KXWParkConfig_s{1, 30, 4, 2};
                } else {
                    putPresets(*device, {presetRecord(1, "门口")});
                    putTours(*device, {tourRecord(1, "a")});
                    *device->GetParkConfig() = KXWParkConfig_s{0, 30, 4, 1};
                }
            }
            devices->UnlockDevices();
            done.store(i + 1);
        }
    });
    std::set<int> presetRows;
    std::set<int> tourRows;
    int reads = 0;
    while (done.load() < kRewrites) {
        dialog_->reloadPresetList();
        dialog_->reloadTourList();
        dialog_->updateParkButton();
        dialog_->hasRunningTour();
        presetRows.insert(dialog_->presetPointListWidget->count());
        tourRows.insert(dialog_->tourListWidget->count());
        ++reads;
    }
    executor.join();
    EXPECT_GT(reads, 0);
    // Only whole states: one or three presets, one or two tours.
    for (int rows : presetRows) {
        EXPECT_TRUE(rows == 1 || rows == 3) << rows;
    }
    for (int rows : tourRows) {
        EXPECT_TRUE(rows == 1 || rows == 2) << rows;
    }
    // The last rewrite (an odd round) is what the lists show now.
    dialog_->reloadPresetList();
    dialog_->reloadTourList();
    dialog_->updateParkButton();
    EXPECT_EQ(dialog_->presetPointListWidget->count(), 3);
    EXPECT_EQ(dialog_->tourListWidget->count(), 2);
    EXPECT_TRUE(dialog_->checkBoxPark->isChecked());
    EXPECT_EQ(dialog_->checkBoxPark->toolTip(), QStringLiteral("点击关闭守望\n正在守望“院子”"));
}

}  // namespace
