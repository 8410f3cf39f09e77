// Request builders of face recognition: the white and black face groups, the faces of a group,
// the comparison settings, and the face gallery with its family and stranger faces and the clips
// a face was seen in.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "comm/device/kxwcommhlipc.h"

// The white flag picks the section key and the rest is left to simpleRequest, so no id is drawn
// here. OnGetFaceGroupInfo looks for the same two keys in the reply, so it must be given the same
// white value as this request.
int KXWCOMMHLIPC::GetFaceGroupInfo(int white, KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return simpleRequest(KXWIPC_KIND_GET, "face_group",
                         white != 0 ? "group_info_white" : "group_info_black_0", 15000, true,
                         receiver, route);
}

// Unlike the plain section reads, this goes out as a DO call with named parameters. The values are
// stored first under one id, then finishRequest sends the text that names them. That text has to
// follow what was stored: with white 1 it names only table, with white 0 also group_sec_name.
int KXWCOMMHLIPC::GetGroupFace(int white, KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const char* module = "face_comparison";
    // This id ties the stored values to the request, so each Set call and finishRequest must be
    // given the same one.
    const int id = KXWCOMMUNICATION::GenCommID();
    int r = comm->SetStringValueInGroup(id, white != 0 ? "white_list" : "black_list", "table",
                                        "get_group_face", module);
    // Only the black table is narrowed to a group section. The section is stored as element 0 of a
    // list here, while AddComparisonFace stores a value of the same name without an index.
    if (white == 0) {
        r |= comm->SetStringValueAt(id, "group_info_black_0", 0, "group_sec_name", "get_group_face",
                                    module);
    }
    // The results were combined with OR, so a nonzero result of either call is still nonzero when
    // finishRequest gets it.
    return finishRequest(
        r, KXWIPC_KIND_DO,
        white != 0 ? "get_group_face ( table )" : "get_group_face ( table group_sec_name )", 15000,
        module, receiver, id, route);
}

// Section and module share one name here. OnGetFaceComparison reads the answer from the section of
// that same name.
int KXWCOMMHLIPC::GetFaceComparison(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return simpleRequest(KXWIPC_KIND_GET, "face_comparison", "face_comparison", 15000, true,
                         receiver, route);
}

// Fetches only the gallery's own settings section, whose two switches OnGetFaceGallery reads. The
// faces are asked for by the calls below.
int KXWCOMMHLIPC::GetFaceGallery(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return simpleRequest(KXWIPC_KIND_GET, "face_gallery", "face_gallery", 15000, true, receiver,
                         route);
}

// Face number 12 asks for the section "family_face_12". OnGetFamilyFace builds the same name from
// the number to find the reply, so the two prefixes must stay equal.
int KXWCOMMHLIPC::GetFamilyFaceSection(int faceNumber, KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    const std::string section = "family_face_" + std::to_string(faceNumber);
    return simpleRequest(KXWIPC_KIND_GET, "face_gallery", section.c_str(), 15000, true, receiver,
                         route);
}

// Has two request shapes. With byRange 0 it is a plain GET of all that "family_face" names, and
// endIndex is ignored. Otherwise it is a DO call with a range that starts at 1, so endIndex 20
// asks for 1 to 20.
int KXWCOMMHLIPC::GetFamilyFace(int byRange, int endIndex, KXWMsgQueue* receiver,
                                KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    if (byRange == 0) {
        // No value is stored under the id on this path, so there is no result to pass on and
        // SendRequest is called directly instead of finishRequest.
        return SendRequest(KXWIPC_KIND_GET, "family_face", 15000, "face_gallery", receiver, id,
                           route, nullptr, nullptr, 0, nullptr, 0, nullptr);
    }
    // The start is fixed at 1, and the caller can move only the end of the range.
    int r = comm->SetIntValueInGroup(id, 1, "start_index", "get_family_face", "face_gallery");
    r |= comm->SetIntValueInGroup(id, endIndex, "end_index", "get_family_face", "face_gallery");
    return finishRequest(r, KXWIPC_KIND_DO, "get_family_face ( start_index end_index )", 15000,
                         "face_gallery", receiver, id, route);
}

