/*
 * Runs a camera's tour, plan, park and preset requests as tasks whose Send issues one request per
 * step and whose Read takes the reply and returns the next step, or -1 to end. Work on the local
 * device record goes through Store, which hands the record to a callback; file work and sub-tasks
 * come after that callback, so facts needed later are copied out of it first. The add-tour task
 * chains a new tour, its spots, the park action, the plans and the start, and leaves three of
 * those to sub-tasks started through the application context. The tour read goes the same way in
 * reverse, from table to plans, and carries the first tour along between its steps. Preset tasks
 * keep the list and its snapshot files in step with the camera, and the preset read asks page by
 * page.
 */
#include "core/tasks/zorvaptztourtasks.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "comm/device/kxwcommhlipc.h"
#include "core/app/zorvamessagetexts.h"
#include "records/ipcdevice.h"
#include "util/base/kxwlog.h"

namespace {

constexpr int kLogModule = 6;

// Steps of the add-tour task.
constexpr int kStepAddTour = 10;
// Needs the tour of step 10 to exist already, on the device and in the local list, because the
// modification looks a tour up and does not add one.
constexpr int kStepModifyTour = 11;
// Skipped over to the plans when the camera has no park support or when it holds several tours.
constexpr int kStepParkConfig = 12;
// Skipped over to the start when the camera has no plan support or the caller gave no plans.
constexpr int kStepPlans = 13;
constexpr int kStepStartTour = 14;

// Steps of the tour read.
constexpr int kStepTourTable = 10;
// Both this step and the next work on the table's first tour, so an empty table ends the read
// before them.
constexpr int kStepFirstTour = 11;
constexpr int kStepTourStatus = 12;
// Reached once the tour's status is read; a camera without park support goes straight on to the
// plans.
constexpr int kStepReadPark = 13;
constexpr int kStepReadPlans = 14;

// The preset page step.
constexpr int kStepPresetPage = 11;

// The single tour of a camera that has only one.
constexpr int kSingleTourId = 1;
// The park action of a single tour: run tour 1.
constexpr int kParkActionTour = 3;
// Names the tour the park action runs, so it has to stay equal to kSingleTourId.
constexpr int kParkActionId = 1;

// Each day has its own bit, 1 << 0 to 1 << 6, that is 1, 2, 4 and so on up to 64; together they
// make 127, or 0x7F.
constexpr int kWeekdays = 7;

// The texts come in threes, success, failure and timeout, and PostResultFromStash is given them in
// that order.
constexpr int kTextAddPresetSuccess = 136;
constexpr int kTextAddPresetFailure = 137;
constexpr int kTextAddPresetTimeout = 138;
constexpr int kTextRenamePresetSuccess = 139;
constexpr int kTextRenamePresetFailure = 140;
constexpr int kTextRenamePresetTimeout = 141;
// These three are used for going to a preset and also for removing presets, so a change to them
// shows in both results.
constexpr int kTextPresetCallSuccess = 145;
constexpr int kTextPresetCallFailure = 146;
constexpr int kTextPresetCallTimeout = 147;

// Gives the first entry with this id, or null when there is none. The entry still belongs to the
// list, so the pointer must not be used after the Store callback that obtained it.
KXWPTZTourInfo_s* findTour(KXArrayList<KXWPTZTourInfo_s>* tours, int32_t id) {
    for (int32_t i = 0; i < tours->GetCount(); ++i) {
        KXWPTZTourInfo_s* tour = tours->Get(i);
        if (tour != nullptr && tour->id == id) {
            return tour;
        }
    }
    return nullptr;
}

// Keeps a caller's count inside the fixed spot arrays: -2 becomes 0, and ZORVA_TOUR_SPOTS + 1
// becomes ZORVA_TOUR_SPOTS.
int clampSpots(int count) {
    return count < 0 ? 0 : (count > ZORVA_TOUR_SPOTS ? ZORVA_TOUR_SPOTS : count);
}

// Moves the caller's snapshot into place: a rename, or a copy and a removal across volumes.
void moveFile(const char* from, const char* to) {
    // Passing an error_code makes the filesystem operations report a failure here instead of
    // throwing into the task.
    std::error_code error;
    const std::filesystem::path target(to);
    // A failure here needs no check of its own: without the folder the rename fails too, and so
    // does the copy, which logs it.
    std::filesystem::create_directories(target.parent_path(), error);
    error.clear();
    std::filesystem::rename(from, target, error);
    if (!error) {
        return;
    }
    // The rename's error is dropped because the copy gets its own try. A rename cannot cross
    // volumes, while a copy can, and it replaces an older snapshot of the same preset.
    error.clear();
    std::filesystem::copy_file(from, target, std::filesystem::copy_options::overwrite_existing,
                               error);
    if (error) {
        KXWLogPrint(kLogModule, 2, "Failed to move preset snapshot %s\n", from);
        return;
    }
    // Reached only after a successful copy, so a failed move leaves the source file in place.
    std::filesystem::remove(from, error);
}

}  // namespace

