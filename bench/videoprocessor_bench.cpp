// The device displays and the hardware decoder, each beside ffmpeg on the same input:
// (1) decoded 1080p pictures drawn into a 960x540 window through the video-processor display,
//     beside ffmpeg's scale to BGRA into the null muxer;
// (2) the read-back of 1080p NV12 device pictures on lavapipe's Vulkan device, beside ffmpeg
//     uploading and downloading the same pictures on that device;
// (3) where a VA-API device exists, 1080p H.264 through the hardware decoder beside ffmpeg's
//     VA-API decoding; elsewhere it says so and does not run.
// Ours and ffmpeg run in turn in each part, the faster of at least three runs of each kept.
// Runs under its own Xvfb when no X display is given.
#include <cstdint>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/frame.h>
#include <libavutil/hwcontext.h>
#include <libavutil/imgutils.h>
}

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/hwdecode.h"
#include "platform/hwframe.h"
#include "platform/media/videowindow.h"
#include "player/codec/kxplayerdecodermft.h"
#include "player/engine/kxplayerframequeue.h"
#include "player/render/kxdxvadisplay.h"
#include "bench_ratio.h"
#include "bench_turns.h"

namespace {

constexpr int kFrames = 120;
constexpr int kW = 1920;
constexpr int kH = 1080;
constexpr const char* kLavapipeIcd = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double timeCommand(const std::string& command) {
    const double start = now();
    const int status = std::system(command.c_str());
    return status == 0 ? now() - start : -1;
}

// ffmpeg's pictures per second for a command line, its start-up timed on one picture and taken
// off.
double ffmpegRate(const std::string& input, const std::string& output) {
    const double all = timeCommand(input + output);
    const double one = timeCommand(input + "-frames:v 1 " + output);
    return all > 0 && one > 0 && all > one ? (kFrames - 1) / (all - one) : -1;
}

// Turns take the fastest time a picture; the figures are pictures a second (-1: none measured).
double perSecond(double seconds) {
    return seconds > 0 ? 1.0 / seconds : -1;
}

// ffmpeg's side of a turn: seconds a picture.
double ffmpegSecondsPerPicture(const std::string& input, const std::string& output) {
    return perSecond(ffmpegRate(input, output));
}

std::string tempDir() {
    char dir[] = "/tmp/zorvabenchXXXXXX";
    return mkdtemp(dir) != nullptr ? std::string(dir) : std::string();
}

struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using Frame = std::unique_ptr<AVFrame, FrameFree>;

std::vector<Frame> readRaw(const std::string& path, AVPixelFormat format) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t frameBytes = static_cast<size_t>(kW) * kH * 3 / 2;
    std::vector<Frame> frames;
    for (size_t at = 0; at + frameBytes <= bytes.size(); at += frameBytes) {
        Frame f(av_frame_alloc());
        f->width = kW;
        f->height = kH;
        f->format = format;
        av_frame_get_buffer(f.get(), 0);
        const auto* src = reinterpret_cast<const uint8_t*>(bytes.data() + at);
        av_image_copy_plane(f->data[0], f->linesize[0], src, kW, kW, kH);
        if (format == AV_PIX_FMT_NV12) {
            av_image_copy_plane(f->data[1], f->linesize[1], src + kW * kH, kW, kW, kH / 2);
        } else {
            av_image_copy_plane(f->data[1], f->linesize[1], src + kW * kH, kW / 2, kW / 2, kH / 2);
            av_image_copy_plane(f->data[2], f->linesize[2], src + kW * kH * 5 / 4, kW / 2, kW / 2,
                                kH / 2);
        }
        frames.push_back(std::move(f));
    }
    return frames;
}

