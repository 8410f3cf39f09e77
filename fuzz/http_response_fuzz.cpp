// HTTP responses as the HTTP client receives them from its transport: status line and headers
// into the header slots, then a body delimited by Content-Length, by chunked coding or by the
// connection's end, arriving in pieces of fuzzed sizes, into the client's buffer or into a
// caller's destination; a 401 answered with Digest; redirects within the same transport.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "util/net/kxhttpclient.h"

namespace {

// The bytes of the input in place of a socket: each receive hands out at most one piece; when
// they run out the peer closes the connection (which ends a close-delimited body).
class FuzzTransport : public KX_TCPCLIENT {
public:
    int Init(const char* host, int port, const char* /*domain*/) override {
        std::snprintf(m_szHostName, sizeof(m_szHostName), "%s", host);
        std::snprintf(m_szIp, sizeof(m_szIp), "192.0.2.1");
        m_port = port;
        m_hostIsAddress = 1;
        m_state = KXTCP_STATE_ADDRESS;
        return 0;
    }
    int Connect() override {
        m_state = KXTCP_STATE_CONNECTED;
        return 0;
    }
    int Send(const void* /*data*/, int len) override { return len; }
    int Recv(void* buf, int size) override {
        if (pieces == nullptr || pieces->empty()) {
            return 0;
        }
        std::string& front = pieces->front();
        const int n = std::min<int>(size, static_cast<int>(front.size()));
        std::memcpy(buf, front.data(), static_cast<size_t>(n));
        front.erase(0, static_cast<size_t>(n));
        if (front.empty()) {
            pieces->pop_front();
        }
        return n;
    }
    int ConnectWait() override { return 0; }

    std::deque<std::string>* pieces = nullptr;
};

class FuzzClient : public KX_HTTPCLIENT {
public:
    explicit FuzzClient(std::deque<std::string>* pieces) : pieces_(pieces) {
        ReplaceTransport(false);
    }
    KX_TCPCLIENT* CreateTransport() override {
        auto* transport = new FuzzTransport();
        transport->pieces = pieces_;
        return transport;
    }

private:
    std::deque<std::string>* pieces_;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zorvafuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const int method = in.ConsumeBool() ? KXHTTP_METHOD_GET : KXHTTP_METHOD_POST;
    const bool toDestination = in.ConsumeBool();
    const int capacity = in.ConsumeIntegralInRange<int>(1, 8192);
    const bool noRedirect = in.ConsumeBool();
    std::deque<std::string> pieces;
    while (in.remaining_bytes() > 0) {
        pieces.push_back(in.ConsumeBytesAsString(in.ConsumeIntegralInRange<size_t>(1, 4096)));
    }

    // One client for the run, as a pool keeps its clients: a new one would map and clear its
    // 320 KB response buffer for every input. Close and Init return it to its first state
    // (only the buffer may stay grown).
    static std::deque<std::string>* wire = new std::deque<std::string>();
    static FuzzClient* shared = new FuzzClient(wire);
    wire->swap(pieces);
    FuzzClient& client = *shared;
    client.Close();
    client.ClearHeaders(0);
    client.ClearResponseHeaders();
    client.SetNoRedirect(noRedirect ? 1 : 0);
    // A small limit, so that a body that grows the buffer reaches it within a short input.
    client.SetResponseBufferLimit(1 << 20);
    if (client.Init("192.0.2.1", 80) != 0 ||
        client.SetRequest(method, "/api/v1/device?id=7",
                          method == KXHTTP_METHOD_POST ? "{}" : nullptr, 0) != 0) {
        __builtin_trap();
    }
    std::vector<char> destination(static_cast<size_t>(capacity));
    bool answered = false;
    for (int step = 0; step < 4096; ++step) {
        int length = 0;
        const int rc = toDestination ? client.Execute(destination.data(), capacity, &length)
                                     : client.Execute();
        if (length < 0 || length > capacity) {
            __builtin_trap();
        }
        if (rc == -64 && !answered) {
            answered = true;
            client.ResendWithAuth("admin", "secret");
            continue;
        }
        if (rc != -3) {
            break;
        }
    }
    int code = 0;
    client.GetStatusCode(&code);
    char value[KXHTTP_HEADER_VALUE_SIZE];
    for (int index = 0; index < KXHTTP_HEADER_COUNT; ++index) {
        if (client.GetResponseHeader(index, value) == 0 &&
            std::memchr(value, 0, sizeof(value)) == nullptr) {
            __builtin_trap();
        }
    }
    int64_t start = 0;
    int64_t end = 0;
    int64_t total = 0;
    client.GetResponseRange(&start, &end, &total);
    const int bodyLength = client.GetResponseLength(0);
    if (bodyLength > 0) {
        std::vector<char> body(static_cast<size_t>(client.GetResponseLength(1)) + 1);
        client.CopyResponse(body.data(), 1);
    }
    return 0;
}
