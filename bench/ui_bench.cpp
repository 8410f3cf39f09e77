// The client's UI plumbing beside plain Qt:
//  1. the event bus: 100 000 results put on the core's queue 0 by another thread, timed from
//     the put to the slot on the GUI thread, beside a plain Qt queued signal between the same
//     threads;
//  2. start-up: from starting ZorvaUtility to its main window being mapped, beside a minimal Qt
//     Widgets program on the same X server.
// Each pair runs in turn, the first to go alternating, and the fastest run of each is kept.
// Without a display it runs itself again under tests/support/xvfb-run-test.sh (with openbox).
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/app/zorvaapp.h"
#include "core/app/zorvaappcontextinternal.h"
#include "ui/kit/kxqteventbus.h"
#include "util/queue/kxwmsgqueue.h"
#include "bench_ratio.h"
#include "bench_turns.h"

namespace {

constexpr int kResults = 100000;
constexpr int kStartRuns = 5;
constexpr const char* kMinimalTitle = "MinimalQtWindow";

long long nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct Timing {
    double seconds = 0;  // first put to last slot
    double meanUs = 0;
    double p50Us = 0;
    double p99Us = 0;
};

Timing summarise(std::vector<long long>& latencies, long long first, long long last) {
    Timing t;
    std::sort(latencies.begin(), latencies.end());
    double sum = 0;
    for (long long l : latencies) {
        sum += static_cast<double>(l);
    }
    t.seconds = static_cast<double>(last - first) / 1e9;
    t.meanUs = sum / static_cast<double>(latencies.size()) / 1e3;
    t.p50Us = static_cast<double>(latencies[latencies.size() / 2]) / 1e3;
    t.p99Us = static_cast<double>(latencies[latencies.size() * 99 / 100]) / 1e3;
    return t;
}

}  // namespace

// The plain Qt road: a signal emitted on the producer thread, queued to the GUI thread.
class Emitter : public QObject {
    Q_OBJECT
signals:
    void fire(int iID, int iParam0, int iParam1, long long llParam);
};

namespace {

// Runs the event loop until `count` slots ran; the latencies of the slots.
template <typename Start>
Timing measure(QObject* sender, Start start) {
    std::vector<long long> latencies;
    latencies.reserve(kResults);
    QEventLoop loop;
    long long last = 0;
    QObject receiver;
    auto slot = [&](int, int, int, long long sent) {
        const long long now = nowNs();
        latencies.push_back(now - sent);
        if (static_cast<int>(latencies.size()) == kResults) {
            last = now;
            loop.quit();
        }
    };
    QMetaObject::Connection connection;
    if (auto* bus = qobject_cast<KXQtEventBus*>(sender)) {
        connection = QObject::connect(bus, &KXQtEventBus::signalMessageResponse, &receiver, slot);
    } else {
        connection =
            QObject::connect(static_cast<Emitter*>(sender), &Emitter::fire, &receiver, slot);
    }
    const long long first = nowNs();
    std::thread producer(start);
    loop.exec();
    producer.join();
    QObject::disconnect(connection);
    return summarise(latencies, first, last);
}

void print(const char* name, const Timing& t) {
    std::printf(
        "  %-24s %8.3f s  %10.0f results/s  latency mean %8.1f us  p50 %8.1f us  "
        "p99 %8.1f us\n",
        name, t.seconds, kResults / t.seconds, t.meanUs, t.p50Us, t.p99Us);
}

void busBench() {
    ZorvaAppContext cell = nullptr;
    if (ZorvaAppCreateContext(&cell) == nullptr) {
        std::printf("bus: no core context\n");
        return;
    }
    KXQtEventBus bus;
    const int sources[] = {0};
    bus.setSourceQueues(sources, 1);
    ZorvaAppRegisterMessageCallback(&cell, &KXQtEventBus::onQueueEvent, nullptr, &bus);
    KXWMsgQueue* queue0 = KXWMsgQueueTableGet(0, cell->GetQueueTable());

    Emitter emitter;
    Timing busTiming;
    Timing qtTiming;
    auto keepFaster = [](Timing* best, const Timing& t) {
        if (best->seconds <= 0 || t.seconds < best->seconds) {
            *best = t;
        }
        return t.seconds;
    };
    bench::fastestInTurn(
        bench::kMinTurns,
        [&] {
            return keepFaster(&busTiming, measure(&bus, [queue0] {
                KXWMsg msg{};
                for (int i = 1; i <= kResults; ++i) {
                    msg.iID = i;
                    msg.llParam = nowNs();
                    // The queue refuses while full: wait for the drain.
                    while (KXWMsgQueuePutNoDrop(&msg, queue0) == -2) {
                        std::this_thread::yield();
                    }
                }
            }));
        },
        [&] {
            return keepFaster(&qtTiming, measure(&emitter, [&emitter] {
                for (int i = 1; i <= kResults; ++i) {
                    emit emitter.fire(i, 0, 0, nowNs());
                }
            }));
        });
    ZorvaAppDestroyContext(&cell);

    std::printf("event bus, %d results from another thread to a GUI-thread slot:\n", kResults);
    print("KXQtEventBus", busTiming);
    print("Qt queued signal", qtTiming);
    std::printf("  ratio bus/Qt: time %.2f, mean latency %.2f, p99 latency %.2f\n",
                busTiming.seconds / qtTiming.seconds, busTiming.meanUs / qtTiming.meanUs,
                busTiming.p99Us / qtTiming.p99Us);
    // Both carry the same results from the same thread to a slot on the GUI thread: the goal is
    // to be ahead of Qt's own queued signal.
    bench::printRatioOf({"ui_event_bus_time", bench::Kind::Ratio, 1.0, false, std::nullopt},
                        busTiming.seconds, qtTiming.seconds);
}

bool windowMapped(const QString& name) {
    QProcess search;
    search.start(QStringLiteral("xdotool"),
                 {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                  QStringLiteral("--name"), name});
    search.waitForFinished(5000);
    return !search.readAllStandardOutput().trimmed().isEmpty();
}

// Milliseconds from start to a visible window of that name; -1 when none came in 60 s.
double startToMapped(const QString& program, const QStringList& arguments, const QString& name) {
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A fresh user for every run: no instance lock, no earlier data.
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    double elapsed = -1;
    while (timer.elapsed() < 60000 && process.state() != QProcess::NotRunning) {
        if (windowMapped(name)) {
            elapsed = static_cast<double>(timer.nsecsElapsed()) / 1e6;
            break;
        }
        QThread::msleep(5);
    }
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(5000);
    }
    return elapsed;
}

