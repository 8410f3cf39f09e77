#include "gui_stall_detector.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaEnum>
#include <QMetaObject>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unordered_map>

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace testenv {

namespace {

constexpr int64_t kNsPerMs = 1000000;
// The watchdog's sampling period; it bounds how much run-queue wait next to a stretch's ends
// can be taken for part of it, and how closely a test's pause is seen.
constexpr auto kSamplePeriod = std::chrono::milliseconds(GuiStallDetector::kSampleMs);
// How many ancestors of a receiver are looked at for its product owner.
constexpr int kOwnerDepth = 8;

int64_t nowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

QString eventName(int type) {
    const char* key = QMetaEnum::fromType<QEvent::Type>().valueToKey(type);
    return key != nullptr ? QString::fromLatin1(key) : QStringLiteral("event %1").arg(type);
}

// While a stretch runs long, the watchdog takes the GUI thread's stack every 250 ms (by a
// signal to it): the product functions on every stack of a stall's part name it for an
// allowance, and ZORVA_STALL_STACKS=1 prints them, to find what held it.
constexpr int kStackSignalOffset = 5;
constexpr size_t kMaxStacks = 8;
void* g_frames[GuiStallDetector::kMaxFrames];
std::atomic<int> g_frameCount{-1};

// The functions of the program's own modules (the executable and the libraries beside it, not
// the system's), from their ELF symbol tables: the program is not linked to export its names,
// so the dynamic linker knows none of them.
class Symbols {
public:
    // The function containing `address` without its parameters ("Class::method"), empty when it
    // is not in one of the program's own modules.
    std::string functionAt(const void* address) {
        Dl_info info{};
        if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) {
            return std::string();
        }
        const std::string file = info.dli_fname[0] != '\0' ? info.dli_fname : selfPath();
        if (file.rfind("/lib/", 0) == 0 || file.rfind("/usr/", 0) == 0) {
            return std::string();
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        const Module& found = module(file);
        const uintptr_t offset = reinterpret_cast<uintptr_t>(address) -
                                 (found.relative ? reinterpret_cast<uintptr_t>(info.dli_fbase) : 0);
        auto it = std::upper_bound(
            found.functions.begin(), found.functions.end(), offset,
            [](uintptr_t value, const Function& function) { return value < function.start; });
        if (it == found.functions.begin()) {
            return std::string();
        }
        --it;
        if (offset >= it->start + std::max<uintptr_t>(it->size, 1)) {
            return std::string();
        }
        return it->name;
    }

    // Reads the executable's table ahead (the watchdog does, so that the GUI thread's first
    // stall does not wait for it).
    void preload() {
        const std::string self = selfPath();
        std::lock_guard<std::mutex> lock(m_mutex);
        module(self);
    }

private:
    struct Function {
        uintptr_t start;
        uintptr_t size;
        std::string name;
    };
    struct Module {
        bool loaded = false;
        bool relative = true;
        std::vector<Function> functions;
    };

    Module& module(const std::string& file) {
        Module& found = m_modules[file];
        if (!found.loaded) {
            found.loaded = true;
            load(file, &found);
        }
        return found;
    }

    static std::string selfPath() {
        char path[4096];
        const ssize_t got = readlink("/proc/self/exe", path, sizeof path - 1);
        return got > 0 ? std::string(path, static_cast<size_t>(got)) : std::string();
    }

    static std::string shortName(const char* mangled) {
        int status = 0;
        char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
        std::string name = status == 0 && demangled != nullptr ? demangled : mangled;
        std::free(demangled);
        // A lambda's or a local class's function is named by the function it is written in; a
        // template's return type goes.
        const std::string anonymous = "(anonymous namespace)";
        for (size_t at = name.find(anonymous); at != std::string::npos;
             at = name.find(anonymous, at)) {
            name.replace(at, anonymous.size(), "{anonymous}");
        }
        int depth = 0;
        size_t start = 0;
        for (size_t i = 0; i < name.size(); ++i) {
            if (name[i] == '<') {
                ++depth;
            } else if (name[i] == '>') {
                --depth;
            } else if (name[i] == ' ' && depth == 0) {
                start = i + 1;
            } else if (name[i] == '(' && depth == 0 && i > start) {
                return name.substr(start, i - start);
            }
        }
        return name.substr(start);
    }

    static void load(const std::string& file, Module* module) {
        const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return;
        }
        struct stat st {};
        void* map =
            fstat(fd, &st) == 0 && st.st_size > 0
                ? mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0)
                : MAP_FAILED;
        close(fd);
        if (map == MAP_FAILED) {
            return;
        }
        const auto* base = static_cast<const unsigned char*>(map);
        const auto size = static_cast<size_t>(st.st_size);
        const auto* header = reinterpret_cast<const Elf64_Ehdr*>(base);
        if (size >= sizeof(Elf64_Ehdr) && std::memcmp(header->e_ident, ELFMAG, SELFMAG) == 0 &&
            header->e_ident[EI_CLASS] == ELFCLASS64 &&
            header->e_shoff + header->e_shnum * sizeof(Elf64_Shdr) <= size) {
            module->relative = header->e_type == ET_DYN;
            const auto* sections = reinterpret_cast<const Elf64_Shdr*>(base + header->e_shoff);
            for (int i = 0; i < header->e_shnum; ++i) {
                const Elf64_Shdr& table = sections[i];
                if (table.sh_type != SHT_SYMTAB || table.sh_link >= header->e_shnum ||
                    table.sh_offset + table.sh_size > size) {
                    continue;
                }
                const Elf64_Shdr& strings = sections[table.sh_link];
                const auto* symbols = reinterpret_cast<const Elf64_Sym*>(base + table.sh_offset);
                const size_t count = table.sh_size / sizeof(Elf64_Sym);
                for (size_t n = 0; n < count; ++n) {
                    const Elf64_Sym& symbol = symbols[n];
                    if (ELF64_ST_TYPE(symbol.st_info) != STT_FUNC || symbol.st_value == 0 ||
                        symbol.st_name >= strings.sh_size) {
                        continue;
                    }
                    const char* name =
                        reinterpret_cast<const char*>(base + strings.sh_offset + symbol.st_name);
                    module->functions.push_back({symbol.st_value, symbol.st_size, shortName(name)});
                }
            }
        }
        munmap(map, size);
        std::sort(module->functions.begin(), module->functions.end(),
                  [](const Function& a, const Function& b) { return a.start < b.start; });
    }

    std::mutex m_mutex;
    std::unordered_map<std::string, Module> m_modules;
};

