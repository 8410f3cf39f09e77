#pragma once

#include <openssl/ssl.h>

#include <cstdint>
#include <string>

#include "util/net/kxsslcontextstore.h"
#include "util/net/kxtcpclient.h"

// Handshake phases of KX_SSLCLIENT inside the TCP client's connecting state.
constexpr int32_t KXSSL_PHASE_TCP = 1;          // waiting for the TCP connection
constexpr int32_t KXSSL_PHASE_HANDSHAKE = 2;    // handshaking
constexpr int32_t KXSSL_PHASE_ESTABLISHED = 3;  // established

// The TLS transport: a KX_TCPCLIENT whose connect step runs a TLS handshake over the connected
// socket, and which then sends and receives through the TLS session. Sessions come from the
// certificate store (kxsslcontextstore.h), which decides whom to trust; a rejected certificate
// fails the handshake with -2104 like any other handshake failure.
//
// A server that ends the connection (close_notify, or the end of the stream) is reported as
// peer closed (Recv gives 0, RecvWithTimeout -2107), so a body that ends at the close completes
// as it does over plain TCP. After a close the next operation reconnects to the same target
// and resumes the TLS session of the last connection when the server allows it.
//
// Owners use the inherited SendWithTimeout and RecvWithTimeout. One owner thread at a time.
class KX_SSLCLIENT : public KX_TCPCLIENT {
public:
    KX_SSLCLIENT();
    ~KX_SSLCLIENT() override;

    // Sets the target and makes its session. The same host (without its scheme) and port
    // again keep the established connection and session: no new handshake. `domain` is the
    // hint for the store's domain entry. 0; -1 when the store has no context for the host
    // ("new open ssl failed"); the codes of KX_TCPCLIENT::Init.
    int Init(const char* host, int port, const char* domain = nullptr) override;
    // Phase back to 1 (after a polite close_notify when established), then the TCP close.
    int Close() override;
    // One TLS write: bytes, -3 when the session wants to read or write first, -2105.
    int Send(const void* data, int len) override;
    // One TLS read: bytes, 0 when the server closed, -3 when the session wants to read or
    // write first, -2106.
    int Recv(void* buf, int size) override;
    // The connect step of state 3: the TCP connect, then one handshake step per call. 0
    // established; -3 in progress; -2 when the handshake outlasts the connect timeout;
    // -2104 when it fails (the connection is closed); -1 without a session; the TCP codes.
    int ConnectWait() override;

    int32_t GetHandshakePhase() const { return m_handshakePhase; }
    // The session (null before Init); owned by the client.
    SSL* GetSession() const { return m_session; }
    // SHA-256 of the certificate the server presented in the last handshake, verified or not
    // ("AB:CD:..."), for the user to pin a server whose certificate does not verify. 0, or -1.
    int GetPeerFingerprint(char* out) const;
    // The subject of that certificate in OpenSSL's one-line form (KXSSL_SUBJECT_TEXT_SIZE
    // bytes). 0, or -1 when no certificate was seen.
    int GetPeerSubject(char* out) const;
    // 1 when the current connection resumed an earlier TLS session.
    int IsSessionReused() const;
    // The store that makes the sessions from the next Init on; null: KXSSLContextStore::Get().
    void SetContextStore(KXSSLContextStore* store) { m_store = store; }
    // From the next Init on, sessions only read the server's certificate
    // (KXSSLContextStore::CreateProbeSession): a host without a trust entry still gets a
    // handshake, which fails unless its certificate is pinned. The owner sends nothing.
    void SetCertificateProbe(bool probe) { m_probe = probe; }

private:
    // A new session from the store for the remembered target, resuming the saved one.
    int makeSession();
    void freeSession();

    int32_t m_handshakePhase;
    SSL* m_session;
    SSL_SESSION* m_resumable;  // the last connection's session, offered on reconnect
    // The store's trust generation when the current session was made, and when the resumable
    // one was: a session made under other pins is not resumed.
    uint64_t m_sessionGeneration;
    uint64_t m_resumableGeneration;
    std::string m_host;  // as given to Init, for new sessions after a close
    std::string m_domain;
    int32_t m_sessionPort;
    char m_fingerprint[KXSSL_FINGERPRINT_TEXT_SIZE];
    char m_subject[KXSSL_SUBJECT_TEXT_SIZE];
    KXSSLContextStore* m_store;
    bool m_probe = false;
};
