#pragma once

#include "net/cloudstorage/zorvacloudstoragedelegatebase.h"
#include "net/pipe/zorvapipemanagerdelegate.h"
#include "streamservice/zorvanetservicedelegatebase.h"

class ZorvaAppContextInternal;
class ZorvaDeviceListContext;
struct ZorvaAppConfig;
struct KXWZorvaModuleSpec_s;

// The core's answers to the pipe manager: device look-ups in the device list context and the
// client-permission question of the platform module spec. Look-ups hold the device list
// context's lock (tree or device cache) only while they copy; the caller gets a copy, never a
// pointer into the cache. Called from the manager's threads.
class ZorvaPipeManagerDelegate : public ZorvaPipeManagerDelegateBase {
public:
    // -29 while no device list context is set.
    int GetDeviceEntry(const char* deviceId, ZorvaRegionDevice* out) override;
    int GetDeviceRecord(const char* deviceId, IPCDevice* out) override;
    // The most recently used records first, at most `maximum` of them.
    int GetDeviceList(IPCDevice* devices, int* count, int maximum) override;
    // True when one of the module spec's eight client-permission flags is 1.
    bool HasAnyClientPermission() override;

    ZorvaDeviceListContext* pDeviceListContext = nullptr;
    KXWZorvaModuleSpec_s* pModuleSpec = nullptr;
};

// The core's answers to the stream service: tree entries, and what the service learns of a
// device (authentication, media encryption, credentials). Called on the "netservice" thread.
class ZorvaNetServiceDelegate : public ZorvaNetServiceDelegateBase {
public:
    int GetDeviceEntry(const char* deviceId, ZorvaRegionDevice* out) override;
    // "/dev<id>/IsAuthenticationCompleted" in the app configuration; 0.
    int SetAuthenticationCompleted(const char* deviceId, int value) override;
    int SetDeviceStreamState(const char* deviceId, int value) override;
    // User name and password into the tree entry, each cut to 63 characters.
    int SetDeviceCredentials(const char* deviceId, const char* userName,
                             const char* password) override;

    ZorvaAppConfig* pAppConfig = nullptr;
    ZorvaDeviceListContext* pDeviceListContext = nullptr;
};

// The core's answers to the cloud-storage client: the index cache's look-ups, the internal-comm
// queue, the two management clients and the account kind, all read from the context when
// asked. While the context has no index cache the three look-ups answer -1 (nothing found).
class ZorvaCloudStorageDelegate : public ZorvaCloudStorageDelegateBase {
public:
    explicit ZorvaCloudStorageDelegate(ZorvaAppContextInternal* context) : pContext(context) {}

    int FindIndex(const char* deviceId, int64_t time, KXWCloudStorageEvent_s* out, int direct,
                  const int32_t* types, int count) override;
    int GetNextIndex(const char* deviceId, int position, KXWCloudStorageEvent_s* event, int direct,
                     const int32_t* types, int count, const void* log) override;
    int FindIndexByStartTime(KXWCloudStorageEvent_s* out, const char* deviceId, int64_t startTime,
                             int alarmList, const int32_t* types, int count) override;
    // Queue 4 (internal comm).
    KXWMsgQueue* GetCommQueue() override;
    KXWCOMMHLZORVACLOUD* GetZorvaCloudComm() override;
    KXWCOMMHLZORVA* GetPlatformComm() override;
    // 0 while no account context exists.
    int IsCloudAccount() override;

    ZorvaAppContextInternal* pContext;
};
