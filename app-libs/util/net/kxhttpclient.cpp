/*
 * Runs HTTP/1.1 requests over a plain or TLS transport in small steps that the owner polls. A
 * setter builds the request text and sets m_sendState to 1. Execute then sends it, optionally
 * streams an upload ring (m_sendState 2) and reads the response through Receive, which parses the
 * head (m_recvState 1) and then the body (m_recvState 2). bodyEnd decides when a body is complete,
 * finishResponse handles 401 and connection reuse, and redirect queues a new request into the same
 * loop. Init comes first. m_response holds the head, then decoded body bytes, then bytes not yet
 * decoded, and is always terminated.
 */
#include "util/net/kxhttpclient.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "util/net/kxsslclient.h"
#include "util/net/kxwdigestauth.h"
#include "util/base/kxwlog.h"
#include "util/net/kxwnetutil.h"
#include "util/container/mbuffersys.h"

// Uses `this`, so it works inside member functions only; the `##` lets a format without arguments
// compile.
#define NETCLIENT_LOG(format, ...) \
    KXWLogPrint(3, 2, "NetClient(0x%p): " format, static_cast<const void*>(this), ##__VA_ARGS__)

namespace {

constexpr int kLogUrlSize = 256;
// Longest request head we build at all; GET and HEAD must stay below the inline 1024 bytes.
constexpr size_t kMaxHeadLength = 64 * 1024;

// An unknown method gives an empty string, not null, so callers can append or log the result
// without a check.
const char* methodWord(int method) {
    switch (method) {
        case KXHTTP_METHOD_POST:
            return "POST";
        case KXHTTP_METHOD_GET:
            return "GET";
        case KXHTTP_METHOD_PUT:
            return "PUT";
        case KXHTTP_METHOD_HEAD:
            return "HEAD";
        default:
            return "";
    }
}

// A URL for the log: credentials and tokens masked.
struct LogUrl {
    // Null is logged as an empty URL. The masked text lives inside the object, so
    // `LogUrl(url).text` stays valid for the whole log call it is written in.
    explicit LogUrl(const char* url) {
        KXWLogRedactUrl(url != nullptr ? url : "", text, sizeof(text));
    }
    char text[kLogUrlSize];
};

// Blanks and control characters would end the request line or start a header of their own.
bool isSafeTarget(const char* text) {
    // Null and empty are refused as well, because callers put the text straight into a request
    // line, a boundary line or a host name.
    if (text == nullptr || text[0] == '\0') {
        return false;
    }
    for (const char* p = text; *p != '\0'; ++p) {
        // Without the unsigned cast, bytes from 0x80 up would be negative where char is signed and
        // would be refused as control characters.
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c <= 0x20 || c == 0x7F) {
            return false;
        }
    }
    return true;
}

// Header values may hold blanks and tabs, unlike targets; line ends, other control characters and
// DEL are refused. Empty text passes, which is how SetHeader removes a header. The argument must
// not be null; SetHeader replaces null before the call.
bool isSafeValue(const char* text) {
    for (const char* p = text; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if ((c < 0x20 && c != '\t') || c == 0x7F) {
            return false;
        }
    }
    return true;
}

// Cuts silently to size - 1 bytes and always terminates: "HTTP" into 4 bytes becomes "HTT". The
// size must be at least 1, since 0 would wrap around. The source needs no terminator, so pieces of
// the response head can be passed.
void copyBounded(char* out, size_t size, const char* text, size_t length) {
    const size_t n = std::min(length, size - 1);
    std::memcpy(out, text, n);
    out[n] = '\0';
}

// strnlen stops at size - 1, so a long text is neither scanned to its end nor copied beyond the
// room.
void copyText(char* out, size_t size, const char* text) {
    copyBounded(out, size, text, strnlen(text, size - 1));
}

// A non-negative decimal number without sign or blanks; false on overflow or anything else.
bool parseDecimal(const char* begin, const char* end, int64_t* value) {
    // An empty range is refused instead of read as 0; contentLength depends on this to tell a
    // missing header from a length of 0.
    if (begin == end) {
        return false;
    }
    int64_t result = 0;
    for (const char* p = begin; p != end; ++p) {
        if (*p < '0' || *p > '9') {
            return false;
        }
        // Tested before the multiplication, because signed overflow is undefined. With result
        // 922337203685477580, a final 7 still fits (it gives INT64_MAX) while a final 8 is
        // refused.
        if (result > (INT64_MAX - (*p - '0')) / 10) {
            return false;
        }
        result = result * 10 + (*p - '0');
    }
    *value = result;
    return true;
}

// Returns -1 for everything that is no hex digit, the terminator included, which is what ends the
// digit loop in ParseChunk.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// A set holds each socket once and at most 64 of them. A null set, a socket already present and a
// full set are all ignored without a report.
void addToSet(KXSocketSet* set, int socket) {
    if (set == nullptr) {
        return;
    }
    for (uint32_t i = 0; i < set->count && i < 64; ++i) {
        if (set->sockets[i] == socket) {
            return;
        }
    }
    if (set->count < 64) {
        set->sockets[set->count++] = socket;
    }
}

// Request slots that carry credentials: never sent on to another server by a redirect.
constexpr int kCredentialSlots[] = {KXHTTP_AUTHORIZATION, KXHTTP_COOKIE, KXHTTP_X_TOKEN,
                                    KXHTTP_X_AUTHORIZATION};

}  // namespace

// The members start with a plain transport; KX_HTTPSCLIENT swaps it in its own constructor, once
// this one has finished.
KX_HTTPCLIENT::KX_HTTPCLIENT()
    : m_targetPort(0),
      m_nativeTls(false),
      m_waitForResponse(0),
      m_transport(new KX_TCPCLIENT()),
      m_sendState(0),
      m_recvState(0),
      m_authRetried(0),
      m_requestHeaders{},
      m_responseHeaders{},
      m_capacity(0),
      m_bufferLimit(KXHTTP_RESPONSE_BUFFER_LIMIT),
      m_requestText{},
      m_chunkRemaining(0),
      m_decodedLength(0),
      m_chunkState(0),
      m_chunkDone(0),
      m_headerLength(0),
      m_responseLength(0),
      m_bodyReceived(0),
      m_bytesSent(0),
      m_requestLength(0),
      m_keepAlive(0),
      m_noRedirect(0),
      m_bodySink(nullptr),
      m_uploadRing(nullptr),
      m_version{},
      m_statusToken{},
      m_method(0),
      m_url{},
      m_path{},
      m_rememberedPeer{},
      m_redirects(0),
      m_transportTls(false),
      m_recvTimeoutDisabledByStream(false),
      m_store(nullptr) {
    // Room for each request that fits the inline text, so building ordinary requests in m_head
    // does not reallocate.
    m_head.reserve(KXHTTP_REQUEST_TEXT_SIZE);
    Reset();
}

KX_HTTPCLIENT::~KX_HTTPCLIENT() = default;

// Returns the client to idle and a grown response buffer to its starting size. The connection, the
// request headers, the timeouts and the upload ring are not touched. Pointers obtained from
// GetResponseData become invalid.
void KX_HTTPCLIENT::Reset() {
    m_keepAlive = 0;
    m_noRedirect = 0;
    m_sendState = 0;
    m_recvState = 0;
    m_authRetried = 0;
    m_capacity = KXHTTP_RESPONSE_BUFFER_SIZE;
    // Not cleared: every write into the buffer terminates what it holds, and nothing reads past
    // that. Clearing it cost every new client (one per download) a pass over 320 KB.
    m_response.reset(new char[m_capacity]);
    ResetResponse();
}

// Forgets the received bytes and the chunk progress. The parsed headers and the status token stay
// until the next head is parsed, so the owner can still read them afterwards.
void KX_HTTPCLIENT::ResetResponse() {
    m_headerLength = 0;
    m_responseLength = 0;
    m_bodyReceived = 0;
    m_decodedLength = 0;
    m_chunkState = 0;
    m_chunkRemaining = 0;
    m_chunkDone = 0;
    if (m_response) {
        m_response[0] = '\0';
    }
}

KX_TCPCLIENT* KX_HTTPCLIENT::CreateTransport() {
    return new KX_TCPCLIENT();
}

// A new transport knows none of the owner's settings, so they are applied again. m_transportTls
// must be set before applySettings, which uses it to decide whether the cast to KX_SSLCLIENT is
// valid.
void KX_HTTPCLIENT::ReplaceTransport(bool tls) {
    m_transport.reset(tls ? new KX_SSLCLIENT() : CreateTransport());
    m_transportTls = tls;
    applySettings();
}

// m_nativeTls is what Init compares with to come back to TLS after a redirect has switched the
// kind of transport.
KX_HTTPSCLIENT::KX_HTTPSCLIENT() {
    m_nativeTls = true;
    ReplaceTransport(true);
}

KX_TCPCLIENT* KX_HTTPSCLIENT::CreateTransport() {
    return new KX_SSLCLIENT();
}

void KX_HTTPCLIENT::applySettings() {
    // Connect timeout and retry count are repeated when they are not negative; the send and
    // receive timeouts have flags of their own, so whatever value was set is repeated for them.
    if (m_settings.connectTimeout >= 0) {
        m_transport->SetConnectTimeout(m_settings.connectTimeout);
    }
    if (m_settings.sendTimeoutSet) {
        m_transport->SetSendTimeout(m_settings.sendTimeout);
    }
    if (m_settings.recvTimeoutSet) {
        m_transport->SetRecvTimeout(m_settings.recvTimeout, m_settings.idleTimeout);
    }
    if (m_settings.addressRetries >= 0) {
        m_transport->SetAddressRetries(m_settings.addressRetries);
    }
    // A stream that switched the receive timeout off needs it off on the replacement transport
    // too.
    if (m_recvTimeoutDisabledByStream) {
        m_transport->SetRecvTimeoutDisabled(1);
    }
    if (m_transportTls) {
        static_cast<KX_SSLCLIENT*>(m_transport.get())->SetContextStore(m_store);
    }
}

