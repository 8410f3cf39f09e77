#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "util/net/kxtcpclient.h"

struct MBUFFERSYS;
class KXSSLContextStore;

// Number of header slots, the size of one slot's value and of the inline request text.
constexpr int KXHTTP_HEADER_COUNT = 45;
constexpr int KXHTTP_HEADER_NAME_SIZE = 128;
constexpr int KXHTTP_HEADER_VALUE_SIZE = 1024;
constexpr int KXHTTP_REQUEST_TEXT_SIZE = 1024;
constexpr int KXHTTP_PEER_TEXT_SIZE = 52;
// The longest header value the client carries, in a request slot or from a response (the
// line limit common servers set for their own input). A value is kept whole up to it; a longer
// one is refused (SetHeader) or fails the response, so that no token, cookie or address is
// ever sent or taken in cut form.
constexpr int KXHTTP_MAX_HEADER_VALUE = 8192;
// The response buffer: its size at construction, and the most it may grow to by doubling.
constexpr int32_t KXHTTP_RESPONSE_BUFFER_SIZE = 327680;
constexpr int32_t KXHTTP_RESPONSE_BUFFER_LIMIT = 64 * 1024 * 1024;
// Redirects followed for one request.
constexpr int KXHTTP_MAX_REDIRECTS = 5;
// The longest chunk-size line (size, extensions and line end), and the largest chunk.
constexpr int KXHTTP_MAX_CHUNK_LINE = 1024;
constexpr int64_t KXHTTP_MAX_CHUNK_SIZE = KXHTTP_RESPONSE_BUFFER_LIMIT;

// Method codes.
constexpr int32_t KXHTTP_METHOD_POST = 1;
constexpr int32_t KXHTTP_METHOD_GET = 2;
constexpr int32_t KXHTTP_METHOD_PUT = 3;
constexpr int32_t KXHTTP_METHOD_HEAD = 4;

// Header slot indexes (names in HTTP_HEADER_TABLE).
enum KXHttpHeader : int32_t {
    KXHTTP_ACCEPT = 0,
    KXHTTP_ACCEPT_CHARSET = 1,
    KXHTTP_ACCEPT_ENCODING = 2,
    KXHTTP_ACCEPT_LANGUAGE = 3,
    KXHTTP_ACCEPT_RANGES = 4,
    KXHTTP_AUTHORIZATION = 5,
    KXHTTP_CONNECTION = 6,
    KXHTTP_COOKIE = 7,
    KXHTTP_FROM = 8,
    KXHTTP_REFERER = 9,
    KXHTTP_USER_AGENT = 10,
    KXHTTP_PRAGMA = 11,
    KXHTTP_RANGE = 12,
    KXHTTP_CONTENT_LENGTH = 13,
    KXHTTP_CONTENT_RANGE = 14,
    KXHTTP_CONTENT_TYPE = 15,
    KXHTTP_TRANSFER_ENCODING = 16,
    KXHTTP_WWW_AUTHENTICATE = 17,
    KXHTTP_X_TOKEN = 18,
    KXHTTP_LOCATION = 19,
    KXHTTP_SET_COOKIE = 36,
    KXHTTP_X_AUTHORIZATION = 35,
    KXHTTP_SECRET_KEY_ID = 38,
    KXHTTP_META_BOUNDARY = 42,
    KXHTTP_META_SEQUENCES = 43,
    KXHTTP_META_CONTENT_LENGTHS = 44,
};

// The 45 header names by slot index, each in a 128-byte field (kxhttpheadertable.cpp).
extern const char HTTP_HEADER_TABLE[KXHTTP_HEADER_COUNT][KXHTTP_HEADER_NAME_SIZE];

// A socket array for the owner's wait (at most 64 sockets).
struct KXSocketSet {
    uint32_t count;
    int32_t sockets[64];
};

