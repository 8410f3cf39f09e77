#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "comm/engine/exec_fixture.h"
#include "util/container/mbuffersys.h"

using commtest::EngineContext;
using commtest::ResultLog;

namespace {

constexpr int kStream = KXWCOMM_PROTOCOL_SYSBUFFER | KXWCOMM_PROTOCOL_SEQ_ENVELOPE;
constexpr int kDeviceHttp = KXWCOMM_PROTOCOL_DEVICE | KXWCOMM_PROTOCOL_HTTP;

// The stream service's side of the in-process link: it takes framed requests from the request
// ring and writes replies into the reply ring.
class StreamService {
public:
    explicit StreamService(int requestRingSize = 2 * KXWCOMM_WIRE_BUFFER_SIZE) {
        MBUFFERSYSBufferInit(nullptr, 0, 0, requestRingSize, &request_);
        MBUFFERSYSBufferInit(nullptr, 0, 0, 2 * KXWCOMM_WIRE_BUFFER_SIZE, &reply_);
        MBUFFERSYSBufferInit(nullptr, 0, 0, 4096, &push_);
        link = KXWStreamLink{0, -1, &reply_, &request_, &push_};
    }
    ~StreamService() {
        MBUFFERSYSBufferReset(1, &request_);
        MBUFFERSYSBufferReset(1, &reply_);
        MBUFFERSYSBufferReset(1, &push_);
    }
    // One framed request: the 4-byte big-endian comm id, the text and its zero.
    bool take(int* commId, std::string* text) {
        uint32_t id = 0;
        if (MBUFFERSYSBufferDataSize(&request_) < 5 || MBUFFERSYSBufferReadU32BE(&id, &request_)) {
            return false;
        }
        *commId = static_cast<int>(id);
        text->clear();
        uint8_t byte = 0;
        while (MBUFFERSYSBufferReadU8(&byte, &request_) == 0 && byte != 0) {
            text->push_back(static_cast<char>(byte));
        }
        return byte == 0;
    }
    int pending() const { return MBUFFERSYSBufferDataSize(&request_); }
    void answer(int seq, const std::string& params) {
        const std::string text = "{\"seq\":" + std::to_string(seq) + ",\"params\":" + params + "}";
        ASSERT_EQ(MBUFFERSYSBufferWrite(text.data(), static_cast<int32_t>(text.size()), &reply_),
                  0);
    }

    KXWStreamLink link{};

private:
    MBUFFERSYS request_{};
    MBUFFERSYS reply_{};
    MBUFFERSYS push_{};
};

struct StreamContext {
    explicit StreamContext(int requestRingSize = 2 * KXWCOMM_WIRE_BUFFER_SIZE,
                           const std::vector<std::string>& schema = commtest::execDeviceSchema())
        : ctx(schema, kStream, 1), service(requestRingSize) {
        ctx.comm->SetStreamBuffers(&service.link);
    }
    // A "do" request of the system comm carrying the note.
    int submit(const char* note, int timeout = 5000) {
        const int id = KXWCOMMUNICATION::GenCommID();
        EXPECT_EQ(ctx.comm->SetStringValue(id, note, "note", "system"), 0);
        EXPECT_EQ(ctx.comm->CallCommand(5, "note", timeout, nullptr, "system", id), id);
        return id;
    }
    void passes(int n) {
        for (int i = 0; i < n; ++i) {
            ctx.comm->ExecuteMethods();
        }
        results.drain(&ctx.queue);
    }
    EngineContext ctx;
    StreamService service;
    ResultLog results;
};

}  // namespace

// A serial stream context sends one framed request at a time, each in the seq envelope, and
// files the reply's values under the comm id with one result.
TEST(MethodExecStream, FramedRequestsOneAtATime) {
    StreamContext s;
    const int first = s.submit("alpha");
    const int second = s.submit("beta");
    s.passes(3);
    int id = 0;
    std::string text;
    ASSERT_TRUE(s.service.take(&id, &text));
    EXPECT_EQ(id, first);
    EXPECT_TRUE(
        commtest::sameJson(text, "{\"type\":\"request\",\"seq\":" + std::to_string(first) +
                                     ",\"params\":{\"method\":\"do\",\"note\":\"alpha\"}}"));
    // The second waits for the first reply.
    EXPECT_EQ(s.service.pending(), 0);
    s.service.answer(first, R"({"error_code":0,"level":"42"})");
    s.passes(5);
    EXPECT_EQ(s.results.count(first), 1);
    EXPECT_EQ(s.results.first(first).iParam0, 0);
    EXPECT_EQ(s.results.first(first).iParam1, 0);
    int level = 0;
    EXPECT_EQ(s.ctx.comm->GetIntValue(&level, "level", first, "system"), 0);
    EXPECT_EQ(level, 42);
    ASSERT_TRUE(s.service.take(&id, &text));
    EXPECT_EQ(id, second);
    s.service.answer(second, R"({"error_code":-7,"level":"1"})");
    s.passes(3);
    EXPECT_EQ(s.results.first(second).iParam0, 0);
    EXPECT_EQ(s.results.first(second).iParam1, -7);
    EXPECT_EQ(s.results.total(), 2);
    EXPECT_EQ(s.ctx.comm->IsIdle(), 1);
}

