#pragma once

#include <sys/types.h>

#include <string>

#include "installer/app/installworker.h"

// The installer's application: the whole install runs in InitInstance, one modal question or page
// after another, and ExitInstance cleans up after every ending. main() makes the QApplication,
// then calls the two in turn.
class CInstallApp {
public:
    CInstallApp() = default;
    CInstallApp(const CInstallApp&) = delete;
    CInstallApp& operator=(const CInstallApp&) = delete;

    // The install from the single-instance check to the start of the client; false on every path.
    bool InitInstance();
    // Deletes the private temporary folder; the process's exit code (0).
    int ExitInstance();

    // The steps the progress page's worker runs: the real ones, unless a test program sets
    // others before InitInstance.
    InstallSteps steps;
};

extern CInstallApp theApp;

// Starts "<gInstallPath>/<gExeName>" without arguments in gInstallPath, without waiting for it
// and without reporting a failure. In system scope it runs as the invoking user (uid, gid and
// groups dropped, that user's HOME and XDG folders); only a root login starts it as root.
void StartClient();

// Whom the client runs as. With `dropRights` it gets that user's uid, gid and groups, and this
// environment with HOME, USER, LOGNAME and the XDG folders of that user; else this process's
// rights and environment.
struct ClientUser {
    bool dropRights = false;  // start it with another user's rights
    uid_t uid = 0;
    gid_t gid = 0;
    std::string name;
    std::string home;
    std::string dataHome;
    std::string configHome;
};
// Who the client runs as: the invoking user in system scope, else this process's user. False
// when the invoking user is unknown (nothing is then started).
bool GetClientUser(ClientUser* out);
// Starts `program` in `folder` as `user` (fork, then a second fork so that nothing is left to
// wait for); true when the program could be started.
bool StartProgramAs(const std::string& program, const std::string& folder, const ClientUser& user);
