#pragma once

#include <cstdint>

#include "util/store/kxsqlite.h"

// The typed key/value store the rest of the program keeps its settings and schema versions in
// (the KXNVRAM table of a database file, see kxsqlite.h).
//
// Keys: a key that starts with '/' is used without it; any other key is put under the store's
// directory ("<directory>/<key>", or the key alone when the directory is empty). A full key has
// at most 127 characters; a longer one is refused with -1 rather than cut, since a cut key
// would name another setting.
//
// Rules (installed by KXNvramSetRules, with keys by KXNvramSetPublicKey/SetPrivateKey) make
// string values of matching keys stored RSA-encrypted: kind 1 encrypts on write with the public
// key, kind 2 decrypts on read with the private key. A value that has to be encrypted and
// cannot be is not written at all.
//
// Results: 0 for success, 1 when a read text was cut to the buffer, -1 for a missing key or a
// failure (KXNvramMapResult). Setup calls (directory, keys, rules) are made before the store is
// shared; after that one store may be used from several threads.

constexpr int KX_NVRAM_KEY_SIZE = 128;
constexpr int KX_NVRAM_PUBLIC_KEY_SIZE = 640;
constexpr int KX_NVRAM_PRIVATE_KEY_SIZE = 1280;
// A single string value has at most 511 characters (it is worked in a 512-byte buffer): the
// longest configuration texts are the 511-character download folders. The string array and
// series calls keep their 173-byte slots (KXSqliteStringSlot).
constexpr int KX_NVRAM_STRING_WORK_SIZE = 512;
// Most items of one string array or series call.
constexpr int KX_NVRAM_MAX_STRING_ITEMS = 1280;

// Rule kinds.
constexpr int32_t KX_NVRAM_RULE_ENCRYPT_ON_WRITE = 1;
constexpr int32_t KX_NVRAM_RULE_DECRYPT_ON_READ = 2;
// Source forms (read by KXNvramReencrypt only).
constexpr int32_t KX_NVRAM_SOURCE_SINGLE_KEY = 2;  // the full key is the rule's prefix
constexpr int32_t KX_NVRAM_SOURCE_SERIES = 3;      // keys "<prefix><i>/<substring>"

// A rule matches a full key (no leading '/', directory included) that begins with the prefix
// and contains the substring.
struct KXNvramRule {
    char prefix[KX_NVRAM_KEY_SIZE];
    char substring[KX_NVRAM_KEY_SIZE];
    int32_t sourceForm;
    int32_t kind;
};

// The rule table descriptor; the rules themselves stay the caller's and must outlive the store.
struct KXNvramRules {
    int32_t count;
    const KXNvramRule* rules;
};

struct KXNvram {
    char directory[KX_NVRAM_KEY_SIZE];
    char fullKey[KX_NVRAM_KEY_SIZE];             // the key formed by the last KXNvramMakeKey
    char publicKey[KX_NVRAM_PUBLIC_KEY_SIZE];    // PEM or bare Base64, for kind-1 rules
    char privateKey[KX_NVRAM_PRIVATE_KEY_SIZE];  // PEM or bare Base64, for kind-2 rules
    KXNvramRules* rules;                         // owned copy of the descriptor, or null
    KXSqlite store;
};

// Empties every field (frees nothing: call it on a fresh object).
int KXNvramReset(KXNvram* nvram);
// Empties the directory and opens the database; mapped result.
int KXNvramOpen(KXNvram* nvram, const char* path);
// Frees the rule descriptor and closes the database; mapped result.
int KXNvramClose(KXNvram* nvram);
// Nothing to do; the owner calls it before freeing the object.
int KXNvramDestroy(KXNvram* nvram);

// Forms the full key of `key` into nvram->fullKey (not for use while other threads use the
// store); 0, or -1 when it does not fit.
int KXNvramMakeKey(KXNvram* nvram, const char* key);
// The number of stored keys that begin with the full key (0 = absent), or -1 on failure.
int KXNvramExists(KXNvram* nvram, const char* key);
int KXNvramMapResult(int storeResult);

