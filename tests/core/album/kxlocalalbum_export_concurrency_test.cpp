// The export and copy jobs while other threads act on them: a cancel from the caller's thread
// while the album thread copies or the player converts, and a copy list that grows while the
// job works it. The counts must add up and no partial file may be left behind.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "export_job_support.h"
#include "support/eventually.h"
#include "tests/support/peer_process.h"
#include "tests/support/test_env.h"
#include "util/base/kxwidgenerator.h"

namespace {

using albumtest::JobMessage;
using albumtest::JobMessages;
using albumtest::readJob;
using albumtest::ResultAlbum;

class AlbumJobThreadsTest : public testing::Test {
protected:
    void SetUp() override {
        root_ = testenv::makeTempDir("jobroot");
        folder_ = testenv::makeTempDir("jobexport");
        ASSERT_EQ(0, KXLocalAlbum::SetAlbumRoot(root_.c_str()));
        KXWIdGeneratorCreate(&ids_, 4);
        KXWMsgQueueInit(1, 0, 256, 512, &results_);
        album_.InitEventDriven(nullptr, &results_, &ids_, nullptr);
        ASSERT_EQ(0, album_.SetExportFolder(folder_.c_str()));
    }
    void TearDown() override {
        album_.StopAndJoinThread();
        KXWMsgQueueDestroy(&results_);
        KXWIdGeneratorDestroy(&ids_);
    }
    void scan() {
        int32_t id = -1;
        ASSERT_EQ(0, album_.RequestScan(&id, KXLOCALALBUM_FILTER_ALL));
        ASSERT_TRUE(readJob(&results_, id).ended);
    }
    std::set<std::string> exported() const {
        std::set<std::string> out;
        for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
            out.insert(entry.path().string());
        }
        return out;
    }
    void clearExported() {
        for (const std::string& path : exported()) {
            std::filesystem::remove(path);
        }
    }

    std::string root_;
    std::string folder_;
    KXWIdGenerator ids_{};
    KXWMsgQueue results_{};
    ResultAlbum album_;
};

// An export of 24 pictures cancelled from another thread after a varying number of files:
// it ends with -2 (or 1 when it was quicker), every announced file is whole, nothing else is
// left in the folder, and done plus failed make all the files.
TEST_F(AlbumJobThreadsTest, ExportCancelledFromAnotherThread) {
    constexpr int kPictures = 24;
    const std::string bytes(300 * 1024, 'q');
    for (int k = 0; k < kPictures; ++k) {
        testenv::writeFile(root_ + "/p" + std::to_string(k) + ".jpg", bytes);
    }
    scan();
    std::vector<uint32_t> sections;
    std::vector<uint32_t> items;
    for (uint32_t s = 0; s < album_.GetSectionCount(); ++s) {
        for (uint32_t i = 0; i < album_.GetItemCount(s); ++i) {
            sections.push_back(s);
            items.push_back(i);
        }
    }
    ASSERT_EQ(static_cast<size_t>(kPictures), items.size());
    int cancelledRounds = 0;
    for (int after : {0, 1, 3, 7, 12}) {
        SCOPED_TRACE(after);
        clearExported();
        int32_t id = -1;
        ASSERT_EQ(kPictures,
                  album_.RequestExport(&id, sections.data(), items.data(), kPictures, 0));
        std::atomic<int> finished{0};
        std::atomic<bool> stop{false};
        std::thread canceller([&] {
            testenv::eventually([&] { return stop.load() || finished.load() >= after; });
            album_.CancelExport(id);
        });
        const JobMessages job =
            readJob(&results_, id, [&](const JobMessage& m) { finished += m.param != 0 ? 1 : 0; });
        stop = true;
        canceller.join();
        ASSERT_TRUE(job.ended);
        EXPECT_TRUE(job.result == -2 || job.result == 1) << job.result;
        std::set<std::string> announced;
        for (const JobMessage& m : job.files) {
            EXPECT_EQ(0, m.param0);
            EXPECT_EQ(bytes.size(), testenv::readFile(m.payload).size()) << m.payload;
            announced.insert(m.payload);
        }
        EXPECT_TRUE(testenv::eventually([&] { return album_.IsIdle() != 0; }));
        const KXLocalAlbumJob* state = album_.GetExportJob();
        if (job.result == -2) {
            ++cancelledRounds;
            EXPECT_EQ(announced, exported());
            EXPECT_EQ(kPictures, static_cast<int>(announced.size()) + state->failed.load());
        }
        while (KXWMsgQueueIsEmpty(1, &results_) != 1) {
            KXWMsgRecord drop{};
            KXWMsgQueueGet(&drop.msg, 1, &results_);
        }
    }
    // The early cancels at least land while the export runs.
    EXPECT_GE(cancelledRounds, 1);
}

