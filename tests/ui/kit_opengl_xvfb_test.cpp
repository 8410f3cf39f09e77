// The OpenGL video surface on an X server with Mesa's software rasteriser: the probe and its log,
// the frame step with a stand-in of the OpenGL display that hands out testsrc pictures, the
// display commands and the view state, and the render thread's locked calls while painting runs.
#include <QDir>
#include <QFile>
#include <QGLFormat>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <gtest/gtest.h>

#include "support/peer_process.h"
#include "player/engine/kxplayerframequeue.h"
#include "player/render/kxplayerglshaders.h"
#include "support/qt_screenshots.h"
#include "tests/player/gl_fixtures.h"
#include "tests/ui/xdotool_drive.h"
#include "ui/kit/kxopenglwidget.h"
#include "util/base/kxwlog.h"
#include "support/gui_stall_detector.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 360;

// One I420 picture of ffmpeg's test source, as raw bytes.
std::vector<uint8_t> testsrcFrame(const QString& folder) {
    const QString raw = folder + QStringLiteral("/testsrc_yuv");
    // The outside program's run is the test's own wait.
    const testenv::OwnWait ownWait;
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-loglevel", "error", "-y", "-f", "lavfi", "-i",
                  QStringLiteral("testsrc=size=%1x%2").arg(kWidth).arg(kHeight), "-frames:v", "1",
                  "-pix_fmt", "yuv420p", "-f", "rawvideo", raw});
    EXPECT_TRUE(ffmpeg.waitForFinished(30000));
    EXPECT_EQ(ffmpeg.exitCode(), 0);
    QFile file(raw);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_EQ(bytes.size(), kWidth * kHeight * 3 / 2);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// Stands in for the OpenGL display: one picture, handed out on every paint.
class FakeDelegate : public KXOpenGLWidgetDelegate {
public:
    explicit FakeDelegate(std::vector<uint8_t> yuv) : yuv_(std::move(yuv)) {
        frame_ = av_frame_alloc();
        frame_->format = AV_PIX_FMT_YUV420P;
        frame_->width = kWidth;
        frame_->height = kHeight;
        frame_->data[0] = yuv_.data();
        frame_->data[1] = yuv_.data() + kWidth * kHeight;
        frame_->data[2] = yuv_.data() + kWidth * kHeight * 5 / 4;
        frame_->linesize[0] = kWidth;
        frame_->linesize[1] = kWidth / 2;
        frame_->linesize[2] = kWidth / 2;
        slot_.width = kWidth;
        slot_.height = kHeight;
        slot_.stride = kWidth;
        slot_.frame = frame_;
    }
    ~FakeDelegate() {
        for (auto& plane : frame_->data) {
            plane = nullptr;
        }
        av_frame_free(&frame_);
    }
    KXPlayerFrameSlot* currentFrame() override {
        ++asked;
        // A picture whose format and size were never set, as a broken decoder would hand out.
        frame_->format = unconvertible ? AV_PIX_FMT_NONE : AV_PIX_FMT_YUV420P;
        frame_->width = unconvertible ? 0 : kWidth;
        frame_->height = unconvertible ? 0 : kHeight;
        return empty ? nullptr : &slot_;
    }
    void releaseFrame() override { ++released; }

    std::atomic<int> asked{0};
    std::atomic<int> released{0};
    bool empty = false;
    std::atomic<bool> unconvertible{false};
    const std::vector<uint8_t>& yuv() const { return yuv_; }

private:
    std::vector<uint8_t> yuv_;
    AVFrame* frame_ = nullptr;
    KXPlayerFrameSlot slot_{};
};

// The picture as the program's colour matrix turns it into RGB (chroma of each 2x2 block).
QImage referenceImage(const std::vector<uint8_t>& yuv) {
    QImage image(kWidth, kHeight, QImage::Format_RGB888);
    const uint8_t* u = yuv.data() + kWidth * kHeight;
    const uint8_t* v = u + kWidth * kHeight / 4;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const int c = (y / 2) * (kWidth / 2) + x / 2;
            double rgb[3];
            gltest::expectedRgb({yuv[static_cast<size_t>(y) * kWidth + x], u[c], v[c]}, rgb);
            image.setPixelColor(
                x, y,
                QColor(static_cast<int>(std::lround(rgb[0])), static_cast<int>(std::lround(rgb[1])),
                       static_cast<int>(std::lround(rgb[2]))));
        }
    }
    return image;
}

