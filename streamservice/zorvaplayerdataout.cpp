/*
 * Holds a talk session with a device over one long HTTP POST: commands and audio go out as
 * multipart parts, and the multipart reply brings JSON answers and notifications back. Open
 * requests a connection, and repeated calls to Process take the session from connecting to
 * running. Each running pass moves bytes through the HTTP client, cuts the reply into parts, lets
 * the command client match them to its requests and then advances the talk stage. HTTP and command
 * client meet in the shared rings, so a restart empties these and builds a new client before it
 * connects again.
 */
#include "streamservice/zorvaplayerdataout.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "comm/engine/commschematext.h"
#include "comm/server/kxwcommhlzorva.h"
#include "streamservice/zorvanetservicecommhl.h"
#include "streamservice/zorvanetserviceschema.h"
#include "player/engine/kxplayermsg.h"
#include "records/zorvautils.h"
#include "util/base/kxwlog.h"
#include "util/container/kxwbytebuffer.h"
#include "util/net/kxhttpclient.h"
#include "util/net/kxtcpclient.h"

namespace {

constexpr int kLogModule = 12;
constexpr int32_t kStateClosed = 0;
constexpr int32_t kStateRunning = 1;
constexpr int32_t kStateConnecting = 3;
constexpr int32_t kStateClosing = 6;
constexpr int32_t kOutputFinished = 3;
constexpr int kRetries = 3;
// ConnectStep returns this to stay in the connecting state. Process takes 0 as connected and
// closes the output on any other value.
constexpr int kWait = -11;
constexpr int kQueueMessages = 64;

// Engine messages of this output.
constexpr uint32_t kMsgFailure = 13;
constexpr uint32_t kMsgNotify = 16;
constexpr uint32_t kMsgStarted = 30;
constexpr int32_t kSubOutput = 2;
constexpr int32_t kNotifyProgramPlaying = 4;
constexpr int32_t kPendingTalk = 1;

// Header slots of the HTTP client's table.
constexpr int kSlotConnection = 6;
constexpr int kSlotUserAgent = 10;
constexpr int kSlotContentLength = 13;
constexpr int kSlotContentType = 15;
constexpr int kSlotToken = 18;
constexpr int kSlotSessionId = 22;

constexpr char kClientBoundary[] = "--client-stream-boundary--";
constexpr char kConnectPath[] = "/mediaservice?type=bidirection&connectionid=%s";
// The largest signed 64-bit number, sent as Content-Length: the body has no known end, so parts
// can be added for as long as the connection lives.
constexpr int64_t kEndlessBody = 9223372036854775807LL;
constexpr int kIdleTimeoutMs = 20000;
constexpr int kNetAuthRequired = -64;

struct FinishReason {
    int reason;
    int code;
};
// stream_finish reasons and what they are reported as; any other reason gives 2.
constexpr FinishReason kFinishReasons[] = {
    {NETSERVICE_REASON_SHARE_FINISH, -1030},           {NETSERVICE_REASON_PERMISSION_DENY, -1032},
    {NETSERVICE_REASON_CHANNEL_OFFLINE, -1029},        {NETSERVICE_REASON_CHANNEL_INVALID, -1028},
    {NETSERVICE_REASON_RELAY_LIFETIME_EXPIRED, -1055}, {NETSERVICE_REASON_CHANNEL_BUSY, -1056},
    {NETSERVICE_REASON_CHANNEL_TALK_BUSY, -1056},
};
constexpr int kOtherFinish = 2;

// Position of `needle` in the bytes, or -1.
int64_t find(const uint8_t* data, size_t length, const char* needle) {
    const size_t n = std::strlen(needle);
    // An empty needle would match at position 0, so it counts as not found.
    if (n == 0 || length < n) {
        return -1;
    }
    for (size_t i = 0; i + n <= length; ++i) {
        if (std::memcmp(data + i, needle, n) == 0) {
            return static_cast<int64_t>(i);
        }
    }
    return -1;
}

}  // namespace

// ---- The reply parser ----

void ZorvaIntercomReplyParser::Reset() {
    // Stage 0 means idle: ParserStep leaves the received bytes alone until Begin sets stage 2. The
    // stages after that are 2 for the boundary search, 3 for a part's head and 4 for its body.
    m_stage = 0;
    m_boundary[0] = '\0';
    m_contentType[0] = '\0';
    m_contentLength = 0;
    m_partSessionId = -1;
    m_json[0] = '\0';
}

