// CPU per 10 ms of sound through the audio chain beside GStreamer's webrtcdsp (the same WebRTC
// library behind another interface), on one 16 kHz mono speech-plus-noise file made here with
// espeak-ng and sox:
//   - noise suppression, voice detection and gain control (stages 1, 2, 4) beside webrtcdsp with
//     those three on and echo cancellation off: the like-for-like measure, judged;
//   - echo control (stage 0) fed a far end beside webrtcdsp with its echo canceller and
//     webrtcechoprobe: a heavier canceller than ours, so ours is to be ahead of it;
//   - howling suppression alone (stage 5): no peer, an absolute figure;
//   - the 1,024-point fixed-point real FFT beside FFTW's real transform.
// GStreamer's figures are the child's CPU time less that of the same pipeline without the
// processing element (file reading, conversion and start-up).

#include <fftw3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench_spawn.h"
#include "player/audio/kx_fixed_fft.h"
#include "player/audio/kxaudioprocesschain.h"
#include "bench_ratio.h"
#include "bench_turns.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace {

constexpr int kRate = 16000;

namespace audiofix {

std::unique_ptr<KXPlayerFrameQueue> poolQueue(int slots = 20, int pool = 65536) {
    auto queue = std::make_unique<KXPlayerFrameQueue>(slots, 0);
    queue->SetPool(pool, nullptr);
    return queue;
}

bool push(KXPlayerFrameQueue* q, const std::vector<int16_t>& samples, int32_t rate, int64_t pts,
          int64_t timeMs) {
    const int32_t bytes = static_cast<int32_t>(samples.size() * 2);
    KXPlayerFrameSlot* slot = q->Reserve(bytes);
    if (slot == nullptr) {
        return false;
    }
    std::memcpy(slot->frame->data[0], samples.data(), static_cast<size_t>(bytes));
    slot->pts = pts;
    slot->clockRate = rate;
    slot->sampleRate = rate;
    slot->bitsPerSample = 16;
    slot->channels = 1;
    slot->samples = static_cast<int32_t>(samples.size());
    slot->absoluteTime = timeMs;
    slot->absoluteTimeUnits = 1000;
    q->Commit();
    return true;
}

}  // namespace audiofix

double cpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Runs a program to its end; its user + system CPU seconds, or -1 when it failed.
double runChild(const std::vector<std::string>& args) {
    const pid_t pid = bench::spawn(args, nullptr);
    if (pid < 0) {
        return -1;
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return -1;
    }
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

std::vector<int16_t> readRaw(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// The chain over the whole signal; CPU seconds spent in it.
double timeChain(const std::vector<int> stages, const std::vector<int16_t>& nearEnd,
                 const std::vector<int16_t>* farEnd, int repeats) {
    double total = 0;
    for (int r = 0; r < repeats; ++r) {
        KXAudioProcessChain chain;
        auto in = audiofix::poolQueue();
        auto far = audiofix::poolQueue();
        auto out = audiofix::poolQueue(20, 200000);
        chain.SetQueues(in.get(), out.get(), farEnd != nullptr ? far.get() : nullptr);
        for (int s : stages) {
            chain.EnableStage(s, 1);
        }
        size_t nearPos = 0;
        size_t farPos = 0;
        const double start = cpuSeconds();
        // Bounded: a stage that waits for good (echo control without far end) ends the run.
        const size_t passes = nearEnd.size() / 16 + 10000;
        for (size_t pass = 0; pass < passes && !chain.IsFinished(); ++pass) {
            while (farEnd != nullptr && farPos < farEnd->size() && farPos < nearPos + 1600) {
                std::vector<int16_t> piece(
                    farEnd->begin() + long(farPos),
                    farEnd->begin() + long(std::min(farPos + 160, farEnd->size())));
                if (!audiofix::push(far.get(), piece, kRate, long(farPos),
                                    1000 + long(farPos) / 16)) {
                    break;
                }
                farPos += piece.size();
            }
            if (nearPos < nearEnd.size()) {
                std::vector<int16_t> piece(
                    nearEnd.begin() + long(nearPos),
                    nearEnd.begin() + long(std::min(nearPos + 160, nearEnd.size())));
                if (audiofix::push(in.get(), piece, kRate, long(nearPos),
                                   1000 + long(nearPos) / 16)) {
                    nearPos += piece.size();
                }
            } else if (chain.State() == 0) {
                chain.FinishInput();
            }
            chain.Process();
            while (out->Front() != nullptr) {
                out->PopFront();
            }
        }
        total += cpuSeconds() - start;
    }
    return total / repeats;
}

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    char pattern[] = "/tmp/audiochainbenchXXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string dir = made;
    const std::string speechWav = dir + "/speech.wav";
    const std::string mixWav = dir + "/mix.wav";
    const std::string farWav = dir + "/far.wav";
    const std::string nearWav = dir + "/near.wav";
    const std::string text =
        "The quick brown fox jumps over the lazy dog. Five boxing wizards jump quickly. "
        "How vexingly quick daft zebras jump. Pack my box with five dozen liquor jugs. "
        "Sphinx of black quartz, judge my vow. The five boxing wizards jump quickly again.";
    const std::vector<std::string> format = {"-r", "16000", "-c", "1",
                                             "-b", "16",    "-e", "signed-integer"};
    bool ok = runChild({"espeak-ng", "-w", speechWav, text}) >= 0;
    std::vector<std::string> toFar = {"sox", speechWav};
    toFar.insert(toFar.end(), format.begin(), format.end());
    toFar.insert(toFar.end(), {farWav, "repeat", "3"});
    ok = ok && runChild(toFar) >= 0;
    // Speech plus white noise at about -30 dBFS.
    std::vector<std::string> toMix = {"sox",   "-m",         farWav, "-p",
                                      "synth", "whitenoise", "vol",  "0.03"};
    ok = ok &&
         runChild({"sh", "-c",
                   "sox -n -r 16000 -c 1 -b 16 -e signed-integer " + dir +
                       "/noise.wav synth $(soxi -D " + farWav +
                       ") whitenoise vol 0.03 && "
                       "sox -m " +
                       farWav + " " + dir + "/noise.wav -b 16 " + mixWav + " && sox " + mixWav +
                       " -t raw " + dir + "/mix.raw && sox " + farWav + " -t raw " + dir +
                       "/far.raw && sox " + farWav + " " + nearWav + " vol 0.5 pad 0.04 0"}) >= 0;
    (void)toMix;
    if (!ok) {
        std::fprintf(stderr, "could not make the sound files with espeak-ng and sox\n");
        return 1;
    }
    const std::vector<int16_t> mix = readRaw(dir + "/mix.raw");
    const std::vector<int16_t> far = readRaw(dir + "/far.raw");
    std::vector<int16_t> nearEnd(far.size() + 640, 0);
    for (size_t i = 0; i < far.size(); ++i) {
        nearEnd[i + 640] = static_cast<int16_t>(far[i] / 2);
    }
    // The far end runs on in silence past the near end, so that echo control is never left
    // waiting for it.
    std::vector<int16_t> farEnd(far);
    farEnd.resize(nearEnd.size() + 3200, 0);
    const double blocks = double(mix.size()) / 160.0;  // 10-ms blocks
    std::printf("signal: %.1f s of 16 kHz speech plus noise (%zu samples)\n", mix.size() / 16000.0,
                mix.size());

    const std::string gst = "gst-launch-1.0";
    const std::string src = "filesrc location=" + mixWav +
                            " ! wavparse ! audioconvert ! audio/x-raw,format=S16LE,rate=16000,"
                            "channels=1,layout=interleaved";
    auto gstCpu = [&](const std::string& pipeline) {
        std::vector<std::string> args = {gst, "-q"};
        std::string word;
        for (char c : pipeline + " ") {
            if (c == ' ') {
                if (!word.empty()) {
                    args.push_back(word);
                }
                word.clear();
            } else {
                word += c;
            }
        }
        return runChild(args);
    };
    // The peer's turn runs the pipeline with and without the processing element; the fastest
    // of each is kept, and their difference is the element's own cost.
    struct PeerTurns {
        double base = -1;
        double processed = -1;
        void keep(double figure, double* best) {
            if (figure > 0 && (*best < 0 || figure < *best)) {
                *best = figure;
            }
        }
        double run(const std::function<double(const std::string&)>& cpu, const std::string& without,
                   const std::string& with) {
            keep(cpu(without), &base);
            const double figure = cpu(with);
            keep(figure, &processed);
            return figure;
        }
    };
    PeerTurns dsp;
    const bench::Fastest chain124 = bench::fastestInTurn(
        bench::kMinTurns,
        [&] {
            return timeChain({1, 2, 4}, mix, nullptr, 1);
        },
        [&] {
            return dsp.run(gstCpu, src + " ! identity ! fakesink",
                           src +
                               " ! webrtcdsp echo-cancel=false noise-suppression=true "
                               "voice-detection=true gain-control=true high-pass-filter=false ! "
                               "fakesink");
        });
    const double gstBase = dsp.base;
    const double gstDsp = dsp.processed;
    const double ours124 = chain124.ours;
    std::printf("\nstages 1+2+4 (noise, voice, gain): ours %.2f us per 10 ms\n",
                ours124 / blocks * 1e6);
    if (gstBase >= 0 && gstDsp >= 0) {
        const double theirs = std::max(gstDsp - gstBase, 1e-6);
        std::printf(
            "  webrtcdsp (ns + vad + agc, no aec): %.2f us per 10 ms "
            "(pipeline %.3f s less %.3f s without it)\n",
            theirs / blocks * 1e6, gstDsp, gstBase);
        std::printf("  ratio ours / webrtcdsp: %.2f\n", ours124 / theirs);
        // The same three stages of the same library on the same sound: ours is to be ahead.
        bench::printRatio("audiochain_stages_1_2_4_time", ours124 / theirs, 1.0, false);
    } else {
        std::printf("  webrtcdsp: could not run gst-launch-1.0\n");
    }

    const std::string farSrc = "filesrc location=" + farWav +
                               " ! wavparse ! audioconvert ! audio/x-raw,format=S16LE,rate=16000,"
                               "channels=1,layout=interleaved";
    const std::string nearSrc = "filesrc location=" + nearWav +
                                " ! wavparse ! audioconvert ! audio/x-raw,format=S16LE,rate=16000,"
                                "channels=1,layout=interleaved";
    PeerTurns echo;
    const bench::Fastest chain0 = bench::fastestInTurn(
        bench::kMinTurns, [&] { return timeChain({0}, nearEnd, &farEnd, 1); },
        [&] {
            return echo.run(gstCpu,
                            farSrc + " ! identity ! fakesink " + nearSrc + " ! identity ! fakesink",
                            farSrc + " ! webrtcechoprobe ! fakesink " + nearSrc +
                                " ! webrtcdsp noise-suppression=false gain-control=false "
                                "high-pass-filter=false ! fakesink");
        });
    const double gstEchoBase = echo.base;
    const double gstEcho = echo.processed;
    const double oursEcho = chain0.ours;
    const double echoBlocks = double(nearEnd.size()) / 160.0;
    std::printf("\nstage 0 (echo control, far end fed): ours %.2f us per 10 ms\n",
                oursEcho / echoBlocks * 1e6);
    if (gstEchoBase >= 0 && gstEcho >= 0) {
        const double theirs = std::max(gstEcho - gstEchoBase, 1e-6);
        std::printf(
            "  webrtcdsp echo canceller + webrtcechoprobe: %.2f us per 10 ms "
            "(a heavier canceller; ratio %.2f)\n",
            theirs / echoBlocks * 1e6, oursEcho / theirs);
        // The peer's canceller does more than our echo control: ours is to be ahead.
        bench::printRatio("audiochain_stage0_time", oursEcho / theirs, 1.0, false);
    } else {
        std::printf("  webrtcdsp echo canceller: could not run gst-launch-1.0\n");
    }

    const double ours5 = timeChain({5}, mix, nullptr, 3);
    std::printf("\nstage 5 (howling suppression) alone: %.2f us per 10 ms (no peer)\n",
                ours5 / blocks * 1e6);

    // The 1,024-point transforms on the same blocks.
    constexpr int kBlocks = 2000;
    std::vector<int16_t> blocksIn(1024 * 16);
    for (size_t i = 0; i < blocksIn.size(); ++i) {
        blocksIn[i] = mix[i % mix.size()];
    }
    int16_t spectrum[1026];
    long sink = 0;
    double* in = fftw_alloc_real(1024);
    fftw_complex* out = fftw_alloc_complex(513);
    fftw_plan plan = fftw_plan_dft_r2c_1d(1024, in, out, FFTW_MEASURE);
    const bench::Fastest fft = bench::fastestInTurn(
        bench::kMinTurns,
        [&] {
            const double start = cpuSeconds();
            for (int b = 0; b < kBlocks; ++b) {
                sink += fixed_rfft_forward(1024, blocksIn.data() + (b % 16) * 1024, spectrum);
                sink += spectrum[b % 1026];
            }
            return (cpuSeconds() - start) / kBlocks;
        },
        [&] {
            const double start = cpuSeconds();
            for (int b = 0; b < kBlocks; ++b) {
                const int16_t* block = blocksIn.data() + (b % 16) * 1024;
                for (int i = 0; i < 1024; ++i) {
                    in[i] = block[i];
                }
                fftw_execute(plan);
                sink += static_cast<long>(out[b % 513][0]);
            }
            return (cpuSeconds() - start) / kBlocks;
        });
    const double ourFft = fft.ours;
    const double fftwTime = fft.peer;
    fftw_destroy_plan(plan);
    fftw_free(in);
    fftw_free(out);
    std::printf(
        "\n1024-point real FFT: fixed-point %.2f us, FFTW (double, measured plan) %.2f us; "
        "ratio ours / FFTW: %.2f (checksum %ld)\n",
        ourFft * 1e6, fftwTime * 1e6, ourFft / fftwTime, sink & 0xFF);
    // The same 1,024-point transform of the same blocks, the conversion to the peer's doubles
    // counted in its time: ours is to be ahead.
    bench::printRatioOf({"audiochain_fft1024_time", bench::Kind::Ratio, 1.0, false, std::nullopt},
                        ourFft, fftwTime);
    runChild({"rm", "-rf", dir});
    return 0;
}
