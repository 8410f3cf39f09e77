// Exporting a 4 Mbit/s H.264 + AAC clip to TS and to MP4 through the muxers and the file output
// (wall time and CPU time), beside the ffmpeg program's "-c copy" of the clip file into out.ts
// and out.mp4 in the same run. The frames are cut from the clip's elementary streams beforehand,
// so these figures are those of the muxer and the file output alone, unthrottled, while ffmpeg
// also reads and demultiplexes the file: their ratios are named "_mux_from_memory_", and since
// the peer does more there, ours is to be ahead.
// The same exports also run through a whole player (file source, output-side demultiplexer,
// muxer and file output on the engine's threads), as a download or an export runs them: the
// clip file in, the TS or MP4 file out, the same work as ffmpeg's copy. Those ratios carry the
// goal, with the share of ffmpeg's time that is its own process start.
// Each of ours runs in turn with ffmpeg's copy, the order flipping each round, and each side keeps
// its least wall and CPU time of at least three runs.
// A side that could not be measured prints its measures as failed, with why; every run, ours and
// ffmpeg's, is bounded in time.
// ZORVA_EXPORT_BENCH_SECONDS sets the clip length (default 600, the 10-minute clip).

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_clip.h"
#include "bench_spawn.h"
#include "player/codec/kxplayermuxmp4.h"
#include "player/codec/kxplayermuxmpegts.h"
#include "player/engine/kxplayermsg.h"
#include "player/io/kxplayerdataoutfile.h"
#include "player/kxmediaplayer.h"
#include "util/container/mbuffer.h"
#include "util/container/mbuffersys.h"
#include "bench_gbench_turns.h"
#include "bench_ratio.h"

