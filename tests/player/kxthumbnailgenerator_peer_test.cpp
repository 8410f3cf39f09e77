#include "player/kxthumbnailgenerator.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

// A picture job on the URL into the slot, made here as a YUV420P slot with a fresh frame that
// the caller frees. The clips last at most 0.4 s; a job that gives nothing ends at the 10 s job
// limit plus the 3 s the stop may take. Call through ASSERT_NO_FATAL_FAILURE.
void runPictureJob(const std::string& url, KXPlayerFrameSlot* picture) {
    picture->format = KX_PLAYER_PIXFMT_YUV420P;
    picture->frame = av_frame_alloc();
    KXThumbnailGenerator generator;
    Joiner joiner{generator};
    ASSERT_EQ(generator.GenerateFromURLToPicture(url.c_str(), picture), 0);
    ASSERT_TRUE(joinWithin(generator, 20000))
        << "the picture job did not end within 20 s (10 s job limit, 3 s for the stop)";
    EXPECT_EQ(generator.IsReady(), 1);
    EXPECT_EQ(generator.GetPictureResult(), 0);
    EXPECT_EQ(generator.GetPicture(), picture);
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
    ASSERT_NO_FATAL_FAILURE(runPictureJob("file://" + ts, &picture));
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

// The mean absolute difference per byte of two RGB pictures of the same size; -1 when the sizes
// differ or there is nothing to compare.
double meanAbsDiff(const std::string& a, const std::string& b) {
    if (a.empty() || a.size() != b.size()) {
        return -1;
    }
    uint64_t sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        sum += static_cast<uint64_t>(
            std::abs(static_cast<uint8_t>(a[i]) - static_cast<uint8_t>(b[i])));
    }
    return static_cast<double>(sum) / static_cast<double>(a.size());
}

// A picture of the file as ffmpeg decodes it, at the file's size in packed RGB: `frame` 0 is the
// first picture. `format` forces the demuxer (raw streams that ffmpeg would not guess).
std::string ffmpegRgb(const std::string& path, const std::string& format, int frame) {
    std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error"};
    if (!format.empty()) {
        argv.insert(argv.end(), {"-f", format});
    }
    argv.insert(argv.end(), {"-i", path, "-vf", "select=eq(n\\," + std::to_string(frame) + ")",
                             "-frames:v", "1", "-pix_fmt", "rgb24", "-f", "rawvideo", "-"});
    const testenv::ProcessResult r = testenv::runProcess(argv);
    return r.exitCode == 0 ? r.out : std::string();
}

// The decoded picture of a slot in packed RGB, converted by ffmpeg as it converts its own.
std::string slotRgb(const AVFrame* f) {
    const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(f->format));
    if (name == nullptr || f->width <= 0 || f->height <= 0) {
        return {};
    }
    const int size =
        av_image_get_buffer_size(static_cast<AVPixelFormat>(f->format), f->width, f->height, 1);
    std::string raw(static_cast<size_t>(size), '\0');
    av_image_copy_to_buffer(reinterpret_cast<uint8_t*>(&raw[0]), size, f->data, f->linesize,
                            static_cast<AVPixelFormat>(f->format), f->width, f->height, 1);
    const std::string dims = std::to_string(f->width) + "x" + std::to_string(f->height);
    const testenv::ProcessResult r = testenv::runProcess(
        {"ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "rawvideo", "-pix_fmt", name, "-s",
         dims, "-i", "-", "-pix_fmt", "rgb24", "-f", "rawvideo", "-"},
        raw);
    return r.exitCode == 0 ? r.out : std::string();
}

