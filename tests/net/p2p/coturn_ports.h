#pragma once

// A port pair p, p + 1 for a STUN-only coturn on loopback, free at the time of asking on both
// loopback addresses for UDP and TCP (coturn listens on both), below the kernel's range of
// ephemeral ports, where any test's outgoing socket may take one at random.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>

namespace p2ptest {

inline bool portFree(const char* ip, int port, int type) {
    const int fd = ::socket(AF_INET, type, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, ip, &addr.sin_addr);
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    ::close(fd);
    return free;
}

// -1 when no pair was free in 100 tries.
inline int pickCoturnPortPair() {
    static std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> pick(10000, 31000);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int p = pick(random) & ~1;
        bool free = true;
        for (const char* ip : {"127.0.0.1", "127.0.0.2"}) {
            for (const int q : {p, p + 1}) {
                free = free && portFree(ip, q, SOCK_DGRAM) && portFree(ip, q, SOCK_STREAM);
            }
        }
        if (free) {
            return p;
        }
    }
    return -1;
}

}  // namespace p2ptest
