/*
 * Turns a host name into IP addresses through a replaceable function, with getaddrinfo as the
 * default. resolveHost takes the resolver from an atomic pointer, lets it append to the caller's
 * vector and judges success by the vector's growth.
 */
#include "platform/resolver.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>

namespace platform {
namespace {

std::atomic<ResolverFunction> gResolver{nullptr};

int systemResolve(const char* name, const char* service, std::vector<ResolvedAddress>* out) {
    addrinfo hints{};
    hints.ai_flags = AI_PASSIVE;
    hints.ai_family = AF_INET;
    // Without a socket type, getaddrinfo may return the same address once for each type, which
    // would put duplicates in the result.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* results = nullptr;
    if (::getaddrinfo(name, service, &hints, &results) != 0) {
        return -1;
    }
    for (const addrinfo* item = results; item != nullptr; item = item->ai_next) {
        if (item->ai_addr == nullptr) {
            continue;
        }
        ResolvedAddress entry;
        if (item->ai_family == AF_INET6) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(item->ai_addr);
            entry.family = AF_INET6;
            std::memcpy(entry.address, &in6->sin6_addr, 16);
        } else if (item->ai_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(item->ai_addr);
            entry.family = AF_INET;
            std::memcpy(entry.address, &in->sin_addr, 4);
        } else {
            continue;
        }
        out->push_back(entry);
    }
    ::freeaddrinfo(results);
    return 0;
}

}  // namespace

int resolveHost(const char* name, const char* service, std::vector<ResolvedAddress>* out) {
    if (name == nullptr || out == nullptr) {
        return -1;
    }
    // The vector is not cleared, so its earlier size is needed to tell new entries from old: with
    // 2 before and 5 after the call succeeds, with 2 and 2 it returns -1 even if the resolver
    // returned 0.
    const size_t before = out->size();
    ResolverFunction resolver = gResolver.load(std::memory_order_acquire);
    const int rc =
        resolver != nullptr ? resolver(name, service, out) : systemResolve(name, service, out);
    return rc == 0 && out->size() > before ? 0 : -1;
}

void setResolverFunction(ResolverFunction resolver) {
    gResolver.store(resolver, std::memory_order_release);
}

}  // namespace platform