void startBench(const QString& self) {
    const bench::Fastest fastest = bench::fastestInTurn(
        kStartRuns,
        [&] {
            return startToMapped(QStringLiteral(ZORVA_CLIENT_PROGRAM), {}, QStringLiteral("Zorva"));
        },
        [&] {
            return startToMapped(self, {QStringLiteral("--minimal-window")},
                                 QString::fromLatin1(kMinimalTitle));
        });
    std::printf("start to the window mapped, fastest of %d runs (xdotool polled):\n", kStartRuns);
    std::printf("  %-24s %8.1f ms\n", "ZorvaUtility", fastest.ours);
    std::printf("  %-24s %8.1f ms\n", "minimal Qt Widgets", fastest.peer);
    if (fastest.peer > 0) {
        std::printf("  ratio ZorvaUtility/minimal: %.2f\n", fastest.ours / fastest.peer);
    }
    // A minimal window does far less than the client (its core's start, its databases, its
    // texts and the main window's pages), so the ratio is listed only and the start is judged
    // against the user's wait: the first window within a second, the limit of a wait that does
    // not break the user's train of thought.
    const bench::Measure measure{"ui_start_ms", bench::Kind::Absolute, 1000.0, false, std::nullopt};
    if (fastest.ours > 0) {
        bench::print(measure, fastest.ours);
    } else {
        bench::printFailed(measure, "no window of the client was mapped within 60 s");
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && QByteArray(argv[1]) == "--minimal-window") {
        QApplication app(argc, argv);
        QWidget window;
        window.setWindowTitle(QString::fromLatin1(kMinimalTitle));
        window.resize(1280, 768);
        window.show();
        return QApplication::exec();
    }
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        // Both parts run on an X server of their own, with a window manager as on a desktop.
        execlp("bash", "bash", ZORVA_XVFB_RUNNER, "--wm", "--", argv[0], nullptr);
        std::perror("ui_bench: cannot start the X server runner");
        return 1;
    }
    QCoreApplication app(argc, argv);
    busBench();
    startBench(QCoreApplication::applicationFilePath());
    return 0;
}

#include "ui_bench.moc"
