// The PTZ dialog offscreen, over a wall window that shows a fixture device, on the recording
// stand-in of the application API: the pad and the arrow keys on PTZ and motor devices, the move
// results, the preset and tour lists with their requests and results, park, the two layouts, the
// bubble's placement, long device ids and refused submits.
#include "tests/ui/preview/motor_dialog_fixture.h"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTimer>

#include "ui/kit/kxjoystickwidget.h"
#include "ui/kit/kxptztourlistitemwidget.h"
#include "ui/kit/kxtitlestyledialog.h"
#include "ui/preview/previewparksettingwidget.h"
#include "ui/preview/previewpresetpointlistitemwidget.h"
#include "ui/preview/previewtourmanagewidget.h"

namespace {

using previewtest::kMotorDevice;
using previewtest::MotorSetup;
using previewtest::presetRecord;
using previewtest::tourRecord;
using uitest::argText;
using uitest::toastShows;

const MotorSetup kPtz{};
const MotorSetup kMotor{false, true, true, true, true};

class MotorDialogTest : public previewtest::MotorDialogFixture {
protected:
    std::vector<std::string> argsOfLast(const char* function) { return lastOf(function).arguments; }
    // Sends a key event as the platform delivers it (auto-repeat or not).
    void key(QEvent::Type type, int code, bool repeat) {
        QKeyEvent event(type, code, Qt::NoModifier, QString(), repeat);
        QApplication::sendEvent(dialog_.get(), &event);
    }
    // Runs `inside` on the modal titled dialog as soon as it is up.
    void whenModal(const std::function<void(KXTitleStyleDialog*)>& inside) {
        auto* timer = new QTimer(dialog_.get());
        timer->setInterval(20);
        QObject::connect(timer, &QTimer::timeout, [timer, inside, this] {
            auto* modal = dialog_->findChild<KXTitleStyleDialog*>();
            if (modal != nullptr && modal->isVisible()) {
                timer->stop();
                timer->deleteLater();
                inside(modal);
            }
        });
        timer->start();
    }
};

// A PTZ device's pad: a press steps toward 0, 90, 180 or 270 and asks for the time limit; a
// short release stops; a held press and its long release send nothing.
TEST_F(MotorDialogTest, PadOnPtzDeviceStepsAndStopsOnlyAfterShortPress) {
    addMotorDevice(kPtz);
    openDialog();
    ASSERT_TRUE(wall_->IsWindowPtzSupported(previewtest::kDialogWindow));
    for (int d = 0; d < 4; ++d) {
        api().clearCalls();
        const int limits = timeLimits_->count();
        dialog_->joyStickWidget->signalTurnToDirection(d, false);
        ASSERT_EQ(countOf("ZorvaAppMoveStep"), 1u) << d;
        EXPECT_EQ(argsOfLast("ZorvaAppMoveStep"),
                  (std::vector<std::string>{kMotorDevice, std::to_string(d * 90)}));
        EXPECT_EQ(timeLimits_->count(), limits + 1);
        EXPECT_TRUE(dialog_->pendingMoves().contains(api().lastRequestId()));

        dialog_->joyStickWidget->signalTurnToDirection(d, true);
        dialog_->joyStickWidget->signalTurnToDirection(4, true);
        EXPECT_EQ(api().calls().size(), 1u) << d;
        EXPECT_EQ(timeLimits_->count(), limits + 1);

        dialog_->joyStickWidget->signalTurnToDirection(4, false);
        ASSERT_EQ(countOf("ZorvaAppMotorStop"), 1u);
        EXPECT_EQ(argsOfLast("ZorvaAppMotorStop"), (std::vector<std::string>{kMotorDevice}));
        EXPECT_EQ(timeLimits_->count(), limits + 2);
        EXPECT_EQ(countOf("ZorvaAppCancelHandlerTasks"), 0u);

        // The pad reports the release of a hold as short while its timer runs: the hold tick
        // since the press makes it a long one, and nothing is sent.
        dialog_->joyStickWidget->signalTurnToDirection(d, false);
        dialog_->joyStickWidget->signalTurnToDirection(d, true);
        dialog_->joyStickWidget->signalTurnToDirection(4, false);
        EXPECT_EQ(countOf("ZorvaAppMoveStep"), 2u);
        EXPECT_EQ(countOf("ZorvaAppMotorStop"), 1u);
    }
}

// A motor device's pad: a press moves by 10 in its direction, a held press steps; the long
// release stops and cancels every pending move at once, the short one only asks for the limit.
TEST_F(MotorDialogTest, PadOnMotorDeviceMovesStepsAndCancelsOnLongRelease) {
    addMotorDevice(kMotor);
    openDialog();
    const int moves[4][2] = {{10, 0}, {0, 10}, {-10, 0}, {0, -10}};
    std::vector<uint32_t> pending;
    for (int d = 0; d < 4; ++d) {
        dialog_->joyStickWidget->signalTurnToDirection(d, false);
        EXPECT_EQ(argsOfLast("ZorvaAppMoveBy"),
                  (std::vector<std::string>{kMotorDevice, std::to_string(moves[d][0]),
                                            std::to_string(moves[d][1])}));
        pending.push_back(api().lastRequestId());
        dialog_->joyStickWidget->signalTurnToDirection(d, true);
        EXPECT_EQ(argsOfLast("ZorvaAppMoveStep"),
                  (std::vector<std::string>{kMotorDevice, std::to_string(d * 90)}));
        pending.push_back(api().lastRequestId());
    }
    EXPECT_EQ(dialog_->pendingMoves().size(), 8);
    EXPECT_EQ(timeLimits_->count(), 8);

    // A short press: the release only asks for the limit.
    dialog_->joyStickWidget->signalTurnToDirection(0, false);
    pending.push_back(api().lastRequestId());
    api().clearCalls();
    dialog_->joyStickWidget->signalTurnToDirection(4, false);
    EXPECT_TRUE(api().calls().empty());
    EXPECT_EQ(timeLimits_->count(), 10);
    EXPECT_EQ(dialog_->pendingMoves().size(), 9);

    dialog_->joyStickWidget->signalTurnToDirection(4, true);
    auto calls = api().calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].function, "ZorvaAppMotorStop");
    EXPECT_EQ(calls[1].function, "ZorvaAppCancelHandlerTasks");
    std::sort(pending.begin(), pending.end());
    EXPECT_EQ(calls[1].arguments, (std::vector<std::string>{argText(pending)}));
    EXPECT_TRUE(dialog_->pendingMoves().isEmpty());
    EXPECT_EQ(timeLimits_->count(), 11);

    // A hold whose release the pad reports as short still stops and cancels.
    dialog_->joyStickWidget->signalTurnToDirection(2, false);
    dialog_->joyStickWidget->signalTurnToDirection(2, true);
    api().clearCalls();
    dialog_->joyStickWidget->signalTurnToDirection(4, false);
    calls = api().calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].function, "ZorvaAppMotorStop");
    EXPECT_EQ(calls[1].function, "ZorvaAppCancelHandlerTasks");
    EXPECT_TRUE(dialog_->pendingMoves().isEmpty());
}

