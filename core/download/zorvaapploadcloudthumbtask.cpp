/*
 * Fetches one cloud snapshot picture over HTTP in small steps: a call to Download runs one step
 * and returns 1 while more remain, 0 at the end or another code on failure. A HEAD request comes
 * first and may redirect the task or name a decryption key, which is then requested and awaited on
 * a comm queue. The GET that follows collects the body in m_ring, and finish decrypts it if needed
 * and writes the temporary file. m_stepNo, m_workingUrl, m_keyId and m_aes carry the state from
 * step to step.
 */
#include "core/download/zorvaapploadcloudthumbtask.h"

#include <cinttypes>
#include <cstring>
#include <new>

#include "comm/server/kxwcommhlzorva.h"
#include "core/app/zorvaappcontextinternal.h"
#include "records/zorvaresultmessage.h"
#include "records/zorvautils.h"
#include "util/base/kxwlog.h"
#include "util/crypto/kxwhex.h"
#include "util/net/kxhttpclient.h"
#include "util/net/kxwnetutil.h"

namespace {

constexpr int kHostBytes = 256;
constexpr int kPathBytes = 1024;
constexpr int kPollsForKey = 10;
constexpr int kKeyHexDigits = 32;
constexpr int kKeyCommQueue = 1;  // the internal comm queue
// Response header slots of the snapshot exchange.
constexpr int kSupportEncryption = 39;  // "X-Support-Encryption"
constexpr int kSecretKeyId = 40;        // "X-Secret-Key-Id"
constexpr int kSupportRedirect = 41;    // "X-Support-Redirect"

void copyText(char* out, size_t size, const char* text) {
    const size_t n = text != nullptr ? strnlen(text, size - 1) : 0;
    std::memcpy(out, text != nullptr ? text : "", n);
    out[n] = '\0';
}

// Turns up to 32 hex digits into up to 16 bytes. The first 17 bytes of out are zeroed, so the
// buffer must be at least that large. An odd last digit is dropped: 31 digits decode as 30, giving
// 15 bytes.
void hexKey(const char* text, char* out) {
    const int length = static_cast<int>(strnlen(text, kKeyHexDigits));
    std::memset(out, 0, 17);
    KXWHexDecode(text, length - (length & 1), out);
}

}  // namespace

KXDOWNLOADTASKINFO* ZorvaAppCloudThumbDownloadTaskInfo::Copy(const KXDOWNLOADTASKINFO* source) {
    // These fields are copied only from an info of this same type; for another type they keep
    // their values and the base class does the rest.
    if (const auto* own = dynamic_cast<const ZorvaAppCloudThumbDownloadTaskInfo*>(source)) {
        if (own != this) {
            std::memcpy(deviceId, own->deviceId, sizeof(deviceId));
            deviceId[sizeof(deviceId) - 1] = '\0';
            eventStartTime = own->eventStartTime;
            pictureFlag = own->pictureFlag;
            spare = own->spare;
        }
    }
    return KXDOWNLOADTASKINFO::Copy(source);
}

ZorvaAppLoadCloudThumbTask::ZorvaAppLoadCloudThumbTask(
    ZorvaAppContextInternal* context, const ZorvaAppCloudThumbDownloadTaskInfo* info,
    KXWMsgQueue* notifyQueue, KXFileList* cache)
    : KXDOWNLOADTASK(notifyQueue, cache), m_context(context) {
    // Other methods cast GetInfo statically to this type, so the object set here has to be one.
    auto* own = new ZorvaAppCloudThumbDownloadTaskInfo();
    own->Copy(info);
    SetInfo(own);
    m_autoRemove = 1;
    m_useCache = 1;
    m_step.resize(kStepBytes);
    // The GET uses this URL, which stays the info's own unless the HEAD brings a Location.
    copyText(m_workingUrl, sizeof(m_workingUrl), own->key);
    ZorvaCloudSnapshotFlags_s flags{};
    if (m_context != nullptr &&
        m_context->FindCachedCloudSnapshotName(own->deviceId, own->eventStartTime, m_cachedName,
                                               &flags) == 0) {
        // With a cached name found there is nothing to fetch: step 6 makes Download return 0 at
        // once.
        m_stepNo = 6;
        own->skipCache = 1;
        m_checkDiskSpace = 0;
    } else {
        m_stepNo = 0;
        m_checkDiskSpace = 1;
    }
}

