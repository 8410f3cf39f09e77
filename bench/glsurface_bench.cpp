// 1080p I420 pictures through the OpenGL video surface (upload and draw, the frame step of a
// paint) beside mpv drawing the same raw clip with its GPU output, both on one X server with
// Mesa's software rasteriser. mpv is run twice, over the clip once and four times: the
// difference of the two runs is its rate without its start (its window, its GPU context, its
// first picture), and what is left of the longer run is that start, given as its share. The two
// sides take turns, the fastest of three runs each kept. Prints both rates and their ratio. Without
// a DISPLAY it runs itself again under xvfb-run, so that both sides share that server.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include "player/engine/kxplayerframequeue.h"
#include "ui/kit/kxopenglwidget.h"
#include "bench_peer_start.h"
#include "bench_ratio.h"
#include "bench_turns.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFrameBytes = kWidth * kHeight * 3 / 2;
constexpr int kClipFrames = 50;
constexpr int kRounds = 200;

// Hands out the clip's pictures in turn.
class ClipDelegate : public KXOpenGLWidgetDelegate {
public:
    explicit ClipDelegate(const QByteArray& clip) : clip_(clip) {
        frame_ = av_frame_alloc();
        // The widget uploads the frame as its format and size say, as a decoder's frame does.
        frame_->format = AV_PIX_FMT_YUV420P;
        frame_->width = kWidth;
        frame_->height = kHeight;
        slot_.width = kWidth;
        slot_.height = kHeight;
        slot_.stride = kWidth;
        slot_.frame = frame_;
    }
    ~ClipDelegate() {
        for (auto& plane : frame_->data) {
            plane = nullptr;
        }
        av_frame_free(&frame_);
    }
    KXPlayerFrameSlot* currentFrame() override {
        auto* base = reinterpret_cast<uint8_t*>(clip_.data()) +
                     static_cast<size_t>(next_ % kClipFrames) * kFrameBytes;
        frame_->data[0] = base;
        frame_->data[1] = base + kWidth * kHeight;
        frame_->data[2] = base + kWidth * kHeight * 5 / 4;
        frame_->linesize[0] = kWidth;
        frame_->linesize[1] = kWidth / 2;
        frame_->linesize[2] = kWidth / 2;
        return &slot_;
    }
    void releaseFrame() override { ++next_; }
    int shown() const { return next_; }

private:
    QByteArray clip_;
    AVFrame* frame_ = nullptr;
    KXPlayerFrameSlot slot_{};
    int next_ = 0;
};