// The base library's non-blocking HTTP/1.1 client. Its owner builds one request at a time (a
// request line, header slots and a body, or a body streamed from a ring), then calls Execute
// on every pass of its loop until the response is complete. The response is parsed as it
// arrives: status line and headers into the 45 slots, then a body delimited by chunked coding,
// by Content-Length or by the connection's end.
//
// Bounds: the request head must fit 1024 bytes for GET and HEAD, other requests of 1024 bytes
// or more are sent from a heap copy; a response head must fit the 327,680-byte buffer and each
// header value kept KXHTTP_MAX_HEADER_VALUE bytes (a longer one fails with -1); the
// buffer doubles for a body up to KXHTTP_RESPONSE_BUFFER_LIMIT and then fails with -4; chunk
// sizes above that limit, malformed chunk lines and a chunked body cut off before its last
// chunk fail with -1; at most KXHTTP_MAX_REDIRECTS redirects are followed, a Location on another
// host, port or scheme opens a connection to it (without the credential headers).
//
// Header values and request texts never reach the log: only methods, redacted URLs, lengths
// and status codes do. One owner thread at a time; no locks (the rings lock themselves).
class KX_HTTPCLIENT {
public:
    KX_HTTPCLIENT();
    virtual ~KX_HTTPCLIENT();
    KX_HTTPCLIENT(const KX_HTTPCLIENT&) = delete;
    KX_HTTPCLIENT& operator=(const KX_HTTPCLIENT&) = delete;

    // The header name table (the same as HTTP_HEADER_TABLE).
    static const char (*RequestHeaderName)[KXHTTP_HEADER_NAME_SIZE];

    // A new transport of this client's kind (KX_TCPCLIENT here, KX_SSLCLIENT for HTTPS).
    virtual KX_TCPCLIENT* CreateTransport();
    // Bits: 1 read (always), 2 write (request text unsent, or the upload ring holds data while
    // streaming), 4 connecting.
    virtual int GetIoInterest();
    // Adds the socket to the read and error sets, and to the write set when GetIoInterest has
    // bit 2 (each only when absent and the set is not full). The socket, or -1 without one.
    virtual int FillFdSets(KXSocketSet* readSet, KXSocketSet* writeSet, KXSocketSet* errorSet);

    // ---- set-up ----

    // Clears the sinks, lengths, states, status and remembered peer, and points the transport
    // at the host (a name with an optional scheme, or an address), port and domain hint. The
    // target is remembered: a connection that was closed is opened again for the next request.
    int Init(const char* host, int port, const char* domain = nullptr);
    void SetConnectTimeout(int ms);
    void SetSendTimeout(int ms);
    void SetRecvTimeout(int recvMs, int idleMs);
    void SetAddressRetries(int count);
    // Empties the 45 request slots. With the flag: wait for a new response without sending.
    void ClearHeaders(int reset);
    // Copies the whole text into request slot `index`. An index outside 0..44 is ignored (-1);
    // a value with a line end or another control character is refused (-1, the slot is
    // emptied) because it would add a header of its own, and so is one longer than
    // KXHTTP_MAX_HEADER_VALUE (logged; a cut value would be another value). Slot 6 sets the
    // keep-alive flag to whether the text is exactly "keep-alive". 0, or -1.
    int SetHeader(int index, const char* text);
    int SetHeaderInt(int index, int value);
    int SetHeaderInt64(int index, int64_t value);
    // The body sink (not owned): response bodies go into this ring.
    void SetBodyBuffer(MBUFFERSYS* ring);
    // When set, a 3xx response is delivered like a 2xx.
    void SetNoRedirect(int flag) { m_noRedirect = flag; }
    // The largest size the response buffer may double to (bounded by the default limit).
    void SetResponseBufferLimit(int32_t bytes);
    // The certificate store of the TLS transports (null: the process's store).
    void SetContextStore(KXSSLContextStore* store);
    // Back to the initial flags with a fresh, zeroed response buffer.
    void Reset();

    // ---- requests ----

