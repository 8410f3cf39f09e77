// The video page grid offscreen: its first state, layouts and pages, focus, the single-window
// view, compacting, the slot under a point, and the cells' events passed on.
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>
#include <QWheelEvent>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "tests/ui/videowall/videowall_test_support.h"
#include "ui/videowall/videopagewidget.h"

namespace {

using videowalltest::part;

bool framed(VideoCellWidget* cell) {
    return part<QWidget>(cell, "cellWidget")->styleSheet().contains("#006AFF");
}

class VideoPageTest : public testing::Test {
protected:
    static void SetUpTestSuite() { videowalltest::initClient(); }
    void SetUp() override {
        page = std::make_unique<VideoPageWidget>(nullptr);
        page->resize(980, 630);
        page->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
        grid = part<QGridLayout>(page.get(), "gridLayout");
        layouts = std::make_unique<QSignalSpy>(page.get(), &VideoPageWidget::signalLayoutChanged);
        focus =
            std::make_unique<QSignalSpy>(page.get(), &VideoPageWidget::signalWindowFocusChanged);
        exchanges =
            std::make_unique<QSignalSpy>(page.get(), &VideoPageWidget::signalWindowExchange);
    }
    void TearDown() override {
        layouts.reset();
        focus.reset();
        exchanges.reset();
        page.reset();
    }
    // Where the grid holds the widget: row, column, row span, column span; empty when absent.
    std::vector<int> placeOf(QWidget* widget) const {
        const int index = grid->indexOf(widget);
        if (index < 0) {
            return {};
        }
        int r, c, rs, cs;
        grid->getItemPosition(index, &r, &c, &rs, &cs);
        return {r, c, rs, cs};
    }
    std::vector<std::pair<int, int>> exchangeList() const {
        std::vector<std::pair<int, int>> list;
        for (const QList<QVariant>& args : *exchanges) {
            list.emplace_back(args.at(0).toInt(), args.at(1).toInt());
        }
        return list;
    }

    std::unique_ptr<VideoPageWidget> page;
    QGridLayout* grid = nullptr;
    std::unique_ptr<QSignalSpy> layouts, focus, exchanges;
};

TEST_F(VideoPageTest, NewPageShowsFourWindowsWithTheFirstFocused) {
    // Layout 1, page 0, window 0 framed, cells 0 to 3 in a 2 × 2 grid; the rest hidden.
    EXPECT_EQ(page->layoutIndex(), 1);
    EXPECT_EQ(page->windowCount(), 4);
    EXPECT_EQ(page->currentPage(), 0);
    EXPECT_EQ(page->pageCount(), 16);
    EXPECT_EQ(page->focusWindow(), 0);
    EXPECT_FALSE(page->isFullScreen());
    EXPECT_TRUE(framed(page->cell(0)));
    EXPECT_FALSE(framed(page->cell(1)));
    EXPECT_EQ(grid->count(), 4);
    const std::vector<std::vector<int>> places = {
        {0, 0, 1, 1}, {0, 1, 1, 1}, {1, 0, 1, 1}, {1, 1, 1, 1}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(placeOf(page->cell(i)), places[static_cast<size_t>(i)]) << i;
        EXPECT_TRUE(page->cell(i)->isVisible());
        EXPECT_EQ(page->cell(i)->geometry().size(), QSize(490, 315)) << i;
    }
    EXPECT_FALSE(page->cell(4)->isVisible());
    EXPECT_EQ(page->cell(64), nullptr);
    EXPECT_EQ(page->windowTitle(), QStringLiteral("PlayAreaWidget"));
    EXPECT_EQ(page->objectName(), QStringLiteral("VideoPageWidget"));
    EXPECT_EQ(page->renderCapability(), 0);
    EXPECT_NE(page->cellVideoWinId(5), 0u);
}

TEST_F(VideoPageTest, LastPageOfFortyEightFillsWithPlaceholders) {
    // Layout 9 with window 50 focused shows page 1: windows 48 to 63 and 32 blanks; the
    // visible list holds 16 entries and the count of the layout.
    ASSERT_EQ(page->setFocusWindow(50, 1), 0);
    EXPECT_EQ(page->currentPage(), 12);
    layouts->clear();
    ASSERT_EQ(page->setLayoutIndex(9), 0);
    EXPECT_EQ(page->currentPage(), 1);
    ASSERT_EQ(layouts->count(), 1);
    EXPECT_EQ(layouts->at(0).at(0).toInt(), 48);
    EXPECT_EQ(layouts->at(0).at(1).toInt(), 1);
    EXPECT_EQ(grid->count(), 48);
    int blanks = 0;
    for (int i = 0; i < grid->count(); ++i) {
        QWidget* w = grid->itemAt(i)->widget();
        if (page->isPlaceholder(w)) {
            ++blanks;
            EXPECT_TRUE(w->isVisible());
        }
    }
    EXPECT_EQ(blanks, 32);
    for (int w = 48; w < 64; ++w) {
        const std::vector<int> place = placeOf(page->cell(w));
        ASSERT_EQ(place.size(), 4u) << w;
        EXPECT_EQ(place[0] * 8 + place[1], w - 48) << w;
    }
    EXPECT_TRUE(placeOf(page->cell(47)).empty());
    int out[64];
    std::fill(std::begin(out), std::end(out), -7);
    EXPECT_EQ(page->visibleWindows(out), 48);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(out[i], 48 + i);
    }
    EXPECT_EQ(out[15], 63);
    EXPECT_EQ(out[16], -7);
    EXPECT_EQ(out[63], -7);
    // Back to a full page: the blanks are hidden and out of the grid.
    ASSERT_EQ(page->setLayoutIndex(10), 0);
    EXPECT_EQ(grid->count(), 64);
    for (int i = 0; i < grid->count(); ++i) {
        EXPECT_FALSE(page->isPlaceholder(grid->itemAt(i)->widget()));
    }
    // A hidden page lists nothing.
    page->hide();
    EXPECT_EQ(page->visibleWindows(out), 0);
}

