#include "player/render/kxdisplay.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// A display over a window of a given size that records what the base hands on.
class ModelDisplay : public KXDisplay {
public:
    ModelDisplay(int32_t w, int32_t h, int32_t pictureW, int32_t pictureH) : w_(w), h_(h) {
        sourceRect[2] = pictureW;
        sourceRect[3] = pictureH;
    }
    int Relayout() override {
        ++relayouts;
        KeepZoomRelayout();
        ApplyView();
        Refresh();
        return 0;
    }
    int Refresh() override {
        ++refreshes;
        return 0;
    }
    int SetViewRect(double sl, double st, double sr, double sb, double dl, double dt, double dr,
                    double db) override {
        lastRect = {sl, st, sr, sb, dl, dt, dr, db};
        return 0;
    }
    void resizeWindow(int32_t w, int32_t h) {
        w_ = w;
        h_ = h;
    }
    void setView(double x, double y, double w, double h, int32_t level) {
        viewX = x;
        viewY = y;
        viewW = w;
        viewH = h;
        zoomLevel = level;
    }
    std::vector<double> view() const {
        double x, y, w, h;
        GetView(&x, &y, &w, &h);
        return {x, y, w, h};
    }
    int refreshes = 0;
    int relayouts = 0;
    std::vector<double> lastRect;

protected:
    int GetClientRect(int32_t* width, int32_t* height) override {
        *width = w_;
        *height = h_;
        return 0;
    }

private:
    int32_t w_;
    int32_t h_;
};

std::vector<uint8_t> be32(std::initializer_list<int32_t> values) {
    std::vector<uint8_t> out;
    for (int32_t v : values) {
        const uint32_t u = static_cast<uint32_t>(v);
        out.insert(out.end(), {static_cast<uint8_t>(u >> 24), static_cast<uint8_t>(u >> 16),
                               static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u)});
    }
    return out;
}

void expectView(const std::vector<double>& actual, const std::vector<double>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        EXPECT_NEAR(actual[i], expected[i], 1e-9) << "component " << i;
    }
}

TEST(KxDisplayModel, ZoomInStopsAtLevelSixteen) {
    // From level 15 a wheel step of +4 reaches 16 with one step's factor; beyond 16 nothing.
    ModelDisplay d(400, 300, 400, 300);
    d.setView(0, 0, 2, 2, 15);
    d.ZoomAt(0, 0, 4);
    EXPECT_EQ(d.GetZoomLevel(), 16);
    expectView(d.view(), {0, 0, 2.2, 2.2});
    d.ZoomAt(200, 150, 1);
    EXPECT_EQ(d.GetZoomLevel(), 16);
    expectView(d.view(), {0, 0, 2.2, 2.2});
}

TEST(KxDisplayModel, ZoomOutAtZeroChangesNothingAndReachingZeroRefits) {
    // Zooming out of the unzoomed view does nothing; a negative step down to 0 fits again.
    ModelDisplay d(400, 300, 400, 300);
    d.setView(0.1, 0.2, 0.5, 0.5, 0);
    d.ZoomAt(100, 100, -4);
    expectView(d.view(), {0.1, 0.2, 0.5, 0.5});
    d.setView(-0.3, -0.2, 1.8, 1.8, 3);
    d.ZoomAt(10, 10, -5);
    EXPECT_EQ(d.GetZoomLevel(), 0);
    expectView(d.view(), {0, 0, 1, 1});
}