// A reply with another seq is ignored: the method keeps waiting and takes the right reply, or
// ends with -2 once its timeout has passed (measured on the injected clock).
TEST(MethodExecStream, OtherSeqIgnoredUntilTimeout) {
    for (const bool rightReplyLater : {true, false}) {
        SCOPED_TRACE(rightReplyLater ? "right reply later" : "no right reply");
        commtest::FakeMonotonicClock clock;
        StreamContext s;
        const int id = s.submit("x", 5000);
        s.passes(2);
        int sent = 0;
        std::string text;
        ASSERT_TRUE(s.service.take(&sent, &text));
        s.service.answer(id + 1000, R"({"error_code":0,"level":"5"})");
        s.passes(5);
        EXPECT_EQ(s.results.total(), 0);
        clock.advance(4000);
        s.passes(2);
        EXPECT_EQ(s.results.total(), 0);
        if (rightReplyLater) {
            s.service.answer(id, R"({"error_code":0,"level":"6"})");
            s.passes(3);
            EXPECT_EQ(s.results.first(id).iParam0, 0);
            int level = 0;
            EXPECT_EQ(s.ctx.comm->GetIntValue(&level, "level", id, "system"), 0);
            EXPECT_EQ(level, 6);
        } else {
            clock.advance(2000);
            s.passes(2);
            EXPECT_EQ(s.results.first(id).iParam0, -2);
        }
        EXPECT_EQ(s.results.count(id), 1);
    }
}

// A request ring without room for the frame holds the request back and ends it with -2 after
// the method's timeout; nothing half-written reaches the ring.
TEST(MethodExecStream, SendWaitsForRoomThenTimesOut) {
    commtest::FakeMonotonicClock clock;
    StreamContext s(32);
    const int id = s.submit("a text longer than the ring can hold", 2000);
    s.passes(5);
    EXPECT_EQ(s.results.total(), 0);
    clock.advance(1500);
    s.passes(2);
    EXPECT_EQ(s.results.total(), 0);
    clock.advance(1000);
    s.passes(2);
    EXPECT_EQ(s.results.count(id), 1);
    EXPECT_EQ(s.results.first(id).iParam0, -2);
    EXPECT_EQ(s.service.pending(), 0);
}

// A serial context honours cancellation: the method being answered and a queued one end with
// -3, the late reply of the cancelled one is not taken for the next request.
TEST(MethodExecStream, SerialCancel) {
    StreamContext s;
    const int running = s.submit("one");
    const int queued = s.submit("two");
    const int next = s.submit("three");
    s.passes(2);
    int id = 0;
    std::string text;
    ASSERT_TRUE(s.service.take(&id, &text));
    ASSERT_EQ(id, running);
    EXPECT_EQ(s.ctx.comm->CancelMethod(running), 0);
    EXPECT_EQ(s.ctx.comm->CancelMethod(queued), 0);
    s.passes(2);
    EXPECT_EQ(s.results.first(running).iParam0, -3);
    EXPECT_EQ(s.results.first(queued).iParam0, -3);
    ASSERT_TRUE(s.service.take(&id, &text));
    EXPECT_EQ(id, next);
    EXPECT_EQ(text.find("two"), std::string::npos);
    s.service.answer(running, R"({"error_code":0,"level":"1"})");
    s.passes(3);
    EXPECT_EQ(s.results.count(next), 0);
    s.service.answer(next, R"({"error_code":0,"level":"3"})");
    s.passes(3);
    EXPECT_EQ(s.results.first(next).iParam0, 0);
    EXPECT_EQ(s.results.count(running), 1);
    EXPECT_EQ(s.results.count(queued), 1);
    EXPECT_EQ(s.results.total(), 3);
}

