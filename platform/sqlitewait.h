#pragma once

struct sqlite3;

namespace platform {

// How the client's SQLite files are shared between connections, threads and processes.
//
// SQLite's own wait for a locked file polls: it sleeps and tries again, and a connection that
// commits short transactions back to back takes the lock again the moment it lets it go, so a
// polling writer beside it only gets in when it happens to look in the instant between two of
// the other's transactions, which it may not do for as long as the stream lasts. A writer here
// therefore takes its turn: while it waits for the lock it says so through a lock file beside the
// database ("<file>-writers", one shared lock per waiting writer), and a writer that wants to
// start another transaction first lets every writer that was waiting before it go in. No writer
// can then keep another out however long it goes on writing.

// How long a statement waits for a file that other connections keep locked before it fails with
// SQLITE_BUSY: far beyond any fair wait behind other writers' transactions, so that a failure
// means a holder that does not let go, which the caller reports.
constexpr int kSqliteBusyBoundMs = 5 * 60 * 1000;

// Makes every statement of the connection wait for a locked file, trying again after growing
// sleeps (1 ms, doubled up to 20 ms) for up to kSqliteBusyBoundMs.
void sqliteWaitWhenBusy(sqlite3* db);

// "BEGIN IMMEDIATE" on the connection, in turn with the other writers of its file that begin
// their transactions here: first waits until every writer that was waiting has had its turn,
// then takes the write lock. SQLITE_OK, or SQLite's result (SQLITE_BUSY once the bound has
// passed). A file that no lock file can be made beside (a read-only folder) is written without
// taking turns.
int sqliteBeginWrite(sqlite3* db);

}  // namespace platform
