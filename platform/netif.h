#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The machine's network interfaces and their addresses (getifaddrs), in place of the adapter
// queries of the IP helper.

namespace platform {

struct InterfaceAddress {
    std::string name;          // interface name, e.g. "eth0"
    int family = 0;            // kFamilyInet or kFamilyInet6 (platform/socket.h)
    uint8_t address[16] = {};  // network order; 4 bytes used for IPv4
    bool up = false;           // administratively up and running (operational)
    bool loopback = false;
};

// Every IPv4 and IPv6 address of every interface, in the system's order. 0, or -1.
int listInterfaceAddresses(std::vector<InterfaceAddress>* out);

// Replaces the interface list for tests (null restores the system's).
using InterfaceSource = int (*)(std::vector<InterfaceAddress>* out);
void setInterfaceSource(InterfaceSource source);

// One network adapter with an Ethernet address, as the IP helper's adapter list gives it: the
// interface name (also the name of its capture device), its hardware address and its IPv4
// address texts in the system's order (none when it has no IPv4 address).
struct NetworkAdapter {
    std::string name;
    uint8_t mac[6] = {};
    std::vector<std::string> ipv4;
};

// Every interface with a 6-byte Ethernet address, loopback left out, in the system's order.
// 0, or -1 when the system's list cannot be read.
int listNetworkAdapters(std::vector<NetworkAdapter>* out);

// The index of a named interface, 0 when there is none.
uint32_t interfaceIndex(const char* name);

}  // namespace platform
