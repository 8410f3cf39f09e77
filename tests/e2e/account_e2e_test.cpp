// The built client against the simulated site, as a user works the account screens: the password
// changed from the account menu (a wrong old password first), the sign-in again with the new
// password, and the version panel of the title bar. Every step is on the screenshots.
#include <QRegularExpression>

#include "clientfixture.h"

namespace {

using e2e::ClientE2eTest;
using e2e::Screen;
using e2e::Widget;

QString fromStd(const std::string& text) {
    return QString::fromStdString(text);
}

// The error codes of the site's log lines of a method, in order.
std::vector<int> codesOf(const testenv::SimulatedSite& site, const char* method) {
    std::vector<int> codes;
    for (const std::shared_ptr<cJSON>& entry : site.requests()) {
        if (e2e::textOf(entry.get(), "method") == QString::fromLatin1(method)) {
            codes.push_back(cJSON_GetObjectItemCaseSensitive(entry.get(), "error_code")->valueint);
        }
    }
    return codes;
}

// The widget whose text is `text` inside the widget with id `inside`, once one shows.
std::optional<Widget> waitForText(e2e::ClientProcess& client, const QString& inside,
                                  const QString& text, int ms) {
    std::optional<Widget> found;
    e2e::waitUntil(
        [&] {
            const Screen now = client.screen();
            for (const Widget& widget : now.all()) {
                if (widget.text == text && (inside.isEmpty() || now.inside(widget, inside))) {
                    found = widget;
                    return true;
                }
            }
            return false;
        },
        ms);
    return found;
}

// The password page's three fields filled: each is a check edit with a password line edit in it.
bool fillPasswordPage(e2e::ClientProcess& client, const QString& page, const QString& oldPassword,
                      const QString& newPassword) {
    const std::pair<const char*, QString> fields[] = {{"oldPasswordEdit", oldPassword},
                                                      {"newPasswordEdit", newPassword},
                                                      {"confirmEdit", newPassword}};
    for (const auto& field : fields) {
        const std::optional<Widget> edit =
            client.screen().findIn(page, QString::fromLatin1(field.first));
        if (!edit || !client.fill(QStringLiteral("KXPasswordLineEdit"), field.second, edit->id)) {
            ADD_FAILURE() << "the field " << field.first << " did not take the typed text";
            return false;
        }
    }
    return true;
}

// The sign-in dialog answered with this password: the site's refusal text it shows, or the main
// window's device tree (an empty text). The certificate, trusted at the first sign-in, is not
// asked again.
QString signInAgain(e2e::ClientProcess& client, const testenv::SimulatedSite& site,
                    const QString& password) {
    if (!e2e::typeSignIn(client, QStringLiteral("127.0.0.1"), site.httpsPort(),
                         fromStd(site.account()), password)) {
        return QStringLiteral("<not typed>");
    }
    QString outcome = QStringLiteral("<nothing within the bound>");
    e2e::waitUntil(
        [&] {
            const Screen now = client.screen();
            if (now.find(QStringLiteral("trustCertificateDialog"))) {
                outcome = QStringLiteral("<the certificate was asked again>");
                return true;
            }
            if (now.find(QStringLiteral("deviceTreeView")) &&
                !now.find(QStringLiteral("AccountLoginDialog"))) {
                outcome.clear();
                return true;
            }
            const std::optional<Widget> dialog = now.find(QStringLiteral("AccountLoginDialog"));
            for (const Widget& widget : now.all()) {
                if (dialog && widget.text.startsWith(QStringLiteral("用户名或密码错误")) &&
                    now.inside(widget, dialog->id)) {
                    outcome = widget.text;
                    return true;
                }
            }
            return false;
        },
        // A sanitized client on a loaded machine signs in slowly.
        180000);
    return outcome;
}

TEST_F(ClientE2eTest, PasswordChangeAndSignInAgain) {
    ASSERT_TRUE(e2e::signIn(client, site));
    const QString changed = QStringLiteral("Changed-Pass-77");
    const QString wrongOld = QStringLiteral("Not-The-Old-1");

    // The account menu's first entry, "修改密码", opens the password page.
    ASSERT_TRUE(client.waitFor(QStringLiteral("btnAccountMenu")).has_value());
    std::optional<Widget> page;
    ASSERT_TRUE(e2e::waitUntil(
        [&] {
            page = client.screen().find(QStringLiteral("AccountModifyPasswordWidget"));
            if (page) {
                return true;
            }
            if (client.screen().find(QStringLiteral("accountMenu"))) {
                e2e::key(QStringLiteral("Down"));
                e2e::key(QStringLiteral("Return"));
                QTest::qWait(500);
            } else {
                client.clickOn(QStringLiteral("btnAccountMenu"));
                QTest::qWait(500);
            }
            return false;
        },
        60000))
        << "no password page after the account menu";
    testenv::saveShot(testenv::grabScreen(), QStringLiteral("password-page"));

    // A wrong old password: the site refuses it and the page says so, staying open.
    ASSERT_TRUE(fillPasswordPage(client, page->id, wrongOld, changed));
    ASSERT_TRUE(client.clickOn(QStringLiteral("btnOK"), page->id));
    const std::optional<Widget> refused =
        waitForText(client, page->id, QStringLiteral("原密码错误"), 60000);
    testenv::saveShot(testenv::grabScreen(), QStringLiteral("password-refused"));
    ASSERT_TRUE(refused.has_value()) << "the page did not show the refusal";
    EXPECT_EQ(codesOf(site, "setOwnPassword"), std::vector<int>{-20601});
    EXPECT_TRUE(client.screen().find(QStringLiteral("AccountModifyPasswordWidget")).has_value());

    // The right old password: the change is taken, the page closes and the sign-in comes back.
    ASSERT_TRUE(fillPasswordPage(client, page->id, fromStd(site.password()), changed));
    ASSERT_TRUE(client.clickOn(QStringLiteral("btnOK"), page->id));
    bool toast = false;
    ASSERT_TRUE(e2e::waitUntil(
        [&] {
            const Screen now = client.screen();
            for (const Widget& widget : now.all()) {
                toast = toast || widget.text == QStringLiteral("修改密码成功");
            }
            return now.find(QStringLiteral("AccountLoginDialog")).has_value() &&
                   !now.find(QStringLiteral("AccountModifyPasswordWidget"));
        },
        120000))
        << "no sign-in dialog after the change";
    testenv::saveShot(testenv::grabScreen(), QStringLiteral("password-changed-sign-in"));
    EXPECT_EQ(codesOf(site, "setOwnPassword"), (std::vector<int>{-20601, 0}));
    // The dialog tells why it asks again.
    EXPECT_TRUE(
        waitForText(client, QString(), QStringLiteral("token过期，请重新登录"), 10000).has_value())
        << "the sign-in dialog did not say why it came back";

    // The old password no longer signs in; the new one does.
    const QString old = signInAgain(client, site, fromStd(site.password()));
    testenv::saveShot(testenv::grabScreen(), QStringLiteral("old-password-refused"));
    EXPECT_TRUE(old.startsWith(QStringLiteral("用户名或密码错误"))) << old.toStdString();
    const QString fresh = signInAgain(client, site, changed);
    testenv::saveShot(testenv::grabScreen(), QStringLiteral("new-password-signed-in"));
    EXPECT_TRUE(fresh.isEmpty()) << fresh.toStdString();
    // No loading overlay floats outside the window: the TV wall loads while its tab is hidden,
    // and its overlay (a window of its own) once showed at the screen's corner.
    const Screen signedIn = client.screen();
    const std::optional<Widget> window = signedIn.find(QStringLiteral("ZorvaMainWindowClass"));
    ASSERT_TRUE(window.has_value());
    for (const Widget& overlay : signedIn.ofClass(QStringLiteral("KXProgressDialog"))) {
        EXPECT_TRUE(window->rect.contains(overlay.rect))
            << "an overlay at " << overlay.rect.x() << "," << overlay.rect.y();
    }
    // The signed-in window with its tree, once the tree's rows have come.
    e2e::expandTree(client, e2e::namesOf(site, "regions"));
    testenv::saveShot(testenv::grabScreen(), QStringLiteral("new-password-tree"));
    const std::vector<int> logins = codesOf(site, "login");
    ASSERT_GE(logins.size(), 3u);
    EXPECT_EQ((std::vector<int>{0, -80100, 0}), std::vector<int>(logins.end() - 3, logins.end()));

    // No password reaches the site's log in clear, nor the client's output.
    const std::string log = site.requestLogText();
    for (const QString& secret : {fromStd(site.password()), changed, wrongOld}) {
        EXPECT_EQ(log.find(secret.toStdString()), std::string::npos) << secret.toStdString();
        EXPECT_EQ(client.errorOutput().find(secret.toStdString()), std::string::npos)
            << secret.toStdString();
    }
    for (const std::shared_ptr<cJSON>& entry : site.requests()) {
        if (e2e::textOf(entry.get(), "method") == QStringLiteral("setOwnPassword")) {
            const cJSON* body = cJSON_GetObjectItemCaseSensitive(entry.get(), "body");
            EXPECT_EQ(e2e::textOf(body, "oldPassword"), QStringLiteral("***"));
            EXPECT_EQ(e2e::textOf(body, "newPassword"), QStringLiteral("***"));
        }
    }
    // It shows for 1.5 s: the client remembers it for a test that looked too late.
    toast = toast || client.toastsShown().contains(QStringLiteral("修改密码成功"));
    EXPECT_TRUE(toast) << "the success toast was not shown: "
                       << client.toastsShown().join(QStringLiteral(", ")).toStdString();
}

// The version panel of the title bar's help button: the running version, and the outcome of a
// check. The newest version comes from the maker's cloud-account service, whose address is built
// into the client; a self-hosted server has none of its own to offer, so against the site (and
// a build without that address) the check ends with the core's network-failure text, and the site
// is never asked.
TEST_F(ClientE2eTest, VersionCheckReportsTheUpdateServiceOutcome) {
    ASSERT_TRUE(e2e::signIn(client, site));
    const size_t before = site.requests().size();
    ASSERT_TRUE(client.waitFor(QStringLiteral("btnHelp")).has_value());
    std::optional<Widget> panel;
    ASSERT_TRUE(e2e::waitUntil(
        [&] {
            panel = client.screen().find(QStringLiteral("SettingVersionCheckWidget"));
            if (!panel) {
                client.clickOn(QStringLiteral("btnHelp"));
                QTest::qWait(1000);
            }
            return panel.has_value();
        },
        60000))
        << "no version panel after the help button";
    const std::optional<Widget> running =
        client.screen().findIn(panel->id, QStringLiteral("labelCheckPageCurrentVersion"));
    ASSERT_TRUE(running.has_value());
    // The program's own version, four numbers.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+\\.\\d+$"))
                    .match(running->text)
                    .hasMatch())
        << running->text.toStdString();
    testenv::saveShot(testenv::grabScreen(), QStringLiteral("version-panel"));

    ASSERT_TRUE(client.clickOn(QStringLiteral("btnCheckVersionUpdate"), panel->id));
    std::optional<Widget> outcome;
    ASSERT_TRUE(e2e::waitUntil(
        [&] {
            const Screen now = client.screen();
            outcome = now.findIn(panel->id, QStringLiteral("labelCheckFailHint"));
            if (!outcome) {
                outcome = now.findIn(panel->id, QStringLiteral("labelHasBeenNewestHint"));
            }
            return outcome.has_value();
        },
        120000))
        << "the check showed no outcome";
    testenv::saveShot(testenv::grabScreen(), QStringLiteral("version-checked"));
    EXPECT_EQ(outcome->name, QStringLiteral("labelCheckFailHint"));
    EXPECT_EQ(outcome->text, QStringLiteral("网络异常，请检查您的网络状况"));
    // Nothing of the check reached the site.
    const std::vector<std::shared_ptr<cJSON>> requests = site.requests();
    for (size_t i = before; i < requests.size(); ++i) {
        const QString method = e2e::textOf(requests[i].get(), "method");
        EXPECT_FALSE(method.contains(QStringLiteral("Version"), Qt::CaseInsensitive))
            << method.toStdString();
    }
}

}  // namespace
