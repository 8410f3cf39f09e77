// The main window's sign-in, account broadcasts, login expiry and sign-out on the stand-in of
// the application API, on an X server with a window manager (screenshots of the signed-in
// window).
#include "support/case_scope.h"
#include "mainwindow/mainwindow_signin_fixture.h"

#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include "ui/kit/kxbadgenumtooltip.h"
#include "ui/kit/kxtoastdialog.h"
#include "util/base/kxwclock.h"

namespace {

using namespace signintest;

class MainWindowLoginTest : public SignInTest {};

constexpr uint32_t kBroadcastId = 0xFF000001u;

TEST_F(MainWindowLoginTest, PrivateSignInSetsUpTheWindowByPermission) {
    // Result 1: tab 2 follows the client permission, tab 3 is hidden, labelAccount shows the
    // first private history entry, the tray shows, the account information is asked with 1 and,
    // without a stored project, the window shows at once.
    for (const int permission : {1, 0}) {
        SCOPED_TRACE(permission);
        api().reset();
        api().coreObjects().account = &account;
        api().coreObjects().projectList = &tree.cache;
        api().coreObjects().anyClientPermission = permission;
        api().coreObjects().loginKind = 1;
        api().coreObjects().browserPage = 1;
        addHistory(&api().coreObjects().privateHistory, "operator7");
        addHistory(&api().coreObjects().privateHistory, "older");
        addHistory(&api().coreObjects().cloudHistory, "cloud@example");
        ZorvaMainWindow window;
        ModalDriver driver;
        ASSERT_TRUE(signIn(window, driver, ZorvaMainWindow::kSignedInPrivate));
        EXPECT_EQ(window.loginDialog(), nullptr);
        EXPECT_EQ(window.tabs()[2].bVisible, permission == 1);
        EXPECT_FALSE(window.tabs()[3].bVisible);
        EXPECT_EQ(window.findChild<QLabel*>("labelAccount")->text(), "operator7");
        EXPECT_TRUE(window.trayIcon()->isVisible());
        EXPECT_TRUE(window.isVisible());
        EXPECT_EQ(lastArgs("ZorvaAppReqCurrentAccountInfo"), "1");
        EXPECT_NE(window.accountInfoRequest(), 0u);
        EXPECT_EQ(calls("ZorvaAppGetUtilityBrowserPage"), 1u);
        EXPECT_NE(window.supportedPageRequest(), 0u);
        EXPECT_NE(window.downloadBadge(), nullptr);
        if (permission == 1) {
            testenv::saveShot(window.grab().toImage(), QStringLiteral("private"));
        }
    }
}

TEST_F(MainWindowLoginTest, WebPagesAnswerReadsTheMenuListOnlyOnSuccess) {
    // The server's web-pages answer goes to the TV-wall page's set-up (which reads the platform's
    // menu list) only when it succeeded; a late copy is ignored.
    for (const int result : {-4, 0}) {
        SCOPED_TRACE(result);
        api().reset();
        api().coreObjects().projectList = &tree.cache;
        api().coreObjects().browserPage = 1;
        ZorvaMainWindow window;
        ModalDriver driver;
        ASSERT_TRUE(signIn(window, driver, ZorvaMainWindow::kSignedInPrivate));
        const unsigned id = window.supportedPageRequest();
        ASSERT_NE(id, 0u);
        api().clearCalls();
        ASSERT_EQ(api().postResult(id, result, 0, 0), 0);
        ASSERT_TRUE(pumpUntil([&] { return window.supportedPageRequest() == 0; }));
        EXPECT_EQ(calls("ZorvaAppGetPlatformMenuList"), result == 0 ? 1u : 0u);
        ASSERT_EQ(api().postResult(id, 0, 0, 0), 0);
        QTest::qWait(100);
        EXPECT_EQ(calls("ZorvaAppGetPlatformMenuList"), result == 0 ? 1u : 0u);
        EXPECT_FALSE(window.tabs()[3].bVisible);
    }
}

TEST_F(MainWindowLoginTest, CloudSignInReadsTheCloudHistoryAndAsksNoExpiry) {
    // Result 5: the cloud history names the account, tab 2 shows (a cloud account always has
    // it), and neither the account information nor the web pages are asked.
    api().coreObjects().loginKind = 2;
    api().coreObjects().loginCloud = 1;
    addHistory(&api().coreObjects().privateHistory, "operator7");
    addHistory(&api().coreObjects().cloudHistory, "cloud@example");
    setEnterprises({{7, "East Works"}});
    ZorvaMainWindow window;
    ModalDriver driver;
    ASSERT_TRUE(signIn(window, driver, ZorvaMainWindow::kSignedInCloud));
    EXPECT_EQ(window.findChild<QLabel*>("labelAccount")->text(), "cloud@example");
    EXPECT_TRUE(window.tabs()[2].bVisible);
    EXPECT_FALSE(window.tabs()[3].bVisible);
    EXPECT_EQ(calls("ZorvaAppReqCurrentAccountInfo"), 0u);
    EXPECT_EQ(calls("ZorvaAppGetUtilityBrowserPage"), 0u);
    // The cloud road asks the enterprises; their answer names the project button.
    emit projecttreetest::manager()->signalGetEnterpriseList(1, 0, 0, 0);
    EXPECT_EQ(api().coreObjects().enterpriseName, "East Works");
    api().coreObjects().projectNameStored = true;
    api().coreObjects().projectName = "Gate";
    window.updateProjectButtonText();
    EXPECT_EQ(window.findChild<QPushButton*>("btnSwitchProject")->text(), "East Works/Gate");
    testenv::saveShot(window.grab().toImage(), QStringLiteral("cloud"));
}

TEST_F(MainWindowLoginTest, CancelledSignInClosesAndQuitsWithoutALoop) {
    // Any other result closes the window, asks the application to quit and answers false, so
    // main() runs no event loop; a second login() while the dialog is open answers false.
    ZorvaMainWindow window;
    window.show();
    ModalDriver driver;
    bool second = true;
    driver.onLogin = [&](QWidget*) { second = window.login(0); };
    bool result = true;
    bool quitRequested = false;
    QTimer::singleShot(0, testenv::caseScope(), [&] {
        result = window.firstLogin();
        QEventLoop probe;
        QTimer::singleShot(0, &probe, [&probe] { probe.exit(5); });
        // After a quit request a new loop refuses to run.
        quitRequested = probe.exec() == -1;
        QCoreApplication::exit(0);
    });
    QCoreApplication::exec();
    EXPECT_FALSE(result);
    EXPECT_FALSE(second);
    EXPECT_TRUE(quitRequested);
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(window.loginDialog(), nullptr);
    EXPECT_EQ(driver.count("login"), 1);
}

TEST_F(MainWindowLoginTest, AccountBroadcastsToastAndSignInAgain) {
    // Events 1, 8 and 9 toast their notice for 2000 ms on the current page and sign in again
    // (mode 2); 8 while the window is hidden gives no toast; 7 shows the client-limit notice
    // with its number first.
    struct Case {
        int event;
        int tab;
        bool hidden;
        const char* key;
    };
    const Case cases[] = {
        {1, 1, false, "ZORVAAPP_ACCOUNT_LOGIN_EXPIRE"},
        {1, 0, false, "ZORVAAPP_ACCOUNT_LOGIN_EXPIRE"},
        {9, 0, false, "ZORVAAPP_ACCOUNT_PERMISSION_UPDATE"},
        {8, 0, false, "ZORVAAPP_ACCOUNT_INVALID_LOGIN_TIME"},
        {8, 0, true, nullptr},
        {7, 1, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "event " << c.event << " tab " << c.tab);
        api().coreObjects().anyClientPermission = 1;
        ZorvaMainWindow window;
        ModalDriver driver;
        ASSERT_TRUE(signIn(window, driver, ZorvaMainWindow::kSignedInPrivate));
        window.tabButtonWidget()->setCurrentTab(c.tab);
        if (c.hidden) {
            window.hide();
        }
        uitest::dropToasts();
        driver.loginResults.push_back(ZorvaMainWindow::kSignedInPrivate);
        ASSERT_EQ(api().postResult(kBroadcastId, c.event, 3, 0), 0);
        ASSERT_TRUE(pumpUntil([&] { return driver.count("login") == 2; }));
        KXToastDialog* toast = KXToastDialog::instance();
        if (c.key != nullptr) {
            EXPECT_EQ(toast->textLabel()->text().toStdString(), tr(c.key));
            EXPECT_EQ(toast->timer()->interval(), ZorvaMainWindow::kAccountToastMs);
        } else {
            EXPECT_FALSE(toast->isVisible());
        }
        if (c.event == 7) {
            ASSERT_EQ(driver.seen.size(), 3u);
            EXPECT_EQ(driver.seen[1],
                      "notice:" + ZorvaStringConstant::tr("ZORVAAPP_ACCOUNT_LOGOUT_BY_CLIENT_LIMIT")
                                      .arg(3)
                                      .toStdString());
        } else {
            EXPECT_EQ(driver.count("notice:"), 0);
        }
        EXPECT_TRUE(window.isVisible());
        uitest::dropToasts();
    }
}

TEST_F(MainWindowLoginTest, OtherBroadcastsOnlyRefreshTheBadgeOrAreIgnored) {
    // Events 2 to 6, 13 and 14 refresh the message badge and nothing else; an unknown event and
    // an id without the 0xFF prefix change nothing.
    api().coreObjects().userMenus = {"queryAlarmLog"};
    ZorvaMainWindow window;
    ModalDriver driver;
    ASSERT_TRUE(signIn(window, driver, ZorvaMainWindow::kSignedInPrivate));
    window.setMessagePermission(true);
    window.createMessageBadge();
    for (const int event : {2, 3, 4, 5, 6, 13, 14}) {
        api().clearCalls();
        ASSERT_EQ(api().postResult(kBroadcastId, event, 0, 0), 0);
        EXPECT_TRUE(pumpUntil([] { return calls("ZorvaAppGetAlertMessageManager") == 1; }))
            << event;
    }
    api().clearCalls();
    ASSERT_EQ(api().postResult(kBroadcastId, 10, 0, 0), 0);
    ASSERT_EQ(api().postResult(0x01000001u, 1, 0, 0), 0);
    ASSERT_EQ(api().postResult(0x01000002u, 3, 0, 0), 0);
    QTest::qWait(200);
    EXPECT_EQ(calls("ZorvaAppGetAlertMessageManager"), 0u);
    EXPECT_EQ(driver.count("login"), 1);
    EXPECT_TRUE(window.isVisible());
}

TEST_F(MainWindowLoginTest, BroadcastClosesAnOpenEnterprisePickerFirst) {
    // A forced sign-in while the enterprise picker is open accepts the picker before the sign-in
    // dialog opens.
    api().coreObjects().loginKind = 2;
    api().coreObjects().loginCloud = 1;
    setEnterprises({{7, "East Works"}});
    ZorvaMainWindow window;
    ModalDriver driver;
    ASSERT_TRUE(signIn(window, driver, ZorvaMainWindow::kSignedInCloud));
    bool pickerOpen = false;
    bool pickerClosedBeforeLogin = false;
    QPointer<QWidget> openPicker;
    driver.leavePickerOpen = true;
    driver.onPicker = [&](QWidget* picker) {
        pickerOpen = true;
        openPicker = picker;
        driver.loginResults.push_back(ZorvaMainWindow::kSignedInCloud);
        driver.onLogin = [&](QWidget*) {
            pickerClosedBeforeLogin = openPicker.isNull() || !openPicker->isVisible();
        };
        api().postResult(kBroadcastId, 1, 0, 0);
    };
    QTest::mouseClick(window.findChild<QPushButton*>("btnSwitchProject"), Qt::LeftButton);
    EXPECT_EQ(driver.count("login"), 2);
    EXPECT_TRUE(pickerOpen);
    EXPECT_TRUE(pickerClosedBeforeLogin);
    EXPECT_EQ(window.enterprisePicker(), nullptr);
}

TEST_F(MainWindowLoginTest, ExpiryTimerFollowsTheAccountInformation) {
    // A future expiry starts the single-shot timer with its distance in ms, capped at
    // 2 147 483 647; a past one or a failed answer starts none, while a private server still
    // loads its projects; the timer's end asks the information again.
    struct Case {
        int64_t aheadSeconds;
        int result;
        int expectedMs;  // 0: no timer
    };
    const Case cases[] = {
        {100, 0, 100000},
        {-5, 0, 0},
        {100, -3, 0},
        {30LL * 24 * 3600, 0, ZorvaMainWindow::kMaxTimerMs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.aheadSeconds);
        ZorvaMainWindow window;
        ModalDriver driver;
        ASSERT_TRUE(signIn(window, driver, ZorvaMainWindow::kSignedInPrivate));
        account.GetCurrentAccountInfo()->sessionExpireAt = KXWTime() + c.aheadSeconds;
        api().clearCalls();
        ASSERT_EQ(api().postResult(window.accountInfoRequest(), c.result, 0, 0), 0);
        ASSERT_TRUE(pumpUntil([&] { return window.accountInfoRequest() == 0; }));
        EXPECT_EQ(calls("ZorvaAppLoadProjects"), 1u);
        QTimer* timer = window.expiryTimer();
        EXPECT_EQ(timer->isActive(), c.expectedMs != 0);
        if (c.expectedMs == 0) {
            continue;
        }
        EXPECT_TRUE(timer->isSingleShot());
        // The distance is measured in whole seconds, a second may pass meanwhile.
        EXPECT_LE(timer->interval(), c.expectedMs);
        EXPECT_GE(timer->interval(), c.expectedMs == ZorvaMainWindow::kMaxTimerMs
                                         ? c.expectedMs
                                         : c.expectedMs - 2000);
        api().clearCalls();
        timer->stop();
        QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection);
        EXPECT_EQ(lastArgs("ZorvaAppReqCurrentAccountInfo"), "1");
        ASSERT_NE(window.accountInfoRequest(), 0u);
        // The next answer re-arms the timer and reloads the projects.
        ASSERT_EQ(api().postResult(window.accountInfoRequest(), 0, 0, 0), 0);
        ASSERT_TRUE(pumpUntil([&] { return timer->isActive(); }));
        EXPECT_EQ(calls("ZorvaAppLoadProjects"), 1u);
    }
}

