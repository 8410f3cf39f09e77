// The file download job against real servers on loopback: nginx over HTTP and HTTPS (test CA)
// for byte-exact bodies and the cache name, the scripted HTTP peer for the request headers,
// redirects, range-only sizes, missing lengths and encrypted answers.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "comm/server/zorva_peer_fixture.h"
#include "core/app/zorvaappcontextinternal.h"
#include "core/download/kxdownloader.h"
#include "core/download/kxfilelist.h"
#include "core/download/key_service_fixture.h"
#include "core/download/zorvadownloadanyfiletask.h"
#include "records/zorvaresultmessage.h"
#include "records/zorvautils.h"
#include "peers/servers.h"
#include "support/log_capture.h"
#include "support/test_env.h"
#include "util/base/kxwclock.h"
#include "util/crypto/kxwmd5.h"

namespace {

std::string pattern(size_t n) {
    std::string out(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        out[i] = static_cast<char>((i * 7 + 3) % 251);
    }
    return out;
}

struct Outcome {
    int32_t status = -1;
    int32_t code = 0;
    int64_t textId = 0;
    std::string path;
};

class AnyFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(0, KXWMsgQueueInit(1, 0, 256, 512, &queue));
        root = testenv::makeTempDir("files");
        work = testenv::makeTempDir("work");
        ASSERT_EQ(0, cache.Open((work + "/cache").c_str()));
        ASSERT_EQ(
            0, downloader.Init(
                   6, 500, new ZorvaDownloadAnyFileTaskProvider(&context, &queue, &cache), &queue));
        ASSERT_EQ(0, downloader.Start(0));
    }
    void TearDown() override {
        downloader.Exit();
        KXWMsgQueueDestroy(&queue);
    }
    static ZorvaDownloadAnyFileTaskInfo* info(int32_t id, const std::string& url,
                                              const std::string& target, int useCache = 0) {
        auto* i = new ZorvaDownloadAnyFileTaskInfo();
        i->id = id;
        i->kind = ZORVA_DOWNLOAD_KIND_ANY_FILE;
        std::snprintf(i->key, sizeof(i->key), "%s", url.c_str());
        std::snprintf(i->targetPath, sizeof(i->targetPath), "%s", target.c_str());
        i->useCache = useCache;
        return i;
    }
    // Submits one job and steps the downloader every millisecond until it ends (20 s at most).
    Outcome run(ZorvaDownloadAnyFileTaskInfo* job) {
        // The job before is deleted on the step after it ended.
        for (int k = 0; k < 2; ++k) {
            downloader.Process();
        }
        const int32_t id = job->id;
        auto** array = new KXDOWNLOADTASKINFO* [1] { job };
        Outcome out;
        if (downloader.SubmitTasks(array, 1) != 0) {
            return out;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            downloader.Process();
            ZorvaResultMessage m;
            while (KXWMsgQueueGet(&m.msg, 1, &queue) == 0) {
                if (m.msg.iID == id && (m.msg.iParam0 == 5 || m.msg.iParam0 == 6)) {
                    out.status = m.msg.iParam0;
                    out.code = m.msg.iParam1;
                    out.textId = m.msg.llParam;
                    out.path.assign(m.data, static_cast<size_t>(m.msg.iDataLen));
                    return out;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return out;
    }

    ZorvaAppContextInternal context;
    KXWMsgQueue queue{};
    KXFileList cache;
    KXDOWNLOADER downloader;
    std::string root;
    std::string work;
};

// Bodies arrive byte-exact from nginx over HTTP and over HTTPS with a test CA; a second file
// of the same name ends under a unique name; with the cache on, the file is named after
// md5("download_any_file_" + URL) and a second download of the URL is a cache hit.
TEST_F(AnyFileTest, NginxBodiesOverHttpAndHttps) {
    // The HTTPS server is reached as "localhost", with a certificate chained to the test root of
    // the process's one "localhost" entry: an entry of our own, for the address, would stay in
    // the TLS store for every later case, and a second one would be refused.
    ASSERT_TRUE(zorvapeer::registerLoopbackDomains());
    peers::OpensslPki pki("anyfilepki");
    peers::CertFiles leaf;
    ASSERT_TRUE(pki.makeLeaf("web", zorvapeer::certs().root, "DNS:localhost", &leaf));
    const std::string body = pattern(3 * 1024 * 1024 + 17);
    std::ofstream(root + "/clip.bin", std::ios::binary) << body;

    peers::Process plain;
    peers::Process secure;
    peers::NginxInstance plainServer;
    peers::NginxInstance secureServer;
    peers::NginxOptions options;
    options.root = root;
    ASSERT_TRUE(peers::startNginx(&plain, options, &plainServer));
    options.tls = &leaf;
    ASSERT_TRUE(peers::startNginx(&secure, options, &secureServer));

    const std::string http = "http://127.0.0.1:" + std::to_string(plainServer.port) + "/clip.bin";
    const std::string https =
        "https://localhost:" + std::to_string(secureServer.port) + "/clip.bin";
    Outcome got = run(info(1, http, work + "/clip.bin"));
    ASSERT_EQ(5, got.status);
    EXPECT_TRUE(testenv::readFile(work + "/clip.bin") == body);
    got = run(info(2, https, work + "/clip.bin"));
    ASSERT_EQ(5, got.status) << got.code;
    EXPECT_TRUE(testenv::readFile(work + "/clip(1).bin") == body);

    got = run(info(3, https, "", 1));
    ASSERT_EQ(5, got.status);
    char hex[33] = {};
    const std::string key = "download_any_file_" + https;
    KXWMd5Hex(key.data(), static_cast<int>(key.size()), hex);
    EXPECT_EQ(work + "/cache/" + hex, got.path);
    EXPECT_TRUE(testenv::readFile(got.path) == body);
    const std::string log = testenv::readFile(secureServer.accessLog);
    got = run(info(4, https, "", 1));
    EXPECT_EQ(5, got.status);
    EXPECT_EQ(work + "/cache/" + hex, got.path);
    EXPECT_EQ(log, testenv::readFile(secureServer.accessLog));  // no second request
}

// A signed URL: the file arrives, and with every module logging at level 4 the signature of
// its query reaches the log nowhere (neither the downloader's lines nor the HTTP client's).
TEST_F(AnyFileTest, SignedUrlStaysOutOfTheLog) {
    std::ofstream(root + "/signed.bin", std::ios::binary) << "signed body";
    peers::Process process;
    peers::NginxInstance server;
    peers::NginxOptions options;
    options.root = root;
    ASSERT_TRUE(peers::startNginx(&process, options, &server));
    const std::string bare = "http://127.0.0.1:" + std::to_string(server.port) + "/signed.bin";
    const std::string url = bare + "?Expires=1700000000&Signature=SIGc2VjcmV0x&token=TOKzz9x";
    testenv::LogCapture log;
    KXWLogSetLevel(4);
    for (int module = 0; module < 32; ++module) {
        KXWLogSetModule(1, module);
    }
    const Outcome got = run(info(1, url, work + "/signed.bin"));
    ASSERT_EQ(5, got.status) << got.code;
    EXPECT_EQ("signed body", testenv::readFile(work + "/signed.bin"));
    const std::string text = log.text();
    EXPECT_NE(std::string::npos, text.find(bare)) << text;
    for (const char* secret : {"SIGc2VjcmV0x", "TOKzz9x"}) {
        EXPECT_EQ(std::string::npos, text.find(secret)) << secret << "\n" << text;
    }
}

struct ScriptedPeer {
    explicit ScriptedPeer(const std::string& root) {
        started = peers::startPythonPeer(&process, "http_peer.py", {"--root", root}, &port);
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port) + path;
    }
    peers::Process process;
    int port = 0;
    bool started = false;
};

// Accept and Cookie reach the server; a 302 fails with -9, is not followed and maps to -15
// with the "download failed" text; a 200 with only a Content-Range takes its total; no length
// at all fails.
TEST_F(AnyFileTest, HeadersRedirectsAndSizes) {
    ScriptedPeer peer(root);
    ASSERT_TRUE(peer.started);
    auto* echo = info(1, peer.url("/echo"), work + "/echo.txt");
    std::snprintf(echo->accept, sizeof(echo->accept), "image/jpeg");
    std::snprintf(echo->cookie, sizeof(echo->cookie), "token=T0k3n");
    ASSERT_EQ(5, run(echo).status);
    const std::string request = testenv::readFile(work + "/echo.txt");
    EXPECT_NE(std::string::npos, request.find("GET /echo HTTP/1.1\r\n")) << request;
    EXPECT_NE(std::string::npos, request.find("Accept: image/jpeg\r\n")) << request;
    EXPECT_NE(std::string::npos, request.find("Cookie: token=T0k3n\r\n")) << request;

    Outcome got = run(info(2, peer.url("/redirect?to=/echo"), work + "/moved.txt"));
    EXPECT_EQ(6, got.status);
    EXPECT_EQ(-15, got.code);
    char text[KXW_STASH_TEXT_SIZE] = {};
    ASSERT_GE(got.textId, 0);
    int code = 0;
    int type = 0;
    context.GetErrorMessageStash()->GetMessage(&code, &type, text, static_cast<int>(got.textId));
    EXPECT_STREQ("下载失败", text);
    EXPECT_FALSE(KXWPathExists((work + "/moved.txt").c_str()));

    ASSERT_EQ(5, run(info(3, peer.url("/range-only?n=5000"), work + "/range.bin")).status);
    EXPECT_TRUE(testenv::readFile(work + "/range.bin") == pattern(5000));
    EXPECT_EQ(6, run(info(4, peer.url("/close"), work + "/close.bin")).status);
    EXPECT_EQ(6, run(info(5, peer.url("/status?code=404"), work + "/gone.bin")).status);
}

// "secret-key-id" without a platform comm to ask: the key request fails and so does the job,
// leaving no file; a temporary path under a regular file fails with -9.
TEST_F(AnyFileTest, SecretKeyWithoutServiceAndUnwritableTemp) {
    ScriptedPeer peer(root);
    ASSERT_TRUE(peer.started);
    std::ofstream(root + "/sealed.bin", std::ios::binary) << std::string(64, 's');
    const Outcome got = run(info(1, peer.url("/secret/sealed.bin?id=kid-1"), work + "/s.bin"));
    EXPECT_EQ(6, got.status);
    EXPECT_FALSE(KXWPathExists((work + "/s.bin").c_str()));

    std::ofstream(work + "/plainfile") << "x";
    std::unique_ptr<ZorvaDownloadAnyFileTaskInfo> one(info(2, peer.url("/echo"), ""));
    ZorvaDownloadAnyFileTask task(&context, one.get(), &queue, nullptr);
    char temp[KXDOWNLOAD_TEXT_SIZE];
    std::snprintf(temp, sizeof(temp), "%s/plainfile/t.tmp", work.c_str());
    EXPECT_EQ(-9, task.Download(temp));
}

// "secret-key-id": the key is asked of the platform's key service with that id, and the file
// decrypts to the plaintext; a body that decrypts to nothing fails with -10.
TEST_F(AnyFileTest, EncryptedBodyWithKeyFromTheService) {
    keyservice::KeyService service(&context, true);
    ASSERT_TRUE(service.started());
    ScriptedPeer peer(root);
    ASSERT_TRUE(peer.started);
    const std::string plain = pattern(200000);
    std::ofstream(root + "/plain.bin", std::ios::binary) << plain;
    ASSERT_TRUE(keyservice::encrypt(root + "/plain.bin", root + "/sealed.bin"));
    std::ofstream(root + "/empty.bin", std::ios::binary).flush();
    ASSERT_TRUE(keyservice::encrypt(root + "/empty.bin", root + "/void.bin"));

    Outcome got = run(info(1, peer.url("/secret/sealed.bin?id=kid-41"), work + "/open.bin"));
    ASSERT_EQ(5, got.status) << got.code;
    EXPECT_TRUE(testenv::readFile(work + "/open.bin") == plain);
    const std::vector<std::string> asked = service.keyRequests();
    ASSERT_EQ(1u, asked.size());
    EXPECT_NE(std::string::npos, asked[0].find("kid-41")) << asked[0];

    got = run(info(2, peer.url("/secret/void.bin?id=kid-42"), work + "/void.bin"));
    EXPECT_EQ(6, got.status);
    EXPECT_EQ(ZorvaUtils::MapDeviceError(-10), got.code);
    EXPECT_FALSE(KXWPathExists((work + "/void.bin").c_str()));

    // -10 itself, as the job's step returns it.
    std::unique_ptr<ZorvaDownloadAnyFileTaskInfo> one(
        info(3, peer.url("/secret/void.bin?id=kid-43"), ""));
    ZorvaDownloadAnyFileTask task(&context, one.get(), &queue, nullptr);
    char temp[KXDOWNLOAD_TEXT_SIZE];
    std::snprintf(temp, sizeof(temp), "%s/direct.tmp", work.c_str());
    int rc = 1;
    for (int k = 0; k < 20000 && rc == 1; ++k) {
        rc = task.Download(temp);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    EXPECT_EQ(-10, rc);
}

// The first step of a job makes the request and sends it: a listener on loopback holds the
// whole request line once that one step has returned, with no second step to carry it.
TEST_F(AnyFileTest, FirstStepSendsTheRequest) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
    ASSERT_EQ(0, listen(listener, 4));
    ASSERT_EQ(0, getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length));
    const std::string url =
        "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/first.bin";

    std::unique_ptr<ZorvaDownloadAnyFileTaskInfo> one(info(1, url, ""));
    ZorvaDownloadAnyFileTask task(&context, one.get(), &queue, nullptr);
    char temp[KXDOWNLOAD_TEXT_SIZE];
    std::snprintf(temp, sizeof(temp), "%s/first.tmp", work.c_str());
    EXPECT_EQ(1, task.Download(temp));

    pollfd ready{listener, POLLIN, 0};
    ASSERT_EQ(1, poll(&ready, 1, 0)) << "no connection after the first step";
    const int peer = accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    pollfd data{peer, POLLIN, 0};
    EXPECT_EQ(1, poll(&data, 1, 2000));
    char head[512] = {};
    const ssize_t got = recv(peer, head, sizeof(head) - 1, MSG_DONTWAIT);
    EXPECT_GT(got, 0);
    EXPECT_EQ(0, std::string(head).rfind("GET /first.bin HTTP/1.1\r\n", 0)) << head;
    close(peer);
    close(listener);
}

}  // namespace
