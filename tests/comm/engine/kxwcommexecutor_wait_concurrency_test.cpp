// What ends the comm executor's wait between passes, and how many passes one exchange takes:
// device requests over HTTP to a server on 127.0.0.1 in this process.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "comm/engine/engine_fixture.h"
#include "comm/engine/kxwcommexecutor.h"
#include "support/eventually.h"
#include "util/queue/kxwexecutor.h"
#include "util/queue/kxwmsgqueue.h"

namespace {

// Answers every request of every connection with the device's "ok" reply, on connections kept
// open. With `gated`, each reply waits until Release lets one more go out.
class ReplyServer {
public:
    explicit ReplyServer(bool gated) : gated_(gated) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        socklen_t length = sizeof(address);
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        listen(listener_, 8);
        thread_ = std::thread([this] { run(); });
    }
    ~ReplyServer() {
        stop_ = true;
        thread_.join();
        close(listener_);
    }
    int port() const { return port_; }
    int requests() const { return requests_; }
    int replied() const { return replied_; }
    void Release() { ++released_; }

private:
    void run() {
        int client = -1;
        std::string pending;
        while (!stop_) {
            pollfd fds[2] = {{listener_, POLLIN, 0}, {client, POLLIN, 0}};
            if (poll(fds, client >= 0 ? 2 : 1, 5) <= 0) {
                continue;
            }
            if ((fds[0].revents & POLLIN) != 0) {
                if (client >= 0) {
                    close(client);
                }
                client = accept(listener_, nullptr, nullptr);
                pending.clear();
                continue;
            }
            char buffer[4096];
            const ssize_t n = client >= 0 ? recv(client, buffer, sizeof(buffer), 0) : 0;
            if (n <= 0) {
                close(client);
                client = -1;
                continue;
            }
            pending.append(buffer, static_cast<size_t>(n));
            answerComplete(client, &pending);
        }
        if (client >= 0) {
            close(client);
        }
    }
    // Answers each complete request (head and Content-Length body) that `pending` holds.
    void answerComplete(int client, std::string* pending) {
        for (;;) {
            const size_t headEnd = pending->find("\r\n\r\n");
            if (headEnd == std::string::npos) {
                return;
            }
            size_t bodyLength = 0;
            const size_t field = pending->find("Content-Length: ");
            if (field != std::string::npos && field < headEnd) {
                bodyLength = std::stoul(pending->substr(field + 16));
            }
            if (pending->size() < headEnd + 4 + bodyLength) {
                return;
            }
            pending->erase(0, headEnd + 4 + bodyLength);
            const int number = ++requests_;
            while (gated_ && released_ < number && !stop_) {
                usleep(500);
            }
            const std::string body = "{\"error_code\":0,\"system\":{\"level\":\"42\"}}";
            const std::string reply =
                "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                "Content-Length: " +
                std::to_string(body.size()) + "\r\n\r\n" + body;
            send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
            ++replied_;
        }
    }

    const bool gated_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::atomic<int> replied_{0};
    std::atomic<int> released_{0};
    std::thread thread_;
};

std::unique_ptr<commtest::EngineContext> deviceOverHttp(int port) {
    return std::make_unique<commtest::EngineContext>(
        commtest::engineDeviceSchema(), KXWCOMM_PROTOCOL_DEVICE | KXWCOMM_PROTOCOL_HTTP, 0,
        "127.0.0.1", port);
}

int callNote(KXWCOMMUNICATION* comm) {
    const int id = KXWCOMMUNICATION::GenCommID();
    EXPECT_EQ(comm->SetStringValue(id, "ok", "note", "system"), 0);
    EXPECT_EQ(comm->CallCommand(5, "note", 10000, nullptr, "system", id), id);
    return id;
}

}  // namespace

// A reply that has arrived is read, parsed and posted by the next pass: the steps of an
// exchange that need no waiting do not each cost a pass (and a sleep between passes).
TEST(CommExecutorWaitTest, ArrivedReplyIsPostedByOnePass) {
    ReplyServer server(true);
    auto context = deviceOverHttp(server.port());
    const int id = callNote(context->comm.get());
    // Passes until the request is out; the reply is held meanwhile.
    ASSERT_TRUE(testenv::eventually([&] {
        context->comm->ExecuteMethods();
        return server.requests() == 1;
    })) << "the request never reached the server";
    EXPECT_TRUE(context->results().empty()) << "a result came before any reply";
    server.Release();
    ASSERT_TRUE(testenv::eventually([&] { return server.replied() == 1; }))
        << "the server did not send its reply";
    context->comm->ExecuteMethods();
    const auto results = context->results();
    ASSERT_EQ(results.size(), 1u) << "one pass after the reply arrived posted no result";
    EXPECT_EQ(results[0].iID, id);
    EXPECT_EQ(results[0].iParam0, 0);
    int level = 0;
    EXPECT_EQ(context->comm->GetIntValue(&level, "level", id, "system"), 0);
    EXPECT_EQ(level, 42);
}

// With the executor's sleep between passes far longer than the bound, requests still complete:
// the wait ends when a method is queued and when the connection it waits on has its reply.
// (Waiting out the sleep, three requests would need several sleeps each.)
TEST(CommExecutorWaitTest, WaitEndsOnQueuedMethodAndOnReply) {
    constexpr int kSleepMs = 40000;
    constexpr uint64_t kBoundMs = 20000;
    ReplyServer server(false);
    auto context = deviceOverHttp(server.port());
    // Kept alive, so that the three requests share a connection as an HTTPS pool does.
    context->comm->m_clientPool.SetExpiry(1);
    // Declared first, so destroyed last: the executor thread, which looks at it, ends first.
    KXWCOMMEXECUTOR executor;
    executor.SetSleep(kSleepMs);
    ASSERT_EQ(executor.Init(2), 0);
    KXEXECUTORTHREAD tasks;
    ASSERT_EQ(tasks.Init(4, 1, 1), 0);
    ASSERT_EQ(tasks.Start(), 0);
    ASSERT_EQ(tasks.AttachExecutor(&executor), 0);
    ASSERT_EQ(executor.Start(), 0);
    ASSERT_GE(executor.RegisterComm(context->comm.get()), 0);
    for (int i = 0; i < 3; ++i) {
        const int id = callNote(context->comm.get());
        KXWMsgRecord record{};
        const bool got = testenv::eventually(
            [&] { return KXWMsgQueueTake(&record.msg, &context->queue) == 0; }, kBoundMs);
        ASSERT_TRUE(got) << "request " << i << " got no result within " << kBoundMs
                         << " ms (server saw " << server.requests() << " requests, sent "
                         << server.replied() << " replies)";
        EXPECT_EQ(record.msg.iID, id);
        EXPECT_EQ(record.msg.iParam0, 0);
    }
    EXPECT_EQ(server.requests(), 3);
    // Stopping ends the long wait too, so the join below does not wait it out.
    executor.UnregisterComm(context->comm.get());
    executor.Stop();
    executor.Join();
}
