// The certificate probe and the trust of a private server by its fingerprint, through the
// application API, against openssl s_server and the management-server peer on loopback, each
// with a self-signed certificate that verifies against nothing.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "comm/server/kxwcommhlzorva.h"
#include "comm/server/zorva_peer_fixture.h"
#include "core/app/zorvaapp.h"
#include "core/app/zorvaappcontextinternal.h"
#include "core/app/zorvaapptestservertask.h"
#include "records/zorvaresultmessage.h"
#include "records/zorvautils.h"
#include "peers/process.h"
#include "peers/servers.h"
#include "support/eventually.h"
#include "support/peer_process.h"
#include "support/test_env.h"
#include "util/net/kxsslcontextstore.h"

namespace {

constexpr char kCurrentUser[] = "/vurn/account/v1/getCurrentUser";

// What "openssl x509 -noout -subject" prints after "subject=".
std::string opensslSubject(const std::string& certPath) {
    const testenv::ProcessResult result =
        testenv::runProcess({"openssl", "x509", "-in", certPath, "-noout", "-subject"});
    const std::string prefix = "subject=";
    if (result.exitCode != 0 || result.out.compare(0, prefix.size(), prefix) != 0) {
        return {};
    }
    std::string text = result.out.substr(prefix.size());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

// A loopback port where nothing listens (bound, then closed again).
int closedPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    close(fd);
    return port;
}

// A started core made through the API, whose queue-0 results the test collects.
class TrustCore {
public:
    explicit TrustCore(const std::string& dataDir) : dir(dataDir) { start(); }
    ~TrustCore() { finish(); }

    void start() {
        ASSERT_EQ(&cell, ZorvaAppCreateContext(&cell));
        ASSERT_EQ(0, ZorvaAppSetDataPath(&cell, dir.c_str()));
        cell->GetEventFlinger()->SetCallbacks(
            [](int queueId, KXWMsg* msg, void* user) {
                if (queueId == ZORVA_QUEUE_APP) {
                    auto* self = static_cast<TrustCore*>(user);
                    std::lock_guard<std::mutex> guard(self->lock);
                    self->seen.push_back(*msg);
                }
            },
            nullptr, nullptr, this);
        ASSERT_EQ(0, ZorvaAppStart(&cell, nullptr, 1));
    }
    void finish() {
        if (cell != nullptr) {
            EXPECT_EQ(0, ZorvaAppStop(&cell, nullptr, 1));
            ZorvaAppDestroyContext(&cell);
        }
    }

    // Probes the server; its result code and extra text.
    std::pair<int, std::string> probe(int port, int* elapsedMs = nullptr) {
        const auto begin = std::chrono::steady_clock::now();
        uint32_t id = 0;
        EXPECT_EQ(0, ZorvaAppProbeServerCertificate(&cell, &id, "127.0.0.1", port));
        ZorvaResultMessage result{};
        const bool arrived = testenv::eventually(
            [&] {
                std::lock_guard<std::mutex> guard(lock);
                for (const KXWMsg& msg : seen) {
                    if (msg.iID == static_cast<int32_t>(id)) {
                        result.msg = msg;
                        return true;
                    }
                }
                return false;
            },
            30000);
        EXPECT_TRUE(arrived);
        if (elapsedMs != nullptr) {
            *elapsedMs = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now() - begin)
                                              .count());
        }
        // The text is longer than queue 0's payload: it travels in the stash.
        result.msg.iDataLen = 0;
        char text[KXW_STASH_TEXT_SIZE] = {};
        result.GetExtraText(cell->GetErrorMessageStash(), text, sizeof(text));
        return {result.msg.iParam0, text};
    }

    // getCurrentUser on the private comm, which the API pointed at the port: the mapped code.
    int currentUser() {
        KXWCOMMHLZORVA* comm = cell->GetPrivateComm();
        const int commId = comm->GetCurrentUser(cell->GetCommQueue(1));
        EXPECT_GT(commId, 0);
        ZorvaResultMessage reply{};
        EXPECT_EQ(0, ZorvaUtils::Wait(commId, 30000, &reply.msg, cell->GetCommQueue(1)));
        return ZorvaUtils::MapCommError(reply.msg.iParam0);
    }

    std::string dir;
    ZorvaAppContext cell = nullptr;
    std::mutex lock;
    std::vector<KXWMsg> seen;
};

}  // namespace

