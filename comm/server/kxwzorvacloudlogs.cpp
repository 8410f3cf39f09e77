// The hosted service's message centre: alarm and service logs page by page, read marks and
// deletion, and the cost detail a service log points to.

#include <cjson/cJSON.h>

#include <string>
#include <vector>

#include "comm/engine/kxwcommunication.h"
#include "comm/server/kxwcommhlzorvacloud.h"
#include "comm/server/kxwzorvareplyreader.h"
#include "util/base/kxwlog.h"

namespace {

// Builds the message centre's requests and turns their replies into the records of the caller. A
// request method checks its arguments, draws a fresh commId, stores the values under that id and
// hands the id to submitHosted with a descriptor naming the fields. The On... methods take a
// commId and read the reply stored under it through ZorvaReplyReader, index by index. The commId
// is thus the one link between stored values and the call that uses them. Result codes are joined
// with |=, which keeps the sign bit of a negative code, so a late test for rc < 0 still finds an
// early failure.
constexpr int kLogModule = 1;
constexpr const char* kList = "list";
constexpr const char* kFilter = "filterAnd";
constexpr const char* kSort = "sort";
constexpr const char* kDeviceList = "deviceList";
// Largest page a log query may ask for: limits 1 to 100 pass, while 0 and 101 are refused before
// anything is stored.
constexpr int kMaxLimit = 100;
// Entry texts are read into these buffers (the schema's bounds and their terminator).
constexpr size_t kTextSize = 257;
// Widths include the terminator, so a timestamp of a cost device has room for 31 characters and
// its other texts for 127.
constexpr size_t kTimestampSize = 32;
constexpr size_t kCostTextSize = 128;

// A text of the reply into a string; the string is left as it was when the read fails.
int readString(ZorvaReplyReader& r, std::string* out, size_t width, const char* key,
               const char* group = nullptr, int instance = -1, int element = -1) {
    // The buffer lives on the heap, so a large width costs no stack. It is filled with zeros, and
    // assign() below copies up to the first terminator.
    std::vector<char> buffer(width, '\0');
    const int rc = r.text(buffer.data(), width, key, group, instance, element);
    if (rc == 0) {
        out->assign(buffer.data());
    }
    return rc;
}

// "costId" of the attachments when they are a JSON object whose "costId" is a string.
std::string costIdOf(const std::string& attachments) {
    // Stays empty for text that is not JSON, for a root that is not an object and for a costId of
    // another type: {"costId":"42"} gives 42, {"costId":42} gives an empty string.
    std::string costId;
    cJSON* root = cJSON_Parse(attachments.c_str());
    // A failed parse gives a null root. The cJSON type tests answer false for null and
    // cJSON_Delete ignores it, so that case needs no branch of its own.
    if (cJSON_IsObject(root)) {
        const cJSON* item = cJSON_GetObjectItemCaseSensitive(root, "costId");
        if (cJSON_IsString(item) && item->valuestring != nullptr) {
            // Copies the text, because valuestring belongs to the tree that is deleted below.
            costId = item->valuestring;
        }
    }
    cJSON_Delete(root);
    return costId;
}

// The read marks and deletions by log id: "projectId" (or "rootProjectId"), "devId" when not
// empty, and the ids as elements of "idList".
int storeIdRequest(KXWCOMMUNICATION* comm, int commId, const char* method, const char* projectKey,
                   const std::string& projectId, const std::string* devId,
                   const std::vector<int64_t>& ids, std::string* descriptor) {
    // The descriptor grows along with the stores and names devId only when one is sent. With
    // projectKey "projectId" and a device it ends as " projectId  devId  idList ", without a
    // device as " projectId  idList ".
    int rc = comm->SetStringValue(commId, projectId.c_str(), projectKey, method);
    *descriptor = std::string(" ") + projectKey + " ";
    if (devId != nullptr && !devId->empty() && rc >= 0) {
        rc |= comm->SetStringValue(commId, devId->c_str(), "devId", method);
        *descriptor += " devId ";
    }
    // The position in the vector becomes the element index of idList, so order and duplicates go
    // out as the caller gave them. The first negative result ends the loop, and the caller then
    // does not submit.
    for (size_t i = 0; i < ids.size() && rc >= 0; ++i) {
        rc |= comm->SetLongArrayValue(commId, ids[i], static_cast<int>(i), "idList", method);
    }
    *descriptor += " idList ";
    return rc;
}

// Stores the three fields shared by the device-list requests. The callers refuse an empty devIds
// beforehand, which is why their fixed descriptor can name devIdList without a condition.
int storeDeviceListRequest(KXWCOMMUNICATION* comm, int commId, const char* method,
                           const std::string& projectId, const std::vector<std::string>& devIds,
                           int childFlag) {
    int rc = comm->SetStringValue(commId, projectId.c_str(), "projectId", method);
    if (rc >= 0) {
        // Reduces the flag to 0 or 1: a childFlag of 5 is sent as 1.
        rc |= comm->SetIntValue(commId, childFlag != 0 ? 1 : 0, "containChildProject", method);
    }
    for (size_t i = 0; i < devIds.size() && rc >= 0; ++i) {
        rc |= comm->SetStringArrayValue(commId, devIds[i].c_str(), static_cast<int>(i), "devIdList",
                                        method);
    }
    return rc;
}

}  // namespace

