// The client's UI plumbing beside plain Qt:
//  1. the event bus: 100 000 results put on the core's queue 0 by another thread, timed from
//     the put to the slot on the GUI thread, beside a plain Qt queued signal between the same
//     threads;
//  2. start-up: from starting ZorvaUtility to its main window being mapped, beside a minimal Qt
//     Widgets program on the same X server.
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

    const Timing busTiming = measure(&bus, [queue0] {
        KXWMsg msg{};
        for (int i = 1; i <= kResults; ++i) {
            msg.iID = i;
            msg.llParam = nowNs();
            // The queue refuses while full: wait for the drain.
            while (KXWMsgQueuePutNoDrop(&msg, queue0) == -2) {
                std::this_thread::yield();
            }
        }
    });
    Emitter emitter;
    const Timing qtTiming = measure(&emitter, [&emitter] {
        for (int i = 1; i <= kResults; ++i) {
            emit emitter.fire(i, 0, 0, nowNs());
        }
    });
    ZorvaAppDestroyContext(&cell);

    std::printf("event bus, %d results from another thread to a GUI-thread slot:\n", kResults);
    print("KXQtEventBus", busTiming);
    print("Qt queued signal", qtTiming);
    std::printf("  ratio bus/Qt: time %.2f, mean latency %.2f, p99 latency %.2f\n",
                busTiming.seconds / qtTiming.seconds, busTiming.meanUs / qtTiming.meanUs,
                busTiming.p99Us / qtTiming.p99Us);
    bench::printRatio("ui_event_bus_time", busTiming.seconds / qtTiming.seconds, false);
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

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void startBench(const QString& self) {
    std::vector<double> client;
    std::vector<double> minimal;
    for (int i = 0; i < kStartRuns; ++i) {
        client.push_back(
            startToMapped(QStringLiteral(ZORVA_CLIENT_PROGRAM), {}, QStringLiteral("Zorva")));
        minimal.push_back(startToMapped(self, {QStringLiteral("--minimal-window")},
                                        QString::fromLatin1(kMinimalTitle)));
    }
    std::printf("start to the window mapped, median of %d runs (xdotool polled):\n", kStartRuns);
    std::printf("  %-24s %8.1f ms\n", "ZorvaUtility", median(client));
    std::printf("  %-24s %8.1f ms\n", "minimal Qt Widgets", median(minimal));
    std::printf("  ratio ZorvaUtility/minimal: %.2f\n", median(client) / median(minimal));
    bench::printRatio("ui_start_time", median(client) / median(minimal), false);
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
