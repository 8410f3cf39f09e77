#pragma once

#include <cstdint>
#include <memory>

class KX_HTTPCLIENT;

constexpr int CLIENT_POOL_TYPE_HTTP = 0;
constexpr int CLIENT_POOL_TYPE_HTTPS = 1;
constexpr int CLIENT_POOL_IDLE_SECONDS = 20;

// How the pool makes, closes and destroys its clients of one type. The defaults make
// KX_HTTPCLIENT and KX_HTTPSCLIENT; tests put stand-ins in their place.
struct ClientPoolClientOps {
    KX_HTTPCLIENT* (*create)();
    void (*close)(KX_HTTPCLIENT* client);
    void (*destroy)(KX_HTTPCLIENT* client);
};

// The ops of a client type (0 HTTP, 1 HTTPS); null for another type or when none are built in.
const ClientPoolClientOps* ClientPoolDefaultOps(int clientType);

// The HTTP or HTTPS clients of one engine context. Each executing method borrows one client for
// its whole exchange, so the size bounds the requests of a context in flight at once. No lock of
// its own: only the comm executor thread lends, recycles and expires; Reset runs before the
// context is registered or under the executor's lock.
class ClientPool {
public:
    ClientPool();
    ~ClientPool();
    ClientPool(const ClientPool&) = delete;
    ClientPool& operator=(const ClientPool&) = delete;

    int Init(int clientType, int size);
    // As Init with the client ops given, for tests and special transports.
    int InitWithOps(int clientType, int size, const ClientPoolClientOps* ops);
    int SetExpiry(int on);
    KX_HTTPCLIENT* Get();
    int HasFree() const;
    int Recycle(KX_HTTPCLIENT* client);
    int Expire();
    // Drops the kept connections: idle clients are closed now, a lent one when it comes back
    // (closing it under the request that holds it would end that exchange with nothing).
    int Reset();
    int IsKeepAlive() const { return keepConnections_; }
    int SetLogLevel(int level);

    int GetSize() const { return size_; }
    int GetClientType() const { return clientType_; }

private:
    void log(int level, const char* format, ...) const __attribute__((format(printf, 3, 4)));
    int indexOf(const KX_HTTPCLIENT* client) const;

    int32_t keepConnections_ = 0;
    int32_t size_ = -1;
    int32_t clientType_ = 0;
    std::unique_ptr<int32_t[]> busy_;
    std::unique_ptr<KX_HTTPCLIENT*[]> clients_;
    std::unique_ptr<int64_t[]> expiry_;
    // Lent clients that Reset asked to close on their return.
    std::unique_ptr<int32_t[]> closeOnRecycle_;
    int32_t logLevel_ = 4;
    const ClientPoolClientOps* ops_ = nullptr;
};
