#include "player/render/kxplayerglprogram.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libavutil/pixfmt.h>
}

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "player/render/kxplayerglprogrami420.h"
#include "player/render/kxplayerglprogramnv12.h"
#include "tests/player/gl_fixtures.h"
#include "tests/support/peer_process.h"
#include "tests/support/test_env.h"
#include "util/base/kxwlog.h"

// The video program drawn by Mesa into a framebuffer object and read back: shaders of every
// mode, colour, crop, the fisheye mappings (with pictures whose luma encodes where each fragment
// sampled), the view layout and state, read-back and snapshot.
namespace {

using gltest::Picture;
using gltest::Yuv;

constexpr double kPi = 3.1415926;

// Luma = column (x-coded) or row (y-coded) of a 256 x 256 picture, neutral chroma.
const Picture& codedPicture(bool rows) {
    static const Picture byColumn = Picture::make(256, 256, 256, [](int32_t x, int32_t) {
        return Yuv{uint8_t(x), 128, 128};
    });
    static const Picture byRow = Picture::make(256, 256, 256, [](int32_t, int32_t y) {
        return Yuv{uint8_t(y), 128, 128};
    });
    return rows ? byRow : byColumn;
}

class GLProgramTest : public gltest::GLContextTest {
protected:
    // Where a pixel sampled the picture, decoded from the two coded pictures' read-backs, and
    // whether it showed the picture at all (background pixels are transparent).
    struct Samples {
        std::vector<uint8_t> columns, rows;
    };
    // The coded pictures are full range, so that every level of the 256 codes a place.
    Samples sample(KXPlayerGLProgram* program) {
        program->SetColourSpace(1, AVCOL_SPC_UNSPECIFIED);
        Samples s;
        program->UploadPicture(256, 256, 256, codedPicture(false).planes);
        program->Draw();
        s.columns = readPixels();
        program->UploadPicture(256, 256, 256, codedPicture(true).planes);
        program->Draw();
        s.rows = readPixels();
        return s;
    }
    static double decode(const uint8_t* p) { return (gltest::lumaOfGrey(p) + 0.5) / 256.0; }
    bool shown(const Samples& s, int x, int y) const { return pixel(s.columns, x, y)[3] == 255; }
    void coordAt(const Samples& s, int x, int y, double* u, double* v) const {
        *u = decode(pixel(s.columns, x, y));
        *v = decode(pixel(s.rows, x, y));
    }
    // The texture coordinate tc of a pixel centre inside a view's quad.
    void tcAt(const pGLZoome& view, int x, int y, double* tx, double* ty) const {
        const double nx = (x + 0.5) / width_ * 2 - 1;
        const double ny = (y + 0.5) / height_ * 2 - 1;
        *tx = (nx - view.x) / view.w;
        *ty = 1 - (ny - view.y) / view.h;
    }
    // The pixel whose centre lies in the view's quad nearest to tc.
    void pixelFor(const pGLZoome& view, double tx, double ty, int* x, int* y) const {
        const double nx = view.x + tx * view.w;
        const double ny = view.y + (1 - ty) * view.h;
        *x = static_cast<int>(std::floor((nx + 1) / 2 * width_));
        *y = static_cast<int>(std::floor((ny + 1) / 2 * height_));
    }
};

// A shader that does not compile, or that compiles and does not link.
class BrokenProgram : public KXPlayerGLProgramI420 {
public:
    explicit BrokenProgram(bool link) : link_(link) {}

protected:
    const char* SamplerDeclarations() const override {
        return link_ ? "uniform sampler2D tex_y;\nvec2 notDefinedAnywhere(vec2 p);\n"
                     : "uniform sampler2D tex_y;\n";
    }
    const char* SamplingCode() const override {
        return link_ ? "tc0 = notDefinedAnywhere(tc0);\nyuv = vec3(texture2D(tex_y, tc0).x);\n"
                     : "yuv = undeclaredName;\n";
    }

private:
    bool link_;
};

}  // namespace

