#pragma once

#include <string>

// The last install step: the uninstall entry in the machine hive (which the next run of the
// installer reads) and the URL protocol "QuendraZorvaUtility", kept as records under the classes
// root and handed to the desktop as a scheme handler. Runs on the install worker.

// The uninstaller's file name in the target folder.
extern const char* const kUninstallerName;
// The URL scheme the client answers.
extern const char* const kUrlProtocolName;

struct UninstallInfo {
    std::string keyName;
    std::string displayIcon;
    std::string displayName;
    std::string displayVersion;
    std::string installLocation;
    std::string publisher;
    std::string uninstallString;
    std::string urlInfoAbout;
};

struct UrlProtocolInfo {
    std::string protocolName;
    std::string description;
    std::string protocolMarker;
    std::string defaultIcon;
    std::string openCommand;
};

// Sets 64 "创建控制面板卸载菜单！", fills the entry from gInstallPath and the setup names (the
// version read from the client's version note, "0.0.0.0" without one) and writes it.
bool WriteUninstallInfo();
// Opens the uninstall parent key of the machine hive (false when missing), creates or opens the
// entry's key and sets "DisplayIcon", "DisplayName", "DisplayVersion", "InstallLocation",
// "Publisher", "UninstallString" and "URLInfoAbout" in this order; at the first that fails it
// returns false and the values before it stay. Values of other names stay.
bool WriteUninstallKey(const UninstallInfo& info);

// Fills the protocol's records from gInstallPath and writes them.
bool WriteUrlProtocolInfo();
// Under the classes root: the protocol's key with its description as default value and an empty
// "URL Protocol", "DefaultIcon" and "shell\open\command" with their default values, stopping at
// the first failure. Then the scheme handler: the desktop entry "<protocol>.desktop" in the
// applications folder (hidden, starting the client with the URL), in user scope made the
// default handler in the user's mimeapps.list (only that key is changed), and the folder's
// cache refreshed with update-desktop-database where present. The desktop's part is best effort:
// the result is that of the records.
bool RegisterUrlProtocol(const UrlProtocolInfo& info);

// The scheme handler's MIME type of a protocol: "x-scheme-handler/" and its name in lower case.
std::string SchemeHandlerMimeType(const std::string& protocolName);
// Refreshes the MIME cache of an applications folder with update-desktop-database, where that
// is present; best effort.
void RefreshDesktopDatabase(const std::string& folder);

// Sets `key`=`value` in the "[Default Applications]" group of a mimeapps.list text, adding the
// group or the key when missing and leaving every other line as it was.
std::string SetMimeAppsDefault(const std::string& text, const std::string& key,
                               const std::string& value);
