// MP4 writer and reader on a 4 Mbit/s H.264 + AAC recording, beside FFmpeg's own MP4 muxer and
// demuxer called as a library in this process: both writers take the clip's frames from memory
// into an MP4 file, both readers take that file's bytes from memory to its samples, so neither
// side demuxes a transport stream, reads a file or starts a program inside its time. The
// writer runs at the client's capacity of 360,000 samples per track; the memory of the moov build
// (the box buffer it grows to its estimate, plus the run and chunk tables it holds meanwhile,
// which are smaller) is printed beside the sample records allocated for the capacity.
// ZORVA_MP4_BENCH_SECONDS sets the clip length (default 600, the 10-minute recording).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_clip.h"
#include "bench_lavf.h"
#include "bitstream/kx_nal.h"
#include "player/container/kx_mp4_reader.h"
#include "player/container/kx_mp4_writer.h"
#include "util/container/mbuffer.h"
#include "util/container/mbuffersys.h"
#include "util/store/kxwfile.h"
#include "bench_peer_start.h"
#include "bench_case_turns.h"
#include "bench_ratio.h"

namespace {

using bench::audioFrames;
using bench::Bytes;
using bench::Frame;
using bench::readAll;
using bench::run;
using bench::seconds;
using bench::videoFrames;

std::string g_dir;
double g_ourWriter = 0, g_ffmpegWriter = 0, g_ourReader = 0, g_ffmpegReader = 0;

const std::string& clip() {
    return bench::clipOnce("ZORVA_MP4_BENCH_SECONDS", "zorva_mp4_bench", &g_dir);
}

void BM_OurWriter(benchmark::State& state) {
    clip();
    const std::vector<Frame> video = videoFrames(readAll(g_dir + "/v.h264"));
    const std::vector<Frame> audio = audioFrames(readAll(g_dir + "/a.aac"));
    const std::string out = g_dir + "/ours.mp4";
    for (auto _ : state) {
        MBUFFER vq, aq;
        MBUFFERInit(nullptr, 8 << 20, &vq);
        MBUFFERInit(nullptr, 1 << 20, &aq);
        KXMP4Writer w;
        KXMP4WriterInit(360000, 0, nullptr, &w);
        KXMP4WriterSetVideoCodec(100, &w);
        KXMP4WriterSetAudioCodec(200, &w);
        KXMP4WriterSetQueues(&vq, &aq, &w);
        KXMP4WriterSetAbsorbGaps(1, &w);
        KXMP4WriterSetDurationCap(1, 2, &w);
        KXWFile file{};
        KXWFileOpen(out.c_str(), "w", KXW_FILE_KIND_STREAM, &file);
        KXMP4WriterSetFile(&file, &w);
        const auto start = std::chrono::steady_clock::now();
        KXMP4WriterSetCreationTime(KXMP4WriterCreationTimeNow(), &w);
        KXMP4WriterWriteFtyp(&w);
        KXMP4WriterWriteMdatHeader(&w);
        KXMP4WriterFlushBuffer(&w);
        KXMP4WriterRewindBuffer(&w);
        size_t vi = 0, ai = 0;
        for (;;) {
            while (vi < video.size() && MBUFFERCount(&vq) < 100) {
                const Frame& f = video[vi++];
                MBUFFERFrameInfo info{0, f.key ? 1u << 28 : 0u, f.pts, f.pts, 0};
                MBUFFERWriteWithInfo(f.bytes.data(), static_cast<int32_t>(f.bytes.size()), &info,
                                     &vq);
            }
            while (ai < audio.size() && MBUFFERCount(&aq) < 100) {
                const Frame& f = audio[ai++];
                MBUFFERFrameInfo info{0, 1u << 28, f.pts, -1, 0};
                MBUFFERWriteWithInfo(f.bytes.data(), static_cast<int32_t>(f.bytes.size()), &info,
                                     &aq);
            }
            KXMP4WriterSetDraining(vi == video.size() && ai == audio.size(), &w);
            const int32_t r = KXMP4WriterWriteFrame(-1, &w);
            if (r == KX_MP4W_VIDEO) {
                MBUFFERPop(&vq);
            } else if (r == KX_MP4W_AUDIO) {
                MBUFFERPop(&aq);
            } else if (r == KX_MP4W_NOTHING && vi == video.size() && ai == audio.size()) {
                break;
            }
        }
        KXMP4WriterFinish(&w);
        KXWFileClose(&file);
        g_ourWriter = seconds(start);
        state.counters["seconds"] = g_ourWriter;
        state.counters["samples"] = w.sampleCount[0] + w.sampleCount[1];
        state.counters["moov_buffer_kB"] = w.box.size / 1024.0;
        state.counters["moov_kB"] = w.box.pos / 1024.0;
        state.counters["sample_records_kB"] = 2.0 * 360000 * sizeof(KXMP4SampleRecord) / 1024;
        KXMP4WriterDestroy(&w);
        MBUFFERReset(1, &vq);
        MBUFFERReset(1, &aq);
    }
}

void BM_FfmpegWriter(benchmark::State& state) {
    clip();
    const std::vector<Frame> video = videoFrames(readAll(g_dir + "/v.h264"));
    const std::vector<Frame> audio = audioFrames(readAll(g_dir + "/a.aac"));
    const std::string out = g_dir + "/ffmpeg.mp4";
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const int64_t bytes = bench::lavfMux(video, audio, "mp4", out);
        g_ffmpegWriter = seconds(start);
        if (bytes <= 0) {
            g_ffmpegWriter = 0;
            state.SkipWithError("FFmpeg's muxer failed");
            break;
        }
        state.counters["seconds"] = g_ffmpegWriter;
        state.counters["MB"] = static_cast<double>(bytes) / 1e6;
    }
}