// Every display mode's shaders compile and link on Mesa, with one, two or four programs.
TEST_F(GLProgramTest, AllModesCompileAndLink) {
    useFramebuffer(64, 64);
    for (int32_t mode = 0; mode <= 9; ++mode) {
        auto program = makeProgram<KXPlayerGLProgramI420>(mode);
        const int32_t expected = mode == 2 ? 2 : mode == 6 ? 4 : 1;
        ASSERT_EQ(program->GetProgramCount(), expected) << mode;
        for (int32_t i = 0; i < expected; ++i) {
            EXPECT_NE(program->GetProgramName(i), 0u) << "mode " << mode << " program " << i;
        }
        auto nv12 = makeProgram<KXPlayerGLProgramNV12>(mode);
        EXPECT_NE(nv12->GetProgramName(0), 0u) << "NV12 mode " << mode;
        {
            // Judged by itself, and finished inside: Mesa's software OpenGL compiles the
            // shaders' machine code at their first draw and runs it when the draw is flushed.
            const testenv::ProductCall draw("KXPlayerGLProgram::Draw");
            program->UploadPicture(256, 256, 256, codedPicture(false).planes);
            program->Draw();
            gl()->glFinish();
        }
        EXPECT_EQ(gl()->glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << mode;
    }
}

// A broken shader is logged with the compiler's or linker's text, and its program is not drawn.
TEST_F(GLProgramTest, BrokenShaderLoggedAndNotDrawn) {
    useFramebuffer(32, 32);
    const std::string dir = testenv::makeTempDir("gllog");
    struct Row {
        bool link;
        const char* message;
    };
    for (const Row& row : {Row{false, "GLProgram::Could not compile shader 35632:\n"},
                           Row{true, "GLProgram::Could not link program:\n"}}) {
        const std::string path = dir + "/log" + std::to_string(row.link);
        ASSERT_EQ(KXWLogOpenFile(path.c_str()), 0);
        BrokenProgram program(row.link);
        program.SetFunctions(gl());
        program.SetAspect(0, 0, 0);
        program.SetViewport(0, 0, 32, 32);
        KXPlayerGLDisplayOption option{};
        EXPECT_EQ(program.BuildProgram(&option, nullptr, 0), -1) << row.message;
        EXPECT_EQ(program.GetProgramName(0), 0u);
        KXWLogCloseFile();
        KXWLogReset();
        const std::string log = testenv::readFile(path);
        EXPECT_NE(log.find(row.message), std::string::npos) << log;
        // Only the clear colour (transparent black) where the picture would be.
        gl()->glClearColor(1, 1, 1, 1);
        gl()->glClear(GL_COLOR_BUFFER_BIT);
        program.UploadPicture(256, 256, 256, codedPicture(false).planes);
        program.Draw();
        const std::vector<uint8_t> pixels = readPixels();
        EXPECT_EQ(pixel(pixels, 16, 16)[3], 0) << row.message;
        EXPECT_EQ(pixel(pixels, 16, 16)[0], 0) << row.message;
    }
}

// Mode 0 converts YCbCr to RGB as the picture's range and matrix define it, within 2 levels:
// studio black and white (16, 235) draw 0 and 255, and a program told nothing takes studio-range
// BT.601, what cameras send untagged.
TEST_F(GLProgramTest, ColourConversionMatchesFormula) {
    useFramebuffer(96, 64);
    struct Row {
        const char* name;
        bool told;  // SetColourSpace called
        int32_t fullRange;
        int32_t colorspace;
        gltest::LumaWeights weights;
    };
    const Row rows[] = {
        {"untagged", false, 0, AVCOL_SPC_UNSPECIFIED, gltest::kBt601},
        {"studio BT.601", true, 0, AVCOL_SPC_SMPTE170M, gltest::kBt601},
        {"full BT.601", true, 1, AVCOL_SPC_BT470BG, gltest::kBt601},
        {"studio BT.709", true, 0, AVCOL_SPC_BT709, gltest::kBt709},
        {"full BT.709", true, 1, AVCOL_SPC_BT709, gltest::kBt709},
    };
    const Yuv blocks[6] = {{200, 60, 180}, {90, 200, 100}, {150, 128, 128},
                           {40, 170, 60},  {16, 128, 128}, {235, 128, 128}};
    const Picture picture = Picture::make(
        96, 64, 96, [&](int32_t x, int32_t y) { return blocks[(y / 32) * 3 + x / 32]; });
    for (const Row& row : rows) {
        auto program = makeProgram<KXPlayerGLProgramI420>(0);
        if (row.told) {
            program->SetColourSpace(row.fullRange, row.colorspace);
        }
        program->UploadPicture(96, 64, 96, picture.planes);
        program->Draw();
        const std::vector<uint8_t> pixels = readPixels();
        for (int block = 0; block < 6; ++block) {
            // Block rows count from the top; framebuffer rows from the bottom.
            const int x = (block % 3) * 32 + 16;
            const int y = 63 - ((block / 3) * 32 + 16);
            double rgb[3];
            gltest::expectedRgb(blocks[block], rgb, row.fullRange != 0, row.weights);
            const uint8_t* p = pixel(pixels, x, y);
            for (int c = 0; c < 3; ++c) {
                EXPECT_NEAR(p[c], rgb[c], 2.0)
                    << row.name << " block " << block << " channel " << c;
            }
            EXPECT_EQ(p[3], 255);
        }
    }
}

// The bytes beyond the picture width never show, and the picture is not stretched to hide them:
// its last column takes its own share of the width.
TEST_F(GLProgramTest, StridePaddingNotShown) {
    // Wide enough that the last column's fragments sample the picture's last column at its very
    // edge, where filtering would blend in the padding beyond it.
    useFramebuffer(640, 32);
    const Picture picture = Picture::make(
        60, 32, 64,
        [](int32_t x, int32_t) {
            return Yuv{uint8_t(x == 59 ? 60 : 20), 128, 128};
        },
        Yuv{255, 128, 128});
    auto program = makeProgram<KXPlayerGLProgramI420>(0);
    program->UploadPicture(60, 32, 64, picture.planes);
    float left, width, top, height;
    program->GetTexRect(&left, &width, &top, &height);
    EXPECT_FLOAT_EQ(width, 60.0f / 64.0f);
    EXPECT_FLOAT_EQ(left, 0.0f);
    program->Draw();
    const std::vector<uint8_t> pixels = readPixels();
    double last[3];
    gltest::expectedRgb({60, 128, 128}, last);
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 640; ++x) {
            ASSERT_LE(pixel(pixels, x, y)[1], last[1] + 2) << x << "," << y;
        }
        // The last column spans the last 640 / 60 pixels; the right half of it (past its
        // centre) shows its own level undiluted.
        for (int x = 640 - 5; x < 640; ++x) {
            ASSERT_NEAR(pixel(pixels, x, y)[1], last[1], 2.0) << x << "," << y;
        }
    }
}