// The arrow keys: a held arrow on a motor device moves by 10, then steps at most once per
// 500 ms of the clock, and its release stops and cancels; a PTZ press without repeat stops on
// release, a PTZ hold ends without a stop; Escape and other keys leave the dialog open.
TEST_F(MotorDialogTest, ArrowKeysRepeatAtMostTwicePerSecondAndEscapeIsSwallowed) {
    addMotorDevice(kMotor);
    openDialog();
    tick_ = 100000;
    key(QEvent::KeyPress, Qt::Key_Left, false);
    EXPECT_EQ(argsOfLast("ZorvaAppMoveBy"), (std::vector<std::string>{kMotorDevice, "-10", "0"}));
    // Repeats at +0, +100, +400, +600, +1000, +1200: steps at +0, +600 and +1200.
    for (int64_t at : {0, 100, 400, 600, 1000, 1200}) {
        tick_ = 100000 + at;
        key(QEvent::KeyRelease, Qt::Key_Left, true);
        key(QEvent::KeyPress, Qt::Key_Left, true);
    }
    EXPECT_EQ(countOf("ZorvaAppMoveStep"), 3u);
    EXPECT_EQ(argsOfLast("ZorvaAppMoveStep"), (std::vector<std::string>{kMotorDevice, "180"}));
    EXPECT_EQ(countOf("ZorvaAppMotorStop"), 0u);
    std::vector<uint32_t> pending;
    for (unsigned int id : dialog_->pendingMoves().keys()) {
        pending.push_back(id);
    }
    ASSERT_EQ(pending.size(), 4u);
    key(QEvent::KeyRelease, Qt::Key_Left, false);
    EXPECT_EQ(countOf("ZorvaAppMotorStop"), 1u);
    EXPECT_EQ(argsOfLast("ZorvaAppCancelHandlerTasks"),
              (std::vector<std::string>{argText(pending)}));
    EXPECT_TRUE(dialog_->pendingMoves().isEmpty());

    // A fresh hold steps at its first repeat again: the release cleared the clock.
    api().clearCalls();
    key(QEvent::KeyPress, Qt::Key_Up, false);
    key(QEvent::KeyPress, Qt::Key_Up, true);
    EXPECT_EQ(countOf("ZorvaAppMoveStep"), 1u);
    key(QEvent::KeyRelease, Qt::Key_Up, false);

    // Escape and a letter: nothing sent, the dialog stays.
    api().clearCalls();
    QTest::keyClick(dialog_.get(), Qt::Key_Escape);
    QTest::keyClick(dialog_.get(), Qt::Key_A);
    QApplication::processEvents();
    EXPECT_TRUE(dialog_->isVisible());
    EXPECT_TRUE(api().calls().empty());

    // PTZ: a press and a release without repeat step and stop.
    dialog_.reset();
    addMotorDevice(kPtz, nullptr, "cam-ptz-keys");
    openDialog("cam-ptz-keys");
    api().clearCalls();
    key(QEvent::KeyPress, Qt::Key_Down, false);
    key(QEvent::KeyRelease, Qt::Key_Down, false);
    const auto calls = api().calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].function, "ZorvaAppMoveStep");
    EXPECT_EQ(calls[0].arguments[1], "270");
    EXPECT_EQ(calls[1].function, "ZorvaAppMotorStop");

    // A PTZ hold: repeats send nothing, and its release sends no stop.
    api().clearCalls();
    key(QEvent::KeyPress, Qt::Key_Right, false);
    tick_ += 1000;
    key(QEvent::KeyPress, Qt::Key_Right, true);
    key(QEvent::KeyRelease, Qt::Key_Right, false);
    EXPECT_EQ(countOf("ZorvaAppMoveStep"), 1u);
    EXPECT_EQ(countOf("ZorvaAppMotorStop"), 0u);
}

