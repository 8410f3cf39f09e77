// The PTZ pad, the tour and preset rows and the fisheye popup offscreen: the pad with its real
// 500 ms hold timer, the rows' labels, values and signals, and the popup's exclusive buttons and
// heights.
// The records' headers come before Qt's: Qt's `slots` macro renames a field of the comm engine.
#include "support/peer_process.h"
#include "comm/device/kxwipcrecords.h"
#include "records/ipcdevice.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <cstring>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/ui/client_resources.h"
#include "tests/ui/xdotool_drive.h"
#include "ui/account/zorvastringconstant.h"
#include "ui/kit/kxfisheyecontroldialog.h"
#include "ui/kit/kxjoystickwidget.h"
#include "ui/kit/kxpresetintouradded.h"
#include "ui/kit/kxpresetintourtoadd.h"
#include "ui/kit/kxptztourlistitemwidget.h"

namespace {

using Emission = std::pair<int, bool>;

// Records each direction report with its time since the recorder started.
struct DirectionRecorder {
    // The lambda holds a pointer to this recorder, so the recorder must stay at its address and
    // the pad must send no report once it is gone. The tests declare it after the pad, so it is
    // destroyed just before the pad.
    explicit DirectionRecorder(KXJoyStickWidget* pad) {
        // Started before the connection is made, so that even a first report arriving at once has
        // a valid time.
        clock.start();
        QObject::connect(pad, &KXJoyStickWidget::signalTurnToDirection,
                         [this](int direction, bool longPress) {
                             emissions.emplace_back(direction, longPress);
                             times.push_back(clock.elapsed());
                         });
    }
    QElapsedTimer clock;
    // Direction code and hold flag of each report. Index i here and in `times` belongs to the same
    // report, as the lambda appends to both.
    std::vector<Emission> emissions;
    std::vector<qint64> times;
};

// A shown pad: its presses are reported from its repaint, as on screen.
struct ShownPad {
    // The images are set up before the first paint. At 104 pixels a side the pad holds three 32
    // pixel cells with 4 pixel gaps, starting at 0, 36 and 72, which is what the test points rely
    // on. The check is an EXPECT because a fatal gtest assertion returns from its function and
    // cannot be used in a constructor.
    ShownPad() : pad(nullptr) {
        initClientResources();
        pad.setFixedSize(104, 104);
        pad.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&pad));
    }
    KXJoyStickWidget pad;
};

// Middles of the top and right cells: the top one spans x 36 to 67 and y 0 to 31, the right one x
// 72 to 103 and y 36 to 67. These are points; `KXJoyStickWidget::kUp` is a region code.
const QPoint kUp(52, 16);
const QPoint kRight(88, 52);

// A move has no button that caused it, hence NoButton, but the held left button must be in the
// button state for the pad to see a drag. sendEvent delivers before it returns and takes no
// ownership, so the event can live on the stack.
void moveWhilePressed(QWidget* widget, QPoint pos) {
    QMouseEvent move(QEvent::MouseMove, pos, widget->mapToGlobal(pos), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(widget, &move);
}

// Region codes: 0 right, 1 up, 2 left, 3 down, 4 none, 5 middle. The right cell begins at (72,
// 36), yet that point gives 4 and (73, 37) is the first to give 0; the last column and row do
// count, so (103, 67) is still 0 and (104, 67) is not.
TEST(KitPtzTest, JoystickHitBoxesLeaveTheCellsFirstRowAndColumnOut) {
    KXJoyStickWidget pad(nullptr);
    const struct {
        QPoint pos;
        int region;
    } cases[] = {
        {{72, 36}, 4}, {{73, 37}, 0},   {{103, 67}, 0}, {{104, 67}, 4}, {{73, 68}, 4},
        {{36, 0}, 4},  {{37, 1}, 1},    {{67, 31}, 1},  {{1, 37}, 2},   {{31, 67}, 2},
        {{0, 37}, 4},  {{37, 73}, 3},   {{67, 103}, 3}, {{52, 52}, 4},  {{-1, 40}, 4},
        {{40, -1}, 4}, {{-60, -60}, 4}, {{33, 16}, 4},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pad.hitTest(c.pos), c.region) << c.pos.x() << "," << c.pos.y();
    }
    // The middle cell counts only while it is enabled.
    pad.setMidButtonEnabled(true);
    // The same point gave 4 in the table above, while the middle button was off.
    EXPECT_EQ(pad.hitTest({52, 52}), 5);
    // The enabled middle cell leaves out its first row and column like the arrows do.
    EXPECT_EQ(pad.hitTest({36, 36}), 4);
}

