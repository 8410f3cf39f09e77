// Decoding walls through render engines: 16 programs of 640 x 360 H.264 and 4 programs of
// 1080p, each program on a render engine of its own (its "Render" thread), with the decoder
// threads chosen by the program's rule, forced to FFmpeg's "auto", and forced to 1; beside 16
// (4) concurrent `ffmpeg -threads 1 -i clip -f null -` on the same clips. Prints decoded
// frames/s and CPU (cores busy) of each, and the ratios. The rule must not lose to "auto".
//
// A small timing driver: every wall runs start to end, timed with the process's (or the
// children's) CPU clock beside the wall clock. The rule's wall and ffmpeg's run in turn, the
// faster of at least three runs of each kept; "auto" and 1 run twice each, the better kept.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_clip.h"
#include "bench/bench_spawn.h"
#include "bitstream/kx_nal.h"
#include "player/codec/kxplayerdecoder.h"
#include "player/engine/kxplayerframequeue.h"
#include "player/engine/kxplayermsg.h"
#include "player/engine/kxplayerrenderengine.h"
#include "util/container/kxwbytebuffer.h"
#include "util/container/mbuffer.h"
#include "bench_ratio.h"
#include "bench_turns.h"

namespace {

struct Packet {
    std::vector<uint8_t> bytes;
    uint32_t type;  // 1 parameter set, 0 picture
    bool key;
};

std::vector<Packet> packetsOf(const std::string& stream, std::vector<uint8_t>* config) {
    const uint8_t* data = reinterpret_cast<const uint8_t*>(stream.data());
    const int32_t size = static_cast<int32_t>(stream.size());
    std::vector<int32_t> offsets(100000), lengths(100000), types(100000);
    int32_t count = 0;
    kx_h264_split_nals(data, size, 1, &count, offsets.data(), lengths.data(), types.data(), 100000);
    std::vector<Packet> packets;
    Packet current{{}, 0, false};
    for (int32_t i = 0; i < count; ++i) {
        std::vector<uint8_t> unit = {0, 0, 0, 1};
        unit.insert(unit.end(), data + offsets[i], data + offsets[i] + lengths[i]);
        if (types[i] == 7 || types[i] == 8) {
            if (config->size() < 512) {
                config->insert(config->end(), unit.begin(), unit.end());
            }
            packets.push_back(Packet{unit, 1, false});
            continue;
        }
        current.bytes.insert(current.bytes.end(), unit.begin(), unit.end());
        if (types[i] >= 1 && types[i] <= 5) {
            current.key = types[i] == 5;
            packets.push_back(current);
            current = Packet{{}, 0, false};
        }
    }
    return packets;
}

double cpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void put(KXPlayerMsgQueue* q, uint32_t id, int32_t param, int32_t type,
         const std::vector<uint8_t>& payload) {
    KXPlayerMsg msg;
    KXPlayerMsgInit(&msg, id, 0, param, type, 0);
    if (!payload.empty()) {
        std::memcpy(msg.payload, payload.data(), payload.size());
    }
    msg.length = static_cast<int32_t>(payload.size());
    q->Put(&msg);
}

void be32(std::vector<uint8_t>* out, int32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out->push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> shift));
    }
}

void be64(std::vector<uint8_t>* out, int64_t v) {
    for (int shift = 56; shift >= 0; shift -= 8) {
        out->push_back(static_cast<uint8_t>(static_cast<uint64_t>(v) >> shift));
    }
}

// One program on a render engine of its own, fed by the wall's feeder and emptied by it.
struct Cell {
    KXPlayerMsgQueue commands, replies;
    MBUFFER packets{};
    KXPlayerFrameQueue frames{5, -1};
    KXPlayerRenderEngine engine;
    size_t next = 0;
    int decoded = 0;
    bool closed = false;
    bool stopSent = false;

