#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/net/pipe/share_json.h"
#include "service_fixture.h"
#include "support/test_env.h"
#include "util/base/kxwlog.h"

using streamtest::Consumer;
using streamtest::Harness;
using streamtest::makeRequest;
using streamtest::only;

namespace {

// A preview over a local pipe: the pipe is asked for with the request, the link comes with the
// result, the start request goes out, and its reply starts the session with the device's id.
TEST(NetServiceSessions, PreviewStartsOverALocalPipe) {
    Harness h(ZORVA_PIPE_KIND_PREVIEW);
    Consumer c;
    const int slot = h.open(&c, makeRequest(ZORVA_PIPE_KIND_PREVIEW));
    ASSERT_EQ(slot, 0);
    ASSERT_EQ(h.pipes.requests.size(), 1u);
    ASSERT_NE(h.link, nullptr);
    EXPECT_EQ(h.pipes.bound.size(), 1u);
    const std::vector<std::string> sent = h.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find("\"preview\""), std::string::npos) << sent[0];
    h.reply(Harness::seqOf(sent[0]), R"({"error_code":0,"session_id":41})");
    h.step(3);
    EXPECT_EQ(h.service->GetSession(slot).iSessionID, 41);
    const auto events = c.drain();
    ASSERT_EQ(only(events, NETSERVICE_EVT_SOURCE).size(), 1u);
    EXPECT_EQ(only(events, NETSERVICE_EVT_SOURCE)[0].msg.iParam1, PIPE_SOURCE_LOCAL);
    EXPECT_EQ(only(events, NETSERVICE_EVT_STARTED).size(), 1u);
}

}  // namespace

namespace {

using streamtest::kDevice;

// CanServe: the second id (when set) or the device id selects the instance; talk and device
// audio pair either way; preview and playback share an instance; downloads share any instance
// that is not ending; every other kind only one over p2p.
TEST(NetServiceCanServe, Rules) {
    // The second id decides, not the device id.
    Harness second(ZORVA_PIPE_KIND_DOWNLOAD, 55);
    ZORVANETWORKPIPEREQUEST r = makeRequest(ZORVA_PIPE_KIND_DOWNLOAD);
    r.ullDeviceID = 9999;
    r.llSecondID = 55;
    EXPECT_EQ(second.service->CanServe(&r), 0);
    r.ullDeviceID = kDevice;
    r.llSecondID = 56;
    EXPECT_EQ(second.service->CanServe(&r), -1);

    // Talk and device audio pair in either order; a full instance answers -17.
    for (int pair : {0, 1}) {
        SCOPED_TRACE(pair);
        Harness talk(pair == 0 ? ZORVA_PIPE_KIND_TALK : ZORVA_PIPE_KIND_DEVICE_AUDIO);
        const ZORVANETWORKPIPEREQUEST other =
            makeRequest(pair == 0 ? ZORVA_PIPE_KIND_DEVICE_AUDIO : ZORVA_PIPE_KIND_TALK);
        EXPECT_EQ(talk.service->CanServe(&other), 0);
        Consumer consumers[NETSERVICE_SESSIONS];
        for (Consumer& c : consumers) {
            ASSERT_GE(talk.add(&c), 0);
        }
        EXPECT_EQ(talk.service->CanServe(&other), -17);
        const ZORVANETWORKPIPEREQUEST preview = makeRequest(ZORVA_PIPE_KIND_PREVIEW);
        EXPECT_EQ(talk.service->CanServe(&preview), -1);
    }

    // Downloads: served while the instance goes on, -18 once it is ending.
    Harness download(ZORVA_PIPE_KIND_DOWNLOAD);
    const ZORVANETWORKPIPEREQUEST d = makeRequest(ZORVA_PIPE_KIND_DOWNLOAD);
    EXPECT_EQ(download.service->CanServe(&d), 0);
    Consumer failing;
    download.add(&failing);
    failing.start(makeRequest(ZORVA_PIPE_KIND_DOWNLOAD, 0));  // no try type: the pipe is refused
    EXPECT_EQ(download.step(), -2);
    EXPECT_EQ(download.service->CanServe(&d), -18);

    // Preview with playback: wait while the pipe is asked for, never over relay or local.
    for (int source : {PIPE_SOURCE_RELAY, PIPE_SOURCE_LOCAL}) {
        SCOPED_TRACE(source);
        Harness preview(ZORVA_PIPE_KIND_PREVIEW);
        const ZORVANETWORKPIPEREQUEST playback = makeRequest(ZORVA_PIPE_KIND_PLAYBACK);
        EXPECT_EQ(preview.service->CanServe(&playback), -18);
        Consumer c;
        preview.open(&c, makeRequest(ZORVA_PIPE_KIND_PREVIEW), source);
        ASSERT_NE(preview.link, nullptr);
        EXPECT_EQ(preview.service->CanServe(&playback), -1);
        const ZORVANETWORKPIPEREQUEST samePreview = makeRequest(ZORVA_PIPE_KIND_PREVIEW);
        EXPECT_EQ(preview.service->CanServe(&samePreview), -1);
    }

    // Over p2p an instance is shared until its slots are full (a panorama instance: preview and
    // playback reach p2p only through the relay switch).
    Harness p2p(ZORVA_PIPE_KIND_PANORAMA);
    Consumer first;
    p2p.open(&first, makeRequest(ZORVA_PIPE_KIND_PANORAMA), PIPE_SOURCE_P2P);
    ASSERT_NE(p2p.link, nullptr);
    const ZORVANETWORKPIPEREQUEST panorama = makeRequest(ZORVA_PIPE_KIND_PANORAMA);
    EXPECT_EQ(p2p.service->CanServe(&panorama), 0);
    Consumer more[NETSERVICE_SESSIONS - 1];
    for (Consumer& c : more) {
        ASSERT_GE(p2p.add(&c), 0);
    }
    EXPECT_EQ(p2p.service->CanServe(&panorama), -17);
}

struct PipeCase {
    const char* what;
    int result;
    int source;
    bool withLink;
    int exit;   // the step's result
    int error;  // NETSERVICE_EVT_ERROR's parameter, or 1 for none posted
    std::vector<uint8_t> payload;
};

// Pipe results: how each failure reaches the consumers and ends the instance.
TEST(NetServicePipeResults, FailuresByResultAndSource) {
    const std::vector<PipeCase> cases = {
        {"unknown pipe", -12, 0, false, -2, -1, {}},
        {"not started", -13, 0, false, -2, -1, {}},
        {"deleted without link", -10, 0, false, -2, -1, {}},
        {"deleted with link", -10, 0, true, 0, 1, {}},
        {"relay status below 2000",
         -((1503 << 20) | 4),
         PIPE_SOURCE_RELAY,
         false,
         -2,
         -2,
         {0x00, 0x00, 0x05, 0xDF, 0x00, 0x00, 0x00, 0x04}},
        // The result is a 32-bit word: statuses above 2047 cannot travel in it, so 2040 stands
        // for "2000 or above".
        {"relay status 2040", -((2040 << 20) | 7), PIPE_SOURCE_RELAY, false, -2, -7, {}},
        {"local failure", -1, PIPE_SOURCE_LOCAL, false, -2, -2, {0, 0, 0, 0, 0, 0, 0, 1}},
        {"p2p failure", -((1503 << 20) | 4), PIPE_SOURCE_P2P, false, 0, 1, {}},
        {"-11 is any other failure", -11, 0, false, -2, -11, {}},
        {"failure while a link runs", -((1503 << 20) | 4), PIPE_SOURCE_RELAY, true, 0, 1, {}},
    };
    for (const PipeCase& k : cases) {
        SCOPED_TRACE(k.what);
        Harness h(ZORVA_PIPE_KIND_PREVIEW);
        Consumer c;
        if (k.withLink) {
            h.open(&c, makeRequest(ZORVA_PIPE_KIND_PREVIEW));
            ASSERT_NE(h.link, nullptr);
        } else {
            h.add(&c);
            c.start(makeRequest(ZORVA_PIPE_KIND_PREVIEW));
            h.step();
        }
        c.drain();
        h.pipes.post(h.service->GetPipeId(), k.result, k.source, 0);
        EXPECT_EQ(h.step(), k.exit);
        const auto errors = only(c.drain(), NETSERVICE_EVT_ERROR);
        if (k.error == 1) {
            EXPECT_TRUE(errors.empty());
            continue;
        }
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].msg.iParam0, k.error);
        ASSERT_EQ(errors[0].msg.iDataLen, static_cast<int32_t>(k.payload.size()));
        EXPECT_EQ(std::vector<uint8_t>(errors[0].data, errors[0].data + k.payload.size()),
                  k.payload);
    }
    // A start whose request names no try type: the pipe manager refuses it.
    Harness refused(ZORVA_PIPE_KIND_PREVIEW);
    Consumer c;
    refused.add(&c);
    c.start(makeRequest(ZORVA_PIPE_KIND_PREVIEW, 0));
    EXPECT_EQ(refused.step(), -2);
    const auto errors = only(c.drain(), NETSERVICE_EVT_ERROR);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].msg.iParam0, -1);
}

