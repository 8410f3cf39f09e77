#pragma once

#include <string>

#include "core/store/zorvabasedao.h"
#include "core/download/zorvadownloaditem.h"

// Version key of downloadlist.db's table in its key/value table.
constexpr char ZORVA_DOWNLOAD_LIST_DAO_VERSION_KEY[] = "DownloadListDAOVersion";

// The download jobs of every account: table ZORVADOWNLOADLIST of downloadlist.db, one row per
// target file, tagged with its account and account kind.
class ZorvaDownloadListDAO : public ZorvaBaseDAO {
public:
    // Base Open (its negative result passed back), then creates the table when missing.
    int Open(const char* path) override;
    // With stored < target, target > 0 and stored <= 0: adds the seven columns of later
    // releases that the table lacks and puts '' for NULL in the three new text columns, in
    // one transaction. Always 0.
    int Upgrade(int storedVersion, int targetVersion);
    // Appends a new entry per row of the account (without the finished ones when
    // skipFinished). 0 / -1.
    int SelectForAccount(ZorvaDownloadList* list, const char* account, int isCloudAccount,
                         bool skipFinished);
    // Writes every entry in one transaction (a row of the same FilePath is replaced). 0 / -1.
    int Replace(ZorvaDownloadList* list, const char* account, int isCloudAccount);
    int ReplaceItem(const ZorvaDownloadItem_s* item, const char* account, int isCloudAccount);
    // Deletes the account's row of each entry's FilePath in one transaction. 0 / -1.
    int DeleteForAccount(ZorvaDownloadList* list, const char* account, int isCloudAccount);
    int DeleteItem(const ZorvaDownloadItem_s* item, const char* account, int isCloudAccount);

    static int RowCallback(void* context, int columnCount, char** values, char** names);
    // The 32 words as an unformatted JSON array ("[0,0,...]").
    static std::string FormatEventTypes(const int32_t (&types)[ZORVA_DOWNLOAD_EVENT_TYPES]);
    // The first 32 numbers of a JSON array; anything else leaves the words 0.
    static void ParseEventTypes(const char* text, int32_t (&types)[ZORVA_DOWNLOAD_EVENT_TYPES]);
};