// Mind the argument order when calling: the types come before the marks, and the marks run screen
// warning, read, video. Neighbouring arguments share a type, so a swapped pair compiles without
// complaint. A null entry is ignored.
void KXWAlarmLogEntryInit(KXWAlarmLogEntry_s* entry, int64_t logId, int64_t logTime,
                          int64_t msgTime, int32_t msgType, int32_t msgSubType,
                          bool screenWarningMark, bool readMark, bool videoMark,
                          const std::string& projectId, const std::string& devId,
                          const std::string& devName, const std::string& devType,
                          const std::vector<std::string>& resources) {
    if (entry == nullptr) {
        return;
    }
    entry->logId = logId;
    entry->logTime = logTime;
    entry->msgTime = msgTime;
    entry->msgType = msgType;
    entry->msgSubType = msgSubType;
    entry->screenWarningMark = screenWarningMark;
    entry->readMark = readMark;
    entry->videoMark = videoMark;
    entry->projectId = projectId;
    entry->devId = devId;
    entry->devName = devName;
    entry->devType = devType;
    entry->resources = resources;
}

// Four texts stand side by side here, in the order project, alarm name, content, type, and the
// compiler cannot tell a swap. A null entry is ignored.
void KXWServiceLogEntryInit(KXWServiceLogEntry_s* entry, int64_t logId, int64_t logTime,
                            bool readMark, const std::string& rootProjectId,
                            const std::string& alarmName, const std::string& logContent,
                            const std::string& msgType, int32_t subType,
                            const std::string& costId) {
    if (entry == nullptr) {
        return;
    }
    entry->logId = logId;
    entry->logTime = logTime;
    entry->readMark = readMark;
    entry->rootProjectId = rootProjectId;
    entry->alarmName = alarmName;
    entry->logContent = logContent;
    entry->msgType = msgType;
    entry->subType = subType;
    entry->costId = costId;
}

// ---- queries ----

