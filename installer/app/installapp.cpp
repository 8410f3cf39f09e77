#include "installer/app/installapp.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/close_range.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QMessageBox>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "installer/app/installscope.h"
#include "installer/app/payload.h"
#include "installer/app/precheck.h"
#include "installer/app/setupstate.h"
#include "installer/pages/installdlg.h"
#include "installer/pages/installprogressdlg.h"
#include "installer/skin/msgdlg.h"

extern char** environ;

CInstallApp theApp;

namespace {

// The string-table texts the flow asks or tells.
constexpr unsigned kClientRunningText = 140;
constexpr unsigned kNewerInstalledText = 141;
constexpr unsigned kUpgradeText = 142;
constexpr unsigned kUnpackFailedText = 150;
constexpr unsigned kNoSpaceText = 151;

// The oldest system version code on which the program is started elevated by its manifest.
constexpr int32_t kElevatingVersion = 7;

// The installer's message box: mode 0 OK and Cancel, 1 OK only.
int Ask(unsigned id, int mode) {
    CMsgDlg box;
    box.m_strText = LoadInstallerString(id);
    box.m_nMode = mode;
    return box.DoModal();
}

// Marks every descriptor from `first` on to be closed by exec.
void closeOnExecFrom(int first) {
    if (syscall(SYS_close_range, static_cast<unsigned>(first), ~0U, CLOSE_RANGE_CLOEXEC) == 0) {
        return;
    }
    const long limit = sysconf(_SC_OPEN_MAX);
    for (long fd = first; fd < (limit > 0 && limit < 65536 ? limit : 65536); ++fd) {
        const int flags = fcntl(static_cast<int>(fd), F_GETFD);
        if (flags >= 0) {
            fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
        }
    }
}

// This environment with the user's own variables in place of this process's.
std::vector<std::string> environmentFor(const ClientUser& user) {
    static const char* const kReplaced[] = {"HOME=",
                                            "USER=",
                                            "LOGNAME=",
                                            "XDG_DATA_HOME=",
                                            "XDG_CONFIG_HOME=",
                                            "XDG_CACHE_HOME=",
                                            "XDG_STATE_HOME=",
                                            "XDG_RUNTIME_DIR="};
    std::vector<std::string> env;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        bool replaced = false;
        for (const char* prefix : kReplaced) {
            replaced = replaced || std::strncmp(*entry, prefix, std::strlen(prefix)) == 0;
        }
        if (!replaced) {
            env.emplace_back(*entry);
        }
    }
    env.push_back("HOME=" + user.home);
    env.push_back("USER=" + user.name);
    env.push_back("LOGNAME=" + user.name);
    env.push_back("XDG_DATA_HOME=" + user.dataHome);
    env.push_back("XDG_CONFIG_HOME=" + user.configHome);
    env.push_back("XDG_CACHE_HOME=" + user.home + "/.cache");
    env.push_back("XDG_STATE_HOME=" + user.home + "/.local/state");
    // The session's runtime folder, when the user has one.
    const std::string runtime = "/run/user/" + std::to_string(user.uid);
    struct stat st {};
    if (lstat(runtime.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == user.uid) {
        env.push_back("XDG_RUNTIME_DIR=" + runtime);
    }
    return env;
}

}  // namespace

bool GetClientUser(ClientUser* out) {
    if (out == nullptr) {
        return false;
    }
    ClientUser client;
    if (GetInstallScope() == InstallScope::System) {
        InvokingUser user;
        if (!GetInvokingUser(&user)) {
            return false;
        }
        // A root login starts it as root, with root's own environment.
        if (user.uid != geteuid()) {
            ScopeFolders folders;
            if (!GetScopeFolders(&folders)) {
                return false;
            }
            client.dropRights = true;
            client.uid = user.uid;
            client.gid = user.gid;
            client.name = user.name;
            client.home = user.home;
            client.dataHome = folders.appData;
            client.configHome = folders.configHome;
        }
    }
    *out = client;
    return true;
}