// The pointer is kept for TLS transports created later, for example by a redirect to https, and is
// not owned: the store has to outlive its use by this client.
void KX_HTTPCLIENT::SetContextStore(KXSSLContextStore* store) {
    m_store = store;
    if (m_transportTls) {
        static_cast<KX_SSLCLIENT*>(m_transport.get())->SetContextStore(store);
    }
}

// ---- set-up ----

int KX_HTTPCLIENT::Init(const char* host, int port, const char* domain) {
    // Body sink and upload ring are dropped here, so SetBodyBuffer has to be called after Init,
    // not before. Request headers and timeouts survive a change of target.
    m_bodySink = nullptr;
    m_uploadRing = nullptr;
    m_sendState = 0;
    m_recvState = 0;
    m_statusToken[0] = '\0';
    m_rememberedPeer[0] = '\0';
    m_redirects = 0;
    ResetResponse();
    // A redirect may have moved to the other kind of transport; a new target starts from the
    // client's own kind.
    if (m_transportTls != m_nativeTls) {
        ReplaceTransport(m_nativeTls);
    }
    const int rc = m_transport->Init(host, port, domain);
    // The target is remembered only once the transport has accepted it. reopenTransportIfNeeded
    // connects to these values again, and m_hostName, the host without its scheme, feeds the Host
    // line and the comparison in redirect.
    if (rc == 0) {
        m_targetHost = host;
        m_targetPort = port;
        m_targetDomain = domain != nullptr ? domain : "";
        const char* name = KXWSkipUrlScheme(host, nullptr);
        m_hostName = name != nullptr ? name : "";
    }
    return rc;
}

// Like the setters below, it stores the value and passes it to the current transport as well; the
// stored copy is what ReplaceTransport hands to the next one.
void KX_HTTPCLIENT::SetConnectTimeout(int ms) {
    m_settings.connectTimeout = ms;
    m_transport->SetConnectTimeout(ms);
}

void KX_HTTPCLIENT::SetSendTimeout(int ms) {
    m_settings.sendTimeout = ms;
    m_settings.sendTimeoutSet = true;
    m_transport->SetSendTimeout(ms);
}

void KX_HTTPCLIENT::SetRecvTimeout(int recvMs, int idleMs) {
    m_settings.recvTimeout = recvMs;
    m_settings.idleTimeout = idleMs;
    m_settings.recvTimeoutSet = true;
    m_transport->SetRecvTimeout(recvMs, idleMs);
}

void KX_HTTPCLIENT::SetAddressRetries(int count) {
    m_settings.addressRetries = count;
    m_transport->SetAddressRetries(count);
}

void KX_HTTPCLIENT::ClearHeaders(int reset) {
    for (std::string& value : m_requestHeaders) {
        value.clear();
    }
    // Leaves nothing to send and a response awaited, so the next Execute goes straight to reading
    // a response head.
    if (reset != 0) {
        m_recvState = 1;
        m_authRetried = 0;
        ResetResponse();
        m_sendState = 0;
    }
}

// Stores one request header for the requests built from now on; null or empty text removes it. A
// refused value also empties the slot, so an older value is not sent in its place. The log names
// the header but not the value, which may be a credential.
int KX_HTTPCLIENT::SetHeader(int index, const char* text) {
    if (index < 0 || index >= KXHTTP_HEADER_COUNT) {
        return -1;
    }
    if (text == nullptr) {
        text = "";
    }
    std::string& slot = m_requestHeaders[index];
    const size_t length = std::strlen(text);
    const bool tooLong = length > static_cast<size_t>(KXHTTP_MAX_HEADER_VALUE);
    if (tooLong || !isSafeValue(text)) {
        if (tooLong) {
            NETCLIENT_LOG("header %s refused: %zu bytes, more than the %d the client carries\n",
                          HTTP_HEADER_TABLE[index], length, KXHTTP_MAX_HEADER_VALUE);
        } else {
            NETCLIENT_LOG("header %s refused: it holds a line end or a control character\n",
                          HTTP_HEADER_TABLE[index]);
        }
        slot.clear();
        if (index == KXHTTP_CONNECTION) {
            m_keepAlive = 0;
        }
        return -1;
    }
    slot.assign(text, length);
    if (index == KXHTTP_CONNECTION) {
        // The comparison is exact and case-sensitive: any other text, "Keep-Alive" included, makes
        // finishResponse close the connection after the response.
        m_keepAlive = std::strcmp(text, "keep-alive") == 0 ? 1 : 0;
    }
    return 0;
}

int KX_HTTPCLIENT::SetHeaderInt(int index, int value) {
    // The longest int, "-2147483648", takes 11 characters and a terminator.
    char text[16];
    std::snprintf(text, sizeof(text), "%d", value);
    return SetHeader(index, text);
}

int KX_HTTPCLIENT::SetHeaderInt64(int index, int64_t value) {
    // The longest value, "-9223372036854775808", takes 20 characters and a terminator.
    char text[24];
    std::snprintf(text, sizeof(text), "%lld", static_cast<long long>(value));
    return SetHeader(index, text);
}

// The ring is not owned. While it is set, body bytes go into it and Execute's destination is left
// alone; null returns to the destination or the client's own buffer.
void KX_HTTPCLIENT::SetBodyBuffer(MBUFFERSYS* ring) {
    m_bodySink = ring;
}

void KX_HTTPCLIENT::SetResponseBufferLimit(int32_t bytes) {
    // The lower bound is the starting capacity, so a small limit can stop growth but does not make
    // the first buffer too large. A buffer that has already grown keeps its size.
    m_bufferLimit =
        std::max(KXHTTP_RESPONSE_BUFFER_SIZE, std::min(bytes, KXHTTP_RESPONSE_BUFFER_LIMIT));
}

// ---- request building ----

int KX_HTTPCLIENT::BuildRequestHead(std::string* out, int method, const char* url, size_t limit,
                                    bool store) {
    if (!isSafeTarget(url) || std::strlen(url) >= KXHTTP_REQUEST_TEXT_SIZE) {
        NETCLIENT_LOG(
            "request target refused: empty, too long, or with a blank or control "
            "character\n");
        return -1;
    }
    // With store set, method, URL and path are remembered: ResendWithAuth repeats the request from
    // them, and redirect resolves relative targets against m_path. Without it, the state of the
    // request in progress stays as it is, which QueueRequestInPostBuffer needs.
    if (store) {
        m_method = method;
        copyText(m_url, sizeof(m_url), url);
        // The path is kept without its query: "/a/b?x=1" is stored as "/a/b".
        const char* query = std::strchr(url, '?');
        copyBounded(m_path, sizeof(m_path), url,
                    query != nullptr ? static_cast<size_t>(query - url) : std::strlen(url));
    }
    out->clear();
    out->append(methodWord(method));
    out->append(" ");
    out->append(url);
    out->append(" HTTP/1.1\r\n");
    if (!m_hostName.empty()) {
        out->append("Host: ").append(m_hostName).append("\r\n");
    } else {
        // Without a host name the Host line is made from the transport's peer address and the
        // target port.
        char ip[KXHOST_IP_SIZE] = "";
        m_transport->GetPeerAddress(ip, sizeof(ip));
        char line[96];
        std::snprintf(line, sizeof(line), "Host: %s:%d\r\n", ip, m_targetPort);
        out->append(line);
    }
    // Headers go out in table order, not in the order they were set; empty slots are left out.
    for (int i = 0; i < KXHTTP_HEADER_COUNT; ++i) {
        if (!m_requestHeaders[i].empty()) {
            out->append(HTTP_HEADER_TABLE[i])
                .append(": ")
                .append(m_requestHeaders[i])
                .append("\r\n");
        }
    }
    if (store) {
        m_bytesSent = 0;
    }
    if (out->size() >= limit) {
        NETCLIENT_LOG("request head of %d bytes does not fit\n", static_cast<int>(out->size()));
        return -1;
    }
    // The head still lacks its closing blank line, so callers can add a Content-Length before they
    // append it.
    return static_cast<int>(out->size());
}

int KX_HTTPCLIENT::BuildPartHead(std::string* out, const char* boundary, int length) const {
    if (boundary == nullptr || !isSafeTarget(boundary) || length < 0) {
        return -1;
    }
    // Unlike the request head, this one ends with its blank line. The part carries all request
    // headers set at this moment, so the owner sets the headers of a part just before adding it.
    // With boundary "b", no headers and length 5 the result is "--b", a line end, "Content-Length:
    // 5" and two line ends: 26 bytes.
    out->clear();
    out->append("--").append(boundary).append("\r\n");
    for (int i = 0; i < KXHTTP_HEADER_COUNT; ++i) {
        if (!m_requestHeaders[i].empty()) {
            out->append(HTTP_HEADER_TABLE[i])
                .append(": ")
                .append(m_requestHeaders[i])
                .append("\r\n");
        }
    }
    char line[48];
    std::snprintf(line, sizeof(line), "Content-Length: %d\r\n\r\n", length);
    out->append(line);
    return static_cast<int>(out->size());
}

