#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "installer/app/resources.h"

// The installer's payload: its private temporary folder, the resources written into it, the
// unpacking of the client's archive there, and the file helpers the install steps share.
//
// Threads: CreateUnpackDir and UnpackResources run on the UI thread before any page exists;
// ExtractSetupFiles (with ExtractProgressCallback), delTempFile and DeleteDirectory on the install
// worker. gUnPackDirPath is written once before the worker starts and needs no guard; the
// progress they report goes through gProgress (installer/app/setupstate.h).

// The temporary folder, "<temporary folder>/Quendra_Zorva_TEMP.<random>"; empty until
// CreateUnpackDir has made it, and after a failure to make it.
extern std::string gUnPackDirPath;

// The stem of the temporary folder's name.
extern const char* const kUnpackDirStem;

// The folder temporary folders are made in: $TMPDIR, else the system's default.
std::string TempBaseFolder();

// Makes a fresh temporary folder with mkdtemp under $TMPDIR (else the system's default) and
// keeps its path in gUnPackDirPath. The folder belongs to this process's user and only that
// user writes it; it is mode 0755, so that the invoking user's browser can read the licence page
// when the installer runs as root. A folder that exists already, such as the fixed
// "Quendra_Zorva_TEMP" that anyone could have planted, is never used. Reports nothing: without
// a folder the resource writes fail.
void CreateUnpackDir();

// Writes the licence page "Quendra_Zorva_EULA.html" (resource 135), then the payload archive
// "SetupFiles.7z" (136) into the temporary folder; false when the program's resources are
// missing or one cannot be written (those before it stay written).
bool UnpackResources();

// One resource to write: owned by the list it is added to.
struct UnPackItem {
    std::string filePath;
    uint16_t resourceId = 0;
    ResourceType resourceType;
    std::unique_ptr<UnPackItem> next;
};

// Writes resources of a module to files, in the order they were added.
class UnPackFromRes {
public:
    explicit UnPackFromRes(const ResourceModule* module) : module_(module) {}
    ~UnPackFromRes() { ClearList(); }
    UnPackFromRes(const UnPackFromRes&) = delete;
    UnPackFromRes& operator=(const UnPackFromRes&) = delete;

    // Frees every entry and empties the list.
    bool ClearList();
    // Appends an entry at the end; false for a missing entry.
    bool AddToList(std::unique_ptr<UnPackItem> item);
    // Writes every entry in order; false for an empty list, or at the first entry that fails
    // (the entries behind it are not written).
    bool UnPackFromList();
    // Writes one resource to one file, replacing it (mode 0644, never through a link at the
    // path); false when the module or the resource is missing, the resource is empty or the
    // file cannot be written whole (a partly written file is removed).
    bool UnPackToFile(const ResourceType& type, uint16_t id, const std::string& filePath);

    int count() const { return count_; }

private:
    const ResourceModule* module_;
    std::unique_ptr<UnPackItem> first_;
    UnPackItem* last_ = nullptr;
    int count_ = 0;
};

// Unpacks "SetupFiles.7z" of the temporary folder into it (platform::ExtractFiles), each item
// reported through ExtractProgressCallback. True only when the unpacking succeeded and the
// unpacked files are exactly those of the payload manifest, each with its size and MD5.
bool ExtractSetupFiles();
// Percent 11 and the item name as the status text (an empty text for a null name).
void ExtractProgressCallback(const char* itemName);

// Deletes the temporary folder with everything in it.
bool delTempFile();

// Deletes a folder tree; no result. Each file (or link) shows "正在删除文件<name>" (its name
// alone) as the status text before it goes, except what lies under a folder whose name begins
// with a full stop; the percent stays. An empty path or a folder that cannot be opened changes
// nothing. Links are removed, never followed (platform::removeTree).
void DeleteDirectory(const std::string& folder);
// The same with the walk's callback, which runs before each entry is removed (tests use it to
// change the tree during the walk).
void DeleteDirectoryWith(const std::string& folder,
                         const std::function<void(const std::string& entryPath)>& beforeEntry);

// Deletes one file, link or whole folder tree outright (there is no recycle bin); true on
// success.
bool ShellDeletePath(const std::string& path);

// Removes one trailing "/" in place.
void RemoveTrailingBackslash(std::string* text);

// The free space the install needs on a volume.
constexpr int64_t kRequiredFreeBytes = 104857600;
// Whether the volume of the folder has kRequiredFreeBytes free for this process
// (platform::volumeFreeBytes); a failed query counts as not enough.
bool HasEnoughFreeSpace(const std::string& folder);
// The same over another query (bytes, or -1).
bool HasEnoughFreeSpaceWith(const std::string& folder,
                            const std::function<int64_t(const char*)>& freeBytes);
