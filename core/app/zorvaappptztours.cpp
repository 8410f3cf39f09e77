// The application API's tour, park, plan and preset requests. Every one is device-first: an
// empty id or a device the cache does not hold answers -6 and builds no task. The preset and
// preset-list requests hold the cache's lock 0 from the look-up through the submit.

#include <cstdio>

#include "comm/device/kxwipcrecords.h"
#include "core/app/zorvaapp.h"
#include "core/app/zorvaappcontextinternal.h"
#include "core/app/zorvaapprequest.h"
#include "core/app/zorvadevicetask.h"
#include "core/tasks/zorvaptztourtasks.h"

namespace {

using zorvaapi::DeviceLock;

// A handle points at a context pointer, so a null handle and a handle that holds null both come
// out as null. One test then covers both cases, and every request here answers -1 for them.
ZorvaAppContextInternal* contextOf(ZorvaAppContext* handle) {
    return handle != nullptr ? *handle : nullptr;
}

// The false sends the built task to the executor, not to the handler thread. submitDeviceFirst
// answers -1 for a null context before it calls the builder, so the builders below may hand the
// context on without testing it.
int submitFirst(ZorvaAppContext* handle, const char* deviceId, DeviceLock lock,
                const zorvaapi::DeviceTaskBuilder& build) {
    return zorvaapi::submitDeviceFirst(contextOf(handle), deviceId, lock, false, build);
}

// -1 without a context, -6 when the device is not cached, else 0.
int lookUp(ZorvaAppContextInternal* context, const char* deviceId) {
    if (context == nullptr) {
        return -1;
    }
    // The empty callback leaves the record alone, as only the code of the look-up is wanted. It
    // holds for that moment only, so the callers go on with the device id and not with a record.
    return ZorvaWithDevice(context->GetDeviceListContext(), deviceId, [](IPCDevice*) {});
}

}  // namespace

int ZorvaAppDeviceGotoPreset(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId,
                             int presetId, int channel) {
    ZorvaAppContextInternal* context = contextOf(handle);
    // Capturing by reference is enough, because submitDeviceFirst runs the builder before it
    // returns and does not keep it. The id the builder receives has already been found neither
    // null nor empty.
    return submitFirst(handle, deviceId, DeviceLock::kHeldAcrossSubmit, [&](const char* id) {
        return new ZorvaDeviceGotoPresetTask(requestId, context, id, presetId, channel);
    });
}

int ZorvaAppDeviceAddPreset(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId,
                            const char* name, const char* snapshotPath, int channel) {
    ZorvaAppContextInternal* context = contextOf(handle);
    return submitFirst(handle, deviceId, DeviceLock::kHeldAcrossSubmit, [&](const char* id) {
        auto* task = new ZorvaDeviceAddPresetTask(requestId, context, id);
        task->iChannel = channel;
        // A new preset is marked by -1 in the place where the rename below puts the id of an
        // existing one.
        task->iPresetID = -1;
        task->iSavePosition = 1;
        if (name != nullptr) {
            // A name longer than the field is cut to its size and still ends with a zero. A null
            // name skips the copy, since %s must not be given null, and leaves the field as the
            // constructor set it.
            std::snprintf(task->szName, sizeof(task->szName), "%s", name);
        }
        if (snapshotPath != nullptr) {
            std::snprintf(task->szSnapshotPath, sizeof(task->szSnapshotPath), "%s", snapshotPath);
        }
        return task;
    });
}

// Shares its task type with the add request: bRename and a preset id from the caller make the
// difference. The position flag is the caller's choice here, while the add fixes it at 1, and no
// snapshot path is filled in.
int ZorvaAppDeviceRenamePreset(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId,
                               int presetId, const char* name, int savePosition, int channel) {
    ZorvaAppContextInternal* context = contextOf(handle);
    return submitFirst(handle, deviceId, DeviceLock::kHeldAcrossSubmit, [&](const char* id) {
        auto* task = new ZorvaDeviceAddPresetTask(requestId, context, id);
        task->bRename = 1;
        task->iChannel = channel;
        task->iPresetID = presetId;
        task->iSavePosition = savePosition;
        if (name != nullptr) {
            std::snprintf(task->szName, sizeof(task->szName), "%s", name);
        }
        return task;
    });
}

int ZorvaAppDeviceRemovePresets(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId,
                                const int* presetIds, int count, int channel) {
    ZorvaAppContextInternal* context = contextOf(handle);
    return submitFirst(handle, deviceId, DeviceLock::kHeldAcrossSubmit, [&](const char* id) {
        // The closing 0 selects removal by the ids in the list; the remove-all request passes 1
        // there.
        return new ZorvaDeviceRemovePresetTask(requestId, context, id, presetIds, count, channel,
                                               0);
    });
}

int ZorvaAppDeviceRemoveAllPresets(ZorvaAppContext* handle, uint32_t* requestId,
                                   const char* deviceId, int channel) {
    ZorvaAppContextInternal* context = contextOf(handle);
    return submitFirst(handle, deviceId, DeviceLock::kHeldAcrossSubmit, [&](const char* id) {
        // Null and 0 take the place of the list and its count, so the closing 1 is what tells this
        // request from a removal by ids.
        return new ZorvaDeviceRemovePresetTask(requestId, context, id, nullptr, 0, channel, 1);
    });
}

