/*
 * Surrounds one pipe manager with scripted collaborators for the length of a test. SetUp installs
 * the module scripts and the movable clock before it creates the manager, and hands over the
 * delegate last; TearDown ends the manager first and then takes the rest away. A test adds Device
 * rows to the delegate, posts a request and usually steps the manager itself through waitResult,
 * passes or stepUntil. Once a test has called Start, the manager's thread does the stepping and
 * the test just waits. Answers arrive as records on the result queue, and the byte helpers read
 * numbers out of their payload.
 */
#pragma once

// The pipe manager under test: a delegate serving device records from a table, the scripted
// connection modules of the P2P middleware (P2P and relay scripted apart), management clients
// for the cloud and private servers, and a monotonic clock the test can move forward.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comm/engine/commconfig.h"
#include "comm/engine/commschematext.h"
#include "comm/server/kxwcommhlzorva.h"
#include "comm/server/kxwzorvaschema.h"
#include "records/ipcdevice.h"
#include "records/zorvaappidentity.h"
#include "records/zorvaregiondevice.h"
#include "net/p2p/p2p_mw.h"
#include "net/pipe/zorvanetworkpipemanagertask.h"
#include "net/pipe/zorvapipemanagerdelegate.h"
#include "p2p/scripted_module.h"
#include "platform/clock.h"
#include "util/queue/kxwmsgqueue.h"

namespace pipetest {

// The clock the manager reads: real time plus what the test added.
inline std::atomic<int64_t>& clockOffset() {
    // Atomic because the manager's own thread may read the clock while the test moves it. The
    // value outlives a test, so SetUp has to put it back to 0.
    static std::atomic<int64_t> offset{0};
    return offset;
}
inline int64_t shiftedClock() {
    // Counts in milliseconds: adding 60000 to the offset makes a minute pass at once for the
    // manager.
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(now).count() +
           clockOffset().load();
}

// The id has no default and comes first, so Device{1001} sets it and leaves the other fields at
// their defaults.
struct Device {
    int64_t id;
    int64_t parent = 0;
    const char* address = "192.0.2.7";
    int port = 8000;
    int32_t preview = 0x2;
    int32_t playback = 0x2;
    int32_t download = 1;  // the download capability set
    bool p2p = true;       // protocol kind 0 state and support
    std::vector<std::string> relayVersions = {"1.2"};
    std::vector<std::string> p2pVersions = {"1.1"};
};

// The manager may call in from its own thread while a test edits the table, so each look-up runs
// under the lock.
class FakeDelegate : public ZorvaPipeManagerDelegateBase {
public:
    // The two failures stay apart: -29 means there is no device list at all, -1 means the list
    // exists but lacks this device.
    int GetDeviceEntry(const char* deviceId, ZorvaRegionDevice* out) override {
        std::lock_guard<std::mutex> guard(lock);
        if (noList) {
            return -29;
        }
        const Device* d = find(deviceId);
        if (d == nullptr) {
            return -1;
        }
        // The cast makes the argument fit %lld on platforms where int64_t is a plain long.
        std::snprintf(out->pcDeviceID, sizeof(out->pcDeviceID), "%lld",
                      static_cast<long long>(d->id));
        std::snprintf(out->pcUsername, sizeof(out->pcUsername), "admin");
        out->iPreview = d->preview;
        out->iPlayback = d->playback;
        out->iRelaySupportVersionNum = static_cast<int32_t>(d->relayVersions.size());
        for (size_t i = 0; i < d->relayVersions.size(); ++i) {
            std::snprintf(out->ppcRelaySupportVersion[i], sizeof(out->ppcRelaySupportVersion[i]),
                          "%s", d->relayVersions[i].c_str());
        }
        out->iP2PSupportVersionNum = static_cast<int32_t>(d->p2pVersions.size());
        for (size_t i = 0; i < d->p2pVersions.size(); ++i) {
            std::snprintf(out->ppcP2PSupportVersion[i], sizeof(out->ppcP2PSupportVersion[i]), "%s",
                          d->p2pVersions[i].c_str());
        }
        return 0;
    }
    int GetDeviceRecord(const char* deviceId, IPCDevice* out) override {
        std::lock_guard<std::mutex> guard(lock);
        // Counted before the noList check, so a test can tell that the manager asked even when it
        // got -29.
        ++recordLookUps;
        if (noList) {
            return -29;
        }
        const Device* d = find(deviceId);
        if (d == nullptr) {
            return -1;
        }
        fill(*d, out);
        return 0;
    }
    int GetDeviceList(IPCDevice* devices, int* count, int maximum) override {
        std::lock_guard<std::mutex> guard(lock);
        if (noList) {
            return -29;
        }
        int n = 0;
        for (const Device& d : table) {
            // Rows beyond the maximum are left out and the count tells how many were filled: 5
            // rows with a maximum of 3 give 3.
            if (n < maximum) {
                fill(d, &devices[n++]);
            }
        }
        *count = n;
        return 0;
    }
    bool HasAnyClientPermission() override { return permission.load(); }

