#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "http_test_util.h"
#include "peers/process.h"
#include "peers/servers.h"
#include "support/log_capture.h"
#include "support/test_env.h"
#include "util/net/kxhttpclient.h"
#include "util/crypto/kxwbuiltinsecrets.h"
#include "util/crypto/kxwpassword.h"

namespace {

using httptest::body;
using httptest::run;

constexpr char kDevicePassword[] = "Cam3ra!pw";

// The scripted python server of tests/peers, with the device password it checks Digest with.
class HttpPeer {
public:
    explicit HttpPeer(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {
            "--password", kDevicePassword,
            "--key",      KXWGetBuiltinSecret(KXW_SECRET_PASSWORD_SCRAMBLER_KEY),
            "--alphabet", KXWPasswordAlphabet(),
            "--lifetime", "240"};
        args.insert(args.end(), extra.begin(), extra.end());
        started_ = peers::startPythonPeer(&process_, "http_peer.py", args, &port_);
    }
    bool started() const { return started_; }
    int port() const { return port_; }
    int count(const std::string& word) {
        const std::string out = process_.output();
        int n = 0;
        for (size_t at = out.find(word); at != std::string::npos; at = out.find(word, at + 1)) {
            ++n;
        }
        return n;
    }

private:
    peers::Process process_;
    int port_ = 0;
    bool started_ = false;
};

std::string md5Hex(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr);
    char hex[33];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    }
    return hex;
}

TEST(KxHttpClientPeerTest, RequestTextArrivesExactly) {
    // The echo peer returns our request byte for byte: head, blank line, Content-Length, slot
    // order and the Host form.
    HttpPeer peer;
    ASSERT_TRUE(peer.started());
    KX_HTTPCLIENT client;
    ASSERT_EQ(0, client.Init("127.0.0.1", peer.port()));
    client.SetHeader(KXHTTP_USER_AGENT, "zorva-test");
    client.SetHeader(KXHTTP_ACCEPT, "application/json");
    client.SetHeader(KXHTTP_CONTENT_TYPE, "application/json");
    for (const char* payload : {static_cast<const char*>(nullptr), "{\"method\":\"do\"}"}) {
        ASSERT_EQ(0, client.SetRequest(payload ? KXHTTP_METHOD_POST : KXHTTP_METHOD_GET,
                                       "/echo?x=1", payload, 0));
        const std::string sent = client.GetRequestText();
        ASSERT_EQ(0, run(client));
        EXPECT_EQ(sent, body(client));
    }
    EXPECT_EQ(
        "POST /echo?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: application/json\r\n"
        "User-Agent: zorva-test\r\nContent-Type: application/json\r\nContent-Length: 15\r\n\r\n"
        "{\"method\":\"do\"}",
        body(client));
    // Head and body of 1024 bytes or more are refused for GET before anything is sent.
    const std::string big(1100, 'g');
    EXPECT_EQ(-1, client.SetRequest(KXHTTP_METHOD_GET, "/echo", big.c_str(), 0));
}

TEST(KxHttpClientPeerTest, LongResponseHeadersArriveWholeOrFailTheRequest) {
    // A response header is kept whole up to the stated limit (a token or cookie cut at the old
    // 1023-character slot would be another token); beyond the limit the request fails with a
    // log line that names the header and never shows its value. The fixed-size getter refuses
    // a value that does not fit its buffer instead of cutting it.
    auto letters = [](int n) {
        std::string out;
        for (int i = 0; i < n; ++i) {
            out.push_back(static_cast<char>('a' + i % 26));
        }
        return out;
    };
    struct Case {
        const char* name;
        int slot;
        int length;
        int result;        // of the request
        bool fitsOldSlot;  // the value fits the KXHTTP_HEADER_VALUE_SIZE getter
    };
    const Case cases[] = {
        {"X-Token", KXHTTP_X_TOKEN, KXHTTP_HEADER_VALUE_SIZE - 1, 0, true},
        {"X-Token", KXHTTP_X_TOKEN, 1500, 0, false},
        {"Set-Cookie", KXHTTP_SET_COOKIE, 4000, 0, false},
        {"X-Token", KXHTTP_X_TOKEN, KXHTTP_MAX_HEADER_VALUE, 0, false},
        {"X-Token", KXHTTP_X_TOKEN, KXHTTP_MAX_HEADER_VALUE + 1, -1, false},
        {"Location", KXHTTP_LOCATION, KXHTTP_MAX_HEADER_VALUE + 100, -1, false},
    };
    HttpPeer peer;
    ASSERT_TRUE(peer.started());
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.name) + " " + std::to_string(k.length));
        testenv::LogCapture log;
        KXWLogSetLevel(2);
        KXWLogSetModule(3, 1);
        KX_HTTPCLIENT client;
        ASSERT_EQ(0, client.Init("127.0.0.1", peer.port()));
        const std::string target =
            "/long-header?name=" + std::string(k.name) + "&n=" + std::to_string(k.length);
        ASSERT_EQ(0, client.SetRequest(KXHTTP_METHOD_GET, target.c_str(), nullptr, 0));
        ASSERT_EQ(k.result, run(client));
        const std::string value = letters(k.length);
        std::string whole;
        char slot[KXHTTP_HEADER_VALUE_SIZE] = "untouched";
        if (k.result == 0) {
            EXPECT_EQ("long", body(client));
            ASSERT_EQ(0, client.GetResponseHeaderValue(k.slot, &whole));
            EXPECT_EQ(value, whole);
            EXPECT_EQ(k.fitsOldSlot ? 0 : -1, client.GetResponseHeader(k.slot, slot));
            EXPECT_EQ(k.fitsOldSlot ? value : std::string(), std::string(slot));
            std::vector<char> large(static_cast<size_t>(k.length) + 1);
            ASSERT_EQ(
                0, client.GetResponseHeader(k.slot, large.data(), static_cast<int>(large.size())));
            EXPECT_EQ(value, std::string(large.data()));
            EXPECT_EQ(!k.fitsOldSlot, log.contains("does not fit a buffer of 1024")) << log.text();
        } else {
            EXPECT_EQ(-1, client.GetResponseHeaderValue(k.slot, &whole));
            EXPECT_TRUE(log.contains("response header " + std::string(k.name) + " of " +
                                     std::to_string(k.length) + " bytes is longer than the " +
                                     std::to_string(KXHTTP_MAX_HEADER_VALUE)))
                << log.text();
        }
        // No part of a value reaches the log.
        EXPECT_FALSE(log.contains(value.substr(0, 40)));
    }
}

