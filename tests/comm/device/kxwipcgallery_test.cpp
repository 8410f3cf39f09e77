/*
 * Checks how the client's OnGet calls turn a device reply into the caller's structs and numbers. A
 * test builds the reply's JSON members with the helpers at the top, files them through
 * fileGetReply, and passes the id it gets back to one or more OnGet calls. Output buffers are
 * preset with marker values, so the tests can tell a field that was written from one that was left
 * alone, above all past the stated room. Some replies can be read just once, so the order of calls
 * on one id matters.
 */
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "comm/device/ipc_fixture.h"
#include "comm/device/kxwcommhlipc.h"

namespace {

using ipctest::fileGetReply;
using ipctest::IpcClient;

using ipctest::q;

// A face record's members; the timestamp as the device writes it.
std::string faceMembers(const std::string& path, const std::string& timestamp) {
    // The path is quoted here, but the timestamp is inserted as it comes, so a caller chooses
    // between a bare number and a text by passing the digits alone or through q(). The result has
    // no braces around it, which lets callers put further members in front.
    return R"("path":)" + q(path) +
           R"(,"comment":"c%20one","group_section_name":"g","video_num":"4",)" + R"("timestamp":)" +
           timestamp;
}

// A list section whose instances carry the given names.
std::string namedInstances(const char* section, const std::vector<std::string>& names,
                           const std::vector<std::string>& members) {
    // Builds an array of objects with one member each, such as
    // "family_face":[{"family_face_7":{...}},{"family_face_12":{...}}]. The loop runs over names
    // and reads members at the same index, so members must be at least as long as names.
    std::string list = std::string("\"") + section + "\":[";
    for (size_t i = 0; i < names.size(); ++i) {
        // The comma goes before each instance except the first. The std::string in the middle is
        // needed because two plain literals can't be joined with +.
        list += (i > 0 ? "," : "") + std::string("{\"") + names[i] + "\":{" + members[i] + "}}";
    }
    return list + "]";
}

// A JSON text as one percent-encoded reply value: the device writes every text encoded.
std::string encoded(const std::string& text) {
    std::string out;
    // The bytes are taken as unsigned because isalnum is undefined for negative values, which a
    // plain char can hold above 127.
    for (unsigned char c : text) {
        if (std::isalnum(c) != 0 || c == '_' || c == '-' || c == '.') {
            out += static_cast<char>(c);
        } else {
            // Room for a percent sign, two hex digits and the terminator: '[' becomes "%5B". A
            // percent sign is encoded too, so "a%20b" becomes "a%2520b" and its inner escape
            // survives one round of decoding.
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

// ---- face gallery ----

TEST(IpcGalleryReplies, FamilyFacesTakeTheirNumbersAndWholeTimestamps) {
    // Instances numbered 7 and 12: each id is its instance's number; a timestamp past 2^31 (and a
    // millisecond one) stays whole.
    IpcClient ipc;
    // The first timestamp is a bare number and the second a quoted text, and both forms must be
    // read. The instance names skip numbers, so an id counted from the position in the list would
    // be wrong.
    const int id = fileGetReply(ipc, "face_gallery", "family_face",
                                namedInstances("family_face", {"family_face_7", "family_face_12"},
                                               {faceMembers("/f/7.jpg", "3000000000"),
                                                faceMembers("/f/12.jpg", q("1700000000123"))}));
    KXWFaceInfo_s faces[3] = {};
    // The reply holds two faces and there is room for three. The 99 must survive, which shows that
    // records without a face are left alone.
    faces[2].face_id = 99;
    EXPECT_EQ(ipc.client->OnGetFamilyFaceList(faces, 3, id), 0);
    EXPECT_EQ(faces[0].face_id, 7);
    EXPECT_EQ(faces[0].timestamp, 3000000000LL);
    EXPECT_STREQ(faces[0].path, "/f/7.jpg");
    EXPECT_STREQ(faces[0].comment, "c one");
    EXPECT_STREQ(faces[0].group_section_name, "g");
    EXPECT_EQ(faces[0].video_num, 4);
    EXPECT_EQ(faces[1].face_id, 12);
    EXPECT_EQ(faces[1].timestamp, 1700000000123LL);
    EXPECT_EQ(faces[2].face_id, 99);
    // A null list gives -1, even with a room of 3.
    EXPECT_EQ(ipc.client->OnGetFamilyFaceList(nullptr, 3, id), -1);
}

TEST(IpcGalleryReplies, OneFamilyFaceStrangersAndMergedFace) {
    IpcClient ipc;
    // One reply holds four sections, and the calls below each pick their own out of it by the same
    // id. The third argument names the sections, separated by spaces.
    const int id = fileGetReply(
        ipc, "face_gallery", "family_face_5 strange_face strange_face_info merged_face_info",
        R"("family_face_5":{)" + faceMembers("/f/5.jpg", "2147483648") + "}," +
            namedInstances("strange_face", {"strange_face_1", "strange_face_2"},
                           {R"("stranger_face_id":"31",)" + faceMembers("/s/31.jpg", "4294967296"),
                            R"("stranger_face_id":"32",)" + faceMembers("/s/32.jpg", "1")}) +
            R"(,"strange_face_info":{"stranger_face_id":"40",)" + faceMembers("/s/40.jpg", "5") +
            R"(},"merged_face_info":{"face_id":"8","face_type":"1",)" +
            faceMembers("/m/8.jpg", q("1700000000999")) + "}");
    KXWFaceInfo_s family{};
    // The face is asked for by its number. The record has no id member, so the 5 in face_id can't
    // come from the record's own members.
    EXPECT_EQ(ipc.client->OnGetFamilyFace(5, &family, id), 0);
    EXPECT_EQ(family.face_id, 5);
    EXPECT_EQ(family.timestamp, 2147483648LL);
    EXPECT_STREQ(family.path, "/f/5.jpg");

    KXWFaceInfo_s strangers[2] = {};
    EXPECT_EQ(ipc.client->OnGetStrangeFaceList(strangers, 2, id), 0);
    // A stranger's id comes from its stranger_face_id member, not from the instance name:
    // strange_face_1 holds 31, so face_id is 31 and not 1. Family faces work the other way round.
    EXPECT_EQ(strangers[0].face_id, 31);
    // 4294967296 is 2^32, which would turn into 0 if it passed through 32 bits anywhere on the
    // way.
    EXPECT_EQ(strangers[0].timestamp, 4294967296LL);
    EXPECT_EQ(strangers[1].face_id, 32);
    EXPECT_STREQ(strangers[1].path, "/s/32.jpg");

    KXWFaceInfo_s info{};
    EXPECT_EQ(ipc.client->OnGetStrangeFaceInfo(&info, id), 0);
    EXPECT_EQ(info.face_id, 40);
    EXPECT_EQ(ipc.client->OnGetStrangeFaceInfo(nullptr, id), -1);

    KXWMergedFaceInfo_s merged{};
    // This call takes the id first and the output second, the reverse of the stranger call above.
    // Its number comes from face_id, not from stranger_face_id.
    EXPECT_EQ(ipc.client->OnGetMergedFaceInfo(id, &merged), 0);
    EXPECT_EQ(merged.face_id, 8);
    EXPECT_EQ(merged.face_type, 1);
    EXPECT_EQ(merged.timestamp, 1700000000999LL);
    // Read once: a second pass finds nothing and says so.
    EXPECT_EQ(ipc.client->OnGetMergedFaceInfo(id, &merged), -1);
    // The failed second read must not clear the struct: the 8 is still the value from the first
    // one.
    EXPECT_EQ(merged.face_id, 8);
}

TEST(IpcGalleryReplies, FaceListsKeepTheirRoom) {
    // Six family faces into room for four: four filled, the fifth record untouched.
    IpcClient ipc;
    std::vector<std::string> names;
    std::vector<std::string> members;
    // Numbering starts at 1, so the face at index 3 has the id 4.
    for (int i = 1; i <= 6; ++i) {
        names.push_back("family_face_" + std::to_string(i));
        members.push_back(faceMembers("/f/" + std::to_string(i), "1"));
    }
    const int id = fileGetReply(ipc, "face_gallery", "family_face",
                                namedInstances("family_face", names, members));
    KXWFaceInfo_s faces[5] = {};
    // The array is one longer than the room passed below. Its last record holds -5, which a write
    // past the room would turn into 5.
    faces[4].face_id = -5;
    EXPECT_EQ(ipc.client->OnGetFamilyFaceList(faces, 4, id), 0);
    EXPECT_EQ(faces[3].face_id, 4);
    EXPECT_EQ(faces[4].face_id, -5);
    EXPECT_EQ(faces[4].path[0], '\0');

    // A stranger without a path: the list result says so, the id is kept.
    const int strangerId = fileGetReply(
        ipc, "face_gallery", "strange_face",
        namedInstances("strange_face", {"strange_face_1"}, {R"("stranger_face_id":"3")"}));
    KXWFaceInfo_s stranger{};
    // A failed result does not mean an untouched record here, so a caller can't use the id alone
    // as a sign of success.
    EXPECT_EQ(ipc.client->OnGetStrangeFaceList(&stranger, 1, strangerId), -1);
    EXPECT_EQ(stranger.face_id, 3);
}

TEST(IpcGalleryReplies, FaceIdsFromNamesOrNumbers) {
    // With stranger 0 the ids are taken from face_sec_name, with 1 from stranger_face_id. The ids
    // member gives all four slots as they must look after the call, with 0 for a slot that was not
    // written.
    struct Row {
        const char* members;
        int stranger;
        int capacity;
        int result;
        std::vector<int32_t> ids;
    };
    // A name without a number, "x", makes the result -1, but the 2 read before it stays. Running
    // out of room is no failure: three names into a capacity of 2 give 0 and the first two ids.
    const Row rows[] = {
        {R"("face_sec_name":["family_face_2","family_face_7"])", 0, 4, 0, {2, 7, 0, 0}},
        {R"("face_sec_name":["family_face_2","x"])", 0, 4, -1, {2, 0, 0, 0}},
        {R"("face_sec_name":["family_face_2","family_face_7","family_face_9"])",
         0,
         2,
         0,
         {2, 7, 0, 0}},
        {R"("stranger_face_id":["31","32","33"])", 1, 2, 0, {31, 32, 0, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.members);
        IpcClient ipc;
        const int id =
            fileGetReply(ipc, "face_gallery", "face_sec_name stranger_face_id", row.members);
        // There are four slots whatever the row's capacity, so with a capacity of 2 a third id
        // would show up as a nonzero value.
        std::vector<int32_t> ids(4, 0);
        EXPECT_EQ(ipc.client->OnGetFaceIds(id, ids.data(), row.capacity, row.stranger), row.result);
        EXPECT_EQ(ids, row.ids);
    }
    IpcClient ipc;
    EXPECT_EQ(ipc.client->OnGetFaceIds(0, nullptr, 2, 1), -1);
}

TEST(IpcGalleryReplies, FaceMediaDatesAndGallerySwitches) {
    IpcClient ipc;
    const int id = fileGetReply(ipc, "face_gallery", "face_media face_gallery",
                                R"("face_media":{"date":["20240301","20240302","20240303"]},
                                   "face_gallery":{"enabled":"on","cloud_enabled":"off"})");
    // The "-" marks a text that was not written. The reply has three dates and the call has room
    // for two, so the third buffer must keep its mark.
    char a[16] = "-";
    char b[16] = "-";
    char c[16] = "-";
    char* dates[] = {a, b, c};
    EXPECT_EQ(ipc.client->OnGetFaceMediaDates(dates, 2, 16, id), 0);
    EXPECT_STREQ(a, "20240301");
    EXPECT_STREQ(b, "20240302");
    EXPECT_STREQ(c, "-");
    // A null date list counts as success here, unlike the null outputs that give -1 in other
    // tests.
    EXPECT_EQ(ipc.client->OnGetFaceMediaDates(nullptr, 2, 16, id), 0);
    // Both start at 5, which is neither on nor off, so a 0 or 1 afterwards proves that the call
    // wrote it.
    int32_t cloud = 5;
    int32_t enabled = 5;
    // The cloud switch comes first in the argument list, before the main one. The reply gives them
    // different values, so a swap would show.
    EXPECT_EQ(ipc.client->OnGetFaceGallery(&cloud, &enabled, id), 0);
    EXPECT_EQ(enabled, 1);
    EXPECT_EQ(cloud, 0);
}

// ---- face comparison ----

TEST(IpcGalleryReplies, FaceComparisonSwitchesAndTotal) {
    IpcClient ipc;
    // The switches arrive as words and come out as numbers: "on", "white" and "cloud" each give 1.
    // The total arrives as the text "17".
    const int id = fileGetReply(
        ipc, "face_comparison", "face_comparison total_face_num",
        R"("total_face_num":"17","face_comparison":{"enabled":"on","mode":"white","alarm_source":"cloud"})");
    int32_t enabled = 0;
    int32_t mode = 0;
    int32_t source = 0;
    EXPECT_EQ(ipc.client->OnGetFaceComparison(id, &enabled, &mode, &source), 0);
    EXPECT_EQ(enabled, 1);
    EXPECT_EQ(mode, 1);
    EXPECT_EQ(source, 1);
    int32_t total = 0;
    EXPECT_EQ(ipc.client->OnGetFaceTotalNumber(id, &total), 0);
    EXPECT_EQ(total, 17);
    EXPECT_EQ(ipc.client->OnGetFaceComparison(id, nullptr, &mode, &source), -1);

    // Without "mode" the result says so; the alarm source alone does not count.
    const int partial = fileGetReply(ipc, "face_comparison", "face_comparison",
                                     R"("face_comparison":{"enabled":"off"})");
    // The missing mode leaves the 7 in place. The enabled switch is still written, changing from 1
    // to 0, so a -1 here can come with some outputs updated.
    mode = 7;
    EXPECT_EQ(ipc.client->OnGetFaceComparison(partial, &enabled, &mode, &source), -1);
    EXPECT_EQ(enabled, 0);
    EXPECT_EQ(mode, 7);
}

TEST(IpcGalleryReplies, FaceGroupListsFromTheirJsonTexts) {
    struct Row {
        const char* name;
        int white;
        std::string text;  // the list text before the device encodes it
        int capacity;
        std::vector<int32_t> indexes;  // -1: the member untouched
        std::vector<std::string> names;
    };
    // The list index is the number at the end of the member's name, so "white_list_3" gives 3. An
    // element without a member keeps its place in the output: in [{}, black_list_5] the face lands
    // in members[1], and members[0] stays untouched.
    const Row rows[] = {
        {"one white member",
         1,
         R"([{"white_list_3":{"name":"a%20b","path":"%2Fp%2F3.jpg","group_sec_name":"white_list_3",
              "age":"30","gender":"male"}}])",
         2,
         {3, -1},
         {"a b", "keep"}},
        {"black members past the room",
         0,
         R"([{"black_list_1":{"name":"x"}},{"black_list_2":{"name":"y"}},{"black_list_4":{"name":"z"}}])",
         2,
         {1, 2},
         {"x", "y"}},
        {"an element without a member is skipped",
         0,
         R"([{},{"black_list_5":{"name":"n"}}])",
         2,
         {-1, 5},
         {"keep", "n"}},
        {"not JSON", 1, "white_list_3", 2, {-1, -1}, {"keep", "keep"}},
        {"an object, not a list",
         1,
         R"({"white_list_3":{"name":"o"}})",
         2,
         {-1, -1},
         {"keep", "keep"}},
        {"empty", 1, "", 2, {-1, -1}, {"keep", "keep"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        IpcClient ipc;
        const char* key = row.white != 0 ? "group_info_white" : "group_info_black_0";
        // The list is a JSON text inside a JSON value, so it is encoded first and quoted second.
        // The row's group selects the key that holds it.
        const int id = fileGetReply(
            ipc, "face_comparison", "group_info",
            std::string(R"("group_info":{")") + key + "\":" + q(encoded(row.text)) + "}");
        // Three members for rows with room for two: the third is a guard, checked after the loop.
        KXWFaceGroupMember_s members[3] = {};
        for (KXWFaceGroupMember_s& m : members) {
            m.list_index = -1;
            std::strcpy(m.name, "keep");
        }
        // The result is 0 for each row, including text that is not JSON or not a list. Success
        // alone does not say that a member was filled, so the preset list_index has to be checked.
        EXPECT_EQ(ipc.client->OnGetFaceGroupInfo(id, row.white, members, row.capacity), 0);
        for (size_t i = 0; i < row.indexes.size(); ++i) {
            EXPECT_EQ(members[i].list_index, row.indexes[i]) << i;
            // One side is a char array and the other a std::string, so this compares the
            // characters and not the pointers.
            EXPECT_EQ(members[i].name, row.names[i]) << i;
        }
        EXPECT_EQ(members[2].list_index, -1);
        // Just the first row meets this condition, and it is the one with the remaining fields.
        // Its path is escaped once inside the list and once more by encoded(), so getting
        // "/p/3.jpg" takes two rounds of decoding.
        if (row.white != 0 && row.indexes[0] == 3) {
            EXPECT_STREQ(members[0].path, "/p/3.jpg");
            EXPECT_STREQ(members[0].group_section_name, "white_list_3");
            EXPECT_STREQ(members[0].age, "30");
            EXPECT_STREQ(members[0].gender, "male");
        }
    }
}

TEST(IpcGalleryReplies, FaceGroupTextLongerThanItsBufferIsRefused) {
    // A list text that fills the 51,200-byte buffer is read (its long age cut to the field);
    // one character more writes nothing.
    const std::string head = R"([{"white_list_1":{"name":"long","age":")";
    const std::string tail = R"("}}])";
    for (int extra : {0, 1}) {
        SCOPED_TRACE(extra);
        // Sizes the age so that the whole text, terminator included, exactly fills the buffer.
        // Head and tail take 39 and 4 characters, so 51,200 - 1 - 43 leaves 51,156, plus one more
        // in the second round. The limit applies to the decoded text: the encoded one is longer
        // than the buffer even in the round that succeeds.
        const size_t ageLength =
            KXW_FACE_GROUP_TEXT_SIZE - 1 - head.size() - tail.size() + static_cast<size_t>(extra);
        const std::string text = head + std::string(ageLength, '1') + tail;
        IpcClient ipc;
        const int id =
            fileGetReply(ipc, "face_comparison", "group_info",
                         R"("group_info":{"group_info_white":)" + q(encoded(text)) + "}");
        KXWFaceGroupMember_s member{};
        member.list_index = -1;
        EXPECT_EQ(ipc.client->OnGetFaceGroupInfo(id, 1, &member, 1), 0);
        // The refused text still gives a result of 0 above, so the untouched -1 is the sign that
        // nothing was read.
        EXPECT_EQ(member.list_index, extra == 0 ? 1 : -1);
        EXPECT_STREQ(member.name, extra == 0 ? "long" : "");
        EXPECT_EQ(std::strlen(member.age), extra == 0 ? sizeof member.age - 1 : 0u);
    }
}

