// The installer's windows on an X server of their own, moved and keyed with xdotool. Built
// twice: with openbox (the window manager moves the window) and without any (the window moves
// itself with the pointer).
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/case_scope.h"
#include "installer/skin/dlgitem.h"
#include "installer/skin/maindlg.h"
#include "installer/skin/msgdlg.h"
#include "support/qt_screenshots.h"

namespace {

// Drives real windows with synthetic pointer and key input and judges them by position, visibility
// and the pixels of a screen grab. Input goes through xdo(), which drag() strings into press,
// steps and release. The PageOnScreen fixture supplies a shown, centred page, while the message
// box test runs its boxes in their own modal loop. Because input travels through the X server, its
// effects arrive late, so the code waits or polls before it compares.
const QColor kBorder(204, 204, 204);
const QColor kBanner(212, 242, 254);
const QColor kWhite(255, 255, 255);

// Runs xdotool while the event loop goes on, so that the window sees each step as it happens.
void xdo(const QStringList& args) {
    // The assertions below are fatal only to this helper: a failed one returns from xdo() and the
    // calling test goes on with the failure recorded.
    QProcess process;
    process.start(QStringLiteral("xdotool"), args);
    ASSERT_TRUE(process.waitForStarted(5000));
    QElapsedTimer clock;
    clock.start();
    // Polling with qWait() keeps Qt events flowing; waitForFinished() would block this thread, and
    // the window would see the input only after the tool had ended.
    while (process.state() != QProcess::NotRunning && clock.elapsed() < 10000) {
        QTest::qWait(10);
    }
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    // The tool can exit before its last X events have reached the window, so the loop runs a
    // little longer.
    QTest::qWait(100);
}

// Presses at `from` (screen coordinates), drags by `by` in steps, releases.
void drag(QPoint from, QPoint by) {
    // --sync returns once the pointer has really moved, so the press that follows lands on `from`.
    xdo({"mousemove", "--sync", QString::number(from.x()), QString::number(from.y())});
    xdo({"mousedown", "1"});
    for (int step = 1; step <= 5; ++step) {
        // The product is taken before the division, so the last step ends exactly at from + by.
        // For by = (60, 40) the offsets are (12, 8), (24, 16), (36, 24), (48, 32) and (60, 40).
        const QPoint at = from + by * step / 5;
        xdo({"mousemove", QString::number(at.x()), QString::number(at.y())});
    }
    xdo({"mouseup", "1"});
    QTest::qWait(300);
}

// The page shown with a label on its banner and an OK-only button below.
class PageOnScreen : public ::testing::Test {
protected:
    void SetUp() override {
        page_.InitDialog();
        StaticStyle style;
        style.textColor = RGB(51, 51, 51);
        style.bkColor = RGB(255, 255, 255);
        style.fontHeight = 19;
        style.fontFlags = 0x120;
        label_.Create(QStringLiteral("正在安装..."), WS_VISIBLE, QRect(24, 220, 120, 20), &page_,
                      1009);
        ButtonStyle button;
        for (int i = 0; i < 4; ++i) {
            button.bkColors[i] = RGB(23, 133, 230);
            button.textColors[i] = RGB(255, 255, 255);
        }
        open_.Create(QStringLiteral("立即打开"), WS_VISIBLE, QRect(356, 278, 100, 32), &page_,
                     1011);
        open_.ApplyStyle(button);
        open_.MoveButton(356, 278, 100, 32);
        QObject::connect(&open_, &QAbstractButton::clicked, [this]() { ++clicks_; });
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        // Centres the 480 by 334 page, which leaves room for the drags on each side. In an area of
        // 1280 by 800 at the origin it goes to (400, 233).
        page_.move(area.x() + (area.width() - 480) / 2, area.y() + (area.height() - 334) / 2);
        page_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&page_));
        QTest::qWait(300);
    }
    // Converts at the time of the call, so a point taken after a drag already follows the window
    // to its new place.
    QPoint screenPoint(int x, int y) { return page_.mapToGlobal(QPoint(x, y)); }

    // Declared before the controls so that it is destroyed after them: they get it as parent, and
    // a Qt parent deletes children that still exist, which must not happen to members.
    CProgressDlg page_;
    CKXStatic label_;
    CKXButton open_;
    int clicks_ = 0;
};

TEST_F(PageOnScreen, BannerAndLabelDragTheWindowAndAButtonIsPressed) {
    const QPoint start = page_.mapToGlobal(QPoint(0, 0));
    drag(screenPoint(200, 100), QPoint(60, 40));
    // Polled because the move may still be under way when drag() returns; a direct comparison
    // could read a position in between.
    QTRY_COMPARE_WITH_TIMEOUT(page_.mapToGlobal(QPoint(0, 0)), start + QPoint(60, 40), 3000);

    const QPoint second = page_.mapToGlobal(QPoint(0, 0));
    // (40, 230) lies inside the label at (24, 220, 120, 20), so the press hits a child control and
    // must still move the page.
    drag(screenPoint(40, 230), QPoint(-30, 20));
    QTRY_COMPARE_WITH_TIMEOUT(page_.mapToGlobal(QPoint(0, 0)), second + QPoint(-30, 20), 3000);

    const QPoint third = page_.mapToGlobal(QPoint(0, 0));
    // (400, 294) lies inside the button at (356, 278, 100, 32). The press there has to count as a
    // click and leave the window where it is.
    xdo({"mousemove", "--sync", QString::number(screenPoint(400, 294).x()),
         QString::number(screenPoint(400, 294).y())});
    xdo({"click", "1"});
    QTRY_COMPARE_WITH_TIMEOUT(clicks_, 1, 3000);
    EXPECT_EQ(page_.mapToGlobal(QPoint(0, 0)), third);
}

