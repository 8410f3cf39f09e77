// The local album on disk: file filters and names, the scan into UTC+8 day sections, batches of
// a day folder, deletion with its emptied folder, the recent-items list and the thumbnail slots.

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
}

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/album/kxlocalalbum.h"
#include "local_album_support.h"
#include "player/engine/kxplayerframequeue.h"
#include "tests/support/test_env.h"
#include "util/base/kxwidgenerator.h"

namespace {

using albumtest::takeResult;
using albumtest::utc;

// File systems keep a creation time that a test cannot set: the times of the files come from
// a table instead, after the album filled the rest of the record from the disk.
class TimedAlbum : public KXLocalAlbum {
public:
    // The table is keyed by the bare file name, so two files with the same name in different day
    // folders would share one time. The real FillItemInfo runs first and its return code is passed
    // on unchanged; a name missing from the table keeps the time read from the disk.
    int FillItemInfo(KXLocalAlbumItemInfo* record, const KXWDirListRecord* entry,
                     const char* folder, bool measure) override {
        const int rc = KXLocalAlbum::FillItemInfo(record, entry, folder, measure);
        const auto found = times.find(entry->name);
        if (found != times.end()) {
            record->time = found->second;
        }
        return rc;
    }
    // Stands in for the decoder: it leaves the frame alone and writes width 16 as a mark that the
    // tests can find again in the slot. The call count tells a picture that was made from one that
    // was already there.
    int MakeThumbnail(char* path, KXPlayerFrameSlot* picture) override {
        ++thumbnailCalls;
        lastThumbnailPath = path;
        picture->width = 16;
        return 0;
    }
    std::map<std::string, int64_t> times;
    int thumbnailCalls = 0;
    std::string lastThumbnailPath;
};

// Gives each test an empty album root and an album that answers on results_. A test creates its
// files with file(), runs scan(), which blocks until the result message arrives, and then reads
// the sections on its own thread.
class LocalAlbumTest : public testing::Test {
protected:
    void SetUp() override {
        root_ = testenv::makeTempDir("localalbum");
        // The root is set on the class rather than on album_, so it must point at this test's
        // folder before the first scan.
        ASSERT_EQ(0, KXLocalAlbum::SetAlbumRoot(root_.c_str()));
        KXWIdGeneratorCreate(&ids_, 4);
        KXWMsgQueueInit(1, 0, 256, 512, &results_);
        // The album gets pointers to the queue and the id generator, so both have to be set up
        // before this call.
        album_.InitEventDriven(nullptr, &results_, &ids_, nullptr);
    }
    void TearDown() override {
        // The thread goes first, because it may still post to the queue or draw an id while those
        // are being destroyed. ThumbnailSlots has already stopped it by then, so this call must
        // also work a second time.
        album_.StopAndJoinThread();
        KXWMsgQueueDestroy(&results_);
        KXWIdGeneratorDestroy(&ids_);
    }
    void file(const std::string& relative, int64_t time) {
        testenv::writeFile(root_ + "/" + relative, "data");
        const size_t slash = relative.rfind('/');
        // The key is the part after the last slash: "20240310/late.MP4" is stored as "late.MP4",
        // the form in which FillItemInfo looks it up. The table must be filled before the scan is
        // requested.
        album_.times[slash == std::string::npos ? relative : relative.substr(slash + 1)] = time;
    }
    // Returns the result code of the scan, 0 on success. A timeout would also return 0, because
    // the message starts zeroed; the EXPECT_TRUE is what makes the test fail then.
    int scan(int32_t filter = KXLOCALALBUM_FILTER_ALL) {
        int32_t id = -1;
        EXPECT_EQ(0, album_.RequestScan(&id, filter));
        KXWMsgRecord message{};
        EXPECT_TRUE(takeResult(&results_, id, &message));
        return message.msg.iParam0;
    }
    // The outer list follows the sections and the inner one the items, both in album order, so
    // comparing the result with an expected list checks the sorting as well as the content.
    std::vector<std::vector<std::string>> names() {
        std::vector<std::vector<std::string>> out;
        for (uint32_t s = 0; s < album_.GetSectionCount(); ++s) {
            out.emplace_back();
            for (uint32_t i = 0; i < album_.GetItemCount(s); ++i) {
                char name[KXALBUM_NAME_SIZE] = {};
                album_.GetItemName(s, i, name);
                out.back().push_back(name);
            }
        }
        return out;
    }

