#pragma once

#include <cstdint>

#include "util/base/kxwmutex.h"
#include "util/base/kxwthread.h"

class RTPRECVSESSION;

constexpr int32_t kRtpExecutorSlots = 16;

// The receive thread of the UDP sessions of one owner: every pass receives at most one datagram
// per socket of every registered session and processes it; after a pass in which nothing came
// it sleeps 1 ms (with the sleep-when-idle flag). TCP sessions in the slots are skipped.
//
// The slot table is guarded by the executor's lock, which a pass holds while it polls: once
// RemoveSession has returned, the thread no longer touches that session, so the RTSP client
// may destroy it. Start, Stop and Join are those of KXThreadClass; the owner stops and joins
// the thread before it deletes the executor.
class RTPEXECUTOR : public KXThreadClass {
public:
    explicit RTPEXECUTOR(int32_t sleepWhenIdle);
    ~RTPEXECUTOR() override;
    RTPEXECUTOR(const RTPEXECUTOR&) = delete;
    RTPEXECUTOR& operator=(const RTPEXECUTOR&) = delete;

    int Run() override;
    // 0, or -1 when all 16 slots are taken (or the session is null).
    int AddSession(RTPRECVSESSION* session);
    // 0, or -1 when the session is not registered.
    int RemoveSession(RTPRECVSESSION* session);
    // One pass over the slots: the bytes received in it. Run calls it in a loop.
    int64_t RunOnce();

private:
    KXWMutex lock_ = nullptr;
    RTPRECVSESSION* sessions_[kRtpExecutorSlots] = {};
    int32_t sleepWhenIdle_;
};
