// The alarm log of a project: the two paged queries, read marks by id, alarm source and
// project, unread count, distinct column values and the device that recorded an alarm.

#include <cinttypes>
#include <string>

#include "comm/engine/kxwcommunication.h"
#include "comm/server/kxwcommhlzorva.h"
#include "comm/server/kxwzorvareplyreader.h"
#include "util/base/kxwlog.h"

namespace {

using zorvareply::kResultList;

// The prints in these alarm methods share this module number; the second argument varies, with 2
// on rejected parameters and 3 or 4 on the normal path.
constexpr int kLogModule = 1;
constexpr const char* kList = "list";
// The group name handed to the store calls has to be the same word that the descriptors write
// before their opening bracket, as in "filterAnd ( projectId )". Changing one without the other
// would leave the stored values under a group that the descriptor does not name. The same holds
// for the sort group.
constexpr const char* kFilter = "filterAnd";
constexpr const char* kSort = "sort";

// Appends " key " as the descriptors of the log methods write their keys.
void appendSpaced(std::string* descriptor, const char* key) {
    // Each key brings its own space on both sides, so two neighbours end up two spaces apart:
    // "sourceId" followed by "readMark" gives " sourceId  readMark ".
    descriptor->push_back(' ');
    descriptor->append(key);
    descriptor->push_back(' ');
}

// A text of a list entry through a read buffer of `N` bytes: a longer text is cut to it.
template <size_t N>
int readText(ZorvaReplyReader& r, std::string* out, const char* key, int instance) {
    // The zero fill makes the buffer an empty string from the start, so a read that writes nothing
    // leaves the output empty and does not keep its previous text. One byte goes to the
    // terminator: with N = 64 at most 63 characters come through.
    char buffer[N] = {};
    const int rc = r.text(buffer, key, kList, instance);
    out->assign(buffer);
    return rc;
}

// Flags travel as 32-bit integers in the reply. Zero becomes false and any other number true, so 1
// and 2 read the same. The output is written even when the read fails, and the read's own code is
// returned for the caller to merge.
int readFlag(ZorvaReplyReader& r, bool* out, const char* key, int instance) {
    int32_t value = 0;
    const int rc = r.i32(&value, key, kList, instance);
    *out = value != 0;
    return rc;
}

}  // namespace

// The three flags stand next to each other and so do the eight texts, all of one type per run.
// Swapped arguments would therefore compile without complaint, and a call such as the one in
// OnQueryAlarmLog has to keep exactly this order.
void AlertMessageData::Set(int32_t iconId_, int64_t logId_, int64_t logTime_,
                           bool screenWarningMark_, bool readMark_, bool videoMark_,
                           const std::string& projectId_, const std::string& sourceId_,
                           const std::string& alarmObj_, const std::string& alarmName_,
                           const std::string& alarmSourceType_, const std::string& systemType_,
                           const std::string& triggerSourceType_,
                           const std::string& alarmContent_) {
    iconId = iconId_;
    logId = logId_;
    logTime = logTime_;
    screenWarningMark = screenWarningMark_;
    readMark = readMark_;
    videoMark = videoMark_;
    projectId = projectId_;
    sourceId = sourceId_;
    alarmObj = alarmObj_;
    alarmName = alarmName_;
    alarmSourceType = alarmSourceType_;
    systemType = systemType_;
    triggerSourceType = triggerSourceType_;
    alarmContent = alarmContent_;
}

// Only the first plus separates: "12+door+3" gives "12" and "door+3". A text without a plus leaves
// both outputs empty, and "12+" gives "12" with an empty second part. The text must not be the
// same string as an output, because the first assignment would change it before the second part is
// cut out.
void SplitAtPlus(const std::string& text, std::string* before, std::string* after) {
    const size_t plus = text.find('+');
    if (plus == std::string::npos) {
        before->clear();
        after->clear();
        return;
    }
    *before = text.substr(0, plus);
    *after = text.substr(plus + 1);
}

