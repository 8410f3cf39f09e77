// Message subscriptions of the hosted service: which kinds of device messages it sends, per
// device or for all cameras and recorders of a project.

#include <string>
#include <vector>

#include "comm/engine/kxwcommunication.h"
#include "comm/server/kxwcommhlzorvacloud.h"
#include "comm/server/kxwzorvareplyreader.h"
#include "util/base/kxwlog.h"

namespace {

// Sends the hosted service's subscription requests, from queries to subscribing and deleting for
// one device or a whole project, and reads the replies of the queries. A request first rejects
// missing arguments, then stores its values under a new commId and passes submitHosted a
// descriptor naming the same keys; a negative store result stops it before sending. The On
// handlers read by commId and method name, partly through ZorvaReplyReader and partly through the
// engine's int array getters. They OR the read results, so a non-zero return may accompany usable
// partial data.
constexpr int kLogModule = 1;
constexpr const char* kList = "list";
constexpr const char* kFilter = "filterAnd";
// Room for 256 characters and the terminator; longer reply texts are cut to that.
constexpr size_t kTextSize = 257;

// The types as elements of an int array key; an empty list stores nothing and goes out as [].
int storeTypes(KXWCOMMUNICATION* comm, int commId, const char* method, const char* key,
               const std::vector<int32_t>& types) {
    int rc = 0;
    // The position in the vector becomes the array index, so the order is kept. The first negative
    // store ends the loop, and the elements stored before it stay under the commId, which the
    // caller then does not submit.
    for (size_t i = 0; i < types.size() && rc >= 0; ++i) {
        rc |= comm->SetIntArrayValue(commId, types[i], static_cast<int>(i), key, method);
    }
    return rc;
}

// Reads a text through a fixed buffer into a std::string. On failure the string is left untouched
// and the code is returned for the caller to OR in.
int readString(ZorvaReplyReader& r, std::string* out, const char* key, const char* group,
               int instance) {
    char buffer[kTextSize] = {};
    const int rc = r.text(buffer, sizeof(buffer), key, group, instance);
    if (rc == 0) {
        out->assign(buffer);
    }
    return rc;
}

// Every element of a top-level int array, in order; the OR of the reads.
int readTypes(KXWCOMMUNICATION* comm, int commId, const char* method, const char* key,
              std::vector<int32_t>* out) {
    const int count = comm->GetArrayCount(key, commId, method);
    // A negative count is an error code and is passed on as it is; a count of 0 falls through and
    // returns 0 with nothing added.
    if (count < 0) {
        return count;
    }
    int rc = 0;
    for (int i = 0; i < count; ++i) {
        int value = 0;
        const int one = comm->GetIntArrayValue(&value, i, key, commId, method);
        // Only elements that were read are added, so a failure shortens the list instead of
        // inserting a 0 that could pass for a type.
        if (one == 0) {
            out->push_back(value);
        }
        rc |= one;
    }
    return rc;
}

}  // namespace

// Asks for one page of device subscriptions of a project, optionally with its child projects. The
// start position is a text here, not a number, and must not be empty.
int KXWCOMMHLZORVACLOUD::GetDeviceSubscriptionInfo(const std::string& projectId,
                                                   const std::string& start, int32_t limit,
                                                   int childFlag, KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    // A missing engine object takes the same path as a bad argument, so the log line below appears
    // for it too.
    if (comm == nullptr || projectId.empty() || start.empty() || limit <= 0) {
        KXWLogPrint(kLogModule, 2,
                    " GetDeviceSubscriptionInfo: (projID.empty() || start.empty() || iLimit <= "
                    "0)!");
        return -1;
    }
    const char* m = "getAllDeviceSubscriptionInfo";
    const int commId = KXWCOMMUNICATION::GenCommID();
    int rc = comm->SetStringValue(commId, start.c_str(), "start", m);
    rc |= comm->SetIntValue(commId, limit, "limit", m);
    // The project and the child flag live in the filterAnd group, which is why the descriptor
    // wraps these two keys in parentheses while start and limit stay at the top level.
    rc |= comm->SetStringValueInGroup(commId, projectId.c_str(), "projectId", kFilter, m);
    rc |=
        comm->SetIntValueInGroup(commId, childFlag != 0 ? 1 : 0, "containChildProject", kFilter, m);
    if (rc < 0) {
        return rc;
    }
    return submitHosted("GetDeviceSubscriptionInfo",
                        " start limit filterAnd ( projectId containChildProject ) ", receiver,
                        commId);
}

