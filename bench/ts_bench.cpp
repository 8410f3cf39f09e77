// Transport-stream writer and reader on a 4 Mbit/s H.264 + AAC clip, beside FFmpeg's own muxer
// and demuxer called as a library in this process: the writers both take the clip's frames from
// memory into a transport stream that is counted and dropped (frames/s), the readers both take
// the stream's bytes from memory to its frames (MB/s). Neither side reads a file or starts a
// program inside its time. ZORVA_TS_BENCH_SECONDS sets the clip length (default 600, the
// 10-minute clip).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_clip.h"
#include "bench_lavf.h"
#include "bitstream/kx_es.h"
#include "bitstream/kx_nal.h"
#include "player/container/kx_ts_demux.h"
#include "player/container/kx_ts_mux.h"
#include "util/container/mbuffer.h"
#include "util/container/mbuffersys.h"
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

// Set through clipOnce. The cases read v.h264 and a.aac from this directory, and main removes it
// at the end; while it is empty there is nothing to remove.
std::string g_dir;
double g_ourWriter = 0, g_ffmpegWriter = 0, g_ourReader = 0, g_ffmpegReader = 0;

// Returns the path of the transport stream, which the readers load. The writers ignore the path
// and call this so that g_dir is set before they read the elementary streams from it.
const std::string& clip() {
    return bench::clipOnce("ZORVA_TS_BENCH_SECONDS", "zorva_ts_bench", &g_dir);
}

// Splits the clip into frames before the timed part, then plays both sides of the muxer: it keeps
// the two input queues filled and empties the output ring. The rate comes from its own clock,
// started after the set-up, so it leaves out work that the benchmark's own time column includes.
void BM_OurWriter(benchmark::State& state) {
    clip();
    const std::vector<Frame> video = videoFrames(readAll(g_dir + "/v.h264"));
    const std::vector<Frame> audio = audioFrames(readAll(g_dir + "/a.aac"));
    for (auto _ : state) {
        MBUFFER vq, aq;
        MBUFFERInit(nullptr, 8 << 20, &vq);
        MBUFFERInit(nullptr, 1 << 20, &aq);
        MBUFFERSYS ring;
        // The ring holds 1048576 bytes, room for at most 5577 whole packets of 188 bytes, so a
        // longer clip has to drain it many times.
        MBUFFERSYSBufferInit(nullptr, 0, 0, 1 << 20, &ring);
        KXTSMuxContext mux;
        kx_ts_mux_init(3, &mux);
        kx_ts_mux_set_jump_absorb(1, &mux);
        kx_ts_mux_set_header_flag(1, 1, 0, &mux);
        // In MPEG-TS, stream type 0x0F is AAC in ADTS framing and 0x1B is H.264.
        kx_ts_mux_set_stream_type(0x0F, 0, 0, &mux);
        kx_ts_mux_set_stream_type(0x1B, 1, 0, &mux);
        kx_ts_mux_set_output(&ring, &mux);
        kx_ts_mux_set_queues(&vq, &aq, 0, &mux);
        size_t vi = 0, ai = 0;
        int64_t packets = 0;
        const auto start = std::chrono::steady_clock::now();
        for (;;) {
            // Both queues are topped up to 100 frames before each packet, so neither runs dry
            // while its stream still has frames to give.
            while (vi < video.size() && MBUFFERCount(&vq) < 100) {
                const Frame& f = video[vi++];
                // Bit 28 is set for key frames only; the audio frames below all carry it.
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
            // A frame stays in its queue while the muxer works on it. Result 1 tells the caller to
            // pop the audio queue, 2 the video queue.
            const int32_t r = kx_ts_mux_write_packet(&mux);
            if (r == 1) {
                MBUFFERPop(&aq);
            } else if (r == 2) {
                MBUFFERPop(&vq);
            } else if (r == KX_TS_MUX_RING_FULL) {
                // The bytes are counted as packets before the skip discards them; 1880 bytes count
                // as 10.
                packets += MBUFFERSYSBufferDataSize(&ring) / 188;
                MBUFFERSYSBufferSkip(MBUFFERSYSBufferDataSize(&ring), &ring);
            } else if (r < 0 && vi == video.size() && ai == audio.size()) {
                // A negative result ends the loop only once every frame has been queued. The
                // full-ring result is tested earlier, so it is never taken for the end.
                break;
            }
        }
        // Adds what was written since the last drain, which no full ring has counted.
        packets += MBUFFERSYSBufferDataSize(&ring) / 188;
        g_ourWriter = static_cast<double>(video.size() + audio.size()) / seconds(start);
        state.counters["frames_per_s"] = g_ourWriter;
        state.counters["packets"] = static_cast<double>(packets);
        // The buffers are reset after the rate is taken, so this cost stays outside it.
        MBUFFERReset(1, &vq);
        MBUFFERReset(1, &aq);
        MBUFFERSYSBufferReset(1, &ring);
    }
}

// Gives FFmpeg the same frames, also split before the clock starts; the clock covers the whole
// lavfMux call.
void BM_FfmpegWriter(benchmark::State& state) {
    clip();
    const std::vector<Frame> video = videoFrames(readAll(g_dir + "/v.h264"));
    const std::vector<Frame> audio = audioFrames(readAll(g_dir + "/a.aac"));
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const int64_t bytes = bench::lavfMux(video, audio, "mpegts", "");
        const double spent = seconds(start);
        if (bytes <= 0) {
            state.SkipWithError("FFmpeg's muxer failed");
            // SkipWithError does not leave the loop by itself, hence the break.
            break;
        }
        g_ffmpegWriter = static_cast<double>(video.size() + audio.size()) / spent;
        state.counters["frames_per_s"] = g_ffmpegWriter;
        state.counters["packets"] = static_cast<double>(bytes / 188);
    }
}

