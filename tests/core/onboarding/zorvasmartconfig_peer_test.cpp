#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/discovery/lanlab.h"
#include "core/discovery/udpframes.h"
#include "core/onboarding/onboard_peer_fixture.h"
#include "core/onboarding/zorvaonboardcontext.h"
#include "core/onboarding/zorvawifitasks.h"
#include "peers/process.h"
#include "support/test_env.h"

// Smart config and the device search of onboarding, inside network namespaces of the test's
// own (192.0.2.1 ours, 192.0.2.2 the devices'): the packets seen by tshark on the devices' side,
// and the smart-config task against a python device emulator.
namespace {

using onboardtest::ok;
using onboardtest::Reply;
using udptest::answer;
using udptest::bytes;
using udptest::text;

// The onboarding clock of the cloud cases: only the driving loop moves it.
std::atomic<uint64_t> g_clockMs{0};
uint64_t testClock() {
    return g_clockMs.load();
}

std::string hex(const std::vector<uint8_t>& d) {
    std::string out;
    char two[3];
    for (uint8_t b : d) {
        std::snprintf(two, sizeof(two), "%02x", b);
        out += two;
    }
    return out;
}

std::vector<uint8_t> deviceWithCode(const std::string& mac, int kind, const std::string& ip,
                                    const std::string& code) {
    return answer(
        1, {text(5, mac), bytes(7, {static_cast<uint8_t>(kind)}), text(8, ip), text(24, code)});
}

class SmartConfigPeerTest : public onboardtest::OnboardPeerTest {
protected:
    void SetUp() override {
        OnboardPeerTest::SetUp();
        // The unbound broadcast client needs a route; the search socket, bound to its
        // address, does not.
        if (!lab.setUp() || !lab.lab.route("dut", {"default", "dev", "zd0"})) {
            GTEST_SKIP() << "network namespaces are not available";
        }
    }
    bool startDevices(const std::vector<std::vector<uint8_t>>& answers) {
        const std::string path = testenv::makeTempDir("smartconfig") + "/answers";
        std::ofstream out(path);
        for (const auto& a : answers) {
            out << hex(a) << "\n";
        }
        out.close();
        return lab.startInDev(&devices,
                              {peers::python(), peers::scriptDir() + "/udp_search_device_peer.py",
                               "--answers", path, "--lifetime", "90"}) &&
               devices.waitForOutput("READY", 20000);
    }
    // Runs the task to its end on a thread inside "dut"; its result message.
    onboardtest::Posted runInDut(ZorvaOnboardSmartConfigTask* task) {
        task->SetOutQueue(&out_);
        const uint32_t id = task->uiRequestID;
        lab.inDut([task] {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
            while (task->Execute() != -1 && std::chrono::steady_clock::now() < end) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            delete task;
            return 0;
        });
        return result(id, 5000);
    }
    ZorvaOnboardSmartConfigTask* task(int mode, int timeout) {
        auto* t = new ZorvaOnboardSmartConfigTask(nullptr, &c_.context);
        t->SetTimeout(timeout);
        std::snprintf(t->szLocalIp, sizeof(t->szLocalIp), "192.0.2.1");
        std::snprintf(t->szDeviceCode, sizeof(t->szDeviceCode), "%s",
                      onboard()->GetDevice()->GetQRCode());
        t->iMode = mode;
        return t;
    }
    // Cloud account: runs the task on a thread inside "dut" (its smart-config packets stay in
    // the namespaces) while the onboarding clock moves on 100 ms before every sending pass and
    // stands still while a status look-up is out. The clock readings (ms) at which the task
    // started a look-up are collected.
    onboardtest::Posted runCloud(ZorvaOnboardSmartConfigTask* t, std::vector<uint64_t>* asked) {
        t->SetOutQueue(&out_);
        const uint32_t id = t->uiRequestID;
        lab.inDut([t, asked] {
            int32_t lastSubTask = 0;
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (std::chrono::steady_clock::now() < end) {
                if (t->iState == STATE_SEND_COMMAND) {
                    g_clockMs += 100;
                }
                if (t->Execute() == -1) {
                    break;
                }
                if (t->iInternalRequestID != 0 && t->iInternalRequestID != lastSubTask) {
                    lastSubTask = t->iInternalRequestID;
                    asked->push_back(g_clockMs.load());
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            delete t;
            return 0;
        });
        return result(id, 5000);
    }
    size_t searches() const {
        std::istringstream in(devices.output());
        size_t n = 0;
        for (std::string line; std::getline(in, line);) {
            n += line.rfind("REQ 192.0.2.1 01020e00", 0) == 0 ? 1 : 0;
        }
        return n;
    }

    lantest::LanLab lab;
    peers::Process devices;
};

// The sender cycles through the encoded lengths: each datagram to 255.255.255.255:8888 carries
// that many zero bytes, at least 15 ms after the one before (the sender is called every
// millisecond, and once more right after each send), and the first length follows the last.
TEST_F(SmartConfigPeerTest, PacketsFollowTheLengths) {
    ZORVAONBOARDCONTEXT context(nullptr);
    ASSERT_EQ(0, context.EncodeSmartConfig("abcd", "pw", "KX1AA-BB-CC-DD-EE-0"));
    const int count = context.GetSmartConfigPacketCount();
    ASSERT_GT(count, 30);
    const std::vector<int16_t> lengths(context.GetSmartConfigPackets(),
                                       context.GetSmartConfigPackets() + count);
    lantest::Capture capture(&lab, "zp0", "udp.dstport == 8888",
                             {"frame.time_epoch", "udp.length", "ip.dst"});
    ASSERT_TRUE(capture.ok());
    // Two rounds and more, so that the capture holds a whole round and the turn to the first
    // length again however late tshark starts.
    const int wanted = 2 * count + 10;
    lab.inDut([&] {
        int sent = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (sent < wanted && std::chrono::steady_clock::now() < end) {
            if (context.SendSmartConfigPacket() == 0) {
                ++sent;
                context.SendSmartConfigPacket();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        context.CloseBroadcastClient();
        return sent;
    });
    std::istringstream frames(capture.lines(static_cast<size_t>(wanted), 8000));
    std::vector<double> times;
    std::vector<int> sizes;
    for (std::string line; std::getline(frames, line);) {
        std::istringstream fields(line);
        double t = 0;
        int udp = 0;
        std::string dst;
        fields >> t >> udp >> dst;
        EXPECT_EQ("255.255.255.255", dst);
        times.push_back(t);
        sizes.push_back(udp - 8);
    }
    ASSERT_EQ(times.size(), sizes.size());
    // tshark may start a while after it says so on a loaded machine: the first datagrams can
    // be missed, never later ones.
    ASSERT_LE(sizes.size(), static_cast<size_t>(wanted));
    ASSERT_GE(sizes.size(), static_cast<size_t>(count + 10)) << frames.str();
    const int missed = wanted - static_cast<int>(sizes.size());
    for (int i = 0; i < static_cast<int>(sizes.size()); ++i) {
        EXPECT_EQ(lengths[static_cast<size_t>((i + missed) % count)], sizes[static_cast<size_t>(i)])
            << i;
        if (i > 0) {
            EXPECT_GE(times[static_cast<size_t>(i)] - times[static_cast<size_t>(i - 1)], 0.0145)
                << i;
        }
    }
}

// Private server, repeated rounds: of two answers the one whose code's MAC matches the device
// code's on 16 characters marks the device online with its MAC, address, code and type; the
// task ends with 0.
TEST_F(SmartConfigPeerTest, TaskFindsTheDeviceByItsCode) {
    onboard()->GetDevice()->SetQRCode("KX1AA-BB-CC-DD-EE-0F000");
    ASSERT_EQ(0, onboard()->EncodeSmartConfig("home", "pw", "AA-BB-CC-DD-EE-0"));
    ASSERT_TRUE(startDevices({
        deviceWithCode("11-22-33-44-55-66", 5, "192.0.2.8", "KX111-22-33-44-55-66000"),
        deviceWithCode("AA-BB-CC-DD-EE-0E", 6, "192.0.2.2", "KX1AA-BB-CC-DD-EE-0E000"),
    }));
    const onboardtest::Posted got = runInDut(task(1, 30));
    EXPECT_EQ(0, got.code);
    const IPCDevice* device = onboard()->GetDevice();
    EXPECT_EQ(1, device->GetProtocolState(0));
    EXPECT_EQ(0, device->GetBindStatus());
    EXPECT_STREQ("192.0.2.2", device->GetAddress());
    EXPECT_STREQ("KX1AA-BB-CC-DD-EE-0E000", device->GetQRCode());
    EXPECT_EQ(1, device->GetType());
    EXPECT_EQ(1u, searches());
}

// Mode 0: one round without the device ends with 0 and the device offline (type -1).
TEST_F(SmartConfigPeerTest, SearchRoundWithoutTheDevice) {
    onboard()->GetDevice()->SetQRCode("KX1AA-BB-CC-DD-EE-0F000");
    onboard()->SetDeviceState(1, 3);
    ASSERT_TRUE(startDevices(
        {deviceWithCode("11-22-33-44-55-66", 5, "192.0.2.8", "KX111-22-33-44-55-66000")}));
    const onboardtest::Posted got = runInDut(task(0, 30));
    EXPECT_EQ(0, got.code);
    const IPCDevice* device = onboard()->GetDevice();
    EXPECT_EQ(0, device->GetProtocolState(0));
    EXPECT_EQ(0, device->GetBindStatus());
    EXPECT_EQ(-1, device->GetType());
    EXPECT_EQ(1u, searches());
}

// Mode 1 without the device: rounds repeat until the task's timeout gives -2.
TEST_F(SmartConfigPeerTest, RepeatedRoundsTimeOut) {
    onboard()->GetDevice()->SetQRCode("KX1AA-BB-CC-DD-EE-0F000");
    ASSERT_TRUE(startDevices(
        {deviceWithCode("11-22-33-44-55-66", 5, "192.0.2.8", "KX111-22-33-44-55-66000")}));
    const onboardtest::Posted got = runInDut(task(1, 8));
    EXPECT_EQ(-2, got.code);
    EXPECT_GE(searches(), 2u);
    EXPECT_EQ(0, onboard()->GetDevice()->GetProtocolState(0));
}

// Cloud account: the device is looked up on the cloud by the MAC of its code, at once and then
// whenever more than two whole seconds have passed on the onboarding clock (every third
// second); an offline answer keeps the task going, an online one ends it with 0 and the answer's
// state in the record, a failed look-up ends it with that failure, and a device that never comes
// online ends it with -2 at its timeout. No UDP search is made.
TEST_F(SmartConfigPeerTest, CloudAccountPollsTheDeviceStatus) {
    const std::string offline =
        ok(R"({"online":0,"bindStatus":0,"deviceType":"SURVEILLANCECAMERA"})");
    const std::string online =
        ok(R"({"online":1,"bindStatus":2,"deviceType":"NETWORKVIDEORECORDER"})");
    const std::string method = onboardtest::manager("getDeviceStatusByQRCode");
    const struct {
        const char* name;
        std::vector<Reply> script;
        int timeout;
        int code;
        std::vector<uint64_t> seconds;
        int online;
    } cases[] = {
        {"online at the third look-up",
         {Reply(method, offline), Reply(method, offline), Reply(method, online)},
         30,
         0,
         {0, 3, 6},
         1},
        {"never online", {Reply(method, offline, {}, {}, "reply", true)}, 10, -2, {0, 3, 6, 9}, 0},
        {"look-up fails",
         {Reply(method, onboardtest::failed(-80101))},
         30,
         ZORVA_EC_PEER_ERROR,
         {0},
         0},
    };
    ASSERT_EQ(0, onboard()->EncodeSmartConfig("home", "pw", "AA-BB-CC-DD-EE-0"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cloudServer(c.script);
        IPCDevice* device = onboard()->GetDevice();
        device->SetQRCode("KX1AA-BB-CC-DD-EE-0F000");
        device->SetType(0);
        onboard()->SetDeviceState(0, 0);
        g_clockMs = 0;
        ZorvaOnboardSetTickSource(&testClock);
        ZorvaOnboardSmartConfigTask* t = task(1, c.timeout);
        std::snprintf(t->szProjectID, sizeof(t->szProjectID), "p-7");
        std::vector<uint64_t> asked;
        const onboardtest::Posted got = runCloud(t, &asked);
        ZorvaOnboardSetTickSource(nullptr);
        EXPECT_EQ(c.code, got.code);
        std::vector<uint64_t> seconds;
        for (const uint64_t ms : asked) {
            seconds.push_back(ms / 1000);
        }
        EXPECT_EQ(c.seconds, seconds);
        const std::vector<zorvapeer::Seen> requests = requestsOf("getDeviceStatusByQRCode");
        EXPECT_EQ(c.seconds.size(), requests.size());
        for (const zorvapeer::Seen& r : requests) {
            EXPECT_TRUE(onboardtest::has(r.body, "\"AA-BB-CC-DD-EE-0F\"")) << r.body;
            EXPECT_TRUE(onboardtest::has(r.body, "p-7")) << r.body;
        }
        EXPECT_EQ(c.online, device->GetProtocolState(0));
        EXPECT_EQ(c.online == 1 ? 2 : 0, device->GetBindStatus());
        EXPECT_EQ(c.online == 1 ? 1 : 0, device->GetType());
        EXPECT_EQ(0u, searches());
    }
}

}  // namespace
