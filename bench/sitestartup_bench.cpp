// Start-up time of the simulated site (tools/sim/site.py: its management server, its RTSP
// server and every camera mount) to its "SITE" line, beside GStreamer's RTSP peer alone to its
// "PORT" line, in the same run. The two start in turn, three times each, and the fastest of
// each counts, so that a burst of load on the machine weighs on both alike. Goal: the site
// within twice the peer's time.

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_ratio.h"
#include "bench/bench_spawn.h"
#include "bench/bench_turns.h"

namespace {

// Milliseconds from the start of `args` to the first output line starting with `word`, or -1;
// the program is ended afterwards.
int msToLine(const std::vector<std::string>& args, const std::string& word) {
    int output = -1;
    const auto begin = std::chrono::steady_clock::now();
    const pid_t pid = bench::spawn(args, &output);
    if (pid <= 0 || output < 0) {
        return -1;
    }
    int ms = -1;
    std::string line;
    char c = 0;
    while (read(output, &c, 1) == 1) {
        if (c != '\n') {
            line += c;
            continue;
        }
        if (line.rfind(word, 0) == 0) {
            ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - begin)
                                      .count());
            break;
        }
        line.clear();
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    close(output);
    return ms;
}

}  // namespace

int main() {
    char dir[] = "/tmp/zorvasitebenchXXXXXX";
    if (mkdtemp(dir) == nullptr) {
        return 2;
    }
    const std::vector<std::string> peer = {"/usr/bin/python3", "-u",
                                           ZORVA_PEERS_DIR "/gst_rtsp_peer.py", "--lifetime", "60"};
    int runs = 0;
    // The site and the peer alone in turn, the faster start of each kept.
    const bench::Fastest fastest = bench::fastestInTurn(
        bench::kMinTurns,
        [&] {
            const std::string state = std::string(dir) + "/state" + std::to_string(runs++);
            return static_cast<double>(
                msToLine({"/usr/bin/python3", "-u", ZORVA_SIM_DIR "/site.py", "--content",
                          ZORVA_SIM_DIR "/site.json", "--state", state, "--parent-pid",
                          std::to_string(getpid()), "--lifetime", "60"},
                         "SITE "));
        },
        [&] { return static_cast<double>(msToLine(peer, "PORT ")); });
    const int siteMs = static_cast<int>(fastest.ours);
    const int peerMs = static_cast<int>(fastest.peer);
    std::system(("rm -rf '" + std::string(dir) + "'").c_str());
    if (peerMs <= 0 || siteMs <= 0) {
        std::fprintf(stderr, "sitestartup: the site (%d ms) or the peer (%d ms) did not start\n",
                     siteMs, peerMs);
        return 2;
    }
    std::printf("site start-up %d ms, RTSP peer alone %d ms\n", siteMs, peerMs);
    // The peer does less: it starts one RTSP server, while the site starts its management
    // server beside the same RTSP server and mounts every camera of its content; the goal
    // allows the site twice the peer's time for that.
    bench::printRatio("site_startup_vs_rtsp_peer", static_cast<double>(siteMs) / peerMs, 2.0,
                      false);
    return 0;
}