    // Duplicates are not rejected. Look-ups by id return the first matching row, while
    // GetDeviceList reports both.
    void add(const Device& device) {
        std::lock_guard<std::mutex> guard(lock);
        table.push_back(device);
    }
    void clear() {
        std::lock_guard<std::mutex> guard(lock);
        table.clear();
    }

    std::mutex lock;
    std::vector<Device> table;
    // Tests set this without taking the lock, so it must not change while the manager's thread
    // runs.
    bool noList = false;
    int recordLookUps = 0;
    std::atomic<bool> permission{false};

private:
    // The caller holds the lock, and the pointer is good until the table changes. Text that is no
    // number reads as 0 and matches a row just when its id is 0.
    const Device* find(const char* text) const {
        const long long id = std::atoll(text);
        for (const Device& d : table) {
            if (d.id == id) {
                return &d;
            }
        }
        return nullptr;
    }
    static void fill(const Device& d, IPCDevice* out) {
        out->SetDeviceID(d.id);
        out->SetAddress(d.address);
        out->SetPort(d.port);
        out->SetUsername("admin");
        // SecretsStayOutOfTheLog searches the log for this very text; change both together.
        out->SetPassword("device-secret");
        out->SetParentID(std::to_string(d.parent).c_str());
        out->ProtocolState = d.p2p ? 0x2u : 0u;
        out->GetModuleSpec()->download = d.download;
    }
};

// Everything not set here is zero, so the request has no share JSON, file id or types until a test
// adds them. tryTypes is a set of PIPE_SOURCE flags joined with |.
inline ZORVANETWORKPIPEREQUEST request(int64_t device, int kind, uint8_t tryTypes) {
    ZORVANETWORKPIPEREQUEST r{};
    r.ullDeviceID = device;
    r.usType = static_cast<uint16_t>(kind);
    r.ucTryTypes = tryTypes;
    r.aiChannels[0] = 1;
    r.ucChannelCount = 1;
    std::snprintf(r.szScale, sizeof(r.szScale), "1/1");
    return r;
}

// Bytes 00 00 1F 40 give 0x1F40, which is 8000. Reading them as unsigned keeps a byte above 0x7F
// from spreading its sign. The caller checks iDataLen first.
inline uint32_t bigEndianAt(const KXWMsgRecord& r, int offset) {
    const auto* p = reinterpret_cast<const uint8_t*>(r.data) + offset;
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// Host byte order, unlike the big-endian numbers after an address. The copy is needed because
// offsets such as 18 + 68 = 86 are not multiples of 4.
inline int32_t int32At(const KXWMsgRecord& r, int offset) {
    int32_t v;
    std::memcpy(&v, r.data + offset, 4);
    return v;
}

class PipeFixture : public ::testing::Test {
protected:
    void SetUp() override {
        p2ptest::resetScript();
        p2p_mw_override_module_for_test(kP2pMwModuleRelay, &p2ptest::kRelayOps);
        p2p_mw_override_module_for_test(kP2pMwModuleP2p, &p2ptest::kOps);
        p2p_mw_set_control_host_for_test("ctl.test");
        ASSERT_EQ(p2p_mw_init("uuid-1"), 0);
        // An earlier test may have left the clock minutes ahead.
        clockOffset() = 0;
        platform::setMonotonicClockSource(shiftedClock);
        // A failed ASSERT here ends SetUp and skips the test body, but TearDown still runs, which
        // is why it checks for a manager.
        ASSERT_EQ(CommConfigLoadFromText(&schema_, commschema::zorvaServerSchema(),
                                         commschema::zorvaServerMessages()),
                  0);
        cloud = std::make_unique<KXWCOMMHLZORVA>(&schema_, "127.0.0.1", 9, "*.cloud.test");
        cloud->SetUserName("user@example");
        cloud->SetToken("ACCOUNT-TOKEN");
        cloud->SetLoggedIn(1);
        privateComm = std::make_unique<KXWCOMMHLZORVA>(&schema_, "127.0.0.1", 9, "*.cloud.test");
        ASSERT_EQ(KXWMsgQueueInit(1, 0, 64, 512, &internal), 0);
        std::snprintf(identity.szAppType, sizeof(identity.szAppType), "Zorva_Windows");
        std::snprintf(identity.szAppVersion, sizeof(identity.szAppVersion), "3.1.0");
        std::snprintf(identity.szTerminalID, sizeof(identity.szTerminalID), "uuid-1");
        std::snprintf(identity.szModel, sizeof(identity.szModel), "Linux");
        std::snprintf(delegate.szStreamToken, sizeof(delegate.szStreamToken), "STREAM-TOKEN");
        std::snprintf(delegate.szStunAddress, sizeof(delegate.szStunAddress), "127.0.0.1:3478");
        // Plain pointers without ownership: the fixture keeps these objects alive until the
        // manager is gone.
        delegate.pCloudComm = cloud.get();
        delegate.pPrivateComm = privateComm.get();
        delegate.pInternalQueue = &internal;
        delegate.pIdentity = &identity;
        manager = std::make_unique<ZorvaNetworkPipeManagerTask>();
        manager->SetDelegate(&delegate);
    }
    void TearDown() override {
        if (manager) {
            // Some tests have already quit and joined, so both calls may come a second time and
            // their results are not checked.
            manager->Quit();
            manager->Join();
            manager.reset();  // cleans the middleware up
        }
        p2p_mw_override_module_for_test(kP2pMwModuleRelay, nullptr);
        p2p_mw_override_module_for_test(kP2pMwModuleP2p, nullptr);
        p2p_mw_set_control_host_for_test(nullptr);
        platform::setMonotonicClockSource(nullptr);
        for (p2ptest::Script* s : {&p2ptest::script(), &p2ptest::relayScript()}) {
            // Compared after the manager is gone, since a living pipe may still hold its module. A
            // difference means that a connection leaked.
            EXPECT_EQ(s->created.load(), s->destroyed.load());
            EXPECT_EQ(s->doubleFree.load(), 0);
        }
        // Members go in reverse order of declaration, so schema_ would be destroyed before the
        // comms that were given its address. Resetting them here avoids that.
        cloud.reset();
        privateComm.reset();
        KXWMsgQueueDestroy(&internal);
    }

    // Steps the manager (when no thread runs it) until a result for the id arrives.
    bool waitResult(int32_t id, KXWMsgRecord* out, int ms = 10000, bool step = true) {
        // Measured on the real clock, so moving clockOffset does not shorten the timeout. Pass
        // step as false once the manager's thread runs. Waiting again for the same id gives the
        // next answer under it.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            if (step) {
                manager->Run();
            }
            if (KXWMsgQueueFindById(id, &out->msg, 1, manager->GetResultQueue()) == 0) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    // Steps the manager for a while.
    void passes(int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            manager->Run();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // Steps until the condition holds.
    template <typename Condition>
    bool stepUntil(Condition condition, int ms = 10000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            // A pass comes before the first check, so the condition is not tested against a state
            // the manager has yet to update.
            manager->Run();
            if (condition()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    int resultCount() { return KXWMsgQueueCount(manager->GetResultQueue()); }

    FakeDelegate delegate;
    ZorvaAppIdentity identity{};
    std::unique_ptr<KXWCOMMHLZORVA> cloud;
    std::unique_ptr<KXWCOMMHLZORVA> privateComm;
    KXWMsgQueue internal{};
    std::unique_ptr<ZorvaNetworkPipeManagerTask> manager;

private:
    CommConfig schema_;
};

}  // namespace pipetest
