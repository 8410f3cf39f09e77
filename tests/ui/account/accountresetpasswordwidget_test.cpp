// The password reset page in its titled dialog on the stand-in of the application API (the field
// checks are the compiled-in hosted schema's): the code button with and without a name, the
// refusals while typing, the code request with its texts, web-mail link and countdown (the
// page's timer fired by the test), the reset's order of checks, its request and results, the
// ways out, and the screenshots of the page's states.
#include "tests/ui/account/accountpassword_fixture.h"

#include <QDesktopServices>
#include <QTimer>
#include <QUrl>

#include "ui/account/accountpasswordlevelwidget.h"
#include "ui/account/accountresetpasswordwidget.h"
#include "ui/kit/kxloadingbutton.h"
#include "util/base/kxwwebmail_table.h"

namespace {

using accounttest::child;

constexpr char kCode[] = "123456";
constexpr char kPassword[] = "NewPassw0rd8";

// Takes the URLs that the page hands to the desktop.
class UrlCatcher : public QObject {
    Q_OBJECT

public:
    QStringList urls;

public slots:
    void open(const QUrl& url) { urls << url.toString(); }
};

class ResetPasswordTest : public accounttest::PasswordPageTest {
protected:
    void open(const QString& account) {
        page_ = new AccountResetPasswordWidget(nullptr, account);
        host(page_, "ZORVAAPP_ACCOUNT_RESET_PASSWORD_TITLE");
        user_ = child<QLineEdit>(page_, "userNameEdit");
        code_ = child<KXSanityCheckEdit>(page_, "verifyEdit");
        password_ = child<KXSanityCheckEdit>(page_, "passwordEdit");
        confirm_ = child<KXSanityCheckEdit>(page_, "confirmEdit");
        verify_ = child<KXLoadingButton>(page_, "btnVerify");
        ok_ = child<QPushButton>(page_, "btnOK");
        quit_ = child<QPushButton>(page_, "btnQuit");
        mail_ = child<QPushButton>(page_, "btnMail");
        mailText_ = child<QLabel>(page_, "stMail");
        error_ = child<QLabel>(page_, "stAccountErrorMsg");
        level_ = child<AccountPasswordLevelWidget>(page_, "passlevelWidget");
    }
    bool userRed() const { return user_->styleSheet().contains(QStringLiteral("solid red")); }
    std::vector<uitest::ApiCall> codeRequests() {
        return callsOf("ZorvaAppCloudSendResetPasswordVeriCode");
    }
    std::vector<uitest::ApiCall> resets() { return callsOf("ZorvaAppCloudResetPassword"); }
    // A code request for the page's name, answered with that result.
    uint32_t askForCode() {
        QTest::mouseClick(verify_, Qt::LeftButton);
        settle();
        return page_->verifyCodeRequestId();
    }
    void codeAnswered(uint32_t id, int result, int textId = 0) {
        answer(id, result, textId, 0, [&] { return page_->verifyCodeRequestId() == 0; });
    }
    void fillReset(const char* account, const char* code, const char* password,
                   const char* confirm) {
        user_->setText(QString::fromUtf8(account));
        code_->lineEdit()->setText(QString::fromUtf8(code));
        password_->lineEdit()->setText(QString::fromUtf8(password));
        confirm_->lineEdit()->setText(QString::fromUtf8(confirm));
        settle();
    }

