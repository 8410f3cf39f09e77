// Playback of recorded video through the management server: a session addressed by playback
// ids (add, URL, pause, position and speed, flow rate, delete) and the storages that record a
// device.

#include <cstdio>
#include <string>

#include "comm/server/kxwcommhlzorva.h"
#include "comm/engine/kxwcommunication.h"
#include "comm/server/kxwzorvareplyreader.h"

namespace {

using zorvareply::appendKey;
using zorvareply::kResultList;

// Group name passed to each store in storeIds. The request builders open the same group literally
// as "id ( " in their descriptors, so the two spellings have to change together.
constexpr const char* kIdGroup = "id";

// Stores the "id" group of a session request and appends its part of the descriptor:
// "videoDevId [sessionId] [storageDevId] ) ". The session id is sent except when adding a
// channel; a storage id only for the entries that have one, named once. The OR of the stores.
int storeIds(KXWCOMMUNICATION* comm, int commId, const char* method,
             const KXArrayList<KXWZorvaPlaybackID_s>* ids, bool withSession,
             std::string* descriptor) {
    // Results are combined with OR because a negative int keeps its sign bit: 0 | -1 | 0 is still
    // -1. Once one store has failed, rc stays negative whatever the others return, and callers
    // need only test rc < 0.
    int rc = 0;
    bool anyStorage = false;
    const int count = ids->Count();
    // Stops at the first failed store. The descriptor is still completed below, but the callers
    // test rc before they submit, so a half-stored group is not sent.
    for (int i = 0; i < count && rc >= 0; ++i) {
        const KXWZorvaPlaybackID_s* id = ids->Get(i);
        rc |= comm->SetStringValueAt(commId, id->videoDevId, i, "videoDevId", kIdGroup, method);
        if (withSession) {
            rc |= comm->SetStringValueAt(commId, id->sessionId, i, "sessionId", kIdGroup, method);
        }
        // The storage id goes in at the index of its own entry, so it stays paired with the right
        // device. With three entries where just the second has one, a single store at index 1 is
        // made and the key is still named in the descriptor.
        if (id->storageDevId[0] != '\0') {
            rc |= comm->SetStringValueAt(commId, id->storageDevId, i, "storageDevId", kIdGroup,
                                         method);
            anyStorage = true;
        }
    }
    // Keys are named once for the whole group, not once per entry. Two entries with sessions and
    // no storage give "videoDevId sessionId ) "; an empty list names no key and leaves the caller
    // with "id ( ) ".
    if (count > 0) {
        appendKey(descriptor, "videoDevId");
        if (withSession) {
            appendKey(descriptor, "sessionId");
        }
        if (anyStorage) {
            appendKey(descriptor, "storageDevId");
        }
    }
    // Closes the group that the caller opened with "id ( ", so a new caller must append that
    // opening first. The trailing space separates whatever key follows, such as "videoType" in
    // AddPlaybackChn.
    descriptor->append(") ");
    return rc;
}

// Entries of the playback replies: device and error code, and for the replies that carry one,
// the value under `valueKey` (left empty, zero-filled, in an entry with an error code).
template <typename Entry, size_t N = 1>
int readDeviceEntries(KXWCOMMUNICATION* comm, int commId, const char* method,
                      KXArrayList<Entry>* results, const char* valueKey = nullptr,
                      char (Entry::*value)[N] = nullptr) {
    // The On... methods that use this reader pass GetComm() straight in, so this is where a
    // missing engine or result list is turned into -1.
    if (comm == nullptr || results == nullptr) {
        return -1;
    }
    ZorvaReplyReader r(comm, commId, method);
    // The number of entries is taken from "videoDevId"; the other keys are then read at the same
    // index of the "result" list.
    const int count = r.count("videoDevId", kResultList);
    int rc = 0;
    for (int i = 0; i < count; ++i) {
        auto* entry = new Entry();
        rc |= r.text(entry->videoDevId, "videoDevId", kResultList, i);
        rc |= r.i32(&entry->errorCode, "errorCode", kResultList, i);
        // The error code has to be read before this test, since it decides whether the value is
        // fetched at all. Replies without a value leave the member pointer null; N cannot be
        // deduced then, which is why the template gives it a default of 1.
        if (value != nullptr && entry->errorCode == 0) {
            rc |= r.text(entry->*value, valueKey, kResultList, i);
        }
        // A nonzero result means the list did not take the entry, so it is freed here. The loop
        // goes on, so a caller can get a negative result together with a partly filled list.
        if (results->Add(entry) != 0) {
            delete entry;
            rc |= -1;
        }
    }
    return rc;
}

}  // namespace