// The fisheye record crops the picture to the image circle and sets the window-plane lens.
TEST_F(GLProgramTest, FishEyeRecordCropAndLens) {
    useFramebuffer(64, 64);
    struct Row {
        const char* name;
        int32_t w, h;
        DisplayInfoFishEye record;
        float left, width, top, height;  // expected texture rectangle
        float aspect;                    // expected height over width of the shown area
        int32_t projMode;
        float coefficient;
    };
    const Row rows[] = {
        {"circle inside", 256, 256, gltest::fishEyeRecord(1, 1, 0, 0, 0.5f, 0.5f, 0.4f), 26 / 256.f,
         204 / 256.f, 26 / 256.f, 204 / 256.f, 1.0f, 0, 1.0f},
        {"circle cut, centre low", 320, 240, gltest::fishEyeRecord(1, 0, 0, 0, 0.5f, 0.6f, 0.4375f),
         20 / 320.f, 280 / 320.f, 48 / 240.f, 192 / 240.f, 192 * 0.5625f * 320 / (240 * 280.f), 4,
         0.5f},
        {"circle cut, centre high", 320, 240,
         gltest::fishEyeRecord(1, 0, 0, 0, 0.5f, 0.4f, 0.4375f), 20 / 320.f, 280 / 320.f, 0.f,
         192 / 240.f, 192 * 0.5625f * 320 / (240 * 280.f), 4, 0.5f},
        {"calibrated margins", 320, 240, gltest::fishEyeRecord(1, 1, 1, 0.125f, 0, 0, 0),
         40 / 320.f, 240 / 320.f, 40 / 240.f, 160 / 240.f, 1.0f, 0, 1.0f},
        {"no lens record", 320, 240, gltest::fishEyeRecord(0, 1, 1, 0.1f, 0.5f, 0.5f, 0.4f), 0.f,
         1.f, 0.f, 1.f, 0.75f, 0, 1.0f},
    };
    for (const Row& row : rows) {
        auto program = makeProgram<KXPlayerGLProgramI420>(8, &row.record);
        const Picture picture = Picture::make(row.w, row.h, row.w, [](int32_t, int32_t) {
            return Yuv{100, 128, 128};
        });
        program->UploadPicture(row.w, row.h, row.w, picture.planes);
        float left, width, top, height;
        program->GetTexRect(&left, &width, &top, &height);
        EXPECT_NEAR(left, row.left, 1e-6) << row.name;
        EXPECT_NEAR(width, row.width, 1e-6) << row.name;
        EXPECT_NEAR(top, row.top, 1e-6) << row.name;
        EXPECT_NEAR(height, row.height, 1e-6) << row.name;
        EXPECT_NEAR(program->GetHeightOverWidthOfVideo(), row.aspect, 1e-6) << row.name;
        EXPECT_EQ(program->GetView(0)->projMode, row.projMode) << row.name;
        EXPECT_FLOAT_EQ(program->GetView(0)->coefficient, row.coefficient) << row.name;
    }
}

