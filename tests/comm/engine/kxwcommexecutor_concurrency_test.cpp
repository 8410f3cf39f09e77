/*
 * Runs the comm executor on its own thread with in-memory rings in place of sockets. One test
 * writes a push message to a ring, waits for it on a message queue, then shows that an
 * unregistered context is left alone. The other has four threads queue methods on eight shared
 * contexts while LinkServer plays the far end, turning request rings into reply rings. The
 * contexts hold plain pointers to rings and queues the tests own, so users are stopped before
 * these are freed.
 */
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "comm/engine/engine_fixture.h"
#include "comm/engine/kxwcommexecutor.h"
#include "comm/engine/push_fixture.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "util/queue/kxwexecutor.h"
#include "util/base/kxwclock.h"
#include "util/queue/kxwmsgqueue.h"
#include "util/container/mbuffersys.h"

namespace {

std::unique_ptr<commtest::EngineContext> playerLink() {
    return std::make_unique<commtest::EngineContext>(
        commtest::enginePlayerSchema(), KXWCOMM_PROTOCOL_SEQ_ENVELOPE | KXWCOMM_PROTOCOL_SYSBUFFER,
        1);
}

}  // namespace

// The executor's own thread drives the push sweep of a registered context: a message written
// to the stream service's push ring reaches the push out-queue; after UnregisterComm returns
// no sweep touches the context; stopping logs the thread's end.
TEST(CommExecutorThreadTest, DrivesRegisteredContexts) {
    testenv::LogCapture log;
    KXWLogSetModule(1, 1);
    KXWLogSetLevel(4);
    auto link = playerLink();
    MBUFFERSYS ring{};
    ASSERT_EQ(MBUFFERSYSBufferInit(nullptr, 0, 0, 4096, &ring), 0);
    // Only the push ring is set. The reply and request rings stay null because this test queues no
    // method.
    const KXWStreamLink streams{0, -1, nullptr, nullptr, &ring};
    link->comm->SetStreamBuffers(&streams);
    KXWMsgQueue pushOut{};
    ASSERT_EQ(KXWMsgQueueInit(1, 0, 16, 0, &pushOut), 0);
    ASSERT_EQ(link->comm->EnablePushOnLink(&pushOut, 60000), 0);

    auto executor = std::make_unique<KXWCOMMEXECUTOR>();
    ASSERT_EQ(executor->Init(2), 0);
    ASSERT_EQ(executor->RegisterComm(link->comm.get()), 0);
    ASSERT_EQ(executor->Start(), 0);
    // The first four bytes are a big-endian 7, which comes back as iParam1 below. The \x07 escape
    // ends at the brace, since that is no hex digit.
    const char message[] =
        "\x00\x00\x00\x07{\"type\":\"notification\",\"params\":{\"event\":\"start\"}}";
    // sizeof counts the literal's closing zero, so the JSON reaches the ring terminated.
    ASSERT_EQ(MBUFFERSYSBufferWrite(message, sizeof(message), &ring), 0);
    KXWMsgRecord got{};
    ASSERT_TRUE(testenv::eventually([&] { return KXWMsgQueueTake(&got.msg, &pushOut) == 0; }));
    EXPECT_GT(got.msg.iID, 0);
    EXPECT_EQ(got.msg.iParam0, 0);
    EXPECT_EQ(got.msg.iParam1, 7);
    char event[65] = {0};
    // The queue record carries only numbers; the parsed text is fetched from the context under the
    // record's iID.
    EXPECT_EQ(link->comm->GetStringValue(event, "event", got.msg.iID, "playerPrototol"), 0);
    EXPECT_STREQ(event, "start");

    ASSERT_EQ(executor->UnregisterComm(link->comm.get()), 0);
    ASSERT_EQ(MBUFFERSYSBufferWrite(message, sizeof(message), &ring), 0);
    // A sweep still running when UnregisterComm returned had to finish first, so no later
    // pass reads the ring.
    KXWSleep(40);
    // A late sweep would have taken bytes out, so the full size shows that none ran.
    EXPECT_EQ(MBUFFERSYSBufferDataSize(&ring), static_cast<int32_t>(sizeof(message)));
    EXPECT_NE(KXWMsgQueueTake(&got.msg, &pushOut), 0);

    // The log line is checked without waiting, so destroying the executor has to end its thread
    // first. The queue and ring are freed after that.
    executor.reset();
    EXPECT_TRUE(log.contains("comm executor thread stopped\n"));
    link->comm->DisablePush();
    KXWMsgQueueDestroy(&pushOut);
    MBUFFERSYSBufferReset(1, &ring);
}