void displayPart(const std::string& dir, platform::VideoWindow* window) {
    const std::string raw = dir + "/yuv_raw";
    if (std::system(("ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=1920x1080:"
                     "rate=25 -frames:v " +
                     std::to_string(kFrames) + " -pix_fmt yuv420p -f rawvideo " + raw)
                        .c_str()) != 0) {
        std::printf("(1) not run: ffmpeg could not make the pictures\n");
        return;
    }
    std::vector<Frame> frames = readRaw(raw, AV_PIX_FMT_YUV420P);
    KXDXVAHDDisplay display;
    if (frames.empty() || display.Attach(window->handle()) != 0) {
        std::printf("(1) not run: the display did not attach\n");
        return;
    }
    KXPlayerFrameSlot slot{};
    slot.width = kW;
    slot.height = kH;
    const std::string input =
        "ffmpeg -hide_banner -loglevel error -y -f rawvideo -pix_fmt yuv420p -s 1920x1080 -i " +
        raw + " -vf scale=960:540,format=bgra ";
    const bench::Fastest fastest = bench::fastestInTurn(
        bench::kMinTurns,
        [&] {
            const double start = now();
            int shown = 0;
            for (Frame& f : frames) {
                slot.frame = f.get();
                shown += display.Render(&slot) == 1 ? 1 : 0;
            }
            const double seconds = now() - start;
            return seconds > 0 && shown > 0 ? seconds / shown : -1;
        },
        [&] { return ffmpegSecondsPerPicture(input, "-f null -"); });
    const double ours = perSecond(fastest.ours);
    const double ffmpeg = perSecond(fastest.peer);
    std::printf(
        "(1) 1920x1080 -> 960x540 window: video-processor display %.1f pictures/s; ffmpeg "
        "scale to BGRA %.1f/s; ratio %.2f\n",
        ours, ffmpeg, ffmpeg > 0 ? ours / ffmpeg : 0);
    // ffmpeg does less: it scales and converts each picture only, while the display also puts
    // it into the window (a 960x540 BGRA picture, 2 MB, to the X server beside the scale's 3 MB
    // read and 2 MB write). The goal allows that put a fifth of the rate.
    bench::printRatioOf(
        {"videoprocessor_display_rate", bench::Kind::Ratio, 0.8, true, std::nullopt}, ours, ffmpeg);
}

void readBackPart(const std::string& dir) {
    if (access(kLavapipeIcd, R_OK) != 0) {
        std::printf("(2) not run: lavapipe's Vulkan driver is not installed\n");
        return;
    }
    setenv("VK_ICD_FILENAMES", kLavapipeIcd, 1);
    const std::string raw = dir + "/nv12_raw";
    if (std::system(("ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=1920x1080:"
                     "rate=25 -frames:v " +
                     std::to_string(kFrames) + " -pix_fmt nv12 -f rawvideo " + raw)
                        .c_str()) != 0) {
        std::printf("(2) not run: ffmpeg could not make the pictures\n");
        return;
    }
    AVBufferRef* device = nullptr;
    if (av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VULKAN, nullptr, nullptr, 0) != 0) {
        std::printf("(2) not run: the Vulkan device does not open\n");
        return;
    }
    AVBufferRef* frames = av_hwframe_ctx_alloc(device);
    auto* context = reinterpret_cast<AVHWFramesContext*>(frames->data);
    context->format = AV_PIX_FMT_VULKAN;
    context->sw_format = AV_PIX_FMT_NV12;
    context->width = kW;
    context->height = kH;
    std::vector<std::unique_ptr<platform::HwSample>> samples;
    if (av_hwframe_ctx_init(frames) == 0) {
        // The same pictures, on the device; each upload is settled by a download (FFmpeg 5.1's
        // Vulkan upload reads the memory after it returns).
        std::vector<Frame> pictures = readRaw(raw, AV_PIX_FMT_NV12);
        for (Frame& picture : pictures) {
            Frame onDevice(av_frame_alloc());
            Frame settle(av_frame_alloc());
            if (av_hwframe_get_buffer(frames, onDevice.get(), 0) != 0 ||
                av_hwframe_transfer_data(onDevice.get(), picture.get(), 0) != 0 ||
                av_hwframe_transfer_data(settle.get(), onDevice.get(), 0) != 0) {
                break;
            }
            samples.push_back(std::make_unique<platform::HwSample>());
            samples.back()->attachDeviceFrame(onDevice.get());
        }
    }
    av_buffer_unref(&frames);
    av_buffer_unref(&device);
    if (samples.empty()) {
        std::printf("(2) not run: no device pictures\n");
        return;
    }
    Frame out(av_frame_alloc());
    const std::string input =
        "ffmpeg -hide_banner -loglevel error -y -init_hw_device vulkan=vk -filter_hw_device vk "
        "-f rawvideo -pix_fmt nv12 -s 1920x1080 -i " +
        raw + " -vf format=nv12,hwupload,hwdownload,format=nv12 ";
    const bench::Fastest fastest = bench::fastestInTurn(
        bench::kMinTurns,
        [&] {
            const double start = now();
            int read = 0;
            for (const auto& sample : samples) {
                read += sample->readBack(out.get()) == 0 ? 1 : 0;
            }
            const double seconds = now() - start;
            return seconds > 0 && read > 0 ? seconds / read : -1;
        },
        [&] { return ffmpegSecondsPerPicture(input, "-f null -"); });
    const double ours = perSecond(fastest.ours);
    const double ffmpeg = perSecond(fastest.peer);
    std::printf(
        "(2) 1920x1080 NV12 device pictures on lavapipe: read-back %.1f pictures/s; ffmpeg "
        "upload and download %.1f/s; ratio %.2f\n",
        ours, ffmpeg, ffmpeg > 0 ? ours / ffmpeg : 0);
    // ffmpeg does more (each picture uploaded before it is downloaded): the goal is to be ahead.
    bench::printRatioOf(
        {"videoprocessor_read_back_rate", bench::Kind::Ratio, 1.0, true, std::nullopt}, ours,
        ffmpeg);
}

