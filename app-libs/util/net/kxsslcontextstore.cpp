/*
 * Builds TLS client sessions whose servers are accepted either through the roots of a domain's
 * context or through a pinned fingerprint. Registered domains each own a context; session creation
 * picks one under the lock, attaches a peer record to the session and sets the name to check.
 * During the handshake the chain callback stores the presented certificate's fingerprint and
 * subject in that record, runs the library's verification, and consults the pins if it fails. The
 * static getters read the record afterwards. Contexts carry a raw pointer to the store's
 * internals, so the store must outlive the handshakes of its sessions.
 */
#include "util/net/kxsslcontextstore.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <strings.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "util/base/kxwlog.h"
#include "util/base/kxwmutex.h"
#include "util/net/kxwnetutil.h"

namespace {

constexpr int kLogModule = 3;
constexpr int kVerifyDepth = 7;
constexpr int kHostTextSize = 512;

using Fingerprint = std::array<unsigned char, KXSSL_FINGERPRINT_SIZE>;

struct CtxDeleter {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
using CtxPtr = std::unique_ptr<SSL_CTX, CtxDeleter>;

// What a session needs to know about its peer for the pin check, and the certificate the peer
// presented; hung on the session as library extra data and freed with it.
struct SessionPeer {
    // Kept without IPv6 brackets, the same form that the pin map's keys use, so that verifyChain
    // can look it up directly.
    std::string host;
    int port = 0;
    // Stays false until verifyChain has digested a certificate on this session; both session
    // getters test it before they hand anything out.
    bool hasFingerprint = false;
    Fingerprint fingerprint{};
    std::string subject;
};

// Called by the library when a session is freed. A session that never got a record passes null
// here, which delete accepts.
void freeSessionPeer(void* /*parent*/, void* pointer, CRYPTO_EX_DATA* /*data*/, int /*index*/,
                     long /*argl*/, void* /*argp*/) {
    delete static_cast<SessionPeer*>(pointer);
}

// One slot number serves the whole process. The static makes its allocation happen once, even when
// several threads arrive together.
int sessionPeerIndex() {
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, freeSessionPeer);
    return index;
}

// Digests the certificate's whole DER encoding, so a renewed certificate has another fingerprint
// even if it keeps its key. A null certificate, a failed digest or an unexpected length gives
// false, and then the content of `out` must not be used.
bool fingerprintOf(const X509* certificate, Fingerprint* out) {
    unsigned int length = 0;
    return certificate != nullptr &&
           X509_digest(certificate, EVP_sha256(), out->data(), &length) == 1 &&
           length == out->size();
}

// Writes 32 pairs, 31 colons and a terminator, 96 bytes in total, without a size check: `out` must
// hold KXSSL_FINGERPRINT_TEXT_SIZE bytes. Byte 0xAB becomes 'A' (high half, 10) and 'B' (low half,
// 11).
void fingerprintText(const Fingerprint& fingerprint, char* out) {
    static const char digits[] = "0123456789ABCDEF";
    char* p = out;
    for (size_t i = 0; i < fingerprint.size(); ++i) {
        if (i > 0) {
            *p++ = ':';
        }
        *p++ = digits[fingerprint[i] >> 4];
        *p++ = digits[fingerprint[i] & 15];
    }
    *p = '\0';
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    // The terminating NUL ends up here too, and parseFingerprint relies on that to stop at a text
    // that breaks off in the middle of a pair.
    return -1;
}

// 64 hex digits, optionally with ':' between the pairs.
bool parseFingerprint(const char* text, Fingerprint* out) {
    size_t byte = 0;
    const char* p = text;
    while (*p != '\0') {
        // All 32 bytes are filled and text is left over: too long, or a colon after the last pair.
        if (byte == out->size()) {
            return false;
        }
        const int high = hexValue(p[0]);
        // The second digit is read only after a valid first one, so the read stays within the
        // text. "AB" gives 10 and 11, hence 10 * 16 + 11 = 171.
        const int low = high < 0 ? -1 : hexValue(p[1]);
        if (low < 0) {
            return false;
        }
        (*out)[byte++] = static_cast<unsigned char>(high * 16 + low);
        p += 2;
        // A single colon is skipped after a pair while more pairs are due. A second colon in a row
        // is then taken for a digit and fails.
        if (*p == ':' && byte < out->size()) {
            ++p;
        }
    }
    // Text that ends early, the empty one included, is refused here.
    return byte == out->size();
}

// The line break keeps host and port apart: without it, "host1" with port 443 and "host" with port
// 1443 would share the key "host1443".
std::string pinKey(const char* host, int port) {
    return std::string(host) + '\n' + std::to_string(port);
}

// The bare host of a URL or host text, and the URL's port (0 when it names none).
std::string hostOfUrl(const char* hostUrl, int* urlPort) {
    char host[kHostTextSize];
    int port = 0;
    // An empty result is the failure signal for the caller; in this case the port behind `urlPort`
    // is left as it was.
    if (KXWParseHttpUrl(host, sizeof(host), &port, nullptr, 0, hostUrl) != 0) {
        return std::string();
    }
    const char* bare = KXWSkipUrlScheme(host, nullptr);
    *urlPort = port;
    return bare != nullptr ? std::string(bare) : std::string();
}

// "[::1]" as the URL writes it is "::1" to the address check.
std::string withoutBrackets(const std::string& host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        return host.substr(1, host.size() - 2);
    }
    return host;
}

