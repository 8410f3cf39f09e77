// The password change and reset pages on the real core with the test HOME: the strength codes
// of both management-server models and the bar each page shows for them (also with an ASCII
// locale code), then both pages end to end against the management-server peer on loopback,
// the private paths through the self-hosted address and the hosted ones through the core's
// hosted comm pointed at a second peer.
#include "tests/ui/support/realcore.h"
// The core's and the comm's headers before Qt's: Qt's "slots" macro renames a comm field.
#include "comm/engine/commschematext.h"
#include "comm/server/kxwcommhlzorvacloud.h"
#include "comm/server/kxwzorvaschema.h"
#include "core/app/cloud_peer_certs.h"
#include "core/app/zorvaappcontextinternal.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTest>
#include <QTextCodec>
#include <QTranslator>

#include <clocale>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include "support/eventually.h"
#include "support/qt_screenshots.h"
#include "tests/ui/client_resources.h"
#include "ui/account/accountmodifypasswordwidget.h"
#include "ui/account/accountpasswordlevelwidget.h"
#include "ui/account/accountresetpasswordwidget.h"
#include "ui/account/zorvastringconstant.h"
#include "ui/kit/kxpasswordlineedit.h"
#include "ui/kit/kxsanitycheckedit.h"
#include "ui/kit/kxtitlestyledialog.h"

namespace {

using zorvapeer::Reply;

constexpr char kOld[] = "Passw0rd9";
constexpr char kNew[] = "NewPassw0rd8";

ZorvaAppContext* context() {
    return ZorvaAppGlobals::instance()->appContext();
}

// A top-level JSON member of a request body as text ("" when absent): strings as they stand,
// numbers in decimal; `inner` names an object member to look in first.
std::string member(const std::string& body, const char* key, const char* inner = nullptr) {
    cJSON* root = cJSON_Parse(body.c_str());
    if (root == nullptr) {
        return {};
    }
    const cJSON* scope = inner != nullptr ? cJSON_GetObjectItemCaseSensitive(root, inner) : root;
    const cJSON* item = scope != nullptr ? cJSON_GetObjectItemCaseSensitive(scope, key) : nullptr;
    std::string out;
    if (cJSON_IsString(item)) {
        out = item->valuestring;
    } else if (cJSON_IsNumber(item)) {
        out = std::to_string(item->valueint);
    }
    cJSON_Delete(root);
    return out;
}

class PasswordPagesPeerTest : public testing::Test {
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

    static void settle() {
        for (int i = 0; i < 5; ++i) {
            QApplication::processEvents();
        }
    }
    void host(KXTitleAbstractWidget* page, const char* titleKey) {
        dialog_ = std::make_unique<KXTitleStyleDialog>(nullptr);
        dialog_->setButtonVisible(false, false);
        dialog_->setTitle(ZorvaStringConstant::tr(titleKey));
        dialog_->setContentWidget(page);
        dialog_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog_.get()));
        settle();
    }
    bool closedWithin(int ms) {
        return testenv::eventually(
            [&] {
                QApplication::processEvents();
                return !dialog_->isVisible();
            },
            ms);
    }
    static QString word(QWidget* bar) {
        return bar->findChild<QLabel*>(QStringLiteral("stMessage"))->text();
    }

    std::unique_ptr<KXTitleStyleDialog> dialog_;
};

