/*
 * Drives the DXVA2 and DXVA-HD displays against a real X window and judges them by the pixels
 * captured from it, mostly against swscale's conversion of the same picture. Picture turns ffmpeg
 * output into a frame-queue slot, either in memory or on a Vulkan device; a display renders the
 * slot, and the fixture grabs the window. Two tests go further up the path, pushing H.264 packets
 * through a program so that its decoder choice depends on the display handle it was given. Faults
 * and the decode device are set through static functions, so they outlast a display and TearDown
 * has to clear them.
 */
#include "player/render/kxdxvadisplay.h"

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/frame.h>
#include <libavutil/hwcontext.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/hwframe.h"
#include "platform/media/videoprocessor.h"
#include "platform/media/videowindow.h"
#include "player/codec/kxplayerhwsample.h"
#include "player/engine/kxplayerframequeue.h"
#include "player/render/kxprogramrenderer.h"
#include "tests/support/peer_process.h"
#include "tests/support/test_env.h"
#include "bitstream/kx_nal.h"
#include "player/codec/kxplayerdecodermft.h"
#include "tests/player/es_fixtures.h"
#include "tests/player/hw_upload_backend.h"
#include "tests/player/render_fixtures.h"
#include "tests/player/window_capture.h"

namespace {

// ffmpeg's test picture as a decoded frame in memory (YUV420P), in a frame-queue slot.
class Picture {
public:
    // Runs ffmpeg to write one raw YUV420P picture, then copies its planes into an allocated
    // frame. At 320x240 the file holds 115200 bytes: 76800 of Y, then 19200 of U and 19200 of V. A
    // constructor cannot use ASSERT macros, so a failed run is recorded as a test failure and
    // construction carries on.
    Picture(const std::string& dir, int32_t width, int32_t height, const char* source = "testsrc") {
        // Size and source are both part of the name, so testsrc and testsrc2 pictures of one size
        // get separate files in the same directory.
        const std::string path =
            dir + "/pic_" + std::to_string(width) + "x" + std::to_string(height) + "_" + source;
        const testenv::ProcessResult made = testenv::runProcess(
            {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
             std::string(source) + "=size=" + std::to_string(width) + "x" + std::to_string(height) +
                 ":rate=1",
             "-frames:v", "1", "-pix_fmt", "yuv420p", "-f", "rawvideo", path});
        EXPECT_EQ(made.exitCode, 0) << made.err;
        const std::string bytes = testenv::readFile(path);
        frame_ = av_frame_alloc();
        frame_->width = width;
        frame_->height = height;
        frame_->format = AV_PIX_FMT_YUV420P;
        av_frame_get_buffer(frame_, 0);
        // The copies below read fixed offsets from the file, so they run on an exact size match; a
        // short or missing file would otherwise be read past its end.
        if (bytes.size() == static_cast<size_t>(width * height * 3 / 2)) {
            const uint8_t* src = reinterpret_cast<const uint8_t*>(bytes.data());
            // Copied row by row because the frame's linesize may be padded beyond the width, while
            // the raw file is tightly packed.
            av_image_copy_plane(frame_->data[0], frame_->linesize[0], src, width, width, height);
            src += width * height;
            av_image_copy_plane(frame_->data[1], frame_->linesize[1], src, width / 2, width / 2,
                                height / 2);
            src += width * height / 4;
            av_image_copy_plane(frame_->data[2], frame_->linesize[2], src, width / 2, width / 2,
                                height / 2);
        }
        slot_.frame = frame_;
        slot_.kind = KX_PLAYER_SLOT_KIND_FRAME;
        slot_.width = width;
        slot_.height = height;
        // The stride comes from the allocated frame, not from the width, since the two differ as
        // soon as the rows are padded.
        slot_.stride = frame_->linesize[0];
        KXWMutexCreate(&slot_.semaphore);
    }
    // Frees what slot_ holds, then the frame it points to. The device slot goes afterwards, when
    // the member device_ is destroyed through SlotFree.
    ~Picture() {
        if (slot_.object != nullptr) {
            slot_.object->Release();
        }
        KXWMutexDestroy(&slot_.semaphore);
        av_frame_free(&frame_);
    }
    KXPlayerFrameSlot* slot() { return &slot_; }
    const AVFrame* frame() const { return frame_; }

