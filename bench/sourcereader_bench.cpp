// The source reader in one run:
// - MB/s of a 1 GiB transport-stream file read unthrottled through the reader into a ring that
//   is drained on every pass, beside "cat file > /dev/null" on the same warm file;
// - CPU per second of the RTSP source playing GStreamer's 4 Mbit/s stream into program queues
//   that are drained on every pass, beside "ffmpeg -rtsp_transport tcp -i ... -c copy -f null -"
//   reading the same server at the same time.
// The ratios (ours / theirs) are printed at the end.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_spawn.h"
#include "player/engine/kxplayermsg.h"
#include "player/io/kxplayersourcereader.h"
#include "util/base/kxwclock.h"
#include "util/container/kxwbytebuffer.h"
#include "util/container/mbuffer.h"
#include "util/container/mbuffersys.h"
#include "bench_ratio.h"

namespace {

constexpr int64_t kFileBytes = int64_t{1} << 30;
constexpr int kStreamSeconds = 10;
double g_readMBps = 0;
double g_catMBps = 0;
double g_rtspCpu = 0;
double g_ffmpegCpu = 0;

double seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

double cpuOf(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double nowSeconds() {
    return static_cast<double>(KXWGetPerfTimeUs()) / 1e6;
}

// The reader with its two queues, driven the way the engine drives it.
struct Reader {
    Reader() {
        commands.Init(1, 0, kKXPlayerMsgQueueCapacity, kKXPlayerMsgPayloadMax);
        replies.Init(1, 0, kKXPlayerMsgQueueCapacity, kKXPlayerMsgPayloadMax);
        reader.SetQueues(&commands, &replies);
    }
    void open(const std::string& url) {
        KXPlayerMsg msg;
        KXPlayerMsgInit(&msg, kKXReaderOpen, 1, 0, 0, 0);
        std::memcpy(msg.payload, url.c_str(), url.size() + 1);
        msg.length = static_cast<int32_t>(url.size() + 1);
        commands.Put(&msg);
    }
    void outputs(MBUFFERSYS* ring, MBUFFER* video, MBUFFER* audio) {
        KXPlayerMsg msg;
        KXPlayerMsgInit(&msg, kKXReaderAssignOutputs, 2, 0, 0, 0);
        KXWByteBuffer b;
        KXPlayerMsgBeginPayload(&msg, &b);
        KXWByteBufferPutU32BE(1, &b);
        KXWByteBufferPutU32BE(0, &b);
        KXWByteBufferPutU64BE(reinterpret_cast<uintptr_t>(ring), &b);
        KXWByteBufferPutU64BE(reinterpret_cast<uintptr_t>(video), &b);
        KXWByteBufferPutU64BE(reinterpret_cast<uintptr_t>(audio), &b);
        KXPlayerMsgEndPayload(&msg, &b);
        commands.Put(&msg);
    }
    void start() {
        KXPlayerMsg msg;
        KXPlayerMsgInit(&msg, kKXReaderStart, 3, 0, 0, 0);
        KXWByteBuffer b;
        KXPlayerMsgBeginPayload(&msg, &b);
        KXWByteBufferPutU64BE(static_cast<uint64_t>(-1), &b);
        KXWByteBufferPutU64BE(static_cast<uint64_t>(-1), &b);
        for (int i = 0; i < 5; ++i) {
            KXWByteBufferPutU32BE(0, &b);
        }
        KXPlayerMsgEndPayload(&msg, &b);
        commands.Put(&msg);
    }
    // The replies of this pass: true when one is the event `type` with `param`.
    bool drainReplies(uint32_t type, int32_t param) {
        bool seen = false;
        KXPlayerMsg msg;
        while (replies.Take(&msg) == 0) {
            seen = seen || (msg.id == type && (param < 0 || msg.param == param));
        }
        return seen;
    }
    KXPlayerMsgQueue commands;
    KXPlayerMsgQueue replies;
    KXPlayerSourceReader reader;
};

void BM_FileBesideCat(benchmark::State& state) {
    char dir[] = "/tmp/zorvareaderbenchXXXXXX";
    if (mkdtemp(dir) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string path = std::string(dir) + "/big.ts";
    {
        FILE* out = std::fopen(path.c_str(), "wb");
        std::vector<uint8_t> block(188 * 5577);
        for (size_t i = 0; i < block.size(); ++i) {
            block[i] = i % 188 == 0 ? 0x47 : static_cast<uint8_t>(i * 13);
        }
        for (int64_t written = 0; out != nullptr && written < kFileBytes;) {
            const size_t n = static_cast<size_t>(
                std::min<int64_t>(static_cast<int64_t>(block.size()), kFileBytes - written));
            std::fwrite(block.data(), 1, n, out);
            written += static_cast<int64_t>(n);
        }
        if (out != nullptr) {
            std::fclose(out);
        }
    }
    for (auto _ : state) {
        // cat, twice: the first warms the page cache, the second is timed.
        for (int round = 0; round < 2; ++round) {
            const double begin = nowSeconds();
            const pid_t cat = bench::spawn({"cat", path}, nullptr);
            int status = 0;
            waitpid(cat, &status, 0);
            g_catMBps = 1024.0 / (nowSeconds() - begin);
        }
        Reader r;
        MBUFFERSYS ring{};
        MBUFFERSYSBufferInit(nullptr, 0, 0, 1 << 20, &ring);
        r.open("file://" + path);
        r.outputs(&ring, nullptr, nullptr);
        r.start();
        const double begin = nowSeconds();
        bool ended = false;
        int64_t bytes = 0;
        while (!ended) {
            int work = 0;
            r.reader.Run(&work);
            const int32_t n = MBUFFERSYSBufferDataSize(&ring);
            bytes += n;
            MBUFFERSYSBufferSkip(n, &ring);
            ended = r.drainReplies(kKXReaderEventEnd, -1);
        }
        const double elapsed = nowSeconds() - begin;
        g_readMBps = static_cast<double>(bytes) / (1 << 20) / elapsed;
        MBUFFERSYSBufferReset(1, &ring);
        state.SetIterationTime(elapsed);
        state.counters["reader_MB_per_s"] = g_readMBps;
        state.counters["cat_MB_per_s"] = g_catMBps;
        if (bytes != kFileBytes) {
            state.SkipWithError("the reader did not deliver the whole file");
        }
    }
    unlink(path.c_str());
    rmdir(dir);
}

void BM_RtspBesideFfmpeg(benchmark::State& state) {
    int fd = -1;
    const pid_t server =
        bench::spawn({"/usr/bin/python3", "-u", ZORVA_PEERS_DIR "/gst_rtsp_peer.py", "--bitrate",
                      "4000", "--width", "640", "--height", "360", "--pattern", "snow"},
                     &fd);
    const int port = server > 0 ? bench::readPort(fd) : -1;
    if (port <= 0) {
        state.SkipWithError("GStreamer's RTSP server did not start");
        if (server > 0) {
            kill(server, SIGKILL);
            waitpid(server, nullptr, 0);
        }
        return;
    }
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(port) + "/live";
    for (auto _ : state) {
        MBUFFER video{};
        MBUFFER audio{};
        MBUFFERInit(nullptr, 8 << 20, &video);
        MBUFFERInit(nullptr, 1 << 20, &audio);
        Reader r;
        r.open(url);
        r.outputs(nullptr, &video, &audio);
        r.start();
        // Set-up first, so that the measured seconds are streaming only.
        bool playing = false;
        const uint64_t limit = KXWGetTickCount() + 30000;
        while (!playing && KXWGetTickCount() < limit) {
            int work = 0;
            r.reader.Run(&work);
            playing = r.drainReplies(16, 28);
            KXWSleep(1);
        }
        if (!playing) {
            state.SkipWithError("the RTSP source did not reach playing");
            break;
        }
        const pid_t ffmpeg = bench::spawn(
            {"ffmpeg", "-hide_banner", "-loglevel", "error", "-rtsp_transport", "tcp", "-i", url,
             "-t", std::to_string(kStreamSeconds), "-c", "copy", "-f", "null", "-"},
            nullptr);
        const double oursBefore = cpuOf(RUSAGE_SELF);
        const double childrenBefore = cpuOf(RUSAGE_CHILDREN);
        const uint64_t start = KXWGetTickCount();
        while (KXWGetTickCount() - start < static_cast<uint64_t>(kStreamSeconds) * 1000) {
            int work = 0;
            r.reader.Run(&work);
            r.drainReplies(0, -1);
            while (MBUFFERCount(&video) > 0) {
                MBUFFERPop(&video);
            }
            while (MBUFFERCount(&audio) > 0) {
                MBUFFERPop(&audio);
            }
            // The read thread sleeps on its wake event between passes that moved nothing.
            if (work == 0) {
                KXWSleep(1);
            }
        }
        const double ours = cpuOf(RUSAGE_SELF) - oursBefore;
        const double wall = static_cast<double>(KXWGetTickCount() - start) / 1000.0;
        int status = 0;
        waitpid(ffmpeg, &status, 0);
        const double theirs = cpuOf(RUSAGE_CHILDREN) - childrenBefore;
        KXPlayerMsg close;
        KXPlayerMsgInit(&close, kKXReaderClose, 9, 0, 0, 0);
        r.commands.Put(&close);
        int work = 0;
        r.reader.Run(&work);
        MBUFFERReset(1, &video);
        MBUFFERReset(1, &audio);
        g_rtspCpu = 1000.0 * ours / wall;
        g_ffmpegCpu = 1000.0 * theirs / kStreamSeconds;
        state.SetIterationTime(wall);
        state.counters["ours_cpu_ms_per_s"] = g_rtspCpu;
        state.counters["ffmpeg_cpu_ms_per_s"] = g_ffmpegCpu;
    }
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    close(fd);
}

}  // namespace

BENCHMARK(BM_FileBesideCat)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_RtspBesideFfmpeg)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_catMBps > 0) {
        std::printf("1 GiB file: reader %.0f MB/s, cat %.0f MB/s, ratio %.2f\n", g_readMBps,
                    g_catMBps, g_readMBps / g_catMBps);
        bench::printRatio("sourcereader_file_rate", g_readMBps / g_catMBps, true);
    }
    if (g_ffmpegCpu > 0) {
        std::printf("RTSP CPU per second of stream: ours %.1f ms, ffmpeg %.1f ms, ratio %.2f\n",
                    g_rtspCpu, g_ffmpegCpu, g_rtspCpu / g_ffmpegCpu);
        bench::printRatio("sourcereader_rtsp_cpu", g_rtspCpu / g_ffmpegCpu, false);
    }
    return 0;
}
