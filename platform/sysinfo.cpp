/*
 * Answers questions about the running machine by reading short texts from /proc, /sys and the
 * os-release file, and by asking uname, cpuid and getifaddrs. Nothing is kept between calls: each
 * query goes to its source afresh, so a processor load needs the caller to take two cpuTimes
 * samples and hand both to cpuUsagePercent. Texts read from files mostly pass through trim, which
 * removes the line ends and padding those sources carry. Apart from describeSystem, the functions
 * with out parameters don't check them, so they must point to real storage.
 */
#include "platform/sysinfo.h"

#include <cpuid.h>
#include <dirent.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace platform {

uint32_t architectureOfMachine(const char* machine) {
    if (machine == nullptr) {
        return kArchUnknown;
    }
    if (strcmp(machine, "x86_64") == 0) {
        return kArchAmd64;
    }
    if (strcmp(machine, "ia64") == 0) {
        return kArchIa64;
    }
    // The length test comes first so that the indexed characters exist and nothing may follow the
    // "86". "i686" passes with '6' as its second character, while "i786" falls through to
    // kArchUnknown.
    if (strlen(machine) == 4 && machine[0] == 'i' && machine[1] >= '3' && machine[1] <= '6' &&
        strcmp(machine + 2, "86") == 0) {
        return kArchIntel;
    }
    return kArchUnknown;
}

bool describeSystem(SystemDescription* out) {
    if (out == nullptr) {
        return false;
    }
    // uname runs before the first write to `out`, so a failure leaves the whole description
    // untouched, not just the architecture.
    utsname names{};
    if (uname(&names) != 0) {
        return false;
    }
    out->processorArchitecture = architectureOfMachine(names.machine);
    out->platformId = kPlatformNt;
    out->majorVersion = 10;
    out->minorVersion = 0;
    out->productType = kProductWorkstation;
    out->buildNumber = 0;
    return true;
}

namespace {

std::string trim(const std::string& text) {
    const char* blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) {
        return std::string();
    }
    // A non-blank character is known to exist here, so the search from the end can't fail. For "
    // ab " first is 2 and the last is 3, which gives a length of 2.
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// A file that can't be opened leaves `line` empty, so the caller gets an empty text and no
// separate error.
std::string firstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return trim(line);
}

}  // namespace

std::string osPrettyName(const char* osReleasePath) {
    std::ifstream in(osReleasePath);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("PRETTY_NAME=", 0) == 0) {
            // 12 is the length of "PRETTY_NAME=". The first such line decides the result, even
            // when its value is empty.
            std::string value = trim(line.substr(12));
            // Quotes go only as a matching pair; the size test keeps a lone quote character from
            // counting as both ends.
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                value.back() == value.front()) {
                value = value.substr(1, value.size() - 2);
            }
            return value;
        }
    }
    return std::string();
}

bool isX64Machine() {
    utsname u{};
    return uname(&u) == 0 && std::strcmp(u.machine, "x86_64") == 0;
}

bool kernelVersion(unsigned* major, unsigned* minor, unsigned* patch) {
    utsname u{};
    unsigned a = 0;
    unsigned b = 0;
    unsigned c = 0;
    if (uname(&u) != 0) {
        return false;
    }
    // Scanning stops at the first part that doesn't fit: "6.1.0-18-amd64" yields three numbers,
    // "6.1-rc1" only two, and the patch number is then 0. With fewer than two the call fails and
    // the outputs keep their values.
    const int n = std::sscanf(u.release, "%u.%u.%u", &a, &b, &c);
    if (n < 2) {
        return false;
    }
    *major = a;
    *minor = b;
    *patch = n == 3 ? c : 0;
    return true;
}

bool cpuTimes(uint64_t* busy, uint64_t* idle) {
    std::ifstream in("/proc/stat");
    std::string line;
    while (std::getline(in, line)) {
        // The blank after "cpu" picks the total over all processors and passes over the "cpu0",
        // "cpu1" lines.
        if (line.rfind("cpu ", 0) != 0) {
            continue;
        }
        std::istringstream fields(line.substr(4));
        uint64_t value = 0;
        uint64_t sum = 0;
        uint64_t idleValue = 0;
        int index = 0;
        while (fields >> value) {
            sum += value;
            // The fields start with user, nice, system and idle, so idle has index 3. "cpu  100 0
            // 50 800 50" gives a sum of 1000 and an idle value of 800.
            if (index == 3) {
                idleValue = value;
            }
            ++index;
        }
        if (index < 4) {
            return false;
        }
        *busy = sum;
        *idle = idleValue;
        return true;
    }
    return false;
}

int cpuUsagePercent(uint64_t previousBusy, uint64_t previousIdle, uint64_t busy, uint64_t idle) {
    // Also covers a counter that went backwards, where the unsigned subtraction would wrap, and
    // keeps the division below away from zero.
    if (busy <= previousBusy) {
        return 100;
    }
    const double busyChange = static_cast<double>(busy - previousBusy);
    const double idleChange = idle >= previousIdle ? static_cast<double>(idle - previousIdle) : 0.0;
    // `busy` includes the idle time, so the idle share is taken off the whole. From 1000/800 to
    // 1200/950 the changes are 200 and 150, which gives 25 percent. The result is held within 0 to
    // 100 and its fraction is cut off.
    const double usage = (1.0 - idleChange / busyChange) * 100.0;
    return static_cast<int>(std::max(0.0, std::min(100.0, usage)));
}