// Pictures larger than the largest texture are halved to even sizes and still drawn right.
TEST_F(GLProgramTest, LargePictureHalved) {
    useFramebuffer(32, 32);
    GLint maxSize = 0;
    gl()->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    ASSERT_GT(maxSize, 0);
    const int32_t stride = maxSize + 68;
    const int32_t width = maxSize + 58;
    const Yuv colour{150, 90, 170};
    const Picture picture = Picture::make(
        width, 6, stride, [&](int32_t, int32_t) { return colour; }, colour);
    auto program = makeProgram<KXPlayerGLProgramI420>(0);
    program->UploadPicture(width, 6, stride, picture.planes);
    int32_t w, h, s;
    program->GetPictureSize(&w, &h, &s);
    EXPECT_EQ(w, (width / 2) & ~1);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(s, (stride / 2) & ~1);
    EXPECT_LE(s, maxSize);
    program->Draw();
    const std::vector<uint8_t> pixels = readPixels();
    double rgb[3];
    gltest::expectedRgb(colour, rgb);
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(pixel(pixels, 16, 16)[c], rgb[c], 2.0) << c;
    }
}

// The I420 and NV12 programs draw the same picture within one level.
TEST_F(GLProgramTest, I420AndNV12Agree) {
    useFramebuffer(96, 64);
    const Picture picture = Picture::make(96, 64, 96, [](int32_t x, int32_t y) {
        return Yuv{uint8_t(x * 2 + 30), uint8_t(60 + y * 2), uint8_t(200 - x)};
    });
    for (int32_t mode : {0, 8}) {
        auto i420 = makeProgram<KXPlayerGLProgramI420>(mode);
        i420->UploadPicture(96, 64, 96, picture.planes);
        i420->Draw();
        const std::vector<uint8_t> a = readPixels();
        auto nv12 = makeProgram<KXPlayerGLProgramNV12>(mode);
        nv12->UploadPicture(96, 64, 96, picture.nv12);
        nv12->Draw();
        const std::vector<uint8_t> b = readPixels();
        int worst = 0;
        for (size_t i = 0; i < a.size(); ++i) {
            worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
        }
        EXPECT_LE(worst, 1) << "mode " << mode;
    }
}

// Mode 1 samples the rim of the circle at angle fAngle at the strip's top-left corner, and the
// panorama mapping everywhere else.
TEST_F(GLProgramTest, PanoramaStripMapping) {
    useFramebuffer(256, 256);
    const double angle = 2.0;
    const auto state = gltest::viewState(1, {0, 0, 0, 0, 0, 0, angle});
    auto program = makeProgram<KXPlayerGLProgramI420>(1, nullptr, state);
    const Samples s = sample(program.get());
    const pGLZoome& view = *program->GetView(0);
    ASSERT_GT(view.w, 0);
    int cx, cy;
    pixelFor(view, 0.001, 0.001, &cx, &cy);
    ++cx;  // the first pixel whose centre is inside the quad
    --cy;
    double u, v;
    coordAt(s, cx, cy, &u, &v);
    EXPECT_NEAR(u, 0.5 + 0.5 * std::cos(angle), 0.02);
    EXPECT_NEAR(v, 0.5 + 0.5 * std::sin(angle), 0.02);
    for (double tx : {0.1, 0.35, 0.6, 0.85}) {
        for (double ty : {0.2, 0.5, 0.8}) {
            int x, y;
            pixelFor(view, tx, ty, &x, &y);
            double ax, ay;
            tcAt(view, x, y, &ax, &ay);
            const double theta = 2 * kPi * ax + angle;
            const double rho = (1 - 0.8 * ay) / 2;
            coordAt(s, x, y, &u, &v);
            EXPECT_NEAR(u, 0.5 + rho * std::cos(theta), 0.012) << tx << "," << ty;
            EXPECT_NEAR(v, 0.5 + rho * std::sin(theta), 0.012) << tx << "," << ty;
        }
    }
}

// In the window-plane modes with alpha = beta = 0 and viewPointZ 1 the screen centre samples the
// circle's centre; rays that look backwards or miss the sphere are background.
TEST_F(GLProgramTest, WinPlaneAxisAndBackground) {
    // An odd size puts one pixel centre exactly on the screen centre.
    useFramebuffer(255, 255);
    struct Row {
        const char* name;
        int32_t mode;
        std::vector<double> state;
    };
    const Row rows[] = {
        {"mode 7", 7, {}},
        {"mode 8", 8, {}},
        {"mode 6, level views", 6, {0, 0, 2, 1, 0, 0, 2, 1, 0, 0, 2, 1, 0, 0, 2, 1}},
        {"mode 8, far eye", 8, {0, 0, 2, 2}},
    };
    for (const Row& row : rows) {
        const auto state =
            row.state.empty() ? std::vector<uint8_t>{} : gltest::viewState(row.mode, row.state);
        auto program = makeProgram<KXPlayerGLProgramI420>(row.mode, nullptr, state);
        const Samples s = sample(program.get());
        for (int32_t i = 0; i < program->GetProgramCount(); ++i) {
            const pGLZoome& view = *program->GetView(i);
            int x, y;
            pixelFor(view, 0.5, 0.5, &x, &y);
            ASSERT_TRUE(shown(s, x, y)) << row.name << " view " << i;
            double u, v;
            coordAt(s, x, y, &u, &v);
            EXPECT_NEAR(u, 0.5, 0.012) << row.name << " view " << i;
            EXPECT_NEAR(v, 0.5, 0.012) << row.name << " view " << i;
            // The corners: z4 >= 0 at viewPointZ 1, delta < 0 at viewPointZ 2.
            pixelFor(view, 0.01, 0.01, &x, &y);
            EXPECT_FALSE(shown(s, x + 1, y - 1)) << row.name << " view " << i;
        }
    }
}