ZorvaAppLoadCloudThumbTask::~ZorvaAppLoadCloudThumbTask() {
    closeFile();
}

void ZorvaAppLoadCloudThumbTask::closeFile() {
    if (m_file != nullptr) {
        std::fclose(m_file);
        m_file = nullptr;
    }
}

void ZorvaAppLoadCloudThumbTask::SetError(int32_t code) {
    KXDOWNLOADTASKINFO* info = GetInfo();
    if (info == nullptr) {
        return;
    }
    // SetDownloadResult is handed both the code and the text id; the fallback sets the code alone.
    if (m_context == nullptr ||
        m_context->SetDownloadResult(&info->errorCode, &info->errorTextId, code) != 0) {
        info->errorCode = ZorvaUtils::MapDeviceError(code);
    }
}

void ZorvaAppLoadCloudThumbTask::GetCacheKey(char* buffer) {
    if (buffer == nullptr) {
        return;
    }
    const auto* info = static_cast<const ZorvaAppCloudThumbDownloadTaskInfo*>(GetInfo());
    const ZorvaCloudSnapshotFlags_s none{};
    char name[ZORVA_CACHE_NAME_SIZE] = {};
    if (m_context == nullptr ||
        m_context->MakeCloudSnapshotName(info->deviceId, info->eventStartTime, name, &none) != 0) {
        // Without a name the picture is cached under its URL rather than under a shared key.
        copyText(buffer, KXDOWNLOAD_TEXT_SIZE, info->key);
        return;
    }
    copyText(buffer, KXDOWNLOAD_TEXT_SIZE, name);
}

int ZorvaAppLoadCloudThumbTask::Cancel() {
    m_command = KXDOWNLOAD_CMD_REMOVE;
    m_autoRemove = 1;
    return 0;
}

// Prepares either exchange on a fresh client: the HEAD goes to the info's URL, the GET to
// m_workingUrl. stepHead or stepGet then drives it with Execute.
int ZorvaAppLoadCloudThumbTask::openRequest(const char* tempPath, bool get) {
    const auto* info = static_cast<const ZorvaAppCloudThumbDownloadTaskInfo*>(GetInfo());
    const char* url = get ? m_workingUrl : info->key;
    const bool tls = std::strstr(url, "https://") != nullptr;
    m_client.reset(tls ? new (std::nothrow) KX_HTTPSCLIENT() : new (std::nothrow) KX_HTTPCLIENT());
    char host[kHostBytes] = {};
    char path[kPathBytes] = {};
    int port = tls ? 443 : 80;
    if (!m_client || KXWParseHttpUrl(host, sizeof(host), &port, path, sizeof(path), url) != 0 ||
        m_client->Init(host, port, nullptr) != 0) {
        return -9;
    }
    if (get) {
        m_file = std::fopen(tempPath, "wb+");
        if (m_file == nullptr) {
            return -9;
        }
    }
    m_client->ClearHeaders(1);
    // After a redirect the GET goes to the Location address without these headers. The HEAD does
    // get them, since only its own reply can set m_redirected.
    if (m_redirected == 0) {
        m_client->SetHeader(KXHTTP_ACCEPT, info->pictureFlag != 0 ? "image/jpeg" : "video/mp2t");
        m_client->SetHeader(kSupportEncryption, "true");
        if (!get) {
            m_client->SetHeader(kSupportRedirect, "true");
        }
    }
    // The HEAD's 3xx is ours to read (its Location is where the picture lies); the client
    // must not follow it by itself.
    m_client->SetNoRedirect(1);
    m_client->SetConnectTimeout(5000);
    m_client->SetSendTimeout(5000);
    m_client->SetRecvTimeout(10000, 20000);
    // The HEAD has left this flag set; the GET must have its own response headers examined.
    m_headersParsed = 0;
    if (m_client->SetRequest(get ? KXHTTP_METHOD_GET : KXHTTP_METHOD_HEAD,
                             path[0] != '\0' ? path : "/", nullptr, 0) != 0) {
        return -9;
    }
    m_stepNo = get ? 4 : 1;
    return 1;
}

