// The device manager and the device tree's model on the real core, signed in to the
// management-server peer that serves a project tree: two root projects, one with three levels
// of regions and 25 devices (3 offline); the loads run through the core's own tasks.
// The core's headers come before Qt's: Qt's "slots" macro would rename a field of them.
#include "core/store/zorvadevicelistcontext.h"
#include "core/store/zorvaprojectlistcache.h"
#include "ui/devicetree/zorvadevicetreelock.h"
#include "ui/support/realcore.h"
#include "tests/ui/devicetree/devicetree_peer_script.h"

#include <QCoreApplication>
#include <QStandardItem>
#include <QStringList>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/eventually.h"
#include "ui/app/zorvaappglobals.h"
#include "ui/devicetree/zorvadevicemanager.h"
#include "ui/devicetree/zorvadevicetreemodel.h"

namespace {

using namespace devicetreepeer;
using zorvapeer::Reply;

class DeviceTreeRealCoreTest : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(uitest::startRealCore(), 0); }
    static void TearDownTestSuite() { EXPECT_EQ(uitest::stopRealCore(), 0); }
    static ZorvaAppContext* context() { return ZorvaAppGlobals::instance()->appContext(); }

    void SetUp() override {
        QObject::connect(&manager, &ZorvaDeviceManager::signalLoadProjectStop,
                         [this](bool ok) { projectStops.push_back(ok); });
        QObject::connect(&manager, &ZorvaDeviceManager::signalLoadDeviceStart,
                         [this] { ++deviceStarts; });
        QObject::connect(&manager, &ZorvaDeviceManager::signalLoadDeviceStop,
                         [this](bool ok) { deviceStops.push_back(ok); });
        QObject::connect(&manager, &ZorvaDeviceManager::signalLoadProject,
                         [this](QString text, int, int, long long) { projectNodes << text; });

        QObject::connect(&manager, &ZorvaDeviceManager::signalSetSpecialRegion,
                         [this](QString text, int code, int, long long) {
                             specialRegions << text;
                             specialCodes.push_back(code);
                         });
    }

    static bool pumpUntil(const std::function<bool()>& condition) {
        return testenv::eventually([&] {
            QCoreApplication::processEvents();
            return condition();
        });
    }

    // Signs in to the peer through the core's sign-in task; its result code.
    int signIn() {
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

    ZorvaDeviceListContext* devices() { return ZorvaAppGetDeviceListContext(context()); }

    // The model brought in line with the device list context's top, counted.
    void syncModel() {
        ZorvaDeviceTreeLock lock(devices());
        ASSERT_TRUE(lock.locked());
        model.setTopNodes(devices()->GetChildProjects(), true);
        model.updateDeviceCounts();
    }

    ZorvaDeviceManager manager;
    ZorvaDeviceTreeModel model;
    std::vector<bool> projectStops;
    std::vector<bool> deviceStops;
    int deviceStarts = 0;
    QStringList projectNodes;
    QStringList specialRegions;
    std::vector<int> specialCodes;
};

