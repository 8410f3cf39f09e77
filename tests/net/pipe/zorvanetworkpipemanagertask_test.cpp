/*
 * Exercises the manager through its public calls and judges it by result records, pipe counts, log
 * lines and what the scripted modules were asked to do. Most tests step the manager on the test's
 * own thread, so time passes for it as the test decides: real milliseconds let connections come
 * up, and clockOffset jumps over reconnect and expiry intervals. A request normally gets a pipe of
 * its own, whose id labels the answers, while P2P pipes belong to a device and are shared by later
 * requests. The script settings have to be in place before the pass that starts an attempt.
 */
#include "net/pipe/zorvanetworkpipemanagertask.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pipe/pipe_fixture.h"
#include "pipe/share_json.h"
#include "support/log_capture.h"
#include "util/base/kxwlog.h"

namespace {

using pipetest::bigEndianAt;
using pipetest::clockOffset;
using pipetest::Device;
using pipetest::int32At;
using pipetest::PipeFixture;
using pipetest::request;

class PipeManager : public PipeFixture {
protected:
    // Returns void because gtest's ASSERT macros need that, so the intervals come back through
    // seen. It is a member to reach the fixture's protected manager and delegate.
    void reconnectWhileFailing(bool waitingRequest, size_t count, std::vector<long long>* seen);
};

// The manager's own lines (module 12) up to the information level.
void logModuleInfo() {
    KXWLogSetModule(1, 12);
    KXWLogSetLevel(3);
}

// An empty set of try types and a null request both get -1 in the caller. No message is queued, so
// later passes find no pipe to make, no result to post and no device to look up.
TEST_F(PipeManager, RequestWithoutTryTypeIsRefusedBeforeTheThread) {
    testenv::LogCapture log;
    delegate.add(Device{1001});
    const ZORVANETWORKPIPEREQUEST r = request(1001, 1, 0);
    EXPECT_EQ(manager->RequestPipe(&r, 0), -1);
    EXPECT_EQ(manager->RequestPipe(nullptr, 0), -1);
    EXPECT_TRUE(
        log.contains("ZorvaNetworkPipeManagerTask:: requset not contain try type failed\n"));
    passes(30);
    EXPECT_EQ(manager->PipeCount(), 0);
    EXPECT_EQ(resultCount(), 0);
    EXPECT_EQ(delegate.recordLookUps, 0);
}

// Posting succeeds with 0 in each case, since the id is checked when the manager handles the
// message. The answer then comes back under the unknown id itself, 77, with no pipe id and no
// payload.
TEST_F(PipeManager, MessagesNamingAnUnknownPipeGetMinus12) {
    const struct {
        const char* name;
        int (*post)(ZorvaNetworkPipeManagerTask*);
    } rows[] = {
        {"release", [](ZorvaNetworkPipeManagerTask* m) { return m->ReleasePipe(77, -1); }},
        {"delete",
         [](ZorvaNetworkPipeManagerTask* m) {
             // This pipe is gone when the lambda returns, before the next pass, so PostPipeEvent
             // has to take the id from it during the call.
             ZORVANETWORKPIPE pipe;
             pipe.iPipeId = 77;
             return m->PostPipeEvent(ZORVA_PIPE_MSG_DELETE, &pipe);
         }},
        {"optimize", [](ZorvaNetworkPipeManagerTask* m) { return m->OptimizePipe(77); }},
        {"close", [](ZorvaNetworkPipeManagerTask* m) { return m->ClosePipe(77); }},
        {"bind", [](ZorvaNetworkPipeManagerTask* m) { return m->BindPipeSession(77, 3); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(row.post(manager.get()), 0);
        KXWMsgRecord result{};
        ASSERT_TRUE(waitResult(77, &result));
        EXPECT_EQ(result.msg.iParam0, ZORVA_PIPE_RESULT_UNKNOWN_PIPE);
        EXPECT_EQ(result.msg.iParam1, 0);
        EXPECT_EQ(result.msg.lParam, 0);
        EXPECT_EQ(result.msg.iDataLen, 0);
    }
}

// Without a device list the request still gets an id, but the manager drops it without an answer.
// An unknown device in an existing list is different: UnknownDeviceFailsTheLocalSource gets a
// failure result.
TEST_F(PipeManager, RequestWithoutDeviceListIsDropped) {
    delegate.add(Device{1001});
    delegate.noList = true;
    const ZORVANETWORKPIPEREQUEST r = request(1001, 1, PIPE_SOURCE_LOCAL | PIPE_SOURCE_RELAY);
    const int id = manager->RequestPipe(&r, 0);
    ASSERT_GE(id, 0);
    passes(100);
    EXPECT_EQ(resultCount(), 0);
    EXPECT_EQ(manager->PipeCount(), 0);
    // Shows that the manager did read the request, so the silence above is a decision and not an
    // unread message.
    EXPECT_GE(delegate.recordLookUps, 1);
}

TEST_F(PipeManager, LanSourceCarriesAddressAndPort) {
    delegate.add(Device{1001});
    const ZORVANETWORKPIPEREQUEST r = request(1001, 1, PIPE_SOURCE_LOCAL);
    const int id = manager->RequestPipe(&r, 5);
    ASSERT_GE(id, 0);
    KXWMsgRecord result{};
    ASSERT_TRUE(waitResult(id, &result));
    EXPECT_EQ(result.msg.iParam0, 0);
    EXPECT_EQ(result.msg.iParam1, PIPE_SOURCE_LOCAL);
    // lParam names the pipe that serves the request, here the request's own, and not the 5 passed
    // to RequestPipe.
    EXPECT_EQ(result.msg.lParam, id);
    const std::string address = "192.0.2.7";
    ASSERT_EQ(result.msg.iDataLen, static_cast<int>(address.size()) + 9);
    EXPECT_EQ(std::string(result.data), address);
    EXPECT_EQ(bigEndianAt(result, static_cast<int>(address.size()) + 1), 8000u);
    EXPECT_EQ(bigEndianAt(result, static_cast<int>(address.size()) + 5), 0u);
}

TEST_F(PipeManager, UnknownDeviceFailsTheLocalSource) {
    const ZORVANETWORKPIPEREQUEST r = request(4242, 1, PIPE_SOURCE_LOCAL);
    const int id = manager->RequestPipe(&r, 0);
    KXWMsgRecord result{};
    ASSERT_TRUE(waitResult(id, &result));
    // The look-up returns -1 for 4242, and that counts as a failure of the local source, with no
    // address in the payload.
    EXPECT_EQ(result.msg.iParam0, ZORVA_PIPE_RESULT_LOCAL_FAILED);
    EXPECT_EQ(result.msg.iParam1, PIPE_SOURCE_LOCAL);
    EXPECT_EQ(result.msg.iDataLen, 0);
}

TEST_F(PipeManager, RelayResultFollowsTheLocalOneUnderTheSameId) {
    delegate.add(Device{1001});
    const ZORVANETWORKPIPEREQUEST r = request(1001, 1, PIPE_SOURCE_LOCAL | PIPE_SOURCE_RELAY);
    const int id = manager->RequestPipe(&r, 0);
    std::vector<KXWMsgRecord> results(2);
    ASSERT_TRUE(waitResult(id, &results[0]));
    ASSERT_TRUE(waitResult(id, &results[1]));
    int local = 0;
    int relay = 0;
    // Sorted by source, so the test holds whichever of the two answers comes first.
    for (const KXWMsgRecord& result : results) {
        EXPECT_EQ(result.msg.iParam0, 0);
        if (result.msg.iParam1 == PIPE_SOURCE_LOCAL) {
            ++local;
            continue;
        }
        ++relay;
        EXPECT_EQ(result.msg.iParam1, PIPE_SOURCE_RELAY);
        EXPECT_STREQ(result.data, "127.0.0.1");
        ASSERT_EQ(result.msg.iDataLen, 10 + 8 + 200);
        const uint32_t port = bigEndianAt(result, 10);
        // The port differs from run to run, so the test checks its range, which spans 32768
        // values.
        EXPECT_GE(port, 25175u);
        EXPECT_LE(port, 57942u);
        // The statistics block: error class 0, no P2P failures.
        EXPECT_EQ(int32At(result, 18 + 68), 0);
        EXPECT_EQ(int32At(result, 18 + 164), 0);
    }
    EXPECT_EQ(local, 1);
    EXPECT_EQ(relay, 1);
}

// The script settings change before each request, so the same device fails with a new status in
// every round. A relay failure is answered twice: first with the error and its statistics, then
// with the deletion of the pipe.
TEST_F(PipeManager, FailedRelayCarriesStatisticsThenReleasesThePipe) {
    const struct {
        int status;
        int errorClass;
    } rows[] = {{2010, 1}, {2014, -1}, {2031, 1}, {2005, -1}};
    delegate.add(Device{1001});
    for (const auto& row : rows) {
        SCOPED_TRACE(row.status);
        p2ptest::relayScript().failStatus = row.status;
        p2ptest::relayScript().failSub = 3;
        p2ptest::relayScript().readyAtStart = false;
        const ZORVANETWORKPIPEREQUEST r = request(1001, 1, PIPE_SOURCE_RELAY);
        const int id = manager->RequestPipe(&r, 0);
        KXWMsgRecord result{};
        ASSERT_TRUE(waitResult(id, &result));
        // Status and sub code share one number: 2010 with 3 gives -(2010 * 1048576 + 3) =
        // -2107637763. A status of 2048 would no longer fit in 32 bits, and the largest one here
        // is 2031.
        EXPECT_EQ(result.msg.iParam0, -(row.status * (1 << 20) + 3));
        EXPECT_EQ(result.msg.iParam1, PIPE_SOURCE_RELAY);
        ASSERT_EQ(result.msg.iDataLen, 200);  // no address
        // With no address in front, the statistics block starts at 0 and the error class sits at
        // 68 instead of 86.
        EXPECT_EQ(int32At(result, 68), row.errorClass);
        EXPECT_EQ(int32At(result, 164), 0);
        // No source left: the pipe releases itself and reports its deletion.
        ASSERT_TRUE(waitResult(id, &result));
        EXPECT_EQ(result.msg.iParam0, ZORVA_PIPE_RESULT_DELETED);
        EXPECT_EQ(result.msg.iDataLen, 0);
        // Waited for, so the test does not depend on the pipe leaving the count in the same pass
        // that posts its deletion.
        EXPECT_TRUE(stepUntil([&] { return manager->PipeCount() == 0; }));
    }
}

// The rows sit on both sides of places where the class changes: 2014 gives -1, 2015 gives 1 and
// 2016 gives -1 again; 2029 gives 0 and 2030 gives 1; 2032 gives 1 and 2033 gives -1. Neighbouring
// codes can't be folded into one range.
TEST_F(PipeManager, ErrorClassesOfStatusCodes) {
    const struct {
        int status;
        int expected;
    } rows[] = {{0, 0},     {2029, 0},  {2030, 1},  {2032, 1},  {2033, -1}, {2007, 1},
                {2027, 1},  {2014, -1}, {2016, -1}, {2020, -1}, {2022, -1}, {2024, -1},
                {2026, -1}, {2006, -1}, {2028, -1}, {2015, 1},  {1, -1}};
    for (const auto& row : rows) {
        EXPECT_EQ(ZorvaNetworkPipeManagerTask::ErrorClass(row.status), row.expected) << row.status;
    }
}

// The kinds 1, 2 and 3 map to stream types 0, 1 and 2, and the rows with kinds 4, 6, 7 and 8 all
// give 3. "2.0" in the device's list wins wherever it stands and sets protocol 1 with version 4;
// "1.3", "1.2" and "1.0" give protocol 0 with 3, 2 and 1.
TEST_F(PipeManager, RelayConnectInfoFollowsTheRequest) {
    const struct {
        int kind;
        int streamType;
        std::vector<std::string> relayVersions;
        int protocol;
        int relayVersion;
    } rows[] = {
        {1, 0, {"1.2"}, 0, 2},        {2, 1, {"2.0"}, 1, 4}, {3, 2, {"1.3", "2.0"}, 1, 4},
        {4, 3, {"1.3"}, 0, 3},        {6, 3, {"1.0"}, 0, 1}, {7, 3, {"1.2"}, 0, 2},
        {8, 3, {"2.0", "1.0"}, 1, 4},
    };
    int64_t device = 2000;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.kind);
        // A new device per row, starting at 2001, so no version list or pipe of an earlier row can
        // play a part.
        Device d{++device};
        d.relayVersions = row.relayVersions;
        delegate.add(d);
        ZORVANETWORKPIPEREQUEST r = request(device, row.kind, PIPE_SOURCE_RELAY);
        r.aiChannels[0] = 1;
        r.aiChannels[1] = 2;
        r.aiChannels[2] = 3;
        r.ucChannelCount = 3;
        // The counted types are joined bit by bit: 0x1 | 0x4 = 0x5. Taking in the third would give
        // 0x105, and mixing in the interval 0x7005.
        r.auiTypes[0] = 0x1;
        r.auiTypes[1] = 0x4;
        r.auiTypes[2] = 0x100;  // beyond the count: not part of the type
        r.ucTypeCount = 2;
        r.iInterval = 0x7000;  // never mixed into the type
        std::snprintf(r.szFileID, sizeof(r.szFileID), "file-9");
        const int id = manager->RequestPipe(&r, 0);
        KXWMsgRecord result{};
        ASSERT_TRUE(waitResult(id, &result));
        EXPECT_EQ(result.msg.iParam0, 0);
        const p2p_mw_desc desc = p2ptest::relayScript().desc();
        EXPECT_EQ(desc.streamType, row.streamType);
        EXPECT_EQ(desc.protocol, row.protocol);
        EXPECT_EQ(desc.relayVersion, row.relayVersion);
        if (row.relayVersion != 1) {  // the first relay version takes neither
            EXPECT_EQ(desc.channels, "1,2,3");
            EXPECT_EQ(desc.type, 0x5);
        }
        // The single channel id is the first entry of the list.
        EXPECT_EQ(desc.channelId, 1);
        EXPECT_EQ(desc.fileId, "file-9");
        EXPECT_EQ(desc.deviceId, std::to_string(device));
        EXPECT_EQ(desc.userName, "user@example");
        EXPECT_EQ(desc.streamToken, "STREAM-TOKEN");
        EXPECT_EQ(desc.boundary, "--client-stream-boundary--");
        ASSERT_EQ(manager->ReleasePipe(id, -1), 0);
        ASSERT_TRUE(waitResult(id, &result));
        EXPECT_EQ(result.msg.iParam0, ZORVA_PIPE_RESULT_DELETED);
    }
}

// The second argument picks the list: 0 for P2P, 1 for relay. The same text may map differently,
// as "1.0" gives 2 for P2P and 1 for relay. P2P "3.0" gives 4, like "2.0", and empty lists give 2
// and 1.
TEST_F(PipeManager, PipeVersionIdsFromTheTreeEntry) {
    const struct {
        std::vector<std::string> p2p;
        std::vector<std::string> relay;
        int p2pId;
        int relayId;
    } rows[] = {
        {{"2.0"}, {"1.3", "2.0"}, 4, 4}, {{"1.1"}, {"1.3"}, 3, 3}, {{"1.0"}, {"1.2"}, 2, 2},
        {{"3.0"}, {"1.0"}, 4, 1},        {{}, {}, 2, 1},
    };
    int64_t device = 3000;
    for (const auto& row : rows) {
        Device d{++device};
        d.p2pVersions = row.p2p;
        d.relayVersions = row.relay;
        delegate.add(d);
        EXPECT_EQ(manager->GetPipeVersionId(device, 0), row.p2pId) << device;
        EXPECT_EQ(manager->GetPipeVersionId(device, 1), row.relayId) << device;
    }
    // A device that is not in the table gets 3 for both, which differs from the 2 and 1 of a known
    // device with empty lists.
    EXPECT_EQ(manager->GetPipeVersionId(99999, 0), 3);
    EXPECT_EQ(manager->GetPipeVersionId(99999, 1), 3);
}

TEST_F(PipeManager, ConnectedP2PPipeAnswersALiveRequestAtOnce) {
    testenv::LogCapture log;
    logModuleInfo();
    delegate.add(Device{1001});
    // The first P2P request makes the device's P2P pipes; they connect on their own.
    const ZORVANETWORKPIPEREQUEST r = request(1001, 1, PIPE_SOURCE_P2P);
    const int first = manager->RequestPipe(&r, 2);
    KXWMsgRecord result{};
    ASSERT_TRUE(waitResult(first, &result));
    EXPECT_EQ(result.msg.iParam0, ZORVA_PIPE_RESULT_NOT_STARTED);  // the request pipe tries nothing
    // The device has the download capability, so a live request makes a download pipe as well. The
    // request's own pipe is not part of the P2P count of 2.
    EXPECT_EQ(manager->CountPipes(1001, ZORVA_PIPE_KIND_P2P_LIVE), 1);
    EXPECT_EQ(manager->CountPipes(1001, ZORVA_PIPE_KIND_P2P_DOWNLOAD), 1);
    EXPECT_EQ(manager->P2PPipeCount(), 2);
    ASSERT_TRUE(stepUntil([&] { return p2ptest::script().created.load() == 2; }));
    // Two created modules show just that both attempts began; the extra passes give the
    // connections time to come up before the second request looks for one.
    passes(300);
    const int second = manager->RequestPipe(&r, 2);
    ASSERT_TRUE(waitResult(second, &result));
    EXPECT_EQ(result.msg.iParam0, 0);
    EXPECT_EQ(result.msg.iParam1, PIPE_SOURCE_P2P);
    EXPECT_GE(result.msg.lParam, 0);
    // The answer arrives under the second request's id, but lParam names the shared P2P pipe that
    // serves it. A later release of the session has to use that id.
    EXPECT_NE(result.msg.lParam, second);
    EXPECT_STREQ(result.data, "127.0.0.1");
    EXPECT_EQ(result.msg.iDataLen, 10 + 8 + 200);
    EXPECT_TRUE(log.contains("Return p2p directly when requesting pipe"));
}

TEST_F(PipeManager, P2PPipeTakesOverARelayServedLiveRequest) {
    delegate.add(Device{1001});
    p2ptest::script().failStatus = 2010;
    p2ptest::script().readyAtStart = false;
    // Makes the P2P pipe with no request behind it. Waiting for a destroyed module makes sure that
    // its first attempt is over before the relay request is posted.
    ASSERT_EQ(manager->AddReusedPipe(1001, 1), 0);
    ASSERT_TRUE(stepUntil([&] { return p2ptest::script().destroyed.load() >= 1; }));
    // The P2P pipe failed and waits to reconnect; a live request is served by the relay.
    const ZORVANETWORKPIPEREQUEST r = request(1001, 1, PIPE_SOURCE_RELAY);
    const int id = manager->RequestPipe(&r, 0);
    KXWMsgRecord result{};
    ASSERT_TRUE(waitResult(id, &result));
    EXPECT_EQ(result.msg.iParam0, 0);
    EXPECT_EQ(result.msg.iParam1, PIPE_SOURCE_RELAY);
    // P2P now works; moving the clock past the reconnect interval lets the pipe connect.
    p2ptest::script().failStatus = 0;
    p2ptest::script().readyAtStart = true;
    // 60 seconds lie beyond the longest reconnect interval, 30 seconds, so the pipe is due
    // whatever interval it has reached.
    clockOffset() += 60000;
    // A second answer under the same request id announces the change of source, and lParam now
    // names the P2P pipe instead of the request's own.
    ASSERT_TRUE(waitResult(id, &result));
    EXPECT_EQ(result.msg.iParam0, 0);
    EXPECT_EQ(result.msg.iParam1, PIPE_SOURCE_P2P);
    EXPECT_NE(result.msg.lParam, id);
    EXPECT_GE(result.msg.lParam, 0);
    EXPECT_EQ(bigEndianAt(result, 14), 0u);  // extra value
}

// The intervals the log reports while P2P keeps failing, one per reconnect.
std::vector<long long> reconnectIntervals(const std::string& text) {
    std::vector<long long> next;
    const std::string marker = "next reconnect time: ";
    size_t at = 0;
    while ((at = text.find(marker, at)) != std::string::npos) {
        // Moving past the marker keeps the next search from finding it again; the number is then
        // read from this spot up to its first character that is no digit.
        at += marker.size();
        next.push_back(std::atoll(text.c_str() + at));
    }
    return next;
}

// Lets P2P fail again and again and returns the reconnect intervals the log reported. With a
// relay-served request waiting, the intervals stop growing sooner.
void PipeManager::reconnectWhileFailing(bool waitingRequest, size_t count,
                                        std::vector<long long>* seen) {
    testenv::LogCapture log;
    logModuleInfo();
    const int64_t device = 5001;
    delegate.add(Device{device});
    p2ptest::script().failStatus = 2010;
    p2ptest::script().readyAtStart = false;
    // This variable hides the helper function of the same name, which is why the call below is
    // written pipetest::request.
    int request = -1;
    // Placed before the P2P pipe exists, so the relay has already served the request when P2P
    // starts to fail.
    if (waitingRequest) {
        const ZORVANETWORKPIPEREQUEST r = pipetest::request(device, 1, PIPE_SOURCE_RELAY);
        request = manager->RequestPipe(&r, 0);
        KXWMsgRecord result{};
        ASSERT_TRUE(waitResult(request, &result));
        ASSERT_EQ(result.msg.iParam0, 0);
        ASSERT_EQ(result.msg.iParam1, PIPE_SOURCE_RELAY);
    }
    ASSERT_EQ(manager->AddReusedPipe(device, 1), 0);
    long long interval = 0;  // the one the clock was last moved by
    for (size_t i = 0; i < count; ++i) {
        // The pipe counts its idle time from the pass that handles the failed attempt, which a
        // loaded machine may run only after the clock was moved: then the clock moves again.
        auto lastMove = std::chrono::steady_clock::now();
        ASSERT_TRUE(stepUntil([&] {
            if (reconnectIntervals(log.text()).size() > i) {
                return true;
            }
            // The first round has moved no clock yet, so interval is 0 and there is nothing to
            // repeat. Later, the 200 ms of real time keep the clock from jumping on every pass.
            if (interval > 0 &&
                std::chrono::steady_clock::now() - lastMove > std::chrono::milliseconds(200)) {
                clockOffset() += interval * 1000;
                lastMove = std::chrono::steady_clock::now();
            }
            return false;
        })) << i;
        // The attempt after reconnect i is the (i + 2)-th: let it fail, let the pipe go idle,
        // then move the clock to the end of the interval.
        const int attempts = static_cast<int>(i) + 2;
        ASSERT_TRUE(stepUntil([&] {
            // Equal counts mean that the latest attempt has begun and its module is already freed,
            // so it has failed and no other one is running.
            return p2ptest::script().created.load() == attempts &&
                   p2ptest::script().destroyed.load() == attempts;
        })) << i;
        passes(5);
        interval = reconnectIntervals(log.text())[i];
        // The log gives seconds and the clock counts milliseconds: a logged 4 moves it by 4000.
        clockOffset() += interval * 1000;
    }
    *seen = reconnectIntervals(log.text());
    // Cuts off an interval logged beyond the wanted number. It can't pad the list, because each
    // round waited until its own entry was there.
    seen->resize(count);
    if (request >= 0) {
        manager->ReleasePipe(request, -1);
    }
}

TEST_F(PipeManager, ReconnectIntervalsGrowToTheirCapsAlone) {
    // The interval doubles from 2 up to 16; the next step would be 32 and is held at 30.
    const std::vector<long long> expected = {2, 4, 8, 16, 30, 30};
    std::vector<long long> seen;
    // An ASSERT that fails in the helper leaves just the helper, so this macro is needed to stop
    // the test before it compares a list that was not filled.
    ASSERT_NO_FATAL_FAILURE(reconnectWhileFailing(false, expected.size(), &seen));
    EXPECT_EQ(seen, expected);
}

TEST_F(PipeManager, ReconnectIntervalsCapSoonerWithARelayServedRequestWaiting) {
    // The same doubling, but 8 is already cut to 5, so a request served by the relay gets its
    // chance to move to P2P sooner.
    const std::vector<long long> expected = {2, 4, 5, 5, 5, 5};
    std::vector<long long> seen;
    ASSERT_NO_FATAL_FAILURE(reconnectWhileFailing(true, expected.size(), &seen));
    EXPECT_EQ(seen, expected);
}

TEST_F(PipeManager, RedundantUnboundTwinDeletesItselfAfterFiveMinutes) {
    testenv::LogCapture log;
    logModuleInfo();
    delegate.add(Device{1001});
    // The first download request makes the device's P2P pipes, which connect ...
    const ZORVANETWORKPIPEREQUEST r = request(1001, 4, PIPE_SOURCE_P2P);
    KXWMsgRecord result{};
    ASSERT_TRUE(waitResult(manager->RequestPipe(&r, 4), &result));
    ASSERT_TRUE(stepUntil([&] { return p2ptest::script().created.load() == 2; }));
    passes(300);
    // ... the second is bound to the connected class 1 pipe ...
    ASSERT_TRUE(waitResult(manager->RequestPipe(&r, 4), &result));
    ASSERT_EQ(result.msg.iParam1, PIPE_SOURCE_P2P);
    // The id of the P2P pipe, not of the request. It is needed below to take the session off that
    // pipe.
    const int boundId = static_cast<int>(result.msg.lParam);
    // ... so a reused pipe is a second one; released, the first becomes its unbound twin.
    ASSERT_EQ(manager->AddReusedPipe(1001, 4), 0);
    ASSERT_TRUE(
        stepUntil([&] { return manager->CountPipes(1001, ZORVA_PIPE_KIND_P2P_DOWNLOAD) == 2; }));
    // The third module is the twin's: the live pipe and the first download pipe account for the
    // other two.
    ASSERT_TRUE(stepUntil([&] { return p2ptest::script().created.load() == 3; }));
    passes(300);
    // Releasing a P2P pipe unbinds it but does not delete it, as the count of 2 further down
    // shows. From here both download pipes are unbound and one is redundant.
    ASSERT_EQ(manager->ReleasePipe(boundId, -1), 0);
    passes(100);
    // 290 seconds stay short of the 300 second limit, with room for the real time the passes take.
    // The further 20 below make 310 and cross it.
    clockOffset() += 290 * 1000;
    passes(50);
    EXPECT_FALSE(log.contains("will delete self when it is expired"));
    EXPECT_EQ(manager->CountPipes(1001, ZORVA_PIPE_KIND_P2P_DOWNLOAD), 2);
    clockOffset() += 20 * 1000;
    ASSERT_TRUE(
        stepUntil([&] { return manager->CountPipes(1001, ZORVA_PIPE_KIND_P2P_DOWNLOAD) == 1; }));
    // Gives the remaining pipe time to go as well, if it wrongly would. With its twin gone it is
    // no longer redundant, so it has to stay.
    passes(200);
    // One twin went; the other stays as the device's download pipe.
    EXPECT_EQ(manager->CountPipes(1001, ZORVA_PIPE_KIND_P2P_DOWNLOAD), 1);
    EXPECT_TRUE(log.contains("will delete self when it is expired"));
    EXPECT_EQ(manager->CountPipes(1001, ZORVA_PIPE_KIND_P2P_LIVE), 1);
}

TEST_F(PipeManager, HundredFirstP2PPipeEvictsTheLeastRecentlyUsed) {
    testenv::LogCapture log;
    for (int i = 0; i < 101; ++i) {
        Device d{10000 + i};
        // Without the download capability a device gets one P2P pipe instead of two, so 100
        // devices fill the limit of 100 exactly.
        d.download = 0;  // class 0 pipes only
        delegate.add(d);
    }
    for (int i = 0; i < 100; ++i) {
        clockOffset() += 10;  // distinct last-use stamps
        ASSERT_EQ(manager->AddReusedPipe(10000 + i, 1), 0);
        // One pass per device creates its pipe under its own clock value, which makes device 10000
        // the least recently used.
        manager->Run();
    }
    // Connected, unbound and idle: every pipe could make room.
    ASSERT_TRUE(stepUntil(
        [&] { return manager->P2PPipeCount() == 100 && p2ptest::script().created.load() == 100; },
        30000));
    passes(300);
    ASSERT_EQ(manager->AddReusedPipe(10100, 1), 0);
    ASSERT_TRUE(stepUntil([&] { return manager->CountPipes(10100, 0) == 1; }));
    // The total stays at the limit: one pipe went and one came. Device 10001, the next oldest,
    // keeps its pipe, so no more than needed was evicted.
    EXPECT_EQ(manager->P2PPipeCount(), 100);
    EXPECT_EQ(manager->CountPipes(10000, 0), 0);  // the oldest made room
    EXPECT_EQ(manager->CountPipes(10001, 0), 1);
    EXPECT_FALSE(log.contains("Init pipe failed"));
}

// The counterpart of the eviction test: a pipe bound to a session may not make room, so with 100
// bound pipes the new one is refused and the count stays at 100.
TEST_F(PipeManager, HundredFirstP2PPipeFailsWhenEveryPipeIsBound) {
    testenv::LogCapture log;
    for (int i = 0; i < 101; ++i) {
        Device d{20000 + i};
        d.download = 0;
        delegate.add(d);
    }
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(manager->AddReusedPipe(20000 + i, 1), 0);
        manager->Run();
    }
    ASSERT_TRUE(stepUntil(
        [&] { return manager->P2PPipeCount() == 100 && p2ptest::script().created.load() == 100; },
        30000));
    passes(300);
    // A live request of each device binds its connected pipe to the request's session.
    for (int i = 0; i < 100; ++i) {
        const ZORVANETWORKPIPEREQUEST r = request(20000 + i, 1, PIPE_SOURCE_P2P);
        KXWMsgRecord result{};
        ASSERT_TRUE(waitResult(manager->RequestPipe(&r, i), &result));
        // Being served by P2P shows that the device's pipe was connected and is now bound. A
        // single pipe left unbound could be evicted and would defeat the test.
        ASSERT_EQ(result.msg.iParam1, PIPE_SOURCE_P2P) << i;
    }
    ASSERT_EQ(manager->AddReusedPipe(20100, 1), 0);
    // AddReusedPipe returned 0 because it just posts a message, so the later refusal shows in the
    // log and not in a return value.
    ASSERT_TRUE(stepUntil([&] { return log.contains("Init pipe failed, iType: 0\n"); }));
    EXPECT_EQ(manager->CountPipes(20100, 0), 0);
    EXPECT_EQ(manager->P2PPipeCount(), 100);
}

