// The park settings panel, offscreen, over fixture device records on the stand-in of the
// application API: the modes the device offers, the targets of each mode, the wait time's
// range, Save and Cancel, and a cache that Save leaves alone.
#include "tests/ui/preview/ptz_fixture.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

#include <functional>
#include <memory>
#include <vector>

#include "ui/preview/previewparksettingwidget.h"

namespace {

using previewtest::kPtzDevice;
using previewtest::presetRecord;
using previewtest::tourRecord;

// What a fixture camera can park on and what it is set to.
struct ParkSetup {
    bool presetMode = true;
    bool tourMode = true;
    int rangeMin = 0;
    int rangeMax = 0;
    KXWParkConfig_s config{1, 60, 4, 2};
    std::vector<IPCPRESET_s> presets{presetRecord(1, "door"), presetRecord(2, "yard"),
                                     presetRecord(33, "far"), presetRecord(32, "roof")};
    std::vector<KXWPTZTourInfo_s> tours{tourRecord(1, "north"), tourRecord(2, "south")};
};

std::vector<std::pair<QString, int>> itemsOf(const QComboBox* box) {
    std::vector<std::pair<QString, int>> items;
    for (int i = 0; i < box->count(); ++i) {
        items.emplace_back(box->itemText(i), box->itemData(i).toInt());
    }
    return items;
}

class ParkPanelTest : public previewtest::PtzFixture {
protected:
    void open(const ParkSetup& setup) {
        addPtzDevice([&](IPCDevice* d) {
            d->PtzCapability.park_support_modes[PreviewParkSettingWidget::kModeTour] =
                setup.tourMode ? 1 : 0;
            d->PtzCapability.park_support_modes[PreviewParkSettingWidget::kModePreset] =
                setup.presetMode ? 1 : 0;
            d->PtzCapability.park_time_range[0] = setup.rangeMin;
            d->PtzCapability.park_time_range[1] = setup.rangeMax;
            d->ParkConfig = setup.config;
            addPresets(d, setup.presets);
            addTours(d, setup.tours);
        });
        openPanel();
    }
    void openPanel() {
        panel_ = std::make_unique<PreviewParkSettingWidget>(kPtzDevice, -1, nullptr);
        done_ =
            std::make_unique<QSignalSpy>(panel_.get(), &KXTitleAbstractWidget::signalSimulateDone);
        panel_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel_.get()));
    }
    // Steps the mode box to the entry of that mode with the arrow keys.
    void pickMode(int mode) {
        QComboBox* box = panel_->comboBoxParkMode;
        const int to = box->findData(mode);
        ASSERT_GE(to, 0) << mode;
        for (int i = 0; i < 4 && box->currentIndex() < to; ++i) {
            QTest::keyClick(box, Qt::Key_Down);
        }
        for (int i = 0; i < 4 && box->currentIndex() > to; ++i) {
            QTest::keyClick(box, Qt::Key_Up);
        }
        ASSERT_EQ(box->currentIndex(), to);
    }
    KXWParkConfig_s cachedConfig() {
        KXWParkConfig_s config{};
        withCached([&](IPCDevice* d) { config = *d->GetParkConfig(); });
        return config;
    }

    std::unique_ptr<PreviewParkSettingWidget> panel_;
    std::unique_ptr<QSignalSpy> done_;
};

