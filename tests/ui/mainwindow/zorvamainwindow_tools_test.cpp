// The main window's title-bar tools, closing rules and version flow offscreen, on the recording
// stand-in of the application API: results reach the window through the real event bus.
#include "support/case_scope.h"
#include "core/app/zorvaappcontextinternal.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QDesktopServices>
#include <QUrl>
#include <QFile>
#include <QFileInfo>
#include <QEventLoop>
#include <QHoverEvent>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTimer>
#include <QTranslator>

#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/app/zorvawindowcontrollerbase.h"
#include "support/appapidouble.h"
#include "support/qt_screenshots.h"
#include "support/eventually.h"
#include "support/toasts.h"
#include "tests/ui/client_resources.h"
#include "ui/account/zorvastringconstant.h"
#include "ui/app/zorvaappglobals.h"
#include "ui/kit/kxbadgebutton.h"
#include "ui/kit/kxbadgenumtooltip.h"
#include "ui/kit/kxtitlestyledialog.h"
#include "ui/kit/kxtoastdialog.h"
#include "ui/mainwindow/zorvamainwindow.h"
#include "ui/mainwindow/zorvaperformancepopupdialog.h"
#include "ui/message/zorvamessagedialog.h"
#include "ui/setting/settingoptionwidget.h"
#include "ui/setting/settingversioncheckwidget.h"

namespace {

using uitest::AppApiDouble;

class MainWindowToolsTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        initClientResources();
        // As in the client: a window closing is no reason to quit (a quit request would stop
        // every later dialog of the suite at once).
        QApplication::setQuitOnLastWindowClosed(false);
        initClientTranslations();
        static QTranslator translator;
        translator.load(QStringLiteral("ZorvaUtility_zh.qm"), QStringLiteral(":/ZorvaUtility"));
        QCoreApplication::installTranslator(&translator);
        ZorvaAppGlobals* globals = ZorvaAppGlobals::instance();
        if (globals->appContext() == nullptr || *globals->appContext() == nullptr) {
            globals->init();
        }
    }
    void SetUp() override {
        api().reset();
        *newest() = ZorvaNewestVersion{};
        uitest::dropToasts();
    }
    void TearDown() override { uitest::dropToasts(); }
    static AppApiDouble& api() { return AppApiDouble::instance(); }
    static ZorvaNewestVersion* newest() {
        return ZorvaAppGetVersionInfo(ZorvaAppGlobals::instance()->appContext());
    }
    static bool pumpUntil(const std::function<bool()>& condition) {
        return testenv::eventually([&] {
            QCoreApplication::processEvents();
            return condition();
        });
    }
    template <typename T>
    static T* part(ZorvaMainWindow& window, const char* name) {
        return window.findChild<T*>(QString::fromLatin1(name));
    }
    // Runs `action` inside the application's event loop and answers the first modal dialog
    // with `answer`; true when the action asked the application to quit. A quit request makes
    // every later nested event loop return at once until the application's own loop has run, so
    // the loop here is QCoreApplication::exec(), which clears the request when it ends.
    static bool runQuits(const std::function<void()>& action,
                         const std::function<void(QWidget*)>& answer = nullptr) {
        QTimer bound;
        bound.setSingleShot(true);
        QObject::connect(&bound, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        bound.start(10000);
        QTimer poll;
        bool answered = answer == nullptr;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!answered && modal != nullptr) {
                answered = true;
                answer(modal);
            }
        });
        poll.start(20);
        bool quitRequested = false;
        QTimer::singleShot(0, testenv::caseScope(), [&] {
            action();
            // A modal the action asks for may come later on this thread, once a check made off
            // it has answered.
            pumpUntil([&] { return answered; });
            // After a quit request a new loop refuses to run.
            QEventLoop probe;
            QTimer::singleShot(0, &probe, [&probe] { probe.exit(5); });
            quitRequested = probe.exec() == -1;
            QCoreApplication::exit(quitRequested ? 0 : 1);
        });
        const int code = QCoreApplication::exec();
        EXPECT_NE(code, 99) << "the action did not end within 10 s";
        EXPECT_TRUE(answered);
        return quitRequested;
    }
    // Answers the next modal dialog with `answer` while `action` runs.
    static void answerModal(const std::function<void()>& action,
                            const std::function<void(QWidget*)>& answer) {
        bool answered = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!answered && modal != nullptr) {
                answered = true;
                answer(modal);
            }
        });
        poll.start(20);
        action();
        pumpUntil([&] { return answered; });
        poll.stop();
        EXPECT_TRUE(answered);
    }
};