// A request whose JSON reaches 64 KiB ends with (id, -1, 0) and sends nothing, not even the
// request before it again.
TEST(MethodExecStream, OversizedRequestSendsNothing) {
    StreamContext s;
    const int small = s.submit("small");
    s.passes(2);
    int id = 0;
    std::string text;
    ASSERT_TRUE(s.service.take(&id, &text));
    s.service.answer(small, R"({"error_code":0})");
    s.passes(3);
    ASSERT_EQ(s.results.first(small).iParam0, 0);

    const int big = KXWCOMMUNICATION::GenCommID();
    const std::string element(16, 'x');
    for (int i = 0; i < 5000; ++i) {
        ASSERT_EQ(s.ctx.comm->SetStringArrayValue(big, element.c_str(), i, "tags", "system"), 0);
    }
    ASSERT_EQ(s.ctx.comm->CallCommand(5, "tags", 5000, nullptr, "system", big), big);
    s.passes(3);
    EXPECT_EQ(s.results.count(big), 1);
    EXPECT_EQ(s.results.first(big).iParam0, -1);
    EXPECT_EQ(s.results.first(big).iParam1, 0);
    EXPECT_EQ(s.service.pending(), 0);
}

// A reply that is not JSON ends with -1; a reply status of -40401 posts (id, 0, -40401) and
// drops the session token.
TEST(MethodExecStream, ReplyOutcomes) {
    StreamContext s;
    s.ctx.comm->SetToken("session");
    s.ctx.comm->SetLoggedIn(1);
    const int bad = s.submit("bad");
    s.passes(2);
    int id = 0;
    std::string text;
    ASSERT_TRUE(s.service.take(&id, &text));
    const char junk[] = "this is not json";
    // Written raw: the service answered garbage.
    MBUFFERSYS* reply = s.service.link.pReplyRing;
    ASSERT_EQ(MBUFFERSYSBufferWrite(junk, sizeof(junk) - 1, reply), 0);
    s.passes(3);
    EXPECT_EQ(s.results.first(bad).iParam0, -1);
    EXPECT_EQ(s.results.first(bad).iParam1, 0);

    const int unauth = s.submit("who");
    s.passes(2);
    ASSERT_TRUE(s.service.take(&id, &text));
    s.service.answer(unauth, R"({"error_code":-40401})");
    s.passes(3);
    EXPECT_EQ(s.results.first(unauth).iParam0, 0);
    EXPECT_EQ(s.results.first(unauth).iParam1, -40401);
    char token[KXWCOMM_TOKEN_SIZE] = "x";
    EXPECT_EQ(s.ctx.comm->GetToken(token), 0);
    EXPECT_STREQ(token, "");
    EXPECT_EQ(s.ctx.comm->IsLoggedIn(), 0);
}

// Descriptor failures post nothing; a push method is left to the push sweep: it borrows no
// pool client, sends nothing and posts nothing here.
TEST(MethodExecResults, NoResultForDescriptorFailuresAndPushMethods) {
    EngineContext ctx(commtest::engineCloudSchema(),
                      KXWCOMM_PROTOCOL_CLOUD | KXWCOMM_PROTOCOL_HTTPS);
    ResultLog results;
    const int id = KXWCOMMUNICATION::GenCommID();
    EXPECT_EQ(ctx.comm->CallCommand(0, "nokey", 1000, nullptr, "login", id), -1);
    const int push = ctx.comm->CallPushMethod("", 1000, nullptr, "heartbeat", -1);
    ASSERT_GT(push, 0);
    for (int i = 0; i < 20; ++i) {
        ctx.comm->ExecuteMethods();
    }
    results.drain(&ctx.queue);
    EXPECT_EQ(results.total(), 0);
    CommMethod* method = ctx.method(push);
    ASSERT_NE(method, nullptr);
    EXPECT_EQ(method->iStatus, KXWCOMM_METHOD_STATUS_SUBMITTED);
    EXPECT_EQ(method->pHttpClient, nullptr);
    ctx.comm->Lock();
    EXPECT_EQ(ctx.comm->m_pCurrentMethod, method);
    ctx.comm->Unlock();
}

// A client that cannot be set up ends the method with -2 when it reports its timeout and -5
// otherwise; nothing is sent and an HTTPS "logout" also drops the session.
TEST(MethodExecResults, ClientInitFailure) {
    struct Case {
        int initResult;
        int posted;
    };
    const Case cases[] = {{KXNET_TIMEOUT, -2}, {KXNET_FAILURE, -5}, {KXNET_STARTUP_FAILED, -5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.initResult);
        commtest::fakeTransportInitResult() = c.initResult;
        EngineContext ctx(commtest::engineCloudSchema(), KXWCOMM_PROTOCOL_CLOUD);
        ASSERT_EQ(ctx.comm->m_clientPool.InitWithOps(CLIENT_POOL_TYPE_HTTPS, 10,
                                                     commtest::fakeClientOps()),
                  0);
        ctx.comm->SetProtocol(KXWCOMM_PROTOCOL_CLOUD | KXWCOMM_PROTOCOL_HTTPS, 0);
        ctx.comm->SetToken("cloudtok");
        ctx.comm->SetLoggedIn(1);
        const int id = ctx.comm->CallCommand(0, "", 1000, nullptr, "logout", -1);
        ASSERT_GT(id, 0);
        ResultLog results;
        ASSERT_TRUE(commtest::runPasses({ctx.comm.get()}, [&] {
            results.drain(&ctx.queue);
            return results.total() > 0;
        }));
        EXPECT_EQ(results.count(id), 1);
        EXPECT_EQ(results.first(id).iParam0, c.posted);
        EXPECT_EQ(ctx.comm->IsLoggedIn(), 0);
        EXPECT_EQ(ctx.comm->m_clientPool.HasFree(), 1);
    }
    commtest::fakeTransportInitResult() = 0;
    // The real client refuses a host name it cannot hold.
    const std::string longHost(200, 'h');
    EngineContext ctx(commtest::execDeviceSchema(), kDeviceHttp, 1, longHost.c_str(), 80);
    const int id = ctx.comm->CallCommand(5, "note", 1000, nullptr, "system", -1);
    ResultLog results;
    ASSERT_TRUE(commtest::runPasses({ctx.comm.get()}, [&] {
        results.drain(&ctx.queue);
        return results.total() > 0;
    }));
    EXPECT_EQ(results.first(id).iParam0, -5);
}

