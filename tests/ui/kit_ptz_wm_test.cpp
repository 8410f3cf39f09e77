// The PTZ pad, the tour and preset rows and the fisheye popup on an X server with openbox:
// driven with xdotool as a user drives them, each state kept as a screenshot.
// The records' headers come before Qt's: Qt's `slots` macro renames a field of the comm engine.
#include "support/peer_process.h"
#include "comm/device/kxwipcrecords.h"
#include "records/ipcdevice.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTranslator>
#include <QVBoxLayout>

#include <cstring>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/qt_screenshots.h"
#include "tests/ui/client_resources.h"
#include "tests/ui/xdotool_drive.h"
#include "ui/kit/kxfisheyecontroldialog.h"
#include "ui/kit/kxjoystickwidget.h"
#include "ui/kit/kxpresetintouradded.h"
#include "ui/kit/kxpresetintourtoadd.h"
#include "ui/kit/kxptztourlistitemwidget.h"

namespace {

// Drives kit widgets with a real X pointer and checks both the signals they emit and the pixels
// that reach the screen. The helpers crop a grab of the whole screen to one widget, load the
// translations and move the pointer; the tests show their window at a known place first, because
// cropping and pointing both work in global coordinates. Input arrives asynchronously, so a test
// waits for a signal or a widget state after acting, and adds a short fixed wait where only
// painting can settle.
QImage grabOnScreen(QWidget* widget) {
    const QPoint origin = widget->mapToGlobal(QPoint(0, 0));
    return testenv::grabScreen().copy(QRect(origin, widget->size()));
}

// The client's Chinese texts, as the program shows them.
void loadTexts() {
    // The static translator outlives the test, since installTranslator takes no ownership, and the
    // isEmpty check keeps a second call from installing it twice. A failed ASSERT returns from
    // this helper only; the calling test runs on.
    initClientTranslations();
    static QTranslator translator;
    if (translator.isEmpty()) {
        ASSERT_TRUE(translator.load(QStringLiteral("ZorvaUtility_zh.qm"),
                                    QStringLiteral(":/ZorvaUtility"), QString(), QString()));
        QCoreApplication::installTranslator(&translator);
    }
}

// Takes screen coordinates, not widget ones. It waits for no Qt event itself, so a caller that
// reads hover state or pixels must wait afterwards.
void pointerTo(QPoint global) {
    uidrive::xdotool({"mousemove", QString::number(global.x()), QString::number(global.y())});
}

TEST(KitPtzWmTest, JoystickPressedOnEachArrowShowsItsPressedCell) {
    initClientResources();
    QWidget window;
    window.setStyleSheet(QStringLiteral("background: #FFFFFF;"));
    auto* pad = new KXJoyStickWidget(&window);
    pad->setObjectName(QStringLiteral("joyStickWidget"));
    pad->setGeometry(20, 20, 104, 104);
    window.resize(144, 144);
    window.move(200, 200);
    std::vector<std::pair<int, bool>> emissions;
    QObject::connect(pad, &KXJoyStickWidget::signalTurnToDirection,
                     [&](int d, bool l) { emissions.emplace_back(d, l); });
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The window starts at (200, 200), so this point lies outside it and the idle picture holds no
    // hover or press.
    pointerTo(QPoint(10, 10));
    QTest::qWait(300);
    const QImage idle = grabOnScreen(pad);
    testenv::saveShot(idle, QStringLiteral("idle"));

    // The cells are 32 px squares at the middle of each edge of the 104 px pad (72 + 32 = 104, 36
    // + 32 + 36 = 104). They don't overlap, so a change in one can't show up in another's
    // comparison.
    const struct {
        int direction;
        QRect cell;
        const char* tag;
    } arrows[] = {{0, {72, 36, 32, 32}, "right"},
                  {1, {36, 0, 32, 32}, "up"},
                  {2, {0, 36, 32, 32}, "left"},
                  {3, {36, 72, 32, 32}, "down"}};
    for (const auto& arrow : arrows) {
        // Without this, front() below would still be the first arrow's press.
        emissions.clear();
        pointerTo(pad->mapToGlobal(arrow.cell.center()));
        uidrive::xdotool({"mousedown", "1"});
        ASSERT_TRUE(uidrive::waitUntil([&] { return !emissions.empty(); })) << arrow.tag;
        // The signal can come before the repaint has reached the X server; the grab must also
        // happen while the button is still down.
        QTest::qWait(100);
        const QImage pressed = grabOnScreen(pad);
        testenv::saveShot(pressed, QStringLiteral("pressed-%1").arg(QLatin1String(arrow.tag)));
        uidrive::xdotool({"mouseup", "1"});
        // Direction 4 is what the pad reports on release. Reading back() needs a non-empty list,
        // which the wait after the press has ensured.
        ASSERT_TRUE(uidrive::waitUntil([&] { return emissions.back().first == 4; }));
        EXPECT_EQ(emissions.front(), std::make_pair(arrow.direction, false)) << arrow.tag;
        // The pressed picture replaces the plain one in that cell only.
        EXPECT_NE(pressed.copy(arrow.cell), idle.copy(arrow.cell)) << arrow.tag;
        for (const auto& other : arrows) {
            if (other.direction != arrow.direction) {
                EXPECT_EQ(pressed.copy(other.cell), idle.copy(other.cell))
                    << arrow.tag << " changed " << other.tag;
            }
        }
        // Leaving the pad returns it to its idle look, the base that the next arrow is compared
        // with.
        pointerTo(QPoint(10, 10));
        QTest::qWait(200);
    }
}

TEST(KitPtzWmTest, TourRowsShowTheirButtonsUnderThePointer) {
    initClientResources();
    QListWidget list;
    list.setFixedSize(220, 140);
    list.setStyleSheet(QStringLiteral("QListWidget{background: #FFFFFF;}"));
    // Zeroed fields give status 0, and copying at most size - 1 bytes keeps the name's last byte
    // as its terminator.
    KXWPTZTourInfo_s idle{};
    idle.id = 1;
    std::strncpy(idle.name, "巡航路径一", sizeof(idle.name) - 1);
    idle.spot_count = 3;
    KXWPTZTourInfo_s running = idle;
    running.id = 2;
    std::strncpy(running.name, "巡航路径二", sizeof(running.name) - 1);
    running.status = 1;
    running.spot_count = 5;
    std::vector<KXPTZTourListItemWidget*> rows;
    for (const KXWPTZTourInfo_s* tour : {&idle, &running}) {
        auto* item = new QListWidgetItem(&list);
        auto* row = new KXPTZTourListItemWidget(tour, nullptr);
        // The size is read before push_back, so the rows get indexes 0 and 1.
        row->setIndex(static_cast<int>(rows.size()));
        // A list item doesn't take its height from the widget set on it, so the row's size has to
        // be passed on.
        item->setSizeHint(row->size());
        list.setItemWidget(item, row);
        rows.push_back(row);
    }
    list.move(200, 200);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    pointerTo(QPoint(10, 10));
    QTest::qWait(300);
    testenv::saveShot(grabOnScreen(&list), QStringLiteral("not-hovered"));
    EXPECT_FALSE(rows[0]->btnStart->isVisible());
    EXPECT_FALSE(rows[1]->btnStart->isVisible());
    // The status label shows on the row with status 1 only, even with no pointer over it.
    EXPECT_TRUE(rows[1]->labelStatus->isVisible());
    EXPECT_FALSE(rows[0]->labelStatus->isVisible());

    for (int i = 0; i < 2; ++i) {
        // The delete button serves as the sign that the hover has arrived; the other row, 1 - i,
        // must have hidden its own by then.
        pointerTo(rows[i]->mapToGlobal(QPoint(60, 12)));
        ASSERT_TRUE(uidrive::waitUntil([&] { return rows[i]->btnDelete->isVisible(); })) << i;
        EXPECT_FALSE(rows[1 - i]->btnDelete->isVisible()) << i;
        testenv::saveShot(grabOnScreen(&list), QStringLiteral("hovered-%1").arg(i));
    }
    // A real click on the running tour's box asks to stop it.
    std::vector<std::pair<int, bool>> asked;
    QObject::connect(rows[1], &KXPTZTourListItemWidget::signalOperateTour,
                     [&](int id, bool start) { asked.emplace_back(id, start); });
    // The loop ended with the pointer on row 1, so its start button is already shown and can be
    // clicked.
    pointerTo(rows[1]->btnStart->mapToGlobal(QPoint(8, 8)));
    uidrive::xdotool({"click", "1"});
    ASSERT_TRUE(uidrive::waitUntil([&] { return !asked.empty(); }));
    // Id 2 is the running tour's, and false asks for a stop because its status is 1.
    EXPECT_EQ(asked.front(), std::make_pair(2, false));
    pointerTo(QPoint(10, 10));
    EXPECT_TRUE(uidrive::waitUntil([&] { return !rows[1]->btnDelete->isVisible(); }));
}

TEST(KitPtzWmTest, PresetRowsWithThumbnails) {
    initClientResources();
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/ptzshotXXXXXX"));
    ASSERT_TRUE(dir.isValid());
    const QString jpeg = dir.path() + QStringLiteral("/preset_1.jpg");
    QProcess ffmpeg;
    {
        // The outside program's run is the test's own wait.
        const testenv::OwnWait ownWait;
        // Writes a single 96x56 frame of a test pattern into the temporary directory, which is
        // removed when the test ends.
        ffmpeg.start(QStringLiteral("ffmpeg"), {"-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                                "testsrc=size=96x56", "-frames:v", "1", jpeg});
        // Also false when ffmpeg can't be started, so a missing program fails here and not at the
        // pixel checks.
        ASSERT_TRUE(ffmpeg.waitForFinished(30000));
    }
    ASSERT_EQ(ffmpeg.exitCode(), 0);

    QWidget window;
    // The id selector limits the white background to the window itself; a plain QWidget rule would
    // reach the rows and their labels too.
    window.setStyleSheet(QStringLiteral("QWidget#board{background: #FFFFFF;}"));
    window.setObjectName(QStringLiteral("board"));
    window.setAttribute(Qt::WA_StyledBackground);
    auto* column = new QVBoxLayout(&window);
    PresetInTour_s first{};
    first.presetId = 1;
    std::strncpy(first.name, "大门", sizeof(first.name) - 1);
    std::strncpy(first.snapshotPath, jpeg.toUtf8().constData(), sizeof(first.snapshotPath) - 1);
    first.stayTime = 20;
    first.speed = 30;
    PresetInTour_s second = first;
    second.presetId = 2;
    std::strncpy(second.name, "停车场", sizeof(second.name) - 1);
    // strncpy fills the rest of the field with zeros, so nothing of the JPEG path copied from the
    // first record remains.
    std::strncpy(second.snapshotPath, "/nonexistent/none.jpg", sizeof(second.snapshotPath) - 1);
    second.stayTime = 5;
    auto* top = new KXPresetInTourAdded(&first, 0, &window);
    top->disableMoveButton(true);
    auto* bottom = new KXPresetInTourAdded(&second, 1, &window);
    bottom->disableMoveButton(false);
    IPCPRESET_s device;
    device.id = 3;
    std::strncpy(device.name, "走廊", sizeof(device.name) - 1);
    auto* toAdd = new KXPresetInTourToAdd(&device, jpeg.toUtf8().constData(), &window);
    column->addWidget(top);
    column->addWidget(bottom);
    column->addWidget(toAdd);
    window.move(100, 100);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(300);
    const QImage shot = grabOnScreen(&window);
    testenv::saveShot(shot, QStringLiteral("rows"));
    // The thumbnail shows the picture; the missing one stays the label's grey.
    const QPoint cover = top->labelPreviewCover->mapTo(&window, QPoint(24, 14));
    EXPECT_FALSE(testenv::colorNear(testenv::colorAt(shot, cover), QColor(0x4D, 0x4D, 0x4D), 8));
    const QPoint blank = bottom->labelPreviewCover->mapTo(&window, QPoint(24, 14));
    EXPECT_TRUE(testenv::hasColorAt(shot, blank, QColor(0x4D, 0x4D, 0x4D), 4));
}

TEST(KitPtzWmTest, FisheyePopupMovesOnlyByALeftDragOnItsTitle) {
    initClientResources();
    // Comes before the popup is built, because a text looked up without a translator stays in its
    // source language.
    loadTexts();
    KXFishEyeControlDialog popup(nullptr, 0);
    // The ceiling page with four modes; the owner takes the others out of sight.
    int count = 0;
    for (int i = 0; i < KXFishEyeControlDialog::kModeButtonCount; ++i) {
        // The running count is shared by all the calls through its pointer; the first four buttons
        // are passed true, the others false.
        popup.placeModeButton(popup.modeButtons[i], popup.topGridLayout, &count, i < 4);
    }
    popup.setMountType(0);
    EXPECT_EQ(popup.btnModeSelect->text(), QStringLiteral("吸顶"));
    EXPECT_EQ(popup.modeButtons[1]->text(), QStringLiteral("180°全景"));
    popup.move(300, 200);
    popup.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&popup));
    // The window manager places the window in its own time, and every drag below is worked out
    // from this position.
    ASSERT_TRUE(uidrive::settleAt(&popup, QPoint(300, 200)));
    int changes = 0;
    // Connected after the setup, so only changes caused by the click are counted.
    QObject::connect(&popup, &KXFishEyeControlDialog::signalFishEyeModeChanged, [&] { ++changes; });
    // The target is a function, so the button's screen position is worked out when it is needed
    // and not fixed beforehand.
    ASSERT_TRUE(uidrive::clickUntil(
        [&] { return popup.modeButtons[2]->mapToGlobal(QPoint(12, 16)); },
        [&] { return popup.modeButtons[2]->isChecked(); }));
    EXPECT_EQ(changes, 1);
    pointerTo(QPoint(10, 10));
    QTest::qWait(300);
    testenv::saveShot(grabOnScreen(&popup), QStringLiteral("mode-checked"));

    const QPoint start = popup.frameGeometry().topLeft();
    // A right drag on the title and a left drag below it leave it in place.
    uidrive::drag(start + QPoint(100, 14), start + QPoint(200, 114), 3);
    uidrive::drag(start + QPoint(100, popup.height() - 3), start + QPoint(200, 244));
    // Nothing signals that a window did not move, so a fixed wait gives a wrong move time to
    // appear.
    QTest::qWait(300);
    EXPECT_EQ(popup.frameGeometry().topLeft(), start);
    // A left drag on the title moves it.
    const QPoint title = start + QPoint(100, 14);
    // The window must follow by the pointer's exact offset: from (300, 200) it ends at (440, 290).
    uidrive::drag(title, title + QPoint(140, 90));
    EXPECT_TRUE(uidrive::waitUntil([&] {
        return popup.frameGeometry().topLeft() == start + QPoint(140, 90);
    })) << popup.frameGeometry().x()
        << "," << popup.frameGeometry().y();
    testenv::saveShot(testenv::grabScreen(), QStringLiteral("moved"));
    // Still the one change from the click: none of the drags may switch the mode.
    EXPECT_EQ(changes, 1);
}

}  // namespace
