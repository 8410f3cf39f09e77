#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// The fatal-signal handler that stands in for the unhandled-exception filter: SIGSEGV, SIGBUS,
// SIGFPE, SIGILL and SIGABRT are caught on an alternate stack; the handler writes a text crash
// report into a file named after the dump path, the platform tag, the dump tag and the local
// time, and the same lines to the log's descriptor, then lets the signal end the process. It
// uses async-signal-safe calls only (write, open, close, clock_gettime), formatting into fixed
// buffers; the stack is read with backtrace, loaded once at install so that it needs no
// allocation later, and named with dladdr.

// Longest dump path and tag, terminator included.
constexpr size_t kCrashTextSize = 260;
// Size of each text of a stack-frame record.
constexpr size_t kCrashFrameTextSize = 1024;

// One frame of a call stack; each text "N/A" when its look-up fails.
struct CrashStackFrame {
    char module[kCrashFrameTextSize];
    char function[kCrashFrameTextSize];
    char file[kCrashFrameTextSize];
    char line[kCrashFrameTextSize];
};

// What the signal said.
struct CrashSignal {
    int signal = 0;
    int code = 0;            // si_code
    uintptr_t address = 0;   // si_addr
};

// Source of the log file's descriptor (-1 when there is none), read in the handler.
using CrashLogDescriptor = int (*)();

// Copy the text (cut to kCrashTextSize - 1 characters). Set before the handler can run.
void setCrashDumpPath(const char* path);
void setCrashDumpTag(const char* tag);
const char* crashDumpPath();
const char* crashDumpTag();

// Installs the handler for the five signals on an alternate stack. 0 / -1.
int installCrashHandler(CrashLogDescriptor logDescriptor);

// The dump file name for the time (seconds since 1970, shifted to local time with the offset
// taken at install or at the last setCrashDumpPath): "<base>_<platform>_<tag>_YYYY-MM-DD
// HH-MM-SS.<extension>", without "_<tag>" when the tag is empty; the path is split at its last
// dot (no dot: extension "dmp"). 0, or -1 when it does not fit. Async-signal-safe.
int formatCrashDumpName(char* out, size_t size, const char* path, const char* platformTag,
                        const char* tag, int64_t localSeconds);

// The local time now as seconds since 1970 in local time. Async-signal-safe.
int64_t crashLocalSeconds();

// Return addresses of the calling thread, innermost first (backtrace). Async-signal-safe after
// install.
int captureStack(void** frames, int max);
// Fills the record of one address: function and module from dladdr, file and line "N/A".
void describeFrame(void* address, CrashStackFrame* frame);

// Writes the report of the signal: the crash file (its name copied into `nameOut` when given)
// and the same lines to the log descriptor. Used by the handler; async-signal-safe.
void writeCrashReport(const CrashSignal& info, char* nameOut, size_t nameSize);

// "%08X" of the low 32 bits into out (at least 9 bytes).
void formatHex32(char* out, uint32_t value);

}  // namespace platform
