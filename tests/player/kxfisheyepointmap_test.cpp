#include "player/render/kxfisheyepointmap.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr float kNotWritten = 12345.0f;

struct RoundTrip {
    int forwardType;
    int inverseType;
    int fit;
    float width, height;
};

}  // namespace

// A view point taken to the picture and back lands on itself when the inverse undoes the forward
// lens model (orthographic 2/2, equidistant forward 1 with inverse 0, equisolid 0 with 1).
TEST(FisheyePointMap, ViewImageViewRoundTrip) {
    const RoundTrip cases[] = {
        {2, 2, 0, 16, 9}, {1, 0, 0, 16, 9}, {0, 1, 0, 16, 9},
        {2, 2, 1, 4, 3},  {1, 0, 2, 9, 16}, {2, 2, 0, 9, 16},
    };
    const float angles[][2] = {{0, 0}, {-0.6f, 0.4f}, {-1.2f, 2.5f}};
    for (const RoundTrip& c : cases) {
        for (const auto& a : angles) {
            for (int rotateAboutY = 0; rotateAboutY < 2; ++rotateAboutY) {
                for (float u = 0.1f; u < 0.95f; u += 0.2f) {
                    for (float v = 0.1f; v < 0.95f; v += 0.2f) {
                        float image[2] = {kNotWritten, kNotWritten};
                        kx_fisheye_view_to_image(u, v, image, c.forwardType, a[0], a[1],
                                                 rotateAboutY, 1.0f, 1.0f, c.width, c.fit,
                                                 c.height);
                        if (image[0] == kNotWritten) {
                            continue;  // the ray looks backwards after the turn
                        }
                        float view[2] = {kNotWritten, kNotWritten};
                        kx_fisheye_image_to_view(image, view, c.inverseType, a[0], a[1],
                                                 rotateAboutY, 1.0f, 1.0f, c.width, c.fit,
                                                 c.height);
                        SCOPED_TRACE(testing::Message() << "type " << c.forwardType << " fit "
                                                        << c.fit << " u " << u << " v " << v);
                        // Single precision throughout; near the lens rim the arc sine
                        // magnifies the rounding to some 1e-5.
                        EXPECT_NEAR(view[0], u, 1e-4);
                        EXPECT_NEAR(view[1], v, 1e-4);
                    }
                }
            }
        }
    }
}

// The straight-ahead view point maps to the lens centre for every lens type, and a point off the
// centre lands at the radius each lens model gives for its angle.
TEST(FisheyePointMap, LensModelsRadii) {
    // A point of the sphere at 60 degrees from the axis (R = 1).
    const float theta = 1.04719755f;
    const float sphere[3] = {std::sin(theta), 0, -std::cos(theta)};
    const float expected[5] = {std::sqrt(2.0f) * std::sin(theta / 2), theta * 0.636619772f,
                               std::sin(theta), std::tan(theta / 2),
                               0.7f * std::tan(theta / 2) + 0.3f * theta * 0.636619772f};
    for (int type = 0; type < 5; ++type) {
        float image[2] = {kNotWritten, kNotWritten};
        EXPECT_EQ(kx_fisheye_sphere_to_image(sphere, image, type, 1.0f), 0);
        EXPECT_NEAR(image[0], expected[type], 1e-6) << type;
        EXPECT_NEAR(image[1], 0.0f, 1e-7) << type;
        float centre[2] = {kNotWritten, kNotWritten};
        kx_fisheye_view_to_image(0.5f, 0.5f, centre, type, 0, 0, 0, 1, 1, 16, 0, 9);
        EXPECT_NEAR(centre[0], 0.0f, 1e-6) << type;
        EXPECT_NEAR(centre[1], 0.0f, 1e-6) << type;
    }
    // An unknown type writes nothing.
    float image[2] = {kNotWritten, kNotWritten};
    EXPECT_EQ(kx_fisheye_sphere_to_image(sphere, image, 5, 1.0f), 0);
    EXPECT_EQ(image[0], kNotWritten);
}

