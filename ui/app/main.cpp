// The client's entry point: Qt set-up, the single-instance check, the core's start, the main
// window and the event loop, then the shut-down in order.
#include <QApplication>
#include <QFont>
#include <QIcon>
#include <QTranslator>
#include <cstdint>

#include "core/app/zorvaapp.h"
#include "core/app/zorvasysutils.h"
#include "platform/qt/fontsubstitutes.h"
#include "platform/qt/quitsignals.h"
#include "platform/sqlitewait.h"
#include "player/render/kxdxvadisplay.h"
#include "ui/account/zorvastringconstant.h"
#include "ui/app/zorvaappglobals.h"
#include "ui/kit/kxwarningdialog.h"
#include "ui/mainwindow/zorvamainwindow.h"

namespace {
// The single-instance lock's name.
constexpr const char* kInstanceName = "Quendra Zorva Utility.exe";
}  // namespace

int main(int argc, char** argv) {
    // Pictures and the compiled UI texts live in the program: a static library's resource
    // initialiser would be dropped.
    Q_INIT_RESOURCE(zorvautility);
    Q_INIT_RESOURCE(zorvautility_i18n);

    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    // The TV-wall page's web view shares OpenGL contexts with the video surfaces; the web
    // engine needs this said before the application exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts, true);
    auto* application = new QApplication(argc, argv);
    // Not every widget is made native (Qt::AA_NativeWindows): the web engine's drawing widget
    // of the TV-wall page cannot be native and would stay black. A video cell's native player
    // window makes Qt give the overlays above it native windows of their own (VideoCellWidget).

    auto* translator = new QTranslator;
    translator->load(QStringLiteral("ZorvaUtility_zh.qm"), QStringLiteral(":/ZorvaUtility"),
                     QString(), QString());
    QCoreApplication::installTranslator(translator);

    // The face the sheets name resolves to the CJK face installed here.
    platform::installFontSubstitutes();
    QApplication::setFont(QFont(ZorvaStringConstant::tr("ZORVAAPP_FONT_NAME"), 10, -1, false));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/ZorvaUtility/Resources/kx_cam_logo.png")));

    // The video-processor displays come before the software display in every player's choice.
    KXDXVAInstallDisplayMakers();

    int exitCode = 0;
    if (SysIsAlreadyRunning(kInstanceName) != 0) {
        // Another copy runs: its warning is this one's only window, and closing it ends the
        // process before any core exists.
        auto* warning = new KXWarningDialog(nullptr, KXWarningWidget::kWarning, false);
        warning->setAttribute(Qt::WA_QuitOnClose);
        warning->setTexts(ZorvaStringConstant::tr("ZORVAAPP_TITLE_TIPS"),
                          ZorvaStringConstant::tr("ZORVAAPP_APP_RUNNING"), QString());
        warning->show();
        exitCode = QApplication::exec();
        delete warning;
    } else {
        SysTimeBeginPeriod(1);
        SysKeepAwake();
        ZorvaAppGlobals* globals = ZorvaAppGlobals::instance();
        globals->init();
        uint32_t startId = 0;
        ZorvaAppStart(globals->appContext(), &startId, 1);
        globals->attachWindowControllers();
        QGuiApplication::setQuitOnLastWindowClosed(false);
        // From here this thread runs the window: a store write it makes (the screens' settings)
        // that finds the file held by another process's long writing fails after a fair turn,
        // and the screen says so, instead of freezing the window for minutes.
        platform::sqliteSetThreadBusyBound(platform::kSqliteInteractiveBusyBoundMs);
        auto* window = new ZorvaMainWindow(nullptr);
        // A desktop's logout (SIGTERM) and Ctrl-C (SIGINT) end the client as its Quit does: the
        // event loop ends, and the walls, their players and the core go in the order below.
        platform::installQuitSignals([window] { window->close(); });
        // The window stays hidden until the user is signed in; a cancelled sign-in ends the
        // program with 0 and no event loop.
        if (window->firstLogin()) {
            exitCode = QApplication::exec();
        }
        SysRestoreScreenSaver();
        int stopResult = 0;
        if (globals->appContext() != nullptr) {
            uint32_t stopId = 0;
            stopResult = ZorvaAppStop(globals->appContext(), &stopId, 1);
        }
        if (stopResult == 0) {
            SysTimeEndPeriod(1);
        }
        if (!globals->releaseAfterStop(window, stopResult)) {
            window->hide();
        }
        // The core goes now, while the process still runs: OpenSSL's exit handler, registered
        // at its first use, runs before the application object's static destructor, and the
        // per-thread TLS state of core threads that end after that handler is never freed.
        ZorvaAppDestroyContext(globals->appContext());
    }

    delete translator;
    delete application;
    return exitCode;
}