    // swscale's BT.601 BGRA of the picture at that size.
    std::vector<uint8_t> bgra(int32_t width, int32_t height) const {
        // Rows are packed with no padding, width * 4 bytes each, so the result can be compared
        // byte for byte with a capture of the same size: 320x240 gives 307200 bytes.
        std::vector<uint8_t> out(static_cast<size_t>(width) * height * 4);
        SwsContext* context =
            sws_getContext(frame_->width, frame_->height, AV_PIX_FMT_YUV420P, width, height,
                           AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
        uint8_t* planes[4] = {out.data(), nullptr, nullptr, nullptr};
        int strides[4] = {width * 4, 0, 0, 0};
        sws_scale(context, frame_->data, frame_->linesize, 0, frame_->height, planes, strides);
        sws_freeContext(context);
        return out;
    }

    // The same picture as a hardware decoder's picture: NV12 on lavapipe's Vulkan device, held
    // by a sample in a slot of kind 1. False without the device.
    bool toDevicePicture(AVBufferRef* device) {
        // Works in three stages: convert the frame to NV12, pack that into one contiguous buffer,
        // then upload it into a frame from this Vulkan pool. The result of each stage goes into
        // ok, so the pool reference is dropped at one place whether or not a stage failed.
        AVBufferRef* frames = av_hwframe_ctx_alloc(device);
        auto* context = reinterpret_cast<AVHWFramesContext*>(frames->data);
        context->format = AV_PIX_FMT_VULKAN;
        context->sw_format = AV_PIX_FMT_NV12;
        context->width = frame_->width;
        context->height = frame_->height;
        hwfix::Frame nv12(av_frame_alloc());
        hwfix::Frame onDevice(av_frame_alloc());
        // The && keeps the conversion from running when the pool could not be initialised.
        bool ok = av_hwframe_ctx_init(frames) == 0 && hwfix::toNv12(frame_, nv12.get()) == 0;
        std::vector<uint8_t> staging;
        hwfix::Frame staged(av_frame_alloc());
        if (ok) {
            const int w = frame_->width;
            const int h = frame_->height;
            // NV12 takes 3/2 bytes per pixel: w * h of luma, then h / 2 rows of interleaved
            // chroma. A chroma row has w / 2 pairs of two bytes, so it is also w bytes long and
            // both planes share the stride w.
            staging.resize(static_cast<size_t>(w) * h * 3 / 2);
            av_image_copy_plane(staging.data(), w, nv12->data[0], nv12->linesize[0], w, h);
            av_image_copy_plane(staging.data() + w * h, w, nv12->data[1], nv12->linesize[1], w,
                                h / 2);
            staged->format = AV_PIX_FMT_NV12;
            staged->width = w;
            staged->height = h;
            // The staged frame merely points into the staging vector and owns none of it. The
            // vector is declared first, so it is destroyed after the frame that refers to it.
            staged->data[0] = staging.data();
            staged->data[1] = staging.data() + w * h;
            staged->linesize[0] = staged->linesize[1] = w;
            ok = av_hwframe_get_buffer(frames, onDevice.get(), 0) == 0 &&
                 hwfix::uploadAndWait(onDevice.get(), staged.get()) == 0;
        }
        // Drops the local reference. A frame obtained from the pool keeps its own reference to it,
        // so the uploaded picture stays valid.
        av_buffer_unref(&frames);
        if (!ok) {
            return false;
        }
        auto* sample = kx_mf_create_sample();
        sample->attachDeviceFrame(onDevice.get());
        // Starts as a copy of slot_ to carry over width, height and stride. The frame pointer is
        // then cleared, so the memory frame keeps its single owner and the slot offers nothing but
        // the device object.
        device_.reset(new KXPlayerFrameSlot(slot_));
        device_->kind = KX_PLAYER_SLOT_KIND_OBJECT;
        device_->frame = nullptr;
        device_->object = new KXPlayerHwSampleObject(sample);
        return true;
    }
    // Null until toDevicePicture has returned true, so tests assert on that result before
    // rendering this slot.
    KXPlayerFrameSlot* deviceSlot() { return device_.get(); }

private:
    // Releases the sample object before deleting the slot. It leaves the semaphore alone: that
    // member was copied from slot_, and ~Picture destroys it there once.
    struct SlotFree {
        void operator()(KXPlayerFrameSlot* slot) const {
            if (slot->object != nullptr) {
                slot->object->Release();
            }
            delete slot;
        }
    };
    AVFrame* frame_ = nullptr;
    KXPlayerFrameSlot slot_{};
    std::unique_ptr<KXPlayerFrameSlot, SlotFree> device_;
};

// Takes the largest of the three colour channels' mean differences, leaving out the fourth byte,
// alpha. A fault in one channel is therefore not averaged away: differences of 0.5, 0.5 and 3 give
// 3, not 1.33.
double worstChannel(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    double worst = 0;
    for (int channel = 0; channel < 3; ++channel) {
        worst = std::max(worst, windowcapture::meanDifference(a, b, channel));
    }
    return worst;
}

// The share of pixels in rows [top, bottom) that are black (every channel below 8).
double blackShare(const std::vector<uint8_t>& bgra, int32_t width, int32_t top, int32_t bottom,
                  int32_t left = 0, int32_t right = -1) {
    int64_t black = 0;
    int64_t all = 0;
    for (int32_t y = top; y < bottom; ++y) {
        // A negative right edge stands for the full width, so callers that test whole rows can
        // leave out both column arguments.
        for (int32_t x = left; x < (right < 0 ? width : right); ++x) {
            const uint8_t* p = &bgra[(static_cast<size_t>(y) * width + x) * 4];
            black += p[0] < 8 && p[1] < 8 && p[2] < 8;
            ++all;
        }
    }
    // An empty region gives 0, avoiding a division by zero, and so cannot pass a check for more
    // than 0.99. For a 320x58 bar, 18560 pixels, that check tolerates at most 185 pixels that are
    // not black.
    return all == 0 ? 0 : static_cast<double>(black) / all;
}

// A DXVA2 display whose window reports a client area of zero height once set.
class CollapsingDisplay : public KXDXVA2Display {
public:
    // Starts false so that Attach and a first Render see the window's real size; a test sets it
    // afterwards to collapse the window.
    bool collapsed = false;

protected:
    // Keeps the real width and the base's return code, so the caller gets an apparently successful
    // query with a height of 0 rather than a failed one.
    int GetClientRect(int32_t* width, int32_t* height) override {
        const int result = KXDXVA2Display::GetClientRect(width, height);
        if (collapsed) {
            *height = 0;
        }
        return result;
    }
};

// Gives each test its own temporary directory and a 320x240 window. The window is a fixture
// member, so it outlives the displays, which the tests create as locals attached to its handle.
class KXDXVADisplayTest : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs against a window
    // that was not created.
    void SetUp() override {
        dir_ = testenv::makeTempDir("dxva");
        ASSERT_EQ(window_.create(320, 240), 0) << "no X display";
    }
    // Runs after failed tests as well. Without it a refused format or failing processor set by one
    // test would still be in force for the next one in the process.
    void TearDown() override {
        platform::VideoDevice::setTestFaults(0, 0);
        platform::VideoDevice::setTestDecodeDevice(nullptr);
    }
    // The tag names both the raw file and the PNG, so it must be unique among captures. The size
    // must be the window's current one; the defaults match SetUp, and a test that resizes the
    // window passes the new size.
    std::vector<uint8_t> capture(const std::string& tag, int32_t w = 320, int32_t h = 240) {
        return windowcapture::grab(window_.handle(), w, h, dir_ + "/" + tag + "_raw",
                                   std::string(ZORVA_TEST_SHOTS_DIR) + "/dxva_" + tag + ".png");
    }

