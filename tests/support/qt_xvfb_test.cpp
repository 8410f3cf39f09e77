// The harness on an X server of its own per test process (1920x1080x24, no window manager).
#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/peer_process.h"
#include "support/qt_screenshots.h"
#include "support/test_env.h"

namespace {

const QColor kAccent(0x17, 0x85, 0xE6);

std::string rootProperty(const char* name) {
    return testenv::runProcess({"xprop", "-root", "-notype", name}).out;
}

class SupportQtXvfbDisplayTest : public testing::TestWithParam<int> {};

TEST_P(SupportQtXvfbDisplayTest, OwnDisplayNotSharedWithOtherTestProcesses) {
    // Each test process marks the root window of its display with its process id and still
    // finds its own mark a while later: run with ctest -j8, a shared display would show another
    // process's mark.
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    const char* display = std::getenv("DISPLAY");
    ASSERT_NE(display, nullptr);
    const std::string mark = std::to_string(getpid());
    const auto set = testenv::runProcess(
        {"xprop", "-root", "-f", "ZORVA_TEST_OWNER", "8s", "-set", "ZORVA_TEST_OWNER", mark});
    ASSERT_EQ(set.exitCode, 0) << set.err;
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(rootProperty("ZORVA_TEST_OWNER"), "ZORVA_TEST_OWNER = \"" + mark + "\"\n")
        << "display " << display;
}

INSTANTIATE_TEST_SUITE_P(EightAtOnce, SupportQtXvfbDisplayTest, testing::Range(0, 8));

TEST(SupportQtXvfbTest, NoWindowManagerWithoutWm) {
    // Without WM nothing announces itself on the root window.
    const std::string check = rootProperty("_NET_SUPPORTING_WM_CHECK");
    EXPECT_EQ(check.find("window id"), std::string::npos) << check;
}

TEST(SupportQtXvfbTest, DefaultScreenIs1920x1080) {
    // The default screen of the runner.
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->geometry(), QRect(0, 0, 1920, 1080));
    EXPECT_EQ(screen->depth(), 24);
}

TEST(SupportQtXvfbTest, FramelessWindowShowsItsColourInTheScreenGrab) {
    // A frameless window filled with the accent colour at (100, 50) shows that colour at its
    // global position in the grab of the screen and of ImageMagick's import; both saved shots
    // have the screen's size.
    QWidget window(nullptr, Qt::Window | Qt::FramelessWindowHint);
    window.setStyleSheet(QStringLiteral("background: #1785E6;"));
    window.setAttribute(Qt::WA_StyledBackground);
    window.setGeometry(100, 50, 200, 120);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(100);

    const QImage shot = testenv::grabScreen();
    const QString path = testenv::saveShot(shot);
    ASSERT_FALSE(path.isEmpty());
    EXPECT_EQ(shot.size(), QSize(1920, 1080));
    EXPECT_TRUE(testenv::hasColorAt(shot, QPoint(100, 50), kAccent));
    EXPECT_TRUE(testenv::hasColorAt(shot, QPoint(299, 169), kAccent));
    EXPECT_FALSE(testenv::hasColorAt(shot, QPoint(99, 50), kAccent));
    EXPECT_FALSE(testenv::hasColorAt(shot, QPoint(300, 169), kAccent));
    EXPECT_DOUBLE_EQ(testenv::colorShare(shot, QRect(100, 50, 200, 120), kAccent), 1.0);
    EXPECT_DOUBLE_EQ(testenv::colorShare(shot, QRect(0, 0, 100, 50), kAccent), 0.0);

    const auto identify = testenv::runProcess({"identify", "-format", "%wx%h", path.toStdString()});
    EXPECT_EQ(identify.out, "1920x1080") << identify.err;

    // The process-level grab that whole-program tests use.
    const std::string rootShot = testenv::makeTempDir("shots") + "/root.png";
    const auto import = testenv::runProcess({"import", "-window", "root", rootShot});
    ASSERT_EQ(import.exitCode, 0) << import.err;
    const QImage imported(QString::fromStdString(rootShot));
    ASSERT_FALSE(imported.isNull());
    testenv::saveShot(imported, QStringLiteral("import"));
    EXPECT_EQ(imported.size(), QSize(1920, 1080));
    EXPECT_TRUE(testenv::hasColorAt(imported.convertToFormat(QImage::Format_ARGB32),
                                    QPoint(150, 100), kAccent));
}

}  // namespace
