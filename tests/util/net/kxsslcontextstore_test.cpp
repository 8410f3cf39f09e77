#include "util/net/kxsslcontextstore.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <string>

#include "support/log_capture.h"
#include "support/tls_test_pki.h"

namespace {

using testenv::makeCertificate;
using testenv::SslPtr;
using testenv::TestCertificate;

// One root, one intermediate, and the server certificates the cases present.
struct Pki {
    TestCertificate root = makeCertificate("Zorva Test Root", "", true, nullptr, 1);
    TestCertificate otherRoot = makeCertificate("Other Root", "", true, nullptr, 2);
    TestCertificate intermediate = makeCertificate("Zorva Intermediate", "", true, &root, 3);
    TestCertificate localhost =
        makeCertificate("localhost", "DNS:localhost,IP:127.0.0.1", false, &root, 4);
    TestCertificate wildcard =
        makeCertificate("wild", "DNS:*.svc.zorva.test", false, &intermediate, 5);
    TestCertificate otherName = makeCertificate("other", "DNS:other.zorva.test", false, &root, 6);
    TestCertificate unknownCa =
        makeCertificate("localhost", "DNS:localhost,IP:127.0.0.1", false, &otherRoot, 7);
    TestCertificate selfSigned =
        makeCertificate("nvr", "DNS:nvr.local,IP:127.0.0.1", false, nullptr, 8);
    TestCertificate selfSigned2 =
        makeCertificate("nvr", "DNS:nvr.local,IP:127.0.0.1", false, nullptr, 9);
};

const Pki& pki() {
    static const Pki made;
    return made;
}

std::string fingerprint(const TestCertificate& certificate) {
    char text[KXSSL_FINGERPRINT_TEXT_SIZE];
    EXPECT_EQ(0, KXSSLContextStore::CertificateFingerprint(certificate.certificate.get(), text));
    return text;
}

TEST(KxSslContextStoreTest, AddDomainRefusesBadAndDuplicatePatterns) {
    // Null arguments, the same pattern twice and a name that contains a registered pattern are
    // refused; a certificate text that does not parse still counts.
    testenv::LogCapture log;
    KXSSLContextStore store;
    const std::string root = pki().root.pem();
    EXPECT_EQ(-1, store.AddDomain(nullptr, root.c_str()));
    EXPECT_EQ(-1, store.AddDomain("*.a.test", nullptr));
    ASSERT_EQ(0, store.AddDomain("*.a.test", root.c_str()));
    EXPECT_EQ(-1, store.AddDomain("*.a.test", root.c_str()));
    EXPECT_TRUE(log.contains("Domain has been added to SSLCtx!\n"));
    EXPECT_EQ(-1, store.AddDomain("api.a.test", root.c_str()));
    EXPECT_EQ(0, store.AddDomain("*.b.test", root.c_str(), "not a certificate",
                                 pki().otherRoot.pem().c_str()));
    EXPECT_EQ(1, store.GetCertificateCount("*.a.test"));
    EXPECT_EQ(3, store.GetCertificateCount("*.b.test"));
    EXPECT_EQ(-1, store.GetCertificateCount("*.c.test"));
}

TEST(KxSslContextStoreTest, FindDomainByHintOrContainedPattern) {
    // The hint names an entry ignoring case; otherwise the pattern without its first character
    // must occur in the host; no match gives no session.
    KXSSLContextStore store;
    const std::string root = pki().root.pem();
    ASSERT_EQ(0, store.AddDomain("*.one.test", root.c_str()));
    ASSERT_EQ(0, store.AddDomain("*.two.test", root.c_str()));
    const struct {
        const char* host;
        const char* hint;
        const char* pattern;
    } cases[] = {
        {"api.two.test", nullptr, "*.two.test"},
        {"https://x.one.test:8443/p", nullptr, "*.one.test"},
        {"127.0.0.1", "*.TWO.test", "*.two.test"},
        {"127.0.0.1", "", nullptr},
        {"api.three.test", "*.three.test", nullptr},
        {"API.ONE.TEST", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        const char* found = store.FindDomain(c.host, c.hint);
        EXPECT_EQ(std::string(c.pattern ? c.pattern : "<none>"),
                  std::string(found ? found : "<none>"))
            << c.host;
        SslPtr session(store.CreateSession(c.host, c.hint));
        EXPECT_EQ(c.pattern != nullptr, session != nullptr) << c.host;
    }
}

struct HandshakeCase {
    const char* what;
    const char* host;
    const TestCertificate* presented;
    bool sendIntermediate;
    bool pin;       // pin the presented certificate for host and port 443
    bool pinOther;  // pin another certificate instead
    bool expectOk;
};

TEST(KxSslContextStoreTest, HandshakeVerifiesChainNameAndPins) {
    // Chain to the registered root with the right name passes (DNS, IP, wildcard through an
    // intermediate); a wrong name, an unknown CA or a self-signed certificate fails unless that
    // very certificate is pinned for the host and port.
    const Pki& p = pki();
    const HandshakeCase cases[] = {
        {"right name", "localhost", &p.localhost, false, false, false, true},
        {"right address", "127.0.0.1", &p.localhost, false, false, false, true},
        {"wildcard via intermediate", "cam.svc.zorva.test", &p.wildcard, true, false, false, true},
        {"wildcard without intermediate", "cam.svc.zorva.test", &p.wildcard, false, false, false,
         false},
        {"wildcard two labels deep", "a.cam.svc.zorva.test", &p.wildcard, true, false, false,
         false},
        {"wrong name", "localhost", &p.otherName, false, false, false, false},
        {"address not in certificate", "127.0.0.2", &p.localhost, false, false, false, false},
        {"unknown CA", "localhost", &p.unknownCa, false, false, false, false},
        {"self-signed", "127.0.0.1", &p.selfSigned, false, false, false, false},
        {"self-signed pinned", "127.0.0.1", &p.selfSigned, false, true, false, true},
        {"wrong name pinned", "localhost", &p.otherName, false, true, false, true},
        {"other certificate pinned", "127.0.0.1", &p.selfSigned2, false, false, true, false},
    };
    for (const HandshakeCase& c : cases) {
        KXSSLContextStore store;
        ASSERT_EQ(0, store.AddDomain("*.zorva.test", p.root.pem().c_str()));
        if (c.pin) {
            ASSERT_EQ(0, store.PinCertificate(c.host, 443, fingerprint(*c.presented).c_str()));
        }
        if (c.pinOther) {
            ASSERT_EQ(0, store.PinCertificate(c.host, 443, fingerprint(p.selfSigned).c_str()));
        }
        SslPtr client(store.CreateSession(c.host, "*.zorva.test"));
        ASSERT_NE(nullptr, client) << c.what;
        auto serverCtx = testenv::makeServerContext(
            *c.presented, c.sendIntermediate ? std::vector<const TestCertificate*>{&p.intermediate}
                                             : std::vector<const TestCertificate*>{});
        EXPECT_EQ(c.expectOk, testenv::handshakeInMemory(client.get(), serverCtx.get())) << c.what;
        char seen[KXSSL_FINGERPRINT_TEXT_SIZE];
        ASSERT_EQ(0, KXSSLContextStore::GetSessionFingerprint(client.get(), seen)) << c.what;
        EXPECT_EQ(fingerprint(*c.presented), seen) << c.what;
        EXPECT_EQ(c.expectOk, KXSSLContextStore::GetSessionVerifyResult(client.get()) == 0)
            << c.what;
    }
}

TEST(KxSslContextStoreTest, PinAppliesToItsHostAndPortOnly) {
    // A pin for port 8443 does not trust the same certificate on 443 or on another host; a
    // pinned host that matches no domain still gets a session, trusted through the pin alone.
    const Pki& p = pki();
    KXSSLContextStore store;
    ASSERT_EQ(0, store.PinCertificate("127.0.0.1", 8443, fingerprint(p.selfSigned).c_str()));
    EXPECT_EQ(nullptr, SslPtr(store.CreateSession("127.0.0.1", nullptr, 443)));
    auto serverCtx = testenv::makeServerContext(p.selfSigned);
    SslPtr pinned(store.CreateSession("127.0.0.1", nullptr, 8443));
    ASSERT_NE(nullptr, pinned);
    EXPECT_TRUE(testenv::handshakeInMemory(pinned.get(), serverCtx.get()));
    SslPtr viaUrl(store.NewSession("https://127.0.0.1:8443/x"));
    ASSERT_NE(nullptr, viaUrl);
    EXPECT_TRUE(testenv::handshakeInMemory(viaUrl.get(), serverCtx.get()));

    ASSERT_EQ(0, store.AddDomain("*.zorva.test", p.root.pem().c_str()));
    SslPtr otherPort(store.CreateSession("127.0.0.1", "*.zorva.test", 443));
    ASSERT_NE(nullptr, otherPort);
    EXPECT_FALSE(testenv::handshakeInMemory(otherPort.get(), serverCtx.get()));

    EXPECT_EQ(0, store.UnpinCertificate("127.0.0.1", 8443));
    EXPECT_EQ(-1, store.UnpinCertificate("127.0.0.1", 8443));
    SslPtr unpinned(store.CreateSession("127.0.0.1", "*.zorva.test", 8443));
    ASSERT_NE(nullptr, unpinned);
    EXPECT_FALSE(testenv::handshakeInMemory(unpinned.get(), serverCtx.get()));
}

TEST(KxSslContextStoreTest, TrustGenerationCountsPinChanges) {
    // Every pin set or removed moves the trust generation on; a refused pin or a removal of
    // nothing leaves it.
    KXSSLContextStore store;
    const std::string plain(64, 'b');
    const uint64_t start = store.GetTrustGeneration();
    EXPECT_EQ(0, store.PinCertificate("h", 1, plain.c_str()));
    EXPECT_EQ(start + 1, store.GetTrustGeneration());
    EXPECT_EQ(-1, store.PinCertificate("h", 1, "zz"));
    EXPECT_EQ(-1, store.UnpinCertificate("h", 2));
    EXPECT_EQ(start + 1, store.GetTrustGeneration());
    EXPECT_EQ(0, store.UnpinCertificate("h", 1));
    EXPECT_EQ(start + 2, store.GetTrustGeneration());
}

TEST(KxSslContextStoreTest, PinTextForms) {
    // Fingerprints are read as 64 hex digits with or without colons and read back with colons;
    // wrong lengths, stray characters and bad ports are refused.
    KXSSLContextStore store;
    const std::string plain(64, 'a');
    std::string colons;
    for (int i = 0; i < 32; ++i) {
        colons += (i ? ":" : "") + std::string("0F");
    }
    EXPECT_EQ(0, store.PinCertificate("h", 1, plain.c_str()));
    EXPECT_EQ(0, store.PinCertificate("[::1]", 443, colons.c_str()));
    char text[KXSSL_FINGERPRINT_TEXT_SIZE];
    ASSERT_EQ(1, store.GetPinnedCertificate("::1", 443, text));
    EXPECT_EQ(colons, text);
    ASSERT_EQ(1, store.GetPinnedCertificate("h", 1, text));
    EXPECT_EQ(std::string("AA:AA"), std::string(text).substr(0, 5));
    EXPECT_EQ(0, store.GetPinnedCertificate("h", 2, text));
    for (const std::string& bad :
         {std::string(62, 'a'), std::string(66, 'a'), std::string(63, 'a') + "g", std::string()}) {
        EXPECT_EQ(-1, store.PinCertificate("h", 1, bad.c_str())) << bad;
    }
    EXPECT_EQ(-1, store.PinCertificate("h", 0, plain.c_str()));
    EXPECT_EQ(-1, store.PinCertificate("h", 65536, plain.c_str()));
    EXPECT_EQ(-1, store.PinCertificate("", 1, plain.c_str()));
    EXPECT_EQ(-1, store.PinCertificate(nullptr, 1, plain.c_str()));
}

TEST(KxSslContextStoreTest, ServerNameSentForNamesOnly) {
    // A host name goes out as server name; an address does not.
    const Pki& p = pki();
    KXSSLContextStore store;
    ASSERT_EQ(0, store.AddDomain("*.zorva.test", p.root.pem().c_str()));
    auto serverCtx = testenv::makeServerContext(p.localhost);
    for (const char* host : {"localhost", "127.0.0.1"}) {
        SslPtr client(store.CreateSession(host, "*.zorva.test"));
        SslPtr server;
        ASSERT_TRUE(testenv::handshakeInMemory(client.get(), serverCtx.get(), &server)) << host;
        const char* seen = SSL_get_servername(server.get(), TLSEXT_NAMETYPE_host_name);
        EXPECT_EQ(std::string(host) == "localhost" ? "localhost" : "<none>",
                  std::string(seen ? seen : "<none>"));
    }
}

TEST(KxSslContextStoreTest, VerificationCannotBeSwitchedOff) {
    // Turning verification or the name check off is refused or ignored: an unknown CA and a
    // wrong name still fail afterwards.
    const Pki& p = pki();
    testenv::LogCapture log;
    KXSSLContextStore store;
    ASSERT_EQ(0, store.AddDomain("*.zorva.test", p.root.pem().c_str()));
    EXPECT_EQ(-1, store.SetVerifyCertificate(0));
    EXPECT_EQ(0, store.SetVerifyCertificate(1));
    store.DisableCommonNameCheck();
    for (const TestCertificate* presented : {&p.unknownCa, &p.otherName}) {
        SslPtr client(store.CreateSession("localhost", "*.zorva.test"));
        auto serverCtx = testenv::makeServerContext(*presented);
        EXPECT_FALSE(testenv::handshakeInMemory(client.get(), serverCtx.get()));
    }
    EXPECT_TRUE(log.contains("verify error:num="));
}

}  // namespace