TEST(KitPtzTest, JoystickShortPressReportsDirectionThenStop) {
    ShownPad shown;
    DirectionRecorder recorder(&shown.pad);
    QTest::mousePress(&shown.pad, Qt::LeftButton, Qt::NoModifier, kUp);
    // The press is reported from the repaint, not from the press event, so the release has to wait
    // for that report; sent earlier, it could end the press before its direction went out.
    ASSERT_TRUE(uidrive::waitUntil([&] { return !recorder.emissions.empty(); }));
    QTest::mouseRelease(&shown.pad, Qt::LeftButton, Qt::NoModifier, kUp);
    // Long enough for a hold tick, had the timer survived the release.
    QTest::qWait(800);
    // The flag is false for the press itself and true for hold ticks. The stop, direction 4,
    // carries false when it ends a reported direction and true when no direction had been
    // reported.
    const std::vector<Emission> expected = {{1, false}, {4, false}};
    EXPECT_EQ(recorder.emissions, expected);
    // The pointer is still over the arrow after the release, so the pad goes back to hovering and
    // keeps the region.
    EXPECT_EQ(shown.pad.mouseState(), KXJoyStickWidget::kHovering);
    EXPECT_EQ(shown.pad.region(), KXJoyStickWidget::kUp);
}

TEST(KitPtzTest, JoystickHoldRepeatsEveryHalfSecondUntilRelease) {
    ShownPad shown;
    DirectionRecorder recorder(&shown.pad);
    QTest::mousePress(&shown.pad, Qt::LeftButton, Qt::NoModifier, kRight);
    // Held until the second tick (at 1000 ms), about 1.2 s; generous bound for a loaded machine.
    ASSERT_TRUE(uidrive::waitUntil([&] { return recorder.emissions.size() >= 3; }, 10000));
    // Releases about 1150 ms after the first report, well clear of both the second tick at 1000 ms
    // and a third at 1500 ms.
    QTest::qWait(150);
    QTest::mouseRelease(&shown.pad, Qt::LeftButton, Qt::NoModifier, kRight);
    // Longer than one 500 ms period, so a timer still running after the release would add a report
    // and fail the comparison.
    QTest::qWait(700);
    const std::vector<Emission> expected = {{0, false}, {0, true}, {0, true}, {4, false}};
    ASSERT_EQ(recorder.emissions, expected);
    // Ticks come no sooner than the 500 ms period allows (a coarse timer may fire 5% early, and
    // each time is read in whole milliseconds).
    EXPECT_GE(recorder.times[1] - recorder.times[0], 470);
    // Two periods less 5% are 950 ms, and 5 ms more are allowed for rounding; the single period
    // above is 475 less 5. There is no upper bound, since a busy machine may delay ticks by any
    // amount.
    EXPECT_GE(recorder.times[2] - recorder.times[0], 945);
}

