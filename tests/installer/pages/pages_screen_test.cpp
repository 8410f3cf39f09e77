// The two pages as the X server shows them (screen grabs kept for review).
#include <QApplication>
#include <QPainter>
#include <QTest>
#include <QTimer>
#include <future>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "support/case_scope.h"
#include "installer/app/installworker.h"
#include "installer/app/setupstate.h"
#include "installer/pages/installdlg.h"
#include "installer/pages/installprogressdlg.h"
#include "installer/skin/msgdlg.h"
#include "support/qt_screenshots.h"
#include "support/test_env.h"

namespace {

const QColor kBlue(23, 133, 230);
const QColor kTrack(230, 230, 230);
const QColor kWhite(255, 255, 255);

// Crops the page out of a grab of the whole screen, so the shot holds what was really displayed
// there. The 300 ms wait runs the event loop and gives the window time to be painted. Anything
// lying over the page would show up in the shot.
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
    // A strip near the top edge of the install button at (356, 278), inset by 2 pixels at the
    // sides and top. It is 4 rows high and must be one solid colour.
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
    // A shared_future because the step lambda captures it and is stored in a copyable function
    // object; a plain future can only be moved.
    std::shared_future<void> open = gate->get_future().share();
    InstallSteps steps;
    const auto pass = []() { return true; };
    steps.killClientProcesses = pass;
    steps.extractSetupFiles = pass;
    steps.readSetupConfig = pass;
    steps.copyAppFiles = [open]() {
        // Set from inside the step, so the figure stands until the gate opens and the grab cannot
        // race with later progress.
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
    QTimer::singleShot(0, testenv::caseScope(), [&]() {
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&page));
        for (int i = 0; i < 300 && page.m_percent.text() != QStringLiteral("(45%)"); ++i) {
            QTest::qWait(10);
        }
        at45 = grabPage(&page, QStringLiteral("45"));
        // Opened even when the wait above ran out, so a wrong label fails the test without leaving
        // the worker blocked in its copy step.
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
    // The bar is 432 wide and 432 * 45 / 100 = 194.4, cut to 194. The track therefore starts at x
    // 24 + 194 = 218 and covers the other 238 columns.
    EXPECT_EQ(testenv::colorShare(at45, QRect(24 + 194, 248, 432 - 194, 7), kTrack), 1.0);
    EXPECT_GT(ink(at45, QRect(24, 220, 68, 20)), 0.02);
    EXPECT_GT(ink(at45, QRect(92, 220, 48, 20)), 0.02);
    ASSERT_FALSE(done.isNull());
    EXPECT_LT(testenv::colorShare(done, QRect(191, 216, 24, 24), kWhite), 1.0);
    // The bar is hidden after success, so its whole area must have gone back to the white page.
    EXPECT_EQ(testenv::colorShare(done, QRect(24, 248, 432, 8), kWhite), 1.0);
}

// The dark pixels (text ink) of a rectangle of the image, cropped to their bounding box.
struct Ink {
    QRect box;               // in the image's coordinates; null when there is no ink
    std::vector<bool> dark;  // row by row over the box
};

// Works in two passes: the first grows the box around each pixel with a grey value below 128, the
// second samples that box row by row. The rectangle is clipped to the image first, as reading a
// pixel outside it is invalid. Without ink the box stays null and dark stays empty.
Ink inkOf(const QImage& image, const QRect& rect) {
    Ink ink;
    const QRect area = rect.intersected(image.rect());
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (qGray(image.pixel(x, y)) < 128) {
                ink.box = ink.box.united(QRect(x, y, 1, 1));
            }
        }
    }
    for (int y = ink.box.top(); !ink.box.isNull() && y <= ink.box.bottom(); ++y) {
        for (int x = ink.box.left(); x <= ink.box.right(); ++x) {
            ink.dark.push_back(qGray(image.pixel(x, y)) < 128);
        }
    }
    return ink;
}

