// The main window on the real core under an X server with openbox: the start-up version check
// against the management-server peer on the cloud-account path, the installer fetched from
// python3 -m http.server, checked against md5sum and started; the downloads popup filled from
// rows the core's download-list store wrote; the message badge from the user's menu list; and
// the close question's ticked box leaving the stored option alone.
// The core's headers come before Qt's: Qt's "slots" macro would rename a field of them.
#include "ui/support/realcoresuite.h"

#include "comm/cloud/kxwcloudschema.h"
#include "comm/cloud/kxwcommhlcloud.h"
#include "core/app/cloud_peer_certs.h"
#include "core/app/zorvaappcontextinternal.h"
#include "core/app/zorvaaccountcontext.h"
#include "core/store/zorvadownloadlistdao.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "peers/servers.h"
#include "support/peer_process.h"
#include "support/qt_screenshots.h"
#include "support/test_env.h"
#include "ui/kit/kxbadgenumtooltip.h"
#include "ui/kit/kxtitlestyledialog.h"
#include "ui/mainwindow/zorvamainwindow.h"
#include "ui/playback/zorvavideodownloadmodel.h"
#include "ui/setting/settingversioncheckwidget.h"

namespace {

using zorvapeer::Reply;

// What the steps of a flow do once their moment has come.
struct Step {
    const char* name;
    std::function<bool()> ready;
    std::function<void()> act;
};

// How a driven flow ended.
enum class Ending { kQuit, kFinished, kTimedOut };

class MainWindowRealCoreTest : public uitest::RealCoreSuite {
protected:
    static void SetUpTestSuite() {
        uitest::RealCoreSuite::SetUpTestSuite();
        // As in the client: a window closing is no reason to quit.
        QApplication::setQuitOnLastWindowClosed(false);
    }
    void SetUp() override {
        uitest::RealCoreSuite::SetUp();
        ASSERT_EQ(ZorvaAppClearVersionDownloadInfo(context()), 0);
        *ZorvaAppGetVersionInfo(context()) = ZorvaNewestVersion{};
    }
    void TearDown() override {
        // The peer goes with the test: the next window's check must not reach a dead port.
        core()->SetCloudComm(nullptr);
        uitest::RealCoreSuite::TearDown();
    }
    static ZorvaAppContextInternal* core() { return *context(); }

    // The cloud-account service answered by a peer with `script`, as the core reaches it.
    std::unique_ptr<zorvapeer::ServerPeer> cloudAccountService(const std::vector<Reply>& script) {
        auto peer = std::make_unique<zorvapeer::ServerPeer>(script, coretest::cloudCerts().service);
        static CommConfig schema;
        static const bool loaded = CommConfigLoadFromText(&schema, commschema::cloudAccountSchema(),
                                                          commschema::cloudAccountMessages()) == 0;
        EXPECT_TRUE(loaded);
        if (peer->started()) {
            core()->SetCloudComm(
                std::make_unique<KXWCOMMHLCLOUD>(&schema, "localhost", peer->port()));
            EXPECT_EQ(core()->UpdateCloudQuery(), 0);
        }
        return peer;
    }
    // The path of a cloud-account request: the root with the client's identity as its query.
    static std::string cloudAccountPath() {
        char query[1024] = {};
        EXPECT_EQ(core()->BuildCloudQuery(query, sizeof(query)), 0);
        return std::string("/?") + query;
    }
    // The newest-version answer of the service.
    static std::string versionReply(int code, const std::string& url, const std::string& md5,
                                    int level) {
        return R"({"error_code":0,"result":{"versionCode":)" + std::to_string(code) +
               R"(,"versionName":"2.4.0.7","versionLog":"修复回放卡顿","appUrl":")" + url +
               R"(","size":"64","upgradeLevel":)" + std::to_string(level) + R"(,"md5":")" + md5 +
               R"("}})";
    }

    // Runs `start` inside the application's own loop, then each step's action once its moment
    // holds, checked every 20 ms also inside the dialogs' loops. A quit request ends every loop
    // at once and is told apart from the last step's own end.
    static Ending drive(const std::function<void()>& start, const std::vector<Step>& steps,
                        bool endAfterLastStep, int timeoutMs = 60000) {
        size_t next = 0;
        QTimer bound;
        bound.setSingleShot(true);
        QObject::connect(&bound, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        bound.start(timeoutMs);
        QTimer poll;
        bool acting = false;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (acting) {
                return;
            }
            if (next < steps.size() && steps[next].ready()) {
                acting = true;
                const Step& step = steps[next++];
                step.act();
                acting = false;
                return;
            }
            // Ends only from the outermost loop: leaving a dialog's loop early would answer it.
            if (next == steps.size() && endAfterLastStep &&
                QApplication::activeModalWidget() == nullptr) {
                QCoreApplication::exit(1);
            }
        });
        poll.start(20);
        QTimer::singleShot(0, start);
        const int code = QCoreApplication::exec();
        EXPECT_EQ(next, steps.size()) << "stopped before step " << next;
        if (next < steps.size()) {
            ADD_FAILURE() << "waiting for: " << steps[next].name;
        }
        return code == 0 ? Ending::kQuit : code == 1 ? Ending::kFinished : Ending::kTimedOut;
    }

    // The version panel of the open version dialog on `page`, or null.
    static SettingVersionCheckWidget* panelOn(ZorvaMainWindow& window, int page) {
        KXTitleStyleDialog* dialog = window.versionDialog();
        if (dialog == nullptr || !dialog->isVisible()) {
            return nullptr;
        }
        auto* panel = qobject_cast<SettingVersionCheckWidget*>(dialog->contentWidget());
        return panel != nullptr && panel->versionState() == page ? panel : nullptr;
    }
    // A button of the panel's pages (its cancel confirmation has buttons of the same names).
    static QPushButton* panelButton(SettingVersionCheckWidget* panel, const char* name) {
        return panel->findChild<QStackedWidget*>(QStringLiteral("stackedWidget"))
            ->findChild<QPushButton*>(QString::fromLatin1(name));
    }
    static QString panelStatus(SettingVersionCheckWidget* panel) {
        return panel->findChild<QLabel*>(QStringLiteral("labelNewVersionDownloadFinished"))->text();
    }
    static void shoot(QWidget* widget, const char* tag) {
        QApplication::processEvents();
        testenv::saveShot(widget->grab().toImage(), QString::fromLatin1(tag));
    }
};

