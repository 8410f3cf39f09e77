#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

namespace platform {

// Desktop entries ("<folder>/<name>.desktop", desktop-entry format 1.5): program links,
// the autostart entry and the URL-scheme handler all go through here.
struct DesktopEntry {
    std::string type = "Application";
    std::string name;
    std::string comment;                 // written when not empty
    std::vector<std::string> exec;       // the program and its arguments, unquoted
    std::string execFieldCode;           // "%f", "%F", "%u" or "%U" after them; else empty
    std::string path;                    // working folder; written when not empty
    std::string icon;                    // written when not empty
    bool noDisplay = false;              // written when true
    std::vector<std::string> mimeTypes;  // written when not empty
};

// Results; 0 is success.
constexpr int kDesktopEntryOk = 0;
constexpr int kDesktopEntryBadArgument = -1;  // empty or '/'-holding name, no name or program,
                                              // another field code
constexpr int kDesktopEntryWriteFailed = -2;  // the folder, the file or its rename failed

// Writes the entry to a temporary file in the folder (made when missing), gives it `mode` and
// renames it over "<folder>/<name>.desktop", so readers see the old file or the whole new one.
// On failure nothing new is left in the folder.
int writeDesktopEntry(const std::string& folder, const std::string& name, const DesktopEntry& entry,
                      mode_t mode = 0644);

// Removes "<folder>/<name>.desktop"; 0 when it is gone (also when it was never there).
int removeDesktopEntry(const std::string& folder, const std::string& name);

// The text of the entry as writeDesktopEntry writes it.
std::string formatDesktopEntry(const DesktopEntry& entry);

// A value of type string or localestring with '\s' (leading and trailing blanks), '\n', '\t',
// '\r' and '\\' escaped.
std::string escapeDesktopString(const std::string& value);

// The Exec value of a command line before string escaping: arguments quoted when they hold a
// reserved character, '"', '`', '$' and '\' escaped inside the quotes, '%' doubled.
std::string quoteDesktopExec(const std::vector<std::string>& args);

}  // namespace platform
