// The enter-password dialog against the recording stand-in of the application API, on an X
// server: what OK asks of the core, how the answers come back, the keys and buttons, mode 1, and
// screenshots of the main states. The password rule is the core's own schema.
#include <QApplication>
#include <QFontMetrics>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTranslator>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/appapidouble.h"
#include "support/eventually.h"
#include "support/qt_screenshots.h"
#include "tests/ui/client_resources.h"
#include "ui/account/accountpasswordlevelwidget.h"
#include "ui/account/zorvastringconstant.h"
#include "ui/app/zorvaappglobals.h"
#include "ui/kit/kxenterpassworddialog.h"
#include "ui/kit/kxpasswordlineedit.h"
#include "ui/kit/kxprogressdialog.h"

namespace {

using uitest::AppApiDouble;

constexpr char kDevice[] = "cam-0123456789abcdef";
constexpr char kGoodPassword[] = "camera-pass1";

template <class T = QWidget>
T* child(const QObject* parent, const char* name) {
    T* found = parent->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// Runs exec() while `during` acts from the dialog's own event loop; a dialog still open after
// the bound ends with -100.
int execWith(QDialog& dialog, const std::function<void()>& during) {
    QTimer::singleShot(0, &dialog, during);
    QTimer::singleShot(20000, &dialog, [&dialog] {
        if (dialog.isVisible()) {
            dialog.done(-100);
        }
    });
    return dialog.exec();
}

class EnterPasswordTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        initClientResources();
        initClientTranslations();
        translator().load(QStringLiteral("ZorvaUtility_zh.qm"), QStringLiteral(":/ZorvaUtility"),
                          QString(), QString());
        QCoreApplication::installTranslator(&translator());
        ZorvaAppGlobals::instance()->init();
    }
    static void TearDownTestSuite() { QCoreApplication::removeTranslator(&translator()); }
    static QTranslator& translator() {
        static QTranslator t;
        return t;
    }
    void SetUp() override { AppApiDouble::instance().reset(); }

    // A dialog shown and active, with its parts.
    void open(int mode, const char* deviceId = kDevice) {
        dialog_ = std::make_unique<KXEnterPasswordDialog>(deviceId, 1, mode, nullptr);
        dialog_->show();
        dialog_->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog_.get()));
        (void)QTest::qWaitForWindowActive(dialog_.get(), 2000);
        password_ = child<KXPasswordLineEdit>(dialog_.get(), "passwordEdit");
        confirm_ = child<KXPasswordLineEdit>(dialog_.get(), "confirmEdit");
        ok_ = child<QPushButton>(dialog_.get(), "btnOK");
        message_ = child<QLabel>(dialog_.get(), "labelMessage");
        level_ = child<AccountPasswordLevelWidget>(dialog_.get(), "pwdLevelWidget");
        confirmRow_ = child<QWidget>(dialog_.get(), "confirmWidget");
    }
    void typeInto(QLineEdit* edit, const QString& text) {
        QTest::mouseClick(edit, Qt::LeftButton, Qt::NoModifier, QPoint(20, 18));
        QTest::keyClicks(edit, text);
    }
    std::vector<uitest::ApiCall> checks() {
        return AppApiDouble::instance().callsOf("ZorvaAppCheckUserInfo");
    }
    // Posts the result and pumps events until the dialog has taken it.
    void answer(uint32_t id, int code, int textId) {
        ASSERT_EQ(AppApiDouble::instance().postResult(id, code, textId, 0), 0);
        ASSERT_TRUE(testenv::eventually([&] {
            QApplication::processEvents();
            return dialog_->verifyRequestId() == 0 || dialog_->result() != 0;
        }));
        QApplication::processEvents();
    }
    void settle() {
        for (int i = 0; i < 5; ++i) {
            QApplication::processEvents();
        }
    }
    QImage shot() {
        settle();
        return testenv::grabWidget(dialog_.get());
    }

    std::unique_ptr<KXEnterPasswordDialog> dialog_;
    KXPasswordLineEdit* password_ = nullptr;
    KXPasswordLineEdit* confirm_ = nullptr;
    QPushButton* ok_ = nullptr;
    QLabel* message_ = nullptr;
    AccountPasswordLevelWidget* level_ = nullptr;
    QWidget* confirmRow_ = nullptr;
};

