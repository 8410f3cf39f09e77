#include "player/kxthumbnailgenerator.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "peers/process.h"
#include "peers/servers.h"
#include "player/codec/kxplayercodec.h"
#include "player/engine/kxplayerframequeue.h"
#include "tests/player/es_fixtures.h"
#include "tests/player/export_fixtures.h"
#include "tests/support/peer_process.h"
#include "tests/support/test_env.h"

// Thumbnails of clips that the ffmpeg program makes, checked by ffprobe and against ffmpeg's own
// first picture; a stalled HTTP input ends at the job limit.
namespace {

using exportfix::makeClip;

// Stops and joins the media thread however the test leaves.
struct Joiner {
    KXThumbnailGenerator& generator;
    ~Joiner() {
        generator.KXPlayerCondThread::Stop();
        generator.Join();
    }
};

// The JPEG's codec and size as ffprobe reads them: "mjpeg 320x240".
std::string probeJpeg(const std::string& path) {
    std::string errors;
    auto streams = esfix::ffprobeStreams(path, "stream=codec_name,width,height", &errors);
    if (streams.size() != 1) {
        return "streams: " + std::to_string(streams.size()) + " " + errors;
    }
    return streams[0]["codec_name"] + " " + streams[0]["width"] + "x" + streams[0]["height"];
}

// Joins with a bound: false when the job did not end in time (the thread is then stopped).
bool joinWithin(KXThumbnailGenerator& generator, int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (generator.IsRunning() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const bool ended = !generator.IsRunning();
    generator.KXPlayerCondThread::Stop();
    generator.Join();
    return ended;
}

class ThumbnailGeneratorPeerTest : public testing::Test {
protected:
    void SetUp() override { dir_ = testenv::makeTempDir("thumbs"); }
    std::string dir_;
};

// A JPEG of a TS and of an MP4 clip at the clip's size; afterwards the generator is ready and the
// snapshot result 0.
TEST_F(ThumbnailGeneratorPeerTest, JpegOfTsAndMp4Clips) {
    const std::string ts = makeClip(dir_, "clip.ts", 2, "352x288");
    ASSERT_FALSE(ts.empty());
    ASSERT_FALSE(
        esfix::ffmpegMake(dir_, "clip.mp4", {"-i", ts, "-c", "copy", "-f", "mp4"}).empty());
    for (const char* name : {"clip.ts", "clip.mp4"}) {
        SCOPED_TRACE(name);
        const std::string jpeg = dir_ + "/" + name + "_thumb.jpg";
        KXThumbnailGenerator generator;
        Joiner joiner{generator};
        ASSERT_EQ(generator.GenerateFromURL(("file://" + dir_ + "/" + name).c_str(), jpeg.c_str()),
                  0);
        EXPECT_EQ(generator.IsReady(), 0);
        ASSERT_TRUE(joinWithin(generator, 20000));
        EXPECT_EQ(generator.IsReady(), 1);
        EXPECT_EQ(generator.GetSnapshotResult(-1), 0);
        EXPECT_EQ(probeJpeg(jpeg), "mjpeg 352x288");
    }
}

// A one-picture H.264 file still gives its JPEG: the first picture the engine delivers ends the
// job, without waiting for the end of the stream.
TEST_F(ThumbnailGeneratorPeerTest, OnePictureFilesGiveTheirJpeg) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"one.ts",
         {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-frames:v", "1", "-c:v", "libx264",
          "-pix_fmt", "yuv420p", "-f", "mpegts"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(esfix::ffmpegMake(dir_, c.name, c.args).empty());
        const std::string jpeg = dir_ + "/" + c.name + "_thumb.jpg";
        KXThumbnailGenerator generator;
        Joiner joiner{generator};
        ASSERT_EQ(
            generator.GenerateFromURL(("file://" + dir_ + "/" + c.name).c_str(), jpeg.c_str()), 0);
        ASSERT_TRUE(joinWithin(generator, 20000));
        EXPECT_EQ(generator.GetSnapshotResult(-1), 0);
        EXPECT_EQ(probeJpeg(jpeg), "mjpeg 320x240");
    }
}

// The picture job fills the caller's slot with the first picture, as ffmpeg decodes it.
TEST_F(ThumbnailGeneratorPeerTest, PictureJobFillsTheCallersSlotWithTheFirstPicture) {
    const std::string ts = makeClip(dir_, "pic.ts", 2, "320x240");
    ASSERT_FALSE(ts.empty());
    const std::string first = esfix::ffmpegMake(
        dir_, "first.yuv", {"-i", ts, "-frames:v", "1", "-pix_fmt", "yuv420p", "-f", "rawvideo"});
    ASSERT_EQ(first.size(), 320u * 240 * 3 / 2);
    KXPlayerFrameSlot picture{};
    picture.format = KX_PLAYER_PIXFMT_YUV420P;
    picture.frame = av_frame_alloc();
    {
        KXThumbnailGenerator generator;
        Joiner joiner{generator};
        ASSERT_EQ(generator.GenerateFromURLToPicture(("file://" + ts).c_str(), &picture), 0);
        ASSERT_TRUE(joinWithin(generator, 20000));
        EXPECT_EQ(generator.IsReady(), 1);
        EXPECT_EQ(generator.GetPictureResult(), 0);
        EXPECT_EQ(generator.GetPicture(), &picture);
    }
    ASSERT_EQ(picture.width, 320);
    ASSERT_EQ(picture.height, 240);
    const AVFrame* f = picture.frame;
    ASSERT_EQ(f->format, AV_PIX_FMT_YUV420P);
    size_t differing = 0;
    size_t at = 0;
    for (int plane = 0; plane < 3; ++plane) {
        const int w = plane == 0 ? 320 : 160;
        const int h = plane == 0 ? 240 : 120;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                differing +=
                    f->data[plane][y * f->linesize[plane] + x] != static_cast<uint8_t>(first[at++])
                        ? 1
                        : 0;
            }
        }
    }
    EXPECT_EQ(differing, 0u);
    av_frame_free(&picture.frame);
}