// The move results: accepted shows the indicator, the end stop shows it at the limit, a
// conflict shows its text; a running tour in the cache loads the tours again.
TEST_F(MotorDialogTest, MoveResultsShowIndicatorOrTextAndReloadRunningTours) {
    addMotorDevice(kMotor);
    openDialog();
    struct Case {
        int direction;
        int code;
        int64_t value;
        bool indicator;
        bool atLimit;
        const char* text;
    };
    const Case cases[] = {
        {0, 0, 0, true, false, nullptr},
        {1, -10, -64304, true, true, nullptr},
        {2, -10, -64303, false, false, "移动失败，请等待云台复位完成再操作"},
        {3, -10, -1, false, false, nullptr},
    };
    for (const Case& c : cases) {
        indicators_->clear();
        dialog_->joyStickWidget->signalTurnToDirection(c.direction, false);
        const uint32_t id = api().lastRequestId();
        post(id, c.code, 0, c.value, [&] { return !dialog_->pendingMoves().contains(id); });
        if (c.indicator) {
            ASSERT_EQ(indicators_->count(), 1) << c.direction;
            EXPECT_EQ(indicators_->at(0).at(0).toInt(), c.direction);
            EXPECT_EQ(indicators_->at(0).at(1).toBool(), c.atLimit);
        } else {
            EXPECT_EQ(indicators_->count(), 0) << c.direction;
        }
        if (c.text != nullptr) {
            EXPECT_TRUE(toastShows(QString::fromUtf8(c.text)));
        }
        uitest::dropToasts();
    }
    EXPECT_EQ(countOf("ZorvaAppDevGetParkTourInfo"), 1u);

    KXWPTZTourInfo_s running = tourRecord(1, "round");
    running.status = 1;
    withRecord([&](IPCDevice& d) { putTours(d, {running}); });
    dialog_->joyStickWidget->signalTurnToDirection(0, false);
    const uint32_t id = api().lastRequestId();
    post(id, 0, 0, 0, [&] { return !dialog_->pendingMoves().contains(id); });
    EXPECT_EQ(countOf("ZorvaAppDevGetParkTourInfo"), 2u);
}

// The preset rows: ids up to 0 and read-only presets get none; each row asks its picture with
// channel -1; the first show stays on page 0; the default name counts the rows.
TEST_F(MotorDialogTest, PresetRowsSkipReadOnlyAndCountForTheDefaultName) {
    addMotorDevice(kPtz, [](IPCDevice& d) {
        putPresets(d,
                   {presetRecord(1, "门口"), presetRecord(0, "zero"), presetRecord(3, "locked", 1),
                    presetRecord(2, "院子"), presetRecord(-4, "minus"), presetRecord(5, "车库")});
    });
    scriptId("ZorvaAppDeviceLoadTourInfos");
    openDialog();
    EXPECT_EQ(argsOfLast("ZorvaAppDeviceLoadTourInfos"), (std::vector<std::string>{kMotorDevice}));
    answerPresetLoad(3);
    const auto paths = api().callsOf("ZorvaAppGetPresetImagePath");
    ASSERT_EQ(paths.size(), 3u);
    const char* ids[] = {"1", "2", "5"};
    for (size_t i = 0; i < paths.size(); ++i) {
        EXPECT_EQ(paths[i].arguments, (std::vector<std::string>{kMotorDevice, ids[i], "-1"}));
        auto* row = qobject_cast<PreviewPresetPointListItemWidget*>(
            dialog_->presetPointListWidget->itemWidget(
                dialog_->presetPointListWidget->item(static_cast<int>(i))));
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->index(), static_cast<int>(i));
    }
    EXPECT_EQ(dialog_->stackedWidgetList->currentIndex(), 0);

    dialog_->showAddPresetPopup("/tmp/snap.jpg");
    EXPECT_EQ(dialog_->popupWindow()->lineEditAddContent->text(), QStringLiteral("预置点4"));
    dialog_->popupWindow()->close();
}