// Stores the request values one by one under a fresh id while building a descriptor that names
// them in the same order, then submits both. The filters are optional except projectId, which must
// be present as a key. Keys in the maps that the loops below do not list are ignored without an
// error. The receiver is not checked here but handed on to submit.
int KXWCOMMHLZORVA::CommReqToGetAlertMessages(
    int32_t start, int32_t limit, const std::map<std::string, std::string>& stringFilters,
    const std::map<std::string, int8_t>& flagFilters,
    const std::map<std::string, int64_t>& timeFilters,
    const std::map<std::string, std::string>& sort, KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    // A map holds a key at most once, so this is 0 or 1. It tests for the key alone; an empty
    // project id passes.
    const size_t projectCount = stringFilters.count("projectId");
    if (comm == nullptr || start < 0 || limit < 1 || projectCount == 0) {
        KXWLogPrint(kLogModule, 2,
                    "KXWCOMMHLZORVA:: CommReqToGetAlertMessages:: 请检查必填参数: lStartIdx = %d, "
                    "iLimit = %d, filterAndMapStringVal.count(\"projectId\") = %d\n",
                    start, limit, static_cast<int>(projectCount));
        return -1;
    }
    // The reply is looked up by this same name in OnQueryAlarmLog, so the two literals have to
    // change together.
    const char* m = "queryAlarmLog";
    // The id ties the stored values to the submit at the end. All stores of one request must use
    // it, and a new one is drawn per call so that requests do not mix.
    const int commId = KXWCOMMUNICATION::GenCommID();
    int rc = comm->SetLongValue(commId, start, "start", m);
    if (rc >= 0) {
        // Results are merged with OR: once one code is negative the sign bit stays set, so a later
        // success cannot hide it. The merged number need not equal any single code; -2 | -3, for
        // example, is -1. Only its sign is tested.
        rc |= comm->SetIntValue(commId, limit, "limit", m);
    }
    std::string descriptor = "start limit filterAnd ( ";
    // The order comes from this list and not from the map. With contentLike and systemType given,
    // the map would deliver contentLike first, yet systemType is stored and named first. The text
    // and the stores stay in step because both happen in the same branch.
    for (const char* key : {"alarmObj", "alarmName", "alarmSourceType", "projectId", "systemType",
                            "sourceId", "contentLike"}) {
        const auto found = stringFilters.find(key);
        if (found != stringFilters.end() && rc >= 0) {
            rc |= comm->SetStringValueInGroup(commId, found->second.c_str(), key, kFilter, m);
            appendSpaced(&descriptor, key);
        }
    }
    for (const char* key : {"readMark", "screenWarningMark", "videoMark", "containChildProject"}) {
        const auto found = flagFilters.find(key);
        if (found != flagFilters.end() && rc >= 0) {
            // The 8-bit flag is widened to an integer and sent as given, without being reduced to
            // 0 or 1.
            rc |= comm->SetIntValueInGroup(commId, found->second, key, kFilter, m);
            appendSpaced(&descriptor, key);
        }
    }
    // The server's bound is inclusive: an entry of exactly the given time was already shown.
    const auto from = timeFilters.find("logTimeGe");
    // The stored bound is one above the caller's value: for 1000 the request carries 1001, so an
    // entry at 1000 stays out and one at 1001 comes in.
    if (from != timeFilters.end() && rc >= 0) {
        rc |= comm->SetLongValueInGroup(commId, from->second + 1, "logTimeGe", kFilter, m);
        appendSpaced(&descriptor, "logTimeGe");
    }
    const auto to = timeFilters.find("logTimeLe");
    // The upper bound goes out unchanged, in contrast to the lower one. With 1000 and 2000 given,
    // the request asks for 1001 to 2000.
    if (to != timeFilters.end() && rc >= 0) {
        rc |= comm->SetLongValueInGroup(commId, to->second, "logTimeLe", kFilter, m);
        appendSpaced(&descriptor, "logTimeLe");
    }
    descriptor += " ) ";
    // Without sort keys the whole group is left out of the descriptor, and no value is stored for
    // it.
    if (!sort.empty()) {
        descriptor += " sort ( ";
        for (const char* key : {"logTime", "alarmName", "alarmObj", "systemType"}) {
            const auto found = sort.find(key);
            if (found != sort.end() && rc >= 0) {
                // The comparison is exact and case-sensitive: "asc" becomes 0, while "desc", "ASC"
                // and an empty text all become 1.
                const int direction = found->second == "asc" ? 0 : 1;
                rc |= comm->SetIntValueInGroup(commId, direction, key, kSort, m);
                appendSpaced(&descriptor, key);
            }
        }
        descriptor += " ) ";
    }
    // A failed store ends the request here. Its key may already be in the descriptor by then,
    // which does no harm since the text is used only after this check.
    if (rc < 0) {
        return rc;
    }
    KXWLogPrint(kLogModule, 4,
                "KXWCOMMHLZORVA:: CommReqToGetAlertMessages:: strMethod: %s, lStartIdx = %d, "
                "iLimit = %d\n",
                descriptor.c_str(), start, limit);
    return submit("CommReqToGetAlertMessages", descriptor.c_str(), receiver, commId);
}

