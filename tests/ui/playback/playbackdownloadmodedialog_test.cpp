// The folder dialog before a clip download on the real core: the start folder, the live border,
// the message on OK, folder creation and the close button, typed and clicked through QTest.
#include "support/case_scope.h"
#include "tests/ui/setting/settingpanels_fixture.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QTimer>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <fstream>
#include <memory>

#include "ui/playback/playbackdownloadmodedialog.h"
#include "ui/setting/settingfolderrule.h"

namespace {

using settingtest::greyBorder;
using settingtest::pathOfBytes;
using settingtest::redBorder;

class PlaybackDownloadModeDialogTest : public settingtest::SettingPanelsTest {
protected:
    void SetUp() override {
        SettingPanelsTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        dialog_ = std::make_unique<PlaybackDownloadModeDialog>(nullptr);
        SetUpParts();
    }
    // Finds the parts of the current dialog and shows it.
    void SetUpParts() {
        edit_ = dialog_->findChild<QLineEdit*>(QStringLiteral("localPathEdit"));
        error_ = dialog_->findChild<QLabel*>(QStringLiteral("labelError"));
        ok_ = dialog_->findChild<QPushButton*>(QStringLiteral("btnOk"));
        ASSERT_NE(edit_, nullptr);
        ASSERT_NE(error_, nullptr);
        ASSERT_NE(ok_, nullptr);
        dialog_->show();
    }
    // Replaces the edit's text as a user does: select all, then type.
    void typePath(const QString& path) {
        edit_->setFocus();
        edit_->selectAll();
        QTest::keyClick(edit_, Qt::Key_Delete);
        settingtest::typeText(edit_, path);
    }