// Takes the boundary out of the reply's Content-Type and arms the parser. From multipart/mixed;
// boundary="abc" it keeps abc. On failure the parser stays at stage 0, because Reset ran first.
int ZorvaIntercomReplyParser::Begin(const char* contentType) {
    Reset();
    if (contentType == nullptr || strcasestr(contentType, "multipart/mixed") == nullptr) {
        return -1;
    }
    const char* at = strcasestr(contentType, "boundary=");
    if (at == nullptr) {
        return -1;
    }
    // Steps over the 9 characters of "boundary="; an opening quote is skipped next, and the
    // closing one ends the name below.
    at += 9;
    if (*at == '"') {
        ++at;
    }
    const size_t length = std::strcspn(at, "\"; \t\r\n");
    // An empty name would make nearly any dashes look like a boundary, and a name as long as the
    // field would leave no room for its NUL.
    if (length == 0 || length >= sizeof(m_boundary)) {
        return -1;
    }
    std::memcpy(m_boundary, at, length);
    m_boundary[length] = '\0';
    m_stage = 2;
    return 0;
}

// Handles at most one element per call: a boundary line, a head or a body. The caller must drop
// *consumed bytes and call again with what follows. On kNeedMore nothing is consumed, so an
// element split over two reads is looked at again from its start.
ZorvaIntercomReplyParser::Result ZorvaIntercomReplyParser::Step(const uint8_t* data, size_t length,
                                                                size_t* consumed) {
    *consumed = 0;
    if (m_stage == 2) {
        char line[ZORVA_INTERCOM_BOUNDARY_SIZE + 8];
        std::snprintf(line, sizeof(line), "--%s\r\n", m_boundary);
        const int64_t at = find(data, length, line);
        char end[ZORVA_INTERCOM_BOUNDARY_SIZE + 8];
        std::snprintf(end, sizeof(end), "--%s--", m_boundary);
        const int64_t endAt = find(data, length, end);
        // The earlier match wins, so a part that stands before the end tag is still read. With
        // boundary abc, "--abc\r\n" opens a part and "--abc--" ends the stream. Bytes before the
        // match are consumed with it.
        if (at >= 0 && (endAt < 0 || at <= endAt)) {
            *consumed = static_cast<size_t>(at) + std::strlen(line);
            m_stage = 3;
            return kProgress;
        }
        if (endAt >= 0) {
            *consumed = static_cast<size_t>(endAt) + std::strlen(end);
            // Back to idle, so nothing after the end tag is parsed.
            m_stage = 0;
            return kEnd;
        }
        return kNeedMore;
    }
    if (m_stage == 3) {
        return ReadHead(reinterpret_cast<const char*>(data), length, consumed);
    }
    if (m_stage == 4) {
        return ReadBody(data, length, consumed);
    }
    return kNeedMore;
}

// Reads a part's head once its closing blank line has arrived. Header order doesn't matter and
// unknown headers are ignored, but without a usable Content-Length the part is an error.
ZorvaIntercomReplyParser::Result ZorvaIntercomReplyParser::ReadHead(const char* data, size_t length,
                                                                    size_t* consumed) {
    const int64_t end = find(reinterpret_cast<const uint8_t*>(data), length, "\r\n\r\n");
    if (end < 0) {
        // A head that reaches the limit without a blank line is refused rather than waited for.
        return length >= ZORVA_INTERCOM_PART_HEAD_LIMIT ? kError : kNeedMore;
    }
    if (static_cast<size_t>(end) + 4 > ZORVA_INTERCOM_PART_HEAD_LIMIT) {
        return kError;
    }
    m_contentType[0] = '\0';
    // The values of the previous part must not leak into this one; -1 marks a length that was not
    // given.
    m_contentLength = -1;
    m_partSessionId = -1;
    size_t pos = 0;
    // Keeps the line break of the last header inside the range, so the search in the loop finds
    // one for each line and never returns -1. For "A: 1\r\n\r\n", end is 4 and headEnd is 6.
    const size_t headEnd = static_cast<size_t>(end) + 2;
    while (pos < headEnd) {
        const char* line = data + pos;
        const size_t lineLength = static_cast<size_t>(
            find(reinterpret_cast<const uint8_t*>(line), headEnd - pos, "\r\n"));
        pos += lineLength + 2;
        const char* colon = static_cast<const char*>(std::memchr(line, ':', lineLength));
        if (colon == nullptr) {
            continue;
        }
        const size_t nameLength = static_cast<size_t>(colon - line);
        const char* value = colon + 1;
        while (value < line + lineLength && (*value == ' ' || *value == '\t')) {
            ++value;
        }
        const size_t valueLength = static_cast<size_t>(line + lineLength - value);
        // Names and values beyond the fields are skipped, never cut.
        if (nameLength >= ZORVA_INTERCOM_HEADER_SIZE || valueLength >= ZORVA_INTERCOM_HEADER_SIZE) {
            continue;
        }
        char text[ZORVA_INTERCOM_HEADER_SIZE];
        std::memcpy(text, value, valueLength);
        text[valueLength] = '\0';
        if (nameLength == 12 && strncasecmp(line, "Content-Type", 12) == 0) {
            std::memcpy(m_contentType, text, valueLength + 1);
        } else if (nameLength == 14 && strncasecmp(line, "Content-Length", 14) == 0) {
            char* stop = nullptr;
            const long long n = std::strtoll(text, &stop, 10);
            // The whole value has to be a number: "12x" gives -1 and so fails the part. A number
            // too large for the type is clamped by strtoll and then fails the range check after
            // the loop.
            m_contentLength = stop != text && *stop == '\0' && n >= 0 ? n : -1;
        } else if (nameLength == 12 && strncasecmp(line, "X-Session-Id", 12) == 0) {
            char* stop = nullptr;
            const long n = std::strtol(text, &stop, 10);
            // Text after the number is tolerated here, unlike in the length. A value outside -1 to
            // 0x7FFFFFFF becomes -1, the same as a missing header.
            m_partSessionId = stop != text && n >= -1 && n <= 0x7FFFFFFF ? static_cast<int>(n) : -1;
        }
    }
    *consumed = static_cast<size_t>(end) + 4;
    // ReadBody waits for the body and two more bytes, and SendStep stores no more than
    // ZORVA_INTERCOM_RING_BYTES. A longer body could never become complete, so it is refused here.
    if (m_contentLength < 0 || m_contentLength > ZORVA_INTERCOM_RING_BYTES - 2) {
        return kError;
    }
    m_stage = 4;
    return kProgress;
}