// The list pages: with no rows the preset tab shows "无预置点" on page 1, and a failed load shows
// "加载失败" there with the result's text.
TEST_F(MotorDialogTest, EmptyAndFailedPresetListsShowTheirPage) {
    addMotorDevice(kPtz);
    scriptId("ZorvaAppDeviceLoadTourInfos");
    openDialog();
    answerPresetLoad(0);
    EXPECT_EQ(dialog_->stackedWidgetList->currentIndex(), 0);
    dialog_->btnPresetPage->click();
    EXPECT_EQ(dialog_->stackedWidgetList->currentIndex(), 1);
    EXPECT_EQ(dialog_->labelPresetPointListTips->text(), QStringLiteral("无预置点"));

    dialog_->btnTourPage->click();
    EXPECT_EQ(dialog_->stackedWidgetList->currentIndex(), 2);

    scriptId("ZorvaAppDeviceLoadTourInfos");
    QTest::mouseClick(dialog_->btnRefresh, Qt::LeftButton);
    api().storeText(77, -1, 0, "网络异常");
    post(lastIdOf("ZorvaAppDeviceLoadTourInfos"), -1, 77, 0,
         [&] { return dialog_->stackedWidgetList->currentIndex() == 1; });
    EXPECT_TRUE(dialog_->btnPresetPage->isChecked());
    EXPECT_EQ(dialog_->labelPresetPointListTips->text(), QStringLiteral("加载失败"));
    EXPECT_TRUE(toastShows(QStringLiteral("网络异常")));
}

// Adding a preset: the bubble hangs below the tab bar's right end; a refused name keeps it open
// and sends nothing; an accepted one goes out in UTF-8 with the snapshot path and channel -1,
// the button disabled until the result; -64305 has its own text.
TEST_F(MotorDialogTest, AddPresetChecksNameThenSendsAndNamesMovingMotor) {
    addMotorDevice(kPtz, [](IPCDevice& d) { putPresets(d, {presetRecord(1, "门口")}); });
    scriptId("ZorvaAppDeviceLoadTourInfos");
    openDialog();
    answerPresetLoad(1);

    QSignalSpy snapshots(dialog_.get(), &PreviewMotorControlDialog::signalPresetSnapShot);
    QTest::mouseClick(dialog_->btnPresetPointAdd, Qt::LeftButton);
    EXPECT_EQ(snapshots.count(), 1);
    dialog_->showAddPresetPopup("/data/preset/snap 1.jpg");
    PreviewPopupWindowWithSharpCorner* popup = dialog_->popupWindow();
    ASSERT_TRUE(popup->isVisible());
    QFrame* bar = dialog_->presetPointStatusBarFrame;
    const QPoint anchor = bar->mapToGlobal(bar->pos());
    EXPECT_EQ(popup->pos(), QPoint(anchor.x() + bar->width() - 300, anchor.y() + bar->height()));
    EXPECT_EQ(popup->cornerMode(), 0);
    EXPECT_EQ(popup->stackedWidgetPopupWindow->currentIndex(), 0);

    api().scriptSubmit("ZorvaAppSanityCheckDevice", -1);
    popup->lineEditAddContent->setText(QString());
    popup->btnAddSave->click();
    EXPECT_EQ(argsOfLast("ZorvaAppSanityCheckDevice"),
              (std::vector<std::string>{"", "preset", "set_preset", "name"}));
    EXPECT_TRUE(popup->isVisible());
    EXPECT_EQ(countOf("ZorvaAppDeviceAddPreset"), 0u);

    popup->lineEditAddContent->setText(QStringLiteral("大门 东"));
    const uint32_t id = scriptId("ZorvaAppDeviceAddPreset");
    popup->btnAddSave->click();
    EXPECT_FALSE(popup->isVisible());
    EXPECT_EQ(argsOfLast("ZorvaAppDeviceAddPreset"),
              (std::vector<std::string>{kMotorDevice, "大门 东", "/data/preset/snap 1.jpg", "-1"}));
    EXPECT_FALSE(dialog_->btnPresetPointAdd->isEnabled());
    post(id, -10, 0, -64305, [&] { return dialog_->btnPresetPointAdd->isEnabled(); });
    EXPECT_TRUE(toastShows(QStringLiteral("添加失败，请等待云台复位完成再操作")));
}