// Mode 5 looks through the fixed lens constants; points beyond the picture are background.
TEST_F(GLProgramTest, LensCorrectedMapping) {
    useFramebuffer(256, 256);
    auto program = makeProgram<KXPlayerGLProgramI420>(5);
    const Samples s = sample(program.get());
    const pGLZoome& view = *program->GetView(0);
    int checked = 0, background = 0;
    for (int y = 8; y < 256; y += 24) {
        for (int x = 8; x < 256; x += 24) {
            double tx, ty;
            tcAt(view, x, y, &tx, &ty);
            const double cx = (tx - 0.538893) / 0.331095, cy = (ty - 0.476102) / 0.331699;
            const double d = std::sqrt(cx * cx + cy * cy);
            double ex, ey;
            if (d * d < 0.0001) {
                ex = 1.2 * (tx - 0.538893) + 0.538893;
                ey = 1.2 * (ty - 0.476102) + 0.476102;
            } else {
                const double t = std::atan(d);
                const double td = t - 0.00712683 * std::pow(t, 3) - 0.00954012 * std::pow(t, 5) +
                                  0.00416203 * std::pow(t, 7) - 0.00246566 * std::pow(t, 9);
                ex = td * cx / d * 0.331095 * 1.2 + 0.538893;
                ey = td * cy / d * 0.331699 * 1.2 + 0.476102;
            }
            const bool inside = ex > 0.01 && ex < 0.99 && ey > 0.01 && ey < 0.99;
            const bool outside = ex < -0.01 || ex > 1.01 || ey < -0.01 || ey > 1.01;
            if (inside) {
                ASSERT_TRUE(shown(s, x, y)) << x << "," << y;
                double u, v;
                coordAt(s, x, y, &u, &v);
                EXPECT_NEAR(u, ex, 0.012) << x << "," << y;
                EXPECT_NEAR(v, ey, 0.012) << x << "," << y;
                ++checked;
            } else if (outside) {
                EXPECT_FALSE(shown(s, x, y)) << x << "," << y;
                ++background;
            }
        }
    }
    EXPECT_GT(checked, 20);
    // The lens maps the whole quad inside the picture: nothing outside was seen.
    EXPECT_EQ(background, 0);
}

// Mode 2 draws two strips 0.995 high with a 0.01 gap; mode 6 four quadrants with a 0.01 x S gap.
TEST_F(GLProgramTest, StripAndQuadrantLayout) {
    useFramebuffer(800, 400);  // S = 0.5
    auto strips = makeProgram<KXPlayerGLProgramI420>(2);
    ASSERT_EQ(strips->GetProgramCount(), 2);
    const Samples s = sample(strips.get());
    const pGLZoome* top = strips->GetView(0);
    const pGLZoome* bottom = strips->GetView(1);
    EXPECT_FLOAT_EQ(top->y, 0.005f);
    EXPECT_FLOAT_EQ(top->h, 0.995f);
    EXPECT_FLOAT_EQ(bottom->y, -1.0f);
    EXPECT_FLOAT_EQ(bottom->h, 0.995f);
    EXPECT_NEAR(top->y - (bottom->y + bottom->h), 0.01f, 1e-6);
    for (int x : {10, 400, 790}) {
        EXPECT_TRUE(shown(s, x, 300)) << x;
        EXPECT_TRUE(shown(s, x, 100)) << x;
        EXPECT_TRUE(shown(s, x, 202)) << x;
        EXPECT_TRUE(shown(s, x, 197)) << x;
        // The gap: two pixel rows around y = 0.
        EXPECT_FALSE(shown(s, x, 199)) << x;
        EXPECT_FALSE(shown(s, x, 200)) << x;
    }

    const auto level = gltest::viewState(6, {0, 0, 2, 1, 0, 0, 2, 1, 0, 0, 2, 1, 0, 0, 2, 1});
    auto quads = makeProgram<KXPlayerGLProgramI420>(6, nullptr, level);
    ASSERT_EQ(quads->GetProgramCount(), 4);
    const Samples q = sample(quads.get());
    const float gap = 0.01f * 0.5f;
    const float expected[4][2] = {{-1, 0.005f}, {gap / 2, 0.005f}, {-1, -1}, {gap / 2, -1}};
    for (int i = 0; i < 4; ++i) {
        const pGLZoome* view = quads->GetView(i);
        EXPECT_FLOAT_EQ(view->x, expected[i][0]) << i;
        EXPECT_FLOAT_EQ(view->y, expected[i][1]) << i;
        EXPECT_FLOAT_EQ(view->w, (2 - gap) / 2) << i;
        EXPECT_FLOAT_EQ(view->h, 0.995f) << i;
        EXPECT_FLOAT_EQ(view->heightOverWidthOfScreen, 0.5f) << i;
    }
    // The quadrant centres show the picture. The gap is 0.005 in normalised units horizontally
    // and 0.01 vertically: two pixels each here.
    for (int x : {200, 600}) {
        for (int y : {100, 300}) {
            EXPECT_TRUE(shown(q, x, y)) << x << "," << y;
        }
    }
    EXPECT_NEAR(gap * 800 / 2, 0.01f * 400 / 2, 1e-4);
}