TEST(KitPtzTest, JoystickRepaintsWhileHeldSendNothingMore) {
    // Repaints of a held arrow (the window exposed again, a tooltip going) neither send the
    // direction again nor restart the hold: the next report is the hold's own tick.
    ShownPad shown;
    DirectionRecorder recorder(&shown.pad);
    QTest::mousePress(&shown.pad, Qt::LeftButton, Qt::NoModifier, kUp);
    ASSERT_TRUE(uidrive::waitUntil([&] { return !recorder.emissions.empty(); }));
    // repaint() paints before it returns, and processEvents() then handles what is queued. Since
    // the paint is what reports a press, this shows that one press is reported once however many
    // paints follow.
    for (int i = 0; i < 4; ++i) {
        shown.pad.repaint();
        QApplication::processEvents();
    }
    // Holds only if the four repaints finish within the first 500 ms, before the hold's own tick.
    const std::vector<Emission> pressed = {{1, false}};
    EXPECT_EQ(recorder.emissions, pressed);
    ASSERT_TRUE(uidrive::waitUntil([&] { return recorder.emissions.size() >= 2; }, 10000))
        << "no hold tick; reports " << recorder.emissions.size();
    // One more repaint after a tick, so that a paint in the ticking state is covered too.
    shown.pad.repaint();
    QTest::mouseRelease(&shown.pad, Qt::LeftButton, Qt::NoModifier, kUp);
    const std::vector<Emission> expected = {{1, false}, {1, true}, {4, false}};
    EXPECT_EQ(recorder.emissions, expected);
}

// The three presses are one in the gap beside the right cell, one in the empty corner, and one on
// an arrow with the wrong button. None may start a movement, but the release still sends a stop.
TEST(KitPtzTest, JoystickPressOutsideOrWithRightButtonOnlyStops) {
    const struct {
        QPoint pos;
        Qt::MouseButton button;
    } cases[] = {{{72, 36}, Qt::LeftButton}, {{2, 2}, Qt::LeftButton}, {kUp, Qt::RightButton}};
    for (const auto& c : cases) {
        // A new pad for each case, so that no state or timer from the last one carries over.
        ShownPad shown;
        DirectionRecorder recorder(&shown.pad);
        QTest::mousePress(&shown.pad, c.button, Qt::NoModifier, c.pos);
        // Gives the pad time to repaint; without it the empty check would pass even if the paint
        // were about to report a direction.
        QTest::qWait(100);
        EXPECT_TRUE(recorder.emissions.empty());
        QTest::mouseRelease(&shown.pad, c.button, Qt::NoModifier, c.pos);
        QTest::qWait(700);
        // The flag is true here because no direction had been reported for this stop to end.
        const std::vector<Emission> expected = {{4, true}};
        EXPECT_EQ(recorder.emissions, expected) << c.pos.x() << "," << c.pos.y();
    }
}

TEST(KitPtzTest, JoystickDragIntoAnotherArrowRestartsWithItsDirection) {
    ShownPad shown;
    DirectionRecorder recorder(&shown.pad);
    QTest::mousePress(&shown.pad, Qt::LeftButton, Qt::NoModifier, kUp);
    ASSERT_TRUE(uidrive::waitUntil([&] { return !recorder.emissions.empty(); }));
    QTest::qWait(300);
    // Comes 300 ms into the first hold, so a timer that was not restarted would tick 200 ms later
    // instead of 500.
    moveWhilePressed(&shown.pad, kRight);
    ASSERT_TRUE(uidrive::waitUntil([&] { return recorder.emissions.size() >= 2; }));
    const qint64 restart = recorder.times[1];
    // The first tick of the new direction comes a full period after the drag, not after the
    // press (that would be some 200 ms after it). A coarse timer may fire 5 % early, and each
    // time is read in whole milliseconds.
    ASSERT_TRUE(uidrive::waitUntil([&] { return recorder.emissions.size() >= 3; }, 5000));
    EXPECT_GE(recorder.times[2] - restart, 470);
    QTest::mouseRelease(&shown.pad, Qt::LeftButton, Qt::NoModifier, kRight);
    // The new direction is reported like a fresh press, with false, and no stop is sent between
    // the two arrows. Only the release sends one.
    const std::vector<Emission> expected = {{1, false}, {0, false}, {0, true}, {4, false}};
    EXPECT_EQ(recorder.emissions, expected);
}

