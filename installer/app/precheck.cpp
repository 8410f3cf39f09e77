/*
 * Answers the questions that decide whether and how the install goes on: whether another installer
 * runs, what system this is, what is installed already and whether the client is running.
 * InitSetupNames or ReadSetupConfig must run before the look-ups of the installed client, because
 * UninstallKeyPath is built from gUninstallKeyName, which is set there. Those look-ups open the
 * machine hive anew on each call and cache nothing. Version texts are split into four numbers
 * before they are compared, and ending a process is a loop over a replaceable ProcessControl.
 */
#include "installer/app/precheck.h"

#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <thread>
#include <vector>

#include "installer/app/installscope.h"
#include "platform/instancelock.h"
#include "platform/keystore.h"
#include "platform/process.h"
#include "platform/sysinfo.h"
#include "platform/userdirs.h"
#include "platform/versionresource.h"

const char* const kInstanceName = "Quendra-Zorva-INSTALL-V1";

namespace {

// Serves both as gExeName and as the name the process look-ups search for, so the two stay in
// step.
constexpr const char* kClientProgram = "ZorvaUtility";
// Stands in for a version that cannot be read; in a comparison no version is older than it.
constexpr const char* kNoVersion = "0.0.0.0";
// DisplayVersion is read with a limit of 128 characters with the terminator.
constexpr size_t kDisplayVersionLimit = 128;
// With the pause below this bounds the wait: 100 attempts have 99 pauses of 100 ms between them,
// about 9.9 seconds plus the time of the calls.
constexpr int kKillAttempts = 100;
constexpr int kKillPauseMs = 100;

// One row of the version table: a platform and version, with -1 for any minor version or any
// product type and -2 for "not a workstation".
struct VersionRow {
    uint32_t platformId;
    uint32_t major;
    int64_t minor;
    int64_t productType;
    int32_t code;
};

// MapWindowsVersion takes the first row that matches, so a row with a wildcard must stay behind
// any narrower row for the same version. Version 5.2 has two rows, split by product type.
constexpr VersionRow kVersionTable[] = {
    {platform::kPlatformWin9x, 4, 0, -1, 0},
    {platform::kPlatformWin9x, 4, 10, -1, 1},
    {platform::kPlatformWin9x, 4, 90, -1, 2},
    {platform::kPlatformNt, 5, 0, -1, 4},
    {platform::kPlatformNt, 5, 1, -1, 5},
    {platform::kPlatformNt, 5, 2, platform::kProductWorkstation, 5},
    {platform::kPlatformNt, 5, 2, -2, 6},
    {platform::kPlatformNt, 6, 0, -1, 7},
    {platform::kPlatformNt, 6, 1, -1, 8},
    {platform::kPlatformNt, 6, 2, -1, 9},
    {platform::kPlatformNt, 6, 3, -1, 10},
    {platform::kPlatformNt, 6, 4, -1, 11},
    {platform::kPlatformNt, 10, -1, -1, 11},
};
constexpr int32_t kNtOldCode = 3;     // NT 4 or older
// Also the value GetOSInfoFrom leaves in osVersion when the query fails.
constexpr int32_t kUnlistedCode = 5;  // every combination not listed
constexpr int32_t kOtherPlatform = 12;

struct ArchRow {
    uint32_t value;
    int32_t arch;
};
// A value without a row here maps to 0.
constexpr ArchRow kArchTable[] = {
    {platform::kArchAmd64, 2},
    {platform::kArchIa64, 1},
    {platform::kArchUnknown, 3},
};

std::string formatVersion(const uint32_t parts[4]) {
    // Large enough: four numbers of at most 10 digits, three full stops and the terminator make 44
    // characters.
    char text[64];
    snprintf(text, sizeof text, "%" PRIu32 ".%" PRIu32 ".%" PRIu32 ".%" PRIu32, parts[0], parts[1],
             parts[2], parts[3]);
    return text;
}

// Reads "%d.%d.%d.%d"; a part that the text does not supply counts as 0, and every part is
// taken as an unsigned 32-bit number (so -1 is 4294967295).
void parseVersion(const std::string& text, uint32_t parts[4]) {
    int values[4] = {0, 0, 0, 0};
    sscanf(text.c_str(), "%d.%d.%d.%d", &values[0], &values[1], &values[2], &values[3]);
    for (int i = 0; i < 4; ++i) {
        parts[i] = static_cast<uint32_t>(values[i]);
    }
}

// Opens the machine hive for reading only when its file exists, so that a look-up never
// creates it.
bool openMachineHive(platform::KeyStore* store) {
    const std::string path = HivePath(Hive::LocalMachine);
    return !path.empty() && access(path.c_str(), F_OK) == 0 &&
           OpenHive(Hive::LocalMachine, store) == platform::kKeyStoreOk;
}

}  // namespace