    std::string root_;
    KXWIdGenerator ids_{};
    KXWMsgQueue results_{};
    TimedAlbum album_;
};

TEST(LocalAlbumNames, ExtensionsAndFilters) {
    char out[KXLOCALALBUM_PATH_SIZE] = {};
    // The last dot counts and the case is kept: "a.b.Mp4" splits into "a.b" and "Mp4". Without a
    // dot both functions return -1.
    EXPECT_EQ(0, KXLocalAlbum::GetExtension("a.b.Mp4", out));
    EXPECT_STREQ("Mp4", out);
    EXPECT_EQ(-1, KXLocalAlbum::GetExtension("noext", out));
    EXPECT_EQ(0, KXLocalAlbum::GetNameWithoutExtension("a.b.Mp4", out));
    EXPECT_STREQ("a.b", out);
    EXPECT_EQ(-1, KXLocalAlbum::GetNameWithoutExtension("noext", out));

    struct Case {
        const char* name;
        int32_t filter;
        bool accepted;
    };
    // Extensions match whatever their case, and a name without one is refused even by the widest
    // filter. The last row shows that a filter value of 9 accepts nothing, not even a picture.
    const Case cases[] = {
        {"A.JPG", KXLOCALALBUM_FILTER_ALL, true},
        {"b.Mp4", KXLOCALALBUM_FILTER_ALL, true},
        {"r.ts", KXLOCALALBUM_FILTER_ALL, true},
        {"c.avi", KXLOCALALBUM_FILTER_ALL, false},
        {"noext", KXLOCALALBUM_FILTER_ALL, false},
        {"A.JPG", KXLOCALALBUM_FILTER_PICTURES, true},
        {"b.Mp4", KXLOCALALBUM_FILTER_PICTURES, false},
        {"b.Mp4", KXLOCALALBUM_FILTER_VIDEOS, true},
        {"A.JPG", KXLOCALALBUM_FILTER_VIDEOS, false},
        {"A.JPG", 9, false},
    };
    KXLocalAlbum album;
    for (const Case& c : cases) {
        EXPECT_EQ(c.accepted, album.AcceptFile(c.name, c.filter)) << c.name << " " << c.filter;
    }
}

// Two UTC+8 days: 15:59:59 and 16:00:00 UTC lie on two days there, 01:00 and 15:00 UTC on one
// (which are two days in New York). The local zone of the process changes nothing.
TEST_F(LocalAlbumTest, ScanMakesOneSectionPerUtc8Day) {
    // The second round writes the same files and scans again with the same album, so a scan has to
    // replace the earlier sections; adding to them would double the items.
    for (const char* zone : {"UTC", "America/New_York"}) {
        albumtest::ScopedZone scoped(zone);
        // At UTC+8 these times are 09:00, 23:00 and 23:59:59 on 10 March, then 00:00 and 10:00 on
        // 11 March. early.jpg lies in the root, yet shares a section with the files of 20240310:
        // the time decides the day, not the folder.
        file("early.jpg", utc(2024, 3, 10, 1, 0, 0));
        file("20240310/late.MP4", utc(2024, 3, 10, 15, 0, 0));
        file("20240310/edge.jpg", utc(2024, 3, 10, 15, 59, 59));
        file("20240311/next.jpg", utc(2024, 3, 10, 16, 0, 0));
        file("20240311/newest.JPG", utc(2024, 3, 11, 2, 0, 0));
        // Both files carry a time on 10 March, so they would turn up in the second section if the
        // filter let them through.
        file("c.avi", utc(2024, 3, 10, 2, 0, 0));
        file("noname", utc(2024, 3, 10, 2, 0, 0));
        ASSERT_EQ(0, scan()) << zone;
        // The newest day comes first, and within a day the newest item: 15:59:59, 15:00 and 01:00
        // UTC give edge, late, early.
        const std::vector<std::vector<std::string>> expected = {
            {"newest.JPG", "next.jpg"}, {"edge.jpg", "late.MP4", "early.jpg"}};
        EXPECT_EQ(expected, names()) << zone;
        char path[KXLOCALALBUM_PATH_SIZE] = {};
        ASSERT_EQ(0, album_.GetItemPath(1, 2, path));
        EXPECT_EQ(root_ + "/early.jpg", path);
        int32_t type = 0;
        int32_t subtype = 0;
        int32_t duration = 0;
        // Item 1 of section 1 is late.MP4, the one video, so the upper-case extension must still
        // give the MP4 subtype.
        ASSERT_EQ(0, album_.GetItemType(1, 1, &type));
        ASSERT_EQ(0, album_.GetItemSubtype(1, 1, &subtype));
        ASSERT_EQ(0, album_.GetItemDuration(1, 1, &duration));
        EXPECT_EQ(KXALBUM_ITEM_VIDEO, type);
        EXPECT_EQ(KXLOCALALBUM_SUBTYPE_MP4, subtype);
        // Four bytes are no readable recording.
        EXPECT_EQ(1, duration);
        int32_t pictures = 0;
        int32_t videos = 0;
        ASSERT_EQ(0, album_.CountItemsByType(&pictures, &videos));
        EXPECT_EQ(4, pictures);
        EXPECT_EQ(1, videos);
        // A scan with the picture filter keeps only the pictures.
        ASSERT_EQ(0, scan(KXLOCALALBUM_FILTER_PICTURES));
        ASSERT_EQ(0, album_.CountItemsByType(&pictures, &videos));
        EXPECT_EQ(4, pictures);
        EXPECT_EQ(0, videos);
    }
}

// A day folder of 51 files is read in two batches and one of exactly 50 ends after an empty
// second one: every file is an item either way.
TEST_F(LocalAlbumTest, DayFoldersAreReadInBatches) {
    // 03:00 UTC is 11:00 at UTC+8, far enough from midnight that adding up to 50 seconds keeps all
    // files of a folder on one day.
    const int64_t day = utc(2024, 5, 1, 3, 0, 0);
    for (int k = 0; k < 51; ++k) {
        file("20240501/a" + std::to_string(k) + ".jpg", day + k);
    }
    for (int k = 0; k < 50; ++k) {
        file("20240502/b" + std::to_string(k) + ".jpg", day + 86400 + k);
    }
    ASSERT_EQ(0, scan());
    ASSERT_EQ(2u, album_.GetSectionCount());
    // Section 0 is the later day, so the 50 files of 20240502 come before the 51 of 20240501.
    EXPECT_EQ(50u, album_.GetItemCount(0));
    EXPECT_EQ(51u, album_.GetItemCount(1));
    char name[KXALBUM_NAME_SIZE] = {};
    // a50.jpg has the latest time of its day, day + 50, and so leads its section although it was
    // written last.
    ASSERT_EQ(0, album_.GetItemName(1, 0, name));
    EXPECT_STREQ("a50.jpg", name);
}

TEST_F(LocalAlbumTest, DeletingTheLastItemOfADayRemovesSectionAndFolder) {
    file("20240601/only.jpg", utc(2024, 6, 1, 3, 0, 0));
    file("20240602/keep.jpg", utc(2024, 6, 2, 3, 0, 0));
    file("20240602/gone.jpg", utc(2024, 6, 2, 4, 0, 0));
    ASSERT_EQ(0, scan());
    ASSERT_EQ(2u, album_.GetSectionCount());
    // Set before the request, because the deletion below is expected to take the emptied day
    // folder with it.
    album_.SetRemoveEmptyFolders(true);
    // The two arrays are read in pairs: (1, 0) is only.jpg and (0, 0) is gone.jpg, which is an
    // hour newer than keep.jpg. Both pairs refer to the positions before the request, even though
    // removing one item can move others.
    const uint32_t sections[] = {1, 0};
    const uint32_t items[] = {0, 0};
    int32_t id = -1;
    ASSERT_EQ(0, album_.RequestDelete(&id, sections, items, 2));
    KXWMsgRecord message{};
    ASSERT_TRUE(takeResult(&results_, id, &message));
    EXPECT_EQ(0, message.msg.iParam0);
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"keep.jpg"}}), names());
    EXPECT_FALSE(testenv::pathExists(root_ + "/20240601"));
    EXPECT_FALSE(testenv::pathExists(root_ + "/20240602/gone.jpg"));
    EXPECT_TRUE(testenv::pathExists(root_ + "/20240602/keep.jpg"));
}

