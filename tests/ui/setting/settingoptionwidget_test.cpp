// The system settings panel on the real core: its start state, the media folder rule, what Save
// and Cancel write (read back with sqlite3 and from the autostart folder), the failure toast of
// a failed write and the hidden clip-download group, clicked and typed through QTest.
#include "support/case_scope.h"
#include "tests/ui/setting/settingpanels_fixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <memory>

#include "core/app/zorvasysutils.h"
#include "tests/ui/support/toasts.h"
#include "ui/kit/kxpasswordlineedit.h"
#include "ui/kit/kxsanitycheckedit.h"
#include "ui/kit/kxtoastdialog.h"
#include "ui/setting/settingdownloadmodewidget.h"
#include "ui/setting/settingoptionwidget.h"

namespace {

using settingtest::pathOfBytes;
using settingtest::redBorder;
using settingtest::storedValue;

class SettingOptionWidgetTest : public settingtest::SettingPanelsTest {
protected:
    void open() {
        panel_ = std::make_unique<SettingOptionWidget>(nullptr);
        auto find = [&](auto*& out, const char* name) {
            out = panel_->findChild<std::remove_reference_t<decltype(*out)>*>(QLatin1String(name));
            ASSERT_NE(out, nullptr) << name;
        };
        find(autoBoot_, "checkBoxAutoBoot");
        find(hwDecode_, "checkBoxHWDecode");
        find(quit_, "btnQuit");
        find(tray_, "btnTray");
        find(path_, "lineEditStoragePath");
        find(group_, "videoEditSettingWidget");
        find(query_, "btnQuery");
        find(remember_, "btnRemember");
        find(warning_, "labelWarning");
        find(save_, "btnSave");
        find(cancel_, "btnCancel");
        find(hostedSpeed_, "btnSpeedMode");
        find(hostedLocal_, "btnLocal");
        find(hostedServer_, "btnServer");
        find(hostedCompatible_, "btnCompatibleMode");
        done_ =
            std::make_unique<QSignalSpy>(panel_.get(), &KXTitleAbstractWidget::signalSimulateDone);
        panel_->show();
    }
    void typePath(const QString& path) {
        path_->setFocus();
        path_->selectAll();
        QTest::keyClick(path_, Qt::Key_Delete);
        settingtest::typeText(path_, path);
    }
    // The dialog's end code the panel asked for; -1 when it asked for none.
    int closedWith() const { return done_->isEmpty() ? -1 : done_->constLast().at(0).toInt(); }
    static QString toastText() { return KXToastDialog::instance()->textLabel()->text(); }

