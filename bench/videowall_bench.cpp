// The video wall's page grid beside a plain QGridLayout of 64 QWidgets laid out alike, on an X
// server. As in the client, widgets are not all native (no Qt::AA_NativeWindows): a wall's cell
// has the native window a player draws into, and so has each of the plain grid's cells, the
// least a grid of players needs:
//  1. the time to switch into each of the eleven layouts (take the items out, place the page's
//     windows by the layout table, hide the rest, let the layout settle), median of runs;
//  2. the X windows each makes for a full 8 × 8 page, counted with `xwininfo -root -tree`.
// Ratios are ours / plain; goals: a switch at most 1.5 times the plain grid's, at most twice
// its X windows (the overlays above a cell's picture may cost one window more per cell).
// Then the wall playing: a 1920 × 1080 page in the 16- and the 64-window layout, every window
// playing the same live H.264 clip (640 × 360, 25 pictures/s) of GStreamer's RTSP server through
// the controller, the management server's RTSP player and the software display. Beside it, as
// many `ffmpeg -threads 1` processes decode the same stream into nothing. Every client gets a
// media of its own: with one shared media, GStreamer's server now and then stopped sending to
// every client at once, and both sides then measured waiting. Over the same 20 s, once
// everything plays, it takes the CPU time (utime + stime) of this process and of the ffmpeg
// processes, and the pictures each cell's display put into its window. The ratio wall / ffmpeg
// CPU is judged only when every cell showed at least 95 % of the stream's pictures (else the wall
// did less work than the decoders and the measure fails); the fewest pictures a cell showed per
// second / 25 is printed as a share.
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
#include "player/render/kxddrawdisplay.h"
#include "streamservice/zorvaplayerreaper.h"
#include "player/render/kxprogramrenderer.h"
#include "util/base/kxwlog.h"
#include "util/net/kxsslcontextstore.h"
#include "util/queue/kxwmsgqueue.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGridLayout>
#include <QProcess>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ui/videowall/iwindowcontrollerdelegate.h"
#include "ui/videowall/videocellwidget.h"
#include "ui/videowall/videopagelayouttable.h"
#include "ui/videowall/videopagewidget.h"
#include "ui/videowall/zorvawindowcontroller.h"
#include "bench_ratio.h"
#include "bench_management.h"
#include "bench_spawn.h"

