#pragma once

// The executor tasks of one camera or recorder: focus and iris, configuration restore, alarm
// switches, manual alarm, the image switch, storage information and loop recording, PTZ status
// and zoom, and audio volumes. Each sends one request (the storage information three) on the
// cached device's link as a platform passthrough and stores what the reply brings into the
// cached record.
//
// Records by id: a task keeps the device id; it copies what a send needs under the device
// cache's lock 0 (ZorvaDeviceView, which also holds the link until the reply is read) and finds
// the record again under lock 0 to store the reply. A device that is not cached, or that left
// the cache meanwhile, ends the task with -6 (text 23). Everything runs on the executor thread.

#include <cstdint>

#include "comm/device/kxwipcrecords.h"
#include "core/app/zorvabasetask.h"
#include "core/app/zorvadevicetask.h"

class KXWCOMMHLIPC;

class ZorvaBaseDeviceExecutorTask : public ZorvaSimpleBaseExecutorTask {
public:
    ZorvaBaseDeviceExecutorTask(uint32_t* requestId, ZorvaAppContextInternal* context,
                                const char* deviceId);

    // -6 and the stop state for an empty id or a device the cache does not hold.
    void OnTaskStart() override;
    // Texts 16, 17 and 19, no values.
    void OnTaskStop() override;
    // Copies the device under lock 0 and sends with the standard route (SectionFlag).
    int32_t OnTaskSendCommand(int step) override;
    // A reply with result 0 goes to Read; then Finish with its step (-1 after a failure).
    void OnTaskGetResponse(int step) override;

    char pcDeviceID[IPC_ID_SIZE];
    ZorvaDeviceView view;

protected:
    // The request of the step on the link; its comm id, or <= 0 when nothing went.
    virtual int Send(int step, KXWCOMMHLIPC* link, KXWMsgQueue* receiver,
                     const KXWIPCRoute_s& route) = 0;
    // Reads the reply of iCommID (result 0); sets iError on a failure. The next step, or -1.
    virtual int Read(int /*step*/) { return -1; }
    // The route's per-channel-section flag: -1, or the device type for the rows that name it.
    virtual int SectionFlag() const { return -1; }
    // Runs `fn` on the cached record under lock 0; 0, or -6 in iError when it left the cache.
    template <typename Fn>
    int Store(Fn&& fn) {
        const int found = ZorvaWithDevice(ZorvaTaskDevices(pAppContext), pcDeviceID, fn);
        if (found != 0) {
            iError = ZORVA_EC_NO_DEVICE;
        }
        return found;
    }
    // A reader's code: 0 stays, -6 is kept, anything else is -1 with the parser's code.
    void TakeReaderResult(int code, int32_t parameter);
};

// Tasks whose route carries the device type as its per-channel-section flag.
class ZorvaTypedDeviceExecutorTask : public ZorvaBaseDeviceExecutorTask {
public:
    using ZorvaBaseDeviceExecutorTask::ZorvaBaseDeviceExecutorTask;

protected:
    int SectionFlag() const override { return view.type; }
};

// "config_recovery" of the kind's module (1 OSD … 7 audio_config, any other "image").
class ZorvaAppDevRecoverIPCConfigTask : public ZorvaTypedDeviceExecutorTask {
public:
    ZorvaAppDevRecoverIPCConfigTask(uint32_t* requestId, ZorvaAppContextInternal* context,
                                    const char* deviceId, int32_t kind);
    int32_t iConfigKind;

protected:
    int Send(int step, KXWCOMMHLIPC* link, KXWMsgQueue* receiver,
             const KXWIPCRoute_s& route) override;
};

// Focus and iris motors: velocity = speed × 4 / 7.
class ZorvaAppDevStartFocusTask : public ZorvaTypedDeviceExecutorTask {
public:
    ZorvaAppDevStartFocusTask(uint32_t* requestId, ZorvaAppContextInternal* context,
                              const char* deviceId, int32_t speed);
    int32_t iSpeed;

protected:
    int Send(int step, KXWCOMMHLIPC* link, KXWMsgQueue* receiver,
             const KXWIPCRoute_s& route) override;
};

class ZorvaAppDevStartIrisTask : public ZorvaTypedDeviceExecutorTask {
public:
    ZorvaAppDevStartIrisTask(uint32_t* requestId, ZorvaAppContextInternal* context,
                             const char* deviceId, int32_t speed);
    int32_t iSpeed;

protected:
    int Send(int step, KXWCOMMHLIPC* link, KXWMsgQueue* receiver,
             const KXWIPCRoute_s& route) override;
};

class ZorvaAppDevStopFocusTask : public ZorvaTypedDeviceExecutorTask {
public:
    using ZorvaTypedDeviceExecutorTask::ZorvaTypedDeviceExecutorTask;

protected:
    int Send(int step, KXWCOMMHLIPC* link, KXWMsgQueue* receiver,
             const KXWIPCRoute_s& route) override;
};

