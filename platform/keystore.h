#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

struct sqlite3;

namespace platform {

// A small persistent key store in the manner of a registry hive: keys named by paths with '\'
// between their parts, each holding named string and 32-bit values. Key paths and value names
// compare without regard to ASCII letter case. One SQLite file per hive; every key, name and
// value reaches SQLite as a bound parameter, and every change is one transaction, so several
// processes may write one file at once: a writer waits for its turn at another's lock instead of
// failing, and fails (kKeyStoreFailed, nothing written) only when the lock is held for minutes
// (or for the calling thread's shorter bound, platform/sqlitewait.h).

constexpr int kKeyStoreOk = 0;
constexpr int kKeyStoreFailed = -1;      // the file or a statement failed
constexpr int kKeyStoreNotFound = -2;    // no such key or value
constexpr int kKeyStoreTooLong = -3;     // the value does not fit the size limit
constexpr int kKeyStoreWrongType = -4;   // the value is of the other type
constexpr int kKeyStoreHasSubkeys = -5;  // deleteKey of a key that still has subkeys
constexpr int kKeyStoreBadPath = -6;     // an empty key path, or one with an empty part

// The uninstall parent key that a fresh hive holds, since the entry writer opens it rather than
// creates it.
extern const char* const kUninstallParentKey;

class KeyStore {
public:
    KeyStore() = default;
    ~KeyStore();
    KeyStore(const KeyStore&) = delete;
    KeyStore& operator=(const KeyStore&) = delete;

    // Opens the hive file, creating it (with its folder, mode 0755) when missing. A new file gets
    // `mode`, and the uninstall parent key with its parents. Opening an open store fails.
    int open(const std::string& path, mode_t mode);
    void close();
    bool isOpen() const { return db_ != nullptr; }

    // kKeyStoreOk when the key exists.
    int openKey(const std::string& key);
    // Creates the key and every missing parent; an existing key is fine.
    int createKey(const std::string& key);

    // Set a value of an existing key (kKeyStoreNotFound when the key is missing); a value of the
    // same name, of either type, is replaced.
    int setString(const std::string& key, const std::string& name, const std::string& value);
    int setDword(const std::string& key, const std::string& name, uint32_t value);

    // Reads a string value whose length plus its terminator fits `sizeLimit` bytes.
    int queryString(const std::string& key, const std::string& name, size_t sizeLimit,
                    std::string* out);
    int queryDword(const std::string& key, const std::string& name, uint32_t* out);

    int deleteValue(const std::string& key, const std::string& name);
    // Deletes a key without subkeys, with its values.
    int deleteKey(const std::string& key);
    // Deletes a key with every key below it and all their values.
    int deleteTree(const std::string& key);

private:
    int setValue(const std::string& key, const std::string& name, int type, const std::string* text,
                 uint32_t number);
    int exec(const char* sql);
    // Inside a transaction.
    int insertKeyWithParents(const std::string& key);
    int begin();
    int commit(int result);

    sqlite3* db_ = nullptr;
};

// True when the path is not empty and has no empty part (no leading, trailing or doubled '\').
bool isValidKeyPath(const std::string& key);

}  // namespace platform