    AccountResetPasswordWidget* page_ = nullptr;
    QLineEdit* user_ = nullptr;
    KXSanityCheckEdit* code_ = nullptr;
    KXSanityCheckEdit* password_ = nullptr;
    KXSanityCheckEdit* confirm_ = nullptr;
    KXLoadingButton* verify_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* quit_ = nullptr;
    QPushButton* mail_ = nullptr;
    QLabel* mailText_ = nullptr;
    QLabel* error_ = nullptr;
    AccountPasswordLevelWidget* level_ = nullptr;
};

// Opened without a name the code button stays off until something is typed; the page as it
// opens.
TEST_F(ResetPasswordTest, CodeButtonFollowsTheName) {
    open(QString());
    EXPECT_EQ(QSize(480, 326), page_->size());
    EXPECT_FALSE(verify_->isEnabled());
    EXPECT_FALSE(mailText_->isVisible());
    EXPECT_FALSE(mail_->isVisible());
    EXPECT_FALSE(level_->isVisible());
    EXPECT_FALSE(error_->isVisible());
    EXPECT_EQ(QString::fromUtf8("获取验证码"), verify_->text());
    EXPECT_EQ(QLineEdit::Password, password_->lineEdit()->echoMode());
    EXPECT_EQ(QLineEdit::Normal, code_->lineEdit()->echoMode());
    testenv::saveShot(shot(), QStringLiteral("empty"));
    typeInto(user_, QStringLiteral("a"));
    EXPECT_TRUE(verify_->isEnabled());
    user_->clear();
    settle();
    EXPECT_FALSE(verify_->isEnabled());

    open(QStringLiteral("given@a.test"));
    EXPECT_EQ(QStringLiteral("given@a.test"), user_->text());
    EXPECT_TRUE(verify_->isEnabled());
}

// A name that is neither an e-mail address nor a mobile number: the hosted schema's text on
// leaving the field and on asking for a code, and no request.
TEST_F(ResetPasswordTest, NameThatIsNeitherMailNorPhone) {
    open(QString());
    typeInto(user_, QStringLiteral("foo"));
    QTest::mouseClick(code_->lineEdit(), Qt::LeftButton);
    settle();
    const QString text = QString::fromUtf8("请填写正确的手机或邮箱作为Quendra ID");
    EXPECT_TRUE(error_->isVisible());
    EXPECT_EQ(text, error_->text());
    EXPECT_TRUE(userRed());
    testenv::saveShot(shot(), QStringLiteral("account_error"));
    error_->hide();
    EXPECT_EQ(0u, askForCode());
    EXPECT_TRUE(error_->isVisible());
    EXPECT_EQ(text, error_->text());
    EXPECT_TRUE(codeRequests().empty());
    EXPECT_FALSE(verify_->isLoading());
}

// Typed refusals: a blank in the name, a seventh digit or a letter in the code go at once and
// the field turns red; xdotool types into the real name field.
TEST_F(ResetPasswordTest, TypedRefusals) {
    open(QString());
    ASSERT_TRUE(clickWithXdotool(user_));
    uidrive::xdotool({"type", "--delay", "30", "ab "});
    ASSERT_TRUE(uidrive::waitUntil([&] { return error_->isVisible(); }));
    EXPECT_EQ(QStringLiteral("ab"), user_->text());
    EXPECT_TRUE(userRed());
    EXPECT_EQ(QString::fromUtf8("请输入正确的手机号或邮箱地址"), error_->text());
    // The next accepted character takes the red border back.
    uidrive::xdotool({"type", "--delay", "30", "c@d.test"});
    ASSERT_TRUE(uidrive::waitUntil([&] { return user_->text() == QStringLiteral("abc@d.test"); }))
        << user_->text().toStdString();
    EXPECT_FALSE(userRed());

    typeInto(code_, QStringLiteral("1234567"));
    EXPECT_EQ(QStringLiteral("123456"), code_->lineEdit()->text());
    EXPECT_TRUE(isRed(code_));
    code_->lineEdit()->clear();
    code_->clearError();
    typeInto(code_, QStringLiteral("12a"));
    EXPECT_EQ(QStringLiteral("12"), code_->lineEdit()->text());
    EXPECT_TRUE(isRed(code_));

    typeInto(password_, QStringLiteral("ab c"));
    EXPECT_EQ(QStringLiteral("abc"), password_->lineEdit()->text());
    EXPECT_TRUE(isRed(password_));
    // Non-empty and refused (too short) shows weak; empty hides the bar.
    EXPECT_TRUE(level_->isVisible());
    EXPECT_EQ(QString::fromUtf8("弱"), child<QLabel>(level_, "stMessage")->text());
    password_->lineEdit()->clear();
    settle();
    EXPECT_FALSE(level_->isVisible());
}

// A code for an address on a domain of the web-mail table: the e-mail text with the link, which
// opens that domain's page; the countdown from 60 to 0 one tick at a time, then the button back
// 61 ticks after the answer.
TEST_F(ResetPasswordTest, CodeByMailWithLinkAndCountdown) {
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &catcher, "open");
    const std::string address = std::string("someone@") + kKXWWebmailTable[0].domain;
    open(QString::fromStdString(address));
    const uint32_t id = askForCode();
    ASSERT_NE(0u, id);
    ASSERT_EQ(1u, codeRequests().size());
    EXPECT_EQ(std::vector<std::string>{address}, codeRequests()[0].arguments);
    EXPECT_TRUE(verify_->isLoading());
    EXPECT_FALSE(verify_->isEnabled());
    EXPECT_TRUE(code_->lineEdit()->hasFocus());
    // The page's own timer is stopped the moment the answer is taken: the test fires it.
    QTimer* timer = page_->verifyCodeTimer();
    ASSERT_NE(nullptr, timer);
    bool armed = false;
    int interval = 0;
    answer(id, 0, 0, 0, [&] {
        if (page_->verifyCodeRequestId() != 0) {
            return false;
        }
        armed = timer->isActive();
        interval = timer->interval();
        timer->stop();
        return true;
    });
    EXPECT_TRUE(armed);
    EXPECT_EQ(1000, interval);
    EXPECT_FALSE(verify_->isLoading());
    EXPECT_TRUE(mailText_->isVisible());
    EXPECT_EQ(QString::fromUtf8("我们已经发送了验证码到您的邮箱"), mailText_->text());
    EXPECT_TRUE(mail_->isVisible());
    EXPECT_EQ(QString::fromUtf8("登录邮箱"), mail_->text());
    EXPECT_EQ(QString::fromUtf8("重新获取(60s)"), verify_->text());
    EXPECT_FALSE(verify_->isEnabled());
    testenv::saveShot(shot(), QStringLiteral("code_sent_countdown"));

