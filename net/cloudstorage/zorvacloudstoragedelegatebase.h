#pragma once

#include <cstdint>

#include "comm/server/kxwcloudstoragerecords.h"

struct KXWMsgQueue;
class KXWCOMMHLZORVA;
class KXWCOMMHLZORVACLOUD;

// What the cloud-storage client needs of the application core: event lookups in the core's
// index cache, the internal-comm queue its requests answer to and the management clients.
// The core implements it; the client and its reader only borrow it. Called from the media
// engine's read thread.
class ZorvaCloudStorageDelegateBase {
public:
    virtual ~ZorvaCloudStorageDelegateBase() = default;
    // The index cache's FindEventIndex, GetIndexAt and FindIndexByStartTime.
    virtual int FindIndex(const char* deviceId, int64_t time, KXWCloudStorageEvent_s* out,
                          int ignored, const int32_t* types, int count) = 0;
    virtual int GetNextIndex(const char* deviceId, int position, KXWCloudStorageEvent_s* record,
                             int ignored, const int32_t* types, int count,
                             const void* logObject) = 0;
    virtual int FindIndexByStartTime(KXWCloudStorageEvent_s* out, const char* deviceId,
                                     int64_t startTime, int alarmList, const int32_t* types,
                                     int count) = 0;
    // The queue that the replies of the reader's requests go to.
    virtual KXWMsgQueue* GetCommQueue() = 0;
    virtual KXWCOMMHLZORVACLOUD* GetZorvaCloudComm() = 0;
    // The cloud client for a cloud account, else the private server's client.
    virtual KXWCOMMHLZORVA* GetPlatformComm() = 0;
    virtual int IsCloudAccount() = 0;
};