// Both bounds are optional, and a bound of 0 or less is simply not stored. The request text still
// names both, so with startIndex 0 and endIndex 50 only end_index carries a value. With neither
// set, r stays 0 and the request goes out without a range.
int KXWCOMMHLIPC::GetStrangeFace(int startIndex, int endIndex, KXWMsgQueue* receiver,
                                 KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    int r = 0;
    // For whole numbers this is the same test as the "above 0" used for endIndex.
    if (startIndex >= 1) {
        r |= comm->SetIntValueInGroup(id, startIndex, "start_index", "get_strange_face",
                                      "face_gallery");
    }
    if (endIndex > 0) {
        r |=
            comm->SetIntValueInGroup(id, endIndex, "end_index", "get_strange_face", "face_gallery");
    }
    return finishRequest(r, KXWIPC_KIND_DO, "get_strange_face ( start_index end_index )", 15000,
                         "face_gallery", receiver, id, route);
}

namespace {

// The clip query's values, each only when above 0: times as 32-bit values, then the range.
int setVideoQuery(KXWCOMMUNICATION* comm, int id, int startIndex, int maximum, int64_t startTime,
                  int64_t endTime) {
    const char* g = "get_face_video_list";
    const char* m = "face_gallery";
    int r = 0;
    // A time of 0 or less means no bound on that side and is left out, not sent as 0.
    if (startTime > 0) {
        // Going through uint32_t keeps the low 32 bits, so a time past the signed range keeps its
        // bit pattern: 2147483648 is stored as -2147483648. Times in milliseconds would lose their
        // upper bits, so callers have to pass seconds.
        r |= comm->SetIntValueInGroup(id, static_cast<int32_t>(static_cast<uint32_t>(startTime)),
                                      "start_time", g, m);
    }
    if (endTime > 0) {
        r |= comm->SetIntValueInGroup(id, static_cast<int32_t>(static_cast<uint32_t>(endTime)),
                                      "end_time", g, m);
    }
    if (startIndex > 0) {
        r |= comm->SetIntValueInGroup(id, startIndex, "start_index", g, m);
    }
    if (maximum > 0) {
        r |= comm->SetIntValueInGroup(id, maximum, "max_num", g, m);
    }
    return r;
}

}  // namespace

// Asks for clips without naming a face. The request text is fixed and names all four values,
// whichever of them setVideoQuery really stored.
int KXWCOMMHLIPC::GetFaceVideoList(int startIndex, int maximum, int64_t startTime, int64_t endTime,
                                   KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    const int r = setVideoQuery(comm, id, startIndex, maximum, startTime, endTime);
    return finishRequest(r, KXWIPC_KIND_DO,
                         "get_face_video_list ( start_time end_time start_index max_num )", 15000,
                         "face_gallery", receiver, id, route);
}

// The same call as GetFaceVideoList, narrowed to one face. A family face is named by its section,
// a stranger by its number, so family 1 with number 4 sends "family_face_4" and family 0 sends the
// integer 4. The request text must name the one that was stored.
int KXWCOMMHLIPC::GetFaceVideoListOfFace(int family, int faceNumber, int startIndex, int maximum,
                                         int64_t startTime, int64_t endTime, KXWMsgQueue* receiver,
                                         KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const char* g = "get_face_video_list";
    const int id = KXWCOMMUNICATION::GenCommID();
    int r = 0;
    if (family != 0) {
        const std::string section = "family_face_" + std::to_string(faceNumber);
        r |= comm->SetStringValueInGroup(id, section.c_str(), "face_sec_name", g, "face_gallery");
    } else {
        r |= comm->SetIntValueInGroup(id, faceNumber, "stranger_face_id", g, "face_gallery");
    }
    // The query values go under the same id and group as the face, which makes them one parameter
    // set.
    r |= setVideoQuery(comm, id, startIndex, maximum, startTime, endTime);
    return finishRequest(r, KXWIPC_KIND_DO,
                         family != 0 ? "get_face_video_list ( face_sec_name start_time end_time "
                                       "start_index max_num )"
                                     : "get_face_video_list ( stranger_face_id start_time "
                                       "end_time start_index max_num )",
                         15000, "face_gallery", receiver, id, route);
}