// Waits until the body and the two bytes after it are there, then consumes them in one go. The
// text handed out is a copy, so the caller may drop the received bytes before it uses Json.
ZorvaIntercomReplyParser::Result ZorvaIntercomReplyParser::ReadBody(const uint8_t* data,
                                                                    size_t length,
                                                                    size_t* consumed) {
    const size_t body = static_cast<size_t>(m_contentLength);
    if (length < body + 2) {
        return kNeedMore;
    }
    // If the two bytes are not a line break they are left in place, for the boundary search to
    // deal with.
    const bool trailingLine = data[body] == '\r' && data[body + 1] == '\n';
    *consumed = body + (trailingLine ? 2 : 0);
    // Set before the checks below, so a part that is passed over still leads to the next boundary.
    m_stage = 2;
    if (strcasecmp(m_contentType, "application/json") != 0) {
        // Only JSON parts come from the server; anything else is passed over whole.
        return kProgress;
    }
    // One byte is kept for the NUL, so a body exactly as long as the buffer is passed over too.
    if (body >= sizeof(m_json)) {
        KXWLogPrint(kLogModule, 2, "ZorvaPlayerDataOut:: %p, pcJson buffer size not enough\n",
                    static_cast<const void*>(this));
        return kProgress;
    }
    std::memcpy(m_json, data, body);
    m_json[body] = '\0';
    return kJsonPart;
}

// ---- The data out ----

ZorvaPlayerDataOut::ZorvaPlayerDataOut(KXWCOMMHLZORVA* commLink, KXWMsgQueue* receiver,
                                       const char* deviceId, int /*flag*/)
    : m_http(std::make_unique<KX_HTTPCLIENT>()),
      m_schema(std::make_unique<CommConfig>()),
      m_commLink(commLink),
      m_receiver(receiver) {
    std::snprintf(m_deviceId, sizeof(m_deviceId), "%s", deviceId != nullptr ? deviceId : "");
    MBUFFERSYSBufferInit(nullptr, 0, 0, ZORVA_INTERCOM_RING_BYTES, &m_sendRing);
    MBUFFERSYSBufferInit(nullptr, 0, 0, ZORVA_INTERCOM_COMMAND_RING_BYTES, &m_replyRing);
    MBUFFERSYSBufferInit(nullptr, 0, 0, ZORVA_INTERCOM_COMMAND_RING_BYTES, &m_requestRing);
    MBUFFERSYSBufferInit(nullptr, 0, 0, ZORVA_INTERCOM_COMMAND_RING_BYTES, &m_notificationRing);
    KXWIdGeneratorCreate(&m_ids, 0);
    KXWMsgQueueInit(1, 1, kQueueMessages, 0, &m_results);
    KXWMsgQueueInit(1, 1, kQueueMessages, 0, &m_notifications);
    KXWMsgQueueInit(1, 1, kQueueMessages, 0, &m_pending);
    ZorvaNetServiceLoadSchema(m_schema.get());
    // Comes last because it hands the schema, rings, queues and id generator set up above to the
    // new command client.
    RebuildClient();
}

