// The album's video thumbnail through the application API: clips made by the ffmpeg program, the
// picture read back with ffprobe.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "core/app/context_fixture.h"
#include "core/app/zorvaapp.h"
#include "player/kxthumbnailgenerator.h"
#include "tests/support/peer_process.h"
#include "tests/support/test_env.h"
#include "util/store/kxwdir.h"

namespace {

std::string ffmpeg(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"ffmpeg", "-loglevel", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    const testenv::ProcessResult made = testenv::runProcess(argv, {}, 120000);
    return made.exitCode == 0 ? std::string() : made.err + " ";
}

// "mjpeg 320x240" as ffprobe reads the picture; empty when it reads none.
std::string probePicture(const std::string& path) {
    const testenv::ProcessResult result =
        testenv::runProcess({"ffprobe", "-v", "error", "-show_entries",
                             "stream=codec_name,width,height", "-of", "csv=p=0:s=x", path},
                            {}, 30000);
    if (result.exitCode != 0 || result.out.empty()) {
        return std::string();
    }
    std::string out = result.out;
    while (!out.empty() && out.back() == '\n') {
        out.pop_back();
    }
    const size_t first = out.find('x');
    return first == std::string::npos ? out : out.substr(0, first) + " " + out.substr(first + 1);
}

void writeStale(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(nullptr, file);
    std::fputs("an earlier picture", file);
    std::fclose(file);
}

TEST(AlbumVideoThumbnailPeerTest, OnePictureOfAClipOrMinusOne) {
    // A clip gives its first picture as a JPEG at the clip's size, by path or by file URL;
    // empty paths and files without a picture give -1 and leave no picture, not even an earlier
    // one at that path.
    const std::string dir = testenv::makeTempDir("albumthumb");
    ASSERT_EQ("", ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240", "-t", "3", "-pix_fmt",
                          "yuv420p", dir + "/clip.mp4"}));
    ASSERT_EQ("", ffmpeg({"-f", "lavfi", "-i", "testsrc=size=352x288", "-t", "2", "-c:v", "libx264",
                          "-pix_fmt", "yuv420p", "-f", "mpegts", dir + "/clip.ts"}));
    writeStale(dir + "/notvideo.mp4");
    struct Case {
        const char* what;
        std::string video;
        std::string picture;
        int result;
        std::string probed;  // empty: no picture afterwards
    };
    const Case cases[] = {
        {"a bare MP4 path", dir + "/clip.mp4", dir + "/a.jpg", 0, "mjpeg 320x240"},
        {"a file URL of a TS", "file://" + dir + "/clip.ts", dir + "/b.jpg", 0, "mjpeg 352x288"},
        {"a missing file", dir + "/missing.mp4", dir + "/c.jpg", -1, ""},
        {"a file URL of a missing file", "file://" + dir + "/gone.mp4", dir + "/h.jpg", -1, ""},
        {"a file without video", dir + "/notvideo.mp4", dir + "/d.jpg", -1, ""},
        {"an empty video path", "", dir + "/e.jpg", -1, ""},
        {"an empty picture path", dir + "/clip.mp4", "", -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.picture.empty()) {
            writeStale(c.picture);
        }
        EXPECT_EQ(c.result, KXAlbumMakeVideoThumbnail(c.video.c_str(), c.picture.c_str()));
        if (c.picture.empty()) {
            continue;
        }
        if (c.probed.empty() && c.video.empty()) {
            // Refused before anything was touched.
            EXPECT_EQ(1, KXWPathExists(c.picture.c_str()));
            continue;
        }
        if (c.probed.empty()) {
            EXPECT_EQ(0, KXWPathExists(c.picture.c_str()));
        } else {
            EXPECT_EQ(c.probed, probePicture(c.picture));
        }
    }
    EXPECT_EQ(-1, KXAlbumMakeVideoThumbnail(nullptr, (dir + "/f.jpg").c_str()));
    EXPECT_EQ(-1, KXAlbumMakeVideoThumbnail((dir + "/clip.mp4").c_str(), nullptr));
}

