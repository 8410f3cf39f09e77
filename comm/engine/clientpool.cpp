/*
 * Lends a fixed set of HTTP or HTTPS clients, one slot each, with arrays that share the slot index
 * for the client, its busy mark, its close-on-return mark and, when connections are kept, its idle
 * deadline. Init fills the slots once; Get marks a slot busy and Recycle frees it. Expire and
 * Reset close connections but leave the client objects in their slots, so a closed client can be
 * lent again.
 */
#include "comm/engine/clientpool.h"

#include <cstdarg>

#include "util/base/kxwclock.h"
#include "util/base/kxwlog.h"

namespace {
constexpr int kLogModule = 1;
}

ClientPool::ClientPool() = default;

ClientPool::~ClientPool() {
    // Both pointers are set once InitWithOps has passed its checks, so a pool that was never
    // initialised destroys nothing. Clients still lent are destroyed too: a borrower must be done
    // before the pool goes.
    if (clients_ != nullptr && ops_ != nullptr) {
        for (int i = 0; i < size_; ++i) {
            ops_->destroy(clients_[i]);
        }
    }
}

void ClientPool::log(int level, const char* format, ...) const {
    if (logLevel_ < level) {
        return;
    }
    va_list args;
    va_start(args, format);
    KXWLogPrintV(kLogModule, level, format, args);
    va_end(args);
}

int ClientPool::Init(int clientType, int size) {
    return InitWithOps(clientType, size, ClientPoolDefaultOps(clientType));
}

int ClientPool::InitWithOps(int clientType, int size, const ClientPoolClientOps* ops) {
    if (clients_ != nullptr) {
        log(2, "(0x%p): ClientPool is inited, int failed, current type = %d, size = %d\n",
            static_cast<const void*>(this), clientType_, size_);
        return -1;
    }
    // Checked before any member changes, so a refused call leaves the pool ready for another Init.
    // Size 0 passes and gives a pool whose Get returns null.
    if ((clientType != CLIENT_POOL_TYPE_HTTP && clientType != CLIENT_POOL_TYPE_HTTPS) ||
        ops == nullptr || size < 0) {
        log(2, "(0x%p): ClientPool not support client type\n", static_cast<const void*>(this));
        return -1;
    }
    clientType_ = clientType;
    ops_ = ops;
    size_ = size;
    busy_ = std::make_unique<int32_t[]>(static_cast<size_t>(size));
    closeOnRecycle_ = std::make_unique<int32_t[]>(static_cast<size_t>(size));
    clients_ = std::make_unique<KX_HTTPCLIENT*[]>(static_cast<size_t>(size));
    for (int i = 0; i < size; ++i) {
        clients_[i] = ops_->create();
    }
    // SetExpiry may come before Init, when size_ is still -1 and it has nothing to allocate for;
    // the deadlines are then made here.
    if (keepConnections_ != 0 && expiry_ == nullptr && size > 0) {
        expiry_ = std::make_unique<int64_t[]>(static_cast<size_t>(size));
    }
    return 0;
}

int ClientPool::SetExpiry(int on) {
    keepConnections_ = on != 0 ? 1 : 0;
    if (keepConnections_ != 0) {
        if (expiry_ == nullptr && size_ > 0) {
            expiry_ = std::make_unique<int64_t[]>(static_cast<size_t>(size_));
        }
    } else {
        expiry_.reset();
    }
    return 0;
}

// Takes the lowest free slot, so under light load the higher ones stay idle and can expire. Null
// means that all clients are lent.
KX_HTTPCLIENT* ClientPool::Get() {
    for (int i = 0; i < size_; ++i) {
        if (busy_[i] == 0) {
            busy_[i] = 1;
            if (keepConnections_ != 0 && expiry_ != nullptr) {
                expiry_[i] = KXWTime() + CLIENT_POOL_IDLE_SECONDS;
            }
            return clients_[i];
        }
    }
    return nullptr;
}

int ClientPool::HasFree() const {
    for (int i = 0; i < size_; ++i) {
        if (busy_[i] == 0) {
            return 1;
        }
    }
    return 0;
}

int ClientPool::indexOf(const KX_HTTPCLIENT* client) const {
    for (int i = 0; i < size_; ++i) {
        if (clients_[i] == client) {
            return i;
        }
    }
    return -1;
}

int ClientPool::Recycle(KX_HTTPCLIENT* client) {
    if (client == nullptr) {
        return 0;
    }
    const int index = indexOf(client);
    if (index < 0) {
        log(2, "(0x%p): ClientPool can not recycle %p\n", static_cast<const void*>(this),
            static_cast<const void*>(client));
        return -1;
    }
    busy_[index] = 0;
    // The close mark goes before a new deadline: the connection is closed now, and deadline 0
    // tells Expire that there is nothing left to close.
    if (closeOnRecycle_[index] != 0) {
        closeOnRecycle_[index] = 0;
        ops_->close(client);
        if (expiry_ != nullptr) {
            expiry_[index] = 0;
        }
    } else if (keepConnections_ != 0 && expiry_ != nullptr) {
        expiry_[index] = KXWTime() + CLIENT_POOL_IDLE_SECONDS;
    }
    log(3, "(0x%p): ClientPool recycle in %d, %p\n", static_cast<const void*>(this), index,
        static_cast<const void*>(client));
    return 0;
}

int ClientPool::Expire() {
    if (keepConnections_ == 0 || expiry_ == nullptr) {
        return 0;
    }
    const int64_t now = KXWTime();
    for (int i = 0; i < size_; ++i) {
        // A client recycled at time 100 gets deadline 120 and is closed from 121 on, as the
        // comparison is strict. Lent clients are skipped whatever their deadline says.
        if (busy_[i] == 0 && expiry_[i] != 0 && now > expiry_[i]) {
            ops_->close(clients_[i]);
            expiry_[i] = 0;
            log(3, "(0x%p): ClientPool expire %d, %p\n", static_cast<const void*>(this), i,
                static_cast<const void*>(clients_[i]));
        }
    }
    return 0;
}

int ClientPool::Reset() {
    if (keepConnections_ == 0) {
        return 0;
    }
    log(3, "(0x%p): ClientPool connectivity changed\n", static_cast<const void*>(this));
    for (int i = 0; i < size_; ++i) {
        if (busy_[i] != 0) {
            closeOnRecycle_[i] = 1;
            continue;
        }
        ops_->close(clients_[i]);
        if (expiry_ != nullptr) {
            expiry_[i] = 0;
        }
    }
    return 0;
}

int ClientPool::SetLogLevel(int level) {
    logLevel_ = level;
    return 0;
}
