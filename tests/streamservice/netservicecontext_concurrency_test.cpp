// The service context's thread and queue with consumers on other threads, and a consumer thread
// reading its data ring while the link delivers into it. Also run under ThreadSanitizer.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link_fixture.h"
#include "streamservice/netservicecontext.h"
#include "tests/net/pipe/share_json.h"
#include "support/eventually.h"

namespace streamtest {
namespace {

// A context whose instances get scripted links; the pipe manager is the double.
struct ContextHarness {
    ContextHarness() {
        delegate.pPipeManager = &pipes;
        EXPECT_EQ(context.LoadServiceConfig(&delegate), 0);
        context.SetLinkFactory(&ContextHarness::makeLink, this);
    }
    ~ContextHarness() {
        context.Stop();
        context.Join();
        context.Release();
    }
    static ZorvaNetServiceLinkBase* makeLink(ZorvaNetService* owner, int multitrans, int source,
                                             ZorvaNetServicePipeRecord*, void*) {
        return new ScriptedLink(owner, source, multitrans, nullptr);
    }
    int count() {
        int n = 0;
        for (int i = 0; i < NETSERVICE_CONTEXT_INSTANCES; ++i) {
            n += context.InstanceAt(i) != nullptr ? 1 : 0;
        }
        return n;
    }

