#pragma once

#include <cstdint>

#include "core/app/zorvabasetask.h"

// Checks that a private management server answers, on the handler thread: "getCurrentUser" to
// the typed address and port, waited for up to ZORVA_TEST_SERVER_POLLS polls of 1 ms. Result 0
// when it answered; -10 (peer code in llParam) when it answered with a session code (-82414,
// -82402, -80144, -80136, -80125); -1 for anything else.
//
// The request goes out on a management comm of the test's own (the private management schema,
// the private comm's certificate pattern, registered with the comm executor only while the
// test runs), never on the signed-in comm: the session's requests keep their server, and its
// cookie never reaches the tested host. For the same reason the result does not go through the
// session check: a session code of the tested server says nothing about the signed-in session.
class ZorvaAppTestServerTask : public ZorvaBaseHandlerTask {
public:
    ZorvaAppTestServerTask(uint32_t* requestId, ZorvaAppContextInternal* context);
    // Always -1: the task runs once.
    int Execute() override;

    char szServerAddress[128] = {};
    int32_t iPort = 0;
};