// A relay pipe's extra value is its relay channel: it becomes slot 0's only channel, and the
// consumers learn the source.
TEST(NetServicePipeResults, RelaySuccessCarriesTheRelayChannel) {
    Harness h(ZORVA_PIPE_KIND_PREVIEW);
    Consumer c;
    h.add(&c);
    ZORVANETWORKPIPEREQUEST r = makeRequest(ZORVA_PIPE_KIND_PREVIEW);
    r.aiChannels[1] = 4;
    r.ucChannelCount = 2;
    c.start(r);
    h.step();
    h.pipes.post(h.service->GetPipeId(), 0, PIPE_SOURCE_RELAY, 9, "127.0.0.1", 6000, 7);
    EXPECT_EQ(h.step(), 0);
    EXPECT_EQ(h.service->GetSession(0).request.aiChannels[0], 7);
    EXPECT_EQ(h.service->GetSession(0).request.ucChannelCount, 1);
    EXPECT_EQ(h.service->GetPipeId(), 9);
    EXPECT_STREQ(h.service->GetRelayRecord().szAddress, "127.0.0.1");
    EXPECT_EQ(h.service->GetRelayRecord().iPort, 6000);
    ASSERT_EQ(h.pipes.bound.size(), 1u);
    EXPECT_EQ(h.pipes.bound[0], std::make_pair(9, 3));
    const auto source = only(c.drain(), NETSERVICE_EVT_SOURCE);
    ASSERT_EQ(source.size(), 1u);
    EXPECT_EQ(source[0].msg.iParam0, 1);
    EXPECT_EQ(source[0].msg.iParam1, PIPE_SOURCE_RELAY);
    ASSERT_NE(h.link, nullptr);
    EXPECT_EQ(h.link->GetSource(), PIPE_SOURCE_RELAY);
}

}  // namespace