// ---- people gallery ----

TEST(IpcGalleryReplies, PeopleVideosKeepMillisecondTimesAndTheirRoom) {
    IpcClient ipc;
    // The reply keeps the videos as three parallel arrays instead of a list of records, so element
    // i of each array belongs to video i.
    std::string starts = "[";
    std::string ends = "[";
    std::string paths = "[";
    for (int i = 0; i < 40; ++i) {
        const std::string sep = i > 0 ? "," : "";
        starts += sep + q(std::to_string(1700000000000LL + i));
        ends += sep + q(std::to_string(1700000000500LL + i));
        paths += sep + q("/v/" + std::to_string(i));
    }
    const int id = fileGetReply(ipc, "people_gallery", "video_list",
                                R"("video_list":{"start_time":)" + starts +
                                    "],\"end_time\":" + ends + "],\"thumbnail_path\":" + paths +
                                    R"(],"total_num":"40","rest_num":"30"})");
    // Eleven records for a room of ten, out of forty in the reply. The -3 in the last one shows a
    // write past the room.
    KXWPeopleVideo_s videos[11] = {};
    videos[10].start_time = -3;
    int32_t total = 0;
    int32_t rest = 0;
    EXPECT_EQ(ipc.client->OnGetPeopleVideoList(videos, 10, &total, &rest, id), 0);
    EXPECT_EQ(videos[0].start_time, 1700000000000LL);
    // The tenth video's end is 1700000000500 + 9, and its path ends in 9 as well, so times and
    // paths are shown to stay in step.
    EXPECT_EQ(videos[9].end_time, 1700000000509LL);
    EXPECT_STREQ(videos[9].thumbnail_path, "/v/9");
    EXPECT_EQ(videos[10].start_time, -3);
    // Both counts are the reply's own figures. The total stays 40 although just ten videos were
    // copied.
    EXPECT_EQ(total, 40);
    EXPECT_EQ(rest, 30);
    EXPECT_EQ(ipc.client->OnGetPeopleVideoList(nullptr, 10, &total, &rest, id), -1);
}