bool isAddress(const std::string& host) {
    return KXWIsIPv4Address(host.c_str()) != 0 || KXWIsIPv6Text(host.c_str()) != 0;
}

}  // namespace

// State behind the store. The lock guards the domains, the pins, the generation and the lazily
// made pinnedOnly context. The object must stay at one address, because makeContext hands `this`
// to the library as callback argument.
struct KXSSLContextStore::Impl {
    struct DomainEntry {
        CtxPtr ctx;
        std::string pattern;
        std::vector<std::string> certificates;
        int count = 0;
    };

    // Mutable so that const lookups such as pinMatches can take it.
    mutable KXWMutex lock = nullptr;
    std::vector<DomainEntry> domains;
    std::map<std::string, Fingerprint> pins;
    uint64_t trustGeneration = 0;  // pin changes so far
    CtxPtr pinnedOnly;             // for pinned hosts that match no domain: no roots at all

    Impl() { KXWMutexCreate(&lock); }
    ~Impl() { KXWMutexDestroy(&lock); }

    CtxPtr makeContext();
    const DomainEntry* findDomain(const char* host, const char* hint) const;
    bool pinMatches(const std::string& host, int port, const Fingerprint& seen) const;

    // Runs the library's verification; when it fails, a certificate pinned for the session's
    // host and port is accepted all the same.
    static int verifyChain(X509_STORE_CTX* storeContext, void* arg);
};

CtxPtr KXSSLContextStore::Impl::makeContext() {
    // The version-flexible client method; the library's defaults keep the versions and cipher
    // suites that are still safe, TLS 1.3 included.
    CtxPtr ctx(SSL_CTX_new(TLS_client_method()));
    if (!ctx) {
        return ctx;
    }
    // Lets a blocking read carry on after records without application data, such as TLS 1.3
    // session tickets, instead of asking the caller to retry.
    SSL_CTX_set_mode(ctx.get(), SSL_MODE_AUTO_RETRY);
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, &KXSSLContextStore::VerifyCallback);
    SSL_CTX_set_verify_depth(ctx.get(), kVerifyDepth);
    // Replaces the library's own call of X509_verify_cert with verifyChain, which makes that call
    // itself and can then fall back on the pins. VerifyCallback still runs for the certificates
    // examined inside it.
    SSL_CTX_set_cert_verify_callback(ctx.get(), &Impl::verifyChain, this);
    return ctx;
}

