#pragma once

// An OpenGL context on an offscreen surface drawing into a framebuffer object, YUV test pictures
// and read-back helpers for the checks of the video program.

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>

#include <gtest/gtest.h>

#include "support/gui_stall_detector.h"
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "player/render/kxdisplay.h"
#include "player/render/kxplayerglprogram.h"
#include "player/render/kxplayerglprogrami420.h"

namespace gltest {

struct Yuv {
    uint8_t y, u, v;
};

// A planar YUV 4:2:0 picture with rows of `stride` bytes (chroma: stride / 2).
struct Picture {
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;
    std::vector<uint8_t> y, u, v, uv;
    const uint8_t* planes[3] = {nullptr, nullptr, nullptr};
    const uint8_t* nv12[2] = {nullptr, nullptr};

    // Fills every luma sample with f(x, y) and every chroma sample with f at the block's first
    // pixel; the bytes beyond the width get `padding`.
    static Picture make(int32_t width, int32_t height, int32_t stride,
                        const std::function<Yuv(int32_t, int32_t)>& f,
                        Yuv padding = {255, 255, 255}) {
        Picture p;
        p.width = width;
        p.height = height;
        p.stride = stride;
        p.y.assign(static_cast<size_t>(stride) * height, padding.y);
        p.u.assign(static_cast<size_t>(stride / 2) * (height / 2), padding.u);
        p.v.assign(static_cast<size_t>(stride / 2) * (height / 2), padding.v);
        p.uv.assign(static_cast<size_t>(stride) * (height / 2), 0);
        for (int32_t row = 0; row < height; ++row) {
            for (int32_t col = 0; col < width; ++col) {
                p.y[static_cast<size_t>(row) * stride + col] = f(col, row).y;
            }
        }
        for (int32_t row = 0; row < height / 2; ++row) {
            for (int32_t col = 0; col < stride / 2; ++col) {
                const Yuv c = col * 2 < width ? f(col * 2, row * 2) : padding;
                p.u[static_cast<size_t>(row) * (stride / 2) + col] = c.u;
                p.v[static_cast<size_t>(row) * (stride / 2) + col] = c.v;
                p.uv[static_cast<size_t>(row) * stride + col * 2] = c.u;
                p.uv[static_cast<size_t>(row) * stride + col * 2 + 1] = c.v;
            }
        }
        p.planes[0] = p.y.data();
        p.planes[1] = p.u.data();
        p.planes[2] = p.v.data();
        p.nv12[0] = p.y.data();
        p.nv12[1] = p.uv.data();
        return p;
    }
};

// The luma weights of a YCbCr matrix: red and blue (green is the rest).
struct LumaWeights {
    double kr, kb;
};
constexpr LumaWeights kBt601{0.299, 0.114};
constexpr LumaWeights kBt709{0.2126, 0.0722};

// The RGB colour of one YCbCr sample, in 8-bit levels, from the matrix's definition: studio range
// puts black at luma 16 and white at 235 with chroma spanning 16..240, full range spans 0..255.
inline void expectedRgb(Yuv c, double rgb[3], bool fullRange = false,
                        LumaWeights weights = kBt601) {
    const double y = fullRange ? c.y / 255.0 : (c.y - 16) / 219.0;
    const double cb = (c.u - 128) / (fullRange ? 255.0 : 224.0);
    const double cr = (c.v - 128) / (fullRange ? 255.0 : 224.0);
    const double r = y + 2 * (1 - weights.kr) * cr;
    const double b = y + 2 * (1 - weights.kb) * cb;
    const double g = (y - weights.kr * r - weights.kb * b) / (1 - weights.kr - weights.kb);
    const double values[3] = {r, g, b};
    for (int i = 0; i < 3; ++i) {
        rgb[i] = std::min(255.0, std::max(0.0, values[i] * 255.0));
    }
}

// The luma of a grey drawn from a full-range sample with neutral chroma: the inverse of
// expectedRgb for such samples.
inline double lumaOfGrey(const uint8_t* pixel) {
    double black[3], white[3];
    expectedRgb({0, 128, 128}, black, true);
    expectedRgb({255, 128, 128}, white, true);
    const double level = (pixel[0] + pixel[1] + pixel[2]) / 3.0;
    return (level - black[1]) * 255.0 / (white[1] - black[1]);
}

// A 28-byte fisheye record.
inline DisplayInfoFishEye fishEyeRecord(int32_t type, int32_t circle, int32_t calibration,
                                        float invalidRatio, float cx, float cy, float radius) {
    DisplayInfoFishEye record{};
    const int32_t ints[3] = {type, circle, calibration};
    const float floats[4] = {invalidRatio, cx, cy, radius};
    std::memcpy(record.bytes, ints, 12);
    std::memcpy(record.bytes + 12, floats, 16);
    return record;
}

// A big-endian mode followed by native doubles: the view-state record.
inline std::vector<uint8_t> viewState(int32_t mode, const std::vector<double>& values) {
    std::vector<uint8_t> out(4 + values.size() * 8);
    const uint32_t be = __builtin_bswap32(static_cast<uint32_t>(mode));
    std::memcpy(out.data(), &be, 4);
    for (size_t i = 0; i < values.size(); ++i) {
        std::memcpy(out.data() + 4 + i * 8, &values[i], 8);
    }
    return out;
}

// Mesa keeps two small blocks from the first draw of the process that it never frees and whose
// allocation cannot be traced to a library (the leak checker sees no stack beyond the call).
// One draw with the checker looking away, before any check draws, keeps them out of the report.
inline void warmUpDrawing() {
    static const bool done = [] {
#if defined(__SANITIZE_ADDRESS__)
        __lsan_disable();
#endif
        {
            QOffscreenSurface surface;
            surface.create();
            QOpenGLContext context;
            if (context.create() && context.makeCurrent(&surface)) {
                {
                    QOpenGLFramebufferObject fbo(16, 16);
                    fbo.bind();
                    const Picture picture = Picture::make(16, 16, 16, [](int32_t, int32_t) {
                        return Yuv{100, 128, 128};
                    });
                    KXPlayerGLProgramI420 program;
                    program.SetFunctions(context.functions());
                    program.SetViewport(0, 0, 16, 16);
                    KXPlayerGLDisplayOption option{};
                    program.BuildProgram(&option, nullptr, 0);
                    program.UploadPicture(16, 16, 16, picture.planes);
                    program.Draw();
                }
                context.doneCurrent();
            }
        }
#if defined(__SANITIZE_ADDRESS__)
        __lsan_enable();
#endif
        return true;
    }();
    (void)done;
}

class GLContextTest : public ::testing::Test {
protected:
    void SetUp() override {
        testenv::allowSoftwareGlStalls();
        warmUpDrawing();
        surface_.create();
        ASSERT_TRUE(context_.create()) << "no OpenGL context";
        ASSERT_TRUE(context_.makeCurrent(&surface_));
        KXPlayerGLProgram::SetDesktopOpenGL(context_.isOpenGLES() ? 0 : 1);
    }
    void TearDown() override {
        fbo_.reset();
        context_.doneCurrent();
    }

