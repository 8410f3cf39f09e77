/*
 * Test support that builds a working application context on disk and turns its asynchronous output
 * into values a test can compare. Constructing the fixture opens each store in a temporary folder,
 * hands it to the context, then registers a callback that copies messages into one list. That list
 * is shared between the callback and the waiting helpers, so both take the same mutex, and the
 * helpers poll it until the wanted message has come or time runs out. Separate helpers build and
 * print login-history entries and log window-controller calls as short strings.
 */
#pragma once

// A context with its stores open in a fresh data folder, as start-up leaves it: the app
// configuration on appconfig.db, the account context on account.db, the device list context and
// the project list cache on dev.db. The broadcasts and results that reach the event flinger are
// recorded.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/app/zorvaaccountcontext.h"
#include "core/app/zorvaappcontextinternal.h"
#include "core/app/zorvawindowcontrollerbase.h"
#include "core/store/zorvaappconfig.h"
#include "core/store/zorvabasedao.h"
#include "core/store/zorvadevicelistcontext.h"
#include "core/store/zorvaprojectlistcache.h"
#include "support/eventually.h"
#include "support/test_env.h"
#include "util/store/kxwdir.h"

namespace coretest {

// A history record of the account with the index given.
inline ZorvaAppLoginHistory_s* historyRecord(const char* account, int64_t index,
                                             const char* enterpriseCode = "") {
    // The braces zero the fields not set below. The caller receives a raw pointer and must delete
    // the record or pass it to an owner.
    auto* record = new ZorvaAppLoginHistory_s{};
    std::snprintf(record->Account, sizeof(record->Account), "%s", account);
    std::snprintf(record->EnterpriseCode, sizeof(record->EnterpriseCode), "%s", enterpriseCode);
    record->AccountIndex = index;
    return record;
}

// "A(0) B(1) …" of a history list.
inline std::string historyText(ZorvaAppLoginHistoryList* list) {
    std::string text;
    for (int32_t i = 0; i < list->Count(); ++i) {
        const ZorvaAppLoginHistory_s* e = list->Get(i);
        // The space goes before each entry but the first, so an empty list gives an empty string
        // and nothing trails the last entry.
        text += (text.empty() ? "" : " ") + std::string(e->Account) + "(" +
                std::to_string(e->AccountIndex) + ")";
    }
    return text;
}

// A window controller that records what the core tells it.
class RecordingController : public ZorvaWindowControllerBase {
public:
    void SetCloudLogin(int flag) override { calls.push_back("cloud " + std::to_string(flag)); }
    void SetStreamRestricted(int flag) override {
        calls.push_back("restricted " + std::to_string(flag));
    }
    void SetStreamRights(int mainStream, int subStream) override {
        calls.push_back("rights " + std::to_string(mainStream) + " " + std::to_string(subStream));
    }
    void StopAllPlayers() override { calls.push_back("stop"); }
    void CloseAllWindows(int clearStored) override {
        calls.push_back("close " + std::to_string(clearStored));
    }
    void PlayAllWindows() override { calls.push_back("play"); }
    void SetDecodeMode(int mode) override { calls.push_back("decode " + std::to_string(mode)); }
    void SetCallbacks(const ZorvaAuthenticationCallbacks& callbacks) override {
        // Only checkAuthentication decides the text; the other callbacks can be null without
        // changing it.
        calls.push_back(callbacks.checkAuthentication != nullptr ? "callbacks" : "no callbacks");
    }
    // Calls in the order they came, such as "cloud 1" then "stop". No lock guards it, so read it
    // only when no other thread can be calling the controller.
    std::vector<std::string> calls;
};

// An owned copy of a message, payload included, so it stays usable after the callback has
// returned.
struct Broadcast {
    int queue;
    int32_t id;
    int32_t code;
    int32_t value;
    int64_t value64;
    std::string data;  // the payload
};

class ContextWithStores {
public:
    ContextWithStores() : dir(testenv::makeTempDir("appctx")) {
        std::snprintf(context.GetDataPath(), ZORVA_PATH_SIZE, "%s", dir.c_str());
        const std::string database = dir + "/" + ZORVA_DATABASE_FOLDER;
        // The folder has to exist before the opens below, which put their database files in it.
        KXWMakeDirs(database.c_str());
        appConfigPath = database + "/" + ZORVA_DB_APPCONFIG;
        accountPath = database + "/" + ZORVA_DB_ACCOUNT;
        devPath = database + "/" + ZORVA_DB_DEVICE;

        auto config = std::make_unique<ZorvaAppConfig>();
        // EXPECT, because a constructor cannot use ASSERT: a failed open marks the test as failed,
        // yet construction goes on and the context still gets that store.
        EXPECT_EQ(0, ZorvaAppConfigOpen(appConfigPath.c_str(), config.get()));
        context.SetAppConfig(std::move(config));
        auto account = std::make_unique<ZorvaAccountContext>();
        EXPECT_EQ(0, account->Open(accountPath.c_str()));
        context.SetAccountContext(std::move(account));
        auto devices = std::make_unique<ZorvaDeviceListContext>();
        EXPECT_EQ(0, devices->Open(devPath.c_str()));
        context.SetDeviceListContext(std::move(devices));
        auto projects = std::make_unique<ZorvaProjectListCache>();
        // The same path as the device list context, so two store objects have dev.db open at once.
        EXPECT_EQ(0, projects->Open(devPath.c_str()));
        context.SetProjectListCache(std::move(projects));

        // The lambda captures nothing and reaches the fixture through the user pointer, so the
        // fixture must stay at this address while the context lives.
        context.GetEventFlinger()->SetCallbacks(
            [](int queueId, KXWMsg* msg, void* user) {
                auto* self = static_cast<ContextWithStores*>(user);
                std::lock_guard<std::mutex> guard(self->lock);
                // A negative length would become a huge size_t in the string below, so it counts
                // as an empty payload.
                const int length = msg->iDataLen > 0 ? msg->iDataLen : 0;
                self->seen.push_back({queueId, msg->iID, msg->iParam0, msg->iParam1, msg->llParam,
                                      std::string(KXWMsgData(msg), static_cast<size_t>(length))});
            },
            nullptr, nullptr, this);
    }
    ~ContextWithStores() = default;