bool StartProgramAs(const std::string& program, const std::string& folder, const ClientUser& user) {
    // Everything the child needs is prepared here: between fork and exec only system calls run.
    std::vector<std::string> envText;
    std::vector<gid_t> groups;
    if (user.dropRights) {
        envText = environmentFor(user);
        int count = 64;
        groups.resize(static_cast<size_t>(count));
        if (getgrouplist(user.name.c_str(), user.gid, groups.data(), &count) < 0) {
            groups.resize(static_cast<size_t>(count));
            if (getgrouplist(user.name.c_str(), user.gid, groups.data(), &count) < 0) {
                return false;
            }
        }
        groups.resize(static_cast<size_t>(count));
    }
    std::vector<char*> envp;
    for (std::string& entry : envText) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    char* const* env = user.dropRights ? envp.data() : environ;
    std::string path = program;
    char* const argv[] = {path.data(), nullptr};

    // The grandchild reports a failure before its exec through this pipe; exec closes it.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        return false;
    }
    const pid_t child = fork();
    if (child < 0) {
        close(report[0]);
        close(report[1]);
        return false;
    }
    if (child == 0) {
        close(report[0]);
        // The second fork leaves the client to init: the installer never waits for it.
        const pid_t grandchild = fork();
        if (grandchild != 0) {
            _exit(grandchild < 0 ? 1 : 0);
        }
        int failure = 0;
        if (user.dropRights &&
            (setgroups(groups.size(), groups.data()) != 0 || setgid(user.gid) != 0 ||
             setuid(user.uid) != 0 || getuid() != user.uid || geteuid() != user.uid)) {
            failure = errno != 0 ? errno : EPERM;
        }
        if (failure == 0 && chdir(folder.c_str()) != 0) {
            failure = errno;
        }
        if (failure == 0) {
            // No handle of the installer (its instance lock among them) goes to the client.
            closeOnExecFrom(3);
            execve(path.c_str(), argv, env);
            failure = errno;
        }
        ssize_t ignored = write(report[1], &failure, sizeof failure);
        (void)ignored;
        _exit(127);
    }
    close(report[1]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int failure = 0;
    ssize_t got = 0;
    do {
        got = read(report[0], &failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && got == 0;
}

void StartClient() {
    std::string program;
    ClientUser user;
    if (!JoinPath(gInstallPath, gExeName, &program) || !GetClientUser(&user)) {
        return;
    }
    StartProgramAs(program, gInstallPath, user);
}

bool CInstallApp::InitInstance() {
    // The framework's, common-control and drawing start-ups are the QApplication's.
    InitInstallScope(geteuid());
    if (!CheckSingleInstance()) {
        return false;
    }
    GetOSInfo(&gOSInfo);
    if (!IsUserAdmin() && gOSInfo.osVersion < kElevatingVersion) {
        QMessageBox::information(nullptr, QString(), QStringLiteral("请以管理员身份登录安装"));
        return false;
    }
    InitSetupNames();
    const bool upgrade = IsInstalled();
    if (upgrade) {
        const std::string version = GetInstallerVersion();
        if (IsMajorVersionNewer(version) || IsVersionNotOlder(version)) {
            if (Ask(kUpgradeText, 0) != IDOK) {
                return false;
            }
        } else {
            Ask(kNewerInstalledText, 1);
            return false;
        }
    }
    if (!IsClientNotRunning()) {
        const int answer = Ask(kClientRunningText, 0);
        if (answer == IDOK) {
            KillClientProcesses();
        } else if (answer == IDCANCEL) {
            return false;
        }
    }
    if (!HasEnoughFreeSpace(TempBaseFolder())) {
        Ask(kNoSpaceText, 1);
        return false;
    }
    CreateUnpackDir();
    if (!UnpackResources()) {
        Ask(kUnpackFailedText, 1);
    }
    GetProgramFilesDir();
    if (upgrade) {
        std::string location;
        if (!GetInstallLocation(&location)) {
            return false;
        }
        gInstallPath = location;
    } else {
        CInstallDlg page;
        if (page.DoModal() != IDOK) {
            return false;
        }
    }
    bool open = false;
    {
        CInstallProgressDlg page;
        page.SetInstallSteps(steps);
        const int result = page.DoModal();
        // A worker still running (the page was closed during the install) is asked to stop and
        // waited for: it rolls back what it did. One that has ended is joined as well, so no
        // thread outlives the flow.
        StopInstallWorker();
        // Only the open button after a successful install ends the page with OK.
        open = result == IDOK && page.m_bInstallFinished;
    }
    if (open) {
        StartClient();
    }
    return false;
}

int CInstallApp::ExitInstance() {
    if (!gUnPackDirPath.empty()) {
        ShellDeletePath(gUnPackDirPath);
    }
    return 0;
}
