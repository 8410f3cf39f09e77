/*
 * Tests how album attributes are stored by file name and merged back into a list the caller has
 * already filled. Save writes a row per item, SelectAll copies row values into items with the same
 * name, and Delete removes rows by name. SelectAll never adds items, so each test puts the names
 * it expects into the list first. Raw SQL on the same file sets up or checks what the DAO's calls
 * don't show.
 */
#include "core/store/zorvalocalalbumdao.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "store_test_util.h"

namespace {

// Copies at most one byte less than Name holds, relying on construction to leave the last byte
// zero. The caller gets a raw pointer and passes it to a list.
ZorvaLocalAlbumItemInfo* item(const char* name) {
    auto* info = new ZorvaLocalAlbumItemInfo();
    std::strncpy(info->Name, name, sizeof(info->Name) - 1);
    return info;
}

class AlbumDaoTest : public testing::Test {
protected:
    void SetUp() override {
        path_ = testenv::makeTempDir("albumdao") + "/account.db";
        ASSERT_EQ(0, dao_.Open(path_.c_str()));
    }
    std::string path_;
    ZorvaLocalAlbumDAO dao_;
};

// Saved attributes fill the item of the same name; rows without an item are counted, skipped.
TEST_F(AlbumDaoTest, SavedAttributesFillMatchingItems) {
    ZorvaLocalAlbumItemList saved;
    ZorvaLocalAlbumItemInfo* a = item("a.jpg");
    std::strcpy(a->DeviceID, "dev");
    std::strcpy(a->StorageID, "sto");
    // Both flags set to 0 further down matter: their default for NULL is 1, so reading 0 back
    // proves that the stored value was used. The fractions are exact in binary and fit in six
    // decimals, so storing them loses nothing.
    a->SubType = 2;
    a->DisplayMode = 3;
    a->SupportDisplayMode = 5;
    a->InstallStyle = 1;
    a->Interval = 9;
    a->OSDStartTime = 1700000000123LL;
    a->OSDEndTime = 1700000000999LL;
    a->InvalidPixelRatio = 0.25f;
    a->VideoTypeCircle = 0;
    a->CenterCalibration = 0;
    a->CircleCenterX = 10.5f;
    a->CircleCenterY = -3.125f;
    a->Radius = 100.0f;
    ASSERT_EQ(0, saved.Insert(-1, a));
    ASSERT_EQ(0, saved.Insert(-1, item("other.mp4")));
    ASSERT_EQ(0, dao_.Save(&saved));

    ZorvaLocalAlbumItemList items;
    ASSERT_EQ(0, items.Insert(-1, item("a.jpg")));
    int64_t rows = 0;
    // The count covers both rows, though "other.mp4" has no item in the list and only a.jpg is
    // filled.
    ASSERT_EQ(0, dao_.SelectAll(&items, &rows));
    EXPECT_EQ(2, rows);
    const ZorvaLocalAlbumItemInfo* got = items.Get(0);
    EXPECT_STREQ("dev", got->DeviceID);
    EXPECT_STREQ("sto", got->StorageID);
    EXPECT_EQ(2, got->SubType);
    EXPECT_EQ(3, got->DisplayMode);
    EXPECT_EQ(5, got->SupportDisplayMode);
    EXPECT_EQ(1, got->InstallStyle);
    EXPECT_EQ(9, got->Interval);
    EXPECT_EQ(1700000000123LL, got->OSDStartTime);
    EXPECT_EQ(1700000000999LL, got->OSDEndTime);
    EXPECT_FLOAT_EQ(0.25f, got->InvalidPixelRatio);
    EXPECT_EQ(0, got->VideoTypeCircle);
    EXPECT_EQ(0, got->CenterCalibration);
    EXPECT_FLOAT_EQ(10.5f, got->CircleCenterX);
    EXPECT_FLOAT_EQ(-3.125f, got->CircleCenterY);
    EXPECT_FLOAT_EQ(100.0f, got->Radius);

    // With an empty list the rows are still counted, but no items are created for them.
    ZorvaLocalAlbumItemList none;
    ASSERT_EQ(0, dao_.SelectAll(&none, &rows));
    EXPECT_EQ(2, rows);
    EXPECT_EQ(0, none.Count());
}

// NULL columns leave their field, except the three with a default: 1023, 1 and 1; the file's
// own columns (time, size, duration, type) are read when present.
TEST_F(AlbumDaoTest, NullColumnsReadAsDefaults) {
    // Only five columns are given, so the attribute columns stay NULL. The size of 5000000000
    // needs more than 32 bits.
    ASSERT_TRUE(storetest::exec(path_,
                                "INSERT INTO ZORVALOCALALBUM (Name, CreateTime, Size, Duration, "
                                "Type) VALUES ('n.jpg', 1234, 5000000000, 60, 2)"));
    ZorvaLocalAlbumItemList items;
    ZorvaLocalAlbumItemInfo* info = item("n.jpg");
    // These starting values differ from the defaults: 7 must become 1023 and both zeros must
    // become 1, while display mode 4 and "kept" must survive the read.
    info->SupportDisplayMode = 7;
    info->VideoTypeCircle = 0;
    info->CenterCalibration = 0;
    info->DisplayMode = 4;
    std::strcpy(info->DeviceID, "kept");
    ASSERT_EQ(0, items.Insert(-1, info));
    // The row count is optional and left out here. The results are read through info, as the list
    // holds that pointer and not a copy.
    ASSERT_EQ(0, dao_.SelectAll(&items));
    EXPECT_EQ(1023, info->SupportDisplayMode);
    EXPECT_EQ(1, info->VideoTypeCircle);
    EXPECT_EQ(1, info->CenterCalibration);
    EXPECT_EQ(4, info->DisplayMode);
    EXPECT_STREQ("kept", info->DeviceID);
    EXPECT_EQ(1234, info->CreateTime);
    EXPECT_EQ(5000000000LL, info->Size);
    EXPECT_EQ(60, info->Duration);
    EXPECT_EQ(2, info->Type);
}

// Saving one name twice keeps one row with the second values; real values are kept with six
// decimals; deleting a name without a row succeeds.
TEST_F(AlbumDaoTest, SaveTwiceKeepsOneRowAndDelete) {
    ZorvaLocalAlbumItemList list;
    ZorvaLocalAlbumItemInfo* info = item("same.mp4");
    info->DisplayMode = 1;
    ASSERT_EQ(0, list.Insert(-1, info));
    ASSERT_EQ(0, dao_.Save(&list));
    // Changes the item already in the list, so the second Save sees the new values without another
    // Insert. One third as a float is about 0.33333334 and is stored as 0.333333.
    info->DisplayMode = 2;
    info->Radius = 1.0f / 3.0f;
    ASSERT_EQ(0, dao_.Save(&list));
    EXPECT_EQ((std::vector<std::string>{"same.mp4|2|0.333333"}),
              storetest::query(path_, "SELECT Name, DisplayMode, Radius FROM ZORVALOCALALBUM"));

    ZorvaLocalAlbumItemList gone;
    // New items that carry just a name are enough, since Delete finds rows by name. The second
    // name has no row, and the call must still return 0 and remove the first.
    ASSERT_EQ(0, gone.Insert(-1, item("same.mp4")));
    ASSERT_EQ(0, gone.Insert(-1, item("never-saved.jpg")));
    ASSERT_EQ(0, dao_.Delete(&gone));
    EXPECT_TRUE(storetest::query(path_, "SELECT * FROM ZORVALOCALALBUM").empty());
}

}  // namespace
