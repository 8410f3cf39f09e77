// The GUI stall detector: what it catches (a handler that sleeps or computes, one whose long
// freeze is cut by events it sends, a product delivery run from a timer, a test body that calls
// the product directly), what it lets be (a thread that only waited for a CPU, a modal dialog
// waiting for input, a test's own pauses), in both of its modes; and the test programs' check
// built on it (a stall fails the test unless a row naming the product object or the test's call
// allows it, with the reason printed; a row naming a kind of event or a Qt class is refused;
// report-only on request).
#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QEventLoop>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <mutex>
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

extern "C" void stallsampleCallWithoutUnwindTables(void (*inner)(void));

// Stands for a product function whose known wait an allowance names.
namespace stallsample {
__attribute__((noinline)) void waitForTheEngine() {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
}
__attribute__((noinline)) void waitInsideTheEngine() {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
}
// Stands for a product function that waits, then calls into a library whose frames cannot be
// unwound and waits there too.
__attribute__((noinline)) void showThePage() {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    stallsampleCallWithoutUnwindTables(&waitInsideTheEngine);
}
// Stands for a product function that opens a dialog: its loop runs `inside` and waits.
__attribute__((noinline)) void openDialog(const std::function<void()>& inside) {
    QEventLoop loop;
    QTimer::singleShot(20, &loop, [&] {
        inside();
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
    });
    loop.exec();
}
}  // namespace stallsample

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

// Lets the event loop wait for input a moment: both detectors end the stretch before it.
void waitForInput(int ms = 20) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the job in an event loop as the product's handlers run: posted to a worker of this name,
// or (viaTimer) from a timer's timeout that sends it to the worker, and lets the loop wait for
// input again after it.
bool deliver(const QString& name, const std::function<void()>& job, bool viaTimer = false) {
    StallWorker worker;
    worker.setObjectName(name);
    worker.job = job;
    QEventLoop loop;
    QTimer timer;
    timer.setObjectName(QStringLiteral("test-timer"));
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &worker, [&] {
        QEvent event(QEvent::User);
        QCoreApplication::sendEvent(&worker, &event);
        loop.quit();
    });
    if (viaTimer) {
        timer.start(0);
    } else {
        QTimer::singleShot(0, &loop, [&] {
            QEvent event(QEvent::User);
            QCoreApplication::sendEvent(&worker, &event);
            loop.quit();
        });
    }
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    waitForInput();
    return worker.done;
}

// Stands for a product object that gets events from a handler, as a child widget that is hidden
// or deleted does.
class Child : public QObject {
public:
    int seen = 0;

protected:
    bool event(QEvent* event) override {
        if (event->type() == QEvent::User + 1) {
            ++seen;
            return true;
        }
        return QObject::event(event);
    }
};

// A product call that blocks on a condition for `ms`, as a wait for another thread does.
void blockFor(int ms) {
    std::mutex mutex;
    std::condition_variable never;
    std::unique_lock<std::mutex> lock(mutex);
    never.wait_for(lock, std::chrono::milliseconds(ms), [] { return false; });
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
    // The least it must be caught as, and whether a timer's timeout runs it.
    int64_t minMs = 300;
    bool viaTimer = false;
};

