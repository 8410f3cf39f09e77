// The harness with a window manager and a screen of 900x700x24.
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <string>

#include <gtest/gtest.h>

#include "support/peer_process.h"
#include "support/qt_screenshots.h"

namespace {

TEST(SupportQtWmTest, OpenboxNamedOnTheRootWindow) {
    // With WM the root window's _NET_SUPPORTING_WM_CHECK names a window called Openbox.
    const std::string check =
        testenv::runProcess({"xprop", "-root", "-notype", "_NET_SUPPORTING_WM_CHECK"}).out;
    const size_t at = check.find("window id # ");
    ASSERT_NE(at, std::string::npos) << check;
    const std::string id = check.substr(at + 12, check.find('\n', at) - at - 12);
    const std::string name =
        testenv::runProcess({"xprop", "-id", id, "-notype", "_NET_WM_NAME"}).out;
    EXPECT_NE(name.find("\"Openbox\""), std::string::npos) << name;
}

TEST(SupportQtWmTest, ScreenOf900x700) {
    // SCREEN 900x700x24 gives a primary screen of that size and depth.
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->geometry(), QRect(0, 0, 900, 700));
    EXPECT_EQ(screen->depth(), 24);
}

TEST(SupportQtWmTest, DecoratedWindowGetsAFrame) {
    // The window manager frames an ordinary window: its frame is larger than its client area.
    QWidget window;
    window.setWindowTitle(QStringLiteral("预览"));
    window.resize(300, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Qt learns of the frame from the window manager's properties, which may come after the
    // window is shown.
    const bool framed = QTest::qWaitFor(
        [&] { return window.frameGeometry().height() > window.geometry().height(); }, 30000);
    testenv::saveShot(testenv::grabScreen());
    EXPECT_TRUE(framed) << "frame " << window.frameGeometry().height() << " high, client area "
                        << window.geometry().height();
}

}  // namespace