namespace {

using bench::Frame;
using bench::readAll;
using bench::run;
using bench::seconds;

// How long one export, ours or ffmpeg's, may take before it counts as hung. The 10-minute clip
// exports in seconds.
constexpr double kExportLimitSeconds = 300;

std::string g_dir;

// A cost is measured when its wall time is above 0; `why` says why it was not.
struct Cost {
    double wall = 0;
    double cpu = 0;
    std::string why = "not run (filtered out)";
};
Cost g_ours[2];
Cost g_engine[2];
Cost g_ffmpeg[2];

const std::string& clip() {
    return bench::clipOnce("ZORVA_EXPORT_BENCH_SECONDS", "zorva_export_bench", &g_dir);
}

double cpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void step(KXPlayerDataOutFile* out, KXPlayerMsgQueue* replies) {
    int work = 0;
    out->Process(&work);
    KXPlayerMsg msg;
    while (replies->Take(&msg) == 0) {
    }
}

// Format 1 TS, 2 MP4.
void exportOurs(int format, benchmark::State& state) {
    clip();
    const std::vector<Frame> video = bench::videoFrames(readAll(g_dir + "/v.h264"));
    const std::vector<Frame> audio = bench::audioFrames(readAll(g_dir + "/a.aac"));
    const std::string path = g_dir + (format == 1 ? "/ours.ts" : "/ours.mp4");
    for (auto _ : state) {
        KXPlayerMsgQueue commands;
        KXPlayerMsgQueue replies;
        commands.Init(0, 0, kKXPlayerMsgQueueCapacity, kKXPlayerMsgPayloadMax);
        replies.Init(0, 0, kKXPlayerMsgQueueCapacity, kKXPlayerMsgPayloadMax);
        MBUFFER vq{};
        MBUFFER aq{};
        MBUFFERInit(nullptr, 8 << 20, &vq);
        MBUFFERInit(nullptr, 1 << 20, &aq);
        MBUFFERSYS ring{};
        MBUFFERSYSBufferInit(nullptr, 0, 0, 4 << 20, &ring);
        const double cpu = cpuSeconds(RUSAGE_SELF);
        const auto start = std::chrono::steady_clock::now();
        bool finished = false;
        {
            KXPlayerDataOutFile out(("file://" + path).c_str());
            out.SetQueues(&commands, &replies);
            out.SetInputBuffer(&ring);
            KXPlayerMux* mux = format == 1 ? static_cast<KXPlayerMux*>(new KXPlayerMuxMPEGTS())
                                           : static_cast<KXPlayerMux*>(new KXPlayerMuxMP4());
            out.SetMux(mux);
            out.SetBuffers(&vq, &aq);
            commands.Post(3, 1, 0, 0, 0);
            mux->SetCodecs(200, 100);
            size_t vi = 0;
            size_t ai = 0;
            while (vi < video.size() || ai < audio.size()) {
                // Interleaved by time, as a source delivers them; a full queue waits for a pass.
                const bool videoNext =
                    ai >= audio.size() || (vi < video.size() && video[vi].pts <= audio[ai].pts);
                const Frame& f = videoNext ? video[vi] : audio[ai];
                MBUFFER* q = videoNext ? &vq : &aq;
                MBUFFERFrameInfo info{static_cast<int32_t>(f.bytes.size()), f.key ? 1u << 28 : 0u,
                                      f.pts, -1, 0};
                if (MBUFFERWriteWithInfo(f.bytes.data(), static_cast<int32_t>(f.bytes.size()),
                                         &info, q) == 0) {
                    (videoNext ? vi : ai)++;
                } else {
                    step(&out, &replies);
                }
                if (MBUFFERCount(&vq) > 8) {
                    step(&out, &replies);
                }
            }
            commands.Post(4, 2, 1, 0, 0);
            while (out.GetState() != 0 && seconds(start) < kExportLimitSeconds) {
                step(&out, &replies);
            }
            finished = out.GetState() == 0;
        }
        const double wall = seconds(start);
        const double used = cpuSeconds(RUSAGE_SELF) - cpu;
        MBUFFERReset(1, &vq);
        MBUFFERReset(1, &aq);
        MBUFFERSYSBufferReset(1, &ring);
        Cost& cost = g_ours[format - 1];
        if (!finished) {
            cost.why = "our export did not close its file within the time allowed";
            state.SkipWithError(cost.why.c_str());
            break;
        }
        cost.wall = wall;
        cost.cpu = used;
        state.counters["cpu_s"] = cost.cpu;
        state.counters["wall_s"] = cost.wall;
    }
}

// A player that notes the end of its export.
class ExportPlayer : public KXMediaPlayer {
public:
    void OnProgramEvent(int32_t input, int32_t output, int32_t flags, int32_t program) override {
        if (flags & kKXPartOutputs) {
            ended = 1;
        }
        KXMediaPlayer::OnProgramEvent(input, output, flags, program);
    }
    std::atomic<int> ended{0};
};

// The clip file exported by a player, unthrottled, to TS (1) or MP4 (2).
void exportEngine(int format, benchmark::State& state) {
    const std::string& source = clip();
    const std::string path = g_dir + (format == 1 ? "/engine.ts" : "/engine.mp4");
    for (auto _ : state) {
        const double cpu = cpuSeconds(RUSAGE_SELF);
        const auto start = std::chrono::steady_clock::now();
        Cost& cost = g_engine[format - 1];
        std::string why;
        {
            ExportPlayer player;
            player.SetUnthrottledRead(1);
            if (player.OpenURL(("file://" + source).c_str(), 0) != 0 || player.Start() != 0 ||
                player.StartTranscode(("file://" + path).c_str(), 0, -1, -1) != 0) {
                // An export that never started never ends: nothing to wait for.
                why = "the export through the player could not be started";
            }
            while (why.empty() && player.ended.load() == 0) {
                if (seconds(start) > kExportLimitSeconds) {
                    why = "the export through the player did not end within the time allowed";
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            player.KXPlayerCondThread::Stop();
            player.Join();
        }
        if (!why.empty()) {
            cost.why = why;
            state.SkipWithError(cost.why.c_str());
            break;
        }
        cost.wall = seconds(start);
        cost.cpu = cpuSeconds(RUSAGE_SELF) - cpu;
        state.counters["cpu_s"] = cost.cpu;
        state.counters["wall_s"] = cost.wall;
    }
}

void exportFfmpeg(int format, benchmark::State& state) {
    const std::string& path = clip();
    const std::string out = g_dir + (format == 1 ? "/ffmpeg.ts" : "/ffmpeg.mp4");
    for (auto _ : state) {
        const double cpu = cpuSeconds(RUSAGE_CHILDREN);
        const auto start = std::chrono::steady_clock::now();
        const int status = bench::runBounded(
            {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", path, "-c", "copy", out},
            kExportLimitSeconds);
        Cost& cost = g_ffmpeg[format - 1];
        if (status != 0) {
            cost.why = "ffmpeg's copy failed or ran over the time allowed";
            state.SkipWithError(cost.why.c_str());
            break;
        }
        cost.wall = seconds(start);
        cost.cpu = cpuSeconds(RUSAGE_CHILDREN) - cpu;
        state.counters["cpu_s"] = cost.cpu;
        state.counters["wall_s"] = cost.wall;
    }
}

void BM_OurExportTs(benchmark::State& state) {
    exportOurs(1, state);
}
void BM_EngineExportTs(benchmark::State& state) {
    exportEngine(1, state);
}
void BM_EngineExportMp4(benchmark::State& state) {
    exportEngine(2, state);
}
void BM_FfmpegCopyTs(benchmark::State& state) {
    exportFfmpeg(1, state);
}
void BM_OurExportMp4(benchmark::State& state) {
    exportOurs(2, state);
}
void BM_FfmpegCopyMp4(benchmark::State& state) {
    exportFfmpeg(2, state);
}

BENCHMARK(BM_OurExportTs)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineExportTs)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FfmpegCopyTs)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OurExportMp4)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineExportMp4)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FfmpegCopyMp4)->Iterations(1)->Unit(benchmark::kMillisecond);

