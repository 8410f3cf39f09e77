// Reply readers of a camera's face and people recognition and of its counters: the face gallery
// (family faces, strangers, merged faces, face ids and media dates), face comparison with its
// white and black lists, the people gallery with its attributes and videos, the heat map, the
// passenger-flow lines and counts, and the video message switch.

#include <cjson/cJSON.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "comm/device/kxwcommhlipc.h"
#include "comm/device/kxwipcreplyreader.h"
#include "util/base/kxwstring.h"
#include "util/store/kxwjsonnumber.h"

namespace {

// The module names are handed to each reader of their part, and the face one matches the module
// the gallery requests are sent with.
constexpr const char* kFaceModule = "face_gallery";
constexpr const char* kPeopleModule = "people_gallery";
// Decimal time texts of the people gallery: read whole, then scanned into 64 bits.
constexpr int kTimeTextSize = 288;
// A face section name of the "face_sec_name" list.
constexpr int kFaceNameSize = 256;
// The list member's own name ("white_list_3") as the decoded copy keeps it.
constexpr int kMemberNameSize = 128;

// Leading blanks are skipped and reading stops at the first character that is not part of the
// number, so "1700000000x" gives 1700000000. A text without a number gives 0, which callers cannot
// tell from a real time of 0.
int64_t scanTime(const char* text) {
    long long value = 0;
    return std::sscanf(text, "%lld", &value) == 1 ? static_cast<int64_t>(value) : 0;
}

// The keys a face record shares in every face section; the 64-bit "timestamp" keeps times after
// 2038 and millisecond times whole.
void readFaceKeys(const IpcReplyReader& reader, KXWFaceInfo_s* face) {
    // None of the results is looked at or passed on. A caller that must know whether a key arrived
    // has to read it itself, as OnGetStrangeFaceList does.
    reader.readDisplayText("comment", face->comment);
    reader.readText("path", face->path);
    reader.readText("group_section_name", face->group_section_name);
    reader.readInt("video_num", &face->video_num);
    reader.readLong("timestamp", &face->timestamp);
}

// Turns a channel index counted from 0 into the section name counted from 1: index 0 gives
// "chn1_..." and index 3 gives "chn4_...". A negative index also gives channel 1. The format must
// hold exactly one %d.
std::string channelSection(const char* format, int index) {
    char name[KXWIPC_SECTION_NAME_SIZE] = {};
    std::snprintf(name, sizeof(name), format, index < 0 ? 1 : index + 1);
    return name;
}

// Fills one record and reports a failure of any of its four keys. The reads go on after a failure,
// so the record may be partly filled when the result is nonzero.
int readPeople(const IpcReplyReader& reader, KXWPeopleInfo_s* people) {
    int r = reader.readText("people_id", people->people_id);
    r |= reader.readText("path", people->path);
    r |= reader.readInt("num", &people->num);
    char text[kTimeTextSize] = {};
    const int t = reader.readText("latest_time", text, kTimeTextSize);
    // The time is replaced only when its text was read. On a failed read the caller's old value
    // stays, and t still reaches the result.
    if (t == 0) {
        people->latest_time = scanTime(text);
    }
    return r | t;
}

// A member of a comparison list entry, percent-decoded through a scratch as long as the text
// and copied within its field: a display text cut at a character boundary, a path or section
// name that does not fit left as it was.
void copyDecoded(const cJSON* object, const char* member, char* field, size_t size, bool cut) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, member);
    // A missing member, a number or a null text leaves the field untouched, so the caller decides
    // what the field holds by default.
    if (!cJSON_IsString(item) || item->valuestring == nullptr) {
        return;
    }
    // Percent-decoding never lengthens a text, since three characters such as "%41" become one.
    // The source length plus the terminator is therefore enough.
    std::vector<char> scratch(std::strlen(item->valuestring) + 1, '\0');
    if (KXWUrlDecode(item->valuestring, scratch.data()) != 0) {
        return;
    }
    if (cut) {
        // Display text may be shortened, but a shortened path or section name would point to
        // something else, so those are copied whole or not at all. The strict "less than" leaves
        // room for the terminator.
        IpcReplyReader::cut(member, field, size, scratch.data());
    } else if (std::strlen(scratch.data()) < size) {
        std::memcpy(field, scratch.data(), std::strlen(scratch.data()) + 1);
    }
}

}  // namespace

