// The image settings popup against the recording stand-in of the application API with fixture
// device records, offscreen: the scene table, the read-back on show, the corridor, schedule and
// slider changes, the lens buttons, reset, failures and the whole device id.
#include "tests/ui/preview/preview_fixture.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>

#include <memory>
#include <string>

#include "support/qt_screenshots.h"
#include "ui/kit/kxdaynightswitchtimelinewidget.h"
#include "ui/kit/kxslideredit.h"
#include "ui/kit/kxtoastdialog.h"
#include "ui/preview/previewimagesettingdialog.h"

namespace {

using previewtest::CameraSetup;
using previewtest::kDevice;

template <class T = QWidget>
T* child(const QObject* parent, const char* name) {
    T* found = parent->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

std::string argumentOf(const uitest::ApiCall& call, size_t index) {
    return index < call.arguments.size() ? call.arguments[index] : std::string("<none>");
}

class ImageSettingDialogTest : public previewtest::PreviewFixture {
protected:
    // Creates the dialog for the device and shows it; with `readBack` it answers the switch
    // and the option reads so that the form shows the cached record.
    void open(const CameraSetup& setup, bool readBack = true, const std::string& id = kDevice) {
        addDevice(setup, id);
        dialog_ = std::make_unique<PreviewImageSettingDialog>(nullptr);
        rotations_ = std::make_unique<QSignalSpy>(
            dialog_.get(), &PreviewImageSettingDialog::signaleUpdateRotateType);
        timeLimits_ = std::make_unique<QSignalSpy>(
            dialog_.get(), &PreviewImageSettingDialog::signalUpdateTimeLimit);
        dialog_->setDeviceId(QString::fromStdString(id));
        dialog_->show();
        QApplication::processEvents();
        if (readBack && !setup.limited) {
            finishReadBack();
        }
    }
    // Answers the pending switch read and the option read that follows it.
    void finishReadBack() {
        ASSERT_GE(countOf("ZorvaAppDeviceGetImageSwitch"), 1u);
        const size_t optionReads = countOf("ZorvaAppDeviceGetImageOption");
        answer(api().lastRequestId(), 0, 0,
               [&] { return countOf("ZorvaAppDeviceGetImageOption") > optionReads; });
        answer(api().lastRequestId(), 0, 0, [&] { return !dialog_->isLoading(); });
    }
    QComboBox* corridor() { return child<QComboBox>(dialog_.get(), "comboBoxCorridorMode"); }
    QComboBox* mode() { return child<QComboBox>(dialog_.get(), "comboBoxSwitchMode"); }
    KXSliderEdit* slider(const char* name) { return child<KXSliderEdit>(dialog_.get(), name); }
    QPushButton* button(const char* name) { return child<QPushButton>(dialog_.get(), name); }
    // Arrow keys on a combo, as a user steps through its entries. Each step sends and puts
    // the overlay up, which disables the form, so a test takes one step per change.
    void stepCombo(QComboBox* combo, int to) {
        for (int i = 0; i < 4 && combo->currentIndex() < to; ++i) {
            QTest::keyClick(combo, Qt::Key_Down);
        }
        for (int i = 0; i < 4 && combo->currentIndex() > to; ++i) {
            QTest::keyClick(combo, Qt::Key_Up);
        }
        EXPECT_EQ(combo->currentIndex(), to);
    }
    std::vector<int32_t> sentSwitch() {
        return wordsOfText(argumentOf(lastOf("ZorvaAppDeviceSetImageSwitch"), 1));
    }
    static std::vector<int32_t> wordsOfText(const std::string& text) {
        std::vector<int32_t> words;
        if (text.size() < 2 || text.front() != '[' || text.back() != ']') {
            return words;
        }
        const QStringList parts =
            QString::fromStdString(text.substr(1, text.size() - 2)).split(QLatin1Char(','));
        for (const QString& part : parts) {
            words.push_back(part.toInt());
        }
        return words;
    }
    QString toastText() {
        KXToastDialog* toast = KXToastDialog::instance();
        return toast->isVisible() ? toast->textLabel()->text() : QString();
    }

    std::unique_ptr<PreviewImageSettingDialog> dialog_;
    std::unique_ptr<QSignalSpy> rotations_;
    std::unique_ptr<QSignalSpy> timeLimits_;
};

TEST_F(ImageSettingDialogTest, SceneKindTable) {
    // Mode 1 and 2 give day/night scenes, separate ones for a subdivided device; mode 0 and
    // anything else the common scene.
    struct Row {
        int mode;
        bool subdivided;
        bool day;
        int scene;
    };
    const Row rows[] = {{1, true, true, 3},   {1, true, false, 4},  {1, false, true, 1},
                        {1, false, false, 2}, {2, true, true, 5},   {2, true, false, 6},
                        {2, false, true, 1},  {2, false, false, 2}, {0, true, true, 0},
                        {0, false, false, 0}, {7, true, true, 0}};
    for (const Row& row : rows) {
        EXPECT_EQ(PreviewImageSettingDialog::sceneKindFor(row.mode, row.subdivided, row.day),
                  row.scene)
            << row.mode << " " << row.subdivided << " " << row.day;
    }
}

TEST_F(ImageSettingDialogTest, DayNightButtonsReadTheSceneOfTheirKind) {
    // Through the form: the day and night buttons ask for the scene that the table gives, for
    // a multi-sensor, a day/night-subdivided and a plain device in modes 1 and 2.
    struct Row {
        bool multiSensor;
        bool subdivision;
        int mode;
        int day;
        int night;
    };
    const Row rows[] = {{true, false, 1, 3, 4},
                        {false, true, 2, 5, 6},
                        {false, false, 1, 1, 2},
                        {false, false, 2, 1, 2}};
    int index = 0;
    for (const Row& row : rows) {
        CameraSetup setup;
        setup.multiSensor = row.multiSensor;
        setup.daynightSubdivision = row.subdivision;
        setup.imageSwitch.switch_mode = row.mode;
        const std::string id = "cam-scenes-" + std::to_string(index++);
        open(setup, true, id);
        EXPECT_EQ(argumentOf(lastOf("ZorvaAppDeviceGetImageOption"), 1), std::to_string(row.day));
        QTest::mouseClick(button("btnNightSetting"), Qt::LeftButton);
        EXPECT_EQ(argumentOf(lastOf("ZorvaAppDeviceGetImageOption"), 1), std::to_string(row.night));
        answer(api().lastRequestId(), 0, 0, [&] { return !dialog_->isLoading(); });
        QTest::mouseClick(button("btnDaySetting"), Qt::LeftButton);
        EXPECT_EQ(argumentOf(lastOf("ZorvaAppDeviceGetImageOption"), 1), std::to_string(row.day));
    }
}

TEST_F(ImageSettingDialogTest, ShowingReadsTheSwitchThenTheOptionsOfItsScene) {
    // The switch block first, then the options of its mode's scene with the overlay up the
    // whole time; a non-zero mode checks the day button; the form then shows the cached values.
    CameraSetup setup;
    setup.imageSwitch.switch_mode = 2;
    setup.multiSensor = true;
    open(setup, false);
    ASSERT_EQ(countOf("ZorvaAppDeviceGetImageSwitch"), 1u);
    EXPECT_EQ(countOf("ZorvaAppDeviceGetImageOption"), 0u);
    EXPECT_TRUE(dialog_->isLoading());
    EXPECT_FALSE(dialog_->isEnabled());
    button("btnNightSetting")->setChecked(true);
    answer(api().lastRequestId(), 0, 0,
           [&] { return countOf("ZorvaAppDeviceGetImageOption") == 1u; });
    EXPECT_TRUE(button("btnDaySetting")->isChecked());
    EXPECT_EQ(argumentOf(lastOf("ZorvaAppDeviceGetImageOption"), 1), "5");
    EXPECT_TRUE(dialog_->isLoading());
    answer(api().lastRequestId(), 0, 0, [&] { return !dialog_->isLoading(); });
    EXPECT_TRUE(dialog_->isEnabled());
    EXPECT_EQ(slider("widgetLuma")->value(), 11);
    EXPECT_EQ(slider("widgetContrast")->value(), 22);
    EXPECT_EQ(slider("widgetSaturation")->value(), 33);
    EXPECT_EQ(slider("widgetSharpness")->value(), 44);
    EXPECT_EQ(mode()->currentIndex(), 2);
    EXPECT_TRUE(child(dialog_.get(), "widgetManualOperation")->isVisible());
    // Nothing was sent back by the read-back itself.
    EXPECT_EQ(countOf("ZorvaAppDeviceSetImageSwitch"), 0u);
    EXPECT_EQ(countOf("ZorvaAppDeviceSetImageOption"), 0u);
}

TEST_F(ImageSettingDialogTest, ScheduleRowAndTimelineFollowTheMode) {
    // Mode 0 hides the schedule row; modes 1 and 2 show it, the timeline only in mode 2.
    struct Row {
        int mode;
        bool row;
        bool timeline;
    };
    const Row rows[] = {{0, false, false}, {1, true, false}, {2, true, true}};
    for (const Row& row : rows) {
        CameraSetup setup;
        setup.imageSwitch.switch_mode = row.mode;
        open(setup, true, "cam-mode-" + std::to_string(row.mode));
        EXPECT_EQ(child(dialog_.get(), "widgetScheduleSwitch")->isVisible(), row.row) << row.mode;
        EXPECT_EQ(child(dialog_.get(), "widgetDayNightSwitch")->isVisible(), row.timeline)
            << row.mode;
    }
}

TEST_F(ImageSettingDialogTest, LimitedChannelGreysTheSettingsAndKeepsTheLens) {
    // A recorder channel of another make: the five setting groups are greyed, nothing is asked
    // on show, the cached values show, and the lens buttons still send.
    CameraSetup setup;
    setup.limited = true;
    setup.luma = 61;
    open(setup);
    drain();
    EXPECT_EQ(countOf("ZorvaAppDeviceGetImageSwitch"), 0u);
    EXPECT_EQ(countOf("ZorvaAppDeviceGetImageOption"), 0u);
    EXPECT_FALSE(dialog_->isLoading());
    for (const char* name : {"widgetCorridorMode", "widgetSwitchMode", "widgetScheduleSwitch",
                             "widgetImageColor", "widgetReset"}) {
        EXPECT_FALSE(child(dialog_.get(), name)->isEnabled()) << name;
    }
    EXPECT_EQ(slider("widgetLuma")->value(), 61);
    EXPECT_TRUE(button("btnZoomIn")->isVisible());
    EXPECT_TRUE(button("btnZoomIn")->isEnabled());
    QTest::mousePress(button("btnZoomIn"), Qt::LeftButton);
    QTest::mouseRelease(button("btnZoomIn"), Qt::LeftButton);
    QTest::mousePress(button("btnIrisPlus"), Qt::LeftButton);
    QTest::mouseRelease(button("btnIrisPlus"), Qt::LeftButton);
    EXPECT_EQ(countOf("ZorvaAppMoveStepCode10"), 1u);
    EXPECT_EQ(countOf("ZorvaAppMotorStop"), 1u);
    EXPECT_EQ(countOf("ZorvaAppDevStartIris"), 1u);
    EXPECT_EQ(countOf("ZorvaAppDevStopIris"), 1u);
    // A clickable mode combo would still send: greyed, a key does nothing.
    QTest::keyClick(mode(), Qt::Key_Down);
    EXPECT_EQ(countOf("ZorvaAppDeviceSetImageSwitch"), 0u);
}

TEST_F(ImageSettingDialogTest, CorridorEntriesSendTheirRotation) {
    // Entries 0, 1 and 2 send rotate_type 0, 1 and 3; the other words go as cached.
    struct Row {
        int deviceRotation;
        int entry;
        int sent;
    };
    const Row rows[] = {{1, 0, 0}, {0, 1, 1}, {1, 2, 3}};
    int index = 0;
    for (const Row& row : rows) {
        CameraSetup setup;
        setup.imageSwitch.rotate_type = row.deviceRotation;
        open(setup, true, "cam-corridor-" + std::to_string(index++));
        const size_t before = countOf("ZorvaAppDeviceSetImageSwitch");
        stepCombo(corridor(), row.entry);
        ASSERT_EQ(countOf("ZorvaAppDeviceSetImageSwitch"), before + 1) << row.entry;
        const std::vector<int32_t> sent = sentSwitch();
        ASSERT_EQ(sent.size(), 8u);
        KXWImageSwitch_s expected = setup.imageSwitch;
        expected.rotate_type = row.sent;
        EXPECT_EQ(sent, (std::vector<int32_t>{
                            expected.switch_mode, expected.rotate_type, expected.flip_type,
                            expected.schedule_start_time, expected.schedule_end_time,
                            expected.night_vision_mode, expected.wtl_intensity_level,
                            expected.clear_licence_plate_mode}));
        EXPECT_TRUE(dialog_->isLoading());
    }
}

TEST_F(ImageSettingDialogTest, DeviceRotationTwoOrThreeShowsOff) {
    // 2 and 3 show "关闭"; 0 and 1 their own entries; the raw value goes to the page.
    const int rotations[] = {0, 1, 2, 3};
    const int entries[] = {0, 1, 2, 2};
    for (int i = 0; i < 4; ++i) {
        CameraSetup setup;
        setup.imageSwitch.rotate_type = rotations[i];
        open(setup, true, "cam-rotation-" + std::to_string(i));
        EXPECT_EQ(corridor()->currentIndex(), entries[i]);
        if (entries[i] == 2) {
            EXPECT_EQ(corridor()->currentText(), QStringLiteral("关闭"));
        }
        ASSERT_EQ(rotations_->count(), 1);
        EXPECT_EQ(rotations_->at(0).at(0).toInt(), rotations[i]);
    }
}

TEST_F(ImageSettingDialogTest, ModeChangeKeepsTheDeviceRotation) {
    // A device holding 2 (shown as "关闭"): a change of the mode alone sends 2 back, not the
    // entry's 3; after the read-back the same holds for the next change.
    CameraSetup setup;
    setup.imageSwitch.rotate_type = 2;
    setup.imageSwitch.switch_mode = 0;
    open(setup);
    stepCombo(mode(), 1);
    ASSERT_EQ(countOf("ZorvaAppDeviceSetImageSwitch"), 1u);
    EXPECT_EQ(sentSwitch().at(1), 2);
    EXPECT_EQ(sentSwitch().at(0), 1);
    setup.imageSwitch.switch_mode = 1;
    storeOnDevice(setup);
    answer(api().lastRequestId(), 0, 0,
           [&] { return countOf("ZorvaAppDeviceGetImageSwitch") == 2u; });
    finishReadBack();
    stepCombo(mode(), 0);
    ASSERT_EQ(countOf("ZorvaAppDeviceSetImageSwitch"), 2u);
    EXPECT_EQ(sentSwitch().at(1), 2);
}

TEST_F(ImageSettingDialogTest, DeviceWithoutCorridorModeSendsItsCachedRotation) {
    // No corridor mode: the row is hidden, nothing goes to the page, and a mode change sends
    // the device's own rotation, not the hidden combo's first entry.
    CameraSetup setup;
    setup.corridor = false;
    setup.imageSwitch.rotate_type = 1;
    setup.imageSwitch.switch_mode = 0;
    open(setup);
    EXPECT_FALSE(child(dialog_.get(), "widgetCorridorMode")->isVisible());
    EXPECT_EQ(rotations_->count(), 0);
    stepCombo(mode(), 1);
    ASSERT_EQ(countOf("ZorvaAppDeviceSetImageSwitch"), 1u);
    EXPECT_EQ(sentSwitch().at(1), 1);
    // Even after the hidden combo was moved (as a device shown before would leave it).
    const size_t before = countOf("ZorvaAppDeviceSetImageSwitch");
    corridor()->setCurrentIndex(2);
    ASSERT_EQ(countOf("ZorvaAppDeviceSetImageSwitch"), before + 1);
    EXPECT_EQ(sentSwitch().at(1), 1);
}

TEST_F(ImageSettingDialogTest, ScheduleSwitchSendsTheTimelineRoundedDown) {
    // Switching to "日夜定时切换" sends the timeline's times rounded down to 1800 s.
    CameraSetup setup;
    setup.imageSwitch.switch_mode = 1;
    setup.imageSwitch.schedule_start_time = 6 * 3600 + 1799;
    setup.imageSwitch.schedule_end_time = 19 * 3600 + 1000;
    open(setup);
    auto* timeline = child<KXDayNightSwitchTimelineWidget>(dialog_.get(), "widgetDayNightSwitch");
    qlonglong start = 0;
    qlonglong end = 0;
    timeline->range(start, end);
    stepCombo(mode(), 2);
    EXPECT_EQ(mode()->currentText(), QStringLiteral("日夜定时切换"));
    ASSERT_EQ(countOf("ZorvaAppDeviceSetImageSwitch"), 1u);
    const std::vector<int32_t> sent = sentSwitch();
    ASSERT_EQ(sent.size(), 8u);
    EXPECT_EQ(sent[0], 2);
    EXPECT_EQ(sent[3], 6 * 3600);
    EXPECT_EQ(sent[4], 19 * 3600);
    EXPECT_EQ(sent[3] % 1800, 0);
    EXPECT_EQ(sent[4] % 1800, 0);
    EXPECT_EQ(sent[5], 1);
    EXPECT_EQ(sent[6], 2);
    EXPECT_EQ(sent[7], 3);
    // The schedule row and timeline wait for the read-back.
    EXPECT_FALSE(timeline->isVisible());
}

TEST_F(ImageSettingDialogTest, SliderEditRefusesMoreThanOneHundred) {
    // "101" typed into a slider's box stops at "10".
    open(CameraSetup{});
    QLineEdit* box = slider("widgetContrast")->lineEdit();
    QTest::mouseClick(box, Qt::LeftButton);
    box->selectAll();
    QTest::keyClicks(box, QStringLiteral("101"));
    EXPECT_EQ(box->text(), QStringLiteral("10"));
    EXPECT_EQ(slider("widgetContrast")->value(), 10);
}

TEST_F(ImageSettingDialogTest, OneSliderReleaseSendsOneOptionWrite) {
    // A click on the groove (press and release) sends one write with the mode's scene; word
    // by word only luma, contrast, saturation and sharpness differ from the cached record.
    CameraSetup setup;
    setup.imageSwitch.switch_mode = 1;
    setup.daynightSubdivision = true;
    open(setup);
    QSlider* groove = slider("widgetSaturation")->slider();
    QTest::mouseClick(groove, Qt::LeftButton, Qt::NoModifier,
                      QPoint(groove->width() * 3 / 4, groove->height() / 2));
    ASSERT_EQ(countOf("ZorvaAppDeviceSetImageOption"), 1u);
    const uitest::ApiCall call = lastOf("ZorvaAppDeviceSetImageOption");
    EXPECT_EQ(argumentOf(call, 0), kDevice);
    EXPECT_EQ(argumentOf(call, 2), "3");
    const int saturation = slider("widgetSaturation")->value();
    EXPECT_GT(saturation, 60);
    KXWImageSettings_s expected = previewtest::settingsOf(setup);
    expected.saturation = saturation;
    EXPECT_EQ(wordsOfText(argumentOf(call, 1)), previewtest::wordsOf(expected));
    EXPECT_TRUE(dialog_->isLoading());
    answer(api().lastRequestId(), 0, 0, [&] { return !dialog_->isLoading(); });
    EXPECT_EQ(countOf("ZorvaAppDeviceSetImageOption"), 1u);

    // The box: typing a value and Enter is one more write.
    QLineEdit* box = slider("widgetLuma")->lineEdit();
    QTest::mouseClick(box, Qt::LeftButton);
    box->selectAll();
    QTest::keyClicks(box, QStringLiteral("77"));
    QTest::keyClick(box, Qt::Key_Return);
    ASSERT_EQ(countOf("ZorvaAppDeviceSetImageOption"), 2u);
    const std::vector<int32_t> words =
        wordsOfText(argumentOf(lastOf("ZorvaAppDeviceSetImageOption"), 1));
    KXWImageSettings_s typed = expected;
    typed.saturation = 33;  // the cached record was not changed by the stand-in
    typed.luma = 77;
    EXPECT_EQ(words, previewtest::wordsOf(typed));
}

TEST_F(ImageSettingDialogTest, LensButtonsSendTheirRequests) {
    // Zoom out / in: step codes 9 / 10 and the motor stop; focus and iris with -1 and +1.
    struct Row {
        const char* button;
        const char* start;
        const char* direction;  // null: no direction argument
        const char* stop;
    };
    const Row rows[] = {{"btnZoomOut", "ZorvaAppMoveStepCode9", nullptr, "ZorvaAppMotorStop"},
                        {"btnZoomIn", "ZorvaAppMoveStepCode10", nullptr, "ZorvaAppMotorStop"},
                        {"btnFocusFar", "ZorvaAppDevStartFocus", "-1", "ZorvaAppDevStopFocus"},
                        {"btnFocusNear", "ZorvaAppDevStartFocus", "1", "ZorvaAppDevStopFocus"},
                        {"btnIrisMinus", "ZorvaAppDevStartIris", "-1", "ZorvaAppDevStopIris"},
                        {"btnIrisPlus", "ZorvaAppDevStartIris", "1", "ZorvaAppDevStopIris"}};
    open(CameraSetup{});
    for (const Row& row : rows) {
        api().clearCalls();
        QTest::mousePress(button(row.button), Qt::LeftButton);
        ASSERT_EQ(api().calls().size(), 1u) << row.button;
        EXPECT_EQ(api().calls()[0].function, row.start) << row.button;
        EXPECT_EQ(argumentOf(api().calls()[0], 0), kDevice);
        if (row.direction != nullptr) {
            EXPECT_EQ(argumentOf(api().calls()[0], 1), row.direction) << row.button;
        } else {
            EXPECT_EQ(api().calls()[0].arguments.size(), 1u);
        }
        EXPECT_FALSE(dialog_->isLoading());
        QTest::mouseRelease(button(row.button), Qt::LeftButton);
        ASSERT_EQ(api().calls().size(), 2u) << row.button;
        EXPECT_EQ(api().calls()[1].function, row.stop) << row.button;
    }
    EXPECT_EQ(timeLimits_->count(), 6);
}

TEST_F(ImageSettingDialogTest, StartResultAfterReleaseIsIgnoredAndAFailedStopToasts) {
    // Press and release before the start's answer: one start, one stop and one time-limit
    // signal; the start's failure is ignored, the stop's failure shows "操作失败".
    open(CameraSetup{});
    QTest::mousePress(button("btnFocusNear"), Qt::LeftButton);
    const uint32_t startId = api().lastRequestId();
    QTest::mouseRelease(button("btnFocusNear"), Qt::LeftButton);
    const uint32_t stopId = api().lastRequestId();
    EXPECT_EQ(countOf("ZorvaAppDevStartFocus"), 1u);
    EXPECT_EQ(countOf("ZorvaAppDevStopFocus"), 1u);
    EXPECT_EQ(timeLimits_->count(), 1);
    ASSERT_NE(startId, stopId);
    ASSERT_EQ(api().postResult(startId, -1, 0, 0), 0);
    drain();
    EXPECT_EQ(toastText(), QString());
    answer(stopId, -1, 0, [&] { return !toastText().isEmpty(); });
    EXPECT_EQ(toastText(), QStringLiteral("操作失败"));
}

TEST_F(ImageSettingDialogTest, ResetRestoresTheImageConfigurationThenReadsBack) {
    // "恢复默认": kind 0 with the overlay up, then the switch read-back.
    open(CameraSetup{});
    QTest::mouseClick(button("btnResetOption"), Qt::LeftButton);
    ASSERT_EQ(countOf("ZorvaAppDevRecoverIPCConfig"), 1u);
    EXPECT_EQ(lastOf("ZorvaAppDevRecoverIPCConfig").arguments,
              (std::vector<std::string>{kDevice, "0"}));
    EXPECT_TRUE(dialog_->isLoading());
    answer(api().lastRequestId(), 0, 0,
           [&] { return countOf("ZorvaAppDeviceGetImageSwitch") == 2u; });
    EXPECT_TRUE(dialog_->isLoading());
    finishReadBack();
    EXPECT_FALSE(dialog_->isLoading());
}

TEST_F(ImageSettingDialogTest, FailedReadShowsTheCoreTextForItsId) {
    // A failed switch read: the overlay goes and the stored text shows as a toast.
    open(CameraSetup{}, false);
    api().storeText(41, -7, 0, "设备连接超时");
    answer(api().lastRequestId(), -7, 41, [&] { return !dialog_->isLoading(); });
    EXPECT_EQ(toastText(), QStringLiteral("设备连接超时"));
    EXPECT_TRUE(dialog_->isEnabled());
    EXPECT_EQ(countOf("ZorvaAppDeviceGetImageOption"), 0u);
}

TEST_F(ImageSettingDialogTest, RefusedSubmitRemovesTheOverlay) {
    // A write the core refuses (-6) gets no answer: the overlay goes at once and the core's
    // text of the code shows; the dialog stays usable.
    open(CameraSetup{});
    int code = 0;
    int type = 0;
    const QString expected = ZorvaAppGlobals::instance()->errorText(-6, &code, &type);
    ASSERT_FALSE(expected.isEmpty());
    api().scriptSubmit("ZorvaAppDeviceSetImageSwitch", -6);
    QTest::keyClick(mode(), Qt::Key_Up);
    EXPECT_EQ(countOf("ZorvaAppDeviceSetImageSwitch"), 1u);
    // Nothing reached the device: the combo shows its mode again.
    EXPECT_EQ(mode()->currentIndex(), 1);
    EXPECT_FALSE(dialog_->isLoading());
    EXPECT_TRUE(dialog_->isEnabled());
    EXPECT_EQ(toastText(), expected);
    api().scriptSubmit("ZorvaAppDeviceSetImageOption", -6);
    QSlider* groove = slider("widgetLuma")->slider();
    QTest::mouseClick(groove, Qt::LeftButton, Qt::NoModifier, QPoint(5, groove->height() / 2));
    EXPECT_EQ(countOf("ZorvaAppDeviceSetImageOption"), 1u);
    EXPECT_FALSE(dialog_->isLoading());
    EXPECT_TRUE(dialog_->isEnabled());
}

TEST_F(ImageSettingDialogTest, ShownAgainBeforeTheReadBackEndedEndsUsable) {
    // Hidden (a second click on the image button, a focus change) and shown again while the
    // read-back of the first show is still out: every read answered, the overlay is gone, the
    // form takes input and shows the device; the first show's late answers change nothing.
    // The first show's option read can outlast the second show's switch read: its answer then
    // comes while the new option read is out, which has taken its place, so a dialog that kept
    // an overlay for it keeps that overlay for good. Answered before, and failing, it must not
    // show its failure: that read no longer stands for the form.
    enum Late { kBeforeTheNewReads, kAfterTheNewSwitchRead };
    struct Row {
        const char* name;
        bool switchAnswered;  // the first show's switch read was answered before the hide
        Late late;            // when the first show's read still out is answered
        int lateCode;         // and with what: 0, or a failure
    };
    const Row rows[] = {{"switch read out", false, kBeforeTheNewReads, 0},
                        {"option read out", true, kAfterTheNewSwitchRead, 0},
                        {"option read out, failing early", true, kBeforeTheNewReads, -7}};
    int index = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CameraSetup setup;
        open(setup, false, std::string(kDevice) + std::to_string(index++));
        api().storeText(41, -7, 0, "设备连接超时");
        const size_t switchReads = countOf("ZorvaAppDeviceGetImageSwitch");
        uint32_t stale = api().lastRequestId();
        if (row.switchAnswered) {
            // The count goes on from the rows before: only a new option read says that the
            // switch answer was taken, and that the id handed out last is that read's.
            const size_t before = countOf("ZorvaAppDeviceGetImageOption");
            answer(stale, 0, 0, [&] { return countOf("ZorvaAppDeviceGetImageOption") > before; });
            stale = api().lastRequestId();
        }
        dialog_->hide();
        QApplication::processEvents();
        dialog_->show();
        QApplication::processEvents();
        ASSERT_EQ(countOf("ZorvaAppDeviceGetImageSwitch"), switchReads + 1);
        const uint32_t fresh = api().lastRequestId();
        EXPECT_TRUE(dialog_->isLoading());
        EXPECT_FALSE(dialog_->isEnabled());
        // The first show's answer comes late; then the second show's reads.
        const size_t optionReads = countOf("ZorvaAppDeviceGetImageOption");
        const int lateText = row.lateCode < 0 ? 41 : 0;
        if (row.late == kBeforeTheNewReads) {
            ASSERT_EQ(api().postResult(stale, row.lateCode, lateText, 0), 0);
        }
        answer(fresh, 0, 0, [&] { return countOf("ZorvaAppDeviceGetImageOption") > optionReads; });
        const uint32_t option = api().lastRequestId();
        if (row.late == kAfterTheNewSwitchRead) {
            ASSERT_EQ(api().postResult(stale, row.lateCode, lateText, 0), 0);
        }
        answer(option, 0, 0, [&] { return !dialog_->isLoading(); });
        EXPECT_EQ(dialog_->loadingCount(), 0);
        EXPECT_TRUE(dialog_->isEnabled());
        EXPECT_EQ(slider("widgetLuma")->value(), setup.luma);
        EXPECT_EQ(slider("widgetLuma")->lineEdit()->text(), QString::number(setup.luma));
        // No read is left that would cover the form again.
        EXPECT_EQ(countOf("ZorvaAppDeviceGetImageOption"), optionReads + 1);
        EXPECT_EQ(toastText(), QString());
        testenv::saveShot(testenv::grabWidget(dialog_.get()),
                          QStringLiteral("shown-again-%1").arg(index));
        dialog_.reset();
    }
}

TEST_F(ImageSettingDialogTest, FailedChangeReturnsTheControlToTheDeviceValue) {
    // A slider, a box or the mode changed and the device (or the core) refused it: the control
    // shows the value the device holds again, with the failure's text.
    enum Change { kGroove, kBox, kMode };
    struct Row {
        const char* name;
        Change change;
        int refusedSubmit;  // 0: sent, then answered with a failure
    };
    const Row rows[] = {{"groove answered -7", kGroove, 0},
                        {"box answered -7", kBox, 0},
                        {"mode answered -7", kMode, 0},
                        {"groove refused -6", kGroove, -6},
                        {"mode refused -6", kMode, -6}};
    int index = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CameraSetup setup;
        setup.imageSwitch.switch_mode = 0;
        open(setup, true, std::string(kDevice) + std::to_string(index++));
        api().storeText(41, -7, 0, "设备连接超时");
        KXSliderEdit* luma = slider("widgetLuma");
        const char* function =
            row.change == kMode ? "ZorvaAppDeviceSetImageSwitch" : "ZorvaAppDeviceSetImageOption";
        if (row.refusedSubmit != 0) {
            api().scriptSubmit(function, row.refusedSubmit);
        }
        const size_t sets = countOf(function);
        if (row.change == kGroove) {
            QSlider* groove = luma->slider();
            QTest::mouseClick(groove, Qt::LeftButton, Qt::NoModifier,
                              QPoint(groove->width() * 9 / 10, groove->height() / 2));
            if (row.refusedSubmit == 0) {
                ASSERT_GT(luma->value(), 80);
            }
        } else if (row.change == kBox) {
            QLineEdit* box = luma->lineEdit();
            QTest::mouseClick(box, Qt::LeftButton);
            box->selectAll();
            QTest::keyClicks(box, QStringLiteral("93"));
            QTest::keyClick(box, Qt::Key_Return);
            ASSERT_EQ(luma->value(), 93);
        } else {
            // One step: a refused change puts the combo back at once.
            QTest::keyClick(mode(), Qt::Key_Down);
            if (row.refusedSubmit == 0) {
                ASSERT_EQ(mode()->currentIndex(), 1);
            }
        }
        ASSERT_EQ(countOf(function), sets + 1);
        if (row.refusedSubmit == 0) {
            answer(api().lastRequestId(), -7, 41, [&] { return !dialog_->isLoading(); });
            EXPECT_EQ(toastText(), QStringLiteral("设备连接超时"));
        }
        EXPECT_FALSE(dialog_->isLoading());
        EXPECT_TRUE(dialog_->isEnabled());
        EXPECT_EQ(luma->value(), setup.luma);
        EXPECT_EQ(luma->lineEdit()->text(), QString::number(setup.luma));
        EXPECT_EQ(mode()->currentIndex(), 0);
        EXPECT_FALSE(child(dialog_.get(), "widgetScheduleSwitch")->isVisible());
        testenv::saveShot(testenv::grabWidget(dialog_.get()),
                          QStringLiteral("failed-change-%1").arg(index));
        dialog_.reset();
    }
}

