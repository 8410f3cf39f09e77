#include "gui_stall_detector.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QMetaEnum>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace testenv {

namespace {

constexpr int64_t kNsPerMs = 1000000;
// The watchdog's sampling period; it bounds how much run-queue wait next to a stretch's ends
// can be taken for part of it.
constexpr auto kSamplePeriod = std::chrono::milliseconds(10);

int64_t nowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

QString eventName(int type) {
    const char* key = QMetaEnum::fromType<QEvent::Type>().valueToKey(type);
    return key != nullptr ? QString::fromLatin1(key) : QStringLiteral("event %1").arg(type);
}

// ZORVA_STALL_STACKS=1: while a stretch runs long, the watchdog takes the GUI thread's stack
// every 250 ms (by a signal to it) and a stall prints them, to find what held it.
constexpr int kStackSignalOffset = 5;
constexpr int kMaxFrames = 48;
constexpr int kMaxStacks = 8;
void* g_frames[kMaxFrames];
std::atomic<int> g_frameCount{-1};

void takeStack(int) {
    const int saved = errno;
    g_frameCount.store(backtrace(g_frames, kMaxFrames));
    errno = saved;
}

bool stacksWanted() {
    static const bool wanted = qgetenv("ZORVA_STALL_STACKS") == "1";
    return wanted;
}

}  // namespace

GuiStallDetector::GuiStallDetector(Mode mode)
    : m_mode(mode), m_guiThread(std::this_thread::get_id()) {
    // The second field of the thread's schedstat is the time it waited on a run queue, in ns.
    const std::string path =
        "/proc/self/task/" + std::to_string(static_cast<long>(syscall(SYS_gettid))) + "/schedstat";
    m_schedstat = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_schedstat < 0) {
        std::fprintf(stderr, "stall detector: no %s, run-queue waits count as stalls\n",
                     path.c_str());
    }
    m_lastNs = nowNs();
    m_stretchStartNs.store(m_lastNs);
    m_samples.push_back({m_lastNs, runDelayNs()});
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance()) {
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this,
                &GuiStallDetector::aboutToBlock, Qt::DirectConnection);
        connect(dispatcher, &QAbstractEventDispatcher::awake, this, &GuiStallDetector::awake,
                Qt::DirectConnection);
    } else {
        std::fprintf(stderr, "stall detector: no event dispatcher, waits for input count\n");
    }
    m_started = m_mode == Mode::Deliveries;
    if (m_mode == Mode::AllBusy && QCoreApplication::instance() != nullptr) {
        QCoreApplication::instance()->installEventFilter(this);
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
                [this] {
                    progress();
                    m_ended = true;
                    setBusy(busy());
                },
                Qt::DirectConnection);
    }
    m_guiTid = static_cast<int>(syscall(SYS_gettid));
    if (stacksWanted()) {
        backtrace(g_frames, 1);  // loads the unwinder outside the handler
        struct sigaction action {};
        action.sa_handler = takeStack;
        action.sa_flags = SA_RESTART;
        sigaction(SIGRTMIN + kStackSignalOffset, &action, nullptr);
    }
    m_sampler = std::thread([this] { sampleLoop(); });
}

GuiStallDetector::~GuiStallDetector() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_sampler.join();
    if (m_schedstat >= 0) {
        close(m_schedstat);
    }
}

bool GuiStallDetector::onGuiThread() const {
    return std::this_thread::get_id() == m_guiThread;
}

bool GuiStallDetector::busy() const {
    if (!m_started || m_ended || m_idle || m_excluded > 0) {
        return false;
    }
    return m_mode == Mode::AllBusy || !m_deliveries.empty();
}

void GuiStallDetector::eventStarted(QObject* receiver, const QEvent* event) {
    if (!onGuiThread()) {
        return;
    }
    progress();
    Delivery delivery;
    delivery.type = static_cast<int>(event->type());
    if (receiver != nullptr) {
        delivery.cls = receiver->metaObject()->className();
        delivery.name = receiver->objectName();
        if (receiver->parent() != nullptr) {
            delivery.parentCls = receiver->parent()->metaObject()->className();
        }
    }
    if (m_mode == Mode::AllBusy) {
        // Without the ends, the last event that started is what runs.
        m_deliveries.clear();
    }
    m_deliveries.push_back(std::move(delivery));
    // An event delivered means the dispatcher is no longer waiting for input.
    m_idle = false;
    setBusy(busy());
}

