/*
 * Keeps cloud account logins in a single SQLite table and reads them back into a list that the
 * caller supplies. Open has to succeed first, because it creates the table the other statements
 * name. Writing encrypts the password and token of an entry before they are bound, and reading
 * hands each row to the shared account row code through RowCallback.
 */
#include "core/store/zorvacloudaccountdao.h"

#include <sqlite3.h>

#include "core/store/zorvaaccountrows.h"
#include "util/store/kxsqlitestatement.h"
#include "util/base/kxwclock.h"

namespace {

// Account alone is the primary key, so REPLACE for the same account under another EnterpriseCode
// overwrites the earlier row. IF NOT EXISTS leaves a table already in the file as it is, so a
// column added here would not reach it.
constexpr char kCreate[] =
    "CREATE TABLE IF NOT EXISTS ZorvaCloudUserAccount (Account TEXT PRIMARY KEY, EnterpriseCode "
    "TEXT, Password TEXT, Token TEXT,State INTEGER, LastLoginTime INTEGER, AddTime INTEGER, "
    "AccountIndex INTEGER, AccountAlias TEXT, SavePassword INTEGER, LoginOrder INTEGER, "
    "AutoLogin INTEGER);";
constexpr char kSelectAll[] = "SELECT * FROM ZorvaCloudUserAccount ORDER BY AccountIndex ASC";
// AddTime comes before LastLoginTime here, the other way round from the table; the bind numbers in
// Replace follow this list.
constexpr char kReplace[] =
    "REPLACE INTO ZorvaCloudUserAccount (Account, EnterpriseCode, Password, Token, State, "
    "AddTime, LastLoginTime, AccountIndex, AccountAlias, SavePassword, LoginOrder, AutoLogin) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)";
constexpr char kDeleteWithCode[] =
    "DELETE FROM ZorvaCloudUserAccount WHERE (Account = ?1 AND EnterpriseCode = ?2)";
constexpr char kDelete[] = "DELETE FROM ZorvaCloudUserAccount WHERE Account = ?1";

}  // namespace

int ZorvaCloudAccountDAO::Open(const char* path) {
    if (ZorvaBaseDAO::Open(path) != 0) {
        return -1;
    }
    return LockedForWrite([](sqlite3* db) { return RunText(db, kCreate); });
}

int ZorvaCloudAccountDAO::SelectAll(ZorvaAppLoginHistoryList* list) {
    if (list == nullptr) {
        return -1;
    }
    ZorvaDAOContext context{list, nullptr, 0};
    return Query(kSelectAll, nullptr, RowCallback, &context);
}

// One prepared statement serves the whole list. A failing entry sets the result to -1 and the loop
// goes on: if the second of three cannot be encrypted, the first and third are still tried.
int ZorvaCloudAccountDAO::Replace(ZorvaAppLoginHistoryList* list) {
    if (list == nullptr) {
        return -1;
    }
    return Write([list](sqlite3* db) {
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
            if (zorvaaccountrows::EncryptSecrets(*e, password, token) != 0) {
                result = -1;
                continue;
            }
            // SQLite refuses new bindings on a statement that has been stepped and not reset.
            st.reset();
            // AddTime (?6) is the time of this write, not a value of the entry, so storing an
            // account again moves it.
            const bool bound = st.text(1, e->Account, sizeof(e->Account)) &&
                               st.text(2, e->EnterpriseCode, sizeof(e->EnterpriseCode)) &&
                               st.text(3, password) && st.text(4, token) &&
                               st.integer(5, e->State) && st.integer(6, KXWTime()) &&
                               st.integer(7, e->LastLoginTime) && st.integer(8, e->AccountIndex) &&
                               st.text(9, e->AccountAlias, sizeof(e->AccountAlias)) &&
                               st.integer(10, e->SavePassword) && st.integer(11, e->LoginOrder) &&
                               st.integer(12, e->AutoLogin);
            if (!bound || RunPrepared(st) != 0) {
                result = -1;
            }
        }
        return result;
    });
}

int ZorvaCloudAccountDAO::Delete(const char* account, const char* enterpriseCode) {
    if (account == nullptr) {
        return -1;
    }
    const bool withCode = enterpriseCode != nullptr && enterpriseCode[0] != '\0';
    return Write([account, enterpriseCode, withCode](sqlite3* db) {
        if (withCode) {
            return Run(db, kDeleteWithCode, [&](KXSqliteStatement& st) {
                return st.text(1, account) && st.text(2, enterpriseCode);
            });
        }
        return Run(db, kDelete, [&](KXSqliteStatement& st) { return st.text(1, account); });
    });
}

int ZorvaCloudAccountDAO::RowCallback(void* context, int columnCount, char** values, char** names) {
    return zorvaaccountrows::AppendRow(context, columnCount, values, names);
}
