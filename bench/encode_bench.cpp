// Transcoding through the encode pipeline: a 1080p H.265 + AAC transport stream exported to an
// H.264 + AAC MP4 by a whole player (file source, transcode render engine decoding, encode
// pipeline, muxer and file output), beside the ffmpeg program transcoding the same file with
// the same settings (libx264 with its default quality, a key picture every 25, no B pictures,
// one reference; AAC at 64 kbit/s) in the same run: ratios of wall time and CPU time.
// Thumbnails: 20 JPEGs from 20 MP4 files through the thumbnail generator, beside
// "ffmpeg -frames:v 1" on each.
// ZORVA_ENCODE_BENCH_SECONDS sets the clip length (default 60).

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "bench_clip.h"
#include "player/kxmediaplayer.h"
#include "player/kxthumbnailgenerator.h"
#include "bench_gbench_turns.h"
#include "bench_ratio.h"

namespace {

constexpr int kThumbnails = 20;

std::string g_dir;

struct Cost {
    double wall = 0;
    double cpu = 0;
};
Cost g_ours;
Cost g_ffmpeg;
Cost g_thumbs;
Cost g_ffmpegThumbs;

double cpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The 1080p H.265 + AAC clip and 20 short MP4 files, made once.
const std::string& clip() {
    static std::string path;
    if (!path.empty()) {
        return path;
    }
    std::string pattern = "/tmp/zorva_encode_bench_XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        std::abort();
    }
    g_dir = pattern;
    const char* length = std::getenv("ZORVA_ENCODE_BENCH_SECONDS");
    const std::string seconds = length != nullptr ? length : "60";
    path = g_dir + "/clip.ts";
    bench::run({"ffmpeg",
                "-hide_banner",
                "-loglevel",
                "error",
                "-y",
                "-f",
                "lavfi",
                "-i",
                "testsrc2=size=1920x1080:rate=25",
                "-f",
                "lavfi",
                "-i",
                "sine=frequency=440:sample_rate=48000",
                "-t",
                seconds,
                "-c:v",
                "libx265",
                "-preset",
                "ultrafast",
                "-x265-params",
                "keyint=25:bframes=0:log-level=none",
                "-pix_fmt",
                "yuv420p",
                "-c:a",
                "aac",
                "-b:a",
                "64k",
                "-f",
                "mpegts",
                path});
    bench::run({"ffmpeg",
                "-hide_banner",
                "-loglevel",
                "error",
                "-y",
                "-f",
                "lavfi",
                "-i",
                "testsrc2=size=1280x720:rate=25",
                "-t",
                "2",
                "-c:v",
                "libx264",
                "-preset",
                "ultrafast",
                "-pix_fmt",
                "yuv420p",
                "-f",
                "mp4",
                g_dir + "/thumb0.mp4"});
    for (int i = 1; i < kThumbnails; ++i) {
        bench::run({"cp", g_dir + "/thumb0.mp4", g_dir + "/thumb" + std::to_string(i) + ".mp4"});
    }
    return path;
}

// A player that notes when its output has ended.
class ExportPlayer : public KXMediaPlayer {
public:
    void OnProgramEvent(int32_t input, int32_t output, int32_t flags, int32_t program) override {
        if (flags & kKXPartOutputs) {
            ended = 1;
        }
        KXMediaPlayer::OnProgramEvent(input, output, flags, program);
    }
    std::atomic<int32_t> ended{0};
};

void BM_PipelineTranscode(benchmark::State& state) {
    const std::string source = clip();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const double cpu = cpuSeconds(RUSAGE_SELF);
        {
            ExportPlayer player;
            const KXPlayerAudioFormat audio{200, 0, 0, 0};
            const KXPlayerVideoFormat video{100, 0, 0};
            player.SetOutputFormat(&audio, &video);
            player.OpenURL(("file://" + source).c_str(), 0);
            player.Start();
            player.StartTranscode(("file://" + g_dir + "/ours.mp4").c_str(), 0, -1, -1);
            while (!player.ended.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            player.KXPlayerCondThread::Stop();
            player.Join();
        }
        g_ours.wall = bench::seconds(start);
        g_ours.cpu = cpuSeconds(RUSAGE_SELF) - cpu;
        state.counters["cpu_s"] = g_ours.cpu;
        state.counters["wall_s"] = g_ours.wall;
    }
}