ZorvaPlayerDataOut::~ZorvaPlayerDataOut() {
    m_http->Close();
    // The command client holds pointers to the rings, queues, ids and schema, so it goes before
    // any of them is torn down.
    m_commandClient.reset();
    m_http.reset();
    KXWMsgQueueDestroy(&m_results);
    KXWMsgQueueDestroy(&m_notifications);
    KXWMsgQueueDestroy(&m_pending);
    MBUFFERSYSBufferReset(1, &m_sendRing);
    MBUFFERSYSBufferReset(1, &m_replyRing);
    MBUFFERSYSBufferReset(1, &m_requestRing);
    MBUFFERSYSBufferReset(1, &m_notificationRing);
    KXWIdGeneratorDestroy(&m_ids);
    std::memset(m_info.token, 0, sizeof(m_info.token));
}

// Replaces the command client and empties what it shared with this class. The old client is
// destroyed first, since it points into these rings and queues.
void ZorvaPlayerDataOut::RebuildClient() {
    m_commandClient.reset();
    MBUFFERSYSBufferDiscard(&m_replyRing);
    MBUFFERSYSBufferDiscard(&m_requestRing);
    MBUFFERSYSBufferDiscard(&m_notificationRing);
    KXWMsgQueueClear(&m_results);
    KXWMsgQueueClear(&m_notifications);
    // The id generator is reset below, so a pending id left from the old client could match a
    // reply to a different request.
    KXWMsgQueueClear(&m_pending);
    m_commandClient = std::make_unique<ZORVANETSERVICECOMMHL>(m_schema.get(), &m_results);
    const KXWStreamLink link{0, -1, &m_replyRing, &m_requestRing, &m_notificationRing};
    m_commandClient->SetBuffers(&link);
    KXWIdGeneratorReset(&m_ids);
    m_commandClient->SetIdSource(&m_ids);
    m_commandClient->SetPushQueue(&m_notifications);
}

// TalkStep reads the value when it sends the talk request; a change after that waits for the next
// request, such as the one after a retry.
int ZorvaPlayerDataOut::SetTalkMode(int value) {
    m_talkMode = value;
    return 0;
}

int ZorvaPlayerDataOut::FormatConnectPath(char* out, size_t size,
                                          const KXWZorvaBidirectionStream_s& info) {
    if (out == nullptr || size == 0) {
        return -1;
    }
    const int n = std::snprintf(out, size, kConnectPath, info.connectionId);
    // snprintf returns the length the full text would have, so a result of size or more means the
    // path was cut and gives -1.
    return n < 0 || static_cast<size_t>(n) >= size ? -1 : n;
}

// Only sends the request; ConnectStep collects the answer on later passes. If the request is
// refused the state is still connecting, and the next Process closes the output because
// ConnectStep finds no request id.
int ZorvaPlayerDataOut::Open() {
    m_state = kStateConnecting;
    m_requestId = m_commLink != nullptr ? m_commLink->RequestBidirectionStream(
                                              m_deviceId, "voiceIntercom", m_receiver)
                                        : -1;
    // The engine is told once per object. Retry comes through here again and must not announce a
    // second start.
    if (m_notifiedOpen == 0) {
        m_notifiedOpen = 1;
        PostToEngine(kMsgStarted, kSubOutput, 0, nullptr, 0);
    }
    return m_requestId <= 0 ? m_requestId : 0;
}

// With resetState 0 just the connection is closed and the state stays as it was.
int ZorvaPlayerDataOut::Close(int resetState) {
    if (resetState != 0) {
        m_state = kStateClosed;
    }
    m_http->Close();
    return 0;
}

int ZorvaPlayerDataOut::IsIdle() {
    if (m_state != kStateClosed) {
        return 0;
    }
    return KXPlayerDataOut::IsIdle();
}

// The payload is copied, so the caller's buffer may go away after the call; length must fit the
// message's payload. With no reply queue attached the message is dropped.
void ZorvaPlayerDataOut::PostToEngine(uint32_t id, int32_t param, int64_t value,
                                      const uint8_t* payload, int length) {
    if (m_replies == nullptr) {
        return;
    }
    KXPlayerMsg msg;
    KXPlayerMsgInit(&msg, id, static_cast<uint32_t>(KXPlayerNextSequence()), param, 0, value);
    if (payload != nullptr && length > 0) {
        std::memcpy(msg.payload, payload, static_cast<size_t>(length));
        msg.length = length;
    }
    m_replies->Put(&msg);
}

