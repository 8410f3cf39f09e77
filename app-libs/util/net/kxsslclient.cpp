/*
 * Carries a TLS client session over the socket that the TCP base class connects. Init remembers
 * the target and prepares a session; repeated ConnectWait calls then move the phase from TCP
 * through handshake to established, and Send and Recv refuse to work before that. When OpenSSL
 * needs more socket traffic, the step returns KXNET_IN_PROGRESS and the owner calls again. Close
 * keeps a resumable copy of an established session, which makeSession offers on the next
 * connection unless the target or the store's trust generation has changed.
 */
#include "util/net/kxsslclient.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstdint>
#include <cstring>

#include "platform/socket.h"
#include "util/base/kxwclock.h"
#include "util/base/kxwlog.h"
#include "util/net/kxwnetutil.h"
#include "util/net/kxwsocket.h"
#include "util/base/kxwstring.h"

// Usable only inside member functions, since it prints `this`; the format must be a string literal
// because it is joined to the prefix.
#define NETCLIENT_LOG(format, ...) \
    KXWLogPrint(3, 2, "NetClient(0x%p): " format, static_cast<const void*>(this), ##__VA_ARGS__)

namespace {

// The TLS library reads and writes the socket through the platform layer, like the TCP client
// does: no write raises SIGPIPE when the server has gone.
int socketWrite(BIO* bio, const char* data, int length) {
    // The BIO's data pointer holds the socket number itself, not an address, so it must never be
    // dereferenced.
    const int socket = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
    BIO_clear_retry_flags(bio);
    const int n = platform::sendSocket(socket, data, length);
    // Without the retry flag SSL_get_error would report a hard error instead of
    // SSL_ERROR_WANT_WRITE, and a full send buffer would end the connection.
    if (n < 0 && platform::isRetryError(platform::lastError())) {
        BIO_set_retry_write(bio);
    }
    return n;
}

int socketRead(BIO* bio, char* buffer, int size) {
    const int socket = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
    BIO_clear_retry_flags(bio);
    const int n = platform::recvSocket(socket, buffer, size);
    if (n < 0 && platform::isRetryError(platform::lastError())) {
        BIO_set_retry_read(bio);
    }
    return n;
}

long socketControl(BIO* /*bio*/, int command, long /*number*/, void* /*pointer*/) {
    // The handshake flushes after writing its messages and cannot go on until that succeeds, so
    // flush reports 1 although nothing is buffered here.
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

const BIO_METHOD* socketMethod() {
    // Built once on first use and shared by all sessions; a failed allocation is remembered too,
    // so later calls also get null.
    static BIO_METHOD* method = [] {
        BIO_METHOD* made =
            BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "zorva platform socket");
        if (made != nullptr) {
            BIO_meth_set_write(made, socketWrite);
            BIO_meth_set_read(made, socketRead);
            BIO_meth_set_ctrl(made, socketControl);
        }
        return made;
    }();
    return method;
}

BIO* socketBio(int socket) {
    const BIO_METHOD* method = socketMethod();
    BIO* bio = method != nullptr ? BIO_new(method) : nullptr;
    if (bio != nullptr) {
        BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(socket)));
        // OpenSSL refuses reads and writes on a BIO that is not marked initialised.
        BIO_set_init(bio, 1);
    }
    return bio;
}

}  // namespace

KX_SSLCLIENT::KX_SSLCLIENT()
    : m_handshakePhase(KXSSL_PHASE_TCP),
      m_session(nullptr),
      m_resumable(nullptr),
      m_sessionGeneration(0),
      m_resumableGeneration(0),
      m_sessionPort(0),
      m_fingerprint{},
      m_subject{},
      m_store(nullptr) {}

KX_SSLCLIENT::~KX_SSLCLIENT() {
    freeSession();
    SSL_SESSION_free(m_resumable);
}

// Also frees the BIO attached to the session, but leaves the socket open: the method table has no
// destroy callback, and the base class closes the socket. The pointer is nulled because the other
// methods test it.
void KX_SSLCLIENT::freeSession() {
    SSL_free(m_session);
    m_session = nullptr;
}

