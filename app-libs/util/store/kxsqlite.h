#pragma once

#include <cstdint>

#include "platform/sqlitewait.h"
#include "util/base/kxwmutex.h"

struct sqlite3;

// The persistent key/value table KXNVRAM in an SQLite database file of the caller's choice:
//
//   KXKEY TEXT PRIMARY KEY   slash-separated key without a leading slash
//   IntValue INTEGER         int and 64-bit values
//   StringValue TEXT         text values
//   BlobValue BLOB           binary values
//
// Every key and value reaches SQLite as a bound parameter. Keys compare exactly (byte for byte,
// letter case included); prefix and substring look-ups treat '%' and '_' as ordinary characters.
//
// One store may be used from several threads: each call runs under the store's own lock (an
// array write holds it from its transaction's start to its commit). A file may be open in
// several stores and processes at once, in write-ahead-log mode: a read never waits for another
// connection's write, and a write that finds the file locked by another connection's write waits
// for its turn (platform/sqlitewait.h: another store that commits back to back cannot keep it
// out) instead of failing at once; it fails (-1, nothing stored) only when the lock is held for
// the calling thread's bound: KX_SQLITE_BUSY_TIMEOUT_MS, or the shorter one the window's thread
// sets (platform::sqliteSetThreadBusyBound), whose writes must not freeze it for minutes. That
// bound also limits such a thread's wait for the store's own lock, which another thread of the
// store holds through its wait for the file.
//
// Results: 0 for success; reads give -1 when the key is absent or the statement fails and -2
// when a text was cut to the buffer; writes give -1 on failure. The store is the last argument.

struct KXSqlite {
    sqlite3* db;     // null until open
    KXWMutex mutex;  // null until open
};

constexpr int KX_SQLITE_BUSY_TIMEOUT_MS = platform::kSqliteBusyBoundMs;
// Longest key of a numbered series ("%s%d/%s").
constexpr int KX_SQLITE_MAX_SERIES_KEY = 172;
// One text value of the string array and series reads: 172 characters and the terminator.
constexpr int KX_SQLITE_STRING_SLOT = 173;
typedef char KXSqliteStringSlot[KX_SQLITE_STRING_SLOT];

// Opens or creates the database (the path converted to UTF-8 must have at most 172 bytes), then
// creates the table when missing and adds the BlobValue column when missing. 0, or -1 (the store
// stays closed) when the file cannot be opened, is not a database, or the store is open already.
int KXSqliteOpen(const char* path, KXSqlite* store);
// Opens or creates a database file for a caller that runs its own statements: the path is
// converted to UTF-8 (at most maxPathBytes bytes) and the connection waits for a file that
// another connection holds locked (up to the calling thread's bound, KX_SQLITE_BUSY_TIMEOUT_MS
// unless it set another) instead of failing at once;
// the caller begins its write transactions with platform::sqliteBeginWrite. 0 with
// the connection in *out; -1 otherwise, with *out holding the failed connection (its error text
// for the log; the caller closes it) or null.
int KXSqliteOpenConnection(const char* path, int maxPathBytes, sqlite3** out);
// Closes the database and frees the lock; -1 when closing fails. A closed store gives 0.
int KXSqliteClose(KXSqlite* store);

// Typed reads of one key. An IntValue of NULL reads as 0. The output is unchanged when the key
// is absent.
int KXSqliteGetInt(int32_t* out, const char* key, KXSqlite* store);
int KXSqliteGetLong(int64_t* out, const char* key, KXSqlite* store);
int KXSqliteGetULong(uint64_t* out, const char* key, KXSqlite* store);
// Copies StringValue (NULL reads as an empty text), always terminated within the size; -2 when
// it was cut (its length + 1 exceeds the size).
int KXSqliteGetString(char* buffer, int size, const char* key, KXSqlite* store);
// Copies up to `size` bytes of BlobValue (never more than is stored).
int KXSqliteGetBlob(void* buffer, int size, const char* key, KXSqlite* store);

// Reads of several keys: for each key found, its value goes to the next value slot and its
// position in the list to the next index slot (indexes may be null). The number found.
int KXSqliteGetIntArray(int32_t* values, int32_t* indexes, const char* const* keys, int count,
                        KXSqlite* store);