// An export is refused (-4) while a chosen item's name is waiting in the copy job's list, and
// taken (the number of chosen pictures) once the list no longer holds it.
TEST_F(LocalAlbumTest, ExportWaitsForTheCopyList) {
    file("a.jpg", utc(2024, 6, 1, 3, 0, 0));
    file("b.jpg", utc(2024, 6, 1, 4, 0, 0));
    ASSERT_EQ(0, scan());
    const std::string folder = testenv::makeTempDir("refusedexport");
    ASSERT_EQ(0, album_.SetExportFolder(folder.c_str()));
    // The entry has another folder and another extension than the chosen a.jpg, so the refusal
    // shows that just the name between them is compared.
    album_.GetCopyJob()->fileList.Add(new std::string("/elsewhere/a.ts"));
    const uint32_t sections[] = {0, 0};
    const uint32_t items[] = {0, 1};
    int32_t id = -1;
    EXPECT_EQ(-4, album_.RequestExport(&id, sections, items, 2, 0));
    // A refused request leaves the caller's id untouched.
    EXPECT_EQ(-1, id);
    album_.RemoveFromCopyList("/elsewhere/a.ts");
    ASSERT_EQ(2, album_.RequestExport(&id, sections, items, 2, 0));
    ASSERT_GE(id, 0);
    // The end of the export comes after both file messages.
    KXWMsgRecord message{};
    // File messages carry data and the closing one has none, which ends the loop. The limit of 8
    // keeps a missing end message from looping on; the check after the loop then fails.
    for (int k = 0; k < 8; ++k) {
        ASSERT_TRUE(takeResult(&results_, id, &message));
        if (message.msg.iDataLen == 0) {
            break;
        }
    }
    EXPECT_EQ(0, message.msg.iDataLen);
    EXPECT_EQ("data", testenv::readFile(folder + "/a.jpg"));
    EXPECT_EQ("data", testenv::readFile(folder + "/b.jpg"));
}

