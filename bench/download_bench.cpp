// File downloads: 500 files of 1 MiB from nginx on loopback through one downloader (at most 6
// transferring, stepped on each pass of an executor thread, as the core's executor steps the
// application's downloaders, about every millisecond) beside "curl --parallel --parallel-max 6"
// on the same URLs, the two in turn, the fastest of three runs each kept. A small timing driver;
// the ratio of the wall times (ours / curl) is printed last. DLBENCH_FILES gives a smaller count
// for a quick run. Our time is also split into the passes and the time between them: one job
// starts per pass, so the pace of the passes bounds our rate, and curl's time over the time
// between them is the best rate the pace allows.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_spawn.h"
#include "core/download/kxdownloader.h"
#include "core/download/zorvadownloadanyfiletask.h"
#include "util/base/kxwlog.h"
#include "util/queue/kxthreadtask.h"
#include "util/queue/kxwexecutor.h"
#include "bench_ratio.h"
#include "bench_turns.h"

namespace {

const int kFiles =
    std::getenv("DLBENCH_FILES") != nullptr ? std::atoi(std::getenv("DLBENCH_FILES")) : 500;
constexpr size_t kFileBytes = 1 << 20;

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double timeTool(const std::vector<std::string>& argv) {
    const double start = now();
    const pid_t pid = bench::spawn(argv, nullptr);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return -1;
    }
    return now() - start;
}

// Where our wall time went: the passes, the time spent in them and the time between them, when
// the executor thread sleeps.
struct PassTimes {
    long passes = 0;
    double inPasses = 0;
    double asleep = 0;
};

// One downloader pass on each pass of the executor thread, as the application's download task
// runs it; the passes and their time counted.
class DownloaderPass : public KXTHREADTASK {
public:
    DownloaderPass(KXDOWNLOADER* downloader, std::atomic<long>* passes,
                   std::atomic<int64_t>* nsInPasses)
        : downloader_(downloader), passes_(passes), nsInPasses_(nsInPasses) {}
    int Execute() override {
        const auto start = std::chrono::steady_clock::now();
        downloader_->Process();
        nsInPasses_->fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now() - start)
                                   .count());
        passes_->fetch_add(1);
        return 0;
    }

private:
    KXDOWNLOADER* downloader_;
    std::atomic<long>* passes_;
    std::atomic<int64_t>* nsInPasses_;
};

// Our wall time for every file, or -1 when a job failed or the run took too long. The downloader
// runs on an executor thread; this thread reads its out queue, as the client's GUI thread does.
double downloaderTime(const std::vector<std::string>& urls, const std::string& out,
                      PassTimes* times) {
    KXWMsgQueue queue{};
    if (KXWMsgQueueInit(1, 0, 4096, 512, &queue) != 0) {
        return -1;
    }
    double elapsed = -1;
    {
        KXDOWNLOADER downloader;
        downloader.Init(6, static_cast<int32_t>(urls.size()) + 1,
                        new ZorvaDownloadAnyFileTaskProvider(nullptr, &queue, nullptr), &queue);
        downloader.Start(0);
        std::atomic<long> passes{0};
        std::atomic<int64_t> nsInPasses{0};
        KXEXECUTORTHREAD executor;
        executor.Init(256, 1, 1);
        executor.Start();
        const double start = now();
        // The downloader takes the array (new[]) and its infos.
        auto** infos = new KXDOWNLOADTASKINFO*[urls.size()];
        for (size_t i = 0; i < urls.size(); ++i) {
            auto* info = new ZorvaDownloadAnyFileTaskInfo();
            info->id = static_cast<int32_t>(i) + 1;
            info->kind = ZORVA_DOWNLOAD_KIND_ANY_FILE;
            info->totalSize = static_cast<int64_t>(kFileBytes);
            std::snprintf(info->key, sizeof(info->key), "%s", urls[i].c_str());
            std::snprintf(info->targetPath, sizeof(info->targetPath), "%s/f%zu", out.c_str(), i);
            infos[i] = info;
        }
        if (downloader.SubmitTasks(infos, static_cast<int32_t>(urls.size())) == 0 &&
            executor.SubmitTask(new DownloaderPass(&downloader, &passes, &nsInPasses), 1, 1) == 0) {
            size_t done = 0;
            bool failed = false;
            while (done < urls.size() && !failed && now() - start < 600) {
                KXWMsgRecord record{};  // status 5 carries the path
                bool any = false;
                while (KXWMsgQueueGet(&record.msg, 1, &queue) == 0) {
                    done += record.msg.iParam0 == 5 ? 1 : 0;
                    failed = failed || record.msg.iParam0 == 6;
                    any = true;
                }
                if (!any) {
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
            }
            if (done == urls.size()) {
                elapsed = now() - start;
            }
        }
        // The passes end before the downloader they step.
        executor.CancelAllTasks(10000);
        times->passes = passes.load();
        times->inPasses = static_cast<double>(nsInPasses.load()) / 1e9;
        times->asleep = elapsed > 0 ? std::max(0.0, elapsed - times->inPasses) : 0;
        downloader.Exit();
    }
    KXWMsgQueueDestroy(&queue);
    return elapsed;
}

}  // namespace

