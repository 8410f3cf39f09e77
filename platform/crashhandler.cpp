/*
 * Writes a text report to a dated file and to the log's descriptor when the process gets a fatal
 * signal. Work that does not belong in a signal handler is done beforehand: setting the path and
 * installing both take the UTC offset, and the install also loads the unwinder and sets up a
 * separate stack. The handler then builds the file name from the stored path and tag, formats the
 * report in fixed buffers and lets the signal end the process. The path and tag are plain shared
 * buffers, so set them while no report is being written.
 */
#include "platform/crashhandler.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <initializer_list>

namespace platform {

namespace {

char gDumpPath[kCrashTextSize];
char gDumpTag[kCrashTextSize];
std::atomic<int64_t> gUtcOffset{0};
std::atomic<CrashLogDescriptor> gLogDescriptor{nullptr};
const int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr size_t kAltStackSize = 256 * 1024;
constexpr int kMaxFrames = 64;

// Copies at most kCrashTextSize - 1 bytes, so out must hold kCrashTextSize; longer text is cut and
// null gives an empty string.
void copyText(char* out, const char* text) {
    const size_t length = text == nullptr ? 0 : strnlen(text, kCrashTextSize - 1);
    if (length > 0) {
        std::memcpy(out, text, length);
    }
    out[length] = '\0';
}

// localtime_r may take locks and read time zone data, which a signal handler must not do, so the
// offset is kept for crashLocalSeconds. It stays as it was at the last call, even over a
// daylight-saving change.
void takeUtcOffset() {
    const time_t now = time(nullptr);
    tm local{};
    if (localtime_r(&now, &local) != nullptr) {
        gUtcOffset.store(local.tm_gmtoff);
    }
}

// A bounded text builder for the handler.
struct Line {
    char* out;
    size_t size;
    size_t length = 0;
    bool fits = true;

    Line(char* buffer, size_t capacity) : out(buffer), size(capacity) { out[0] = '\0'; }
    void add(const char* text) {
        const size_t n = std::strlen(text);
        // A text that does not fit is dropped whole, and >= keeps a byte for the terminator. fits
        // then stays false, though a shorter text may still be added later.
        if (length + n >= size) {
            fits = false;
            return;
        }
        std::memcpy(out + length, text, n + 1);
        length += n;
    }
    // The digits come out last first, are padded with zeros up to the width and then reversed: 7
    // with width 2 gives '7', '0' and so "07". The sign is not counted in the width.
    void number(int64_t value, int width) {
        char digits[24];
        int n = 0;
        uint64_t v = value < 0 ? static_cast<uint64_t>(-value) : static_cast<uint64_t>(value);
        do {
            digits[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0 && n < 20);
        while (n < width && n < 20) {
            digits[n++] = '0';
        }
        char text[24];
        int k = 0;
        if (value < 0) {
            text[k++] = '-';
        }
        while (n > 0) {
            text[k++] = digits[--n];
        }
        text[k] = '\0';
        add(text);
    }
};

void writeAll(int fd, const char* text, size_t length) {
    // A descriptor of -1 writes nothing, so callers need not test for it; a short write is
    // continued from where it stopped.
    while (fd >= 0 && length > 0) {
        const ssize_t n = write(fd, text, length);
        if (n <= 0) {
            return;
        }
        text += n;
        length -= static_cast<size_t>(n);
    }
}

void emit(int crashFd, int logFd, const char* text) {
    const size_t length = std::strlen(text);
    writeAll(crashFd, text, length);
    writeAll(logFd, text, length);
}

// Days since 1970-01-01 to a civil date (the proleptic Gregorian calendar).
void civilFromDays(int64_t days, int64_t* year, int* month, int* day) {
    // Shifts the count to start at 0000-03-01, which puts the leap day at the end of the counted
    // year. Day 0 becomes 719468: era 4, doe 135080, yoe 369, doy 306 and mp 10, hence day 1,
    // month 1 and year 369 + 1600 + 1 = 1970.
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t doe = days - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    *day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    *month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    *year = yoe + era * 400 + (*month <= 2 ? 1 : 0);
}

void onSignal(int signal, siginfo_t* info, void*) {
    CrashSignal crash;
    crash.signal = signal;
    if (info != nullptr) {
        crash.code = info->si_code;
        crash.address = reinterpret_cast<uintptr_t>(info->si_addr);
    }
    writeCrashReport(crash, nullptr, 0);
    // SA_RESETHAND put the default action back: the signal, raised again, ends the process
    // once the handler returns (a fault re-executes and faults again).
    raise(signal);
}

}  // namespace

void setCrashDumpPath(const char* path) {
    copyText(gDumpPath, path);
    takeUtcOffset();
}

void setCrashDumpTag(const char* tag) { copyText(gDumpTag, tag); }

const char* crashDumpPath() { return gDumpPath; }

const char* crashDumpTag() { return gDumpTag; }

int installCrashHandler(CrashLogDescriptor logDescriptor) {
    gLogDescriptor.store(logDescriptor);
    takeUtcOffset();
    // backtrace loads its unwinder on first use, which allocates: do it now.
    void* warm[4];
    backtrace(warm, 4);
    static char* altStack = nullptr;
    // Allocated on the first call and kept, since a signal may need it until the process ends.
    // Without it an overflow of the normal stack would leave the handler no room to run.
    // sigaltstack registers it for the calling thread only.
    if (altStack == nullptr) {
        altStack = new char[kAltStackSize];
        stack_t ss{};
        ss.ss_sp = altStack;
        ss.ss_size = kAltStackSize;
        if (sigaltstack(&ss, nullptr) != 0) {
            return -1;
        }
    }
    struct sigaction action {};
    action.sa_sigaction = onSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int s : kSignals) {
        if (sigaction(s, &action, nullptr) != 0) {
            return -1;
        }
    }
    return 0;
}

int64_t crashLocalSeconds() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec) + gUtcOffset.load();
}

