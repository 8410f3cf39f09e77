// The application player's media thread against its owner, the data source's read thread
// against a session thread that writes its receive buffer and reply queue, and players and
// data outs deleted while the context's thread still serves their sessions. Also run under
// ThreadSanitizer.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "streamservice/netservicecontext.h"
#include "streamservice/zorvamediaplayer.h"
#include "streamservice/zorvanetservicedataout.h"
#include "streamservice/zorvanetservicedatasource.h"
#include "service_fixture.h"
#include "source_fixture.h"
#include "support/eventually.h"
#include "stub_player.h"

namespace streamtest {
namespace {

class ThreadPlayer : public StubPlayer {
public:
    int IsIdle() override { return 0; }
    int CaptureSnapshot(int key) override {
        if (key == 0) {
            ++fired;
        }
        return ZorvaMediaPlayer::CaptureSnapshot(key);
    }
    void setStage(int stage) { m_stage.store(stage); }
    std::atomic<int> fired{0};
};

// The media thread runs the timer passes and the wait time-outs while the owner sets and kills
// another timer and reads the play information: timer 0 keeps firing every 20 ms.
TEST(ZorvaMediaPlayerThreads, TimersWhileTheOwnerChangesThem) {
    ThreadPlayer player;
    player.SetWorkMode(2);
    ASSERT_EQ(player.SetTimer(0, 20, true, 0), 0);
    ASSERT_EQ(player.KXPlayerCondThread::Start(), 0);
    for (int i = 0; i < 300; ++i) {
        player.SetTimer(1, 5, true, i % 3);
        player.setStage(i % 4);
        ZorvaPlayInfo info{};
        player.GetPlayInfo(&info);
        player.KillTimer(1);
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    EXPECT_TRUE(testenv::eventually([&] { return player.fired.load() >= 3; }, 5000));
    player.KXPlayerCondThread::Stop();
    player.Join();
    EXPECT_EQ(player.FindTimer(0), 0);
    EXPECT_EQ(player.FindTimer(1), -1);
}

// A session thread writes 2 MB into the receive buffer in uneven pieces and posts notices
// meanwhile; the read thread's steps hand every byte to the track in order.
TEST(ZorvaNetServiceDataSourceThreads, ReceiveBufferToTrackWhileTheSessionWrites) {
    ZorvaNetServiceDataSource source(nullptr, "1001", "0", ZORVA_PIPE_KIND_PLAYBACK, 1);
    TrackRing track(1 << 18);
    attach(&source, 0, &track);
    source.Start(-1, -1, 0, 0, nullptr, 0);
    int didWork = 0;
    ASSERT_EQ(source.Process(&didWork), kKXSourceTextAndValue);

    constexpr size_t kTotal = 2 << 20;
    auto byteAt = [](size_t i) { return static_cast<char>((i * 131 + (i >> 9)) & 0xFF); };
    std::thread session([&] {
        std::string piece;
        size_t sent = 0;
        int round = 0;
        while (sent < kTotal) {
            const size_t n = std::min(kTotal - sent, size_t{1000} + (round * 977) % 30000);
            piece.resize(n);
            for (size_t i = 0; i < n; ++i) {
                piece[i] = byteAt(sent + i);
            }
            if (MBUFFERSYSBufferWrite(piece.data(), static_cast<int32_t>(n),
                                      source.GetReceiveBuffer()) == 0) {
                sent += n;
                if (++round % 16 == 0) {
                    KXWMsgRecord record{};
                    record.msg.iID = NETSERVICE_EVT_NOTICE;
                    record.msg.iParam0 = 4;
                    KXWMsgQueuePut(&record.msg, source.GetReplyQueue());
                }
            } else {
                std::this_thread::yield();
            }
        }
    });
    std::string received;
    received.reserve(kTotal);
    bool ordered = true;
    ASSERT_TRUE(testenv::eventually(
        [&] {
            source.Process(&didWork);
            const std::string piece = track.drain();
            for (size_t i = 0; i < piece.size() && ordered; ++i) {
                ordered = piece[i] == byteAt(received.size() + i);
            }
            received += piece;
            return received.size() >= kTotal;
        },
        20000));
    session.join();
    EXPECT_TRUE(ordered);
    EXPECT_EQ(received.size(), kTotal);
    EXPECT_EQ(source.GetTotalBytes(), static_cast<int64_t>(kTotal));
}

// What the links of a running context moved, by device (each consumer streams from a device of
// its own; the links count on the "netservice" thread, the test threads read).
struct Traffic {
    void add(uint64_t device, int64_t bytes) {
        std::lock_guard<std::mutex> guard(lock);
        moved[device] += bytes;
    }
    int64_t of(uint64_t device) {
        std::lock_guard<std::mutex> guard(lock);
        const auto it = moved.find(device);
        return it != moved.end() ? it->second : 0;
    }
    std::mutex lock;
    std::map<uint64_t, int64_t> moved;
    std::atomic<int> closed{0};
};

// A device on the "netservice" thread: the link answers every start at once and, on every step,
// writes media into the data rings of every started session and takes what a talk session's
// consumer wrote, as a device streaming both ways would.
class DeviceLink : public ZorvaNetServiceLinkBase {
public:
    DeviceLink(ZorvaNetService* owner, int pipeSource, Traffic* traffic)
        : m_service(owner), m_source(pipeSource), m_traffic(traffic) {}
    static ZorvaNetServiceLinkBase* make(ZorvaNetService* owner, int, int source,
                                         ZorvaNetServicePipeRecord*, void* traffic) {
        return new DeviceLink(owner, source, static_cast<Traffic*>(traffic));
    }
    int GetSource() const override { return m_source; }
    int IsMultitrans() const override { return 0; }
    int HasClient() const override { return 1; }
    int IsActive() const override { return 1; }
    int StepIO() override {
        MBUFFERSYS* requests = m_service->GetRequestRing();
        uint32_t id = 0;
        while (MBUFFERSYSBufferDataSize(requests) >= 5 &&
               MBUFFERSYSBufferReadU32BE(&id, requests) == 0) {
            std::string text;
            uint8_t byte = 1;
            while (MBUFFERSYSBufferReadU8(&byte, requests) == 0 && byte != 0) {
                text.push_back(static_cast<char>(byte));
            }
            const std::string reply =
                "{\"type\":\"response\",\"seq\":" + std::to_string(Harness::seqOf(text)) +
                ",\"params\":{\"error_code\":0,\"session_id\":41}}";
            MBUFFERSYSBufferWrite(reply.data(), static_cast<int32_t>(reply.size()),
                                  m_service->GetResponseRing());
        }
        const std::string media(512, 'm');
        for (int slot = 0; slot < NETSERVICE_SESSIONS; ++slot) {
            const ZorvaNetServiceSession& s = m_service->GetSession(slot);
            if (s.bInUse == 0 || s.iStage != NETSERVICE_STAGE_STARTED ||
                s.request.usType == ZORVA_PIPE_KIND_TALK) {
                continue;
            }
            for (const ZorvaNetServiceLinker& l : s.linkers) {
                if (l.pDataRing != nullptr &&
                    MBUFFERSYSBufferWrite(media.data(), 512, l.pDataRing) == 0) {
                    m_traffic->add(m_service->GetDeviceID(), 512);
                }
            }
        }
        return 0;
    }
    int Parse() override { return 0; }
    int SendEndTag() override { return 0; }
    int SendUpdateLifeTime() override { return 0; }
    int SendInterrupt(int) override { return 0; }
    int PumpUpload(int slot) override {
        const ZorvaNetServiceLinker& l = m_service->GetSession(slot).linkers[0];
        if (l.pDataRing == nullptr) {
            return 0;
        }
        char sent[1024];
        const int32_t n = std::min<int32_t>(MBUFFERSYSBufferDataSize(l.pDataRing), sizeof(sent));
        if (n > 0 && MBUFFERSYSBufferRead(sent, n, l.pDataRing) == 0) {
            m_traffic->add(m_service->GetDeviceID(), n);
        }
        return 0;
    }
    int AppendMediaInfo(int, int, const KXArrayList<ZORVANETSERVICEAVCONFIG>&) override {
        return 0;
    }
    int WriteMarker(int, int, int, const int32_t*, const int32_t*) override { return 0; }
    void RestartSendTimeout() override {}
    void CloseClients(int) override { ++m_traffic->closed; }

private:
    ZorvaNetService* m_service;
    int m_source;
    Traffic* m_traffic;
};

// A running context whose instances get device links over local pipes.
struct RunningContext {
    RunningContext() : pipes(PIPE_SOURCE_LOCAL) {
        delegate.pPipeManager = &pipes;
        EXPECT_EQ(context.LoadServiceConfig(&delegate), 0);
        context.SetLinkFactory(&DeviceLink::make, &traffic);
        EXPECT_EQ(context.Start(), 0);
    }
    ~RunningContext() {
        context.Stop();
        context.Join();
        context.Release();
    }

    Traffic traffic;
    TestDelegate delegate;
    AnsweringPipes pipes;
    NetServiceContext context;
};

// Four owner threads each start six previews one after the other and delete each playing player
// as soon as media reaches it, while the context's thread keeps writing into the sessions' rings
// and reading their queues. Every deletion waits until its session has let go (nothing freed is
// touched after), and every session ends: its instance closes its link.
TEST(ZorvaMediaPlayerThreads, PlayingPlayersDeletedWhileTheirSessionsDeliver) {
    RunningContext h;
    constexpr int kThreads = 4;
    constexpr int kRounds = 6;
    std::atomic<int> played{0};
    std::vector<std::thread> owners;
    for (int t = 0; t < kThreads; ++t) {
        owners.emplace_back([&h, &played, t] {
            for (int i = 0; i < kRounds; ++i) {
                const uint64_t device = kDevice + static_cast<uint64_t>(t * 100 + i);
                auto player =
                    std::make_unique<SessionPlayer>(&h.context, device, PIPE_SOURCE_LOCAL);
                if (player->StartPreview(1) != 0) {
                    return;
                }
                if (!testenv::eventually([&] { return h.traffic.of(device) > 0; }, 20000)) {
                    return;
                }
                player.reset();
                ++played;
            }
        });
    }
    for (std::thread& owner : owners) {
        owner.join();
    }
    EXPECT_EQ(played.load(), kThreads * kRounds);
    EXPECT_TRUE(
        testenv::eventually([&] { return h.traffic.closed.load() == kThreads * kRounds; }, 20000))
        << h.traffic.closed.load();
}

// A talk output deleted by its write thread while the context's thread sends what the engine
// writes into its input: the data out stops its session and waits until the session has let go,
// so its queues, and the input that the engine frees right after, are never touched again.
TEST(ZorvaNetServiceDataOutThreads, TalkOutputDeletedWhileItsSessionSends) {
    RunningContext h;
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        KXPlayerMsgQueue commands;
        KXPlayerMsgQueue replies;
        commands.Init(1, 0, 32, 512);
        replies.Init(1, 0, 32, 512);
        const uint64_t device = kDevice + static_cast<uint64_t>(round);
        auto input = std::make_unique<TrackRing>(1 << 16);
        auto out =
            std::make_unique<ZorvaNetServiceDataOut>(&h.context, std::to_string(device).c_str(),
                                                     "0", ZORVA_PIPE_KIND_TALK, PIPE_SOURCE_LOCAL);
        out->SetQueues(&commands, &replies);
        out->SetInputBuffer(&input->ring);
        out->Open();
        const std::string audio(160, 'a');
        ASSERT_TRUE(testenv::eventually(
            [&] {
                int didWork = 0;
                out->Process(&didWork);
                MBUFFERSYSBufferWrite(audio.data(), 160, &input->ring);
                return h.traffic.of(device) > 0;
            },
            20000));
        out.reset();
        input.reset();
        EXPECT_TRUE(
            testenv::eventually([&] { return h.traffic.closed.load() == round + 1; }, 20000));
    }
}

// A consumer deleted on the "netservice" thread itself (from something the thread calls) must not
// wait for that thread: Detach refuses there at once, while any other thread is answered.
TEST(NetServiceContextThreads, DetachRefusedOnTheServiceThread) {
    struct Probe {
        NetServiceContext* context = nullptr;
        Consumer* consumer = nullptr;
        Traffic traffic;
        std::atomic<int> result{-100};
    };
    Probe probe;
    TestDelegate delegate;
    AnsweringPipes pipes(PIPE_SOURCE_LOCAL);
    delegate.pPipeManager = &pipes;
    NetServiceContext context;
    ASSERT_EQ(context.LoadServiceConfig(&delegate), 0);
    Consumer consumer;
    probe.context = &context;
    probe.consumer = &consumer;
    // The link factory runs on the context's thread.
    context.SetLinkFactory(
        [](ZorvaNetService* owner, int multitrans, int source, ZorvaNetServicePipeRecord* record,
           void* user) {
            auto* p = static_cast<Probe*>(user);
            p->result = p->context->Detach(&p->consumer->events);
            return DeviceLink::make(owner, multitrans, source, record, &p->traffic);
        },
        &probe);
    ASSERT_EQ(context.Start(), 0);
    const ZORVANETWORKPIPEREQUEST request = makeRequest(ZORVA_PIPE_KIND_PREVIEW, PIPE_SOURCE_LOCAL);
    const ZorvaNetServiceLinker linker = consumer.linker();
    ASSERT_GE(context.RegisterSession(&linker, &request), 0);
    consumer.start(request);
    ASSERT_TRUE(testenv::eventually([&] { return probe.result.load() != -100; }, 20000));
    EXPECT_EQ(probe.result.load(), -1);
    // From this thread the request is queued and answered once the session let go.
    consumer.command(NETSERVICE_CMD_STOP);
    ASSERT_EQ(context.Detach(&consumer.events), 0);
    EXPECT_TRUE(testenv::eventually(
        [&] {
            KXWMsgRecord event{};
            return KXWMsgQueueTake(&event.msg, &consumer.events) == 0 &&
                   event.msg.iID == NETSERVICE_EVT_DETACHED;
        },
        20000));
    context.Stop();
    EXPECT_EQ(context.Join(), 0);
    context.Release();
}

}  // namespace
}  // namespace streamtest
