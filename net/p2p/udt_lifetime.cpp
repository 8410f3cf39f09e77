#include "net/p2p/udt_lifetime.h"

#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "util/base/kxwclock.h"

namespace {

constexpr int kCleanupWaitMs = 5000;
// A rendezvous that has not completed within this time has no active peer left.
constexpr uint64_t kConnectingCloseMs = 2000;
constexpr useconds_t kPollUs = 20000;

struct Deferred {
    UDTSOCKET socket;
    uint64_t since;
};

std::mutex g_lock;
std::vector<UDTSOCKET> g_closing;   // closed, not yet freed by the library
std::vector<Deferred> g_deferred;   // still connecting: closed once the handshake has settled

// Closes the deferred sockets whose rendezvous has ended one way or the other (or has waited
// too long), under the lock.
void closeSettledLocked(bool all) {
    const uint64_t now = KXWGetTickCount();
    auto settled = [&](const Deferred& d) {
        if (!all && UDT::getsockstate(d.socket) == CONNECTING && now - d.since < kConnectingCloseMs) {
            return false;
        }
        if (UDT::close(d.socket) != UDT::ERROR) {
            g_closing.push_back(d.socket);
        }
        return true;
    };
    g_deferred.erase(std::remove_if(g_deferred.begin(), g_deferred.end(), settled),
                     g_deferred.end());
}

// Forgets the sockets the library has freed; true when none is left, deferred ones included.
bool dropReleased() {
    std::lock_guard<std::mutex> guard(g_lock);
    closeSettledLocked(false);
    g_closing.erase(std::remove_if(g_closing.begin(), g_closing.end(),
                                   [](UDTSOCKET u) { return UDT::getsockstate(u) == NONEXIST; }),
                    g_closing.end());
    return g_closing.empty() && g_deferred.empty();
}

}  // namespace

void p2p_udt_close(UDTSOCKET socket) {
    if (socket == UDT::INVALID_SOCK) {
        return;
    }
    std::lock_guard<std::mutex> guard(g_lock);
    closeSettledLocked(false);
    if (UDT::getsockstate(socket) == CONNECTING) {
        // The library completes a rendezvous on its receive thread without holding the socket:
        // closed in between, the completion finds no socket and throws on that thread, which
        // ends the process. The handshake of a live peer settles within a round trip.
        g_deferred.push_back({socket, KXWGetTickCount()});
        return;
    }
    if (UDT::close(socket) != UDT::ERROR) {
        g_closing.push_back(socket);
    }
}

bool p2p_udt_wait_released(int timeoutMs) {
    const uint64_t start = KXWGetTickCount();
    while (!dropReleased()) {
        if (KXWGetTickCount() - start >= static_cast<uint64_t>(timeoutMs)) {
            return false;
        }
        usleep(kPollUs);
    }
    return true;
}

void p2p_udt_cleanup() {
    if (!p2p_udt_wait_released(kCleanupWaitMs)) {
        std::lock_guard<std::mutex> guard(g_lock);
        closeSettledLocked(true);
    }
    {
        std::lock_guard<std::mutex> guard(g_lock);
        g_closing.clear();
    }
    UDT::cleanup();
}
