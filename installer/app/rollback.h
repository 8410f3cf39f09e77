#pragma once

#include <cstdint>
#include <string>

// The undo actions of a failed install, run by the install worker after the user has closed
// the error box, newest step first. Each goes on past its failures and reports nothing; a key,
// entry or file that cannot be removed stays.

// The key of the client's own per-user settings, "Software\Quendra\ZorvaUtility".
extern const char* const kClientUserKey;
// The name of the client's start-with-the-session entry (its autostart file's name).
extern const char* const kClientAutostartName;

// Removes the client's per-user key with everything below it, the client's autostart entry
// ("<config>/autostart/Quendra Zorva Utility.desktop") and the uninstall entry. The URL protocol
// stays.
void RollbackRegistry();

// The seven removals, in order: the start-menu program and uninstall entries, an entry directly
// in the start menu, the start-menu folder with all in it, the desktop entry (a failed delete is
// traced), the taskbar pin, and the network link. Each runs whatever the others gave; the result
// is the last one's.
bool RollbackShortcuts();

// The uninstall entry as it stood before an upgrade rewrote it: the values the entry writer
// sets, each present or not.
struct UninstallSnapshot {
    bool keyPresent = false;
    struct Value {
        enum class Kind { Absent, Text, Number, Unread };
        std::string name;
        Kind kind = Kind::Absent;
        std::string text;
        uint32_t number = 0;
    };
    Value values[7];
};
// Reads the entry of the machine hive; a hive that cannot be read counts as no entry.
UninstallSnapshot TakeUninstallSnapshot();
// Puts the values back as they were (a value that was absent is deleted again, one that could not
// be read is left alone), or deletes the entry when there was none; values of other names stay.
void RestoreUninstallSnapshot(const UninstallSnapshot& snapshot);
