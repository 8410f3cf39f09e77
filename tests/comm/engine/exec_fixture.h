#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "comm/engine/engine_fixture.h"
#include "platform/clock.h"
#include "util/net/kxhttpclient.h"
#include "util/base/kxwclock.h"
#include "util/queue/kxwmsgqueue.h"

// Drives engine contexts the way the comm executor does (one ExecuteMethods per pass) and keeps
// the results they post, for the method execution tests.
namespace commtest {

// The device schema of the engine tests, with a password beside the user name of "login".
inline std::vector<std::string> execDeviceSchema() {
    std::vector<std::string> lines = engineDeviceSchema();
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] == "username 1 c 0 64") {
            lines.insert(lines.begin() + static_cast<long>(i) + 1, "password 1 c 0 64");
            break;
        }
    }
    return lines;
}

// Every result message a context posted, by comm id, in order of arrival.
class ResultLog {
public:
    void drain(KXWMsgQueue* queue) {
        KXWMsgRecord record{};
        while (KXWMsgQueueTake(&record.msg, queue) == 0) {
            byId_[record.msg.iID].push_back(record.msg);
            ++total_;
        }
    }
    int count(int commId) const {
        auto it = byId_.find(commId);
        return it == byId_.end() ? 0 : static_cast<int>(it->second.size());
    }
    // The first result of the comm id (id 0 and error 99 when there is none).
    KXWMsg first(int commId) const {
        auto it = byId_.find(commId);
        if (it == byId_.end() || it->second.empty()) {
            KXWMsg none{};
            none.iParam0 = 99;
            return none;
        }
        return it->second.front();
    }
    int total() const { return total_; }
    // Every result of the comm id, in order of arrival.
    std::vector<KXWMsg> all(int commId) const {
        auto it = byId_.find(commId);
        return it == byId_.end() ? std::vector<KXWMsg>{} : it->second;
    }

private:
    std::map<int, std::vector<KXWMsg>> byId_;
    int total_ = 0;
};

// Runs passes over the contexts until the condition holds; false after limitMs of real time
// (a bound against a hang, not a speed check). `sleepMs` paces the passes like the executor.
template <typename Condition>
bool runPasses(const std::vector<KXWCOMMUNICATION*>& contexts, Condition condition,
               uint64_t limitMs = 60000, int sleepMs = 0) {
    const uint64_t deadline = KXWGetTickCount() + limitMs;
    while (!condition()) {
        if (KXWGetTickCount() > deadline) {
            return false;
        }
        for (KXWCOMMUNICATION* comm : contexts) {
            comm->ExecuteMethods();
        }
        if (sleepMs > 0) {
            KXWSleep(sleepMs);
        }
    }
    return true;
}

// The monotonic clock, stepped by hand (timeouts of the rings and the transports).
inline std::atomic<int64_t>& fakeMonotonicNow() {
    static std::atomic<int64_t> now{1000000};
    return now;
}
inline int64_t fakeMonotonic() {
    return fakeMonotonicNow().load();
}
class FakeMonotonicClock {
public:
    FakeMonotonicClock() { platform::setMonotonicClockSource(&fakeMonotonic); }
    ~FakeMonotonicClock() { platform::setMonotonicClockSource(nullptr); }
    void advance(int64_t ms) { fakeMonotonicNow() += ms; }
};

// A transport whose set-up answers a chosen code: the HTTP client fails before anything is
// sent, as it does for a host it cannot take.
inline std::atomic<int>& fakeTransportInitResult() {
    static std::atomic<int> result{0};
    return result;
}
class FakeTransport : public KX_TCPCLIENT {
public:
    int Init(const char*, int, const char*) override { return fakeTransportInitResult().load(); }
    int Send(const void*, int) override { return KXNET_SEND_FAILED; }
    int Recv(void*, int) override { return KXNET_RECV_FAILED; }
};
class FakeHttpClient : public KX_HTTPCLIENT {
public:
    FakeHttpClient() { ReplaceTransport(false); }
    KX_TCPCLIENT* CreateTransport() override { return new FakeTransport(); }
};
inline const ClientPoolClientOps* fakeClientOps() {
    static const ClientPoolClientOps ops{
        []() -> KX_HTTPCLIENT* { return new FakeHttpClient(); },
        [](KX_HTTPCLIENT* client) { client->Close(); },
        [](KX_HTTPCLIENT* client) { delete client; },
    };
    return &ops;
}

}  // namespace commtest