double psnrByCompare(const QString& a, const QString& b) {
    // The outside program's run is the test's own wait.
    const testenv::OwnWait ownWait;
    QProcess compare;
    compare.start(QStringLiteral("compare"), {"-metric", "PSNR", a, b, "null:"});
    EXPECT_TRUE(compare.waitForFinished(30000));
    return QString::fromLatin1(compare.readAllStandardError()).trimmed().toDouble();
}

struct Surface {
    Surface() : widget(nullptr) {
        gltest::warmUpDrawing();
        widget.resize(kWidth, kHeight);
        widget.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&widget));
    }
    // Paints until the condition holds (each round one repaint request).
    bool paintUntil(const std::function<bool()>& done) {
        return uidrive::waitUntil([&] {
            widget.update();
            return done();
        });
    }
    KXOpenGLWidget widget;
};

TEST(KitOpenGLProbeTest, FlagsDecideSupportShaderHeaderAndLogLevel) {
    const struct {
        int flags;
        int support;
        int desktop;
        int level;
        const char* line;
        const char* header;
    } cases[] = {
        {0x20, 1, 1, 1, "This computer support OpenGL 2.0, version flags:%d\n", "#version 110\n"},
        {0x20 | 0x800, 1, 1, 1, "This computer support OpenGL 2.0, version flags:%d\n",
         "#version 110\n"},
        {0x7f, 1, 1, 1, "This computer support OpenGL 2.0, version flags:%d\n", "#version 110\n"},
        {0x800, 1, 0, 1, "This computer support OpenGL ES 2.0, version flags:%d\n",
         "#version 100\nprecision highp float;\n"},
        {0x1f, 0, -1, 2,
         "This computer not support OpenGL 2.0 or OpenGL ES 2.0, version flags:%d\n", nullptr},
        {0, 0, -1, 2, "This computer not support OpenGL 2.0 or OpenGL ES 2.0, version flags:%d\n",
         nullptr},
    };
    for (const auto& c : cases) {
        const KXOpenGLProbeResult result = KXOpenGLProbeFromFlags(c.flags);
        EXPECT_EQ(result.support, c.support) << c.flags;
        EXPECT_EQ(result.logLevel, c.level) << c.flags;
        EXPECT_STREQ(result.logFormat, c.line) << c.flags;
        if (c.support == 1) {
            EXPECT_EQ(result.desktop, c.desktop) << c.flags;
            EXPECT_STREQ(KXPlayerGLShaderVersionLine(result.desktop), c.header) << c.flags;
        }
    }
}

