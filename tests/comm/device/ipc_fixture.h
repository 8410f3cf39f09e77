#pragma once

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "comm/engine/engine_fixture.h"
#include "comm/device/kxwcommhlipc.h"
#include "comm/device/kxwipcschema.h"
#include "comm/engine/schema_records.h"
#include "util/queue/kxwmsgqueue.h"

namespace ipctest {

// The device schema as built, loaded once for every test of the process.
inline const CommConfig& deviceSchema() {
    static CommConfig config;
    static const int loaded = KXWLoadIPCSchema(&config);
    EXPECT_EQ(loaded, 0);
    return config;
}

// The passthrough methods of the two forwarding servers: the cloud account's ("deviceId" of 40
// characters, "requestData") and the hosted service's ("parentId", "devId", "param").
inline const std::vector<std::string>& forwardingSchema() {
    static const std::vector<std::string> lines = {
        "start comm 4 19 5 18",
        "passthrough 3",
        "passthrough4Trustee 3",
        "passthroughForShare 3",
        "passthroughForSpecDevConf 3",
        "end comm",
        "start comm passthrough 7 0 0",
        "method 1 c 0 64",
        "requestData 1 cijoj 1 65535",
        "parentId 1 c 0 64",
        "devId 1 c 1 32",
        "param 1 cijoj 1 65535",
        "errorCode 2 i - -",
        "responseData 2 cijoj 1 65535",
        "end comm passthrough",
        "start comm passthrough4Trustee 3 0 0",
        "deviceId 1 c 40 40",
        "requestData 1 cijoj 1 65535",
        "responseData 2 cijoj 1 65535",
        "end comm passthrough4Trustee",
        "start comm passthroughForShare 3 2 3",
        "deviceId 1 c 40 40",
        "requestData 1 cijoj 1 65535",
        "responseData 2 cijoj 1 65535",
        "start group shareList 3 1",
        "subDevice 2 c 0 128",
        "shareId 2 c 0 128",
        "errorCode 2 i -65535 65535",
        "end group shareList",
        "start group shareIdCheckResult 3 1",
        "subDevice 2 c 0 128",
        "shareId 2 c 0 128",
        "error_code 2 i -65535 65535",
        "end group shareIdCheckResult",
        "end comm passthroughForShare",
        "start comm passthroughForSpecDevConf 4 0 0",
        "deviceId 1 c 40 40",
        "requestData 1 cijoj 1 65535",
        "responseData 2 cijoj 1 65535",
        "veriCode 1 c 1 7",
        "end comm passthroughForSpecDevConf",
    };
    return lines;
}

// Message lines of the forwarding server: one code the device table lacks.
inline const std::vector<std::string>& forwardingMessages() {
    static const std::vector<std::string> lines = {
        "start successMessage",          "end successMessage",     "start serverErrorMessage 4",
        "-80125 1 client limit reached", "end serverErrorMessage",
    };
    return lines;
}

constexpr int kForwardProtocol = KXWCOMM_PROTOCOL_HTTP | KXWCOMM_PROTOCOL_CLOUD;

// A device client on the device schema, a forwarding context on the forwarding schema and the
// queue that receives their results. Nothing runs the queued methods: tests look at them and
// build their wire texts.
class IpcClient {
public:
    explicit IpcClient(int port = 80, bool withForward = true) {
        schemaRecords_ = commtest::records(forwardingSchema());
        messageRecords_ = commtest::records(forwardingMessages(), 512);
        EXPECT_EQ(
            forwardSchema_.LoadFromMemory(schemaRecords_.data(), messageRecords_.data(), 256, 512),
            0);
        EXPECT_EQ(KXWMsgQueueInit(1, 0, 1100, 0, &queue), 0);
        if (withForward) {
            forward = std::make_unique<KXWCOMMUNICATION>();
            EXPECT_EQ(forward->Init(&forwardSchema_, "127.0.0.1", port, ""), 0);
            forward->SetProtocol(kForwardProtocol, 1);
            forward->SetLogLevel(1);
        }
        client = std::make_unique<KXWCOMMHLIPC>(forward.get(), &deviceSchema(), "127.0.0.1", port,
                                                KXWIPC_PROTOCOL);
        client->GetComm()->SetLogLevel(1);
        client->GetComm()->SetOutQueue(&queue);
    }
    ~IpcClient() {
        client.reset();
        forward.reset();
        KXWMsgQueueDestroy(&queue);
    }

