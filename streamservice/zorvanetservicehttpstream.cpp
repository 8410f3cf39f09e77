// The HTTP stream form of the link: one endless multipart POST of "/stream".

#include <strings.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "records/zorvaappidentity.h"
#include "records/zorvaregiondevice.h"
#include "streamservice/zorvanetservice.h"
#include "streamservice/zorvanetservicedelegatebase.h"
#include "streamservice/zorvanetservicelink.h"
#include "util/base/kxwclock.h"
#include "util/base/kxwlog.h"
#include "util/crypto/kxwbuiltinsecrets.h"
#include "util/crypto/kxwmd5.h"
#include "util/net/kxhttpclient.h"

namespace {

constexpr int kLogModule = 12;
// Upper bound for the search for the blank line that ends a part's headers. A head that has not
// ended within this many buffered bytes fails the link instead of waiting on.
constexpr int kPartHeadLimit = 8192;

// Header slots of the stream form.
constexpr int kSlotConnection = 6;
constexpr int kSlotContentType = 15;
constexpr int kSlotSessionId = 22;
constexpr int kSlotWindowSize = 23;
constexpr int kSlotDataReceived = 25;
constexpr int kSlotClientModel = 26;
constexpr int kSlotClientUuid = 27;
constexpr int kSlotKeyExchange = 33;
constexpr int kSlotIfEncrypt = 34;

// The boundary declared here is the one the AddMultipartPart calls use, so both must come from
// kNetServiceClientBoundary or the receiver could not split the parts.
std::string streamContentType() {
    char text[128];
    std::snprintf(text, sizeof(text), "%s; %s%s", "multipart/mixed",
                  "boundary=", kNetServiceClientBoundary);
    return text;
}

// On these two instance kinds incoming media is looked up under the session id INT_MAX instead of
// the id the part carries.
bool isTalkInstance(int type) {
    return type == ZORVA_PIPE_KIND_TALK || type == ZORVA_PIPE_KIND_DEVICE_AUDIO;
}

// Writes the value big-endian, as the status payloads of parseHttpHead need it: 401 becomes 00 00
// 01 91, and -1 becomes four FF bytes.
void putWord(uint8_t* out, int32_t value) {
    const uint32_t v = static_cast<uint32_t>(value);
    out[0] = static_cast<uint8_t>(v >> 24);
    out[1] = static_cast<uint8_t>(v >> 16);
    out[2] = static_cast<uint8_t>(v >> 8);
    out[3] = static_cast<uint8_t>(v);
}

}  // namespace