std::string md5sum(const std::string& path) {
    const testenv::ProcessResult sum = testenv::runProcess({"md5sum", path});
    return sum.out.substr(0, 32);
}

bool ownerExecutable(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IXUSR) != 0;
}

// A stand-in installer: a shell script that writes its start into `marker`.
void writeInstaller(const std::string& path, const std::string& marker) {
    std::ofstream(path, std::ios::binary)
        << "#!/bin/sh\necho \"installer started $$\" > '" << marker << "'\n";
}

TEST_F(MainWindowRealCoreTest, StartUpCheckDownloadsVerifiesAndStartsTheInstaller) {
    // The check at construction reaches the cloud-account service with the wire values; its
    // version 12 gives btnHelp the alert look; the panel's download fetches the installer from
    // python3 -m http.server through a private 0700 folder into the data folder; its install
    // button closes the window, quits and starts the verified file with its execute bit set.
    const std::string served = testenv::makeTempDir("updatesrv");
    const std::string marker = testenv::makeTempDir("updaterun") + "/started";
    const std::string name = "ZorvaUtility_setup_12.run";
    writeInstaller(served + "/" + name, marker);
    const std::string md5 = md5sum(served + "/" + name);
    ASSERT_EQ(md5.size(), 32u);
    peers::Process http;
    int httpPort = 0;
    ASSERT_TRUE(peers::startPythonHttpServer(&http, served, &httpPort));
    const std::string url = "http://127.0.0.1:" + std::to_string(httpPort) + "/" + name;
    ASSERT_TRUE(coretest::cloudCerts().made);
    auto peer = cloudAccountService(
        {Reply(cloudAccountPath(), versionReply(12, url, md5, 1000), {}, "com.quendra.zorva")});
    ASSERT_TRUE(peer->started());

    ZorvaMainWindow window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* help = window.findChild<QPushButton*>(QStringLiteral("btnHelp"));
    ASSERT_NE(help, nullptr);
    ASSERT_TRUE(pumpUntil([&] {
        return window.versionState() == ZorvaMainWindow::kVersionChecked &&
               help->styleSheet().contains(QStringLiteral("info alert_nor.png"));
    }));
    shoot(&window, "realcore_help_alert");
    const std::vector<zorvapeer::Seen> seen = peer->requests();
    ASSERT_EQ(seen.size(), 1u);
    for (const char* wire : {R"("appPackageName":"com.quendra.zorva")",
                             R"("currentVersionCode":11)", R"("platform":"WINDOWS")"}) {
        EXPECT_NE(seen[0].body.find(wire), std::string::npos) << wire << " in " << seen[0].body;
    }

    const std::string installed = std::string(ZorvaAppGlobals::instance()->dataFolder()) + name;
    QString tempFolder;
    const Ending ending = drive(
        [&] { QTest::mouseClick(help, Qt::LeftButton); },
        {{"the update page",
          [&] { return panelOn(window, SettingVersionCheckWidget::kUpdateAvailable) != nullptr; },
          [&] {
              auto* panel = panelOn(window, SettingVersionCheckWidget::kUpdateAvailable);
              shoot(window.versionDialog(), "realcore_update_available");
              QTest::mouseClick(panelButton(panel, "btnOK"), Qt::LeftButton);
          }},
         {"the finished page",
          [&] { return panelOn(window, SettingVersionCheckWidget::kDownloaded) != nullptr; },
          [&] {
              auto* panel = panelOn(window, SettingVersionCheckWidget::kDownloaded);
              EXPECT_EQ(panelStatus(panel), QStringLiteral("新版本软件下载完成"));
              tempFolder = window.updateTempFolder();
              shoot(window.versionDialog(), "realcore_download_finished");
              QTest::mouseClick(panelButton(panel, "btnOK"), Qt::LeftButton);
          }}},
        /*endAfterLastStep=*/false);
    EXPECT_EQ(ending, Ending::kQuit);
    EXPECT_FALSE(window.isVisible());

    // The download went through a private folder under the cache home and left nothing there.
    ASSERT_FALSE(tempFolder.isEmpty());
    EXPECT_TRUE(tempFolder.startsWith(qEnvironmentVariable("XDG_CACHE_HOME")))
        << tempFolder.toStdString();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(tempFolder).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(QDir(tempFolder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    // 181 recorded the bare name; the file is the served one and was started.
    char recorded[ZorvaAppGlobals::kPathSize] = {};
    ASSERT_EQ(ZorvaAppGetDownloadedInstallerPath(context(), recorded), 0);
    EXPECT_STREQ(recorded, name.c_str());
    EXPECT_EQ(md5sum(installed), md5);
    EXPECT_TRUE(ownerExecutable(installed));
    EXPECT_TRUE(testenv::eventually(
        [&] { return testenv::readFile(marker).rfind("installer started", 0) == 0; }, 30000))
        << "the installer did not run";
}

TEST_F(MainWindowRealCoreTest, AnInstallerThatFailsItsDigestIsNeverStarted) {
    // A digest from the service that the served file does not match: the core refuses the
    // download and the panel shows its text. Then with the right digest the file comes, is
    // altered on disk, and the install step asks the re-download question instead of
    // starting it.
    const std::string served = testenv::makeTempDir("updatesrv");
    const std::string marker = testenv::makeTempDir("updaterun") + "/started";
    const std::string name = "ZorvaUtility_setup_13.run";
    writeInstaller(served + "/" + name, marker);
    const std::string md5 = md5sum(served + "/" + name);
    ASSERT_EQ(md5.size(), 32u);
    peers::Process http;
    int httpPort = 0;
    ASSERT_TRUE(peers::startPythonHttpServer(&http, served, &httpPort));
    const std::string url = "http://127.0.0.1:" + std::to_string(httpPort) + "/" + name;
    ASSERT_TRUE(coretest::cloudCerts().made);
    std::string wrong = md5;
    wrong[0] = wrong[0] == '0' ? '1' : '0';
    auto peer = cloudAccountService(
        {Reply(cloudAccountPath(), versionReply(13, url, wrong, 1000), {}, "com.quendra.zorva")});
    ASSERT_TRUE(peer->started());

    ZorvaMainWindow window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* help = window.findChild<QPushButton*>(QStringLiteral("btnHelp"));
    ASSERT_TRUE(
        pumpUntil([&] { return window.versionState() == ZorvaMainWindow::kVersionChecked; }));
    const std::string installed = std::string(ZorvaAppGlobals::instance()->dataFolder()) + name;

    Ending ending = drive(
        [&] { QTest::mouseClick(help, Qt::LeftButton); },
        {{"the update page",
          [&] { return panelOn(window, SettingVersionCheckWidget::kUpdateAvailable) != nullptr; },
          [&] {
              QTest::mouseClick(
                  panelButton(panelOn(window, SettingVersionCheckWidget::kUpdateAvailable),
                              "btnOK"),
                  Qt::LeftButton);
          }},
         {"the failed page",
          [&] {
              auto* panel = panelOn(window, SettingVersionCheckWidget::kDownloaded);
              return panel != nullptr &&
                     panel->findChild<QLabel*>(QStringLiteral("iconNewestVersionDownloadFail"))
                         ->isVisibleTo(panel);
          },
          [&] {
              auto* panel = panelOn(window, SettingVersionCheckWidget::kDownloaded);
              EXPECT_EQ(panelStatus(panel), QStringLiteral("升级文件MD5校验不通过，下载失败"));
              shoot(window.versionDialog(), "realcore_download_failed");
              QTest::mouseClick(panelButton(panel, "btnCancel"), Qt::LeftButton);
          }}},
        /*endAfterLastStep=*/true);
    EXPECT_EQ(ending, Ending::kFinished);
    EXPECT_EQ(window.versionState(), ZorvaMainWindow::kVersionDownloadEnded);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(installed)));

    // The right digest: the file comes and the finished page shows; then it is altered.
    std::snprintf(ZorvaAppGetVersionInfo(context())->szMd5,
                  sizeof(ZorvaAppGetVersionInfo(context())->szMd5), "%s", md5.c_str());
    ending = drive(
        [&] { QTest::mouseClick(help, Qt::LeftButton); },
        {{"the update page again",
          [&] { return panelOn(window, SettingVersionCheckWidget::kUpdateAvailable) != nullptr; },
          [&] {
              QTest::mouseClick(
                  panelButton(panelOn(window, SettingVersionCheckWidget::kUpdateAvailable),
                              "btnOK"),
                  Qt::LeftButton);
          }},
         {"the finished page",
          [&] {
              auto* panel = panelOn(window, SettingVersionCheckWidget::kDownloaded);
              return panel != nullptr && panelStatus(panel) == QStringLiteral("新版本软件下载完成");
          },
          [&] {
              EXPECT_EQ(md5sum(installed), md5);
              std::ofstream(installed, std::ios::app) << "# changed after its check\n";
              // Closed by its title bar's close button.
              QTest::mouseClick(
                  window.versionDialog()->findChild<QPushButton*>(QStringLiteral("btnExit")),
                  Qt::LeftButton);
          }}},
        /*endAfterLastStep=*/true);
    EXPECT_EQ(ending, Ending::kFinished);

    // The panel's install button leads here; the altered file is not started.
    QString question;
    ending =
        drive([&] { window.slotExcuteNewestAppVersionInstall(); },
              {{"the re-download question",
                [&] {
                    QWidget* modal = QApplication::activeModalWidget();
                    return modal != nullptr && modal->isVisible() &&
                           modal->objectName() == QStringLiteral("installWarning");
                },
                [&] {
                    QWidget* modal = QApplication::activeModalWidget();
                    question = modal->objectName();
                    shoot(modal, "realcore_redownload_question");
                    QTest::mouseClick(modal->findChild<QPushButton*>(QStringLiteral("btnCancel")),
                                      Qt::LeftButton);
                }}},
              /*endAfterLastStep=*/true);
    // An optional update stays: Cancel only closes the question.
    EXPECT_EQ(ending, Ending::kFinished);
    EXPECT_EQ(question, QStringLiteral("installWarning"));
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(ownerExecutable(installed));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(marker)));
}

