// The multitrans data source driven as the engine's read thread drives it: session events on
// its reply queue, play controls through the base operations, and what it sends and moves.

#include "streamservice/zorvanetservicedatasource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "streamservice/netservicecontext.h"
#include "streamservice/zorvanetservicedataout.h"
#include "service_fixture.h"
#include "source_fixture.h"

namespace streamtest {
namespace {

std::unique_ptr<ZorvaNetServiceDataSource> makeSource(NetServiceContext* context = nullptr,
                                                      int mode = ZORVA_PIPE_KIND_PREVIEW) {
    return std::make_unique<ZorvaNetServiceDataSource>(context, "1001", "77", mode,
                                                       PIPE_SOURCE_RELAY | PIPE_SOURCE_P2P);
}

int step(KXPlayerDataSource* source) {
    int didWork = 0;
    return source->Process(&didWork);
}

// A started source: the start step is taken (result 8, connection state 2).
void startSource(ZorvaNetServiceDataSource* source) {
    source->Start(-1, -1, 0, 0, nullptr, 0);
    ASSERT_EQ(step(source), kKXSourceTextAndValue);
    ASSERT_EQ(source->GetEventValue(), ZORVA_SOURCE_CONNECTING);
    takeAll(source->GetCommandQueue());
}

// The content type of the stream gives the media kind and codec.
TEST(ZorvaNetServiceDataSource, ContentTypeGivesMediaKind) {
    struct Row {
        const char* text;
        int32_t kind;
        int32_t codec;
    };
    const Row rows[] = {
        {"image/avc", 3, 100}, {"image/hevc", 3, 101}, {"image/jpeg", 3, 102},
        {"video/rtp", 5, -1},  {"video/mp2t", 1, -1},  {"image/avc2", 1, -1},
        {"", 1, -1},
    };
    for (const Row& row : rows) {
        auto source = makeSource();
        postEvent(source->GetReplyQueue(), NETSERVICE_EVT_NOTICE, NETSERVICE_NOTICE_CONTENT_TYPE, 0,
                  std::string(row.text) + '\0');
        EXPECT_EQ(step(source.get()), kKXSourceMediaKnown) << row.text;
        EXPECT_EQ(source->mediaType, row.kind) << row.text;
        EXPECT_EQ(source->videoCodec, row.codec) << row.text;
    }
}

// The session's error codes as the source and the data out report them (they differ on 401).
TEST(ZorvaNetServiceDataSource, SessionErrorTable) {
    struct Row {
        int code;
        int status;
        int sub;
        int source;
        int out;
    };
    const Row rows[] = {
        {-4, 0, 0, -6, -6},         {-3, 0, 0, -3, -3},         {-2, 401, 0, -6, -1},
        {-2, 404, 0, -4, -4},       {-2, 429, 0, -8, -8},       {-2, 503, 1, -1025, -1025},
        {-2, 503, 4, -1028, -1028}, {-2, 503, 7, -1031, -1031}, {-2, 503, 9, -7, -7},
        {-2, 503, 0, -7, -7},       {-2, 500, 0, -1, -1},       {-9, 0, 0, -9, -9},
        {0, 0, 0, -1, -1},          {3, 0, 0, -1, -1},
    };
    for (const Row& row : rows) {
        const std::string payload =
            be32(static_cast<uint32_t>(row.status)) + be32(static_cast<uint32_t>(row.sub));
        auto source = makeSource();
        postEvent(source->GetReplyQueue(), NETSERVICE_EVT_ERROR, row.code, 0, payload);
        EXPECT_EQ(step(source.get()), row.source) << row.code << " " << row.status;
        EXPECT_EQ(source->GetState(), KX_SOURCE_CLOSE);
        EXPECT_EQ(source->IsErrorLatched(), 1);

        ZorvaNetServiceDataOut out(nullptr, "1001", "0", ZORVA_PIPE_KIND_TALK, 1);
        KXPlayerMsgQueue replies;
        replies.Init(1, 0, 32, 512);
        out.SetQueues(nullptr, &replies);
        postEvent(out.GetReplyQueue(), NETSERVICE_EVT_ERROR, row.code, 0, payload);
        int didWork = 0;
        EXPECT_EQ(out.Process(&didWork), 2);
        KXPlayerMsg posted;
        ASSERT_EQ(replies.Take(&posted), 0);
        EXPECT_EQ(posted.id, 13u);
        EXPECT_EQ(posted.param, 2);
        EXPECT_EQ(posted.type, row.out) << row.code << " " << row.status;
    }
    // A -2 without its status words is an unknown failure.
    EXPECT_EQ(ZorvaNetServiceMapSessionError(-2, "\x01\x93", 2, -6), -1);
}

// Notices become engine event 16 with the table's sub-code; the content of kinds 3-11 is kept.
TEST(ZorvaNetServiceDataSource, NoticesBecomeEvent16) {
    struct Row {
        int kind;
        int subCode;  // -1: not forwarded
        int32_t type;
    };
    const Row rows[] = {{1, 11, 0}, {3, 3, 0},   {4, 12, 0},  {5, 13, 0}, {6, 16, 0},  {7, 17, 0},
                        {8, 20, 0}, {10, 21, 1}, {11, 25, 0}, {9, -1, 0}, {12, -1, 0}, {0, -1, 0}};
    for (const Row& row : rows) {
        auto source = makeSource();
        postEvent(source->GetReplyQueue(), NETSERVICE_EVT_NOTICE, row.kind, 0, "\x00\x00\x00\x05",
                  0);
        const int result = step(source.get());
        if (row.subCode < 0) {
            EXPECT_EQ(result, 0) << row.kind;
            continue;
        }
        EXPECT_EQ(result, kKXSourceMessage) << row.kind;
        EXPECT_EQ(source->message.id, ZORVA_ENGINE_NOTIFY);
        EXPECT_EQ(source->message.param, row.subCode);
        EXPECT_EQ(source->message.type, row.type);
    }
    // Kind 4 keeps its payload.
    auto source = makeSource();
    postEvent(source->GetReplyQueue(), NETSERVICE_EVT_NOTICE, 4, 0, be32(0xA1B2C3D4));
    ASSERT_EQ(step(source.get()), kKXSourceMessage);
    ASSERT_EQ(source->message.length, 4);
    EXPECT_EQ(source->message.payload[0], 0xA1);
    EXPECT_EQ(source->message.payload[3], 0xD4);
}

// A quality change on a byte stream writes two null packets only where 376 bytes fit; on a
// framed RTP stream the 8-byte marker goes into both tracks.
TEST(ZorvaNetServiceDataSource, QualityChangeMarkers) {
    for (int32_t free : {375, 376}) {
        auto source = makeSource();
        TrackRing track(free);
        attach(source.get(), 0, &track);
        source->mediaType = kKXMediaTs;
        postEvent(source->GetReplyQueue(), NETSERVICE_EVT_QUALITY_CHANGED, 2);
        EXPECT_EQ(step(source.get()), kKXSourceMessage);
        EXPECT_EQ(source->message.id, ZORVA_SOURCE_MSG_CHANGE_QUALITY);
        EXPECT_EQ(source->message.param, 2);
        const std::string written = track.drain();
        if (free == 375) {
            EXPECT_TRUE(written.empty());
            continue;
        }
        std::string packet(188, '\xFF');
        packet.replace(0, 5, "\x47\x1F\xFF\x10\xF0", 5);
        EXPECT_EQ(written, packet + packet);
    }
    for (int32_t free : {7, 8}) {
        auto source = makeSource();
        TrackRing main(free);
        TrackRing other(100);
        attach(source.get(), 0, &main);
        attach(source.get(), 1, &other, 1);
        source->mediaType = kKXMediaRtpFrames;
        postEvent(source->GetReplyQueue(), NETSERVICE_EVT_QUALITY_CHANGED, 1);
        EXPECT_EQ(step(source.get()), kKXSourceMessage);
        const std::string marker("\x40\x03\x00\x00\x40\x1F\x00\x00", 8);
        EXPECT_EQ(main.drain(), free == 8 ? marker : "");
        EXPECT_EQ(other.drain(), free == 8 ? marker : "");
    }
}

// Start registers and sends the request (result 8, state 2); the first bytes report state 3;
// steps move at most 40,960 bytes into both tracks; after the end the drained source returns 2
// and goes to state 0.
TEST(ZorvaNetServiceDataSource, StartMoveAndDrain) {
    auto source = makeSource();
    TrackRing main(1 << 20);
    TrackRing other(1 << 20);
    attach(source.get(), 0, &main);
    attach(source.get(), 1, &other, 1);
    source->Start(-1, -1, 0, 0, nullptr, 0);
    ASSERT_EQ(step(source.get()), kKXSourceTextAndValue);
    EXPECT_EQ(source->GetEventValue(), 2);
    EXPECT_EQ(source->GetState(), KX_SOURCE_RUNNING);
    EXPECT_EQ(source->IsConnected(), 1);
    std::vector<KXWMsgRecord> sent = takeAll(source->GetCommandQueue());
    ASSERT_EQ(idsOf(sent), std::vector<int>({NETSERVICE_CMD_START}));
    ASSERT_EQ(sent[0].msg.iDataLen, 392);
    EXPECT_EQ(std::memcmp(sent[0].data, &source->GetRequest(), 392), 0);

    std::string media(100000, '\0');
    for (size_t i = 0; i < media.size(); ++i) {
        media[i] = static_cast<char>(i * 7 + i / 256);
    }
    ASSERT_EQ(MBUFFERSYSBufferWrite(media.data(), static_cast<int32_t>(media.size()),
                                    source->GetReceiveBuffer()),
              0);
    EXPECT_EQ(source->IsIdle(), 0);
    // A step that forwards an event keeps the first bytes back for the step that reports them.
    postEvent(source->GetReplyQueue(), NETSERVICE_EVT_STARTED);
    ASSERT_EQ(step(source.get()), kKXSourceMessage);
    EXPECT_EQ(MBUFFERSYSBufferDataSize(&main.ring), 0);
    ASSERT_EQ(step(source.get()), kKXSourceTextAndValue);
    EXPECT_EQ(source->GetEventValue(), 3);
    EXPECT_EQ(MBUFFERSYSBufferDataSize(&main.ring), 0);

    std::string moved;
    std::string mirrored;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(step(source.get()), 0);
        const std::string piece = main.drain();
        EXPECT_EQ(piece.size(), i < 2 ? 40960u : 100000u - 2 * 40960u);
        moved += piece;
        mirrored += other.drain();
    }
    EXPECT_EQ(moved, media);
    EXPECT_EQ(mirrored, media);
    EXPECT_EQ(source->GetTotalBytes(), 100000);