// The ratio of one of our costs to ffmpeg's, or why it could not be taken.
void printCost(const bench::Measure& m, const Cost& ours, const Cost& ffmpeg, bool cpu) {
    if (!(ours.wall > 0)) {
        bench::printFailed(m, "ours: " + ours.why);
    } else if (!(ffmpeg.wall > 0)) {
        bench::printFailed(m, "ffmpeg: " + ffmpeg.why);
    } else {
        bench::printRatioOf(m, cpu ? ours.cpu : ours.wall, cpu ? ffmpeg.cpu : ffmpeg.wall);
    }
}

// One turn of the benchmark `name`: its wall seconds (-1 when it failed), the least wall and CPU
// time of its turns kept in `best`.
double turn(const std::string& name, Cost* best) {
    bench::TurnReporter report;
    benchmark::RunSpecifiedBenchmarks(&report, bench::onlyBenchmark(name));
    const double wall = report.counter("wall_s");
    const double cpu = report.counter("cpu_s");
    if (wall > 0 && (!(best->wall > 0) || wall < best->wall)) {
        best->wall = wall;
    }
    if (cpu > 0 && (!(best->cpu > 0) || cpu < best->cpu)) {
        best->cpu = cpu;
    }
    return wall;
}

// The best of a side's turns, or why none was measured (the reason of its last failure).
Cost bestOf(const Cost& best, const Cost& last) {
    if (best.wall > 0) {
        return best;
    }
    Cost failed;
    failed.why = last.why;
    return failed;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const char* ourRuns[2] = {"BM_OurExportTs", "BM_OurExportMp4"};
    const char* engineRuns[2] = {"BM_EngineExportTs", "BM_EngineExportMp4"};
    const char* ffmpegRuns[2] = {"BM_FfmpegCopyTs", "BM_FfmpegCopyMp4"};
    for (int i = 0; i < 2; ++i) {
        // Ours (muxer from memory, and the whole player) each in turn with ffmpeg's copy, the
        // least wall and CPU time of each side kept.
        Cost ours, engine, ffmpeg;
        ours.wall = engine.wall = ffmpeg.wall = -1;
        bench::fastestInTurn(
            bench::kMinTurns, [&] { return turn(engineRuns[i], &engine); },
            [&] { return turn(ffmpegRuns[i], &ffmpeg); });
        bench::fastestInTurn(
            bench::kMinTurns, [&] { return turn(ourRuns[i], &ours); },
            [&] { return turn(ffmpegRuns[i], &ffmpeg); });
        g_ours[i] = bestOf(ours, g_ours[i]);
        g_engine[i] = bestOf(engine, g_engine[i]);
        g_ffmpeg[i] = bestOf(ffmpeg, g_ffmpeg[i]);
    }
    // ffmpeg's own start, counted in each of its runs: the share of its wall time it takes.
    const double ffmpegStart = bench::startSeconds({"ffmpeg", "-hide_banner", "-version"});
    const char* names[2] = {"TS", "MP4"};
    for (int i = 0; i < 2; ++i) {
        if (g_ffmpeg[i].wall > 0 && g_ffmpeg[i].cpu > 0 && g_ours[i].wall > 0 &&
            g_engine[i].wall > 0) {
            std::printf("%s export wall-time ratio to ffmpeg: %.2f, CPU-time ratio: %.2f\n",
                        names[i], g_ours[i].wall / g_ffmpeg[i].wall,
                        g_ours[i].cpu / g_ffmpeg[i].cpu);
            std::printf(
                "%s export through the engine, wall-time ratio to ffmpeg: %.2f, CPU-time "
                "ratio: %.2f\n",
                names[i], g_engine[i].wall / g_ffmpeg[i].wall, g_engine[i].cpu / g_ffmpeg[i].cpu);
        }
        std::optional<double> startShare;
        if (ffmpegStart > 0 && g_ffmpeg[i].wall > 0) {
            startShare = ffmpegStart / g_ffmpeg[i].wall;
        }
        const std::string kind = i == 0 ? "ts" : "mp4";
        // Whole exports, file to file on both sides, the same work: ours is to be ahead.
        printCost({"export_" + kind + "_engine_wall", bench::Kind::Ratio, 1.0, false, startShare},
                  g_engine[i], g_ffmpeg[i], false);
        // Our muxer from frames in memory beside ffmpeg's whole copy, which also reads and
        // demultiplexes the file: the peer does more, so ours is to be ahead.
        printCost({"export_" + kind + "_mux_from_memory_wall", bench::Kind::Ratio, 1.0, false,
                   startShare},
                  g_ours[i], g_ffmpeg[i], false);
        printCost({"export_" + kind + "_mux_from_memory_cpu", bench::Kind::Ratio, 1.0, false,
                   std::nullopt},
                  g_ours[i], g_ffmpeg[i], true);
    }
    if (!g_dir.empty()) {
        run({"rm", "-r", "--", g_dir});
    }
    return 0;
}