// Leaves state and connection alone. ConnectStep uses it directly, since Process sets the closed
// state when that step returns -1.
void ZorvaPlayerDataOut::Report(int code) {
    PostToEngine(kMsgFailure, kSubOutput, code, nullptr, 0);
    KXWLogPrint(kLogModule, 2, "data out send error msg to player, iRval: %d\n", code);
}

// Ends the session for good. Callers have to stop their pass afterwards, which is why Process
// looks at m_state between its steps.
void ZorvaPlayerDataOut::Fail(int code) {
    m_http->Close();
    m_state = kStateClosed;
    Report(code);
}

// Starts the whole session over and returns 0, or returns -1 when no retry is left, in which case
// the caller must call Fail. From a count of 3, three errors reconnect and the fourth gives -1.
int ZorvaPlayerDataOut::Retry() {
    if (m_retries <= 0) {
        // Refilled so that a later Open starts with the full count again.
        m_retries = kRetries;
        KXWLogPrint(kLogModule, 2, "ZorvaPlayerDataOut:: no retry count\n");
        return -1;
    }
    --m_retries;
    // Without a session id TalkStep sends no audio, so none goes out until the new talk request is
    // answered.
    m_sessionId = -1;
    m_talkStage = 0;
    m_parser.Reset();
    std::memset(&m_info, 0, sizeof(m_info));
    m_received.clear();
    MBUFFERSYSBufferDiscard(&m_sendRing);
    m_http->Close();
    // Has to come before Open, so the new session finds empty rings and a client without old
    // requests.
    RebuildClient();
    Open();
    return 0;
}

// Runs one pass of the current state. It returns -1 just for a failed connect; an error while
// running returns 0 and shows in m_state and the failure message.
int ZorvaPlayerDataOut::Process(int* didWork) {
    KXPlayerDataOut::Process(didWork);
    if (m_state == kStateConnecting) {
        const int r = ConnectStep();
        if (r == 0) {
            m_state = kStateRunning;
        } else if (r != kWait) {
            m_state = kStateClosed;
            return -1;
        }
        return 0;
    }
    if (m_state == kStateRunning) {
        if (SendStep() < 0 || m_state != kStateRunning) {
            return 0;
        }
        // Replies are handled after each part rather than after the last one, so the command rings
        // are emptied before ParserStep writes the next message, which it drops when there is no
        // room.
        while (m_state == kStateRunning && ParserStep()) {
            if (ReplyStep() < 0) {
                return 0;
            }
        }
        // Needed even if no part came in: ReplyStep also runs the client's own work, and it takes
        // at most one result and one notification per call.
        if (m_state != kStateRunning || ReplyStep() < 0) {
            return 0;
        }
        TalkStep();
        return 0;
    }
    if (m_state == kStateClosing) {
        m_http->Close();
        m_closeStep = kOutputFinished;
    }
    return 0;
}

// Polls for the answer to Open's request and, once it is there, prepares the HTTP stream with the
// server, connection id and token it brought. Bytes start to move on the next pass, in SendStep.
int ZorvaPlayerDataOut::ConnectStep() {
    if (m_requestId <= 0) {
        return -1;
    }
    KXWMsgRecord record{};
    // The timeout is 0, so a result of -2 just means no answer yet and the state is kept.
    const int waited = ZorvaUtils::Wait(m_requestId, 0, &record.msg, m_receiver);
    if (waited == -2) {
        return kWait;
    }
    const int mapped = waited == 0 ? ZorvaUtils::MapCommError(record.msg.iParam0) : -1;
    // Looked at before the mapped code: a negative iParam1 is the more exact error and goes to the
    // engine unchanged, while other failures become ZORVA_INTERCOM_REQUEST_FAILED.
    if (waited == 0 && record.msg.iParam1 < 0) {
        m_requestId = 0;
        Report(record.msg.iParam1);
        return -1;
    }
    if (mapped < 0) {
        m_requestId = 0;
        Report(ZORVA_INTERCOM_REQUEST_FAILED);
        return -1;
    }
    if (m_commLink->OnRequestBidirectionStream(m_requestId, &m_info) != 0) {
        return kWait;
    }
    // Both sizes count a NUL, so the path with the longest id fits.
    char path[sizeof(m_info.connectionId) + sizeof(kConnectPath)];
    FormatConnectPath(path, sizeof(path), m_info);
    m_http->Init(m_info.serverUrl, m_info.port);
    m_http->ClearHeaders(0);
    m_http->SetHeader(kSlotConnection, "keep-alive");
    char type[128];
    // The outer dashes are part of the boundary's name. The parts added later must use the same
    // kClientBoundary, or the server could not tell them apart.
    std::snprintf(type, sizeof(type), "%s;%s%s", "multipart/mixed", "boundary=", kClientBoundary);
    m_http->SetHeader(kSlotContentType, type);
    m_http->SetHeader(kSlotUserAgent, "ZORVA_APP");
    m_http->SetHeader(kSlotToken, m_info.token);
    m_http->SetHeaderInt64(kSlotContentLength, kEndlessBody);
    m_http->SetStreamRequest(KXHTTP_METHOD_POST, path, &m_sendRing, 1);
    // The head is built: the parts that follow must not repeat its headers.
    m_http->ClearHeaders(0);
    m_http->SetRecvTimeout(0, kIdleTimeoutMs);
    if (m_http->GetTransport() != nullptr) {
        m_http->GetTransport()->SetRecvTimeoutDisabled(1);
    }
    KXWLogPrint(kLogModule, 3, "ZorvaPlayerDataOut:: %p, connect %s:%d%s\n",
                static_cast<void*>(this), m_info.serverUrl, m_info.port, path);
    m_requestId = 0;
    return 0;
}

