#pragma once

// Helpers of the network tests: a fake resolver, a hand-stepped tick clock, a capture of the
// log's debugger sink and loopback listeners driven from the test thread.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/resolver.h"
#include "platform/socket.h"
#include "util/net/kxhostinfo.h"
#include "util/base/kxwclock.h"
#include "util/base/kxwlog.h"
#include "util/net/kxwnetutil.h"

namespace nettest {

// ---- fake resolver: names and their addresses, and a count of the calls per name ----

struct FakeDns {
    std::mutex mutex;
    std::map<std::string, std::vector<std::string>> table;
    std::map<std::string, int> calls;
    bool gateClosed = false;
    std::condition_variable gateOpened;
};

inline FakeDns& dns() {
    static FakeDns instance;
    return instance;
}

inline int fakeResolve(const char* name, const char*, std::vector<platform::ResolvedAddress>* out) {
    FakeDns& d = dns();
    std::unique_lock<std::mutex> lock(d.mutex);
    ++d.calls[name];
    d.gateOpened.wait(lock, [&d] { return !d.gateClosed; });
    auto it = d.table.find(name);
    if (it == d.table.end()) {
        return -1;
    }
    for (const std::string& text : it->second) {
        platform::ResolvedAddress address;
        if (KXWInetPton(KXW_AF_INET, text.c_str(), address.address) == 1) {
            address.family = platform::kFamilyInet;
        } else if (KXWInetPton(KXW_AF_INET6, text.c_str(), address.address) == 1) {
            address.family = platform::kFamilyInet6;
        } else {
            continue;
        }
        out->push_back(address);
    }
    return 0;
}

inline void setAddresses(const std::string& name, std::vector<std::string> addresses) {
    std::lock_guard<std::mutex> lock(dns().mutex);
    dns().table[name] = std::move(addresses);
}
inline void forget(const std::string& name) {
    std::lock_guard<std::mutex> lock(dns().mutex);
    dns().table.erase(name);
}
inline int callsOf(const std::string& name) {
    std::lock_guard<std::mutex> lock(dns().mutex);
    return dns().calls[name];
}
inline void closeGate() {
    std::lock_guard<std::mutex> lock(dns().mutex);
    dns().gateClosed = true;
}
inline void openGate() {
    {
        std::lock_guard<std::mutex> lock(dns().mutex);
        dns().gateClosed = false;
    }
    dns().gateOpened.notify_all();
}

// ---- clocks stepped by hand ----

inline std::atomic<int64_t>& wallMs() {
    static std::atomic<int64_t> value{1700000000000LL};
    return value;
}
inline int64_t fakeWallClock() {
    return wallMs().load();
}
inline std::atomic<int64_t>& tickMs() {
    static std::atomic<int64_t> value{1000000};
    return value;
}
inline int64_t fakeTickClock() {
    return tickMs().load();
}
inline void advanceTicks(int64_t ms) {
    tickMs() += ms;
}

// ---- log lines of the debugger sink (written from any thread) ----

struct LogCapture {
    std::mutex mutex;
    std::vector<std::string> lines;
};
inline LogCapture& capture() {
    static LogCapture instance;
    return instance;
}
inline void captureLine(const char* text) {
    std::lock_guard<std::mutex> lock(capture().mutex);
    capture().lines.emplace_back(text);
}
inline void clearLines() {
    std::lock_guard<std::mutex> lock(capture().mutex);
    capture().lines.clear();
}
inline int countLines(const std::string& part) {
    std::lock_guard<std::mutex> lock(capture().mutex);
    int n = 0;
    for (const std::string& line : capture().lines) {
        n += line.find(part) != std::string::npos ? 1 : 0;
    }
    return n;
}
inline std::string allLines() {
    std::lock_guard<std::mutex> lock(capture().mutex);
    std::string text;
    for (const std::string& line : capture().lines) {
        text += line;
    }
    return text;
}

// Sends the log to the capture (modules 3, 9 and 16 up to level 4) and the clocks and the
// resolver to the fakes; undone by the destructor.
class NetTestEnvironment {
public:
    explicit NetTestEnvironment(bool fakeTicks) {
        platform::setResolverFunction(fakeResolve);
        platform::setWallClockSource(fakeWallClock);
        if (fakeTicks) {
            platform::setMonotonicClockSource(fakeTickClock);
        }
        clearLines();
        KXWLogReset();
        KXWLogSetDebuggerOutput();
        KXWLogSetModule(1, 3);
        KXWLogSetModule(1, 9);
        KXWLogSetModule(1, 16);
        KXWLogSetLevel(4);
        platform::setDebugOutputHandler(captureLine);
    }
    ~NetTestEnvironment() {
        openGate();
        // No resolver thread may still be logging when the log is reconfigured.
        for (int i = 0; i < 30000 && KXHostInfo::Get()->RunningResolvers() > 0; ++i) {
            KXWSleep(1);
        }
        KXWLogReset();
        platform::setDebugOutputHandler(nullptr);
        platform::setMonotonicClockSource(nullptr);
        platform::setWallClockSource(nullptr);
        platform::setResolverFunction(nullptr);
    }
    NetTestEnvironment(const NetTestEnvironment&) = delete;
    NetTestEnvironment& operator=(const NetTestEnvironment&) = delete;
};

// ---- loopback sockets driven from the test thread ----

constexpr uint32_t kLoopback1 = 0x7F000001u;
constexpr uint32_t kLoopback2 = 0x7F000002u;
constexpr uint32_t kLoopback3 = 0x7F000003u;

// A non-blocking listener; closes its socket and every accepted one.
class Listener {
public:
    Listener() = default;
    ~Listener() { close(); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Listens on the address and port (0: a free one). True on success.
    bool open(uint32_t address, uint16_t port, int backlog = 8) {
        close();
        fd_ = platform::openSocket(platform::kFamilyInet, platform::kSocketStream);
        platform::SocketAddress bound;
        if (fd_ < 0 || platform::bindSocket(fd_, platform::makeInet4Address(address, port)) != 0 ||
            platform::listenSocket(fd_, backlog) != 0 || platform::localAddress(fd_, &bound) != 0) {
            close();
            return false;
        }
        port_ = bound.port;
        platform::setNonBlocking(fd_, true);
        return true;
    }
    // Waits up to waitMs for a connection; the accepted socket (kept for closing) or -1.
    int accept(int waitMs = 5000) {
        if (platform::pollSocket(fd_, platform::kPollRead, waitMs) <= 0) {
            return -1;
        }
        const int socket = platform::acceptSocket(fd_, nullptr, true);
        if (socket >= 0) {
            accepted_.push_back(socket);
        }
        return socket;
    }
    void closeAccepted(int socket) {
        for (auto it = accepted_.begin(); it != accepted_.end(); ++it) {
            if (*it == socket) {
                platform::closeSocket(socket);
                accepted_.erase(it);
                return;
            }
        }
    }
    // Hands an accepted socket over: the listener no longer closes it.
    void release(int socket) {
        for (auto it = accepted_.begin(); it != accepted_.end(); ++it) {
            if (*it == socket) {
                accepted_.erase(it);
                return;
            }
        }
    }
    void close() {
        for (int socket : accepted_) {
            platform::closeSocket(socket);
        }
        accepted_.clear();
        if (fd_ >= 0) {
            platform::closeSocket(fd_);
        }
        fd_ = -1;
    }
    uint16_t port() const { return port_; }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
    std::vector<int> accepted_;
};

// A plain client socket of the test, closed by the destructor.
class TestSocket {
public:
    TestSocket() = default;
    ~TestSocket() { close(); }
    void close() {
        if (fd_ >= 0) {
            platform::closeSocket(fd_);
        }
        fd_ = -1;
    }
    TestSocket(const TestSocket&) = delete;
    TestSocket& operator=(const TestSocket&) = delete;
    // Connects without blocking and waits up to waitMs for the connection. True when connected.
    bool connect(uint32_t address, uint16_t port, int waitMs = 5000) {
        fd_ = platform::openSocket(platform::kFamilyInet, platform::kSocketStream);
        if (fd_ < 0) {
            return false;
        }
        platform::setNonBlocking(fd_, true);
        if (platform::connectSocket(fd_, platform::makeInet4Address(address, port)) == 0) {
            return true;
        }
        return platform::pollSocket(fd_, platform::kPollWrite, waitMs) > 0 &&
               platform::pendingError(fd_) == 0;
    }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

// The number of open descriptors of this process (the listing's own descriptor included).
inline int countOpenDescriptors() {
    int count = 0;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        ++count;
    }
    return count;
}

}  // namespace nettest