int KXWCOMMHLZORVACLOUD::GetAlertMessagePB(const std::string& projectId, const std::string& devId,
                                           int32_t limit, int64_t startId, int64_t fromTime,
                                           KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    // The device is required here, unlike in the read-mark and deletion requests, where an empty
    // devId just drops the field.
    if (comm == nullptr || projectId.empty() || devId.empty() || limit < 1 || limit > kMaxLimit) {
        KXWLogPrint(kLogModule, 2, " GetAlertMessagePB() Param Error !");
        return -1;
    }
    // This name must be the one OnQueryAlarmLog gives its reader, since the stores and the reads
    // are both keyed by commId and method.
    const char* m = "queryAlarmLog";
    // Names the fields stored below, those of a group in brackets behind the group's name. A field
    // added to the stores needs its name here too, and the other way round.
    const char* descriptor =
        "start limit filterAnd (  projectId  readMark  devId  containChildProject  logTimeGe  )  "
        "sort (  logTime  )";
    const int commId = KXWCOMMUNICATION::GenCommID();
    int rc = comm->SetLongValue(commId, startId, "start", m);
    // The stores all run, even after a failure, and rc is tested once after the last one. Joined
    // codes lose their exact value: -2 | -3 is -1, so only the sign tells something.
    rc |= comm->SetIntValue(commId, limit, "limit", m);
    rc |= comm->SetStringValueInGroup(commId, projectId.c_str(), "projectId", kFilter, m);
    // Fixed to 0, so the query asks for logs not yet marked as read; the caller has no say in it.
    // Logs of child projects are left out in the same way by containChildProject.
    rc |= comm->SetIntValueInGroup(commId, 0, "readMark", kFilter, m);
    rc |= comm->SetStringValueInGroup(commId, devId.c_str(), "devId", kFilter, m);
    rc |= comm->SetIntValueInGroup(commId, 0, "containChildProject", kFilter, m);
    rc |= comm->SetLongValueInGroup(commId, fromTime, "logTimeGe", kFilter, m);
    // Oldest first: the schema's "asc".
    rc |= comm->SetIntValueInGroup(commId, 0, "logTime", kSort, m);
    if (rc < 0) {
        return rc;
    }
    // int64_t is long on some platforms and long long on others; the casts make the arguments fit
    // %lld on both.
    KXWLogPrint(kLogModule, 4,
                "GetAlertMessagePB::strMethod: %s, ReqParams: [projID: %s, devID: %s, limit: %d, "
                "startId: %lld, fromTime: %lld] \n",
                descriptor, projectId.c_str(), devId.c_str(), limit,
                static_cast<long long>(startId), static_cast<long long>(fromTime));
    return submitHosted("GetAlertMessagePB", descriptor, receiver, commId);
}

// Replaces the contents of entries with the logs of one reply. A failed field does not end the
// reading: the entry is still added and the failure shows in the returned code, so a caller can
// get a filled vector together with a non-zero result.
int KXWCOMMHLZORVACLOUD::OnQueryAlarmLog(int commId, std::vector<KXWAlarmLogEntry_s>* entries) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || entries == nullptr) {
        return -1;
    }
    ZorvaReplyReader r(comm, commId, "queryAlarmLog");
    // The number of logId instances decides how many entries are read, and the same index i then
    // picks the fields of one entry. A count of zero or less leaves the vector empty.
    const int count = r.count("logId", kList);
    entries->clear();
    int rc = 0;
    for (int i = 0; i < count; ++i) {
        // Declared inside the loop, so that a field whose read fails starts from zero or empty
        // text and cannot carry over the value of the entry before.
        int64_t logId = 0, logTime = 0, msgTime = 0;
        int32_t readMark = 0, screenWarningMark = 0, videoMark = 0, msgType = 0, msgSubType = 0;
        std::string projectId, devId, devName, devType;
        rc |= r.i64(&logId, "logId", kList, i);
        rc |= r.i64(&logTime, "logTime", kList, i);
        rc |= r.i64(&msgTime, "msgTime", kList, i);
        rc |= r.i32(&readMark, "readMark", kList, i);
        rc |= r.i32(&screenWarningMark, "screenWarningMark", kList, i);
        rc |= r.i32(&videoMark, "videoMark", kList, i);
        rc |= readString(r, &projectId, kTextSize, "projectId", kList, i);
        rc |= readString(r, &devId, kTextSize, "devId", kList, i);
        rc |= readString(r, &devName, kTextSize, "devName", kList, i);
        rc |= readString(r, &devType, kTextSize, "devType", kList, i);
        rc |= r.i32(&msgType, "msgType", kList, i);
        rc |= r.i32(&msgSubType, "msgSubType", kList, i);
        std::vector<std::string> resources;
        // Resources are a list within a list: i picks the log and j the text within it. A log with
        // two resources is read with j = 0 and j = 1.
        const int elements = r.countAt(i, "resources", kList);
        for (int j = 0; j < elements; ++j) {
            std::string resource;
            rc |= readString(r, &resource, kTextSize, "resources", kList, i, j);
            // Added even when the read failed, as an empty text, so positions in the vector match
            // those in the reply.
            resources.push_back(resource);
        }
        KXWAlarmLogEntry_s entry;
        // The marks arrive as integers and become true for any value other than 0.
        KXWAlarmLogEntryInit(&entry, logId, logTime, msgTime, msgType, msgSubType,
                             screenWarningMark != 0, readMark != 0, videoMark != 0, projectId,
                             devId, devName, devType, resources);
        entries->push_back(std::move(entry));
    }
    return rc;
}

