/*
 * Holds the globals that the install steps share and passes progress from the writing thread to
 * readers. A writer changes the record and copies it under the lock, then hands that copy to the
 * observer. The names and folders start empty and have no lock of their own.
 */
#include "installer/app/setupstate.h"

#include <utility>

OSInfo gOSInfo;

std::string gExeName;
std::string gDisplayName;
std::string gUninstallLinkName;
std::string gUninstallKeyName;
const char* const kUrlInfoAbout = "";
std::string gCommonProgramsPath;
std::string gCommonStartMenuPath;
std::string gCommonDesktopPath;
std::string gProgramFilesPath;
std::string gInstallPath;

SharedProgress gProgress;

void SharedProgress::set(int32_t percent, const char* text) {
    ProgressRecord copy;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        record_.percent = percent;
        record_.text = text != nullptr ? text : "";
        copy = record_;
    }
    notify(copy);
}

void SharedProgress::setText(const char* text) {
    ProgressRecord copy;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        record_.text = text != nullptr ? text : "";
        copy = record_;
    }
    notify(copy);
}

void SharedProgress::setObserver(std::function<void(const ProgressRecord&)> observer) {
    std::lock_guard<std::mutex> lock(mutex_);
    observer_ = std::move(observer);
}

// The mutex is not recursive, so callers release it before this takes it again. The observer runs
// as a copy, so one just replaced can still get a last call.
void SharedProgress::notify(const ProgressRecord& record) {
    std::function<void(const ProgressRecord&)> observer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        observer = observer_;
    }
    if (observer) {
        observer(record);
    }
}

ProgressRecord SharedProgress::read() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return record_;
}

void SetProgress(int32_t percent, const char* text) {
    gProgress.set(percent, text);
}
