// The demultiplexers on a 4 Mbit/s H.264 + AAC clip: the transport stream through
// KXPlayerDemuxMPEGTS beside FFmpeg's own transport-stream demuxer called as a library in this
// process, both taking the same bytes from memory to the clip's frames (MB/s); and the clip's
// pictures packed as framed RTP through KXPlayerDemuxRTP, a rate (units/s) shown but not
// judged: no peer reads it. ZORVA_DEMUX_BENCH_SECONDS sets the clip length (default 600, the
// 10-minute clip).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_clip.h"
#include "bench_lavf.h"
#include "player/codec/kxplayerdemuxmpegts.h"
#include "player/codec/kxplayerdemuxrtp.h"
#include "player/container/kx_rtp_framed.h"
#include "util/container/mbuffer.h"
#include "util/container/mbuffersys.h"
#include "bench_peer_start.h"
#include "bench_gbench_turns.h"
#include "bench_ratio.h"

namespace {

using bench::Bytes;
using bench::readAll;
using bench::run;
using bench::seconds;

std::string g_dir;
double g_ourTs = 0, g_ffmpegTs = 0, g_ourUnits = 0;

const std::string& clip() {
    return bench::clipOnce("ZORVA_DEMUX_BENCH_SECONDS", "zorva_demux_bench", &g_dir);
}

// Runs the demultiplexer over the bytes as the read thread does: the ring refilled each pass,
// every announcement acknowledged, every program given two queues that a consumer empties.
template <typename Demux>
int64_t drive(Demux* demux, const std::string& bytes) {
    int64_t frames = 0;
    MBUFFERSYS ring;
    MBUFFERSYSBufferInit(nullptr, 0, 0, 385024, &ring);
    MBUFFER vq, aq;
    MBUFFERInit(nullptr, 8 << 20, &vq);
    MBUFFERInit(nullptr, 1 << 20, &aq);
    KXPlayerMsgQueue commands, replies;
    commands.Init(1, 0, 16, 512);
    replies.Init(1, 0, 16, 512);
    demux->Attach(&commands, &replies);
    demux->SetInput(&ring);
    size_t fed = 0;
    bool stopped = false;
    for (;;) {
        fed += static_cast<size_t>(MBUFFERSYSBufferWriteSome(
            bytes.data() + fed, static_cast<int32_t>(bytes.size() - fed), &ring));
        if (fed == bytes.size() && !stopped) {
            commands.Post(KXPlayerDemux::kCmdStop, 1, 1, 0, 0);
            stopped = true;
        }
        int work = 0;
        demux->Process(&work);
        KXPlayerMsg m;
        bool done = false;
        while (replies.Take(&m) == 0) {
            if (m.id == KXPlayerDemux::kMsgMediaInfo) {
                demux->EnableProgram(m.type, 1, &vq, &aq);
                commands.Post(m.id, m.arg, 0, 0, 0);
            } else if (m.id == KXPlayerDemux::kMsgProgramList) {
                commands.Post(m.id, m.arg, 0, 0, 0);
            } else if (m.id == KXPlayerDemux::kMsgDrainedStop) {
                done = true;
            }
        }
        for (MBUFFER* q : {&vq, &aq}) {
            while (MBUFFERCount(q) > 1) {
                MBUFFERPop(q);
                ++frames;
            }
        }
        if (done) {
            break;
        }
    }
    MBUFFERReset(1, &vq);
    MBUFFERReset(1, &aq);
    MBUFFERSYSBufferReset(1, &ring);
    return frames;
}

void BM_OurTsDemux(benchmark::State& state) {
    const std::string bytes = readAll(clip());
    for (auto _ : state) {
        KXPlayerDemuxMPEGTS demux;
        const auto start = std::chrono::steady_clock::now();
        state.counters["frames"] = static_cast<double>(drive(&demux, bytes));
        g_ourTs = static_cast<double>(bytes.size()) / 1e6 / seconds(start);
        state.counters["MB_per_s"] = g_ourTs;
    }
}

// The clip's pictures, one frame each, packed into '$' units behind a '@' description.
std::string framedRtp(int64_t* units) {
    clip();
    const std::vector<bench::Frame> video = bench::videoFrames(readAll(g_dir + "/v.h264"));
    MBUFFER q;
    MBUFFERInit(nullptr, 8 << 20, &q);
    MBUFFERSYS out;
    MBUFFERSYSBufferInit(nullptr, 0, 0, 8 << 20, &out);
    KXRtpPackContext pack;
    kx_rtppack_init(&pack);
    kx_rtppack_set_interleave(1, &pack);
    kx_rtppack_set_mode(2, &pack);
    kx_rtppack_set_codecs(210, 100, &pack);
    kx_rtppack_set_channels(101, 0, 96, 0, &pack);
    kx_rtppack_set_queues(nullptr, &q, &pack);
    kx_rtppack_set_output(&out, &pack);
    std::string stream = {0x40, 0, 0, 5, 0, 0, 2, 96, 100};
    std::vector<uint8_t> chunk(8 << 20);
    size_t next = 0;
    for (;;) {
        while (next < video.size() && MBUFFERCount(&q) < 100) {
            const bench::Frame& f = video[next++];
            MBUFFERFrameInfo info{0, f.key ? 1u << 28 : 0u, f.pts, f.pts, 0};
            MBUFFERWriteWithInfo(f.bytes.data(), static_cast<int32_t>(f.bytes.size()), &info, &q);
        }
        const int32_t r = kx_rtppack_step(&pack);
        if (r == -4 || (r == -2 && next == video.size())) {
            const int32_t n = MBUFFERSYSBufferDataSize(&out);
            MBUFFERSYSBufferRead(chunk.data(), n, &out);
            stream.append(reinterpret_cast<const char*>(chunk.data()), static_cast<size_t>(n));
            if (r == -2) {
                break;
            }
        }
    }
    // Count the units.
    *units = 0;
    for (size_t at = 9; at + 4 <= stream.size();) {
        at += 4 +
              ((static_cast<uint8_t>(stream[at + 2]) << 8) | static_cast<uint8_t>(stream[at + 3]));
        ++*units;
    }
    MBUFFERReset(1, &q);
    MBUFFERSYSBufferReset(1, &out);
    return stream;
}

void BM_OurRtpDemux(benchmark::State& state) {
    int64_t units = 0;
    const std::string stream = framedRtp(&units);
    for (auto _ : state) {
        KXPlayerDemuxRTP demux;
        const auto start = std::chrono::steady_clock::now();
        state.counters["frames"] = static_cast<double>(drive(&demux, stream));
        state.counters["units"] = static_cast<double>(units);
        g_ourUnits = static_cast<double>(units) / seconds(start);
        state.counters["units_per_s"] = g_ourUnits;
    }
}

void BM_FfmpegTsDemux(benchmark::State& state) {
    const std::string bytes = readAll(clip());
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const int64_t frames = bench::lavfDemux(bytes, "mpegts");
        const double s = seconds(start);
        if (frames <= 0) {
            state.SkipWithError("FFmpeg's demuxer failed");
            break;
        }
        g_ffmpegTs = static_cast<double>(bytes.size()) / 1e6 / s;
        state.counters["frames"] = static_cast<double>(frames);
        state.counters["MB_per_s"] = g_ffmpegTs;
    }
}

BENCHMARK(BM_OurTsDemux)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OurRtpDemux)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FfmpegTsDemux)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Both transport-stream demultiplexers in turn, the best rate of each kept.
    const bench::Fastest ts =
        bench::bestCountersInTurn("BM_OurTsDemux", "BM_FfmpegTsDemux", "MB_per_s", true);
    benchmark::RunSpecifiedBenchmarks(bench::onlyBenchmark("BM_OurRtpDemux"));
    if (ts.peer > 0) {
        std::printf("MPEG-TS demultiplexer MB/s ratio to FFmpeg's demuxer: %.2f\n",
                    ts.ours / ts.peer);
    }
    // No peer reads framed RTP and no rate of it is asked for: shown, not a measure.
    std::printf("framed-RTP demultiplexer: %.0f units/s\n", g_ourUnits);
    // FFmpeg runs as a library here: no program start is in its time. Both take the same bytes
    // from memory to the same frames: ours is to be ahead.
    bench::printRatioOf({"demux_ts_rate", bench::Kind::Ratio, 1.0, true, bench::kNoStart}, ts.ours,
                        ts.peer);
    if (!g_dir.empty()) {
        run({"rm", "-r", "--", g_dir});
    }
    return 0;
}