TEST_F(ParkPanelTest, OffersTheModesTheDeviceSupports) {
    // Both modes in the order preset, tour; a device with only "tour" offers only "巡航扫描"
    // and fills its targets only for a configured tour with an id.
    struct Row {
        bool preset;
        bool tour;
        KXWParkConfig_s config;
        std::vector<std::pair<QString, int>> modes;
        QString targetLabel;
        std::vector<std::pair<QString, int>> targets;
    };
    const QString presetMode = QStringLiteral("预置点");
    const QString tourMode = QStringLiteral("巡航扫描");
    const Row rows[] = {
        {true,
         true,
         {1, 60, 4, 2},
         {{presetMode, 4}, {tourMode, 3}},
         QStringLiteral("守望预置点"),
         {{"door", 1}, {"yard", 2}, {"roof", 32}}},
        {false,
         true,
         {1, 60, 3, 2},
         {{tourMode, 3}},
         QStringLiteral("守望巡航扫描"),
         {{"north", 1}, {"south", 2}}},
        {false, true, {1, 60, 3, 0}, {{tourMode, 3}}, QStringLiteral("守望预置点"), {}},
        {true,
         false,
         {1, 60, 4, 1},
         {{presetMode, 4}},
         QStringLiteral("守望预置点"),
         {{"door", 1}, {"yard", 2}, {"roof", 32}}},
    };
    int index = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(index);
        ParkSetup setup;
        setup.presetMode = row.preset;
        setup.tourMode = row.tour;
        setup.config = row.config;
        SetUp();
        open(setup);
        EXPECT_EQ(itemsOf(panel_->comboBoxParkMode), row.modes);
        EXPECT_EQ(panel_->labelParkID->text(), row.targetLabel);
        EXPECT_EQ(itemsOf(panel_->comboBoxParkID), row.targets);
        EXPECT_TRUE(panel_->btnSave->isEnabled());
        ++index;
    }
}

TEST_F(ParkPanelTest, ActionIdZeroShowsPresetTargets) {
    // A configured tour without an id shows the presets, none above 32, and the mode box
    // selects the tour mode.
    ParkSetup setup;
    setup.config = {1, 60, 3, 0};
    open(setup);
    EXPECT_EQ(panel_->comboBoxParkMode->currentData().toInt(), 3);
    EXPECT_EQ(panel_->labelParkID->text(), QStringLiteral("守望预置点"));
    EXPECT_EQ(itemsOf(panel_->comboBoxParkID),
              (std::vector<std::pair<QString, int>>{{"door", 1}, {"yard", 2}, {"roof", 32}}));
}

TEST_F(ParkPanelTest, SwitchingModesRefillsTargets) {
    // Each switch refills the target box and its label and selects the configured id again.
    ParkSetup setup;
    setup.config = {1, 60, 3, 2};
    open(setup);
    EXPECT_EQ(panel_->labelParkID->text(), QStringLiteral("守望巡航扫描"));
    EXPECT_EQ(panel_->comboBoxParkID->currentText(), QStringLiteral("south"));
    for (int round = 0; round < 2; ++round) {
        pickMode(4);
        EXPECT_EQ(panel_->labelParkID->text(), QStringLiteral("守望预置点"));
        EXPECT_EQ(panel_->comboBoxParkID->count(), 3);
        EXPECT_EQ(panel_->comboBoxParkID->currentData().toInt(), 2);
        EXPECT_EQ(panel_->comboBoxParkID->currentText(), QStringLiteral("yard"));
        pickMode(3);
        EXPECT_EQ(panel_->labelParkID->text(), QStringLiteral("守望巡航扫描"));
        EXPECT_EQ(itemsOf(panel_->comboBoxParkID),
                  (std::vector<std::pair<QString, int>>{{"north", 1}, {"south", 2}}));
        EXPECT_EQ(panel_->comboBoxParkID->currentData().toInt(), 2);
    }
}

TEST_F(ParkPanelTest, WaitTimeRange) {
    // The device's "park_time_range" bounds the wait time; without one the form's 5-720
    // stands, and the configured time is clamped into it.
    struct Row {
        int min;
        int max;
        int configured;
        int wantMin;
        int wantMax;
        int wantValue;
    };
    const Row rows[] = {{10, 3600, 100, 10, 3600, 100},
                        {0, 0, 900, 5, 720, 720},
                        {0, 0, 1, 5, 720, 5},
                        {30, 60, 5, 30, 60, 30}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.max);
        SetUp();
        ParkSetup setup;
        setup.rangeMin = row.min;
        setup.rangeMax = row.max;
        setup.config.park_time = row.configured;
        open(setup);
        EXPECT_EQ(panel_->spinBoxTime->minimum(), row.wantMin);
        EXPECT_EQ(panel_->spinBoxTime->maximum(), row.wantMax);
        EXPECT_EQ(panel_->spinBoxTime->value(), row.wantValue);
        EXPECT_EQ(panel_->label_2->text(), QStringLiteral("(5-720)"));
    }
}

