#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "util/base/kxwmutex.h"

struct sqlite3;
class KXSqliteStatement;

// Log module of the data store and the application core.
constexpr int ZORVA_DAO_LOG_MODULE = 12;
// Longest database path in UTF-8 bytes.
constexpr int ZORVA_DAO_MAX_PATH_BYTES = 255;
// Folder of the database files inside the data folder, and the files.
constexpr char ZORVA_DATABASE_FOLDER[] = "database";
constexpr char ZORVA_DB_APPCONFIG[] = "appconfig.db";
constexpr char ZORVA_DB_ACCOUNT[] = "account.db";
constexpr char ZORVA_DB_DEVICE[] = "dev.db";
constexpr char ZORVA_DB_DOWNLOADLIST[] = "downloadlist.db";
constexpr char ZORVA_DB_ALERTMESSAGE[] = "alertmessage.db";

// What ExecuteSingleCommand hands its row callback: the caller's destination, an auxiliary
// destination and a 64-bit value.
struct ZorvaDAOContext {
    void* destination;
    void* auxiliary;
    int64_t value;
};

// One call per result row: (context, column count, values as text (null for SQL NULL), column
// names); 0 continues, anything else stops the query.
typedef int (*ZorvaRowCallback)(void* context, int columnCount, char** values, char** names);

// The base of every data-access object: one SQLite connection and one non-recursive lock that
// serialises every use of the connection by this object. Several objects may have the same file
// open; each connection waits for a file that another one holds locked (busy time-out), and
// every write transaction takes the write lock at its start, so concurrent writers wait for
// each other instead of failing.
//
// Values never become part of SQL text: every statement that carries a value binds it.
//
// Writers of one file inside this process also share a write lock of that file (taken after
// the object's own lock, never the other way round): SQLite's busy wait polls with growing
// sleeps, which starves writers that keep colliding, so they queue on the lock instead; the busy
// time-out is left for other processes.
struct ZorvaDAOFileLock;

class ZorvaBaseDAO {
public:
    ZorvaBaseDAO();
    // Closes a connection that is still open, so a forgotten Close leaks nothing.
    virtual ~ZorvaBaseDAO();
    ZorvaBaseDAO(const ZorvaBaseDAO&) = delete;
    ZorvaBaseDAO& operator=(const ZorvaBaseDAO&) = delete;

    // Opens or creates the file: 0, or -1 (logged "can't open database: %s\n") when it cannot
    // be opened, the path is longer than ZORVA_DAO_MAX_PATH_BYTES or the object is open already.
    virtual int Open(const char* path);
    // Closes the connection and frees the lock (both are cleared in any case); -1 when SQLite
    // refused to close.
    int Close();

    // Runs SQL text that carries no values (it may hold several statements), handing each row
    // to the callback when one is given. Errors are logged "ZorvaDB Error: [%s] %s \n". 0 / -1.
    int ExecuteSingleCommand(void* destination, void* auxiliary, const char* sql,
                             ZorvaRowCallback callback, int64_t value);

    bool IsOpen() const { return db_ != nullptr; }
    // Waits until every write handed to WriteBehind has been done (for a reader of the file on
    // another connection).
    void DrainWrites();

    // "<data folder>/database/<file>" into `out` (size bytes): 0, or -1 when it does not fit.
    static int MakeDatabasePath(char* out, int size, const char* dataFolder, const char* file);

protected:
    using Binder = std::function<bool(KXSqliteStatement&)>;
    // Work done under the lock with the connection.
    using Work = std::function<int(sqlite3*)>;

    // The one statement `sql` with its values bound by `bind`, each result row handed to the
    // callback as text like ExecuteSingleCommand does. Errors are logged. 0 / -1.
    int Query(const char* sql, const Binder& bind, ZorvaRowCallback callback,
              ZorvaDAOContext* context);
    // Runs `work` under the lock.
    int Locked(const Work& work);
    // Runs `work` under the lock and the file's write lock (for statements that may write).
    int LockedForWrite(const Work& work);
    // A write: under the lock, "BEGIN IMMEDIATE", `work` (whose result is returned), "COMMIT".
    // A commit that fails is rolled back and gives -1.
    int Write(const Work& work);
    // A write the caller does not wait for (the screens' small changes, made on the GUI thread,
    // must not wait for the disk): `work`, which must own copies of everything it uses, runs as
    // a Write on this object's writer thread, in the order given. 0 once queued (-1 when the
    // object is not open); a failed write is logged. Every other use of the object waits first
    // for the writes queued before it, so it reads what they wrote; Close does too.
    int WriteBehind(Work work);
    // A schema change: as Write, but a non-zero result of `work` rolls everything back, so a
    // migration either happens whole or not at all.
    int Migrate(const Work& work);

    // Runs one statement (prepare, bind, step to its end) on the connection whose lock the
    // caller holds: 0 / -1. SQLite's error text stays on the connection for the caller's log.
    static int Run(sqlite3* db, const char* sql, const Binder& bind = nullptr);
    // Steps an already bound statement to its end and resets it: 0 / -1.
    static int RunPrepared(KXSqliteStatement& statement);
    // SQL text without values run directly on the connection: 0 / -1.
    static int RunText(sqlite3* db, const char* sql);
    // Hands every row of a prepared, bound statement to the callback: 0 / -1.
    static int DeliverRows(KXSqliteStatement& statement, ZorvaRowCallback callback,
                           ZorvaDAOContext* context);
    // Whether the table has the column.
    static bool HasColumn(sqlite3* db, const char* table, const char* column);

private:
    struct Writer;
    void RunWriter(Writer* writer);
    void StopWriter();

    sqlite3* db_ = nullptr;
    KXWMutex lock_ = nullptr;
    std::shared_ptr<ZorvaDAOFileLock> fileLock_;
    // Made with the connection; its thread starts with the first write behind and ends with
    // Close.
    std::unique_ptr<Writer> writer_;
};

// What an owner does to open a DAO whose table gained columns after its first release, with the
// version kept under `versionKey` in the same file's key/value table: read the version (absent
// = 0), open the DAO on the file, and when the version is 0 or less run `upgrade` (stored
// version, 1) and store 1. 0, or -1 when the key/value store or the DAO cannot be opened or
// the version cannot be stored.
int ZorvaOpenVersionedDAO(ZorvaBaseDAO* dao, const char* path, const char* versionKey,
                          const std::function<int(int, int)>& upgrade);