TEST(GuiStallDetectorTest, CatchesHeldThreadNotWaitsForCpuOrInput) {
    // Each job runs in an event's delivery, watched by the test program's detector (deliveries)
    // and by one hooked into Qt's delivery entry as in the client (all busy time): a 400-ms sleep
    // and 400 ms of computing (CPU time, however loaded the machine) are caught with what was
    // delivered; so are twelve 150-ms waits with an event sent to a child between them (one
    // freeze of 1.8 s, not twelve short ones), and a 400-ms wait of a product delivery that a
    // timer's timeout sends, named by the worker, not by the timer around it. 60 ms of
    // computing on a CPU shared with 8 busy threads (over 300 ms on the wall) and a modal dialog
    // waiting 600 ms for input are not.
    int64_t starvedWallMs = 0;
    Child child;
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
        {"nested",
         [&] {
             for (int i = 0; i < 12; ++i) {
                 std::this_thread::sleep_for(std::chrono::milliseconds(150));
                 QEvent sent(static_cast<QEvent::Type>(QEvent::User + 1));
                 QCoreApplication::sendEvent(&child, &sent);
             }
         },
         true, 1500},
        {"timer", [] { blockFor(400); }, true, 300, true},
    };
    ASSERT_NE(testenv::guiStallDetector(), nullptr);
    for (const StallCase& c : cases) {
        SCOPED_TRACE(c.name);
        testenv::takeGuiStalls();
        GuiStallDetector filtering(GuiStallDetector::Mode::AllBusy);
        // It judges from the loop's first wait for input on, as the client's does after its
        // start.
        waitForInput();
        const QString name = QStringLiteral("worker-") + QLatin1String(c.name);
        ASSERT_TRUE(deliver(name, c.job, c.viaTimer)) << "the job was never delivered";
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
            EXPECT_GE(stalls[0].ms, c.minMs) << texts;
            EXPECT_LE(stalls[0].ms, stalls[0].wallMs);
            ASSERT_FALSE(stalls[0].parts.empty()) << texts;
            // The worker held it, whatever ran around it: it is the part named first.
            const GuiStall::Part& first = stalls[0].parts.front();
            EXPECT_EQ(first.what.indexOf(QStringLiteral("User to StallWorker \"") + name +
                                         QLatin1Char('"')),
                      0)
                << texts;
            EXPECT_TRUE(first.names.contains(name)) << texts;
            EXPECT_TRUE(first.names.contains(QStringLiteral("StallWorker"))) << texts;
            // Only the worker's name or class covers it: a row for the test's timer is taken but
            // covers nothing, and rows for Qt's timer class or the kind of event are refused.
            testenv::StallAllowances rows;
            EXPECT_EQ(rows.allow(5000, "the timer", "test-timer"), "");
            EXPECT_NE(rows.allow(5000, "the timer", "QTimer"), "");
            EXPECT_NE(rows.allow(5000, "the timer", "Timer"), "");
            EXPECT_NE(rows.allow(5000, "the timer", "Timer to QTimer"), "");
            EXPECT_TRUE(rows.reasonsFor(stalls[0]).empty()) << texts;
            EXPECT_EQ(rows.allow(5000, "the worker", name.toStdString()), "");
            const std::vector<std::string> reasons = rows.reasonsFor(stalls[0]);
            EXPECT_NE(std::find(reasons.begin(), reasons.end(), "the worker"), reasons.end())
                << texts;
            // A row whose bound it outgrew covers it no more.
            testenv::StallAllowances tight;
            EXPECT_EQ(tight.allow(first.ms - 1, "too tight", "StallWorker"), "");
            EXPECT_TRUE(tight.reasonsFor(stalls[0]).empty()) << texts;
        }
    }
    EXPECT_EQ(child.seen, 12) << "the nested job sent its events";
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

// Held long enough that the watchdog takes the stack while the thread sleeps, however busy the
// machine keeps it and the thread from running.
TEST(GuiStallChild, DISABLED_UnallowedLong) {
    deliver(QStringLiteral("child-worker"),
            [] { std::this_thread::sleep_for(std::chrono::milliseconds(2000)); });
}

TEST(GuiStallChild, DISABLED_Allowed) {
    testenv::allowStall(5000, "a test of the allowance", "child-worker");
    deliver(QStringLiteral("child-worker"),
            [] { std::this_thread::sleep_for(std::chrono::milliseconds(400)); });
}

// A row may name the product function that held the thread: it is on every stack taken.
TEST(GuiStallChild, DISABLED_FunctionAllowed) {
    testenv::allowStall(5000, "a test of a function's allowance", "stallsample::waitForTheEngine");
    deliver(QStringLiteral("child-worker"), [] { stallsample::waitForTheEngine(); });
}

