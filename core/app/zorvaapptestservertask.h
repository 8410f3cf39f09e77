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

// Milliseconds the certificate probe gives the connection and handshake.
constexpr int ZORVA_PROBE_CERTIFICATE_MS = 5000;

// Reads the certificate a server presents, on the handler thread, for the sign-in dialog to
// show before the user trusts it: a TLS client of its own connects to the address and port (at
// most ZORVA_PROBE_CERTIFICATE_MS, the private comm's certificate pattern) and takes the
// certificate whether it verifies or not; nothing is sent. Result 0 with the extra text
// "<fingerprint>\n<subject>" (the SHA-256 fingerprint as "AB:CD:…", the subject in OpenSSL's
// one-line form); -15 when no certificate was seen (nothing listens, no TLS, time-out).
class ZorvaAppProbeServerCertificateTask : public ZorvaBaseHandlerTask {
public:
    ZorvaAppProbeServerCertificateTask(uint32_t* requestId, ZorvaAppContextInternal* context);
    // Always -1: the task runs once.
    int Execute() override;

    char szServerAddress[128] = {};
    int32_t iPort = 0;
};