    QTest::mouseClick(mail_, Qt::LeftButton);
    settle();
    EXPECT_EQ(QStringList{QString::fromLatin1(kKXWWebmailTable[0].url)}, catcher.urls);
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));

    for (int left = 59; left >= 0; --left) {
        timer->stop();
        QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection);
        ASSERT_EQ(QString::fromUtf8("重新获取(%1s)").arg(left), verify_->text());
        ASSERT_FALSE(verify_->isEnabled());
        ASSERT_TRUE(timer->isActive());
    }
    timer->stop();
    QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection);
    EXPECT_EQ(QString::fromUtf8("获取验证码"), verify_->text());
    EXPECT_TRUE(verify_->isEnabled());
    EXPECT_FALSE(timer->isActive());
}

// Another domain gets the e-mail text without the link; a mobile number the text ending in
// 手机; a failed request a toast, with the button back at once.
TEST_F(ResetPasswordTest, CodeTextsAndFailure) {
    open(QStringLiteral("someone@example.test"));
    codeAnswered(askForCode(), 0);
    EXPECT_EQ(QString::fromUtf8("我们已经发送了验证码到您的邮箱"), mailText_->text());
    EXPECT_TRUE(mailText_->isVisible());
    EXPECT_FALSE(mail_->isVisible());

    open(QStringLiteral("13800000000"));
    codeAnswered(askForCode(), 0);
    EXPECT_EQ(QString::fromUtf8("我们已经发送了验证码到您的手机"), mailText_->text());
    EXPECT_TRUE(mailText_->isVisible());
    EXPECT_FALSE(mail_->isVisible());

    open(QStringLiteral("13800000000"));
    uitest::AppApiDouble::instance().storeText(31, -10, 1, "该设备验证码请求次数超限");
    codeAnswered(askForCode(), -10, 31);
    EXPECT_TRUE(toastShows(QString::fromUtf8("该设备验证码请求次数超限")));
    EXPECT_FALSE(verify_->isLoading());
    EXPECT_TRUE(verify_->isEnabled());
    EXPECT_EQ(QString::fromUtf8("获取验证码"), verify_->text());
    EXPECT_FALSE(mailText_->isVisible());
    EXPECT_FALSE(page_->verifyCodeTimer()->isActive());
}

