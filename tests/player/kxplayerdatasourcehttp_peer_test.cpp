// The HTTP source against nginx on 127.0.0.1 (and the python peer for a server that stalls):
// media types, status codes, Range requests, the end of the body, the idle limit and HTTPS.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "peers/process.h"
#include "peers/servers.h"
#include "player/io/kxplayerdatasourcehttp.h"
#include "source_fixtures.h"
#include "support/log_capture.h"
#include "support/test_env.h"
#include "util/crypto/kxwbuiltinsecrets.h"
#include "util/crypto/kxwpassword.h"
#include "util/net/kxhttpclient.h"
#include "util/net/kxsslcontextstore.h"

using namespace sourcefx;

namespace {

constexpr int kStepLimitMs = 20000;

// Error routes of the nginx configuration.
const char kErrorRoutes[] =
    "location = /s503 { return 503; } location = /s429 { return 429; } "
    "location = /s500 { return 500; }";

Bytes patternBytes(size_t size) {
    Bytes b(size);
    for (size_t i = 0; i < size; ++i) {
        b[i] = static_cast<uint8_t>((i * 7 + 3) % 251);
    }
    return b;
}

// nginx serving a folder of fixtures (no '.' in the folder's name).
struct Nginx {
    explicit Nginx(const peers::CertFiles* tls = nullptr) {
        root = testenv::makeTempDir("webroot");
        writeFile(root + "/clip.ts", patternBytes(5000));
        writeFile(root + "/clip.avc", patternBytes(3000));
        writeFile(root + "/clip.mp4", patternBytes(3000));
        writeFile(root + "/small.ts", patternBytes(1000));
        writeFile(root + "/big.ts", patternBytes(1000000));
        writeFile(root + "/large.ts", patternBytes(300000));
        peers::NginxOptions options;
        options.root = root;
        options.locations = kErrorRoutes;
        options.tls = tls;
        started = peers::startNginx(&process, options, &instance);
    }
    std::string url(const std::string& path, bool tls = false) const {
        return std::string(tls ? "https" : "http") +
               "://127.0.0.1:" + std::to_string(instance.port) + path;
    }
    std::string accessLog() const { return testenv::readFile(instance.accessLog); }
    peers::Process process;
    peers::NginxInstance instance;
    std::string root;
    bool started = false;
};

// A source with one output ring.
struct HttpRig {
    explicit HttpRig(const std::string& url, int32_t ringSize = 1 << 21)
        : ring(ringSize), source(std::make_unique<KXPlayerDataSourceHTTP>(url.c_str())) {
        source->outputs[0] = KXPlayerOutputSlot{nullptr, nullptr, &ring.ring, 1, 0};
    }
    int step() {
        int work = 0;
        return source->Process(&work);
    }
    // Steps until a result other than 0 (or the time limit: 0), draining the ring into `body`.
    int stepUntilResult() {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kStepLimitMs);
        while (std::chrono::steady_clock::now() < deadline) {
            const int rc = step();
            const Bytes part = ring.drain();
            body.insert(body.end(), part.begin(), part.end());
            if (rc != 0) {
                return rc;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return 0;
    }
    Ring ring;
    std::unique_ptr<KXPlayerDataSourceHTTP> source;
    Bytes body;
};

}  // namespace

// The Content-Type gives the media type (and H.264 for "avc") with result 1; the body follows
// whole and its end gives 2.
TEST(KXPlayerDataSourceHttpPeer, ContentTypes) {
    Nginx nginx;
    ASSERT_TRUE(nginx.started) << nginx.process.output();
    struct Row {
        const char* path;
        int32_t type;
        int32_t codec;
        size_t size;
    };
    const Row rows[] = {
        {"/clip.ts", 1, -1, 5000},
        {"/clip.avc", 3, 100, 3000},
        {"/clip.mp4", 2, -1, 3000},
    };
    for (const Row& row : rows) {
        HttpRig rig(nginx.url(row.path));
        rig.source->Start(-1, -1, 0, 0, nullptr, 0);
        EXPECT_EQ(rig.stepUntilResult(), kKXSourceMediaKnown) << row.path;
        EXPECT_EQ(rig.source->mediaType, row.type) << row.path;
        EXPECT_EQ(rig.source->videoCodec, row.codec) << row.path;
        EXPECT_EQ(rig.source->GetContentLength(), static_cast<int64_t>(row.size));
        EXPECT_EQ(rig.stepUntilResult(), kKXSourceEnd) << row.path;
        EXPECT_EQ(rig.body, patternBytes(row.size)) << row.path;
        EXPECT_EQ(rig.source->state, KX_SOURCE_IDLE);
    }
}

// Status codes: 404 -4 with the ring untouched, 503 -7, 429 -8, 500 -1.
TEST(KXPlayerDataSourceHttpPeer, StatusCodes) {
    Nginx nginx;
    ASSERT_TRUE(nginx.started) << nginx.process.output();
    struct Row {
        const char* path;
        int code;
    };
    const Row rows[] = {
        {"/missing.ts", kKXSourceNotFound},
        {"/s503", kKXSourceUnavailable},
        {"/s429", kKXSourceTooManyRequests},
        {"/s500", kKXSourceFailed},
    };
    for (const Row& row : rows) {
        HttpRig rig(nginx.url(row.path));
        rig.source->Start(-1, -1, 0, 0, nullptr, 0);
        EXPECT_EQ(rig.stepUntilResult(), row.code) << row.path;
        EXPECT_TRUE(rig.body.empty()) << row.path;
        EXPECT_EQ(MBUFFERSYSBufferTotal(&rig.ring.ring), 0u) << row.path;
        EXPECT_EQ(rig.source->state, KX_SOURCE_IDLE);
    }
}

// A small body that came with the header is delivered on the next step, and the step after
// that reports the end.
TEST(KXPlayerDataSourceHttpPeer, SmallBodyThenEnd) {
    Nginx nginx;
    ASSERT_TRUE(nginx.started) << nginx.process.output();
    HttpRig rig(nginx.url("/small.ts"));
    rig.source->Start(-1, -1, 0, 0, nullptr, 0);
    // Let the whole response arrive before the first receive (on a fast machine the first step
    // may already have read the header).
    const int first = rig.step();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(first != kKXSourceNothing ? first : rig.stepUntilResult(), kKXSourceMediaKnown);
    ASSERT_EQ(rig.source->GetClient()->GetResponseLength(0), 1000);
    EXPECT_EQ(rig.step(), kKXSourceNothing);
    EXPECT_EQ(rig.ring.drain(), patternBytes(1000));
    EXPECT_EQ(rig.step(), kKXSourceEnd);
    EXPECT_EQ(rig.source->GetReceivedBytes(0), 1000);
}

// Body bytes that came with the header and exceed the ring's contiguous room arrive over
// several steps, nothing written past the ring.
TEST(KXPlayerDataSourceHttpPeer, HeaderBodyLargerThanTheRing) {
    Nginx nginx;
    ASSERT_TRUE(nginx.started) << nginx.process.output();
    HttpRig rig(nginx.url("/large.ts"), 4096);
    rig.source->Start(-1, -1, 0, 0, nullptr, 0);
    const int first = rig.step();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(first != kKXSourceNothing ? first : rig.stepUntilResult(), kKXSourceMediaKnown);
    EXPECT_GT(rig.source->GetClient()->GetResponseLength(0), 4096);
    EXPECT_EQ(rig.stepUntilResult(), kKXSourceEnd);
    EXPECT_EQ(rig.body, patternBytes(300000));
}

// After a 1,000,000-byte response, a seek to 50 asks for "bytes=500000-"; a seek in bytes
// (mode 2, resume 1) asks for the offset itself at once.
TEST(KXPlayerDataSourceHttpPeer, SeekRanges) {
    Nginx nginx;
    ASSERT_TRUE(nginx.started) << nginx.process.output();
    const Bytes whole = patternBytes(1000000);
    HttpRig rig(nginx.url("/big.ts"));
    rig.source->Start(-1, -1, 0, 0, nullptr, 0);
    ASSERT_EQ(rig.stepUntilResult(), kKXSourceMediaKnown);
    ASSERT_EQ(rig.stepUntilResult(), kKXSourceEnd);
    ASSERT_EQ(rig.body, whole);

    rig.source->Start(50, -1, 0, 0, nullptr, 0);
    EXPECT_EQ(rig.step(), kKXSourceNothing);
    EXPECT_EQ(rig.source->state, KX_SOURCE_HALTED) << "a seek halts until the next start";
    rig.source->Start(-1, -1, 0, 0, nullptr, 0);
    rig.body.clear();
    ASSERT_EQ(rig.stepUntilResult(), kKXSourceMediaKnown);
    EXPECT_EQ(rig.source->GetContentLength(), 1000000) << "the total of Content-Range";
    ASSERT_EQ(rig.stepUntilResult(), kKXSourceEnd);
    EXPECT_EQ(rig.body, Bytes(whole.begin() + 500000, whole.end()));

    rig.source->Start(123456, -1, 2, 1, nullptr, 0);
    rig.body.clear();
    ASSERT_EQ(rig.stepUntilResult(), kKXSourceMediaKnown);
    ASSERT_EQ(rig.stepUntilResult(), kKXSourceEnd);
    EXPECT_EQ(rig.body, Bytes(whole.begin() + 123456, whole.end()));

    const std::string log = nginx.accessLog();
    EXPECT_NE(log.find("GET /big.ts HTTP/1.1 200 -"), std::string::npos) << log;
    EXPECT_NE(log.find("GET /big.ts HTTP/1.1 206 bytes=500000-"), std::string::npos) << log;
    EXPECT_NE(log.find("GET /big.ts HTTP/1.1 206 bytes=123456-"), std::string::npos) << log;
}

// A server that never answers ends the transfer with -3 once the idle limit has passed on the
// source's clock.
TEST(KXPlayerDataSourceHttpPeer, StalledPeerTimesOut) {
    peers::Process peer;
    int port = 0;
    ASSERT_TRUE(
        peers::startPythonPeer(&peer, "http_peer.py", {"--silent", "--lifetime", "60"}, &port));
    uint64_t now = 1000000;
    HttpRig rig("http://127.0.0.1:" + std::to_string(port) + "/clip.ts");
    rig.source->SetClockFunction([&now] { return now; });
    rig.source->Start(-1, -1, 0, 0, nullptr, 0);
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(rig.step(), kKXSourceNothing);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    now += kKXHttpSourceIdleMs - 1;
    EXPECT_EQ(rig.step(), kKXSourceNothing);
    now += 1;
    EXPECT_EQ(rig.step(), kKXSourceTimeout);
    EXPECT_EQ(rig.source->state, KX_SOURCE_IDLE);
}

// HTTPS through nginx with a self-signed certificate: refused without trust, read whole once
// its fingerprint is pinned for the address and port.
TEST(KXPlayerDataSourceHttpPeer, HttpsWithAPinnedCertificate) {
    peers::OpensslPki pki("httpspki");
    peers::CertFiles cert;
    ASSERT_TRUE(pki.makeSelfSigned("media", "IP:127.0.0.1", &cert));
    Nginx nginx(&cert);
    ASSERT_TRUE(nginx.started) << nginx.process.output();
    // The process's store, as the client uses it; the pin is removed at the end.
    KXSSLContextStore* store = KXSSLContextStore::Get();
    {
        HttpRig rig(nginx.url("/clip.ts", true));
        rig.source->Start(-1, -1, 0, 0, nullptr, 0);
        EXPECT_LT(rig.stepUntilResult(), 0);
        EXPECT_TRUE(rig.body.empty());
    }
    ASSERT_EQ(0, store->PinCertificate("127.0.0.1", nginx.instance.port,
                                       peers::OpensslPki::fingerprint(cert.cert).c_str()));
    HttpRig rig(nginx.url("/clip.ts", true));
    rig.source->Start(-1, -1, 0, 0, nullptr, 0);
    ASSERT_EQ(rig.stepUntilResult(), kKXSourceMediaKnown)
        << testenv::readFile(nginx.instance.dir + "/error.log");
    EXPECT_EQ(rig.source->mediaType, 1);
    ASSERT_EQ(rig.stepUntilResult(), kKXSourceEnd);
    EXPECT_EQ(rig.body, patternBytes(5000));
    store->UnpinCertificate("127.0.0.1", nginx.instance.port);
}

// A Digest challenge is answered with the credentials the reader gave (on the same
// connection), and the body follows; wrong credentials end the transfer with -1.
TEST(KXPlayerDataSourceHttpPeer, DigestChallenge) {
    // The client answers over the scrambled password, as devices expect; the peer checks it
    // with the same key and alphabet.
    const std::string password = "Cam3ra!pw";
    peers::Process peer;
    int port = 0;
    ASSERT_TRUE(peers::startPythonPeer(
        &peer, "http_peer.py",
        {"--password", password, "--key", KXWGetBuiltinSecret(KXW_SECRET_PASSWORD_SCRAMBLER_KEY),
         "--alphabet", KXWPasswordAlphabet(), "--lifetime", "60"},
        &port));
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/auth";
    testenv::LogCapture log;
    {
        HttpRig rig(url);
        rig.source->SetCredentials("admin", password.c_str());
        rig.source->Start(-1, -1, 0, 0, nullptr, 0);
        ASSERT_EQ(rig.stepUntilResult(), kKXSourceMediaKnown);
        ASSERT_EQ(rig.stepUntilResult(), kKXSourceEnd);
        const std::string body(rig.body.begin(), rig.body.end());
        EXPECT_EQ(body.rfind("ok Digest ", 0), 0u) << body;
        // The answer's digest must not reach the log either.
        const size_t response = body.find("response=");
        ASSERT_NE(response, std::string::npos) << body;
        EXPECT_FALSE(log.contains(body.substr(response, 30)));
    }
    HttpRig wrong(url);
    wrong.source->SetCredentials("admin", "not-it");
    wrong.source->Start(-1, -1, 0, 0, nullptr, 0);
    EXPECT_EQ(wrong.stepUntilResult(), kKXSourceFailed);
    EXPECT_TRUE(wrong.body.empty());
    EXPECT_FALSE(log.contains(password));
}