    std::string dir_;
    platform::VideoWindow window_;
};

TEST_F(KXDXVADisplayTest, BackgroundIsStudioRangeBlackAndFillsTheBars) {
    // The DXVA2 background, opaque black through the studio-range formula, is Y 1, Cb 128,
    // Cr 128 (each x 256, alpha 0xFFFF); the bars of a letter-boxed picture are black in the
    // window even where a full-window picture was shown before.
    const struct {
        int r, g, b;
        int y, cb, cr;
    } rows[] = {{0, 0, 0, 1, 128, 128}, {235, 235, 235, 235, 128, 128}, {235, 16, 16, 82, 91, 240}};
    // The table holds 8-bit values and the colour 16-bit ones, hence the factor of 256: Y 1
    // becomes 256, the value the attached display's background must also have, and Y 235 becomes
    // 60160.
    for (const auto& row : rows) {
        const KXDXVA2Display::BackgroundColor c =
            KXDXVA2Display::StudioRgbToYCbCr(row.r, row.g, row.b);
        EXPECT_EQ(c.y, row.y * 256) << row.r << "," << row.g << "," << row.b;
        EXPECT_EQ(c.cb, row.cb * 256);
        EXPECT_EQ(c.cr, row.cr * 256);
        EXPECT_EQ(c.alpha, 0xFFFF);
    }
    KXDXVA2Display display;
    ASSERT_EQ(display.Attach(window_.handle()), 0);
    EXPECT_EQ(display.GetBackground().y, 256);
    Picture full(dir_, 320, 240, "testsrc2");
    ASSERT_EQ(display.Render(full.slot()), 1);
    display.SetAspect(1, 0);  // keep the picture's own shape
    // At 320x120 the picture already fits the window's width, so it is shown unscaled with (240 -
    // 120) / 2 = 60 rows of bar on either side, giving a destination of rows 60 to 180.
    Picture wide(dir_, 320, 120);
    ASSERT_EQ(display.Render(wide.slot()), 1);
    const std::vector<uint8_t> shot = capture("dxva2_letterbox");
    ASSERT_EQ(shot.size(), 320u * 240u * 4u);
    // The ranges stop two rows short of the picture's edges at 60 and 180, so that blending at the
    // border does not count against the bar or the picture.
    EXPECT_GT(blackShare(shot, 320, 0, 58), 0.99) << "top bar";
    EXPECT_GT(blackShare(shot, 320, 182, 240), 0.99) << "bottom bar";
    EXPECT_LT(blackShare(shot, 320, 62, 178), 0.5) << "the picture between the bars";
    EXPECT_EQ(display.GetSampleDestRect().top, 60);
    EXPECT_EQ(display.GetSampleDestRect().bottom, 180);
    // A narrow picture after them: bars left and right, each row's picture between them, and
    // no row of the wide picture left above or below.
    Picture narrow(dir_, 120, 240, "testsrc2");
    // The 120-wide picture fills the height unscaled, so its bars are (320 - 120) / 2 = 100
    // columns wide and the picture spans about 100 to 220. The fatal checks on left and right keep
    // the column ranges below from being empty or reversed.
    ASSERT_EQ(display.Render(narrow.slot()), 1);
    const std::vector<uint8_t> pillars = capture("dxva2_pillarbox");
    ASSERT_EQ(pillars.size(), 320u * 240u * 4u);
    const platform::WindowRect inner = display.GetSampleDestRect();
    EXPECT_EQ(inner.top, 0);
    EXPECT_EQ(inner.bottom, 240);
    ASSERT_GT(inner.left, 90);
    ASSERT_LT(inner.right, 230);
    EXPECT_GT(blackShare(pillars, 320, 0, 240, 0, inner.left - 2), 0.99) << "left bar";
    EXPECT_GT(blackShare(pillars, 320, 0, 240, inner.right + 2, 320), 0.99)
        << "right bar, picture " << inner.left << ".." << inner.right;
    EXPECT_LT(blackShare(pillars, 320, 0, 240, inner.left + 2, inner.right - 2), 0.5)
        << "the picture between the bars";
}

TEST_F(KXDXVADisplayTest, BothKindsShowWhatSwscaleShows) {
    // A picture shown through DXVA-HD and through DXVA2 matches swscale's BT.601 conversion of
    // it at the window's size (mean difference per channel below 2).
    Picture picture(dir_, 640, 480);
    const std::vector<uint8_t> expected = picture.bgra(320, 240);
    {
        // Each display lives in its own block so that the first is destroyed before the second
        // attaches to the same window.
        KXDXVAHDDisplay hd;
        ASSERT_EQ(hd.Attach(window_.handle()), 0);
        EXPECT_EQ(hd.GetFormat(), KX_DISPLAY_FORMAT_YV12);
        ASSERT_EQ(hd.Render(picture.slot()), 1);
        EXPECT_LT(worstChannel(capture("hd_picture"), expected), 2.0);
    }
    {
        KXDXVA2Display dxva2;
        ASSERT_EQ(dxva2.Attach(window_.handle()), 0);
        int32_t count = 0;
        const int32_t* formats = dxva2.GetInputFormats(&count);
        ASSERT_EQ(count, 1);
        EXPECT_EQ(formats[0], KX_DISPLAY_FORMAT_NV12);
        ASSERT_EQ(dxva2.Render(picture.slot()), 1);
        EXPECT_LT(worstChannel(capture("dxva2_picture"), expected), 2.0);
    }
}

TEST_F(KXDXVADisplayTest, MemoryAndDecoderPicturesSwitchTheFormat) {
    // Alternating memory and decoder pictures switch the format each time (NV12 for the
    // borrowed decoder picture, YV12 for memory) and make the own surface again; the decoder
    // picture, read back from the device, shows as the memory one does.
    AVBufferRef* vulkan = hwfix::openVulkan();
    if (vulkan == nullptr) {
        GTEST_SKIP() << "lavapipe's Vulkan device does not open (mesa-vulkan-drivers)";
    }
    Picture picture(dir_, 320, 240);
    ASSERT_TRUE(picture.toDevicePicture(vulkan));
    // The pool that the device picture came from holds its own reference to the device, so this
    // one can go before the picture is shown.
    av_buffer_unref(&vulkan);
    const std::vector<uint8_t> expected = picture.bgra(320, 240);
    KXDXVAHDDisplay display;
    ASSERT_EQ(display.Attach(window_.handle()), 0);
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(display.Render(picture.slot()), 1);
        EXPECT_EQ(display.GetFormat(), KX_DISPLAY_FORMAT_YV12);
        EXPECT_EQ(display.IsDecoderSurfaceMode(), 0);
        // The count goes to 1 in the first round and 2 in the second. It would stay at 1 if the
        // surface survived the switch to the decoder picture, and rise faster if the borrowed
        // picture were counted as an own surface.
        EXPECT_EQ(display.GetSurfaceCount(), round + 1) << "the own surface is made again";
        ASSERT_EQ(display.Render(picture.deviceSlot()), 1);
        EXPECT_EQ(display.GetFormat(), KX_DISPLAY_FORMAT_NV12);
        EXPECT_EQ(display.IsDecoderSurfaceMode(), 1);
        EXPECT_FALSE(display.HasInputSurface()) << "the borrowed picture is not kept";
    }
    // The last Render of the loop was the decoder picture, so this capture checks the device path
    // and not the memory one.
    EXPECT_LT(worstChannel(capture("hd_decoder_picture"), expected), 2.0);
}