TEST_F(MainWindowToolsTest, CpuHoverShowsThePopupUnderTheButtonAndLeaveDeletesIt) {
    // Entering btnCPU makes the popup at ((button width - 200) / 2, button height) of the
    // button and refreshes it each second; leaving deletes it and stops the refresh.
    ZorvaMainWindow window;
    window.show();
    QPushButton* cpu = part<QPushButton>(window, "btnCPU");
    ASSERT_NE(cpu, nullptr);
    QHoverEvent enter(QEvent::HoverEnter, QPointF(5, 5), QPointF(-1, -1));
    QCoreApplication::sendEvent(cpu, &enter);
    QPointer<ZorvaPerformancePopupDialog> popup = window.performancePopup();
    ASSERT_NE(popup, nullptr);
    EXPECT_TRUE(popup->isVisible());
    EXPECT_EQ(popup->pos(), cpu->mapToGlobal(QPoint((cpu->width() - 200) / 2, cpu->height())));
    EXPECT_TRUE(popup->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_TRUE(window.performanceTimer()->isActive());
    EXPECT_EQ(window.performanceTimer()->interval(), 1000);
    // The usage is a real measure, between 0 and 100.
    EXPECT_GE(popup->memoryBar()->value(), 0);
    EXPECT_LE(popup->memoryBar()->value(), 100);
    QHoverEvent leave(QEvent::HoverLeave, QPointF(-1, -1), QPointF(5, 5));
    QCoreApplication::sendEvent(cpu, &leave);
    EXPECT_TRUE(popup.isNull());
    EXPECT_EQ(window.performancePopup(), nullptr);
    EXPECT_FALSE(window.performanceTimer()->isActive());
}

TEST_F(MainWindowToolsTest, BadgesSitOverTheirButtonsAndFollowTheirCounts) {
    // Both badges sit 11 right of and 5 above their button's place in the window; the
    // download badge shows the popup's downloading count; the message badge exists only with
    // the message permission.
    ZorvaMainWindow window;
    window.show();
    QWidget* operation = part<QWidget>(window, "operationWidget");
    window.createDownloadBadge();
    ASSERT_NE(window.downloadBadge(), nullptr);
    EXPECT_EQ(window.downloadBadge()->pos(),
              operation->mapTo(&window, part<QPushButton>(window, "btnDownload")->pos()) +
                  QPoint(11, -5));
    EXPECT_EQ(window.downloadBadge()->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(window.downloadBadge()->num(), 0);

    QList<ZorvaVideoDownloadItem> items;
    for (int i = 0; i < 3; ++i) {
        ZorvaVideoDownloadItem item;
        item.strFilePath = QStringLiteral("/clips/%1.mp4").arg(i);
        item.strName = QStringLiteral("clip %1").arg(i);
        item.iStatus = 2;
        item.iProgress = 10;
        item.llStartTime = 1700000000 + i;
        item.llTotalSize = 1000;
        items.append(item);
    }
    window.downloadWidget()->slotUpdateItem(items);
    ASSERT_GT(window.downloadWidget()->downloadingCount(), 0);
    EXPECT_EQ(window.downloadBadge()->num(), window.downloadWidget()->downloadingCount());

    window.setMessagePermission(false);
    window.createMessageBadge();
    EXPECT_EQ(window.messageBadge(), nullptr);
    window.setMessagePermission(true);
    window.createMessageBadge();
    ASSERT_NE(window.messageBadge(), nullptr);
    EXPECT_EQ(
        window.messageBadge()->pos(),
        operation->mapTo(&window, part<QPushButton>(window, "btnMessage")->pos()) + QPoint(11, -5));
    window.messageBadge()->setNum(7);
    testenv::saveShot(window.grab(QRect(window.width() - 420, 0, 420, 48)).toImage(),
                      "title_bar_badges");
    window.setMessagePermission(false);
    window.createMessageBadge();
    EXPECT_EQ(window.messageBadge(), nullptr);
}

// Records the URLs the desktop services are asked to open.
class UrlRecorder : public QObject {
    Q_OBJECT

public:
    QList<QUrl> urls;

public slots:
    void open(const QUrl& url) { urls.append(url); }
};

TEST_F(MainWindowToolsTest, OpenFileClearsItsBadgeAndOpensTheMediaFolder) {
    // btnOpenFile is a badge button: a click clears its number and opens the external data
    // folder as a local file URL.
    ZorvaMainWindow window;
    window.show();
    ASSERT_EQ(ZorvaAppSetExternalDataPath(ZorvaAppGlobals::instance()->appContext(),
                                          "/media/zorva clips/"),
              0);
    auto* button = part<KXBadgeButton>(window, "btnOpenFile");
    ASSERT_NE(button, nullptr);
    button->setBadgeNum(5);
    UrlRecorder recorder;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "open");
    button->click();
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    EXPECT_EQ(button->badgeNum(), 0);
    ASSERT_EQ(recorder.urls.size(), 1);
    EXPECT_EQ(recorder.urls[0], QUrl::fromLocalFile(QStringLiteral("/media/zorva clips/")));
}

TEST_F(MainWindowToolsTest, MessageButtonWithoutPermissionOnlyToasts) {
    // Without the "queryAlarmLog" menu the message button shows the no-authority error toast
    // for 1500 ms and opens nothing.
    ZorvaMainWindow window;
    window.show();
    window.setMessagePermission(false);
    part<QPushButton>(window, "btnMessage")->click();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    ASSERT_TRUE(uitest::toastShows(ZorvaStringConstant::tr("ZORVAAPP_NO_OPERATION_AUTHORITY")));
    EXPECT_EQ(KXToastDialog::instance()->timer()->interval(), 1500);
}

// A playback wall that records the order of its stops and plays, and whether the message centre
// was open at each.
class RecordingWall : public ZorvaWindowControllerBase {
public:
    std::vector<std::string> events;
    void SetCloudLogin(int) override {}
    void SetStreamRestricted(int) override {}
    void SetStreamRights(int, int) override {}
    void StopAllPlayers() override { events.push_back(openCentre() ? "stop-open" : "stop"); }
    void CloseAllWindows(int) override {}
    void PlayAllWindows() override { events.push_back(openCentre() ? "play-open" : "play"); }
    void SetDecodeMode(int) override {}
    void SetCallbacks(const ZorvaAuthenticationCallbacks&) override {}

private:
    static bool openCentre() {
        return qobject_cast<ZorvaMessageDialog*>(QApplication::activeModalWidget()) != nullptr;
    }
};

TEST_F(MainWindowToolsTest, MessageCentreOnThePlaybackPagePausesItsPlayers) {
    // With the permission, on the playback page the players stop before the modal centre opens
    // and play again after it closed; on another page they are left alone.
    for (int page : {1, 0}) {
        ZorvaMainWindow window;
        window.show();
        RecordingWall wall;
        api().coreObjects().playbackWall = &wall;
        window.setMessagePermission(true);
        window.tabButtonWidget()->setCurrentTab(page);
        bool centre = false;
        answerModal([&] { part<QPushButton>(window, "btnMessage")->click(); },
                    [&](QWidget* modal) {
                        centre = qobject_cast<ZorvaMessageDialog*>(modal) != nullptr;
                        static_cast<QDialog*>(modal)->done(0);
                    });
        api().coreObjects().playbackWall = nullptr;
        EXPECT_TRUE(centre);
        const std::vector<std::string> expected =
            page == 1 ? std::vector<std::string>{"stop", "play"} : std::vector<std::string>{};
        EXPECT_EQ(wall.events, expected) << page;
    }
}

TEST_F(MainWindowToolsTest, SettingsAcceptedSetTheCloseToTrayFlag) {
    // The settings dialog starts from the window's flag; only a result of 1 takes the panel's
    // choice back.
    struct Row {
        int result;
        int expected;
    };
    for (const Row& row : {Row{1, 1}, Row{0, 0}}) {
        ZorvaMainWindow window;
        window.show();
        answerModal([&] { part<QPushButton>(window, "btnSet")->click(); },
                    [&](QWidget* modal) {
                        auto* panel = modal->findChild<SettingOptionWidget*>();
                        ASSERT_NE(panel, nullptr);
                        EXPECT_FALSE(panel->isTrayOnClose());
                        panel->setTrayOnClose(1);
                        static_cast<QDialog*>(modal)->done(row.result);
                    });
        EXPECT_EQ(window.closeToTray(), row.expected) << row.result;
    }
}

TEST_F(MainWindowToolsTest, DownloadListRowsBecomePopupItems) {
    // Device entries count in seconds, cloud entries in milliseconds with end = start +
    // duration; a finished entry (status 4) gets state 3, any other state 4.
    ZorvaDownloadList list;
    auto* device = new ZorvaDownloadItem_s{};
    std::snprintf(device->FilePath, sizeof(device->FilePath), "%s", "/rec/device.mp4");
    device->StartTime = 1700000000;
    device->EndTime = 1700000600;
    device->DownloadSize = 5000;
    device->Status = 2;
    list.Add(device);
    auto* cloud = new ZorvaDownloadItem_s{};
    std::snprintf(cloud->FilePath, sizeof(cloud->FilePath), "%s", "/rec/cloud.mp4");
    cloud->IsCloudRecord = 1;
    cloud->Status = 4;
    cloud->CloudEvent.lTimestamp = 1700000000123LL;
    cloud->CloudEvent.iDuration = 90000;
    cloud->CloudEvent.lFileSize = 1572864;
    list.Add(cloud);

    const QList<ZorvaVideoDownloadItem> items = ZorvaMainWindow::downloadItems(list);
    ASSERT_EQ(items.size(), 2);
    const auto text = [](qint64 ms) {
        return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyyMMddhhmmss"));
    };
    struct Row {
        QString path;
        qint64 start;
        QString name;
        QString size;
        int state;
        qint64 bytes;
    };
    const Row rows[] = {
        {QStringLiteral("/rec/device.mp4"), 1700000000,
         text(1700000000000LL) + "-" + text(1700000600000LL), QStringLiteral("0MB"), 4, 5000},
        {QStringLiteral("/rec/cloud.mp4"), 1700000000123LL,
         text(1700000000123LL) + "-" + text(1700000090123LL), QStringLiteral("0MB/1.50MB"), 3,
         1572864},
    };
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(items[i].strFilePath, rows[i].path);
        EXPECT_EQ(items[i].llStartTime, rows[i].start);
        EXPECT_EQ(items[i].strName, rows[i].name);
        EXPECT_EQ(items[i].strSizeText, rows[i].size);
        EXPECT_EQ(items[i].iProgress, 0);
        EXPECT_EQ(items[i].iStatus, rows[i].state);
        EXPECT_EQ(items[i].llTotalSize, rows[i].bytes);
    }
}

