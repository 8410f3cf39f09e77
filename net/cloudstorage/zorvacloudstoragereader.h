#pragma once

#include <cstdint>
#include <memory>

#include "comm/server/kxwcloudstoragerecords.h"

class KX_HTTPCLIENT;
class ZorvaCloudStorageDelegateBase;

// Where the cloud-storage client reaches the network: byte ranges of segment files and the
// management-server requests it needs (index pages and media keys). Single-threaded: only the
// client calls it, on the thread that steps it; nothing here blocks.
class ZorvaCloudStorageReader {
public:
    virtual ~ZorvaCloudStorageReader() = default;
    virtual int Close() = 0;
    virtual int GetKind() = 0;
    // 0, or -1 (also for a URL over kMaxUrlLength characters).
    virtual int Open(const char* url, int64_t offset, int64_t length) = 0;
    // 0 complete, -18 in progress or no space, -3 timeout, -1047…-1052 HTTP failures, -1
    // other failures; this step's bytes go to `bytes` in every case.
    virtual int Read(char* buffer, int capacity, int* bytes) = 0;
    // -18 not yet, the mapped result (0 success), -10 with the server's code, or a wait error.
    virtual int WaitResponse(int requestId, int* serverCode) = 0;
    virtual int RequestIndexPage(const char* deviceId, int64_t time, int32_t start,
                                 int32_t startTimestamp, int32_t limit) = 0;
    // -18 index i was read, 0 no index i, -1041 unreadable reply.
    virtual int GetIndexAt(int requestId, int i, KXWCloudStorageEventIndex_s* index) = 0;
    virtual int GetNextIndex(int requestId, int32_t* next) = 0;
    virtual int GetPageInfo(int requestId, KXWCloudStorageEvent_s* event) {
        (void)requestId;
        (void)event;
        return -1;
    }
    virtual int RequestDecryptKey(const char* keyId) = 0;
    virtual int ParseDecryptKey(int requestId, KXWCloudStorageMediaKey_s* key) = 0;
    // The server that answered the last index or key request and the media host of the last
    // piece, for error reports; null when the reader keeps none.
    virtual const char* GetIndexServerAddress() const { return nullptr; }
    virtual const char* GetMediaServerAddress() const { return nullptr; }

    static constexpr int kMaxUrlLength = 1024;
};

// The reader over the base library's HTTP(S) client and the management clients that the
// delegate hands out.
class ZorvaCloudStorageHTTPReader : public ZorvaCloudStorageReader {
public:
    static constexpr int kAddressSize = 48;

    ZorvaCloudStorageHTTPReader(ZorvaCloudStorageDelegateBase* delegate, int alarmMode);
    ~ZorvaCloudStorageHTTPReader() override;
    ZorvaCloudStorageHTTPReader(const ZorvaCloudStorageHTTPReader&) = delete;
    ZorvaCloudStorageHTTPReader& operator=(const ZorvaCloudStorageHTTPReader&) = delete;

    int Close() override;
    int GetKind() override;
    int Open(const char* url, int64_t offset, int64_t length) override;
    int Read(char* buffer, int capacity, int* bytes) override;
    int WaitResponse(int requestId, int* serverCode) override;
    int RequestIndexPage(const char* deviceId, int64_t time, int32_t start, int32_t startTimestamp,
                         int32_t limit) override;
    int GetIndexAt(int requestId, int i, KXWCloudStorageEventIndex_s* index) override;
    int GetNextIndex(int requestId, int32_t* next) override;
    int GetPageInfo(int requestId, KXWCloudStorageEvent_s* event) override;
    int RequestDecryptKey(const char* keyId) override;
    int ParseDecryptKey(int requestId, KXWCloudStorageMediaKey_s* key) override;

    const char* GetIndexServerAddress() const override { return m_indexServer; }
    const char* GetMediaServerAddress() const override { return m_mediaServer; }
    int64_t GetOffset() const { return m_offset; }
    int64_t GetLength() const { return m_length; }
    int32_t GetPageSize() const { return m_pageSize; }

private:
    ZorvaCloudStorageDelegateBase* m_delegate;
    int64_t m_offset = -1;
    int64_t m_length = 0;
    int32_t m_pageSize = 0;
    char m_indexServer[kAddressSize] = {};
    char m_mediaServer[kAddressSize] = {};
    std::unique_ptr<KX_HTTPCLIENT> m_http;
    int32_t m_indexCount = -1;
    int32_t m_firstReply = 0;  // 0 no key asked, 1 asked, -1 the reply after it was taken
    int32_t m_alarmMode;
};