TEST(PagesOnScreen, FailedPageShowsTheWholeFailureText) {
    // After a failed and rolled-back install the status label shows "安装失败，回滚完成。" whole:
    // its ink on screen is the ink of the whole text drawn in the label's font, and the
    // percentage follows it on the page.
    InstallSteps steps;
    const auto pass = []() { return true; };
    steps.killClientProcesses = pass;
    // This failure brings up the error box and then the rollback, so the rollback steps below are
    // filled in, unlike in the success test.
    steps.extractSetupFiles = []() { return false; };
    steps.readSetupConfig = pass;
    steps.copyAppFiles = pass;
    steps.installDriver = pass;
    steps.createShortcuts = pass;
    steps.writeUninstallInfo = pass;
    steps.writeUrlProtocolInfo = pass;
    steps.delTempFile = pass;
    steps.rollbackRegistry = []() {};
    steps.rollbackShortcuts = []() { return true; };
    steps.deleteDirectory = [](const std::string&) {};
    steps.isUpgrade = []() { return false; };
    CInstallProgressDlg page;
    page.SetInstallSteps(steps);
    QTimer answer;
    answer.setInterval(20);
    // Without this the error box would stay open and the install would never reach its finished
    // state, as the rollback comes after the box.
    QObject::connect(&answer, &QTimer::timeout, []() {
        if (auto* box = qobject_cast<CMsgDlg*>(QApplication::activeModalWidget())) {
            box->m_btnOK.click();
        }
    });
    answer.start();
    QImage failed;
    QTimer::singleShot(0, testenv::caseScope(), [&]() {
        for (int i = 0; i < 3000 && !page.m_bInstallFinished; ++i) {
            QTest::qWait(10);
        }
        answer.stop();
        failed = grabPage(&page, QStringLiteral("failed"));
        // In the failed state the same button closes the page, hence IDCANCEL below where the
        // success test gets IDOK.
        page.m_btnOpen.click();
    });
    page.move(100, 100);
    EXPECT_EQ(page.DoModal(), IDCANCEL);
    StopInstallWorker();
    ASSERT_FALSE(failed.isNull());
    const QString text = QStringLiteral("安装失败，回滚完成。");
    ASSERT_EQ(page.m_status.text(), text);

    // The reference is drawn on a canvas far wider than the text, so nothing is cut off. Using the
    // label's own font lets the comparison hold whichever font the machine supplies.
    QImage drawn(480, 40, QImage::Format_RGB32);
    drawn.fill(Qt::white);
    {
        // The inner block ends the painter before the image is read back.
        QPainter painter(&drawn);
        painter.setFont(page.m_status.textFont());
        painter.setPen(QColor(51, 51, 51));
        painter.drawText(QRect(10, 0, 460, 40), Qt::AlignLeft | Qt::AlignVCenter, text);
    }
    const Ink whole = inkOf(drawn, drawn.rect());
    ASSERT_FALSE(whole.box.isNull());
    const QRect status = page.m_status.geometry();
    const QRect percent = page.m_percent.geometry();
    // Searches from the page's left edge, not the label's, so that text spilling out to the left
    // is found too, and stops short of the percentage so that its digits do not count.
    const Ink shown = inkOf(failed, QRect(0, status.top(), percent.left(), status.height()));
    ASSERT_FALSE(shown.box.isNull());
    EXPECT_EQ(shown.box.size(), whole.box.size())
        << "shown " << shown.box.width() << "x" << shown.box.height() << ", whole text "
        << whole.box.width() << "x" << whole.box.height();
    // The two dark lists can be compared index by index only when the boxes have the same size.
    // Fewer than one pixel in 20 may differ: for a box of 140 x 14 = 1960 pixels that means at
    // most 97.
    if (shown.box.size() == whole.box.size()) {
        size_t differing = 0;
        for (size_t i = 0; i < whole.dark.size(); ++i) {
            differing += whole.dark[i] != shown.dark[i] ? 1 : 0;
        }
        EXPECT_LT(differing, whole.dark.size() / 20) << differing << " of " << whole.dark.size();
    }
    // The text stays on the page, left of the percentage, which shows in full after it.
    EXPECT_GE(shown.box.left(), status.left());
    EXPECT_LE(status.right(), percent.left());
    // 456 is the right end of the progress bar's area, 24 + 432.
    EXPECT_LE(percent.right(), 456);
    EXPECT_GT(ink(failed, percent), 0.02);
}

}  // namespace