// Takes the refresh through its cases in turn: private server signed in, cloud alone signed in, a
// device removed from the list, and signed out of both.
TEST_F(PipeManager, DeviceRefreshFollowsTheSignInState) {
    testenv::LogCapture log;
    logModuleInfo();
    delegate.add(Device{1001});
    delegate.add(Device{1002});
    privateComm->SetLoggedIn(1);
    ASSERT_EQ(manager->RefreshDevices(), 0);
    passes(50);
    EXPECT_EQ(manager->PipeCount(), 0);  // the private server is signed in: nothing changes
    privateComm->SetLoggedIn(0);
    ASSERT_EQ(manager->RefreshDevices(), 0);
    // Two devices with a live and a download pipe each make 4.
    ASSERT_TRUE(stepUntil([&] { return manager->P2PPipeCount() == 4; }));
    EXPECT_TRUE(log.contains("Add 4 Pipes in online mode"));
    // A device gone from the list loses its pipes.
    delegate.clear();
    delegate.add(Device{1001});
    ASSERT_EQ(manager->RefreshDevices(), 0);
    ASSERT_TRUE(stepUntil([&] { return manager->P2PPipeCount() == 2; }));
    EXPECT_EQ(manager->CountPipes(1002, 0), 0);
    // Signed out of the cloud: every pipe goes.
    const ZORVANETWORKPIPEREQUEST r = request(1001, 1, PIPE_SOURCE_LOCAL);
    // Adds a request pipe to the two P2P pipes of device 1001, which makes the 3 pipes of the log
    // line below. It also shows that signing out reaches pipes that serve a request.
    const int id = manager->RequestPipe(&r, 0);
    KXWMsgRecord result{};
    ASSERT_TRUE(waitResult(id, &result));
    cloud->SetLoggedIn(0);
    ASSERT_EQ(manager->RefreshDevices(), 0);
    // The requester is told of the deletion under its own id although it never released the pipe.
    ASSERT_TRUE(waitResult(id, &result));
    EXPECT_EQ(result.msg.iParam0, ZORVA_PIPE_RESULT_DELETED);
    ASSERT_TRUE(stepUntil([&] { return manager->PipeCount() == 0; }));
    EXPECT_TRUE(log.contains("Delete 3 Pipes when logout"));
}