// ---- face gallery ----

int KXWCOMMHLIPC::OnGetFamilyFaceList(KXWFaceInfo_s* faces, int count, int commId) {
    // The caller owns the array and gets no count back. The result is 0 even if single keys were
    // missing, so records should be cleared beforehand.
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || faces == nullptr) {
        return -1;
    }
    const IpcReplyReader list{comm, commId, "family_face", -1, kFaceModule};
    // The number of entries is taken from the "path" key. The loop writes faces[0] to faces[n -
    // 1], so n must not exceed the caller's count, and a negative count is treated as no room.
    const int n = ipcreply::clampCount(list.count("path"), count < 0 ? 0 : count, "family_face");
    for (int i = 0; i < n; ++i) {
        const IpcReplyReader face = list.at(i);
        // A family face has no id key of its own here. Its number is taken through the path, while
        // strangers carry theirs in "stranger_face_id".
        face.suffix("path", &faces[i].face_id);
        readFaceKeys(face, &faces[i]);
    }
    return 0;
}

// Reads the one section that GetFamilyFaceSection asked for. The id is the caller's own number and
// not a value from the reply, and it is set even when the section holds nothing.
int KXWCOMMHLIPC::OnGetFamilyFace(int faceNumber, KXWFaceInfo_s* face, int commId) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || face == nullptr) {
        return -1;
    }
    const std::string section = "family_face_" + std::to_string(faceNumber);
    face->face_id = faceNumber;
    readFaceKeys(IpcReplyReader{comm, commId, section.c_str(), -1, kFaceModule}, face);
    return 0;
}

// Here the id and the path are required and their failures reach the result. The other four keys
// are read without a check. One bad entry does not stop the loop, so later faces are still filled
// when the result is nonzero.
int KXWCOMMHLIPC::OnGetStrangeFaceList(KXWFaceInfo_s* faces, int count, int commId) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || faces == nullptr) {
        return -1;
    }
    const IpcReplyReader list{comm, commId, "strange_face", -1, kFaceModule};
    // Entries are counted by the id key, as it is one of the two each stranger must have.
    const int n =
        ipcreply::clampCount(list.count("stranger_face_id"), count < 0 ? 0 : count, "strange_face");
    int r = 0;
    for (int i = 0; i < n; ++i) {
        const IpcReplyReader face = list.at(i);
        r |= face.readInt("stranger_face_id", &faces[i].face_id);
        r |= face.readText("path", faces[i].path);
        face.readDisplayText("comment", faces[i].comment);
        face.readText("group_section_name", faces[i].group_section_name);
        face.readInt("video_num", &faces[i].video_num);
        face.readLong("timestamp", &faces[i].timestamp);
    }
    return r;
}

// Reads a single stranger from a section of its own, not from a list. Missing keys are not
// reported, so 0 only means that the arguments were usable.
int KXWCOMMHLIPC::OnGetStrangeFaceInfo(KXWFaceInfo_s* face, int commId) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || face == nullptr) {
        return -1;
    }
    const IpcReplyReader info{comm, commId, "strange_face_info", -1, kFaceModule};
    info.readInt("stranger_face_id", &face->face_id);
    readFaceKeys(info, face);
    return 0;
}

// Reports a missing id, clip count, time, path or face type. The comment and the group name may be
// absent without changing the result, which is why readFaceKeys, which reports nothing, is not
// used.
int KXWCOMMHLIPC::OnGetMergedFaceInfo(int commId, KXWMergedFaceInfo_s* face) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || face == nullptr) {
        return -1;
    }
    const IpcReplyReader info{comm, commId, "merged_face_info", -1, kFaceModule};
    int r = info.readInt("face_id", &face->face_id);
    info.readDisplayText("comment", face->comment);
    r |= info.readInt("video_num", &face->video_num);
    r |= info.readLong("timestamp", &face->timestamp);
    r |= info.readText("path", face->path);
    info.readText("group_section_name", face->group_section_name);
    r |= info.readInt("face_type", &face->face_type);
    return r;
}