TEST_F(VideoPageTest, LayoutRefusalsAndWindowCounts) {
    // The current layout or one outside the table changes nothing and emits nothing.
    EXPECT_EQ(page->setLayoutIndex(1), -1);
    EXPECT_EQ(page->setLayoutIndex(11), -1);
    EXPECT_EQ(page->setLayoutIndex(-1), -1);
    EXPECT_EQ(layouts->count(), 0);
    // Five windows round up to a 3 × 3 layout, and without rounding no layout has five.
    EXPECT_EQ(page->setLayoutByWindowCount(5, true), 0);
    EXPECT_EQ(page->layoutIndex(), 3);
    EXPECT_EQ(page->setLayoutByWindowCount(5, false), -1);
    EXPECT_EQ(page->layoutIndex(), 3);
    EXPECT_EQ(page->setLayoutByWindowCount(49, false), -1);
    EXPECT_EQ(page->setLayoutByWindowCount(0, false), 0);
    EXPECT_EQ(page->layoutIndex(), 0);
    EXPECT_EQ(page->setLayoutByWindowCount(33, true), 0);
    EXPECT_EQ(page->layoutIndex(), 8);
    // Next and previous layouts, the single-view memory and its bounds.
    EXPECT_EQ(page->nextLayout(), 0);
    EXPECT_EQ(page->layoutIndex(), 9);
    EXPECT_EQ(page->previousLayout(), 0);
    EXPECT_EQ(page->layoutIndex(), 8);
    EXPECT_EQ(page->setSingleViewLayout(11), -1);
    EXPECT_EQ(page->setSingleViewLayout(10), 0);
}

