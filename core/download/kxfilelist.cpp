/*
 * Keeps a folder of files named after the MD5 digest of a key, together with an in-memory list of
 * nodes describing them. Open fills the list from the folder; afterwards Put, Remove, Rename and
 * expiry change disk and list together under one lock, while lookups consult the list alone.
 * m_totalSize follows the sum of the listed sizes, and Put weighs it against the limits and the
 * free disk space. Helpers ending in Locked expect the caller to hold m_lock, which is not
 * recursive.
 */
#include "core/download/kxfilelist.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "util/base/kxwclock.h"
#include "util/crypto/kxwhex.h"
#include "util/crypto/kxwmd5.h"

namespace {

constexpr int kDigestBytes = 16;
constexpr int kPathBytes = ZORVA_PATH_SIZE;

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

KXFileList::KXFileList() {
    KXWDirInit(&m_dirEntry);
    KXWMutexCreate(&m_lock);
}

KXFileList::~KXFileList() {
    Close();
    KXWMutexDestroy(&m_lock);
}

int KXFileList::Open(const char* folder) {
    if (folder == nullptr || std::strlen(folder) >= sizeof(m_folder) || KXWMakeDirs(folder) != 0) {
        return -1;
    }
    std::snprintf(m_folder, sizeof(m_folder), "%s", folder);
    m_maxTotalSize = -1;
    m_maxAgeDays = -1;
    m_evict = 0;
    return scan();
}

int KXFileList::scan() {
    char pattern[kPathBytes];
    std::snprintf(pattern, sizeof(pattern), "%s/*", m_folder);
    if (KXWDirFirst(pattern, &m_dirEntry) != 0) {
        return 0;  // an empty folder
    }
    // A continue in this loop jumps to the while test, so a skipped entry still advances the
    // enumeration.
    do {
        const char* name = m_dirEntry.name;
        if (name[0] == '\0' || name[0] == '.' ||
            (m_dirEntry.attributes & KXW_ATTRIBUTE_DIRECTORY) != 0) {
            continue;
        }
        // Up to 32 hex digits; a shorter all-hex name leaves the digest's tail zero, any other
        // character (or an odd digit count) means the file is not ours.
        unsigned char digest[kDigestBytes] = {};
        bool ours = true;
        for (const char* p = name; *p != '\0'; ++p) {
            if (!isHexDigit(*p)) {
                ours = false;
                break;
            }
        }
        if (!ours || KXWHexToBytes(name, 2 * kDigestBytes, digest) != 0) {
            continue;
        }
        auto* node = new (std::nothrow) KXFileNode();
        if (node == nullptr) {
            continue;
        }
        std::memcpy(node->digest, digest, sizeof(digest));
        node->size = m_dirEntry.size;
        node->time = m_dirEntry.time;
        if (m_nodes.Add(node) != 0) {
            delete node;
            continue;
        }
        m_totalSize += node->size;
    } while (KXWDirNext(pattern, &m_dirEntry) == 0);
    KXWDirEnd(&m_dirEntry);
    return 0;
}

int KXFileList::Digest(const char* key, unsigned char digest[16]) {
    if (key == nullptr || digest == nullptr) {
        return -1;
    }
    return KXWMd5(key, static_cast<int>(std::strlen(key)), digest);
}

// Joins the folder and the digest's 32 hex digits; the 33rd byte of hex is for the terminator. The
// buffer behind out must hold kPathBytes, the bound given to snprintf.
void KXFileList::pathOf(const unsigned char* digest, char* out) const {
    char hex[2 * kDigestBytes + 1];
    KXWHexPrint(digest, kDigestBytes, hex);
    std::snprintf(out, kPathBytes, "%s/%s", m_folder, hex);
}

int KXFileList::Lookup(char* path, const char* key) {
    unsigned char digest[kDigestBytes];
    if (Digest(key, digest) != 0) {
        return -1;
    }
    // The path is filled in before the list is searched, so a caller that gets -1 still learns
    // where the file would lie.
    if (path != nullptr) {
        pathOf(digest, path);
    }
    KXWMutexGuard guard(&m_lock);
    return findByDigestLocked(digest) >= 0 ? 0 : -1;
}

int32_t KXFileList::findByDigestLocked(const unsigned char* digest) const {
    for (int32_t i = 0; i < m_nodes.count; ++i) {
        if (std::memcmp(m_nodes.items[i]->digest, digest, kDigestBytes) == 0) {
            return i;
        }
    }
    return -1;
}

int32_t KXFileList::findOldestLocked() const {
    int32_t oldest = -1;
    for (int32_t i = 0; i < m_nodes.count; ++i) {
        if (oldest < 0 || m_nodes.items[i]->time < m_nodes.items[oldest]->time) {
            oldest = i;
        }
    }
    return oldest;
}

// Shared by eviction, expiry, Remove and RemoveAt. The caller holds the lock, and the nodes behind
// the index move down by one, so indexes found earlier must not be reused afterwards.
void KXFileList::dropNodeLocked(int32_t index, bool deleteFile) {
    const KXFileNode* node = m_nodes.Get(index);
    if (node == nullptr) {
        return;
    }
    if (deleteFile) {
        char path[kPathBytes];
        pathOf(node->digest, path);
        // A file that cannot be deleted is forgotten all the same: the list must not keep
        // counting it against the limits.
        std::remove(path);
    }
    m_totalSize -= node->size;
    m_nodes.RemoveAt(index);
}

// Checks for room, expires old entries, moves the file and only then adds the node, so a failed
// move leaves no new node behind. The node keeps the source file's own time, which later decides
// its turn for eviction and expiry.
int KXFileList::Put(const char* source, const char* key, int inPlace) {
    KXWMutexGuard guard(&m_lock);
    unsigned char digest[kDigestBytes];
    if (key == nullptr || source == nullptr || Digest(key, digest) != 0) {
        return -1;
    }
    KXWDirEntry stat{};
    if (KXWPathStat(&stat, source) != 0) {
        return -1;
    }
    int64_t free = KXWDiskFreeBytes(m_folder);
    const int64_t size = stat.size;
    if (m_evict != 0) {
        // Gives up before evicting anything when even an emptied cache would not make enough room,
        // or when the file alone exceeds the maximum.
        if (size > free + m_totalSize || (m_maxTotalSize >= 0 && size > m_maxTotalSize)) {
            return -2;
        }
        // Free space is counted forward instead of being asked for again, and dropNodeLocked
        // lowers m_totalSize. With no maximum, size 30, free 10 and nodes of 15 and 10 from the
        // oldest on, the first drop gives 25 free, the second 35, and the loop ends.
        while (size > free || (m_maxTotalSize >= 0 && size + m_totalSize > m_maxTotalSize)) {
            const int32_t oldest = findOldestLocked();
            if (oldest < 0) {
                break;
            }
            free += m_nodes.items[oldest]->size;
            dropNodeLocked(oldest, true);
        }
    } else if (size > free || (m_maxTotalSize >= 0 && size + m_totalSize > m_maxTotalSize)) {
        return -2;
    }
    if (m_maxAgeDays >= 0) {
        expireLocked(m_maxAgeDays);
    }
    if (StoreAs(m_folder, source, digest, inPlace) != 0) {
        return -1;
    }
    auto* node = new (std::nothrow) KXFileNode();
    if (node == nullptr) {
        return -1;
    }
    std::memcpy(node->digest, digest, sizeof(digest));
    node->size = size;
    node->time = stat.time;
    if (m_nodes.Add(node) != 0) {
        delete node;
        return -1;
    }
    m_totalSize += size;
    return 0;
}

int KXFileList::StoreAs(const char* folder, const char* source, const unsigned char* digest,
                        int inPlace) {
    if (folder == nullptr || source == nullptr || digest == nullptr) {
        return -1;
    }
    if (inPlace != 0) {
        return 0;
    }
    char hex[2 * kDigestBytes + 1];
    KXWHexPrint(digest, kDigestBytes, hex);
    char path[kPathBytes];
    std::snprintf(path, sizeof(path), "%s/%s", folder, hex);
    // On POSIX systems a rename cannot cross file systems, so the source has to lie on the same
    // one as the folder.
    return std::rename(source, path) == 0 ? 0 : -1;
}

int KXFileList::Remove(const char* key) {
    unsigned char digest[kDigestBytes];
    if (Digest(key, digest) != 0) {
        return -1;
    }
    KXWMutexGuard guard(&m_lock);
    const int32_t index = findByDigestLocked(digest);
    if (index < 0) {
        return -1;
    }
    dropNodeLocked(index, true);
    return 0;
}

int KXFileList::Rename(const char* oldKey, const char* newKey) {
    unsigned char oldDigest[kDigestBytes];
    unsigned char newDigest[kDigestBytes];
    if (Digest(oldKey, oldDigest) != 0 || Digest(newKey, newDigest) != 0) {
        return -1;
    }
    KXWMutexGuard guard(&m_lock);
    // The new key is tested first, so renaming a listed key to itself also gives -3.
    if (findByDigestLocked(newDigest) >= 0) {
        return -3;
    }
    const int32_t index = findByDigestLocked(oldDigest);
    if (index < 0) {
        return -1;
    }
    char from[kPathBytes];
    char to[kPathBytes];
    pathOf(oldDigest, from);
    pathOf(newDigest, to);
    if (std::rename(from, to) != 0) {
        return -1;
    }
    // The node takes the new digest only after the file has moved, so a failed rename leaves the
    // list naming the old file.
    std::memcpy(m_nodes.items[index]->digest, newDigest, kDigestBytes);
    return 0;
}

int KXFileList::RemoveAt(int32_t index) {
    KXWMutexGuard guard(&m_lock);
    if (m_nodes.Get(index) == nullptr) {
        return -1;
    }
    dropNodeLocked(index, false);
    return 0;
}

// Put calls this with the lock already held, where ExpireOlderThan would try to take it a second
// time.
void KXFileList::expireLocked(int32_t days) {
    const int64_t now = m_now != nullptr ? m_now() : KXWTime();
    for (int32_t i = 0; i < m_nodes.count;) {
        // The division drops a partial day: 172799 seconds count as 1 day and 172800 as 2, so with
        // days at 2 only the second file is deleted.
        const int64_t age = (now - m_nodes.items[i]->time) / 86400;
        if (age >= days) {
            dropNodeLocked(i, true);  // the next node moves into place i
        } else {
            ++i;
        }
    }
}

int KXFileList::ExpireOlderThan(int32_t days) {
    KXWMutexGuard guard(&m_lock);
    expireLocked(days);
    return 0;
}

int KXFileList::Clear() {
    KXWMutexGuard guard(&m_lock);
    int result = 0;
    if (KXWPathExists(m_folder)) {
        result = KXWRemoveDir(m_folder);
    }
    m_nodes.Clear();
    m_totalSize = 0;
    return result;
}

// Drops the in-memory list only; the files remain for a later Open to find.
int KXFileList::Close() {
    KXWDirClose(&m_dirEntry);
    KXWMutexGuard guard(&m_lock);
    m_nodes.Clear();
    m_totalSize = 0;
    return 0;
}

// The lock is released on return, so the index can go stale as soon as another thread changes the
// list.
int32_t KXFileList::FindByDigest(const unsigned char* digest) {
    if (digest == nullptr) {
        return -1;
    }
    KXWMutexGuard guard(&m_lock);
    return findByDigestLocked(digest);
}

int32_t KXFileList::FindOldest() {
    KXWMutexGuard guard(&m_lock);
    return findOldestLocked();
}

int64_t KXFileList::GetTotalSize() {
    KXWMutexGuard guard(&m_lock);
    return m_totalSize;
}

int32_t KXFileList::GetCount() {
    KXWMutexGuard guard(&m_lock);
    return m_nodes.count;
}

// Copies the node while the lock is held, so the caller gets no pointer into a list that other
// threads may change.
int KXFileList::GetNode(int32_t index, KXFileNode* out) {
    KXWMutexGuard guard(&m_lock);
    const KXFileNode* node = m_nodes.Get(index);
    if (node == nullptr || out == nullptr) {
        return -1;
    }
    *out = *node;
    return 0;
}

// New limits delete nothing by themselves; the next Put applies them.
void KXFileList::SetLimits(int64_t maxTotalSize, int32_t maxAgeDays, int32_t evict) {
    KXWMutexGuard guard(&m_lock);
    m_maxTotalSize = maxTotalSize;
    m_maxAgeDays = maxAgeDays;
    m_evict = evict;
}

void KXFileList::SetClock(int64_t (*now)()) {
    KXWMutexGuard guard(&m_lock);
    m_now = now;
}