// The other results: rename and go-to name the motor state, go-to and delete of a preset that
// is gone reload the presets, a reset during a reset says so and its overlay goes.
TEST_F(MotorDialogTest, ResultsOfRenameGotoDeleteAndResetAnswerTheirCodes) {
    addMotorDevice(kPtz, [](IPCDevice& d) {
        putPresets(d, {presetRecord(1, "门口"), presetRecord(2, "院子")});
    });
    scriptId("ZorvaAppDeviceLoadTourInfos");
    openDialog();
    answerPresetLoad(2);

    struct Case {
        const char* name;
        const char* function;
        std::function<void()> act;
        int64_t value;
        const char* text;
        bool reloads;
    };
    auto* firstRow = [&] {
        return qobject_cast<PreviewPresetPointListItemWidget*>(
            dialog_->presetPointListWidget->itemWidget(dialog_->presetPointListWidget->item(0)));
    }();
    ASSERT_NE(firstRow, nullptr);
    const std::vector<Case> cases = {
        {"rename busy", "ZorvaAppDeviceRenamePreset",
         [&] { dialog_->slotRenamePresetPoint(1, "新名字"); }, -64305,
         "修改失败，请等待云台复位完成再操作", false},
        {"go-to conflict", "ZorvaAppDeviceGotoPreset",
         [&] { dialog_->slotGotoPresetPoint(dialog_->presetPointListWidget->item(1)); }, -64303,
         "调用失败，请等待云台复位完成再操作", false},
        {"go-to gone", "ZorvaAppDeviceGotoPreset",
         [&] { dialog_->slotGotoPresetPoint(dialog_->presetPointListWidget->item(0)); }, -64321,
         nullptr, true},
        {"delete gone", "ZorvaAppDeviceRemovePresets",
         [&] {
             dialog_->slotDeletePresetPointFromItem(2, 1);
             dialog_->popupWindow()->btnDeleteConfirm->click();
         },
         -64321, nullptr, true},
        {"reset busy", "ZorvaAppManualCalibrate",
         [&] { dialog_->popupWindow()->slotEmitSignalManualCalibrate(); }, -64303, "云台正在复位",
         false},
    };
    for (const Case& c : cases) {
        const size_t loads = countOf("ZorvaAppDeviceLoadTourInfos");
        const uint32_t id = scriptId(c.function);
        if (c.reloads) {
            scriptId("ZorvaAppDeviceLoadTourInfos");
        }
        c.act();
        ASSERT_EQ(api().lastRequestId(), id) << c.name;
        post(id, -10, 0, c.value, [&] {
            return c.reloads ? countOf("ZorvaAppDeviceLoadTourInfos") == loads + 1
                             : c.text == nullptr || KXToastDialog::instance()->isVisible();
        });
        if (c.text != nullptr) {
            EXPECT_TRUE(toastShows(QString::fromUtf8(c.text))) << c.name;
        }
        EXPECT_EQ(countOf("ZorvaAppDeviceLoadTourInfos"), loads + (c.reloads ? 1 : 0)) << c.name;
        if (c.reloads) {
            answerPresetLoad(2);
        }
        uitest::dropToasts();
    }
    EXPECT_EQ(argsOfLast("ZorvaAppDeviceGotoPreset"),
              (std::vector<std::string>{kMotorDevice, "1", "-1"}));
    EXPECT_EQ(argsOfLast("ZorvaAppDeviceRenamePreset"),
              (std::vector<std::string>{kMotorDevice, "1", "新名字", "0", "-1"}));
    EXPECT_EQ(argsOfLast("ZorvaAppDeviceRemovePresets"),
              (std::vector<std::string>{kMotorDevice, "[2]", "1", "-1"}));
    EXPECT_FALSE(dialog_->isLoading());
    EXPECT_TRUE(dialog_->isEnabled());
}

