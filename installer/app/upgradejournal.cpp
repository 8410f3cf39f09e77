/*
 * Keeps an upgrade reversible by renaming old content aside and remembering each path touched.
 * After begin(), a step calls prepare() before it writes or deletes, and must stop on false, since
 * content may still lie there. The journal then ends through commit(), or through one or more
 * rollback() passes and end(), as rollback() leaves it active. The entries live only in memory.
 */
#include "installer/app/upgradejournal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "installer/app/installscope.h"
#include "installer/app/payload.h"

UpgradeJournal gUpgradeJournal;

namespace {

// A hidden name keeps the backups out of menus and file lists while they exist.
constexpr const char* kBackupStem = ".Quendra_Zorva_BACKUP.XXXXXX";

// Trailing slashes go first, so "/a/b/" gives "/a" and "b"; "/b" gives "/" and "b", and a bare "b"
// gives "." and "b".
void splitPath(const std::string& path, std::string* parent, std::string* name) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') {
        trimmed.pop_back();
    }
    const size_t slash = trimmed.rfind('/');
    *parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : trimmed.substr(0, slash));
    *name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

}  // namespace

void UpgradeJournal::begin() {
    active_ = true;
    entries_.clear();
    backupFolders_.clear();
}

std::string UpgradeJournal::backupFolderOf(const std::string& parent) {
    for (const auto& known : backupFolders_) {
        if (known.first == parent) {
            return known.second;
        }
    }
    std::string pattern;
    // mkdtemp fills in the Xs in place, so pattern holds the real folder name afterwards.
    if (!JoinPath(parent, kBackupStem, &pattern) || mkdtemp(pattern.data()) == nullptr) {
        return {};
    }
    backupFolders_.emplace_back(parent, pattern);
    return pattern;
}

bool UpgradeJournal::prepare(const std::string& path) {
    if (!active_) {
        return true;
    }
    JournalEntry entry;
    entry.path = path;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        entry.kind = JournalEntry::Kind::Added;
        entries_.push_back(entry);
        return true;
    }
    std::string parent;
    std::string name;
    splitPath(path, &parent, &name);
    const std::string folder = backupFolderOf(parent);
    std::string backup;
    // A name backed up twice (replaced again in the same install) keeps its first, earlier
    // content: the second replacement only removes what this install wrote.
    for (const JournalEntry& earlier : entries_) {
        // A path recorded as Added also lands here once it has been written; it keeps that kind,
        // so a rollback just removes it.
        if (earlier.path == path) {
            return ShellDeletePath(path);
        }
    }
    if (folder.empty() || !JoinPath(folder, name, &backup) ||
        rename(path.c_str(), backup.c_str()) != 0) {
        return false;
    }
    entry.kind = JournalEntry::Kind::Replaced;
    entry.backup = backup;
    entries_.push_back(entry);
    return true;
}

bool UpgradeJournal::commit() {
    bool ok = true;
    for (const auto& folder : backupFolders_) {
        ok = ShellDeletePath(folder.second) && ok;
    }
    active_ = false;
    entries_.clear();
    backupFolders_.clear();
    return ok;
}

bool UpgradeJournal::rollback(const std::function<bool(const std::string& path)>& select,
                              const std::function<void(const std::string& path)>& removing) {
    bool ok = true;
    std::vector<JournalEntry> kept;
    // The order matters when a path has two entries: replaced, deleted, then prepared again gives
    // Replaced and Added. Undoing Added clears the place, then Replaced moves the old content
    // back; the other way round, that content would be deleted.
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
        const JournalEntry& entry = *it;
        if (select && !select(entry.path)) {
            kept.push_back(entry);
            continue;
        }
        struct stat st {};
        const bool present = lstat(entry.path.c_str(), &st) == 0;
        if (present && removing) {
            removing(entry.path);
        }
        bool undone = !present || ShellDeletePath(entry.path);
        if (undone && entry.kind == JournalEntry::Kind::Replaced) {
            undone = rename(entry.backup.c_str(), entry.path.c_str()) == 0;
        }
        if (!undone) {
            kept.push_back(entry);
            ok = false;
        }
    }
    // kept was filled newest first, so it is reversed: with A, B, C and only B undone, C, A
    // becomes A, C.
    entries_.assign(kept.rbegin(), kept.rend());
    // A backup folder is empty once all it held went back; rmdir leaves any other.
    std::vector<std::pair<std::string, std::string>> folders;
    for (const auto& folder : backupFolders_) {
        if (rmdir(folder.second.c_str()) != 0) {
            folders.push_back(folder);
        }
    }
    backupFolders_.swap(folders);
    return ok;
}

void UpgradeJournal::end() {
    active_ = false;
    entries_.clear();
    backupFolders_.clear();
}
