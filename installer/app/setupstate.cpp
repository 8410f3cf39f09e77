#include "installer/app/setupstate.h"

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
    std::lock_guard<std::mutex> lock(mutex_);
    record_.percent = percent;
    record_.text = text != nullptr ? text : "";
}

void SharedProgress::setText(const char* text) {
    std::lock_guard<std::mutex> lock(mutex_);
    record_.text = text != nullptr ? text : "";
}

ProgressRecord SharedProgress::read() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return record_;
}

void SetProgress(int32_t percent, const char* text) {
    gProgress.set(percent, text);
}
