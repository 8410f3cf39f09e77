// The tree DAO's files as the sqlite3 tool and python3's JSON reader see them.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/store/zorvaprojectregiontreedao.h"
#include "store_test_util.h"
#include "support/peer_process.h"

namespace {

const char kEvil[] = "'); DROP TABLE ZORVAREGIONLIST;--";

// Prints, per device of the JSON array on standard input, its keys in order, its storage
// member names and ids, and its password, reading objects as lists of pairs so that members
// sharing the empty name all stay.
const char kKeyOrderScript[] = R"(
import json, sys
for device in json.loads(sys.stdin.read(), object_pairs_hook=list):
    print(",".join(key for key, _ in device))
    storages = [value for key, value in device if key == "storageList"][0]
    print(len(storages), "|".join(name for name, _ in storages))
    print("|".join(dict(s)["pcStorageId"] for _, s in storages))
    print("password=" + dict(device)["pcPassword"])
)";

ZorvaRegionDevice* device(const char* id) {
    auto* d = new ZorvaRegionDevice();
    std::strcpy(d->pcDeviceID, id);
    std::strcpy(d->pcDeviceName, kEvil);
    std::strcpy(d->pcPassword, "top-secret");
    std::strcpy(d->pcUsername, "admin");
    for (int i = 0; i < 8; ++i) {
        d->piExStreams[i] = i;
    }
    d->iExStreamsNum = 8;
    std::strcpy(d->ppcStreamSupportVersion[0], "2.0");
    d->iStreamSupportVersionNum = 1;
    std::strcpy(d->ppcRelaySupportVersion[0], "1.3");
    d->iRelaySupportVersionNum = 1;
    std::strcpy(d->ppcP2PSupportVersion[0], "1.1");
    d->iP2PSupportVersionNum = 1;
    for (const char* storage : {"s-1", "s-2", "s-3"}) {
        auto* s = new ZorvaStorage_s();
        std::strcpy(s->pcStorageId, storage);
        std::strcpy(s->pcProtocol, "multitrans");
        s->iStorageType = 4;
        d->storageList.Insert(-1, s);
    }
    return d;
}

class TreeDaoPeerTest : public testing::Test {
protected:
    void SetUp() override {
        dir_ = testenv::makeTempDir("treedaopeer");
        path_ = dir_ + "/dev.db";
        ASSERT_EQ(0, dao_.CreateTables(path_.c_str(), 0));
    }
    std::string cli(const std::string& sql) { return storetest::sqliteCli(path_, sql); }
    std::string dir_;
    std::string path_;
    ZorvaProjectRegionTreeDAO dao_;
};

// The tool sees the tables of each mode, and the UpdateTime column the upgrade adds to the four
// cloud tables.
TEST_F(TreeDaoPeerTest, TablesAndUpgradeSeenByTheTool) {
    EXPECT_EQ(
        "ZORVAPROJECTLIST\nZORVAPROJECTLISTLOADALL\nZORVAREGIONLIST\nZORVAREGIONLISTLOADALL\n",
        cli("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"));
    ZorvaProjectRegionTreeDAO priv;
    const std::string privatePath = dir_ + "/private.db";
    ASSERT_EQ(0, priv.CreateTables(privatePath.c_str(), 1));
    EXPECT_EQ(
        "ZORVAPROJECTLISTPRIVATE\n",
        storetest::sqliteCli(privatePath, "SELECT name FROM sqlite_master WHERE type = 'table'"));
    ASSERT_EQ(0, dao_.Upgrade(0, 1));
    for (const char* table : {"ZORVAPROJECTLIST", "ZORVAREGIONLIST", "ZORVAPROJECTLISTLOADALL",
                              "ZORVAREGIONLISTLOADALL"}) {
        const std::string info = cli(std::string("PRAGMA table_info(") + table + ")");
        EXPECT_NE(std::string::npos, info.find("|UpdateTime|BIGINT|0|0|0\n")) << info;
    }
}