// View-state sizes by mode, the record's layout, and what a restore refuses.
TEST_F(GLProgramTest, ViewStateRecord) {
    useFramebuffer(64, 64);
    const int32_t sizes[11] = {52, 60, 20, 12, 52, 4, 132, 36, 36, 52, 4};
    for (int32_t mode = 0; mode <= 10; ++mode) {
        auto program = makeProgram<KXPlayerGLProgramI420>(mode);
        EXPECT_EQ(program->GetViewStateSize(), sizes[mode]) << mode;
        std::vector<uint8_t> saved(static_cast<size_t>(sizes[mode]) + 8, 0xEE);
        EXPECT_EQ(program->SaveViewState(saved.data()), sizes[mode]);
        EXPECT_EQ(saved[static_cast<size_t>(sizes[mode])], 0xEE) << mode;  // nothing past it
        uint32_t be = 0;
        std::memcpy(&be, saved.data(), 4);
        EXPECT_EQ(static_cast<int32_t>(__builtin_bswap32(be)), mode);
    }
    // Mode 8's doubles are alpha, beta, sizeOverPointZ, viewPointZ; a round trip keeps them.
    const auto state = gltest::viewState(8, {-0.25, 1.0, 1.5, 0.75});
    auto program = makeProgram<KXPlayerGLProgramI420>(8, nullptr, state);
    EXPECT_FLOAT_EQ(program->GetView(0)->alpha, -0.25f);
    EXPECT_FLOAT_EQ(program->GetView(0)->beta, 1.0f);
    EXPECT_FLOAT_EQ(program->GetView(0)->sizeOverPointZ, 1.5f);
    EXPECT_FLOAT_EQ(program->GetView(0)->viewPointZ, 0.75f);
    std::vector<uint8_t> saved(36);
    program->SaveViewState(saved.data());
    EXPECT_EQ(saved, state);
    // Another mode's state, or a wrong size, is ignored.
    EXPECT_EQ(program->RestoreViewState(gltest::viewState(7, {-0.5, 2, 1, 0.5}).data(), 36), -1);
    auto truncated = gltest::viewState(8, {-0.5, 2, 1});
    EXPECT_EQ(program->RestoreViewState(truncated.data(), static_cast<int32_t>(truncated.size())),
              -1);
    EXPECT_FLOAT_EQ(program->GetView(0)->alpha, -0.25f);
    auto other = makeProgram<KXPlayerGLProgramI420>(7, nullptr, state);
    EXPECT_FLOAT_EQ(other->GetView(0)->alpha, 0.0f);
    EXPECT_FLOAT_EQ(other->GetView(0)->viewPointZ, 1.0f);
    // The widget's parcel: size + 4 bytes or nothing at all.
    std::vector<uint8_t> parcel(40, 0xAB);
    int32_t length = -7;
    EXPECT_EQ(program->WriteViewStateParcel(parcel.data(), 39, &length), -1);
    EXPECT_EQ(length, -7);
    EXPECT_EQ(parcel, std::vector<uint8_t>(40, 0xAB));
    EXPECT_EQ(program->WriteViewStateParcel(parcel.data(), 40, &length), 0);
    EXPECT_EQ(length, 40);
    EXPECT_EQ(parcel[3], 36);
    EXPECT_EQ(std::vector<uint8_t>(parcel.begin() + 4, parcel.end()), state);
}