    // Bytes that arrive with the end are still handed over, then the end result.
    MBUFFERSYSBufferWrite("tail", 4, source->GetReceiveBuffer());
    postEvent(source->GetReplyQueue(), NETSERVICE_EVT_FINISHED);
    EXPECT_EQ(step(source.get()), 0);
    EXPECT_EQ(main.drain(), "tail");
    EXPECT_EQ(source->GetState(), KX_SOURCE_CLOSE);
    EXPECT_EQ(step(source.get()), kKXSourceEnd);
    EXPECT_EQ(source->GetState(), KX_SOURCE_IDLE);
    EXPECT_EQ(source->IsConnected(), 0);
}

// Bytes wait in the receive buffer while the track is full; the step takes only what fits.
TEST(ZorvaNetServiceDataSource, BytesThatDoNotFitWait) {
    auto source = makeSource();
    TrackRing main(1000);
    attach(source.get(), 0, &main);
    startSource(source.get());
    MBUFFERSYSBufferWrite(std::string(1500, 'x').data(), 1500, source->GetReceiveBuffer());
    ASSERT_EQ(step(source.get()), kKXSourceTextAndValue);
    EXPECT_EQ(step(source.get()), 0);
    EXPECT_EQ(MBUFFERSYSBufferDataSize(&main.ring), 1000);
    EXPECT_EQ(MBUFFERSYSBufferDataSize(source->GetReceiveBuffer()), 500);
    EXPECT_EQ(step(source.get()), 0);
    EXPECT_EQ(MBUFFERSYSBufferDataSize(source->GetReceiveBuffer()), 500);
    main.drain();
    EXPECT_EQ(step(source.get()), 0);
    EXPECT_EQ(main.drain(), std::string(500, 'x'));
}

// Pause, seek (a 0/0 speed keeps the speed text), resume while connected, quality change,
// keep-alive and channel change become the session's commands.
TEST(ZorvaNetServiceDataSource, PlayControlsAndStreamCommands) {
    auto source = makeSource(nullptr, ZORVA_PIPE_KIND_PLAYBACK);
    startSource(source.get());
    source->Pause();
    step(source.get());
    EXPECT_EQ(source->GetState(), KX_SOURCE_HALTED);
    source->SetSpeed(4, 1, 1);
    source->Start(1700000500, -1, 0, 0, nullptr, 0);
    step(source.get());
    EXPECT_EQ(source->GetState(), KX_SOURCE_HALTED);
    EXPECT_STREQ(source->GetRequest().szScale, "4/1");
    source->SetSpeed(0, 0, 1);
    source->Start(1700000900, -1, 0, 0, nullptr, 0);
    step(source.get());
    EXPECT_STREQ(source->GetRequest().szScale, "4/1");
    source->Start(-1, -1, 0, 0, nullptr, 0);
    EXPECT_EQ(step(source.get()), 0);
    EXPECT_EQ(source->GetState(), KX_SOURCE_RUNNING);

    KXPlayerMsg msg;
    KXPlayerMsgInit(&msg, ZORVA_SOURCE_MSG_CHANGE_QUALITY, 0, 2, 0, 0);
    source->HandleMessage(&msg);
    KXPlayerMsgInit(&msg, ZORVA_SOURCE_MSG_KEEPALIVE, 0, 6, 0, 0);
    source->HandleMessage(&msg);
    KXPlayerMsgInit(&msg, ZORVA_ENGINE_CHANNELS, 0, 2, 1, 0);
    const char ids[] = "\x00\x00\x00\x01\x00\x00\x00\x02\x00\x00\x00\x03";
    std::memcpy(msg.payload, ids, 12);
    msg.length = 12;
    source->Forward(&msg);

    const std::vector<KXWMsgRecord> sent = takeAll(source->GetCommandQueue());
    ASSERT_EQ(idsOf(sent),
              std::vector<int>({NETSERVICE_CMD_PAUSE, NETSERVICE_CMD_SEEK, NETSERVICE_CMD_SEEK,
                                NETSERVICE_CMD_RESUME, NETSERVICE_CMD_CHANGE_QUALITY,
                                NETSERVICE_CMD_KEEPALIVE, NETSERVICE_CMD_CHANNELS}));
    EXPECT_EQ(sent[1].msg.iParam0, 4);
    EXPECT_EQ(sent[1].msg.iParam1, 1);
    EXPECT_EQ(sent[1].msg.llParam, 1700000500);
    EXPECT_EQ(sent[2].msg.llParam, 1700000900);
    EXPECT_EQ(sent[4].msg.iParam0, 2);
    EXPECT_EQ(source->GetRequest().ucQuality, 2);
    EXPECT_EQ(source->GetRequest().aiChannels[0], 6);
    EXPECT_EQ(source->GetRequest().ucChannelCount, 1);
    EXPECT_EQ(sent[6].msg.iParam0, 2);
    EXPECT_EQ(sent[6].msg.iParam1, 1);
    ASSERT_EQ(sent[6].msg.iDataLen, 12);
    EXPECT_EQ(std::memcmp(sent[6].data, ids, 12), 0);
}

// Registered, stopped, restart, the echoed channel command, event 11 and anything else.
TEST(ZorvaNetServiceDataSource, SessionEvents) {
    NetServiceContext context;
    auto source = makeSource(&context);
    startSource(source.get());
    EXPECT_GE(source->GetHandle(), 0);
    postEvent(source->GetReplyQueue(), NETSERVICE_EVT_REGISTERED);
    step(source.get());
    EXPECT_EQ(source->GetHandle(), -1);

    postEvent(source->GetReplyQueue(), NETSERVICE_CMD_CHANNELS, 0, 0, "", 33);
    EXPECT_EQ(step(source.get()), kKXSourceMessage);
    EXPECT_EQ(source->message.id, ZORVA_ENGINE_CHANNELS);
    EXPECT_EQ(source->message.param, 0);
    EXPECT_EQ(source->message.value, 0);

    postEvent(source->GetReplyQueue(), 11, 5);
    EXPECT_EQ(step(source.get()), 0);

    postEvent(source->GetReplyQueue(), NETSERVICE_EVT_STARTED, 0, 0, "ab", 9);
    EXPECT_EQ(step(source.get()), kKXSourceMessage);
    EXPECT_EQ(source->message.id, static_cast<uint32_t>(NETSERVICE_EVT_STARTED));
    EXPECT_EQ(source->message.value, 9);
    EXPECT_EQ(source->message.length, 2);

    // A restart starts a new session on the next step.
    postEvent(source->GetReplyQueue(), NETSERVICE_EVT_RESTART);
    EXPECT_EQ(step(source.get()), kKXSourceTextAndValue);
    EXPECT_EQ(idsOf(takeAll(source->GetCommandQueue())), std::vector<int>({NETSERVICE_CMD_START}));

    postEvent(source->GetReplyQueue(), NETSERVICE_EVT_STOPPED);
    step(source.get());
    EXPECT_EQ(source->GetState(), KX_SOURCE_IDLE);
    EXPECT_EQ(source->IsConnected(), 0);
    context.Release();
}

// Closing with the registration pending cancels it at the context, then stops the session; a
// latched error blocks a new start; closing an unconnected source is immediate.
TEST(ZorvaNetServiceDataSource, CloseCancelsPendingRegistrationAndErrorBlocksStart) {
    NetServiceContext context;
    auto source = makeSource(&context);
    startSource(source.get());
    const int handle = source->GetHandle();
    ASSERT_GE(handle, 0);
    source->Close();
    EXPECT_EQ(source->GetHandle(), -1);
    std::vector<KXWMsgRecord> queued = takeAll(context.GetQueue());
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_EQ(queued[0].msg.iParam1, NETSERVICE_CTX_REGISTER);
    EXPECT_EQ(queued[0].msg.iID, handle);
    EXPECT_EQ(queued[1].msg.iParam1, NETSERVICE_CTX_CANCEL);
    EXPECT_EQ(queued[1].msg.iParam0, handle);
    // The registration carried a copy of the linker the context would own.
    delete reinterpret_cast<ZorvaNetServiceLinker*>(static_cast<intptr_t>(queued[0].msg.llParam));
    const std::vector<KXWMsgRecord> sent = takeAll(source->GetCommandQueue());
    ASSERT_EQ(idsOf(sent), std::vector<int>({NETSERVICE_CMD_STOP}));
    EXPECT_EQ(sent[0].msg.iParam0, 0);

    postEvent(source->GetReplyQueue(), NETSERVICE_EVT_ERROR, -3);
    EXPECT_EQ(step(source.get()), -3);
    EXPECT_EQ(step(source.get()), 0);  // drained: the end result of an error is 0
    EXPECT_EQ(source->GetState(), KX_SOURCE_IDLE);
    postEvent(source->GetReplyQueue(), NETSERVICE_EVT_STOPPED);
    step(source.get());
    source->Start(-1, -1, 0, 0, nullptr, 0);
    EXPECT_EQ(step(source.get()), 0);
    EXPECT_EQ(source->GetState(), KX_SOURCE_START);
    EXPECT_TRUE(takeAll(source->GetCommandQueue()).empty());

    auto idle = makeSource(&context);
    idle->state = KX_SOURCE_RUNNING;
    idle->Close();
    EXPECT_EQ(idle->GetState(), KX_SOURCE_IDLE);
    EXPECT_TRUE(takeAll(idle->GetCommandQueue()).empty());
    context.Release();
}

// The request Detach queues while the context's thread runs.
void queueDetach(NetServiceContext* context, KXWMsgQueue* events) {
    KXWMsgRecord record{};
    record.msg.iID = 9000;
    record.msg.iArg = 9000;
    record.msg.iParam1 = NETSERVICE_CTX_DETACH;
    record.msg.llParam = static_cast<int64_t>(reinterpret_cast<intptr_t>(events));
    ASSERT_EQ(KXWMsgQueuePutNoDrop(&record.msg, context->GetQueue()), 0);
}

// What a deleted source waits for: the context confirms that nothing holds it only once neither
// a registration still queued (behind an instance of the same device that waits for its pipe)
// nor a session holds it, right after the cancel or the stop has let it go. Queued, the request
// waits unanswered until then; without a running thread Detach looks itself and answers at once.
TEST(ZorvaNetServiceDataSource, DetachConfirmedOnceNothingHoldsTheSource) {
    TestDelegate delegate;
    PipeDouble pipes;
    delegate.pPipeManager = &pipes;
    NetServiceContext context;
    ASSERT_EQ(context.LoadServiceConfig(&delegate), 0);
    auto first = makeSource(&context);
    auto second = makeSource(&context);
    auto passes = [&](int n) {
        for (int i = 0; i < n; ++i) {
            context.Step();
        }
    };
    // The events of the source since the last look; true when the context's answer is among them.
    auto answered = [](ZorvaNetServiceDataSource* source, std::vector<int>* seen) {
        const std::vector<int> ids = idsOf(takeAll(source->GetReplyQueue()));
        seen->insert(seen->end(), ids.begin(), ids.end());
        return std::find(ids.begin(), ids.end(), NETSERVICE_EVT_DETACHED) != ids.end();
    };
    for (ZorvaNetServiceDataSource* source : {first.get(), second.get()}) {
        source->Start(-1, -1, 0, 0, nullptr, 0);
        ASSERT_EQ(step(source), kKXSourceTextAndValue);
    }
    passes(3);  // the first's session asks for its pipe; the second's registration waits
    ASSERT_EQ(pipes.requests.size(), 1u);
    EXPECT_EQ(context.Detach(first->GetReplyQueue()), -1);
    EXPECT_EQ(context.Detach(second->GetReplyQueue()), -1);
    queueDetach(&context, first->GetReplyQueue());
    queueDetach(&context, second->GetReplyQueue());
    std::vector<int> firstSeen;
    std::vector<int> secondSeen;
    passes(12);
    EXPECT_FALSE(answered(first.get(), &firstSeen));
    EXPECT_FALSE(answered(second.get(), &secondSeen));

    second->Close();  // cancels the queued registration
    passes(12);
    EXPECT_TRUE(answered(second.get(), &secondSeen));
    EXPECT_EQ(secondSeen, std::vector<int>({NETSERVICE_EVT_CANCELLED, NETSERVICE_EVT_DETACHED}));
    EXPECT_EQ(context.Detach(second->GetReplyQueue()), 1);
    EXPECT_FALSE(answered(first.get(), &firstSeen));
    EXPECT_EQ(context.Detach(first->GetReplyQueue()), -1);

    first->Close();  // the session answers the stop and lets go
    passes(12);
    EXPECT_TRUE(answered(first.get(), &firstSeen));
    EXPECT_EQ(firstSeen, std::vector<int>({NETSERVICE_EVT_REGISTERED, NETSERVICE_CMD_STOP,
                                           NETSERVICE_EVT_DETACHED}));
    EXPECT_EQ(context.Detach(first->GetReplyQueue()), 1);
    EXPECT_TRUE(context.IsIdle());
    context.Release();
    EXPECT_EQ(context.Detach(first->GetReplyQueue()), 1);
}

// Two registrations wait behind an instance of their device that waits for its pipe; the
// later one's cancel takes only that registration: the earlier one stays queued with its linker
// (nothing queued before a cancelled registration is discarded with it).
TEST(ZorvaNetServiceDataSource, CancelTakesOnlyItsOwnRegistration) {
    TestDelegate delegate;
    PipeDouble pipes;
    delegate.pPipeManager = &pipes;
    NetServiceContext context;
    ASSERT_EQ(context.LoadServiceConfig(&delegate), 0);
    auto first = makeSource(&context);
    auto second = makeSource(&context);
    auto third = makeSource(&context);
    for (ZorvaNetServiceDataSource* source : {first.get(), second.get(), third.get()}) {
        source->Start(-1, -1, 0, 0, nullptr, 0);
        ASSERT_EQ(step(source), kKXSourceTextAndValue);
    }
    const int secondHandle = second->GetHandle();
    for (int i = 0; i < 3; ++i) {
        context.Step();  // the first's session asks for its pipe; the others wait in turn
    }
    third->Close();
    std::vector<int> thirdSeen;
    for (int i = 0; i < 6 && thirdSeen.empty(); ++i) {
        context.Step();
        thirdSeen = idsOf(takeAll(third->GetReplyQueue()));
    }
    EXPECT_EQ(thirdSeen, std::vector<int>({NETSERVICE_EVT_CANCELLED}));
    EXPECT_TRUE(takeAll(second->GetReplyQueue()).empty());
    int registrations = 0;
    for (const KXWMsgRecord& r : takeAll(context.GetQueue())) {
        if (r.msg.iParam1 == NETSERVICE_CTX_REGISTER) {
            EXPECT_EQ(r.msg.iArg, secondHandle);
            ++registrations;
            delete reinterpret_cast<ZorvaNetServiceLinker*>(static_cast<intptr_t>(r.msg.llParam));
        }
    }
    EXPECT_EQ(registrations, 1);
    context.Release();
}

// Without entries set nothing is reported (-11, then -1 past entry 2); each entry's report
// has its code and length; entries in state 2 wait until the source is closed.
TEST(ZorvaNetServiceDataSource, Statistics) {
    auto source = makeSource();
    KXPlayerMsg msg;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(source->GetEvent(&msg, i), -11);
    }
    EXPECT_EQ(source->GetEvent(&msg, 3), -1);
    EXPECT_EQ(source->SetStatistics(4, 1, 0, nullptr), -1);