std::string InstanceLockFolder() {
    if (geteuid() == 0) {
        return "/run";
    }
    const std::string runtime = platform::xdgRuntimeDir();
    if (!runtime.empty()) {
        return runtime;
    }
    std::string folder;
    // A failed join gives an empty folder name, which is handed to the lock as it is;
    // CheckSingleInstance stops the install only for Busy.
    return JoinPath(platform::xdgDataHome(), "Quendra", &folder) ? folder : std::string();
}

bool FindInstanceWindowProc() {
    return false;
}

bool CheckSingleInstance() {
    const auto result = platform::InstanceLock::acquire(InstanceLockFolder(), kInstanceName);
    if (result != platform::InstanceLock::Result::Busy) {
        // As with a failed mutex creation, an unusable lock folder does not stop the install.
        return true;
    }
    // The result is not used: a busy lock gives false whatever this returns.
    FindInstanceWindowProc();
    return false;
}

int32_t MapProcessorArchitecture(uint32_t architecture) {
    for (const ArchRow& row : kArchTable) {
        if (row.value == architecture) {
            return row.arch;
        }
    }
    return 0;
}

int32_t MapWindowsVersion(uint32_t platformId, uint32_t major, uint32_t minor,
                          uint32_t productType) {
    // The two checks before the table must come first: they settle platforms without rows and NT
    // up to major 4. Win9x 4.10 passes both and gets code 1 from the table.
    if (platformId != platform::kPlatformNt && platformId != platform::kPlatformWin9x) {
        return kOtherPlatform;
    }
    if (platformId == platform::kPlatformNt && major <= 4) {
        return kNtOldCode;
    }
    for (const VersionRow& row : kVersionTable) {
        if (row.platformId != platformId || row.major != major ||
            (row.minor >= 0 && row.minor != minor)) {
            continue;
        }
        // For 5.2 on a machine that is not a workstation, the first 5.2 row is skipped because its
        // type differs; the next row, with -2, skips only workstations, so it matches and gives 6.
        if (row.productType == -2 ? productType == platform::kProductWorkstation
                                  : row.productType >= 0 && row.productType != productType) {
            continue;
        }
        return row.code;
    }
    return kUnlistedCode;
}

bool GetOSInfoFrom(const SystemDescriber& describe, OSInfo* info) {
    if (info == nullptr) {
        return false;
    }
    // Defaults are set before the query, so arch and osVersion are defined even when it fails.
    info->arch = 0;
    info->osVersion = kUnlistedCode;
    platform::SystemDescription system;
    // An empty describer counts as a failed query instead of throwing.
    const bool ok = describe && describe(&system);
    // Mapped before `ok` is tested, so a failed query still yields an architecture from whatever
    // `system` holds; only the version and the build depend on success.
    info->arch = MapProcessorArchitecture(system.processorArchitecture);
    if (!ok) {
        return false;
    }
    info->osVersion = MapWindowsVersion(system.platformId, system.majorVersion, system.minorVersion,
                                        system.productType);
    info->build = static_cast<int32_t>(system.buildNumber);
    return true;
}

bool GetOSInfo(OSInfo* info) {
    return GetOSInfoFrom(platform::describeSystem, info);
}

bool IsUserAdmin() {
    // The effective user id counts, so an installer started through sudo is an administrator too.
    return geteuid() == 0;
}

bool ReadSetupConfig() {
    // These names are fixed and nothing is read from disk, so the result is always true. The
    // uninstall key name takes part in every registry look-up below; changing it would hide
    // existing installs from them.
    gExeName = kClientProgram;
    gDisplayName = "Quendradorarura";
    gUninstallLinkName = "卸载Quendradorarura";
    gUninstallKeyName = "Quendra Zorva Utility";
    return true;
}

bool InitSetupNames() {
    // A failed folder query leaves the folders as they were.
    ScopeFolders folders;
    if (GetScopeFolders(&folders)) {
        gCommonProgramsPath = folders.programs;
        gCommonStartMenuPath = folders.startMenu;
        gCommonDesktopPath = folders.desktop;
    }
    return ReadSetupConfig();
}

void GetProgramFilesDir() {
    // Cleared first, so a failed query leaves the path empty, unlike InitSetupNames, which keeps
    // the earlier folders.
    gProgramFilesPath.clear();
    ScopeFolders folders;
    if (GetScopeFolders(&folders)) {
        gProgramFilesPath = folders.programFiles;
    }
}

std::string UninstallKeyPath() {
    return std::string(platform::kUninstallParentKey) + "\\" + gUninstallKeyName;
}