TEST_F(MainWindowToolsTest, TrayActivationRestoresOnlyOnASingleClick) {
    // Double click, middle click and the context request leave a minimised window as it is;
    // a single click shows it and takes the minimised state away.
    ZorvaMainWindow window;
    window.show();
    const QSystemTrayIcon::ActivationReason ignored[] = {
        QSystemTrayIcon::DoubleClick, QSystemTrayIcon::MiddleClick, QSystemTrayIcon::Context};
    window.showMinimized();
    for (QSystemTrayIcon::ActivationReason reason : ignored) {
        window.slotActivatedSysTrayIcon(reason);
        EXPECT_TRUE(window.windowState() & Qt::WindowMinimized) << reason;
    }
    window.slotActivatedSysTrayIcon(QSystemTrayIcon::Trigger);
    EXPECT_FALSE(window.windowState() & Qt::WindowMinimized);
    EXPECT_TRUE(window.isVisible());
    window.hide();
    window.slotActivatedSysTrayIcon(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(window.isVisible());
}

TEST_F(MainWindowToolsTest, CloseIntoTheTrayMinimisesWithoutATrayHost) {
    // Offscreen there is no tray host: closing with the option on minimises the window rather
    // than hiding it where nothing could bring it back.
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    ZorvaMainWindow window;
    window.show();
    window.setCloseToTray(1);
    bool quit = runQuits([&] { window.QWidget::close(); });
    EXPECT_FALSE(quit);
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.windowState() & Qt::WindowMinimized);
    EXPECT_EQ(window.closeToTray(), 1);
}