// The face id is sent as given, with no range check here. OnGetStrangeFaceInfo reads the details
// of a single stranger.
int KXWCOMMHLIPC::GetStrangeFaceByFaceId(int strangerFaceId, KXWMsgQueue* receiver,
                                         KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    const int r = comm->SetIntValueInGroup(id, strangerFaceId, "stranger_face_id",
                                           "get_strange_face_by_face_id", "face_gallery");
    return finishRequest(r, KXWIPC_KIND_DO, "get_strange_face_by_face_id ( stranger_face_id )",
                         15000, "face_gallery", receiver, id, route);
}

// The ids are texts and go out as one list in the caller's order. An empty vector is not refused:
// nothing is stored, r stays 0 and the request is still made.
int KXWCOMMHLIPC::MergeFaceGalleryByFaceId(const std::vector<std::string>& faceIds,
                                           KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    int r = 0;
    for (size_t i = 0; i < faceIds.size(); ++i) {
        // The position in the vector is also the position in "face_ids", so the list has no gaps.
        r |= comm->SetStringValueAt(id, faceIds[i].c_str(), static_cast<int>(i), "face_ids",
                                    "merge_face_gallery_by_face_id", "face_gallery");
    }
    return finishRequest(r, KXWIPC_KIND_DO, "merge_face_gallery_by_face_id ( face_ids )", 15000,
                         "face_gallery", receiver, id, route);
}

// ---- face list changes ----

int KXWCOMMHLIPC::AddComparisonFace(int white, const char* name, const char* age,
                                    const char* gender, int forceAdd, const int32_t* familyFlags,
                                    const int32_t* faceNumbers, int count, KXWMsgQueue* receiver,
                                    KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    // The two arrays are parallel and are needed only when count is above 0. A count of 0 with
    // null arrays is accepted and adds no face parameter.
    if (comm == nullptr || (count > 0 && (familyFlags == nullptr || faceNumbers == nullptr))) {
        return -1;
    }
    const char* module = "face_comparison";
    const char* group = "add_comparison_face";
    const int id = KXWCOMMUNICATION::GenCommID();
    // Only the group's result counts: a text or face the schema refuses is left out and the
    // request goes out with the rest. A refused value drops every value stored before it, so
    // the unchecked values come first and cannot take the group or the faces with them.
    comm->SetStringValueInGroup(id, name != nullptr ? name : "", "name", group, module);
    comm->SetStringValueInGroup(id, age != nullptr ? age : "", "age", group, module);
    comm->SetStringValueInGroup(id, gender != nullptr ? gender : "", "gender", group, module);
    comm->SetIntValueInGroup(id, forceAdd, "force_add", group, module);
    // This is the one result handed to finishRequest. It has to come after the unchecked texts and
    // before the faces.
    const int r =
        comm->SetStringValueInGroup(id, white != 0 ? "group_info_white" : "group_info_black_0",
                                    "group_sec_name", group, module);
    bool family = false;
    bool stranger = false;
    for (int i = 0; i < count; ++i) {
        // Both lists are indexed by the caller's position i, not by a counter of their own. Flags
        // 1, 0 with numbers 5, 9 store "family_face_5" at 0 of face_sec_name and "9" at 1 of
        // stranger_face_id. The stranger number is sent as text here, unlike in the other
        // requests.
        if (familyFlags[i] != 0) {
            const std::string section = "family_face_" + std::to_string(faceNumbers[i]);
            comm->SetStringValueAt(id, section.c_str(), i, "face_sec_name", group, module);
            family = true;
        } else {
            comm->SetStringValueAt(id, std::to_string(faceNumbers[i]).c_str(), i,
                                   "stranger_face_id", group, module);
            stranger = true;
        }
    }
    // The text names a face list only if at least one face of that kind was met. For strangers
    // only it ends in "group_sec_name stranger_face_id )".
    std::string d = "add_comparison_face ( force_add name age gender group_sec_name ";
    if (family) {
        d += "face_sec_name ";
    }
    if (stranger) {
        d += "stranger_face_id ";
    }
    d += ")";
    return finishRequest(r, KXWIPC_KIND_DO, d.c_str(), 15000, module, receiver, id, route);
}

