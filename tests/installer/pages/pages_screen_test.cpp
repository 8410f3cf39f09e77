// The two pages as the X server shows them (screen grabs kept for review).
#include <QTest>
#include <QTimer>
#include <future>
#include <memory>

#include <gtest/gtest.h>

#include "installer/app/installworker.h"
#include "installer/app/setupstate.h"
#include "installer/pages/installdlg.h"
#include "installer/pages/installprogressdlg.h"
#include "support/qt_screenshots.h"
#include "support/test_env.h"

namespace {

const QColor kBlue(23, 133, 230);
const QColor kTrack(230, 230, 230);
const QColor kWhite(255, 255, 255);

QImage grabPage(QWidget* page, const QString& tag) {
    QTest::qWait(300);
    const QImage shot =
        testenv::grabScreen().copy(QRect(page->mapToGlobal(QPoint(0, 0)), page->size()));
    testenv::saveShot(shot, tag);
    return shot;
}

// Share of pixels that are not (nearly) white.
double ink(const QImage& shot, const QRect& rect) {
    return 1.0 - testenv::colorShare(shot, rect, kWhite, 40);
}

TEST(PagesOnScreen, PathPage) {
    gProgramFilesPath = testenv::makeTempDir("opt");
    CInstallDlg page;
    page.InitDialog();
    page.move(100, 100);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    const QImage shot = grabPage(&page, QString());
    EXPECT_EQ(testenv::colorShare(shot, QRect(358, 280, 96, 4), kBlue), 1.0);
    EXPECT_TRUE(testenv::hasColorAt(shot, QPoint(380, 226), kWhite));
    EXPECT_GT(1.0 - testenv::colorShare(shot, QRect(376, 222, 80, 32), kWhite, 0), 0.0);
    EXPECT_GT(testenv::colorShare(shot, QRect(376, 222, 80, 32), QColor(204, 204, 204), 0), 0.0);
    EXPECT_GT(ink(shot, QRect(16, 12, 100, 16)), 0.02);
    EXPECT_GT(ink(shot, QRect(34, 229, 320, 18)), 0.02);
    gInstallPath.clear();
}

TEST(PagesOnScreen, ProgressPageAtFortyFiveAndAfterSuccess) {
    // The worker holds in its copy step while the shared progress reads 45.
    auto gate = std::make_shared<std::promise<void>>();
    std::shared_future<void> open = gate->get_future().share();
    InstallSteps steps;
    const auto pass = []() { return true; };
    steps.killClientProcesses = pass;
    steps.extractSetupFiles = pass;
    steps.readSetupConfig = pass;
    steps.copyAppFiles = [open]() {
        SetProgress(45, "安装驱动…");
        open.wait();
        return true;
    };
    steps.installDriver = pass;
    steps.createShortcuts = pass;
    steps.writeUninstallInfo = pass;
    steps.writeUrlProtocolInfo = pass;
    steps.delTempFile = pass;
    steps.isUpgrade = []() { return false; };
    CInstallProgressDlg page;
    page.SetInstallSteps(steps);
    QImage at45;
    QImage done;
    QTimer::singleShot(0, [&]() {
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&page));
        for (int i = 0; i < 300 && page.m_percent.text() != QStringLiteral("(45%)"); ++i) {
            QTest::qWait(10);
        }
        at45 = grabPage(&page, QStringLiteral("45"));
        gate->set_value();
        for (int i = 0; i < 300 && !page.m_bInstallFinished; ++i) {
            QTest::qWait(10);
        }
        done = grabPage(&page, QStringLiteral("success"));
        page.m_btnOpen.click();
    });
    page.move(100, 100);
    EXPECT_EQ(page.DoModal(), IDOK);
    StopInstallWorker();
    ASSERT_FALSE(at45.isNull());
    // Rows 0-6 of the bar: 194 columns of the bar colour, the rest the track.
    EXPECT_EQ(testenv::colorShare(at45, QRect(24, 248, 194, 7), kBlue), 1.0);
    EXPECT_EQ(testenv::colorShare(at45, QRect(24 + 194, 248, 432 - 194, 7), kTrack), 1.0);
    EXPECT_GT(ink(at45, QRect(24, 220, 68, 20)), 0.02);
    EXPECT_GT(ink(at45, QRect(92, 220, 48, 20)), 0.02);
    ASSERT_FALSE(done.isNull());
    EXPECT_LT(testenv::colorShare(done, QRect(191, 216, 24, 24), kWhite), 1.0);
    EXPECT_EQ(testenv::colorShare(done, QRect(24, 248, 432, 8), kWhite), 1.0);
}

}  // namespace
