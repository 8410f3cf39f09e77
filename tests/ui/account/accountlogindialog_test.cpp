// The sign-in dialog against the recording stand-in of the application API, on an X server with
// a window manager: the port rule, the page choice, automatic login, what a login asks of the
// core, how results show, the certificate question of a private server, keys, drags, links, the
// forgotten-password hint, and screenshots of the main states. The field rules are the core's
// own schemas, compiled into the stand-in as into the core.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <QUrl>
#include <QValidator>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/appapidouble.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/qt_screenshots.h"
#include "tests/ui/client_resources.h"
#include "tests/ui/xdotool_drive.h"
#include "ui/account/accountlogindialog.h"
#include "ui/account/accountloginlistdelegate.h"
#include "ui/account/accountresetpasswordwidget.h"
#include "ui/app/zorvaappglobals.h"
#include "ui/kit/kxpasswordlineedit.h"
#include "ui/kit/kxprogressdialog.h"
#include "ui/kit/kxsanitycheckedit.h"
#include "ui/kit/kxtitlestyledialog.h"
#include "ui/kit/kxtoastdialog.h"
#include "ui/kit/kxwarningdialog.h"
#include "ui/setting/kxpopupmsgdialog.h"

namespace {

using uitest::ApiCall;
using uitest::AppApiDouble;

// Thirty-two colon-separated hex pairs, the length of a SHA-256 digest. CertificateTrust puts this
// text on the first line of the scripted probe answer and expects it unchanged both in the
// question and in the trust call.
constexpr char kFingerprint[] =
    "3F:0A:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:"
    "DD:EE";
// Differs from kFingerprint in its first pair alone, AA instead of 3F. The "ok" case stores it as
// the trusted one, so a single differing byte must be enough to bring the question up.
constexpr char kOtherFingerprint[] =
    "AA:0A:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:"
    "DD:EE";

ZorvaAppLoginHistory_s record(const char* account, const char* code = "", const char* password = "",
                              int save = 0, int autoLogin = 0) {
    // The empty braces zero the whole struct, so fields not set below hold zero and not stack
    // garbage.
    ZorvaAppLoginHistory_s r{};
    // snprintf cuts a text that is too long for the array and still ends it with a zero byte, so a
    // row never runs over its fixed fields.
    std::snprintf(r.Account, sizeof(r.Account), "%s", account);
    std::snprintf(r.EnterpriseCode, sizeof(r.EnterpriseCode), "%s", code);
    std::snprintf(r.Password, sizeof(r.Password), "%s", password);
    r.SavePassword = save;
    r.AutoLogin = autoLogin;
    return r;
}

// Looks a widget up by object name through the whole tree below parent. A missing name or a wrong
// type is recorded as a test failure with the name, but the null is still returned, and a caller
// that goes on to use it will crash right after that message.
template <class T = QWidget>
T* child(const QObject* parent, const char* name) {
    T* found = parent->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// Records what the register link opens instead of starting a browser.
class UrlSink : public QObject {
    Q_OBJECT
public:
    // The handlers are global to the process and set per scheme, so both schemes must be taken
    // here or a link of the other one would reach the real browser. Qt finds the method by its
    // name, which is why open has to stay a slot taking one QUrl.
    UrlSink() {
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "open");
    }
    // Qt keeps a pointer to this object in its handler table. Without the unset, a link opened by
    // a later test would be sent to a destroyed sink.
    ~UrlSink() override {
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    }
    // Links in the order they were opened. Nothing empties the list, so RegisterLink checks a
    // running total: 1, then 2, then still 2, then 3.
    std::vector<QString> opened;
public slots:
    void open(const QUrl& url) { opened.push_back(url.toString()); }
};

// Fixture around one dialog and the process-wide API double. A test first prepares core(), then
// calls open(), acts on the widgets, reads callsOf() for what was asked of the core, and feeds
// results back with answer(). The order matters, because the dialog's constructor already reads
// the history and may sign in by itself.
class AccountLoginDialogTest : public testing::Test {
protected:
    // Runs once for all tests of the fixture. The translation file is read from a Qt resource
    // path, so the resources are initialised before the load, and the translator is installed
    // before any dialog makes its texts, which the tests compare in Chinese.
    static void SetUpTestSuite() {
        initClientResources();
        initClientTranslations();
        translator().load(QStringLiteral("ZorvaUtility_zh.qm"), QStringLiteral(":/ZorvaUtility"),
                          QString(), QString());
        QCoreApplication::installTranslator(&translator());
        ZorvaAppGlobals::instance()->init();
    }
    static void TearDownTestSuite() { QCoreApplication::removeTranslator(&translator()); }
    // A function-local static, because installTranslator takes no ownership: the object has to
    // stay alive for as long as the application may ask it for texts, which is until
    // TearDownTestSuite removes it.
    static QTranslator& translator() {
        static QTranslator t;
        return t;
    }
    // The double outlives the single test, so recorded calls, histories and scripted answers of
    // the previous one are dropped here, before a dialog is built that would read them.
    void SetUp() override {
        AppApiDouble::instance().reset();
        AccountLoginDialog::setWebPagesForTest(nullptr);
    }
    // The dialog goes first, while the double is still in the state the test left it in. The page
    // override is cleared even when an assertion ended the test early, so the next test does not
    // inherit it.
    void TearDown() override {
        dialog_.reset();
        AccountLoginDialog::setWebPagesForTest(nullptr);
    }
    // A reference into the double, so tests change the state in place. What the constructor reads,
    // such as histories, the stored address and the cloud flag, must be set before open();
    // deleteAnswer can be set later, since it matters at the delete call.
    AppApiDouble::CoreObjects& core() { return AppApiDouble::instance().coreObjects(); }
    // Returns a copy of the calls recorded since the last reset() or clearCalls(). It does not
    // grow with later calls, so it has to be fetched again after each action.
    std::vector<ApiCall> callsOf(const char* name) {
        return AppApiDouble::instance().callsOf(name);
    }