// Writes the speed as a fraction: 1 and 2 give "1/2" and the return value 3. A zero on either side
// gives an empty text and 0, which AddPlaybackChn and SetPlaybackCfg take to mean that no scale is
// sent.
int KXWZorvaFormatScale(char (&scale)[KXWZORVA_SCALE_SIZE], int numerator, int denominator) {
    if (numerator == 0 || denominator == 0) {
        scale[0] = '\0';
        return 0;
    }
    const int length = std::snprintf(scale, sizeof(scale), "%d/%d", numerator, denominator);
    // snprintf reports the length the full text would need, so a value equal to the buffer size or
    // above means the text was cut. That case and a negative error both return 0.
    return length < 0 ? 0 : (length < static_cast<int>(sizeof(scale)) ? length : 0);
}

// Stores the values under a fresh commId and lists the stored keys in a descriptor, which submit
// then receives with the same commId. A key added here needs both its store and its place in the
// descriptor.
int KXWCOMMHLZORVA::AddPlaybackChn(const KXWZorvaPlaybackAddChanReq_s* request,
                                   KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    // The upper bound keeps the loop below inside the videoType array of the request. A count of 0
    // is accepted and stores no type.
    if (comm == nullptr || request == nullptr || request->videoTypeCount < 0 ||
        request->videoTypeCount > KXWZORVA_MAX_VIDEO_TYPES) {
        return -1;
    }
    const char* m = "addPlaybackChn";
    const int commId = KXWCOMMUNICATION::GenCommID();
    std::string descriptor = "id ( ";
    // No session id is stored, because the session does not exist yet: OnAddPlaybackChn reads it
    // from the reply, and the later requests pass it back.
    int rc = storeIds(comm, commId, m, &request->ids, false, &descriptor);
    // Every used type goes out as a 64-bit element, negative ones included.
    for (int i = 0; i < request->videoTypeCount && rc >= 0; ++i) {
        rc |= comm->SetLongArrayValue(commId, request->videoType[i], i, "videoType", m);
    }
    // Named even when videoTypeCount is 0, unlike the times and the scale, which appear just when
    // they are set.
    appendKey(&descriptor, "videoType");
    // A negative time means "not given" and leaves the key out of the request; 0 counts as a real
    // time and is sent.
    if (request->startTime >= 0) {
        rc |= comm->SetLongValue(commId, request->startTime, "startTime", m);
        appendKey(&descriptor, "startTime");
    }
    if (request->endTime >= 0) {
        rc |= comm->SetLongValue(commId, request->endTime, "endTime", m);
        appendKey(&descriptor, "endTime");
    }
    if (request->scale[0] != '\0') {
        rc |= comm->SetStringValue(commId, request->scale, "scale", m);
        appendKey(&descriptor, "scale");
    }
    // Leaves before submit when a store failed, so the request is not sent with values lacking.
    if (rc < 0) {
        return rc;
    }
    return submit("AddPlaybackChn", descriptor.c_str(), receiver, commId);
}

// Yields one entry per device with its session id, which belongs in the sessionId of the ids given
// to GetPlaybackUrl, SuspendPlayback, SetPlaybackCfg, SetPlaybackFlowRate and DeletePlaybackChn.
int KXWCOMMHLZORVA::OnAddPlaybackChn(int commId,
                                     KXArrayList<KXWZorvaPlaybackAddChanResp_s>* results) {
    return readDeviceEntries(GetComm(), commId, "addPlaybackChn", results, "sessionId",
                             &KXWZorvaPlaybackAddChanResp_s::sessionId);
}

