#include "player/render/kxddrawdisplay.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/media/videowindow.h"
#include "player/engine/kxplayerframequeue.h"
#include "tests/support/peer_process.h"
#include "tests/player/window_capture.h"
#include "tests/support/test_env.h"

namespace {

// A picture decoded by ffmpeg from its test source, as a frame-queue slot holds it.
class Picture {
public:
    Picture(const std::string& dir, int32_t width, int32_t height) {
        const std::string path =
            dir + "/pic_" + std::to_string(width) + "x" + std::to_string(height);
        const testenv::ProcessResult made = testenv::runProcess(
            {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
             "testsrc=size=" + std::to_string(width) + "x" + std::to_string(height) + ":rate=1",
             "-frames:v", "1", "-pix_fmt", "yuv420p", "-f", "rawvideo", path});
        EXPECT_EQ(made.exitCode, 0) << made.err;
        bytes_ = testenv::readFile(path);
        frame_ = av_frame_alloc();
        frame_->width = width;
        frame_->height = height;
        frame_->format = AV_PIX_FMT_YUV420P;
        av_frame_get_buffer(frame_, 0);
        const uint8_t* src = reinterpret_cast<const uint8_t*>(bytes_.data());
        if (bytes_.size() == static_cast<size_t>(width * height * 3 / 2)) {
            av_image_copy_plane(frame_->data[0], frame_->linesize[0], src, width, width, height);
            src += width * height;
            av_image_copy_plane(frame_->data[1], frame_->linesize[1], src, width / 2, width / 2,
                                height / 2);
            src += width * height / 4;
            av_image_copy_plane(frame_->data[2], frame_->linesize[2], src, width / 2, width / 2,
                                height / 2);
        }
        slot_ = KXPlayerFrameSlot{};
        slot_.frame = frame_;
        slot_.width = width;
        slot_.height = height;
        slot_.stride = frame_->linesize[0];
    }
    ~Picture() { av_frame_free(&frame_); }
    KXPlayerFrameSlot* slot() { return &slot_; }
    // swscale's BGRA of the picture at the given size.
    std::vector<uint8_t> bgra(int32_t width, int32_t height, int flags) const {
        std::vector<uint8_t> out(static_cast<size_t>(width) * height * 4);
        SwsContext* context =
            sws_getContext(frame_->width, frame_->height, AV_PIX_FMT_YUV420P, width, height,
                           AV_PIX_FMT_BGRA, flags, nullptr, nullptr, nullptr);
        uint8_t* planes[4] = {out.data(), nullptr, nullptr, nullptr};
        int strides[4] = {width * 4, 0, 0, 0};
        sws_scale(context, frame_->data, frame_->linesize, 0, frame_->height, planes, strides);
        sws_freeContext(context);
        return out;
    }

private:
    std::string bytes_;
    AVFrame* frame_ = nullptr;
    KXPlayerFrameSlot slot_{};
};

class KxDDrawDisplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = testenv::makeTempDir("ddraw");
        ASSERT_EQ(window_.create(320, 240), 0) << "no X display";
    }
    void TearDown() override { platform::SoftDirectDraw::setBlitterAbsent(false); }

    // The window's pixels as ffmpeg's X11 grabber sees them (BGRA), and a PNG to look at.
    std::vector<uint8_t> capture(const std::string& tag, int32_t w, int32_t h) {
        return windowcapture::grab(window_.handle(), w, h, dir_ + "/" + tag + "_raw",
                                   std::string(ZORVA_TEST_SHOTS_DIR) + "/ddraw_" + tag + ".png");
    }

    std::string dir_;
    platform::VideoWindow window_;
};