TEST(IpcGalleryReplies, PeopleAttributesKeepTheirSlots) {
    IpcClient ipc;
    // Twelve upper colors are listed, with "black" and "red" repeated at the end, and ten come
    // out. The reply also holds a name with no field checked below, "lower_type_unknown", which
    // must not make the call fail.
    const int id = fileGetReply(
        ipc, "people_gallery", "people_attr_capability",
        R"("people_attr_capability":{"gender":["female"],"hair_length":["long","short"],
           "upper_cloth_color":["black","red","pink","white","yellow","blue","grey","green",
                                "purple","brown","black","red"],
           "lower_type_unknown":["x"],"upper_cloth_type":["other"],"accessory":"2"})");
    KXWPeopleAttrCapability_s c{};
    // The reply has no sleeve lengths, so this 9 must be reset to 0. An absent list means a count
    // of zero, not the caller's old count.
    c.sleeve_length_count = 9;
    EXPECT_EQ(ipc.client->OnGetPeopleAttrCapability(&c, id), 0);
    EXPECT_EQ(c.gender_count, 1);
    // Words are turned into numbers: "female" gives 1, and below "short" gives 1, "brown" gives 9
    // and "other" gives 2.
    EXPECT_EQ(c.gender[0], 1);
    EXPECT_EQ(c.hair_length_count, 2);
    EXPECT_EQ(c.hair_length[1], 1);
    EXPECT_EQ(c.upper_cloth_color_count, 10);
    EXPECT_EQ(c.upper_cloth_color[9], 9);
    EXPECT_EQ(c.upper_cloth_type_count, 1);
    EXPECT_EQ(c.upper_cloth_type[0], 2);
    EXPECT_EQ(c.sleeve_length_count, 0);
    EXPECT_EQ(c.accessory, 2);
    EXPECT_EQ(ipc.client->OnGetPeopleAttrCapability(nullptr, id), -1);
}