// "/tmp/app.dmp" with "x64", no tag and 0 seconds gives "/tmp/app_x64_1970-01-01 00-00-00.dmp".
// When the result is -1, out may hold a partial name.
int formatCrashDumpName(char* out, size_t size, const char* path, const char* platformTag,
                        const char* tag, int64_t localSeconds) {
    if (out == nullptr || size == 0 || path == nullptr || platformTag == nullptr) {
        return -1;
    }
    const char* dot = std::strrchr(path, '.');
    const char* slash = std::strrchr(path, '/');
    if (dot != nullptr && slash != nullptr && dot < slash) {
        dot = nullptr;  // a dot of a folder name is no extension
    }
    char base[kCrashTextSize];
    const size_t baseLength = dot != nullptr ? static_cast<size_t>(dot - path) : std::strlen(path);
    if (baseLength >= sizeof(base)) {
        return -1;
    }
    std::memcpy(base, path, baseLength);
    base[baseLength] = '\0';
    const char* extension = dot != nullptr ? dot + 1 : "dmp";

    int64_t days = localSeconds / 86400;
    int64_t rest = localSeconds % 86400;
    // Division rounds toward zero, so a time before 1970 needs a borrow: -1 becomes rest 86399 on
    // day -1, which is 1969-12-31 23-59-59.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    int64_t year = 0;
    int month = 0;
    int day = 0;
    civilFromDays(days, &year, &month, &day);

    Line line(out, size);
    line.add(base);
    line.add("_");
    line.add(platformTag);
    if (tag != nullptr && tag[0] != '\0') {
        line.add("_");
        line.add(tag);
    }
    line.add("_");
    line.number(year, 4);
    line.add("-");
    line.number(month, 2);
    line.add("-");
    line.number(day, 2);
    line.add(" ");
    line.number(rest / 3600, 2);
    line.add("-");
    line.number(rest / 60 % 60, 2);
    line.add("-");
    line.number(rest % 60, 2);
    line.add(".");
    line.add(extension);
    return line.fits ? 0 : -1;
}

int captureStack(void** frames, int max) { return frames == nullptr || max <= 0 ? 0 : backtrace(frames, max); }

void describeFrame(void* address, CrashStackFrame* frame) {
    if (frame == nullptr) {
        return;
    }
    for (char* text : {frame->module, frame->function, frame->file, frame->line}) {
        std::memcpy(text, "N/A", 4);
    }
    Dl_info info{};
    if (address == nullptr || dladdr(address, &info) == 0) {
        return;
    }
    auto put = [](char* out, const char* text) {
        if (text != nullptr && text[0] != '\0') {
            const size_t n = strnlen(text, kCrashFrameTextSize - 1);
            std::memcpy(out, text, n);
            out[n] = '\0';
        }
    };
    // dladdr knows no source position, so file and line stay "N/A"; an address without a symbol
    // leaves function that way too.
    put(frame->module, info.dli_fname);
    put(frame->function, info.dli_sname);
}

// Fills from the last digit back, so out needs 9 bytes; 255 gives "000000FF".
void formatHex32(char* out, uint32_t value) {
    static const char kDigits[] = "0123456789ABCDEF";
    for (int i = 7; i >= 0; --i) {
        out[i] = kDigits[value & 0xF];
        value >>= 4;
    }
    out[8] = '\0';
}

void writeCrashReport(const CrashSignal& info, char* nameOut, size_t nameSize) {
    char name[kCrashTextSize + 128];
    int crashFd = -1;
    // If the name does not fit, crashFd stays -1 and the report goes to the log only. nameOut gets
    // the name even when the open below fails.
    if (formatCrashDumpName(name, sizeof(name), gDumpPath, "x64", gDumpTag, crashLocalSeconds()) ==
        0) {
        crashFd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (nameOut != nullptr && nameSize > 0) {
            const size_t n = strnlen(name, nameSize - 1);
            std::memcpy(nameOut, name, n);
            nameOut[n] = '\0';
        }
    }
    const CrashLogDescriptor source = gLogDescriptor.load();
    const int logFd = source != nullptr ? source() : -1;

    char code[9];
    char address[9];
    char flags[9];
    formatHex32(code, static_cast<uint32_t>(info.signal));
    formatHex32(address, static_cast<uint32_t>(info.address));
    formatHex32(flags, static_cast<uint32_t>(info.code));
    char text[kCrashFrameTextSize * 3 + 64];
    Line head(text, sizeof(text));
    head.add("CrashInfo: \r\nErrorCode: ");
    head.add(code);
    head.add("\r\npcAddress: ");
    head.add(address);
    head.add("\r\nFlags: ");
    head.add(flags);
    head.add("\r\nCallStack: \r\n");
    emit(crashFd, logFd, text);

    void* frames[kMaxFrames];
    const int count = captureStack(frames, kMaxFrames);
    static CrashStackFrame frame;  // the handler runs once: the process ends after it
    for (int i = 0; i < count; ++i) {
        describeFrame(frames[i], &frame);
        // Starts the text over for each frame. Function and module hold at most
        // kCrashFrameTextSize - 1 characters each and the other two are "N/A", so the line fits.
        Line line(text, sizeof(text));
        line.add(frame.function);
        line.add("() : [");
        line.add(frame.module);
        line.add("] (File: ");
        line.add(frame.file);
        line.add(" @Line ");
        line.add(frame.line);
        line.add(")\r\n");
        emit(crashFd, logFd, text);
    }
    if (crashFd >= 0) {
        close(crashFd);
    }
}

}  // namespace platform
