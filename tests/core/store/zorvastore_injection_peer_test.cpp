/*
 * Writes texts full of quotes, SQL statements and format signs through the account, cloud account,
 * album, download and alert message stores, and checks that they come back unchanged and leave the
 * tables alone. One test walks a list of cases, each pairing a database file with a round-trip
 * function, and runs every case with every payload on a file of its own. The tables are created
 * first, then the round trip runs twice with a schema snapshot taken in between and compared after
 * the second pass. Both passes share one file, so a round trip has to remove its rows for the next
 * pass to find exactly one again.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/store/zorvaaccountdao.h"
#include "core/store/zorvaalertmessagedao.h"
#include "core/store/zorvacloudaccountdao.h"
#include "core/store/zorvadownloadlistdao.h"
#include "core/store/zorvalocalalbumdao.h"
#include "store_test_util.h"

namespace {

// Texts that would end a quoted SQL literal, or run a second statement, if they ever became
// part of SQL text. <table> is replaced by a table of the same file.
const std::vector<std::string> kPayloads = {"'",
                                            "O'Neil's camera",
                                            "'); DROP TABLE <table>;--",
                                            "x' OR '1'='1",
                                            "\"; DROP TABLE <table>; --",
                                            "%s%n%d \\ \xe6\x91\x84\xe5\x83\x8f"};

// Replaces only the first "<table>", whose length is the 7 below; a pattern without it comes back
// unchanged. With ZORVADOWNLOADLIST, "'); DROP TABLE <table>;--" becomes "'); DROP TABLE
// ZORVADOWNLOADLIST;--".
std::string payloadFor(const std::string& pattern, const std::string& table) {
    std::string text = pattern;
    const size_t at = text.find("<table>");
    if (at != std::string::npos) {
        text.replace(at, 7, table);
    }
    return text;
}

// A distinct value per column, cut to what the field holds (its width less the terminator).
std::string value(const std::string& column, const std::string& payload, size_t width) {
    // The column prefix makes two swapped columns show up as a mismatch. The cut counts bytes:
    // "Pw" with "O'Neil's camera" and a width of 8 gives the 7 bytes "Pw:O'Ne". The width must be
    // at least 1, because 0 would wrap around and cut nothing.
    return (column + ":" + payload).substr(0, width - 1);
}

// N is deduced from the array itself, so the bound is the field's real size and a plain pointer
// does not compile.
template <size_t N>
void put(char (&field)[N], const std::string& text) {
    std::memset(field, 0, N);
    // At most N - 1 bytes are copied over the zeroed field, so the last byte stays zero and the
    // string comparisons find a terminator.
    std::memcpy(field, text.data(), text.size() < N - 1 ? text.size() : N - 1);
}

// The text holds the names and creating SQL of the file's tables and indexes, not their rows, so
// writing and deleting records leaves it equal. Sorting by name keeps the order of creation out of
// the comparison.
std::string schema(const std::string& path) {
    return storetest::sqliteCli(path, "SELECT type, name, sql FROM sqlite_master ORDER BY name;");
}

struct StoreCase {
    // Not just a label for failure messages: the test compares it with "alarm messages" to choose
    // which alert tables to create, so renaming that case changes its setup.
    const char* store;
    // Decides which DAOs the test opens beforehand; a name other than "account.db" or
    // "downloadlist.db" is treated as an alert message file.
    const char* file;
    const char* table;  // named by the payloads
    // Writes records whose every text column holds the payload, reads them back and checks them.
    std::function<void(const std::string& path, const std::string& payload)> roundTrip;
};

void accountRoundTrip(const std::string& path, const std::string& p) {
    ZorvaAccountDAO dao;
    ASSERT_EQ(0, dao.Open(path.c_str()));
    dao.Upgrade(0, 1);
    ZorvaAppLoginHistoryList list;
    // Nothing here deletes the record after Insert, and the later checks still read it through e,
    // so the code relies on list keeping it alive until the function ends.
    auto* e = new ZorvaAppLoginHistory_s();
    put(e->Account, value("Account", p, sizeof(e->Account)));
    put(e->Password, value("Pw", p, sizeof(e->Password)));
    put(e->Token, value("Token", p, sizeof(e->Token)));
    put(e->AccountAlias, value("AccountAlias", p, sizeof(e->AccountAlias)));
    e->SavePassword = 1;
    e->AutoLogin = 1;
    ASSERT_EQ(0, list.Insert(-1, e));
    ASSERT_EQ(0, dao.Replace(&list));
    // The payload is a search key here, not only a stored value. Reading 77 back below shows that
    // the update matched the row.
    ASSERT_EQ(0, dao.SetAuthorityUpdateTime(e->Account, 77));
    ZorvaAppLoginHistoryList loaded;
    ASSERT_EQ(0, dao.SelectAll(&loaded));
    ASSERT_EQ(1, loaded.Count());
    const ZorvaAppLoginHistory_s* got = loaded.Get(0);
    EXPECT_STREQ(e->Account, got->Account);
    EXPECT_STREQ(e->Password, got->Password);
    EXPECT_STREQ(e->Token, got->Token);
    EXPECT_STREQ(e->AccountAlias, got->AccountAlias);
    EXPECT_EQ(77, got->AuthorityUpdateTime);
    ASSERT_EQ(0, dao.Delete(e->Account));
    ZorvaAppLoginHistoryList after;
    ASSERT_EQ(0, dao.SelectAll(&after));
    EXPECT_EQ(0, after.Count());
}

void cloudAccountRoundTrip(const std::string& path, const std::string& p) {
    ZorvaCloudAccountDAO dao;
    ASSERT_EQ(0, dao.Open(path.c_str()));
    ZorvaAppLoginHistoryList list;
    auto* e = new ZorvaAppLoginHistory_s();
    put(e->Account, value("Account", p, sizeof(e->Account)));
    put(e->EnterpriseCode, value("Ent", p, sizeof(e->EnterpriseCode)));
    put(e->Password, value("Pw", p, sizeof(e->Password)));
    put(e->Token, value("Token", p, sizeof(e->Token)));
    put(e->AccountAlias, value("AccountAlias", p, sizeof(e->AccountAlias)));
    e->SavePassword = 1;
    e->AutoLogin = 1;
    ASSERT_EQ(0, list.Insert(-1, e));
    ASSERT_EQ(0, dao.Replace(&list));
    ZorvaAppLoginHistoryList loaded;
    ASSERT_EQ(0, dao.SelectAll(&loaded));
    ASSERT_EQ(1, loaded.Count());
    const ZorvaAppLoginHistory_s* got = loaded.Get(0);
    EXPECT_STREQ(e->Account, got->Account);
    EXPECT_STREQ(e->EnterpriseCode, got->EnterpriseCode);
    EXPECT_STREQ(e->Password, got->Password);
    EXPECT_STREQ(e->Token, got->Token);
    EXPECT_STREQ(e->AccountAlias, got->AccountAlias);
    // Both texts go into the delete, so the empty list below shows that the pair still matched the
    // stored row.
    ASSERT_EQ(0, dao.Delete(e->Account, e->EnterpriseCode));
    ZorvaAppLoginHistoryList after;
    ASSERT_EQ(0, dao.SelectAll(&after));
    EXPECT_EQ(0, after.Count());
}

void albumRoundTrip(const std::string& path, const std::string& p) {
    ZorvaLocalAlbumDAO dao;
    ASSERT_EQ(0, dao.Open(path.c_str()));
    ZorvaLocalAlbumItemList list;
    auto* item = new ZorvaLocalAlbumItemInfo();
    put(item->Name, value("Name", p, sizeof(item->Name)));
    put(item->DeviceID, value("DeviceID", p, sizeof(item->DeviceID)));
    put(item->StorageID, value("StorageID", p, sizeof(item->StorageID)));
    ASSERT_EQ(0, list.Insert(-1, item));
    ASSERT_EQ(0, dao.Save(&list));
    ASSERT_EQ(0, dao.Save(&list)) << "the second save updates the row";
    ZorvaLocalAlbumItemList items;
    // The probe carries only the name. The checks below read the two ids from this same record, so
    // SelectAll has to fill the entry already in the list.
    auto* probe = new ZorvaLocalAlbumItemInfo();
    put(probe->Name, item->Name);
    ASSERT_EQ(0, items.Insert(-1, probe));
    int64_t rows = 0;
    ASSERT_EQ(0, dao.SelectAll(&items, &rows));
    // Still one row after two saves, so the second save did not add another.
    EXPECT_EQ(1, rows);
    EXPECT_STREQ(item->DeviceID, probe->DeviceID);
    EXPECT_STREQ(item->StorageID, probe->StorageID);
    ASSERT_EQ(0, dao.Delete(&list));
    // The probe may still hold the ids of the first select, so only the row count tells whether
    // the delete worked.
    ASSERT_EQ(0, dao.SelectAll(&items, &rows));
    EXPECT_EQ(0, rows);
}

void downloadRoundTrip(const std::string& path, const std::string& p) {
    ZorvaDownloadListDAO dao;
    // The test's setup calls only Open, so table changes made by this versioned open on the first
    // pass fall before the schema snapshot.
    ASSERT_EQ(0, ZorvaOpenVersionedDAO(&dao, path.c_str(), ZORVA_DOWNLOAD_LIST_DAO_VERSION_KEY,
                                       [&dao](int from, int to) { return dao.Upgrade(from, to); }));
    // The account is a separate argument with no field to take a width from; 512 leaves room for
    // 511 bytes, more than any payload here needs. Replace, select and delete must all get the
    // same text to reach the same row.
    const std::string account = value("Account", p, 512);
    ZorvaDownloadItem_s e{};
    put(e.DeviceID, value("DeviceID", p, sizeof(e.DeviceID)));
    put(e.StorageID, value("StorageID", p, sizeof(e.StorageID)));
    put(e.FilePath, value("FilePath", p, sizeof(e.FilePath)));
    put(e.CloudEvent.szBaseUrl, value("BaseUrl", p, sizeof(e.CloudEvent.szBaseUrl)));
    put(e.CloudEvent.szSnapshotUrl, value("SnapshotUrl", p, sizeof(e.CloudEvent.szSnapshotUrl)));
    put(e.CloudEvent.szEncryptionKey,
        value("EncryptionKey", p, sizeof(e.CloudEvent.szEncryptionKey)));
    ASSERT_EQ(0, dao.ReplaceItem(&e, account.c_str(), 1));
    ZorvaDownloadList list;
    ASSERT_EQ(0, dao.SelectForAccount(&list, account.c_str(), 1, true));
    ASSERT_EQ(1, list.Count());
    const ZorvaDownloadItem_s* got = list.Get(0);
    EXPECT_STREQ(e.DeviceID, got->DeviceID);
    EXPECT_STREQ(e.StorageID, got->StorageID);
    EXPECT_STREQ(e.FilePath, got->FilePath);
    EXPECT_STREQ(e.CloudEvent.szBaseUrl, got->CloudEvent.szBaseUrl);
    EXPECT_STREQ(e.CloudEvent.szSnapshotUrl, got->CloudEvent.szSnapshotUrl);
    EXPECT_STREQ(e.CloudEvent.szEncryptionKey, got->CloudEvent.szEncryptionKey);
    ASSERT_EQ(0, dao.DeleteItem(&e, account.c_str(), 1));
    ZorvaDownloadList after;
    ASSERT_EQ(0, dao.SelectForAccount(&after, account.c_str(), 1, false));
    EXPECT_EQ(0, after.Count());
}

void alertPrivateRoundTrip(const std::string& path, const std::string& p) {
    ZorvaAlertMessageDAO dao;
    ASSERT_EQ(0, dao.Open(path.c_str()));
    // The payload itself is the user name, while the setup used "u", so tables for this user may
    // first appear here.
    ASSERT_EQ(0, dao.createAlertMsgTableForUser(p.c_str(), false));
    AlertMessage m;
    m.MessageId = 1;
    // These members are strings rather than fixed arrays, so the payload is stored without a cut.
    m.ProjectId = "ProjectId:" + p;
    m.AlarmSourceId = "AlarmSourceId:" + p;
    m.AlarmObjectName = "AlarmObjectName:" + p;
    m.AlarmName = "AlarmName:" + p;
    m.AlarmSourceType = "AlarmSourceType:" + p;
    m.SystemType = "SystemType:" + p;
    m.TriggerSourceType = "TriggerSourceType:" + p;
    m.AlarmContent = "AlarmContent:" + p;
    ASSERT_EQ(0, dao.UpdateMessages({m}));
    std::vector<AlertMessage> out;
    ASSERT_EQ(0, dao.GetMessages(&out));
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(m.ProjectId, out[0].ProjectId);
    EXPECT_EQ(m.AlarmSourceId, out[0].AlarmSourceId);
    EXPECT_EQ(m.AlarmObjectName, out[0].AlarmObjectName);
    EXPECT_EQ(m.AlarmName, out[0].AlarmName);
    EXPECT_EQ(m.AlarmSourceType, out[0].AlarmSourceType);
    EXPECT_EQ(m.SystemType, out[0].SystemType);
    EXPECT_EQ(m.TriggerSourceType, out[0].TriggerSourceType);
    EXPECT_EQ(m.AlarmContent, out[0].AlarmContent);
    // Ids and keys holding the payload match their own row only.
    ASSERT_EQ(0, dao.UpdateMesageAsRead(m.ProjectId.c_str(), {1}, true, false));
    ASSERT_EQ(0, dao.UpdateMesageReadStatusForProject(m.ProjectId.c_str(), true));
    // A device is addressed by source id and trigger type joined with '+', as in
    // "AlarmSourceId:'+TriggerSourceType:'".
    const std::string key = m.AlarmSourceId + "+" + m.TriggerSourceType;
    ASSERT_EQ(0, dao.UpdateDeviceMesageReadStatus({key}, true, false));
    out.clear();
    ASSERT_EQ(0, dao.GetMessages(&out));
    EXPECT_TRUE(out[0].HasReadMark);
    // A '+' inside the id would give the key more than one possible split. No current payload
    // contains one, so each of them goes through the delete.
    if (m.AlarmSourceId.find('+') == std::string::npos) {
        ASSERT_EQ(0, dao.DeleteMessagesByDevice({key}, false));
        out.clear();
        ASSERT_EQ(0, dao.GetMessages(&out));
        EXPECT_TRUE(out.empty());
    }
}

void alertCloudRoundTrip(const std::string& path, const std::string& p) {
    ZorvaAlertMessageDAO dao;
    ASSERT_EQ(0, dao.Open(path.c_str()));
    ASSERT_EQ(0, dao.createAlertMsgTableForUser(p.c_str(), true));
    AlertMessagePB m;
    m.LogId = 1;
    m.ProjectId = "ProjectId:" + p;
    m.DeviceId = "DeviceId:" + p;
    m.DeviceName = "DeviceName:" + p;
    m.DeviceType = "DeviceType:" + p;
    // Two entries, so the comparison also covers how the list is stored and taken apart again.
    m.Resources = {"R1:" + p, "R2:" + p};
    ASSERT_EQ(0, dao.UpdatePBMessages({m}));
    ServiceMessage s;
    s.LogId = 2;
    s.RootProjectId = "RootProjectId:" + p;
    s.LogName = "LogName:" + p;
    s.LogContent = "LogContent:" + p;
    s.LogType = "LogType:" + p;
    s.CostId = "CostId:" + p;
    ASSERT_EQ(0, dao.UpdateServiceMessages({s}));
    // Both kinds are written before either is read, so one result from each read also shows that
    // the two are kept apart.
    std::vector<AlertMessagePB> logs;
    ASSERT_EQ(0, dao.GetPBMessages(&logs));
    ASSERT_EQ(1u, logs.size());
    EXPECT_EQ(m.ProjectId, logs[0].ProjectId);
    EXPECT_EQ(m.DeviceId, logs[0].DeviceId);
    EXPECT_EQ(m.DeviceName, logs[0].DeviceName);
    EXPECT_EQ(m.DeviceType, logs[0].DeviceType);
    EXPECT_EQ(m.Resources, logs[0].Resources);
    std::vector<ServiceMessage> services;
    ASSERT_EQ(0, dao.GetServiceMessages(&services));
    ASSERT_EQ(1u, services.size());
    EXPECT_EQ(s.RootProjectId, services[0].RootProjectId);
    EXPECT_EQ(s.LogName, services[0].LogName);
    EXPECT_EQ(s.LogContent, services[0].LogContent);
    EXPECT_EQ(s.LogType, services[0].LogType);
    EXPECT_EQ(s.CostId, services[0].CostId);
    // With the last argument true the key is the bare device id, not the joined pair used for
    // private messages.
    ASSERT_EQ(0, dao.UpdateDeviceMesageReadStatus({m.DeviceId}, true, true));
    ASSERT_EQ(0, dao.DeleteMessagesByDevice({m.DeviceId}, true));
    ASSERT_EQ(0, dao.DeleteServiceMessagesById({s.LogId}));
    logs.clear();
    ASSERT_EQ(0, dao.GetPBMessages(&logs));
    EXPECT_TRUE(logs.empty());
}

// Every text column of every store takes quotes and statement text as plain data: the values
// read back byte for byte and no table of the file changes (sqlite3 compares the schema).
TEST(StoreInjectionPeerTest, QuotedTextsRoundTripAndTablesStay) {
    // Three cases share account.db and name the same table, because a payload needs a table that
    // exists in the file, not one belonging to the store under test.
    const StoreCase stores[] = {
        {"private accounts", "account.db", "ZorvaUesrAccount", accountRoundTrip},
        {"cloud accounts", "account.db", "ZorvaUesrAccount", cloudAccountRoundTrip},
        {"album", "account.db", "ZorvaUesrAccount", albumRoundTrip},
        {"alarm messages", "alertmessage.db", "alert_message_data_table", alertPrivateRoundTrip},
        {"device-log and service messages", "alertmessage.db", "alert_message_data_table",
         alertCloudRoundTrip},
        {"download list", "downloadlist.db", "ZORVADOWNLOADLIST", downloadRoundTrip},
    };
    // Numbers the directories across both loops, so no two runs share a file: 6 cases with 6
    // payloads give inject0 to inject35, and the third payload of the second case gets inject8.
    int n = 0;
    for (const StoreCase& store : stores) {
        for (const std::string& pattern : kPayloads) {
            const std::string payload = payloadFor(pattern, store.table);
            const std::string path =
                testenv::makeTempDir("inject" + std::to_string(n++)) + "/" + store.file;
            // The file's tables exist before the write, so a dropped one would show.
            {
                // These live only in the inner block, so they are destroyed before the round trip
                // opens the file with a DAO of its own.
                ZorvaAccountDAO account;
                ZorvaCloudAccountDAO cloud;
                ZorvaLocalAlbumDAO album;
                ZorvaDownloadListDAO download;
                ZorvaAlertMessageDAO alert;
                if (std::string(store.file) == "account.db") {
                    ASSERT_EQ(0, account.Open(path.c_str()));
                    ASSERT_EQ(0, cloud.Open(path.c_str()));
                    ASSERT_EQ(0, album.Open(path.c_str()));
                } else if (std::string(store.file) == "downloadlist.db") {
                    ASSERT_EQ(0, download.Open(path.c_str()));
                } else {
                    ASSERT_EQ(0, alert.Open(path.c_str()));
                    // The flag is false for "alarm messages" and true for the device-log case,
                    // matching what each round trip passes for its own user.
                    ASSERT_EQ(0, alert.createAlertMsgTableForUser(
                                     "u", std::string(store.store) != "alarm messages"));
                }
            }
            store.roundTrip(path, payload);  // may add the tables of its own setup
            // Taken after the first pass, since that pass may add tables; from here on the schema
            // must not change.
            const std::string before = schema(path);
            store.roundTrip(path, payload);
            EXPECT_EQ(before, schema(path)) << store.store << " / " << payload;
            // A table dropped during the first pass could be absent from both snapshots, which
            // would then still be equal; this check catches that.
            EXPECT_NE(std::string::npos, before.find(store.table)) << store.store;
        }
    }
}

}  // namespace
