// The installer download: one file of 100 MB from "python3 -m http.server" on loopback through
// the version-download task on the core's executor (one non-blocking step per pass, through its
// 8192-byte ring, into a file of the temporary folder, MD5 checked at the end and moved into the
// target folder) beside "curl -o <file>" of the same URL into the same temporary folder followed
// by "md5sum" of that file, checked against the same digest: both write the file and read it
// back for its digest. The two run in turn, the fastest of at least three runs each kept. A small
// timing driver printing MB/s of both and the ratio of the rates (ours / curl) last; the peer's
// time holds the start of its two programs, a few milliseconds of a second.
// IDLBENCH_MB gives a smaller size for a quick run.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_spawn.h"
#include "core/app/zorvaappcontextinternal.h"
#include "records/zorvaresultmessage.h"
#include "core/tasks/zorvaversiontasks.h"
#include "util/base/kxwlog.h"
#include "util/crypto/kxwmd5.h"
#include "bench_ratio.h"
#include "bench_turns.h"

namespace {

const size_t kMegabytes = std::getenv("IDLBENCH_MB") != nullptr
                              ? std::strtoul(std::getenv("IDLBENCH_MB"), nullptr, 10)
                              : 100;

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Waits for a child: true when it ended well.
bool ended(pid_t pid) {
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// curl into `file`, then md5sum of it checked against `md5`: the wall time of both, or -1.
double curlTime(const std::string& url, const std::string& file, const std::string& md5) {
    const double start = now();
    if (!ended(bench::spawn({"curl", "-s", "-f", "-o", file, url}, nullptr))) {
        return -1;
    }
    int out = -1;
    const pid_t sum = bench::spawn({"md5sum", file}, &out);
    std::string text;
    char buffer[256];
    ssize_t n = 0;
    while (out >= 0 && (n = read(out, buffer, sizeof(buffer))) > 0) {
        text.append(buffer, static_cast<size_t>(n));
    }
    if (out >= 0) {
        close(out);
    }
    const bool summed = ended(sum);
    const double elapsed = now() - start;
    unlink(file.c_str());
    return summed && text.compare(0, md5.size(), md5) == 0 ? elapsed : -1;
}

// The wall time of our download, or -1 when it failed.
double ourTime(const std::string& url, const std::string& target, const std::string& temp,
               const std::string& md5) {
    ZorvaAppContextInternal context;
    KXWMsgQueue queue{};
    if (KXWMsgQueueInit(1, 0, 1024, KXW_MSG_MAX_PAYLOAD, &queue) != 0) {
        return -1;
    }
    auto* task = new ZorvaNewestVersionDownloadTask(nullptr, &context, url.c_str(), target.c_str(),
                                                    temp.c_str(), md5.c_str());
    task->SetOutQueue(&queue);
    const auto id = static_cast<int32_t>(task->uiRequestID);
    const double start = now();
    double elapsed = -1;
    if (context.SubmitExecutorTask(task, 1, 1) == 0) {
        bool ended = false;
        while (!ended && now() - start < 600) {
            ZorvaResultMessage m{};
            while (KXWMsgQueueGet(&m.msg, 1, &queue) == 0) {
                if (m.msg.iID == id && m.msg.iParam0 != ZORVA_DOWNLOAD_PROGRESS) {
                    ended = true;
                    elapsed = m.msg.iParam0 == ZORVA_DOWNLOAD_DONE ? now() - start : -1;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    KXWMsgQueueDestroy(&queue);
    return elapsed;
}

// python3 -m http.server on a free port of loopback: its pid and port (from its first line).
// Its output stays open (`out`) while it serves.
pid_t startHttpServer(const std::string& root, int* port, int* out) {
    const char* python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    const pid_t pid = bench::spawn(
        {python, "-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", root}, out);
    std::string line;
    char c = 0;
    *port = -1;
    while (pid > 0 && *port < 0 && read(*out, &c, 1) == 1) {
        if (c != '\n') {
            line += c;
            continue;
        }
        const size_t at = line.find(" port ");
        if (at != std::string::npos) {
            *port = std::atoi(line.c_str() + at + 6);
        }
        line.clear();
    }
    return pid;
}

}  // namespace

int main() {
    KXWLogSetOutput(0);
    char name[] = "/tmp/idlbenchXXXXXX";
    if (mkdtemp(name) == nullptr) {
        return 1;
    }
    const std::string dir = name;
    const std::string root = dir + "/www";
    const std::string target = dir + "/target";
    const std::string temp = dir + "/temp";
    for (const std::string& d : {root, target, temp}) {
        mkdir(d.c_str(), 0700);
    }
    std::string body(kMegabytes << 20, '\0');
    for (size_t i = 0; i < body.size(); ++i) {
        body[i] = static_cast<char>((i * 31 + 7) % 251);
    }
    std::ofstream(root + "/Setup.bin", std::ios::binary) << body;
    char md5[33] = {};
    KXWMd5Hex(body.data(), static_cast<int>(body.size()), md5);
    body.clear();
    body.shrink_to_fit();

    int port = -1;
    int serverOut = -1;
    const pid_t server = startHttpServer(root, &port, &serverOut);
    if (server < 0 || port < 0) {
        std::printf("python3 -m http.server did not start\n");
        return 1;
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/Setup.bin";
    // The two in turn; each run starts from empty folders.
    auto empty = [&] {
        for (const std::string& d : {target, temp}) {
            std::system(("rm -rf '" + d + "' && mkdir -m 700 '" + d + "'").c_str());
        }
    };
    const bench::Fastest fastest = bench::fastestInTurn(
        bench::kMinTurns,
        [&] {
            empty();
            return ourTime(url, target, temp, md5);
        },
        [&] {
            empty();
            return curlTime(url, temp + "/Setup.bin", md5);
        });
    const double ours = fastest.ours;
    const double theirs = fastest.peer;
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    if (serverOut >= 0) {
        close(serverOut);
    }
    std::system(("rm -rf " + dir).c_str());
    if (theirs <= 0 || ours <= 0) {
        std::printf("a download failed (curl %.3f s, ours %.3f s)\n", theirs, ours);
        return 1;
    }
    const double mb = static_cast<double>(kMegabytes << 20) / 1e6;
    std::printf("installer download of %zu MiB: curl %.1f MB/s, ours %.1f MB/s\n", kMegabytes,
                mb / theirs, mb / ours);
    std::printf("ratio ours/curl (rate): %.3f\n", theirs / ours);
    // The same download, file and digest on both sides: the goal is to be ahead.
    bench::printRatio("installerdownload_rate", theirs / ours, 1.0, true);
    return 0;
}
