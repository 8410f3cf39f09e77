#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>

#include "http_test_util.h"
#include "peers/process.h"
#include "peers/servers.h"
#include "support/peer_process.h"
#include "support/test_env.h"
#include "util/net/kxhttpclient.h"
#include "util/net/kxsslclient.h"
#include "util/net/kxsslcontextstore.h"

namespace {

using httptest::body;
using httptest::run;

constexpr char kDomain[] = "*.zorva.test";

// Certificates made once with the openssl command line: a root, servers chained to it with
// the right and a wrong name, one chained to an unknown root, and two self-signed ones.
struct Certificates {
    peers::OpensslPki pki{"tlspki"};
    peers::CertFiles root, otherRoot, good, wrongName, unknownCa, selfSigned, selfSigned2;
    bool made = false;
    Certificates() {
        made = pki.makeRoot("root", &root) && pki.makeRoot("otherroot", &otherRoot) &&
               pki.makeLeaf("good", root, "DNS:localhost,IP:127.0.0.1", &good) &&
               pki.makeLeaf("wrongname", root, "DNS:other.zorva.test", &wrongName) &&
               pki.makeLeaf("unknownca", otherRoot, "DNS:localhost,IP:127.0.0.1", &unknownCa) &&
               pki.makeSelfSigned("nvr", "IP:127.0.0.1", &selfSigned) &&
               pki.makeSelfSigned("nvr2", "IP:127.0.0.1", &selfSigned2);
    }
};

const Certificates& certs() {
    static const Certificates made;
    return made;
}

// A store with the test root registered for the test domain.
struct TestStore {
    KXSSLContextStore store;
    TestStore() {
        const std::string rootPem = testenv::readFile(certs().root.cert);
        EXPECT_EQ(0, store.AddDomain(kDomain, rootPem.c_str()));
    }
};

// Connects a TLS client (hint: the test domain) and returns the result.
int connectTo(KXSSLContextStore* store, const char* host, int port, KX_SSLCLIENT* client,
              int connectTimeoutMs = 15000) {
    client->SetContextStore(store);
    client->SetConnectTimeout(connectTimeoutMs);
    const int rc = client->Init(host, port, kDomain);
    if (rc != 0) {
        return rc;
    }
    return httptest::connect(*client);
}

// What "openssl x509 -noout -subject" prints after "subject=".
std::string opensslSubject(const std::string& certPath) {
    const testenv::ProcessResult result =
        testenv::runProcess({"openssl", "x509", "-in", certPath, "-noout", "-subject"});
    std::string text = result.out.compare(0, 8, "subject=") == 0 ? result.out.substr(8) : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

TEST(KxSslClientPeerTest, CertificateVerificationAgainstOpensslServer) {
    // Against openssl s_server: a certificate chaining to the registered root with the right
    // name connects; a wrong name and an unknown CA fail with -2104. The fingerprint the client
    // reports equals openssl's.
    ASSERT_TRUE(certs().made);
    TestStore store;
    const struct {
        const char* what;
        const peers::CertFiles* cert;
        const char* host;
        int expected;
    } cases[] = {
        {"right name", &certs().good, "localhost", 0},
        {"right address", &certs().good, "127.0.0.1", 0},
        {"wrong name", &certs().wrongName, "localhost", KXNET_TLS_FAILED},
        {"unknown CA", &certs().unknownCa, "localhost", KXNET_TLS_FAILED},
        {"self-signed", &certs().selfSigned, "127.0.0.1", KXNET_TLS_FAILED},
    };
    for (const auto& c : cases) {
        peers::Process server;
        int port = 0;
        ASSERT_TRUE(peers::startOpensslServer(&server, *c.cert, {"-www"}, {}, &port)) << c.what;
        KX_SSLCLIENT client;
        EXPECT_EQ(c.expected, connectTo(&store.store, c.host, port, &client)) << c.what;
        char fingerprint[KXSSL_FINGERPRINT_TEXT_SIZE];
        ASSERT_EQ(0, client.GetPeerFingerprint(fingerprint)) << c.what;
        EXPECT_EQ(peers::OpensslPki::fingerprint(c.cert->cert), fingerprint) << c.what;
        char subject[KXSSL_SUBJECT_TEXT_SIZE];
        ASSERT_EQ(0, client.GetPeerSubject(subject)) << c.what;
        EXPECT_EQ(opensslSubject(c.cert->cert), subject) << c.what;
    }
}

TEST(KxSslClientPeerTest, ProbeSeesAServerWithoutTrust) {
    // A host that matches no domain entry and has no pin gets no session at all; a probing
    // client still gets a handshake, which fails, having seen the certificate. Nothing is pinned
    // by it. Before any handshake there is nothing to report.
    ASSERT_TRUE(certs().made);
    TestStore store;
    peers::Process server;
    int port = 0;
    ASSERT_TRUE(peers::startOpensslServer(&server, certs().selfSigned, {"-www"}, {}, &port));
    char fingerprint[KXSSL_FINGERPRINT_TEXT_SIZE];
    char subject[KXSSL_SUBJECT_TEXT_SIZE];
    {
        KX_SSLCLIENT client;
        client.SetContextStore(&store.store);
        EXPECT_EQ(-1, client.Init("127.0.0.1", port, nullptr));
        EXPECT_EQ(-1, client.GetPeerFingerprint(fingerprint));
        EXPECT_EQ(-1, client.GetPeerSubject(subject));
    }
    KX_SSLCLIENT probe;
    probe.SetContextStore(&store.store);
    probe.SetCertificateProbe(true);
    probe.SetConnectTimeout(5000);
    ASSERT_EQ(0, probe.Init("127.0.0.1", port, nullptr));
    EXPECT_EQ(KXNET_TLS_FAILED, httptest::connect(probe));
    ASSERT_EQ(0, probe.GetPeerFingerprint(fingerprint));
    EXPECT_EQ(peers::OpensslPki::fingerprint(certs().selfSigned.cert), fingerprint);
    ASSERT_EQ(0, probe.GetPeerSubject(subject));
    EXPECT_EQ(opensslSubject(certs().selfSigned.cert), subject);
    EXPECT_EQ(0, store.store.GetPinnedCertificate("127.0.0.1", port, nullptr));
}

TEST(KxSslClientPeerTest, PinnedFingerprintForItsAddressOnly) {
    // A self-signed server whose fingerprint is pinned for its address and port connects; with
    // another certificate pinned for that address, the same server fails with -2104.
    ASSERT_TRUE(certs().made);
    TestStore store;
    peers::Process server;
    int port = 0;
    ASSERT_TRUE(peers::startOpensslServer(&server, certs().selfSigned, {"-www"}, {}, &port));
    ASSERT_EQ(0, store.store.PinCertificate(
                     "127.0.0.1", port,
                     peers::OpensslPki::fingerprint(certs().selfSigned2.cert).c_str()));
    {
        KX_SSLCLIENT client;
        EXPECT_EQ(KXNET_TLS_FAILED, connectTo(&store.store, "127.0.0.1", port, &client));
    }
    ASSERT_EQ(
        0, store.store.PinCertificate(
               "127.0.0.1", port, peers::OpensslPki::fingerprint(certs().selfSigned.cert).c_str()));
    {
        KX_SSLCLIENT client;
        EXPECT_EQ(0, connectTo(&store.store, "127.0.0.1", port, &client));
    }
    // Without the domain hint the pin alone makes the session (s_server serves one connection
    // at a time: the first client is gone by now).
    KX_SSLCLIENT bare;
    bare.SetContextStore(&store.store);
    ASSERT_EQ(0, bare.Init("127.0.0.1", port, nullptr));
    EXPECT_EQ(0, httptest::connect(bare));
}

TEST(KxSslClientPeerTest, ServerNameAndSessionReuse) {
    // The python ssl peer sees "localhost" as server name; Init again with the same host keeps
    // the connection (one handshake for two requests); after a close the next connection
    // resumes the TLS session.
    ASSERT_TRUE(certs().made);
    TestStore store;
    peers::Process server;
    int port = 0;
    ASSERT_TRUE(peers::startPythonPeer(&server, "http_peer.py",
                                       {"--tls", certs().good.cert, certs().good.key}, &port));
    KX_HTTPSCLIENT client;
    client.SetContextStore(&store.store);
    client.SetHeader(KXHTTP_CONNECTION, "keep-alive");
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(0, client.Init("localhost", port, kDomain));
        ASSERT_EQ(0, client.SetRequest(KXHTTP_METHOD_GET, "/big?n=100", nullptr, 0));
        ASSERT_EQ(0, run(client)) << i;
        EXPECT_EQ(httptest::pattern(100), body(client));
    }
    ASSERT_TRUE(server.waitForOutput("HANDSHAKE", 5000));
    const std::string out = server.output();
    EXPECT_NE(std::string::npos, out.find("SNI localhost"));
    EXPECT_EQ(out.find("HANDSHAKE"), out.rfind("HANDSHAKE"));

    auto* transport = static_cast<KX_SSLCLIENT*>(client.GetTransport());
    EXPECT_EQ(0, transport->IsSessionReused());
    client.Disconnect();
    ASSERT_EQ(0, client.Init("localhost", port, kDomain));
    ASSERT_EQ(0, client.SetRequest(KXHTTP_METHOD_GET, "/big?n=100", nullptr, 0));
    ASSERT_EQ(0, run(client));
    EXPECT_EQ(1, transport->IsSessionReused());
}

TEST(KxSslClientPeerTest, TrustTakenBackHoldsForTheNextConnection) {
    // A self-signed server reached through its pin; once the pin is removed, the same client's
    // next connection is verified anew and refused (a session made under the old pins is not
    // resumed); pinned again, it connects.
    ASSERT_TRUE(certs().made);
    TestStore store;
    peers::Process server;
    int port = 0;
    ASSERT_TRUE(peers::startPythonPeer(&server, "http_peer.py",
                                       {"--tls", certs().selfSigned.cert, certs().selfSigned.key},
                                       &port));
    const std::string pin = peers::OpensslPki::fingerprint(certs().selfSigned.cert);
    ASSERT_EQ(0, store.store.PinCertificate("127.0.0.1", port, pin.c_str()));
    KX_HTTPSCLIENT client;
    client.SetContextStore(&store.store);
    auto fetch = [&]() {
        if (client.Init("127.0.0.1", port, kDomain) != 0 ||
            client.SetRequest(KXHTTP_METHOD_GET, "/big?n=10", nullptr, 0) != 0) {
            return -1;
        }
        return run(client);
    };
    ASSERT_EQ(0, fetch());
    client.Disconnect();
    ASSERT_EQ(0, store.store.UnpinCertificate("127.0.0.1", port));
    EXPECT_NE(0, fetch());
    client.Disconnect();
    ASSERT_EQ(0, store.store.PinCertificate("127.0.0.1", port, pin.c_str()));
    EXPECT_EQ(0, fetch());
}

TEST(KxSslClientPeerTest, SilentServerTimesOut) {
    // A server that accepts TCP and never answers the handshake gives the timeout code once
    // the connect timeout has passed.
    ASSERT_TRUE(certs().made);
    TestStore store;
    peers::Process server;
    int port = 0;
    ASSERT_TRUE(peers::startPythonPeer(&server, "http_peer.py", {"--silent"}, &port));
    KX_SSLCLIENT client;
    EXPECT_EQ(KXNET_TIMEOUT, connectTo(&store.store, "127.0.0.1", port, &client, 300));
    EXPECT_EQ(KXSSL_PHASE_HANDSHAKE, client.GetHandshakePhase());
}

TEST(KxSslClientPeerTest, UnregisteredHostHasNoSession) {
    // A host that matches no registered domain and has no pin cannot be used over TLS.
    TestStore store;
    KX_SSLCLIENT client;
    client.SetContextStore(&store.store);
    EXPECT_EQ(-1, client.Init("example.invalid", 443, nullptr));
}

TEST(KxSslClientPeerTest, HttpsFileByteExact) {
    // A binary file comes back byte-exact from openssl s_server -WWW (no Content-Length: the
    // body ends at the close) and from the python ssl peer (with Content-Length).
    ASSERT_TRUE(certs().made);
    TestStore store;
    const std::string dir = testenv::makeTempDir("httpsfiles");
    std::mt19937 random(21);
    std::string data(700 * 1024 + 3, '\0');
    for (char& c : data) {
        c = static_cast<char>(random());
    }
    std::ofstream(dir + "/blob_bin", std::ios::binary) << data;

    peers::Process opensslServer;
    int opensslPort = 0;
    ASSERT_TRUE(
        peers::startOpensslServer(&opensslServer, certs().good, {"-WWW"}, dir, &opensslPort));
    peers::Process pythonServer;
    int pythonPort = 0;
    ASSERT_TRUE(peers::startPythonPeer(
        &pythonServer, "http_peer.py",
        {"--tls", certs().good.cert, certs().good.key, "--root", dir}, &pythonPort));

    const struct {
        const char* what;
        int port;
        const char* path;
    } servers[] = {{"openssl s_server -WWW", opensslPort, "/blob_bin"},
                   {"python ssl", pythonPort, "/files/blob_bin"}};
    for (const auto& s : servers) {
        KX_HTTPSCLIENT client;
        client.SetContextStore(&store.store);
        ASSERT_EQ(0, client.Init("localhost", s.port, kDomain)) << s.what;
        ASSERT_EQ(0, client.SetRequest(KXHTTP_METHOD_GET, s.path, nullptr, 0)) << s.what;
        ASSERT_EQ(0, run(client)) << s.what;
        EXPECT_EQ(data.size(), static_cast<size_t>(client.GetResponseLength(0))) << s.what;
        EXPECT_TRUE(body(client) == data) << s.what;
    }
}

}  // namespace