const KXSSLContextStore::Impl::DomainEntry* KXSSLContextStore::Impl::findDomain(
    const char* host, const char* hint) const {
    for (const DomainEntry& entry : domains) {
        if (hint != nullptr && hint[0] != '\0' && strcasecmp(hint, entry.pattern.c_str()) == 0) {
            return &entry;
        }
        if (host != nullptr && std::strstr(host, entry.pattern.c_str() + 1) != nullptr) {
            return &entry;
        }
    }
    return nullptr;
}

// Takes the lock itself, because the handshake that leads here runs after createSession has
// released it.
bool KXSSLContextStore::Impl::pinMatches(const std::string& host, int port,
                                         const Fingerprint& seen) const {
    KXWMutexGuard guard(&lock);
    const auto found = pins.find(pinKey(host.c_str(), port));
    return found != pins.end() && found->second == seen;
}

// Runs inside the handshake. The result above 0 accepts the peer; otherwise the handshake fails,
// as the contexts demand verification.
int KXSSLContextStore::Impl::verifyChain(X509_STORE_CTX* storeContext, void* arg) {
    auto* impl = static_cast<Impl*>(arg);
    SSL* ssl = static_cast<SSL*>(
        X509_STORE_CTX_get_ex_data(storeContext, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* peer = ssl != nullptr
                     ? static_cast<SessionPeer*>(SSL_get_ex_data(ssl, sessionPeerIndex()))
                     : nullptr;
    X509* leaf = X509_STORE_CTX_get0_cert(storeContext);
    Fingerprint seen{};
    const bool haveFingerprint = fingerprintOf(leaf, &seen);
    // Recorded before the verification, so that the caller can still read what the server
    // presented after a refused handshake.
    if (peer != nullptr) {
        peer->hasFingerprint = haveFingerprint;
        peer->fingerprint = seen;
        char subject[KXSSL_SUBJECT_TEXT_SIZE];
        peer->subject = CertificateSubject(leaf, subject) == 0 ? subject : "";
    }
    // Covers the name or address check as well as the chain, because createSession put the
    // expected name into the session's parameters. A wrong name therefore also leads to the pin
    // lookup below.
    const int verified = X509_verify_cert(storeContext);
    if (verified > 0) {
        return verified;
    }
    if (peer != nullptr && haveFingerprint && impl->pinMatches(peer->host, peer->port, seen)) {
        KXWLogPrint(kLogModule, 3, "certificate accepted by its pinned fingerprint (port %d)\n",
                    peer->port);
        // Clears the error left by the failed verification; otherwise GetSessionVerifyResult would
        // report a failure for a session that was accepted.
        X509_STORE_CTX_set_error(storeContext, X509_V_OK);
        return 1;
    }
    return verified;
}

KXSSLContextStore::KXSSLContextStore() : m_impl(std::make_unique<Impl>()) {
    // The library guards its own state across threads; it needs no callbacks from us.
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    // Reserves the slot before the first session is made.
    sessionPeerIndex();
}

KXSSLContextStore::~KXSSLContextStore() = default;

KXSSLContextStore* KXSSLContextStore::Get() {
    static KXSSLContextStore instance;
    return &instance;
}

// The lock is held from the duplicate check to the insertion, so two threads cannot both add the
// same pattern. The duplicate test works in one direction: after "*.example.com", the pattern
// "*.api.example.com" is refused because it contains ".example.com". In the opposite order both
// are accepted, and the narrower one, being first, wins for its hosts.
int KXSSLContextStore::AddDomain(const char* pattern, const char* cert1, const char* cert2,
                                 const char* cert3) {
    if (pattern == nullptr || cert1 == nullptr || pattern[0] == '\0') {
        return -1;
    }
    KXWMutexGuard guard(&m_impl->lock);
    for (const Impl::DomainEntry& entry : m_impl->domains) {
        if (std::strstr(pattern, entry.pattern.c_str() + 1) != nullptr) {
            KXWLogPrint(kLogModule, 2, "Domain has been added to SSLCtx!\n");
            return -1;
        }
    }
    Impl::DomainEntry entry;
    entry.ctx = m_impl->makeContext();
    if (!entry.ctx) {
        return -1;
    }
    X509_STORE* roots = SSL_CTX_get_cert_store(entry.ctx.get());
    for (const char* text : {cert1, cert2, cert3}) {
        if (text == nullptr || entry.count >= KXSSL_MAX_DOMAIN_CERTIFICATES) {
            continue;
        }
        entry.certificates.emplace_back(text);
        ++entry.count;
        // The length -1 means up to the terminator. The BIO reads the caller's text in place, and
        // PEM_read_bio_X509 takes just the first certificate in it.
        BIO* bio = BIO_new_mem_buf(text, -1);
        X509* certificate =
            bio != nullptr ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
        BIO_free(bio);
        if (certificate == nullptr) {
            KXWLogPrint(kLogModule, 2, "root certificate %d of a domain does not parse\n",
                        entry.count);
            // Errors left in the thread's queue could be mistaken for the failure of a later TLS
            // call.
            ERR_clear_error();
            continue;
        }
        // The store takes a reference of its own, so ours is released right after.
        X509_STORE_add_cert(roots, certificate);
        X509_free(certificate);
    }
    entry.pattern = pattern;
    m_impl->domains.push_back(std::move(entry));
    return 0;
}

void KXSSLContextStore::DisableCommonNameCheck() {
    KXWLogPrint(kLogModule, 3, "the peer's name stays checked against its certificate\n");
}

// Changes nothing in either case. A caller that passes 0 has to look at the result to learn that
// verification is still on.
int KXSSLContextStore::SetVerifyCertificate(int flag) {
    if (flag == 0) {
        KXWLogPrint(kLogModule, 2,
                    "certificate verification stays on; pin a trusted server instead\n");
        return -1;
    }
    return 0;
}

const char* KXSSLContextStore::FindDomain(const char* host, const char* domainHint) const {
    KXWMutexGuard guard(&m_impl->lock);
    const Impl::DomainEntry* entry = m_impl->findDomain(host, domainHint);
    return entry != nullptr ? entry->pattern.c_str() : nullptr;
}

// Compares the pattern exactly, case included, unlike the hint of FindDomain.
int KXSSLContextStore::GetCertificateCount(const char* pattern) const {
    if (pattern == nullptr) {
        return -1;
    }
    KXWMutexGuard guard(&m_impl->lock);
    for (const Impl::DomainEntry& entry : m_impl->domains) {
        if (entry.pattern == pattern) {
            return entry.count;
        }
    }
    return -1;
}

SSL* KXSSLContextStore::CreateSession(const char* hostUrl, const char* domainHint, int port) {
    return createSession(hostUrl, domainHint, port, false);
}

SSL* KXSSLContextStore::CreateProbeSession(const char* hostUrl, const char* domainHint, int port) {
    return createSession(hostUrl, domainHint, port, true);
}

// Makes the session without connecting it; the port serves the pin lookup alone. The result is
// null if the URL has no host, no context applies or a library call fails.
SSL* KXSSLContextStore::createSession(const char* hostUrl, const char* domainHint, int port,
                                      bool probe) {
    if (hostUrl == nullptr) {
        return nullptr;
    }
    int urlPort = 0;
    const std::string host = hostOfUrl(hostUrl, &urlPort);
    if (host.empty()) {
        return nullptr;
    }
    if (port <= 0) {
        // Order of choice: the caller's port, the URL's port, 443.
        port = urlPort > 0 ? urlPort : 443;
    }
    const std::string name = withoutBrackets(host);
    SSL* ssl = nullptr;
    {
        KXWMutexGuard guard(&m_impl->lock);
        const Impl::DomainEntry* entry = m_impl->findDomain(hostUrl, domainHint);
        SSL_CTX* ctx = entry != nullptr ? entry->ctx.get() : nullptr;
        // No entry matched. The context without roots cannot verify a chain, so a handshake under
        // it succeeds through a pin or not at all. A probe gets it without a pin too, since
        // verifyChain records the certificate before refusing it.
        if (ctx == nullptr && (probe || m_impl->pins.count(pinKey(name.c_str(), port)) != 0)) {
            if (!m_impl->pinnedOnly) {
                m_impl->pinnedOnly = m_impl->makeContext();
            }
            ctx = m_impl->pinnedOnly.get();
        }
        if (ctx == nullptr) {
            return nullptr;
        }
        // The session holds its own reference to the context, so the lock may go once it exists.
        ssl = SSL_new(ctx);
    }
    if (ssl == nullptr) {
        return nullptr;
    }
    auto peer = std::make_unique<SessionPeer>();
    peer->host = name;
    peer->port = port;
    // Ownership moves to the session only when this succeeds; on failure the unique_ptr still
    // deletes the record.
    bool ok = SSL_set_ex_data(ssl, sessionPeerIndex(), peer.get()) == 1;
    if (ok) {
        peer.release();
    }
    if (ok && isAddress(name)) {
        // An address is checked against the certificate's IP entries and is never sent as
        // server name.
        ok = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), name.c_str()) == 1;
    } else if (ok) {
        // With this flag a certificate for "*.example.com" still matches, one for "w*.example.com"
        // does not.
        SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        // The first call sets the name to check, the second the name sent to the server; neither
        // implies the other.
        ok = SSL_set1_host(ssl, name.c_str()) == 1 &&
             SSL_set_tlsext_host_name(ssl, name.c_str()) == 1;
    }
    if (!ok) {
        ERR_clear_error();
        // Frees the attached peer record as well, through freeSessionPeer.
        SSL_free(ssl);
        return nullptr;
    }
    return ssl;
}

