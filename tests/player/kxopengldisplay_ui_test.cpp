#include "player/render/kxopengldisplay.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include "player/engine/kxplayerframequeue.h"
#include "player/render/kxprogramrenderer.h"
#include "tests/player/gl_fixtures.h"
#include "tests/player/gl_test_widget.h"
#include "tests/support/qt_screenshots.h"
#include "util/base/kxwmutex.h"
#include "util/base/kxwthread.h"
#include "support/gui_stall_detector.h"

// The OpenGL display with a widget of the UI kit's contract under Xvfb: what it hands the
// widget, what it refuses, how it falls back, and how it behaves when the GUI thread is busy
// stopping the player.
namespace {

using gltest::GLTestWidget;
using gltest::Picture;
using gltest::Yuv;

constexpr int kWidth = 320;
constexpr int kHeight = 240;

std::vector<uint8_t> be32(std::initializer_list<int32_t> values) {
    std::vector<uint8_t> out;
    for (int32_t v : values) {
        const uint32_t be = __builtin_bswap32(static_cast<uint32_t>(v));
        const auto* p = reinterpret_cast<const uint8_t*>(&be);
        out.insert(out.end(), p, p + 4);
    }
    return out;
}

// A fisheye-like picture: a circle of four coloured quarters around a white centre, dark
// outside.
Yuv fisheyeSample(int32_t x, int32_t y) {
    const double dx = x - kWidth / 2.0, dy = y - kHeight / 2.0;
    const double r = std::sqrt(dx * dx + dy * dy);
    if (r > 110) {
        return {30, 128, 128};
    }
    if (r < 12) {
        return {235, 128, 128};
    }
    static const Yuv quarters[4] = {{82, 90, 240}, {145, 54, 34}, {41, 240, 110}, {210, 16, 146}};
    return quarters[(dx >= 0 ? 0 : 1) + (dy >= 0 ? 0 : 2)];
}

// Puts a picture (with or without its planes) into the frame queue, ready to show.
void putPicture(KXPlayerFrameQueue* queue, const Picture* picture) {
    KXPlayerFrameSlot* slot = queue->Reserve(0);
    ASSERT_NE(slot, nullptr);
    slot->kind = KX_PLAYER_SLOT_KIND_FRAME;
    slot->width = kWidth;
    slot->height = kHeight;
    if (picture != nullptr) {
        AVFrame* frame = av_frame_alloc();
        frame->format = 0;  // AV_PIX_FMT_YUV420P
        frame->width = picture->width;
        frame->height = picture->height;
        ASSERT_EQ(av_frame_get_buffer(frame, 0), 0);
        for (int i = 0; i < 3; ++i) {
            const int rows = i == 0 ? picture->height : picture->height / 2;
            const int bytes = i == 0 ? picture->width : picture->width / 2;
            const std::vector<uint8_t>& plane = i == 0   ? picture->y
                                                : i == 1 ? picture->u
                                                         : picture->v;
            for (int row = 0; row < rows; ++row) {
                std::memcpy(frame->data[i] + row * frame->linesize[i],
                            plane.data() + row * (i == 0 ? picture->stride : picture->stride / 2),
                            static_cast<size_t>(bytes));
            }
        }
        av_frame_unref(slot->frame);
        av_frame_move_ref(slot->frame, frame);
        av_frame_free(&frame);
        slot->stride = slot->frame->linesize[0];
    }
    __atomic_store_n(&slot->mark, 1, __ATOMIC_RELEASE);
    queue->Commit();
}

// Runs the GUI thread's events until the condition holds or the time runs out.
template <typename F>
bool waitFor(F condition, int limitMs = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > limitMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QTest::qWait(5);
    }
    return true;
}

class OpenGLDisplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        testenv::allowSoftwareGlStalls();
        gltest::warmUpDrawing();
        gltest::probedSupport().store(-1);
        widget_.resize(kWidth, kHeight);
        widget_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget_));
        widget_.InitOpenGL2_0Support();
        ASSERT_EQ(widget_.openGL2Support(), 1) << "no OpenGL 2.0 under Xvfb";
        picture_ = Picture::make(kWidth, kHeight, kWidth, fisheyeSample);
    }
    void TearDown() override { display_.Detach(); }

    void* handle() { return reinterpret_cast<void*>(static_cast<uintptr_t>(widget_.winId())); }

    // Attached, fed and delivering, with one picture drawn in `mode`.
    void showPicture(int32_t mode) {
        ASSERT_EQ(display_.Attach(handle()), 0);
        ASSERT_EQ(display_.SetDisplayMode(mode), 0);
        display_.SetFrameQueue(&queue_);
        display_.Start();
        const int released = widget_.released();
        putPicture(&queue_, &picture_);
        display_.Render(queue_.FrontReady());
        ASSERT_TRUE(waitFor([&] { return widget_.released() > released; }));
        ASSERT_TRUE(widget_.hasProgram());
    }
    // One repaint after the call: the count of paints once the events are done.
    int paintsAfter(const std::function<void()>& call) {
        waitFor([] { return false; }, 50);
        const int before = widget_.paints();
        call();
        waitFor([&] { return widget_.paints() > before; });
        waitFor([] { return false; }, 100);
        return widget_.paints() - before;
    }
    std::vector<uint8_t> viewState() {
        std::vector<uint8_t> buffer(256, 0);
        int32_t length = 0;
        display_.GetViewState(buffer.data(), 256, &length);
        buffer.resize(static_cast<size_t>(length));
        return buffer;
    }

    GLTestWidget widget_;
    Picture picture_;
    KXPlayerFrameQueue queue_{4, -1};
    KXOpenGLDisplay display_;
};

// Owns a thread that sets up a renderer for the window, as the render component's thread does.
class RendererThread : public KXThreadClass {
public:
    explicit RendererThread(void* window, KXPlayerFrameQueue* queue)
        : window_(window), queue_(queue) {}
    ~RendererThread() override {
        Stop();
        Join();
    }
    int Run() override {
        KXProgramRenderer renderer(window_);
        renderer.SetOwnerThread(this);
        renderer.SetDisplayMode(6);
        renderer.SetQueues(queue_, nullptr);
        kind.store(renderer.GetDisplayKind());
        while (IsRunning() && keepRunning.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return 0;
    }
    std::atomic<int32_t> kind{-1};
    std::atomic<bool> keepRunning{false};

private:
    void* window_;
    KXPlayerFrameQueue* queue_;
};

}  // namespace

// A window that is not the OpenGL widget makes Attach fail, and the software display serves it;
// the OpenGL widget gets the OpenGL display.
TEST_F(OpenGLDisplayTest, FallsBackForOtherWindows) {
    QWidget plain;
    plain.resize(kWidth, kHeight);
    plain.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&plain));
    void* plainHandle = reinterpret_cast<void*>(static_cast<uintptr_t>(plain.winId()));
    KXOpenGLDisplay display;
    EXPECT_EQ(display.Attach(plainHandle), -1);
    EXPECT_EQ(display.SetDisplayMode(6), -1);
    EXPECT_EQ(display.SetFishEyeInfo(nullptr), -1);
    display.Detach();

    KXProgramRenderer other(plainHandle);
    other.SetDisplayMode(6);
    other.SetQueues(&queue_, nullptr);
    EXPECT_EQ(other.GetDisplayKind(), KX_DISPLAY_KIND_DDRAW);

    KXProgramRenderer fisheye(handle());
    fisheye.SetDisplayMode(6);
    fisheye.SetQueues(&queue_, nullptr);
    EXPECT_EQ(fisheye.GetDisplayKind(), KX_DISPLAY_KIND_OPENGL);
    EXPECT_TRUE(widget_.hasDelegate());
}