// A ray that misses the sphere, or that points backwards after the turn, writes no picture point.
TEST(FisheyePointMap, MissOrBackwardsWritesNothing) {
    float sphere[3];
    // With R = 2 the viewer stands outside a sphere of radius 0.5: a ray far off the axis misses.
    EXPECT_EQ(kx_fisheye_view_to_sphere(0.99f, 0.99f, sphere, 2 * 2.0f, 2.0f, 16, 0, 9), 0);
    EXPECT_EQ(kx_fisheye_view_to_sphere(0.5f, 0.5f, sphere, 2 * 2.0f, 2.0f, 16, 0, 9), 1);
    float image[2] = {kNotWritten, kNotWritten};
    kx_fisheye_view_to_image(0.99f, 0.99f, image, 2, 0, 0, 0, 2.0f, 2.0f, 16, 0, 9);
    EXPECT_EQ(image[0], kNotWritten);
    EXPECT_EQ(image[1], kNotWritten);
    // Tilted by a half turn, the centre ray points backwards.
    kx_fisheye_view_to_image(0.5f, 0.5f, image, 2, 3.14159265f, 0, 0, 1, 1, 16, 0, 9);
    EXPECT_EQ(image[0], kNotWritten);
    // Not tilted, it is written.
    kx_fisheye_view_to_image(0.5f, 0.5f, image, 2, 0, 0, 0, 1, 1, 16, 0, 9);
    EXPECT_NE(image[0], kNotWritten);
}

// Picture points outside the lens circle give -1 and no sphere point; inside they lie on the
// sphere in front of the viewer.
TEST(FisheyePointMap, ImageToSphereOutsideCircle) {
    struct Case {
        float x, y;
        int type;
        int result;
    } cases[] = {
        {1.2f, 0, 2, -1}, {0.8f, 0.8f, 2, -1}, {0.5f, 0.5f, 2, 0},
        {1.6f, 0, 1, -1}, {0.9f, 0.1f, 1, 0},  {0.3f, -0.4f, 0, 0},
    };
    for (const Case& c : cases) {
        float sphere[3] = {kNotWritten, kNotWritten, kNotWritten};
        const float image[2] = {c.x, c.y};
        EXPECT_EQ(kx_fisheye_image_to_sphere(sphere, image, c.type, 1.0f), c.result) << c.x;
        if (c.result == 0) {
            EXPECT_LT(sphere[2], 0);
            EXPECT_NEAR(sphere[0] * sphere[0] + sphere[1] * sphere[1] + sphere[2] * sphere[2], 1,
                        1e-5);
        } else {
            EXPECT_EQ(sphere[0], kNotWritten);
        }
    }
}

// rotate and unrotate undo each other about both second axes, also at quarter turns.
TEST(FisheyePointMap, RotateUnrotate) {
    const float point[3] = {0.3f, -0.5f, -0.81f};
    const float angles[][2] = {{0, 0}, {1.5707963f, 0}, {0, 1.5707963f}, {-0.7f, 2.2f}};
    for (const auto& a : angles) {
        for (int flag = 0; flag < 2; ++flag) {
            float turned[3], back[3];
            kx_fisheye_rotate(a[0], a[1], point, turned, flag);
            kx_fisheye_unrotate(a[0], a[1], turned, back, flag);
            for (int i = 0; i < 3; ++i) {
                EXPECT_NEAR(back[i], point[i], 1e-6) << a[0] << " " << a[1] << " " << flag;
            }
        }
    }
    // A quarter tilt about x takes the forward axis (0, 0, -1) to (0, 1, 0).
    const float forward[3] = {0, 0, -1};
    float out[3];
    kx_fisheye_rotate(1.5707963f, 0, forward, out, 0);
    EXPECT_NEAR(out[1], 1, 1e-6);
    EXPECT_NEAR(out[2], 0, 1e-6);
}

// The disc correction narrows rows by the disc's width, its inverse widens them back, and the
// inverse gives -1 where the disc has no width; modes other than 4 copy the point.
TEST(FisheyePointMap, DiscCorrection) {
    const float in[2] = {0.9f, 0.7f};
    float out[2], back[2];
    kx_fisheye_disc_forward(in, 1.0f, 4, out);
    const float width = 2 * std::sqrt(0.25f - 0.2f * 0.2f);
    EXPECT_NEAR(out[0], width * 0.4f + 0.5f, 1e-6);
    EXPECT_EQ(out[1], in[1]);
    EXPECT_EQ(kx_fisheye_disc_inverse(out, 1.0f, 4, back), 0);
    EXPECT_NEAR(back[0], in[0], 1e-6);
    // Row 1.0 with factor 1: e = 0.5, no width.
    const float edge[2] = {0.7f, 1.0f};
    EXPECT_EQ(kx_fisheye_disc_inverse(edge, 1.0f, 4, back), -1);
    // Clamped to [0, 1].
    const float wide[2] = {0.95f, 0.9f};
    kx_fisheye_disc_inverse(wide, 1.0f, 4, back);
    EXPECT_EQ(back[0], 1.0f);
    for (int mode : {0, 3, 8}) {
        kx_fisheye_disc_forward(in, 1.0f, mode, out);
        EXPECT_EQ(out[0], in[0]);
        EXPECT_EQ(kx_fisheye_disc_inverse(edge, 1.0f, mode, back), 0);
        EXPECT_EQ(back[0], edge[0]);
    }
}