namespace {

// Starts a session over the given source and answers its start: the session runs with id 41.
int openStarted(Harness* h, Consumer* c, int type, int source = PIPE_SOURCE_LOCAL) {
    const int slot = h->open(c, makeRequest(type), source);
    const std::vector<std::string> sent = h->sent();
    EXPECT_EQ(sent.size(), 1u);
    if (sent.empty()) {
        return -1;
    }
    h->reply(Harness::seqOf(sent[0]), R"({"error_code":0,"session_id":41})");
    h->step(3);
    EXPECT_EQ(h->service->GetSession(slot).iSessionID, 41);
    c->drain();
    return slot;
}

// A stop that arrives before the start reply is held: the session waits in stage 5 and the
// stop request follows the reply at once, without a started event.
TEST(NetServiceStages, StopBeforeTheStartReply) {
    Harness h(ZORVA_PIPE_KIND_DOWNLOAD);
    Consumer c;
    const int slot = h.open(&c, makeRequest(ZORVA_PIPE_KIND_DOWNLOAD), PIPE_SOURCE_P2P);
    const std::vector<std::string> start = h.sent();
    ASSERT_EQ(start.size(), 1u);
    EXPECT_EQ(h.service->GetSession(slot).iStage, NETSERVICE_STAGE_STARTED);
    c.command(NETSERVICE_CMD_STOP);
    h.step();
    EXPECT_EQ(h.service->GetSession(slot).iStage, NETSERVICE_STAGE_STOPPING);
    EXPECT_EQ(h.service->GetSession(slot).bStopPending, 1);
    EXPECT_EQ(only(c.drain(), NETSERVICE_CMD_STOP).size(), 1u);  // acknowledged
    h.reply(Harness::seqOf(start[0]), R"({"error_code":0,"session_id":12})");
    h.step(6);
    const std::vector<std::string> after = h.sent();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_NE(after[0].find("\"stop\":\"null\""), std::string::npos) << after[0];
    EXPECT_EQ(h.service->GetSession(slot).bStopPending, 0);
    EXPECT_TRUE(c.drain().empty());  // no started event: the linker is gone
    // The stop reply ends the session; the last one on a p2p link sends the end tag.
    h.reply(Harness::seqOf(after[0]), R"({"error_code":0})");
    h.step(3);
    EXPECT_EQ(h.service->GetSession(slot).bInUse, 0);
    EXPECT_EQ(h.link->endTags, 1);
}

// The consumer's own stop and channel commands come back on its event queue as they were sent;
// a stop of the last session over a local pipe ends the instance.
TEST(NetServiceStages, StopAndChannelsAreEchoed) {
    Harness h(ZORVA_PIPE_KIND_PLAYBACK);
    Consumer c;
    openStarted(&h, &c, ZORVA_PIPE_KIND_PLAYBACK);
    const unsigned char ids[] = {0, 0, 0, 5, 0, 0, 0, 2};
    c.command(NETSERVICE_CMD_CHANNELS, 1, 1, 0, ids, sizeof(ids));
    h.step(6);
    auto echoed = only(c.drain(), NETSERVICE_CMD_CHANNELS);
    ASSERT_EQ(echoed.size(), 1u);
    EXPECT_EQ(echoed[0].msg.iParam0, 1);
    EXPECT_EQ(echoed[0].msg.iParam1, 1);
    ASSERT_EQ(echoed[0].msg.iDataLen, 8);
    EXPECT_EQ(std::vector<unsigned char>(echoed[0].data, echoed[0].data + 8),
              std::vector<unsigned char>(ids, ids + 8));
    const std::vector<std::string> sent = h.sent();
    ASSERT_GE(sent.size(), 1u);
    EXPECT_NE(sent[0].find("\"playback_add_channels\":[5]"), std::string::npos) << sent[0];
    c.command(NETSERVICE_CMD_STOP, 0, 7, 99);
    EXPECT_EQ(h.step(), -1);
    auto stops = only(c.drain(), NETSERVICE_CMD_STOP);
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].msg.iParam1, 7);
    EXPECT_EQ(stops[0].msg.llParam, 99);
    EXPECT_EQ(h.link->closes, 1);
    ASSERT_EQ(h.pipes.released.size(), 1u);
    EXPECT_EQ(h.pipes.released[0].second, -1);
}

// A ninth registration finds no slot: the line of the log and -1.
TEST(NetServiceStages, NinthRegistrationFails) {
    const std::string dir = testenv::makeTempDir("netservicelog");
    const std::string path = dir + "/log";
    ASSERT_EQ(KXWLogOpenFile(path.c_str()), 0);
    Harness h(ZORVA_PIPE_KIND_DOWNLOAD);
    Consumer consumers[NETSERVICE_SESSIONS + 1];
    for (int i = 0; i < NETSERVICE_SESSIONS; ++i) {
        EXPECT_EQ(h.add(&consumers[i]), i);
    }
    EXPECT_EQ(h.add(&consumers[NETSERVICE_SESSIONS]), -1);
    KXWLogCloseFile();
    KXWLogReset();
    char expected[128];
    std::snprintf(expected, sizeof(expected),
                  "ZorvaNetService:: %p, register session failed, can not find valid slot\n",
                  static_cast<void*>(h.service.get()));
    EXPECT_NE(testenv::readFile(path).find(expected), std::string::npos);
}

// Pausing every session stops the link's I/O until the next other command.
TEST(NetServiceStages, AllPausedStopsTheLink) {
    Harness h(ZORVA_PIPE_KIND_PLAYBACK);
    Consumer c;
    openStarted(&h, &c, ZORVA_PIPE_KIND_PLAYBACK);
    c.command(NETSERVICE_CMD_PAUSE);
    h.step();
    EXPECT_EQ(h.service->IsAllPaused(), 1);
    const int before = h.link->ioSteps;
    h.step(10);
    EXPECT_EQ(h.link->ioSteps, before);
    c.command(NETSERVICE_CMD_RESUME);
    h.step(2);
    EXPECT_EQ(h.service->IsAllPaused(), 0);
    EXPECT_GT(h.link->ioSteps, before);
    EXPECT_EQ(h.service->GetSession(0).iStage, NETSERVICE_STAGE_STARTED);
}

// A seek empties the session's data rings at once and sends "play"; its reply writes the seek
// marker and posts notice 1.
TEST(NetServiceStages, SeekEmptiesTheRingsAndItsReplyMarks) {
    Harness h(ZORVA_PIPE_KIND_PLAYBACK);
    Consumer c;
    Consumer second;
    const int slot = openStarted(&h, &c, ZORVA_PIPE_KIND_PLAYBACK);
    const ZorvaNetServiceLinker extra = second.linker();
    ASSERT_EQ(h.service->RegisterSession(&extra, slot, nullptr), slot);
    const char media[] = "old media bytes";
    ASSERT_EQ(MBUFFERSYSBufferWrite(media, sizeof(media), &c.ring), 0);
    ASSERT_EQ(MBUFFERSYSBufferWrite(media, sizeof(media), &second.ring), 0);
    c.command(NETSERVICE_CMD_SEEK, 1, 2, 1700000100);
    h.step();
    EXPECT_EQ(MBUFFERSYSBufferDataSize(&c.ring), 0);
    EXPECT_EQ(MBUFFERSYSBufferDataSize(&second.ring), 0);
    EXPECT_EQ(h.service->GetSession(slot).iSeekCount, 1);
    h.step(5);
    const std::vector<std::string> sent = h.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find(R"("play":{"start_time":"1700000100","scale":"1/2"})"),
              std::string::npos)
        << sent[0];
    h.reply(Harness::seqOf(sent[0]), R"({"error_code":0})");
    h.step(3);
    ASSERT_EQ(h.link->markers.size(), 1u);
    EXPECT_EQ(h.link->markers[0], std::make_pair(slot, NETSERVICE_MARKER_SEEK));
    EXPECT_EQ(h.service->GetSession(slot).iSeekCount, 0);
    const auto notices = only(c.drain(), NETSERVICE_EVT_NOTICE);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].msg.iParam0, NETSERVICE_NOTICE_SEEK_DONE);
}

