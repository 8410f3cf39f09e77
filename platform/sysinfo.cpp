#include "platform/sysinfo.h"

#include <sys/utsname.h>

#include <cstring>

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

}  // namespace platform
