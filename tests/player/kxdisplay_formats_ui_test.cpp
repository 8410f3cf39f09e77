// Every picture format a camera sends, decoded by our decoder and shown by each display road,
// against ffmpeg's own RGB conversion of the same picture.

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "platform/media/softsurface.h"
#include "platform/media/videoprocessor.h"
#include "platform/media/videowindow.h"
#include "player/codec/kxplayercodec.h"
#include "player/codec/kxplayerdecoder.h"
#include "player/engine/kxplayerframequeue.h"
#include "player/render/kxddrawdisplay.h"
#include "player/render/kxdxvadisplay.h"
#include "player/render/kxopengldisplay.h"
#include "tests/player/gl_test_widget.h"
#include "tests/player/window_capture.h"
#include "tests/support/peer_process.h"
#include "tests/support/test_env.h"
#include "support/gui_stall_detector.h"

namespace {

constexpr int32_t kWidth = 320;
constexpr int32_t kHeight = 240;
// Two conversions of the same decoded picture by different code differ in rounding and chroma
// filtering only; a picture drawn with the wrong layout, depth or range falls far below this,
// and so does a 4:4:4 picture put on a surface with less chroma (ffmpeg's own best 4:2:0 filter
// reaches 33 dB on this pattern): every display has an RGB surface for those.
constexpr double kMinPsnr = 35.0;

struct FormatCase {
    const char* name;
    int32_t codec;
    const char* encoder;
    const char* pixelFormat;  // what the encoder is given, as ffmpeg names it
    bool fullRange;           // the stream says full range
    const char* container;    // ffmpeg's muxer for the elementary stream
    int chroma;               // 420, 422 or 444
    const char* matrix;       // the stream's YCbCr matrix tag, null for none (BT.601 is taken)
};

const FormatCase kCases[] = {
    {"h264_yuv420p", KX_PLAYER_CODEC_H264, "libx264", "yuv420p", false, "h264", 420, nullptr},
    {"h264_yuv422p", KX_PLAYER_CODEC_H264, "libx264", "yuv422p", false, "h264", 422, nullptr},
    {"h264_yuv444p", KX_PLAYER_CODEC_H264, "libx264", "yuv444p", false, "h264", 444, nullptr},
    {"h264_yuv420p10", KX_PLAYER_CODEC_H264, "libx264", "yuv420p10le", false, "h264", 420, nullptr},
    {"h264_yuv422p10", KX_PLAYER_CODEC_H264, "libx264", "yuv422p10le", false, "h264", 422, nullptr},
    {"h264_yuv444p10", KX_PLAYER_CODEC_H264, "libx264", "yuv444p10le", false, "h264", 444, nullptr},
    {"h264_yuv420p_full", KX_PLAYER_CODEC_H264, "libx264", "yuv420p", true, "h264", 420, nullptr},
    {"h265_yuv420p", KX_PLAYER_CODEC_H265, "libx265", "yuv420p", false, "hevc", 420, nullptr},
    {"h265_yuv422p", KX_PLAYER_CODEC_H265, "libx265", "yuv422p", false, "hevc", 422, nullptr},
    {"h265_yuv444p", KX_PLAYER_CODEC_H265, "libx265", "yuv444p", false, "hevc", 444, nullptr},
    {"h265_yuv420p10", KX_PLAYER_CODEC_H265, "libx265", "yuv420p10le", false, "hevc", 420, nullptr},
    {"h265_yuv422p10", KX_PLAYER_CODEC_H265, "libx265", "yuv422p10le", false, "hevc", 422, nullptr},
    {"h265_yuv444p10", KX_PLAYER_CODEC_H265, "libx265", "yuv444p10le", false, "hevc", 444, nullptr},
    {"h265_yuv420p12", KX_PLAYER_CODEC_H265, "libx265", "yuv420p12le", false, "hevc", 420, nullptr},
    {"h265_yuv444p12", KX_PLAYER_CODEC_H265, "libx265", "yuv444p12le", false, "hevc", 444, nullptr},
    {"h265_yuv422p10_full", KX_PLAYER_CODEC_H265, "libx265", "yuv422p10le", true, "hevc", 422,
     nullptr},
    {"mjpeg_yuvj420p", KX_PLAYER_CODEC_MJPEG, "mjpeg", "yuvj420p", true, "mjpeg", 420, nullptr},
    {"mjpeg_yuvj422p", KX_PLAYER_CODEC_MJPEG, "mjpeg", "yuvj422p", true, "mjpeg", 422, nullptr},
    {"mjpeg_yuvj444p", KX_PLAYER_CODEC_MJPEG, "mjpeg", "yuvj444p", true, "mjpeg", 444, nullptr},
    // Most HD cameras tag their streams BT.709; ffmpeg converts them with that matrix.
    {"h264_yuv420p_bt709", KX_PLAYER_CODEC_H264, "libx264", "yuv420p", false, "h264", 420, "bt709"},
    {"h265_yuv422p10_bt709", KX_PLAYER_CODEC_H265, "libx265", "yuv422p10le", false, "hevc", 422,
     "bt709"},
};

void PrintTo(const FormatCase& format, std::ostream* out) {
    *out << format.name;
}

// PSNR over the colour channels of two BGRA pictures of the same size; 0 when they cannot be
// compared.
double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) {
        return 0;
    }
    double squares = 0;
    size_t samples = 0;
    for (size_t i = 0; i < a.size(); i += 4) {
        for (size_t c = 0; c < 3; ++c) {
            const double d = static_cast<double>(a[i + c]) - b[i + c];
            squares += d * d;
            ++samples;
        }
    }
    if (squares == 0) {
        return 99.0;
    }
    return 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(samples) / squares);
}

