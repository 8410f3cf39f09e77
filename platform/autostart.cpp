/*
 * Turns starting with the user's session on or off by writing or removing a desktop entry in the
 * autostart folder. The file itself is the only state, so the query just looks for it.
 */
#include "platform/autostart.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/desktopentry.h"
#include "platform/userdirs.h"

namespace platform {

namespace {

std::string autostartFolder() { return xdgConfigHome() + "/autostart"; }

std::string ownProgram() {
    char path[PATH_MAX + 1];
    const ssize_t n = readlink("/proc/self/exe", path, PATH_MAX);
    // readlink adds no terminator, so the string is built from the returned length.
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

}  // namespace

std::string autostartEntryPath(const std::string& name) {
    return autostartFolder() + "/" + name + ".desktop";
}

bool autostartEnabled(const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos) {
        return false;
    }
    struct stat st {};
    return stat(autostartEntryPath(name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int setAutostart(const std::string& name, bool on) {
    // A slash in the name would lead the path out of the autostart folder.
    if (name.empty() || name.find('/') != std::string::npos) {
        return -1;
    }
    if (!on) {
        return removeDesktopEntry(autostartFolder(), name) == kDesktopEntryOk ? 0 : -1;
    }
    const std::string program = ownProgram();
    if (program.empty()) {
        return -1;
    }
    DesktopEntry entry;
    entry.name = name;
    entry.exec = {program};
    return writeDesktopEntry(autostartFolder(), name, entry) == kDesktopEntryOk ? 0 : -1;
}

}  // namespace platform
