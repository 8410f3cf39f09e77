/*
 * Reads the system's interface list in two shapes: one entry per IP address, or one record per
 * Ethernet adapter with its IPv4 texts gathered. Address listing goes through a replaceable source
 * held in an atomic pointer, while adapter listing and index lookup ask the system directly. Both
 * listings clear the caller's vector first, so it is empty when getifaddrs fails.
 */
#include "platform/netif.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>

#include <atomic>
#include <cstring>

namespace platform {
namespace {

std::atomic<InterfaceSource> gInterfaceSource{nullptr};

int systemInterfaces(std::vector<InterfaceAddress>* out) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return -1;
    }
    for (const ifaddrs* item = list; item != nullptr; item = item->ifa_next) {
        // getifaddrs may list an interface without an address; the pointer must be checked before
        // its family is read.
        if (item->ifa_addr == nullptr) {
            continue;
        }
        InterfaceAddress entry;
        if (item->ifa_addr->sa_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(item->ifa_addr);
            entry.family = AF_INET;
            // The raw bytes are copied, so the address stays in network order. The other 12 bytes
            // keep the zeros they were initialised with.
            std::memcpy(entry.address, &in->sin_addr, 4);
        } else if (item->ifa_addr->sa_family == AF_INET6) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(item->ifa_addr);
            entry.family = AF_INET6;
            std::memcpy(entry.address, &in6->sin6_addr, 16);
        } else {
            continue;
        }
        entry.name = item->ifa_name != nullptr ? item->ifa_name : "";
        // Both flags are required: an interface that is enabled but not running, as with an
        // unplugged cable, is reported as not up.
        entry.up = (item->ifa_flags & IFF_UP) != 0 && (item->ifa_flags & IFF_RUNNING) != 0;
        entry.loopback = (item->ifa_flags & IFF_LOOPBACK) != 0;
        out->push_back(std::move(entry));
    }
    ::freeifaddrs(list);
    return 0;
}

}  // namespace

int listInterfaceAddresses(std::vector<InterfaceAddress>* out) {
    if (out == nullptr) {
        return -1;
    }
    out->clear();
    // The pointer is loaded once, so a concurrent setInterfaceSource cannot change it between the
    // test and the call.
    if (InterfaceSource source = gInterfaceSource.load(std::memory_order_acquire)) {
        return source(out);
    }
    return systemInterfaces(out);
}

void setInterfaceSource(InterfaceSource source) {
    gInterfaceSource.store(source, std::memory_order_release);
}

int listNetworkAdapters(std::vector<NetworkAdapter>* out) {
    if (out == nullptr) {
        return -1;
    }
    out->clear();
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return -1;
    }
    // The packet entries name the adapters and carry their hardware addresses; the IPv4 entries
    // of the same interface name follow in any order.
    for (const ifaddrs* item = list; item != nullptr; item = item->ifa_next) {
        if (item->ifa_addr == nullptr || item->ifa_addr->sa_family != AF_PACKET ||
            item->ifa_name == nullptr || (item->ifa_flags & IFF_LOOPBACK) != 0) {
            continue;
        }
        const auto* link = reinterpret_cast<const sockaddr_ll*>(item->ifa_addr);
        // The length test also guards the copy below, which reads exactly the 6 bytes that mac
        // holds.
        if (link->sll_hatype != ARPHRD_ETHER || link->sll_halen != 6) {
            continue;
        }
        NetworkAdapter adapter;
        adapter.name = item->ifa_name;
        std::memcpy(adapter.mac, link->sll_addr, 6);
        out->push_back(std::move(adapter));
    }
    // This pass runs once all adapters are collected, so an address finds its adapter wherever its
    // entry stands in the list. Names that were not collected, such as the loopback's, match
    // nothing and are dropped.
    for (const ifaddrs* item = list; item != nullptr; item = item->ifa_next) {
        if (item->ifa_addr == nullptr || item->ifa_addr->sa_family != AF_INET ||
            item->ifa_name == nullptr) {
            continue;
        }
        for (NetworkAdapter& adapter : *out) {
            if (adapter.name == item->ifa_name) {
                char text[INET_ADDRSTRLEN] = {};
                const auto* in = reinterpret_cast<const sockaddr_in*>(item->ifa_addr);
                if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text)) != nullptr) {
                    adapter.ipv4.emplace_back(text);
                }
                break;
            }
        }
    }
    ::freeifaddrs(list);
    return 0;
}

uint32_t interfaceIndex(const char* name) {
    if (name == nullptr) {
        return 0;
    }
    return ::if_nametoindex(name);
}

}  // namespace platform