// The result the core posted for a request, once it came; -100 when none came in time.
int resultOf(coretest::ContextWithStores& core, uint32_t id, int limitMs) {
    int code = -100;
    testenv::eventually(
        [&] {
            std::lock_guard<std::mutex> guard(core.lock);
            for (const coretest::Broadcast& b : core.seen) {
                if (static_cast<uint32_t>(b.id) == id) {
                    code = b.code;
                    return true;
                }
            }
            return false;
        },
        limitMs);
    return code;
}

TEST(AlbumVideoThumbnailPeerTest, RequestAnswersOnTheEventQueueWithoutHoldingTheExecutor) {
    // The same picture as a request: its result comes as a message, and a file the generator
    // gets no picture of (held for the whole job limit) keeps neither the caller nor the other
    // requests waiting.
    coretest::ContextWithStores core;
    ZorvaAppContext handle = &core.context;
    const std::string dir = testenv::makeTempDir("albumthumbtask");
    ASSERT_EQ("", ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240", "-t", "3", "-pix_fmt",
                          "yuv420p", dir + "/clip.mp4"}));
    writeStale(dir + "/notvideo.mp4");

    const auto asked = std::chrono::steady_clock::now();
    uint32_t held = 0;
    ASSERT_EQ(0, ZorvaAppMakeVideoThumbnail(&handle, &held, (dir + "/notvideo.mp4").c_str(),
                                            (dir + "/held.jpg").c_str()));
    // A caller held for the job would wait for the whole job limit; half of it leaves a loaded
    // machine room.
    EXPECT_LT(std::chrono::steady_clock::now() - asked,
              std::chrono::milliseconds(KXThumbnailGenerator::kDefaultJobLimitMs / 2));
    ASSERT_NE(0u, held);
    uint32_t good = 0;
    ASSERT_EQ(0, ZorvaAppMakeVideoThumbnail(&handle, &good, ("file://" + dir + "/clip.mp4").c_str(),
                                            (dir + "/good.jpg").c_str()));
    EXPECT_EQ(0, resultOf(core, good, 60000));
    EXPECT_EQ("mjpeg 320x240", probePicture(dir + "/good.jpg"));
    {
        // Had the good clip waited behind the held job, that job's answer would have come first.
        std::lock_guard<std::mutex> guard(core.lock);
        for (const coretest::Broadcast& b : core.seen) {
            EXPECT_NE(held, static_cast<uint32_t>(b.id))
                << "the good clip waited behind the held job, or that one was answered before "
                   "its job limit";
        }
    }

    struct Case {
        const char* what;
        std::string video;
        std::string picture;
    };
    const Case failing[] = {
        {"a missing file", dir + "/missing.mp4", dir + "/c.jpg"},
        {"an empty video path", "", dir + "/e.jpg"},
    };
    for (const Case& c : failing) {
        SCOPED_TRACE(c.what);
        uint32_t id = 0;
        ASSERT_EQ(0, ZorvaAppMakeVideoThumbnail(&handle, &id, c.video.c_str(), c.picture.c_str()));
        EXPECT_EQ(-1, resultOf(core, id, 10000));
    }
    EXPECT_EQ(-1, resultOf(core, held, 30000));
    EXPECT_EQ(0, KXWPathExists((dir + "/held.jpg").c_str()));
    // No task without a picture path or a context.
    uint32_t none = 0;
    EXPECT_EQ(-1, ZorvaAppMakeVideoThumbnail(&handle, &none, (dir + "/clip.mp4").c_str(), ""));
    EXPECT_EQ(-1, ZorvaAppMakeVideoThumbnail(nullptr, &none, (dir + "/clip.mp4").c_str(),
                                             (dir + "/f.jpg").c_str()));
}

}  // namespace
