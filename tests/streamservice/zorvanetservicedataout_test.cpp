// The multitrans data out driven as the engine's write thread drives it: engine commands on its
// command queue, session events on its reply queue, and what it sends and posts back.

#include "streamservice/zorvanetservicedataout.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "streamservice/netservicecontext.h"
#include "source_fixture.h"

namespace streamtest {
namespace {

constexpr uint32_t kOpenCommand = 3;
constexpr uint32_t kCloseCommand = 4;

struct OutHarness {
    explicit OutHarness(int mode, NetServiceContext* context = nullptr)
        : out(context, "1001", "55", mode, PIPE_SOURCE_P2P), input(4096) {
        commands.Init(1, 0, 32, 512);
        replies.Init(1, 0, 32, 512);
        out.SetQueues(&commands, &replies);
        out.SetInputBuffer(&input.ring);
    }
    int step() {
        int didWork = 0;
        return out.Process(&didWork);
    }
    void command(uint32_t id, uint32_t arg, int32_t param) {
        ASSERT_EQ(commands.Post(id, arg, param, 0, 0), 0);
    }
    std::vector<KXPlayerMsg> posted() {
        std::vector<KXPlayerMsg> all;
        KXPlayerMsg msg;
        while (replies.Take(&msg) == 0) {
            all.push_back(msg);
        }
        return all;
    }
    // Opens the output: the engine's open command, the session start.
    void open() {
        command(kOpenCommand, 5, 0);
        step();
        ASSERT_EQ(out.GetState(), 1);
        const std::vector<KXWMsgRecord> sent = takeAll(out.GetCommandQueue());
        ASSERT_EQ(idsOf(sent), std::vector<int>({NETSERVICE_CMD_START}));
        ASSERT_EQ(sent[0].msg.iDataLen, 392);
        const std::vector<KXPlayerMsg> back = posted();
        ASSERT_EQ(back.size(), 2u);
        EXPECT_EQ(back[0].id, kOpenCommand);  // the base's reply to the open command
        EXPECT_EQ(back[1].id, ZORVA_OUT_EVT_STARTED);
        EXPECT_EQ(back[1].param, 2);
    }

    ZorvaNetServiceDataOut out;
    TrackRing input;
    KXPlayerMsgQueue commands;
    KXPlayerMsgQueue replies;
};

// A talk output that the engine closes sends stop with parameter 1 at once (after cancelling
// the pending registration); the session's stop finishes it and the engine gets its reply.
TEST(ZorvaNetServiceDataOut, TalkCloseStopsAtOnce) {
    NetServiceContext context;
    OutHarness h(ZORVA_PIPE_KIND_TALK, &context);
    h.out.SetTalkParameter(2);
    h.open();
    EXPECT_EQ(h.out.GetRequest().ucTalkMode, 2);
    const int handle = h.out.GetHandle();
    ASSERT_GE(handle, 0);
    MBUFFERSYSBufferWrite("audio", 5, &h.input.ring);

    h.command(kCloseCommand, 77, 1);
    h.step();
    EXPECT_EQ(h.out.IsClosing(), 1);
    const std::vector<KXWMsgRecord> sent = takeAll(h.out.GetCommandQueue());
    ASSERT_EQ(idsOf(sent), std::vector<int>({NETSERVICE_CMD_STOP}));
    EXPECT_EQ(sent[0].msg.iParam0, 1);
    std::vector<KXWMsgRecord> queued = takeAll(context.GetQueue());
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_EQ(queued[1].msg.iParam1, NETSERVICE_CTX_CANCEL);
    EXPECT_EQ(queued[1].msg.iParam0, handle);
    delete reinterpret_cast<ZorvaNetServiceLinker*>(static_cast<intptr_t>(queued[0].msg.llParam));

    postEvent(h.out.GetReplyQueue(), NETSERVICE_EVT_STOPPED, 1);
    h.step();
    h.step();
    EXPECT_EQ(h.out.GetState(), 0);
    const std::vector<KXPlayerMsg> back = h.posted();
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].id, kCloseCommand);
    EXPECT_EQ(back[0].arg, 77u);
    context.Release();
}

