/*
 * Moves one device stream between a network client and the data rings of a service's sessions,
 * over either an HTTP client or a plain TCP client (multitrans), chosen once in the constructor.
 * StepIO drives the client and Parse runs the matching parser; Deliver then takes bytes from the
 * receive ring, finds their session and copies or decrypts them into its linkers' rings. When a
 * consumer's ring lacks room the bytes stay in the receive ring, so a slow reader holds the whole
 * link back. Requests to the device are queued in the send ring or the HTTP client's own queue.
 * Failures reach the service as an error event plus a negative exit code, which stops further
 * parsing, and PlanWait tells the polling side how long it may sleep between steps.
 */
#include "streamservice/zorvanetservicelink.h"

#include <poll.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "records/zorvaregiondevice.h"
#include "streamservice/zorvanetservice.h"
#include "streamservice/zorvanetservicedelegatebase.h"
#include "util/base/kxwclock.h"
#include "util/base/kxwlog.h"
#include "util/net/kxhttpclient.h"
#include "util/net/kxtcpclient.h"

const char kNetServiceAckBody[] =
    "{\"type\":\"notification\",\"params\":{\"event_type\":\"stream_sequence\"}}";
const char kNetServiceKeepAliveBody[] = "{\"updateLifetime\"}";
// The dashes at both ends belong to the boundary value itself, so SendEndTag's closing line has
// four dashes on each side.
const char kNetServiceClientBoundary[] = "--client-stream-boundary--";

namespace {

constexpr int kLogModule = 12;
// Index of "normal" among the stream statuses of a channel-status notification.
constexpr int kStatusNormal = 1;

// A talk or upload session's linker-0 ring is the data out's input, which this service reads:
// nothing the service writes (media, media-info units, markers) may go into it, or it would be
// sent back to the device as the engine's own data.
bool isInputSession(const ZorvaNetServiceSession* s) {
    return s->request.usType == ZORVA_PIPE_KIND_TALK || s->request.usType == ZORVA_PIPE_KIND_UPLOAD;
}

}  // namespace