int KXWCOMMHLZORVACLOUD::GetServiceMessages(const std::string& rootProjectId, int32_t limit,
                                            int64_t startId, bool readFlag, KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    // Unlike the alarm query, this one also refuses a negative startId and a missing receiver.
    if (comm == nullptr || rootProjectId.empty() || startId < 0 || receiver == nullptr ||
        limit < 1 || limit > kMaxLimit) {
        KXWLogPrint(kLogModule, 2, " GetServiceMessages() Param Error !");
        return -1;
    }
    const char* m = "queryServiceLog";
    const char* descriptor =
        "start limit filterAnd (  rootProjectId  readMark  )  sort (  logId  )";
    const int commId = KXWCOMMUNICATION::GenCommID();
    int rc = comm->SetLongValue(commId, startId, "start", m);
    rc |= comm->SetIntValue(commId, limit, "limit", m);
    rc |= comm->SetStringValueInGroup(commId, rootProjectId.c_str(), "rootProjectId", kFilter, m);
    // Here the caller chooses the side: true asks for logs already marked as read, false for those
    // that are not.
    rc |= comm->SetIntValueInGroup(commId, readFlag ? 1 : 0, "readMark", kFilter, m);
    // Sorted by log id where the alarm query sorts by time; 0 again stands for ascending order.
    rc |= comm->SetIntValueInGroup(commId, 0, "logId", kSort, m);
    if (rc < 0) {
        return rc;
    }
    KXWLogPrint(kLogModule, 4,
                "GetServiceMessages::strMethod: %s, ReqParams: [RootProjID: %s, limit: %d, "
                "startId: %lld] \n",
                descriptor, rootProjectId.c_str(), limit, static_cast<long long>(startId));
    return submitHosted("GetServiceMessages", descriptor, receiver, commId);
}

// Works like OnQueryAlarmLog: the vector is emptied first, one entry is added for each logId
// counted, and failed reads show only in the returned code.
int KXWCOMMHLZORVACLOUD::OnQueryServiceLog(int commId, std::vector<KXWServiceLogEntry_s>* entries) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || entries == nullptr) {
        return -1;
    }
    ZorvaReplyReader r(comm, commId, "queryServiceLog");
    const int count = r.count("logId", kList);
    entries->clear();
    int rc = 0;
    for (int i = 0; i < count; ++i) {
        int64_t logId = 0, logTime = 0;
        int32_t subType = 0, readMark = 0;
        std::string rootProjectId, msgType, alarmName, logContent, attachments;
        rc |= r.i64(&logId, "logId", kList, i);
        rc |= r.i64(&logTime, "logTime", kList, i);
        rc |= r.i32(&subType, "subType", kList, i);
        rc |= r.i32(&readMark, "readMark", kList, i);
        rc |= readString(r, &rootProjectId, kTextSize, "rootProjectId", kList, i);
        rc |= readString(r, &msgType, kTextSize, "msgType", kList, i);
        rc |= readString(r, &alarmName, kTextSize, "alarmName", kList, i);
        rc |= readString(r, &logContent, kTextSize, "logContent", kList, i);
        // Read with the reader's large bound instead of kTextSize, because this is a whole JSON
        // text and a cut one would no longer parse.
        rc |= readString(r, &attachments, ZorvaReplyReader::kScratchSize, "attachments", kList, i);
        KXWLogPrint(kLogModule, 3, " Attachments =  %s  \n", attachments.c_str());
        // The attachments text itself is not kept in the entry; costId is the one value taken from
        // it. A failed read leaves the text empty, which gives an empty costId.
        const std::string costId = costIdOf(attachments);
        if (!costId.empty()) {
            KXWLogPrint(kLogModule, 3, " Parse attachments, costId = %s \n", costId.c_str());
        }
        KXWServiceLogEntry_s entry;
        KXWServiceLogEntryInit(&entry, logId, logTime, readMark != 0, rootProjectId, alarmName,
                               logContent, msgType, subType, costId);
        entries->push_back(std::move(entry));
    }
    return rc;
}

