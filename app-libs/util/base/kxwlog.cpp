#include "util/base/kxwlog.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/filesystem.h"
#include "util/container/kxwbytebuffer.h"
#include "util/base/kxwclock.h"
#include "util/base/kxwmutex.h"
#include "util/base/kxwsecretname.h"
#include "util/base/kxwtimeutil.h"
#include "util/store/kxwdir.h"

namespace {

// Logging threads read the configuration while the owner changes it (KXWLogReset, the setters):
// every field they read is atomic, and the memory log is only touched under its mutex.
struct LogConfig {
    std::atomic<int32_t> sinkFlags{KXW_LOG_STDOUT};  // standard output alone from before main()
    std::atomic<uint32_t> moduleMask{0};
    std::atomic<int32_t> maxLevel{0};
    std::atomic<int32_t> timestampSwitch{0};
    std::atomic<int32_t> timestampMode{0};
    std::atomic<int32_t> memoryInts{0};
    KXWByteBuffer memoryLog{};
    char filePath[256] = {};
    std::atomic<FILE*> file{nullptr};
    // A duplicate of the file's descriptor for writers that must not take the logger's lock or
    // the stream's (the crash handler); -1 when no file is open.
    std::atomic<int> descriptor{-1};
    int32_t lockSwitch = 0;
    KXWMutex lock = nullptr;
};

LogConfig gLog;

// Appends of concurrent threads to the memory log would otherwise race on its cursor.
std::mutex gMemoryMutex;

// Guards the log file's stream and its path: a thread still printing while another closes or
// reopens the file would write through a closed stream. Writers hold it for a whole entry, so an
// entry's time prefix and text also stay together.
std::mutex gFileMutex;

void freeMemoryLog() {
    std::lock_guard<std::mutex> guard(gMemoryMutex);
    if (gLog.memoryLog.data != nullptr) {
        KXWByteBufferReset(1, &gLog.memoryLog);
    }
    gLog.memoryLog = KXWByteBuffer{};
}

// Caller holds gFileMutex.
void closeLogFileLocked() {
    const int descriptor = gLog.descriptor.exchange(-1);
    if (descriptor >= 0) {
        platform::closeDescriptor(descriptor);
    }
    if (FILE* file = gLog.file.exchange(nullptr)) {
        std::fflush(file);
        std::fclose(file);
    }
}

int32_t memoryEntryBytes() {
    return gLog.memoryInts * 4 + 8;
}

// One entry as a text sink writes it: the time prefix, the message and, when the message leaves
// its line open, the newline that ends the entry. Callers end their own lines, but not all of
// them do, and an open line would run into the next entry and its time. Every call is a whole
// entry (even the dumpers print a row per call), so the entry is ended at once rather than when
// the next one comes: no state is shared between threads, and the last entry before a crash is
// ended too. The text is built in one buffer so that a sink writes it with one stdio call.
class EntryText {
public:
    EntryText(std::string_view prefix, const char* format, va_list args) {
        char* text = small_;
        size_t size = std::min(prefix.size(), sizeof(small_) - 1);
        std::memcpy(text, prefix.data(), size);
        va_list copy;
        va_copy(copy, args);
        const int length = std::vsnprintf(text + size, sizeof(small_) - size, format, copy);
        va_end(copy);
        if (length > 0) {
            const size_t messageSize = static_cast<size_t>(length);
            // The terminator must fit too: the newline may take its place.
            if (size + messageSize >= sizeof(small_)) {
                large_.resize(size + messageSize + 1);
                text = large_.data();
                std::memcpy(text, prefix.data(), size);
                std::vsnprintf(text + size, messageSize + 1, format, args);
            }
            size += messageSize;
        }
        // An entry that writes nothing (an empty message without a prefix) has no line to end.
        if (size > 0 && text[size - 1] != '\n') {
            text[size++] = '\n';
        }
        data_ = text;
        size_ = size;
    }
    EntryText(const EntryText&) = delete;
    EntryText& operator=(const EntryText&) = delete;

