#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "comm/server/kxwzorvamediarecords.h"
#include "player/io/kxplayerdataout.h"
#include "util/base/kxwidgenerator.h"
#include "util/container/mbuffersys.h"
#include "util/queue/kxwmsgqueue.h"

class CommConfig;
class KX_HTTPCLIENT;
class KXWCOMMHLZORVA;
class ZORVANETSERVICECOMMHL;

// Sizes of what the intercom reads from the media server, terminator included.
constexpr size_t ZORVA_INTERCOM_JSON_SIZE = 512;
constexpr size_t ZORVA_INTERCOM_HEADER_SIZE = 64;
constexpr size_t ZORVA_INTERCOM_BOUNDARY_SIZE = 65;
// A part head must end within this many bytes.
constexpr size_t ZORVA_INTERCOM_PART_HEAD_LIMIT = 1024;
constexpr int ZORVA_INTERCOM_RING_BYTES = 385024;
constexpr int ZORVA_INTERCOM_COMMAND_RING_BYTES = 25600;
// Errors the intercom reports.
constexpr int ZORVA_INTERCOM_REQUEST_FAILED = -202;
constexpr int ZORVA_INTERCOM_BAD_RESPONSE = -203;

// The multipart reply of the media server's bidirectional endpoint, read part by part. Every
// text is bounded: a JSON part over 511 characters is consumed and dropped, a part-head line
// whose name or value exceeds 63 characters is skipped, a boundary over 64 characters is not
// taken, a part head that does not end within ZORVA_INTERCOM_PART_HEAD_LIMIT bytes or a
// Content-Length beyond the receive ring is an error.
class ZorvaIntercomReplyParser {
public:
    enum Result {
        kNeedMore = 0,  // nothing consumed; more bytes are needed
        kProgress = 1,  // consumed something, no part to hand out
        kJsonPart = 2,  // a JSON part is in Json(), its X-Session-Id in SessionId()
        kEnd = 3,       // the end tag: the server closed the stream
        kError = -1,    // the reply cannot be read on
    };

    // The boundary from a response's Content-Type: 0, or -1 when the type is not
    // "multipart/mixed" or has no usable boundary.
    int Begin(const char* contentType);
    // One step over the buffered bytes; `*consumed` bytes are to be dropped by the caller.
    Result Step(const uint8_t* data, size_t length, size_t* consumed);
    void Reset();

    const char* Json() const { return m_json; }
    int SessionId() const { return m_partSessionId; }
    // True when the last JSON part is a pushed notification.
    bool IsNotification() const { return std::strstr(m_json, "notification") != nullptr; }
    int Stage() const { return m_stage; }
    const char* Boundary() const { return m_boundary; }

private:
    Result ReadHead(const char* data, size_t length, size_t* consumed);
    Result ReadBody(const uint8_t* data, size_t length, size_t* consumed);

    int m_stage = 0;  // 0 not started, 2 boundary, 3 part head, 4 part body
    char m_boundary[ZORVA_INTERCOM_BOUNDARY_SIZE] = {};
    char m_contentType[ZORVA_INTERCOM_HEADER_SIZE] = {};
    int64_t m_contentLength = 0;
    int m_partSessionId = -1;
    char m_json[ZORVA_INTERCOM_JSON_SIZE] = {};
};

// The engine output that carries talk audio to a device behind the management server: it asks
// the server for a two-way stream of the device ("voiceIntercom"), opens one long POST to the
// media server the reply names, and multiplexes over it the service's JSON commands and the
// encoded audio ("audio/mp2t") as multipart parts; the server's replies and notifications come
// back in the multipart response.
//
// Threads: only the engine's write thread runs it; the management-server request is answered
// on the comm executor's thread through the receiver queue. The token of the connection is
// never logged.
class ZorvaPlayerDataOut : public KXPlayerDataOut {
public:
    ZorvaPlayerDataOut(KXWCOMMHLZORVA* commLink, KXWMsgQueue* receiver, const char* deviceId,
                       int flag);
    ~ZorvaPlayerDataOut() override;

    // State 3 and the bidirectional-stream request; the first time message 30 (sub-command 2).
    // The request id when it is <= 0, else 0.
    int Open() override;
    int Close(int resetState) override;
    int Process(int* didWork) override;
    int IsIdle() override;

    int SetTalkMode(int value);
    // "/mediaservice?type=bidirection&connectionid=%s" of the record into `out` (`size` bytes):
    // the formatted length, or -1 when it does not fit.
    static int FormatConnectPath(char* out, size_t size, const KXWZorvaBidirectionStream_s& info);

    int GetRetriesLeft() const { return m_retries; }
    int GetSessionId() const { return m_sessionId; }
    int GetTalkStage() const { return m_talkStage; }
    int GetRequestId() const { return m_requestId; }

protected:
    // Steps of Process; each returns 0 to go on, < 0 after a failure was handled.
    int ConnectStep();
    int SendStep();
    bool ParserStep();
    int ReplyStep();
    void TalkStep();
    // Retry: 0 when a new connection was asked for, -1 when no retry was left (the counter is
    // back at 3).
    int Retry();
    void Fail(int code);
    void Report(int code);
    void RebuildClient();
    void PostToEngine(uint32_t id, int32_t param, int64_t value, const uint8_t* payload,
                      int length);

    std::unique_ptr<KX_HTTPCLIENT> m_http;
    int m_requestId = 0;
    int m_talkStage = 0;
    int m_retries = 3;
    int m_sessionId = -1;
    int m_notifiedOpen = 0;
    int m_notifiedTalk = 0;
    std::string m_received;  // the response body, at most ZORVA_INTERCOM_RING_BYTES
    MBUFFERSYS m_sendRing{};
    KXWZorvaBidirectionStream_s m_info{};
    ZorvaIntercomReplyParser m_parser;
    KXWIdGenerator m_ids{};
    KXWMsgQueue m_results{};
    KXWMsgQueue m_notifications{};
    KXWMsgQueue m_pending{};
    MBUFFERSYS m_replyRing{};
    MBUFFERSYS m_requestRing{};
    MBUFFERSYS m_notificationRing{};
    std::unique_ptr<CommConfig> m_schema;
    std::unique_ptr<ZORVANETSERVICECOMMHL> m_commandClient;
    int m_talkMode = 0;
    KXWCOMMHLZORVA* m_commLink;
    KXWMsgQueue* m_receiver;
    char m_deviceId[64] = {};
};