// OK checks the name, the password, the code and the confirmation in this order and stops at
// the first failure; nothing goes out until all pass.
TEST_F(ResetPasswordTest, ResetChecksInOrder) {
    struct Step {
        const char* account;
        const char* code;
        const char* password;
        const char* confirm;
        const char* text;
        const char* redField;
    };
    const Step steps[] = {
        {"foo", "", "", "", "请填写正确的手机或邮箱作为Quendra ID", nullptr},
        {"a@b.test", "", "", "", "请输入密码", "passwordEdit"},
        {"a@b.test", "", kPassword, "", "请输入验证码", "verifyEdit"},
        {"a@b.test", "12345", kPassword, "", "请输入正确的验证码", "verifyEdit"},
        {"a@b.test", kCode, kPassword, "", "请输入密码", "confirmEdit"},
        {"a@b.test", kCode, kPassword, "NewPassw0rd9", "两次密码不一致", "confirmEdit"},
    };
    open(QString());
    for (const Step& step : steps) {
        SCOPED_TRACE(step.text);
        for (KXSanityCheckEdit* field : {code_, password_, confirm_}) {
            field->clearError();
        }
        fillReset(step.account, step.code, step.password, step.confirm);
        QTest::mouseClick(ok_, Qt::LeftButton);
        settle();
        EXPECT_TRUE(error_->isVisible());
        EXPECT_EQ(QString::fromUtf8(step.text), error_->text());
        if (step.redField != nullptr) {
            EXPECT_TRUE(isRed(child<KXSanityCheckEdit>(page_, step.redField)));
        } else {
            EXPECT_TRUE(userRed());
        }
        EXPECT_EQ(QString::fromUtf8("确定"), ok_->text());
    }
    EXPECT_TRUE(resets().empty());
}

// The reset: "重置中......" while it runs, the account type 1 for an address and 2 for a mobile
// number, the new password before the code; success closes with 4, a failure shows a toast and
// "确定" again; after a second OK the first result is ignored.
TEST_F(ResetPasswordTest, ResetRequestsAndResults) {
    struct Row {
        const char* account;
        const char* type;
    };
    for (const Row& row : {Row{"a@b.test", "1"}, Row{"13800000000", "2"}}) {
        SCOPED_TRACE(row.account);
        uitest::AppApiDouble::instance().clearCalls();
        open(QString());
        fillReset(row.account, kCode, kPassword, kPassword);
        QTest::mouseClick(ok_, Qt::LeftButton);
        settle();
        ASSERT_EQ(1u, resets().size());
        EXPECT_EQ((std::vector<std::string>{row.account, row.type, kPassword, kCode}),
                  resets()[0].arguments);
        EXPECT_EQ(QString::fromUtf8("重置中......"), ok_->text());
        EXPECT_TRUE(ok_->isEnabled());
        if (row.type[0] == '1') {
            testenv::saveShot(shot(), QStringLiteral("resetting"));
        }
        const uint32_t id = page_->resetRequestId();
        ASSERT_NE(0u, id);
        answer(id, 0, 0, 0, [&] { return !dialog_->isVisible(); });
        EXPECT_EQ(4, dialog_->result());
    }

    open(QString());
    fillReset("a@b.test", kCode, kPassword, kPassword);
    QTest::mouseClick(ok_, Qt::LeftButton);
    settle();
    const uint32_t first = page_->resetRequestId();
    QTest::mouseClick(ok_, Qt::LeftButton);
    settle();
    const uint32_t second = page_->resetRequestId();
    ASSERT_NE(first, second);
    ASSERT_EQ(0, uitest::AppApiDouble::instance().postResult(first, -10, 0, 0));
    QTest::qWait(200);
    settle();
    EXPECT_TRUE(dialog_->isVisible());
    EXPECT_EQ(second, page_->resetRequestId());
    EXPECT_EQ(QString::fromUtf8("重置中......"), ok_->text());
    uitest::AppApiDouble::instance().storeText(41, -10, 1, "验证码错误");
    answer(second, -10, 41, 0, [&] { return page_->resetRequestId() == 0; });
    EXPECT_TRUE(toastShows(QString::fromUtf8("验证码错误")));
    EXPECT_EQ(QString::fromUtf8("确定"), ok_->text());
    EXPECT_TRUE(dialog_->isVisible());
}

// Quit, the title bar's close button and Escape close with 5 and send nothing.
TEST_F(ResetPasswordTest, WaysOutCloseWithFive) {
    struct Way {
        const char* name;
        std::function<void()> act;
    };
    const Way ways[] = {
        {"quit", [this] { QTest::mouseClick(quit_, Qt::LeftButton); }},
        {"close", [this] { QTest::mouseClick(closeButton(), Qt::LeftButton); }},
        {"escape", [this] { QTest::keyClick(user_, Qt::Key_Escape); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        open(QStringLiteral("a@b.test"));
        way.act();
        settle();
        EXPECT_FALSE(dialog_->isVisible());
        EXPECT_EQ(5, dialog_->result());
    }
    EXPECT_TRUE(resets().empty());
    EXPECT_TRUE(codeRequests().empty());
}

}  // namespace

#include "accountresetpasswordwidget_test.moc"