// Text shorter than the inline array is kept there with its terminator, longer text on the heap.
// Execute prefers m_largeRequest whenever it is set, so the small case must release it or the
// previous request would be sent again. The length is stored separately, so a body may contain NUL
// bytes.
void KX_HTTPCLIENT::setRequestText(const std::string& text) {
    if (text.size() < KXHTTP_REQUEST_TEXT_SIZE) {
        std::memcpy(m_requestText, text.data(), text.size());
        m_requestText[text.size()] = '\0';
        m_largeRequest.reset();
    } else {
        m_largeRequest.reset(new char[text.size() + 1]);
        std::memcpy(m_largeRequest.get(), text.data(), text.size());
        m_largeRequest[text.size()] = '\0';
    }
    m_requestLength = static_cast<int32_t>(text.size());
    m_bytesSent = 0;
}

// Undoes the switch-off only when a stream made it, as the flag records.
void KX_HTTPCLIENT::restoreRecvTimeout() {
    if (m_recvTimeoutDisabledByStream) {
        m_transport->SetRecvTimeoutDisabled(0);
        m_recvTimeoutDisabledByStream = false;
    }
}

int KX_HTTPCLIENT::SetRequest(int method, const char* url, const char* body, int length) {
    // Refused only while request text is still going out. An upload that is already streaming does
    // not block the call: the new request takes its place and lets go of the ring.
    if (m_sendState == 1) {
        NETCLIENT_LOG("Current state is sending, send request error\n");
        return KXNET_BUSY;
    }
    if (BuildRequestHead(&m_head, method, url, kMaxHeadLength, true) < 0) {
        return -1;
    }
    // A streamed upload turned the receive timeout off; an ordinary request needs it again.
    restoreRecvTimeout();
    // With the ring still set, Execute would go on streaming upload bytes after this request.
    m_uploadRing = nullptr;
    // A length of 0 or less means the body is a C string, so binary data needs its real length. An
    // empty string is still a body: it sends "Content-Length: 0", while null sends no length line
    // at all.
    const size_t bodyLength =
        body == nullptr ? 0 : (length > 0 ? static_cast<size_t>(length) : std::strlen(body));
    // A PUT gets neither body nor closing blank line here; its text ends after the last header
    // line. redirect does the same.
    if (method == KXHTTP_METHOD_GET || method == KXHTTP_METHOD_HEAD ||
        method == KXHTTP_METHOD_POST) {
        if (body != nullptr) {
            if (m_requestHeaders[KXHTTP_CONTENT_LENGTH].empty()) {
                char line[48];
                std::snprintf(line, sizeof(line), "Content-Length: %zu\r\n", bodyLength);
                m_head.append(line);
            }
            m_head.append("\r\n");
            m_head.append(body, bodyLength);
        } else {
            m_head.append("\r\n");
        }
        // Only a POST may outgrow the inline text; the log line below announces the heap copy,
        // which setRequestText makes.
        if (m_head.size() >= KXHTTP_REQUEST_TEXT_SIZE) {
            if (method != KXHTTP_METHOD_POST) {
                // Only the length: the request may carry tokens and passwords.
                NETCLIENT_LOG("Request Data Length Error: length=%d, data=%s %s\n",
                              static_cast<int>(m_head.size()), methodWord(method),
                              LogUrl(url).text);
                return -1;
            }
            NETCLIENT_LOG("Send request too long, attach outside buffer, [%d]\n",
                          static_cast<int>(m_head.size()));
        }
    }
    setRequestText(m_head);
    // From here on Execute does the work; m_recvState changes only when the whole text has been
    // sent.
    m_sendState = 1;
    m_redirects = 0;
    return 0;
}

int KX_HTTPCLIENT::SetStreamRequest(int method, const char* url, MBUFFERSYS* ring,
                                    int waitForResponse) {
    if (m_sendState == 2) {
        NETCLIENT_LOG("Current state is sending, send request error\n");
        return KXNET_BUSY;
    }
    if (ring == nullptr) {
        NETCLIENT_LOG("pSYSBuffer2Post is NULL, send request error\n");
        return -1;
    }
    if (BuildRequestHead(&m_head, method, url, kMaxHeadLength, true) < 0) {
        return -1;
    }
    // Non-zero holds the ring back until the response to this head has come, except for PUT;
    // Execute makes that choice.
    m_waitForResponse = waitForResponse;
    m_uploadRing = ring;
    m_transport->SetRecvTimeoutDisabled(1);
    // Records that the stream switched the timeout off, so that restoreRecvTimeout can undo it and
    // applySettings can repeat it on another transport.
    m_recvTimeoutDisabledByStream = true;
    if (method == KXHTTP_METHOD_POST && m_requestHeaders[KXHTTP_CONTENT_LENGTH].empty()) {
        // The devices read an upload of unknown length this way.
        m_head.append("Content-Length: -1\r\n");
    }
    m_head.append("\r\n");
    setRequestText(m_head);
    m_sendState = 1;
    m_redirects = 0;
    return 0;
}

// Puts a complete request into the upload ring, where it goes out in order behind the bytes
// already queued. It needs a ring from SetStreamRequest. The stream's own method and URL stay in
// force, as the head is built without storing them.
int KX_HTTPCLIENT::QueueRequestInPostBuffer(int method, const char* url, const char* body) {
    if (m_uploadRing == nullptr) {
        return -1;
    }
    std::string head;
    if (BuildRequestHead(&head, method, url, kMaxHeadLength, false) < 0) {
        return -1;
    }
    const size_t bodyLength = body != nullptr ? std::strlen(body) : 0;
    if (bodyLength > 0 && m_requestHeaders[KXHTTP_CONTENT_LENGTH].empty()) {
        char line[48];
        std::snprintf(line, sizeof(line), "Content-Length: %zu\r\n", bodyLength);
        head.append(line);
    }
    head.append("\r\n");
    if (bodyLength > 0) {
        head.append(body, bodyLength);
    }
    // The room is checked for the whole request first, so the ring does not end up with half a
    // request; on KXNET_BUSY the caller can try again once some bytes have been sent.
    if (head.size() > static_cast<size_t>(MBUFFERSYSBufferFreeSize(m_uploadRing)) ||
        MBUFFERSYSBufferWrite(head.data(), static_cast<int32_t>(head.size()), m_uploadRing) != 0) {
        return KXNET_BUSY;
    }
    return 0;
}

// Writes one part, that is head, data and line end, into the upload ring. The closing boundary of
// the whole message is not written here.
int KX_HTTPCLIENT::AddMultipartPart(const char* boundary, const void* data, int length) {
    if (m_uploadRing == nullptr || (data == nullptr && length > 0)) {
        return -1;
    }
    std::string head;
    if (BuildPartHead(&head, boundary, length) < 0) {
        return -1;
    }
    // Counted in 64 bits because a length near INT_MAX plus the head would overflow an int. For
    // the 26-byte head of boundary "b" and 5 data bytes the part needs 26 + 5 + 2 = 33 bytes.
    // Since all of it is checked here, the three writes below run without looking at their
    // results.
    const int64_t needed = static_cast<int64_t>(head.size()) + length + 2;
    if (needed > MBUFFERSYSBufferFreeSize(m_uploadRing)) {
        return KXNET_BUSY;
    }
    MBUFFERSYSBufferWrite(head.data(), static_cast<int32_t>(head.size()), m_uploadRing);
    if (length > 0) {
        MBUFFERSYSBufferWrite(data, length, m_uploadRing);
    }
    MBUFFERSYSBufferWrite("\r\n", 2, m_uploadRing);
    return 0;
}

// Same part as AddMultipartPart, with the data moved from another ring, which must already hold
// all `length` bytes.
int KX_HTTPCLIENT::AddMultipartPartFromBuffer(const char* boundary, MBUFFERSYS* ring, int length) {
    if (m_uploadRing == nullptr || ring == nullptr || length < 0 ||
        MBUFFERSYSBufferDataSize(ring) < length) {
        return -1;
    }
    std::string head;
    if (BuildPartHead(&head, boundary, length) < 0) {
        return -1;
    }
    const int64_t needed = static_cast<int64_t>(head.size()) + length + 2;
    if (needed > MBUFFERSYSBufferFreeSize(m_uploadRing)) {
        return KXNET_BUSY;
    }
    MBUFFERSYSBufferWrite(head.data(), static_cast<int32_t>(head.size()), m_uploadRing);
    if (length > 0) {
        MBUFFERSYSBufferCopyFrom(ring, length, m_uploadRing);
        // The source gives up its bytes only here, after the room check, so a failed or busy call
        // leaves them in place for another try.
        MBUFFERSYSBufferSkip(length, ring);
    }
    MBUFFERSYSBufferWrite("\r\n", 2, m_uploadRing);
    return 0;
}

// Sends a part as request text instead of through the ring. The length only fills the
// Content-Length line; the text itself is appended up to its terminator.
int KX_HTTPCLIENT::SetPartRequest(const char* boundary, int length, const char* text) {
    if (m_sendState == 1) {
        NETCLIENT_LOG("Current state is sending, send request error\n");
        return KXNET_BUSY;
    }
    if (text == nullptr || BuildPartHead(&m_head, boundary, length) < 0) {
        return -1;
    }
    m_head.append(text).append("\r\n");
    setRequestText(m_head);
    m_sendState = 1;
    return 0;
}

