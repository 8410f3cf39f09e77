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
//
// The lock file is opened with the connection and stays open until the connection closes, so a
// write costs one lock and one unlock of it. A connection is not carried across fork (SQLite's
// own rule); the file is closed across exec.

// How long a statement waits for a file that other connections keep locked before it fails with
// SQLITE_BUSY: far beyond any fair wait behind other writers' transactions, so that a failure
// means a holder that does not let go, which the caller reports.
constexpr int kSqliteBusyBoundMs = 5 * 60 * 1000;
// The bound of a thread that must not stop for long, the window's: a turn behind the writers
// already waiting, each with a normal transaction, fits well within it, while another
// process's long stream of writes makes the write fail (and the caller say so) instead of
// freezing the window for minutes.
constexpr int kSqliteInteractiveBusyBoundMs = 2000;

// Makes every statement of the connection wait for a locked file, trying again after growing
// sleeps (1 ms, doubled up to 20 ms) for up to the calling thread's bound, and opens the lock
// file of the writers' turns, which closes with the connection. Called once, right after the
// connection is opened.
void sqliteWaitWhenBusy(sqlite3* db);

// "BEGIN IMMEDIATE" on the connection, in turn with the other writers of its file that begin
// their transactions here: first waits until every writer that was waiting has had its turn,
// then takes the write lock, the whole wait within the calling thread's bound. SQLITE_OK, or
// SQLite's result (SQLITE_BUSY once the bound has passed). A file that no lock file can be made
// beside (a read-only folder) is written without taking turns. A lock file deleted or replaced
// while the connection is open is followed: the turn is taken at the file the path names now,
// where the writers that came since wait.
int sqliteBeginWrite(sqlite3* db);

// The bound of every wait for a busy file made on the calling thread from now on (statements,
// turns, and the stores' own locks around them): kSqliteBusyBoundMs until set. The thread that
// runs the window sets kSqliteInteractiveBusyBoundMs. Returns the bound it replaces.
int sqliteSetThreadBusyBound(int ms);
int sqliteThreadBusyBound();

}  // namespace platform
