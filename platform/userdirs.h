#pragma once

#include <string>

namespace platform {

// The user's folders as the XDG Base Directory and xdg-user-dirs conventions give them. Only
// absolute values count; a relative one is ignored as those conventions say.

// $XDG_DATA_HOME, else $HOME/.local/share.
std::string xdgDataHome();
// $XDG_CONFIG_HOME, else $HOME/.config.
std::string xdgConfigHome();
// $XDG_RUNTIME_DIR; empty when unset, since the convention gives it no default.
std::string xdgRuntimeDir();

enum class UserDirKind { DESKTOP, DOCUMENTS };

// The folder of that kind: $XDG_<KIND>_DIR, else the same key in
// $XDG_CONFIG_HOME/user-dirs.dirs (a quoted value, "$HOME/" expanded), else $HOME/Desktop or
// $HOME/Documents. Empty only when no home folder is known.
std::string userDir(UserDirKind kind);

// The user's home folder: $HOME when absolute, else the password database's entry.
std::string homeDir();

}  // namespace platform