TEST_F(PageOnScreen, ReturnAndEscapeLeaveThePageOpen) {
    // Without a window manager the X focus can follow the pointer, so it rests over the page, on
    // the banner and away from the button, before any key is sent.
    xdo({"mousemove", "--sync", QString::number(screenPoint(200, 100).x()),
         QString::number(screenPoint(200, 100).y())});
    page_.activateWindow();
    QTest::qWait(200);
    xdo({"key", "Return"});
    xdo({"key", "Escape"});
    QTest::qWait(300);
    EXPECT_TRUE(page_.isVisible());
    EXPECT_EQ(clicks_, 0);
}

TEST_F(PageOnScreen, ScreenShowsBorderBannerCrossAndWhiteBelow) {
    const QImage screen = testenv::grabScreen();
    // The page is cut out of a grab of the whole screen, so anything that covers it or shifts it
    // shows up in the pixel checks.
    const QRect at(page_.mapToGlobal(QPoint(0, 0)), QSize(480, 334));
    const QImage shot = screen.copy(at);
    testenv::saveShot(shot);
    // The last column and row are 479 and 333. ASSERT stops at the first wrong pixel instead of
    // reporting hundreds.
    for (int x = 0; x < 480; ++x) {
        ASSERT_TRUE(testenv::hasColorAt(shot, QPoint(x, 0), kBorder)) << x;
        ASSERT_TRUE(testenv::hasColorAt(shot, QPoint(x, 333), kBorder)) << x;
    }
    for (int y = 0; y < 334; ++y) {
        ASSERT_TRUE(testenv::hasColorAt(shot, QPoint(0, y), kBorder)) << y;
        ASSERT_TRUE(testenv::hasColorAt(shot, QPoint(479, y), kBorder)) << y;
    }
    EXPECT_TRUE(testenv::hasColorAt(shot, QPoint(440, 100), kBanner));
    EXPECT_TRUE(testenv::hasColorAt(shot, QPoint(10, 170), kBanner));
    EXPECT_TRUE(testenv::hasColorAt(shot, QPoint(240, 200), kWhite));
    // The close cross: its box in the banner colour, the grey cross inside it.
    EXPECT_TRUE(testenv::hasColorAt(shot, QPoint(464, 8), kBanner));
    EXPECT_TRUE(testenv::hasColorAt(shot, QPoint(456, 15), kBanner));
    // The box has 256 pixels, so a share above 0.05 means that at least 13 of them differ from the
    // banner. The next check covers columns 440 to 453, left of the box, where nothing of the
    // cross may show.
    EXPECT_GT(1.0 - testenv::colorShare(shot, QRect(456, 8, 16, 16), kBanner, 8), 0.05);
    EXPECT_EQ(testenv::colorShare(shot, QRect(440, 8, 14, 16), kBanner, 8), 1.0);
}

TEST(MsgDlgOnScreen, ModesOnScreen) {
    for (int mode : {0, 1}) {
        CMsgDlg box;
        box.m_nMode = mode;
        box.m_strText = LoadInstallerString(140);
        QImage shot;
        // Queued before DoModal() blocks, so it runs inside the modal loop.
        QTimer::singleShot(0, testenv::caseScope(), [&]() {
            // EXPECT rather than ASSERT: a fatal failure would leave the lambda before the click
            // on OK, and nothing here would end the modal loop.
            EXPECT_TRUE(QTest::qWaitForWindowExposed(&box));
            QTest::qWait(300);
            // Kept in a variable outside the lambda because the box is gone from the screen by the
            // time the pixels are checked.
            shot = testenv::grabScreen().copy(QRect(box.mapToGlobal(QPoint(0, 0)), box.size()));
            xdo({"key", "Return"});
            xdo({"key", "Escape"});
            EXPECT_TRUE(box.isVisible());
            box.m_btnOK.click();
        });
        EXPECT_EQ(box.DoModal(), IDOK);
        testenv::saveShot(shot, QStringLiteral("mode%1").arg(mode));
        EXPECT_TRUE(testenv::hasColorAt(shot, QPoint(200, 25), kWhite));
        // The grey border on the sides and the bottom (the white title strip covers the top).
        EXPECT_TRUE(testenv::hasColorAt(shot, QPoint(0, 100), kBorder));
        EXPECT_TRUE(testenv::hasColorAt(shot, QPoint(479, 100), kBorder));
        EXPECT_TRUE(testenv::hasColorAt(shot, QPoint(240, 187), kBorder));
        EXPECT_TRUE(testenv::hasColorAt(shot, QPoint(200, 39), QColor(222, 220, 218)));
        // (366, 136) is 10 right and 4 down from the corner of the OK button. (258, 136) is the
        // same spot of the cancel button, which mode 1 hides, so the white background shows there.
        EXPECT_TRUE(testenv::hasColorAt(shot, QPoint(366, 136), QColor(23, 133, 230)));
        EXPECT_TRUE(testenv::hasColorAt(shot, QPoint(258, 136),
                                        mode == 0 ? QColor(230, 230, 230) : kWhite));
        EXPECT_GT(1.0 - testenv::colorShare(shot, QRect(24, 10, 100, 20), kWhite, 60), 0.02);
    }
}

}  // namespace
