/*
 * Keeps the private and cloud login histories in memory in step with their tables, next to the
 * flags, account name and user record of the current sign-in and the lists fetched for that user.
 * Open loads both histories; saving and deleting look the entry up, change list and table, and
 * keep the lock from the lookup to the end of the write. Methods ending in Locked take no lock of
 * their own and count on their caller, because the lock is not recursive. The flags, login kind
 * and enterprise id are atomics, so they can be read without it.
 */
#include "core/app/zorvaaccountcontext.h"

#include <cstring>
#include <new>

namespace {

// Empties the whole current-user record, its owned roles included.
void resetUser(KXWZorvaUser_s* user) {
    // The record is rebuilt in place, so the address that GetCurrentAccountInfo hands out stays
    // good, while whatever the old record owned is gone.
    user->~KXWZorvaUser_s();
    new (user) KXWZorvaUser_s();
}

// strncpy writes no terminator when the name fills the space, hence the last byte. A name of 130
// characters is kept as its first 127; a shorter one is padded with zeros, so nothing of a longer
// earlier name remains.
void copyName(char (&out)[ZORVA_ACCOUNT_NAME_SIZE], const char* account) {
    std::strncpy(out, account, sizeof(out) - 1);
    out[sizeof(out) - 1] = '\0';
}

}  // namespace

ZorvaAccountContext::ZorvaAccountContext() {
    KXWMutexCreate(&lock_);
}

// No lock is taken here: no other thread may still be inside the context.
ZorvaAccountContext::~ZorvaAccountContext() {
    accountDao_.Close();
    cloudDao_.Close();
    KXWMutexDestroy(&lock_);
}

int ZorvaAccountContext::Open(const char* path) {
    if (path == nullptr) {
        return -1;
    }
    int result =
        ZorvaOpenVersionedDAO(&accountDao_, path, ZORVA_ACCOUNT_DAO_VERSION_KEY,
                              [this](int from, int to) { return accountDao_.Upgrade(from, to); });
    // A failed open does not stop the load below; -1 stays non-zero whatever is ORed to it.
    if (cloudDao_.Open(path) != 0) {
        result = -1;
    }
    return result | LoadHistories();
}

// Both lists are emptied first, or a reload would double the entries. Entries found earlier must
// not be used afterwards. The single | runs both selects even when one fails; || would skip the
// second.
int ZorvaAccountContext::LoadHistories() {
    KXWMutexGuard guard(&lock_);
    private_.Clear();
    cloud_.Clear();
    return accountDao_.SelectAll(&private_) | cloudDao_.SelectAll(&cloud_);
}

// The first exact match wins, and upper and lower case differ. A null account counts as not found.
ZorvaAppLoginHistory_s* ZorvaAccountContext::findLocked(int32_t* index, const char* account,
                                                        int cloud) {
    if (index != nullptr) {
        *index = -1;
    }
    if (account == nullptr) {
        return nullptr;
    }
    ZorvaAppLoginHistoryList* list = listOf(cloud);
    for (int32_t i = 0; i < list->Count(); ++i) {
        ZorvaAppLoginHistory_s* entry = list->Get(i);
        if (entry != nullptr && std::strcmp(entry->Account, account) == 0) {
            if (index != nullptr) {
                *index = i;
            }
            return entry;
        }
    }
    return nullptr;
}

ZorvaAppLoginHistory_s* ZorvaAccountContext::FindLoginHistory(int32_t* index, const char* account,
                                                              int cloud) {
    return findLocked(index, account, cloud);
}

// A copy that cannot be made or added is dropped and the loop goes on, so with -1 the list may
// still have received the other records.
int ZorvaAccountContext::CopyHistory(ZorvaAppLoginHistoryList* out, int cloud) {
    if (out == nullptr) {
        return -1;
    }
    KXWMutexGuard guard(&lock_);
    ZorvaAppLoginHistoryList* list = listOf(cloud);
    int result = 0;
    for (int32_t i = 0; i < list->Count(); ++i) {
        const ZorvaAppLoginHistory_s* entry = list->Get(i);
        if (entry == nullptr) {
            continue;
        }
        auto* copy = new (std::nothrow) ZorvaAppLoginHistory_s(*entry);
        if (copy == nullptr || out->Add(copy) != 0) {
            delete copy;
            result = -1;
        }
    }
    return result;
}