TEST_F(LocalAlbumTest, RecentItemsAreTheNewestOfEachKind) {
    const int64_t base = utc(2024, 7, 1, 3, 0, 0);
    for (int k = 0; k < 5; ++k) {
        file("p" + std::to_string(k) + ".jpg", base + k * 60);
    }
    // The video is a minute older than the oldest picture. A single list of the three newest items
    // would leave it out, so finding it shows that the limit of 3 applies to each kind separately.
    file("v.mp4", base - 60);
    ASSERT_EQ(0, scan());
    int32_t id = -1;
    // A count of 0 is refused. An accepted request returns its id as well as writing it, so
    // success is any value from 0 up.
    EXPECT_EQ(-1, album_.RequestRecent(&id, 0));
    const int rc = album_.RequestRecent(&id, 3);
    ASSERT_GE(rc, 0);
    EXPECT_EQ(rc, id);
    KXWMsgRecord message{};
    ASSERT_TRUE(takeResult(&results_, id, &message));
    EXPECT_EQ(0, message.msg.iParam0);
    char path[KXLOCALALBUM_PATH_SIZE] = {};
    std::vector<std::string> pictures;
    // The first index past the list returns non-zero and ends the loop, so the comparison below
    // also proves that there are no more than three pictures.
    for (uint32_t k = 0; album_.GetRecentItemPath(KXALBUM_ITEM_PICTURE, k, path) == 0; ++k) {
        pictures.push_back(path);
    }
    EXPECT_EQ((std::vector<std::string>{root_ + "/p4.jpg", root_ + "/p3.jpg", root_ + "/p2.jpg"}),
              pictures);
    ASSERT_EQ(0, album_.GetRecentItemPath(KXALBUM_ITEM_VIDEO, 0, path));
    EXPECT_EQ(root_ + "/v.mp4", std::string(path));
    EXPECT_EQ(-1, album_.GetRecentItemPath(KXALBUM_ITEM_VIDEO, 1, path));
}