int ZorvaAppLoadCloudThumbTask::stepHead() {
    const int rc = m_client->Execute();
    if (m_headersParsed == 0 && m_client->HasResponseHeader() != 0) {
        m_headersParsed = 1;
        int status = 0;
        m_client->GetStatusCode(&status);
        if (status >= 300 && status <= 399) {
            char location[KXHTTP_HEADER_VALUE_SIZE] = {};
            if (m_client->GetResponseHeader(KXHTTP_LOCATION, location) == 0 &&
                location[0] != '\0') {
                copyText(m_workingUrl, sizeof(m_workingUrl), location);
                m_redirected = 1;
            }
        } else if (status < 200 || status > 299) {
            return -9;
        }
        // Read for 2xx and 3xx replies alike; if m_keyId stays empty, step 2 goes straight to the
        // GET.
        m_client->GetResponseHeader(kSecretKeyId, m_keyId);
    }
    if (rc == 0) {
        m_stepNo = 2;
        return 1;
    }
    // -3 counts as unfinished: the step stays the same and the next call goes on with it.
    return rc == -3 ? 1 : -9;
}

// A request that could not be made is not reported here: the id becomes -1, and readKey returns -1
// on the next call.
int ZorvaAppLoadCloudThumbTask::askKey() {
    KXWCOMMHLZORVA* comm = m_context != nullptr ? m_context->GetPlatformComm() : nullptr;
    KXWMsgQueue* queue = m_context != nullptr ? m_context->GetCommQueue(kKeyCommQueue) : nullptr;
    m_keyRequestId = comm != nullptr && queue != nullptr ? comm->GetDecryptKey(m_keyId, queue) : -1;
    return 1;
}

// The reply is read on the comm that sent the request: the platform comm, which is the private
// server's after a private sign-in.
int ZorvaAppLoadCloudThumbTask::readKey() {
    // This test also guards the uses of m_context below, because askKey yields an id of 0 or more
    // only when it had a context and a queue.
    if (m_keyRequestId < 0) {
        return -1;
    }
    ZorvaResultMessage reply{};
    int peer = 0;
    const int rc = ZorvaUtils::WaitResult(&peer, m_keyRequestId, kPollsForKey, &reply.msg,
                                          m_context->GetCommQueue(kKeyCommQueue));
    if (rc == -2) {
        return 1;
    }
    if (rc != 0) {
        return rc;
    }
    KXWCOMMHLZORVA* comm = m_context->GetPlatformComm();
    const int read = comm != nullptr ? comm->OnGetDecryptKey(&m_key, m_keyRequestId) : -1;
    if (m_key.szDecryptKey[0] == '\0') {
        return 0;  // a reply without a key: finished without a picture
    }
    if (read != 0) {
        return read;
    }
    hexKey(m_key.szDecryptKey, m_aes.key);
    hexKey(m_key.szIv, m_aes.IV);
    m_aes.mode = 1;
    m_aes.padding = 0;
    m_stepNo = 5;
    return 1;
}