// Sends the bytes exactly as given, with no head built. Method, URL and path of the last built
// request stay in force, so the handling of the response goes by them.
int KX_HTTPCLIENT::SetRawRequest(const void* data, int length) {
    if (m_sendState == 1) {
        NETCLIENT_LOG("Current state is sending, send request error\n");
        return KXNET_BUSY;
    }
    if (data == nullptr || length <= 0 || length > KXHTTP_REQUEST_TEXT_SIZE) {
        return -1;
    }
    // Must go, because Execute sends the heap text in preference to the inline one.
    m_largeRequest.reset();
    std::memcpy(m_requestText, data, length);
    if (length < KXHTTP_REQUEST_TEXT_SIZE) {
        m_requestText[length] = '\0';
    }
    m_requestLength = length;
    m_bytesSent = 0;
    m_sendState = 1;
    return 0;
}

// Answers the 401 that Execute reported with -64: it computes the Authorization value from the
// challenge still in the response buffer and queues the same method and URL again. The owner then
// goes on calling Execute.
int KX_HTTPCLIENT::ResendWithAuth(const char* user, const char* password) {
    // The challenge is looked for in the head only: a body cannot pose as one.
    const int headLength = m_headerLength > 0 ? m_headerLength : m_responseLength;
    const std::string head(m_response.get(), static_cast<size_t>(std::max(headLength, 0)));
    char value[KXHTTP_HEADER_VALUE_SIZE] = {};
    HttpDigestFromChallengeEncoded(methodWord(m_method), value, sizeof(value), head.c_str(), user,
                                   password, m_path);
    SetHeader(KXHTTP_AUTHORIZATION, value);
    std::memset(value, 0, sizeof(value));
    // Makes finishResponse treat a second 401 as final (-65) instead of asking for another retry.
    m_authRetried = 1;
    m_headerLength = 0;
    m_responseLength = 0;
    // A copy is needed because building the request writes the URL back into m_url; passing m_url
    // itself would copy the array onto itself.
    char url[KXHTTP_REQUEST_TEXT_SIZE];
    copyText(url, sizeof(url), m_url);
    int rc;
    if (m_uploadRing != nullptr) {
        // The final 1 holds the ring back until the server has answered the new head, except for
        // PUT.
        rc = SetStreamRequest(m_method, url, m_uploadRing, 1);
    } else {
        rc = SetRequest(m_method, url, "", 0);
    }
    // SetRequest starts a new redirect count; the retry continues the same request.
    return rc < 0 ? rc : 0;
}

// ---- progress ----

int KX_HTTPCLIENT::reopenTransportIfNeeded() {
    // A client that closed its connection (after a response without keep-alive, a peer close
    // or a failure) opens it again to the same target.
    if (m_transport->GetState() == KXTCP_STATE_NONE && !m_targetHost.empty()) {
        // Calls the transport's Init, not this class's own, which would clear the send state and
        // the upload ring of the request about to go out.
        return m_transport->Init(m_targetHost.c_str(), m_targetPort,
                                 m_targetDomain.empty() ? nullptr : m_targetDomain.c_str());
    }
    return 0;
}

// Opens the connection ahead of a request; when reopening fails, its code is returned and no
// connect is tried.
int KX_HTTPCLIENT::ConnectTransport() {
    const int rc = reopenTransportIfNeeded();
    return rc < 0 ? rc : m_transport->Connect();
}

// Gives up the rest of the request. When a response is awaited or under way the result is -66 and
// m_recvState stays set, so a further Execute can still read what the server has answered.
int KX_HTTPCLIENT::sendStepError(int rc) {
    m_sendState = 0;
    if (m_recvState != 0) {
        NETCLIENT_LOG("send failed (%d) while a response is pending\n", rc);
        return -66;
    }
    return rc;
}

// One step of sending and receiving. 0 means the response is complete, or that there was nothing
// to do; KXNET_IN_PROGRESS asks for another call; a positive value is the number of request bytes
// just sent while more remain. With a destination, the bytes reported in *length have to be taken
// after each call, because the next one writes from the start again.
int KX_HTTPCLIENT::Execute(char* destination, int capacity, int* length) {
    if (length != nullptr) {
        *length = 0;
    }
    // All three are needed to hand the body to the caller; otherwise it collects in m_response or
    // goes to the body sink.
    const bool callerMode = destination != nullptr && capacity > 0 && length != nullptr;
    int step = 0;
    if (m_sendState == 1) {
        // The connection may have been closed after the previous response, so it is reopened
        // before the first byte is sent.
        const int reopened = reopenTransportIfNeeded();
        if (reopened < 0) {
            m_sendState = 0;
            return reopened;
        }
        const char* text = m_largeRequest ? m_largeRequest.get() : m_requestText;
        const int n =
            m_transport->SendWithTimeout(text + m_bytesSent, m_requestLength - m_bytesSent);
        if (n >= 0) {
            // A partial send continues where it stopped: if 500 of 700 bytes go out, this call
            // returns 500 when no response is awaited, and the next call sends the remaining 200.
            m_bytesSent += n;
            step = n > 0 ? n : KXNET_IN_PROGRESS;
            if (m_bytesSent >= m_requestLength) {
                m_largeRequest.reset();
                m_sendState = 0;
                if (m_uploadRing != nullptr) {
                    step = KXNET_IN_PROGRESS;
                    // Opens the ring at once when the owner does not wait for a response or when
                    // the method is PUT. Otherwise m_sendState stays 0 until bodyEnd or
                    // finishResponse sets it to 2.
                    if (!(m_waitForResponse != 0 && m_method != KXHTTP_METHOD_PUT)) {
                        m_sendState = 2;
                    }
                }
                // When a response is already awaited or being read, what has arrived of it is
                // kept.
                if (m_recvState == 0) {
                    ResetResponse();
                    m_recvState = 1;
                }
            }
        } else if (n == KXNET_IN_PROGRESS) {
            step = KXNET_IN_PROGRESS;
        } else {
            return sendStepError(n);
        }
    } else if (m_sendState == 2 && m_uploadRing != nullptr &&
               MBUFFERSYSBufferDataSize(m_uploadRing) > 0) {
        // Offers only the stretch up to the ring's wrap point; the rest follows in later calls.
        // Only the bytes the transport took are skipped.
        const int n = m_transport->SendWithTimeout(MBUFFERSYSBufferReadPointer(m_uploadRing),
                                                   MBUFFERSYSBufferContiguousData(m_uploadRing));
        if (n > 0) {
            MBUFFERSYSBufferSkip(n, m_uploadRing);
        } else if (n != KXNET_IN_PROGRESS && n != 0) {
            return sendStepError(n);
        }
        step = KXNET_IN_PROGRESS;
    }
    if (m_recvState == 1 || m_recvState == 2) {
        // Reading happens in the same call as sending, so a response that arrives during an upload
        // is seen without waiting for the ring to empty.
        const int rc = Receive(callerMode ? destination : nullptr, capacity, length);
        if (rc == 0) {
            m_recvState = 0;
            return 0;
        }
        if (rc == KXNET_IN_PROGRESS || rc > 0) {
            return rc;
        }
        // A full body sink is the owner's to drain: the response goes on after that.
        if (!(rc == KXNET_NO_BUFFER && m_sinkFull)) {
            m_recvState = 0;
        }
        return rc;
    }
    return step;
}

// Returns the length of the head with its blank line, -1 while the blank line has not arrived, -2
// without "HTTP/" and -3 for a header value that is too long. "HTTP/1.1 200 OK" with its blank
// line gives 15 + 4 = 19. It starts from the beginning on each call, so nothing has to be
// remembered between partial reads.
int KX_HTTPCLIENT::ParseResponseHeader(const char* text, int length) {
    const char* end = static_cast<const char*>(memmem(text, length, "\r\n\r\n", 4));
    if (end == nullptr) {
        return -1;
    }
    // Searched for instead of expected at the first byte, so whatever stands before the status
    // line is skipped.
    const char* http = static_cast<const char*>(memmem(text, end - text, "HTTP/", 5));
    if (http == nullptr) {
        return -2;
    }
    // Status line: "HTTP/" version, blanks, status token.
    const char* p = http + 5;
    // Searching up to end + 2 includes the line end that starts the blank line, so a match always
    // exists. With no headers at all, lineEnd equals end and the loop below does not run.
    const char* lineEnd = static_cast<const char*>(memmem(p, end + 2 - p, "\r\n", 2));
    const char* versionEnd = p;
    while (versionEnd < lineEnd && *versionEnd != ' ') {
        ++versionEnd;
    }
    copyBounded(m_version, sizeof(m_version), p, versionEnd - p);
    const char* status = versionEnd;
    while (status < lineEnd && *status == ' ') {
        ++status;
    }
    const char* statusEnd = status;
    while (statusEnd < lineEnd && *statusEnd != ' ') {
        ++statusEnd;
    }
    // Kept as text because the token can carry a sub-code, which GetStatusCode splits off.
    copyBounded(m_statusToken, sizeof(m_statusToken), status, statusEnd - status);

    ClearResponseHeaders();
    for (const char* line = lineEnd + 2; line < end + 2;) {
        const char* next = static_cast<const char*>(memmem(line, end + 2 - line, "\r\n", 2));
        const char* colon = static_cast<const char*>(std::memchr(line, ':', next - line));
        // Lines without a colon, with an empty name or with a name too long for the array are
        // passed over.
        if (colon != nullptr && colon > line && colon - line < KXHTTP_HEADER_NAME_SIZE) {
            char name[KXHTTP_HEADER_NAME_SIZE];
            copyBounded(name, sizeof(name), line, colon - line);
            const char* value = colon + 1;
            while (value < next && (*value == ' ' || *value == '\t')) {
                ++value;
            }
            // A header with an empty value is not stored, so to the owner it looks absent.
            if (value < next) {
                int slot = -1;
                // These four names are matched by a case-sensitive part of the name, so any prefix
                // is accepted. All others must equal a table entry apart from case, and unknown
                // names are dropped. When a name comes twice, the last value stays.
                if (std::strstr(name, "secret-key-id") != nullptr) {
                    slot = KXHTTP_SECRET_KEY_ID;
                } else if (std::strstr(name, "meta-boundary") != nullptr) {
                    slot = KXHTTP_META_BOUNDARY;
                } else if (std::strstr(name, "meta-sequences") != nullptr) {
                    slot = KXHTTP_META_SEQUENCES;
                } else if (std::strstr(name, "meta-content-lengths") != nullptr) {
                    slot = KXHTTP_META_CONTENT_LENGTHS;
                } else {
                    for (int i = 0; i < KXHTTP_HEADER_COUNT; ++i) {
                        if (strcasecmp(name, HTTP_HEADER_TABLE[i]) == 0) {
                            slot = i;
                            break;
                        }
                    }
                }
                if (slot >= 0) {
                    const size_t valueLength = static_cast<size_t>(next - value);
                    if (valueLength > static_cast<size_t>(KXHTTP_MAX_HEADER_VALUE)) {
                        // Cutting it would hand the owner a different token, cookie or
                        // address than the server sent.
                        NETCLIENT_LOG(
                            "response header %s of %zu bytes is longer than the %d "
                            "the client keeps\n",
                            HTTP_HEADER_TABLE[slot], valueLength, KXHTTP_MAX_HEADER_VALUE);
                        ClearResponseHeaders();
                        return -3;
                    }
                    // A NUL inside a value ends it, as it ends the text the owner reads.
                    m_responseHeaders[slot].assign(value, strnlen(value, valueLength));
                }
            }
        }
        line = next + 2;
    }
    return static_cast<int>(end + 4 - text);
}

