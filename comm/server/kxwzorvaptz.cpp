// Server-managed cameras: PTZ moves and reset through the server, their presets, and the
// server's recording configuration of devices (storage, stream and plan).

#include <charconv>
#include <string>
#include <utility>

#include "comm/engine/kxwcommunication.h"
#include "comm/server/kxwcommhlzorva.h"
#include "comm/server/kxwzorvareplyreader.h"

namespace {

using zorvareply::kResultList;

// A stored device id and nothing else: the requests of "reset" and "getAllPresets".
int storeId(KXWCOMMUNICATION* comm, int commId, const char* devId, const char* method) {
    // MotionCtrl and OperatePreset start with this store too and then add their own keys under the
    // same commId and method.
    return comm->SetStringValue(commId, devId, "id", method);
}

// Appends a zero-filled record that a reader filled; one the list refuses is freed.
template <typename Record>
int append(KXArrayList<Record>* list, Record* record) {
    // Ownership passes in either case: the list keeps the record, or it is deleted here. The
    // caller must not touch the record after this call.
    if (list->Add(record) != 0) {
        delete record;
        return -1;
    }
    return 0;
}

}  // namespace

// Sends one move order. Direction and startOrNot go out as plain integers without a range check,
// the speed as text.
int KXWCOMMHLZORVA::MotionCtrl(const char* devId, int32_t direction, int32_t startOrNot,
                               float speed, KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || devId == nullptr) {
        return -1;
    }
    // Six places with a point, as "%.6f" writes it in the C locale: the server reads no other
    // form, and std::to_chars never looks at the process locale.
    char speedText[64] = {};
    // One byte is held back for the NUL, which to_chars does not write. The room suffices for any
    // finite float: 39 digits, a point, six places and a sign make 47 characters. A speed of 0.5
    // becomes "0.500000".
    const std::to_chars_result written = std::to_chars(
        speedText, speedText + sizeof(speedText) - 1, speed, std::chars_format::fixed, 6);
    // to_chars reports a buffer that is too small through ec and not by cutting the text. The
    // check comes before a commId is taken, so nothing has been stored yet.
    if (written.ec != std::errc()) {
        return -1;
    }
    *written.ptr = '\0';
    const char* m = "motionCtrl";
    const int commId = KXWCOMMUNICATION::GenCommID();
    int rc = storeId(comm, commId, devId, m);
    // Each further store runs only while the earlier ones succeeded, so the first failure ends the
    // storing and the request is not submitted.
    if (rc >= 0) {
        rc |= comm->SetIntValue(commId, direction, "direction", m);
    }
    if (rc >= 0) {
        rc |= comm->SetIntValue(commId, startOrNot, "startOrNot", m);
    }
    if (rc >= 0) {
        rc |= comm->SetStringValue(commId, speedText, "speed", m);
    }
    if (rc < 0) {
        return rc;
    }
    return submit("MotionCtrl", "id direction startOrNot speed", receiver, commId);
}

// Needs no more than the device id, so the descriptor is the single key that storeId stores.
int KXWCOMMHLZORVA::Reset(const char* devId, KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || devId == nullptr) {
        return -1;
    }
    const int commId = KXWCOMMUNICATION::GenCommID();
    const int rc = storeId(comm, commId, devId, "reset");
    if (rc < 0) {
        return rc;
    }
    return submit("Reset", "id", receiver, commId);
}

// The reply is read by OnGetAllPresets, which gets the commId of this request.
int KXWCOMMHLZORVA::GetAllPresets(const char* devId, KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || devId == nullptr) {
        return -1;
    }
    const int commId = KXWCOMMUNICATION::GenCommID();
    const int rc = storeId(comm, commId, devId, "getAllPresets");
    if (rc < 0) {
        return rc;
    }
    return submit("GetAllPresets", "id ", receiver, commId);
}