int KXWCOMMHLZORVACLOUD::GetCostDetailInfo(const std::string& id, KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    // A service log without a costId gives an empty id, which is refused here before a commId is
    // drawn.
    if (comm == nullptr || id.empty() || receiver == nullptr) {
        KXWLogPrint(kLogModule, 2, " GetCostDetailInfo() Param Error !");
        return -1;
    }
    const int commId = KXWCOMMUNICATION::GenCommID();
    // The store's result is not tested: a refused id fails at the build and goes nowhere.
    comm->SetStringValue(commId, id.c_str(), "id", "getCostDetailById");
    return submitHosted("GetCostDetailInfo", " id ", receiver, commId);
}

// Fills the detail in place and does not empty its device list first: the devices of the reply are
// added behind those already there. Pass a fresh detail to get the devices of this reply alone.
int KXWCOMMHLZORVACLOUD::OnGetCostDetailInfo(int commId, KXWCostDetail_s* detail) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || detail == nullptr) {
        return -1;
    }
    const char* m = "getCostDetailById";
    ZorvaReplyReader r(comm, commId, m);
    // The fields of the detail itself belong to no group and need no index; the devices below are
    // read from the deviceList group by index.
    int rc = r.i64(&detail->productId, "productId");
    rc |= r.i64(&detail->charge, "charge");
    rc |= readString(r, &detail->productName, kTextSize, "productName");
    rc |= readString(r, &detail->timestamp, kTextSize, "timestamp");
    rc |= r.i32(&detail->payType, "payType");
    const int count = r.count("devId", kDeviceList);
    KXWLogPrint(kLogModule, 3, "[GetCostDetailInfo] [devId iNum: %d] \n", count);
    // Makes room once for the whole reply: 2 devices present and 3 to come reserve 5. The test for
    // count > 0 must stay first, since on an empty list a count of -1 would become the largest
    // size_t and reserve would throw.
    if (count > 0 && detail->devices.capacity() < detail->devices.size() + count) {
        detail->devices.reserve(detail->devices.size() + static_cast<size_t>(count));
    }
    for (int i = 0; i < count; ++i) {
        KXWCostDevice_s device;
        rc |=
            readString(r, &device.startTimestamp, kTimestampSize, "startTimestamp", kDeviceList, i);
        rc |= readString(r, &device.endTimestamp, kTimestampSize, "endTimestamp", kDeviceList, i);
        rc |= readString(r, &device.devId, kCostTextSize, "devId", kDeviceList, i);
        rc |= readString(r, &device.deviceName, kCostTextSize, "deviceName", kDeviceList, i);
        rc |= readString(r, &device.ipAddress, kCostTextSize, "ipAddress", kDeviceList, i);
        rc |= readString(r, &device.macAddress, kCostTextSize, "macAddress", kDeviceList, i);
        rc |= readString(r, &device.regionName, kCostTextSize, "regionName", kDeviceList, i);
        rc |= readString(r, &device.orderId, kCostTextSize, "orderId", kDeviceList, i);
        KXWLogPrint(kLogModule, 3,
                    "[GetCostDetailInfo][i: %d] [pcStartTimestamp: %s] [pcEndTimestamp: %s] "
                    "[pcDevId: %s]",
                    count, device.startTimestamp.c_str(), device.endTimestamp.c_str(),
                    device.devId.c_str());
        // The move comes last because the log call above still reads the device's texts.
        detail->devices.push_back(std::move(device));
    }
    return rc;
}