// Commands wait in their queue while 64 requests are pending: a flood of 100 unanswered seeks
// leaves exactly 64 pending.
TEST(NetServiceStages, PendingRequestsStopAt64) {
    Harness h(ZORVA_PIPE_KIND_PLAYBACK);
    Consumer c;
    openStarted(&h, &c, ZORVA_PIPE_KIND_PLAYBACK);
    for (int i = 0; i < 100; ++i) {
        c.command(NETSERVICE_CMD_SEEK, 1, 1, 1700000000 + i);
    }
    h.step(200);
    EXPECT_EQ(KXWMsgQueueCount(h.service->GetPendingQueue()), 64);
    EXPECT_EQ(KXWMsgQueueCount(&c.commands), 36);
}

}  // namespace

namespace {

// A failed start reply: the device code is mapped for the consumer (the table of device
// errors; an unknown code goes through unchanged), the device's own code rides as the type,
// and the session is freed.
TEST(NetServiceReplies, StartFailureTable) {
    struct Row {
        int device, mapped;
    };
    const Row rows[] = {{-52418, -1031}, {-52417, -1030}, {-52410, -1030}, {-52414, -1028},
                        {-52413, -1029}, {-52409, -1027}, {-52408, -1026}, {-52407, -1025},
                        {-52406, -1},    {-52405, -8},    {-52000, -52000}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.device);
        Harness h(ZORVA_PIPE_KIND_PREVIEW);
        Consumer c;
        const int slot = h.open(&c, makeRequest(ZORVA_PIPE_KIND_PREVIEW));
        const std::vector<std::string> sent = h.sent();
        ASSERT_EQ(sent.size(), 1u);
        h.reply(Harness::seqOf(sent[0]), "{\"error_code\":" + std::to_string(row.device) + "}");
        EXPECT_EQ(h.step(3), -2);  // the last session of a local link ends the instance
        const auto errors = only(c.drain(), NETSERVICE_EVT_ERROR);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].msg.iParam0, row.mapped);
        EXPECT_EQ(errors[0].msg.iParam1, row.device);
        EXPECT_EQ(h.service->GetSession(slot).bInUse, 0);
    }
}

// A failed talk start also ends the talk's device-audio session with the same error.
TEST(NetServiceReplies, FailedTalkFreesTheDeviceAudioSession) {
    Harness h(ZORVA_PIPE_KIND_TALK);
    Consumer talk;
    Consumer audio;
    const int talkSlot = h.open(&talk, makeRequest(ZORVA_PIPE_KIND_TALK));
    const int audioSlot = h.add(&audio);
    audio.start(makeRequest(ZORVA_PIPE_KIND_DEVICE_AUDIO));
    h.step(4);
    EXPECT_EQ(h.service->GetSession(audioSlot).iSessionID, NETSERVICE_DEVICE_AUDIO_SESSION);
    const std::vector<std::string> sent = h.sent();
    ASSERT_EQ(sent.size(), 1u);  // the device-audio session sends nothing
    h.reply(Harness::seqOf(sent[0]), R"({"error_code":-52405})");
    h.step(3);
    for (Consumer* c : {&talk, &audio}) {
        const auto errors = only(c->drain(), NETSERVICE_EVT_ERROR);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].msg.iParam0, -8);
        EXPECT_EQ(errors[0].msg.iParam1, -52405);
    }
    EXPECT_EQ(h.service->GetSession(talkSlot).bInUse, 0);
    EXPECT_EQ(h.service->GetSession(audioSlot).bInUse, 0);
}

// stream_finish: each reason's error (finish: the finished event), then the slot is freed and
// the last session of a local link ends the instance.
TEST(NetServiceNotifications, StreamFinishReasons) {
    struct Row {
        const char* reason;
        int event;
        int param;
    };
    const Row rows[] = {
        {"finish", NETSERVICE_EVT_FINISHED, 0},
        {"share_finish", NETSERVICE_EVT_ERROR, -1030},
        {"permission_deny", NETSERVICE_EVT_ERROR, -1032},
        {"channel_offline", NETSERVICE_EVT_ERROR, -1029},
        {"channel_invalid", NETSERVICE_EVT_ERROR, -1028},
        {"relay_lifetime_expired", NETSERVICE_EVT_ERROR, -1055},
        {"channel_busy", NETSERVICE_EVT_ERROR, -1056},
        {"channel_talk_busy", NETSERVICE_EVT_ERROR, -1056},
        {"internal_error", NETSERVICE_EVT_ERROR, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reason);
        Harness h(ZORVA_PIPE_KIND_PLAYBACK);
        Consumer c;
        const int slot = openStarted(&h, &c, ZORVA_PIPE_KIND_PLAYBACK);
        h.notify(41,
                 std::string(R"({"event_type":"stream_finish","reason":")") + row.reason + "\"}");
        EXPECT_EQ(h.step(2), -1);
        const auto events = only(c.drain(), row.event);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].msg.iParam0, row.param);
        EXPECT_EQ(h.service->GetSession(slot).bInUse, 0);
    }
}