// Feeds the stream through a 1 MiB ring and drops the frames that come out, so the rate covers the
// copy into the ring as well as the demuxing.
void BM_OurReader(benchmark::State& state) {
    const std::string bytes = readAll(clip());
    for (auto _ : state) {
        MBUFFER vq, aq;
        MBUFFERInit(nullptr, 8 << 20, &vq);
        MBUFFERInit(nullptr, 1 << 20, &aq);
        MBUFFERSYS ring;
        MBUFFERSYSBufferInit(nullptr, 0, 0, 1 << 20, &ring);
        KXTSDemuxContext demux;
        kx_ts_demux_init(&demux);
        kx_ts_demux_set_input(&ring, &demux);
        size_t fed = 0;
        const auto start = std::chrono::steady_clock::now();
        for (;;) {
            // Writes as much as the ring accepts and advances by that count. The remaining length
            // must fit an int32_t; the default 600 s at 4 Mbit/s is about 300 MB.
            fed += static_cast<size_t>(MBUFFERSYSBufferWriteSome(
                bytes.data() + fed, static_cast<int32_t>(bytes.size() - fed), &ring));
            if (fed == bytes.size()) {
                kx_ts_demux_set_end_of_input(&demux);
            }
            const int32_t r = kx_ts_demux_read_packet(&demux);
            if (r == 3) {
                // The queues are attached only on result 3, because the slot is looked up in the
                // demuxer itself.
                kx_ts_demux_set_queues(&vq, &aq, kx_ts_demux_find_slot(1, &demux), &demux);
            }
            for (MBUFFER* q : {&vq, &aq}) {
                // Leaves one frame in each queue: with four queued, three are popped.
                while (MBUFFERCount(q) > 1) {
                    MBUFFERPop(q);
                }
            }
            // A -1 alone is not the end: the loop goes on while clip bytes are still to be fed or
            // the ring holds data.
            if (r == -1 && fed == bytes.size() && MBUFFERSYSBufferDataSize(&ring) == 0) {
                break;
            }
        }
        // Counts stream bytes, packet headers included, in units of 1000000: 300 MB in 0.5 s gives
        // 600 MB/s.
        g_ourReader = static_cast<double>(bytes.size()) / 1e6 / seconds(start);
        state.counters["MB_per_s"] = g_ourReader;
        MBUFFERReset(1, &vq);
        MBUFFERReset(1, &aq);
        MBUFFERSYSBufferReset(1, &ring);
    }
}

void BM_FfmpegReader(benchmark::State& state) {
    const std::string bytes = readAll(clip());
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const int64_t packets = bench::lavfDemux(bytes, "mpegts");
        const double spent = seconds(start);
        if (packets <= 0) {
            state.SkipWithError("FFmpeg's demuxer failed");
            break;
        }
        g_ffmpegReader = static_cast<double>(bytes.size()) / 1e6 / spent;
        state.counters["MB_per_s"] = g_ffmpegReader;
        state.counters["frames"] = static_cast<double>(packets);
    }
}

// One iteration is one pass over the whole clip; the repeats come from main, which picks the cases
// by these names.
BENCHMARK(BM_OurWriter)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FfmpegWriter)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OurReader)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FfmpegReader)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Each writer and each reader beside FFmpeg's in turn, the fastest run of each side kept.
    bench::CaseTurnReporter reporter;
    const bench::Fastest writer = bench::fastestCasesInTurn(
        &reporter, "BM_OurWriter", "BM_FfmpegWriter", bench::perRate("frames_per_s"));
    const bench::Fastest reader = bench::fastestCasesInTurn(
        &reporter, "BM_OurReader", "BM_FfmpegReader", bench::perRate("MB_per_s"));
    // The kept results are time per unit, where smaller is faster, so this turns them back into
    // rates: 0.00002 s a frame gives 50000 frames/s. A result of zero or less gives 0 instead of a
    // division by zero or a negative rate.
    auto rate = [](double perUnit) { return perUnit > 0 ? 1.0 / perUnit : 0.0; };
    if (writer.peer > 0 && reader.peer > 0 && writer.ours > 0 && reader.ours > 0) {
        // Dividing the peer's time per frame by ours equals our rate over its rate: 20 us against
        // 10 us prints 2.00, so above 1 ours is ahead.
        std::printf("writer frames/s ratio to FFmpeg's muxer: %.2f\n", writer.peer / writer.ours);
        std::printf("reader MB/s ratio to FFmpeg's demuxer: %.2f\n", reader.peer / reader.ours);
    }
    // Both sides do the same work from memory to memory: the goal is to be ahead. FFmpeg runs
    // as a library here: no program start is in its time.
    bench::printRatioOf({"ts_writer_rate", bench::Kind::Ratio, 1.0, true, bench::kNoStart},
                        rate(writer.ours), rate(writer.peer));
    bench::printRatioOf({"ts_reader_rate", bench::Kind::Ratio, 1.0, true, bench::kNoStart},
                        rate(reader.ours), rate(reader.peer));
    // Must come after the last case, as they all share the clip. The -- keeps rm from reading the
    // path as an option.
    if (!g_dir.empty()) {
        run({"rm", "-r", "--", g_dir});
    }
    return 0;
}
