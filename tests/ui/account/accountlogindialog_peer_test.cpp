// The sign-in dialog over the real core: the login history as the core keeps it in account.db
// (rows, form, deletion checked with sqlite3), and the main road against the management-server
// peer with its self-signed certificate, which the core does not trust until the user does: the
// question with the fingerprint openssl prints, Cancel and OK, the trust across a restart, a new
// certificate on the same port, a refused login, and the cloud page that never asks.
//
// realcore.h before any Qt header.
#include "support/case_scope.h"
#include "tests/ui/support/realcore.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QTranslator>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "comm/server/kxwcommhlzorvacloud.h"
#include "comm/server/kxwzorvaschema.h"
#include "core/app/zorvaaccountcontext.h"
#include "core/app/zorvaappcontextinternal.h"
#include "core/store/zorvaapploginhistory.h"
#include "peers/servers.h"
#include "support/eventually.h"
#include "support/peer_process.h"
#include "support/qt_screenshots.h"
#include "support/test_env.h"
#include "tests/ui/client_resources.h"
#include "tests/ui/xdotool_drive.h"
#include "ui/account/accountlogindialog.h"
#include "ui/kit/kxpasswordlineedit.h"
#include "ui/kit/kxprogressdialog.h"
#include "ui/kit/kxsanitycheckedit.h"
#include "ui/kit/kxtitlestyledialog.h"
#include "support/gui_stall_detector.h"

