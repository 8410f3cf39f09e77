#pragma once

#include <openssl/types.h>

#include <cstdint>
#include <memory>

// The process-wide store of TLS client contexts: one context per service domain pattern, each
// with the root certificates that the domain's servers chain to, plus the per-server trust
// that the user grants to a self-hosted server whose certificate does not verify.
//
// Trust rules (they hold for every session the store makes):
// - the certificate chain is always verified against the roots of the domain's context;
// - the peer's name is always checked against the certificate: the host name (DNS names of
//   the certificate, wildcards only as a whole left-most label) or the IP address (IP
//   entries of the certificate);
// - a server whose certificate fails either check is accepted only when the SHA-256
//   fingerprint of the certificate it presents equals the one pinned for that host and port.
//
// Domain entries are added at start-up and never removed; pins may change at any time. Both
// are guarded by one lock, so sessions may be made and verified on several threads at once.
// Log lines: module 3.

// SHA-256 fingerprints: 32 bytes; their text is 64 hex digits, as "AB:CD:..." (95 characters
// and a NUL) when written by the store.
constexpr int KXSSL_FINGERPRINT_SIZE = 32;
constexpr int KXSSL_FINGERPRINT_TEXT_SIZE = 96;
// The subject of a certificate in the one-line form, terminator included.
constexpr int KXSSL_SUBJECT_TEXT_SIZE = 512;
// Root certificates kept per domain entry.
constexpr int KXSSL_MAX_DOMAIN_CERTIFICATES = 8;

class KXSSLContextStore {
public:
    // Tests make their own stores; the client uses the one of Get().
    KXSSLContextStore();
    ~KXSSLContextStore();
    KXSSLContextStore(const KXSSLContextStore&) = delete;
    KXSSLContextStore& operator=(const KXSSLContextStore&) = delete;

    static KXSSLContextStore* Get();

    // Registers a domain pattern (such as "*.example.com") with one to three PEM root
    // certificates (the second and third may be null). A pattern that contains an existing
    // pattern without its first character is a duplicate. 0, or -1 for a null pattern or first
    // certificate, a duplicate, or a context the TLS library cannot make. A certificate text
    // that does not parse is kept and counted but adds no root.
    int AddDomain(const char* pattern, const char* cert1, const char* cert2 = nullptr,
                  const char* cert3 = nullptr);
    // The name check cannot be turned off: kept for its callers, it only logs that the peer's
    // name stays checked.
    void DisableCommonNameCheck();
    // 1 keeps verification on (0). 0 would accept every certificate for the whole process and
    // is refused (-1, logged); a server the user trusts is pinned instead (PinCertificate).
    int SetVerifyCertificate(int flag);

    // A new client session for the host of the URL (a bare host, or "https://host[:port]/..."),
    // from the context of the domain entry that the hint names (ignoring case) or whose pattern
    // without its first character occurs in the URL. A host that matches no entry gets a
    // context without roots when a certificate is pinned for it (trusted through the pin
    // alone). The session carries the host for the name check and, for a host name, as
    // server name (SNI; an address is never sent as server name). `port` 0 takes the URL's
    // port, else 443. Null when no context applies or the library fails; the caller frees the
    // session with SSL_free.
    SSL* CreateSession(const char* hostUrl, const char* domainHint, int port = 0);
    // CreateSession for reading the certificate a server presents: a host that matches no entry
    // gets the context without roots even when nothing is pinned for it. Verification stays on
    // (such a handshake completes only for a pinned certificate); the caller reads the
    // certificate the server presented (GetSessionFingerprint, GetSessionSubject) and sends
    // nothing over the session.
    SSL* CreateProbeSession(const char* hostUrl, const char* domainHint, int port = 0);
    // CreateSession without a hint.
    SSL* NewSession(const char* hostUrl);

    // The pattern of the entry that CreateSession would use, or null.
    const char* FindDomain(const char* host, const char* domainHint) const;
    // Number of certificate texts kept for the pattern's entry, or -1 when it is not registered.
    int GetCertificateCount(const char* pattern) const;

    // Trusts the certificate whose SHA-256 fingerprint is given (64 hex digits, ':' between
    // pairs allowed) for connections to exactly this host (name or address, as the client is
    // given it) and port, replacing an earlier pin. 0, or -1 for a bad argument.
    int PinCertificate(const char* host, int port, const char* fingerprintHex);
    // 0 when a pin was removed, -1 when there was none.
    int UnpinCertificate(const char* host, int port);
    // 1 with the pin's text in `out` (KXSSL_FINGERPRINT_TEXT_SIZE bytes; may be null), 0 none.
    int GetPinnedCertificate(const char* host, int port, char* out) const;
    // Counts the changes of the pins. A TLS session is resumed without looking at the
    // certificate again, so a client resumes only sessions made under the current count: a
    // trust taken back holds for the next connection too.
    uint64_t GetTrustGeneration() const;

    // The fingerprint of the certificate that the session's server presented in its last
    // handshake, verified or not (what the sign-in screen shows before the user pins it).
    // 0 with the text in `out` (KXSSL_FINGERPRINT_TEXT_SIZE bytes), -1 when none was seen.
    static int GetSessionFingerprint(const SSL* session, char* out);
    // "AB:CD:..." of a certificate. 0, or -1.
    static int CertificateFingerprint(const X509* certificate, char* out);
    // The subject of the certificate that the session's server presented in its last handshake,
    // verified or not. 0 with the text in `out` (KXSSL_SUBJECT_TEXT_SIZE bytes), -1 when none
    // was seen.
    static int GetSessionSubject(const SSL* session, char* out);
    // The subject of a certificate in OpenSSL's one-line form ("C = CN, O = x, CN = y", as
    // `openssl x509 -noout -subject` prints it after "subject="), cut to
    // KXSSL_SUBJECT_TEXT_SIZE - 1 bytes. 0, or -1.
    static int CertificateSubject(const X509* certificate, char* out);
    // 0 when the session's last verification passed, else the library's verify error number.
    static long GetSessionVerifyResult(const SSL* session);

    // The library's per-certificate verification callback: logs each certificate, and refuses
    // at the first failure of the library's own checks (chain and name).
    static int VerifyCallback(int preverifyOk, X509_STORE_CTX* storeContext);

    struct Impl;

private:
    SSL* createSession(const char* hostUrl, const char* domainHint, int port, bool probe);

    std::unique_ptr<Impl> m_impl;
};