    // Builds a new dialog and points the members at its widgets. With show false no window
    // appears, which isolates what the constructor does by itself. A failed ASSERT returns from
    // this helper alone, not from the test, and would leave the widget pointers as they were.
    void open(int mode = 0, bool show = true) {
        // The new dialog is constructed before the assignment destroys the old one. Tests that
        // need the old one gone first, for instance before resetting the double, call
        // dialog_.reset() themselves.
        dialog_ = std::make_unique<AccountLoginDialog>(nullptr, mode);
        if (show) {
            dialog_->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog_.get()));
            dialog_->activateWindow();
            (void)QTest::qWaitForWindowActive(dialog_.get(), 2000);
        }
        ip_ = child<QLineEdit>(dialog_.get(), "lineEditServerIP");
        port_ = child<QLineEdit>(dialog_.get(), "lineEditServerPort");
        combo_ = child<QComboBox>(dialog_.get(), "comboAccount");
        // The name is typed into the combo box's own editor, so user_ lives and dies with combo_.
        // QComboBox has such an editor only while it is editable.
        user_ = combo_->lineEdit();
        passwordEdit_ = child<KXSanityCheckEdit>(dialog_.get(), "passwordCheckEidt");
        password_ = passwordEdit_->lineEdit();
        login_ = child<QPushButton>(dialog_.get(), "btnLogin");
        errorMsg_ = child<QLabel>(dialog_.get(), "stAccountErrorMsg");
        autoLogin_ = child<QCheckBox>(dialog_.get(), "btnAutoLogin");
        mainAccount_ = child<QRadioButton>(dialog_.get(), "btnQUENDRAID");
        subAccount_ = child<QRadioButton>(dialog_.get(), "btnAccount");
        stack_ = child<QStackedWidget>(dialog_.get(), "stackedWidgetMain");
    }
    // Writes all four fields whichever page is open, so on the cloud page it also fills the
    // address and port hidden there. setText reports a changed text but does not run the
    // validator, so character filtering has to be tested with real key events instead.
    void fillPrivate(const QString& ip, const QString& port, const QString& user,
                     const QString& password) {
        ip_->setText(ip);
        port_->setText(port);
        user_->setText(user);
        password_->setText(password);
    }
    // Handling one event can post another, for example a layout request after a text change, so a
    // few rounds are run. This does not wait for timers; where time has to pass, the tests use
    // qWait or eventually.
    void settle() {
        for (int i = 0; i < 5; ++i) {
            QApplication::processEvents();
        }
    }
    // The short wait after settle() gives the widgets time to repaint, so the picture shows the
    // state just reached and not the one before it.
    QImage shot() {
        settle();
        QTest::qWait(50);
        return testenv::grabWidget(dialog_.get());
    }
    // The toast popup shows that text (a toast still shown delays the next one).
    bool toastShows(const QString& text) {
        // The toast is one shared instance and may still show an earlier message, so being visible
        // is not enough: the text must match too. Polling lets the older toast run out and the
        // awaited one take its place.
        return testenv::eventually(
            [&] {
                QApplication::processEvents();
                KXToastDialog* toast = KXToastDialog::instance();
                return toast->isVisible() && toast->textLabel()->text() == text;
            },
            5000);
    }
    // The overlay may not exist or may exist hidden; both count as not shown. isVisible also needs
    // the dialog itself to be visible, so this is false for a dialog opened with show false.
    bool overlayShown() {
        return dialog_->loadingOverlay() != nullptr && dialog_->loadingOverlay()->isVisible();
    }
    // Posts a result and pumps events until the dialog took it.
    void answer(uint32_t id, int code, int textId, long long value, int stashId = 0) {
        // The value is passed on as one 64-bit number, and stashId names a text stored earlier
        // with storeText. A text must therefore be stored before the answer that refers to it, as
        // the tests do.
        ASSERT_EQ(0, AppApiDouble::instance().postResult(id, code, textId, value, {}, 0, stashId));
        // Snapshot of what the dialog waits for, taken before events are pumped. A change is the
        // sign that the answer was taken: a finished login clears the pending id, while a
        // certificate failure moves the dialog on to a probe id.
        const uint32_t before = dialog_->pendingRequestId();
        const uint32_t probe = dialog_->probeRequestId();
        testenv::eventually(
            [&] {
                QApplication::processEvents();
                // A dialog that has ended counts as well. An answer the dialog ignores changes
                // none of the three, so the wait runs to its limit and returns without failing;
                // the caller has to check the outcome itself.
                return dialog_->pendingRequestId() != before ||
                       dialog_->probeRequestId() != probe || dialog_->result() != 0;
            },
            3000);
        settle();
    }
    // Runs `act` on the next modal dialog that opens; false when none came.
    void onNextModal(std::function<void(QWidget*)> act, QString* shotPath = nullptr,
                     const QString& tag = QString()) {
        // A modal dialog runs its own event loop and blocks the code that opened it, so the
        // reaction must be armed before the action that opens the dialog. The timer then fires
        // inside that inner loop.
        auto* timer = new QTimer;
        // The handler runs after this function has returned, so the counter cannot be a local
        // captured by reference. Sharing it also lets the handler, whose own copies are const,
        // count up.
        auto tries = std::make_shared<int>(0);
        QObject::connect(timer, &QTimer::timeout, [timer, act, tries, shotPath, tag] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal == nullptr || !modal->isVisible()) {
                // Gives up after 400 ticks of 25 ms, about ten seconds, without running act. A
                // test notices this through values that act should have filled or through the
                // missing effect of its click.
                if (++*tries > 400) {
                    timer->deleteLater();
                }
                return;
            }
            // Must come before the wait below: qWait pumps events, and a timer still running would
            // fire again every 25 ms and start this handler a second time on the same dialog.
            timer->stop();
            timer->deleteLater();
            // Gives the dialog time to be drawn before the screen is grabbed and before it is
            // clicked.
            QTest::qWait(200);
            if (shotPath != nullptr) {
                *shotPath = testenv::saveShot(testenv::grabScreen(), tag);
            }
            // act has to close the dialog. If it does not, the inner event loop goes on and the
            // test step that opened the dialog never returns.
            act(modal);
        });
        timer->start(25);
    }

    std::unique_ptr<AccountLoginDialog> dialog_;
    // Widgets owned by dialog_, not by the fixture. They are set by open() and dangle after
    // dialog_.reset(), so after a reset they must not be used until the next open().
    QLineEdit* ip_ = nullptr;
    QLineEdit* port_ = nullptr;
    QComboBox* combo_ = nullptr;
    QLineEdit* user_ = nullptr;
    KXSanityCheckEdit* passwordEdit_ = nullptr;
    QLineEdit* password_ = nullptr;
    QPushButton* login_ = nullptr;
    QLabel* errorMsg_ = nullptr;
    QCheckBox* autoLogin_ = nullptr;
    QRadioButton* mainAccount_ = nullptr;
    QRadioButton* subAccount_ = nullptr;
    QStackedWidget* stack_ = nullptr;
};

// The port takes 1 to 65535 without a leading zero; the first start shows 8888 and no address.
TEST_F(AccountLoginDialogTest, PortFieldAndFirstStart) {
    // The double was just reset and stores no server address, so this is what a first start shows.
    open();
    EXPECT_EQ(QStringLiteral("8888"), port_->text());
    EXPECT_EQ(QString(), ip_->text());
    EXPECT_FALSE(login_->isEnabled());
    testenv::saveShot(shot(), QStringLiteral("private_first_start"));
    const QValidator* validator = port_->validator();
    ASSERT_NE(nullptr, validator);
    struct Case {
        const char* text;
        bool accepted;
    };
    // Only Acceptable counts as accepted. A text the validator calls Intermediate, one that could
    // still become valid, is treated like a refused one, because it must not count as a finished
    // port.
    for (const Case& c :
         {Case{"1", true}, Case{"8888", true}, Case{"65535", true}, Case{"0", false},
          Case{"01", false}, Case{"65536", false}, Case{"70000", false}, Case{"-1", false}}) {
        // validate() takes both the text and the cursor position by non-const reference, so the
        // case needs its own variables and cannot pass the literal.
        QString text = QString::fromLatin1(c.text);
        int position = text.size();
        EXPECT_EQ(c.accepted, validator->validate(text, position) == QValidator::Acceptable)
            << c.text;
    }
    // Typing cannot leave a refused value in the field.
    port_->clear();
    // The field drops a key whose result the validator calls invalid. 6, 5, 5, 3 and 6 are typed
    // in turn as 65536: the value stays in range up to 6553, the last digit would pass 65535, and
    // it is lost.
    QTest::keyClicks(port_, QStringLiteral("65536"));
    EXPECT_EQ(QStringLiteral("6553"), port_->text());
    port_->clear();
    // Here the first key is the one refused: a port cannot start with 0, so the field is still
    // empty when the 1 arrives.
    QTest::keyClicks(port_, QStringLiteral("01"));
    EXPECT_EQ(QStringLiteral("1"), port_->text());
}

