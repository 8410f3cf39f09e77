/*
 * Keeps the login history table of account.db: each method hands a SQL text and its bindings to
 * the helpers of the base class, which supply the connection. Secrets and rows are converted in
 * zorvaaccountrows, both on the way in and on the way out. Open comes first; the column
 * AuthorityUpdateTime must then be in place before entries are replaced or its time is set.
 */
#include "core/store/zorvaaccountdao.h"

#include <sqlite3.h>

#include "core/store/zorvaaccountrows.h"
#include "util/store/kxsqlitestatement.h"
#include "util/base/kxwclock.h"

namespace {

// Stored schema texts: other readers of account.db and older files carry exactly these.
constexpr char kCreate[] =
    "CREATE TABLE IF NOT EXISTS ZorvaUesrAccount (Account TEXT PRIMARY KEY, Password TEXT, "
    "Token TEXT,State INTEGER, LastLoginTime INTEGER, AddTime INTEGER, AccountIndex INTEGER, "
    "AccountAlias TEXT, SavePassword INTEGER, LoginOrder INTEGER, AutoLogin INTEGER);";
// The CREATE text has no such column, so a new table gets it from this statement too. Rows that
// are already there read 0.
constexpr char kAddAuthorityUpdateTime[] =
    "ALTER TABLE ZorvaUesrAccount ADD AuthorityUpdateTime BIGINT DEFAULT 0";
constexpr char kSelectAll[] = "SELECT * FROM ZorvaUesrAccount ORDER BY AccountIndex ASC";
// REPLACE removes the old row of the account before inserting, so a column left out here would
// fall back to its default instead of keeping its value.
constexpr char kReplace[] =
    "REPLACE INTO ZorvaUesrAccount (Account, Password, Token, State, AddTime, LastLoginTime, "
    "AccountIndex, AccountAlias, SavePassword, LoginOrder, AutoLogin, AuthorityUpdateTime) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)";
constexpr char kDelete[] = "DELETE FROM ZorvaUesrAccount WHERE Account = ?1";
constexpr char kSetAuthorityUpdateTime[] =
    "UPDATE ZorvaUesrAccount SET AuthorityUpdateTime = ?1 WHERE Account = ?2";

}  // namespace

int ZorvaAccountDAO::Open(const char* path) {
    if (ZorvaBaseDAO::Open(path) != 0) {
        return -1;
    }
    return LockedForWrite([](sqlite3* db) { return RunText(db, kCreate); });
}

int ZorvaAccountDAO::Upgrade(int fromVersion, int toVersion) {
    // From 0 to 1 runs the step; from 1 to 2 does not.
    if (fromVersion < toVersion && toVersion > 0 && fromVersion < 1) {
        Migrate([](sqlite3* db) {
            // A file whose column exists already (an earlier upgrade whose version was not
            // stored) keeps its table as it is.
            if (HasColumn(db, "ZorvaUesrAccount", "AuthorityUpdateTime")) {
                return 0;
            }
            return RunText(db, kAddAuthorityUpdateTime);
        });
    }
    return 0;
}

int ZorvaAccountDAO::AddAuthorityUpdateTime() {
    // SQLite refuses a second column of the same name, so calling this again gives -1.
    return Migrate([](sqlite3* db) { return RunText(db, kAddAuthorityUpdateTime); });
}

int ZorvaAccountDAO::SelectAll(ZorvaAppLoginHistoryList* list) {
    if (list == nullptr) {
        return -1;
    }
    // Carries the list through the query to RowCallback, which casts it back to the same type.
    ZorvaDAOContext context{list, nullptr, 0};
    return Query(kSelectAll, nullptr, RowCallback, &context);
}

int ZorvaAccountDAO::Replace(ZorvaAppLoginHistoryList* list) {
    if (list == nullptr) {
        return -1;
    }
    return Write([list](sqlite3* db) {
        // Prepared once and run again for each entry.
        KXSqliteStatement st(db, kReplace);
        if (!st.ok()) {
            return -1;
        }
        int result = 0;
        for (int32_t i = 0; i < list->Count(); ++i) {
            const ZorvaAppLoginHistory_s* e = list->Get(i);
            if (e == nullptr) {
                continue;
            }
            char password[ZORVA_RSA_TEXT_SIZE];
            char token[ZORVA_RSA_TEXT_SIZE];
            // An entry whose secrets cannot be encrypted is skipped before anything is bound, so a
            // row already stored for that account stays.
            if (zorvaaccountrows::EncryptSecrets(*e, password, token) != 0) {
                result = -1;
                continue;
            }
            // SQLite accepts new bindings only on a statement that has been reset after its last
            // run.
            st.reset();
            // The numbers follow the column order of kReplace, where AddTime (5) comes before
            // LastLoginTime (6). The two secret buffers belong to this pass of the loop and
            // outlast the run below.
            const bool bound =
                st.text(1, e->Account, sizeof(e->Account)) && st.text(2, password) &&
                st.text(3, token) && st.integer(4, e->State) && st.integer(5, KXWTime()) &&
                st.integer(6, e->LastLoginTime) && st.integer(7, e->AccountIndex) &&
                st.text(8, e->AccountAlias, sizeof(e->AccountAlias)) &&
                st.integer(9, e->SavePassword) && st.integer(10, e->LoginOrder) &&
                st.integer(11, e->AutoLogin) && st.integer(12, e->AuthorityUpdateTime);
            if (!bound || RunPrepared(st) != 0) {
                result = -1;
            }
        }
        return result;
    });
}

int ZorvaAccountDAO::Delete(const char* account) {
    if (account == nullptr) {
        return -1;
    }
    return Write([account](sqlite3* db) {
        return Run(db, kDelete, [account](KXSqliteStatement& st) { return st.text(1, account); });
    });
}

int ZorvaAccountDAO::SetAuthorityUpdateTime(const char* account, int64_t time) {
    if (account == nullptr) {
        return -1;
    }
    return Write([account, time](sqlite3* db) {
        return Run(db, kSetAuthorityUpdateTime, [account, time](KXSqliteStatement& st) {
            return st.integer(1, time) && st.text(2, account);
        });
    });
}

int ZorvaAccountDAO::RowCallback(void* context, int columnCount, char** values, char** names) {
    return zorvaaccountrows::AppendRow(context, columnCount, values, names);
}
