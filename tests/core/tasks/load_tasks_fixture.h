#pragma once

// The tree-loading tasks against the management-server peer: a context with its stores open,
// its private comm bound to the peer, and the messages a load posts collected from a queue of
// the test's own.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "comm/server/kxwcommhlzorva.h"
#include "comm/server/zorva_peer_fixture.h"
#include "core/app/context_fixture.h"
#include "core/app/zorvabasetask.h"
#include "records/zorvaresultmessage.h"
#include "support/eventually.h"

namespace loadtest {

// One message of a load: code, value (or stash id), peer code (or value64), text.
struct Posted {
    int32_t code;
    int32_t value;
    int64_t value64;
    std::string text;
};

inline std::string ok(const std::string& result) {
    return R"({"error_code":0,"result":)" + result + "}";
}
inline std::string failed(int code) {
    return R"({"error_code":)" + std::to_string(code) + R"(,"result":{}})";
}
inline std::string project(const std::string& id, int level, int children,
                           const std::string& update = "17") {
    return R"({"projectId":")" + id + R"(","projectName":"P )" + id +
           R"(","order":1,"createTime":1700000000000,"isEditable":1,)" + R"("projectLvl":)" +
           std::to_string(level) + R"(,"parentId":"0","hasChildren":)" + std::to_string(children) +
           (update.empty() ? std::string() : R"(,"updateTime":")" + update + "\"") + "}";
}
inline std::string region(int id, int level, int children, const std::string& projectId = "p1") {
    return R"({"regionId":)" + std::to_string(id) + R"(,"regionName":"R)" + std::to_string(id) +
           R"(","order":1,"regionLevel":)" + std::to_string(level) +
           R"(,"sysType":0,"parentId":0,"projectId":")" + projectId + R"(","hasChildren":)" +
           std::to_string(children) + R"(,"updateTime":"17"})";
}
inline std::string list(const std::vector<std::string>& items) {
    std::string text = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        text += (i ? "," : "") + items[i];
    }
    return text + "]";
}

class LoadTaskPeerTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(zorvapeer::certs().made);
        ASSERT_EQ(0, KXWMsgQueueInit(1, 0, 2048, KXW_MSG_MAX_PAYLOAD, &out_));
    }
    void TearDown() override { KXWMsgQueueDestroy(&out_); }

    void connect(int port) {
        auto schema = std::make_unique<CommConfig>();
        ASSERT_EQ(0, CommConfigLoadFromText(schema.get(), commschema::zorvaServerSchema(),
                                            commschema::zorvaServerMessages()));
        c_.context.SetPrivateComm(
            std::make_unique<KXWCOMMHLZORVA>(schema.get(), "127.0.0.1", port, zorvapeer::kDomain));
        c_.context.SetSchema(ZORVA_SCHEMA_PRIVATE_MANAGEMENT, std::move(schema));
    }

    // Submits the task with the test's queue as its out-queue; its request id.
    uint32_t run(ZorvaBaseTask* task) {
        task->SetOutQueue(&out_);
        const uint32_t id = task->uiRequestID;
        EXPECT_EQ(0, c_.context.SubmitExecutorTask(task, 1, 1));
        return id;
    }

    // Every message of the request up to and including its final one: value 16 on success,
    // or a failure; either way with `finalText` (empty for a whole-tree load, else the node id).
    std::vector<Posted> messagesUntilEnd(uint32_t id, const std::string& finalText = "",
                                         int timeoutMs = 60000) {
        bool ended = false;
        testenv::eventually(
            [&] {
                drain();
                for (const auto& [rid, m] : seen_) {
                    if (rid == id && m.text == finalText && (m.code != 0 || m.value == 16)) {
                        ended = true;
                    }
                }
                return ended;
            },
            timeoutMs);
        EXPECT_TRUE(ended) << "no final message for request " << id;
        std::vector<Posted> mine;
        for (const auto& [rid, m] : seen_) {
            if (rid == id) {
                mine.push_back(m);
            }
        }
        return mine;
    }

    void drain() {
        ZorvaResultMessage m{};
        while (KXWMsgQueueGet(&m.msg, 1, &out_) == 0) {
            char text[KXW_MSG_MAX_PAYLOAD + 1] = {};
            m.GetExtraText(c_.context.GetErrorMessageStash(), text, sizeof(text));
            seen_.push_back({static_cast<uint32_t>(m.msg.iID),
                             {m.msg.iParam0, m.msg.iParam1, m.msg.llParam, text}});
            m = ZorvaResultMessage{};
        }
    }

    coretest::ContextWithStores c_;
    KXWMsgQueue out_{};
    std::vector<std::pair<uint32_t, Posted>> seen_;
};

// The paths of the requests the peer saw, in order.
inline std::vector<std::string> paths(const zorvapeer::ServerPeer& peer) {
    std::vector<std::string> out;
    for (const zorvapeer::Seen& s : peer.requests()) {
        out.push_back(s.path.substr(s.path.rfind('/') + 1));
    }
    return out;
}

// "kind:text" of each success message and "code:text" of each failure, in order.
inline std::vector<std::string> summary(const std::vector<Posted>& messages) {
    std::vector<std::string> out;
    for (const Posted& m : messages) {
        out.push_back(m.code == 0 ? std::to_string(m.value) + ":" + m.text
                                  : "E" + std::to_string(m.code) + ":" + m.text);
    }
    return out;
}

}  // namespace loadtest