// The login button needs address, port, user and password on the private page, user and
// password on the cloud page.
TEST_F(AccountLoginDialogTest, LoginButtonFollowsTheRequiredFields) {
    open();
    struct Case {
        const char* ip;
        const char* port;
        const char* user;
        const char* password;
        bool privateEnabled;
        bool cloudEnabled;
    };
    // The same rows run on both pages. Rows four and five lack the address or the port and
    // separate the pages: the button stays off on the private page and is on for the cloud page.
    // The last row is complete for both.
    const Case cases[] = {{"", "", "", "", false, false},
                          {"10.0.0.1", "8888", "admin", "", false, false},
                          {"10.0.0.1", "8888", "", "secret1", false, false},
                          {"", "8888", "admin", "secret1", false, true},
                          {"10.0.0.1", "", "admin", "secret1", false, true},
                          {"10.0.0.1", "8888", "admin", "secret1", true, true}};
    for (const Case& c : cases) {
        fillPrivate(QString::fromLatin1(c.ip), QString::fromLatin1(c.port),
                    QString::fromLatin1(c.user), QString::fromLatin1(c.password));
        // Checked without pumping events, because setText signals its change directly and the
        // button must have followed by the time fillPrivate returns.
        EXPECT_EQ(c.privateEnabled, login_->isEnabled()) << c.ip << "|" << c.port << "|" << c.user;
    }
    QTest::mouseClick(child<QWidget>(dialog_.get(), "widgetSwitchCloudLoginPage"), Qt::LeftButton);
    ASSERT_EQ(1, dialog_->loginMode());
    for (const Case& c : cases) {
        fillPrivate(QString::fromLatin1(c.ip), QString::fromLatin1(c.port),
                    QString::fromLatin1(c.user), QString::fromLatin1(c.password));
        EXPECT_EQ(c.cloudEnabled, login_->isEnabled()) << c.ip << "|" << c.port << "|" << c.user;
    }
}

// The page of the last login: no cloud flag → private; cloud with an enterprise code in the
// newest record → sub-account; cloud with an empty history → private. Heights follow the page.
TEST_F(AccountLoginDialogTest, PageChoice) {
    struct Case {
        const char* tag;
        int loginCloud;
        std::vector<ZorvaAppLoginHistory_s> cloudHistory;
        int mode;
        const char* checked;
        int stackHeight;
        int bodyHeight;
        int dialogHeight;
    };
    // The dialog is 40 higher than its body on both pages: 442 and 482, 358 and 398. The first row
    // has a cloud history but no cloud flag, which shows that the history alone does not choose
    // the page. The two cloud rows hold the same records in opposite order, so the newest one
    // decides between the account types.
    const Case cases[] = {{"no_flag", 0, {record("main@example.test")}, 0, nullptr, 124, 442, 482},
                          {"cloud_sub",
                           1,
                           {record("bob@ACME", "ACME"), record("main@example.test")},
                           1,
                           "btnAccount",
                           56,
                           358,
                           398},
                          {"cloud_main",
                           1,
                           {record("main@example.test"), record("bob@ACME", "ACME")},
                           1,
                           "btnQUENDRAID",
                           56,
                           358,
                           398},
                          {"cloud_empty", 1, {}, 0, nullptr, 124, 442, 482}};
    for (const Case& c : cases) {
        AppApiDouble::instance().reset();
        core().loginCloud = c.loginCloud;
        core().cloudHistory = c.cloudHistory;
        // Not shown, because the page has to be chosen by the constructor already. The heights can
        // be read all the same, as they are size limits and not results of a layout.
        open(0, false);
        EXPECT_EQ(c.mode, dialog_->loginMode()) << c.tag;
        EXPECT_EQ(c.mode, stack_->currentIndex()) << c.tag;
        if (c.checked != nullptr) {
            EXPECT_TRUE(child<QRadioButton>(dialog_.get(), c.checked)->isChecked()) << c.tag;
            // The front of the list is the newest record, and its full name, code part included,
            // is what the field shows.
            EXPECT_EQ(QString::fromUtf8(c.cloudHistory.front().Account), user_->text()) << c.tag;
        }
        EXPECT_EQ(c.stackHeight, stack_->maximumHeight()) << c.tag;
        EXPECT_EQ(c.bodyHeight, child<QWidget>(dialog_.get(), "widget")->maximumHeight()) << c.tag;
        // Maximum and minimum are the same number, so the height is fixed and the window manager
        // cannot resize it.
        EXPECT_EQ(c.dialogHeight, dialog_->maximumHeight()) << c.tag;
        EXPECT_EQ(c.dialogHeight, dialog_->minimumHeight()) << c.tag;
        // The core is asked for the verified mode of its page (it keeps verification on).
        const std::vector<ApiCall> modes = callsOf("ZorvaAppSetSslClientMode");
        // An assertion and not an expectation, since back() on an empty list is undefined. The
        // last call is the one compared, because it is the mode in force once the constructor is
        // done.
        ASSERT_FALSE(modes.empty()) << c.tag;
        EXPECT_EQ(std::to_string(c.mode), modes.back().arguments.at(0)) << c.tag;
        if (c.mode == 1) {
            dialog_->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog_.get()));
            testenv::saveShot(shot(), QStringLiteral("cloud_page_") + QString::fromLatin1(c.tag));
        }
        dialog_.reset();
    }
}