// An error while closing answers the pending stop (message 4 with its id); while running it
// is message 13 with sub-command 2. Both end the output (state 0, result 2).
TEST(ZorvaNetServiceDataOut, ErrorsWhileRunningAndWhileClosing) {
    OutHarness closing(ZORVA_PIPE_KIND_TALK);
    closing.open();
    closing.command(kCloseCommand, 91, 1);
    closing.step();
    takeAll(closing.out.GetCommandQueue());
    postEvent(closing.out.GetReplyQueue(), NETSERVICE_EVT_ERROR, -2, 0, be32(404) + be32(0));
    EXPECT_EQ(closing.step(), 2);
    std::vector<KXPlayerMsg> back = closing.posted();
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].id, ZORVA_OUT_EVT_STOPPED);
    EXPECT_EQ(back[0].arg, 91u);
    EXPECT_EQ(back[0].param, -4);
    EXPECT_EQ(closing.out.GetState(), 0);

    OutHarness running(ZORVA_PIPE_KIND_TALK);
    running.open();
    postEvent(running.out.GetReplyQueue(), NETSERVICE_EVT_ERROR, -3);
    EXPECT_EQ(running.step(), 2);
    back = running.posted();
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].id, ZORVA_OUT_EVT_FAILURE);
    EXPECT_EQ(back[0].param, 2);
    EXPECT_EQ(back[0].type, -3);
    EXPECT_EQ(running.out.IsStarted(), 0);

    OutHarness finished(ZORVA_PIPE_KIND_TALK);
    finished.open();
    postEvent(finished.out.GetReplyQueue(), NETSERVICE_EVT_FINISHED);
    EXPECT_EQ(finished.step(), 2);
    back = finished.posted();
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].id, ZORVA_OUT_EVT_FAILURE);
    EXPECT_EQ(back[0].type, 2);
}

// Started: 16/21 (value 1, the event copied), then 16/4 with payload 00 00 00 01; notice 9 is
// the upload's file id (0x4004004d, sub-command = the notice's type), 10 is 16/21, others are
// dropped; any other event passes unchanged.
TEST(ZorvaNetServiceDataOut, StartedNoticesAndOtherEvents) {
    OutHarness h(ZORVA_PIPE_KIND_TALK);
    h.open();
    postEvent(h.out.GetReplyQueue(), NETSERVICE_EVT_STARTED, 0, 0, "", 12);
    h.step();
    std::vector<KXPlayerMsg> back = h.posted();
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].id, ZORVA_OUT_EVT_NOTIFY);
    EXPECT_EQ(back[0].param, 21);
    EXPECT_EQ(back[0].type, 1);
    EXPECT_EQ(back[0].value, 12);
    EXPECT_EQ(back[1].id, ZORVA_OUT_EVT_NOTIFY);
    EXPECT_EQ(back[1].param, 4);
    ASSERT_EQ(back[1].length, 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(back[1].payload), 4),
              std::string("\x00\x00\x00\x01", 4));

    postEvent(h.out.GetReplyQueue(), NETSERVICE_EVT_NOTICE, NETSERVICE_NOTICE_GREETER_FILE_ID,
              4242);
    h.step();
    postEvent(h.out.GetReplyQueue(), NETSERVICE_EVT_NOTICE, 10, 0);
    h.step();
    postEvent(h.out.GetReplyQueue(), NETSERVICE_EVT_NOTICE, NETSERVICE_NOTICE_CHANNEL_PARAMS, 0);
    h.step();
    postEvent(h.out.GetReplyQueue(), NETSERVICE_EVT_SOURCE, 1, 2);
    h.step();
    back = h.posted();
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back[0].id, ZORVA_OUT_EVT_UPLOAD_FILE_ID);
    EXPECT_EQ(back[0].param, 4242);
    EXPECT_EQ(back[1].id, ZORVA_OUT_EVT_NOTIFY);
    EXPECT_EQ(back[1].param, 21);
    EXPECT_EQ(back[1].type, 1);
    EXPECT_EQ(back[2].id, static_cast<uint32_t>(NETSERVICE_EVT_SOURCE));
    EXPECT_EQ(back[2].param, 1);
    EXPECT_EQ(back[2].type, 2);

    postEvent(h.out.GetReplyQueue(), NETSERVICE_EVT_REGISTERED);
    EXPECT_EQ(h.out.IsIdle(), 0);
    h.step();
    EXPECT_EQ(h.out.GetHandle(), -1);
    EXPECT_EQ(h.out.IsIdle(), 1);

    // A restart opens a new session on the next step.
    postEvent(h.out.GetReplyQueue(), NETSERVICE_EVT_RESTART);
    h.step();
    EXPECT_EQ(idsOf(takeAll(h.out.GetCommandQueue())), std::vector<int>({NETSERVICE_CMD_START}));
    EXPECT_EQ(h.out.GetState(), 1);
}

