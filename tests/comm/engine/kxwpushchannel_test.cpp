// The push channel without a network: the stream service's push and request rings, the
// argument checks of the enabling calls, and the push frame's size limit.

#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "comm/engine/engine_fixture.h"
#include "comm/engine/push_fixture.h"
#include "platform/clock.h"
#include "support/log_capture.h"
#include "util/queue/kxwmsgqueue.h"
#include "util/container/mbuffersys.h"

namespace {

using commtest::EngineContext;

int64_t& fakeTicks() {
    static int64_t now = 1000000;
    return now;
}
int64_t fakeTickClock() {
    return fakeTicks();
}

// A player-protocol context of the stream service with its three rings.
class LinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        link_ = std::make_unique<EngineContext>(
            commtest::enginePlayerSchema(),
            KXWCOMM_PROTOCOL_SEQ_ENVELOPE | KXWCOMM_PROTOCOL_SYSBUFFER, 1);
        for (MBUFFERSYS* ring : {&reply_, &request_, &push_}) {
            ASSERT_EQ(MBUFFERSYSBufferInit(nullptr, 0, 0, 1024, ring), 0);
        }
        const KXWStreamLink streams{0, -1, &reply_, &request_, &push_};
        link_->comm->SetStreamBuffers(&streams);
        ASSERT_EQ(KXWMsgQueueInit(1, 0, 16, 0, &pushOut_), 0);
    }
    void TearDown() override {
        link_.reset();
        KXWMsgQueueDestroy(&pushOut_);
        for (MBUFFERSYS* ring : {&reply_, &request_, &push_}) {
            MBUFFERSYSBufferReset(1, ring);
        }
    }
    // A message of the push ring: the number, the text and its terminating zero.
    void writePush(uint32_t number, const std::string& text) {
        std::vector<uint8_t> bytes = {
            static_cast<uint8_t>(number >> 24), static_cast<uint8_t>(number >> 16),
            static_cast<uint8_t>(number >> 8), static_cast<uint8_t>(number)};
        bytes.insert(bytes.end(), text.begin(), text.end());
        bytes.push_back(0);
        ASSERT_EQ(MBUFFERSYSBufferWrite(bytes.data(), static_cast<int32_t>(bytes.size()), &push_),
                  0);
    }
    bool takePush(KXWMsg* out) {
        KXWMsgRecord record{};
        if (KXWMsgQueueTake(&record.msg, &pushOut_) != 0) {
            return false;
        }
        *out = record.msg;
        return true;
    }
    // One pass of the executor over the context: the method sweep, then the push sweep.
    void pass() {
        link_->comm->ExecuteMethods();
        link_->comm->ExecutePush();
    }

    std::unique_ptr<EngineContext> link_;
    MBUFFERSYS reply_{};
    MBUFFERSYS request_{};
    MBUFFERSYS push_{};
    KXWMsgQueue pushOut_{};
};

}  // namespace

// Each message of the push ring is stored under a new comm id and posted with its number as
// the rval; two messages written back to back come out one per sweep, in order.
TEST_F(LinkTest, RingMessagesDeliveredWithTheirNumbers) {
    ASSERT_EQ(link_->comm->EnablePushOnLink(&pushOut_, 60000), 0);
    EXPECT_EQ(link_->comm->IsPushInited(), 1);
    writePush(0x01020304u, R"({"type":"notification","params":{"event":"start","channel":3}})");
    writePush(9, R"({"type":"notification","params":{"event":"stop"}})");
    KXWMsg first{};
    KXWMsg second{};
    link_->comm->ExecutePush();
    ASSERT_TRUE(takePush(&first));
    EXPECT_FALSE(takePush(&second));
    link_->comm->ExecutePush();
    ASSERT_TRUE(takePush(&second));
    EXPECT_EQ(MBUFFERSYSBufferDataSize(&push_), 0);

    EXPECT_GT(first.iID, 0);
    EXPECT_NE(first.iID, second.iID);
    EXPECT_EQ(first.iParam0, 0);
    EXPECT_EQ(first.iParam1, 0x01020304);
    EXPECT_EQ(second.iParam1, 9);
    char event[65] = {0};
    int channel = -1;
    EXPECT_EQ(link_->comm->GetStringValue(event, "event", first.iID, "playerPrototol"), 0);
    EXPECT_STREQ(event, "start");
    EXPECT_EQ(link_->comm->GetIntValue(&channel, "channel", first.iID, "playerPrototol"), 0);
    EXPECT_EQ(channel, 3);
    EXPECT_EQ(link_->comm->GetStringValue(event, "event", second.iID, "playerPrototol"), 0);
    EXPECT_STREQ(event, "stop");
    EXPECT_TRUE(link_->results().empty());
}

