#include <QImage>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "player/render/kxplayerglprogram.h"
#include "player/render/kxplayerglprogrami420.h"
#include "tests/player/gl_fixtures.h"
#include "tests/support/log_capture.h"
#include "tests/support/qt_screenshots.h"
#include "util/base/kxwlog.h"

// The navigation of the video program on Mesa: touches, wheel and double-click zoom, cruise,
// inertia and the transition animations, with the clock stepped by the checks.
namespace {

using gltest::Picture;
using gltest::Yuv;

constexpr float kPi = 3.14159265f;

int64_t steppedTick(void* data) {
    return *static_cast<int64_t*>(data);
}

// A round fisheye-like picture: four coloured quarters with rings, for the screenshots.
const Picture& fisheyePicture() {
    static const Picture picture = Picture::make(256, 256, 256, [](int32_t x, int32_t y) {
        const double dx = x - 128, dy = y - 128;
        const double r = std::sqrt(dx * dx + dy * dy);
        if (r > 127) {
            return Yuv{16, 128, 128};
        }
        const uint8_t ring = (static_cast<int>(r) / 16) % 2 ? 40 : 0;
        const uint8_t u = dx < 0 ? 60 : 200;
        const uint8_t v = dy < 0 ? 60 : 200;
        return Yuv{static_cast<uint8_t>(120 + ring), u, v};
    });
    return picture;
}

class GLNavigationTest : public gltest::GLContextTest {
protected:
    std::unique_ptr<KXPlayerGLProgramI420> build(int32_t mode, int size = 128) {
        useFramebuffer(size, size);
        auto program = makeProgram<KXPlayerGLProgramI420>(mode);
        program->SetTickSource(&steppedTick, &tick_);
        program->UploadPicture(256, 256, 256, fisheyePicture().planes);
        return program;
    }
    // Draws at the current tick, then advances it.
    int drawAt(KXPlayerGLProgram* program, int64_t tick) {
        tick_ = tick;
        return program->Draw();
    }
    void drag(KXPlayerGLProgram* program, float x0, float y0, float x1, float y1, int steps = 4) {
        program->SingleTouch(0, x0, y0, 0);
        for (int i = 1; i <= steps; ++i) {
            program->SingleTouch(1, x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps, 0);
        }
        program->SingleTouch(2, x1, y1, 0);
    }
    void shot(const QString& tag) {
        const std::vector<uint8_t> pixels = readPixels();
        const QImage image = QImage(pixels.data(), width_, height_, QImage::Format_RGBA8888)
                                 .mirrored()
                                 .convertToFormat(QImage::Format_RGB32);
        EXPECT_FALSE(testenv::saveShot(image, tag).isEmpty());
    }
    static float angleDistance(float a, float b) {
        float d = std::fmod(std::fabs(a - b), 2 * kPi);
        return std::min(d, 2 * kPi - d);
    }