SSL* KXSSLContextStore::NewSession(const char* hostUrl) {
    return CreateSession(hostUrl, nullptr, 0);
}

// Arguments are checked before the lock is taken, so a bad call leaves an earlier pin and the
// generation alone. Pinning the same fingerprint again still raises the generation.
int KXSSLContextStore::PinCertificate(const char* host, int port, const char* fingerprintHex) {
    Fingerprint fingerprint{};
    if (host == nullptr || host[0] == '\0' || port <= 0 || port > 65535 ||
        fingerprintHex == nullptr || !parseFingerprint(fingerprintHex, &fingerprint)) {
        return -1;
    }
    KXWMutexGuard guard(&m_impl->lock);
    m_impl->pins[pinKey(withoutBrackets(host).c_str(), port)] = fingerprint;
    ++m_impl->trustGeneration;
    return 0;
}

int KXSSLContextStore::UnpinCertificate(const char* host, int port) {
    if (host == nullptr) {
        return -1;
    }
    KXWMutexGuard guard(&m_impl->lock);
    // The generation moves only if a pin was really removed.
    if (m_impl->pins.erase(pinKey(withoutBrackets(host).c_str(), port)) == 0) {
        return -1;
    }
    ++m_impl->trustGeneration;
    return 0;
}

uint64_t KXSSLContextStore::GetTrustGeneration() const {
    KXWMutexGuard guard(&m_impl->lock);
    return m_impl->trustGeneration;
}