// An upload (mode 7) that the engine closes waits until the session has read every byte, then
// stops with parameter 1; an upload closed directly stops with parameter 0, once.
TEST(ZorvaNetServiceDataOut, UploadDrainsBeforeStop) {
    OutHarness h(ZORVA_PIPE_KIND_UPLOAD);
    h.open();
    MBUFFERSYSBufferWrite("greeting", 8, &h.input.ring);
    h.command(kCloseCommand, 8, 1);
    h.step();
    h.step();
    EXPECT_TRUE(takeAll(h.out.GetCommandQueue()).empty());
    EXPECT_EQ(h.out.IsClosing(), 0);
    h.input.drain();
    h.step();
    const std::vector<KXWMsgRecord> sent = takeAll(h.out.GetCommandQueue());
    ASSERT_EQ(idsOf(sent), std::vector<int>({NETSERVICE_CMD_STOP}));
    EXPECT_EQ(sent[0].msg.iParam0, 1);

    OutHarness direct(ZORVA_PIPE_KIND_UPLOAD);
    direct.open();
    direct.out.Close(1);
    direct.out.Close(1);
    const std::vector<KXWMsgRecord> stops = takeAll(direct.out.GetCommandQueue());
    ASSERT_EQ(idsOf(stops), std::vector<int>({NETSERVICE_CMD_STOP}));
    EXPECT_EQ(stops[0].msg.iParam0, 0);
    EXPECT_EQ(direct.out.GetState(), 0);
}

// Without an input buffer no session starts; an output closed before it started finishes.
TEST(ZorvaNetServiceDataOut, NoInputNoSession) {
    OutHarness h(ZORVA_PIPE_KIND_TALK);
    h.out.SetInputBuffer(nullptr);
    h.command(kOpenCommand, 1, 0);
    h.step();
    h.step();
    EXPECT_EQ(h.out.GetState(), 3);
    EXPECT_TRUE(takeAll(h.out.GetCommandQueue()).empty());
    h.command(kCloseCommand, 2, 1);
    h.step();
    EXPECT_EQ(h.out.GetCloseStep(), 3);
    h.step();
    EXPECT_EQ(h.out.GetState(), 0);
    EXPECT_TRUE(takeAll(h.out.GetCommandQueue()).empty());
}

// The engine's channel and upload messages fill the request.
TEST(ZorvaNetServiceDataOut, ChannelAndUploadMessages) {
    OutHarness h(ZORVA_PIPE_KIND_UPLOAD);
    KXPlayerMsg msg;
    KXPlayerMsgInit(&msg, ZORVA_OUT_MSG_CHANNEL, 0, 0, 0, 0);
    const std::string channel = be32(1) + be32(9);
    std::memcpy(msg.payload, channel.data(), channel.size());
    msg.length = 8;
    h.out.HandleMessage(&msg);
    KXPlayerMsgInit(&msg, ZORVA_OUT_MSG_UPLOAD, 0, 0, 0, 0);
    const std::string upload = be32(31) + be32(6) + be32(2);
    std::memcpy(msg.payload, upload.data(), upload.size());
    msg.length = 12;
    h.out.HandleMessage(&msg);
    // A short message changes nothing.
    KXPlayerMsgInit(&msg, ZORVA_OUT_MSG_UPLOAD, 0, 0, 0, 0);
    msg.length = 4;
    h.out.HandleMessage(&msg);
    const ZORVANETWORKPIPEREQUEST& r = h.out.GetRequest();
    EXPECT_EQ(r.aiChannels[0], 9);
    EXPECT_EQ(r.ucChannelCount, 1);
    EXPECT_EQ(r.iUploadID, 31);
    EXPECT_EQ(r.iUploadTypes, 6);
    EXPECT_EQ(r.ucUploadKind, 2);
    EXPECT_EQ(r.ullDeviceID, 1001u);
    EXPECT_EQ(r.llSecondID, 55);
    EXPECT_EQ(r.usType, ZORVA_PIPE_KIND_UPLOAD);
    EXPECT_EQ(r.ucTryTypes, PIPE_SOURCE_P2P);
}

}  // namespace
}  // namespace streamtest