    void writeTo(FILE* stream) const {
        if (size_ > 0) {
            std::fwrite(data_, 1, size_, stream);
        }
    }

private:
    char small_[512];
    std::vector<char> large_;
    const char* data_ = small_;
    size_t size_ = 0;
};

void logToStdout(const char* format, va_list args) {
    char prefix[32] = "";
    if ((gLog.timestampSwitch & 1) && gLog.timestampMode == 1) {
        std::snprintf(prefix, sizeof(prefix), "%ld ", static_cast<long>(KXWTime()));
    }
    EntryText(prefix, format, args).writeTo(stdout);
}

void logToDebugger(const char* format, va_list args) {
    char small[256];
    va_list copy;
    va_copy(copy, args);
    int length = std::vsnprintf(small, sizeof(small), format, copy);
    va_end(copy);
    if (length < 0) {
        return;
    }
    if (length < static_cast<int>(sizeof(small))) {
        platform::debugOutput(small);
        return;
    }
    std::vector<char> large(static_cast<size_t>(length) + 1);
    std::vsnprintf(large.data(), large.size(), format, args);
    platform::debugOutput(large.data());
}

void logToMemory(va_list args) {
    std::lock_guard<std::mutex> guard(gMemoryMutex);
    KXWByteBuffer* log = &gLog.memoryLog;
    if (log->data == nullptr || KXWByteBufferFreeSpace(log) < memoryEntryBytes()) {
        return;  // a full log keeps its oldest entries
    }
    uint32_t first = 0;
    uint32_t second = 0;
    if (gLog.timestampSwitch & 1) {
        if (gLog.timestampMode == 0) {
            const int64_t ms = platform::wallClockMs();
            first = static_cast<uint32_t>((ms / 1000) % 60);
            second = static_cast<uint32_t>(ms % 1000);
        } else if (gLog.timestampMode == 1) {
            second = static_cast<uint32_t>(KXWTime());
        }
    }
    KXWByteBufferPutU32BE(first, log);
    KXWByteBufferPutU32BE(second, log);
    for (int i = 0; i < gLog.memoryInts; ++i) {
        KXWByteBufferPutU32BE(static_cast<uint32_t>(va_arg(args, int)), log);
    }
}

void logToFile(const char* format, va_list args) {
    std::lock_guard<std::mutex> guard(gFileMutex);
    FILE* file = gLog.file;
    if (file == nullptr) {
        return;
    }
    char prefix[80] = "";
    if ((gLog.timestampSwitch & 1) && gLog.timestampMode == 4) {
        const int64_t now = KXWTime();
        const tm* t = KXWGmTime8(&now);
        if (t != nullptr) {
            std::snprintf(prefix, sizeof(prefix), "%02d-%02d-%02d %02d:%02d:%02d ",
                          t->tm_year + 1900, t->tm_mon + 1, t->tm_mday, t->tm_hour, t->tm_min,
                          t->tm_sec);
        }
    }
    EntryText(prefix, format, args).writeTo(file);
    std::fflush(file);
}

void dispatch(const char* format, va_list args) {
    const int32_t flags = gLog.sinkFlags;
    va_list copy;
    if (flags & KXW_LOG_STDOUT) {
        va_copy(copy, args);
        logToStdout(format, copy);
        va_end(copy);
    }
    if (flags & KXW_LOG_DEBUGGER) {
        va_copy(copy, args);
        logToDebugger(format, copy);
        va_end(copy);
    }
    if (flags & KXW_LOG_MEMORY) {
        va_copy(copy, args);
        logToMemory(copy);
        va_end(copy);
    }
    if (flags & KXW_LOG_FILE) {
        va_copy(copy, args);
        logToFile(format, copy);
        va_end(copy);
    }
}

uint32_t moduleBit(int module) {
    return 1u << (static_cast<unsigned>(module) % 32u);
}

bool selectedAlone(int32_t sink) {
    return gLog.sinkFlags == sink;
}

}  // namespace

void KXWLogPrintV(int module, int level, const char* format, va_list args) {
    if (format == nullptr) {
        return;
    }
    if (level != 1 && level != 2) {
        if ((gLog.moduleMask & moduleBit(module)) == 0 || level > gLog.maxLevel) {
            return;
        }
    }
    dispatch(format, args);
}

void KXWLogPrint(int module, int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    KXWLogPrintV(module, level, format, args);
    va_end(args);
}

void KXWLogReset() {
    // The file and the lock stay (callers close the file themselves), but a memory log would
    // only leak. Fields are reset one by one: logging threads may be reading them.
    gLog.sinkFlags = KXW_LOG_STDOUT;
    gLog.moduleMask = 0;
    gLog.maxLevel = 0;
    gLog.timestampSwitch = 0;
    gLog.timestampMode = 0;
    {
        std::lock_guard<std::mutex> guard(gMemoryMutex);
        if (gLog.memoryLog.data != nullptr) {
            KXWByteBufferReset(1, &gLog.memoryLog);
        }
        gLog.memoryLog = KXWByteBuffer{};
        gLog.memoryInts = 0;
    }
    std::lock_guard<std::mutex> guard(gFileMutex);
    gLog.filePath[0] = '\0';
}

