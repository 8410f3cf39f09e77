#pragma once

#include "core/store/zorvaprojectlistcache.h"

// Holds the project cache's lock for a scope: the core's loading tasks fill the cache while the
// screens read it, so every look-up, the root list and every walk of a project's children
// happen under it. Calls made under it pass lock flag 0. A null cache holds nothing.
class ZorvaProjectListCacheLock {
public:
    explicit ZorvaProjectListCacheLock(ZorvaProjectListCache* cache)
        : m_cache(cache != nullptr && cache->Lock() == 0 ? cache : nullptr) {}
    ~ZorvaProjectListCacheLock() {
        if (m_cache != nullptr) {
            m_cache->Unlock();
        }
    }
    ZorvaProjectListCacheLock(const ZorvaProjectListCacheLock&) = delete;
    ZorvaProjectListCacheLock& operator=(const ZorvaProjectListCacheLock&) = delete;

    bool locked() const { return m_cache != nullptr; }

private:
    ZorvaProjectListCache* m_cache;
};