int KXSSLContextStore::GetPinnedCertificate(const char* host, int port, char* out) const {
    if (host == nullptr) {
        return 0;
    }
    KXWMutexGuard guard(&m_impl->lock);
    const auto found = m_impl->pins.find(pinKey(withoutBrackets(host).c_str(), port));
    if (found == m_impl->pins.end()) {
        return 0;
    }
    if (out != nullptr) {
        fingerprintText(found->second, out);
    }
    return 1;
}

// Reads the session's own record without the store's lock, so it must not run while another thread
// drives that session's handshake. A resumed session has no certificate to verify and gives -1.
int KXSSLContextStore::GetSessionFingerprint(const SSL* session, char* out) {
    if (session == nullptr || out == nullptr) {
        return -1;
    }
    const auto* peer =
        static_cast<const SessionPeer*>(SSL_get_ex_data(session, sessionPeerIndex()));
    if (peer == nullptr || !peer->hasFingerprint) {
        return -1;
    }
    fingerprintText(peer->fingerprint, out);
    return 0;
}

int KXSSLContextStore::CertificateFingerprint(const X509* certificate, char* out) {
    Fingerprint fingerprint{};
    if (out == nullptr || !fingerprintOf(certificate, &fingerprint)) {
        return -1;
    }
    fingerprintText(fingerprint, out);
    return 0;
}