// Builds the presets from two parallel arrays, "ids" and "presetNames". Beyond the null checks the
// result is 0 for any reply, so a caller has to look at the list to learn what arrived.
int KXWCOMMHLZORVA::OnGetAllPresets(int commId, KXArrayList<KXWZorvaPreset_s>* presets,
                                    int32_t* presetMaxNumber) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || presets == nullptr) {
        return -1;
    }
    ZorvaReplyReader r(comm, commId, "getAllPresets");
    // The length of "ids" sets the number of presets; names are fetched by the same index and do
    // not add entries.
    const int count = r.arrayCount("ids");
    for (int i = 0; i < count; ++i) {
        auto* preset = new KXWZorvaPreset_s();
        int64_t id = 0;
        // The number is read as 64 bits and narrowed to the 32-bit presetId. If the read does not
        // return 0, presetId keeps the 0 of the zero-filled record.
        if (r.number(&id, "ids", nullptr, i, -1) == 0) {
            preset->presetId = static_cast<int32_t>(id);
        }
        r.arrayText(preset->presetName, sizeof(preset->presetName), "presetNames", i);
        // The result is not looked at: a preset that the list refuses is freed inside append and
        // simply does not appear.
        append(presets, preset);
    }
    // The limit is optional. Callers that do not need it pass null, and one that does should set a
    // default first, since the result of the read is not reported.
    if (presetMaxNumber != nullptr) {
        r.i32(presetMaxNumber, "presetMaxNumber");
    }
    return 0;
}

// The preset id is taken as text here although OnGetAllPresets delivers it as an integer, so a
// caller has to format it. An empty id or name is stored as it is; a null one gives -1.
int KXWCOMMHLZORVA::OperatePreset(const char* devId, const char* presetId, const char* presetName,
                                  int32_t operation, KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || devId == nullptr || presetId == nullptr || presetName == nullptr) {
        return -1;
    }
    const char* m = "operatePreset";
    const int commId = KXWCOMMUNICATION::GenCommID();
    int rc = storeId(comm, commId, devId, m);
    if (rc >= 0) {
        rc |= comm->SetStringValue(commId, presetId, "presetId", m);
    }
    if (rc >= 0) {
        rc |= comm->SetStringValue(commId, presetName, "presetName", m);
    }
    // The operation code is passed through as given and is the last of the four keys that the
    // descriptor names.
    if (rc >= 0) {
        rc |= comm->SetIntValue(commId, operation, "operation", m);
    }
    if (rc < 0) {
        return rc;
    }
    return submit("OperatePreset", "id presetId presetName operation", receiver, commId);
}

// Gives all the devices in the list one common recording setup: the ids go out as a plain array,
// the setup as a "storageList" with one element.
int KXWCOMMHLZORVA::AddRecordCfgs(std::vector<std::string> devIds, int32_t recordSwitch,
                                  int32_t streamType, int32_t recordPlanId, int32_t storageType,
                                  const char* storageDevId, KXWMsgQueue* receiver) {
    // Takes over the by-value list without copying the strings; devIds should not be read after
    // this.
    const std::vector<std::string> ids = std::move(devIds);
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || storageDevId == nullptr) {
        return -1;
    }
    const char* m = "addRecordCfgs";
    const char* g = "storageList";
    const int commId = KXWCOMMUNICATION::GenCommID();
    int rc = 0;
    // An empty list stores nothing, yet the request is still submitted with "devIds" in its
    // descriptor.
    for (size_t i = 0; i < ids.size() && rc >= 0; ++i) {
        rc |= comm->SetStringArrayValue(commId, ids[i].c_str(), static_cast<int>(i), "devIds", m);
    }
    // Pairs each value with its wire key so that one loop can store them. The keys stand in the
    // order of the descriptor below; a new one has to be added in both places.
    const std::pair<int32_t, const char*> values[] = {
        {recordSwitch, "recordSwitch"},
        {streamType, "streamType"},
        {recordPlanId, "recordPlanId"},
        {storageType, "storageType"},
    };
    for (const auto& [value, key] : values) {
        if (rc >= 0) {
            // Index 0 throughout: the four values and the storage device id below form one and the
            // same element of "storageList". Another index would split them over several elements.
            rc |= comm->SetIntValueAt(commId, value, 0, key, g, m);
        }
    }
    if (rc >= 0) {
        rc |= comm->SetStringValueAt(commId, storageDevId, 0, "storageDevId", g, m);
    }
    if (rc < 0) {
        return rc;
    }
    // The brackets in the descriptor mark the members of "storageList"; "devIds" stays outside
    // because it was stored without a group.
    return submit("AddRecordCfgs",
                  "devIds storageList ( recordSwitch streamType recordPlanId storageType "
                  "storageDevId )",
                  receiver, commId);
}