int KXSqliteGetLongArray(int64_t* values, int32_t* indexes, const char* const* keys, int count,
                         KXSqlite* store);
int KXSqliteGetStringArray(KXSqliteStringSlot* values, int32_t* indexes, const char* const* keys,
                           int count, KXSqlite* store);
// The same for the keys "<prefix><i>/<suffix>", i = 0 .. count - 1 (a key longer than 172
// characters counts as absent).
int KXSqliteGetIntSeries(int32_t* values, int32_t* indexes, const char* prefix, const char* suffix,
                         int count, KXSqlite* store);
int KXSqliteGetLongSeries(int64_t* values, int32_t* indexes, const char* prefix, const char* suffix,
                          int count, KXSqlite* store);
int KXSqliteGetStringSeries(KXSqliteStringSlot* values, int32_t* indexes, const char* prefix,
                            const char* suffix, int count, KXSqlite* store);

// The number of keys that begin with the prefix.
int KXSqliteCountByPrefix(int32_t* count, const char* prefix, KXSqlite* store);
// The number of keys that contain both texts.
int KXSqliteCountMatching(int32_t* count, const char* a, const char* b, KXSqlite* store);
// Deletes every key that begins with the prefix.
int KXSqliteDeleteByPrefix(const char* prefix, KXSqlite* store);

// The write of the typed front end: stores the value under exactly this key, inserting the row
// (the other value columns NULL) or updating only this column of an existing row.
int KXSqliteWriteInt(int32_t value, const char* key, KXSqlite* store);
int KXSqliteWriteLong(int64_t value, const char* key, KXSqlite* store);
// Unsigned values above the signed range are kept as their 64-bit two's-complement pattern, so
// they read back unchanged through KXSqliteGetULong.
int KXSqliteWriteULong(uint64_t value, const char* key, KXSqlite* store);
int KXSqliteWriteString(const char* value, const char* key, KXSqlite* store);

// INSERT of a new key: -1 when the key exists already.
int KXSqliteSetInt(int32_t value, const char* key, KXSqlite* store);
int KXSqliteSetLong(int64_t value, const char* key, KXSqlite* store);
int KXSqliteSetULong(uint64_t value, const char* key, KXSqlite* store);
int KXSqliteSetString(const char* value, const char* key, KXSqlite* store);
// UPDATE of an existing key: -1 when the key does not exist (nothing was stored).
int KXSqliteUpdateInt(int32_t value, const char* key, KXSqlite* store);
int KXSqliteUpdateLong(int64_t value, const char* key, KXSqlite* store);
int KXSqliteUpdateULong(uint64_t value, const char* key, KXSqlite* store);
int KXSqliteUpdateString(const char* value, const char* key, KXSqlite* store);

// Array writes in one transaction: each item replaces its key's row (the other value columns
// become NULL). A failed item is logged and the others are still written; the result is -1 when
// any item failed or the transaction could not be started or committed.
int KXSqliteSetIntArray(const int32_t* values, const char* const* keys, int count, KXSqlite* store);
int KXSqliteSetLongArray(const int64_t* values, const char* const* keys, int count,
                         KXSqlite* store);
int KXSqliteSetStringArray(const char* const* values, const char* const* keys, int count,
                           KXSqlite* store);
// Writes values[i] under "<prefix><i>/<suffix>" as KXSqliteWriteString does, in one
// transaction; results as for the array writes.
int KXSqliteSetStringSeries(const char* const* values, const char* prefix, const char* suffix,
                            int count, KXSqlite* store);
// Replaces the key's row with the bytes as BlobValue.
int KXSqliteSetBlob(const void* data, int length, const char* key, KXSqlite* store);
int KXSqliteSetBlobArray(const void* const* data, const int* lengths, const char* const* keys,
                         int count, KXSqlite* store);

// Adds the BlobValue column (fails when it exists).
int KXSqliteAddBlobColumn(KXSqlite* store);
// With a schema version ("PRAGMA user_version") of 0 or less, makes sure the BlobValue column
// exists and sets the version to 1. 0, or -1.
int KXSqliteUpgradeSchema(KXSqlite* store);