TEST_F(KXDXVADisplayTest, ZeroHeightWindowFailsWithoutTouchingTheDevice) {
    // A window of zero height makes Render fail and nothing reaches the device.
    CollapsingDisplay display;
    ASSERT_EQ(display.Attach(window_.handle()), 0);
    Picture picture(dir_, 320, 240);
    // A normal Render first, so that the counts taken next are those of a working display with a
    // surface already made for 320x240.
    ASSERT_EQ(display.Render(picture.slot()), 1);
    const int32_t presents = display.GetDevice()->presentCount();
    const int32_t surfaces = display.GetSurfaceCount();
    display.collapsed = true;
    // Its size differs from the first picture's, so rendering it would call for another surface.
    // An unchanged surface count then shows that the empty client area was noticed before any
    // surface was made.
    Picture other(dir_, 160, 120);
    EXPECT_EQ(display.Render(other.slot()), -1);
    EXPECT_EQ(display.GetDevice()->presentCount(), presents);
    EXPECT_EQ(display.GetSurfaceCount(), surfaces) << "no surface for the new size";
    EXPECT_EQ(display.Render(nullptr), -1);
}

TEST_F(KXDXVADisplayTest, FailingFirstProcessorStillGetsTheNext) {
    // When the first processor kind fails, DXVA2 takes the next one; DXVA-HD, which uses only
    // the first, does not attach.
    platform::VideoDevice::setTestFaults(1, 0);
    KXDXVA2Display dxva2;
    ASSERT_EQ(dxva2.Attach(window_.handle()), 0);
    EXPECT_EQ(dxva2.GetProcessorGuid(), 2);
    EXPECT_EQ(dxva2.GetProcAmpRanges()[1].defaultValue, 1.0f) << "contrast default";
    EXPECT_EQ(dxva2.GetFilterRanges()[2].minimum, 1.0f) << "radius range";
    // The same fault setting still applies after the DXVA2 display has attached: the number says
    // how many leading processor kinds fail and is not used up by the first attempt.
    KXDXVAHDDisplay hd;
    EXPECT_EQ(hd.Attach(window_.handle()), -1);
    // With two kinds failing, DXVA2 has no further one to fall back on, so its Attach fails too.
    platform::VideoDevice::setTestFaults(2, 0);
    KXDXVA2Display none;
    EXPECT_EQ(none.Attach(window_.handle()), -1);
}

TEST_F(KXDXVADisplayTest, SurfaceRefusalsFallBackToYuy2OrFail) {
    // A DXVA2 surface refused in YV12 is made in YUY2 and still shows the picture; DXVA-HD
    // fails Prepare and Render.
    platform::VideoDevice::setTestFaults(0, platform::kVideoFormatYV12);
    Picture picture(dir_, 320, 240);
    KXDXVA2Display dxva2;
    ASSERT_EQ(dxva2.Attach(window_.handle()), 0);
    ASSERT_EQ(dxva2.Render(picture.slot()), 1);
    EXPECT_EQ(dxva2.GetFormat(), KX_DISPLAY_FORMAT_YUY2);
    // The limit is 6 instead of the 2 used elsewhere because packing to YUY2 by point sampling
    // moves chroma away from swscale's result.
    EXPECT_LT(worstChannel(capture("dxva2_yuy2"), picture.bgra(320, 240)), 6.0)
        << "point-sampled packing";
    KXDXVAHDDisplay hd;
    ASSERT_EQ(hd.Attach(window_.handle()), 0);
    // Attach succeeded under the same fault, so the refusal first shows when a picture needs its
    // surface.
    EXPECT_EQ(hd.Render(picture.slot()), -1);
    EXPECT_EQ(hd.SetFormat(0), -1);
    EXPECT_EQ(hd.SetFormat(KXDisplayFourCC('U', 'Y', 'V', 'Y')), -1);  // not an input format
    // Just YV12 is refused, so choosing YUY2 by hand lets the same display show the same slot that
    // failed above. The two rejected calls before it must not have spoilt the display for this
    // one.
    EXPECT_EQ(hd.SetFormat(KX_DISPLAY_FORMAT_YUY2), 0);
    EXPECT_EQ(hd.Render(picture.slot()), 1);
}