// password_changed without media encryption only clears the authentication flag; with it the
// session ends with -1037.
TEST(NetServiceNotifications, PasswordChanged) {
    for (int encrypted : {0, 1}) {
        SCOPED_TRACE(encrypted);
        Harness h(ZORVA_PIPE_KIND_PLAYBACK);
        h.delegate.entry.bMediaEncrypt = encrypted;
        h.delegate.entry.bMediaEncryptEnable = encrypted;
        Consumer c;
        const int slot = openStarted(&h, &c, ZORVA_PIPE_KIND_PLAYBACK);
        h.notify(41, R"({"event_type":"stream_finish","reason":"password_changed"})");
        h.step(2);
        EXPECT_EQ(h.delegate.authCompleted, std::vector<int>{0});
        const auto errors = only(c.drain(), NETSERVICE_EVT_ERROR);
        if (encrypted == 0) {
            EXPECT_TRUE(errors.empty());
            EXPECT_EQ(h.service->GetSession(slot).bInUse, 1);
        } else {
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors[0].msg.iParam0, -1037);
            EXPECT_EQ(h.service->GetSession(slot).bInUse, 0);
        }
    }
}

// media_encrypt_changed: -1 for an instance that is neither preview nor playback, -1038 for an
// unknown device or one whose encryption was off (now stored on), a restart and nothing posted
// for one whose encryption was on.
TEST(NetServiceNotifications, MediaEncryptChanged) {
    struct Row {
        const char* what;
        int type;
        bool known;
        int enabled;
        int error;  // 1: none posted
    };
    const Row rows[] = {{"download", ZORVA_PIPE_KIND_DOWNLOAD, true, 0, -1},
                        {"unknown device", ZORVA_PIPE_KIND_PREVIEW, false, 0, -1038},
                        {"was off", ZORVA_PIPE_KIND_PREVIEW, true, 0, -1038},
                        {"was on", ZORVA_PIPE_KIND_PLAYBACK, true, 1, 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Harness h(row.type);
        h.delegate.entry.bMediaEncryptEnable = row.enabled;
        Consumer c;
        openStarted(&h, &c, row.type);
        h.delegate.known = row.known;
        const size_t pipesBefore = h.pipes.requests.size();
        h.notify(41, R"({"event_type":"stream_finish","reason":"media_encrypt_changed"})");
        h.step(2);
        const auto errors = only(c.drain(), NETSERVICE_EVT_ERROR);
        if (row.error == 1) {
            EXPECT_TRUE(errors.empty());
            EXPECT_EQ(h.delegate.streamStates, std::vector<int>{0});
            EXPECT_EQ(h.pipes.closed.size(), 1u);
            EXPECT_EQ(h.pipes.requests.size(), pipesBefore + 1);
            EXPECT_EQ(h.service->GetSession(0).iStage, NETSERVICE_STAGE_WAIT_LINK);
            continue;
        }
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].msg.iParam0, row.error);
        if (row.known && row.type != ZORVA_PIPE_KIND_DOWNLOAD) {
            EXPECT_EQ(h.delegate.streamStates, std::vector<int>{1});
        }
    }
}

// stream_status: "normal" changes nothing, "finished" ends the session.
TEST(NetServiceNotifications, StreamStatus) {
    Harness h(ZORVA_PIPE_KIND_PLAYBACK);
    Consumer c;
    const int slot = openStarted(&h, &c, ZORVA_PIPE_KIND_PLAYBACK);
    h.notify(41, R"({"event_type":"stream_status","status":["normal"]})");
    EXPECT_EQ(h.step(2), 0);
    EXPECT_TRUE(c.drain().empty());
    EXPECT_EQ(h.service->GetSession(slot).bInUse, 1);
    h.notify(41, R"({"event_type":"stream_status","status":["finished"]})");
    EXPECT_EQ(h.step(2), -1);
    EXPECT_EQ(only(c.drain(), NETSERVICE_EVT_FINISHED).size(), 1u);
    EXPECT_EQ(h.service->GetSession(slot).bInUse, 0);
}

// Notice payloads are big-endian, one message per channel or region.
TEST(NetServiceNotifications, NoticePayloads) {
    Harness h(ZORVA_PIPE_KIND_PREVIEW);
    Consumer c;
    openStarted(&h, &c, ZORVA_PIPE_KIND_PREVIEW);
    h.notify(41, R"({"event_type":"detection_region","total_num":2,"channels":[2,5],"type":[1,0],
                    "x":[10,0],"y":[20,0],"width":[30,0],"height":[40,0],
                    "timestamp":["1700000000123"]})");
    h.step(2);
    auto notices = only(c.drain(), NETSERVICE_EVT_NOTICE);
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].msg.iParam0, NETSERVICE_NOTICE_DETECTION_REGION);
    ASSERT_EQ(notices[0].msg.iDataLen, 32);
    const std::vector<uint8_t> region(notices[0].data, notices[0].data + 32);
    const std::vector<uint8_t> expected = {0,  0,  0, 3, 0,    0,    0,    1,    0,    0,   0,
                                           10, 0,  0, 0, 20,   0,    0,    0,    30,   0,   0,
                                           0,  40, 0, 0, 0x01, 0x8B, 0xCF, 0xE5, 0x68, 0x7B};
    EXPECT_EQ(region, expected);
    EXPECT_EQ(static_cast<uint8_t>(notices[1].data[3]), 6);

    h.notify(41, R"({"event_type":"channel_passenger_flow_info","channels":[0],"in":["5"],
                    "out":["6"],"timestamp":["7"]})");
    h.step(2);
    notices = only(c.drain(), NETSERVICE_EVT_NOTICE);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].msg.iParam0, NETSERVICE_NOTICE_PASSENGER_FLOW);
    ASSERT_EQ(notices[0].msg.iDataLen, 28);
    EXPECT_EQ(static_cast<uint8_t>(notices[0].data[3]), 1);
    EXPECT_EQ(static_cast<uint8_t>(notices[0].data[11]), 5);
    EXPECT_EQ(static_cast<uint8_t>(notices[0].data[19]), 6);
    EXPECT_EQ(static_cast<uint8_t>(notices[0].data[27]), 7);

    h.notify(41, R"({"event_type":"channel_preview_params","channels":[1],"resolutions":["HD"]})");
    h.step(2);
    notices = only(c.drain(), NETSERVICE_EVT_NOTICE);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].msg.iParam0, NETSERVICE_NOTICE_CHANNEL_PARAMS);
    EXPECT_EQ(std::vector<uint8_t>(notices[0].data, notices[0].data + 12),
              (std::vector<uint8_t>{0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 1}));
    ASSERT_FALSE(h.link->mediaInfo.empty());
    EXPECT_EQ(h.link->mediaInfo.back().second, 1);

    h.notify(41, R"({"event_type":"channel_lens_mask_info","channels":[3],"enabled":["on"]})");
    h.step(2);
    notices = only(c.drain(), NETSERVICE_EVT_NOTICE);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].msg.iParam0, NETSERVICE_NOTICE_LENS_MASK);
    EXPECT_EQ(std::vector<uint8_t>(notices[0].data, notices[0].data + 8),
              (std::vector<uint8_t>{0, 0, 0, 4, 0, 0, 0, 1}));
}