TEST_F(VideoPageTest, PagingMovesTheFocusAlong) {
    // setPage(2) in layout 1 with window 1 focused focuses window 9.
    ASSERT_EQ(page->setFocusWindow(1, 0), 0);
    EXPECT_TRUE(framed(page->cell(1)));
    EXPECT_FALSE(framed(page->cell(0)));
    focus->clear();
    EXPECT_EQ(page->setPage(2), 0);
    EXPECT_EQ(page->currentPage(), 2);
    EXPECT_EQ(page->focusWindow(), 9);
    EXPECT_TRUE(framed(page->cell(9)));
    EXPECT_FALSE(framed(page->cell(1)));
    ASSERT_EQ(focus->count(), 1);
    EXPECT_EQ(focus->at(0).at(0).toUInt(), 9u);
    EXPECT_EQ(layouts->count(), 1);
    // Refusals: the same page, below 0, past the last.
    EXPECT_EQ(page->setPage(2), -1);
    EXPECT_EQ(page->setPage(-1), -1);
    EXPECT_EQ(page->setPage(16), -1);
    EXPECT_EQ(page->previousPage(), 0);
    EXPECT_EQ(page->focusWindow(), 5);
    EXPECT_EQ(page->nextPageIndex(15), 0);
    EXPECT_EQ(page->nextPageIndex(3), 4);
    // Focus refusals: above 63, already focused, off the page in mode 0.
    EXPECT_EQ(page->setFocusWindow(64, 0), -1);
    EXPECT_EQ(page->setFocusWindow(5, 0), -1);
    EXPECT_EQ(page->setFocusWindow(30, 0), -1);
    // Mode 1 shows the window's page and keeps the focus on that window.
    layouts->clear();
    focus->clear();
    EXPECT_EQ(page->setFocusWindow(30, 1), 0);
    EXPECT_EQ(page->currentPage(), 7);
    EXPECT_EQ(page->focusWindow(), 30);
    ASSERT_EQ(focus->count(), 1);
    EXPECT_EQ(focus->at(0).at(0).toUInt(), 30u);
    EXPECT_EQ(layouts->count(), 1);
    EXPECT_TRUE(framed(page->cell(30)));
    int framedCount = 0;
    for (int i = 0; i < 64; ++i) {
        framedCount += framed(page->cell(i)) ? 1 : 0;
    }
    EXPECT_EQ(framedCount, 1);
    // Turning to the last page keeps the focus on the window asked for, not the page's last.
    EXPECT_EQ(page->setFocusWindow(62, 1), 0);
    EXPECT_EQ(page->currentPage(), 15);
    EXPECT_EQ(page->focusWindow(), 62);
    EXPECT_TRUE(framed(page->cell(62)));
    EXPECT_FALSE(framed(page->cell(63)));
}

TEST_F(VideoPageTest, DoubleClickEntersAndLeavesTheSingleWindowView) {
    // In layout 5 with window 22 focused, a double click shows window 22 alone and a second
    // one returns to layout 5, page 1.
    ASSERT_EQ(page->setLayoutIndex(5), 0);
    ASSERT_EQ(page->setFocusWindow(22, 1), 0);
    ASSERT_EQ(page->currentPage(), 1);
    layouts->clear();
    videowalltest::doubleClick(page->cell(22), QPoint(100, 60));
    EXPECT_EQ(page->layoutIndex(), 0);
    EXPECT_EQ(page->currentPage(), 22);
    ASSERT_EQ(layouts->count(), 1);
    EXPECT_EQ(layouts->at(0).at(0).toInt(), 1);
    EXPECT_EQ(layouts->at(0).at(1).toInt(), 22);
    EXPECT_EQ(grid->count(), 1);
    EXPECT_TRUE(page->cell(22)->isVisible());
    QTest::qWait(300);
    videowalltest::doubleClick(page->cell(22), QPoint(100, 60));
    EXPECT_EQ(page->layoutIndex(), 5);
    EXPECT_EQ(page->currentPage(), 1);
    EXPECT_EQ(layouts->count(), 2);
    // In layout 0 without a remembered layout a double click does nothing.
    QTest::qWait(300);
    ASSERT_EQ(page->setLayoutIndex(0), 0);
    layouts->clear();
    videowalltest::doubleClick(page->cell(22), QPoint(100, 60));
    EXPECT_EQ(page->layoutIndex(), 0);
    EXPECT_EQ(layouts->count(), 0);
}