// A zoomed single view keeps its zoom and centre when the window changes shape.
TEST_F(GLProgramTest, ZoomedViewKeepsCentreAcrossResize) {
    useFramebuffer(256, 256);
    // A 16:9 picture in a square window: the unzoomed quad is 2 x 1.125; three times zoomed,
    // centred at (0.5, 0.3).
    const Picture picture = Picture::make(320, 180, 320, [](int32_t, int32_t) {
        return Yuv{100, 128, 128};
    });
    auto program = std::make_unique<KXPlayerGLProgramI420>();
    program->SetFunctions(gl());
    program->SetAspect(1, 0, 0);
    program->SetViewport(0, 0, 256, 256);
    program->UploadPicture(320, 180, 320, picture.planes);
    const auto state = gltest::viewState(0, {2, 1.125, 0.5 - 3, 0.3 - 1.6875, 6, 3.375});
    KXPlayerGLDisplayOption option{};
    ASSERT_EQ(program->BuildProgram(&option, state.data(), 52), 0);
    const pGLZoome* view = program->GetView(0);
    EXPECT_NEAR(view->w / view->baseW, 3, 1e-4);
    EXPECT_NEAR(view->x + view->w / 2, 0.5, 1e-4);
    EXPECT_NEAR(view->y + view->h / 2, 0.3, 1e-4);
    program->SetViewport(0, 0, 512, 256);
    view = program->GetView(0);
    EXPECT_NEAR(view->baseW, 2 * 0.5 / 0.5625, 1e-4);  // narrowed for the wide window
    EXPECT_NEAR(view->baseH, 2, 1e-4);
    EXPECT_NEAR(view->w / view->baseW, 3, 1e-4);
    EXPECT_NEAR(view->x + view->w / 2, 0.5, 1e-4);
    EXPECT_NEAR(view->y + view->h / 2, 0.3, 1e-4);
    EXPECT_FLOAT_EQ(view->vertexCoords[0], view->x);
    EXPECT_FLOAT_EQ(view->vertexCoords[7], view->y + view->h);
}

// A decoded picture that must be converted before upload (deeper samples) keeps its colours at
// an odd width, whose chroma rows are half a sample longer than half the luma rows, and a 4:4:4
// picture keeps a chroma of its own in every column.
TEST_F(GLProgramTest, DecodedPicturesOfOtherLayouts) {
    constexpr int32_t kW = 63;
    constexpr int32_t kH = 32;
    useFramebuffer(kW, kH);
    // Each column's colour: a band of four columns of one colour, then another.
    const Yuv colours[2] = {{180, 60, 200}, {70, 200, 90}};
    struct Row {
        const char* name;
        AVPixelFormat format;
        int32_t band;  // columns of one colour
    };
    const Row rows[] = {
        {"4:2:0, 10-bit, odd width", AV_PIX_FMT_YUV420P10LE, 4},
        {"4:4:4, every column", AV_PIX_FMT_YUV444P, 1},
    };
    for (const Row& row : rows) {
        AVFrame* frame = av_frame_alloc();
        frame->format = row.format;
        frame->width = kW;
        frame->height = kH;
        ASSERT_EQ(av_frame_get_buffer(frame, 0), 0);
        const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(row.format);
        const int bytes = d->comp[0].step;  // 1 or 2 bytes per sample
        const int shift = d->comp[0].depth - 8;
        for (int plane = 0; plane < 3; ++plane) {
            const int sx = plane == 0 ? 0 : d->log2_chroma_w;
            const int sy = plane == 0 ? 0 : d->log2_chroma_h;
            for (int y = 0; y < (kH + (1 << sy) - 1) >> sy; ++y) {
                for (int x = 0; x < (kW + (1 << sx) - 1) >> sx; ++x) {
                    const Yuv c = colours[((x << sx) / row.band) % 2];
                    const int value = (plane == 0 ? c.y : plane == 1 ? c.u : c.v) << shift;
                    uint8_t* at = frame->data[plane] + y * frame->linesize[plane] + x * bytes;
                    at[0] = static_cast<uint8_t>(value & 0xFF);
                    if (bytes == 2) {
                        at[1] = static_cast<uint8_t>(value >> 8);
                    }
                }
            }
        }
        auto program = makeProgram<KXPlayerGLProgramI420>(0);
        program->UploadFrame(frame, kW, kH);
        program->Draw();
        av_frame_free(&frame);
        const std::vector<uint8_t> pixels = readPixels();
        for (int x = 0; x < kW; ++x) {
            // Luma and chroma of a column agree only away from a band's edge when the chroma
            // is shared by two columns.
            if (row.band > 1 && (x % row.band == 0 || x % row.band == row.band - 1)) {
                continue;
            }
            double rgb[3];
            gltest::expectedRgb(colours[(x / row.band) % 2], rgb);
            for (int y : {2, kH / 2, kH - 3}) {
                for (int c = 0; c < 3; ++c) {
                    ASSERT_NEAR(pixel(pixels, x, y)[c], rgb[c], 3.0)
                        << row.name << " column " << x << " row " << y << " channel " << c;
                }
            }
        }
    }
}

