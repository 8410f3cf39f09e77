#pragma once

struct ZorvaAppIdentity;
struct ZorvaRegionDevice;
class ZorvaNetworkPipeManagerBase;

// What the session service asks of the application core; one object shared by every instance.
// The core implements it; tests derive their own. Operations run on the "netservice" thread.
class ZorvaNetServiceDelegateBase {
public:
    virtual ~ZorvaNetServiceDelegateBase() = default;
    // The device entry of the id (the 64-bit id as decimal text) copied into `out`: 0 when the
    // device is known, non-zero otherwise.
    virtual int GetDeviceEntry(const char* deviceId, ZorvaRegionDevice* out) = 0;
    virtual int SetAuthenticationCompleted(const char* /*deviceId*/, int /*value*/) { return -1; }
    // The core keeps the value as the device's media-encryption-enabled flag.
    virtual int SetDeviceStreamState(const char* /*deviceId*/, int /*value*/) { return -1; }
    virtual int SetDeviceCredentials(const char* /*deviceId*/, const char* /*userName*/,
                                     const char* /*password*/) {
        return -1;
    }

    // The client's identity: its model and terminal id go out as "X-Client-Model" and
    // "X-Client-UUID". Not owned.
    ZorvaAppIdentity* pIdentity = nullptr;
    // The pipe manager every instance asks for pipes. Not owned.
    ZorvaNetworkPipeManagerBase* pPipeManager = nullptr;
};