TEST_F(VideoPageTest, PressFocusesAndCloseFocusesFirst) {
    // A press focuses the pressed window; a close click focuses first, then is passed on.
    QSignalSpy cellEvents(page.get(), &VideoPageWidget::signalWindowCellEvent);
    QTest::mouseClick(page->cell(3), Qt::LeftButton, Qt::NoModifier, QPoint(40, 40));
    EXPECT_EQ(page->focusWindow(), 3);
    ASSERT_EQ(focus->count(), 1);
    EXPECT_EQ(cellEvents.count(), 0) << "presses are not passed on";
    QTest::qWait(300);
    page->setCellStatus(2, VideoCellWidget::StatusPlaying, true, QString());
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(page->cell(2), &enter);
    auto* close = part<QPushButton>(page->cell(2), "btnClose");
    ASSERT_TRUE(close->isVisible());
    // A playing cell also reports repaints and video-area changes; only the close counts here.
    cellEvents.clear();
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_EQ(page->focusWindow(), 2);
    std::vector<std::pair<uint, int>> closes;
    for (const QList<QVariant>& args : cellEvents) {
        const auto event = args.at(1).value<VideoCellWidget::VideoCellEvent>();
        if (event != VideoCellWidget::EventRepaint) {
            closes.emplace_back(args.at(0).toUInt(), static_cast<int>(event));
        }
    }
    EXPECT_EQ(closes, (std::vector<std::pair<uint, int>>{
                          {2u, static_cast<int>(VideoCellWidget::EventCloseClicked)}}));
    // The window and its event are passed on as they were.
    ASSERT_EQ(focus->count(), 2);
    EXPECT_EQ(focus->at(1).at(0).toUInt(), 2u);
    // Zoom off reaches the owner from every cell.
    cellEvents.clear();
    page->setZoomMode(false);
    EXPECT_EQ(cellEvents.count(), 64);
}

TEST_F(VideoPageTest, RearrangeCompactsUsedWindows) {
    // In layout 5 with windows 0, 5 and 9 in use, rearrange(3) picks layout 1 and moves them
    // to 0, 1 and 2 with two exchanges.
    ASSERT_EQ(page->setLayoutIndex(5), 0);
    for (int w : {0, 5, 9}) {
        page->setCellStatus(w, VideoCellWidget::StatusPlaying, true, QString());
    }
    VideoCellWidget* five = page->cell(5);
    VideoCellWidget* nine = page->cell(9);
    ASSERT_EQ(page->setFocusWindow(9, 0), 0);
    layouts->clear();
    focus->clear();
    // The trace goes to the log at its debug level, never to the terminal.
    testenv::LogCapture log;
    KXWLogSetLevel(4);
    for (int module = 0; module < 32; ++module) {
        KXWLogSetModule(1, module);
    }
    testing::internal::CaptureStdout();
    page->rearrange(3);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    const std::string out = log.text();
    EXPECT_EQ(page->layoutIndex(), 1);
    EXPECT_EQ(exchangeList(), (std::vector<std::pair<int, int>>{{5, 1}, {9, 2}}));
    EXPECT_EQ(page->cell(1), five);
    EXPECT_EQ(page->cell(2), nine);
    EXPECT_EQ(page->focusWindow(), 0);
    EXPECT_EQ(page->currentPage(), 0);
    EXPECT_TRUE(framed(page->cell(0)));
    EXPECT_FALSE(framed(nine));
    EXPECT_GE(layouts->count(), 1);
    EXPECT_EQ(focus->count(), 1);
    const std::string trace =
        "<<<<<<<<<<<<<<<<< start rearrange\n"
        "rearrange: [5] -> [1]\n"
        "rearrange: [9] -> [2]\n"
        "rearrange set cell num: [4] -> [3]\n"
        ">>>>>>>>>>>>>>>>> stop rearrange\n";
    // The cells' own status lines may come between.
    std::string rearrangeLines;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("rearrange") != std::string::npos) {
            rearrangeLines += line + "\n";
        }
    }
    EXPECT_EQ(rearrangeLines, trace) << out;
    for (int w = 0; w < 4; ++w) {
        EXPECT_EQ(placeOf(page->cell(w)).size(), 4u) << w;
    }
    // In layout 1 already, or for 40 windows (no 7 × 7 layout), nothing changes.
    exchanges->clear();
    layouts->clear();
    page->rearrange(3);
    page->rearrange(40);
    EXPECT_EQ(exchanges->count(), 0);
    EXPECT_EQ(layouts->count(), 0);
    EXPECT_EQ(page->layoutIndex(), 1);
}

