/*
 * Builds ARP requests by hand, sends them through libpcap and reads the replies back on the same
 * handle. The lookup checks its arguments, opens the adapter, sets an ARP filter, sends one
 * request, then alternates between waiting and draining captured frames until a reply matches or
 * the time budget is spent. The filter is in place before the request leaves, so the reply is
 * already being captured for. The gratuitous sender reuses the request builder and reads nothing.
 * Calls share no state: each handle opened here is closed when its owner goes out of scope.
 */
#include "core/discovery/arpprobe.h"

#include <arpa/inet.h>
#include <pcap/pcap.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/discovery/capturedevice.h"
#include "core/discovery/discoverylog.h"

namespace {

// Serves both as the read time-out of the capture handle and as the longest single poll in the
// wait loop.
constexpr int kArpReadTimeoutMs = 500;

// The frame buffer comes from calloc, so it has to be released with free, not delete.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

// The text of a MAC as six bytes; false for a text that does not read as one.
bool macBytes(const char* text, uint8_t out[6]) {
    return parse_macaddr_str(text, out) == 0;
}

// inet_pton writes the bytes in network order, so the result can be copied into or compared with
// an ARP body directly.
bool ipv4Bytes(const char* text, uint8_t out[4]) {
    return text != nullptr && ::inet_pton(AF_INET, text, out) == 1;
}

struct CaptureCloser {
    void operator()(pcap_t* handle) const { pcap_close(handle); }
};
using Capture = std::unique_ptr<pcap_t, CaptureCloser>;

// The steady clock keeps a change of the system time from stretching or cutting the wait.
int64_t nowNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The netmask of the device's first IPv4 address, for the filter; none when it has none.
bpf_u_int32 netmaskOf(const char* adapter) {
    bpf_u_int32 net = 0;
    // libpcap uses the mask only for tests on IPv4 broadcast addresses, so an unknown mask does
    // not hurt a plain ARP filter.
    bpf_u_int32 mask = PCAP_NETMASK_UNKNOWN;
    char error[PCAP_ERRBUF_SIZE] = {};
    if (pcap_lookupnet(adapter, &net, &mask, error) != 0) {
        return PCAP_NETMASK_UNKNOWN;
    }
    return mask;
}

}  // namespace

int send_arp_request(pcap_t* handle, const char* sourceMac, const char* sourceIp,
                     const char* targetIp) {
    if (handle == nullptr || sourceMac == nullptr) {
        return -1;
    }
    // The zeroed buffer matters: only non-zero header bytes are set below, and the target MAC
    // stays zero because it is what the request asks for.
    std::unique_ptr<uint8_t, FreeDeleter> frame(
        static_cast<uint8_t*>(std::calloc(1, L2_MAX_FRAME)));
    if (!frame) {
        DISCOVERY_LOG(2, "calloc frame buf error");
        return -1;
    }
    uint8_t* f = frame.get();
    if (eth_header_init(f, "FF:FF:FF:FF:FF:FF", sourceMac, 0x0806) != 0) {
        DISCOVERY_LOG(2, "eth header init failed");
        return -1;
    }
    auto* body = reinterpret_cast<arp_body*>(f + L2_ETH_HEADER_LEN);
    // Multi-byte fields are big-endian: hardware type 00 01 is Ethernet, protocol type 08 00 is
    // IPv4 and operation 00 01 is a request.
    body->hardwareType[1] = 1;
    body->protocolType[0] = 0x08;
    body->hardwareLength = 6;
    body->protocolLength = 4;
    body->operation[1] = 1;
    // Bytes 6 to 11 of the Ethernet header hold the source MAC, already converted from text, so
    // both headers name the same sender.
    std::memcpy(body->senderMac, f + 6, 6);
    if (!ipv4Bytes(sourceIp, body->senderIp) || !ipv4Bytes(targetIp, body->targetIp)) {
        return -1;
    }
    if (pcap_sendpacket(handle, f, ARP_FRAME_LEN) != 0) {
        DISCOVERY_LOG(2, "raw data send error");
        return -1;
    }
    return 0;
}

int parse_arp_frame(arp_body* out, const uint8_t* frame, size_t length) {
    if (out == nullptr || frame == nullptr ||
        length < static_cast<size_t>(L2_ETH_HEADER_LEN) + sizeof(arp_body)) {
        return -1;
    }
    // The EtherType stands big-endian at offset 12: bytes 08 06 give 0x0806, ARP.
    const int type = (frame[12] << 8) | frame[13];
    if (type != 0x0806) {
        DISCOVERY_LOG(3, "not arp frame, type = %x", type);
        return -1;
    }
    // Checked in a local copy, so a rejected frame leaves the caller's body untouched.
    arp_body body;
    std::memcpy(&body, frame + L2_ETH_HEADER_LEN, sizeof(body));
    if (body.hardwareType[0] != 0 || body.hardwareType[1] != 1 || body.protocolType[0] != 0x08 ||
        body.protocolType[1] != 0 || body.hardwareLength != 6 || body.protocolLength != 4) {
        DISCOVERY_LOG(3, "parse arp header error");
        return -1;
    }
    *out = body;
    return 0;
}

