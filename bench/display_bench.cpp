// Pictures per second through the software display: decoded 1080p and 640x360 pictures drawn
// into a 960x540 window, beside ffmpeg taking the same raw pictures through the same scale to
// BGRA, once to the null muxer (conversion alone) and once to its SDL output device (conversion
// and drawing). Runs under its own Xvfb when no X display is given.
extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
}

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/media/videowindow.h"
#include "player/engine/kxplayerframequeue.h"
#include "player/render/kxddrawdisplay.h"
#include "bench_ratio.h"
#include "bench_turns.h"

namespace {

constexpr int kFrames = 120;
constexpr int kWindowW = 960;
constexpr int kWindowH = 540;

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Seconds ffmpeg takes for a command line, or -1.
double timeCommand(const std::string& command) {
    const double start = now();
    const int status = std::system(command.c_str());
    return status == 0 ? now() - start : -1;
}

std::string makeRaw(int w, int h) {
    char dir[] = "/tmp/zorvabenchXXXXXX";
    if (mkdtemp(dir) == nullptr) {
        return {};
    }
    const std::string path = std::string(dir) + "/frames_raw";
    const std::string command =
        "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=" + std::to_string(w) +
        "x" + std::to_string(h) + ":rate=25 -frames:v " + std::to_string(kFrames) +
        " -pix_fmt yuv420p -f rawvideo " + path;
    return std::system(command.c_str()) == 0 ? path : std::string();
}

// Pictures per second drawn through the software display.
double ourRate(const std::string& raw, int w, int h, platform::VideoWindow* window) {
    std::ifstream in(raw, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t frameBytes = static_cast<size_t>(w) * h * 3 / 2;
    std::vector<AVFrame*> frames;
    for (size_t at = 0; at + frameBytes <= bytes.size(); at += frameBytes) {
        AVFrame* f = av_frame_alloc();
        f->width = w;
        f->height = h;
        f->format = 0;  // yuv420p
        av_frame_get_buffer(f, 0);
        const auto* src = reinterpret_cast<const uint8_t*>(bytes.data() + at);
        av_image_copy_plane(f->data[0], f->linesize[0], src, w, w, h);
        av_image_copy_plane(f->data[1], f->linesize[1], src + w * h, w / 2, w / 2, h / 2);
        av_image_copy_plane(f->data[2], f->linesize[2], src + w * h * 5 / 4, w / 2, w / 2, h / 2);
        frames.push_back(f);
    }
    KXDDrawDisplay display;
    if (frames.empty() || display.Attach(window->handle()) != 0) {
        return -1;
    }
    KXPlayerFrameSlot slot{};
    slot.width = w;
    slot.height = h;
    const double start = now();
    int drawn = 0;
    for (AVFrame* f : frames) {
        slot.frame = f;
        drawn += display.Render(&slot) == 0 ? 1 : 0;
    }
    const double seconds = now() - start;
    for (AVFrame*& f : frames) {
        av_frame_free(&f);
    }
    return seconds > 0 ? drawn / seconds : -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("DISPLAY") == nullptr && (argc < 2 || std::string(argv[1]) != "--inner")) {
        const std::string self = argv[0];
        execlp("xvfb-run", "xvfb-run", "-a", "-s", "-screen 0 1920x1080x24", self.c_str(),
               "--inner", static_cast<char*>(nullptr));
        std::perror("xvfb-run");
        return 1;
    }
    platform::VideoWindow window;
    if (window.create(kWindowW, kWindowH) != 0) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    struct Size {
        int w, h;
    };
    for (const Size& size : {Size{1920, 1080}, Size{640, 360}}) {
        const std::string raw = makeRaw(size.w, size.h);
        if (raw.empty()) {
            std::fprintf(stderr, "ffmpeg could not make the pictures\n");
            return 1;
        }
        const std::string input =
            "ffmpeg -hide_banner -loglevel error -y -f rawvideo -pix_fmt "
            "yuv420p -s " +
            std::to_string(size.w) + "x" + std::to_string(size.h) + " -i " + raw +
            " -vf scale=960:540,format=bgra ";
        // ffmpeg's start-up (and its SDL window) is timed on one picture and taken off.
        auto seconds = [&input](const std::string& output) {
            const double all = timeCommand(input + output);
            const double one = timeCommand(input + "-frames:v 1 " + output);
            return all > 0 && one > 0 && all > one ? (all - one) / (kFrames - 1) : -1;
        };
        // Ours and each of ffmpeg's outputs in turn, the fastest picture of each kept.
        auto ourSeconds = [&] {
            const double rate = ourRate(raw, size.w, size.h, &window);
            return rate > 0 ? 1 / rate : -1;
        };
        const bench::Fastest toNull = bench::fastestInTurn(bench::kMinTurns, ourSeconds,
                                                           [&] { return seconds("-f null -"); });
        const bench::Fastest toSdl = bench::fastestInTurn(
            bench::kMinTurns, ourSeconds, [&] { return seconds("-f sdl display_bench"); });
        const double oursBest =
            std::min(toNull.ours > 0 ? toNull.ours : 1e30, toSdl.ours > 0 ? toSdl.ours : 1e30);
        const double ours = oursBest < 1e30 ? 1 / oursBest : -1;
        const double nullRate = toNull.peer > 0 ? 1 / toNull.peer : -1;
        const double sdlRate = toSdl.peer > 0 ? 1 / toSdl.peer : -1;
        std::printf(
            "%dx%d -> 960x540: software display %.1f pictures/s; ffmpeg scale only %.1f/s "
            "(ratio %.2f); ffmpeg scale and SDL output %.1f/s (ratio %.2f)\n",
            size.w, size.h, ours, nullRate, nullRate > 0 ? ours / nullRate : 0, sdlRate,
            sdlRate > 0 ? ours / sdlRate : 0);
        const std::string picture = std::to_string(size.w) + "x" + std::to_string(size.h);
        // Scaling and conversion alone are the floor of our display, which also draws each
        // picture into its window: the peer does less, and ours is held to half its rate (the
        // drawing at most as dear as the conversion).
        bench::printRatioOf(
            {"display_" + picture + "_scale_rate", bench::Kind::Ratio, 0.5, true, std::nullopt},
            ours, nullRate);
        // The same scale, conversion and drawing into a window: ours is to be ahead.
        bench::printRatioOf(
            {"display_" + picture + "_sdl_rate", bench::Kind::Ratio, 1.0, true, std::nullopt}, ours,
            sdlRate);
        std::remove(raw.c_str());
    }
    return 0;
}