TEST(KitPtzTest, JoystickMiddleCellReportsItsClickWhenEnabled) {
    ShownPad shown;
    shown.pad.setMidButtonEnabled(true);
    QSignalSpy middle(&shown.pad, &KXJoyStickWidget::signalMidButtonClicked);
    DirectionRecorder recorder(&shown.pad);
    QTest::mousePress(&shown.pad, Qt::LeftButton, Qt::NoModifier, QPoint(52, 52));
    // Checked without waiting: unlike an arrow, the middle cell emits from the press event itself,
    // not from the repaint.
    EXPECT_EQ(middle.count(), 1);
    // The click is complete on the press, so the pad is idle although the button is still down.
    EXPECT_EQ(shown.pad.mouseState(), KXJoyStickWidget::kIdle);
    QTest::mouseRelease(&shown.pad, Qt::LeftButton, Qt::NoModifier, QPoint(52, 52));
    // The release sends the same stop as a press outside the arrows.
    const std::vector<Emission> expected = {{4, true}};
    EXPECT_EQ(recorder.emissions, expected);
}

// Zeroing the record first and copying at most size - 1 bytes keeps the name terminated. A longer
// name is cut by bytes, which can split a UTF-8 character.
KXWPTZTourInfo_s makeTour(int id, const char* name, int status, int presets) {
    KXWPTZTourInfo_s tour{};
    tour.id = id;
    std::strncpy(tour.name, name, sizeof(tour.name) - 1);
    tour.status = status;
    tour.spot_count = presets;
    return tour;
}

// Only status 1 counts as running; 0 and 2 both show as stopped. The button asks for the opposite
// of the state shown, so a running tour sends false and a stopped one true.
TEST(KitPtzTest, TourRowShowsItsRecordAndAsksToStartOrStop) {
    initClientResources();
    const struct {
        int status;
        bool running;
        bool startAsked;
    } cases[] = {{1, true, false}, {0, false, true}, {2, false, true}};
    for (const auto& c : cases) {
        const KXWPTZTourInfo_s tour = makeTour(7, "巡航一", c.status, 3);
        KXPTZTourListItemWidget row(&tour, nullptr);
        // Differs from the tour id 7 so that the delete signal, which carries both, shows which
        // argument is which.
        row.setIndex(2);
        row.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&row));
        EXPECT_EQ(row.labelName->text(), QStringLiteral("巡航一"));
        EXPECT_EQ(row.labelPresetsNum->text(), QStringLiteral("3个预置点"));
        // The text is set whatever the status; only the label's visibility says whether the tour
        // is running.
        EXPECT_EQ(row.labelStatus->text(), QStringLiteral("执行中"));
        EXPECT_EQ(row.labelStatus->isVisible(), c.running) << c.status;
        EXPECT_EQ(row.btnStart->isChecked(), c.running) << c.status;

        QSignalSpy operate(&row, &KXPTZTourListItemWidget::signalOperateTour);
        QSignalSpy modify(&row, &KXPTZTourListItemWidget::signalModifyTour);
        QSignalSpy removed(&row, &KXPTZTourListItemWidget::signalDeleteTour);
        // The row shows its buttons only while hovered, so an Enter event is sent by hand before
        // they are clicked.
        QEvent enter(QEvent::Enter);
        QApplication::sendEvent(&row, &enter);
        QTest::mouseClick(row.btnStart, Qt::LeftButton);
        ASSERT_EQ(operate.count(), 1) << c.status;
        EXPECT_EQ(operate.at(0).at(0).toInt(), 7);
        EXPECT_EQ(operate.at(0).at(1).toBool(), c.startAsked) << c.status;
        QTest::mouseClick(row.btnModify, Qt::LeftButton);
        ASSERT_EQ(modify.count(), 1);
        EXPECT_EQ(modify.at(0).at(0).toInt(), 7);
        QTest::mouseClick(row.btnDelete, Qt::LeftButton);
        ASSERT_EQ(removed.count(), 1);
        EXPECT_EQ(removed.at(0).at(0).toInt(), 7);
        EXPECT_EQ(removed.at(0).at(1).toInt(), 2);
    }
}

