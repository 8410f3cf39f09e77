// The video wall's resident memory as its layout changes while every window plays: a
// 1920 × 1080 page, each window playing a live H.264 clip (640 × 360, 25 pictures/s) of
// GStreamer's RTSP server through the controller, the management server's RTSP player and the
// software display, as in bench/videowall_bench.cpp. It takes the resident memory
// (/proc/self/status VmRSS) and the allocator's figures (mallinfo2: bytes in use, bytes held
// free) with 1, 16 and 64 windows playing, then after 100 layout switches that each wait until
// every window of the new page shows pictures, back on one window.
// The wall keeps the players of windows that leave the page (stopped, to be restarted when
// they come back); what a stopped player holds must not be the memory of a playing one. The
// figures are absolute; the one judged is the memory on one window after the switches as a
// multiple of the memory on one window at the start: a wall that gives back what the windows
// that left used stays near 1 (goal: at most 1.5 times).
// The program always runs itself again on an X server of its own
// (tests/support/xvfb-run-test.sh, 1920 × 1080).
// The comm engine's and the core's headers come before Qt's, whose keyword macros would rename
// their fields.
#include "comm/engine/commconfig.h"
#include "comm/engine/commschematext.h"
#include "comm/server/kxwcommhlzorva.h"
#include "comm/server/kxwzorvaschema.h"
#include "core/app/zorvanetworkcontext.h"
#include "core/store/zorvaappconfig.h"
#include "core/store/zorvadevicelistcontext.h"
#include "core/store/zorvaregion.h"
#include "streamservice/zorvaplayerreaper.h"
#include "util/base/kxwlog.h"

#include <malloc.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "ui/videowall/iwindowcontrollerdelegate.h"
#include "ui/videowall/videocellwidget.h"
#include "ui/videowall/videopagelayouttable.h"
#include "ui/videowall/videopagewidget.h"
#include "ui/videowall/zorvawindowcontroller.h"
#include "bench_management.h"
#include "bench_ratio.h"
#include "bench_spawn.h"

namespace {

constexpr char kDomain[] = "*.wallmemorybench.test";
constexpr int kWindows = 64;
constexpr int kSwitches = 100;
// Layouts 0, 5 and 10: 1, 16 and 64 windows.
constexpr int kOne = 0;
constexpr int kSixteen = 5;
constexpr int kSixtyFour = 10;
// How long a page plays before its memory is read: the players' frame rings fill in the first
// seconds.
constexpr int kPlayMs = 8000;
constexpr double kGrowthGoal = 1.5;

class PageDelegate : public IWindowControllerDelegate {
public:
    explicit PageDelegate(VideoPageWidget* page) : m_page(page) {}
    void getWindowHandles(quintptr* handles, const int* windows, uint count) override {
        for (uint i = 0; i < count; ++i) {
            handles[i] = m_page->cellVideoWinId(windows[i]);
        }
    }

private:
    VideoPageWidget* m_page;
};

void wait(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

template <typename Condition>
bool waitUntil(Condition condition, int limitMs) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > limitMs) {
            return false;
        }
        wait(50);
    }
    return true;
}

// The resident memory in kB, -1 when it cannot be read.
long residentKb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return -1;
}

struct Memory {
    long rssKb = -1;
    double heapInUseMb = 0;  // mallinfo2: small blocks in use plus mapped blocks
    double heapFreeMb = 0;   // mallinfo2: free bytes the allocator holds
    int liveWindows = 0;     // windows that have a player in their slot
};

