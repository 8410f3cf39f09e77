/*
 * Exercises the detection readers of KXWCOMMHLIPC with GoogleTest: a case files a hand-written
 * JSON reply, passes the returned comm id to the OnGet readers, and checks both their results and
 * the values they store. Fetching a value takes it out of the filed reply, so the order of calls
 * inside a case matters, and a new IpcClient is made where a full reply is needed again. One table
 * of smart detection types drives the shared cases and also feeds the bounds cases, which read
 * oversized replies into guarded records. The last case files no reply and looks names up in the
 * device schema.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "comm/device/guarded_record.h"
#include "comm/device/ipc_fixture.h"
#include "comm/device/kxwcommhlipc.h"

namespace {

using ipctest::channelRoute;
using ipctest::IpcClient;

// Sends a get of `descriptor` in `module` and files the reply whose module object holds
// `members`, as the executor would; the comm id to read.
int filed(IpcClient& ipc, const char* module, const std::string& descriptor,
          const std::string& members) {
    // The request has to exist before the reply does: its id ties the reply to the section names
    // in `descriptor`, which are separated by spaces, and to this client's queue.
    const int id =
        ipc.client->SendRequest(KXWIPC_KIND_GET, descriptor.c_str(), 5000, module, &ipc.queue, -1,
                                KXWDirectRoute(), nullptr, nullptr, 0, nullptr, 0, nullptr);
    // EXPECT is used because the function returns an int, and GoogleTest's ASSERT macros work only
    // in functions returning void. A failed send is therefore reported and the code goes on with
    // the negative id.
    EXPECT_GE(id, 0) << descriptor;
    // The raw string ends with the quote that opens the module name. For module "cover" and
    // members "a":1 the text becomes {"error_code":0,"cover":{"a":1}}, so `members` must carry its
    // own quotes and inner commas but no outer braces.
    const std::string json = std::string(R"({"error_code":0,")") + module + "\":{" + members + "}}";
    EXPECT_EQ(ipc.reply(id, json), 0) << json;
    return id;
}

using ipctest::q;

// A list section of `count` instances, each with the members `make(i)`.
std::string instances(const std::string& section, int count,
                      const std::function<std::string(int)>& make) {
    // Builds a JSON array in which each instance is an object with one numbered key. Section
    // "region_info" with count 2 gives
    // "region_info":[{"region_info_1":{...}},{"region_info_2":{...}}]. A count of 0 gives an empty
    // array.
    std::string list = "\"" + section + "\":[";
    for (int i = 0; i < count; ++i) {
        // Names count from 1 while `make` gets the index from 0. The parentheses keep the
        // conditional apart from the addition, and the std::string makes joining the literals a
        // string operation rather than pointer arithmetic.
        list += (i > 0 ? "," : "") + std::string("{\"") + section + "_" + std::to_string(i + 1) +
                "\":{" + make(i) + "}}";
    }
    return list + "]";
}

// A region's id and its eight corners (a tripwire's ends are its first four).
std::string corners(int i) {
    // The text has no leading or trailing comma, so a caller can append further keys that start
    // with one. The id is the index plus 1, matching the number in the instance's name.
    std::string members = R"("id":)" + std::to_string(i + 1);
    for (int k = 1; k <= 4; ++k) {
        // Each coordinate encodes its corner and its instance, so a mix-up shows in the value. For
        // i = 1 and k = 3 the pair is pt3_x = 301 and pt3_y = 3001; for i = 0 and k = 4 it is 400
        // and 4000.
        members += ",\"pt" + std::to_string(k) + "_x\":" + std::to_string(100 * k + i) + ",\"pt" +
                   std::to_string(k) + "_y\":" + std::to_string(1000 * k + i);
    }
    return members;
}

// ---- motion, tamper and target tracking ----

// The motion section a reader names for a channel and keep flag.
TEST(IpcDetectionReplies, MotionSectionsFollowTheChannel) {
    struct Row {
        int channel;
        int keep;
        int32_t sensitivity;
    };
    // The expected sensitivity tells which section was read: the generic one says "medium", which
    // is 1, and channel 3's own says "high", which is 2. Channel 3 falls back to the generic
    // section once the keep flag is set, and channels 1 and -1 use the generic one without it.
    const Row rows[] = {{1, 0, 1}, {-1, 0, 1}, {3, 0, 2}, {3, 1, 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.channel) + " keep " + std::to_string(row.keep));
        // Made anew for each row, since the reader takes the values it finds and the next row
        // needs both sections complete.
        IpcClient ipc;
        const int id =
            filed(ipc, "motion_detection", "motion_det chn3_motion_det",
                  R"("motion_det":{"enabled":"on","sensitivity":"medium","digital_sensitivity":40,
                     "people_enabled":"on","vehicle_enabled":"off"},
                     "chn3_motion_det":{"enabled":"off","sensitivity":"high"})");
        // A preset of -7 can be neither a switch nor a sensitivity level, so a member the reader
        // leaves alone is told apart from one it sets to 0.
        KXWMotionDetInfo_s info{-7, -7, -7, -7, -7};
        EXPECT_EQ(ipc.client->OnGetMotionDetection(id, &info, row.channel, row.keep), 0);
        EXPECT_EQ(info.sensitivity, row.sensitivity);
        if (row.sensitivity == 1) {
            EXPECT_EQ(info.enabled, 1);
            EXPECT_EQ(info.digital_sensitivity, 40);
            EXPECT_EQ(info.people_enabled, 1);
            EXPECT_EQ(info.vehicle_enabled, 0);
        } else {
            // Keys the channel's section lacks keep the caller's values.
            EXPECT_EQ(info.enabled, 0);
            // The channel's section has no "digital_sensitivity", so the preset survives and the
            // call still returns 0: a missing optional key is no failure, and the generic
            // section's 40 is not used in its place.
            EXPECT_EQ(info.digital_sensitivity, -7);
        }
        EXPECT_EQ(ipc.client->OnGetMotionDetection(id, nullptr, row.channel, row.keep), -1);
    }
}

// Regions are counted by "height" and read by index; no list gives 0.
TEST(IpcDetectionReplies, MotionRegionsAndConfiguration) {
    IpcClient ipc;
    // Instance 0 gets x 10 and instance 1 gets x 11, while the other three values are the same in
    // both. Only the x value can show which instance an index picked.
    const int id = filed(ipc, "motion_detection", "motion_det region_info motion_notif_list",
                         R"("motion_det":{"enabled":"on","sensitivity":"low"},)" +
                             instances("region_info", 2,
                                       [](int i) {
                                           return R"("x_coor":)" + std::to_string(10 + i) +
                                                  R"(,"y_coor":20,"width":300,"height":400)";
                                       }) +
                             R"(,"motion_notif_list":{"client_enabled":"on","app_enabled":"off",
               "msg_push_enabled":"on","light_alarm_enabled":"on"})");
    int32_t count = -1;
    // Counting does not use the heights up: the next call still finds a height of 400 in the
    // second instance. This has to run before OnGetMotionRegion, which does take them and would
    // lower the count.
    EXPECT_EQ(ipc.client->OnGetMotionRegionCount(id, &count, nullptr), 0);
    EXPECT_EQ(count, 2);
    int32_t region[4] = {};
    // Index 1 is the second instance, so the four ints arrive as x 11, y 20, width 300 and height
    // 400.
    EXPECT_EQ(ipc.client->OnGetMotionRegion(id, 1, region, nullptr), 0);
    EXPECT_EQ(region[0], 11);
    EXPECT_EQ(region[1], 20);
    EXPECT_EQ(region[2], 300);
    EXPECT_EQ(region[3], 400);
    EXPECT_EQ(ipc.client->OnGetMotionRegion(id, 1, nullptr, nullptr), -1);
    EXPECT_EQ(ipc.client->OnGetMotionRegionCount(id, nullptr, nullptr), -1);

    int32_t enabled = -1, sensitivity = -1, regions = -1, client = -1, app = -1, push = -1;
    // The sound switch is absent from the reply and the light switch is present. With both preset
    // to -5, the checks below show that the first keeps the caller's value and the second is
    // overwritten, without the missing one failing the call.
    int32_t sound = -5, light = -5;
    EXPECT_EQ(ipc.client->OnGetMotionDetectionConfig(id, &enabled, &sensitivity, &regions, &client,
                                                     &app, &push, &sound, &light, 1),
              0);
    EXPECT_EQ(enabled, 1);
    // The motion levels run "low" 0, "medium" 1 and "high" 2, so 0 here is a value that was read
    // and differs from the preset -1.
    EXPECT_EQ(sensitivity, 0);
    // Instance 1's values were taken above: one instance still carries its height.
    EXPECT_EQ(regions, 1);
    EXPECT_EQ(client, 1);
    EXPECT_EQ(app, 0);
    EXPECT_EQ(push, 1);
    EXPECT_EQ(sound, -5);
    EXPECT_EQ(light, 1);
    EXPECT_EQ(ipc.client->OnGetMotionDetectionConfig(id, &enabled, &sensitivity, &regions, &client,
                                                     &app, nullptr, &sound, &light, 1),
              -1);

    IpcClient empty;
    const int none = filed(empty, "motion_detection", "motion_det", R"("motion_det":{})");
    // Set to a value other than 0 so that the check proves the reader writes the count itself when
    // there is no list.
    count = 9;
    EXPECT_EQ(empty.client->OnGetMotionRegionCount(none, &count, nullptr), 0);
    EXPECT_EQ(count, 0);
    // Without a push pointer the result is 0 even when nothing was found.
    EXPECT_EQ(empty.client->OnGetMotionNotifList(none, &client, nullptr, nullptr, nullptr, nullptr,
                                                 nullptr),
              0);
    // With a push pointer the missing "msg_push_enabled" decides the result, so the same empty
    // reply that gave 0 just above now gives -1.
    EXPECT_EQ(empty.client->OnGetMotionNotifList(none, nullptr, nullptr, &push, nullptr, nullptr,
                                                 nullptr),
              -1);
}

// The tamper readers name their channel's sections and read only what they are asked for.
TEST(IpcDetectionReplies, TamperReadsOnlyWhatIsAsked) {
    IpcClient ipc;
    const int id = filed(ipc, "tamper_detection", "chn2_tamper_det chn2_tamper_notif_list",
                         R"("chn2_tamper_det":{"enabled":"on","sensitivity":"high",
                            "digital_sensitivity":77},
                            "chn2_tamper_notif_list":{"msg_push_enabled":"on",
                            "sound_alarm_enabled":"on","light_alarm_enabled":"off"})");
    const KXWIPCRoute_s channel2 = channelRoute(2, 0);
    int32_t enabled = -1, sensitivity = -1, digital = -1;
    // The null pointer has to be refused before anything is taken. Otherwise the complete call
    // that follows would find "enabled" and "sensitivity" gone and could not return 0.
    EXPECT_EQ(ipc.client->OnGetTamperDetection(id, &enabled, &sensitivity, nullptr, &channel2), -1);
    EXPECT_EQ(ipc.client->OnGetTamperDetection(id, &enabled, &sensitivity, &digital, &channel2), 0);
    EXPECT_EQ(enabled, 1);
    EXPECT_EQ(sensitivity, 2);
    EXPECT_EQ(digital, 77);
    int32_t push = -1, sound = -1, light = -1;
    // Asking for the push switch alone succeeds, since null sound and light pointers are skipped
    // and their values stay in the reply for the next call.
    EXPECT_EQ(ipc.client->OnGetTamperNotifList(id, &push, nullptr, nullptr, &channel2), 0);
    EXPECT_EQ(push, 1);
    // The sound and light switches were left in the reply; the push switch was taken.
    EXPECT_EQ(ipc.client->OnGetTamperNotifList(id, &push, &sound, &light, &channel2), -1);
    EXPECT_EQ(sound, 1);
    EXPECT_EQ(light, 0);
    EXPECT_EQ(ipc.client->OnGetTamperNotifList(id, nullptr, &sound, &light, &channel2), -1);
}

// Target tracking: the "enabled" read's result; a null switch is refused.
TEST(IpcDetectionReplies, TargetTracking) {
    IpcClient ipc;
    const int id = filed(ipc, "target_track", "target_track_info",
                         R"("target_track_info":{"enabled":"on","people_enabled":"off",
                            "sound_enabled":"on"})");
    int32_t enabled = -1, people = -1, vehicle = -1, sound = -1;
    // The null `enabled` pointer is refused before the reply is touched, which is why the next
    // call can still read every switch the reply holds.
    EXPECT_EQ(ipc.client->OnGetTargetTrackInfo(nullptr, &people, &vehicle, &sound, id, nullptr),
              -1);
    EXPECT_EQ(ipc.client->OnGetTargetTrackInfo(&enabled, &people, &vehicle, &sound, id, nullptr),
              0);
    EXPECT_EQ(enabled, 1);
    EXPECT_EQ(people, 0);
    // "vehicle_enabled" is not in the reply, so the preset stays and the result is still 0.
    EXPECT_EQ(vehicle, -1);
    EXPECT_EQ(sound, 1);
    // "enabled" was taken by the call before, so the read fails even though the three null
    // pointers are acceptable.
    EXPECT_EQ(ipc.client->OnGetTargetTrackInfo(&enabled, nullptr, nullptr, nullptr, id, nullptr),
              -1);
}

// ---- smart detections: one row per type ----

using Switch = std::function<int(KXWCOMMHLIPC&, int, int32_t*, int32_t*, const KXWIPCRoute_s*)>;
using Notify =
    std::function<int(KXWCOMMHLIPC&, int, int32_t*, int32_t*, int32_t*, const KXWIPCRoute_s*)>;
using Regions =
    std::function<int(KXWCOMMHLIPC&, int, KXWDetectionRegion_s*, int32_t*, const KXWIPCRoute_s*)>;

// Ties one detection type to its module and its readers, so that a test can loop over the types.
// The readers differ in signature and are wrapped in the common shapes above; a null entry becomes
// an empty std::function, which tests as false.
struct TypeRow {
    // The same number selects the type in the schedule and sound alarm readers, for example 17 for
    // face detection. Some tests also compare it to single out a type that behaves differently, so
    // renumbering a row would change what they check.
    int code;
    const char* module;
    // The detection section's second key, or null.
    const char* valueKey;
    // Takes a value pointer for every type, even one whose reader has none. In that case the
    // pointer is ignored and the caller's preset remains.
    Switch detection;
    Notify notify;
    Regions regions;  // null: the type has no region reader
};

// Adapts a reader that has only the enabled switch to the shared signature by dropping the second
// pointer. The macro pastes the type into the method name, so SWITCH(People) calls
// OnGetPeopleDetection.
#define SWITCH(Type)                                                            \
    [](KXWCOMMHLIPC& c, int id, int32_t* e, int32_t*, const KXWIPCRoute_s* r) { \
        return c.OnGet##Type##Detection(id, e, r);                              \
    }
// For readers that also give a number. The row's `valueKey` must name the key that the number
// comes from, since the tests build the reply from it.
#define SWITCH_VALUE(Type)                                                        \
    [](KXWCOMMHLIPC& c, int id, int32_t* e, int32_t* v, const KXWIPCRoute_s* r) { \
        return c.OnGet##Type##Detection(id, e, v, r);                             \
    }
// The pointers go on in the order push, sound, light, and the tests rely on that order when they
// pass a null for one of them.
#define NOTIFY(Type)                                                                          \
    [](KXWCOMMHLIPC& c, int id, int32_t* p, int32_t* s, int32_t* l, const KXWIPCRoute_s* r) { \
        return c.OnGet##Type##NotifyList(id, p, s, l, r);                                     \
    }
// Fits only readers that fill KXWDetectionRegion_s. Line crossing fills KXWDetectionLine_s
// instead, so its row carries a null and a test of its own covers the tripwires.
#define REGIONS(Type)                                                                          \
    [](KXWCOMMHLIPC& c, int id, KXWDetectionRegion_s* g, int32_t* n, const KXWIPCRoute_s* r) { \
        return c.OnGet##Type##Regions(id, g, n, r);                                            \
    }

const std::vector<TypeRow>& typeRows() {
    // Built once on the first call and kept until the program ends, so references to its rows stay
    // valid in all the loops that use them.
    static const std::vector<TypeRow> rows = {
        {2, "intrusion_detection", nullptr, SWITCH(Intrusion), NOTIFY(Intrusion),
         REGIONS(Intrusion)},
        {3, "people_detection", nullptr, SWITCH(People), NOTIFY(People), REGIONS(People)},
        {4, "linecrossing_detection", nullptr, SWITCH(LineCrossing), NOTIFY(LineCrossing), nullptr},
        {5, "regionentrance_detection", nullptr, SWITCH(RegionEntrance), NOTIFY(RegionEntrance),
         REGIONS(RegionEntrance)},
        {6, "regionexiting_detection", nullptr, SWITCH(RegionExiting), NOTIFY(RegionExiting),
         REGIONS(RegionExiting)},
        {7, "loitering_detection", nullptr, SWITCH(Loitering), NOTIFY(Loitering),
         REGIONS(Loitering)},
        {8, "gathering_detection", nullptr, SWITCH(Gathering), NOTIFY(Gathering),
         REGIONS(Gathering)},
        {9, "fastmoving_detection", nullptr, SWITCH(FastMoving), NOTIFY(FastMoving),
         REGIONS(FastMoving)},
        {10, "parking_detection", nullptr, SWITCH(Parking), NOTIFY(Parking), REGIONS(Parking)},
        {11, "unattendedbaggage_detection", nullptr, SWITCH(UnattendedBaggage),
         NOTIFY(UnattendedBaggage), REGIONS(UnattendedBaggage)},
        {12, "objectremove_detection", nullptr, SWITCH(ObjectRemove), NOTIFY(ObjectRemove),
         REGIONS(ObjectRemove)},
        {13, "abandonandtaken_detection", nullptr, SWITCH(AbandonAndTaken), NOTIFY(AbandonAndTaken),
         REGIONS(AbandonAndTaken)},
        {14, "defocus_detection", "sensitivity", SWITCH_VALUE(Defocus), NOTIFY(Defocus), nullptr},
        {15, "scenechange_detection", "sensitivity", SWITCH_VALUE(SceneChange), NOTIFY(SceneChange),
         nullptr},
        {16, "audioexception_detection", nullptr, SWITCH(AudioException), NOTIFY(AudioException),
         nullptr},
        {17, "face_detection", "sensitivity", SWITCH_VALUE(Face), NOTIFY(Face), nullptr},
        {18, "vehicle_detection", "sensitivity", SWITCH_VALUE(Vehicle), NOTIFY(Vehicle),
         REGIONS(Vehicle)},
        {19, "cry_detection", "digital_sensitivity", SWITCH_VALUE(Cry), NOTIFY(Cry), nullptr},
    };
    return rows;
}

#undef SWITCH
#undef SWITCH_VALUE
#undef NOTIFY
#undef REGIONS

// Channel 3 reads its own sections; forwarded through a recorder, the generic ones.
TEST(IpcDetectionReplies, EveryTypeReadsItsChannelsSections) {
    for (const TypeRow& row : typeRows()) {
        for (int forward : {0, 1}) {
            SCOPED_TRACE(std::string(row.module) + (forward != 0 ? " forwarded" : " direct"));
            // `p` is the prefix of the sections that should be read and `other` that of the decoy.
            // Direct access to channel 3 expects "chn3_detection" with "detection" as the decoy;
            // forwarded access swaps the two.
            const std::string p = forward != 0 ? "" : "chn3_";
            const std::string other = forward != 0 ? "chn3_" : "";
            const std::string value =
                row.valueKey != nullptr ? std::string(",\"") + row.valueKey + "\":60" : "";
            // The decoy section says "off" where the right one says "on", so reading the wrong
            // section yields 0 instead of 1. The second value is put in the right section only,
            // and would be missing if the decoy were read.
            std::string members =
                "\"" + p + R"(detection":{"enabled":"on")" + value + "},\"" + other +
                R"(detection":{"enabled":"off"},")" + p +
                R"(notify_list":{"msg_push_enabled":"on","sound_alarm_enabled":"off",
                   "light_alarm_enabled":"on"})";
            std::string descriptor = p + "detection " + other + "detection " + p + "notify_list";
            if (row.regions) {
                // A single instance with index 0 is enough here, and it carries corners but no
                // positions or sensitivity. The type-specific keys are left to the other region
                // tests.
                members += "," + instances(p + "region_info", 1, corners);
                descriptor += " " + p + "region_info";
            }
            IpcClient ipc;
            const int id = filed(ipc, row.module, descriptor, members);
            const KXWIPCRoute_s route = channelRoute(3, forward);
            int32_t enabled = -1, sensitivity = -1;
            EXPECT_EQ(row.detection(*ipc.client, id, &enabled, &sensitivity, &route), 0);
            EXPECT_EQ(enabled, 1);
            // Types without a second key leave the preset -1, because their wrapper never passes
            // the pointer on.
            EXPECT_EQ(sensitivity, row.valueKey != nullptr ? 60 : -1);
            int32_t push = -1, sound = -1, light = -1;
            EXPECT_EQ(row.notify(*ipc.client, id, &push, &sound, &light, &route), 0);
            EXPECT_EQ(push, 1);
            EXPECT_EQ(sound, 0);
            EXPECT_EQ(light, 1);
            if (row.regions) {
                KXWDetectionRegion_s regions[KXW_DETECTION_REGION_MAX] = {};
                int32_t count = -1;
                // People detection, code 3, counts the position texts in its result, and this
                // reply has none, so it reports -1. The corners and the count are filled all the
                // same, which is why the checks below hold for that type too.
                EXPECT_EQ(row.regions(*ipc.client, id, regions, &count, &route),
                          row.code == 3 ? -1 : 0);
                EXPECT_EQ(count, 1);
                // Instance 0 gives pt4_x = 100 * 4 + 0 = 400 and pt3_y = 1000 * 3 + 0 = 3000.
                EXPECT_EQ(regions[0].x4, 400);
                EXPECT_EQ(regions[0].y3, 3000);
                EXPECT_EQ(row.regions(*ipc.client, id, nullptr, &count, &route), -1);
                EXPECT_EQ(row.regions(*ipc.client, id, regions, nullptr, &route), -1);
            }
            // Required pointers (all but cry's) are checked before anything is read.
            if (row.code != 19) {
                EXPECT_EQ(row.detection(*ipc.client, id, nullptr, &sensitivity, &route), -1);
                EXPECT_EQ(row.notify(*ipc.client, id, &push, nullptr, &light, &route), -1);
            }
        }
    }
}

// A list longer than the caller's array keeps four; no list gives 0 with count 0; a missing
// "msg_push_enabled" fails the notify list while the other switches are read.
TEST(IpcDetectionReplies, EveryRegionReaderKeepsFour) {
    for (const TypeRow& row : typeRows()) {
        SCOPED_TRACE(row.module);
        IpcClient ipc;
        // The push switch is left out on purpose: the reader must return -1 and keep the preset
        // -3, yet still turn the sound switch into 1.
        std::string members = R"("notify_list":{"sound_alarm_enabled":"on"})";
        if (row.regions) {
            // Six instances are two more than the readers keep. They carry the keys of all the
            // region types together, so that no reader fails for a missing one and the result can
            // be expected to be 0 for each.
            members += "," + instances("region_info", 6, [](int i) {
                           return corners(i) + R"(,"sensitivity":5,"percentage":6,"threshold":7,
                    "position_pan":"1","position_tilt":"2","position_zoom":"3",
                    "people_enabled":"on","vehicle_enabled":"on")";
                       });
        }
        const int id = filed(ipc, row.module,
                             row.regions ? "notify_list region_info" : "notify_list", members);
        int32_t push = -3, sound = -3, light = -3;
        EXPECT_EQ(row.notify(*ipc.client, id, &push, &sound, &light, nullptr), -1);
        EXPECT_EQ(push, -3);
        EXPECT_EQ(sound, 1);
        if (!row.regions) {
            continue;
        }
        // One element more than the reader may fill. The extra one is marked with id 99, so a
        // fifth region written past the limit would replace the mark.
        KXWDetectionRegion_s regions[KXW_DETECTION_REGION_MAX + 1] = {};
        regions[KXW_DETECTION_REGION_MAX].id = 99;
        int32_t count = -1;
        EXPECT_EQ(row.regions(*ipc.client, id, regions, &count, nullptr), 0);
        EXPECT_EQ(count, 4);
        // The first four instances are kept in list order: index 3 has id 3 + 1 = 4.
        EXPECT_EQ(regions[3].id, 4);
        EXPECT_EQ(regions[KXW_DETECTION_REGION_MAX].id, 99);
        // The list was taken: a second read finds no region.
        IpcClient empty;
        const int none = filed(empty, row.module, "region_info", R"("region_info":[])");
        // Reset so that the 0 checked below must come from the reader and not from an earlier
        // value.
        count = -1;
        EXPECT_EQ(row.regions(*empty.client, none, regions, &count, nullptr), 0);
        EXPECT_EQ(count, 0);
    }
}

// What each region reader reads after the corners, and its values for missing keys.
TEST(IpcDetectionReplies, RegionKeysPerType) {
    // Files one reply and runs the region reader whose row has this code, returning the count and
    // passing the reader's result out through `result`. An unknown code leaves `result` as it was,
    // and the code of a row without a region reader would call an empty std::function, which
    // throws.
    const auto read = [](int code, const char* module, const std::string& members,
                         KXWDetectionRegion_s* regions, int* result) {
        IpcClient ipc;
        const int id = filed(ipc, module, "region_info", members);
        int32_t count = 0;
        for (const TypeRow& row : typeRows()) {
            if (row.code == code) {
                *result = row.regions(*ipc.client, id, regions, &count, nullptr);
            }
        }
        return count;
    };
    int result = 0;
    // Loitering: a missing threshold is -1 in its own element only.
    KXWDetectionRegion_s loitering[4] = {};
    // The second element is preset because the second instance lacks both keys. The two then part
    // ways: the threshold is overwritten with -1, while the preset 3 in `people_enabled` stays.
    loitering[1].threshold = 8;
    loitering[1].people_enabled = 3;
    EXPECT_EQ(read(7, "loitering_detection",
                   instances("region_info", 2,
                             [](int i) {
                                 // Only instance 0 gets a threshold, which shows that its 12 does
                                 // not carry over into the next element.
                                 return corners(i) + R"(,"sensitivity":44)" +
                                        (i == 0 ? R"(,"threshold":12)" : "");
                             }),
                   loitering, &result),
              2);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(loitering[0].threshold, 12);
    EXPECT_EQ(loitering[1].threshold, -1);
    EXPECT_EQ(loitering[1].sensitivity, 44);
    EXPECT_EQ(loitering[1].people_enabled, 3);
    // Intrusion: missing targets are 0 whatever the caller preset; "threshold" -1.
    KXWDetectionRegion_s intrusion[4] = {};
    // Both targets are preset to 1 and only the vehicle switch is sent. The missing people switch
    // must come out as 0, unlike loitering, where the caller's value is kept.
    intrusion[0].people_enabled = 1;
    intrusion[0].vehicle_enabled = 1;
    read(2, "intrusion_detection",
         instances("region_info", 1,
                   [](int i) { return corners(i) + R"(,"percentage":30,"vehicle_enabled":"on")"; }),
         intrusion, &result);
    EXPECT_EQ(intrusion[0].people_enabled, 0);
    EXPECT_EQ(intrusion[0].vehicle_enabled, 1);
    EXPECT_EQ(intrusion[0].percentage, 30);
    EXPECT_EQ(intrusion[0].threshold, -1);
    // People: a 16-character position arrives whole; positions count in the result.
    KXWDetectionRegion_s people[4] = {};
    read(3, "people_detection",
         instances("region_info", 1,
                   [](int i) {
                       // Sixteen characters need 17 bytes with the terminator, so the member must
                       // hold that many for the text to arrive uncut. The tilt "-1.5" stays text
                       // and is not turned into a number.
                       return corners(i) +
                              R"(,"position_pan":"0123456789abcdef","position_tilt":"-1.5",
                                 "position_zoom":"2")";
                   }),
         people, &result);
    EXPECT_EQ(result, 0);
    EXPECT_STREQ(people[0].position_pan, "0123456789abcdef");
    EXPECT_STREQ(people[0].position_tilt, "-1.5");
    // A missing corner fails the read and the rest is still filled.
    KXWDetectionRegion_s gathering[4] = {};
    // Seven of the eight corner values are missing. The reader notes the failure and carries on,
    // so a caller that sees -1 may still find a partly filled record.
    read(8, "gathering_detection",
         instances("region_info", 1, [](int) { return R"("id":5,"pt1_x":1,"percentage":70)"; }),
         gathering, &result);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(gathering[0].percentage, 70);
}

// Tripwires: sensitivity and direction count; the targets are read when present.
TEST(IpcDetectionReplies, LineCrossingTripwires) {
    IpcClient ipc;
    const int id =
        filed(ipc, "linecrossing_detection", "region_info", instances("region_info", 5, [](int i) {
                  // Five tripwires are sent for an array of four. Only the first has a
                  // sensitivity, so the others make the result -1, while the corners, the
                  // direction and the count are still stored.
                  return R"("id":)" + std::to_string(i) +
                         R"(,"pt1_x":1,"pt1_y":2,"pt2_x":3,"pt2_y":4,"direction":"both")" +
                         (i == 0 ? R"(,"sensitivity":50,"people_enabled":"on")" : "");
              }));
    KXWDetectionLine_s lines[KXW_DETECTION_REGION_MAX] = {};
    // The second tripwire has no "people_enabled", so the preset 7 shows that a missing target
    // keeps the caller's value and is not reset to 0.
    lines[1].people_enabled = 7;
    int32_t count = 0;
    EXPECT_EQ(ipc.client->OnGetLineCrossingRegions(id, lines, &count, nullptr), -1);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(lines[0].sensitivity, 50);
    // The direction is sent as text and stored as a number, "both" becoming 2.
    EXPECT_EQ(lines[0].direction, 2);
    EXPECT_EQ(lines[0].people_enabled, 1);
    EXPECT_EQ(lines[1].people_enabled, 7);
    EXPECT_EQ(lines[3].x2, 3);
    EXPECT_EQ(ipc.client->OnGetLineCrossingRegions(id, nullptr, &count, nullptr), -1);
}

// Cry reads only what it is given pointers for and reports both reads.
TEST(IpcDetectionReplies, CryReadsWhatItIsGiven) {
    IpcClient ipc;
    const int id = filed(ipc, "cry_detection", "detection notify_list",
                         R"("detection":{"digital_sensitivity":33},
                            "notify_list":{"sound_alarm_enabled":"on"})");
    int32_t sensitivity = 0;
    // A null `enabled` pointer means the key is not looked for, so its absence from the reply does
    // not count against the result.
    EXPECT_EQ(ipc.client->OnGetCryDetection(id, nullptr, &sensitivity, nullptr), 0);
    EXPECT_EQ(sensitivity, 33);
    int32_t enabled = 0;
    // Now the switch is asked for and is not in the reply, so the read fails.
    EXPECT_EQ(ipc.client->OnGetCryDetection(id, &enabled, nullptr, nullptr), -1);
    // With no pointers there is nothing to read and so nothing that can fail: the result is 0.
    EXPECT_EQ(ipc.client->OnGetCryDetection(id, nullptr, nullptr, nullptr), 0);
    int32_t sound = 0;
    // The push switch is missing from the reply, but its pointer is null too. That makes the
    // result 0, where the same gap gives -1 once a push pointer is passed.
    EXPECT_EQ(ipc.client->OnGetCryNotifyList(id, nullptr, &sound, nullptr, nullptr), 0);
    EXPECT_EQ(sound, 1);
}

// The people-detection capability and sensitivity.
TEST(IpcDetectionReplies, PeopleCapabilityAndSensitivity) {
    IpcClient ipc;
    const int id = filed(ipc, "people_detection", "capability detection",
                         R"("capability":{"sensitivity_supported":1,"region_num":4},
                            "detection":{"sensitivity":25})");
    KXWPeopleDetectionCapability_s capability{};
    // The expected result is -1, although the two values the reply does hold are stored. The
    // record must be looked at separately from the result.
    EXPECT_EQ(ipc.client->OnGetPeopleDetectionCapability(id, &capability, nullptr), -1);
    EXPECT_EQ(capability.sensitivity_supported, 1);
    EXPECT_EQ(capability.region_num, 4);
    int32_t sensitivity = 0;
    EXPECT_EQ(ipc.client->OnGetPeopleDetectionSensitivity(id, &sensitivity, nullptr), 0);
    EXPECT_EQ(sensitivity, 25);
    EXPECT_EQ(ipc.client->OnGetPeopleDetectionCapability(id, nullptr, nullptr), -1);
}

// ---- capability, schedule and sound alarm ----

TEST(IpcDetectionReplies, SmartDetectionCapability) {
    {
        IpcClient ipc;
        const int id = filed(ipc, "smart_detection", "capability chn3_capability",
                             R"("capability":{"intrusion_detection":1},
                                "chn3_capability":{"people_detection_capability":1,
                                "cry_detection":"1","linecrossing_detection":1})");
        KXWSmartDetectionCapability_s capability{};
        // Most capabilities are absent from channel 3's section and the call still returns 0, so
        // the result does not tell which keys were there. "cry_detection" comes as the text "1"
        // and the others as numbers, and both forms are accepted.
        EXPECT_EQ(ipc.client->OnGetSmartDetectionCapability(id, &capability, 3, 0), 0);
        EXPECT_EQ(capability.people_detection_capability, 1);
        // Guards against mixing up two similar keys: the reply sets "people_detection_capability"
        // only, so `people_detection` must stay 0.
        EXPECT_EQ(capability.people_detection, 0);
        EXPECT_EQ(capability.linecrossing_detection, 1);
        EXPECT_EQ(capability.cry_detection, 1);
        // The generic section does say 1 for intrusion. A 0 here shows that a channel's section is
        // not filled up from the generic one.
        EXPECT_EQ(capability.intrusion_detection, 0);
        // The earlier call took its values from channel 3's section alone, so the generic section
        // is still whole and gives its intrusion value now.
        EXPECT_EQ(ipc.client->OnGetSmartDetectionCapability(id, &capability, -1, -1), 0);
        EXPECT_EQ(capability.intrusion_detection, 1);
        EXPECT_EQ(ipc.client->OnGetSmartDetectionCapability(id, nullptr, -1, -1), -1);
    }
    IpcClient ipc;
    // The reply has no "capability" section at all, and the reader still returns 0 with the record
    // at 0.
    const int id = filed(ipc, "smart_detection", "capability", R"("function":{})");
    KXWSmartDetectionCapability_s capability{};
    EXPECT_EQ(ipc.client->OnGetSmartDetectionCapability(id, &capability, -1, -1), 0);
    EXPECT_EQ(capability.intrusion_detection, 0);
}

TEST(IpcDetectionReplies, ArmingScheduleAndSoundAlarm) {
    IpcClient ipc;
    // The days cover the distinct cases: two slots, an empty list, a slot ending at 2400, a day
    // left out, and a slot that cannot be parsed. The sound section lies beside them under the
    // same channel prefix.
    const int id = filed(ipc, "face_detection", "chn2_arming_schedule chn2_sound_alarm_info",
                         R"("chn2_arming_schedule":{"sunday":["0800-1200","1300-1730"],
                            "monday":[],"tuesday":["0000-2400"],"thursday":["bad"],
                            "friday":["0100-0200"],"saturday":["0100-0200"]},
                            "chn2_sound_alarm_info":{"sound_alarm_type":3,
                            "sound_alarm_times":2})");
    const KXWIPCRoute_s channel2 = channelRoute(2, 0);
    KXWScheduleDay_s days[7] = {};
    // Presets for one missing day and two present ones. Element 3 must keep its 9, while elements
    // 0 and 1 must be overwritten with 2 and 0.
    days[3].count = 9;
    days[1].count = 5;
    days[0].count = 5;
    // Tamper has no schedule: nothing is read.
    EXPECT_EQ(ipc.client->OnGetDetectionArmingSchedule(id, 1, days, &channel2), 0);
    EXPECT_EQ(days[0].count, 5);
    // Code 17 matches the face module that the reply was filed for. The days are indexed from
    // Sunday, so "tuesday" lands in element 2.
    EXPECT_EQ(ipc.client->OnGetDetectionArmingSchedule(id, 17, days, &channel2), 0);
    EXPECT_EQ(days[0].count, 2);
    // The second Sunday slot, "1300-1730", splits into hours and minutes, which leaves 30 as its
    // end minute.
    EXPECT_EQ(days[0].slots[1].end_minute, 30);
    EXPECT_EQ(days[1].count, 0);
    // "2400" is a valid end of day and is kept as hour 24, not wrapped to 0. Code that compares
    // slot ends has to allow for that.
    EXPECT_EQ(days[2].slots[0].end_hour, 24);
    // No "wednesday": element 3 keeps the caller's; a day of no valid slot counts 0.
    EXPECT_EQ(days[3].count, 9);
    EXPECT_EQ(days[4].count, 0);
    EXPECT_EQ(ipc.client->OnGetDetectionArmingSchedule(id, 17, nullptr, &channel2), -1);
    int32_t type = -1, times = -1;
    // Code 20 lies beyond the types that have a sound alarm. It is refused with -1 and `type` is
    // not written, so the sound values are still there for the calls that follow.
    EXPECT_EQ(ipc.client->OnGetDetectionSoundAlarm(id, 20, &type, &times, &channel2), -1);
    EXPECT_EQ(type, -1);
    // Type and times can be fetched one at a time: a null pointer skips its value and leaves it in
    // the reply for the next call.
    EXPECT_EQ(ipc.client->OnGetDetectionSoundAlarm(id, 17, &type, nullptr, &channel2), 0);
    EXPECT_EQ(type, 3);
    EXPECT_EQ(times, -1);
    EXPECT_EQ(ipc.client->OnGetDetectionSoundAlarm(id, 17, nullptr, &times, &channel2), 0);
    EXPECT_EQ(times, 2);
    // Tamper declares no channel sound section: nothing read, still 0.
    EXPECT_EQ(ipc.client->OnGetDetectionSoundAlarm(id, 1, &type, &times, &channel2), 0);
}

// ---- bounds: every reader given texts and lists past what its record holds; guard bytes on
// both sides of each record stay untouched ----

using namespace guardtest;

// Digits are used so that the text needs no escaping in JSON, and its length is exactly the number
// asked for.
std::string longText(int length) {
    return std::string(static_cast<size_t>(length), '7');
}

// One case of the bounds test. `members` builds a reply that goes `n` elements or characters
// beyond its base size, and `read` runs the readers on guarded records and checks the guards. The
// functions are kept as std::function because some of them capture values.
struct BoundsRow {
    std::string name;
    std::string module;
    std::string descriptor;
    std::function<std::string(int n)> members;
    std::function<void(IpcClient&, int id)> read;
};

std::vector<BoundsRow> boundsRows() {
    std::vector<BoundsRow> rows = {
        {"motion", "motion_detection", "motion_det region_info motion_notif_list",
         [](int n) {
             // Four regions plus `n`, each holding only "x_coor" and "height". The height makes an
             // instance count, and the missing keys also send the region reader through its
             // failing path.
             return R"("motion_det":{"enabled":"on","digital_sensitivity":99},)" +
                    instances("region_info", 4 + n,
                              [](int) { return std::string(R"("x_coor":1,"height":2)"); }) +
                    R"(,"motion_notif_list":{"msg_push_enabled":"on"})";
         },
         [](IpcClient& c, int id) {
             // Results are ignored in these readers, since the replies lack keys and failures are
             // expected. What counts is that nothing outside the record changes.
             auto info = guarded<KXWMotionDetInfo_s>();
             c.client->OnGetMotionDetection(id, &info->record, -1, 0);
             expectIntact(*info);
             auto count = guarded<int32_t>();
             c.client->OnGetMotionRegionCount(id, &count->record, nullptr);
             expectIntact(*count);
             auto region = guarded<int32_t[4]>();
             // Goes two indexes past the reported count, so the reader is also asked for regions
             // that do not exist. All the calls share one array of four ints.
             for (int i = 0; i < count->record + 2; ++i) {
                 c.client->OnGetMotionRegion(id, i, region->record, nullptr);
             }
             expectIntact(*region);
             auto values = guarded<int32_t[8]>();
             int32_t* v = values->record;
             // The eight outputs lie side by side in one guarded block, so a write past either end
             // of the block reaches a guard.
             c.client->OnGetMotionDetectionConfig(id, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5],
                                                  &v[6], &v[7], -1);
             c.client->OnGetMotionNotifList(id, &v[0], &v[1], &v[2], &v[3], &v[4], nullptr);
             expectIntact(*values);
         }},
        {"tamper and tracking", "tamper_detection", "tamper_det tamper_notif_list",
         [](int) {
             return std::string(R"("tamper_det":{"enabled":"on","digital_sensitivity":100},
                                   "tamper_notif_list":{"light_alarm_enabled":"on"})");
         },
         [](IpcClient& c, int id) {
             auto v = guarded<int32_t[4]>();
             c.client->OnGetTamperDetection(id, &v->record[0], &v->record[1], &v->record[2],
                                            nullptr);
             c.client->OnGetTamperNotifList(id, &v->record[0], &v->record[1], &v->record[2],
                                            nullptr);
             // The reply was filed for the tamper module and has no tracking section, so this runs
             // the reader on data it cannot find.
             c.client->OnGetTargetTrackInfo(&v->record[0], &v->record[1], &v->record[2],
                                            &v->record[3], id, nullptr);
             expectIntact(*v);
         }},
        {"capability", "smart_detection", "capability",
         [](int) { return std::string(R"("capability":{"cry_detection":"1"})"); },
         [](IpcClient& c, int id) {
             auto g = guarded<KXWSmartDetectionCapability_s>();
             c.client->OnGetSmartDetectionCapability(id, &g->record, -1, 0);
             expectIntact(*g);
         }},
        {"people capability", "people_detection", "capability detection",
         [](int) { return std::string(R"("capability":{"region_num":100})"); },
         [](IpcClient& c, int id) {
             auto g = guarded<KXWPeopleDetectionCapability_s>();
             c.client->OnGetPeopleDetectionCapability(id, &g->record, nullptr);
             auto s = guarded<int32_t>();
             c.client->OnGetPeopleDetectionSensitivity(id, &s->record, nullptr);
             expectIntact(*g);
             expectIntact(*s);
         }},
        {"schedule", "scenechange_detection", "arming_schedule sound_alarm_info",
         [](int n) {
             // More slots than a day holds, and a day text past the key's maximum.
             std::string day = "[";
             // For n = 200 the day lists 224 identical slots. Monday's value is a plain text of
             // 1023 + n digits instead of a list, which puts both overlong and wrongly typed input
             // before the reader.
             for (int i = 0; i < 24 + n; ++i) {
                 day += (i > 0 ? "," : "") + std::string("\"0000-0100\"");
             }
             day += "]";
             return R"("arming_schedule":{"sunday":)" + day + R"(,"monday":)" +
                    q(longText(1023 + n)) + "}";
         },
         [](IpcClient& c, int id) {
             auto days = guarded<KXWScheduleDay_s[7]>();
             // Code 15 is scene change, the module this row files its reply for.
             c.client->OnGetDetectionArmingSchedule(id, 15, days->record, nullptr);
             expectIntact(*days);
             // Intact guards alone would not show a count larger than the slot array, which would
             // lead a later loop over the slots out of bounds.
             EXPECT_LE(days->record[0].count, KXW_SCHEDULE_DAY_SLOTS);
             auto v = guarded<int32_t[2]>();
             c.client->OnGetDetectionSoundAlarm(id, 15, &v->record[0], &v->record[1], nullptr);
             expectIntact(*v);
         }},
        {"tripwires", "linecrossing_detection", "region_info",
         [](int n) {
             return instances("region_info", 4 + n, [n](int) {
                 // The tilt stays at 16 characters while pan and zoom grow with `n`, up to 216. A
                 // text at the limit thus sits between two that exceed it.
                 return R"("id":1,"pt1_x":1,"position_pan":)" + q(longText(16 + n)) +
                        R"(,"position_tilt":)" + q(longText(16)) + R"(,"position_zoom":)" +
                        q(longText(16 + n));
             });
         },
         [](IpcClient& c, int id) {
             auto lines = guarded<KXWDetectionLine_s[KXW_DETECTION_REGION_MAX]>();
             auto count = guarded<int32_t>();
             c.client->OnGetLineCrossingRegions(id, lines->record, &count->record, nullptr);
             expectIntact(*lines);
             expectIntact(*count);
             // Holds from n = 0 on, since at least four tripwires are sent; the surplus ones must
             // not raise the count.
             EXPECT_EQ(count->record, KXW_DETECTION_REGION_MAX);
             for (const KXWDetectionLine_s& line : lines->record) {
                 // An overlong text must still end inside its own array. A missing terminator
                 // would leave the outer guards untouched and show only when the text is read.
                 expectTerminated(line.position_pan);
                 expectTerminated(line.position_tilt);
                 expectTerminated(line.position_zoom);
             }
         }},
    };
    // Every type's three readers.
    for (const TypeRow& type : typeRows()) {
        // Line crossing has a region section but no reader in the table, so its code is tested
        // separately. Its tripwires are read in the row above.
        const bool regions = type.regions != nullptr || type.code == 4;
        rows.push_back(
            {type.module, type.module,
             regions ? "detection notify_list region_info" : "detection notify_list",
             [](int n) {
                 return R"("detection":{"enabled":"on","sensitivity":1,"digital_sensitivity":1},
                           "notify_list":{"msg_push_enabled":"on"},)" +
                        instances("region_info", 4 + n, [n](int i) {
                            return corners(i) + R"(,"position_pan":)" + q(longText(16 + n)) +
                                   R"(,"position_tilt":)" + q(longText(16)) +
                                   R"(,"position_zoom":)" + q(longText(16 + n));
                        });
             },
             [type](IpcClient& c, int id) {
                 auto v = guarded<int32_t[5]>();
                 type.detection(*c.client, id, &v->record[0], &v->record[1], nullptr);
                 type.notify(*c.client, id, &v->record[2], &v->record[3], &v->record[4], nullptr);
                 expectIntact(*v);
                 // Types without a region reader stop here. Calling the empty function would
                 // throw.
                 if (!type.regions) {
                     return;
                 }
                 auto regions = guarded<KXWDetectionRegion_s[KXW_DETECTION_REGION_MAX]>();
                 auto count = guarded<int32_t>();
                 type.regions(*c.client, id, regions->record, &count->record, nullptr);
                 expectIntact(*regions);
                 expectIntact(*count);
                 // Four or more regions are always sent, so the array must be filled completely,
                 // and all its texts are then expected to be terminated.
                 EXPECT_EQ(count->record, KXW_DETECTION_REGION_MAX);
                 for (const KXWDetectionRegion_s& region : regions->record) {
                     expectTerminated(region.position_pan);
                     expectTerminated(region.position_tilt);
                     expectTerminated(region.position_zoom);
                 }
             }});
    }
    return rows;
}

TEST(IpcDetectionReplies, OversizedRepliesStayInTheirRecords) {
    for (const BoundsRow& row : boundsRows()) {
        // Covers the base size, one step beyond it, where off-by-one errors show, and a size far
        // past it.
        for (int n : {0, 1, 200}) {
            SCOPED_TRACE(row.name + " +" + std::to_string(n));
            IpcClient ipc;
            // The reply is built for each `n` and filed on a new client, so no values or leftovers
            // pass from one size to the next.
            const int id = filed(ipc, row.module.c_str(), row.descriptor, row.members(n));
            row.read(ipc, id);
        }
    }
}

// Every section and key the readers and setters name is declared by the device schema, on the
// generic sections and on a channel's own ones.
TEST(IpcDetectionReplies, EveryPathResolves) {
    struct Path {
        std::string module;
        std::string section;
        // Raw pointers suffice here because the keys are string literals, which live as long as
        // the program.
        std::vector<const char*> keys;
    };
    const std::vector<const char*> days = {"sunday",   "monday", "tuesday", "wednesday",
                                           "thursday", "friday", "saturday"};
    const std::vector<const char*> notify = {"msg_push_enabled", "sound_alarm_enabled",
                                             "light_alarm_enabled"};
    const std::vector<const char*> switches = {"app_enabled", "client_enabled", "msg_push_enabled",
                                               "sound_alarm_enabled", "light_alarm_enabled"};
    const std::vector<const char*> sound = {"sound_alarm_type", "sound_alarm_times"};
    std::vector<Path> paths = {
        {"motion_detection",
         "motion_det",
         {"enabled", "sensitivity", "digital_sensitivity", "people_enabled", "vehicle_enabled"}},
        {"motion_detection", "chn4_motion_det", {"enabled", "people_enabled"}},
        {"motion_detection", "chn2_region_info", {"x_coor", "y_coor", "width", "height"}},
        {"motion_detection", "chn3_motion_notif_list", switches},
        {"motion_detection", "chn4_sound_alarm_info", sound},
        {"tamper_detection", "chn2_tamper_det", {"enabled", "sensitivity", "digital_sensitivity"}},
        {"tamper_detection", "chn4_tamper_notif_list", switches},
        {"tamper_detection", "sound_alarm_info", sound},
        {"target_track",
         "chn4_target_track_info",
         {"enabled", "people_enabled", "vehicle_enabled", "sound_enabled"}},
        {"cover", "chn4_region_info", {"x_coor", "y_coor", "width", "height", "channel"}},
        {"cover",
         "add_cover_regions",
         {"region_info", "chn2_region_info", "chn3_region_info", "chn4_region_info"}},
        {"cover", "chn_add_cover_regions", {"region_info"}},
        {"people_detection",
         "chn2_capability",
         {"sensitivity_supported", "region_num", "add_regions_supported"}},
        {"smart_detection",
         "chn5_capability",
         {"intrusion_detection", "people_detection_capability", "cry_detection",
          "audioexception_detection"}},
    };
    for (const TypeRow& type : typeRows()) {
        // An empty prefix stands for the generic section and "chn4_" for one channel's own, so
        // both spellings of each name are looked up.
        for (const char* chn : {"", "chn4_"}) {
            const std::string prefix = chn;
            std::vector<const char*> detection = {"enabled"};
            if (type.valueKey != nullptr) {
                detection.push_back(type.valueKey);
            }
            paths.push_back({type.module, prefix + "detection", detection});
            paths.push_back({type.module, prefix + "notify_list", notify});
            paths.push_back({type.module, prefix + "sound_alarm_info", sound});
            // Defocus, code 14, is left out of the schedule lookup; the other types in the table
            // have one.
            if (type.code != 14) {
                paths.push_back({type.module, prefix + "arming_schedule", days});
            }
            if (type.regions || type.code == 4) {
                paths.push_back(
                    {type.module,
                     prefix + "region_info",
                     {"id", "pt1_x", "pt2_y", "position_pan", "position_tilt", "position_zoom"}});
            }
        }
        // Stands outside the prefix loop because "add_regions" has no channel form here: the
        // channel appears in its keys instead, as in "chn2_region_info".
        if (type.regions || type.code == 4) {
            paths.push_back({type.module, "add_regions", {"region_info", "chn2_region_info"}});
        }
    }
    IpcClient ipc;
    const CommConfig* schema = ipc.client->GetComm()->GetCommConfig();
    ASSERT_NE(schema, nullptr);
    for (const Path& path : paths) {
        SCOPED_TRACE(path.module + " " + path.section);
        const int comm = schema->FindCommSilently(path.module.c_str());
        // ASSERT ends the test at the first unknown module or section, since a negative index must
        // not be passed to the next lookup. Keys use EXPECT, so one run reports all the missing
        // keys of the paths it reaches.
        ASSERT_GE(comm, 0);
        const int group = schema->FindGroup(path.section.c_str(), comm);
        ASSERT_GE(group, 0);
        for (const char* key : path.keys) {
            // The lookup goes from the inside out: the key is searched within the section's index,
            // and that within the module's. The same key name can thus be present in one section
            // and absent from another.
            EXPECT_GE(schema->FindSubkey(key, group, comm), 0) << key;
        }
    }
}

}  // namespace
