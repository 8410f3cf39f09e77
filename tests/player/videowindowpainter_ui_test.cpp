// Painters opened on several threads at once, as a wall's cells open theirs when they start
// together. Xlib's extension library makes the shared-memory extension's process-wide record on
// its first use without a lock of its own; the painters must make it once.
#include <dlfcn.h>
#include <unistd.h>
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <memory>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "platform/media/videowindow.h"
#include "support/peer_process.h"
#include "tests/player/window_capture.h"
#include "tests/support/test_env.h"

// A second connection of the test's own holds the server: X's headers would clash with the test
// framework's names, so the few calls are declared here as the library exports them.
extern "C" {
struct _XDisplay;
_XDisplay* XOpenDisplay(const char* name);
int XCloseDisplay(_XDisplay* display);
int XGrabServer(_XDisplay* display);
int XUngrabServer(_XDisplay* display);
int XSync(_XDisplay* display, int discard);
}

namespace {

std::atomic<int> gRecordsMade{0};
std::atomic<bool> gSlowRecords{false};

}  // namespace

// Stands in front of the library's own (the record is opaque here: X's headers would clash with
// the test framework's names): counts the records made and, when asked, takes its time, so that a
// second first user arrives while the first one is still making its record.
extern "C" void* XextCreateExtension(void) {
    using Make = void* (*)();
    static const Make real = reinterpret_cast<Make>(dlsym(RTLD_NEXT, "XextCreateExtension"));
    gRecordsMade.fetch_add(1);
    if (gSlowRecords.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    return real != nullptr ? real() : nullptr;
}

namespace {

// Eight painters opened together, each on a thread of its own: the exit code says what went wrong
// (0 when nothing did), and the last line on stderr what was seen.
int openPaintersAtOnce() {
    constexpr int kPainters = 8;
    const int before = gRecordsMade.load();
    if (before != 0) {
        std::fprintf(stderr, "records before the painters: %d\n", before);
        return 1;
    }
    gSlowRecords = true;
    std::vector<std::unique_ptr<platform::VideoWindowPainter>> painters;
    for (int i = 0; i < kPainters; ++i) {
        painters.push_back(std::make_unique<platform::VideoWindowPainter>());
    }
    std::atomic<int> waiting{kPainters};
    std::vector<int> opened(kPainters, -1);
    std::vector<std::thread> threads;
    for (int i = 0; i < kPainters; ++i) {
        threads.emplace_back([&, i] {
            waiting.fetch_sub(1);
            while (waiting.load() > 0) {
                std::this_thread::yield();
            }
            opened[static_cast<size_t>(i)] = painters[static_cast<size_t>(i)]->open();
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    gSlowRecords = false;
    int unopened = 0;
    for (int i = 0; i < kPainters; ++i) {
        if (opened[static_cast<size_t>(i)] != 0) {
            std::fprintf(stderr, "painter %d: no X display\n", i);
            ++unopened;
        }
    }
    const int made = gRecordsMade.load();
    painters.clear();
    std::fprintf(stderr, "painters that opened: %d of %d; records made: %d\n", kPainters - unopened,
                 kPainters, made);
    return (unopened != 0 ? 2 : 0) | (made != 1 ? 4 : 0);
}

TEST(VideoWindowPainterThreads, PaintersOpenedAtOnceMakeTheExtensionRecordOnce) {
    // The record is the process's, made at the first use of the extension and kept: after any
    // test of this program that drew through a painter there is nothing left to race for. The
    // painters open in a child that the test program starts anew, where they are the first users.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The wait for the child is the test's own time.
    const testenv::OwnWait childTime;
    EXPECT_EXIT(std::exit(openPaintersAtOnce()), testing::ExitedWithCode(0),
                "painters that opened: 8 of 8; records made: 1\n");
}

// The painter keeps what it learnt of the window it draws into and asks again only after the
// window changed: a resize by another connection (the toolkit's) must reach its sizes.
TEST(VideoWindowPainterWatch, AWindowResizedElsewhereIsMeasuredAgain) {
    platform::VideoWindow window;
    ASSERT_EQ(window.create(320, 240), 0) << "no X display";
    platform::VideoWindowPainter painter;
    ASSERT_EQ(painter.open(), 0);
    platform::WindowRect client{};
    ASSERT_EQ(painter.clientRect(window.handle(), &client), 0);
    EXPECT_EQ(client.width(), 320);
    EXPECT_EQ(client.height(), 240);
    platform::WindowRect before{};
    ASSERT_EQ(painter.windowRect(window.handle(), &before), 0);
    const std::vector<std::pair<int, int>> sizes = {{200, 150}, {480, 270}, {200, 150}};
    for (const auto& size : sizes) {
        ASSERT_EQ(window.resize(size.first, size.second), 0);
        // The change comes as an event on the painter's connection: bounded, not instant.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        do {
            ASSERT_EQ(painter.clientRect(window.handle(), &client), 0);
            if (client.width() == size.first && client.height() == size.second) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } while (std::chrono::steady_clock::now() < limit);
        EXPECT_EQ(client.width(), size.first) << "waited 10 s for the new width";
        EXPECT_EQ(client.height(), size.second) << "waited 10 s for the new height";
        platform::WindowRect rect{};
        ASSERT_EQ(painter.windowRect(window.handle(), &rect), 0);
        EXPECT_EQ(rect.width(), size.first);
        EXPECT_EQ(rect.left, before.left) << "a resize keeps the window's place";
    }
    // Pictures drawn through the segment land at the window's current size.
    int32_t pitch = 0;
    uint8_t* target = painter.bgraTarget(window.handle(), 200, 150, &pitch);
    if (target != nullptr) {
        EXPECT_GE(pitch, 200 * 4);
        EXPECT_EQ(painter.drawTarget(window.handle(), 0, 0, 200, 150), 0);
        EXPECT_EQ(painter.drawTarget(window.handle(), 0, 0, 201, 150), -1)
            << "wider than the segment";
    }
}

// The segments of this process, by id, and their sizes, as the kernel lists them.
std::map<int, size_t> ownSegments() {
    std::map<int, size_t> segments;
    std::istringstream table(testenv::readFile("/proc/sysvipc/shm"));
    std::string line;
    std::getline(table, line);  // the header
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        long long key = 0, id = 0, perms = 0, cpid = 0;
        size_t size = 0;
        if (fields >> key >> id >> perms >> size >> cpid && cpid == getpid()) {
            segments[static_cast<int>(id)] = size;
        }
    }
    return segments;
}

// swscale's YUV to BGRA conversion writes whole groups of 8 pixels, so a picture whose width is
// no multiple of 8 runs past its last row: a segment that ends there (a picture of 256 x 4 fills
// its one page exactly) would let the conversion write into whatever lies behind it.
TEST(VideoWindowPainterSegments, ASegmentHoldsTheConvertersOverrunPastItsLastRow) {
    platform::VideoWindow window;
    ASSERT_EQ(window.create(320, 240), 0) << "no X display";
    struct Size {
        int32_t width, height;
    };
    for (const Size& size : {Size{256, 4}, Size{238, 134}, Size{318, 200}}) {
        SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
        platform::VideoWindowPainter painter;
        ASSERT_EQ(painter.open(), 0);
        const std::map<int, size_t> before = ownSegments();
        int32_t pitch = 0;
        uint8_t* target = painter.bgraTarget(window.handle(), size.width, size.height, &pitch);
        if (target == nullptr) {
            GTEST_SKIP() << "the X server gives no shared segment";
        }
        size_t made = 0;
        for (const auto& segment : ownSegments()) {
            if (before.count(segment.first) == 0) {
                made = segment.second;
            }
        }
        EXPECT_GE(made, static_cast<size_t>(pitch) * size.height + platform::kScaleOverrunBytes);
        // And the conversion itself, into the segment, then shown.
        const int32_t w = size.width, h = size.height;
        std::vector<uint8_t> y(static_cast<size_t>(w) * h, 120), u(static_cast<size_t>(w) * h / 4, 90),
            v(static_cast<size_t>(w) * h / 4, 160);
        const uint8_t* planes[4] = {y.data(), u.data(), v.data(), nullptr};
        const int strides[4] = {w, w / 2, w / 2, 0};
        SwsContext* convert = sws_getContext(w, h, AV_PIX_FMT_YUV420P, w, h, AV_PIX_FMT_BGRA,
                                             SWS_BILINEAR, nullptr, nullptr, nullptr);
        ASSERT_NE(convert, nullptr);
        uint8_t* out[4] = {target, nullptr, nullptr, nullptr};
        const int outStrides[4] = {pitch, 0, 0, 0};
        sws_scale(convert, planes, strides, 0, h, out, outStrides);
        sws_freeContext(convert);
        EXPECT_EQ(painter.drawTarget(window.handle(), 0, 0, w, h), 0);
    }
}

// A picture goes to the server without a round trip: while another client holds the server, two
// pictures in a row are handed over at once (one per segment), and only a third, which needs the
// first segment again, waits until the server has read it. What shows at the end is the last.
TEST(VideoWindowPainterSegments, DrawsDoNotWaitForTheServerAndASegmentIsReusedOnlyOnceRead) {
    constexpr int kWidth = 160, kHeight = 120;
    platform::VideoWindow window;
    ASSERT_EQ(window.create(kWidth, kHeight), 0) << "no X display";
    platform::VideoWindowPainter painter;
    ASSERT_EQ(painter.open(), 0);
    // One colour per picture, as BGRA bytes.
    const uint32_t colours[] = {0xff2040c0u, 0xff30c050u, 0xffc03020u, 0xff808080u, 0xff10e0e0u};
    auto draw = [&](uint32_t colour) {
        int32_t pitch = 0;
        uint8_t* target = painter.bgraTarget(window.handle(), kWidth, kHeight, &pitch);
        if (target == nullptr) {
            return false;
        }
        for (int y = 0; y < kHeight; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(target + static_cast<ptrdiff_t>(y) * pitch);
            std::fill(row, row + kWidth, colour);
        }
        return painter.drawTarget(window.handle(), 0, 0, kWidth, kHeight) == 0;
    };
    // Both segments made (each is attached with a round trip of its own) and read.
    if (!draw(colours[0])) {
        GTEST_SKIP() << "the X server gives no shared segment";
    }
    ASSERT_TRUE(draw(colours[1]));
    painter.sync();

    _XDisplay* holder = XOpenDisplay(nullptr);
    ASSERT_NE(holder, nullptr);
    XGrabServer(holder);
    XSync(holder, 0);
    std::atomic<int> drawn{0};
    std::atomic<bool> failed{false};
    std::thread drawer([&] {
        for (int i = 2; i < 5; ++i) {
            if (!draw(colours[i])) {
                failed = true;
            }
            drawn.fetch_add(1);
        }
    });
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (drawn.load() < 2 && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(drawn.load(), 2) << "two pictures were not handed over while the server was held";
    // The server reads nothing while it is held: a third picture written now would overwrite the
    // first segment before its picture was shown.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(drawn.load(), 2) << "the third picture did not wait for its segment to be read";
    XUngrabServer(holder);
    XSync(holder, 0);
    drawer.join();
    XCloseDisplay(holder);
    EXPECT_FALSE(failed.load());
    EXPECT_EQ(drawn.load(), 3);
    painter.sync();

    const std::string dir = testenv::makeTempDir("painter");
    const std::vector<uint8_t> shown = windowcapture::grab(
        window.handle(), kWidth, kHeight, dir + "/segments_raw", dir + "/segments_last.png");
    ASSERT_EQ(shown.size(), static_cast<size_t>(kWidth) * kHeight * 4);
    std::vector<uint8_t> expected(shown.size());
    for (size_t i = 0; i < expected.size(); i += 4) {
        std::memcpy(&expected[i], &colours[4], 4);
    }
    for (int channel = 0; channel < 3; ++channel) {
        EXPECT_LT(windowcapture::meanDifference(shown, expected, channel), 1.0)
            << "channel " << channel << ": the window does not show the last picture";
    }
}

}  // namespace
