// Every reader of the galleries, counters, display, power and home devices given texts and lists
// past what its record holds: the guard bytes on both sides of each record stay untouched, and
// texts end within their fields. Then the schema walk of every path these readers and builders
// name.

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "comm/device/guarded_record.h"
#include "comm/device/ipc_fixture.h"
#include "comm/device/kxwcommhlipc.h"
#include "comm/device/schema_walk.h"

namespace {

using namespace guardtest;
using ipctest::fileGetReply;
using ipctest::IpcClient;

using ipctest::q;
using ipctest::t;
// A list of `count` quoted texts made by `item`.
std::string list(int count, const std::function<std::string(int)>& item) {
    std::string out = "[";
    for (int i = 0; i < count; ++i) {
        out += (i > 0 ? "," : "") + q(item(i));
    }
    return out + "]";
}
std::string numbers(int count) {
    // The entries alternate: numbers(3) gives ["0","1","0"], each quoted because the replies carry
    // their numbers as texts.
    return list(count, [](int i) { return std::to_string(i % 2); });
}
// Instances "<section>_<i + 1>" of a list section, each holding `member(i)`.
std::string instances(const char* section, int count,
                      const std::function<std::string(int)>& member) {
    // instances("people_list", 2, member) gives
    // "people_list":[{"people_list_1":{...}},{"people_list_2":{...}}]. The names count from 1
    // while member is called from 0, and the result has no outer braces, so callers join it to
    // other members with commas.
    std::string out = std::string("\"") + section + "\":[";
    for (int i = 0; i < count; ++i) {
        out += (i > 0 ? "," : "") + std::string("{\"") + section + "_" + std::to_string(i + 1) +
               "\":{" + member(i) + "}}";
    }
    return out + "]";
}
std::string percentEncoded(const std::string& text) {
    std::string out;
    // Read as unsigned char because isalnum is undefined for negative values, which bytes from
    // 0x80 up would be where char is signed.
    for (unsigned char c : text) {
        // Letters, digits and the underscore stay as they are; all else is escaped, quotes and
        // braces included, so the result can stand inside a JSON string without ending it.
        if (std::isalnum(c) != 0 || c == '_') {
            out += static_cast<char>(c);
        } else {
            // Room for the percent sign, two hex digits and the terminator: a quote becomes %22.
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

// Members of one face with three texts of 255 + n characters, so 255, 256 and 295 for the n used
// below. Only the contents are returned; the caller adds the section name and the braces.
std::string face(int n) {
    return R"("path":)" + q(t(255 + n)) + R"(,"comment":)" + q(t(255 + n)) +
           R"(,"group_section_name":)" + q(t(255 + n)) + R"(,"video_num":"1","timestamp":"1")";
}
// Members of one person. latest_time is a run of at least 287 nines, far past any built-in integer
// type, so number conversion is strained as well as the text copies.
std::string people(int n) {
    return R"("people_id":)" + q(t(255 + n)) + R"(,"path":)" + q(t(255 + n)) +
           R"(,"num":"1","latest_time":)" + q(t(287 + n, '9'));
}

// Checks a guarded array of faces: first the guard bytes, then that each text ends inside its own
// field. The second check is needed because a text that fills its field without a terminator
// leaves the guards untouched. T has to be an array type, since the record is walked in a range
// loop; single faces are therefore held in arrays of one.
template <typename T>
void expectFaces(const Guarded<T>& g) {
    expectIntact(g);
    for (const KXWFaceInfo_s& f : g.record) {
        expectTerminated(f.path);
        expectTerminated(f.comment);
        expectTerminated(f.group_section_name);
    }
}

// One case of the bounds test. members builds the reply for a given excess n, module and
// descriptor say what it answers, and read calls the readers on the stored reply and checks the
// records they filled. Both are functions, so each run builds its reply and its records afresh.
struct BoundsRow {
    const char* name;
    const char* module;
    const char* descriptor;
    std::function<std::string(int n)> members;
    std::function<void(IpcClient&, int id)> read;
};

// For the record arrays, n = 0 sends as many entries as there is room for, n = 1 one more and n =
// 40 many more. The results of the record readers are ignored, because a refusal is as good as a
// cut-off here; what counts is that nothing is written outside the record.
TEST(IpcHomeBounds, OversizedRepliesStayInTheirRecords) {
    const BoundsRow rows[] = {
        {"family faces", "face_gallery", "family_face",
         [](int n) { return instances("family_face", 2 + n, [n](int) { return face(n); }); },
         [](IpcClient& c, int id) {
             auto faces = guarded<KXWFaceInfo_s[2]>();
             // Two places are offered and 2 + n instances arrive, so the count passed in, not the
             // length of the reply, must end the loop.
             c.client->OnGetFamilyFaceList(faces->record, 2, id);
             expectFaces(*faces);
         }},
        {"one family face, strangers, stranger info, merged face", "face_gallery",
         "family_face_3 strange_face strange_face_info merged_face_info",
         [](int n) {
             // Four sections in one reply, since the readers below take different ones. The merged
             // face adds its own face_id and face_type to the common members.
             return R"("family_face_3":{)" + face(n) + "}," +
                    instances("strange_face", 2 + n,
                              [n](int) { return R"("stranger_face_id":"1",)" + face(n); }) +
                    R"(,"strange_face_info":{)" + face(n) + R"(},"merged_face_info":{)" + face(n) +
                    R"(,"face_id":"1","face_type":"1"})";
         },
         [](IpcClient& c, int id) {
             auto family = guarded<KXWFaceInfo_s[1]>();
             // The face number 3 goes with the section "family_face_3" of the reply.
             c.client->OnGetFamilyFace(3, &family->record[0], id);
             expectFaces(*family);
             auto strangers = guarded<KXWFaceInfo_s[2]>();
             c.client->OnGetStrangeFaceList(strangers->record, 2, id);
             expectFaces(*strangers);
             auto info = guarded<KXWFaceInfo_s[1]>();
             c.client->OnGetStrangeFaceInfo(&info->record[0], id);
             expectFaces(*info);
             // A merged face is a different record type and no array of faces, so expectFaces does
             // not fit and the checks are made one by one.
             auto merged = guarded<KXWMergedFaceInfo_s>();
             c.client->OnGetMergedFaceInfo(id, &merged->record);
             expectIntact(*merged);
             expectTerminated(merged->record.path);
         }},
        {"face ids, media dates, gallery switches", "face_gallery",
         "face_sec_name stranger_face_id face_media face_gallery",
         [](int n) {
             // The number at the end of each section name grows with n: for entry 1 it is 1, then
             // 10, then 1 followed by forty zeros, which no int32_t can hold.
             return R"("face_sec_name":)" +
                    list(2 + n,
                         [n](int i) { return "family_face_" + std::to_string(i) + t(n, '0'); }) +
                    R"(,"stranger_face_id":)" + numbers(2 + n) + R"(,"face_media":{"date":)" +
                    list(3 + n, [](int) { return "-2147483648"; }) +
                    R"(},"face_gallery":{"enabled":"on","cloud_enabled":"on"})";
         },
         [](IpcClient& c, int id) {
             auto names = guarded<int32_t[2]>();
             // Both id lists go through one reader, told apart by its last argument, and each gets
             // room for two of its 2 + n entries.
             c.client->OnGetFaceIds(id, names->record, 2, 0);
             expectIntact(*names);
             auto strangers = guarded<int32_t[2]>();
             c.client->OnGetFaceIds(id, strangers->record, 2, 1);
             expectIntact(*strangers);
             // Each date is 11 characters, "-2147483648", and with its terminator fills a slot of
             // 12 exactly; one byte more in the last slot would hit the guard.
             auto dates = guarded<char[3][12]>();
             char* slots[] = {dates->record[0], dates->record[1], dates->record[2]};
             c.client->OnGetFaceMediaDates(slots, 3, 12, id);
             expectIntact(*dates);
             EXPECT_STREQ(dates->record[2], "-2147483648");
             auto switches = guarded<int32_t[2]>();
             c.client->OnGetFaceGallery(&switches->record[0], &switches->record[1], id);
             expectIntact(*switches);
         }},
        {"face comparison lists", "face_comparison", "group_info face_comparison total_face_num",
         [](int n) {
             // The group list is itself a JSON text, sent percent-encoded inside a string. Names
             // and paths of its entries grow with n, and each entry's key ends in 128 + n sevens,
             // which strains whatever buffer holds the section name. The ages are bare percent
             // signs once the outer layer is decoded, so a second decoding would meet escapes
             // without hex digits.
             std::string text = "[";
             for (int i = 0; i < 3 + n; ++i) {
                 text += (i > 0 ? "," : "") + std::string("{\"") + "white_list_" +
                         std::to_string(i) + t(128 + n, '7') + R"(":{"name":")" + t(255 + n) +
                         R"(","path":")" + t(255 + n) + R"(","group_sec_name":")" + t(255 + n) +
                         R"(","age":")" + t(255 + n, '%') + R"(","gender":")" + t(255 + n, 'g') +
                         "\"}}";
             }
             text += "]";
             // The same list serves both groups, so the two passes of the reader differ only in
             // the section they look up.
             return R"("group_info":{"group_info_white":)" + q(percentEncoded(text)) +
                    R"(,"group_info_black_0":)" + q(percentEncoded(text)) +
                    R"(},"face_comparison":{"enabled":"on","mode":"black","alarm_source":"device"},
                    "total_face_num":"3")";
         },
         [](IpcClient& c, int id) {
             for (int white : {1, 0}) {
                 // A fresh record for each pass, so the second cannot pass on what the first left
                 // behind.
                 auto members = guarded<KXWFaceGroupMember_s[3]>();
                 c.client->OnGetFaceGroupInfo(id, white, members->record, 3);
                 expectIntact(*members);
                 for (const KXWFaceGroupMember_s& m : members->record) {
                     expectTerminated(m.name);
                     expectTerminated(m.path);
                     expectTerminated(m.group_section_name);
                     expectTerminated(m.age);
                     expectTerminated(m.gender);
                 }
             }
             // Four neighbouring integers filled by two readers: three settings and the total. A
             // write too wide at the end of the record would reach the guard.
             auto values = guarded<int32_t[4]>();
             c.client->OnGetFaceComparison(id, &values->record[0], &values->record[1],
                                           &values->record[2]);
             c.client->OnGetFaceTotalNumber(id, &values->record[3]);
             expectIntact(*values);
         }},
        {"people gallery", "people_gallery",
         "video_list people_attr_capability people_list merged_people_info people_gallery",
         [](int n) {
             // Texts and list lengths grow together here: times from 31 characters, thumbnail
             // paths from 255, and attribute lists from 2, 10 and 6 entries.
             return R"("video_list":{"start_time":)" +
                    list(2 + n, [n](int) { return t(31 + n, '1'); }) + R"(,"end_time":)" +
                    list(2 + n, [n](int) { return t(31 + n, '2'); }) + R"(,"thumbnail_path":)" +
                    list(2 + n, [n](int) { return t(255 + n); }) +
                    R"(,"total_num":"9","rest_num":"1"},"people_attr_capability":{"gender":)" +
                    list(2 + n, [](int i) { return i % 2 ? "male" : "female"; }) +
                    R"(,"upper_cloth_color":)" + list(10 + n, [](int) { return "red"; }) +
                    R"(,"lower_cloth_type":)" + list(6 + n, [](int) { return "jeans"; }) +
                    R"(,"accessory":"1"},)" +
                    instances("people_list", 2 + n, [n](int) { return people(n); }) +
                    R"(,"merged_people_info":{)" + people(n) +
                    R"(},"people_gallery":{"enabled":"on"})";
         },
         [](IpcClient& c, int id) {
             auto videos = guarded<KXWPeopleVideo_s[2]>();
             auto totals = guarded<int32_t[2]>();
             c.client->OnGetPeopleVideoList(videos->record, 2, &totals->record[0],
                                            &totals->record[1], id);
             expectIntact(*videos);
             expectIntact(*totals);
             for (const KXWPeopleVideo_s& v : videos->record) {
                 expectTerminated(v.thumbnail_path);
             }
             auto capability = guarded<KXWPeopleAttrCapability_s>();
             c.client->OnGetPeopleAttrCapability(&capability->record, id);
             expectIntact(*capability);
             // The stored counts must be cut to the room in the record as well, because a caller
             // would loop up to them. With n = 40 the reply lists 42 genders, 50 upper colours and
             // 46 lower types, and the counts still may not pass 2, 10 and 6.
             EXPECT_LE(capability->record.gender_count, 2);
             EXPECT_LE(capability->record.upper_cloth_color_count, 10);
             EXPECT_LE(capability->record.lower_cloth_type_count, 6);
             auto list = guarded<KXWPeopleInfo_s[2]>();
             c.client->OnGetPeopleList(list->record, 2, id);
             expectIntact(*list);
             auto merged = guarded<KXWPeopleInfo_s>();
             c.client->OnGetMergedPeopleInfo(&merged->record, id);
             expectIntact(*merged);
             expectTerminated(merged->record.people_id);
             auto enabled = guarded<int32_t>();
             c.client->OnGetPeopleGallery(&enabled->record, id);
             expectIntact(*enabled);
         }},
        {"heat map", "heatmap", "chn1_heatmap_info chn2_heatmap_info heatmap_value",
         [](int n) {
             return R"("chn1_heatmap_info":{"enabled":"on"},"chn2_heatmap_info":{"enabled":"on"},
                     "heatmap_value":)" +
                    numbers(3 + n) +
                    R"(,"origin_max":"1","heatmap_width":"1","heatmap_height":"1","channel":"1")";
         },
         [](IpcClient& c, int id) {
             // Indexes count from 0 while the section names count from 1, so 0 and 1 go with chn1
             // and chn2.
             const int indexes[] = {0, 1};
             auto enabled = guarded<int32_t[2]>();
             c.client->OnGetHeatmapInfo(enabled->record, indexes, 2, id);
             expectIntact(*enabled);
             auto values = guarded<int32_t[3]>();
             // Shared by two readers: the first fills places 0 and 1, the second 2 to 4.
             auto outs = guarded<int32_t[5]>();
             c.client->OnGetHeatmapValues(values->record, 3, &outs->record[0], &outs->record[1],
                                          id);
             c.client->OnGetHeatmapSize(&outs->record[2], &outs->record[3], &outs->record[4], id);
             expectIntact(*values);
             expectIntact(*outs);
         }},
        {"passenger flow", "passenger_flow",
         "chn1_passenger_flow_info chn2_passenger_flow_info passenger_num",
         [](int n) {
             const std::string line =
                 R"({"enabled":"on","osd_enabled":"1","start_point_x":"1","start_point_y":"1",
                     "end_point_x":"1","end_point_y":"1"})";
             return R"("chn1_passenger_flow_info":)" + line + R"(,"chn2_passenger_flow_info":)" +
                    line + R"(,"passenger_num":{"in":)" + numbers(2 + n) + R"(,"out":)" +
                    numbers(2 + n) + "}";
         },
         [](IpcClient& c, int id) {
             const int indexes[] = {0, 1};
             auto infos = guarded<KXWPassengerFlowInfo_s[2]>();
             c.client->OnGetPassengerFlowInfo(infos->record, indexes, 2, id);
             expectIntact(*infos);
             // The counts are 64 bits wide, unlike the other integers here, so the record must be
             // int64_t to match what the reader writes.
             auto counts = guarded<int64_t[2]>();
             c.client->OnGetPassengerCount(&counts->record[0], &counts->record[1], 1, id);
             expectIntact(*counts);
         }},
        {"video message", "video_message", "video_message",
         [](int) { return std::string(R"("video_message":{"enabled":"off"})"); },
         [](IpcClient& c, int id) {
             auto enabled = guarded<int32_t>();
             c.client->OnGetVideoMessage(&enabled->record, id);
             expectIntact(*enabled);
         }},
        {"display", "display", "screen screensaver polling smart_awake screen_saver_pic_info",
         [](int n) {
             // Path and picture list grow with n, while the fixed sections feed the four readers
             // called after the pictures.
             return R"("path":)" + q(t(255 + n)) +
                    R"(,"next_pic_id":"1","screen":{"brightness":"1","stretch_mode":"1"},
                    "screensaver":{"mode":"1","enabled":"1","base_pic_id":"1","pic_total_count":"1",
                    "pic_free_size":"1","pic_total_size":"1"},"polling":{"enable":"on","interval":"5"},
                    "smart_awake":{"enable":"on"},)" +
                    instances("screen_saver_pic_info", 2 + n,
                              [](int) { return std::string(R"("pic_id":"1","pic_size":"2")"); });
         },
         [](IpcClient& c, int id) {
             auto path = guarded<char[KXW_DISPLAY_PATH_SIZE]>();
             // Room for two pairs of picture id and size, against 2 + n pictures in the reply.
             auto pairs = guarded<int32_t[2][2]>();
             auto next = guarded<int32_t>();
             c.client->OnGetScreenSaverPictures(id, path->record, pairs->record, 2, &next->record);
             expectIntact(*path);
             expectIntact(*pairs);
             expectIntact(*next);
             expectTerminated(path->record);
             // Eleven places side by side: two for the screen, six for the screensaver, two for
             // polling and one for waking up.
             auto values = guarded<int32_t[11]>();
             int32_t* v = values->record;
             c.client->OnGetScreen(id, &v[0], &v[1]);
             c.client->OnGetScreensaver(id, &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]);
             c.client->OnGetDisplayPolling(id, &v[8], &v[9]);
             c.client->OnGetSmartAwake(id, &v[10]);
             expectIntact(*values);
         }},
        {"power", "power", "battery_voltage temperature out_power pse_out_power",
         [](int n) {
             // The float readings are long runs of digits. With n = 40 out_power has 56 of them,
             // past the largest float of about 3.4e38, so the conversion is taken out of range
             // too.
             return R"("battery_voltage":"1","temperature":)" + q(t(8 + n, '3')) +
                    R"(,"input_voltage":"1","out_current":"1","out_power":)" + q(t(16 + n, '4')) +
                    R"(,"pse_out_current":"1","pse_out_power":)" + q(t(16 + n, '5')) +
                    R"(,"pse_input_voltage":)" + numbers(2 + n);
         },
         [](IpcClient& c, int id) {
             auto ints = guarded<int32_t[4]>();
             auto floats = guarded<float[3]>();
             c.client->OnGetBatteryStatus(id, &ints->record[0], &floats->record[0]);
             c.client->OnGetInputVoltage(id, &ints->record[1]);
             c.client->OnGetOutputPower(id, &ints->record[2], &floats->record[1]);
             c.client->OnGetPseOutputPower(id, &ints->record[3], &floats->record[2]);
             // This reader writes no record, so its answer is checked instead: the list never has
             // fewer than 2 entries.
             EXPECT_GE(c.client->OnGetPseInputVoltageCount(id), 2);
             expectIntact(*ints);
             expectIntact(*floats);
         }},
        {"power supply window", "power_supply_time", "time",
         [](int) {
             return std::string(R"("time":{"start_time_hour":"1","start_time_min":"1",
                 "end_time_hour":"1","end_time_min":"1","status":"on"})");
         },
         [](IpcClient& c, int id) {
             auto time = guarded<KXWPowerSupplyTime_s>();
             c.client->OnGetPowerSupplyTime(&time->record, id);
             expectIntact(*time);
         }},
        {"solar controller", "device_info", "sc_device_status",
         [](int n) {
             std::string members = R"("sc_device_status":{"status":"1")";
             // Each reading is a run of 287 + n ones. At n = 40 that is 327 digits, past what even
             // a double can hold, about 1.8e308.
             for (const char* key : {"battery_vol", "battery_cur", "panel_vol", "panel_cur",
                                     "load_output", "env_temp", "battery_status"}) {
                 members += ",\"" + std::string(key) + "\":" + q(t(287 + n, '1'));
             }
             for (const char* key : {"battery_temp", "battery_insert_status",
                                     "battery_illegal_status", "battery_overrun_status"}) {
                 // Four lists that start at three entries and run past them with n.
                 members += ",\"" + std::string(key) + "\":" + numbers(3 + n);
             }
             return members + "}";
         },
         [](IpcClient& c, int id) {
             // The guards lie round the whole record, not between its fields.
             auto status = guarded<KXWScDeviceStatus_s>();
             c.client->OnGetScDeviceStatus(&status->record, id);
             expectIntact(*status);
         }},
        {"bluetooth", "bluetooth", "working_status bt_info",
         [](int n) {
             return R"("working_status":{"status":"1","dev_name":)" + q(t(64 + n)) +
                    R"(},"bt_info":{"enable":"on","bt_name":)" + q(t(64 + n)) + "}";
         },
         [](IpcClient& c, int id) {
             auto status = guarded<KXWBluetoothStatus_s>();
             c.client->OnGetBluetoothStatus(&status->record, id);
             expectIntact(*status);
             // Needed beside the guard check: a name without its terminator would stay inside the
             // record and still be read past its end.
             expectTerminated(status->record.dev_name);
             auto info = guarded<KXWBluetoothInfo_s>();
             c.client->OnGetBluetoothInfo(&info->record, id);
             expectIntact(*info);
             expectTerminated(info->record.bt_name);
         }},
        {"iot device", "iot_control", "iot_device_info",
         [](int n) {
             // Each text starts at its own length, 65, 41, 64 or 25, and grows with n.
             return R"("iot_device_info":{"type":)" + q(t(65 + n)) + R"(,"uuid":)" + q(t(41 + n)) +
                    R"(,"alias":)" + q(t(65 + n)) + R"(,"device_model":)" + q(t(64 + n)) +
                    R"(,"sw_version":)" + q(t(64 + n)) + R"(,"hw_version":)" + q(t(64 + n)) +
                    R"(,"qr_code":)" + q(t(25 + n)) + "}";
         },
         [](IpcClient& c, int id) {
             // Each text gets a record of its own, so an overrun of one buffer meets a guard and
             // cannot hide in the next buffer.
             auto type = guarded<char[KXW_IOT_TYPE_SIZE]>();
             auto uuid = guarded<char[KXW_IOT_UUID_SIZE]>();
             auto alias = guarded<char[KXW_IOT_ALIAS_SIZE]>();
             auto model = guarded<char[KXW_IOT_VERSION_SIZE]>();
             auto sw = guarded<char[KXW_IOT_VERSION_SIZE]>();
             auto hw = guarded<char[KXW_IOT_VERSION_SIZE]>();
             auto qr = guarded<char[KXW_IOT_QR_CODE_SIZE]>();
             c.client->OnGetIotDeviceInfo(type->record, uuid->record, alias->record, model->record,
                                          sw->record, hw->record, qr->record, id);
             expectIntact(*type);
             expectIntact(*uuid);
             expectIntact(*alias);
             expectIntact(*model);
             expectIntact(*sw);
             expectIntact(*hw);
             expectIntact(*qr);
         }},
        {"voice control", "voice_control", "info",
         [](int) { return std::string(R"("info":{"enabled":"on"})"); },
         [](IpcClient& c, int id) {
             auto enabled = guarded<int32_t>();
             c.client->OnGetVoiceControl(id, &enabled->record);
             expectIntact(*enabled);
         }},
        {"weather forecast", "weather_forecast", "weather_forecast_info",
         [](int n) {
             return R"("weather_forecast_info":{"enabled":"on","city_id":)" + q(t(64 + n)) + "}";
         },
         [](IpcClient& c, int id) {
             auto enabled = guarded<int32_t>();
             auto city = guarded<char[KXW_WEATHER_CITY_ID_SIZE]>();
             c.client->OnGetWeatherForecastInfo(&enabled->record, city->record, id);
             expectIntact(*enabled);
             expectIntact(*city);
             expectTerminated(city->record);
         }},
        {"simple mode", "simple_mode", "simple_mode",
         [](int) { return std::string(R"("simple_mode":{"enable":"1"})"); },
         [](IpcClient& c, int id) {
             // Two readers of the same section, each with its own place. The second may find the
             // section already taken; that is fine here, since only the writes are checked.
             auto enable = guarded<int32_t[2]>();
             c.client->OnGetSimpleMode(id, &enable->record[0]);
             c.client->OnGetSimpleModeEnable(id, &enable->record[1]);
             expectIntact(*enable);
         }},
    };
    for (const BoundsRow& row : rows) {
        for (int n : {0, 1, 40}) {
            SCOPED_TRACE(std::string(row.name) + " +" + std::to_string(n));
            // A new client for each run, because reads take values out of the stored reply and
            // must not affect the next run.
            IpcClient ipc;
            const int id = fileGetReply(ipc, row.module, row.descriptor, row.members(n));
            row.read(ipc, id);
        }
    }
}

