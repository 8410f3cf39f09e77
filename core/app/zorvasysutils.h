#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/crashhandler.h"

// Operating-system services of the process: the crash handler, the single-instance test,
// keep-awake, the timer period, autostart, and folder, version, processor, memory, disk and
// display queries. Log module 4.

constexpr int SYS_LOG_MODULE = 4;
constexpr size_t SYS_TEXT_SIZE = 260;
constexpr size_t SYS_VERSION_TEXT_SIZE = 64;
constexpr size_t SYS_ADDRESS_TEXT_SIZE = 32;
constexpr size_t SYS_NAME_TEXT_SIZE = 256;
constexpr int SYS_MAX_DISPLAY_ADAPTERS = 8;
// Folder ids of SysGetFolderPath: the application-data and the documents folder.
constexpr int SYS_FOLDER_APPDATA = 0x1A;
constexpr int SYS_FOLDER_DOCUMENTS = 0x05;
// Flags of SysGetCpuName.
constexpr int SYS_QUERY_PROCESSOR = 1;
constexpr int SYS_QUERY_SYSTEM = 2;
constexpr int SYS_QUERY_DISPLAY = 4;

using SysStackFrame = platform::CrashStackFrame;

// The crash handler's work for a signal (what the handler runs): the dump file, then "CrashInfo",
// "ErrorCode" (signal), "pcAddress" (fault address), "Flags" (si_code) and the call stack, to
// the dump file and the log file. Returns 1.
int SysUnhandledExceptionFilter(const platform::CrashSignal* info);
// Installs SysUnhandledExceptionFilter's handler for the fatal signals. 0 / -1.
int SysInstallCrashHandler();
// Names the dump file after the path, the platform tag, the dump tag and now, creates it with
// the text report of the signal and copies the name into nameOut (SYS_TEXT_SIZE + 128 bytes).
int SysWriteMiniDump(const char* dumpPath, char* nameOut, const platform::CrashSignal* info);
// The frame records of the calling thread, innermost first.
std::vector<SysStackFrame> SysCollectCallStack();
// The signal, the fault address and si_code as "%08X" into three 32-byte texts.
void SysFormatAddress(char code[SYS_ADDRESS_TEXT_SIZE], char address[SYS_ADDRESS_TEXT_SIZE],
                      char flags[SYS_ADDRESS_TEXT_SIZE], const platform::CrashSignal* info);
void SysSetDumpPath(const char* path);
void SysSetDumpTag(const char* tag);
// "x64".
void SysGetPlatformTag(char* out);

// 1 when another process holds the lock of that name (in $XDG_DATA_HOME), else 0; the lock is
// then held for this process's life.
int SysIsAlreadyRunning(const char* mutexName);
// Logged no-ops on Linux; the previous state is 0.
unsigned SysKeepAwake();
void SysRestoreScreenSaver();
int SysTimeBeginPeriod(unsigned milliseconds);
int SysTimeEndPeriod(unsigned milliseconds);
// The XDG autostart entry named after the value name: 1 when it exists, else 0.
int SysGetAutoStart(const char* valueName);
// Writes (flag set) or removes the entry; its Exec is this program's file. 0 / -1.
int SysSetAutoStart(const char* valueName, const char* command, int flag);
// The folder of the id with the suffix appended ('\' read as '/'), created when missing, into
// out (SYS_TEXT_SIZE bytes). 0, or -1 for a null buffer, an unknown id, a path too long or a
// folder that cannot be made.
int SysGetFolderPath(char* out, const char* suffix, int folderId);
// "%d.%d.%d.%d" of the program's version, or "Unknow Soft Version" (64 bytes).
void SysGetFileVersion(char* out);
// PRETTY_NAME of the system + " x64" or " x86"; "Unknow OS" when unknown (SYS_NAME_TEXT_SIZE).
void SysGetOSName(char* out);
// "%u.%u" and "%u" of the kernel release, or "Unknow Version" / "Unknow Build" (64 bytes).
void SysGetOSVersion(char* out);
void SysGetOSBuild(char* out);
// Processor usage in percent since the previous call (the first since boot); 0 when unreadable.
int SysGetCpuUsage();
// Used physical memory in percent.
int SysGetMemoryLoad();
// Bounded formatting: at most min(count, size - 1) characters, always terminated; the length
// written, or -1 on error.
int SysFormatString(char* buffer, size_t size, size_t count, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
uint64_t SysGetTotalMemoryMB();
uint64_t SysGetProcessMemory();
// Bytes free to this user on the volume of the folder; 0 on failure.
uint64_t SysGetDiskFree(const char* folder);
int SysIsInternetConnected();
// The processor brand (49 bytes), or "Unknown".
void SysGetCpuBrand(char* out);
// Chosen by flags: 1 the processor name, 2 "<model>, <vendor>", 4 the display adapters (up to 8,
// their count in *adapterCount); each text SYS_NAME_TEXT_SIZE bytes, "Unknown" when its query
// fails.
void SysGetCpuName(int flags, char* processor, char* system,
                   char adapters[SYS_MAX_DISPLAY_ADAPTERS][SYS_NAME_TEXT_SIZE], int* adapterCount);
int SysGetDisplayAdapterCount();
// Up to `max` adapter names into 64-byte texts; the count copied, or 1 with "Unknown".
int SysGetDisplayAdapterName(char (*names)[64], int max);