TEST_F(PipeManager, QuitReportsEveryPipeThenEnds) {
    delegate.add(Device{1001});
    std::vector<int> ids;
    for (int i = 0; i < 3; ++i) {
        const ZORVANETWORKPIPEREQUEST r = request(1001, 1, PIPE_SOURCE_LOCAL);
        ids.push_back(manager->RequestPipe(&r, i));
        KXWMsgRecord result{};
        ASSERT_TRUE(waitResult(ids.back(), &result));
    }
    // The pipes were made by stepping on this thread; from here the manager's thread runs the
    // passes, and the test must not call Run until Join has returned.
    ASSERT_EQ(manager->Start(), 0);
    EXPECT_EQ(manager->Quit(), 0);
    for (int id : ids) {
        KXWMsgRecord result{};
        // Waits without stepping, because the manager's thread posts these deletions.
        ASSERT_TRUE(waitResult(id, &result, 1000, false)) << id;
        EXPECT_EQ(result.msg.iParam0, ZORVA_PIPE_RESULT_DELETED);
    }
    EXPECT_EQ(manager->Join(), 0);
    // -1 tells a caller that steps the manager itself that it has ended.
    EXPECT_EQ(manager->Run(), -1);
    EXPECT_EQ(manager->PipeCount(), 0);
}