// The cloud switch comes first in the arguments though it is read second. Both are plain int32_t
// pointers, so the compiler would not notice a swap. A switch missing from the reply is not
// reported.
int KXWCOMMHLIPC::OnGetFaceGallery(int32_t* cloudEnabled, int32_t* enabled, int commId) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || cloudEnabled == nullptr || enabled == nullptr) {
        return -1;
    }
    const IpcReplyReader gallery{comm, commId, "face_gallery", -1, kFaceModule};
    gallery.readInt("enabled", enabled);
    gallery.readInt("cloud_enabled", cloudEnabled);
    return 0;
}

// Returns plain numbers for both kinds of face, though the reply carries strangers as integers and
// family faces as section names. The stranger flag must match the kind that was asked for, since
// it picks the key that is counted and read.
int KXWCOMMHLIPC::OnGetFaceIds(int commId, int32_t* ids, int count, int stranger) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || ids == nullptr) {
        return -1;
    }
    const IpcReplyReader top{comm, commId, nullptr, -1, kFaceModule};
    const char* key = stranger != 0 ? "stranger_face_id" : "face_sec_name";
    const int n = ipcreply::clampCount(top.count(key), count < 0 ? 0 : count, key);
    int r = 0;
    for (int i = 0; i < n; ++i) {
        if (stranger != 0) {
            r |= top.readElementInt(key, i, &ids[i]);
            continue;
        }
        char name[kFaceNameSize] = {};
        r |= top.readElementText(key, i, name, kFaceNameSize);
        int number = 0;
        // "family_face_12" gives 12. A name of another form ends the whole read with -1, and the
        // ids already stored before it stay in the array. An empty name fails the same way.
        if (std::sscanf(name, "family_face_%d", &number) != 1) {
            return -1;
        }
        ids[i] = number;
    }
    return r;
}

// Writes each date as decimal text into buffers the caller owns, each of at least dateSize bytes.
// The result is 0 on every path, bad arguments included, so it says nothing about how many dates
// were written.
int KXWCOMMHLIPC::OnGetFaceMediaDates(char** dates, int count, int dateSize, int commId) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || dates == nullptr || dateSize <= 0) {
        return 0;
    }
    const IpcReplyReader media{comm, commId, "face_media", -1, kFaceModule};
    const int n =
        ipcreply::clampCount(media.count("date"), count < 0 ? 0 : count, "face_media date");
    int32_t date = 0;
    for (int i = 0; i < n; ++i) {
        media.at(i).readInt("date", &date);
        // A null entry is skipped without shifting the others: date i always belongs to dates[i].
        if (dates[i] != nullptr) {
            // The size includes the terminator, so an eight-digit date needs a dateSize of 9 or
            // more. A smaller one cuts the text.
            std::snprintf(dates[i], static_cast<size_t>(dateSize), "%d", date);
        }
    }
    return 0;
}

// ---- face comparison ----

int KXWCOMMHLIPC::OnGetFaceComparison(int commId, int32_t* enabled, int32_t* mode,
                                      int32_t* alarmSource) {
    // All three outputs must be given, even if the caller wants only one.
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || enabled == nullptr || mode == nullptr || alarmSource == nullptr) {
        return -1;
    }
    const IpcReplyReader section{comm, commId, "face_comparison", -1, "face_comparison"};
    // This result is left out of r, so a reply without an alarm source still counts as read.
    section.readInt("alarm_source", alarmSource);
    int r = section.readInt("enabled", enabled);
    r |= section.readInt("mode", mode);
    return r;
}

// The total lies outside any named section, so the reader is given a null section name.
int KXWCOMMHLIPC::OnGetFaceTotalNumber(int commId, int32_t* total) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || total == nullptr) {
        return -1;
    }
    return IpcReplyReader{comm, commId, nullptr, -1, "face_comparison"}.readInt("total_face_num",
                                                                                total);
}