TEST(KitPtzTest, TourRowButtonsShowOnlyWhileHovered) {
    initClientResources();
    const KXWPTZTourInfo_s tour = makeTour(1, "t", 0, 12);
    KXPTZTourListItemWidget row(&tour, nullptr);
    row.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&row));
    EXPECT_EQ(row.labelPresetsNum->text(), QStringLiteral("12个预置点"));
    // isVisible() is also false while a parent is hidden, so the row must be shown before these
    // values mean anything.
    const auto buttonsShown = [&] {
        return std::vector<bool>{row.btnStart->isVisible(), row.btnModify->isVisible(),
                                 row.btnDelete->isVisible()};
    };
    EXPECT_EQ(buttonsShown(), std::vector<bool>(3, false));
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(&row, &enter);
    EXPECT_EQ(buttonsShown(), std::vector<bool>(3, true));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&row, &leave);
    EXPECT_EQ(buttonsShown(), std::vector<bool>(3, false));
}

PresetInTour_s makePreset(int id, const char* name, const QString& path, int stay, int speed) {
    PresetInTour_s preset{};
    preset.presetId = id;
    std::strncpy(preset.name, name, sizeof(preset.name) - 1);
    // The temporary QByteArray lives until the end of this statement, which is long enough for the
    // copy. A null QString gives an empty path, meaning no snapshot.
    std::strncpy(preset.snapshotPath, path.toUtf8().constData(), sizeof(preset.snapshotPath) - 1);
    preset.stayTime = stay;
    preset.speed = speed;
    return preset;
}

// Stay times are held to 15 to 3600 and speeds to 1 to 40: a stay of 5 becomes 15 and 5000 becomes
// 3600, a speed of 99 becomes 40 and 0 becomes 1. The index counts from 0 and is shown plus one,
// so 9 reads "10".
TEST(KitPtzTest, PresetRowShowsIndexClampedValuesAndReportsThem) {
    initClientResources();
    const struct {
        int index;
        int stay;
        int speed;
        const char* indexText;
        int shownStay;
        int shownSpeed;
    } cases[] = {{0, 5, 25, "1", 15, 25}, {4, 120, 99, "5", 120, 40}, {9, 5000, 0, "10", 3600, 1}};
    for (const auto& c : cases) {
        const PresetInTour_s preset = makePreset(31, "门口", QString(), c.stay, c.speed);
        KXPresetInTourAdded row(&preset, c.index, nullptr);
        EXPECT_EQ(row.labelIndex->text(), QLatin1String(c.indexText));
        EXPECT_EQ(row.labelName->text(), QStringLiteral("门口"));
        int id = 0;
        int stay = 0;
        int speed = 0;
        // Returns the values as clamped by the spin boxes, not those of the record passed in.
        row.getValues(&id, &stay, &speed);
        EXPECT_EQ(id, 31);
        EXPECT_EQ(stay, c.shownStay) << c.stay;
        EXPECT_EQ(speed, c.shownSpeed) << c.speed;
    }
    // A stay below the device's range shows as its lower bound.
    const PresetInTour_s preset = makePreset(8, "p", QString(), 5, 12);
    KXPresetInTourAdded row(&preset, 0, nullptr);
    EXPECT_EQ(row.spinBoxTime->value(), 15);
    // Raising the minimum above the current 15 makes the spin box move its value up to 30.
    row.setSpinRange(30, 60);
    EXPECT_EQ(row.spinBoxTime->value(), 30);
    // Typed values are what the editor reads.
    row.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&row));
    row.spinBoxTime->setFocus();
    // Selecting the old text makes the typed digits replace it. The "4" of "45" is below the
    // minimum of 30, but a spin box accepts it as an unfinished entry.
    row.spinBoxTime->selectAll();
    QTest::keyClicks(row.spinBoxTime, QStringLiteral("45"));
    row.spinBoxSpeed->setFocus();
    row.spinBoxSpeed->selectAll();
    QTest::keyClicks(row.spinBoxSpeed, QStringLiteral("7"));
    int id = 0;
    int stay = 0;
    int speed = 0;
    row.getValues(&id, &stay, &speed);
    EXPECT_EQ(std::vector<int>({id, stay, speed}), std::vector<int>({8, 45, 7}));
}