TEST_F(PipeManager, QuitWithoutPipesEndsAfterOnePass) {
    ASSERT_EQ(manager->Start(), 0);
    EXPECT_EQ(manager->Quit(), 0);
    EXPECT_EQ(manager->Join(), 0);
    EXPECT_EQ(manager->Run(), -1);
    // With no pipe to report, the manager ends without posting anything.
    EXPECT_EQ(resultCount(), 0);
}

TEST_F(PipeManager, SecretsStayOutOfTheLog) {
    testenv::LogCapture log;
    KXWLogSetModule(1, 12);
    // A higher level than the other tests use, so that more of the manager's lines are searched.
    KXWLogSetLevel(5);
    delegate.add(Device{1001});
    const ZORVANETWORKPIPEREQUEST r =
        request(1001, 1, PIPE_SOURCE_LOCAL | PIPE_SOURCE_RELAY | PIPE_SOURCE_P2P);
    const int id = manager->RequestPipe(&r, 0);
    KXWMsgRecord result{};
    // Two waits for the local and the relay answer. The passes that follow give the device's P2P
    // pipes time to connect and log too.
    ASSERT_TRUE(waitResult(id, &result));
    ASSERT_TRUE(waitResult(id, &result));
    passes(200);
    const std::string text = log.text();
    // An empty log would pass the search below without proving anything.
    EXPECT_FALSE(text.empty());
    for (const char* secret : {"STREAM-TOKEN", "ACCOUNT-TOKEN", "device-secret"}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    }
}