// With delivery off a render only repaints: the widget gets no picture and releases nothing.
TEST_F(OpenGLDisplayTest, RenderWithDeliveryOffOnlyRepaints) {
    ASSERT_EQ(display_.Attach(handle()), 0);
    display_.SetFrameQueue(&queue_);
    putPicture(&queue_, &picture_);
    EXPECT_EQ(display_.IsDeliveryEnabled(), 0);
    widget_.lockFrame();
    EXPECT_EQ(display_.currentFrame(), nullptr);
    widget_.unlockFrame();
    EXPECT_EQ(paintsAfter([&] { display_.Render(queue_.FrontReady()); }), 1);
    EXPECT_EQ(widget_.released(), 0);
    EXPECT_NE(queue_.FrontReady(), nullptr);
    EXPECT_FALSE(widget_.hasProgram());
    // Delivery on: the same picture is drawn and dropped from the queue.
    display_.Start();
    display_.Render(queue_.FrontReady());
    EXPECT_TRUE(waitFor([&] { return widget_.released() == 1; }));
    EXPECT_EQ(queue_.FrontReady(), nullptr);
    EXPECT_TRUE(widget_.hasProgram());
}

// A picture without plane pointers is neither drawn nor released.
TEST_F(OpenGLDisplayTest, PictureWithoutPlanesNotReleased) {
    ASSERT_EQ(display_.Attach(handle()), 0);
    display_.SetFrameQueue(&queue_);
    display_.Start();
    putPicture(&queue_, nullptr);
    KXPlayerFrameSlot* slot = queue_.FrontReady();
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(paintsAfter([&] { display_.Render(slot); }), 1);
    EXPECT_EQ(widget_.released(), 0);
    EXPECT_EQ(queue_.FrontReady(), slot);
}

// Commands other than 8 and 9 repaint once and change no view; 8 and 9 reach the widget with
// the parcel's values, and only when the parcel holds all of them.
TEST_F(OpenGLDisplayTest, DisplayCommands) {
    showPicture(8);
    const std::vector<uint8_t> before = viewState();
    ASSERT_EQ(before.size(), 40u);
    const std::vector<uint8_t> parcel = be32({0, 100, 50, 2});
    for (int32_t type : {1, 2, 3, 4, 5, 6, 7, 10, 11}) {
        EXPECT_EQ(paintsAfter([&] { display_.HandleCommand(type, parcel.data(), 16); }), 1) << type;
        EXPECT_EQ(widget_.touches(), 0) << type;
        EXPECT_EQ(widget_.zooms(), 0) << type;
        EXPECT_EQ(viewState(), before) << type;
    }
    // Short parcels: nothing but the repaint.
    EXPECT_EQ(paintsAfter([&] { display_.HandleCommand(8, parcel.data(), 15); }), 1);
    EXPECT_EQ(paintsAfter([&] { display_.HandleCommand(9, parcel.data(), 11); }), 1);
    EXPECT_EQ(widget_.touches(), 0);
    EXPECT_EQ(widget_.zooms(), 0);

    EXPECT_EQ(paintsAfter([&] { display_.HandleCommand(8, parcel.data(), 16); }), 1);
    int touch[4];
    widget_.lastTouch(touch);
    EXPECT_EQ(widget_.touches(), 1);
    EXPECT_EQ(std::vector<int>(touch, touch + 4), (std::vector<int>{0, 100, 50, 2}));
    const std::vector<uint8_t> zoom = be32({10, 20, 3});
    display_.HandleCommand(9, zoom.data(), 12);
    int step[3];
    widget_.lastZoom(step);
    EXPECT_EQ(widget_.zooms(), 1);
    EXPECT_EQ(std::vector<int>(step, step + 3), (std::vector<int>{10, 20, 3}));
}

