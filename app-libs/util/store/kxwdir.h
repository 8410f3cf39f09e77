#pragma once

#include <cstdint>

// Folder and path helpers: folder enumeration and batch listing, folder creation and removal,
// path status, unique names and the volume's free space.
//
// Paths are 8-bit texts in the system code page with '/' as the separator. A path has at most
// KXW_MAX_PATH - 1 (259) characters; longer ones are refused with -1. Output buffers for a
// name or path hold KXW_MAX_PATH bytes unless noted.
//
// An entry passed to an enumerating function must have been set up with KXWDirInit (or left
// by an earlier enumeration): its handle tells whether an enumeration is open.

constexpr int KXW_MAX_PATH = 260;
// Attribute bit of a folder in KXWDirEntry::attributes.
constexpr int32_t KXW_ATTRIBUTE_DIRECTORY = 0x10;

// The state of one folder enumeration, and the record that KXWPathStat fills.
struct KXWDirEntry {
    int32_t attributes;  // KXW_ATTRIBUTE_DIRECTORY for a folder, 0 for a file
    char name[KXW_MAX_PATH];
    int64_t size;  // bytes
    // Seconds since 1970: the creation time, or the last-write time when the file system
    // records no creation time.
    int64_t time;
    uintptr_t handle;  // the open listing (platform::DirListing), 0 when none
};

// One entry of KXWDirListFiles' output (the entry's layout without the handle).
struct KXWDirListRecord {
    char name[264];
    int64_t size;
    int64_t time;
};

// Marks the entry as not enumerating (handle 0).
int KXWDirInit(KXWDirEntry* entry);
// Starts an enumeration of the pattern (a path whose last component may hold wildcards; "*.*"
// matches every name) and fills the entry with the first match: 0, or -1 (handle 0) when
// nothing matches or the folder cannot be listed. An enumeration still open in the entry is
// closed first.
int KXWDirFirst(const char* pattern, KXWDirEntry* entry);
// Fills the next match: 0, or -1 at the end (the handle stays open until KXWDirEnd or
// KXWDirClose). The pattern is not used.
int KXWDirNext(const char* pattern, KXWDirEntry* entry);
// Closes the enumeration, if any, and sets the handle to 0; 0.
int KXWDirEnd(KXWDirEntry* entry);
// Closes the enumeration only when one is open; 0.
int KXWDirClose(KXWDirEntry* entry);

// Lists the files (not the folders) matching the pattern in batches: fills at most `maximum`
// records and returns their number. When the batch is full the enumeration stays open in the
// entry and the next call with the same entry continues after the last file delivered; at the
// end of the matches it is closed. -1 for a null argument, a maximum below 1, or when nothing
// matches.
int KXWDirListFiles(const char* pattern, KXWDirListRecord* records, int maximum,
                    KXWDirEntry* entry);
// The sum of the sizes of the matching files (folders not counted); -1 for a null argument or
// when nothing matches. The entry's enumeration is closed afterwards.
int64_t KXWDirSize(const char* pattern, KXWDirEntry* entry);
// Among the matching folders other than "." and "..", copies the name with the smallest time
// into `oldest` and the one with the largest time into `newest`; 0, or -1 when there is none.
int KXWDirFindOldest(const char* pattern, char* oldest, char* newest, KXWDirEntry* entry);

// Creates every missing folder along the path (at each '/' and at the end); folders that exist
// are skipped. 0, or -1 when one cannot be created, a part of the path is a file, or the path
// is empty or has 256 characters or more.
int KXWMakeDirs(const char* path);
// Cuts the path at its last '/' (the folder is empty when there is none), copies the folder
// into `folder` and creates it with KXWMakeDirs. 0, or -1 for a null argument, a path that is
// too long, or a folder that cannot be created.
int KXWMakeParentDirs(const char* path, char* folder);
// Removes the files directly inside the folder; subfolders and the folder itself stay. Stops
// at a name that would make a path of 260 characters or more. 0, or -1 for null or a folder
// that cannot be listed.
int KXWRemoveDirFiles(const char* folder);
// Removes the folder and everything inside it: 0, or -1 when it does not exist or something
// could not be removed.
int KXWRemoveDir(const char* path);

// 1 when KXWPathStat succeeds, else 0.
int KXWPathExists(const char* path);
// Fills size, time, attributes (KXW_ATTRIBUTE_DIRECTORY for a folder) and the base name (the
// part after the last '/'; empty when the path has none) of the entry; the handle is not
// touched. -1 when the path does not exist.
int KXWPathStat(KXWDirEntry* entry, const char* path);
// Copies the part after the last '/'; -1 for a null argument or when the path has no '/'.
int KXWPathBaseName(const char* path, char* output);
// The path itself when nothing exists there; otherwise the first of "stem(1).ext",
// "stem(2).ext", ... ("name(1)", ... without an extension) that does not exist. The extension
// is the text after the last full stop of the file's own name, so full stops in folder names
// are never taken for one. 0, or -1 for a null argument or when the result would not fit in
// KXW_MAX_PATH bytes.
int KXWMakeUniquePath(const char* path, char* output);

// Bytes that this process may still write on the volume holding the folder; -1 on failure.
int64_t KXWDiskFreeBytes(const char* folder);
