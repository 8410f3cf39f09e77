/*
 * Runs a single GET as a state machine that Process steps and copies the response body into the
 * main output's ring. The first step in the start state queues the request, and later steps call
 * the client's Execute until a response header is there. ReadHeader then settles status, length
 * and media type, DeliverHeaderBody moves out the body bytes that came along with the header, and
 * from then on Execute writes straight into the ring. An end, an error or a timeout goes through
 * Finish, which forgets the request and leaves the source idle, so a new transfer needs the state
 * set to start again.
 */
#include "player/io/kxplayerdatasourcehttp.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "util/base/kxwclock.h"
#include "util/base/kxwlog.h"
#include "util/container/mbuffersys.h"
#include "util/net/kxhttpclient.h"
#include "util/net/kxwnetutil.h"

namespace {

constexpr int kLogModule = 5;
constexpr int kHttpPort = 80;
constexpr int kHttpsPort = 443;
constexpr int kHostSize = 256;

// Execute's answers that the source tells apart.
constexpr int kClientComplete = 0;
constexpr int kClientInProgress = KXNET_IN_PROGRESS;
constexpr int kClientTimeout = KXNET_TIMEOUT;
constexpr int kClientChallenge = -64;
constexpr int kClientFailed = -1;
constexpr int kStatusChallenge = 401;

// The text is looked for anywhere in the header value, case-sensitively, and the first matching
// row wins: "video/mp2t" stops at the first row. A videoCodec of -1 leaves the source's codec as
// it was.
struct ContentTypeRow {
    const char* text;
    int32_t mediaType;
    int32_t videoCodec;
};
// Searched in this order in the Content-Type; anything else is taken for a transport stream.
constexpr ContentTypeRow kContentTypes[] = {
    {"mp2t", kKXMediaTs, -1}, {"mpg", kKXMediaTs, -1},  {"ts", kKXMediaTs, -1},
    {"mp4", kKXMediaMp4, -1}, {"avc", kKXMediaEs, 100},
};

// A status outside 200 to 299 that has no row here ends as kKXSourceFailed.
struct StatusRow {
    int status;
    int code;
};
constexpr StatusRow kStatusCodes[] = {
    {404, kKXSourceNotFound},
    {503, kKXSourceUnavailable},
    {429, kKXSourceTooManyRequests},
};

}  // namespace

KXPlayerDataSourceHTTP::KXPlayerDataSourceHTTP(const char* address) {
    SetUrl(address);
    sourceKind = kKXSourceKindHttp;
    const bool tls = std::strstr(url, "https://") != nullptr;
    if (tls) {
        m_client = std::make_unique<KX_HTTPSCLIENT>();
    } else {
        m_client = std::make_unique<KX_HTTPCLIENT>();
    }
    char host[kHostSize] = {};
    int port = tls ? kHttpsPort : kHttpPort;
    if (KXWParseHttpUrl(host, sizeof(host), &port, m_path, sizeof(m_path), url) != 0) {
        host[0] = '\0';
        m_path[0] = '\0';
    }
    if (m_path[0] == '\0') {
        std::strcpy(m_path, "/");
    }
    m_host = host;
    m_port = port;
    // A failed Init is not final here. Host and port are kept so that Process can try again just
    // before it queues the GET.
    m_ready = m_client->Init(host, port) >= 0;
    // Our own idle watch ends a stalled transfer; the client only bounds silence as well.
    m_client->SetRecvTimeout(-1, kKXHttpSourceIdleMs);
    m_client->ClearHeaders(0);
    mediaType = kKXMediaUnknown;
    state = KX_SOURCE_IDLE;
}

KXPlayerDataSourceHTTP::~KXPlayerDataSourceHTTP() {
    if (m_client) {
        m_client->Disconnect();
    }
}

// The value stored in m_lastProgress and the one compared with it must both come from here, since
// an injected clock may count from another origin than the tick count.
uint64_t KXPlayerDataSourceHTTP::Now() const {
    return m_clock ? m_clock() : KXWGetTickCount();
}

void KXPlayerDataSourceHTTP::SetCredentials(const char* user, const char* password) {
    KXPlayerCopyBounded(m_user, sizeof(m_user), user);
    KXPlayerCopyBounded(m_password, sizeof(m_password), password);
}

// In mode 2 a startPosition of 4096 gives "bytes=4096-". The other modes scale by m_contentLength,
// which an earlier response left behind and which is 0 until one has been read.
void KXPlayerDataSourceHTTP::PrepareRequestHeaders() {
    if (startPosition >= 0) {
        // A byte offset (mode 2) is what the MP4 demultiplexer asks for when its header points
        // elsewhere in the file; the other modes are a share of the whole resource.
        const int64_t start =
            positionMode == 2 ? startPosition : KXPlayerScale(m_contentLength, startPosition, 100);
        char range[64];
        std::snprintf(range, sizeof(range), "bytes=%" PRId64 "-", start);
        m_client->SetHeader(KXHTTP_RANGE, range);
        // The seek is used up, so a later GET does not apply the same position again.
        startPosition = -1;
    }
    if (m_user[0] != '\0') {
        m_client->SetHeader(KXHTTP_CONNECTION, "keep-alive");
    }
}