TEST_F(MainWindowRealCoreTest, StoredDownloadRowsFillTheDownloadsPopup) {
    // Rows the core's download-list store wrote for this account come back through the
    // application API into the popup: a device entry in seconds with "0MB", a cloud entry in
    // milliseconds with end = start + Duration and "0MB/1.50MB"; a stored status 4 lands in
    // the succeeded list (state 3), any other in the downloading list (state 4).
    ZorvaDownloadListDAO* dao = core()->GetDownloadListDAO();
    ASSERT_NE(dao, nullptr);
    char account[256] = {};
    ASSERT_NE(core()->GetAccountContext(), nullptr);
    core()->GetAccountContext()->GetAccount(account);
    const int cloudAccount = core()->GetAccountContext()->IsCloudAccount();

    ZorvaDownloadList written;
    auto* device = new ZorvaDownloadItem_s{};
    std::snprintf(device->FilePath, sizeof(device->FilePath), "%s", "/rec/device_a.mp4");
    device->StartTime = 1700000000;
    device->EndTime = 1700000600;
    device->DownloadSize = 5000;
    device->Status = 2;
    device->DownloadTime = 1;
    written.Add(device);
    auto* cloud = new ZorvaDownloadItem_s{};
    std::snprintf(cloud->FilePath, sizeof(cloud->FilePath), "%s", "/rec/cloud_b.mp4");
    cloud->IsCloudRecord = 1;
    cloud->Status = 4;
    cloud->DownloadTime = 2;
    cloud->CloudEvent.lTimestamp = 1700000000123LL;
    cloud->CloudEvent.iDuration = 90000;
    cloud->CloudEvent.lFileSize = 1572864;
    written.Add(cloud);
    ASSERT_EQ(dao->Replace(&written, account, cloudAccount), 0);

    ZorvaMainWindow window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QSignalSpy loaded(&window, &ZorvaMainWindow::signalDownloadListLoaded);
    // A task holds the core's task lock, as a running download does: the list is read once it is
    // free, and the sign-in's call does not wait for it. The holder lets go when the call has
    // returned, or after 10 s, so a call that waits returns only after the release.
    std::atomic<bool> locked{false};
    std::atomic<bool> returned{false};
    std::atomic<bool> released{false};
    std::thread holder([&] {
        KXEXECUTORTHREAD* executor = core()->GetExecutor();
        executor->LockTasks();
        locked = true;
        for (int i = 0; i < 1000 && !returned; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        released = true;
        executor->UnlockTasks();
    });
    while (!locked) {
        std::this_thread::yield();
    }
    window.loadDownloadList();
    const bool releasedBeforeTheReturn = released;
    returned = true;
    holder.join();
    EXPECT_FALSE(releasedBeforeTheReturn) << "the sign-in's list read waited for the task lock";
    window.createDownloadBadge();
    ASSERT_TRUE(loaded.count() > 0 || loaded.wait(30000));

    const auto text = [](qint64 ms) {
        return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyyMMddhhmmss"));
    };
    struct Row {
        const char* view;
        QString path;
        QString name;
        QString size;
        int state;
    };
    const Row rows[] = {
        {"downloadingTreeView", QStringLiteral("/rec/device_a.mp4"),
         text(1700000000000LL) + "-" + text(1700000600000LL), QStringLiteral("0MB"), 4},
        {"successTreeView", QStringLiteral("/rec/cloud_b.mp4"),
         text(1700000000123LL) + "-" + text(1700000090123LL), QStringLiteral("0MB/1.50MB"), 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.view);
        auto* view = window.downloadWidget()->findChild<QTreeView*>(QString::fromLatin1(row.view));
        ASSERT_NE(view, nullptr);
        auto* model = qobject_cast<ZorvaVideoDownloadModel*>(view->model());
        ASSERT_NE(model, nullptr);
        ASSERT_EQ(model->rowCount(), 1);
        using Model = ZorvaVideoDownloadModel;
        EXPECT_EQ(model->cellData(0, 0, Model::kFilePathRole).toString(), row.path);
        EXPECT_EQ(model->cellData(0, 0, Model::kNameRole).toString(), row.name);
        EXPECT_EQ(model->cellData(0, 0, Model::kSizeTextRole).toString(), row.size);
        EXPECT_EQ(model->cellData(0, 0, Model::kStatusRole).toInt(), row.state);
    }
    ASSERT_NE(window.downloadBadge(), nullptr);
    EXPECT_EQ(window.downloadBadge()->num(), 1);
    auto* download = window.findChild<QPushButton*>(QStringLiteral("btnDownload"));
    EXPECT_TRUE(window.downloadBadge()->isVisible());
    EXPECT_EQ(window.downloadBadge()->pos(),
              download->mapTo(&window, QPoint(0, 0)) + QPoint(11, -5));
    shoot(&window, "realcore_title_badges");

    // Opened by its button, as a user opens it.
    QTest::mouseClick(download, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.downloadWidget()));
    shoot(window.downloadWidget(), "realcore_download_popup");
    window.downloadWidget()->hide();
    dao->DeleteForAccount(&written, account, cloudAccount);
}