int runUnderXvfb(char** argv) {
    std::vector<char*> args = {const_cast<char*>("xvfb-run"),
                               const_cast<char*>("-a"),
                               const_cast<char*>("-s"),
                               const_cast<char*>("-screen 0 1920x1080x24"),
                               argv[0],
                               nullptr};
    execvp("xvfb-run", args.data());
    std::perror("xvfb-run");
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("DISPLAY") == nullptr) {
        return runUnderXvfb(argv);
    }
    QApplication app(argc, argv);
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/glbenchXXXXXX"));
    const QString clipPath = dir.path() + QStringLiteral("/clip_yuv");
    QProcess ffmpeg;
    ffmpeg.start(
        QStringLiteral("ffmpeg"),
        {"-loglevel", "error", "-y", "-f", "lavfi", "-i",
         QStringLiteral("testsrc=size=%1x%2:rate=25").arg(kWidth).arg(kHeight), "-frames:v",
         QString::number(kClipFrames), "-pix_fmt", "yuv420p", "-f", "rawvideo", clipPath});
    if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitCode() != 0) {
        std::fprintf(stderr, "ffmpeg could not make the clip\n");
        return 1;
    }
    QFile file(clipPath);
    if (!file.open(QIODevice::ReadOnly)) {
        return 1;
    }
    ClipDelegate source(file.readAll());

    KXOpenGLWidget widget(nullptr);
    widget.resize(kWidth, kHeight);
    widget.show();
    widget.setDelegate(&source);
    // Until the window is exposed and the first picture drawn.
    QElapsedTimer warmUp;
    warmUp.start();
    while (!widget.hasProgram() && warmUp.elapsed() < 20000) {
        widget.update();
        app.processEvents(QEventLoop::AllEvents, 20);
    }
    if (!widget.hasProgram()) {
        std::fprintf(stderr, "the surface drew nothing\n");
        return 1;
    }
    // One paint per event-loop turn, each picture finished before the next, as a display waits
    // for each; bounded in time. Seconds per picture, or -1.
    auto ourSeconds = [&] {
        const int first = source.shown();
        const int failedBefore = widget.failedUploads();
        QElapsedTimer timer;
        timer.start();
        while (source.shown() - first < kRounds && timer.elapsed() < 300000) {
            widget.update();
            app.processEvents(QEventLoop::AllEvents, 5);
            widget.makeCurrent();
            widget.context()->functions()->glFinish();
            widget.doneCurrent();
        }
        // Only pictures that went up count: a failed upload is released unseen.
        const int failed = widget.failedUploads() - failedBefore;
        const int shown = source.shown() - first - failed;
        if (failed > 0) {
            std::fprintf(stderr, "%d pictures could not be uploaded\n", failed);
            return -1.0;
        }
        return shown > 0 ? static_cast<double>(timer.nsecsElapsed()) / 1e9 / shown : -1.0;
    };
    // mpv wants a runtime folder; its OpenGL output through EGL on the X server is what Mesa
    // offers there (its default Vulkan output finds no device).
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
    // The wall seconds of mpv drawing the clip `plays` times over, or -1.
    auto mpvSeconds = [&](int plays) {
        QProcess mpv;
        mpv.setProcessEnvironment(environment);
        QElapsedTimer clock;
        clock.start();
        mpv.start(QStringLiteral("mpv"),
                  {"--no-config", "--really-quiet", "--vo=gpu", "--gpu-context=x11egl", "--untimed",
                   "--no-audio", "--demuxer=rawvideo",
                   QStringLiteral("--demuxer-rawvideo-w=%1").arg(kWidth),
                   QStringLiteral("--demuxer-rawvideo-h=%1").arg(kHeight),
                   "--demuxer-rawvideo-mp-format=yuv420p", "--demuxer-rawvideo-fps=25",
                   QStringLiteral("--geometry=%1x%2").arg(kWidth).arg(kHeight),
                   QStringLiteral("--loop-file=%1")
                       .arg(plays > 1 ? QString::number(plays - 1) : QStringLiteral("no")),
                   clipPath});
        if (!mpv.waitForFinished(600000) || mpv.exitStatus() != QProcess::NormalExit ||
            mpv.exitCode() != 0) {
            std::fprintf(stderr, "mpv failed: %s\n", mpv.readAllStandardError().constData());
            mpv.kill();
            mpv.waitForFinished(5000);
            return -1.0;
        }
        return static_cast<double>(clock.nsecsElapsed()) / 1e9;
    };
    constexpr int kShortPlays = 1;
    constexpr int kLongPlays = 4;
    // mpv's seconds per picture of its drawing alone (the difference of its two runs), or -1;
    // the start of its fastest turn is kept for the share of its time.
    double start = -1;
    double longOfFastest = -1;
    double fastestMpv = -1;
    auto mpvPicture = [&] {
        const double shortRun = mpvSeconds(kShortPlays);
        const double longRun = shortRun > 0 ? mpvSeconds(kLongPlays) : -1;
        const double drawing = longRun - shortRun;
        if (!(shortRun > 0) || !(drawing > 0)) {
            return -1.0;
        }
        const double perPicture = drawing / (kClipFrames * (kLongPlays - kShortPlays));
        if (fastestMpv < 0 || perPicture < fastestMpv) {
            fastestMpv = perPicture;
            // Its start: the long run less its drawing.
            start = std::max(0.0, longRun - kClipFrames * kLongPlays * perPicture);
            longOfFastest = longRun;
        }
        return perPicture;
    };
    // Both sides in turn, the fastest of each kept.
    const bench::Fastest fastest = bench::fastestInTurn(bench::kMinTurns, ourSeconds, mpvPicture);
    widget.setDelegate(nullptr);
    const double ours = fastest.ours > 0 ? 1 / fastest.ours : 0;
    const double theirs = fastest.peer > 0 ? 1 / fastest.peer : 0;
    const double share = bench::startShare(start, longOfFastest);
    std::printf(
        "1080p I420 upload and draw: %.1f fps; mpv --vo=gpu --untimed (start-up taken out): %.1f "
        "fps; ratio %.2f; mpv's start %.0f ms, %.1f %% of its longer run\n",
        ours, theirs, theirs > 0 ? ours / theirs : 0.0, 1000 * start, 100 * share);
    // The same pictures uploaded and drawn at the same size on the same X server and Mesa:
    // ours is to be ahead.
    bench::printRatioOf({"glsurface_upload_draw_rate", bench::Kind::Ratio, 1.0, true,
                         share >= 0 ? std::optional<double>(share) : std::nullopt},
                        ours, theirs);
    return 0;
}