// The flags go back to their values for a request not yet sent. startPosition and m_contentLength
// are left alone on purpose: after a seek, PrepareRequestHeaders needs both to work out the Range
// of the next GET.
void KXPlayerDataSourceHTTP::ResetRequest() {
    m_client->Close();
    m_client->Reset();
    m_client->ClearHeaders(0);
    m_firstRead = 1;
    m_requestSent = 0;
    m_headerRead = 0;
    m_headerBodyOffset = 0;
    mediaType = kKXMediaUnknown;
}

int KXPlayerDataSourceHTTP::Close() {
    ResetRequest();
    state = KX_SOURCE_IDLE;
    return 0;
}

int KXPlayerDataSourceHTTP::Finish(int code) {
    ResetRequest();
    state = KX_SOURCE_IDLE;
    return code;
}

int KXPlayerDataSourceHTTP::Process(int* didWork) {
    switch (state) {
        case KX_SOURCE_SEEK:
            // Another position needs another GET, so the running transfer is dropped even when the
            // source then stays halted.
            ResetRequest();
            state = KX_SOURCE_HALTED;
            if (resumeAfterSeek != 1) {
                return kKXSourceNothing;
            }
            // A seek the reader asks for on the demultiplexer's behalf goes on at once.
            state = KX_SOURCE_START;
            [[fallthrough]];
        case KX_SOURCE_START:
            // A start after a pause finds m_requestSent still set and goes on with the same
            // transfer; after a seek, Close or Finish it is 0 and a new GET is queued.
            if (m_requestSent == 0) {
                // The TLS trust (a pinned certificate) may have been given after construction.
                if (!m_ready && m_client->Init(m_host.c_str(), m_port) < 0) {
                    char redacted[kKXSourceUrlSize];
                    KXWLogPrint(kLogModule, 2, "DataSourceHTTP(%p): cannot set up %s\n",
                                static_cast<void*>(this),
                                KXWLogRedactUrl(url, redacted, sizeof(redacted)));
                    return Finish(kKXSourceFailed);
                }
                m_ready = true;
                PrepareRequestHeaders();
                if (m_client->SetRequest(KXHTTP_METHOD_GET, m_path, m_requestBody, 0) != 0) {
                    return Finish(kKXSourceFailed);
                }
                m_requestSent = 1;
                // The idle limit counts from here, so it also covers the wait for the response
                // header.
                m_lastProgress = Now();
            }
            state = KX_SOURCE_RUNNING;
            return ReceiveStep(didWork);
        // The connection and the request flags stay as they are, which is what lets the next start
        // resume the transfer.
        case KX_SOURCE_PAUSE:
            state = KX_SOURCE_HALTED;
            return kKXSourceNothing;
        case KX_SOURCE_RUNNING:
            return ReceiveStep(didWork);
        default:
            return kKXSourceNothing;
    }
}

int KXPlayerDataSourceHTTP::ReadHeader() {
    int status = 0;
    if (m_client->GetStatusCode(&status) != 0) {
        return Finish(kKXSourceFailed);
    }
    // The whole 2xx range passes because a request with a Range is normally answered with 206
    // rather than 200.
    if (status < 200 || status > 299) {
        int code = kKXSourceFailed;
        for (const StatusRow& row : kStatusCodes) {
            if (row.status == status) {
                code = row.code;
            }
        }
        char redacted[kKXSourceUrlSize];
        KXWLogPrint(kLogModule, 2, "DataSourceHTTP(%p): %s answered %d\n", static_cast<void*>(this),
                    KXWLogRedactUrl(url, redacted, sizeof(redacted)), status);
        return Finish(code);
    }
    m_headerRead = 1;
    m_headerBodyOffset = 0;
    int64_t start = 0;
    int64_t end = 0;
    int64_t total = 0;
    char value[KXHTTP_HEADER_VALUE_SIZE];
    long long length = 0;
    long long rangeTotal = 0;
    // The range total is tried before Content-Length because a partial answer's Content-Length
    // covers just the part sent. For "bytes 500-999/1000" the total is 1000, while Content-Length
    // would say 500 and put later share seeks in the wrong place.
    if (m_client->GetResponseRange(&start, &end, &total) == 0) {
        m_contentLength = total;
    } else if (m_client->GetResponseHeader(KXHTTP_CONTENT_RANGE, value) == 0 &&
               std::sscanf(value, "%*[^/]/%lld", &rangeTotal) == 1) {
        // Servers that answer a Range without naming Accept-Ranges still give the total here.
        m_contentLength = rangeTotal;
    } else if (m_client->GetResponseHeader(KXHTTP_CONTENT_LENGTH, value) == 0 &&
               std::sscanf(value, "%lld", &length) == 1) {
        m_contentLength = length;
    } else {
        m_contentLength = 0;
    }
    if (m_client->GetResponseHeader(KXHTTP_CONTENT_TYPE, value) != 0) {
        if (mediaType == kKXMediaUnknown) {
            mediaType = kKXMediaTs;
        }
        return kKXSourceMediaKnown;
    }
    int32_t type = kKXMediaTs;
    int32_t codec = -1;
    for (const ContentTypeRow& row : kContentTypes) {
        if (std::strstr(value, row.text) != nullptr) {
            type = row.mediaType;
            codec = row.videoCodec;
            break;
        }
    }
    if (codec != -1) {
        videoCodec = codec;
    }
    // ResetRequest has set the type to unknown, so the first header of a GET normally differs here
    // and the caller is told that the type is known.
    if (type != mediaType) {
        mediaType = type;
        return kKXSourceMediaKnown;
    }
    return kKXSourceNothing;
}