TEST_F(MainWindowRealCoreTest, TheUserMenuListDecidesTheMessageBadge) {
    // Menu lists of the current project from the management server, one after the other: a
    // list without "queryAlarmLog" (a longer name does not count) leaves the message button
    // refused and no badge; a list with it allows the button and makes the badge over it; a
    // refused request afterwards changes nothing.
    struct Row {
        const char* name;
        std::string body;
        bool allowed;
    };
    const Row rows[] = {
        {"without it",
         R"({"error_code":0,"result":[{"menuId":32,"menuName":"queryAlarmLogs","menuUrl":"/a",)"
         R"("sysType":1}]})",
         false},
        {"with the alarm log",
         R"({"error_code":0,"result":[{"menuId":31,"menuName":"queryAlarmLog","menuUrl":"/a",)"
         R"("sysType":1},{"menuId":2,"menuName":"preview","menuUrl":"/p","sysType":1}]})",
         true},
        {"refused", R"({"error_code":-40001,"result":{}})", true},
    };
    std::vector<Reply> script = {Reply("/vurn/resource/v1/setCurrentProject",
                                       R"({"error_code":0,"result":{}})", {}, "", "reply",
                                       /*repeat=*/true)};
    for (const Row& row : rows) {
        script.emplace_back("/vurn/account/v1/queryUserMenuList", row.body);
    }
    uitest::ManagementServer server(script);
    ASSERT_TRUE(server.ready());
    ZorvaMainWindow window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QPoint button =
        window.findChild<QPushButton*>(QStringLiteral("btnMessage"))->mapTo(&window, QPoint(0, 0));
    size_t asked = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ZorvaAppGlobals::instance()->connectResponseSlot(
            0, &window, SLOT(slotGetUserMenuList(int, int, int, long long)));
        uint32_t id = 0;
        ASSERT_EQ(ZorvaAppQueryUserMenuList(context(), &id, "p1"), 0);
        window.setUserMenuListRequest(id);
        ASSERT_TRUE(pumpUntil([&] { return window.userMenuListRequest() == 0; }));
        EXPECT_EQ(window.messagePermission(), row.allowed);
        ASSERT_EQ(window.messageBadge() != nullptr, row.allowed);
        if (row.allowed) {
            EXPECT_TRUE(window.messageBadge()->isVisible());
            EXPECT_EQ(window.messageBadge()->pos(), button + QPoint(11, -5));
        }
        std::vector<std::string> menuLists;
        for (const zorvapeer::Seen& seen : server.requests()) {
            if (seen.path == "/vurn/account/v1/queryUserMenuList") {
                menuLists.push_back(seen.body);
            }
        }
        EXPECT_EQ(menuLists.size(), ++asked);
    }
}

