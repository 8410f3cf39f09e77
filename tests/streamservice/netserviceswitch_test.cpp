// The relay-to-p2p switch: the context moves a relay preview onto a p2p instance, the twin holds
// its data until enough is buffered, and commands and failures during the switch.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "link_fixture.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "streamservice/netservicecontext.h"

namespace streamtest {
namespace {

struct SwitchHarness {
    SwitchHarness() {
        delegate.pPipeManager = &pipes;
        EXPECT_EQ(context.LoadServiceConfig(&delegate), 0);
        context.SetLinkFactory(&SwitchHarness::makeLink, this);
    }
    static ZorvaNetServiceLinkBase* makeLink(ZorvaNetService* owner, int multitrans, int source,
                                             ZorvaNetServicePipeRecord*, void*) {
        return new ScriptedLink(owner, source, multitrans, nullptr);
    }
    ScriptedLink* linkOf(int index) {
        ZorvaNetService* s = context.InstanceAt(index);
        return s != nullptr ? static_cast<ScriptedLink*>(s->GetLink()) : nullptr;
    }
    // A consumer of `type` whose instance runs over relay (table entry `entry`).
    void openOverRelay(Consumer* c, int type, int entry = 0) {
        const ZORVANETWORKPIPEREQUEST r = makeRequest(type, PIPE_SOURCE_RELAY | PIPE_SOURCE_P2P);
        const ZorvaNetServiceLinker l = c->linker();
        ASSERT_GE(context.RegisterSession(&l, &r), 0);
        context.Step();
        c->start(r);
        context.Step();
        ZorvaNetService* relay = context.InstanceAt(entry);
        ASSERT_NE(relay, nullptr);
        pipes.post(relay->GetPipeId(), 0, PIPE_SOURCE_RELAY, 7 + 10 * entry, "127.0.0.1", 5000);
        for (int i = 0; i < 4; ++i) {
            context.Step();
        }
        ASSERT_NE(linkOf(entry), nullptr);
        ASSERT_EQ(linkOf(entry)->GetSource(), PIPE_SOURCE_RELAY);
    }
    void p2pReady() {
        pipes.post(context.InstanceAt(0)->GetPipeId(), 0, PIPE_SOURCE_P2P, 8, "127.0.0.1", 6000);
        context.Step();
    }