// A picture the program cannot convert fails its upload and leaves no texture behind; the
// same picture with its format and size set goes up.
TEST_F(GLProgramTest, AnUploadThatCannotBeConvertedFails) {
    constexpr int32_t kW = 64;
    constexpr int32_t kH = 32;
    useFramebuffer(kW, kH);
    std::vector<uint8_t> yuv(kW * kH * 3 / 2, 128);
    struct Row {
        const char* name;
        int format;
        int32_t width;
        int32_t height;
        bool planes;
        int result;
    };
    const Row rows[] = {
        {"format and size never set", AV_PIX_FMT_NONE, 0, 0, true, -1},
        {"no planes", AV_PIX_FMT_YUV420P, kW, kH, false, -1},
        {"a 4:2:0 picture", AV_PIX_FMT_YUV420P, kW, kH, true, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        AVFrame* frame = av_frame_alloc();
        frame->format = row.format;
        frame->width = row.width;
        frame->height = row.height;
        if (row.planes) {
            frame->data[0] = yuv.data();
            frame->data[1] = yuv.data() + kW * kH;
            frame->data[2] = yuv.data() + kW * kH * 5 / 4;
            frame->linesize[0] = kW;
            frame->linesize[1] = kW / 2;
            frame->linesize[2] = kW / 2;
        }
        auto program = makeProgram<KXPlayerGLProgramI420>(0);
        EXPECT_EQ(program->UploadFrame(frame, kW, kH), row.result);
        EXPECT_EQ(program->IsTextureReady() != 0, row.result == 0);
        for (auto& plane : frame->data) {
            plane = nullptr;
        }
        av_frame_free(&frame);
    }
}

// The program's own read-back equals what the same draw leaves in the framebuffer.
TEST_F(GLProgramTest, ReadBackEqualsFramebuffer) {
    useFramebuffer(64, 48);
    const Picture picture = Picture::make(64, 48, 64, [](int32_t x, int32_t y) {
        return Yuv{uint8_t(x * 3 + 20), uint8_t(100 + y), uint8_t(150 - x)};
    });
    auto program = makeProgram<KXPlayerGLProgramI420>(0);
    program->UploadPicture(64, 48, 64, picture.planes);
    program->Draw();
    const std::vector<uint8_t> framebuffer = readPixels();
    std::vector<uint8_t> readBack(framebuffer.size(), 0);
    ASSERT_EQ(program->RenderToFramebuffer(0, 0, 64, 48, readBack.data()), 0);
    EXPECT_EQ(readBack, framebuffer);
    // The framebuffer of the caller is bound again afterwards.
    GLint bound = 0;
    gl()->glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(static_cast<GLuint>(bound), fbo_->handle());
}

// The snapshot is a JPEG that ffprobe reads at the viewport's size, from either source.
TEST_F(GLProgramTest, SnapshotIsJpegOfViewportSize) {
    useFramebuffer(96, 64);
    const Picture picture = Picture::make(96, 64, 96, [](int32_t x, int32_t) {
        return Yuv{uint8_t(x * 2), 90, 160};
    });
    auto program = makeProgram<KXPlayerGLProgramI420>(0);
    program->UploadPicture(96, 64, 96, picture.planes);
    program->Draw();
    const std::string dir = testenv::makeTempDir("glshot");
    for (int fromFramebuffer : {0, 1}) {
        const std::string path = dir + "/shot" + std::to_string(fromFramebuffer) + ".jpg";
        ASSERT_EQ(program->SaveSnapshot(0, 0, 96, 64, path.c_str(), fromFramebuffer), 0);
        const testenv::ProcessResult probe = testenv::runProcess(
            {"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
             "stream=codec_name,width,height", "-of", "csv=p=0", path});
        ASSERT_EQ(probe.exitCode, 0) << probe.err;
        EXPECT_EQ(probe.out, "mjpeg,96,64\n") << fromFramebuffer;
    }
}

// The RGB to YUV conversion of the snapshot: top-down rows from GL's bottom-up ones.
TEST(GLSnapshotConversion, RgbToYuvRowsFlipped) {
    // Two rows of two pixels, bottom row first: bottom white, top red.
    const uint8_t rgba[16] = {255, 255, 255, 255, 255, 255, 255, 255,
                              255, 0,   0,   255, 255, 0,   0,   255};
    uint8_t y[4] = {}, u[1] = {}, v[1] = {};
    KXWRgb32ToYuv420(rgba, 2, 2, y, 2, u, 1, v, 1);
    EXPECT_EQ(y[0], 82);   // red: 0.257 * 255 + 16, rounded
    EXPECT_EQ(y[2], 235);  // white
    // The chroma of the block is that of its last pixel written: white.
    EXPECT_EQ(u[0], 128);
    EXPECT_EQ(v[0], 128);
}