    std::unique_ptr<SettingOptionWidget> panel_;
    std::unique_ptr<QSignalSpy> done_;
    QCheckBox* autoBoot_ = nullptr;
    QCheckBox* hwDecode_ = nullptr;
    QRadioButton* quit_ = nullptr;
    QRadioButton* tray_ = nullptr;
    QLineEdit* path_ = nullptr;
    QWidget* group_ = nullptr;
    QRadioButton* query_ = nullptr;
    QRadioButton* remember_ = nullptr;
    QLabel* warning_ = nullptr;
    QPushButton* save_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QRadioButton* hostedSpeed_ = nullptr;
    QRadioButton* hostedLocal_ = nullptr;
    QRadioButton* hostedServer_ = nullptr;
    QRadioButton* hostedCompatible_ = nullptr;
};

TEST_F(SettingOptionWidgetTest, StartStateWithoutStoredSettings) {
    // Hardware decoding checked, autostart off, "ask before every download" with the hosted
    // panel in speed mode on the local target, the default media folder, no warning, and the
    // clip-download group hidden. The close action follows setTrayOnClose.
    open();
    EXPECT_TRUE(hwDecode_->isChecked());
    EXPECT_FALSE(autoBoot_->isChecked());
    EXPECT_TRUE(query_->isChecked());
    EXPECT_FALSE(remember_->isChecked());
    EXPECT_TRUE(hostedSpeed_->isChecked());
    EXPECT_TRUE(hostedLocal_->isChecked());
    EXPECT_EQ(path_->text(), QString::fromUtf8(ZorvaAppGetExternalDataPath(context())));
    EXPECT_FALSE(path_->text().isEmpty());
    EXPECT_TRUE(warning_->isHidden());
    EXPECT_TRUE(group_->isHidden());
    panel_->setTrayOnClose(1);
    EXPECT_TRUE(tray_->isChecked());
    EXPECT_FALSE(quit_->isChecked());
    EXPECT_TRUE(panel_->isTrayOnClose());
    settingtest::clickToggle(quit_);
    EXPECT_FALSE(panel_->isTrayOnClose());
    panel_->setTrayOnClose(7);
    EXPECT_TRUE(quit_->isChecked());
}

TEST_F(SettingOptionWidgetTest, ChangeTakesTheChosenFolder) {
    // "更改" of the media folder and of the hosted panel's folder both open the directory
    // chooser at their edit's folder and take the accepted folder as it is.
    const std::string base = testenv::makeTempDir("optchooser");
    QDir(QString::fromStdString(base)).mkpath(QStringLiteral("picked"));
    const QString picked = QString::fromStdString(base) + QStringLiteral("/picked");
    open();
    struct Case {
        const char* button;
        QLineEdit* edit;
    };
    const Case cases[] = {
        {"btnChangePath", path_},
        {"btnChangeLocalPath",
         panel_->downloadModeWidget()->findChild<QLineEdit*>(QStringLiteral("localPathEdit"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        ASSERT_NE(c.edit, nullptr);
        c.edit->setText(QString::fromStdString(base));
        QString startFolder;
        QTimer::singleShot(0, testenv::caseScope(), [&] {
            auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(chooser, nullptr);
            startFolder = chooser->directory().absolutePath();
            chooser->selectFile(picked);
            static_cast<QDialog*>(chooser)->accept();
        });
        auto* button = panel_->findChild<QPushButton*>(QLatin1String(c.button));
        ASSERT_NE(button, nullptr);
        // The hosted panel's button works while its group is hidden, as its code allows.
        QMetaObject::invokeMethod(button, "click");
        EXPECT_EQ(startFolder, QString::fromStdString(base));
        EXPECT_EQ(c.edit->text(), picked);
    }
}

TEST_F(SettingOptionWidgetTest, FolderRuleOnSaveStillWritesAutostartAndDecodeMode) {
    // Every refused folder keeps the panel open with its message, after the autostart entry
    // and the decode mode are already written: 151 bytes, a path through a file, an empty
    // folder. 150 bytes then pass, are made and stored.
    const std::string base = testenv::makeTempDir("mediafolder");
    std::ofstream(base + "/plainfile") << "x";
    open();
    settingtest::clickToggle(hwDecode_);
    settingtest::clickToggle(autoBoot_);
    struct Case {
        QString path;
        const char* message;
    };
    const Case refused[] = {
        {pathOfBytes(base, 151), "ZORVAAPP_PATH_TOO_LONG_ERROR_MESSAGE"},
        {QString::fromStdString(base) + QStringLiteral("/plainfile/x"),
         "ZORVAAPP_PATH_INVALID_PATH"},
        {QString(), "ZORVAAPP_PATH_INVALID_PATH"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.path.toStdString());
        typePath(c.path);
        QTest::mouseClick(save_, Qt::LeftButton);
        EXPECT_EQ(closedWith(), -1);
        EXPECT_TRUE(warning_->isVisible());
        EXPECT_EQ(warning_->text(), tr(c.message));
        EXPECT_TRUE(redBorder(path_->styleSheet()));
        EXPECT_EQ(storedValue("decodeMode"), "1");
        EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(settingtest::autostartEntry())));
        EXPECT_EQ(storedValue("externalDataPath", "StringValue"), "");
    }
    const QString fits = pathOfBytes(base, 150);
    typePath(fits);
    // A valid folder leaves the warning line visible but empty.
    EXPECT_TRUE(warning_->isVisible());
    EXPECT_EQ(warning_->text(), QString());
    QTest::mouseClick(save_, Qt::LeftButton);
    EXPECT_EQ(closedWith(), 1);
    EXPECT_TRUE(QFileInfo(fits).isDir());
    EXPECT_EQ(storedValue("externalDataPath", "StringValue"), fits.toStdString());
}

TEST_F(SettingOptionWidgetTest, SaveWithAskBeforeDownloadWritesAndCloses) {
    // "Ask before every download" writes "/downloadMode" 0, the close action and the folder,
    // shows the success toast and closes with 1.
    ASSERT_EQ(ZorvaAppSetDownloadMode(context(), 1), 0);
    const std::string folder = testenv::makeTempDir("mediasave") + "/media";
    open();
    EXPECT_TRUE(remember_->isChecked());
    settingtest::clickToggle(query_);
    EXPECT_TRUE(query_->isChecked());
    EXPECT_FALSE(remember_->isChecked());
    settingtest::clickToggle(tray_);
    typePath(QString::fromStdString(folder));
    QTest::mouseClick(save_, Qt::LeftButton);
    EXPECT_EQ(closedWith(), 1);
    EXPECT_EQ(storedValue("downloadMode"), "0");
    EXPECT_EQ(storedValue("win/tray_on_close"), "1");
    EXPECT_EQ(storedValue("externalDataPath", "StringValue"), folder);
    EXPECT_EQ(storedValue("decodeMode"), "0");
    EXPECT_TRUE(QFileInfo(QString::fromStdString(folder)).isDir());
    EXPECT_EQ(toastText(), tr("ZORVAAPP_SETTING_SAVE_SETTING_SUCCESS"));
    EXPECT_TRUE(panel_->isTrayOnClose());
}

TEST_F(SettingOptionWidgetTest, CancelWritesNothing) {
    // Cancel after changing every control closes with 0 and leaves appconfig.db and the
    // autostart folder as they were.
    open();
    const std::string before = settingtest::allStored();
    settingtest::clickToggle(autoBoot_);
    settingtest::clickToggle(hwDecode_);
    settingtest::clickToggle(tray_);
    typePath(QString::fromStdString(testenv::makeTempDir("cancelled")));
    QTest::mouseClick(cancel_, Qt::LeftButton);
    EXPECT_EQ(closedWith(), 0);
    EXPECT_EQ(settingtest::allStored(), before);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(settingtest::autostartEntry())));
}