TEST(KxDisplayModel, WheelStepZoomsFourLevelsAboutTheCursor) {
    // A wheel step (mouse action 3, kind 1) multiplies the view by 1.1^4 and keeps the picture
    // point under the cursor where it was.
    ModelDisplay d(400, 300, 400, 300);
    d.FitView();
    const int32_t x = 100, y = 60;
    const double u = (x / 400.0 - 0.0) / 1.0, v = (y / 300.0 - 0.0) / 1.0;  // picture point
    const std::vector<uint8_t> wheel = be32({3, x, y, 1});
    EXPECT_EQ(
        d.HandleCommand(KX_DISPLAY_COMMAND_MOUSE, wheel.data(), static_cast<int32_t>(wheel.size())),
        0);
    EXPECT_EQ(d.GetZoomLevel(), 4);
    const std::vector<double> view = d.view();
    EXPECT_NEAR(view[2], std::pow(1.1, 4), 1e-9);
    EXPECT_NEAR(view[3], 1.4641, 1e-9);
    EXPECT_NEAR(view[0] + u * view[2], x / 400.0, 1e-9);
    EXPECT_NEAR(view[1] + v * view[3], y / 300.0, 1e-9);
    EXPECT_EQ(d.refreshes, 1);
}

TEST(KxDisplayModel, DraggingAnUnzoomedPictureLeavesItCentred) {
    // Axes no larger than the window are centred by ApplyView whatever the drag did.
    ModelDisplay d(400, 300, 1600, 900);
    d.SetAspect(1, 0);
    const std::vector<double> fitted = d.view();
    const std::vector<uint8_t> press = be32({0, 100, 100, 0});
    const std::vector<uint8_t> drag = be32({1, 180, 40, 0});
    d.HandleCommand(KX_DISPLAY_COMMAND_MOUSE, press.data(), 16);
    d.HandleCommand(KX_DISPLAY_COMMAND_MOUSE, drag.data(), 16);
    expectView(d.view(), fitted);
}

TEST(KxDisplayModel, AspectModeOneLettersBoxesWidePictures) {
    // A 16:9 picture in a 4:3 window keeps its aspect: view (0, 0.125, 1, 0.75).
    ModelDisplay d(640, 480, 1920, 1080);
    d.SetAspect(1, 0);
    expectView(d.view(), {0, 0.125, 1, 0.75});
    EXPECT_NEAR(d.GetAspectRatio(), 16.0 / 9.0, 1e-12);
    // And the destination handed on is the letterbox.
    ASSERT_EQ(d.lastRect.size(), 8u);
    EXPECT_NEAR(d.lastRect[5], 0.125, 1e-12);
    EXPECT_NEAR(d.lastRect[7], 0.875, 1e-12);
}

TEST(KxDisplayModel, IgnoredCommandsDoNotRedraw) {
    // Commands 5, 6 and 7 (and unknown ones) return 0 without a refresh; 3 refreshes.
    ModelDisplay d(400, 300, 400, 300);
    for (int32_t type : {5, 6, 7, 42}) {
        EXPECT_EQ(d.HandleCommand(type, nullptr, 0), 0) << type;
    }
    EXPECT_EQ(d.refreshes, 0);
    EXPECT_EQ(d.HandleCommand(KX_DISPLAY_COMMAND_REFRESH, nullptr, 0), 0);
    EXPECT_EQ(d.refreshes, 1);
}

TEST(KxDisplayModel, RelayoutAfterResizeKeepsZoomAndCentrePoint) {
    // Command 4 after the window changed size keeps the zoom level and the picture point at the
    // window centre.
    ModelDisplay d(400, 300, 400, 300);
    d.FitView();
    d.ZoomAt(120, 80, 6);
    d.ApplyView();
    std::vector<double> before = d.view();
    const double u = (0.5 - before[0]) / before[2], v = (0.5 - before[1]) / before[3];
    d.resizeWindow(800, 450);
    EXPECT_EQ(d.HandleCommand(KX_DISPLAY_COMMAND_RELAYOUT, nullptr, 0), 0);
    EXPECT_EQ(d.GetZoomLevel(), 6);
    const std::vector<double> after = d.view();
    EXPECT_NEAR((0.5 - after[0]) / after[2], u, 1e-9);
    EXPECT_NEAR((0.5 - after[1]) / after[3], v, 1e-9);
    EXPECT_NEAR(after[2], std::pow(1.1, 6), 1e-9);
}