namespace {

using zorvapeer::Reply;

ZorvaAppContext* context() {
    return ZorvaAppGlobals::instance()->appContext();
}

std::string accountDb() {
    return std::string(ZorvaAppGetDataPath(context())) + "/database/account.db";
}

std::string sqlite(const std::string& sql) {
    const testenv::ProcessResult result = testenv::runProcess({"sqlite3", accountDb(), sql});
    return result.out;
}

// What follows "=" in openssl's SHA-256 fingerprint line of the certificate.
std::string opensslFingerprint(const std::string& cert) {
    const testenv::ProcessResult result =
        testenv::runProcess({"openssl", "x509", "-noout", "-fingerprint", "-sha256", "-in", cert});
    const size_t equals = result.out.find('=');
    if (equals == std::string::npos) {
        return {};
    }
    std::string text = result.out.substr(equals + 1);
    text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
    return text;
}

class AccountLoginPeerTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        initClientResources();
        initClientTranslations();
        translator().load(QStringLiteral("ZorvaUtility_zh.qm"), QStringLiteral(":/ZorvaUtility"),
                          QString(), QString());
        QCoreApplication::installTranslator(&translator());
        ASSERT_EQ(0, uitest::startRealCore());
    }
    static void TearDownTestSuite() {
        uitest::stopRealCore();
        QCoreApplication::removeTranslator(&translator());
    }
    static QTranslator& translator() {
        static QTranslator t;
        return t;
    }
    void TearDown() override { dialog_.reset(); }

    // Newest first: each record is saved as the most recent one, from the oldest on.
    void seedHistory(const std::vector<ZorvaAppLoginHistory_s>& newestFirst, int cloud) {
        ZorvaAccountContext* account = ZorvaAppGetAccountContext(context());
        ASSERT_NE(nullptr, account);
        for (auto it = newestFirst.rbegin(); it != newestFirst.rend(); ++it) {
            auto* copy = new ZorvaAppLoginHistory_s(*it);
            copy->AccountIndex = 0;
            ASSERT_EQ(0, account->SaveLoginHistory(copy, cloud));
        }
    }
    void clearHistory() {
        for (int cloud : {0, 1}) {
            ZorvaAppLoginHistoryList list;
            ZorvaAppGetLoginHistoryList(context(), &list, cloud);
            for (int i = 0; i < list.GetCount(); ++i) {
                ZorvaAppDeleteAccount(context(), list.GetAt(i)->Account, cloud);
            }
        }
    }
    static ZorvaAppLoginHistory_s record(const std::string& account, const char* code = "",
                                         const char* password = "", int save = 0,
                                         int autoLogin = 0) {
        ZorvaAppLoginHistory_s r{};
        std::snprintf(r.Account, sizeof(r.Account), "%s", account.c_str());
        std::snprintf(r.EnterpriseCode, sizeof(r.EnterpriseCode), "%s", code);
        std::snprintf(r.Password, sizeof(r.Password), "%s", password);
        r.SavePassword = save;
        r.AutoLogin = autoLogin;
        return r;
    }

    void open(int mode = 0) {
        dialog_ = std::make_unique<AccountLoginDialog>(nullptr, mode);
        dialog_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog_.get()));
        dialog_->activateWindow();
        (void)QTest::qWaitForWindowActive(dialog_.get(), 2000);
        combo_ = dialog_->findChild<QComboBox*>(QStringLiteral("comboAccount"));
        password_ =
            dialog_->findChild<KXSanityCheckEdit*>(QStringLiteral("passwordCheckEidt"))->lineEdit();
        errorMsg_ = dialog_->findChild<QLabel*>(QStringLiteral("stAccountErrorMsg"));
    }
    QLineEdit* field(const char* name) {
        return dialog_->findChild<QLineEdit*>(QString::fromLatin1(name));
    }
    // Clicks into the field, empties it and types the text with xdotool.
    void typeInto(QLineEdit* edit, const std::string& text) {
        edit->clear();
        // A dialog shown again right after the last one closed may not be active yet under the
        // window manager, and then a click gives its field no focus: each try activates it first.
        ASSERT_TRUE(uidrive::clickUntil(
            [&] {
                QWidget* window = edit->window();
                if (!window->isActiveWindow()) {
                    window->raise();
                    window->activateWindow();
                    (void)QTest::qWaitForWindowActive(window, 3000);
                }
                return edit->mapToGlobal(QPoint(30, edit->height() / 2));
            },
            [&] { return edit->hasFocus(); }));
        uidrive::xdotool({"type", "--delay", "20", QString::fromStdString(text)});
        ASSERT_TRUE(uidrive::waitUntil([&] { return edit->text().toStdString() == text; }))
            << edit->text().toStdString();
    }
    void typeLogin(int port, const std::string& user, const std::string& password) {
        typeInto(field("lineEditServerIP"), "127.0.0.1");
        typeInto(field("lineEditServerPort"), std::to_string(port));
        typeInto(combo_->lineEdit(), user);
        typeInto(password_, password);
    }
    // Return into the dialog, then waits for either the trust question (its texts, after
    // `act` ran on it) or the end of the wait.
    QString pressReturnAndAnswer(int button, const QString& shotTag = QString(),
                                 const std::function<void()>& whenAsked = {}) {
        // The question runs its own event loop inside the result slot: a timer answers it from
        // there.
        QString texts;
        QTimer answerer;
        answerer.setInterval(50);
        QObject::connect(&answerer, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal == nullptr || !modal->isVisible()) {
                return;
            }
            answerer.stop();
            QTest::qWait(300);
            if (!shotTag.isEmpty()) {
                testenv::saveShot(testenv::grabScreen(), shotTag);
            }
            for (QLabel* label : modal->findChildren<QLabel*>()) {
                texts += label->text() + QLatin1Char('\n');
            }
            if (whenAsked) {
                whenAsked();
            }
            QTest::mouseClick(modal->findChild<QPushButton*>(button == KXTitleStyleDialog::kOk
                                                                 ? QStringLiteral("btnOK")
                                                                 : QStringLiteral("btnCancel")),
                              Qt::LeftButton);
        });
        answerer.start();
        bool sawPending = false;
        uidrive::xdotool({"key", "Return"});
        testenv::eventually(
            [&] {
                QApplication::processEvents();
                const bool pending =
                    dialog_->pendingRequestId() != 0 || dialog_->probeRequestId() != 0;
                sawPending |= pending;
                return !dialog_->isVisible() || (sawPending && !pending);
            },
            30000);
        answerer.stop();
        return texts;
    }
    bool waitIdle() {
        return testenv::eventually(
            [&] {
                QApplication::processEvents();
                return (dialog_->pendingRequestId() == 0 && dialog_->probeRequestId() == 0 &&
                        QApplication::activeModalWidget() == nullptr) ||
                       !dialog_->isVisible();
            },
            30000);
    }
    std::unique_ptr<AccountLoginDialog> dialog_;
    QComboBox* combo_ = nullptr;
    QLineEdit* password_ = nullptr;
    QLabel* errorMsg_ = nullptr;
};

