#pragma once

// Watches the GUI thread for stalls: stretches in which it ran product code (delivered an event)
// without the event loop making progress, longer than a threshold. Time the thread spent
// runnable but waiting for a CPU is not held against it, so a loaded machine does not turn into
// false stalls: the kernel's per-thread run-queue wait is subtracted from each stretch.
//
// Two ways to learn when an event starts:
//  - Mode::Deliveries: the owner calls eventStarted()/eventFinished() around every delivery (a
//    QApplication subclass's notify() in the test programs). Only time inside a delivery
//    counts, so a test body that works between event loops is not taken for a stall.
//  - Mode::AllBusy: an application event filter sees each event start (in the client, where no
//    notify() can be overridden); every moment the dispatcher is not idle counts.
// In both, the time the dispatcher waits for input (aboutToBlock until awake or the next event,
// a modal dialog's nested loop included) is idle and never a stall. In AllBusy mode, nothing is
// judged once the application's event loop has ended (aboutToQuit): every path to that end has
// closed the windows, and the program winds down with none left to answer in.
//
// Qt-only (plus Linux' /proc), so that the probe plugin loaded into the client can carry it.
// Everything but the sampling thread runs on the GUI thread that constructed the detector.
#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class QEvent;

namespace testenv {

// One stall: how long the GUI thread ran without progress (wall time less the run-queue wait),
// the wall time and the wait it was computed from, and what was being delivered.
struct GuiStall {
    int64_t ms = 0;
    int64_t wallMs = 0;
    int64_t waitMs = 0;
    QString what;
};

class GuiStallDetector : public QObject {
public:
    enum class Mode { Deliveries, AllBusy };
    static constexpr int64_t kThresholdMs = 200;

    // Made on the GUI thread, after the application object: it attaches to that thread's event
    // dispatcher and, in AllBusy mode, filters the application's events.
    explicit GuiStallDetector(Mode mode);
    ~GuiStallDetector() override;
    GuiStallDetector(const GuiStallDetector&) = delete;
    GuiStallDetector& operator=(const GuiStallDetector&) = delete;

    // Mode::AllBusy judges nothing before the event loop first waits for input: the program's
    // start, before it has a window to answer in, is not a stall.
    // Mode::Deliveries: around each delivery on any thread (others are ignored).
    void eventStarted(QObject* receiver, const QEvent* event);
    void eventFinished();

    // A stretch of test code on the GUI thread (the probe answering a request) that is not the
    // product's time; nests.
    class Excluded {
    public:
        explicit Excluded(GuiStallDetector* detector);
        ~Excluded();
        Excluded(const Excluded&) = delete;
        Excluded& operator=(const Excluded&) = delete;

    private:
        GuiStallDetector* m_detector;
    };

    // The stalls recorded since the last call (and forgets them).
    std::vector<GuiStall> takeStalls();

    // The text of one stall for a log or a test's output.
    static QString describe(const GuiStall& stall);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Delivery {
        int type = 0;
        const char* cls = nullptr;
        QString name;
        const char* parentCls = nullptr;
    };
    struct Sample {
        int64_t ns = 0;
        int64_t runDelayNs = 0;
    };

    bool onGuiThread() const;
    bool busy() const;
    // A change of state: ends the stretch since the last one, judging it when it was busy.
    void progress();
    void judge(int64_t startNs, int64_t endNs);
    int64_t runDelayNs() const;
    int64_t runDelayAt(int64_t ns);
    void sampleLoop();
    void sampleStack(int64_t now, int64_t start);
    void setBusy(bool busy) {
        m_busy = busy;
        m_busyNow.store(busy);
    }
    QString deliveryText() const;
    void aboutToBlock();
    void awake();

    const Mode m_mode;
    const std::thread::id m_guiThread;
    int m_schedstat = -1;

    // GUI thread only.
    std::vector<Delivery> m_deliveries;
    int m_excluded = 0;
    bool m_idle = false;
    bool m_busy = false;
    bool m_started = false;
    bool m_ended = false;
    int64_t m_lastNs = 0;

    // The watchdog's samples of the GUI thread's run-queue wait, the oldest kept being the
    // last one at or before the start of the current stretch.
    std::atomic<int64_t> m_stretchStartNs{0};
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::deque<Sample> m_samples;
    std::vector<GuiStall> m_stalls;
    std::thread m_sampler;
    // Stacks of a long stretch (ZORVA_STALL_STACKS=1), under m_mutex.
    int m_guiTid = 0;
    std::atomic<bool> m_busyNow{false};
    int64_t m_stacksStretch = 0;
    int64_t m_lastStackNs = 0;
    int m_stackCount = 0;
    std::string m_stacks;
};

// The stalls a test declared it may have, each with its reason.
class StallAllowances {
public:
    // Stalls up to `ms` long; when `delivering` is given, only those whose description of
    // what was delivered contains it.
    void allow(int64_t ms, std::string reason, std::string delivering = std::string()) {
        m_allowed.push_back({ms, std::move(reason), std::move(delivering)});
    }
    // The reason of the tightest allowance that covers this stall; null when none does.
    const std::string* reasonFor(const GuiStall& stall) const;
    void clear() { m_allowed.clear(); }

private:
    struct Allowance {
        int64_t ms;
        std::string reason;
        std::string delivering;
    };
    std::vector<Allowance> m_allowed;
};

// ZORVA_STALL_REPORT_ONLY=1: stalls are printed but fail no test.
bool stallsReportOnly();

// The detector of the test program (null where no Qt test main made one).
GuiStallDetector* guiStallDetector();
// The stalls recorded so far in the running test, taken away from the check at its end (for
// tests that provoke stalls on purpose).
std::vector<GuiStall> takeGuiStalls();
// Lets the running test pass with stalls up to `ms` long (only those delivering something whose
// description contains `delivering`, when given); the reason is printed with each stall it lets
// pass.
void allowStall(int64_t ms, const char* reason, const char* delivering = "");
// The allowance of tests that paint through OpenGL widgets: under Xvfb, Mesa's software OpenGL
// compiles each new program's shaders and rasterises on the GUI thread.
void allowSoftwareGlStalls();

}  // namespace testenv