    ZorvaAccountContext* account() { return context.GetAccountContext(); }
    KXNvram* store() { return &context.GetAppConfig()->store; }

    // The messages whose id carries the broadcast prefix, once `count` have arrived.
    std::vector<Broadcast> broadcasts(size_t count) {
        std::vector<Broadcast> found;
        testenv::eventually(
            [&] {
                // Each poll scans the whole list again; without the clear, earlier matches would
                // be added twice.
                found.clear();
                std::lock_guard<std::mutex> guard(lock);
                for (const Broadcast& b : seen) {
                    // The cast comes before the shift because such ids are negative as int32_t:
                    // 0xFF000003 gives 0xFF unsigned, while a signed shift would give -1 and never
                    // match.
                    if ((static_cast<uint32_t>(b.id) >> 24) == 0xFF) {
                        found.push_back(b);
                    }
                }
                return found.size() >= count;
            },
            10000);
        // Running out of time is no failure here: the result may hold fewer than `count` messages,
        // or more, so callers check the size before indexing.
        return found;
    }

    // The result of request `id` as the context broadcast it, once it has come (a failed
    // expectation and an empty result after 30 s).
    Broadcast broadcastOf(uint32_t id) {
        Broadcast found{};
        EXPECT_TRUE(testenv::eventually(
            [&] {
                std::lock_guard<std::mutex> guard(lock);
                for (const Broadcast& b : seen) {
                    if (b.id == static_cast<int32_t>(id)) {
                        found = b;
                        return true;
                    }
                }
                return false;
            },
            30000))
            << "no result of request " << id;
        return found;
    }

    std::string dir;
    std::string appConfigPath;
    std::string accountPath;
    std::string devPath;
    std::mutex lock;
    // Guarded by `lock`. Messages are only appended, so a wait can also be met by one that came
    // before it began.
    std::vector<Broadcast> seen;
    // Declared last so that it is destroyed first, while the mutex and list its callback uses
    // still exist.
    ZorvaAppContextInternal context;
};

}  // namespace coretest