void GuiStallDetector::eventFinished() {
    if (!onGuiThread() || m_deliveries.empty()) {
        return;
    }
    progress();
    m_deliveries.pop_back();
    setBusy(busy());
}

GuiStallDetector::Excluded::Excluded(GuiStallDetector* detector)
    : m_detector(detector != nullptr && detector->onGuiThread() ? detector : nullptr) {
    // Only the GUI thread's own time can be set aside; another thread's is never judged.
    if (m_detector != nullptr) {
        m_detector->progress();
        ++m_detector->m_excluded;
        m_detector->setBusy(m_detector->busy());
    }
}

GuiStallDetector::Excluded::~Excluded() {
    if (m_detector != nullptr) {
        m_detector->progress();
        --m_detector->m_excluded;
        m_detector->setBusy(m_detector->busy());
    }
}

bool GuiStallDetector::eventFilter(QObject* watched, QEvent* event) {
    eventStarted(watched, event);
    return false;
}

void GuiStallDetector::aboutToBlock() {
    progress();
    m_started = true;
    m_idle = true;
    setBusy(busy());
}

void GuiStallDetector::awake() {
    progress();
    m_idle = false;
    setBusy(busy());
}

void GuiStallDetector::progress() {
    const int64_t now = nowNs();
    // Only a stretch that could be a stall on its wall time alone is worth reading the
    // run-queue wait for.
    if (m_busy && now - m_lastNs > kThresholdMs * kNsPerMs) {
        judge(m_lastNs, now);
    }
    m_lastNs = now;
    m_stretchStartNs.store(now, std::memory_order_relaxed);
}

void GuiStallDetector::judge(int64_t startNs, int64_t endNs) {
    // Running again, the thread has had every wait of the stretch added to its count.
    const int64_t delayEnd = runDelayNs();
    std::lock_guard<std::mutex> lock(m_mutex);
    const int64_t delayStart = runDelayAt(startNs);
    GuiStall stall;
    stall.wallMs = (endNs - startNs) / kNsPerMs;
    stall.waitMs = std::max<int64_t>(0, delayEnd - delayStart) / kNsPerMs;
    stall.ms = std::max<int64_t>(0, stall.wallMs - stall.waitMs);
    if (stall.ms <= kThresholdMs) {
        return;
    }
    stall.what = deliveryText();
    m_stalls.push_back(stall);
    if (m_stacksStretch == startNs && !m_stacks.empty()) {
        std::fprintf(stderr, "stall detector: %s\n%s", describe(stall).toLocal8Bit().constData(),
                     m_stacks.c_str());
        std::fflush(stderr);
    }
    if (m_mode == Mode::AllBusy) {
        // A stall during the client's shutdown comes after its last request: the test reads
        // these lines from its standard error.
        std::fprintf(stderr, "zorva-stall: %s\n", describe(stall).toLocal8Bit().constData());
        std::fflush(stderr);
    }
}

int64_t GuiStallDetector::runDelayNs() const {
    if (m_schedstat < 0) {
        return 0;
    }
    char text[128];
    const ssize_t got = pread(m_schedstat, text, sizeof text - 1, 0);
    if (got <= 0) {
        return 0;
    }
    text[got] = '\0';
    char* end = nullptr;
    std::strtoll(text, &end, 10);
    return std::strtoll(end, nullptr, 10);
}

int64_t GuiStallDetector::runDelayAt(int64_t ns) {
    // The last sample at or before `ns`; the first one when the sampler had none yet.
    int64_t delay = m_samples.empty() ? 0 : m_samples.front().runDelayNs;
    for (const Sample& sample : m_samples) {
        if (sample.ns > ns) {
            break;
        }
        delay = sample.runDelayNs;
    }
    return delay;
}