// Automatic login: a record that asks for it signs in once from the constructor; mode 2 shows
// the expiry title and sends nothing; mode 1 signs in with the newest record whatever it asks.
TEST_F(AccountLoginDialogTest, AutomaticLogin) {
    struct Case {
        const char* tag;
        int mode;
        int autoLogin;
        int savePassword;
        size_t logins;
        const char* password;
    };
    // "expired" carries a record that asks for automatic login and has a saved password, yet mode
    // 2 sends nothing. "forced" is the opposite: the record asks for nothing and saves nothing,
    // and mode 1 still signs in. The password column is read only in rows that expect a login.
    const Case cases[] = {{"asks", 0, 1, 1, 1, "secret1"},
                          {"does_not_ask", 0, 0, 1, 0, ""},
                          {"expired", 2, 1, 1, 0, ""},
                          {"forced", 1, 0, 0, 1, "secret1"},
                          {"forced_auto", 1, 1, 1, 1, "secret1"}};
    for (const Case& c : cases) {
        AppApiDouble::instance().reset();
        // With an address stored in the core, the constructor has all it needs to sign in. No test
        // step types anything here.
        core().serverAddressStored = true;
        core().serverAddress = "10.1.2.3";
        core().serverPort = 9443;
        // The newest record has no name and asks for automatic login, so it must be passed over
        // and not used as an empty user. "second" asks as well and guards against picking any
        // record that asks in place of the newest named one.
        core().privateHistory = {record("", "", "x", 1, 1),
                                 record("operator", "", "secret1", c.savePassword, c.autoLogin),
                                 record("second", "", "other22", 1, 1)};
        open(c.mode, false);
        const std::vector<ApiCall> logins = callsOf("ZorvaAppLoginPrivate");
        ASSERT_EQ(c.logins, logins.size()) << c.tag;
        if (c.logins == 1) {
            EXPECT_EQ("operator", logins[0].arguments.at(0)) << c.tag;
            EXPECT_EQ(c.password, logins[0].arguments.at(1)) << c.tag;
            // The window was never shown, so the overlay cannot be visible here; the pending
            // request id is what proves that the login is under way.
            EXPECT_TRUE(overlayShown() || dialog_->pendingRequestId() != 0) << c.tag;
        }
        EXPECT_EQ("operator", user_->text().toStdString()) << c.tag;
        // Compares two truths, so it fails both when mode 2 lacks the expiry title and when
        // another mode shows it.
        EXPECT_EQ(c.mode == 2, child<QLabel>(dialog_.get(), "labelTitle")->text() ==
                                   QStringLiteral("token过期，请重新登录"))
            << c.tag;
        // The box follows the record, not what the dialog did: it is ticked in "expired", where
        // nothing was sent, and clear in "forced", where a login went out.
        EXPECT_EQ(c.autoLogin != 0, autoLogin_->isChecked()) << c.tag;
        dialog_.reset();
    }
}

// What the login asks of the core on each page, and the sub-account's name@code rule.
TEST_F(AccountLoginDialogTest, RequestsOfEachPage) {
    open();
    fillPrivate(QStringLiteral("srv.test"), QStringLiteral("8443"), QStringLiteral("admin"),
                QStringLiteral("secret1"));
    autoLogin_->setChecked(true);
    QTest::mouseClick(login_, Qt::LeftButton);
    // Filters the whole call log instead of asking callsOf() twice, because the order between the
    // two functions matters: the address must reach the core before the login that uses it.
    std::vector<ApiCall> calls;
    for (const ApiCall& call : AppApiDouble::instance().calls()) {
        if (call.function == "ZorvaAppSetServerAddress" ||
            call.function == "ZorvaAppLoginPrivate") {
            calls.push_back(call);
        }
    }
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ("ZorvaAppSetServerAddress", calls[0].function);
    EXPECT_EQ((std::vector<std::string>{"srv.test", "8443"}), calls[0].arguments);
    EXPECT_EQ("ZorvaAppLoginPrivate", calls[1].function);
    // With automatic login ticked both trailing flags are 1. On the cloud page below, with the box
    // cleared, the two flags after the code are 0.
    EXPECT_EQ((std::vector<std::string>{"admin", "secret1", "1", "1"}), calls[1].arguments);
    EXPECT_TRUE(overlayShown());
    EXPECT_FALSE(dialog_->isEnabled());
    testenv::saveShot(shot(), QStringLiteral("private_waiting"));
    // A plain failure ends the request without closing the dialog. Until then the dialog is
    // disabled, and the clicks of the next part would have no effect.
    answer(dialog_->pendingRequestId(), -20, 0, 0);
    ASSERT_TRUE(dialog_->isEnabled());

    // Main account.
    QTest::mouseClick(child<QWidget>(dialog_.get(), "widgetSwitchCloudLoginPage"), Qt::LeftButton);
    ASSERT_EQ(1, dialog_->loginMode());
    user_->setText(QStringLiteral("main@example.test"));
    password_->setText(QStringLiteral("secret1"));
    autoLogin_->setChecked(false);
    QTest::mouseClick(login_, Qt::LeftButton);
    std::vector<ApiCall> cloud = callsOf("ZorvaAppLoginCloud");
    ASSERT_EQ(1u, cloud.size());
    // A main account has no enterprise code, which the double records as the text (null). This
    // differs from the empty code that "bob@" gives further down.
    EXPECT_EQ((std::vector<std::string>{"main@example.test", "secret1", "(null)", "0", "0", "1"}),
              cloud[0].arguments);
    answer(dialog_->pendingRequestId(), -20, 0, 0);

    // Sub-accounts.
    subAccount_->setChecked(true);
    struct Case {
        const char* typed;
        const char* name;
        const char* code;
    };
    // The name ends at the first @ and the code at the next one, so "a@b@c" gives a and b, and c
    // is dropped. "bob@" passes with an empty code. "bob" has no @ and is refused by the dialog
    // itself; the null name marks that row.
    for (const Case& c : {Case{"bob", nullptr, nullptr}, Case{"bob@", "bob", ""},
                          Case{"a@b@c", "a", "b"}, Case{"bob@ACME", "bob", "ACME"}}) {
        // Drops the calls of the previous row, so the counts below speak of this row alone.
        AppApiDouble::instance().clearCalls();
        user_->setText(QString::fromUtf8(c.typed));
        password_->setText(QStringLiteral("secret1"));
        QTest::mouseClick(login_, Qt::LeftButton);
        cloud = callsOf("ZorvaAppLoginCloud");
        if (c.name == nullptr) {
            EXPECT_TRUE(cloud.empty()) << c.typed;
            EXPECT_TRUE(errorMsg_->isVisible()) << c.typed;
            EXPECT_EQ(QStringLiteral("请输入正确的子账号"), errorMsg_->text()) << c.typed;
            testenv::saveShot(shot(), QStringLiteral("cloud_sub_account_refused"));
            continue;
        }
        ASSERT_EQ(1u, cloud.size()) << c.typed;
        EXPECT_EQ(c.name, cloud[0].arguments.at(0)) << c.typed;
        EXPECT_EQ(c.code, cloud[0].arguments.at(2)) << c.typed;
        EXPECT_EQ("1", cloud[0].arguments.at(5)) << c.typed;
        answer(dialog_->pendingRequestId(), -20, 0, 0);
    }
}