TEST(KitOpenGLXvfbTest, ProbeAndInformationAreLoggedOnce) {
    testenv::allowSoftwareGlStalls();
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/glprobeXXXXXX"));
    ASSERT_TRUE(dir.isValid());
    const QString logPath = dir.path() + QStringLiteral("/log_txt");
    ASSERT_EQ(KXWLogOpenFile(logPath.toUtf8().constData()), 0);
    EXPECT_EQ(KXOpenGLWidget::isOpenGL2Supported(), 1);
    {
        Surface first;
        ASSERT_TRUE(uidrive::waitUntil([&] { return first.widget.isValid(); }));
        Surface second;
        ASSERT_TRUE(uidrive::waitUntil([&] { return second.widget.isValid(); }));
    }
    KXWLogCloseFile();
    KXWLogReset();
    QFile file(logPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString log = QString::fromUtf8(file.readAll());
    const int flags = static_cast<int>(QGLFormat::openGLVersionFlags());
    EXPECT_EQ(
        log.count(QStringLiteral("This computer support OpenGL 2.0, version flags:%1").arg(flags)),
        1)
        << log.toStdString();
    EXPECT_EQ(log.count(QStringLiteral("OpenGL Vendor: ")), 1) << log.toStdString();
    EXPECT_EQ(log.count(QStringLiteral("OpenGL Renderder: ")), 1);
    EXPECT_EQ(log.count(QStringLiteral("OpenGL Version: ")), 1);
    // The same driver as glxinfo names on this X server.
    QProcess glxinfo;
    {
        // The outside program's run is the test's own wait.
        const testenv::OwnWait ownWait;
        glxinfo.start(QStringLiteral("glxinfo"), {"-B"});
        ASSERT_TRUE(glxinfo.waitForFinished(30000));
    }
    const QString info = QString::fromUtf8(glxinfo.readAllStandardOutput());
    const auto field = [](const QString& text, const QString& name) {
        const int at = text.indexOf(name);
        return at < 0 ? QString()
                      : text.mid(at + name.size()).section(QLatin1Char('\n'), 0, 0).trimmed();
    };
    const QString vendor = field(info, QStringLiteral("OpenGL vendor string:"));
    const QString renderer = field(info, QStringLiteral("OpenGL renderer string:"));
    ASSERT_FALSE(vendor.isEmpty()) << info.toStdString();
    EXPECT_TRUE(renderer.contains(QStringLiteral("llvmpipe"))) << renderer.toStdString();
    EXPECT_EQ(field(log, QStringLiteral("OpenGL Vendor: ")), vendor) << log.toStdString();
    EXPECT_EQ(field(log, QStringLiteral("OpenGL Renderder: ")), renderer);
    EXPECT_EQ(KXPlayerGLProgram::IsDesktopOpenGL(), 1);
}

// A surface that has drawn the test picture of its delegate once.
class KitOpenGLFrameTest : public testing::Test {
protected:
    void SetUp() override {
        testenv::allowSoftwareGlStalls();
        ASSERT_TRUE(dir.isValid());
        source = std::make_unique<FakeDelegate>(testsrcFrame(dir.path()));
        surface = std::make_unique<Surface>();
        surface->widget.setDelegate(source.get());
        ASSERT_TRUE(surface->paintUntil([&] { return source->released.load() > 0; }));
    }
    void TearDown() override {
        if (surface != nullptr) {
            surface->widget.setDelegate(nullptr);
        }
    }

    QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/glframeXXXXXX")};
    std::unique_ptr<FakeDelegate> source;
    std::unique_ptr<Surface> surface;
};

TEST_F(KitOpenGLFrameTest, FrameStepDrawsTheDelegatesPictureAndKeepsItsProgram) {
    FakeDelegate& source = *this->source;
    Surface& surface = *this->surface;
    KXOpenGLWidget& widget = surface.widget;
    EXPECT_TRUE(widget.hasProgram());
    EXPECT_EQ(widget.programsCreated(), 1);
    EXPECT_EQ(widget.programDisplayMode(), 0);

    const QImage drawn = widget.grabFramebuffer().convertToFormat(QImage::Format_RGB888);
    const QString drawnPath = dir.path() + QStringLiteral("/drawn.png");
    const QString referencePath = dir.path() + QStringLiteral("/reference.png");
    ASSERT_TRUE(drawn.save(drawnPath));
    ASSERT_TRUE(referenceImage(source.yuv()).save(referencePath));
    testenv::saveShot(drawn, QStringLiteral("testsrc"));
    const double psnr = psnrByCompare(drawnPath, referencePath);
    EXPECT_GE(psnr, 30.0);
    RecordProperty("psnr", QString::number(psnr).toStdString());
    // The measure tells a wrong picture: the same reference upside down is far off.
    const QString flippedPath = dir.path() + QStringLiteral("/flipped.png");
    ASSERT_TRUE(referenceImage(source.yuv()).mirrored(false, true).save(flippedPath));
    EXPECT_LT(psnrByCompare(drawnPath, flippedPath), 20.0);

    // The same mode again: no rebuild. Mode 6 through the display command, in big-endian.
    const int builds = widget.programBuilds();
    EXPECT_EQ(builds, 1);
    widget.setDisplayMode(0);
    const int before = source.released.load();
    ASSERT_TRUE(surface.paintUntil([&] { return source.released.load() > before + 2; }));
    EXPECT_EQ(widget.programsCreated(), 1);
    EXPECT_EQ(widget.programBuilds(), builds);
    char parcel[512] = {0, 0, 0, 6};
    widget.handleDisplayCommand(7, parcel);
    ASSERT_TRUE(surface.paintUntil([&] { return widget.programDisplayMode() == 6; }));
    EXPECT_EQ(widget.programsCreated(), 1);
    EXPECT_EQ(widget.programBuilds(), builds + 1);
    // Other command types are ignored.
    parcel[3] = 2;
    widget.handleDisplayCommand(9, parcel);
    QTest::qWait(100);
    EXPECT_EQ(widget.programDisplayMode(), 6);

    // The view state: nothing when the capacity is short, size + 4 bytes otherwise.
    std::vector<char> buffer(512, '\x5A');
    int length = -7;
    widget.getViewState(buffer.data(), 4 + 132 - 1, &length);
    EXPECT_EQ(length, -7);
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), '\x5A'), 512);
    widget.getViewState(buffer.data(), static_cast<int>(buffer.size()), &length);
    EXPECT_EQ(length, 4 + 132);
    const std::vector<char> sizeBytes(buffer.begin(), buffer.begin() + 4);
    EXPECT_EQ(sizeBytes, std::vector<char>({0, 0, 0, static_cast<char>(132)}));

    // A swapped delegate: a new program at the next paint.
    FakeDelegate other(source.yuv());
    widget.setDelegate(&other);
    ASSERT_TRUE(surface.paintUntil([&] { return other.released.load() > 0; }));
    EXPECT_EQ(widget.programsCreated(), 2);
    // No delegate: the program goes.
    widget.setDelegate(nullptr);
    ASSERT_TRUE(surface.paintUntil([&] { return !widget.hasProgram(); }));
    // No picture: nothing released, nothing built.
    other.empty = true;
    widget.setDelegate(&other);
    const int released = other.released.load();
    ASSERT_TRUE(surface.paintUntil([&] { return other.asked.load() > 3; }));
    EXPECT_EQ(other.released.load(), released);
    EXPECT_FALSE(widget.hasProgram());
    widget.setDelegate(nullptr);
}

