// The HTTP range reader against nginx (Range headers as nginx logs them, bodies over HTTP and
// HTTPS with a registered test CA) and the python HTTP peer (statuses).

#include "net/cloudstorage/zorvacloudstoragereader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "comm/server/zorva_peer_fixture.h"
#include "net/cloudstorage/zorvacloudstoragedelegatebase.h"
#include "peers/process.h"
#include "peers/servers.h"
#include "support/test_env.h"
#include "util/net/kxsslcontextstore.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes segment(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) {
        b[i] = static_cast<uint8_t>((i * 31 + 7) % 253);
    }
    return b;
}

// A delegate without management clients: the reader's file path needs none.
class FileDelegate : public ZorvaCloudStorageDelegateBase {
public:
    int FindIndex(const char*, int64_t, KXWCloudStorageEvent_s*, int, const int32_t*,
                  int) override {
        return -1;
    }
    int GetNextIndex(const char*, int, KXWCloudStorageEvent_s*, int, const int32_t*, int,
                     const void*) override {
        return -1;
    }
    int FindIndexByStartTime(KXWCloudStorageEvent_s*, const char*, int64_t, int, const int32_t*,
                             int) override {
        return -1;
    }
    KXWMsgQueue* GetCommQueue() override { return nullptr; }
    KXWCOMMHLZORVACLOUD* GetZorvaCloudComm() override { return nullptr; }
    KXWCOMMHLZORVA* GetPlatformComm() override { return nullptr; }
    int IsCloudAccount() override { return cloud; }
    int cloud = 1;
};

// Reads until a result other than -18 (or 20 s): the result, the bytes in `body`.
int readAll(ZorvaCloudStorageHTTPReader* reader, Bytes* body, int capacity = 4096) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::vector<char> buffer(capacity);
    while (std::chrono::steady_clock::now() < deadline) {
        int got = -1;
        const int rc = reader->Read(buffer.data(), capacity, &got);
        EXPECT_GE(got, 0);
        body->insert(body->end(), buffer.begin(), buffer.begin() + got);
        if (rc != -18) {
            return rc;
        }
        if (got == 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    }
    return -18;
}

struct Nginx {
    explicit Nginx(const peers::CertFiles* tls = nullptr) {
        root = testenv::makeTempDir("segments");
        const Bytes data = segment(300000);
        std::ofstream(root + "/seg.ts", std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()),
                   static_cast<std::streamsize>(data.size()));
        peers::NginxOptions options;
        options.root = root;
        options.tls = tls;
        started = peers::startNginx(&process, options, &instance);
    }
    std::string url(bool tls = false) const {
        return std::string(tls ? "https" : "http") +
               "://127.0.0.1:" + std::to_string(instance.port) + "/seg.ts";
    }
    // The Range column of the access log's lines, in order.
    std::vector<std::string> ranges() const { return peers::nginxRanges(instance); }
    peers::Process process;
    peers::NginxInstance instance;
    std::string root;
    bool started = false;
};

struct Case {
    int64_t offset, length;
    const char* range;  // as nginx logs it
    size_t first, count;
};
const Case kCases[] = {
    {0, 0, "-", 0, 300000},
    {0, 100, "bytes=0-99", 0, 100},
    {500, 0, "bytes=500-", 500, 299500},
    {1000, 2500, "bytes=1000-3499", 1000, 2500},
};

// The loopback address as a domain of the TLS store, chained to the peers' test root, which the
// index requests' "localhost" entry shares. Domain entries live as long as the process and a name
// is registered once, so both HTTPS cases of the reader share this one, in either order.
bool registerLoopbackAddress() {
    static const bool registered =
        zorvapeer::certs().made &&
        KXSSLContextStore::Get()->AddDomain(
            "*127.0.0.1", testenv::readFile(zorvapeer::certs().root.cert).c_str()) == 0;
    return registered;
}

void checkCases(Nginx& nginx, bool tls) {
    FileDelegate delegate;
    ZorvaCloudStorageHTTPReader reader(&delegate, 0);
    EXPECT_EQ(1, reader.GetKind());
    const Bytes all = segment(300000);
    for (const Case& c : kCases) {
        ASSERT_EQ(0, reader.Open(nginx.url(tls).c_str(), c.offset, c.length));
        Bytes body;
        EXPECT_EQ(0, readAll(&reader, &body)) << c.range;
        EXPECT_EQ(Bytes(all.begin() + c.first, all.begin() + c.first + c.count), body) << c.range;
        EXPECT_STREQ("127.0.0.1", std::string(reader.GetMediaServerAddress()).substr(0, 9).c_str());
    }
    reader.Close();
    const auto ranges = nginx.ranges();
    ASSERT_EQ(std::size(kCases), ranges.size()) << testenv::readFile(nginx.instance.accessLog);
    for (size_t i = 0; i < ranges.size(); ++i) {
        EXPECT_EQ(kCases[i].range, ranges[i]);
    }
}

}  // namespace