namespace {

// 4 callers with 250 methods each make 1000, about 125 for each of the 8 contexts.
constexpr int kContexts = 8;
constexpr int kCallers = 4;
constexpr int kMethodsPerCaller = 250;

// The stream service's side of eight links: answers each request of a request ring on the
// matching reply ring with its seq and an "event" that names the comm id it came under.
class LinkServer {
public:
    // The thread reads both vectors without a lock, so they must be filled before construction and
    // stay unchanged until destruction.
    explicit LinkServer(std::vector<std::unique_ptr<MBUFFERSYS>>* requests,
                        std::vector<std::unique_ptr<MBUFFERSYS>>* replies)
        : requests_(requests), replies_(replies), thread_([this] { run(); }) {}
    ~LinkServer() {
        stop_ = true;
        thread_.join();
    }
    int answered() const { return answered_; }

private:
    void run() {
        while (!stop_) {
            bool busy = false;
            for (size_t i = 0; i < requests_->size(); ++i) {
                // serve() stands left of the ||, so a ring is served even when an earlier one
                // already made the round busy.
                busy = serve((*requests_)[i].get(), (*replies_)[i].get()) || busy;
            }
            if (!busy) {
                KXWSleep(1);
            }
        }
    }
    bool serve(MBUFFERSYS* request, MBUFFERSYS* reply) {
        const int32_t size = MBUFFERSYSBufferDataSize(request);
        // A request is a four-byte comm id followed by JSON; with fewer than five bytes nothing is
        // consumed.
        if (size < 5) {
            return false;
        }
        uint32_t commId = 0;
        MBUFFERSYSBufferReadU32BE(&commId, request);
        // size still counts the four id bytes already read, so the text leaves at least four zeros
        // behind it as a terminator for cJSON_Parse. This relies on one request at a time per
        // ring.
        std::vector<char> text(static_cast<size_t>(size), '\0');
        const int32_t n = MBUFFERSYSBufferCopyAll(text.data(), request);
        MBUFFERSYSBufferSkip(n, request);
        cJSON* root = cJSON_Parse(text.data());
        const cJSON* seq = cJSON_GetObjectItemCaseSensitive(root, "seq");
        // Comm id 12 with seq 3 gives {"seq":3,"params":{"error_code":0,"event":"r12"}}. Text that
        // does not parse leaves seq null and is answered with -1. The string is built before
        // cJSON_Delete because seq points into root.
        const std::string answer =
            "{\"seq\":" + std::to_string(cJSON_IsNumber(seq) ? seq->valueint : -1) +
            ",\"params\":{\"error_code\":0,\"event\":\"r" + std::to_string(commId) + "\"}}";
        cJSON_Delete(root);
        // One request at a time per link: the reply always has room.
        EXPECT_EQ(MBUFFERSYSBufferWrite(answer.data(), static_cast<int32_t>(answer.size()), reply),
                  0);
        ++answered_;
        return true;
    }

    std::vector<std::unique_ptr<MBUFFERSYS>>* requests_;
    std::vector<std::unique_ptr<MBUFFERSYS>>* replies_;
    std::atomic<bool> stop_{false};
    std::atomic<int> answered_{0};
    // Declared last so that it is initialised last: run() starts at once and uses the pointers and
    // atomics above.
    std::thread thread_;
};

}  // namespace