int KXWLogFileDescriptor() {
    return gLog.descriptor.load();
}

int KXWLogOpenFile(const char* path) {
    gLog.sinkFlags = KXW_LOG_FILE;
    std::lock_guard<std::mutex> guard(gFileMutex);
    closeLogFileLocked();
    if (path == nullptr) {
        gLog.filePath[0] = '\0';
        return -1;
    }
    std::snprintf(gLog.filePath, sizeof(gLog.filePath), "%s", path);
    FILE* file = std::fopen(gLog.filePath, "wb");
    if (file == nullptr) {
        return -1;
    }
    gLog.descriptor = platform::duplicateDescriptor(fileno(file));
    gLog.file = file;
    return 0;
}

void KXWLogCloseFile() {
    {
        std::lock_guard<std::mutex> guard(gFileMutex);
        closeLogFileLocked();
    }
    if (selectedAlone(KXW_LOG_MEMORY)) {
        freeMemoryLog();
    }
}

void KXWLogSetLevel(int level) {
    gLog.maxLevel = level;
}

void KXWLogSetTimestamp(int on) {
    if (on) {
        gLog.timestampSwitch |= 1;
    } else {
        gLog.timestampSwitch &= ~1;
    }
}

void KXWLogSetTimestampMode(int mode) {
    gLog.timestampMode = mode;
}

uint32_t KXWLogSetModule(int on, int module) {
    if (on) {
        gLog.moduleMask |= moduleBit(module);
    } else {
        gLog.moduleMask &= ~moduleBit(module);
    }
    return gLog.moduleMask;
}

void KXWLogSetOutput(int32_t flags) {
    gLog.sinkFlags = flags;
}

void KXWLogSetDebuggerOutput() {
    gLog.sinkFlags = KXW_LOG_DEBUGGER;
}

int KXWLogInitMemory(int entries, int ints) {
    gLog.sinkFlags = KXW_LOG_MEMORY;
    freeMemoryLog();
    if (entries < 0 || ints < 0) {
        return -1;
    }
    const int64_t bytes = static_cast<int64_t>(entries) * (static_cast<int64_t>(ints) + 2) * 4;
    if (bytes > INT32_MAX) {
        return -1;
    }
    std::lock_guard<std::mutex> guard(gMemoryMutex);
    gLog.memoryInts = ints;
    KXWByteBufferInit(nullptr, 0, 0, static_cast<int32_t>(bytes), &gLog.memoryLog);
    if (bytes > 0 && gLog.memoryLog.data == nullptr) {
        gLog.memoryLog = KXWByteBuffer{};
        return -1;
    }
    return 0;
}

int KXWLogPrintMemory(const char* path) {
    if (!selectedAlone(KXW_LOG_MEMORY)) {
        return -1;
    }
    // The printout goes through the log's file slot, so the slot stays locked until it is closed
    // again: a file writer must never find the stream half-way.
    std::unique_lock<std::mutex> fileGuard(gFileMutex, std::defer_lock);
    FILE* out = stdout;
    if (path != nullptr) {
        fileGuard.lock();
        closeLogFileLocked();
        gLog.file = std::fopen(path, "w");
        if (gLog.file == nullptr) {
            return -1;
        }
        out = gLog.file;
    }
    {
        std::lock_guard<std::mutex> guard(gMemoryMutex);
        KXWByteBuffer* log = &gLog.memoryLog;
        KXWByteBufferFlip(log);
        const int32_t entryBytes = memoryEntryBytes();
        std::fprintf(out, "Memory Log Numbers = %lu\n",
                     static_cast<unsigned long>(KXWByteBufferRemaining(log) / entryBytes));
        while (log->data != nullptr && KXWByteBufferRemaining(log) >= entryBytes) {
            const int first = static_cast<int>(KXWByteBufferGetU32BE(log));
            const int second = static_cast<int>(KXWByteBufferGetU32BE(log));
            std::fprintf(out, "Time = %d: %d; LogInfo = ", second, first);
            for (int i = 0; i < gLog.memoryInts; ++i) {
                std::fprintf(out, "%d, ", static_cast<int>(KXWByteBufferGetU32BE(log)));
            }
            std::fprintf(out, "\n");
        }
    }
    if (path != nullptr) {
        closeLogFileLocked();
    } else {
        std::fflush(stdout);
    }
    return 0;
}

