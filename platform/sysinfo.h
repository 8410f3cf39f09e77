#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

// ---- queries of the running system ----

// System queries over uname, /etc/os-release, /proc, /sys and cpuid. Each answers false or an
// empty text when the system does not say; the callers put their fixed texts in.

// PRETTY_NAME of /etc/os-release (or of the file given).
std::string osPrettyName(const char* osReleasePath = "/etc/os-release");
// Whether the machine is 64-bit x86 (uname).
bool isX64Machine();
// The kernel release's first three numbers ("6.1.0-18-amd64" → 6, 1, 0).
bool kernelVersion(unsigned* major, unsigned* minor, unsigned* patch);

// The "cpu" line of /proc/stat: busy = the sum of all its fields, idle = its idle field.
bool cpuTimes(uint64_t* busy, uint64_t* idle);
// Usage in percent between two samples: (1 - idle change / busy change) * 100; 100 when the
// busy time did not change.
int cpuUsagePercent(uint64_t previousBusy, uint64_t previousIdle, uint64_t busy, uint64_t idle);

// MemTotal and MemAvailable of /proc/meminfo in bytes.
bool memoryInfo(uint64_t* totalBytes, uint64_t* availableBytes);
// The private (data and stack) size of this process from /proc/self/statm, in bytes.
bool processPrivateBytes(uint64_t* bytes);

// The processor brand of cpuid leaves 0x80000002-0x80000004, blanks trimmed; empty when the
// processor lacks them.
std::string cpuBrand();
// "model name" of /proc/cpuinfo, blanks trimmed.
std::string cpuModelName();
// /sys/class/dmi/id/product_name and sys_vendor.
std::string systemModel();
std::string systemVendor();
// The display adapters of /sys/class/drm (card<N> entries): "<driver> [<vendor>:<device>]".
std::vector<std::string> displayAdapters();

// Whether an interface other than loopback is up and running with an address.
bool internetInterfaceUp();

}  // namespace platform
