#pragma once

#include <cstdint>
#include <memory>

// The process-wide cache of resolved host names. Up to ten addresses per name are kept for
// five minutes; a connect failure moves on to the next address, and the last address a connect
// succeeded with answers a lookup that fails. Non-blocking clients resolve on a short-lived
// detached thread while they keep polling. Every operation takes the cache's one lock; the
// resolver itself runs without it.
//
// Address outputs hold KXW_IP_TEXT_SIZE (48) bytes; versions are 1 for IPv4 and 2 for IPv6.
// Names of 128 characters or more are refused with -1.

constexpr int KXHOST_MAX_ADDRESSES = 10;
constexpr int KXHOST_NAME_SIZE = 128;
constexpr int KXHOST_IP_SIZE = 48;
// Seconds a resolution stays fresh.
constexpr int64_t KXHOST_TTL_SECONDS = 300;

// Entry states.
constexpr int32_t KXHOST_STATE_RESOLVED = 0;
constexpr int32_t KXHOST_STATE_FAILED = -1;
constexpr int32_t KXHOST_STATE_RESOLVING = -2;
constexpr int32_t KXHOST_STATE_NOT_RESOLVED = -3;

struct KXHostAddress {
    char szIp[KXHOST_IP_SIZE];
    int32_t iVersion;
};

struct KXHostEntry {
    char szHostName[KXHOST_NAME_SIZE];
    int32_t iAddrListNum;
    int32_t iCurrentIndex;
    KXHostAddress addrList[KXHOST_MAX_ADDRESSES];
    KXHostAddress lastValid;
    int32_t iState;
    int64_t llExpire;  // calendar seconds after which the list is stale
};

class KXHostInfo {
public:
    KXHostInfo();
    ~KXHostInfo();
    KXHostInfo(const KXHostInfo&) = delete;
    KXHostInfo& operator=(const KXHostInfo&) = delete;

    static KXHostInfo* Get();

    // Resolves on the caller's thread unless a fresh entry answers: 0 with the current address
    // (either output may be null), -1 on failure.
    static int GetHostInfo(const char* name, const char* service, char* ip, int* version);
    // 0 with an address from the cache; -2 while a resolution runs (one is started when the
    // entry is missing or stale); -1 once after a failed resolution, or when no thread can be
    // started.
    static int GetHostInfoAsync(const char* name, const char* service, char* ip, int* version);
    // 0 with the next address of the name; -1 when none is left (the next lookup resolves the
    // name again).
    static int GetNextHostInfo(const char* name, char* ip, int* version);
    // valid != 0: the address becomes the name's last valid one. valid == 0: the address is
    // forgotten as last valid one and blanked when it is the first of the list. 0, or -1 for a
    // null or empty argument or an unknown name.
    static int UpdateValidAddress(const char* name, const char* ip, int valid);
    // Entry of the resolver threads; frees its job.
    static intptr_t GetHostInfoAsyncFunc(void* job);

    // The same operations on this instance.
    int Resolve(const char* name, const char* service, char* ip, int* version);
    int MarkAddress(const char* name, const char* ip, int valid);
    int ResolveAsync(const char* name, const char* service, char* ip, int* version);
    int NextAddress(const char* name, char* ip, int* version);
    // 0 with the current address of a fresh entry, -1 without looking further.
    int FindFresh(const char* name, char* ip, int* version);

    // Checks of a spare pointer that nothing sets: 0 when it is set (and, for IsReadyWith, the
    // flag is non-zero), else -1. Sync takes and releases the lock when it is set.
    int IsReady() const;
    int IsReadyWith(int flag) const;
    int Sync();
    // Does nothing; 0.
    int Nop();
    // The number of resolver threads that have not finished yet.
    int RunningResolvers() const;

    struct State;

private:
    std::shared_ptr<State> m_state;  // shared with the resolver threads that are still running
    void* m_pSpare;
};