// Copies the caller's lists into the fixed arrays. A missing id or stay-time list gives no spots
// at all, whatever the count says. Entries from iSpotCount on are not cleared, so readers have to
// go by the count.
void ZorvaTourSpots::Fill(const int32_t* spotIds, const int32_t* stayTimes, int count,
                          const float* pans, const float* tilts) {
    iSpotCount = 0;
    bSpeeds = 0;
    if (spotIds == nullptr || stayTimes == nullptr) {
        return;
    }
    iSpotCount = clampSpots(count);
    // Both speed lists or none: the tilt list decides, as pan speeds alone cannot be sent.
    bSpeeds = pans != nullptr && tilts != nullptr ? 1 : 0;
    // Each list passed must hold at least iSpotCount entries. Without both speed lists the speed
    // arrays stay untouched and bSpeeds tells the senders to leave them out.
    for (int i = 0; i < iSpotCount; ++i) {
        aiSpotPresetID[i] = spotIds[i];
        aiSpotStayTime[i] = stayTimes[i];
        if (bSpeeds) {
            afSpotSpeedPan[i] = pans[i];
            afSpotSpeedTilt[i] = tilts[i];
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Tours

ZorvaAppDevModifyPtzTourInfoTask::ZorvaAppDevModifyPtzTourInfoTask(uint32_t* requestId,
                                                                   ZorvaAppContextInternal* context,
                                                                   const char* deviceId)
    : ZorvaBaseDeviceExecutorTask(requestId, context, deviceId),
      stSpots{},
      iTourID(0),
      szTourName{},
      bNoName(1) {}

// The link takes the stay times first and the preset ids second, while the context's
// ModifyPtzTourInfo, used by the add task, is given them the other way round. Keep the two orders
// apart when editing either call.
int ZorvaAppDevModifyPtzTourInfoTask::Send(int, KXWCOMMHLIPC* link, KXWMsgQueue* receiver,
                                           const KXWIPCRoute_s& route) {
    const ZorvaTourSpots& s = stSpots;
    // Without a name the request goes to tour 1 whatever iTourID holds, and carries neither name
    // nor speeds.
    if (bNoName) {
        return link->ModifyTour(s.aiSpotStayTime, s.aiSpotPresetID, s.iSpotCount, 0, receiver,
                                route, kSingleTourId, nullptr, nullptr, nullptr);
    }
    return link->ModifyTour(s.aiSpotStayTime, s.aiSpotPresetID, s.iSpotCount, 0, receiver, route,
                            iTourID, szTourName, s.bSpeeds ? s.afSpotSpeedPan : nullptr,
                            s.bSpeeds ? s.afSpotSpeedTilt : nullptr);
}

// Brings the local tour in line with what was sent. The returns inside the callback leave just the
// callback; the task ends with -1 in either case.
int ZorvaAppDevModifyPtzTourInfoTask::Read(int) {
    Store([this](IPCDevice* device) {
        KXArrayList<KXWPTZTourInfo_s>* tours = device->GetPtzTourList();
        const ZorvaTourSpots& s = stSpots;
        // A camera with a single tour is matched by position, not by id: the first entry takes the
        // spots and keeps its name and speeds. With no first entry the record stays as it is.
        if (bNoName) {
            KXWPTZTourInfo_s* first = tours->Get(0);
            if (first == nullptr) {
                return;
            }
            first->spot_count = s.iSpotCount;
            // The size is that of the whole destination array, so the source must be at least as
            // long; spot_count tells how many entries count.
            std::memcpy(first->spot_id, s.aiSpotPresetID, sizeof(first->spot_id));
            std::memcpy(first->spot_stay_time, s.aiSpotStayTime, sizeof(first->spot_stay_time));
            return;
        }
        // A tour that is not in the local list is not added here; adding entries is left to the
        // add task.
        KXWPTZTourInfo_s* tour = findTour(tours, iTourID);
        if (tour == nullptr) {
            return;
        }
        tour->spot_count = s.iSpotCount;
        // snprintf cuts a longer name to the field and always ends it with a zero.
        std::snprintf(tour->name, sizeof(tour->name), "%s", szTourName);
        std::memcpy(tour->spot_id, s.aiSpotPresetID, sizeof(tour->spot_id));
        std::memcpy(tour->spot_stay_time, s.aiSpotStayTime, sizeof(tour->spot_stay_time));
        std::memcpy(tour->spot_speed_pan, s.afSpotSpeedPan, sizeof(tour->spot_speed_pan));
        std::memcpy(tour->spot_speed_tilt, s.afSpotSpeedTilt, sizeof(tour->spot_speed_tilt));
    });
    return -1;
}

// Steps run 10 add, 11 spots, 12 park, 13 plans, 14 start. With bSingleTour left at 1 the spots go
// to tour 1 without a name; with 0 they go to iTourID with its name, and the park step is passed
// over.
ZorvaAPPAddPtzTourInfoTask::ZorvaAPPAddPtzTourInfoTask(uint32_t* requestId,
                                                       ZorvaAppContextInternal* context,
                                                       const char* deviceId)
    : ZorvaBaseDeviceExecutorTask(requestId, context, deviceId),
      stSpots{},
      iParkEnabled(0),
      iParkTime(0),
      iTourID(0),
      szTourName{},
      bSingleTour(1),
      iChannel(0) {}

// The step is set before the base start runs, so that the base already finds step 10.
void ZorvaAPPAddPtzTourInfoTask::OnTaskStart() {
    iStep = kStepAddTour;
    ZorvaBaseDeviceExecutorTask::OnTaskStart();
}

// Common end of the steps that another task carries out. It returns ZORVA_NO_COMM_ID either way,
// since this task sent nothing on the link itself. A sub-task that did not start ends the whole
// chain with its code in iError.
int32_t ZorvaAPPAddPtzTourInfoTask::awaitSubTask(int code, const uint32_t* id) {
    if (code != 0) {
        KXWLogPrint(kLogModule, 2, "Failed to start the sub-task of step %d: %d\n", iStep, code);
        iError = code;
        Finish(-1);
        return ZORVA_NO_COMM_ID;
    }
    // The sub-task's request id is what this task waits on before it goes to the next step, so it
    // must be kept before returning.
    iInternalRequestID = static_cast<int32_t>(*id);
    return ZORVA_NO_COMM_ID;
}

// Sends on the link for steps 10 and 14 and starts sub-tasks for those between. A step with
// nothing to do calls Finish with the following step and returns ZORVA_NO_COMM_ID.
int ZorvaAPPAddPtzTourInfoTask::Send(int step, KXWCOMMHLIPC* link, KXWMsgQueue* receiver,
                                     const KXWIPCRoute_s& route) {
    uint32_t id = 0;
    switch (step) {
        case kStepAddTour:
            return link->AddTour(iChannel, receiver, route, iTourID);
        case kStepModifyTour: {
            const ZorvaTourSpots& s = stSpots;
            const int code =
                bSingleTour ? pAppContext->ModifyPtzTourInfo(
                                  &id, s.aiSpotPresetID, s.aiSpotStayTime, s.iSpotCount, pcDeviceID,
                                  1, kSingleTourId, nullptr, nullptr, nullptr)
                            : pAppContext->ModifyPtzTourInfo(
                                  &id, s.aiSpotPresetID, s.aiSpotStayTime, s.iSpotCount, pcDeviceID,
                                  1, iTourID, szTourName, s.bSpeeds ? s.afSpotSpeedPan : nullptr,
                                  s.bSpeeds ? s.afSpotSpeedTilt : nullptr);
            return awaitSubTask(code, &id);
        }
        case kStepParkConfig: {
            // The flag is copied out of the record so that the sub-task starts after Store has
            // returned, not from inside its callback.
            bool park = false;
            if (Store([&park](IPCDevice* device) { park = device->IsParkSupported() != 0; }) != 0) {
                Finish(-1);
                return ZORVA_NO_COMM_ID;
            }
            if (!park || !bSingleTour) {
                Finish(kStepPlans);
                return ZORVA_NO_COMM_ID;
            }
            // The single tour is also the park action: mode 3 with id 1 makes the camera run tour
            // 1 after iParkTime.
            return awaitSubTask(pAppContext->SetParkConfig(&id, iParkEnabled, iParkTime, pcDeviceID,
                                                           1, kParkActionTour, kParkActionId),
                                &id);
        }
        case kStepPlans: {
            bool plans = false;
            if (Store([&plans](IPCDevice* device) { plans = device->IsPtzPlanSupported(); }) != 0) {
                Finish(-1);
                return ZORVA_NO_COMM_ID;
            }
            // An empty plan list means that no plans were asked for, so the camera's present plans
            // stay; sending the empty list would be a request to replace them.
            if (!plans || lsPlans.GetCount() == 0) {
                Finish(kStepStartTour);
                return ZORVA_NO_COMM_ID;
            }
            return awaitSubTask(pAppContext->SetMultiPointPlan(&id, pcDeviceID, &lsPlans, 1), &id);
        }
        case kStepStartTour:
            // A single tour is sent action 1, and Read then marks it as running. With several
            // tours the action is 0 and the local status is left alone.
            return link->OperateTour(iTourID, iChannel, bSingleTour ? 1 : 0, receiver, route);
        default:
            Finish(-1);
            return ZORVA_NO_COMM_ID;
    }
}

void ZorvaAPPAddPtzTourInfoTask::OnTaskGetResponse(int step) {
    // A tour of that id exists already: its spots are changed all the same.
    if (step == kStepAddTour && iError == ZORVA_EC_PEER_ERROR && iRval == ZORVA_PEER_ENTRY_EXISTS) {
        KXWLogPrint(kLogModule, 3, "Tour %d exists already\n", iTourID);
        // Both codes have to be cleared, or the finished task would still report the peer's error.
        // Returning before the base handler also means that no second local entry is added for
        // this id.
        iError = 0;
        iRval = 0;
        Finish(kStepModifyTour);
        return;
    }
    ZorvaBaseDeviceExecutorTask::OnTaskGetResponse(step);
}

// Gives the step that follows each reply; the sub-task steps have nothing of their own to store.
int ZorvaAPPAddPtzTourInfoTask::Read(int step) {
    switch (step) {
        case kStepAddTour:
            Store([this](IPCDevice* device) {
                // Only the id is set and the rest is zero; the modification step fills in the
                // spots. The list takes over the new entry.
                auto* tour = new KXWPTZTourInfo_s{};
                tour->id = iTourID;
                device->GetPtzTourList()->Add(tour);
            });
            return kStepModifyTour;
        case kStepModifyTour:
            return kStepParkConfig;
        case kStepParkConfig:
            return kStepPlans;
        case kStepPlans:
            return kStepStartTour;
        case kStepStartTour:
            // Matched by position like the single-tour modification, so the entry marked is the
            // one whose spots were just changed.
            if (bSingleTour) {
                Store([](IPCDevice* device) {
                    if (KXWPTZTourInfo_s* first = device->GetPtzTourList()->Get(0)) {
                        first->status = 1;
                    }
                });
            }
            return -1;
        default:
            return -1;
    }
}

ZorvaAppDevDeletePtzTourTask::ZorvaAppDevDeletePtzTourTask(uint32_t* requestId,
                                                           ZorvaAppContextInternal* context,
                                                           const char* deviceId, int32_t tourId)
    : ZorvaBaseDeviceExecutorTask(requestId, context, deviceId), iTourID(tourId) {}

int ZorvaAppDevDeletePtzTourTask::Send(int, KXWCOMMHLIPC* link, KXWMsgQueue* receiver,
                                       const KXWIPCRoute_s& route) {
    return link->DeleteTour(iTourID, 0, receiver, route);
}

// Walks from the back, because RemoveAt shifts the later entries down and a forward walk would
// skip one. Every entry with this id goes, duplicates included.
int ZorvaAppDevDeletePtzTourTask::Read(int) {
    Store([this](IPCDevice* device) {
        KXArrayList<KXWPTZTourInfo_s>* tours = device->GetPtzTourList();
        for (int32_t i = tours->GetCount() - 1; i >= 0; --i) {
            if (tours->Get(i)->id == iTourID) {
                tours->RemoveAt(i);
            }
        }
    });
    return -1;
}

ZorvaAppDevEnablePtzTourTask::ZorvaAppDevEnablePtzTourTask(uint32_t* requestId,
                                                           ZorvaAppContextInternal* context,
                                                           const char* deviceId, int32_t action,
                                                           int32_t tourId)
    : ZorvaBaseDeviceExecutorTask(requestId, context, deviceId), iAction(action), iTourID(tourId) {}

int ZorvaAppDevEnablePtzTourTask::Send(int, KXWCOMMHLIPC* link, KXWMsgQueue* receiver,
                                       const KXWIPCRoute_s& route) {
    return link->OperateTour(iTourID, 0, iAction, receiver, route);
}

// At most one tour id is marked after an operation: with tours 1, 2 and 3, tour 2 and action 1,
// the statuses become 0, 1 and 0. Action 0 sets them all to 0.
int ZorvaAppDevEnablePtzTourTask::Read(int) {
    Store([this](IPCDevice* device) {
        KXArrayList<KXWPTZTourInfo_s>* tours = device->GetPtzTourList();
        for (int32_t i = 0; i < tours->GetCount(); ++i) {
            KXWPTZTourInfo_s* tour = tours->Get(i);
            tour->status = tour->id == iTourID ? iAction : 0;
        }
    });
    return -1;
}

// The list is emptied before the first request, so a read that fails at the table leaves no tours
// from an earlier read. A device that Store cannot reach ends the task at once.
void ZorvaAppDevGetParkTourInfoTask::OnTaskStart() {
    iStep = kStepTourTable;
    if (Store([](IPCDevice* device) { device->GetPtzTourList()->Clear(); }) != 0) {
        Finish(-1);
    }
}

int ZorvaAppDevGetParkTourInfoTask::Send(int step, KXWCOMMHLIPC* link, KXWMsgQueue* receiver,
                                         const KXWIPCRoute_s& route) {
    switch (step) {
        case kStepTourTable:
            return link->GetTourTable(0, receiver, route);
        case kStepFirstTour:
        case kStepTourStatus: {
            // The request names the first tour only.
            KXArrayList<KXWPTZTourInfo_s> one;
            // The request gets a copy in a list of its own, so nothing in the device record is
            // touched or has to stay in place while it is sent.
            one.Add(new KXWPTZTourInfo_s(m_first));
            return step == kStepFirstTour ? link->GetTour(&one, 0, receiver, route)
                                          : link->GetTourStatus(&one, 0, receiver, route);
        }
        case kStepReadPark: {
            // Finish moves on to the plans without a request, so the park settings in the record
            // stay as they were.
            if (!view.ptzCapability.park_supported) {
                Finish(kStepReadPlans);
                return ZORVA_NO_COMM_ID;
            }
            return link->GetParkConfig(0, receiver, route);
        }
        case kStepReadPlans: {
            bool plans = false;
            if (Store([&plans](IPCDevice* device) { plans = device->IsPtzPlanSupported(); }) != 0 ||
                !plans) {
                Finish(-1);
                return ZORVA_NO_COMM_ID;
            }
            uint32_t id = 0;
            // The plans are read by a task of their own; its id is kept to wait on, and if it does
            // not start, the read ends with its code.
            const int code = pAppContext->DevGetPtzPlan(&id, pcDeviceID, 1);
            if (code != 0) {
                iError = code;
                Finish(-1);
                return ZORVA_NO_COMM_ID;
            }
            iInternalRequestID = static_cast<int32_t>(id);
            return ZORVA_NO_COMM_ID;
        }
        default:
            Finish(-1);
            return ZORVA_NO_COMM_ID;
    }
}

// Parses each reply by iCommID outside Store and puts only the parsed result into the record. The
// raw link pointer stays valid because view.link holds on to the link until the task stops.
int ZorvaAppDevGetParkTourInfoTask::Read(int step) {
    KXWCOMMHLIPC* link = view.link.get();
    switch (step) {
        case kStepTourTable: {
            // Parsed into a list of the task's own; the record takes copies under lock 0.
            KXArrayList<KXWPTZTourInfo_s> tours;
            iRval = link->OnGetTourTable(&tours, iCommID);
            // Two cases end here: a parse that failed sets ZORVA_EC_FAILED, while a camera without
            // tours is a success with an empty list.
            if (iRval != 0 || tours.GetCount() == 0) {
                iError = iRval != 0 ? ZORVA_EC_FAILED : 0;
                return -1;
            }
            // Kept by value because the parsed list is gone at the end of this step, while the
            // next two steps still need the tour.
            m_first = *tours.Get(0);
            Store([&tours](IPCDevice* device) {
                KXArrayList<KXWPTZTourInfo_s>* list = device->GetPtzTourList();
                list->Clear();
                for (int32_t i = 0; i < tours.GetCount(); ++i) {
                    list->Add(new KXWPTZTourInfo_s(*tours.Get(i)));
                }
            });
            return kStepFirstTour;
        }
        case kStepFirstTour:
        case kStepTourStatus: {
            // Parsing starts from m_first, so the status reply adds to what the tour reply gave. A
            // failed parse leaves both m_first and the record as they were.
            KXArrayList<KXWPTZTourInfo_s> one;
            one.Add(new KXWPTZTourInfo_s(m_first));
            const int parsed = step == kStepFirstTour ? link->OnGetTour(&one, 0, iCommID)
                                                      : link->OnGetTourStatus(&one, iCommID);
            // A tour or status the reply does not hold ends the read.
            if (parsed != 0) {
                iError = ZORVA_EC_FAILED;
                iRval = parsed;
                return -1;
            }
            m_first = *one.Get(0);
            Store([this](IPCDevice* device) {
                KXWPTZTourInfo_s* first = device->GetPtzTourList()->Get(0);
                // The list may have changed since the table was stored, so the first entry is
                // overwritten only while it is still the same tour.
                if (first != nullptr && first->id == m_first.id) {
                    *first = m_first;
                }
            });
            return step == kStepFirstTour ? kStepTourStatus : kStepReadPark;
        }
        case kStepReadPark: {
            KXWParkConfig_s park{};
            iRval = link->OnGetParkConfig(0, &park, iCommID);
            // Only a negative result is a failure here, unlike the other parsers of this task,
            // where any non-zero value is.
            if (iRval < 0) {
                iError = ZORVA_EC_FAILED;
                return -1;
            }
            Store([&park](IPCDevice* device) { device->SetParkConfig(&park); });
            return kStepReadPlans;
        }
        default:
            return -1;
    }
}

// ---------------------------------------------------------------------------------------------
// Plans and park action

int ZorvaAPPDevGetPtzPlanTask::Send(int, KXWCOMMHLIPC* link, KXWMsgQueue* receiver,
                                    const KXWIPCRoute_s& route) {
    // 0x7F has the seven lowest bits set, one for each day mask that the plan write sends.
    return link->GetPtzPlan(0x7F, receiver, route);
}

int ZorvaAPPDevGetPtzPlanTask::Read(int) {
    int32_t parsed = 0;
    const int code = pAppContext->PeekPtzPlan(&parsed, pcDeviceID, view.link.get(), iCommID, 0);
    // Turns the reader's own code and the parse result into the task's error fields.
    TakeReaderResult(code, parsed);
    return -1;
}

int ZorvaAPPDevSetMultiPointPlan::Send(int, KXWCOMMHLIPC* link, KXWMsgQueue* receiver,
                                       const KXWIPCRoute_s& route) {
    // Every plan once for each weekday; the index places it within its day's list.
    const int32_t n = lsPlans.GetCount();
    std::vector<KXWPTZPLAN_s> entries;
    // Every plan is repeated for each day, so two plans reserve 14 entries.
    entries.reserve(static_cast<size_t>(n) * kWeekdays);
    for (int day = 0; day < kWeekdays; ++day) {
        for (int32_t i = 0; i < n; ++i) {
            // Works on a copy, so the caller's plans keep their own day mask and index for the
            // local record.
            KXWPTZPLAN_s entry = *lsPlans.Get(i);
            // The mask is replaced, not added to. With two plans, day 3 gives the entries 6 and 7,
            // both with mask 8, at index 0 and 1.
            entry.day_mask = 1 << day;
            entry.index = i;
            entries.push_back(entry);
        }
    }
    // The vector is local, so the request has to be built from it within this call. An empty plan
    // list is sent as well, with a count of 0.
    return link->SetPtzPlan(entries.data(), static_cast<int>(entries.size()), receiver, route);
}

int ZorvaAPPDevSetMultiPointPlan::Read(int) {
    // The record keeps one entry per plan, as the caller gave it, and not the seven sent to the
    // camera. Copies are stored because lsPlans goes away with the task.
    Store([this](IPCDevice* device) {
        KXArrayList<KXWPTZPLAN_s>* plans = device->GetPtzPlanList();
        plans->Clear();
        for (int32_t i = 0; i < lsPlans.GetCount(); ++i) {
            plans->Add(new KXWPTZPLAN_s(*lsPlans.Get(i)));
        }
    });
    return -1;
}

ZorvaAPPDevSetParkConfigTask::ZorvaAPPDevSetParkConfigTask(uint32_t* requestId,
                                                           ZorvaAppContextInternal* context,
                                                           const char* deviceId,
                                                           const KXWParkConfig_s& config)
    : ZorvaBaseDeviceExecutorTask(requestId, context, deviceId), stConfig(config) {}

int ZorvaAPPDevSetParkConfigTask::Send(int, KXWCOMMHLIPC* link, KXWMsgQueue* receiver,
                                       const KXWIPCRoute_s& route) {
    return link->SetParkConfig(stConfig.enabled, stConfig.park_time, 0, receiver, route,
                               stConfig.action_mode, stConfig.action_id);
}

int ZorvaAPPDevSetParkConfigTask::Read(int) {
    // The record takes the settings that were sent, as the reply is not parsed for any.
    Store([this](IPCDevice* device) { device->SetParkConfig(&stConfig); });
    return -1;
}

// ---------------------------------------------------------------------------------------------
// Presets

ZorvaDeviceAddPresetTask::ZorvaDeviceAddPresetTask(uint32_t* requestId,
                                                   ZorvaAppContextInternal* context,
                                                   const char* deviceId)
    : ZorvaBaseDeviceExecutorTask(requestId, context, deviceId),
      iChannel(0),
      iPresetID(-1),
      iSavePosition(1),
      bRename(0),
      szName{},
      szSnapshotPath{} {}

void ZorvaDeviceAddPresetTask::OnTaskStart() {
    // Kept in a member because OnTaskStop asks for it again: after a refusal the snapshot file is
    // not touched.
    m_safeId = ZorvaAppContextInternal::IsSafeFileId(pcDeviceID);
    if (!m_safeId) {
        // Its snapshot could land outside the preset folder: nothing is sent.
        KXWLogPrint(kLogModule, 2, "Refused a preset of an unsafe device id\n");
        iError = ZORVA_EC_FAILED;
        Finish(-1);
        return;
    }
    ZorvaBaseDeviceExecutorTask::OnTaskStart();
}

int ZorvaDeviceAddPresetTask::Send(int, KXWCOMMHLIPC* link, KXWMsgQueue* receiver,
                                   const KXWIPCRoute_s& route) {
    // Adding and renaming send the same request; bRename decides only on the result texts and on
    // the clean-up at the end.
    return link->SetPreset(iPresetID, szName, iSavePosition, receiver, route);
}

int ZorvaDeviceAddPresetTask::Read(int) {
    int32_t id = 0;
    char name[KXWIPC_PRESET_NAME_SIZE] = {};
    // The id and name in the reply are what the record takes, not the ones asked for. A reply that
    // cannot be read counts as a failure, so OnTaskStop removes the snapshot of an added preset.
    if (view.link->OnSetPreset(iCommID, &id, name) != 0) {
        KXWLogPrint(kLogModule, 2, "Failed to read the preset the device set\n");
        iError = ZORVA_EC_FAILED;
        return -1;
    }
    bool inserted = false;
    const int found = Store([&](IPCDevice* device) {
        KXArrayList<IPCPRESET_s>* presets = device->GetPresetList();
        for (int32_t i = 0; i < presets->GetCount(); ++i) {
            IPCPRESET_s* preset = presets->Get(i);
            // A known id only gets its new name. As inserted stays false, the snapshot is not
            // moved for it.
            if (preset->id == id) {
                std::snprintf(preset->name, sizeof(preset->name), "%s", name);
                return;
            }
        }
        auto* preset = new IPCPRESET_s();
        preset->id = id;
        std::snprintf(preset->name, sizeof(preset->name), "%s", name);
        preset->snapshotIndex = -1;
        int32_t at = presets->GetCount();
        // On a PTZ channel the list is kept in ascending id order: with 1, 2 and 5 present, id 3
        // goes in at position 2. This relies on the list being sorted already. On other channels a
        // new preset goes to the end.
        if (device->IsPtzSupported(iChannel)) {
            at = 0;
            while (at < presets->GetCount() && presets->Get(at)->id < id) {
                ++at;
            }
        }
        presets->Insert(at, preset);
        inserted = true;
    });
    // The file is moved after Store has returned, so the record is not held during disk work, and
    // only for a preset that was really inserted.
    if (found == 0 && inserted && szSnapshotPath[0] != '\0') {
        char target[ZORVA_PATH_SIZE];
        if (pAppContext->GetPresetImagePath(target, pcDeviceID, iChannel, id) == 0) {
            moveFile(szSnapshotPath, target);
            // An empty path marks the snapshot as handed over, so that nothing at the end takes it
            // for a leftover.
            szSnapshotPath[0] = '\0';
        }
    }
    return -1;
}

void ZorvaDeviceAddPresetTask::OnTaskStop() {
    // Gives up the task's hold on the link before the result is posted.
    view.link.reset();
    // The caller saved the snapshot for a preset that did not come to be.
    if (iError != 0 && m_safeId && !bRename && szSnapshotPath[0] != '\0') {
        std::error_code error;
        std::filesystem::remove(szSnapshotPath, error);
    }
    if (bRename) {
        PostResultFromStash(kTextRenamePresetSuccess, kTextRenamePresetFailure,
                            kTextRenamePresetTimeout, ZORVA_RESULT_PLAIN, -1, -1, nullptr);
    } else {
        PostResultFromStash(kTextAddPresetSuccess, kTextAddPresetFailure, kTextAddPresetTimeout,
                            ZORVA_RESULT_PLAIN, -1, -1, nullptr);
    }
}

ZorvaDeviceGotoPresetTask::ZorvaDeviceGotoPresetTask(uint32_t* requestId,
                                                     ZorvaAppContextInternal* context,
                                                     const char* deviceId, int32_t presetId,
                                                     int32_t channel)
    : ZorvaBaseDeviceExecutorTask(requestId, context, deviceId),
      iPresetID(presetId),
      iChannel(channel) {}

int ZorvaDeviceGotoPresetTask::Send(int, KXWCOMMHLIPC* link, KXWMsgQueue* receiver,
                                    const KXWIPCRoute_s& route) {
    return link->GotoPreset(iPresetID, -1.0f, -1.0f, -1.0f, receiver, route);
}

void ZorvaDeviceGotoPresetTask::OnTaskStop() {
    view.link.reset();
    PostResultFromStash(kTextPresetCallSuccess, kTextPresetCallFailure, kTextPresetCallTimeout,
                        ZORVA_RESULT_PLAIN, -1, -1, nullptr);
}

// Takes the channel's abilities once, so that all pages of one read go by the same answers. The
// motor flag matters only for whether to read at all; PTZ decides how.
void ZorvaDeviceLoadTourInfosTask::OnTaskStart() {
    iStartID = 0;
    iTotal = 0;
    bool motor = false;
    if (Store([&](IPCDevice* device) {
            m_ptz = device->IsPtzSupported(iChannel);
            motor = device->IsMotorSupported(iChannel);
            m_presets = device->IsPresetSupported(iChannel);
        }) != 0) {
        Finish(-1);
        return;
    }
    // Neither PTZ nor a motor: there are no presets to read.
    Finish(m_ptz || motor ? kStepPresetPage : -1);
}

int ZorvaDeviceLoadTourInfosTask::Send(int, KXWCOMMHLIPC* link, KXWMsgQueue* receiver,
                                       const KXWIPCRoute_s& route) {
    // A PTZ channel is read in pages from iStartID; any other channel answers in one reply, which
    // Read never counts as a full page.
    if (m_ptz) {
        return link->GetPreset(iStartID, ZORVA_PRESET_PAGE, receiver, route);
    }
    return link->GetPresetInfo(receiver, route);
}

int ZorvaDeviceLoadTourInfosTask::Read(int) {
    if (!m_presets) {
        return -1;
    }
    // The old list goes only once the first page is in: a failed read keeps it.
    if (iTotal == 0 && Store([](IPCDevice* device) { device->GetPresetList()->Clear(); }) != 0) {
        return -1;
    }
    int32_t parsed = 0;
    int32_t count = 0;
    // Gives the number of presets in this page in count; the record's list is then looked at for
    // the last id, so this call must come before the Store below.
    const int code = pAppContext->PeekPresetList(&parsed, &count, pcDeviceID, view.link.get(),
                                                 iCommID, iChannel);
    TakeReaderResult(code, parsed);
    if (iError != 0) {
        return -1;
    }
    iTotal += count;
    int32_t last = iStartID;
    // A page filled to the limit may have more behind it, and a shorter one is the last. When the
    // total is an exact multiple of the page size, one more request is made and its empty page
    // ends the read.
    const bool full = m_ptz && count >= ZORVA_PRESET_PAGE;
    Store([&](IPCDevice* device) {
        KXArrayList<IPCPRESET_s>* presets = device->GetPresetList();
        if (presets->GetCount() > 0) {
            // The last entry's id is where the next page starts, so the order of the list matters
            // here.
            last = presets->Get(presets->GetCount() - 1)->id;
        }
        // Read-only presets stay in the list until the end because the last one may be that
        // starting point; taking it out early would make the next page start from an earlier id.
        if (full) {
            return;
        }
        // The last page is in: the presets the user cannot change are not listed.
        for (int32_t i = presets->GetCount() - 1; i >= 0; --i) {
            if (presets->Get(i)->readOnly != 0) {
                presets->RemoveAt(i);
            }
        }
    });
    if (!full || iError != 0) {
        return -1;
    }
    // A page that comes back from where it started would be asked for again and again.
    if (last == iStartID && iTotal > ZORVA_PRESET_PAGE) {
        KXWLogPrint(kLogModule, 2, "Preset pages do not move on from %d\n", last);
        return -1;
    }
    // For example, after a full page that ends with id P the next request starts from P; if that
    // page is full and ends with P again, the check above stops the read.
    iStartID = last;
    return kStepPresetPage;
}

ZorvaDeviceRemovePresetTask::ZorvaDeviceRemovePresetTask(uint32_t* requestId,
                                                         ZorvaAppContextInternal* context,
                                                         const char* deviceId, const int32_t* ids,
                                                         int count, int32_t channel, int all)
    : ZorvaBaseDeviceExecutorTask(requestId, context, deviceId),
      aiPresetIDs{},
      iCount(0),
      iChannel(channel),
      bAll(all != 0 ? 1 : 0) {
    // Without ids or with a count below 1 the list stays empty. Ids beyond ZORVA_PRESET_REMOVE_MAX
    // are dropped, so the copy fits the fixed array.
    if (ids != nullptr && count > 0) {
        iCount = std::min(count, ZORVA_PRESET_REMOVE_MAX);
        std::memcpy(aiPresetIDs, ids, sizeof(int32_t) * static_cast<size_t>(iCount));
    }
}

int ZorvaDeviceRemovePresetTask::Send(int, KXWCOMMHLIPC* link, KXWMsgQueue* receiver,
                                      const KXWIPCRoute_s& route) {
    // Clearing is one request for the whole camera; the id list is then ignored.
    if (bAll) {
        return link->ClearPreset(receiver, route);
    }
    return link->RemovePreset(aiPresetIDs, iCount, receiver, route);
}

void ZorvaDeviceRemovePresetTask::OnTaskGetResponse(int step) {
    // The device no longer has the preset: the local copy goes all the same.
    if (iError == ZORVA_EC_PEER_ERROR && iRval == ZORVA_PEER_NO_PRESET) {
        // With both codes cleared the base handles the reply as a success, so Read still removes
        // the local entries and their snapshots.
        iError = 0;
        iRval = 0;
    }
    ZorvaBaseDeviceExecutorTask::OnTaskGetResponse(step);
}

int ZorvaDeviceRemovePresetTask::Read(int) {
    // The ids whose snapshots go, gathered under lock 0; the files are removed after it.
    std::vector<int32_t> removed;
    // Walks from the back so that RemoveAt does not shift entries still to be checked. With
    // presets 1, 2 and 3 and the ids 1 and 3 to remove, the ids are gathered as 3, then 1.
    Store([&](IPCDevice* device) {
        KXArrayList<IPCPRESET_s>* presets = device->GetPresetList();
        for (int32_t i = presets->GetCount() - 1; i >= 0; --i) {
            const int32_t id = presets->Get(i)->id;
            // With iCount 0 the search range is empty, so without bAll nothing is removed.
            const bool listed =
                bAll || std::find(aiPresetIDs, aiPresetIDs + iCount, id) != aiPresetIDs + iCount;
            if (listed) {
                removed.push_back(id);
                presets->RemoveAt(i);
            }
        }
    });
    // Goes by the entries actually taken out, so with bAll the images go as well, although the
    // caller named no ids.
    for (const int32_t id : removed) {
        pAppContext->DeletePresetImage(pcDeviceID, iChannel, id);
    }
    return -1;
}

void ZorvaDeviceRemovePresetTask::OnTaskStop() {
    view.link.reset();
    PostResultFromStash(kTextPresetCallSuccess, kTextPresetCallFailure, kTextPresetCallTimeout,
                        ZORVA_RESULT_PLAIN, -1, -1, nullptr);
}