// The thumbnail request is worked here on the test's thread, so the pending state can be
// observed between the request and its handling.
TEST_F(LocalAlbumTest, ThumbnailSlots) {
    file("t.jpg", utc(2024, 8, 1, 3, 0, 0));
    ASSERT_EQ(0, scan());
    // The scan needs the album's thread, so the thread is stopped only after the result has
    // arrived. From here on nothing else touches the records that the test changes by hand.
    album_.StopAndJoinThread();

    // Builds a thumbnail request of four records. The slot number goes into the fourth; the others
    // stay zero, and the request works on item 0 of section 0. The size counts records, not bytes.
    // HandleRequest leaves the buffer to its caller, so it is freed here.
    auto handle = [&](int slot) {
        void* data = std::calloc(4, KXALBUM_RECORD_SIZE);
        std::memcpy(static_cast<char*>(data) + 3 * KXALBUM_RECORD_SIZE, &slot, sizeof(slot));
        KXAlbumRequest entry{};
        entry.type = KXLOCALALBUM_REQUEST_THUMBNAIL;
        entry.data = data;
        entry.size = 4;
        KXAlbumResult result{};
        album_.HandleRequest(&entry, &result);
        std::free(data);
        return result.result;
    };
    KXPlayerFrameSlot* picture = nullptr;

    // A slot without a picture is made through the hook, with the item's URL.
    EXPECT_EQ(0, handle(0));
    EXPECT_EQ(1, album_.thumbnailCalls);
    EXPECT_EQ("file://" + root_ + "/t.jpg", album_.lastThumbnailPath);
    ASSERT_EQ(0, album_.GetItemThumbnail(0, 0, 0, &picture));
    ASSERT_NE(nullptr, picture);
    EXPECT_EQ(16, picture->width);

    // A slot that has its picture succeeds at once.
    EXPECT_EQ(0, handle(0));
    EXPECT_EQ(1, album_.thumbnailCalls);

    // Released while its request is pending, slot 1 is only marked; the request then frees every
    // thumbnail of the item and ends with -1.
    KXLocalAlbumItemInfo* record = nullptr;
    {
        KXAlbumSection* section = album_.GetSections()->items[0];
        record = static_cast<KXLocalAlbumItemInfo*>(section->items[0]->info);
    }
    // Set by hand, since handle() skips the step of making a request. This mark is what turns the
    // release below into a delayed one.
    record->requested[1] = 1;
    EXPECT_EQ(-1, album_.ReleaseThumbnails(0, 0, 1));
    EXPECT_EQ(1, record->releaseRequested[1]);
    // The picture is still made, which raises the count to 2; the release mark then discards it
    // and the result is -1.
    EXPECT_EQ(-1, handle(1));
    EXPECT_EQ(2, album_.thumbnailCalls);
    // Slot 0 had its picture since the first request and loses it too. An empty slot still returns
    // 0, so a caller has to test the pointer and not the return code.
    for (int slot = 0; slot < KXLOCALALBUM_THUMB_SLOTS; ++slot) {
        ASSERT_EQ(0, album_.GetItemThumbnail(0, 0, slot, &picture));
        EXPECT_EQ(nullptr, picture) << slot;
    }
    EXPECT_EQ(0, record->requested[1]);
    EXPECT_EQ(0, record->releaseRequested[1]);
}