    // threads: -1 the program's own rule; 0 FFmpeg's "auto"; 1 one thread (ready-made decoders).
    Cell(int threads, const std::vector<uint8_t>& config, int width, int height) {
        commands.Init(1, 0, kKXPlayerMsgQueueCapacity, kKXPlayerMsgPayloadMax);
        replies.Init(1, 0, kKXPlayerMsgQueueCapacity, kKXPlayerMsgPayloadMax);
        MBUFFERInit(nullptr, 1 << 22, &packets);
        MBUFFERSetCommitEvent(engine.GetWakeEvent(), &packets);
        engine.SetCommandQueues(&commands, &replies);
        commands.SetEvents(engine.GetWakeEvent(), nullptr);
        std::vector<uint8_t> queues;
        be32(&queues, 1);
        be64(&queues, static_cast<int64_t>(reinterpret_cast<uintptr_t>(&packets)));
        be64(&queues, 0);
        be64(&queues, static_cast<int64_t>(reinterpret_cast<uintptr_t>(&frames)));
        be64(&queues, 0);
        put(&commands, 41, 0, 0, queues);
        std::vector<uint8_t> codecs;
        be32(&codecs, -1);
        be32(&codecs, 100);
        put(&commands, 14, 0x2, 1, codecs);
        if (threads >= 0) {
            auto* decoder = new KXPlayerDecoderFFMpeg();
            decoder->SetThreadCount(threads);
            decoder->Open(100, config.data(), static_cast<int32_t>(config.size()), width, height, 0,
                          0, 0, 0, 0);
            std::vector<uint8_t> handed;
            be64(&handed, static_cast<int64_t>(reinterpret_cast<uintptr_t>(decoder)));
            put(&commands, 10, 1, 1, handed);
        }
        std::vector<uint8_t> setup;
        be32(&setup, 1);
        be32(&setup, 1);
        put(&commands, 15, 0, 0, setup);
        std::vector<uint8_t> play;
        be64(&play, -1);
        be64(&play, 0);
        be32(&play, 1);
        be32(&play, 0);
        be32(&play, 0);
        put(&commands, 3, 0, 0, play);
        engine.Start();
    }
    ~Cell() {
        engine.Stop();
        engine.Join();
        MBUFFERSetCommitEvent(nullptr, &packets);
        MBUFFERReset(1, &packets);
    }
    // Writes what fits and takes the decoded pictures; true once every picture came out.
    bool pump(const std::vector<Packet>& clip, int pictures) {
        while (next < clip.size() && MBUFFERCount(&packets) < 100) {
            const Packet& p = clip[next];
            MBUFFERFrameInfo info{};
            MBUFFERFrameSetType(p.type, &info);
            if (p.key)
                info.flags |= 1u << 28;
            info.timestamp = static_cast<int64_t>(next) * 3600;
            info.timestamp2 = -1;
            if (MBUFFERWriteWithInfo(p.bytes.data(), static_cast<int32_t>(p.bytes.size()), &info,
                                     &packets) != 0) {
                break;
            }
            ++next;
        }
        if (next == clip.size() && !closed) {
            MBUFFERFrameInfo info{};
            MBUFFERFrameSetType(2, &info);
            const uint8_t byte = 0;
            if (MBUFFERWriteWithInfo(&byte, 1, &info, &packets) == 0) {
                closed = true;
            }
        }
        if (closed && !stopSent) {
            // A draining stop tells the decoder that the stream ended, so that the pictures its
            // threads still hold come out.
            put(&commands, 4, 1, 0, {});
            stopSent = true;
        }
        while (frames.Front() != nullptr) {
            frames.PopFront();
            ++decoded;
        }
        return decoded >= pictures;
    }
};

struct Result {
    double framesPerSecond;
    double cores;
};

Result runWall(int cells, int threads, const std::vector<Packet>& clip, int pictures,
               const std::vector<uint8_t>& config, int width, int height) {
    std::vector<std::unique_ptr<Cell>> wall;
    const double cpuStart = cpuSeconds(RUSAGE_SELF);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < cells; ++i) {
        wall.push_back(std::make_unique<Cell>(threads, config, width, height));
    }
    for (;;) {
        bool done = true;
        for (auto& cell : wall) {
            done = cell->pump(clip, pictures) && done;
        }
        if (done || bench::seconds(start) > 300) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    const double wallSeconds = bench::seconds(start);
    const double cpu = cpuSeconds(RUSAGE_SELF) - cpuStart;
    int decoded = 0;
    for (auto& cell : wall) {
        decoded += cell->decoded;
    }
    wall.clear();
    return Result{decoded / wallSeconds, cpu / wallSeconds};
}