// Appends the entries of a reply to the vector without clearing it, so a caller collecting several
// pages keeps the earlier ones. An entry is appended even if some of its fields could not be read;
// the negative result then tells that at least one mandatory read failed, but not which.
int KXWCOMMHLZORVA::OnQueryAlarmLog(std::vector<AlertMessageData>* messages, int32_t* count,
                                    int32_t* total, int commId) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || messages == nullptr || count == nullptr || total == nullptr) {
        return -1;
    }
    ZorvaReplyReader r(comm, commId, "queryAlarmLog");
    // The number of entries is taken from the logId field of the list. A negative answer is
    // reported to the caller as 0 and also keeps the loop from running.
    const int entries = r.count("logId", kList);
    *count = entries > 0 ? entries : 0;
    int rc = r.i32(total, "total");
    for (int i = 0; i < entries; ++i) {
        // The locals are declared inside the loop so that each entry starts from these defaults
        // and nothing carries over from the one before.
        int32_t iconId = -1;
        int64_t logId = 0;
        int64_t logTime = 0;
        bool screenWarningMark = false;
        bool readMark = false;
        bool videoMark = false;
        std::string projectId, sourceId, alarmObj, alarmName, alarmSourceType, systemType,
            triggerSourceType, alarmContent;
        // The icon and the content are optional: they do not enter the result.
        r.i32(&iconId, "iconId", kList, i);
        // A failure does not stop the loop: the remaining fields and entries are still read, and
        // the OR keeps the negative sign until the end.
        rc |= r.i64(&logId, "logId", kList, i);
        rc |= r.i64(&logTime, "logTime", kList, i);
        rc |= readFlag(r, &screenWarningMark, "screenWarningMark", i);
        rc |= readFlag(r, &readMark, "readMark", i);
        rc |= readFlag(r, &videoMark, "videoMark", i);
        // The buffer size in angle brackets limits the field. Ids and types get 64 or 128 bytes,
        // names and content 256, and a longer text arrives shortened.
        rc |= readText<64>(r, &projectId, "projectId", i);
        rc |= readText<64>(r, &sourceId, "sourceId", i);
        rc |= readText<256>(r, &alarmObj, "alarmObj", i);
        rc |= readText<256>(r, &alarmName, "alarmName", i);
        rc |= readText<128>(r, &alarmSourceType, "alarmSourceType", i);
        rc |= readText<64>(r, &systemType, "systemType", i);
        rc |= readText<64>(r, &triggerSourceType, "triggerSourceType", i);
        readText<256>(r, &alarmContent, "alarmContent", i);
        AlertMessageData message;
        message.Set(iconId, logId, logTime, screenWarningMark, readMark, videoMark, projectId,
                    sourceId, alarmObj, alarmName, alarmSourceType, systemType, triggerSourceType,
                    alarmContent);
        messages->push_back(message);
    }
    return rc;
}

