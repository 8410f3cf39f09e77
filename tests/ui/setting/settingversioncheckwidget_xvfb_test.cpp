// The version dialog on an X server as the main window shows it (the panel in a titled dialog
// without OK and Cancel of its own), clicked as a user clicks it: a screenshot of each state of
// both pages, each probed where the state shows its colours.
#include "tests/ui/setting/versionpanel_fixture.h"

#include <QApplication>
#include <QTest>

#include "support/qt_screenshots.h"
#include "ui/kit/kxtitlestyledialog.h"

namespace {

using versiontest::PanelParts;
using versiontest::VersionPanelTest;

const QColor kBlue(0x17, 0x85, 0xE6);

class VersionDialogShotTest : public VersionPanelTest {
protected:
    void openDialog() {
        dialog_ = std::make_unique<KXTitleStyleDialog>(nullptr);
        dialog_->setButtonVisible(false, false);
        dialog_->setTitle(QString::fromUtf8("版本更新"));
        panel_ = new SettingVersionCheckWidget;
        dialog_->setContentWidget(panel_);
        ASSERT_TRUE(parts_.load(*panel_));
        dialog_->move(200, 150);
        dialog_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog_.get()));
    }
    // What the X server shows of the dialog, saved under the tag.
    QImage shot(const QString& tag) {
        for (int i = 0; i < 5; ++i) {
            QApplication::processEvents();
        }
        QTest::qWait(200);
        const QImage image = testenv::grabScreen().copy(dialog_->frameGeometry());
        EXPECT_FALSE(testenv::saveShot(image, tag).isEmpty());
        return image;
    }
    // A part's rectangle in the dialog's shot.
    QRect rectOf(const QWidget* widget) const {
        return QRect(widget->mapToGlobal(QPoint(0, 0)) - dialog_->frameGeometry().topLeft(),
                     widget->size());
    }

    std::unique_ptr<KXTitleStyleDialog> dialog_;
    SettingVersionCheckWidget* panel_ = nullptr;
    PanelParts parts_;
};

TEST_F(VersionDialogShotTest, CheckPageWaitingNewestAndFailed) {
    // The check page: waiting with the blue animation in place of the button, then the newest
    // version hint, then after another check the red failure text with its icon.
    openDialog();
    panel_->setVersionState(0);
    QTest::mouseClick(parts_.btnCheckVersionUpdate, Qt::LeftButton);
    ASSERT_TRUE(parts_.labelCheckingCycleMovie->isVisible());
    const QImage waiting = shot(QStringLiteral("check-waiting"));
    EXPECT_GT(testenv::colorShare(waiting, rectOf(parts_.labelCheckingCycleMovie), kBlue, 40),
              0.05);
    EXPECT_FALSE(parts_.btnCheckVersionUpdate->isVisible());

    setNewest(11, 1000);
    panel_->slotCheckNewestVersionFinished(0, QString());
    ASSERT_TRUE(parts_.labelHasBeenNewestHint->isVisible());
    const QImage newest = shot(QStringLiteral("check-newest"));
    EXPECT_GT(testenv::colorShare(newest, rectOf(parts_.labelHasBeenNewestHint),
                                  QColor(0x33, 0x33, 0x33), 60),
              0.02);
    EXPECT_GT(testenv::colorShare(newest, rectOf(parts_.btnCheckVersionUpdate), kBlue, 8), 0.5);

    QTest::mouseClick(parts_.btnCheckVersionUpdate, Qt::LeftButton);
    panel_->slotCheckNewestVersionFinished(-5, QString::fromUtf8("网络连接失败"));
    ASSERT_TRUE(parts_.labelCheckFailHint->isVisible());
    const QImage failed = shot(QStringLiteral("check-failed"));
    EXPECT_GT(testenv::colorShare(failed, rectOf(parts_.labelCheckFailHint),
                                  QColor(0xFF, 0x3E, 0x19), 60),
              0.02);
    EXPECT_GT(
        testenv::colorShare(failed, rectOf(parts_.iconCheckFail), QColor(0xEB, 0x5E, 0x54), 40),
        0.1);
    EXPECT_FALSE(parts_.labelHasBeenNewestHint->isVisible());
}

TEST_F(VersionDialogShotTest, UpdatePageOfferedDownloadingAndReady) {
    // The update page: the offer with the notes and the blue "立即升级"; downloading at 57 % with
    // the pie and the grey "取消下载"; ready to install with the green success icon.
    openDialog();
    ASSERT_EQ(panel_->versionState(), 1);
    const QImage offered = shot(QStringLiteral("update-notes"));
    EXPECT_GT(testenv::colorShare(offered, rectOf(parts_.btnOK), kBlue, 8), 0.6);
    EXPECT_GT(testenv::colorShare(offered, rectOf(parts_.versionInfoTextEdit),
                                  QColor(0x66, 0x66, 0x66), 60),
              0.01);

    panel_->setVersionState(2);
    panel_->slotGetDownloadingProgress(57);
    ASSERT_TRUE(parts_.pie->isVisible());
    const QImage downloading = shot(QStringLiteral("downloading-57"));
    EXPECT_GT(testenv::colorShare(downloading, rectOf(parts_.pie), QColor(0x66, 0x66, 0x66), 24),
              0.2);
    EXPECT_GT(testenv::colorShare(downloading, rectOf(parts_.pie), QColor(0xE6, 0xE6, 0xE6), 24),
              0.1);
    EXPECT_GT(
        testenv::colorShare(downloading, rectOf(parts_.btnCancel), QColor(0xE6, 0xE6, 0xE6), 8),
        0.6);
    EXPECT_FALSE(parts_.btnOK->isVisible());

    // The download ends with the checked installer on disk.
    placeInstaller(kNewestCode);
    panel_->setVersionState(3);
    panel_->setDownloadResult(0, QString());
    ASSERT_TRUE(parts_.iconSuccess->isVisible());
    const QImage ready = shot(QStringLiteral("ready-to-install"));
    EXPECT_GT(testenv::colorShare(ready, rectOf(parts_.iconSuccess), QColor(0x0C, 0xAC, 0x88), 40),
              0.1);
    EXPECT_GT(testenv::colorShare(ready, rectOf(parts_.btnOK), kBlue, 8), 0.6);
    EXPECT_FALSE(parts_.btnCancel->isVisible());
    EXPECT_FALSE(parts_.pie->isVisible());
}

}  // namespace
