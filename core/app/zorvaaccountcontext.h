#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "comm/server/kxwzorvarecords.h"
#include "core/store/zorvaaccountdao.h"
#include "core/store/zorvaapploginhistory.h"
#include "core/store/zorvacloudaccountdao.h"
#include "util/base/kxwmutex.h"
#include "util/container/kxarraylist.h"

// Login kinds (GetLoginKind).
constexpr int32_t ZORVA_LOGIN_KIND_NONE = 0;
constexpr int32_t ZORVA_LOGIN_KIND_PRIVATE = 1;
constexpr int32_t ZORVA_LOGIN_KIND_CLOUD = 2;
constexpr int32_t ZORVA_LOGIN_KIND_CLOUD_ENTERPRISE = 3;

constexpr int ZORVA_ACCOUNT_NAME_SIZE = 128;

// The core's memory of who signs in: the login histories of private management servers and of
// cloud accounts (most recent first, kept in account.db with Password and Token encrypted), the
// state of the current sign-in (flags, login kind, account name, current-user record), the
// enterprise and menu lists the server returns for the signed-in user, the current enterprise
// id and the menu-authority bits.
//
// Threads and locks: one non-recursive lock guards both histories and their records, the
// account name, the current-user record and the enterprise and menu lists. Every operation
// takes it except FindLoginHistory, GetCurrentAccountInfo, the atomic flags, the two list
// getters and ClearMenuList(0). The list getters leave it to their caller: the tasks that fill
// a list hold it across the parse, so a getter that took it again would wait on itself for
// good. Callers that use a list or change a found record in place hold it through
// Lock/Unlock, or change the record and hand it to SaveLoginHistory. The table is written
// while the lock is held, so a later change can never be overwritten by an earlier list.
class ZorvaAccountContext {
public:
    ZorvaAccountContext();
    // Closes both DAOs, frees the lists and their records.
    ~ZorvaAccountContext();
    ZorvaAccountContext(const ZorvaAccountContext&) = delete;
    ZorvaAccountContext& operator=(const ZorvaAccountContext&) = delete;

    // Opens both history tables on account.db (the private one through its version key
    // "AccountDAOVersion", upgraded once) and loads both histories. 0, or the non-zero OR of
    // the failures.
    int Open(const char* path);
    // Empties both lists and reloads them ordered by AccountIndex. The OR of both loads.
    int LoadHistories();

    // The entry whose Account equals `account` in the private (cloud 0) or cloud list, and its
    // index into `index` when given; null and -1 when absent. Takes no lock.
    ZorvaAppLoginHistory_s* FindLoginHistory(int32_t* index, const char* account, int cloud);
    // Appends heap copies of every record of that list to `out`. AuthorityUpdateTime is copied
    // too. 0, or -1 for a null list.
    int CopyHistory(ZorvaAppLoginHistoryList* out, int cloud);
    // Stores the record under the lock and writes the whole list to its table before letting
    // go. A record that is not an entry of the list is a heap record the list takes over: it is
    // appended when its Account is new, otherwise copied over that entry and deleted. With
    // AccountIndex 0 the others are renumbered behind it; the list is then sorted by
    // AccountIndex (stable). The table's write result: 0 / -1 (-1 for a null record too).
    int SaveLoginHistory(ZorvaAppLoginHistory_s* record, int cloud);
    // Deletes the account's row and, when that succeeded, its entry. The DAO's result; 0 when
    // the account is not in the list.
    int DeleteAccount(const char* account, int cloud);
    // The cloud entry whose Account and EnterpriseCode both match; same result rule.
    int DeleteCloudAccount(const char* account, const char* enterpriseCode);
    // Stores the time in the private entry of the account and in its row; -1 when no private
    // entry has that account.
    int SetAuthorityUpdateTime(const char* account, int64_t time);

    // Sign-in state. A flag of 0 clears the account name and the current-user record and sets
    // the login kind 0; otherwise the name (null leaves it) is copied and the kind set (1, or
    // the given cloud kind).
    void SetPrivateLogin(int flag, const char* account);
    void SetCloudLogin(int flag, const char* account, int kind);
    // Null clears the account name and the current-user record; otherwise copies the name.
    void SetAccountInfo(const char* account);
    int IsLoggedIn() const;
    int IsCloudAccount() const { return cloudLogin_.load(); }
    int IsPrivateLoggedIn() const { return privateLogin_.load(); }
    int GetLoginKind() const { return loginKind_.load(); }
    // Copies the account name (ZORVA_ACCOUNT_NAME_SIZE bytes) when the buffer is given.
    void GetAccount(char* out);
    // The current-user record; its id names the cloud snapshots of the user.
    KXWZorvaUser_s* GetCurrentAccountInfo() { return &currentUser_; }

    void SetCurrentEnterpriseID(int32_t id) { currentEnterpriseId_.store(id); }
    int32_t GetCurrentEnterpriseID() const { return currentEnterpriseId_.load(); }
    // Copies the enterprise-list entry of the current enterprise id into `out`: 0, or -1 (`out`
    // untouched) while the list was never requested, holds no such entry, or `out` is null.
    // Takes the lock itself, so the caller must not hold it. A copy, because the next
    // enterprise-list reply frees the entries.
    int FindCurrentEnterprise(KXWZorvaEnterprise_s* out);
    // The lists, made empty on first call; null only when that failed. The caller holds the lock
    // (Lock/Unlock) from the call until it is done with the list and its entries.
    KXArrayList<KXWZorvaEnterprise_s>* GetEnterpriseList();
    KXArrayList<KXWZorvaMenu_s>* GetMenuList();
    // 1 when the menu list has been made.
    int HasMenuList();
    // Empties the menu list when it exists; takes the lock only when `lock` is set. 0.
    int ClearMenuList(int lock);
    void SetMenuAuthority(int32_t bits) { menuAuthority_.store(bits); }
    int32_t GetMenuAuthority() const { return menuAuthority_.load(); }

    int Lock();
    int Unlock();

private:
    ZorvaAppLoginHistoryList* listOf(int cloud) { return cloud ? &cloud_ : &private_; }
    ZorvaAppLoginHistory_s* findLocked(int32_t* index, const char* account, int cloud);
    int writeLocked(int cloud);
    void clearSignInLocked();

    ZorvaAppLoginHistoryList private_;
    ZorvaAccountDAO accountDao_;
    ZorvaAppLoginHistoryList cloud_;
    ZorvaCloudAccountDAO cloudDao_;
    KXWMutex lock_ = nullptr;
    std::unique_ptr<KXArrayList<KXWZorvaMenu_s>> menus_;
    std::unique_ptr<KXArrayList<KXWZorvaEnterprise_s>> enterprises_;
    std::atomic<int32_t> currentEnterpriseId_{-1};
    std::atomic<int32_t> menuAuthority_{-1};
    std::atomic<int32_t> privateLogin_{0};
    std::atomic<int32_t> cloudLogin_{0};
    // Starts at 0 (not signed in) rather than unset.
    std::atomic<int32_t> loginKind_{ZORVA_LOGIN_KIND_NONE};
    char account_[ZORVA_ACCOUNT_NAME_SIZE] = {};
    KXWZorvaUser_s currentUser_;
};
