/*
 * Walks folders by pattern and works on paths through the platform file-system calls, keeping the
 * whole state of a walk in the caller's entry. KXWDirFirst opens a listing and stores it in the
 * entry's handle, KXWDirNext advances it and KXWDirEnd closes it; the batch, size, oldest/newest
 * and file-removing functions are loops over these. A non-zero handle means an open listing, so an
 * entry must be initialised before its first walk and ended when a walk is given up early. The
 * path functions keep nothing between calls.
 */
#include "util/store/kxwdir.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/filesystem.h"

namespace {

// Longest path the helpers accept, and the longest KXWMakeDirs accepts.
constexpr size_t kMaxPathChars = KXW_MAX_PATH - 1;
constexpr size_t kMaxMakeDirsChars = 255;

// Looks at no more than maxChars + 1 characters, so an overlong text is refused without being read
// to its end. With a limit of 259, a path of 259 characters passes and one of 260 or more measures
// 260 and fails.
bool fitsPath(const char* path, size_t maxChars) {
    return strnlen(path, maxChars + 1) <= maxChars;
}

// Copies a text that is known to fit, always terminated.
void copyBounded(char* output, size_t size, const char* text) {
    std::snprintf(output, size, "%s", text);
}

// Leaves the handle alone, because KXWDirNext calls this in the middle of a walk and the listing
// must survive it.
void fillEntry(KXWDirEntry* entry, const platform::DirMatch& match) {
    entry->attributes = match.status.isDirectory ? KXW_ATTRIBUTE_DIRECTORY : 0;
    copyBounded(entry->name, sizeof(entry->name), match.name.c_str());
    entry->size = match.status.size;
    entry->time = match.status.time;
}

bool isDirectory(const KXWDirEntry& entry) {
    return (entry.attributes & KXW_ATTRIBUTE_DIRECTORY) != 0;
}

bool isDotEntry(const char* name) {
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

}  // namespace

int KXWDirInit(KXWDirEntry* entry) {
    if (entry == nullptr) {
        return -1;
    }
    // Only the handle is set; the other fields hold nothing meaningful until a match or
    // KXWPathStat fills them. Without this step KXWDirFirst would take a leftover value for an
    // open listing and close it.
    entry->handle = 0;
    return 0;
}

int KXWDirFirst(const char* pattern, KXWDirEntry* entry) {
    if (pattern == nullptr || entry == nullptr) {
        return -1;
    }
    // Comes before the length check and the open, so each failure below leaves the handle at 0 and
    // the old listing is not lost when the handle is overwritten.
    KXWDirClose(entry);
    if (!fitsPath(pattern, kMaxPathChars)) {
        return -1;
    }
    platform::DirListing listing = platform::openDirListing(pattern);
    if (listing == 0) {
        return -1;
    }
    platform::DirMatch match;
    // The first match is fetched at once, so an opened listing without matches is closed here and
    // reported like a failed open. The handle is stored only after this succeeds.
    if (!platform::nextDirMatch(listing, &match)) {
        platform::closeDirListing(listing);
        return -1;
    }
    entry->handle = listing;
    fillEntry(entry, match);
    return 0;
}

int KXWDirNext(const char* /*pattern*/, KXWDirEntry* entry) {
    if (entry == nullptr || entry->handle == 0) {
        return -1;
    }
    platform::DirMatch match;
    if (!platform::nextDirMatch(entry->handle, &match)) {
        // The entry keeps the fields of the last match here, and the listing stays open for the
        // caller to end.
        return -1;
    }
    fillEntry(entry, match);
    return 0;
}

int KXWDirEnd(KXWDirEntry* entry) {
    if (entry == nullptr) {
        return -1;
    }
    platform::closeDirListing(entry->handle);
    entry->handle = 0;
    return 0;
}

int KXWDirClose(KXWDirEntry* entry) {
    if (entry != nullptr && entry->handle != 0) {
        KXWDirEnd(entry);
    }
    return 0;
}

int KXWDirListFiles(const char* pattern, KXWDirListRecord* records, int maximum,
                    KXWDirEntry* entry) {
    if (pattern == nullptr || records == nullptr || entry == nullptr || maximum < 1) {
        return -1;
    }
    int rc;
    // The handle alone tells a first call from a continued one. With three files and a maximum of
    // 2, the first call returns 2 and the second returns 1 and closes the listing; a third would
    // start again from the first file. A result below the maximum therefore marks the end, and it
    // is 0 when the last batch was exactly full.
    if (entry->handle == 0) {
        rc = KXWDirFirst(pattern, entry);
        if (rc < 0) {
            return -1;
        }
    } else {
        // The entry's current match ended the previous batch and was delivered then.
        rc = KXWDirNext(pattern, entry);
    }
    int count = 0;
    while (rc == 0) {
        if (!isDirectory(*entry)) {
            KXWDirListRecord& record = records[count];
            copyBounded(record.name, sizeof(record.name), entry->name);
            record.size = entry->size;
            record.time = entry->time;
            // Returns before fetching another match, since a match read now would be skipped by
            // the KXWDirNext that opens the next call.
            if (++count == maximum) {
                return count;
            }
        }
        rc = KXWDirNext(pattern, entry);
    }
    KXWDirEnd(entry);
    return count;
}

int64_t KXWDirSize(const char* pattern, KXWDirEntry* entry) {
    if (pattern == nullptr || entry == nullptr) {
        return -1;
    }
    if (KXWDirFirst(pattern, entry) < 0) {
        return -1;
    }
    int64_t total = 0;
    // KXWDirFirst has already loaded a match, so the body runs before the first advance. If only
    // folders match, the total is 0, not -1.
    do {
        if (!isDirectory(*entry)) {
            total += entry->size;
        }
    } while (KXWDirNext(pattern, entry) == 0);
    KXWDirEnd(entry);
    return total;
}

int KXWDirFindOldest(const char* pattern, char* oldest, char* newest, KXWDirEntry* entry) {
    if (pattern == nullptr || oldest == nullptr || newest == nullptr || entry == nullptr) {
        return -1;
    }
    if (KXWDirFirst(pattern, entry) < 0) {
        return -1;
    }
    bool found = false;
    int64_t oldestTime = 0;
    int64_t newestTime = 0;
    std::string oldestName;
    std::string newestName;
    do {
        if (!isDirectory(*entry) || isDotEntry(entry->name)) {
            // In a do-while loop this jumps to the condition, so the walk still moves on to the
            // next match.
            continue;
        }
        // The first folder seeds both results, whatever its time. Times 50, 20 and 90 give 20 as
        // oldest and 90 as newest; a single folder is both. The strict comparisons keep the
        // earlier match on equal times.
        if (!found || entry->time < oldestTime) {
            oldestTime = entry->time;
            oldestName = entry->name;
        }
        if (!found || entry->time > newestTime) {
            newestTime = entry->time;
            newestName = entry->name;
        }
        found = true;
    } while (KXWDirNext(pattern, entry) == 0);
    KXWDirEnd(entry);
    if (!found) {
        return -1;
    }
    copyBounded(oldest, KXW_MAX_PATH, oldestName.c_str());
    copyBounded(newest, KXW_MAX_PATH, newestName.c_str());
    return 0;
}

int KXWMakeDirs(const char* path) {
    if (path == nullptr || path[0] == '\0' || !fitsPath(path, kMaxMakeDirsChars)) {
        return -1;
    }
    std::string text(path);
    // Succeeds for a folder that is already there, fails for a file in its place, and tries to
    // create only what cannot be found.
    auto makeOne = [](const std::string& folder) {
        platform::PathStatus status;
        if (platform::statPath(folder.c_str(), &status)) {
            return status.isDirectory;
        }
        return platform::makeDir(folder.c_str());
    };
    // Starts at 1 so that a leading '/' does not yield an empty folder name, and skips the second
    // of two adjacent slashes. For "/a//b" the loop handles "/a" and the step after it handles
    // "/a//b". Folders made before a failure stay.
    for (size_t i = 1; i < text.size(); ++i) {
        if (text[i] == '/' && text[i - 1] != '/' && !makeOne(text.substr(0, i))) {
            return -1;
        }
    }
    // With a trailing '/' the loop has already handled the last folder.
    if (text.back() != '/' && !makeOne(text)) {
        return -1;
    }
    return 0;
}

int KXWMakeParentDirs(const char* path, char* folder) {
    if (path == nullptr || folder == nullptr || !fitsPath(path, kMaxPathChars)) {
        return -1;
    }
    const char* slash = std::strrchr(path, '/');
    // "logs/a/x.txt" gives length 6 and the folder "logs/a". Both "x.txt" and "/x.txt" give 0,
    // which leaves nothing to create and counts as success.
    size_t length = slash == nullptr ? 0 : static_cast<size_t>(slash - path);
    std::memcpy(folder, path, length);
    folder[length] = '\0';
    if (length == 0) {
        return 0;
    }
    // The folder text is already written when this fails, for example because it is longer than
    // the 255 characters KXWMakeDirs accepts.
    return KXWMakeDirs(folder);
}

int KXWRemoveDirFiles(const char* folder) {
    if (folder == nullptr) {
        return -1;
    }
    std::string base(folder);
    std::string pattern = base + "/*";
    KXWDirEntry entry;
    KXWDirInit(&entry);
    if (KXWDirFirst(pattern.c_str(), &entry) < 0) {
        return -1;
    }
    do {
        if (isDirectory(entry)) {
            continue;
        }
        std::string file = base + "/" + entry.name;
        if (file.size() > kMaxPathChars) {
            break;
        }
        // The outcome is not checked, so a result of 0 does not prove that every file is gone.
        platform::removeFile(file.c_str());
    } while (KXWDirNext(pattern.c_str(), &entry) == 0);
    KXWDirEnd(&entry);
    return 0;
}

int KXWRemoveDir(const char* path) {
    if (path == nullptr || path[0] == '\0') {
        return -1;
    }
    return platform::removeTree(path) ? 0 : -1;
}

int KXWPathExists(const char* path) {
    KXWDirEntry entry;
    KXWDirInit(&entry);
    return KXWPathStat(&entry, path) == 0 ? 1 : 0;
}

int KXWPathStat(KXWDirEntry* entry, const char* path) {
    if (entry == nullptr || path == nullptr || !fitsPath(path, kMaxPathChars)) {
        return -1;
    }
    platform::PathStatus status;
    if (!platform::statPath(path, &status)) {
        return -1;
    }
    entry->attributes = status.isDirectory ? KXW_ATTRIBUTE_DIRECTORY : 0;
    entry->size = status.size;
    entry->time = status.time;
    const char* slash = std::strrchr(path, '/');
    copyBounded(entry->name, sizeof(entry->name), slash == nullptr ? "" : slash + 1);
    return 0;
}

int KXWPathBaseName(const char* path, char* output) {
    if (path == nullptr || output == nullptr || !fitsPath(path, kMaxPathChars)) {
        return -1;
    }
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr) {
        return -1;
    }
    copyBounded(output, KXW_MAX_PATH, slash + 1);
    return 0;
}

