#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service_fixture.h"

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
    int exit;              // the step's result
    int error;             // NETSERVICE_EVT_ERROR's parameter, or 1 for none posted
    std::vector<uint8_t> payload;
};

// Pipe results: how each failure reaches the consumers and ends the instance.
TEST(NetServicePipeResults, FailuresByResultAndSource) {
    const std::vector<PipeCase> cases = {
        {"unknown pipe", -12, 0, false, -2, -1, {}},
        {"not started", -13, 0, false, -2, -1, {}},
        {"deleted without link", -10, 0, false, -2, -1, {}},
        {"deleted with link", -10, 0, true, 0, 1, {}},
        {"relay status below 2000", -((1503 << 20) | 4), PIPE_SOURCE_RELAY, false, -2, -2,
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