// A conversion cancelled while the player writes: the export ends with -2 and the output of
// the stopped conversion is removed once the player has ended it.
TEST_F(AlbumJobThreadsTest, ConversionCancelledWhileThePlayerWrites) {
    const testenv::ProcessResult made = testenv::runProcess(
        {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
         "testsrc=size=320x240:rate=25:duration=20", "-c:v", "libx264", "-preset", "ultrafast",
         "-pix_fmt", "yuv420p", "-f", "mpegts", root_ + "/long.ts"},
        {}, 120000);
    ASSERT_EQ(0, made.exitCode) << made.err;
    scan();
    const uint32_t section = 0;
    const uint32_t item = 0;
    int32_t id = -1;
    ASSERT_EQ(0, album_.RequestExport(&id, &section, &item, 1, 1));
    std::thread canceller([&] {
        // Re-encoding takes a while: cancel as soon as the output file is there.
        EXPECT_TRUE(
            testenv::eventually([&] { return std::filesystem::exists(folder_ + "/long.mp4"); }));
        EXPECT_EQ(0, album_.CancelExport(id));
    });
    const JobMessages job = readJob(&results_, id);
    canceller.join();
    ASSERT_TRUE(job.ended);
    EXPECT_EQ(-2, job.result);
    EXPECT_TRUE(job.files.empty());
    EXPECT_EQ(1, album_.GetExportJob()->failed.load());
    EXPECT_TRUE(testenv::eventually([&] { return exported().empty(); }));
}

// Deleting the item that the copy job is converting stops that conversion: the item and its
// list entry go, and the job, left with nothing, ends with -2 and counts the file failed.
TEST_F(AlbumJobThreadsTest, DeletingTheConvertedItemStopsTheCopy) {
    const std::string source = root_ + "/long.ts";
    const testenv::ProcessResult made =
        testenv::runProcess({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi",
                             "-i", "testsrc=size=320x240:rate=25:duration=20", "-c:v", "libx264",
                             "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-f", "mpegts", source},
                            {}, 120000);
    ASSERT_EQ(0, made.exitCode) << made.err;
    scan();
    const char* list[] = {source.c_str()};
    int32_t copy = -1;
    ASSERT_EQ(0, album_.RequestCopyFiles(&copy, list, 1, 1));
    // Re-encoding takes a while: delete as soon as the output file is there.
    ASSERT_TRUE(
        testenv::eventually([&] { return std::filesystem::exists(folder_ + "/long.mp4"); }));
    const uint32_t section = 0;
    const uint32_t item = 0;
    int32_t deleted = -1;
    ASSERT_EQ(0, album_.RequestDelete(&deleted, &section, &item, 1));
    const JobMessages job = readJob(&results_, copy);
    ASSERT_TRUE(job.ended);
    EXPECT_EQ(-2, job.result);
    EXPECT_TRUE(job.files.empty());
    EXPECT_EQ(0, album_.GetCopyListCount());
    EXPECT_EQ(1, album_.GetCopyJob()->failed.load());
    // The delete's own result went by while the copy's was awaited (a find takes the older
    // messages with it): the table empties once both are done.
    EXPECT_TRUE(testenv::eventually([&] { return album_.IsIdle() != 0; }));
    EXPECT_EQ(0u, album_.GetTotalItemCount());
    EXPECT_FALSE(std::filesystem::exists(source));
}

// Files added to the copy list while the job works it are copied by the same job (or by the
// next one, when the first was already done): every file arrives and the list empties.
TEST_F(AlbumJobThreadsTest, CopyListGrowsWhileTheJobRuns) {
    const std::string source = testenv::makeTempDir("jobsource");
    constexpr int kBatches = 3;
    constexpr int kPerBatch = 12;
    std::vector<std::vector<std::string>> batches(kBatches);
    for (int b = 0; b < kBatches; ++b) {
        for (int k = 0; k < kPerBatch; ++k) {
            const std::string path =
                source + "/c" + std::to_string(b) + "_" + std::to_string(k) + ".jpg";
            testenv::writeFile(path, std::string(200 * 1024 + b * 1000 + k, 'c'));
            batches[b].push_back(path);
        }
    }
    std::vector<int32_t> ids(kBatches, -1);
    const auto submit = [&](int b) {
        std::vector<const char*> list;
        for (const std::string& path : batches[b]) {
            list.push_back(path.c_str());
        }
        EXPECT_GE(album_.RequestCopyFiles(&ids[b], list.data(), kPerBatch, 0), kPerBatch);
    };
    submit(0);
    std::thread adder([&] {
        for (int b = 1; b < kBatches; ++b) {
            submit(b);
        }
    });
    adder.join();
    std::set<int32_t> distinct(ids.begin(), ids.end());
    for (int32_t id : distinct) {
        const JobMessages job = readJob(&results_, id);
        ASSERT_TRUE(job.ended) << id;
        EXPECT_EQ(1, job.result);
    }
    EXPECT_EQ(0, album_.GetCopyListCount());
    EXPECT_EQ(0, album_.GetCopyJob()->failed.load());
    for (const auto& batch : batches) {
        for (const std::string& path : batch) {
            const std::string target =
                folder_ + "/" + std::filesystem::path(path).filename().string();
            EXPECT_EQ(testenv::readFile(path), testenv::readFile(target)) << target;
        }
    }
}

}  // namespace
