// The device tree's rows against trees of the core's node types: syncs, fills, sorting, check
// rules and counts, each sync under the device list context's tree lock.
// The core's headers come before Qt's: Qt's "slots" macro would rename a field of them.
#include "devicetree/devicetree_fixture.h"
#include "ui/devicetree/zorvadevicetreelock.h"

#include <QSignalSpy>
#include <QStandardItem>
#include <QStringList>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/app/zorvawindowcontrollerbase.h"
#include "support/appapidouble.h"
#include "ui/app/zorvaappglobals.h"
#include "ui/devicetree/zorvadevicetreemodel.h"

namespace {

using devicetreetest::TreeBuilder;
using uitest::AppApiDouble;

// A preview wall that shows one device in one window.
class FakeWall : public ZorvaWindowControllerBase {
public:
    std::string shownId;
    int window = 64;
    void SetCloudLogin(int) override {}
    void SetStreamRestricted(int) override {}
    void SetStreamRights(int, int) override {}
    void StopAllPlayers() override {}
    void CloseAllWindows(int) override {}
    void PlayAllWindows() override {}
    void SetDecodeMode(int) override {}
    void SetCallbacks(const ZorvaAuthenticationCallbacks&) override {}
    int FindWindowByDeviceID(const char* deviceId) override {
        return shownId == deviceId ? window : 64;
    }
};

class DeviceTreeModelTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        ZorvaAppGlobals* globals = ZorvaAppGlobals::instance();
        if (globals->appContext() == nullptr || *globals->appContext() == nullptr) {
            globals->init();
        }
    }
    void SetUp() override { AppApiDouble::instance().reset(); }
    void TearDown() override { AppApiDouble::instance().reset(); }

    void top(bool recurse = true) {
        ZorvaDeviceTreeLock lock(&tree.context);
        ASSERT_TRUE(lock.locked());
        model.setTopNodes(tree.context.GetChildProjects(), recurse);
    }
    void update(KXTreeNode* node, bool recurse = false) {
        ZorvaDeviceTreeLock lock(&tree.context);
        model.updateNode(node, recurse);
    }
    QStandardItem* regionItem(const char* id) {
        return model.itemFromIndex(model.findRegionIndex(QString::fromUtf8(id)));
    }
    QStandardItem* projectItem(const char* id) {
        return model.itemFromIndex(model.findProjectIndex(QString::fromUtf8(id)));
    }
    QStandardItem* deviceItem(const char* id) {
        return model.itemFromIndex(model.findDeviceIndex(QString::fromUtf8(id)));
    }
    static QStringList childNames(const QStandardItem* item) {
        QStringList names;
        for (int row = 0; row < item->rowCount(); ++row) {
            names << item->child(row)->data(kDeviceTreeName).toString();
        }
        return names;
    }
    static int state(const QStandardItem* item) {
        return item->data(kDeviceTreeCheckState).toInt();
    }

    TreeBuilder tree;
    ZorvaDeviceTreeModel model;
};

TEST_F(DeviceTreeModelTest, DevicesWithoutThePreviewRightGoInModeOne) {
    // Mode 1: a region whose devices all lost the preview bit keeps its row but loses its
    // device rows, and its device-row count turns 0.
    ZorvaProject* p = tree.project("p", 1, 1);
    ZorvaRegion* r = tree.region("r", p, 1, 1);
    ZorvaRegionDevice* a = tree.device(r, "a", 1);
    ZorvaRegionDevice* b = tree.device(r, "b", 3);
    top();
    ASSERT_NE(regionItem("r"), nullptr);
    EXPECT_EQ(regionItem("r")->rowCount(), 2);
    EXPECT_EQ(regionItem("r")->data(kDeviceTreeDeviceRowCount).toInt(), 2);

    a->iPermission = 2;
    b->iPermission = 4;
    update(r);
    ASSERT_NE(regionItem("r"), nullptr);
    EXPECT_EQ(regionItem("r")->rowCount(), 0);
    EXPECT_EQ(regionItem("r")->data(kDeviceTreeDeviceRowCount), QVariant(0));
}