// A broken preview link is restarted three times; the fourth break ends the instance with
// the link's error. Download and photo instances end at the first break.
TEST(NetServiceRetry, PreviewRetriesThreeTimes) {
    Harness h(ZORVA_PIPE_KIND_PREVIEW);
    Consumer c;
    openStarted(&h, &c, ZORVA_PIPE_KIND_PREVIEW);
    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE(attempt);
        ASSERT_NE(h.link, nullptr);
        h.link->ioError = -15;
        EXPECT_EQ(h.step(), 0);
        EXPECT_EQ(h.link, nullptr);  // restarted: a new pipe is asked for
        EXPECT_EQ(h.pipes.requests.size(), static_cast<size_t>(attempt + 2));
        EXPECT_EQ(h.service->GetSession(0).iStage, NETSERVICE_STAGE_WAIT_LINK);
        h.pipes.post(h.service->GetPipeId(), 0, PIPE_SOURCE_LOCAL, 20 + attempt);
        h.step();
    }
    EXPECT_TRUE(only(c.drain(), NETSERVICE_EVT_ERROR).empty());
    ASSERT_NE(h.link, nullptr);
    h.link->ioError = -15;
    EXPECT_EQ(h.step(), -2);
    const auto errors = only(c.drain(), NETSERVICE_EVT_ERROR);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].msg.iParam0, -15);
    EXPECT_EQ(h.service->GetRetriesLeft(), NETSERVICE_RETRIES);
}

TEST(NetServiceRetry, DownloadAndPhotoEndAtOnce) {
    for (int type : {ZORVA_PIPE_KIND_DOWNLOAD, ZORVA_PIPE_KIND_PHOTO}) {
        SCOPED_TRACE(type);
        Harness h(type);
        Consumer c;
        h.open(&c, makeRequest(type));
        ASSERT_NE(h.link, nullptr);
        h.link->ioError = -2;
        EXPECT_EQ(h.step(), -2);
        EXPECT_EQ(h.pipes.requests.size(), 1u);
        const auto errors = only(c.drain(), NETSERVICE_EVT_ERROR);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].msg.iParam0, -2);
    }
}

// 1,000 instances, each with a session brought up to its start request, leak nothing
// (LeakSanitizer checks at exit).
TEST(NetServiceLifetime, ThousandInstances) {
    for (int i = 0; i < 1000; ++i) {
        Harness h(i % 2 == 0 ? ZORVA_PIPE_KIND_PREVIEW : ZORVA_PIPE_KIND_DOWNLOAD);
        Consumer c;
        h.open(&c, makeRequest(i % 2 == 0 ? ZORVA_PIPE_KIND_PREVIEW : ZORVA_PIPE_KIND_DOWNLOAD));
        ASSERT_NE(h.link, nullptr);
    }
}

}  // namespace

namespace {

// A version-2.0 device's start reply fills the session's channel list from its interleaved ids
// and writes the media-info unit; a successful remove-channels reply drops exactly the channels
// the request named, and writes nothing into the data rings.
TEST(NetServiceReplies, RemoveChannelsDropsTheNamedChannels) {
    Harness h(ZORVA_PIPE_KIND_PLAYBACK);
    h.delegate.makeVersion2();
    Consumer c;
    const int slot = h.open(&c, makeRequest(ZORVA_PIPE_KIND_PLAYBACK));
    ASSERT_NE(h.link, nullptr);
    EXPECT_EQ(h.link->multitrans, 1);
    std::vector<std::string> sent = h.sent();
    ASSERT_EQ(sent.size(), 1u);
    h.reply(Harness::seqOf(sent[0]), R"({"error_code":0,"session_id":41,"interleaved":[
        {"channel":1,"interleaved_id":"0-1"},{"channel":2,"interleaved_id":"2-3"},
        {"channel":3,"interleaved_id":"4-5"}],"av_config":[{"channel":1,"video_codec":"H264"}]})");
    h.step(3);
    ASSERT_EQ(h.service->GetSession(slot).channelList.GetCount(), 3);
    ASSERT_EQ(h.link->mediaInfo.size(), 1u);
    EXPECT_EQ(h.link->mediaInfo[0], std::make_pair(slot, 0));
    c.drain();
    const unsigned char ids[] = {0, 0, 0, 1, 0, 0, 0, 3};
    c.command(NETSERVICE_CMD_CHANNELS, 0, 2, 0, ids, sizeof(ids));
    h.step(6);
    sent = h.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find(R"("remove_channels":[1,3])"), std::string::npos) << sent[0];
    h.reply(Harness::seqOf(sent[0]), R"({"error_code":0})");
    h.step(3);
    const auto& list = h.service->GetSession(slot).channelList;
    ASSERT_EQ(list.GetCount(), 1);
    EXPECT_EQ(list.Get(0)->iChannel, 2);
    EXPECT_EQ(list.Get(0)->iFirst, 2);
    EXPECT_EQ(MBUFFERSYSBufferDataSize(&c.ring), 0);
    EXPECT_TRUE(h.link->markers.empty());
}