    TestDelegate delegate;
    PipeDouble pipes;
    NetServiceContext context;
};

// A p2p result for a relay preview makes a p2p instance on that pipe with a twin of the session
// that feeds the same consumer; a stop during the switch goes to the twin and ends the relay
// instance.
TEST(NetServiceRelaySwitch, TwinOnAP2PInstanceAndAStopDuringTheSwitch) {
    SwitchHarness h;
    Consumer c;
    h.openOverRelay(&c, ZORVA_PIPE_KIND_PREVIEW);
    h.p2pReady();
    ZorvaNetService* relay = h.context.InstanceAt(0);
    ZorvaNetService* p2p = h.context.InstanceAt(1);
    ASSERT_NE(p2p, nullptr);
    ASSERT_NE(h.linkOf(1), nullptr);
    EXPECT_EQ(h.linkOf(1)->GetSource(), PIPE_SOURCE_P2P);
    EXPECT_EQ(h.pipes.bound.back(), std::make_pair(8, p2p->GetInstanceNumber()));
    EXPECT_EQ(relay->GetSession(0).iRelaySwitchState, 1);
    EXPECT_EQ(p2p->GetSession(0).iRelaySwitchState, 2);
    EXPECT_EQ(p2p->GetSession(0).linkers[0].pDataRing, &c.ring);
    c.drain();
    c.command(NETSERVICE_CMD_STOP);
    h.context.Step();  // the relay instance hands the stop over and ends
    EXPECT_EQ(h.context.InstanceAt(0), nullptr);
    EXPECT_EQ(p2p->GetSession(0).iRelaySwitchState, 0);
    EXPECT_EQ(p2p->GetSession(0).pPartner, nullptr);
    EXPECT_EQ(KXWMsgQueueCount(&c.commands), 0);  // the twin took it
    EXPECT_EQ(h.pipes.closed.size(), 1u);
}

// The twin's start fails: the consumer, still playing over relay, gets no error; the twin's
// slot is freed and the relay session waits 5 s before it tries again.
TEST(NetServiceRelaySwitch, TwinStartFailureLeavesRelayPlaying) {
    SwitchHarness h;
    Consumer c;
    h.openOverRelay(&c, ZORVA_PIPE_KIND_PREVIEW);
    h.p2pReady();
    ZorvaNetService* p2p = h.context.InstanceAt(1);
    ASSERT_NE(p2p, nullptr);
    ASSERT_TRUE(testenv::eventually([&] {
        h.context.Step();
        return !h.linkOf(1)->sent.empty();
    }));
    c.drain();
    const std::string& start = h.linkOf(1)->sent.front();
    const std::string text = R"({"type":"response","seq":)" +
                             std::to_string(Harness::seqOf(start)) +
                             R"(,"params":{"error_code":-52405}})";
    ASSERT_EQ(MBUFFERSYSBufferWrite(text.data(), static_cast<int32_t>(text.size()),
                                    p2p->GetResponseRing()),
              0);
    for (int i = 0; i < 4; ++i) {
        h.context.Step();
    }
    EXPECT_TRUE(only(c.drain(), NETSERVICE_EVT_ERROR).empty());
    EXPECT_EQ(p2p->InUseCount(), 0);
    ASSERT_NE(h.context.InstanceAt(0), nullptr);
    const ZorvaNetServiceSession& relaySession = h.context.InstanceAt(0)->GetSession(0);
    EXPECT_EQ(relaySession.bInUse, 1);
    EXPECT_EQ(relaySession.iRelaySwitchState, 3);
    EXPECT_EQ(relaySession.pPartner, nullptr);
    EXPECT_GE(relaySession.llSwitchRetryTime, KXWTime() + 4);
    EXPECT_TRUE(h.pipes.closed.empty());
}

// Downloads never switch: the p2p result is only logged.
TEST(NetServiceRelaySwitch, DownloadsDoNotSwitch) {
    SwitchHarness h;
    Consumer c;
    h.openOverRelay(&c, ZORVA_PIPE_KIND_DOWNLOAD);
    h.p2pReady();
    h.context.Step();
    EXPECT_EQ(h.context.InstanceAt(1), nullptr);
    EXPECT_EQ(h.context.InstanceAt(0)->GetSession(0).iRelaySwitchState, 0);
}

// A broken p2p side gives the relay session back: it carries on over relay.
TEST(NetServiceRelaySwitch, BrokenP2PLeavesRelayPlaying) {
    SwitchHarness h;
    Consumer c;
    h.openOverRelay(&c, ZORVA_PIPE_KIND_PREVIEW);
    h.p2pReady();
    ASSERT_NE(h.linkOf(1), nullptr);
    h.linkOf(1)->ioError = -15;
    h.context.Step();
    EXPECT_EQ(h.context.InstanceAt(1), nullptr);
    ASSERT_NE(h.context.InstanceAt(0), nullptr);
    EXPECT_EQ(h.context.InstanceAt(0)->GetSession(0).iRelaySwitchState, 0);
    EXPECT_EQ(h.context.InstanceAt(0)->GetSession(0).pPartner, nullptr);
    EXPECT_TRUE(only(c.drain(), NETSERVICE_EVT_ERROR).empty());
}

// Nine relay previews of one device and one p2p result: the p2p instance takes eight twins and
// is full; the ninth relay session goes to state 3 due at once, so it tries again on the same
// pass, finds no instance with room and asks the pipe manager for another pipe (retry in 5 s).
// When that retry comes with the same free instance number, a second p2p instance (number 1)
// takes its twin.
TEST(NetServiceRelaySwitch, FullTargetRetriesOnTheNextPass) {
    testenv::LogCapture log;
    KXWLogSetLevel(5);
    KXWLogSetModule(1, 12);
    SwitchHarness h;
    std::vector<std::unique_ptr<Consumer>> consumers;
    for (int i = 0; i < NETSERVICE_SESSIONS + 1; ++i) {
        consumers.push_back(std::make_unique<Consumer>());
        h.openOverRelay(consumers.back().get(), ZORVA_PIPE_KIND_PREVIEW, i);
    }
    const int last = NETSERVICE_SESSIONS;
    h.p2pReady();
    ZorvaNetService* p2p = h.context.InstanceAt(last + 1);
    ASSERT_NE(p2p, nullptr);
    EXPECT_EQ(p2p->InUseCount(), NETSERVICE_SESSIONS);
    for (int i = 0; i < last; ++i) {
        EXPECT_EQ(h.context.InstanceAt(i)->GetSession(0).iRelaySwitchState, 1) << i;
    }
    const ZorvaNetServiceSession& ninth = h.context.InstanceAt(last)->GetSession(0);
    EXPECT_TRUE(log.contains("session full, wait timeout 0, try to find next service"));
    EXPECT_TRUE(log.contains("relay switch retry wait timeout, try switch"));
    EXPECT_TRUE(log.contains("notify create new pipe"));
    ASSERT_EQ(h.pipes.reused.size(), 1u);
    EXPECT_EQ(h.pipes.reused[0], std::make_pair(kDevice, 1));
    EXPECT_EQ(ninth.iRelaySwitchState, 3);
    EXPECT_EQ(ninth.iRememberedInstance, 1);
    EXPECT_GE(ninth.llSwitchRetryTime, KXWTime() + 4);
    // Not due yet: nothing happens on later passes.
    h.context.Step();
    EXPECT_EQ(h.pipes.reused.size(), 1u);
    EXPECT_EQ(h.context.InstanceAt(last + 2), nullptr);

    // Due again before the pipe manager has answered: this session holds no p2p pipe of its
    // own, so no instance without a link is left behind and it waits another 5 s.
    h.context.InstanceAt(last)->SessionAt(0)->llSwitchRetryTime = 0;
    h.context.Step();
    EXPECT_EQ(h.context.InstanceAt(last + 2), nullptr);
    EXPECT_EQ(ninth.iRelaySwitchState, 3);
    EXPECT_GE(ninth.llSwitchRetryTime, KXWTime() + 4);

    // The reused pipe arrives as a further p2p result of the ninth relay instance: a second p2p
    // instance (number 1, the free one remembered) on that pipe takes its twin.
    h.pipes.post(h.context.InstanceAt(last)->GetPipeId(), 0, PIPE_SOURCE_P2P, 99, "127.0.0.1",
                 6001);
    h.context.Step();
    ZorvaNetService* second = h.context.InstanceAt(last + 2);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->GetInstanceNumber(), 1);
    ASSERT_NE(h.linkOf(last + 2), nullptr);
    EXPECT_EQ(h.linkOf(last + 2)->GetSource(), PIPE_SOURCE_P2P);
    EXPECT_EQ(h.pipes.bound.back(), std::make_pair(99, 1));
    EXPECT_EQ(second->InUseCount(), 1);
    EXPECT_EQ(second->GetSession(0).iRelaySwitchState, 2);
    EXPECT_EQ(second->GetSession(0).linkers[0].pDataRing, &consumers[last]->ring);
    EXPECT_EQ(ninth.iRelaySwitchState, 1);
    EXPECT_EQ(h.pipes.reused.size(), 1u);
}

// The twin holds what arrives below 40,960 buffered bytes and switches at 40,960: the relay
// session is finished and the consumer gets NETSERVICE_EVT_SOURCE (1, 2).
TEST(NetServiceRelaySwitch, TwinHoldsUntilEnoughDataIsBuffered) {
    LinkUnit u(1);
    ZorvaNetServiceSession relaySession;
    ZorvaNetServiceSession* twin = u.h.service->SessionAt(u.slot);
    twin->iRelaySwitchState = 2;
    twin->pPartner = &relaySession;
    relaySession.pPartner = twin;
    relaySession.iRelaySwitchState = 1;
    EXPECT_TRUE(u.link->HoldForSwitch(u.slot, 40959));
    EXPECT_EQ(twin->iRelaySwitchState, 2);
    EXPECT_TRUE(u.consumer.drain().empty());
    EXPECT_FALSE(u.link->HoldForSwitch(u.slot, 40960));
    EXPECT_EQ(twin->iRelaySwitchState, 0);
    EXPECT_EQ(relaySession.iRelaySwitchState, 4);
    const auto sources = only(u.consumer.drain(), NETSERVICE_EVT_SOURCE);
    ASSERT_EQ(sources.size(), 1u);
    EXPECT_EQ(sources[0].msg.iParam0, 1);
    EXPECT_EQ(sources[0].msg.iParam1, PIPE_SOURCE_P2P);
}

// A p2p result that comes before any relay pipe starts the switch too: the session, still
// waiting for its relay link, gets a twin on a p2p instance whose start request goes out, and
// the twin's successful reply finishes the switch and ends the relay instance.
TEST(NetServiceRelaySwitch, P2PResultBeforeAnyRelayLinkStartsTheTwin) {
    SwitchHarness h;
    Consumer c;
    const ZORVANETWORKPIPEREQUEST r =
        makeRequest(ZORVA_PIPE_KIND_PREVIEW, PIPE_SOURCE_RELAY | PIPE_SOURCE_P2P);
    const ZorvaNetServiceLinker l = c.linker();
    ASSERT_GE(h.context.RegisterSession(&l, &r), 0);
    h.context.Step();
    c.start(r);
    h.context.Step();
    ZorvaNetService* relay = h.context.InstanceAt(0);
    ASSERT_NE(relay, nullptr);
    ASSERT_EQ(relay->GetLink(), nullptr);
    h.pipes.post(relay->GetPipeId(), 0, PIPE_SOURCE_P2P, 8, "127.0.0.1", 6000);
    h.context.Step();
    ZorvaNetService* p2p = h.context.InstanceAt(1);
    ASSERT_NE(p2p, nullptr);
    ASSERT_NE(h.linkOf(1), nullptr);
    EXPECT_EQ(h.linkOf(1)->GetSource(), PIPE_SOURCE_P2P);
    EXPECT_EQ(relay->GetLink(), nullptr);
    ASSERT_EQ(p2p->InUseCount(), 1);
    EXPECT_EQ(relay->GetSession(0).iRelaySwitchState, 1);
    EXPECT_EQ(p2p->GetSession(0).iRelaySwitchState, 2);
    EXPECT_EQ(p2p->GetSession(0).linkers[0].pDataRing, &c.ring);
    ASSERT_TRUE(testenv::eventually([&] {
        h.context.Step();
        return !h.linkOf(1)->sent.empty();
    }));
    const std::string& start = h.linkOf(1)->sent.front();
    EXPECT_NE(start.find("preview"), std::string::npos) << start;
    const std::string text = R"({"type":"response","seq":)" +
                             std::to_string(Harness::seqOf(start)) +
                             R"(,"params":{"error_code":0,"session_id":5}})";
    ASSERT_EQ(MBUFFERSYSBufferWrite(text.data(), static_cast<int32_t>(text.size()),
                                    p2p->GetResponseRing()),
              0);
    ASSERT_TRUE(testenv::eventually([&] {
        h.context.Step();
        return h.context.InstanceAt(0) == nullptr;
    }));
    EXPECT_EQ(p2p->GetSession(0).iRelaySwitchState, 0);
    EXPECT_EQ(p2p->GetSession(0).pPartner, nullptr);
    EXPECT_FALSE(only(c.drain(), NETSERVICE_EVT_STARTED).empty());
}
}  // namespace
}  // namespace streamtest