TEST_F(VideoPageTest, WindowUnderAPointAndExchanges) {
    // The slot under a point, spans included; the focus follows an exchange.
    ASSERT_EQ(page->setLayoutIndex(7), 0);
    // 980 × 630 in 7 × 7: cells of 140 × 90; slot 11 covers columns 2–4 and rows 2–4.
    for (QPoint p : {QPoint(280, 180), QPoint(699, 180), QPoint(280, 449), QPoint(699, 449),
                     QPoint(490, 315)}) {
        EXPECT_EQ(page->windowAt(p), 11) << p.x() << "," << p.y();
    }
    EXPECT_EQ(page->windowAt(QPoint(279, 300)), 8);
    EXPECT_EQ(page->windowAt(QPoint(700, 180)), 12);
    EXPECT_EQ(page->windowAt(QPoint(0, 0)), 0);
    EXPECT_EQ(page->windowAt(QPoint(980, 630)), 31) << "the far edge is inside";
    EXPECT_EQ(page->windowAt(QPoint(981, 10)), -1);
    EXPECT_EQ(page->windowAt(QPoint(-1, 10)), -1);
    ASSERT_EQ(page->setPage(1), 0);
    EXPECT_EQ(page->windowAt(QPoint(490, 315)), 43);
    // Layout 9's last page: a blank slot has no window.
    ASSERT_EQ(page->setFocusWindow(50, 1), 0);
    ASSERT_EQ(page->setLayoutIndex(9), 0);
    ASSERT_EQ(page->currentPage(), 1);
    EXPECT_EQ(page->windowAt(QPoint(10, 10)), 48);
    EXPECT_EQ(page->windowAt(QPoint(970, 620)), -1);

    const int focused = page->focusWindow();
    ASSERT_TRUE(page->exchangeCells(focused, 2));
    EXPECT_EQ(page->focusWindow(), 2);
    EXPECT_EQ(page->cell(2)->windowIndex(), 2);
    EXPECT_EQ(page->cell(focused)->windowIndex(), focused);
    EXPECT_FALSE(page->exchangeCells(64, 2));
    EXPECT_FALSE(page->exchangeCells(-1, 2));
    EXPECT_EQ(exchanges->count(), 1);
    EXPECT_EQ(page->windowOfCell(page->cell(7)), 7);
    EXPECT_EQ(page->windowOfCell(page.get()), -1);
    int row = -1, column = -1, rowSpan = -1, columnSpan = -1;
    ASSERT_TRUE(page->cellGridPosition(50, &row, &column, &rowSpan, &columnSpan));
    EXPECT_EQ(row * 8 + column, 2);
    EXPECT_FALSE(page->cellGridPosition(64, &row, &column, &rowSpan, &columnSpan));
}

TEST_F(VideoPageTest, ForwardersReachTheirCells) {
    // The per-cell forwarders act on the window's own cell only.
    page->setCellStatus(6, VideoCellWidget::StatusFailed, false, QStringLiteral("gone"));
    EXPECT_EQ(page->cell(6)->status(), VideoCellWidget::StatusFailed);
    EXPECT_EQ(page->cell(7)->status(), VideoCellWidget::StatusIdle);
    page->setCellTag(6, true);
    EXPECT_TRUE(page->cellTag(6));
    EXPECT_FALSE(page->cellTag(7));
    page->setCellName(6, QStringLiteral("Yard"));
    EXPECT_EQ(part<QLabel>(page->cell(6), "labelChannelInfo")->text(), QStringLiteral("Yard"));
    page->setCellRecording(6, true);
    page->setCellRecordDuration(6, 61);
    EXPECT_EQ(part<QLabel>(page->cell(6), "labelRecordTime")->text(), QStringLiteral("00:01:01"));
    page->startCellCountdown(6, 5, true);
    EXPECT_EQ(part<QLabel>(page->cell(6), "labelTimer")->text(), QStringLiteral("00:05"));
    page->stopCellCountdown(6);
    page->setCellStatus(64, VideoCellWidget::StatusFailed, false, QString());
    page->setMouseTrackingEnabled(false);
    EXPECT_FALSE(page->hasMouseTracking());
    page->setMouseTrackingEnabled(true);
    EXPECT_TRUE(page->hasMouseTracking());
}