int64_t KX_HTTPCLIENT::contentLength() const {
    // Returns -1 for a missing or malformed length such as "12a" or "+5"; the body then runs until
    // the peer closes. The parser strips leading blanks only, so trailing ones are cut here: "120
    // " gives 120.
    const char* text = m_responseHeaders[KXHTTP_CONTENT_LENGTH].c_str();
    const char* end = text + std::strlen(text);
    while (end > text && (end[-1] == ' ' || end[-1] == '\t')) {
        --end;
    }
    int64_t value = -1;
    return parseDecimal(text, end, &value) ? value : -1;
}

bool KX_HTTPCLIENT::isChunked() const {
    // "chunked" as the last coding ("gzip, chunked" too).
    const char* text = m_responseHeaders[KXHTTP_TRANSFER_ENCODING].c_str();
    size_t length = std::strlen(text);
    while (length > 0 && (text[length - 1] == ' ' || text[length - 1] == '\t')) {
        --length;
    }
    if (length < 7 || strncasecmp(text + length - 7, "chunked", 7) != 0) {
        return false;
    }
    // The character before "chunked" must separate it from an earlier coding: in "gzip, chunked"
    // it is a blank, while "xchunked" is refused. The test for 7 comes first because there is no
    // character before it then.
    return length == 7 || text[length - 8] == ',' || text[length - 8] == ' ';
}

bool KX_HTTPCLIENT::hasNoBody() const {
    // These responses may declare a Content-Length although no body follows; going by it would
    // make bodyEnd wait for bytes that do not come.
    int code = 0;
    GetStatusCode(&code);
    return m_method == KXHTTP_METHOD_HEAD || code == 204 || code == 304;
}

// Doubles the buffer up to m_bufferLimit. Pointers into the old buffer become invalid, so callers
// work out their room and address again. On failure the old buffer and its content stay.
int KX_HTTPCLIENT::growBuffer() {
    if (m_capacity >= m_bufferLimit) {
        NETCLIENT_LOG("response exceeds the buffer limit of %d bytes\n", m_bufferLimit);
        return KXNET_NO_BUFFER;
    }
    NETCLIENT_LOG("BufferIn [%d] Bytes not enough, realloc 2 times larger\n", m_capacity);
    // Comparing with half the limit avoids overflow in the doubling. With a limit of 1000, a
    // capacity of 300 becomes 600, and 600 becomes 1000.
    const int32_t larger =
        m_capacity > m_bufferLimit / 2 ? m_bufferLimit : std::min(m_capacity * 2, m_bufferLimit);
    std::unique_ptr<char[]> grown(new (std::nothrow) char[larger]);
    if (!grown) {
        return KXNET_NO_BUFFER;
    }
    // What the buffer holds and its terminator.
    std::memcpy(grown.get(), m_response.get(),
                static_cast<size_t>(std::min(m_responseLength + 1, m_capacity)));
    m_response = std::move(grown);
    m_capacity = larger;
    return 0;
}

// Decodes in place: data moves down over the chunk framing, so `write` never passes `pos`.
// m_chunkState is 0 for a size line, 1 for data and 2 for the line end after it. "4", "abcd" and
// "0", each with a line end, leave "abcd", *decodedNow 4 and result 0. A malformed body gives -1,
// an unfinished one KXNET_IN_PROGRESS.
int KX_HTTPCLIENT::ParseChunk(int* decodedNow) {
    char* body = m_response.get() + m_headerLength;
    int32_t write = m_decodedLength;
    // Undecoded bytes start right behind the decoded ones; the end of this method restores that
    // for the next call.
    int32_t pos = m_decodedLength;
    int32_t end = m_responseLength - m_headerLength;
    *decodedNow = 0;
    int rc = KXNET_IN_PROGRESS;
    for (;;) {
        if (m_chunkState == 0) {
            const char* lineFeed =
                static_cast<const char*>(std::memchr(body + pos, '\n', end - pos));
            if (lineFeed == nullptr) {
                // An unfinished size line waits for more bytes, but only up to the line limit, so
                // an endless line cannot keep filling the buffer.
                rc = end - pos > KXHTTP_MAX_CHUNK_LINE ? -1 : KXNET_IN_PROGRESS;
                break;
            }
            const int32_t lineLength = static_cast<int32_t>(lineFeed - (body + pos)) + 1;
            // The shortest valid line is one digit with its line end, 3 bytes.
            if (lineLength > KXHTTP_MAX_CHUNK_LINE || lineLength < 3 || lineFeed[-1] != '\r') {
                rc = -1;
                break;
            }
            // The size: hex digits, unsigned, checked against the cap as it grows.
            const char* p = body + pos;
            int64_t size = 0;
            int digits = 0;
            // "1A" gives 1 * 16 + 10 = 26. The cap is tested after each digit, so a long row of
            // digits stops before it can overflow.
            for (int d; (d = hexDigit(*p)) >= 0; ++p, ++digits) {
                size = size * 16 + d;
                if (size > KXHTTP_MAX_CHUNK_SIZE) {
                    break;
                }
            }
            if (digits == 0 || size > KXHTTP_MAX_CHUNK_SIZE) {
                rc = -1;
                break;
            }
            while (*p == ' ' || *p == '\t') {
                ++p;
            }
            // After the size only a line end or an extension may follow; the extension is skipped
            // with the line.
            if (*p != ';' && *p != '\r') {
                rc = -1;
                break;
            }
            pos += lineLength;
            if (size == 0) {
                // The last chunk: trailers and the final line end are not needed.
                m_chunkDone = 1;
                rc = 0;
                break;
            }
            m_chunkRemaining = size;
            m_chunkState = 1;
        } else if (m_chunkState == 1) {
            const int32_t available = end - pos;
            if (available == 0) {
                break;
            }
            // Takes all data available up to the chunk's end. What a call leaves undecoded is
            // therefore framing, not data, and a call does not decode more bytes than were just
            // read.
            const int32_t take =
                static_cast<int32_t>(std::min<int64_t>(available, m_chunkRemaining));
            if (write != pos) {
                std::memmove(body + write, body + pos, take);
            }
            write += take;
            pos += take;
            *decodedNow += take;
            m_chunkRemaining -= take;
            // The chunk goes on in a later read; state 1 and the remaining count carry over.
            if (m_chunkRemaining > 0) {
                break;
            }
            m_chunkState = 2;
        } else {
            // Both bytes of the line end are needed; a single one waits in the buffer for the next
            // read.
            if (end - pos < 2) {
                break;
            }
            if (body[pos] != '\r' || body[pos + 1] != '\n') {
                rc = -1;
                break;
            }
            pos += 2;
            m_chunkState = 0;
        }
    }
    int32_t rest = 0;
    // Undecoded bytes are kept only while the body goes on. After the last chunk or an error they
    // are dropped, trailers included.
    if (rc == KXNET_IN_PROGRESS) {
        rest = end - pos;
        if (rest > 0 && write != pos) {
            std::memmove(body + write, body + pos, rest);
        }
    }
    m_decodedLength = write;
    m_responseLength = m_headerLength + write + rest;
    m_response[m_responseLength] = '\0';
    return rc;
}

int KX_HTTPCLIENT::deliverDecoded(char* destination, int size, int* length, int decodedNow) {
    // Caller's destination or body sink: the bytes decoded now leave the buffer, and what is
    // still undecoded moves up to the body start.
    if (destination == nullptr && m_bodySink == nullptr) {
        // With no destination and no sink the decoded bytes stay and the whole body collects in
        // the buffer.
        return 0;
    }
    char* body = m_response.get() + m_headerLength;
    const int32_t start = m_decodedLength - decodedNow;
    if (m_bodySink != nullptr) {
        if (decodedNow > 0 && MBUFFERSYSBufferWrite(body + start, decodedNow, m_bodySink) != 0) {
            NETCLIENT_LOG("body sink has no room for %d bytes\n", decodedNow);
            return KXNET_NO_BUFFER;
        }
    } else {
        // Too little room is an error, not a cut, as the surplus would be lost to the caller.
        if (decodedNow > size) {
            return -1;
        }
        std::memcpy(destination, body + start, decodedNow);
        if (length != nullptr) {
            *length = decodedNow;
        }
    }
    // Only framing is left to move up, so the buffer does not have to grow with the length of the
    // body.
    const int32_t rest = m_responseLength - m_headerLength - m_decodedLength;
    std::memmove(body, body + m_decodedLength, rest);
    m_decodedLength = 0;
    m_responseLength = m_headerLength + rest;
    m_response[m_responseLength] = '\0';
    return 0;
}

