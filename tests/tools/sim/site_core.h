#pragma once

// A real core made through the application API on a fresh data folder, pointed at a simulated
// site: its private server address set to the site's HTTPS port and, when asked, the site's
// certificate trusted by its fingerprint. The results the core posts on queue 0 are collected.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/app/zorvaapp.h"
#include "core/app/zorvaappcontextinternal.h"
#include "core/app/zorvabasetask.h"
#include "records/zorvaresultmessage.h"
#include "support/eventually.h"
#include "support/simulated_site.h"
#include "support/test_env.h"

namespace simtest {

struct Posted {
    int32_t code = 1;
    int32_t value = 0;
    int64_t value64 = 0;
};

class SiteCore {
public:
    SiteCore() {
        dir_ = testenv::makeTempDir("simcore");
        started_ = ZorvaAppCreateContext(&cell_) == &cell_ &&
                   ZorvaAppSetDataPath(&cell_, dir_.c_str()) == 0;
        if (!started_) {
            return;
        }
        cell_->GetEventFlinger()->SetCallbacks(
            [](int queueId, KXWMsg* msg, void* user) {
                if (queueId == ZORVA_QUEUE_APP) {
                    auto* self = static_cast<SiteCore*>(user);
                    std::lock_guard<std::mutex> guard(self->lock_);
                    self->seen_.push_back(*msg);
                }
            },
            nullptr, nullptr, this);
        started_ = ZorvaAppStart(&cell_, nullptr, 1) == 0;
    }
    ~SiteCore() {
        if (cell_ != nullptr) {
            EXPECT_EQ(0, ZorvaAppStop(&cell_, nullptr, 1));
            ZorvaAppDestroyContext(&cell_);
        }
    }
    SiteCore(const SiteCore&) = delete;
    SiteCore& operator=(const SiteCore&) = delete;

    bool started() const { return started_; }
    ZorvaAppContext* handle() { return &cell_; }
    ZorvaAppContextInternal* internal() { return cell_; }

    // The private server address at the site; its certificate trusted only when `trust`.
    bool pointAt(const testenv::SimulatedSite& site, bool trust) {
        return ZorvaAppSetServerAddress(&cell_, "127.0.0.1", site.httpsPort()) == 0 &&
               (!trust || this->trust(site));
    }
    bool trust(const testenv::SimulatedSite& site) {
        return ZorvaAppTrustServerCertificate(&cell_, "127.0.0.1", site.httpsPort(),
                                              site.fingerprint().c_str()) == 0;
    }

    // Every queue-0 message of the request id so far.
    std::vector<KXWMsg> messagesOf(uint32_t id) {
        std::vector<KXWMsg> found;
        std::lock_guard<std::mutex> guard(lock_);
        for (const KXWMsg& msg : seen_) {
            if (msg.iID == static_cast<int32_t>(id)) {
                found.push_back(msg);
            }
        }
        return found;
    }
    // Waits (bounded) until a message of the id satisfies `last`; that message, or code 1 with
    // `arrived` false.
    Posted waitFor(uint32_t id, const std::function<bool(const KXWMsg&)>& last,
                   bool* arrived = nullptr, int waitMs = 60000) {
        Posted posted;
        const bool came = testenv::eventually(
            [&] {
                for (const KXWMsg& msg : messagesOf(id)) {
                    if (last(msg)) {
                        posted = {msg.iParam0, msg.iParam1, msg.llParam};
                        return true;
                    }
                }
                return false;
            },
            static_cast<uint64_t>(waitMs));
        if (arrived != nullptr) {
            *arrived = came;
        }
        EXPECT_TRUE(came) << "no result for request " << id;
        return posted;
    }
    // The single result of a request.
    Posted result(uint32_t id) {
        return waitFor(id, [](const KXWMsg&) { return true; });
    }
    // The end of a tree load: its end message (value 16) or a failure.
    Posted loadEnd(uint32_t id) {
        return waitFor(id, [](const KXWMsg& m) { return m.iParam1 == 16 || m.iParam0 != 0; });
    }
    // The stash entry of a result: its code and text.
    std::pair<int, std::string> stashed(int stashId) {
        char text[KXW_STASH_TEXT_SIZE] = {};
        int code = 0;
        int type = 0;
        cell_->GetErrorMessageStash()->GetMessage(&code, &type, text, stashId);
        return {code, text};
    }

    // Signs in with the site's account (or the given password); the result.
    Posted signIn(const testenv::SimulatedSite& site, const std::string& password) {
        return signInAs(site.account(), password);
    }
    // Signs in with this account and password; the result.
    Posted signInAs(const std::string& account, const std::string& password) {
        uint32_t id = 0;
        EXPECT_EQ(0, ZorvaAppLoginPrivate(&cell_, &id, account.c_str(), password.c_str(), 0, 0));
        return result(id);
    }

private:
    std::string dir_;
    ZorvaAppContext cell_ = nullptr;
    bool started_ = false;
    std::mutex lock_;
    std::vector<KXWMsg> seen_;
};

// A field of a JSON object as text (an id may be a number: its decimal form), empty when
// missing.
inline std::string text(const cJSON* object, const char* name) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, name);
    if (cJSON_IsNumber(item)) {
        return std::to_string(static_cast<long long>(item->valuedouble));
    }
    return cJSON_IsString(item) ? std::string(item->valuestring) : std::string();
}

}  // namespace simtest