TEST_F(DeviceTreeModelTest, RegionPickerNeverMakesDeviceRows) {
    // Mode 2: whatever the rights, no device row is made and the count role stays unset.
    model.setTreeMode(2);
    ZorvaProject* p = tree.project("p", 1, 1);
    ZorvaRegion* r = tree.region("r", p, 1, 1, 0);
    tree.device(r, "a", 3);
    tree.device(r, "b", 0);
    top();
    update(r);
    ASSERT_NE(regionItem("r"), nullptr);
    EXPECT_EQ(regionItem("r")->rowCount(), 0);
    EXPECT_FALSE(regionItem("r")->data(kDeviceTreeDeviceRowCount).isValid());
}

TEST_F(DeviceTreeModelTest, EmptyLoadedNodeLosesItsRowsWithoutExpanding) {
    // A loaded node with neither child nodes nor devices: its rows go and it is not announced.
    ZorvaProject* p = tree.project("p", 1, 1);
    ZorvaRegion* r = tree.region("r", p, 1, 1);
    tree.device(r, "a");
    tree.device(r, "b");
    top();
    ASSERT_EQ(regionItem("r")->rowCount(), 2);

    tree.removeDevice(r, 0);
    tree.removeDevice(r, 0);
    QSignalSpy expanded(&model, &ZorvaDeviceTreeModel::signalExpandItem);
    update(r);
    EXPECT_EQ(regionItem("r")->rowCount(), 0);
    EXPECT_EQ(expanded.count(), 0);

    // A node with content is announced with its own index.
    tree.device(r, "c");
    update(r);
    ASSERT_EQ(expanded.count(), 1);
    EXPECT_EQ(expanded.at(0).at(0).value<QModelIndex>(), regionItem("r")->index());
}

TEST_F(DeviceTreeModelTest, TwoStaleRowsInARowAreBothRemoved) {
    // After a removal the next row is examined at the same place, so neighbours both go.
    ZorvaProject* p = tree.project("p", 1, 1);
    ZorvaRegion* r = tree.region("r", p, 1, 1);
    for (const char* id : {"a", "b", "c", "d"}) {
        tree.device(r, id);
    }
    top();
    ASSERT_EQ(childNames(regionItem("r")), QStringList({"D a", "D b", "D c", "D d"}));
    tree.removeDevice(r, 1);
    tree.removeDevice(r, 1);
    update(r);
    EXPECT_EQ(childNames(regionItem("r")), QStringList({"D a", "D d"}));
    EXPECT_EQ(regionItem("r")->data(kDeviceTreeDeviceRowCount).toInt(), 2);
}

TEST_F(DeviceTreeModelTest, ResyncUnchecksRows) {
    // Every fill sets the check state back to 1.
    ZorvaProject* p = tree.project("p", 1, 1);
    ZorvaRegion* r = tree.region("r", p, 1, 1);
    tree.device(r, "a");
    top();
    model.setItemCheckState(regionItem("r")->index(), 3);
    ASSERT_EQ(state(deviceItem("a")), 3);
    ASSERT_EQ(state(regionItem("r")), 3);
    update(r);
    EXPECT_EQ(state(deviceItem("a")), 1);
    EXPECT_EQ(state(regionItem("r")), 1);
}

