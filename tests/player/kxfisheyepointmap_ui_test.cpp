#include "player/render/kxfisheyepointmap.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "player/render/kxplayerglprogrami420.h"
#include "tests/player/gl_fixtures.h"

// The point mapping against the window-plane shader on Mesa: pictures whose luma encodes the
// column or the row tell where each fragment sampled, and the mapping must land there.
namespace {

using gltest::Picture;
using gltest::Yuv;

const Picture& codedPicture(bool rows) {
    static const Picture byColumn = Picture::make(256, 256, 256, [](int32_t x, int32_t) {
        return Yuv{uint8_t(x), 128, 128};
    });
    static const Picture byRow = Picture::make(256, 256, 256, [](int32_t, int32_t y) {
        return Yuv{uint8_t(y), 128, 128};
    });
    return rows ? byRow : byColumn;
}

// The program as the client draws it, with the lens projection forced after the uniforms are
// uploaded (the client only ever picks projections 0 and 4 from the camera's record).
class ForcedProjection : public KXPlayerGLProgramI420 {
public:
    int32_t projMode = 0;

protected:
    void BindTextures(int32_t program) override {
        KXPlayerGLProgramI420::BindTextures(program);
        const GLint location = programs[static_cast<size_t>(program)].projMode;
        if (location >= 0) {
            gl->glUniform1i(location, projMode);
        }
    }
};

class FisheyePointMapGL : public gltest::GLContextTest {
protected:
    static double decode(const uint8_t* p) { return (gltest::lumaOfGrey(p) + 0.5) / 256.0; }
};

// Over a grid of window points, kx_fisheye_view_to_image with the shader's parameters (radius
// factor = viewPointZ, zoom = sizeOverPointZ, fit by the height) lands within one texel of
// where modes 7 and 8 sampled, for each lens paired with its projection; where the mapping
// writes nothing the shader draws background.
TEST_F(FisheyePointMapGL, MatchesWindowPlaneShader) {
    struct Lens {
        int type;
        int32_t projMode;
    } lenses[] = {{1, 0}, {0, 2}, {2, 1}, {3, 3}};
    struct Pose {
        float alpha, beta, viewPointZ;
    } poses[] = {{-0.5f, 0.7f, 1.0f}, {-1.1f, 4.0f, 0.8f}, {0.3f, -0.4f, 0.6f}};
    useFramebuffer(256, 256);
    for (int32_t mode : {7, 8}) {
        for (const Lens& lens : lenses) {
            for (const Pose& pose : poses) {
                SCOPED_TRACE(testing::Message() << "mode " << mode << " type " << lens.type
                                                << " alpha " << pose.alpha);
                ForcedProjection program;
                program.projMode = lens.projMode;
                program.SetFunctions(gl());
                program.SetAspect(0, 0, 0);
                program.SetViewport(0, 0, 256, 256);
                KXPlayerGLDisplayOption option{};
                option.displayMode = mode;
                {
                    // Each build and draw judged by itself: the test makes 24 of them in a row.
                    const testenv::ProductCall build("KXPlayerGLProgram::BuildProgram");
                    ASSERT_EQ(program.BuildProgram(&option, nullptr, 0), 0);
                }
                // Full range: every level of the 256 codes a place.
                program.SetColourSpace(1, AVCOL_SPC_UNSPECIFIED);
                program.SetWinPlaneView(0, pose.alpha, pose.beta, pose.viewPointZ);
                program.UploadPicture(256, 256, 256, codedPicture(false).planes);
                {
                    const testenv::ProductCall draw("KXPlayerGLProgram::Draw");
                    program.Draw();
                    // Mesa runs the draw when it is flushed: inside, not in the read below.
                    gl()->glFinish();
                }
                const std::vector<uint8_t> columns = readPixels();
                program.UploadPicture(256, 256, 256, codedPicture(true).planes);
                {
                    const testenv::ProductCall draw("KXPlayerGLProgram::Draw");
                    program.Draw();
                    // Mesa runs the draw when it is flushed: inside, not in the read below.
                    gl()->glFinish();
                }
                const std::vector<uint8_t> rows = readPixels();
                const pGLZoome& view = *program.GetView(0);
                float left, width, top, height;
                program.GetTexRect(&left, &width, &top, &height);
                int matched = 0, background = 0;
                for (int y = 5; y < 256; y += 10) {
                    for (int x = 5; x < 256; x += 10) {
                        const float u = (x + 0.5f) / 256;
                        const float v = 1 - (y + 0.5f) / 256;  // rows of the read-back run up
                        float image[2] = {-9, -9};
                        kx_fisheye_view_to_image(u, v, image, lens.type, view.alpha, view.beta,
                                                 mode == 8 ? 1 : 0, view.sizeOverPointZ,
                                                 view.viewPointZ, 1, 2, 1);
                        const bool drawn = pixel(columns, x, y)[3] == 255;
                        if (image[0] == -9) {
                            EXPECT_FALSE(drawn) << x << "," << y;
                            ++background;
                            continue;
                        }
                        const double tx = left + (image[0] + 1) / 2 * width;
                        const double ty = top + (image[1] + 1) / 2 * height;
                        if (tx < 0.01 || tx > 0.99 || ty < 0.01 || ty > 0.99) {
                            continue;  // the edge of the picture
                        }
                        ASSERT_TRUE(drawn) << x << "," << y;
                        EXPECT_NEAR(decode(pixel(columns, x, y)), tx, 1.0 / 256) << x << "," << y;
                        EXPECT_NEAR(decode(pixel(rows, x, y)), ty, 1.0 / 256) << x << "," << y;
                        ++matched;
                    }
                }
                EXPECT_GT(matched, 100);
                (void)background;
            }
        }
    }
}

}  // namespace