// Every kind of file the album's thumbnails come from gives its first picture: as a JPEG (the
// album's video thumbnails) and decoded into the caller's slot (the album's list pictures).
// Files of one picture among them, which only the end of the input delivers. Every picture after
// the first is the negative of the test pattern, so a later picture lies more than 100 per RGB
// byte (mean absolute difference) from the first, checked on ffmpeg's own decoding. The decoded
// picture must match ffmpeg's first picture within 2 (MJPEG's full range converted to RGB on
// another road). The JPEG within 3 (its own loss, about 1): a JPEG that took the decoder's
// studio-range samples for full-range ones, washed out, lies about 15 away.
TEST_F(ThumbnailGeneratorPeerTest, EveryFileKindGivesItsFirstPicture) {
    struct Case {
        const char* name;
        // The demuxer ffmpeg needs to read the file back; empty when it finds it by itself.
        const char* format;
        std::vector<std::string> args;
    };
    const std::vector<std::string> source = {
        "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-vf", "negate=enable='gte(n,1)'"};
    const std::vector<std::string> h264 = {"-c:v",      "libx264",  "-preset",
                                           "ultrafast", "-pix_fmt", "yuv420p"};
    const std::vector<std::string> h265 = {"-c:v",     "libx265", "-x265-params", "log-level=error",
                                           "-pix_fmt", "yuv420p"};
    const std::vector<std::string> mjpeg = {"-c:v", "mjpeg", "-q:v", "3", "-pix_fmt", "yuvj420p"};
    auto join = [](std::initializer_list<std::vector<std::string>> parts) {
        std::vector<std::string> all;
        for (const auto& part : parts) {
            all.insert(all.end(), part.begin(), part.end());
        }
        return all;
    };
    const Case cases[] = {
        {"multi.ts", "", join({source, {"-frames:v", "10"}, h264, {"-f", "mpegts"}})},
        {"multi.mp4", "", join({source, {"-frames:v", "10"}, h264, {"-f", "mp4"}})},
        {"one.mp4", "", join({source, {"-frames:v", "1"}, h264, {"-f", "mp4"}})},
        {"multi.v", "h264", join({source, {"-frames:v", "10"}, h264, {"-f", "h264"}})},
        {"one.v", "h264", join({source, {"-frames:v", "1"}, h264, {"-f", "h264"}})},
        {"multi265.v", "hevc", join({source, {"-frames:v", "10"}, h265, {"-f", "hevc"}})},
        {"multi.jpg", "mjpeg", join({source, {"-frames:v", "10"}, mjpeg, {"-f", "mjpeg"}})},
    };
    constexpr double kPictureBound = 2.0;
    constexpr double kJpegBound = 3.0;
    constexpr double kOtherFloor = 100.0;
    // The clips last at most 0.4 s; a job that gives nothing ends at the 10 s job limit plus the
    // 3 s the stop may take.
    constexpr int kJobBoundMs = 20000;
    const char* kJobBoundText =
        "the job did not end within 20 s (10 s job limit, 3 s for the stop)";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(esfix::ffmpegMake(dir_, c.name, c.args).empty());
        const std::string path = dir_ + "/" + c.name;
        const std::string first = ffmpegRgb(path, c.format, 0);
        ASSERT_EQ(first.size(), 320u * 240 * 3);
        const std::string second = ffmpegRgb(path, c.format, 1);
        if (!second.empty()) {
            ASSERT_GT(meanAbsDiff(first, second), kOtherFloor) << "the pictures are too alike";
        }

        const std::string jpeg = dir_ + "/" + c.name + "_thumb.jpg";
        {
            KXThumbnailGenerator generator;
            Joiner joiner{generator};
            ASSERT_EQ(generator.GenerateFromURL(("file://" + path).c_str(), jpeg.c_str()), 0);
            ASSERT_TRUE(joinWithin(generator, kJobBoundMs)) << kJobBoundText;
            EXPECT_EQ(generator.IsReady(), 1);
            EXPECT_EQ(generator.GetSnapshotResult(-1), 0);
        }
        const std::string thumb = ffmpegRgb(jpeg, "", 0);
        EXPECT_EQ(thumb.size(), first.size()) << "the JPEG thumbnail: " << probeJpeg(jpeg);
        const double jpegDiff = meanAbsDiff(thumb, first);
        EXPECT_GE(jpegDiff, 0);
        EXPECT_LE(jpegDiff, kJpegBound);

        KXPlayerFrameSlot picture{};
        ASSERT_NO_FATAL_FAILURE(runPictureJob("file://" + path, &picture));
        const std::string decoded = slotRgb(picture.frame);
        av_frame_free(&picture.frame);
        EXPECT_EQ(decoded.size(), first.size()) << "the decoded picture";
        const double pictureDiff = meanAbsDiff(decoded, first);
        EXPECT_GE(pictureDiff, 0);
        EXPECT_LE(pictureDiff, kPictureBound);
    }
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
        ASSERT_EQ(generator.GenerateFromURL(("file://" + dir_ + "/" + name).c_str(), jpeg.c_str()),
                  0);
        ASSERT_TRUE(joinWithin(generator, 15000));
        EXPECT_EQ(generator.GetSnapshotResult(-1), -1);
        EXPECT_FALSE(testenv::pathExists(jpeg));
    }
}

}  // namespace