// Adding a tour: without presets the hint comes first even with 8 tours; 8 tours are the limit;
// with tours 1, 2 and 4 the editor saves tour 3, and its end with 1 loads the tours again.
TEST_F(MotorDialogTest, AddTourChecksPresetsAndLimitAndTakesTheFirstFreeId) {
    std::vector<KXWPTZTourInfo_s> eight;
    for (int id = 1; id <= 8; ++id) {
        eight.push_back(tourRecord(id, "t" + std::to_string(id)));
    }
    addMotorDevice(kPtz, [&](IPCDevice& d) { putTours(d, eight); });
    openDialog();
    dialog_->slotAddTour();
    EXPECT_TRUE(toastShows(QStringLiteral("请先添加预置点，再添加巡航路径。")));
    uitest::dropToasts();

    withRecord([](IPCDevice& d) { putPresets(d, {presetRecord(1, "门口")}); });
    dialog_->slotAddTour();
    EXPECT_TRUE(toastShows(QStringLiteral("无法添加，巡航路径数量已达上限。")));
    uitest::dropToasts();

    withRecord([](IPCDevice& d) {
        putTours(d, {tourRecord(1, "a"), tourRecord(2, "b"), tourRecord(4, "d")});
    });
    const size_t loads = countOf("ZorvaAppDevGetParkTourInfo");
    const uint32_t saveId = scriptId("ZorvaAppAddPtzTourInfo");
    whenModal([&](KXTitleStyleDialog* modal) {
        auto* editor = qobject_cast<PreviewTourManageWidget*>(modal->contentWidget());
        ASSERT_NE(editor, nullptr);
        editor->slotAddPresetToTour(1);
        editor->btnSave->click();
        ASSERT_EQ(api().postResult(saveId, 0, 0, 0), 0);
    });
    dialog_->slotAddTour();
    ASSERT_EQ(countOf("ZorvaAppAddPtzTourInfo"), 1u);
    EXPECT_EQ(lastOf("ZorvaAppAddPtzTourInfo").arguments[5], kMotorDevice);
    EXPECT_EQ(lastOf("ZorvaAppAddPtzTourInfo").arguments[7], "3");
    EXPECT_EQ(countOf("ZorvaAppDevGetParkTourInfo"), loads + 1);
}

// The tour rows: start, stop and delete go out with the row's tour; the delete bubble hangs
// 56 px below its row's top, and a missing row shows none.
TEST_F(MotorDialogTest, TourRowsStartStopAndDeleteWithTheBubbleUnderTheRow) {
    addMotorDevice(kPtz, [](IPCDevice& d) {
        putPresets(d, {presetRecord(1, "门口")});
        putTours(d, {tourRecord(1, "a"), tourRecord(6, "b")});
    });
    scriptId("ZorvaAppDevGetParkTourInfo");
    openDialog();
    answerTourLoad(2);
    dialog_->btnTourPage->click();
    QApplication::processEvents();
    auto* row = qobject_cast<KXPTZTourListItemWidget*>(
        dialog_->tourListWidget->itemWidget(dialog_->tourListWidget->item(1)));
    ASSERT_NE(row, nullptr);

    row->signalOperateTour(6, true);
    EXPECT_EQ(argsOfLast("ZorvaAppDevEnablePtzTour"),
              (std::vector<std::string>{"1", kMotorDevice, "6"}));
    row->signalOperateTour(6, false);
    EXPECT_EQ(argsOfLast("ZorvaAppDevEnablePtzTour"),
              (std::vector<std::string>{"0", kMotorDevice, "6"}));

    row->signalDeleteTour(6, 1);
    PreviewPopupWindowWithSharpCorner* popup = dialog_->popupWindow();
    ASSERT_TRUE(popup->isVisible());
    EXPECT_EQ(popup->stackedWidgetPopupWindow->currentIndex(), 3);
    QListWidget* list = dialog_->tourListWidget;
    const QRect rect = list->visualItemRect(list->item(1));
    EXPECT_EQ(popup->y(), list->mapToGlobal(rect.topLeft()).y() + 56);
    EXPECT_EQ(popup->x(), list->mapToGlobal(QPoint(0, 0)).x() + list->width() - 300);
    const uint32_t id = scriptId("ZorvaAppDevDeletePtzTour");
    popup->btnDeleteTourConfirm->click();
    EXPECT_EQ(argsOfLast("ZorvaAppDevDeletePtzTour"),
              (std::vector<std::string>{"6", kMotorDevice}));
    EXPECT_TRUE(dialog_->isLoading());
    post(id, 0, 0, 0, [&] { return !dialog_->isLoading(); });

    popup->close();
    dialog_->slotDeleteTourFromItem(9, 99);
    EXPECT_FALSE(popup->isVisible());
}