    std::unique_ptr<PlaybackDownloadModeDialog> dialog_;
    QLineEdit* edit_ = nullptr;
    QLabel* error_ = nullptr;
    QPushButton* ok_ = nullptr;
};

TEST_F(PlaybackDownloadModeDialogTest, StartsWithTheMediaFolderAndKeepsItForAnEmptyPath) {
    // The edit starts with the core's external data path; an empty setLocalPath keeps it and a
    // folder replaces it. The error line is hidden at the start.
    const QString media = QString::fromUtf8(ZorvaAppGetExternalDataPath(context()));
    ASSERT_FALSE(media.isEmpty());
    EXPECT_EQ(dialog_->localPath(), media);
    EXPECT_EQ(edit_->cursorPosition(), 0);
    EXPECT_FALSE(error_->isVisible());
    dialog_->setLocalPath(QString());
    EXPECT_EQ(dialog_->localPath(), media);
    dialog_->setLocalPath(QStringLiteral("/srv/clips"));
    EXPECT_EQ(dialog_->localPath(), QStringLiteral("/srv/clips"));
}

TEST_F(PlaybackDownloadModeDialogTest, FolderRuleOnOk) {
    // 150 bytes (ASCII, or 50 CJK characters) pass and are made with every missing parent; 151
    // bytes and 51 CJK characters are refused as too long; a path through a regular file is
    // invalid. A refused path keeps the dialog open with the text unchanged.
    const std::string base = testenv::makeTempDir("clipfolder");
    std::ofstream(base + "/plainfile") << "x";
    struct Case {
        QString path;
        int result;  // -1: the dialog stays open
        const char* message;
    };
    const Case cases[] = {
        {pathOfBytes(base, 150), 1, nullptr},
        {pathOfBytes(base, 151), -1, "ZORVAAPP_PATH_TOO_LONG_ERROR_MESSAGE"},
        {QString::fromStdString(base) + QStringLiteral("/plainfile/inner"), -1,
         "ZORVAAPP_PATH_INVALID_PATH"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        dialog_ = std::make_unique<PlaybackDownloadModeDialog>(nullptr);
        SetUpParts();
        typePath(c.path);
        QTest::mouseClick(ok_, Qt::LeftButton);
        if (c.result == 1) {
            EXPECT_EQ(dialog_->result(), 1);
            EXPECT_TRUE(QFileInfo(c.path).isDir());
            EXPECT_FALSE(error_->isVisible());
        } else {
            EXPECT_TRUE(dialog_->isVisible());
            EXPECT_TRUE(error_->isVisible());
            EXPECT_EQ(error_->text(), tr(c.message));
            EXPECT_TRUE(redBorder(edit_->styleSheet()));
            EXPECT_EQ(dialog_->localPath(), c.path);
            EXPECT_FALSE(QFileInfo(c.path).exists());
        }
    }
}

TEST_F(PlaybackDownloadModeDialogTest, CjkCharactersCountThreeBytes) {
    // A whole path of 150 UTF-8 bytes that ends in CJK characters passes and is made; one more
    // CJK character (3 bytes) turns the border red and is refused on OK.
    const std::string base = testenv::makeTempDir("cjk");
    const int baseBytes = static_cast<int>(base.size()) + 1;
    // Fill with ASCII up to a multiple of three below 150, then CJK characters to 150 exactly.
    const int cjkBytes = ((150 - baseBytes) / 3) * 3;
    const QString ascii(150 - baseBytes - cjkBytes, QLatin1Char('b'));
    const QString fits = QString::fromStdString(base) + QLatin1Char('/') + ascii +
                         QString(cjkBytes / 3, QChar(0x4E2D));
    ASSERT_EQ(fits.toUtf8().size(), 150);
    typePath(fits);
    EXPECT_TRUE(greyBorder(edit_->styleSheet()));
    const QString over = fits + QChar(0x4E2D);
    typePath(over);
    EXPECT_TRUE(redBorder(edit_->styleSheet()));
    QTest::mouseClick(ok_, Qt::LeftButton);
    EXPECT_EQ(error_->text(), tr("ZORVAAPP_PATH_TOO_LONG_ERROR_MESSAGE"));
    EXPECT_TRUE(dialog_->isVisible());
    typePath(fits);
    QTest::mouseClick(ok_, Qt::LeftButton);
    EXPECT_EQ(dialog_->result(), 1);
    EXPECT_TRUE(QFileInfo(fits).isDir());
}

TEST_F(PlaybackDownloadModeDialogTest, TypingChangesOnlyTheBorderUntilOk) {
    // Typing past the limit turns the border red without a message; OK shows the message;
    // typing back under the limit turns the border grey and leaves the message until the next
    // OK, which hides it and accepts.
    const std::string base = testenv::makeTempDir("typing");
    const QString longPath = pathOfBytes(base, 151);
    typePath(longPath);
    EXPECT_TRUE(redBorder(edit_->styleSheet()));
    EXPECT_FALSE(error_->isVisible());
    QTest::mouseClick(ok_, Qt::LeftButton);
    EXPECT_TRUE(error_->isVisible());
    QTest::keyClick(edit_, Qt::Key_Backspace);
    EXPECT_TRUE(greyBorder(edit_->styleSheet()));
    EXPECT_TRUE(error_->isVisible());
    EXPECT_EQ(error_->text(), tr("ZORVAAPP_PATH_TOO_LONG_ERROR_MESSAGE"));
    QTest::mouseClick(ok_, Qt::LeftButton);
    EXPECT_FALSE(error_->isVisible());
    EXPECT_EQ(dialog_->result(), 1);
}

TEST_F(PlaybackDownloadModeDialogTest, EmptyIsAcceptedAndCancelAndCloseReject) {
    // An empty edit is accepted without creating anything; Cancel and the title bar's close
    // button both end the dialog with 0.
    typePath(QString());
    QTest::mouseClick(ok_, Qt::LeftButton);
    EXPECT_EQ(dialog_->result(), 1);
    EXPECT_EQ(dialog_->localPath(), QString());
    for (const char* button : {"btnCancel", "btnExit"}) {
        SCOPED_TRACE(button);
        dialog_ = std::make_unique<PlaybackDownloadModeDialog>(nullptr);
        SetUpParts();
        dialog_->setResult(5);
        QTest::mouseClick(dialog_->findChild<QPushButton*>(QLatin1String(button)), Qt::LeftButton);
        EXPECT_EQ(dialog_->result(), 0);
        EXPECT_FALSE(dialog_->isVisible());
    }
}

TEST_F(PlaybackDownloadModeDialogTest, ChangeOpensTheFolderChooser) {
    // "更改" opens a directory chooser titled with the select-path text at the edit's folder;
    // an accepted choice replaces the text (separators kept as '/'), a cancelled one changes
    // nothing.
    const std::string base = testenv::makeTempDir("chooser");
    QDir(QString::fromStdString(base)).mkpath(QStringLiteral("picked"));
    const QString picked = QString::fromStdString(base) + QStringLiteral("/picked");
    dialog_->setLocalPath(QString::fromStdString(base));
    auto* change = dialog_->findChild<QPushButton*>(QStringLiteral("btnChangeLocalPath"));
    for (const bool accept : {false, true}) {
        SCOPED_TRACE(accept);
        QString caption;
        QString startFolder;
        int mode = -1;
        QTimer::singleShot(0, testenv::caseScope(), [&] {
            auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(chooser, nullptr);
            caption = chooser->windowTitle();
            startFolder = chooser->directory().absolutePath();
            mode = chooser->fileMode();
            if (accept) {
                chooser->setDirectory(picked);
                chooser->selectFile(picked);
                static_cast<QDialog*>(chooser)->accept();
            } else {
                chooser->reject();
            }
        });
        QTest::mouseClick(change, Qt::LeftButton);
        EXPECT_EQ(caption, tr("ZORVAAPP_SETTING_SELECT_PATH"));
        EXPECT_EQ(startFolder, QString::fromStdString(base));
        EXPECT_EQ(mode, QFileDialog::Directory);
        EXPECT_EQ(dialog_->localPath(), accept ? picked : QString::fromStdString(base));
    }
    EXPECT_EQ(edit_->cursorPosition(), 0);
}

}  // namespace

namespace {

TEST(SettingFolderRuleTest, CountsUtf8Bytes) {
    // The limit counts UTF-8 bytes whatever the locale: 150 ASCII or 50 CJK characters fit,
    // one more of either does not.
    struct Case {
        QString path;
        bool fits;
    };
    const Case cases[] = {
        {QString(150, QLatin1Char('a')), true},
        {QString(151, QLatin1Char('a')), false},
        {QString(50, QChar(0x4E2D)), true},
        {QString(51, QChar(0x4E2D)), false},
        {QString(), true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(settingfolder::pathFits(c.path), c.fits) << c.path.size();
    }
}

}  // namespace
