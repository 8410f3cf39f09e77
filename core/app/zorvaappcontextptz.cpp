// The PTZ tasks the core starts itself: the weekday plans, the park action and a tour's spots,
// which the add-tour task runs as its steps and the API starts on its own.

#include <cstdio>

#include "core/app/zorvaappcontextinternal.h"
#include "core/tasks/zorvaptztourtasks.h"

// This only starts the task and returns what StartAppTask answers. The plans themselves are not
// handed back here; DevGetPtzPlanList reads them from the cached device record.
int ZorvaAppContextInternal::DevGetPtzPlan(uint32_t* requestId, const char* deviceId,
                                           int internal) {
    return StartAppTask(new ZorvaAPPDevGetPtzPlanTask(requestId, this, deviceId), internal, 0);
}

int ZorvaAppContextInternal::SetMultiPointPlan(uint32_t* requestId, const char* deviceId,
                                               const KXArrayList<KXWPTZPLAN_s>* plans,
                                               int internal) {
    auto* task = new ZorvaAPPDevSetMultiPointPlan(requestId, this, deviceId);
    // A null list still starts the task, with lsPlans left empty.
    if (plans != nullptr) {
        for (int32_t i = 0; i < plans->GetCount(); ++i) {
            if (const KXWPTZPLAN_s* plan = plans->Get(i)) {
                // The task gets its own copy of each plan, so it does not depend on the caller's
                // list entries. Null entries are skipped, so lsPlans can be shorter than the list
                // passed in.
                task->lsPlans.Add(new KXWPTZPLAN_s(*plan));
            }
        }
    }
    return StartAppTask(task, internal, 0);
}

int ZorvaAppContextInternal::SetParkConfig(uint32_t* requestId, int enabled, int parkTime,
                                           const char* deviceId, int internal, int actionMode,
                                           int actionId) {
    // The members are filled by position, in the struct's order and not in this method's parameter
    // order. All four values are integers, so a changed member order would still compile and mix
    // them up.
    const KXWParkConfig_s config{enabled, parkTime, actionMode, actionId};
    return StartAppTask(new ZorvaAPPDevSetParkConfigTask(requestId, this, deviceId, config),
                        internal, 0);
}

int ZorvaAppContextInternal::ModifyPtzTourInfo(uint32_t* requestId, const int32_t* spotIds,
                                               const int32_t* stayTimes, int count,
                                               const char* deviceId, int internal, int tourId,
                                               const char* name, const float* pans,
                                               const float* tilts) {
    auto* task = new ZorvaAppDevModifyPtzTourInfoTask(requestId, this, deviceId);
    task->stSpots.Fill(spotIds, stayTimes, count, pans, tilts);
    task->iTourID = tourId;
    // Null and empty names differ: null sets bNoName to 1 and leaves szTourName unwritten, while
    // "" sets it to 0 and writes an empty name.
    task->bNoName = name == nullptr ? 1 : 0;
    if (name != nullptr) {
        // A name that is too long is cut to the buffer's size less one and stays terminated.
        // Passing it through "%s" keeps percent signs in a name from being read as format
        // directives.
        std::snprintf(task->szTourName, sizeof(task->szTourName), "%s", name);
    }
    return StartAppTask(task, internal, 0);
}
