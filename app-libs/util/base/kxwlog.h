#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// The one log of the process. Levels 1 and 2 are always written; any other level only for
// modules whose mask bit is set and up to the maximum level. Sinks: standard output, the
// debugger, a memory log of integer records, and a file whose lines start with the time on the
// fixed UTC+8 calendar. Each call is one entry: on standard output and in the file an entry whose
// message leaves its line open is ended with a newline, so the next entry starts a line.

enum KXWLogSink : int32_t {
    KXW_LOG_STDOUT = 0x01,
    KXW_LOG_MEMORY = 0x04,
    KXW_LOG_FILE = 0x08,
    KXW_LOG_DEBUGGER = 0x10,
};

void KXWLogPrint(int module, int level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void KXWLogPrintV(int module, int level, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));

// Zeroes the configuration and selects standard output alone; an open file stays open.
void KXWLogReset();
// Selects the file sink alone and opens the path for writing (truncating): 0, or -1 when it
// cannot be opened (file entries are then skipped).
int KXWLogOpenFile(const char* path);
// The descriptor of the open log file, for writers that may not take the logger's lock (the
// crash handler writes with write(2) from a signal handler): -1 when no file is open. Reading it
// is async-signal-safe; every line of the logger is flushed, so raw writes land after it.
int KXWLogFileDescriptor();
// Flushes and closes the file; with the memory sink alone selected also frees the memory log.
void KXWLogCloseFile();
void KXWLogSetLevel(int level);
void KXWLogSetTimestamp(int on);
void KXWLogSetTimestampMode(int mode);
// Sets or clears the bit (module mod 32); returns the new mask.
uint32_t KXWLogSetModule(int on, int module);
void KXWLogSetOutput(int32_t flags);
void KXWLogSetDebuggerOutput();
// Selects the memory sink alone, keeping `ints` integer arguments per entry, room for `entries`
// entries: 0, or -1 when the room cannot be allocated.
int KXWLogInitMemory(int entries, int ints);
// Prints the memory log as text to the path, or to standard output for null; -1 unless the
// memory sink alone is selected or when the path cannot be opened.
int KXWLogPrintMemory(const char* path);
// Writes the memory log's bytes raw to the path; -1 unless the memory sink alone is selected or
// when the path cannot be opened.
int KXWLogDumpMemoryToFile(const char* path);
void KXWLogSetLock(int on);

// Copies a URL for the log with its secrets masked: the password of a user-info part (which
// ends at the last '@' before the path), the login token of a "/stok=" path and the values of
// query parameters whose names are secret (KXWIsSecretName) become "***".
// The output is always terminated and cut to outSize; returns `out`.
char* KXWLogRedactUrl(const char* url, char* out, size_t outSize);

// Creates the folder when missing (KXWMakeDirs) and opens "<folder>/native_YYYYmmdd_HHMMSS.log",
// named after now on the UTC+8 calendar, as the log file (KXWLogOpenFile): 0, or -1 for a null
// folder, a path of 256 characters or more, or a file that cannot be opened.
int KXWLogFileOpenNative(const char* folder);
