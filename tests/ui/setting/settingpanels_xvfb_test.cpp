// The settings panels, the clip download's folder dialog and the password hint bubble on an X
// server with a window manager: screenshots of each state, probed where the state shows its
// colours.
#include "tests/ui/setting/settingpanels_fixture.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <memory>

#include "support/qt_screenshots.h"
#include "ui/kit/kxpasswordlineedit.h"
#include "ui/kit/kxsanitycheckedit.h"
#include "ui/kit/kxtitlestyledialog.h"
#include "ui/playback/playbackdownloadmodedialog.h"
#include "ui/setting/kxpopupmsgdialog.h"
#include "ui/setting/settingdownloadmodewidget.h"
#include "ui/setting/settingoptionwidget.h"

namespace {

using settingtest::pathOfBytes;

const QColor kRed(0xFF, 0x3B, 0x30);
const QColor kGrey(0xCC, 0xCC, 0xCC);
const QColor kErrorRed(0xEB, 0x5E, 0x54);

class SettingPanelsShotTest : public settingtest::SettingPanelsTest {
protected:
    // What the X server shows of the window, saved under the tag.
    static QImage shot(QWidget* window, const QString& tag) {
        for (int i = 0; i < 5; ++i) {
            QApplication::processEvents();
        }
        QTest::qWait(200);
        const QImage image = testenv::grabScreen().copy(window->frameGeometry());
        EXPECT_FALSE(testenv::saveShot(image, tag).isEmpty());
        return image;
    }
    // A part's rectangle in the window's shot.
    static QRect rectOf(const QWidget* window, const QWidget* widget) {
        return QRect(widget->mapToGlobal(QPoint(0, 0)) - window->frameGeometry().topLeft(),
                     widget->size());
    }
    // The share of the edit's left border column in that colour.
    static double borderShare(const QImage& image, const QRect& edit, const QColor& colour) {
        return testenv::colorShare(image, QRect(edit.left(), edit.top() + 4, 1, edit.height() - 8),
                                   colour, 8);
    }
};

TEST_F(SettingPanelsShotTest, FolderDialogValidAndTooLong) {
    // The folder dialog with a valid folder (grey border, no message) and after OK with a
    // too-long one (red border, red message).
    PlaybackDownloadModeDialog dialog(nullptr);
    dialog.move(200, 150);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("localPathEdit"));
    auto* error = dialog.findChild<QLabel*>(QStringLiteral("labelError"));
    const std::string base = testenv::makeTempDir("shotfolder");
    edit->selectAll();
    settingtest::typeText(edit, QString::fromStdString(base) + QStringLiteral("/clips"));
    QImage image = shot(&dialog, QStringLiteral("valid"));
    EXPECT_GT(borderShare(image, rectOf(&dialog, edit), kGrey), 0.8);
    EXPECT_FALSE(error->isVisible());

    edit->selectAll();
    settingtest::typeText(edit, pathOfBytes(base, 151));
    QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("btnOk")), Qt::LeftButton);
    image = shot(&dialog, QStringLiteral("too-long"));
    EXPECT_GT(borderShare(image, rectOf(&dialog, edit), kRed), 0.8);
    EXPECT_GT(testenv::colorShare(image, rectOf(&dialog, error), kErrorRed, 40), 0.02);
}

TEST_F(SettingPanelsShotTest, SystemSettingsStartAndHiddenGroup) {
    // The settings dialog as the main window shows it, at its start state; then with the
    // clip-download group shown for the picture (the panel itself never shows it): the server
    // target, compatible mode and a password field marked red after an empty password.
    KXTitleStyleDialog dialog(nullptr);
    dialog.setButtonVisible(false, false);
    dialog.setTitle(QString::fromUtf8("软件设置"));
    auto* panel = new SettingOptionWidget;
    dialog.setContentWidget(panel);
    dialog.move(100, 80);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    shot(&dialog, QStringLiteral("start"));
    auto* path = panel->findChild<QLineEdit*>(QStringLiteral("lineEditStoragePath"));
    EXPECT_FALSE(path->text().isEmpty());

    panel->findChild<QWidget*>(QStringLiteral("videoEditSettingWidget"))->show();
    settingtest::clickToggle(panel->findChild<QRadioButton*>(QStringLiteral("btnRemember")));
    settingtest::clickToggle(panel->findChild<QRadioButton*>(QStringLiteral("btnServer")));
    settingtest::clickToggle(panel->findChild<QRadioButton*>(QStringLiteral("btnCompatibleMode")));
    auto* address = panel->findChild<KXSanityCheckEdit*>(QStringLiteral("serverPathEdit"));
    auto* user = panel->findChild<KXSanityCheckEdit*>(QStringLiteral("usernameEdit"));
    auto* password = panel->findChild<KXSanityCheckEdit*>(QStringLiteral("passwordEdit"));
    settingtest::typeText(address->lineEdit(), QStringLiteral("ftp://127.0.0.1/clips"));
    settingtest::typeText(user->lineEdit(), QStringLiteral("uploader"));
    panel->downloadModeWidget()->validate();
    dialog.adjustSize();
    const QImage image = shot(&dialog, QStringLiteral("hidden-group"));
    EXPECT_GT(borderShare(image, rectOf(&dialog, password->lineEdit()), kErrorRed), 0.8);
    EXPECT_LT(borderShare(image, rectOf(&dialog, user->lineEdit()), kErrorRed), 0.2);
    auto* warning = panel->findChild<QLabel*>(QStringLiteral("labelWarning"));
    EXPECT_EQ(warning->text(), tr("VIDEO_UPLOAD_SERVER_USERNAME_OR_PWD_REQUIRED"));
}

TEST_F(SettingPanelsShotTest, HintBubbleOverAWindow) {
    // The bubble with the sign-in dialog's flags and translucency over a window below it: fixed
    // 164 x 46 with its one line centred.
    QWidget below;
    below.setStyleSheet(QStringLiteral("background: #2E8B57;"));
    below.setGeometry(300, 300, 400, 200);
    below.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&below));
    auto* bubble = new KXPopupMsgDialog(&below);
    bubble->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    bubble->setAttribute(Qt::WA_TranslucentBackground);
    bubble->show();
    bubble->move(below.mapToGlobal(QPoint(100, 60)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(bubble));
    EXPECT_EQ(static_cast<int>(bubble->windowFlags()), 0x803);
    EXPECT_EQ(bubble->size(), QSize(164, 46));
    QLabel* label = bubble->messageLabel();
    EXPECT_EQ(label->objectName(), QStringLiteral("labelMsg"));
    EXPECT_EQ(label->text(), QStringLiteral("若忘记密码请联系管理员"));
    EXPECT_EQ(label->alignment(), Qt::AlignCenter);
    const QRect placed(label->mapTo(bubble, QPoint(0, 0)), label->size());
    EXPECT_LE(std::abs(placed.center().x() - bubble->width() / 2), 1);
    const QImage image = shot(&below, QStringLiteral("bubble"));
    // The bubble covers its part of the window below, which shows around it.
    const QRect bubbleRect(bubble->mapToGlobal(QPoint(0, 0)) - below.frameGeometry().topLeft(),
                           bubble->size());
    EXPECT_LT(testenv::colorShare(image, bubbleRect, QColor(0x2E, 0x8B, 0x57), 8), 0.5);
    EXPECT_GT(testenv::colorShare(image, QRect(10, 150, 40, 30), QColor(0x2E, 0x8B, 0x57), 8), 0.9);
    delete bubble;
}

}  // namespace