    source->SetStatistics(1, 1, 11, nullptr);
    source->SetStatistics(2, 1, 22, "relay");
    source->SetStatistics(8, 1, 33, nullptr);
    const int codes[] = {66, 65, 67};
    const int lengths[] = {36, 5 + 29, 32};
    for (int i = 0; i < 3; ++i) {
        KXPlayerMsgInit(&msg, 0, 0, 0, 0, 0);
        ASSERT_EQ(source->GetEvent(&msg, i), 0);
        EXPECT_EQ(msg.param, codes[i]);
        EXPECT_EQ(msg.length, lengths[i]);
        EXPECT_EQ(source->GetEvent(&msg, i), -11);  // reported once
    }

    // Entry 0 counts the moved bytes while in state 2 and reports after the close.
    TrackRing main(1 << 16);
    attach(source.get(), 0, &main);
    startSource(source.get());
    source->SetStatistics(1, 2, 5, nullptr);
    MBUFFERSYSBufferWrite("0123456789", 10, source->GetReceiveBuffer());
    step(source.get());
    step(source.get());
    EXPECT_EQ(source->GetEvent(&msg, 0), -11);
    source->state = KX_SOURCE_IDLE;
    ASSERT_EQ(source->GetEvent(&msg, 0), 0);
    KXWByteBuffer buffer;
    KXPlayerMsgReadPayload(&msg, &buffer);
    EXPECT_EQ(KXWByteBufferGetU64BE(&buffer), 5u);
    EXPECT_EQ(KXWByteBufferGetU64BE(&buffer), 10u);
    KXWByteBufferGetU64BE(&buffer);
    EXPECT_EQ(KXWByteBufferGetU64BE(&buffer), 10u);
}

// Idle only with no event waiting, no bytes received and not ending; the wake event is
// attached to the reply queue and the receive buffer.
TEST(ZorvaNetServiceDataSource, IdleAndWakeEvent) {
    auto source = makeSource();
    KXWEvent wake{};
    KXWEventCreate(&wake);
    source->SetWakeEvent(&wake);
    EXPECT_EQ(source->IsIdle(), 1);
    EXPECT_EQ(source->GetReceiveBuffer()->writeEvent, &wake);
    EXPECT_EQ(source->GetReplyQueue()->events[0], &wake);
    postEvent(source->GetReplyQueue(), 11);
    EXPECT_EQ(source->IsIdle(), 0);
    step(source.get());
    EXPECT_EQ(source->IsIdle(), 1);
    source->state = KX_SOURCE_CLOSE;
    EXPECT_EQ(source->IsIdle(), 0);
    source.reset();
    KXWEventDestroy(&wake);
}

}  // namespace
}  // namespace streamtest