int ZorvaAppDeviceLoadTourInfos(ZorvaAppContext* handle, uint32_t* requestId,
                                const char* deviceId) {
    ZorvaAppContextInternal* context = contextOf(handle);
    return submitFirst(handle, deviceId, DeviceLock::kHeldAcrossSubmit, [&](const char* id) {
        return new ZorvaDeviceLoadTourInfosTask(requestId, context, id);
    });
}

int ZorvaAppDevGetParkTourInfo(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId) {
    ZorvaAppContextInternal* context = contextOf(handle);
    // With kLookUp the lock is let go before the builder runs, so the device may leave the cache
    // before its task is queued. That is tolerable because the task is given the id, never the
    // record.
    return submitFirst(handle, deviceId, DeviceLock::kLookUp, [&](const char* id) {
        return new ZorvaAppDevGetParkTourInfoTask(requestId, context, id);
    });
}

int ZorvaAppSetParkConfig(ZorvaAppContext* handle, uint32_t* requestId, int enabled, int parkTime,
                          const char* deviceId, int actionMode, int actionId) {
    ZorvaAppContextInternal* context = contextOf(handle);
    // This request builds no task itself but leaves that to the context's method, so it needs its
    // own device check. A null context comes back as -1 here, which is why the call below can use
    // the pointer.
    const int found = lookUp(context, deviceId);
    if (found != 0) {
        return found;
    }
    return context->SetParkConfig(requestId, enabled, parkTime, deviceId, 0, actionMode, actionId);
}

int ZorvaAppAddPtzTourInfo(ZorvaAppContext* handle, uint32_t* requestId, const int* spotIds,
                           const int* stayTimes, int count, int parkEnabled, int parkTime,
                           const char* deviceId, const KXArrayList<KXWPTZPLAN_s>* plans, int tourId,
                           const char* name, const float* pans, const float* tilts) {
    ZorvaAppContextInternal* context = contextOf(handle);
    return submitFirst(handle, deviceId, DeviceLock::kLookUp, [&](const char* id) {
        auto* task = new ZorvaAPPAddPtzTourInfoTask(requestId, context, id);
        // One count serves the ids, stay times, pans and tilts alike, so a caller must give it to
        // match the arrays it passes.
        task->stSpots.Fill(spotIds, stayTimes, count, pans, tilts);
        task->iParkEnabled = parkEnabled;
        task->iParkTime = parkTime;
        task->iTourID = tourId;
        // Only a null name makes a single tour. An empty but non-null name gives 0 here and is
        // copied as an empty tour name.
        task->bSingleTour = name == nullptr ? 1 : 0;
        if (name != nullptr) {
            std::snprintf(task->szTourName, sizeof(task->szTourName), "%s", name);
        }
        if (plans != nullptr) {
            for (int32_t i = 0; i < plans->GetCount(); ++i) {
                if (const KXWPTZPLAN_s* plan = plans->Get(i)) {
                    // The task's list receives its own heap copy of each plan, so it never shares
                    // an entry with the caller's list. Null entries are skipped: a list of three
                    // with a null in the middle adds two plans.
                    task->lsPlans.Add(new KXWPTZPLAN_s(*plan));
                }
            }
        }
        return task;
    });
}

int ZorvaAppModifyPtzTourInfo(ZorvaAppContext* handle, uint32_t* requestId, const int* spotIds,
                              const int* stayTimes, int count, const char* deviceId, int tourId,
                              const char* name, const float* pans, const float* tilts) {
    ZorvaAppContextInternal* context = contextOf(handle);
    // As in the park request, the look-up runs first and its -1 or -6 is returned unchanged. Past
    // this test the context is known not to be null.
    const int found = lookUp(context, deviceId);
    if (found != 0) {
        return found;
    }
    return context->ModifyPtzTourInfo(requestId, spotIds, stayTimes, count, deviceId, 0, tourId,
                                      name, pans, tilts);
}

int ZorvaAppDevEnablePtzTour(ZorvaAppContext* handle, uint32_t* requestId, int action,
                             const char* deviceId, int tourId) {
    ZorvaAppContextInternal* context = contextOf(handle);
    return submitFirst(handle, deviceId, DeviceLock::kLookUp, [&](const char* id) {
        // The action goes to the task as given; no range is checked on this side.
        return new ZorvaAppDevEnablePtzTourTask(requestId, context, id, action, tourId);
    });
}

int ZorvaAppDevDeletePtzTour(ZorvaAppContext* handle, uint32_t* requestId, int tourId,
                             const char* deviceId) {
    ZorvaAppContextInternal* context = contextOf(handle);
    return submitFirst(handle, deviceId, DeviceLock::kLookUp, [&](const char* id) {
        return new ZorvaAppDevDeletePtzTourTask(requestId, context, id, tourId);
    });
}