TEST_F(MainWindowToolsTest, CloseButtonAsksAndFollowsTheAnswer) {
    // With the option off the close button asks: Cancel does nothing, OK with the box ticked
    // keeps the program for this run (nothing stored), OK alone quits.
    struct Row {
        int answer;
        bool tick;
        bool quits;
        int closeToTray;
    };
    const Row rows[] = {
        {KXTitleStyleDialog::kCancel, false, false, 0},
        {KXTitleStyleDialog::kOk, true, false, 1},
        {KXTitleStyleDialog::kOk, false, true, 0},
    };
    for (const Row& row : rows) {
        ZorvaMainWindow window;
        window.show();
        api().clearCalls();
        bool ticked = false;
        const bool quit = runQuits(
            [&] { window.slotCloseButtonClick(); },
            [&](QWidget* modal) {
                auto* box = modal->findChild<QCheckBox*>(QStringLiteral("checkBoxMinimize"));
                ASSERT_NE(box, nullptr);
                box->setChecked(row.tick);
                ticked = true;
                testenv::saveShot(modal->grab().toImage(),
                                  QStringLiteral("close_question_%1_%2")
                                      .arg(row.answer)
                                      .arg(row.tick ? "ticked" : "unticked"));
                // Answered by its buttons, as a user answers it.
                auto* button = modal->findChild<QPushButton*>(row.answer == KXTitleStyleDialog::kOk
                                                                  ? QStringLiteral("btnOK")
                                                                  : QStringLiteral("btnCancel"));
                ASSERT_NE(button, nullptr);
                button->click();
            });
        EXPECT_TRUE(ticked);
        EXPECT_EQ(quit, row.quits) << row.answer << row.tick;
        EXPECT_EQ(window.closeToTray(), row.closeToTray) << row.answer << row.tick;
        EXPECT_TRUE(api().callsOf("ZorvaAppSetTrayOnClose").empty());
        if (row.tick) {
            // A later close does not ask again.
            EXPECT_FALSE(runQuits([&] { window.QWidget::close(); }));
            EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        }
    }
}