TEST_F(DeviceTreeModelTest, StorageRolesSkipTheServersCloudStorage) {
    // Storages of type 4 never reach 273-275 but set 282; 281 starts at 1.
    ZorvaProject* p = tree.project("p", 1, 1);
    ZorvaRegion* r = tree.region("r", p, 1, 1);
    tree.device(r, "mixed", 3, 1, {{4, "A", "cloud A"}, {1, "B", "nvr B"}, {2, "C", "nvr C"}});
    tree.device(r, "cloudonly", 3, 1, {{4, "A", "cloud A"}});
    tree.device(r, "none", 3, 1, {{1, "B", "nvr B"}});
    top();

    QStandardItem* mixed = deviceItem("mixed");
    ASSERT_NE(mixed, nullptr);
    EXPECT_EQ(mixed->data(kDeviceTreeCurrentStorage).toString(), "B");
    EXPECT_EQ(mixed->data(kDeviceTreeStorageIds).toStringList(), QStringList({"B", "C"}));
    EXPECT_EQ(mixed->data(kDeviceTreeStorageNames).toStringList(), QStringList({"nvr B", "nvr C"}));
    EXPECT_EQ(mixed->data(kDeviceTreeHasStorageType4), QVariant(true));
    EXPECT_EQ(mixed->data(kDeviceTreeCloudStorage).toInt(), 1);

    QStandardItem* cloudOnly = deviceItem("cloudonly");
    ASSERT_NE(cloudOnly, nullptr);
    for (int role : {kDeviceTreeCurrentStorage, kDeviceTreeStorageIds, kDeviceTreeStorageNames}) {
        EXPECT_FALSE(cloudOnly->data(role).isValid()) << role;
    }
    EXPECT_EQ(cloudOnly->data(kDeviceTreeHasStorageType4), QVariant(true));
    EXPECT_EQ(deviceItem("none")->data(kDeviceTreeHasStorageType4), QVariant(false));
}

TEST_F(DeviceTreeModelTest, OpenMarkFollowsThePreviewWall) {
    // 272 is true exactly when the preview wall answers a window below 64.
    struct Case {
        bool wall;
        int window;
        bool opened;
    };
    const Case cases[] = {{true, 0, true}, {true, 63, true}, {true, 64, false}, {false, 5, false}};
    for (const Case& c : cases) {
        FakeWall wall;
        wall.shownId = "a";
        wall.window = c.window;
        AppApiDouble::instance().coreObjects().previewWall = c.wall ? &wall : nullptr;
        TreeBuilder local;
        ZorvaProject* p = local.project("p", 1, 1);
        ZorvaRegion* r = local.region("r", p, 1, 1);
        local.device(r, "a");
        local.device(r, "b");
        ZorvaDeviceTreeModel m;
        m.setTopNodes(local.context.GetChildProjects(), true);
        QStandardItem* a = m.itemFromIndex(m.findDeviceIndex("a"));
        QStandardItem* b = m.itemFromIndex(m.findDeviceIndex("b"));
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->data(kDeviceTreeOpened).toBool(), c.opened) << c.wall << " " << c.window;
        EXPECT_EQ(b->data(kDeviceTreeOpened), QVariant(false));
        AppApiDouble::instance().coreObjects().previewWall = nullptr;
    }
}

TEST_F(DeviceTreeModelTest, SortPutsSubProjectsThenDevicesThenRegions) {
    // Sub-projects by their order, then devices in list order, then regions by their order;
    // the model's sort role ends as 259.
    ZorvaProject* p = tree.project("p", 1, 1);
    ZorvaRegion* r3 = tree.region("r3", p, 3, 1);
    tree.region("g", p, 1, 2, 3, r3);
    tree.project("p2", 2, 2, p);
    tree.region("r1", p, 1, 1);
    tree.project("p1", 1, 2, p);
    top();
    EXPECT_EQ(childNames(projectItem("p")), QStringList({"P p1", "P p2", "R r1", "R r3"}));
    EXPECT_EQ(model.sortRole(), 259);
    // Rows below a moved row keep valid indexes.
    ASSERT_NE(regionItem("g"), nullptr);
    EXPECT_EQ(regionItem("g")->parent(), regionItem("r3"));

    // Under a region, devices that arrive after its sub-regions still come first.
    ZorvaRegion* r1 = tree.context.FindRegion("r1", 1);
    tree.region("s2", p, 2, 2, 3, r1);
    tree.region("s1", p, 1, 2, 3, r1);
    update(r1);
    tree.device(r1, "z");
    tree.device(r1, "y");
    update(r1);
    EXPECT_EQ(childNames(regionItem("r1")), QStringList({"D z", "D y", "R s1", "R s2"}));
    EXPECT_EQ(model.sortRole(), 259);
}

