// The main window on a real X server with openbox, driven by xdotool as a user would.
#include <QApplication>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include "support/qt_screenshots.h"
#include "tests/ui/xdotool_drive.h"
#include "tests/ui/client_resources.h"
#include "ui/mainwindow/zorvamainwindow.h"

namespace {

using uidrive::drag;
using uidrive::waitUntil;
using uidrive::xdotool;

class MainWindowWmTest : public testing::Test {
protected:
    void SetUp() override {
        initClientResources();
    }
};

TEST_F(MainWindowWmTest, OpensMovesResizesAndMaximises) {
    // 1280x768 with a minimum of 1024x768; the title bar drags it, a corner resizes it, and a
    // double click maximises and restores it.
    ZorvaMainWindow window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(300);
    EXPECT_EQ(window.size(), QSize(1280, 768));
    EXPECT_EQ(window.minimumSize(), QSize(1024, 768));
    testenv::saveShot(testenv::grabScreen(), QStringLiteral("opened"));

    const QRect before = window.frameGeometry();
    const QPoint title = before.topLeft() + QPoint(400, 20);
    drag(title, title + QPoint(-120, 60));
    ASSERT_TRUE(waitUntil([&] { return window.frameGeometry().topLeft() != before.topLeft(); }));
    EXPECT_EQ(window.frameGeometry().topLeft(), before.topLeft() + QPoint(-120, 60));
    EXPECT_EQ(window.size(), before.size());

    const QRect moved = window.frameGeometry();
    const QPoint corner = moved.bottomRight() - QPoint(2, 2);
    drag(corner, corner + QPoint(-100, -40));
    ASSERT_TRUE(waitUntil([&] { return window.width() != moved.width(); }));
    EXPECT_EQ(window.width(), moved.width() - 100);
    // The minimum height stops the vertical part of the drag.
    EXPECT_EQ(window.height(), 768);
    EXPECT_EQ(window.frameGeometry().topLeft(), moved.topLeft());
    testenv::saveShot(testenv::grabScreen(), QStringLiteral("resized"));

    const QPoint bar = window.frameGeometry().topLeft() + QPoint(400, 20);
    xdotool({"mousemove", QString::number(bar.x()), QString::number(bar.y())});
    xdotool({"click", "--repeat", "2", "--delay", "80", "1"});
    ASSERT_TRUE(waitUntil([&] { return window.isMaximized(); }));
    EXPECT_EQ(window.size(), window.screen()->availableGeometry().size());
    testenv::saveShot(testenv::grabScreen(), QStringLiteral("maximised"));
    const QPoint maxBar = window.frameGeometry().topLeft() + QPoint(400, 20);
    xdotool({"mousemove", QString::number(maxBar.x()), QString::number(maxBar.y())});
    xdotool({"click", "--repeat", "2", "--delay", "80", "1"});
    ASSERT_TRUE(waitUntil([&] { return !window.isMaximized(); }));
    EXPECT_TRUE(waitUntil([&] { return window.width() == moved.width() - 100; }));
}

TEST_F(MainWindowWmTest, ScreenshotShowsTheFrameAndTabs) {
    // On screen: tab 0's box filled #1785E6, the other three white; a tab click switches.
    ZorvaMainWindow window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(500);
    ZorvaTabButtonWidget* bar = window.tabButtonWidget();
    const QPoint origin = bar->mapToGlobal(QPoint(0, 0));
    const QImage shot = testenv::grabScreen();
    testenv::saveShot(shot);
    // Sample each box below its icon and text.
    for (int tab = 0; tab < 4; ++tab) {
        const QPoint probe = origin + QPoint(tab * 88 + 4, 29);
        const QColor expected = tab == 0 ? QColor(0x17, 0x85, 0xE6) : QColor(Qt::white);
        EXPECT_TRUE(testenv::hasColorAt(shot, probe, expected)) << tab;
    }
    // The central widget paints its style sheet: a 1-pixel #CCCCCC line all round.
    const QRect frame = window.frameGeometry();
    const QColor line(0xCC, 0xCC, 0xCC);
    EXPECT_TRUE(testenv::hasColorAt(shot, QPoint(frame.left(), frame.center().y()), line));
    EXPECT_TRUE(testenv::hasColorAt(shot, QPoint(frame.right(), frame.center().y()), line));
    EXPECT_TRUE(testenv::hasColorAt(shot, QPoint(frame.center().x(), frame.top()), line));
    EXPECT_TRUE(testenv::hasColorAt(shot, QPoint(frame.center().x(), frame.bottom()), line));
    EXPECT_TRUE(
        testenv::hasColorAt(shot, QPoint(frame.left() + 1, frame.center().y()), QColor(Qt::white)));
    const QPoint tab1 = origin + QPoint(88 + 60, 16);
    xdotool({"mousemove", QString::number(tab1.x()), QString::number(tab1.y())});
    xdotool({"click", "1"});
    ASSERT_TRUE(waitUntil([&] { return window.currentPage() == 1; }));
}

}  // namespace