bool memoryInfo(uint64_t* totalBytes, uint64_t* availableBytes) {
    std::ifstream in("/proc/meminfo");
    std::string key;
    uint64_t value = 0;
    std::string unit;
    bool haveTotal = false;
    bool haveAvailable = false;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        // Lines without a number after the key are skipped. The values are in kB, hence the factor
        // 1024 below.
        if (!(fields >> key >> value)) {
            continue;
        }
        if (key == "MemTotal:") {
            *totalBytes = value * 1024;
            haveTotal = true;
        } else if (key == "MemAvailable:") {
            *availableBytes = value * 1024;
            haveAvailable = true;
        }
    }
    // Both flags are tested before *totalBytes is read, so it is never read unset. One output may
    // already have been written when this returns false.
    return haveTotal && haveAvailable && *totalBytes > 0;
}

bool processPrivateBytes(uint64_t* bytes) {
    std::ifstream in("/proc/self/statm");
    uint64_t size = 0;
    uint64_t resident = 0;
    uint64_t shared = 0;
    uint64_t text = 0;
    uint64_t lib = 0;
    uint64_t data = 0;
    // The fields are positional, so the five before `data` must be read to reach it. They count
    // pages: 250 pages of 4096 bytes make 1024000.
    if (!(in >> size >> resident >> shared >> text >> lib >> data)) {
        return false;
    }
    const long page = sysconf(_SC_PAGESIZE);
    *bytes = data * static_cast<uint64_t>(page > 0 ? page : 4096);
    return true;
}

std::string cpuBrand() {
    unsigned eax = 0;
    unsigned ebx = 0;
    unsigned ecx = 0;
    unsigned edx = 0;
    // Leaf 0x80000000 reports the highest extended leaf in eax, which must reach the last of the
    // three brand leaves.
    if (__get_cpuid(0x80000000u, &eax, &ebx, &ecx, &edx) == 0 || eax < 0x80000004u) {
        return std::string();
    }
    // Three leaves of 16 bytes fill 48; the 49th stays zero and ends the text even when the brand
    // uses all 48.
    char brand[49] = {};
    for (unsigned leaf = 0; leaf < 3; ++leaf) {
        unsigned regs[4] = {};
        __get_cpuid(0x80000002u + leaf, &regs[0], &regs[1], &regs[2], &regs[3]);
        std::memcpy(brand + leaf * 16, regs, 16);
    }
    return trim(brand);
}

std::string cpuModelName() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        // Each processor has its own entry; the first one found answers for all.
        if (line.rfind("model name", 0) == 0) {
            const size_t colon = line.find(':');
            return colon == std::string::npos ? std::string() : trim(line.substr(colon + 1));
        }
    }
    return std::string();
}

std::string systemModel() { return firstLine("/sys/class/dmi/id/product_name"); }

std::string systemVendor() { return firstLine("/sys/class/dmi/id/sys_vendor"); }

std::vector<std::string> displayAdapters() {
    std::vector<std::string> names;
    DIR* dir = opendir("/sys/class/drm");
    if (dir == nullptr) {
        return names;
    }
    std::vector<std::string> cards;
    while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        // card<N> alone: card<N>-<connector> entries are outputs of the same adapter.
        if (name.rfind("card", 0) == 0 && name.size() > 4 &&
            name.find_first_not_of("0123456789", 4) == std::string::npos) {
            // The length test keeps out a bare "card", in which the search for a non-digit would
            // find nothing to object to.
            cards.push_back(name);
        }
    }
    closedir(dir);
    // readdir promises no order, so sorting keeps the list the same from call to call.
    std::sort(cards.begin(), cards.end());
    for (const std::string& card : cards) {
        const std::string device = "/sys/class/drm/" + card + "/device/";
        std::string driver;
        std::string pciId;
        std::ifstream in(device + "uevent");
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("DRIVER=", 0) == 0) {
                driver = trim(line.substr(7));
            } else if (line.rfind("PCI_ID=", 0) == 0) {
                pciId = trim(line.substr(7));
            }
        }
        // The card's own name stands in when uevent is missing or names no driver. DRIVER=drv with
        // PCI_ID=1234:5678 gives "drv [1234:5678]".
        std::string text = driver.empty() ? card : driver;
        if (!pciId.empty()) {
            text += " [" + pciId + "]";
        }
        names.push_back(text);
    }
    return names;
}

bool internetInterfaceUp() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return false;
    }
    bool up = false;
    // The list has an entry per interface and address, and the walk ends at the first that fits.
    // Entries may have no address, so the pointer is tested before its family is read.
    for (ifaddrs* a = list; a != nullptr && !up; a = a->ifa_next) {
        const unsigned flags = a->ifa_flags;
        up = a->ifa_addr != nullptr && (flags & IFF_UP) != 0 && (flags & IFF_RUNNING) != 0 &&
             (flags & IFF_LOOPBACK) == 0 &&
             (a->ifa_addr->sa_family == AF_INET || a->ifa_addr->sa_family == AF_INET6);
    }
    freeifaddrs(list);
    return up;
}

}  // namespace platform