// The stacks taken inside the library that cannot be unwound say nothing: the row naming the
// product function, which every other stack shows, covers the stall.
TEST(GuiStallChild, DISABLED_FunctionAllowedPastAShortStack) {
    testenv::allowStall(5000, "a test of a function's allowance", "stallsample::showThePage");
    deliver(QStringLiteral("child-worker"), [] { stallsample::showThePage(); });
}

// The product function that opened a dialog's loop does not hold the thread while a handler
// inside that loop does: a row naming it covers nothing there.
TEST(GuiStallChild, DISABLED_LoopOpenerNotNamed) {
    testenv::allowStall(5000, "a test of a loop's opener", "stallsample::openDialog");
    deliver(QStringLiteral("opener"), [] {
        stallsample::openDialog([] {
            StallWorker inner;
            inner.setObjectName(QStringLiteral("child-worker"));
            inner.job = [] { std::this_thread::sleep_for(std::chrono::milliseconds(400)); };
            QEvent event(QEvent::User);
            QCoreApplication::sendEvent(&inner, &event);
        });
    });
}

// One handler holds the thread 1.8 s in twelve waits, sending an event to a child between two.
TEST(GuiStallChild, DISABLED_NestedSends) {
    Child child;
    deliver(QStringLiteral("child-worker"), [&] {
        for (int i = 0; i < 12; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            QEvent sent(static_cast<QEvent::Type>(QEvent::User + 1));
            QCoreApplication::sendEvent(&child, &sent);
        }
    });
}

// A product delivery that a timer's timeout runs: rows naming the timer's kind of event or Qt's
// timer class are refused, and one naming the test's timer does not cover the product.
TEST(GuiStallChild, DISABLED_TimerRunsProduct) {
    testenv::allowStall(5000, "the test's timer driving the dialogs", "Timer");
    testenv::allowStall(5000, "the test's timer driving the dialogs", "QTimer");
    testenv::allowStall(5000, "the test's timer driving the dialogs", "test-timer");
    deliver(
        QStringLiteral("product"), [] { blockFor(400); }, true);
}

// The test's body calls the product on the GUI thread, outside any event: a call that blocks
// 400 ms, and one that computes 400 ms.
TEST(GuiStallChild, DISABLED_BodyCallsProduct) {
    blockFor(400);
    QTest::qWait(50);
    computeFor(400, CLOCK_THREAD_CPUTIME_ID);
}

// The same call inside a named scope, allowed by that name.
TEST(GuiStallChild, DISABLED_ScopeAllowed) {
    testenv::allowStall(5000, "a test of a scope's allowance", "ProductWall::Release");
    const testenv::GuiStallDetector::Scope call(testenv::guiStallDetector(),
                                                "ProductWall::Release");
    blockFor(400);
}

// The test sends four events in a row, each held 150 ms by its handler: the test's code runs
// between them, so none is a stall, where one handler's four waits would be.
TEST(GuiStallChild, DISABLED_BodySendsOneByOne) {
    StallWorker worker;
    worker.setObjectName(QStringLiteral("child-worker"));
    worker.job = [] { std::this_thread::sleep_for(std::chrono::milliseconds(150)); };
    for (int i = 0; i < 4; ++i) {
        QEvent event(QEvent::User);
        QCoreApplication::sendEvent(&worker, &event);
    }
}

// The test's body holds the thread 150 ms, then makes four named calls in a row, each held
// 150 ms: judged one by one and apart from the code before them, none is a stall; the same four
// calls in one named call are one.
TEST(GuiStallChild, DISABLED_BodyCallsOneByOne) {
    blockFor(150);
    for (int i = 0; i < 4; ++i) {
        const testenv::ProductCall call("ProductWall::Place");
        blockFor(150);
    }
}
TEST(GuiStallChild, DISABLED_BodyCallsInOne) {
    const testenv::ProductCall call("ProductWall::PlaceAll");
    for (int i = 0; i < 4; ++i) {
        blockFor(150);
    }
}