// The rows: at most 10 of 12, no empty names, on the cloud page only the selected type; the
// password only with save-password (or mode 1); the Chinese-named row deleted by "删除" from
// account.db, kept by the other two answers.
TEST_F(AccountLoginPeerTest, HistoryOfTheCore) {
    clearHistory();
    std::vector<ZorvaAppLoginHistory_s> records;
    records.push_back(record("操作员一", "", "secret1", 0, 0));
    records.push_back(record("", "", "x", 1, 1));
    for (int i = 2; i <= 12; ++i) {
        records.push_back(record("user" + std::to_string(i), "", "secret2", 1, 0));
    }
    seedHistory(records, 0);
    seedHistory({record("bob@ACME", "ACME", "sub-pass1", 1, 0),
                 record("main@example.test", "", "main-pass1", 0, 0),
                 record("carol@ACME", "ACME", "sub-pass2", 0, 0)},
                1);
    open();
    ASSERT_EQ(10, combo_->count());
    EXPECT_EQ(QStringLiteral("操作员一"), combo_->itemText(0));
    for (int i = 0; i < combo_->count(); ++i) {
        EXPECT_FALSE(combo_->itemText(i).isEmpty()) << i;
        EXPECT_EQ(combo_->itemText(i), combo_->itemData(i, Qt::UserRole + 3).toString());
        EXPECT_EQ(combo_->itemText(i), combo_->itemData(i, Qt::ToolTipRole).toString());
    }
    EXPECT_EQ(QStringLiteral("user10"), combo_->itemText(9));
    EXPECT_EQ(QStringLiteral("操作员一"), combo_->lineEdit()->text());
    EXPECT_EQ(QString(), password_->text());
    dialog_.reset();
    // Mode 2 never signs in; mode 1 would, so the password it fills is read without a server.
    open(2);
    EXPECT_EQ(QString(), password_->text());
    dialog_.reset();

    // The cloud page: the main account's rows, then the sub-accounts'.
    open();
    QTest::mouseClick(dialog_->findChild<QWidget*>(QStringLiteral("widgetSwitchCloudLoginPage")),
                      Qt::LeftButton);
    ASSERT_EQ(1, combo_->count());
    EXPECT_EQ(QStringLiteral("main@example.test"), combo_->itemText(0));
    EXPECT_EQ(QString(), password_->text());
    dialog_->findChild<QRadioButton*>(QStringLiteral("btnAccount"))->setChecked(true);
    ASSERT_EQ(2, combo_->count());
    EXPECT_EQ(QStringLiteral("bob@ACME"), combo_->itemText(0));
    EXPECT_EQ(QStringLiteral("carol@ACME"), combo_->itemText(1));
    EXPECT_EQ(QStringLiteral("sub-pass1"), password_->text());
    dialog_.reset();

    // Deleting the Chinese-named account: 1 and 2 keep it, 0 ("删除") deletes it.
    open();
    const std::string countSql =
        "SELECT count(*) FROM ZorvaUesrAccount WHERE Account = '操作员一';";
    ASSERT_EQ("1\n", sqlite(countSql));
    QTest::qWait(200);
    testenv::saveShot(testenv::grabScreen(), QStringLiteral("private_history_filled"));
    struct Step {
        const char* answer;
        const char* rows;
    };
    for (const Step& s : {Step{"btnOK", "1\n"}, Step{"btnExit", "1\n"}, Step{"btnCancel", "0\n"}}) {
        QTimer::singleShot(300, testenv::caseScope(), [s] {
            QWidget* modal = QApplication::activeModalWidget();
            ASSERT_NE(nullptr, modal);
            QTest::mouseClick(modal->findChild<QPushButton*>(QString::fromLatin1(s.answer)),
                              Qt::LeftButton);
        });
        QMetaObject::invokeMethod(dialog_.get(), "slotAccountDeleteItem", Q_ARG(int, 0));
        EXPECT_EQ(s.rows, sqlite(countSql)) << s.answer;
    }
    EXPECT_EQ(10, combo_->count());
    EXPECT_EQ(QStringLiteral("user2"), combo_->itemText(0));
    EXPECT_EQ(QStringLiteral("user2"), combo_->lineEdit()->text());
    EXPECT_EQ(QStringLiteral("secret2"), password_->text());
    dialog_.reset();
    clearHistory();
}