// A recent copy shares the thumbnail's buffers and keeps its own record.
TEST(LocalAlbumRecords, CopyShareThumbnails) {
    KXLocalAlbumItemInfo from;
    from.type = KXALBUM_ITEM_PICTURE;
    from.time = 77;
    std::strcpy(from.path, "/a/b.jpg");
    std::strcpy(from.name, "b.jpg");
    from.thumbnails[2] = new KXPlayerFrameSlot();
    // av_frame_get_buffer needs the format and both dimensions set beforehand. It allocates
    // reference-counted buffers, which is what lets two frames point at the same pixels.
    from.thumbnails[2]->frame = av_frame_alloc();
    from.thumbnails[2]->frame->format = 0;
    from.thumbnails[2]->frame->width = 8;
    from.thumbnails[2]->frame->height = 8;
    ASSERT_EQ(0, av_frame_get_buffer(from.thumbnails[2]->frame, 0));
    from.thumbnails[2]->width = 8;
    KXLocalAlbumItemInfo to;
    // Kept apart from the declaration, so that the assignment operator runs and not a copy
    // constructor.
    to = from;
    EXPECT_EQ(77, to.time);
    EXPECT_STREQ("/a/b.jpg", to.path);
    // The assignment takes over the path and the time but leaves the name empty.
    EXPECT_STREQ("", to.name);
    ASSERT_NE(nullptr, to.thumbnails[2]);
    // The slots are two objects while the pixel pointers are equal: the copy has a frame of its
    // own that refers to the same buffer.
    EXPECT_NE(from.thumbnails[2], to.thumbnails[2]);
    EXPECT_EQ(from.thumbnails[2]->frame->data[0], to.thumbnails[2]->frame->data[0]);
    EXPECT_EQ(8, to.thumbnails[2]->width);
}

}  // namespace

