#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "command_fixture.h"
#include "records/zorvaregiondevice.h"
#include "net/pipe/zorvanetworkpiperequest.h"
#include "streamservice/zorvanetservice.h"
#include "streamservice/zorvanetservicedelegatebase.h"

namespace streamtest {

constexpr uint64_t kDevice = 1001;

// The pipe manager double: it numbers requests, records every call, and the test posts the
// results it wants onto its result queue.
class PipeDouble : public ZorvaNetworkPipeManagerBase {
public:
    PipeDouble() { KXWMsgQueueInit(1, 1, 64, 512, &results); }
    ~PipeDouble() override { KXWMsgQueueDestroy(&results); }
    int RequestPipe(const ZORVANETWORKPIPEREQUEST* request, int sessionIndex) override {
        if (request == nullptr || request->ucTryTypes == 0) {
            return -1;
        }
        requests.push_back(*request);
        lastSession = sessionIndex;
        return nextId++;
    }
    int ReleasePipe(int pipeId, int which) override {
        released.emplace_back(pipeId, which);
        return 0;
    }
    int ClosePipe(int pipeId) override {
        closed.push_back(pipeId);
        return 0;
    }
    int BindPipeSession(int pipeId, int sessionIndex) override {
        bound.emplace_back(pipeId, sessionIndex);
        return 0;
    }
    KXWMsgQueue* GetResultQueue() override { return &results; }
    int AddReusedPipe(uint64_t deviceId, int streamKind) override {
        reused.emplace_back(deviceId, streamKind);
        return 0;
    }

    // A result for request `id`: the address text and its NUL, the port word and the extra
    // word (big-endian), as the manager writes them on success; nothing on failure.
    void post(int id, int result, int source, int pipeId, const char* address = "127.0.0.1",
              uint32_t port = 5000, uint32_t extra = 0) {
        KXWMsgRecord record{};
        record.msg.iID = id;
        record.msg.iParam0 = result;
        record.msg.iParam1 = source;
        record.msg.llParam = pipeId;
        if (result >= 0) {
            const size_t n = std::strlen(address) + 1;
            std::memcpy(record.data, address, n);
            const uint32_t words[2] = {port, extra};
            for (int w = 0; w < 2; ++w) {
                for (int b = 0; b < 4; ++b) {
                    record.data[n + 4 * w + b] = static_cast<char>(words[w] >> (24 - 8 * b));
                }
            }
            record.msg.iDataLen = static_cast<int32_t>(n + 8);
        }
        ASSERT_EQ(KXWMsgQueuePut(&record.msg, &results), 0);
    }

    KXWMsgQueue results{};
    int nextId = 100;
    int lastSession = -1;
    std::vector<ZORVANETWORKPIPEREQUEST> requests;
    std::vector<std::pair<int, int>> released;
    std::vector<int> closed;
    std::vector<std::pair<int, int>> bound;
    std::vector<std::pair<uint64_t, int>> reused;
};

// The pipe manager of a running context: every request is answered at once, on the
// "netservice" thread, with a pipe of `source` to 127.0.0.1 at `port`.
class AnsweringPipes : public PipeDouble {
public:
    explicit AnsweringPipes(int pipeSource) : source(pipeSource) {}
    int RequestPipe(const ZORVANETWORKPIPEREQUEST* request, int sessionIndex) override {
        const int id = PipeDouble::RequestPipe(request, sessionIndex);
        if (id >= 0) {
            post(id, 0, source, 7, "127.0.0.1", port.load());
        }
        return id;
    }

    const int source;
    std::atomic<uint32_t> port{5000};
};

class TestDelegate : public ZorvaNetServiceDelegateBase {
public:
    TestDelegate() {
        std::snprintf(entry.pcDeviceID, sizeof(entry.pcDeviceID), "%llu",
                      static_cast<unsigned long long>(kDevice));
    }
    int GetDeviceEntry(const char* deviceId, ZorvaRegionDevice* out) override {
        lookups.push_back(deviceId);
        if (!known) {
            return -1;
        }
        return ZorvaRegionDevice::CopyTo(&entry, out) == 0 ? 0 : -1;
    }
    int SetAuthenticationCompleted(const char*, int value) override {
        authCompleted.push_back(value);
        return 0;
    }
    int SetDeviceStreamState(const char*, int value) override {
        streamStates.push_back(value);
        return 0;
    }
    // The device speaks the multitrans form (protocol version 2.0 in all three lists).
    void makeVersion2() {
        std::strcpy(entry.ppcP2PSupportVersion[0], "2.0");
        std::strcpy(entry.ppcRelaySupportVersion[0], "2.0");
        std::strcpy(entry.ppcStreamSupportVersion[0], "2.0");
        entry.iP2PSupportVersionNum = entry.iRelaySupportVersionNum =
            entry.iStreamSupportVersionNum = 1;
    }