TEST_F(EnterPasswordTest, VerifyModeEnablesOkWithTheFirstCharacter) {
    // Mode 0: no confirmation row, no message, OK off; one character turns OK on and emptying
    // the field turns it off again.
    open(0);
    EXPECT_FALSE(confirmRow_->isVisible());
    EXPECT_FALSE(message_->isVisible());
    EXPECT_FALSE(level_->isVisible());
    EXPECT_FALSE(ok_->isEnabled());
    EXPECT_EQ(child<QLineEdit>(dialog_.get(), "userNameEdit")->text(), QStringLiteral("admin"));
    EXPECT_TRUE(child<QLineEdit>(dialog_.get(), "userNameEdit")->isReadOnly());
    EXPECT_EQ(password_->echoMode(), QLineEdit::Password);
    testenv::saveShot(shot(), QStringLiteral("empty"));
    typeInto(password_, QStringLiteral("a"));
    EXPECT_TRUE(ok_->isEnabled());
    QTest::keyClick(password_, Qt::Key_Backspace);
    EXPECT_EQ(password_->text(), QString());
    EXPECT_FALSE(ok_->isEnabled());
    // A valid password in mode 0 shows no strength.
    typeInto(password_, QStringLiteral("abc123!x"));
    EXPECT_FALSE(level_->isVisible());
    EXPECT_FALSE(message_->isVisible());
}

TEST_F(EnterPasswordTest, RefusedInputSendsNothing) {
    // Five characters, by click and by Enter, and an empty field with Enter: the rule's text
    // shows and no check goes to the core.
    open(0);
    typeInto(password_, QStringLiteral("abcde"));
    EXPECT_TRUE(message_->isVisible());
    EXPECT_EQ(message_->text(), QString::fromUtf8("密码长度不足，请输入6–32位字符"));
    QTest::mouseClick(ok_, Qt::LeftButton);
    QTest::keyClick(password_, Qt::Key_Return);
    QTest::keyClick(password_, Qt::Key_Enter);
    EXPECT_TRUE(checks().empty());
    EXPECT_TRUE(dialog_->isEnabled());
    EXPECT_FALSE(dialog_->isLoading());

    password_->clear();
    QTest::keyClick(password_, Qt::Key_Return);
    EXPECT_EQ(message_->text(), QString::fromUtf8("请输入密码"));
    EXPECT_TRUE(message_->isVisible());
    EXPECT_TRUE(checks().empty());
}

TEST_F(EnterPasswordTest, OkAsksTheDeviceAndWaitsUnderTheOverlay) {
    // A valid password: the check carries the device, "admin" and the password for the UI's
    // queue, and the overlay covers the disabled dialog until the answer.
    open(0);
    typeInto(password_, QString::fromLatin1(kGoodPassword));
    EXPECT_FALSE(message_->isVisible());
    QTest::mouseClick(ok_, Qt::LeftButton);
    const std::vector<uitest::ApiCall> sent = checks();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].arguments, (std::vector<std::string>{kDevice, "admin", kGoodPassword, "0"}));
    EXPECT_EQ(dialog_->verifyRequestId(), AppApiDouble::instance().lastRequestId());
    EXPECT_NE(dialog_->verifyRequestId(), 0u);
    EXPECT_FALSE(dialog_->isEnabled());
    EXPECT_TRUE(dialog_->isLoading());
    ASSERT_NE(dialog_->loadingOverlay(), nullptr);
    EXPECT_EQ(dialog_->loadingOverlay()->geometry(),
              QRect(dialog_->mapToGlobal(QPoint(0, 0)), dialog_->size()));
    // The overlay is a window of its own above the dialog: the screen shows both.
    QTest::qWait(300);
    const QImage busy = testenv::grabScreen().copy(dialog_->frameGeometry());
    testenv::saveShot(busy, QStringLiteral("busy"));
    const QPoint middle(dialog_->width() / 2, dialog_->height() / 2);
    EXPECT_GT(testenv::colorShare(busy, QRect(middle - QPoint(16, 16), QSize(32, 32)),
                                  QColor(0x17, 0x85, 0xE6), 40),
              0.05);
    // Enter while waiting sends nothing more: the dialog takes no keys.
    QTest::keyClick(dialog_.get(), Qt::Key_Return);
    EXPECT_EQ(checks().size(), 1u);
}

