// The push channel's threads under the comm executor: the connect thread, the executor's push
// sweep and callers that disable and enable the channel, against an in-process TLS server.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comm/engine/engine_fixture.h"
#include "comm/engine/kxwcommexecutor.h"
#include "platform/socket.h"
#include "support/eventually.h"
#include "support/tls_test_pki.h"
#include "util/net/kxsslcontextstore.h"
#include "util/queue/kxwmsgqueue.h"

namespace {

// A push server on loopback: serves one connection after another; answers the first frame of
// each with a successful login, then pushes {"id":N,...} with N counting from 17.
class PushServer {
public:
    // Binds, listens and reads the port back before starting the thread, so port() is valid once
    // the constructor returns, and a client that connects before run() first polls waits in the
    // backlog.
    PushServer()
        : cert_(testenv::makeCertificate("push", "IP:127.0.0.1", false, nullptr)),
          ctx_(testenv::makeServerContext(cert_)) {
        listener_ = platform::openSocket(platform::kFamilyInet, platform::kSocketStream);
        platform::bindSocket(listener_, platform::makeInet4Address(0x7F000001u, 0));
        platform::listenSocket(listener_, 4);
        platform::SocketAddress local;
        platform::localAddress(listener_, &local);
        port_ = local.port;
        thread_ = std::thread([this] { run(); });
    }
    ~PushServer() {
        // The thread must end before the listener closes, because run() polls that handle until it
        // sees stop_.
        stop_ = true;
        thread_.join();
        platform::closeSocket(listener_);
    }
    int port() const { return port_; }
    // SHA-256 of the certificate as 64 hex digits.
    std::string fingerprint() const {
        unsigned char md[32];
        unsigned int n = 0;
        X509_digest(cert_.certificate.get(), EVP_sha256(), md, &n);
        std::string hex;
        char two[3];
        for (unsigned int i = 0; i < n; ++i) {
            // Each byte becomes two uppercase digits, 0x0A giving "0A"; the third char of the
            // buffer is for the terminator.
            std::snprintf(two, sizeof(two), "%02X", md[i]);
            hex += two;
        }
        return hex;
    }
    std::vector<std::string> frames() {
        // Returns a copy made under the lock, since serve() may append while the test walks the
        // list.
        std::lock_guard<std::mutex> guard(mutex_);
        return frames_;
    }
    int connections() const { return connections_; }
    int closed() const { return closed_; }

private:
    void run() {
        // Counts per accepted connection, even if its handshake fails: the first gets 17, the
        // second 18, which is where the test's "m17" and "m18" come from.
        int nextId = 17;
        while (!stop_) {
            if (platform::pollSocket(listener_, platform::kPollRead, 20) <= 0) {
                continue;
            }
            const platform::SocketHandle fd = platform::acceptSocket(listener_, nullptr, false);
            if (fd == platform::kInvalidSocket) {
                continue;
            }
            ++connections_;
            // Blocks until this connection ends, so a later client is not accepted before then;
            // closed_ rises only after the socket is closed.
            serve(fd, nextId++);
            platform::closeSocket(fd);
            ++closed_;
        }
    }
    // Reads exactly n bytes, waiting for the socket in short steps so that stop_ is seen.
    bool readExact(SSL* ssl, platform::SocketHandle fd, char* out, int n) {
        int got = 0;
        while (got < n) {
            // Bytes OpenSSL has already decrypted don't show up in a poll of the socket. After the
            // 2-byte head is read, the text may sit in that buffer, and polling alone would wait
            // for data that has already arrived. A poll error is not 0, so it falls through to
            // SSL_read.
            if (SSL_pending(ssl) == 0 && platform::pollSocket(fd, platform::kPollRead, 20) == 0) {
                if (stop_) {
                    return false;
                }
                continue;
            }
            // May return fewer bytes than asked, hence the loop; zero or less means the peer
            // closed or the read failed, and ends the connection.
            const int r = SSL_read(ssl, out + got, n - got);
            if (r <= 0) {
                return false;
            }
            got += r;
        }
        return true;
    }
    void sendFrame(SSL* ssl, const std::string& text) {
        std::string frame;
        // Length goes first, high byte first: 300 characters give 01 2C. Two bytes hold at most
        // 65535, so longer text must not be passed.
        frame += static_cast<char>((text.size() >> 8) & 0xFF);
        frame += static_cast<char>(text.size() & 0xFF);
        frame += text;
        SSL_write(ssl, frame.data(), static_cast<int>(frame.size()));
    }
    void serve(platform::SocketHandle fd, int messageId) {
        testenv::SslPtr ssl(SSL_new(ctx_.get()));
        // The SSL object does not take over fd; run() closes it after whichever return ends this
        // function.
        SSL_set_fd(ssl.get(), fd);
        if (SSL_accept(ssl.get()) != 1) {
            return;
        }
        bool first = true;
        for (;;) {
            char head[2];
            if (!readExact(ssl.get(), fd, head, 2)) {
                return;
            }
            // Without the unsigned casts a byte of 0x80 or more could turn negative and spoil the
            // length; 01 2C reads back as 300.
            const int length =
                (static_cast<unsigned char>(head[0]) << 8) | static_cast<unsigned char>(head[1]);
            std::string text(static_cast<size_t>(length), '\0');
            if (length > 0 && !readExact(ssl.get(), fd, &text[0], length)) {
                return;
            }
            {
                // Held only for the append, so frames() never waits on network traffic.
                std::lock_guard<std::mutex> guard(mutex_);
                frames_.push_back(text);
            }
            // The first frame is taken as the login whatever it says, and the push follows the
            // reply at once. Later frames, such as acknowledgements, are only recorded.
            if (first) {
                first = false;
                sendFrame(ssl.get(), R"({"error_code":0,"result":{"token":"p"}})");
                sendFrame(ssl.get(), "{\"id\":" + std::to_string(messageId) +
                                         ",\"params\":{\"msg\":\"m" + std::to_string(messageId) +
                                         "\"}}");
            }
        }
    }