// A message that is not JSON is dropped with its log line; nothing is posted.
TEST_F(LinkTest, UnparseableRingMessageDropped) {
    testenv::LogCapture log;
    link_->comm->SetLogLevel(2);
    ASSERT_EQ(link_->comm->EnablePushOnLink(&pushOut_, 60000), 0);
    writePush(5, "not json {");
    link_->comm->ExecutePush();
    KXWMsg got{};
    EXPECT_FALSE(takePush(&got));
    EXPECT_EQ(MBUFFERSYSBufferDataSize(&push_), 0);
    EXPECT_TRUE(log.contains("playing push message parse error"));
}

// The ring is read only while the channel is enabled, and only by contexts whose protocol word
// has a push bit.
TEST_F(LinkTest, RingReadOnlyWhileEnabled) {
    writePush(1, R"({"params":{"event":"early"}})");
    link_->comm->ExecutePush();
    EXPECT_GT(MBUFFERSYSBufferDataSize(&push_), 0);

    ASSERT_EQ(link_->comm->EnablePushOnLink(&pushOut_, 60000), 0);
    ASSERT_EQ(link_->comm->DisablePush(), 0);
    EXPECT_EQ(link_->comm->IsPushInited(), 0);
    link_->comm->ExecutePush();
    EXPECT_GT(MBUFFERSYSBufferDataSize(&push_), 0);
    KXWMsg got{};
    EXPECT_FALSE(takePush(&got));

    EngineContext device(commtest::engineDeviceSchema(),
                         KXWCOMM_PROTOCOL_DEVICE | KXWCOMM_PROTOCOL_HTTP, 1);
    const KXWStreamLink streams{0, -1, nullptr, nullptr, &push_};
    device.comm->SetStreamBuffers(&streams);
    ASSERT_EQ(device.comm->EnablePushOnLink(&pushOut_, 60000), 0);
    device.comm->ExecutePush();
    EXPECT_GT(MBUFFERSYSBufferDataSize(&push_), 0);
    EXPECT_FALSE(takePush(&got));
}

// A push method on the link goes to the request ring as the comm id (big-endian) and the
// notification text with its zero, and finishes with (id, 0, 0) without waiting for a reply.
TEST_F(LinkTest, PushMethodWrittenToTheRequestRing) {
    KXWMsgQueue receiver{};
    ASSERT_EQ(KXWMsgQueueInit(1, 0, 4, 0, &receiver), 0);
    testenv::LogCapture log;
    KXWLogSetModule(1, 1);
    KXWLogSetLevel(4);
    link_->comm->SetLogLevel(3);
    const int commId = KXWCOMMUNICATION::GenCommID();
    ASSERT_EQ(link_->comm->SetStringValue(commId, "pause", "command", "playerPrototol"), 0);
    ASSERT_EQ(link_->comm->SetStringValue(commId, "hunter2", "token", "playerPrototol"), 0);
    ASSERT_EQ(
        link_->comm->CallPushMethod("command token", 5000, &receiver, "playerPrototol", commId),
        commId);
    pass();  // the method sweep makes it current, the push sweep builds it
    pass();  // and writes it
    uint32_t id = 0;
    ASSERT_EQ(MBUFFERSYSBufferReadU32BE(&id, &request_), 0);
    EXPECT_EQ(static_cast<int>(id), commId);
    const int32_t left = MBUFFERSYSBufferDataSize(&request_);
    std::vector<char> text(static_cast<size_t>(left) + 1, 'x');
    ASSERT_EQ(MBUFFERSYSBufferCopyAll(text.data(), &request_), left);
    EXPECT_EQ(text[static_cast<size_t>(left) - 1], '\0');
    cJSON* root = cJSON_Parse(text.data());
    ASSERT_NE(root, nullptr) << text.data();
    const cJSON* type = cJSON_GetObjectItemCaseSensitive(root, "type");
    EXPECT_STREQ(cJSON_GetStringValue(type), "notification");
    EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(root, "seq"), nullptr);
    EXPECT_NE(std::string(text.data()).find(R"("command":"pause")"), std::string::npos)
        << text.data();
    cJSON_Delete(root);
    // The text reached the ring whole; the log shows it with the secret masked.
    EXPECT_NE(std::string(text.data()).find("hunter2"), std::string::npos);
    EXPECT_TRUE(log.contains("[STATE_CREATE_JSON] [Push]"));
    EXPECT_TRUE(log.contains("pause"));
    EXPECT_FALSE(log.contains("hunter2"));

    KXWMsgRecord got{};
    ASSERT_EQ(KXWMsgQueueTake(&got.msg, &receiver), 0);
    EXPECT_EQ(got.msg.iID, commId);
    EXPECT_EQ(got.msg.iParam0, 0);
    EXPECT_EQ(got.msg.iParam1, 0);
    EXPECT_EQ(link_->comm->m_pCurrentMethod, nullptr);
    EXPECT_EQ(link_->comm->IsIdle(), 1);
    KXWMsgQueueDestroy(&receiver);
}

