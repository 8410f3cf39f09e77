#pragma once

// Helpers of the alert-message manager's tests: records with the fields that matter, and a
// manager on a fresh context whose alertmessage.db is open for a private or a cloud user.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/alert/alertmessagemanager.h"
#include "core/app/context_fixture.h"
#include "core/store/zorvaalertmessagedao.h"

// Reads what no operation returns: the pull state of a project, the cost details, the DAO.
class AlertMessageManagerTestAccess {
public:
    // The project's pull state, or -1 when the project is not stored.
    static int pullState(AlertMessageManager& m, const std::string& projectId) {
        const auto it = m.mapAlertMsgs.find(projectId);
        return it == m.mapAlertMsgs.end() ? -1 : it->second.pullState;
    }
    static size_t alarmProjects(AlertMessageManager& m) { return m.mapAlertMsgs.size(); }
    static size_t devicesOf(AlertMessageManager& m, const std::string& projectId) {
        const auto it = m.mapAlertMsgs.find(projectId);
        return it == m.mapAlertMsgs.end() ? 0 : it->second.devices.size();
    }
    static size_t costDetails(AlertMessageManager& m) { return m.mapCostDetails.size(); }
    static size_t pbProjects(AlertMessageManager& m) { return m.mapPBMsgs.size(); }
    static size_t serviceRoots(AlertMessageManager& m) { return m.mapServiceMsgs.size(); }
    static bool daoOpen(AlertMessageManager& m) { return m.dao_ && m.dao_->IsOpen(); }
};

namespace alerttest {

inline AlertMessage alarm(const std::string& project, const std::string& source, int64_t time,
                          int64_t id, const std::string& object = "object", bool read = false) {
    return AlertMessage(3, id, time, false, read, false, project, source, object, "motion",
                        "camera", "sys", "t", "content");
}

inline AlertMessagePB deviceLog(const std::string& project, const std::string& device, int64_t time,
                                int64_t id, const std::string& name = "dev", bool read = false) {
    AlertMessagePB m;
    m.assign(id, time, time, 1, 3, false, read, false, project, device, name, "IPC", {});
    return m;
}

inline ServiceMessage service(const std::string& root, int64_t time, int64_t id) {
    ServiceMessage m;
    m.LogId = id;
    m.LogTime = time;
    m.RootProjectId = root;
    m.LogName = "name";
    return m;
}

// MessageTime:MessageId of each record, in order.
template <typename Record>
std::string keys(const std::vector<Record>& records) {
    std::string text;
    for (const Record& r : records) {
        text += (text.empty() ? "" : " ") + std::to_string(r.MessageTime) + ":" +
                std::to_string(r.MessageId);
    }
    return text;
}
inline std::string logKeys(const std::vector<AlertMessagePB>& records) {
    std::string text;
    for (const AlertMessagePB& r : records) {
        text +=
            (text.empty() ? "" : " ") + std::to_string(r.LogTime) + ":" + std::to_string(r.LogId);
    }
    return text;
}

// A manager serving a fresh context, with alertmessage.db open and the user's tables made.
class ManagerFixture : public testing::Test {
protected:
    void start(bool cloud) {
        if (cloud) {
            stores.account()->SetCloudLogin(1, "user", ZORVA_LOGIN_KIND_CLOUD);
        } else {
            stores.account()->SetPrivateLogin(1, "user");
        }
        manager.setContext(&stores.context);
        ASSERT_EQ(0, manager.initDatabase());
        ASSERT_EQ(0, manager.createTablesForUser("user"));
        dbPath = stores.dir + "/database/alertmessage.db";
    }

    coretest::ContextWithStores stores;
    AlertMessageManager manager;
    std::string dbPath;
};

}  // namespace alerttest