// An upload's start reply carries the greeter's file id: notice 9 with the id as its type; an
// immediate stop sends the interrupt with the session id, acknowledges and frees the slot, and
// the last session's end sends the end tag.
TEST(NetServiceReplies, UploadGreeterIdAndImmediateStop) {
    Harness h(ZORVA_PIPE_KIND_UPLOAD);
    Consumer c;
    ZORVANETWORKPIPEREQUEST r = makeRequest(ZORVA_PIPE_KIND_UPLOAD);
    r.ucUploadKind = 0;
    r.iUploadTypes = 3;
    const int slot = h.open(&c, r);
    const std::vector<std::string> sent = h.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find(R"("upload":{"for":"greeter","types":["0","1"]})"), std::string::npos)
        << sent[0];
    h.reply(Harness::seqOf(sent[0]), R"({"error_code":0,"session_id":8,"upload":{"id":9001}})");
    h.step(3);
    auto notices = only(c.drain(), NETSERVICE_EVT_NOTICE);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].msg.iParam0, NETSERVICE_NOTICE_GREETER_FILE_ID);
    EXPECT_EQ(notices[0].msg.iParam1, 9001);
    EXPECT_EQ(h.service->GetSession(slot).request.iUploadID, 9001);
    EXPECT_GT(h.link->pumps, 0);
    c.command(NETSERVICE_CMD_STOP, 0);
    h.step();
    EXPECT_EQ(h.link->interrupts, std::vector<int>{8});
    EXPECT_EQ(only(c.drain(), NETSERVICE_CMD_STOP).size(), 1u);
    EXPECT_EQ(h.service->GetSession(slot).bInUse, 0);
    EXPECT_EQ(h.link->endTags, 1);
}

}  // namespace

namespace {

// Changing the quality: a local preview makes its consumer reopen; a relay pipe without extra
// stream 4 restarts the pipe and hands the command to every consumer; over p2p a started
// session sends "change_resolutions" and its reply confirms the new quality.
TEST(NetServiceQuality, ByPipeSource) {
    {
        SCOPED_TRACE("local preview");
        Harness h(ZORVA_PIPE_KIND_PREVIEW);
        Consumer c;
        openStarted(&h, &c, ZORVA_PIPE_KIND_PREVIEW);
        c.command(NETSERVICE_CMD_CHANGE_QUALITY, 0);
        EXPECT_EQ(h.step(), -1);
        const auto events = c.drain();
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0].msg.iID, NETSERVICE_EVT_RESTART);
        EXPECT_EQ(events[1].msg.iID, NETSERVICE_CMD_CHANGE_QUALITY);
        EXPECT_EQ(h.service->GetSession(0).bInUse, 0);
    }
    {
        SCOPED_TRACE("relay");
        Harness h(ZORVA_PIPE_KIND_PREVIEW);
        Consumer c;
        openStarted(&h, &c, ZORVA_PIPE_KIND_PREVIEW, PIPE_SOURCE_RELAY);
        c.command(NETSERVICE_CMD_CHANGE_QUALITY, 0);
        EXPECT_EQ(h.step(), 0);
        EXPECT_EQ(h.pipes.closed.size(), 1u);
        EXPECT_EQ(h.pipes.requests.size(), 2u);
        EXPECT_EQ(h.pipes.requests[1].ucQuality, 0);
        const auto changed = only(c.drain(), NETSERVICE_EVT_QUALITY_CHANGED);
        ASSERT_EQ(changed.size(), 1u);
        EXPECT_EQ(changed[0].msg.iParam0, 0);
    }
    {
        SCOPED_TRACE("p2p");
        Harness h(ZORVA_PIPE_KIND_DOWNLOAD);
        Consumer c;
        openStarted(&h, &c, ZORVA_PIPE_KIND_DOWNLOAD, PIPE_SOURCE_P2P);
        c.command(NETSERVICE_CMD_CHANGE_QUALITY, 2);
        h.step(6);
        const std::vector<std::string> sent = h.sent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_NE(sent[0].find(R"("change_resolutions":{"channels":[2],"resolutions":["THIRD"]})"),
                  std::string::npos)
            << sent[0];
        h.reply(Harness::seqOf(sent[0]), R"({"error_code":0})");
        h.step(3);
        const auto changed = only(c.drain(), NETSERVICE_EVT_QUALITY_CHANGED);
        ASSERT_EQ(changed.size(), 1u);
        EXPECT_EQ(changed[0].msg.iParam0, 2);
    }
}

// The relay keep-alive goes out on its own command and with every seek.
TEST(NetServiceQuality, KeepAliveOnCommandAndSeek) {
    Harness h(ZORVA_PIPE_KIND_PLAYBACK);
    Consumer c;
    openStarted(&h, &c, ZORVA_PIPE_KIND_PLAYBACK, PIPE_SOURCE_RELAY);
    c.command(NETSERVICE_CMD_KEEPALIVE);
    h.step();
    EXPECT_EQ(h.link->keepAlives, 1);
    c.command(NETSERVICE_CMD_SEEK, 1, 1, 5);
    h.step();
    EXPECT_EQ(h.link->keepAlives, 2);
}

}  // namespace