#define LINK_LOG(level, format, ...)                                                               \
    KXWLogPrint(kLogModule, level, "ZorvaNetService:: %p, " format, static_cast<void*>(m_service), \
                ##__VA_ARGS__)

// Puts the head of the endless POST into the send ring and sets the parser back to the response
// head. It serves the first start and also the resend in sendHttpJsonRequest. iPipeSource must be
// set before the call: a relay pipe gets no client identity headers.
void ZorvaNetServiceLink::startStreamRequest() {
    m_http->ClearHeaders(0);
    m_http->SetHeader(kSlotConnection, "keep-alive");
    if (iPipeSource != PIPE_SOURCE_RELAY) {
        ZorvaNetServiceDelegateBase* d = m_service->GetDelegate();
        if (d != nullptr && d->pIdentity != nullptr) {
            m_http->SetHeader(kSlotClientModel, d->pIdentity->szModel);
            m_http->SetHeader(kSlotClientUuid, d->pIdentity->szTerminalID);
        }
    }
    m_http->SetHeader(kSlotContentType, streamContentType().c_str());
    m_http->SetStreamRequest(KXHTTP_METHOD_POST, "/stream", &m_sendRing,
                             iPipeSource != PIPE_SOURCE_RELAY ? 1 : 0);
    const int type = m_service->GetInstanceType();
    // A talk or upload link mainly sends, so long silence from the other side is normal there and
    // must not end the connection as a receive timeout.
    if ((type == ZORVA_PIPE_KIND_TALK || type == ZORVA_PIPE_KIND_UPLOAD) &&
        m_http->GetTransport() != nullptr) {
        m_http->GetTransport()->SetRecvTimeoutDisabled(1);
    }
    bHeadParsed = 0;
    // State 1 waits for the response head. State 0 means the parser has stopped, and
    // StepHttpClient then does nothing at all.
    iParserState = 1;
}

// Stores the address of the pipe and queues the stream request; the exchange itself happens in
// later StepHttpClient calls. Returns -1 without a client or record, or when Init refuses the
// address.
int ZorvaNetServiceLink::StartHttpLink(int source, const ZorvaNetServicePipeRecord* record) {
    if (m_http == nullptr || record == nullptr) {
        return -1;
    }
    iPipeSource = source;
    std::snprintf(szUrl, sizeof(szUrl), "%s", "/stream");
    std::snprintf(szAddress, sizeof(szAddress), "%s", record->szAddress);
    iPort = record->iPort;
    if (m_http->Init(record->szAddress, record->iPort) != 0) {
        return -1;
    }
    startStreamRequest();
    LINK_LOG(3, "send http request [%d]: http://%s:%d%s\n", source, szAddress, iPort, szUrl);
    return 0;
}

// One step of the link: receives into the ring, acts on the client's result, then queues at most
// one JSON request. The return value is 0 even on failure; errors travel through the service's
// exit code and posted events. m_stepReceived tells what came in: 0 for a skipped step,
// KXNET_NO_BUFFER when the ring had no room, else the byte count.
int ZorvaNetServiceLink::StepHttpClient() {
    m_stepReceived = 0;
    if (iParserState == 0 || m_service->IsAllPaused() != 0 || m_http == nullptr) {
        return 0;
    }
    // Execute writes straight into the ring's memory, so only the contiguous free space may be
    // offered. The bytes count as data only after the commit. With no room Execute is not called,
    // and r stays KXNET_IN_PROGRESS until the parser frees space.
    const int room = MBUFFERSYSBufferContiguousFree(&m_recvRing);
    int received = 0;
    int r = KXNET_IN_PROGRESS;
    m_stepReceived = KXNET_NO_BUFFER;
    if (room > 0) {
        // The send ring's fill before Execute shows afterwards whether something was sent: a
        // changed size counts as activity just as received bytes do.
        const int unsent = MBUFFERSYSBufferDataSize(&m_sendRing);
        r = m_http->Execute(reinterpret_cast<char*>(MBUFFERSYSBufferWritePointer(&m_recvRing)),
                            room, &received);
        if (received > 0) {
            MBUFFERSYSBufferCommitWrite(received, &m_recvRing);
        }
        m_stepReceived = received;
        if (received > 0 || m_httpActiveAt == 0 ||
            unsent != MBUFFERSYSBufferDataSize(&m_sendRing)) {
            m_httpActiveAt = KXWGetTickCount();
        }
    }
    int error = 0;
    // These results need no action; the next step continues the exchange.
    if (r == KXNET_IN_PROGRESS || r > 0 || r == KXNET_NO_BUFFER) {
        // Going on.
    } else if (r == -64) {
        // The request must be repeated with the device's credentials. Without a device entry there
        // are none, so the service ends with exit code -2 and error -4.
        ZorvaRegionDevice entry;
        if (m_service->GetDeviceEntry(&entry) != 0) {
            LINK_LOG(1, "httpclient execute authfail as could not find dev\n");
            m_service->SetExitCode(-2);
            error = -4;
        } else {
            // A JSON request queued earlier leaves "application/json" in this slot, so the
            // multipart type has to be restored before the request goes out again.
            m_http->SetHeader(kSlotContentType, streamContentType().c_str());
            m_http->ResendWithAuth(entry.pcUsername, entry.pcPassword);
            // The local copy of the password is overwritten as soon as the client has been given
            // it.
            std::memset(entry.pcPassword, 0, sizeof(entry.pcPassword));
            const int type = m_service->GetInstanceType();
            if ((type == ZORVA_PIPE_KIND_TALK || type == ZORVA_PIPE_KIND_UPLOAD) &&
                m_http->GetTransport() != nullptr) {
                m_http->GetTransport()->SetRecvTimeoutDisabled(1);
            }
        }
    } else if (r == -65) {
        // The credentials were refused, so there is no retry. For a known device with both media
        // encryption flags set, the error is NETSERVICE_ERR_MEDIA_ENCRYPT_AUTH; otherwise it is
        // -4. Parser state 0 keeps later steps from touching the client again.
        LINK_LOG(1, "httpclient execute authfail\n");
        char id[32];
        m_service->FormatDeviceId(id, sizeof(id));
        ZorvaRegionDevice entry;
        const int known = m_service->GetDeviceEntry(&entry) == 0;
        if (m_service->GetDelegate() != nullptr) {
            m_service->GetDelegate()->SetAuthenticationCompleted(id, 0);
        }
        error = known && entry.bMediaEncrypt != 0 && entry.bMediaEncryptEnable != 0
                    ? NETSERVICE_ERR_MEDIA_ENCRYPT_AUTH
                    : -4;
        iParserState = 0;
        m_service->SetExitCode(-2);
    } else if (r == KXNET_TIMEOUT) {
        LINK_LOG(1, "httpclient execute timeout\n");
        // Only a result of 1 from Retry means the link goes on; otherwise the timeout becomes
        // error -3.
        if (m_service->Retry() != 1) {
            m_service->SetExitCode(-2);
            error = -3;
        }
    } else {
        // A failure before the response head arrived, or after a 2xx status, counts as a lost
        // connection and is retried. Another status is the server's answer and is reported
        // instead: a break after 200 leads to Retry, a 404 does not.
        int code = 0;
        int sub = 0;
        const bool headParsed = m_http->HasResponseHeader() != 0;
        const bool ok =
            headParsed && m_http->GetStatusCode(&code, &sub) == 0 && code >= 200 && code <= 299;
        if (!headParsed || ok) {
            LINK_LOG(2, "httpclient execute error %d, try to restart\n", r);
            if (m_service->Retry() != 1) {
                LINK_LOG(1, "httpclient execute error %d\n", r);
                m_service->SetExitCode(-2);
                error = -1;
            }
        } else {
            LINK_LOG(1, "statusCode:%d, subStatusCode:%d\n", code, sub);
            // The status goes to the consumers as the parser reports it.
            if (iParserState == 1) {
                parseHttpHead();
            }
            m_service->SetExitCode(-1);
        }
    }
    if (error != 0 && m_service->GetExitCode() < 0) {
        m_service->PostEvent(-1, NETSERVICE_EVT_ERROR, error, 0);
    }
    // A step that ended the service or stopped the parser must not queue further requests.
    if (m_service->GetExitCode() >= 0 && iParserState != 0) {
        sendHttpJsonRequest();
    }
    return 0;
}

// Moves one request from the service's ring into a multipart part. An entry is a 4-byte big-endian
// request id, the JSON text and a NUL, so 5 bytes is the smallest that can be complete. Returns 1
// when a part was queued, 0 when there is nothing to do yet, and -1 when an overlong request was
// dropped.
int ZorvaNetServiceLink::sendHttpJsonRequest() {
    MBUFFERSYS* ring = m_service->GetRequestRing();
    const int available = MBUFFERSYSBufferDataSize(ring);
    if (available < 5) {
        return 0;
    }
    uint32_t requestWord = 0;
    MBUFFERSYSBufferPeekU32BE(&requestWord, ring);
    const int requestId = static_cast<int>(requestWord);
    std::string text;
    int nul = -1;
    for (int i = 4; i < available; ++i) {
        const uint8_t b = MBUFFERSYSBufferByteAt(i, ring);
        if (b == 0) {
            nul = i;
            break;
        }
        // Copying stops just past the limit, but the scan runs on to the NUL, so an overlong
        // request can still be removed as a whole.
        if (text.size() <= NETSERVICE_TEXT_SIZE) {
            text.push_back(static_cast<char>(b));
        }
    }
    // The end of the text has not been written yet; the entry stays in the ring for a later step.
    if (nul < 0) {
        return 0;
    }
    KXWMsgRecord pending{};
    int slot = -1;
    // The pending queue links the request id to the session slot in iParam1. Without a match the
    // slot stays -1.
    if (KXWMsgQueueFindById(requestId, &pending.msg, 0, m_service->GetPendingQueue()) == 0) {
        slot = pending.msg.iParam1;
    }
    ZorvaNetServiceSession* s = m_service->SessionAt(slot);
    const int textLength = nul - 4;
    if (textLength > NETSERVICE_TEXT_SIZE - 1) {
        LINK_LOG(2, "request too long: %d\n", textLength);
        // nul is an index that includes the id, so nul + 1 covers the whole entry: for the text
        // "{}" the NUL is at index 6, the text length is 2 and 7 bytes are skipped.
        MBUFFERSYSBufferSkip(nul + 1, ring);
        if (s != nullptr) {
            m_service->PostToSession(slot, NETSERVICE_EVT_ERROR, -1, 0);
        }
        return -1;
    }
    // A pending resend is done only ahead of a request that has no session id yet. The flag is
    // cleared first so the head goes out once, and the head must precede the part, whose headers
    // are filled in afterwards.
    if (s == nullptr || s->iSessionID == -1) {
        if (m_service->bResendHead != 0) {
            m_service->bResendHead = 0;
            LINK_LOG(3, "resend head\n");
            startStreamRequest();
        }
    }
    m_http->ClearHeaders(0);
    m_http->SetHeader(kSlotContentType, "application/json");
    // A session that has its id names it. Before that, playback, download and photo requests
    // announce the receive window instead, and the acknowledge threshold starts at the same value.
    if (s != nullptr && s->iSessionID != -1) {
        m_http->SetHeaderInt(kSlotSessionId, s->iSessionID);
    } else if (s != nullptr && (s->request.usType == ZORVA_PIPE_KIND_PLAYBACK ||
                                s->request.usType == ZORVA_PIPE_KIND_DOWNLOAD ||
                                s->request.usType == ZORVA_PIPE_KIND_PHOTO)) {
        s->iWindowSize = NETSERVICE_WINDOW;
        s->llNextAck = NETSERVICE_WINDOW;
        m_http->SetHeaderInt(kSlotWindowSize, s->iWindowSize);
    }
    // When the part cannot be queued, the entry is left in the ring and the next step tries it
    // again.
    if (m_http->AddMultipartPart(kNetServiceClientBoundary, text.data(), textLength) != 0) {
        return 0;
    }
    MBUFFERSYSBufferSkip(nul + 1, ring);
    LINK_LOG(3, "Send JSON [%d]:\n%s\n\n", requestId, text.c_str());
    return 1;
}

// Tells the other side that the session's stream is being broken off. The length leaves out the
// terminating NUL of the array, which is not part of the JSON text.
int ZorvaNetServiceLink::sendHttpInterrupt(int sessionId) {
    if (m_http == nullptr) {
        return -1;
    }
    const char body[] =
        "{\"type\":\"notification\",\"params\":{\"event_type\":\"stream_finish\",\"reason\":"
        "\"interrupt\"}}";
    m_http->ClearHeaders(0);
    m_http->SetHeader(kSlotContentType, "application/json");
    m_http->SetHeaderInt(kSlotSessionId, sessionId);
    return m_http->AddMultipartPart(kNetServiceClientBoundary, body,
                                    static_cast<int>(sizeof(body) - 1));
}

// Reports how far the session's data has been received. The sequence travels in a header as a
// 64-bit value; the body is a fixed text.
void ZorvaNetServiceLink::sendHttpAck(int sessionId, int64_t sequence) {
    if (m_http == nullptr) {
        return;
    }
    m_http->ClearHeaders(0);
    m_http->SetHeader(kSlotContentType, "application/json");
    m_http->SetHeaderInt(kSlotSessionId, sessionId);
    m_http->SetHeaderInt64(kSlotDataReceived, sequence);
    m_http->AddMultipartPart(kNetServiceClientBoundary, kNetServiceAckBody,
                             static_cast<int>(std::strlen(kNetServiceAckBody)));
}

// One step of the receive parser. 0 means progress was made and it can be called again at once; -1
// means it needs more bytes or room, or has stopped. Multipart data circles through state 3 (find
// a delimiter), 4 (part headers) and 5 (part body); state 2 passes on a body that is not
// multipart.
int ZorvaNetServiceLink::ParseHttpStream() {
    switch (iParserState) {
        case 1:
            return parseHttpHead();
        case 2: {
            const int buffered = MBUFFERSYSBufferDataSize(&m_recvRing);
            if (buffered <= 0) {
                return -1;
            }
            const int sessionId = isTalkInstance(m_service->GetInstanceType()) ? INT_MAX : -1;
            const int slot = m_service->FindSlotBySessionId(sessionId);
            char type[KXHTTP_HEADER_VALUE_SIZE] = {};
            m_http->GetResponseHeader(kSlotContentType, type);
            ContentTypeNotice(slot >= 0 ? slot : 0, type);
            // Delivery is limited to what the consumers can take beyond the reserve: with 1000
            // bytes buffered and a reported space of NETSERVICE_HTTP_RESERVE + 300, 300 bytes go
            // on and the rest waits in the ring.
            const int n =
                std::min(buffered, MinLinkerSpace(slot, buffered + NETSERVICE_HTTP_RESERVE) -
                                       NETSERVICE_HTTP_RESERVE);
            if (n <= 0) {
                return -1;
            }
            return Deliver(sessionId, n) == 0 ? 0 : -1;
        }
        case 3: {
            char line[80];
            std::snprintf(line, sizeof(line), "--%s\r\n", szBoundary);
            const int lineLength = static_cast<int>(std::strlen(line));
            const int at = findInRecv(line, 0, -1);
            if (at >= 0) {
                // Everything ahead of the delimiter line goes with it, including the line break
                // left from the previous part's content.
                MBUFFERSYSBufferSkip(at + lineLength, &m_recvRing);
                iParserState = 4;
                return 0;
            }
            char endTag[80];
            std::snprintf(endTag, sizeof(endTag), "--%s--", szBoundary);
            const int end = findInRecv(endTag, 0, -1);
            if (end >= 0) {
                LINK_LOG(3, "session stop stage end tag wait succeed\n");
                MBUFFERSYSBufferSkip(end + static_cast<int>(std::strlen(endTag)), &m_recvRing);
                // The closing tag ends the connection only when no session is in use; otherwise
                // the search for a further delimiter goes on.
                if (m_service->InUseCount() == 0) {
                    m_http->Close();
                    iParserState = 1;
                    m_service->SetExitCode(-1);
                    return -1;
                }
                return 0;
            }
            // Bytes before a delimiter are not part of any part: only a tail that may begin
            // one is kept, so trash never fills the ring.
            const int buffered = MBUFFERSYSBufferDataSize(&m_recvRing);
            // The longest incomplete start of a delimiter is one byte short of the line. For the
            // boundary "abc" the line "--abc\r\n" has 7 bytes, so 6 are kept. The closing tag
            // "--abc--" is equally long and is covered by the same count.
            const int keep = lineLength - 1;
            if (buffered > keep) {
                MBUFFERSYSBufferSkip(buffered - keep, &m_recvRing);
            }
            return -1;
        }
        case 4:
            return parseHttpPartHeaders();
        case 5:
            return parseHttpPartBody();
        default:
            return -1;
    }
}

// Checks the status and chooses how the body is read. A status outside 200 to 299 is reported as
// error -2 with an 8-byte payload, status then sub-code, both -1 when no status can be read or the
// boundary is unusable. These failures stop the parser with state 0.
int ZorvaNetServiceLink::parseHttpHead() {
    if (m_http == nullptr || m_http->HasResponseHeader() == 0) {
        return -1;
    }
    int code = 0;
    int sub = 0;
    uint8_t payload[8];
    if (m_http->GetStatusCode(&code, &sub) != 0 || code <= 0) {
        putWord(payload, -1);
        putWord(payload + 4, -1);
        fail(-2, -1, payload, 8);
        iParserState = 0;
        return -1;
    }
    if (code < 200 || code > 299) {
        putWord(payload, code);
        putWord(payload + 4, sub);
        fail(-2, -1, payload, 8);
        iParserState = 0;
        return -1;
    }
    bHeadParsed = 1;
    char type[KXHTTP_HEADER_VALUE_SIZE] = {};
    m_http->GetResponseHeader(kSlotContentType, type);
    // A body that is not multipart, or names no boundary, cannot be split into parts and is passed
    // on as it comes in state 2.
    if (strcasestr(type, "multipart/mixed") == nullptr) {
        iParserState = 2;
        return 0;
    }
    const char* boundary = strcasestr(type, "boundary=");
    if (boundary == nullptr) {
        iParserState = 2;
        return 0;
    }
    // Skips the 9 characters of "boundary=" and an opening quote; the value then ends at a quote,
    // semicolon, space or tab. Both boundary="abc" and boundary=abc; give abc.
    boundary += 9;
    if (*boundary == '"') {
        ++boundary;
    }
    size_t length = std::strcspn(boundary, "\"; \t");
    // With at most 64 characters the delimiter line is at most 68 long and fits the 80-byte
    // buffers it is built in. A longer boundary would be cut there and never match.
    if (length == 0 || length > 64) {
        putWord(payload, -1);
        putWord(payload + 4, -1);
        fail(-2, -1, payload, 8);
        iParserState = 0;
        return -1;
    }
    std::memcpy(szBoundary, boundary, length);
    szBoundary[length] = '\0';
    iParserState = 3;
    return 0;
}

// Waits until the complete head is buffered and only then takes it from the ring, so headerLine
// never sees half a line. Afterwards state 5 reads the body.
int ZorvaNetServiceLink::parseHttpPartHeaders() {
    const int buffered = MBUFFERSYSBufferDataSize(&m_recvRing);
    if (buffered < 2) {
        return -1;
    }
    int headLength = -1;
    char first[2];
    MBUFFERSYSBufferPeek(first, 2, &m_recvRing);
    // A line break right after the delimiter means a part without headers; a search for the double
    // line break would run into the content.
    if (first[0] == '\r' && first[1] == '\n') {
        headLength = 2;
    } else {
        const int end = findInRecv("\r\n\r\n", 0, kPartHeadLimit);
        if (end < 0) {
            // With the limit reached or the ring full, more waiting cannot bring the end of the
            // head, so the link fails.
            if (buffered >= kPartHeadLimit || MBUFFERSYSBufferFreeSize(&m_recvRing) == 0) {
                LINK_LOG(1, "part head too long\n");
                fail(-1, -2);
                iParserState = 0;
            }
            return -1;
        }
        headLength = end + 4;
    }
    std::unique_ptr<char[]> head(new (std::nothrow) char[static_cast<size_t>(headLength) + 1]);
    if (head == nullptr) {
        return -1;
    }
    MBUFFERSYSBufferRead(head.get(), headLength, &m_recvRing);
    head[headLength] = '\0';
    // The fields of the previous part are reset before the new lines are parsed, so a header
    // missing here does not keep its old value.
    resetPart();
    iHeldDelimiter = 0;
    // Cuts the head into lines in place. The loop ends at the empty line, whose first character is
    // the carriage return.
    for (char* line = head.get(); *line != '\0' && *line != '\r';) {
        char* end = std::strstr(line, "\r\n");
        if (end == nullptr) {
            break;
        }
        *end = '\0';
        headerLine(line, false);
        line = end + 2;
    }
    iParserState = 5;
    return 0;
}

// Handles the content by its type: JSON is routed once complete, "text/http-header" is dropped,
// and the rest goes to the consumers as media. A result of -1 leaves state 5 in place, so the next
// call continues with the same part; llDelivered holds how much of it is done.
int ZorvaNetServiceLink::parseHttpPartBody() {
    const int buffered = MBUFFERSYSBufferDataSize(&m_recvRing);
    char line[80];
    std::snprintf(line, sizeof(line), "--%s\r\n", szBoundary);
    const int lineLength = static_cast<int>(std::strlen(line));
    // Comparing 16 characters covers exactly "application/json", so a type followed by parameters
    // such as a charset matches too.
    if (strncasecmp(szContentType, "application/json", 16) == 0) {
        if (llContentLength > NETSERVICE_TEXT_SIZE) {
            if (llDelivered == 0) {
                LINK_LOG(2, "pcJson buffer size not enough\n");
            }
            // JSON beyond the text limit is thrown away piece by piece as it arrives. llDelivered
            // counts the discarded bytes so that the skip stops at the part's end.
            const int n =
                static_cast<int>(std::min<int64_t>(buffered, llContentLength - llDelivered));
            if (n <= 0) {
                return -1;
            }
            MBUFFERSYSBufferSkip(n, &m_recvRing);
            llDelivered += n;
            if (llDelivered >= llContentLength) {
                iParserState = 3;
            }
            return 0;
        }
        const int length = static_cast<int>(llContentLength);
        // Besides the text itself, the two bytes of the line break after it must have arrived: a
        // length of 100 needs 102 buffered bytes.
        if (buffered < length + 2) {
            return -1;
        }
        if (routeJson(length, false) < 0) {
            return -1;
        }
        iParserState = 3;
        return 0;
    }
    if (strncasecmp(szContentType, "text/http-header", 16) == 0) {
        // Consumed, never delivered: the delimiter search of state 3 skips what follows it.
        const int n = static_cast<int>(std::min<int64_t>(buffered, llContentLength - llDelivered));
        if (n > 0) {
            MBUFFERSYSBufferSkip(n, &m_recvRing);
            llDelivered += n;
        }
        if (llDelivered >= llContentLength) {
            iParserState = 3;
            return 0;
        }
        return n > 0 ? 0 : -1;
    }
    // Media.
    const int sessionId = isTalkInstance(m_service->GetInstanceType()) ? INT_MAX : iPartSessionID;
    const int slot = m_service->FindSlotBySessionId(sessionId);
    // While the slot is held, the part stays in the ring and the state is unchanged, so the same
    // bytes are examined again on the next call.
    if (slot >= 0 && HoldForSwitch(slot, buffered)) {
        return -1;
    }
    if (slot >= 0) {
        ContentTypeNotice(slot, szContentType);
    }
    // An encrypted part is handed on only in one piece, so it must be buffered completely first,
    // unlike plain media, which flows on in portions.
    if (bEncrypted != 0) {
        // The extra lineLength - 1 bytes let a delimiter line that begins on the last content byte
        // be seen in full. With 1000 bytes of content and a 7-byte line, 1006 bytes are needed. A
        // part for which this exceeds the ring could never be complete, so it fails at once.
        const int64_t whole = llContentLength + lineLength - 1;
        if (whole > NETSERVICE_LINK_RING_SIZE - 1) {
            LINK_LOG(1, "encrypted part too long: %lld\n", static_cast<long long>(llContentLength));
            fail(-1, -2);
            iParserState = 0;
            return -1;
        }
        if (buffered < whole) {
            return -1;
        }
        const int at = findInRecv(line, 0, static_cast<int>(whole));
        // A delimiter inside the content shows that the part was cut short. Its incomplete cipher
        // text is discarded together with the line, and the next part's headers follow.
        if (at >= 0) {
            LINK_LOG(2, "session [%d] find boundary in encrypted payload, just advance, %d\n",
                     iPartSessionID, at);
            MBUFFERSYSBufferSkip(at + lineLength, &m_recvRing);
            iParserState = 4;
            return 0;
        }
        const int r = slot >= 0 ? deliverTo(slot, static_cast<int>(llContentLength))
                                : Deliver(sessionId, static_cast<int>(llContentLength));
        if (r != 0) {
            return -1;
        }
        llDelivered = llContentLength;
        iParserState = 3;
        // The acknowledgement comes after the delivery succeeded, and only for a part that belongs
        // to a known slot.
        if (slot >= 0) {
            acknowledge(slot);
        }
        return 0;
    }
    const int64_t remaining = llContentLength - llDelivered;
    int window = static_cast<int>(std::min<int64_t>(buffered, remaining));
    if (slot >= 0) {
        // The window is also limited by the room the slot's consumers have beyond the reserve, so
        // unread media remains in the receive ring.
        window = std::min(window, MinLinkerSpace(slot, window + NETSERVICE_HTTP_RESERVE) -
                                      NETSERVICE_HTTP_RESERVE);
    }
    // Without bytes or room the part waits. An empty part, with nothing remaining, passes on to
    // the check below that ends it.
    if (window <= 0 && remaining > 0) {
        return -1;
    }
    // A delimiter line that begins inside the window ends the part early.
    const int searchEnd = std::min(buffered, window + lineLength - 1);
    const int at = findInRecv(line, 0, searchEnd);
    if (at >= 0 && at < window + 0) {
        // The bytes before the delimiter are the end of this part's content, whether they came
        // in this receive or were read earlier: a part split across receives hands all of its
        // bytes on, so one that arrived whole must too, or what reaches the consumer would
        // depend on how quickly the link was stepped.
        if (at > 0) {
            const int r = slot >= 0 ? deliverTo(slot, at) : Deliver(sessionId, at);
            if (r != 0) {
                return -1;
            }
            llDelivered += at;
        }
        // The bytes held back by the previous call are now at the front of the ring, so a match
        // before that count began in the earlier data. Only the log text depends on this.
        if (at < iHeldDelimiter) {
            LINK_LOG(3, "session [%d] find boundary between two packets\n", iPartSessionID);
        } else {
            LINK_LOG(2, "session [%d] find boundary in payload, just advance, %d\n", iPartSessionID,
                     at);
        }
        // Skips the delimiter line alone, which relies on the delivery above having taken the
        // bytes in front of it from the ring.
        MBUFFERSYSBufferSkip(lineLength, &m_recvRing);
        iHeldDelimiter = 0;
        iParserState = 4;
        return 0;
    }
    // A tail of the window that may begin a delimiter line waits for the next bytes.
    int held = 0;
    // Only a window that reaches the end of the buffered data can end in an incomplete delimiter;
    // otherwise the following bytes were already searched. The longest match is tried first: for
    // the boundary "abc", a tail of "--ab" holds back 4 bytes. Passing them on would put part of a
    // delimiter into the media.
    if (window == buffered) {
        for (int k = std::min(lineLength - 1, window); k >= 1; --k) {
            char tail[80];
            MBUFFERSYSBufferPeekAt(tail, k, window - k, &m_recvRing);
            if (std::memcmp(tail, line, static_cast<size_t>(k)) == 0) {
                held = k;
                break;
            }
        }
    }
    const int n = window - held;
    iHeldDelimiter = held;
    if (n <= 0) {
        // Nothing is left of the content, so the delimiter search takes over; otherwise the held
        // bytes wait for the data that settles what they are.
        if (remaining <= 0) {
            iParserState = 3;
            return 0;
        }
        return -1;
    }
    const int r = slot >= 0 ? deliverTo(slot, n) : Deliver(sessionId, n);
    if (r != 0) {
        return -1;
    }
    llDelivered += n;
    // The part is complete. State 3 removes the line break after it along with the next delimiter,
    // and the session is acknowledged only now, not after each portion.
    if (llDelivered >= llContentLength) {
        iParserState = 3;
        if (slot >= 0) {
            acknowledge(slot);
        }
    }
    return 0;
}

// ---- the media key ----

int ZorvaNetServiceLink::ParseKeyExchange(const char* header, ZorvaNetServiceKeyExchange* out) {
    if (header == nullptr || out == nullptr) {
        return -1;
    }
    std::memset(out, 0, sizeof(*out));
    struct Field {
        const char* name;
        char* value;
    };
    const Field fields[] = {{"cipher=", out->cipher},
                            {"username=", out->username},
                            {"padding=", out->padding},
                            {"algorithm=", out->algorithm},
                            {"nonce=", out->nonce}};
    for (const Field& f : fields) {
        const char* at = std::strstr(header, f.name);
        if (at == nullptr) {
            continue;
        }
        const char* v = at + std::strlen(f.name);
        const char* end = nullptr;
        if (*v == '"') {
            ++v;
            end = std::strchr(v, '"');
        } else {
            end = std::strchr(v, ' ');
        }
        // A value without its closing quote or a following space extends to the end of the header.
        if (end == nullptr) {
            end = v + std::strlen(v);
        }
        const size_t length = static_cast<size_t>(end - v);
        // Longer values are not a key this client can use: left empty.
        if (length <= 63) {
            std::memcpy(f.value, v, length);
            f.value[length] = '\0';
        }
    }
    return 0;
}

// The key is the MD5 of "nonce:secret" and the IV the MD5 of "username:nonce"; with username
// "none" and nonce "abc" the IV comes from "none:abc". An unknown algorithm, cipher or padding is
// logged and the work continues, so several can show up in one run. The key may therefore be
// filled in although -1 is returned, and callers must not use it then.
int ZorvaNetServiceLink::DeriveMediaKey(const ZorvaNetServiceKeyExchange& kx, const char* password,
                                        KXAesEvpKey* key) {
    int ok = 1;
    if (std::strcmp(kx.algorithm, "MD5") != 0) {
        KXWLogPrint(kLogModule, 1, "AES key-exchange unknown algorithm\n");
        ok = 0;
    }
    const char* secret = nullptr;
    // The username selects the secret: "admin" uses the password passed in, with null taken as
    // empty, and "none" the built-in default. Another name has no secret, so the function returns
    // before writing to the key.
    if (std::strcmp(kx.username, "admin") == 0) {
        secret = password != nullptr ? password : "";
    } else if (std::strcmp(kx.username, "none") == 0) {
        secret = KXWGetBuiltinSecret(KXW_SECRET_DEFAULT_DEVICE_PASSWORD);
    } else {
        KXWLogPrint(kLogModule, 1, "ZorvaNetService:: AES key-exchange unknown username\n");
        return -1;
    }
    std::string keyText = std::string(kx.nonce) + ":" + (secret != nullptr ? secret : "");
    unsigned char digest[16];
    KXWMd5(keyText.data(), static_cast<int>(keyText.size()), digest);
    // The text contains the secret, so it is overwritten once the digest has been made.
    std::fill(keyText.begin(), keyText.end(), '\0');
    std::memcpy(key->key, digest, 16);
    key->key[16] = '\0';
    const std::string ivText = std::string(kx.username) + ":" + kx.nonce;
    KXWMd5(ivText.data(), static_cast<int>(ivText.size()), digest);
    std::memcpy(key->IV, digest, 16);
    key->IV[16] = '\0';
    if (std::strcmp(kx.cipher, "AES_128_CBC") == 0) {
        key->mode = 1;
    } else {
        KXWLogPrint(kLogModule, 1, "ZorvaNetService:: AES key-exchange unknown cipher\n");
        ok = 0;
    }
    if (std::strcmp(kx.padding, "PKCS7_16") == 0) {
        key->padding = 0;
    } else {
        KXWLogPrint(kLogModule, 1, "ZorvaNetService:: AES key-exchange unknown padding\n");
        ok = 0;
    }
    return ok != 0 ? 0 : -1;
}

// Makes the media key from the response head once; later calls return 0 immediately. -5 means
// there is no key exchange header, or no client, and pumpHttpUpload then sends unencrypted. -1
// means the exchange was present but unusable, which is an error there.
int ZorvaNetServiceLink::UpdateMediaEncryptParam() {
    if (bKeySet != 0) {
        return 0;
    }
    if (m_http == nullptr) {
        return -5;
    }
    char header[KXHTTP_HEADER_VALUE_SIZE] = {};
    if (m_http->GetResponseHeader(kSlotKeyExchange, header) != 0 || header[0] == '\0') {
        return -5;
    }
    ZorvaRegionDevice entry;
    const bool known = m_service->GetDeviceEntry(&entry) == 0;
    // Without a device entry there is no stored password, so the built-in default is passed in its
    // place.
    const char* password =
        known ? entry.pcPassword : KXWGetBuiltinSecret(KXW_SECRET_DEFAULT_DEVICE_PASSWORD);
    ZorvaNetServiceKeyExchange kx;
    ParseKeyExchange(header, &kx);
    KXAesEvpKey key{};
    const int derived = DeriveMediaKey(kx, password, &key);
    // Cleared ahead of the result check, so the copy is overwritten on failure as well.
    std::memset(entry.pcPassword, 0, sizeof(entry.pcPassword));
    if (derived != 0) {
        std::memset(&m_key, 0, sizeof(m_key));
        bKeySet = 0;
        LINK_LOG(1, "get aes encrypt param error!\n");
        return -1;
    }
    // The key is built in a local variable and copied only after success; the local copy is then
    // overwritten.
    m_key = key;
    std::memset(&key, 0, sizeof(key));
    bKeySet = 1;
    if (known && m_service->GetDelegate() != nullptr) {
        char id[32];
        m_service->FormatDeviceId(id, sizeof(id));
        const bool admin = std::strcmp(kx.username, "admin") == 0;
        // The username shows which secret the device used: "admin" sets the device's stream state
        // to 1, "none" sets it to 0 and also reports authentication as not completed.
        m_service->GetDelegate()->SetDeviceStreamState(id, admin ? 1 : 0);
        if (!admin) {
            m_service->GetDelegate()->SetAuthenticationCompleted(id, 0);
        }
    }
    LINK_LOG(3, "UpdateMediaEncryptParam\n");
    return 0;
}

// Sends one block from the session's first linker as a multipart part. Returns 1 when a part was
// queued, 0 when nothing could be sent now, and -1 when the key, the encryption or an allocation
// failed. The session must have its id, because the part is addressed with it.
int ZorvaNetServiceLink::pumpHttpUpload(int slot) {
    ZorvaNetServiceSession* s = m_service->SessionAt(slot);
    if (s == nullptr || s->iSessionID == -1 || m_http == nullptr) {
        return 0;
    }
    MBUFFERSYS* ring = s->linkers[0].pDataRing;
    if (ring == nullptr) {
        return 0;
    }
    int n = MBUFFERSYSBufferDataSize(ring);
    const int type = s->request.usType;
    if (type == ZORVA_PIPE_KIND_UPLOAD) {
        // Upload blocks are kept small: with 3000 bytes waiting, one call takes 1024. Talk data is
        // taken in full.
        n = std::min(n, 1024);
    }
    if (n <= 0) {
        return 0;
    }
    int encrypt = 0;
    // Only talk data is encrypted, and only if the device offered a key exchange. A broken
    // exchange fails the link rather than letting the audio go out in plain form.
    if (type == ZORVA_PIPE_KIND_TALK) {
        const int r = UpdateMediaEncryptParam();
        if (r == 0) {
            encrypt = 1;
        } else if (r != -5) {
            LINK_LOG(1, "get encrypt param error when uploading\n");
            fail(NETSERVICE_ERR_MEDIA_KEY, -2);
            return -1;
        }
    }
    const char* contentType = type == ZORVA_PIPE_KIND_TALK   ? "audio/mp2t"
                              : s->request.ucUploadKind == 2 ? "image/jpeg"
                                                             : "audio/alaw";
    m_http->ClearHeaders(0);
    m_http->SetHeader(kSlotContentType, contentType);
    m_http->SetHeaderInt(kSlotSessionId, s->iSessionID);
    int r = 0;
    if (encrypt != 0) {
        std::unique_ptr<uint8_t[]> plain(new (std::nothrow) uint8_t[static_cast<size_t>(n)]);
        // PKCS7 padding adds 1 to 16 bytes, so 16 spare bytes are enough: 32 bytes of input become
        // 48.
        std::unique_ptr<uint8_t[]> cipher(new (std::nothrow) uint8_t[static_cast<size_t>(n) + 16]);
        if (plain == nullptr || cipher == nullptr) {
            return -1;
        }
        // The block is only looked at here and is skipped after the part has been accepted. If
        // queueing fails, the same bytes are encrypted again on a later call.
        MBUFFERSYSBufferPeek(plain.get(), n, ring);
        const int length = AES_evp_encrypt(&m_key, plain.get(), n, cipher.get());
        if (length <= 0) {
            LINK_LOG(1, "encrypt error when uploading\n");
            fail(NETSERVICE_ERR_MEDIA_KEY, -2);
            return -1;
        }
        m_http->SetHeaderInt(kSlotIfEncrypt, 1);
        r = m_http->AddMultipartPart(kNetServiceClientBoundary, cipher.get(), length);
    } else {
        r = m_http->AddMultipartPartFromBuffer(kNetServiceClientBoundary, ring, n);
        if (r == 0) {
            // The part was copied from the ring; the block leaves it only now.
            return 1;
        }
        return 0;
    }
    if (r == 0) {
        MBUFFERSYSBufferSkip(n, ring);
        return 1;
    }
    return 0;
}
