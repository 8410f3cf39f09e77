// The source reader in one run:
// - MB/s of a 1 GiB transport-stream file read unthrottled through the reader into a ring that
//   is drained on every pass, beside "cat file > /dev/null" on the same warm file (both read the
//   same bytes and drop them; cat's time holds its start, a millisecond of a second);
// - CPU per second of the RTSP source playing GStreamer's 4 Mbit/s stream into program queues
//   that are drained on every pass, beside "ffmpeg -rtsp_transport tcp -i ... -c copy -f null -"
//   reading the same server, set-up left out on both sides (bench_rtsp_ffmpeg.h); both receive
//   the stream and hand on its packets unchanged. The source runs on the engine's read thread,
//   as in a player.
// Each pair runs in turn, the best of at least three runs of each side kept; the goal of both is
// to be ahead of the peer. The ratios (ours / theirs) are printed at the end.

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_spawn.h"
#include "player/engine/kxplayermsg.h"
#include "player/engine/kxplayerreadthread.h"
#include "player/io/kxplayersourcereader.h"
#include "util/base/kxwclock.h"
#include "util/container/kxwbytebuffer.h"
#include "util/container/mbuffer.h"
#include "util/container/mbuffersys.h"
#include "bench_ratio.h"
#include "bench_rtsp_ffmpeg.h"
#include "bench_turns.h"

namespace {

constexpr int64_t kFileBytes = int64_t{1} << 30;
constexpr int kStreamSeconds = 10;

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

// The reader with its two queues, given its commands the way the engine gives them. `reader`
// is ours until handed to a read thread.
struct Reader {
    Reader() : owned(new KXPlayerSourceReader()), reader(owned.get()) {
        commands.Init(1, 0, kKXPlayerMsgQueueCapacity, kKXPlayerMsgPayloadMax);
        replies.Init(1, 0, kKXPlayerMsgQueueCapacity, kKXPlayerMsgPayloadMax);
        reader->SetQueues(&commands, &replies);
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
    std::unique_ptr<KXPlayerSourceReader> owned;
    KXPlayerSourceReader* reader;
};

// The 1 GiB file, written once.
bool makeFile(const std::string& path) {
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) {
        return false;
    }
    std::vector<uint8_t> block(188 * 5577);
    for (size_t i = 0; i < block.size(); ++i) {
        block[i] = i % 188 == 0 ? 0x47 : static_cast<uint8_t>(i * 13);
    }
    for (int64_t written = 0; written < kFileBytes;) {
        const size_t n = static_cast<size_t>(
            std::min<int64_t>(static_cast<int64_t>(block.size()), kFileBytes - written));
        std::fwrite(block.data(), 1, n, out);
        written += static_cast<int64_t>(n);
    }
    return std::fclose(out) == 0;
}

// cat's time for the file, or -1.
double catSeconds(const std::string& path) {
    const double begin = nowSeconds();
    const pid_t cat = bench::spawn({"cat", path}, nullptr);
    return bench::waitBounded(cat, 120) ? nowSeconds() - begin : -1;
}

// The reader's time for the whole file, or -1 when it delivered another size.
double readerSeconds(const std::string& path) {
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
        r.reader->Run(&work);
        const int32_t n = MBUFFERSYSBufferDataSize(&ring);
        bytes += n;
        MBUFFERSYSBufferSkip(n, &ring);
        ended = r.drainReplies(kKXReaderEventEnd, -1);
    }
    const double elapsed = nowSeconds() - begin;
    MBUFFERSYSBufferReset(1, &ring);
    return bytes == kFileBytes ? elapsed : -1;
}

