#pragma once

#include <string>

#include "installer/app/setupstate.h"

namespace platform {
class ServiceManager;
}

// The install steps that put the client into the target folder and record the packet-capture
// service, with the copy and folder helpers that the install-path page shares. All run on the
// install worker, except CreateFolderTree when the path page calls it.

// The client build folder under "SetupFiles/App" for a system: "xp" up to version code 5, then
// "win7+_x86" for architecture 0 and "win7+_x64" for the others; version 8 with build 7600 takes
// "win7+_x86" whatever the architecture.
const char* ChooseClientBuild(const OSInfo& info);

// Copies the chosen build's contents, then those of "SetupFiles/Uninst", from the temporary
// folder into gInstallPath (made with its parents when missing), reporting 23 and 25
// "正在安装…"; false when the folder cannot be made or a copy fails (what was copied stays).
bool CopyAppFiles();

// The packet-capture service: no driver file is needed or copied here; the service "NPF" is
// recorded in the machine hive. True whatever the recording gave.
bool InstallDriver();
// Creates the service "NPF" with the installer's values, or reconfigures an existing one, then
// starts it (an already running service is a success); false when the machine hive cannot be
// opened, the service can neither be created nor opened, or it cannot be started.
bool InstallNpfService();
// The same over a given manager (null: the manager is unavailable).
bool InstallNpfServiceWith(platform::ServiceManager* manager);

// Copies `source` into the folder `destination`, merging: a source ending in "/*" copies the
// folder's contents, any other source the file or folder itself. Files of the same name are
// replaced (through a new file renamed over the old one, so never written through a link at
// the destination), other files stay, missing folders are made; links in the source are
// copied as links, never followed. False when anything could not be copied.
bool ShellCopyFiles(const std::string& source, const std::string& destination);

// Creates a folder with every missing parent (mode 0755); false when it exists already or
// cannot be made.
bool CreateFolderTree(const std::string& path);