// Unlike CommReqToGetAlertMessages this query has a fixed shape: project, child flag and sort are
// sent on each call. It is also stricter, since it needs a receiver, a project id that is not
// empty and a limit from 1 to 1000; 1001 is refused before an id is drawn.
int KXWCOMMHLZORVA::CommReqToGetZorvaMessages(int64_t start, int32_t limit,
                                              const std::string& projectId,
                                              int8_t containChildProject, KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || receiver == nullptr || start < 0 || limit < 1 || limit > 1000 ||
        projectId.empty()) {
        KXWLogPrint(kLogModule, 2, "KXWCOMMHLZORVA:: CommReqToGetZorvaMessages:: param error !\n");
        return -1;
    }
    const char* m = "queryAlarmLogForUtility";
    const int commId = KXWCOMMUNICATION::GenCommID();
    int rc = comm->SetLongValue(commId, start, "start", m);
    // From here on each store runs only while the merged result is not negative, so the first
    // failure skips the rest.
    if (rc >= 0) {
        rc |= comm->SetIntValue(commId, limit, "limit", m);
    }
    if (rc >= 0) {
        rc |= comm->SetStringValueInGroup(commId, projectId.c_str(), "projectId", kFilter, m);
    }
    if (rc >= 0) {
        rc |= comm->SetIntValueInGroup(commId, containChildProject, "containChildProject",
                                       kFilter, m);
    }
    if (rc >= 0) {
        // The list is ordered by logId with 0, the value that CommReqToGetAlertMessages sends for
        // "asc".
        rc |= comm->SetIntValueInGroup(commId, 0, "logId", kSort, m);
    }
    if (rc < 0) {
        return rc;
    }
    // Since the keys never vary, the text is a literal. It has the same spacing that appendSpaced
    // and the group brackets produce in the other query, double spaces included.
    const char* descriptor =
        "start limit filterAnd (  projectId  containChildProject  )  sort (  logId  ) ";
    KXWLogPrint(kLogModule, 3, "KXWCOMMHLZORVA:: CommReqToGetZorvaMessages:: strMethod: %s\n",
                descriptor);
    return submit("CommReqToGetZorvaMessages", descriptor, receiver, commId);
}

// Appends to the vector like OnQueryAlarmLog, but hands back neither a count nor a total. A reply
// without entries gives 0 and leaves the vector as it was.
int KXWCOMMHLZORVA::OnQueryAlarmLogForUtility(std::vector<ZorvaMessageHL>* messages,
                                              int commId) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || messages == nullptr) {
        return -1;
    }
    ZorvaReplyReader r(comm, commId, "queryAlarmLogForUtility");
    const int entries = r.count("logId", kList);
    int rc = 0;
    for (int i = 0; i < entries; ++i) {
        ZorvaMessageHL message;
        // Set before reading because the region is optional and its read result is dropped.
        message.regionId = 0;
        // Read into a 32-bit local because the reader call takes an int32_t, while the message
        // keeps only 8 bits.
        int32_t promptAudio = 0;
        rc |= r.i64(&message.logId, "logId", kList, i);
        // The region and the two names are optional: they do not enter the result.
        r.i64(&message.regionId, "regionId", kList, i);
        rc |= r.i64(&message.logTime, "logTime", kList, i);
        rc |= r.i32(&promptAudio, "promptAudio", kList, i);
        // Only the lowest 8 bits survive: 3 stays 3 and 258 becomes 2. The target is signed, so
        // 200 comes out as -56.
        message.promptAudio = static_cast<int8_t>(promptAudio & 0xFF);
        rc |= readFlag(r, &message.screenWarningMark, "screenWarningMark", i);
        rc |= readFlag(r, &message.readMark, "readMark", i);
        rc |= readFlag(r, &message.videoMark, "videoMark", i);
        rc |= readFlag(r, &message.isAllowJump, "isAllowJump", i);
        rc |= readText<64>(r, &message.projectId, "projectId", i);
        readText<1024>(r, &message.projectName, "projectName", i);
        readText<1024>(r, &message.regionName, "regionName", i);
        rc |= readText<64>(r, &message.sourceId, "sourceId", i);
        rc |= readText<256>(r, &message.alarmObj, "alarmObj", i);
        rc |= readText<256>(r, &message.alarmName, "alarmName", i);
        rc |= readText<128>(r, &message.alarmSourceType, "alarmSourceType", i);
        rc |= readText<64>(r, &message.systemType, "systemType", i);
        rc |= readText<64>(r, &message.triggerSourceType, "triggerSourceType", i);
        messages->push_back(message);
    }
    return rc;
}