    int64_t tick_ = 1000;
};

// A wheel step out multiplies the width by 0.9 (not 1/1.1), repeated zooming in stops at five
// times the base width, and a move without a press leaves the status idle.
TEST_F(GLNavigationTest, WheelZoomStepsAndLimit) {
    auto program = build(0);
    const pGLZoome* view = program->GetView(0);
    const float base = view->baseW;
    for (int i = 0; i < 30; ++i) {
        program->SingleTouch(3, 0.2f, 0.1f, 1);
    }
    EXPECT_NEAR(view->w, 5 * base, 1e-4);
    EXPECT_EQ(program->IsZoomed(0), 1);
    program->SingleTouch(3, 0.0f, 0.0f, 2);
    EXPECT_NEAR(view->w, 4.5f * base, 1e-4);
    // Out below the base returns to the base.
    for (int i = 0; i < 30; ++i) {
        program->SingleTouch(3, 0.0f, 0.0f, 2);
    }
    EXPECT_NEAR(view->w, base, 1e-5);
    EXPECT_EQ(program->IsZoomed(0), 0);
    // A move without a press.
    const float x = view->x;
    program->SingleTouch(1, 0.5f, 0.5f, 0);
    EXPECT_EQ(program->GetTouchStatus(), 0);
    EXPECT_EQ(view->x, x);
    // Press, move, release walk the states.
    program->SingleTouch(0, 0.0f, 0.0f, 0);
    EXPECT_EQ(program->GetTouchStatus(), 3);
    EXPECT_EQ(program->GetTouchedProgram(), 0);
    program->SingleTouch(1, 0.1f, 0.0f, 0);
    EXPECT_EQ(program->GetTouchStatus(), 4);
    program->SingleTouch(2, 0.1f, 0.0f, 0);
    EXPECT_EQ(program->GetTouchStatus(), 0);
    EXPECT_EQ(program->GetTouchedProgram(), -2);
}

// ZoomAtPoint zooms about the screen centre whatever point it is given; a zoomed single view
// keeps its zoom (at most 5) and centre across a resize.
TEST_F(GLNavigationTest, ZoomAtPointAboutCentreAndResize) {
    auto program = build(0);
    const pGLZoome* view = program->GetView(0);
    const float base = view->baseW;
    program->ZoomAtPoint(0.8f, 0.6f, 2);
    EXPECT_NEAR(view->w, 1.21f * base, 1e-4);
    EXPECT_NEAR(view->x + view->w / 2, 0, 1e-5);
    EXPECT_NEAR(view->y + view->h / 2, 0, 1e-5);
    // Pan off the centre, zoom in to the limit and resize the window.
    for (int i = 0; i < 20; ++i) {
        program->ZoomAtPoint(-0.7f, 0.3f, 1);
    }
    EXPECT_NEAR(view->w, 5 * base, 1e-4);
    drag(program.get(), 0.0f, 0.0f, 0.4f, -0.3f);
    const float cx = view->x + view->w / 2, cy = view->y + view->h / 2;
    EXPECT_NEAR(cx, 0.4f, 1e-4);
    EXPECT_NEAR(cy, -0.3f, 1e-4);
    program->SetViewport(0, 0, 256, 128);
    view = program->GetView(0);
    EXPECT_NEAR(view->w / view->baseW, 5, 1e-4);
    EXPECT_NEAR(view->x + view->w / 2, cx, 1e-4);
    EXPECT_NEAR(view->y + view->h / 2, cy, 1e-4);
}

// A drag across a whole quad turns a full circle (half in mode 2, where both strips turn).
TEST_F(GLNavigationTest, DragTurnsByQuadWidth) {
    struct Case {
        int32_t mode;
        float turnPerWidth;
    } cases[] = {{1, 2 * kPi}, {3, 2 * kPi}, {2, kPi}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        auto program = build(c.mode);
        const float w = program->GetView(0)->w;
        // A quarter of the quad's width to the left.
        drag(program.get(), 0.5f, 0.0f, 0.5f - w / 4, 0.0f);
        for (int32_t i = 0; i < program->GetProgramCount(); ++i) {
            EXPECT_NEAR(program->GetView(i)->fAngle, c.turnPerWidth / 4, 1e-4) << i;
        }
        // Another three quarters close the turn.
        drag(program.get(), 0.5f, 0.0f, 0.5f - 3 * w / 4, 0.0f, 3);
        for (int32_t i = 0; i < program->GetProgramCount(); ++i) {
            EXPECT_LT(angleDistance(program->GetView(i)->fAngle, c.turnPerWidth), 1e-3) << i;
        }
    }
}

// alpha stays within [-1.5207963, 0] in modes 6 and 7 however far one drags; mode 8 keeps beta
// within a quarter turn each way.
TEST_F(GLNavigationTest, WinPlaneDragLimits) {
    for (int32_t mode : {6, 7}) {
        SCOPED_TRACE(mode);
        auto program = build(mode);
        const float x = mode == 6 ? -0.5f : 0.0f, y = mode == 6 ? 0.5f : 0.0f;
        drag(program.get(), x, y, x, y + 40.0f, 10);
        EXPECT_FLOAT_EQ(program->GetView(0)->alpha, 0.0f);
        drag(program.get(), x, y, x, y - 40.0f, 10);
        EXPECT_NEAR(program->GetView(0)->alpha, -1.5207963f, 1e-6);
        // A sideways drag turns beta.
        const float beta = program->GetView(0)->beta;
        drag(program.get(), x, y - 0.5f, x + 0.2f, y - 0.5f);
        EXPECT_GT(angleDistance(program->GetView(0)->beta, beta), 0.05f);
    }
    auto program = build(8);
    drawAt(program.get(), 1000);
    const std::vector<uint8_t> straight = readPixels();
    drag(program.get(), 0, 0, 10.0f, 10.0f, 10);
    EXPECT_NEAR(program->GetView(0)->beta, -kPi / 2, 1e-5);
    EXPECT_NEAR(program->GetView(0)->alpha, 0.44f, 1e-5);
    drag(program.get(), 0, 0, -0.2f, 0, 2);
    EXPECT_NEAR(program->GetView(0)->beta, -kPi / 2 + 0.2f * kPi / 2, 1e-5);
    drawAt(program.get(), 1100);
    const std::vector<uint8_t> turned = readPixels();
    shot("mode8-dragged");
    EXPECT_NE(turned, straight);
}

// Cruise in mode 8 sweeps beta between -pi/2 and pi/2 and turns back at each end; in modes 6
// and 7 it keeps one direction at 6 degrees per second.
TEST_F(GLNavigationTest, CruiseSweepAndTurn) {
    auto program = build(8);
    program->SetCruise(1);
    EXPECT_EQ(drawAt(program.get(), 1000), 2);  // timing starts
    float low = 0, high = 0;
    int turns = 0;
    int direction = program->GetCruiseDirection();
    for (int64_t t = 1500; t <= 70000; t += 500) {
        EXPECT_EQ(drawAt(program.get(), t), 2);
        const float beta = program->GetView(0)->beta;
        low = std::min(low, beta);
        high = std::max(high, beta);
        EXPECT_LE(std::fabs(beta), kPi / 2 + 1e-5);
        if (program->GetCruiseDirection() != direction) {
            ++turns;
            direction = program->GetCruiseDirection();
        }
    }
    EXPECT_NEAR(high, kPi / 2, 0.06);
    EXPECT_NEAR(low, -kPi / 2, 0.06);
    EXPECT_GE(turns, 2);
    program->SetCruise(0);
    const float beta = program->GetView(0)->beta;
    EXPECT_EQ(drawAt(program.get(), 80000), 0);
    EXPECT_EQ(program->GetView(0)->beta, beta);

    for (int32_t mode : {6, 7}) {
        SCOPED_TRACE(mode);
        auto turning = build(mode);
        turning->SetCruise(1);
        drawAt(turning.get(), 1000);
        float previous = turning->GetView(0)->beta;
        for (int64_t t = 2000; t <= 80000; t += 1000) {
            drawAt(turning.get(), t);
            const float now = turning->GetView(0)->beta;
            // Decreasing by 6 degrees per second, wrapped into [0, 2 pi).
            EXPECT_NEAR(KXWWrapToRange(previous, -0.10471975512f, 0, 2 * kPi), now, 1e-4) << t;
            EXPECT_GE(now, 0);
            EXPECT_LT(now, 2 * kPi);
            previous = now;
        }
        // A view being touched does not cruise.
        turning->SingleTouch(0, 0.5f, 0.5f, 0);
        const float held = turning->GetView(turning->GetTouchedProgram())->beta;
        drawAt(turning.get(), 81000);
        EXPECT_EQ(turning->GetView(turning->GetTouchedProgram())->beta, held);
    }
}

// A double-click in mode 6 enlarges the quadrant clicked and only it is drawn; a second one
// anywhere restores the four views.
TEST_F(GLNavigationTest, DoubleClickEnlargesQuadrant) {
    auto program = build(6, 256);
    float qx, qy, qw, qh;
    program->QuadrantRect(3, &qx, &qy, &qw, &qh);
    program->SingleTouch(4, 0.5f, -0.5f, 0);
    EXPECT_EQ(program->GetEnlargedProgram(), 3);
    const pGLZoome* view = program->GetView(3);
    EXPECT_NEAR(view->x, -1, 1e-5);
    EXPECT_NEAR(view->w, 2, 1e-5);
    EXPECT_EQ(program->ProgramIndexAt(-0.5f, 0.5f), 3);
    drawAt(program.get(), 1000);
    shot("mode6-enlarged");
    // The enlarged quadrant covers the top-left corner, where quadrant 0 was drawn.
    const std::vector<uint8_t> pixels = readPixels();
    program->SingleTouch(4, -0.5f, 0.5f, 0);
    EXPECT_EQ(program->GetEnlargedProgram(), -1);
    EXPECT_NEAR(view->x, qx, 1e-5);
    EXPECT_NEAR(view->y, qy, 1e-5);
    EXPECT_NEAR(view->w, qw, 1e-5);
    EXPECT_NEAR(view->h, qh, 1e-5);
    drawAt(program.get(), 1100);
    const std::vector<uint8_t> restored = readPixels();
    shot("mode6-four");
    // The 0.01 gaps between quadrants show the background again; in the enlarged view the
    // middle column was picture.
    const int middle = width_ / 2;
    int differing = 0;
    for (int y = 0; y < height_; ++y) {
        const uint8_t* a = pixel(pixels, middle, y);
        const uint8_t* b = pixel(restored, middle, y);
        differing += (a[0] != b[0] || a[1] != b[1] || a[2] != b[2]) ? 1 : 0;
    }
    EXPECT_GT(differing, height_ / 2);
}

// HitTest and ProgramIndexAt over the mode-6 quadrants and the gaps between them.
TEST_F(GLNavigationTest, HitTestAndProgramIndex) {
    auto program = build(6);
    struct Case {
        float x, y;
        int32_t index;
        int hit;
    } cases[] = {
        {-0.5f, 0.5f, 0, 1},   {0.5f, 0.5f, 1, 1},   {-0.5f, -0.5f, 2, 1},
        {0.5f, -0.5f, 3, 1},   {0.001f, 0.5f, 1, 0}, {-0.5f, 0.002f, 0, 0},
        {0.5f, -0.002f, 3, 0}, {0.0f, 0.0f, 1, 0},   {0.01f, 0.01f, 1, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(program->ProgramIndexAt(c.x, c.y), c.index) << c.x << "," << c.y;
        EXPECT_EQ(program->HitTest(c.x, c.y), c.hit) << c.x << "," << c.y;
    }
    auto strips = build(2);
    EXPECT_EQ(strips->ProgramIndexAt(0.3f, 0.3f), -1);
    EXPECT_EQ(strips->HitTest(0.3f, 0.3f), 1);
    EXPECT_EQ(strips->HitTest(0.3f, 0.0f), 0);  // between the strips
}

// A double-click in mode 7 turns the view towards the point through an animation; touches
// during it change nothing, and it ends at viewPointZ 0.5 with Draw reporting it meanwhile.
TEST_F(GLNavigationTest, TouchesIgnoredDuringAnimation) {
    auto program = build(7);
    program->SingleTouch(4, 0.3f, 0.4f, 0);
    ASSERT_TRUE(program->HasAnimation(0));
    EXPECT_EQ(drawAt(program.get(), 1000), 1);
    EXPECT_EQ(drawAt(program.get(), 1100), 1);
    const pGLZoome before = *program->GetView(0);
    drag(program.get(), 0, 0, 0.3f, -0.6f);
    program->SingleTouch(3, 0, 0, 1);
    EXPECT_EQ(program->TwoFingerTouch(0, -0.1f, 0, 0.1f, 0), -1);
    const pGLZoome* view = program->GetView(0);
    EXPECT_EQ(view->alpha, before.alpha);
    EXPECT_EQ(view->beta, before.beta);
    int64_t t = 1100;
    int result = 1;
    while (result == 1 && t < 10000) {
        t += 50;
        result = drawAt(program.get(), t);
    }
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(program->HasAnimation(0));
    EXPECT_NEAR(view->viewPointZ, 0.5f, 1e-6);
    EXPECT_LT(view->alpha, 0);
    EXPECT_GE(view->alpha, -1.5207963f);
    EXPECT_NEAR(view->sizeOverPointZ / view->viewPointZ, 2, 1e-5);
    // Now the drag turns the view.
    drag(program.get(), 0, 0, 0, -0.2f);
    EXPECT_NE(view->alpha, before.alpha);
    // A second double-click animates back out to viewPointZ 1.
    program->SingleTouch(4, 0, 0, 0);
    ASSERT_TRUE(program->HasAnimation(0));
    drawAt(program.get(), t + 100);
    for (int i = 0; i < 100 && program->HasAnimation(0); ++i) {
        drawAt(program.get(), t + 200 + i * 50);
    }
    EXPECT_NEAR(view->viewPointZ, 1.0f, 1e-6);
    EXPECT_FLOAT_EQ(view->alpha, 0.0f);
}

// Switching from mode 4 to mode 8 keeps mode 4 while the 0.5-s fold runs, then builds mode 8;
// back from 8 to 4 unfolds at once into mode 4.
TEST_F(GLNavigationTest, FoldBeforeModeEight) {
    auto program = build(4);
    KXPlayerGLDisplayOption option = program->GetOption();
    option.displayMode = 8;
    ASSERT_EQ(program->BuildProgram(&option, nullptr, 0), 0);
    EXPECT_EQ(program->GetOption().displayMode, 4);
    ASSERT_TRUE(program->HasAnimation(0));
    EXPECT_EQ(drawAt(program.get(), 1000), 1);
    EXPECT_EQ(drawAt(program.get(), 1250), 1);
    EXPECT_NEAR(program->GetView(0)->unfoldPara, 0.5f, 1e-5);
    EXPECT_EQ(program->GetOption().displayMode, 4);
    EXPECT_EQ(drawAt(program.get(), 1400), 1);
    EXPECT_EQ(program->GetOption().displayMode, 4);
    EXPECT_EQ(drawAt(program.get(), 1500), 0);
    EXPECT_EQ(program->GetOption().displayMode, 8);
    EXPECT_FALSE(program->HasAnimation(0));
    EXPECT_EQ(program->GetView(0)->viewPointZ, 1.0f);

    option.displayMode = 4;
    ASSERT_EQ(program->BuildProgram(&option, nullptr, 0), 0);
    EXPECT_EQ(program->GetOption().displayMode, 4);
    EXPECT_EQ(program->GetView(0)->unfoldPara, 0.0f);
    ASSERT_TRUE(program->HasAnimation(0));
    drawAt(program.get(), 2000);
    drawAt(program.get(), 2600);
    EXPECT_EQ(program->GetView(0)->unfoldPara, 1.0f);
    EXPECT_FALSE(program->HasAnimation(0));
}

// A flick through SingleTouchWithInertia keeps turning after the release, slower each draw,
// until the speed would change sign; a press stops it at once; a zero time sum is logged.
TEST_F(GLNavigationTest, InertiaAfterFlick) {
    auto program = build(1);
    const float w = program->GetView(0)->w;
    program->SingleTouchWithInertia(0, 0.5f, 0, 1000, 1);
    for (int i = 1; i <= 4; ++i) {
        program->SingleTouchWithInertia(1, 0.5f - 0.02f * i * w, 0, 1000 + 20 * i, 1);
    }
    tick_ = 1100;
    program->SingleTouchWithInertia(2, 0.5f - 0.08f * w, 0, -1, 1);
    const pGLZoome* view = program->GetView(0);
    EXPECT_EQ(view->inertiaStartTime, 1100);
    EXPECT_EQ(view->inertiaTimeIncrement, 60);  // the last three samples
    // 0.02 of a turn per 20 ms: 2 pi rad/s, which 8 rad/s^2 stop after 0.785 s.
    EXPECT_NEAR(view->fAngleIncrementForInertia, 3 * 0.02f * 2 * kPi, 1e-4);
    drawAt(program.get(), 1100);
    float angle = view->fAngle;
    float lastStep = 1e9f;
    int running = 0;
    for (int64_t t = 1150; t <= 2000; t += 50) {
        const int result = drawAt(program.get(), t);
        const float step = angleDistance(view->fAngle, angle);
        angle = view->fAngle;
        if (result == 3) {
            ++running;
            EXPECT_GT(step, 0) << t;
            EXPECT_LT(step, lastStep) << t;
            lastStep = step;
        } else {
            EXPECT_EQ(step, 0) << t;
        }
    }
    EXPECT_EQ(running, 15);  // the draws from 1150 to 1850
    EXPECT_EQ(view->inertiaStartTime, -1);

    // A press stops a running flick at once.
    program->SingleTouchWithInertia(0, 0.5f, 0, 3000, 1);
    program->SingleTouchWithInertia(1, 0.4f, 0, 3020, 1);
    tick_ = 3030;
    program->SingleTouchWithInertia(2, 0.4f, 0, -1, 1);
    EXPECT_GT(view->inertiaStartTime, 0);
    program->SingleTouchWithInertia(0, 0.4f, 0, 3040, 1);
    EXPECT_EQ(view->inertiaStartTime, -1);
    program->SingleTouchWithInertia(2, 0.4f, 0, 3050, 1);

    // Moves at the same tick sum to no time.
    testenv::LogCapture log;
    KXWLogSetLevel(4);
    KXWLogSetModule(1, 5);
    program->SingleTouchWithInertia(0, 0.5f, 0, 4000, 1);
    program->SingleTouchWithInertia(1, 0.4f, 0, 4000, 1);
    program->SingleTouchWithInertia(2, 0.4f, 0, 4000, 1);
    EXPECT_TRUE(log.contains("GLProgram::llTimeIncrementForInertia is zero\n")) << log.text();
    EXPECT_EQ(view->inertiaStartTime, -1);
}

// TwoFingerTouch: nothing in mode 2; a pinch apart over one view zooms it about the midpoints.
TEST_F(GLNavigationTest, TwoFingerPinch) {
    auto strips = build(2);
    EXPECT_EQ(strips->TwoFingerTouch(0, -0.1f, 0.5f, 0.1f, 0.5f), 0);
    EXPECT_EQ(strips->GetTouchStatus(), 0);

    auto program = build(0);
    const pGLZoome* view = program->GetView(0);
    const float base = view->baseW;
    program->TwoFingerTouch(0, -0.1f, 0.1f, 0.1f, 0.1f);
    EXPECT_EQ(program->GetTouchStatus(), 1);
    // From 0.2 apart around (0, 0.1) to 0.4 apart around (0.1, 0.1).
    const int zoomed = program->TwoFingerTouch(1, -0.1f, 0.1f, 0.3f, 0.1f);
    EXPECT_EQ(zoomed, program->IsZoomed(0));
    EXPECT_NE(zoomed, 0);
    EXPECT_EQ(program->GetTouchStatus(), 2);
    EXPECT_NEAR(view->w, 2 * base, 1e-4);
    // The point under the old midpoint now lies under the new one: x = (x0 - 0) * 2 + 0.1.
    EXPECT_NEAR(view->x, -base / 2 * 2 + 0.1f, 1e-4);
    program->TwoFingerTouch(2, 0, 0, 0, 0);
    EXPECT_EQ(program->GetTouchStatus(), 0);
    EXPECT_EQ(program->GetTouchedProgram(), -2);

    // Fingers over two quadrants pick no view.
    auto quads = build(6);
    quads->TwoFingerTouch(0, -0.5f, 0.5f, 0.5f, 0.5f);
    EXPECT_EQ(quads->GetTouchStatus(), 0);
}

// AdjustUnfoldPara and AdjustCoefficient clamp to [0, 1]; RotatePoint turns about x, then y or z.
TEST_F(GLNavigationTest, AdjustmentsAndRotatePoint) {
    auto program = build(3);
    struct Case {
        float delta, expected;
    } cases[] = {{0.3f, 0.3f}, {0.9f, 1.0f}, {-0.4f, 0.6f}, {-2.0f, 0.0f}};
    for (const Case& c : cases) {
        program->AdjustUnfoldPara(0, c.delta);
        EXPECT_NEAR(program->GetView(0)->unfoldPara, c.expected, 1e-6);
    }
    auto plane = build(8);
    const float start = plane->GetView(0)->coefficient;
    plane->AdjustCoefficient(0, 5);
    EXPECT_EQ(plane->GetView(0)->coefficient, 1.0f);
    plane->AdjustCoefficient(0, -0.25f);
    EXPECT_NEAR(plane->GetView(0)->coefficient, 0.75f, 1e-6);
    plane->AdjustCoefficient(0, -5);
    EXPECT_EQ(plane->GetView(0)->coefficient, 0.0f);
    (void)start;

    const float in[3] = {1, 0, 0};
    float out[3];
    KXPlayerGLProgram::RotatePoint(0.3f, kPi / 2, in, out, 0);  // z: x axis to y axis
    EXPECT_NEAR(out[0], 0, 1e-6);
    EXPECT_NEAR(out[1], 1, 1e-6);
    KXPlayerGLProgram::RotatePoint(0.3f, kPi / 2, in, out, 1);  // y: x axis to z axis
    EXPECT_NEAR(out[0], 0, 1e-6);
    EXPECT_NEAR(out[2], 1, 1e-6);
    const float up[3] = {0, 1, 0};
    KXPlayerGLProgram::RotatePoint(kPi / 2, 0, up, out, 0);  // x: y axis to z axis
    EXPECT_NEAR(out[1], 0, 1e-6);
    EXPECT_NEAR(out[2], 1, 1e-6);
}

// ResetViews and BuildProgram end any touch.
TEST_F(GLNavigationTest, ResetEndsTouch) {
    auto program = build(0);
    program->SingleTouch(0, 0, 0, 0);
    ASSERT_EQ(program->GetTouchStatus(), 3);
    program->ResetViews();
    EXPECT_EQ(program->GetTouchStatus(), 0);
    EXPECT_EQ(program->GetTouchedProgram(), -2);
    program->SingleTouch(0, 0, 0, 0);
    KXPlayerGLDisplayOption option = program->GetOption();
    program->BuildProgram(&option, nullptr, 0);
    EXPECT_EQ(program->GetTouchStatus(), 0);
    EXPECT_EQ(program->GetTouchedProgram(), -2);
}

}  // namespace
