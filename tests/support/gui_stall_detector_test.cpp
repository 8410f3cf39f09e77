// The GUI stall detector: what it catches (a handler that sleeps or computes), what it lets be
// (a thread that only waited for a CPU, a modal dialog waiting for input), in both of its modes;
// and the test programs' check built on it (a stall fails the test unless allowed, with the
// reason printed; report-only on request).
#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QEventLoop>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/gui_stall_detector.h"
#include "support/peer_process.h"
#include "support/qt_screenshots.h"

namespace {

using testenv::GuiStall;
using testenv::GuiStallDetector;

// Runs a job when the event loop delivers it an event, as a product handler runs.
class StallWorker : public QObject {
    Q_OBJECT

public:
    std::function<void()> job;
    bool done = false;

protected:
    bool event(QEvent* event) override {
        if (event->type() == QEvent::User) {
            job();
            done = true;
            return true;
        }
        return QObject::event(event);
    }
};

// Posts the job to a worker of this name and lets the loop run until it has run.
bool deliver(const QString& name, const std::function<void()>& job) {
    StallWorker worker;
    worker.setObjectName(name);
    worker.job = job;
    QCoreApplication::postEvent(&worker, new QEvent(QEvent::User));
    const bool ran = QTest::qWaitFor([&] { return worker.done; }, 30000);
    // A detector that sees only event starts ends the job's stretch when the dispatcher next
    // runs.
    QCoreApplication::processEvents();
    return ran;
}

int64_t msOf(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Spends `ms` of this thread's own CPU time, however long that takes on the wall.
void computeFor(int64_t ms, clockid_t clock) {
    const int64_t until = msOf(clock) + ms;
    volatile uint64_t sink = 0;
    while (msOf(clock) < until) {
        for (int i = 0; i < 10000; ++i) {
            sink = sink + static_cast<uint64_t>(i);
        }
    }
}

// Busy threads that share one CPU with the calling thread while it lives: the caller is
// runnable throughout but gets about a ninth of that CPU.
class CpuCrowd {
public:
    static constexpr int kThreads = 8;

    CpuCrowd() {
        pthread_getaffinity_np(pthread_self(), sizeof m_saved, &m_saved);
        int cpu = 0;
        while (cpu < CPU_SETSIZE && !CPU_ISSET(cpu, &m_saved)) {
            ++cpu;
        }
        CPU_ZERO(&m_one);
        CPU_SET(cpu, &m_one);
        for (int i = 0; i < kThreads; ++i) {
            m_threads.emplace_back([this] {
                pthread_setaffinity_np(pthread_self(), sizeof m_one, &m_one);
                ++m_started;
                volatile uint64_t sink = 0;
                while (!m_stop.load(std::memory_order_relaxed)) {
                    sink = sink + 1;
                }
            });
        }
        while (m_started.load() < kThreads) {
            std::this_thread::yield();
        }
        m_pinned = pthread_setaffinity_np(pthread_self(), sizeof m_one, &m_one) == 0;
    }
    ~CpuCrowd() {
        pthread_setaffinity_np(pthread_self(), sizeof m_saved, &m_saved);
        m_stop = true;
        for (std::thread& thread : m_threads) {
            thread.join();
        }
    }
    bool pinned() const { return m_pinned; }

private:
    cpu_set_t m_saved{};
    cpu_set_t m_one{};
    std::vector<std::thread> m_threads;
    std::atomic<int> m_started{0};
    std::atomic<bool> m_stop{false};
    bool m_pinned = false;
};

struct StallCase {
    const char* name;
    std::function<void()> job;
    bool caught;
};

TEST(GuiStallDetectorTest, CatchesHeldThreadNotWaitsForCpuOrInput) {
    // Each job runs in an event's delivery, watched by the test program's detector (deliveries)
    // and by one filtering the application's events as in the client (all busy time): a
    // 400-ms sleep and 400 ms of computing (CPU time, however loaded the machine) are caught with
    // what was delivered; 60 ms of computing on a CPU shared with 8 busy threads (over 300 ms on
    // the wall) and a modal dialog waiting 600 ms for input are not.
    int64_t starvedWallMs = 0;
    const StallCase cases[] = {
        {"sleep", [] { std::this_thread::sleep_for(std::chrono::milliseconds(400)); }, true},
        {"compute", [] { computeFor(400, CLOCK_THREAD_CPUTIME_ID); }, true},
        {"starved",
         [&] {
             CpuCrowd crowd;
             ASSERT_TRUE(crowd.pinned());
             const int64_t start = msOf(CLOCK_MONOTONIC);
             computeFor(60, CLOCK_THREAD_CPUTIME_ID);
             starvedWallMs = msOf(CLOCK_MONOTONIC) - start;
         },
         false},
        {"modal",
         [] {
             QDialog dialog;
             auto* layout = new QVBoxLayout(&dialog);
             layout->addWidget(new QLabel(QStringLiteral("waiting for the user"), &dialog));
             dialog.resize(240, 80);
             QTimer::singleShot(300, &dialog, [&] {
                 testenv::saveShot(testenv::grabWidget(&dialog), QStringLiteral("modal"));
             });
             QTimer::singleShot(600, &dialog, &QDialog::accept);
             dialog.exec();
         },
         false},
    };
    ASSERT_NE(testenv::guiStallDetector(), nullptr);
    for (const StallCase& c : cases) {
        SCOPED_TRACE(c.name);
        testenv::takeGuiStalls();
        GuiStallDetector filtering(GuiStallDetector::Mode::AllBusy);
        // It judges from the loop's first wait for input on, as the client's does after its
        // start.
        QEventLoop firstWait;
        QTimer::singleShot(20, &firstWait, &QEventLoop::quit);
        firstWait.exec();
        const QString name = QStringLiteral("worker-") + QLatin1String(c.name);
        ASSERT_TRUE(deliver(name, c.job)) << "the job was never delivered";
        const std::vector<std::pair<const char*, std::vector<GuiStall>>> seen = {
            {"deliveries", testenv::takeGuiStalls()}, {"all busy", filtering.takeStalls()}};
        for (const auto& [mode, stalls] : seen) {
            SCOPED_TRACE(mode);
            std::string texts;
            for (const GuiStall& stall : stalls) {
                texts += GuiStallDetector::describe(stall).toStdString() + "\n";
            }
            std::printf("%s, %s: %s", c.name, mode, texts.empty() ? "no stall\n" : texts.c_str());
            if (!c.caught) {
                EXPECT_TRUE(stalls.empty()) << texts;
                continue;
            }
            ASSERT_EQ(stalls.size(), 1u) << texts;
            // A loaded machine may keep the thread from its CPU a little after the sleep.
            EXPECT_GE(stalls[0].ms, 300) << texts;
            EXPECT_LE(stalls[0].ms, stalls[0].wallMs);
            EXPECT_NE(stalls[0].what.indexOf(QStringLiteral("User to StallWorker \"") + name +
                                             QLatin1Char('"')),
                      -1)
                << texts;
        }
    }
    std::printf("starved: 60 ms of computing took %lld ms on the wall\n",
                static_cast<long long>(starvedWallMs));
    // Otherwise the starved case proved nothing.
    EXPECT_GE(starvedWallMs, 300) << "the crowd did not hold the thread from its CPU";
}

// Run by the next test in a process of its own, never directly.
TEST(GuiStallDetectorTest, ClientsWindDownAfterItsEventLoopIsNoStall) {
    // In the client's mode all busy time counts, also between events: 400 ms of work after an
    // event is a stall while the event loop runs, and none once the loop has ended (the
    // windows are closed by then and the program winds down).
    for (const bool loopEnded : {false, true}) {
        SCOPED_TRACE(loopEnded ? "after the loop's end" : "while the loop runs");
        GuiStallDetector filtering(GuiStallDetector::Mode::AllBusy);
        QEventLoop firstWait;
        QTimer::singleShot(20, &firstWait, &QEventLoop::quit);
        firstWait.exec();
        if (loopEnded) {
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
            QCoreApplication::exec();
        }
        ASSERT_TRUE(deliver(QStringLiteral("worker-before"), [] {}));
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        ASSERT_TRUE(deliver(QStringLiteral("worker-after"), [] {}));
        const std::vector<GuiStall> stalls = filtering.takeStalls();
        std::string texts;
        for (const GuiStall& stall : stalls) {
            texts += GuiStallDetector::describe(stall).toStdString() + "\n";
        }
        if (loopEnded) {
            EXPECT_TRUE(stalls.empty()) << texts;
        } else {
            ASSERT_EQ(stalls.size(), 1u) << texts;
            EXPECT_GE(stalls[0].ms, 300) << texts;
        }
    }
}

TEST(GuiStallChild, DISABLED_Unallowed) {
    deliver(QStringLiteral("child-worker"),
            [] { std::this_thread::sleep_for(std::chrono::milliseconds(400)); });
}

TEST(GuiStallChild, DISABLED_Allowed) {
    testenv::allowStall(5000, "a test of the allowance");
    deliver(QStringLiteral("child-worker"),
            [] { std::this_thread::sleep_for(std::chrono::milliseconds(400)); });
}

std::string selfPath() {
    char path[4096];
    const ssize_t got = readlink("/proc/self/exe", path, sizeof path - 1);
    return got > 0 ? std::string(path, static_cast<size_t>(got)) : std::string();
}

TEST(GuiStallDetectorTest, StallFailsTheTestUnlessAllowedOrReportOnly) {
    // The test program's check: a test whose handler held the GUI thread 400 ms fails and
    // prints the stall; with an allowance it passes and prints the reason; with
    // ZORVA_STALL_REPORT_ONLY=1 it passes and still prints the stall.
    const struct {
        const char* test;
        const char* reportOnly;
        int exitCode;
        std::vector<std::string> says;
        // ZORVA_STALL_STACKS=1 and what the standard error must then say.
        bool stacks = false;
        std::vector<std::string> errSays = {};
    } cases[] = {
        {"Unallowed",
         "0",
         1,
         {"[ STALL    ] GuiStallChild.DISABLED_Unallowed: ",
          "delivering User to StallWorker \"child-worker\"", "the GUI thread stalled over 200 ms",
          "[  FAILED  ] GuiStallChild.DISABLED_Unallowed"}},
        {"Allowed",
         "0",
         0,
         {"[ STALL OK ] GuiStallChild.DISABLED_Allowed: ", "allowed: a test of the allowance",
          "[       OK ] GuiStallChild.DISABLED_Allowed"}},
        {"Unallowed",
         "1",
         0,
         {"[ STALL    ] GuiStallChild.DISABLED_Unallowed: ",
          "[       OK ] GuiStallChild.DISABLED_Unallowed"}},
        // The GUI thread's stack, taken while it was held, shows where: in the sleep.
        {"Unallowed",
         "1",
         0,
         {"[ STALL    ] GuiStallChild.DISABLED_Unallowed: "},
         true,
         {"stall detector: ", "delivering User to StallWorker \"child-worker\"", "  stack at ",
          "nanosleep"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.test) + " report-only " + c.reportOnly);
        const testenv::ProcessResult run =
            testenv::runProcess({"env", std::string("ZORVA_STALL_REPORT_ONLY=") + c.reportOnly,
                                 std::string("ZORVA_STALL_STACKS=") + (c.stacks ? "1" : "0"),
                                 selfPath(), "--gtest_also_run_disabled_tests",
                                 std::string("--gtest_filter=GuiStallChild.DISABLED_") + c.test},
                                {}, 120000);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
        for (const std::string& text : c.says) {
            EXPECT_NE(run.out.find(text), std::string::npos) << text << "\nin:\n" << run.out;
        }
        for (const std::string& text : c.errSays) {
            EXPECT_NE(run.err.find(text), std::string::npos) << text << "\nin:\n" << run.err;
        }
        if (!c.stacks) {
            EXPECT_EQ(run.err.find("  stack at "), std::string::npos) << run.err;
        }
    }
}

}  // namespace

#include "gui_stall_detector_test.moc"
