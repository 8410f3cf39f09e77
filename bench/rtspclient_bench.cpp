// CPU time of our RTSP client receiving and depacketizing a 4 Mbit/s H.264 + PCMA stream over
// interleaved TCP, stepped as the player's read thread steps it, beside
// "ffmpeg -rtsp_transport tcp -i ... -c copy -f null -" reading the same stream from GStreamer's
// RTSP server. Both are given as CPU milliseconds per second of stream,
// set-up left out on both sides (ours measures once playing; ffmpeg's start and set-up are taken
// out as bench_rtsp_ffmpeg.h says). The two take the server in turn, the lower of at least three
// runs of each kept; the ratio (ours / ffmpeg) is printed at the end. Both receive the same
// stream and hand on its packets unchanged: the goal is to cost less than ffmpeg.

#include <poll.h>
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
#include "util/net/kxtcpclient.h"
#include "bench_ratio.h"
#include "bench_rtsp_ffmpeg.h"
#include "bench_turns.h"

namespace {

constexpr int kSeconds = 10;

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

// Our client's CPU milliseconds per second of stream over kSeconds once playing, or -1.
double oursCpuMsPerSecond(const std::string& url) {
    MBUFFER video{};
    MBUFFER audio{};
    MBUFFERInit(nullptr, 8 << 20, &video);
    MBUFFERInit(nullptr, 1 << 20, &audio);
    KX_RTSPCLIENT client(url.c_str());
    client.SetMediaMask(3);
    client.SetTransportTcp(1);
    client.Start();
    // Set-up first, so that the measured seconds are of streaming only.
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
    double cpuMsPerSecond = -1;
    if (result == kRtspResultPlaying) {
        const double before = cpuOf(RUSAGE_SELF);
        const int64_t bytesBefore = client.GetReceivedBytes();
        const uint64_t start = KXWGetTickCount();
        // Paced as the player's read thread steps it: a pass that found nothing waits for the
        // socket (at most 20 ms), and every pass ends with a 1 ms yield. Stepping it again every
        // millisecond whatever came would cost this side wakes that the player does not pay.
        const int socket =
            client.GetTcpClient() != nullptr ? client.GetTcpClient()->GetSocket() : -1;
        while (KXWGetTickCount() - start < static_cast<uint64_t>(kSeconds) * 1000) {
            if (client.ExecuteStateMachine() == 0 && socket >= 0) {
                pollfd input{socket, POLLIN, 0};
                ::poll(&input, 1, 20);
            }
            drain(&video);
            drain(&audio);
            KXWSleep(1);
        }
        const double cpu = cpuOf(RUSAGE_SELF) - before;
        const double wall = static_cast<double>(KXWGetTickCount() - start) / 1000.0;
        const int64_t bytes = client.GetReceivedBytes() - bytesBefore;
        std::printf("ours: %.1f ms CPU per second, %.2f Mbit/s received\n", 1000.0 * cpu / wall,
                    static_cast<double>(bytes) * 8 / wall / 1e6);
        // A stream that did not flow measured nothing.
        cpuMsPerSecond = bytes > 0 ? 1000.0 * cpu / wall : -1;
    } else {
        std::printf("ours: the client did not reach playing\n");
    }
    client.Stop();
    const uint64_t stopLimit = KXWGetTickCount() + 5000;
    while (client.IsIdle() == 0 && KXWGetTickCount() < stopLimit) {
        client.ExecuteStateMachine();
        KXWSleep(1);
    }
    MBUFFERReset(1, &video);
    MBUFFERReset(1, &audio);
    return cpuMsPerSecond;
}

}  // namespace

int main() {
    int fd = -1;
    const pid_t server =
        spawn({"/usr/bin/python3", "-u", ZORVA_PEERS_DIR "/gst_rtsp_peer.py", "--bitrate", "4000",
               "--width", "640", "--height", "360", "--pattern", "snow"},
              &fd);
    const int port = server > 0 ? readPort(fd) : -1;
    const bench::Measure measure{"rtspclient_cpu", bench::Kind::Ratio, 1.0, false, std::nullopt};
    if (port <= 0) {
        bench::printFailed(measure, "GStreamer's RTSP server did not start");
        if (server > 0) {
            kill(server, SIGKILL);
            waitpid(server, nullptr, 0);
        }
        return 0;
    }
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(port) + "/live";
    const bench::Fastest fastest = bench::fastestInTurn(
        bench::kMinTurns, [&] { return oursCpuMsPerSecond(url); },
        [&] { return bench::ffmpegRtspCpuMsPerSecond(url, kSeconds); });
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    close(fd);
    std::printf("CPU per second of stream: ours %.1f ms, ffmpeg %.1f ms\n", fastest.ours,
                fastest.peer);
    bench::printRatioOf(measure, fastest.ours, fastest.peer);
    return 0;
}