    // A request with an optional body. 0; -5 while the previous request text is being sent;
    // -1 for a URL with a blank or control character, a GET or HEAD of 1024 bytes or more, or
    // a head that does not fit.
    int SetRequest(int method, const char* url, const char* body, int length);
    // A request whose body streams from the ring (the ring's data is sent after a response
    // when `waitForResponse` is set, except for PUT). 0; -5 while streaming; -1 without ring.
    int SetStreamRequest(int method, const char* url, MBUFFERSYS* ring, int waitForResponse);
    // Writes a whole further request into the upload ring. 0, -1 without ring, -5 no room.
    int QueueRequestInPostBuffer(int method, const char* url, const char* body);
    // One multipart part (head, data, line end) into the upload ring. 0, -1, -5.
    int AddMultipartPart(const char* boundary, const void* data, int length);
    int AddMultipartPartFromBuffer(const char* boundary, MBUFFERSYS* ring, int length);
    // Rebuilds the current request with a Digest Authorization answering the last 401. 0.
    int ResendWithAuth(const char* user, const char* password);
    // A part head followed by "text\r\n" as the request text. 0, -5, -1.
    int SetPartRequest(const char* boundary, int length, const char* text);
    // Raw bytes as the request text (at most 1023). 0, -5, -1.
    int SetRawRequest(const void* data, int length);

    // ---- progress ----

    // One step. 0 complete; -3 in progress; -64 a 401 that may be answered with
    // ResendWithAuth; -65 refused again; -66 a send failed while a response was pending; -1 a
    // failed response; -4 no room; transport codes otherwise. With destination, capacity and
    // length all given, this step's body bytes go to the destination and their count to
    // `length`; otherwise the response accumulates in the response buffer.
    int Execute(char* destination = nullptr, int capacity = 0, int* length = nullptr);
    // Send and receive states and the retried flag to 0, the peer remembered, transport closed.
    void Close();
    // Closes only the transport.
    void Disconnect();
    // Connects the transport (one step): 0, -3, or its error.
    int ConnectTransport();

    // ---- response ----

    int HasResponseHeader() const { return m_headerLength > 0 ? 1 : 0; }
    // The status token as code (and sub-code after a '.' or '-'). 0, or -1 for a null code.
    int GetStatusCode(int* code, int* subCode = nullptr) const;
    // Copies response slot `index` into `buffer` (KXHTTP_HEADER_VALUE_SIZE bytes). 0, or -1 for
    // a bad index, an empty slot, or a value too long for the buffer (logged, never cut).
    int GetResponseHeader(int index, char* buffer) const;
    // The same into a buffer of `size` bytes.
    int GetResponseHeader(int index, char* buffer, int size) const;
    // The whole value of response slot `index`. 0, or -1 for a bad index or an empty slot.
    int GetResponseHeaderValue(int index, std::string* value) const;
    // The response buffer, or the body after the header.
    char* GetResponseData(int withHeader);
    int GetResponseLength(int withHeader) const;
    int CopyResponse(char* destination, int withHeader) const;
    // Start, end and total of "Content-Range: <unit> start-end/total" for the unit of
    // "Accept-Ranges". 0, or -1.
    int GetResponseRange(int64_t* start, int64_t* end, int64_t* total) const;
    // The remembered peer, else the transport's (KXHTTP_PEER_TEXT_SIZE bytes).
    int GetPeerAddress(char* buffer) const;
    int GetReceiveState() const { return m_recvState; }
    const char* GetRequestText() const;
    int GetLocalAddress(char* buffer, int length, int* port) const;
    void ClearResponseHeaders();
    // Receives into the ring's contiguous free space. -4 ("pSYSBuffer is full") without room.
    int RecvToRing(MBUFFERSYS* ring);
    // One receive step into the response buffer.
    int ReceiveInternal();