// One coloured picture encoded by ffmpeg in the case's format, decoded by our decoder into a
// frame-queue slot, and ffmpeg's BGRA conversion of the same coded picture.
class Coded {
public:
    explicit Coded(const FormatCase& format) : queue_(4, 0) {
        dir_ = testenv::makeTempDir(format.name);
        const std::string source =
            "smptebars=size=" + std::to_string(kWidth) + "x" + std::to_string(kHeight) + ":rate=1";
        const std::string mixed = "[0][1]blend=all_expr='if(lt(X,W/2),A,B)'";
        path_ = dir_ + "/clip_" + format.container;
        std::vector<std::string> encode = {
            "ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
            "testsrc2=size=" + std::to_string(kWidth) + "x" + std::to_string(kHeight) + ":rate=1",
            "-f", "lavfi", "-i", source, "-filter_complex",
            // Left half ffmpeg's moving test pattern, right half the colour bars.
            mixed + (format.fullRange ? ",scale=out_range=full" : ""), "-frames:v", "1", "-c:v",
            format.encoder, "-pix_fmt", format.pixelFormat};
        if (format.fullRange) {
            encode.insert(encode.end(), {"-color_range", "pc"});
        }
        if (format.matrix != nullptr) {
            encode.insert(encode.end(), {"-colorspace", format.matrix});
        }
        if (std::string(format.encoder) == "libx265") {
            encode.insert(encode.end(), {"-x265-params", "log-level=error"});
        }
        if (std::string(format.encoder) == "mjpeg") {
            encode.insert(encode.end(), {"-q:v", "2"});
        }
        encode.insert(encode.end(), {"-f", format.container, path_});
        const testenv::ProcessResult made = testenv::runProcess(encode);
        EXPECT_EQ(made.exitCode, 0) << made.err;

        const std::string referencePath = dir_ + "/reference_bgra";
        const testenv::ProcessResult converted = testenv::runProcess(
            {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", format.container, "-i",
             path_, "-frames:v", "1", "-pix_fmt", "bgra", "-f", "rawvideo", referencePath});
        EXPECT_EQ(converted.exitCode, 0) << converted.err;
        const std::string bytes = testenv::readFile(referencePath);
        reference_.assign(bytes.begin(), bytes.end());

        decode(format.codec);
    }

