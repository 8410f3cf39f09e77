// The clip-download target panel on the real core: its start state, the folder rule, the
// upload-server fields' checks and limits, the answers of the server check and what Save writes,
// typed and clicked through QTest.
#include "tests/ui/setting/settingpanels_fixture.h"

#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>

#include <fstream>
#include <memory>

#include "ui/kit/kxpasswordlineedit.h"
#include "ui/kit/kxsanitycheckedit.h"
#include "ui/setting/settingdownloadmodewidget.h"

namespace {

using settingtest::pathOfBytes;
using settingtest::redBorder;

bool marked(KXSanityCheckEdit* edit) {
    return edit->lineEdit()->styleSheet().contains(QStringLiteral("#EB5E54"));
}

class SettingDownloadModeWidgetTest : public settingtest::SettingPanelsTest {
protected:
    void SetUp() override {
        SettingPanelsTest::SetUp();
        if (!HasFatalFailure()) {
            open();
        }
    }
    void open() {
        panel_ = std::make_unique<SettingDownloadModeWidget>(nullptr);
        auto find = [&](auto*& out, const char* name) {
            out = panel_->findChild<std::remove_reference_t<decltype(*out)>*>(QLatin1String(name));
            ASSERT_NE(out, nullptr) << name;
        };
        find(local_, "btnLocal");
        find(server_, "btnServer");
        find(speed_, "btnSpeedMode");
        find(compatible_, "btnCompatibleMode");
        find(localPath_, "localPathEdit");
        find(address_, "serverPathEdit");
        find(user_, "usernameEdit");
        find(password_, "passwordEdit");
        find(modeGroup_, "downloadModeWidget");
        panel_->show();
    }
    void type(KXSanityCheckEdit* edit, const QString& text) {
        edit->lineEdit()->setFocus();
        edit->lineEdit()->selectAll();
        QTest::keyClick(edit->lineEdit(), Qt::Key_Delete);
        settingtest::typeText(edit->lineEdit(), text);
    }
    void typeFolder(const QString& text) {
        localPath_->selectAll();
        QTest::keyClick(localPath_, Qt::Key_Delete);
        settingtest::typeText(localPath_, text);
    }
    // The last (show, text) the panel sent to the warning line.
    static std::pair<bool, QString> lastLabel(const QSignalSpy& spy) {
        const QList<QVariant> args = spy.constLast();
        return {args.at(0).toBool(), args.at(1).toString()};
    }

