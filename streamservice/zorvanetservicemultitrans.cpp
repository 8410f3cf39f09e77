// The multitrans form of the link: RTSP-like requests over TCP, JSON bodies and '$' frames.

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "records/zorvaappidentity.h"
#include "records/zorvaregiondevice.h"
#include "streamservice/zorvanetservice.h"
#include "streamservice/zorvanetservicedelegatebase.h"
#include "streamservice/zorvanetservicelink.h"
#include "util/base/kxwlog.h"
#include "util/net/kxtcpclient.h"
#include "util/net/kxwdigestauth.h"

namespace {

// Drives the multitrans link as a state machine on iParserState: states 1 and 4 read an RTSP-like
// head, 5 its JSON body, 3 the header of a '$' frame and 2 that frame's payload, while 0 does
// nothing. Outgoing messages are appended to the send ring, and StepMultitransClient moves them to
// the TCP client and fills the receive ring that ParseMultitrans consumes. Queued JSON requests
// wait until bHeadParsed is set, by the first 2xx head or at once on a relay. A parser step that
// lacks bytes or room returns -1 and leaves its input in place, so the same step can run again
// later.
constexpr int kLogModule = 12;
// The longest request the link sends, the longest 401 head it answers.
constexpr int kRequestLimit = 511;
// Compared with the header bytes behind the status line, not with the length of the whole head.
constexpr int kChallengeLimit = 1024;
// A head is looked for in at most this many bytes: longer heads fail the link.
constexpr int kHeadLimit = 8192;

// Falls back to an empty string when the delegate or its identity is null, because the result goes
// straight into a "%s" of the request.
const char* identityModel(ZorvaNetService* service) {
    ZorvaNetServiceDelegateBase* d = service->GetDelegate();
    return d != nullptr && d->pIdentity != nullptr ? d->pIdentity->szModel : "";
}

const char* identityTerminal(ZorvaNetService* service) {
    ZorvaNetServiceDelegateBase* d = service->GetDelegate();
    return d != nullptr && d->pIdentity != nullptr ? d->pIdentity->szTerminalID : "";
}

}  // namespace

