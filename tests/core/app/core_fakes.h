#pragma once

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "comm/engine/commconfig.h"
#include "core/app/zorvaappcontextinternal.h"
#include "core/app/zorvabasetask.h"
#include "core/app/zorvamessagetexts.h"
#include "records/zorvaresultmessage.h"
#include "records/zorvautils.h"
#include "platform/clock.h"
#include "util/queue/kxwexecutor.h"

namespace coretest {

// Destructions of the fake tasks, so tests see that every task was deleted exactly once.
inline std::atomic<int>& destroyedTasks() {
    static std::atomic<int> count{0};
    return count;
}

// An executor task driven by a script: the command of each step returns `sendResult` (a comm
// id, a failure code, or ZORVA_NO_COMM_ID to stay in the send state), the response finishes the
// task, and the stop posts the result with the given kind and texts.
class ScriptedTask : public ZorvaSimpleBaseExecutorTask {
public:
    ScriptedTask(uint32_t* id, ZorvaAppContextInternal* context, int32_t sendResult)
        : ZorvaSimpleBaseExecutorTask(id, context), sendResult_(sendResult) {}
    ~ScriptedTask() override { destroyedTasks()++; }

    void OnTaskStart() override { starts++; }
    int32_t OnTaskSendCommand(int) override {
        sends++;
        return sendResult_;
    }
    void OnTaskGetResponse(int) override {
        responses++;
        Finish(-1);
    }
    void OnTaskStop() override {
        stops++;
        PostResultFromStash(ZORVA_TEXT_SUCCESS, ZORVA_TEXT_FAILURE, ZORVA_TEXT_NETWORK_TIMEOUT,
                            kind, value, value64, extraText.empty() ? nullptr : extraText.c_str());
    }

    int kind = ZORVA_RESULT_PLAIN;
    int value = 0;
    int64_t value64 = 0;
    std::string extraText;
    int starts = 0;
    int sends = 0;
    int responses = 0;
    int stops = 0;

private:
    int32_t sendResult_;
};

// A task that finishes on its first pass with success.
class QuickTask : public ScriptedTask {
public:
    QuickTask(uint32_t* id, ZorvaAppContextInternal* context)
        : ScriptedTask(id, context, ZORVA_NO_COMM_ID) {}
    int32_t OnTaskSendCommand(int) override {
        Finish(-1);
        return ZORVA_NO_COMM_ID;
    }
};

// Records: one line per schema record, ended by "EOF", as the schema loader takes them.
inline std::vector<char> records(const std::vector<std::string>& lines, size_t size) {
    std::vector<char> data((lines.size() + 1) * size, '\0');
    for (size_t i = 0; i < lines.size(); ++i) {
        std::memcpy(&data[i * size], lines[i].c_str(), std::min(lines[i].size(), size - 1));
    }
    std::memcpy(&data[lines.size() * size], "EOF", 4);
    return data;
}

// A schema of one comm whose server-error table holds the one row given.
inline std::unique_ptr<CommConfig> schemaWithError(int code, const std::string& text) {
    const std::vector<char> schema = records({"start comm 1 1 1 1", "system 2", "end comm",
                                              "start comm system", "name 3 c 1 32", "end comm"},
                                             256);
    const std::vector<char> messages = records(
        {"start successMessage", "start serverErrorMessage 1", std::to_string(code) + " 1 " + text,
         "end serverErrorMessage", "start propertyErrorMessage 1", "end propertyErrorMessage"},
        512);
    auto config = std::make_unique<CommConfig>();
    if (config->LoadFromMemory(schema.data(), messages.data(), 256, 512) != 0) {
        return nullptr;
    }
    return config;
}

// The device schema, given to the context on first use.
class FakeSchemaSource : public ZorvaSchemaSource {
public:
    FakeSchemaSource(int code, std::string text) : code_(code), text_(std::move(text)) {}
    std::unique_ptr<CommConfig> Load(ZorvaSchemaKind kind) override {
        loads++;
        return kind == ZORVA_SCHEMA_DEVICE ? schemaWithError(code_, text_) : nullptr;
    }
    int loads = 0;

private:
    int code_;
    std::string text_;
};

class FakeSession : public ZorvaSessionDelegate {
public:
    bool IsCloudAccount() override { return cloud; }
    int CheckSessionError(int peerCode) override {
        checked.push_back(peerCode);
        return 0;
    }
    bool cloud = false;
    std::vector<int> checked;
};

// The monotonic clock, stepped by hand for as long as the object lives.
class FakeMonotonicClock {
public:
    FakeMonotonicClock() { platform::setMonotonicClockSource(&FakeMonotonicClock::read); }
    ~FakeMonotonicClock() { platform::setMonotonicClockSource(nullptr); }
    FakeMonotonicClock(const FakeMonotonicClock&) = delete;
    FakeMonotonicClock& operator=(const FakeMonotonicClock&) = delete;
    void advanceMs(int64_t ms) { now() += ms; }

private:
    static std::atomic<int64_t>& now() {
        static std::atomic<int64_t> value{5000000};
        return value;
    }
    static int64_t read() { return now().load(); }
};

// Waits, on real time, until the executor has ended two passes from now: each task in one of
// its slots has then had a whole turn since the call, with the clocks as the test had set them.
// A test that steps a task's clock waits for this before it steps it again. False when that
// took longer than limitMs.
inline bool executorTurned(KXEXECUTORTHREAD* executor, int limitMs = 30000) {
    auto turned = std::make_shared<std::promise<void>>();
    std::future<void> done = turned->get_future();
    // The release of the executor runs at the end of the second pass from now.
    executor->DeferRelease([turned] { turned->set_value(); });
    return done.wait_for(std::chrono::milliseconds(limitMs)) == std::future_status::ready;
}

// Takes the result of a request off a queue.
inline bool takeResult(ZorvaAppContextInternal& context, KXWMsgQueue* queue, uint32_t id,
                       ZorvaResultMessage* out) {
    (void)context;
    *out = ZorvaResultMessage{};
    return ZorvaUtils::Wait(static_cast<int32_t>(id), 0, &out->msg, queue) == 0;
}

// The stashed result text of a message.
inline std::string stashedText(ZorvaAppContextInternal& context, const ZorvaResultMessage& m) {
    char text[KXW_STASH_TEXT_SIZE] = {};
    context.GetErrorMessageStash()->GetMessage(nullptr, nullptr, text, m.msg.iParam1);
    return text;
}

}  // namespace coretest
