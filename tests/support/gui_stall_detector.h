#pragma once

// Watches the GUI thread for stalls: stretches in which it ran product code without returning to
// its event loop's wait, longer than a threshold. Time the thread spent runnable but waiting for
// a CPU is not held against it, so a loaded machine does not turn into false stalls: the kernel's
// per-thread run-queue wait is subtracted from each stretch.
//
// A stretch runs from the first moment the thread is busy after being idle to its next idle
// moment, whatever it delivers meanwhile: events sent synchronously inside a handler (Qt sends
// them when a handler shows, hides or deletes a widget) and the end of one event followed at once
// by the next in the same turn of the loop do not cut it. In a test's body, the end of an
// outermost delivery or Scope does, and so does a Scope's start: the test's own code runs next
// or ran before, and the test sends its clicks, pumps its events and makes its named calls one
// at a time. Idle is:
//  - the dispatcher's wait for input (aboutToBlock until awake or the next event), a nested
//    loop's (a modal dialog, QEventLoop::exec) included;
//  - time set aside as the test's own (Excluded: screenshots, the e2e probe answering);
//  - in a test program, a test's own pause: the thread asleep (nanosleep, clock_nanosleep) in a
//    test body while no delivery to a product object runs in the stretch, as QTest::qWait,
//    qWaitFor and a test's sleep do, in the body or in the test's own timer answering a dialog.
//    The watchdog thread tells these from the kernel's record of the thread's current system
//    call: the GUI thread cannot see itself asleep. A product function that naps (rather than
//    blocks on a lock, a condition, a join or I/O, or computes) is seen when a product object's
//    event runs it, not when the test calls it directly or a receiverless timer runs it.
//
// Two ways to learn what the thread delivers:
//  - Mode::Deliveries: the owner calls eventStarted()/eventFinished() around every delivery (a
//    QApplication subclass's notify() in the test programs). The thread is watched inside
//    deliveries always, and in a test's body (watchBody()) too: a test that calls the product
//    directly on the GUI thread holds it as much as a handler does.
//  - Mode::AllBusy: in the client, where no notify() can be overridden, the detector hooks Qt's
//    delivery entry itself (QInternal's event-notify callback, which runs before each delivery;
//    it runs the delivery inside it to learn its end). Every moment the thread is not idle
//    counts, from the loop's first wait for input until the application's event loop has ended
//    (aboutToQuit): every path to that end has closed the windows, and the program winds down
//    with none left to answer in.
//
// What held a stall is told in parts, by holder: at each moment, the outermost delivery that
// started within the stretch and belongs to a product object (its receiver or an ancestor of
// it is of a product class, not one of Qt's), else the outermost one that started within it,
// else the innermost one running (resumed after a nested loop), else a named Scope the test
// opened around its own call, else the test body or the dispatcher itself. While a stretch runs
// long the watchdog takes the thread's stack every 250 ms: the product functions on every stack
// taken in a part's time name it too (the innermost is shown). Allowances name a product object
// (class or object name), a product function or a scope, never a kind of event, a Qt class or
// the test's own code.
//
// Qt-only (plus Linux' /proc and libdl), so that the probe plugin loaded into the client can
// carry it. Everything but the sampling thread runs on the GUI thread that constructed the
// detector.
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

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

// One stall: how long the GUI thread ran without returning to its loop (wall time less the
// run-queue wait), the wall time and the wait it was computed from, and what held it.
struct GuiStall {
    // One holder's share of the stall.
    struct Part {
        int64_t ms = 0;
        QString what;
        // The names an allowance may give for it: product classes and object names of the
        // receiver up to its product owner, or the scope's name.
        QStringList names;
    };
    int64_t ms = 0;
    int64_t wallMs = 0;
    int64_t waitMs = 0;
    // The parts, longest first, as one text.
    QString what;
    std::vector<Part> parts;
};

class GuiStallDetector : public QObject {
public:
    enum class Mode { Deliveries, AllBusy };
    static constexpr int64_t kThresholdMs = 200;

    // Made on the GUI thread, after the application object: it attaches to that thread's event
    // dispatcher and, in AllBusy mode, to Qt's delivery entry.
    explicit GuiStallDetector(Mode mode);
    ~GuiStallDetector() override;
    GuiStallDetector(const GuiStallDetector&) = delete;
    GuiStallDetector& operator=(const GuiStallDetector&) = delete;

