#pragma once

class IPCDevice;
class KXWCOMMHL;
class KXWCOMMHLZORVA;
struct KXWMsgQueue;
struct ZorvaAppIdentity;
struct ZorvaRegionDevice;

constexpr int ZORVA_PIPE_TOKEN_SIZE = 256;
constexpr int ZORVA_PIPE_STUN_SIZE = 128;

// What the pipe manager needs of the application core, which fills the data before the
// manager's thread starts and implements the look-ups. The look-ups are called from the
// manager's thread and from its local attempt workers, so they must be thread-safe.
class ZorvaPipeManagerDelegateBase {
public:
    ZorvaPipeManagerDelegateBase();
    virtual ~ZorvaPipeManagerDelegateBase();
    ZorvaPipeManagerDelegateBase(const ZorvaPipeManagerDelegateBase&) = delete;
    ZorvaPipeManagerDelegateBase& operator=(const ZorvaPipeManagerDelegateBase&) = delete;

    // The device's tree entry, copied: 0, -1 unknown, -29 no device list.
    virtual int GetDeviceEntry(const char* deviceId, ZorvaRegionDevice* out) = 0;
    // The device record, copied: 0, -1 unknown, -29 no device list.
    virtual int GetDeviceRecord(const char* deviceId, IPCDevice* out) = 0;
    // Up to `maximum` cached device records: 0, or -29. The base has none: -1.
    virtual int GetDeviceList(IPCDevice* devices, int* count, int maximum);
    // The signed-in user holds any client permission. The base: false.
    virtual bool HasAnyClientPermission();

    char szStreamToken[ZORVA_PIPE_TOKEN_SIZE];  // issued by the cloud service at sign-in
    char szStunAddress[ZORVA_PIPE_STUN_SIZE];   // "host:port"
    KXWCOMMHL* pCloudComm;                      // the cloud management service; not owned
    KXWCOMMHLZORVA* pPrivateComm;               // the private management server; not owned
    KXWMsgQueue* pInternalQueue;                // where the private comm's replies arrive
    const ZorvaAppIdentity* pIdentity;          // OS name, app type and version, client UUID
};