// Makes one read from the transport and processes what came. With m_recvState 1 the bytes go into
// the buffer until the head is complete; afterwards body bytes go to the sink, the destination or
// the buffer, in that order of preference.
int KX_HTTPCLIENT::Receive(char* destination, int size, int* length) {
    m_sinkFull = false;
    bool closed = false;
    if (m_recvState == 1) {
        // One byte stays free for the terminator.
        int32_t room = m_capacity - m_responseLength - 1;
        if (destination != nullptr) {
            // The read that completes the head also brings the first body bytes. Limiting it to
            // the destination's size ensures that the copy of those bytes further down fits.
            room = std::min(room, size);
        }
        if (room <= 0) {
            NETCLIENT_LOG("response head does not fit %d bytes\n", m_capacity);
            Close();
            return KXNET_NO_BUFFER;
        }
        const int n = m_transport->RecvWithTimeout(m_response.get() + m_responseLength, room);
        if (n > 0) {
            m_responseLength += n;
            m_response[m_responseLength] = '\0';
        } else if (n == KXNET_PEER_CLOSED) {
            closed = true;
        } else {
            return n;
        }
        int headerLength;
        for (;;) {
            headerLength = ParseResponseHeader(m_response.get(), m_responseLength);
            if (headerLength == -2) {
                NETCLIENT_LOG("response without a status line\n");
                Close();
                return -1;
            }
            if (headerLength == -3) {
                // Logged by the parser with the header's name.
                Close();
                return -1;
            }
            if (headerLength < 0) {
                if (closed) {
                    Close();
                    return KXNET_PEER_CLOSED;
                }
                return KXNET_IN_PROGRESS;
            }
            // Interim answers (100 Continue and the like) precede the real one.
            int code = 0;
            GetStatusCode(&code);
            // 101 counts as a final answer, and the status check below then refuses it.
            if (code < 100 || code >= 200 || code == 101) {
                break;
            }
            // Moves the bytes behind the interim answer to the front and parses again, so several
            // interim answers in one read are handled too.
            std::memmove(m_response.get(), m_response.get() + headerLength,
                         m_responseLength - headerLength);
            m_responseLength -= headerLength;
            m_response[m_responseLength] = '\0';
        }
        m_headerLength = headerLength;
        m_recvState = 2;
        m_chunkState = 0;
        m_chunkRemaining = 0;
        m_chunkDone = 0;
        m_decodedLength = 0;

        int code = 0;
        GetStatusCode(&code);
        if (code >= 300 && code < 400 && m_noRedirect == 0) {
            if (length != nullptr) {
                *length = 0;
            }
            return redirect();
        }
        // Accepted are 2xx, 401 (finishResponse needs its head for the retry) and, with redirects
        // off, 3xx. Everything else closes the connection and fails.
        if (!(code >= 200 && code < 300) && code != 401 &&
            !(code >= 300 && code < 400 && m_noRedirect != 0)) {
            Close();
            NETCLIENT_LOG("http pcStatusCode is [%s]\n", m_statusToken);
            return -1;
        }
        const int32_t bodyBytes = m_responseLength - m_headerLength;
        if (!isChunked()) {
            // Bytes beyond the declared length do not count as body: with 130 bytes here and 100
            // declared, 100 are passed on.
            int64_t bodyLimit = bodyBytes;
            const int64_t declared = contentLength();
            if (hasNoBody()) {
                bodyLimit = 0;
            } else if (declared >= 0 && declared < bodyLimit) {
                bodyLimit = declared;
            }
            m_bodyReceived = bodyLimit;
            if (m_bodySink != nullptr) {
                if (bodyLimit > 0 &&
                    MBUFFERSYSBufferWrite(m_response.get() + m_headerLength,
                                          static_cast<int32_t>(bodyLimit), m_bodySink) != 0) {
                    NETCLIENT_LOG("body sink has no room for %d bytes\n",
                                  static_cast<int>(bodyLimit));
                    // These bytes have already left the connection and cannot be read again, so a
                    // full sink ends the response here. In the body steps below, a full sink is
                    // noticed without losing data and only pauses it.
                    Close();
                    return KXNET_NO_BUFFER;
                }
                // Bytes handed on leave the buffer, so just the head remains; in the buffer case
                // below they stay and count in GetResponseLength.
                m_responseLength = m_headerLength;
            } else if (destination != nullptr) {
                std::memcpy(destination, m_response.get() + m_headerLength, bodyLimit);
                if (length != nullptr) {
                    *length = static_cast<int>(bodyLimit);
                }
                m_responseLength = m_headerLength;
            } else {
                m_responseLength = m_headerLength + static_cast<int32_t>(bodyLimit);
                if (length != nullptr) {
                    *length = static_cast<int>(bodyLimit);
                }
            }
            m_response[m_responseLength] = '\0';
        }
        return bodyEnd(closed, destination, size, length);
    }

    // The body.
    int n;
    if (isChunked()) {
        int32_t room = m_capacity - m_responseLength - 1;
        if (destination != nullptr) {
            room = std::min(room, size);
        }
        if (m_bodySink != nullptr) {
            // Reading no more than the sink has room for ensures that the decoded bytes fit as
            // well, since they do not outnumber the bytes just read. With no room nothing is read,
            // so the owner can drain the ring and call again.
            room = std::min(room, MBUFFERSYSBufferFreeSize(m_bodySink));
            if (room <= 0) {
                m_sinkFull = true;
                return KXNET_NO_BUFFER;
            }
        }
        if (room <= 0) {
            const int grown = growBuffer();
            if (grown != 0) {
                Close();
                return grown;
            }
            room = m_capacity - m_responseLength - 1;
        }
        n = m_transport->RecvWithTimeout(m_response.get() + m_responseLength, room);
        if (n > 0) {
            m_responseLength += n;
            m_response[m_responseLength] = '\0';
        }
    } else {
        const int64_t declared = hasNoBody() ? 0 : contentLength();
        // Without a declared length the count is open, and only the peer's close ends the body.
        const int64_t remaining = declared >= 0 ? declared - m_bodyReceived : INT32_MAX;
        if (m_bodySink != nullptr) {
            // Reads straight into the ring without passing through m_response. A full ring sets
            // m_sinkFull, which makes Execute keep m_recvState so the response can continue.
            n = m_transport->RecvToBuffer(m_bodySink);
            if (n == KXNET_NO_BUFFER) {
                m_sinkFull = true;
                return n;
            }
            if (n > 0) {
                m_bodyReceived += n;
            }
        } else if (destination != nullptr) {
            // Stops at the end of the declared body, so bytes of a following response stay in the
            // connection: with 10 bytes left and room for 4096, it asks for 10. The lower bound of
            // 1 avoids a read of zero bytes.
            const int room =
                static_cast<int>(std::min<int64_t>(size, std::max<int64_t>(remaining, 1)));
            n = m_transport->RecvWithTimeout(destination, room);
            if (n > 0) {
                m_bodyReceived += n;
                if (length != nullptr) {
                    *length = n;
                }
            }
        } else {
            int32_t room = m_capacity - m_responseLength - 1;
            if (room <= 0) {
                const int grown = growBuffer();
                if (grown != 0) {
                    Close();
                    return grown;
                }
                room = m_capacity - m_responseLength - 1;
            }
            room = static_cast<int32_t>(std::min<int64_t>(room, std::max<int64_t>(remaining, 1)));
            n = m_transport->RecvWithTimeout(m_response.get() + m_responseLength, room);
            if (n > 0) {
                m_responseLength += n;
                m_bodyReceived += n;
                m_response[m_responseLength] = '\0';
                if (length != nullptr) {
                    *length = n;
                }
            }
        }
    }
    // A close is no error yet: it is the regular end of a body without a length, and bodyEnd
    // decides which case applies.
    if (n == KXNET_PEER_CLOSED) {
        closed = true;
    } else if (n <= 0) {
        return n;
    }
    return bodyEnd(closed, destination, size, length);
}

// Decides whether the body is complete. A chunked body ends with its last chunk, one with a
// declared length when that many bytes have come, and any other when the peer closes.
int KX_HTTPCLIENT::bodyEnd(bool closed, char* destination, int size, int* length) {
    if (isChunked()) {
        int decodedNow = 0;
        const int rc = ParseChunk(&decodedNow);
        // Delivered before the parser's result is looked at, because the call that finds the last
        // chunk usually brings data as well.
        const int delivered = deliverDecoded(destination, size, length, decodedNow);
        if (delivered != 0) {
            Close();
            return delivered;
        }
        if (rc == -1) {
            NETCLIENT_LOG("http ChunkParse failed\n");
            Close();
            return -1;
        }
        if (rc != 0) {
            if (closed) {
                // A chunked body ends with its last chunk; a close before it cut the body off.
                NETCLIENT_LOG("http chunked body cut off by the peer\n");
                Close();
                return -1;
            }
            return KXNET_IN_PROGRESS;
        }
        return finishResponse(closed, destination, size, length);
    }
    const int64_t declared = hasNoBody() ? 0 : contentLength();
    if (declared >= 0) {
        // A PUT response is finished as soon as its head declares a length, whatever has arrived
        // of the body.
        if (m_bodyReceived >= declared || m_method == KXHTTP_METHOD_PUT) {
            return finishResponse(closed, destination, size, length);
        }
        if (closed) {
            NETCLIENT_LOG("body cut off by the peer after %lld of %lld bytes\n",
                          static_cast<long long>(m_bodyReceived), static_cast<long long>(declared));
            Close();
            return KXNET_PEER_CLOSED;
        }
        return KXNET_IN_PROGRESS;
    }
    if (closed) {
        return finishResponse(closed, destination, size, length);
    }
    // Without a length this response ends only with the connection, so an upload held back for it
    // would never start; the ring is opened now instead.
    if (m_uploadRing != nullptr && m_sendState == 0) {
        m_sendState = 2;
    }
    return KXNET_IN_PROGRESS;
}