TEST_F(MainWindowRealCoreTest, TickedBoxHidesForThisRunAndKeepsTheStoredOption) {
    // The stored option is off: the close question's OK with the box ticked puts the window
    // away for this run (minimised without a tray host), and the configuration store still holds 0
    // for "/win/tray_on_close" (sqlite3).
    ASSERT_EQ(ZorvaAppSetTrayOnClose(context(), 0), 0);
    ZorvaMainWindow window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_EQ(window.closeToTray(), 0);
    const Ending ending = drive(
        [&] {
            QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("btnClose")),
                              Qt::LeftButton);
        },
        {{"the close question",
          [&] {
              QWidget* modal = QApplication::activeModalWidget();
              return modal != nullptr && modal->isVisible() &&
                     modal->findChild<QCheckBox*>(QStringLiteral("checkBoxMinimize")) != nullptr;
          },
          [&] {
              QWidget* modal = QApplication::activeModalWidget();
              auto* box = modal->findChild<QCheckBox*>(QStringLiteral("checkBoxMinimize"));
              // On its indicator, right of the 23-pixel padding.
              QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(31, box->height() / 2));
              EXPECT_TRUE(box->isChecked());
              shoot(modal, "realcore_close_question_ticked");
              QTest::mouseClick(modal->findChild<QPushButton*>(QStringLiteral("btnOK")),
                                Qt::LeftButton);
          }}},
        /*endAfterLastStep=*/true);
    EXPECT_EQ(ending, Ending::kFinished);
    // No tray host runs here: the window goes to the task bar, where it can be reached again.
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    EXPECT_TRUE(pumpUntil([&] { return window.isMinimized(); }));
    EXPECT_EQ(window.closeToTray(), 1);
    const testenv::ProcessResult stored = testenv::runProcess(
        {"sqlite3",
         std::string(ZorvaAppGlobals::instance()->dataFolder()) + "database/appconfig.db",
         "SELECT IntValue FROM KXNVRAM WHERE KXKEY='win/tray_on_close';"});
    EXPECT_EQ(stored.out, "0\n") << stored.err;
}

}  // namespace