    std::unique_ptr<SettingDownloadModeWidget> panel_;
    QRadioButton* local_ = nullptr;
    QRadioButton* server_ = nullptr;
    QRadioButton* speed_ = nullptr;
    QRadioButton* compatible_ = nullptr;
    QLineEdit* localPath_ = nullptr;
    KXSanityCheckEdit* address_ = nullptr;
    KXSanityCheckEdit* user_ = nullptr;
    KXSanityCheckEdit* password_ = nullptr;
    QWidget* modeGroup_ = nullptr;
};

TEST_F(SettingDownloadModeWidgetTest, StartsInSpeedModeWithTheLocalTarget) {
    // Speed mode although the form checks compatible mode; the local target with the media
    // folder; the server fields disabled and the mode choice hidden. The server radio button
    // enables the fields and shows the choice; the mode buttons stay a pair.
    EXPECT_TRUE(speed_->isChecked());
    EXPECT_FALSE(compatible_->isChecked());
    EXPECT_TRUE(local_->isChecked());
    EXPECT_FALSE(server_->isChecked());
    EXPECT_EQ(localPath_->text(), QString::fromUtf8(ZorvaAppGetExternalDataPath(context())));
    EXPECT_FALSE(address_->isEnabled());
    EXPECT_TRUE(modeGroup_->isHidden());
    QSignalSpy adjusted(panel_.get(), &SettingDownloadModeWidget::signalAdjustSize);
    settingtest::clickToggle(server_);
    EXPECT_TRUE(server_->isChecked());
    EXPECT_FALSE(local_->isChecked());
    EXPECT_TRUE(address_->isEnabled());
    EXPECT_FALSE(localPath_->isEnabled());
    EXPECT_FALSE(modeGroup_->isHidden());
    EXPECT_EQ(adjusted.count(), 1);
    settingtest::clickToggle(compatible_);
    EXPECT_TRUE(compatible_->isChecked());
    EXPECT_FALSE(speed_->isChecked());
    settingtest::clickToggle(compatible_);
    EXPECT_TRUE(compatible_->isChecked());
}

TEST_F(SettingDownloadModeWidgetTest, FolderRule) {
    // The local check: 150 bytes pass and are made; 151 bytes and a path through a file fail
    // with their messages; an empty folder passes without creating anything. Typing past the
    // limit sends the too-long message at once.
    const std::string base = testenv::makeTempDir("targetfolder");
    std::ofstream(base + "/plainfile") << "x";
    struct Case {
        QString path;
        bool ok;
        const char* message;
    };
    const Case cases[] = {
        {pathOfBytes(base, 150), true, nullptr},
        {pathOfBytes(base, 151), false, "ZORVAAPP_PATH_TOO_LONG_ERROR_MESSAGE"},
        {QString::fromStdString(base) + QStringLiteral("/plainfile/x"), false,
         "ZORVAAPP_PATH_INVALID_PATH"},
        {QString(), true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        QSignalSpy label(panel_.get(), &SettingDownloadModeWidget::signalShowLabelError);
        QSignalSpy result(panel_.get(), &SettingDownloadModeWidget::signalSanityResult);
        typeFolder(c.path);
        panel_->validate();
        ASSERT_EQ(result.count(), 1);
        EXPECT_EQ(result.at(0).at(0).toBool(), c.ok);
        ASSERT_GE(label.count(), 1);
        EXPECT_EQ(lastLabel(label).first, !c.ok);
        if (c.ok) {
            EXPECT_TRUE(c.path.isEmpty() || QFileInfo(c.path).isDir());
        } else {
            EXPECT_EQ(lastLabel(label).second, tr(c.message));
            EXPECT_TRUE(redBorder(localPath_->styleSheet()));
        }
    }
    QSignalSpy live(panel_.get(), &SettingDownloadModeWidget::signalShowLabelError);
    typeFolder(pathOfBytes(base, 151));
    ASSERT_GE(live.count(), 1);
    EXPECT_EQ(lastLabel(live), std::make_pair(true, tr("ZORVAAPP_PATH_TOO_LONG_ERROR_MESSAGE")));
}

TEST_F(SettingDownloadModeWidgetTest, EmptyServerFieldsAreMarkedWithoutARequest) {
    // An empty address gives only the address message and marks only the address; with the
    // address typed, an empty password alone marks only the password with the combined message.
    // Neither sends a check.
    settingtest::clickToggle(server_);
    QSignalSpy label(panel_.get(), &SettingDownloadModeWidget::signalShowLabelError);
    QSignalSpy result(panel_.get(), &SettingDownloadModeWidget::signalSanityResult);
    panel_->validate();
    EXPECT_EQ(lastLabel(label), std::make_pair(true, tr("VIDEO_UPLOAD_SERVER_PATH_REQUIRED")));
    EXPECT_TRUE(marked(address_));
    EXPECT_FALSE(marked(user_));
    EXPECT_FALSE(marked(password_));
    ASSERT_EQ(result.count(), 1);
    EXPECT_FALSE(result.at(0).at(0).toBool());

    open();
    settingtest::clickToggle(server_);
    type(address_, QStringLiteral("ftp://127.0.0.1/clips"));
    type(user_, QStringLiteral("uploader"));
    QSignalSpy label2(panel_.get(), &SettingDownloadModeWidget::signalShowLabelError);
    QSignalSpy result2(panel_.get(), &SettingDownloadModeWidget::signalSanityResult);
    panel_->validate();
    EXPECT_EQ(lastLabel(label2),
              std::make_pair(true, tr("VIDEO_UPLOAD_SERVER_USERNAME_OR_PWD_REQUIRED")));
    EXPECT_FALSE(marked(address_));
    EXPECT_FALSE(marked(user_));
    EXPECT_TRUE(marked(password_));
    ASSERT_EQ(result2.count(), 1);
    EXPECT_EQ(panel_->pendingRequestId(), 0u);
}

TEST_F(SettingDownloadModeWidgetTest, ServerFieldsTakeOnlyLatin1WithinTheirRoom) {
    // The password takes 35 characters and refuses a 36th; "中" is refused in every server
    // field; the address and user name take 127 bytes.
    settingtest::clickToggle(server_);
    type(password_, QString(36, QLatin1Char('p')));
    EXPECT_EQ(password_->lineEdit()->text(), QString(35, QLatin1Char('p')));
    for (KXSanityCheckEdit* edit : {address_, user_, password_}) {
        SCOPED_TRACE(edit->objectName().toStdString());
        type(edit, QStringLiteral("ab中é"));
        EXPECT_EQ(edit->lineEdit()->text(), QStringLiteral("abé"));
    }
    type(address_, QString(130, QLatin1Char('h')));
    EXPECT_EQ(address_->lineEdit()->text().size(), 127);
    type(user_, QString(130, QLatin1Char('u')));
    EXPECT_EQ(user_->lineEdit()->text().size(), 127);
}

TEST_F(SettingDownloadModeWidgetTest, AnswersOfTheServerCheck) {
    // The check is submitted with the typed fields; the answer marks the fields by its detail
    // code: -82401 user and password, -82429 the address with "no response", another code the
    // address with the core's text of that code. An answer of another id changes nothing; a
    // success reports true.
    struct Case {
        int param0;
        long long detail;
        bool address;
        bool userAndPassword;
        QString message;
        bool ok;
    };
    int textCode = 0;
    int textType = 0;
    const QString otherText = ZorvaAppGlobals::instance()->errorText(-15, &textCode, &textType);
    const Case cases[] = {
        {-1, -82401, false, true, tr("VIDEO_UPLOAD_SERVER_USERNAME_OR_PWD_ERROR"), false},
        {-1, -82429, true, false, tr("VIDEO_UPLOAD_SERVER_NO_RESPONSE"), false},
        {-1, -15, true, false, otherText, false},
        {0, 0, false, false, QString(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.detail);
        open();
        settingtest::clickToggle(server_);
        type(address_, QStringLiteral("ftp://127.0.0.1/clips"));
        type(user_, QStringLiteral("uploader"));
        type(password_, QStringLiteral("s3cret"));
        QSignalSpy label(panel_.get(), &SettingDownloadModeWidget::signalShowLabelError);
        QSignalSpy result(panel_.get(), &SettingDownloadModeWidget::signalSanityResult);
        panel_->validate();
        // The answer is given before the event loop runs, so the core's own answer to this
        // request finds the id taken and is ignored.
        const uint32_t id = panel_->pendingRequestId();
        ASSERT_NE(id, 0u);
        EXPECT_EQ(result.count(), 0);
        panel_->slotCheckUploadServerAvailable(static_cast<int>(id + 1), -1, 0, -82401);
        EXPECT_EQ(result.count(), 0);
        EXPECT_FALSE(marked(user_));
        EXPECT_EQ(panel_->pendingRequestId(), id);
        panel_->slotCheckUploadServerAvailable(static_cast<int>(id), c.param0, 0, c.detail);
        EXPECT_EQ(panel_->pendingRequestId(), 0u);
        ASSERT_EQ(result.count(), 1);
        EXPECT_EQ(result.at(0).at(0).toBool(), c.ok);
        EXPECT_EQ(marked(address_), c.address);
        EXPECT_EQ(marked(user_), c.userAndPassword);
        EXPECT_EQ(marked(password_), c.userAndPassword);
        ASSERT_GE(label.count(), 1);
        EXPECT_EQ(lastLabel(label), std::make_pair(!c.ok, c.message));
        // A late second answer of the same id is stale now.
        panel_->slotCheckUploadServerAvailable(static_cast<int>(id), 0, 0, 0);
        EXPECT_EQ(result.count(), 1);
    }
}

TEST_F(SettingDownloadModeWidgetTest, SaveWritesModeAndTarget) {
    // Save writes the mode (1 speed, 2 compatible) and the target with its fields; the password
    // is not stored in plain text.
    const std::string base = testenv::makeTempDir("savetarget");
    settingtest::clickToggle(server_);
    settingtest::clickToggle(compatible_);
    type(address_, QStringLiteral("ftp://127.0.0.1/clips"));
    type(user_, QStringLiteral("uploader"));
    type(password_, QStringLiteral("s3cretPw"));
    panel_->setLocalPath(QString::fromStdString(base));
    ASSERT_EQ(panel_->saveSettings(), 0);
    EXPECT_EQ(settingtest::storedValue("downloadMode"), "2");
    EXPECT_EQ(settingtest::storedValue("isDownloadToLocal"), "0");
    EXPECT_EQ(settingtest::storedValue("downloadLocalPath", "StringValue"), base);
    EXPECT_EQ(settingtest::storedValue("downloadServerPath", "StringValue"),
              "ftp://127.0.0.1/clips");
    EXPECT_EQ(settingtest::storedValue("downloadServerUsername", "StringValue"), "uploader");
    const std::string stored = settingtest::storedValue("downloadServerPassword", "StringValue");
    EXPECT_FALSE(stored.empty());
    EXPECT_EQ(stored.find("s3cretPw"), std::string::npos);
    settingtest::clickToggle(local_);
    settingtest::clickToggle(speed_);
    ASSERT_EQ(panel_->saveSettings(), 0);
    EXPECT_EQ(settingtest::storedValue("downloadMode"), "1");
    EXPECT_EQ(settingtest::storedValue("isDownloadToLocal"), "1");
}

}  // namespace

namespace {

TEST_F(SettingDownloadModeWidgetTest, RefusedSubmitEndsTheWait) {
    // A check that the core refuses to queue (here: the core is gone) gets no answer and no
    // time-out: the panel reports the failure at once, and keeps no pending id.
    settingtest::clickToggle(server_);
    type(address_, QStringLiteral("ftp://127.0.0.1/clips"));
    type(user_, QStringLiteral("uploader"));
    type(password_, QStringLiteral("s3cret"));
    uitest::stopRealCore();
    QSignalSpy label(panel_.get(), &SettingDownloadModeWidget::signalShowLabelError);
    QSignalSpy result(panel_.get(), &SettingDownloadModeWidget::signalSanityResult);
    panel_->validate();
    ASSERT_EQ(result.count(), 1);
    EXPECT_FALSE(result.at(0).at(0).toBool());
    EXPECT_EQ(panel_->pendingRequestId(), 0u);
    ASSERT_GE(label.count(), 1);
    EXPECT_TRUE(lastLabel(label).first);
    // The gone core has no text for its code: the panel falls back to "no response".
    EXPECT_EQ(lastLabel(label).second, tr("VIDEO_UPLOAD_SERVER_NO_RESPONSE"));
    EXPECT_TRUE(marked(address_));
}

}  // namespace
