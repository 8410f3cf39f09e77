// The upload-server check end to end: the panel on the real core, signed in to the
// management-server peer, sends the typed address, user name and password; the peer's refusal
// of the user marks the user and password fields, and no log line holds the password.
#include "tests/ui/setting/settingpanels_fixture.h"

#include <QRadioButton>
#include <QSignalSpy>

#include <memory>
#include <string>
#include <vector>

#include "support/eventually.h"
#include "support/log_capture.h"
#include "ui/kit/kxpasswordlineedit.h"
#include "ui/kit/kxsanitycheckedit.h"
#include "ui/setting/settingdownloadmodewidget.h"

namespace {

using zorvapeer::Reply;

constexpr char kPassword[] = "Up1oadS3cret";

Reply repeated(const std::string& path, const std::string& body, Reply::Headers headers = {}) {
    return Reply(path, body, std::move(headers), "", "reply", true);
}

std::vector<Reply> script(const std::string& checkAnswer) {
    const std::string ok = R"({"error_code":0,"result":{}})";
    return {
        repeated("/vurn/protocol/v1/getModuleSpec",
                 R"({"error_code":0,"result":{"account":{"version":"2","clientPermissions":[1],)"
                 R"("app/login":[1,2]}}})"),
        repeated("/vurn/systemConfig/v1/getSystemVersion",
                 R"({"error_code":0,"result":{"systemVersion":"3.1.0",)"
                 R"("systemFunctionalVersion":"310","appMinimumVersion":"2.0.0"}})"),
        repeated("/vurn/account/v2/app/login", ok, {{"Set-Cookie", "sess-1; Path=/"}}),
        repeated("/vurn/account/v1/app/login", ok, {{"Set-Cookie", "sess-1; Path=/"}}),
        repeated("/vurn/playback/v1/checkUploadServerAvailable", checkAnswer),
    };
}

class UploadServerCheckPeerTest : public settingtest::SettingPanelsTest {
protected:
    // Signs in to the peer through the core's sign-in task; its result code.
    static int signIn() {
        uint32_t id = 0;
        if (ZorvaAppLoginPrivate(context(), &id, "alice", "Passw0rd9", 0, 0) != 0) {
            return -1;
        }
        int code = 1;
        testenv::eventually([&] {
            KXWMsgRecord record{};
            if (ZorvaAppGlobals::instance()->takeBusMessage(static_cast<int>(id), &record.msg) ==
                0) {
                code = record.msg.iParam0;
                return true;
            }
            return false;
        });
        return code;
    }
    // Fills the server target and runs the check until the panel reports it.
    static bool runCheck(SettingDownloadModeWidget& panel, QSignalSpy& result) {
        settingtest::clickToggle(panel.findChild<QRadioButton*>(QStringLiteral("btnServer")));
        const char* names[] = {"serverPathEdit", "usernameEdit", "passwordEdit"};
        const QString texts[] = {QStringLiteral("ftp://127.0.0.1:2121/clips"),
                                 QStringLiteral("uploader"), QLatin1String(kPassword)};
        for (int i = 0; i < 3; ++i) {
            auto* edit = panel.findChild<KXSanityCheckEdit*>(QLatin1String(names[i]));
            settingtest::typeText(edit->lineEdit(), texts[i]);
        }
        panel.validate();
        return testenv::eventually([&] {
            QCoreApplication::processEvents();
            return result.count() > 0;
        });
    }
};

TEST_F(UploadServerCheckPeerTest, RefusedUserMarksUserAndPassword) {
    // The check reaches the peer with the typed fields; its -82401 marks user and password
    // with the wrong-user message; the password appears in no log line.
    testenv::LogCapture log;
    uitest::ManagementServer server(script(R"({"error_code":-82401,"result":{}})"));
    ASSERT_TRUE(server.ready());
    ASSERT_EQ(signIn(), 0);
    SettingDownloadModeWidget panel(nullptr);
    panel.show();
    QSignalSpy label(&panel, &SettingDownloadModeWidget::signalShowLabelError);
    QSignalSpy result(&panel, &SettingDownloadModeWidget::signalSanityResult);
    ASSERT_TRUE(runCheck(panel, result));
    EXPECT_FALSE(result.at(0).at(0).toBool());

    bool seen = false;
    for (const zorvapeer::Seen& request : server.requests()) {
        if (request.path.find("checkUploadServerAvailable") == std::string::npos &&
            request.body.find("checkUploadServerAvailable") == std::string::npos) {
            continue;
        }
        seen = true;
        EXPECT_NE(request.body.find("ftp://127.0.0.1:2121/clips"), std::string::npos)
            << request.body;
        EXPECT_NE(request.body.find("\"uploader\""), std::string::npos) << request.body;
        EXPECT_NE(request.body.find(kPassword), std::string::npos) << request.body;
    }
    EXPECT_TRUE(seen);
    auto marked = [&](const char* name) {
        return panel.findChild<KXSanityCheckEdit*>(QLatin1String(name))
            ->lineEdit()
            ->styleSheet()
            .contains(QStringLiteral("#EB5E54"));
    };
    EXPECT_TRUE(marked("usernameEdit"));
    EXPECT_TRUE(marked("passwordEdit"));
    EXPECT_FALSE(marked("serverPathEdit"));
    ASSERT_GE(label.count(), 1);
    EXPECT_EQ(label.constLast().at(1).toString(), tr("VIDEO_UPLOAD_SERVER_USERNAME_OR_PWD_ERROR"));
    EXPECT_FALSE(log.text().empty());
    EXPECT_FALSE(log.contains(kPassword));
}

}  // namespace