// Marks single entries of one project as read. At least one id is required, while an empty project
// id and a null receiver are passed on without a check here.
int KXWCOMMHLZORVA::CommReqToSetReadForMessages(const std::vector<int64_t>& ids,
                                                const std::string& projectId,
                                                KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || ids.empty()) {
        KXWLogPrint(kLogModule, 2,
                    "KXWCOMMHLZORVA:: CommReqToSetReadForMessages:: Please Check Params ! ");
        return -1;
    }
    const char* m = "setLogRead";
    const int commId = KXWCOMMUNICATION::GenCommID();
    int rc = 0;
    // The position in the vector becomes the array index of the request, starting at 0. The loop
    // ends at the first failed store.
    for (size_t i = 0; i < ids.size() && rc >= 0; ++i) {
        // Kept apart from the merged result so that the log line shows the code of this one id.
        const int stored = comm->SetLongArrayValue(commId, ids[i], static_cast<int>(i), "idList", m);
        KXWLogPrint(kLogModule, 3,
                    "KXWCOMMHLZORVA:: CommReqToSetReadForMessages() set Message ID:  %" PRId64
                    ", iRet = %d \n",
                    ids[i], stored);
        rc |= stored;
    }
    if (rc >= 0) {
        rc |= comm->SetStringValue(commId, projectId.c_str(), "projectId", m);
    }
    if (rc >= 0) {
        // The mark is always 1, so this method can set entries to read but not back to unread.
        rc |= comm->SetIntValue(commId, 1, "readMark", m);
    }
    if (rc < 0) {
        return rc;
    }
    return submit("CommReqToSetReadForMessages", " idList projectId readMark ", receiver, commId);
}

// Sends the ids alone, without a project and without a read mark. In contrast to
// CommReqToSetReadForMessages a receiver is required. The last parameter is unnamed and has no
// effect.
int KXWCOMMHLZORVA::CommReqToSetReadForUtilityMessages(const std::vector<int64_t>& ids,
                                                       KXWMsgQueue* receiver, int) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || receiver == nullptr || ids.empty()) {
        KXWLogPrint(kLogModule, 2,
                    "KXWCOMMHLZORVA:: CommReqToSetReadForMessages:: Please Check Params ! ");
        return -1;
    }
    const char* m = "setLogReadForUtility";
    const int commId = KXWCOMMUNICATION::GenCommID();
    int rc = 0;
    for (size_t i = 0; i < ids.size() && rc >= 0; ++i) {
        const int stored = comm->SetLongArrayValue(commId, ids[i], static_cast<int>(i), "idList", m);
        KXWLogPrint(kLogModule, 3,
                    "KXWCOMMHLZORVA:: CommReqToSetReadForMessages() set MsgID: %" PRId64
                    ", iRet = %d \n",
                    ids[i], stored);
        rc |= stored;
    }
    if (rc < 0) {
        return rc;
    }
    return submit("CommReqToSetReadForUtilityMessages", " idList ", receiver, commId);
}