// Asks for the stream URLs of sessions that AddPlaybackChn opened; each entry must already hold
// its session id, since storeIds sends it without checking that it is filled.
int KXWCOMMHLZORVA::GetPlaybackUrl(const KXArrayList<KXWZorvaPlaybackID_s>* ids,
                                   KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || ids == nullptr) {
        return -1;
    }
    const int commId = KXWCOMMUNICATION::GenCommID();
    std::string descriptor = "id ( ";
    const int rc = storeIds(comm, commId, "getPlaybackUrl", ids, true, &descriptor);
    if (rc < 0) {
        return rc;
    }
    return submit("GetPlaybackUrl", descriptor.c_str(), receiver, commId);
}

int KXWCOMMHLZORVA::OnGetPlaybackUrl(int commId, KXArrayList<KXWZorvaPlaybackUrlResp_s>* results) {
    return readDeviceEntries(GetComm(), commId, "getPlaybackUrl", results, "url",
                             &KXWZorvaPlaybackUrlResp_s::url);
}

// suspendOrNot is stored as given, with no range check, and applies to all the sessions in the
// list.
int KXWCOMMHLZORVA::SuspendPlayback(const KXArrayList<KXWZorvaPlaybackID_s>* ids, int suspendOrNot,
                                    KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || ids == nullptr) {
        return -1;
    }
    const char* m = "suspendPlayback";
    const int commId = KXWCOMMUNICATION::GenCommID();
    int rc = comm->SetIntValue(commId, suspendOrNot, "suspendOrNot", m);
    std::string descriptor = "suspendOrNot id ( ";
    // When the flag could not be stored the ids are skipped and the descriptor stays open at "id (
    // "; the check below returns before it could be used.
    if (rc >= 0) {
        rc |= storeIds(comm, commId, m, ids, true, &descriptor);
    }
    if (rc < 0) {
        return rc;
    }
    return submit("SuspendPlayback", descriptor.c_str(), receiver, commId);
}

// No value key is passed, so the entries carry just the device id and error code. The replies to
// SetPlaybackCfg, SetPlaybackFlowRate and DeletePlaybackChn are read the same way.
int KXWCOMMHLZORVA::OnSuspendPlayback(int commId, KXArrayList<KXWZorvaPlaybackOptResp_s>* results) {
    return readDeviceEntries(GetComm(), commId, "suspendPlayback", results);
}

// Changes position and speed of running sessions. Only the fields that are set are sent: startTime
// 0, endTime -1 and scale "2/1" for one session without storage give "startTime scale id (
// videoDevId sessionId ) ".
int KXWCOMMHLZORVA::SetPlaybackCfg(const KXWZorvaPlaybackCfgReq_s* request, KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || request == nullptr) {
        return -1;
    }
    const char* m = "setPlaybackCfg";
    const int commId = KXWCOMMUNICATION::GenCommID();
    std::string descriptor;
    int rc = 0;
    if (request->startTime >= 0) {
        rc |= comm->SetLongValue(commId, request->startTime, "startTime", m);
        appendKey(&descriptor, "startTime");
    }
    if (request->endTime >= 0) {
        rc |= comm->SetLongValue(commId, request->endTime, "endTime", m);
        appendKey(&descriptor, "endTime");
    }
    if (request->scale[0] != '\0') {
        rc |= comm->SetStringValue(commId, request->scale, "scale", m);
        appendKey(&descriptor, "scale");
    }
    // The group is opened after the optional keys because storeIds appends the members and the
    // closing bracket straight onto the descriptor.
    descriptor.append("id ( ");
    if (rc >= 0) {
        rc |= storeIds(comm, commId, m, &request->ids, true, &descriptor);
    }
    if (rc < 0) {
        return rc;
    }
    return submit("SetPlaybackCfg", descriptor.c_str(), receiver, commId);
}

int KXWCOMMHLZORVA::OnSetPlaybackCfg(int commId, KXArrayList<KXWZorvaPlaybackOptResp_s>* results) {
    return readDeviceEntries(GetComm(), commId, "setPlaybackCfg", results);
}