TEST(KitPtzTest, PresetRowButtonsReportTheRowIndex) {
    initClientResources();
    const PresetInTour_s preset = makePreset(8, "p", QString(), 20, 12);
    // Row index 3 against preset id 8: all three signals must carry the index.
    KXPresetInTourAdded row(&preset, 3, nullptr);
    row.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&row));
    QSignalSpy up(&row, &KXPresetInTourAdded::signalPresetMoveUp);
    QSignalSpy down(&row, &KXPresetInTourAdded::signalPresetMoveDown);
    QSignalSpy removed(&row, &KXPresetInTourAdded::signalPresetDelete);
    QTest::mouseClick(row.btnMoveUp, Qt::LeftButton);
    QTest::mouseClick(row.btnMoveDown, Qt::LeftButton);
    QTest::mouseClick(row.btnDelete, Qt::LeftButton);
    ASSERT_EQ(up.count(), 1);
    ASSERT_EQ(down.count(), 1);
    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(up.at(0).at(0).toInt(), 3);
    EXPECT_EQ(down.at(0).at(0).toInt(), 3);
    EXPECT_EQ(removed.at(0).at(0).toInt(), 3);

    // The first row disables "up" only; the last "down" only; a single row gets both.
    row.disableMoveButton(true);
    EXPECT_FALSE(row.btnMoveUp->isEnabled());
    EXPECT_TRUE(row.btnMoveDown->isEnabled());
    // A disabled button ignores the click, so the count stays at the 1 from before.
    QTest::mouseClick(row.btnMoveUp, Qt::LeftButton);
    EXPECT_EQ(up.count(), 1);
    KXPresetInTourAdded last(&preset, 4, nullptr);
    // The argument picks the button: true disables "up", false disables "down", and the other is
    // left enabled.
    last.disableMoveButton(false);
    EXPECT_TRUE(last.btnMoveUp->isEnabled());
    EXPECT_FALSE(last.btnMoveDown->isEnabled());
}

TEST(KitPtzTest, PresetToAddReportsItsPresetId) {
    initClientResources();
    IPCPRESET_s preset;
    preset.id = 17;
    std::strncpy(preset.name, "窗口", sizeof(preset.name) - 1);
    KXPresetInTourToAdd row(&preset, "", nullptr);
    row.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&row));
    EXPECT_EQ(row.labelName->text(), QStringLiteral("窗口"));
    QSignalSpy added(&row, &KXPresetInTourToAdd::signalAddPresetToTour);
    QTest::mouseClick(row.btnAdd, Qt::LeftButton);
    ASSERT_EQ(added.count(), 1);
    // This row sends the preset's own id, whereas a row already in the tour sends its index.
    EXPECT_EQ(added.at(0).at(0).toInt(), 17);
}

