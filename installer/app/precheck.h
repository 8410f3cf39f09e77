#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

#include "installer/app/setupstate.h"

namespace platform {
struct SystemDescription;
}

// The checks the install flow runs before it shows anything, and the services the install steps
// share. Each answers as stated and reports nothing to the user.

// Name of the single-instance lock.
extern const char* const kInstanceName;

// True when no other installer runs; the lock is then held until this process ends.
bool CheckSingleInstance();
// The hand-over to the first instance's window: no installer window carries the instance mark,
// so there is never one to find. Always false (stop looking).
bool FindInstanceWindowProc();
// The folder of the single-instance lock: /run for root, else $XDG_RUNTIME_DIR, else
// $XDG_DATA_HOME/Quendra.
std::string InstanceLockFolder();

// The system description's two tables.
int32_t MapProcessorArchitecture(uint32_t architecture);
int32_t MapWindowsVersion(uint32_t platformId, uint32_t major, uint32_t minor,
                          uint32_t productType);
// Fills `info` from a description; `describe` false (a failed query) leaves osVersion at 5 and
// the build as it was.
using SystemDescriber = std::function<bool(platform::SystemDescription*)>;
bool GetOSInfoFrom(const SystemDescriber& describe, OSInfo* info);
bool GetOSInfo(OSInfo* info);

// True when the installer runs as root.
bool IsUserAdmin();

bool InitSetupNames();
bool ReadSetupConfig();
void GetProgramFilesDir();

// The uninstall key of the client in the machine hive.
std::string UninstallKeyPath();
bool IsInstalled();
std::string GetInstalledVersion();
bool GetInstallLocation(std::string* out);

std::string GetFileVersionString(const std::string& path);
std::string GetInstallerVersion();
// Compare this installer's version text with the installed one's.
bool IsVersionNotOlder(const std::string& installerVersion);
bool IsMajorVersionNewer(const std::string& installerVersion);
// The same two over a given installed version text.
bool IsVersionNotOlderThan(const std::string& installed, const std::string& installerVersion);
bool IsMajorVersionNewerThan(const std::string& installed, const std::string& installerVersion);

// Processes: in system scope every user's, in user scope only those of this process's effective
// user (their real user id).
bool FindProcessByName(const std::string& name, pid_t* pid);
bool IsClientNotRunning();
// What KillProcessByName uses; tests replace it.
struct ProcessControl {
    std::function<bool(const std::string&, pid_t*)> find;
    std::function<void(pid_t)> terminate;
    std::function<void(int milliseconds)> pause;
};
ProcessControl SystemProcessControl();
bool KillProcessByNameWith(const std::string& name, const ProcessControl& control);
bool KillProcessByName(const std::string& name);
bool KillClientProcesses();
