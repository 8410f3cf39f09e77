#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/tls_test_pki.h"
#include "util/net/kxsslcontextstore.h"

namespace {

using testenv::makeCertificate;
using testenv::SslPtr;
using testenv::TestCertificate;

TEST(KxSslContextStoreConcurrencyTest, HandshakesWhilePinsChange) {
    // Four threads run handshakes against a pinned server and an unpinned one while a fifth
    // keeps pinning and unpinning other ports: the pinned server is always accepted, the
    // other never.
    const TestCertificate server = makeCertificate("nvr", "IP:127.0.0.1", false, nullptr, 1);
    char text[KXSSL_FINGERPRINT_TEXT_SIZE];
    ASSERT_EQ(0, KXSSLContextStore::CertificateFingerprint(server.certificate.get(), text));
    const std::string fingerprint = text;
    KXSSLContextStore store;
    ASSERT_EQ(0, store.PinCertificate("127.0.0.1", 8443, fingerprint.c_str()));
    ASSERT_EQ(0, store.PinCertificate("127.0.0.1", 9443, std::string(64, '0').c_str()));
    auto serverCtx = testenv::makeServerContext(server);

    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::thread churn([&] {
        for (int i = 0; !stop; i = (i + 1) % 1000) {
            store.PinCertificate("127.0.0.1", 10000 + i, fingerprint.c_str());
            store.UnpinCertificate("127.0.0.1", 10000 + i);
        }
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < 15; ++i) {
                SslPtr pinned(store.CreateSession("127.0.0.1", nullptr, 8443));
                SslPtr other(store.CreateSession("127.0.0.1", nullptr, 9443));
                if (!pinned || !other ||
                    !testenv::handshakeInMemory(pinned.get(), serverCtx.get()) ||
                    testenv::handshakeInMemory(other.get(), serverCtx.get())) {
                    ++wrong;
                }
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    stop = true;
    churn.join();
    EXPECT_EQ(0, wrong.load());
}

}  // namespace