bool IsInstalled() {
    platform::KeyStore store;
    // The key alone decides; whether the client's files are still there is not checked.
    return openMachineHive(&store) && store.openKey(UninstallKeyPath()) == platform::kKeyStoreOk;
}

std::string GetInstalledVersion() {
    platform::KeyStore store;
    std::string version;
    if (!openMachineHive(&store) ||
        store.queryString(UninstallKeyPath(), "DisplayVersion", kDisplayVersionLimit, &version) !=
            platform::kKeyStoreOk) {
        return {};
    }
    return version;
}

bool GetInstallLocation(std::string* out) {
    platform::KeyStore store;
    std::string location;
    // Read into a local first, so that `out` keeps its value on failure.
    if (out == nullptr || !openMachineHive(&store) ||
        store.queryString(UninstallKeyPath(), "InstallLocation", PATH_MAX, &location) !=
            platform::kKeyStoreOk) {
        return false;
    }
    *out = location;
    return true;
}

std::string GetFileVersionString(const std::string& path) {
    uint32_t parts[4];
    // `parts` is uninitialised until the read succeeds, so it must not be used on the failure
    // path.
    if (path.empty() || platform::readFileVersion(path.c_str(), parts) != platform::kVersionOk) {
        return kNoVersion;
    }
    return formatVersion(parts);
}

std::string GetInstallerVersion() {
    uint32_t parts[4];
    if (platform::readOwnVersion(parts) != platform::kVersionOk) {
        return kNoVersion;
    }
    return formatVersion(parts);
}

bool IsVersionNotOlderThan(const std::string& installed, const std::string& installerVersion) {
    uint32_t have[4];
    uint32_t mine[4];
    parseVersion(installed, have);
    parseVersion(installerVersion, mine);
    for (int i = 0; i < 4; ++i) {
        if (mine[i] != have[i]) {
            return mine[i] > have[i];
        }
    }
    return true;
}

bool IsMajorVersionNewerThan(const std::string& installed, const std::string& installerVersion) {
    uint32_t have[4];
    uint32_t mine[4];
    parseVersion(installed, have);
    parseVersion(installerVersion, mine);
    // Only the first part counts: 2.9 to 3.0 is newer, 2.9 to 2.10 is not.
    return have[0] < mine[0];
}

bool IsVersionNotOlder(const std::string& installerVersion) {
    return IsVersionNotOlderThan(GetInstalledVersion(), installerVersion);
}

bool IsMajorVersionNewer(const std::string& installerVersion) {
    return IsMajorVersionNewerThan(GetInstalledVersion(), installerVersion);
}

bool FindProcessByName(const std::string& name, pid_t* pid) {
    std::vector<pid_t> found;
    // A user-scope install is one user's: another user's client is none of its business, and
    // it could not end it anyway.
    const int walked = GetInstallScope() == InstallScope::User
                           ? platform::findProcessesByName(name, geteuid(), &found)
                           : platform::findProcessesByName(name, &found);
    // Any status but kProcessOk gives false, which the callers below read as no such process.
    if (walked != platform::kProcessOk) {
        return false;
    }
    // A caller that only asks whether one exists may pass null; otherwise it gets the first one
    // found.
    if (pid != nullptr) {
        *pid = found.front();
    }
    return true;
}

bool IsClientNotRunning() {
    pid_t pid = 0;
    return !FindProcessByName(kClientProgram, &pid) || pid == 0;
}

ProcessControl SystemProcessControl() {
    ProcessControl control;
    control.find = FindProcessByName;
    // The result of the kill is dropped; KillProcessByNameWith learns the outcome by looking the
    // name up again.
    control.terminate = [](pid_t pid) { platform::killProcess(pid); };
    control.pause = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    return control;
}

// Each round looks up one process, ends it and pauses, so several copies of the client take
// several rounds. Both exits return true: the name is no longer found, or the attempts are used
// up. The result therefore does not tell whether the process is gone; IsClientNotRunning answers
// that for the client.
bool KillProcessByNameWith(const std::string& name, const ProcessControl& control) {
    for (int attempt = 0;;) {
        pid_t pid = 0;
        if (!control.find(name, &pid)) {
            return true;
        }
        control.terminate(pid);
        // Counted before the pause, so the last attempt returns without waiting.
        if (++attempt >= kKillAttempts) {
            return true;
        }
        // Gives the process time to exit before the next look-up, which would otherwise find it
        // again at once.
        control.pause(kKillPauseMs);
    }
}

bool KillProcessByName(const std::string& name) {
    return KillProcessByNameWith(name, SystemProcessControl());
}

bool KillClientProcesses() {
    return KillProcessByName(kClientProgram);
}
