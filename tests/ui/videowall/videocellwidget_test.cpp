// The video cell offscreen: its size rules, status overlays, recording time, tips, mouse input
// and its throttles, countdown, edge arrows and focus frame.
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimerEvent>
#include <QWheelEvent>
#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "support/log_capture.h"
#include "support/qt_screenshots.h"
#include "tests/ui/videowall/videowall_test_support.h"
#include "tests/ui/xdotool_drive.h"
#include "ui/account/zorvastringconstant.h"
#include "ui/videowall/videocellwidget.h"

namespace {

using videowalltest::part;

std::atomic<int64_t> g_tick{1000};
int64_t fakeTick() {
    return g_tick.load();
}

struct MouseEventRecord {
    int type;
    QPoint pos;
    int value;
    int button;
};

class VideoCellTest : public testing::Test {
protected:
    static void SetUpTestSuite() { videowalltest::initClient(); }
    void SetUp() override {
        cell = std::make_unique<VideoCellWidget>(nullptr);
        cell->resize(400, 300);
        cell->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(cell.get()));
        QObject::connect(cell.get(), &VideoCellWidget::signalCellEvent,
                         [this](VideoCellWidget::VideoCellEvent e) { events.push_back(e); });
        QObject::connect(cell.get(), &VideoCellWidget::signalCellMouseEvent,
                         [this](int type, QPoint pos, int value, int button) {
                             mouse.push_back({type, pos, value, button});
                         });
    }
    void TearDown() override {
        cell.reset();
        platform::setMonotonicClockSource(nullptr);
    }