// The view state is written only when the capacity holds the size word too.
TEST_F(OpenGLDisplayTest, ViewStateNeedsRoomForSize) {
    showPicture(8);
    std::vector<uint8_t> buffer(64, 0xAB);
    int32_t length = -5;
    display_.GetViewState(buffer.data(), 36 + 3, &length);
    EXPECT_EQ(length, -5);
    EXPECT_EQ(buffer, std::vector<uint8_t>(64, 0xAB));
    display_.GetViewState(buffer.data(), 36 + 4, &length);
    EXPECT_EQ(length, 40);
    EXPECT_EQ(buffer[3], 36);
    EXPECT_EQ(buffer[7], 8);  // the mode after the size
    EXPECT_EQ(buffer[40], 0xAB);
}

// Detach stops the cruise while the delegate is still set, then the widget frees its program.
TEST_F(OpenGLDisplayTest, DetachStopsCruiseFirst) {
    showPicture(7);
    display_.Detach();
    EXPECT_EQ(widget_.stopCruises(), 1);
    EXPECT_TRUE(widget_.stopCruiseWithDelegate());
    EXPECT_FALSE(widget_.hasDelegate());
    EXPECT_TRUE(waitFor([&] { return !widget_.hasProgram(); }));
}

// The option parcel and the fisheye record reach the widget and its program.
TEST_F(OpenGLDisplayTest, OptionsAndFishEyeRecord) {
    showPicture(8);
    const DisplayInfoFishEye record = gltest::fishEyeRecord(1, 0, 0, 0, 0.5f, 0.5f, 0.45f);
    EXPECT_EQ(display_.SetFishEyeInfo(&record), 0);
    widget_.withProgram([](KXPlayerGLProgram* program) {
        ASSERT_NE(program, nullptr);
        EXPECT_EQ(program->GetWinPlaneProjModeDefault(), 4);
        EXPECT_EQ(program->GetView(0)->projMode, 4);
    });
    std::vector<uint8_t> mode = be32({2});
    mode.resize(512, 0);
    display_.HandleOption(7, mode.data());
    putPicture(&queue_, &picture_);
    const int released = widget_.released();
    display_.Render(queue_.FrontReady());
    ASSERT_TRUE(waitFor([&] { return widget_.released() > released; }));
    widget_.withProgram(
        [](KXPlayerGLProgram* program) { EXPECT_EQ(program->GetProgramCount(), 2); });
}

// Attach asks the GUI thread for the probe only while nobody has; afterwards the widget's
// answer serves without the GUI thread.
TEST_F(OpenGLDisplayTest, ProbeAskedOnceThenCached) {
    gltest::probedSupport().store(-1);
    std::atomic<int> result{99};
    std::thread render([&] { result.store(display_.Attach(handle())); });
    EXPECT_TRUE(waitFor([&] { return result.load() != 99; }));
    render.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(gltest::probedSupport().load(), 1);
    display_.Detach();
    // The GUI thread runs no events now; the cached answer is enough.
    KXOpenGLDisplay second;
    std::thread again([&] { result.store(second.Attach(handle())); });
    again.join();
    EXPECT_EQ(result.load(), 0);
    second.Detach();
}