    // Declared before ctx_ because members are initialized in this order and ctx_ is built from
    // the certificate.
    testenv::TestCertificate cert_;
    testenv::SslCtxPtr ctx_;
    platform::SocketHandle listener_ = platform::kInvalidSocket;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::atomic<int> closed_{0};
    std::mutex mutex_;
    std::vector<std::string> frames_;
    std::thread thread_;
};

bool take(KXWMsgQueue* queue, KXWMsg* out) {
    KXWMsgRecord record{};
    // On a nonzero result *out stays untouched, so callers can retry through eventually().
    if (KXWMsgQueueTake(&record.msg, queue) != 0) {
        return false;
    }
    *out = record.msg;
    return true;
}

}  // namespace

// Enable, log in and receive on the executor thread; a caller thread disables the channel
// while it runs and another enables it again: the old connection is closed, the new one logs
// in and delivers its own message, and every message is acknowledged.
TEST(PushChannelThreadTest, DisableAndEnableFromCallerThreads) {
    PushServer server;
    // Pinned before the channel is enabled, so that the client accepts this server's certificate;
    // the store is shared, so the entry is removed again at the end.
    ASSERT_EQ(KXSSLContextStore::Get()->PinCertificate("127.0.0.1", server.port(),
                                                       server.fingerprint().c_str()),
              0);
    commtest::EngineContext cloud(commtest::engineCloudSchema(),
                                  KXWCOMM_PROTOCOL_CLOUD | KXWCOMM_PROTOCOL_HTTPS);
    KXWCOMMUNICATION* comm = cloud.comm.get();
    KXWMsgQueue pushOut{};
    KXWMsgQueue initOut{};
    KXWMsgQueue loginOut{};
    ASSERT_EQ(KXWMsgQueueInit(1, 0, 16, 0, &pushOut), 0);
    ASSERT_EQ(KXWMsgQueueInit(1, 0, 16, 0, &initOut), 0);
    ASSERT_EQ(KXWMsgQueueInit(1, 0, 16, 0, &loginOut), 0);
    auto executor = std::make_unique<KXWCOMMEXECUTOR>();
    ASSERT_EQ(executor->Init(2), 0);
    ASSERT_EQ(executor->RegisterComm(comm), 0);
    ASSERT_EQ(executor->Start(), 0);

    // One enable and login from a caller thread; the message it brings in.
    auto session = [&](const char* expected) {
        std::thread caller([&] {
            // The 60000 ms heartbeat interval is long enough to keep heartbeats out of a normal
            // run.
            const int sslId =
                comm->EnablePush("127.0.0.1", server.port(), &pushOut, &initOut, 60000);
            EXPECT_GT(sslId, 0);
            KXWMsg init{};
            EXPECT_TRUE(testenv::eventually([&] { return take(&initOut, &init); }));
            // The connect result carries the id EnablePush returned, while the login below runs
            // under an id of its own.
            EXPECT_EQ(init.iID, sslId);
            EXPECT_EQ(init.iParam0, 0);
            const int loginId = KXWCOMMUNICATION::GenCommID();
            EXPECT_EQ(comm->SetStringValue(loginId, "u", "cloudUserName", "login"), 0);
            EXPECT_EQ(comm->CallPushMethod("cloudUserName", 10000, &loginOut, "login", loginId),
                      loginId);
        });
        caller.join();
        KXWMsg login{};
        ASSERT_TRUE(testenv::eventually([&] { return take(&loginOut, &login); }));
        // iParam0 reports whether the exchange itself worked, iParam1 the error_code the server
        // answered with.
        EXPECT_EQ(login.iParam0, 0);
        EXPECT_EQ(login.iParam1, 0);
        KXWMsg message{};
        ASSERT_TRUE(testenv::eventually([&] { return take(&pushOut, &message); }));
        EXPECT_EQ(message.iParam0, 0);
        char msg[65] = {0};
        // The message is looked up by the comm id it was stored under, not by the server's 17 or
        // 18.
        EXPECT_EQ(comm->GetStringValue(msg, "msg", message.iID, "push"), 0);
        EXPECT_STREQ(msg, expected);
    };

    // The acknowledgements the server has seen.
    auto acks = [&] {
        int n = 0;
        for (const std::string& frame : server.frames()) {
            // Matches acknowledgements only: the login request has no error_code, and the server's
            // own login reply is never put in frames_.
            n += frame.find("\"error_code\":0") != std::string::npos ? 1 : 0;
        }
        return n;
    };
    session("m17");
    // Disabling before the acknowledgement is out could lose it, and the later wait for two would
    // then fail.
    ASSERT_TRUE(testenv::eventually([&] { return acks() == 1; }));
    std::thread disabler([&] { EXPECT_EQ(comm->DisablePush(), 0); });
    disabler.join();
    // DisablePush can return before the connection is gone, so wait until the server has seen it
    // close.
    ASSERT_TRUE(testenv::eventually([&] { return server.closed() == 1; }));
    session("m18");
    ASSERT_TRUE(testenv::eventually([&] { return acks() == 2; }));
    EXPECT_EQ(server.connections(), 2);
    KXWMsg extra{};
    // A failure posted for the deliberate close would show up here, as would a message delivered
    // twice.
    EXPECT_FALSE(take(&pushOut, &extra)) << extra.iID << " " << extra.iParam0;

    // The channel was given pointers to these queues, so executor and context go first and the
    // queues last.
    executor->UnregisterComm(comm);
    executor.reset();
    cloud.comm.reset();
    KXSSLContextStore::Get()->UnpinCertificate("127.0.0.1", server.port());
    KXWMsgQueueDestroy(&pushOut);
    KXWMsgQueueDestroy(&initOut);
    KXWMsgQueueDestroy(&loginOut);
}