// ---- schema walk: every key the readers read and every member the builders send is declared ----

TEST(IpcHomeSchema, EveryReadPathResolves) {
    using Path = ipcwalk::ReadPath;
    // Shared by the list section and two numbered sections of the family faces, which carry the
    // same members.
    const char* faceKeys = "comment path group_section_name video_num timestamp";
    // Each entry is a module, a section and the keys read there, split by spaces. A null section
    // means that the keys stand directly in the module. Some sections with a number in their name
    // are listed with a higher one too, such as family_face_100 and chn20_heatmap_info, so that
    // the lookup is tested beyond the first number.
    const Path paths[] = {
        {"face_gallery", "family_face", faceKeys},
        {"face_gallery", "family_face_1", faceKeys},
        {"face_gallery", "family_face_100", faceKeys},
        {"face_gallery", "strange_face", "stranger_face_id comment path group_section_name"},
        {"face_gallery", "strange_face_info", "stranger_face_id video_num timestamp"},
        {"face_gallery", "merged_face_info", "face_id comment path timestamp face_type"},
        {"face_gallery", "face_gallery", "enabled cloud_enabled"},
        {"face_gallery", nullptr, "stranger_face_id face_sec_name"},
        {"face_gallery", "face_media", "date"},
        {"face_gallery", "set_strange_comment", "stranger_face_id comment"},
        {"face_comparison", nullptr, "total_face_num"},
        {"face_comparison", "face_comparison", "enabled mode alarm_source"},
        {"face_comparison", "group_info", "group_info_white group_info_black_0"},
        {"face_group", "group_info_white", "sound_alarm_enabled light_alarm_enabled"},
        {"face_group", "group_info_black_0", "sound_alarm_enabled light_alarm_enabled"},
        {"people_gallery", "people_gallery", "enabled"},
        {"people_gallery", "people_attr_capability",
         "gender hair_length upper_cloth_color lower_cloth_color sleeve_length upper_cloth_type "
         "lower_cloth_type accessory"},
        {"people_gallery", "people_list", "people_id path num latest_time"},
        {"people_gallery", "merged_people_info", "people_id path num latest_time"},
        {"people_gallery", "video_list", "start_time end_time thumbnail_path total_num rest_num"},
        {"heatmap", nullptr, "heatmap_value origin_max heatmap_width heatmap_height channel"},
        {"heatmap", "chn1_heatmap_info", "enabled"},
        {"heatmap", "chn20_heatmap_info", "enabled"},
        {"passenger_flow", "chn1_passenger_flow_info",
         "enabled osd_enabled start_point_x start_point_y end_point_x end_point_y"},
        {"passenger_flow", "chn7_passenger_flow_info", "enabled end_point_y"},
        {"passenger_flow", "passenger_num", "in out"},
        {"video_message", "video_message", "enabled"},
        {"lte_manager", "info_data",
         "data_switch con_reboot debuger apn_enable data_roaming nat_switch"},
        {"lte_manager", "apn", "apn authentication username password"},
        {"display", nullptr, "path next_pic_id"},
        {"display", "screen", "brightness stretch_mode"},
        {"display", "screensaver",
         "mode enabled base_pic_id pic_total_count pic_free_size pic_total_size"},
        {"display", "screen_saver_pic_info", "pic_id pic_size"},
        {"display", "polling", "enable interval"},
        {"display", "smart_awake", "enable"},
        {"power", nullptr,
         "battery_voltage temperature input_voltage out_current out_power pse_input_voltage "
         "pse_out_current pse_out_power"},
        {"power_supply_time", "time",
         "start_time_hour start_time_min end_time_hour end_time_min status"},
        {"device_info", "sc_device_status",
         "status battery_vol battery_cur panel_vol panel_cur load_output env_temp battery_status "
         "battery_temp battery_insert_status battery_illegal_status battery_overrun_status"},
        {"bluetooth", "working_status", "status dev_name"},
        {"bluetooth", "bt_info", "enable bt_name"},
        {"iot_control", "iot_device_info",
         "type uuid alias device_model sw_version hw_version qr_code"},
        {"voice_control", "info", "enabled"},
        {"weather_forecast", "weather_forecast_info", "enabled city_id"},
        {"weather_forecast", "plans", "enabled time type"},
        {"weather_forecast", "add_weather_forecast_plans", "plans"},
        {"simple_mode", "simple_mode", "enable auto_add notify"},
    };
    // The walk sees only what the table lists, so a section or key newly read by a reader has to
    // be added above, or a misspelt name in it goes unnoticed here.
    ipcwalk::expectReadPathsResolve(ipctest::deviceSchema(), paths);
}