// Reads m_host, m_domain and m_sessionPort, so Init must have stored them first.
int KX_SSLCLIENT::makeSession() {
    freeSession();
    KXSSLContextStore* store = m_store != nullptr ? m_store : KXSSLContextStore::Get();
    const char* hint = m_domain.empty() ? nullptr : m_domain.c_str();
    m_session = m_probe ? store->CreateProbeSession(m_host.c_str(), hint, m_sessionPort)
                        : store->CreateSession(m_host.c_str(), hint, m_sessionPort);
    if (m_session == nullptr) {
        return -1;
    }
    // The HTTP client may send a request in several writes from a moving position, and a
    // server's close without close_notify ends a close-delimited body rather than failing it.
    SSL_set_mode(m_session, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_set_options(m_session, SSL_OP_IGNORE_UNEXPECTED_EOF);
    m_sessionGeneration = store->GetTrustGeneration();
    // A resumed session skips the certificate checks: after a change of the pins (a trust
    // taken back) the next connection verifies the certificate anew.
    if (m_resumable != nullptr && m_resumableGeneration != m_sessionGeneration) {
        // For example, a session saved at generation 4 is dropped once the store reports 5, and
        // the next handshake is a full one.
        SSL_SESSION_free(m_resumable);
        m_resumable = nullptr;
    }
    if (m_resumable != nullptr) {
        // OpenSSL takes its own reference, so m_resumable stays owned here and can be offered
        // again. It must be set before the handshake starts.
        SSL_set_session(m_session, m_resumable);
    }
    return 0;
}

int KX_SSLCLIENT::Init(const char* host, int port, const char* domain) {
    m_operationStart = 0;
    if (KXWIsNonEmpty(host) == 0) {
        return KX_TCPCLIENT::Init(host, port, domain);
    }
    int defaultPort = -1;
    const char* name = KXWSkipUrlScheme(host, &defaultPort);
    // An explicit port wins over the scheme's default. If neither gives one, the value stays -1
    // and the check below compares the name alone.
    const int targetPort = port > 0 ? port : defaultPort;
    if (m_state != KXTCP_STATE_NONE && m_session != nullptr &&
        std::strcmp(name, m_szHostName) == 0 && (targetPort <= 0 || targetPort == m_port)) {
        return 0;
    }
    const std::string newDomain = domain != nullptr ? domain : "";
    // Closing before the target changes lets an established session be saved, so Init with the
    // same target can still resume it; the comparison below drops it otherwise.
    Close();
    const int rc = KX_TCPCLIENT::Init(host, port, domain);
    if (rc < 0) {
        return rc;
    }
    // A session is resumed only with the server it was made with.
    if (m_host != host || m_domain != newDomain || m_sessionPort != m_port) {
        // The host is compared as given, scheme included, so another spelling of the same server
        // only costs a full handshake.
        SSL_SESSION_free(m_resumable);
        m_resumable = nullptr;
    }
    m_host = host;
    m_domain = newDomain;
    m_sessionPort = m_port;
    if (makeSession() != 0) {
        NETCLIENT_LOG("new open ssl failed\n");
        return -1;
    }
    return 0;
}

// The TLS part comes first because close_notify still needs the open socket. A session whose
// handshake did not finish is freed without being saved.
int KX_SSLCLIENT::Close() {
    if (m_session != nullptr) {
        if (m_handshakePhase == KXSSL_PHASE_ESTABLISHED) {
            // One polite close_notify without waiting for the answer; the connection goes
            // either way. The session is kept to resume on the next connection.
            SSL_shutdown(m_session);
            // Taken at close rather than after the handshake because TLS 1.3 servers send their
            // tickets later. The call adds a reference that outlives SSL_free, so each branch must
            // keep or release it.
            SSL_SESSION* last = SSL_get1_session(m_session);
            if (last != nullptr && SSL_SESSION_is_resumable(last) == 1) {
                SSL_SESSION_free(m_resumable);
                m_resumable = last;
                m_resumableGeneration = m_sessionGeneration;
            } else {
                SSL_SESSION_free(last);
            }
        }
        freeSession();
        // The error queue belongs to the thread, so leftovers from the shutdown could mislead
        // SSL_get_error on another connection.
        ERR_clear_error();
    }
    m_handshakePhase = KXSSL_PHASE_TCP;
    return KX_TCPCLIENT::Close();
}

int KX_SSLCLIENT::ConnectWait() {
    // After a Close the remembered host is enough to make a new session here, without another
    // Init.
    if (m_session == nullptr && (m_host.empty() || makeSession() != 0)) {
        NETCLIENT_LOG("ssl context can not found\n");
        return -1;
    }
    if (m_handshakePhase == KXSSL_PHASE_TCP) {
        const int rc = KX_TCPCLIENT::ConnectWait();
        if (rc != 0) {
            return rc;
        }
        // Checked again because Close is virtual: if the base step calls it, the session made
        // above is gone.
        if (m_session == nullptr && makeSession() != 0) {
            NETCLIENT_LOG("ssl context can not found\n");
            return -1;
        }
        BIO* bio = socketBio(m_socket);
        if (bio == nullptr) {
            return -1;
        }
        // The session takes over the BIO, used for both directions, so it is not freed here.
        SSL_set_bio(m_session, bio, bio);
        SSL_set_connect_state(m_session);
        // The TLS library seeds its generator from the system itself.
        m_fingerprint[0] = '\0';
        m_subject[0] = '\0';
        m_handshakePhase = KXSSL_PHASE_HANDSHAKE;
        // The handshake gets a full connect timeout of its own, not what the TCP connect left
        // over. This call then runs straight on into the first handshake step.
        m_operationStart = KXWGetTickCount();
    }
    if (m_handshakePhase == KXSSL_PHASE_ESTABLISHED) {
        return 0;
    }
    if (m_handshakePhase != KXSSL_PHASE_HANDSHAKE) {
        return -1;
    }
    // A stale entry in the thread's queue would make SSL_get_error report a failure where the
    // handshake only wants more data.
    ERR_clear_error();
    const int result = SSL_do_handshake(m_session);
    if (result == 1) {
        KXSSLContextStore::GetSessionFingerprint(m_session, m_fingerprint);
        KXSSLContextStore::GetSessionSubject(m_session, m_subject);
        m_handshakePhase = KXSSL_PHASE_ESTABLISHED;
        return 0;
    }
    const int error = SSL_get_error(m_session, result);
    if (m_nonBlocking != 0) {
        const uint64_t now = KXWGetTickCount();
        // With a timeout of 5000, a step at 5000 elapsed ticks may continue and one at 5001 times
        // out. A negative timeout counts as 0.
        if (now - m_operationStart >
            static_cast<uint64_t>(m_connectTimeout < 0 ? 0 : m_connectTimeout)) {
            NETCLIENT_LOG("ssl connect timeout\n");
            return KXNET_TIMEOUT;
        }
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            return KXNET_IN_PROGRESS;
        }
    }
    // A failed handshake cannot be stepped again on the same session: it ends here.
    KXSSLContextStore::GetSessionFingerprint(m_session, m_fingerprint);
    KXSSLContextStore::GetSessionSubject(m_session, m_subject);
    const int systemError = KXWSocketError();
    char systemText[128];
    platform::errorText(systemError, systemText, sizeof(systemText));
    const unsigned long first = ERR_get_error();
    char firstText[256];
    ERR_error_string_n(first, firstText, sizeof(firstText));
    // Must be read before Close frees the session.
    const long verify = KXSSLContextStore::GetSessionVerifyResult(m_session);
    NETCLIENT_LOG("ssl connect failed, iErr: %d, %s, ERR_get_error: %lu(%s)\n",
                  m_nonBlocking != 0 ? error : 0, systemText, first, firstText);
    // ERR_get_error removes the entry it returns, so this line shows the next queued error, or 0
    // if there was just one.
    NETCLIENT_LOG("ssl connect failed, iErr: %d, %s, ERR_get_error: %d\n",
                  m_nonBlocking != 0 ? error : 0, systemText, static_cast<int>(ERR_get_error()));
    if (verify != X509_V_OK) {
        NETCLIENT_LOG("ssl certificate refused: %s\n", X509_verify_cert_error_string(verify));
    }
    Close();
    return KXNET_TLS_FAILED;
}