TEST_F(EnterPasswordTest, OnlyTheMatchingResultEndsTheDialog) {
    // An answer with another id changes nothing; the matching one with 0 ends with 1.
    open(0);
    typeInto(password_, QString::fromLatin1(kGoodPassword));
    const int result = execWith(*dialog_, [&] {
        QTest::mouseClick(ok_, Qt::LeftButton);
        const uint32_t id = dialog_->verifyRequestId();
        ASSERT_EQ(AppApiDouble::instance().postResult(id + 7, 0, 0, 0), 0);
        ASSERT_TRUE(testenv::eventually([&] {
            QApplication::processEvents();
            KXWMsgRecord taken{};
            return ZorvaAppGlobals::instance()->takeBusMessage(static_cast<int>(id + 7),
                                                               &taken.msg) == 0;
        }));
        settle();
        EXPECT_TRUE(dialog_->isVisible());
        EXPECT_TRUE(dialog_->isLoading());
        EXPECT_EQ(dialog_->verifyRequestId(), id);
        ASSERT_EQ(AppApiDouble::instance().postResult(id, 0, 0, 0), 0);
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(dialog_->verifyRequestId(), 0u);
}

TEST_F(EnterPasswordTest, FailureShowsTheDevicesTextAndAllowsAnotherTry) {
    // A text over 15 characters is elided to the 200-pixel row with the whole text as tool tip;
    // a shorter one shows as it is. The dialog is usable again and OK sends again.
    struct Row {
        const char* tag;
        QString text;
        bool elided;
    };
    const Row rows[] = {
        {"long-error",
         QString::fromUtf8("设备返回错误：用户名或密码错误，请确认设备密码后再输入一次"), true},
        {"short-error", QString::fromUtf8("密码错误"), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.tag);
        AppApiDouble::instance().reset();
        open(0);
        typeInto(password_, QString::fromLatin1(kGoodPassword));
        QTest::mouseClick(ok_, Qt::LeftButton);
        const uint32_t id = dialog_->verifyRequestId();
        AppApiDouble::instance().storeText(41, -10, 0, row.text.toStdString());
        answer(id, -10, 41);
        EXPECT_EQ(dialog_->result(), 0);
        EXPECT_TRUE(dialog_->isVisible());
        EXPECT_TRUE(dialog_->isEnabled());
        EXPECT_FALSE(dialog_->isLoading());
        EXPECT_TRUE(message_->isVisible());
        EXPECT_EQ(message_->toolTip(), row.text);
        if (row.elided) {
            EXPECT_NE(message_->text(), row.text);
            EXPECT_TRUE(message_->text().endsWith(QChar(0x2026))) << message_->text().toStdString();
            EXPECT_TRUE(row.text.startsWith(message_->text().chopped(1)));
            EXPECT_EQ(message_->width(), 200);
            EXPECT_LE(QFontMetrics(message_->font()).horizontalAdvance(message_->text()), 200);
        } else {
            EXPECT_EQ(message_->text(), row.text);
        }
        testenv::saveShot(shot(), QString::fromLatin1(row.tag));
        QTest::mouseClick(ok_, Qt::LeftButton);
        EXPECT_EQ(checks().size(), 2u);
        EXPECT_TRUE(dialog_->isLoading());
    }
}

TEST_F(EnterPasswordTest, RefusedSubmitShowsTheCoresTextAndStaysUsable) {
    // The core refuses the request (queue full): no overlay waits for an answer that never
    // comes; the row shows the core's text of that code and OK can be pressed again.
    open(0);
    AppApiDouble::instance().scriptSubmit("ZorvaAppCheckUserInfo", -3);
    typeInto(password_, QString::fromLatin1(kGoodPassword));
    QTest::mouseClick(ok_, Qt::LeftButton);
    EXPECT_EQ(checks().size(), 1u);
    EXPECT_FALSE(dialog_->isLoading());
    EXPECT_TRUE(dialog_->isEnabled());
    EXPECT_EQ(dialog_->verifyRequestId(), 0u);
    int code = 0;
    int type = 0;
    const QString expected = ZorvaAppGlobals::instance()->errorText(-3, &code, &type);
    EXPECT_FALSE(expected.isEmpty());
    EXPECT_TRUE(message_->isVisible());
    EXPECT_EQ(message_->text(), expected);
    QTest::mouseClick(ok_, Qt::LeftButton);
    EXPECT_EQ(checks().size(), 2u);
    EXPECT_TRUE(dialog_->isLoading());
}

TEST_F(EnterPasswordTest, ChecksTheDeviceItWasOpenedFor) {
    // The caller's buffer is overwritten while the dialog runs: OK still names the device of
    // construction, kept whole up to 64 characters.
    char buffer[80] = {};
    const std::string id64 = "dev-" + std::string(60, '7');
    std::snprintf(buffer, sizeof(buffer), "%s", id64.c_str());
    open(0, buffer);
    std::memset(buffer, 'x', sizeof(buffer) - 1);
    typeInto(password_, QString::fromLatin1(kGoodPassword));
    QTest::mouseClick(ok_, Qt::LeftButton);
    const std::vector<uitest::ApiCall> sent = checks();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].arguments.at(0), id64);
}