TEST(KitPtzTest, ThumbnailsLoadFromSlashPathsAndMissingOnesStayBlank) {
    initClientResources();
    // No '.' in the folder's name (see the conventions on media folders).
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/ptzthumbXXXXXX"));
    ASSERT_TRUE(dir.isValid());
    const QString jpeg = dir.path() + QStringLiteral("/snap/preset_1.jpg");
    // ffmpeg does not create missing folders, so the target folder has to exist before it runs.
    ASSERT_TRUE(QDir().mkpath(dir.path() + QStringLiteral("/snap")));
    QProcess ffmpeg;
    {
        // The outside program's run is the test's own wait.
        const testenv::OwnWait ownWait;
        // Draws one solid red 96x56 frame from ffmpeg's own colour source, so no input file is
        // needed, but ffmpeg must be on the path.
        ffmpeg.start(QStringLiteral("ffmpeg"), {"-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                                "color=c=red:s=96x56", "-frames:v", "1", jpeg});
        // False if the program could not start or ran for more than 30 s; the exit code below is
        // checked only after a real finish.
        ASSERT_TRUE(ffmpeg.waitForFinished(30000));
    }
    ASSERT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();

    const PresetInTour_s shot = makePreset(1, "a", jpeg, 20, 10);
    KXPresetInTourAdded added(&shot, 0, nullptr);
    // The by-value form gives a null pixmap for a label without one, so the same call also serves
    // the blank rows below.
    const QImage image = added.labelPreviewCover->pixmap(Qt::ReturnByValue).toImage();
    ASSERT_FALSE(image.isNull());
    // The cover is half the size of the 96x56 source in both directions.
    EXPECT_EQ(image.size(), QSize(48, 28));
    const QColor centre = image.pixelColor(24, 14);
    // Loose limits, as JPEG compression and the colour conversion shift pure red a little.
    EXPECT_GT(centre.red(), 200);
    EXPECT_LT(centre.green(), 60);

    IPCPRESET_s device;
    device.id = 2;
    // Here the path is an argument of its own, not part of the record. The UTF-8 bytes are gone
    // once this statement ends, so the row has to read the path while it is being constructed.
    KXPresetInTourToAdd toAdd(&device, jpeg.toUtf8().constData(), nullptr);
    EXPECT_FALSE(toAdd.labelPreviewCover->pixmap(Qt::ReturnByValue).isNull());

    const QString missing = dir.path() + QStringLiteral("/snap/none.jpg");
    const PresetInTour_s none = makePreset(1, "a", missing, 20, 10);
    // A missing file is no error: the row is built as usual, only without a picture.
    KXPresetInTourAdded blank(&none, 0, nullptr);
    EXPECT_TRUE(blank.labelPreviewCover->pixmap(Qt::ReturnByValue).isNull());
    KXPresetInTourToAdd blankToAdd(&device, missing.toUtf8().constData(), nullptr);
    EXPECT_TRUE(blankToAdd.labelPreviewCover->pixmap(Qt::ReturnByValue).isNull());
}

TEST(KitPtzTest, FisheyeModeButtonsEmitOncePerNewChoice) {
    initClientResources();
    KXFishEyeControlDialog popup(nullptr, 0);
    QSignalSpy changed(&popup, &KXFishEyeControlDialog::signalFishEyeModeChanged);
    popup.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&popup));
    // The buttons are not placed by the popup; show two where a click can reach them.
    int count = 0;
    // `count` is the number of buttons placed so far; it chooses the next grid cell and goes up
    // with each button placed.
    popup.placeModeButton(popup.modeButtons[1], popup.topGridLayout, &count, true);
    popup.placeModeButton(popup.modeButtons[3], popup.topGridLayout, &count, true);
    // Lets the layout give both buttons their places, since a click goes to wherever the button
    // then is.
    QTest::qWait(50);

    QTest::mouseClick(popup.modeButtons[1], Qt::LeftButton);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(popup.modeButtons[1]->isChecked());
    // Re-checking the checked button: nothing.
    QTest::mouseClick(popup.modeButtons[1], Qt::LeftButton);
    popup.modeButtons[1]->setChecked(true);
    EXPECT_EQ(changed.count(), 1);
    // Another button: once, not once per toggle.
    QTest::mouseClick(popup.modeButtons[3], Qt::LeftButton);
    // Changing the choice toggles two buttons, one off and one on, yet must give a single signal.
    EXPECT_EQ(changed.count(), 2);
    EXPECT_FALSE(popup.modeButtons[1]->isChecked());
    // All eight share one group.
    popup.modeButtons[7]->setChecked(true);
    // Button 7 was never placed in a grid and is checked from code, but it still belongs to the
    // group and signals like a clicked one.
    EXPECT_EQ(changed.count(), 3);
    EXPECT_FALSE(popup.modeButtons[3]->isChecked());
    // Each mounting action once.
    popup.actionWall->trigger();
    EXPECT_EQ(changed.count(), 4);
    ASSERT_EQ(popup.modeMenu->actions().size(), 3);
    EXPECT_EQ(popup.modeMenu->actions().at(0), popup.actionTop);
    EXPECT_EQ(popup.modeMenu->actions().at(2), popup.actionDesk);
    EXPECT_EQ(popup.btnModeSelect->menu(), popup.modeMenu);

    // Start values other than -1, so that the check fails if currentMode() leaves them untouched.
    int mode = 5;
    int subMode = 5;
    popup.currentMode(&mode, &subMode);
    // Checking buttons and triggering an action have not set a mode: both values are still -1, the
    // same as after clearCurrentMode().
    EXPECT_EQ(std::make_pair(mode, subMode), std::make_pair(-1, -1));
    popup.clearCurrentMode();
    popup.currentMode(&mode, &subMode);
    EXPECT_EQ(std::make_pair(mode, subMode), std::make_pair(-1, -1));

    // The close button closes it.
    QTest::mouseClick(popup.btnClose, Qt::LeftButton);
    EXPECT_FALSE(popup.isVisible());
}

