#include "util/net/kxhostinfo.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/resolver.h"
#include "platform/socket.h"
#include "util/base/kxwclock.h"
#include "util/base/kxwlog.h"
#include "util/base/kxwmutex.h"
#include "util/net/kxwnetutil.h"
#include "util/base/kxwthread.h"

static_assert(KXHOST_IP_SIZE == KXW_IP_TEXT_SIZE);

namespace {

constexpr int kLogModule = 9;

bool validName(const char* name) {
    return name != nullptr && std::strlen(name) < static_cast<size_t>(KXHOST_NAME_SIZE);
}

// The name as it may appear in the log.
struct LogName {
    explicit LogName(const char* name) { KXWRedactHostForLog(name, text, sizeof(text)); }
    char text[KXHOST_NAME_SIZE + 16];
};

void copyIp(char* out, const char* ip) {
    const size_t length = strnlen(ip, KXHOST_IP_SIZE - 1);
    std::memcpy(out, ip, length);
    out[length] = '\0';
}

void copyOut(const KXHostAddress& address, char* ip, int* version) {
    if (ip != nullptr) {
        copyIp(ip, address.szIp);
    }
    if (version != nullptr) {
        *version = address.iVersion;
    }
}

bool isFresh(const KXHostEntry& entry) {
    return KXWTime() < entry.llExpire && entry.iCurrentIndex >= 0 &&
           entry.iCurrentIndex < entry.iAddrListNum;
}

}  // namespace

struct KXHostInfo::State {
    KXWMutex lock = nullptr;
    std::atomic<int> runningResolvers{0};
    // In order of creation; entries are never removed, so their addresses stay valid.
    std::vector<std::unique_ptr<KXHostEntry>> entries;

    State() { KXWMutexCreate(&lock); }
    ~State() { KXWMutexDestroy(&lock); }

    KXHostEntry* find(const char* name) {
        for (const auto& entry : entries) {
            if (std::strcmp(entry->szHostName, name) == 0) {
                return entry.get();
            }
        }
        return nullptr;
    }

    KXHostEntry* create(const char* name) {
        auto entry = std::make_unique<KXHostEntry>();
        std::memset(entry.get(), 0, sizeof(KXHostEntry));
        std::memcpy(entry->szHostName, name, std::strlen(name) + 1);
        for (KXHostAddress& address : entry->addrList) {
            address.iVersion = 1;
        }
        entry->lastValid.iVersion = 1;
        entry->iState = KXHOST_STATE_NOT_RESOLVED;
        entries.push_back(std::move(entry));
        return entries.back().get();
    }

    int getHostInfo(const char* name, const char* service, char* ip, int* version);
    int getHostInfoAsync(const std::shared_ptr<State>& self, const char* name, const char* service,
                         char* ip, int* version);
    int getNextHostInfo(const char* name, char* ip, int* version);
    int updateValidAddress(const char* name, const char* ip, int valid);
    int findFresh(const char* name, char* ip, int* version);
};

namespace {

struct ResolveJob {
    std::shared_ptr<KXHostInfo::State> state;
    char name[KXHOST_NAME_SIZE];
    std::string service;
    bool hasService;
};

}  // namespace