void BM_FfmpegTranscode(benchmark::State& state) {
    const std::string source = clip();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const double cpu = cpuSeconds(RUSAGE_CHILDREN);
        bench::run({"ffmpeg",    "-hide_banner",
                    "-loglevel", "error",
                    "-y",        "-i",
                    source,      "-c:v",
                    "libx264",   "-g",
                    "25",        "-bf",
                    "0",         "-refs",
                    "1",         "-threads",
                    "auto",      "-c:a",
                    "aac",       "-b:a",
                    "64k",       g_dir + "/ffmpeg.mp4"});
        g_ffmpeg.wall = bench::seconds(start);
        g_ffmpeg.cpu = cpuSeconds(RUSAGE_CHILDREN) - cpu;
        state.counters["cpu_s"] = g_ffmpeg.cpu;
        state.counters["wall_s"] = g_ffmpeg.wall;
    }
}

void BM_GeneratorThumbnails(benchmark::State& state) {
    clip();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const double cpu = cpuSeconds(RUSAGE_SELF);
        for (int i = 0; i < kThumbnails; ++i) {
            KXThumbnailGenerator generator;
            const std::string n = std::to_string(i);
            generator.GenerateFromURL(("file://" + g_dir + "/thumb" + n + ".mp4").c_str(),
                                      (g_dir + "/ours" + n + ".jpg").c_str());
            generator.Join();
        }
        g_thumbs.wall = bench::seconds(start);
        g_thumbs.cpu = cpuSeconds(RUSAGE_SELF) - cpu;
        state.counters["cpu_s"] = g_thumbs.cpu;
        state.counters["wall_s"] = g_thumbs.wall;
    }
}

void BM_FfmpegThumbnails(benchmark::State& state) {
    clip();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const double cpu = cpuSeconds(RUSAGE_CHILDREN);
        for (int i = 0; i < kThumbnails; ++i) {
            const std::string n = std::to_string(i);
            bench::run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i",
                        g_dir + "/thumb" + n + ".mp4", "-frames:v", "1",
                        g_dir + "/ffmpeg" + n + ".jpg"});
        }
        g_ffmpegThumbs.wall = bench::seconds(start);
        g_ffmpegThumbs.cpu = cpuSeconds(RUSAGE_CHILDREN) - cpu;
        state.counters["cpu_s"] = g_ffmpegThumbs.cpu;
        state.counters["wall_s"] = g_ffmpegThumbs.wall;
    }
}

BENCHMARK(BM_PipelineTranscode)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FfmpegTranscode)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GeneratorThumbnails)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FfmpegThumbnails)->Iterations(1)->Unit(benchmark::kMillisecond);

// The best wall and CPU seconds of a side over its turns.
struct Best {
    double wall = -1;
    double cpu = -1;
    // One turn of the benchmark `name`: its wall seconds, its best figures kept.
    double turn(const std::string& name) {
        bench::TurnReporter report;
        benchmark::RunSpecifiedBenchmarks(&report, bench::onlyBenchmark(name));
        const double w = report.counter("wall_s");
        const double c = report.counter("cpu_s");
        if (w > 0 && (wall < 0 || w < wall)) {
            wall = w;
        }
        if (c > 0 && (cpu < 0 || c < cpu)) {
            cpu = c;
        }
        return w;
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    clip();
    // Each pair in turn, the best wall and CPU time of each side kept.
    Best ours, ffmpeg, thumbs, ffmpegThumbs;
    bench::fastestInTurn(
        bench::kMinTurns, [&] { return ours.turn("BM_PipelineTranscode"); },
        [&] { return ffmpeg.turn("BM_FfmpegTranscode"); });
    bench::fastestInTurn(
        bench::kMinTurns, [&] { return thumbs.turn("BM_GeneratorThumbnails"); },
        [&] { return ffmpegThumbs.turn("BM_FfmpegThumbnails"); });
    // Both sides decode the same file and encode it with the same settings; ffmpeg's twenty
    // thumbnail runs each start a program, which ours do not: ours is to be ahead in all four.
    auto measure = [](const char* name) {
        return bench::Measure{name, bench::Kind::Ratio, 1.0, false, std::nullopt};
    };
    std::printf("Transcode wall-time ratio to ffmpeg: %.2f, CPU-time ratio: %.2f\n",
                ours.wall / ffmpeg.wall, ours.cpu / ffmpeg.cpu);
    bench::printRatioOf(measure("encode_transcode_wall"), ours.wall, ffmpeg.wall);
    bench::printRatioOf(measure("encode_transcode_cpu"), ours.cpu, ffmpeg.cpu);
    std::printf("Thumbnails wall-time ratio to ffmpeg: %.2f, CPU-time ratio: %.2f\n",
                thumbs.wall / ffmpegThumbs.wall, thumbs.cpu / ffmpegThumbs.cpu);
    bench::printRatioOf(measure("encode_thumbnails_wall"), thumbs.wall, ffmpegThumbs.wall);
    bench::printRatioOf(measure("encode_thumbnails_cpu"), thumbs.cpu, ffmpegThumbs.cpu);
    if (!g_dir.empty()) {
        bench::run({"rm", "-r", "--", g_dir});
    }
    return 0;
}
