// The enterprise and project picker end to end on the real core, signed in with a cloud account
// on the simulated site (tools/sim/site.py, its hosted client pointed at the site), on an X server
// with a window manager: the site's enterprises as cards with their pictures fetched by the real
// downloader from python3's http.server into the file cache, a card click loading that
// enterprise's projects from the site, and Save telling the site the project and storing the
// enterprise and project in the core's configuration database (read with Debian's sqlite3); an
// account without enterprises, and a site that is gone.
// The core's headers come before Qt's: Qt's "slots" macro would rename a field of them.
#include "comm/server/kxwcommhlzorva.h"
#include "core/app/zorvaappcontextinternal.h"
#include "core/app/zorvaappdownloads.h"
#include "ui/support/realcoresuite.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>
#include <memory>
#include <string>
#include <vector>

#include "peers/process.h"
#include "peers/servers.h"
#include "support/peer_process.h"
#include "support/qt_screenshots.h"
#include "support/simulated_site.h"
#include "support/test_env.h"
#include "tests/ui/xdotool_drive.h"
#include "ui/app/zorvacloudplatform.h"
#include "ui/devicetree/zorvaenterpriseitemdelegate.h"
#include "ui/devicetree/zorvaprojecttreedelegate.h"
#include "ui/devicetree/zorvaprojecttreemodel.h"
#include "ui/devicetree/zorvaprojecttreeview.h"
#include "ui/devicetree/zorvaprojecttreewidget.h"
#include "ui/devicetree/zorvaselectenterpriseprojectdialog.h"
#include "ui/kit/kxloadingbutton.h"

namespace {

using Dialog = ZorvaSelectEnterpriseProjectDialog;

// The two pictures of the demo site's enterprises, in colours the cards are checked for.
const QColor kHarbourColor(0x20, 0xA0, 0x40);
const QColor kRiverColor(0xC0, 0x40, 0x30);

// The rows of the given configuration keys (the store keeps a key without its leading '/'), as
// the sqlite3 tool prints them: "key|int|text".
std::string configRows(const std::string& database, const std::string& keys) {
    // The outside program's run is the test's own wait.
    const testenv::OwnWait ownWait;
    QProcess tool;
    tool.start(QStringLiteral("sqlite3"),
               {QStringLiteral("-readonly"), QString::fromStdString(database),
                QString::fromStdString("SELECT KXKEY, IntValue, StringValue FROM KXNVRAM WHERE "
                                       "KXKEY IN (" +
                                       keys + ") ORDER BY KXKEY")});
    if (!tool.waitForFinished(10000)) {
        tool.kill();
        tool.waitForFinished(5000);
        return "(sqlite3 did not finish)";
    }
    return tool.readAllStandardOutput().toStdString() + tool.readAllStandardError().toStdString();
}

// The requests of one wire method in the site's log, their bodies as JSON texts.
std::vector<std::string> bodiesOf(const testenv::SimulatedSite& site, const char* method) {
    std::vector<std::string> out;
    for (const std::shared_ptr<cJSON>& entry : site.requests()) {
        const cJSON* name = cJSON_GetObjectItemCaseSensitive(entry.get(), "method");
        if (cJSON_IsString(name) && std::string(name->valuestring) == method) {
            char* text =
                cJSON_PrintUnformatted(cJSON_GetObjectItemCaseSensitive(entry.get(), "body"));
            out.push_back(text != nullptr ? text : "");
            cJSON_free(text);
        }
    }
    return out;
}

// A PNG of one colour made with ImageMagick, at the path under `root` that the site names.
bool makePicture(const std::string& root, const std::string& path, const QColor& colour) {
    const std::string file = root + path;
    QDir().mkpath(QFileInfo(QString::fromStdString(file)).absolutePath());
    const testenv::ProcessResult made = testenv::runProcess(
        {"convert", "-size", "144x108", "xc:" + colour.name().toStdString(), file});
    return made.exitCode == 0 && QImage(QString::fromStdString(file)).pixelColor(70, 50) == colour;
}

// The demo site with no enterprises for the cloud account, written to a file of the test: its
// path.
std::string siteWithoutEnterprises() {
    cJSON* root = cJSON_Parse(testenv::readFile(testenv::SimulatedSite::demoContent()).c_str());
    if (root == nullptr) {
        return {};
    }
    cJSON_ReplaceItemInObjectCaseSensitive(root, "enterprises", cJSON_CreateArray());
    char* text = cJSON_PrintUnformatted(root);
    const std::string path = testenv::makeTempDir("noenterprises") + "/site.json";
    testenv::writeFile(path, text != nullptr ? text : "");
    cJSON_free(text);
    cJSON_Delete(root);
    return path;
}

class EnterprisePickerRealCoreTest : public uitest::RealCoreSuite {
protected:
    void SetUp() override {
        RealCoreSuite::SetUp();
        uidrive::xdotool({"mousemove", "1", "1"});
        host = std::make_unique<QWidget>();
        host->resize(900, 700);
        host->move(40, 40);
        host->show();
    }
    void TearDown() override {
        dialog.reset();
        host.reset();
        ZorvaSetCloudPlatformUrlForTest(nullptr);
        uint32_t out = 0;
        ZorvaAppLogout(context(), &out);
        pumpUntil([&] { return ZorvaAppGetLoginKind(context()) == 0; });
        if (hostedPort != 0) {
            (*context())
                ->GetZorvaCloudComm()
                ->SetServerAddress(hostedAddress.c_str(), hostedPort, "");
        }
        RealCoreSuite::TearDown();
    }