    TestDelegate delegate;
    PipeDouble pipes;
    NetServiceContext context;
};

// Eight threads register at once; every registration reaches its consumer on the context's
// thread, each device in an instance of its own.
TEST(NetServiceContextThreads, RegistrationsFromEightThreadsAllArrive) {
    ContextHarness h;
    ASSERT_EQ(h.context.Start(), 0);
    EXPECT_EQ(h.context.Start(), 0);  // already running: nothing more
    std::vector<std::unique_ptr<Consumer>> consumers;
    for (int i = 0; i < 8; ++i) {
        consumers.push_back(std::make_unique<Consumer>());
    }
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            ZORVANETWORKPIPEREQUEST r = makeRequest(ZORVA_PIPE_KIND_PREVIEW);
            r.ullDeviceID = kDevice + static_cast<uint64_t>(i);
            const ZorvaNetServiceLinker l = consumers[static_cast<size_t>(i)]->linker();
            if (h.context.RegisterSession(&l, &r) < 0) {
                ++failures;
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(failures.load(), 0);
    for (auto& c : consumers) {
        ASSERT_TRUE(testenv::eventually([&] {
            KXWMsg msg{};
            return KXWMsgQueueGet(&msg, 0, &c->events) == 0 && msg.iID == NETSERVICE_EVT_REGISTERED;
        }));
    }
    h.context.Stop();
    ASSERT_EQ(h.context.Join(), 0);
    EXPECT_EQ(h.count(), 8);
    EXPECT_FALSE(h.context.IsIdle());
}

// With nothing to do the thread sleeps on its event: it does not step while idle, and a
// registration wakes it.
TEST(NetServiceContextThreads, IdleThreadWaitsAndWakesOnARegistration) {
    ContextHarness h;
    EXPECT_TRUE(h.context.IsIdle());
    ASSERT_EQ(h.context.Start(), 0);
    KXWSleep(50);
    EXPECT_TRUE(h.context.IsIdle());
    Consumer c;
    const ZORVANETWORKPIPEREQUEST r = makeRequest(ZORVA_PIPE_KIND_PREVIEW);
    const ZorvaNetServiceLinker l = c.linker();
    ASSERT_GE(h.context.RegisterSession(&l, &r), 0);
    ASSERT_TRUE(testenv::eventually(
        [&] {
            KXWMsg msg{};
            return KXWMsgQueueGet(&msg, 0, &c.events) == 0 && msg.iID == NETSERVICE_EVT_REGISTERED;
        },
        5000));
    h.context.Stop();
    ASSERT_EQ(h.context.Join(), 0);
    EXPECT_FALSE(h.context.IsIdle());
}

// Driven pass by pass: a registration behind an instance that still waits for its pipe stays
// queued; cancelling it gives NETSERVICE_EVT_CANCELLED and no session.
TEST(NetServiceContextSteps, QueuedRegistrationIsCancelled) {
    ContextHarness h;
    Consumer first;
    Consumer second;
    const ZORVANETWORKPIPEREQUEST r = makeRequest(ZORVA_PIPE_KIND_PREVIEW);
    const ZorvaNetServiceLinker l1 = first.linker();
    const ZorvaNetServiceLinker l2 = second.linker();
    ASSERT_GE(h.context.RegisterSession(&l1, &r), 0);
    const int queued = h.context.RegisterSession(&l2, &r);
    ASSERT_GE(queued, 0);
    h.context.Step();  // the first: a new instance
    first.start(r);
    h.context.Step();  // the second waits behind the instance asking for its pipe
    h.context.Step();
    EXPECT_EQ(KXWMsgQueueCount(h.context.GetQueue()), 1);
    ASSERT_EQ(h.context.PostMessage(queued), 0);
    h.context.Step();
    h.context.Step();
    const auto events = second.drain();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].msg.iID, NETSERVICE_EVT_CANCELLED);
    EXPECT_EQ(h.context.InstanceAt(0)->InUseCount(), 1);
    EXPECT_EQ(KXWMsgQueueCount(h.context.GetQueue()), 0);
}

// Eight previews share a p2p instance; the ninth goes into a second instance with number 1.
TEST(NetServiceContextSteps, NinthP2PPreviewGetsASecondInstance) {
    ContextHarness h;
    std::vector<std::unique_ptr<Consumer>> consumers;
    const ZORVANETWORKPIPEREQUEST r = makeRequest(ZORVA_PIPE_KIND_PREVIEW);
    for (int i = 0; i < 9; ++i) {
        consumers.push_back(std::make_unique<Consumer>());
        const ZorvaNetServiceLinker l = consumers.back()->linker();
        ASSERT_GE(h.context.RegisterSession(&l, &r), 0);
        if (i == 0) {
            h.context.Step();
            // The instance reaches its device over p2p.
            ZorvaNetServicePipeRecord record{};
            ZorvaNetService::ResetPipeRecord(&record);
            std::snprintf(record.szAddress, sizeof(record.szAddress), "%s", "127.0.0.1");
            record.iPort = 6000;
            ASSERT_EQ(h.context.InstanceAt(0)->StartSwitchLink(9, &record), 0);
        } else {
            h.context.Step();
        }
    }
    ASSERT_NE(h.context.InstanceAt(1), nullptr);
    EXPECT_EQ(h.context.InstanceAt(0)->InUseCount(), 8);
    EXPECT_EQ(h.context.InstanceAt(1)->InUseCount(), 1);
    EXPECT_EQ(h.context.InstanceAt(0)->GetInstanceNumber(), 0);
    EXPECT_EQ(h.context.InstanceAt(1)->GetInstanceNumber(), 1);
    for (auto& c : consumers) {
        EXPECT_EQ(only(c->drain(), NETSERVICE_EVT_REGISTERED).size(), 1u);
    }
}

// A full queue refuses a registration (-1) instead of dropping the oldest; Release frees the
// linker copies of the registrations still queued (the leak check sees any left).
TEST(NetServiceContextSteps, FullQueueRefuses) {
    ContextHarness h;
    std::vector<std::unique_ptr<Consumer>> consumers;
    const ZORVANETWORKPIPEREQUEST r = makeRequest(ZORVA_PIPE_KIND_PREVIEW);
    consumers.push_back(std::make_unique<Consumer>());
    ZorvaNetServiceLinker l = consumers.back()->linker();
    ASSERT_GE(h.context.RegisterSession(&l, &r), 0);
    h.context.Step();  // an instance waiting for its pipe
    for (int i = 0; i < NETSERVICE_CONTEXT_QUEUE; ++i) {
        consumers.push_back(std::make_unique<Consumer>());
        l = consumers.back()->linker();
        ASSERT_GE(h.context.RegisterSession(&l, &r), 0) << i;
    }
    consumers.push_back(std::make_unique<Consumer>());
    l = consumers.back()->linker();
    EXPECT_EQ(h.context.RegisterSession(&l, &r), -1);
    EXPECT_EQ(KXWMsgQueueCount(h.context.GetQueue()), NETSERVICE_CONTEXT_QUEUE);
}

// 64 MiB of frames pass through the link into a consumer that reads slowly on its own thread:
// they arrive byte-exact, and the link's ring holds what the consumer has no room for.
TEST(NetServiceDeliveryThreads, SixtyFourMebibytesThroughASlowConsumer) {
    LinkUnit u(1, 256 * 1024);
    u.link->SetParserState(3);
    constexpr int64_t kTotal = 64LL << 20;
    constexpr int kPayload = 60000;
    std::atomic<bool> done{false};
    std::atomic<int64_t> read{0};
    uint64_t consumerHash = 1469598103934665603ULL;
    std::thread consumer([&] {
        std::vector<uint8_t> buffer(40000);
        int pass = 0;
        while (!done.load() || MBUFFERSYSBufferDataSize(&u.consumer.ring) > 0) {
            const int n = std::min<int>(static_cast<int>(buffer.size()),
                                        MBUFFERSYSBufferDataSize(&u.consumer.ring));
            if (n > 0 && MBUFFERSYSBufferRead(buffer.data(), n, &u.consumer.ring) == 0) {
                for (int i = 0; i < n; ++i) {
                    consumerHash =
                        (consumerHash ^ buffer[static_cast<size_t>(i)]) * 1099511628211ULL;
                }
                read += n;
            }
            if (++pass % 8 == 0) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
    });
    uint64_t producerHash = 1469598103934665603ULL;
    constexpr int kUnit = 4 + kPayload;
    const int frames = static_cast<int>((kTotal + kUnit - 1) / kUnit);
    const int64_t total = static_cast<int64_t>(frames) * kUnit;
    std::vector<uint8_t> unit(kUnit);
    int frame = 0;
    bool trailer = false;
    while (MBUFFERSYSBufferTotal(&u.consumer.ring) < static_cast<uint32_t>(total)) {
        if (frame < frames && MBUFFERSYSBufferFreeSize(u.link->GetRecvRing()) > kUnit) {
            unit[0] = '$';
            unit[1] = 2;
            unit[2] = static_cast<uint8_t>(kPayload >> 8);
            unit[3] = static_cast<uint8_t>(kPayload & 0xFF);
            for (int i = 0; i < kPayload; ++i) {
                unit[static_cast<size_t>(4 + i)] = static_cast<uint8_t>(frame * 7 + i);
            }
            MBUFFERSYSBufferWrite(unit.data(), kUnit, u.link->GetRecvRing());
            for (uint8_t b : unit) {
                producerHash = (producerHash ^ b) * 1099511628211ULL;
            }
            ++frame;
        } else if (frame == frames && !trailer &&
                   MBUFFERSYSBufferFreeSize(u.link->GetRecvRing()) > 16) {
            // The last frame is taken once the next unit's head has come.
            MBUFFERSYSBufferWrite("$\x09\x00\x00$\x09\x00\x00\x00", 9, u.link->GetRecvRing());
            trailer = true;
        }
        while (u.link->ParseMultitrans() >= 0) {
        }
        // Back-pressure: what the consumer has no room for waits in the link's ring.
        ASSERT_LT(MBUFFERSYSBufferDataSize(&u.consumer.ring), 256 * 1024);
    }
    ASSERT_TRUE(testenv::eventually([&] { return read.load() >= total; }));
    done = true;
    consumer.join();
    EXPECT_EQ(read.load(), total);
    EXPECT_EQ(consumerHash, producerHash);
}

// A consumer reads while the service delivers and empties the ring (a seek): no byte is handed
// out twice and nothing is read that was not written.
TEST(NetServiceDeliveryThreads, ConsumerReadsWhileTheServiceDiscards) {
    LinkUnit u(1, 64 * 1024);
    u.link->SetParserState(3);
    std::atomic<bool> done{false};
    std::atomic<int64_t> read{0};
    std::thread consumer([&] {
        uint8_t buffer[4096];
        while (!done.load()) {
            const int n = std::min<int>(sizeof(buffer), MBUFFERSYSBufferDataSize(&u.consumer.ring));
            if (n > 0 && MBUFFERSYSBufferRead(buffer, n, &u.consumer.ring) == 0) {
                read += n;
            }
        }
    });
    std::vector<uint8_t> unit(4 + 1000, 0x5A);
    unit[0] = '$';
    unit[1] = 2;
    unit[2] = 1000 >> 8;
    unit[3] = 1000 & 0xFF;
    // Goes on until the consumer has read at least once, so the reads and discards overlap.
    for (int i = 0; i < 3000 || (read.load() == 0 && i < 3000000); ++i) {
        if (MBUFFERSYSBufferFreeSize(u.link->GetRecvRing()) > 2000) {
            MBUFFERSYSBufferWrite(unit.data(), static_cast<int32_t>(unit.size()),
                                  u.link->GetRecvRing());
        }
        while (u.link->ParseMultitrans() >= 0) {
        }
        if (i % 50 == 0) {
            MBUFFERSYSBufferDiscard(&u.consumer.ring);
        }
    }
    done = true;
    consumer.join();
    EXPECT_LE(read.load(), static_cast<int64_t>(MBUFFERSYSBufferTotal(&u.consumer.ring)));
    EXPECT_GT(read.load(), 0);
}

// The pipe manager double for a context whose thread runs: it answers every request at once
// with a relay pipe, and keeps under its lock the share each request was made with, per device.
class SharingPipes : public PipeDouble {
public:
    int RequestPipe(const ZORVANETWORKPIPEREQUEST* request, int) override {
        if (request == nullptr || request->ucTryTypes == 0) {
            return -1;
        }
        std::string share;
        if (request->pShareInfo != nullptr) {
            char* text = cJSON_PrintUnformatted(request->pShareInfo);
            share = text != nullptr ? text : "";
            cJSON_free(text);
        }
        const int id = ids_.fetch_add(1);
        post(id, 0, PIPE_SOURCE_RELAY, id);
        std::lock_guard<std::mutex> guard(lock_);
        asked_[request->ullDeviceID].push_back(share);
        return id;
    }
    std::vector<std::string> sharesOf(uint64_t device) {
        std::lock_guard<std::mutex> guard(lock_);
        return asked_[device];
    }

private:
    std::atomic<int> ids_{100};
    std::mutex lock_;
    std::map<uint64_t, std::vector<std::string>> asked_;
};

struct BreakingHarness;

// A link that drops, as a relay connection may, each time it has sent a start request, while its
// device has drops left; what it sent goes to the harness.
class BreakingLink : public ScriptedLink {
public:
    BreakingLink(ZorvaNetService* owner, int source, int multitrans, BreakingHarness* harness)
        : ScriptedLink(owner, source, multitrans, nullptr), harness_(harness) {}
    int StepIO() override;

private:
    BreakingHarness* harness_;
};

struct BreakingHarness {
    explicit BreakingHarness(int drops) : drops(drops) {
        delegate.pPipeManager = &pipes;
        delegate.readsShares();
        EXPECT_EQ(context.LoadServiceConfig(&delegate), 0);
        context.SetLinkFactory(&BreakingHarness::makeLink, this);
    }
    ~BreakingHarness() {
        context.Stop();
        context.Join();
        context.Release();
    }
    static ZorvaNetServiceLinkBase* makeLink(ZorvaNetService* owner, int multitrans, int source,
                                             ZorvaNetServicePipeRecord*, void* user) {
        return new BreakingLink(owner, source, multitrans, static_cast<BreakingHarness*>(user));
    }
    // Notes the starts a device's link sent: true when the link is to drop now.
    bool sentStarts(uint64_t device, const std::vector<std::string>& sent) {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<std::string>& all = starts[device];
        all.insert(all.end(), sent.begin(), sent.end());
        return static_cast<int>(all.size()) <= drops;
    }
    std::vector<std::string> startsOf(uint64_t device) {
        std::lock_guard<std::mutex> guard(lock);
        return starts[device];
    }

    const int drops;
    std::mutex lock;
    std::map<uint64_t, std::vector<std::string>> starts;
    TestDelegate delegate;
    SharingPipes pipes;
    NetServiceContext context;
};

int BreakingLink::StepIO() {
    ScriptedLink::StepIO();
    if (sent.empty()) {
        return 0;
    }
    const bool drop = harness_->sentStarts(service->GetDeviceID(), sent);
    sent.clear();
    return drop ? -15 : 0;
}

// Consumers on four threads start relay previews with share JSON and free it as soon as the
// service has taken their start. The context's thread then loses each relay link twice: every
// retry asks for a pipe and sends its start with the share the consumer gave, and the service
// never reads what a consumer freed.
TEST(NetServiceContextThreads, ConsumersFreeTheirShareJsonWhileTheServiceRetries) {
    constexpr int kConsumers = 4;
    constexpr int kDrops = 2;  // within the three retries of an instance
    BreakingHarness h(kDrops);
    std::vector<std::unique_ptr<Consumer>> consumers;
    for (int i = 0; i < kConsumers; ++i) {
        consumers.push_back(std::make_unique<Consumer>());
    }
    ASSERT_EQ(h.context.Start(), 0);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kConsumers; ++i) {
        threads.emplace_back([&, i] {
            Consumer* c = consumers[static_cast<size_t>(i)].get();
            const uint64_t device = kDevice + static_cast<uint64_t>(i);
            ZORVANETWORKPIPEREQUEST r = makeRequest(ZORVA_PIPE_KIND_PREVIEW, PIPE_SOURCE_RELAY);
            r.ullDeviceID = device;
            auto requester = std::make_unique<sharetest::ShareJson>("share-" + std::to_string(i));
            requester->fill(&r);
            const ZorvaNetServiceLinker l = c->linker();
            const bool registered = requester->valid() && h.context.RegisterSession(&l, &r) >= 0 &&
                                    testenv::eventually([&] {
                                        KXWMsg msg{};
                                        return KXWMsgQueueGet(&msg, 0, &c->events) == 0 &&
                                               msg.iID == NETSERVICE_EVT_REGISTERED;
                                    });
            if (!registered) {
                ++failures;
                return;
            }
            c->start(r);
            // The first pipe request is made after the slot took the start.
            if (!testenv::eventually([&] { return !h.pipes.sharesOf(device).empty(); })) {
                ++failures;
            }
            requester.reset();  // the consumer's JSON goes once the service has its start
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(failures.load(), 0);
    for (int i = 0; i < kConsumers; ++i) {
        SCOPED_TRACE(i);
        const uint64_t device = kDevice + static_cast<uint64_t>(i);
        const std::string id = "share-" + std::to_string(i);
        ASSERT_TRUE(testenv::eventually(
            [&] { return static_cast<int>(h.startsOf(device).size()) == kDrops + 1; }));
        for (const std::string& start : h.startsOf(device)) {
            EXPECT_NE(start.find(sharetest::ShareJson::idField(id)), std::string::npos) << start;
        }
        const std::vector<std::string> shares = h.pipes.sharesOf(device);
        ASSERT_EQ(shares.size(), static_cast<size_t>(kDrops + 1));
        for (const std::string& share : shares) {
            EXPECT_EQ(share, sharetest::ShareJson::infoText(id));
        }
    }
    // The thread ends before the consumers' queues go.
    h.context.Stop();
    ASSERT_EQ(h.context.Join(), 0);
}

// A link with no socket and no timer of its own: between passes the context's thread waits for
// wake-ups alone, so a lost one leaves a command untaken for good. It counts from any thread.
class SettledLink : public ScriptedLink {
public:
    using ScriptedLink::ScriptedLink;
    int StepIO() override {
        steps.fetch_add(1);
        return 0;
    }
    int SendUpdateLifeTime() override {
        lifeTimes.fetch_add(1);
        return 0;
    }
    void PlanWait(ZorvaNetServiceWait* wait) override {
        *wait = ZorvaNetServiceWait{};
        wait->timeoutMs = -1;
    }

    std::atomic<int> steps{0};
    std::atomic<int> lifeTimes{0};
};

// The pipe manager double that tells other threads when the service asked for its pipe.
class NotingPipes : public PipeDouble {
public:
    int RequestPipe(const ZORVANETWORKPIPEREQUEST* request, int sessionIndex) override {
        const int id = PipeDouble::RequestPipe(request, sessionIndex);
        asked.store(id);
        return id;
    }
    std::atomic<int> asked{-1};
};

struct SettledHarness {
    SettledHarness() {
        delegate.pPipeManager = &pipes;
        EXPECT_EQ(context.LoadServiceConfig(&delegate), 0);
        context.SetLinkFactory(&SettledHarness::makeLink, this);
    }
    ~SettledHarness() {
        context.Stop();
        context.Join();
        context.Release();
    }
    static ZorvaNetServiceLinkBase* makeLink(ZorvaNetService* owner, int multitrans, int source,
                                             ZorvaNetServicePipeRecord*, void* user) {
        auto* self = static_cast<SettledHarness*>(user);
        auto* made = new SettledLink(owner, source, multitrans, nullptr);
        self->link.store(made);
        return made;
    }

    TestDelegate delegate;
    NotingPipes pipes;
    NetServiceContext context;
    std::atomic<SettledLink*> link{nullptr};
};

// A settled session (paused, its link up) leaves the thread waiting with no timer: each of
// 2,000 commands, posted one at a time while the thread goes back to its wait, is taken through
// the wake-up of the consumer's queue; a pipe result wakes it the same way; and between them the
// thread does not step.
TEST(NetServiceContextThreads, SettledSessionWakesForEveryCommand) {
    SettledHarness h;
    Consumer c;
    // As the service's consumers do: a command wakes the thread.
    ASSERT_EQ(KXWMsgQueueSetEvents(h.context.GetWakeEvent(), nullptr, &c.commands), 0);
    ASSERT_EQ(h.context.Start(), 0);
    const ZORVANETWORKPIPEREQUEST r = makeRequest(ZORVA_PIPE_KIND_PLAYBACK, PIPE_SOURCE_RELAY);
    const ZorvaNetServiceLinker l = c.linker();
    ASSERT_GE(h.context.RegisterSession(&l, &r), 0);
    ASSERT_TRUE(testenv::eventually([&] {
        KXWMsg msg{};
        return KXWMsgQueueGet(&msg, 0, &c.events) == 0 && msg.iID == NETSERVICE_EVT_REGISTERED;
    }));
    // Paused before its pipe arrives: no start request is ever pending.
    c.start(r);
    c.command(NETSERVICE_CMD_PAUSE);
    ASSERT_TRUE(testenv::eventually([&] { return h.pipes.asked.load() >= 0; }));
    // Only the pipe result (from this thread) can make the link now.
    KXWSleep(20);
    h.pipes.post(h.pipes.asked.load(), 0, PIPE_SOURCE_RELAY, 7);
    ASSERT_TRUE(testenv::eventually([&] { return h.link.load() != nullptr; }, 5000));
    SettledLink* link = h.link.load();
    for (int i = 1; i <= 2000; ++i) {
        c.command(NETSERVICE_CMD_KEEPALIVE);
        ASSERT_TRUE(testenv::eventually([&] { return link->lifeTimes.load() == i; }, 5000))
            << "command " << i << " was not taken";
    }
    const int before = link->steps.load();
    KXWSleep(200);
    EXPECT_LE(link->steps.load() - before, 2);
}

}  // namespace
}  // namespace streamtest