class ZorvaAppDevStopIrisTask : public ZorvaTypedDeviceExecutorTask {
public:
    using ZorvaTypedDeviceExecutorTask::ZorvaTypedDeviceExecutorTask;

protected:
    int Send(int step, KXWCOMMHLIPC* link, KXWMsgQueue* receiver,
             const KXWIPCRoute_s& route) override;
};

// "chn1_msg_alarm_info" of "msg_alarm" into the record's alarm settings.
class ZorvaAppDeviceGetDeviceAlarmEnabledTask : public ZorvaBaseDeviceExecutorTask {
public:
    using ZorvaBaseDeviceExecutorTask::ZorvaBaseDeviceExecutorTask;

protected:
    int Send(int step, KXWCOMMHLIPC* link, KXWMsgQueue* receiver,
             const KXWIPCRoute_s& route) override;
    int Read(int step) override;
};

// "hd_info harddisk" of "harddisk_manage" into the record's disks (PeekHardDiskInfo).
class ZorvaAppDeviceGetHardDiskInfoTask : public ZorvaBaseDeviceExecutorTask {
public:
    using ZorvaBaseDeviceExecutorTask::ZorvaBaseDeviceExecutorTask;

protected:
    int Send(int step, KXWCOMMHLIPC* link, KXWMsgQueue* receiver,
             const KXWIPCRoute_s& route) override;
    int Read(int step) override;
};

class ZorvaAppDeviceGetImageSwitchTask : public ZorvaTypedDeviceExecutorTask {
public:
    using ZorvaTypedDeviceExecutorTask::ZorvaTypedDeviceExecutorTask;

protected:
    int Send(int step, KXWCOMMHLIPC* link, KXWMsgQueue* receiver,
             const KXWIPCRoute_s& route) override;
    int Read(int step) override;
};

// Sends the block; night_vision_mode is left out when the device reports no night-vision
// modes. The block as sent is stored.
class ZorvaAppDeviceSetImageSwitchTask : public ZorvaTypedDeviceExecutorTask {
public:
    ZorvaAppDeviceSetImageSwitchTask(uint32_t* requestId, ZorvaAppContextInternal* context,
                                     const char* deviceId, const KXWImageSwitch_s* block);
    KXWImageSwitch_s stImageSwitch;

protected:
    int Send(int step, KXWCOMMHLIPC* link, KXWMsgQueue* receiver,
             const KXWIPCRoute_s& route) override;
    int Read(int step) override;
};

// The scene's image settings (scenes 1 "day" … 6 "shednight", any other "common"), without
// the area-compensation regions. Backlight, wide dynamic range and its gain, and the smart
// white light and its level are stored in the record's image values.
class ZorvaAppDeviceGetImageOptionTask : public ZorvaTypedDeviceExecutorTask {
public:
    ZorvaAppDeviceGetImageOptionTask(uint32_t* requestId, ZorvaAppContextInternal* context,
                                     const char* deviceId, int32_t scene);
    int32_t iScene;

protected:
    int Send(int step, KXWCOMMHLIPC* link, KXWMsgQueue* receiver,
             const KXWIPCRoute_s& route) override;
    int Read(int step) override;
};

// Writes the scene's image settings: backlight is left out where wide dynamic range is a key
// of its own, else area compensation and wide dynamic range are; smartwtl without the smart
// white light; any negative value is left out. The values sent are stored.
class ZorvaAppDeviceSetImageOptionTask : public ZorvaTypedDeviceExecutorTask {
public:
    ZorvaAppDeviceSetImageOptionTask(uint32_t* requestId, ZorvaAppContextInternal* context,
                                     const char* deviceId, const KXWImageSettings_s* settings,
                                     int32_t scene);
    KXWImageSettings_s stSettings;
    int32_t iScene;

protected:
    int Send(int step, KXWCOMMHLIPC* link, KXWMsgQueue* receiver,
             const KXWIPCRoute_s& route) override;
    int Read(int step) override;
};

// Storage information in three steps: 11 the disk or SD list, 12 its configuration (the loop
// flag), 13 the video encoding. A failing read only sets the result; the next step still goes.
class ZorvaAppDeviceGetSDCardInfoTask : public ZorvaBaseDeviceExecutorTask {
public:
    using ZorvaBaseDeviceExecutorTask::ZorvaBaseDeviceExecutorTask;
    void OnTaskStart() override;

protected:
    int Send(int step, KXWCOMMHLIPC* link, KXWMsgQueue* receiver,
             const KXWIPCRoute_s& route) override;
    int Read(int step) override;
};

// Action 0 starts the manual alarm and posts its countdown (kind 0, value in iParam1).
class ZorvaAppDeviceReqManualAlarmTask : public ZorvaBaseDeviceExecutorTask {
public:
    using ZorvaBaseDeviceExecutorTask::ZorvaBaseDeviceExecutorTask;
    void OnTaskStop() override;
    int32_t iAction = 0;
    int32_t iCountdown = 0;

protected:
    int Send(int step, KXWCOMMHLIPC* link, KXWMsgQueue* receiver,
             const KXWIPCRoute_s& route) override;
    int Read(int step) override;
};