TEST_F(KitOpenGLFrameTest, APictureThatCannotGoUpIsReleasedUnseen) {
    // The queue moves on past a picture the program cannot convert, the widget counts it as
    // failed, and the screen keeps the last picture that went up.
    FakeDelegate& source = *this->source;
    Surface& surface = *this->surface;
    KXOpenGLWidget& widget = surface.widget;
    EXPECT_EQ(widget.failedUploads(), 0);
    const QImage good = widget.grabFramebuffer().convertToFormat(QImage::Format_RGB888);

    source.unconvertible = true;
    const int before = source.released.load();
    ASSERT_TRUE(surface.paintUntil([&] { return source.released.load() > before + 2; }));
    EXPECT_EQ(widget.failedUploads(), source.released.load() - before);
    EXPECT_TRUE(widget.hasProgram());
    const QImage kept = widget.grabFramebuffer().convertToFormat(QImage::Format_RGB888);
    EXPECT_EQ(kept, good);
}

TEST(KitOpenGLXvfbTest, PointsAreNormalisedFromWidgetPixels) {
    testenv::allowSoftwareGlStalls();
    Surface surface;
    float x = 9;
    float y = 9;
    surface.widget.normalise(kWidth / 2, kHeight / 2, &x, &y);
    EXPECT_FLOAT_EQ(x, 0.0f);
    EXPECT_FLOAT_EQ(y, 0.0f);
    surface.widget.normalise(0, 0, &x, &y);
    EXPECT_FLOAT_EQ(x, -1.0f);
    EXPECT_FLOAT_EQ(y, 1.0f);
    surface.widget.normalise(kWidth, kHeight, &x, &y);
    EXPECT_FLOAT_EQ(x, 1.0f);
    EXPECT_FLOAT_EQ(y, -1.0f);
}

