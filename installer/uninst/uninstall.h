#pragma once

#include <string>

// The uninstaller "Uninst": removes what the installer put on the machine, in the scope it runs
// in (system scope as root, else the user's own), without a window or texts of its own.

// Whether `folder` is an installed client's folder: a real folder (not a link) that holds the
// installed programs "ZorvaUtility" and "Uninst" as regular files. Only such a folder is deleted,
// so a stale or edited uninstall entry never makes the uninstaller delete another folder.
bool IsInstalledClientFolder(const std::string& folder);

// Removes `key`=`value` from the "[Default Applications]" group of a mimeapps.list text; a
// default that names another entry, and every other line, stay as they were.
std::string RemoveMimeAppsDefault(const std::string& text, const std::string& key,
                                  const std::string& value);

// Removes the URL protocol: its records under the classes root, its scheme-handler entry, its
// default in the user's mimeapps.list (user scope), and refreshes the folder's cache.
void UnregisterUrlProtocol();

// The whole uninstall, in this order: ends running clients; removes the links and entries, the
// uninstall entry, the URL protocol, the capture-service records, the client's per-user key and
// its autostart entry; then deletes the install folder that the uninstall entry named, when it
// is an installed client's folder, and its parent when that is left empty. 0, or -1 when there
// was no install location to remove.
int Uninstall();
