#include "util/base/kxwdebug.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {

std::mutex gDebugMutex;  // a print never writes to a file being closed
std::FILE* gDebugFile = nullptr;

void closeFileLocked() {
    if (gDebugFile != nullptr) {
        std::fclose(gDebugFile);
        gDebugFile = nullptr;
    }
}

}  // namespace

int KXWDebugOpenConsole() {
    return 0;
}

int KXWDebugOpenFile(const char* path) {
    std::lock_guard<std::mutex> guard(gDebugMutex);
    closeFileLocked();
    if (path == nullptr) {
        return -1;
    }
    gDebugFile = std::fopen(path, "wb");
    return gDebugFile != nullptr ? 0 : -1;
}

void KXWDebugPrint(const char* format, ...) {
    if (format == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> guard(gDebugMutex);
    va_list args;
    if (gDebugFile != nullptr) {
        va_start(args, format);
        std::vfprintf(gDebugFile, format, args);
        va_end(args);
    }
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
}

void KXWDebugClose() {
    std::lock_guard<std::mutex> guard(gDebugMutex);
    closeFileLocked();
    std::fflush(stdout);
}

void KXWDebugReset() {
    std::lock_guard<std::mutex> guard(gDebugMutex);
    closeFileLocked();
}
