#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace platform {

// Folder enumeration, path status, folder creation and removal, low-level file descriptors and
// the volume free-space query, over POSIX. Paths are 8-bit texts with '/' as the separator.

// What the file helpers need to know of one path.
struct PathStatus {
    bool isDirectory = false;
    int64_t size = 0;  // bytes; 0 for a folder
    // Seconds since 1970: the birth time where the file system records one, else the last
    // write time.
    int64_t time = 0;
};

struct DirMatch {
    std::string name;
    PathStatus status;
};

// An open folder listing; 0 is none.
using DirListing = uintptr_t;

// Starts listing the folder part of the pattern (everything before its last '/', the current
// folder when there is none) for entries whose names match the last component. The last
// component is a shell wildcard pattern ('*', '?', '[...]'; a backslash is an ordinary
// character), case-sensitive like the file system. As on the system the callers were written
// for, a component ending in ".*" also matches the name without it, so "*.*" matches every
// name. "." and ".." are listed like any folder. 0 when the folder cannot be opened.
DirListing openDirListing(const char* pattern);
// The next matching entry; false at the end. An entry that vanishes while it is listed is
// skipped; a symbolic link is described by its target, or by itself when the target is gone.
bool nextDirMatch(DirListing listing, DirMatch* match);
void closeDirListing(DirListing listing);

// Status of a path (links followed); false when it does not exist.
bool statPath(const char* path, PathStatus* status);

// Creates one folder (mode 0777 less the umask). True when it was created or is already a
// folder.
bool makeDir(const char* path);
// Removes a file (or a link); true on success.
bool removeFile(const char* path);
// One entry that removeTree is about to remove.
struct TreeEntry {
    std::string path;          // from the removed folder, '/'-separated ("sub/file")
    std::string name;          // the last component
    bool isDirectory = false;  // a folder itself, never a link to one
};
// Called on the walking thread before each entry is removed: a folder before its contents, a
// file or link before it is unlinked. What it changes in the tree is seen by the walk.
using TreeEntryCallback = std::function<void(const TreeEntry&)>;

// Removes a file, a link or a folder with everything inside it; true on success, false when the
// path does not exist or something could not be removed (the walk goes on past it). The walk is
// relative to open folder descriptors and never follows a link: a link is removed itself, also
// one that takes a folder's place while the walk runs, so nothing outside the tree is touched.
// Only the path given is resolved as usual up to its last component, which is never followed,
// also with trailing '/'s. "/" itself is refused.
bool removeTree(const char* path);
bool removeTree(const char* path, const TreeEntryCallback& onEntry);

// Bytes that an unprivileged process may still write on the volume holding the path; -1 when
// it cannot be read.
int64_t volumeFreeBytes(const char* path);

// Low-level descriptors. openDescriptor: read-only, or write-only and created (mode 0666 less
// the umask) when missing, never truncated; -1 on failure. The others return the system
// result: a count or position, or -1.
int openDescriptor(const char* path, bool forWriting);
// Write-only, created (mode 0666 less the umask) when missing and truncated; -1 on failure.
int createDescriptor(const char* path);
int64_t readDescriptor(int descriptor, void* buffer, size_t length);
int64_t writeDescriptor(int descriptor, const void* data, size_t length);
// origin: 0 start, 1 current, 2 end.
int64_t seekDescriptor(int descriptor, int64_t offset, int origin);
bool closeDescriptor(int descriptor);
// A second descriptor of the same open file, not inherited by programs this process starts;
// -1 on failure.
int duplicateDescriptor(int descriptor);
// Size of the open file; -1 on failure.
int64_t descriptorSize(int descriptor);
// Moves the next block of up to `length` bytes from the position of `in` to that of `out`.
// While `*inKernel` holds, the kernel moves them from file to file without passing them
// through this process; when it cannot between these two files (other file systems, a file
// system or special file without that call) `*inKernel` is cleared for good and at most
// `bufferSize` of them are read into `buffer` and written whole. The count moved; 0 at the end
// of `in`; -1 when a read or a write failed (a full volume among them), errno telling why.
int64_t copyDescriptorBlock(int in, int out, size_t length, void* buffer, size_t bufferSize,
                            bool* inKernel);
// Size of the file under an open stream, bytes still buffered for writing included; -1 on
// failure.
int64_t streamSize(std::FILE* stream);

// Replaces the file at the path with the bytes in one step: they go to a new hidden file in the
// same folder, which is flushed to the disk and then renamed over the path. Whenever the
// process dies, the path holds the earlier file or the new one whole, never a part of either.
// The new file gets the permission bits of `mode` (the umask does not apply); a link at the path
// is replaced, never written through. True on success; on failure the earlier file stays as it
// was and the new one is removed.
bool replaceFile(const char* path, const void* data, size_t length, unsigned mode);

}  // namespace platform