Symbols& symbols() {
    static Symbols* shared = new Symbols;
    return *shared;
}

// The test harness's and the detector's own functions name no product code.
bool harnessFunction(const std::string& name) {
    const std::string first = name.substr(0, name.find("::"));
    return name.rfind("testenv::", 0) == 0 || name.rfind("testing::", 0) == 0 ||
           name.rfind("e2e::", 0) == 0 ||
           name.find("_Test::") != std::string::npos || name.find("Test::") != std::string::npos ||
           name == "main" || name == "_start" || name == "RUN_ALL_TESTS" ||
           name.rfind("{anonymous}::TestApplication", 0) == 0 ||
           (first.size() > 4 && first.compare(first.size() - 4, 4, "test") == 0);
}

// Qt's and the standard library's inline functions, compiled into the program from their
// headers, say nothing of the product.
bool libraryFunction(const std::string& name) {
    return name.rfind("std::", 0) == 0 || name.rfind("__", 0) == 0 || name.rfind("Qt", 0) == 0 ||
           name.rfind("operator", 0) == 0 ||
           (name.size() > 1 && name[0] == 'Q' && name[1] >= 'A' && name[1] <= 'Z');
}

void takeStack(int) {
    const int saved = errno;
    g_frameCount.store(backtrace(g_frames, GuiStallDetector::kMaxFrames));
    errno = saved;
}

bool stacksWanted() {
    static const bool wanted = qgetenv("ZORVA_STALL_STACKS") == "1";
    return wanted;
}

// Whether a class is the product's (or a test's) rather than Qt's: Qt's meta-objects live in
// its libraries and plugins. A product class without Q_OBJECT reads as its Qt base.
bool productClass(const QMetaObject* meta) {
    static std::unordered_map<const QMetaObject*, bool> known;
    const auto found = known.find(meta);
    if (found != known.end()) {
        return found->second;
    }
    Dl_info info{};
    bool product = true;
    if (dladdr(meta, &info) != 0 && info.dli_fname != nullptr) {
        const char* file = info.dli_fname;
        product = std::strstr(file, "/libQt5") == nullptr && std::strstr(file, "/qt5/") == nullptr;
    }
    known.emplace(meta, product);
    return product;
}

// Qt's delivery entry, which sendEvent, the posted events and the window system's events all go
// through: QCoreApplication::notifyInternal2, private but exported. The AllBusy detector runs
// each delivery through it from inside Qt's notify callback, so that it sees the delivery end.
using DeliveryEntry = bool (*)(QObject*, QEvent*);
DeliveryEntry qtDeliveryEntry() {
    static const auto entry = reinterpret_cast<DeliveryEntry>(
        dlsym(RTLD_DEFAULT, "_ZN16QCoreApplication15notifyInternal2EP7QObjectP6QEvent"));
    return entry;
}

// The GUI thread's own flags: whether it is the thread of an AllBusy detector, and whether the
// next notify callback on it is the delivery that the callback itself runs.
thread_local bool t_guiThread = false;
thread_local bool t_passThrough = false;
// The AllBusy detectors (GUI thread only), and how many there are for the watchdogs: each
// delivery then passes Qt's entry twice, once for the callback that runs it.
std::vector<GuiStallDetector*> g_allBusy;
std::atomic<int> g_allBusyCount{0};

}  // namespace