    // The core's own hosted client pointed at the site (its certificate is trusted for that
    // address and port by the site's server object), then the cloud sign-in with the site's
    // account: the result code from the bus. The client object stays the core's: the running
    // services hold it.
    int signInToTheCloud(uitest::SimulatedSiteServer& server) {
        KXWCOMMHLZORVA* hosted = (*context())->GetZorvaCloudComm();
        if (hosted == nullptr) {
            return -100;
        }
        char address[KXWCOMM_TEXT_SIZE] = {};
        hosted->GetIPDomain(address);
        hostedAddress = address;
        hostedPort = hosted->GetPort();
        if (hosted->SetServerAddress("127.0.0.1", server.site().httpsPort(), "") != 0) {
            return -101;
        }
        uint32_t id = 0;
        if (ZorvaAppLoginCloud(context(), &id, server.site().account().c_str(),
                               server.site().password().c_str(), nullptr, 0, 0, 0) != 0) {
            return -1;
        }
        int code = 1;
        testenv::eventually([&] {
            KXWMsgRecord record{};
            if (ZorvaAppGlobals::instance()->takeBusMessage(static_cast<int>(id), &record.msg) ==
                0) {
                code = record.msg.iParam0;
                return true;
            }
            return false;
        });
        return code;
    }

    // Shown: the loading page until the list comes, rendered before any reply can be handled.
    void showDialog() {
        dialog = std::make_unique<Dialog>(host.get());
        dialog->show();
        EXPECT_EQ(dialog->leftStack()->currentIndex(), Dialog::kLoadingPage);
        EXPECT_TRUE(dialog->refreshButton()->isLoading());
        testenv::saveShot(testenv::grabWidget(dialog.get()),
                          QStringLiteral("enterprise-real-loading"));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    }
    QImage shot(const QString& tag) {
        QApplication::processEvents();
        const QImage image = testenv::grabScreen().copy(
            QRect(dialog->mapToGlobal(QPoint(0, 0)), dialog->frameGeometry().size()));
        EXPECT_FALSE(testenv::saveShot(image, tag).isEmpty());
        return image;
    }
    QStandardItemModel* cards() { return dialog->enterpriseModel(); }
    // The card's picture box on a grab of the screen.
    QRect pictureBox(int row) {
        const QRect card = dialog->enterpriseView()->visualRect(cards()->index(row, 0));
        const QPoint at = dialog->enterpriseView()->viewport()->mapToGlobal(card.topLeft()) -
                          dialog->mapToGlobal(QPoint(0, 0));
        return QRect(at + QPoint(16, 13), QSize(72, 36));
    }
    // The project tree has loaded and shows the projects of the current enterprise.
    bool projectsShown(const QStringList& ids) {
        ZorvaProjectTreeModel* model = dialog->projectTree()->treeModel();
        return pumpUntil([&] {
            if (dialog->refreshButton()->isLoading()) {
                return false;
            }
            for (const QString& id : ids) {
                if (!model->findProjectIndex(id).isValid()) {
                    return false;
                }
            }
            return true;
        });
    }

