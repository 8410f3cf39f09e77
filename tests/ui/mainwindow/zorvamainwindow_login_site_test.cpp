// The main road of the sign-in over the real core against the simulated site, on an X server with
// a window manager: the sign-in dialog typed into and confirmed, the site's certificate trusted
// at the question, the window with the site's account and project and its regions loaded; then
// the sign-out from the account menu, which hides the window and the tray and asks again.
//
// realcore.h before any Qt header.
#include "support/case_scope.h"
#include "tests/ui/support/realcore.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <algorithm>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "support/eventually.h"
#include "support/qt_screenshots.h"
#include "tests/ui/client_resources.h"
#include "ui/account/accountlogindialog.h"
#include "ui/app/zorvaappglobals.h"
#include "ui/devicetree/zorvadevicemanager.h"
#include "ui/kit/kxpasswordlineedit.h"
#include "ui/kit/kxsanitycheckedit.h"
#include "ui/kit/kxtitlestyledialog.h"
#include "ui/mainwindow/zorvamainwindow.h"
#include "support/gui_stall_detector.h"

namespace {

ZorvaAppContext* context() {
    return ZorvaAppGlobals::instance()->appContext();
}

class MainWindowSiteTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        initClientResources();
        QApplication::setQuitOnLastWindowClosed(false);
        initClientTranslations();
        static QTranslator translator;
        translator.load(QStringLiteral("ZorvaUtility_zh.qm"), QStringLiteral(":/ZorvaUtility"));
        QCoreApplication::installTranslator(&translator);
        ASSERT_EQ(uitest::startRealCore(), 0);
    }
    static void TearDownTestSuite() { uitest::stopRealCore(); }
};

// Types into one field of the dialog as a user would.
void typeInto(QLineEdit* edit, const std::string& text) {
    ASSERT_NE(edit, nullptr);
    edit->clear();
    QTest::keyClicks(edit, QString::fromStdString(text));
}

TEST_F(MainWindowSiteTest, SignInShowsTheSiteThenSignOutAsksAgain) {
    // The site's user and password typed and OK clicked, the certificate question answered with
    // OK: the window shows the account and the site's project, and the device manager loads its
    // regions; sign-out hides the window and the tray and opens the sign-in dialog again.
    testenv::allowStall(
        2000, "the web engine makes the TV-wall page's profile and page and starts its load",
        "ZorvaWebWidget");
    uitest::SimulatedSiteServer server;
    ASSERT_TRUE(server.ready()) << server.site().output();
    const int port = server.site().httpsPort();
    // The certificate is not trusted yet: the user is asked.
    ASSERT_EQ(ZorvaAppTrustServerCertificate(context(), "127.0.0.1", port, ""), 0);

    ZorvaDeviceManager* manager = ZorvaAppGlobals::instance()->deviceManager();
    QSignalSpy regionsLoaded(manager, &ZorvaDeviceManager::signalLoadDeviceStop);
    ZorvaMainWindow window;

    int dialogs = 0;
    bool typed = false;
    bool trusted = false;
    bool hiddenAtSecondDialog = false;
    bool trayHiddenAtSecondDialog = false;
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || !modal->isVisible()) {
            return;
        }
        if (auto* dialog = qobject_cast<AccountLoginDialog*>(modal)) {
            if (dialogs == 1 && typed) {
                return;
            }
            if (dialogs == 1 && !typed) {
                typed = true;
                typeInto(dialog->findChild<QLineEdit*>("lineEditServerIP"), "127.0.0.1");
                typeInto(dialog->findChild<QLineEdit*>("lineEditServerPort"), std::to_string(port));
                typeInto(dialog->findChild<QComboBox*>("comboAccount")->lineEdit(),
                         server.site().account());
                typeInto(dialog->findChild<KXSanityCheckEdit*>("passwordCheckEidt")->lineEdit(),
                         server.site().password());
                testenv::saveShot(testenv::grabScreen(), QStringLiteral("typed"));
                QTest::mouseClick(dialog->findChild<QPushButton*>("btnLogin"), Qt::LeftButton);
                return;
            }
            return;
        }
        if (auto* question = qobject_cast<KXTitleStyleDialog*>(modal)) {
            if (!trusted) {
                trusted = true;
                QTest::mouseClick(question->findChild<QPushButton*>("btnOK"), Qt::LeftButton);
            }
        }
    });
    // Counts the sign-in dialogs as they open; the second is the one after the sign-out.
    QTimer opened;
    QPointer<QWidget> lastDialog;
    QObject::connect(&opened, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<AccountLoginDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || dialog == lastDialog || !dialog->isVisible()) {
            return;
        }
        lastDialog = dialog;
        ++dialogs;
        if (dialogs == 2) {
            hiddenAtSecondDialog = !window.isVisible();
            trayHiddenAtSecondDialog = !window.trayIcon()->isVisible();
            testenv::saveShot(testenv::grabScreen(), QStringLiteral("signedout"));
            // Cancelling ends the program: here it ends the test's event loop.
            dialog->done(0);
        }
    });
    driver.start(50);
    opened.start(20);

    ASSERT_TRUE(window.firstLogin());
    EXPECT_TRUE(typed);
    EXPECT_TRUE(trusted);
    ASSERT_TRUE(testenv::eventually([&] {
        QApplication::processEvents();
        return window.isVisible();
    }));
    EXPECT_EQ(window.findChild<QLabel*>("labelAccount")->text().toStdString(),
              server.site().account());
    EXPECT_TRUE(window.trayIcon()->isVisible());
    QPushButton* projectButton = window.findChild<QPushButton*>("btnSwitchProject");
    ASSERT_TRUE(testenv::eventually([&] {
        QApplication::processEvents();
        return projectButton->text() == QStringLiteral("Harbour Depot");
    })) << projectButton->text().toStdString();
    ASSERT_TRUE(testenv::eventually([&] {
        QApplication::processEvents();
        for (const QList<QVariant>& args : regionsLoaded) {
            if (args.value(0).toBool()) {
                return true;
            }
        }
        return false;
    }));
    const std::vector<std::string> methods = server.site().requestMethods();
    EXPECT_NE(std::find(methods.begin(), methods.end(), "login"), methods.end())
        << server.site().requestLogText();
    QTest::qWait(500);
    testenv::saveShot(testenv::grabScreen(), QStringLiteral("signedin"));

    // Sign-out from the account menu: the click runs inside the application's loop, which the
    // cancelled sign-in dialog after it ends.
    bool menuClicked = false;
    QTimer menuDriver;
    QObject::connect(&menuDriver, &QTimer::timeout, [&] {
        QMenu* menu = window.accountMenu();
        if (!menuClicked && menu->isVisible()) {
            menuClicked = true;
            QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier,
                              menu->actionGeometry(window.logoutAction()).center());
        }
    });
    menuDriver.start(20);
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    bound.start(60000);
    QTimer::singleShot(0, testenv::caseScope(), [&] {
        QTest::mouseClick(window.findChild<QPushButton*>("btnAccountMenu"), Qt::LeftButton);
    });
    const int code = QCoreApplication::exec();
    EXPECT_NE(code, 99) << "the sign-out did not end within 60 s";
    EXPECT_TRUE(menuClicked);
    EXPECT_EQ(dialogs, 2);
    EXPECT_TRUE(hiddenAtSecondDialog);
    EXPECT_TRUE(trayHiddenAtSecondDialog);
    const std::vector<std::string> after = server.site().requestMethods();
    EXPECT_NE(std::find(after.begin(), after.end(), "logout"), after.end())
        << server.site().requestLogText();
}

}  // namespace