TEST_F(SettingOptionWidgetTest, AutostartEntryFollowsTheCheckBox) {
    // On: an entry that desktop-file-validate accepts, whose Exec runs this program; the next
    // panel shows it checked. Off: the entry is gone, and saving off again leaves none.
    open();
    settingtest::clickToggle(autoBoot_);
    QTest::mouseClick(save_, Qt::LeftButton);
    ASSERT_EQ(closedWith(), 1);
    const std::string entry = settingtest::autostartEntry();
    const testenv::ProcessResult valid = testenv::runProcess({"desktop-file-validate", entry});
    EXPECT_EQ(valid.exitCode, 0) << valid.out << valid.err;
    const std::string text = testenv::readFile(entry);
    const size_t exec = text.find("\nExec=");
    ASSERT_NE(exec, std::string::npos) << text;
    const std::string execLine = text.substr(exec + 6, text.find('\n', exec + 1) - exec - 6);
    EXPECT_NE(execLine.find(QCoreApplication::applicationFilePath().toStdString()),
              std::string::npos)
        << execLine;
    for (int round = 0; round < 2; ++round) {
        open();
        EXPECT_EQ(autoBoot_->isChecked(), round == 0);
        if (autoBoot_->isChecked()) {
            settingtest::clickToggle(autoBoot_);
        }
        QTest::mouseClick(save_, Qt::LeftButton);
        EXPECT_EQ(closedWith(), 1);
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(entry)));
    }
}

TEST_F(SettingOptionWidgetTest, FailedAutostartWriteShowsTheFailureToastAndCloses) {
    // A plain file where the autostart folder goes makes the entry's write fail while every
    // other write succeeds: Save shows the failure toast and still closes with 1.
    const std::string folder = settingtest::autostartFolder();
    // The folder goes whole: the test's own configuration folder above it stays.
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(std::filesystem::is_directory(folder.substr(0, folder.rfind('/'))));
    std::ofstream(folder) << "not a folder";
    ASSERT_TRUE(QFileInfo(QString::fromStdString(folder)).isFile());
    open();
    settingtest::clickToggle(autoBoot_);
    QTest::mouseClick(save_, Qt::LeftButton);
    EXPECT_EQ(closedWith(), 1);
    EXPECT_EQ(toastText(), tr("ZORVAAPP_SETTING_SAVE_SETTING_FAILED"));
    EXPECT_EQ(storedValue("downloadMode"), "0");
}