TEST_F(DeviceTreeRealCoreTest, LoadsMatchThePeer) {
    uitest::ManagementServer server(script());
    ASSERT_TRUE(server.ready());
    ASSERT_EQ(signIn(), 0);

    // The project list: both root projects in the core's cache, the load ends well.
    manager.loadProjectList();
    ASSERT_TRUE(pumpUntil([&] { return !projectStops.empty(); }));
    EXPECT_EQ(projectStops, std::vector<bool>{true});
    EXPECT_TRUE(projectNodes.contains("root")) << projectNodes.join(" ").toStdString();
    ZorvaProjectListCache* cache = ZorvaAppGetProjectListCache(context());
    ASSERT_NE(cache, nullptr);
    EXPECT_NE(cache->FindProject("pa", 1), nullptr);
    EXPECT_NE(cache->FindProject("pb", 1), nullptr);

    // The region list of "pa": names, order and counts of the rows as the peer has them.
    manager.loadRegionList("pa");
    ASSERT_TRUE(pumpUntil([&] { return !deviceStops.empty(); }));
    EXPECT_EQ(deviceStops, std::vector<bool>{true});
    syncModel();
    const QModelIndex pa = model.findProjectIndex("pa");
    ASSERT_TRUE(pa.isValid());
    QStandardItem* paItem = model.itemFromIndex(pa);
    QStringList top;
    for (int row = 0; row < paItem->rowCount(); ++row) {
        top << paItem->child(row)->data(kDeviceTreeName).toString();
    }
    EXPECT_EQ(top, QStringList({"Area 2", "Area 1"}));

    // Each loaded region holds the peer's devices; a region the load left unloaded is brought
    // by an arrow-load of its own, with exactly its devices.
    // Region 111 as a stored tree leaves a node whose content was never fetched: no devices,
    // not loaded. The model then keeps its row without device rows.
    {
        ZorvaDeviceTreeLock lock(devices());
        ZorvaRegion* deepest = devices()->FindRegion("111", 0);
        ASSERT_NE(deepest, nullptr);
        for (int32_t i = 0; i < deepest->GetDeviceCount(); ++i) {
            devices()->RemoveDevice(deepest->GetDeviceList()->GetAt(i)->pcDeviceID, 0);
        }
        deepest->ClearDevices();
        deepest->HasLoaded = 0;
        model.updateNode(devices()->FindRegion("11", 0), false);
    }
    const size_t fetchesBefore = server.requests().size();
    std::vector<const RegionRow*> unloaded;
    for (const RegionRow& r : kTree) {
        QStandardItem* item = model.itemFromIndex(model.findRegionIndex(QString::number(r.id)));
        ASSERT_NE(item, nullptr) << r.id;
        EXPECT_EQ(item->data(kDeviceTreeName).toString(), QString("Area %1").arg(r.id));
        if (item->data(kDeviceTreeLoaded).toInt() == 0) {
            unloaded.push_back(&r);
            continue;
        }
        EXPECT_EQ(item->data(kDeviceTreeDeviceRowCount).toInt(), r.devices) << r.id;
        const QList<QStandardItem*> rows = model.getDeviceItems(item->index(), false);
        ASSERT_EQ(rows.size(), r.devices) << r.id;
        for (int i = 0; i < r.devices; ++i) {
            EXPECT_EQ(rows[i]->data(kDeviceTreeDeviceId).toString().toStdString(),
                      deviceId(r.id, i));
            EXPECT_EQ(rows[i]->data(kDeviceTreeDeviceStatus).toInt(), i < r.offline ? 0 : 1);
        }
    }
    for (const RegionRow* r : unloaded) {
        const std::string id = std::to_string(r->id);
        specialRegions.clear();
        ASSERT_EQ(manager.setUserSpecifiedRegionList(id.c_str(), 0x200), 0) << id;
        ASSERT_TRUE(pumpUntil([&] { return !specialRegions.isEmpty(); })) << id;
        EXPECT_EQ(specialRegions.first().toStdString(), id);
        {
            ZorvaDeviceTreeLock lock(devices());
            model.updateNode(devices()->FindRegion(id.c_str(), 0), false);
        }
        QStandardItem* item =
            model.itemFromIndex(model.findRegionIndex(QString::fromStdString(id)));
        ASSERT_NE(item, nullptr);
        QStringList ids;
        for (QStandardItem* row : model.getDeviceItems(item->index(), false)) {
            ids << row->data(kDeviceTreeDeviceId).toString();
        }
        QStringList expected;
        for (int i = 0; i < r->devices; ++i) {
            expected << QString::fromStdString(deviceId(r->id, i));
        }
        EXPECT_EQ(ids, expected) << id;
    }
    ASSERT_EQ(unloaded.size(), 1u);
    // The arrow-load asked the peer for that region only.
    std::vector<std::string> asked;
    const std::vector<zorvapeer::Seen> seen = server.requests();
    for (size_t i = fetchesBefore; i < seen.size(); ++i) {
        if (seen[i].path == kRegions + "getDeviceInRegionWithPermission") {
            asked.push_back(seen[i].body.substr(0, seen[i].body.find(',')));
        }
    }
    EXPECT_EQ(asked, std::vector<std::string>{R"({"regionId":111)"});
    model.updateDeviceCounts();
    // All 25 devices count in 279, the 3 offline ones not in 278.
    EXPECT_EQ(paItem->data(kDeviceTreeTotal).toInt(), 25);
    EXPECT_EQ(paItem->data(kDeviceTreeOnline).toInt(), 22);
    QStandardItem* area1 = model.itemFromIndex(model.findRegionIndex("1"));
    EXPECT_EQ(area1->data(kDeviceTreeTotal).toInt(), 15);
    EXPECT_EQ(area1->data(kDeviceTreeOnline).toInt(), 13);

    // The peer refuses the region load of "pb": the load ends with 7(false), nothing spins on.
    deviceStops.clear();
    deviceStarts = 0;
    std::vector<int> finalCodes;
    QObject watch;
    QObject::connect(ZorvaAppGlobals::instance()->eventBus(), &KXQtEventBus::signalMessageResponse,
                     &watch, [&](int, int code, int nodeType, long long) {
                         if ((nodeType & 0x10) != 0 && code == -11) {
                             finalCodes.push_back(code);
                         }
                     });
    manager.loadRegionList("pb");
    ASSERT_TRUE(pumpUntil([&] { return !deviceStops.empty(); }));
    // The core's last message of that load (-11, a load with failed nodes) ends nothing again.
    ASSERT_TRUE(pumpUntil([&] { return !finalCodes.empty(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(deviceStops, std::vector<bool>{false});
    EXPECT_EQ(deviceStarts, 1);
}

}  // namespace