// Park: mode 4 on "门口" shows "关闭守望" with its two-line tooltip, a disabled park "开启守望"
// without one; a click sends the cached values; a refused request reloads park as a success
// does; the settings panel's choice is what goes out.
TEST_F(MotorDialogTest, ParkBoxShowsTargetSendsValuesAndReloadsAfterRefusal) {
    addMotorDevice(kPtz, [](IPCDevice& d) {
        putPresets(d, {presetRecord(1, "院子"), presetRecord(7, "门口")});
        *d.GetParkConfig() = KXWParkConfig_s{1, 60, 4, 7};
        d.GetPtzCapability()->park_support_modes[4] = 1;
    });
    openDialog();
    EXPECT_TRUE(dialog_->widgetPark->isVisible());
    EXPECT_TRUE(dialog_->checkBoxPark->isChecked());
    EXPECT_EQ(dialog_->checkBoxPark->text(), QStringLiteral("关闭守望"));
    EXPECT_EQ(dialog_->checkBoxPark->toolTip(), QStringLiteral("点击关闭守望\n正在守望“门口”"));

    uint32_t id = scriptId("ZorvaAppSetParkConfig");
    dialog_->checkBoxPark->click();
    EXPECT_EQ(argsOfLast("ZorvaAppSetParkConfig"),
              (std::vector<std::string>{"0", "60", kMotorDevice, "4", "7"}));

    withRecord([](IPCDevice& d) { d.GetParkConfig()->enabled = 0; });
    const size_t loads = countOf("ZorvaAppDevGetParkTourInfo");
    const uint32_t reload = scriptId("ZorvaAppDevGetParkTourInfo");
    post(id, -10, 0, -1, [&] { return countOf("ZorvaAppDevGetParkTourInfo") == loads + 1; });
    post(reload, 0, 0, 0,
         [&] { return dialog_->checkBoxPark->text() == QStringLiteral("开启守望"); });
    EXPECT_FALSE(dialog_->checkBoxPark->isChecked());
    EXPECT_EQ(dialog_->checkBoxPark->text(), QStringLiteral("开启守望"));
    EXPECT_TRUE(dialog_->checkBoxPark->toolTip().isEmpty());

    id = scriptId("ZorvaAppSetParkConfig");
    whenModal([&](KXTitleStyleDialog* modal) {
        auto* panel = qobject_cast<PreviewParkSettingWidget*>(modal->contentWidget());
        ASSERT_NE(panel, nullptr);
        panel->comboBoxParkID->setCurrentIndex(panel->comboBoxParkID->findData(1));
        panel->spinBoxTime->setValue(90);
        panel->btnSave->click();
    });
    dialog_->slotSetParkConfig();
    EXPECT_EQ(argsOfLast("ZorvaAppSetParkConfig"),
              (std::vector<std::string>{"0", "90", kMotorDevice, "4", "1"}));
    EXPECT_EQ(api().lastRequestId(), id);
}

// The layouts by capability: full 200x556 with the reset row at (7, 164); compact 200x208 with
// it at (7, 131); 200x160 without reset and park.
TEST_F(MotorDialogTest, LayoutFollowsTheDeviceCapabilities) {
    struct Case {
        const char* name;
        MotorSetup setup;
        QSize size;
        QPoint resetRow;
        bool reset;
        bool park;
        bool presetPanel;
    };
    const Case cases[] = {
        {"full", MotorSetup{true, true, true, true, true}, {200, 556}, {7, 164}, true, true, true},
        {"full without reset",
         MotorSetup{true, true, true, false, false},
         {200, 556},
         {7, 164},
         false,
         false,
         true},
        {"compact",
         MotorSetup{true, false, false, true, true},
         {200, 208},
         {7, 131},
         true,
         true,
         false},
        {"compact bare",
         MotorSetup{false, false, false, false, false},
         {200, 160},
         {7, 131},
         false,
         false,
         false},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string id = "cam-layout-" + std::to_string(n++);
        addMotorDevice(c.setup, nullptr, id);
        openDialog(id);
        QApplication::processEvents();
        EXPECT_EQ(dialog_->size(), c.size) << c.name;
        EXPECT_EQ(dialog_->widgetMotorReset->pos(), c.resetRow) << c.name;
        EXPECT_EQ(dialog_->btnMotorReset->isVisible(), c.reset) << c.name;
        EXPECT_EQ(dialog_->widgetPark->isVisible(), c.park) << c.name;
        EXPECT_EQ(dialog_->presetPointPanelWidget->isVisible(), c.presetPanel) << c.name;
        EXPECT_EQ(dialog_->btnTourPage->isVisible(), c.setup.tours && c.presetPanel) << c.name;
        dialog_.reset();
    }
}

// The reset bubble stands above the button with its tip over the button's centre.
TEST_F(MotorDialogTest, ResetBubbleStandsAboveTheButtonCentre) {
    addMotorDevice(kPtz);
    openDialog();
    QTest::mouseClick(dialog_->btnMotorReset, Qt::LeftButton);
    PreviewPopupWindowWithSharpCorner* popup = dialog_->popupWindow();
    ASSERT_TRUE(popup->isVisible());
    EXPECT_EQ(popup->stackedWidgetPopupWindow->currentIndex(), 2);
    EXPECT_EQ(popup->cornerMode(), 2);
    const QPoint top = dialog_->btnMotorReset->mapToGlobal(QPoint(0, 0));
    EXPECT_EQ(popup->pos(),
              QPoint(top.x() + dialog_->btnMotorReset->width() / 2 - 200, top.y() - 160));
    const uint32_t id = scriptId("ZorvaAppManualCalibrate");
    popup->btnResetConfirm->click();
    EXPECT_EQ(argsOfLast("ZorvaAppManualCalibrate"), (std::vector<std::string>{kMotorDevice}));
    EXPECT_TRUE(dialog_->isLoading());
    EXPECT_FALSE(dialog_->isEnabled());
    post(id, 0, 0, 0, [&] { return !dialog_->isLoading(); });
    EXPECT_TRUE(dialog_->isEnabled());
}