TEST_F(DeviceTreeModelTest, DepthCountsFromTheTopRow) {
    // 260 of a region = its project's level + RegionLv - top level + 1; projects ProjectLv -
    // top level + 1.
    ZorvaProject* root = tree.project("root", 1, 2);
    ZorvaProject* sub = tree.project("sub", 1, 3, root);
    ZorvaRegion* r = tree.region("r", root, 1, 1);
    tree.region("rs", root, 1, 2, 3, r);
    tree.region("subr", sub, 2, 1);
    top();
    EXPECT_EQ(projectItem("root")->data(kDeviceTreeDepth).toInt(), 1);
    EXPECT_EQ(projectItem("sub")->data(kDeviceTreeDepth).toInt(), 2);
    EXPECT_EQ(regionItem("r")->data(kDeviceTreeDepth).toInt(), 2 + 1 - 2 + 1);
    EXPECT_EQ(regionItem("rs")->data(kDeviceTreeDepth).toInt(), 2 + 2 - 2 + 1);
    EXPECT_EQ(regionItem("subr")->data(kDeviceTreeDepth).toInt(), 3 + 1 - 2 + 1);
}

TEST_F(DeviceTreeModelTest, CheckingARegionInModeZeroPropagates) {
    // Mode 0: a checked region checks every row below it; its parent turns 2 while a sibling is
    // unchecked and 3 once none is.
    model.setTreeMode(0);
    ZorvaProject* p = tree.project("p", 1, 1);
    ZorvaRegion* r1 = tree.region("r1", p, 1, 1);
    ZorvaRegion* r2 = tree.region("r2", p, 2, 1);
    ZorvaRegion* s = tree.region("s", p, 1, 2, 3, r1);
    s->HasChildren = 0;
    r1->HasChildren = 1;
    tree.device(r1, "a");
    tree.device(s, "b");
    tree.device(r2, "c");
    top();
    model.setItemCheckState(regionItem("r1")->index(), 3);
    for (const char* id : {"a", "b"}) {
        EXPECT_EQ(state(deviceItem(id)), 3) << id;
    }
    EXPECT_EQ(state(regionItem("s")), 3);
    EXPECT_EQ(state(deviceItem("c")), 1);
    EXPECT_EQ(state(projectItem("p")), 2);

    model.setItemCheckState(regionItem("r2")->index(), 3);
    EXPECT_EQ(state(projectItem("p")), 3);
}

TEST_F(DeviceTreeModelTest, CheckRulesOfModesThreeAndTwo) {
    ZorvaProject* p = tree.project("p", 1, 1);
    ZorvaRegion* r = tree.region("r", p, 1, 1);
    tree.region("q", p, 2, 1);
    tree.device(r, "a");
    tree.device(r, "b");
    top();

    // Mode 3: a check unchecks the device checked before; an uncheck touches nothing else.
    model.setTreeMode(3);
    model.setItemCheckState(deviceItem("a")->index(), 3);
    model.setItemCheckState(deviceItem("b")->index(), 3);
    EXPECT_EQ(state(deviceItem("a")), 1);
    EXPECT_EQ(state(deviceItem("b")), 3);
    deviceItem("a")->setData(3, kDeviceTreeCheckState);
    model.setItemCheckState(deviceItem("b")->index(), 1);
    EXPECT_EQ(state(deviceItem("a")), 3);
    EXPECT_EQ(state(deviceItem("b")), 1);
    // Checking a device in mode 3 leaves checked regions alone and touches no parent.
    regionItem("q")->setData(3, kDeviceTreeCheckState);
    model.setItemCheckState(deviceItem("b")->index(), 3);
    EXPECT_EQ(state(regionItem("q")), 3);
    EXPECT_EQ(state(regionItem("r")), 1);

    // Mode 2: a check clears every other 3, rows of any kind.
    model.setTreeMode(2);
    model.setItemCheckState(regionItem("r")->index(), 3);
    EXPECT_EQ(state(regionItem("q")), 1);
    EXPECT_EQ(state(deviceItem("b")), 1);
    EXPECT_EQ(state(regionItem("r")), 3);
    // An invalid index still clears the others, then stops.
    model.setItemCheckState(QModelIndex(), 3);
    EXPECT_EQ(state(regionItem("r")), 1);
}