// ---- read marks and deletion ----

namespace {

// The shared form of the id-list requests; `devId` null for the service-log forms.
struct IdRequest {
    // The operation goes to submitHosted, while method and projectKey address the stored values.
    // The service-log requests use "rootProjectId" as their key, the alarm-log ones "projectId".
    const char* operation;
    const char* method;
    const char* projectKey;
    const char* paramError;
};

}  // namespace

// Checks and stores, but does not submit; that is left to the caller, which needs the descriptor
// and commId filled in here. When the arguments are refused, both keep the values the caller set,
// and the result is -1.
static int sendIdRequest(KXWCOMMUNICATION* comm, const IdRequest& request,
                         const std::string& projectId, const std::string* devId,
                         const std::vector<int64_t>& ids, std::string* descriptor, int* commId) {
    if (comm == nullptr || projectId.empty() || ids.empty()) {
        KXWLogPrint(kLogModule, 2, "%s", request.paramError);
        return -1;
    }
    *commId = KXWCOMMUNICATION::GenCommID();
    return storeIdRequest(comm, *commId, request.method, request.projectKey, projectId, devId, ids,
                          descriptor);
}

// An empty devId is allowed: the field is then left out and the request carries only the project
// and the ids.
int KXWCOMMHLZORVACLOUD::CommReqToSetLogRead(const std::string& projectId, const std::string& devId,
                                             const std::vector<int64_t>& ids,
                                             KXWMsgQueue* receiver) {
    static const IdRequest kRequest{"CommReqToSetLogRead", "setLogRead", "projectId",
                                    " CommReqToSetLogRead() Param Error !"};
    std::string descriptor;
    int commId = -1;
    const int rc = sendIdRequest(GetComm(), kRequest, projectId, &devId, ids, &descriptor, &commId);
    // Submits only when the stores went through; otherwise the negative code goes straight back to
    // the caller.
    return rc < 0 ? rc : submitHosted(kRequest.operation, descriptor.c_str(), receiver, commId);
}

// Differs from CommReqToSetLogRead only in the names in its table, so the rule for an empty devId
// holds here too.
int KXWCOMMHLZORVACLOUD::CommReqToDeleteLog(const std::string& projectId, const std::string& devId,
                                            const std::vector<int64_t>& ids,
                                            KXWMsgQueue* receiver) {
    static const IdRequest kRequest{"CommReqToDeleteLog", "deleteLog", "projectId",
                                    " CommReqToDeleteLog() Param Error !"};
    std::string descriptor;
    int commId = -1;
    const int rc = sendIdRequest(GetComm(), kRequest, projectId, &devId, ids, &descriptor, &commId);
    return rc < 0 ? rc : submitHosted(kRequest.operation, descriptor.c_str(), receiver, commId);
}

int KXWCOMMHLZORVACLOUD::CommReqToSetServiceLogRead(const std::string& rootProjectId,
                                                    const std::vector<int64_t>& ids,
                                                    KXWMsgQueue* receiver) {
    static const IdRequest kRequest{"CommReqToSetServiceLogRead", "setServiceLogRead",
                                    "rootProjectId", " CommReqToSetServiceLogRead() Param Error !"};
    // Tested here because sendIdRequest is not given the receiver; the same message is logged for
    // either refusal.
    if (receiver == nullptr) {
        KXWLogPrint(kLogModule, 2, "%s", kRequest.paramError);
        return -1;
    }
    std::string descriptor;
    int commId = -1;
    const int rc =
        sendIdRequest(GetComm(), kRequest, rootProjectId, nullptr, ids, &descriptor, &commId);
    return rc < 0 ? rc : submitHosted(kRequest.operation, descriptor.c_str(), receiver, commId);
}