int KXNvramGetInt(KXNvram* nvram, int32_t* out, const char* key);
int KXNvramGetLong(KXNvram* nvram, int64_t* out, const char* key);
int KXNvramGetULong(KXNvram* nvram, uint64_t* out, const char* key);
// Stores the value under exactly the full key: inserted when new, else only this value column
// is updated.
int KXNvramSetInt(KXNvram* nvram, int32_t value, const char* key);
int KXNvramSetLong(KXNvram* nvram, int64_t value, const char* key);
int KXNvramSetULong(KXNvram* nvram, uint64_t value, const char* key);
// Reads the text (decrypted under a kind-2 rule): 0, 1 when it was cut to the buffer (always
// terminated), -1 when absent or when it cannot be decrypted (buffer unchanged then).
int KXNvramGetString(KXNvram* nvram, char* buffer, int size, const char* key);
// Stores the text (encrypted under a kind-1 rule); -1 for a value of 176 characters or more,
// or one that a rule requires encrypted and that cannot be.
int KXNvramSetString(KXNvram* nvram, const char* value, const char* key);
int KXNvramGetBlob(KXNvram* nvram, void* buffer, int size, const char* key);
int KXNvramSetBlob(KXNvram* nvram, const void* data, int length, const char* key);
int KXNvramSetBlobArray(KXNvram* nvram, const void* const* data, const int* lengths,
                        const char* const* keys, int count);
// Deletes every key that begins with the full key.
int KXNvramDeleteByPrefix(KXNvram* nvram, const char* key);
// The number of keys containing both texts (taken as they are, not as keys) into *count.
int KXNvramCountMatching(KXNvram* nvram, int32_t* count, const char* a, const char* b);

// Array and series reads return the number of values found (-1 for bad arguments); the series
// prefix is formed like a key, the items are "<full prefix><i>/<suffix>".
int KXNvramGetIntArray(KXNvram* nvram, int32_t* values, int32_t* indexes, const char* const* keys,
                       int count);
int KXNvramGetIntSeries(KXNvram* nvram, int32_t* values, int32_t* indexes, const char* prefix,
                        const char* suffix, int count);
int KXNvramGetLongArray(KXNvram* nvram, int64_t* values, int32_t* indexes, const char* const* keys,
                        int count);
int KXNvramGetLongSeries(KXNvram* nvram, int64_t* values, int32_t* indexes, const char* prefix,
                         const char* suffix, int count);
int KXNvramGetStringArray(KXNvram* nvram, KXSqliteStringSlot* values, int32_t* indexes,
                          const char* const* keys, int count);
int KXNvramGetStringSeries(KXNvram* nvram, KXSqliteStringSlot* values, int32_t* indexes,
                           const char* prefix, const char* suffix, int count);
// Array and series writes: mapped result, -1 when any item failed (the others are written).
int KXNvramSetIntArray(KXNvram* nvram, const int32_t* values, const char* const* keys, int count);
int KXNvramSetLongArray(KXNvram* nvram, const int64_t* values, const char* const* keys, int count);
int KXNvramSetStringArray(KXNvram* nvram, const char* const* values, const char* const* keys,
                          int count);
int KXNvramSetStringSeries(KXNvram* nvram, const char* const* values, const char* prefix,
                           const char* suffix, int count);

// Setup: the directory (at most 127 characters), the RSA key texts and the rules. -1 when a
// text does not fit.
int KXNvramSetDir(KXNvram* nvram, const char* directory);
int KXNvramAppendDir(KXNvram* nvram, const char* component);
int KXNvramClearDir(KXNvram* nvram);
int KXNvramSetPublicKey(KXNvram* nvram, const char* key);
int KXNvramSetPrivateKey(KXNvram* nvram, const char* key);
// Stores a copy of the descriptor (not of the rules); null removes the rules.
int KXNvramSetRules(KXNvram* nvram, const KXNvramRules* rules);
// For every kind-2 rule, reads each value it covers (its prefix as a single key, or every key
// of its series), decrypts it with the private key, encrypts it again with the public key and
// writes it back. 0, or -1 when any value could not be redone.
int KXNvramReencrypt(KXNvram* nvram);
