#pragma once

// The pan-tilt-zoom set-up of a camera: tours (a named sequence of presets the camera visits),
// the park action (what the camera does after a time without control), weekday PTZ plans and
// presets with their snapshots. Each task sends on the cached device's link as a platform
// passthrough (ZorvaBaseDeviceExecutorTask) and changes the record's tour, plan and preset lists
// under the device cache's lock 0, where the PTZ screens read them.
//
// The add-tour task runs its later steps as tasks of their own (modify, park, plans), started
// through the context with the internal flag: it waits for their results on the internal app
// queue, where they are consumed and never reach the UI. A negative result of the step awaited
// ends it, except a tour that exists already (-40203) at the add.
//
// Preset snapshots live in the preset folder under names made of the device id, the channel and
// the preset id (ZorvaAppContextInternal::GetPresetImagePath): a device id that could leave that
// folder is refused before anything is sent, and no file is moved or deleted for it.

#include <cstdint>

#include "comm/device/kxwipcrecords.h"
#include "core/app/zorvaappcontextinternal.h"
#include "core/tasks/zorvadeviceexecutortasks.h"
#include "util/container/kxarraylist.h"

// Spots of one tour.
constexpr int ZORVA_TOUR_SPOTS = 32;
constexpr int ZORVA_TOUR_NAME_SIZE = 256;
// Presets one remove request names at most.
constexpr int ZORVA_PRESET_REMOVE_MAX = 300;
// The device's code for a tour that exists already, and for a preset it does not have.
constexpr int ZORVA_PEER_ENTRY_EXISTS = -40203;
constexpr int ZORVA_PEER_NO_PRESET = -64321;

// The caller's tour: spot preset ids and stay times, optional pan and tilt speeds, a tour id and
// a name (none: the camera's single tour, which is tour 1 and takes no name and no speeds).
struct ZorvaTourSpots {
    int32_t aiSpotPresetID[ZORVA_TOUR_SPOTS];
    int32_t aiSpotStayTime[ZORVA_TOUR_SPOTS];
    int32_t iSpotCount;
    float afSpotSpeedPan[ZORVA_TOUR_SPOTS];
    float afSpotSpeedTilt[ZORVA_TOUR_SPOTS];
    // Whether the speeds were given.
    uint8_t bSpeeds;

    // Copies min(count, 32) spots; the speeds only when the tilt speeds are given.
    void Fill(const int32_t* spotIds, const int32_t* stayTimes, int count, const float* pans,
              const float* tilts);
};

// Changes a tour's spots (and name): the single tour when no name was given, else the tour of
// the id. On success the record's matching tour takes the values sent.
class ZorvaAppDevModifyPtzTourInfoTask : public ZorvaBaseDeviceExecutorTask {
public:
    ZorvaAppDevModifyPtzTourInfoTask(uint32_t* requestId, ZorvaAppContextInternal* context,
                                     const char* deviceId);

    ZorvaTourSpots stSpots;
    int32_t iTourID;
    char szTourName[ZORVA_TOUR_NAME_SIZE];
    uint8_t bNoName;

protected:
    int Send(int step, KXWCOMMHLIPC* link, KXWMsgQueue* receiver,
             const KXWIPCRoute_s& route) override;
    int Read(int step) override;
};

// Creates a tour (step 10), then as sub-tasks its spots (11), the park action of a single tour
// (12, when the camera has one) and the weekday plans (13, when it has plans and some are
// given), and starts it (14).
class ZorvaAPPAddPtzTourInfoTask : public ZorvaBaseDeviceExecutorTask {
public:
    ZorvaAPPAddPtzTourInfoTask(uint32_t* requestId, ZorvaAppContextInternal* context,
                               const char* deviceId);

    void OnTaskStart() override;
    void OnTaskGetResponse(int step) override;

