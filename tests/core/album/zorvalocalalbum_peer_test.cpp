// The album against real media and a real database: MP4 and TS recordings and JPEG pictures
// made by ffmpeg and measured by ffprobe, and the album table of account.db read with sqlite3.

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
}

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/album/zorvalocalalbum.h"
#include "core/store/zorvalocalalbumdao.h"
#include "local_album_support.h"
#include "player/engine/kxplayerframequeue.h"
#include "tests/support/peer_process.h"
#include "tests/support/test_env.h"
#include "util/base/kxwidgenerator.h"

namespace {

void ffmpeg(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    const testenv::ProcessResult run = testenv::runProcess(argv, {}, 60000);
    ASSERT_EQ(0, run.exitCode) << run.err;
}

double probeDuration(const std::string& path) {
    const testenv::ProcessResult run = testenv::runProcess(
        {"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path});
    EXPECT_EQ(0, run.exitCode) << run.err;
    return std::atof(run.out.c_str());
}

std::string sqlite(const std::string& database, const std::string& sql) {
    const testenv::ProcessResult run = testenv::runProcess({"sqlite3", database, sql});
    EXPECT_EQ(0, run.exitCode) << run.err;
    return run.out;
}

class AlbumMediaTest : public testing::Test {
protected:
    void SetUp() override {
        data_ = testenv::makeTempDir("albumdata");
        root_ = testenv::makeTempDir("albummedia");
        KXWIdGeneratorCreate(&ids_, 4);
        KXWMsgQueueInit(1, 0, 64, 512, &results_);
    }
    void TearDown() override {
        album_.StopAndJoinThread();
        KXWMsgQueueDestroy(&results_);
        KXWIdGeneratorDestroy(&ids_);
    }
    void openAlbum() {
        testenv::writeFile(data_ + "/database/keep", "");
        // Without a core the album serves its results on the test's queue.
        album_.Open(nullptr, data_.c_str(), root_.c_str());
        album_.InitEventDriven(nullptr, &results_, &ids_, nullptr);
    }
    // The result of a request made by `submit`, which writes the request's id.
    template <typename Submit>
    int request(Submit submit) {
        int32_t id = -1;
        EXPECT_EQ(0, submit(&id));
        KXWMsgRecord message{};
        EXPECT_TRUE(albumtest::takeResult(&results_, id, &message));
        return message.msg.iParam0;
    }

    std::string data_;
    std::string root_;
    KXWIdGenerator ids_{};
    KXWMsgQueue results_{};
    ZorvaLocalAlbum album_;
};

// MP4 lengths are ffprobe's rounded; a TS takes its stored length when it has one, else its
// PTS span rounded up; an empty or unreadable recording gets 1.
TEST_F(AlbumMediaTest, DurationsOfRecordings) {
    ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=3.4", "-c:v", "libx264",
            "-pix_fmt", "yuv420p", root_ + "/three.mp4"});
    ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=2.6", "-c:v", "libx264",
            "-pix_fmt", "yuv420p", root_ + "/nearthree.mp4"});
    ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=4.2", "-c:v", "libx264",
            "-pix_fmt", "yuv420p", "-f", "mpegts", root_ + "/span.ts"});
    // A recording that stores its own length in a private packet ahead of the stream.
    std::string stored(188, '\xff');
    const unsigned char head[] = {0x47, 0x1F, 0xFF, 0x10, 0xF1, 0, 0, 0, 0, 0, 0, 0, 42};
    std::memcpy(&stored[0], head, sizeof(head));
    testenv::writeFile(root_ + "/stored.ts", stored + testenv::readFile(root_ + "/span.ts"));
    testenv::writeFile(root_ + "/empty.ts", "");
    testenv::writeFile(root_ + "/broken.mp4", "not a movie");

    const std::map<std::string, int64_t> expected = {
        {"three.mp4", std::llround(probeDuration(root_ + "/three.mp4"))},
        {"nearthree.mp4", std::llround(probeDuration(root_ + "/nearthree.mp4"))},
        {"span.ts", 5},
        {"stored.ts", 42},
        {"empty.ts", 1},
        {"broken.mp4", 1}};
    openAlbum();
    ASSERT_EQ(
        0, request([&](int32_t* id) { return album_.RequestScan(id, KXLOCALALBUM_FILTER_ALL); }));
    std::map<std::string, int64_t> seen;
    for (uint32_t s = 0; s < album_.GetSectionCount(); ++s) {
        for (uint32_t i = 0; i < album_.GetItemCount(s); ++i) {
            char name[KXALBUM_NAME_SIZE] = {};
            int32_t duration = 0;
            album_.GetItemName(s, i, name);
            album_.GetItemDuration(s, i, &duration);
            seen[name] = duration;
        }
    }
    EXPECT_EQ(expected, seen);
    EXPECT_EQ(3, expected.at("three.mp4"));
    EXPECT_EQ(42, KXLocalAlbum::ReadTsDuration((root_ + "/stored.ts").c_str()));
    EXPECT_EQ(0, KXLocalAlbum::ReadTsDuration((root_ + "/absent.ts").c_str()));
}