TEST_F(VideoPageTest, SwitchesMouseInputAndTipPopup) {
    // The page's switches reach every cell, zoom input leaves with its window, and a message
    // link opens the tip popup at the cursor.
    EXPECT_TRUE(page->testAttribute(Qt::WA_Mapped));
    QSignalSpy mouse(page.get(), &VideoPageWidget::signalWindowMouseEvent);
    page->setZoomMode(true);
    page->setCellStatus(1, VideoCellWidget::StatusPlaying, true, QString());
    const QPoint at(30, 40);
    QWheelEvent wheel(QPointF(at), QPointF(page->cell(1)->mapToGlobal(at)), QPoint(),
                      QPoint(0, -240), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(page->cell(1), &wheel);
    ASSERT_EQ(mouse.count(), 1);
    EXPECT_EQ(mouse.at(0).at(0).toUInt(), 1u);
    EXPECT_EQ(mouse.at(0).at(1).toInt(), 5);
    EXPECT_EQ(mouse.at(0).at(2).toPoint(), at);
    EXPECT_EQ(mouse.at(0).at(3).toInt(), -2);
    // Fisheye handling takes the double click of a playing window.
    page->setZoomMode(false);
    page->setFishEyeMode(true);
    mouse.clear();
    videowalltest::doubleClick(page->cell(1), at);
    ASSERT_GE(mouse.count(), 1);
    bool fishEyeDouble = false;
    for (const QList<QVariant>& args : mouse) {
        fishEyeDouble = fishEyeDouble || args.at(1).toInt() == 4;
    }
    EXPECT_TRUE(fishEyeDouble);
    EXPECT_EQ(page->layoutIndex(), 1);
    page->setFishEyeMode(false);
    QTest::qWait(300);

    // Locked cells ignore double clicks; names show on used cells.
    page->setCellsLocked(true);
    videowalltest::doubleClick(page->cell(1), at);
    EXPECT_EQ(page->layoutIndex(), 1);
    page->setCellsLocked(false);
    page->setCellsNameVisible(true);
    EXPECT_TRUE(part<QWidget>(page->cell(1), "labelChannelInfo")->isVisible());
    EXPECT_FALSE(part<QWidget>(page->cell(0), "labelChannelInfo")->isVisible());
    // Cells that may not be dragged report no drag start.
    page->setCellsDraggable(false);
    QSignalSpy dragStart(page->cell(3), &VideoCellWidget::signalCellMousePress);
    QTest::mouseClick(page->cell(3), Qt::LeftButton, Qt::NoModifier, at);
    EXPECT_EQ(dragStart.count(), 0);
    page->setCellsDraggable(true);
    QTest::qWait(300);
    QTest::mouseClick(page->cell(3), Qt::LeftButton, Qt::NoModifier, at);
    EXPECT_EQ(dragStart.count(), 1);

    // The tip popup: an empty link is ignored, a text opens it at the given point.
    emit page->cell(2)->signalCellPopup(QPoint(300, 200), QString());
    QDialog* popup = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->windowFlags().testFlag(Qt::Popup) && top->size() == QSize(313, 111)) {
            popup = qobject_cast<QDialog*>(top);
        }
    }
    ASSERT_NE(popup, nullptr);
    EXPECT_FALSE(popup->isVisible());
    emit page->cell(2)->signalCellPopup(QPoint(300, 200), QStringLiteral("Relay ends soon"));
    EXPECT_TRUE(popup->isVisible());
    EXPECT_EQ(popup->pos(), QPoint(300, 200));
    auto* label = popup->findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QStringLiteral("Relay ends soon"));
    EXPECT_TRUE(label->wordWrap());
    popup->hide();
}

}  // namespace

