/*
 * Finds the user's home, XDG base folders, and desktop and documents folders by trying sources in
 * order until one gives an absolute path. An environment variable comes first, and a relative
 * value there counts as unset. The defaults are built on homeDir, and userDir also reads the
 * user-dirs.dirs file found through xdgConfigHome. An empty text means no source had an answer;
 * the folders are neither created nor checked for existence.
 */
#include "platform/userdirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <vector>

namespace platform {
namespace {

bool isAbsolute(const std::string& path) {
    return !path.empty() && path[0] == '/';
}

std::string absoluteEnv(const char* name) {
    const char* value = std::getenv(name);
    // The null test must come first, because isAbsolute builds a std::string from the pointer.
    if (value == nullptr || !isAbsolute(value)) {
        return {};
    }
    return value;
}

// The value of `key` in a user-dirs.dirs file: lines of KEY="value" where the value is
// "$HOME/…", "$HOME" or absolute, with '\' escaping the next character. Empty when absent or
// not in that form.
std::string userDirsValue(const std::string& file, const std::string& key,
                          const std::string& home) {
    std::ifstream in(file);
    std::string line;
    std::string result;
    while (std::getline(in, line)) {
        size_t p = line.find_first_not_of(" \t");
        if (p == std::string::npos || line[p] == '#') {
            continue;
        }
        // This matches only a prefix; the test for '=' below is what rejects a longer key that
        // begins with the same letters.
        if (line.compare(p, key.size(), key) != 0) {
            continue;
        }
        p += key.size();
        p = line.find_first_not_of(" \t", p);
        if (p == std::string::npos || line[p] != '=') {
            continue;
        }
        p = line.find_first_not_of(" \t", p + 1);
        if (p == std::string::npos || line[p] != '"') {
            continue;
        }
        ++p;
        std::string value;
        bool closed = false;
        for (; p < line.size(); ++p) {
            // A backslash at the very end of the line has nothing to escape and is kept as it is;
            // such a line has no closing quote and is dropped below.
            if (line[p] == '\\' && p + 1 < line.size()) {
                value += line[++p];
            } else if (line[p] == '"') {
                closed = true;
                break;
            } else {
                value += line[p];
            }
        }
        if (!closed) {
            continue;
        }
        // With no home known this leaves the value empty, and the isAbsolute test below then drops
        // it.
        if (value == "$HOME") {
            value = home;
        } else if (value.compare(0, 6, "$HOME/") == 0) {
            if (home.empty()) {
                continue;
            }
            // Cutting 5 characters keeps the slash: "$HOME/Desk" with home "/home/u" becomes
            // "/home/u/Desk".
            value = home + value.substr(5);
        }
        if (isAbsolute(value)) {
            result = value;  // the last valid line wins, as when the file is sourced
        }
    }
    return result;
}

}  // namespace

std::string homeDir() {
    std::string home = absoluteEnv("HOME");
    if (!home.empty()) {
        return home;
    }
    // getpwuid_r puts the texts that `pw` points to in this buffer, so it must live until pw_dir
    // has been copied into the result.
    std::vector<char> buffer(16384);
    struct passwd pw;
    struct passwd* found = nullptr;
    // A user without an entry gives result 0 with `found` null, so both are tested.
    if (getpwuid_r(getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && isAbsolute(found->pw_dir)) {
        return found->pw_dir;
    }
    return {};
}

std::string xdgDataHome() {
    std::string dir = absoluteEnv("XDG_DATA_HOME");
    if (!dir.empty()) {
        return dir;
    }
    const std::string home = homeDir();
    return home.empty() ? std::string() : home + "/.local/share";
}

std::string xdgConfigHome() {
    std::string dir = absoluteEnv("XDG_CONFIG_HOME");
    if (!dir.empty()) {
        return dir;
    }
    const std::string home = homeDir();
    return home.empty() ? std::string() : home + "/.config";
}

// There is no default under the home folder here, so callers must be ready for an empty text.
std::string xdgRuntimeDir() {
    return absoluteEnv("XDG_RUNTIME_DIR");
}

std::string userDir(UserDirKind kind) {
    const char* key = kind == UserDirKind::DESKTOP ? "XDG_DESKTOP_DIR" : "XDG_DOCUMENTS_DIR";
    const char* fallback = kind == UserDirKind::DESKTOP ? "/Desktop" : "/Documents";
    std::string dir = absoluteEnv(key);
    if (!dir.empty()) {
        return dir;
    }
    const std::string home = homeDir();
    // This can be set even when no home is known; absolute entries of the file still count then,
    // while "$HOME" ones don't.
    const std::string config = xdgConfigHome();
    if (!config.empty()) {
        dir = userDirsValue(config + "/user-dirs.dirs", key, home);
        if (!dir.empty()) {
            return dir;
        }
    }
    return home.empty() ? std::string() : home + fallback;
}

}  // namespace platform
