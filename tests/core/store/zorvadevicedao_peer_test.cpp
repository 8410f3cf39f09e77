// The device table as the sqlite3 tool writes and reads it: quoting, parent ids, recency
// order across a save and a load, capacity and rows without an id.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/store/zorvadevicedao.h"
#include "store_test_util.h"
#include "support/log_capture.h"

namespace {

IPCDevice* device(const std::string& id, const char* parent = "0", const char* alias = "cam") {
    auto* d = new IPCDevice();
    d->SetCloudDeviceID(id.c_str());
    d->SetParentID(parent);
    d->SetAlias(alias);
    d->SetDeviceID(1000 + static_cast<int64_t>(id.size()));
    d->SetType(0);
    d->SetChannelID(3);
    return d;
}

// The cache's ids from the most to the least recent.
std::vector<std::string> recency(ZorvaDeviceCache& cache) {
    std::vector<std::string> ids;
    ZorvaDeviceCache::Iterator it;
    cache.GetIterator(&it);
    while (it.HasNext()) {
        ids.push_back(it.Next()->GetCloudDeviceID());
    }
    return ids;
}

class DeviceDaoPeerTest : public testing::Test {
protected:
    void SetUp() override {
        dir_ = testenv::makeTempDir("devicedaopeer");
        path_ = dir_ + "/dev.db";
        ASSERT_EQ(dao_.Open(path_.c_str()), 0);
    }
    void TearDown() override { dao_.Close(); }