// The project id is the only parameter, so its single store result alone decides whether the
// request is sent.
int KXWCOMMHLZORVACLOUD::GetProjectSubscriptionInfo(const std::string& projectId,
                                                    KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || projectId.empty()) {
        return -1;
    }
    const int commId = KXWCOMMUNICATION::GenCommID();
    const int rc =
        comm->SetStringValue(commId, projectId.c_str(), "projectId", "getProjectSubscriptionInfo");
    return rc < 0 ? rc
                  : submitHosted("GetProjectSubscriptionInfo", " projectId ", receiver, commId);
}

// Only the project id is checked. An empty device id is accepted and sent as an empty text, unlike
// in SubscribeMessage and DeleteSubscriptionInfo, which refuse it.
int KXWCOMMHLZORVACLOUD::GetSubscriptionInfo(const std::string& projectId, const std::string& devId,
                                             KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || projectId.empty()) {
        return -1;
    }
    const char* m = "getSubscriptionInfo";
    const int commId = KXWCOMMUNICATION::GenCommID();
    int rc = comm->SetStringValue(commId, devId.c_str(), "devId", m);
    rc |= comm->SetStringValue(commId, projectId.c_str(), "projectId", m);
    return rc < 0 ? rc : submitHosted("GetSubscriptionInfo", " devId projectId ", receiver, commId);
}

// Subscribes one device to the given message types. An empty type list is refused, so this call
// cannot be used to clear a subscription; DeleteSubscriptionInfo serves for that.
int KXWCOMMHLZORVACLOUD::SubscribeMessage(const std::string& projectId, const std::string& devId,
                                          const std::vector<int32_t>& types,
                                          KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || projectId.empty() || devId.empty() || types.empty()) {
        return -1;
    }
    const char* m = "subscribeMessage";
    const int commId = KXWCOMMUNICATION::GenCommID();
    int rc = comm->SetStringValue(commId, devId.c_str(), "devId", m);
    rc |= comm->SetStringValue(commId, projectId.c_str(), "projectId", m);
    // Types are stored only after both ids succeeded; a failed request would not be sent anyway.
    if (rc >= 0) {
        rc |= storeTypes(comm, commId, m, "subscribeTypes", types);
    }
    return rc < 0 ? rc
                  : submitHosted("SubscribeMessage", " devId projectId subscribeTypes ", receiver,
                                 commId);
}

// Sets the types for the cameras and recorders of a project in one request.
int KXWCOMMHLZORVACLOUD::BatchSubscribeMessage(const std::string& projectId, int childFlag,
                                               const std::vector<int32_t>& ipcTypes,
                                               const std::vector<int32_t>& nvrTypes,
                                               KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    // One of the two lists may be empty, but not both. With ipcTypes {1, 2} and nvrTypes {}, the
    // request carries two camera types and an empty recorder array, as the descriptor names both
    // keys either way.
    if (comm == nullptr || projectId.empty() || (ipcTypes.empty() && nvrTypes.empty())) {
        return -1;
    }
    const char* m = "batchSubscribeMessage";
    const int commId = KXWCOMMUNICATION::GenCommID();
    int rc = comm->SetStringValue(commId, projectId.c_str(), "projectId", m);
    // The flag is normalised to 0 or 1, so a caller's 2 goes out as 1.
    rc |= comm->SetIntValue(commId, childFlag != 0 ? 1 : 0, "containChildProject", m);
    if (rc >= 0) {
        rc |= storeTypes(comm, commId, m, "ipcSubscribeTypes", ipcTypes);
    }
    // rc may have turned negative while the camera types were stored, so it is tested again before
    // the second list.
    if (rc >= 0) {
        rc |= storeTypes(comm, commId, m, "nvrSubscribeTypes", nvrTypes);
    }
    return rc < 0 ? rc
                  : submitHosted("BatchSubscribeMessage",
                                 " projectId containChildProject ipcSubscribeTypes "
                                 "nvrSubscribeTypes ",
                                 receiver, commId);
}

// Both ids are required, so an empty device id cannot widen the deletion beyond one device; the
// project-wide form is BatchDeleteSubscriptionInfo.
int KXWCOMMHLZORVACLOUD::DeleteSubscriptionInfo(const std::string& projectId,
                                                const std::string& devId, KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || projectId.empty() || devId.empty()) {
        return -1;
    }
    const char* m = "deleteSubscriptionInfo";
    const int commId = KXWCOMMUNICATION::GenCommID();
    int rc = comm->SetStringValue(commId, devId.c_str(), "devId", m);
    rc |= comm->SetStringValue(commId, projectId.c_str(), "projectId", m);
    return rc < 0 ? rc
                  : submitHosted("DeleteSubscriptionInfo", " devId projectId ", receiver, commId);
}

