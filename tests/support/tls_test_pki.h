#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>
#include <vector>

// Certificates made in memory with the TLS library for the tests of the TLS client, and a
// handshake between a client session and an in-process server over a memory pair (no socket).
namespace testenv {

struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Deleter {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct SslDeleter {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};
struct SslCtxDeleter {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using X509Ptr = std::unique_ptr<X509, X509Deleter>;
using SslPtr = std::unique_ptr<SSL, SslDeleter>;
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxDeleter>;

struct TestCertificate {
    PkeyPtr key;
    X509Ptr certificate;
    std::string pem() const {
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_X509(bio, certificate.get());
        char* data = nullptr;
        const long length = BIO_get_mem_data(bio, &data);
        std::string text(data, static_cast<size_t>(length));
        BIO_free(bio);
        return text;
    }
};

inline void addExtension(X509* certificate, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (extension != nullptr) {
        X509_add_ext(certificate, extension, -1);
        X509_EXTENSION_free(extension);
    }
}

// A certificate with an EC P-256 key. Without an issuer it signs itself. `subjectAltName` is
// the extension's text ("DNS:localhost,IP:127.0.0.1"); `ca` makes it a CA.
inline TestCertificate makeCertificate(const std::string& commonName,
                                       const std::string& subjectAltName, bool ca,
                                       const TestCertificate* issuer, long serial = 1) {
    TestCertificate made;
    made.key.reset(EVP_EC_gen("P-256"));
    made.certificate.reset(X509_new());
    X509* cert = made.certificate.get();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24 * 30);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1,
                               0);
    X509* signer = issuer != nullptr ? issuer->certificate.get() : cert;
    X509_set_issuer_name(cert, X509_get_subject_name(signer));
    X509_set_pubkey(cert, made.key.get());
    addExtension(cert, signer, NID_basic_constraints, ca ? "critical,CA:TRUE" : "CA:FALSE");
    if (ca) {
        addExtension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    }
    addExtension(cert, signer, NID_subject_key_identifier, "hash");
    if (!subjectAltName.empty()) {
        addExtension(cert, signer, NID_subject_alt_name, subjectAltName);
    }
    X509_sign(cert, issuer != nullptr ? issuer->key.get() : made.key.get(), EVP_sha256());
    return made;
}

// A server context presenting the certificate (and the chain above it, when given).
inline SslCtxPtr makeServerContext(const TestCertificate& leaf,
                                   const std::vector<const TestCertificate*>& chain = {}) {
    SslCtxPtr ctx(SSL_CTX_new(TLS_server_method()));
    SSL_CTX_use_certificate(ctx.get(), leaf.certificate.get());
    SSL_CTX_use_PrivateKey(ctx.get(), leaf.key.get());
    for (const TestCertificate* extra : chain) {
        SSL_CTX_add1_chain_cert(ctx.get(), extra->certificate.get());
    }
    return ctx;
}

// Runs the handshake of the client session against a new server session of the context over
// a memory pair. True when both ends completed it; the server's session is returned for
// inspection (server name seen).
inline bool handshakeInMemory(SSL* client, SSL_CTX* serverCtx, SslPtr* serverOut = nullptr) {
    SslPtr server(SSL_new(serverCtx));
    BIO* clientBio = nullptr;
    BIO* serverBio = nullptr;
    BIO_new_bio_pair(&clientBio, 0, &serverBio, 0);
    SSL_set_bio(client, clientBio, clientBio);
    SSL_set_bio(server.get(), serverBio, serverBio);
    SSL_set_connect_state(client);
    SSL_set_accept_state(server.get());
    bool clientDone = false;
    bool serverDone = false;
    for (int round = 0; round < 100 && !(clientDone && serverDone); ++round) {
        if (!clientDone) {
            const int r = SSL_do_handshake(client);
            if (r == 1) {
                clientDone = true;
            } else if (SSL_get_error(client, r) != SSL_ERROR_WANT_READ &&
                       SSL_get_error(client, r) != SSL_ERROR_WANT_WRITE) {
                break;
            }
        }
        if (!serverDone) {
            const int r = SSL_do_handshake(server.get());
            if (r == 1) {
                serverDone = true;
            } else if (SSL_get_error(server.get(), r) != SSL_ERROR_WANT_READ &&
                       SSL_get_error(server.get(), r) != SSL_ERROR_WANT_WRITE) {
                break;
            }
        }
    }
    if (serverOut != nullptr) {
        *serverOut = std::move(server);
    }
    return clientDone && serverDone;
}

}  // namespace testenv
