/*
 * Stores alert and service messages in SQLite. One alert table name serves two shapes, alarms for
 * private mode and device logs for cloud mode, and a single version row records the state of the
 * private shape. createAlertMsgTableForUser must run first, as it puts the shape of the mode in
 * place and keeps the other one under a tmp_ name. After that the writing methods run one prepared
 * statement per element through eachElement, while the reading methods turn each row into a record
 * in a callback. The caller picks methods and the deviceLog argument to suit the shape in place.
 */
#include "core/store/zorvaalertmessagedao.h"

#include <sqlite3.h>

#include <cstdlib>
#include <cstring>

#include "util/store/kxsqlitestatement.h"
#include "util/base/kxwlog.h"

// The same name stands for either shape, so the name alone does not tell which columns the table
// has.
const std::string ZorvaAlertMessageDAO::strCurrAlertTableName = "alert_message_data_table";
const std::string ZorvaAlertMessageDAO::strServiceTableName = "service_message_data_table";
const std::string ZorvaAlertMessageDAO::strVersionTableName = "message_data_versions_table";

namespace {

using Statement = KXSqliteStatement;

// Column lists and definitions as the files of every release carry them.
const std::string kInsertHead = " INSERT INTO ";
// Used to copy alarms of the earlier shape. The two columns missing here, IconId and AlarmContent,
// then take their defaults of -1 and an empty text.
const std::string kAlertColumnsV0 =
    " (MessageId, ProjectId, MessageTime, HasScreenWarnMark, HasReadMark, HasVideoMark, "
    "AlarmSourceId, AlarmObjectName, AlarmName, AlarmSourceType, SystemType, TriggerSourceType) ";
// Fourteen columns, filled by position: UpdateMessages must bind its values in this order and ask
// for the same number of placeholders.
const std::string kAlertColumnsV1 =
    " (MessageId, ProjectId, MessageTime, HasScreenWarnMark, HasReadMark, HasVideoMark, "
    "AlarmSourceId, AlarmObjectName, AlarmName, AlarmSourceType, SystemType, TriggerSourceType, "
    "IconId, AlarmContent) ";
// Thirteen columns, in the order in which UpdatePBMessages binds them.
const std::string kDeviceLogColumns =
    " (LogId, LogTime, MessageTime, HasScreenWarnMark, HasReadMark, HasVideoMark, MessageType, "
    "MessageSubType, ProjectId, DeviceId, DeviceName, DeviceType, ResourcesComp) ";
// Nine columns, in the order in which UpdateServiceMessages binds them.
const std::string kServiceColumns =
    " (LogId, LogTime, HasReadMark, RootProjectId, LogName, LogContent, LogType, LogSubType, "
    "CostId) ";
const std::string kVersionColumns = " (VerID, PriAlertMsgVer, PubAlertMsgVer, PubServiceMsgVer) ";

const std::string kVersionDefinition =
    " (  VerID INTEGER PRIMARY KEY,  PriAlertMsgVer INTEGER,  PubAlertMsgVer INTEGER,  "
    "PubServiceMsgVer INTEGER ); ";
// The key is the pair of message and project, so one MessageId may appear in several projects.
// Inserting a pair that is already there fails.
const std::string kPrivateDefinitionV1 =
    " (  MessageId INTEGER,  ProjectId TEXT,  MessageTime INTEGER,  HasScreenWarnMark INTEGER,  "
    "HasReadMark INTEGER,  HasVideoMark INTEGER,  AlarmSourceId TEXT,  AlarmObjectName TEXT,  "
    "AlarmName TEXT,  AlarmSourceType TEXT,  SystemType TEXT,  TriggerSourceType TEXT,  IconId "
    "INTEGER DEFAULT -1,  AlarmContent TEXT DEFAULT \"\",  PRIMARY KEY (MessageId, ProjectId) ); ";
const std::string kDeviceLogDefinition =
    " (  LogId INTEGER,  LogTime INTEGER,  MessageTime INTEGER,  HasScreenWarnMark INTEGER,  "
    "HasReadMark INTEGER,  HasVideoMark INTEGER,  MessageType INTEGER,  MessageSubType INTEGER,  "
    "ProjectId TEXT,  DeviceId TEXT,  DeviceName TEXT,  DeviceType TEXT,  ResourcesComp TEXT,  "
    "PRIMARY KEY (LogId, ProjectId) ); ";
const std::string kServiceDefinition =
    " (  LogId INTEGER,  LogTime INTEGER,  HasReadMark INTEGER,  RootProjectId TEXT,  LogName "
    "TEXT,  LogContent TEXT,  LogType TEXT,  LogSubType INTEGER,  CostId TEXT,  PRIMARY KEY "
    "(LogId, RootProjectId) ); ";

// With IF NOT EXISTS an existing table is left as it is, even when its columns differ from the
// definition. Success therefore says nothing about the shape, which has to be checked by column.
std::string createStatement(const std::string& table, const std::string& definition) {
    return "CREATE TABLE IF NOT EXISTS " + table + definition;
}

const std::string& alertTable() {
    return ZorvaAlertMessageDAO::strCurrAlertTableName;
}

// " VALUES ( ?1, ?2, ..., ?n) "
std::string placeholders(int count) {
    // The count must be at least 1, because the closing bracket is added with the last number. It
    // has to equal the number of columns listed before it in the statement.
    std::string text = " VALUES ( ";
    for (int i = 1; i <= count; ++i) {
        text += "?" + std::to_string(i);
        text += i < count ? ", " : ") ";
    }
    return text;
}

// Must be called right after the failed statement, since the next call on the connection replaces
// the error text.
void logCreateFailure(sqlite3* db, const char* version) {
    KXWLogPrint(ZORVA_ALERT_LOG_MODULE, 2,
                "ZorvaAlertMessageDAO:: createAlertMsgTableForUser(): [AlertMsg] CREATE TABLE err, "
                "Error: %s, Ver: %s \n",
                sqlite3_errmsg(db), version);
}

bool present(const char* value) {
    return value != nullptr && value[0] != '\0';
}

// The columns that tell the two shapes of the alert table apart, and the version-1 additions.
const char* const kAlarmColumnNames[] = {
    "MessageId",   "ProjectId",       "MessageTime",   "HasScreenWarnMark",
    "HasReadMark", "HasVideoMark",    "AlarmSourceId", "AlarmObjectName",
    "AlarmName",   "AlarmSourceType", "SystemType",    "TriggerSourceType"};
// Checked apart from the twelve older names, so that an alarm table of the earlier shape can be
// recognised and completed.
const char* const kAlarmColumnNamesV1[] = {"IconId", "AlarmContent"};
const char* const kDeviceLogColumnNames[] = {
    "LogId",        "LogTime",     "MessageTime",    "HasScreenWarnMark", "HasReadMark",
    "HasVideoMark", "MessageType", "MessageSubType", "ProjectId",         "DeviceId",
    "DeviceName",   "DeviceType",  "ResourcesComp"};

// Whether the connection (whose lock the caller holds) has a table of that name.
bool tableIn(sqlite3* db, const std::string& name) {
    // Works on the connection it is given and takes no lock, so it can be used inside a
    // transaction, where TableExists would go through Locked again.
    Statement st(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?1");
    return st.ok() && st.text(1, name.c_str()) && st.step() == SQLITE_ROW &&
           sqlite3_column_int(st.get(), 0) > 0;
}

// Splits a private-mode device key at its first '+'; false without one.
bool splitDeviceKey(const std::string& key, std::string* sourceId, std::string* triggerType) {
    // Only the first '+' separates: "cam1+2+x" gives the source "cam1" and the trigger type "2+x".
    // Without a '+' both outputs stay untouched.
    const size_t plus = key.find('+');
    if (plus == std::string::npos) {
        return false;
    }
    *sourceId = key.substr(0, plus);
    *triggerType = key.substr(plus + 1);
    return true;
}

// The cast is unchecked: Record must be the element type of the vector that the calling query put
// into the context.
template <typename Record>
std::vector<Record>* destinationOf(void* context) {
    return static_cast<std::vector<Record>*>(static_cast<ZorvaDAOContext*>(context)->destination);
}

}  // namespace

// Works in two stages: the version table and its row come first, then the alert table is brought
// to the shape of the mode. The account is only tested for being empty; it does not enter any
// statement. Calling this again with the same mode finds the right shape and changes nothing, and
// a change of mode exchanges the tables without dropping rows of the other mode.
int ZorvaAlertMessageDAO::createAlertMsgTableForUser(const char* account, bool cloudMode) {
    if (!present(account)) {
        KXWLogPrint(ZORVA_ALERT_LOG_MODULE, 2,
                    "ZorvaAlertMessageDAO:: createAlertMsgTableForUser(): input param err \n");
        return -1;
    }
    // Asked before anything is created, so the branches below act on the state in which the file
    // was found.
    const bool alertExists = TableExists(strCurrAlertTableName.c_str());
    const bool serviceExists = TableExists(strServiceTableName.c_str());
    const bool versionExists = TableExists(strVersionTableName.c_str());

    // Stays 0 when there is no version table yet or its row cannot be read, which is treated like
    // a file without a private table in place.
    int storedPrivateVersion = 0;
    if (versionExists) {
        int versions[3] = {0, 0, 0};
        if (GetDataTableVersionInfo(versions) == 0) {
            // The callback puts PriAlertMsgVer in the last of the three places.
            storedPrivateVersion = versions[2];
        }
    } else {
        bool createFailed = false;
        // The table and its single row are made in one transaction. A table left without its row
        // would later be found as existing, and the UPDATE statements below would then match
        // nothing.
        const int rc = Migrate([&](sqlite3* db) {
            if (RunText(db, createStatement(strVersionTableName, kVersionDefinition).c_str()) !=
                0) {
                // Tells the code after the transaction that the reason has been logged already, so
                // that the message about the insert is not added to it.
                createFailed = true;
                KXWLogPrint(ZORVA_ALERT_LOG_MODULE, 2,
                            "ZorvaAlertMessageDAO:: createAlertMsgTableForUser(): [Create Data "
                            "Version Table] err, Error: %s \n",
                            sqlite3_errmsg(db));
                return -1;
            }
            const std::string insert =
                kInsertHead + strVersionTableName + kVersionColumns + placeholders(4);
            // All three versions start at 0; the private one is raised once a private table is
            // really in place.
            return Run(db, insert.c_str(), [](Statement& st) {
                return st.integer(1, ZORVA_ALERT_VERSION_ROW_ID) && st.integer(2, 0) &&
                       st.integer(3, 0) && st.integer(4, 0);
            });
        });
        if (rc != 0) {
            if (!createFailed) {
                KXWLogPrint(ZORVA_ALERT_LOG_MODULE, 2,
                            "ZorvaAlertMessageDAO:: createAlertMsgTableForUser(): [Insert into "
                            "Version Table Failed] \n");
            }
            return -1;
        }
    }

    // Shared by the three private paths below: creating the table, bringing it back and migrating
    // it. Each runs it inside its own transaction, so the version changes only together with the
    // table.
    const std::string setPrivateVersion =
        " UPDATE " + strVersionTableName + " SET PriAlertMsgVer = ?1 WHERE VerID = ?2";
    auto bindPrivateVersion = [this](Statement& st) {
        return st.integer(1, iPriAlertMsgVer) && st.integer(2, ZORVA_ALERT_VERSION_ROW_ID);
    };

    // Looks only for the presence of the given columns; extra ones do not matter, so a table with
    // the two later alarm columns also passes the test for the twelve older ones. It uses the
    // connection of the running transaction.
    const auto hasAll = [](sqlite3* db, const std::string& table, const auto& columns) {
        for (const char* column : columns) {
            if (!HasColumn(db, table.c_str(), column)) {
                return false;
            }
        }
        return true;
    };
    const std::string tmpTable = "tmp_" + alertTable();
    // The third name a swap of the alert table and the tmp_ table passes through.
    const std::string swapTable = "swap_" + alertTable();

    if (cloudMode) {
        // A failed step makes the final result -1 but does not keep the remaining steps from being
        // tried.
        int result = 0;
        // A file without an alert table gets the device-log shape directly. Nothing has to be put
        // aside, and the version row, which speaks of the private table, stays as it is.
        if (!alertExists &&
            LockedForWrite([&](sqlite3* db) {
                if (RunText(db, createStatement(alertTable(), kDeviceLogDefinition).c_str()) != 0) {
                    logCreateFailure(db, "[publicMsgSQLRequestVer0]");
                    return -1;
                }
                return 0;
            }) != 0) {
            result = -1;
        }
        // A private sign-in of the same account left its alarm table under the alert table's
        // name, where no device-log row fits. The alarms go aside under the tmp_ name (the
        // device-log rows a private sign-in put there come back in their place) and the version
        // row says that no private table is in place, so the next private sign-in brings the
        // alarms back. One transaction: all of it or nothing.
        bool movedAside = false;
        if (alertExists &&
            Migrate([&](sqlite3* db) {
                // The table already has the cloud shape, as at a second cloud sign-in in a row, so
                // nothing is moved.
                if (hasAll(db, alertTable(), kDeviceLogColumnNames)) {
                    return 0;
                }
                // True when an earlier private sign-in parked device-log rows under the tmp_ name.
                // They then become the alert table again, instead of a new empty table being
                // created.
                const bool logsAside = hasAll(db, tmpTable, kDeviceLogColumnNames);
                // The tmp_ name is taken by a table of another shape. Renaming onto it is
                // impossible and dropping it would lose its rows, so the step gives up and leaves
                // both tables as they are.
                if (!logsAside && tableIn(db, tmpTable)) {
                    KXWLogPrint(ZORVA_ALERT_LOG_MODULE, 2,
                                "ZorvaAlertMessageDAO:: createAlertMsgTableForUser(): [AlertMsg] "
                                "alert table without device-log columns and %s taken, device "
                                "logs not stored \n",
                                tmpTable.c_str());
                    return -1;
                }
                // SQLite cannot rename a table to a name in use. An exchange therefore takes three
                // steps: alert to swap_, tmp_ to alert, swap_ to tmp_. With no logs aside one
                // rename to tmp_ is enough, and the alert name is free for a new table.
                const std::string aside = " ALTER TABLE " + alertTable() + " RENAME TO " +
                                          (logsAside ? swapTable : tmpTable);
                const std::string back = " ALTER TABLE " + tmpTable + " RENAME TO " + alertTable();
                const std::string parked = " ALTER TABLE " + swapTable + " RENAME TO " + tmpTable;
                // The 0 leads the next private sign-in into the branch for stored version 0, which
                // looks for the alarms under the tmp_ name. With the old version left in place
                // that branch would be skipped and the alarms would stay aside.
                const std::string noPrivate =
                    " UPDATE " + strVersionTableName + " SET PriAlertMsgVer = 0 WHERE VerID = ?1";
                // The chain stops at the first statement that fails, and the order matters: the
                // alert name must be free before a table is renamed or created under it.
                if (RunText(db, aside.c_str()) != 0 ||
                    (logsAside
                         ? RunText(db, back.c_str()) != 0 || RunText(db, parked.c_str()) != 0
                         : RunText(db,
                                   createStatement(alertTable(), kDeviceLogDefinition).c_str()) !=
                               0) ||
                    Run(db, noPrivate.c_str(), [](Statement& st) {
                        return st.integer(1, ZORVA_ALERT_VERSION_ROW_ID);
                    }) != 0) {
                    KXWLogPrint(ZORVA_ALERT_LOG_MODULE, 2,
                                "ZorvaAlertMessageDAO:: createAlertMsgTableForUser(): [AlertMsg] "
                                "alarm table not put aside, Error: %s \n",
                                sqlite3_errmsg(db));
                    return -1;
                }
                movedAside = true;
                return 0;
            }) != 0) {
            result = -1;
        }
        if (movedAside) {
            KXWLogPrint(ZORVA_ALERT_LOG_MODULE, 2,
                        "ZorvaAlertMessageDAO:: createAlertMsgTableForUser(): [AlertMsg] alarm "
                        "table kept as %s, device-log table in place \n",
                        tmpTable.c_str());
        }
        // The service table does not depend on the shape of the alert table. This is the one place
        // that creates it, so a file used only in private mode has none.
        if (!serviceExists &&
            LockedForWrite([&](sqlite3* db) {
                if (RunText(db, createStatement(strServiceTableName, kServiceDefinition).c_str()) !=
                    0) {
                    logCreateFailure(db, "[serviceMsgSQLRequestVer0]");
                    return -1;
                }
                return 0;
            }) != 0) {
            result = -1;
        }
        if (result == 0) {
            KXWLogPrint(ZORVA_ALERT_LOG_MODULE, 3,
                        "ZorvaAlertMessageDAO:: createAlertMsgTableForUser(): Succeed :) !\n");
        }
        return result;
    }

    if (!alertExists) {
        // The new table and its version change together: a file never claims a shape it lacks.
        bool created = false;
        // A new private table is made in its current shape with all fourteen columns, so no later
        // migration is needed for it.
        const int rc = Migrate([&](sqlite3* db) {
            if (RunText(db, createStatement(alertTable(), kPrivateDefinitionV1).c_str()) != 0) {
                logCreateFailure(db, "[privateMsgSQLRequestVer1]");
                return -1;
            }
            created = true;
            if (Run(db, setPrivateVersion.c_str(), bindPrivateVersion) != 0) {
                KXWLogPrint(ZORVA_ALERT_LOG_MODULE, 2,
                            "ZorvaAlertMessageDAO:: createAlertMsgTableForUser(): [AlertMsg] "
                            "Update Version TABLE err, Error: %s \n",
                            sqlite3_errmsg(db));
                return -1;
            }
            return 0;
        });
        if (rc != 0 && created) {
            return -1;
        }
    } else if (storedPrivateVersion == 0 && iPriAlertMsgVer == 1) {
        // The alarms a cloud sign-in put aside come back, and its device-log rows go aside in
        // their place, in one transaction. Alarms of the earlier shape get the two later
        // columns with their defaults, as the copy of a migration would give them.
        bool swappedBack = false;
        // First of two ways to get a private table when one of another kind or age is in place. It
        // leaves swappedBack false when there is nothing to bring back, and the code after it then
        // goes on to the migration.
        const int swapped = Migrate([&](sqlite3* db) {
            // Moves tables only if the alert table is not an alarm table and the one aside is. In
            // any other combination a swap would put the wrong rows under the alert name.
            if (hasAll(db, alertTable(), kAlarmColumnNames) ||
                !hasAll(db, tmpTable, kAlarmColumnNames)) {
                return 0;
            }
            // True as soon as one of the two later columns is missing.
            const bool earlierShape = !hasAll(db, tmpTable, kAlarmColumnNamesV1);
            const std::string aside = " ALTER TABLE " + alertTable() + " RENAME TO " + swapTable;
            const std::string back = " ALTER TABLE " + tmpTable + " RENAME TO " + alertTable();
            const std::string parked = " ALTER TABLE " + swapTable + " RENAME TO " + tmpTable;
            const std::string addIcon =
                " ALTER TABLE " + alertTable() + " ADD COLUMN IconId INTEGER DEFAULT -1";
            const std::string addContent =
                " ALTER TABLE " + alertTable() + " ADD COLUMN AlarmContent TEXT DEFAULT ''";
            // The renames come before the added columns, because the ALTER texts name the alert
            // table: only after the exchange is that the alarm table. The version is set last, so
            // the next private sign-in skips this whole branch.
            if (RunText(db, aside.c_str()) != 0 || RunText(db, back.c_str()) != 0 ||
                RunText(db, parked.c_str()) != 0 ||
                (earlierShape &&
                 (RunText(db, addIcon.c_str()) != 0 || RunText(db, addContent.c_str()) != 0)) ||
                Run(db, setPrivateVersion.c_str(), bindPrivateVersion) != 0) {
                KXWLogPrint(ZORVA_ALERT_LOG_MODULE, 2,
                            "ZorvaAlertMessageDAO:: createAlertMsgTableForUser(): [AlertMsg] "
                            "alarm table not brought back, Error: %s \n",
                            sqlite3_errmsg(db));
                return -1;
            }
            swappedBack = true;
            return 0;
        });
        if (swapped != 0) {
            return -1;
        }
        // The table that came back has its rows, its columns and its version, so the migration
        // below must not run on it.
        if (swappedBack) {
            KXWLogPrint(ZORVA_ALERT_LOG_MODULE, 3,
                        "ZorvaAlertMessageDAO:: createAlertMsgTableForUser(): Succeed :) !\n");
            return 0;
        }
        if (TableExists(tmpTable.c_str())) {
            // An earlier move left its table aside: the name is taken, so the private table is
            // used as it is and the rows put aside stay untouched.
            KXWLogPrint(ZORVA_ALERT_LOG_MODULE, 2,
                        "ZorvaAlertMessageDAO:: createAlertMsgTableForUser(): [AlertMsg] %s "
                        "exists, alert table left as it is \n",
                        tmpTable.c_str());
            return 0;
        }
        // Rename, create, copy, drop and the version change are one transaction. Only a table
        // with the earlier alarm columns is copied; one of another shape (the device-log table
        // of a cloud sign-in) cannot become alarms, so it stays aside whole under the tmp_ name
        // and the private table starts empty.
        bool alarmShape = true;
        const int rc = Migrate([&](sqlite3* db) {
            // Determined inside the transaction, on the table that is about to be renamed;
            // afterwards the alert name belongs to the new table. It is kept outside the lambda
            // for the log line further down.
            alarmShape = hasAll(db, alertTable(), kAlarmColumnNames);
            const std::string rename = " ALTER TABLE " + alertTable() + " RENAME TO " + tmpTable;
            // Both sides name their columns, so the order in the old table does not matter. IconId
            // and AlarmContent are not named and get -1 and an empty text.
            const std::string copy =
                kInsertHead + alertTable() + kAlertColumnsV0 +
                " SELECT MessageId, ProjectId, MessageTime, HasScreenWarnMark, HasReadMark, "
                "HasVideoMark, AlarmSourceId, AlarmObjectName, AlarmName, AlarmSourceType, "
                "SystemType, TriggerSourceType FROM " +
                tmpTable;
            const std::string drop = " DROP TABLE " + tmpTable;
            // Renaming first frees the name for the new table, and the old one is dropped only
            // after its rows are copied. When the shape is not that of alarms, copy and drop are
            // both skipped and the old table remains under the tmp_ name.
            if (RunText(db, rename.c_str()) != 0 ||
                RunText(db, createStatement(alertTable(), kPrivateDefinitionV1).c_str()) != 0 ||
                (alarmShape &&
                 (RunText(db, copy.c_str()) != 0 || RunText(db, drop.c_str()) != 0)) ||
                Run(db, setPrivateVersion.c_str(), bindPrivateVersion) != 0) {
                KXWLogPrint(ZORVA_ALERT_LOG_MODULE, 2,
                            "ZorvaAlertMessageDAO:: createAlertMsgTableForUser(): [AlertMsg] "
                            "migration to version 1 rolled back, Error: %s \n",
                            sqlite3_errmsg(db));
                return -1;
            }
            return 0;
        });
        if (rc != 0) {
            // Nothing was moved; the old table stays as it was and can be tried again.
            return -1;
        }
        // Not a failure: the private table is ready for use, only the earlier rows stay under the
        // other name.
        if (!alarmShape) {
            KXWLogPrint(ZORVA_ALERT_LOG_MODULE, 2,
                        "ZorvaAlertMessageDAO:: createAlertMsgTableForUser(): [AlertMsg] alert "
                        "table without alarm columns kept as %s, private table created empty \n",
                        tmpTable.c_str());
        }
    }
    // Also reached when the table exists and the stored version is not 0, in which case nothing
    // has been changed.
    KXWLogPrint(ZORVA_ALERT_LOG_MODULE, 3,
                "ZorvaAlertMessageDAO:: createAlertMsgTableForUser(): Succeed :) !\n");
    return 0;
}

// Tries both drops even if the first one fails, and reports -1 if either did. The statements have
// no IF EXISTS, so a table that is not there counts as a failure. The version table stays.
// createAlertMsgTableForUser has to run again before messages can be stored or read.
int ZorvaAlertMessageDAO::Clear() {
    return LockedForWrite([](sqlite3* db) {
        int result = 0;
        if (RunText(db, ("DROP TABLE " + alertTable()).c_str()) != 0) {
            KXWLogPrint(
                ZORVA_ALERT_LOG_MODULE, 2,
                "ZorvaAlertMessageDAO::  [AlertMsg] Clear(): DROP TABLE error, Error: %s \n",
                sqlite3_errmsg(db));
            result = -1;
        }
        if (RunText(db, ("DROP TABLE " + strServiceTableName).c_str()) != 0) {
            KXWLogPrint(ZORVA_ALERT_LOG_MODULE, 2,
                        "ZorvaAlertMessageDAO::  [ServiceMsg] Clear(): DROP TABLE error, Error: "
                        "%s \n",
                        sqlite3_errmsg(db));
            result = -1;
        }
        return result;
    });
}

// Gives false both for a missing table and for a query that failed; a caller cannot tell the two
// apart. It goes through Locked itself, so code that already holds the connection uses tableIn
// instead.
bool ZorvaAlertMessageDAO::TableExists(const char* name) {
    if (name == nullptr) {
        return false;
    }
    int count = 0;
    const int rc = Locked([&](sqlite3* db) {
        Statement st(db, "SELECT COUNT(*) FROM sqlite_master where type = 'table' and name = ?1");
        // COUNT(*) yields exactly one row, even for no match, so any other outcome of the step is
        // an error.
        if (!st.text(1, name) || st.step() != SQLITE_ROW) {
            return -1;
        }
        count = sqlite3_column_int(st.get(), 0);
        return 0;
    });
    return rc == 0 && count > 0;
}

// Fills three places in the order service, cloud alerts, private alerts. Places without a value in
// the row are not written, so the caller sets them beforehand, as createAlertMsgTableForUser does
// with zeros.
int ZorvaAlertMessageDAO::GetDataTableVersionInfo(int out[3]) {
    if (out == nullptr) {
        return -1;
    }
    ZorvaDAOContext context{out, nullptr, 0};
    const std::string sql = "SELECT * FROM " + strVersionTableName + " WHERE VerID = ?1";
    return Query(
        sql.c_str(), [](Statement& st) { return st.integer(1, ZORVA_ALERT_VERSION_ROW_ID); },
        ZorvaGetDataTableVersionInfoCallback, &context);
}

// Appends the alarms to the vector, oldest first, without emptying it. Meant for the alarm shape:
// on a device-log table the query would still run, since MessageTime exists in both, but only the
// shared columns would be filled.
int ZorvaAlertMessageDAO::GetMessages(std::vector<AlertMessage>* out) {
    if (out == nullptr) {
        return -1;
    }
    ZorvaDAOContext context{out, nullptr, 0};
    const std::string sql = "SELECT * FROM " + alertTable() + " ORDER BY MessageTime ASC ";
    return Query(sql.c_str(), nullptr, ZorvaGetMessageCallback, &context);
}

// Sorts by LogTime, a column that only the device-log shape has, so on an alarm table the
// statement cannot be prepared.
int ZorvaAlertMessageDAO::GetPBMessages(std::vector<AlertMessagePB>* out) {
    if (out == nullptr) {
        return -1;
    }
    ZorvaDAOContext context{out, nullptr, 0};
    const std::string sql = "SELECT * FROM " + alertTable() + " ORDER BY LogTime ASC ";
    return Query(sql.c_str(), nullptr, ZorvaGetPBMessageCallback, &context);
}

// Needs the service table, which comes into being with a cloud sign-in.
int ZorvaAlertMessageDAO::GetServiceMessages(std::vector<ServiceMessage>* out) {
    if (out == nullptr) {
        return -1;
    }
    ZorvaDAOContext context{out, nullptr, 0};
    const std::string sql = "SELECT * FROM " + strServiceTableName + " ORDER BY LogTime ASC ";
    return Query(sql.c_str(), nullptr, ZorvaGetServiceMessageCallback, &context);
}

namespace {

// One prepared statement run for every element in one write; a failed element is logged by
// `onFailure` (when given) and makes the result -1.
template <typename Items, typename Bind, typename OnFailure>
int eachElement(sqlite3* db, const std::string& sql, const Items& items, Bind bind,
                OnFailure onFailure) {
    // Compiled once for the whole batch; each element only resets it and binds anew.
    Statement st(db, sql.c_str());
    if (!st.ok()) {
        // With nothing to write, a statement that cannot be prepared, for example because the
        // table is missing, still counts as success.
        return items.empty() ? 0 : -1;
    }
    int result = 0;
    // A failed element does not end the loop. The rest are still run, and the -1 set for it is not
    // taken back by later successes.
    for (const auto& item : items) {
        st.reset();
        int rc = bind(st, item) ? 0 : -1;
        if (rc == 0) {
            int step = st.step();
            // Steps past any rows the statement might return, since only SQLITE_DONE shows that it
            // ran to its end.
            while (step == SQLITE_ROW) {
                step = st.step();
            }
            rc = step == SQLITE_DONE ? 0 : -1;
        }
        if (rc != 0) {
            result = -1;
            // The error text is fetched before the reset below. When the binding was refused
            // without SQLite being asked, as for a malformed device key, the text does not
            // describe the cause, so the handler has to supply its own.
            onFailure(item, sqlite3_errmsg(db));
        }
        // Ends the run of this element, so that the statement is not left active while the next
        // one is prepared or the write is finished.
        sqlite3_reset(st.get());
    }
    return result;
}

auto noLog = [](const auto&, const char*) {};

}  // namespace

// A plain INSERT, not a replacement: a message whose MessageId and ProjectId are already stored
// fails, the old row stays and the result becomes -1. The other messages of the batch are still
// tried. Needs the alarm shape with all fourteen columns.
int ZorvaAlertMessageDAO::UpdateMessages(const std::vector<AlertMessage>& messages) {
    if (strCurrAlertTableName.empty()) {
        KXWLogPrint(ZORVA_ALERT_LOG_MODULE, 2,
                    "ZorvaAlertMessageDAO::  UpdateMessages(): table is EMPTY!, "
                    "ZorvaAlertMessageDAO::strCurrAlertTableName is EMPTY !");
        return -1;
    }
    const std::string sql = kInsertHead + alertTable() + kAlertColumnsV1 + placeholders(14);
    return Write([&](sqlite3* db) {
        return eachElement(
            db, sql, messages,
            [](Statement& st, const AlertMessage& m) {
                // The numbers follow kAlertColumnsV1, so a column added there needs its binding
                // here and a higher placeholder count. The texts belong to the message in the
                // caller's vector and outlive the step.
                return st.integer(1, m.MessageId) && st.text(2, m.ProjectId.c_str()) &&
                       st.integer(3, m.MessageTime) && st.integer(4, m.HasScreenWarnMark) &&
                       st.integer(5, m.HasReadMark) && st.integer(6, m.HasVideoMark) &&
                       st.text(7, m.AlarmSourceId.c_str()) &&
                       st.text(8, m.AlarmObjectName.c_str()) && st.text(9, m.AlarmName.c_str()) &&
                       st.text(10, m.AlarmSourceType.c_str()) &&
                       st.text(11, m.SystemType.c_str()) &&
                       st.text(12, m.TriggerSourceType.c_str()) && st.integer(13, m.IconId) &&
                       st.text(14, m.AlarmContent.c_str());
            },
            noLog);
    });
}

// The cloud counterpart of UpdateMessages, with the same handling of duplicates; here the key is
// LogId with ProjectId. The statement names device-log columns, so it cannot be prepared on an
// alarm table.
int ZorvaAlertMessageDAO::UpdatePBMessages(const std::vector<AlertMessagePB>& messages) {
    if (strCurrAlertTableName.empty()) {
        KXWLogPrint(ZORVA_ALERT_LOG_MODULE, 2,
                    "ZorvaAlertMessageDAO::  UpdatePBMessages(): "
                    "ZorvaAlertMessageDAO::strCurrAlertTableName EMPTY!");
        return -1;
    }
    const std::string sql = kInsertHead + alertTable() + kDeviceLogColumns + placeholders(13);
    return Write([&](sqlite3* db) {
        return eachElement(
            db, sql, messages,
            [](Statement& st, const AlertMessagePB& m) {
                // Bound without a copy: it stays as it is until the next element's binding.
                thread_local std::string resources;
                // A plain local would be gone when this lambda returns, yet the statement is
                // stepped only after that. Being thread_local, the text lives on, and each thread
                // that writes has its own.
                resources = JoinResources(m.Resources);
                return st.integer(1, m.LogId) && st.integer(2, m.LogTime) &&
                       st.integer(3, m.MessageTime) && st.integer(4, m.HasScreenWarnMark) &&
                       st.integer(5, m.HasReadMark) && st.integer(6, m.HasVideoMark) &&
                       st.integer(7, m.MessageType) && st.integer(8, m.MessageSubType) &&
                       st.text(9, m.ProjectId.c_str()) && st.text(10, m.DeviceId.c_str()) &&
                       st.text(11, m.DeviceName.c_str()) && st.text(12, m.DeviceType.c_str()) &&
                       st.text(13, resources.c_str());
            },
            noLog);
    });
}

// A log that is already stored under the same LogId and RootProjectId fails and makes the result
// -1, while the remaining ones are still inserted.
int ZorvaAlertMessageDAO::UpdateServiceMessages(const std::vector<ServiceMessage>& messages) {
    const std::string sql = kInsertHead + strServiceTableName + kServiceColumns + placeholders(9);
    return Write([&](sqlite3* db) {
        return eachElement(
            db, sql, messages,
            [](Statement& st, const ServiceMessage& m) {
                return st.integer(1, m.LogId) && st.integer(2, m.LogTime) &&
                       st.integer(3, m.HasReadMark) && st.text(4, m.RootProjectId.c_str()) &&
                       st.text(5, m.LogName.c_str()) && st.text(6, m.LogContent.c_str()) &&
                       st.text(7, m.LogType.c_str()) && st.integer(8, m.LogSubType) &&
                       st.text(9, m.CostId.c_str());
            },
            noLog);
    });
}

namespace {

// A by-device statement of either mode; the key texts are bound as text.
struct DeviceKey {
    // False for a private key that could not be split. Such an element stays in the list but is
    // refused when it is bound.
    bool valid = false;
    std::string first;   // device id, or alarm source id
    std::string second;  // trigger source type (private mode)
};

// Prepares the keys before the write starts. The result has one entry per key in the same order,
// invalid ones included, so that each of them is logged and counted as a failure. In device-log
// mode the whole key is the device id, and a '+' in it has no meaning.
std::vector<DeviceKey> deviceKeys(const std::vector<std::string>& keys, bool deviceLog) {
    std::vector<DeviceKey> out;
    out.reserve(keys.size());
    for (const std::string& key : keys) {
        DeviceKey k;
        if (deviceLog) {
            k.valid = true;
            k.first = key;
        } else {
            k.valid = splitDeviceKey(key, &k.first, &k.second);
            if (!k.valid) {
                k.first = key;  // only for the log line
            }
        }
        out.push_back(std::move(k));
    }
    return out;
}

}  // namespace

// The deviceLog argument must match the shape in place, since each of the two conditions names
// columns that the other shape lacks. A private key such as "src7+2" deletes the alarms whose
// source is "src7" and whose trigger type is "2".
int ZorvaAlertMessageDAO::DeleteMessagesByDevice(const std::vector<std::string>& keys,
                                                 bool deviceLog) {
    const std::string sql = " DELETE from " + alertTable() +
                            (deviceLog ? " WHERE DeviceId = ?1"
                                       : " WHERE AlarmSourceId = ?1 AND TriggerSourceType = ?2");
    const std::vector<DeviceKey> parsed = deviceKeys(keys, deviceLog);
    return Write([&](sqlite3* db) {
        return eachElement(
            db, sql, parsed,
            [deviceLog](Statement& st, const DeviceKey& k) {
                // An invalid key ends here before the statement is stepped, so nothing is deleted
                // for it.
                return k.valid && st.text(1, k.first.c_str()) &&
                       (deviceLog || st.text(2, k.second.c_str()));
            },
            [deviceLog](const DeviceKey& k, const char* error) {
                // In device-log mode the line leaves out the device id. For a key without '+' the
                // reason is given in words, because SQLite has no error to report in that case.
                KXWLogPrint(ZORVA_ALERT_LOG_MODULE, 2,
                            "ZorvaAlertMessageDAO::  DeleteMessagesByDevice(): DevID: %s \n, "
                            "sqlite iRet: %d, Error: %s \n",
                            deviceLog ? "" : k.first.c_str(), -1,
                            k.valid ? error : "device key without '+'");
            });
    });
}

// Matches on the id alone. As the key also contains the project, a number used in several projects
// is deleted in all of them.
int ZorvaAlertMessageDAO::DeleteMessagesById(const std::vector<int64_t>& ids, bool deviceLog) {
    const std::string sql = " DELETE from " + alertTable() +
                            (deviceLog ? " WHERE LogId = ?1" : " WHERE MessageId = ?1");
    return Write([&](sqlite3* db) {
        return eachElement(
            db, sql, ids, [](Statement& st, int64_t id) { return st.integer(1, id); },
            [](int64_t id, const char* error) {
                KXWLogPrint(ZORVA_ALERT_LOG_MODULE, 2,
                            "ZorvaAlertMessageDAO::  DeleteMessagesById(): msgID: %lld \n, sqlite "
                            "iRet: %d, Error: %s \n",
                            static_cast<long long>(id), -1, error);
            });
    });
}

// Goes by LogId alone too, whatever the RootProjectId of the row is.
int ZorvaAlertMessageDAO::DeleteServiceMessagesById(const std::vector<int64_t>& ids) {
    const std::string sql = " DELETE from " + strServiceTableName + " WHERE LogId = ?1";
    return Write([&](sqlite3* db) {
        return eachElement(
            db, sql, ids, [](Statement& st, int64_t id) { return st.integer(1, id); },
            [](int64_t id, const char* error) {
                KXWLogPrint(ZORVA_ALERT_LOG_MODULE, 2,
                            "ZorvaAlertMessageDAO:: DeleteServiceMessagesById():  msgID: %lld \n, "
                            "sqlite iRet: %d, Error: %s \n",
                            static_cast<long long>(id), -1, error);
            });
    });
}

// Sets or clears the read mark on all rows of the given devices. Keys are split and checked as in
// DeleteMessagesByDevice, and an invalid one changes no row and makes the result -1.
int ZorvaAlertMessageDAO::UpdateDeviceMesageReadStatus(const std::vector<std::string>& keys,
                                                       bool read, bool deviceLog) {
    // The mark has the fixed number 3, so its binding is the same in both modes; in device-log
    // mode number 2 simply does not occur in the text.
    const std::string sql = " UPDATE " + alertTable() + " SET HasReadMark = ?3" +
                            (deviceLog ? " WHERE DeviceId = ?1"
                                       : " WHERE AlarmSourceId = ?1 AND TriggerSourceType = ?2");
    const std::vector<DeviceKey> parsed = deviceKeys(keys, deviceLog);
    return Write([&](sqlite3* db) {
        return eachElement(
            db, sql, parsed,
            [deviceLog, read](Statement& st, const DeviceKey& k) {
                return k.valid && st.text(1, k.first.c_str()) &&
                       (deviceLog || st.text(2, k.second.c_str())) && st.integer(3, read ? 1 : 0);
            },
            [deviceLog](const DeviceKey& k, const char* error) {
                KXWLogPrint(ZORVA_ALERT_LOG_MODULE, 2,
                            "ZorvaAlertMessageDAO::  UpdateDeviceMesageReadStatus(): updating "
                            "DeviceID: %s \n, sqlite iRet: %d, Error: %s \n",
                            deviceLog ? "" : k.first.c_str(), -1,
                            k.valid ? error : "device key without '+'");
            });
    });
}

// Unlike the deletion by id this also compares the project, so each id touches at most the one row
// that carries the full key. An id that matches nothing is not an SQL error.
int ZorvaAlertMessageDAO::UpdateMesageAsRead(const char* projectId, const std::vector<int64_t>& ids,
                                             bool read, bool deviceLog) {
    if (projectId == nullptr) {
        return -1;
    }
    const std::string sql = " UPDATE " + alertTable() + " SET HasReadMark = ?3" +
                            (deviceLog ? " WHERE LogId = ?1" : " WHERE MessageId = ?1") +
                            " AND ProjectId = ?2";
    return Write([&](sqlite3* db) {
        return eachElement(
            db, sql, ids,
            [projectId, read](Statement& st, int64_t id) {
                // projectId is the caller's pointer and is bound again for each id, so it must
                // stay valid until the method returns.
                return st.integer(1, id) && st.text(2, projectId) && st.integer(3, read ? 1 : 0);
            },
            [](int64_t id, const char* error) {
                KXWLogPrint(ZORVA_ALERT_LOG_MODULE, 2,
                            "ZorvaAlertMessageDAO::  UpdateMesageAsRead(): updating msgID: %lld "
                            "\n, sqlite iRet: %d, Error: %s \n",
                            static_cast<long long>(id), -1, error);
            });
    });
}

// Has no deviceLog argument because both shapes contain ProjectId and HasReadMark.
int ZorvaAlertMessageDAO::UpdateMesageReadStatusForProject(const char* projectId, bool read) {
    if (projectId == nullptr) {
        return -1;
    }
    const std::string sql =
        " UPDATE " + alertTable() + " SET HasReadMark = ?2 WHERE ProjectId = ?1";
    // A list of one element, so that the same loop does the stepping and the logging.
    const std::vector<std::string> one{projectId};
    return Write([&](sqlite3* db) {
        return eachElement(
            db, sql, one,
            [read](Statement& st, const std::string& project) {
                return st.text(1, project.c_str()) && st.integer(2, read ? 1 : 0);
            },
            [](const std::string& project, const char* error) {
                KXWLogPrint(ZORVA_ALERT_LOG_MODULE, 2,
                            "ZorvaAlertMessageDAO::  UpdateMesageReadStatusForProject(): updating "
                            "ProjID: %s \n, sqlite iRet: %d, Error: %s \n",
                            project.c_str(), -1, error);
            });
    });
}

// Uses LogId alone, so rows with the same number under different root projects are all marked.
int ZorvaAlertMessageDAO::UpdateServiceMesageReadStatus(const std::vector<int64_t>& ids,
                                                        bool read) {
    const std::string sql =
        " UPDATE " + strServiceTableName + " SET HasReadMark = ?2 WHERE LogId = ?1";
    return Write([&](sqlite3* db) {
        return eachElement(
            db, sql, ids,
            [read](Statement& st, int64_t id) {
                return st.integer(1, id) && st.integer(2, read ? 1 : 0);
            },
            [](int64_t id, const char* error) {
                KXWLogPrint(ZORVA_ALERT_LOG_MODULE, 2,
                            "ZorvaAlertMessageDAO::  UpdateServiceMesageReadStatus(): updating "
                            "msgID: %lld \n, sqlite iRet: %d, Error: %s \n",
                            static_cast<long long>(id), -1, error);
            });
    });
}

namespace {

// Text that does not begin with a number gives 0. The value must not be null; the callbacks check
// that before they call.
int64_t toInt64(const char* value) {
    return std::strtoll(value, nullptr, 10);
}

int32_t toInt32(const char* value) {
    return static_cast<int32_t>(std::strtol(value, nullptr, 10));
}

// Only values above 0 set a mark: "1" gives true, "0" and "-1" give false.
bool toMark(const char* value) {
    return toInt64(value) > 0;
}

}  // namespace

// Called once per row. Columns are matched by name, so their order in SELECT * does not matter,
// and an unknown name leaves the record as it is.
int ZorvaAlertMessageDAO::ZorvaGetMessageCallback(void* context, int columnCount, char** values,
                                                  char** names) {
    AlertMessage m;
    for (int i = 0; i < columnCount; ++i) {
        const char* v = values[i];
        const char* n = names[i];
        if (n == nullptr) {
            continue;
        }
        // NULL and empty texts are treated alike: the field keeps the value that a new
        // AlertMessage starts with. An empty AlarmContent therefore only causes a log line.
        if (!present(v)) {
            KXWLogPrint(ZORVA_ALERT_LOG_MODULE, 3,
                        "ZorvaAlertMessageDAO::  ZorvaGetMessageCallback(): pcColumnValues[%d] is "
                        "NOT valid !",
                        i);
            continue;
        }
        if (std::strcmp(n, "MessageId") == 0) {
            m.MessageId = toInt64(v);
        } else if (std::strcmp(n, "ProjectId") == 0) {
            m.ProjectId = v;
        } else if (std::strcmp(n, "MessageTime") == 0) {
            m.MessageTime = toInt64(v);
        } else if (std::strcmp(n, "HasScreenWarnMark") == 0) {
            m.HasScreenWarnMark = toMark(v);
        } else if (std::strcmp(n, "HasReadMark") == 0) {
            m.HasReadMark = toMark(v);
        } else if (std::strcmp(n, "HasVideoMark") == 0) {
            m.HasVideoMark = toMark(v);
        } else if (std::strcmp(n, "AlarmSourceId") == 0) {
            m.AlarmSourceId = v;
        } else if (std::strcmp(n, "AlarmObjectName") == 0) {
            m.AlarmObjectName = v;
        } else if (std::strcmp(n, "AlarmName") == 0) {
            m.AlarmName = v;
        } else if (std::strcmp(n, "AlarmSourceType") == 0) {
            m.AlarmSourceType = v;
        } else if (std::strcmp(n, "SystemType") == 0) {
            m.SystemType = v;
        } else if (std::strcmp(n, "TriggerSourceType") == 0) {
            m.TriggerSourceType = v;
        } else if (std::strcmp(n, "IconId") == 0) {
            m.IconId = toInt32(v);
        } else if (std::strcmp(n, "AlarmContent") == 0) {
            m.AlarmContent = v;
        }
    }
    // The row is added even if some of its columns were skipped, so the number of records equals
    // the number of rows read.
    destinationOf<AlertMessage>(context)->push_back(m);
    return 0;
}

// Same scheme as the alarm callback, for the device-log shape: match by name, skip NULL and empty
// values, append one record per row.
int ZorvaAlertMessageDAO::ZorvaGetPBMessageCallback(void* context, int columnCount, char** values,
                                                    char** names) {
    AlertMessagePB m;
    for (int i = 0; i < columnCount; ++i) {
        const char* v = values[i];
        const char* n = names[i];
        if (n == nullptr) {
            continue;
        }
        if (!present(v)) {
            KXWLogPrint(ZORVA_ALERT_LOG_MODULE, 3,
                        "ZorvaAlertMessageDAO::  ZorvaGetPBMessageCallback: pcColumnValues[%d] is "
                        "NOT valid !",
                        i);
            continue;
        }
        if (std::strcmp(n, "LogId") == 0) {
            m.LogId = toInt64(v);
        } else if (std::strcmp(n, "LogTime") == 0) {
            m.LogTime = toInt64(v);
        } else if (std::strcmp(n, "MessageTime") == 0) {
            m.MessageTime = toInt64(v);
        } else if (std::strcmp(n, "HasScreenWarnMark") == 0) {
            m.HasScreenWarnMark = toMark(v);
        } else if (std::strcmp(n, "HasReadMark") == 0) {
            m.HasReadMark = toMark(v);
        } else if (std::strcmp(n, "HasVideoMark") == 0) {
            m.HasVideoMark = toMark(v);
        } else if (std::strcmp(n, "MessageType") == 0) {
            m.MessageType = toInt32(v);
        } else if (std::strcmp(n, "MessageSubType") == 0) {
            m.MessageSubType = toInt32(v);
        } else if (std::strcmp(n, "ProjectId") == 0) {
            m.ProjectId = v;
        } else if (std::strcmp(n, "DeviceId") == 0) {
            m.DeviceId = v;
        } else if (std::strcmp(n, "DeviceName") == 0) {
            m.DeviceName = v;
        } else if (std::strcmp(n, "DeviceType") == 0) {
            m.DeviceType = v;
        } else if (std::strcmp(n, "ResourcesComp") == 0) {
            // Undoes the joining done in UpdatePBMessages. An empty column does not get this far,
            // and the list keeps its initial state.
            m.Resources = SplitResources(v);
        }
    }
    destinationOf<AlertMessagePB>(context)->push_back(m);
    return 0;
}

// Reads rows of the service table in the same way; only HasReadMark is turned into a flag here, as
// the table has no other marks.
int ZorvaAlertMessageDAO::ZorvaGetServiceMessageCallback(void* context, int columnCount,
                                                         char** values, char** names) {
    ServiceMessage m;
    for (int i = 0; i < columnCount; ++i) {
        const char* v = values[i];
        const char* n = names[i];
        if (n == nullptr) {
            continue;
        }
        if (!present(v)) {
            KXWLogPrint(ZORVA_ALERT_LOG_MODULE, 3,
                        "ZorvaAlertMessageDAO::  ZorvaGetServiceMessageCallback: "
                        "pcColumnValues[%d] is NOT valid !",
                        i);
            continue;
        }
        if (std::strcmp(n, "LogId") == 0) {
            m.LogId = toInt64(v);
        } else if (std::strcmp(n, "LogTime") == 0) {
            m.LogTime = toInt64(v);
        } else if (std::strcmp(n, "HasReadMark") == 0) {
            m.HasReadMark = toMark(v);
        } else if (std::strcmp(n, "RootProjectId") == 0) {
            m.RootProjectId = v;
        } else if (std::strcmp(n, "LogName") == 0) {
            m.LogName = v;
        } else if (std::strcmp(n, "LogContent") == 0) {
            m.LogContent = v;
        } else if (std::strcmp(n, "LogType") == 0) {
            m.LogType = v;
        } else if (std::strcmp(n, "LogSubType") == 0) {
            m.LogSubType = toInt32(v);
        } else if (std::strcmp(n, "CostId") == 0) {
            m.CostId = v;
        }
    }
    destinationOf<ServiceMessage>(context)->push_back(m);
    return 0;
}

int ZorvaAlertMessageDAO::ZorvaGetDataTableVersionInfoCallback(void* context, int columnCount,
                                                               char** values, char** names) {
    int* out = static_cast<int*>(static_cast<ZorvaDAOContext*>(context)->destination);
    for (int i = 0; i < columnCount; ++i) {
        const char* v = values[i];
        const char* n = names[i];
        // Only NULL is skipped here. An empty text goes on and is converted to 0.
        if (v == nullptr || n == nullptr) {
            KXWLogPrint(ZORVA_ALERT_LOG_MODULE, 3,
                        "ZorvaAlertMessageDAO::  ZorvaGetDataTableVersionInfoCallback: "
                        "pcColumnValues[%d] is NOT valid !",
                        i);
            continue;
        }
        // The places run opposite to the column order of the table: service first, private alerts
        // last. createAlertMsgTableForUser depends on the private version being in place 2.
        if (std::strcmp(n, "PubServiceMsgVer") == 0) {
            out[0] = toInt32(v);
        } else if (std::strcmp(n, "PubAlertMsgVer") == 0) {
            out[1] = toInt32(v);
        } else if (std::strcmp(n, "PriAlertMsgVer") == 0) {
            out[2] = toInt32(v);
        } else if (std::strcmp(n, "VerID") == 0) {
            KXWLogPrint(ZORVA_ALERT_LOG_MODULE, 3,
                        "ZorvaAlertMessageDAO::  ZorvaGetDataTableVersionInfoCallback: Item id "
                        "[%ld]",
                        static_cast<long>(toInt64(v)));
        } else {
            KXWLogPrint(ZORVA_ALERT_LOG_MODULE, 3,
                        "ZorvaAlertMessageDAO::  ZorvaGetDataTableVersionInfoCallback: Mismatch, "
                        "Should not get here !");
        }
    }
    return 0;
}

// Ends each item with '+', the last one included: "a", "" and "b" give "a+b+". Empty items are
// dropped, so their positions are lost. An item must not contain a '+' itself, or SplitResources
// would return it in pieces.
std::string ZorvaAlertMessageDAO::JoinResources(const std::vector<std::string>& resources) {
    std::string text;
    for (const std::string& r : resources) {
        if (!r.empty()) {
            text += r;
            text += '+';
        }
    }
    return text;
}

// Reads what JoinResources writes: "a+b+" gives "a" and "b". An item counts only once its '+' is
// found, so in "a+b" the "b" is not returned, and two '+' in a row give an empty item. Null gives
// an empty list.
std::vector<std::string> ZorvaAlertMessageDAO::SplitResources(const char* text) {
    std::vector<std::string> out;
    if (text == nullptr) {
        return out;
    }
    const char* start = text;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == '+') {
            // The length leaves out the '+', and the next item starts right after it.
            out.emplace_back(start, static_cast<size_t>(p - start));
            start = p + 1;
        }
    }
    return out;
}