#define LINK_LOG(level, format, ...)                                                               \
    KXWLogPrint(kLogModule, level, "ZorvaNetService:: %p, " format, static_cast<void*>(m_service), \
                ##__VA_ARGS__)

// Records source, URL and address, then queues the handshake; nothing is sent here, since the
// first StepMultitransClient drains the send ring. Returns -1 for a null argument, a missing TCP
// client, a failed Init or a handshake that does not fit.
int ZorvaNetServiceLink::StartMultitransLink(int source, const ZorvaNetServicePipeRecord* record,
                                             int port, const char* url) {
    if (m_tcp == nullptr || record == nullptr || url == nullptr) {
        return -1;
    }
    std::snprintf(szUrl, sizeof(szUrl), "%s", url);
    iPipeSource = source;
    std::snprintf(szAddress, sizeof(szAddress), "%s", record->szAddress);
    iPort = port;
    if (m_tcp->Init(record->szAddress, port) != 0) {
        return -1;
    }
    const int type = m_service->GetInstanceType();
    if (type == ZORVA_PIPE_KIND_TALK || type == ZORVA_PIPE_KIND_UPLOAD) {
        m_tcp->SetRecvTimeoutDisabled(1);
    }
    if (source == PIPE_SOURCE_LOCAL) {
        iServerType = record->iServerType;
        std::snprintf(szStreamName, sizeof(szStreamName), "%s", record->szStreamName);
    }
    char redacted[NETSERVICE_URL_SIZE];
    RedactUrlForLog(szUrl, redacted, sizeof(redacted));
    LINK_LOG(3, "send rtp multitrans request [%d]: %s\n", source, redacted);
    // State 1 makes the parser expect the head that answers the handshake queued below.
    iParserState = 1;
    if (source == PIPE_SOURCE_RELAY) {
        // The relay is already through to the device: requests may go at once.
        iParserState = 4;
        // No handshake is queued on a relay, so no reply will set this flag; without it
        // StepMultitransClient would never take a request from the request ring.
        bHeadParsed = 1;
        return 0;
    }
    char text[NETSERVICE_URL_SIZE + 512];
    const int n = std::snprintf(
        text, sizeof(text),
        "MULTITRANS %s RTSP/1.0\r\nCSeq: %d\r\nX-Handshake: unused debug\r\nX-Client-Model: "
        "%s\r\nX-Client-UUID: %s\r\n\r\n",
        szUrl, KXWIdGeneratorNext(m_service->GetIdGenerator()), identityModel(m_service),
        identityTerminal(m_service));
    // snprintf returns the length the full text needs, so a value at or above the buffer size
    // means the request was cut and must not go out.
    if (n <= 0 || n >= static_cast<int>(sizeof(text))) {
        return -1;
    }
    return appendToSendRing(text, n);
}

// One round of sending, receiving and queuing. A send failure is reported through fail() and
// returns 0, whereas a receive failure or idle time-out is returned to the caller, so the two take
// different ways.
int ZorvaNetServiceLink::StepMultitransClient() {
    m_stepReceived = 0;
    if (iParserState == 0 || m_service->IsAllPaused() != 0 || m_tcp == nullptr) {
        // A paused device sends nothing: its silence is not counted.
        m_lastHeard = 0;
        return 0;
    }
    // Only the contiguous part of the ring can be handed over as one pointer; data that wraps
    // round to the start goes out in a later step.
    const int pending = MBUFFERSYSBufferContiguousData(&m_sendRing);
    if (pending > 0) {
        const int sent = m_tcp->SendWithTimeout(MBUFFERSYSBufferReadPointer(&m_sendRing), pending);
        if (sent > 0) {
            // Skips what the socket accepted and no more, so a partial send continues at the next
            // unsent byte.
            MBUFFERSYSBufferSkip(sent, &m_sendRing);
        } else if (sent != KXNET_IN_PROGRESS && sent != 0) {
            LINK_LOG(1, "multitrans tcpclient send error:%d\n", sent);
            fail(sent == KXNET_TIMEOUT ? -2 : -15, -2);
            return 0;
        }
    }
    const int received = m_tcp->RecvToBuffer(&m_recvRing);
    // A full receive ring is kept apart from "nothing arrived". It is no error: the parser has to
    // consume data before more can be read.
    m_stepReceived = received > 0 || received == KXNET_NO_BUFFER ? received : 0;
    if (received < 0 && received != KXNET_IN_PROGRESS && received != KXNET_NO_BUFFER) {
        LINK_LOG(1, "multitrans tcpclient recv error:%d\n", received);
        // The service offers it to its retry first.
        return received == KXNET_TIMEOUT ? -2 : -15;
    }
    if (checkIdle(received) != 0) {
        // As the transport's receive time-out would: offered to the retry first.
        return -2;
    }
    // Requests wait for the handshake to be accepted. At most one is queued per step, and as
    // sending has already run in this step, its bytes leave in a later one.
    if (bHeadParsed != 0) {
        sendJsonRequest();
    }
    return 0;
}

// The first request of the request ring goes out with its MULTITRANS head.
int ZorvaNetServiceLink::sendJsonRequest() {
    // An entry is a four-byte big-endian request id, the JSON text and a NUL; the id bytes 00 00
    // 01 02 give 258. Returns 1 when a request was queued, 0 when nothing could move and -1 when
    // the request was too long and was dropped.
    MBUFFERSYS* ring = m_service->GetRequestRing();
    const int available = MBUFFERSYSBufferDataSize(ring);
    // Four id bytes and the NUL are the least an entry can hold.
    if (available < 5) {
        return 0;
    }
    uint8_t idBytes[4];
    MBUFFERSYSBufferPeek(idBytes, 4, ring);
    const int requestId = static_cast<int>(static_cast<uint32_t>(idBytes[0]) << 24 |
                                           static_cast<uint32_t>(idBytes[1]) << 16 |
                                           static_cast<uint32_t>(idBytes[2]) << 8 | idBytes[3]);
    // The text runs to its NUL; a request without one is not complete yet.
    std::string text;
    int nul = -1;
    for (int i = 4; i < available; ++i) {
        const uint8_t b = MBUFFERSYSBufferByteAt(i, ring);
        if (b == 0) {
            nul = i;
            break;
        }
        // Keeps at most 513 characters but goes on looking for the NUL, so the whole entry can be
        // skipped. A text longer than that exceeds kRequestLimit and is refused below, so the
        // shortened copy is not sent.
        if (text.size() <= NETSERVICE_TEXT_SIZE) {
            text.push_back(static_cast<char>(b));
        }
    }
    if (nul < 0) {
        return 0;
    }
    KXWMsgRecord pending{};
    // The pending queue maps the request id to its session slot through iParam1. The slot stays -1
    // when no entry is found, which is why s is tested for null before each use.
    int slot = -1;
    if (KXWMsgQueueFindById(requestId, &pending.msg, 0, m_service->GetPendingQueue()) == 0) {
        slot = pending.msg.iParam1;
    }
    ZorvaNetServiceSession* s = m_service->SessionAt(slot);
    const int textLength = nul - 4;
    char head[NETSERVICE_URL_SIZE + 256];
    int n = std::snprintf(head, sizeof(head),
                          "MULTITRANS %s RTSP/1.0\r\nCSeq: %d\r\nContent-Type: %s\r\n"
                          "Content-Length: %d\r\n",
                          szUrl, KXWIdGeneratorNext(m_service->GetIdGenerator()),
                          "application/json", textLength);
    // A session that already has an id is addressed by it. One without an id is still starting,
    // and a playback or download start announces its acknowledgement window here, which
    // acknowledge() later relies on.
    if (s != nullptr && s->iSessionID != -1) {
        n += std::snprintf(head + n, sizeof(head) - static_cast<size_t>(n), "X-Session-Id: %d\r\n",
                           s->iSessionID);
    } else if (s != nullptr && (s->request.usType == ZORVA_PIPE_KIND_PLAYBACK ||
                                s->request.usType == ZORVA_PIPE_KIND_DOWNLOAD)) {
        s->iWindowSize = NETSERVICE_WINDOW;
        s->llNextAck = NETSERVICE_WINDOW;
        n += std::snprintf(head + n, sizeof(head) - static_cast<size_t>(n),
                           "X-Data-Window-Size: %d\r\n", s->iWindowSize);
    }
    n += std::snprintf(head + n, sizeof(head) - static_cast<size_t>(n), "\r\n");
    if (n + textLength > kRequestLimit) {
        // Never sent cut: the session that asked fails instead.
        LINK_LOG(2, "multitrans request too long: %d\n", n + textLength);
        // The refused entry must leave the ring, or it would stay first and block each request
        // behind it. nul counts from the start of the entry, so nul + 1 covers id, text and NUL.
        MBUFFERSYSBufferSkip(nul + 1, ring);
        if (s != nullptr) {
            m_service->PostToSession(slot, NETSERVICE_EVT_ERROR, -1, 0);
        }
        return -1;
    }
    // Head and body are queued together or not at all. Returning 0 keeps the entry in the request
    // ring for the next step.
    if (MBUFFERSYSBufferFreeSize(&m_sendRing) < n + textLength) {
        return 0;
    }
    appendToSendRing(head, n);
    appendToSendRing(text.data(), textLength);
    MBUFFERSYSBufferSkip(nul + 1, ring);
    LINK_LOG(3, "multitrans Send JSON [%d]:\n%s\n\n", requestId, text.c_str());
    return 1;
}

int ZorvaNetServiceLink::SendInterrupt(int sessionId) {
    if (bMultitrans != 0) {
        char head[NETSERVICE_URL_SIZE + 256];
        // An array rather than a pointer, so that sizeof(body) - 1 gives the Content-Length
        // without the NUL.
        const char body[] =
            "{\"type\":\"notification\",\"params\":{\"event_type\":\"stream_finish\",\"reason\":"
            "\"interrupt\"}}";
        // Writes to the send ring directly instead of through the request ring, so the
        // notification needs no request id or pending entry. The body is formatted into the same
        // buffer, so one length check covers both.
        const int n =
            std::snprintf(head, sizeof(head),
                          "MULTITRANS %s RTSP/1.0\r\nCSeq: %d\r\nContent-Type: %s\r\n"
                          "Content-Length: %d\r\nX-Session-Id: %d\r\n\r\n%s",
                          szUrl, KXWIdGeneratorNext(m_service->GetIdGenerator()),
                          "application/json", static_cast<int>(sizeof(body) - 1), sessionId, body);
        return n > 0 && n < static_cast<int>(sizeof(head)) ? appendToSendRing(head, n) : -1;
    }
    return sendHttpInterrupt(sessionId);
}

// Runs one step of the current state. Returns 0 after a step that consumed data or changed the
// state, and -1 when it must wait for bytes or room, or when the link has failed.
int ZorvaNetServiceLink::ParseMultitrans() {
    switch (iParserState) {
        case 1:
        case 4:
            return parseMultitransHead();
        case 5:
            return parseMultitransBody();
        case 3:
            return parseMultitransUnit();
        case 2: {
            const int buffered = MBUFFERSYSBufferDataSize(&m_recvRing);
            // The cap at the rest of the frame keeps the next unit's bytes out of this session's
            // data. parseMultitransUnit lets a frame through only when it is wholly buffered, so n
            // is normally the full payload.
            const int n =
                static_cast<int>(std::min<int64_t>(buffered, llContentLength - llDelivered));
            if (n <= 0) {
                // A frame of length 0 ends here: n is 0 and nothing is outstanding, so the parser
                // goes straight on to the next unit.
                if (llDelivered >= llContentLength) {
                    iParserState = 3;
                    return 0;
                }
                return -1;
            }
            const int r = deliverTo(iPartSlot, n);
            // llDelivered is not advanced, so the next pass offers the same bytes again.
            if (r != 0) {
                return -1;
            }
            llDelivered += n;
            if (llDelivered >= llContentLength) {
                iParserState = 3;
            }
            return 0;
        }
        default:
            return -1;
    }
}

// Copies the head (through its empty line) into `out`; -1 while incomplete, -2 too long.
int ZorvaNetServiceLink::readHead(char* out, int size, int* headLength) {
    const int end = findInRecv("\r\n\r\n", 0, kHeadLimit);
    if (end < 0) {
        const int buffered = MBUFFERSYSBufferDataSize(&m_recvRing);
        // With the limit reached or the ring full, further bytes cannot complete the head, so
        // waiting would never end.
        return buffered >= kHeadLimit || MBUFFERSYSBufferFreeSize(&m_recvRing) == 0 ? -2 : -1;
    }
    // end is where the pattern starts, so 4 takes in the empty line: an end of 100 gives a head of
    // 104 bytes, and out must have at least 105 for the NUL.
    const int length = end + 4;
    if (length >= size) {
        return -2;
    }
    // The head is copied but stays in the ring; the caller skips it once it has accepted or
    // rejected it.
    MBUFFERSYSBufferPeek(out, length, &m_recvRing);
    out[length] = '\0';
    *headLength = length;
    return 0;
}

// One "name: value" line of a head or part head into the part state.
void ZorvaNetServiceLink::headerLine(const char* line, bool multitrans) {
    const char* colon = std::strchr(line, ':');
    if (colon == nullptr) {
        return;
    }
    const size_t nameLength = static_cast<size_t>(colon - line);
    const char* value = colon + 1;
    while (*value == ' ' || *value == '\t') {
        ++value;
    }
    const size_t valueLength = std::strlen(value);
    // An overlong line is ignored whole rather than cut, so its field keeps the value it had
    // before.
    if (nameLength > 63 || valueLength > 63) {
        LINK_LOG(3, "%sheader overflow just advance:%d\n", multitrans ? "multitrans " : "",
                 static_cast<int>(nameLength + valueLength));
        return;
    }
    std::string name(line, nameLength);
    // Header names are compared without regard to case, as HTTP and RTSP define them.
    if (strcasecmp(name.c_str(), "Content-Type") == 0) {
        std::snprintf(szContentType, sizeof(szContentType), "%s", value);
    } else if (strcasecmp(name.c_str(), "Content-Length") == 0) {
        // A negative length or one without digits becomes 0, which parseMultitransBody treats as
        // no body.
        llContentLength = std::max<int64_t>(0, std::strtoll(value, nullptr, 10));
    } else if (strcasecmp(name.c_str(), "X-Session-Id") == 0) {
        iPartSessionID = std::atoi(value);
    } else if (strcasecmp(name.c_str(), "X-Data-Sequence") == 0) {
        llSequence = std::strtoll(value, nullptr, 10);
    } else if (strcasecmp(name.c_str(), "CSeq") == 0) {
        iPartCSeq = std::atoi(value);
    } else if (strcasecmp(name.c_str(), "X-If-Encrypt") == 0) {
        // On a relay the header is ignored and bEncrypted stays as it was.
        if (iPipeSource != PIPE_SOURCE_RELAY) {
            bEncrypted = std::atoi(value) != 0 ? 1 : 0;
        }
    }
}

// Reads one complete head and acts on its status: 401 is answered once, another status outside 2xx
// fails the link, and 2xx fills the part state and moves to state 5. After a failure state 0 stops
// both the parser and the client step.
int ZorvaNetServiceLink::parseMultitransHead() {
    char head[kHeadLimit + 1];
    int headLength = 0;
    const int r = readHead(head, sizeof(head), &headLength);
    if (r == -1) {
        return -1;
    }
    if (r == -2) {
        LINK_LOG(1, "multitrans could not find rtsp header and full\n");
        fail(-1, -2);
        iParserState = 0;
        return -1;
    }
    // A NUL from the device ends the text early: the status line must come before it.
    char* lineEnd = static_cast<char*>(memmem(head, static_cast<size_t>(headLength), "\r\n", 2));
    *lineEnd = '\0';
    // sscanf stores up to 63 characters and a NUL in each; "RTSP/1.0 200 OK" gives "RTSP/1.0" and
    // "200".
    char version[64] = {};
    char status[64] = {};
    if (std::strlen(head) != static_cast<size_t>(lineEnd - head) ||
        std::strstr(head, "RTSP/") == nullptr ||
        std::sscanf(head, "%63s %63s", version, status) != 2) {
        LINK_LOG(1, "multitrans rtsp header parse error\n");
        fail(-1, -2);
        iParserState = 0;
        return -1;
    }
    *lineEnd = '\r';
    // The line end was put back above because answerChallenge searches the head as one text. A
    // status without digits becomes 0 and so counts as a failure.
    const int code = std::atoi(status);
    if (code == 401) {
        MBUFFERSYSBufferSkip(headLength, &m_recvRing);
        ZorvaRegionDevice entry;
        // Bytes after the status line: a head of 300 bytes whose status line has 30 characters
        // plus CRLF leaves 268.
        const int rest = headLength - static_cast<int>(lineEnd + 2 - head);
        // A second 401 in a row means the credentials were refused, so the link fails with -4
        // instead of repeating them. The device entry is fetched only when the first two tests
        // pass.
        if (bAuthTried != 0 || rest >= kChallengeLimit || m_service->GetDeviceEntry(&entry) != 0) {
            fail(-4, -2);
            iParserState = 0;
            return -1;
        }
        const int answered = answerChallenge(head, entry.pcUsername, entry.pcPassword);
        // Clears the local copy of the password before the result is looked at, so both paths
        // leave it wiped.
        std::memset(entry.pcPassword, 0, sizeof(entry.pcPassword));
        if (answered != 0) {
            fail(-4, -2);
            iParserState = 0;
            return -1;
        }
        // The state stays unchanged, so the device's reply to the answer is read as another head.
        bAuthTried = 1;
        return 0;
    }
    if (code < 200 || code > 299) {
        MBUFFERSYSBufferSkip(headLength, &m_recvRing);
        LINK_LOG(1, "multitrans header error:%d\n", code);
        // The status goes out as four big-endian bytes followed by four zero bytes: 404 becomes 00
        // 00 01 94 00 00 00 00.
        uint8_t payload[8] = {static_cast<uint8_t>(code >> 24), static_cast<uint8_t>(code >> 16),
                              static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code)};
        fail(-2, -1, payload, 8);
        iParserState = 0;
        return -1;
    }
    // A 2xx head ends the authentication round, so a later 401 may be answered once more.
    bAuthTried = 0;
    // Must come before the header lines are read, since they fill the same part state. iPartCSeq
    // is set to -1 to tell a head without a CSeq from one that has it.
    resetPart();
    iPartCSeq = -1;
    // Cuts the text into lines in place by writing a NUL over each '\r'. It stops at the empty
    // line, or early if the device sent a NUL inside the head.
    for (char* line = lineEnd + 2; *line != '\0' && *line != '\r';) {
        char* end = std::strstr(line, "\r\n");
        if (end == nullptr) {
            break;
        }
        *end = '\0';
        headerLine(line, true);
        line = end + 2;
    }
    MBUFFERSYSBufferSkip(headLength, &m_recvRing);
    bHeadParsed = 1;
    iParserState = 5;
    // The reply to the last TEARDOWN closes the link without an error, provided no session is in
    // use any more. The test for -1 keeps a head without a CSeq from matching.
    if (iPartCSeq == m_service->iTeardownCSeq && iPartCSeq != -1 && m_service->InUseCount() == 0) {
        LINK_LOG(3, "multitrans header cseq is teardown seq, no valid session, stop seq:%d\n",
                 iPartCSeq);
        m_tcp->Close();
        m_service->SetExitCode(-1);
        iParserState = 0;
        return -1;
    }
    return 0;
}

