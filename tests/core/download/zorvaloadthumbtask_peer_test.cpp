// Thumbnails of local recordings through the thumbnail downloader of a started core, checked with
// ffprobe: a clip made by ffmpeg gives a JPEG in the download cache at the clip's size, a second
// job is answered from the cache, a file that cannot be read fails with the "download failed"
// text, and a cancel ends the image process.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core/app/zorvamessagetexts.h"
#include "core/download/download_core_fixture.h"
#include "core/download/kxdownloadimageprocess.h"
#include "core/download/zorvaloadthumbtask.h"
#include "support/peer_process.h"

using downloadtest::DownloadCore;
using downloadtest::Message;

namespace {

// "codec,width,height" of the first video stream, as ffprobe reads it.
std::string probePicture(const std::string& path) {
    const testenv::ProcessResult probe =
        testenv::runProcess({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                             "stream=codec_name,width,height", "-of", "csv=p=0", path});
    std::string out = probe.out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
        out.pop_back();
    }
    return out;
}

// A 10 s H.264 MP4 of 320x240 made by ffmpeg.
bool makeClip(const std::string& path) {
    const testenv::ProcessResult made = testenv::runProcess(
        {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-t",
         "10", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", path},
        {}, 60000);
    return made.exitCode == 0;
}

int32_t submitThumb(DownloadCore& c, const std::string& path) {
    int32_t id = 0;
    c.withDownloader(ZORVA_DOWNLOADER_DEVICE_RECORDS,
                     [&](ZorvaDownloadExecutorTask* task, int32_t) {
                         ASSERT_NE(nullptr, task);
                         EXPECT_EQ(0, task->SubmitLocalThumb(&id, path.c_str(), 0));
                     });
    return id;
}

}  // namespace

// The picture lands in the download cache and ffprobe reads it as mjpeg at the clip's size; a
// second job for the clip ends from the cache without a transfer step.
TEST(ZorvaLoadThumbTask, ThumbnailOfAClipIsCached) {
    DownloadCore c;
    const std::string clip = c.dir + "/clip10s.mp4";
    ASSERT_TRUE(makeClip(clip));

    const int32_t first = submitThumb(c, clip);
    Message done{};
    ASSERT_TRUE(c.waitFor(first, {5, 6}, &done, 30000));
    ASSERT_EQ(5, done.status) << "code " << done.code;
    // The cache holds the picture under the recording's path.
    char picture[ZORVA_PATH_SIZE] = {};
    ASSERT_EQ(0, c.core()->GetFileCache()->Lookup(picture, clip.c_str()));
    EXPECT_EQ("mjpeg,320,240", probePicture(picture));
    const std::string bytes = testenv::readFile(picture);

    // A job that transfers waits first (status 1); the cached one ends at once.
    const std::vector<int32_t> firstStatuses = c.statusesOf(first);
    EXPECT_NE(firstStatuses.end(), std::find(firstStatuses.begin(), firstStatuses.end(), 1));
    const int32_t second = submitThumb(c, clip);
    Message again{};
    ASSERT_TRUE(c.waitFor(second, {5, 6}, &again, 30000));
    EXPECT_EQ(5, again.status);
    const std::vector<int32_t> secondStatuses = c.statusesOf(second);
    EXPECT_EQ(secondStatuses.end(), std::find(secondStatuses.begin(), secondStatuses.end(), 1))
        << "the second job played the file again";
    EXPECT_EQ(bytes, testenv::readFile(picture));
}

// A file that cannot be read fails the job: status 6, code -1 and the "download failed" text.
TEST(ZorvaLoadThumbTask, UnreadableFileFailsWithText) {
    DownloadCore c;
    const int32_t id = submitThumb(c, c.dir + "/missing.mp4");
    Message failed{};
    ASSERT_TRUE(c.waitFor(id, {5, 6}, &failed, 30000));
    EXPECT_EQ(6, failed.status);
    EXPECT_EQ(-1, failed.code);
    char expected[512] = {};
    ZorvaGetMessageText(expected, 109);
    EXPECT_EQ(std::string(expected), c.stashText(static_cast<int32_t>(failed.value)));
}

// A cancel before the first step does nothing; one while the picture is made stops and deletes
// the image process.
TEST(ZorvaLoadThumbTask, CancelEndsTheImageProcess) {
    DownloadCore c;
    const std::string clip = c.dir + "/clipcancel.mp4";
    ASSERT_TRUE(makeClip(clip));
    KXDOWNLOADTASKINFO info;
    info.kind = ZORVA_DOWNLOAD_KIND_LOCAL_THUMB;
    std::snprintf(info.key, sizeof(info.key), "%s", clip.c_str());
    ZorvaLoadThumbTask job(c.core(), &info, nullptr, nullptr);
    EXPECT_EQ(0, job.Cancel());
    EXPECT_EQ(nullptr, job.GetImageProcess());

    char temp[KXDOWNLOAD_TEXT_SIZE] = {};
    std::snprintf(temp, sizeof(temp), "%s/thumb_1.tmp", c.dir.c_str());
    EXPECT_EQ(1, job.Download(temp));
    KXDownloadImageProcess* process = job.GetImageProcess();
    ASSERT_NE(nullptr, process);
    EXPECT_EQ(1, process->IsRunning());
    EXPECT_EQ(0, job.Cancel());
    EXPECT_EQ(nullptr, job.GetImageProcess());
}