    std::unique_ptr<QWidget> host;
    std::unique_ptr<Dialog> dialog;
    // The hosted client's address before the test pointed it at the site.
    std::string hostedAddress;
    int hostedPort = 0;
};

TEST_F(EnterprisePickerRealCoreTest, CloudSignInPicksAnotherEnterpriseAndSaves) {
    // The pictures on python3's http.server, the platform address pointed at it.
    const std::string root = testenv::makeTempDir("enterprisepictures");
    ASSERT_TRUE(makePicture(root, "/enterprise/harbour-group.png", kHarbourColor));
    ASSERT_TRUE(makePicture(root, "/enterprise/river-freight.png", kRiverColor));
    peers::Process pictures;
    int picturePort = 0;
    ASSERT_TRUE(peers::startPythonHttpServer(&pictures, root, &picturePort));
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(picturePort);
    ZorvaSetCloudPlatformUrlForTest(&base);

    uitest::SimulatedSiteServer server;
    ASSERT_TRUE(server.ready()) << server.site().output();
    ASSERT_EQ(signInToTheCloud(server), 0) << server.site().requestLogText();
    ASSERT_EQ(ZorvaAppIsCloudAccount(context()), 1);

    // The show asks the site for its enterprises and waits on the loading page.
    showDialog();

    // Both cards; nothing stored, so the first is current and its projects come from the site.
    ASSERT_TRUE(pumpUntil([&] { return cards()->rowCount() == 2; }))
        << server.site().requestLogText();
    EXPECT_EQ(dialog->leftStack()->currentIndex(), Dialog::kEnterpriseTreePage);
    EXPECT_EQ(dialog->enterpriseLabel()->text(), QStringLiteral("企业（2）"));
    EXPECT_EQ(cards()->index(0, 0).data(kEnterpriseId).toInt(), 7001);
    EXPECT_EQ(cards()->index(0, 0).data(kEnterpriseName).toString(),
              QStringLiteral("Harbour Group"));
    EXPECT_EQ(cards()->index(1, 0).data(kEnterpriseCode).toString(),
              QStringLiteral("riverfreight"));
    EXPECT_TRUE(cards()->index(0, 0).data(kEnterpriseOwner).toBool());
    EXPECT_FALSE(cards()->index(1, 0).data(kEnterpriseOwner).toBool());
    EXPECT_EQ(dialog->enterpriseView()->currentIndex().row(), 0);
    ASSERT_TRUE(projectsShown({QStringLiteral("e7001p1"), QStringLiteral("e7001p2")}));
    const std::vector<std::string> roots = bodiesOf(server.site(), "getRootProjects");
    ASSERT_FALSE(roots.empty());
    EXPECT_NE(roots.back().find("e7001root0000000000000000000000a"), std::string::npos)
        << roots.back();

    // The pictures: fetched by the real downloader into the file cache, on the cards.
    for (int row = 0; row < 2; ++row) {
        ASSERT_TRUE(pumpUntil([&] {
            return !cards()->index(row, 0).data(kEnterpriseThumb).toString().isEmpty();
        })) << row;
        const QString file = cards()->index(row, 0).data(kEnterpriseThumb).toString();
        EXPECT_TRUE(file.startsWith(QString::fromUtf8(ZorvaAppGetDataPath(context()))))
            << file.toStdString();
        const QByteArray url = cards()->index(row, 0).data(kEnterpriseThumbUrl).toByteArray();
        char cached[Dialog::kPathSize] = {};
        EXPECT_EQ(ZorvaAppGetDownloadedFilePath(context(), url.constData(), cached), 0);
        EXPECT_EQ(QString::fromUtf8(cached), file);
        EXPECT_EQ(QImage(file).pixelColor(70, 50), row == 0 ? kHarbourColor : kRiverColor);
    }
    dialog->enterpriseView()->viewport()->update();
    const QImage list = shot(QStringLiteral("enterprise-real-two-cards"));
    EXPECT_GT(testenv::colorShare(list, pictureBox(0), kHarbourColor, 12), 0.9);
    EXPECT_GT(testenv::colorShare(list, pictureBox(1), kRiverColor, 12), 0.9);

    // A click on the second card: its projects from the site, under its root project.
    const size_t rootsBefore = roots.size();
    QTest::mouseClick(dialog->enterpriseView()->viewport(), Qt::LeftButton, Qt::NoModifier,
                      dialog->enterpriseView()->visualRect(cards()->index(1, 0)).center());
    ASSERT_TRUE(projectsShown({QStringLiteral("e7002p1"), QStringLiteral("e7002p2")}));
    const std::vector<std::string> rootsAfter = bodiesOf(server.site(), "getRootProjects");
    ASSERT_GT(rootsAfter.size(), rootsBefore);
    EXPECT_NE(rootsAfter.back().find("e7002root0000000000000000000000b"), std::string::npos)
        << rootsAfter.back();
    EXPECT_FALSE(
        dialog->projectTree()->treeModel()->findProjectIndex(QStringLiteral("e7001p1")).isValid());

    // The project "Container Yard", then Save: the site is told, the dialog closes with 1.
    ZorvaProjectTreeWidget* panel = dialog->projectTree();
    const QModelIndex yard = panel->treeModel()->findProjectIndex(QStringLiteral("e7002p2"));
    EXPECT_EQ(yard.data(kProjectTreeName).toString(), QStringLiteral("Container Yard"));
    ASSERT_TRUE(pumpUntil([&] { return !panel->treeDelegate()->textRect(yard).isNull(); }));
    QTest::mouseClick(panel->treeView()->viewport(), Qt::LeftButton, {},
                      panel->treeDelegate()->textRect(yard).center());
    ASSERT_TRUE(
        pumpUntil([&] { return panel->getSelectedProjectID() == QStringLiteral("e7002p2"); }));
    panel->treeView()->viewport()->update();
    shot(QStringLiteral("enterprise-real-picked"));
    const size_t setBefore = bodiesOf(server.site(), "setCurrentProject").size();
    QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return !dialog->isVisible(); }));
    EXPECT_EQ(dialog->result(), 1);
    const std::vector<std::string> told = bodiesOf(server.site(), "setCurrentProject");
    ASSERT_EQ(told.size(), setBefore + 1);
    EXPECT_EQ(told.back(), R"({"projectId":"e7002p2"})");

    const std::string database =
        std::string(ZorvaAppGetDataPath(context())) + "/database/appconfig.db";
    EXPECT_EQ(configRows(database,
                         "'currentEnterpriseID', 'currentEnterpriseName', "
                         "'currentProjectID', 'currentProjectName', 'currentProjectPath'"),
              "currentEnterpriseID|7002|\n"
              "currentEnterpriseName||River Freight Services\n"
              "currentProjectID||e7002p2\n"
              "currentProjectName||Container Yard\n"
              "currentProjectPath||e7002p2\n");
}

