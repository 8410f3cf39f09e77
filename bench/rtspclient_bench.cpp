// CPU time of our RTSP client receiving and depacketizing a 4 Mbit/s H.264 + PCMA stream over
// interleaved TCP, beside "ffmpeg -rtsp_transport tcp -i ... -c copy -f null -" reading the same
// shared stream from GStreamer's RTSP server at the same time. Both are given as CPU
// milliseconds per second of stream; the ratio (ours / ffmpeg) is printed at the end.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "net/rtsp/kxrtspclient.h"
#include "bench_spawn.h"
#include "util/base/kxwclock.h"
#include "util/container/mbuffer.h"
#include "bench_ratio.h"

namespace {

constexpr int kSeconds = 10;
double g_ours = 0;
double g_ffmpeg = 0;

using bench::readPort;
using bench::spawn;

double seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

double cpuOf(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void drain(MBUFFER* ring) {
    while (MBUFFERCount(ring) > 1) {
        MBUFFERPop(ring);
    }
}

void BM_ReceiveBesideFfmpeg(benchmark::State& state) {
    int fd = -1;
    const pid_t server =
        spawn({"/usr/bin/python3", "-u", ZORVA_PEERS_DIR "/gst_rtsp_peer.py", "--bitrate", "4000",
               "--width", "640", "--height", "360", "--pattern", "snow"},
              &fd);
    const int port = server > 0 ? readPort(fd) : -1;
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
        KX_RTSPCLIENT client(url.c_str());
        client.SetMediaMask(3);
        client.SetTransportTcp(1);
        client.Start();
        // Set-up first, so that the measured second is one of streaming only.
        int result = 0;
        const uint64_t setupLimit = KXWGetTickCount() + 30000;
        while (result != kRtspResultPlaying && KXWGetTickCount() < setupLimit) {
            result = client.ExecuteStateMachine();
            if (result == kRtspResultDescribed) {
                client.SetFrameSinks(&video, &audio);
            } else if (result < 0 && result != -11 && result != -10) {
                break;
            }
            if (result == 0) {
                KXWSleep(1);
            }
        }
        if (result != kRtspResultPlaying) {
            state.SkipWithError("the client did not reach playing");
            break;
        }
        const pid_t ffmpeg =
            spawn({"ffmpeg", "-hide_banner", "-loglevel", "error", "-rtsp_transport", "tcp", "-i",
                   url, "-t", std::to_string(kSeconds), "-c", "copy", "-f", "null", "-"},
                  nullptr);
        const double oursBefore = cpuOf(RUSAGE_SELF);
        const double childrenBefore = cpuOf(RUSAGE_CHILDREN);
        const int64_t bytesBefore = client.GetReceivedBytes();
        const uint64_t start = KXWGetTickCount();
        while (KXWGetTickCount() - start < static_cast<uint64_t>(kSeconds) * 1000) {
            if (client.ExecuteStateMachine() == 0) {
                KXWSleep(1);
            }
            drain(&video);
            drain(&audio);
        }
        const double ours = cpuOf(RUSAGE_SELF) - oursBefore;
        const double wall = static_cast<double>(KXWGetTickCount() - start) / 1000.0;
        const int64_t bytes = client.GetReceivedBytes() - bytesBefore;
        int status = 0;
        waitpid(ffmpeg, &status, 0);
        const double theirs = cpuOf(RUSAGE_CHILDREN) - childrenBefore;
        client.Stop();
        const uint64_t stopLimit = KXWGetTickCount() + 5000;
        while (client.IsIdle() == 0 && KXWGetTickCount() < stopLimit) {
            client.ExecuteStateMachine();
            KXWSleep(1);
        }
        MBUFFERReset(1, &video);
        MBUFFERReset(1, &audio);

        g_ours = 1000.0 * ours / wall;
        g_ffmpeg = 1000.0 * theirs / kSeconds;
        state.SetIterationTime(wall);
        state.counters["ours_cpu_ms_per_s"] = g_ours;
        state.counters["ffmpeg_cpu_ms_per_s"] = g_ffmpeg;
        state.counters["stream_mbit_per_s"] = static_cast<double>(bytes) * 8 / wall / 1e6;
    }
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    close(fd);
}

}  // namespace

BENCHMARK(BM_ReceiveBesideFfmpeg)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_ffmpeg > 0) {
        std::printf("CPU per second of stream: ours %.1f ms, ffmpeg %.1f ms, ratio %.2f\n", g_ours,
                    g_ffmpeg, g_ours / g_ffmpeg);
        bench::printRatio("rtspclient_cpu", g_ours / g_ffmpeg, false);
    }
    return 0;
}