int KXWMakeUniquePath(const char* path, char* output) {
    if (path == nullptr || output == nullptr || !fitsPath(path, kMaxPathChars)) {
        return -1;
    }
    if (!KXWPathExists(path)) {
        copyBounded(output, KXW_MAX_PATH, path);
        return 0;
    }
    std::string text(path);
    size_t slash = text.rfind('/');
    size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = text.rfind('.');
    // A full stop before the name belongs to a folder: "a.b/file" has its dot at 1 and its name at
    // 4, so it becomes "a.b/file(1)". Only the last dot counts, so "a.tar.gz" becomes
    // "a.tar(1).gz", and ".cfg" becomes "(1).cfg".
    bool hasExtension = dot != std::string::npos && dot >= nameStart;
    std::string stem = hasExtension ? text.substr(0, dot) : text;
    std::string extension = hasExtension ? text.substr(dot + 1) : std::string();
    char candidate[KXW_MAX_PATH];
    for (int n = 1; n < INT_MAX; ++n) {
        int length = hasExtension
                         ? std::snprintf(candidate, sizeof(candidate), "%s(%d).%s", stem.c_str(), n,
                                         extension.c_str())
                         : std::snprintf(candidate, sizeof(candidate), "%s(%d)", stem.c_str(), n);
        // snprintf returns the length the full text would have had, so this catches a candidate
        // that was cut short and would name another path. Nothing is written to the output in that
        // case.
        if (length < 0 || static_cast<size_t>(length) > kMaxPathChars) {
            return -1;
        }
        // The path is only tested, not created, so the name is free just at the moment of this
        // check.
        if (!KXWPathExists(candidate)) {
            copyBounded(output, KXW_MAX_PATH, candidate);
            return 0;
        }
    }
    return -1;
}

int64_t KXWDiskFreeBytes(const char* folder) {
    if (folder == nullptr) {
        return -1;
    }
    return platform::volumeFreeBytes(folder);
}