void decodePart(const std::string& dir) {
    if (platform::hwSetDecodeSetting("vaapi") != 0 ||
        !platform::hwDecodeAvailable(AV_CODEC_ID_H264)) {
        std::printf("(3) not run: no VA-API decoding device on this machine\n");
        platform::hwSetDecodeSetting("auto");
        return;
    }
    const std::string clip = dir + "/clip.h264";
    if (std::system(("ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=1920x1080:"
                     "rate=25 -frames:v " +
                     std::to_string(kFrames) + " -c:v libx264 -bf 0 -pix_fmt yuv420p " + clip)
                        .c_str()) != 0) {
        std::printf("(3) not run: ffmpeg could not make the clip\n");
        return;
    }
    std::ifstream in(clip, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // FFmpeg's parser takes any cut of an Annex B stream: fixed-size chunks feed it.
    KXPlayerDecoderMFT decoder;
    KXPlayerFrameQueue queue(8, -1);
    decoder.SetFrameQueue(&queue);
    const int32_t nv12[] = {static_cast<int32_t>(platform::kHwFormatNV12)};
    if (decoder.Init(100, kW, kH) != 0 || decoder.SelectOutputFormat(nv12, 1) == 0) {
        std::printf("(3) not run: the hardware decoder did not set up\n");
        return;
    }
    constexpr size_t kChunk = 64 * 1024;
    int pictures = 0;
    auto take = [&] {
        while (decoder.ReceiveFrame() == KX_DECODER_FRAME) {
            queue.Commit();
            queue.PopFront();
            ++pictures;
        }
    };
    // One pass over the clip, the decoder flushed at its end: its time per picture, or -1.
    auto decodeOnce = [&] {
        pictures = 0;
        const double start = now();
        for (size_t at = 0; at < bytes.size();) {
            const size_t length = std::min(kChunk, bytes.size() - at);
            KXPlayerPacket packet{reinterpret_cast<const uint8_t*>(bytes.data() + at),
                                  static_cast<int32_t>(length), 0};
            const int sent = decoder.SendPacket(&packet);
            if (sent == KX_DECODER_OK) {
                at += length;
            } else if (sent != KX_DECODER_AGAIN) {
                break;
            }
            take();
        }
        decoder.EndOfStream();
        for (int i = 0; i < 1000 && decoder.ReceiveFrame() != KX_DECODER_DRAINED; ++i) {
            take();
        }
        const double seconds = now() - start;
        decoder.Flush();
        return seconds > 0 && pictures > 0 ? seconds / pictures : -1;
    };
    const bench::Fastest fastest = bench::fastestInTurn(bench::kMinTurns, decodeOnce, [&] {
        return ffmpegSecondsPerPicture(
            "ffmpeg -hide_banner -loglevel error -y -hwaccel vaapi -i " + clip + " ", "-f null -");
    });
    const double ours = perSecond(fastest.ours);
    const double ffmpeg = perSecond(fastest.peer);
    std::printf(
        "(3) 1920x1080 H.264 on VA-API: hardware decoder %.1f pictures/s; ffmpeg -hwaccel vaapi "
        "%.1f/s; ratio %.2f\n",
        ours, ffmpeg, ffmpeg > 0 ? ours / ffmpeg : 0);
    // The same clip decoded on the same device: the goal is to be ahead.
    bench::printRatioOf(
        {"videoprocessor_hw_decode_rate", bench::Kind::Ratio, 1.0, true, std::nullopt}, ours,
        ffmpeg);
    platform::hwSetDecodeSetting("auto");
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
    const std::string dir = tempDir();
    platform::VideoWindow window;
    if (dir.empty() || window.create(960, 540) != 0) {
        std::fprintf(stderr, "no X display or no temporary folder\n");
        return 1;
    }
    displayPart(dir, &window);
    readBackPart(dir);
    decodePart(dir);
    std::system(("rm -rf " + dir).c_str());
    return 0;
}