// The Authorization answer to a 401 into the send ring: 0, or -1 for an unknown scheme.
int ZorvaNetServiceLink::answerChallenge(const char* head, const char* user, const char* password) {
    char value[1024] = {};
    const char* scheme = nullptr;
    // The first WWW-Authenticate header decides the scheme; further ones are not tried.
    const char* challenge = strcasestr(head, "WWW-Authenticate: ");
    if (challenge == nullptr) {
        return -1;
    }
    const char* kind = challenge + std::strlen("WWW-Authenticate: ");
    if (strncasecmp(kind, "Digest", 6) == 0) {
        // The challenge line alone: the digest helper reads to the end of its text.
        const char* end = std::strstr(challenge, "\r\n");
        std::string line(challenge, end != nullptr ? end : challenge + std::strlen(challenge));
        // The digest covers method and URL, so both must equal those in the request line written
        // below, or the device would reject the answer.
        if (HttpDigestFromChallenge("MULTITRANS", value, sizeof(value), line.c_str(), user,
                                    password, szUrl) != 0 ||
            value[0] == '\0') {
            return -1;
        }
        scheme = "Digest";
    } else if (strncasecmp(kind, "Basic", 5) == 0) {
        // Basic credentials are the Base64 form of "user:password"; "a:b" becomes "YTpi". The
        // joined text is wiped before the result is tested, so the failure path clears it as well.
        std::string pair = std::string(user) + ":" + password;
        const int ok = Base64EncodeCString(pair.c_str(), value, sizeof(value));
        std::fill(pair.begin(), pair.end(), '\0');
        if (ok != 0) {
            return -1;
        }
        scheme = "Basic";
    } else {
        return -1;
    }
    char text[NETSERVICE_URL_SIZE + 1536];
    const int n = std::snprintf(
        text, sizeof(text),
        "MULTITRANS %s RTSP/1.0\r\nCSeq: %d\r\nContent-Type: %s\r\nX-Handshake: unused\r\n"
        "Authorization: %s %s\r\nX-Client-Model: %s\r\nX-Client-UUID: %s\r\n\r\n",
        szUrl, KXWIdGeneratorNext(m_service->GetIdGenerator()), "application/json", scheme, value,
        identityModel(m_service), identityTerminal(m_service));
    std::memset(value, 0, sizeof(value));
    // The text has to be in the send ring before the buffer holding the credentials is cleared.
    const int result = n > 0 && n < static_cast<int>(sizeof(text)) ? appendToSendRing(text, n) : -1;
    std::memset(text, 0, sizeof(text));
    return result;
}