TEST(IpcGalleryReplies, PeopleListAndMergedPerson) {
    IpcClient ipc;
    const int id = fileGetReply(
        ipc, "people_gallery", "people_list merged_people_info people_gallery",
        namedInstances("people_list", {"people_list_1", "people_list_2", "people_list_3"},
                       {R"("people_id":"p1","path":"/p/1","num":"3","latest_time":"1700000000001")",
                        R"("people_id":"p2","path":"/p/2","num":"4","latest_time":"17")",
                        R"("people_id":"p3","path":"/p/3","num":"5","latest_time":"18")"}) +
            R"(,"merged_people_info":{"people_id":"m","path":"/m","num":"9",
                                     "latest_time":"1700000000777"},
               "people_gallery":{"enabled":"on"})");
    KXWPeopleInfo_s people[3] = {};
    // Three people are in the reply and the room is two, so the -8 in the third record must
    // survive.
    people[2].num = -8;
    EXPECT_EQ(ipc.client->OnGetPeopleList(people, 2, id), 0);
    EXPECT_STREQ(people[0].people_id, "p1");
    EXPECT_EQ(people[0].latest_time, 1700000000001LL);
    EXPECT_EQ(people[1].num, 4);
    EXPECT_EQ(people[2].num, -8);
    KXWPeopleInfo_s merged{};
    // The merged person comes from a section of its own in the same reply, so reading the list
    // first does not use it up.
    EXPECT_EQ(ipc.client->OnGetMergedPeopleInfo(&merged, id), 0);
    EXPECT_EQ(merged.latest_time, 1700000000777LL);
    EXPECT_STREQ(merged.people_id, "m");
    int32_t enabled = 0;
    EXPECT_EQ(ipc.client->OnGetPeopleGallery(&enabled, id), 0);
    EXPECT_EQ(enabled, 1);
    EXPECT_EQ(ipc.client->OnGetPeopleGallery(nullptr, id), -1);
    EXPECT_EQ(ipc.client->OnGetMergedPeopleInfo(nullptr, id), -1);
}