// The scale is required here and is stored even when it is an empty text, whereas SetPlaybackCfg
// leaves an empty one out.
int KXWCOMMHLZORVA::SetPlaybackFlowRate(const KXArrayList<KXWZorvaPlaybackID_s>* ids,
                                        const char* scale, KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || ids == nullptr || scale == nullptr) {
        return -1;
    }
    const char* m = "setPlaybackFlowRate";
    const int commId = KXWCOMMUNICATION::GenCommID();
    int rc = comm->SetStringValue(commId, scale, "scale", m);
    std::string descriptor = "scale id ( ";
    if (rc >= 0) {
        rc |= storeIds(comm, commId, m, ids, true, &descriptor);
    }
    if (rc < 0) {
        return rc;
    }
    return submit("SetPlaybackFlowRate", descriptor.c_str(), receiver, commId);
}

int KXWCOMMHLZORVA::OnSetPlaybackFlowRate(int commId,
                                          KXArrayList<KXWZorvaPlaybackOptResp_s>* results) {
    return readDeviceEntries(GetComm(), commId, "setPlaybackFlowRate", results);
}

int KXWCOMMHLZORVA::DeletePlaybackChn(const KXArrayList<KXWZorvaPlaybackID_s>* ids,
                                      KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || ids == nullptr) {
        return -1;
    }
    const int commId = KXWCOMMUNICATION::GenCommID();
    std::string descriptor = "id ( ";
    const int rc = storeIds(comm, commId, "deletePlaybackChn", ids, true, &descriptor);
    if (rc < 0) {
        return rc;
    }
    return submit("DeletePlaybackChn", descriptor.c_str(), receiver, commId);
}

int KXWCOMMHLZORVA::OnDeletePlaybackChn(int commId,
                                        KXArrayList<KXWZorvaPlaybackOptResp_s>* results) {
    return readDeviceEntries(GetComm(), commId, "deletePlaybackChn", results);
}

// A null devIds is accepted when count is 0 or less, because the loop then never reads it; the
// request still goes out naming "devIds".
int KXWCOMMHLZORVA::GetStoragesById(const int64_t* devIds, int count, KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || (count > 0 && devIds == nullptr)) {
        return -1;
    }
    const int commId = KXWCOMMUNICATION::GenCommID();
    int rc = 0;
    for (int i = 0; i < count && rc >= 0; ++i) {
        rc |= comm->SetLongArrayValue(commId, devIds[i], i, "devIds", "getStoragesById");
    }
    if (rc < 0) {
        return rc;
    }
    return submit("GetStoragesById", "devIds ", receiver, commId);
}

// Reads a two-level reply: index i walks the devices in "result", index j the "storages" of device
// i.
int KXWCOMMHLZORVA::OnGetStoragesById(int commId, KXArrayList<KXWZorvaStorages_s>* results) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || results == nullptr) {
        return -1;
    }
    ZorvaReplyReader r(comm, commId, "getStoragesById");
    const int count = r.count("devId", kResultList);
    int rc = 0;
    for (int i = 0; i < count; ++i) {
        auto* entry = new KXWZorvaStorages_s();
        rc |= r.i64(&entry->devId, "devId", kResultList, i);
        // The reported count is passed through KXWZorvaClampCount with KXWZORVA_MAX_STORAGES as
        // the limit before it drives the inner loop.
        const int storages =
            KXWZorvaClampCount(r.countAt(i, "storages", kResultList), KXWZORVA_MAX_STORAGES,
                               "device has too many storages\n");
        for (int j = 0; j < storages; ++j) {
            auto* storage = new KXWZorvaStorage_s();
            int32_t type = 0;
            rc |= r.i32At(&type, "storageType", "storages", i, j);
            storage->storageType = type;
            rc |= r.i64At(&storage->storageDevId, "storageDevId", "storages", i, j);
            rc |= r.text(storage->storageDevName, "storageDevName", "storages", i, j);
            // The result of this read is left out of rc, so trouble reading the protocol does not
            // make the whole call fail.
            r.text(storage->protocol, "protocol", "storages", i, j);
            // Each storage is handed to its entry's own list, and is freed here if that list
            // refuses it. The entry joins the results after its storages are in place.
            if (entry->storages.Add(storage) != 0) {
                delete storage;
                rc |= -1;
            }
        }
        if (results->Add(entry) != 0) {
            delete entry;
            rc |= -1;
        }
    }
    return rc;
}