// The main road against the peer: typed fields and Return; the question with openssl's
// fingerprint; Cancel sends nothing; OK signs in with the typed account; a restarted core
// remembers the trust; a new certificate on the port asks again before anything reaches it; a
// refused login shows the core's text; the cloud page, pointed at the same peer unverified
// again, fails and never asks.
TEST_F(AccountLoginPeerTest, MainRoadWithTheCertificateQuestion) {
    clearHistory();
    ASSERT_TRUE(zorvapeer::certs().made);
    Reply spec("/vurn/protocol/v1/getModuleSpec", "not found", {}, "", "reply", true);
    spec.status = 404;
    const std::vector<Reply> script = {
        spec, Reply("/vurn/account/v1/app/login",
                    R"({"error_code":0,"result":{"statusCode":0,"clientLimit":3}})",
                    {{"Set-Cookie", "sess-5d1e; Path=/"}}, "", "reply", true)};
    auto peer = std::make_unique<zorvapeer::ServerPeer>(script, /*selfSigned=*/true);
    ASSERT_TRUE(peer->started());
    const int port = peer->port();
    const std::string fingerprint = opensslFingerprint(zorvapeer::certs().selfSigned.cert);
    ASSERT_FALSE(fingerprint.empty());

    open();
    typeLogin(port, "operator", "Passw0rd9");
    testenv::saveShot(testenv::grabWidget(dialog_.get()), QStringLiteral("private_filled"));
    const QString asked = pressReturnAndAnswer(KXTitleStyleDialog::kCancel);
    EXPECT_TRUE(asked.contains(QString::fromStdString(fingerprint))) << asked.toStdString();
    ASSERT_TRUE(waitIdle());
    EXPECT_TRUE(peer->requests().empty());
    EXPECT_TRUE(dialog_->isVisible());

    const QString again =
        pressReturnAndAnswer(KXTitleStyleDialog::kOk, QStringLiteral("trust_warning_real"));
    EXPECT_TRUE(again.contains(QString::fromStdString(fingerprint)));
    ASSERT_TRUE(waitIdle());
    std::vector<zorvapeer::Seen> seen = peer->requests();
    const auto login = std::find_if(seen.begin(), seen.end(), [](const zorvapeer::Seen& s) {
        return s.path == "/vurn/account/v1/app/login";
    });
    ASSERT_NE(seen.end(), login);
    EXPECT_NE(std::string::npos, login->body.find("\"operator\"")) << login->body;
    ASSERT_TRUE(testenv::eventually(
        [&] {
            QApplication::processEvents();
            return !dialog_->isVisible();
        },
        30000))
        << errorMsg_->text().toStdString();
    EXPECT_EQ(1, dialog_->result());
    int overLimit = -1;
    int allowed = -1;
    dialog_->getLoginLimitInfo(&overLimit, &allowed);
    EXPECT_EQ(3, allowed);
    // The trust the user gave is the core's, for exactly that address and port.
    char trusted[128] = {};
    ASSERT_EQ(0, ZorvaAppGetTrustedServerCertificate(context(), "127.0.0.1", port, trusted,
                                                     sizeof(trusted)));
    EXPECT_EQ(fingerprint, std::string(trusted));
    dialog_.reset();

    // A new start of the core: the trust stays, the same login does not ask.
    uitest::stopRealCore();
    ASSERT_EQ(0, uitest::startRealCore());
    open();
    EXPECT_EQ(QStringLiteral("127.0.0.1"), field("lineEditServerIP")->text());
    EXPECT_EQ(QString::number(port), field("lineEditServerPort")->text());
    EXPECT_EQ(QStringLiteral("operator"), combo_->lineEdit()->text());
    typeInto(password_, "Passw0rd9");
    EXPECT_TRUE(pressReturnAndAnswer(KXTitleStyleDialog::kCancel).isEmpty());
    ASSERT_TRUE(testenv::eventually(
        [&] {
            QApplication::processEvents();
            return !dialog_->isVisible();
        },
        30000))
        << errorMsg_->text().toStdString();
    EXPECT_EQ(1, dialog_->result());
    dialog_.reset();

    // Another certificate on the same port asks again before anything reaches the server; the
    // server then refuses the login (-20601): the toast and the core's text in the row.
    peer.reset();
    peers::OpensslPki pki("newcert");
    peers::CertFiles other;
    ASSERT_TRUE(pki.makeSelfSigned("other", "IP:127.0.0.1", &other));
    peer = std::make_unique<zorvapeer::ServerPeer>(
        zorvapeer::ServerPeer::WithArgs{},
        std::vector<Reply>{
            spec, Reply("/vurn/account/v1/app/login", R"({"error_code":-20601,"result":{}})", {},
                        "", "reply", true)},
        other, std::vector<std::string>{"--port", std::to_string(port)});
    ASSERT_TRUE(peer->started());
    ASSERT_EQ(port, peer->port());
    open();
    typeInto(password_, "Passw0rd9");
    size_t seenWhenAsked = 99;
    const QString third = pressReturnAndAnswer(KXTitleStyleDialog::kOk, QString(),
                                               [&] { seenWhenAsked = peer->requests().size(); });
    EXPECT_EQ(0u, seenWhenAsked);
    EXPECT_TRUE(third.contains(QString::fromStdString(opensslFingerprint(other.cert))))
        << third.toStdString();
    EXPECT_FALSE(third.contains(QString::fromStdString(fingerprint)));
    ASSERT_TRUE(waitIdle());
    seen = peer->requests();
    EXPECT_NE(seen.end(), std::find_if(seen.begin(), seen.end(), [](const zorvapeer::Seen& s) {
                  return s.path == "/vurn/account/v1/app/login";
              }));
    EXPECT_TRUE(dialog_->isVisible());
    EXPECT_TRUE(errorMsg_->isVisible());
    char coreText[512] = {};
    ZorvaAppFormatErrorText(context(), coreText, -20601);
    ASSERT_NE('\0', coreText[0]);
    EXPECT_EQ(QString::fromUtf8(coreText), errorMsg_->text());
    testenv::saveShot(testenv::grabWidget(dialog_.get()), QStringLiteral("private_refused_real"));

    // The cloud page: the hosted service pointed at the same peer, unverified again, fails and
    // never asks.
    ASSERT_EQ(0, ZorvaAppTrustServerCertificate(context(), "127.0.0.1", port, ""));
    ZorvaAppContextInternal* core = *context();
    static CommConfig cloudSchema;
    ASSERT_EQ(0, CommConfigLoadFromText(&cloudSchema, commschema::zorvaCloudSchema(),
                                        commschema::zorvaCloudMessages()));
    core->SetZorvaCloudComm(std::make_unique<KXWCOMMHLZORVACLOUD>(&cloudSchema, "127.0.0.1", port));
    const size_t before = peer->requests().size();
    open();
    QTest::mouseClick(dialog_->findChild<QWidget*>(QStringLiteral("widgetSwitchCloudLoginPage")),
                      Qt::LeftButton);
    typeInto(combo_->lineEdit(), "main@example.test");
    typeInto(password_, "Passw0rd9");
    EXPECT_TRUE(pressReturnAndAnswer(KXTitleStyleDialog::kOk).isEmpty());
    ASSERT_TRUE(waitIdle());
    EXPECT_TRUE(dialog_->isVisible());
    EXPECT_TRUE(errorMsg_->isVisible());
    EXPECT_EQ(before, peer->requests().size());
    dialog_.reset();
    ZorvaAppTrustServerCertificate(context(), "127.0.0.1", port, "");
    clearHistory();
}

}  // namespace
