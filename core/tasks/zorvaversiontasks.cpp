#include "core/tasks/zorvaversiontasks.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "comm/cloud/kxwcloudrecords.h"
#include "comm/cloud/kxwcommhlcloud.h"
#include "core/app/zorvaappcontextinternal.h"
#include "core/app/zorvaerrormessagestash.h"
#include "core/app/zorvamessagetexts.h"
#include "core/tasks/zorvadownloaddigest.h"
#include "records/zorvaresultmessage.h"
#include "records/zorvautils.h"
#include "util/base/kxwclock.h"
#include "util/base/kxwlog.h"
#include "util/container/mbuffersys.h"
#include "util/net/kxhttpclient.h"
#include "util/net/kxwnetutil.h"

namespace {

template <size_t N>
void copyText(char (&out)[N], const char* text) {
    const size_t length = text != nullptr ? strnlen(text, N - 1) : 0;
    std::memcpy(out, text != nullptr ? text : "", length);
    out[length] = '\0';
}

// States of the download.
enum : int32_t {
    kDownloadStart = 0,
    kDownloadReceiving = 11,
    kDownloadChecking = 12,
    kDownloadFinishing = 13,
    kDownloadDone = -1,
};

constexpr int32_t kRingBytes = 8192;
// How long one executor pass may go on stepping while bytes keep arriving. Each step is
// non-blocking, so the pass ends at once when the socket is drained; the bound keeps a fast
// peer from holding the other tasks of the executor back for more than a few milliseconds.
constexpr int64_t kPassMicros = 8000;
// The temporary file's stream buffer: one write call per this many bytes instead of one or two
// per ring.
constexpr size_t kFileBufferBytes = 256 * 1024;
constexpr int kHostBytes = 256;
constexpr int kPathBytes = 512;

// A name that stays inside the folder it is joined to.
bool isPlainName(const char* name) {
    if (name[0] == '\0' || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
        return false;
    }
    for (const char* c = name; *c != '\0'; ++c) {
        const auto byte = static_cast<unsigned char>(*c);
        if (byte < 0x20 || byte == 0x7F || byte == '/' || byte == '\\') {
            return false;
        }
    }
    return true;
}

// "<folder>/<name><suffix>" into `out`; false when it does not fit.
template <size_t N>
bool joinPath(char (&out)[N], const char* folder, const char* name, const char* suffix) {
    const size_t length = std::strlen(folder);
    const char* separator = length > 0 && folder[length - 1] == '/' ? "" : "/";
    const int n = std::snprintf(out, N, "%s%s%s%s", folder, separator, name, suffix);
    return n >= 0 && static_cast<size_t>(n) < N;
}

int downloadText(int code) {
    switch (code) {
        case 0:
            return ZORVA_TEXT_DOWNLOAD_DONE;
        case ZORVA_DOWNLOAD_NETWORK:
        case ZORVA_EC_TIMEOUT:
            return ZORVA_TEXT_DOWNLOAD_NETWORK;
        case ZORVA_DOWNLOAD_DIGEST:
            return ZORVA_TEXT_DOWNLOAD_DIGEST;
        case ZORVA_DOWNLOAD_CANCELED:
            return ZORVA_TEXT_DOWNLOAD_CANCELED;
        default:
            return ZORVA_TEXT_DOWNLOAD_EXCEPTION;
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// ZorvaAppCheckAppVersionTask

ZorvaAppCheckAppVersionTask::ZorvaAppCheckAppVersionTask(uint32_t* requestId,
                                                         ZorvaAppContextInternal* context)
    : ZorvaSimpleBaseExecutorTask(requestId, context) {
    // The cloud-account service is not the signed-in management server: its codes say nothing
    // of the user's session.
    bSessionCheck = false;
}

void ZorvaAppCheckAppVersionTask::OnTaskStart() {
    if (pAppContext->GetCloudComm() == nullptr) {
        iError = ZORVA_EC_FAILED;
        iState = STATE_STOP;
    }
}

int32_t ZorvaAppCheckAppVersionTask::OnTaskSendCommand(int) {
    char platformVersion[sizeof(ZorvaAppIdentity::szOSVersion)] = {};
    if (ZorvaAppIdentity* identity = pAppContext->GetAppIdentity()) {
        copyText(platformVersion, identity->szOSVersion);
    }
    return pAppContext->GetCloudComm()->GetNewestAppVersionWithPlatform(
        szAppPackageName, iCurrentVersionCode, szPlatform, platformVersion, nullptr,
        pAppContext->GetCommQueue(1));
}

void ZorvaAppCheckAppVersionTask::OnTaskGetResponse(int) {
    if (iError == 0) {
        CloudAppVersion version{};
        const int rc =
            pAppContext->GetCloudComm()->OnGetNewestAppVersionWithPlatform(&version, iCommID);
        if (rc != 0) {
            iRval = rc;
            iError = ZORVA_EC_FAILED;
        } else {
            ZorvaNewestVersion* record = pAppContext->GetNewestVersionRecord();
            *record = ZorvaNewestVersion{};
            record->iVersionCode = version.iVersionCode;
            copyText(record->szVersionName, version.szVersionName);
            copyText(record->szVersionLog, version.szVersionLog);
            record->iUpgradeLevel = version.iUpgradeLevel;
            copyText(record->szAppUrl, version.szAppUrl);
            record->llSize = version.iSize;
            copyText(record->szMd5, version.szMd5);
        }
    }
    Finish(-1);
}

void ZorvaAppCheckAppVersionTask::OnTaskStop() {
    char text[ZORVA_RESULT_TEXT_SIZE] = {};
    if (iError == ZORVA_EC_PEER_ERROR && iRval == ZORVA_PEER_NO_SUCH_APP) {
        ZorvaGetMessageText(text, ZORVA_TEXT_VERSION_NEWEST);
    } else {
        pAppContext->FormatErrorText(text, iError, iRval, ZORVA_TEXT_VERSION_CHECKED,
                                     ZORVA_TEXT_VERSION_FAILED, ZORVA_TEXT_VERSION_NETWORK);
    }
    PostResult(text, ZORVA_RESULT_PLAIN, 0, -1, nullptr);
}

// ---------------------------------------------------------------------------------------------
// ZorvaNewestVersionDownloadTask

ZorvaNewestVersionDownloadTask::ZorvaNewestVersionDownloadTask(
    uint32_t* requestId, ZorvaAppContextInternal* context, const char* url,
    const char* targetFolder, const char* tempFolder, const char* md5)
    : ZorvaBaseExecutorTask(requestId, context) {
    copyText(szUrl, url);
    copyText(szMD5, md5);
    const char* slash = std::strrchr(szUrl, '/');
    copyText(szFileName, slash != nullptr ? slash + 1 : "");
    char seconds[32];
    std::snprintf(seconds, sizeof(seconds), "%lld.tmp", static_cast<long long>(std::time(nullptr)));
    if (!isPlainName(szFileName) || slash == nullptr ||
        !joinPath(szTargetPath, targetFolder != nullptr ? targetFolder : "", szFileName, "") ||
        !joinPath(szTempPath, tempFolder != nullptr ? tempFolder : "", szFileName, seconds)) {
        iError = ZORVA_DOWNLOAD_FILE;
        iState = kDownloadFinishing;
    } else if (szMD5[0] == '\0') {
        KXWLogPrint(ZORVA_LOG_MODULE, 2,
                    "ZorvaAppNewestVersionDownloadTask:: no digest, installer refused\n");
        iError = ZORVA_DOWNLOAD_DIGEST;
        iState = kDownloadFinishing;
    }
    pRecvBuffer.reset(new (std::nothrow) MBUFFERSYS());
    if (!pRecvBuffer || MBUFFERSYSBufferInit(nullptr, 0, 0, kRingBytes, pRecvBuffer.get()) != 0) {
        pRecvBuffer.reset();
        if (iState != kDownloadFinishing) {
            iError = ZORVA_EC_FAILED;
            iState = kDownloadFinishing;
        }
    }
}

ZorvaNewestVersionDownloadTask::~ZorvaNewestVersionDownloadTask() {
    pHttpClient.reset();
    closeFile();
    if (pRecvBuffer) {
        MBUFFERSYSBufferReset(1, pRecvBuffer.get());
    }
}

bool ZorvaNewestVersionDownloadTask::closeFile() {
    if (pFile == nullptr) {
        return true;
    }
    // fclose writes out what the stream still buffers: its result covers every byte.
    const bool closed = std::fclose(pFile) == 0;
    pFile = nullptr;
    return closed;
}

int ZorvaNewestVersionDownloadTask::Cancel() {
    iState = kDownloadFinishing;
    iError = ZORVA_DOWNLOAD_CANCELED;
    Execute();
    return 0;
}

int ZorvaNewestVersionDownloadTask::Execute() {
    switch (iState) {
        case kDownloadStart:
            start();
            return 0;
        case kDownloadReceiving: {
            // Steps follow one another within the pass while bytes keep arriving: at one ring
            // of 8 KB per executor pass (and its sleep) a large installer would crawl. Each step
            // is non-blocking and written out at once, so memory stays the ring's and the
            // digest's blocks.
            const int64_t started = KXWGetPerfTimeUs();
            for (;;) {
                const int64_t before = llReceived;
                receive();
                if (iState != kDownloadReceiving || llReceived == before ||
                    KXWGetPerfTimeUs() - started >= kPassMicros) {
                    break;
                }
            }
            return 0;
        }
        case kDownloadChecking:
            check();
            return 0;
        case kDownloadFinishing:
            return finish();
        default:
            return -1;
    }
}

void ZorvaNewestVersionDownloadTask::start() {
    const bool tls = std::strstr(szUrl, "https://") != nullptr;
    pHttpClient.reset(tls ? new (std::nothrow) KX_HTTPSCLIENT()
                          : new (std::nothrow) KX_HTTPCLIENT());
    char host[kHostBytes] = {};
    char path[kPathBytes] = {};
    int port = tls ? 443 : 80;
    // An HTTPS client verifies the chain and the host name against the process's trust store.
    if (!pHttpClient ||
        KXWParseHttpUrl(host, sizeof(host), &port, path, sizeof(path), szUrl) != 0 ||
        pHttpClient->Init(host, port, nullptr) != 0) {
        iError = ZORVA_DOWNLOAD_NETWORK;
        iState = kDownloadFinishing;
        return;
    }
    pFile = std::fopen(szTempPath, "wb+");
    if (pFile == nullptr) {
        KXWLogPrint(ZORVA_LOG_MODULE, 2,
                    "ZorvaAppNewestVersionDownloadTask:: temporary file cannot be made\n");
        iError = ZORVA_DOWNLOAD_FILE;
        iState = kDownloadFinishing;
        return;
    }
    // Without memory for it the stream keeps its own small buffer.
    fileBuffer_.reset(new (std::nothrow) char[kFileBufferBytes]);
    if (fileBuffer_) {
        std::setvbuf(pFile, fileBuffer_.get(), _IOFBF, kFileBufferBytes);
    }
    digest_.reset(new (std::nothrow) ZorvaDownloadDigest());
    if (!digest_) {
        iError = ZORVA_EC_FAILED;
        iState = kDownloadFinishing;
        return;
    }
    pHttpClient->ClearHeaders(0);
    pHttpClient->SetRecvTimeout(-1, 20000);
    if (pHttpClient->SetRequest(KXHTTP_METHOD_GET, path[0] != '\0' ? path : "/", nullptr, 0) != 0) {
        iError = ZORVA_DOWNLOAD_NETWORK;
        iState = kDownloadFinishing;
        return;
    }
    iState = kDownloadReceiving;
}

void ZorvaNewestVersionDownloadTask::receive() {
    if (!digest_->HasRoom(kRingBytes)) {
        // The digest thread is behind by its most blocks: the bytes wait in the socket until
        // it gives some back, without a step in this pass.
        return;
    }
    MBUFFERSYS* ring = pRecvBuffer.get();
    const int32_t room = MBUFFERSYSBufferContiguousFree(ring);
    if (room <= 0) {
        // Only a file that refused to take the ring's bytes leaves it full.
        if (!writeOut()) {
            iError = ZORVA_EC_FAILED;
            iState = kDownloadFinishing;
        }
        return;
    }
    int length = 0;
    const int rc = pHttpClient->Execute(reinterpret_cast<char*>(MBUFFERSYSBufferWritePointer(ring)),
                                        room, &length);
    if (bHeaderDone == 0 && pHttpClient->HasResponseHeader() != 0) {
        bHeaderDone = 1;
        int status = 0;
        if (pHttpClient->GetStatusCode(&status) != 0 || status / 100 != 2) {
            KXWLogPrint(ZORVA_LOG_MODULE, 2, "ZorvaAppNewestVersionDownloadTask:: http status %d\n",
                        status);
            iError = ZORVA_DOWNLOAD_NETWORK;
            iState = kDownloadFinishing;
            return;
        }
        // The size is read once from the complete head: it does not change later.
        int64_t first = 0;
        int64_t last = 0;
        int64_t total = 0;
        char value[KXHTTP_HEADER_VALUE_SIZE] = {};
        long long size = 0;
        if (pHttpClient->GetResponseRange(&first, &last, &total) == 0) {
            llTotal = total;
        } else if (pHttpClient->GetResponseHeader(KXHTTP_CONTENT_LENGTH, value) == 0 &&
                   std::sscanf(value, "%lld", &size) == 1) {
            llTotal = size;
        }
    }
    if (length > 0) {
        MBUFFERSYSBufferCommitWrite(length, ring);
        llReceived += length;
        if (!writeOut()) {
            iError = ZORVA_EC_FAILED;
            iState = kDownloadFinishing;
            return;
        }
    }
    if (bHeaderDone != 0) {
        progress();
    }
    if (rc == -3) {
        return;
    }
    if (rc == 0) {
        iError = 0;
        iState = kDownloadChecking;
        return;
    }
    iError = rc;
    iState = kDownloadFinishing;
}

bool ZorvaNewestVersionDownloadTask::writeOut() {
    MBUFFERSYS* ring = pRecvBuffer.get();
    for (int32_t n = MBUFFERSYSBufferContiguousData(ring); n > 0;
         n = MBUFFERSYSBufferContiguousData(ring)) {
        const uint8_t* bytes = MBUFFERSYSBufferReadPointer(ring);
        if (std::fwrite(bytes, 1, static_cast<size_t>(n), pFile) != static_cast<size_t>(n)) {
            KXWLogPrint(ZORVA_LOG_MODULE, 2,
                        "ZorvaAppNewestVersionDownloadTask:: temporary file write failed\n");
            return false;
        }
        if (!digest_->Add(bytes, n)) {
            KXWLogPrint(ZORVA_LOG_MODULE, 2,
                        "ZorvaAppNewestVersionDownloadTask:: digest has no room\n");
            return false;
        }
        MBUFFERSYSBufferSkip(n, ring);
    }
    // An empty ring starts again at its beginning: otherwise the free space after a read that
    // ended near the end of the area is a sliver, and every other step reads a few bytes.
    MBUFFERSYSBufferReset(0, ring);
    return true;
}

void ZorvaNewestVersionDownloadTask::progress() {
    const int percent =
        llTotal > 0 ? static_cast<int>(std::min<int64_t>(100, llReceived * 100 / llTotal)) : 0;
    if (percent == iLastPercent) {
        return;
    }
    iLastPercent = percent;
    KXWLogPrint(ZORVA_LOG_MODULE, 4,
                "ZorvaAppNewestVersionDownloadTask:: newversion downloading, %d/100 has received\n",
                percent);
    post(ZORVA_DOWNLOAD_PROGRESS, percent, 0);
}

void ZorvaNewestVersionDownloadTask::check() {
    // Every byte of the file went through the digest on its way in; the file only has to
    // take the last of them, at the first pass of this state.
    if (pFile != nullptr) {
        if (!closeFile()) {
            iError = ZORVA_EC_FAILED;
            iState = kDownloadFinishing;
            return;
        }
        digest_->Finish();
    }
    // The digest thread may still be on the last blocks: the next pass asks again.
    char digest[33] = {};
    if (!digest_->Result(digest)) {
        return;
    }
    iError = strcasecmp(digest, szMD5) == 0 ? 0 : ZORVA_DOWNLOAD_DIGEST;
    iState = kDownloadFinishing;
}

int ZorvaNewestVersionDownloadTask::finish() {
    pHttpClient.reset();
    closeFile();
    digest_.reset();
    if (iError == 0) {
        // rename replaces an existing target in one step, so a failed move leaves it as it was.
        if (std::rename(szTempPath, szTargetPath) != 0) {
            KXWLogPrint(ZORVA_LOG_MODULE, 2,
                        "ZorvaAppNewestVersionDownloadTask:: newversion download success, move "
                        "failed\n");
            iError = ZORVA_DOWNLOAD_FILE;
        }
    }
    if (szTempPath[0] != '\0') {
        std::remove(szTempPath);
    }
    if (iError == 0 && pAppContext != nullptr) {
        // The installer's bare name; the caller joins it to its folder.
        std::snprintf(pAppContext->GetInstallerPath(), ZORVA_PATH_SIZE, "%s", szFileName);
    }
    char text[ZORVA_RESULT_TEXT_SIZE] = {};
    ZorvaGetMessageText(text, downloadText(iError));
    KXERRORMESSAGESTASH* stash =
        pAppContext != nullptr ? pAppContext->GetErrorMessageStash() : nullptr;
    const int stashId = stash != nullptr ? stash->PutMessage(iError, 0, text) : -1;
    if (iError == 0) {
        post(ZORVA_DOWNLOAD_DONE, 0, stashId);
    } else {
        post(ZORVA_DOWNLOAD_FAILED, iError, stashId);
    }
    iState = kDownloadDone;
    return -1;
}

void ZorvaNewestVersionDownloadTask::post(int code, int value, int64_t value64) {
    ZorvaResultMessage message{};
    message.msg.iID = static_cast<int32_t>(uiRequestID);
    message.msg.iParam0 = code;
    message.msg.iParam1 = value;
    message.msg.llParam = value64;
    KXWMsgQueue* queue = GetOutQueue();
    if (queue == nullptr || KXWMsgQueuePutNoDrop(&message.msg, queue) != 0) {
        KXWLogPrint(ZORVA_LOG_MODULE, 2,
                    "ZorvaAppNewestVersionDownloadTask:: Failed to send newest version download "
                    "message\n");
    }
}
