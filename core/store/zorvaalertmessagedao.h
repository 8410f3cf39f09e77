#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/store/zorvaalertmessages.h"
#include "core/store/zorvabasedao.h"

// Log module of the alert-message store.
constexpr int ZORVA_ALERT_LOG_MODULE = 13;
// Key of the one row of the version table.
constexpr int64_t ZORVA_ALERT_VERSION_ROW_ID = 20210625;

// The messages of the message centre in alertmessage.db, for whoever signed in last: the alarm
// messages of a private management server, or the device-log and service messages of a cloud
// login, which keep their device-log rows under the same alert table name.
//
// Every operation returns 0 on success and -1 on failure. Writes of a list run in one
// transaction; a failed element does not stop the others and makes the result -1. Ids and keys
// are bound as text and compared as text, whatever they hold.
class ZorvaAlertMessageDAO : public ZorvaBaseDAO {
public:
    static const std::string strCurrAlertTableName;  // "alert_message_data_table"
    static const std::string strServiceTableName;    // "service_message_data_table"
    static const std::string strVersionTableName;    // "message_data_versions_table"

    // Table versions this build expects: private alert table 1, device-log 0, service 0.
    int iPriAlertMsgVer = 1;
    int iPubAlertMsgVer = 0;
    int iPubServiceMsgVer = 0;

    // Prepares the tables after a sign-in (creates, or migrates an earlier private alert table
    // in one transaction that either completes or leaves the file as it was). -1 for an empty
    // account and for the failures that stop the preparation.
    int createAlertMsgTableForUser(const char* account, bool cloudMode);
    // Drops the alert and the service table; -1 when either drop failed (the other still runs).
    int Clear();
    bool TableExists(const char* name);
    // PubServiceMsgVer, PubAlertMsgVer, PriAlertMsgVer of the version row into out[0..2].
    int GetDataTableVersionInfo(int out[3]);

    int GetMessages(std::vector<AlertMessage>* out);
    int GetPBMessages(std::vector<AlertMessagePB>* out);
    int GetServiceMessages(std::vector<ServiceMessage>* out);

    // Plain inserts: a message whose key is stored already fails (the stored row stays).
    int UpdateMessages(const std::vector<AlertMessage>& messages);
    int UpdatePBMessages(const std::vector<AlertMessagePB>& messages);
    int UpdateServiceMessages(const std::vector<ServiceMessage>& messages);

    // Device keys: the device id in device-log mode; "<alarm source id>+<trigger source type>"
    // in private mode (a key without '+' matches nothing and counts as failed).
    int DeleteMessagesByDevice(const std::vector<std::string>& keys, bool deviceLog);
    int DeleteMessagesById(const std::vector<int64_t>& ids, bool deviceLog);
    int DeleteServiceMessagesById(const std::vector<int64_t>& ids);
    int UpdateDeviceMesageReadStatus(const std::vector<std::string>& keys, bool read,
                                     bool deviceLog);
    int UpdateMesageAsRead(const char* projectId, const std::vector<int64_t>& ids, bool read,
                           bool deviceLog);
    int UpdateMesageReadStatusForProject(const char* projectId, bool read);
    int UpdateServiceMesageReadStatus(const std::vector<int64_t>& ids, bool read);

    static int ZorvaGetMessageCallback(void* context, int columnCount, char** values, char** names);
    static int ZorvaGetPBMessageCallback(void* context, int columnCount, char** values,
                                         char** names);
    static int ZorvaGetServiceMessageCallback(void* context, int columnCount, char** values,
                                              char** names);
    static int ZorvaGetDataTableVersionInfoCallback(void* context, int columnCount, char** values,
                                                    char** names);

    // The stored form of a resource list: each non-empty element followed by '+'.
    static std::string JoinResources(const std::vector<std::string>& resources);
    // Every piece that ends in '+' is one element; text after the last '+' is dropped.
    static std::vector<std::string> SplitResources(const char* text);
};