TEST_F(KXDXVADisplayTest, LostDeviceSkipsAndResetDeviceShowsAgainAfterRelayout) {
    // A lost device skips presenting and reports success; after Relayout the reset device
    // presents again, at the window's new size.
    Picture first(dir_, 320, 240, "testsrc2");
    // Uses a different test pattern from the first picture, so a capture can tell which of the two
    // the window is showing.
    Picture second(dir_, 320, 240);
    KXDXVA2Display display;
    ASSERT_EQ(display.Attach(window_.handle()), 0);
    ASSERT_EQ(display.Render(first.slot()), 1);
    display.GetDevice()->markLost();
    // Taken after the first picture was presented; the later checks count up from here.
    const int32_t presents = display.GetDevice()->presentCount();
    EXPECT_EQ(display.Render(second.slot()), 1);
    EXPECT_EQ(display.GetDevice()->presentCount(), presents);
    EXPECT_LT(worstChannel(capture("dxva2_lost"), first.bgra(320, 240)), 2.0)
        << "the window still shows the picture before the loss";
    ASSERT_EQ(window_.resize(400, 300), 0);
    // Without a queue Relayout has no frame to take a picture from. The count of presents + 1
    // below therefore belongs to the Render that follows and not to the relayout.
    display.SetFrameQueue(nullptr);
    EXPECT_EQ(display.Relayout(), 0);
    EXPECT_EQ(display.GetDevice()->backBuffer()->width(), 400);
    EXPECT_EQ(display.Render(second.slot()), 1);
    EXPECT_EQ(display.GetDevice()->presentCount(), presents + 1);
    EXPECT_LT(worstChannel(capture("dxva2_after_reset", 400, 300), second.bgra(400, 300)), 2.0);
    // A device that asks for a reset is reset on the spot.
    display.GetDevice()->markNeedsReset();
    // No Relayout is needed in this case: Render resets the device itself and presents in the same
    // call, which brings the count to presents + 2.
    EXPECT_EQ(display.Render(first.slot()), 1);
    EXPECT_EQ(display.GetDevice()->presentCount(), presents + 2);
}