// The strength codes of "setOwnPassword"/"newPassword" in the self-hosted and the hosted model
// are the same, and each page's bar shows them: the change page hides it for a refused password,
// the reset page shows weak for any non-empty one.
TEST_F(PasswordPagesPeerTest, StrengthThroughTheRealCheck) {
    struct Row {
        const char* password;
        int code;
        const char* shown;  // the word of an accepted password; null for refused ones
    };
    const std::string longest(33, 'a');
    const Row rows[] = {
        {"abcdef", 5, "弱"},         {"abcdefghij", 5, "弱"},        {"abcdefghijk", 4, "中"},
        {"abc123", 4, "中"},         {"abcde12345x", 3, "强"},       {"ab1!ab", 3, "强"},
        {"abcde", -3, nullptr},      {longest.c_str(), -4, nullptr}, {"abc def", -2, nullptr},
        {"密码abc123", -2, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.password);
        EXPECT_EQ(row.code, ZorvaAppSanityCheckPrivate(context(), row.password, "setOwnPassword",
                                                       nullptr, "newPassword", nullptr));
        EXPECT_EQ(row.code, ZorvaAppSanityCheck(context(), row.password, "setOwnPassword", nullptr,
                                                "newPassword", nullptr));
    }

    auto* change = new AccountModifyPasswordWidget(nullptr);
    host(change, "ZORVAAPP_ACCOUNT_MODIFY_PASSWORD_TITLE");
    QLineEdit* changeEdit =
        change->findChild<KXSanityCheckEdit*>(QStringLiteral("newPasswordEdit"))->lineEdit();
    QWidget* changeBar = change->findChild<QWidget*>(QStringLiteral("passlevelWidget"));
    for (const Row& row : rows) {
        if (row.code == -4 || row.code == -2) {
            continue;  // typing takes such a character back at once
        }
        SCOPED_TRACE(row.password);
        changeEdit->setText(QString::fromUtf8(row.password));
        settle();
        EXPECT_EQ(row.shown != nullptr, changeBar->isVisible());
        if (row.shown != nullptr) {
            EXPECT_EQ(QString::fromUtf8(row.shown), word(changeBar));
        }
    }
    dialog_.reset();

    auto* reset = new AccountResetPasswordWidget(nullptr, QString());
    host(reset, "ZORVAAPP_ACCOUNT_RESET_PASSWORD_TITLE");
    QLineEdit* resetEdit =
        reset->findChild<KXSanityCheckEdit*>(QStringLiteral("passwordEdit"))->lineEdit();
    QWidget* resetBar = reset->findChild<QWidget*>(QStringLiteral("passlevelWidget"));
    for (const Row& row : rows) {
        if (row.code == -4 || row.code == -2) {
            continue;
        }
        SCOPED_TRACE(row.password);
        resetEdit->setText(QString::fromUtf8(row.password));
        settle();
        EXPECT_TRUE(resetBar->isVisible());
        EXPECT_EQ(QString::fromUtf8(row.shown != nullptr ? row.shown : "弱"), word(resetBar));
    }
    resetEdit->clear();
    settle();
    EXPECT_FALSE(resetBar->isVisible());
}

// Under the C locale with a single-byte code as the locale's 8-bit code, a Chinese password is
// still refused by both pages' checks: a conversion through the locale would hand the core '?'
// characters, which pass the printable-ASCII rule.
TEST_F(PasswordPagesPeerTest, ChineseRefusedUnderSingleByteLocale) {
    QTextCodec* singleByte = QTextCodec::codecForName("ISO-8859-1");
    ASSERT_NE(nullptr, singleByte);
    // The process's locale comes back however the test ends.
    struct LocaleGuard {
        explicit LocaleGuard(QTextCodec* codec) {
            std::setlocale(LC_ALL, "C");
            QTextCodec::setCodecForLocale(codec);
        }
        ~LocaleGuard() {
            QTextCodec::setCodecForLocale(nullptr);
            std::setlocale(LC_ALL, "");
        }
    } guard(singleByte);
    const QString chinese = QString::fromUtf8("密码abc123");
    ASSERT_EQ(QByteArray("??abc123"), chinese.toLocal8Bit());

    auto* change = new AccountModifyPasswordWidget(nullptr);
    host(change, "ZORVAAPP_ACCOUNT_MODIFY_PASSWORD_TITLE");
    auto* changeField = change->findChild<KXSanityCheckEdit*>(QStringLiteral("newPasswordEdit"));
    {
        const QSignalBlocker quiet(changeField->lineEdit());
        changeField->lineEdit()->setText(chinese);
    }
    QString text;
    EXPECT_EQ(-2, change->checkInput(changeField, &text));
    EXPECT_EQ(QString::fromUtf8("密码中不能包含特殊字符"), text);
    dialog_.reset();

    auto* reset = new AccountResetPasswordWidget(nullptr, QString());
    host(reset, "ZORVAAPP_ACCOUNT_RESET_PASSWORD_TITLE");
    auto* resetField = reset->findChild<KXSanityCheckEdit*>(QStringLiteral("passwordEdit"));
    {
        const QSignalBlocker quiet(resetField->lineEdit());
        resetField->lineEdit()->setText(chinese);
    }
    EXPECT_EQ(-2, reset->checkPassword(&text));
    dialog_.reset();
}