    KXPlayerFrameSlot* slot() { return slot_; }
    KXPlayerFrameQueue* queue() { return &queue_; }
    const std::vector<uint8_t>& reference() const { return reference_; }
    const std::string& dir() const { return dir_; }

private:
    void decode(int32_t codec) {
        const std::string stream = testenv::readFile(path_);
        ASSERT_FALSE(stream.empty());
        ASSERT_EQ(decoder_.Open(codec, nullptr, 0, 0, 0, 0, 0, 0, 0, 0), 0);
        queue_.SetDeferredRelease(1);
        decoder_.SetFrameQueue(&queue_);
        // One picture: the whole elementary stream is one access unit (or one JPEG).
        const KXPlayerPacket packet{reinterpret_cast<const uint8_t*>(stream.data()),
                                    static_cast<int32_t>(stream.size()), 0};
        ASSERT_EQ(decoder_.SendPacket(&packet), KX_DECODER_OK);
        ASSERT_EQ(decoder_.EndOfStream(), 0);
        int result = KX_DECODER_AGAIN;
        for (int i = 0; i < 8 && result != KX_DECODER_FRAME && result != KX_DECODER_DRAINED; ++i) {
            result = decoder_.ReceiveFrame();
        }
        ASSERT_EQ(result, KX_DECODER_FRAME) << "no picture decoded";
        slot_ = queue_.Reserve(0);
        queue_.Commit();
        ASSERT_NE(slot_, nullptr);
        ASSERT_EQ(slot_->width, kWidth);
        ASSERT_EQ(slot_->height, kHeight);
    }

    std::string dir_;
    std::string path_;
    std::vector<uint8_t> reference_;
    KXPlayerDecoderFFMpeg decoder_;
    KXPlayerFrameQueue queue_;
    KXPlayerFrameSlot* slot_ = nullptr;
};

class DisplayFormatsTest : public ::testing::TestWithParam<FormatCase> {
protected:
    void SetUp() override {
        testenv::allowSoftwareGlStalls();
        ASSERT_EQ(window_.create(kWidth, kHeight), 0) << "no X display";
    }
    void TearDown() override {
        platform::SoftDirectDraw::setBlitterAbsent(false);
        platform::VideoDevice::setTestFaults(0, 0);
    }

    std::vector<uint8_t> capture(const Coded& coded, const std::string& road,
                                 void* window = nullptr) {
        const std::string tag = std::string(GetParam().name) + "_" + road;
        return windowcapture::grab(window != nullptr ? window : window_.handle(), kWidth, kHeight,
                                   coded.dir() + "/" + road,
                                   std::string(ZORVA_TEST_SHOTS_DIR) + "/formats_" + tag + ".png");
    }

    // Each road's value goes to the log as well, to be compared across changes.
    void report(const char* road, double value) {
        RecordProperty(road, std::to_string(value));
        std::printf("PSNR %s %s %.2f\n", GetParam().name, road, value);
    }
    // The surface format a display chooses for the case: RGB for a picture with chroma in every
    // pixel, and on a display whose YUV conversion is BT.601 alone for a picture of another
    // matrix; else its YUV format.
    int32_t surfaceFormat(int32_t yuv, bool bt601Only = false) const {
        const bool rgb = GetParam().chroma == 444 || (bt601Only && GetParam().matrix != nullptr);
        return rgb ? KX_DISPLAY_FORMAT_BGRA : yuv;
    }

    platform::VideoWindow window_;
};