// The RTSP source's CPU milliseconds per second of stream once playing, or -1. The source runs
// on a read thread of the engine's, as a player's does: a pass per wake (its socket's data or
// the thread's 100 ms timeout), here with this thread as the consumer that takes the packets
// off the program queues every 10 ms, as a decoder would.
double sourceCpuMsPerSecond(const std::string& url) {
    MBUFFER video{};
    MBUFFER audio{};
    MBUFFERInit(nullptr, 8 << 20, &video);
    MBUFFERInit(nullptr, 1 << 20, &audio);
    Reader r;
    r.open(url);
    r.outputs(nullptr, &video, &audio);
    r.start();
    KXPlayerReadThread thread;
    // The reader's commands wake the thread, as the engine's read commands do.
    r.commands.SetEvents(thread.GetWakeEvent(), nullptr);
    thread.AttachSourceReader(r.owned.release());
    // Set-up first, so that the measured seconds are streaming only.
    bool playing = false;
    const uint64_t limit = KXWGetTickCount() + 30000;
    while (!playing && KXWGetTickCount() < limit) {
        playing = r.drainReplies(16, 28);
        KXWSleep(1);
    }
    double cpuMsPerSecond = -1;
    if (playing) {
        const double before = cpuOf(RUSAGE_SELF);
        int64_t frames = 0;
        const uint64_t start = KXWGetTickCount();
        while (KXWGetTickCount() - start < static_cast<uint64_t>(kStreamSeconds) * 1000) {
            r.drainReplies(0, -1);
            while (MBUFFERCount(&video) > 0) {
                MBUFFERPop(&video);
                ++frames;
            }
            while (MBUFFERCount(&audio) > 0) {
                MBUFFERPop(&audio);
            }
            KXWSleep(10);
        }
        const double cpu = cpuOf(RUSAGE_SELF) - before;
        const double wall = static_cast<double>(KXWGetTickCount() - start) / 1000.0;
        // A stream that did not flow measured nothing.
        cpuMsPerSecond = frames > 0 ? 1000.0 * cpu / wall : -1;
    } else {
        std::printf("the RTSP source did not reach playing\n");
    }
    KXPlayerMsg close;
    KXPlayerMsgInit(&close, kKXReaderClose, 9, 0, 0, 0);
    r.commands.Put(&close);
    KXWSleep(50);
    thread.Stop();
    thread.Join();
    thread.DetachSourceReader();
    r.commands.SetEvents(nullptr, nullptr);
    MBUFFERReset(1, &video);
    MBUFFERReset(1, &audio);
    return cpuMsPerSecond;
}

void fileBesideCat() {
    const bench::Measure measure{"sourcereader_file_rate", bench::Kind::Ratio, 1.0, true,
                                 std::nullopt};
    char dir[] = "/tmp/zorvareaderbenchXXXXXX";
    if (mkdtemp(dir) == nullptr) {
        bench::printFailed(measure, "no temporary folder");
        return;
    }
    const std::string path = std::string(dir) + "/big.ts";
    if (makeFile(path)) {
        // A first cat warms the page cache for both.
        catSeconds(path);
        const bench::Fastest fastest = bench::fastestInTurn(
            bench::kMinTurns, [&] { return readerSeconds(path); },
            [&] { return catSeconds(path); });
        const double reader = fastest.ours > 0 ? 1024.0 / fastest.ours : 0;
        const double cat = fastest.peer > 0 ? 1024.0 / fastest.peer : 0;
        std::printf("1 GiB file: reader %.0f MB/s, cat %.0f MB/s\n", reader, cat);
        bench::printRatioOf(measure, reader, cat);
    } else {
        bench::printFailed(measure, "the file was not written");
    }
    unlink(path.c_str());
    rmdir(dir);
}

void rtspBesideFfmpeg() {
    const bench::Measure measure{"sourcereader_rtsp_cpu", bench::Kind::Ratio, 1.0, false,
                                 std::nullopt};
    int fd = -1;
    const pid_t server =
        bench::spawn({"/usr/bin/python3", "-u", ZORVA_PEERS_DIR "/gst_rtsp_peer.py", "--bitrate",
                      "4000", "--width", "640", "--height", "360", "--pattern", "snow"},
                     &fd);
    const int port = server > 0 ? bench::readPort(fd) : -1;
    if (port <= 0) {
        bench::printFailed(measure, "GStreamer's RTSP server did not start");
        if (server > 0) {
            kill(server, SIGKILL);
            waitpid(server, nullptr, 0);
        }
        return;
    }
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(port) + "/live";
    const bench::Fastest fastest = bench::fastestInTurn(
        bench::kMinTurns, [&] { return sourceCpuMsPerSecond(url); },
        [&] { return bench::ffmpegRtspCpuMsPerSecond(url, kStreamSeconds); });
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    close(fd);
    std::printf("RTSP CPU per second of stream: ours %.1f ms, ffmpeg %.1f ms\n", fastest.ours,
                fastest.peer);
    bench::printRatioOf(measure, fastest.ours, fastest.peer);
}

}  // namespace

int main() {
    fileBesideCat();
    rtspBesideFfmpeg();
    return 0;
}
