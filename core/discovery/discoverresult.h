#pragma once

#include <cstddef>
#include <cstdint>

// One device found on the LAN. Callers hand discovery a table of 256 of these, each zeroed with
// its state -1; the table ends at the first record whose state is -1. The layout is fixed:
// several subsystems exchange and read whole tables of these records.
struct DiscoverResult {
    uint64_t llMac;  // 48-bit MAC, first byte most significant; 0 when unreadable
    int32_t iState;  // -1 empty, 1 filled
    int32_t iPort;   // HTTP port
    int32_t iUnused16;
    // 0 camera, 1 recorder, 2 layer-2 kind 13, 3 camera displayer, 4 door-bell camera,
    // -1 unknown
    int32_t iDeviceType;
    char reserved24[149];
    char szTypeText[65];  // the family's UI text, or the layer-2 device information
    char szIP[128];       // IPv4 address text
    char szMac[163];      // "%.2X-%.2X-%.2X-%.2X-%.2X-%.2X"
    char szUdpSearch[590];
    char szServiceAddresses[593];
    int32_t iAdded;  // set by the scan task once the device is known to be added
    int32_t iUnused1716;
};
using IPCDiscoverResult = DiscoverResult;

constexpr int DISCOVER_RESULT_SLOTS = 256;

static_assert(sizeof(DiscoverResult) == 1720, "discovery records are exchanged whole");
static_assert(offsetof(DiscoverResult, llMac) == 0, "");
static_assert(offsetof(DiscoverResult, iState) == 8, "");
static_assert(offsetof(DiscoverResult, iPort) == 12, "");
static_assert(offsetof(DiscoverResult, iUnused16) == 16, "");
static_assert(offsetof(DiscoverResult, iDeviceType) == 20, "");
static_assert(offsetof(DiscoverResult, reserved24) == 24, "");
static_assert(offsetof(DiscoverResult, szTypeText) == 173, "");
static_assert(offsetof(DiscoverResult, szIP) == 238, "");
static_assert(offsetof(DiscoverResult, szMac) == 366, "");
static_assert(offsetof(DiscoverResult, szUdpSearch) == 529, "");
static_assert(offsetof(DiscoverResult, szServiceAddresses) == 1119, "");
static_assert(offsetof(DiscoverResult, iAdded) == 1712, "");
static_assert(offsetof(DiscoverResult, iUnused1716) == 1716, "");
