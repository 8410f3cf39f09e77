#include "core/download/zorvadownloadanyfiletask.h"

#include <cinttypes>
#include <cstring>
#include <new>

#include "comm/server/kxwcommhlzorva.h"
#include "core/app/zorvaappcontextinternal.h"
#include "player/codec/kxplayercodec.h"
#include "player/io/kxplayerdatasourcefile.h"
#include "player/kxthumbnailgenerator.h"
#include "records/zorvaresultmessage.h"
#include "records/zorvautils.h"
#include "util/base/kxwlog.h"
#include "util/crypto/kxwhex.h"
#include "util/net/kxhttpclient.h"
#include "util/net/kxwnetutil.h"
#include "util/store/kxwdir.h"

namespace {

constexpr int kHostBytes = 256;
constexpr int kPathBytes = 1024;
constexpr int kPollsForKey = 10;
constexpr int kKeyHexDigits = 32;
constexpr int kKeyCommQueue = 1;  // the internal comm queue
// Receives of a plain body in one step while each fills the step buffer (4 MiB at most).
constexpr int kReceivesPerStep = 16;
// The steps after the body: the picture is started, then awaited.
constexpr int32_t kPictureStep = 6;

template <size_t N>
void copyField(char (&out)[N], const char (&in)[N]) {
    std::memcpy(out, in, N);
    out[N - 1] = '\0';
}

// 16 bytes from the hex text of a key or IV (at most 32 digits are read).
void hexKey(const char* text, char* out) {
    const int length = static_cast<int>(strnlen(text, kKeyHexDigits));
    std::memset(out, 0, 17);
    KXWHexDecode(text, length - (length & 1), out);
}

}  // namespace

KXDOWNLOADTASKINFO* ZorvaDownloadAnyFileTaskInfo::Copy(const KXDOWNLOADTASKINFO* source) {
    if (const auto* own = dynamic_cast<const ZorvaDownloadAnyFileTaskInfo*>(source)) {
        if (own != this) {
            copyField(accept, own->accept);
            copyField(certPattern, own->certPattern);
            copyField(cookie, own->cookie);
            useCache = own->useCache;
            convertToPicture = own->convertToPicture;
        }
    }
    return KXDOWNLOADTASKINFO::Copy(source);
}

ZorvaDownloadAnyFileTask::ZorvaDownloadAnyFileTask(ZorvaAppContextInternal* context,
                                                   const ZorvaDownloadAnyFileTaskInfo* info,
                                                   KXWMsgQueue* notifyQueue, KXFileList* cache)
    : KXDOWNLOADTASK(notifyQueue, cache), m_context(context) {
    auto* own = new ZorvaDownloadAnyFileTaskInfo();
    own->Copy(info);
    SetInfo(own);
    m_autoRemove = 1;
    m_useCache = own->useCache;
}

ZorvaDownloadAnyFileTask::~ZorvaDownloadAnyFileTask() {
    endPicture();
    closeFile();
}

void ZorvaDownloadAnyFileTask::closeFile() {
    if (m_file != nullptr) {
        std::fclose(m_file);
        m_file = nullptr;
    }
}

void ZorvaDownloadAnyFileTask::SetError(int32_t code) {
    KXDOWNLOADTASKINFO* info = GetInfo();
    if (info == nullptr) {
        return;
    }
    if (m_context == nullptr ||
        m_context->SetDownloadResult(&info->errorCode, &info->errorTextId, code) != 0) {
        info->errorCode = ZorvaUtils::MapDeviceError(code);
    }
}

void ZorvaDownloadAnyFileTask::GetCacheKey(char* buffer) {
    if (buffer == nullptr) {
        return;
    }
    const char* url = GetKey();
    char name[ZORVA_CACHE_NAME_SIZE] = {};
    const int made = m_context != nullptr ? m_context->MakeDownloadAnyFileName(url, name)
                     : std::snprintf(name, sizeof(name), "download_any_file_%.*s", 400, url) > 0
                         ? 0
                         : -1;
    // A URL too long for the prefixed name is its own key: a cut name could be shared by
    // different URLs.
    const char* key = made == 0 && std::strlen(name) < KXDOWNLOAD_TEXT_SIZE ? name : url;
    const size_t n = strnlen(key, KXDOWNLOAD_TEXT_SIZE - 1);
    std::memcpy(buffer, key, n);
    buffer[n] = '\0';
}