TEST_F(SettingOptionWidgetTest, HiddenGroupLoadsValidatesBehindTheOverlayAndSaves) {
    // A stored compatible mode with the server target selects "use these settings", compatible
    // mode and the server fields. Save waits behind the overlay for the server check; its
    // answer ends the wait and the hosted panel's settings are written before closing with 1.
    ASSERT_EQ(ZorvaAppSetDownloadMode(context(), 2), 0);
    ASSERT_EQ(ZorvaAppSaveDownloadSettings(context(), 0, "", "ftp://127.0.0.1/clips", "uploader",
                                           "s3cret"),
              0);
    open();
    EXPECT_TRUE(remember_->isChecked());
    EXPECT_FALSE(query_->isChecked());
    EXPECT_TRUE(hostedCompatible_->isChecked());
    EXPECT_TRUE(hostedServer_->isChecked());
    SettingDownloadModeWidget* hosted = panel_->downloadModeWidget();
    auto* address = hosted->findChild<KXSanityCheckEdit*>(QStringLiteral("serverPathEdit"));
    auto* password = hosted->findChild<KXSanityCheckEdit*>(QStringLiteral("passwordEdit"));
    ASSERT_NE(address, nullptr);
    ASSERT_NE(password, nullptr);
    EXPECT_EQ(address->lineEdit()->text(), QStringLiteral("ftp://127.0.0.1/clips"));
    EXPECT_EQ(password->lineEdit()->text(), QStringLiteral("s3cret"));
    // The group stays off screen.
    EXPECT_TRUE(group_->isHidden());

    ASSERT_EQ(ZorvaAppSetDownloadMode(context(), 1), 0);
    QTest::mouseClick(save_, Qt::LeftButton);
    const uint32_t id = hosted->pendingRequestId();
    ASSERT_NE(id, 0u);
    EXPECT_TRUE(panel_->isLoading());
    EXPECT_EQ(closedWith(), -1);
    hosted->slotCheckUploadServerAvailable(static_cast<int>(id), 0, 0, 0);
    EXPECT_FALSE(panel_->isLoading());
    EXPECT_EQ(closedWith(), 1);
    EXPECT_EQ(storedValue("downloadMode"), "2");
    EXPECT_EQ(storedValue("isDownloadToLocal"), "0");
    EXPECT_EQ(toastText(), tr("ZORVAAPP_SETTING_SAVE_SETTING_SUCCESS"));
}

TEST_F(SettingOptionWidgetTest, FailedServerCheckKeepsThePanelOpen) {
    // A refused server check ends the wait, shows its message in the warning line and the
    // failure toast, and leaves the panel open with nothing of the group written.
    ASSERT_EQ(ZorvaAppSetDownloadMode(context(), 2), 0);
    ASSERT_EQ(ZorvaAppSaveDownloadSettings(context(), 0, "", "ftp://127.0.0.1/clips", "uploader",
                                           "s3cret"),
              0);
    open();
    QTest::mouseClick(save_, Qt::LeftButton);
    SettingDownloadModeWidget* hosted = panel_->downloadModeWidget();
    const uint32_t id = hosted->pendingRequestId();
    ASSERT_NE(id, 0u);
    hosted->slotCheckUploadServerAvailable(static_cast<int>(id), -1, 0,
                                           SettingDownloadModeWidget::kUserOrPasswordWrong);
    EXPECT_FALSE(panel_->isLoading());
    EXPECT_EQ(closedWith(), -1);
    EXPECT_TRUE(warning_->isVisible());
    EXPECT_EQ(warning_->text(), tr("VIDEO_UPLOAD_SERVER_USERNAME_OR_PWD_ERROR"));
    EXPECT_EQ(toastText(), tr("ZORVAAPP_SETTING_SAVE_SETTING_FAILED"));
}

}  // namespace
