// The device panel in preview mode over the real core and the program's device manager, signed
// in to the management-server peer, on an X server with a window manager: the load spins the
// refresh button, the rows and counts match the peer, an arrow-load fetches one region from the
// peer, typing filters and highlights, a double click asks to open a device.
// The core's headers come before Qt's: Qt's "slots" macro would rename a field of them.
#include "core/store/zorvadevicelistcontext.h"
#include "ui/devicetree/zorvadevicetreelock.h"
#include "ui/support/realcore.h"
#include "tests/ui/devicetree/devicetree_peer_script.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStandardItem>
#include <QTest>
#include <QTranslator>
#include <QTreeView>
#include <memory>

#include <gtest/gtest.h>

#include "support/eventually.h"
#include "support/qt_screenshots.h"
#include "tests/ui/client_resources.h"
#include "tests/ui/xdotool_drive.h"
#include "ui/devicetree/zorvadeviceitemdelegate.h"
#include "ui/devicetree/zorvadevicemanager.h"
#include "ui/devicetree/zorvadevicetreemodel.h"
#include "ui/devicetree/zorvadevicetreewidget.h"
#include "ui/kit/kxloadingbutton.h"

namespace {

using namespace devicetreepeer;

const QColor kAccent(0x17, 0x85, 0xE6);

class DeviceTreePanelPeerTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        initClientResources();
        initClientTranslations();
        ASSERT_EQ(uitest::startRealCore(), 0);
    }
    static void TearDownTestSuite() { EXPECT_EQ(uitest::stopRealCore(), 0); }
    static ZorvaAppContext* context() { return ZorvaAppGlobals::instance()->appContext(); }
    static ZorvaDeviceManager* manager() { return ZorvaAppGlobals::instance()->deviceManager(); }
    static ZorvaDeviceListContext* devices() { return ZorvaAppGetDeviceListContext(context()); }

    static int signIn() {
        uint32_t id = 0;
        if (ZorvaAppLoginPrivate(context(), &id, "alice", "Passw0rd9", 0, 0) != 0) {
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
    static void click(QPoint at, int button = 1, int repeat = 1) {
        uidrive::xdotool({"mousemove", QString::number(at.x()), QString::number(at.y())});
        QTest::qWait(100);
        uidrive::xdotool({"click", "--repeat", QString::number(repeat), "--delay", "80",
                          QString::number(button)});
        QTest::qWait(250);
    }
    void showPanel() {
        panel->resize(200, 733);
        panel->move(100, 40);
        panel->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
        QTest::qWait(200);
    }
    QImage shot(const QString& tag) {
        QApplication::processEvents();
        const QImage image =
            testenv::grabScreen().copy(QRect(panel->mapToGlobal(QPoint(0, 0)), panel->size()));
        EXPECT_FALSE(testenv::saveShot(image, tag).isEmpty());
        return image;
    }

    void SetUp() override {
        translator = std::make_unique<QTranslator>();
        ASSERT_TRUE(translator->load(QStringLiteral("ZorvaUtility_zh.qm"),
                                     QStringLiteral(":/ZorvaUtility"), QString(), QString()));
        QCoreApplication::installTranslator(translator.get());
        panel = std::make_unique<ZorvaDeviceTreeWidget>();
        panel->setTreeMode(1);
    }
    void TearDown() override {
        panel.reset();
        QCoreApplication::removeTranslator(translator.get());
    }

    std::unique_ptr<QTranslator> translator;
    std::unique_ptr<ZorvaDeviceTreeWidget> panel;
};

TEST_F(DeviceTreePanelPeerTest, PreviewPanelOverThePeer) {
    uitest::ManagementServer server(script());
    ASSERT_TRUE(server.ready());
    ASSERT_EQ(signIn(), 0);
    showPanel();
    // The project list first, as after a sign-in: the tree's top rows are its projects.
    QSignalSpy projects(manager(), &ZorvaDeviceManager::signalLoadProjectStop);
    manager()->loadProjectList();
    ASSERT_TRUE(uidrive::waitUntil([&] { return projects.count() > 0; }, 30000));

    // The load: the button spins while it runs and idles after; the rows are the peer's.
    bool spunAtStart = false;
    QObject watch;
    QObject::connect(manager(), &ZorvaDeviceManager::signalLoadDeviceStart, &watch,
                     [&] { spunAtStart = panel->refreshButton()->isLoading(); });
    // The panel's direct connection runs first; ours sees its effect.
    QSignalSpy stops(manager(), &ZorvaDeviceManager::signalLoadDeviceStop);
    manager()->loadRegionList("pa");
    EXPECT_TRUE(panel->refreshButton()->isLoading());
    ASSERT_TRUE(uidrive::waitUntil([&] { return stops.count() > 0; }, 30000));
    QTest::qWait(200);
    EXPECT_TRUE(spunAtStart);
    EXPECT_FALSE(panel->refreshButton()->isLoading());
    EXPECT_EQ(panel->stackedWidget()->currentIndex(), 0);
    ZorvaDeviceTreeModel* model = panel->model();
    const QModelIndex pa = model->findProjectIndex("pa");
    ASSERT_TRUE(pa.isValid());
    QStringList top;
    for (int row = 0; row < model->rowCount(pa); ++row) {
        top << model->index(row, 0, pa).data(kDeviceTreeName).toString();
    }
    EXPECT_EQ(top, QStringList({"Area 2", "Area 1"}));
    // The counts the delegate shows are the peer's: 25 devices, 3 of them offline.
    EXPECT_EQ(panel->delegate()->countText(pa), "(22/25)");
    EXPECT_EQ(panel->delegate()->countText(model->findRegionIndex("1")), "(13/15)");
    EXPECT_EQ(panel->delegate()->countText(model->findRegionIndex("2")), "(9/10)");
    panel->treeView()->expandAll();
    shot("loaded");

    // Region 111 as if its content had never been fetched: its arrow loads it from the peer.
    {
        ZorvaDeviceTreeLock lock(devices());
        ZorvaRegion* deepest = devices()->FindRegion("111", 0);
        ASSERT_NE(deepest, nullptr);
        for (int32_t i = 0; i < deepest->GetDeviceCount(); ++i) {
            devices()->RemoveDevice(deepest->GetDeviceList()->GetAt(i)->pcDeviceID, 0);
        }
        deepest->ClearDevices();
        deepest->HasLoaded = 0;
        model->updateNode(devices()->FindRegion("11", 0), false);
    }
    QStandardItem* r111 = model->itemFromIndex(model->findRegionIndex("111"));
    ASSERT_NE(r111, nullptr);
    r111->setData(5, kDeviceTreeDeviceRowCount);  // the arrow of a region known to hold devices
    panel->treeView()->expandAll();
    // Never fetched, it was never open either.
    panel->treeView()->collapse(r111->index());
    panel->treeView()->scrollTo(r111->index());
    QTest::qWait(300);
    const QRect arrow = panel->delegate()->dropRect(r111->index());
    ASSERT_FALSE(arrow.isNull());
    const size_t before = server.requests().size();
    QSignalSpy special(manager(), &ZorvaDeviceManager::signalSetSpecialRegion);
    click(panel->treeView()->viewport()->mapToGlobal(arrow.center()));
    ASSERT_TRUE(uidrive::waitUntil([&] { return special.count() > 0; }, 30000));
    QTest::qWait(200);
    const QModelIndex loaded = model->findRegionIndex("111");
    EXPECT_TRUE(panel->treeView()->isExpanded(loaded));
    EXPECT_FALSE(loaded.data(kDeviceTreeLoading).toBool());
    EXPECT_EQ(model->rowCount(loaded), 5);
    bool asked = false;
    const std::vector<zorvapeer::Seen> seen = server.requests();
    for (size_t i = before; i < seen.size(); ++i) {
        asked = asked || (seen[i].path == kRegions + "getDeviceInRegionWithPermission" &&
                          seen[i].body.find(R"("regionId":111)") != std::string::npos);
    }
    EXPECT_TRUE(asked);
    shot("arrow-loaded");

    // Typing filters the rows and draws the keyword in the accent colour.
    click(panel->searchLineEdit()->mapToGlobal(panel->searchLineEdit()->rect().center()));
    uidrive::xdotool({"type", "--delay", "80", "cam 10"});
    ASSERT_TRUE(uidrive::waitUntil([&] { return panel->searchLineEdit()->text() == "cam 10"; }));
    QTest::qWait(300);
    QStringList shown;
    for (const QString& id : QStringList{"100", "104", "200", "1100", "11100"}) {
        const QModelIndex index = model->findDeviceIndex(id);
        ASSERT_TRUE(index.isValid()) << id.toStdString();
        if (!panel->treeView()->isRowHidden(index.row(), index.parent())) {
            shown << id;
        }
    }
    EXPECT_EQ(shown, QStringList({"100", "104"}));
    const QImage search = shot("search");
    const QModelIndex cam100 = model->findDeviceIndex("100");
    panel->treeView()->scrollTo(cam100);
    QTest::qWait(200);
    const QRect name = panel->delegate()->textRect(cam100);
    const QImage view =
        search.copy(QRect(panel->treeView()->viewport()->mapTo(panel.get(), QPoint(0, 0)),
                          panel->treeView()->viewport()->size()));
    EXPECT_GT(testenv::colorShare(view, name, kAccent, 60), 0.0);

    // A double click on a device asks to open it.
    QSignalSpy open(panel.get(), &ZorvaDeviceTreeWidget::signalClickDevice);
    click(panel->treeView()->viewport()->mapToGlobal(name.center()), 1, 2);
    ASSERT_GE(open.count(), 1);
    EXPECT_EQ(open.at(0).at(0).toString(), "100");
}

TEST_F(DeviceTreePanelPeerTest, EmptyRegionListOnAPrivateLoginSaysSo) {
    // A peer without projects or regions: after the load the panel shows "暂无监控区域".
    std::vector<zorvapeer::Reply> replies = script();
    replies.insert(replies.begin(),
                   {repeated("/vurn/resource/v1/getRootProjects", ok("[]")),
                    repeated(kRegions + "getRootRegionsExcludeEmptyWithPermission", ok("[]"))});
    uitest::ManagementServer server(replies);
    ASSERT_TRUE(server.ready());
    ASSERT_EQ(signIn(), 0);
    showPanel();
    QSignalSpy projects(manager(), &ZorvaDeviceManager::signalLoadProjectStop);
    manager()->loadProjectList();
    ASSERT_TRUE(uidrive::waitUntil([&] { return projects.count() > 0; }, 30000));
    QSignalSpy stops(manager(), &ZorvaDeviceManager::signalLoadDeviceStop);
    manager()->loadRegionList("pa");
    ASSERT_TRUE(uidrive::waitUntil([&] { return stops.count() > 0; }, 30000));
    QTest::qWait(200);
    EXPECT_EQ(panel->model()->rowCount(), 0);
    EXPECT_EQ(panel->stackedWidget()->currentIndex(), 1);
    EXPECT_FALSE(panel->refreshButton()->isLoading());
    auto* label = panel->findChild<QLabel*>("label");
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(label->isVisible());
    EXPECT_EQ(label->text(), QStringLiteral("暂无监控区域"));
    shot("empty");
}

}  // namespace