// Signed in to the self-hosted peer, the change page sends "setOwnPassword" with both passwords;
// the server's -20601 shows "原密码错误", the accepted change closes the dialog with 1.
TEST_F(PasswordPagesPeerTest, ChangeEndToEnd) {
    ASSERT_TRUE(zorvapeer::certs().made);
    Reply spec("/vurn/protocol/v1/getModuleSpec", "not found", {}, "", "reply", true);
    spec.status = 404;
    uitest::ManagementServer server(
        {spec,
         Reply("/vurn/account/v2/app/login",
               R"({"error_code":0,"result":{"statusCode":0,"clientLimit":3}})",
               {{"Set-Cookie", "sess-7c2e; Path=/"}}, "", "reply", true),
         Reply("/vurn/account/v1/app/login",
               R"({"error_code":0,"result":{"statusCode":0,"clientLimit":3}})",
               {{"Set-Cookie", "sess-7c2e; Path=/"}}, "", "reply", true),
         Reply("/vurn/account/v1/setOwnPassword", R"({"error_code":-20601,"result":{}})")});
    ASSERT_TRUE(server.ready());
    uint32_t id = 0;
    ASSERT_EQ(0, ZorvaAppLoginPrivate(context(), &id, "operator", kOld, 1, 1));
    ASSERT_TRUE(testenv::eventually(
        [&] {
            QApplication::processEvents();
            return ZorvaAppIsLoggedIn(context()) != 0;
        },
        30000));

    auto* page = new AccountModifyPasswordWidget(nullptr);
    host(page, "ZORVAAPP_ACCOUNT_MODIFY_PASSWORD_TITLE");
    auto field = [&](const char* name) {
        return page->findChild<KXSanityCheckEdit*>(QString::fromLatin1(name))->lineEdit();
    };
    field("oldPasswordEdit")->setText(QString::fromLatin1("Wr0ngPass1"));
    field("newPasswordEdit")->setText(QString::fromLatin1(kNew));
    field("confirmEdit")->setText(QString::fromLatin1(kNew));
    settle();
    auto* ok = page->findChild<QPushButton*>(QStringLiteral("btnOK"));
    QTest::mouseClick(ok, Qt::LeftButton);
    ASSERT_NE(0u, page->modifyRequestId());
    ASSERT_TRUE(testenv::eventually(
        [&] {
            QApplication::processEvents();
            return page->modifyRequestId() == 0;
        },
        30000));
    settle();
    auto* error = page->findChild<QLabel*>(QStringLiteral("labelError"));
    EXPECT_TRUE(dialog_->isVisible());
    EXPECT_EQ(QString::fromUtf8("原密码错误"), error->text());

    field("oldPasswordEdit")->setText(QString::fromLatin1(kOld));
    settle();
    QTest::mouseClick(ok, Qt::LeftButton);
    ASSERT_TRUE(closedWithin(30000)) << error->text().toStdString();
    EXPECT_EQ(1, dialog_->result());

    std::vector<zorvapeer::Seen> changes;
    for (const zorvapeer::Seen& seen : server.requests()) {
        if (seen.path.rfind("/vurn/account/v1/setOwnPassword", 0) == 0) {
            changes.push_back(seen);
        }
    }
    ASSERT_EQ(2u, changes.size());
    EXPECT_EQ("Wr0ngPass1", member(changes[0].body, "oldPassword"));
    EXPECT_EQ(kOld, member(changes[1].body, "oldPassword"));
    EXPECT_EQ(kNew, member(changes[1].body, "newPassword"));
    uint32_t out = 0;
    ZorvaAppLogout(context(), &out);
}

