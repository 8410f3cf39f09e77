// The password change page in its titled dialog on the stand-in of the application API (the
// field checks are the compiled-in self-hosted schema's): what a click on OK asks of the core and
// when it asks nothing, how each result shows, the refusals while typing (Qt's key events and
// xdotool into the real fields), the buttons and keys that close the dialog, and the screenshots
// of the page's states.
#include "tests/ui/account/accountpassword_fixture.h"

#include <QKeyEvent>

#include "ui/account/accountmodifypasswordwidget.h"
#include "ui/account/accountpasswordlevelwidget.h"
#include "ui/kit/kxprogressdialog.h"

namespace {

using accounttest::child;
using accounttest::historyRecord;

constexpr char kOld[] = "Passw0rd9";
constexpr char kNew[] = "NewPassw0rd8";

class ModifyPasswordTest : public accounttest::PasswordPageTest {
protected:
    void SetUp() override {
        PasswordPageTest::SetUp();
        uitest::AppApiDouble::instance().coreObjects().privateHistory = {historyRecord("operator"),
                                                                         historyRecord("older")};
    }
    void open() {
        page_ = new AccountModifyPasswordWidget(nullptr);
        host(page_, "ZORVAAPP_ACCOUNT_MODIFY_PASSWORD_TITLE");
        oldEdit_ = child<KXSanityCheckEdit>(page_, "oldPasswordEdit");
        newEdit_ = child<KXSanityCheckEdit>(page_, "newPasswordEdit");
        confirmEdit_ = child<KXSanityCheckEdit>(page_, "confirmEdit");
        error_ = child<QLabel>(page_, "labelError");
        ok_ = child<QPushButton>(page_, "btnOK");
        exit_ = child<QPushButton>(page_, "btnExit");
        level_ = child<AccountPasswordLevelWidget>(page_, "passlevelWidget");
    }
    void fill(const char* oldPassword, const char* newPassword, const char* confirm) {
        oldEdit_->lineEdit()->setText(QString::fromUtf8(oldPassword));
        newEdit_->lineEdit()->setText(QString::fromUtf8(newPassword));
        confirmEdit_->lineEdit()->setText(QString::fromUtf8(confirm));
        settle();
    }
    std::vector<uitest::ApiCall> changes() { return callsOf("ZorvaAppModifyOwnPassword"); }
    bool overlayShown() {
        return page_->loadingOverlay() != nullptr && page_->loadingOverlay()->isVisible();
    }
    // OK clicked with acceptable fields; the request id it stored.
    uint32_t submitGood() {
        fill(kOld, kNew, kNew);
        QTest::mouseClick(ok_, Qt::LeftButton);
        settle();
        return page_->modifyRequestId();
    }

