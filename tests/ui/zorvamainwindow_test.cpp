// The main window offscreen: its edge table, form and tabs.
#include <QPushButton>
#include <QStackedWidget>

#include <gtest/gtest.h>

#include "ui/mainwindow/zorvamainwindow.h"

namespace {

TEST(MainWindowTest, HitTestEdgeTable) {
    // Regions of a 1000x800 frame with 8-pixel bands; corners win over edges.
    const QRect frame(100, 50, 1000, 800);
    struct Row {
        QPoint point;
        int region;
    };
    const Row rows[] = {
        {{1099, 849}, 8}, {{1092, 842}, 8}, {{100, 50}, 5},  {{107, 57}, 5},   {{100, 849}, 7},
        {{1099, 50}, 6},  {{1099, 400}, 4}, {{500, 849}, 2}, {{500, 50}, 1},   {{100, 400}, 3},
        {{108, 58}, 0},   {{1091, 841}, 0}, {{500, 400}, 0}, {{1100, 400}, 0}, {{99, 400}, 0},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(ZorvaMainWindow::hitTestEdge(frame, row.point), row.region)
            << row.point.x() << "," << row.point.y();
    }
}

TEST(MainWindowTest, DragGeometryKeepsTheMinimum) {
    // A drag moves the frame from region 0 and moves only the dragged edges otherwise; no edge
    // passes the point where the minimum size would break, and the opposite edges stay.
    const QRect start(100, 50, 1280, 768);
    const QSize minimum(1024, 768);
    struct Row {
        int region;
        QPoint delta;
        QRect expected;
    };
    const Row rows[] = {
        {0, {-120, 60}, QRect(-20, 110, 1280, 768)}, {8, {-100, 40}, QRect(100, 50, 1180, 808)},
        {8, {-400, -40}, QRect(100, 50, 1024, 768)}, {5, {30, -20}, QRect(130, 30, 1250, 788)},
        {5, {400, 400}, QRect(356, 50, 1024, 768)},  {6, {10, -10}, QRect(100, 40, 1290, 778)},
        {7, {-10, 10}, QRect(90, 50, 1290, 778)},    {1, {50, -5}, QRect(100, 45, 1280, 773)},
        {2, {50, 5}, QRect(100, 50, 1280, 773)},     {3, {-5, 50}, QRect(95, 50, 1285, 768)},
        {4, {5, 50}, QRect(100, 50, 1285, 768)},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(ZorvaMainWindow::dragGeometry(start, row.region, row.delta, minimum),
                  row.expected)
            << row.region << " " << row.delta.x() << "," << row.delta.y();
    }
}

TEST(MainWindowTest, TabsSwitchPages) {
    // Four tabs at start, page 0 shown; a tab change shows its page, and the tour page's
    // return goes back to tab 2.
    ZorvaMainWindow window;
    EXPECT_EQ(window.tabs().size(), 4);
    EXPECT_EQ(window.tabs().value(2).strActiveIcon,
              QStringLiteral(":/ZorvaUtility/Resources/Common/tour round_act.png"));
    EXPECT_EQ(window.tabButtonWidget()->size(), QSize(352, 32));
    EXPECT_EQ(window.currentPage(), 0);
    window.tabButtonWidget()->setCurrentTab(3);
    EXPECT_EQ(window.currentPage(), 3);
    window.slotBackToTourGroupTab();
    EXPECT_EQ(window.currentPage(), 2);
    window.slotStartGroupTour(QStringList(), 4, 10);
    EXPECT_EQ(window.currentPage(), 0);
    EXPECT_FALSE(
        window.findChild<QPushButton*>(QStringLiteral("btnUserAndRole"))->isVisibleTo(&window));
    EXPECT_FALSE(
        window.findChild<QPushButton*>(QStringLiteral("btnPowerOff"))->isVisibleTo(&window));
    EXPECT_FALSE(
        window.findChild<QPushButton*>(QStringLiteral("btnRestore"))->isVisibleTo(&window));
    EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
    // The settings button's tooltip colours come from its palette.
    const QPalette palette = window.findChild<QPushButton*>(QStringLiteral("btnSet"))->palette();
    EXPECT_EQ(palette.color(QPalette::Inactive, QPalette::ToolTipText), QColor(0xFF, 0, 0));
    EXPECT_EQ(palette.color(QPalette::Active, QPalette::ToolTipBase), QColor(0xAA, 0xAA, 0xAA));
}

}  // namespace