// ---- heat map, passenger flow, video message ----

TEST(IpcGalleryReplies, HeatmapSectionsSizeAndValues) {
    IpcClient ipc;
    const int id =
        fileGetReply(ipc, "heatmap", "chn1_heatmap_info chn2_heatmap_info",
                     R"("chn1_heatmap_info":{"enabled":"on"},"chn2_heatmap_info":{"enabled":"off"},
           "heatmap_value":[0,10000,5],"origin_max":"10368000","heatmap_width":"320",
           "heatmap_height":"240","channel":"2")");
    // Index -1 stands for channel 1, index 1 for channel 2.
    const int indexes[] = {1, -1};
    // The indexes are passed in the reverse order of the sections. The output follows the order of
    // the indexes, so enabled[0] belongs to channel 2, which is off, and enabled[1] to channel 1,
    // which is on.
    int32_t enabled[2] = {7, 7};
    EXPECT_EQ(ipc.client->OnGetHeatmapInfo(enabled, indexes, 2, id), 0);
    EXPECT_EQ(enabled[0], 0);
    EXPECT_EQ(enabled[1], 1);
    int32_t channel = 0;
    int32_t height = 0;
    int32_t width = 0;
    // The height comes before the width in the arguments. The values 240 and 320 differ, so a swap
    // would show.
    EXPECT_EQ(ipc.client->OnGetHeatmapSize(&channel, &height, &width, id), 0);
    EXPECT_EQ(channel, 2);
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 240);
    int32_t values[4] = {-1, -1, -1, -1};
    int32_t hasData = 0;
    int32_t originMax = 0;
    // Four asked of three: the fourth read fails and keeps its value.
    EXPECT_EQ(ipc.client->OnGetHeatmapValues(values, 4, &hasData, &originMax, id), -1);
    // The outputs are still filled despite the -1: the flag, the three values that exist and the
    // maximum are all set.
    EXPECT_EQ(hasData, 1);
    EXPECT_EQ(values[1], 10000);
    EXPECT_EQ(values[2], 5);
    EXPECT_EQ(values[3], -1);
    EXPECT_EQ(originMax, 10368000);
}