int KXWCOMMHLIPC::OnGetFaceGroupInfo(int commId, int white, KXWFaceGroupMember_s* members,
                                     int capacity) {
    // The group arrives as a JSON text inside one reply value. It is an array of objects whose
    // first member is named after the list entry and holds the record, as in [{"white_list_3":
    // {"name": "..."}}]. Apart from null arguments the result is 0, also for an empty or
    // unreadable list, and the number of members is not returned.
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || members == nullptr) {
        return -1;
    }
    // A list text longer than the buffer is refused by the read, like an empty one: nothing
    // is written.
    std::unique_ptr<char[]> text(new char[KXW_FACE_GROUP_TEXT_SIZE]());
    const IpcReplyReader group{comm, commId, "group_info", -1, "face_comparison"};
    if (group.readText(white != 0 ? "group_info_white" : "group_info_black_0", text.get(),
                       KXW_FACE_GROUP_TEXT_SIZE) != 0 ||
        text[0] == '\0') {
        return 0;
    }
    cJSON* root = KXWJsonParse(text.get());
    // This also catches a failed parse, since cJSON_IsArray is false for null and cJSON_Delete
    // accepts null.
    if (!cJSON_IsArray(root)) {
        cJSON_Delete(root);
        return 0;
    }
    const int n =
        ipcreply::clampCount(cJSON_GetArraySize(root), capacity < 0 ? 0 : capacity, "group_info");
    // The format has to match the kind of list, or no list_index would be found.
    const char* format = white != 0 ? "white_list_%d" : "black_list_%d";
    int i = 0;
    // Following the next pointers visits each element once, while fetching by index would walk the
    // list again from its head every time. The bound on i keeps the writes inside the caller's
    // array.
    for (const cJSON* element = root->child; element != nullptr && i < n;
         element = element->next, ++i) {
        const cJSON* first = element->child;
        // An element without a named first member uses up its position: i still moves on, and
        // members[i] keeps what the caller had there. Later members therefore stay at their
        // position in the reply.
        if (first == nullptr || first->string == nullptr) {
            continue;
        }
        KXWFaceGroupMember_s& member = members[i];
        copyDecoded(first, "path", member.path, sizeof member.path, false);
        copyDecoded(first, "group_sec_name", member.group_section_name,
                    sizeof member.group_section_name, false);
        // Only the name is emptied first, so an entry without one shows no name. The other fields
        // keep the caller's content when their member is missing.
        member.name[0] = '\0';
        copyDecoded(first, "name", member.name, sizeof member.name, true);
        copyDecoded(first, "gender", member.gender, sizeof member.gender, true);
        copyDecoded(first, "age", member.age, sizeof member.age, true);
        // The member's own name is percent-encoded too and has to be decoded before the number can
        // be scanned from it. The buffer starts as zeros, so it is a terminated text in any case.
        std::vector<char> decoded(std::strlen(first->string) + 1, '\0');
        KXWUrlDecode(first->string, decoded.data());
        char name[kMemberNameSize] = {};
        KXWCommCopyText(name, decoded.data());
        int index = 0;
        // "white_list_3" gives 3. A name of another form leaves list_index as the caller had it.
        if (std::sscanf(name, format, &index) == 1) {
            member.list_index = index;
        }
    }
    // The elements and their texts belong to the parsed tree, so it can be freed only after the
    // last copy.
    cJSON_Delete(root);
    return 0;
}

// ---- people gallery ----

int KXWCOMMHLIPC::OnGetPeopleGallery(int32_t* enabled, int commId) {
    // The result is that of the single read, so a missing switch is reported to the caller.
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || enabled == nullptr) {
        return -1;
    }
    return IpcReplyReader{comm, commId, "people_gallery", -1, kPeopleModule}.readInt("enabled",
                                                                                     enabled);
}