    int count(VideoCellWidget::VideoCellEvent e) const {
        return static_cast<int>(std::count(events.begin(), events.end(), e));
    }
    int countMouse(int type) const {
        return static_cast<int>(std::count_if(mouse.begin(), mouse.end(),
                                              [type](const auto& m) { return m.type == type; }));
    }
    bool shown(const char* name) const {
        return part<QWidget>(cell.get(), name)->isVisibleTo(cell.get());
    }
    void wheel(int delta) {
        const QPoint at(50, 60);
        QWheelEvent event(QPointF(at), QPointF(cell->mapToGlobal(at)), QPoint(), QPoint(0, delta),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(cell.get(), &event);
    }
    void moveHeld(QPoint at) {
        QMouseEvent event(QEvent::MouseMove, at, cell->mapToGlobal(at), Qt::NoButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(cell.get(), &event);
    }

    std::unique_ptr<VideoCellWidget> cell;
    std::vector<VideoCellWidget::VideoCellEvent> events;
    std::vector<MouseEventRecord> mouse;
};

TEST_F(VideoCellTest, SizeDecidesRetryButtonMessageAndBrandPicture) {
    // Below 207 × 151 the retry button is 24 × 24 and the message moves into its tooltip.
    struct Case {
        int w, h;
        bool small;
    };
    // On one cell in turn, so that each look is also left and taken again.
    const Case cases[] = {{206, 200, true},  {300, 150, true}, {207, 151, false},
                          {640, 480, false}, {120, 90, true},  {207, 151, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        cell->resize(c.w, c.h);
        cell->setStatus(VideoCellWidget::StatusFailed, true, QStringLiteral("timed out"));
        auto* retry = part<QPushButton>(cell.get(), "btnRetry");
        EXPECT_EQ(cell->isSmall(), c.small);
        EXPECT_EQ(retry->size(), c.small ? QSize(24, 24) : QSize(48, 48));
        EXPECT_TRUE(retry->styleSheet().contains(c.small ? "retry24.png" : "retry48.png"));
        EXPECT_TRUE(retry->isVisibleTo(cell.get()));
        EXPECT_EQ(retry->toolTip(), QStringLiteral("timed out"));
        EXPECT_EQ(shown("labelError"), !c.small);
        EXPECT_EQ(part<QLabel>(cell.get(), "labelError")->text(), QStringLiteral("timed out"));
    }
    // The brand picture: the small one up to 180 px wide.
    struct Brand {
        int w;
        const char* picture;
    };
    for (const Brand& b : {Brand{180, "Quendra_min.png"}, Brand{181, "Quendra_max.png"},
                           Brand{640, "Quendra_max.png"}, Brand{100, "Quendra_min.png"}}) {
        cell->resize(b.w, 200);
        EXPECT_TRUE(part<QLabel>(cell.get(), "labelBrandImage")->styleSheet().contains(b.picture))
            << b.w;
    }
}

TEST_F(VideoCellTest, StatusAndCountdownTracesGoToTheLogNotTheTerminal) {
    // The cell's trace lines reach the log at its debug level, and nothing reaches the
    // terminal, where a wall of cells would print on every status change.
    testenv::LogCapture log;
    KXWLogSetLevel(4);
    for (int module = 0; module < 32; ++module) {
        KXWLogSetModule(1, module);
    }
    testing::internal::CaptureStdout();
    cell->setStatus(VideoCellWidget::StatusPlaying, true, QString());
    cell->startCountdown(30, true);
    cell->startCountdown(30, true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(log.contains("cell update status to window=")) << log.text();
    EXPECT_TRUE(log.contains("cell timer exist, reset to start action, ")) << log.text();
    cell->stopCountdown();
}

TEST_F(VideoCellTest, StatusOverlays) {
    // Each status shows its own centre overlay; status 4 without a message shows the table's
    // failure text, and status 3 leaves everything as it was.
    const QString failed = ZorvaStringConstant::tr("ZORVAAPP_PLAY_FAILD");
    ASSERT_NE(failed, QStringLiteral("ZORVAAPP_PLAY_FAILD")) << "text table not installed";
    cell->setStatus(VideoCellWidget::StatusFailed, true, QString());
    EXPECT_EQ(part<QLabel>(cell.get(), "labelError")->text(), failed);
    EXPECT_EQ(part<QPushButton>(cell.get(), "btnRetry")->toolTip(), failed);
    EXPECT_TRUE(shown("btnRetry"));
    EXPECT_TRUE(shown("labelDeviceAlias"));
    EXPECT_FALSE(shown("labelBrandImage"));

    cell->setStatus(VideoCellWidget::StatusPaused, true, QString());
    EXPECT_TRUE(shown("btnRetry"));
    EXPECT_TRUE(shown("labelError"));
    EXPECT_TRUE(shown("labelDeviceAlias"));

    cell->setStatus(VideoCellWidget::StatusNoRecord, true, QString());
    EXPECT_FALSE(shown("btnRetry"));
    EXPECT_EQ(part<QLabel>(cell.get(), "labelError")->text(),
              ZorvaStringConstant::tr("ZORVAAPP_PLAY_NO_STREAM_TEXT"));

    cell->setStatus(VideoCellWidget::StatusPlaying, true, QString());
    EXPECT_TRUE(shown("videoViewWidget"));
    EXPECT_FALSE(shown("labelError"));
    EXPECT_EQ(count(VideoCellWidget::EventVideoViewChanged) >= 1, true);

    cell->setStatus(VideoCellWidget::StatusLoading, false, QString());
    EXPECT_FALSE(shown("videoViewWidget"));
    EXPECT_TRUE(shown("labelLoading"));
    EXPECT_EQ(part<QLabel>(cell.get(), "labelError")->text(),
              ZorvaStringConstant::tr("ZORVAAPP_PLAY_LOADING_TEXT"));
    EXPECT_FALSE(part<QPushButton>(cell.get(), "btnRetry")->isEnabled());

    for (int status : {7, 8}) {
        cell->setStatus(status, true, QString());
        EXPECT_TRUE(shown("btnEnterPassword")) << status;
    }
    cell->setStatus(VideoCellWidget::StatusIdle, true, QString());
    EXPECT_TRUE(shown("labelBrandImage"));
    EXPECT_FALSE(shown("btnEnterPassword"));
}

TEST_F(VideoCellTest, PasswordButtonAndCloseAndRetryClicks) {
    // The enter-password button reports by status; close clears the tag first.
    cell->setStatus(VideoCellWidget::StatusPasswordNeeded, true, QString());
    QTest::mouseClick(part<QWidget>(cell.get(), "btnEnterPassword"), Qt::LeftButton);
    cell->setStatus(VideoCellWidget::StatusPasswordChanged, true, QString());
    QTest::mouseClick(part<QWidget>(cell.get(), "btnEnterPassword"), Qt::LeftButton);
    EXPECT_EQ(count(VideoCellWidget::EventEnterPassword), 1);
    EXPECT_EQ(count(VideoCellWidget::EventPasswordChanged), 1);

    cell->setTag(true);
    cell->setStatus(VideoCellWidget::StatusFailed, true, QString());
    QTest::mouseClick(part<QPushButton>(cell.get(), "btnRetry"), Qt::LeftButton);
    EXPECT_EQ(count(VideoCellWidget::EventRetryClicked), 1);
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(cell.get(), &enter);
    ASSERT_TRUE(shown("btnClose"));
    QTest::mouseClick(part<QPushButton>(cell.get(), "btnClose"), Qt::LeftButton);
    EXPECT_EQ(count(VideoCellWidget::EventCloseClicked), 1);
    EXPECT_FALSE(cell->tag());
}

TEST_F(VideoCellTest, RecordingTime) {
    // 3725 s while recording reads 01:02:05; recording off hides the panel and forgets the time.
    cell->setStatus(VideoCellWidget::StatusPlaying, true, QString());
    cell->setRecording(true);
    cell->setRecordDuration(3725);
    auto* time = part<QLabel>(cell.get(), "labelRecordTime");
    EXPECT_EQ(time->text(), QStringLiteral("01:02:05"));
    EXPECT_TRUE(shown("recordTimeWidget"));
    // Placed left of the close button's place, in the top-right row.
    EXPECT_EQ(part<QWidget>(cell.get(), "recordTimeWidget")->geometry(),
              QRect(400 - 20 - 4 - 4 - 58, 4, 58, 16));
    cell->setRecording(false);
    EXPECT_FALSE(shown("recordTimeWidget"));
    // The duration went back to none: recording again starts from zero.
    cell->setRecording(true);
    EXPECT_EQ(time->text(), QStringLiteral("00:00:00"));
    // Without recording a duration is not kept.
    cell->setRecording(false);
    cell->setRecordDuration(50);
    EXPECT_FALSE(shown("recordTimeWidget"));
    cell->setRecording(true);
    EXPECT_EQ(time->text(), QStringLiteral("00:00:00"));
}

TEST_F(VideoCellTest, TipsFollowOneByOneAndIdleDropsThem) {
    // Three tips in a row show one after another, each for its own time.
    auto* tip = part<QLabel>(cell.get(), "labelTips");
    cell->showTip(QStringLiteral("first"), 150);
    cell->showTip(QStringLiteral("second"), 150);
    cell->showTip(QStringLiteral("third"), 150);
    EXPECT_TRUE(tip->isVisibleTo(cell.get()));
    EXPECT_EQ(tip->text(), QStringLiteral("first"));
    EXPECT_EQ(tip->height(), 24);
    EXPECT_EQ(tip->y(), 300 - 24 - 16);
    QStringList seen{tip->text()};
    EXPECT_TRUE(uidrive::waitUntil([&] {
        if (!tip->isVisibleTo(cell.get())) {
            return true;
        }
        if (seen.last() != tip->text()) {
            seen.append(tip->text());
        }
        return false;
    }));
    EXPECT_EQ(seen, (QStringList{"first", "second", "third"}));

    // Status 0 drops the queue and the tip on screen.
    cell->showTip(QStringLiteral("a"), 150);
    cell->showTip(QStringLiteral("b"), 150);
    cell->setStatus(VideoCellWidget::StatusIdle, true, QString());
    EXPECT_FALSE(tip->isVisibleTo(cell.get()));
    QTest::qWait(450);
    EXPECT_FALSE(tip->isVisibleTo(cell.get()));
    EXPECT_EQ(tip->text(), QStringLiteral("a"));
}

TEST_F(VideoCellTest, WheelUnderZoomGivesWholeSteps) {
    // Wheel deltas become whole steps of 120, cut toward zero; nothing without zoom handling.
    wheel(240);
    EXPECT_TRUE(mouse.empty());
    cell->setZoomMode(true);
    cell->setStatus(VideoCellWidget::StatusPlaying, true, QString());
    for (int delta : {240, -120, 60}) {
        wheel(delta);
    }
    ASSERT_EQ(mouse.size(), 3u);
    const int expected[] = {2, -1, 0};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(mouse[i].type, 5);
        EXPECT_EQ(mouse[i].value, expected[i]);
        EXPECT_EQ(mouse[i].button, 0);
        EXPECT_EQ(mouse[i].pos, QPoint(50, 60));
    }
}

TEST_F(VideoCellTest, DoubleClickUnderZoomFisheyeAndPlain) {
    // Under zoom a double click is two clicks (type 3) and no double-click event; under
    // fisheye one type-4 event; otherwise one EventDoubleClicked. No click follows later.
    const QPoint at(120, 90);
    cell->setStatus(VideoCellWidget::StatusPlaying, true, QString());
    cell->setZoomMode(true);
    videowalltest::doubleClick(cell.get(), at);
    QTest::qWait(600);
    EXPECT_EQ(countMouse(3), 2);
    EXPECT_EQ(countMouse(0), 1);
    EXPECT_EQ(count(VideoCellWidget::EventDoubleClicked), 0);
    for (const auto& m : mouse) {
        if (m.type == 3) {
            EXPECT_EQ(m.pos, at);
            EXPECT_EQ(m.button, 1);
        }
    }

    mouse.clear();
    cell->setZoomMode(false);
    cell->setFishEyeMode(true);
    videowalltest::doubleClick(cell.get(), at);
    QTest::qWait(600);
    EXPECT_EQ(countMouse(4), 1);
    EXPECT_EQ(countMouse(3), 0);
    EXPECT_EQ(count(VideoCellWidget::EventDoubleClicked), 0);

    mouse.clear();
    cell->setFishEyeMode(false);
    videowalltest::doubleClick(cell.get(), at);
    QTest::qWait(600);
    EXPECT_TRUE(mouse.empty());
    EXPECT_EQ(count(VideoCellWidget::EventDoubleClicked), 1);

    // A single click under zoom is one type-3 event after the click window, with its button.
    cell->setZoomMode(true);
    mouse.clear();
    QTest::mouseClick(cell.get(), Qt::RightButton, Qt::NoModifier, at);
    EXPECT_TRUE(uidrive::waitUntil([&] { return countMouse(3) == 1; }));
    EXPECT_EQ(mouse.back().button, 2);
}

TEST_F(VideoCellTest, LockedCellHasNoCloseButtonNorDoubleClick) {
    // Hovering a locked cell shows no close button, and its double click reports nothing.
    cell->setStatus(VideoCellWidget::StatusPlaying, true, QString());
    cell->setLocked(true);
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(cell.get(), &enter);
    EXPECT_FALSE(shown("btnClose"));
    videowalltest::doubleClick(cell.get(), QPoint(30, 30));
    EXPECT_EQ(count(VideoCellWidget::EventDoubleClicked), 0);
    QTest::qWait(300);

    cell->setLocked(false);
    QApplication::sendEvent(cell.get(), &enter);
    EXPECT_TRUE(shown("btnClose"));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(cell.get(), &leave);
    EXPECT_FALSE(shown("btnClose"));
    videowalltest::doubleClick(cell.get(), QPoint(30, 30));
    EXPECT_EQ(count(VideoCellWidget::EventDoubleClicked), 1);
}

TEST_F(VideoCellTest, PressOnMessageLabelOnlyFocuses) {
    // A press on the message label is EventPressed and nothing else: no drag, no click.
    QSignalSpy dragStart(cell.get(), &VideoCellWidget::signalCellMousePress);
    cell->setStatus(VideoCellWidget::StatusPlaying, true, QString());
    cell->setZoomMode(true);
    cell->setStatus(VideoCellWidget::StatusFailed, true, QStringLiteral("unreachable"));
    auto* message = part<QLabel>(cell.get(), "labelError");
    ASSERT_TRUE(message->isVisibleTo(cell.get()));
    events.clear();
    mouse.clear();
    QTest::mousePress(message, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
    EXPECT_EQ(events, std::vector<VideoCellWidget::VideoCellEvent>{VideoCellWidget::EventPressed});
    EXPECT_EQ(dragStart.count(), 0);
    // A press on the cell itself right after is a first press, not the second of a double click.
    QTest::mousePress(cell.get(), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    EXPECT_EQ(dragStart.count(), 1);
    EXPECT_EQ(count(VideoCellWidget::EventDoubleClicked), 0);
    QTest::mouseRelease(cell.get(), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
}

TEST_F(VideoCellTest, RepaintAndMoveThrottles) {
    // EventRepaint at most once per 100 ms of tick count, zoom moves at most once per 30 ms.
    platform::setMonotonicClockSource(&fakeTick);
    g_tick = 1000;
    cell->setStatus(VideoCellWidget::StatusIdle, true, QString());
    (void)cell->grab();
    EXPECT_EQ(count(VideoCellWidget::EventRepaint), 0) << "idle cells do not ask for pictures";
    cell->setStatus(VideoCellWidget::StatusPlaying, true, QString());
    struct Step {
        int64_t tick;
        int repaints;
    };
    for (const Step& s : {Step{1000, 1}, Step{1050, 1}, Step{1100, 1}, Step{1101, 2}, Step{1150, 2},
                          Step{1202, 3}}) {
        g_tick = s.tick;
        (void)cell->grab();
        EXPECT_EQ(count(VideoCellWidget::EventRepaint), s.repaints) << s.tick;
    }
    cell->setStatus(VideoCellWidget::StatusPaused, true, QString());
    g_tick = 1400;
    (void)cell->grab();
    EXPECT_EQ(count(VideoCellWidget::EventRepaint), 4);

    cell->setZoomMode(true);
    g_tick = 2000;
    QTest::mousePress(cell.get(), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    struct Move {
        int64_t tick;
        int moves;
    };
    int x = 11;
    for (const Move& m : {Move{2000, 1}, Move{2010, 1}, Move{2030, 1}, Move{2031, 2}, Move{2061, 2},
                          Move{2062, 3}}) {
        g_tick = m.tick;
        moveHeld(QPoint(x++, 10));
        EXPECT_EQ(countMouse(1), m.moves) << m.tick;
    }
    QTest::mouseRelease(cell.get(), Qt::LeftButton, Qt::NoModifier, QPoint(x, 10));
    EXPECT_EQ(countMouse(2), 1);
}

TEST_F(VideoCellTest, DragMovesTheCellAndReportsTheDrop) {
    // A draggable cell follows the pointer and reports the global drop point.
    QWidget host;
    host.resize(800, 600);
    auto* moving = new VideoCellWidget(&host);
    moving->setGeometry(100, 100, 300, 200);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    QSignalSpy press(moving, &VideoCellWidget::signalCellMousePress);
    QSignalSpy drop(moving, &VideoCellWidget::signalCellMouseRelease);
    auto moveHeldOn = [moving](QPoint at) {
        QMouseEvent event(QEvent::MouseMove, at, moving->mapToGlobal(at), Qt::NoButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(moving, &event);
    };
    QTest::mousePress(moving, Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
    moveHeldOn(QPoint(90, 70));
    EXPECT_EQ(moving->pos(), QPoint(140, 120));
    QTest::mouseRelease(moving, Qt::LeftButton, Qt::NoModifier, QPoint(90, 70));
    EXPECT_EQ(press.count(), 1);
    ASSERT_EQ(drop.count(), 1);
    EXPECT_EQ(drop.at(0).at(0).toPoint(), moving->mapToGlobal(QPoint(90, 70)));
    // Not draggable: it stays and reports nothing.
    moving->setDraggable(false);
    const QPoint before = moving->pos();
    QTest::mousePress(moving, Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
    moveHeldOn(QPoint(90, 70));
    QTest::mouseRelease(moving, Qt::LeftButton, Qt::NoModifier, QPoint(90, 70));
    EXPECT_EQ(moving->pos(), before);
    EXPECT_EQ(press.count(), 1);
    EXPECT_EQ(drop.count(), 1);
}

TEST_F(VideoCellTest, ZoomOffResizeCountdownAndDateLabel) {
    // Zoom off is reported even when zoom was never on.
    cell->setZoomMode(false);
    EXPECT_EQ(count(VideoCellWidget::EventZoomModeOff), 1);

    // A resize in status 6 puts the retry pictures back on the continue button.
    cell->setStatus(VideoCellWidget::StatusTimeLimit, true, QString());
    auto* retry = part<QPushButton>(cell.get(), "btnRetry");
    EXPECT_TRUE(retry->styleSheet().contains("play_normal.png"));
    EXPECT_EQ(part<QLabel>(cell.get(), "labelError")->text(),
              ZorvaStringConstant::tr("ZORVAAPP_PLAY_TIME_LIMIT_TEXT"));
    cell->resize(410, 300);
    EXPECT_TRUE(retry->styleSheet().contains("retry48.png"));
    EXPECT_FALSE(retry->styleSheet().contains("play_normal.png"));

    // A 600 s countdown shows 10:00, reaches 00:00 after 600 ticks and ends at the 601st.
    cell->startCountdown(600, true);
    auto* timer = part<QLabel>(cell.get(), "labelTimer");
    EXPECT_EQ(timer->text(), QStringLiteral("10:00"));
    EXPECT_TRUE(shown("timerWidget"));
    const QList<int> ids = videowalltest::objectTimerIds(cell.get());
    ASSERT_EQ(ids.size(), 1);
    for (int tick = 1; tick <= 600; ++tick) {
        QTimerEvent event(ids.first());
        QApplication::sendEvent(cell.get(), &event);
        if (tick == 1) {
            EXPECT_EQ(timer->text(), QStringLiteral("09:59"));
        }
    }
    EXPECT_EQ(timer->text(), QStringLiteral("00:00"));
    EXPECT_EQ(count(VideoCellWidget::EventCountdownOver), 0);
    QTimerEvent last(ids.first());
    QApplication::sendEvent(cell.get(), &last);
    EXPECT_EQ(count(VideoCellWidget::EventCountdownOver), 1);
    EXPECT_FALSE(shown("timerWidget"));
    EXPECT_TRUE(videowalltest::objectTimerIds(cell.get()).isEmpty());

    // A stopped countdown starts from the given seconds again; a running one resumes.
    cell->startCountdown(90, false);
    EXPECT_EQ(timer->text(), QStringLiteral("01:30"));
    cell->startCountdown(30, false);
    EXPECT_EQ(timer->text(), QStringLiteral("01:30"));
    cell->stopCountdown();
    EXPECT_FALSE(shown("timerWidget"));

    // The date-time label never shows, whatever it is told; its text still follows.
    cell->setStatus(VideoCellWidget::StatusPlaying, true, QString());
    cell->setTimeVisible(true);
    cell->setOsdTime(true, 1700000000);
    EXPECT_FALSE(shown("labelOSD"));
    EXPECT_TRUE(part<QLabel>(cell.get(), "labelOSD")->text().startsWith("2023-11-"));
    cell->setStatus(VideoCellWidget::StatusPaused, true, QString());
    EXPECT_FALSE(shown("labelOSD"));
}

TEST_F(VideoCellTest, FocusFrameColours) {
    // The frame is #006AFF on the focused cell and #C7C7C7 otherwise, on the cell's edge.
    const QColor blue(0x00, 0x6A, 0xFF);
    const QColor grey(0xC7, 0xC7, 0xC7);
    cell->setFocusFrame(true);
    QImage shot = testenv::grabWidget(cell.get());
    testenv::saveShot(shot, QStringLiteral("focused"));
    for (QPoint p : {QPoint(0, 150), QPoint(399, 150), QPoint(200, 0), QPoint(200, 299)}) {
        EXPECT_TRUE(testenv::hasColorAt(shot, p, blue)) << p.x() << "," << p.y();
    }
    EXPECT_FALSE(testenv::colorNear(testenv::colorAt(shot, QPoint(1, 150)), blue, 0));
    cell->setFocusFrame(false);
    shot = testenv::grabWidget(cell.get());
    testenv::saveShot(shot, QStringLiteral("unfocused"));
    for (QPoint p : {QPoint(0, 150), QPoint(399, 150), QPoint(200, 0), QPoint(200, 299)}) {
        EXPECT_TRUE(testenv::hasColorAt(shot, p, grey)) << p.x() << "," << p.y();
    }
}

TEST_F(VideoCellTest, EdgeArrowsByDirectionAndLimit) {
    // Each direction and limit shows its own arrow at its edge; all hide 1000 ms after the
    // last call.
    struct Case {
        int direction;
        bool limit;
        const char* label;
        QPoint at;
    };
    const int W = 400, H = 300;
    const Case cases[] = {
        {0, false, "labelIndicator_right", QPoint(W - 12 - 4, (H - 48) / 2)},
        {0, true, "labelIndicator_right_edge", QPoint(W - 12 - 4, (H - 48) / 2)},
        {1, false, "labelIndicator_up", QPoint((W - 48) / 2, 4)},
        {1, true, "labelIndicator_up_edge", QPoint((W - 48) / 2, 4)},
        {2, false, "labelIndicator_left", QPoint(4, (H - 48) / 2)},
        {2, true, "labelIndicator_left_edge", QPoint(4, (H - 48) / 2)},
        {3, false, "labelIndicator_down", QPoint((W - 48) / 2, H - 12 - 4)},
        {3, true, "labelIndicator_down_edge", QPoint((W - 48) / 2, H - 12 - 4)},
    };
    const char* all[] = {"labelIndicator_right", "labelIndicator_right_edge",
                         "labelIndicator_up",    "labelIndicator_up_edge",
                         "labelIndicator_left",  "labelIndicator_left_edge",
                         "labelIndicator_down",  "labelIndicator_down_edge"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        cell->showEdgeIcon(c.direction, c.limit);
        auto* arrow = part<QLabel>(cell.get(), c.label);
        EXPECT_TRUE(arrow->isVisibleTo(cell.get()));
        EXPECT_EQ(arrow->pos(), c.at);
    }
    // An unknown direction shows nothing but keeps the arrows up for another second.
    QTest::qWait(700);
    cell->showEdgeIcon(7, false);
    QTest::qWait(600);
    for (const char* name : all) {
        EXPECT_TRUE(shown(name)) << name;
    }
    EXPECT_TRUE(uidrive::waitUntil([&] {
        for (const char* name : all) {
            if (shown(name)) {
                return false;
            }
        }
        return true;
    }));
}

TEST_F(VideoCellTest, TalkIndicators) {
    // Connecting shows the half- or full-duplex mark; talking shows the level; 0 hides both.
    cell->setStatus(VideoCellWidget::StatusPlaying, true, QString());
    cell->setTalkStatus(1, false, 0);
    EXPECT_TRUE(shown("labelVoiceCallHalfDuplex"));
    EXPECT_FALSE(shown("voiceCallFullDuplexWidget"));
    cell->setTalkStatus(1, true, 0);
    EXPECT_TRUE(shown("voiceCallFullDuplexWidget"));
    EXPECT_TRUE(shown("labelVoiceCallLoading"));
    EXPECT_FALSE(shown("volumeIndicator"));
    auto* panel = part<QWidget>(cell.get(), "voiceCallFullDuplexWidget");
    EXPECT_EQ(panel->pos(), QPoint(400 - panel->width() - 12, 300 - 20 - 12));
    cell->setTalkStatus(2, true, 60);
    EXPECT_FALSE(shown("labelVoiceCallLoading"));
    EXPECT_TRUE(shown("volumeIndicator"));
    // A status change keeps a running talk's marks.
    cell->setStatus(VideoCellWidget::StatusLoading, true, QString());
    EXPECT_TRUE(shown("voiceCallFullDuplexWidget"));
    cell->setTalkStatus(0, true, 0);
    EXPECT_FALSE(shown("voiceCallFullDuplexWidget"));
    EXPECT_FALSE(shown("labelVoiceCallHalfDuplex"));
}

TEST_F(VideoCellTest, NameAliasAndVideoWindow) {
    // The name label shows only with its switch on a used cell; the alias text is escaped; the
    // video area is a native window of its own.
    cell->setNameVisible(true);
    EXPECT_FALSE(shown("labelChannelInfo"));
    cell->setStatus(VideoCellWidget::StatusLoading, true, QString());
    EXPECT_TRUE(shown("labelChannelInfo"));
    cell->setName(QStringLiteral("Gate"));
    EXPECT_EQ(part<QLabel>(cell.get(), "labelChannelInfo")->text(), QStringLiteral("Gate"));
    cell->setNameVisible(false);
    EXPECT_FALSE(shown("labelChannelInfo"));
    cell->setTipText(QStringLiteral("a<b>&c"));
    EXPECT_EQ(part<QLabel>(cell.get(), "labelDeviceAlias")->text(),
              QStringLiteral("<p style='white-space:pre'>a&lt;b&gt;&amp;c"));
    const quintptr id = cell->videoWinId();
    EXPECT_NE(id, 0u);
    EXPECT_EQ(id, static_cast<quintptr>(part<QWidget>(cell.get(), "videoViewWidget")->winId()));
    EXPECT_TRUE(part<QWidget>(cell.get(), "videoViewWidget")->testAttribute(Qt::WA_NativeWindow));
    EXPECT_EQ(cell->renderCapability(), 0);
}

}  // namespace