TEST_F(KXDXVADisplayTest, ProgramDecodesOnTheDisplaysDevice) {
    // H.264 on a DXVA-HD display whose device manager shares a device takes the hardware
    // decoder: every picture ffmpeg made arrives as a device picture (slot of kind 1) and the
    // display shows it as swscale shows the software decode.
    AVBufferRef* vulkan = hwfix::openVulkan();
    if (vulkan == nullptr) {
        GTEST_SKIP() << "lavapipe's Vulkan device does not open (mesa-vulkan-drivers)";
    }
    platform::VideoDevice::setTestDecodeDevice(vulkan);
    av_buffer_unref(&vulkan);
    hwfix::BackendScope backend;
    KXDXVAHDDisplay display;
    ASSERT_EQ(display.Attach(window_.handle()), 0);
    // Without B-frames the decode order equals the display order, so timestamps can simply rise
    // from packet to packet. The key-frame interval of 6 makes the 12 pictures span more than one
    // key frame.
    const std::string stream = esfix::ffmpegMake(
        dir_, "clip.h264",
        {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-frames:v", "12", "-c:v", "libx264",
         "-bf", "0", "-g", "6", "-pix_fmt", "yuv420p", "-f", "h264"});
    ASSERT_FALSE(stream.empty());
    // The packets a demultiplexer gives: parameter sets alone (type 1), pictures (type 0).
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> packets;
    {
        const uint8_t* data = reinterpret_cast<const uint8_t*>(stream.data());
        std::vector<int32_t> offsets(4096), lengths(4096), types(4096);
        int32_t count = 0;
        kx_h264_split_nals(data, static_cast<int32_t>(stream.size()), 1, &count, offsets.data(),
                           lengths.data(), types.data(), 4096);
        std::vector<uint8_t> picture;
        for (int32_t i = 0; i < count; ++i) {
            std::vector<uint8_t> unit = {0, 0, 0, 1};
            unit.insert(unit.end(), data + offsets[i], data + offsets[i] + lengths[i]);
            // In H.264, types 7 and 8 are the sequence and picture parameter sets, and each goes
            // into a packet of its own. Other units are collected until a slice, type 1 to 5,
            // closes the packet. Units 7, 8, 6, 5 give two packets of type 1 and one of type 0
            // holding units 6 and 5. This relies on one slice per picture.
            if (types[i] == 7 || types[i] == 8) {
                packets.emplace_back(1, unit);
            } else {
                picture.insert(picture.end(), unit.begin(), unit.end());
                if (types[i] >= 1 && types[i] <= 5) {
                    packets.emplace_back(0, picture);
                    picture.clear();
                }
            }
        }
    }
    renderfix::Harness h(false);
    h.addProgram(true, false, nullptr, nullptr);
    h.play();
    h.step();
    // The cast to KXDisplay comes first because the handle is an untyped pointer: the address
    // stored must be that of the KXDisplay part, the type it is read back as.
    h.program()->displayHandle = static_cast<KXDisplay*>(&display);
    int pictures = 0;
    int shown = 0;
    size_t next = 0;
    int64_t pts = 0;
    bool ended = false;
    // The bound turns a decoder that never finishes draining into failed checks below instead of a
    // hang.
    for (int guard = 0; guard < 5000; ++guard) {
        // Keeps no more than four packets waiting, so feeding and decoding take turns as they
        // would with a live source.
        while (next < packets.size() && MBUFFERCount(&h.videoPackets) < 4) {
            const auto& packet = packets[next++];
            // Parameter sets carry -1 and do not advance the clock. The twelve pictures therefore
            // get 0, 3600 and so on up to 39600.
            renderfix::putPacket(&h.videoPackets, packet.first == 0 ? pts : -1, packet.first, {28},
                                 0, packet.second);
            pts += packet.first == 0 ? 3600 : 0;
        }
        if (next == packets.size() && !ended) {
            renderfix::putPacket(&h.videoPackets, -1, 2);
            ended = true;
        }
        h.step();
        // Empties the frame queue on every pass. The slot belongs to the queue, so it is popped
        // after Render has finished with it.
        while (KXPlayerFrameSlot* slot = h.videoFrames.Front()) {
            EXPECT_EQ(slot->kind, KX_PLAYER_SLOT_KIND_OBJECT);
            EXPECT_EQ(slot->width, 320);
            EXPECT_EQ(slot->height, 240);
            shown += display.Render(slot) == 1;
            ++pictures;
            h.videoFrames.PopFront();
        }
        KXPlayerProgram* p = h.program();
        if (ended && MBUFFERCount(&h.videoPackets) <= 1 && p->videoDecoder != nullptr) {
            // May be called on several passes, until the drain is reported done. Leaving the loop
            // also requires an empty frame queue, since pictures released by the drain are picked
            // up by the inner loop of a later pass.
            p->SendEndOfStream();
            if (p->videoDecoder->DrainState() == KX_DECODER_DRAIN_DONE &&
                h.videoFrames.Front() == nullptr) {
                break;
            }
        }
    }
    KXPlayerProgram* p = h.program();
    EXPECT_NE(dynamic_cast<KXPlayerDecoderMFT*>(p->videoDecoder), nullptr)
        << p->videoFallbackReason;
    EXPECT_EQ(p->videoDecoderKind, 2);
    EXPECT_EQ(p->hardwareInUse, 1);
    EXPECT_EQ(pictures, 12);
    EXPECT_EQ(shown, pictures);
    EXPECT_EQ(display.GetFormat(), KX_DISPLAY_FORMAT_NV12);
    // The last picture of the clip, decoded in software, against what the window shows.
    Picture last(dir_, 320, 240);
    {
        const std::string path = dir_ + "/last.yuv";
        // The filter counts frames from 0, so n = 11 is the twelfth and last picture. The
        // backslash keeps the filter parser from taking the comma as a separator between filters.
        const testenv::ProcessResult made = testenv::runProcess(
            {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", dir_ + "/clip.h264", "-vf",
             "select=eq(n\\,11)", "-frames:v", "1", "-pix_fmt", "yuv420p", "-f", "rawvideo", path});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        const std::string bytes = testenv::readFile(path);
        ASSERT_EQ(bytes.size(), 320u * 240u * 3u / 2u);
        // The test pattern that the constructor loaded is overwritten in place, so that bgra()
        // converts the clip's last picture instead.
        AVFrame* f = const_cast<AVFrame*>(last.frame());
        const uint8_t* src = reinterpret_cast<const uint8_t*>(bytes.data());
        av_image_copy_plane(f->data[0], f->linesize[0], src, 320, 320, 240);
        av_image_copy_plane(f->data[1], f->linesize[1], src + 320 * 240, 160, 160, 120);
        // V starts after Y and U: 320 * 240 * 5 / 4 = 96000, which is 76800 + 19200.
        av_image_copy_plane(f->data[2], f->linesize[2], src + 320 * 240 * 5 / 4, 160, 160, 120);
    }
    EXPECT_LT(worstChannel(capture("hd_program_decoder"), last.bgra(320, 240)), 2.0);
}

// A DXVA-HD display whose processor takes no NV12.
class NoNv12Display : public KXDXVAHDDisplay {
public:
    // Compacts the list in place and keeps its order; kept never passes i, so no entry is
    // overwritten before it is read. YV12, NV12, YUY2 becomes YV12, YUY2 with a count of 2. Old
    // entries remain beyond the count, so readers must go by inputFormatCount.
    void dropNv12() {
        int32_t kept = 0;
        for (int32_t i = 0; i < inputFormatCount; ++i) {
            if (inputFormats[i] != KX_DISPLAY_FORMAT_NV12) {
                inputFormats[kept++] = inputFormats[i];
            }
        }
        inputFormatCount = kept;
    }
};

TEST_F(KXDXVADisplayTest, ProgramWithoutNv12OnTheDisplayDecodesInSoftware) {
    // A display without NV12 among its formats gives the hardware decoder no output type: the
    // program says why and decodes in software from the parameter sets on.
    AVBufferRef* vulkan = hwfix::openVulkan();
    if (vulkan == nullptr) {
        GTEST_SKIP() << "lavapipe's Vulkan device does not open (mesa-vulkan-drivers)";
    }
    platform::VideoDevice::setTestDecodeDevice(vulkan);
    av_buffer_unref(&vulkan);
    hwfix::BackendScope backend;
    NoNv12Display display;
    ASSERT_EQ(display.Attach(window_.handle()), 0);
    display.dropNv12();
    const std::string stream =
        esfix::ffmpegMake(dir_, "one.h264",
                          {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-frames:v", "1",
                           "-c:v", "libx264", "-pix_fmt", "yuv420p", "-f", "h264"});
    ASSERT_FALSE(stream.empty());
    esfix::Bytes config;
    // Splits the stream into pictures and puts the parameter sets into config, so the two can be
    // queued as separate packets, parameter sets first.
    const auto units = esfix::accessUnits(stream, false, &config);
    ASSERT_EQ(units.size(), 1u);
    renderfix::Harness h(false);
    h.addProgram(true, false, nullptr, nullptr);
    h.play();
    h.step();
    h.program()->displayHandle = static_cast<KXDisplay*>(&display);
    // The parameter sets as the demultiplexer gives them, then the picture.
    const uint8_t* data = config.data();
    std::vector<int32_t> offsets(8), lengths(8), types(8);
    int32_t count = 0;
    kx_h264_split_nals(data, static_cast<int32_t>(config.size()), 1, &count, offsets.data(),
                       lengths.data(), types.data(), 8);
    for (int32_t i = 0; i < count; ++i) {
        std::vector<uint8_t> unit = {0, 0, 0, 1};
        unit.insert(unit.end(), data + offsets[i], data + offsets[i] + lengths[i]);
        renderfix::putPacket(&h.videoPackets, -1, 1, {}, 0, unit);
    }
    renderfix::putPacket(&h.videoPackets, 0, 0, {28}, 0, units[0].bytes);
    h.step();
    KXPlayerProgram* p = h.program();
    // The decoder's type, its kind and the reason are checked together, so a software decoder
    // chosen on some other ground would not pass.
    EXPECT_NE(dynamic_cast<KXPlayerDecoderFFMpeg*>(p->videoDecoder), nullptr);
    EXPECT_EQ(p->videoDecoderKind, 1);
    EXPECT_STREQ(p->videoFallbackReason, "no NV12");
}