GuiStallDetector::GuiStallDetector(Mode mode)
    : m_mode(mode), m_guiThread(std::this_thread::get_id()) {
    m_guiTid = static_cast<int>(syscall(SYS_gettid));
    // The second field of the thread's schedstat is the time it waited on a run queue, in ns.
    const std::string task = "/proc/self/task/" + std::to_string(m_guiTid);
    m_schedstat = open((task + "/schedstat").c_str(), O_RDONLY | O_CLOEXEC);
    if (m_schedstat < 0) {
        std::fprintf(stderr, "stall detector: no %s/schedstat, run-queue waits count as stalls\n",
                     task.c_str());
    }
    if (m_mode == Mode::Deliveries) {
        // The system call the thread is blocked in, which tells a test's pause.
        m_syscall = open((task + "/syscall").c_str(), O_RDONLY | O_CLOEXEC);
        if (m_syscall < 0) {
            std::fprintf(stderr, "stall detector: no %s/syscall, a test's sleeps count as stalls\n",
                         task.c_str());
        }
    }
    const int64_t now = nowNs();
    m_busySinceNs.store(now);
    m_samples.push_back({now, runDelayNs()});
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance()) {
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this,
                &GuiStallDetector::aboutToBlock, Qt::DirectConnection);
        connect(dispatcher, &QAbstractEventDispatcher::awake, this, &GuiStallDetector::awake,
                Qt::DirectConnection);
    } else {
        std::fprintf(stderr, "stall detector: no event dispatcher, waits for input count\n");
    }
    m_started = m_mode == Mode::Deliveries;
    if (m_mode == Mode::AllBusy) {
        if (qtDeliveryEntry() == nullptr) {
            std::fprintf(stderr,
                         "stall detector: Qt's delivery entry not found, stalls name no "
                         "event\n");
        } else {
            t_guiThread = true;
            if (g_allBusy.empty()) {
                QInternal::registerCallback(QInternal::EventNotifyCallback,
                                            &GuiStallDetector::onNotify);
            }
            g_allBusy.push_back(this);
            g_allBusyCount.store(static_cast<int>(g_allBusy.size()));
        }
        if (QCoreApplication::instance() != nullptr) {
            connect(
                QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
                [this] {
                    m_ended = true;
                    update();
                },
                Qt::DirectConnection);
        }
    }
    {
        backtrace(g_frames, 1);  // loads the unwinder outside the handler
        struct sigaction action {};
        action.sa_handler = takeStack;
        action.sa_flags = SA_RESTART;
        sigaction(SIGRTMIN + kStackSignalOffset, &action, nullptr);
    }
    m_sampler = std::thread([this] { sampleLoop(); });
}