// Lets the HTTP client send and receive, then turns at most one queued command into a part. It
// returns -1 after a restart or a failure, and the rest of the pass must then be skipped.
int ZorvaPlayerDataOut::SendStep() {
    char chunk[16384];
    int received = 0;
    // Reads no more than still fits, so m_received stays within ZORVA_INTERCOM_RING_BYTES.
    const size_t room = ZORVA_INTERCOM_RING_BYTES - m_received.size();
    const int r =
        m_http->Execute(chunk, static_cast<int>(std::min(room, sizeof(chunk))), &received);
    if (received > 0) {
        m_received.append(chunk, static_cast<size_t>(received));
    }
    if (r == KXNET_IN_PROGRESS || r >= 0 || r == KXNET_NO_BUFFER) {
        // Going on.
    } else if (r == KXNET_TIMEOUT) {
        KXWLogPrint(kLogModule, 2, "ZorvaPlayerDataOut:: %p, httpclient execute timeout\n",
                    static_cast<void*>(this));
        if (Retry() != 0) {
            Fail(-3);
        }
        return -1;
    } else if (r == kNetAuthRequired) {
        if (Retry() != 0) {
            Fail(-6);
        }
        return -1;
    } else {
        int code = 0;
        int sub = 0;
        // A status outside 200 to 299 is the server's answer, and asking again would not change
        // it, so there is no retry. Without such a status the connection itself broke and a
        // restart is tried.
        if (m_http->HasResponseHeader() != 0 && m_http->GetStatusCode(&code, &sub) == 0 &&
            (code < 200 || code > 299)) {
            KXWLogPrint(kLogModule, 2, "ZorvaPlayerDataOut:: %p, statusCode:%d, subStatusCode:%d\n",
                        static_cast<void*>(this), code, sub);
            Fail(ZORVA_INTERCOM_BAD_RESPONSE);
            return -1;
        }
        KXWLogPrint(kLogModule, 2,
                    "ZorvaPlayerDataOut:: %p, httpclient execute error %d, try to restart in "
                    "stage: %d\n",
                    static_cast<void*>(this), r, m_talkStage);
        const int stage = m_talkStage;
        if (Retry() != 0) {
            // The code tells how far the talk had come: at stage 2 it is
            // ZORVA_INTERCOM_BAD_RESPONSE minus 2.
            Fail(ZORVA_INTERCOM_BAD_RESPONSE - stage);
        }
        return -1;
    }
    // A command the engine put in the request ring: its 32-bit id, then its text.
    const int available = MBUFFERSYSBufferDataSize(&m_requestRing);
    // Four bytes or fewer hold at most an id and no text.
    if (available > 4) {
        uint8_t head[4];
        MBUFFERSYSBufferPeek(head, 4, &m_requestRing);
        // The high byte comes first: 0, 0, 1, 2 gives 258. The id is used for the log line only.
        const int32_t id =
            static_cast<int32_t>((uint32_t{head[0]} << 24) | (uint32_t{head[1]} << 16) |
                                 (uint32_t{head[2]} << 8) | head[3]);
        std::string text(static_cast<size_t>(available), '\0');
        MBUFFERSYSBufferPeek(&text[0], available, &m_requestRing);
        // Starts behind the id, whose own bytes may be zero. For an id followed by "{}" and its
        // NUL, nul is 6, the text length 2 and the skip below 7 bytes. Without a NUL the command
        // is incomplete and stays in the ring.
        const size_t nul = text.find('\0', 4);
        if (nul != std::string::npos) {
            const int length = static_cast<int>(nul - 4);
            // A part carries only its own headers (never the request's token).
            m_http->ClearHeaders(0);
            m_http->SetHeader(kSlotContentType, "application/json");
            m_http->SetHeaderInt(kSlotSessionId, m_sessionId);
            // The ring was only peeked at so far. The command is removed once the part is
            // accepted; otherwise the next pass tries it again.
            if (m_http->AddMultipartPart(kClientBoundary, text.data() + 4, length) == 0) {
                MBUFFERSYSBufferSkip(static_cast<int32_t>(nul + 1), &m_requestRing);
                KXWLogPrint(kLogModule, 3, "ZorvaPlayerDataOut:: %p, Send JSON [%d]:\n%s\n\n",
                            static_cast<void*>(this), id, text.c_str() + 4);
            }
        }
    }
    return 0;
}