TEST_F(KxDDrawDisplayTest, YuvSurfaceShowsThePictureAtTheWindowSize) {
    // The window capture matches swscale's BGRA of the picture at the window size.
    Picture picture(dir_, 640, 480);
    KXDDrawDisplay display;
    ASSERT_EQ(display.Attach(window_.handle()), 0);
    EXPECT_EQ(display.IsYuvMode(), 1);
    EXPECT_EQ(display.GetFormat(), KX_DISPLAY_FORMAT_YV12);
    ASSERT_EQ(display.Render(picture.slot()), 0);
    ASSERT_NE(display.GetOffscreen(), nullptr);
    EXPECT_EQ(display.GetOffscreen()->width(), 640);
    const std::vector<uint8_t> shot = capture("yuv", 320, 240);
    const std::vector<uint8_t> expected = picture.bgra(320, 240, SWS_BILINEAR);
    for (int channel = 0; channel < 3; ++channel) {
        EXPECT_LT(windowcapture::meanDifference(shot, expected, channel), 2.0)
            << "channel " << channel;
    }
}

TEST_F(KxDDrawDisplayTest, RgbSurfaceIsNoLargerThanTheWindowAndAResizeDropsOnePicture) {
    // Without FourCC support the surface is BGRA at most the window's size; a new window size
    // drops one picture while the surface is made again.
    platform::SoftDirectDraw::setBlitterAbsent(true);
    Picture picture(dir_, 640, 480);
    KXDDrawDisplay display;
    ASSERT_EQ(display.Attach(window_.handle()), 0);
    EXPECT_EQ(display.IsYuvMode(), 0);
    EXPECT_EQ(display.GetFormat(), KX_DISPLAY_FORMAT_BGRA);
    ASSERT_EQ(display.Render(picture.slot()), 0);
    ASSERT_NE(display.GetOffscreen(), nullptr);
    EXPECT_EQ(display.GetOffscreen()->width(), 320);
    EXPECT_EQ(display.GetOffscreen()->height(), 240);
    const std::vector<uint8_t> shot = capture("rgb", 320, 240);
    const std::vector<uint8_t> expected = picture.bgra(320, 240, SWS_POINT);
    for (int channel = 0; channel < 3; ++channel) {
        EXPECT_LT(windowcapture::meanDifference(shot, expected, channel), 2.0)
            << "channel " << channel;
    }
    ASSERT_EQ(window_.resize(200, 150), 0);
    EXPECT_EQ(display.Render(picture.slot()), -1);
    EXPECT_EQ(display.Render(picture.slot()), 0);
    EXPECT_EQ(display.GetOffscreen()->width(), 200);
}

