/*
 * Two handler-thread tasks examine a server by address and port, one by sending it a request and
 * the other by reading its certificate during a TLS handshake. Both need the address and port
 * filled in before Execute. Each starts with iError set to a failure and replaces it only when the
 * server has shown what was looked for, so every early way out still reaches the single post at
 * the end with a valid code.
 */
#include "core/app/zorvaapptestservertask.h"

#include <memory>
#include <new>
#include <string>

#include "comm/engine/kxwcommexecutor.h"
#include "comm/server/kxwcommhlzorva.h"
#include "core/app/zorvaappcontextinternal.h"
#include "core/app/zorvamessagetexts.h"
#include "core/app/zorvatlstrust.h"
#include "records/zorvaresultmessage.h"
#include "records/zorvautils.h"
#include "util/base/kxwclock.h"
#include "util/base/kxwlog.h"
#include "util/net/kxsslclient.h"

namespace {

// Peer codes that still prove the server is there (it answered about the session).
constexpr int kAnsweringPeerCodes[] = {-82414, -82402, -80144, -80136, -80125};

// The trust entry of the relay service, whose pattern the private management comm uses.
constexpr int kRelayTrustEntry = 4;

// The pattern in use on the private comm comes first. A missing comm, a failed read or an empty
// pattern falls back to the built-in one. The result is a string of its own, so it does not depend
// on the local buffer.
std::string certificatePattern(ZorvaAppContextInternal* context) {
    char pattern[KXWCOMM_TEXT_SIZE] = {};
    KXWCOMMHLZORVA* comm = context->GetPrivateComm();
    if (comm != nullptr && comm->GetComm() != nullptr &&
        comm->GetComm()->GetTLSParam(pattern) == 0 && pattern[0] != '\0') {
        return pattern;
    }
    return ZorvaTlsTrustSettings::FromBuiltins().patterns[kRelayTrustEntry];
}

}  // namespace

ZorvaAppTestServerTask::ZorvaAppTestServerTask(uint32_t* requestId,
                                               ZorvaAppContextInternal* context)
    : ZorvaBaseHandlerTask(requestId, context) {
    bSessionCheck = false;
}

int ZorvaAppTestServerTask::Execute() {
    iError = ZORVA_EC_FAILED;
    iRval = 0;
    const CommConfig* schema = pAppContext->GetSchema(ZORVA_SCHEMA_PRIVATE_MANAGEMENT);
    KXWCOMMEXECUTOR* executor = pAppContext->GetCommExecutor();
    KXWMsgQueue* queue = pAppContext->GetCommQueue(1);
    if (schema != nullptr && executor != nullptr && queue != nullptr) {
        std::unique_ptr<KXWCOMMHLZORVA> comm(new (std::nothrow) KXWCOMMHLZORVA(
            schema, szServerAddress, iPort, certificatePattern(pAppContext).c_str()));
        // Registration must succeed before a request is sent, and only then is the comm
        // unregistered below. That happens before the unique_ptr frees it, so the executor is not
        // left with a freed comm.
        if (comm && executor->RegisterComm(comm->GetComm()) >= 0) {
            const int commId = comm->GetCurrentUser(queue);
            if (commId >= 1) {
                ZorvaResultMessage reply{};
                int peerCode = 0;
                const int code = ZorvaUtils::WaitResult(&peerCode, commId, ZORVA_TEST_SERVER_POLLS,
                                                        &reply.msg, queue);
                if (code == 0) {
                    iError = ZORVA_EC_OK;
                } else if (code == ZORVA_EC_PEER_ERROR) {
                    // Only listed codes count as an answer. Peer code -80144 gives the peer error
                    // with -80144 in iRval, while an unlisted code leaves the plain failure and 0.
                    for (int answering : kAnsweringPeerCodes) {
                        if (peerCode == answering) {
                            iError = ZORVA_EC_PEER_ERROR;
                            iRval = peerCode;
                        }
                    }
                }
                if (code == ZORVA_EC_TIMEOUT) {
                    // A request that timed out may still be pending, so it is cancelled while its
                    // comm is still registered.
                    comm->CancelMethod(commId);
                }
            }
            executor->UnregisterComm(comm->GetComm());
        }
    }
    KXWLogPrint(ZORVA_LOG_MODULE, 3, "TestingServer done\n");
    PostResultFromStash(ZORVA_TEXT_SUCCESS, ZORVA_TEXT_FAILURE, ZORVA_TEXT_NETWORK_TIMEOUT,
                        ZORVA_RESULT_PLAIN, -1, -1, nullptr);
    return -1;
}

ZorvaAppProbeServerCertificateTask::ZorvaAppProbeServerCertificateTask(
    uint32_t* requestId, ZorvaAppContextInternal* context)
    : ZorvaBaseHandlerTask(requestId, context) {
    bSessionCheck = false;
}

int ZorvaAppProbeServerCertificateTask::Execute() {
    iError = ZORVA_EC_NETWORK;
    iRval = 0;
    char fingerprint[KXSSL_FINGERPRINT_TEXT_SIZE] = {};
    char subject[KXSSL_SUBJECT_TEXT_SIZE] = {};
    KX_SSLCLIENT probe;
    probe.SetConnectTimeout(ZORVA_PROBE_CERTIFICATE_MS);
    // A server the user has not trusted yet matches no trust entry: the probe still gets a
    // handshake far enough to see its certificate.
    probe.SetCertificateProbe(true);
    // The port is tested first, so 0 or 70000 never reaches Init and ends as a network error.
    if (iPort > 0 && iPort <= 65535 &&
        probe.Init(szServerAddress, iPort, certificatePattern(pAppContext).c_str()) == 0) {
        // The handshake is stepped until it ends either way: a refused certificate has been
        // seen all the same.
        const uint64_t deadline = KXWGetTickCount() + ZORVA_PROBE_CERTIFICATE_MS;
        // The empty send only drives the handshake forward. Any code other than in-progress ends
        // the loop, and that code is not looked at, since the certificate read below decides the
        // result.
        while (probe.SendWithTimeout(nullptr, 0) == KXNET_IN_PROGRESS &&
               KXWGetTickCount() < deadline) {
            KXWSleep(1);
        }
        // Both texts are required: a fingerprint without a subject stays a network error.
        if (probe.GetPeerFingerprint(fingerprint) == 0 && probe.GetPeerSubject(subject) == 0) {
            iError = ZORVA_EC_OK;
        }
        probe.Close();
    }
    const std::string text =
        iError == ZORVA_EC_OK ? std::string(fingerprint) + "\n" + subject : std::string();
    PostResultFromStash(ZORVA_TEXT_SUCCESS, ZORVA_TEXT_FAILURE, ZORVA_TEXT_NETWORK_TIMEOUT,
                        ZORVA_RESULT_TEXT, -1, -1, text.c_str());
    return -1;
}