    KX_TCPCLIENT* GetTransport() const { return m_transport.get(); }
    int GetRedirectCount() const { return m_redirects; }

protected:
    // Builds the request head into `out` (method, target, Host, slots); -1 when it does not
    // fit `limit` bytes. With `store` the method, URL and path become the current request's.
    int BuildRequestHead(std::string* out, int method, const char* url, size_t limit, bool store);
    // "--boundary\r\n", the non-empty slots, "Content-Length: n\r\n\r\n".
    int BuildPartHead(std::string* out, const char* boundary, int length) const;
    // Parses the head at the start of the text: the head's length; -1 while incomplete; -2
    // for a complete head without a status line; -3 for a kept header value longer than
    // KXHTTP_MAX_HEADER_VALUE.
    int ParseResponseHeader(const char* text, int length);
    // One receive into the body or the head; see Execute.
    int Receive(char* destination, int size, int* length);
    // Decodes the chunked bytes waiting after the decoded ones, in place. 0 at the last chunk,
    // -3 for more, -1 malformed.
    int ParseChunk(int* decodedNow);
    // A new transport of the kind (TLS or not), with the settings made so far.
    void ReplaceTransport(bool tls);

    // What Init remembers to reopen a connection.
    std::string m_targetHost;
    std::string m_targetDomain;
    int32_t m_targetPort;
    std::string m_hostName;  // the Host header's value
    bool m_nativeTls;        // the kind of transport the client was made with

private:
    struct Settings {
        int connectTimeout = -1;
        int sendTimeout = 0;
        bool sendTimeoutSet = false;
        int recvTimeout = 0;
        int idleTimeout = 0;
        bool recvTimeoutSet = false;
        int addressRetries = -1;
    };

    void ResetResponse();
    void applySettings();
    void setRequestText(const std::string& text);
    void restoreRecvTimeout();
    int sendStepError(int rc);
    int reopenTransportIfNeeded();
    int redirect();
    int bodyEnd(bool closed, char* destination, int size, int* length);
    int finishResponse(bool closed, char* destination, int size, int* length);
    int deliverDecoded(char* destination, int size, int* length, int decodedNow);
    int growBuffer();
    int currentTargetPort() const;
    int64_t contentLength() const;
    bool isChunked() const;
    bool hasNoBody() const;

    std::unique_ptr<char[]> m_largeRequest;
    int32_t m_waitForResponse;
    std::unique_ptr<KX_TCPCLIENT> m_transport;
    int32_t m_sendState;
    int32_t m_recvState;
    int32_t m_authRetried;
    std::string m_requestHeaders[KXHTTP_HEADER_COUNT];
    std::string m_responseHeaders[KXHTTP_HEADER_COUNT];
    std::unique_ptr<char[]> m_response;
    int32_t m_capacity;
    int32_t m_bufferLimit;
    char m_requestText[KXHTTP_REQUEST_TEXT_SIZE];
    int64_t m_chunkRemaining;
    int32_t m_decodedLength;
    int32_t m_chunkState;
    int32_t m_chunkDone;
    int32_t m_headerLength;
    int32_t m_responseLength;
    int64_t m_bodyReceived;
    int32_t m_bytesSent;
    int32_t m_requestLength;
    int32_t m_keepAlive;
    int32_t m_noRedirect;
    MBUFFERSYS* m_bodySink;
    MBUFFERSYS* m_uploadRing;
    char m_version[KXHTTP_HEADER_VALUE_SIZE];
    char m_statusToken[KXHTTP_HEADER_VALUE_SIZE];
    int32_t m_method;
    char m_url[KXHTTP_REQUEST_TEXT_SIZE];
    char m_path[KXHTTP_REQUEST_TEXT_SIZE];
    char m_rememberedPeer[KXHTTP_PEER_TEXT_SIZE];
    int32_t m_redirects;
    bool m_transportTls;
    bool m_recvTimeoutDisabledByStream;
    bool m_sinkFull = false;
    KXSSLContextStore* m_store;
    std::string m_head;  // reused for building heads, so that small requests do not allocate
    Settings m_settings;
};

// The same client over a KX_SSLCLIENT.
class KX_HTTPSCLIENT : public KX_HTTPCLIENT {
public:
    KX_HTTPSCLIENT();
    KX_TCPCLIENT* CreateTransport() override;
};