int KXHostInfo::State::getHostInfo(const char* name, const char* service, char* ip, int* version) {
    if (!validName(name)) {
        return -1;
    }
    const LogName logName(name);
    {
        KXWMutexGuard guard(&lock);
        KXHostEntry* entry = find(name);
        if (entry != nullptr && isFresh(*entry)) {
            const KXHostAddress& current = entry->addrList[entry->iCurrentIndex];
            KXWLogPrint(kLogModule, 3,
                        "KXHostInfo getaddrinfo from cache, (%s -> %s), Version:%d\n", logName.text,
                        current.szIp, current.iVersion);
            entry->iState = KXHOST_STATE_RESOLVED;
            copyOut(current, ip, version);
            return 0;
        }
    }

    std::vector<platform::ResolvedAddress> results;
    const int rc = platform::resolveHost(name, service, &results);

    KXWMutexGuard guard(&lock);
    KXHostEntry* entry = find(name);
    if (entry != nullptr && isFresh(*entry)) {
        const KXHostAddress& current = entry->addrList[entry->iCurrentIndex];
        KXWLogPrint(kLogModule, 3, "KXHostInfo getaddrinfo from cache, (%s -> %s), Version:%d\n",
                    logName.text, current.szIp, current.iVersion);
        entry->iState = KXHOST_STATE_RESOLVED;
    }
    if (rc != 0 || results.empty()) {
        if (entry != nullptr && entry->lastValid.szIp[0] != '\0') {
            KXWLogPrint(kLogModule, 3,
                        "KXHostInfo getaddrinfo error, use last valid address, (%s -> %s), "
                        "Version:%d\n",
                        logName.text, entry->lastValid.szIp, entry->lastValid.iVersion);
            entry->addrList[0] = entry->lastValid;
            entry->iAddrListNum = 1;
            entry->iCurrentIndex = 0;
            entry->llExpire = KXWTime() + KXHOST_TTL_SECONDS;
            copyOut(entry->addrList[0], ip, version);
            entry->iState = KXHOST_STATE_RESOLVED;
            return 0;
        }
        KXWLogPrint(kLogModule, 2, "KXHostInfo getaddrinfo error, %s, %d\n", logName.text, -1);
        if (entry != nullptr) {
            entry->iState = KXHOST_STATE_FAILED;
        }
        return -1;
    }

    if (entry == nullptr) {
        entry = create(name);
    }
    entry->iAddrListNum = 0;
    entry->iCurrentIndex = 0;
    entry->llExpire = KXWTime() + KXHOST_TTL_SECONDS;
    for (const platform::ResolvedAddress& result : results) {
        if (entry->iAddrListNum >= KXHOST_MAX_ADDRESSES) {
            break;
        }
        KXHostAddress& slot = entry->addrList[entry->iAddrListNum];
        const bool ipv6 = result.family == platform::kFamilyInet6;
        slot.iVersion = ipv6 ? 2 : 1;
        if (KXWInetNtop(ipv6 ? KXW_AF_INET6 : KXW_AF_INET, result.address, slot.szIp,
                        sizeof(slot.szIp)) == nullptr) {
            slot.szIp[0] = '\0';
        }
        KXWLogPrint(kLogModule, 3, "KXHostInfo getaddrinfo (%s -> %s(%d))[%d]\n", logName.text,
                    slot.szIp, slot.iVersion, entry->iAddrListNum);
        ++entry->iAddrListNum;
    }
    copyOut(entry->addrList[0], ip, version);
    entry->iState = KXHOST_STATE_RESOLVED;
    return 0;
}

int KXHostInfo::State::getHostInfoAsync(const std::shared_ptr<State>& self, const char* name,
                                        const char* service, char* ip, int* version) {
    if (!validName(name)) {
        return -1;
    }
    KXWMutexLock(&lock);
    KXHostEntry* entry = find(name);
    if (entry != nullptr) {
        switch (entry->iState) {
            case KXHOST_STATE_RESOLVED:
                if (isFresh(*entry)) {
                    const KXHostAddress current = entry->addrList[entry->iCurrentIndex];
                    const int count = entry->iAddrListNum;
                    const int index = entry->iCurrentIndex;
                    copyOut(current, ip, version);
                    KXWMutexUnlock(&lock);
                    KXWLogPrint(kLogModule, 3,
                                "KXHostInfo getaddrinfo async in cache, (%s -> %s), "
                                "iAddrListNum: %d, iCurrentIndex: %d\n",
                                LogName(name).text, current.szIp, count, index);
                    return 0;
                }
                break;
            case KXHOST_STATE_FAILED:
                // The failure is reported once; the next call resolves again.
                entry->iState = KXHOST_STATE_NOT_RESOLVED;
                KXWMutexUnlock(&lock);
                return -1;
            case KXHOST_STATE_RESOLVING:
                KXWMutexUnlock(&lock);
                return -2;
            default:
                break;
        }
    } else {
        entry = create(name);
    }
    entry->iState = KXHOST_STATE_RESOLVING;
    KXWMutexUnlock(&lock);

    auto* job = new ResolveJob;
    job->state = self;
    std::memcpy(job->name, name, std::strlen(name) + 1);
    job->hasService = service != nullptr;
    if (service != nullptr) {
        job->service = service;
    }
    // A detached record frees itself when the thread ends.
    auto* record = static_cast<KXWThread*>(std::calloc(1, sizeof(KXWThread)));
    ++runningResolvers;
    if (record == nullptr ||
        KXWThreadStart(&KXHostInfo::GetHostInfoAsyncFunc, job, 1, record) != 0) {
        --runningResolvers;
        std::free(record);
        delete job;
        // Without this the entry would answer "resolving" for ever.
        KXWMutexGuard guard(&lock);
        entry->iState = KXHOST_STATE_NOT_RESOLVED;
        return -1;
    }
    return -2;
}

int KXHostInfo::State::getNextHostInfo(const char* name, char* ip, int* version) {
    if (!validName(name) || ip == nullptr) {
        return -1;
    }
    KXWMutexGuard guard(&lock);
    KXHostEntry* entry = find(name);
    if (entry == nullptr) {
        return -1;
    }
    ++entry->iCurrentIndex;
    if (entry->iCurrentIndex >= 1 && entry->iCurrentIndex < entry->iAddrListNum) {
        const KXHostAddress& next = entry->addrList[entry->iCurrentIndex];
        KXWLogPrint(kLogModule, 3, "KXHostInfo GetNextHostInfo %s -> %s, Version:%d\n",
                    LogName(name).text, next.szIp, next.iVersion);
        copyOut(next, ip, version);
        return 0;
    }
    // No address left: the entry is no longer fresh, so the next lookup resolves anew.
    entry->iAddrListNum = 0;
    return -1;
}