    ZorvaTourSpots stSpots;
    int32_t iParkEnabled;
    int32_t iParkTime;
    int32_t iTourID;
    char szTourName[ZORVA_TOUR_NAME_SIZE];
    uint8_t bSingleTour;
    // Owned copies of the caller's plans.
    KXArrayList<KXWPTZPLAN_s> lsPlans;
    int32_t iChannel;

protected:
    int Send(int step, KXWCOMMHLIPC* link, KXWMsgQueue* receiver,
             const KXWIPCRoute_s& route) override;
    int Read(int step) override;

private:
    // Awaits the sub-task whose request id the submit wrote to `id` (read only after the submit
    // returned), or ends the task with the submit code.
    int32_t awaitSubTask(int code, const uint32_t* id);
};

// Deletes the tour of the id; the record drops every tour of that id.
class ZorvaAppDevDeletePtzTourTask : public ZorvaBaseDeviceExecutorTask {
public:
    ZorvaAppDevDeletePtzTourTask(uint32_t* requestId, ZorvaAppContextInternal* context,
                                 const char* deviceId, int32_t tourId);
    int32_t iTourID;

protected:
    int Send(int step, KXWCOMMHLIPC* link, KXWMsgQueue* receiver,
             const KXWIPCRoute_s& route) override;
    int Read(int step) override;
};

// Starts (1) or stops (0) a tour; the record's tour of the id takes that status, every other
// tour 0.
class ZorvaAppDevEnablePtzTourTask : public ZorvaBaseDeviceExecutorTask {
public:
    ZorvaAppDevEnablePtzTourTask(uint32_t* requestId, ZorvaAppContextInternal* context,
                                 const char* deviceId, int32_t action, int32_t tourId);
    int32_t iAction;
    int32_t iTourID;

protected:
    int Send(int step, KXWCOMMHLIPC* link, KXWMsgQueue* receiver,
             const KXWIPCRoute_s& route) override;
    int Read(int step) override;
};

// Reads the tour set-up: the tour table (10), the first tour's spots (11) and status (12), the
// park action (13, when the camera has one) and the weekday plans (14, a sub-task, when it has
// plans). The record's tour list is emptied at the start.
class ZorvaAppDevGetParkTourInfoTask : public ZorvaBaseDeviceExecutorTask {
public:
    using ZorvaBaseDeviceExecutorTask::ZorvaBaseDeviceExecutorTask;
    void OnTaskStart() override;

protected:
    int Send(int step, KXWCOMMHLIPC* link, KXWMsgQueue* receiver,
             const KXWIPCRoute_s& route) override;
    int Read(int step) override;

private:
    // A copy of the first tour, sent with and parsed into without lock 0.
    KXWPTZTourInfo_s m_first{};
};

// Reads the weekday plans into the record (PeekPtzPlan).
class ZorvaAPPDevGetPtzPlanTask : public ZorvaBaseDeviceExecutorTask {
public:
    using ZorvaBaseDeviceExecutorTask::ZorvaBaseDeviceExecutorTask;

protected:
    int Send(int step, KXWCOMMHLIPC* link, KXWMsgQueue* receiver,
             const KXWIPCRoute_s& route) override;
    int Read(int step) override;
};

// Sets the weekday plans: every plan once for each weekday; on success the record's plans
// become copies of the task's.
class ZorvaAPPDevSetMultiPointPlan : public ZorvaBaseDeviceExecutorTask {
public:
    using ZorvaBaseDeviceExecutorTask::ZorvaBaseDeviceExecutorTask;
    // Owned copies of the caller's plans.
    KXArrayList<KXWPTZPLAN_s> lsPlans;

protected:
    int Send(int step, KXWCOMMHLIPC* link, KXWMsgQueue* receiver,
             const KXWIPCRoute_s& route) override;
    int Read(int step) override;
};

