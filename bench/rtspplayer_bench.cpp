// Time to the first picture of a preview through the management-server RTSP player: from
// StartPreview, through the channel and URL requests to the python management peer (HTTPS) and
// the RTSP session with GStreamer's server, to the first decoded picture at the render
// component. Beside it, in the same run and on the same URL, the time libavformat and
// libavcodec, called in this process, take to their first decoded picture as ffprobe finds it
// ("ffprobe -rtsp_transport tcp -show_frames -read_intervals %+#1": the session opened over TCP,
// its streams probed, packets read and decoded to the first picture), without a process start.
// The two run in turn, the first to go alternating, and the fastest of each and their ratio (ours
// / library) are printed.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "bench_peer_start.h"
#include "bench_ratio.h"
#include "bench_management.h"
#include "bench_spawn.h"
#include "bench_turns.h"
#include "comm/engine/commconfig.h"
#include "comm/engine/commschematext.h"
#include "comm/server/kxwcommhlzorva.h"
#include "comm/server/kxwzorvaschema.h"
#include "streamservice/zorvartspplayer.h"
#include "player/render/kxrendercomponent.h"
#include "tests/player/scripted_component.h"
#include "util/base/kxwclock.h"
#include "util/base/kxwlog.h"
#include "util/net/kxsslcontextstore.h"
#include "util/queue/kxwmsgqueue.h"