// Removes subscriptions by project, with no device id in the request. A non-zero childFlag extends
// it to child projects.
int KXWCOMMHLZORVACLOUD::BatchDeleteSubscriptionInfo(const std::string& projectId, int childFlag,
                                                     KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || projectId.empty()) {
        return -1;
    }
    const char* m = "batchDeleteSubscriptionInfo";
    const int commId = KXWCOMMUNICATION::GenCommID();
    int rc = comm->SetStringValue(commId, projectId.c_str(), "projectId", m);
    rc |= comm->SetIntValue(commId, childFlag != 0 ? 1 : 0, "containChildProject", m);
    return rc < 0 ? rc
                  : submitHosted("BatchDeleteSubscriptionInfo", " projectId containChildProject ",
                                 receiver, commId);
}

// Replaces the caller's entries with the devices of the reply. Once the pointers are valid the old
// content is gone, even if later reads fail.
int KXWCOMMHLZORVACLOUD::OnGetAllDeviceSubscriptionInfo(
    int commId, std::vector<KXWDeviceSubscription_s>* entries) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || entries == nullptr) {
        return -1;
    }
    const char* m = "getAllDeviceSubscriptionInfo";
    ZorvaReplyReader r(comm, commId, m);
    entries->clear();
    // Entries are counted by their devId key. A count of 0 or below skips the loop, leaving the
    // vector empty and the result 0.
    const int count = r.count("devId", kList);
    int rc = 0;
    for (int i = 0; i < count; ++i) {
        // A fresh entry for each device keeps types and texts of the previous one from leaking
        // into it.
        KXWDeviceSubscription_s entry;
        rc |= readString(r, &entry.devId, "devId", kList, i);
        rc |= readString(r, &entry.devName, "devName", kList, i);
        rc |= readString(r, &entry.bindingProjectId, "bindingProjectId", kList, i);
        const int types = r.countAt(i, "subscribeTypes", kList);
        for (int j = 0; j < types; ++j) {
            int32_t type = 0;
            const int one = r.i32At(&type, "subscribeTypes", kList, i, j);
            // A type that cannot be read is left out, so the list can be shorter than the count,
            // and the failure still reaches rc.
            if (one == 0) {
                entry.subscribeTypes.push_back(type);
            }
            rc |= one;
        }
        // The entry is added even when some of its fields failed; those strings stay empty.
        entries->push_back(std::move(entry));
    }
    return rc;
}

// Reads the camera and recorder types of a project. The second list is read even if the first one
// failed.
int KXWCOMMHLZORVACLOUD::OnGetProjectSubscriptionInfo(int commId,
                                                      KXWProjectSubscription_s* subscription) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || subscription == nullptr) {
        return -1;
    }
    const char* m = "getProjectSubscriptionInfo";
    std::vector<int32_t> ipc;
    std::vector<int32_t> nvr;
    int rc = readTypes(comm, commId, m, "ipcSubscribeTypes", &ipc);
    rc |= readTypes(comm, commId, m, "nvrSubscribeTypes", &nvr);
    // Both lists are collected in local vectors and then replace the caller's, so types from an
    // earlier reply do not remain. This happens on failure too, with whatever could be read.
    subscription->ipcSubscribeTypes = std::move(ipc);
    subscription->nvrSubscribeTypes = std::move(nvr);
    return rc;
}

// Replaces the caller's list with one device's subscribed types, in reply order.
int KXWCOMMHLZORVACLOUD::OnGetSubscriptionInfo(int commId, std::vector<int32_t>* types) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || types == nullptr) {
        return -1;
    }
    const char* m = "getSubscriptionInfo";
    ZorvaReplyReader r(comm, commId, m);
    types->clear();
    char binding[kTextSize] = {};
    // The binding project is not handed to the caller, but the result of reading it still counts
    // in the return value, so a non-zero return does not by itself mean that the types are
    // incomplete.
    int rc = r.text(binding, sizeof(binding), "bindingProjectId");
    rc |= readTypes(comm, commId, m, "subscribeTypes", types);
    return rc;
}