    // The device reads share information with its start requests (stream version 1.1).
    void readsShares() {
        std::strcpy(entry.ppcStreamSupportVersion[0], "1.1");
        entry.iStreamSupportVersionNum = 1;
    }

    bool known = true;
    ZorvaRegionDevice entry;
    std::vector<std::string> lookups;
    std::vector<int> authCompleted;
    std::vector<int> streamStates;
};

// The link the service gets once its pipe is known: it hands every request the command client
// wrote to the test (as text) and lets the test decide what the link reports.
class ScriptedLink : public ZorvaNetServiceLinkBase {
public:
    ScriptedLink(ZorvaNetService* owner, int source, int multitrans, ScriptedLink** holder)
        : service(owner), source(source), multitrans(multitrans), holder(holder) {}
    // The service deletes its link on a restart: the test's pointer goes with it.
    ~ScriptedLink() override {
        if (holder != nullptr && *holder == this) {
            *holder = nullptr;
        }
    }
    int GetSource() const override { return source; }
    int IsMultitrans() const override { return multitrans; }
    int HasClient() const override { return 1; }
    int IsActive() const override { return active; }
    int StepIO() override {
        ++ioSteps;
        MBUFFERSYS* ring = service->GetRequestRing();
        uint32_t id = 0;
        while (MBUFFERSYSBufferDataSize(ring) >= 5 && MBUFFERSYSBufferReadU32BE(&id, ring) == 0) {
            std::string text;
            uint8_t byte = 1;
            while (MBUFFERSYSBufferReadU8(&byte, ring) == 0 && byte != 0) {
                text.push_back(static_cast<char>(byte));
            }
            sent.push_back(text);
        }
        const int error = ioError;
        ioError = 0;
        return error;
    }
    int Parse() override { return 0; }
    int SendEndTag() override { return ++endTags, 0; }
    int SendUpdateLifeTime() override { return ++keepAlives, 0; }
    int SendInterrupt(int sessionId) override { return interrupts.push_back(sessionId), 0; }
    int PumpUpload(int) override { return ++pumps, 0; }
    int AppendMediaInfo(int slot, int flag, const KXArrayList<ZORVANETSERVICEAVCONFIG>&) override {
        mediaInfo.emplace_back(slot, flag);
        return 0;
    }
    int WriteMarker(int slot, int kind, int, const int32_t*, const int32_t*) override {
        markers.emplace_back(slot, kind);
        return 0;
    }
    void RestartSendTimeout() override {}
    void CloseClients(int) override { ++closes; }

    ZorvaNetService* service;
    int source;
    int multitrans;
    ScriptedLink** holder;
    int active = 1;
    int ioError = 0;
    int ioSteps = 0;
    int endTags = 0;
    int keepAlives = 0;
    int pumps = 0;
    int closes = 0;
    std::vector<int> interrupts;
    std::vector<std::pair<int, int>> mediaInfo;
    std::vector<std::pair<int, int>> markers;
    std::vector<std::string> sent;
};

// A consumer: its data ring, event queue and command queue.
struct Consumer {
    explicit Consumer(int32_t ringSize = 4096) {
        MBUFFERSYSBufferInit(nullptr, 0, 0, ringSize, &ring);
        KXWMsgQueueInit(1, 0, 256, 512, &events);
        KXWMsgQueueInit(1, 0, 256, 512, &commands);
    }
    ~Consumer() {
        MBUFFERSYSBufferReset(1, &ring);
        KXWMsgQueueDestroy(&events);
        KXWMsgQueueDestroy(&commands);
    }
    ZorvaNetServiceLinker linker() {
        ZorvaNetServiceLinker l{};
        l.pDataRing = &ring;
        l.pEventQueue = &events;
        l.pCommandQueue = &commands;
        return l;
    }
    void command(int id, int param = 0, int type = 0, int64_t value = 0,
                 const void* payload = nullptr, int length = 0) {
        KXWMsgRecord record{};
        record.msg.iID = id;
        record.msg.iParam0 = param;
        record.msg.iParam1 = type;
        record.msg.llParam = value;
        record.msg.iDataLen = length;
        if (length > 0) {
            std::memcpy(record.data, payload, static_cast<size_t>(length));
        }
        ASSERT_EQ(KXWMsgQueuePut(&record.msg, &commands), 0);
    }
    void start(const ZORVANETWORKPIPEREQUEST& request) {
        command(NETSERVICE_CMD_START, 0, 0, 0, &request, sizeof(request));
    }
    // Every event waiting, in order.
    std::vector<KXWMsgRecord> drain() {
        std::vector<KXWMsgRecord> all;
        KXWMsgRecord record{};
        while (KXWMsgQueueTake(&record.msg, &events) == 0) {
            all.push_back(record);
            record = KXWMsgRecord{};
        }
        return all;
    }

