#pragma once

// ffmpeg as the peer of an RTSP receiver: "ffmpeg -rtsp_transport tcp -i <url> -t <s> -c copy
// -f null -", the CPU of its streaming alone. A run's CPU holds ffmpeg's own start and its RTSP
// set-up, which our side leaves out of its measured seconds; so a long run's CPU less a
// one-second run's, over the seconds between, is its CPU per second of stream only.

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "bench_spawn.h"

namespace bench {

// The CPU seconds (user and system) of one ffmpeg run of `streamSeconds` on `url`, taken from
// its own wait; -1 when it failed or ran over twice its stream time plus 30 s (then killed).
inline double ffmpegRtspCpuSeconds(const std::string& url, int streamSeconds) {
    const pid_t pid =
        spawn({"ffmpeg", "-hide_banner", "-loglevel", "error", "-rtsp_transport", "tcp", "-i", url,
               "-t", std::to_string(streamSeconds), "-c", "copy", "-f", "null", "-"},
              nullptr);
    if (pid <= 0) {
        return -1;
    }
    const auto limit =
        std::chrono::steady_clock::now() + std::chrono::seconds(2 * streamSeconds + 30);
    int status = 0;
    rusage usage{};
    pid_t done = 0;
    while ((done = wait4(pid, &status, WNOHANG, &usage)) == 0) {
        if (std::chrono::steady_clock::now() > limit) {
            kill(pid, SIGKILL);
            wait4(pid, &status, 0, &usage);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (done != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return -1;
    }
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// ffmpeg's CPU milliseconds per second of stream, its start and set-up taken out: a run of
// `streamSeconds` less a run of one second, over the seconds between. -1 when a run failed or
// the difference is not above 0.
inline double ffmpegRtspCpuMsPerSecond(const std::string& url, int streamSeconds) {
    const double longRun = ffmpegRtspCpuSeconds(url, streamSeconds);
    const double shortRun = longRun >= 0 ? ffmpegRtspCpuSeconds(url, 1) : -1;
    if (longRun < 0 || shortRun < 0 || longRun <= shortRun || streamSeconds <= 1) {
        return -1;
    }
    return 1000.0 * (longRun - shortRun) / (streamSeconds - 1);
}

}  // namespace bench