TEST_F(KxDDrawDisplayTest, AWindowResizedAfterItsLayoutIsDrawnAtItsNewSize) {
    // The toolkit resizes the window on its own connection and asks for a relayout; the relayout
    // can run before this display's connection has heard of the new size, and lay the picture
    // out for the old one. The frames after it must still reach the window's new size.
    Picture picture(dir_, 640, 480);
    KXDDrawDisplay display;
    ASSERT_EQ(display.Attach(window_.handle()), 0);
    ASSERT_EQ(display.Render(picture.slot()), 0);
    ASSERT_EQ(display.GetDestBlitRect().width(), 320);
    ASSERT_EQ(window_.resize(200, 150), 0);
    // No relayout comes after the resize: only frames.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (display.GetDestBlitRect().width() != 200 && std::chrono::steady_clock::now() < limit) {
        ASSERT_EQ(display.Render(picture.slot()), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const platform::WindowRect dest = display.GetDestBlitRect();
    EXPECT_EQ(dest.width(), 200) << "frames for 10 s after the resize still went to "
                                 << dest.width() << "x" << dest.height();
    EXPECT_EQ(dest.height(), 150);
    ASSERT_EQ(display.Render(picture.slot()), 0);
    const std::vector<uint8_t> shot = capture("resized", 200, 150);
    // The blitter scales in two steps, which at a third of the size differs from one-step
    // bilinear by a few levels; a picture laid out for the old size differs by over a hundred.
    const std::vector<uint8_t> expected = picture.bgra(200, 150, SWS_BILINEAR);
    for (int channel = 0; channel < 3; ++channel) {
        EXPECT_LT(windowcapture::meanDifference(shot, expected, channel), 5.0)
            << "channel " << channel;
    }
}

TEST_F(KxDDrawDisplayTest, BlackBarsAreRepaintedWithEveryFrame) {
    // A 16:9 picture in the 4:3 window keeps its aspect; whatever covered the bars is painted
    // black again by the next frame.
    Picture picture(dir_, 640, 360);
    KXDDrawDisplay display;
    ASSERT_EQ(display.Attach(window_.handle()), 0);
    display.SetAspect(1, 0);
    ASSERT_EQ(display.Render(picture.slot()), 0);
    EXPECT_EQ(display.GetDestBlitRect().top, 30);
    EXPECT_EQ(display.GetDestBlitRect().bottom, 210);
    platform::VideoWindowPainter painter;
    ASSERT_EQ(painter.open(), 0);
    ASSERT_EQ(painter.fill(window_.handle(), {0, 0, 320, 240}, 0xFFFFFF), 0);
    painter.sync();
    ASSERT_EQ(display.Render(picture.slot()), 0);
    const std::vector<uint8_t> shot = capture("bars", 320, 240);
    ASSERT_EQ(shot.size(), 320u * 240 * 4);
    for (int32_t y : {0, 15, 29, 210, 239}) {
        for (int32_t x : {0, 160, 319}) {
            const uint8_t* p = &shot[(static_cast<size_t>(y) * 320 + x) * 4];
            EXPECT_EQ(p[0] + p[1] + p[2], 0) << x << "," << y;
        }
    }
    // The picture itself is not black (testsrc's colour bars).
    const uint8_t* middle = &shot[(static_cast<size_t>(120) * 320 + 160) * 4];
    EXPECT_GT(middle[0] + middle[1] + middle[2], 0);
}

TEST_F(KxDDrawDisplayTest, ANewPictureSizeResizesFirst) {
    // A picture of another size makes a surface of that size before it is drawn.
    Picture large(dir_, 640, 480);
    Picture small(dir_, 160, 120);
    KXDDrawDisplay display;
    ASSERT_EQ(display.Attach(window_.handle()), 0);
    ASSERT_EQ(display.Render(large.slot()), 0);
    EXPECT_EQ(display.GetOffscreen()->width(), 640);
    ASSERT_EQ(display.Render(small.slot()), 0);
    EXPECT_EQ(display.GetOffscreen()->width(), 160);
    EXPECT_EQ(display.GetOffscreen()->height(), 120);
    const std::vector<uint8_t> shot = capture("small", 320, 240);
    const std::vector<uint8_t> expected = small.bgra(320, 240, SWS_BILINEAR);
    for (int channel = 0; channel < 3; ++channel) {
        EXPECT_LT(windowcapture::meanDifference(shot, expected, channel), 2.0)
            << "channel " << channel;
    }
}

TEST_F(KxDDrawDisplayTest, LostSurfacesAreRestoredOrMadeAgain) {
    // A lost surface skips the picture and is restored; one that cannot be restored is dropped
    // and made again by the next picture.
    Picture picture(dir_, 320, 240);
    KXDDrawDisplay display;
    ASSERT_EQ(display.Attach(window_.handle()), 0);
    ASSERT_EQ(display.Render(picture.slot()), 0);
    display.GetOffscreen()->markLost(false);
    EXPECT_EQ(display.Render(picture.slot()), -1);
    EXPECT_FALSE(display.GetOffscreen()->isLost());
    EXPECT_EQ(display.Render(picture.slot()), 0);
    platform::SoftSurface* before = display.GetOffscreen();
    before->markLost(true);
    EXPECT_EQ(display.Render(picture.slot()), -1);
    EXPECT_EQ(display.GetOffscreen(), nullptr);
    EXPECT_EQ(display.Render(picture.slot()), 0);
    ASSERT_NE(display.GetOffscreen(), nullptr);
    EXPECT_FALSE(display.GetOffscreen()->isLost());
    // A lost primary fails the blit; the display restores it and draws the next one.
    display.GetPrimary()->markLost(false);
    EXPECT_EQ(display.Render(picture.slot()), -1);
    EXPECT_EQ(display.Render(picture.slot()), 0);
}

}  // namespace