// The reset page against the hosted peer: the code request carries the name, the app type and
// the installation id; the reset carries the code and the new password in their own keys and
// the account type 0 for an e-mail address, 1 for a mobile number.
TEST_F(PasswordPagesPeerTest, ResetEndToEnd) {
    ASSERT_TRUE(coretest::cloudCerts().made);
    zorvapeer::ServerPeer peer(std::vector<Reply>{}, coretest::cloudCerts().service);
    ASSERT_TRUE(peer.started());
    static CommConfig cloudSchema;
    ASSERT_EQ(0, CommConfigLoadFromText(&cloudSchema, commschema::zorvaCloudSchema(),
                                        commschema::zorvaCloudMessages()));
    ZorvaAppContextInternal* core = *context();
    core->SetZorvaCloudComm(
        std::make_unique<KXWCOMMHLZORVACLOUD>(&cloudSchema, "localhost", peer.port()));

    struct Row {
        const char* account;
        const char* type;
    };
    for (const Row& row : {Row{"someone@example.test", "0"}, Row{"13800000000", "1"}}) {
        SCOPED_TRACE(row.account);
        const size_t before = peer.requests().size();
        auto* page = new AccountResetPasswordWidget(nullptr, QString::fromLatin1(row.account));
        host(page, "ZORVAAPP_ACCOUNT_RESET_PASSWORD_TITLE");
        QTest::mouseClick(page->findChild<QPushButton*>(QStringLiteral("btnVerify")),
                          Qt::LeftButton);
        ASSERT_NE(0u, page->verifyCodeRequestId());
        ASSERT_TRUE(testenv::eventually(
            [&] {
                QApplication::processEvents();
                return page->verifyCodeRequestId() == 0;
            },
            30000));
        settle();
        EXPECT_TRUE(page->findChild<QLabel*>(QStringLiteral("stMail"))->isVisible());
        page->findChild<KXSanityCheckEdit*>(QStringLiteral("verifyEdit"))
            ->lineEdit()
            ->setText(QStringLiteral("482913"));
        for (const char* name : {"passwordEdit", "confirmEdit"}) {
            page->findChild<KXSanityCheckEdit*>(QString::fromLatin1(name))
                ->lineEdit()
                ->setText(QString::fromLatin1(kNew));
        }
        settle();
        QTest::mouseClick(page->findChild<QPushButton*>(QStringLiteral("btnOK")), Qt::LeftButton);
        ASSERT_TRUE(closedWithin(30000));
        EXPECT_EQ(4, dialog_->result());

        const std::vector<zorvapeer::Seen> seen = peer.requests();
        ASSERT_EQ(before + 2, seen.size());
        const zorvapeer::Seen& code = seen[before];
        EXPECT_EQ(0u, code.path.rfind("/vurn/account/v1/passthrough", 0)) << code.path;
        EXPECT_EQ("getResetPasswordVeriCode", member(code.body, "method"));
        EXPECT_EQ(row.account, member(code.body, "cloudUserName", "requestData"));
        EXPECT_EQ("vurn-zorva", member(code.body, "appType", "requestData"));
        EXPECT_FALSE(member(code.body, "terminalUUID", "requestData").empty()) << code.body;
        const zorvapeer::Seen& reset = seen[before + 1];
        EXPECT_EQ(0u, reset.path.rfind("/vurn/account/v1/resetBusinessAccountPassword", 0))
            << reset.path;
        EXPECT_EQ(row.account, member(reset.body, "username"));
        EXPECT_EQ("482913", member(reset.body, "veriCode"));
        EXPECT_EQ(kNew, member(reset.body, "password"));
        EXPECT_EQ(row.type, member(reset.body, "accountType"));
        dialog_.reset();
    }
}

}  // namespace