namespace {

// Tests the file functions of a plain album by calling them directly on the test's thread. No
// request is worked in the background here, so TearDown has no thread to join, and messages are
// already queued when a call returns.
class ExportFilesTest : public testing::Test {
protected:
    void SetUp() override {
        folder_ = testenv::makeTempDir("exported");
        source_ = testenv::makeTempDir("sources");
        ASSERT_EQ(0, album_.SetExportFolder(folder_.c_str()));
        KXWIdGeneratorCreate(&ids_, 4);
        KXWMsgQueueInit(1, 0, 64, 512, &results_);
        album_.Init(nullptr, &results_, &ids_, nullptr, false);
    }
    void TearDown() override {
        KXWMsgQueueDestroy(&results_);
        KXWIdGeneratorDestroy(&ids_);
    }
    std::string folder_;
    std::string source_;
    KXWIdGenerator ids_{};
    KXWMsgQueue results_{};
    KXLocalAlbum album_;
};

TEST_F(ExportFilesTest, TargetNames) {
    testenv::writeFile(folder_ + "/a.jpg", "1");
    testenv::writeFile(folder_ + "/a(1).jpg", "2");
    struct Case {
        const char* name;
        int rc;
        std::string target;
    };
    // a.jpg and a(1).jpg exist, so the first free number is 2. Index names and .ts become .mp4 or
    // .jpg, also for the upper-case .IDX, and a name without an extension stays as it is. The name
    // in the last row is a placeholder that the loop replaces.
    const Case cases[] = {
        {"a.jpg", 0, folder_ + "/a(2).jpg"},      {"b.jpg", 0, folder_ + "/b.jpg"},
        {"x.index.video", 0, folder_ + "/x.mp4"}, {"z.index.img", 0, folder_ + "/z.jpg"},
        {"y.ts", 0, folder_ + "/y.mp4"},          {"r.IDX", 0, folder_ + "/r.mp4"},
        {"plain", 0, folder_ + "/plain"},         {"", -1, ""},
    };
    for (const Case& c : cases) {
        // The failing case needs a path that is too long for any temporary folder: folder, slash,
        // 255 minus the folder's length and ".jpg" make 260 characters.
        const std::string name =
            c.rc == 0 ? std::string(c.name) : std::string(255 - folder_.size(), 'n') + ".jpg";
        // Starts as "x" so that the failing case can show that the output is emptied and not just
        // left alone.
        char out[KXLOCALALBUM_PATH_SIZE] = "x";
        EXPECT_EQ(c.rc, KXLocalAlbum::MakeExportPath(name.c_str(), out, album_.GetExportJob()))
            << name;
        EXPECT_EQ(c.target, out) << name;
    }
}

// A small file reports 100 % at once; a cancelled copy removes its target.
TEST_F(ExportFilesTest, CopyWithProgressAndCancel) {
    std::string bytes(40000, '\0');
    for (size_t k = 0; k < bytes.size(); ++k) {
        bytes[k] = static_cast<char>(k * 7);
    }
    const std::string source = source_ + "/s.jpg";
    testenv::writeFile(source, bytes);
    KXLocalAlbumJob* job = album_.GetExportJob();
    // A request that nothing works, so the progress has a request to go to.
    job->requestId = album_.KXAlbum::SubmitRequest(KXLOCALALBUM_REQUEST_EXPORT,
                                                   std::calloc(1, KXALBUM_RECORD_SIZE), 1, nullptr,
                                                   false, false, false);
    ASSERT_GE(job->requestId, 0);
    const std::string target = folder_ + "/s.jpg";
    ASSERT_EQ(0, album_.CopyFileWithProgress(source.c_str(), target.c_str(),
                                             static_cast<int64_t>(bytes.size()), job));
    EXPECT_EQ(bytes, testenv::readFile(target));
    KXWMsgRecord message{};
    // A single look without waiting is enough, because the copy ran on this thread. The progress
    // message has 2 in iParam0, the percentage in iParam1 and 8 bytes of data.
    ASSERT_EQ(0, KXWMsgQueueFindById(job->requestId, &message.msg, 1, &results_));
    EXPECT_EQ(2, message.msg.iParam0);
    EXPECT_EQ(100, message.msg.iParam1);
    EXPECT_EQ(8, message.msg.iDataLen);

    // An expected size of 0 and a missing source both give -1, which keeps them apart from the -2
    // of a cancelled copy.
    EXPECT_EQ(-1, album_.CopyFileWithProgress(source.c_str(), target.c_str(), 0, job));
    EXPECT_EQ(
        -1, album_.CopyFileWithProgress((source_ + "/none.jpg").c_str(), target.c_str(), 10, job));
    job->cancelled = 1;
    const std::string cancelled = folder_ + "/c.jpg";
    EXPECT_EQ(-2, album_.CopyFileWithProgress(source.c_str(), cancelled.c_str(),
                                              static_cast<int64_t>(bytes.size()), job));
    EXPECT_FALSE(testenv::pathExists(cancelled));

    EXPECT_EQ(0, album_.DeleteExportedFile(target.c_str()));
    EXPECT_FALSE(testenv::pathExists(target));
    // The source lies outside the export folder, so the deletion is refused and the file stays.
    EXPECT_EQ(-1, album_.DeleteExportedFile(source.c_str()));
    EXPECT_TRUE(testenv::pathExists(source));
}

// Copies the kernel makes file to file (a file of many chunks, its size no multiple of one) and
// one it cannot (a /proc file, where the kernel finds no bytes): the same bytes either way; the
// first progress comes after the first chunk alone and the last says 100 %.
TEST_F(ExportFilesTest, CopyInTheKernelAndThroughTheBuffer) {
    // 12 MiB + 1234 is 12584146 bytes: 245 pieces of 51200 bytes leave 40146 over, so the copy has
    // to handle a short end.
    std::string big((12 << 20) + 1234, '\0');
    for (size_t k = 0; k < big.size(); ++k) {
        // k * 131 alone repeats after 256 bytes, and 51200 is a multiple of 256, so swapped chunks
        // would look alike. The k >> 11 term changes the pattern every 2048 bytes and makes
        // neighbouring chunks differ.
        big[k] = static_cast<char>((k * 131) ^ (k >> 11));
    }
    testenv::writeFile(source_ + "/big.mp4", big);
    const std::string version = testenv::readFile("/proc/version");
    ASSERT_FALSE(version.empty());
    struct Case {
        std::string source;
        std::string bytes;
        int32_t firstPercent;
    };
    // For the big file the first progress is 5120000 / 12584146, which integer division turns into
    // 0. The /proc text fits into one chunk, so its first progress is already 100.
    const Case cases[] = {
        {source_ + "/big.mp4", big, static_cast<int32_t>(51200 * 100 / big.size())},
        {"/proc/version", version, 100},
    };
    KXLocalAlbumJob* job = album_.GetExportJob();
    job->requestId = album_.KXAlbum::SubmitRequest(KXLOCALALBUM_REQUEST_EXPORT,
                                                   std::calloc(1, KXALBUM_RECORD_SIZE), 1, nullptr,
                                                   false, false, false);
    ASSERT_GE(job->requestId, 0);
    for (const Case& c : cases) {
        const std::string target = folder_ + "/copy.bin";
        // The size comes from the bytes read earlier, because a /proc file reports a length of 0
        // on disk.
        ASSERT_EQ(0, album_.CopyFileWithProgress(c.source.c_str(), target.c_str(),
                                                 static_cast<int64_t>(c.bytes.size()), job))
            << c.source;
        // Compared inside EXPECT_TRUE so that a mismatch prints the source's name and not 12 MB of
        // bytes.
        EXPECT_TRUE(c.bytes == testenv::readFile(target)) << c.source;
        std::vector<int32_t> percents;
        KXWMsgRecord message{};
        // Finding a message also removes it, so the loop ends once the queue has no more for this
        // request, and the next case starts without leftovers.
        while (KXWMsgQueueFindById(job->requestId, &message.msg, 1, &results_) == 0) {
            percents.push_back(message.msg.iParam1);
        }
        ASSERT_FALSE(percents.empty()) << c.source;
        EXPECT_EQ(c.firstPercent, percents.front()) << c.source;
        EXPECT_EQ(100, percents.back()) << c.source;
        // Both cases copy to the same name, so the target is removed to let the second one start
        // without it.
        ASSERT_EQ(0, std::remove(target.c_str()));
    }
}

TEST_F(ExportFilesTest, CopyListAndPathRecords) {
    KXLocalAlbumJob* job = album_.GetCopyJob();
    EXPECT_FALSE(album_.IsInCopyList("/m/a.jpg"));
    job->fileList.Add(new std::string("/src/a.jpg"));
    job->fileList.Add(new std::string("/src/b.mp4"));
    job->fileList.Add(new std::string("/src/a.jpg"));
    job->fileList.Add(new std::string("nodir.jpg"));
    // "/other/a.ts" matches the entry "/src/a.jpg": folder and extension are ignored. An entry
    // without a folder, such as "nodir.jpg", does not match even its own name.
    EXPECT_TRUE(album_.IsInCopyList("/other/a.ts"));
    EXPECT_FALSE(album_.IsInCopyList("/other/nodir.jpg"));
    EXPECT_FALSE(album_.IsInCopyList("/other/c.jpg"));
    // The list holds this path at positions 0 and 2, and one call removes one entry. It is the
    // later one that goes: what remains is a.jpg, b.mp4, nodir.jpg.
    album_.RemoveFromCopyList("/src/a.jpg");
    EXPECT_EQ(3, album_.GetCopyListCount());
    EXPECT_EQ("/src/a.jpg", *job->fileList.items[0]);
    EXPECT_EQ("nodir.jpg", *job->fileList.items[2]);

    testenv::writeFile(source_ + "/p.JPG", "abc");
    KXLocalAlbumItemInfo record;
    ASSERT_EQ(0, album_.FillInfoFromPath((source_ + "/p.JPG").c_str(), &record));
    EXPECT_EQ(KXALBUM_ITEM_PICTURE, record.type);
    EXPECT_EQ(3, record.size);
    EXPECT_EQ(source_ + "/p.JPG", record.path);
    // A file that is no picture or video leaves the record as it was.
    KXLocalAlbumItemInfo other;
    testenv::writeFile(source_ + "/t.txt", "abc");
    // Returns 0 although nothing was filled in, so a caller recognises an unsupported file by the
    // type still being 0. A path without a folder is an error and gives -1.
    ASSERT_EQ(0, album_.FillInfoFromPath((source_ + "/t.txt").c_str(), &other));
    EXPECT_EQ(0, other.type);
    EXPECT_EQ(-1, album_.FillInfoFromPath("nofolder.jpg", &other));
}

}  // namespace