int KXSSLContextStore::GetSessionSubject(const SSL* session, char* out) {
    if (session == nullptr || out == nullptr) {
        return -1;
    }
    const auto* peer =
        static_cast<const SessionPeer*>(SSL_get_ex_data(session, sessionPeerIndex()));
    // The fingerprint flag stands for the whole record. If the subject alone could not be printed,
    // the result is 0 with an empty text.
    if (peer == nullptr || !peer->hasFingerprint) {
        return -1;
    }
    std::snprintf(out, KXSSL_SUBJECT_TEXT_SIZE, "%s", peer->subject.c_str());
    return 0;
}

int KXSSLContextStore::CertificateSubject(const X509* certificate, char* out) {
    if (certificate == nullptr || out == nullptr) {
        return -1;
    }
    BIO* bio = BIO_new(BIO_s_mem());
    if (bio == nullptr) {
        return -1;
    }
    // The form the command-line tool prints: fields separated by ", ", " = " between a field's
    // short name and its value, values with separators quoted, bytes above 0x7F escaped as
    // "\XX" (so the text is plain ASCII whatever the certificate holds).
    const int printed =
        X509_NAME_print_ex(bio, X509_get_subject_name(certificate), 0, XN_FLAG_ONELINE);
    int result = -1;
    if (printed >= 0) {
        // The memory BIO holds the full text, so a long subject is cut here, at 511 bytes. An
        // empty subject makes the read return 0 or less, and the text becomes "".
        const int n = BIO_read(bio, out, KXSSL_SUBJECT_TEXT_SIZE - 1);
        out[n > 0 ? n : 0] = '\0';
        result = 0;
    }
    BIO_free(bio);
    return result;
}

long KXSSLContextStore::GetSessionVerifyResult(const SSL* session) {
    return session != nullptr ? SSL_get_verify_result(session) : X509_V_ERR_UNSPECIFIED;
}

// Called from within X509_verify_cert; depth 0 is the server's own certificate. Returning 0 ends
// that verification at once and leaves the error in place, after which verifyChain turns to the
// pins.
int KXSSLContextStore::VerifyCallback(int preverifyOk, X509_STORE_CTX* storeContext) {
    X509* certificate = X509_STORE_CTX_get_current_cert(storeContext);
    const int error = X509_STORE_CTX_get_error(storeContext);
    const int depth = X509_STORE_CTX_get_error_depth(storeContext);
    char subject[512] = "";
    char issuer[512] = "";
    // Some failures have no current certificate; both names are then logged as empty.
    if (certificate != nullptr) {
        X509_NAME_oneline(X509_get_subject_name(certificate), subject, sizeof(subject));
        X509_NAME_oneline(X509_get_issuer_name(certificate), issuer, sizeof(issuer));
    }
    KXWLogPrint(kLogModule, 4, "iPreverifyOk:%d, iDepth: %d, name: %s, issuer: %s\n", preverifyOk,
                depth, subject, issuer);
    if (preverifyOk == 0) {
        KXWLogPrint(kLogModule, 2, "verify error:num=%d:%s\n", error,
                    X509_verify_cert_error_string(error));
        return 0;
    }
    return 1;
}