GuiStallDetector::~GuiStallDetector() {
    const auto mine = std::find(g_allBusy.begin(), g_allBusy.end(), this);
    if (mine != g_allBusy.end()) {
        g_allBusy.erase(mine);
        g_allBusyCount.store(static_cast<int>(g_allBusy.size()));
        if (g_allBusy.empty()) {
            QInternal::unregisterCallback(QInternal::EventNotifyCallback,
                                          &GuiStallDetector::onNotify);
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_sampler.join();
    for (const int fd : {m_schedstat, m_syscall}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

bool GuiStallDetector::onNotify(void** data) {
    // Every delivery on every thread passes here first; only the GUI thread's are watched.
    if (!t_guiThread || g_allBusy.empty()) {
        return false;
    }
    if (t_passThrough) {
        t_passThrough = false;
        return false;
    }
    auto* receiver = static_cast<QObject*>(data[0]);
    auto* event = static_cast<QEvent*>(data[1]);
    auto* result = static_cast<bool*>(data[2]);
    const std::vector<GuiStallDetector*> watching = g_allBusy;
    for (GuiStallDetector* detector : watching) {
        detector->eventStarted(receiver, event);
    }
    // Qt's own entry delivers it as it would have (its scope count for deferred deletes
    // included); this callback lets that nested call through.
    t_passThrough = true;
    *result = qtDeliveryEntry()(receiver, event);
    t_passThrough = false;
    for (GuiStallDetector* detector : watching) {
        if (std::find(g_allBusy.begin(), g_allBusy.end(), detector) != g_allBusy.end()) {
            detector->eventFinished();
        }
    }
    return true;
}

bool GuiStallDetector::onGuiThread() const {
    return std::this_thread::get_id() == m_guiThread;
}

bool GuiStallDetector::busy() const {
    if (!m_started || m_ended || m_idle || m_excluded > 0) {
        return false;
    }
    return m_mode == Mode::AllBusy || m_deliveries > 0 || m_body || !m_stack.empty();
}

bool GuiStallDetector::ownedByProduct(const QObject* receiver) {
    const QObject* object = receiver;
    for (int depth = 0; object != nullptr && depth < kOwnerDepth;
         ++depth, object = object->parent()) {
        if (productClass(object->metaObject())) {
            return true;
        }
    }
    return false;
}

void GuiStallDetector::describeEntry(Entry* entry) {
    entry->described = true;
    const QObject* receiver = entry->receiver;
    entry->text = eventName(entry->eventType) + QStringLiteral(" to ");
    if (receiver == nullptr) {
        entry->text += QStringLiteral("(none)");
        return;
    }
    const QMetaObject* meta = receiver->metaObject();
    entry->text += QString::fromLatin1(meta->className());
    if (!receiver->objectName().isEmpty()) {
        entry->text += QStringLiteral(" \"") + receiver->objectName() + QLatin1Char('"');
    }
    if (receiver->parent() != nullptr) {
        entry->text += QStringLiteral(" (child of ") +
                       QString::fromLatin1(receiver->parent()->metaObject()->className()) +
                       QLatin1Char(')');
    }
    // The receiver up to the first object of a product class: the names an allowance may give.
    // Without one, only the receiver's own name: the ancestors' names would cover whatever their
    // children get (every child window of a window).
    if (!receiver->objectName().isEmpty()) {
        entry->names << receiver->objectName();
    }
    QStringList ancestors;
    const QObject* object = receiver;
    for (int depth = 0; object != nullptr && depth < kOwnerDepth;
         ++depth, object = object->parent()) {
        if (object != receiver && !object->objectName().isEmpty()) {
            ancestors << object->objectName();
        }
        if (productClass(object->metaObject())) {
            entry->names << ancestors << QString::fromLatin1(object->metaObject()->className());
            if (object != receiver) {
                entry->text +=
                    QStringLiteral(" of ") + QString::fromLatin1(object->metaObject()->className());
                if (!object->objectName().isEmpty()) {
                    entry->text += QStringLiteral(" \"") + object->objectName() + QLatin1Char('"');
                }
            }
            break;
        }
    }
    entry->names.removeDuplicates();
}

void GuiStallDetector::eventStarted(QObject* receiver, const QEvent* event) {
    if (!onGuiThread()) {
        return;
    }
    // An event delivered means the dispatcher is no longer waiting for input.
    m_idle = false;
    ++m_deliveries;
    // The detector runs at every delivery, and a modal dialog's opening alone sends one to every
    // widget of the windows it blocks: the entry is only told in words once it holds the thread
    // (while its receiver is still running it). Below a product delivery of this stretch, which
    // holds it until it ends, a delivery can hold nothing, and its owner is not even looked up.
    update();
    Entry entry;
    entry.receiver = receiver;
    entry.eventType = event != nullptr ? static_cast<int>(event->type()) : 0;
    bool covered = false;
    for (const Entry& below : m_stack) {
        covered = covered || (m_busy && !below.scope && below.product && below.stretch == m_stretch);
    }
    entry.product = !covered && ownedByProduct(receiver);
    pushEntry(std::move(entry));
}

void GuiStallDetector::eventFinished() {
    if (!onGuiThread() || m_deliveries == 0) {
        return;
    }
    --m_deliveries;
    popEntry(false);
    endBodyStep();
}

void GuiStallDetector::endBodyStep() {
    if (m_mode == Mode::Deliveries && m_body && m_stack.empty() && m_busy) {
        // The outermost delivery or named call ended and the test's own code runs again: the
        // test sends its clicks, pumps its events and makes its calls one at a time, and a
        // stretch of them back to back is the test's pace, not a hold of the product's.
        const int64_t ns = nowNs();
        closeInterval(ns);
        endStretch(ns);
        m_busy = false;
        update();
    }
}

void GuiStallDetector::pushEntry(Entry entry) {
    // The stretch may start with this entry: the entry belongs to it.
    update();
    entry.stretch = m_busy ? m_stretch : 0;
    entry.serial = ++m_serial;
    m_stack.push_back(std::move(entry));
    update();
}

void GuiStallDetector::popEntry(bool scope) {
    // The innermost entry of its kind: a delivery's end never takes a scope off, nor the reverse.
    for (auto it = m_stack.rbegin(); it != m_stack.rend(); ++it) {
        if (it->scope == scope) {
            m_stack.erase(std::next(it).base());
            break;
        }
    }
    update();
}

void GuiStallDetector::watchBody(bool watched) {
    if (!onGuiThread()) {
        return;
    }
    m_body = watched;
    update();
}

GuiStallDetector::Excluded::Excluded(GuiStallDetector* detector)
    : m_detector(detector != nullptr && detector->onGuiThread() ? detector : nullptr) {
    // Only the GUI thread's own time can be set aside; another thread's is never judged.
    if (m_detector != nullptr) {
        ++m_detector->m_excluded;
        m_detector->update();
    }
}

GuiStallDetector::Excluded::~Excluded() {
    if (m_detector != nullptr) {
        --m_detector->m_excluded;
        m_detector->update();
    }
}

GuiStallDetector::Scope::Scope(GuiStallDetector* detector, const char* name)
    : m_detector(detector != nullptr && detector->onGuiThread() ? detector : nullptr) {
    if (m_detector != nullptr) {
        // The test's code before the call is judged apart from it.
        m_detector->endBodyStep();
        Entry entry;
        entry.scope = true;
        entry.described = true;
        entry.text = QStringLiteral("the test's call %1").arg(QString::fromUtf8(name));
        entry.names << QString::fromUtf8(name);
        m_detector->pushEntry(std::move(entry));
    }
}

GuiStallDetector::Scope::~Scope() {
    if (m_detector != nullptr) {
        m_detector->popEntry(true);
        m_detector->endBodyStep();
    }
}

void GuiStallDetector::aboutToBlock() {
    m_started = true;
    m_idle = true;
    update();
}

void GuiStallDetector::awake() {
    m_idle = false;
    update();
}

int GuiStallDetector::holderIndex() const {
    int fallback = -1;
    for (size_t i = 0; i < m_stack.size(); ++i) {
        const Entry& entry = m_stack[i];
        if (entry.scope || entry.stretch != m_stretch) {
            continue;
        }
        if (entry.product) {
            return static_cast<int>(i);
        }
        if (fallback < 0) {
            fallback = static_cast<int>(i);
        }
    }
    if (fallback >= 0 || m_stack.empty()) {
        return fallback;
    }
    // Nothing started in this stretch: what runs is what resumed after a nested loop, or the
    // test's own call.
    return static_cast<int>(m_stack.size()) - 1;
}

int GuiStallDetector::internHolder(int index) {
    Holder holder;
    if (index >= 0) {
        Entry& entry = m_stack[static_cast<size_t>(index)];
        if (!entry.described) {
            describeEntry(&entry);
        }
        holder.what = entry.text;
        holder.names = entry.names;
        for (int i = 0; i <= index; ++i) {
            holder.deliveries += m_stack[static_cast<size_t>(i)].scope ? 0 : 1;
        }
    } else if (m_mode == Mode::Deliveries) {
        holder.what = QStringLiteral("the test body (the product called outside any event)");
    } else {
        holder.what = QStringLiteral("no event (the dispatcher itself)");
    }
    // A test body that builds a window holds the thread with thousands of deliveries of its own
    // in one stretch, each a holder of a moment: found by its text, not by a walk of them all.
    const auto known = m_holderIndex.constFind(holder.what);
    if (known != m_holderIndex.constEnd()) {
        return known.value();
    }
    const int added = static_cast<int>(m_holders.size());
    m_holderIndex.insert(holder.what, added);
    m_holders.push_back(std::move(holder));
    return added;
}

void GuiStallDetector::update() {
    m_seq.fetch_add(1);
    const bool now = busy();
    const int64_t ns = nowNs();
    if (now && !m_busy) {
        ++m_stretch;
        m_stretchStartNs = ns;
        m_intervals.clear();
        m_holders.clear();
        m_holderIndex.clear();
        m_intervalSerial = ~uint64_t{0};
        m_intervalHolder = -1;
        m_intervalStartNs = ns;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_pauses.clear();
            m_stacks.clear();
            m_lastStackNs = 0;
        }
        m_busySinceNs.store(ns);
    } else if (!now && m_busy) {
        closeInterval(ns);
        endStretch(ns);
    }
    m_busy = now;
    if (now) {
        const int index = holderIndex();
        const uint64_t serial = index >= 0 ? m_stack[static_cast<size_t>(index)].serial : 0;
        if (serial != m_intervalSerial) {
            closeInterval(ns);
            m_intervalSerial = serial;
            m_intervalHolder = internHolder(index);
            m_intervalStartNs = ns;
        }
    }
    m_busyNow.store(now);
    // A sleep is the test's own while no product delivery of this stretch runs: in the body, or
    // in the test's own timer answering a dialog from inside the dialog's loop (the product
    // handler below that loop is not running while it waits).
    bool productRuns = false;
    for (const Entry& entry : m_stack) {
        productRuns = productRuns || (!entry.scope && entry.product && entry.stretch == m_stretch);
    }
    m_pausable.store(now && m_mode == Mode::Deliveries && m_body && !productRuns);
}

void GuiStallDetector::closeInterval(int64_t now) {
    if (m_intervalHolder >= 0 && now > m_intervalStartNs) {
        m_intervals.push_back({m_intervalStartNs, now, m_intervalHolder});
    }
    m_intervalStartNs = now;
}

void GuiStallDetector::endStretch(int64_t now) {
    // Only a stretch that could be a stall on its wall time alone is worth reading the
    // run-queue wait for.
    if (now - m_stretchStartNs > kThresholdMs * kNsPerMs) {
        judge(m_stretchStartNs, now);
    }
    m_intervals.clear();
    m_intervalHolder = -1;
}

void GuiStallDetector::judge(int64_t startNs, int64_t endNs) {
    // Running again, the thread has had every wait of the stretch added to its count.
    const int64_t delayEnd = runDelayNs();
    std::lock_guard<std::mutex> lock(m_mutex);
    // A test's pauses cut the stretch into runs of the product's time.
    int64_t runStart = startNs;
    for (const Pause& pause : m_pauses) {
        if (pause.firstNs > runStart) {
            judgeRun(runStart, std::min(pause.firstNs, endNs), delayEnd, false);
        }
        runStart = std::max(runStart, pause.lastNs);
    }
    if (endNs > runStart) {
        judgeRun(runStart, endNs, delayEnd, true);
    }
}

void GuiStallDetector::judgeRun(int64_t startNs, int64_t endNs, int64_t delayEnd, bool last) {
    if (endNs - startNs <= kThresholdMs * kNsPerMs) {
        return;
    }
    GuiStall stall;
    stall.wallMs = (endNs - startNs) / kNsPerMs;
    const int64_t waitNs =
        std::max<int64_t>(0, (last ? delayEnd : runDelayAt(endNs)) - runDelayAt(startNs));
    stall.waitMs = waitNs / kNsPerMs;
    stall.ms = std::max<int64_t>(0, stall.wallMs - stall.waitMs);
    if (stall.ms <= kThresholdMs) {
        return;
    }
    // Each holder's wall time in the run; the wait for a CPU is shared out in proportion.
    std::vector<int64_t> wallNs(m_holders.size(), 0);
    for (const Interval& interval : m_intervals) {
        const int64_t from = std::max(interval.startNs, startNs);
        const int64_t to = std::min(interval.endNs, endNs);
        if (to > from) {
            wallNs[static_cast<size_t>(interval.holder)] += to - from;
        }
    }
    // The stacks taken in each holder's time: the product functions on all of them held it. A
    // stack whose unwinding stopped short of main (in a library built without the tables for
    // it, as the web engine is) tells neither the functions nor the deliveries below its end.
    std::vector<std::vector<const Stack*>> stacksOf(m_holders.size());
    for (const Stack& stack : m_stacks) {
        if (!stack.whole) {
            continue;
        }
        for (const Interval& interval : m_intervals) {
            if (stack.ns >= std::max(interval.startNs, startNs) &&
                stack.ns < std::min(interval.endNs, endNs)) {
                stacksOf[static_cast<size_t>(interval.holder)].push_back(&stack);
                break;
            }
        }
    }
    const double share = static_cast<double>(stall.ms) / static_cast<double>(stall.wallMs);
    for (size_t i = 0; i < m_holders.size(); ++i) {
        const int64_t ms = static_cast<int64_t>(static_cast<double>(wallNs[i]) * share) / kNsPerMs;
        // Under a millisecond, a holder only passed through.
        if (ms <= 0) {
            continue;
        }
        GuiStall::Part part{ms, m_holders[i].what, m_holders[i].names};
        // Only the frames inside the holder's own delivery: the product function that opened a
        // nested loop below it (a dialog's exec) does not hold the thread.
        const int entries = m_holders[i].deliveries * (g_allBusyCount.load() > 0 ? 2 : 1);
        std::vector<std::string> common;
        for (size_t n = 0; n < stacksOf[i].size(); ++n) {
            std::vector<std::string> functions;
            for (const auto& [name, below] : stacksOf[i][n]->functions) {
                if (below >= entries) {
                    functions.push_back(name);
                }
            }
            if (n == 0) {
                common = functions;
            } else {
                common.erase(std::remove_if(common.begin(), common.end(),
                                            [&](const std::string& name) {
                                                return std::find(functions.begin(), functions.end(),
                                                                 name) == functions.end();
                                            }),
                             common.end());
            }
        }
        if (!common.empty()) {
            // The innermost one says where it was held.
            part.what += QStringLiteral(" in %1").arg(QString::fromStdString(common.front()));
            for (const std::string& name : common) {
                part.names << QString::fromStdString(name);
            }
        }
        stall.parts.push_back(part);
    }
    std::stable_sort(stall.parts.begin(), stall.parts.end(),
                     [](const GuiStall::Part& a, const GuiStall::Part& b) { return a.ms > b.ms; });
    // The longest parts say what held it; a long tail of short ones adds little.
    constexpr size_t kShown = 6;
    int64_t restMs = 0;
    for (size_t i = 0; i < stall.parts.size(); ++i) {
        const GuiStall::Part& part = stall.parts[i];
        if (i >= kShown) {
            restMs += part.ms;
            continue;
        }
        if (!stall.what.isEmpty()) {
            stall.what += QStringLiteral(", ");
        }
        stall.what += part.what;
        if (stall.parts.size() > 1) {
            stall.what += QStringLiteral(" %1 ms").arg(part.ms);
        }
    }
    if (stall.parts.size() > kShown) {
        stall.what +=
            QStringLiteral(", %1 more %2 ms").arg(stall.parts.size() - kShown).arg(restMs);
    }
    m_stalls.push_back(stall);
    std::string stacks;
    for (const Stack& stack : m_stacks) {
        if (!stacksWanted() || stack.ns < startNs || stack.ns > endNs) {
            continue;
        }
        stacks += "  stack at " + std::to_string((stack.ns - startNs) / kNsPerMs) + " ms:\n";
        char** texts = backtrace_symbols(stack.frames, stack.count);
        for (int f = 0; f < stack.count && texts != nullptr; ++f) {
            stacks += std::string("    ") + texts[f] + "\n";
        }
        std::free(texts);
        std::string named;
        for (const auto& function : stack.functions) {
            named += (named.empty() ? "" : " <- ") + function.first;
        }
        stacks += "    the program's own functions: " + named + "\n";
    }
    if (!stacks.empty()) {
        std::fprintf(stderr, "stall detector: %s\n%s", describe(stall).toLocal8Bit().constData(),
                     stacks.c_str());
        std::fflush(stderr);
    }
    if (m_mode == Mode::AllBusy) {
        // A stall during the client's shutdown comes after its last request: the test reads
        // these lines from its standard error, the second one whole.
        QJsonArray parts;
        for (const GuiStall::Part& part : stall.parts) {
            parts.append(
                QJsonObject{{QStringLiteral("ms"), qint64(part.ms)},
                            {QStringLiteral("what"), part.what},
                            {QStringLiteral("names"), QJsonArray::fromStringList(part.names)}});
        }
        const QJsonObject whole{{QStringLiteral("ms"), qint64(stall.ms)},
                                {QStringLiteral("wallMs"), qint64(stall.wallMs)},
                                {QStringLiteral("waitMs"), qint64(stall.waitMs)},
                                {QStringLiteral("what"), stall.what},
                                {QStringLiteral("parts"), parts}};
        std::fprintf(stderr, "zorva-stall: %s\nzorva-stall-json: %s\n",
                     describe(stall).toLocal8Bit().constData(),
                     QJsonDocument(whole).toJson(QJsonDocument::Compact).constData());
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

int64_t GuiStallDetector::runDelayAt(int64_t ns) const {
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
    symbols().preload();
    std::unique_lock<std::mutex> lock(m_mutex);
    bool lastAsleep = false;
    uint64_t lastSeq = 0;
    while (!m_stop) {
        lock.unlock();
        const uint64_t seq = m_seq.load();
        const bool pausable = m_pausable.load();
        const Sample sample{nowNs(), runDelayNs()};
        bool asleep = false;
        if (pausable && m_syscall >= 0) {
            char text[64];
            const ssize_t got = pread(m_syscall, text, sizeof text - 1, 0);
            if (got > 0 && text[0] >= '0' && text[0] <= '9') {
                text[got] = '\0';
                const long call = std::strtol(text, nullptr, 10);
                asleep = call == SYS_clock_nanosleep;
#ifdef SYS_nanosleep
                asleep = asleep || call == SYS_nanosleep;
#endif
            }
        }
        // A change of state while sampling: the sleep seen may be the next state's.
        asleep = asleep && m_seq.load() == seq;
        const int64_t start = m_busySinceNs.load();
        lock.lock();
        m_samples.push_back(sample);
        if (asleep) {
            if (lastAsleep && lastSeq == seq && !m_pauses.empty()) {
                m_pauses.back().lastNs = sample.ns;
            } else {
                m_pauses.push_back({sample.ns, sample.ns});
            }
        }
        lastAsleep = asleep;
        lastSeq = seq;
        if (!asleep) {
            sampleStack(sample.ns,
                        m_pauses.empty() ? start : std::max(start, m_pauses.back().lastNs), lock);
        }
        // What came before the current stretch is never asked for again.
        while (m_samples.size() > 1 && m_samples[1].ns <= start) {
            m_samples.pop_front();
        }
        m_wake.wait_for(lock, kSamplePeriod, [this] { return m_stop; });
    }
}

void GuiStallDetector::sampleStack(int64_t now, int64_t since, std::unique_lock<std::mutex>& lock) {
    if (!m_busyNow.load() || now - since < 150 * kNsPerMs || m_stacks.size() >= kMaxStacks ||
        now - m_lastStackNs < 250 * kNsPerMs) {
        return;
    }
    m_lastStackNs = now;
    g_frameCount.store(-1);
    if (syscall(SYS_tgkill, getpid(), m_guiTid, SIGRTMIN + kStackSignalOffset) != 0) {
        return;
    }
    // The thread answers once it runs again, which on a busy machine can take a while.
    for (int i = 0; i < 1000 && g_frameCount.load() < 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const int count = g_frameCount.load();
    if (count <= 0) {
        return;
    }
    Stack stack;
    stack.ns = now;
    stack.count = count;
    std::copy(g_frames, g_frames + count, stack.frames);
    // Named here, off the GUI thread and outside the lock that it takes.
    const int64_t stretch = m_busySinceNs.load();
    lock.unlock();
    // Qt's delivery entry below each frame: a frame above the n-th one (from the outermost)
    // runs inside the n-th delivery.
    std::vector<int> entriesBelow(static_cast<size_t>(count), 0);
    int entries = 0;
    for (int f = count - 1; f >= 0; --f) {
        Dl_info info{};
        if (dladdr(stack.frames[f], &info) != 0 && info.dli_saddr != nullptr &&
            info.dli_saddr == reinterpret_cast<void*>(qtDeliveryEntry())) {
            ++entries;
        }
        entriesBelow[static_cast<size_t>(f)] = entries;
    }
    for (int f = 0; f < count; ++f) {
        std::string name = symbols().functionAt(stack.frames[f]);
        stack.whole = stack.whole || name == "main";
        if (name.empty() || harnessFunction(name) || libraryFunction(name)) {
            continue;
        }
        const bool seen = std::any_of(stack.functions.begin(), stack.functions.end(),
                                      [&](const auto& known) { return known.first == name; });
        if (!seen) {
            stack.functions.emplace_back(std::move(name), entriesBelow[static_cast<size_t>(f)]);
        }
    }
    lock.lock();
    if (m_busySinceNs.load() == stretch) {
        m_stacks.push_back(std::move(stack));
    }
}

std::vector<GuiStall> GuiStallDetector::takeStalls() {
    if (onGuiThread() && m_busy) {
        // The stretch so far is judged now, and the rest goes on as a new one.
        const int64_t ns = nowNs();
        closeInterval(ns);
        endStretch(ns);
        m_busy = false;
        update();
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<GuiStall> stalls;
    stalls.swap(m_stalls);
    return stalls;
}

QString GuiStallDetector::describe(const GuiStall& stall) {
    return QStringLiteral("%1 ms (%2 ms wall, %3 ms waiting for a CPU) in %4")
        .arg(stall.ms)
        .arg(stall.wallMs)
        .arg(stall.waitMs)
        .arg(stall.what);
}

namespace {

// The rows every test and every client of the tests has, each naming the product call it covers,
// so that the same time spent anywhere else still counts:
//  - a store's file opened or closed on the GUI thread: SQLite syncs the file to the disk then
//    (its log's checkpoint at the last close, the log's start at the first open), and what that
//    takes is the disk's, which the tests running beside it keep busy;
//  - the client ends its walls (each player handed to a thread of its own that ends it) and its
//    core after its event loop has ended, with no window left to answer in; a test ends them in
//    its body.
struct StandingRow {
    int64_t ms;
    const char* reason;
    const char* covers;
};
const char* const kStoreSync = "a store's file opened or closed: SQLite syncs it to the disk";
const char* const kWallEnd =
    "the client ends its walls and its core after its event loop has ended";
constexpr StandingRow kStandingRows[] = {
    {1500, kStoreSync, "KXSqliteOpen"},
    {1500, kStoreSync, "KXSqliteOpenConnection"},
    {1500, kStoreSync, "KXSqliteClose"},
    {1500, kStoreSync, "ZorvaBaseDAO::Open"},
    {1500, kStoreSync, "ZorvaBaseDAO::Close"},
    {1500, kStoreSync, "ZorvaOpenVersionedDAO"},
    {1500, kStoreSync, "ZorvaBaseDAO::DrainWrites"},
    {1500, kStoreSync, "ZorvaAppGlobals::getClientGuid"},
    {2000, kWallEnd, "ZorvaWindowController::~ZorvaWindowController"},
    {2000, kWallEnd, "ZorvaAppDestroyContext"},
    {2000, kWallEnd, "ZorvaAppContextInternal::~ZorvaAppContextInternal"},
};

}  // namespace

void allowStanding(StallAllowances* allowances) {
    for (const StandingRow& row : kStandingRows) {
        allowances->allow(row.ms, row.reason, row.covers);
    }
}

std::string StallAllowances::allow(int64_t ms, std::string reason, std::string covers) {
    // A kind of event or a Qt class names no product code: a row of either would cover whatever
    // the product runs under it (every timer's slot, every queued call).
    if (covers.empty()) {
        return "an allowance names the product object or the test's call it covers";
    }
    if (QMetaEnum::fromType<QEvent::Type>().keyToValue(covers.c_str()) != -1) {
        return "\"" + covers + "\" is a kind of event, not the product object it happens in";
    }
    // Qt names the window of a widget without a name after the widget's class ("...ClassWindow"):
    // that names the product's widget, not a class of Qt's.
    const std::string generated = "ClassWindow";
    const bool windowName =
        covers.size() > generated.size() &&
        covers.compare(covers.size() - generated.size(), generated.size(), generated) == 0;
    if (!windowName && covers.size() > 1 && covers[0] == 'Q' && covers[1] >= 'A' &&
        covers[1] <= 'Z') {
        return "\"" + covers + "\" is a Qt class, not the product object it works for";
    }
    if (covers.find(" to ") != std::string::npos) {
        return "\"" + covers + "\" is a delivery's description, not the object it covers";
    }
    if (harnessFunction(covers) || covers.find("TestBody") != std::string::npos) {
        return "\"" + covers + "\" is the test's own code, not the product's";
    }
    m_allowed.push_back({ms, std::move(reason), std::move(covers)});
    return std::string();
}

std::vector<std::string> StallAllowances::reasonsFor(const GuiStall& stall) const {
    std::vector<std::string> reasons;
    int64_t uncovered = 0;
    for (const GuiStall::Part& part : stall.parts) {
        const Allowance* tightest = nullptr;
        for (const Allowance& allowance : m_allowed) {
            if (part.ms <= allowance.ms &&
                part.names.contains(QString::fromStdString(allowance.covers)) &&
                (tightest == nullptr || allowance.ms < tightest->ms)) {
                tightest = &allowance;
            }
        }
        if (tightest == nullptr) {
            uncovered += part.ms;
        } else if (std::find(reasons.begin(), reasons.end(), tightest->reason) == reasons.end()) {
            reasons.push_back(tightest->reason);
        }
    }
    if (uncovered > GuiStallDetector::kThresholdMs) {
        reasons.clear();
    }
    return reasons;
}

std::vector<std::string> StallAllowances::rows() const {
    std::vector<std::string> rows;
    for (const Allowance& allowance : m_allowed) {
        rows.push_back(allowance.covers + " up to " + std::to_string(allowance.ms) +
                       " ms: " + allowance.reason);
    }
    return rows;
}

namespace {
std::atomic<bool> g_bodiesWatched{true};
}  // namespace

void testBodiesRunNoProductCode() {
    g_bodiesWatched = false;
}

bool testBodiesWatched() {
    return g_bodiesWatched;
}

bool stallsReportOnly() {
    return qgetenv("ZORVA_STALL_REPORT_ONLY") == "1";
}

int64_t stallFailMs() {
    bool ok = false;
    const int64_t ms = qEnvironmentVariable("ZORVA_STALL_FAIL_MS").toLongLong(&ok);
    return ok && ms > GuiStallDetector::kThresholdMs ? ms : GuiStallDetector::kThresholdMs;
}

}  // namespace testenv
