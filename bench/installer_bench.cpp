// The installer's payload steps on a payload of the real one's size (about 300 MB in 209 files,
// random and compressible), packed by scripts/pack-payload.sh: unpacking with ExtractFiles
// beside `7z x` and `bsdtar -xf` on the same archive, then deleting the unpacked tree with
// DeleteDirectory beside `rm -rf` on an identical tree. Ours and each peer run in turn, the
// fastest of at least three runs of each kept. Prints each time, the ratios (peer time / our
// time, above 1 when we are faster) and the peak resident sizes. The peers' times include
// starting their process, a few milliseconds of seconds. Each pair does the same work on the
// same archive or tree: the goal is to be ahead.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench_payload_tree.h"
#include "installer/app/payload.h"
#include "platform/archive.h"
#include "bench_ratio.h"
#include "bench_turns.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

double seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Run {
    double seconds = -1;
    long peakKiB = 0;
};

// The peak resident size of a process so far (VmHWM of /proc/<pid>/status), 0 when unknown.
long peakKiB(const std::string& pid) {
    std::ifstream status("/proc/" + pid + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::atol(line.c_str() + 6);
        }
    }
    return 0;
}

// Starts the peak resident size of this process afresh (Linux 4.0 and later).
void resetOwnPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Runs a program to its end with its output thrown away; its time and peak resident size. The
// peak is sampled while it runs: the resource usage that wait4 reports would start from this
// process's own peak, which the child shares until its exec.
Run runPeer(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", 0, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", 0, 0);
    Run run;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        const std::string name = std::to_string(pid);
        int status = 0;
        long peak = 0;
        pid_t done = 0;
        while ((done = waitpid(pid, &status, WNOHANG)) == 0) {
            const long now = peakKiB(name);
            peak = now > 0 ? now : peak;
            usleep(2000);
        }
        if (done == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            run.seconds = seconds(start);
            run.peakKiB = peak;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    return run;
}

void printRatio(const char* what, double ours, const Run& peer) {
    if (peer.seconds < 0 || ours <= 0) {
        std::printf("  %-22s failed\n", what);
    } else {
        std::printf("  %-22s %7.2f s   ratio %.2f   peak RSS %6.1f MiB\n", what, peer.seconds,
                    peer.seconds / ours, peer.peakKiB / 1024.0);
    }
    // Printed as the peer's time over ours: a rate, larger when we are faster.
    bench::printRatioOf(
        {bench::measureName("installer_vs_", what), bench::Kind::Ratio, 1.0, true, std::nullopt},
        ours > 0 ? 1.0 / ours : 0.0, peer.seconds > 0 ? 1.0 / peer.seconds : 0.0);
}

}  // namespace

int main() {
    const std::string work = (fs::temp_directory_path() / "zorva_installer_bench").string();
    fs::remove_all(work);
    fs::create_directories(work);
    std::printf("installer payload: %d files, %zu MiB, in %s\n", bench::kPayloadFiles,
                bench::kPayloadBytes >> 20, work.c_str());
    bench::makePayloadTree(work + "/tree");
    auto start = std::chrono::steady_clock::now();
    const std::string packed = work + "/packed";
    if (runPeer(
            {"bash", ZORVA_PACK_PAYLOAD_SCRIPT, "--out", packed, "--client-dir", work + "/tree"})
            .seconds < 0) {
        std::fprintf(stderr, "packing failed\n");
        return 1;
    }
    const std::string archive = packed + "/SetupFiles.7z";
    std::printf("packed in %.1f s: %ju bytes\n", seconds(start),
                static_cast<uintmax_t>(fs::file_size(archive)));
    fs::remove_all(work + "/tree");

    int runs = 0;
    long ownPeak = 0;
    // One unpacking of ours into a new folder: its time, or -1.
    auto extractOurs = [&](const std::string& into) {
        fs::create_directories(into);
        sync();
        resetOwnPeak();
        const auto begin = std::chrono::steady_clock::now();
        const int status = platform::ExtractFiles(archive.c_str(), (into + "/").c_str(), nullptr);
        const double spent = seconds(begin);
        if (status != platform::kExtractOk) {
            std::fprintf(stderr, "ExtractFiles failed: %d\n", status);
            return -1.0;
        }
        ownPeak = std::max(ownPeak, peakKiB("self"));
        return spent;
    };
    // Ours beside one peer in turn; each run unpacks into a folder of its own, removed after.
    auto unpackInTurn = [&](const std::function<Run(const std::string&)>& peer, Run* fastestPeer) {
        const bench::Fastest fastest = bench::fastestInTurn(
            bench::kMinTurns,
            [&] {
                const std::string into = work + "/ours" + std::to_string(runs++);
                const double spent = extractOurs(into);
                fs::remove_all(into);
                return spent;
            },
            [&] {
                const std::string into = work + "/peer" + std::to_string(runs++);
                sync();
                const Run run = peer(into);
                fs::remove_all(into);
                if (run.seconds > 0 &&
                    (fastestPeer->seconds < 0 || run.seconds < fastestPeer->seconds)) {
                    *fastestPeer = run;
                }
                return run.seconds;
            });
        return fastest.ours;
    };
    Run sevenZip;
    const double oursBeside7z = unpackInTurn(
        [&](const std::string& into) {
            return runPeer({"7z", "x", "-y", "-bd", "-o" + into, archive});
        },
        &sevenZip);
    Run bsdtar;
    const double oursBesideBsdtar = unpackInTurn(
        [&](const std::string& into) {
            fs::create_directories(into);
            return runPeer({"bsdtar", "-xf", archive, "-C", into});
        },
        &bsdtar);

    std::printf("unpacking\n  %-22s %7.2f s               peak RSS %6.1f MiB\n", "ExtractFiles",
                std::min(oursBeside7z, oursBesideBsdtar), ownPeak / 1024.0);
    printRatio("7z x", oursBeside7z, sevenZip);
    printRatio("bsdtar -xf", oursBesideBsdtar, bsdtar);

    // Deleting: each run deletes a tree unpacked for it, on the disk before the clock starts.
    long deletePeak = 0;
    bool leftBehind = false;
    Run rm;
    const bench::Fastest deleting = bench::fastestInTurn(
        bench::kMinTurns,
        [&] {
            const std::string tree = work + "/delete" + std::to_string(runs++);
            if (extractOurs(tree) < 0) {
                return -1.0;
            }
            sync();
            resetOwnPeak();
            const auto begin = std::chrono::steady_clock::now();
            DeleteDirectory(tree);
            const double spent = seconds(begin);
            deletePeak = std::max(deletePeak, peakKiB("self"));
            leftBehind = leftBehind || fs::exists(tree);
            fs::remove_all(tree);
            return spent;
        },
        [&] {
            const std::string tree = work + "/delete" + std::to_string(runs++);
            if (extractOurs(tree) < 0) {
                return -1.0;
            }
            sync();
            const Run run = runPeer({"rm", "-rf", tree});
            if (run.seconds > 0 && (rm.seconds < 0 || run.seconds < rm.seconds)) {
                rm = run;
            }
            fs::remove_all(tree);
            return run.seconds;
        });
    std::printf("deleting\n  %-22s %7.2f s               peak RSS %6.1f MiB%s\n", "DeleteDirectory",
                deleting.ours, deletePeak / 1024.0, leftBehind ? "   (tree left behind!)" : "");
    printRatio("rm -rf", deleting.ours, rm);
    fs::remove_all(work);
    return 0;
}