// Same path as CommReqToSetServiceLogRead, with the receiver tested first and no device field.
int KXWCOMMHLZORVACLOUD::CommReqToDeleteServiceLog(const std::string& rootProjectId,
                                                   const std::vector<int64_t>& ids,
                                                   KXWMsgQueue* receiver) {
    static const IdRequest kRequest{"CommReqToDeleteServiceLog", "deleteServiceLog",
                                    "rootProjectId", " CommReqToDeleteServiceLog() Param Error !"};
    if (receiver == nullptr) {
        KXWLogPrint(kLogModule, 2, "%s", kRequest.paramError);
        return -1;
    }
    std::string descriptor;
    int commId = -1;
    const int rc =
        sendIdRequest(GetComm(), kRequest, rootProjectId, nullptr, ids, &descriptor, &commId);
    return rc < 0 ? rc : submitHosted(kRequest.operation, descriptor.c_str(), receiver, commId);
}

int KXWCOMMHLZORVACLOUD::CommReqToSetLogReadForDevices(const std::string& projectId,
                                                       const std::vector<std::string>& devIds,
                                                       int childFlag, KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    // An empty device list is refused and does not mean all devices; CommReqToSetLogReadForProject
    // covers a whole project.
    if (comm == nullptr || projectId.empty() || devIds.empty()) {
        KXWLogPrint(kLogModule, 2, " CommReqToSetLogReadForDevices() Param Error !");
        return -1;
    }
    const int commId = KXWCOMMUNICATION::GenCommID();
    const int rc =
        storeDeviceListRequest(comm, commId, "setLogReadForDevice", projectId, devIds, childFlag);
    // The descriptor is fixed because the three fields are present whenever the stores succeed.
    // Its order differs from that of the stores, which are addressed by name.
    return rc < 0 ? rc
                  : submitHosted("CommReqToSetLogReadForDevices",
                                 " projectId devIdList containChildProject ", receiver, commId);
}

int KXWCOMMHLZORVACLOUD::CommReqToDeleteLogForDevices(const std::string& projectId,
                                                      const std::vector<std::string>& devIds,
                                                      int childFlag, KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || projectId.empty() || devIds.empty()) {
        KXWLogPrint(kLogModule, 2, " CommReqToDeleteLogForDevices() Param Error !");
        return -1;
    }
    const int commId = KXWCOMMUNICATION::GenCommID();
    // Shares the store step with the read-mark form above; the method name alone makes this a
    // deletion.
    const int rc =
        storeDeviceListRequest(comm, commId, "deleteLogForDevice", projectId, devIds, childFlag);
    return rc < 0 ? rc
                  : submitHosted("CommReqToDeleteLogForDevices",
                                 " projectId devIdList containChildProject ", receiver, commId);
}

// The flag is part of the signature but is ignored, so passing 1 changes nothing in the request.
int KXWCOMMHLZORVACLOUD::CommReqToSetLogReadForProject(const std::string& projectId,
                                                       int /*childFlag*/, KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || projectId.empty()) {
        KXWLogPrint(kLogModule, 2, " CommReqToSetLogReadForProject() Param Error !");
        return -1;
    }
    const char* m = "setLogReadForProject";
    const int commId = KXWCOMMUNICATION::GenCommID();
    int rc = comm->SetStringValue(commId, projectId.c_str(), "projectId", m);
    // The service marks the project alone: its children keep their marks.
    rc |= comm->SetIntValue(commId, 0, "containChildProject", m);
    return rc < 0 ? rc
                  : submitHosted("CommReqToSetLogReadForProject", " projectId containChildProject ",
                                 receiver, commId);
}