int KXHostInfo::State::updateValidAddress(const char* name, const char* ip, int valid) {
    if (name == nullptr || name[0] == '\0' || ip == nullptr || ip[0] == '\0' || !validName(name) ||
        std::strlen(ip) >= static_cast<size_t>(KXHOST_IP_SIZE)) {
        return -1;
    }
    KXWMutexGuard guard(&lock);
    KXHostEntry* entry = find(name);
    if (entry == nullptr) {
        return -1;
    }
    if (valid != 0) {
        if (std::strcmp(entry->lastValid.szIp, ip) != 0) {
            copyIp(entry->lastValid.szIp, ip);
            // The version follows the text, so an IPv6 address is never taken for IPv4.
            int textVersion = 0;
            if (KXWIsIPv4Literal(ip, &textVersion) != 0) {
                entry->lastValid.iVersion = textVersion;
            }
        }
        return 0;
    }
    if (std::strcmp(entry->lastValid.szIp, ip) == 0) {
        entry->lastValid.szIp[0] = '\0';
    }
    if (entry->iAddrListNum > 0 && std::strcmp(entry->addrList[0].szIp, ip) == 0) {
        entry->addrList[0].szIp[0] = '\0';
    }
    return 0;
}

int KXHostInfo::State::findFresh(const char* name, char* ip, int* version) {
    if (!validName(name)) {
        return -1;
    }
    KXWMutexGuard guard(&lock);
    KXHostEntry* entry = find(name);
    if (entry == nullptr || !isFresh(*entry)) {
        return -1;
    }
    copyOut(entry->addrList[entry->iCurrentIndex], ip, version);
    return 0;
}

KXHostInfo::KXHostInfo() : m_state(std::make_shared<State>()), m_pSpare(nullptr) {}

KXHostInfo::~KXHostInfo() = default;

KXHostInfo* KXHostInfo::Get() {
    static KXHostInfo instance;
    return &instance;
}

int KXHostInfo::GetHostInfo(const char* name, const char* service, char* ip, int* version) {
    return Get()->Resolve(name, service, ip, version);
}

int KXHostInfo::GetHostInfoAsync(const char* name, const char* service, char* ip, int* version) {
    return Get()->ResolveAsync(name, service, ip, version);
}

int KXHostInfo::GetNextHostInfo(const char* name, char* ip, int* version) {
    return Get()->NextAddress(name, ip, version);
}

int KXHostInfo::UpdateValidAddress(const char* name, const char* ip, int valid) {
    return Get()->MarkAddress(name, ip, valid);
}

intptr_t KXHostInfo::GetHostInfoAsyncFunc(void* job) {
    std::unique_ptr<ResolveJob> owned(static_cast<ResolveJob*>(job));
    if (!owned) {
        return 0;
    }
    const LogName logName(owned->name);
    KXWLogPrint(kLogModule, 3, "KXHostInfo GetHostInfoAsyncFunc start! [%s]\n", logName.text);
    owned->state->getHostInfo(owned->name, owned->hasService ? owned->service.c_str() : nullptr,
                              nullptr, nullptr);
    KXWLogPrint(kLogModule, 3, "KXHostInfo GetHostInfoAsyncFunc end! [%s]\n", logName.text);
    --owned->state->runningResolvers;
    return 0;
}

int KXHostInfo::Resolve(const char* name, const char* service, char* ip, int* version) {
    return m_state->getHostInfo(name, service, ip, version);
}

int KXHostInfo::MarkAddress(const char* name, const char* ip, int valid) {
    return m_state->updateValidAddress(name, ip, valid);
}

int KXHostInfo::ResolveAsync(const char* name, const char* service, char* ip, int* version) {
    return m_state->getHostInfoAsync(m_state, name, service, ip, version);
}

int KXHostInfo::NextAddress(const char* name, char* ip, int* version) {
    return m_state->getNextHostInfo(name, ip, version);
}

int KXHostInfo::FindFresh(const char* name, char* ip, int* version) {
    return m_state->findFresh(name, ip, version);
}

int KXHostInfo::IsReady() const {
    return m_pSpare != nullptr ? 0 : -1;
}

int KXHostInfo::IsReadyWith(int flag) const {
    return m_pSpare != nullptr && flag != 0 ? 0 : -1;
}

int KXHostInfo::Sync() {
    if (m_pSpare != nullptr) {
        KXWMutexLock(&m_state->lock);
        KXWMutexUnlock(&m_state->lock);
    }
    return 0;
}

int KXHostInfo::Nop() {
    return 0;
}

int KXHostInfo::RunningResolvers() const {
    return m_state->runningResolvers.load();
}