int get_target_host_macaddr(const char* sourceMac, const char* sourceIp, const char* excludedMac,
                            const char* targetIp, arp_mac_list* list, const l2_timeout* timeout,
                            const char* adapter) {
    if (sourceMac == nullptr || sourceIp == nullptr || targetIp == nullptr || timeout == nullptr ||
        list == nullptr) {
        DISCOVERY_LOG(2, "invalid argument");
        return -1;
    }
    // The list must come in with a null or malloc'ed pointer, since the old array is freed here.
    // It is emptied before the addresses are parsed, so later failures leave it empty.
    std::free(list->macs);
    list->macs = nullptr;
    list->count = 0;
    uint8_t excluded[6] = {};
    uint8_t target[4] = {};
    if ((excludedMac != nullptr && !macBytes(excludedMac, excluded)) ||
        !ipv4Bytes(targetIp, target)) {
        DISCOVERY_LOG(2, "invalid argument");
        return -1;
    }
    Capture handle(openCaptureDevice(adapter, kArpReadTimeoutMs));
    if (!handle) {
        DISCOVERY_LOG(2, "raw socket init error");
        return -1;
    }
    bpf_program filter;
    if (pcap_compile(handle.get(), &filter, "ether proto \\arp", 1, netmaskOf(adapter)) < 0) {
        KXWLogPrint(kDiscoveryLogModule, 2,
                    "Unable to compile the packet filter.Check the syntax.\n");
        return -1;
    }
    const int set = pcap_setfilter(handle.get(), &filter);
    // The handle keeps its own copy of the program, so this one can be released before the result
    // is looked at.
    pcap_freecode(&filter);
    if (set < 0) {
        KXWLogPrint(kDiscoveryLogModule, 2, "Error setting the filter.\n");
        return -1;
    }
    if (send_arp_request(handle.get(), sourceMac, sourceIp, targetIp) != 0) {
        DISCOVERY_LOG(2, "send arp request failed");
        return -1;
    }
    // A time-out of zero or less has no room for an answer: no answer, not an empty "in use".
    int64_t budget = (static_cast<int64_t>(timeout->sec) * 1000000 + timeout->usec) * 1000;
    // Without a pollable descriptor the loop below skips poll and relies on the handle's own read
    // time-out.
    const int fd = pcap_get_selectable_fd(handle.get());
    char error[PCAP_ERRBUF_SIZE] = {};
    if (fd >= 0) {
        // Non-blocking reads let the inner loop return to the budget check once the captured
        // frames are drained.
        pcap_setnonblock(handle.get(), 1, error);
    }
    int64_t last = nowNanoseconds();
    while (budget > 0) {
        if (fd >= 0) {
            // Rounded up to whole milliseconds: 400,000 ns left gives a 1 ms poll, not a busy loop
            // of 0 ms polls, and a budget of 500,000,000 ns gives exactly 500.
            const int64_t waitMs =
                std::min<int64_t>(kArpReadTimeoutMs, (budget + 999999) / 1000000);
            pollfd p{fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, static_cast<int>(waitMs));
            if (ready < 0 && errno != EINTR) {
                DISCOVERY_LOG(2, "readable timeout error");
                return 1;
            }
            if (ready == 0 && waitMs >= kArpReadTimeoutMs) {
                // The read time-out passed without an ARP frame.
                return 1;
            }
        }
        for (;;) {
            pcap_pkthdr* meta = nullptr;
            const u_char* data = nullptr;
            const int rc = pcap_next_ex(handle.get(), &meta, &data);
            if (rc < 0) {
                DISCOVERY_LOG(2, "readable timeout error");
                return 1;
            }
            if (rc == 0) {
                break;
            }
            arp_body body;
            // Only a reply (operation 2) sent from the wanted address counts, so our own request
            // is passed over. A reply from the excluded MAC is skipped and listening goes on, so
            // another host with the same address is still noticed.
            if (parse_arp_frame(&body, data, meta->caplen) != 0 || body.operation[0] != 0 ||
                body.operation[1] != 2 || std::memcmp(body.senderIp, target, 4) != 0 ||
                (excludedMac != nullptr && std::memcmp(body.senderMac, excluded, 6) == 0)) {
                continue;
            }
            auto* macs = static_cast<uint8_t(*)[6]>(std::malloc(6));
            if (macs == nullptr) {
                DISCOVERY_LOG(2, "dcalloc error");
                return -1;
            }
            std::memcpy(macs[0], body.senderMac, 6);
            list->macs = macs;
            list->count = 1;
            return 0;
        }
        // The time really elapsed is charged, so unrelated ARP traffic uses up the budget too.
        const int64_t now = nowNanoseconds();
        budget -= now - last;
        last = now;
    }
    return 1;
}

// Stops at the first request that fails; a count of 0 still opens the device but sends nothing.
int send_gratuitous_arp(const char* sourceMac, const char* ip, int count) {
    if (sourceMac == nullptr || ip == nullptr || count < 0) {
        DISCOVERY_LOG(2, "invalid argument");
        return -1;
    }
    Capture handle(openCaptureDevice("eth0", kArpReadTimeoutMs));
    if (!handle) {
        DISCOVERY_LOG(2, "raw socket init error");
        return -1;
    }
    for (int i = 0; i < count; ++i) {
        if (send_arp_request(handle.get(), sourceMac, ip, ip) != 0) {
            DISCOVERY_LOG(2, "send arp request failed");
            return -1;
        }
    }
    return 0;
}
