/*
 * Moves cloud-storage data in two ways: byte ranges of files over its own HTTP(S) client, and
 * management requests through the clients the delegate hands out. For a file, Open prepares the
 * request and Read is called again while it returns -18. For a management request, the Request
 * methods return an id, WaitResponse is polled with it, and the reply is then read under the same
 * id. The alarm mode fixed at construction decides which client serves index pages. Two small
 * states link the calls: the cached entry count of the current index page, and a mark that lets
 * one reply after the first key request supply the media server address.
 */
#include "net/cloudstorage/zorvacloudstoragereader.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "comm/engine/kxwcommunication.h"
#include "comm/server/kxwcommhlzorva.h"
#include "comm/server/kxwcommhlzorvacloud.h"
#include "records/zorvautils.h"
#include "net/cloudstorage/zorvacloudstoragedelegatebase.h"
#include "util/base/kxwlog.h"
#include "util/crypto/kxwbuiltinsecrets.h"
#include "util/net/kxhttpclient.h"
#include "util/net/kxwnetutil.h"
#include "util/queue/kxwmsgqueue.h"

namespace {

constexpr int kLogModule = 12;
constexpr int kLogLevel = 2;
// Returned for work still pending, and by GetIndexAt for an index that was read, so a caller's
// loop goes on in both cases.
constexpr int kInProgress = -18;
constexpr int kUnreadableReply = -1041;
constexpr int32_t kAlarmMaxOffset = 20000;
constexpr size_t kHostSize = 256;

// HTTP statuses to the reader's codes; the classes below catch the rest.
struct StatusCode {
    int status;
    int code;
};
constexpr StatusCode kStatusCodes[] = {{403, -1048}, {404, -1049}, {503, -1051}};
constexpr int kOther3xx = -1047;
constexpr int kOther4xx = -1050;
constexpr int kOther5xx = -1052;

// Exact statuses are tried before their class: 404 gives -1049, while 401 falls through to -1050.
// Statuses outside 3xx to 5xx give -1, so a transfer that breaks after a 200 is a plain failure.
int mapStatus(int status) {
    for (const StatusCode& s : kStatusCodes) {
        if (s.status == status) {
            return s.code;
        }
    }
    switch (status / 100) {
        case 3:
            return kOther3xx;
        case 4:
            return kOther4xx;
        case 5:
            return kOther5xx;
        default:
            return -1;
    }
}

// The URL for the log: credentials and query parameters (signed URLs carry their auth there)
// are masked.
std::string forLog(const char* url) {
    // Longer than the longest URL Open accepts. A null result from the redaction becomes an empty
    // text.
    char out[1100];
    return KXWLogRedactUrl(url, out, sizeof(out)) != nullptr ? out : "";
}

// Names the request whose reply is counted, so it has to follow the same mode switch as
// RequestIndexPage.
const char* eventMethod(int alarmMode) {
    return alarmMode ? "getAlarmIndexesByPage" : "getEventIndexesByPage";
}

}  // namespace

// The delegate is borrowed, never freed here, and must outlive the reader. It may be null:
// management requests then fail, while Open still works and treats the account as a cloud one.
ZorvaCloudStorageHTTPReader::ZorvaCloudStorageHTTPReader(ZorvaCloudStorageDelegateBase* delegate,
                                                         int alarmMode)
    : m_delegate(delegate), m_alarmMode(alarmMode) {}

// Has to be defined here, where the HTTP client's type is complete; the header only
// forward-declares it, and unique_ptr needs the full type to delete it.
ZorvaCloudStorageHTTPReader::~ZorvaCloudStorageHTTPReader() {
    if (m_http) {
        m_http->Disconnect();
    }
}

// Keeps the client object, so a later Open on this reader uses it again.
int ZorvaCloudStorageHTTPReader::Close() {
    if (m_http) {
        m_http->Close();
    }
    return 0;
}

int ZorvaCloudStorageHTTPReader::GetKind() {
    return 1;
}