TEST(KXDXVAMappingHelpers, GiveTheirTableValues) {
    // The four mapping helpers nothing calls: codec and format indexes, the YUY2 FourCC and the
    // subtype GUIDs.
    const struct {
        int32_t index;
        int codec;
        int format;
        uint32_t fourCC;
    } rows[] = {
        {0, AV_CODEC_ID_H264, AV_PIX_FMT_YUV420P, 0},
        {1, AV_CODEC_ID_HEVC, AV_PIX_FMT_YUYV422, platform::hwFourCC('Y', 'U', 'Y', '2')},
        {2, AV_CODEC_ID_NONE, AV_PIX_FMT_NV12, 0},
        {3, AV_CODEC_ID_NONE, -1, 0},
        {-1, AV_CODEC_ID_NONE, -1, 0},
        {0x10000, AV_CODEC_ID_AAC, -1, 0},
    };
    // Each row is put through all three helpers, whose ranges differ: index 2 is a format but no
    // codec, and 0x10000 is a codec but no format. Indexes outside a helper's table, such as 3 and
    // -1, give its "none" value: AV_CODEC_ID_NONE, -1 or 0.
    for (const auto& row : rows) {
        EXPECT_EQ(KXDXVACodecIndexToAV(row.index), row.codec) << row.index;
        EXPECT_EQ(KXDXVAFormatIndexToAV(row.index), row.format) << row.index;
        EXPECT_EQ(KXDXVAFormatIndexToFourCC(row.index), row.fourCC) << row.index;
    }
    EXPECT_EQ(KXDXVACodecIndexToAV(0x10000), 86018);
    const uint8_t tail[8] = {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    for (uint32_t fourCC :
         {platform::hwFourCC('N', 'V', '1', '2'), platform::hwFourCC('Y', 'U', 'Y', '2'),
          platform::hwFourCC('U', 'Y', 'V', 'Y')}) {
        // Only data1 varies with the format, being the FourCC itself; the remaining fields are the
        // same for all three.
        KXVideoSubtypeGuid guid{};
        ASSERT_EQ(KXDXVAFourCCToSubtype(fourCC, &guid), 0);
        EXPECT_EQ(guid.data1, fourCC);
        EXPECT_EQ(guid.data2, 0x0000);
        EXPECT_EQ(guid.data3, 0x0010);
        EXPECT_EQ(std::memcmp(guid.data4, tail, 8), 0);
    }
    // Filled with recognisable values to show that a FourCC without a subtype returns -1 and
    // leaves the caller's structure as it was.
    KXVideoSubtypeGuid untouched{1, 2, 3, {4}};
    EXPECT_EQ(KXDXVAFourCCToSubtype(platform::hwFourCC('Y', 'V', '1', '2'), &untouched), -1);
    EXPECT_EQ(untouched.data1, 1u);
}

// A display maker is a plain function without captures, so the list it records into has to be
// reached through a global. It must be set before a recording maker runs, because the maker does
// not check for null.
std::vector<int32_t>* g_tried = nullptr;

// One function per kind, as the maker receives no argument telling it which kind is wanted. The
// kind is recorded before the display is made, so a display whose attach later fails still appears
// in the list.
template <int32_t Kind>
KXDisplay* recordingMaker() {
    g_tried->push_back(Kind);
    if (Kind == KX_DISPLAY_KIND_DXVAHD) {
        return new KXDXVAHDDisplay();
    }
    return new KXDXVA2Display();
}

TEST_F(KXDXVADisplayTest, RendererTriesHdThenDxva2ThenSoftware) {
    // With both makers installed the renderer takes DXVA-HD; when its attach fails it falls
    // through to DXVA2, and when both fail to the software display.
    KXDXVAInstallDisplayMakers();
    KXPlayerFrameQueue video(4, -1);
    {
        // Scoped so that each renderer is gone before the next one uses the same window. Its
        // queues are taken away first, as the queue outlives it.
        KXProgramRenderer renderer(window_.handle());
        renderer.SetQueues(&video, nullptr);
        EXPECT_EQ(renderer.GetDisplayKind(), KX_DISPLAY_KIND_DXVAHD);
        EXPECT_NE(dynamic_cast<KXDXVAHDDisplay*>(renderer.GetDisplay()), nullptr);
        renderer.SetQueues(nullptr, nullptr);
    }
    std::vector<int32_t> tried;
    g_tried = &tried;
    // The call returns the maker it replaces, which is kept so that the installed ones can be put
    // back below.
    KXDisplayMaker hd = KXProgramRendererSetDisplayMaker(KX_DISPLAY_KIND_DXVAHD,
                                                         recordingMaker<KX_DISPLAY_KIND_DXVAHD>);
    KXDisplayMaker dxva2 = KXProgramRendererSetDisplayMaker(KX_DISPLAY_KIND_DXVA2,
                                                            recordingMaker<KX_DISPLAY_KIND_DXVA2>);
    platform::VideoDevice::setTestFaults(1, 0);  // the HD kind's processor fails
    {
        KXProgramRenderer renderer(window_.handle());
        renderer.SetQueues(&video, nullptr);
        EXPECT_EQ(renderer.GetDisplayKind(), KX_DISPLAY_KIND_DXVA2);
        renderer.SetQueues(nullptr, nullptr);
    }
    // Comparing the whole list fixes the order and also shows that neither kind was tried twice.
    EXPECT_EQ(tried, (std::vector<int32_t>{KX_DISPLAY_KIND_DXVAHD, KX_DISPLAY_KIND_DXVA2}));
    platform::VideoDevice::setTestFaults(2, 0);  // every processor fails
    tried.clear();
    {
        KXProgramRenderer renderer(window_.handle());
        renderer.SetQueues(&video, nullptr);
        EXPECT_EQ(renderer.GetDisplayKind(), KX_DISPLAY_KIND_DDRAW);
        renderer.SetQueues(nullptr, nullptr);
    }
    // The software display does not come from a recording maker, so falling through to it adds no
    // third entry.
    EXPECT_EQ(tried, (std::vector<int32_t>{KX_DISPLAY_KIND_DXVAHD, KX_DISPLAY_KIND_DXVA2}));
    KXProgramRendererSetDisplayMaker(KX_DISPLAY_KIND_DXVAHD, hd);
    KXProgramRendererSetDisplayMaker(KX_DISPLAY_KIND_DXVA2, dxva2);
    // Without their makers the renderer goes straight to the software display.
    KXProgramRendererSetDisplayMaker(KX_DISPLAY_KIND_DXVAHD, nullptr);
    // The test ends with both makers removed, so code run later in the process has to install them
    // again before it can get these displays from a renderer.
    KXProgramRendererSetDisplayMaker(KX_DISPLAY_KIND_DXVA2, nullptr);
    // The list is a local of this test, so the global would otherwise be left pointing at a
    // destroyed vector.
    g_tried = nullptr;
}

}  // namespace