    // Mode::Deliveries: around each delivery on any thread (others are ignored). Mode::AllBusy
    // calls them itself.
    void eventStarted(QObject* receiver, const QEvent* event);
    void eventFinished();

    // Mode::Deliveries: whether a test's body runs (its time outside deliveries counts).
    void watchBody(bool watched);

    // A stretch of test code on the GUI thread (the probe answering a request, a screenshot's
    // compression) that is not the product's time; nests.
    class Excluded {
    public:
        explicit Excluded(GuiStallDetector* detector);
        ~Excluded();
        Excluded(const Excluded&) = delete;
        Excluded& operator=(const Excluded&) = delete;

    private:
        GuiStallDetector* m_detector;
    };

    // A product call that a test makes directly on the GUI thread, named so that an allowance
    // can name it: the time of the call's own code is this scope's while it is open (events
    // the call delivers are judged by their own receivers). In a test's body the outermost
    // scope's start and end end the stretch, so calls made one by one are judged one by one,
    // as the product's events are, and apart from the test's code between them. Nests; null
    // detector: nothing.
    class Scope {
    public:
        Scope(GuiStallDetector* detector, const char* name);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        GuiStallDetector* m_detector;
    };

    // The stalls recorded since the last call (and forgets them); a stretch still running is
    // not among them.
    std::vector<GuiStall> takeStalls();

    // The text of one stall for a log or a test's output.
    static QString describe(const GuiStall& stall);

    // The watchdog's sampling period: a test's pause is seen to within it.
    static constexpr int64_t kSampleMs = 10;
    // The frames kept of each stack the watchdog takes.
    static constexpr int kMaxFrames = 1024;

private:
    // A delivery or a named scope on the GUI thread's stack.
    struct Entry {
        bool scope = false;
        // Of a product object: its receiver or an ancestor is of a product class.
        bool product = false;
        // The stretch it started in (0: none, it started while idle or unwatched).
        uint64_t stretch = 0;
        uint64_t serial = 0;
        // A delivery's receiver and event, told in words (text, names) only when it holds the
        // thread: `described`.
        const QObject* receiver = nullptr;
        int eventType = 0;
        bool described = false;
        QString text;
        QStringList names;
    };
    // A stretch of one holder's time.
    struct Interval {
        int64_t startNs = 0;
        int64_t endNs = 0;
        int holder = -1;
    };
    struct Holder {
        QString what;
        QStringList names;
        // How many deliveries run at and below its own (0: the body or a scope), which tells
        // the stack frames inside it.
        int deliveries = 0;
    };
    struct Sample {
        int64_t ns = 0;
        int64_t runDelayNs = 0;
    };
    // A pause of a test body that the watchdog saw: asleep at every sample from first to last.
    struct Pause {
        int64_t firstNs = 0;
        int64_t lastNs = 0;
    };
    struct Stack {
        int64_t ns = 0;
        int count = 0;
        void* frames[kMaxFrames];
        // The program's own functions on it (not the test harness's, nor Qt's or the standard
        // library's inline ones), innermost first, each with the number of Qt's delivery
        // entries below its frame.
        std::vector<std::pair<std::string, int>> functions;
        // Unwound down to main.
        bool whole = false;
    };

    bool onGuiThread() const;
    bool busy() const;
    // After any change of state: starts or ends the stretch and the holder's interval.
    void update();
    void endStretch(int64_t now);
    void closeInterval(int64_t now);
    // The holder's entry on the stack (-1: the body or the dispatcher).
    int holderIndex() const;
    int internHolder(int index);
    void judge(int64_t startNs, int64_t endNs);
    void judgeRun(int64_t startNs, int64_t endNs, int64_t delayEnd, bool last);
    int64_t runDelayNs() const;
    int64_t runDelayAt(int64_t ns) const;
    void sampleLoop();
    void samplePause(int64_t now);
    void sampleStack(int64_t now, int64_t since, std::unique_lock<std::mutex>& lock);
    static bool ownedByProduct(const QObject* receiver);
    static void describeEntry(Entry* entry);
    void pushEntry(Entry entry);
    void popEntry(bool scope);
    // In a test's body, after an outermost delivery or scope ended: the stretch ends with it.
    void endBodyStep();
    void aboutToBlock();
    void awake();
    static bool onNotify(void** data);

