#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "comm/server/kxwcloudstoragerecords.h"
#include "core/download/kxdownloader.h"
#include "util/crypto/kxwevpaes.h"

class KX_HTTPCLIENT;
class ZorvaAppContextInternal;

// The job kind of a cloud event snapshot.
constexpr int32_t ZORVA_DOWNLOAD_KIND_CLOUD_THUMB = 8;

// A cloud event snapshot: the base key is the snapshot URL; the target path stays empty (the
// cache fills it).
class ZorvaAppCloudThumbDownloadTaskInfo : public KXDOWNLOADTASKINFO {
public:
    KXDOWNLOADTASKINFO* Copy(const KXDOWNLOADTASKINFO* source) override;

    char deviceId[64] = {};
    int64_t eventStartTime = 0;
    int32_t pictureFlag = 0;  // not 0: ask for "image/jpeg", 0: "video/mp2t"
    int32_t spare = 0;
};

// Fetches the snapshot of one cloud event into the download cache: a HEAD tells whether the
// picture is encrypted ("X-Secret-Key-Id") or served elsewhere (a 3xx with Location), the key
// comes from the platform's key service, then a GET brings the picture, which is decrypted
// and written. A snapshot already cached ends the job at once, without traffic.
class ZorvaAppLoadCloudThumbTask : public KXDOWNLOADTASK {
public:
    // The largest picture taken: the body is held whole for its decryption.
    static constexpr int64_t kMaxPictureBytes = 16 * 1024 * 1024;
    static constexpr int32_t kStepBytes = 64 * 1024;

    ZorvaAppLoadCloudThumbTask(ZorvaAppContextInternal* context,
                               const ZorvaAppCloudThumbDownloadTaskInfo* info,
                               KXWMsgQueue* notifyQueue, KXFileList* cache);
    ~ZorvaAppLoadCloudThumbTask() override;

    void SetError(int32_t code) override;
    int Download(char* tempPath) override;
    int Cancel() override;
    void GetCacheKey(char* buffer) override;

    const char* GetWorkingUrl() const { return m_workingUrl; }

private:
    int openRequest(const char* tempPath, bool get);
    int stepHead();
    int askKey();
    int readKey();
    int stepGet();
    int finish();
    void closeFile();

    ZorvaAppContextInternal* m_context;
    std::unique_ptr<KX_HTTPCLIENT> m_client;
    FILE* m_file = nullptr;
    std::vector<char> m_step;
    std::vector<uint8_t> m_ring;
    int32_t m_headersParsed = 0;
    int64_t m_received = 0;
    int64_t m_contentLength = 0;
    int32_t m_stepNo = 0;
    char m_cachedName[512] = {};
    char m_workingUrl[1024] = {};
    char m_keyId[1024] = {};
    KXWCloudStorageMediaKey_s m_key{};
    int32_t m_encrypted = 0;
    int32_t m_keyRequestId = 0;
    uint8_t m_redirected = 0;
    KXAesEvpKey m_aes{};
};

// Makes snapshot jobs for a downloader.
class ZorvaAppLoadCloudThumbTaskProvider : public KXDOWNLOADTASKPROVIDER {
public:
    ZorvaAppLoadCloudThumbTaskProvider(ZorvaAppContextInternal* context, KXWMsgQueue* notifyQueue,
                                       KXFileList* cache)
        : m_context(context), m_notifyQueue(notifyQueue), m_cache(cache) {}
    KXDOWNLOADTASK* GenerateDownloadTask(KXDOWNLOADTASKINFO* info) override;

private:
    ZorvaAppContextInternal* m_context;
    KXWMsgQueue* m_notifyQueue;
    KXFileList* m_cache;
};
