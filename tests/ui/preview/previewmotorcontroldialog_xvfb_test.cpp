// The PTZ dialog on an X server with openbox: an arrow key held with xdotool (the server's own
// auto-repeat) on a motor device, the pad held with the mouse on a PTZ device with the pad's real
// timing, the park tooltip under the pointer, and the screenshots of the full and the compact
// layouts, the preset page with rows, empty and failed, the tour list, park on, and the
// add-preset and reset bubbles in place.
#include "tests/ui/preview/motor_dialog_fixture.h"

#include "util/base/kxwclock.h"

#include <algorithm>

#include <QCheckBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QToolTip>

#include "support/qt_screenshots.h"
#include "tests/ui/xdotool_drive.h"
#include "ui/kit/kxjoystickwidget.h"

namespace {

using previewtest::kMotorDevice;
using previewtest::MotorSetup;
using previewtest::presetRecord;
using previewtest::tourRecord;

class MotorDialogXvfbTest : public previewtest::MotorDialogFixture {
protected:
    // The dialog at a fixed place, active, with the keyboard focus.
    void placeAndFocus() {
        dialog_->move(120, 80);
        ASSERT_TRUE(uidrive::waitUntil([&] { return dialog_->pos() == QPoint(120, 80); }));
        const QString window = QString::number(dialog_->winId());
        uidrive::xdotool({"windowactivate", "--sync", window});
        ASSERT_TRUE(uidrive::waitUntil([&] {
            dialog_->activateWindow();
            dialog_->setFocus(Qt::OtherFocusReason);
            return dialog_->isActiveWindow() && dialog_->hasFocus();
        }));
    }
    QImage shotOfDialog() {
        QApplication::processEvents();
        return testenv::grabWidget(dialog_.get());
    }
    // The screen around the dialog and its bubble.
    QImage shotOfArea(const QRect& area) {
        QApplication::processEvents();
        return testenv::grabScreen().copy(area);
    }
    // A point of the pad's cell for that direction, in global coordinates.
    QPoint padPoint(int direction) {
        KXJoyStickWidget* pad = dialog_->joyStickWidget;
        for (int y = 0; y < pad->height(); y += 2) {
            for (int x = 0; x < pad->width(); x += 2) {
                // The cell's inner part, away from its edges.
                if (pad->hitTest(QPoint(x, y)) == direction &&
                    pad->hitTest(QPoint(x + 6, y)) == direction &&
                    pad->hitTest(QPoint(x, y + 6)) == direction) {
                    return pad->mapToGlobal(QPoint(x + 3, y + 3));
                }
            }
        }
        ADD_FAILURE() << "no cell " << direction;
        return QPoint();
    }
};

// Counts the arrow-key presses and releases that reach a widget which the key server did not
// mark as repeats.
class FirstKeyCounter : public QObject {
public:
    int presses = 0;
    int releases = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Left && !key->isAutoRepeat()) {
                ++(event->type() == QEvent::KeyPress ? presses : releases);
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

// A held arrow on a motor device: one move by 10, then at most one step per 500 ms of the hold,
// and the release stops once and cancels every move still pending.
TEST_F(MotorDialogXvfbTest, HeldArrowKeyOnMotorDeviceStepsAtMostTwicePerSecond) {
    addMotorDevice(MotorSetup{false, true, true, true, true});
    openDialog();
    dialog_->setTickSource([] { return static_cast<int64_t>(KXWGetTickCount()); });
    placeAndFocus();
    FirstKeyCounter keys;
    dialog_->installEventFilter(&keys);
    // The server repeats a held key as release-and-press pairs, which the toolkit takes as one
    // repeat only when it reads both at once. On a loaded machine it may read a pair apart, a
    // real release and press to the dialog: such a hold is done again.
    qint64 elapsed = 0;
    for (int attempt = 0; attempt < 4; ++attempt) {
        api().clearCalls();
        keys.presses = 0;
        keys.releases = 0;
        QElapsedTimer held;
        held.start();
        uidrive::xdotool({"keydown", "Left"});
        // The server repeats the key: wait until two steps went out, or the bound.
        uidrive::waitUntil([&] { return countOf("ZorvaAppMoveStep") >= 2; }, 8000);
        uidrive::xdotool({"keyup", "Left"});
        elapsed = held.elapsed();
        ASSERT_TRUE(uidrive::waitUntil([&] { return keys.releases >= keys.presses; }));
        drain();
        if (keys.presses == 1 && keys.releases == 1) {
            break;
        }
    }
    ASSERT_EQ(keys.presses, 1) << "every hold was read as several";
    ASSERT_TRUE(uidrive::waitUntil([&] { return countOf("ZorvaAppMotorStop") == 1; }));
    EXPECT_EQ(countOf("ZorvaAppMoveBy"), 1u);
    EXPECT_EQ(lastOf("ZorvaAppMoveBy").arguments,
              (std::vector<std::string>{kMotorDevice, "-10", "0"}));
    const size_t steps = countOf("ZorvaAppMoveStep");
    EXPECT_GE(steps, 2u);
    EXPECT_LE(steps, static_cast<size_t>(elapsed / 500 + 1)) << elapsed << " ms";
    ASSERT_EQ(countOf("ZorvaAppCancelHandlerTasks"), 1u);
    EXPECT_TRUE(dialog_->pendingMoves().isEmpty());
    // Every move of the hold was pending (no result came) and is cancelled at once.
    const std::string cancelled = lastOf("ZorvaAppCancelHandlerTasks").arguments.at(0);
    EXPECT_EQ(static_cast<size_t>(std::count(cancelled.begin(), cancelled.end(), ',')) + 1,
              1 + steps)
        << cancelled;
    EXPECT_TRUE(dialog_->isVisible());
    dialog_->removeEventFilter(&keys);
}

// The pad held 1.2 s on a PTZ device with its own timing: one step, and nothing after it.
TEST_F(MotorDialogXvfbTest, PadHeldOnPtzDeviceSendsNothingAfterTheFirstStep) {
    addMotorDevice(MotorSetup{});
    openDialog();
    placeAndFocus();
    const QPoint right = padPoint(KXJoyStickWidget::kRight);
    uidrive::xdotool({"mousemove", QString::number(right.x()), QString::number(right.y())});
    QTest::qWait(100);
    api().clearCalls();
    QSignalSpy turns(dialog_->joyStickWidget, &KXJoyStickWidget::signalTurnToDirection);
    uidrive::xdotool({"mousedown", "1"});
    ASSERT_TRUE(uidrive::waitUntil([&] { return countOf("ZorvaAppMoveStep") == 1; }));
    QElapsedTimer held;
    held.start();
    // The hold itself: the pad repeats its direction every 500 ms meanwhile.
    uidrive::waitUntil([&] { return held.elapsed() >= 1200; }, 3000);
    uidrive::xdotool({"mouseup", "1"});
    ASSERT_TRUE(uidrive::waitUntil(
        [&] { return !turns.isEmpty() && turns.last().at(0).toInt() == KXJoyStickWidget::kNone; }));
    // The pad's hold ticks came, and its release reads "short" since its timer still runs.
    int ticks = 0;
    for (const QList<QVariant>& turn : turns) {
        ticks += turn.at(0).toInt() == KXJoyStickWidget::kRight && turn.at(1).toBool() ? 1 : 0;
    }
    EXPECT_GE(ticks, 2);
    EXPECT_FALSE(turns.last().at(1).toBool());
    drain();
    const auto calls = api().calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].function, "ZorvaAppMoveStep");
    EXPECT_EQ(calls[0].arguments, (std::vector<std::string>{kMotorDevice, "0"}));
}