// A null ids is accepted when count is 0 or less, as the loop then does not touch it.
int KXWCOMMHLZORVA::DelRecordCfgs(const int32_t* ids, int count, KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || (count > 0 && ids == nullptr)) {
        return -1;
    }
    const int commId = KXWCOMMUNICATION::GenCommID();
    int rc = 0;
    // Uses the integer array store, where AddRecordCfgs sends its device ids as text.
    for (int i = 0; i < count && rc >= 0; ++i) {
        rc |= comm->SetIntArrayValue(commId, ids[i], i, "ids", "delRecordCfgs");
    }
    if (rc < 0) {
        return rc;
    }
    return submit("DelRecordCfgs", "ids", receiver, commId);
}

// Asks for one page of the recording list, given by start and limit, filtered by project and
// region. Both filters are always sent; there is no value that leaves one out.
int KXWCOMMHLZORVA::GetRecordCfgs(int32_t start, int32_t limit, const char* projectId,
                                  int32_t regionId, KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || projectId == nullptr) {
        return -1;
    }
    const char* m = "getRecordCfgs";
    const char* g = "filterAnd";
    const int commId = KXWCOMMUNICATION::GenCommID();
    int rc = comm->SetIntValue(commId, start, "start", m);
    if (rc >= 0) {
        rc |= comm->SetIntValue(commId, limit, "limit", m);
    }
    if (rc >= 0) {
        // "filterAnd" is a single object and not a list, so its members are stored with the
        // InGroup calls, which take no index, unlike the At calls used for "storageList".
        rc |= comm->SetStringValueInGroup(commId, projectId, "projectId", g, m);
    }
    if (rc >= 0) {
        rc |= comm->SetIntValueInGroup(commId, regionId, "regionId", g, m);
    }
    if (rc < 0) {
        return rc;
    }
    return submit("GetRecordCfgs", "start limit filterAnd ( projectId regionId )", receiver,
                  commId);
}

// Flattens each "list" entry and the first element of its "expand" list into one record.
int KXWCOMMHLZORVA::OnGetRecordCfgs(int commId, KXArrayList<KXWZorvaRecordCfg_s>* configs) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || configs == nullptr) {
        return -1;
    }
    ZorvaReplyReader r(comm, commId, "getRecordCfgs");
    // The total is not handed to the caller, but the result of reading it does count towards the
    // return value.
    int32_t total = 0;
    int rc = r.i32(&total, "total");
    // The entries the page holds, whatever "total" says of the whole list.
    const char* g = "list";
    const char* e = "expand";
    const int count = r.count("devId", g);
    for (int i = 0; i < count; ++i) {
        auto* config = new KXWZorvaRecordCfg_s();
        rc |= r.text(config->devId, "devId", g, i);
        rc |= r.text(config->devName, "devName", g, i);
        rc |= r.text(config->parentId, "parentId", g, i);
        rc |= r.text(config->ip, "ip", g, i);
        rc |= r.i32(&config->storageNum, "storageNum", g, i);
        rc |= r.i32(&config->devStorageType, "devStorageType", g, i);
        // From here on the keys come from "expand", which is nested in the entry: i selects the
        // entry and 0 its first element. Further elements are not read, even where storageNum is
        // above 1.
        rc |= r.i32At(&config->id, "id", e, i, 0);
        rc |= r.i32At(&config->isParent, "isParent", e, i, 0);
        rc |= r.i32At(&config->recordSwitch, "recordSwitch", e, i, 0);
        rc |= r.i32At(&config->streamType, "streamType", e, i, 0);
        rc |= r.i32At(&config->recordPlanId, "recordPlanId", e, i, 0);
        rc |= r.text(config->recordPlanName, "recordPlanName", e, i, 0);
        rc |= r.i32At(&config->storageType, "storageType", e, i, 0);
        rc |= r.text(config->storageDevId, "storageDevId", e, i, 0);
        rc |= r.text(config->storageDevName, "storageDevName", e, i, 0);
        // The record is added even if some of its values could not be read, so a negative result
        // can come with entries that are partly filled.
        rc |= append(configs, config);
    }
    return rc;
}

