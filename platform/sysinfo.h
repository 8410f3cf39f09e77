#pragma once

#include <cstdint>

namespace platform {

// The system description, in the terms of the version query the installer was written for.

constexpr uint32_t kPlatformWin9x = 1;
constexpr uint32_t kPlatformNt = 2;
constexpr uint32_t kProductWorkstation = 1;

// Processor architecture values of that query.
constexpr uint32_t kArchIntel = 0;
constexpr uint32_t kArchIa64 = 6;
constexpr uint32_t kArchAmd64 = 9;
constexpr uint32_t kArchUnknown = 0xFFFF;

struct SystemDescription {
    uint32_t processorArchitecture = kArchIntel;
    uint32_t platformId = kPlatformNt;
    uint32_t majorVersion = 0;
    uint32_t minorVersion = 0;
    uint32_t productType = kProductWorkstation;
    uint32_t buildNumber = 0;
};

// The machine's architecture value for a `uname` machine text: x86_64 9, ia64 6, i386 to i686 0,
// anything else kArchUnknown.
uint32_t architectureOfMachine(const char* machine);

// Describes this system: the machine's architecture, and the newest version of that query (NT
// 10.0, workstation, build 0), since the programs are written for it. False when uname fails
// (the architecture is then left as it was).
bool describeSystem(SystemDescription* out);

}  // namespace platform
