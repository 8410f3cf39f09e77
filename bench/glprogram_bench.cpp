// Frame time of the OpenGL video program on Mesa: a 1080p fisheye-like picture uploaded and
// drawn into a 1920x1080 framebuffer in modes 0 (plain), 6 (four window planes) and 8 (one wall
// window plane), the two dewarping modes beside ffmpeg's v360 filter dewarping the same pictures
// from fisheye to flat, in turn, the fastest of three runs each kept.
// Runs under its own Xvfb when no X display is given.
#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "player/render/kxfisheyepointmap.h"
#include "player/render/kxplayerglprogrami420.h"
#include "bench_ratio.h"
#include "bench_turns.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFrames = 60;

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Seconds a shell command takes, or -1.
double timeCommand(const std::string& command) {
    const double start = now();
    const int status = std::system(command.c_str());
    return status == 0 ? now() - start : -1;
}

// A circle of varying colour on dark ground, as a fisheye camera sees a room.
std::vector<uint8_t> makePicture() {
    std::vector<uint8_t> yuv(static_cast<size_t>(kWidth) * kHeight * 3 / 2, 128);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const double dx = x - kWidth / 2.0, dy = y - kHeight / 2.0;
            const bool inside = dx * dx + dy * dy < 530.0 * 530.0;
            yuv[static_cast<size_t>(y) * kWidth + x] =
                inside ? static_cast<uint8_t>(60 + (x * 7 + y * 3) % 160) : 16;
        }
    }
    uint8_t* u = yuv.data() + kWidth * kHeight;
    uint8_t* v = u + kWidth * kHeight / 4;
    for (int y = 0; y < kHeight / 2; ++y) {
        for (int x = 0; x < kWidth / 2; ++x) {
            u[y * kWidth / 2 + x] = static_cast<uint8_t>(64 + (x % 128));
            v[y * kWidth / 2 + x] = static_cast<uint8_t>(64 + (y % 128));
        }
    }
    return yuv;
}

// Milliseconds per picture (upload and draw) in a mode.
double ourFrameMs(QOpenGLFunctions* gl, const std::vector<uint8_t>& yuv, int32_t mode) {
    KXPlayerGLProgramI420 program;
    program.SetFunctions(gl);
    program.SetAspect(0, 0, 0);
    program.SetViewport(0, 0, kWidth, kHeight);
    KXPlayerGLDisplayOption option{};
    option.displayMode = mode;
    if (program.BuildProgram(&option, nullptr, 0) != 0) {
        return -1;
    }
    const uint8_t* planes[3] = {yuv.data(), yuv.data() + kWidth * kHeight,
                                yuv.data() + kWidth * kHeight * 5 / 4};
    // One picture first: shader variants and textures are made on the first draw.
    program.UploadPicture(kWidth, kHeight, kWidth, planes);
    program.Draw();
    gl->glFinish();
    const double start = now();
    for (int i = 0; i < kFrames; ++i) {
        program.UploadPicture(kWidth, kHeight, kWidth, planes);
        program.Draw();
    }
    // The pictures drawn, not only handed to the driver: Mesa draws on threads of its own.
    gl->glFinish();
    return (now() - start) * 1000 / kFrames;
}

// Milliseconds to map every pixel of a 1080p window-plane view to the fisheye picture on the
// processor, with the parameters of mode 8 tilted a little (what a marker overlay or a hit test of
// every pixel would cost beside the shader).
double pointMapMs() {
    double sum = 0;  // keeps the loop from being optimised away
    const double start = now();
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            float image[2] = {0, 0};
            kx_fisheye_view_to_image((x + 0.5f) / kWidth, (y + 0.5f) / kHeight, image, 1, -0.3f,
                                     0.5f, 1, 2.0f, 1.0f, 1, 2,
                                     static_cast<float>(kHeight) / kWidth);
            sum += image[0];
        }
    }
    const double ms = (now() - start) * 1000;
    if (sum == 12345.678) {
        std::printf(" ");
    }
    return ms;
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
    QGuiApplication app(argc, argv);
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext context;
    if (!context.create() || !context.makeCurrent(&surface)) {
        std::fprintf(stderr, "no OpenGL context\n");
        return 1;
    }
    KXPlayerGLProgram::SetDesktopOpenGL(context.isOpenGLES() ? 0 : 1);
    QOpenGLFramebufferObject fbo(kWidth, kHeight);
    fbo.bind();
    const std::vector<uint8_t> yuv = makePicture();

    char dir[] = "/tmp/zorvabenchXXXXXX";
    if (mkdtemp(dir) == nullptr) {
        return 1;
    }
    const std::string raw = std::string(dir) + "/picture_raw";
    {
        std::ofstream out(raw, std::ios::binary);
        for (int i = 0; i < kFrames; ++i) {
            out.write(reinterpret_cast<const char*>(yuv.data()),
                      static_cast<std::streamsize>(yuv.size()));
        }
    }
    const std::string input =
        "ffmpeg -hide_banner -loglevel error -y -f rawvideo -pix_fmt "
        "yuv420p -s 1920x1080 -i " +
        raw + " -vf v360=input=fisheye:output=flat ";
    // ffmpeg's start-up is timed on one picture and taken off.
    auto ffmpegFrameMs = [&] {
        const double all = timeCommand(input + "-f null -");
        const double one = timeCommand(input + "-frames:v 1 -f null -");
        return all > 0 && one > 0 && all > one ? (all - one) * 1000 / (kFrames - 1) : -1;
    };
    for (int32_t mode : {0, 6, 8}) {
        if (mode == 0) {
            // A plain picture dewarps nothing: shown beside the others, set beside no peer.
            std::printf("1920x1080 mode 0: %.2f ms per picture (upload and draw, no dewarp)\n",
                        ourFrameMs(context.functions(), yuv, mode));
            continue;
        }
        // Ours and ffmpeg's dewarp in turn, the fastest picture of each kept.
        const bench::Fastest fastest = bench::fastestInTurn(
            bench::kMinTurns, [&] { return ourFrameMs(context.functions(), yuv, mode); },
            ffmpegFrameMs);
        const double ours = fastest.ours;
        const double ffmpegMs = fastest.peer;
        std::printf(
            "1920x1080 mode %d: %.2f ms per picture (upload and draw); ffmpeg v360 "
            "fisheye to flat %.2f ms (ratio ours/ffmpeg %.2f)\n",
            mode, ours, ffmpegMs, ffmpegMs > 0 ? ours / ffmpegMs : 0);
        // Both dewarp every pixel of a 1920x1080 picture from the same fisheye picture (four
        // window planes or one): ours is to be ahead.
        bench::printRatioOf({"glprogram_mode" + std::to_string(mode) + "_time", bench::Kind::Ratio,
                             1.0, false, std::nullopt},
                            ours, ffmpegMs);
        if (mode == 8) {
            const double mapped = pointMapMs();
            std::printf(
                "1920x1080 mode 8: point mapping of every pixel on the processor %.2f ms "
                "(ratio to the shader's picture %.2f)\n",
                mapped, ours > 0 ? mapped / ours : 0);
        }
    }
    std::remove(raw.c_str());
    rmdir(dir);
    fbo.release();
    context.doneCurrent();
    return 0;
}