// Range headers as nginx saw them (none for offset 0 without length) and byte-exact bodies.
TEST(ZorvaCloudStorageReaderPeer, RangesOverHttp) {
    Nginx nginx;
    ASSERT_TRUE(nginx.started) << nginx.process.output();
    checkCases(nginx, false);
}

// The same over HTTPS with a certificate chained to a root registered for the address.
TEST(ZorvaCloudStorageReaderPeer, RangesOverHttps) {
    ASSERT_TRUE(registerLoopbackAddress());
    peers::OpensslPki pki("readerpki");
    peers::CertFiles leaf;
    ASSERT_TRUE(pki.makeLeaf("media", zorvapeer::certs().root, "IP:127.0.0.1", &leaf));
    Nginx nginx(&leaf);
    ASSERT_TRUE(nginx.started) << nginx.process.output();
    checkCases(nginx, true);
}

// A certificate that chains to no registered root is refused: no body, -1.
TEST(ZorvaCloudStorageReaderPeer, UntrustedCertificateIsRefused) {
    peers::OpensslPki pki("selfpki");
    peers::CertFiles self;
    ASSERT_TRUE(pki.makeSelfSigned("media", "IP:127.0.0.1", &self));
    // The address has its entry, so that the handshake itself is what refuses the server.
    ASSERT_TRUE(registerLoopbackAddress());
    Nginx nginx(&self);
    ASSERT_TRUE(nginx.started) << nginx.process.output();
    FileDelegate delegate;
    ZorvaCloudStorageHTTPReader reader(&delegate, 0);
    const std::string url = "https://127.0.0.1:" + std::to_string(nginx.instance.port) + "/seg.ts";
    ASSERT_EQ(0, reader.Open(url.c_str(), 0, 0));
    Bytes body;
    EXPECT_EQ(-1, readAll(&reader, &body));
    EXPECT_TRUE(body.empty());
}

// Statuses of the python peer map to the reader's codes; a 301 with a Location is followed.
TEST(ZorvaCloudStorageReaderPeer, StatusCodes) {
    peers::Process peer;
    int port = 0;
    ASSERT_TRUE(peers::startPythonPeer(&peer, "http_peer.py", {"--lifetime", "120"}, &port));
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    struct Row {
        std::string path;
        int result;
    };
    const Row rows[] = {
        {"/status?code=403", -1048}, {"/status?code=404", -1049},
        {"/status?code=503", -1051}, {"/status?code=502", -1052},
        {"/status?code=401", -1050}, {"/status?code=301", -1047},
        {"/status?code=410", -1050}, {"/status?code=500", -1052},
        {"/status?code=307", -1047}, {"/status?code=301&location=/big?n=1234", 0},
    };
    FileDelegate delegate;
    for (const Row& row : rows) {
        ZorvaCloudStorageHTTPReader reader(&delegate, 0);
        ASSERT_EQ(0, reader.Open((base + row.path).c_str(), 0, 0));
        Bytes body;
        EXPECT_EQ(row.result, readAll(&reader, &body)) << row.path;
        if (row.result == 0) {
            EXPECT_EQ(1234u, body.size());
        }
    }
}

// A read with no capacity answers -18 without touching the connection; the request waits.
TEST(ZorvaCloudStorageReaderPeer, NoCapacityLeavesTheSocketAlone) {
    peers::Process peer;
    int port = 0;
    ASSERT_TRUE(peers::startPythonPeer(&peer, "http_peer.py", {"--lifetime", "60"}, &port));
    FileDelegate delegate;
    ZorvaCloudStorageHTTPReader reader(&delegate, 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/big?n=5000";
    ASSERT_EQ(0, reader.Open(url.c_str(), 0, 0));
    char buffer[16];
    int got = -1;
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(-18, reader.Read(buffer, 0, &got));
        EXPECT_EQ(0, got);
        EXPECT_EQ(-18, reader.Read(nullptr, 16, &got));
    }
    // Nothing was sent yet: the peer has seen no connection with a request.
    EXPECT_EQ(std::string::npos, peer.output().find("REQ"));
    Bytes body;
    EXPECT_EQ(0, readAll(&reader, &body));
    EXPECT_EQ(5000u, body.size());
}

// A URL over 1,024 characters is refused; so is one without a usable host.
TEST(ZorvaCloudStorageReaderPeer, OpenRefusesBadUrls) {
    FileDelegate delegate;
    ZorvaCloudStorageHTTPReader reader(&delegate, 0);
    const std::string longUrl = "http://127.0.0.1:9/" + std::string(1006, 'a');
    ASSERT_EQ(1025u, longUrl.size());
    EXPECT_EQ(-1, reader.Open(longUrl.c_str(), 0, 0));
    // The client's request head holds 1,024 bytes, so a long path that fits is taken.
    EXPECT_EQ(0, reader.Open(longUrl.substr(0, 900).c_str(), 0, 0));
    EXPECT_EQ(-1, reader.Open(nullptr, 0, 0));
    EXPECT_EQ(-1, reader.Open("http://127.0.0.1:9/a b", 0, 0));
}