// A request ring without room keeps the method waiting; once the method's timeout has passed
// since the first refusal it ends with -2 and its log line.
TEST_F(LinkTest, FullRequestRingTimesOut) {
    testenv::LogCapture log;
    link_->comm->SetLogLevel(2);
    platform::setMonotonicClockSource(&fakeTickClock);
    MBUFFERSYSBufferReset(1, &request_);
    ASSERT_EQ(MBUFFERSYSBufferInit(nullptr, 0, 0, 16, &request_), 0);
    KXWMsgQueue receiver{};
    ASSERT_EQ(KXWMsgQueueInit(1, 0, 4, 0, &receiver), 0);
    const int commId = KXWCOMMUNICATION::GenCommID();
    ASSERT_EQ(link_->comm->SetStringValue(commId, "pause", "command", "playerPrototol"), 0);
    ASSERT_EQ(link_->comm->CallPushMethod("command", 50, &receiver, "playerPrototol", commId),
              commId);
    KXWMsgRecord got{};
    for (int i = 0; i < 4; ++i) {
        pass();
        fakeTicks() += 10;
    }
    EXPECT_NE(KXWMsgQueueTake(&got.msg, &receiver), 0);
    fakeTicks() += 41;
    pass();
    ASSERT_EQ(KXWMsgQueueTake(&got.msg, &receiver), 0);
    EXPECT_EQ(got.msg.iID, commId);
    EXPECT_EQ(got.msg.iParam0, -2);
    EXPECT_TRUE(log.contains("SysbufferClient push send timeout"));
    EXPECT_EQ(MBUFFERSYSBufferDataSize(&request_), 0);
    platform::setMonotonicClockSource(nullptr);
    KXWMsgQueueDestroy(&receiver);
}

// The enabling calls refuse what they cannot use.
TEST(PushChannelArgumentsTest, EnableRefusesMissingArguments) {
    EngineContext cloud(commtest::engineCloudSchema(), KXWCOMM_PROTOCOL_CLOUD);
    KXWMsgQueue queue{};
    ASSERT_EQ(KXWMsgQueueInit(1, 0, 4, 0, &queue), 0);
    EXPECT_EQ(cloud.comm->EnablePush(nullptr, 443, &queue, &queue, 60000), -1);
    EXPECT_EQ(cloud.comm->EnablePush("127.0.0.1", 443, nullptr, &queue, 60000), -1);
    EXPECT_EQ(cloud.comm->EnablePush(std::string(KXWCOMM_TEXT_SIZE, 'h').c_str(), 443, &queue,
                                     nullptr, 60000),
              -1);
    EXPECT_EQ(cloud.comm->EnablePushOnLink(nullptr, 60000), -1);
    EXPECT_EQ(cloud.comm->IsPushInited(), 0);
    KXWMsgQueueDestroy(&queue);
}

// A push frame is the 2-byte length, the text and the terminator in the 64 KB buffer: a text of
// 65533 bytes fits, one byte more is refused rather than written past the buffer.
TEST(PushChannelArgumentsTest, PushFrameFitsTheWireBuffer) {
    EngineContext cloud(commtest::engineCloudSchema(), KXWCOMM_PROTOCOL_CLOUD);
    // The frame of a push method whose "requestData" is a JSON string of `size` characters.
    auto frameFor = [&](size_t size, int* length) {
        const int commId = KXWCOMMUNICATION::GenCommID();
        const std::string data = "\"" + std::string(size, 'd') + "\"";
        EXPECT_EQ(cloud.comm->SetStringValue(commId, data.c_str(), "requestData", "passthrough"),
                  0);
        EXPECT_EQ(cloud.comm->CallPushMethod("requestData", 1000, nullptr, "passthrough", commId),
                  commId);
        std::vector<char> buffer(KXWCOMM_WIRE_BUFFER_SIZE);
        cloud.comm->Lock();
        CommMethod* method = cloud.comm->FindMethodLocked(commId);
        cloud.comm->Unlock();
        const int rc = cloud.comm->BuildRequestText(buffer.data(), method, length);
        cloud.comm->FinishMethod(method, 0, 0);
        return rc;
    };
    int length = 0;
    ASSERT_EQ(frameFor(100, &length), 0);
    const size_t overhead = static_cast<size_t>(length) - 2 - 100;
    const size_t fits = 65533 - overhead;
    EXPECT_EQ(frameFor(fits, &length), 0);
    EXPECT_EQ(length, 65535);
    EXPECT_EQ(frameFor(fits + 1, &length), -1);
    cloud.results();
}
