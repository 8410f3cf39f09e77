/*
 * Exercises the download list DAO through its own calls and uses storetest::query where the stored
 * text itself matters. Items are built by entry, written under an account and a cloud flag, then
 * read back into a fresh list. The fixture opens the database before each of its tests, while the
 * event type parser is tested without one.
 */
#include "core/store/zorvadownloadlistdao.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "store_test_util.h"

namespace {

// Fills the fields with values that show a loss. The event types use slots 0 and 31, the two ends
// of the array, and the sizes and times exceed 32 bits, as 6000000000 does. TaskId is 99 so that a
// 0 after reading proves it was not stored. Value initialization zeroes the rest, which also ends
// a path cut off by strncpy.
ZorvaDownloadItem_s entry(const char* path, int32_t status) {
    ZorvaDownloadItem_s e{};
    std::strncpy(e.FilePath, path, sizeof(e.FilePath) - 1);
    std::strcpy(e.DeviceID, "dev");
    std::strcpy(e.StorageID, "sto");
    e.StartTime = 1000;
    e.EndTime = 2000;
    e.EventTypes[0] = 5;
    e.EventTypes[31] = -7;
    e.EventNum = 2;
    e.Status = status;
    e.DownloadSize = 6000000000LL;
    e.DownloadTime = 1700000000123LL;
    e.DownloadMode = 2;
    e.IsCloudRecord = 1;
    e.CloudEvent.lTimestamp = 1700000000000LL;
    e.CloudEvent.lFileSize = 7000000000LL;
    e.CloudEvent.iDuration = 30000;
    std::strcpy(e.CloudEvent.szBaseUrl, "https://base");
    std::strcpy(e.CloudEvent.szSnapshotUrl, "https://snap");
    std::strcpy(e.CloudEvent.szEncryptionKey, "key-1");
    e.TaskId = 99;
    return e;
}

// GoogleTest builds a new fixture for each test, so no DAO is shared between tests. Members are
// destroyed in reverse order, dao_ before path_.
class DownloadListDaoTest : public testing::Test {
protected:
    void SetUp() override {
        path_ = testenv::makeTempDir("downloaddao") + "/downloadlist.db";
        ASSERT_EQ(
            0, ZorvaOpenVersionedDAO(&dao_, path_.c_str(), ZORVA_DOWNLOAD_LIST_DAO_VERSION_KEY,
                                     [this](int from, int to) { return dao_.Upgrade(from, to); }));
    }
    // Each item is copied to the heap because initializer list elements are const, and the list
    // gets the pointer. Account and cloud flag are arguments that apply to the whole list. A
    // failed ASSERT leaves only this helper, and the calling test goes on.
    void save(std::initializer_list<ZorvaDownloadItem_s> items, const char* account, int cloud) {
        ZorvaDownloadList list;
        for (const ZorvaDownloadItem_s& e : items) {
            ASSERT_EQ(0, list.Insert(-1, new ZorvaDownloadItem_s(e)));
        }
        ASSERT_EQ(0, dao_.Replace(&list, account, cloud));
    }
    std::string path_;
    ZorvaDownloadListDAO dao_;
};

// An entry round-trips every stored field; the task id is not stored.
TEST_F(DownloadListDaoTest, EntryRoundTrips) {
    const ZorvaDownloadItem_s e = entry("/media/a.mp4", 0);
    save({e}, "acc", 1);
    ZorvaDownloadList list;
    ASSERT_EQ(0, dao_.SelectForAccount(&list, "acc", 1, false));
    ASSERT_EQ(1, list.Count());
    const ZorvaDownloadItem_s& got = *list.Get(0);
    EXPECT_EQ(0, got.TaskId);
    EXPECT_STREQ(e.DeviceID, got.DeviceID);
    EXPECT_STREQ(e.StorageID, got.StorageID);
    EXPECT_EQ(e.StartTime, got.StartTime);
    EXPECT_EQ(e.EndTime, got.EndTime);
    // Compares the whole array at once, so the zeros between slots 0 and 31 count too.
    EXPECT_EQ(0, std::memcmp(e.EventTypes, got.EventTypes, sizeof(e.EventTypes)));
    EXPECT_EQ(e.EventNum, got.EventNum);
    EXPECT_EQ(e.Status, got.Status);
    EXPECT_EQ(e.DownloadSize, got.DownloadSize);
    EXPECT_EQ(e.DownloadTime, got.DownloadTime);
    EXPECT_STREQ(e.FilePath, got.FilePath);
    EXPECT_EQ(e.DownloadMode, got.DownloadMode);
    EXPECT_EQ(e.IsCloudRecord, got.IsCloudRecord);
    EXPECT_EQ(e.CloudEvent.lTimestamp, got.CloudEvent.lTimestamp);
    EXPECT_EQ(e.CloudEvent.lFileSize, got.CloudEvent.lFileSize);
    EXPECT_EQ(e.CloudEvent.iDuration, got.CloudEvent.iDuration);
    EXPECT_STREQ(e.CloudEvent.szBaseUrl, got.CloudEvent.szBaseUrl);
    EXPECT_STREQ(e.CloudEvent.szSnapshotUrl, got.CloudEvent.szSnapshotUrl);
    EXPECT_STREQ(e.CloudEvent.szEncryptionKey, got.CloudEvent.szEncryptionKey);
    // The text holds all 32 slots, thirty zeros between 5 and -7, although EventNum is 2.
    EXPECT_EQ((std::vector<std::string>{"[5,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,"
                                        "0,0,0,-7]"}),
              storetest::query(path_, "SELECT EventTypes FROM ZORVADOWNLOADLIST"));
}

// Selection is per account and account kind; the skip flag leaves out finished (status 4)
// entries only.
TEST_F(DownloadListDaoTest, SelectionPerAccountSkippingFinished) {
    // The paths all differ, because a path written twice would keep one row. The later saves must
    // leave these four rows in place, which the first case below confirms.
    save({entry("/q", 0), entry("/f", 4), entry("/s", 2), entry("/o", 3)}, "acc", 0);
    save({entry("/cloud", 0)}, "acc", 1);
    save({entry("/other", 0)}, "someone", 0);
    struct Case {
        const char* account;
        int cloud;
        bool skip;
        int count;
    };
    // With the skip flag, "acc" with kind 0 goes from four entries to three, as only /f has status
    // 4; status 3 stays. An unknown account is no error: the call returns 0 and the list stays
    // empty.
    const Case cases[] = {{"acc", 0, false, 4},
                          {"acc", 0, true, 3},
                          {"acc", 1, false, 1},
                          {"someone", 0, true, 1},
                          {"nobody", 0, false, 0}};
    for (const Case& c : cases) {
        ZorvaDownloadList list;
        ASSERT_EQ(0, dao_.SelectForAccount(&list, c.account, c.cloud, c.skip));
        EXPECT_EQ(c.count, list.Count()) << c.account << " " << c.cloud << " " << c.skip;
        // The flag is part of the loop condition, so statuses are checked only in the skipping
        // cases.
        for (int i = 0; c.skip && i < list.Count(); ++i) {
            EXPECT_NE(4, list.Get(i)->Status);
        }
    }
}

// One file path written twice keeps one row with the second values; deletion goes by account,
// kind and path; no event types are stored as 32 zeros.
TEST_F(DownloadListDaoTest, ReplaceDeleteAndEmptyEvents) {
    ZorvaDownloadItem_s e = entry("/x", 0);
    ASSERT_EQ(0, dao_.ReplaceItem(&e, "acc", 0));
    e.Status = 2;
    std::memset(e.EventTypes, 0, sizeof(e.EventTypes));
    ASSERT_EQ(0, dao_.ReplaceItem(&e, "acc", 0));
    // EventNum is still 2 here, yet 32 zeros are stored: the text comes from the array, not from
    // the count.
    EXPECT_EQ((std::vector<std::string>{"2|[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,"
                                        "0,0,0,0,0]"}),
              storetest::query(path_, "SELECT Status, EventTypes FROM ZORVADOWNLOADLIST"));
    // The kind does not match the stored 0, so the row stays, and deleting nothing still returns
    // 0.
    ASSERT_EQ(0, dao_.DeleteItem(&e, "acc", 1));
    EXPECT_EQ(1u, storetest::query(path_, "SELECT * FROM ZORVADOWNLOADLIST").size());
    ASSERT_EQ(0, dao_.DeleteItem(&e, "acc", 0));
    EXPECT_TRUE(storetest::query(path_, "SELECT * FROM ZORVADOWNLOADLIST").empty());
}

// Event types read back from the first 32 numbers of a JSON array; other texts give zeros.
TEST(DownloadEventTypesTest, ParsesFirst32Numbers) {
    int32_t types[ZORVA_DOWNLOAD_EVENT_TYPES];
    std::string many = "[";
    // Builds "[1,2,...,40]", with a comma before every number but the first. Slot 31 must then
    // hold 32, and 33 to 40 are dropped.
    for (int i = 0; i < 40; ++i) {
        many += (i ? "," : "") + std::to_string(i + 1);
    }
    many += "]";
    ZorvaDownloadListDAO::ParseEventTypes(many.c_str(), types);
    EXPECT_EQ(1, types[0]);
    EXPECT_EQ(32, types[31]);
    for (const char* text : {"{\"a\":1}", "not json", "", "[]"}) {
        // The 9 makes sure the parser itself writes the zero, even for text it can't use.
        types[0] = 9;
        ZorvaDownloadListDAO::ParseEventTypes(text, types);
        EXPECT_EQ(0, types[0]) << text;
    }
    // Slots beyond the end of a short array read as 0.
    ZorvaDownloadListDAO::ParseEventTypes("[3,4]", types);
    EXPECT_EQ(3, types[0]);
    EXPECT_EQ(4, types[1]);
    EXPECT_EQ(0, types[2]);
}

}  // namespace