// 1 000 methods through 8 stream-service contexts from 4 caller threads, with the comm executor
// attached to the executor thread as the application runs it: each result arrives exactly
// once, on its caller's queue, with the reply that answered its own request.
TEST(CommExecutorThreadTest, ThousandMethodsEachResultOnce) {
    std::vector<std::unique_ptr<commtest::EngineContext>> contexts;
    std::vector<std::unique_ptr<MBUFFERSYS>> requests;
    std::vector<std::unique_ptr<MBUFFERSYS>> replies;
    for (int i = 0; i < kContexts; ++i) {
        contexts.push_back(playerLink());
        // Held by pointer so that a ring keeps its address when the vector grows; the context is
        // given that raw address.
        requests.push_back(std::make_unique<MBUFFERSYS>());
        replies.push_back(std::make_unique<MBUFFERSYS>());
        ASSERT_EQ(MBUFFERSYSBufferInit(nullptr, 0, 0, 4096, requests.back().get()), 0);
        ASSERT_EQ(MBUFFERSYSBufferInit(nullptr, 0, 0, 4096, replies.back().get()), 0);
        const KXWStreamLink streams{0, -1, replies.back().get(), requests.back().get(), nullptr};
        contexts.back()->comm->SetStreamBuffers(&streams);
    }
    KXEXECUTORTHREAD tasks;
    ASSERT_EQ(tasks.Init(16, 1, 1), 0);
    ASSERT_EQ(tasks.Start(), 0);
    auto executor = std::make_unique<KXWCOMMEXECUTOR>();
    ASSERT_EQ(executor->Init(kContexts), 0);
    for (auto& context : contexts) {
        // The return value is the slot taken, here 0 to 7, and -1 on failure.
        ASSERT_GE(executor->RegisterComm(context->comm.get()), 0);
    }
    ASSERT_EQ(tasks.AttachExecutor(executor.get()), 0);
    ASSERT_EQ(executor->Start(), 0);
    auto server = std::make_unique<LinkServer>(&requests, &replies);

    // The caller threads count mismatches here, and the main thread judges the sum after joining
    // them.
    std::atomic<int> failures{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c) {
        callers.emplace_back([&, c] {
            KXWMsgQueue results{};
            // Results are taken only after all 250 methods are queued, so the queue has to hold
            // them all at once.
            KXWMsgQueueInit(1, 0, kMethodsPerCaller + 8, 0, &results);
            std::map<int, KXWCOMMUNICATION*> pending;
            for (int m = 0; m < kMethodsPerCaller; ++m) {
                // Caller 0 starts at context 0, caller 1 at context 1 and so on, so callers keep
                // meeting on the same contexts.
                KXWCOMMUNICATION* comm = contexts[(c + m) % kContexts]->comm.get();
                // The id is drawn first because the parameter must be filed under it before the
                // call that sends it.
                const int commId = KXWCOMMUNICATION::GenCommID();
                if (comm->SetStringValue(commId, "go", "command", "playerPrototol") != 0 ||
                    comm->CallPlainMethod("command", 60000, &results, "playerPrototol", commId) !=
                        commId) {
                    ++failures;
                    continue;
                }
                pending[commId] = comm;
            }
            size_t received = 0;
            std::set<int> seen;
            testenv::eventually([&] {
                KXWMsgRecord record{};
                while (KXWMsgQueueTake(&record.msg, &results) == 0) {
                    ++received;
                    const int id = record.msg.iID;
                    auto found = pending.find(id);
                    // insert() runs only for a known id, so seen never holds a foreign one. A
                    // second result for an id makes insert() fail and counts as a failure.
                    if (found == pending.end() || !seen.insert(id).second ||
                        record.msg.iParam0 != 0 || record.msg.iParam1 != 0) {
                        ++failures;
                        continue;
                    }
                    char event[65] = {0};
                    // The server built the event from the comm id it read in the request, so a
                    // reply filed under another method's id shows up here.
                    if (found->second->GetStringValue(event, "event", id, "playerPrototol") != 0 ||
                        std::string(event) != "r" + std::to_string(id)) {
                        ++failures;
                    }
                }
                return received >= pending.size();
            });
            // Also catches a timeout, as the result of eventually() is not looked at. With 250
            // pending, 249 received fails on both counts.
            if (received != pending.size() || seen.size() != pending.size()) {
                ++failures;
            }
            KXWMsgQueueDestroy(&results);
        });
    }
    for (std::thread& caller : callers) {
        caller.join();
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(server->answered(), kCallers * kMethodsPerCaller);
    EXPECT_EQ(executor->IsIdle(), 1);
    // Each method named its caller's queue, so nothing may land on a context's own queue.
    for (auto& context : contexts) {
        EXPECT_TRUE(context->results().empty());
    }

    // Each step removes a user of what later steps free: the server leaves the rings, the executor
    // leaves the task thread and then the contexts, and the rings go last.
    server.reset();
    ASSERT_EQ(tasks.DetachExecutor(executor.get()), 0);
    executor.reset();
    tasks.Stop();
    tasks.Join();
    contexts.clear();
    for (int i = 0; i < kContexts; ++i) {
        MBUFFERSYSBufferReset(1, requests[i].get());
        MBUFFERSYSBufferReset(1, replies[i].get());
    }
}