TEST_F(EnterPasswordTest, EscapeStaysAndTheButtonsCancel) {
    // Escape is dropped; the close button and Cancel end the dialog with 0.
    for (const char* name : {"btnExit", "btnCancel"}) {
        SCOPED_TRACE(name);
        open(0);
        typeInto(password_, QStringLiteral("abc"));
        const int result = execWith(*dialog_, [&] {
            QTest::keyClick(dialog_.get(), Qt::Key_Escape);
            QTest::keyClick(password_, Qt::Key_Escape);
            settle();
            EXPECT_TRUE(dialog_->isVisible());
            QTest::mouseClick(child<QPushButton>(dialog_.get(), name), Qt::LeftButton);
        });
        EXPECT_EQ(result, 0);
        EXPECT_FALSE(dialog_->isVisible());
        EXPECT_TRUE(checks().empty());
    }
}

TEST_F(EnterPasswordTest, SetModeConfirmsAndRatesThePassword) {
    // Mode 1: the confirmation row shows and OK waits for both fields; the strength display
    // shows the level of the rule's rating (3 strong, 4 normal, 5 weak) in its colour; two
    // different texts are refused and nothing is sent.
    open(1);
    EXPECT_TRUE(confirmRow_->isVisible());
    struct Row {
        const char* password;
        const char* word;
        const char* colour;
    };
    const Row rows[] = {
        {"abc123!x", "强", "#0CAC88"},
        {"abc123", "中", "#FAB844"},
        {"abcdef", "弱", "#FF3E20"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.password);
        password_->clear();
        typeInto(password_, QString::fromLatin1(row.password));
        EXPECT_TRUE(level_->isVisible());
        QLabel* word = child<QLabel>(level_, "stMessage");
        EXPECT_EQ(word->text(), QString::fromUtf8(row.word));
        EXPECT_TRUE(word->styleSheet().contains(QLatin1String(row.colour)))
            << word->styleSheet().toStdString();
        const QImage image = testenv::grabWidget(word);
        EXPECT_GT(testenv::colorShare(image, image.rect(), QColor(QLatin1String(row.colour)), 60),
                  0.02);
    }
    EXPECT_FALSE(ok_->isEnabled());
    password_->clear();
    typeInto(password_, QStringLiteral("abc123!x"));
    typeInto(confirm_, QStringLiteral("abc123!y"));
    EXPECT_TRUE(ok_->isEnabled());
    EXPECT_EQ(message_->text(), QString::fromUtf8("两次密码不一致"));
    QTest::mouseClick(ok_, Qt::LeftButton);
    EXPECT_EQ(message_->text(), QString::fromUtf8("两次密码不一致"));
    EXPECT_TRUE(message_->isVisible());
    EXPECT_TRUE(checks().empty());
    testenv::saveShot(shot(), QStringLiteral("mismatch"));
    // The same text in both: the message goes, and still nothing is sent (no set request
    // exists) and the dialog stays usable.
    QTest::keyClick(confirm_, Qt::Key_Backspace);
    QTest::keyClicks(confirm_, QStringLiteral("x"));
    EXPECT_FALSE(message_->isVisible());
    QTest::mouseClick(ok_, Qt::LeftButton);
    EXPECT_TRUE(checks().empty());
    EXPECT_TRUE(dialog_->isEnabled());
    EXPECT_FALSE(dialog_->isLoading());
    testenv::saveShot(shot(), QStringLiteral("set-mode"));
    // An invalid password hides the strength.
    password_->clear();
    typeInto(password_, QStringLiteral("abc"));
    EXPECT_FALSE(level_->isVisible());
}

}  // namespace