// A picture is decoded into the slot; an ".idxjpg" path decodes the file without the suffix
// and is shortened in the caller's text.
TEST_F(AlbumMediaTest, PictureThumbnails) {
    ffmpeg(
        {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=1", "-frames:v", "1", root_ + "/shot.jpg"});
    KXPlayerFrameSlot picture{};
    picture.frame = av_frame_alloc();
    std::string url = "file://" + root_ + "/shot.jpg.idxjpg";
    std::vector<char> text(url.begin(), url.end());
    text.push_back('\0');
    EXPECT_EQ(0, album_.MakeThumbnail(text.data(), &picture));
    EXPECT_EQ("file://" + root_ + "/shot.jpg", std::string(text.data()));
    EXPECT_EQ(64, picture.width);
    EXPECT_EQ(48, picture.height);
    EXPECT_GT(picture.stride, 0);
    char missing[KXLOCALALBUM_PATH_SIZE] = {};
    std::snprintf(missing, sizeof(missing), "%s/none.jpg", root_.c_str());
    EXPECT_EQ(-1, album_.MakeThumbnail(missing, &picture));
    av_frame_free(&picture.frame);
}

// Deleting "x'y.jpg" removes its row and no other; the scan reads the stored rows back.
TEST_F(AlbumMediaTest, DeletedItemsLeaveTheAlbumTable) {
    for (const char* name : {"x'y.jpg", "other.jpg", "third.jpg"}) {
        testenv::writeFile(root_ + "/" + name, "x");
    }
    openAlbum();
    const std::string database = data_ + "/database/account.db";
    sqlite(database,
           "INSERT INTO ZORVALOCALALBUM (Name, DeviceID, InstallStyle) VALUES "
           "('x''y.jpg', 'd1', 3), ('other.jpg', 'd2', 4), ('x', 'd3', 5);");
    ASSERT_EQ(
        0, request([&](int32_t* id) { return album_.RequestScan(id, KXLOCALALBUM_FILTER_ALL); }));
    album_.StopAndJoinThread();
    std::map<std::string, int32_t> styles;
    uint32_t quoted = 0;
    for (uint32_t i = 0; i < album_.GetItemCount(0); ++i) {
        char name[KXALBUM_NAME_SIZE] = {};
        int32_t style = -1;
        album_.GetItemName(0, i, name);
        album_.GetItemInstallStyle(0, i, &style);
        styles[name] = style;
        if (std::strcmp(name, "x'y.jpg") == 0) {
            quoted = i;
        }
    }
    EXPECT_EQ((std::map<std::string, int32_t>{{"x'y.jpg", 3}, {"other.jpg", 4}, {"third.jpg", 0}}),
              styles);

    const uint32_t sections[] = {0};
    const uint32_t items[] = {quoted};
    ASSERT_EQ(0,
              request([&](int32_t* id) { return album_.RequestDelete(id, sections, items, 1); }));
    EXPECT_EQ("other.jpg\nx\n",
              sqlite(database, "SELECT Name FROM ZORVALOCALALBUM ORDER BY Name;"));
    EXPECT_FALSE(testenv::pathExists(root_ + "/x'y.jpg"));
    EXPECT_EQ(2u, album_.GetTotalItemCount());
}

}  // namespace