TEST_F(MainWindowToolsTest, TrayQuitAlwaysQuits) {
    // The tray menu's quit ends the program even with the close-to-tray option on.
    ZorvaMainWindow window;
    window.show();
    window.setCloseToTray(1);
    ASSERT_EQ(window.trayMenu()->actions().size(), 2);
    QAction* quit = window.trayMenu()->actions().at(1);
    EXPECT_EQ(quit->text(), ZorvaStringConstant::tr("ZORVAAPP_QUIT"));
    EXPECT_TRUE(runQuits([&] { quit->trigger(); }));
    EXPECT_FALSE(window.isVisible());
}

TEST_F(MainWindowToolsTest, VersionCheckStartsOnceWithTheWireValues) {
    // The window asks at construction with the package name and 11; a start while that check
    // runs submits nothing; a refused submit reports the code and the check-error text.
    ZorvaMainWindow window;
    auto calls = api().callsOf("ZorvaAppCheckAppVersion");
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].arguments.size(), 2u);
    EXPECT_EQ(calls[0].arguments[0], "com.quendra.zorva");
    EXPECT_EQ(calls[0].arguments[1], "11");
    EXPECT_EQ(window.versionState(), 1);
    window.slotCheckNewestAppVersionStart();
    EXPECT_EQ(api().callsOf("ZorvaAppCheckAppVersion").size(), 1u);

    window.setVersionState(2);
    api().scriptSubmit("ZorvaAppCheckAppVersion", -5);
    QSignalSpy finished(&window, &ZorvaMainWindow::signalCheckNewestVersionFinished);
    window.slotCheckNewestAppVersionStart();
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(finished[0][0].toInt(), -5);
    EXPECT_EQ(finished[0][1].toString(), ZorvaStringConstant::tr("ZORVAAPP_VERSION_CHECK_ERROR"));
    EXPECT_EQ(window.versionState(), 2);
}