TEST_F(EnterprisePickerRealCoreTest, NoEnterpriseThenASiteThatIsGone) {
    // A site whose account has no enterprise: "企业（0）" and the empty page, nothing loaded on
    // the right. The site gone, a refresh ends on the failure page, whose retry asks again.
    testenv::SimulatedSite::Options options;
    options.content = siteWithoutEnterprises();
    ASSERT_FALSE(options.content.empty());
    uitest::SimulatedSiteServer server(options);
    ASSERT_TRUE(server.ready()) << server.site().output();
    ASSERT_EQ(signInToTheCloud(server), 0) << server.site().requestLogText();

    showDialog();
    ASSERT_TRUE(pumpUntil([&] {
        return dialog->leftStack()->currentIndex() == Dialog::kEmptyPage;
    })) << server.site().requestLogText();
    EXPECT_EQ(dialog->enterpriseLabel()->text(), QStringLiteral("企业（0）"));
    EXPECT_EQ(cards()->rowCount(), 0);
    EXPECT_FALSE(dialog->refreshButton()->isLoading());
    EXPECT_EQ(bodiesOf(server.site(), "getEnterpriseList").size(), 1u);
    EXPECT_TRUE(bodiesOf(server.site(), "getRootProjects").empty());
    shot(QStringLiteral("enterprise-real-empty"));

    ASSERT_EQ(server.site().stop(), 0);
    QTest::mouseClick(dialog->refreshButton(), Qt::LeftButton);
    EXPECT_EQ(dialog->leftStack()->currentIndex(), Dialog::kLoadingPage);
    ASSERT_TRUE(
        pumpUntil([&] { return dialog->leftStack()->currentIndex() == Dialog::kFailedPage; }));
    EXPECT_FALSE(dialog->refreshButton()->isLoading());
    shot(QStringLiteral("enterprise-real-failed"));
    QTest::mouseClick(dialog->retryButton(), Qt::LeftButton);
    EXPECT_EQ(dialog->leftStack()->currentIndex(), Dialog::kLoadingPage);
    ASSERT_TRUE(
        pumpUntil([&] { return dialog->leftStack()->currentIndex() == Dialog::kFailedPage; }));
}

}  // namespace