// The requester may go as soon as RequestPipe returns: the relay attempt, made later on the
// manager's side, still sends the share JSON it gave, the first time when the relay fails and
// again on the retry of the same request; every copy made for the message and the pipe is freed
// once the pipes are gone.
TEST_F(PipeManager, ShareJsonOutlivesTheRequester) {
    // Installed before the first share JSON is made, so the requester's blocks and the manager's
    // copies are both counted.
    sharetest::JsonBlockCount blocks;
    delegate.add(Device{1001});
    const struct {
        const char* what;
        int status;  // of the relay attempt; 0 serves it
    } rows[] = {{"relay fails", 2010}, {"retry served", 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Differs from row to row, so a description left over from the failed attempt can't pass
        // for that of the retry.
        const std::string shareId = std::string("share-") + row.what;
        p2ptest::relayScript().failStatus = row.status;
        p2ptest::relayScript().failSub = 3;
        p2ptest::relayScript().readyAtStart = row.status == 0;
        ZORVANETWORKPIPEREQUEST r = request(1001, 1, PIPE_SOURCE_RELAY);
        auto requester = std::make_unique<sharetest::ShareJson>(shareId);
        ASSERT_TRUE(requester->valid());
        requester->fill(&r);
        const int id = manager->RequestPipe(&r, 0);
        ASSERT_GE(id, 0);
        requester.reset();  // gone before the manager has read the request
        KXWMsgRecord result{};
        ASSERT_TRUE(waitResult(id, &result));
        EXPECT_EQ(result.msg.iParam1, PIPE_SOURCE_RELAY);
        EXPECT_EQ(result.msg.iParam0, row.status == 0 ? 0 : -(row.status * (1 << 20) + 3));
        const p2p_mw_desc desc = p2ptest::relayScript().desc();
        EXPECT_EQ(desc.shareFlag, 1);
        EXPECT_EQ(desc.shareId, shareId);
        EXPECT_EQ(desc.shareList, sharetest::ShareJson::listText(shareId));
        EXPECT_EQ(desc.shareInfo, sharetest::ShareJson::infoText(shareId));
        if (row.status == 0) {
            ASSERT_EQ(manager->ReleasePipe(id, -1), 0);
        }  // a failed relay leaves no source: the pipe releases itself
        ASSERT_TRUE(waitResult(id, &result));
        EXPECT_EQ(result.msg.iParam0, ZORVA_PIPE_RESULT_DELETED);
        ASSERT_TRUE(stepUntil([&] { return manager->PipeCount() == 0; }));
    }
    // The manager is still alive here, so the copies have to be freed along with their messages
    // and pipes and may not wait for the manager's own end.
    EXPECT_EQ(blocks.live(), 0);
}

// A request that never becomes a pipe frees the copies its message holds all the same: the
// device list is not there yet, or the manager quits (and goes) before it reads the message.
TEST_F(PipeManager, UnservedRequestsFreeTheirShareJson) {
    sharetest::JsonBlockCount blocks;
    delegate.add(Device{1001});
    const struct {
        const char* what;
        bool quit;  // last: the manager goes
    } rows[] = {{"no device list", false}, {"quit first", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // The list is missing just in the first row. In the second it is there, so nothing but the
        // quit keeps the request from being served.
        delegate.noList = !row.quit;
        ZORVANETWORKPIPEREQUEST r = request(1001, 1, PIPE_SOURCE_RELAY | PIPE_SOURCE_LOCAL);
        {
            const sharetest::ShareJson requester("share-1");
            ASSERT_TRUE(requester.valid());
            requester.fill(&r);
            ASSERT_GE(manager->RequestPipe(&r, 0), 0);
        }
        if (row.quit) {
            EXPECT_EQ(manager->Quit(), 0);
            // No pass has run since the request was posted, so its message is still unread, and
            // destroying the manager has to free the copies in it. TearDown then finds no manager
            // and skips its part.
            manager.reset();
        } else {
            passes(30);
            EXPECT_EQ(resultCount(), 0);
            EXPECT_EQ(manager->PipeCount(), 0);
        }
        EXPECT_EQ(blocks.live(), 0);
    }
}

}  // namespace