// Each element is expected as "sourceId+triggerSourceType" and is taken apart by SplitAtPlus. The
// order of the vector is kept in the request.
int KXWCOMMHLZORVA::CommReqToSetReadForDevices(const std::vector<std::string>& alarmSources,
                                               const std::string& projectId,
                                               KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || alarmSources.empty()) {
        KXWLogPrint(kLogModule, 2,
                    "KXWCOMMHLZORVA:: CommReqToSetReadForDevices:: Please Check Params, "
                    "[deviceIDsVec] ");
        return -1;
    }
    const char* m = "setLogReadForTriggerSource";
    const char* g = "sourceIdList";
    const int commId = KXWCOMMUNICATION::GenCommID();
    int rc = 0;
    for (size_t i = 0; i < alarmSources.size() && rc >= 0; ++i) {
        std::string sourceId;
        std::string triggerSourceType;
        SplitAtPlus(alarmSources[i], &sourceId, &triggerSourceType);
        const int instance = static_cast<int>(i);
        // Both halves are stored at the same instance of the group, which is what keeps them
        // together as a pair. For "12+door" at position 1, sourceId 12 and triggerSourceType door
        // both go to instance 1.
        rc |= comm->SetStringValueAt(commId, sourceId.c_str(), instance, "sourceId", g, m);
        if (rc >= 0) {
            rc |= comm->SetStringValueAt(commId, triggerSourceType.c_str(), instance,
                                         "triggerSourceType", g, m);
        }
    }
    if (rc >= 0) {
        rc |= comm->SetStringValue(commId, projectId.c_str(), "projectId", m);
    }
    if (rc < 0) {
        return rc;
    }
    // The descriptor names only the group and the project; the two fields inside the group do not
    // appear in it.
    return submit("CommReqToSetReadForDevices", " sourceIdList projectId ", receiver, commId);
}

// The unnamed second parameter is accepted but not used, so its value does not change the request.
int KXWCOMMHLZORVA::CommReqToSetReadForProject(const std::string& projectId, int,
                                               KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || projectId.empty()) {
        KXWLogPrint(kLogModule, 2,
                    "KXWCOMMHLZORVA:: CommReqToSetReadForProject:: Please Check Params, "
                    "[projectID empty] ");
        return -1;
    }
    const char* m = "setLogReadForProject";
    const int commId = KXWCOMMUNICATION::GenCommID();
    int rc = comm->SetStringValue(commId, projectId.c_str(), "projectId", m);
    // This server marks the project alone, whatever the caller asks for its children.
    if (rc >= 0) {
        rc |= comm->SetIntValue(commId, 0, "containChildProject", m);
    }
    if (rc < 0) {
        return rc;
    }
    return submit("CommReqToSetReadForProject", " projectId containChildProject ", receiver,
                  commId);
}

int KXWCOMMHLZORVA::CommReqToSetAllRead(const std::string& projectId, int8_t containChildProject,
                                        KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || receiver == nullptr || projectId.empty()) {
        KXWLogPrint(kLogModule, 2, "KXWCOMMHLZORVA:: CommReqToSetAllRead:: Please Check Params ! ");
        return -1;
    }
    const char* m = "setAllLogReadForUtility";
    const int commId = KXWCOMMUNICATION::GenCommID();
    int rc = comm->SetStringValue(commId, projectId.c_str(), "projectId", m);
    if (rc >= 0) {
        // The flag is reduced to 0 or 1 before sending, so 2 or -1 goes out as 1.
        // CommReqToGetZorvaMessages, by contrast, sends its child flag as it comes.
        rc |= comm->SetIntValue(commId, containChildProject != 0 ? 1 : 0, "containChildProject", m);
    }
    if (rc < 0) {
        return rc;
    }
    return submit("CommReqToSetAllRead", " projectId containChildProject ", receiver, commId);
}

// Only a null project is refused; an empty text is stored as it is. The mark is likewise sent
// unchanged. The answer is read with OnGetUnReadMsgCount under the same method name.
int KXWCOMMHLZORVA::GetUnReadMsgCount(const char* projectId, int32_t screenWarningMark,
                                      KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || projectId == nullptr) {
        return -1;
    }
    const char* m = "getUnReadMsgCount";
    const int commId = KXWCOMMUNICATION::GenCommID();
    int rc = comm->SetStringValue(commId, projectId, "projectId", m);
    if (rc >= 0) {
        rc |= comm->SetIntValue(commId, screenWarningMark, "screenWarningMark", m);
    }
    if (rc < 0) {
        return rc;
    }
    return submit("GetUnReadMsgCount", "projectId screenWarningMark", receiver, commId);
}

