// The video wall on a real X server, with the native windows the client makes (a cell's video
// area, and the overlays that show above it): drags driven with xdotool through the cells' real
// 250 ms click windows, where the X server has those windows, and screenshots of the grid in
// several layouts, of one cell in every status, and of a drag in progress.
#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QGridLayout>
#include <QLabel>
#include <QSignalSpy>
#include <memory>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/qt_screenshots.h"
#include "tests/ui/videowall/videowall_test_support.h"
#include "tests/ui/xdotool_drive.h"
#include "ui/videowall/videopagewidget.h"

namespace {

using videowalltest::part;

const QColor kFocusBlue(0x00, 0x6A, 0xFF);
const QColor kFrameGrey(0xC7, 0xC7, 0xC7);
const QColor kPictureMagenta(0xFF, 0x00, 0xFF);

// The page at a fixed place on the screen, in cells of 140 × 90 for the 7 × 7 layout.
class VideoWallXvfbTest : public testing::Test {
protected:
    static void SetUpTestSuite() { videowalltest::initClient(); }
    void SetUp() override {
        page = std::make_unique<VideoPageWidget>(nullptr);
        page->setGeometry(100, 80, 980, 630);
        page->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
        ASSERT_TRUE(uidrive::waitUntil([this] { return page->mapToGlobal(QPoint()).x() == 100; }));
        exchanges =
            std::make_unique<QSignalSpy>(page.get(), &VideoPageWidget::signalWindowExchange);
    }
    void TearDown() override {
        exchanges.reset();
        page.reset();
    }
    QPoint global(QPoint local) const { return page->mapToGlobal(local); }
    // A point of a window's cell clear of its centre overlays.
    QPoint grabPoint(int window) const { return page->cell(window)->mapToGlobal(QPoint(60, 60)); }
    std::vector<std::pair<int, int>> exchangeList() const {
        std::vector<std::pair<int, int>> list;
        for (const QList<QVariant>& args : *exchanges) {
            list.emplace_back(args.at(0).toInt(), args.at(1).toInt());
        }
        return list;
    }
    QImage screenOfPage() const {
        return testenv::grabScreen().copy(QRect(global(QPoint()), page->size()));
    }
    // Where a native widget's window is on the screen by the X server, and where it should be
    // by the page's place there and the widget's in the page.
    QPoint serverPlaceOf(const QWidget* widget) const {
        return uidrive::serverTopLeftOf(widget->internalWinId());
    }
    QPoint expectedPlaceOf(const QWidget* widget) const {
        return uidrive::serverTopLeft(page.get()) + widget->mapTo(page.get(), QPoint(0, 0));
    }
    // The video area of a window painted in a colour of its own, as a player's picture would
    // cover everything beneath it.
    QWidget* paintVideoArea(int window, const QColor& color) const {
        auto* area = part<QWidget>(page->cell(window), "videoViewWidget");
        area->setStyleSheet(QStringLiteral("background-color: %1;").arg(color.name()));
        area->update();
        return area;
    }

