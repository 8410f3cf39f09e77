/*
 * Files prepared JSON replies with a client and checks what the PTZ, motor, preset, tour and plan
 * readers write into the caller's records. fileGetReply stores a reply for a module and gives back
 * an id; a reader called with that id turns the texts into numbers, codes and names and returns 0,
 * or -1 when a required value or the output pointer is missing. Some values are used up by reading
 * them, so the order of the calls inside a test matters. Further tests put records between guard
 * bytes and send oversized replies, send read plans back in a change request, and look up the
 * section and key names in the device schema.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "comm/device/guarded_record.h"
#include "comm/device/ipc_fixture.h"
#include "comm/device/kxwcommhlipc.h"

namespace {

using ipctest::IpcClient;

using ipctest::fileGetReply;

using ipctest::q;
using ipctest::t;
// A JSON list of `count` texts made by `element(i)`.
std::string list(int count, const std::function<std::string(int)>& element) {
    // A count of 0 gives "[]". The elements are pasted in as they are, so a text element has to
    // bring its own quotes, which is what q is used for.
    std::string out = "[";
    for (int i = 0; i < count; ++i) {
        // The parentheses are needed: without them the element would belong to the empty-text
        // branch alone, and every entry after the first would shrink to a comma.
        out += (i > 0 ? "," : "") + element(i);
    }
    return out + "]";
}
// Numbers as quoted texts, counting up from `first`: numbers(3, 100) gives ["100","101","102"].
std::string numbers(int count, int first = 1) {
    return list(count, [first](int i) { return q(std::to_string(first + i)); });
}

// A capability section with every key of the record; `extra` is appended inside it.
std::string capability(const char* section, const std::string& extra = "") {
    // `extra` is pasted straight after the last member, so it has to begin with a comma. Fractions
    // such as 0.125 and 0.0625 are exact in binary, which keeps rounding out of the comparisons.
    return std::string("\"") + section + R"(":{"position_pan_range":["-1.5","1.5"],
        "position_tilt_range":["-0.25","1"],"position_zoom_range":["0","1"],
        "speed_pan_max":"2.5","speed_tilt_max":"1.25","speed_zoom_max":"0.5",
        "home_position_mode":"configurable","absolute_move_supported":"1",
        "relative_move_supported":"1","continuous_move_supported":"1","preset_supported":"1",
        "preset_number_max":"300","calibrate_supported":"1","scan_tour_supported":"0",
        "multipoint_tour_supported":"1","panorama_supported":"1","picture_number":"8",
        "overlap_width_percent":"0.125","panorama_x_coord_start":"-170",
        "panorama_x_coord_end":"170","distortion_correction_k1":"-0.5",
        "distortion_correction_k2":"0.0625","zoom_multiple_range":["1","30"],
        "app_zoom_multiple_range":["1","12.5"])" +
           extra + "}";
}

// The PTZ capability: every field of a full reply, ranges and speeds as numbers.
TEST(IpcPtzReplies, CapabilityReadsEveryField) {
    IpcClient ipc;
    const int id =
        fileGetReply(ipc, "ptz", "capability", capability("capability", R"(,"tour_supported":"1",
                             "tour_spots_number_max":"32","tour_stay_time_range":["5","600"],
                             "park_supported":"1","park_support_mode_list":[0,3,12],
                             "park_time_range":["10","3600"],"plan_supported":"1",
                             "plan_support_type_list":["reboot","disable"],
                             "plan_number_of_oneday_max":"10",
                             "extend_zoom_method":["smooth","direct"])"));
    // The record starts zeroed, so a nonzero value found below can only have come from the reply.
    KXWPTZCapability_s c{};
    EXPECT_EQ(ipc.client->OnGetPtzCapability(&c, id, -1, 0), 0);
    EXPECT_FLOAT_EQ(c.position_pan_range[0], -1.5f);
    EXPECT_FLOAT_EQ(c.position_pan_range[1], 1.5f);
    EXPECT_FLOAT_EQ(c.position_tilt_range[0], -0.25f);
    EXPECT_FLOAT_EQ(c.speed_pan_max, 2.5f);
    EXPECT_FLOAT_EQ(c.speed_tilt_max, 1.25f);
    EXPECT_FLOAT_EQ(c.speed_zoom_max, 0.5f);
    // Words become codes: "configurable" is stored as 2.
    EXPECT_EQ(c.home_position_mode, 2);
    EXPECT_EQ(c.preset_number_max, 300);
    EXPECT_EQ(c.scan_tour_supported, 0);
    EXPECT_EQ(c.picture_number, 8);
    EXPECT_DOUBLE_EQ(c.overlap_width_percent, 0.125);
    EXPECT_EQ(c.panorama_x_coord_start, -170);
    EXPECT_DOUBLE_EQ(c.distortion_correction_k1, -0.5);
    EXPECT_DOUBLE_EQ(c.distortion_correction_k2, 0.0625);
    EXPECT_EQ(c.tour_spots_number_max, 32);
    EXPECT_EQ(c.tour_stay_time_range[1], 600);
    // Park modes 0 and 3 of [0, 3, 12]: 12 is no mode.
    for (int mode = 0; mode < KXW_PTZ_MODE_COUNT; ++mode) {
        // The list of mode numbers is turned into one flag per mode, with the mode number as the
        // index.
        EXPECT_EQ(c.park_support_modes[mode], mode == 0 || mode == 3 ? 1 : 0) << mode;
    }
    EXPECT_EQ(c.park_time_range[0], 10);
    EXPECT_EQ(c.park_time_range[1], 3600);
    // Unlike the park modes, plan types stay a list in the order of the reply, each word replaced
    // by its code: "reboot" gives 8 and "disable" gives 11.
    EXPECT_EQ(c.plan_support_types[0], 8);
    EXPECT_EQ(c.plan_support_types[1], 11);
    EXPECT_EQ(c.plan_number_of_oneday_max, 10);
    EXPECT_FLOAT_EQ(c.zoom_multiple_range[1], 30.0f);
    EXPECT_FLOAT_EQ(c.app_zoom_multiple_range[1], 12.5f);
    // The two words combine into one value, 3. Repeating them does not raise it, as the row with
    // oversized lists further down also expects 3.
    EXPECT_EQ(c.extend_zoom_method, 3);
    // A null record is refused with -1 even though the reply was good.
    EXPECT_EQ(ipc.client->OnGetPtzCapability(nullptr, id, -1, 0), -1);
}

// What the capability reader leaves alone, and what it counts in its result.
TEST(IpcPtzReplies, CapabilityConditionsAndResult) {
    {
        // Tours not supported: the spot maximum and the stay range stay as the caller set them
        // although the device sends them; a park range of three elements is ignored.
        IpcClient ipc;
        const int id = fileGetReply(ipc, "ptz", "capability",
                                    capability("capability", R"(,"tour_supported":"0",
                                 "tour_spots_number_max":"32","tour_stay_time_range":["5","600"],
                                 "park_supported":"1","park_time_range":["1","2","3"],
                                 "extend_zoom_method":["Smooth"])"));
        KXWPTZCapability_s c{};
        // These start values differ from both zero and the reply's values, so the checks can tell
        // a field left alone from one that was cleared or filled.
        c.tour_spots_number_max = 7;
        c.tour_stay_time_range[1] = 9;
        c.park_time_range[0] = 4;
        c.extend_zoom_method = 2;
        // Values skipped because of their condition or their length are no failure: the result
        // stays 0.
        EXPECT_EQ(ipc.client->OnGetPtzCapability(&c, id, -1, 0), 0);
        EXPECT_EQ(c.tour_spots_number_max, 7);
        EXPECT_EQ(c.tour_stay_time_range[1], 9);
        EXPECT_EQ(c.park_time_range[0], 4);
        // Words are matched with their case, so "Smooth" is unknown. The key is present, though,
        // so the caller's 2 is replaced by 0 and not kept.
        EXPECT_EQ(c.extend_zoom_method, 0);
    }
    {
        // A stay range of one element is ignored; park and plan lists are not read when not
        // supported.
        IpcClient ipc;
        const int id = fileGetReply(ipc, "ptz", "capability",
                                    capability("capability", R"(,"tour_supported":"1",
                                 "tour_stay_time_range":["5"],"park_supported":"0",
                                 "park_support_mode_list":[1],"plan_supported":"0",
                                 "plan_support_type_list":["reboot"])"));
        KXWPTZCapability_s c{};
        c.tour_stay_time_range[0] = 3;
        // The reply says tours are supported but has no "tour_spots_number_max", and the result is
        // still 0: that key may be missing without counting as a failure.
        EXPECT_EQ(ipc.client->OnGetPtzCapability(&c, id, -1, 0), 0);
        // The list's length is checked before anything is stored, so its single "5" does not reach
        // the first element either.
        EXPECT_EQ(c.tour_stay_time_range[0], 3);
        // The reply lists mode 1, so this is the flag that would be set if the list were read
        // while parking is not supported.
        EXPECT_EQ(c.park_support_modes[1], 0);
        EXPECT_EQ(c.plan_support_types[0], 0);
    }
    {
        // Without "speed_tilt_max" the result is -1 and every other field is still filled.
        IpcClient ipc;
        std::string section = capability("capability");
        const size_t at = section.find(R"("speed_tilt_max":"1.25",)");
        // The erased text includes the comma behind the value, so the rest stays valid JSON. If
        // the text of the helper changes and is no longer found, erase throws, and the test does
        // not go on with an unchanged reply.
        section.erase(at, std::strlen(R"("speed_tilt_max":"1.25",)"));
        const int id = fileGetReply(ipc, "ptz", "capability", section);
        KXWPTZCapability_s c{};
        c.speed_tilt_max = 42.0f;
        // A missing required key makes the result -1 but does not end the read. A caller that gets
        // -1 may therefore hold a partly filled record, with the missing field at its old value.
        EXPECT_EQ(ipc.client->OnGetPtzCapability(&c, id, -1, 0), -1);
        EXPECT_FLOAT_EQ(c.speed_tilt_max, 42.0f);
        EXPECT_FLOAT_EQ(c.speed_zoom_max, 0.5f);
        EXPECT_EQ(c.picture_number, 8);
        EXPECT_FLOAT_EQ(c.app_zoom_multiple_range[1], 12.5f);
    }
    {
        // Channel 3 with the keep flag clear reads "chn3_capability"; with it set, the plain one.
        IpcClient ipc;
        const int id = fileGetReply(ipc, "ptz", "chn3_capability", capability("chn3_capability"));
        KXWPTZCapability_s c{};
        // The flag asks for the plain section, which this reply does not have. The failed read has
        // to leave the channel's section in place, because the next line reads it under the same
        // id.
        EXPECT_EQ(ipc.client->OnGetPtzCapability(&c, id, 3, 1), -1);
        EXPECT_EQ(ipc.client->OnGetPtzCapability(&c, id, 3, 0), 0);
        EXPECT_FLOAT_EQ(c.position_pan_range[1], 1.5f);
    }
}

// Number texts are read with a point also when the process locale writes a comma.
TEST(IpcPtzReplies, NumbersIgnoreTheProcessLocale) {
    // Without the locale the numbers would be read with a point anyway and the test would prove
    // nothing, so it stops here.
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "locales-all is not installed";
    IpcClient ipc;
    const int id = fileGetReply(ipc, "ptz", "capability", capability("capability"));
    KXWPTZCapability_s c{};
    // The results are only stored while the comma locale is active; the checks come after the
    // switch back.
    const int result = ipc.client->OnGetPtzCapability(&c, id, -1, 0);
    IpcClient presets;
    const int presetId = fileGetReply(presets, "preset", "preset",
                                      R"("preset":{"id":["1"],"name":["a"],"read_only":["0"],
                                  "position_pan":["-0.75"],"position_tilt":["0.5"],
                                  "position_zoom":["2.25"]})");
    KXWPresetInfo_s preset{};
    // A null count pointer is accepted: the expected result below is 0.
    const int presetResult = presets.client->OnGetPreset(presetId, &preset, 1, nullptr);
    // No check stands between the switch to the comma locale and this line, so a failed one cannot
    // skip the return to "C", the locale a C program starts in.
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(result, 0);
    // Every value checked has a fraction where it matters: read by the comma locale, "-1.5" would
    // end at the point and give -1.
    EXPECT_FLOAT_EQ(c.position_pan_range[0], -1.5f);
    EXPECT_FLOAT_EQ(c.position_pan_range[1], 1.5f);
    EXPECT_DOUBLE_EQ(c.overlap_width_percent, 0.125);
    EXPECT_EQ(presetResult, 0);
    EXPECT_FLOAT_EQ(preset.position_pan, -0.75f);
    EXPECT_FLOAT_EQ(preset.position_zoom, 2.25f);
}

// The motor's capability and position, per channel.
TEST(IpcPtzReplies, MotorCapabilityAndStatus) {
    IpcClient ipc;
    // One reply can carry several sections. The descriptor names them with a space between, and
    // each reader takes its own section by the shared id.
    const int id = fileGetReply(ipc, "motor", "chn2_capability chn2_status",
                                R"("chn2_capability":{"x_coord_min":"-150","x_coord_max":"150",
                            "y_coord_min":"-58","y_coord_max":"58","x_max_speed":"127",
                            "y_max_speed":"64","simultaneous":"enabled","preset":"enabled",
                            "calibrate":"disabled","scan_tour":"enabled","panorama":"enabled",
                            "picture_number":"6","overlap_width_percent":"12.5",
                            "distortion_correction_k2":"0.25"},
                            "chn2_status":{"x_coord":"-10","y_coord":"20","x_speed":"-3",
                            "y_speed":"4"})");
    KXWMotorCapability_s capability{};
    // The reply has no "multipoint_tour". The 9 has to survive and the result has to stay 0, so
    // this key is optional, as are the panorama coordinates and the first distortion factor, which
    // are missing too.
    capability.multipoint_tour = 9;
    EXPECT_EQ(ipc.client->OnGetMotorCapability(id, &capability, 2, 0), 0);
    EXPECT_EQ(capability.x_coord_min, -150);
    EXPECT_EQ(capability.y_coord_max, 58);
    EXPECT_EQ(capability.y_max_speed, 64);
    // In the motor section switches are words, not digits: "enabled" becomes 1 and "disabled"
    // becomes 0.
    EXPECT_EQ(capability.simultaneous, 1);
    EXPECT_EQ(capability.calibrate, 0);
    EXPECT_EQ(capability.multipoint_tour, 9);
    EXPECT_EQ(capability.picture_number, 6);
    EXPECT_DOUBLE_EQ(capability.overlap_width_percent, 12.5);
    EXPECT_DOUBLE_EQ(capability.distortion_correction_k2, 0.25);
    // The status reader takes a route where the capability reader takes a channel number and a
    // flag; this route leads it to "chn2_status".
    const KXWIPCRoute_s channel2 = ipctest::channelRoute(2, 0);
    KXWMotorStatus_s status{};
    EXPECT_EQ(ipc.client->OnGetMotorStatus(id, &status, &channel2), 0);
    EXPECT_EQ(status.x_coord, -10);
    EXPECT_EQ(status.y_speed, 4);
    // Read once: a second pass finds nothing and keeps the record.
    EXPECT_EQ(ipc.client->OnGetMotorStatus(id, &status, &channel2), -1);
    EXPECT_EQ(status.x_speed, -3);
    EXPECT_EQ(ipc.client->OnGetMotorStatus(id, nullptr, &channel2), -1);
    EXPECT_EQ(ipc.client->OnGetMotorCapability(id, nullptr, 2, 0), -1);
}

// The PTZ position texts: all three buffers are required; the zoom only when wanted.
TEST(IpcPtzReplies, PositionTexts) {
    IpcClient ipc;
    const int id = fileGetReply(ipc, "ptz", "status",
                                R"("status":{"position_pan":"0.125","position_tilt":"-0.5",
                            "position_zoom":"0.75"})");
    char pan[KXWIPC_PTZ_POSITION_TEXT_SIZE] = {};
    char tilt[KXWIPC_PTZ_POSITION_TEXT_SIZE] = {};
    // The start text shows later whether the zoom buffer was written at all.
    char zoom[KXWIPC_PTZ_POSITION_TEXT_SIZE] = "unread";
    // A missing buffer is refused before anything is taken from the reply: the next call with the
    // same id still finds pan and tilt.
    EXPECT_EQ(ipc.client->OnGetPtzStatus(id, 1, pan, nullptr, zoom), -1);
    // With the second argument 0 the zoom is not wanted. Its buffer still has to be given but is
    // not written.
    EXPECT_EQ(ipc.client->OnGetPtzStatus(id, 0, pan, tilt, zoom), 0);
    EXPECT_STREQ(pan, "0.125");
    EXPECT_STREQ(tilt, "-0.5");
    EXPECT_STREQ(zoom, "unread");
    // The zoom was left in the reply: a read that wants it still finds it.
    EXPECT_EQ(ipc.client->OnGetPtzStatus(id, 1, pan, tilt, zoom), -1);
    EXPECT_STREQ(zoom, "0.75");
}

// Presets: the array's capacity bounds the list; an entry without "channel" keeps the caller's.
TEST(IpcPtzReplies, PresetsKeepTheirCapacity) {
    IpcClient ipc;
    // Forty entries are sent for a capacity of 32. The "channel" list is shorter than the others
    // on purpose, with values for the first two entries only.
    const int id = fileGetReply(
        ipc, "preset", "preset",
        R"("preset":{"id":)" + numbers(40) + R"(,"name":)" +
            list(40, [](int i) { return q("preset " + std::to_string(i + 1)); }) +
            R"(,"read_only":)" + list(40, [](int i) { return q(i == 2 ? "1" : "0"); }) +
            R"(,"position_pan":)" + list(40, [](int) { return q("0.5"); }) +
            R"(,"position_tilt":)" + list(40, [](int) { return q("-0.5"); }) +
            R"(,"position_zoom":)" + list(40, [](int) { return q("1"); }) +
            R"(,"channel":["2","2"]})");
    // One record more than the capacity passed to the reader; the last one shows a write past the
    // end.
    KXWPresetInfo_s presets[33] = {};
    for (KXWPresetInfo_s& p : presets) {
        p.channel = 9;
    }
    presets[32].id = 77;
    int32_t count = 0;
    // Cutting the list to the capacity is not an error. The count tells how many records were
    // filled, 32, and not how many the device sent.
    EXPECT_EQ(ipc.client->OnGetPreset(id, presets, 32, &count), 0);
    EXPECT_EQ(count, 32);
    // Ids start at 1, so the last record within the capacity holds id 32.
    EXPECT_EQ(presets[31].id, 32);
    EXPECT_STREQ(presets[31].name, "preset 32");
    EXPECT_EQ(presets[2].read_only, 1);
    EXPECT_FLOAT_EQ(presets[5].position_tilt, -0.5f);
    EXPECT_EQ(presets[1].channel, 2);
    // The third entry has no channel in the reply and keeps the 9 set by the caller.
    EXPECT_EQ(presets[2].channel, 9);
    EXPECT_EQ(presets[32].id, 77);
    EXPECT_EQ(ipc.client->OnGetPreset(id, nullptr, 32, &count), -1);
    // Without a count pointer, and an entry without its name.
    IpcClient second;
    const int secondId =
        fileGetReply(second, "preset", "preset",
                     R"("preset":{"id":["3"],"read_only":["0"],"position_pan":["0"],
                 "position_tilt":["0"],"position_zoom":["0"]})");
    KXWPresetInfo_s one{};
    // The missing name makes the result -1, while the id that is present is still stored.
    EXPECT_EQ(second.client->OnGetPreset(secondId, &one, 32, nullptr), -1);
    EXPECT_EQ(one.id, 3);
}

// The new preset's id and name: the name cut to 32 characters; no id is a failure.
TEST(IpcPtzReplies, NewPresetIdAndName) {
    struct Row {
        const char* name;
        std::string members;
        int result;
        int32_t id;
        std::string presetName;
    };
    // The long name is 32 times 'n' followed by 8 times 'x', so a cut in the wrong place shows
    // either an 'x' or too few 'n'.
    const Row rows[] = {
        {"id and name", R"("id":"7","name":"gate")", 0, 7, "gate"},
        {"no id", R"("name":"gate")", -1, -5, "gate"},
        {"a 40-character name", R"("id":"8","name":)" + q(t(32, 'n') + t(8, 'x')), 0, 8,
         t(32, 'n')},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        IpcClient ipc;
        const int id = fileGetReply(ipc, "preset", "id name", row.members);
        // The start value -5 is in none of the replies. The row without an id expects to find it
        // again, so a failed read leaves the caller's id alone while the name is still filled in.
        int32_t presetId = -5;
        char name[KXWIPC_PRESET_NAME_SIZE] = {};
        EXPECT_EQ(ipc.client->OnSetPreset(id, &presetId, name), row.result);
        EXPECT_EQ(presetId, row.id);
        EXPECT_EQ(name, row.presetName);
    }
    IpcClient ipc;
    const int id = fileGetReply(ipc, "preset", "id name", R"("id":"7","name":"gate")");
    int32_t presetId = 0;
    char name[KXWIPC_PRESET_NAME_SIZE] = {};
    // The reply holds both values, so it is the null pointer that makes the result -1.
    EXPECT_EQ(ipc.client->OnSetPreset(id, nullptr, name), -1);
    EXPECT_EQ(ipc.client->OnSetPreset(id, &presetId, nullptr), -1);
}

// A tour list owns its tours.
struct TourList {
    // Runs on every way out of a test, also when an ASSERT returns early, so the tours held by
    // pointer are released then too.
    ~TourList() { list.Clear(); }
    KXArrayList<KXWPTZTourInfo_s> list;
};

// The tour table gives ids from the instances' numbers; the tours' sections and status follow.
TEST(IpcPtzReplies, TourTableToursAndStatus) {
    IpcClient ipc;
    // The ids are the numbers in the instance names, 1 and 3, and not the places in the list,
    // which would be 1 and 2.
    const int tableId = fileGetReply(
        ipc, "tour", "table", R"("tour":[{"tour_1":{"name":"front"}},{"tour_3":{"name":"back"}}])");
    TourList tours;
    EXPECT_EQ(ipc.client->OnGetTourTable(&tours.list, tableId), 0);
    // The following lines take both entries from the list, so a wrong count ends the test here.
    ASSERT_EQ(tours.list.Count(), 2);
    EXPECT_EQ(tours.list.Get(0)->id, 1);
    EXPECT_EQ(tours.list.Get(1)->id, 3);
    EXPECT_EQ(ipc.client->OnGetTourTable(nullptr, tableId), -1);

    // Tour 1 with 40 spots keeps 32 and says so; tour 3 has no spot.
    const int toursId = fileGetReply(
        ipc, "tour", "tour_1 tour_3",
        R"("tour_1":{"name":"front","recurring_times":"3","recurring_duration":"60","spot_id":)" +
            numbers(40) + R"(,"spot_stay_time":)" + numbers(40, 100) + R"(,"spot_speed_pan":)" +
            list(40, [](int) { return q("0.5"); }) + R"(,"spot_speed_tilt":)" +
            list(40, [](int) { return q("0.25"); }) +
            R"(},"tour_3":{"name":"back","recurring_times":"1"})");
    // Channel 1 uses the plain "tour_1" and "tour_3" sections; channel 3 has sections of its own,
    // as the next test shows. One call fills all tours of the list.
    EXPECT_EQ(ipc.client->OnGetTour(&tours.list, 1, toursId), 0);
    const KXWPTZTourInfo_s* first = tours.list.Get(0);
    // Forty spots are cut to the 32 the record can hold, and the count says how many entries of
    // the parallel spot arrays are valid.
    EXPECT_EQ(first->spot_count, 32);
    EXPECT_EQ(first->loaded, 1);
    EXPECT_STREQ(first->name, "front");
    EXPECT_EQ(first->recurring_times, 3);
    EXPECT_EQ(first->recurring_duration, 60);
    EXPECT_EQ(first->spot_id[31], 32);
    // Stay times start at 100, so the spot at index 31 has 131. Together with id 32 this shows
    // that the parallel lists stay in step up to the last entry kept.
    EXPECT_EQ(first->spot_stay_time[31], 131);
    EXPECT_FLOAT_EQ(first->spot_speed_pan[31], 0.5f);
    EXPECT_FLOAT_EQ(first->spot_speed_tilt[0], 0.25f);
    const KXWPTZTourInfo_s* third = tours.list.Get(1);
    EXPECT_EQ(third->spot_count, 0);
    // Having no spots does not count as not loaded: the section was there and was read. Its
    // missing "recurring_duration" does not make the call fail either.
    EXPECT_EQ(third->loaded, 1);
    EXPECT_EQ(third->recurring_times, 1);

    // In the status reply a tour's section is named by the bare number of its id, without the
    // "tour_" prefix.
    const int statusId =
        fileGetReply(ipc, "tour", "1 3", R"("1":{"status":"touring"},"3":{"status":"paused"})");
    EXPECT_EQ(ipc.client->OnGetTourStatus(&tours.list, statusId), 0);
    // "touring" becomes 1 and "paused" becomes 2.
    EXPECT_EQ(tours.list.Get(0)->status, 1);
    EXPECT_EQ(tours.list.Get(1)->status, 2);
    // The statuses were used up by the first read, so asking again under the same id gives -1.
    EXPECT_EQ(ipc.client->OnGetTourStatus(&tours.list, statusId), -1);
    EXPECT_EQ(ipc.client->OnGetTourStatus(nullptr, statusId), -1);
}

// On channel 3 the spots come from the channel's own tour section.
TEST(IpcPtzReplies, TourOfAChannel) {
    IpcClient ipc;
    // The plain "tour_1" is in the reply as well, with spot 9. Reading it in place of the
    // channel's section would give one spot where two are expected.
    const int id = fileGetReply(ipc, "tour", "tour_1 chn3_tour_1",
                                R"("tour_1":{"spot_id":["9"]},"chn3_tour_1":{"name":"lane",
                            "spot_id":["4","5"],"spot_stay_time":["10","20"],
                            "spot_speed_pan":["1","1"],"spot_speed_tilt":["1","1"]})");
    TourList tours;
    // The id is all that the reader needs to find the section; the rest is filled from the reply.
    // The list takes over the tour and releases it at the end.
    auto* tour = new KXWPTZTourInfo_s{};
    tour->id = 1;
    tours.list.Add(tour);
    EXPECT_EQ(ipc.client->OnGetTour(&tours.list, 3, id), 0);
    EXPECT_EQ(tour->spot_count, 2);
    EXPECT_EQ(tour->spot_id[1], 5);
    EXPECT_STREQ(tour->name, "lane");
    EXPECT_EQ(ipc.client->OnGetTour(nullptr, 3, id), -1);
}

// Park action, scan tour, tour mode and PTZ plan entries.
TEST(IpcPtzReplies, ParkScanTourModeAndPlans) {
    IpcClient ipc;
    const int parkId = fileGetReply(ipc, "ptz", "chn3_park_config",
                                    R"("chn3_park_config":{"enabled":"on","park_time":"30",
                                "action_mode":"tour","action_id":"2"})");
    KXWParkConfig_s park{};
    // Channel 1 does not look at the section of channel 3, and the failed read leaves that section
    // for the next call.
    EXPECT_EQ(ipc.client->OnGetParkConfig(1, &park, parkId), -1);
    EXPECT_EQ(ipc.client->OnGetParkConfig(3, &park, parkId), 0);
    EXPECT_EQ(park.enabled, 1);
    EXPECT_EQ(park.park_time, 30);
    // The action word "tour" has the code 3, the same one the plan entries below use for it.
    EXPECT_EQ(park.action_mode, 3);
    EXPECT_EQ(park.action_id, 2);
    EXPECT_EQ(ipc.client->OnGetParkConfig(3, nullptr, parkId), -1);

    // Scan tour and tour mode are two sections of one reply; each reader takes only its own, so
    // both work with the same id.
    const int tourId = fileGetReply(ipc, "tour", "chn2_scan_tour chn2_tour_info",
                                    R"("chn2_scan_tour":{"x_coord_start":"-90","x_coord_end":"90",
                                "start_time":"60","end_time":"1200"},
                                "chn2_tour_info":{"enabled":"on","tour_type":"2"})");
    const KXWIPCRoute_s channel2 = ipctest::channelRoute(2, 0);
    KXWScanTour_s scan{};
    EXPECT_EQ(ipc.client->OnGetScanTour(&scan, tourId, &channel2), 0);
    EXPECT_EQ(scan.x_coord_start, -90);
    EXPECT_EQ(scan.end_time, 1200);
    KXWTourMode_s mode{};
    EXPECT_EQ(ipc.client->OnGetTourInfo(&mode, tourId, &channel2), 0);
    EXPECT_EQ(mode.enabled, 1);
    EXPECT_EQ(mode.tour_type, 2);
    EXPECT_EQ(ipc.client->OnGetScanTour(nullptr, tourId, &channel2), -1);
    EXPECT_EQ(ipc.client->OnGetTourInfo(nullptr, tourId, &channel2), -1);

    const int planId = fileGetReply(ipc, "ptz_plan", "monday",
                                    R"("monday":[{"monday_1":{"start_time":"60","end_time":"120",
                                "action_type":"preset","action_id":"4"}},
                                {"monday_2":{"start_time":"600","end_time":"660",
                                "action_type":"reboot"}}])");
    KXWPTZPLAN_s plan{};
    // The second plan has no "action_id". The 55 has to stay, and the result is still 0.
    plan.action_id = 55;
    // Plans are picked by their place in the day's list, counted from 0, while `index` is the
    // number in the name: place 1 gives index 2. The later entry is read first here, which must
    // not disturb the earlier one.
    EXPECT_EQ(ipc.client->OnGetPtzPlan(&plan, 1, "monday", planId), 0);
    EXPECT_EQ(plan.index, 2);
    EXPECT_EQ(plan.start_time, 600);
    EXPECT_EQ(plan.action_type, 8);
    EXPECT_EQ(plan.action_id, 55);
    EXPECT_EQ(ipc.client->OnGetPtzPlan(&plan, 0, "monday", planId), 0);
    EXPECT_EQ(plan.index, 1);
    EXPECT_EQ(plan.action_id, 4);
    // Two entries have the places 0 and 1; place 2 is past the end and gives -1.
    EXPECT_EQ(ipc.client->OnGetPtzPlan(&plan, 2, "monday", planId), -1);
    EXPECT_EQ(ipc.client->OnGetPtzPlan(nullptr, 0, "monday", planId), -1);
    EXPECT_EQ(ipc.client->OnGetPtzPlan(&plan, 0, nullptr, planId), -1);
}

// A plan entry's index is the number in its instance's name, whatever its place in the day's
// list: names out of order, one without a number, one past the int range, a channel's day;
// each entry is read from its own instance and none is lost.
TEST(IpcPtzReplies, PlanIndexIsTheNumberOfItsInstanceName) {
    struct Row {
        const char* day;
        const char* name;
        int start;
        int index;
    };
    // The expected index is -1 without a number and INT32_MAX for a number too large, while a real
    // 0 stays 0. For a channel's day the number at the end counts: "chn2_monday_3" gives 3, not
    // the 2 of the channel. Each start time is used once, so an entry read from the wrong instance
    // is noticed.
    const Row rows[] = {
        {"monday", "monday_4", 60, 4},
        {"monday", "monday_1", 120, 1},
        {"monday", "monday_", 180, -1},
        {"monday", "monday_am", 240, -1},
        {"monday", "monday_99999999999", 300, INT32_MAX},
        {"monday", "monday_0", 360, 0},
        {"monday", "monday_12", 420, 12},
        {"chn2_monday", "chn2_monday_3", 480, 3},
        {"chn2_monday", "chn2_monday_1", 540, 1},
    };
    std::string monday;
    std::string channel;
    for (const Row& row : rows) {
        // The rows are sorted into one JSON text per day. Inside this loop the name `list` means
        // that text and hides the helper function above.
        std::string& list = std::strcmp(row.day, "monday") == 0 ? monday : channel;
        list += std::string(list.empty() ? "" : ",") + "{\"" + row.name + "\":{\"start_time\":\"" +
                std::to_string(row.start) + "\",\"end_time\":\"1000\",\"action_type\":\"tour\"}}";
    }
    IpcClient ipc;
    const int id = fileGetReply(ipc, "ptz_plan", "monday chn2_monday",
                                "\"monday\":[" + monday + "],\"chn2_monday\":[" + channel + "]");
    // Seven rows belong to the plain day and two to the channel's day. The counts show that
    // entries without a number, or with one out of range, are kept as instances of their own.
    EXPECT_EQ(ipc.client->GetInstanceCount("start_time", "monday", id, "ptz_plan"), 7);
    EXPECT_EQ(ipc.client->GetInstanceCount("start_time", "chn2_monday", id, "ptz_plan"), 2);
    int place = 0;
    const char* day = "";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The place counts on while the day stays the same and restarts at 0 when it changes: 0 to
        // 6 for the plain day, then 0 and 1. This works because rows of the same day stand
        // together in the table.
        place = std::strcmp(day, row.day) == 0 ? place + 1 : 0;
        day = row.day;
        KXWPTZPLAN_s plan{};
        // Since -1 is a valid answer here, the start value is a different one, so an index that
        // was not written can be told apart.
        plan.index = -5;
        EXPECT_EQ(ipc.client->OnGetPtzPlan(&plan, place, row.day, id), 0);
        EXPECT_EQ(plan.index, row.index);
        EXPECT_EQ(plan.start_time, row.start);
        EXPECT_EQ(plan.action_type, 3);
    }
}

// The plans read from a day go back in a plan change as that day's list in the order of their
// indexes, each entry with its own values: the one without a number first, the one past the
// int range last.
TEST(IpcPtzReplies, PlansReadGoBackInTheOrderOfTheirIndexes) {
    IpcClient ipc;
    // The names carry 9, 2, no number and a number past the int range, so the order of the reply
    // differs from the order of the indexes.
    const int id = fileGetReply(
        ipc, "ptz_plan", "tuesday",
        R"("tuesday":[{"tuesday_9":{"start_time":"60","end_time":"120","action_type":"preset",
            "action_id":"7"}},
        {"tuesday_2":{"start_time":"180","end_time":"240","action_type":"reboot"}},
        {"tuesday_x":{"start_time":"300","end_time":"360","action_type":"auto_scan"}},
        {"tuesday_99999999999":{"start_time":"420","end_time":"480","action_type":"tour",
            "action_id":"2"}}])");
    // The zeroed records matter for the request below: the two entries without an "action_id" are
    // expected to send "0".
    KXWPTZPLAN_s plans[4] = {};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ipc.client->OnGetPtzPlan(&plans[i], i, "tuesday", id), 0);
        // The reader gets the day as a name, while the change request goes by this mask; with 4
        // the plans land under "tuesday".
        plans[i].day_mask = 4;
    }
    EXPECT_EQ(plans[0].index, 9);
    EXPECT_EQ(plans[1].index, 2);
    EXPECT_EQ(plans[2].index, -1);
    EXPECT_EQ(plans[3].index, INT32_MAX);
    // Sorted by index the plans are -1, 2, 9 and INT32_MAX, so their start times go out as 300,
    // 180, 60 and 420, although the array passed in holds 60, 180, 300 and 420.
    const int set = ipc.client->SetPtzPlan(plans, 4, &ipc.queue, KXWDirectRoute());
    ASSERT_GE(set, 0);
    // Builds the text of the request from its id, so it can be compared directly. Instance names
    // are not sent: the entries are plain objects whose order alone carries the sequence.
    const std::string text = IpcClient::build(ipc.client->GetComm(), set);
    EXPECT_TRUE(commtest::sameJson(text, R"({"method":"do","ptz_plan":{"set_plan_config":{
        "tuesday":[
            {"start_time":"300","end_time":"360","action_type":"auto_scan","action_id":"0"},
            {"start_time":"180","end_time":"240","action_type":"reboot","action_id":"0"},
            {"start_time":"60","end_time":"120","action_type":"preset","action_id":"7"},
            {"start_time":"420","end_time":"480","action_type":"tour","action_id":"2"}]}}})"))
        << text;
}

// ---- bounds: every reader given texts and lists past what its record holds; guard bytes on
// both sides of each record stay untouched ----

using namespace guardtest;

// One reader under test: `members` makes the reply for a given excess, and `read` sets up guarded
// records, calls the reader and checks the guards.
struct BoundsRow {
    const char* name;
    const char* module;
    const char* descriptor;
    // The module's members with texts and lists `n` past what their field holds.
    std::function<std::string(int n)> members;
    std::function<void(IpcClient&, int id)> read;
};

// Results of the readers are mostly ignored here, because some replies lack required values on
// purpose. What counts is that nothing outside a record is written and that texts stay terminated.
TEST(IpcPtzReplies, OversizedRepliesStayInTheirRecords) {
    const BoundsRow rows[] = {
        {"PTZ capability", "ptz", "capability",
         [](int n) {
             // Both the number of elements and the length of each number grow with `n`, so a
             // reader has to bound the list and the text it converts.
             const std::string texts = list(3 + n, [n](int) { return q(t(31 + n, '1')); });
             return std::string(R"("capability":{"position_pan_range":)") + texts +
                    R"(,"position_tilt_range":)" + texts + R"(,"speed_pan_max":)" +
                    q(t(31 + n, '2')) + R"(,"park_supported":"1","park_support_mode_list":)" +
                    list(20 + n, [](int i) { return std::to_string(i % 8); }) +
                    R"(,"plan_supported":"1","plan_support_type_list":)" +
                    list(12 + n, [](int i) { return std::to_string(i % 12); }) +
                    R"(,"extend_zoom_method":)" +
                    list(4 + n, [](int i) { return q(i % 2 == 0 ? "smooth" : "direct"); }) + "}";
         },
         [](IpcClient& c, int id) {
             // The record lies between two runs of guard bytes, which expectIntact compares after
             // the read.
             auto g = guarded<KXWPTZCapability_s>();
             c.client->OnGetPtzCapability(&g->record, id, -1, 0);
             expectIntact(*g);
             // Both words occur several times in the list, and the combined value has to stay 3.
             EXPECT_EQ(g->record.extend_zoom_method, 3);
         }},
        {"motor capability", "motor", "capability",
         [](int n) {
             return R"("capability":{"overlap_width_percent":)" + q(t(31 + n, '3')) +
                    R"(,"distortion_correction_k1":)" + q(t(31 + n, '4')) + "}";
         },
         [](IpcClient& c, int id) {
             auto g = guarded<KXWMotorCapability_s>();
             c.client->OnGetMotorCapability(id, &g->record, -1, 0);
             expectIntact(*g);
         }},
        {"PTZ position texts", "ptz", "status",
         [](int n) {
             return R"("status":{"position_pan":)" + q(t(16 + n, '5')) + R"(,"position_tilt":)" +
                    q(t(16 + n, '6')) + R"(,"position_zoom":)" + q(t(16 + n, '7')) + "}";
         },
         [](IpcClient& c, int id) {
             // Each text has its own guards, so an overrun is caught beside the buffer that caused
             // it and not hidden in a neighbouring one.
             auto pan = guarded<char[KXWIPC_PTZ_POSITION_TEXT_SIZE]>();
             auto tilt = guarded<char[KXWIPC_PTZ_POSITION_TEXT_SIZE]>();
             auto zoom = guarded<char[KXWIPC_PTZ_POSITION_TEXT_SIZE]>();
             c.client->OnGetPtzStatus(id, 1, pan->record, tilt->record, zoom->record);
             expectIntact(*pan);
             expectIntact(*tilt);
             expectIntact(*zoom);
             // A text as long as the buffer or longer has to be cut so that its end mark still
             // fits.
             expectTerminated(zoom->record);
         }},
        {"presets", "preset", "preset",
         [](int n) {
             return R"("preset":{"id":)" + numbers(4 + n) + R"(,"name":)" +
                    list(4 + n, [n](int) { return q(t(128 + n, 'p')); }) + R"(,"position_pan":)" +
                    list(4 + n, [n](int) { return q(t(31 + n, '8')); }) + "}";
         },
         [](IpcClient& c, int id) {
             auto g = guarded<KXWPresetInfo_s[4]>();
             auto count = guarded<int32_t>();
             c.client->OnGetPreset(id, g->record, 4, &count->record);
             expectIntact(*g);
             expectIntact(*count);
             // Even at an excess of 0 four entries are sent, so the count is 4 in every run and
             // must not grow with the reply.
             EXPECT_EQ(count->record, 4);
             // The last record is checked because a name running over its end would leave the
             // array.
             expectTerminated(g->record[3].name);
         }},
        {"new preset", "preset", "id name",
         [](int n) { return R"("id":"5","name":)" + q(t(128 + n, 'g')); },
         [](IpcClient& c, int id) {
             auto name = guarded<char[KXWIPC_PRESET_NAME_SIZE]>();
             int32_t presetId = 0;
             c.client->OnSetPreset(id, &presetId, name->record);
             expectIntact(*name);
             expectTerminated(name->record);
         }},
        {"tour table and tours", "tour", "table tour_2",
         [](int n) {
             return R"("tour":[{"tour_2":{"name":)" + q(t(16 + n, 'r')) +
                    R"(}}],"tour_2":{"name":)" + q(t(256 + n, 'r')) + R"(,"spot_id":)" +
                    numbers(32 + n) + R"(,"spot_speed_pan":)" +
                    list(32 + n, [n](int) { return q(t(32 + n, '9')); }) + "}";
         },
         [](IpcClient& c, int id) {
             TourList tours;
             // The table reader fills a list with tours of its own, which have no guards. The tour
             // section is therefore read a second way, into a guarded record put in a list by
             // hand.
             c.client->OnGetTourTable(&tours.list, id);
             auto* tour = new Guarded<KXWPTZTourInfo_s>{};
             // Clearing the whole block also wipes the guard bytes, so both runs are written again
             // afterwards. The order matters: filling them first would leave zeros that fail the
             // check.
             std::memset(tour, 0, sizeof(*tour));
             std::memset(tour->before, kGuard, kGuardSize);
             std::memset(tour->after, kGuard, kGuardSize);
             tour->record.id = 2;
             KXArrayList<KXWPTZTourInfo_s> one;
             // The list gets a pointer into the middle of the guarded block, which must not be
             // deleted on its own.
             one.Add(&tour->record);
             c.client->OnGetTour(&one, 1, id);
             // Lets go of the record without deleting it. The block around it is still checked
             // below and is released by the delete at the end.
             one.Free(false);
             expectIntact(*tour);
             // A count above the array size would send later users of the record past the spot
             // arrays.
             EXPECT_LE(tour->record.spot_count, KXW_PTZ_TOUR_SPOTS);
             expectTerminated(tour->record.name);
             delete tour;
         }},
        {"readers of numbers", "ptz", "park_config",
         // Numbers only, more of them than any record field: every int reader once.
         [](int n) {
             // Eleven nines are already more than a 32-bit int can hold, so the conversion is
             // tried out of range from the first run on.
             return R"("park_config":{"enabled":"on","park_time":)" + q(t(11 + n, '9')) +
                    R"(,"action_mode":"tour","action_id":"3"})";
         },
         [](IpcClient& c, int id) {
             auto park = guarded<KXWParkConfig_s>();
             c.client->OnGetParkConfig(1, &park->record, id);
             expectIntact(*park);
             // The reply has neither a motor nor a tour section, so the readers from here on meet
             // missing values, three of them also a null route. They have to leave the guards
             // alone in that case too.
             auto status = guarded<KXWMotorStatus_s>();
             c.client->OnGetMotorStatus(id, &status->record, nullptr);
             expectIntact(*status);
             auto scan = guarded<KXWScanTour_s>();
             c.client->OnGetScanTour(&scan->record, id, nullptr);
             expectIntact(*scan);
             auto mode = guarded<KXWTourMode_s>();
             c.client->OnGetTourInfo(&mode->record, id, nullptr);
             expectIntact(*mode);
             TourList tours;
             auto* tour = new KXWPTZTourInfo_s{};
             tour->id = 1;
             tours.list.Add(tour);
             c.client->OnGetTourStatus(&tours.list, id);
             // With no status in the reply the tour keeps its initial 0.
             EXPECT_EQ(tour->status, 0);
         }},
        {"PTZ plans", "ptz_plan", "sunday",
         [](int n) {
             return R"("sunday":)" + list(10 + n, [](int i) {
                        return R"({"sunday_)" + std::to_string(i) +
                               R"(":{"start_time":"0","end_time":"60","action_type":"tour"}})";
                    });
         },
         [](IpcClient& c, int id) {
             auto g = guarded<KXWPTZPLAN_s>();
             // Twenty places are asked for at each size. With 10 or 11 entries the later calls go
             // past the end of the list; with 210 they all find an entry. The same record is
             // written over each time.
             for (int i = 0; i < 20; ++i) {
                 c.client->OnGetPtzPlan(&g->record, i, "sunday", id);
             }
             expectIntact(*g);
         }},
    };
    for (const BoundsRow& row : rows) {
        // 0 is the base size of each reply, 1 goes just past it, and 200 is far beyond.
        for (int n : {0, 1, 200}) {
            SCOPED_TRACE(std::string(row.name) + " +" + std::to_string(n));
            // A new client for each run keeps replies of earlier runs out of the read.
            IpcClient ipc;
            const int id = fileGetReply(ipc, row.module, row.descriptor, row.members(n));
            row.read(ipc, id);
        }
    }
}

// Every section and key the readers and builders of this area name is declared by the device
// schema, on the generic sections and on channel 3's own ones.
TEST(IpcPtzReplies, EveryPathResolves) {
    struct Path {
        const char* module;
        const char* section;
        std::vector<const char*> keys;
    };
    // The key lists used by several sections are kept once, so the plain section and the one of
    // channel 3 are checked against the same names.
    const std::vector<const char*> motorCapability = {"x_coord_min",
                                                      "x_coord_max",
                                                      "y_coord_min",
                                                      "y_coord_max",
                                                      "x_max_speed",
                                                      "y_max_speed",
                                                      "simultaneous",
                                                      "preset",
                                                      "calibrate",
                                                      "scan_tour",
                                                      "multipoint_tour",
                                                      "panorama",
                                                      "picture_number",
                                                      "overlap_width_percent",
                                                      "panorama_x_coord_start",
                                                      "panorama_x_coord_end",
                                                      "distortion_correction_k1",
                                                      "distortion_correction_k2"};
    const std::vector<const char*> tour = {
        "name",           "recurring_times", "recurring_duration", "spot_id",
        "spot_stay_time", "spot_speed_pan",  "spot_speed_tilt"};
    const std::vector<const char*> plan = {"start_time", "end_time", "action_type", "action_id"};
    const std::vector<const char*> park = {"enabled", "park_time", "action_mode", "action_id"};
    const std::vector<const char*> scan = {"x_coord_start", "x_coord_end", "start_time",
                                           "end_time"};
    const std::vector<Path> paths = {
        {"motor", "capability", motorCapability},
        {"motor", "chn3_capability", motorCapability},
        {"motor", "status", {"x_coord", "y_coord", "x_speed", "y_speed"}},
        {"motor", "chn3_status", {"x_coord", "y_coord", "x_speed", "y_speed"}},
        {"ptz", "status", {"position_pan", "position_tilt", "position_zoom"}},
        {"ptz", "park_config", park},
        {"ptz", "chn3_park_config", park},
        {"ptz",
         "absolute_move",
         {"channel", "position_pan", "position_tilt", "position_zoom", "speed_pan", "speed_tilt",
          "speed_zoom"}},
        {"ptz",
         "relative_move",
         {"channel", "translation_pan", "translation_tilt", "translation_zoom", "speed_pan",
          "speed_tilt", "speed_zoom"}},
        {"ptz",
         "continuous_move",
         {"channel", "velocity_pan", "velocity_tilt", "velocity_zoom", "timeout"}},
        {"ptz", "stop", {"channel", "pan", "tilt", "zoom"}},
        {"ptz", "set_home_position", {"channel", "type"}},
        {"ptz", "manual_cali", {"channel"}},
        {"ptz", "zoom_switch", {"zoom_multiple", "channel"}},
        {"panorama_closeup", "absolute_move", {"channel", "position_x", "position_y"}},
        {"preset",
         "preset",
         {"id", "name", "read_only", "position_pan", "position_tilt", "position_zoom", "channel"}},
        {"preset", "set_preset", {"channel", "id", "name", "save_ptz"}},
        {"preset", "remove_preset", {"channel", "id"}},
        {"preset", "set_preset_index", {"id", "index"}},
        {"preset", "preset_config", {"image_freeze_enabled", "speed"}},
        {"preset", "chn3_preset_config", {"image_freeze_enabled", "speed"}},
        {"tour", "tour", {"name"}},
        {"tour", "chn3_tour", {"name"}},
        {"tour", "tour_info", {"enabled", "tour_type"}},
        {"tour", "chn3_tour_info", {"enabled", "tour_type"}},
        {"tour", "scan_tour", scan},
        {"tour", "chn3_scan_tour", scan},
        {"ptz_plan",
         "set_plan_config",
         {"sunday", "monday", "saturday", "chn3_sunday", "chn3_wednesday"}},
    };
    IpcClient ipc;
    // The schema is borrowed from the client's communication object, so the client has to live as
    // long as the lookups below.
    const CommConfig* schema = ipc.client->GetComm()->GetCommConfig();
    ASSERT_NE(schema, nullptr);
    // An ASSERT in here returns from the lambda only: a missing module or section is reported and
    // the next path is still checked.
    auto check = [&](const char* module, const char* section,
                     const std::vector<const char*>& keys) {
        SCOPED_TRACE(std::string(module) + " " + section);
        // The lookup goes from the outside in: the module's number is needed to find the section,
        // and both are needed to find a key. A negative number means that the name is not
        // declared.
        const int comm = schema->FindCommSilently(module);
        ASSERT_GE(comm, 0);
        const int group = schema->FindGroup(section, comm);
        ASSERT_GE(group, 0);
        for (const char* key : keys) {
            // A key that is missing does not end the loop, so one run lists them all.
            EXPECT_GE(schema->FindSubkey(key, group, comm), 0) << key;
        }
    };
    for (const Path& path : paths) {
        check(path.module, path.section, path.keys);
    }
    // Each tour number needs three sections: the plain tour, the tour of channel 3, and the bare
    // number under which the status is read.
    for (int n = 1; n <= 8; ++n) {
        const std::string plain = "tour_" + std::to_string(n);
        const std::string chn3 = "chn3_" + plain;
        check("tour", plain.c_str(), tour);
        check("tour", chn3.c_str(), tour);
        check("tour", std::to_string(n).c_str(), {"status"});
    }
    // The plan sections are checked for each day of the week, plain and for channel 3, as the
    // day's name is itself the name of the section.
    for (const char* day :
         {"sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"}) {
        check("ptz_plan", day, plan);
        check("ptz_plan", ("chn3_" + std::string(day)).c_str(), plan);
    }
    // Top-level keys: the bare calibration and the new preset's id and name.
    EXPECT_GE(schema->FindKey("manual_cali", schema->FindCommSilently("ptz")), 0);
    EXPECT_GE(schema->FindKey("id", schema->FindCommSilently("preset")), 0);
    EXPECT_GE(schema->FindKey("name", schema->FindCommSilently("preset")), 0);
}

}  // namespace