TEST(KxHttpClientPeerTest, LongRequestHeadersGoWholeOrAreRefused) {
    // A request slot carries its whole value up to the stated limit (an app token header is
    // longer than the token it holds); a longer value is refused with a log line that names the
    // header, and the request then goes out without it rather than with a cut value.
    HttpPeer peer;
    ASSERT_TRUE(peer.started());
    struct Case {
        int length;
        int set;
    };
    const Case cases[] = {{KXHTTP_HEADER_VALUE_SIZE + 18, 0},
                          {KXHTTP_MAX_HEADER_VALUE, 0},
                          {KXHTTP_MAX_HEADER_VALUE + 1, -1}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.length);
        testenv::LogCapture log;
        KXWLogSetLevel(2);
        KXWLogSetModule(3, 1);
        KX_HTTPCLIENT client;
        ASSERT_EQ(0, client.Init("127.0.0.1", peer.port()));
        const std::string value(static_cast<size_t>(k.length), 't');
        EXPECT_EQ(k.set, client.SetHeader(KXHTTP_X_TOKEN, value.c_str()));
        ASSERT_EQ(0, client.SetRequest(KXHTTP_METHOD_POST, "/echo", "{}", 0));
        ASSERT_EQ(0, run(client));
        const std::string echoed = body(client);
        EXPECT_EQ(k.set == 0, echoed.find("\r\nX-Token: " + value + "\r\n") != std::string::npos);
        EXPECT_EQ(k.set != 0, echoed.find("X-Token") == std::string::npos);
        EXPECT_EQ(k.set != 0,
                  log.contains("header X-Token refused: " + std::to_string(k.length) + " bytes"))
            << log.text();
    }
}

TEST(KxHttpClientPeerTest, LargeDownloadFromPythonHttpServer) {
    // A 3 MB file served by python's http.server arrives byte-exact through the doubling
    // buffer, and through a caller's 64 KB destination.
    const std::string dir = testenv::makeTempDir("httpfiles");
    std::mt19937 random(11);
    std::string data(3 * 1024 * 1024 + 17, '\0');
    for (char& c : data) {
        c = static_cast<char>(random());
    }
    std::ofstream(dir + "/big_bin", std::ios::binary) << data;
    peers::Process server;
    int port = 0;
    ASSERT_TRUE(peers::startPythonHttpServer(&server, dir, &port));
    KX_HTTPCLIENT client;
    ASSERT_EQ(0, client.Init("127.0.0.1", port));
    ASSERT_EQ(0, client.SetRequest(KXHTTP_METHOD_GET, "/big_bin", nullptr, 0));
    ASSERT_EQ(0, run(client));
    EXPECT_TRUE(body(client) == data);
    EXPECT_EQ(data.size(), static_cast<size_t>(client.GetResponseLength(0)));

    ASSERT_EQ(0, client.SetRequest(KXHTTP_METHOD_GET, "/big_bin", nullptr, 0));
    std::string collected;
    ASSERT_EQ(0, run(client, &collected, 65536));
    EXPECT_TRUE(collected == data);
}

