#pragma once

#include <cstdint>
#include <vector>

// The system's host-name resolver (getaddrinfo), replaceable in tests so that names with any
// number of addresses, or names that stop resolving, need no real resolver.

namespace platform {

struct ResolvedAddress {
    int family = 0;            // kFamilyInet or kFamilyInet6 (platform/socket.h)
    uint8_t address[16] = {};  // network order; 4 bytes used for IPv4
};

// Resolves the name (and service, which may be null) for IPv4 stream sockets with the passive
// flag, appending the results in the resolver's order. 0 with at least one address, else -1.
// May block; safe to call from several threads at once.
int resolveHost(const char* name, const char* service, std::vector<ResolvedAddress>* out);

// Replaces the resolver (null restores the system's). The function may be called from any
// thread, so a replacement must be thread-safe.
using ResolverFunction = int (*)(const char* name, const char* service,
                                 std::vector<ResolvedAddress>* out);
void setResolverFunction(ResolverFunction resolver);

}  // namespace platform