// An input that stays open without a picture (a server that never answers) ends at the job
// limit with result -1; a second Generate while the job runs does nothing.
TEST_F(ThumbnailGeneratorPeerTest, StalledInputEndsAtTheJobLimit) {
    peers::Process peer;
    int port = 0;
    ASSERT_TRUE(
        peers::startPythonPeer(&peer, "http_peer.py", {"--silent", "--lifetime", "60"}, &port));
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/stalled.ts";
    const std::string jpeg = dir_ + "/stalled.jpg";
    const std::string second = dir_ + "/second.jpg";
    const std::string ts = makeClip(dir_, "other.ts", 1);
    ASSERT_FALSE(ts.empty());
    KXThumbnailGenerator generator;
    Joiner joiner{generator};
    generator.SetJobLimit(2000);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(generator.GenerateFromURL(url.c_str(), jpeg.c_str()), 0);
    // Busy: the second job is not started and writes nothing.
    EXPECT_EQ(generator.GenerateFromURL(("file://" + ts).c_str(), second.c_str()), 0);
    EXPECT_EQ(generator.IsReady(), 0);
    // Within the limit and the engine's stop, well before the HTTP source's own 20 s idle limit.
    ASSERT_TRUE(joinWithin(generator, 12000));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(1900));
    EXPECT_EQ(generator.IsReady(), 1);
    EXPECT_EQ(generator.GetSnapshotResult(-1), -1);
    EXPECT_FALSE(testenv::pathExists(jpeg));
    EXPECT_FALSE(testenv::pathExists(second));
}

}  // namespace

namespace {

// Inputs that give no picture: a file that is gone, one that is no video, an empty one. Each job
// ends by itself with result -1 and no JPEG, and the player's threads let go of the source's
// buffers only after the source has stopped reading them.
TEST_F(ThumbnailGeneratorPeerTest, InputsWithoutAPictureEndWithoutOne) {
    testenv::writeFile(dir_ + "/text.mp4", "no video here\n");
    testenv::writeFile(dir_ + "/empty.ts", "");
    const char* names[] = {"gone.mp4", "gone.ts", "text.mp4", "empty.ts"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const std::string jpeg = dir_ + "/" + name + ".jpg";
        KXThumbnailGenerator generator;
        Joiner joiner{generator};
        generator.SetJobLimit(5000);
        ASSERT_EQ(
            generator.GenerateFromURL(("file://" + dir_ + "/" + name).c_str(), jpeg.c_str()), 0);
        ASSERT_TRUE(joinWithin(generator, 15000));
        EXPECT_EQ(generator.GetSnapshotResult(-1), -1);
        EXPECT_FALSE(testenv::pathExists(jpeg));
    }
}

}  // namespace