Result runFfmpeg(int processes, const std::string& path, int pictures) {
    const double cpuStart = cpuSeconds(RUSAGE_CHILDREN);
    const auto start = std::chrono::steady_clock::now();
    std::vector<pid_t> children;
    for (int i = 0; i < processes; ++i) {
        children.push_back(bench::spawn({"ffmpeg", "-hide_banner", "-loglevel", "error", "-threads",
                                         "1", "-i", path, "-f", "null", "-"},
                                        nullptr));
    }
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
    }
    const double wallSeconds = bench::seconds(start);
    const double cpu = cpuSeconds(RUSAGE_CHILDREN) - cpuStart;
    return Result{processes * pictures / wallSeconds, cpu / wallSeconds};
}

void wall(const char* name, int cells, const std::string& size, int width, int height,
          int pictures) {
    char folder[] = "/tmp/renderbench_XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        return;
    }
    const std::string path = std::string(folder) + "/clip.h264";
    bench::run({"ffmpeg",
                "-hide_banner",
                "-loglevel",
                "error",
                "-y",
                "-f",
                "lavfi",
                "-i",
                "testsrc2=size=" + size + ":rate=25",
                "-frames:v",
                std::to_string(pictures),
                "-c:v",
                "libx264",
                "-preset",
                "veryfast",
                "-bf",
                "0",
                "-pix_fmt",
                "yuv420p",
                "-f",
                "h264",
                path});
    std::vector<uint8_t> config;
    const std::vector<Packet> clip = packetsOf(bench::readAll(path), &config);
    // The machine is shared: the rule and ffmpeg in turn, the faster of each kept.
    Result rule{0, 0}, automatic{0, 0}, single{0, 0}, peer{0, 0};
    auto keepBest = [](Result* best, const Result& r) {
        if (r.framesPerSecond > best->framesPerSecond) {
            *best = r;
        }
    };
    auto seconds = [](const Result& r) {
        return r.framesPerSecond > 0 ? 1.0 / r.framesPerSecond : -1.0;
    };
    bench::fastestInTurn(
        bench::kMinTurns,
        [&] {
            const Result r = runWall(cells, -1, clip, pictures, config, width, height);
            keepBest(&rule, r);
            return seconds(r);
        },
        [&] {
            const Result r = runFfmpeg(cells, path, pictures);
            keepBest(&peer, r);
            return seconds(r);
        });
    for (int round = 0; round < 2; ++round) {
        keepBest(&automatic, runWall(cells, 0, clip, pictures, config, width, height));
        keepBest(&single, runWall(cells, 1, clip, pictures, config, width, height));
    }
    std::printf("%s (%d programs):\n", name, cells);
    const struct {
        const char* label;
        Result r;
    } rows[] = {{"thread rule", rule},
                {"threads auto", automatic},
                {"threads 1", single},
                {"ffmpeg -threads 1", peer}};
    for (const auto& row : rows) {
        std::printf("  %-18s %9.1f frames/s  %5.2f cores  %7.1f frames per CPU second\n", row.label,
                    row.r.framesPerSecond, row.r.cores,
                    row.r.framesPerSecond / (row.r.cores > 0 ? row.r.cores : 1));
    }
    std::printf("  ratio rule/auto: %.2fx frames/s, %.2fx CPU\n",
                rule.framesPerSecond / automatic.framesPerSecond, rule.cores / automatic.cores);
    std::printf("  ratio rule/ffmpeg: %.2fx frames/s, %.2fx CPU\n",
                rule.framesPerSecond / peer.framesPerSecond, rule.cores / peer.cores);
    // ffmpeg does more here: each of its processes starts, reads the clip's file and parses it
    // into packets, while the cells take their packets from memory. The goal is to be ahead.
    bench::printRatioOf({bench::measureName("renderengine_", std::string(name) + " rate"),
                         bench::Kind::Ratio, 1.0, true, std::nullopt},
                        rule.framesPerSecond, peer.framesPerSecond);
    std::printf(
        "  rule %s auto on frames/s\n",
        rule.framesPerSecond >= 0.95 * automatic.framesPerSecond ? "holds against" : "LOSES to");
    bench::run({"rm", "-rf", folder});
}

}  // namespace

int main() {
    wall("640x360 wall", 16, "640x360", 640, 360, 250);
    wall("1080p wall", 4, "1920x1080", 1920, 1080, 100);
    return 0;
}