int ZorvaAccountContext::writeLocked(int cloud) {
    return cloud ? cloudDao_.Replace(&cloud_) : accountDao_.Replace(&private_);
}

int ZorvaAccountContext::SaveLoginHistory(ZorvaAppLoginHistory_s* record, int cloud) {
    if (record == nullptr) {
        return -1;
    }
    KXWMutexGuard guard(&lock_);
    ZorvaAppLoginHistoryList* list = listOf(cloud);
    ZorvaAppLoginHistory_s* entry = findLocked(nullptr, record->Account, cloud);
    if (entry == nullptr) {
        // From here the record belongs to this method: it ends up in the list or is deleted, also
        // on failure, so the caller must not free it.
        if (list->Add(record) != 0) {
            delete record;
            return -1;
        }
        entry = record;
    } else if (entry != record) {
        *entry = *record;
        delete record;
    }
    // With A, B and C in the list and C saved with index 0, A gets 1 and B gets 2, and the sort
    // gives C, A, B. Gaps in the numbers do no harm, as just their order counts.
    if (entry->AccountIndex == 0) {
        for (int32_t i = 0; i < list->Count(); ++i) {
            ZorvaAppLoginHistory_s* other = list->Get(i);
            if (other != nullptr && std::strcmp(other->Account, entry->Account) != 0) {
                other->AccountIndex = i + 1;
            }
        }
    }
    // Stable exchange sort: equal indexes keep their order.
    for (int32_t i = 1; i < list->Count(); ++i) {
        for (int32_t k = i;
             k > 0 && list->items[k - 1]->AccountIndex > list->items[k]->AccountIndex; --k) {
            list->Swap(k - 1, k);
        }
    }
    // Written before the lock goes, so the table never receives an older list after a newer.
    return writeLocked(cloud);
}

int ZorvaAccountContext::DeleteAccount(const char* account, int cloud) {
    KXWMutexGuard guard(&lock_);
    int32_t index = -1;
    if (findLocked(&index, account, cloud) == nullptr) {
        return 0;
    }
    // The row goes first: if that fails, the entry stays and list and table still agree. The index
    // is still right because the lock was not released since the search.
    const int result = cloud ? cloudDao_.Delete(account, nullptr) : accountDao_.Delete(account);
    if (result == 0) {
        listOf(cloud)->RemoveAt(index);
    }
    return result;
}

// Searches by itself because findLocked compares the account alone and would stop at the first
// entry of that name, whatever its enterprise code.
int ZorvaAccountContext::DeleteCloudAccount(const char* account, const char* enterpriseCode) {
    if (account == nullptr || enterpriseCode == nullptr) {
        return 0;
    }
    KXWMutexGuard guard(&lock_);
    for (int32_t i = 0; i < cloud_.Count(); ++i) {
        const ZorvaAppLoginHistory_s* entry = cloud_.Get(i);
        if (entry == nullptr || std::strcmp(entry->Account, account) != 0 ||
            std::strcmp(entry->EnterpriseCode, enterpriseCode) != 0) {
            continue;
        }
        const int result = cloudDao_.Delete(account, enterpriseCode);
        if (result == 0) {
            cloud_.RemoveAt(i);
        }
        return result;
    }
    return 0;
}

int ZorvaAccountContext::SetAuthorityUpdateTime(const char* account, int64_t time) {
    KXWMutexGuard guard(&lock_);
    ZorvaAppLoginHistory_s* entry = findLocked(nullptr, account, 0);
    if (entry == nullptr) {
        return -1;
    }
    entry->AuthorityUpdateTime = time;
    return accountDao_.SetAuthorityUpdateTime(account, time);
}