class ZorvaAppDeviceSetDeviceAlarmEnabledTask : public ZorvaBaseDeviceExecutorTask {
public:
    using ZorvaBaseDeviceExecutorTask::ZorvaBaseDeviceExecutorTask;
    int32_t iEnabled = 0;

protected:
    int Send(int step, KXWCOMMHLIPC* link, KXWMsgQueue* receiver,
             const KXWIPCRoute_s& route) override;
    int Read(int step) override;
};

// With a sound or light capability bit the separate keys of the bits set, both stored;
// without either, "enabled".
class ZorvaAppDeviceSetDeviceAlarmSwitchTask : public ZorvaBaseDeviceExecutorTask {
public:
    using ZorvaBaseDeviceExecutorTask::ZorvaBaseDeviceExecutorTask;
    int32_t iValue = 0;

protected:
    int Send(int step, KXWCOMMHLIPC* link, KXWMsgQueue* receiver,
             const KXWIPCRoute_s& route) override;
    int Read(int step) override;

private:
    bool m_separate = false;
};

class ZorvaAppDeviceSetMsgAlarmSeparateModeTask : public ZorvaBaseDeviceExecutorTask {
public:
    using ZorvaBaseDeviceExecutorTask::ZorvaBaseDeviceExecutorTask;
    int32_t iSound = 0;
    int32_t iLight = 0;

protected:
    int Send(int step, KXWCOMMHLIPC* link, KXWMsgQueue* receiver,
             const KXWIPCRoute_s& route) override;
    int Read(int step) override;
};

class ZorvaAppSetStorageLoopStatusTask : public ZorvaBaseDeviceExecutorTask {
public:
    using ZorvaBaseDeviceExecutorTask::ZorvaBaseDeviceExecutorTask;
    int32_t iLoop = 0;

protected:
    int Send(int step, KXWCOMMHLIPC* link, KXWMsgQueue* receiver,
             const KXWIPCRoute_s& route) override;
    int Read(int step) override;
};

// Pan, tilt and, with a zoom position range of two different bounds, the zoom position, which
// becomes the stored zoom ratio on the "zoom_multiple_range".
class ZorvaDevGetPtzStatusTask : public ZorvaBaseDeviceExecutorTask {
public:
    using ZorvaBaseDeviceExecutorTask::ZorvaBaseDeviceExecutorTask;

protected:
    int Send(int step, KXWCOMMHLIPC* link, KXWMsgQueue* receiver,
             const KXWIPCRoute_s& route) override;
    int Read(int step) override;
};

// A ratio outside the ratio range is refused (-1) before anything is sent.
class ZorvaDevSwitchZoomTask : public ZorvaBaseDeviceExecutorTask {
public:
    ZorvaDevSwitchZoomTask(uint32_t* requestId, ZorvaAppContextInternal* context,
                           const char* deviceId, float ratio);
    float fRatio;

protected:
    int Send(int step, KXWCOMMHLIPC* link, KXWMsgQueue* receiver,
             const KXWIPCRoute_s& route) override;
    int Read(int step) override;
};

class ZorvaGetAudioConfigVolumeTask : public ZorvaBaseDeviceExecutorTask {
public:
    using ZorvaBaseDeviceExecutorTask::ZorvaBaseDeviceExecutorTask;

protected:
    int Send(int step, KXWCOMMHLIPC* link, KXWMsgQueue* receiver,
             const KXWIPCRoute_s& route) override;
    int Read(int step) override;
};

class ZorvaSetMicrophoneVolumeTask : public ZorvaBaseDeviceExecutorTask {
public:
    ZorvaSetMicrophoneVolumeTask(uint32_t* requestId, ZorvaAppContextInternal* context,
                                 const char* deviceId, int32_t volume);
    int32_t iVolume;

protected:
    int Send(int step, KXWCOMMHLIPC* link, KXWMsgQueue* receiver,
             const KXWIPCRoute_s& route) override;
    int Read(int step) override;
};

class ZorvaSetSpeakerVolumeTask : public ZorvaBaseDeviceExecutorTask {
public:
    ZorvaSetSpeakerVolumeTask(uint32_t* requestId, ZorvaAppContextInternal* context,
                              const char* deviceId, int32_t volume);
    int32_t iVolume;

protected:
    int Send(int step, KXWCOMMHLIPC* link, KXWMsgQueue* receiver,
             const KXWIPCRoute_s& route) override;
    int Read(int step) override;
};

// The zoom ratio of a zoom position on the capability's ranges; `ratio` is left alone for a
// position range of equal bounds ((0, 0) included). 1 when it was computed, else 0.
int ZorvaZoomRatioOfPosition(const KXWPTZCapability_s& capability, float position, float* ratio);