    MBUFFERSYS ring{};
    KXWMsgQueue events{};
    KXWMsgQueue commands{};
};

inline ZORVANETWORKPIPEREQUEST makeRequest(int type,
                                           int tryTypes = PIPE_SOURCE_RELAY | PIPE_SOURCE_LOCAL) {
    ZORVANETWORKPIPEREQUEST r{};
    r.ullDeviceID = kDevice;
    r.usType = static_cast<uint16_t>(type);
    r.ucTryTypes = static_cast<uint8_t>(tryTypes);
    r.ucQuality = 1;
    r.sClientID = 3;
    std::strcpy(r.szScale, "1/1");
    r.llStartTime = 1700000000;
    r.llEndTime = -1;
    r.iInterval = -1;
    r.aiChannels[0] = 2;
    r.ucChannelCount = 1;
    return r;
}

// One instance with its delegate, pipe manager double and scripted link.
struct Harness {
    explicit Harness(int instanceType, int64_t secondId = 0) {
        delegate.pPipeManager = &pipes;
        service = std::make_unique<ZorvaNetService>(&delegate, playerSchema(), kDevice, secondId,
                                                    instanceType, 3);
        service->SetLinkFactory(&Harness::makeLink, this);
    }
    static ZorvaNetServiceLinkBase* makeLink(ZorvaNetService* owner, int multitrans, int source,
                                             ZorvaNetServicePipeRecord* record, void* user) {
        auto* self = static_cast<Harness*>(user);
        // The multitrans form reads the stream name from a local URL; here the test gives it.
        std::snprintf(record->szStreamName, sizeof(record->szStreamName), "%s",
                      self->streamName.c_str());
        self->link = new ScriptedLink(owner, source, multitrans, &self->link);
        ++self->linksMade;
        return self->link;
    }
    // Steps n times; the first exit code other than 0 (the context would delete the instance
    // on a negative one), else 0.
    int step(int n = 1) {
        int exit = 0;
        for (int i = 0; i < n; ++i) {
            const int e = service->Step();
            exit = exit != 0 ? exit : e;
        }
        return exit;
    }
    int add(Consumer* consumer) {
        const ZorvaNetServiceLinker l = consumer->linker();
        return service->RegisterSession(&l, -1, nullptr);
    }
    // Registers, starts and gives the pipe: the session's start request is sent (stage 3).
    int open(Consumer* consumer, const ZORVANETWORKPIPEREQUEST& request,
             int source = PIPE_SOURCE_LOCAL) {
        const int slot = add(consumer);
        consumer->start(request);
        step();
        if (link == nullptr) {
            pipes.post(service->GetPipeId(), 0, source, 7);
        }
        step(8);
        return slot;
    }
    // The requests the link sent since the last call.
    std::vector<std::string> sent() {
        std::vector<std::string> out;
        if (link != nullptr) {
            out.swap(link->sent);
        }
        return out;
    }
    // The device's reply to the request with `seq`.
    void reply(int seq, const std::string& params) {
        const std::string text =
            "{\"type\":\"response\",\"seq\":" + std::to_string(seq) + ",\"params\":" + params + "}";
        ASSERT_EQ(MBUFFERSYSBufferWrite(text.data(), static_cast<int32_t>(text.size()),
                                        service->GetResponseRing()),
                  0);
    }
    void notify(uint32_t session, const std::string& params) {
        const std::string text = "{\"type\":\"notification\",\"params\":" + params + "}";
        MBUFFERSYS* ring = service->GetNotificationRing();
        ASSERT_EQ(MBUFFERSYSBufferWriteU32BE(session, ring), 0);
        ASSERT_EQ(MBUFFERSYSBufferWrite(text.c_str(), static_cast<int32_t>(text.size() + 1), ring),
                  0);
    }
    // The seq of the last request sent (each instance's seq starts again at 0).
    static int seqOf(const std::string& text) {
        const size_t at = text.find("\"seq\":");
        return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + 6);
    }

    TestDelegate delegate;
    PipeDouble pipes;
    std::unique_ptr<ZorvaNetService> service;
    ScriptedLink* link = nullptr;  // owned by the service
    int linksMade = 0;
    std::string streamName;
};

// The events of one id among the consumer's.
inline std::vector<KXWMsgRecord> only(const std::vector<KXWMsgRecord>& events, int id) {
    std::vector<KXWMsgRecord> out;
    for (const KXWMsgRecord& e : events) {
        if (e.msg.iID == id) {
            out.push_back(e);
        }
    }
    return out;
}

}  // namespace streamtest