int KXWLogDumpMemoryToFile(const char* path) {
    if (!selectedAlone(KXW_LOG_MEMORY)) {
        return -1;
    }
    std::lock_guard<std::mutex> fileGuard(gFileMutex);
    closeLogFileLocked();
    FILE* file = path != nullptr ? std::fopen(path, "wb") : nullptr;
    if (file == nullptr) {
        return -1;
    }
    gLog.file = file;
    {
        std::lock_guard<std::mutex> guard(gMemoryMutex);
        if (gLog.memoryLog.data != nullptr && gLog.memoryLog.pos > 0) {
            std::fwrite(gLog.memoryLog.data, static_cast<size_t>(gLog.memoryLog.pos), 1, file);
        }
    }
    closeLogFileLocked();
    return 0;
}

void KXWLogSetLock(int on) {
    if (on && gLog.lock == nullptr) {
        KXWMutexCreate(&gLog.lock);
        gLog.lockSwitch = 1;
    } else if (!on && gLog.lock != nullptr) {
        KXWMutexDestroy(&gLog.lock);
        gLog.lockSwitch = 0;
    }
}

int KXWLogFileOpenNative(const char* folder) {
    if (folder == nullptr) {
        return -1;
    }
    KXWMakeDirs(folder);
    char stamp[256] = {};
    if (KXWFormatTime(KXWTime(), "%Y%m%d_%H%M%S.log", stamp) != 0) {
        return -1;
    }
    char path[256];
    const int length = std::snprintf(path, sizeof(path), "%s/native_%s", folder, stamp);
    // A cut path would open some other file.
    if (length < 0 || length >= static_cast<int>(sizeof(path))) {
        return -1;
    }
    return KXWLogOpenFile(path);
}

namespace {

class BoundedWriter {
public:
    BoundedWriter(char* out, size_t size) : out_(out), size_(size) {}
    void put(const char* text, size_t length) {
        for (size_t i = 0; i < length && used_ + 1 < size_; ++i) {
            out_[used_++] = text[i];
        }
    }
    void put(const char* text) { put(text, std::strlen(text)); }
    void finish() {
        if (size_ > 0) {
            out_[used_ < size_ ? used_ : size_ - 1] = '\0';
        }
    }

private:
    char* out_;
    size_t size_;
    size_t used_ = 0;
};

}  // namespace

char* KXWLogRedactUrl(const char* url, char* out, size_t outSize) {
    if (out == nullptr || outSize == 0) {
        return out;
    }
    BoundedWriter writer(out, outSize);
    if (url == nullptr) {
        writer.finish();
        return out;
    }
    const char* p = url;
    // Scheme and user-info: "scheme://user:password@host".
    if (const char* scheme = std::strstr(p, "://")) {
        const char* authority = scheme + 3;
        writer.put(p, static_cast<size_t>(authority - p));
        p = authority;
        const size_t authorityLength = std::strcspn(p, "/?#");
        // A password may itself hold '@': the host starts after the last one.
        const char* at = static_cast<const char*>(memrchr(p, '@', authorityLength));
        if (at != nullptr) {
            const char* colon = static_cast<const char*>(std::memchr(p, ':', at - p));
            if (colon != nullptr) {
                writer.put(p, static_cast<size_t>(colon - p + 1));
                writer.put("***@");
            } else {
                writer.put(p, static_cast<size_t>(at - p + 1));
            }
            p = at + 1;
        }
    }
    // Path: the login token of "/stok=<token>/".
    const size_t pathLength = std::strcspn(p, "?#");
    const char* pathEnd = p + pathLength;
    while (p < pathEnd) {
        const char* stok = strcasestr(p, "stok=");
        if (stok == nullptr || stok >= pathEnd) {
            break;
        }
        writer.put(p, static_cast<size_t>(stok - p + 5));
        writer.put("***");
        p = stok + 5;
        while (p < pathEnd && *p != '/') {
            ++p;
        }
    }
    writer.put(p, static_cast<size_t>(pathEnd - p));
    p = pathEnd;
    // Query: name=value pairs separated by '&' up to a fragment.
    if (*p == '?') {
        writer.put("?");
        ++p;
        while (*p != '\0' && *p != '#') {
            const size_t pairLength = std::strcspn(p, "&#");
            const char* eq = static_cast<const char*>(std::memchr(p, '=', pairLength));
            if (eq != nullptr && KXWIsSecretName(std::string_view(p, static_cast<size_t>(eq - p)))) {
                writer.put(p, static_cast<size_t>(eq - p + 1));
                writer.put("***");
            } else {
                writer.put(p, pairLength);
            }
            p += pairLength;
            if (*p == '&') {
                writer.put("&");
                ++p;
            }
        }
    }
    writer.put(p);
    writer.finish();
    return out;
}