// The park box under the pointer shows its two-line tooltip.
TEST_F(MotorDialogXvfbTest, ParkTooltipUnderThePointer) {
    addMotorDevice(MotorSetup{}, [](IPCDevice& d) {
        putPresets(d, {presetRecord(4, "门口")});
        *d.GetParkConfig() = KXWParkConfig_s{1, 60, 4, 4};
    });
    openDialog();
    placeAndFocus();
    QCheckBox* park = dialog_->checkBoxPark;
    const QPoint at = park->mapToGlobal(park->rect().center());
    uidrive::xdotool({"mousemove", "--sync", QString::number(at.x() - 3), QString::number(at.y())});
    uidrive::xdotool({"mousemove", "--sync", QString::number(at.x()), QString::number(at.y())});
    ASSERT_TRUE(uidrive::waitUntil([] { return QToolTip::isVisible(); }, 8000));
    EXPECT_EQ(QToolTip::text(), QStringLiteral("点击关闭守望\n正在守望“门口”"));
    const QRect area = dialog_->frameGeometry().united(QRect(at, QSize(220, 80)));
    testenv::saveShot(shotOfArea(area), QStringLiteral("motor-dialog-park-on-tooltip"));
    uidrive::xdotool({"mousemove", "5", "5"});
}

// The screenshots of each state.
TEST_F(MotorDialogXvfbTest, ScreenshotsOfLayoutsListsAndBubbles) {
    addMotorDevice(MotorSetup{}, [](IPCDevice& d) {
        putPresets(d, {presetRecord(1, "门口"), presetRecord(2, "院子"), presetRecord(5, "车库")});
        putTours(d, {tourRecord(1, "白天巡航"), tourRecord(3, "夜间巡航")});
        *d.GetParkConfig() = KXWParkConfig_s{1, 60, 4, 2};
    });
    scriptId("ZorvaAppDeviceLoadTourInfos");
    scriptId("ZorvaAppDevGetParkTourInfo");
    openDialog();
    placeAndFocus();
    answerPresetLoad(3);
    answerTourLoad(2);
    ASSERT_EQ(dialog_->size(), QSize(200, 556));
    EXPECT_EQ(dialog_->checkBoxPark->text(), QStringLiteral("关闭守望"));
    testenv::saveShot(shotOfDialog(), QStringLiteral("motor-dialog-full-preset-rows"));

    dialog_->btnTourPage->click();
    ASSERT_EQ(dialog_->stackedWidgetList->currentIndex(), 2);
    testenv::saveShot(shotOfDialog(), QStringLiteral("motor-dialog-tour-list"));

    // The add-preset bubble below the tab bar's right end.
    dialog_->btnPresetPage->click();
    dialog_->showAddPresetPopup("/tmp/none.jpg");
    PreviewPopupWindowWithSharpCorner* popup = dialog_->popupWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popup));
    QFrame* bar = dialog_->presetPointStatusBarFrame;
    const QPoint anchor = bar->mapToGlobal(bar->pos());
    ASSERT_TRUE(uidrive::waitUntil([&] {
        return popup->pos() == QPoint(anchor.x() + bar->width() - 300, anchor.y() + bar->height());
    }));
    testenv::saveShot(shotOfArea(dialog_->frameGeometry().united(popup->frameGeometry())),
                      QStringLiteral("motor-dialog-add-preset-bubble"));
    popup->close();

    // The reset bubble with its tip over the button.
    uidrive::clickUntil(
        [&] {
            return dialog_->btnMotorReset->mapToGlobal(dialog_->btnMotorReset->rect().center());
        },
        [&] { return popup->isVisible(); });
    ASSERT_TRUE(popup->isVisible());
    const QPoint top = dialog_->btnMotorReset->mapToGlobal(QPoint(0, 0));
    EXPECT_EQ(popup->pos(),
              QPoint(top.x() + dialog_->btnMotorReset->width() / 2 - 200, top.y() - 160));
    testenv::saveShot(shotOfArea(dialog_->frameGeometry().united(popup->frameGeometry())),
                      QStringLiteral("motor-dialog-reset-bubble"));
    popup->close();

    // No rows: the preset tab shows "无预置点".
    withRecord([](IPCDevice& d) { putPresets(d, {}); });
    dialog_->reloadPresetList();
    dialog_->btnPresetPage->click();
    ASSERT_EQ(dialog_->stackedWidgetList->currentIndex(), 1);
    EXPECT_EQ(dialog_->labelPresetPointListTips->text(), QStringLiteral("无预置点"));
    testenv::saveShot(shotOfDialog(), QStringLiteral("motor-dialog-no-presets"));

    // A failed load: "加载失败".
    scriptId("ZorvaAppDeviceLoadTourInfos");
    dialog_->slotDevReqGetAllPresets();
    post(lastIdOf("ZorvaAppDeviceLoadTourInfos"), -1, 0, 0,
         [&] { return dialog_->labelPresetPointListTips->text() == QStringLiteral("加载失败"); });
    uitest::dropToasts();
    testenv::saveShot(shotOfDialog(), QStringLiteral("motor-dialog-load-failed"));
    dialog_.reset();

    // The compact layout of a PTZ device without presets.
    addMotorDevice(MotorSetup{true, false, false, true, true}, nullptr, "cam-compact");
    openDialog("cam-compact");
    placeAndFocus();
    ASSERT_EQ(dialog_->size(), QSize(200, 208));
    testenv::saveShot(shotOfDialog(), QStringLiteral("motor-dialog-compact"));
}

}  // namespace
