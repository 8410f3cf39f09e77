#pragma once

// Stepping the non-blocking network clients from a test: call again while they answer -3,
// waiting on the socket in between, up to a bound on the number of steps.

#include <string>
#include <vector>

#include "platform/socket.h"
#include "util/net/kxhttpclient.h"
#include "util/base/kxwclock.h"

namespace httptest {

inline void waitBriefly(int socket, bool write) {
    if (socket >= 0) {
        platform::pollSocket(socket, platform::kPollRead | (write ? platform::kPollWrite : 0), 5);
    } else {
        KXWSleep(1);
    }
}

// Runs the client's request to its end: the last result (0 done, or an error). Body bytes go
// into `collected` when a capacity is given (caller's destination), else they stay in the
// client's buffer.
inline int run(KX_HTTPCLIENT& client, std::string* collected = nullptr, int capacity = 0,
               int maxSteps = 60000) {
    std::vector<char> buffer(capacity > 0 ? capacity : 1);
    for (int i = 0; i < maxSteps; ++i) {
        int length = 0;
        const int rc =
            capacity > 0 ? client.Execute(buffer.data(), capacity, &length) : client.Execute();
        if (collected != nullptr && length > 0) {
            collected->append(buffer.data(), length);
        }
        if (rc != -3 && rc <= 0) {
            return rc;
        }
        if (length == 0) {
            waitBriefly(client.GetTransport()->GetSocket(), (client.GetIoInterest() & 6) != 0);
        }
    }
    return 9999;
}

inline std::string body(KX_HTTPCLIENT& client) {
    return std::string(client.GetResponseData(0), client.GetResponseLength(0));
}

// Connects a transport: the first result that is not -3, or 9999 when none came within
// `limitMs`. Bounded by time, not by steps: while a handshake waits for the peer the socket is
// writable at once, so a count of steps can run out before the client's own timeout does.
inline int connect(KX_TCPCLIENT& transport, int limitMs = 60000) {
    const uint64_t end = KXWGetTickCount() + static_cast<uint64_t>(limitMs);
    do {
        const int rc = transport.Connect();
        if (rc != -3) {
            return rc;
        }
        waitBriefly(transport.GetSocket(), true);
    } while (KXWGetTickCount() < end);
    return 9999;
}

// The byte pattern of the HTTP peer's /big route.
inline std::string pattern(size_t n) {
    std::string out(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        out[i] = static_cast<char>((i * 7 + 3) % 251);
    }
    return out;
}

}  // namespace httptest
