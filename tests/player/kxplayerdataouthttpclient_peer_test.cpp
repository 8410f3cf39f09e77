/*
 * Runs an upload output from the test's own thread against a python HTTP peer in another process.
 * The test posts commands to one queue, writes payload into the ring and calls step(), which runs
 * the output and moves its replies into a list that is never emptied. Nothing else runs the
 * output, so a command or fed bytes have no effect until the next step(). What was really sent is
 * judged by the file under the peer's root directory.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "player/engine/kxplayermsg.h"
#include "player/io/kxplayerdataouthttpclient.h"
#include "tests/peers/process.h"
#include "tests/peers/servers.h"
#include "tests/support/test_env.h"
#include "util/base/kxwclock.h"
#include "util/container/mbuffersys.h"

// The upload output streaming its ring as one POST to the python peer, whose /stream-record
// route appends what it receives to a file.
namespace {

struct Upload {
    explicit Upload(const std::string& route) {
        root = testenv::makeTempDir("upload");
        // The result is kept in a flag because a fatal gtest assertion cannot be used in a
        // constructor; the tests assert it first. The peer starts before the URL is built since it
        // fills in the port.
        started = peers::startPythonPeer(&peer, "http_peer.py",
                                         {"--root", root, "--lifetime", "60"}, &port);
        out = std::make_unique<KXPlayerDataOutHTTPClient>(
            ("http://127.0.0.1:" + std::to_string(port) + route).c_str());
        commands.Init(0, 0, kKXPlayerMsgQueueCapacity, kKXPlayerMsgPayloadMax);
        replies.Init(0, 0, kKXPlayerMsgQueueCapacity, kKXPlayerMsgPayloadMax);
        MBUFFERSYSBufferInit(nullptr, 0, 0, 1 << 20, &ring);
        out->SetQueues(&commands, &replies);
        out->SetInputBuffer(&ring);
    }
    ~Upload() {
        // The output was given pointers to the ring and both queues, which as later members would
        // be destroyed before it, so it goes first.
        out.reset();
        MBUFFERSYSBufferReset(1, &ring);
    }
    void step(int n = 1) {
        for (int i = 0; i < n; ++i) {
            int work = 0;
            out->Process(&work);
            KXPlayerMsg msg;
            while (replies.Take(&msg) == 0) {
                events.push_back(msg);
            }
            KXWSleep(1);
        }
    }
    void feed(int32_t n) {
        std::vector<uint8_t> data(static_cast<size_t>(n), 0x61);
        MBUFFERSYSBufferWrite(data.data(), n, &ring);
    }
    size_t recorded() { return testenv::readFile(root + "/streamed.bin").size(); }
    // The recorded length once it reached `n`, or what it was when 3 s ran out.
    size_t waitRecorded(size_t n) {
        for (int i = 0; i < 300 && recorded() < n; ++i) {
            step();
            KXWSleep(10);
        }
        return recorded();
    }
    std::string root;
    peers::Process peer;
    int port = 0;
    bool started = false;
    std::unique_ptr<KXPlayerDataOutHTTPClient> out;
    KXPlayerMsgQueue commands;
    KXPlayerMsgQueue replies;
    MBUFFERSYS ring{};
    std::vector<KXPlayerMsg> events;
};

}  // namespace

// 1,000 bytes do not step the client, 1,025 do and arrive; a graceful close with 500 bytes
// left finishes without sending them.
TEST(UploadPeer, ThresholdAndGracefulClose) {
    Upload up("/stream-record");
    ASSERT_TRUE(up.started);
    up.commands.Post(3, 1, 0, 0, 0);
    up.step();
    ASSERT_EQ(up.events.size(), 1u);
    EXPECT_EQ(up.events[0].param, 0);
    EXPECT_EQ(up.out->GetState(), 1);
    up.feed(1000);
    up.step(20);
    EXPECT_EQ(up.out->GetClientSteps(), 0);
    up.feed(25);
    up.step();
    EXPECT_GT(up.out->GetClientSteps(), 0);
    EXPECT_EQ(up.waitRecorded(1025), 1025u);

    up.feed(500);
    up.commands.Post(4, 42, 1, 0, 0);
    bool answered = false;
    for (int i = 0; i < 50 && !answered; ++i) {
        up.step();
        for (const KXPlayerMsg& m : up.events) {
            answered |= m.id == 4 && m.arg == 42;
        }
    }
    EXPECT_TRUE(answered);
    EXPECT_EQ(up.out->GetState(), 0);
    // Bytes sent late would need time to reach the file, so the length is checked after a pause.
    KXWSleep(200);
    EXPECT_EQ(up.recorded(), 1025u);
}

// A 503 during the upload posts 13/2 with -7 once, and the output is closed.
TEST(UploadPeer, ServiceUnavailableEndsTheUpload) {
    Upload up("/stream-record?status=503");
    ASSERT_TRUE(up.started);
    up.commands.Post(3, 1, 0, 0, 0);
    up.step();
    int failures = 0;
    for (int i = 0; i < 300 && failures == 0; ++i) {
        // Each round adds more than the 1,025 bytes that set the client going. Even with nothing
        // sent, 300 rounds make 600,000 bytes, which fit the 1,048,576-byte ring.
        up.feed(2000);
        up.step(2);
        // The list is reread from its start each round, yet no message counts twice: the loop ends
        // after the first round that finds one.
        for (const KXPlayerMsg& m : up.events) {
            if (m.id == 13) {
                ++failures;
                EXPECT_EQ(m.param, 2);
                EXPECT_EQ(m.type, -7);
            }
        }
        KXWSleep(5);
    }
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(up.out->GetState(), 0);
}