TEST(IpcGalleryReplies, EmptyHeatmapLeavesTheValues) {
    // An empty list and a missing list must give the same outcome, namely success with no data.
    for (const char* members : {R"("heatmap_value":[],"origin_max":"4")", R"("origin_max":"4")"}) {
        SCOPED_TRACE(members);
        IpcClient ipc;
        const int id = fileGetReply(ipc, "heatmap", "heatmap_value origin_max", members);
        int32_t values[2] = {6, 6};
        int32_t hasData = 9;
        int32_t originMax = 0;
        EXPECT_EQ(ipc.client->OnGetHeatmapValues(values, 2, &hasData, &originMax, id), 0);
        EXPECT_EQ(hasData, 0);
        EXPECT_EQ(values[0], 6);
        // The reply does hold an origin_max of 4, but the output keeps its 0: without values the
        // maximum is not taken over either.
        EXPECT_EQ(originMax, 0);
    }
}

TEST(IpcGalleryReplies, PassengerFlowLinesCountsAndVideoMessage) {
    IpcClient ipc;
    const int id = fileGetReply(
        ipc, "passenger_flow", "chn1_passenger_flow_info chn3_passenger_flow_info passenger_num",
        R"("chn1_passenger_flow_info":{"enabled":"on","osd_enabled":"1","start_point_x":"1",
             "start_point_y":"2","end_point_x":"998","end_point_y":"999"},
           "chn3_passenger_flow_info":{"enabled":"off","osd_enabled":"0","start_point_x":"5",
             "start_point_y":"6","end_point_x":"7"},
           "passenger_num":{"in":["4294967296","3"],"out":["5","6"]})");
    // As with the heat map, -1 stands for channel 1. Otherwise the channel is the index plus one,
    // so 2 reads the chn3 section.
    const int indexes[] = {-1, 2};
    KXWPassengerFlowInfo_s infos[2] = {};
    // The section for channel 3 has no end_point_y. The 42 must stay while the point members that
    // are present are filled, and the call as a whole gives -1.
    infos[1].end_point_y = 42;
    EXPECT_EQ(ipc.client->OnGetPassengerFlowInfo(infos, indexes, 2, id), -1);
    EXPECT_EQ(infos[0].enabled, 1);
    EXPECT_EQ(infos[0].osd_enabled, 1);
    EXPECT_EQ(infos[0].end_point_y, 999);
    EXPECT_EQ(infos[1].start_point_x, 5);
    EXPECT_EQ(infos[1].end_point_y, 42);
    int64_t in = 0;
    int64_t out = 0;
    EXPECT_EQ(ipc.client->OnGetPassengerCount(&in, &out, 0, id), 0);
    EXPECT_EQ(in, 4294967296LL);
    EXPECT_EQ(out, 5);
    // The reply has two counts per direction, so index 2 is past the end. The call fails and
    // leaves the earlier count in place.
    EXPECT_EQ(ipc.client->OnGetPassengerCount(&in, &out, 2, id), -1);
    EXPECT_EQ(in, 4294967296LL);

    const int message =
        fileGetReply(ipc, "video_message", "video_message", R"("video_message":{"enabled":"on"})");
    int32_t enabled = 0;
    EXPECT_EQ(ipc.client->OnGetVideoMessage(&enabled, message), 0);
    EXPECT_EQ(enabled, 1);
    // The same id can't be read twice: the first call used up the reply, so the second gives -1.
    EXPECT_EQ(ipc.client->OnGetVideoMessage(&enabled, message), -1);
}

}  // namespace