Memory readMemory(ZorvaWindowController* wall) {
    Memory m;
    const struct mallinfo2 info = mallinfo2();
    m.heapInUseMb = static_cast<double>(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
    m.heapFreeMb = static_cast<double>(info.fordblks) / (1024.0 * 1024.0);
    m.rssKb = residentKb();
    for (uint w = 0; w < kWindows; ++w) {
        m.liveWindows += wall->GetWindowPlayer(w) != nullptr ? 1 : 0;
    }
    return m;
}

void printMemory(const char* what, const Memory& m) {
    std::printf("  %-34s %10.1f %12.1f %12.1f %8d\n", what, static_cast<double>(m.rssKb) / 1024.0,
                m.heapInUseMb, m.heapFreeMb, m.liveWindows);
}

// Shows `layout` and waits until each of its windows plays: 0 when all did within 60 s.
int showLayout(VideoPageWidget* page, ZorvaWindowController* wall, int layout) {
    page->setLayoutIndex(layout);
    QApplication::processEvents();
    int windows[kWindows] = {};
    const int count = page->visibleWindows(windows);
    std::vector<uint> list(windows, windows + count);
    wall->SetVisibleWindows(list.data(), static_cast<uint>(list.size()), -1);
    const bool playing = waitUntil(
        [&] {
            for (uint w : list) {
                ZorvaPlayInfo info{};
                if (wall->GetWindowStatus(w, &info, false) != 0 || info.state != 2) {
                    return false;
                }
            }
            return true;
        },
        60000);
    return playing ? 0 : -1;
}

int run(const std::string& dir, const std::string& peers, const std::string& clip,
        const std::string& cert, const std::string& key) {
    bench::DrainedPeer gst({"/usr/bin/python3", "-u", peers + "/gst_rtsp_peer.py", "--no-audio",
                            "--per-client", "--clip", clip, "--lifetime", "1800"});
    if (gst.port() <= 0) {
        std::printf("GStreamer's RTSP server did not start\n");
        return 1;
    }
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(gst.port()) + "/live";
    bench::writePreviewScript(dir + "/script", "S1", url);
    bench::DrainedPeer server({"/usr/bin/python3", "-u", peers + "/zorva_server_peer.py", "--tls",
                               cert, key, "--script", dir + "/script", "--lifetime", "1800"});
    if (server.port() <= 0) {
        std::printf("the management peer did not start\n");
        return 1;
    }
    bench::ManagementClient management(server.port(), kDomain);
    if (!management.ok()) {
        std::printf("no management client\n");
        return 1;
    }
    ZorvaAppConfig config;
    ZorvaDeviceListContext devices;
    auto* region = new ZorvaRegion();
    std::strcpy(region->RegionID, "r-1");
    if (ZorvaAppConfigOpen((dir + "/appconfig.db").c_str(), &config) != 0 ||
        devices.Open((dir + "/device.db").c_str()) != 0 ||
        devices.AddRegion(region, nullptr, 1) != 0) {
        std::printf("the wall's stores did not open\n");
        return 1;
    }
    std::strcpy(config.currentProjectId, "projA");
    ZorvaNetworkContext network(&config);

    Memory one, sixteen, sixtyFour, backToOne, afterSwitches;
    std::string why;
    bool reaped = false;
    {
        VideoPageWidget page(nullptr);
        page.setGeometry(0, 0, 1920, 1080);
        page.setLayoutIndex(kOne);
        page.show();
        waitUntil([&page] { return page.isVisible(); }, 10000);
        wait(500);
        // Every cell made (and its native window) before the first reading.
        for (int w = 0; w < kWindows; ++w) {
            page.cellVideoWinId(w);
        }
        PageDelegate delegate(&page);
        ZorvaWindowController wall(1);
        wall.SetAppConfig(&config);
        wall.SetDeviceListContext(&devices);
        wall.SetNetworkContext(&network);
        wall.SetComm(management.get(), management.replies());
        wall.SetDelegate(&delegate);
        QObject::connect(
            &wall, &ZorvaWindowController::signalWindowStatus, &page,
            [&page](uint window, int status, int, int) {
                const int cellStatus = status == 2   ? VideoCellWidget::StatusPlaying
                                       : status == 1 ? VideoCellWidget::StatusLoading
                                                     : VideoCellWidget::StatusIdle;
                page.setCellStatus(static_cast<int>(window), cellStatus, false, QString());
            },
            Qt::QueuedConnection);
        for (int w = 0; w < kWindows; ++w) {
            ZorvaWindowInfo& info = config.preview.Windows.Items[w];
            info.Reset();
            info.WindowIndex = w;
            info.SetDeviceID(("dev-" + std::to_string(w)).c_str());
            info.Quality = 0;
        }
        const auto phase = [&](int layout, Memory* out, const char* name) {
            if (!why.empty()) {
                return;
            }
            if (showLayout(&page, &wall, layout) != 0) {
                why = std::string("not every window played within 60 s: ") + name;
                return;
            }
            wait(kPlayMs);
            *out = readMemory(&wall);
        };
        phase(kOne, &one, "1 window");
        phase(kSixteen, &sixteen, "16 windows");
        phase(kSixtyFour, &sixtyFour, "64 windows");
        phase(kOne, &backToOne, "back to 1 window");
        for (int i = 0; i < kSwitches && why.empty(); ++i) {
            if (showLayout(&page, &wall, (i + 1) % VideoPageLayoutTable::kLayoutCount) != 0) {
                why = "not every window played within 60 s: switch " + std::to_string(i + 1);
            }
        }
        phase(kOne, &afterSwitches, "1 window after the switches");
        wall.CloseAllWindows(0);
        reaped = waitUntil([] { return ZorvaPlayerReaper::Shared().Pending() == 0; }, 60000);
        if (!reaped) {
            std::printf("the wall's players did not end within 60 s of their windows closing\n");
        }
    }
    if (reaped) {
        management.stop();
        config.Close();
    }
    std::printf(
        "the wall's memory, 1920x1080 page, every window playing one 640x360 25 fps "
        "H.264 stream, read %d s after each page plays:\n",
        kPlayMs / 1000);
    std::printf("  %-34s %10s %12s %12s %8s\n", "", "rss MB", "heap use MB", "heap free MB",
                "players");
    printMemory("1 window", one);
    printMemory("16 windows", sixteen);
    printMemory("64 windows", sixtyFour);
    printMemory("back to 1 window", backToOne);
    printMemory("1 window after 100 switches", afterSwitches);
    const bench::Measure growth{"wallmemory_after_switches_per_one_window", bench::Kind::Absolute,
                                kGrowthGoal, false, std::nullopt};
    int status = 0;
    if (!why.empty()) {
        std::printf("  %s\n", why.c_str());
        bench::printFailed(growth, why);
        status = 1;
    } else {
        for (const auto& [name, m] :
             {std::pair<const char*, const Memory*>{"wallmemory_rss_1_window_mb", &one},
              {"wallmemory_rss_16_windows_mb", &sixteen},
              {"wallmemory_rss_64_windows_mb", &sixtyFour},
              {"wallmemory_rss_back_to_1_window_mb", &backToOne},
              {"wallmemory_rss_after_switches_mb", &afterSwitches}}) {
            bench::print({name, bench::Kind::Absolute, std::nullopt, false, std::nullopt},
                         static_cast<double>(m->rssKb) / 1024.0);
        }
        bench::print(growth,
                     static_cast<double>(afterSwitches.rssKb) / static_cast<double>(one.rssKb));
    }
    if (!reaped) {
        std::fflush(stdout);
        std::_Exit(1);
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // The runner passes this mark on, so that the program runs once on its own server.
    constexpr char kOwnServer[] = "--own-server";
    if (argc < 2 || std::strcmp(argv[1], kOwnServer) != 0) {
        execlp("bash", "bash", ZORVA_XVFB_RUNNER, "--", argv[0], kOwnServer, nullptr);
        std::perror("wallmemory_bench: cannot start the X server runner");
        return 1;
    }
    QApplication app(argc, argv);
    Q_INIT_RESOURCE(zorvautility);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    KXWLogSetLevel(0);
    const bench::WallHome home("wallmemorybench", 600, kDomain);
    if (!home.ok) {
        return 1;
    }
    std::string peers = ZORVA_XVFB_RUNNER;
    peers = peers.substr(0, peers.rfind("/support/")) + "/peers";
    return run(home.dir, peers, home.clip, home.cert, home.key);
}