// Shared by the two delete requests below. The format must hold exactly one %d, because each
// number is printed through it to make a section name. The names form one list under "name", and a
// single request deletes them all.
int KXWCOMMHLIPC::deleteByName(const char* module, const char* format, const int32_t* numbers,
                               int count, KXWMsgQueue* receiver, const KXWIPCRoute_s& route) {
    KXWCOMMUNICATION* comm = GetComm();
    // No number is no refusal: the delete goes out naming nothing.
    if (comm == nullptr || (numbers == nullptr && count > 0)) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    int r = 0;
    for (int i = 0; i < count; ++i) {
        char name[KXWIPC_SECTION_NAME_SIZE];
        // The buffer size bounds the write, so a name too long for it would be cut, not overrun.
        std::snprintf(name, sizeof(name), format, numbers[i]);
        r |= comm->SetStringArrayValue(id, name, i, "name", module);
    }
    return finishRequest(r, KXWIPC_KIND_DELETE, "name", 15000, module, receiver, id, route);
}

// With white 1 and numbers 3 and 7 the names sent are "white_list_3" and "white_list_7". These are
// the names whose number OnGetFaceGroupInfo returns as list_index.
int KXWCOMMHLIPC::DeleteComparisonFaces(int white, const int32_t* listNumbers, int count,
                                        KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return deleteByName("face_comparison", white != 0 ? "white_list_%d" : "black_list_%d",
                        listNumbers, count, receiver, route);
}

// The numbers are those that the family face readers return as face_id, turned back into section
// names.
int KXWCOMMHLIPC::DeleteFamilyFaces(const int32_t* faceNumbers, int count, KXWMsgQueue* receiver,
                                    KXWIPCRoute_s route) {
    return deleteByName("face_gallery", "family_face_%d", faceNumbers, count, receiver, route);
}

// Sends the stranger ids as a list of integers together with forceAdd, which is passed through
// unchanged. The count may be 0 with a null array, and then only the flags are sent.
int KXWCOMMHLIPC::StrangeToFamily(const int32_t* strangerFaceIds, int count, int forceAdd,
                                  int withMaximum, KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || (strangerFaceIds == nullptr && count > 0)) {
        return -1;
    }
    const char* module = "face_gallery";
    const char* group = "strange_to_family";
    const int id = KXWCOMMUNICATION::GenCommID();
    int r = 0;
    for (int i = 0; i < count; ++i) {
        r |= comm->SetIntValueAt(id, strangerFaceIds[i], i, "stranger_face_id", group, module);
    }
    r |= comm->SetIntValueInGroup(id, forceAdd, "force_add", group, module);
    // The extra flag is stored and named in the request text under the same condition. Changing
    // one side alone would make the text and the stored values disagree.
    if (withMaximum != 0) {
        r |= comm->SetIntValueInGroup(id, 1, "support_family_face_max_num", group, module);
    }
    return finishRequest(r, KXWIPC_KIND_DO,
                         withMaximum != 0 ? "strange_to_family ( stranger_face_id force_add "
                                            "support_family_face_max_num )"
                                          : "strange_to_family ( stranger_face_id force_add )",
                         15000, module, receiver, id, route);
}
