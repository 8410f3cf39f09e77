/*
 * Stresses method submission, execution and reply handling across threads, with in-memory rings in
 * place of a network. Caller threads put methods into the contexts, the executor's passes send
 * them as framed requests through a request ring, the service thread answers on the reply ring,
 * and the result ends up on the caller's own queue. Each caller counts results per id, which shows
 * both lost and doubled ones.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "comm/engine/exec_fixture.h"
#include "util/base/kxwthread.h"
#include "util/container/mbuffersys.h"

namespace {

constexpr int kContexts = 8;
constexpr int kCallers = 4;
constexpr int kPerCaller = 250;

// One stream-service context with its three rings.
struct LinkedContext {
    LinkedContext()
        : ctx(commtest::execDeviceSchema(),
              KXWCOMM_PROTOCOL_SYSBUFFER | KXWCOMM_PROTOCOL_SEQ_ENVELOPE, 1) {
        MBUFFERSYSBufferInit(nullptr, 0, 0, 1 << 16, &request);
        MBUFFERSYSBufferInit(nullptr, 0, 0, 1 << 16, &reply);
        MBUFFERSYSBufferInit(nullptr, 0, 0, 1024, &push);
        const KXWStreamLink link{0, -1, &reply, &request, &push};
        ctx.comm->SetStreamBuffers(&link);
    }
    ~LinkedContext() {
        // The context was given pointers to the rings, so it goes first. Left to member order it
        // would be destroyed last, as ctx is declared before them.
        ctx.comm.reset();
        MBUFFERSYSBufferReset(1, &request);
        MBUFFERSYSBufferReset(1, &reply);
        MBUFFERSYSBufferReset(1, &push);
    }
    commtest::EngineContext ctx;
    MBUFFERSYS request{};
    MBUFFERSYS reply{};
    MBUFFERSYS push{};
};

// Answers every framed request of the context's request ring with its seq.
void serve(LinkedContext* linked) {
    uint32_t id = 0;
    // A frame is a four-byte big-endian id, a text and a zero byte, so fewer than 5 bytes cannot
    // be a whole one. The text is skipped up to the zero; id bytes 00 00 01 02 give a reply with
    // seq 258.
    while (MBUFFERSYSBufferDataSize(&linked->request) >= 5 &&
           MBUFFERSYSBufferReadU32BE(&id, &linked->request) == 0) {
        uint8_t byte = 1;
        while (byte != 0 && MBUFFERSYSBufferReadU8(&byte, &linked->request) == 0) {
        }
        const std::string text =
            "{\"seq\":" + std::to_string(id) + ",\"params\":{\"error_code\":0,\"level\":\"7\"}}";
        MBUFFERSYSBufferWrite(text.data(), static_cast<int32_t>(text.size()), &linked->reply);
    }
}

}  // namespace

// 1000 methods submitted from 4 caller threads into 8 contexts while one thread runs the
// passes and another answers: every method gets exactly one result, on its caller's queue.
TEST(MethodExecConcurrency, EveryResultOnce) {
    std::vector<std::unique_ptr<LinkedContext>> contexts;
    for (int i = 0; i < kContexts; ++i) {
        contexts.push_back(std::make_unique<LinkedContext>());
    }
    std::atomic<bool> stop{false};
    std::thread executor([&] {
        while (!stop.load()) {
            for (auto& linked : contexts) {
                linked->ctx.comm->ExecuteMethods();
            }
        }
    });
    std::thread service([&] {
        while (!stop.load()) {
            for (auto& linked : contexts) {
                serve(linked.get());
            }
            std::this_thread::yield();
        }
    });
    // Sized before the threads start, and each caller touches only its own element, so no lock is
    // needed.
    std::vector<std::map<int, int>> seen(kCallers);
    std::vector<std::vector<int>> submitted(kCallers);
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c) {
        callers.emplace_back([&, c] {
            KXWMsgQueue queue{};
            KXWMsgQueueInit(1, 0, kPerCaller + 8, 0, &queue);
            for (int i = 0; i < kPerCaller; ++i) {
                // Spreads the load: the callers start at contexts 0, 2, 4 and 6 and then step
                // through all eight.
                KXWCOMMUNICATION* comm = contexts[(c * kPerCaller + i) % kContexts]->ctx.comm.get();
                const int id = KXWCOMMUNICATION::GenCommID();
                comm->SetStringValue(id, "n", "note", "system");
                if (comm->CallCommand(5, "note", 30000, &queue, "system", id) == id) {
                    submitted[c].push_back(id);
                }
            }
            // The deadline turns a lost result into a failed count instead of a hang.
            const uint64_t deadline = KXWGetTickCount() + 60000;
            int received = 0;
            while (received < kPerCaller && KXWGetTickCount() < deadline) {
                KXWMsgRecord record{};
                if (KXWMsgQueueTake(&record.msg, &queue) == 0) {
                    ++seen[c][record.msg.iID];
                    ++received;
                } else {
                    KXWSleep(1);
                }
            }
            // Late duplicates would show up here.
            KXWSleep(20);
            KXWMsgRecord record{};
            while (KXWMsgQueueTake(&record.msg, &queue) == 0) {
                ++seen[c][record.msg.iID];
            }
            KXWMsgQueueDestroy(&queue);
        });
    }
    for (std::thread& caller : callers) {
        caller.join();
    }
    // The two workers stop only after the callers have joined, since open methods still need both
    // of them to get a result.
    stop = true;
    executor.join();
    service.join();
    int total = 0;
    for (int c = 0; c < kCallers; ++c) {
        EXPECT_EQ(submitted[c].size(), static_cast<size_t>(kPerCaller));
        for (int id : submitted[c]) {
            // The map's operator[] adds a missing id with count 0, so a lost result fails here.
            // The size check after the loop then catches ids that were not submitted.
            EXPECT_EQ(seen[c][id], 1) << id;
        }
        EXPECT_EQ(seen[c].size(), submitted[c].size());
        total += static_cast<int>(seen[c].size());
    }
    EXPECT_EQ(total, kCallers * kPerCaller);
    for (auto& linked : contexts) {
        EXPECT_EQ(linked->ctx.comm->IsIdle(), 1);
        // Nothing reached the default queue.
        EXPECT_TRUE(linked->ctx.results().empty());
    }
}