// Every member of each builder's request, on a camera and on channel 2 addressed directly,
// names a module, section and key of the schema.
TEST(IpcHomeSchema, EveryBuilderSendsOnlyDeclaredMembers) {
    // Static, so that the lambdas below can use these values without capturing them and they
    // outlive each call.
    static const KXWLteDataInfo_s kData = {1, 1, 1, 1, 1, 1, 1};
    static const KXWLteApn_s kApn = {"internet", 1, "user", "pass"};
    static const KXWPassengerFlowInfo_s kFlow = {1, 1, 1, 1, 1, 1};
    static const KXWPowerSupplyTime_s kWindow = {1, 1, 1, 1, 1};
    static const KXWWeatherForecastPlan_s kPlans[2] = {{1, "07:00", 1}, {0, "08:00", 2}};
    static const int kOn[] = {1, 0};
    static const int kIndexes[] = {0, 3};
    static const int32_t kFive = 5;
    using Call = std::function<int(IpcClient&, KXWIPCRoute_s)>;
    // Each entry makes one request through its builder and returns the id or error it got. A new
    // builder has to be added here to be covered; the order matters only for the number shown on
    // failure.
    const Call calls[] = {
        [](IpcClient& c, KXWIPCRoute_s r) {
            // A request to one channel carries one entry, one to the camera carries two, so the
            // count depends on the route.
            return c.client->SetHeatmapEnabled(kOn, kIndexes, r.iChannel > 0 ? 1 : 2, &c.queue, r);
        },
        [](IpcClient& c, KXWIPCRoute_s r) {
            const KXWPassengerFlowInfo_s flows[2] = {kFlow, kFlow};
            return c.client->SetPassengerFlowInfo(flows, kIndexes, r.iChannel > 0 ? 1 : 2, &c.queue,
                                                  r);
        },
        [](IpcClient& c, KXWIPCRoute_s r) { return c.client->SetVideoMessage(1, &c.queue, r); },
        [](IpcClient& c, KXWIPCRoute_s r) { return c.client->SetLteDataInfo(&kData, &c.queue, r); },
        [](IpcClient& c, KXWIPCRoute_s r) {
            return c.client->SetLteApnAndData(&kApn, &kData, &c.queue, r);
        },
        [](IpcClient& c, KXWIPCRoute_s r) {
            return c.client->SetFaceComparisonEnabled(1, &c.queue, r);
        },
        [](IpcClient& c, KXWIPCRoute_s r) {
            return c.client->SetFaceComparisonMode(0, &c.queue, r);
        },
        [](IpcClient& c, KXWIPCRoute_s r) { return c.client->SetFaceAlarmSource(1, &c.queue, r); },
        [](IpcClient& c, KXWIPCRoute_s r) {
            // Called once with each value of the first argument, here and in the next entry, so
            // both forms of the request are walked.
            return c.client->SetFaceGalleryEnabled(1, 1, &c.queue, r);
        },
        [](IpcClient& c, KXWIPCRoute_s r) {
            return c.client->SetFaceGalleryEnabled(0, 1, &c.queue, r);
        },
        [](IpcClient& c, KXWIPCRoute_s r) {
            return c.client->SetFamilyFaceComment(100, "c", &c.queue, r);
        },
        [](IpcClient& c, KXWIPCRoute_s r) {
            return c.client->SetStrangerComment(4, "c", &c.queue, r);
        },
        [](IpcClient& c, KXWIPCRoute_s r) {
            return c.client->SetFaceGroupAlarm(1, 1, 1, 1, 1, &c.queue, r);
        },
        [](IpcClient& c, KXWIPCRoute_s r) {
            return c.client->SetFaceGroupAlarm(0, 1, 1, 0, 0, &c.queue, r);
        },
        [](IpcClient& c, KXWIPCRoute_s r) {
            return c.client->SetPeopleGalleryEnabled(1, &c.queue, r);
        },
        [](IpcClient& c, KXWIPCRoute_s r) { return c.client->SetBluetoothEnable(1, &c.queue, r); },
        [](IpcClient& c, KXWIPCRoute_s r) { return c.client->SetScreen(1, 0, &c.queue, r); },
        [](IpcClient& c, KXWIPCRoute_s r) { return c.client->SetScreensaver(1, 0, &c.queue, r); },
        [](IpcClient& c, KXWIPCRoute_s r) {
            return c.client->SetDisplayPolling(0, 60, &c.queue, r);
        },
        [](IpcClient& c, KXWIPCRoute_s r) { return c.client->SetSmartAwake(1, &c.queue, r); },
        [](IpcClient& c, KXWIPCRoute_s r) {
            return c.client->SetPowerSupplyTime(&kWindow, &c.queue, r);
        },
        [](IpcClient& c, KXWIPCRoute_s r) { return c.client->SetSimpleModeEnable(1, &c.queue, r); },
        [](IpcClient& c, KXWIPCRoute_s r) { return c.client->SetSimpleMode(&kFive, &c.queue, r); },
        [](IpcClient& c, KXWIPCRoute_s r) { return c.client->SetVoiceControl(0, &c.queue, r); },
        [](IpcClient& c, KXWIPCRoute_s r) {
            return c.client->SetWeatherForecastInfo(1, "1", &c.queue, r);
        },
        [](IpcClient& c, KXWIPCRoute_s r) {
            return c.client->AddWeatherForecastPlans(kPlans, 2, &c.queue, r);
        },
        [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetScDeviceStatus(&c.queue, r); },
    };
    // The calls have no names, so a failure is reported by the place in the table, counted from 0.
    int index = 0;
    for (const Call& call : calls) {
        // Channel -1 stands for the camera itself; 2 is a channel addressed directly.
        for (KXWIPCRoute_s route : {ipctest::channelRoute(-1, 0), ipctest::channelRoute(2, 0)}) {
            SCOPED_TRACE("builder " + std::to_string(index) + " channel " +
                         std::to_string(route.iChannel));
            // A new client each time, so sent() holds only the request of this call.
            IpcClient ipc;
            // A refused call leaves no request to walk, so the test stops here and does not go on
            // with an empty text.
            ASSERT_GE(call(ipc, route), 0);
            const std::string text = ipc.sent();
            // An empty text has no members and would pass the walk without checking anything.
            ASSERT_FALSE(text.empty());
            ipcwalk::expectDeclared(ipc.client->GetComm(), text);
        }
        ++index;
    }
}

}  // namespace