int ZorvaCloudStorageHTTPReader::Open(const char* url, int64_t offset, int64_t length) {
    // The limit guarantees that the path, which is part of the URL, fits its buffer of
    // kMaxUrlLength + 1 with the terminator.
    if (url == nullptr || std::strlen(url) > static_cast<size_t>(kMaxUrlLength)) {
        KXWLogPrint(kLogModule, kLogLevel, "CSClientA(0x%p): HTTPReader init error on %s\n",
                    static_cast<void*>(this), "(URL too long)");
        return -1;
    }
    // Created on the first Open and kept for the following ones. The nothrow form turns a failed
    // allocation into -1 instead of an exception.
    if (!m_http) {
        if (std::strstr(url, "https") != nullptr) {
            m_http.reset(new (std::nothrow) KX_HTTPSCLIENT());
        } else {
            m_http.reset(new (std::nothrow) KX_HTTPCLIENT());
        }
        if (!m_http) {
            return -1;
        }
    }
    char host[kHostSize] = {};
    char path[kMaxUrlLength + 1] = {};
    // Starts invalid, so a URL for which neither call below finds a port is refused by the port
    // check.
    int port = -1;
    KXWSkipUrlScheme(url, &port);
    // The certificate of a private server's media host must match the deployment's main
    // domain; a cloud account's hosts are found by their own domain entries.
    const int cloud = m_delegate != nullptr ? m_delegate->IsCloudAccount() : 1;
    const char* pattern = cloud ? "" : KXWGetBuiltinSecret(KXW_SETTING_TLS_DOMAIN_MAIN);
    // The order matters: parsing fills host, port and path, and Init runs only when that
    // succeeded. An empty or null pattern is passed on as null.
    if (KXWParseHttpUrl(host, sizeof(host), &port, path, sizeof(path), url) != 0 || port <= 0 ||
        m_http->Init(host, port, pattern != nullptr && pattern[0] != '\0' ? pattern : nullptr) !=
            0) {
        KXWLogPrint(kLogModule, kLogLevel, "CSClientA(0x%p): HTTPReader init error on %s\n",
                    static_cast<void*>(this), forLog(url).c_str());
        return -1;
    }
    // The client is shared by successive Opens, so headers are set afresh each time; a request for
    // a whole file must not inherit the Range of an earlier piece.
    m_http->ClearHeaders(0);
    m_http->SetHeader(KXHTTP_CONNECTION, "keep-alive");
    // HTTP range ends are inclusive, hence the -1: offset 100 with length 50 asks for
    // bytes=100-149. Length 0 leaves the end open, as in bytes=100-, and offset 0 with length 0
    // sends no Range at all, which asks for the whole file.
    if (offset > 0 || (offset == 0 && length > 0)) {
        char range[64];
        int n = std::snprintf(range, sizeof(range), "bytes=%lld-", static_cast<long long>(offset));
        if (length > 0) {
            std::snprintf(range + n, sizeof(range) - n, "%lld",
                          static_cast<long long>(offset + length - 1));
        }
        m_http->SetHeader(KXHTTP_RANGE, range);
    }
    // An HTTP request needs at least "/" as its path, which a URL of only a host lacks.
    if (m_http->SetRequest(KXHTTP_METHOD_GET, path[0] != '\0' ? path : "/", nullptr, 0) != 0) {
        KXWLogPrint(kLogModule, kLogLevel, "CSClientA(0x%p): HTTPReader send request error on %s\n",
                    static_cast<void*>(this), forLog(url).c_str());
        return -1;
    }
    // Recorded only once the request is set, so after a failed Open the getters still report the
    // previous range.
    m_offset = offset;
    m_length = length;
    return 0;
}

