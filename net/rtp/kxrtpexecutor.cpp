/*
 * Polls the registered UDP sessions from one thread: Run repeats RunOnce, which walks the slot
 * table that AddSession and RemoveSession change under the same lock.
 */
#include "net/rtp/kxrtpexecutor.h"

#include "net/rtp/kxrtprecvsession.h"
#include "util/base/kxwclock.h"

RTPEXECUTOR::RTPEXECUTOR(int32_t sleepWhenIdle) : sleepWhenIdle_(sleepWhenIdle) {
    KXWMutexCreate(&lock_);
    SetName("RTPEXECUTOR");
}

RTPEXECUTOR::~RTPEXECUTOR() {
    KXWMutexDestroy(&lock_);
}

int RTPEXECUTOR::AddSession(RTPRECVSESSION* session) {
    if (session == nullptr) {
        return -1;
    }
    KXWMutexGuard guard(&lock_);
    // Duplicates aren't detected: a session added twice is polled twice a pass, and RemoveSession
    // clears just the first match, so register it once.
    for (RTPRECVSESSION*& slot : sessions_) {
        if (slot == nullptr) {
            slot = session;
            return 0;
        }
    }
    return -1;
}

int RTPEXECUTOR::RemoveSession(RTPRECVSESSION* session) {
    if (session == nullptr) {
        return -1;
    }
    KXWMutexGuard guard(&lock_);
    for (RTPRECVSESSION*& slot : sessions_) {
        if (slot == session) {
            slot = nullptr;
            return 0;
        }
    }
    return -1;
}

int64_t RTPEXECUTOR::RunOnce() {
    KXWMutexGuard guard(&lock_);
    int64_t received = 0;
    for (RTPRECVSESSION* session : sessions_) {
        // A session that timed out stays polled until its client removes it.
        if (session == nullptr || session->IsOverTcp()) {
            continue;
        }
        const int n = session->PollUdp();
        // Negative results stay out of the sum; otherwise they could cancel received bytes and
        // make a busy pass look idle.
        if (n > 0) {
            received += n;
        }
    }
    return received;
}

int RTPEXECUTOR::Run() {
    // Checked between passes, so a stop request lets the current pass finish.
    while (IsRunning()) {
        if (RunOnce() == 0 && sleepWhenIdle_) {
            KXWSleep(1);
        }
    }
    return 0;
}