    std::string dir_;
    std::string path_;
    ZorvaDeviceDAO dao_;
};

TEST_F(DeviceDaoPeerTest, TableKeepsItsStoredShape) {
    // The CREATE text every release stored, blanks included.
    EXPECT_EQ(
        storetest::sqliteCli(path_, "SELECT sql FROM sqlite_master WHERE name = 'ZorvaDevice';"),
        "CREATE TABLE ZorvaDevice                       (CloudDeviceID TEXT PRIMARY KEY, "
        "DeviceID INTEGER, Type INTEGER, ChannelID INTEGER, ParentID TEXT, Alias TEXT)\n");
}

TEST_F(DeviceDaoPeerTest, QuotesAndParentIdsRoundTrip) {
    // Aliases with quotes or SQL and parent ids of any form are stored as text and read back
    // unchanged; a 64-character alias stays whole.
    const std::string longAlias(64, 'x');
    struct Row {
        std::string id;
        const char* parent;
        std::string alias;
    };
    const std::vector<Row> rows = {
        {"cam-1", "0", "O'Neil's camera"},
        {"cam-2", "nvr-7f'3", "'); DROP TABLE ZorvaDevice;--"},
        {"cam-3", "12345678901234567890", longAlias},
        {"cam-'4", "", "plain"},
    };
    for (const Row& r : rows) {
        std::unique_ptr<IPCDevice> d(device(r.id, r.parent, r.alias.c_str()));
        ASSERT_EQ(dao_.Replace(d.get()), 0) << r.id;
    }
    dao_.DrainWrites();  // the rows go behind; the tool reads on a connection of its own
    EXPECT_EQ(storetest::sqliteCli(
                  path_,
                  "SELECT CloudDeviceID, typeof(ParentID), ParentID, Alias FROM ZorvaDevice "
                  "ORDER BY rowid;"),
              "cam-1|text|0|O'Neil's camera\n"
              "cam-2|text|nvr-7f'3|'); DROP TABLE ZorvaDevice;--\n"
              "cam-3|text|12345678901234567890|" +
                  longAlias + "\ncam-'4|text||plain\n");

    ZorvaDeviceCache cache(8);
    ASSERT_EQ(dao_.SelectAll(&cache), 0);
    for (const Row& r : rows) {
        IPCDevice* d = cache.Get(r.id, false);
        ASSERT_NE(d, nullptr) << r.id;
        EXPECT_STREQ(d->ParentID, r.parent);
        EXPECT_EQ(std::string(d->GetAlias()), r.alias);
        EXPECT_EQ(d->GetChannelID(), 3);
        EXPECT_EQ(d->GetDeviceID(), 1000 + static_cast<int64_t>(r.id.size()));
    }
    ASSERT_EQ(dao_.DeleteByCloudDeviceID("cam-'4"), 0);
    EXPECT_EQ(storetest::sqliteCli(path_, "SELECT CloudDeviceID FROM ZorvaDevice ORDER BY rowid;"),
              "cam-1\ncam-2\ncam-3\n");
}

TEST_F(DeviceDaoPeerTest, FullCacheKeepsItsRecencyOrderAcrossSaveAndLoad) {
    // 128 devices touched into a new order are saved least recent first and come back in the
    // same order, the most recent first.
    ZorvaDeviceCache cache(128);
    for (int i = 0; i < 128; ++i) {
        cache.Put("dev-" + std::to_string(i), device("dev-" + std::to_string(i)));
    }
    for (int i = 0; i < 128; i += 3) {
        cache.Get("dev-" + std::to_string(i), true);
    }
    const std::vector<std::string> before = recency(cache);
    ASSERT_EQ(dao_.DeleteAll(), 0);
    ASSERT_EQ(dao_.ReplaceAll(&cache), 0);
    EXPECT_EQ(storetest::sqliteCli(path_, "SELECT count(*) FROM ZorvaDevice;"), "128\n");
    EXPECT_EQ(storetest::sqliteCli(
                  path_, "SELECT CloudDeviceID FROM ZorvaDevice ORDER BY rowid DESC LIMIT 1;"),
              before.front() + "\n");

    ZorvaDeviceCache loaded(128);
    ASSERT_EQ(dao_.SelectAll(&loaded), 0);
    EXPECT_EQ(recency(loaded), before);
}

TEST_F(DeviceDaoPeerTest, EmptyCacheLeavesAnEmptyTable) {
    // DeleteAll then ReplaceAll of an empty cache: no rows, result 0.
    std::unique_ptr<IPCDevice> d(device("old"));
    ASSERT_EQ(dao_.Replace(d.get()), 0);
    ZorvaDeviceCache cache(128);
    EXPECT_EQ(dao_.DeleteAll(), 0);
    EXPECT_EQ(dao_.ReplaceAll(&cache), 0);
    EXPECT_EQ(storetest::sqliteCli(path_, "SELECT count(*) FROM ZorvaDevice;"), "0\n");
}

TEST_F(DeviceDaoPeerTest, MoreRowsThanTheCacheLoadTheLastOnes) {
    // 200 rows written by the tool: the 128 read last stay, the last row the most recent.
    std::string sql = "BEGIN;";
    for (int i = 0; i < 200; ++i) {
        sql += "INSERT INTO ZorvaDevice VALUES('row-" + std::to_string(i) + "', " +
               std::to_string(i) + ", 0, 0, '0', 'alias " + std::to_string(i) + "');";
    }
    sql += "COMMIT;";
    storetest::sqliteCli(path_, sql);
    ZorvaDeviceCache cache(128);
    ASSERT_EQ(dao_.SelectAll(&cache), 0);
    const std::vector<std::string> ids = recency(cache);
    ASSERT_EQ(ids.size(), 128u);
    EXPECT_EQ(ids.front(), "row-199");
    EXPECT_EQ(ids.back(), "row-72");
    EXPECT_EQ(cache.Get("row-71", false), nullptr);
    EXPECT_EQ(cache.Get("row-150", false)->GetDeviceID(), 150);
}

TEST_F(DeviceDaoPeerTest, RowsWithoutCloudDeviceIdAreSkipped) {
    // NULL and empty ids are skipped; NULL columns leave the reset values.
    storetest::sqliteCli(path_,
                         "INSERT INTO ZorvaDevice VALUES(NULL, 1, 0, 0, '0', 'no id');"
                         "INSERT INTO ZorvaDevice VALUES('', 2, 0, 0, '0', 'empty id');"
                         "INSERT INTO ZorvaDevice (CloudDeviceID) VALUES('only-id');");
    ZorvaDeviceCache cache(8);
    ASSERT_EQ(dao_.SelectAll(&cache), 0);
    EXPECT_EQ(recency(cache), std::vector<std::string>{"only-id"});
    const IPCDevice* d = cache.Get("only-id", false);
    EXPECT_EQ(d->GetDeviceID(), -1);
    EXPECT_STREQ(d->ParentID, "");
}

// A device played in a window is stored from the GUI thread: with the file held, storing it
// does not wait, and the row is there once the file is free.
TEST_F(DeviceDaoPeerTest, ReplaceDoesNotWaitForABusyFile) {
    std::unique_ptr<IPCDevice> first(device("cam-a"));
    std::unique_ptr<IPCDevice> second(device("cam-b", "nvr-1", "door"));
    storetest::FileHolder held(path_);
    ASSERT_TRUE(held.holding());
    EXPECT_EQ(dao_.Replace(first.get()), 0);
    EXPECT_EQ(dao_.Replace(second.get()), 0);
    second.reset();  // the row owns what it stores
    EXPECT_TRUE(held.release()) << "storing the devices waited for the busy file";
    ZorvaDeviceCache cache(8);
    ASSERT_EQ(dao_.SelectAll(&cache), 0);
    EXPECT_EQ(recency(cache), (std::vector<std::string>{"cam-b", "cam-a"}));
    ASSERT_NE(cache.Get("cam-b", false), nullptr);
    EXPECT_STREQ(cache.Get("cam-b", false)->ParentID, "nvr-1");
}

TEST_F(DeviceDaoPeerTest, FailuresAreReported) {
    // A table the tool dropped makes every statement fail with -1.
    storetest::sqliteCli(path_, "DROP TABLE ZorvaDevice;");
    std::unique_ptr<IPCDevice> d(device("x"));
    ZorvaDeviceCache cache(8);
    cache.Put("y", device("y"));
    {
        // The row goes behind: its failure is logged, not returned.
        testenv::LogCapture log;
        EXPECT_EQ(dao_.Replace(d.get()), 0);
        dao_.DrainWrites();
        EXPECT_TRUE(log.contains("ZorvaDeviceDAO::Replace")) << log.text();
    }
    EXPECT_EQ(dao_.ReplaceAll(&cache), -1);
    EXPECT_EQ(dao_.SelectAll(&cache), -1);
    EXPECT_EQ(dao_.DeleteAll(), -1);
    EXPECT_EQ(dao_.DeleteByCloudDeviceID("x"), -1);
}

}  // namespace