    QOpenGLFunctions* gl() { return context_.functions(); }

    void useFramebuffer(int width, int height) {
        fbo_ = std::make_unique<QOpenGLFramebufferObject>(width, height);
        ASSERT_TRUE(fbo_->bind());
        width_ = width;
        height_ = height;
    }

    // The framebuffer's RGBA pixels, bottom row first.
    std::vector<uint8_t> readPixels() {
        std::vector<uint8_t> pixels(static_cast<size_t>(width_) * height_ * 4);
        gl()->glPixelStorei(GL_PACK_ALIGNMENT, 4);
        gl()->glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    }
    const uint8_t* pixel(const std::vector<uint8_t>& pixels, int x, int y) const {
        return &pixels[(static_cast<size_t>(y) * width_ + x) * 4];
    }

    // Builds a program of the widget's kind for the framebuffer's size.
    template <typename Program>
    std::unique_ptr<Program> makeProgram(int32_t mode, const DisplayInfoFishEye* record = nullptr,
                                         const std::vector<uint8_t>& state = {}) {
        auto program = std::make_unique<Program>();
        program->SetFunctions(gl());
        program->SetAspect(0, 0, 0);
        program->SetViewport(0, 0, width_, height_);
        program->SetWinPlaneProjMode(record);
        KXPlayerGLDisplayOption option{};
        option.displayMode = mode;
        {
            // Judged by itself: a test builds several programs in a row.
            const testenv::ProductCall build("KXPlayerGLProgram::BuildProgram");
            EXPECT_EQ(program->BuildProgram(&option, state.empty() ? nullptr : state.data(),
                                            static_cast<int32_t>(state.size())),
                      0)
                << "mode " << mode;
        }
        return program;
    }

    QOffscreenSurface surface_;
    QOpenGLContext context_;
    std::unique_ptr<QOpenGLFramebufferObject> fbo_;
    int width_ = 0;
    int height_ = 0;
};

}  // namespace gltest