    const Mode m_mode;
    const std::thread::id m_guiThread;
    int m_schedstat = -1;
    int m_syscall = -1;

    // GUI thread only.
    std::vector<Entry> m_stack;
    int m_deliveries = 0;
    int m_excluded = 0;
    bool m_idle = false;
    bool m_body = false;
    bool m_started = false;
    bool m_ended = false;
    bool m_busy = false;
    uint64_t m_stretch = 0;
    uint64_t m_serial = 0;
    int64_t m_stretchStartNs = 0;
    int64_t m_intervalStartNs = 0;
    uint64_t m_intervalSerial = 0;
    int m_intervalHolder = -1;
    std::vector<Interval> m_intervals;
    std::vector<Holder> m_holders;
    QHash<QString, int> m_holderIndex;

    // Shared with the watchdog. The GUI thread bumps m_seq at each change of state, so that a
    // sample taken across one is dropped.
    std::atomic<uint64_t> m_seq{0};
    std::atomic<bool> m_busyNow{false};
    std::atomic<bool> m_pausable{false};
    std::atomic<int64_t> m_busySinceNs{0};
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    // Under m_mutex: the run-queue samples since the current stretch started (the oldest kept
    // being the last one at or before its start), the pauses seen in it, the stalls recorded,
    // and the stacks (ZORVA_STALL_STACKS=1) taken in it.
    std::deque<Sample> m_samples;
    std::vector<Pause> m_pauses;
    std::vector<GuiStall> m_stalls;
    std::vector<Stack> m_stacks;
    int64_t m_lastStackNs = 0;
    int m_guiTid = 0;
    std::thread m_sampler;
};

// The stalls a test declared it may have: each a row naming the product object (its class or
// object name) or the test's Scope that it covers, its bound and its reason.
class StallAllowances {
public:
    // Empty when the row is taken; else why not (a name that is a kind of event, a Qt class, or
    // none).
    std::string allow(int64_t ms, std::string reason, std::string covers);
    // The reasons of the rows that cover this stall: each part named by a row up to its bound
    // (the tightest such row), and what is left over no stall by itself. Empty when none do.
    std::vector<std::string> reasonsFor(const GuiStall& stall) const;
    // The rows, for the run's listing.
    std::vector<std::string> rows() const;
    void clear() { m_allowed.clear(); }

private:
    struct Allowance {
        int64_t ms;
        std::string reason;
        std::string covers;
    };
    std::vector<Allowance> m_allowed;
};

// Adds the rows every test and every client of the tests has (a store's file opened or closed,
// the walls' end), each naming the product call it covers.
void allowStanding(StallAllowances* allowances);

// Said once by a test program whose own code calls no product code (the end-to-end tests drive
// the client in its own process, which its own detector watches): its test bodies are then not
// watched, only what its event loop delivers. Called before the first test starts.
void testBodiesRunNoProductCode();
bool testBodiesWatched();

// ZORVA_STALL_REPORT_ONLY=1: stalls are printed but fail no test.
bool stallsReportOnly();
// The length from which an unallowed stall fails its test: ZORVA_STALL_FAIL_MS when it is over
// the threshold, else the threshold. A shorter one is still printed.
int64_t stallFailMs();

// The detector of the test program (null where no Qt test main made one).
GuiStallDetector* guiStallDetector();
// The stalls recorded so far in the running test, taken away from the check at its end (for
// tests that provoke stalls on purpose). The body's stretch running now is ended first.
std::vector<GuiStall> takeGuiStalls();
// Lets the running test pass with stalls up to `ms` long held by the product object (class or
// object name) or the test's Scope named `covers`; the reason is printed with each stall it lets
// pass. A name that is a kind of event or a Qt class fails the test.
void allowStall(int64_t ms, const char* reason, const char* covers);
// A product call that the running test makes directly on the GUI thread, named so that an
// allowance can name it (GuiStallDetector::Scope on the test program's detector).
class ProductCall : public GuiStallDetector::Scope {
public:
    explicit ProductCall(const char* name) : GuiStallDetector::Scope(guiStallDetector(), name) {}
};
// The allowance of tests that paint through the product's OpenGL widget: under Xvfb, Mesa's
// software OpenGL compiles each new program's shaders and rasterises on the GUI thread, inside
// the widget's own GL calls.
void allowSoftwareGlStalls();

}  // namespace testenv
