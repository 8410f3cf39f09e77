#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "comm/server/kxwcloudstoragerecords.h"
#include "core/download/kxdownloader.h"
#include "util/crypto/kxwevpaes.h"

class KX_HTTPCLIENT;
class KXThumbnailGenerator;
class ZorvaAppContextInternal;

// The job kind of a file download.
constexpr int32_t ZORVA_DOWNLOAD_KIND_ANY_FILE = 12;

// A file download: the base key is the URL, the target path where the file goes.
class ZorvaDownloadAnyFileTaskInfo : public KXDOWNLOADTASKINFO {
public:
    KXDOWNLOADTASKINFO* Copy(const KXDOWNLOADTASKINFO* source) override;

    char accept[1024] = {};      // sent as Accept when not empty
    char certPattern[128] = {};  // selects the TLS context (roots and name check)
    char cookie[128] = {};       // sent as Cookie when not empty
    int32_t useCache = 0;
    // After the download, turn the file (a raw H.265 stream) into a JPEG picture of the same
    // name; a body that gives no picture fails the job.
    int32_t convertToPicture = 0;
};

// Fetches one URL over HTTP or HTTPS into the job's temporary file, without following
// redirects. A response with "secret-key-id" is encrypted: the key is asked of the platform's
// key service and the body, at most 1 MiB, is decrypted (AES-128-CBC) before it is written.
// Steps run on the downloader's thread and never block longer than one client step or a 10 ms
// look for the key reply.
class ZorvaDownloadAnyFileTask : public KXDOWNLOADTASK {
public:
    // The receive buffer of one step, and the most an encrypted body may hold.
    static constexpr int32_t kStepBytes = 256 * 1024;
    static constexpr int32_t kRingBytes = 0x100000;

    ZorvaDownloadAnyFileTask(ZorvaAppContextInternal* context,
                             const ZorvaDownloadAnyFileTaskInfo* info, KXWMsgQueue* notifyQueue,
                             KXFileList* cache);
    ~ZorvaDownloadAnyFileTask() override;

    void SetError(int32_t code) override;
    int Download(char* tempPath) override;
    int Cancel() override { return 0; }
    int IsCancelable() override { return 1; }
    void GetCacheKey(char* buffer) override;

private:
    int openRequest(const char* tempPath);
    int readHead();
    int takeBody(const char* data, int32_t length);
    int askKey();
    int readKey();
    int finish();
    void closeFile();
    // The picture steps: the thumbnail generator runs on its own media thread while the steps
    // poll it, so the downloader's thread never waits for the picture.
    int startPicture(const char* tempPath);
    int takePicture(const char* tempPath);
    void endPicture();

    ZorvaAppContextInternal* m_context;
    std::unique_ptr<KX_HTTPCLIENT> m_client;
    FILE* m_file = nullptr;
    char m_keyId[1024] = {};
    KXWCloudStorageMediaKey_s m_key{};
    int32_t m_keyRequestId = 0;
    // The receive buffer, taken when the request is made: a job waiting for its turn holds none,
    // and nothing reads it before a receive has filled it.
    std::unique_ptr<char[]> m_step;
    std::vector<uint8_t> m_cipher;
    KXAesEvpKey m_aes{};
    bool m_encrypted = false;
    bool m_haveKey = false;
    int32_t m_headersParsed = 0;
    int64_t m_received = 0;
    int64_t m_totalSize = 0;
    int32_t m_stepNo = 0;
    std::unique_ptr<KXThumbnailGenerator> m_generator;
    char m_picturePath[KXDOWNLOAD_TEXT_SIZE + 8] = {};
};

// Makes file jobs for a downloader.
class ZorvaDownloadAnyFileTaskProvider : public KXDOWNLOADTASKPROVIDER {
public:
    ZorvaDownloadAnyFileTaskProvider(ZorvaAppContextInternal* context, KXWMsgQueue* notifyQueue,
                                     KXFileList* cache)
        : m_context(context), m_notifyQueue(notifyQueue), m_cache(cache) {}
    KXDOWNLOADTASK* GenerateDownloadTask(KXDOWNLOADTASKINFO* info) override;

private:
    ZorvaAppContextInternal* m_context;
    KXWMsgQueue* m_notifyQueue;
    KXFileList* m_cache;
};