// Adds one piece of the body per call. The bytes are stored before an unfinished transfer is told
// from a finished one, since the last call may bring data too.
int ZorvaAppLoadCloudThumbTask::stepGet() {
    int length = 0;
    const int rc = m_client->Execute(m_step.data(), kStepBytes, &length);
    if (rc != 0 && rc != -3) {
        closeFile();
        return -9;
    }
    if (m_headersParsed == 0 && m_client->HasResponseHeader() != 0) {
        m_headersParsed = 1;
        int status = 0;
        m_client->GetStatusCode(&status);
        char value[KXHTTP_HEADER_VALUE_SIZE] = {};
        // A reply without a readable Content-Length is refused, because that length bounds the
        // buffer and gives the progress its scale.
        long long contentLength = -1;
        // A 3xx here would be cached as the picture: only a 2xx brings one.
        if (status < 200 || status > 299 ||
            m_client->GetResponseHeader(KXHTTP_CONTENT_LENGTH, value) != 0 ||
            std::sscanf(value, "%lld", &contentLength) != 1 || contentLength < 0 ||
            contentLength > kMaxPictureBytes) {
            closeFile();
            return -9;
        }
        m_contentLength = contentLength;
        try {
            m_ring.reserve(static_cast<size_t>(contentLength) + 1);
        } catch (const std::bad_alloc&) {
            closeFile();
            return -9;
        }
    }
    if (length > 0) {
        // The body may not outgrow the announced length: with 1000 announced and 900 held, a piece
        // of 100 fits and one of 101 fails.
        if (m_headersParsed == 0 ||
            static_cast<int64_t>(m_ring.size()) + length > m_contentLength) {
            closeFile();
            return -9;
        }
        m_ring.insert(m_ring.end(), m_step.data(), m_step.data() + length);
        m_received += length;
        if (m_contentLength > 0) {
            // Multiplying first keeps the fraction: 250 of 1000 bytes gives 25000 / 1000, so 25.
            const int64_t percent = m_received * 100 / m_contentLength;
            NotifyProgress(static_cast<int32_t>(percent > 100 ? 100 : percent), 0);
        }
    }
    if (rc == -3) {
        return 1;
    }
    if (m_headersParsed == 0) {
        closeFile();
        return -9;
    }
    return finish();
}

// Decryption takes the whole body in one call, so the data has to stay in memory until here. An
// encrypted body that is empty or does not decrypt gives -10, while file errors give -9.
int ZorvaAppLoadCloudThumbTask::finish() {
    const uint8_t* data = m_ring.data();
    size_t size = m_ring.size();
    std::vector<uint8_t> plain;
    if (m_encrypted != 0) {
        plain.resize(m_ring.size() + 16);
        const int n = m_ring.empty()
                          ? -1
                          : AES_evp_decrypt(&m_aes, m_ring.data(), static_cast<int>(m_ring.size()),
                                            plain.data());
        if (n <= 0) {
            closeFile();
            return -10;
        }
        data = plain.data();
        size = static_cast<size_t>(n);
    }
    const bool written = size == 0 || std::fwrite(data, 1, size, m_file) == size;
    // fwrite may only have filled the stream's buffer, so a full disk can first show up in this
    // flush; closeFile ignores the result of fclose.
    const bool flushed = std::fflush(m_file) == 0;
    closeFile();
    if (!written || !flushed) {
        return -9;
    }
    // Set only once the picture is written; the other paths that end with 0 leave it as it was.
    GetInfo()->resultFlag = 1;
    return 0;
}

// The step numbers are not the running order: a plain picture goes through 0, 1, 2, 5, 4 and an
// encrypted one through 0, 1, 2, 3, 5, 4. Steps 1, 3 and 4 repeat while their exchange is
// unfinished.
int ZorvaAppLoadCloudThumbTask::Download(char* tempPath) {
    switch (m_stepNo) {
        case 0:
            return openRequest(tempPath, false);
        case 1:
            return stepHead();
        case 2:
            if (m_keyId[0] != '\0') {
                m_encrypted = 1;
                m_stepNo = 3;
                return askKey();
            }
            m_stepNo = 5;
            return 1;
        case 3:
            return readKey();
        case 4:
            return stepGet();
        case 5:
            return openRequest(tempPath, true);
        case 6:
            return 0;
        default:
            return 1;
    }
}

KXDOWNLOADTASK* ZorvaAppLoadCloudThumbTaskProvider::GenerateDownloadTask(KXDOWNLOADTASKINFO* info) {
    // The cast gives null for a null info as well as for one of another type, and neither produces
    // a task.
    const auto* own = dynamic_cast<const ZorvaAppCloudThumbDownloadTaskInfo*>(info);
    if (own == nullptr) {
        return nullptr;
    }
    return new (std::nothrow) ZorvaAppLoadCloudThumbTask(m_context, own, m_notifyQueue, m_cache);
}
