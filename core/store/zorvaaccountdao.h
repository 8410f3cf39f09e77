#pragma once

#include <cstdint>

#include "core/store/zorvaapploginhistory.h"
#include "core/store/zorvabasedao.h"

// Version key of account.db's tables in its key/value table.
constexpr char ZORVA_ACCOUNT_DAO_VERSION_KEY[] = "AccountDAOVersion";

// The login history of private management servers: table ZorvaUesrAccount of account.db.
//
// Password and Token are stored RSA-encrypted with the store key, Base64 (172 characters); the
// password is written only for an entry whose SavePassword is set and the token only for one
// whose AutoLogin is set; otherwise the column holds an empty text. A stored value that cannot
// be decrypted loads as an empty text, the rest of its row still loads.
class ZorvaAccountDAO : public ZorvaBaseDAO {
public:
    // Base Open, then creates the table when missing. 0 / -1.
    int Open(const char* path) override;
    // Adds AuthorityUpdateTime when from < to, to > 0 and from < 1 (in one transaction); a
    // column that is there already is left alone. Always 0.
    int Upgrade(int fromVersion, int toVersion);
    // Adds AuthorityUpdateTime unconditionally: 0, or -1 when the ALTER failed.
    int AddAuthorityUpdateTime();
    // Appends every row, ascending AccountIndex. 0 / -1 (rows read before a failure stay).
    int SelectAll(ZorvaAppLoginHistoryList* list);
    // Writes every entry (a row of the same account is replaced whole; AddTime becomes the time
    // of writing). A failed entry does not stop the others. 0 / -1.
    int Replace(ZorvaAppLoginHistoryList* list);
    int Delete(const char* account);
    int SetAuthorityUpdateTime(const char* account, int64_t time);

    static int RowCallback(void* context, int columnCount, char** values, char** names);
};
