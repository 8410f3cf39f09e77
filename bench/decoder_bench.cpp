// Decoding speed of our FFmpeg decoder beside libavcodec's H.264 decoder called directly in this
// process on the same packets with the same thread count (the work the ffmpeg program's decode
// does, without its process start, demuxing and output), and the CPU that 16 parallel small
// decoders take: the decoder is most of a video wall's load.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "player/codec/kxplayerdecoder.h"
#include "bench_peer_start.h"
#include "bench_gbench_turns.h"
#include "bench_ratio.h"

// Measures how many frames per second KXPlayerDecoderFFMpeg and a direct libavcodec loop decode
// from the same in-memory packets. main creates the directory in g_dir before a benchmark can run,
// since clip() writes its test videos there, and deletes it once the last result is printed. Each
// benchmark loads packets and codec configuration ahead of its timed loop, so file reading stays
// out of the rates. The single-stream pairs return their rates through bestCountersInTurn, while
// the 16-decoder runs go through RateCollector, which leaves theirs in g_rates for the closing
// ratio.
extern char** environ;

namespace {

// Both the length of the generated clip (60 pictures at 25 frames/s, 2.4 s) and the count
// BM_FfmpegLibrary demands of each pass, so the two stay in step.
constexpr int kFrames = 60;
std::string g_dir;
std::map<std::string, double> g_rates;  // frames/s by label, for the ratios printed at the end

// Starts a program found on PATH and waits for it. No shell is involved, so arguments need no
// quoting. Returns the exit status, or -1 if the program could not be started or was ended by a
// signal. args must hold at least the program name.
int run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& arg : args) {
        // posix_spawnp wants non-const pointers but leaves the strings alone; they point into
        // args, which outlives the call.
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Encodes the clip on the first request for a size and returns the existing file afterwards, so
// both decoders and all thread counts work on identical data.
std::string clip(const std::string& size) {
    const std::string path = g_dir + "/clip" + size + ".mp4";
    if (access(path.c_str(), R_OK) != 0) {
        // The test source has no end of its own: -frames:v is what stops the encoder.
        run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
             "testsrc2=size=" + size + ":rate=25", "-frames:v", std::to_string(kFrames), "-pix_fmt",
             "yuv420p", "-c:v", "libx264", "-preset", "veryfast", path});
    }
    return path;
}

// Copies each packet's bytes out, because av_packet_unref gives up the packet's own buffer before
// the next read. Timestamps are not kept. The result is empty if the file cannot be opened.
std::vector<std::vector<uint8_t>> packetsOf(const std::string& path) {
    std::vector<std::vector<uint8_t>> packets;
    AVFormatContext* input = nullptr;
    if (avformat_open_input(&input, path.c_str(), nullptr, nullptr) != 0) {
        return packets;
    }
    avformat_find_stream_info(input, nullptr);
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(input, packet) >= 0) {
        packets.emplace_back(packet->data, packet->data + packet->size);
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&input);
    return packets;
}

// Extradata of an MP4 clip is needed by the decoder: take it from the container.
std::vector<uint8_t> configOf(const std::string& path) {
    // Stays empty when the container cannot be opened.
    std::vector<uint8_t> config;
    AVFormatContext* input = nullptr;
    if (avformat_open_input(&input, path.c_str(), nullptr, nullptr) == 0) {
        avformat_find_stream_info(input, nullptr);
        const AVCodecParameters* p = input->streams[0]->codecpar;
        // MP4 keeps the H.264 parameter sets here and not in the packets. They are copied because
        // closing the input frees codecpar.
        config.assign(p->extradata, p->extradata + p->extradata_size);
        avformat_close_input(&input);
    }
    return config;
}

// Decodes the whole clip with a fresh decoder and returns the number of pictures, or 0 if it does
// not open. Creating and opening the decoder therefore count in the measured time, as they do in
// decodeWithLibrary.
int decodeAll(const std::vector<std::vector<uint8_t>>& packets, const std::vector<uint8_t>& config,
              int threads) {
    KXPlayerDecoderFFMpeg decoder;
    decoder.SetThreadCount(threads);
    if (decoder.Open(100, config.data(), static_cast<int32_t>(config.size()), 0, 0, 0, 0, 0, 0,
                     0) != 0) {
        return 0;
    }
    KXPlayerFrameQueue queue(4, 0);
    decoder.SetFrameQueue(&queue);
    int frames = 0;
    // Takes pictures until the decoder reports something other than a frame, and returns that
    // status so the final loop can recognise the end. Each picture is committed and popped at
    // once, so the queue needs no reader thread.
    auto drain = [&] {
        int result;
        while ((result = decoder.ReceiveFrame()) == KX_DECODER_FRAME) {
            queue.Commit();
            queue.PopFront();
            ++frames;
        }
        return result;
    };
    for (const auto& bytes : packets) {
        KXPlayerPacket packet{bytes.data(), static_cast<int32_t>(bytes.size()), 0};
        // On KX_DECODER_AGAIN the same packet is offered again after draining; moving on would
        // lose it and the pictures that depend on it.
        while (decoder.SendPacket(&packet) == KX_DECODER_AGAIN) {
            drain();
        }
        drain();
    }
    // A decoder holds pictures back for reordering and frame threading. Announcing the end
    // releases them, and the loop below collects them until KX_DECODER_DRAINED.
    decoder.EndOfStream();
    while (drain() != KX_DECODER_DRAINED) {
    }
    return frames;
}