TEST(KxHttpClientPeerTest, LargePostFromHeapCopy) {
    // A 2 MB POST body goes out from the heap copy and the peer sees every byte.
    HttpPeer peer;
    ASSERT_TRUE(peer.started());
    std::mt19937 random(5);
    std::string payload(2 * 1024 * 1024, '\0');
    for (char& c : payload) {
        c = static_cast<char>('a' + random() % 26);
    }
    KX_HTTPCLIENT client;
    ASSERT_EQ(0, client.Init("127.0.0.1", peer.port()));
    ASSERT_EQ(0, client.SetRequest(KXHTTP_METHOD_POST, "/upload", payload.c_str(),
                                   static_cast<int>(payload.size())));
    ASSERT_EQ(0, run(client));
    EXPECT_EQ(std::to_string(payload.size()) + " " + md5Hex(payload), body(client));
}

TEST(KxHttpClientPeerTest, KeepAliveRequestsShareOneConnection) {
    // With keep-alive, ten requests travel over one connection.
    HttpPeer peer;
    ASSERT_TRUE(peer.started());
    KX_HTTPCLIENT client;
    ASSERT_EQ(0, client.Init("127.0.0.1", peer.port()));
    client.SetHeader(KXHTTP_CONNECTION, "keep-alive");
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(0, client.SetRequest(KXHTTP_METHOD_GET, "/big?n=5000", nullptr, 0));
        ASSERT_EQ(0, run(client)) << i;
        EXPECT_EQ(httptest::pattern(5000), body(client));
    }
    EXPECT_EQ(1, peer.count("CONN"));
}

TEST(KxHttpClientPeerTest, ChunkedSplitAtEveryByteBoundary) {
    // The peer writes the same chunked response in two pieces cut at every byte; each decodes
    // to the same body.
    HttpPeer peer;
    ASSERT_TRUE(peer.started());
    std::string expected = "Hello, chunked ";
    for (int i = 0; i < 30; ++i) {
        expected += "world of ";
    }
    expected += "!";
    const size_t wireLength = 47 + (3 + 7 + 2) + (3 + 8 + 2) + (5 + 270 + 2) + (3 + 1 + 2) + 5;
    KX_HTTPCLIENT client;
    ASSERT_EQ(0, client.Init("127.0.0.1", peer.port()));
    for (size_t split = 0; split <= wireLength; ++split) {
        const std::string url = "/chunked?split=" + std::to_string(split);
        ASSERT_EQ(0, client.SetRequest(KXHTTP_METHOD_GET, url.c_str(), nullptr, 0));
        ASSERT_EQ(0, run(client)) << split;
        ASSERT_EQ(expected, body(client)) << split;
    }
}

TEST(KxHttpClientPeerTest, CloseDelimitedBodyCompletesAtClose) {
    // A body without length sent in three pieces 50 ms apart completes only when the peer
    // closes: all three pieces are there.
    HttpPeer peer;
    ASSERT_TRUE(peer.started());
    KX_HTTPCLIENT client;
    ASSERT_EQ(0, client.Init("127.0.0.1", peer.port()));
    ASSERT_EQ(0, client.SetRequest(KXHTTP_METHOD_GET, "/close", nullptr, 0));
    ASSERT_EQ(0, run(client));
    EXPECT_EQ("first second third", body(client));
}

TEST(KxHttpClientPeerTest, Redirects) {
    // 302 with Location is followed, without Location fails with -1, a loop stops after five
    // redirects; a redirect to another port opens a connection there and drops the
    // credentials.
    HttpPeer peer;
    HttpPeer other;
    ASSERT_TRUE(peer.started());
    ASSERT_TRUE(other.started());
    KX_HTTPCLIENT client;
    ASSERT_EQ(0, client.Init("127.0.0.1", peer.port()));
    ASSERT_EQ(0, client.SetRequest(KXHTTP_METHOD_GET, "/redirect?to=/big%3Fn%3D300", nullptr, 0));
    ASSERT_EQ(0, run(client));
    EXPECT_EQ(httptest::pattern(300), body(client));

    ASSERT_EQ(0, client.SetRequest(KXHTTP_METHOD_GET, "/redirect-nolocation", nullptr, 0));
    EXPECT_EQ(-1, run(client));

    ASSERT_EQ(0, client.SetRequest(KXHTTP_METHOD_GET, "/loop", nullptr, 0));
    EXPECT_EQ(-1, run(client));
    EXPECT_EQ(1 + KXHTTP_MAX_REDIRECTS, peer.count("LOOP"));

    client.SetHeader(KXHTTP_AUTHORIZATION, "Basic c2VjcmV0");
    client.SetHeader(KXHTTP_X_TOKEN, "tok");
    client.SetHeader(KXHTTP_USER_AGENT, "zorva-test");
    const std::string target =
        "/redirect?to=http://127.0.0.1:" + std::to_string(other.port()) + "/echo";
    ASSERT_EQ(0, client.SetRequest(KXHTTP_METHOD_GET, target.c_str(), nullptr, 0));
    ASSERT_EQ(0, run(client));
    EXPECT_EQ("GET /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: zorva-test\r\n\r\n",
              body(client));
    EXPECT_EQ(1, other.count("CONN"));
}