// The client keeps the body bytes it read together with the header, and they are handed over in as
// many steps as the ring needs. With 3000 bytes and room for 2000, the first step copies 2000 and
// the next 1000.
int KXPlayerDataSourceHTTP::DeliverHeaderBody(int* didWork) {
    KXPlayerOutputSlot* main = nullptr;
    int32_t room = 0;
    uint8_t* target = BeginBlock(&room, &main);
    if (target == nullptr) {
        return kKXSourceNothing;
    }
    const char* body = m_client->GetResponseData(0);
    const int32_t length = m_client->GetResponseLength(0);
    const int32_t rest = body != nullptr ? std::max(length - m_headerBodyOffset, 0) : 0;
    // What does not fit the ring's contiguous room now waits for the next steps.
    const int32_t take = std::min(rest, room);
    if (take > 0) {
        std::memcpy(target, body + m_headerBodyOffset, static_cast<size_t>(take));
        CommitBlock(main, take);
        m_headerBodyOffset += take;
        m_lastProgress = Now();
        if (didWork != nullptr) {
            *didWork = 1;
        }
    }
    // Reading into the ring may start only after the last of these bytes, or later data would land
    // ahead of them. An empty body gets here on the first step that obtains a block.
    if (m_headerBodyOffset >= length) {
        m_firstRead = 0;
    }
    return kKXSourceNothing;
}

int KXPlayerDataSourceHTTP::ReceiveStep(int* didWork) {
    int rc;
    if (m_headerRead == 0) {
        rc = m_client->Execute();
        // Complete and failed results count too: a short response may be over, or its connection
        // gone, by the time its header is seen. The header is read first, and the end is reported
        // by a later Execute.
        if ((rc == kClientComplete || rc == kClientInProgress || rc == kClientFailed) &&
            m_client->HasResponseHeader()) {
            int status = 0;
            // A Digest challenge is answered once the client has read all of it (-64 below).
            if (rc == kClientInProgress && m_client->GetStatusCode(&status) == 0 &&
                status == kStatusChallenge) {
                return kKXSourceNothing;
            }
            return ReadHeader();
        }
    } else {
        if (m_firstRead != 0) {
            return DeliverHeaderBody(didWork);
        }
        KXPlayerOutputSlot* main = nullptr;
        int32_t room = 0;
        uint8_t* target = BeginBlock(&room, &main);
        if (target == nullptr) {
            return kKXSourceNothing;
        }
        int received = 0;
        rc = m_client->Execute(reinterpret_cast<char*>(target), room, &received);
        // The bytes are committed before rc is looked at, so data that arrives together with the
        // final result is not lost.
        if (received > 0) {
            CommitBlock(main, std::min(received, room));
            m_lastProgress = Now();
            if (didWork != nullptr) {
                *didWork = 1;
            }
        }
    }
    switch (rc) {
        case kClientInProgress:
            // A step that received something has just renewed m_lastProgress, so the difference
            // grows only over silent steps.
            if (Now() - m_lastProgress >= static_cast<uint64_t>(kKXHttpSourceIdleMs)) {
                KXWLogPrint(kLogModule, 2, "DataSourceHTTP(%p): nothing received for %d ms\n",
                            static_cast<void*>(this), kKXHttpSourceIdleMs);
                return Finish(kKXSourceTimeout);
            }
            return kKXSourceNothing;
        case kClientChallenge:
            // m_requestSent stays set, so Process does not queue a second GET while the client
            // repeats this one with credentials. The idle limit starts over for the new answer.
            m_client->ResendWithAuth(m_user, m_password);
            m_lastProgress = Now();
            return kKXSourceNothing;
        case kClientComplete:
            return Finish(kKXSourceEnd);
        case KXNET_PEER_CLOSED:
            return Finish(kKXSourceBroken);
        case kClientTimeout:
            return Finish(kKXSourceTimeout);
        default:
            // A positive result without a case of its own does not end the transfer; a negative
            // one does.
            if (rc > 0) {
                return kKXSourceNothing;
            }
            return Finish(kKXSourceFailed);
    }
}