namespace {

constexpr char kDomain[] = "*.rtspplayerbench.test";
constexpr int kRounds = 7;
constexpr uint64_t kLimitMs = 30000;

// The player deletes its render component with its engine: the newest one is read only under
// this lock, which the component's destructor takes.
std::mutex g_lock;
renderfix::ScriptedComponent* g_component = nullptr;

class TrackedComponent : public renderfix::ScriptedComponent {
public:
    using renderfix::ScriptedComponent::ScriptedComponent;
    ~TrackedComponent() override {
        std::lock_guard<std::mutex> guard(g_lock);
        if (g_component == this) {
            g_component = nullptr;
        }
    }
};

KXRenderComponentBase* makeComponent(KXPlayerMsgQueue* a, KXPlayerMsgQueue* b, KXPlayerMsgQueue*,
                                     KXPlayerMsgQueue*) {
    auto* component = new TrackedComponent(a, b);
    std::lock_guard<std::mutex> guard(g_lock);
    g_component = component;
    return component;
}

bool pictureShown() {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_component != nullptr && !g_component->pictures().empty();
}

int run(const std::string& command) {
    return std::system(command.c_str());
}

double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

using Peer = bench::DrainedPeer;

// One preview from StartPreview to its first picture: milliseconds, or -1. The player is
// stopped and deleted afterwards, outside the measured time.
double previewToFirstPicture(KXWCOMMHLZORVA* client, KXWMsgQueue* replies) {
    auto player = std::make_unique<ZorvaRTSPPlayer>("101", client, replies);
    const auto start = std::chrono::steady_clock::now();
    if (player->StartPreview(0) != 0) {
        return -1;
    }
    const uint64_t limit = KXWGetTickCount() + kLimitMs;
    while (!pictureShown() && KXWGetTickCount() < limit) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const double elapsed = pictureShown() ? msSince(start) : -1;
    player->Stop(-1, 0);
    const uint64_t stopLimit = KXWGetTickCount() + kLimitMs;
    while (player->GetPlayerStatus() != kKXPlayerIdle && KXWGetTickCount() < stopLimit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    player.reset();
    // The player does not wait for the reply to its session's delete: it is dropped here.
    KXWMsgRecord stale{};
    while (KXWMsgQueueTake(&stale.msg, replies) == 0) {
    }
    return elapsed;
}

// libavformat and libavcodec from the session's opening to the first decoded picture:
// milliseconds, or -1. Every network wait is bounded.
double libraryFirstFrame(const std::string& url) {
    const auto start = std::chrono::steady_clock::now();
    AVDictionary* options = nullptr;
    av_dict_set(&options, "rtsp_transport", "tcp", 0);
    av_dict_set(&options, "timeout", std::to_string(kLimitMs * 1000).c_str(), 0);
    AVFormatContext* input = nullptr;
    const int opened = avformat_open_input(&input, url.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (opened != 0) {
        return -1;
    }
    bool shown = false;
    const AVCodec* codec = nullptr;
    AVCodecContext* decoder = nullptr;
    const int stream = avformat_find_stream_info(input, nullptr) >= 0
                           ? av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0)
                           : -1;
    if (stream >= 0 && (decoder = avcodec_alloc_context3(codec)) != nullptr &&
        avcodec_parameters_to_context(decoder, input->streams[stream]->codecpar) >= 0 &&
        avcodec_open2(decoder, codec, nullptr) == 0) {
        AVPacket* packet = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        const uint64_t limit = KXWGetTickCount() + kLimitMs;
        while (!shown && KXWGetTickCount() < limit && av_read_frame(input, packet) >= 0) {
            if (packet->stream_index == stream && avcodec_send_packet(decoder, packet) >= 0) {
                shown = avcodec_receive_frame(decoder, frame) == 0;
            }
            av_packet_unref(packet);
        }
        av_frame_free(&frame);
        av_packet_free(&packet);
    }
    const double elapsed = msSince(start);
    avcodec_free_context(&decoder);
    avformat_close_input(&input);
    return shown ? elapsed : -1;
}

}  // namespace

int main() {
    KXWLogSetLevel(0);
    avformat_network_init();
    char pattern[] = "/tmp/rtspplayerbenchXXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) {
        return 1;
    }
    const std::string dir = made;
    setenv("HOME", dir.c_str(), 1);
    const std::string cert = dir + "/cert";
    const std::string key = dir + "/key";
    if (!bench::makeLoopbackCertificate(cert, key, kDomain)) {
        std::printf("no certificate\n");
        return 1;
    }
    int result = 1;
    {
        Peer gst({"/usr/bin/python3", "-u", ZORVA_PEERS_DIR "/gst_rtsp_peer.py"});
        if (gst.port() <= 0) {
            std::printf("GStreamer's RTSP server did not start\n");
            return 1;
        }
        const std::string url = "rtsp://127.0.0.1:" + std::to_string(gst.port()) + "/live";
        bench::writePreviewScript(dir + "/script", "bench-1", url);
        Peer server({"/usr/bin/python3", "-u", ZORVA_PEERS_DIR "/zorva_server_peer.py", "--tls",
                     cert, key, "--script", dir + "/script", "--lifetime", "900"});
        if (server.port() <= 0) {
            std::printf("the management peer did not start\n");
            return 1;
        }
        bench::ManagementClient management(server.port(), kDomain);
        if (!management.ok()) {
            std::printf("no management client\n");
            return 1;
        }
        const KXRenderComponentFactory previous = KXRenderComponentSetFactory(makeComponent);

        // One round of each first, unmeasured: the TLS session, the peers' first pipelines and
        // the page cache are warm for both afterwards.
        const double warmOurs = previewToFirstPicture(management.get(), management.replies());
        const double warmTheirs = libraryFirstFrame(url);
        bench::Fastest fastest;
        if (warmOurs > 0 && warmTheirs > 0) {
            fastest = bench::fastestInTurn(
                kRounds,
                [&] { return previewToFirstPicture(management.get(), management.replies()); },
                [&] { return libraryFirstFrame(url); });
        }
        KXRenderComponentSetFactory(previous);
        management.stop();

        // The library does less: our preview first asks the management server for the channel
        // and for its URL (two HTTPS requests over a kept TLS session on loopback) before its
        // RTSP session. The goal is still to be ahead: those requests are a few milliseconds,
        // and a preview is judged by the time to its picture as the user waits for it.
        const bench::Measure measure{"rtspplayer_first_picture_time", bench::Kind::Ratio, 1.0,
                                     false, bench::kNoStart};
        if (fastest.oursFailed == 0 && fastest.peerFailed == 0 && fastest.ours > 0 &&
            fastest.peer > 0) {
            const double o = fastest.ours;
            const double t = fastest.peer;
            std::printf("%-44s %10s\n", "first picture, fastest of 7 rounds", "ms");
            std::printf("%-44s %10.1f\n", "ZorvaRTSPPlayer (management peer included)", o);
            std::printf("%-44s %10.1f\n", "libavformat and libavcodec first frame", t);
            std::printf("%-44s %10.3f\n", "ratio ours / library", o / t);
            // The peer runs as a library here: no program start is in its time.
            bench::printRatioOf(measure, o, t);
            result = 0;
        } else {
            std::printf("a round failed: ours %.1f ms, the library %.1f ms at warm-up\n", warmOurs,
                        warmTheirs);
            bench::printFailed(measure, "a round of either side showed no picture");
        }
    }
    run("rm -rf " + dir);
    return result;
}