int ZorvaDownloadAnyFileTask::openRequest(const char* tempPath) {
    const auto* info = static_cast<const ZorvaDownloadAnyFileTaskInfo*>(GetInfo());
    const char* url = info->key;
    const bool tls = std::strstr(url, "https://") != nullptr;
    m_client.reset(tls ? new (std::nothrow) KX_HTTPSCLIENT() : new (std::nothrow) KX_HTTPCLIENT());
    char host[kHostBytes] = {};
    char path[kPathBytes] = {};
    int port = tls ? 443 : 80;
    if (!m_client || KXWParseHttpUrl(host, sizeof(host), &port, path, sizeof(path), url) != 0 ||
        m_client->Init(host, port, info->certPattern[0] != '\0' ? info->certPattern : nullptr) !=
            0) {
        return -9;
    }
    m_step.reset(new (std::nothrow) char[kStepBytes]);
    if (!m_step) {
        return -9;
    }
    // A file that cannot be written would lose the body while reporting it finished.
    m_file = std::fopen(tempPath, "wb+");
    if (m_file == nullptr) {
        return -9;
    }
    // The body arrives in whole step buffers: each goes to the file in one write, without a
    // copy through the stream's own small buffer.
    std::setvbuf(m_file, nullptr, _IONBF, 0);
    m_client->ClearHeaders(1);
    if (info->accept[0] != '\0') {
        m_client->SetHeader(KXHTTP_ACCEPT, info->accept);
    }
    if (info->cookie[0] != '\0') {
        m_client->SetHeader(KXHTTP_COOKIE, info->cookie);
    }
    // A 3xx comes back to us like any answer and fails the job: a file is fetched from where
    // it was asked for.
    m_client->SetNoRedirect(1);
    m_client->SetConnectTimeout(5000);
    m_client->SetSendTimeout(5000);
    m_client->SetRecvTimeout(10000, 20000);
    if (m_client->SetRequest(KXHTTP_METHOD_GET, path[0] != '\0' ? path : "/", nullptr, 0) != 0) {
        return -9;
    }
    m_stepNo = 1;
    return 1;
}

// The response head, once: a 2xx, its total size, and whether the body is encrypted.
int ZorvaDownloadAnyFileTask::readHead() {
    m_headersParsed = 1;
    int status = 0;
    if (m_client->GetStatusCode(&status) != 0 || status < 200 || status > 299) {
        return -9;
    }
    int64_t start = 0;
    int64_t end = 0;
    int64_t total = 0;
    char value[KXHTTP_HEADER_VALUE_SIZE] = {};
    if (m_client->GetResponseRange(&start, &end, &total) == 0) {
        m_totalSize = total;
    } else {
        long long length = 0;
        if (m_client->GetResponseHeader(KXHTTP_CONTENT_LENGTH, value) != 0 ||
            std::sscanf(value, "%lld", &length) != 1) {
            return -9;
        }
        m_totalSize = length;
    }
    if (m_client->GetResponseHeader(KXHTTP_SECRET_KEY_ID, m_keyId) == 0 && m_keyId[0] != '\0') {
        m_encrypted = true;
        return askKey();
    }
    return 0;
}

// The key of an encrypted file comes from the platform's key service, as for cloud snapshots.
int ZorvaDownloadAnyFileTask::askKey() {
    KXWCOMMHLZORVA* comm = m_context != nullptr ? m_context->GetPlatformComm() : nullptr;
    KXWMsgQueue* queue = m_context != nullptr ? m_context->GetCommQueue(kKeyCommQueue) : nullptr;
    m_keyRequestId = comm != nullptr && queue != nullptr ? comm->GetDecryptKey(m_keyId, queue) : -1;
    if (m_keyRequestId < 0) {
        KXWLogPrint(ZORVA_LOG_MODULE, 2, "ZorvaDownloadAnyFileTask:: key request failed %d\n",
                    m_keyRequestId);
    }
    return 0;
}

int ZorvaDownloadAnyFileTask::readKey() {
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
    if (read < 0 && m_key.szDecryptKey[0] != '\0') {
        return read;
    }
    if (m_key.szDecryptKey[0] == '\0') {
        // Nothing to decrypt with: the job ends without a file.
        closeFile();
        std::remove(m_tempPath);
        return 0;
    }
    hexKey(m_key.szDecryptKey, m_aes.key);
    hexKey(m_key.szIv, m_aes.IV);
    m_aes.mode = 1;
    m_aes.padding = 0;
    m_haveKey = true;
    m_stepNo = 4;
    return 1;
}

int ZorvaDownloadAnyFileTask::takeBody(const char* data, int32_t length) {
    if (length <= 0) {
        return 0;
    }
    m_received += length;
    if (m_encrypted) {
        // The body is decrypted in one piece: it must fit the ring.
        if (m_cipher.size() + static_cast<size_t>(length) > static_cast<size_t>(kRingBytes)) {
            return -9;
        }
        m_cipher.insert(m_cipher.end(), data, data + length);
        return 0;
    }
    return std::fwrite(data, 1, static_cast<size_t>(length), m_file) == static_cast<size_t>(length)
               ? 0
               : -9;
}

