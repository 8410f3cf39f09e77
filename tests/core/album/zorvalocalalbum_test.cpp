// The application album: the names of every media file the client writes, the item fields and
// display modes, the thumbnail-file filter, the result messages and the album in the core.

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "core/album/zorvalocalalbum.h"
#include "core/app/zorvaapp.h"
#include "core/app/zorvaappcontextinternal.h"
#include "core/app/zorvaerrormessagestash.h"
#include "local_album_support.h"
#include "records/zorvaresultmessage.h"
#include "tests/support/test_env.h"

namespace {

// Expected names are built in the local time zone because the album's own names carry local times.
// The formatted text must fit in 63 characters plus its terminator.
std::string localDate(time_t t, const char* format) {
    struct tm at {};
    localtime_r(&t, &at);
    char text[64] = {};
    std::strftime(text, sizeof(text), format, &at);
    return text;
}

class AlbumNamesTest : public testing::Test {
protected:
    // The root has to be set before a test asks for a path, since the expectations are built on
    // root_. A fatal assertion here keeps the test body from running without a root.
    void SetUp() override {
        root_ = testenv::makeTempDir("albumnames");
        ASSERT_EQ(0, album_.SetRootPath(root_.c_str()));
    }
    std::string root_;
    ZorvaLocalAlbum album_;
};

TEST_F(AlbumNamesTest, CapturePaths) {
    char path[KXLOCALALBUM_PATH_SIZE] = {};
    // Characters a file name can't hold are dropped, not replaced: "Cam:1/?" becomes "Cam1". Kind
    // 1 gives a .jpg under Picture, 2 an .mp4 under Video and 3 a .ts. The name takes the current
    // time, so only its shape can be matched.
    ASSERT_EQ(0, album_.MakeCaptureFilePath(1, path, "Preview", "Cam:1/?"));
    const std::regex picture(
        root_ + R"(/Picture/Preview Cam1 \d{4}-\d\d-\d\d \d\d\.\d\d\.\d\d\.\d{3}\.jpg)");
    EXPECT_TRUE(std::regex_match(path, picture)) << path;
    // Asking for the path already creates the folder, although no picture has been written yet.
    EXPECT_TRUE(testenv::pathExists(root_ + "/Picture"));

    // Nothing left of the device name: the prefix alone.
    ASSERT_EQ(0, album_.MakeCaptureFilePath(2, path, "Playback", "\\/:*?\"<>|"));
    // The whole path must match, so exactly one space may stand between "Playback" and the year.
    // An empty device name must not leave its own separator behind.
    const std::regex video(root_ + R"(/Video/Playback \d{4}-.*\.mp4)");
    EXPECT_TRUE(std::regex_match(path, video)) << path;
    ASSERT_EQ(0, album_.MakeCaptureFilePath(3, path, "Preview", "x"));
    EXPECT_EQ(".ts", std::string(path).substr(std::strlen(path) - 3));

    // The marker text shows that a refused kind leaves the caller's buffer as it was.
    std::strcpy(path, "untouched");
    EXPECT_EQ(-1, album_.MakeCaptureFilePath(4, path, "Preview", "x"));
    EXPECT_STREQ("untouched", path);
    EXPECT_EQ(-1, album_.MakeCaptureFilePath(1, nullptr, "Preview", "x"));

    // A path that would reach 260 characters is refused, not cut.
    const std::string longName(200, 'n');
    // Without the root the path takes 245 characters: 17 for "/Picture/Preview ", 200 for the name
    // and 28 for the time and extension. The refusal therefore relies on a root of at least 15
    // characters.
    EXPECT_EQ(-1, album_.MakeCaptureFilePath(1, path, "Preview", longName.c_str()));
    // The device name is cleaned within 255 bytes.
    char prefix[KXLOCALALBUM_PATH_SIZE] = {};
    ASSERT_EQ(0, ZorvaLocalAlbum::MakeNamePrefix(std::string(300, 'd').c_str(), "", prefix));
    EXPECT_EQ(255u, std::strlen(prefix));
}

// A clip made now of a recording that ran the evening before goes to today's "Download" folder
// and carries the evening's times.
TEST_F(AlbumNamesTest, ClipPaths) {
    const time_t now = std::time(nullptr);
    // The clip starts 23 hours back: at 10:00 today that is 11:00 yesterday. Folder date and name
    // date then differ, which shows that each comes from its own time.
    const time_t start = now - 86400 + 3600;
    const time_t end = start + 120;
    char path[KXLOCALALBUM_PATH_SIZE] = {};
    // The null last argument selects the dated folder below the root. Kind 2 gives .mp4 and kind
    // 1, used further down, .jpg; the 7 ends up as the number after the second time.
    ASSERT_EQ(0, album_.MakeClipFilePath("Gate:1", 2, start, end, 7, path, nullptr));
    const std::string expected = root_ + "/" + localDate(now, "%Y%m%d") + "/Download/Gate1_" +
                                 localDate(start, "%Y%m%d%H%M%S") + "-" +
                                 localDate(end, "%Y%m%d%H%M%S") + "_7.mp4";
    EXPECT_EQ(expected, path);
    EXPECT_TRUE(testenv::pathExists(root_ + "/" + localDate(now, "%Y%m%d") + "/Download"));

    // A folder of the caller's: no date folder.
    const std::string cloud = testenv::makeTempDir("cloudclips");
    ASSERT_EQ(0, album_.MakeClipFilePath("Gate", 1, start, end, 3, path, cloud.c_str()));
    EXPECT_EQ(cloud + "/Gate_" + localDate(start, "%Y%m%d%H%M%S") + "-" +
                  localDate(end, "%Y%m%d%H%M%S") + "_3.jpg",
              path);
    EXPECT_EQ(-1, album_.MakeClipFilePath("Gate", 9, start, end, 3, path, nullptr));

    // Root, date folder, "Download", name and extension reaching 260 characters: refused.
    const std::string used = root_ + "/" + localDate(now, "%Y%m%d") + "/Download/";
    // The sample times only supply their length, 36 characters with separators, number and
    // extension. The root must be short enough to keep this sum below 259, because the
    // subtractions below are unsigned and would wrap.
    const size_t fixed = used.size() + std::strlen("_20240101000000-20240101000000_7.mp4");
    const std::string fits(259 - fixed, 'g');
    const std::string reaches(260 - fixed, 'g');
    EXPECT_EQ(0, album_.MakeClipFilePath(fits.c_str(), 2, start, end, 7, path, nullptr));
    EXPECT_EQ(259u, std::strlen(path));
    EXPECT_EQ(-1, album_.MakeClipFilePath(reaches.c_str(), 2, start, end, 7, path, nullptr));
}

TEST_F(AlbumNamesTest, PresetAndThumbnailPaths) {
    char path[KXLOCALALBUM_PATH_SIZE] = {};
    ASSERT_EQ(0, album_.GetPresetFolder(path));
    EXPECT_EQ(root_ + "/preset/", path);
    ASSERT_EQ(0, album_.GetPresetImagePath(path, "dev9", 2, 5));
    EXPECT_EQ(root_ + "/preset/dev9_2_5.jpg", path);
    testenv::writeFile(path, "x");
    // The file was written at the path built from the same three values, so this call has
    // something to remove. The repeated call finds no file and still returns 0: deleting a missing
    // preset picture counts as success.
    EXPECT_EQ(0, album_.DeletePresetImage("dev9", 2, 5));
    EXPECT_FALSE(testenv::pathExists(path));
    EXPECT_EQ(0, album_.DeletePresetImage("dev9", 2, 5));
    ASSERT_EQ(0, album_.MakePresetSnapshotPath(path));
    EXPECT_TRUE(std::regex_match(
        path, std::regex(root_ + R"(/preset/\d{8}_\d\d\.\d\d\.\d\d\.\d{3,}\.jpg)")))
        << path;

    struct Case {
        const char* in;
        int rc;
        const char* out;
    };
    // The suffix goes before the last dot, so "a.b.jpg" keeps its inner dot, and the extension
    // stays as it was. A name without a dot fails and leaves the zeroed buffer an empty string.
    const Case cases[] = {{"/m/a.b.jpg", 0, "/m/a.b_thumb.jpg"},
                          {"clip.mp4", 0, "clip_thumb.mp4"},
                          {"/m/nodot", -1, ""}};
    for (const Case& c : cases) {
        char out[KXLOCALALBUM_PATH_SIZE] = {};
        EXPECT_EQ(c.rc, ZorvaLocalAlbum::MakeThumbPath(c.in, out)) << c.in;
        EXPECT_STREQ(c.out, out) << c.in;
    }
}

TEST_F(AlbumNamesTest, RecordPathsUseTheMillisecondsOfTheTime) {
    // 2024-02-03 04:05:06.789 local time.
    struct tm at {};
    // struct tm counts years from 1900 and months from 0, so 124 and 1 mean February 2024. The -1
    // in tm_isdst lets mktime work out whether daylight saving time applies.
    at.tm_year = 124;
    at.tm_mon = 1;
    at.tm_mday = 3;
    at.tm_hour = 4;
    at.tm_min = 5;
    at.tm_sec = 6;
    at.tm_isdst = -1;
    // The cast comes before the multiplication so that the product is computed in 64 bits. The
    // added 789 has to come back as the last part of the file name.
    const int64_t ms = static_cast<int64_t>(mktime(&at)) * 1000 + 789;
    char path[KXLOCALALBUM_PATH_SIZE] = {};
    char thumb[KXLOCALALBUM_PATH_SIZE] = {};
    // The second argument is a folder level below the date. The later call with an empty prefix
    // and a null folder drops the underscore and that level too, and a null thumbnail buffer is
    // accepted.
    ASSERT_EQ(0, album_.MakeRecordFilePath("cam", "Rec", 2, path, thumb, ms));
    EXPECT_EQ(root_ + "/20240203/Rec/cam_20240203040506_789.mp4", path);
    EXPECT_EQ(root_ + "/20240203/Rec/cam_20240203040506_789_thumb.jpg", thumb);
    ASSERT_EQ(0, album_.MakeRecordFilePath("", nullptr, 5, path, nullptr, ms));
    EXPECT_EQ(root_ + "/20240203/20240203040506_789.seg", path);
    EXPECT_EQ(-1, album_.MakeRecordFilePath("cam", nullptr, 6, path, nullptr, ms));

    // The thumbnail path is given only while the path plus ten characters stays below 260.
    const std::string used = root_ + "/20240203/_20240203040506_789.idx";
    // The length works out as 250 minus the path without a prefix, so the path is exactly 250
    // long. Adding 10 gives 260, which is too long: the call succeeds but leaves thumb alone. One
    // character less gives 259, and thumb is written.
    const std::string prefix(259 - used.size() - 10 + 1, 'p');
    std::strcpy(thumb, "untouched");
    ASSERT_EQ(0, album_.MakeRecordFilePath(prefix.c_str(), nullptr, 4, path, thumb, ms));
    EXPECT_EQ(250u, std::strlen(path));
    EXPECT_STREQ("untouched", thumb);
    const std::string shorter(prefix.size() - 1, 'p');
    ASSERT_EQ(0, album_.MakeRecordFilePath(shorter.c_str(), nullptr, 4, path, thumb, ms));
    EXPECT_STRNE("untouched", thumb);
}

TEST(AlbumSnapshotNames, CompareByTheirTimes) {
    struct Case {
        const char* a;
        const char* b;
        int result;
    };
    // The date weighs more than the hour, and the text before the date is ignored. In the last
    // pair the times differ but one name has no leading part; the result is 0, which a caller
    // can't tell from equal times.
    const Case cases[] = {
        {"dev_20240101_10.00.00.500.jpg", "dev_20240101_10.00.00.400.jpg", 1},
        {"dev_20240101_10.00.00.400.jpg", "dev_20240102_09.00.00.000.jpg", -1},
        {"x_20240101_10.00.00.400.jpg", "y_20240101_10.00.00.400.jpg", 0},
        {"20240101_10.00.00.400.jpg", "dev_20240101_10.00.00.000.jpg", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.result, ZorvaLocalAlbum::CompareSnapshotNames(c.a, c.b)) << c.a << " " << c.b;
    }
}

// A scan's records are the album's own, with the row fields at their construction values.
TEST_F(AlbumNamesTest, ItemFieldsAndDisplayModes) {
    testenv::writeFile(root_ + "/a.jpg", "x");
    testenv::writeFile(root_ + "/a_thumb.jpg", "x");
    KXWIdGenerator ids{};
    KXWIdGeneratorCreate(&ids, 4);
    KXWMsgQueue results{};
    KXWMsgQueueInit(1, 0, 16, 512, &results);
    // The album is handed pointers to this test's local queue and id generator but, as a fixture
    // member, outlives both. Its thread must therefore be joined before they are destroyed at the
    // end.
    album_.InitEventDriven(nullptr, &results, &ids, nullptr);
    int32_t id = -1;
    ASSERT_EQ(0, album_.RequestScan(&id, KXLOCALALBUM_FILTER_ALL));
    KXWMsgRecord message{};
    ASSERT_TRUE(albumtest::takeResult(&results, id, &message));
    album_.StopAndJoinThread();
    // The thumbnail file beside the picture is no item.
    ASSERT_EQ(1u, album_.GetTotalItemCount());

    int32_t value = 0;
    ASSERT_EQ(0, album_.GetItemVideoTypeCircle(0, 0, &value));
    EXPECT_EQ(1, value);
    EXPECT_EQ(-1, album_.GetItemVideoTypeCircle(0, 1, &value));
    char thumb[KXLOCALALBUM_PATH_SIZE] = {};
    ASSERT_EQ(0, album_.GetItemThumbPath(0, 0, thumb));
    EXPECT_EQ(root_ + "/a_thumb.jpg", thumb);

    // Narrowing to the record type is valid only because the scan created this item; an info
    // object of another type would make the cast undefined behaviour.
    auto* record = static_cast<ZorvaLocalAlbumItemRecord*>(
        static_cast<KXLocalAlbumItemInfo*>(album_.GetSections()->items[0]->items[0]->info));
    // The 8 passed below is the number of entries here. The values 0 and 40 are left out of the
    // lists, and 9 appears in the full list but in neither the A nor the B list.
    const int32_t modes[] = {0, 1, 2, 4, 6, 8, 9, 40};
    record->SetSupportDisplayModes(modes, 8);
    struct Case {
        int (ZorvaLocalAlbum::*list)(uint32_t, uint32_t, int32_t*, int32_t*) const;
        std::vector<int32_t> expected;
    };
    const Case cases[] = {{&ZorvaLocalAlbum::GetItemDisplayModes, {1, 2, 4, 6, 8, 9}},
                          {&ZorvaLocalAlbum::GetItemDisplayModesA, {1, 2, 6}},
                          {&ZorvaLocalAlbum::GetItemDisplayModesB, {4, 8}}};
    for (const Case& c : cases) {
        int32_t out[32] = {};
        int32_t count = -1;
        ASSERT_EQ(0, (album_.*c.list)(0, 0, out, &count));
        EXPECT_EQ(c.expected, std::vector<int32_t>(out, out + count));
    }
    EXPECT_EQ(1, album_.ItemSupportsDisplayMode(0, 0, 9));
    EXPECT_EQ(0, album_.ItemSupportsDisplayMode(0, 0, 3));
    // Mode 0 was among the values passed in and still reads as unsupported.
    EXPECT_EQ(0, album_.ItemSupportsDisplayMode(0, 0, 0));
    EXPECT_EQ(0, album_.ItemSupportsDisplayMode(0, 0, 32));
    KXWMsgQueueDestroy(&results);
    KXWIdGeneratorDestroy(&ids);
}

// Scan, delete and thumbnail results carry the success or failure text through the stash.
TEST(AlbumResultMessages, TextThroughTheStash) {
    ZorvaErrorMessageStash stash;
    ASSERT_EQ(0, stash.Init(ZorvaErrorMessageStash::kCapacity, ZorvaErrorMessageStash::kMaxText));
    ZorvaLocalAlbum album;
    // MakeResultMessage is called directly, so the album needs no queue or id generator here, only
    // the stash, which has to be initialised first.
    album.Init(nullptr, nullptr, nullptr, &stash, false);
    struct Case {
        int32_t type;
        int32_t result;
        const char* text;
    };
    const Case cases[] = {{KXLOCALALBUM_REQUEST_SCAN, 0, "操作成功"},
                          {KXLOCALALBUM_REQUEST_DELETE, -1, "操作失败"},
                          {KXLOCALALBUM_REQUEST_THUMBNAIL, 0, "操作成功"},
                          {KXLOCALALBUM_REQUEST_RECENT, 0, ""}};
    for (const Case& c : cases) {
        KXAlbumRequest entry{};
        entry.type = c.type;
        // The first value travels as iParam0 and as the stash's code, the second as llParam and as
        // its detail. iParam1 is the key for fetching the text; a recent request also gets a stash
        // entry, with empty text.
        KXAlbumResult result{c.result, 5};
        ZorvaResultMessage message{};
        EXPECT_FALSE(album.MakeResultMessage(&message.msg, &result, &entry));
        EXPECT_EQ(c.result, message.msg.iParam0);
        EXPECT_EQ(5, message.msg.llParam);
        char stored[512] = {};
        int code = 0;
        int detail = 0;
        ASSERT_EQ(0, stash.GetMessage(&code, &detail, stored, message.msg.iParam1)) << c.type;
        EXPECT_EQ(c.result, code);
        EXPECT_EQ(5, detail);
        EXPECT_STREQ(c.text, stored) << c.type;
    }
}

// The end of an export carries its result, the files left and the files done, and puts
// nothing into the stash.
TEST(AlbumResultMessages, ExportCountsWithoutText) {
    ZorvaErrorMessageStash stash;
    ASSERT_EQ(0, stash.Init(ZorvaErrorMessageStash::kCapacity, ZorvaErrorMessageStash::kMaxText));
    ZorvaLocalAlbum album;
    album.Init(nullptr, nullptr, nullptr, &stash, false);
    KXLocalAlbumJob* job = album.GetExportJob();
    // Seven files in all with 3 + 1 = 4 done leave 3, so iParam1 is 3 and llParam is 4. The second
    // -2 of the result doesn't reach the message.
    job->pictureCount = 3;
    job->videoCount = 4;
    job->picturesDone = 3;
    job->videosDone = 1;
    KXAlbumRequest entry{};
    entry.type = KXLOCALALBUM_REQUEST_EXPORT;
    KXAlbumResult result{-2, -2};
    ZorvaResultMessage message{};
    EXPECT_FALSE(album.MakeResultMessage(&message.msg, &result, &entry));
    EXPECT_EQ(-2, message.msg.iParam0);
    EXPECT_EQ(3, message.msg.iParam1);
    EXPECT_EQ(4, message.msg.llParam);
    char stored[512] = {};
    int code = 0;
    int detail = 0;
    // For an export iParam1 is a count, not a stash key, so a receiver must look at the request
    // type before using it for a lookup.
    EXPECT_NE(0, stash.GetMessage(&code, &detail, stored, message.msg.iParam1));
}

// Start-up makes the album on the external data path; a new path moves its root and the preset
// pictures with it; clean-up deletes it.
TEST(AlbumInTheCore, FollowsTheExternalDataPath) {
    const std::string dir = testenv::makeTempDir("albumcore");
    ZorvaAppContext cell = nullptr;
    ASSERT_EQ(&cell, ZorvaAppCreateContext(&cell));
    ASSERT_EQ(0, ZorvaAppSetDataPath(&cell, dir.c_str()));
    // Setting the data path alone makes no album; it exists only once the context has been
    // started.
    EXPECT_EQ(nullptr, ZorvaAppGetLocalAlbum(&cell));
    ASSERT_EQ(0, ZorvaAppStart(&cell, nullptr, 1));
    ZorvaLocalAlbum* album = ZorvaAppGetLocalAlbum(&cell);
    ASSERT_NE(nullptr, album);
    EXPECT_EQ(cell->GetAlbumQueue(0), album->GetDefaultResultQueue());

    const std::string media = dir + "/media";
    ASSERT_EQ(0, ZorvaAppSetExternalDataPathKey(&cell, media.c_str()));
    EXPECT_EQ(media, KXLocalAlbum::GetAlbumRoot());
    EXPECT_TRUE(testenv::pathExists(media));
    char path[ZORVA_PATH_SIZE] = {};
    // The last two arguments appear in the name in reverse order: 2, 0 gives "dev1_0_2". The
    // album's own GetPresetImagePath keeps the order given.
    ASSERT_EQ(0, ZorvaAppGetPresetImagePath(&cell, path, "dev1", 2, 0));
    EXPECT_EQ(media + "/preset/dev1_0_2.jpg", path);

    // After this call the album pointer taken above no longer points to a live object. The album
    // goes first, then the context is stopped and destroyed.
    EXPECT_EQ(0, ZorvaAppDeleteLocalAlbum(&cell));
    EXPECT_EQ(nullptr, ZorvaAppGetLocalAlbum(&cell));
    ZorvaAppStop(&cell, nullptr, 1);
    ZorvaAppDestroyContext(&cell);
}

}  // namespace