    static CommMethod* method(KXWCOMMUNICATION* comm, int commId) {
        comm->Lock();
        CommMethod* found = comm->FindMethodLocked(commId);
        comm->Unlock();
        return found;
    }
    // Queued methods of a context.
    static int queued(KXWCOMMUNICATION* comm) {
        int count = 0;
        comm->Lock();
        for (MethodQueueBlock* block = &comm->m_methodQueue; block != nullptr;
             block = block->pNext) {
            for (const CommMethod& m : block->methods) {
                count += m.iCommID >= 0 ? 1 : 0;
            }
        }
        comm->Unlock();
        return count;
    }
    // The id of the only queued method of a context, or -1.
    static int onlyQueuedId(KXWCOMMUNICATION* comm) {
        int id = -1;
        int count = 0;
        comm->Lock();
        for (MethodQueueBlock* block = &comm->m_methodQueue; block != nullptr;
             block = block->pNext) {
            for (const CommMethod& m : block->methods) {
                if (m.iCommID >= 0) {
                    id = m.iCommID;
                    ++count;
                }
            }
        }
        comm->Unlock();
        return count == 1 ? id : -1;
    }
    // The wire text of a queued method (its request values are consumed).
    static std::string build(KXWCOMMUNICATION* comm, int commId) {
        std::vector<char> buffer(KXWCOMM_WIRE_BUFFER_SIZE);
        CommMethod* m = method(comm, commId);
        if (m == nullptr || comm->BuildRequestText(buffer.data(), m) != 0) {
            return {};
        }
        return buffer.data();
    }
    // The wire text of the device context's only queued method.
    std::string sent() {
        const int id = onlyQueuedId(client->GetComm());
        return id >= 0 ? build(client->GetComm(), id) : std::string();
    }
    // Files a reply for a queued method of the device context as the executor would.
    int reply(int commId, const std::string& json) {
        CommMethod* m = method(client->GetComm(), commId);
        if (m == nullptr) {
            return -100;
        }
        return client->GetComm()->ParseResponse(json.c_str(), m);
    }

    std::unique_ptr<KXWCOMMUNICATION> forward;
    std::unique_ptr<KXWCOMMHLIPC> client;
    KXWMsgQueue queue{};

private:
    std::vector<char> schemaRecords_;
    std::vector<char> messageRecords_;
    CommConfig forwardSchema_;
};

// A route to channel `channel` of a recorder, wrapped or addressed directly.
inline KXWIPCRoute_s channelRoute(int channel, int viaRecorder, int passthrough = 0) {
    KXWIPCRoute_s route = KXWDirectRoute();
    route.iChannel = channel;
    route.iViaRecorder = viaRecorder;
    route.iPassthroughMode = passthrough;
    return route;
}

// A member of a JSON object text as compact JSON text ("" when absent).
inline std::string member(const std::string& json, const std::vector<std::string>& path) {
    cJSON* root = cJSON_Parse(json.c_str());
    const cJSON* item = root;
    for (const std::string& name : path) {
        item = item != nullptr ? cJSON_GetObjectItemCaseSensitive(item, name.c_str()) : nullptr;
    }
    std::string out;
    if (item != nullptr) {
        char* text = cJSON_PrintUnformatted(item);
        out = text;
        cJSON_free(text);
    }
    cJSON_Delete(root);
    return out;
}

// Sends a get of `descriptor` in `module` and files the reply whose module object holds
// `members`, as the executor would; the comm id to read.
inline int fileGetReply(IpcClient& ipc, const char* module, const char* descriptor,
                        const std::string& members) {
    const int id =
        ipc.client->SendRequest(KXWIPC_KIND_GET, descriptor, 5000, module, &ipc.queue, -1,
                                KXWDirectRoute(), nullptr, nullptr, 0, nullptr, 0, nullptr);
    EXPECT_GE(id, 0);
    const std::string json = std::string(R"({"error_code":0,")") + module + "\":{" + members + "}}";
    EXPECT_EQ(ipc.reply(id, json), 0) << json;
    return id;
}

// A list section whose instances carry the given members, numbered from 1.
inline std::string instances(const char* section, const std::vector<std::string>& members) {
    std::string list = std::string("\"") + section + "\":[";
    for (size_t i = 0; i < members.size(); ++i) {
        list += (i > 0 ? "," : "") + std::string("{\"") + section + "_" + std::to_string(i + 1) +
                "\":{" + members[i] + "}}";
    }
    return list + "]";
}

// A text of `length` copies of `c`, for values at and past the size of a record's field.
inline std::string t(int length, char c = 'a') {
    return std::string(static_cast<size_t>(length), c);
}

// `text` as a JSON string (no escaping: the tests' texts need none).
inline std::string q(const std::string& text) {
    return "\"" + text + "\"";
}

}  // namespace ipctest
