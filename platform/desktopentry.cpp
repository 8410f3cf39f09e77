/*
 * Builds desktop-entry files and puts them in place or removes them. The text is made in two
 * layers: the command line is first quoted by the Exec rules, then passes through the string
 * escaping that the other free-text values get too. Writing checks the arguments before it touches
 * the disk, then fills a temporary file and renames it over the target. Writer and remover share
 * the name check and the path builder, so both mean the same file.
 */
#include "platform/desktopentry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace platform {
namespace {

// Characters that the desktop-entry format says must be quoted in an Exec argument.
constexpr char kReserved[] = " \t\n\"'\\><~|&;$*?#()`";

// Loops because write may take only part of the data; an interrupted call is repeated, and a
// result of 0 counts as failure so the loop cannot spin forever. Empty text succeeds without a
// write.
bool writeAll(int fd, const std::string& text) {
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

// The name must stay a single path component: with a slash let through, "../x" would reach a file
// outside the folder.
bool validName(const std::string& name) {
    return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

std::string entryPath(const std::string& folder, const std::string& name) {
    std::string path = folder;
    if (!path.empty() && path.back() != '/') {
        path += '/';
    }
    return path + name + ".desktop";
}

}  // namespace

std::string escapeDesktopString(const std::string& value) {
    std::string out;
    out.reserve(value.size());
    // Both are npos for a value of blanks alone, which the test below turns wholly into \s.
    // Otherwise " a b " becomes "\sa b\s", the inner blank staying as it is.
    const size_t first = value.find_first_not_of(' ');
    const size_t last = value.find_last_not_of(' ');
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        switch (c) {
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\\':
                out += "\\\\";
                break;
            case ' ':
                // Key-file readers trim blanks around a value, so those are kept as \s.
                out += (first == std::string::npos || i < first || i > last) ? "\\s" : " ";
                break;
            default:
                out += c;
                break;
        }
    }
    return out;
}

std::string quoteDesktopExec(const std::vector<std::string>& args) {
    std::string out;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (i != 0) {
            out += ' ';
        }
        // An empty argument needs the quotes too, or it would vanish from the command line. For
        // example, the argument $5 100% comes out as "\$5 100%%".
        const bool quote = arg.empty() || arg.find_first_of(kReserved) != std::string::npos;
        if (quote) {
            out += '"';
        }
        for (const char c : arg) {
            if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) {
                out += '\\';
            }
            if (c == '%') {
                out += '%';  // a literal percent; single ones are field codes
            }
            out += c;
        }
        if (quote) {
            out += '"';
        }
    }
    return out;
}

std::string formatDesktopEntry(const DesktopEntry& entry) {
    std::string text = "[Desktop Entry]\n";
    auto line = [&text](const char* key, const std::string& value) {
        text += key;
        text += '=';
        text += value;
        text += '\n';
    };
    line("Type", escapeDesktopString(entry.type));
    line("Name", escapeDesktopString(entry.name));
    if (!entry.comment.empty()) {
        line("Comment", escapeDesktopString(entry.comment));
    }
    // The string escapes apply to the quoted command line as a whole: a backslash inside a
    // quoted argument ends up as four in the file.
    std::string exec = quoteDesktopExec(entry.exec);
    if (!entry.execFieldCode.empty()) {
        exec += ' ' + entry.execFieldCode;  // unquoted: the launcher replaces it
    }
    line("Exec", escapeDesktopString(exec));
    if (!entry.path.empty()) {
        line("Path", escapeDesktopString(entry.path));
    }
    if (!entry.icon.empty()) {
        line("Icon", escapeDesktopString(entry.icon));
    }
    if (entry.noDisplay) {
        line("NoDisplay", "true");
    }
    if (!entry.mimeTypes.empty()) {
        std::string list;
        for (const std::string& type : entry.mimeTypes) {
            // A semicolon ends each list item, the last one included, so one inside a type gets a
            // backslash. This comes after the string escaping, which would otherwise double that
            // backslash.
            for (const char c : escapeDesktopString(type)) {
                if (c == ';') {
                    list += '\\';
                }
                list += c;
            }
            list += ';';
        }
        line("MimeType", list);
    }
    line("Terminal", "false");
    return text;
}

int writeDesktopEntry(const std::string& folder, const std::string& name, const DesktopEntry& entry,
                      mode_t mode) {
    if (folder.empty() || !validName(name) || entry.name.empty() || entry.exec.empty() ||
        entry.exec[0].empty()) {
        return kDesktopEntryBadArgument;
    }
    const std::string& code = entry.execFieldCode;
    // The code goes into the Exec line unquoted, so nothing but these four exact texts may pass.
    if (!code.empty() && code != "%f" && code != "%F" && code != "%u" && code != "%U") {
        return kDesktopEntryBadArgument;
    }
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        return kDesktopEntryWriteFailed;
    }
    const std::string target = entryPath(folder, name);
    // A leading '.' keeps the half-written file out of menus and autostart while it exists.
    std::string temp = folder + "/." + name + ".desktop.XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        return kDesktopEntryWriteFailed;
    }
    // The file from mkostemp is readable by its owner only, hence the fchmod. The fsync comes
    // before the rename so that the final name does not point at data still missing from the disk.
    bool ok =
        writeAll(fd, formatDesktopEntry(entry)) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    // The close stands first so that the descriptor is released even after a failed step.
    ok = (::close(fd) == 0) && ok;
    if (ok) {
        ok = ::rename(temp.c_str(), target.c_str()) == 0;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        return kDesktopEntryWriteFailed;
    }
    return kDesktopEntryOk;
}

// Applies the writer's checks, then treats a missing file as success, so a repeated call does no
// harm.
int removeDesktopEntry(const std::string& folder, const std::string& name) {
    if (folder.empty() || !validName(name)) {
        return kDesktopEntryBadArgument;
    }
    if (::unlink(entryPath(folder, name).c_str()) != 0 && errno != ENOENT) {
        return kDesktopEntryWriteFailed;
    }
    return kDesktopEntryOk;
}

}  // namespace platform
