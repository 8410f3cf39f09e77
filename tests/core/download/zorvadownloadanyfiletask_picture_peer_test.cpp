// The file job's picture step against python's http.server: a raw H.265 body becomes its first
// picture; a body that gives no picture fails the job.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/download/download_core_fixture.h"
#include "core/download/kxdownloader.h"
#include "core/download/zorvadownloadanyfiletask.h"
#include "peers/process.h"
#include "peers/servers.h"

using downloadtest::DownloadCore;
using downloadtest::Message;

// A body that gives no picture fails the job (status 6) and leaves no file: the step runs after
// the body, instead of finishing with the body as it came.
TEST(ZorvaDownloadAnyFilePicture, BodyWithoutPictureFails) {
    DownloadCore c;
    const std::string root = testenv::makeTempDir("pictures");
    std::string noise(64 * 1024, '\0');
    for (size_t i = 0; i < noise.size(); ++i) {
        noise[i] = static_cast<char>((i * 131 + 7) % 253);
    }
    testenv::writeFile(root + "/noise.bin", noise);
    peers::Process server;
    int port = 0;
    ASSERT_TRUE(peers::startPythonHttpServer(&server, root, &port));

    KXDOWNLOADER downloader;
    ASSERT_EQ(0, downloader.Init(6, 256, new ZorvaDownloadTaskProvider(c.core()),
                                 c.core()->GetAppQueue(0)));
    ASSERT_EQ(0, downloader.Start(1));
    for (int convert : {0, 1}) {
        auto* info = new ZorvaDownloadAnyFileTaskInfo();
        info->id = 0x01700000 + convert;
        info->kind = ZORVA_DOWNLOAD_KIND_ANY_FILE;
        info->convertToPicture = convert;
        std::snprintf(info->key, sizeof(info->key), "http://127.0.0.1:%d/noise.bin", port);
        const std::string target = c.dir + "/got" + std::to_string(convert) + "-noise";
        std::snprintf(info->targetPath, sizeof(info->targetPath), "%s", target.c_str());
        const int32_t id = info->id;
        auto** array = new KXDOWNLOADTASKINFO* [1] { info };
        ASSERT_EQ(0, downloader.SubmitTasks(array, 1));
        Message end{};
        ASSERT_TRUE(c.waitFor(id, {5, 6}, &end, 40000)) << convert;
        if (convert == 0) {
            // Without the step the body arrives as it is.
            EXPECT_EQ(5, end.status);
            EXPECT_TRUE(testenv::readFile(target) == noise);
        } else {
            EXPECT_EQ(6, end.status);
            EXPECT_EQ(-15, end.code);
            EXPECT_FALSE(testenv::pathExists(target));
        }
    }
    downloader.StopThread();
}

// A raw H.265 stream made by ffmpeg, fetched with the picture step, ends as a JPEG of the stream's
// first picture at the stream's size under the job's file name; the stream itself is gone.
TEST(ZorvaDownloadAnyFilePicture, H265BodyBecomesItsFirstPicture) {
    DownloadCore c;
    const std::string root = testenv::makeTempDir("h265pictures");
    const std::string make =
        "ffmpeg -v error -y -f lavfi -i testsrc=size=352x288:rate=25 "
        "-frames:v 10 -c:v libx265 -x265-params log-level=error "
        "-pix_fmt yuv420p -f hevc " +
        root + "/clip.h265";
    ASSERT_EQ(0, std::system(make.c_str()));
    peers::Process server;
    int port = 0;
    ASSERT_TRUE(peers::startPythonHttpServer(&server, root, &port));

    KXDOWNLOADER downloader;
    ASSERT_EQ(0, downloader.Init(6, 256, new ZorvaDownloadTaskProvider(c.core()),
                                 c.core()->GetAppQueue(0)));
    ASSERT_EQ(0, downloader.Start(1));
    auto* info = new ZorvaDownloadAnyFileTaskInfo();
    info->id = 0x01700010;
    info->kind = ZORVA_DOWNLOAD_KIND_ANY_FILE;
    info->convertToPicture = 1;
    std::snprintf(info->key, sizeof(info->key), "http://127.0.0.1:%d/clip.h265", port);
    const std::string target = c.dir + "/picture";
    std::snprintf(info->targetPath, sizeof(info->targetPath), "%s", target.c_str());
    const int32_t id = info->id;
    auto** array = new KXDOWNLOADTASKINFO* [1] { info };
    ASSERT_EQ(0, downloader.SubmitTasks(array, 1));
    Message end{};
    ASSERT_TRUE(c.waitFor(id, {5, 6}, &end, 40000));
    EXPECT_EQ(5, end.status) << end.code;
    std::string probed;
    FILE* pipe = popen(("ffprobe -v error -select_streams v:0 -show_entries "
                        "stream=codec_name,width,height -of csv=p=0 " +
                        target + " 2>&1")
                           .c_str(),
                       "r");
    ASSERT_NE(pipe, nullptr);
    char line[256];
    while (std::fgets(line, sizeof(line), pipe) != nullptr) {
        probed += line;
    }
    pclose(pipe);
    EXPECT_EQ("mjpeg,352,288\n", probed);
    downloader.StopThread();
}
