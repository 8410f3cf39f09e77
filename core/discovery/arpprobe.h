#pragma once

#include <cstddef>
#include <cstdint>

#include "core/discovery/l2discovery.h"

// Whether an IPv4 address is taken on a segment, asked at layer 2: one ARP request (RFC 826)
// broadcast on an adapter and a short wait for a reply, optionally ignoring the device that is
// being readdressed.

// MACs of the hosts that answered; the array is malloc'ed and freed by the caller.
struct arp_mac_list {
    int32_t count;
    uint8_t (*macs)[6];
};

#pragma pack(push, 1)
// The ARP body of a frame, hardware type to target protocol address, as it stands on the wire.
struct arp_body {
    uint8_t hardwareType[2];
    uint8_t protocolType[2];
    uint8_t hardwareLength;
    uint8_t protocolLength;
    uint8_t operation[2];
    uint8_t senderMac[6];
    uint8_t senderIp[4];
    uint8_t targetMac[6];
    uint8_t targetIp[4];
};
#pragma pack(pop)
static_assert(sizeof(arp_body) == 28, "");

constexpr int ARP_FRAME_LEN = 42;

// 0 when a host answered for the target (its MAC appended to the emptied list), 1 when none
// answered in time, the capture failed while waiting or the time-out is zero or less, -1 on
// any other failure.
int get_target_host_macaddr(const char* sourceMac, const char* sourceIp, const char* excludedMac,
                            const char* targetIp, arp_mac_list* list, const l2_timeout* timeout,
                            const char* adapter);
// One 42-byte request on an open handle.
int send_arp_request(pcap_t* handle, const char* sourceMac, const char* sourceIp,
                     const char* targetIp);
// 0 and the body copied when the frame of `length` bytes is an Ethernet/IPv4 ARP frame.
int parse_arp_frame(arp_body* out, const uint8_t* frame, size_t length);
// `count` requests on "eth0" whose sender and target addresses are both `ip`.
int send_gratuitous_arp(const char* sourceMac, const char* ip, int count);
