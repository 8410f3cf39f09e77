#include "platform/netif.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <string>
#include <vector>

#include "peers/netns.h"

namespace {

// The MAC that `ip link` shows for an interface inside one of the lab's namespaces.
std::string linkMac(peers::NetnsLab& lab, const std::string& ns, const std::string& interface) {
    const testenv::ProcessResult result =
        lab.run(ns, {"cat", "/sys/class/net/" + interface + "/address"});
    // /sys inside `ip netns exec` is the namespace's own; cross-check with `ip -o link`.
    const testenv::ProcessResult link = lab.run(ns, {"ip", "-o", "link", "show", interface});
    const std::string::size_type at = link.out.find("link/ether ");
    if (at == std::string::npos) {
        return {};
    }
    const std::string mac = link.out.substr(at + 11, 17);
    EXPECT_EQ(result.out.substr(0, 17), mac);
    return mac;
}

std::string macText(const uint8_t mac[6]) {
    char text[18];
    std::snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2],
                  mac[3], mac[4], mac[5]);
    return text;
}

TEST(NetworkAdapters, OneVethInItsNamespace) {
    // Inside a namespace with one veth: that adapter alone, its MAC as `ip link` shows it and
    // its IPv4 addresses; the loopback is left out, and the peer end is not ours.
    peers::NetnsLab lab;
    ASSERT_TRUE(lab.add("dut"));
    ASSERT_TRUE(lab.add("peer"));
    ASSERT_TRUE(lab.link("dut", "zd0", "peer", "zp0"));
    ASSERT_TRUE(lab.address("dut", "zd0", "192.0.2.1/24"));
    ASSERT_TRUE(lab.address("dut", "zd0", "192.0.2.9/24"));
    const std::string mac = linkMac(lab, "dut", "zd0");
    ASSERT_EQ(mac.size(), 17u);

    std::vector<platform::NetworkAdapter> adapters;
    const int rc = std::async(std::launch::async, [&] {
                       if (!lab.enter("dut")) {
                           ADD_FAILURE() << "cannot enter the namespace";
                       }
                       return platform::listNetworkAdapters(&adapters);
                   }).get();
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(adapters.size(), 1u);
    EXPECT_EQ(adapters[0].name, "zd0");
    EXPECT_EQ(macText(adapters[0].mac), mac);
    EXPECT_EQ(adapters[0].ipv4, (std::vector<std::string>{"192.0.2.1", "192.0.2.9"}));
}

TEST(NetworkAdapters, AdapterWithoutAddressHasNoIpv4) {
    // An adapter without IPv4 address is listed with an empty address list.
    peers::NetnsLab lab;
    ASSERT_TRUE(lab.add("dut"));
    ASSERT_TRUE(lab.add("peer"));
    ASSERT_TRUE(lab.link("dut", "zd0", "peer", "zp0"));
    std::vector<platform::NetworkAdapter> adapters;
    const int rc = std::async(std::launch::async, [&] {
                       if (!lab.enter("peer")) {
                           ADD_FAILURE() << "cannot enter the namespace";
                       }
                       return platform::listNetworkAdapters(&adapters);
                   }).get();
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(adapters.size(), 1u);
    EXPECT_EQ(adapters[0].name, "zp0");
    EXPECT_TRUE(adapters[0].ipv4.empty());
    EXPECT_EQ(platform::listNetworkAdapters(nullptr), -1);
}

}  // namespace
