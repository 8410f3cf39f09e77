// The installer's payload steps on a payload of the real one's size (about 300 MB in 209 files,
// random and compressible), packed by scripts/pack-payload.sh: unpacking with ExtractFiles
// beside `7z x` and `bsdtar -xf` on the same archive, then deleting the unpacked tree with
// DeleteDirectory beside `rm -rf` on an identical tree. Prints each time, the ratios (peer time
// / our time, above 1 when we are faster) and the peak resident sizes. The peers' times include
// starting their process.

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
#include <random>
#include <string>
#include <vector>

#include "bench_payload_tree.h"
#include "installer/app/payload.h"
#include "platform/archive.h"
#include "bench_ratio.h"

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
    if (peer.seconds < 0) {
        std::printf("  %-22s failed\n", what);
        return;
    }
    std::printf("  %-22s %7.2f s   ratio %.2f   peak RSS %6.1f MiB\n", what, peer.seconds,
                peer.seconds / ours, peer.peakKiB / 1024.0);
    // Printed as the peer's time over ours: a rate, larger when we are faster.
    bench::printRatio(bench::measureName("installer_vs_", what), peer.seconds / ours, true);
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

    const std::string ours = work + "/ours";
    fs::create_directories(ours);
    sync();
    resetOwnPeak();
    start = std::chrono::steady_clock::now();
    const int status = platform::ExtractFiles(archive.c_str(), (ours + "/").c_str(), nullptr);
    const double extractSeconds = seconds(start);
    if (status != platform::kExtractOk) {
        std::fprintf(stderr, "ExtractFiles failed: %d\n", status);
        return 1;
    }
    const long ownPeak = peakKiB("self");
    const std::string bySevenZip = work + "/sevenzip";
    const Run sevenZip = runPeer({"7z", "x", "-y", "-bd", "-o" + bySevenZip, archive});
    const std::string byBsdtar = work + "/bsdtar";
    fs::create_directories(byBsdtar);
    const Run bsdtar = runPeer({"bsdtar", "-xf", archive, "-C", byBsdtar});

    std::printf("unpacking\n  %-22s %7.2f s               peak RSS %6.1f MiB\n", "ExtractFiles",
                extractSeconds, ownPeak / 1024.0);
    printRatio("7z x", extractSeconds, sevenZip);
    printRatio("bsdtar -xf", extractSeconds, bsdtar);

    // Both trees reach the disk before either is deleted.
    sync();
    resetOwnPeak();
    start = std::chrono::steady_clock::now();
    DeleteDirectory(ours);
    const double deleteSeconds = seconds(start);
    const Run rm = runPeer({"rm", "-rf", bySevenZip});
    const long deletePeak = peakKiB("self");
    std::printf("deleting\n  %-22s %7.2f s               peak RSS %6.1f MiB%s\n", "DeleteDirectory",
                deleteSeconds, deletePeak / 1024.0,
                fs::exists(ours) ? "   (tree left behind!)" : "");
    printRatio("rm -rf", deleteSeconds, rm);
    fs::remove_all(work);
    return 0;
}