void BM_OurReader(benchmark::State& state) {
    const std::string bytes = readAll(g_dir + "/ours.mp4");
    for (auto _ : state) {
        MBUFFER vq, aq;
        MBUFFERInit(nullptr, 8 << 20, &vq);
        MBUFFERInit(nullptr, 1 << 20, &aq);
        MBUFFERSYS ring;
        MBUFFERSYSBufferInit(nullptr, 0, 0, 1 << 20, &ring);
        KXMP4Reader r;
        KXMP4ReaderInit(&r);
        KXMP4ReaderSetMode(1, &r);
        KXMP4ReaderSetRing(&ring, &r);
        KXMP4ReaderSetQueues(&vq, &aq, &r);
        size_t fed = 0;
        int64_t samples = 0;
        const auto start = std::chrono::steady_clock::now();
        for (;;) {
            fed += static_cast<size_t>(MBUFFERSYSBufferWriteSome(
                bytes.data() + fed, static_cast<int32_t>(bytes.size() - fed), &ring));
            const int32_t result = KXMP4ReaderProcess(&r);
            samples += result == KX_MP4R_VIDEO_FRAME || result == KX_MP4R_AUDIO_FRAME;
            if (result == KX_MP4R_REPOSITION) {
                MBUFFERSYSBufferReset(0, &ring);
                fed = static_cast<size_t>(KXMP4ReaderGetPosition(&r));
                KXMP4ReaderRebase(&r);
            }
            for (MBUFFER* q : {&vq, &aq}) {
                while (MBUFFERCount(q) > 0) {
                    MBUFFERPop(q);
                }
            }
            if (result == KX_MP4R_END || result == KX_MP4R_MALFORMED ||
                (result == KX_MP4R_NEED_INPUT && fed == bytes.size())) {
                break;
            }
        }
        g_ourReader = seconds(start);
        state.counters["seconds"] = g_ourReader;
        state.counters["samples"] = static_cast<double>(samples);
        state.counters["MB"] = static_cast<double>(bytes.size()) / 1e6;
        KXMP4ReaderFree(&r);
        MBUFFERReset(1, &vq);
        MBUFFERReset(1, &aq);
        MBUFFERSYSBufferReset(1, &ring);
    }
}

void BM_FfmpegReader(benchmark::State& state) {
    const std::string bytes = readAll(g_dir + "/ours.mp4");
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const int64_t samples = bench::lavfDemux(bytes, "mp4");
        g_ffmpegReader = seconds(start);
        if (samples <= 0) {
            g_ffmpegReader = 0;
            state.SkipWithError("FFmpeg's demuxer failed");
            break;
        }
        state.counters["seconds"] = g_ffmpegReader;
        state.counters["samples"] = static_cast<double>(samples);
    }
}

BENCHMARK(BM_OurWriter)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FfmpegWriter)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OurReader)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FfmpegReader)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Each writer and each reader beside FFmpeg's in turn, the fastest run of each side kept.
    // Our writer goes first: the readers read the file it writes.
    bench::CaseTurnReporter reporter;
    const bench::Fastest writer = bench::fastestCasesInTurn(
        &reporter, "BM_OurWriter", "BM_FfmpegWriter", bench::counterValue("seconds"));
    const bench::Fastest reader = bench::fastestCasesInTurn(
        &reporter, "BM_OurReader", "BM_FfmpegReader", bench::counterValue("seconds"));
    if (writer.ours > 0 && reader.ours > 0) {
        std::printf("writer speed ratio to ffmpeg (its time / ours, FFmpeg as a library): %.2f\n",
                    writer.peer / writer.ours);
        std::printf("reader speed ratio to ffmpeg (its time / ours, FFmpeg as a library): %.2f\n",
                    reader.peer / reader.ours);
    }
    // Speed ratios: the peer's time over ours, that is our rate over its rate. Both sides do the
    // same work (frames from memory into an MP4 file; a file's bytes from memory to samples), so
    // the goal is to be ahead. FFmpeg runs as a library here: no program start is in its time.
    auto rate = [](double seconds) { return seconds > 0 ? 1.0 / seconds : 0.0; };
    bench::printRatioOf({"mp4_writer_rate", bench::Kind::Ratio, 1.0, true, bench::kNoStart},
                        rate(writer.ours), rate(writer.peer));
    bench::printRatioOf({"mp4_reader_rate", bench::Kind::Ratio, 1.0, true, bench::kNoStart},
                        rate(reader.ours), rate(reader.peer));
    if (!g_dir.empty()) {
        run({"rm", "-r", "--", g_dir});
    }
    return 0;
}