// Runs once per complete body. The first 401 returns -64 and leaves the head in the buffer for
// ResendWithAuth.
int KX_HTTPCLIENT::finishResponse(bool closed, char* destination, int size, int* length) {
    int code = 0;
    GetStatusCode(&code);
    if (code == 401) {
        if (m_authRetried == 0) {
            // The retry needs a connection the server still listens on.
            if (m_keepAlive == 0 || closed ||
                strcasecmp(m_responseHeaders[KXHTTP_CONNECTION].c_str(), "close") == 0) {
                // Disconnect instead of Close: the request goes on, and Execute reopens the
                // connection for the retry.
                Disconnect();
            }
            return -64;
        }
        // Close also clears m_authRetried, so a later request can answer a challenge again.
        Close();
        NETCLIENT_LOG("http auth failed\n");
        return -65;
    }
    m_authRetried = 0;
    // The text is terminated only when a byte is left over; a destination filled to the brim has
    // no terminator.
    if (m_bodySink == nullptr && destination != nullptr && length != nullptr && *length < size) {
        destination[*length] = '\0';
    }
    if (m_keepAlive == 0 || closed) {
        Close();
    } else if (strcasecmp(m_responseHeaders[KXHTTP_CONNECTION].c_str(), "close") == 0) {
        // Read before the close, so that GetPeerAddress can still answer afterwards. Only the
        // transport is closed here; the send and receive states stay.
        m_transport->GetPeerAddress(m_rememberedPeer, sizeof(m_rememberedPeer));
        m_transport->Close();
        NETCLIENT_LOG("http get connect close from server, close the socket\n");
    }
    // While an upload ring is set a finished response does not end the exchange: the ring is
    // opened if it was held back, and the owner sees KXNET_IN_PROGRESS instead of 0.
    if (m_uploadRing != nullptr) {
        if (m_sendState == 0) {
            m_sendState = 2;
        }
        // The next response of the stream is awaited from scratch.
        ResetResponse();
        m_recvState = 1;
        return KXNET_IN_PROGRESS;
    }
    return 0;
}

// Follows the Location header by queueing a new request and returns KXNET_IN_PROGRESS, so the
// owner just goes on polling. A missing, malformed or refused target closes the connection and
// fails.
int KX_HTTPCLIENT::redirect() {
    const char* location = m_responseHeaders[KXHTTP_LOCATION].c_str();
    if (location[0] == '\0') {
        Close();
        NETCLIENT_LOG("http redirection pcStatusCode is [%s] missing location\n", m_statusToken);
        return -1;
    }
    // SetRequest, SetStreamRequest and Init start the count again, so the limit applies to one
    // request's chain.
    if (++m_redirects > KXHTTP_MAX_REDIRECTS) {
        Close();
        NETCLIENT_LOG("http redirected more than %d times, stopped\n", KXHTTP_MAX_REDIRECTS);
        return -1;
    }
    // Whether the body of the redirect has fully arrived: only then may the connection carry
    // the next request.
    const int64_t declared = contentLength();
    // A chunked body has not been decoded at this point, so it counts as unfinished and the
    // connection is given up.
    const bool bodyDone =
        !isChunked() &&
        (hasNoBody() || (declared >= 0 && m_responseLength - m_headerLength >= declared));
    const bool serverCloses =
        strcasecmp(m_responseHeaders[KXHTTP_CONNECTION].c_str(), "close") == 0;
    if (m_sendState == 1) {
        NETCLIENT_LOG("Current state is sending, send request error\n");
        m_recvState = 0;
        ResetResponse();
        return KXNET_IN_PROGRESS;
    }

    // Split the target: scheme, authority and path.
    bool tls = m_transportTls;
    std::string host;
    int port = 0;
    std::string path;
    const char* rest = location;
    bool absolute = false;
    if (strncasecmp(location, "http://", 7) == 0) {
        tls = false;
        rest = location + 7;
        absolute = true;
    } else if (strncasecmp(location, "https://", 8) == 0) {
        tls = true;
        rest = location + 8;
        absolute = true;
    } else if (std::strncmp(location, "//", 2) == 0) {
        // A target that starts with "//" names a server but no scheme, so the current one stays.
        rest = location + 2;
        absolute = true;
    }
    if (absolute) {
        // The authority ends at the first slash, question mark or hash. "u@h:8443" loses its user
        // part and gives host "h" and port 8443.
        const char* authorityEnd = rest + std::strcspn(rest, "/?#");
        std::string authority(rest, authorityEnd);
        const size_t at = authority.rfind('@');
        if (at != std::string::npos) {
            authority = authority.substr(at + 1);
        }
        // Colons inside brackets belong to an IPv6 address: "[a:b]:81" has port 81, "[a:b]" has
        // none.
        const size_t bracket = authority.rfind(']');
        const size_t colon = authority.rfind(':');
        if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
            int64_t value = 0;
            const std::string digits = authority.substr(colon + 1);
            // An empty port, 0 and anything above 65535 are refused.
            if (!parseDecimal(digits.c_str(), digits.c_str() + digits.size(), &value) ||
                value <= 0 || value > 65535) {
                Close();
                NETCLIENT_LOG("http redirection to a bad port\n");
                return -1;
            }
            port = static_cast<int>(value);
            host = authority.substr(0, colon);
        } else {
            host = authority;
        }
        // A target without a path still needs a leading slash: "?x=1" after the host becomes
        // "/?x=1", and nothing becomes "/".
        path = *authorityEnd == '/' ? std::string(authorityEnd)
                                    : std::string("/") + std::string(authorityEnd);
    } else if (location[0] == '/') {
        path = location;
    } else {
        // Relative to the folder of the current path.
        std::string base(m_path);
        const size_t slash = base.rfind('/');
        path =
            (slash == std::string::npos ? std::string("/") : base.substr(0, slash + 1)) + location;
    }
    if (port == 0) {
        // For a relative target the port stays 0 and is not used, because such a target is always
        // the same server.
        port = absolute ? (tls ? 443 : 80) : 0;
    }
    const int currentPort = currentTargetPort();
    // Scheme, host and port must all agree; a different port alone makes it another server, which
    // must not receive the credentials.
    const bool sameTarget =
        !absolute || (tls == m_transportTls && strcasecmp(host.c_str(), m_hostName.c_str()) == 0 &&
                      port == currentPort);
    // Host and path come from the server and go into the new request's lines, so blanks and
    // control characters are refused before anything is changed.
    if ((absolute && (host.empty() || !isSafeTarget(host.c_str()))) ||
        !isSafeTarget(path.c_str())) {
        Close();
        NETCLIENT_LOG("http redirection target refused\n");
        return -1;
    }
    NETCLIENT_LOG("http redirection %d to %s%s\n", m_redirects,
                  sameTarget ? "" : "another server: ", LogUrl(location).text);

    ResetResponse();
    if (!sameTarget) {
        // Credentials were given for the first server only.
        for (int slot : kCredentialSlots) {
            m_requestHeaders[slot].clear();
        }
        Disconnect();
        if (tls != m_transportTls) {
            ReplaceTransport(tls);
        }
        // The domain given to Init belongs to the first host, so it is kept only when just the
        // scheme or the port differs.
        const std::string hint =
            strcasecmp(host.c_str(), m_hostName.c_str()) == 0 ? m_targetDomain : std::string();
        const int rc = m_transport->Init(host.c_str(), port, hint.empty() ? nullptr : hint.c_str());
        if (rc != 0) {
            Close();
            // A positive code becomes -1, because Execute would pass a positive result on as
            // progress and leave m_recvState set.
            return rc < 0 ? rc : -1;
        }
        // The new server replaces the remembered target, so later requests and reconnects go there
        // until Init is called again.
        m_targetHost = host;
        m_targetPort = port;
        m_targetDomain = hint;
        m_hostName = host;
    } else if (m_keepAlive == 0 || !bodyDone || serverCloses) {
        // The rest of the redirect's body, or the server's close, would meet the next request.
        Disconnect();
    }
    // The repeated request consists of a head only; the upload ring is let go.
    m_uploadRing = nullptr;
    if (BuildRequestHead(&m_head, m_method, path.c_str(), kMaxHeadLength, true) < 0) {
        Close();
        return -1;
    }
    if (m_method != KXHTTP_METHOD_PUT) {
        m_head.append("\r\n");
    }
    setRequestText(m_head);
    // The next Execute sends the new request, reopening the connection first if it was dropped
    // above.
    m_sendState = 1;
    m_recvState = 0;
    return KXNET_IN_PROGRESS;
}

