/*
 * Checks the download list's SQLite file from both sides: the DAO opens and reads it, while
 * sqliteCli inspects and edits the same file with plain SQL. The cases cover a new file, a
 * thirteen-column table without a stored version, and a file that was opened before. Column order
 * and the version number in KXNVRAM are what the three cases compare.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/store/zorvadownloadlistdao.h"
#include "store_test_util.h"

namespace {

using storetest::sqliteCli;

// The order matters, since columnsOf reports columns in table order. The first thirteen are those
// of the legacy table below and the last seven are the added ones, so new and migrated files must
// give the same string. The newline at the end matches sqliteCli's output.
constexpr char kAllColumns[] =
    "FilePath,Account,IsCloudAccount,DeviceID,StorageID,StartTime,EndTime,EventTypes,EventNum,"
    "Status,DownloadSize,DownloadTime,DownloadMode,BaseUrl,SnapshotUrl,EncryptionKey,Duration,"
    "TotalSize,IsCloudRecord,StartTimeStamp\n";

// Upgrade is handed over as a callback, so the open call decides whether it runs and with which
// versions. The lambda holds the raw pointer, so dao must stay alive while it can be called.
int openAsOwner(ZorvaDownloadListDAO* dao, const std::string& path) {
    return ZorvaOpenVersionedDAO(dao, path.c_str(), ZORVA_DOWNLOAD_LIST_DAO_VERSION_KEY,
                                 [dao](int from, int to) { return dao->Upgrade(from, to); });
}

std::string columnsOf(const std::string& path) {
    return sqliteCli(path,
                     "SELECT group_concat(name, ',') FROM pragma_table_info('ZORVADOWNLOADLIST');");
}

// A new file ends with version 1 and all twenty columns.
TEST(DownloadListFilePeerTest, NewFileHasTwentyColumns) {
    const std::string path = testenv::makeTempDir("downloadnew") + "/downloadlist.db";
    ZorvaDownloadListDAO dao;
    ASSERT_EQ(0, openAsOwner(&dao, path));
    EXPECT_EQ(kAllColumns, columnsOf(path));
    EXPECT_EQ("1\n", sqliteCli(path,
                               "SELECT IntValue FROM KXNVRAM WHERE KXKEY = "
                               "'DownloadListDAOVersion';"));
}

// A 13-column table of an older client gets the seven later columns, '' (not NULL) in the three
// new text columns of every row and 0 in the numbers, and version 1; its rows keep their values.
TEST(DownloadListFilePeerTest, LegacyTableMigrates) {
    const std::string path = testenv::makeTempDir("downloadlegacy") + "/downloadlist.db";
    // No KXNVRAM table is created, so the file carries no version. The VALUES have no column list
    // and must follow the table's order: /a gets status 2 and events '[1]', /b gets status 4 and
    // '[]'.
    sqliteCli(path,
              "CREATE TABLE ZORVADOWNLOADLIST (FilePath TEXT PRIMARY KEY, Account TEXT, "
              "IsCloudAccount INTEGER, DeviceID TEXT, StorageID TEXT, StartTime INTEGER, EndTime "
              "INTEGER, EventTypes TEXT, EventNum INTEGER, Status INTEGER, DownloadSize INTEGER, "
              "DownloadTime INTEGER, DownloadMode INTEGER);"
              "INSERT INTO ZORVADOWNLOADLIST VALUES ('/a', 'acc', 0, 'd', 's', 1, 2, '[1]', 1, 2, "
              "3, 4, 1), ('/b', 'acc', 0, 'd', 's', 1, 2, '[]', 0, 4, 3, 4, 2);");
    ZorvaDownloadListDAO dao;
    ASSERT_EQ(0, openAsOwner(&dao, path));
    EXPECT_EQ(kAllColumns, columnsOf(path));
    // typeof gives 'text' for '' but 'null' for NULL, two values that would look alike if the
    // columns were printed directly.
    EXPECT_EQ("/a|text|text|text|0|0|0|0\n/b|text|text|text|0|0|0|0\n",
              sqliteCli(path,
                        "SELECT FilePath, typeof(BaseUrl), typeof(SnapshotUrl), "
                        "typeof(EncryptionKey), Duration, TotalSize, IsCloudRecord, "
                        "StartTimeStamp FROM ZORVADOWNLOADLIST ORDER BY FilePath;"));
    EXPECT_EQ("0\n", sqliteCli(path,
                               "SELECT COUNT(*) FROM ZORVADOWNLOADLIST WHERE BaseUrl IS "
                               "NULL OR SnapshotUrl IS NULL OR EncryptionKey IS NULL;"));
    EXPECT_EQ("1\n", sqliteCli(path,
                               "SELECT IntValue FROM KXNVRAM WHERE KXKEY = "
                               "'DownloadListDAOVersion';"));

    ZorvaDownloadList list;
    // The last argument skips finished entries, so /b with status 4 drops out and only /a is
    // counted.
    ASSERT_EQ(0, dao.SelectForAccount(&list, "acc", 0, true));
    ASSERT_EQ(1, list.Count());
    EXPECT_STREQ("/a", list.Get(0)->FilePath);
    EXPECT_EQ(1, list.Get(0)->EventTypes[0]);
    EXPECT_STREQ("", list.Get(0)->CloudEvent.szBaseUrl);
}

// With version 1 stored, opening runs no ALTER; an upgrade that runs again leaves stored URLs.
TEST(DownloadListFilePeerTest, SecondOpenRunsNoAlter) {
    const std::string path = testenv::makeTempDir("downloadsecond") + "/downloadlist.db";
    {
        ZorvaDownloadListDAO dao;
        ASSERT_EQ(0, openAsOwner(&dao, path));
    }
    // The missing column serves as a marker: the stored version stays 1, so if the next open ran
    // its ALTER statements, StartTimeStamp would come back.
    sqliteCli(path, "ALTER TABLE ZORVADOWNLOADLIST DROP COLUMN StartTimeStamp;");
    {
        ZorvaDownloadListDAO dao;
        ASSERT_EQ(0, openAsOwner(&dao, path));
        EXPECT_EQ(std::string::npos, columnsOf(path).find("StartTimeStamp"));
    }
    // Setting the version back to 0 makes the next open upgrade a table that already has six of
    // the seven later columns. Only StartTimeStamp is missing, and as the last column it returns
    // to its old place when added.
    sqliteCli(path,
              "INSERT INTO ZORVADOWNLOADLIST (FilePath, BaseUrl) VALUES ('/k', 'kept');"
              "UPDATE KXNVRAM SET IntValue = 0 WHERE KXKEY = 'DownloadListDAOVersion';");
    ZorvaDownloadListDAO dao;
    ASSERT_EQ(0, openAsOwner(&dao, path));
    EXPECT_EQ(kAllColumns, columnsOf(path));
    EXPECT_EQ("kept||\n", sqliteCli(path,
                                    "SELECT BaseUrl, SnapshotUrl, EncryptionKey FROM "
                                    "ZORVADOWNLOADLIST;"));
}

}  // namespace