TEST_F(DeviceTreeModelTest, UncheckingResetsTheCurrentStorage) {
    // A device with three storages picked on its third gets its first back when unchecked.
    ZorvaProject* p = tree.project("p", 1, 1);
    ZorvaRegion* r = tree.region("r", p, 1, 1);
    tree.device(r, "a", 3, 1, {{1, "S1", "one"}, {2, "S2", "two"}, {1, "S3", "three"}});
    top();
    QStandardItem* a = deviceItem("a");
    model.setItemCheckState(a->index(), 3);
    a->setData("S3", kDeviceTreeCurrentStorage);
    model.setItemCheckState(a->index(), 3);
    EXPECT_EQ(a->data(kDeviceTreeCurrentStorage).toString(), "S3");
    model.setItemCheckState(a->index(), 1);
    EXPECT_EQ(a->data(kDeviceTreeCurrentStorage).toString(), "S1");
}

TEST_F(DeviceTreeModelTest, CountsTakeOnlineDevicesAndKeepUnloadedNodes) {
    // Status 2 counts in 279 only; an unloaded node keeps the server's counts and adds nothing.
    ZorvaProject* p = tree.project("p", 1, 1);
    p->DevNum = 40;
    p->OfflineNum = 4;
    ZorvaRegion* r = tree.region("r", p, 1, 1);
    tree.device(r, "a", 3, 1);
    tree.device(r, "b", 3, 2);
    ZorvaRegion* u = tree.region("u", p, 2, 1, 3, nullptr, false);
    u->TotalMonitorNum = 7;
    u->OnlineMonitorNum = 5;
    top();
    EXPECT_EQ(projectItem("p")->data(kDeviceTreeOnline).toInt(), 36);
    EXPECT_EQ(projectItem("p")->data(kDeviceTreeTotal).toInt(), 40);

    model.updateDeviceCounts();
    EXPECT_EQ(regionItem("r")->data(kDeviceTreeOnline).toInt(), 1);
    EXPECT_EQ(regionItem("r")->data(kDeviceTreeTotal).toInt(), 2);
    EXPECT_EQ(regionItem("u")->data(kDeviceTreeOnline).toInt(), 5);
    EXPECT_EQ(regionItem("u")->data(kDeviceTreeTotal).toInt(), 7);
    EXPECT_EQ(projectItem("p")->data(kDeviceTreeOnline).toInt(), 1);
    EXPECT_EQ(projectItem("p")->data(kDeviceTreeTotal).toInt(), 2);

    int online = -1;
    int total = -1;
    EXPECT_FALSE(model.countDevices(deviceItem("a")->index(), online, total));
    EXPECT_FALSE(model.countDevices(regionItem("u")->index(), online, total));
    EXPECT_EQ(online, -1);
    EXPECT_EQ(total, -1);
}