int KXWCOMMHLIPC::OnGetPeopleAttrCapability(KXWPeopleAttrCapability_s* capability, int commId) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || capability == nullptr) {
        return -1;
    }
    // One row per attribute list: its reply key, the array to fill, the room in that array and
    // where its length goes. With the rows in place one loop serves all the lists.
    struct AttrList {
        const char* key;
        int32_t* values;
        int slots;
        int32_t* count;
    };
    KXWPeopleAttrCapability_s& c = *capability;
    // The slot numbers must equal the array sizes in KXWPeopleAttrCapability_s. A larger number
    // would let the loop write past an array into the fields behind it.
    const AttrList lists[] = {
        {"gender", c.gender, 2, &c.gender_count},
        {"hair_length", c.hair_length, 2, &c.hair_length_count},
        {"upper_cloth_color", c.upper_cloth_color, 10, &c.upper_cloth_color_count},
        {"lower_cloth_color", c.lower_cloth_color, 10, &c.lower_cloth_color_count},
        {"sleeve_length", c.sleeve_length, 2, &c.sleeve_length_count},
        {"upper_cloth_type", c.upper_cloth_type, 3, &c.upper_cloth_type_count},
        {"lower_cloth_type", c.lower_cloth_type, 6, &c.lower_cloth_type_count},
    };
    const IpcReplyReader section{comm, commId, "people_attr_capability", -1, kPeopleModule};
    int r = 0;
    for (const AttrList& list : lists) {
        // The length is stored before the values are read, so it counts the entries taken up,
        // including any whose read then fails and shows only in r.
        const int n = ipcreply::clampCount(section.count(list.key), list.slots, list.key);
        *list.count = n;
        for (int i = 0; i < n; ++i) {
            r |= section.at(i).readInt(list.key, &list.values[i]);
        }
    }
    // The accessory is a single value and not a list, so it is read from the section itself after
    // the loop.
    r |= section.readInt("accessory", &c.accessory);
    return r;
}

// Entries are counted by "people_id" and each is filled by readPeople. A failing entry marks the
// result but does not stop the entries after it.
int KXWCOMMHLIPC::OnGetPeopleList(KXWPeopleInfo_s* people, int capacity, int commId) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || people == nullptr) {
        return -1;
    }
    const IpcReplyReader list{comm, commId, "people_list", -1, kPeopleModule};
    const int n =
        ipcreply::clampCount(list.count("people_id"), capacity < 0 ? 0 : capacity, "people_list");
    int r = 0;
    for (int i = 0; i < n; ++i) {
        r |= readPeople(list.at(i), &people[i]);
    }
    return r;
}

// The merged person has the same keys as a list entry, so the same helper reads it, only from a
// section that is not indexed.
int KXWCOMMHLIPC::OnGetMergedPeopleInfo(KXWPeopleInfo_s* people, int commId) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || people == nullptr) {
        return -1;
    }
    return readPeople(IpcReplyReader{comm, commId, "merged_people_info", -1, kPeopleModule},
                      people);
}

// Fills up to capacity clips and also reports the total and the remaining number. A nonzero result
// means that at least one key failed, while the values that could be read are in place.
int KXWCOMMHLIPC::OnGetPeopleVideoList(KXWPeopleVideo_s* videos, int capacity, int32_t* total,
                                       int32_t* rest, int commId) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || videos == nullptr || total == nullptr || rest == nullptr) {
        return -1;
    }
    const IpcReplyReader list{comm, commId, "video_list", -1, kPeopleModule};
    // A clip is counted by its start time, so an empty list gives n 0 and only the two numbers are
    // read.
    const int n =
        ipcreply::clampCount(list.count("start_time"), capacity < 0 ? 0 : capacity, "video_list");
    int r = 0;
    for (int i = 0; i < n; ++i) {
        const IpcReplyReader video = list.at(i);
        char text[kTimeTextSize] = {};
        int t = video.readText("start_time", text, kTimeTextSize);
        if (t == 0) {
            videos[i].start_time = scanTime(text);
        }
        r |= t;
        // The buffer is shared by both times. Clearing it keeps the start time's text from being
        // left in it when the end time is read.
        std::memset(text, 0, sizeof text);
        t = video.readText("end_time", text, kTimeTextSize);
        if (t == 0) {
            videos[i].end_time = scanTime(text);
        }
        r |= t;
        r |= video.readText("thumbnail_path", videos[i].thumbnail_path);
    }
    // Both numbers belong to the section and not to a clip, so they are read through list instead
    // of video.
    r |= list.readInt("total_num", total);
    r |= list.readInt("rest_num", rest);
    return r;
}

// ---- heat map, passenger flow, video message ----

int KXWCOMMHLIPC::OnGetHeatmapSize(int32_t* channel, int32_t* height, int32_t* width, int commId) {
    // The arguments take height before width, while the reads below go width first. All are
    // int32_t pointers, so a swap at a call would compile unnoticed.
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || channel == nullptr || height == nullptr || width == nullptr) {
        return -1;
    }
    const IpcReplyReader top{comm, commId, nullptr, -1, "heatmap"};
    int r = top.readInt("channel", channel);
    r |= top.readInt("heatmap_width", width);
    r |= top.readInt("heatmap_height", height);
    return r;
}