// Sets the park action; on success the record's park configuration takes the four values.
class ZorvaAPPDevSetParkConfigTask : public ZorvaBaseDeviceExecutorTask {
public:
    ZorvaAPPDevSetParkConfigTask(uint32_t* requestId, ZorvaAppContextInternal* context,
                                 const char* deviceId, const KXWParkConfig_s& config);
    KXWParkConfig_s stConfig;

protected:
    int Send(int step, KXWCOMMHLIPC* link, KXWMsgQueue* receiver,
             const KXWIPCRoute_s& route) override;
    int Read(int step) override;
};

// Adds a preset (id -1) or renames one (bRename). The reply's id and name go into the record:
// the preset of that id takes the name, or a new preset is inserted (in id order on a PTZ
// device, else at the end) and the caller's snapshot file becomes its snapshot. A failed add
// deletes the caller's snapshot file. Texts 136-138 (add) or 139-141 (rename).
class ZorvaDeviceAddPresetTask : public ZorvaBaseDeviceExecutorTask {
public:
    ZorvaDeviceAddPresetTask(uint32_t* requestId, ZorvaAppContextInternal* context,
                             const char* deviceId);

    void OnTaskStart() override;
    void OnTaskStop() override;

    int32_t iChannel;
    int32_t iPresetID;
    int32_t iSavePosition;
    uint8_t bRename;
    char szName[IPC_PRESET_NAME_SIZE];
    char szSnapshotPath[ZORVA_PATH_SIZE];

protected:
    int Send(int step, KXWCOMMHLIPC* link, KXWMsgQueue* receiver,
             const KXWIPCRoute_s& route) override;
    int Read(int step) override;

private:
    // Whether the device id may name a snapshot file; false leaves the caller's file alone.
    bool m_safeId = false;
};

// Moves the camera to a preset (speeds -1). Texts 145-147.
class ZorvaDeviceGotoPresetTask : public ZorvaBaseDeviceExecutorTask {
public:
    ZorvaDeviceGotoPresetTask(uint32_t* requestId, ZorvaAppContextInternal* context,
                              const char* deviceId, int32_t presetId, int32_t channel);
    void OnTaskStop() override;
    int32_t iPresetID;
    int32_t iChannel;

protected:
    int Send(int step, KXWCOMMHLIPC* link, KXWMsgQueue* receiver,
             const KXWIPCRoute_s& route) override;
};

// Reads the presets of a PTZ or motor camera in pages of 32 (PTZ) or as one section (motor)
// into the record, which is emptied before the first page; a full page asks for the next one
// from the last preset's id, and the read-only presets are dropped at the end. A camera with
// neither ends at once with 0.
class ZorvaDeviceLoadTourInfosTask : public ZorvaBaseDeviceExecutorTask {
public:
    using ZorvaBaseDeviceExecutorTask::ZorvaBaseDeviceExecutorTask;
    void OnTaskStart() override;

    int32_t iStartID = 0;
    int32_t iTotal = 0;
    int32_t iChannel = 0;

protected:
    int Send(int step, KXWCOMMHLIPC* link, KXWMsgQueue* receiver,
             const KXWIPCRoute_s& route) override;
    int Read(int step) override;

private:
    bool m_ptz = false;
    bool m_presets = false;
};

// Removes the listed presets (up to 300), or all of them, with their snapshot files. The device
// not having a preset (-64321) counts as success. Texts 145-147.
class ZorvaDeviceRemovePresetTask : public ZorvaBaseDeviceExecutorTask {
public:
    ZorvaDeviceRemovePresetTask(uint32_t* requestId, ZorvaAppContextInternal* context,
                                const char* deviceId, const int32_t* ids, int count,
                                int32_t channel, int all);
    void OnTaskGetResponse(int step) override;
    void OnTaskStop() override;

    int32_t aiPresetIDs[ZORVA_PRESET_REMOVE_MAX];
    int32_t iCount;
    int32_t iChannel;
    uint8_t bAll;

protected:
    int Send(int step, KXWCOMMHLIPC* link, KXWMsgQueue* receiver,
             const KXWIPCRoute_s& route) override;
    int Read(int step) override;
};
