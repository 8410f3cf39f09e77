#include "core/discovery/arpprobe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

#include "core/discovery/lanlab.h"
#include "support/test_env.h"

namespace {

std::string macText(const uint8_t mac[6]) {
    char text[18];
    std::snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2],
                  mac[3], mac[4], mac[5]);
    return text;
}

struct Probe {
    int rc = -1;
    std::string mac;
    double seconds = 0;
};

Probe probe(lantest::LanLab& lan, const std::string& ourMac, const char* excluded,
            const char* target, l2_timeout timeout) {
    return lan.inDut([&] {
        Probe result;
        arp_mac_list list{0, nullptr};
        const auto started = std::chrono::steady_clock::now();
        result.rc = get_target_host_macaddr(ourMac.c_str(), "192.0.2.1", excluded, target, &list,
                                            &timeout, "zd0");
        result.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (list.count > 0) {
            result.mac = macText(list.macs[0]);
        }
        std::free(list.macs);
        return result;
    });
}

TEST(ArpProbePeer, PeerKernelAnswersUnlessExcluded) {
    // The peer namespace's kernel answers the 42-byte request (tshark sees opcode 1): 0 and its
    // MAC; the same answer from the excluded MAC is ignored and the probe gives 1 once the
    // 500 ms capture time-out has passed; a time-out of 0 gives 1 (no answer), never 0.
    lantest::LanLab lan;
    ASSERT_TRUE(lan.setUp());
    const std::string ourMac = lan.mac("dut", "zd0");
    const std::string peerMac = lan.mac("dev", "zp0");
    lantest::Capture capture(
        &lan, "zp0", "arp.opcode == 1 && eth.src == " + ourMac,
        {"frame.len", "eth.dst", "arp.src.proto_ipv4", "arp.dst.hw_mac", "arp.dst.proto_ipv4"});
    ASSERT_TRUE(capture.ok());
    // tshark may report that it captures a moment before it does: probe an unused address
    // until the capture shows it, then start counting.
    bool capturing = false;
    for (int i = 0; i < 20 && !capturing; ++i) {
        probe(lan, ourMac, nullptr, "192.0.2.250", {0, 0});
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        capturing = capture.seen("192.0.2.250");
    }
    ASSERT_TRUE(capturing);
    // A sentinel frame still on its way would count among the three requests awaited below:
    // the count is taken once no frame has come for 300 ms.
    size_t sentinels = capture.count();
    for (size_t settled = sentinels + 1; settled != sentinels;) {
        settled = sentinels;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        sentinels = capture.count();
    }

    Probe answered = probe(lan, ourMac, nullptr, "192.0.2.2", {0, 500000});
    EXPECT_EQ(answered.rc, 0);
    EXPECT_EQ(answered.mac, peerMac);

    Probe excluded = probe(lan, ourMac, peerMac.c_str(), "192.0.2.2", {0, 500000});
    EXPECT_EQ(excluded.rc, 1);
    EXPECT_TRUE(excluded.mac.empty());
    EXPECT_GE(excluded.seconds, 0.45);
    EXPECT_LT(excluded.seconds, 1.5);

    Probe zero = probe(lan, ourMac, nullptr, "192.0.2.2", {0, 0});
    EXPECT_EQ(zero.rc, 1);
    // A sentinel frame may still land after the count settled, so wait for the three requests
    // themselves rather than for a number of lines.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (capture.countWithout("192.0.2.250") < 3 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const std::string all = capture.lines(capture.count());
    std::string requests;
    std::istringstream lines(all);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("192.0.2.250") == std::string::npos) {
            requests += line + "\n";
        }
    }
    const std::string one = "42\tff:ff:ff:ff:ff:ff\t192.0.2.1\t00:00:00:00:00:00\t192.0.2.2\n";
    EXPECT_EQ(requests, one + one + one);
}

TEST(ArpProbePeer, RepliesForOtherAddressesAndRequestsAreIgnored) {
    // Replies for another address and requests from the asked address keep coming; neither is
    // an answer, so the probe for an unused address gives 1.
    lantest::LanLab lan;
    ASSERT_TRUE(lan.setUp());
    const std::string ourMac = lan.mac("dut", "zd0");
    peers::Process noise;
    ASSERT_TRUE(
        lan.startInDev(&noise, {peers::python(), peers::scriptDir() + "/arp_noise_peer.py",
                                "--iface", "zp0", "--ip", "192.0.2.3", "--other", "192.0.2.99"}));
    ASSERT_TRUE(noise.waitForOutput("READY", 30000)) << noise.output();
    Probe result = probe(lan, ourMac, nullptr, "192.0.2.3", {0, 800000});
    EXPECT_EQ(result.rc, 1);
    EXPECT_GE(result.seconds, 0.75);
    EXPECT_TRUE(noise.running());
    // The same noise for the address asked: the first reply for it is taken.
    Probe taken = probe(lan, ourMac, nullptr, "192.0.2.99", {1, 0});
    EXPECT_EQ(taken.rc, 0);
    EXPECT_EQ(taken.mac, lan.mac("dev", "zp0"));
}

}  // namespace