int ZorvaDownloadAnyFileTask::finish() {
    if (m_encrypted) {
        std::vector<uint8_t> plain(m_cipher.size() + 16);
        const int n = m_cipher.empty()
                          ? -1
                          : AES_evp_decrypt(&m_aes, m_cipher.data(),
                                            static_cast<int>(m_cipher.size()), plain.data());
        if (n <= 0) {
            closeFile();
            return -10;
        }
        if (std::fwrite(plain.data(), 1, static_cast<size_t>(n), m_file) !=
            static_cast<size_t>(n)) {
            closeFile();
            return -9;
        }
    }
    const bool flushed = std::fflush(m_file) == 0;
    closeFile();
    if (!flushed) {
        return -9;
    }
    const auto* info = static_cast<const ZorvaDownloadAnyFileTaskInfo*>(GetInfo());
    if (info->convertToPicture != 0) {
        m_stepNo = kPictureStep;
        return 1;
    }
    return 0;
}

int ZorvaDownloadAnyFileTask::startPicture(const char* tempPath) {
    const int n = std::snprintf(m_picturePath, sizeof(m_picturePath), "%s_temp", tempPath);
    if (n <= 0 || n >= static_cast<int>(sizeof(m_picturePath))) {
        return -9;
    }
    auto* source = new (std::nothrow) KXPlayerDataSourceFile(tempPath, kKXMediaEs);
    m_generator.reset(new (std::nothrow) KXThumbnailGenerator());
    if (source == nullptr || !m_generator) {
        delete source;
        m_generator.reset();
        return -9;
    }
    // The body is read as one raw H.265 elementary stream.
    source->videoCodec = KX_PLAYER_CODEC_H265;
    m_generator->GenerateFromSource(source, m_picturePath);
    m_stepNo = kPictureStep + 1;
    return 1;
}

int ZorvaDownloadAnyFileTask::takePicture(const char* tempPath) {
    if (!m_generator || m_generator->IsReady() == 0) {
        return m_generator ? 1 : -9;
    }
    const int32_t result = m_generator->GetSnapshotResult(-1);
    endPicture();
    if (result >= 0 && KXWPathExists(m_picturePath) && std::remove(tempPath) == 0 &&
        std::rename(m_picturePath, tempPath) == 0) {
        return 0;
    }
    std::remove(m_picturePath);
    return -9;
}

void ZorvaDownloadAnyFileTask::endPicture() {
    if (m_generator) {
        m_generator->KXPlayerCondThread::Stop();
        m_generator->Join();
        m_generator.reset();
    }
}

int ZorvaDownloadAnyFileTask::Download(char* tempPath) {
    if (tempPath == nullptr) {
        return -9;
    }
    switch (m_stepNo) {
        case 0: {
            const int opened = openRequest(tempPath);
            if (opened != 1) {
                return opened;
            }
            // The request goes out in the step that made it: the connection opens a pass
            // earlier, and the answer may already be on its way by the next one.
        }
            [[fallthrough]];
        case 1:
        case 4: {
            for (int receives = 1;; ++receives) {
                int length = 0;
                const int rc = m_client->Execute(m_step.get(), kStepBytes, &length);
                if (rc != 0 && rc != -3) {
                    closeFile();
                    return -9;
                }
                if (m_headersParsed == 0 && m_client->HasResponseHeader() != 0) {
                    const int head = readHead();
                    if (head != 0) {
                        closeFile();
                        return head;
                    }
                }
                if (takeBody(m_step.get(), length) != 0) {
                    closeFile();
                    return -9;
                }
                if (rc == -3) {
                    // Once the head is here, an encrypted file waits for its key (steps 2 and 3)
                    // while the client holds the rest of the body; a plain one goes on receiving
                    // (step 4) at once, where step 2 would have sent it a pass later.
                    if (m_stepNo == 1 && m_headersParsed != 0) {
                        m_stepNo = m_keyId[0] != '\0' ? 2 : 4;
                    }
                    // A full buffer says the socket holds more: a plain body goes on receiving in
                    // this pass, each receive still one that does not wait, so that a fast link is
                    // not held to one buffer per pass of the downloader.
                    if (m_stepNo == 4 && length == kStepBytes && receives < kReceivesPerStep) {
                        continue;
                    }
                    return 1;
                }
                if (m_headersParsed == 0) {
                    closeFile();
                    return -9;
                }
                if (m_encrypted && !m_haveKey) {
                    m_stepNo = 5;  // the whole body is here; only the key is missing
                    return 1;
                }
                return finish();
            }
        }
        case 2:
            m_stepNo = m_keyId[0] != '\0' ? 3 : 4;
            return 1;
        case 3:
            return readKey();
        case 5: {
            const int rc = readKey();
            if (rc == 1 && m_stepNo == 4) {
                return finish();
            }
            return rc;
        }
        case kPictureStep:
            return startPicture(tempPath);
        case kPictureStep + 1:
            return takePicture(tempPath);
        default:
            return 1;
    }
}

KXDOWNLOADTASK* ZorvaDownloadAnyFileTaskProvider::GenerateDownloadTask(KXDOWNLOADTASKINFO* info) {
    const auto* own = dynamic_cast<const ZorvaDownloadAnyFileTaskInfo*>(info);
    if (own == nullptr) {
        return nullptr;
    }
    return new (std::nothrow) ZorvaDownloadAnyFileTask(m_context, own, m_notifyQueue, m_cache);
}
