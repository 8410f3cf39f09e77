// Transport-stream writer (packets/s) and reader (MB/s) on a 4 Mbit/s H.264 + AAC clip, beside
// the ffmpeg program copying the same clip into a transport stream and reading it to nothing.
// ZORVA_TS_BENCH_SECONDS sets the clip length (default 600, the 10-minute clip).

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bitstream/kx_es.h"
#include "bitstream/kx_nal.h"
#include "player/container/kx_ts_demux.h"
#include "player/container/kx_ts_mux.h"
#include "util/container/mbuffer.h"
#include "util/container/mbuffersys.h"

extern char** environ;

namespace {

using Bytes = std::vector<uint8_t>;

std::string g_dir;
double g_ourWriter = 0, g_ffmpegWriter = 0, g_ourReader = 0, g_ffmpegReader = 0;

int run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

const std::string& clip() {
    static std::string path;
    if (!path.empty()) {
        return path;
    }
    const char* env = std::getenv("ZORVA_TS_BENCH_SECONDS");
    const std::string seconds = env != nullptr ? env : "600";
    char dir[] = "/tmp/zorva_ts_bench_XXXXXX";
    g_dir = mkdtemp(dir);
    path = g_dir + "/clip.ts";
    run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
         "testsrc2=size=640x360:rate=25", "-f", "lavfi", "-i", "sine=sample_rate=48000", "-t",
         seconds, "-c:v", "libx264", "-preset", "ultrafast", "-b:v", "4M", "-g", "50", "-bf",
         "0", "-c:a", "aac", "-f", "mpegts", path});
    run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", path, "-c:v", "copy",
         "-f", "h264", g_dir + "/v.h264", "-c:a", "copy", "-f", "adts", g_dir + "/a.aac"});
    return path;
}

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

struct Frame {
    Bytes bytes;
    int64_t pts;
    bool key;
};

std::vector<Frame> videoFrames(const std::string& es) {
    const uint8_t* d = reinterpret_cast<const uint8_t*>(es.data());
    const int32_t size = static_cast<int32_t>(es.size());
    std::vector<int32_t> off(4000000), len(4000000), type(4000000);
    int32_t count = 0;
    kx_h264_split_nals(d, size, 1, &count, off.data(), len.data(), type.data(), 4000000);
    std::vector<Frame> frames;
    Frame cur{{}, 0, false};
    for (int32_t i = 0; i < count; ++i) {
        cur.bytes.insert(cur.bytes.end(), {0, 0, 0, 1});
        cur.bytes.insert(cur.bytes.end(), d + off[i], d + off[i] + len[i]);
        if (type[i] >= 1 && type[i] <= 5) {
            cur.key = type[i] == 5;
            cur.pts = 3600 * static_cast<int64_t>(frames.size());
            frames.push_back(std::move(cur));
            cur = Frame{{}, 0, false};
        }
    }
    return frames;
}

std::vector<Frame> audioFrames(const std::string& es) {
    std::vector<Frame> frames;
    size_t at = 0;
    while (at + 7 <= es.size()) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(es.data()) + at;
        const size_t n = ((p[3] & 3u) << 11) | (p[4] << 3) | (p[5] >> 5);
        if (n < 7 || at + n > es.size()) {
            break;
        }
        frames.push_back({Bytes(p, p + n), 1920 * static_cast<int64_t>(frames.size()), true});
        at += n;
    }
    return frames;
}

