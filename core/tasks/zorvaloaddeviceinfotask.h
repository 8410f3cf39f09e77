#pragma once

// Loading what the client knows of one device of the management server into the device cache
// before the user interface uses it: the server's details, the module spec, for a recorder
// channel the recorder's channel count and its channel entry, the recorder's audio capability,
// the capability sections and the image capability.
//
// The task works on two private records (the device and, for a recorder channel, its recorder),
// each with a link of its own over the platform comm, and copies them into the cache under
// lock 0 when it stops. Once the details were read the result is 0 whatever a later step did:
// those steps only leave their capability-load flags and DeviceInfoLoaded unset. Before that
// (empty id, details refused, time-out, cancel) the cache is not touched.
//
// Steps: 11 details, 12 module spec of the current record (the recorder for a recorder channel),
// 13 the recorder's channel count, 14 its channel list or page, 15 the channel's own module spec,
// 16 the recorder's audio capability, 18 the capability sections, 19 the image capability.

#include <cstdint>

#include "core/app/zorvabasetask.h"
#include "records/ipcdevice.h"

// A recorder lists at most this many channel entries.
constexpr int ZORVA_DEVICE_INFO_MAX_CHANNELS = 256;

class ZorvaLoadDeviceInfoTask : public ZorvaSimpleBaseExecutorTask {
public:
    ZorvaLoadDeviceInfoTask(uint32_t* requestId, ZorvaAppContextInternal* context,
                            const char* deviceId);

    // An empty id stops at once (-1); otherwise the device record gets the id and a link.
    void OnTaskStart() override;
    int32_t OnTaskSendCommand(int step) override;
    void OnTaskGetResponse(int step) override;
    // Stores the records (once the details were read) and posts the result: texts 16, 17, 19.
    void OnTaskStop() override;

    // 1 once the details were read: the records are stored when the task stops.
    int32_t bDetailsLoaded;
    // The whole id: an id cut shorter names another device.
    char pcDeviceID[IPC_ID_SIZE];
    IPCDevice device;
    IPCDevice parentDevice;
    // The record whose module spec step 12 asks: `device`, or `parentDevice` for a channel.
    IPCDevice* pCurrentDevice;

private:
    // A link over the platform comm for the record, under `id`. 0, or -1.
    int attachLink(IPCDevice* record, const char* id);
    bool isRecorderChannel() const;
    // A step's comm id; a request that could not be built goes on to step `next` instead (-1
    // ends the load) and sends nothing.
    int32_t sentOrGoTo(int32_t sent, int next);
    void readDetails();
    void readModuleSpec();
    void readChannelCount();
    void readChannels();
    void readOwnModuleSpec();
    void readAudioCapability();
    void readCapability();
    void readImageCapability();
    // Copies the record over the cached one of its id (added when absent), with a fresh link.
    // The caller holds lock 0.
    void storeLocked(const IPCDevice& record);
};
