#pragma once

#include <string>

// The install step that gives the user ways to start the client: desktop entries in place of
// shell links ("<folder>/<name>.desktop"): one on the desktop (executable), a start-menu folder
// in the applications folder with the program and the uninstaller, and, up to version code 10,
// the taskbar pin or Quick Launch entry. Pinning does nothing on this system but keeps the
// results over its folders under the data folder. Entries in the invoking user's home are
// written and removed as that user. Runs on the install worker.

// The name of the pin, Quick Launch and network links.
extern const char* const kQuickLaunchLinkName;

// Writes every entry, reporting 56, 57 (when a pin was attempted), 60 and 63; true only when
// every part succeeded (every part runs even after one failed).
bool CreateShortcuts();
// One entry "<folder>/<linkName>.desktop" starting `target` in gInstallPath with no argument;
// the description becomes its comment when not empty. Missing folders are made with their
// parents.
bool CreateShortcut(const std::string& target, const std::string& folder,
                    const std::string& linkName, const std::string& description);
// With the pinned-items folder present: a temporary entry in the private temporary folder,
// removed again, and true. Else with the Quick Launch folder present: its entry. Else false.
bool PinToTaskbar(const std::string& target);
// The reverse: true with the pinned-items folder present, else the removal of the Quick Launch
// entry, false when there is none.
bool UnpinFromTaskbar(const std::string& target);
// Removes one entry file; true when it was removed.
bool DeleteLinkFile(const std::string& path);
// Removes "Quendra Zorva Utility" from the user's network shortcuts; false when it is not there.
bool DeleteNetworkShortcut();