namespace {

constexpr int kRuns = 15;
constexpr int kWindows = 64;
constexpr double kSwitchGoal = 1.5;
constexpr double kWindowsGoal = 2.0;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void settle() {
    QApplication::sendPostedEvents();
    QApplication::processEvents();
}

// The plain road: the same table, plain widgets, one grid layout.
class PlainGrid {
public:
    PlainGrid() {
        m_grid = new QGridLayout(&m_window);
        m_grid->setSpacing(0);
        m_grid->setContentsMargins(0, 0, 0, 0);
        for (int i = 0; i < kWindows; ++i) {
            m_cells.push_back(new QWidget(&m_window));
            m_cells.back()->setAttribute(Qt::WA_NativeWindow);
        }
        m_window.resize(1280, 720);
        setLayout(1);
        m_window.show();
    }
    void setLayout(int index) {
        while (m_grid->count() > 0) {
            delete m_grid->takeAt(0);
        }
        const VideoPageLayout* layout = VideoPageLayoutTable::layout(index);
        VideoPageSlotRect r;
        for (int i = 0; i < kWindows; ++i) {
            if (i / layout->windowCount == 0) {
                VideoPageLayoutTable::slotRect(index, i % layout->windowCount, &r);
                m_grid->addWidget(m_cells[static_cast<size_t>(i)], r.row, r.column, r.rowSpan,
                                  r.columnSpan);
                m_cells[static_cast<size_t>(i)]->show();
            } else {
                m_cells[static_cast<size_t>(i)]->hide();
            }
        }
    }
    QWidget* window() { return &m_window; }

private:
    QWidget m_window;
    QGridLayout* m_grid = nullptr;
    std::vector<QWidget*> m_cells;
};

template <typename Switch>
double switchMs(int index, Switch&& switchTo) {
    std::vector<double> runs;
    for (int run = 0; run < kRuns; ++run) {
        // From another layout each time, so that every run really changes the page.
        switchTo((index + 5) % VideoPageLayoutTable::kLayoutCount);
        settle();
        QElapsedTimer timer;
        timer.start();
        switchTo(index);
        settle();
        runs.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    }
    return median(runs);
}

int xWindowCount() {
    QProcess process;
    process.start(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")});
    if (!process.waitForFinished(30000)) {
        return -1;
    }
    int count = 0;
    for (const QByteArray& line : process.readAllStandardOutput().split('\n')) {
        if (line.trimmed().startsWith("0x")) {
            ++count;
        }
    }
    return count;
}

// ---- the wall playing ----

constexpr char kDomain[] = "*.videowallbench.test";
constexpr int kMeasureSeconds = 20;
constexpr double kStreamFps = 25.0;
constexpr double kCpuGoal = 1.3;
constexpr double kShownGoal = 0.95;
// The two layouts played: 16 and 64 windows.
constexpr int kPlayLayouts[2] = {5, 10};

// The pictures the display of one cell put into its window: written on the render component's
// thread, read by the measure.
struct ShownCounter {
    quintptr window = 0;
    std::atomic<int64_t> shown{0};
};

// Made for every cell before the first player starts and never changed after.
std::vector<std::unique_ptr<ShownCounter>>& counters() {
    static std::vector<std::unique_ptr<ShownCounter>> all;
    return all;
}

// The software display, counting the pictures it shows.
class CountingDisplay : public KXDDrawDisplay {
public:
    int Attach(void* window) override {
        for (const auto& counter : counters()) {
            if (counter->window == reinterpret_cast<quintptr>(window)) {
                m_counter = counter.get();
            }
        }
        return KXDDrawDisplay::Attach(window);
    }
    int Render(KXPlayerFrameSlot* picture) override {
        const int result = KXDDrawDisplay::Render(picture);
        if (picture != nullptr && result == 0 && m_counter != nullptr) {
            m_counter->shown.fetch_add(1);
        }
        return result;
    }

private:
    ShownCounter* m_counter = nullptr;
};

KXDisplay* makeCountingDisplay() {
    return new CountingDisplay;
}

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

// utime + stime of a process in seconds ("self" for this one), -1 when it cannot be read.
double cpuSeconds(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/stat");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t end = text.rfind(')');
    if (end == std::string::npos) {
        return -1;
    }
    // After the name: state (field 3) ... utime (14), stime (15).
    std::istringstream fields(text.substr(end + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i >= 14) {
            ticks += std::strtod(field.c_str(), nullptr);
        }
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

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

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

using bench::stopChild;
using Peer = bench::DrainedPeer;

struct PlayResult {
    int windows = 0;
    double wallCpu = 0;
    double ffmpegCpu = 0;
    double fewestFps = 0;
    double meanFps = 0;
    bool ok = false;
    std::string why = "not measured: the layout before it failed";  // when not ok
};

// The page in `layout`, its windows playing, beside as many ffmpeg decoders of `url`.
// The decoders' errors go to <logDir>/ffmpeg-<layout>-<n>.log.
PlayResult measurePlaying(VideoPageWidget* page, ZorvaWindowController* wall, int layout,
                          const std::string& url, const std::string& logDir) {
    PlayResult result;
    page->setLayoutIndex(layout);
    QApplication::processEvents();
    int windows[64] = {};
    const int count = page->visibleWindows(windows);
    result.windows = count;
    std::vector<uint> list(windows, windows + count);
    wall->SetVisibleWindows(list.data(), static_cast<uint>(list.size()), -1);
    const bool playing = waitUntil(
        [&] {
            for (uint w : list) {
                ZorvaPlayInfo info{};
                if (wall->GetWindowStatus(w, &info, false) != 0 || info.state != 2 ||
                    counters()[w]->shown.load() == 0) {
                    return false;
                }
            }
            return true;
        },
        60000);
    if (!playing) {
        result.why = "not every window showed pictures within 60 s";
        std::printf("  %d windows: %s\n", count, result.why.c_str());
        return result;
    }
    std::vector<pid_t> decoders;
    for (int i = 0; i < count; ++i) {
        const std::string log =
            logDir + "/ffmpeg-" + std::to_string(layout) + "-" + std::to_string(i) + ".log";
        decoders.push_back(bench::spawn(
            {"sh", "-c",
             "exec ffmpeg -nostdin -loglevel error -threads 1 -rtsp_transport tcp -i '" + url +
                 "' -f null - 2>'" + log + "'"},
            nullptr));
    }
    auto allAlive = [&] {
        for (pid_t pid : decoders) {
            if (pid <= 0 || waitpid(pid, nullptr, WNOHANG) != 0) {
                return false;
            }
        }
        return true;
    };
    // A decoder plays once it has used a tenth of a second: the connection and the stream's
    // set-up take far less.
    const bool decoding = waitUntil(
        [&] {
            for (pid_t pid : decoders) {
                if (cpuSeconds(std::to_string(pid)) < 0.1) {
                    return false;
                }
            }
            return true;
        },
        60000);
    // A little more, so that neither side's start-up reaches the measure.
    wait(3000);
    if (decoding && allAlive()) {
        std::vector<int64_t> shownBefore;
        for (uint w : list) {
            shownBefore.push_back(counters()[w]->shown.load());
        }
        double ffmpegBefore = 0;
        for (pid_t pid : decoders) {
            ffmpegBefore += cpuSeconds(std::to_string(pid));
        }
        const double wallBefore = cpuSeconds("self");
        QElapsedTimer timer;
        timer.start();
        wait(kMeasureSeconds * 1000);
        const double wallAfter = cpuSeconds("self");
        double ffmpegAfter = 0;
        for (pid_t pid : decoders) {
            ffmpegAfter += cpuSeconds(std::to_string(pid));
        }
        const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        result.fewestFps = 1e9;
        double sum = 0;
        for (size_t i = 0; i < list.size(); ++i) {
            const double fps =
                static_cast<double>(counters()[list[i]]->shown.load() - shownBefore[i]) / seconds;
            result.fewestFps = std::min(result.fewestFps, fps);
            sum += fps;
        }
        result.meanFps = sum / static_cast<double>(list.size());
        result.wallCpu = wallAfter - wallBefore;
        result.ffmpegCpu = ffmpegAfter - ffmpegBefore;
        result.ok = allAlive() && result.ffmpegCpu > 0;
        if (!result.ok) {
            result.why = "an ffmpeg decoder ended during the measure";
            std::printf("  %d windows: %s\n", count, result.why.c_str());
        }
    } else {
        result.why = "not every ffmpeg decoder played within 60 s";
        std::printf("  %d windows: %s:\n", count, result.why.c_str());
        for (int i = 0; i < count; ++i) {
            const double used = cpuSeconds(std::to_string(decoders[static_cast<size_t>(i)]));
            if (used < 0.1) {
                std::printf("    decoder %d: %.2f s CPU, %s; its errors: %s\n", i, used,
                            waitpid(decoders[static_cast<size_t>(i)], nullptr, WNOHANG) != 0
                                ? "ended"
                                : "running",
                            readFile(logDir + "/ffmpeg-" + std::to_string(layout) + "-" +
                                     std::to_string(i) + ".log")
                                .c_str());
            }
        }
    }
    for (pid_t pid : decoders) {
        stopChild(pid);
    }
    return result;
}

int playAgainstPeers(const std::string& dir, const std::string& peers, const std::string& clip,
                     const std::string& cert, const std::string& key) {
    Peer gst({"/usr/bin/python3", "-u", peers + "/gst_rtsp_peer.py", "--no-audio", "--per-client",
              "--clip", clip, "--lifetime", "900"});
    if (gst.port() <= 0) {
        std::printf("GStreamer's RTSP server did not start\n");
        return 1;
    }
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(gst.port()) + "/live";
    bench::writePreviewScript(dir + "/script", "S1", url);
    Peer server({"/usr/bin/python3", "-u", peers + "/zorva_server_peer.py", "--tls", cert, key,
                 "--script", dir + "/script", "--lifetime", "900"});
    if (server.port() <= 0) {
        std::printf("the management peer did not start\n");
        return 1;
    }
    bench::ManagementClient management(server.port(), kDomain);
    if (!management.ok()) {
        std::printf("no management client\n");
        return 1;
    }

    // The wall's stores: an app configuration and a device list with one region.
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
    const KXDisplayMaker previousMaker =
        KXProgramRendererSetDisplayMaker(KX_DISPLAY_KIND_DDRAW, makeCountingDisplay);
    PlayResult results[2];
    bool reaped = false;
    {
        VideoPageWidget page(nullptr);
        page.setGeometry(0, 0, 1920, 1080);
        page.setLayoutIndex(10);
        page.show();
        waitUntil([&page] { return page.isVisible(); }, 10000);
        wait(500);
        for (int w = 0; w < kWindows; ++w) {
            counters().push_back(std::make_unique<ShownCounter>());
            counters().back()->window = page.cellVideoWinId(w);
        }
        PageDelegate delegate(&page);
        ZorvaWindowController wall(1);
        wall.SetAppConfig(&config);
        wall.SetDeviceListContext(&devices);
        wall.SetNetworkContext(&network);
        wall.SetComm(management.get(), management.replies());
        wall.SetDelegate(&delegate);
        // As the play area does: the statuses reach the cells queued, and a playing cell shows
        // its video area.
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
        results[0] = measurePlaying(&page, &wall, kPlayLayouts[0], url, dir);
        if (results[0].ok) {
            results[1] = measurePlaying(&page, &wall, kPlayLayouts[1], url, dir);
        }
        wall.CloseAllWindows(0);
        // The closed windows' players wind down on the reaper's threads and still tell the
        // management client their channels are gone, and draw into the page's windows: both must
        // outlive them.
        reaped = waitUntil([] { return ZorvaPlayerReaper::Shared().Pending() == 0; }, 60000);
        if (!reaped) {
            std::printf("the wall's players did not end within 60 s of their windows closing\n");
        }
    }
    // A player still running uses the management client and the display maker: then both stay
    // as they are, and the program ends once the measures are printed.
    if (reaped) {
        KXProgramRendererSetDisplayMaker(KX_DISPLAY_KIND_DDRAW, previousMaker);
        management.stop();
        config.Close();
    }

    std::printf(
        "the wall playing, 1920x1080 page, one 640x360 25 fps H.264 stream, %d s once "
        "every window plays,\nbeside as many 'ffmpeg -threads 1' decoders (CPU: utime + "
        "stime):\n",
        kMeasureSeconds);
    std::printf("  %-8s %12s %12s %8s %14s %14s\n", "windows", "wall cpu s", "ffmpeg cpu s",
                "ratio", "fewest pic/s", "mean pic/s");
    int status = 0;
    for (int i = 0; i < 2; ++i) {
        const PlayResult& r = results[i];
        const std::string stem =
            "videowall_play" +
            std::to_string(VideoPageLayoutTable::layout(kPlayLayouts[i])->windowCount);
        const bench::Measure cpu{stem + "_cpu", bench::Kind::Ratio, kCpuGoal, false, std::nullopt};
        // The pictures are a share of those the stream carries, not a ratio to the peer.
        const bench::Measure pictures{stem + "_pictures", bench::Kind::Share, kShownGoal, true,
                                      std::nullopt};
        if (!r.ok) {
            status = 1;
            bench::printFailed(cpu, r.why);
            bench::printFailed(pictures, r.why);
            continue;
        }
        const double ratio = r.wallCpu / r.ffmpegCpu;
        const double shown = r.fewestFps / kStreamFps;
        std::printf("  %-8d %12.2f %12.2f %8.3f %14.2f %14.2f\n", r.windows, r.wallCpu, r.ffmpegCpu,
                    ratio, r.fewestFps, r.meanFps);
        // Pictures dropped are decoding and drawing not done: a CPU cost taken then says
        // nothing about ours.
        if (shown < kShownGoal) {
            std::printf(
                "  %d windows: the fewest pictures a cell showed were %.1f %% of the "
                "stream's: the CPU is not judged\n",
                r.windows, shown * 100);
        }
        bench::printCostOfWorkDone(cpu, ratio, shown, kShownGoal,
                                   "pictures shown (fewest of a cell)");
        bench::print(pictures, shown);
    }
    if (!reaped) {
        std::fflush(stdout);
        std::_Exit(1);
    }
    return status;
}

// The wall-playing part: 0 when both layouts were measured.
int benchPlaying() {
    // Each line as it is printed, so that a run stopped from outside still shows its progress.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    KXWLogSetLevel(0);
    const bench::WallHome home("videowallbench", 300, kDomain);
    if (!home.ok) {
        return 1;
    }
    // The peer scripts sit beside the X server runner's folder.
    std::string peers = ZORVA_XVFB_RUNNER;
    peers = peers.substr(0, peers.rfind("/support/")) + "/peers";
    return playAgainstPeers(home.dir, peers, home.clip, home.cert, home.key);
}

}  // namespace

int main(int argc, char** argv) {
    // The runner passes this mark on, so that the program runs once on its own server.
    constexpr char kOwnServer[] = "--own-server";
    if (argc < 2 || std::strcmp(argv[1], kOwnServer) != 0) {
        execlp("bash", "bash", ZORVA_XVFB_RUNNER, "--", argv[0], kOwnServer, nullptr);
        std::perror("videowall_bench: cannot start the X server runner");
        return 1;
    }
    QApplication app(argc, argv);
    Q_INIT_RESOURCE(zorvautility);
    const int bare = xWindowCount();

    double ours[VideoPageLayoutTable::kLayoutCount] = {};
    double plain[VideoPageLayoutTable::kLayoutCount] = {};
    int ourWindows = 0;
    int plainWindows = 0;
    {
        VideoPageWidget page(nullptr);
        page.resize(1280, 720);
        page.show();
        settle();
        for (int i = 0; i < VideoPageLayoutTable::kLayoutCount; ++i) {
            ours[i] = switchMs(i, [&page](int index) { page.setLayoutIndex(index); });
        }
        page.setLayoutIndex(10);
        settle();
        ourWindows = xWindowCount() - bare;
    }
    settle();
    {
        PlainGrid grid;
        settle();
        for (int i = 0; i < VideoPageLayoutTable::kLayoutCount; ++i) {
            plain[i] = switchMs(i, [&grid](int index) { grid.setLayout(index); });
        }
        grid.setLayout(10);
        settle();
        plainWindows = xWindowCount() - bare;
    }

    std::printf("switch into a layout, median of %d runs, 1280x720, a native window per cell:\n",
                kRuns);
    std::printf("  %-8s %8s %10s %10s %8s\n", "layout", "windows", "ours ms", "plain ms", "ratio");
    for (int i = 0; i < VideoPageLayoutTable::kLayoutCount; ++i) {
        std::printf("  %-8d %8d %10.3f %10.3f %8.2f\n", i,
                    VideoPageLayoutTable::layout(i)->windowCount, ours[i], plain[i],
                    ours[i] / plain[i]);
        bench::printRatioOf({"videowall_layout" + std::to_string(i) + "_time", bench::Kind::Ratio,
                             kSwitchGoal, false, std::nullopt},
                            ours[i], plain[i]);
    }
    std::printf("X windows for a full 8x8 page (xwininfo -root -tree, beyond the bare server):\n");
    std::printf("  ours %d, plain %d, ratio %.2f\n", ourWindows, plainWindows,
                plainWindows > 0 ? static_cast<double>(ourWindows) / plainWindows : 0.0);
    bench::printRatioOf(
        {"videowall_xwindows", bench::Kind::Ratio, kWindowsGoal, false, std::nullopt},
        static_cast<double>(ourWindows), static_cast<double>(plainWindows));
    std::fflush(stdout);
    return benchPlaying();
}