// Finishes the body announced by the last head, after which state 3 looks for the next unit. An
// absent body is passed over, an oversized one is discarded in pieces, and one that fits is routed
// as a whole.
int ZorvaNetServiceLink::parseMultitransBody() {
    const int buffered = MBUFFERSYSBufferDataSize(&m_recvRing);
    if (llContentLength == 0) {
        iParserState = 3;
        return 0;
    }
    if (llContentLength > NETSERVICE_TEXT_SIZE) {
        // Too long for the text buffer: consumed as it arrives and dropped.
        if (llDelivered == 0) {
            LINK_LOG(2, "multitrans json buffer size not enough\n");
        }
        // With a length of 1300 and 500 bytes buffered, this pass drops 500 and later ones the
        // remaining 800, so a long body needs no room of its own and the parser stays aligned.
        const int n = static_cast<int>(std::min<int64_t>(buffered, llContentLength - llDelivered));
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
    // routeJson takes the body in one piece, so nothing is touched until all of it has arrived.
    if (buffered < length) {
        return -1;
    }
    const int r = routeJson(length, true);
    // The target ring is full: state 5 and the body are kept, and the next pass tries again.
    if (r < 0) {
        return -1;
    }
    iParserState = 3;
    return 0;
}

// Reads a JSON body of `length` bytes (at most the text buffer) from the receive ring and sends
// it where it belongs. -1 to wait for room in the service's rings (nothing consumed).
int ZorvaNetServiceLink::routeJson(int length, bool multitrans) {
    char text[NETSERVICE_TEXT_SIZE + 1];
    MBUFFERSYSBufferPeek(text, length, &m_recvRing);
    text[length] = '\0';
    // The text is classified by substring, without parsing the JSON, so either word counts
    // wherever it appears in the body.
    const bool sequenceOnly = std::strstr(text, "stream_sequence") != nullptr;
    const bool notification = std::strstr(text, "notification") != nullptr;
    MBUFFERSYS* target =
        notification ? m_service->GetNotificationRing() : m_service->GetResponseRing();
    // A notification needs four bytes of session id, the text and its NUL, so a body of 100 bytes
    // waits until 105 are free. Tested before the body is consumed, as a wait must leave it in
    // place.
    if (MBUFFERSYSBufferFreeSize(target) <= length + 4) {
        return -1;
    }
    const char* prefix = multitrans ? "multitrans " : "";
    if (!sequenceOnly) {
        LINK_LOG(3, "%sGot JSON [%d]: \n%s\n\n", prefix, iPartSessionID, text);
    }
    MBUFFERSYSBufferSkip(length, &m_recvRing);
    // Without an X-Session-Id the message belongs to no session and is still passed on. With an id
    // that matches no slot it is dropped, and the 0 lets parsing continue.
    const int slot = iPartSessionID != -1 ? m_service->FindSlotBySessionId(iPartSessionID) : -1;
    if (iPartSessionID != -1 && slot < 0) {
        LINK_LOG(3, "%scan't not find the session [%d] advance JSON: %s\n", prefix, iPartSessionID,
                 text);
        return 0;
    }
    if (notification) {
        // On this form a notification carrying a sequence number only moves the acknowledgement
        // window and is not handed to the service.
        if (multitrans && llSequence > 0) {
            acknowledge(slot);
            return 0;
        }
        if (sequenceOnly) {
            return 0;
        }
        // A notification entry starts with its session id, here FF FF FF FF for none; a reply
        // entry holds the text alone.
        MBUFFERSYSBufferWriteU32BE(static_cast<uint32_t>(iPartSessionID), target);
    }
    // The NUL is written too, as it separates one entry from the next.
    MBUFFERSYSBufferWrite(text, length + 1, target);
    return 0;
}

// The acknowledgement window: the device learns how far the client has read.
void ZorvaNetServiceLink::acknowledge(int slot) {
    ZorvaNetServiceSession* s = m_service->SessionAt(slot);
    if (s == nullptr || s->iWindowSize <= 0 || s->iSessionID == -1) {
        return;
    }
    s->llLastSequence = llSequence;
    // Acknowledges half a window early. With a window of 50, llNextAck starts at 50 and the first
    // acknowledgement goes out at sequence 25; llNextAck is then 75, so the next is due at 50.
    if (llSequence < s->llNextAck - s->iWindowSize / 2) {
        return;
    }
    const int bodyLength = static_cast<int>(std::strlen(kNetServiceAckBody));
    if (bMultitrans != 0) {
        char text[NETSERVICE_URL_SIZE + 512];
        const int n = std::snprintf(text, sizeof(text),
                                    "MULTITRANS %s RTSP/1.0\r\nCSeq: %d\r\nContent-Type: %s\r\n"
                                    "Content-Length: %d\r\nX-Data-Received: %lld\r\n\r\n%s",
                                    szUrl, KXWIdGeneratorNext(m_service->GetIdGenerator()),
                                    "application/json", bodyLength,
                                    static_cast<long long>(llSequence), kNetServiceAckBody);
        if (n > 0 && n < static_cast<int>(sizeof(text))) {
            appendToSendRing(text, n);
        }
    } else {
        sendHttpAck(s->iSessionID, llSequence);
    }
    s->llNextAck = llSequence + s->iWindowSize;
}

// Handles the four-byte header of a frame: '$', the interleaved id and a big-endian length. The
// payload is left to state 2. While this returns -1 the header stays in the ring and is examined
// afresh on the next pass.
int ZorvaNetServiceLink::parseMultitransUnit() {
    const int buffered = MBUFFERSYSBufferDataSize(&m_recvRing);
    if (buffered < 4) {
        return -1;
    }
    uint8_t head[4];
    MBUFFERSYSBufferPeek(head, 4, &m_recvRing);
    if (head[0] != '$') {
        return Resync();
    }
    const int id = head[1];
    // The bytes 05 DC give a payload of 1500.
    const int length = head[2] << 8 | head[3];
    const int slot = SessionIndexByInterleavedId(id);
    if (slot >= 0 && HoldForSwitch(slot, buffered)) {
        return -1;
    }
    // The start of the following unit is needed to verify this one, so a frame of length 1000
    // waits until 1009 bytes are buffered. The last frame received therefore stays in the ring
    // until more data follows it.
    if (buffered <= length + 8) {
        return -1;
    }
    char next[4];
    MBUFFERSYSBufferPeekAt(next, 4, length + 4, &m_recvRing);
    if (next[0] != '$' && std::memcmp(next, "RTSP", 4) != 0) {
        LINK_LOG(2, "WARNNING rtp data may crash, drop one byte to resync: len:%d\n", length);
        // A real frame is followed by another frame or a head. Otherwise this '$' was probably a
        // data byte, and dropping it alone lets the search resume right behind it.
        MBUFFERSYSBufferSkip(1, &m_recvRing);
        return 0;
    }
    if (slot < 0) {
        KXWLogPrint(kLogModule, 4, "%p, cound not find session by id:%d, just advance len:%d\n",
                    static_cast<void*>(m_service), id, length);
        // Header and payload go together, which keeps the parser on a unit boundary.
        MBUFFERSYSBufferSkip(length + 4, &m_recvRing);
        return 0;
    }
    ContentTypeNotice(slot, "video/rtp");
    // The session receives the frame header as well, so its data keeps the '$' framing. If there
    // is no room, state 3 remains and the whole unit is tried again.
    const int r = deliverTo(slot, 4);
    if (r != 0) {
        return -1;
    }
    // Resets the part state first, because the assignments after it describe the payload that
    // state 2 delivers.
    resetPart();
    iPartSlot = slot;
    iPartSessionID = m_service->GetSession(slot).iSessionID;
    llContentLength = length;
    iParserState = 2;
    return 0;
}

// Finds the next unit when the ring does not start with '$'. This is also the regular way from
// frames to a reply: a head right at the front gives rtsp 0, drops nothing and switches to state
// 4.
int ZorvaNetServiceLink::Resync() {
    const int buffered = MBUFFERSYSBufferDataSize(&m_recvRing);
    const int dollar = findInRecv("$", 0, -1);
    // Looks for "RTSP" in front of the first '$' only, so whichever comes first decides how
    // parsing goes on.
    const int rtsp = findInRecv("RTSP", 0, dollar < 0 ? -1 : dollar);
    if (rtsp >= 0 && (dollar < 0 || rtsp < dollar)) {
        LINK_LOG(2, "WARNNING data may error, drop trash data:%d, to parse header\n", rtsp);
        MBUFFERSYSBufferSkip(rtsp, &m_recvRing);
        iParserState = 4;
        return 0;
    }
    if (dollar >= 0) {
        LINK_LOG(2, "WARNNING data may error, drop trash data:%d, to parse rtp\n", dollar);
        MBUFFERSYSBufferSkip(dollar, &m_recvRing);
        return 0;
    }
    // Neither marker is present and no more data can be received, so everything is dropped to get
    // the link moving again.
    if (MBUFFERSYSBufferFreeSize(&m_recvRing) == 0) {
        LINK_LOG(2, "WARNNING data may error, full, drop trash data:%d\n", buffered);
        MBUFFERSYSBufferSkip(buffered, &m_recvRing);
        return 0;
    }
    // Keep only a tail that may begin "RTSP".
    for (int keep = 3; keep >= 1; --keep) {
        // Tries the longest tail first. If the data ends in "xRT", three bytes do not match but
        // two do, so "RT" is kept and the rest dropped; the next bytes may complete the word.
        if (buffered < keep) {
            continue;
        }
        char tail[4] = {};
        MBUFFERSYSBufferPeekAt(tail, keep, buffered - keep, &m_recvRing);
        if (std::memcmp(tail, "RTSP", static_cast<size_t>(keep)) == 0) {
            if (buffered - keep > 0) {
                LINK_LOG(2,
                         "WARNNING data may error, drop trash data:%d, header_match:%d "
                         "continue parse\n",
                         buffered - keep, keep);
                MBUFFERSYSBufferSkip(buffered - keep, &m_recvRing);
            }
            return -1;
        }
    }
    return -1;
}

int ZorvaNetServiceLink::PumpUpload(int slot) {
    return bMultitrans != 0 ? pumpMultitransUpload(slot) : pumpHttpUpload(slot);
}

// Moves one frame from the consumer's ring to the send ring and returns 1, or 0 when there is
// nothing to move yet. The consumer must write its data with the same '$' header of four bytes,
// since the length is taken from it.
int ZorvaNetServiceLink::pumpMultitransUpload(int slot) {
    ZorvaNetServiceSession* s = m_service->SessionAt(slot);
    if (s == nullptr || s->iSessionID == -1 || m_tcp == nullptr) {
        return 0;
    }
    MBUFFERSYS* ring = s->linkers[0].pDataRing;
    if (ring == nullptr || MBUFFERSYSBufferDataSize(ring) < 4) {
        return 0;
    }
    uint8_t head[4];
    MBUFFERSYSBufferPeek(head, 4, ring);
    // Total size including the header: length bytes 05 DC make a frame of 1504.
    const int frame = 4 + (head[2] << 8 | head[3]);
    // A frame moves whole or not at all. The send ring also carries requests, and one appended
    // after half a frame would land inside its payload.
    if (MBUFFERSYSBufferDataSize(ring) < frame || MBUFFERSYSBufferFreeSize(&m_sendRing) <= frame) {
        return 0;
    }
    MBUFFERSYSBufferCopyFrom(ring, frame, &m_sendRing);
    MBUFFERSYSBufferSkip(frame, ring);
    return 1;
}
