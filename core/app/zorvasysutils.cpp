/*
 * Puts a plain C-style face on the platform layer: callers pass fixed-size buffers and get integer
 * codes, while the platform calls deliver strings, vectors and success flags. Texts are cut to the
 * buffer's size on the way out, and a failed query mostly becomes a fallback text or 0 instead of
 * an error. Most functions stand alone. State that outlives a call is the pair of processor
 * samples kept here, and the dump path, dump tag and instance lock handled by the platform layer;
 * path and tag have to be set before the report that should use them.
 */
#include "core/app/zorvasysutils.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include "platform/autostart.h"
#include "platform/filesystem.h"
#include "platform/instancelock.h"
#include "platform/keepawake.h"
#include "platform/sysinfo.h"
#include "platform/userdirs.h"
#include "platform/versionresource.h"
#include "util/base/kxwlog.h"

namespace {

// Processor times seen by the last successful SysGetCpuUsage call. They are shared by the whole
// process, so each caller measures the time since anyone's last call.
std::atomic<uint64_t> gPreviousBusy{0};
std::atomic<uint64_t> gPreviousIdle{0};

// The size includes the terminator and must be at least 1, because size - 1 would wrap around at
// 0. With size 64 and a text of 70 bytes, 63 bytes are copied and out[63] ends the text.
void copyOut(char* out, size_t size, const std::string& text) {
    const size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

// mkdir -p of an absolute path.
bool makeTree(const std::string& path) {
    // Starts at 1 to pass over the leading slash. For "/a/b" the directories made are "/a" at i =
    // 2 and "/a/b" at i = 4. This relies on makeDir reporting success for a directory that already
    // exists.
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            if (!platform::makeDir(path.substr(0, i).c_str())) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

int SysUnhandledExceptionFilter(const platform::CrashSignal* info) {
    // Stands in when the caller has no signal to report, since the report needs a signal record in
    // either case.
    platform::CrashSignal empty;
    platform::writeCrashReport(info != nullptr ? *info : empty, nullptr, 0);
    return 1;
}

int SysInstallCrashHandler() { return platform::installCrashHandler(KXWLogFileDescriptor); }

int SysWriteMiniDump(const char* dumpPath, char* nameOut, const platform::CrashSignal* info) {
    // A null path leaves the one set earlier in force. A given path stays set for later reports
    // too.
    if (dumpPath != nullptr) {
        platform::setCrashDumpPath(dumpPath);
    }
    platform::CrashSignal empty;
    // The name buffer is taken to be 260 + 128 = 388 bytes long; a null buffer is announced with
    // size 0.
    platform::writeCrashReport(info != nullptr ? *info : empty, nameOut,
                               nameOut != nullptr ? SYS_TEXT_SIZE + 128 : 0);
    return 0;
}

std::vector<SysStackFrame> SysCollectCallStack() {
    void* frames[64];
    const int count = platform::captureStack(frames, 64);
    // A negative count must not reach the cast, where it would turn into a huge vector size. At
    // most 64 frames are collected.
    std::vector<SysStackFrame> out(static_cast<size_t>(count > 0 ? count : 0));
    for (int i = 0; i < count; ++i) {
        platform::describeFrame(frames[i], &out[static_cast<size_t>(i)]);
    }
    return out;
}

void SysFormatAddress(char code[SYS_ADDRESS_TEXT_SIZE], char address[SYS_ADDRESS_TEXT_SIZE],
                      char flags[SYS_ADDRESS_TEXT_SIZE], const platform::CrashSignal* info) {
    // The three buffers are filled before anything is tested, so none may be null. The 4 bytes are
    // "N/A" and its terminator, which stay in place when there is no signal.
    for (char* text : {code, address, flags}) {
        std::memcpy(text, "N/A", 4);
    }
    if (info == nullptr) {
        return;
    }
    platform::formatHex32(code, static_cast<uint32_t>(info->signal));
    // Only the low 32 bits are shown: a fault at 0x7F12A0001234 reads A0001234.
    platform::formatHex32(address, static_cast<uint32_t>(info->address));
    platform::formatHex32(flags, static_cast<uint32_t>(info->code));
}

void SysSetDumpPath(const char* path) { platform::setCrashDumpPath(path); }

void SysSetDumpTag(const char* tag) { platform::setCrashDumpTag(tag); }

void SysGetPlatformTag(char* out) {
    if (out != nullptr) {
        std::memcpy(out, "x64", 4);
    }
}

int SysIsAlreadyRunning(const char* mutexName) {
    // Without a name there is nothing to lock, so the program counts as not running and no lock is
    // taken.
    if (mutexName == nullptr || mutexName[0] == '\0') {
        return 0;
    }
    switch (platform::InstanceLock::acquire(platform::xdgDataHome(), mutexName)) {
        case platform::InstanceLock::Result::Busy:
            return 1;
        case platform::InstanceLock::Result::Held:
            return 0;
        // A lock file that cannot be made is logged and answered like a free lock, so such a
        // failure does not keep the program from starting.
        default:
            KXWLogPrint(SYS_LOG_MODULE, 2, "SysIsAlreadyRunning: the lock file cannot be made\n");
            return 0;
    }
}

unsigned SysKeepAwake() {
    KXWLogPrint(SYS_LOG_MODULE, 3, "SysKeepAwake: left to the desktop session\n");
    return platform::keepAwake();
}

void SysRestoreScreenSaver() {
    KXWLogPrint(SYS_LOG_MODULE, 3, "SysRestoreScreenSaver: left to the desktop session\n");
    platform::restoreScreenSaver();
}

int SysTimeBeginPeriod(unsigned milliseconds) {
    KXWLogPrint(SYS_LOG_MODULE, 3, "SysTimeBeginPeriod %u: no timer period on Linux\n",
                milliseconds);
    return platform::beginTimerPeriod(milliseconds);
}

int SysTimeEndPeriod(unsigned milliseconds) {
    KXWLogPrint(SYS_LOG_MODULE, 3, "SysTimeEndPeriod %u: no timer period on Linux\n",
                milliseconds);
    return platform::endTimerPeriod(milliseconds);
}

int SysGetAutoStart(const char* valueName) {
    return valueName != nullptr && platform::autostartEnabled(valueName) ? 1 : 0;
}

int SysSetAutoStart(const char* valueName, const char* /*command*/, int flag) {
    if (valueName == nullptr) {
        return -1;
    }
    return platform::setAutostart(valueName, flag != 0);
}

int SysGetFolderPath(char* out, const char* suffix, int folderId) {
    if (out == nullptr) {
        return -1;
    }
    std::string folder;
    if (folderId == SYS_FOLDER_APPDATA) {
        folder = platform::xdgDataHome();
    } else if (folderId == SYS_FOLDER_DOCUMENTS) {
        folder = platform::userDir(platform::UserDirKind::DOCUMENTS);
    } else {
        return -1;
    }
    if (folder.empty()) {
        return -1;
    }
    std::string tail = suffix != nullptr ? suffix : "";
    // Done before the separator test below, so that "\app\log" becomes "/app/log" and gets no
    // second slash, while "app/log" gets the one it lacks.
    for (char& c : tail) {
        if (c == '\\') {
            c = '/';
        }
    }
    if (!tail.empty() && tail[0] != '/') {
        folder += '/';
    }
    folder += tail;
    // The terminator needs a byte, so 259 characters fit and 260 are refused. Testing before the
    // directory is made means a refused path leaves nothing on disk.
    if (folder.size() >= SYS_TEXT_SIZE) {
        return -1;
    }
    platform::PathStatus status;
    if (!(platform::statPath(folder.c_str(), &status) && status.isDirectory) && !makeTree(folder)) {
        return -1;
    }
    // The buffer is written only here, after every check, so a failed call leaves it as it was.
    copyOut(out, SYS_TEXT_SIZE, folder);
    return 0;
}

void SysGetFileVersion(char* out) {
    if (out == nullptr) {
        return;
    }
    uint32_t parts[4] = {};
    if (platform::readOwnVersion(parts) == platform::kVersionOk) {
        std::snprintf(out, SYS_VERSION_TEXT_SIZE, "%d.%d.%d.%d", static_cast<int>(parts[0]),
                      static_cast<int>(parts[1]), static_cast<int>(parts[2]),
                      static_cast<int>(parts[3]));
    } else {
        copyOut(out, SYS_VERSION_TEXT_SIZE, "Unknow Soft Version");
    }
}

void SysGetOSName(char* out) {
    if (out == nullptr) {
        return;
    }
    std::string name = platform::osPrettyName();
    if (name.empty()) {
        name = "Unknow OS";
    }
    // Appended after the fallback is chosen, so an unknown system still shows its machine type. An
    // overlong name would lose this suffix first when it is cut to 255 characters.
    name += platform::isX64Machine() ? " x64" : " x86";
    copyOut(out, SYS_NAME_TEXT_SIZE, name);
}

void SysGetOSVersion(char* out) {
    if (out == nullptr) {
        return;
    }
    unsigned major = 0;
    unsigned minor = 0;
    unsigned patch = 0;
    if (platform::kernelVersion(&major, &minor, &patch)) {
        // The third number is left to SysGetOSBuild: kernel 6.8.12 gives "6.8" here and "12"
        // there.
        std::snprintf(out, SYS_VERSION_TEXT_SIZE, "%u.%u", major, minor);
    } else {
        copyOut(out, SYS_VERSION_TEXT_SIZE, "Unknow Version");
    }
}

void SysGetOSBuild(char* out) {
    if (out == nullptr) {
        return;
    }
    unsigned major = 0;
    unsigned minor = 0;
    unsigned patch = 0;
    if (platform::kernelVersion(&major, &minor, &patch)) {
        std::snprintf(out, SYS_VERSION_TEXT_SIZE, "%u", patch);
    } else {
        copyOut(out, SYS_VERSION_TEXT_SIZE, "Unknow Build");
    }
}

int SysGetCpuUsage() {
    uint64_t busy = 0;
    uint64_t idle = 0;
    // A failed read returns before the samples are replaced, so the next good call covers the
    // longer span.
    if (!platform::cpuTimes(&busy, &idle)) {
        return 0;
    }
    const int usage = platform::cpuUsagePercent(gPreviousBusy.load(), gPreviousIdle.load(), busy, idle);
    // Stored only after the percentage is worked out, which needs the old samples.
    gPreviousBusy.store(busy);
    gPreviousIdle.store(idle);
    return usage;
}

int SysGetMemoryLoad() {
    uint64_t total = 0;
    uint64_t available = 0;
    if (!platform::memoryInfo(&total, &available)) {
        return 0;
    }
    // Multiplies before dividing, as integer division would otherwise give 0. With a total of
    // 16000 and 4000 available, 12000 * 100 / 16000 is 75.
    return static_cast<int>((total - available) * 100 / total);
}

int SysFormatString(char* buffer, size_t size, size_t count, const char* format, ...) {
    if (buffer == nullptr || size == 0 || format == nullptr) {
        return -1;
    }
    // One more than count, for the terminator, but not beyond the buffer. With size 64, a count of
    // 10 gives room 11, and a count of 100 gives room 64, so 63 characters.
    const size_t room = count + 1 < size ? count + 1 : size;
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, room, format, args);
    va_end(args);
    if (n < 0) {
        // After a formatting error the buffer's content cannot be relied on, so the caller gets an
        // empty text with the -1.
        buffer[0] = '\0';
        return -1;
    }
    // vsnprintf returns the length the full text would have had, so the buffer is measured
    // instead: 20 characters formatted into room 11 give n = 20 but a result of 10.
    return static_cast<int>(std::strlen(buffer));
}

uint64_t SysGetTotalMemoryMB() {
    uint64_t total = 0;
    uint64_t available = 0;
    if (!platform::memoryInfo(&total, &available)) {
        return 0;
    }
    // Adding half of 1048576 rounds to the nearest unit: 1572864 gives 2, 1572863 gives 1.
    return (total + 524288) / 1048576;
}

uint64_t SysGetProcessMemory() {
    uint64_t bytes = 0;
    return platform::processPrivateBytes(&bytes) ? bytes : 0;
}

uint64_t SysGetDiskFree(const char* folder) {
    if (folder == nullptr) {
        return 0;
    }
    const int64_t free = platform::volumeFreeBytes(folder);
    // A negative value means failure and must not be cast, as it would look like an enormous free
    // space. A full volume and a failed query both read 0.
    return free < 0 ? 0 : static_cast<uint64_t>(free);
}

int SysIsInternetConnected() { return platform::internetInterfaceUp() ? 1 : 0; }

void SysGetCpuBrand(char* out) {
    if (out == nullptr) {
        return;
    }
    const std::string brand = platform::cpuBrand();
    copyOut(out, 49, brand.empty() ? std::string("Unknown") : brand);
}

// The flags combine, and each part is skipped when its buffer is null: flags 5 fill processor and
// adapters and leave system untouched.
void SysGetCpuName(int flags, char* processor, char* system,
                   char adapters[SYS_MAX_DISPLAY_ADAPTERS][SYS_NAME_TEXT_SIZE], int* adapterCount) {
    if ((flags & SYS_QUERY_PROCESSOR) && processor != nullptr) {
        std::string name = platform::cpuModelName();
        if (name.empty()) {
            name = platform::cpuBrand();
        }
        copyOut(processor, SYS_NAME_TEXT_SIZE, name.empty() ? std::string("Unknown") : name);
    }
    if ((flags & SYS_QUERY_SYSTEM) && system != nullptr) {
        const std::string model = platform::systemModel();
        const std::string vendor = platform::systemVendor();
        copyOut(system, SYS_NAME_TEXT_SIZE,
                model.empty() && vendor.empty() ? std::string("Unknown") : model + ", " + vendor);
    }
    if ((flags & SYS_QUERY_DISPLAY) && adapters != nullptr) {
        const std::vector<std::string> names = platform::displayAdapters();
        int count = 0;
        for (const std::string& name : names) {
            if (count == SYS_MAX_DISPLAY_ADAPTERS) {
                break;
            }
            copyOut(adapters[count++], SYS_NAME_TEXT_SIZE, name);
        }
        // The text says "Unknown" but the count stays 0, unlike SysGetDisplayAdapterName, which
        // returns 1 in this case.
        if (count == 0) {
            copyOut(adapters[0], SYS_NAME_TEXT_SIZE, "Unknown");
        }
        if (adapterCount != nullptr) {
            *adapterCount = count;
        }
    }
}

// Not limited to SYS_MAX_DISPLAY_ADAPTERS, and 0 where SysGetDisplayAdapterName still writes one
// "Unknown". Both query the adapters anew.
int SysGetDisplayAdapterCount() { return static_cast<int>(platform::displayAdapters().size()); }

int SysGetDisplayAdapterName(char (*names)[64], int max) {
    if (names == nullptr || max <= 0) {
        return 0;
    }
    const std::vector<std::string> adapters = platform::displayAdapters();
    if (adapters.empty()) {
        copyOut(names[0], 64, "Unknown");
        return 1;
    }
    int count = 0;
    for (const std::string& name : adapters) {
        if (count == max) {
            break;
        }
        copyOut(names[count++], 64, name);
    }
    return count;
}
