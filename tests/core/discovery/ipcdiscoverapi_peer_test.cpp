#include "core/discovery/ipcdiscoverapi.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/app/zorvamessagetexts.h"
#include "core/discovery/l2frames.h"
#include "core/discovery/lanlab.h"
#include "core/discovery/wsdpeer.h"
#include "core/store/zorvadevicelistcontext.h"
#include "util/base/kxwmessagetext.h"

namespace {

using l2test::FrameBuilder;

std::string hex(const std::vector<uint8_t>& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::vector<std::string> lines(const std::string& output, const std::string& word) {
    std::vector<std::string> found;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(word, 0) == 0) {
            found.push_back(line.substr(word.size()));
        }
    }
    return found;
}

class DiscoverPeerTest : public ::testing::Test {
protected:
    void SetUp() override { KXWSetMessageTextLookup(&ZorvaGetMessageText); }
    void TearDown() override { KXWSetMessageTextLookup(nullptr); }
};

TEST_F(DiscoverPeerTest, BothProbesOnTwoAdapters) {
    // Two veth adapters, zd1 without an IPv4 address: both get a layer-2 probe, only zd0's
    // address gets the two WS-Discovery probes. A device that answers both probes is one
    // record with its layer-2 data and the XAddrs; a WS-only device gets its host from XAddrs,
    // port 80 and its family text; a layer-2 kind 15 is not taken. Every thread joins and the
    // search returns after about one budget.
    lantest::LanLab lan;
    ASSERT_TRUE(lan.setUp());
    ASSERT_TRUE(lan.addSecondPair("", ""));
    const std::string adverts[] = {
        hex(FrameBuilder(1).device("00:11:22:33:44:55", "192.0.2.7", 8080, "IPC-L2").frame()),
        hex(FrameBuilder(1)
                .device("00:11:22:33:44:66", "192.0.2.8", 80, "PANEL")
                .element(ME_T_DEVTYPE, {15})
                .frame())};
    peers::Process device0;
    peers::Process device1;
    for (auto [process, iface] : {std::pair{&device0, "zp0"}, std::pair{&device1, "zp1"}}) {
        ASSERT_TRUE(lan.startInDev(
            process, {peers::python(), peers::scriptDir() + "/l2_device_peer.py", "--iface", iface,
                      "--advert", adverts[0], "--advert", adverts[1]}));
        ASSERT_TRUE(process->waitForOutput("READY", 30000)) << process->output();
    }
    lantest::WsdResponder responder;
    ASSERT_TRUE(responder.start(
        &lan,
        {lantest::makerDevice("001122334455", "tdn:NetworkVideoTransmitter", "KX-IPC", "192.0.2.7"),
         lantest::makerDevice("00aabbccddee", "tdn:NetworkVideoRecorder", "KX-NVR TALVANE-NVR",
                              "192.0.2.9:8000")}));

    std::vector<DiscoverResult> table(DISCOVER_RESULT_SLOTS);
    std::memset(table.data(), 0, sizeof(DiscoverResult) * table.size());
    for (DiscoverResult& r : table) {
        r.iState = -1;
    }
    // Timed on the namespace's thread, around the discovery alone.
    double took = 0;
    const int rc = lan.inDut([&] {
        const l2_timeout timeout{2, 0};
        const auto started = std::chrono::steady_clock::now();
        const int result = IPCDiscoverAPI::Discover(&timeout, table.data());
        took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        return result;
    });
    std::printf("the discovery of a 2 s time-out took %.3f s\n", took);
    ASSERT_EQ(rc, 0);
    EXPECT_GE(took, 1.9);
    EXPECT_LT(took, 3.9);

    ASSERT_EQ(table[0].iState, 1);
    EXPECT_STREQ(table[0].szMac, "00-11-22-33-44-55");
    EXPECT_STREQ(table[0].szIP, "192.0.2.7");
    EXPECT_EQ(table[0].iPort, 8080);
    EXPECT_EQ(table[0].iDeviceType, 0);
    EXPECT_STREQ(table[0].szTypeText, "IPC-L2");
    EXPECT_STREQ(table[0].szServiceAddresses, "http://192.0.2.7/onvif/device_service");
    ASSERT_EQ(table[1].iState, 1);
    EXPECT_STREQ(table[1].szMac, "00-AA-BB-CC-DD-EE");
    EXPECT_STREQ(table[1].szIP, "192.0.2.9");
    EXPECT_EQ(table[1].iPort, 80);
    EXPECT_EQ(table[1].iDeviceType, 1);
    EXPECT_STREQ(table[1].szTypeText, "Talvane NVR");
    EXPECT_EQ(table[2].iState, -1);

    // A discovery request on each adapter; Probes only from zd0's address, to both
    // destinations. Each peer reports its frame on its own pipe, which may reach us after the
    // discovery has ended.
    EXPECT_TRUE(device0.waitForOutput("FRAME ", 10000))
        << device0.output() << lan.lab.run("dut", {"ip", "-s", "link"}).out
        << lan.lab.run("dev", {"ip", "-s", "link"}).out;
    EXPECT_TRUE(device1.waitForOutput("FRAME ", 10000)) << device1.output();
    EXPECT_EQ(lines(device0.output(), "FRAME ").size(), 1u);
    EXPECT_EQ(lines(device1.output(), "FRAME ").size(), 1u);
    const std::vector<std::string> probes = responder.probes();
    size_t multicast = 0;
    size_t broadcast = 0;
    for (const std::string& probe : probes) {
        EXPECT_EQ(probe.rfind("192.0.2.1 ", 0), 0u) << probe;
        multicast += probe.find(" 239.255.255.250 ") != std::string::npos ? 1 : 0;
        broadcast += probe.find(" 255.255.255.255 ") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(multicast, 24u);
    EXPECT_EQ(broadcast, 24u);
}

TEST_F(DiscoverPeerTest, SetDeviceIpPicksTheFirstFreeAddress) {
    // Host number 255 starts at 1; .1 and .2 answer ARP in the peer namespace, so .3 is sent
    // on every adapter of ours, and written back.
    lantest::LanLab lan;
    ASSERT_TRUE(lan.setUp("192.0.2.100/24"));
    ASSERT_TRUE(lan.lab.address("dev", "zp0", "192.0.2.1/24"));
    ASSERT_TRUE(lan.addSecondPair("", ""));
    peers::Process device0;
    peers::Process device1;
    for (auto [process, iface] : {std::pair{&device0, "zp0"}, std::pair{&device1, "zp1"}}) {
        ASSERT_TRUE(lan.startInDev(
            process,
            {peers::python(), peers::scriptDir() + "/l2_device_peer.py", "--iface", iface}));
        ASSERT_TRUE(process->waitForOutput("READY", 30000)) << process->output();
    }
    char ip[16] = "192.0.2.255";
    const int rc = lan.inDut([&] {
        return IPCDiscoverAPI::SetDeviceIp("02:AA:BB:CC:DD:EE", ip, nullptr, "255.255.255.0");
    });
    ASSERT_EQ(rc, 0);
    EXPECT_STREQ(ip, "192.0.2.3");
    for (peers::Process* process : {&device0, &device1}) {
        std::vector<std::string> frames;
        for (int i = 0; i < 50 && frames.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            frames = lines(process->output(), "FRAME ");
        }
        ASSERT_EQ(frames.size(), 1u) << process->output();
        EXPECT_EQ(frames[0].substr(0, 12), "02aabbccddee");
        // Element 8 "192.0.2.3" first, then element 15 "255.255.255.0", no element 16.
        EXPECT_EQ(frames[0].substr(56),
                  "00080009" + hex({'1', '9', '2', '.', '0', '.', '2', '.', '3'}) + "000f000d" +
                      hex({'2', '5', '5', '.', '2', '5', '5', '.', '2', '5', '5', '.', '0'}));
    }
    // The address is in use when asked again (the peer kernel's .1), and our own is too.
    EXPECT_EQ(lan.inDut([] { return IPCDiscoverAPI::IsIpInUse("192.0.2.1", nullptr); }), 1);
    EXPECT_EQ(lan.inDut([] { return IPCDiscoverAPI::IsIpInUse("192.0.2.100", nullptr); }), 1);
    EXPECT_EQ(lan.inDut([] { return IPCDiscoverAPI::IsIpInUse(nullptr, nullptr); }), -1);
    char bad[16] = "192.0.2";
    EXPECT_EQ(lan.inDut([&] {
        return IPCDiscoverAPI::SetDeviceIp("02:AA:BB:CC:DD:EE", bad, nullptr, "x");
    }),
              -1);
}

TEST_F(DiscoverPeerTest, DeviceListContextSearchesByDefault) {
    // The device-list context's default discovery is the 5-second LAN search: the device that
    // answers on the segment is found by its MAC.
    lantest::LanLab lan;
    ASSERT_TRUE(lan.setUp());
    peers::Process device;
    ASSERT_TRUE(lan.startInDev(
        &device,
        {peers::python(), peers::scriptDir() + "/l2_device_peer.py", "--iface", "zp0", "--advert",
         hex(FrameBuilder(1).device("00:11:22:33:44:77", "192.0.2.77", 80, "CAM").frame())}));
    ASSERT_TRUE(device.waitForOutput("READY", 30000)) << device.output();
    const std::string path = testenv::makeTempDir("lanlist") + "/dev.db";
    const auto started = std::chrono::steady_clock::now();
    DiscoverResult found{};
    const int rc = lan.inDut([&] {
        ZorvaDeviceListContext context;
        EXPECT_EQ(context.Open(path.c_str()), 0);
        const int discovered = context.DiscoverLanDevices();
        if (context.FindLanDevice(&found, "00-11-22-33-44-77") != 1) {
            ADD_FAILURE() << "not found";
        }
        return discovered;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_STREQ(found.szIP, "192.0.2.77");
    EXPECT_STREQ(found.szTypeText, "CAM");
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(4900));
}

}  // namespace