    AccountModifyPasswordWidget* page_ = nullptr;
    KXSanityCheckEdit* oldEdit_ = nullptr;
    KXSanityCheckEdit* newEdit_ = nullptr;
    KXSanityCheckEdit* confirmEdit_ = nullptr;
    QLabel* error_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* exit_ = nullptr;
    AccountPasswordLevelWidget* level_ = nullptr;
};

// The page as it opens: the old field focused, the bar and the error hidden; then an empty old
// password and OK: the old field red with the schema's text, and nothing is sent.
TEST_F(ModifyPasswordTest, EmptyOldPasswordAndOk) {
    open();
    EXPECT_EQ(QSize(480, 282), page_->size());
    EXPECT_TRUE(oldEdit_->lineEdit()->hasFocus());
    EXPECT_FALSE(level_->isVisible());
    EXPECT_FALSE(error_->isVisible());
    EXPECT_EQ(QLineEdit::Password, oldEdit_->lineEdit()->echoMode());
    testenv::saveShot(shot(), QStringLiteral("empty"));

    QTest::mouseClick(ok_, Qt::LeftButton);
    settle();
    EXPECT_TRUE(isRed(oldEdit_));
    EXPECT_TRUE(error_->isVisible());
    EXPECT_EQ(QString::fromUtf8("请输入密码"), error_->text());
    EXPECT_TRUE(changes().empty());
    EXPECT_TRUE(dialog_->isVisible());
    testenv::saveShot(shot(), QStringLiteral("field_error"));
}

// Typing: a 33rd character or a space goes at once with its text; five characters leave the bar
// hidden and show the too-short text on leaving; a differing confirmation shows the mismatch on
// leaving and on OK.
TEST_F(ModifyPasswordTest, TypingAndLeavingFields) {
    open();
    const QString thirtyTwo = QStringLiteral("abcdefgh12345678abcdefgh12345678");
    newEdit_->lineEdit()->setText(thirtyTwo);
    typeInto(newEdit_, QStringLiteral("X"));
    EXPECT_EQ(thirtyTwo, newEdit_->lineEdit()->text());
    EXPECT_TRUE(isRed(newEdit_));
    EXPECT_TRUE(error_->isVisible());
    EXPECT_EQ(QString::fromUtf8("最多输入32位字符"), error_->text());

    typeInto(oldEdit_, QStringLiteral("ab c"));
    EXPECT_EQ(QStringLiteral("abc"), oldEdit_->lineEdit()->text());
    EXPECT_TRUE(isRed(oldEdit_));
    EXPECT_EQ(QString::fromUtf8("密码中不能包含特殊字符"), error_->text());

    newEdit_->lineEdit()->clear();
    typeInto(newEdit_, QStringLiteral("abcde"));
    EXPECT_FALSE(level_->isVisible());
    EXPECT_FALSE(error_->isVisible());
    QTest::mouseClick(confirmEdit_->lineEdit(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(error_->isVisible());
    EXPECT_EQ(QString::fromUtf8("密码长度不足，请输入6–32位字符"), error_->text());

    newEdit_->lineEdit()->setText(QStringLiteral("abc123x"));
    typeInto(confirmEdit_, QStringLiteral("abc123y"));
    QTest::mouseClick(oldEdit_->lineEdit(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(isRed(confirmEdit_));
    EXPECT_EQ(QString::fromUtf8("两次密码不一致"), error_->text());
    oldEdit_->lineEdit()->setText(QString::fromLatin1(kOld));
    settle();
    QTest::mouseClick(ok_, Qt::LeftButton);
    settle();
    EXPECT_TRUE(error_->isVisible());
    EXPECT_EQ(QString::fromUtf8("两次密码不一致"), error_->text());
    EXPECT_TRUE(changes().empty());
}

// xdotool types into the real fields: a blank and a Chinese text never stay, the bar follows
// the new password's strength.
TEST_F(ModifyPasswordTest, TypedWithXdotool) {
    open();
    QLineEdit* edit = newEdit_->lineEdit();
    ASSERT_TRUE(clickWithXdotool(edit));
    uidrive::xdotool({"type", "--delay", "30", "abc 123"});
    // The field's text is a password: a failure does not print it.
    ASSERT_TRUE(uidrive::waitUntil([&] { return edit->text() == QStringLiteral("abc123"); }));
    EXPECT_TRUE(isRed(newEdit_));
    EXPECT_TRUE(level_->isVisible());
    EXPECT_EQ(QString::fromUtf8("中"), child<QLabel>(level_, "stMessage")->text());
    // xdotool cannot type outside the keyboard map of the test's X server: Qt's own key event
    // brings the Chinese character, which the rule refuses like any non-ASCII byte.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString::fromUtf8("密"));
    QApplication::sendEvent(edit, &press);
    settle();
    EXPECT_EQ(QStringLiteral("abc123"), edit->text());
    EXPECT_EQ(QString::fromUtf8("密码中不能包含特殊字符"), error_->text());
}

// Success: the newest record of the mode's history and both passwords go to the core, the
// overlay shows until the answer, then the success toast and the dialog's result 1.
TEST_F(ModifyPasswordTest, SuccessClosesWithOne) {
    open();
    const uint32_t id = submitGood();
    ASSERT_NE(0u, id);
    const std::vector<uitest::ApiCall> sent = changes();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ((std::vector<std::string>{"operator", kOld, kNew}), sent[0].arguments);
    ASSERT_FALSE(callsOf("ZorvaAppGetLoginHistoryList").empty());
    EXPECT_EQ((std::vector<std::string>{"0"}),
              callsOf("ZorvaAppGetLoginHistoryList").back().arguments);
    EXPECT_TRUE(overlayShown());
    answer(id, 0, 0, 0, [&] { return !dialog_->isVisible(); });
    EXPECT_TRUE(toastShows(QString::fromUtf8("修改密码成功")));
    EXPECT_EQ(1, dialog_->result());
    EXPECT_FALSE(overlayShown());
}

// A core that answers before the change request's call has returned (a quick server on a busy
// machine): the page still takes the answer and the dialog closes with 1.
TEST_F(ModifyPasswordTest, AnAnswerBeforeTheCallReturnedIsTaken) {
    open();
    uitest::AppApiDouble::instance().scriptEarlyAnswer("ZorvaAppModifyOwnPassword", 0);
    submitGood();
    ASSERT_EQ(1u, changes().size());
    const bool closed = testenv::eventually(
        [&] {
            QApplication::processEvents();
            return !dialog_->isVisible();
        },
        5000);
    EXPECT_TRUE(closed) << "the answer to request "
                        << uitest::AppApiDouble::instance().lastRequestId()
                        << " never reached the page; still waiting for "
                        << page_->modifyRequestId();
    EXPECT_EQ(1, dialog_->result());
    EXPECT_FALSE(overlayShown());
}

// A cloud sign-in takes the cloud history's newest record.
TEST_F(ModifyPasswordTest, CloudModeTakesTheCloudHistory) {
    uitest::AppApiDouble::instance().coreObjects().loginCloud = 1;
    uitest::AppApiDouble::instance().coreObjects().cloudHistory = {historyRecord("main@a.test")};
    open();
    ASSERT_NE(0u, submitGood());
    ASSERT_EQ(1u, changes().size());
    EXPECT_EQ("main@a.test", changes()[0].arguments[0]);
}

// The server's -20601: the original-password text and the old field red; OK does nothing until
// a field is typed into, then sends again. Any other failure shows the core's text.
TEST_F(ModifyPasswordTest, FailuresKeepThePageOpen) {
    open();
    const uint32_t first = submitGood();
    ASSERT_NE(0u, first);
    answer(first, -10, 11, -20601, [&] { return page_->modifyRequestId() == 0; });
    EXPECT_TRUE(dialog_->isVisible());
    EXPECT_FALSE(overlayShown());
    EXPECT_TRUE(isRed(oldEdit_));
    EXPECT_TRUE(error_->isVisible());
    EXPECT_EQ(QString::fromUtf8("原密码错误"), error_->text());
    testenv::saveShot(shot(), QStringLiteral("origin_password_wrong"));
    // Return presses OK without moving the focus: with the error flag set nothing goes out.
    QTest::keyClick(page_, Qt::Key_Return);
    settle();
    EXPECT_EQ(1u, changes().size());

    typeInto(oldEdit_, QStringLiteral("x"));
    EXPECT_FALSE(page_->hasInputError());
    QTest::mouseClick(ok_, Qt::LeftButton);
    settle();
    ASSERT_EQ(2u, changes().size());
    const uint32_t second = page_->modifyRequestId();
    ASSERT_NE(0u, second);
    uitest::AppApiDouble::instance().storeText(21, -10, 1, "网络异常，请稍后重试");
    answer(second, -10, 21, -20002, [&] { return page_->modifyRequestId() == 0; });
    EXPECT_TRUE(dialog_->isVisible());
    EXPECT_EQ(QString::fromUtf8("网络异常，请稍后重试"), error_->text());
    // A result of another request changes nothing.
    fill(kOld, kNew, kNew);
    QTest::mouseClick(ok_, Qt::LeftButton);
    settle();
    const uint32_t third = page_->modifyRequestId();
    ASSERT_NE(0u, third);
    ASSERT_EQ(0, uitest::AppApiDouble::instance().postResult(third + 7, 0, 0, 0));
    QTest::qWait(200);
    settle();
    EXPECT_EQ(third, page_->modifyRequestId());
    EXPECT_TRUE(dialog_->isVisible());
}

// A change the core refuses to queue shows its text at once and leaves no overlay.
TEST_F(ModifyPasswordTest, RefusedSubmitShowsAtOnce) {
    uitest::AppApiDouble::instance().scriptSubmit("ZorvaAppModifyOwnPassword", -3);
    open();
    fill(kOld, kNew, kNew);
    QTest::mouseClick(ok_, Qt::LeftButton);
    settle();
    EXPECT_EQ(0u, page_->modifyRequestId());
    EXPECT_FALSE(overlayShown());
    EXPECT_TRUE(error_->isVisible());
    EXPECT_EQ(ZorvaAppGlobals::instance()->errorText(-3, nullptr, nullptr), error_->text());
}

// Without a login history there is no account to pass: nothing is sent, the overlay goes and
// the failure text shows.
TEST_F(ModifyPasswordTest, EmptyHistorySendsNothing) {
    uitest::AppApiDouble::instance().coreObjects().privateHistory.clear();
    open();
    EXPECT_EQ(0u, submitGood());
    EXPECT_TRUE(changes().empty());
    EXPECT_FALSE(overlayShown());
    EXPECT_TRUE(error_->isVisible());
    EXPECT_EQ(QString::fromUtf8("修改密码失败，请重试"), error_->text());
    EXPECT_TRUE(dialog_->isVisible());
}

// Escape, the title bar's close button and the page's exit button close with 2 and send
// nothing; Return presses OK.
TEST_F(ModifyPasswordTest, ClosingAndReturn) {
    struct Way {
        const char* name;
        std::function<void()> act;
    };
    const Way ways[] = {
        {"escape", [this] { QTest::keyClick(oldEdit_->lineEdit(), Qt::Key_Escape); }},
        {"close", [this] { QTest::mouseClick(closeButton(), Qt::LeftButton); }},
        {"exit", [this] { QTest::mouseClick(exit_, Qt::LeftButton); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        open();
        fill(kOld, kNew, kNew);
        way.act();
        settle();
        EXPECT_FALSE(dialog_->isVisible());
        EXPECT_EQ(2, dialog_->result());
        EXPECT_TRUE(changes().empty());
    }
    open();
    fill(kOld, kNew, kNew);
    QTest::keyClick(confirmEdit_->lineEdit(), Qt::Key_Return);
    settle();
    EXPECT_EQ(1u, changes().size());
}

}  // namespace