TEST(KitPtzTest, FisheyeMountTypeFitsTheHeightsToThePlacedButtons) {
    initClientResources();
    KXFishEyeControlDialog popup(nullptr, 1);
    // The popup opens on page 0 with the top-mount text although 1 was passed to the constructor;
    // it is setMountType() that changes the page below.
    EXPECT_EQ(popup.controlBtnStackedWidget->currentIndex(), 0);
    EXPECT_EQ(popup.btnModeSelect->text(), QStringLiteral("顶装"));
    EXPECT_EQ(popup.size(), QSize(200, 154));
    int count = 0;
    for (int i = 0; i < 4; ++i) {
        popup.placeModeButton(popup.modeButtons[i], popup.topGridLayout, &count, true);
    }
    EXPECT_EQ(count, 4);
    // Two columns filled row by row: the button placed at position n goes to row n / 2, column n %
    // 2, so the fourth, n = 3, lands at (1, 1).
    EXPECT_EQ(popup.topGridLayout->itemAtPosition(1, 1)->widget(), popup.modeButtons[3]);
    EXPECT_EQ(popup.topGridLayout->itemAtPosition(0, 1)->widget(), popup.modeButtons[1]);
    popup.setMountType(0);
    // The stack takes 44 pixels a row plus 4, and the popup 65 more: two rows give 92 and 157, one
    // row 48 and 113, none 4 and 69.
    EXPECT_EQ(popup.controlBtnStackedWidget->height(), 92);
    EXPECT_EQ(popup.height(), 157);
    EXPECT_EQ(popup.btnModeSelect->text(),
              ZorvaStringConstant::tr("ZORVAAPP_FISHEYE_MODE_TOP_NAME"));

    // Three on the wall page: one row.
    int wall = 0;
    for (int i = 4; i < 7; ++i) {
        popup.placeModeButton(popup.modeButtons[i], popup.wallGridLayout, &wall, true);
    }
    popup.setMountType(1);
    EXPECT_EQ(popup.controlBtnStackedWidget->currentIndex(), 1);
    EXPECT_EQ(popup.controlBtnStackedWidget->height(), 48);
    EXPECT_EQ(popup.height(), 113);
    const QString wallText = ZorvaStringConstant::tr("ZORVAAPP_FISHEYE_MODE_WALL_NAME");
    EXPECT_EQ(popup.btnModeSelect->text(), wallText);

    // An unknown type keeps the text and has no rows.
    popup.setMountType(7);
    EXPECT_EQ(popup.btnModeSelect->text(), wallText);
    EXPECT_EQ(popup.controlBtnStackedWidget->height(), 4);
    EXPECT_EQ(popup.height(), 69);

    // Taken out again: removed from its grid and hidden.
    popup.placeModeButton(popup.modeButtons[6], popup.wallGridLayout, &wall, false);
    // Taking a button out removes it from the layout but does not delete it, so it can still be
    // used below.
    EXPECT_EQ(popup.wallGridLayout->indexOf(popup.modeButtons[6]), -1);
    // isHidden() is used because this popup is never shown: isVisible() would be false for a
    // placed button too.
    EXPECT_TRUE(popup.modeButtons[6]->isHidden());
    popup.setMountType(1);
    // Two buttons are left on the wall page, which is still one row.
    EXPECT_EQ(popup.height(), 113);
}

}  // namespace