void BM_OurDecoder(benchmark::State& state, const std::string& size) {
    const std::string path = clip(size);
    const auto packets = packetsOf(path);
    const auto config = configOf(path);
    const int threads = static_cast<int>(state.range(0));
    int64_t frames = 0;
    for (auto _ : state) {
        frames += decodeAll(packets, config, threads);
    }
    // kIsRate divides the total by the elapsed time: 3 iterations of 60 frames in 1.5 s give 120.
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

// The same packets through libavcodec's own send/receive loop; the pictures decoded, or 0.
int decodeWithLibrary(const std::vector<std::vector<uint8_t>>& packets,
                      const std::vector<uint8_t>& config, int threads) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    // Has to be set before avcodec_open2, which sets up the threads. 0 lets libavcodec choose the
    // number.
    context->thread_count = threads;
    // libavcodec may read past the end of the data, hence the zeroed padding. The buffer must come
    // from the av_malloc family because avcodec_free_context frees it.
    context->extradata =
        static_cast<uint8_t*>(av_mallocz(config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(context->extradata, config.data(), config.size());
    context->extradata_size = static_cast<int>(config.size());
    int frames = 0;
    if (avcodec_open2(context, codec, nullptr) == 0) {
        AVPacket* packet = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        auto drain = [&] {
            while (avcodec_receive_frame(context, frame) == 0) {
                av_frame_unref(frame);
                ++frames;
            }
        };
        for (const auto& bytes : packets) {
            // Allocates a padded, reference-counted buffer, so the decoder can hold on to the data
            // after the unref below.
            av_new_packet(packet, static_cast<int>(bytes.size()));
            std::memcpy(packet->data, bytes.data(), bytes.size());
            // EAGAIN means the packet was not taken: pictures must be received first, then the
            // same packet sent again.
            while (avcodec_send_packet(context, packet) == AVERROR(EAGAIN)) {
                drain();
            }
            av_packet_unref(packet);
            drain();
        }
        // A null packet switches the decoder to draining, so the last drain gets the delayed
        // pictures too.
        avcodec_send_packet(context, nullptr);
        drain();
        av_frame_free(&frame);
        av_packet_free(&packet);
    }
    avcodec_free_context(&context);
    return frames;
}

void BM_FfmpegLibrary(benchmark::State& state, const std::string& size) {
    const std::string path = clip(size);
    const auto packets = packetsOf(path);
    const auto config = configOf(path);
    const int threads = static_cast<int>(state.range(0));
    int64_t frames = 0;
    for (auto _ : state) {
        const int decoded = decodeWithLibrary(packets, config, threads);
        // A pass with missing pictures would yield a rate for less work, so it ends the benchmark
        // with an error.
        if (decoded != kFrames) {
            state.SkipWithError("libavcodec did not decode every picture");
            break;
        }
        frames += decoded;
    }
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

// User plus system time of the whole process, summed over its threads, including those already
// joined. 2.3 s user and 0.2 s system give 2.5.
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// 16 decoders of a 640x360 clip side by side, each with the thread count under test; reports
// CPU seconds per decoded frame and how many of the machine's cores that is at 25 frames/s
// per stream.
void BM_Parallel16(benchmark::State& state) {
    const std::string path = clip("640x360");
    const auto packets = packetsOf(path);
    const auto config = configOf(path);
    const int threads = static_cast<int>(state.range(0));
    double cpu = 0;
    int64_t frames = 0;
    for (auto _ : state) {
        const double before = cpuSeconds();
        std::vector<std::thread> workers;
        // Sized before the threads start and never resized, so each worker writes its own element
        // without a lock.
        std::vector<int> counts(16, 0);
        for (int i = 0; i < 16; ++i) {
            // i is captured by value because the loop goes on changing it; the rest is shared by
            // reference and stays alive until the joins.
            workers.emplace_back([&, i] { counts[i] = decodeAll(packets, config, threads); });
        }
        for (auto& worker : workers) {
            worker.join();
        }
        // Read after the joins, so the workers' whole CPU time is included, with that of starting
        // and ending them.
        cpu += cpuSeconds() - before;
        for (int count : counts) {
            frames += count;
        }
    }
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    // Two iterations of 16 x 60 frames make 1920; 9.6 CPU seconds over them are 5 ms per frame.
    state.counters["cpu_ms_per_frame"] = frames > 0 ? 1000.0 * cpu / frames : 0;
    // 16 streams at 25 frames/s need 400 frames each second, so 0.005 CPU seconds per frame keep 2
    // cores busy.
    state.counters["cores_at_16x25fps"] = frames > 0 ? cpu / frames * 16 * 25 : 0;
}

class RateCollector : public benchmark::ConsoleReporter {
public:
    // Stores each run's fps before the normal console output. A later run with the same key
    // replaces the earlier value.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            auto it = r.counters.find("fps");
            if (it != r.counters.end()) {
                // Keyed by "<kind>/<size>/threads:<n>", without the argument and run suffixes.
                const std::string name = r.benchmark_name();
                const size_t at = name.find("/threads:");
                // The search starts past the slash at "at":
                // "parallel16/640x360/threads:1/1/iterations:2/real_time" is cut to
                // "parallel16/640x360/threads:1". A name without the marker is kept whole.
                const size_t end = at == std::string::npos ? at : name.find('/', at + 1);
                g_rates[name.substr(0, end)] = it->second;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    char pattern[] = "/tmp/decoderbenchXXXXXX";
    // mkdtemp writes the final name into pattern, which is why it is a writable array and g_dir is
    // set afterwards.
    if (mkdtemp(pattern) == nullptr) {
        return 1;
    }
    g_dir = pattern;
    for (const char* size : {"1920x1080", "640x360"}) {
        const std::string s = size;
        for (int threads : {1, 0}) {
            const std::string t = threads == 0 ? "auto" : "1";
            // The name must match the one built from suffix below, by which the pairs are looked
            // up. Real time is used because decoding may run on other threads, whose work the main
            // thread's CPU time would miss.
            benchmark::RegisterBenchmark(("ours/" + s + "/threads:" + t).c_str(), BM_OurDecoder, s)
                ->Arg(threads)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond)
                ->Iterations(3);
            benchmark::RegisterBenchmark(("ffmpeg/" + s + "/threads:" + t).c_str(),
                                         BM_FfmpegLibrary, s)
                ->Arg(threads)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond)
                ->Iterations(3);
        }
    }
    benchmark::RegisterBenchmark("parallel16/640x360/threads:1", BM_Parallel16)
        ->Arg(1)
        ->Iterations(2)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("parallel16/640x360/threads:auto", BM_Parallel16)
        ->Arg(0)
        ->Iterations(2)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    // Each pair in turn, the best rate of each side kept; then the 16 decoders side by side.
    std::map<std::string, bench::Fastest> pairs;
    for (const char* size : {"1920x1080", "640x360"}) {
        for (const char* t : {"1", "auto"}) {
            const std::string suffix = std::string(size) + "/threads:" + t;
            pairs[suffix] =
                bench::bestCountersInTurn("ours/" + suffix, "ffmpeg/" + suffix, "fps", true);
        }
    }
    RateCollector reporter;
    // The filter keeps the pairs measured above from running again.
    benchmark::RunSpecifiedBenchmarks(&reporter, "^parallel16/");
    std::printf("\nratio ours/libavcodec (frames/s):\n");
    for (const char* size : {"1920x1080", "640x360"}) {
        for (const char* t : {"1", "auto"}) {
            const std::string suffix = std::string(size) + "/threads:" + t;
            const double ours = pairs[suffix].ours;
            const double theirs = pairs[suffix].peer;
            std::printf("  %-24s %8.1f / %8.1f = %.2f\n", suffix.c_str(), ours, theirs,
                        theirs > 0 ? ours / theirs : 0.0);
            // For example decoder_640x360_threads_auto_rate.
            const std::string measure = std::string("decoder_") + size + "_threads_" + t + "_rate";
            // libavcodec runs as a library here: no program start is in its time. Our decoder is
            // that same library plus the hand-over of each picture into the player's frame
            // queue, which the peer's loop does not do: it cannot be ahead, so it is held to
            // within 5 % of the library's own rate.
            bench::printRatioOf({measure, bench::Kind::Ratio, 0.95, true, bench::kNoStart}, ours,
                                theirs);
        }
    }
    // A label missing from g_rates reads as 0, and a zero single-thread rate prints 0.00 instead
    // of dividing. 900 against 750 frames/s prints 1.20.
    std::printf(
        "  parallel16 auto/1 threads fps: %.2f\n",
        g_rates["parallel16/640x360/threads:1"] > 0
            ? g_rates["parallel16/640x360/threads:auto"] / g_rates["parallel16/640x360/threads:1"]
            : 0.0);
    // Comes last, as the clips are shared by all the benchmarks.
    run({"rm", "-rf", g_dir});
    benchmark::Shutdown();
    return 0;
}