TEST_F(MainWindowToolsTest, VersionCheckAnswersReachThePanelAndTheHelpButton) {
    // A -10 failure reports the server's code from llParam; a newest code of 11 keeps
    // btnHelp's look, 12 gives it the alert images.
    {
        ZorvaMainWindow window;
        QSignalSpy finished(&window, &ZorvaMainWindow::signalCheckNewestVersionFinished);
        const uint32_t id = window.versionCheckRequest();
        ASSERT_NE(id, 0u);
        ASSERT_EQ(api().postResult(id, -10, 0, 4321), 0);
        ASSERT_TRUE(pumpUntil([&] { return finished.size() == 1; }));
        EXPECT_EQ(finished[0][0].toInt(), 4321);
        EXPECT_EQ(window.versionState(), 2);
        EXPECT_EQ(window.versionCheckRequest(), 0u);
    }
    for (int code : {11, 12}) {
        ZorvaMainWindow window;
        QPushButton* help = part<QPushButton>(window, "btnHelp");
        const QString before = help->styleSheet();
        QSignalSpy finished(&window, &ZorvaMainWindow::signalCheckNewestVersionFinished);
        newest()->iVersionCode = code;
        ASSERT_EQ(api().postResult(window.versionCheckRequest(), 0, 0, 0), 0);
        ASSERT_TRUE(pumpUntil([&] { return finished.size() == 1; }));
        EXPECT_EQ(finished[0][0].toInt(), 0);
        EXPECT_TRUE(finished[0][1].toString().isNull());
        if (code == 11) {
            EXPECT_EQ(help->styleSheet(), before);
        } else {
            EXPECT_TRUE(help->styleSheet().contains(QStringLiteral("info alert_nor.png")));
        }
    }
}

TEST_F(MainWindowToolsTest, HelpOpensThePanelPageOfTheVersionState) {
    // The panel's page follows the version state (no installer on disk here).
    struct Row {
        int state;
        int newestCode;
        int page;
    };
    const Row rows[] = {
        {0, 12, 0}, {1, 12, 0}, {2, 11, 0}, {2, 12, 1}, {4, 12, 2}, {6, 12, 1},
    };
    for (const Row& row : rows) {
        ZorvaMainWindow window;
        window.show();
        newest()->iVersionCode = row.newestCode;
        newest()->iUpgradeLevel = 1000;
        window.setVersionState(row.state);
        int page = -1;
        const auto read = [&] {
            auto* panel = qobject_cast<SettingVersionCheckWidget*>(
                window.versionDialog() != nullptr ? window.versionDialog()->contentWidget()
                                                  : nullptr);
            page = panel != nullptr ? panel->versionState() : -2;
        };
        if (row.state == 4) {
            // An optional download's panel is not modal.
            window.slotHelpButtonClick();
            ASSERT_TRUE(pumpUntil([&] {
                return window.versionDialog() != nullptr && window.versionDialog()->isVisible();
            }));
            read();
            EXPECT_FALSE(window.versionDialog()->isModal());
        } else {
            answerModal([&] { window.slotHelpButtonClick(); },
                        [&](QWidget* modal) {
                            read();
                            testenv::saveShot(modal->grab().toImage(),
                                              QStringLiteral("version_state_%1_code_%2")
                                                  .arg(row.state)
                                                  .arg(row.newestCode));
                            static_cast<QDialog*>(modal)->done(KXTitleStyleDialog::kExit);
                        });
        }
        EXPECT_EQ(page, row.page) << row.state << " " << row.newestCode;
    }
}