// Reads m_service, so it works in non-static members only; Create and the URL helpers are static
// and cannot use it. The ## before __VA_ARGS__ drops the comma when a call passes no arguments.
#define LINK_LOG(level, format, ...)                                                               \
    KXWLogPrint(kLogModule, level, "ZorvaNetService:: %p, " format, static_cast<void*>(m_service), \
                ##__VA_ARGS__)

// Creates exactly one of the two clients, and bMultitrans records which. The other pointer stays
// null, so the shared methods test bMultitrans or the pointer before they touch a client.
ZorvaNetServiceLink::ZorvaNetServiceLink(ZorvaNetService* service, int multitrans)
    : m_service(service), bMultitrans(multitrans != 0 ? 1 : 0) {
    MBUFFERSYSBufferInit(nullptr, 0, 0, NETSERVICE_LINK_RING_SIZE, &m_recvRing);
    MBUFFERSYSBufferInit(nullptr, 0, 0, NETSERVICE_LINK_RING_SIZE, &m_sendRing);
    if (bMultitrans != 0) {
        m_tcp = std::make_unique<KX_TCPCLIENT>();
        m_tcp->SetRecvTimeout(-1, NETSERVICE_LINK_IDLE_TIMEOUT);
        // The TCP client's own receive time-out is switched off because checkIdle measures the
        // silence for multitrans. It can tell a quiet device from paused sessions or a full ring.
        m_tcp->SetRecvTimeoutDisabled(1);
    } else {
        m_http = std::make_unique<KX_HTTPCLIENT>();
        m_http->SetRecvTimeout(-1, NETSERVICE_LINK_IDLE_TIMEOUT);
    }
}

// The clients are destroyed before the rings, so no client is left when the ring storage is reset.
ZorvaNetServiceLink::~ZorvaNetServiceLink() {
    m_http.reset();
    m_tcp.reset();
    MBUFFERSYSBufferReset(1, &m_recvRing);
    MBUFFERSYSBufferReset(1, &m_sendRing);
    // The key never outlives the link.
    std::memset(&m_key, 0, sizeof(m_key));
}

// Empties both rings by resetting and initialising them again, then closes the clients without
// destroying them: HasClient still answers 1 afterwards. Bytes not yet delivered or sent are lost.
void ZorvaNetServiceLink::Reset() {
    iPipeSource = 0;
    iParserState = 0;
    MBUFFERSYSBufferReset(1, &m_recvRing);
    MBUFFERSYSBufferReset(1, &m_sendRing);
    MBUFFERSYSBufferInit(nullptr, 0, 0, NETSERVICE_LINK_RING_SIZE, &m_recvRing);
    MBUFFERSYSBufferInit(nullptr, 0, 0, NETSERVICE_LINK_RING_SIZE, &m_sendRing);
    CloseClients(1);
}

// Builds and starts a link, and passes ownership to the caller through the returned pointer. A
// null service or record gives a silent nullptr. A failed start also posts an error event and sets
// exit code -2, and the unique_ptr then destroys the half-started link.
ZorvaNetServiceLinkBase* ZorvaNetServiceLink::Create(ZorvaNetService* service, int multitrans,
                                                     int source, ZorvaNetServicePipeRecord* record,
                                                     void* /*user*/) {
    if (service == nullptr || record == nullptr) {
        return nullptr;
    }
    char url[NETSERVICE_URL_SIZE];
    // For multitrans, -1 is the normal return of BuildStreamUrl, so it counts as a failure only
    // for HTTP. A local URL that did not parse shows up below as a port of -1.
    if (BuildStreamUrl(service, multitrans, source, record, url, sizeof(url)) == -1 &&
        multitrans == 0) {
        return nullptr;
    }
    auto link = std::make_unique<ZorvaNetServiceLink>(service, multitrans);
    int result = 0;
    if (multitrans != 0) {
        // A local pipe of a session type that gets no multitrans URL leaves no port to reach.
        if (record->iPort <= 0) {
            result = -1;
        } else {
            result = link->StartMultitransLink(source, record, record->iPort, url);
        }
    } else {
        result = link->StartHttpLink(source, record);
    }
    if (result != 0) {
        service->PostEvent(-1, NETSERVICE_EVT_ERROR, -1, 0);
        service->SetExitCode(-2);
        return nullptr;
    }
    return link.release();
}

// Fills url and returns the HTTP method, or -1 for multitrans, which has none. For a local source
// it also rewrites the record: the full URL held in szAddress is replaced by the bare host, and
// the port and stream name are filled in.
int ZorvaNetServiceLink::BuildStreamUrl(ZorvaNetService* service, int multitrans, int source,
                                        ZorvaNetServicePipeRecord* record, char* url, int size) {
    if (multitrans == 0) {
        std::snprintf(url, static_cast<size_t>(size), "%s", "/stream");
        return KXHTTP_METHOD_POST;
    }
    if (source == PIPE_SOURCE_LOCAL) {
        std::snprintf(url, static_cast<size_t>(size), "%s", record->szAddress);
        // Parsing goes into a copy because the URL being read is the record's own szAddress, which
        // the parser overwrites with the host. The record changes only once parsing has succeeded.
        ZorvaNetServicePipeRecord parsed = *record;
        if (ParseLocalUrl(service, record->szAddress, &parsed) != 0) {
            // This is how the failure reaches Create, which refuses any port of zero or less.
            record->iPort = -1;
            return -1;
        }
        const int serverType = record->iServerType;
        *record = parsed;
        record->iServerType = serverType;
        return -1;
    }
    std::snprintf(url, static_cast<size_t>(size), "rtsp://%s/multitrans", record->szAddress);
    return -1;
}

namespace {

// strncasecmp stops at the end of a shorter text, so a text shorter than the prefix simply does
// not match.
bool startsWithNoCase(const char* text, const char* prefix) {
    const size_t n = std::strlen(prefix);
    return strncasecmp(text, prefix, n) == 0;
}

}  // namespace

// Splits a local RTSP URL into host, port and stream name. For example, after the scheme,
// "user:pw@host:8554/a/cam.sdp" gives "host", 8554 and "cam". The port is mandatory. Every
// rejection returns -1 before the delegate is called or the record is written, so a failed parse
// has no side effects.
int ZorvaNetServiceLink::ParseLocalUrl(ZorvaNetService* service, const char* url,
                                       ZorvaNetServicePipeRecord* record) {
    if (url == nullptr || record == nullptr || !startsWithNoCase(url, "rtsp://")) {
        return -1;
    }
    const char* rest = url + 7;
    const char* end = rest + std::strlen(rest);
    // Finding a last slash also proves that a first one exists, so authorityEnd below cannot be
    // null.
    const char* lastSlash = std::strrchr(rest, '/');
    if (lastSlash == nullptr) {
        return -1;
    }
    // The authority runs from after "//" (or the last '@' in it) to the first '/'.
    const char* authorityEnd = std::strchr(rest, '/');
    const char* at = nullptr;
    for (const char* p = rest; p < authorityEnd; ++p) {
        if (*p == '@') {
            at = p;
        }
    }
    // Taking the last '@' keeps a password that itself contains '@' in one piece.
    const char* hostStart = at != nullptr ? at + 1 : rest;
    const char* colon = nullptr;
    for (const char* p = hostStart; p < authorityEnd; ++p) {
        if (*p == ':') {
            colon = p;
        }
    }
    if (colon == nullptr) {
        return -1;
    }
    const size_t hostLength = static_cast<size_t>(colon - hostStart);
    const size_t portLength = static_cast<size_t>(authorityEnd - colon - 1);
    // Nine digits at most keep the port sum at 999999999 or below, which fits an int without
    // overflow. The host limit is checked here because the copy into the record further down has
    // no check of its own.
    if (hostLength == 0 || hostLength > 127 || portLength == 0 || portLength > 9) {
        return -1;
    }
    int port = 0;
    for (const char* p = colon + 1; p < authorityEnd; ++p) {
        if (*p < '0' || *p > '9') {
            return -1;
        }
        port = port * 10 + (*p - '0');
    }
    char name[65] = {};
    const char* sdp = lastSlash + 1;
    // The name is what stands between the last slash and ".sdp" or ".SDP". Without such a suffix
    // the name stays empty and the parse still succeeds; a name longer than 63 characters is
    // refused.
    const char* dot = std::strstr(sdp, ".sdp");
    if (dot == nullptr) {
        dot = std::strstr(sdp, ".SDP");
    }
    if (dot != nullptr) {
        const size_t nameLength = static_cast<size_t>(dot - sdp);
        if (nameLength > 63) {
            return -1;
        }
        std::memcpy(name, sdp, nameLength);
    }
    (void)end;
    // The login is cut at its first ':', so a password may contain colons. Without a colon nothing
    // is stored, but the address is still accepted.
    if (at != nullptr && service != nullptr) {
        const char* userColon = static_cast<const char*>(std::memchr(rest, ':', at - rest));
        ZorvaRegionDevice entry;
        // The entry's contents are not used: the lookup only has to succeed before the delegate is
        // given the credentials under the formatted device id.
        if (userColon != nullptr && service->GetDeviceEntry(&entry) == 0 &&
            service->GetDelegate() != nullptr) {
            std::string user(rest, userColon);
            std::string password(userColon + 1, at);
            char id[32];
            service->FormatDeviceId(id, sizeof(id));
            service->GetDelegate()->SetDeviceCredentials(id, user.c_str(), password.c_str());
            std::fill(password.begin(), password.end(), '\0');
        }
    }
    std::memcpy(record->szAddress, hostStart, hostLength);
    record->szAddress[hostLength] = '\0';
    record->iPort = port;
    std::memcpy(record->szStreamName, name, sizeof(name));
    return 0;
}

char* ZorvaNetServiceLink::RedactUrlForLog(const char* url, char* out, size_t size) {
    if (out == nullptr || size == 0) {
        return out;
    }
    KXWLogRedactUrl(url != nullptr ? url : "", out, size);
    char* authority = std::strstr(out, "://");
    if (authority == nullptr) {
        return out;
    }
    authority += 3;
    char* pathStart = std::strchr(authority, '/');
    char* at = nullptr;
    // Without a path, pathStart is null and the scan runs to the end of the text.
    for (char* p = authority; *p != '\0' && p != pathStart; ++p) {
        if (*p == '@') {
            at = p;
        }
    }
    if (at != nullptr) {
        // Source and target overlap, hence memmove; the extra byte moves the terminating zero
        // along.
        std::memmove(authority, at + 1, std::strlen(at + 1) + 1);
    }
    return out;
}

// ---- shared ----

int ZorvaNetServiceLink::HasClient() const {
    return m_http != nullptr || m_tcp != nullptr ? 1 : 0;
}

// The two transports become active at different points: multitrans once its head has been parsed,
// HTTP as soon as the parser state leaves 0.
int ZorvaNetServiceLink::IsActive() const {
    if (bMultitrans != 0) {
        return m_tcp != nullptr && bHeadParsed != 0 ? 1 : 0;
    }
    return m_http != nullptr && iParserState != 0 ? 1 : 0;
}

// Decides whether silence on the link means anything: one session that should be receiving is
// enough.
bool ZorvaNetServiceLink::sessionAwaitsData() {
    for (int slot = 0; slot < NETSERVICE_SESSIONS; ++slot) {
        const ZorvaNetServiceSession* s = m_service->SessionAt(slot);
        // A talk or upload session only sends, a paused or idle one expects nothing. One that
        // waits for the link waits for the answer to its handshake.
        if (s == nullptr || s->bInUse == 0 || isInputSession(s) ||
            s->iStage == NETSERVICE_STAGE_PAUSED || s->iStage == NETSERVICE_STAGE_IDLE) {
            continue;
        }
        return true;
    }
    return false;
}

// Called with the result of a receive; returns -2 once the device has been silent for the idle
// time-out while a session awaits data, otherwise 0. An m_lastHeard of 0 means the count is not
// running. The first empty step only starts it, so time spent before that step is not counted.
int ZorvaNetServiceLink::checkIdle(int received) {
    // A full receive ring is the consumers' back-pressure, not the device's silence.
    if (received > 0 || received == KXNET_NO_BUFFER || !sessionAwaitsData()) {
        m_lastHeard = 0;
        return 0;
    }
    const uint64_t now = KXWGetTickCount();
    if (m_lastHeard == 0) {
        m_lastHeard = now;
        return 0;
    }
    if (now - m_lastHeard < static_cast<uint64_t>(NETSERVICE_LINK_IDLE_TIMEOUT)) {
        return 0;
    }
    LINK_LOG(1, "multitrans nothing received for %d ms\n", NETSERVICE_LINK_IDLE_TIMEOUT);
    m_lastHeard = 0;
    return -2;
}

int ZorvaNetServiceLink::StepIO() {
    return bMultitrans != 0 ? StepMultitransClient() : StepHttpClient();
}

// Returns 1 only if the parser succeeded and the service is still healthy. The exit code is read
// again after parsing because delivery can set it through fail in the middle of a pass.
int ZorvaNetServiceLink::Parse() {
    if (m_service->GetExitCode() < 0) {
        return 0;
    }
    const int r = bMultitrans != 0 ? ParseMultitrans() : ParseHttpStream();
    return r >= 0 && m_service->GetExitCode() >= 0 ? 1 : 0;
}

// Clears what belongs to a single part. bEncrypted must go back to 0, since deliverTo decides by
// it whether to decrypt; the key itself is kept for later parts.
void ZorvaNetServiceLink::resetPart() {
    szContentType[0] = '\0';
    llContentLength = 0;
    llDelivered = 0;
    iPartSessionID = -1;
    bEncrypted = 0;
    llSequence = 0;
}

// Reports a failure of the whole link, not of one session. The negative exit code makes the next
// Parse return at once.
void ZorvaNetServiceLink::fail(int error, int exitCode, const void* payload, int length) {
    m_service->PostEvent(-1, NETSERVICE_EVT_ERROR, error, 0, payload, length);
    m_service->SetExitCode(exitCode);
}

int ZorvaNetServiceLink::appendToSendRing(const char* text, int length) {
    return MBUFFERSYSBufferWrite(text, length, &m_sendRing);
}

void ZorvaNetServiceLink::RestartSendTimeout() {
    // Every consumer command but a pause comes here. While all sessions are paused the link is
    // not stepped at all, so a resume (or a seek, or a new start) gives the device a fresh idle
    // period rather than counting the pause as its silence.
    m_lastHeard = 0;
}

// Works out which socket event to wait for and for how long. Each early return before the fd is
// set leaves the default wait, and later ones may leave just its time-out. A time-out of 0 asks
// for an immediate step and -1 for a sleep without limit, used only where no receive deadline is
// running.
void ZorvaNetServiceLink::PlanWait(ZorvaNetServiceWait* wait) {
    *wait = ZorvaNetServiceWait{};
    if (iParserState == 0 || m_service->IsAllPaused() != 0) {
        return;
    }
    KX_TCPCLIENT* transport = bMultitrans != 0    ? m_tcp.get()
                              : m_http != nullptr ? m_http->GetTransport()
                                                  : nullptr;
    if (transport == nullptr || transport->GetSocket() < 0 ||
        transport->GetState() != KXTCP_STATE_CONNECTED) {
        return;
    }
    // Connecting, the handshake and sending run on the clients' own time-outs, which only a
    // step reads: those keep the fixed pass interval.
    if (bMultitrans != 0 ? bHeadParsed == 0
                         : m_http->HasResponseHeader() == 0 || (m_http->GetIoInterest() & 6) != 0) {
        return;
    }
    // Unsent bytes need further steps, and a wait for POLLIN alone would not wake up when the
    // socket becomes writable.
    if (MBUFFERSYSBufferDataSize(&m_sendRing) > 0) {
        return;
    }
    wait->fd = transport->GetSocket();
    // With no free space POLLIN is left out; otherwise a readable socket would wake the loop again
    // and again with nowhere to put the data.
    if (MBUFFERSYSBufferContiguousFree(&m_recvRing) > 0) {
        wait->events = POLLIN;
    }
    if (m_stepReceived > 0) {
        // More may be waiting, in the socket or in the client's own buffer.
        wait->timeoutMs = 0;
        return;
    }
    if (wait->events == 0 || MBUFFERSYSBufferDataSize(&m_recvRing) > 0) {
        // The parser holds bytes it could not deliver yet (or a unit still incomplete): the
        // consumers' reads make room without a wake-up of their own.
        return;
    }
    const uint64_t now = KXWGetTickCount();
    uint64_t due = 0;
    if (bMultitrans != 0) {
        if (!sessionAwaitsData()) {
            wait->timeoutMs = -1;
            return;
        }
        if (m_lastHeard == 0) {
            // The next step starts counting the silence.
            wait->timeoutMs = 0;
            return;
        }
        due = m_lastHeard + NETSERVICE_LINK_IDLE_TIMEOUT;
    } else {
        const int type = m_service->GetInstanceType();
        if (type == ZORVA_PIPE_KIND_TALK || type == ZORVA_PIPE_KIND_UPLOAD) {
            // Their transport's receive time-out is off.
            wait->timeoutMs = -1;
            return;
        }
        // The transport fires once the silence exceeds the time-out.
        due = m_httpActiveAt + NETSERVICE_LINK_IDLE_TIMEOUT + 1;
    }
    // The wait ends when the silence limit falls due, clipped to INT_MAX. For example, with 3000
    // ms left until due the time-out is 3000. A deadline already passed leaves the default
    // time-out, which also avoids an unsigned wrap in due - now.
    if (due > now) {
        wait->timeoutMs = static_cast<int>(std::min<uint64_t>(due - now, INT_MAX));
    }
}

// With tcpToo at 0 a multitrans connection stays open and only an HTTP client is closed.
void ZorvaNetServiceLink::CloseClients(int tcpToo) {
    if (m_http != nullptr) {
        m_http->Close();
    }
    if (tcpToo != 0 && m_tcp != nullptr) {
        m_tcp->Close();
    }
}

// Queues the closing message for the device and wipes the media key. Nothing is sent here: the
// text leaves with later steps, so the link has to be stepped after this call.
int ZorvaNetServiceLink::SendEndTag() {
    m_service->bResendHead = 1;
    std::memset(&m_key, 0, sizeof(m_key));
    bKeySet = 0;
    char text[160];
    int n = 0;
    if (bMultitrans != 0) {
        const int cseq = KXWIdGeneratorNext(m_service->GetIdGenerator());
        // The sequence number is stored so that the answer to this TEARDOWN can be told from other
        // replies.
        m_service->iTeardownCSeq = cseq;
        std::string request = "TEARDOWN " + std::string(szUrl) +
                              " RTSP/1.0\r\nCSeq: " + std::to_string(cseq) + "\r\n\r\n";
        appendToSendRing(request.data(), static_cast<int>(request.size()));
    } else {
        n = std::snprintf(text, sizeof(text), "--%s--\r\n", kNetServiceClientBoundary);
        appendToSendRing(text, n);
    }
    LINK_LOG(3, "session stop stage send end tag\n");
    return 0;
}

// Only a relay source gets the keep-alive; for other sources this is a successful no-op.
// Multitrans puts the bare body in the send ring, while HTTP queues a complete POST request.
int ZorvaNetServiceLink::SendUpdateLifeTime() {
    if (iPipeSource != PIPE_SOURCE_RELAY) {
        return 0;
    }
    LINK_LOG(3, "SendUpdateLifeTime [%s]\n", bMultitrans != 0 ? "tcp" : "http");
    if (bMultitrans != 0) {
        return appendToSendRing(kNetServiceKeepAliveBody,
                                static_cast<int>(std::strlen(kNetServiceKeepAliveBody)));
    }
    return m_http != nullptr
               ? m_http->QueueRequestInPostBuffer(KXHTTP_METHOD_POST, "/", kNetServiceKeepAliveBody)
               : -1;
}

// Maps an interleaved id to the slot of the first session in use that lists it. Each channel entry
// carries two ids, iFirst and iLast, and either one matches; -1 means that no session owns the id.
int ZorvaNetServiceLink::SessionIndexByInterleavedId(int id) {
    for (int i = 0; i < NETSERVICE_SESSIONS; ++i) {
        const ZorvaNetServiceSession& s = m_service->GetSession(i);
        if (s.bInUse == 0) {
            continue;
        }
        for (int k = 0; k < s.channelList.GetCount(); ++k) {
            const ZORVANETSERVICEINTERLEAVEDID* e = s.channelList.Get(k);
            if (e->iFirst == id || e->iLast == id) {
                return i;
            }
        }
    }
    return -1;
}

// Returns how many of n bytes fit into every linker's ring: with n at 1000 and rings having 4000
// and 600 bytes free, the result is 600.
int ZorvaNetServiceLink::MinLinkerSpace(int slot, int n) {
    ZorvaNetServiceSession* s = m_service->SessionAt(slot);
    // A seeking session's data is thrown away by deliverTo, so full rings must not limit it.
    if (s == nullptr || s->iSeekCount > 0) {
        return n;
    }
    int least = n;
    for (const ZorvaNetServiceLinker& l : s->linkers) {
        if (l.pDataRing != nullptr) {
            least = std::min(least, static_cast<int>(MBUFFERSYSBufferFreeSize(l.pDataRing)));
        }
    }
    return least;
}

// Tells each linker's event queue the content type once; bContentTypeSent guards against repeats.
void ZorvaNetServiceLink::ContentTypeNotice(int slot, const char* contentType) {
    ZorvaNetServiceSession* s = m_service->SessionAt(slot);
    if (s == nullptr || s->bInUse == 0) {
        return;
    }
    // In relay switch states 2 and 4 the notice is suppressed, yet the linkers are still marked as
    // informed, so it is not sent later either.
    const int silent = s->iRelaySwitchState == 2 || s->iRelaySwitchState == 4;
    // The terminating zero is counted so that it travels with the text.
    const int length = static_cast<int>(std::strlen(contentType)) + 1;
    for (ZorvaNetServiceLinker& l : s->linkers) {
        if (l.pEventQueue == nullptr || l.bContentTypeSent != 0) {
            continue;
        }
        if (!silent) {
            KXWMsgRecord record{};
            record.msg.iID = NETSERVICE_EVT_NOTICE;
            record.msg.iParam0 = NETSERVICE_NOTICE_CONTENT_TYPE;
            record.msg.iDataLen = std::min(length, KXW_MSG_MAX_PAYLOAD);
            std::memcpy(record.data, contentType, static_cast<size_t>(record.msg.iDataLen));
            KXWMsgQueuePut(&record.msg, l.pEventQueue);
        }
        l.bContentTypeSent = 1;
    }
}

// Returns true while the data of a session in switch state 2 should stay buffered. The switch
// completes at once if another session in use is not in state 2, otherwise when
// NETSERVICE_SWITCH_HOLD bytes have gathered.
bool ZorvaNetServiceLink::HoldForSwitch(int slot, int buffered) {
    ZorvaNetServiceSession* twin = m_service->SessionAt(slot);
    if (twin == nullptr || twin->bInUse == 0 || twin->iRelaySwitchState != 2) {
        return false;
    }
    // Completes the switch: this session returns to state 0 and its partner goes to 4, the state
    // in which deliverTo discards data. Both links are cut so that neither session keeps a pointer
    // to the other.
    auto succeed = [&]() {
        twin->iRelaySwitchState = 0;
        if (twin->pPartner != nullptr) {
            twin->pPartner->iRelaySwitchState = 4;
            twin->pPartner->pPartner = nullptr;
            twin->pPartner = nullptr;
        }
    };
    for (int i = 0; i < NETSERVICE_SESSIONS; ++i) {
        const ZorvaNetServiceSession& other = m_service->GetSession(i);
        if (i != slot && other.bInUse != 0 && other.iRelaySwitchState != 2) {
            char id[32];
            m_service->FormatDeviceId(id, sizeof(id));
            LINK_LOG(3,
                     "relay switch to p2p have another valid session, switch success, "
                     "device:%s\n",
                     id);
            succeed();
            m_service->PostEvent(-1, NETSERVICE_EVT_SOURCE, 1, PIPE_SOURCE_P2P);
            return false;
        }
    }
    if (buffered < NETSERVICE_SWITCH_HOLD) {
        return true;
    }
    char id[32];
    m_service->FormatDeviceId(id, sizeof(id));
    LINK_LOG(3, "relay switch to p2p get enough data, switch success, device:%s\n", id);
    // Must run before the loop below, which skips state 2. The first loop has ruled out other
    // sessions in a different state, so this session, now at 0, is the one that gets the event.
    succeed();
    for (int i = 0; i < NETSERVICE_SESSIONS; ++i) {
        const ZorvaNetServiceSession& s = m_service->GetSession(i);
        if (s.bInUse != 0 && s.iRelaySwitchState != 2 && s.iRelaySwitchState != 4) {
            m_service->PostToSession(i, NETSERVICE_EVT_SOURCE, 1, PIPE_SOURCE_P2P);
        }
    }
    return false;
}

// Hands the next n bytes of the receive ring to the session with this id. Bytes for an unknown
// session are skipped rather than kept, because they would block everything queued behind them.
int ZorvaNetServiceLink::Deliver(int sessionId, int n) {
    const int slot = m_service->FindSlotBySessionId(sessionId);
    if (slot < 0) {
        m_service->ResetRetries();
        LINK_LOG(4, "can not find session [%d], just advance, %d\n", sessionId, n);
        MBUFFERSYSBufferSkip(n, &m_recvRing);
        return 0;
    }
    return deliverTo(slot, n);
}

// Returns 0 when the n bytes have left the receive ring, whether delivered or discarded. A -1 for
// lack of room leaves them in place, so the same unit can be offered again.
int ZorvaNetServiceLink::deliverTo(int slot, int n) {
    m_service->ResetRetries();
    ZorvaNetServiceSession* s = m_service->SessionAt(slot);
    if (s == nullptr || s->bInUse == 0) {
        LINK_LOG(4, "can not find session [%d], just advance, %d\n", slot, n);
        MBUFFERSYSBufferSkip(n, &m_recvRing);
        return 0;
    }
    if (s->iSeekCount > 0) {
        LINK_LOG(4, "session [%d] seeking(%d), just advance, %d\n", s->iSessionID, s->iSeekCount,
                 n);
        MBUFFERSYSBufferSkip(n, &m_recvRing);
        return 0;
    }
    if (s->iRelaySwitchState == 4) {
        LINK_LOG(4, "relay switch finish session [%d], just advance, %d\n", s->iSessionID, n);
        MBUFFERSYSBufferSkip(n, &m_recvRing);
        return 0;
    }
    if (isInputSession(s)) {
        LINK_LOG(4, "session [%d] sends only, just advance, %d\n", s->iSessionID, n);
        MBUFFERSYSBufferSkip(n, &m_recvRing);
        return 0;
    }
    const int reserve = bMultitrans != 0 ? NETSERVICE_MULTITRANS_RESERVE : NETSERVICE_HTTP_RESERVE;
    // All rings are checked before any is written. Were one filled before another proved too full,
    // the retry would give the first linker the same unit twice.
    for (const ZorvaNetServiceLinker& l : s->linkers) {
        if (l.pDataRing != nullptr && MBUFFERSYSBufferFreeSize(l.pDataRing) < n + reserve) {
            return -1;
        }
    }
    if (bEncrypted != 0) {
        return decryptAndDeliver(slot, n);
    }
    for (const ZorvaNetServiceLinker& l : s->linkers) {
        if (l.pDataRing != nullptr) {
            MBUFFERSYSBufferCopyFrom(&m_recvRing, n, l.pDataRing);
        }
    }
    // The copies above leave the read position alone so that each linker gets the same bytes; only
    // this skip consumes them.
    MBUFFERSYSBufferSkip(n, &m_recvRing);
    return 0;
}

// Decrypts one unit and writes the plain bytes to every linker ring. Free space was already
// checked by deliverTo against the encrypted length.
int ZorvaNetServiceLink::decryptAndDeliver(int slot, int n) {
    if (UpdateMediaEncryptParam() != 0) {
        fail(NETSERVICE_ERR_MEDIA_KEY, -2);
        return NETSERVICE_ERR_MEDIA_KEY;
    }
    // Both buffers are allocated before the ring is read, so running out of memory does not
    // consume the unit. The output has 32 spare bytes beyond the input length.
    std::unique_ptr<uint8_t[]> in(new (std::nothrow) uint8_t[static_cast<size_t>(n) + 1]);
    std::unique_ptr<uint8_t[]> out(new (std::nothrow) uint8_t[static_cast<size_t>(n) + 32]);
    if (in == nullptr || out == nullptr) {
        LINK_LOG(1, "malloc failed in decrypt\n");
        fail(-1, -2);
        return -1;
    }
    MBUFFERSYSBufferRead(in.get(), n, &m_recvRing);
    const int plain = AES_evp_decrypt(&m_key, in.get(), n, out.get());
    if (plain < 0) {
        // A unit that fails to decrypt is dropped and reported as handled, so one damaged unit
        // does not end the stream. Success refills the chances, which means that only failures in
        // a row add up to the media key error.
        --m_service->iDecryptChances;
        LINK_LOG(2, "error occured when decrypting, left chance: %d\n", m_service->iDecryptChances);
        if (m_service->iDecryptChances <= 0) {
            m_service->iDecryptChances = NETSERVICE_DECRYPT_CHANCES;
            LINK_LOG(1, "too many errors when decrypting\n");
            fail(NETSERVICE_ERR_MEDIA_KEY, -2);
            return NETSERVICE_ERR_MEDIA_KEY;
        }
        return 0;
    }
    m_service->iDecryptChances = NETSERVICE_DECRYPT_CHANCES;
    ZorvaNetServiceSession* s = m_service->SessionAt(slot);
    for (const ZorvaNetServiceLinker& l : s->linkers) {
        if (l.pDataRing != nullptr && plain > 0) {
            MBUFFERSYSBufferWrite(out.get(), plain, l.pDataRing);
        }
    }
    return 0;
}

// Writes a media description unit into the session's rings: 0x40, the flag, a two-byte length with
// the high byte first, then one entry per config. It applies to multitrans only; HTTP links and
// sessions that only send return 0 with nothing written.
int ZorvaNetServiceLink::AppendMediaInfo(int slot, int flag,
                                         const KXArrayList<ZORVANETSERVICEAVCONFIG>& configs) {
    ZorvaNetServiceSession* s = m_service->SessionAt(slot);
    if (s == nullptr || bMultitrans == 0 || isInputSession(s)) {
        return 0;
    }
    std::vector<uint8_t> unit = {0x40, static_cast<uint8_t>(flag), 0, 0};
    for (int i = 0; i < configs.GetCount(); ++i) {
        const ZORVANETSERVICEAVCONFIG* c = configs.Get(i);
        // A channel missing from the session's list keeps the ids at 0.
        int videoId = 0;
        int audioId = 0;
        for (int k = 0; k < s->channelList.GetCount(); ++k) {
            const ZORVANETSERVICEINTERLEAVEDID* e = s->channelList.Get(k);
            if (e->iChannel == c->iChannel) {
                videoId = e->iFirst;
                audioId = e->iLast;
                break;
            }
        }
        const bool video = c->iVideoCodec >= 0;
        const bool audio = c->iAudioCodec >= 0;
        unit.push_back(static_cast<uint8_t>(c->iChannel >> 8));
        unit.push_back(static_cast<uint8_t>(c->iChannel));
        // Value 2 stands for video and 1 for audio, and a negative codec means the track is
        // absent. With both, the entry takes 3 + 2 + 5 = 10 bytes.
        unit.push_back(static_cast<uint8_t>(video && audio ? 3 : video ? 2 : audio ? 1 : 0));
        if (video) {
            unit.push_back(static_cast<uint8_t>(videoId));
            unit.push_back(static_cast<uint8_t>(c->iVideoCodec));
        }
        if (audio) {
            unit.push_back(static_cast<uint8_t>(audioId));
            unit.push_back(static_cast<uint8_t>(c->iAudioCodec));
            unit.push_back(static_cast<uint8_t>(c->iSampleRate));
            unit.push_back(static_cast<uint8_t>(c->iBitWidth));
            unit.push_back(static_cast<uint8_t>(c->iChannels));
        }
    }
    // The length leaves out the four head bytes, so a single entry with both tracks stores 00 0A.
    // Anything above 0xFFFF does not fit the two bytes and is refused before a ring is touched.
    const size_t length = unit.size() - 4;
    if (length > 0xFFFF) {
        return -1;
    }
    unit[2] = static_cast<uint8_t>(length >> 8);
    unit[3] = static_cast<uint8_t>(length);
    for (int l = 0; l < NETSERVICE_LINKERS; ++l) {
        MBUFFERSYS* ring = s->linkers[l].pDataRing;
        if (ring != nullptr &&
            MBUFFERSYSBufferWrite(unit.data(), static_cast<int32_t>(unit.size()), ring) != 0) {
            LINK_LOG(2, "multitrans append mediainfo buffer full linker:%d\n", l);
            return -1;
        }
    }
    return 0;
}

namespace {

// Two 188-byte packets of 0xFF with the marker heads; the first packet's payload is the caller's.
void buildMarker(uint8_t* marker, const std::vector<uint8_t>& payload) {
    std::memset(marker, 0xFF, NETSERVICE_MARKER_SIZE);
    for (int p = 0; p < 2; ++p) {
        uint8_t* packet = marker + 188 * p;
        // In MPEG-TS terms this is a sync byte followed by PID 0x1FFF, the null packet, which
        // ordinary demuxers ignore. A reader that knows the marker can still find it in the
        // stream.
        packet[0] = 0x47;
        packet[1] = 0x1F;
        packet[2] = 0xFF;
        packet[3] = 0x10;
    }
    std::memcpy(marker + 4, payload.data(), std::min<size_t>(payload.size(), 184));
}

}  // namespace

int ZorvaNetServiceLink::WriteSeekMarker(int slot) {
    return WriteMarker(slot, NETSERVICE_MARKER_SEEK, 0, nullptr, nullptr);
}

int ZorvaNetServiceLink::WriteChannelStatusMarker(int slot, int count, const int32_t* channels,
                                                  const int32_t* status) {
    return WriteMarker(slot, NETSERVICE_MARKER_CHANNEL_STATUS, count, channels, status);
}

// Builds one marker and puts it into each linker ring with room for it. A ring that is too full
// misses the marker, and the result is still 0; -1 means only that the slot has no session.
int ZorvaNetServiceLink::WriteMarker(int slot, int kind, int count, const int32_t* channels,
                                     const int32_t* status) {
    ZorvaNetServiceSession* s = m_service->SessionAt(slot);
    if (s == nullptr) {
        return -1;
    }
    if (isInputSession(s)) {
        return 0;
    }
    std::vector<uint8_t> payload = {0x10};
    if (kind == NETSERVICE_MARKER_SEEK) {
        payload.insert(payload.end(), {0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x00});
    } else {
        // 45 entries of 4 bytes fill the first packet's payload.
        for (int i = 0; i < count && i < 45 && channels != nullptr && status != nullptr; ++i) {
            payload.insert(payload.end(),
                           {0x02, 0x02, static_cast<uint8_t>(channels[i] & 0xFF),
                            static_cast<uint8_t>(status[i] != kStatusNormal ? 1 : 0)});
        }
    }
    uint8_t marker[NETSERVICE_MARKER_SIZE];
    buildMarker(marker, payload);
    for (const ZorvaNetServiceLinker& l : s->linkers) {
        // More than 375 free bytes means that both 188-byte packets fit, 376 in total, so a marker
        // is not cut in half.
        if (l.pDataRing != nullptr && MBUFFERSYSBufferFreeSize(l.pDataRing) > 375) {
            MBUFFERSYSBufferWrite(marker, NETSERVICE_MARKER_SIZE, l.pDataRing);
        }
    }
    return 0;
}

int ZorvaNetServiceLink::playTypeOfSlot(int slot) {
    ZorvaNetServiceSession* s = m_service->SessionAt(slot);
    return s != nullptr ? s->request.usType : 0;
}

// Finds the pattern in the receive ring from byte `from` on, looking at most `limit` bytes
// (-1: all): its offset, or -1. The search runs in place on each contiguous run of the ring (it
// runs over every byte of media), and only the seam where a run meets the next is copied.
int ZorvaNetServiceLink::findInRecv(const char* pattern, int from, int limit) {
    const int size = MBUFFERSYSBufferDataSize(&m_recvRing);
    const int end = limit < 0 ? size : std::min(size, from + limit);
    const int n = static_cast<int>(std::strlen(pattern));
    if (n <= 0 || end - from < n) {
        return -1;
    }
    // A member is used as the buffer so that frequent searches reuse its storage. Twice the
    // pattern length is enough, as a seam holds at most 2 * (n - 1) bytes.
    std::vector<char>& seam = m_searchChunk;
    seam.resize(static_cast<size_t>(2 * n));
    for (int at = from; at + n <= end;) {
        const int run = std::min(MBUFFERSYSBufferIsInData(at, &m_recvRing), end - at);
        if (run <= 0) {
            return -1;
        }
        const uint8_t* p = MBUFFERSYSBufferPointerAt(at, &m_recvRing);
        if (run >= n) {
            const void* hit = memmem(p, static_cast<size_t>(run), pattern, static_cast<size_t>(n));
            if (hit != nullptr) {
                return at + static_cast<int>(static_cast<const uint8_t*>(hit) - p);
            }
        }
        // This run reaches the end of the search range, so there is no seam left to check.
        if (at + run >= end) {
            return -1;
        }
        // A match across the end of the ring's area: the last n - 1 bytes of this run and the
        // first n - 1 of the next.
        const int seamStart = at + std::max(0, run - (n - 1));
        const int seamLength = std::min(end - seamStart, (at + run - seamStart) + n - 1);
        if (seamLength >= n &&
            MBUFFERSYSBufferPeekAt(seam.data(), seamLength, seamStart, &m_recvRing) == 0) {
            const char* hit = static_cast<const char*>(memmem(
                seam.data(), static_cast<size_t>(seamLength), pattern, static_cast<size_t>(n)));
            if (hit != nullptr) {
                return seamStart + static_cast<int>(hit - seam.data());
            }
        }
        at += run;
    }
    return -1;
}