// A 64-character device id reaches every request whole.
TEST_F(MotorDialogTest, LongDeviceIdReachesEveryRequestWhole) {
    const std::string longId(64, 'k');
    addMotorDevice(
        kMotor, [](IPCDevice& d) { putPresets(d, {presetRecord(1, "门口")}); }, longId);
    scriptId("ZorvaAppDeviceLoadTourInfos");
    openDialog(longId);
    answerPresetLoad(1);
    dialog_->joyStickWidget->signalTurnToDirection(1, false);
    dialog_->joyStickWidget->signalTurnToDirection(1, true);
    dialog_->joyStickWidget->signalTurnToDirection(4, true);
    dialog_->slotGotoPresetPoint(dialog_->presetPointListWidget->item(0));
    dialog_->slotRenamePresetPoint(1, "x");
    dialog_->slotOperateTour(1, true);
    dialog_->slotEnablePark();
    const char* functions[] = {"ZorvaAppDeviceLoadTourInfos",
                               "ZorvaAppDevGetParkTourInfo",
                               "ZorvaAppGetPresetImagePath",
                               "ZorvaAppMoveBy",
                               "ZorvaAppMoveStep",
                               "ZorvaAppMotorStop",
                               "ZorvaAppDeviceGotoPreset",
                               "ZorvaAppDeviceRenamePreset",
                               "ZorvaAppSetParkConfig",
                               "ZorvaAppDevEnablePtzTour"};
    for (const char* function : functions) {
        const auto args = argsOfLast(function);
        EXPECT_NE(std::find(args.begin(), args.end(), longId), args.end()) << function;
    }
    EXPECT_EQ(dialog_->deviceId(), longId);
}

// Refused submits: no move waits in the map, the calibration and tour-delete overlays go, and
// each refusal shows the core's text of its code.
TEST_F(MotorDialogTest, RefusedSubmitsLeaveNothingPendingAndSayWhy) {
    addMotorDevice(kMotor);
    openDialog();
    int code = 0;
    int type = 0;
    const QString refused = ZorvaAppGlobals::instance()->errorText(-6, &code, &type);
    ASSERT_FALSE(refused.isEmpty());
    api().scriptSubmit("ZorvaAppMoveBy", -6);
    dialog_->joyStickWidget->signalTurnToDirection(0, false);
    EXPECT_TRUE(dialog_->pendingMoves().isEmpty());
    EXPECT_TRUE(toastShows(refused));
    uitest::dropToasts();

    api().scriptSubmit("ZorvaAppManualCalibrate", -6);
    dialog_->slotManualCalibrate();
    EXPECT_FALSE(dialog_->isLoading());
    EXPECT_TRUE(dialog_->isEnabled());
    EXPECT_TRUE(toastShows(refused));
    uitest::dropToasts();

    api().scriptSubmit("ZorvaAppDevDeletePtzTour", -6);
    dialog_->slotDeleteTour();
    EXPECT_FALSE(dialog_->isLoading());
    EXPECT_TRUE(dialog_->isEnabled());
    EXPECT_TRUE(toastShows(refused));
}

// A device that has left the cache shows empty lists and park off.
TEST_F(MotorDialogTest, DeviceGoneFromTheCacheShowsEmptyLists) {
    addMotorDevice(kPtz, [](IPCDevice& d) {
        putPresets(d, {presetRecord(1, "门口")});
        putTours(d, {tourRecord(1, "a")});
        *d.GetParkConfig() = KXWParkConfig_s{1, 60, 4, 1};
    });
    openDialog();
    dialog_->reloadPresetList();
    dialog_->reloadTourList();
    EXPECT_EQ(dialog_->presetPointListWidget->count(), 1);
    EXPECT_EQ(dialog_->tourListWidget->count(), 1);
    dialog_->showForDevice("cam-not-cached");
    dialog_->reloadPresetList();
    dialog_->reloadTourList();
    dialog_->updateParkButton();
    EXPECT_EQ(dialog_->presetPointListWidget->count(), 0);
    EXPECT_EQ(dialog_->tourListWidget->count(), 0);
    EXPECT_FALSE(dialog_->checkBoxPark->isChecked());
}

}  // namespace