TEST_P(DisplayFormatsTest, EveryRoadShowsWhatFfmpegShows) {
    // The decoded picture shown by the wall's video-processor displays (YV12 and YUY2
    // surfaces, RGB for 4:4:4 pictures), the fallback display (YUV and RGB surfaces) and the
    // OpenGL display is ffmpeg's RGB picture of the same frame within kMinPsnr.
    const FormatCase& format = GetParam();
    Coded coded(format);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(coded.reference().size(), static_cast<size_t>(kWidth) * kHeight * 4);
    const char* decoded =
        av_get_pix_fmt_name(static_cast<AVPixelFormat>(coded.slot()->frame->format));
    SCOPED_TRACE(std::string("decoded as ") + (decoded != nullptr ? decoded : "?"));

    {
        KXDXVAHDDisplay display;
        ASSERT_EQ(display.Attach(window_.handle()), 0);
        ASSERT_EQ(display.Render(coded.slot()), 1);
        EXPECT_EQ(display.GetFormat(), surfaceFormat(KX_DISPLAY_FORMAT_YV12));
        const double value = psnr(capture(coded, "dxvahd_yv12"), coded.reference());
        report("dxvahd_yv12", value);
        EXPECT_GE(value, kMinPsnr) << "DXVA-HD, YV12 surface";
    }
    {
        platform::VideoDevice::setTestFaults(0, platform::kVideoFormatYV12);
        KXDXVA2Display display;
        ASSERT_EQ(display.Attach(window_.handle()), 0);
        ASSERT_EQ(display.Render(coded.slot()), 1);
        EXPECT_EQ(display.GetFormat(), surfaceFormat(KX_DISPLAY_FORMAT_YUY2));
        const double value = psnr(capture(coded, "dxva2_yuy2"), coded.reference());
        report("dxva2_yuy2", value);
        EXPECT_GE(value, kMinPsnr) << "DXVA2, YUY2 surface";
        platform::VideoDevice::setTestFaults(0, 0);
    }
    {
        KXDDrawDisplay display;
        ASSERT_EQ(display.Attach(window_.handle()), 0);
        ASSERT_EQ(display.Render(coded.slot()), 0);
        EXPECT_EQ(display.GetFormat(), surfaceFormat(KX_DISPLAY_FORMAT_YV12, true));
        const double value = psnr(capture(coded, "ddraw_yv12"), coded.reference());
        report("ddraw_yv12", value);
        EXPECT_GE(value, kMinPsnr) << "fallback display, YUV surface";
    }
    {
        platform::SoftDirectDraw::setBlitterAbsent(true);
        KXDDrawDisplay display;
        ASSERT_EQ(display.Attach(window_.handle()), 0);
        ASSERT_EQ(display.Render(coded.slot()), 0);
        const double value = psnr(capture(coded, "ddraw_bgra"), coded.reference());
        report("ddraw_bgra", value);
        EXPECT_GE(value, kMinPsnr) << "fallback display, RGB surface";
        platform::SoftDirectDraw::setBlitterAbsent(false);
    }
    {
        // The fisheye windows' road: the OpenGL display hands the picture to the widget, whose
        // video program converts it in its shaders.
        gltest::GLTestWidget widget;
        widget.resize(kWidth, kHeight);
        widget.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
        widget.InitOpenGL2_0Support();
        void* handle = reinterpret_cast<void*>(static_cast<uintptr_t>(widget.winId()));
        KXOpenGLDisplay display;
        ASSERT_EQ(display.Attach(handle), 0);
        display.SetFrameQueue(coded.queue());
        display.Start();
        __atomic_store_n(&coded.slot()->mark, 1, __ATOMIC_RELEASE);
        display.Render(coded.slot());
        QElapsedTimer timer;
        timer.start();
        // Bounded only to stop a broken display: one paint of one picture.
        while (widget.released() == 0 && timer.elapsed() < 30000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QTest::qWait(5);
        }
        ASSERT_EQ(widget.released(), 1) << "the widget drew no picture";
        // The window shows the picture once the widget's buffers are swapped, some time after
        // the paint: it is captured until it does, or the time is up.
        double value = 0;
        const bool shown = QTest::qWaitFor(
            [&] {
                value = psnr(capture(coded, "opengl", handle), coded.reference());
                return value >= kMinPsnr;
            },
            30000);
        EXPECT_TRUE(shown) << "the window never showed the picture";
        report("opengl", value);
        EXPECT_GE(value, kMinPsnr) << "OpenGL display";
        display.Detach();
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, DisplayFormatsTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FormatCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