int KXWCOMMHLZORVA::OnGetUnReadMsgCount(int32_t* count, int commId) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || count == nullptr) {
        return -1;
    }
    ZorvaReplyReader r(comm, commId, "getUnReadMsgCount");
    // The count is a plain value of the reply outside any list, and the read's code is returned
    // directly.
    return r.i32(count, "result");
}

// The column is chosen by number, and no range is checked on this side.
int KXWCOMMHLZORVA::QueryAlarmMsgDistinctValue(const char* projectId, int32_t columnIndex,
                                               KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || projectId == nullptr) {
        return -1;
    }
    const char* m = "queryAlarmMsgDistinctValue";
    const int commId = KXWCOMMUNICATION::GenCommID();
    int rc = comm->SetStringValue(commId, projectId, "projectId", m);
    if (rc >= 0) {
        rc |= comm->SetIntValue(commId, columnIndex, "columnIndex", m);
    }
    if (rc < 0) {
        return rc;
    }
    return submit("QueryAlarmMsgDistinctValue", " projectId columnIndex ", receiver, commId);
}

// Collects the texts that can be read and returns 0 even if some cannot. The vector is appended
// to, not cleared.
int KXWCOMMHLZORVA::OnQueryAlarmMsgDistinctValue(int commId, std::vector<std::string>* values) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || values == nullptr) {
        return -1;
    }
    ZorvaReplyReader r(comm, commId, "queryAlarmMsgDistinctValue");
    const int count = r.arrayCount("distinctValues");
    for (int i = 0; i < count; ++i) {
        char buffer[128] = {};
        // Only a code of exactly 0 adds a value. If the second of three elements fails, two values
        // are added, so a position in the vector need not match the index in the reply.
        if (r.arrayText(buffer, sizeof(buffer), "distinctValues", i) == 0) {
            values->emplace_back(buffer);
        }
    }
    return 0;
}

int KXWCOMMHLZORVA::GetRecordUnionDeviceInfo(const char* projectId, int64_t logId,
                                             KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || projectId == nullptr) {
        return -1;
    }
    const char* m = "getRecordUnionDeviceInfo";
    const int commId = KXWCOMMUNICATION::GenCommID();
    int rc = comm->SetStringValue(commId, projectId, "projectId", m);
    if (rc >= 0) {
        rc |= comm->SetLongValue(commId, logId, "logId", m);
    }
    if (rc < 0) {
        return rc;
    }
    return submit("GetRecordUnionDeviceInfo", " projectId logId ", receiver, commId);
}

// Builds one heap object per entry and offers it to the list. The return value stays 0 when a text
// cannot be read or an object is refused, so the caller has to look at the list to see what
// arrived.
int KXWCOMMHLZORVA::OnGetRecordUnionDeviceInfo(
    int commId, KXArrayList<KXWZorvaRecordUnionDevice_s>* devices) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || devices == nullptr) {
        return -1;
    }
    ZorvaReplyReader r(comm, commId, "getRecordUnionDeviceInfo");
    const int count = r.count("unionDevId", kResultList);
    for (int i = 0; i < count; ++i) {
        auto* device = new KXWZorvaRecordUnionDevice_s();
        // Neither read result is checked: a device with only one of the two texts is still offered
        // to the list.
        r.text(device->unionDevName, "unionDevName", kResultList, i);
        r.text(device->unionDevId, "unionDevId", kResultList, i);
        // A result other than 0 means the list did not take the object, so it still belongs to
        // this method and is deleted here. After 0 it must not be touched.
        if (devices->Add(device) != 0) {
            delete device;
        }
    }
    return 0;
}
