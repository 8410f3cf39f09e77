#pragma once

#include <cstdint>

class KXWCOMMHLZORVA;
struct KXWCloudStorageEvent_s;
struct KXWMsgQueue;

// What the cloud-storage client and its readers ask of the application core, which implements
// it. The core's object outlives every client that holds it (start-up makes it, shut-down
// deletes it after the players that use it have stopped). Called from the players' threads.
class ZorvaCloudStorageDelegateBase {
public:
    virtual ~ZorvaCloudStorageDelegateBase() = default;
    // The event of the device whose span holds the time (a time in the gap before an event
    // finds that event), copied out; `direct` is passed through; only events whose type is in
    // `types` (`count` entries) count. Its position, or -1.
    virtual int FindIndex(const char* deviceId, int64_t time, KXWCloudStorageEvent_s* out,
                          int direct, const int32_t* types, int count) = 0;
    // The event at `position` among those that pass the filter (a negative position: the
    // first), copied into `event`; `log` names the caller in log lines. Its position, or -1.
    virtual int GetNextIndex(const char* deviceId, int position, KXWCloudStorageEvent_s* event,
                             int direct, const int32_t* types, int count, void* log) = 0;
    // The event (alarmList 0) or alarm (1) that starts exactly at `startTime`, copied out. Its
    // position, or -1.
    virtual int FindIndexByStartTime(KXWCloudStorageEvent_s* out, const char* deviceId,
                                     int64_t startTime, int alarmList, const int32_t* types,
                                     int count) = 0;
    // The queue the comm replies of the client's requests arrive on.
    virtual KXWMsgQueue* GetCommQueue() = 0;
    // The hosted management service's client.
    virtual KXWCOMMHLZORVA* GetZorvaCloudComm() = 0;
    // The management client of the signed-in account: the hosted one for a cloud account,
    // else the private server's.
    virtual KXWCOMMHLZORVA* GetPlatformComm() = 0;
    virtual bool IsCloudAccount() = 0;
};