void BM_OurWriter(benchmark::State& state) {
    clip();
    const std::vector<Frame> video = videoFrames(readAll(g_dir + "/v.h264"));
    const std::vector<Frame> audio = audioFrames(readAll(g_dir + "/a.aac"));
    for (auto _ : state) {
        MBUFFER vq, aq;
        MBUFFERInit(nullptr, 8 << 20, &vq);
        MBUFFERInit(nullptr, 1 << 20, &aq);
        MBUFFERSYS ring;
        MBUFFERSYSBufferInit(nullptr, 0, 0, 1 << 20, &ring);
        KXTSMuxContext mux;
        kx_ts_mux_init(3, &mux);
        kx_ts_mux_set_jump_absorb(1, &mux);
        kx_ts_mux_set_header_flag(1, 1, 0, &mux);
        kx_ts_mux_set_stream_type(0x0F, 0, 0, &mux);
        kx_ts_mux_set_stream_type(0x1B, 1, 0, &mux);
        kx_ts_mux_set_output(&ring, &mux);
        kx_ts_mux_set_queues(&vq, &aq, 0, &mux);
        size_t vi = 0, ai = 0;
        int64_t packets = 0;
        const auto start = std::chrono::steady_clock::now();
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
            const int32_t r = kx_ts_mux_write_packet(&mux);
            if (r == 1) {
                MBUFFERPop(&aq);
            } else if (r == 2) {
                MBUFFERPop(&vq);
            } else if (r == KX_TS_MUX_RING_FULL) {
                packets += MBUFFERSYSBufferDataSize(&ring) / 188;
                MBUFFERSYSBufferSkip(MBUFFERSYSBufferDataSize(&ring), &ring);
            } else if (r < 0 && vi == video.size() && ai == audio.size()) {
                break;
            }
        }
        packets += MBUFFERSYSBufferDataSize(&ring) / 188;
        g_ourWriter = static_cast<double>(packets) / seconds(start);
        state.counters["packets_per_s"] = g_ourWriter;
        MBUFFERReset(1, &vq);
        MBUFFERReset(1, &aq);
        MBUFFERSYSBufferReset(1, &ring);
    }
}

void BM_FfmpegWriter(benchmark::State& state) {
    const std::string& path = clip();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-i", path, "-c", "copy", "-f",
             "mpegts", "-y", "/dev/null"});
        // ffmpeg writes about as many packets as the clip holds.
        g_ffmpegWriter = static_cast<double>(readAll(path).size() / 188) / seconds(start);
        state.counters["packets_per_s"] = g_ffmpegWriter;
    }
}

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
            fed += static_cast<size_t>(MBUFFERSYSBufferWriteSome(
                bytes.data() + fed, static_cast<int32_t>(bytes.size() - fed), &ring));
            if (fed == bytes.size()) {
                kx_ts_demux_set_end_of_input(&demux);
            }
            const int32_t r = kx_ts_demux_read_packet(&demux);
            if (r == 3) {
                kx_ts_demux_set_queues(&vq, &aq, kx_ts_demux_find_slot(1, &demux), &demux);
            }
            for (MBUFFER* q : {&vq, &aq}) {
                while (MBUFFERCount(q) > 1) {
                    MBUFFERPop(q);
                }
            }
            if (r == -1 && fed == bytes.size() && MBUFFERSYSBufferDataSize(&ring) == 0) {
                break;
            }
        }
        g_ourReader = static_cast<double>(bytes.size()) / 1e6 / seconds(start);
        state.counters["MB_per_s"] = g_ourReader;
        MBUFFERReset(1, &vq);
        MBUFFERReset(1, &aq);
        MBUFFERSYSBufferReset(1, &ring);
    }
}

void BM_FfmpegReader(benchmark::State& state) {
    const std::string& path = clip();
    const double mb = static_cast<double>(readAll(path).size()) / 1e6;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-i", path, "-c", "copy", "-f",
             "null", "-"});
        g_ffmpegReader = mb / seconds(start);
        state.counters["MB_per_s"] = g_ffmpegReader;
    }
}

BENCHMARK(BM_OurWriter)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FfmpegWriter)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OurReader)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FfmpegReader)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (g_ffmpegWriter > 0 && g_ffmpegReader > 0) {
        std::printf("writer packets/s ratio to ffmpeg: %.2f\n", g_ourWriter / g_ffmpegWriter);
        std::printf("reader MB/s ratio to ffmpeg: %.2f\n", g_ourReader / g_ffmpegReader);
    }
    if (!g_dir.empty()) {
        run({"rm", "-r", "--", g_dir});
    }
    return 0;
}