TEST(KxDisplayModel, ShortParcelsReadAsZero) {
    // A zoom command with no payload reads zeros: zero steps change nothing.
    ModelDisplay d(400, 300, 400, 300);
    d.FitView();
    const std::vector<uint8_t> partial = be32({50});
    EXPECT_EQ(d.HandleCommand(KX_DISPLAY_COMMAND_ZOOM_AT, partial.data(), 4), 0);
    EXPECT_EQ(d.GetZoomLevel(), 0);
}

// A YUV 4:2:0 frame with distinct bytes per plane, of a given luma stride.
AVFrame* makeFrame(int32_t width, int32_t height, int32_t stride, int32_t chromaStride = 0) {
    AVFrame* frame = av_frame_alloc();
    frame->width = width;
    frame->height = height;
    frame->format = 0;  // AV_PIX_FMT_YUV420P
    static std::vector<std::vector<uint8_t>> storage;
    storage.clear();
    for (int plane = 0; plane < 3; ++plane) {
        const int32_t s = plane == 0 ? stride : chromaStride > 0 ? chromaStride : stride / 2;
        const int32_t rows = plane == 0 ? height : height / 2;
        storage.emplace_back(static_cast<size_t>(s) * rows);
        for (size_t i = 0; i < storage.back().size(); ++i) {
            storage.back()[i] = static_cast<uint8_t>(plane * 80 + i % 71);
        }
        frame->data[plane] = storage.back().data();
        frame->linesize[plane] = s;
    }
    return frame;
}

TEST(KxDisplayCopy, CopyYV12WritesYThenVThenU) {
    // Block copies when stride = width = pitch (and the chroma rows are packed), row copies
    // otherwise; the result is the same planes Y, V, U at the destination's pitch.
    struct Case {
        int32_t stride;
        int32_t pitch;
        int32_t chromaStride;  // 0: half the luma stride
    };
    const int32_t w = 16, h = 8;
    // The last case has packed luma but padded chroma rows, as decoders align them.
    for (const Case& c :
         {Case{16, 16, 0}, Case{32, 16, 0}, Case{16, 24, 0}, Case{32, 48, 0}, Case{16, 16, 32}}) {
        AVFrame* frame = makeFrame(w, h, c.stride, c.chromaStride);
        const size_t chroma = static_cast<size_t>(c.pitch / 2) * (h / 2);
        std::vector<uint8_t> out(static_cast<size_t>(c.pitch) * h + 2 * chroma, 0xEE);
        ASSERT_EQ(KXDisplay::CopyYV12(frame, out.data(), w, h, c.pitch), 0);
        for (int32_t row = 0; row < h; ++row) {
            EXPECT_EQ(std::memcmp(out.data() + row * c.pitch,
                                  frame->data[0] + row * frame->linesize[0], w),
                      0)
                << "Y row " << row << " stride " << c.stride << " pitch " << c.pitch;
        }
        const uint8_t* v = out.data() + static_cast<size_t>(c.pitch) * h;
        const uint8_t* u = v + chroma;
        for (int32_t row = 0; row < h / 2; ++row) {
            EXPECT_EQ(std::memcmp(v + row * (c.pitch / 2),
                                  frame->data[2] + row * frame->linesize[2], w / 2),
                      0);
            EXPECT_EQ(std::memcmp(u + row * (c.pitch / 2),
                                  frame->data[1] + row * frame->linesize[1], w / 2),
                      0);
        }
        av_frame_free(&frame);
    }
}

TEST(KxDisplayCopy, CopyYV12RefusesAMissingOrNarrowerFrame) {
    // No frame, or a frame of another width, copies nothing.
    std::vector<uint8_t> out(1024, 0xEE);
    EXPECT_EQ(KXDisplay::CopyYV12(nullptr, out.data(), 16, 8, 16), -1);
    AVFrame* frame = makeFrame(16, 8, 16);
    EXPECT_EQ(KXDisplay::CopyYV12(frame, out.data(), 18, 8, 18), -1);
    EXPECT_EQ(out[0], 0xEE);
    av_frame_free(&frame);
}

}  // namespace