int KX_SSLCLIENT::Send(const void* data, int len) {
    if (m_session == nullptr || m_handshakePhase != KXSSL_PHASE_ESTABLISHED) {
        return KXNET_SEND_FAILED;
    }
    if (len <= 0) {
        return 0;
    }
    ERR_clear_error();
    // With partial writes enabled, a 40000-byte request may return after one 16384-byte record;
    // the caller goes on from the returned count. After KXNET_IN_PROGRESS the same bytes must be
    // offered again, though their buffer may have moved.
    const int n = SSL_write(m_session, data, len);
    if (n > 0) {
        return n;
    }
    const int error = SSL_get_error(m_session, n);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        return KXNET_IN_PROGRESS;
    }
    if (error == SSL_ERROR_ZERO_RETURN) {
        return 0;
    }
    const unsigned long queued = ERR_get_error();
    char text[256];
    ERR_error_string_n(queued, text, sizeof(text));
    char systemText[128];
    NETCLIENT_LOG("ssl write failed, iErr: %d, %s, ERR_get_error: %lu(%s)\n", error,
                  platform::errorText(KXWSocketError(), systemText, sizeof(systemText)), queued,
                  text);
    return KXNET_SEND_FAILED;
}

int KX_SSLCLIENT::Recv(void* buf, int size) {
    if (m_session == nullptr || m_handshakePhase != KXSSL_PHASE_ESTABLISHED) {
        return KXNET_RECV_FAILED;
    }
    ERR_clear_error();
    // Decrypted bytes that do not fit `size` stay inside the session, where a wait on the socket
    // cannot see them, so read until KXNET_IN_PROGRESS before waiting.
    const int n = SSL_read(m_session, buf, size);
    if (n > 0) {
        return n;
    }
    const int error = SSL_get_error(m_session, n);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        return KXNET_IN_PROGRESS;
    }
    if (error == SSL_ERROR_ZERO_RETURN) {
        // close_notify, or the end of the stream: the server is done.
        return 0;
    }
    const unsigned long queued = ERR_get_error();
    char text[256];
    ERR_error_string_n(queued, text, sizeof(text));
    char systemText[128];
    NETCLIENT_LOG(
        "ssl read failed, SSL_read() returned iNumBytes:%d, iErr: %d, %s, ERR_get_error: "
        "%lu(%s)\n",
        n, error, platform::errorText(KXWSocketError(), systemText, sizeof(systemText)), queued,
        text);
    return KXNET_RECV_FAILED;
}

int KX_SSLCLIENT::GetPeerFingerprint(char* out) const {
    if (out == nullptr || m_fingerprint[0] == '\0') {
        return -1;
    }
    // Copies the whole array, so `out` needs KXSSL_FINGERPRINT_TEXT_SIZE bytes. The text survives
    // Close, which lets it be read after a refused handshake.
    std::memcpy(out, m_fingerprint, sizeof(m_fingerprint));
    return 0;
}

int KX_SSLCLIENT::GetPeerSubject(char* out) const {
    // Tests the fingerprint, not the subject: a certificate with an empty subject still gives 0
    // and an empty text.
    if (out == nullptr || m_fingerprint[0] == '\0') {
        return -1;
    }
    std::memcpy(out, m_subject, sizeof(m_subject));
    return 0;
}

int KX_SSLCLIENT::IsSessionReused() const {
    return m_session != nullptr && m_handshakePhase == KXSSL_PHASE_ESTABLISHED &&
                   SSL_session_reused(m_session) == 1
               ? 1
               : 0;
}