// The probe reads openssl s_server's self-signed certificate: the fingerprint as openssl prints
// it and the subject in openssl's one-line form (a subject with a quoted comma, a multi-valued
// name and non-ASCII bytes). A port where nothing listens gives -15 well within the bound.
TEST(ZorvaServerTrustPeer, ProbeReadsTheCertificate) {
    peers::OpensslPki pki("trustpki");
    peers::CertFiles self;
    ASSERT_TRUE(pki.makeSelfSigned("self", "IP:127.0.0.1", &self));
    // A certificate whose subject needs the one-line form's quoting and escapes.
    peers::CertFiles odd{pki.dir() + "/odd.pem", pki.dir() + "/odd.key"};
    ASSERT_EQ(0, testenv::runProcess({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
                                      "-keyout", odd.key, "-out", odd.cert, "-days", "2", "-utf8",
                                      "-subj", "/C=DE/O=Zorva Test, Inc./OU=Lab+CN=peer\xC3\xB6"})
                     .exitCode);

    TrustCore core(testenv::makeTempDir("trustprobe"));
    for (const peers::CertFiles* cert : {&self, &odd}) {
        peers::Process server;
        int port = 0;
        ASSERT_TRUE(peers::startOpensslServer(&server, *cert, {"-www"}, pki.dir(), &port));
        const std::string fingerprint = peers::OpensslPki::fingerprint(cert->cert);
        const std::string subject = opensslSubject(cert->cert);
        ASSERT_FALSE(fingerprint.empty());
        ASSERT_FALSE(subject.empty());
        const auto [code, text] = core.probe(port);
        EXPECT_EQ(0, code) << cert->cert;
        EXPECT_EQ(fingerprint + "\n" + subject, text);
        // The probe trusted nothing.
        EXPECT_EQ(0, KXSSLContextStore::Get()->GetPinnedCertificate("127.0.0.1", port, nullptr));
    }

    int elapsed = 0;
    const auto [code, text] = core.probe(closedPort(), &elapsed);
    EXPECT_EQ(ZORVA_EC_NETWORK, code);
    EXPECT_EQ("", text);
    EXPECT_LT(elapsed, ZORVA_PROBE_CERTIFICATE_MS + 3000);
}

// Against the management-server peer: with verification asked off, the private comm still
// refuses the self-signed server (-15) and nothing reaches it; trusting the probed fingerprint
// lets the request through; the trust survives stop, destroy, create and start; taken back, the
// server is refused again.
TEST(ZorvaServerTrustPeer, TrustByFingerprint) {
    peers::OpensslPki pki("trustpeer");
    peers::CertFiles self;
    ASSERT_TRUE(pki.makeSelfSigned("self", "IP:127.0.0.1", &self));
    zorvapeer::ServerPeer peer(
        std::vector<zorvapeer::Reply>{{kCurrentUser,
                                       R"({"error_code":0,"result":{"username":"alice"}})",
                                       {},
                                       "",
                                       "reply",
                                       true}},
        self);
    ASSERT_TRUE(peer.started());
    const int port = peer.port();

    TrustCore core(testenv::makeTempDir("trustcore"));
    EXPECT_EQ(0, ZorvaAppSetSslClientMode(&core.cell, 0));
    ASSERT_EQ(0, ZorvaAppSetServerAddress(&core.cell, "127.0.0.1", port));
    EXPECT_EQ(ZORVA_EC_NETWORK, core.currentUser());
    EXPECT_EQ(0u, peer.requests().size());

    const auto [code, text] = core.probe(port);
    ASSERT_EQ(0, code);
    const std::string fingerprint = text.substr(0, text.find('\n'));
    EXPECT_EQ(peers::OpensslPki::fingerprint(self.cert), fingerprint);
    EXPECT_EQ(opensslSubject(self.cert), text.substr(text.find('\n') + 1));
    // A fingerprint of another server does not let this one through.
    std::string other = fingerprint;
    for (char& c : other) {
        c = c == ':' ? c : '0';
    }
    ASSERT_EQ(0, ZorvaAppTrustServerCertificate(&core.cell, "127.0.0.1", port, other.c_str()));
    EXPECT_EQ(ZORVA_EC_NETWORK, core.currentUser());
    EXPECT_EQ(0u, peer.requests().size());

    ASSERT_EQ(0,
              ZorvaAppTrustServerCertificate(&core.cell, "127.0.0.1", port, fingerprint.c_str()));
    EXPECT_EQ(0, core.currentUser());
    EXPECT_EQ(1u, peer.requests().size());

    // A new core on the same data folder pins the stored trust at start-up.
    core.finish();
    EXPECT_EQ(0, KXSSLContextStore::Get()->UnpinCertificate("127.0.0.1", port));
    core.start();
    EXPECT_EQ(1, KXSSLContextStore::Get()->GetPinnedCertificate("127.0.0.1", port, nullptr));
    EXPECT_EQ(0, core.currentUser());
    EXPECT_EQ(2u, peer.requests().size());

    ASSERT_EQ(0, ZorvaAppTrustServerCertificate(&core.cell, "127.0.0.1", port, ""));
    EXPECT_EQ(ZORVA_EC_NETWORK, core.currentUser());
    EXPECT_EQ(2u, peer.requests().size());
}