void ZorvaAccountContext::clearSignInLocked() {
    std::memset(account_, 0, sizeof(account_));
    resetUser(&currentUser_);
}

// Changes its own flag, but shares the name, user record and login kind with SetCloudLogin, so
// signing out of one kind clears these for both.
void ZorvaAccountContext::SetPrivateLogin(int flag, const char* account) {
    KXWMutexGuard guard(&lock_);
    privateLogin_.store(flag);
    if (flag == 0) {
        clearSignInLocked();
        loginKind_.store(ZORVA_LOGIN_KIND_NONE);
        return;
    }
    if (account != nullptr) {
        copyName(account_, account);
    }
    loginKind_.store(ZORVA_LOGIN_KIND_PRIVATE);
}

void ZorvaAccountContext::SetCloudLogin(int flag, const char* account, int kind) {
    KXWMutexGuard guard(&lock_);
    cloudLogin_.store(flag);
    if (flag == 0) {
        clearSignInLocked();
        loginKind_.store(ZORVA_LOGIN_KIND_NONE);
        return;
    }
    if (account != nullptr) {
        copyName(account_, account);
    }
    loginKind_.store(kind);
}

void ZorvaAccountContext::SetAccountInfo(const char* account) {
    KXWMutexGuard guard(&lock_);
    if (account == nullptr) {
        clearSignInLocked();
        return;
    }
    copyName(account_, account);
}

int ZorvaAccountContext::IsLoggedIn() const {
    return privateLogin_.load() != 0 || cloudLogin_.load() != 0 ? 1 : 0;
}

void ZorvaAccountContext::GetAccount(char* out) {
    if (out == nullptr) {
        return;
    }
    KXWMutexGuard guard(&lock_);
    std::memcpy(out, account_, sizeof(account_));
}

int ZorvaAccountContext::FindCurrentEnterprise(KXWZorvaEnterprise_s* out) {
    if (out == nullptr) {
        return -1;
    }
    KXWMutexGuard guard(&lock_);
    if (!enterprises_) {
        return -1;
    }
    const int32_t id = currentEnterpriseId_.load();
    for (int32_t i = 0; i < enterprises_->Count(); ++i) {
        const KXWZorvaEnterprise_s* entry = enterprises_->Get(i);
        if (entry != nullptr && entry->iEnterpriseId == id) {
            *out = *entry;
            return 0;
        }
    }
    return -1;
}

// The caller holds the lock (see the class comment).
KXArrayList<KXWZorvaEnterprise_s>* ZorvaAccountContext::GetEnterpriseList() {
    // A failed allocation leaves the pointer empty, so the next call tries again.
    if (!enterprises_) {
        enterprises_.reset(new (std::nothrow) KXArrayList<KXWZorvaEnterprise_s>());
    }
    return enterprises_.get();
}

// The caller holds the lock (see the class comment).
KXArrayList<KXWZorvaMenu_s>* ZorvaAccountContext::GetMenuList() {
    if (!menus_) {
        menus_.reset(new (std::nothrow) KXArrayList<KXWZorvaMenu_s>());
    }
    return menus_.get();
}

// Stays 1 after ClearMenuList, which empties the list but keeps it.
int ZorvaAccountContext::HasMenuList() {
    KXWMutexGuard guard(&lock_);
    return menus_ ? 1 : 0;
}

// Pass 0 when the caller already holds the lock; taking it twice would block for good.
int ZorvaAccountContext::ClearMenuList(int lock) {
    if (lock) {
        KXWMutexLock(&lock_);
    }
    if (menus_) {
        menus_->Clear();
    }
    if (lock) {
        KXWMutexUnlock(&lock_);
    }
    return 0;
}

int ZorvaAccountContext::Lock() {
    return KXWMutexLock(&lock_);
}

// The mutex call's non-zero result becomes 0 and its zero becomes -1, while Lock passes its result
// on unchanged.
int ZorvaAccountContext::Unlock() {
    return KXWMutexUnlock(&lock_) != 0 ? 0 : -1;
}
