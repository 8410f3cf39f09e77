/*
 * Turns a schema written as text lines into a working context, so that a test can submit methods,
 * inspect the request text built from them and collect the result messages without running an
 * executor. The lines become records, the records load a CommConfig, and the context is
 * initialised on that config and given a queue to post to. Config and queue belong to the same
 * holder as the context and have to outlive it. JSON texts are compared as trees, so expectations
 * need not match the member order.
 */
#pragma once

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "comm/engine/kxwcommunication.h"
#include "comm/engine/schema_records.h"
#include "util/queue/kxwmsgqueue.h"

namespace commtest {

// A device-form schema (module requests) and a cloud-form schema (method and params), small
// enough to read beside the tests that use them.
inline const std::vector<std::string>& engineDeviceSchema() {
    // Built on the first call and shared afterwards. execDeviceSchema copies these lines and
    // searches for the exact text "username 1 c 0 64" to put a password line after it; if that
    // line is reworded, the copy simply has no password.
    static const std::vector<std::string> lines = {
        "start comm 5 12 6 8",
        "led 2",
        "system 2",
        "login 2",
        "forward 2",
        "user_management 2",
        "end comm",
        "start comm led",
        "start group config 3 0 0 0",
        "enabled 3 e 2 off on",
        "end group config",
        "start group rule 3 1 1 0",
        "name 3 c 0 32",
        "level 3 i 0 9",
        "end group rule",
        "start group list 3 1 0 0",
        "id 3 i 0 1000",
        "end group list",
        "end comm",
        "start comm system",
        "level 3 i 0 100",
        "big 3 l - -",
        "mac 3 m",
        "ip 3 p",
        "note 3 c 0 64",
        "passwordNoCheck 1 c 0 64",
        "flag 3 b off on",
        "tags 3 c 0 16 1",
        "raw 3 cijoj 0 256",
        "end comm",
        "start comm login",
        "stok 2 c 0 200",
        "username 1 c 0 64",
        "start group null 3 0 0 0",
        "stok 2 c 0 200",
        "end group null",
        "end comm",
        "start comm forward",
        "content 3 c 0 -",
        "end comm",
        "start comm user_management",
        "start group change_user_info 3 0 0 0",
        "name 3 c 0 32",
        "end group change_user_info",
        "end comm",
    };
    return lines;
}

inline const std::vector<std::string>& engineCloudSchema() {
    // Some commands, such as sendFeedback and requestUrl, appear only in the opening list, while
    // logout and heartbeat have a block without keys, so tests can meet both forms.
    static const std::vector<std::string> lines = {
        "start comm 12 8 4 8",
        "login 3",
        "sendFeedback 3",
        "getFaqListByPage 3",
        "requestUrl 3",
        "query_switch 3",
        "pushMsg 3",
        "push 3",
        "getDeviceList 3",
        "passthrough 3",
        "logout 3",
        "heartbeat 3",
        "end comm",
        "start comm login",
        "cloudUserName 1 c 0 64",
        "cloudPassword 1 c 0 64",
        "token 2 c 0 300",
        "end comm",
        "start comm pushMsg",
        "id 3 l - -",
        "error_code 3 i - -",
        "msg 3 c 0 64",
        "end comm",
        "start comm push",
        "id 3 l - -",
        "error_code 3 i - -",
        "msg 3 c 0 64",
        "end comm",
        "start comm getDeviceList",
        "total 2 i 0 1000",
        "timespan 1 c 0 13",
        "start group deviceList 2 1 0 0",
        "deviceId 2 c 0 64",
        "end group deviceList",
        "end comm",
        "start comm passthrough",
        "deviceId 1 c 0 64",
        "requestData 1 cjoj 0 -",
        "responseData 2 cij 0 -",
        "errorCode 2 i - -",
        "end comm",
        "start comm logout",
        "end comm",
        "start comm heartbeat",
        "end comm",
    };
    return lines;
}

// A management-form schema (flat body) whose table entries hold tables of their own through a
// type t key: each role of "approve" lists its projects.
inline const std::vector<std::string>& engineNestedSchema() {
    // The last word of "projects 1 t projects" names the group declared above it, so the two have
    // to be renamed together.
    static const std::vector<std::string> lines = {
        "start comm 2 4 4 8",
        "approve 6",
        "plain 6",
        "end comm",
        "start comm approve",
        "names 1 c 1 32 1",
        "start group projects 1 1 0 0",
        "projectId 1 i - -",
        "projectName 1 c 1 32",
        "end group projects",
        "start group roles 1 1 0 0",
        "roleId 1 i - -",
        "projects 1 t projects",
        "end group roles",
        "start group filter 1 0 0 0",
        "name 1 c 0 8",
        "end group filter",
        "end comm",
        "start comm plain",
        "end comm",
    };
    return lines;
}

// One loaded schema with a context bound to it.
class EngineContext {
public:
    EngineContext(const std::vector<std::string>& lines, int protocol, int serial = 0,
                  const char* host = "127.0.0.1", int port = 80) {
        records_ = records(lines);
        // A constructor cannot use the ASSERT macros, which return from the function, so a failed
        // load is recorded and the set-up goes on.
        EXPECT_EQ(config_.LoadFromMemory(records_.data(), nullptr, 256, 512), 0);
        comm = std::make_unique<KXWCOMMUNICATION>();
        EXPECT_EQ(comm->Init(&config_, host, port, ""), 0);
        comm->SetProtocol(protocol, serial);
        comm->SetLogLevel(1);
        EXPECT_EQ(KXWMsgQueueInit(1, 0, 1100, 0, &queue), 0);
        comm->SetOutQueue(&queue);
    }
    ~EngineContext() {
        // The context must go first: it was given pointers to the queue and to config_. Without
        // this reset, config_ would be destroyed before comm, because members are destroyed in
        // reverse order of declaration.
        comm.reset();
        KXWMsgQueueDestroy(&queue);
    }
    // The queued method of the comm id (the tests run no executor).
    CommMethod* method(int commId) {
        // The lock covers only the search. The pointer is used after it is released, so call this
        // while no other thread is changing the context's methods.
        comm->Lock();
        CommMethod* found = comm->FindMethodLocked(commId);
        comm->Unlock();
        return found;
    }
    // The request text of a submitted method.
    std::string build(int commId, int* result = nullptr) {
        std::vector<char> buffer(KXWCOMM_WIRE_BUFFER_SIZE);
        const int rc = comm->BuildRequestText(buffer.data(), method(commId));
        // An empty string stands for a failed build; pass result to get the code itself.
        if (result != nullptr) {
            *result = rc;
        }
        return rc == 0 ? std::string(buffer.data()) : std::string();
    }
    // Every result message waiting, in order.
    std::vector<KXWMsg> results() {
        std::vector<KXWMsg> out;
        KXWMsgRecord record{};
        // Taking a message removes it, so a second call returns only what was posted since the
        // first.
        while (KXWMsgQueueTake(&record.msg, &queue) == 0) {
            out.push_back(record.msg);
        }
        return out;
    }

    std::unique_ptr<KXWCOMMUNICATION> comm;
    KXWMsgQueue queue{};

private:
    std::vector<char> records_;
    CommConfig config_;
};

// Compares two JSON texts as trees (member order does not count).
inline ::testing::AssertionResult sameJson(const std::string& actual, const std::string& expected) {
    cJSON* a = cJSON_Parse(actual.c_str());
    cJSON* b = cJSON_Parse(expected.c_str());
    // Text that does not parse on either side counts as different, even when both texts are
    // identical. Array order still matters: [1,2] and [2,1] differ. The last argument makes key
    // comparison case-sensitive.
    const bool same = a != nullptr && b != nullptr && cJSON_Compare(a, b, 1);
    cJSON_Delete(a);
    cJSON_Delete(b);
    if (same) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "got " << actual << "\nwant " << expected;
}

}  // namespace commtest
