// The install step's copy of the client into the target folder: CopyAppFiles of a tree of the
// payload's size (about 300 MB in 209 files) beside `cp -a` of the same tree into an empty
// folder of the same volume. The two run in turn, each into a folder of its own, the fastest of
// at least three runs of each kept. Prints both times and the ratio (cp time / our time, above 1
// when we are faster). cp's time includes starting its process, a few milliseconds of seconds;
// both copy the same tree with its modes: the goal is to be ahead.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench_payload_tree.h"
#include "installer/app/payload.h"
#include "installer/app/programfiles.h"
#include "installer/app/setupstate.h"
#include "bench_ratio.h"
#include "bench_turns.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

double seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double runCp(const std::string& from, const std::string& to) {
    const std::string source = from + "/.";
    char* argv[] = {const_cast<char*>("cp"), const_cast<char*>("-a"),
                    const_cast<char*>(source.c_str()), const_cast<char*>(to.c_str()), nullptr};
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    int status = 0;
    if (posix_spawnp(&pid, "cp", nullptr, nullptr, argv, environ) != 0 ||
        waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return -1;
    }
    return seconds(start);
}

}  // namespace

int main() {
    const std::string work = (fs::temp_directory_path() / "zorva_installer_copy_bench").string();
    fs::remove_all(work);
    gUnPackDirPath = work + "/unpacked";
    const std::string build = gUnPackDirPath + "/SetupFiles/App/win7+_x64";
    bench::makePayloadTree(build);
    fs::create_directories(gUnPackDirPath + "/SetupFiles/Uninst");
    fs::copy_file("/bin/true", gUnPackDirPath + "/SetupFiles/Uninst/Uninst");
    gOSInfo = OSInfo{2, 11, 0};
    std::printf("program files: %d files, %zu MiB, in %s\n", bench::kPayloadFiles,
                bench::kPayloadBytes >> 20, work.c_str());
    sync();

    int runs = 0;
    bool copied = true;
    const bench::Fastest fastest = bench::fastestInTurn(
        bench::kMinTurns,
        [&] {
            gInstallPath = work + "/target/ours" + std::to_string(runs++);
            sync();
            const auto start = std::chrono::steady_clock::now();
            const bool done = CopyAppFiles();
            const double spent = seconds(start);
            copied = copied && done;
            fs::remove_all(gInstallPath);
            return done ? spent : -1.0;
        },
        [&] {
            const std::string target = work + "/target/cp" + std::to_string(runs++);
            fs::create_directories(target);
            sync();
            const double spent = runCp(build, target);
            fs::remove_all(target);
            return spent;
        });
    const double ours = fastest.ours;
    const double cp = fastest.peer;
    if (!copied || cp < 0 || ours < 0) {
        std::fprintf(stderr, "copy failed: CopyAppFiles %d, cp %.2f\n", copied, cp);
        return 1;
    }
    std::printf("  CopyAppFiles  %7.2f s\n  cp -a         %7.2f s   ratio %.2f\n", ours, cp,
                cp / ours);
    bench::printRatio("installer_copy_rate", cp / ours, 1.0, true);
    fs::remove_all(work);
    return 0;
}