TEST_F(MainWindowToolsTest, DownloadResultsDriveTheVersionState) {
    // 183 reports the percentage; 182 with reason 194 ends silently in state 6; another
    // reason shows the result page with the stored text; 181 records the download and shows
    // the finish page.
    ZorvaMainWindow window;
    window.show();
    newest()->iVersionCode = 12;
    newest()->iUpgradeLevel = 1000;
    std::snprintf(newest()->szAppUrl, sizeof(newest()->szAppUrl), "%s",
                  "http://127.0.0.1:9/Install");
    std::snprintf(newest()->szMd5, sizeof(newest()->szMd5), "%s",
                  "0123456789abcdef0123456789abcdef");
    window.slotNewestAppVersionDownloadStart();
    auto calls = api().callsOf("ZorvaAppNewestVersionDownload");
    ASSERT_EQ(calls.size(), 1u);
    // The temporary folder is a private one under the cache folder.
    const QString temp = window.updateTempFolder();
    ASSERT_FALSE(temp.isEmpty());
    EXPECT_TRUE(temp.startsWith(qEnvironmentVariable("XDG_CACHE_HOME")));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(temp).constData(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(calls[0].arguments[2], QFile::encodeName(temp).toStdString());
    EXPECT_EQ(window.versionState(), 4);
    ASSERT_NE(window.versionDialog(), nullptr);
    EXPECT_FALSE(window.versionDialog()->isModal());
    const uint32_t id = window.versionDownloadRequest();

    QSignalSpy progress(&window, &ZorvaMainWindow::signalNewestVersionDownloadProgress);
    ASSERT_EQ(api().postResult(id, 183, 37, 0), 0);
    ASSERT_TRUE(pumpUntil([&] { return progress.size() == 1; }));
    EXPECT_EQ(progress[0][0].toInt(), 37);
    testenv::saveShot(window.versionDialog()->grab().toImage(), "downloading_37");

    ASSERT_EQ(api().postResult(id, 182, 194, 0), 0);
    ASSERT_TRUE(pumpUntil([&] { return window.versionState() == 6; }));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    window.setVersionState(4);
    api().storeText(77, -3, 0, "disk full");
    int page = -1;
    QString failText;
    answerModal(
        [&] {
            ASSERT_EQ(api().postResult(id, 182, 193, 77), 0);
            // The result page runs modally inside this pump until it is answered.
            EXPECT_TRUE(pumpUntil([&] { return page != -1; }));
        },
        [&](QWidget* modal) {
            auto* panel =
                qobject_cast<SettingVersionCheckWidget*>(window.versionDialog()->contentWidget());
            page = panel != nullptr ? panel->versionState() : -2;
            auto* status =
                modal->findChild<QLabel*>(QStringLiteral("labelNewVersionDownloadFinished"));
            failText = status != nullptr ? status->text() : QString();
            testenv::saveShot(modal->grab().toImage(), "download_failed");
            static_cast<QDialog*>(modal)->done(KXTitleStyleDialog::kExit);
        });
    EXPECT_EQ(page, 3);
    EXPECT_TRUE(failText.contains(QStringLiteral("disk full"))) << failText.toStdString();
    EXPECT_EQ(window.versionState(), 6);

    window.setVersionState(4);
    page = -1;
    answerModal(
        [&] {
            ASSERT_EQ(api().postResult(id, 181, 0, 0), 0);
            EXPECT_TRUE(pumpUntil([&] { return page != -1; }));
        },
        [&](QWidget* modal) {
            auto* panel =
                qobject_cast<SettingVersionCheckWidget*>(window.versionDialog()->contentWidget());
            page = panel != nullptr ? panel->versionState() : -2;
            testenv::saveShot(modal->grab().toImage(), "download_finished");
            static_cast<QDialog*>(modal)->done(KXTitleStyleDialog::kExit);
        });
    EXPECT_EQ(page, 3);
    EXPECT_EQ(api().callsOf("ZorvaAppSetVersionDownloadInfo").size(), 1u);
}

TEST_F(MainWindowToolsTest, CompulsoryUpdateLeavesOnlyUpdatingOrQuitting) {
    // A compulsory update's page quits on close; its download runs modal without the close
    // button; a missing installer asks to download again and Cancel quits.
    ZorvaMainWindow window;
    window.show();
    newest()->iVersionCode = 12;
    newest()->iUpgradeLevel = 2000;
    window.setVersionState(2);
    EXPECT_TRUE(runQuits(
        [&] { window.slotHelpButtonClick(); },
        [](QWidget* modal) { static_cast<QDialog*>(modal)->done(KXTitleStyleDialog::kExit); }));
    bool modalDownload = false;
    bool closeHidden = false;
    EXPECT_TRUE(runQuits([&] { window.showVersionDownloadingPanel(0); },
                         [&](QWidget* modal) {
                             modalDownload = modal == window.versionDialog();
                             QWidget* close =
                                 modal->findChild<QPushButton*>(QStringLiteral("btnExit"));
                             closeHidden = close == nullptr || close->isHidden();
                             testenv::saveShot(modal->grab().toImage(), "compulsory_download");
                             static_cast<QDialog*>(modal)->done(KXTitleStyleDialog::kExit);
                         }));
    EXPECT_TRUE(modalDownload);
    EXPECT_TRUE(closeHidden);
    QString question;
    EXPECT_TRUE(runQuits([&] { window.slotExcuteNewestAppVersionInstall(); },
                         [&](QWidget* modal) {
                             question = modal->objectName();
                             static_cast<QDialog*>(modal)->done(KXTitleStyleDialog::kCancel);
                         }));
    EXPECT_EQ(question, QStringLiteral("installWarning"));
}

}  // namespace

#include "zorvamainwindow_tools_test.moc"