// A test's own pauses, 600 ms each: QTest::qWait and qWaitFor, a sleep, a poll every
// millisecond, and a modal loop; short product calls between them add to none.
TEST(GuiStallChild, DISABLED_BodyPauses) {
    QTest::qWait(600);
    computeFor(20, CLOCK_THREAD_CPUTIME_ID);
    EXPECT_FALSE(QTest::qWaitFor([] { return false; }, 600));
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    computeFor(20, CLOCK_THREAD_CPUTIME_ID);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
    while (std::chrono::steady_clock::now() < until) {
        computeFor(0, CLOCK_THREAD_CPUTIME_ID);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    waitForInput(600);
}

std::string selfPath() {
    char path[4096];
    const ssize_t got = readlink("/proc/self/exe", path, sizeof path - 1);
    return got > 0 ? std::string(path, static_cast<size_t>(got)) : std::string();
}

TEST(GuiStallDetectorTest, StallFailsTheTestUnlessAllowedOrReportOnly) {
    // The test program's check: a test whose handler held the GUI thread 400 ms fails and
    // prints the stall; with a row naming the worker it passes and prints the reason; with
    // ZORVA_STALL_REPORT_ONLY=1 it passes and still prints the stall. A handler's 1.8 s in waits
    // cut by events it sends is one stall; a product delivery run by a timer is not covered by
    // rows naming the timer (those naming its kind of event or class are refused); a test
    // body's direct calls are stalls too, unless a row names the scope around them; its own
    // pauses are none, and neither are events it sends one by one, each held less than the
    // threshold.
    const struct {
        const char* test;
        const char* reportOnly;
        int exitCode;
        std::vector<std::string> says;
        // ZORVA_STALL_STACKS=1 and what the standard error must then say.
        bool stacks = false;
        std::vector<std::string> errSays = {};
        // What the output must not say.
        std::vector<std::string> never = {};
        // ZORVA_STALL_FAIL_MS ("" for none: the threshold).
        const char* failMs = "";
    } cases[] = {
        {"Unallowed",
         "0",
         1,
         {"[ STALL    ] GuiStallChild.DISABLED_Unallowed: ",
          "in User to StallWorker \"child-worker\"", "the GUI thread stalled over 200 ms",
          "[  FAILED  ] GuiStallChild.DISABLED_Unallowed"}},
        {"Allowed",
         "0",
         0,
         {"[ STALL OK ] this test allows stalls up to 5000 ms held by child-worker: ",
          "[ STALL OK ] GuiStallChild.DISABLED_Allowed: ", "allowed: a test of the allowance",
          "[       OK ] GuiStallChild.DISABLED_Allowed"}},
        {"Unallowed",
         "1",
         0,
         {"[ STALL    ] GuiStallChild.DISABLED_Unallowed: ",
          "[       OK ] GuiStallChild.DISABLED_Unallowed"}},
        // The GUI thread's stack, taken while it was held, shows where: in the sleep.
        {"UnallowedLong",
         "1",
         0,
         {"[ STALL    ] GuiStallChild.DISABLED_UnallowedLong: "},
         true,
         {"stall detector: ", "in User to StallWorker \"child-worker\"", "  stack at ",
          "nanosleep"}},
        // One stall of about 1.8 s, not twelve of 150 ms that pass.
        {"NestedSends",
         "0",
         1,
         {"[ STALL    ] GuiStallChild.DISABLED_NestedSends: 1",
          "in User to StallWorker \"child-worker\"",
          "[  FAILED  ] GuiStallChild.DISABLED_NestedSends"}},
        {"TimerRunsProduct",
         "0",
         1,
         {"a stall allowance refused: \"Timer\" is a kind of event",
          "a stall allowance refused: \"QTimer\" is a Qt class",
          "[ STALL OK ] this test allows stalls up to 5000 ms held by test-timer: ",
          "[ STALL    ] GuiStallChild.DISABLED_TimerRunsProduct: ",
          "in User to StallWorker \"product\"",
          "[  FAILED  ] GuiStallChild.DISABLED_TimerRunsProduct"},
         false,
         {},
         {"[ STALL OK ] GuiStallChild.DISABLED_TimerRunsProduct: "}},
        {"BodyCallsProduct",
         "0",
         1,
         {"[ STALL    ] GuiStallChild.DISABLED_BodyCallsProduct: ",
          "in the test body (the product called outside any event)",
          "[  FAILED  ] GuiStallChild.DISABLED_BodyCallsProduct"}},
        {"FunctionAllowed",
         "0",
         0,
         {"[ STALL OK ] GuiStallChild.DISABLED_FunctionAllowed: ",
          "in User to StallWorker \"child-worker\" in ",
          "allowed: a test of a function's allowance",
          "[       OK ] GuiStallChild.DISABLED_FunctionAllowed"}},
        {"FunctionAllowedPastAShortStack",
         "0",
         0,
         {"[ STALL OK ] GuiStallChild.DISABLED_FunctionAllowedPastAShortStack: ",
          "in User to StallWorker \"child-worker\" in stallsample::showThePage",
          "allowed: a test of a function's allowance",
          "[       OK ] GuiStallChild.DISABLED_FunctionAllowedPastAShortStack"}},
        {"LoopOpenerNotNamed",
         "0",
         1,
         {"[ STALL    ] GuiStallChild.DISABLED_LoopOpenerNotNamed: ",
          "[  FAILED  ] GuiStallChild.DISABLED_LoopOpenerNotNamed"},
         false,
         {},
         {"[ STALL OK ] GuiStallChild.DISABLED_LoopOpenerNotNamed: "}},
        {"ScopeAllowed",
         "0",
         0,
         {"[ STALL OK ] GuiStallChild.DISABLED_ScopeAllowed: ",
          "in the test's call ProductWall::Release", "allowed: a test of a scope's allowance",
          "[       OK ] GuiStallChild.DISABLED_ScopeAllowed"}},
        {"BodyPauses",
         "0",
         0,
         {"[       OK ] GuiStallChild.DISABLED_BodyPauses"},
         false,
         {},
         {"[ STALL    ]", "[ STALL OK ] GuiStallChild"}},
        // A bound over the threshold: a stall under it is printed and passes, one over it
        // fails.
        {"Unallowed",
         "0",
         0,
         {"[ STALL    ] GuiStallChild.DISABLED_Unallowed: ",
          "[       OK ] GuiStallChild.DISABLED_Unallowed"},
         false,
         {},
         {"the GUI thread stalled"},
         "1000"},
        {"NestedSends",
         "0",
         1,
         {"[ STALL    ] GuiStallChild.DISABLED_NestedSends: 1",
          "the GUI thread stalled over 1000 ms", "[  FAILED  ] GuiStallChild.DISABLED_NestedSends"},
         false,
         {},
         {},
         "1000"},
        {"BodyCallsOneByOne",
         "0",
         0,
         {"[       OK ] GuiStallChild.DISABLED_BodyCallsOneByOne"},
         false,
         {},
         {"[ STALL    ]", "[ STALL OK ] GuiStallChild"}},
        {"BodyCallsInOne",
         "0",
         1,
         {"[ STALL    ] GuiStallChild.DISABLED_BodyCallsInOne: ",
          "in the test's call ProductWall::PlaceAll",
          "[  FAILED  ] GuiStallChild.DISABLED_BodyCallsInOne"}},
        {"BodySendsOneByOne",
         "0",
         0,
         {"[       OK ] GuiStallChild.DISABLED_BodySendsOneByOne"},
         false,
         {},
         {"[ STALL    ]", "[ STALL OK ] GuiStallChild"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.test) + " report-only " + c.reportOnly + " fail-ms " + c.failMs);
        const testenv::ProcessResult run =
            testenv::runProcess({"env", std::string("ZORVA_STALL_REPORT_ONLY=") + c.reportOnly,
                                 std::string("ZORVA_STALL_FAIL_MS=") + c.failMs,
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
        for (const std::string& text : c.never) {
            EXPECT_EQ(run.out.find(text), std::string::npos) << text << "\nin:\n" << run.out;
        }
        if (!c.stacks) {
            EXPECT_EQ(run.err.find("  stack at "), std::string::npos) << run.err;
        }
    }
}

}  // namespace

#include "gui_stall_detector_test.moc"