int KX_HTTPCLIENT::currentTargetPort() const {
    // A port of 0 or less given to Init means the default of the host's scheme, or 80 when the
    // scheme gives none.
    if (m_targetPort > 0) {
        return m_targetPort;
    }
    int defaultPort = -1;
    KXWSkipUrlScheme(m_targetHost.c_str(), &defaultPort);
    return defaultPort > 0 ? defaultPort : 80;
}

// Ends the exchange and the connection. The response buffer and the parsed headers stay readable.
void KX_HTTPCLIENT::Close() {
    m_sendState = 0;
    m_recvState = 0;
    m_authRetried = 0;
    char peer[KXHTTP_PEER_TEXT_SIZE] = "";
    // The address is saved before the transport closes; when there is none, the one remembered
    // earlier is kept.
    if (m_transport->GetPeerAddress(peer, sizeof(peer)) == 0 && peer[0] != '\0') {
        copyText(m_rememberedPeer, sizeof(m_rememberedPeer), peer);
    }
    m_transport->Close();
}

// Drops only the connection. Send, receive and retry states stay, so the request can continue on a
// new connection that Execute opens.
void KX_HTTPCLIENT::Disconnect() {
    m_transport->Close();
}

// ---- response access ----

int KX_HTTPCLIENT::GetStatusCode(int* code, int* subCode) const {
    if (code == nullptr) {
        KXWLogPrint(3, 2, "NetClient(0x%p): param is NULL, get status code error\n",
                    static_cast<const void*>(this));
        return -1;
    }
    // "403-2" and "403.2" both give code 403 and sub-code 2. Without a separator *subCode is left
    // as it was, and before any response the empty token gives code 0.
    const char* token = m_statusToken;
    const char* separator = std::strchr(token, '.');
    if (separator == nullptr) {
        separator = std::strchr(token, '-');
    }
    *code = std::atoi(token);
    if (separator != nullptr && subCode != nullptr) {
        *subCode = std::atoi(separator + 1);
    }
    return 0;
}

// This form has no size argument: the buffer must hold KXHTTP_HEADER_VALUE_SIZE bytes.
int KX_HTTPCLIENT::GetResponseHeader(int index, char* buffer) const {
    return GetResponseHeader(index, buffer, KXHTTP_HEADER_VALUE_SIZE);
}

// -1 stands for a missing header as well as for one that does not fit; only in the second case is
// the buffer blanked.
int KX_HTTPCLIENT::GetResponseHeader(int index, char* buffer, int size) const {
    if (buffer == nullptr || size <= 0 || index < 0 || index >= KXHTTP_HEADER_COUNT ||
        m_responseHeaders[index].empty()) {
        return -1;
    }
    const std::string& value = m_responseHeaders[index];
    if (value.size() >= static_cast<size_t>(size)) {
        // A cut value would be another value; the owner learns that it did not fit.
        NETCLIENT_LOG("response header %s of %zu bytes does not fit a buffer of %d\n",
                      HTTP_HEADER_TABLE[index], value.size(), size);
        buffer[0] = '\0';
        return -1;
    }
    std::memcpy(buffer, value.c_str(), value.size() + 1);
    return 0;
}

// Use this form for values of unknown length, as it has no buffer to outgrow.
int KX_HTTPCLIENT::GetResponseHeaderValue(int index, std::string* value) const {
    if (value == nullptr || index < 0 || index >= KXHTTP_HEADER_COUNT ||
        m_responseHeaders[index].empty()) {
        return -1;
    }
    *value = m_responseHeaders[index];
    return 0;
}

// Points into the client's own buffer, so it holds only until the buffer grows, Reset runs or
// another response arrives. With a sink or a destination the body has been handed on and is not
// found here.
char* KX_HTTPCLIENT::GetResponseData(int withHeader) {
    return withHeader != 0 ? m_response.get() : m_response.get() + m_headerLength;
}

// In the middle of a chunked body the count can include a few framing bytes that are not decoded
// yet.
int KX_HTTPCLIENT::GetResponseLength(int withHeader) const {
    return withHeader != 0 ? m_responseLength : m_responseLength - m_headerLength;
}

int KX_HTTPCLIENT::CopyResponse(char* destination, int withHeader) const {
    if (destination == nullptr) {
        return -1;
    }
    // The destination needs room for GetResponseLength(withHeader) bytes; no terminator is added.
    const int length = GetResponseLength(withHeader);
    std::memcpy(destination, m_response.get() + (withHeader != 0 ? 0 : m_headerLength), length);
    return length;
}

int KX_HTTPCLIENT::GetResponseRange(int64_t* start, int64_t* end, int64_t* total) const {
    if (start == nullptr || end == nullptr || total == nullptr) {
        return -1;
    }
    // Needs both headers: the unit named by Accept-Ranges is looked up in Content-Range.
    const char* unit = m_responseHeaders[KXHTTP_ACCEPT_RANGES].c_str();
    const char* range = m_responseHeaders[KXHTTP_CONTENT_RANGE].c_str();
    if (unit[0] == '\0' || range[0] == '\0') {
        KXWLogPrint(3, 2, "NetClient(0x%p): Response range param, get error\n",
                    static_cast<const void*>(this));
        return -1;
    }
    const char* found = std::strstr(range, unit);
    if (found == nullptr) {
        KXWLogPrint(3, 2, "NetClient(0x%p): Response range ACCEPT_RANGES, get error\n",
                    static_cast<const void*>(this));
        return -1;
    }
    // For unit "bytes" and "bytes 0-499/1234", one separator is skipped after the unit, which
    // gives start 0, end 499 and total 1234.
    const char* p = found + std::strlen(unit);
    if (*p != '\0') {
        ++p;
    }
    const char* dash = std::strchr(p, '-');
    int64_t first = 0;
    int64_t last = 0;
    if (dash == nullptr || !parseDecimal(p, dash, &first)) {
        KXWLogPrint(3, 2, "NetClient(0x%p): Response range -, get error\n",
                    static_cast<const void*>(this));
        return -1;
    }
    const char* slash = std::strchr(dash + 1, '/');
    int64_t whole = 0;
    const char* wholeEnd = slash != nullptr ? slash + 1 + std::strlen(slash + 1) : nullptr;
    // A total of "*" is accepted and reported as -1. The outputs are written only after every part
    // has been read, so a failure leaves them unchanged.
    if (slash == nullptr || !parseDecimal(dash + 1, slash, &last) ||
        !(parseDecimal(slash + 1, wholeEnd, &whole) || std::strcmp(slash + 1, "*") == 0)) {
        KXWLogPrint(3, 2, "NetClient(0x%p): Response range /, get error\n",
                    static_cast<const void*>(this));
        return -1;
    }
    *start = first;
    *end = last;
    *total = std::strcmp(slash + 1, "*") == 0 ? -1 : whole;
    return 0;
}

int KX_HTTPCLIENT::GetPeerAddress(char* buffer) const {
    if (buffer == nullptr) {
        return -1;
    }
    // The address saved at the last close answers first; Init clears it. The buffer must hold
    // KXHTTP_PEER_TEXT_SIZE bytes.
    if (m_rememberedPeer[0] != '\0') {
        copyText(buffer, KXHTTP_PEER_TEXT_SIZE, m_rememberedPeer);
        return 0;
    }
    return m_transport->GetPeerAddress(buffer, KXHTTP_PEER_TEXT_SIZE);
}

// Valid until the next request is set; a text on the heap is already released when Execute has
// sent its last byte.
const char* KX_HTTPCLIENT::GetRequestText() const {
    return m_largeRequest ? m_largeRequest.get() : m_requestText;
}

int KX_HTTPCLIENT::GetLocalAddress(char* buffer, int length, int* port) const {
    return m_transport->GetLocalAddress(buffer, length, port);
}

void KX_HTTPCLIENT::ClearResponseHeaders() {
    for (std::string& value : m_responseHeaders) {
        value.clear();
    }
}

// Moves raw bytes from the connection into the ring without parsing, past the response state and
// the chunk decoding.
int KX_HTTPCLIENT::RecvToRing(MBUFFERSYS* ring) {
    if (ring == nullptr || MBUFFERSYSBufferContiguousFree(ring) <= 0) {
        NETCLIENT_LOG("pSYSBuffer is full, recv failed\n");
        return KXNET_NO_BUFFER;
    }
    return m_transport->RecvToBuffer(ring);
}

// Collects into the client's own buffer and leaves m_recvState as Receive left it; setting it back
// at the end of a response is done by Execute.
int KX_HTTPCLIENT::ReceiveInternal() {
    return Receive(nullptr, 0, nullptr);
}

// Bit 1 stands for reading and bit 2 for writing. Reading is always wanted; writing only while
// request text or ring data waits, since a writable socket would otherwise wake the caller again
// and again. The transport adds its own needs.
int KX_HTTPCLIENT::GetIoInterest() {
    int bits = 1;
    if (m_sendState == 1 || (m_sendState == 2 && m_uploadRing != nullptr &&
                             MBUFFERSYSBufferDataSize(m_uploadRing) > 0)) {
        bits |= 2;
    }
    return bits | m_transport->GetIoInterest();
}

// Returns the socket, or -1 when the transport has none, and then leaves the sets unchanged. Each
// of the sets may be null.
int KX_HTTPCLIENT::FillFdSets(KXSocketSet* readSet, KXSocketSet* writeSet, KXSocketSet* errorSet) {
    const int socket = m_transport->GetSocket();
    if (socket < 0) {
        return -1;
    }
    addToSet(readSet, socket);
    addToSet(errorSet, socket);
    if ((GetIoInterest() & 2) != 0) {
        addToSet(writeSet, socket);
    }
    return socket;
}