// Peer records: one per comm id; the address and the success text update it separately; with
// every record taken the one updated longest ago is reused.
TEST(MethodExecResults, PeerRecords) {
    commtest::FakeMonotonicClock clock;
    EngineContext ctx(commtest::execDeviceSchema(), kDeviceHttp, 1);
    KXWCOMMUNICATION& comm = *ctx.comm;
    EXPECT_EQ(comm.SetPeerRecord(1, "10.0.0.1", nullptr), 0);
    EXPECT_EQ(comm.SetPeerRecord(1, nullptr, "saved"), 0);
    char text[KXWCOMM_MESSAGE_SIZE];
    char ip[KXWCOMM_PEER_IP_SIZE];
    EXPECT_EQ(comm.GetSuccessMessage(1, text, ip), 0);
    EXPECT_STREQ(text, "saved");
    EXPECT_STREQ(ip, "10.0.0.1");
    for (int id = 100; id < 100 + KXWCOMM_PEER_RECORDS; ++id) {
        clock.advance(10);
        ASSERT_EQ(comm.SetPeerRecord(id, "10.0.0.2", nullptr), 0);
    }
    // Refresh the oldest, so the second oldest goes.
    clock.advance(10);
    EXPECT_EQ(comm.SetPeerRecord(100, "10.0.0.3", nullptr), 0);
    clock.advance(10);
    EXPECT_EQ(comm.SetPeerRecord(500, "10.0.0.4", nullptr), 0);
    EXPECT_EQ(comm.GetSuccessMessage(101, text, ip), -1);
    EXPECT_EQ(comm.GetSuccessMessage(100, text, ip), 0);
    EXPECT_STREQ(ip, "10.0.0.3");
    EXPECT_EQ(comm.GetSuccessMessage(500, text, ip), 0);
    EXPECT_STREQ(ip, "10.0.0.4");
    EXPECT_STREQ(text, "");
}

// A "getmediadata" reply starts the media-data download: the reply's result is 0 and its
// announced size is taken by the engine; a context given no data ring and no data connection
// ends the download at once with -2 and is idle again.
TEST(MethodExecStream, MediaDataReplyStartsTheDownload) {
    const std::vector<std::string> schema = {
        "start comm 1 4 2 4",      "getmediadata 2",   "end comm",
        "start comm getmediadata", "rem_size 3 l - -", "end comm",
    };
    StreamContext s(2 * KXWCOMM_WIRE_BUFFER_SIZE, schema);
    EXPECT_NE(s.ctx.comm->m_iDataState, KXWCOMM_DATA_STATE_RECEIVING);
    const int id = s.ctx.comm->CallCommand(5, "rem_size", 5000, nullptr, "getmediadata", -1);
    ASSERT_GT(id, 0);
    s.passes(2);
    int sent = 0;
    std::string text;
    ASSERT_TRUE(s.service.take(&sent, &text));
    s.service.answer(id, R"({"error_code":0,"rem_size":"5000"})");
    s.passes(3);
    s.results.drain(&s.ctx.queue);
    ASSERT_EQ(s.results.count(id), 2);
    EXPECT_EQ(s.results.all(id)[0].iParam0, 0);
    EXPECT_EQ(s.results.all(id)[1].iParam0, -2);
    EXPECT_EQ(s.ctx.comm->m_iDataExpectedSize, 5000);
    int64_t size = 0;
    EXPECT_EQ(s.ctx.comm->GetLongValue(&size, "rem_size", id, "getmediadata"), -1);
    EXPECT_EQ(s.ctx.comm->m_iDataState, KXWCOMM_DATA_STATE_IDLE);
}