// Feeds the received bytes to the parser and passes JSON on to the command client's rings. True
// means something was consumed and another call may find more; false ends the loop in Process.
bool ZorvaPlayerDataOut::ParserStep() {
    if (m_parser.Stage() == 0) {
        return false;
    }
    size_t consumed = 0;
    const ZorvaIntercomReplyParser::Result r = m_parser.Step(
        reinterpret_cast<const uint8_t*>(m_received.data()), m_received.size(), &consumed);
    m_received.erase(0, consumed);
    switch (r) {
        case ZorvaIntercomReplyParser::kNeedMore:
            // A full buffer without a complete element cannot go on, since SendStep has no room
            // left to read the rest.
            if (m_received.size() >= ZORVA_INTERCOM_RING_BYTES) {
                Fail(ZORVA_INTERCOM_BAD_RESPONSE);
            }
            return false;
        case ZorvaIntercomReplyParser::kProgress:
            return true;
        // The device ended the stream in the regular way, so the output closes and no failure is
        // posted.
        case ZorvaIntercomReplyParser::kEnd:
            KXWLogPrint(kLogModule, 3,
                        "ZorvaPlayerDataOut:: %p, session stop stage end tag wait succeed\n",
                        static_cast<void*>(this));
            m_http->Close();
            m_state = kStateClosed;
            return false;
        case ZorvaIntercomReplyParser::kError:
            Fail(ZORVA_INTERCOM_BAD_RESPONSE);
            return false;
        case ZorvaIntercomReplyParser::kJsonPart: {
            const char* json = m_parser.Json();
            KXWLogPrint(kLogModule, 3, "ZorvaPlayerDataOut:: %p, Got JSON [%d]: \n%s\n\n",
                        static_cast<void*>(this), m_parser.SessionId(), json);
            // Counts the NUL, which is written to the ring with the text and marks its end.
            const int length = static_cast<int>(std::strlen(json)) + 1;
            if (m_parser.IsNotification()) {
                const uint32_t sid = static_cast<uint32_t>(m_parser.SessionId());
                // The session id goes in front of the text with its high byte first, so 258 is
                // written as 0, 0, 1, 2.
                const uint8_t head[4] = {static_cast<uint8_t>(sid >> 24),
                                         static_cast<uint8_t>(sid >> 16),
                                         static_cast<uint8_t>(sid >> 8), static_cast<uint8_t>(sid)};
                // Both writes must fit or neither is made: an id without its text would put the
                // reader out of step for everything that follows.
                if (MBUFFERSYSBufferFreeSize(&m_notificationRing) >= length + 4) {
                    MBUFFERSYSBufferWrite(head, 4, &m_notificationRing);
                    MBUFFERSYSBufferWrite(json, length, &m_notificationRing);
                }
            } else if (MBUFFERSYSBufferFreeSize(&m_replyRing) >= length) {
                MBUFFERSYSBufferWrite(json, length, &m_replyRing);
            }
            return true;
        }
    }
    return false;
}