// Results: other ids and repeats change nothing; success ends with 1 or 5 and keeps the limit
// values; the lock-out shows only its toast; other failures the toast and the row text.
TEST_F(AccountLoginDialogTest, Results) {
    open();
    fillPrivate(QStringLiteral("10.0.0.1"), QStringLiteral("8888"), QStringLiteral("admin"),
                QStringLiteral("secret1"));
    QTest::mouseClick(login_, Qt::LeftButton);
    // Kept in a variable because the dialog clears its own copy once the answer is taken, and the
    // repeat further down needs the same id again.
    const uint32_t id = dialog_->pendingRequestId();
    ASSERT_NE(0u, id);
    // Another id: nothing.
    ASSERT_EQ(0, AppApiDouble::instance().postResult(id + 7, 0, 1, 0x100000003LL));
    // Waits by time and not with answer(), since the right outcome is that nothing changes and
    // there is no event to wait for. The foreign answer carries code 0, so a dialog that took it
    // would end with a success.
    QTest::qWait(300);
    settle();
    EXPECT_EQ(id, dialog_->pendingRequestId());
    EXPECT_TRUE(overlayShown());
    EXPECT_EQ(0, dialog_->result());

    // The lock-out: only the toast with the core's text.
    AppApiDouble::instance().storeText(41, -10, 0, "登录错误次数过多，01:02:05后重试");
    // The text was stored under 41 before this call, because the dialog looks it up while it
    // handles the answer. The value tells the lock-out from other failures that share the code
    // -10; the one below comes with -80100.
    answer(id, -10, 41, -80112);
    EXPECT_EQ(0u, dialog_->pendingRequestId());
    EXPECT_FALSE(overlayShown());
    EXPECT_FALSE(errorMsg_->isVisible());
    EXPECT_TRUE(toastShows(QStringLiteral("登录错误次数过多，01:02:05后重试")));
    // The same id again: nothing.
    answer(id, 0, 0, 0);
    // The repeat has code 0, so a dialog that did not compare ids would now have ended with 1.
    // Nothing changes here, so answer() uses its whole waiting time.
    EXPECT_EQ(0, dialog_->result());

    // Another failure: toast and the stored text in the row.
    QTest::qWait(1600);
    // The wait before this click lets the lock-out toast go away, which would otherwise hold back
    // the one expected next.
    QTest::mouseClick(login_, Qt::LeftButton);
    AppApiDouble::instance().storeText(42, -10, 0, "用户名或密码错误，您还有4次机会");
    answer(dialog_->pendingRequestId(), -10, 42, -80100);
    EXPECT_TRUE(errorMsg_->isVisible());
    EXPECT_EQ(QStringLiteral("用户名或密码错误，您还有4次机会"), errorMsg_->text());
    // The toast is general here and the stored text goes into the row, unlike the lock-out, where
    // the stored text is in the toast and the row stays hidden.
    EXPECT_TRUE(toastShows(QStringLiteral("登录失败")));
    testenv::saveShot(shot(), QStringLiteral("private_failure_row"));
    EXPECT_EQ(QStringLiteral("admin"), user_->text());
    EXPECT_EQ(QStringLiteral("secret1"), password_->text());

    // Success with the client limit.
    QTest::mouseClick(login_, Qt::LeftButton);
    // The value packs two numbers: the upper 32 bits hold 1 and the lower 32 bits hold 3.
    // getLoginLimitInfo must return them apart, as 1 and 3.
    answer(dialog_->pendingRequestId(), 0, 1, 0x100000003LL);
    EXPECT_EQ(1, dialog_->result());
    int overLimit = -1;
    int allowed = -1;
    dialog_->getLoginLimitInfo(&overLimit, &allowed);
    EXPECT_EQ(1, overLimit);
    EXPECT_EQ(3, allowed);

    // The cloud page ends with 5.
    dialog_.reset();
    // The double is reset between the two dialogs, so the second one starts from an empty core and
    // not from the calls and texts of the first.
    AppApiDouble::instance().reset();
    open();
    QTest::mouseClick(child<QWidget>(dialog_.get(), "widgetSwitchCloudLoginPage"), Qt::LeftButton);
    user_->setText(QStringLiteral("main@example.test"));
    password_->setText(QStringLiteral("secret1"));
    QTest::mouseClick(login_, Qt::LeftButton);
    answer(dialog_->pendingRequestId(), 0, 0, 0);
    EXPECT_EQ(5, dialog_->result());
}

