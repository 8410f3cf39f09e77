// The main window's tray icon on an X server with openbox and a tray host (trayer): closing
// into the tray, Alt+F4 with the option on and off, and a click on the icon bringing the window
// back.
#include <QApplication>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "support/peer_process.h"
#include "support/case_scope.h"
#include "support/qt_screenshots.h"
#include "tests/ui/client_resources.h"
#include "tests/ui/xdotool_drive.h"
#include "ui/app/zorvaappglobals.h"
#include "ui/mainwindow/zorvamainwindow.h"

namespace {

using uidrive::clickUntil;
using uidrive::waitUntil;
using uidrive::xdotool;

class MainWindowTrayWmTest : public testing::Test {
protected:
    void SetUp() override {
        QApplication::setQuitOnLastWindowClosed(false);
        initClientResources();
        {
            // The outside program's start is the test's own wait.
            const testenv::OwnWait ownWait;
            m_trayHost.start(QStringLiteral("trayer"),
                             {"--edge", "top", "--align", "right", "--widthtype", "request",
                              "--height", "24", "--SetDockType", "true", "--expand", "true"});
            ASSERT_TRUE(m_trayHost.waitForStarted(5000));
        }
        ASSERT_TRUE(waitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000));
    }
    void TearDown() override {
        m_trayHost.terminate();
        // The outside program's run is the test's own wait.
        const testenv::OwnWait ownWait;
        if (!m_trayHost.waitForFinished(5000)) {
            m_trayHost.kill();
            m_trayHost.waitForFinished(5000);
        }
    }
    QProcess m_trayHost;
};

// The middle of the icon where the tray host shows it; a null point until it does.
QPoint iconCentre(QSystemTrayIcon* icon) {
    const QRect where = icon->geometry();
    return where.isValid() && !where.isEmpty() ? where.center() : QPoint();
}

TEST_F(MainWindowTrayWmTest, ClosingHidesIntoTheTrayAndAClickRestores) {
    // With the option on, a close and Alt+F4 hide the window (hidden-to-tray 1); a single
    // click on the icon shows a hidden window again and restores a minimised one.
    ZorvaMainWindow window;
    window.setCloseToTray(1);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.trayIcon()->show();
    ASSERT_TRUE(waitUntil([&] { return !iconCentre(window.trayIcon()).isNull(); }, 10000));
    testenv::saveShot(testenv::grabScreen(), QStringLiteral("tray_shown"));

    window.QWidget::close();
    EXPECT_TRUE(waitUntil([&] { return !window.isVisible(); }));
    EXPECT_EQ(ZorvaAppGlobals::instance()->isHiddenToTray(), 1);
    EXPECT_TRUE(clickUntil([&] { return iconCentre(window.trayIcon()); },
                           [&] { return window.isVisible(); }));
    EXPECT_EQ(ZorvaAppGlobals::instance()->isHiddenToTray(), 0);

    // Alt+F4 through the window manager.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    ASSERT_TRUE(waitUntil([&] { return window.isActiveWindow(); }, 10000));
    xdotool({"key", "alt+F4"});
    EXPECT_TRUE(waitUntil([&] { return !window.isVisible(); }, 10000));
    EXPECT_TRUE(clickUntil([&] { return iconCentre(window.trayIcon()); },
                           [&] { return window.isVisible(); }));

    window.showMinimized();
    ASSERT_TRUE(waitUntil([&] { return window.isMinimized(); }, 10000));
    EXPECT_TRUE(clickUntil([&] { return iconCentre(window.trayIcon()); },
                           [&] { return !window.isMinimized() && window.isVisible(); }));
    testenv::saveShot(testenv::grabScreen(), QStringLiteral("restored"));
}

TEST_F(MainWindowTrayWmTest, AltF4WithTheOptionOffQuitsAtOnce) {
    // With the option off, the window manager's close (Alt+F4) asks nothing: the window closes
    // and the program is asked to quit.
    ZorvaMainWindow window;
    window.setCloseToTray(0);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    ASSERT_TRUE(waitUntil([&] { return window.isActiveWindow(); }, 10000));
    // The application's own loop: a quit request ends it with 0, the bound with 99, and a
    // question left open would be the active modal widget when the bound runs out.
    QTimer bound;
    bound.setSingleShot(true);
    bool questionOpen = false;
    QObject::connect(&bound, &QTimer::timeout, [&] {
        questionOpen = QApplication::activeModalWidget() != nullptr;
        QCoreApplication::exit(99);
    });
    bound.start(20000);
    QTimer::singleShot(0, testenv::caseScope(), [] { xdotool({"key", "alt+F4"}); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_FALSE(questionOpen);
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(ZorvaAppGlobals::instance()->isHiddenToTray(), 0);
}

}  // namespace