TEST_F(KXDXVADisplayTest, ProgramWhoseDisplayIsGoneDecodesInSoftware) {
    // A program keeps the address its display had at set-up; once the render component has
    // destroyed that display, a new H.264 stream must not reach through the address for a
    // hardware decoder, but decode in software.
    auto display = std::make_unique<KXDXVAHDDisplay>();
    ASSERT_EQ(display->Attach(window_.handle()), 0);
    // Stored as the address of the KXDisplay part, the same form in which a program holds its
    // display handle.
    const void* address = static_cast<KXDisplay*>(display.get());
    bool seen = false;
    KXDXVADisplay::WithLive(address, [&](KXDXVADisplay* live) { seen = live == display.get(); });
    EXPECT_TRUE(seen);
    display.reset();
    // The flag is still true from the first call, so it turns false just when the callback runs
    // and is handed null. A callback that was not run at all would fail the check as well.
    KXDXVADisplay::WithLive(address, [&](KXDXVADisplay* live) { seen = live != nullptr; });
    EXPECT_FALSE(seen);

    const std::string stream =
        esfix::ffmpegMake(dir_, "gone.h264",
                          {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-frames:v", "2",
                           "-c:v", "libx264", "-bf", "0", "-pix_fmt", "yuv420p", "-f", "h264"});
    ASSERT_FALSE(stream.empty());
    const uint8_t* data = reinterpret_cast<const uint8_t*>(stream.data());
    std::vector<int32_t> offsets(64), lengths(64), types(64);
    int32_t count = 0;
    kx_h264_split_nals(data, static_cast<int32_t>(stream.size()), 1, &count, offsets.data(),
                       lengths.data(), types.data(), 64);
    renderfix::Harness h(false);
    h.addProgram(true, false, nullptr, nullptr);
    h.play();
    h.step();
    // From here on the handle points at a destroyed display. It may be compared with the displays
    // that are alive but must not be dereferenced.
    h.program()->displayHandle = const_cast<void*>(address);
    // Parameter sets alone (type 1), then the pictures (type 0), as a demultiplexer gives them.
    std::vector<uint8_t> picture;
    int64_t pts = 0;
    for (int32_t i = 0; i < count; ++i) {
        std::vector<uint8_t> unit = {0, 0, 0, 1};
        unit.insert(unit.end(), data + offsets[i], data + offsets[i] + lengths[i]);
        if (types[i] == 7 || types[i] == 8) {
            renderfix::putPacket(&h.videoPackets, -1, 1, {28}, 0, unit);
        } else {
            picture.insert(picture.end(), unit.begin(), unit.end());
            if (types[i] >= 1 && types[i] <= 5) {
                renderfix::putPacket(&h.videoPackets, pts, 0, {28}, 0, picture);
                pts += 3600;
                picture.clear();
            }
        }
    }
    // Steps until the first decoder exists, with a limit of 50 so that a program which makes none
    // ends in the failed assertion below.
    for (int guard = 0; guard < 50 && h.program()->videoDecoder == nullptr; ++guard) {
        h.step();
    }
    KXPlayerProgram* p = h.program();
    // Fatal on purpose: a dynamic_cast of a null pointer gives null, so the next check would pass
    // even if no decoder had been made.
    ASSERT_NE(p->videoDecoder, nullptr);
    EXPECT_EQ(dynamic_cast<KXPlayerDecoderMFT*>(p->videoDecoder), nullptr);
    EXPECT_EQ(p->hardwareInUse, 0);
    EXPECT_STREQ(p->videoFallbackReason, "no video-processor display");
}