// A core that answers before the login call has returned (a quick server on a busy machine):
// the dialog still takes the answer, on the private page and on the cloud page.
TEST_F(AccountLoginDialogTest, AnAnswerBeforeTheCallReturnedIsTaken) {
    struct Case {
        const char* function;
        bool cloud;
        int result;
    };
    const Case cases[] = {{"ZorvaAppLoginPrivate", false, 1}, {"ZorvaAppLoginCloud", true, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        dialog_.reset();
        AppApiDouble::instance().reset();
        open();
        if (c.cloud) {
            QTest::mouseClick(child<QWidget>(dialog_.get(), "widgetSwitchCloudLoginPage"),
                              Qt::LeftButton);
            user_->setText(QStringLiteral("main@example.test"));
            password_->setText(QStringLiteral("secret1"));
        } else {
            fillPrivate(QStringLiteral("10.0.0.1"), QStringLiteral("8888"), QStringLiteral("admin"),
                        QStringLiteral("secret1"));
        }
        // Must be set before the click. The double then answers while the login call is still
        // running, when the dialog has not been given the request id and cannot match the answer
        // by it yet.
        AppApiDouble::instance().scriptEarlyAnswer(c.function, 0);
        QTest::mouseClick(login_, Qt::LeftButton);
        ASSERT_EQ(1u, callsOf(c.function).size());
        const bool taken = testenv::eventually(
            [&] {
                QApplication::processEvents();
                return dialog_->result() != 0;
            },
            5000);
        // On failure the message gives both the id that was answered and the id still waited for,
        // which tells a lost answer from one matched against the wrong request.
        EXPECT_TRUE(taken) << "the answer to request " << AppApiDouble::instance().lastRequestId()
                           << " never reached the dialog; still pending: "
                           << dialog_->pendingRequestId();
        EXPECT_EQ(c.result, dialog_->result());
        // The id returned by the call must not be left as pending after its answer was already
        // used, or the dialog would wait for a second answer that never comes.
        EXPECT_EQ(0u, dialog_->pendingRequestId());
    }
}

// A login the core refuses to queue leaves nothing pending: the overlay goes at once, the toast
// and the core's text of the code show, and the next click sends again.
TEST_F(AccountLoginDialogTest, RefusedSubmitLeavesTheDialogUsable) {
    open();
    fillPrivate(QStringLiteral("10.0.0.1"), QStringLiteral("8888"), QStringLiteral("admin"),
                QStringLiteral("secret1"));
    // Makes the next login call itself return -3, so there is no request id and no later answer.
    // The second click below does get an id, so the script covers one call.
    AppApiDouble::instance().scriptSubmit("ZorvaAppLoginPrivate", -3);
    QTest::mouseClick(login_, Qt::LeftButton);
    settle();
    EXPECT_EQ(0u, dialog_->pendingRequestId());
    EXPECT_FALSE(overlayShown());
    EXPECT_TRUE(dialog_->isEnabled());
    EXPECT_TRUE(errorMsg_->isVisible());
    // The expected text comes from the same lookup the application uses, so the test checks which
    // code is shown and does not repeat the wording.
    EXPECT_EQ(ZorvaAppGlobals::instance()->errorText(-3, nullptr, nullptr), errorMsg_->text());
    QTest::mouseClick(login_, Qt::LeftButton);
    // The double also records the refused call, hence two after the second click.
    EXPECT_EQ(2u, callsOf("ZorvaAppLoginPrivate").size());
    EXPECT_NE(0u, dialog_->pendingRequestId());
}

// The certificate question of a private server: -15 probes once with the overlay kept; no
// certificate, or the one already trusted, shows the login's failure; another one asks, and OK
// trusts it and sends the same login once more while Cancel sends nothing. The cloud page never
// probes.
TEST_F(AccountLoginDialogTest, CertificateTrust) {
    struct Case {
        const char* tag;
        int probeCode;
        const char* probeText;
        const char* trusted;
        int answer;  // -1: no question expected; else the button's code
    };
    // The scripted probe text: the fingerprint on the first line and the subject on the second.
    // The table below keeps pointers into this string, so it has to live as long as the loop.
    const std::string seen = std::string(kFingerprint) + "\nCN=peer.test, O=Zorva Test";
    // In the first row the probe fails too, so there is nothing to ask about. In the second the
    // server shows the certificate already trusted, so trust cannot be the cause and asking again
    // would not help. In "ok" another one is trusted, and in "cancel" none is.
    const Case cases[] = {{"no_certificate", -15, "", nullptr, -1},
                          {"already_trusted", 0, seen.c_str(), kFingerprint, -1},
                          {"ok", 0, seen.c_str(), kOtherFingerprint, KXTitleStyleDialog::kOk},
                          {"cancel", 0, seen.c_str(), nullptr, KXTitleStyleDialog::kCancel}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        AppApiDouble::instance().reset();
        if (c.trusted != nullptr) {
            core().trustedAddress = "127.0.0.1";
            core().trustedPort = 8443;
            core().trustedFingerprint = c.trusted;
        }
        open();
        fillPrivate(QStringLiteral("127.0.0.1"), QStringLiteral("8443"), QStringLiteral("admin"),
                    QStringLiteral("secret1"));
        QTest::mouseClick(login_, Qt::LeftButton);
        // The text of the login's failure, not the probe's. The dialog has to keep it during the
        // probe, because the rows without a question show it at the end.
        AppApiDouble::instance().storeText(51, -15, 0, "网络连接失败");
        answer(dialog_->pendingRequestId(), -15, 51, 0);
        std::vector<ApiCall> probes = callsOf("ZorvaAppProbeServerCertificate");
        ASSERT_EQ(1u, probes.size());
        EXPECT_EQ((std::vector<std::string>{"127.0.0.1", "8443"}), probes[0].arguments);
        // The probe belongs to the same login attempt for the user, so the overlay must not
        // flicker off between the two requests.
        EXPECT_TRUE(overlayShown());
        const uint32_t probe = dialog_->probeRequestId();
        ASSERT_NE(0u, probe);

        QString trustShot;
        QString shownText;
        // Armed before the probe is answered, because the question opens while answer() is still
        // pumping events. The code -1 cannot be a button, so rows with it arm nothing.
        if (c.answer >= 0) {
            onNextModal(
                [&, c](QWidget* modal) {
                    for (QLabel* label : modal->findChildren<QLabel*>()) {
                        shownText += label->text() + QLatin1Char('\n');
                    }
                    auto* button = modal->findChild<QPushButton*>(
                        c.answer == KXTitleStyleDialog::kOk ? QStringLiteral("btnOK")
                                                            : QStringLiteral("btnCancel"));
                    ASSERT_NE(nullptr, button);
                    QTest::mouseClick(button, Qt::LeftButton);
                },
                c.answer == KXTitleStyleDialog::kOk ? &trustShot : nullptr,
                QStringLiteral("trust_warning"));
        }
        AppApiDouble::instance().storeText(52, 0, 0, c.probeText);
        // The text id goes along only with a successful probe; a failed one has no certificate
        // text and sends 0.
        answer(probe, c.probeCode, 0, 0, c.probeCode == 0 ? 52 : 0);
        testenv::eventually(
            [&] {
                QApplication::processEvents();
                return QApplication::activeModalWidget() == nullptr;
            },
            5000);
        settle();
        const std::vector<ApiCall> trusts = callsOf("ZorvaAppTrustServerCertificate");
        const std::vector<ApiCall> logins = callsOf("ZorvaAppLoginPrivate");
        if (c.answer < 0) {
            EXPECT_TRUE(shownText.isEmpty());
            EXPECT_TRUE(trusts.empty());
            EXPECT_EQ(1u, logins.size());
            EXPECT_FALSE(overlayShown());
            EXPECT_TRUE(errorMsg_->isVisible());
            // Both silent rows end as if there had been no probe: the login's own text shows in
            // the row, although the probe was the last to answer.
            EXPECT_EQ(QStringLiteral("网络连接失败"), errorMsg_->text());
        } else if (c.answer == KXTitleStyleDialog::kOk) {
            EXPECT_TRUE(shownText.contains(QString::fromLatin1(kFingerprint)))
                << shownText.toStdString();
            EXPECT_TRUE(shownText.contains(QStringLiteral("127.0.0.1:8443")));
            EXPECT_TRUE(shownText.contains(QStringLiteral("CN=peer.test, O=Zorva Test")));
            ASSERT_EQ(1u, trusts.size());
            EXPECT_EQ((std::vector<std::string>{"127.0.0.1", "8443", kFingerprint}),
                      trusts[0].arguments);
            ASSERT_EQ(2u, logins.size());
            // The second login must repeat the first exactly, password and flags included, since
            // the user pressed the button once and only answered the question.
            EXPECT_EQ(logins[0].arguments, logins[1].arguments);
            EXPECT_TRUE(overlayShown());
            EXPECT_FALSE(trustShot.isEmpty());
            answer(dialog_->pendingRequestId(), 0, 0, 0);
            EXPECT_EQ(1, dialog_->result());
        } else {
            // Shows that the question really came up. Without this, the missing trust call and the
            // single login would also fit a dialog that never asked.
            EXPECT_FALSE(shownText.isEmpty());
            EXPECT_TRUE(trusts.empty());
            EXPECT_EQ(1u, logins.size());
            EXPECT_FALSE(overlayShown());
            EXPECT_TRUE(dialog_->isEnabled());
            EXPECT_EQ(0, dialog_->result());
        }
        dialog_.reset();
    }

    // The cloud page: -15 is a plain failure.
    AppApiDouble::instance().reset();
    open();
    QTest::mouseClick(child<QWidget>(dialog_.get(), "widgetSwitchCloudLoginPage"), Qt::LeftButton);
    user_->setText(QStringLiteral("main@example.test"));
    password_->setText(QStringLiteral("secret1"));
    QTest::mouseClick(login_, Qt::LeftButton);
    // Same code as in the private cases, so it is the page alone that decides whether a probe
    // follows.
    answer(dialog_->pendingRequestId(), -15, 0, 0);
    EXPECT_TRUE(callsOf("ZorvaAppProbeServerCertificate").empty());
    EXPECT_FALSE(overlayShown());
    EXPECT_TRUE(errorMsg_->isVisible());
}

// Keys and the mouse: Return signs in, Escape ends with 0, the exit button with 2, and a drag
// on the background moves the frameless window.
TEST_F(AccountLoginDialogTest, KeysButtonsAndDrag) {
    open();
    fillPrivate(QStringLiteral("10.0.0.1"), QStringLiteral("8888"), QStringLiteral("admin"),
                QStringLiteral("secret1"));
    // xdotool sends the key to the X server, and it arrives wherever the focus is, so the focus is
    // put into a field of the dialog first.
    password_->setFocus();
    uidrive::xdotool({"key", "Return"});
    ASSERT_TRUE(uidrive::waitUntil([&] { return !callsOf("ZorvaAppLoginPrivate").empty(); }));
    QTest::qWait(200);
    // The wait before this leaves time for a second login to show up, as would happen if both the
    // field and the dialog's default button acted on one Return.
    EXPECT_EQ(1u, callsOf("ZorvaAppLoginPrivate").size());
    answer(dialog_->pendingRequestId(), -20, 0, 0);

    // A drag on the background, away from every field.
    const QPoint moved =
        uidrive::dragWindowBy(dialog_.get(), QPoint(30, dialog_->height() - 20), QPoint(60, 40));
    // A few pixels of tolerance, because the window manager and the stepwise pointer motion need
    // not land on the exact distance.
    EXPECT_LE(std::abs(moved.x() - 60), 3) << moved.x();
    EXPECT_LE(std::abs(moved.y() - 40), 3) << moved.y();

    // Escape is a real key as well and needs the window active, which the drag does not promise.
    dialog_->activateWindow();
    (void)QTest::qWaitForWindowActive(dialog_.get(), 2000);
    uidrive::xdotool({"key", "Escape"});
    ASSERT_TRUE(uidrive::waitUntil([&] { return !dialog_->isVisible(); }));
    EXPECT_EQ(0, dialog_->result());

    open();
    QTest::mouseClick(child<QPushButton>(dialog_.get(), "btnClose"), Qt::LeftButton);
    EXPECT_FALSE(dialog_->isVisible());
    EXPECT_EQ(2, dialog_->result());
}

// The register link: the stored server's page whatever is typed; the home page setting when
// none is stored (an empty one opens nothing and logs one line); the portal for a main account;
// nothing for a sub-account.
TEST_F(AccountLoginDialogTest, RegisterLink) {
    // Declared first, so that it takes the links before any click and is still there for the last
    // one.
    UrlSink sink;
    const AccountLoginDialog::WebPages pages{QStringLiteral("https://home.example.test/"),
                                             QStringLiteral("https://portal.example.test/")};
    AccountLoginDialog::setWebPagesForTest(&pages);
    core().serverAddressStored = true;
    core().serverAddress = "srv.test";
    core().serverPort = 8443;
    open();
    // The typed address differs from the stored one, so the URL below tells which of the two was
    // used.
    ip_->setText(QStringLiteral("typed.test"));
    port_->setText(QStringLiteral("1234"));
    QTest::mouseClick(child<QPushButton>(dialog_.get(), "btnRegister"), Qt::LeftButton);
    ASSERT_EQ(1u, sink.opened.size());
    EXPECT_EQ(QStringLiteral("https://srv.test:8443/#/register"), sink.opened[0]);
    dialog_.reset();

    core().serverAddressStored = false;
    open();
    QTest::mouseClick(child<QPushButton>(dialog_.get(), "btnRegister"), Qt::LeftButton);
    ASSERT_EQ(2u, sink.opened.size());
    EXPECT_EQ(pages.homePage, sink.opened[1]);

    const AccountLoginDialog::WebPages empty{};
    // Set after the dialog was opened and effective at the next click, so the pages are read when
    // the link is pressed and not when the dialog is built.
    AccountLoginDialog::setWebPagesForTest(&empty);
    {
        // The braces limit the capture to this one click, so the line can have come from nowhere
        // else.
        testenv::LogCapture log;
        QTest::mouseClick(child<QPushButton>(dialog_.get(), "btnRegister"), Qt::LeftButton);
        EXPECT_EQ(2u, sink.opened.size());
        EXPECT_TRUE(log.contains("no web address is set for the register link")) << log.text();
    }
    AccountLoginDialog::setWebPagesForTest(&pages);
    QTest::mouseClick(child<QWidget>(dialog_.get(), "widgetSwitchCloudLoginPage"), Qt::LeftButton);
    QTest::mouseClick(child<QPushButton>(dialog_.get(), "btnRegister"), Qt::LeftButton);
    ASSERT_EQ(3u, sink.opened.size());
    EXPECT_EQ(pages.cloudPortal, sink.opened[2]);
    subAccount_->setChecked(true);
    EXPECT_FALSE(child<QPushButton>(dialog_.get(), "btnRegister")->isVisible());
    // A hidden button takes no click, so the slot is called directly: the slot itself must refuse
    // a sub-account and not rely on the button being hidden.
    QMetaObject::invokeMethod(dialog_.get(), "slotRegisterButtonClicked");
    EXPECT_EQ(3u, sink.opened.size());
}

// Forgotten password: a cloud main account's press opens the reset page with the typed name;
// elsewhere hovering shows the hint bubble centred above the button, and leaving removes it.
TEST_F(AccountLoginDialogTest, ForgottenPassword) {
    open();
    QPushButton* forget = child<QPushButton>(dialog_.get(), "btnForgetPass");
    ASSERT_TRUE(uidrive::hoverUntil(forget, forget->rect().center(),
                                    [&] { return dialog_->hintBubble() != nullptr; }));
    // The dialog destroys the bubble when the pointer leaves the button, so this pointer is good
    // only while the hover lasts; later checks ask hintBubble() again.
    KXPopupMsgDialog* bubble = dialog_->hintBubble();
    ASSERT_TRUE(uidrive::waitUntil([&] { return bubble->isVisible(); }));
    QTest::qWait(300);
    EXPECT_EQ(QStringLiteral("若忘记密码请联系管理员"), bubble->messageLabel()->text());
    const QRect placed = bubble->geometry();
    const QPoint buttonTop = forget->mapToGlobal(QPoint(0, 0));
    // The bubble's lower edge touches the button's upper edge: its top is the button's top less
    // its own height, all in screen coordinates.
    EXPECT_EQ(buttonTop.y() - placed.height(), placed.y());
    // One pixel of tolerance, since both centres are halved as integers and may round to different
    // sides.
    EXPECT_LE(std::abs(placed.center().x() - (buttonTop.x() + forget->width() / 2)), 1);
    testenv::saveShot(testenv::grabScreen(), QStringLiteral("hint_bubble"));
    QTest::mouseClick(forget, Qt::LeftButton);
    EXPECT_EQ(nullptr, QApplication::activeModalWidget());
    // Moves the pointer to a corner of the screen, away from the button, so that a real leave
    // event is sent.
    uidrive::xdotool({"mousemove", "5", "5"});
    ASSERT_TRUE(uidrive::waitUntil([&] { return dialog_->hintBubble() == nullptr; }));

    QTest::mouseClick(child<QWidget>(dialog_.get(), "widgetSwitchCloudLoginPage"), Qt::LeftButton);
    user_->setText(QStringLiteral("main@example.test"));
    QString title;
    QString account;
    onNextModal([&](QWidget* modal) {
        if (auto* label = modal->findChild<QLabel*>(QStringLiteral("labelTitle"))) {
            title = label->text();
        }
        if (auto* page = modal->findChild<AccountResetPasswordWidget*>()) {
            account = page->accountName();
        }
        static_cast<QDialog*>(modal)->done(0);
    });
    QTest::mouseClick(forget, Qt::LeftButton);
    // The click above returns only when the reset page has been closed by the handler, so title
    // and account are filled by now. If no dialog had come, both would be empty and the checks
    // would fail.
    EXPECT_EQ(QStringLiteral("忘记密码"), title);
    EXPECT_EQ(QStringLiteral("main@example.test"), account);
    EXPECT_EQ(nullptr, dialog_->hintBubble());
}

// Typed into the real fields: a backtick in the name, or a blank on the cloud page, is an
// invalid character; Chinese passes; a blank typed into the password goes and the border turns
// red.
TEST_F(AccountLoginDialogTest, TypedCharacters) {
    open();
    const QString illegal = QStringLiteral("输入含有非法字符");
    QTest::mouseClick(user_, Qt::LeftButton);
    uidrive::xdotool({"type", "--delay", "30", "ad`m"});
    ASSERT_TRUE(uidrive::waitUntil([&] { return user_->text() == QStringLiteral("ad`m"); }));
    EXPECT_TRUE(errorMsg_->isVisible());
    EXPECT_EQ(illegal, errorMsg_->text());
    user_->clear();
    // xdotool cannot type characters outside the keyboard map of the test's X server: Qt's own
    // key events bring the Chinese text.
    for (const QChar ch : QStringLiteral("管理员")) {
        // The line edit inserts the text carried by the event and does not need a known key code,
        // so one press per character is enough.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(user_, &press);
    }
    ASSERT_EQ(QStringLiteral("管理员"), user_->text());
    EXPECT_FALSE(errorMsg_->isVisible());

    QTest::mouseClick(password_, Qt::LeftButton);
    uidrive::xdotool({"type", "--delay", "30", "ab c"});
    // The blank is taken out of a password, whereas the wrong characters in the name stay in the
    // field and are reported in the row. Hence the expected text is shorter than the typed one
    // here and the same as typed below.
    ASSERT_TRUE(uidrive::waitUntil([&] { return password_->text() == QStringLiteral("abc"); }));
    // The red border may be set on the wrapper or on the inner edit; either one satisfies the
    // test.
    EXPECT_TRUE(passwordEdit_->styleSheet().contains(QStringLiteral("red")) ||
                password_->styleSheet().contains(QStringLiteral("red")));
    testenv::saveShot(shot(), QStringLiteral("password_blank_refused"));

    QTest::mouseClick(child<QWidget>(dialog_.get(), "widgetSwitchCloudLoginPage"), Qt::LeftButton);
    user_->clear();
    QTest::mouseClick(user_, Qt::LeftButton);
    uidrive::xdotool({"type", "--delay", "30", "ab cd"});
    ASSERT_TRUE(uidrive::waitUntil([&] { return user_->text() == QStringLiteral("ab cd"); }));
    EXPECT_TRUE(errorMsg_->isVisible());
    EXPECT_EQ(illegal, errorMsg_->text());
}

// The history popup on the stand-in: rows, the delete square under the pointer, the warning,
// and what each of its buttons does.
TEST_F(AccountLoginDialogTest, HistoryPopupAndDelete) {
    core().privateHistory = {record("operator", "", "secret1", 1, 0), record("第二账号"),
                             record("third")};
    open();
    fillPrivate(QStringLiteral("10.0.0.1"), QStringLiteral("8888"), user_->text(),
                password_->text());
    ASSERT_EQ(3, combo_->count());
    combo_->showPopup();
    QAbstractItemView* view = combo_->view();
    ASSERT_TRUE(uidrive::waitUntil([&] { return view->isVisible(); }));
    const QRect row1 = view->visualRect(combo_->model()->index(1, 0));
    const QPoint square =
        view->viewport()->mapToGlobal(AccountLoginListDelegate::deleteButtonRect(row1).center());
    // Stops 40 pixels to the left first, so that the second move is a real motion onto the square;
    // a pointer that already stood there would send no move event to the list.
    uidrive::xdotool({"mousemove", QString::number(square.x() - 40), QString::number(square.y())});
    uidrive::xdotool({"mousemove", QString::number(square.x()), QString::number(square.y())});
    // The delegate draws the delete square by the pointer position it was last told, so the
    // picture is taken once that position lies in the second row.
    ASSERT_TRUE(uidrive::waitUntil(
        [&] { return row1.contains(dialog_->historyDelegate()->lastMousePosition()); }));
    QTest::qWait(300);
    testenv::saveShot(testenv::grabScreen(), QStringLiteral("history_popup"));

    // Results 1 (OK "取消") and 2 (Escape) keep the row; 0 ("删除") deletes it.
    struct Step {
        const char* button;
        size_t deletes;
        int rows;
    };
    QString warningShot;
    // The rows share one dialog and one call log, so the numbers are running totals: no delete and
    // 3 rows twice, then 1 delete and 2 rows. The deleting answer has to come last.
    for (const Step& s : {Step{"btnOK", 0, 3}, Step{"escape", 0, 3}, Step{"btnCancel", 1, 2}}) {
        onNextModal(
            [&, s](QWidget* modal) {
                if (std::strcmp(s.button, "escape") == 0) {
                    QTest::keyClick(modal, Qt::Key_Escape);
                } else {
                    QTest::mouseClick(modal->findChild<QPushButton*>(QString::fromLatin1(s.button)),
                                      Qt::LeftButton);
                }
            },
            s.deletes == 1 ? &warningShot : nullptr, QStringLiteral("delete_warning"));
        // Opens the warning and returns after it was closed, which is why the handler is armed
        // above. Index 1 is the second of the three records, so the test also catches a delete
        // that always takes the first.
        QMetaObject::invokeMethod(dialog_.get(), "slotAccountDeleteItem", Q_ARG(int, 1));
        const std::vector<ApiCall> deletes = callsOf("ZorvaAppDeleteAccount");
        ASSERT_EQ(s.deletes, deletes.size()) << s.button;
        EXPECT_EQ(s.rows, combo_->count()) << s.button;
        if (s.deletes == 1) {
            // The 0 is the private history, the same value that tells the two histories apart
            // elsewhere in the core's calls.
            EXPECT_EQ((std::vector<std::string>{"第二账号", "0"}), deletes[0].arguments);
        }
    }
    EXPECT_FALSE(warningShot.isEmpty());
    // The rows below the deleted one move up, so index 1 now names another account.
    EXPECT_EQ(QStringLiteral("third"), combo_->itemText(1));
    // A refused delete keeps the row.
    core().deleteAnswer = -1;
    onNextModal([](QWidget* modal) {
        QTest::mouseClick(modal->findChild<QPushButton*>(QStringLiteral("btnCancel")),
                          Qt::LeftButton);
    });
    // The user confirms, but the core answers -1. The list must go on showing what the core still
    // holds, so the row may leave only after a successful delete.
    QMetaObject::invokeMethod(dialog_.get(), "slotAccountDeleteItem", Q_ARG(int, 1));
    EXPECT_EQ(2, combo_->count());
}

}  // namespace

#include "accountlogindialog_test.moc"