namespace {

// A version-2.0 device behind a media server (local pipe, server type 0): the first playback
// session connects with the stream name before it starts, later sessions start once the
// connect reply came; without a stream name the session is dropped and the instance ends.
TEST(NetServiceStages, MediaServerConnectBeforeStart) {
    {
        Harness h(ZORVA_PIPE_KIND_PLAYBACK);
        h.delegate.makeVersion2();
        h.streamName = "cam1";
        Consumer c;
        Consumer later;
        h.add(&c);
        c.start(makeRequest(ZORVA_PIPE_KIND_PLAYBACK));
        h.step();
        h.pipes.post(h.service->GetPipeId(), 0, PIPE_SOURCE_LOCAL, 7,
                     "rtsp://10.0.0.2:554/cam1.sdp", 0);
        h.step(8);
        EXPECT_EQ(h.service->GetRelayRecord().iServerType, 0);
        std::vector<std::string> sent = h.sent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_NE(
            sent[0].find(R"("vurn_multitrans_connect":{"session_id":"cam1","user_type":"player"})"),
            std::string::npos)
            << sent[0];
        EXPECT_EQ(h.service->GetSession(0).iStage, NETSERVICE_STAGE_PREPARE);
        const int second = h.add(&later);
        later.start(makeRequest(ZORVA_PIPE_KIND_PLAYBACK));
        h.step(3);
        EXPECT_EQ(h.service->GetSession(second).iStage, NETSERVICE_STAGE_PREPARE);
        h.reply(Harness::seqOf(sent[0]), R"({"error_code":0})");
        h.step(10);
        EXPECT_EQ(h.service->GetSession(0).iStage, NETSERVICE_STAGE_STARTED);
        EXPECT_EQ(h.service->GetSession(second).iStage, NETSERVICE_STAGE_STARTED);
        sent = h.sent();
        ASSERT_EQ(sent.size(), 1u);  // serial: the second start waits for the first reply
        EXPECT_NE(sent[0].find("\"playback\""), std::string::npos) << sent[0];
    }
    {
        Harness h(ZORVA_PIPE_KIND_PLAYBACK);
        h.delegate.makeVersion2();
        Consumer c;
        h.add(&c);
        c.start(makeRequest(ZORVA_PIPE_KIND_PLAYBACK));
        h.step();
        h.pipes.post(h.service->GetPipeId(), 0, PIPE_SOURCE_LOCAL, 7, "rtsp://10.0.0.2:554/", 0);
        EXPECT_EQ(h.step(4), -2);
        EXPECT_EQ(h.service->GetSession(0).bInUse, 0);
    }
}

}  // namespace

namespace {

using sharetest::ShareJson;

std::string shareOf(const std::string& id) {
    return ShareJson::idField(id);
}

// A consumer's share JSON may go once the service has taken its start: the slot keeps copies,
// which a retry after a broken relay link and a restart for a media-encryption change send again,
// as they send those of a later start that replaced the request. Each copy is freed once: on
// replacement and with the instance (the sanitizers see a leak or a second free).
TEST(NetServiceShare, SlotKeepsTheShareJsonPastItsConsumer) {
    struct Row {
        const char* what;
        bool replace;  // a second start with other JSON before the restart
        void (*restart)(Harness* h);
    };
    const Row rows[] = {
        {"retry after a broken link", false, [](Harness* h) { h->link->ioError = -15; }},
        {"restart for media encryption", false,
         [](Harness* h) {
             h->delegate.entry.bMediaEncryptEnable = 1;
             h->notify(41, R"({"event_type":"stream_finish","reason":"media_encrypt_changed"})");
         }},
        {"new start, then a retry", true, [](Harness* h) { h->link->ioError = -15; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Harness h(ZORVA_PIPE_KIND_PREVIEW);
        h.delegate.readsShares();
        Consumer c;
        ZORVANETWORKPIPEREQUEST r = makeRequest(ZORVA_PIPE_KIND_PREVIEW);
        auto requester = std::make_unique<ShareJson>("share-1");
        ASSERT_TRUE(requester->valid());
        requester->fill(&r);
        h.open(&c, r, PIPE_SOURCE_RELAY);
        std::vector<std::string> sent = h.sent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_NE(sent[0].find(shareOf("share-1")), std::string::npos) << sent[0];
        h.reply(Harness::seqOf(sent[0]), R"({"error_code":0,"session_id":41})");
        h.step(3);
        requester.reset();  // the consumer's JSON is gone
        std::string expected = "share-1";
        if (row.replace) {
            // The started session runs on; the new request is the one a restart sends.
            requester = std::make_unique<ShareJson>("share-2");
            requester->fill(&r);
            c.start(r);
            h.step(2);
            requester.reset();
            expected = "share-2";
            EXPECT_TRUE(h.sent().empty());
        }
        const size_t pipes = h.pipes.requests.size();
        row.restart(&h);
        h.step(2);
        ASSERT_EQ(h.pipes.requests.size(), pipes + 1);  // a new pipe for the same request
        EXPECT_EQ(h.service->GetSession(0).iStage, NETSERVICE_STAGE_WAIT_LINK);
        h.pipes.post(h.service->GetPipeId(), 0, PIPE_SOURCE_RELAY, 30);
        h.step(8);
        sent = h.sent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_NE(sent[0].find(shareOf(expected)), std::string::npos) << sent[0];
        if (row.replace) {
            EXPECT_EQ(sent[0].find(shareOf("share-1")), std::string::npos) << sent[0];
        }
    }
}

// A twin copies its partner's request with JSON of its own: its start, sent over the switch
// pipe after the consumer's JSON is gone, still carries the share, and the partner and the twin
// each free their copy once.
TEST(NetServiceShare, TwinKeepsItsOwnShareJson) {
    Harness relay(ZORVA_PIPE_KIND_PREVIEW);
    Harness p2p(ZORVA_PIPE_KIND_PREVIEW);
    relay.delegate.readsShares();
    p2p.delegate.readsShares();
    Consumer c;
    ZORVANETWORKPIPEREQUEST r = makeRequest(ZORVA_PIPE_KIND_PREVIEW);
    {
        const ShareJson requester("share-1");
        ASSERT_TRUE(requester.valid());
        requester.fill(&r);
        relay.open(&c, r, PIPE_SOURCE_RELAY);
    }
    const ZorvaNetServiceLinker l = c.linker();
    ASSERT_EQ(p2p.service->RegisterSession(&l, -1, relay.service->SessionAt(0)), 0);
    relay.service.reset();  // the partner's copy goes first
    ZorvaNetServicePipeRecord record{};
    ZorvaNetService::ResetPipeRecord(&record);
    std::snprintf(record.szAddress, sizeof(record.szAddress), "%s", "127.0.0.1");
    record.iPort = 6000;
    ASSERT_EQ(p2p.service->StartSwitchLink(9, &record), 0);
    p2p.step(4);
    const std::vector<std::string> sent = p2p.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find(shareOf("share-1")), std::string::npos) << sent[0];
}

}  // namespace
