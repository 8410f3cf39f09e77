#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "comm/engine/commconfig.h"
#include "streamservice/zorvanetservicecommhl.h"
#include "streamservice/zorvanetserviceschema.h"
#include "util/base/kxwidgenerator.h"
#include "util/container/mbuffersys.h"
#include "util/queue/kxwmsgqueue.h"

namespace streamtest {

// The player protocol, loaded once for the whole test program (it is only read afterwards).
inline const CommConfig* playerSchema() {
    static CommConfig* config = [] {
        auto* c = new CommConfig();
        EXPECT_EQ(ZorvaNetServiceLoadSchema(c), 0);
        return c;
    }();
    return config;
}

// A command client on its own rings, as the session service sets it up, with the owner's side
// of the rings: framed requests are taken from the request ring, replies and notifications are
// written into the reply and push rings.
struct CommandClient {
    CommandClient() {
        KXWMsgQueueInit(1, 1, 64, 0, &results);
        KXWMsgQueueInit(1, 1, 64, 0, &notices);
        MBUFFERSYSBufferInit(nullptr, 0, 0, 25600, &reply);
        MBUFFERSYSBufferInit(nullptr, 0, 0, 25600, &request);
        MBUFFERSYSBufferInit(nullptr, 0, 0, 25600, &push);
        KXWIdGeneratorCreate(&ids, 0);
        client = std::make_unique<ZORVANETSERVICECOMMHL>(playerSchema(), &results);
        const KXWStreamLink link{0, -1, &reply, &request, &push};
        client->SetBuffers(&link);
        client->SetIdSource(&ids);
        client->SetPushQueue(&notices);
    }
    ~CommandClient() {
        client.reset();
        KXWIdGeneratorDestroy(&ids);
        MBUFFERSYSBufferReset(1, &reply);
        MBUFFERSYSBufferReset(1, &request);
        MBUFFERSYSBufferReset(1, &push);
        KXWMsgQueueDestroy(&results);
        KXWMsgQueueDestroy(&notices);
    }
    void step(int passes = 3) {
        for (int i = 0; i < passes; ++i) {
            client->GetComm()->ExecuteMethods();
            client->GetComm()->ExecutePush();
        }
    }
    // The next request of the ring: its big-endian 32-bit id and its text (which must end with
    // its NUL). False when there is none.
    bool take(uint32_t* id, std::string* text) {
        if (MBUFFERSYSBufferDataSize(&request) < 5 ||
            MBUFFERSYSBufferReadU32BE(id, &request) != 0) {
            return false;
        }
        text->clear();
        uint8_t byte = 1;
        while (MBUFFERSYSBufferReadU8(&byte, &request) == 0 && byte != 0) {
            text->push_back(static_cast<char>(byte));
        }
        return byte == 0;
    }
    // Sends the command, steps the engine and returns the text it wrote ("" when none).
    std::string sent() {
        step();
        uint32_t id = 0;
        std::string text;
        return take(&id, &text) ? text : std::string();
    }
    // A reply to the request whose seq is `seq`; `params` carries the device's "error_code".
    void answer(int seq, const std::string& params) {
        const std::string text =
            "{\"type\":\"response\",\"seq\":" + std::to_string(seq) + ",\"params\":" + params + "}";
        ASSERT_EQ(MBUFFERSYSBufferWrite(text.data(), static_cast<int32_t>(text.size()), &reply), 0);
    }
    // A notification for session `session`: its id word, then the text and its NUL.
    void notify(uint32_t session, const std::string& params) {
        const std::string text = "{\"type\":\"notification\",\"params\":" + params + "}";
        ASSERT_EQ(MBUFFERSYSBufferWriteU32BE(session, &push), 0);
        ASSERT_EQ(MBUFFERSYSBufferWrite(text.c_str(), static_cast<int32_t>(text.size() + 1), &push),
                  0);
    }

    // Sends a stop, answers it with `params` and steps until its result arrives: the comm id
    // whose reply values the readers then read (-1 when no result came).
    int replyTo(const std::string& params) {
        const int id = client->Stop();
        step();
        uint32_t ringId = 0;
        std::string text;
        if (id <= 0 || !take(&ringId, &text)) {
            return -1;
        }
        answer(0, params);
        step();
        KXWMsg result{};
        if (KXWMsgQueueTake(&result, &results) != 0 || result.iID != id) {
            return -1;
        }
        return id;
    }
    // Delivers a notification and returns the comm id its values are stored under (-1 when
    // none was posted).
    int notification(uint32_t session, const std::string& params) {
        notify(session, params);
        step(1);
        KXWMsg msg{};
        if (KXWMsgQueueTake(&msg, &notices) != 0) {
            return -1;
        }
        EXPECT_EQ(msg.iParam1, static_cast<int32_t>(session));
        return msg.iID;
    }

    KXWMsgQueue results{};
    KXWMsgQueue notices{};
    MBUFFERSYS reply{};
    MBUFFERSYS request{};
    MBUFFERSYS push{};
    KXWIdGenerator ids{};
    std::unique_ptr<ZORVANETSERVICECOMMHL> client;
};

}  // namespace streamtest