void GuiStallDetector::sampleLoop() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stop) {
        lock.unlock();
        const Sample sample{nowNs(), runDelayNs()};
        const int64_t start = m_stretchStartNs.load(std::memory_order_relaxed);
        lock.lock();
        m_samples.push_back(sample);
        if (stacksWanted()) {
            sampleStack(sample.ns, start);
        }
        // What came before the current stretch is never asked for again.
        while (m_samples.size() > 1 && m_samples[1].ns <= start) {
            m_samples.pop_front();
        }
        m_wake.wait_for(lock, kSamplePeriod, [this] { return m_stop; });
    }
}

void GuiStallDetector::sampleStack(int64_t now, int64_t start) {
    if (m_stacksStretch != start) {
        m_stacksStretch = start;
        m_stacks.clear();
        m_stackCount = 0;
        m_lastStackNs = 0;
    }
    if (!m_busyNow.load() || now - start < 150 * kNsPerMs || m_stackCount >= kMaxStacks ||
        now - m_lastStackNs < 250 * kNsPerMs) {
        return;
    }
    m_lastStackNs = now;
    g_frameCount.store(-1);
    if (syscall(SYS_tgkill, getpid(), m_guiTid, SIGRTMIN + kStackSignalOffset) != 0) {
        return;
    }
    for (int i = 0; i < 100 && g_frameCount.load() < 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const int count = g_frameCount.load();
    if (count <= 0) {
        return;
    }
    ++m_stackCount;
    m_stacks += "  stack at " + std::to_string((now - start) / kNsPerMs) + " ms:\n";
    char** symbols = backtrace_symbols(g_frames, count);
    for (int i = 0; i < count && symbols != nullptr; ++i) {
        m_stacks += std::string("    ") + symbols[i] + "\n";
    }
    std::free(symbols);
}

QString GuiStallDetector::deliveryText() const {
    if (m_deliveries.empty()) {
        return QStringLiteral("no event (the dispatcher itself)");
    }
    // The innermost deliveries say what ran; deeper nesting adds little.
    constexpr int kShown = 4;
    QString text;
    int shown = 0;
    for (auto it = m_deliveries.rbegin(); it != m_deliveries.rend() && shown < kShown;
         ++it, ++shown) {
        if (!text.isEmpty()) {
            text += QStringLiteral(" <- within ");
        }
        text += eventName(it->type) + QStringLiteral(" to ") +
                QString::fromLatin1(it->cls != nullptr ? it->cls : "(none)");
        if (!it->name.isEmpty()) {
            text += QStringLiteral(" \"") + it->name + QLatin1Char('"');
        }
        if (it->parentCls != nullptr) {
            text += QStringLiteral(" (child of ") + QString::fromLatin1(it->parentCls) +
                    QLatin1Char(')');
        }
    }
    return text;
}

std::vector<GuiStall> GuiStallDetector::takeStalls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<GuiStall> stalls;
    stalls.swap(m_stalls);
    return stalls;
}

QString GuiStallDetector::describe(const GuiStall& stall) {
    return QStringLiteral("%1 ms (%2 ms wall, %3 ms waiting for a CPU) delivering %4")
        .arg(stall.ms)
        .arg(stall.wallMs)
        .arg(stall.waitMs)
        .arg(stall.what);
}

const std::string* StallAllowances::reasonFor(const GuiStall& stall) const {
    const std::string* reason = nullptr;
    int64_t tightest = 0;
    const std::string what = stall.what.toStdString();
    for (const Allowance& allowance : m_allowed) {
        if (stall.ms <= allowance.ms &&
            (allowance.delivering.empty() ||
             what.find(allowance.delivering) != std::string::npos) &&
            (reason == nullptr || allowance.ms < tightest)) {
            reason = &allowance.reason;
            tightest = allowance.ms;
        }
    }
    return reason;
}

bool stallsReportOnly() {
    return qgetenv("ZORVA_STALL_REPORT_ONLY") == "1";
}

}  // namespace testenv