    std::unique_ptr<VideoPageWidget> page;
    std::unique_ptr<QSignalSpy> exchanges;
};

TEST_F(VideoWallXvfbTest, DropOutsideThePageSnapsBack) {
    // A cell dropped outside the page goes back to its place and nothing is exchanged.
    VideoCellWidget* moved = page->cell(1);
    const QRect home = moved->geometry();
    uidrive::drag(grabPoint(1), QPoint(1500, 950));
    EXPECT_TRUE(uidrive::waitUntil([&] { return moved->geometry() == home; }));
    EXPECT_EQ(exchanges->count(), 0);
    EXPECT_EQ(page->cell(1), moved);
}

TEST_F(VideoWallXvfbTest, DropInsideTheLargeWindowTargetsItsSlot) {
    // In layout 7 a drop anywhere inside the 3 × 3 window of slot 11 targets window 11.
    ASSERT_EQ(page->setLayoutIndex(7), 0);
    QTest::qWait(200);
    const QPoint drops[] = {QPoint(283, 183), QPoint(696, 183), QPoint(283, 446), QPoint(696, 446),
                            QPoint(490, 315)};
    for (const QPoint& drop : drops) {
        SCOPED_TRACE(testing::Message() << drop.x() << "," << drop.y());
        exchanges->clear();
        VideoCellWidget* dragged = page->cell(3);
        uidrive::drag(grabPoint(3), global(drop));
        ASSERT_TRUE(uidrive::waitUntil([&] { return exchanges->count() == 1; }));
        EXPECT_EQ(exchangeList(), (std::vector<std::pair<int, int>>{{11, 3}}));
        EXPECT_EQ(page->cell(11), dragged);
        QTest::qWait(300);
    }
    // The dragged cell now fills the large window.
    VideoCellWidget* large = page->cell(11);
    EXPECT_TRUE(uidrive::waitUntil([&] { return large->geometry() == QRect(280, 180, 420, 270); }))
        << large->geometry().x() << "," << large->geometry().y() << " " << large->geometry().width()
        << "x" << large->geometry().height();
}

TEST_F(VideoWallXvfbTest, DropOnItselfExchangesEqualIndexes) {
    // A cell dropped back on its own place reports an exchange of equal indexes.
    const QPoint from = grabPoint(2);
    uidrive::drag(from, from + QPoint(30, 20));
    ASSERT_TRUE(uidrive::waitUntil([&] { return exchanges->count() == 1; }));
    EXPECT_EQ(exchangeList(), (std::vector<std::pair<int, int>>{{2, 2}}));
}

TEST_F(VideoWallXvfbTest, DragInProgressShot) {
    // The dragged cell follows the pointer above the others until it is dropped.
    page->setCellStatus(0, VideoCellWidget::StatusFailed, true, QStringLiteral("timed out"));
    page->setCellTipText(0, QStringLiteral("Front door"));
    page->setCellStatus(0, VideoCellWidget::StatusFailed, true, QStringLiteral("timed out"));
    QTest::qWait(200);
    const QPoint from = grabPoint(0);
    const QPoint to = from + QPoint(460, 300);
    uidrive::xdotool({"mousemove", QString::number(from.x()), QString::number(from.y())});
    uidrive::xdotool({"mousedown", "1"});
    QTest::qWait(300);
    for (int step = 1; step <= 4; ++step) {
        const QPoint at = from + (to - from) * step / 4;
        uidrive::xdotool({"mousemove", QString::number(at.x()), QString::number(at.y())});
        QTest::qWait(60);
    }
    VideoCellWidget* dragged = page->cell(0);
    EXPECT_TRUE(uidrive::waitUntil([&] { return dragged->pos() == QPoint(460, 300); }))
        << dragged->pos().x() << "," << dragged->pos().y();
    QTest::qWait(200);
    const QImage shot = screenOfPage();
    testenv::saveShot(shot, QStringLiteral("dragging"));
    // The moved cell's frame is drawn over its neighbours, and its picture and overlays went
    // with it: their windows hang on the page's, not on the cell's.
    EXPECT_TRUE(testenv::hasColorAt(shot, QPoint(460, 300 + 100), kFocusBlue));
    const QWidget* area = part<QWidget>(dragged, "videoViewWidget");
    const QWidget* error = part<QWidget>(dragged, "labelError");
    for (const QWidget* native : {area, error}) {
        ASSERT_NE(native->internalWinId(), 0u) << native->objectName().toStdString();
        EXPECT_EQ(serverPlaceOf(native), expectedPlaceOf(native))
            << native->objectName().toStdString();
    }

    uidrive::xdotool({"mouseup", "1"});
    ASSERT_TRUE(uidrive::waitUntil([&] { return exchanges->count() == 1; }));
    EXPECT_EQ(exchangeList(), (std::vector<std::pair<int, int>>{{3, 0}}));
}

TEST_F(VideoWallXvfbTest, OnlyThePictureAndTheShownOverlaysHaveWindows) {
    // A full 8 x 8 page: each cell's video area has its window, and so has each overlay that
    // shows; the cells, their frames and the hidden overlays have none, which keeps the X server
    // from moving and clipping some thirty windows a cell at every layout switch.
    ASSERT_EQ(page->setLayoutIndex(10), 0);
    ASSERT_TRUE(uidrive::waitUntil([&] {
        for (int w = 0; w < 64; ++w) {
            if (!page->cell(w)->hasVideoWindow()) {
                return false;
            }
        }
        return true;
    }));
    int shownOverlays = 0;
    for (int w = 0; w < 64; ++w) {
        SCOPED_TRACE(w);
        VideoCellWidget* cell = page->cell(w);
        EXPECT_EQ(cell->internalWinId(), 0u);
        EXPECT_EQ(part<QWidget>(cell, "cellWidget")->internalWinId(), 0u);
        EXPECT_EQ(part<QWidget>(cell, "container")->internalWinId(), 0u);
        const QList<QWidget*> children =
            cell->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
        for (QWidget* overlay : children) {
            if (overlay->objectName() == QLatin1String("cellWidget")) {
                continue;
            }
            EXPECT_EQ(overlay->internalWinId() != 0, overlay->isVisible())
                << overlay->objectName().toStdString();
            shownOverlays += overlay->isVisible() ? 1 : 0;
        }
    }
    EXPECT_LE(shownOverlays, 64);

    // An overlay shown later over a playing cell gets its window where it is, above the
    // picture.
    ASSERT_EQ(page->setLayoutIndex(1), 0);
    page->setCellStatus(2, VideoCellWidget::StatusPlaying, true, QString());
    page->setCellVideoVisible(2, true);
    QWidget* area = paintVideoArea(2, kPictureMagenta);
    auto* tip = part<QLabel>(page->cell(2), "labelTips");
    ASSERT_EQ(tip->internalWinId(), 0u);
    page->showCellTip(2, QStringLiteral("Recording saved"), 5000);
    ASSERT_TRUE(uidrive::waitUntil([&] { return tip->isVisible() && area->isVisible(); }));
    ASSERT_NE(tip->internalWinId(), 0u);
    EXPECT_TRUE(uidrive::waitUntil([&] { return serverPlaceOf(tip) == expectedPlaceOf(tip); }))
        << "the X server has it at " << serverPlaceOf(tip).x() << "," << serverPlaceOf(tip).y()
        << ", its widget is at " << expectedPlaceOf(tip).x() << "," << expectedPlaceOf(tip).y();
    QTest::qWait(200);
    const QImage shot = screenOfPage();
    testenv::saveShot(shot, QStringLiteral("tip_above_picture"));
    const QRect picture(area->mapTo(page.get(), QPoint(0, 0)), area->size());
    const QRect over(tip->mapTo(page.get(), QPoint(0, 0)), tip->size());
    ASSERT_TRUE(picture.contains(over)) << "the tip lies over the picture";
    // The picture shows around the tip and never through it.
    EXPECT_TRUE(testenv::hasColorAt(shot, picture.topLeft() + QPoint(4, 4), kPictureMagenta));
    EXPECT_EQ(testenv::colorShare(shot, over, kPictureMagenta), 0.0)
        << "share of the picture's pixels over the tip";
}

TEST_F(VideoWallXvfbTest, DoubleClickEnlargesTheCellAndBack) {
    // A real double click from the X server (press, release, press, release within the
    // system's interval) on a cell shows that window alone; a second one restores the grid.
    ASSERT_EQ(page->setLayoutIndex(4), 0);
    const int layout = page->layoutIndex();
    const int windows = page->windowCount();
    ASSERT_GT(windows, 6);
    page->setCellStatus(6, VideoCellWidget::StatusLoading, true, QString());
    QSignalSpy layouts(page.get(), &VideoPageWidget::signalLayoutChanged);
    QTest::qWait(200);
    const auto doubleClickAt = [](QPoint at) {
        uidrive::xdotool({"mousemove", QString::number(at.x()), QString::number(at.y())});
        uidrive::xdotool({"click", "--repeat", "2", "--delay", "80", "1"});
    };
    doubleClickAt(grabPoint(6));
    EXPECT_TRUE(uidrive::waitUntil([&] { return page->layoutIndex() == 0; }, 10000))
        << "waited for the single-window view; layout " << page->layoutIndex() << ", focus "
        << page->focusWindow() << ", layout signals " << layouts.count();
    EXPECT_EQ(page->currentPage(), 6);
    EXPECT_EQ(page->focusWindow(), 6);
    QTest::qWait(200);
    testenv::saveShot(screenOfPage(), QStringLiteral("double_click_single_view"));

    doubleClickAt(global(QPoint(page->width() / 3, page->height() / 3)));
    EXPECT_TRUE(uidrive::waitUntil([&] { return page->layoutIndex() == layout; }, 10000))
        << "waited for the grid to come back; layout " << page->layoutIndex();
    EXPECT_EQ(page->currentPage(), 6 / windows);
    QTest::qWait(200);
    testenv::saveShot(screenOfPage(), QStringLiteral("double_click_grid_back"));
}

TEST_F(VideoWallXvfbTest, GridLayoutsWithFocusFrameShots) {
    // Layouts 1, 2, 4, 7 and 10 with the focus frame on one window, as the screen shows them.
    struct Case {
        int layout;
        int focus;
    };
    for (const Case& c : {Case{1, 2}, Case{2, 0}, Case{4, 6}, Case{7, 11}, Case{10, 27}}) {
        SCOPED_TRACE(c.layout);
        page->setLayoutIndex(c.layout);
        page->setFocusWindow(c.focus, 1);
        for (int w = 0; w < 64; ++w) {
            page->setCellStatus(
                w, w % 3 == 0 ? VideoCellWidget::StatusIdle : VideoCellWidget::StatusLoading, true,
                QString());
            page->setCellTipText(w, QStringLiteral("Camera %1").arg(w + 1));
        }
        page->setCellStatus(c.focus, VideoCellWidget::StatusFailed, true, QString());
        QTest::qWait(300);
        const QImage shot = screenOfPage();
        testenv::saveShot(shot, QStringLiteral("layout%1").arg(c.layout));
        VideoCellWidget* focused = page->cell(c.focus);
        const QRect r = focused->geometry();
        EXPECT_TRUE(testenv::hasColorAt(shot, QPoint(r.left(), r.center().y()), kFocusBlue));
        EXPECT_TRUE(testenv::hasColorAt(shot, QPoint(r.center().x(), r.top()), kFocusBlue));
        // Every other window of the page has the grey frame.
        const int other =
            (c.focus + 1) % page->windowCount() + page->windowCount() * page->currentPage();
        const QRect o = page->cell(other)->geometry();
        EXPECT_TRUE(testenv::hasColorAt(shot, QPoint(o.left(), o.center().y()), kFrameGrey));
    }
}

TEST_F(VideoWallXvfbTest, FullScreenAndBack) {
    // Full screen covers the page's screen and one pixel more; leaving it makes the page a
    // child of its window again.
    QWidget host;
    host.setGeometry(50, 50, 800, 500);
    auto* hosted = new VideoPageWidget(&host);
    hosted->setGeometry(0, 0, 800, 500);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    hosted->enterFullScreen();
    EXPECT_TRUE(hosted->isFullScreen());
    EXPECT_TRUE(hosted->isWindow());
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_TRUE(uidrive::waitUntil([&] {
        return hosted->geometry() == QRect(screen.topLeft(), screen.size() + QSize(0, 1));
    })) << hosted->geometry().width()
        << "x" << hosted->geometry().height();
    QTest::qWait(200);
    testenv::saveShot(testenv::grabScreen(), QStringLiteral("fullscreen"));
    hosted->exitFullScreen();
    EXPECT_FALSE(hosted->isFullScreen());
    EXPECT_FALSE(hosted->isWindow());
    EXPECT_EQ(hosted->parentWidget(), &host);
}

TEST(VideoCellXvfbTest, EveryStatusShot) {
    // One cell in each status 0 to 8 with its overlays, tips, arrows, recording time and talk.
    videowalltest::initClient();
    QWidget board;
    board.setGeometry(20, 20, 3 * 320, 3 * 240);
    auto* layout = new QGridLayout(&board);
    layout->setSpacing(4);
    VideoCellWidget* cells[9] = {};
    for (int s = 0; s < 9; ++s) {
        cells[s] = new VideoCellWidget(&board);
        cells[s]->setWindowIndex(s);
        layout->addWidget(cells[s], s / 3, s % 3);
    }
    board.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&board));
    QTest::qWait(200);
    for (int s = 0; s < 9; ++s) {
        VideoCellWidget* c = cells[s];
        c->setNameVisible(true);
        c->setTipText(QStringLiteral("Camera %1").arg(s));
        // As the pages drive a window: loading first, playing before a pause.
        if (s != 0) {
            c->setStatus(VideoCellWidget::StatusLoading, false, QString());
        }
        if (s == 3) {
            c->setStatus(VideoCellWidget::StatusPlaying, true, QString());
        }
        c->setStatus(s, s != 1, s == 4 ? QStringLiteral("Device offline") : QString());
    }
    cells[2]->setRecording(true);
    cells[2]->setRecordDuration(3725);
    cells[2]->setTalkStatus(1, true, 0);
    cells[2]->setTalkStatus(2, true, 60);
    cells[2]->showEdgeIcon(0, false);
    cells[2]->showEdgeIcon(1, true);
    cells[3]->setTalkStatus(1, false, 0);
    cells[3]->showTip(QStringLiteral("Paused at 12:00"), 5000);
    cells[3]->startCountdown(600, true);
    cells[5]->showTip(QStringLiteral("No recording on this day"), 5000);
    cells[1]->setFocusFrame(true);
    QTest::qWait(400);
    const QImage shot =
        testenv::grabScreen().copy(QRect(board.mapToGlobal(QPoint()), board.size()));
    testenv::saveShot(shot);
    // Spot checks on the screen: the retry button of status 4 and the continue button of
    // status 6 in their cells' middles, the recording panel of cell 2 and its level.
    auto at = [&](int s, QPoint local) { return cells[s]->mapTo(&board, local); };
    const QRect retry4 = part<QWidget>(cells[4], "btnRetry")->geometry();
    EXPECT_GT(testenv::colorShare(shot, QRect(at(4, retry4.topLeft() + QPoint(8, 8)), QSize(8, 8)),
                                  QColor(0x99, 0x99, 0x99), 8),
              0.5);
    const QRect panel = part<QWidget>(cells[2], "recordTimeWidget")->geometry();
    EXPECT_TRUE(testenv::hasColorAt(shot, at(2, panel.topLeft() + QPoint(40, 1)),
                                    QColor(0x33, 0x33, 0x33)));
    const QRect edge = part<QWidget>(cells[2], "labelIndicator_up_edge")->geometry();
    EXPECT_TRUE(part<QWidget>(cells[2], "labelIndicator_up_edge")->isVisible());
    EXPECT_GT(testenv::colorShare(shot, QRect(at(2, edge.topLeft()), edge.size()),
                                  QColor(0xEB, 0x5E, 0x54), 8),
              0.2);
    EXPECT_TRUE(part<QWidget>(cells[3], "labelTips")->isVisible());
    EXPECT_TRUE(part<QWidget>(cells[3], "timerWidget")->isVisible());
    EXPECT_TRUE(part<QWidget>(cells[7], "btnEnterPassword")->isVisible());
    EXPECT_TRUE(part<QWidget>(cells[2], "volumeIndicator")->isVisible());
    // The time-limit message sits just under the continue button, as after loading.
    const QRect cont = part<QWidget>(cells[6], "btnRetry")->geometry();
    EXPECT_EQ(part<QWidget>(cells[6], "labelError")->y(), cont.bottom() + 1 + 2);
}

}  // namespace
