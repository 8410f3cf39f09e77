#pragma once

#include "core/store/zorvaapploginhistory.h"
#include "core/store/zorvabasedao.h"

// The login history of cloud accounts: table ZorvaCloudUserAccount of account.db (no version
// key). The account alone is the key; Password and Token are kept as ZorvaAccountDAO keeps them.
class ZorvaCloudAccountDAO : public ZorvaBaseDAO {
public:
    int Open(const char* path) override;
    int SelectAll(ZorvaAppLoginHistoryList* list);
    int Replace(ZorvaAppLoginHistoryList* list);
    // With a non-empty enterprise code only the row of that account and code goes; otherwise
    // every row of the account.
    int Delete(const char* account, const char* enterpriseCode);

    static int RowCallback(void* context, int columnCount, char** values, char** names);
};