TEST_F(DeviceTreeModelTest, DeviceItemsAreDirectUnlessNested) {
    ZorvaProject* p = tree.project("p", 1, 1);
    ZorvaRegion* r = tree.region("r", p, 1, 1);
    ZorvaRegion* s = tree.region("s", p, 1, 2, 3, r);
    tree.device(r, "a");
    tree.device(r, "b");
    tree.device(s, "c");
    top();
    const auto ids = [](const QList<QStandardItem*>& items) {
        QStringList out;
        for (QStandardItem* item : items) {
            out << item->data(kDeviceTreeDeviceId).toString();
        }
        return out;
    };
    EXPECT_EQ(ids(model.getDeviceItems(regionItem("r")->index(), false)), QStringList({"a", "b"}));
    EXPECT_EQ(ids(model.getDeviceItems(regionItem("r")->index(), true)),
              QStringList({"a", "b", "c"}));
    EXPECT_EQ(ids(model.getDeviceItems(projectItem("p")->index(), false)), QStringList());
    EXPECT_EQ(ids(model.getDeviceItems(deviceItem("c")->index(), false)), QStringList({"c"}));
    EXPECT_TRUE(model.getDeviceItems(QModelIndex(), true).isEmpty());
}

TEST_F(DeviceTreeModelTest, TopNodesFollowTheListAndEmptyClears) {
    // Top rows: refilled, added and removed with the list; an empty list empties the model.
    tree.project("p", 2, 1);
    tree.project("q", 1, 1);
    top(false);
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.item(0)->data(kDeviceTreeProjectId).toString(), "q");
    {
        ZorvaDeviceTreeLock lock(&tree.context);
        tree.context.RemoveProject("p", 0);
        tree.context.GetChildProjects()->RemoveAt(0);
        model.setTopNodes(tree.context.GetChildProjects(), false);
    }
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.item(0)->data(kDeviceTreeProjectId).toString(), "q");
    KXArrayList<ZorvaProject> empty;
    model.setTopNodes(&empty, false);
    EXPECT_EQ(model.rowCount(), 0);
}

TEST_F(DeviceTreeModelTest, RoleChangesReachTheViewsOnce) {
    // A row's roles read back as written; a changed value tells the views (dataChanged for the
    // row), the same value again does not; other roles behave as before; a clone keeps both.
    ZorvaProject* p = tree.project("p", 1, 1);
    ZorvaRegion* r = tree.region("r", p, 1, 1);
    tree.device(r, "a");
    top();
    QStandardItem* item = deviceItem("a");
    ASSERT_NE(item, nullptr);
    QSignalSpy changed(&model, &QStandardItemModel::dataChanged);
    item->setData(1, kDeviceTreeCheckState);
    EXPECT_EQ(changed.count(), 0);
    item->setData(3, kDeviceTreeCheckState);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).value<QModelIndex>(), item->index());
    EXPECT_EQ(model.data(item->index(), kDeviceTreeCheckState), QVariant(3));
    // The same number as another type is a change, as QStandardItem has it.
    item->setData(QStringLiteral("3"), kDeviceTreeCheckState);
    EXPECT_EQ(changed.count(), 2);
    item->setData(QVariant(), kDeviceTreeLoading);
    EXPECT_EQ(changed.count(), 2);
    EXPECT_TRUE(model.setData(item->index(), true, kDeviceTreeLoading));
    EXPECT_EQ(changed.count(), 3);
    EXPECT_EQ(item->data(kDeviceTreeLoading), QVariant(true));
    item->setData(QStringLiteral("shown"), Qt::DisplayRole);
    EXPECT_EQ(changed.count(), 4);
    EXPECT_EQ(item->data(Qt::EditRole), QVariant(QStringLiteral("shown")));

    std::unique_ptr<QStandardItem> copy(item->clone());
    EXPECT_EQ(copy->data(kDeviceTreeDeviceId), QVariant(QStringLiteral("a")));
    EXPECT_EQ(copy->data(kDeviceTreeLoading), QVariant(true));
    EXPECT_EQ(copy->data(Qt::DisplayRole), QVariant(QStringLiteral("shown")));
}

}  // namespace