// Applies one switch, plan and stream type to all the configurations named by ids. They are stored
// at the top level here, whereas AddRecordCfgs puts them inside "storageList".
int KXWCOMMHLZORVA::SetRecordCfgs(const int32_t* ids, int count, int32_t recordSwitch,
                                  int32_t recordPlanId, int32_t streamType,
                                  KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || (count > 0 && ids == nullptr)) {
        return -1;
    }
    const char* m = "setRecordCfgs";
    const int commId = KXWCOMMUNICATION::GenCommID();
    int rc = 0;
    // Ends at the first failed store; the rc tests in the loop below then skip the remaining
    // values as well.
    for (int i = 0; i < count && rc >= 0; ++i) {
        rc |= comm->SetIntArrayValue(commId, ids[i], i, "ids", m);
    }
    const std::pair<int32_t, const char*> values[] = {
        {recordSwitch, "recordSwitch"},
        {recordPlanId, "recordPlanId"},
        {streamType, "streamType"},
    };
    // The three parameters share one type and differ in order from AddRecordCfgs: here the plan
    // comes before the stream type. The keys in the table, not the positions, decide what is sent.
    for (const auto& [value, key] : values) {
        if (rc >= 0) {
            rc |= comm->SetIntValue(commId, value, key, m);
        }
    }
    if (rc < 0) {
        return rc;
    }
    return submit("SetRecordCfgs", "ids recordSwitch recordPlanId streamType", receiver, commId);
}

int KXWCOMMHLZORVA::GetAllRecordPlans(KXWMsgQueue* receiver) {
    if (GetComm() == nullptr) {
        return -1;
    }
    // The request has no parameters, so the descriptor is empty and the commId is needed just to
    // match the reply.
    return submit("GetAllRecordPlans", "", receiver, KXWCOMMUNICATION::GenCommID());
}

// Reads one record per plan: its id, its userDefinedSign and its name. The ids are what the
// recordPlanId arguments of AddRecordCfgs and SetRecordCfgs refer to.
int KXWCOMMHLZORVA::OnGetAllRecordPlans(int commId, KXArrayList<KXWZorvaRecordPlan_s>* plans) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || plans == nullptr) {
        return -1;
    }
    ZorvaReplyReader r(comm, commId, "getAllRecordPlans");
    // Plans are counted by "recordPlanId"; a reply without entries leaves the list as it was and
    // returns 0.
    const int count = r.count("recordPlanId", kResultList);
    int rc = 0;
    for (int i = 0; i < count; ++i) {
        auto* plan = new KXWZorvaRecordPlan_s();
        rc |= r.i32(&plan->recordPlanId, "recordPlanId", kResultList, i);
        rc |= r.i32(&plan->userDefinedSign, "userDefinedSign", kResultList, i);
        rc |= r.text(plan->planName, "planName", kResultList, i);
        // append either gives the plan to the list or frees it and returns -1, which the OR
        // carries into the final result while the remaining plans are still read.
        rc |= append(plans, plan);
    }
    return rc;
}