TEST(KxHttpClientPeerTest, DigestRetryMatchesHashlib) {
    // A 401 gives -64; the retry's Authorization is what the peer computes with hashlib over
    // the scrambled password, so it answers 200; a peer that refuses again gives -65. Nothing
    // secret reaches the log.
    testenv::LogCapture log;
    HttpPeer peer;
    ASSERT_TRUE(peer.started());
    KX_HTTPCLIENT client;
    ASSERT_EQ(0, client.Init("127.0.0.1", peer.port()));
    for (int method : {KXHTTP_METHOD_GET, KXHTTP_METHOD_POST}) {
        ASSERT_EQ(0, client.SetRequest(method, "/auth?stok=abc",
                                       method == KXHTTP_METHOD_POST ? "{\"a\":1}" : nullptr, 0));
        ASSERT_EQ(-64, run(client));
        ASSERT_EQ(0, client.ResendWithAuth("admin", kDevicePassword));
        ASSERT_EQ(0, run(client)) << body(client);
        const std::string answer = body(client);
        EXPECT_EQ(0u, answer.find("ok Digest username=admin, realm=zorva, nonce=")) << answer;
        EXPECT_NE(std::string::npos, answer.find(", uri=/auth, response="));
        EXPECT_NE(std::string::npos, answer.find(", opaque=5ccc069c, qop=auth, nc=00000001, "));
        EXPECT_FALSE(log.contains(answer.substr(3)));
    }
    ASSERT_EQ(0, client.SetRequest(KXHTTP_METHOD_GET, "/auth-never", nullptr, 0));
    ASSERT_EQ(-64, run(client));
    ASSERT_EQ(0, client.ResendWithAuth("admin", kDevicePassword));
    EXPECT_EQ(-65, run(client));
    ASSERT_EQ(0, client.SetRequest(KXHTTP_METHOD_GET, "/auth", nullptr, 0));
    ASSERT_EQ(-64, run(client));
    ASSERT_EQ(0, client.ResendWithAuth("admin", "wrong password"));
    EXPECT_EQ(-65, run(client));
    EXPECT_FALSE(log.contains(kDevicePassword));
    EXPECT_FALSE(log.contains("stok=abc"));
}

TEST(KxHttpClientPeerTest, ContentRange) {
    // The peer's 206 reads back as 0, 99 and 1000.
    HttpPeer peer;
    ASSERT_TRUE(peer.started());
    KX_HTTPCLIENT client;
    ASSERT_EQ(0, client.Init("127.0.0.1", peer.port()));
    client.SetHeader(KXHTTP_RANGE, "bytes=0-99");
    ASSERT_EQ(0, client.SetRequest(KXHTTP_METHOD_GET, "/range", nullptr, 0));
    ASSERT_EQ(0, run(client));
    int64_t start = -1, end = -1, total = -1;
    ASSERT_EQ(0, client.GetResponseRange(&start, &end, &total));
    EXPECT_EQ(0, start);
    EXPECT_EQ(99, end);
    EXPECT_EQ(1000, total);
    EXPECT_EQ(httptest::pattern(100), body(client));
}

TEST(KxHttpClientPeerTest, HostilePeers) {
    // Chunk sizes that overflow, are negative or exceed the cap give -1; endless headers and an
    // endless body stop at the buffer bounds with -4, with the buffer never above its limit.
    HttpPeer peer;
    ASSERT_TRUE(peer.started());
    const struct {
        const char* url;
        int expected;
    } rows[] = {
        {"/hostile/chunk?size=ffffffff", -1},  {"/hostile/chunk?size=-1", -1},
        {"/hostile/chunk?size=4000001", -1},   {"/hostile/chunk?size=10000000000000000", -1},
        {"/hostile/headers", KXNET_NO_BUFFER}, {"/hostile/endless", KXNET_NO_BUFFER},
    };
    for (const auto& row : rows) {
        KX_HTTPCLIENT client;
        ASSERT_EQ(0, client.Init("127.0.0.1", peer.port()));
        ASSERT_EQ(0, client.SetRequest(KXHTTP_METHOD_GET, row.url, nullptr, 0));
        EXPECT_EQ(row.expected, run(client, nullptr, 0, 2000000)) << row.url;
        EXPECT_LT(client.GetResponseLength(1), KXHTTP_RESPONSE_BUFFER_LIMIT) << row.url;
    }
}

}  // namespace
