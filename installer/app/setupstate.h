#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

// The installer's shared setup state: the system description, the setup names and folders that
// the install steps use, and the progress that the worker reports to the progress page.

struct OSInfo {
    int32_t arch = 0;       // 0 x86 and others, 1 Itanium, 2 x64, 3 unknown
    int32_t osVersion = 0;  // the version code of the installer's table
    int32_t build = 0;
};

extern OSInfo gOSInfo;

// Setup names. The client program is "ZorvaUtility" on this system.
extern std::string gExeName;
extern std::string gDisplayName;
extern std::string gUninstallLinkName;
extern std::string gUninstallKeyName;
// The maker's web address of the uninstall entry ("URLInfoAbout"); empty until it is known.
extern const char* const kUrlInfoAbout;
// Folders of the install scope: menu entries, start menu, desktop and the base of the target.
extern std::string gCommonProgramsPath;
extern std::string gCommonStartMenuPath;
extern std::string gCommonDesktopPath;
extern std::string gProgramFilesPath;
// The target folder: the recorded install location on an upgrade, else the folder accepted on
// the install-path page.
extern std::string gInstallPath;

// The progress of the install: percent and status text, written by the worker and read by the
// page's timer on another thread. Both sit in one record behind a lock, so a reader never sees
// a percent with the text of another step.
struct ProgressRecord {
    int32_t percent = 0;
    std::string text;
};

class SharedProgress {
public:
    // The percent, then the text (null makes it empty).
    void set(int32_t percent, const char* text);
    // The text alone; the percent stays (null makes it empty).
    void setText(const char* text);
    // A copy of both, taken at once.
    ProgressRecord read() const;
    // Called with every new state, on the writing thread, outside the lock (tests follow the
    // steps with it); null removes it.
    void setObserver(std::function<void(const ProgressRecord&)> observer);

private:
    void notify(const ProgressRecord& record);
    mutable std::mutex mutex_;
    ProgressRecord record_;
    std::function<void(const ProgressRecord&)> observer_;
};

// Holds gProgress (percent) and gProgressText (text).
extern SharedProgress gProgress;

void SetProgress(int32_t percent, const char* text);
