/*
 * Sends the ring's contents as the body of an HTTP POST. Open parses the URL and hands the ring to
 * the client, so the ring must be set before it. Process then steps the client while enough data
 * is waiting, answers an authentication request with the stored credentials, and turns a failed
 * step into an error code and an event. A close is complete at close step 3.
 */
#include "player/io/kxplayerdataouthttpclient.h"

#include <cstdio>

#include "util/container/mbuffersys.h"
#include "util/net/kxtcpclient.h"
#include "util/net/kxwnetutil.h"

namespace {

constexpr uint32_t kClose = 4;
constexpr uint32_t kFailure = 13;
constexpr int kHostSize = 256;
constexpr int kPathSize = 512;

// Error codes of the upload by response status.
struct StatusCode {
    int status;
    int32_t code;
};
constexpr StatusCode kStatusCodes[] = {{404, -4}, {503, -7}, {429, -8}, {500, -9}};

}  // namespace

KXPlayerDataOutHTTPClient::KXPlayerDataOutHTTPClient(const char* url) : KXPlayerDataOut(url) {}

KXPlayerDataOutHTTPClient::~KXPlayerDataOutHTTPClient() {
    m_client.Close();
}

// Both pointers are checked before either is copied, so a rejected call leaves the earlier pair
// intact. The values are used only when Process has to repeat the request.
int KXPlayerDataOutHTTPClient::SetCredentials(const char* user, const char* password) {
    if (user == nullptr || password == nullptr) {
        return -1;
    }
    std::snprintf(m_user, sizeof(m_user), "%s", user);
    std::snprintf(m_password, sizeof(m_password), "%s", password);
    return 0;
}

int KXPlayerDataOutHTTPClient::Open() {
    char host[kHostSize] = {};
    char path[kPathSize] = {};
    int port = -1;
    if (KXWParseHttpUrl(host, sizeof(host), &port, path, sizeof(path), m_url) != 0) {
        return -1;
    }
    m_client.SetSendTimeout(-1);
    m_client.ClearHeaders(0);
    m_client.SetHeader(KXHTTP_CONNECTION, "keep-alive");
    if (m_client.Init(host, port) != 0) {
        return -1;
    }
    // An HTTP request line needs a target, so an empty path becomes "/". State 1 is entered only
    // after this succeeds; an earlier failure leaves the state as it was.
    if (m_client.SetStreamRequest(KXHTTP_METHOD_POST, path[0] != 0 ? path : "/", m_input, 0) != 0) {
        return -1;
    }
    m_state = 1;
    return 0;
}

int KXPlayerDataOutHTTPClient::Close(int resetState) {
    m_client.Close();
    if (resetState) {
        m_state = 0;
    }
    return 0;
}

// The order decides: a timeout gives -3 even if a status has arrived, and the status is consulted
// only once a response header exists. So 503 gives -7, while a status outside the table gives -1.
int32_t KXPlayerDataOutHTTPClient::ErrorOf(int result) {
    if (result == KXNET_TIMEOUT) {
        return -3;
    }
    if (m_client.HasResponseHeader() == 0) {
        return result == KXNET_RECV_FAILED || result == KXNET_PEER_CLOSED ? -6 : -1;
    }
    int status = 0;
    m_client.GetStatusCode(&status);
    for (const StatusCode& entry : kStatusCodes) {
        if (entry.status == status) {
            return entry.code;
        }
    }
    return -1;
}

int KXPlayerDataOutHTTPClient::Process(int* didWork) {
    KXPlayerDataOut::Process(didWork);
    if (m_state != 1 && m_state != 6) {
        return 0;
    }
    const bool finishing = m_state == 6 && m_closeStep == 2;
    if (m_input == nullptr || MBUFFERSYSBufferDataSize(m_input) <= kStepThreshold) {
        // What is left below the threshold is not sent: the close does not wait for it.
        if (finishing) {
            m_client.Close();
            m_closeStep = 3;
            return 2;
        }
        return 0;
    }
    ++m_steps;
    if (didWork != nullptr) {
        *didWork = 1;
    }
    int result = m_client.Execute();
    // The request is repeated with credentials and the step counts as in progress; otherwise the
    // result would reach ErrorOf and end the upload.
    if (result == -64) {
        m_client.ResendWithAuth(m_user, m_password);
        result = KXNET_IN_PROGRESS;
    }
    if (result == 0 || result == KXNET_IN_PROGRESS) {
        if (finishing && MBUFFERSYSBufferDataSize(m_input) == 0) {
            m_client.Close();
            m_closeStep = 3;
            return 2;
        }
        return 0;
    }
    // The code is worked out before the client is closed, because ErrorOf asks the client for its
    // response.
    const int32_t code = ErrorOf(result);
    m_closeStep = 3;
    if (m_state == 6) {
        // The base answers the close command on its next pass.
        PostEvent(kClose, 0, code);
        m_client.Close();
    } else {
        // The upload is over: no further step may post the failure again.
        PostEvent(kFailure, 2, code);
        Close(1);
    }
    return 0;
}

int KXPlayerDataOutHTTPClient::IsIdle() {
    if (KXPlayerDataOut::IsIdle() == 0) {
        return 0;
    }
    return m_input == nullptr || MBUFFERSYSBufferDataSize(m_input) == 0 ? 1 : 0;
}