TEST(KitOpenGLXvfbTest, ClickPressesTheViewUnderThePoint) {
    // A click reaches the program as a press at the normalised point, so in the four-view mode
    // the quadrant under the pixel becomes the touched view; before a program exists a click
    // does nothing.
    testenv::allowSoftwareGlStalls();
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/glclickXXXXXX"));
    ASSERT_TRUE(dir.isValid());
    FakeDelegate source(testsrcFrame(dir.path()));
    Surface surface;
    KXOpenGLWidget& widget = surface.widget;
    int status = -9;
    int view = -9;
    widget.clickAt(kWidth / 2, kHeight / 2);
    EXPECT_FALSE(widget.hasProgram());
    EXPECT_FALSE(widget.programTouch(&status, &view));

    widget.setDelegate(&source);
    const char parcel[512] = {0, 0, 0, 6};
    widget.handleDisplayCommand(7, parcel);
    ASSERT_TRUE(surface.paintUntil([&] { return widget.programDisplayMode() == 6; }));
    ASSERT_TRUE(widget.programTouch(&status, &view));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(view, -2);

    // Quadrant 1 for x >= 0, plus 2 for y < 0 (y grows upwards, pixel rows downwards).
    struct Row {
        int x;
        int y;
        int view;
    };
    const Row rows[] = {{10, 10, 0},
                        {kWidth - 10, 10, 1},
                        {10, kHeight - 10, 2},
                        {kWidth - 10, kHeight - 10, 3},
                        {kWidth / 2, kHeight / 2, 1},
                        {kWidth / 2 - 1, kHeight / 2 + 1, 2}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.x << "," << row.y);
        widget.clickAt(row.x, row.y);
        ASSERT_TRUE(widget.programTouch(&status, &view));
        EXPECT_EQ(status, 3);
        EXPECT_EQ(view, row.view);
        // A release ends the press before the next click.
        widget.singleTouch(2, row.x, row.y, 0);
        ASSERT_TRUE(widget.programTouch(&status, &view));
        EXPECT_EQ(status, 0);
        EXPECT_EQ(view, -2);
    }
    widget.setDelegate(nullptr);
}

TEST(KitOpenGLXvfbTest, RenderThreadCallsWhilePaintingNeitherDeadlockNorRace) {
    testenv::allowSoftwareGlStalls();
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/glthreadXXXXXX"));
    ASSERT_TRUE(dir.isValid());
    FakeDelegate source(testsrcFrame(dir.path()));
    Surface surface;
    KXOpenGLWidget& widget = surface.widget;
    widget.setDelegate(&source);
    ASSERT_TRUE(surface.paintUntil([&] { return widget.hasProgram(); }));

    std::atomic<int> rounds{0};
    std::thread render([&] {
        char parcel[512] = {};
        std::vector<char> state(512);
        for (int i = 0; i < 10000; ++i) {
            widget.lockFrame();
            widget.unlockFrame();
            parcel[3] = static_cast<char>(i % 2 == 0 ? 0 : 6);
            widget.handleDisplayCommand(7, parcel);
            widget.singleTouch(i % 3, i % kWidth, i % kHeight, i);
            widget.zoomStep(kWidth / 2, kHeight / 2, i % 2 == 0 ? 1 : -1);
            int length = 0;
            widget.getViewState(state.data(), static_cast<int>(state.size()), &length);
            widget.stopCruise();
            rounds.fetch_add(1);
        }
    });
    // Painting goes on on this thread until the render thread is done, bounded generously.
    const bool finished = uidrive::waitUntil(
        [&] {
            widget.update();
            return rounds.load() == 10000;
        },
        120000);
    render.join();
    EXPECT_TRUE(finished) << rounds.load();
    EXPECT_GT(source.released.load(), 1);
    widget.setDelegate(nullptr);
}

}  // namespace