int ZorvaCloudStorageHTTPReader::Read(char* buffer, int capacity, int* bytes) {
    if (bytes != nullptr) {
        *bytes = 0;
    }
    // No space is not an error: the caller can drain its buffer and call again without losing the
    // transfer.
    if (buffer == nullptr || capacity <= 0) {
        return kInProgress;
    }
    if (!m_http) {
        return -1;
    }
    int received = 0;
    // The byte count is handed over before the result is judged, so data that arrived in the same
    // step as a failure or a timeout still reaches the caller.
    const int rc = m_http->Execute(buffer, capacity, &received);
    if (bytes != nullptr) {
        *bytes = received;
    }
    // Updated only when the peer is known, so the last known address stays available for error
    // reports.
    if (m_http->HasResponseHeader()) {
        char peer[KXHTTP_PEER_TEXT_SIZE] = {};
        if (m_http->GetPeerAddress(peer) == 0) {
            std::snprintf(m_mediaServer, sizeof(m_mediaServer), "%s", peer);
        }
    }
    if (rc >= 0) {
        return 0;
    }
    // The client's codes are not the reader's: its -3 means still running and becomes -18, while
    // its -2 becomes the reader's -3, a timeout.
    if (rc == -3) {
        return kInProgress;
    }
    if (rc == -2) {
        return -3;
    }
    // What remains is a failure. It is reported by HTTP status if a response header arrived,
    // otherwise as -1.
    int status = 0;
    if (!m_http->HasResponseHeader() || m_http->GetStatusCode(&status) != 0 || status <= 0) {
        return -1;
    }
    return mapStatus(status);
}

int ZorvaCloudStorageHTTPReader::WaitResponse(int requestId, int* serverCode) {
    if (requestId < 0 || m_delegate == nullptr) {
        return -1;
    }
    KXWMsg msg{};
    // A wait result of -2 means no answer yet and becomes -18, so the caller polls again. Other
    // non-zero results are returned as they are, and serverCode is then not written.
    const int waited = ZorvaUtils::Wait(requestId, 0, &msg, m_delegate->GetCommQueue());
    if (waited == -2) {
        return kInProgress;
    }
    if (waited != 0) {
        return waited;
    }
    const int result = ZorvaUtils::MapCommError(msg.iParam0);
    if (serverCode != nullptr) {
        *serverCode = msg.iParam1;
    }
    KXWCOMMHLZORVACLOUD* cloud = m_delegate->GetZorvaCloudComm();
    if (cloud != nullptr) {
        char address[KXWCOMM_PEER_IP_SIZE] = {};
        // Happens at most once per reader. RequestDecryptKey moves the mark from 0 to 1, the next
        // answered request stores its server here and sets -1, and nothing resets it. A later Read
        // replaces the address once it knows its peer.
        if (m_firstReply == 1) {
            cloud->GetSuccessMessage(requestId, nullptr, address);
            std::snprintf(m_mediaServer, sizeof(m_mediaServer), "%s", address);
            m_firstReply = -1;
        }
        cloud->GetSuccessMessage(requestId, nullptr, address);
        std::snprintf(m_indexServer, sizeof(m_indexServer), "%s", address);
    }
    // A non-zero server code takes precedence over the mapped result, so -10 tells the caller to
    // look at serverCode.
    return msg.iParam1 != 0 ? -10 : result;
}

int ZorvaCloudStorageHTTPReader::RequestIndexPage(const char* deviceId, int64_t time, int32_t start,
                                                  int32_t startTimestamp, int32_t limit) {
    // Forgets the previous page's count before anything can fail, so GetIndexAt counts the new
    // reply instead of using the old length.
    m_indexCount = -1;
    if (m_delegate == nullptr) {
        return -1;
    }
    KXWMsgQueue* queue = m_delegate->GetCommQueue();
    int id = -1;
    if (m_alarmMode) {
        KXWCOMMHLZORVACLOUD* cloud = m_delegate->GetZorvaCloudComm();
        id = cloud != nullptr ? cloud->GetAlarmIndexesByPage(deviceId, time, start, startTimestamp,
                                                             kAlarmMaxOffset, limit, queue)
                              : -1;
    } else {
        KXWCOMMHLZORVA* platform = m_delegate->GetPlatformComm();
        id = platform != nullptr ? platform->GetEventIndexesByPage(deviceId, time, start,
                                                                   startTimestamp, limit, queue)
                                 : -1;
    }
    // A missing client leaves the id at -1 and so ends in the same error path as a refused
    // request.
    if (id < 0) {
        KXWLogPrint(kLogModule, kLogLevel, "CSClientA(0x%p): HTTPReader index get error %d\n",
                    static_cast<void*>(this), id);
        return -1;
    }
    m_pageSize = limit;
    return id;
}