// Lets the command client work through its rings, then handles at most one result and one
// notification. A return of -1 means the session was restarted or has failed.
int ZorvaPlayerDataOut::ReplyStep() {
    KXWCOMMUNICATION* comm = m_commandClient->GetComm();
    comm->ExecuteMethods();
    comm->ExecutePush();
    KXWMsgRecord result{};
    if (KXWMsgQueueTake(&result.msg, &m_results) == 0) {
        // A negative iParam0 is trouble with the connection and worth a restart. A negative
        // iParam1, checked below, is the refusal of the talk request and ends the session.
        if (result.msg.iParam0 < 0) {
            KXWLogPrint(kLogModule, 2,
                        "ZorvaPlayerDataOut:: %p, something wrong with the connection, stop and "
                        "exit\n",
                        static_cast<void*>(this));
            if (Retry() != 0) {
                Fail(-3);
            }
            // A successful Retry has replaced the client that comm belongs to, so comm must not be
            // used after this point.
            return -1;
        }
        KXWMsgRecord pending{};
        if (KXWMsgQueueFindById(result.msg.iID, &pending.msg, 1, &m_pending) == 0 &&
            pending.msg.iParam0 == kPendingTalk) {
            if (result.msg.iParam1 < 0) {
                Fail(result.msg.iParam1);
                return -1;
            }
            int session = -1;
            // This id opens the way for audio: TalkStep sends none while m_sessionId is negative.
            if (m_commandClient->ParseSessionId(&session, result.msg.iID) == 0) {
                m_sessionId = session;
            }
            // Posted once per object, so a talk that resumes after a retry is not announced again.
            if (m_notifiedTalk == 0) {
                m_notifiedTalk = 1;
                const uint8_t one[4] = {0, 0, 0, 1};
                PostToEngine(kMsgNotify, kNotifyProgramPlaying, 0, one, 4);
            }
        }
    }
    KXWMsgRecord note{};
    if (KXWMsgQueueTake(&note.msg, &m_notifications) == 0) {
        int event = -1;
        int count = 0;
        int errorCode = 0;
        int reason = -1;
        const ZorvaNetServiceNotifyLists lists;
        // Notifications other than a finished stream are taken off the queue and have no effect.
        if (m_commandClient->ParseNotification(note.msg.iID, &event, &count, lists, &errorCode,
                                               &reason) == 0 &&
            event == NETSERVICE_NOTIFY_STREAM_FINISH) {
            int code = kOtherFinish;
            for (const FinishReason& f : kFinishReasons) {
                if (f.reason == reason) {
                    code = f.code;
                }
            }
            // No retry here, as the device itself ended the stream.
            // NETSERVICE_REASON_CHANNEL_BUSY, for example, is reported as -1056, and an unlisted
            // reason as the positive 2.
            Fail(code);
            return -1;
        }
    }
    return 0;
}

// Takes the talk one stage further per call: 0 waits for the reply's head, 1 sends the talk
// request, 2 sends audio once the session id is known.
void ZorvaPlayerDataOut::TalkStep() {
    if (m_talkStage == 0) {
        int code = 0;
        int sub = 0;
        // Until a 2xx head is there the stage stays 0, and body bytes that arrive early wait in
        // m_received.
        if (m_http->HasResponseHeader() == 0 || m_http->GetStatusCode(&code, &sub) != 0 ||
            code < 200 || code > 299) {
            return;
        }
        std::string type;
        const int kResponseContentType = kSlotContentType;
        m_http->GetResponseHeaderValue(kResponseContentType, &type);
        if (m_parser.Begin(type.c_str()) != 0) {
            // A 2xx reply that is not a multipart stream would never be read: fail at once.
            KXWLogPrint(kLogModule, 2, "ZorvaPlayerDataOut:: %p, reply is not multipart\n",
                        static_cast<void*>(this));
            Fail(ZORVA_INTERCOM_BAD_RESPONSE);
            return;
        }
        m_talkStage = 1;
        return;
    }
    if (m_talkStage == 1) {
        // The command is queued in the request ring and leaves with a later SendStep, which is why
        // the request can be noted below before ReplyStep sees any answer to it.
        const int id = m_commandClient->Talk(m_talkMode, m_info.channel, nullptr, 0);
        KXWLogPrint(kLogModule, 3, "ZorvaPlayerDataOut:: %p, to GetTalk, request id:%d\n",
                    static_cast<void*>(this), id);
        KXWMsg pending{};
        pending.iID = id;
        // The mark by which ReplyStep knows the answer to the talk request from other results.
        pending.iParam0 = kPendingTalk;
        KXWMsgQueuePut(&pending, &m_pending);
        m_talkStage = 2;
        return;
    }
    // Audio parts carry the session id, so they wait for the talk reply; until then the input
    // stays in its buffer.
    if (m_input == nullptr || m_sessionId < 0) {
        return;
    }
    const int waiting = MBUFFERSYSBufferDataSize(m_input);
    if (waiting <= 0) {
        return;
    }
    m_http->ClearHeaders(0);
    m_http->SetHeader(kSlotContentType, "audio/mp2t");
    m_http->SetHeaderInt(kSlotSessionId, m_sessionId);
    // Everything waiting now goes out as a single part, so the part's size follows from how much
    // gathered since the last pass.
    m_http->AddMultipartPartFromBuffer(kClientBoundary, m_input, waiting);
}
