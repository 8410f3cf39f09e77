#pragma once

#include <cstdint>

#include "core/app/zorvaappcontextinternal.h"
#include "core/app/zorvabasetask.h"

// Broadcast codes of the session check (iParam0 of a broadcast).
constexpr int ZORVA_BROADCAST_LOGIN_EXPIRED = 1;
constexpr int ZORVA_BROADCAST_TOO_MANY_SESSIONS = 7;
constexpr int ZORVA_BROADCAST_OUTSIDE_LOGIN_TIME = 8;
constexpr int ZORVA_BROADCAST_RIGHTS_CHANGED = 9;

// A handler task that puts one broadcast on the app queue (queue 0): a result message that
// answers no request, its iID from the broadcast id generator (top byte 0xFF), iParam0 the
// code, iParam1 the value, llParam the 64-bit value, no text. Code 1 (the login expired) first
// marks the private login as ended.
class ZorvaAppBroadcastTask : public ZorvaBaseHandlerTask {
public:
    ZorvaAppBroadcastTask(uint32_t* requestId, ZorvaAppContextInternal* context);
    // 0; -1 (logged "Failed to send broadcast message\n") when the queue refuses it, full
    // included: the put never pushes out an unread message.
    int Execute() override;

    int32_t iCode = 0;
    int32_t iValue = 0;
    int64_t llValue = 0;
};

// The session check behind ZorvaAppContextInternal::CheckSessionError, installed with
// SetSessionDelegate: a peer code that ends the session (-82402 login expired, -80144 rights
// changed, -80136 outside the login time, -80125 too many sessions) while a user is signed in
// forgets the stored password and token of the platform comm's user, marks the login ended and
// broadcasts the cause on queue 0 from the handler thread.
//
// Runs on the thread of the task that posts the result; the account context takes its own lock.
class ZorvaAppSessionCheck : public ZorvaSessionDelegate {
public:
    explicit ZorvaAppSessionCheck(ZorvaAppContextInternal* context) : context_(context) {}
    // The account context's cloud flag.
    bool IsCloudAccount() override;
    // 1 when it ended the session, else 0.
    int CheckSessionError(int peerCode) override;

private:
    ZorvaAppContextInternal* context_;
};