namespace {

// The cells the page has made so far, and of them those with their video window; counting makes
// none (cell() makes the one it is asked for).
int cellsMade(const VideoPageWidget& page) {
    return page.findChildren<VideoCellWidget*>().size();
}

int cellsWithVideoWindow(const VideoPageWidget& page) {
    int count = 0;
    for (const VideoCellWidget* cell : page.findChildren<VideoCellWidget*>()) {
        count += cell->hasVideoWindow() ? 1 : 0;
    }
    return count;
}

TEST(VideoPageVideoWindows, ShownCellsGetTheirsAtOnceTheOthersOnLaterTurns) {
    // Showing the window that holds a wall makes only the cells it shows, with their X windows;
    // the others, some forty widgets each, follow one a turn of the event loop, so the first
    // showing neither builds and polishes 64 cells nor makes their windows in one go.
    videowalltest::initClient();
    QWidget top;
    auto* page = new VideoPageWidget(&top);
    page->setLayoutByWindowCount(4, false);
    page->setCellsNameVisible(false);
    top.resize(980, 630);
    page->resize(980, 630);
    EXPECT_EQ(cellsWithVideoWindow(*page), 0);
    EXPECT_EQ(cellsMade(*page), 4);
    top.show();
    int shown = 0;
    for (int w = 0; w < 4; ++w) {
        ASSERT_TRUE(page->cell(w)->isVisible()) << w;
        EXPECT_TRUE(page->cell(w)->hasVideoWindow()) << "shown cell " << w;
        ++shown;
    }
    EXPECT_EQ(cellsMade(*page), shown);
    EXPECT_EQ(cellsWithVideoWindow(*page), shown);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return cellsWithVideoWindow(*page) == VideoPageWidget::kWindowCount; }, 60000))
        << "waited for every cell's video window; " << cellsWithVideoWindow(*page) << " of "
        << VideoPageWidget::kWindowCount << " had one";
    EXPECT_EQ(cellsMade(*page), VideoPageWidget::kWindowCount);
    // A cell made later is hidden off the shown page and has the switches set before it.
    EXPECT_FALSE(page->cell(40)->isVisible());
    page->setCellStatus(40, VideoCellWidget::StatusPlaying, true, QString());
    EXPECT_FALSE(part<QLabel>(page->cell(40), "labelChannelInfo")->isVisibleTo(page->cell(40)));
    // A cell's window is the one the player is given.
    EXPECT_NE(page->cell(20)->videoWinId(), 0u);
}

TEST(VideoPageVideoWindows, NoCellIsMadeWhileAButtonIsHeld) {
    // A cell's window made under a drag ends the drag: while a mouse button is held the page
    // makes no more cells, and goes on once it is let go.
    videowalltest::initClient();
    QWidget top;
    auto* page = new VideoPageWidget(&top);
    page->setLayoutByWindowCount(4, false);
    top.resize(980, 630);
    page->resize(980, 630);
    top.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&top));
    QWindow* window = top.windowHandle();
    ASSERT_NE(window, nullptr);
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, QPoint(60, 60));
    ASSERT_EQ(QGuiApplication::mouseButtons(), Qt::LeftButton);
    const int before = cellsWithVideoWindow(*page);
    ASSERT_LT(before, VideoPageWidget::kWindowCount) << "every cell was made before the press";
    QTest::qWait(600);
    EXPECT_EQ(cellsWithVideoWindow(*page), before) << "cells made while the button was held";
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, QPoint(60, 60));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return cellsWithVideoWindow(*page) == VideoPageWidget::kWindowCount; }, 60000))
        << cellsWithVideoWindow(*page) << " of " << VideoPageWidget::kWindowCount;
}

}  // namespace