int main() {
    KXWLogSetOutput(0);
    char name[] = "/tmp/dlbenchXXXXXX";
    if (mkdtemp(name) == nullptr) {
        return 1;
    }
    const std::string dir = name;
    const std::string root = dir + "/www";
    const std::string ours = dir + "/ours";
    const std::string theirs = dir + "/curl";
    mkdir(root.c_str(), 0700);
    mkdir(ours.c_str(), 0700);
    mkdir(theirs.c_str(), 0700);
    std::string body(kFileBytes, '\0');
    for (size_t i = 0; i < body.size(); ++i) {
        body[i] = static_cast<char>(i * 13);
    }
    for (int i = 0; i < kFiles; ++i) {
        std::ofstream(root + "/f" + std::to_string(i), std::ios::binary) << body;
    }
    const int port = 20000 + static_cast<int>(getpid() % 20000);
    const pid_t nginx = bench::startNginx(dir, root, port);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<std::string> urls;
    std::vector<std::string> curl = {"curl", "-s", "--parallel", "--parallel-max", "6"};
    for (int i = 0; i < kFiles; ++i) {
        urls.push_back("http://127.0.0.1:" + std::to_string(port) + "/f" + std::to_string(i));
        curl.push_back("-o");
        curl.push_back(theirs + "/f" + std::to_string(i));
        curl.push_back(urls.back());
    }
    // Both sides in turn, the fastest of each kept; the passes are those of our fastest run.
    PassTimes passes;
    const bench::Fastest fastest = bench::fastestInTurn(
        bench::kMinTurns,
        [&] {
            PassTimes run;
            const double took = downloaderTime(urls, ours, &run);
            if (took > 0 && (passes.passes == 0 || took < passes.inPasses + passes.asleep)) {
                passes = run;
            }
            return took;
        },
        [&] { return timeTool(curl); });
    const double curlTime = fastest.peer;
    const double ourTime = fastest.ours;
    if (nginx > 0) {
        kill(nginx, SIGTERM);
        waitpid(nginx, nullptr, 0);
    }
    std::printf("%d files of 1 MiB, 6 at a time\n", kFiles);
    std::printf("  downloader on the executor:   %8.3f s\n", ourTime);
    if (passes.passes > 0) {
        std::printf("    %ld passes of %.3f ms: %.3f ms in the pass, %.3f ms asleep\n",
                    passes.passes,
                    (passes.inPasses + passes.asleep) * 1e3 / static_cast<double>(passes.passes),
                    passes.inPasses * 1e3 / static_cast<double>(passes.passes),
                    passes.asleep * 1e3 / static_cast<double>(passes.passes));
    }
    std::printf("  curl --parallel-max 6:        %8.3f s\n", curlTime);
    std::printf("ratio of wall times (downloader / curl): %.2f\n",
                ourTime > 0 && curlTime > 0 ? ourTime / curlTime : 0.0);
    if (passes.asleep > 0 && curlTime > 0) {
        std::printf("best rate the 1 ms pace allows (curl / time asleep): %.2f\n",
                    curlTime / passes.asleep);
    }
    // As a rate: curl's time over ours, so that a larger ratio is a faster downloader. The same
    // files from the same server, six at a time on both sides: ours is to be ahead.
    bench::printRatio("download_files_rate", ourTime > 0 && curlTime > 0 ? curlTime / ourTime : 0.0,
                      1.0, true);
    std::system(("rm -rf " + dir).c_str());
    return ourTime > 0 && curlTime > 0 ? 0 : 1;
}