// Opens the account menu with a click on its button and clicks the sign-out entry in it.
void clickSignOut(ZorvaMainWindow& window) {
    bool clicked = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QMenu* menu = window.accountMenu();
        if (!clicked && menu->isVisible()) {
            clicked = true;
            QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier,
                              menu->actionGeometry(window.logoutAction()).center());
        }
    });
    poll.start(20);
    QTest::mouseClick(window.findChild<QPushButton*>("btnAccountMenu"), Qt::LeftButton);
    EXPECT_TRUE(clicked);
}

TEST_F(MainWindowLoginTest, SignOutFromTheAccountMenu) {
    // The menu's sign-out cancels the record downloads and signs out; its result hides the
    // window and the tray, deletes both badges and opens the sign-in dialog again; a sign-out
    // that cannot be submitted does so at once.
    for (const bool submitFails : {false, true}) {
        SCOPED_TRACE(submitFails);
        api().reset();
        api().coreObjects().projectList = &tree.cache;
        ZorvaMainWindow window;
        ModalDriver driver;
        ASSERT_TRUE(signIn(window, driver, ZorvaMainWindow::kSignedInPrivate));
        window.setMessagePermission(true);
        window.createMessageBadge();
        ASSERT_NE(window.messageBadge(), nullptr);
        ASSERT_NE(window.downloadBadge(), nullptr);
        window.tabButtonWidget()->setCurrentTab(1);
        api().clearCalls();
        if (submitFails) {
            api().scriptSubmit("ZorvaAppLogout", -1);
        }
        // The new sign-in is cancelled: the program would end there.
        driver.onLogin = [&](QWidget*) {
            EXPECT_FALSE(window.isVisible());
            EXPECT_FALSE(window.trayIcon()->isVisible());
            EXPECT_EQ(window.messageBadge(), nullptr);
            EXPECT_EQ(window.downloadBadge(), nullptr);
            EXPECT_EQ(window.currentPage(), 0);
        };
        driver.loginResults.push_back(ZorvaMainWindow::kSignedInPrivate);
        clickSignOut(window);
        ASSERT_EQ(calls("ZorvaAppCancelRecordDownloads"), 1u);
        EXPECT_EQ(lastArgs("ZorvaAppCancelRecordDownloads"), "1");
        ASSERT_EQ(calls("ZorvaAppLogout"), 1u);
        if (!submitFails) {
            EXPECT_EQ(driver.count("login"), 1);
            EXPECT_NE(window.logoutRequest(), 0u);
            ASSERT_EQ(api().postResult(window.logoutRequest(), -2, 0, 0), 0);
        }
        ASSERT_TRUE(pumpUntil([&] { return driver.count("login") == 2; }));
        EXPECT_EQ(window.logoutRequest(), 0u);
        // Signed in again: the download badge is made anew, the tray shows.
        EXPECT_NE(window.downloadBadge(), nullptr);
        EXPECT_TRUE(window.trayIcon()->isVisible());
    }
}

TEST_F(MainWindowLoginTest, TabClickSwitchesThePage) {
    // A click on the playback tab shows page 1, on the preview tab page 0 again.
    api().coreObjects().anyClientPermission = 1;
    ZorvaMainWindow window;
    ModalDriver driver;
    ASSERT_TRUE(signIn(window, driver, ZorvaMainWindow::kSignedInPrivate));
    ZorvaTabButtonWidget* tabs = window.tabButtonWidget();
    const int width = ZorvaTabButtonWidget::kTabWidth;
    QTest::mouseClick(tabs, Qt::LeftButton, Qt::NoModifier, QPoint(width + width / 2, 16));
    EXPECT_EQ(window.currentPage(), 1);
    QTest::mouseClick(tabs, Qt::LeftButton, Qt::NoModifier, QPoint(width / 2, 16));
    EXPECT_EQ(window.currentPage(), 0);
}

}  // namespace