TEST_F(ImageSettingDialogTest, SliderBoxesShowTheSliderValueBeforeTheReadBack) {
    // Before the device answered, each box says where its slider is (not a form default that
    // disagrees with it).
    open(CameraSetup{}, false);
    for (const char* name :
         {"widgetLuma", "widgetContrast", "widgetSaturation", "widgetSharpness"}) {
        KXSliderEdit* edit = slider(name);
        EXPECT_EQ(edit->lineEdit()->text(), QString::number(edit->slider()->value())) << name;
    }
}

TEST_F(ImageSettingDialogTest, LongDeviceIdReachesEveryRequestWhole) {
    // A 64-character id goes whole into every request the dialog makes.
    const std::string id(64, 'd');
    ASSERT_EQ(id.size(), 64u);
    open(CameraSetup{}, true, id);
    stepCombo(mode(), 2);
    answer(api().lastRequestId(), -1, 0, [&] { return !dialog_->isLoading(); });
    QSlider* groove = slider("widgetLuma")->slider();
    QTest::mouseClick(groove, Qt::LeftButton, Qt::NoModifier, QPoint(20, groove->height() / 2));
    answer(api().lastRequestId(), -1, 0, [&] { return !dialog_->isLoading(); });
    QTest::mouseClick(button("btnNightSetting"), Qt::LeftButton);
    answer(api().lastRequestId(), -1, 0, [&] { return !dialog_->isLoading(); });
    QTest::mouseClick(button("btnResetOption"), Qt::LeftButton);
    answer(api().lastRequestId(), -1, 0, [&] { return !dialog_->isLoading(); });
    for (const char* name : {"btnZoomOut", "btnZoomIn", "btnFocusFar", "btnIrisPlus"}) {
        QTest::mousePress(button(name), Qt::LeftButton);
        QTest::mouseRelease(button(name), Qt::LeftButton);
    }
    const char* functions[] = {"ZorvaAppDeviceGetImageSwitch", "ZorvaAppDeviceGetImageOption",
                               "ZorvaAppDeviceSetImageSwitch", "ZorvaAppDeviceSetImageOption",
                               "ZorvaAppDevRecoverIPCConfig",  "ZorvaAppMoveStepCode9",
                               "ZorvaAppMoveStepCode10",       "ZorvaAppMotorStop",
                               "ZorvaAppDevStartFocus",        "ZorvaAppDevStopFocus",
                               "ZorvaAppDevStartIris",         "ZorvaAppDevStopIris"};
    for (const char* function : functions) {
        const auto calls = api().callsOf(function);
        ASSERT_FALSE(calls.empty()) << function;
        for (const auto& call : calls) {
            EXPECT_EQ(argumentOf(call, 0), id) << function;
        }
    }
    // Longer input keeps the first 64 characters.
    dialog_->setDeviceId(QString::fromStdString(id + "extra"));
    EXPECT_EQ(dialog_->deviceId(), id);
}

}  // namespace
