#pragma once

#include <functional>
#include <string>
#include <vector>

// The upgrade journal. On an upgrade the install steps never destroy what the earlier
// installation left: each file, link or folder they replace or delete is first moved into a
// backup folder made with mkdtemp beside it (same folder, so the same volume and a rename), and
// each one they add where nothing was is recorded. A rollback replays the journal (added paths
// removed, backups moved back); a successful install deletes the backups. Outside an upgrade
// the journal records nothing. Used on the install worker only.

struct JournalEntry {
    enum class Kind { Added, Replaced };
    Kind kind = Kind::Added;
    std::string path;    // where the install step works
    std::string backup;  // Replaced: where the earlier content now lies
};

class UpgradeJournal {
public:
    // Starts an upgrade's journal (an empty one).
    void begin();
    bool active() const { return active_; }

    // Before a step replaces or deletes `path`: moves whatever is there into the backup folder
    // beside it and records it; when nothing is there, records `path` as added. True when
    // nothing needed moving or the move succeeded; always true outside an upgrade.
    bool prepare(const std::string& path);

    // The entries in the order they were made.
    const std::vector<JournalEntry>& entries() const { return entries_; }

    // After a successful install: deletes the backup folders and ends the journal.
    bool commit();

    // Undoes the selected entries, newest first: an added path is removed, a replaced one gets
    // its earlier content back (what the install put there goes first). `removing` is told of
    // each path before it is removed. Undone entries leave the journal, and backup folders left
    // empty go. True when every selected entry was undone; one that fails stays in the journal
    // with its backup, and the next one runs.
    bool rollback(const std::function<bool(const std::string& path)>& select,
                  const std::function<void(const std::string& path)>& removing = nullptr);
    // Ends the journal after a rollback. Backups that could not go back stay on disk.
    void end();

private:
    // The backup folder of a parent folder, made on first use.
    std::string backupFolderOf(const std::string& parent);

    bool active_ = false;
    std::vector<JournalEntry> entries_;
    std::vector<std::pair<std::string, std::string>> backupFolders_;  // parent, backup
};

// The installer's journal.
extern UpgradeJournal gUpgradeJournal;
