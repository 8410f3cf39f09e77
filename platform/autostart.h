#pragma once

#include <string>

namespace platform {

// The autostart entry of the user's session: "$XDG_CONFIG_HOME/autostart/<name>.desktop"
// (default ~/.config) whose Exec is this program's own file (/proc/self/exe).

// The entry's file for the name.
std::string autostartEntryPath(const std::string& name);
// Whether the entry exists.
bool autostartEnabled(const std::string& name);
// Writes (on) or removes (off) the entry: 0, or -1 when the name is not usable, the program's
// path cannot be read or the file cannot be written or removed.
int setAutostart(const std::string& name, bool on);

}  // namespace platform
