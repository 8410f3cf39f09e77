#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "pipe/pipe_fixture.h"
#include "pipe/share_json.h"

namespace {

using pipetest::Device;
using pipetest::request;

class PipeThreads : public pipetest::PipeFixture {};

// Takes the manager's answers off the result queue in order, as one reader, and hands each to the
// thread that waits for its id. The result queue keeps the newest 128 slots, and an answer taken
// out of order leaves its slot behind the oldest one still waiting: threads that each took their
// own answers by id would lose the answer of one held back while the others went through 128.
class AnswerCollector {
public:
    explicit AnswerCollector(KXWMsgQueue* results)
        : results_(results), thread_([this] { collect(); }) {}
    ~AnswerCollector() {
        running_ = false;
        thread_.join();
    }
    // The oldest answer under that id not taken yet; false after 30 s without one.
    bool take(int32_t id, KXWMsgRecord* out) {
        std::unique_lock<std::mutex> guard(lock_);
        if (!arrived_.wait_for(guard, std::chrono::seconds(30),
                               [&] { return !answers_[id].empty(); })) {
            return false;
        }
        *out = answers_[id].front();
        answers_[id].pop_front();
        return true;
    }

private:
    void collect() {
        while (running_) {
            KXWMsgRecord record{};
            if (KXWMsgQueueTake(&record.msg, results_) != 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            std::lock_guard<std::mutex> guard(lock_);
            answers_[record.msg.iID].push_back(record);
            arrived_.notify_all();
        }
    }

    KXWMsgQueue* results_;
    std::mutex lock_;
    std::condition_variable arrived_;
    std::map<int32_t, std::deque<KXWMsgRecord>> answers_;
    std::atomic<bool> running_{true};
    std::thread thread_;
};

// Requests posted from several threads while the manager's own thread runs: every request is
// answered once, under its own id, and its release is answered deleted; the pipes are released
// from the posting threads. Thread 0 is held back at its first request until the others went
// through more requests than the result queue keeps, as a busy machine may hold a thread.
TEST_F(PipeThreads, ThousandRequestsFromFourThreadsEachAnswered) {
    delegate.add(Device{1001});
    delegate.add(Device{1002});
    ASSERT_EQ(manager->Start(), 0);
    AnswerCollector answers(manager->GetResultQueue());
    constexpr int kThreads = 4;
    constexpr int kPerThread = 250;
    std::vector<std::vector<int>> answered(kThreads);
    std::vector<std::string> missing(kThreads);
    std::atomic<int> othersDone{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                const ZORVANETWORKPIPEREQUEST r = request(1001 + (i % 2), 1, PIPE_SOURCE_LOCAL);
                int id = -1;
                // The message queue holds 256: a full one refuses, and the caller tries again.
                while ((id = manager->RequestPipe(&r, t)) < 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                if (t == 0 && i == 0) {
                    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                    while (othersDone.load() < 200 && std::chrono::steady_clock::now() < until) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    }
                }
                KXWMsgRecord result{};
                if (!answers.take(id, &result)) {
                    missing[t] = "request " + std::to_string(i) + " (id " + std::to_string(id) +
                                 "): no answer within 30 s";
                    return;
                }
                if (result.msg.iParam0 == 0 && result.msg.lParam == id) {
                    answered[t].push_back(id);
                }
                while (manager->ReleasePipe(id, -1) != 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                if (!answers.take(id, &result) || result.msg.iParam0 != ZORVA_PIPE_RESULT_DELETED) {
                    missing[t] = "request " + std::to_string(i) + " (id " + std::to_string(id) +
                                 "): its release was not answered deleted";
                    return;
                }
                if (t != 0) {
                    ++othersDone;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::set<int> ids;
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(answered[t].size(), static_cast<size_t>(kPerThread))
            << "thread " << t << ": " << missing[t];
        ids.insert(answered[t].begin(), answered[t].end());
    }
    EXPECT_EQ(ids.size(), static_cast<size_t>(kThreads * kPerThread));
    EXPECT_EQ(manager->Quit(), 0);
    EXPECT_EQ(manager->Join(), 0);
    EXPECT_EQ(manager->PipeCount(), 0);
}

// Requesters on four threads hang share JSON on relay requests and free it as soon as
// RequestPipe returns, while the manager's thread starts the relay attempts that send it: each
// request is still served, and the manager never reads what a requester freed.
TEST_F(PipeThreads, RequestersFreeTheirShareJsonWhileTheManagerRuns) {
    delegate.add(Device{1001});
    delegate.add(Device{1002});
    ASSERT_EQ(manager->Start(), 0);
    AnswerCollector answers(manager->GetResultQueue());
    constexpr int kThreads = 4;
    constexpr int kPerThread = 25;
    std::vector<int> served(kThreads, 0);
    // What each thread saw last that was not a served request, for the failure message.
    std::vector<std::string> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                ZORVANETWORKPIPEREQUEST r = request(1001 + (i % 2), 1, PIPE_SOURCE_RELAY);
                int id = -1;
                {
                    const sharetest::ShareJson requester("share-" + std::to_string(t));
                    if (!requester.valid()) {
                        return;
                    }
                    requester.fill(&r);
                    while ((id = manager->RequestPipe(&r, t)) < 0) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    }
                }  // the requester's JSON is gone before the manager reads the request
                KXWMsgRecord result{};
                if (!answers.take(id, &result)) {
                    seen[static_cast<size_t>(t)] =
                        "request " + std::to_string(i) + ": no result within 30 s";
                    return;
                }
                if (result.msg.iParam0 == 0 && result.msg.iParam1 == PIPE_SOURCE_RELAY) {
                    ++served[static_cast<size_t>(t)];
                } else {
                    seen[static_cast<size_t>(t)] = "request " + std::to_string(i) + ": result " +
                                                   std::to_string(result.msg.iParam0) + " source " +
                                                   std::to_string(result.msg.iParam1);
                }
                while (manager->ReleasePipe(id, -1) != 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                if (!answers.take(id, &result) || result.msg.iParam0 != ZORVA_PIPE_RESULT_DELETED) {
                    seen[static_cast<size_t>(t)] =
                        "request " + std::to_string(i) + ": its release was not answered deleted";
                    return;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(served[static_cast<size_t>(t)], kPerThread)
            << "thread " << t << ": " << seen[static_cast<size_t>(t)];
    }
    EXPECT_EQ(manager->Quit(), 0);
    EXPECT_EQ(manager->Join(), 0);
    EXPECT_EQ(manager->PipeCount(), 0);
}

}  // namespace