// A player stopped by the GUI thread while its render thread waits for the GUI thread's probe
// ends within 5 s: the display gives up and the software display serves the window.
TEST_F(OpenGLDisplayTest, StopWhileGuiThreadJoins) {
    gltest::probedSupport().store(-1);
    const int queriesBefore = widget_.supportQueries();
    RendererThread thread(handle(), &queue_);
    thread.keepRunning.store(true);
    ASSERT_EQ(thread.Start(), 0);
    // Wait (without running the GUI thread's events) until the display asked for the answer.
    const auto start = std::chrono::steady_clock::now();
    while (widget_.supportQueries() == queriesBefore &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GT(widget_.supportQueries(), queriesBefore);
    // The GUI thread stops and joins the render thread; a hang here is the fault.
    std::atomic<bool> joined{false};
    std::thread watchdog([&] {
        for (int i = 0; i < 300 && !joined.load(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (!joined.load()) {
            std::fprintf(stderr, "the stop waited for the GUI thread for 30 s\n");
            std::_Exit(1);
        }
    });
    const auto stopStart = std::chrono::steady_clock::now();
    thread.Stop();
    thread.Join();
    joined.store(true);
    watchdog.join();
    EXPECT_LT(std::chrono::steady_clock::now() - stopStart, std::chrono::seconds(5));
    EXPECT_EQ(thread.kind.load(), KX_DISPLAY_KIND_DDRAW);
    EXPECT_FALSE(widget_.hasDelegate());
    QCoreApplication::processEvents();
}

// A render thread looping as the render component's does, while the GUI thread is busy for
// 150 ms: it asks the widget for one repaint per picture and then waits instead of asking on
// every pass; the widget's take of the first picture wakes it for the second, which is drawn
// with no other signal.
TEST_F(OpenGLDisplayTest, ARenderThreadAsksOneRepaintPerPictureAndWakesOnTheTake) {
    struct MetaCallCounter : QObject {
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::MetaCall) {
                ++calls;
            }
            return false;
        }
        int calls = 0;
    } counter;
    KXWEvent wake;
    KXWEventCreate(&wake);
    queue_.SetConsumerEvent(&wake);
    std::atomic<bool> stop{false};
    std::atomic<int> ready{0};
    std::atomic<int> passes{0};
    std::thread render([&] {
        KXProgramRenderer renderer(handle());
        renderer.SetDisplayMode(6);
        renderer.SetQueues(&queue_, nullptr);
        renderer.SetState(KXProgramRenderer::kPlay);
        ready.store(renderer.GetDisplayKind() == KX_DISPLAY_KIND_OPENGL ? 1 : 2);
        while (!stop.load()) {
            renderer.Render();
            passes.fetch_add(1);
            KXWEventLock(&wake);
            if (!stop.load() && renderer.IsIdle()) {
                KXWEventWait(&wake);
            }
            KXWEventUnlock(&wake);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    auto finish = [&] {
        stop.store(true);
        KXWEventSignalLocked(&wake);
        render.join();
        queue_.SetConsumerEvent(nullptr);
        KXWEventDestroy(&wake);
    };
    while (ready.load() == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (ready.load() != 1) {
        finish();
        FAIL() << "the widget did not get the OpenGL display";
    }
    // The delegate and the updates the attach asked for are in place before counting.
    waitFor([] { return false; }, 100);
    widget_.installEventFilter(&counter);
    putPicture(&queue_, &picture_);
    putPicture(&queue_, &picture_);
    const int passesBefore = passes.load();
    KXWEventSignalLocked(&wake);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    const int passesWhileBusy = passes.load() - passesBefore;
    const bool bothDrawn = waitFor([&] { return widget_.released() == 2; });
    widget_.removeEventFilter(&counter);
    finish();
    EXPECT_TRUE(bothDrawn) << "drawn: " << widget_.released();
    EXPECT_EQ(queue_.FrontReady(), nullptr);
    // One pass hands the first picture over; a second may run before the wait begins.
    EXPECT_LE(passesWhileBusy, 3);
    // One repaint asked for each picture, and a spare one for a look that raced the take.
    EXPECT_LE(counter.calls, 4);
    EXPECT_GE(counter.calls, 2);
}

// The widget in modes 0, 2, 6 and 8, kept as screenshots: the picture, two strips with a gap,
// four quadrants with a cross-shaped gap, and one window plane looking at the circle's centre.
TEST_F(OpenGLDisplayTest, ModesOnScreen) {
    struct Row {
        int32_t mode;
        const char* tag;
    };
    for (const Row& row : {Row{0, "mode0"}, Row{2, "mode2"}, Row{6, "mode6"}, Row{8, "mode8"}}) {
        display_.Detach();
        showPicture(row.mode);
        const QImage image = widget_.grabFramebuffer();
        ASSERT_FALSE(image.isNull());
        testenv::saveShot(image, QString::fromLatin1(row.tag));
        // The clear colour is black; the picture's darkest part is its dark grey ground.
        const auto isBackground = [&](int x, int y) {
            const QColor c = image.pixelColor(x, y);
            return c.red() < 8 && c.green() < 8 && c.blue() < 8;
        };
        const QColor centre = image.pixelColor(kWidth / 2, kHeight / 2);
        switch (row.mode) {
            case 0:
                // The white centre and a coloured quarter where the picture has them.
                EXPECT_GT(centre.lightness(), 200);
                EXPECT_FALSE(isBackground(200, 150));
                break;
            case 2:
                EXPECT_TRUE(isBackground(kWidth / 2, kHeight / 2 - 1) ||
                            isBackground(kWidth / 2, kHeight / 2));
                EXPECT_FALSE(isBackground(kWidth / 2, kHeight / 4));
                EXPECT_FALSE(isBackground(kWidth / 2, kHeight * 3 / 4));
                break;
            case 6: {
                int shownQuadrants = 0;
                for (int q = 0; q < 4; ++q) {
                    const int x = (q & 1) ? kWidth * 3 / 4 : kWidth / 4;
                    const int y = (q & 2) ? kHeight * 3 / 4 : kHeight / 4;
                    shownQuadrants += isBackground(x, y) ? 0 : 1;
                }
                EXPECT_EQ(shownQuadrants, 4);
                EXPECT_TRUE(isBackground(kWidth / 2, kHeight / 4) ||
                            isBackground(kWidth / 2 - 1, kHeight / 4));
                break;
            }
            case 8:
                EXPECT_GT(centre.lightness(), 200);
                break;
            default:
                break;
        }
    }
}

// A drag through command 8 (press, moves, release) turns the window-plane view and command 9
// zooms it: both show in what the widget draws. A cruise started by option 11 turns the view
// between paints until Detach stops it, before the widget loses its delegate.
TEST_F(OpenGLDisplayTest, TouchAndZoomCommandsNavigate) {
    showPicture(8);
    auto state = [&](float* beta, float* viewPointZ) {
        widget_.withProgram([&](KXPlayerGLProgram* program) {
            ASSERT_NE(program, nullptr);
            *beta = program->GetView(0)->beta;
            *viewPointZ = program->GetView(0)->viewPointZ;
        });
    };
    const QImage before = widget_.grabFramebuffer();
    EXPECT_GT(before.pixelColor(kWidth / 2, kHeight / 2).lightness(), 200);  // the white centre
    for (const auto& touch : {be32({0, 160, 120, 0}), be32({1, 200, 120, 0}),
                              be32({1, 240, 120, 0}), be32({2, 240, 120, 0})}) {
        display_.HandleCommand(8, touch.data(), 16);
    }
    float beta = 0, viewPointZ = 0;
    state(&beta, &viewPointZ);
    // 80 of 320 pixels are half a unit of device coordinates: an eighth of a turn at viewPointZ 1.
    EXPECT_NEAR(beta, -0.5f * 1.5707963f, 1e-4);
    const QImage turned = widget_.grabFramebuffer();
    testenv::saveShot(turned, QStringLiteral("dragged"));
    EXPECT_LT(turned.pixelColor(kWidth / 2, kHeight / 2).lightness(), 200);

    const std::vector<uint8_t> zoom = be32({160, 120, 3});
    display_.HandleCommand(9, zoom.data(), 12);
    state(&beta, &viewPointZ);
    EXPECT_NEAR(viewPointZ, 1 / 1.331f, 1e-4);
    const QImage zoomed = widget_.grabFramebuffer();
    testenv::saveShot(zoomed, QStringLiteral("zoomed"));
    EXPECT_NE(zoomed, turned);

    const std::vector<uint8_t> on = be32({1});
    display_.HandleOption(11, on.data());
    const float start = beta;
    EXPECT_TRUE(waitFor([&] {
        float b = 0, z = 0;
        state(&b, &z);
        return std::fabs(b - start) > 0.01f;
    }));
    display_.Detach();
    EXPECT_EQ(widget_.stopCruises(), 1);
    EXPECT_TRUE(widget_.stopCruiseWithDelegate());
}
