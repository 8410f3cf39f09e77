// The harness offscreen: platform choice, test listing without a display, the colour probes.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QWidget>
#include <string>

#include <gtest/gtest.h>

#include "support/peer_process.h"
#include "support/qt_screenshots.h"

namespace {

TEST(SupportQtOffscreenTest, OffscreenUnlessTheRunnerChoseXcb) {
    // Without the X server runner the tests run on the offscreen platform.
    EXPECT_EQ(QGuiApplication::platformName(), QStringLiteral("offscreen"));
}

TEST(SupportQtOffscreenTest, ListingNeedsNoDisplay) {
    // With DISPLAY unset, the Xvfb test program lists its tests, directly and through the
    // runner, without starting a server.
    for (const bool throughRunner : {false, true}) {
        std::vector<std::string> argv = {"env", "-u", "DISPLAY", "QT_QPA_PLATFORM=xcb"};
        if (throughRunner) {
            argv.insert(argv.end(), {"/bin/bash", ZORVA_XVFB_RUNNER, "--"});
        }
        argv.insert(argv.end(), {ZORVA_XVFB_TEST_PROGRAM, "--gtest_list_tests"});
        const auto listed = testenv::runProcess(argv);
        EXPECT_EQ(listed.exitCode, 0) << listed.err;
        EXPECT_NE(listed.out.find("FramelessWindowShowsItsColourInTheScreenGrab"),
                  std::string::npos)
            << listed.out;
    }
}

TEST(SupportQtOffscreenTest, ColourProbes) {
    // Points, tolerances and shares on a drawn picture: a 10x10 square of #1785E6 at (5, 5) on
    // white, one pixel off by 3 in each channel.
    QImage image(40, 20, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter(&image).fillRect(QRect(5, 5, 10, 10), QColor(0x17, 0x85, 0xE6));
    image.setPixelColor(14, 14, QColor(0x1A, 0x88, 0xE9));
    const QColor accent(0x17, 0x85, 0xE6);
    EXPECT_TRUE(testenv::hasColorAt(image, QPoint(5, 5), accent));
    EXPECT_FALSE(testenv::hasColorAt(image, QPoint(14, 14), accent));
    EXPECT_TRUE(testenv::hasColorAt(image, QPoint(14, 14), accent, 3));
    EXPECT_FALSE(testenv::hasColorAt(image, QPoint(4, 5), accent, 3));
    EXPECT_FALSE(testenv::hasColorAt(image, QPoint(40, 0), Qt::white, 255));
    EXPECT_DOUBLE_EQ(testenv::colorShare(image, QRect(5, 5, 10, 10), accent), 0.99);
    EXPECT_DOUBLE_EQ(testenv::colorShare(image, QRect(5, 5, 10, 10), accent, 3), 1.0);
    EXPECT_DOUBLE_EQ(testenv::colorShare(image, QRect(0, 0, 20, 20), accent, 3), 0.25);
    // Half of this rectangle lies outside the picture.
    EXPECT_DOUBLE_EQ(testenv::colorShare(image, QRect(30, 0, 20, 20), Qt::white), 0.5);
}

TEST(SupportQtOffscreenTest, WidgetGrabKeepsTranslucency) {
    // A translucent widget's grab keeps its alpha, which the screen of Xvfb would lose.
    QWidget widget(nullptr, Qt::Window | Qt::FramelessWindowHint);
    widget.setAttribute(Qt::WA_TranslucentBackground);
    widget.resize(40, 40);
    struct Painter : QObject {
        bool eventFilter(QObject* o, QEvent* e) override {
            if (e->type() == QEvent::Paint) {
                QPainter p(static_cast<QWidget*>(o));
                p.fillRect(QRect(0, 0, 40, 40), QColor(0, 0, 0, 128));
                return true;
            }
            return false;
        }
    } painter;
    widget.installEventFilter(&painter);
    const QImage shot = testenv::grabWidget(&widget);
    EXPECT_FALSE(testenv::saveShot(shot).isEmpty());
    EXPECT_TRUE(testenv::hasColorAt(shot, QPoint(20, 20), QColor(0, 0, 0, 128), 2));
}

}  // namespace
