#pragma once

#include <cstdint>

#include "net/pipe/zorvanetworkpiperequest.h"
#include "streamservice/zorvanetservice.h"
#include "player/io/kxplayerdataout.h"
#include "util/queue/kxwmsgqueue.h"

class NetServiceContext;

// Output commands of the engine the data out reads (HandleMessage).
constexpr uint32_t ZORVA_OUT_MSG_CHANNEL = 0x20e0044;
constexpr uint32_t ZORVA_OUT_MSG_UPLOAD = 0x20e0045;
// Messages the data out posts to the engine.
constexpr uint32_t ZORVA_OUT_EVT_STOPPED = 4;
constexpr uint32_t ZORVA_OUT_EVT_FAILURE = 13;
constexpr uint32_t ZORVA_OUT_EVT_NOTIFY = 16;
constexpr uint32_t ZORVA_OUT_EVT_STARTED = 30;
constexpr uint32_t ZORVA_OUT_EVT_UPLOAD_FILE_ID = 0x4004004d;

// The engine's output that carries captured talk audio (session type 3), or an upload (type 7),
// to the device through a session of the multitrans service. The engine writes the encoded bytes
// into the input buffer it sets; the session reads them from there.
//
// Threads: the engine's write thread calls every operation; the "netservice" thread reads the
// input buffer and the command queue and writes the reply queue (queues lock themselves). The
// session holds pointers to them until it has answered the stop.
class ZorvaNetServiceDataOut : public KXPlayerDataOut {
public:
    ZorvaNetServiceDataOut(NetServiceContext* context, const char* deviceId, const char* parentId,
                           int mode, int accessFlags);
    // A data out that registered a session stops it when deleted, also one deleted before its
    // close reached state 0, and waits (bounded) until the context confirms that the session let
    // go of it: only then do its queues go, and the engine frees the input buffer after this
    // returns. A session that kept them past the limit keeps the queues.
    ~ZorvaNetServiceDataOut() override;

    // State 3 (open requested).
    int Open() override;
    // A set flag enters state 0; an upload not yet closing is closed directly (stop 0).
    int Close(int resetState) override;
    int HandleMessage(KXPlayerMsg* msg) override;
    // 2 after a session error or end, else 0.
    int Process(int* didWork) override;
    int IsIdle() override;
    void SetWakeEvent(KXWEvent* event) override;

    // The talk mode byte of the request.
    int SetTalkParameter(int value);

    const ZORVANETWORKPIPEREQUEST& GetRequest() const { return m_request; }
    KXWMsgQueue* GetCommandQueue() { return &m_commands; }
    KXWMsgQueue* GetReplyQueue() { return &m_replyQueue; }
    int GetHandle() const { return m_handle; }
    int IsStarted() const { return m_started; }
    int IsClosing() const { return m_closing; }
    int32_t GetCloseStep() const { return m_closeStep; }
    ZorvaNetServiceLinker MakeLinker();

private:
    int SendCommand(int id, int param, const void* payload = nullptr, int length = 0);
    void CloseSession(int param);
    int ApplyEvent(KXWMsgRecord* event);
    void PostToEngine(KXPlayerMsg* msg);

    // What a session holds pointers to, apart from the data out (see the source's).
    struct SessionQueues {
        KXWMsgQueue commands{};
        KXWMsgQueue replies{};
    };

    int m_handle = -1;
    int32_t m_started = 0;
    int32_t m_closing = 0;
    // Set once a registration reached the context: a session may hold the queues from then on.
    int32_t m_registered = 0;
    NetServiceContext* m_context;
    ZORVANETWORKPIPEREQUEST m_request;
    SessionQueues* m_queues = new SessionQueues();
    KXWMsgQueue& m_commands = m_queues->commands;
    KXWMsgQueue& m_replyQueue = m_queues->replies;
};