TEST_F(ParkPanelTest, SaveHandsTheChoiceBackAndLeavesTheCache) {
    // Save ends with 1 and hands over the mode, target and wait time with the record's on/off
    // state; the cached record keeps its configuration until the device has taken the new one.
    ParkSetup setup;
    setup.rangeMin = 5;
    setup.rangeMax = 600;
    setup.config = {1, 60, 4, 1};
    open(setup);
    pickMode(3);
    QTest::keyClick(panel_->comboBoxParkID, Qt::Key_Down);
    EXPECT_EQ(panel_->comboBoxParkID->currentData().toInt(), 2);
    panel_->spinBoxTime->selectAll();
    QTest::keyClicks(panel_->spinBoxTime, QStringLiteral("120"));
    KXWParkConfig_s chosen{};
    EXPECT_FALSE(panel_->parkConfig(&chosen));
    QTest::mouseClick(panel_->btnSave, Qt::LeftButton);
    ASSERT_EQ(done_->count(), 1);
    EXPECT_EQ(done_->at(0).at(0).toInt(), 1);
    ASSERT_TRUE(panel_->parkConfig(&chosen));
    EXPECT_EQ(chosen.enabled, 1);
    EXPECT_EQ(chosen.action_mode, 3);
    EXPECT_EQ(chosen.action_id, 2);
    EXPECT_EQ(chosen.park_time, 120);
    const KXWParkConfig_s cached = cachedConfig();
    EXPECT_EQ(cached.enabled, 1);
    EXPECT_EQ(cached.park_time, 60);
    EXPECT_EQ(cached.action_mode, 4);
    EXPECT_EQ(cached.action_id, 1);
}

TEST_F(ParkPanelTest, EmptyTargetSavesIdZeroAndCancelGivesTwo) {
    // A tour mode without tours saves action id 0; Cancel ends with 2 and hands nothing over.
    ParkSetup setup;
    setup.presetMode = false;
    setup.tours.clear();
    setup.config = {0, 30, 3, 5};
    open(setup);
    EXPECT_EQ(panel_->comboBoxParkID->count(), 0);
    QTest::mouseClick(panel_->btnSave, Qt::LeftButton);
    KXWParkConfig_s chosen{};
    ASSERT_TRUE(panel_->parkConfig(&chosen));
    EXPECT_EQ(chosen.action_mode, 3);
    EXPECT_EQ(chosen.action_id, 0);
    EXPECT_EQ(chosen.park_time, 30);

    openPanel();
    QTest::mouseClick(panel_->btnCancel, Qt::LeftButton);
    ASSERT_EQ(done_->count(), 1);
    EXPECT_EQ(done_->at(0).at(0).toInt(), 2);
    EXPECT_FALSE(panel_->parkConfig(&chosen));
}

TEST_F(ParkPanelTest, WithoutDeviceRecordNothingToChoose) {
    // A device that is not cached: empty choices, and Save cannot be pressed.
    openPanel();
    EXPECT_FALSE(panel_->hasDevice());
    EXPECT_EQ(panel_->comboBoxParkMode->count(), 0);
    EXPECT_EQ(panel_->comboBoxParkID->count(), 0);
    EXPECT_FALSE(panel_->btnSave->isEnabled());
    QTest::mouseClick(panel_->btnSave, Qt::LeftButton);
    EXPECT_EQ(done_->count(), 0);
    KXWParkConfig_s chosen{};
    EXPECT_FALSE(panel_->parkConfig(&chosen));
}

}  // namespace