int ZorvaCloudStorageHTTPReader::GetIndexAt(int requestId, int i,
                                            KXWCloudStorageEventIndex_s* index) {
    if (m_delegate == nullptr || index == nullptr) {
        return kUnreadableReply;
    }
    KXWCOMMHLZORVA* platform = m_delegate->GetPlatformComm();
    KXWCOMMHLZORVACLOUD* cloud = m_delegate->GetZorvaCloudComm();
    // Picks the client that made the request, seen through the common base. The null check on it
    // therefore also covers the client used for parsing below, as both follow m_alarmMode.
    KXWCOMMHL* counter = m_alarmMode ? static_cast<KXWCOMMHL*>(cloud) : platform;
    if (counter == nullptr) {
        return kUnreadableReply;
    }
    // Counted once per page and then reused. The cached count is not tied to requestId, so finish
    // reading one page before requesting the next.
    if (m_indexCount < 0) {
        m_indexCount = counter->GetArrayCount("urls", requestId, eventMethod(m_alarmMode));
    }
    // This is how a caller's loop ends: with 2 entries, i = 0 and 1 give -18 and i = 2 gives 0,
    // with `index` left untouched.
    if (i < 0 || i >= m_indexCount) {
        return 0;
    }
    std::memset(index, 0, sizeof(*index));
    const int rc = m_alarmMode ? cloud->OnGetAlarmIndexesList(index, i, requestId)
                               : platform->OnGetEventIndexesByPage(index, i, requestId);
    return rc != 0 ? kUnreadableReply : kInProgress;
}

// Goes to the cloud client in both modes, even though event pages are requested from the platform
// client, so it needs that client to exist.
int ZorvaCloudStorageHTTPReader::GetNextIndex(int requestId, int32_t* next) {
    KXWCOMMHLZORVACLOUD* cloud = m_delegate != nullptr ? m_delegate->GetZorvaCloudComm() : nullptr;
    if (cloud == nullptr) {
        return -1;
    }
    // The hosted client's "nextIndex" reader, not the base's segment reader of the same name.
    return cloud->KXWCOMMHLZORVACLOUD::OnGetEventIndexesByPage(next, requestId);
}

// Page information exists only for alarm pages; event mode gives the same -1 as the base class
// default.
int ZorvaCloudStorageHTTPReader::GetPageInfo(int requestId, KXWCloudStorageEvent_s* event) {
    if (!m_alarmMode) {
        return -1;
    }
    KXWCOMMHLZORVACLOUD* cloud = m_delegate != nullptr ? m_delegate->GetZorvaCloudComm() : nullptr;
    return cloud != nullptr ? cloud->OnGetAlarmIndexesByPage(event, requestId) : -1;
}

int ZorvaCloudStorageHTTPReader::RequestDecryptKey(const char* keyId) {
    // Only the first key request sets the mark. Once WaitResponse has turned it to -1, later
    // requests leave it alone.
    if (m_firstReply == 0) {
        m_firstReply = 1;
    }
    KXWCOMMHLZORVA* platform = m_delegate != nullptr ? m_delegate->GetPlatformComm() : nullptr;
    if (platform == nullptr) {
        return -1;
    }
    const int id = platform->GetDecryptKey(keyId, m_delegate->GetCommQueue());
    // Any negative id is reduced to -1, which WaitResponse rejects at once.
    return id < 0 ? -1 : id;
}

// Takes the id that RequestDecryptKey returned. Without a platform client it gives -1 and leaves
// `key` untouched.
int ZorvaCloudStorageHTTPReader::ParseDecryptKey(int requestId, KXWCloudStorageMediaKey_s* key) {
    KXWCOMMHLZORVA* platform = m_delegate != nullptr ? m_delegate->GetPlatformComm() : nullptr;
    return platform != nullptr ? platform->OnGetDecryptKey(key, requestId) : -1;
}