// The two arrays are parallel: enabled[i] is the switch of channel indexes[i], so indexes 0 and 2
// read chn1 and chn3 into enabled[0] and enabled[1]. A failing channel does not stop the others,
// and a count of 0 or less gives 0.
int KXWCOMMHLIPC::OnGetHeatmapInfo(int32_t* enabled, const int* indexes, int count, int commId) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || enabled == nullptr || indexes == nullptr) {
        return -1;
    }
    int r = 0;
    for (int i = 0; i < count; ++i) {
        const std::string section = channelSection("chn%d_heatmap_info", indexes[i]);
        r |= IpcReplyReader{comm, commId, section.c_str(), -1, "heatmap"}.readInt("enabled",
                                                                                  &enabled[i]);
    }
    return r;
}

// The caller has to look at hasData before using the map. With no values in the reply it is 0, the
// result is still 0, and neither values nor originMax is written.
int KXWCOMMHLIPC::OnGetHeatmapValues(int32_t* values, int count, int32_t* hasData,
                                     int32_t* originMax, int commId) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || values == nullptr || hasData == nullptr || originMax == nullptr) {
        return -1;
    }
    const IpcReplyReader top{comm, commId, nullptr, -1, "heatmap"};
    const int n = top.count("heatmap_value");
    *hasData = n > 0 ? 1 : 0;
    if (n <= 0) {
        return 0;
    }
    // The caller's count, not the list's: a map shorter than the caller expects fails the reads
    // past its end and keeps those values.
    int r = 0;
    for (int i = 0; i < count; ++i) {
        r |= top.readElementInt("heatmap_value", i, &values[i]);
    }
    // The maximum is read only when there are values, and a reply without it makes the result
    // nonzero.
    r |= top.readInt("origin_max", originMax);
    return r;
}

// Fills one record per requested channel: the two switches and the end points of its line.
// infos[i] belongs to indexes[i], so both arrays need at least count entries.
int KXWCOMMHLIPC::OnGetPassengerFlowInfo(KXWPassengerFlowInfo_s* infos, const int* indexes,
                                         int count, int commId) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || infos == nullptr || indexes == nullptr) {
        return -1;
    }
    int r = 0;
    for (int i = 0; i < count; ++i) {
        const std::string section = channelSection("chn%d_passenger_flow_info", indexes[i]);
        // The reader is given only a pointer to the name, so section is kept as a local that lives
        // as long as the reader does.
        const IpcReplyReader flow{comm, commId, section.c_str(), -1, "passenger_flow"};
        KXWPassengerFlowInfo_s& info = infos[i];
        r |= flow.readInt("enabled", &info.enabled);
        r |= flow.readInt("osd_enabled", &info.osd_enabled);
        r |= flow.readInt("end_point_x", &info.end_point_x);
        r |= flow.readInt("end_point_y", &info.end_point_y);
        r |= flow.readInt("start_point_x", &info.start_point_x);
        r |= flow.readInt("start_point_y", &info.start_point_y);
    }
    return r;
}

int KXWCOMMHLIPC::OnGetPassengerCount(int64_t* in, int64_t* out, int element, int commId) {
    KXWCOMMUNICATION* comm = GetComm();
    // A negative element is refused because -1 is what the readers here are given when no list
    // entry is meant.
    if (comm == nullptr || in == nullptr || out == nullptr || element < 0) {
        return -1;
    }
    // Picks one entry of the list, counted from 0. Both counts are read as 64-bit values, and a
    // failure of either reaches the result without stopping the other read.
    const IpcReplyReader counts =
        IpcReplyReader{comm, commId, "passenger_num", -1, "passenger_flow"}.at(element);
    int r = counts.readLong("in", in);
    r |= counts.readLong("out", out);
    return r;
}

// Section and module share one name. The result is that of the single read, so the switch should
// be used only when it is 0.
int KXWCOMMHLIPC::OnGetVideoMessage(int32_t* enabled, int commId) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || enabled == nullptr) {
        return -1;
    }
    return IpcReplyReader{comm, commId, "video_message", -1, "video_message"}.readInt("enabled",
                                                                                      enabled);
}