// Saved rows as the tool reads them: parents, parent types, "[]", names with quotes and SQL;
// the DeviceList JSON keeps the stored key order, its three storages under the empty name and
// an empty password (python3's reader keeps repeated names as pairs).
TEST_F(TreeDaoPeerTest, SavedRowsAndDeviceJsonSeenByTheTools) {
    ASSERT_EQ(0, dao_.Upgrade(0, 1));
    ZorvaProject root;
    std::strcpy(root.ProjectID, "p-root");
    std::strcpy(root.ProjectName, kEvil);
    root.ProjectLv = 1;
    auto* child = new ZorvaProject();
    std::memset(child->ProjectID, 'c', 64);
    child->ProjectLv = 2;
    root.AddChild(child);
    auto* region = new ZorvaRegion();
    std::strcpy(region->RegionID, "100");
    std::strcpy(region->RegionName, "it's");
    region->AddDevice(device("dev-1"));
    region->AddDevice(device("dev-2"));
    auto* sub = new ZorvaRegion();
    std::strcpy(sub->RegionID, "101");
    root.AddChild(region);
    region->AddChild(sub);
    const ZorvaProject* projects[] = {&root, child};
    ASSERT_EQ(0, dao_.SaveProjects(projects, 2, 0, 0));
    const ZorvaRegion* regions[] = {region, sub};
    ASSERT_EQ(0, dao_.SaveRegions(regions, 2, 0));

    EXPECT_EQ(std::string(64, 'c') + "|p-root|\np-root|root|" + kEvil + "\n",
              cli("SELECT ProjectID, ParentID, ProjectName FROM ZORVAPROJECTLIST ORDER BY "
                  "ProjectID"));
    EXPECT_EQ("100|p-root|256|it's\n101|100|512|\n",
              cli("SELECT RegionID, ParentID, ParentType, RegionName FROM ZORVAREGIONLIST ORDER "
                  "BY RegionID"));
    EXPECT_EQ("[]\n", cli("SELECT DeviceList FROM ZORVAREGIONLIST WHERE RegionID = '101'"));

    const std::string json = cli("SELECT DeviceList FROM ZORVAREGIONLIST WHERE RegionID = '100'");
    const testenv::ProcessResult py = testenv::runProcess({"python3", "-c", kKeyOrderScript}, json);
    ASSERT_TRUE(py.started);
    ASSERT_EQ(0, py.exitCode) << py.err;
    const std::string keys =
        "pcDeviceID,pcParentID,pcDeviceName,pcDeviceType,iChannelID,iPermission,iDeviceStatus,"
        "bMediaEncrypt,bAuthEncrypt,bMsgPush,iPlayback,iPreview,iDownloadType,piExStreams,"
        "iExStreamsNum,ppcStreamSupportVersion,iStreamSupportVersionNum,ppcRelaySupportVersion,"
        "iRelaySupportVersionNum,ppcP2PSupportVersion,iP2PSupportVersionNum,storageList,"
        "bMediaEncryptEnable,pcUsername,pcPassword\n";
    const std::string perDevice = keys + "3 ||\ns-1|s-2|s-3\npassword=\n";
    EXPECT_EQ(perDevice + perDevice, py.out);
}

// Rows written by the tool in the old way (values in the SQL text, quotes doubled) read back
// whole: the doubling belongs to the SQL text, not to the stored JSON.
TEST_F(TreeDaoPeerTest, RowsWrittenByTheToolReadBack) {
    cli("INSERT INTO ZORVAREGIONLIST (RegionID, RegionName, ParentID, ParentType, DeviceList) "
        "VALUES ('7', 'O''Neil', 'p', 256, '[{\"pcDeviceID\":\"d''1\",\"storageList\":{\"\":"
        "{\"pcStorageId\":\"s\"}},\"iExStreamsNum\":2}]')");
    KXArrayList<ZorvaRegion> list;
    ASSERT_EQ(0, dao_.SelectRegionsByParent(&list, "p", 256, 0));
    ASSERT_EQ(1, list.Count());
    EXPECT_STREQ("O'Neil", list.Get(0)->RegionName);
    ASSERT_EQ(1, list.Get(0)->GetDeviceCount());
    const ZorvaRegionDevice* d = list.Get(0)->deviceList.Get(0);
    EXPECT_STREQ("d'1", d->pcDeviceID);
    EXPECT_EQ(2, d->iExStreamsNum);
    ASSERT_EQ(1, d->storageList.Count());
    EXPECT_STREQ("s", d->storageList.Get(0)->pcStorageId);
}

}  // namespace
