#pragma once

#include <cstdint>

#include "core/app/zorvaappcontextinternal.h"
#include "util/base/kxwmutex.h"
#include "util/container/kxarraylist.h"
#include "util/store/kxwdir.h"

// One cached file: the MD5 digest of its key (its name is the digest's 32 lowercase hex
// digits), its size and its creation time in seconds since 1970.
struct KXFileNode {
    unsigned char digest[16];
    int64_t size;
    int64_t time;
};

// The download cache: a folder of files named after the MD5 of a key text, and the list of
// what the folder holds. The key text itself is stored nowhere.
//
// Lookup, Put, Remove, Rename, RemoveAt, ExpireOlderThan, Clear and the finders take the cache
// lock (not recursive), so any thread may call them; Open scans before the cache is shared.
class KXFileList : public ZorvaFileCache {
public:
    KXFileList();
    ~KXFileList() override;
    KXFileList(const KXFileList&) = delete;
    KXFileList& operator=(const KXFileList&) = delete;

    // Creates the folder, stores it, resets the limits (no maximum size, no maximum age, no
    // eviction) and lists the folder's files: the scan's result, or -1 when the folder cannot
    // be made.
    int Open(const char* folder);
    // Writes the key's cache file path into `path` (KXW_MAX_PATH bytes at least) when given,
    // whether or not it is held; 0 when the list holds the key, else -1. The disk is not read.
    int Lookup(char* path, const char* key) override;
    // Moves `source` into the cache under the key (unless `inPlace`: it already lies at the
    // key's path). 0; -1 without a key, a missing source, a failed rename or an unstored node;
    // -2 when there is no room (the source stays where it was).
    int Put(const char* source, const char* key, int inPlace);
    // Deletes the file and node of the key; -1 when not listed.
    int Remove(const char* key);
    // Moves the old key's file to the new key's name: -3 when the new key is listed, -1 when
    // the old one is not, else the rename's result.
    int Rename(const char* oldKey, const char* newKey);
    // Forgets the node at the index (the file stays); -1 for a bad index.
    int RemoveAt(int32_t index);
    // Deletes the file and node of every entry at least `days` whole days old.
    int ExpireOlderThan(int32_t days);
    // Removes the folder tree (its result) and empties the list.
    int Clear();
    // Closes the enumeration record and frees the nodes; the lock stays until destruction.
    int Close();

    static int Digest(const char* key, unsigned char digest[16]);
    // Index of the first node with the digest, or -1.
    int32_t FindByDigest(const unsigned char* digest);
    // Index of the node with the smallest time (the first on a tie), or -1 when empty.
    int32_t FindOldest();
    int64_t GetTotalSize();
    // Renames `source` to the cache path of the digest in `folder` unless already in place;
    // 0 or -1.
    static int StoreAs(const char* folder, const char* source, const unsigned char* digest,
                       int inPlace);

    // The limits are fixed at open in the program; tests set them to reach eviction and age.
    void SetLimits(int64_t maxTotalSize, int32_t maxAgeDays, int32_t evict);
    // The clock ExpireOlderThan measures ages with (seconds since 1970); KXWTime by default.
    void SetClock(int64_t (*now)());

    int32_t GetCount();
    // A copy of the node at the index; -1 for a bad index.
    int GetNode(int32_t index, KXFileNode* out);

private:
    int scan();
    void pathOf(const unsigned char* digest, char* out) const;
    int32_t findByDigestLocked(const unsigned char* digest) const;
    int32_t findOldestLocked() const;
    void dropNodeLocked(int32_t index, bool deleteFile);
    void expireLocked(int32_t days);

    char m_folder[KXW_MAX_PATH] = {};
    int64_t m_maxTotalSize = -1;
    int32_t m_maxAgeDays = -1;
    int32_t m_evict = 0;
    int64_t m_totalSize = 0;
    KXArrayList<KXFileNode> m_nodes;
    KXWDirEntry m_dirEntry{};
    KXWMutex m_lock = nullptr;
    int64_t (*m_now)() = nullptr;
};
