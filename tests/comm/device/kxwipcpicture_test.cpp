/*
 * Checks how the client builds picture requests and reads picture replies, from image scenes and
 * lamps to video, OSD, cover, lens mask and fish-eye. Reply tests send a get through filed(),
 * which files a made-up body under the new comm id, and then call an OnGet reader with that id.
 * Request tests call a setter and look at the descriptor, at the JSON text, or at the queue when
 * the setter has to refuse. The row loops make a fresh client each time, so no request or reply
 * carries over. Values are words or decimal text on the wire and mostly codes or numbers in the
 * records, and the tables pin that mapping.
 */
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "comm/device/ipc_fixture.h"
#include "comm/device/ipc_golden.h"
#include "comm/device/kxwcommhlipc.h"
#include "support/log_capture.h"
#include "util/base/kxwlog.h"

namespace {

using ipcgolden::Case;
using ipctest::channelRoute;
using ipctest::IpcClient;
using ipctest::member;

// Sends a get of `descriptor` in `module` on `route` and files the reply whose module object
// holds `members`, as the executor would; the comm id to read.
int filed(IpcClient& ipc, const char* module, const char* descriptor, const std::string& members,
          KXWIPCRoute_s route = KXWDirectRoute()) {
    // The get has to be sent first, because its id is what the reply is filed under and what the
    // readers take. The members are pasted in as they are, without outer braces: module "image"
    // with "day":{...} gives {"error_code":0,"image":{"day":{...}}}. Failures are reported with
    // EXPECT, since ASSERT cannot be used in a function that returns a value.
    const int id = ipc.client->SendRequest(KXWIPC_KIND_GET, descriptor, 5000, module, &ipc.queue,
                                           -1, route, nullptr, nullptr, 0, nullptr, 0, nullptr);
    EXPECT_GE(id, 0) << descriptor;
    const std::string json = std::string(R"({"error_code":0,")") + module + "\":{" + members + "}}";
    EXPECT_EQ(ipc.reply(id, json), 0) << json;
    return id;
}

using ipctest::q;
using ipctest::t;

// A list section's instances "<section>_<i>" each with the members.
std::string instances(const std::string& section, const std::vector<std::string>& members) {
    // Instances are numbered from 1. For section "s" with members A and B the result is
    // "s":[{"s_1":{A}},{"s_2":{B}}], and without members it is an empty list.
    std::string list = "\"" + section + "\":[";
    for (size_t i = 0; i < members.size(); ++i) {
        list += (i > 0 ? "," : "") + std::string("{\"") + section + "_" + std::to_string(i + 1) +
                "\":{" + members[i] + "}}";
    }
    return list + "]";
}

// The member names of a JSON object at `path` of a request text.
std::set<std::string> keysAt(const std::string& json, const std::vector<std::string>& path) {
    std::set<std::string> keys;
    // member() cuts the object out as text, which is parsed again here. A text that does not parse
    // gives an empty set, which the callers' checks for present keys turn into a failure.
    cJSON* root = cJSON_Parse(member(json, path).c_str());
    for (const cJSON* item = root != nullptr ? root->child : nullptr; item != nullptr;
         item = item->next) {
        keys.insert(item->string);
    }
    // The names were copied into the set, so the tree can go. cJSON_Delete accepts null, which
    // covers the failed parse.
    cJSON_Delete(root);
    return keys;
}

// A device client that remembers the descriptor of each request before submitting it.
class RecordingIpc : public KXWCOMMHLIPC {
public:
    using KXWCOMMHLIPC::KXWCOMMHLIPC;
    int SendRequest(int kind, const char* descriptor, int timeout, const char* module,
                    KXWMsgQueue* receiver, int commId, KXWIPCRoute_s route, CommMethod* inner,
                    const KXWShareEntry_s* shares, int shareCount, int* outCommId, int toCpe,
                    const char* verificationCode) override {
        // Noted before the base class runs, so a request the schema then refuses still leaves its
        // descriptor. A setter that gives up before this call leaves none, and the OSD test uses
        // that difference to tell the two kinds of refusal apart.
        descriptors.emplace_back(descriptor != nullptr ? descriptor : "");
        return KXWCOMMHLIPC::SendRequest(kind, descriptor, timeout, module, receiver, commId, route,
                                         inner, shares, shareCount, outCommId, toCpe,
                                         verificationCode);
    }
    // In call order, the newest last.
    std::vector<std::string> descriptors;
};

// Replaces the fixture's client with a RecordingIpc and sets up the new comm object. The raw
// pointer looks into the object that ipc.client owns, so it is valid only as long as that client
// is not replaced again.
struct Recorded {
    IpcClient ipc;
    RecordingIpc* client;
    Recorded() {
        auto recording = std::make_unique<RecordingIpc>(ipc.forward.get(), &ipctest::deviceSchema(),
                                                        "127.0.0.1", 80, KXWIPC_PROTOCOL);
        // Taken before the move, which leaves "recording" empty.
        client = recording.get();
        ipc.client = std::move(recording);
        ipc.client->GetComm()->SetLogLevel(1);
        // The replacement brings its own comm object, so the log level and the output queue have
        // to be set on it here.
        ipc.client->GetComm()->SetOutQueue(&ipc.queue);
    }
    int queued() { return IpcClient::queued(ipc.client->GetComm()); }
    std::string descriptor() const {
        // An empty result can mean that nothing was sent or that the descriptor itself was empty.
        // A test that needs to know looks at the vector.
        return client->descriptors.empty() ? std::string() : client->descriptors.back();
    }
};

// The process log at level 2 and above of module 1, for the lines readers write.
struct LogCaptureGuard {
    // The capture is a member and so is constructed before this body runs; it is in place by the
    // time the log is opened up.
    LogCaptureGuard() {
        KXWLogSetLevel(4);
        KXWLogSetModule(1, 1);
    }
    testenv::LogCapture log;
};

// ---- image settings ----

const char* kDayMembers =
    R"("chroma":"51","wb_R_gain":"10","wb_G_gain":"11","wb_B_gain":"12","wb_type":"manual",
       "saturation":"30","luma":"40","contrast":"45","sharpness":"20","exp_gain":"700",
       "exp_type":"manual","exp_level":"-2","shutter":"1/125","inf_type":"schedule",
       "inf_start_time":"3600","inf_end_time":"7200","inf_sensitivity":"3","inf_delay":"9",
       "wtl_type":"on","wtl_start_time":"10","wtl_end_time":"20","wtl_sensitivity":"low",
       "wtl_delay":"30","backlight":"wide_dynamic","wide_dynamic":"on","wd_gain":"66",
       "smartwtl":"manual","smartwtl_level":"4","smartwtl_digital_level":"100","smartir":"auto_ir",
       "smartir_level":"70","area_compensation":"custom","lock_red_gain":"99")";

// A scene's section is named for the route: the plain name on a camera, "chn%d_" for a direct
// channel, and "chn%d_" also for channel 1 through a recorder, where the plain rule would read
// "common".
TEST(IpcPictureReplies, ImageSceneSectionsPerRoute) {
    struct Row {
        const char* name;
        int scene;
        KXWIPCRoute_s route;
        const char* section;
    };
    // The first argument of channelRoute is the channel, -1 for a camera without channels, and the
    // second is 1 for the way through a recorder.
    const Row rows[] = {
        {"single-channel day", 1, channelRoute(-1, 0), "day"},
        {"channel 3 day", 1, channelRoute(3, 0), "chn3_day"},
        {"recorder channel 1 common", 0, channelRoute(1, 1), "chn1_common"},
        {"unknown kind reads common", 9, channelRoute(-1, 0), "common"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        IpcClient ipc;
        const std::string section = row.section;
        // The get goes out on the direct route in all four rows, because filed() is given no
        // route. Only the reader gets the row's route, so what is tested is how the reader picks
        // its section. The region group keeps its "common_" name in all rows, for the day scenes
        // too.
        const int id =
            filed(ipc, "image", row.section,
                  q(section) + ":{" + kDayMembers + "}," +
                      instances("common_area_compensation_region_info",
                                {R"("x_coor":"100","y_coor":"200","width":"300",
                                               "height":"400")",
                                 R"("x_coor":"1","y_coor":"2","width":"3","height":"4")",
                                 R"("x_coor":"5","y_coor":"6","width":"7","height":"8")"}));
        KXWImageSettings_s s{};
        EXPECT_EQ(ipc.client->OnGetImageSettings(id, row.scene, &s, &row.route), 0);
        EXPECT_EQ(s.chroma, 51);
        EXPECT_EQ(s.wb_type, 6);
        // Not every number-like text is read as a number. The exposure level "-2" becomes code 1,
        // and below the infrared sensitivity "3" becomes code 6. Fields such as chroma, with "51"
        // read as 51, do keep their value.
        EXPECT_EQ(s.exp_level, 1);
        EXPECT_EQ(s.shutter, 3);
        EXPECT_EQ(s.inf_type, 1);
        EXPECT_EQ(s.inf_sensitivity, 6);
        EXPECT_EQ(s.wtl_sensitivity, 2);
        EXPECT_EQ(s.backlight, 2);
        EXPECT_EQ(s.wide_dynamic, 1);
        EXPECT_EQ(s.smartwtl, 2);
        EXPECT_EQ(s.smartwtl_digital_level, 5);
        EXPECT_EQ(s.smartir, 3);
        EXPECT_EQ(s.area_compensation, 6);
        // The lock gains are not read.
        EXPECT_EQ(s.lock_red_gain, 0);
        // Three regions: the count, and only the first one's coordinates.
        EXPECT_EQ(s.region_count, 3);
        EXPECT_EQ(s.region.x_coor, 100);
        EXPECT_EQ(s.region.y_coor, 200);
        EXPECT_EQ(s.region.width, 300);
        EXPECT_EQ(s.region.height, 400);
    }
    IpcClient ipc;
    KXWImageSettings_s s{};
    // A null record is refused with -1 although no reply was ever filed on this client.
    EXPECT_EQ(ipc.client->OnGetImageSettings(0, 1, nullptr, nullptr), -1);
    // The region group of the automatic scenes is their own; a reply without it counts none.
    const int id = filed(ipc, "image", "autoday", R"("autoday":{"luma":"7"})");
    // Scene 3 without a route reads the plain section "autoday".
    EXPECT_EQ(ipc.client->OnGetImageSettings(id, 3, &s, nullptr), 0);
    EXPECT_EQ(s.luma, 7);
    EXPECT_EQ(s.region_count, 0);
}

// The digital white-light level: wire 0-100 to level 1-5, also for a missing key.
TEST(IpcPictureReplies, DigitalWhiteLightLevel) {
    struct Row {
        const char* members;
        int32_t level;
    };
    // The samples fit wire / 25 + 1 in whole numbers: 0 gives 1, 75 gives 4 and 100 gives 5. The
    // 49 shows that the division truncates, as 49 / 25 is 1 and the level 2, where rounding would
    // give 3. A missing key counts as 0 and so ends at level 1.
    const Row rows[] = {
        {R"("smartwtl_digital_level":"100")", 5},
        {R"("smartwtl_digital_level":"0")", 1},
        {R"("smartwtl_digital_level":"49")", 2},
        {R"("smartwtl_digital_level":"75")", 4},
        {R"("luma":"1")", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.members);
        IpcClient ipc;
        const int id = filed(ipc, "image", "day", std::string(R"("day":{)") + row.members + "}");
        KXWImageSettings_s s{};
        // The result is left unchecked: each reply holds a single key of the scene, and only the
        // level matters here.
        ipc.client->OnGetImageSettings(id, 1, &s, nullptr);
        EXPECT_EQ(s.smartwtl_digital_level, row.level);
    }
}

// The switch: through a recorder only "switch_mode" decides; directly the first five reads.
TEST(IpcPictureReplies, ImageSwitchResults) {
    IpcClient ipc;
    const int id = filed(ipc, "image", "chn2_switch",
                         R"("chn2_switch":{"switch_mode":"schedule_switch"})", channelRoute(2, 0));
    KXWImageSwitch_s viaRecorder{};
    // The reply holds nothing but the switch mode, and with the recorder flag set that is enough
    // for 0. "schedule_switch" is code 2.
    EXPECT_EQ(ipc.client->OnGetImageSwitch(id, &viaRecorder, 2, 1), 0);
    EXPECT_EQ(viaRecorder.switch_mode, 2);
    IpcClient direct;
    const int id2 = filed(direct, "image", "chn2_switch",
                          R"("chn2_switch":{"switch_mode":"auto_switch","rotate_type":"off",
                              "flip_type":"center","schedule_start_time":"60",
                              "schedule_end_time":"120"})",
                          channelRoute(2, 0));
    KXWImageSwitch_s sw{};
    // The later three keys never fail the call.
    EXPECT_EQ(direct.client->OnGetImageSwitch(id2, &sw, 2, 0), 0);
    // "off" is code 3 for the rotation, not 0, and "center" is flip code 2. The request tests
    // below send 3 for "off" as well.
    EXPECT_EQ(sw.rotate_type, 3);
    EXPECT_EQ(sw.flip_type, 2);
    EXPECT_EQ(sw.schedule_end_time, 120);
    IpcClient missing;
    const int id3 = filed(missing, "image", "switch",
                          R"("switch":{"switch_mode":"common","night_vision_mode":"auto"})");
    KXWImageSwitch_s partial{};
    // The rotation, flip and schedule keys are absent, so the call fails. It does not stop at the
    // first gap, though: the night-vision mode that follows is still read, with "auto" as 3, so a
    // failed call can leave a partly filled record.
    EXPECT_LT(missing.client->OnGetImageSwitch(id3, &partial, -1, 0), 0);
    EXPECT_EQ(partial.night_vision_mode, 3);
    EXPECT_EQ(missing.client->OnGetImageSwitch(id3, nullptr, -1, 0), -1);
}

// Night-vision bits from the lamps, overridden by a device's own range list.
TEST(IpcPictureReplies, ImageCapabilityNightVisionBits) {
    struct Row {
        const char* name;
        const char* lamp;
        int32_t bits;
        int32_t infrared;
        int32_t white;
    };
    // The three named modes together make 7, and "auto" is 8. A range list replaces the bits taken
    // from the lamps and is not added to them: two lamps give 7, but with a range of "auto" the
    // result is 8, not 15. An infrared lamp alone sets its own flag but no mode bit. Mode words
    // are matched by case, so "Auto" counts for nothing.
    const Row rows[] = {
        {"both lamps", R"("supplement_lamp_type":["infrared_lamp","white_lamp"])", 7, 1, 1},
        {"both lamps with a range of auto",
         R"("supplement_lamp_type":["infrared_lamp","white_lamp"],
            "night_vision_mode_range":["auto"])",
         8, 1, 1},
        {"white lamp only", R"("supplement_lamp_type":["white_lamp"])", 4, 0, 1},
        {"infrared only", R"("supplement_lamp_type":["infrared_lamp"])", 0, 1, 0},
        {"a range word in capitals alone", R"("night_vision_mode_range":["Auto"])", 0, 0, 0},
        {"every mode word",
         R"("night_vision_mode_range":["inf_night_vision","md_night_vision","wtl_night_vision"])",
         7, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        IpcClient ipc;
        const int id =
            filed(ipc, "image_capability",
                  "supplement_lamp clear_licence smart_white_lamp image_scene_mode focus",
                  std::string(R"("supplement_lamp":{)") + row.lamp +
                      R"(},"clear_licence":{"clear_licence_supported":"1"},
                         "smart_white_lamp":{"smart_white_lamp_supported":"1"},
                         "image_scene_mode":{"scene_para_independent":"1"},
                         "focus":{"focus_supported":"1"})");
        KXWImageCapability_s cap{};
        EXPECT_EQ(ipc.client->OnGetImageCapability(id, &cap, 1, 1, 1, -1, 0), 0);
        EXPECT_EQ(cap.night_vision_modes, row.bits);
        EXPECT_EQ(cap.infrared_lamp, row.infrared);
        EXPECT_EQ(cap.white_lamp, row.white);
        EXPECT_EQ(cap.clear_licence_supported, 1);
        EXPECT_EQ(cap.smart_white_lamp_supported, 1);
        EXPECT_EQ(cap.scene_para_independent, 1);
        EXPECT_EQ(cap.focus_supported, 1);
    }
    // A counted read the reply lacks fails the call; the scene and focus reads never do.
    IpcClient ipc;
    const int id = filed(ipc, "image_capability", "chn2_supplement_lamp chn2_image_scene_mode",
                         R"("chn2_supplement_lamp":{"supplement_lamp_type":["white_lamp"]})",
                         channelRoute(2, 0));
    KXWImageCapability_s cap{};
    // The lamp section is present while other sections the flags ask for are not. The call fails,
    // yet the lamp that was found is kept, as the next check shows.
    EXPECT_LT(ipc.client->OnGetImageCapability(id, &cap, 1, 1, 0, 2, 0), 0);
    EXPECT_EQ(cap.white_lamp, 1);
    EXPECT_EQ(ipc.client->OnGetImageCapability(id, nullptr, 1, 1, 0, 2, 0), -1);
}

// The lamp readers of a channel's own sections (channel 1 too).
TEST(IpcPictureReplies, LampReaders) {
    // One filed reply serves all three readers, since reading does not use it up. Each reader
    // picks its own "chn1_" section out of it.
    IpcClient ipc;
    const int id = filed(ipc, "image", "chn1_image_list chn1_smart_white_lamp chn1_supplement_lamp",
                         R"("chn1_image_list":{"supplement_lamp":"1","smart_white_lamp":"0"},
                            "chn1_smart_white_lamp":{"smart_white_lamp_supported":"1",
                              "smartwtl_digital_level_supported":"1"},
                            "chn1_supplement_lamp":{"supplement_lamp_type":["white_lamp"]})");
    const KXWIPCRoute_s route = channelRoute(1, 0);
    // Starts at 5, a value no reader here should give, so an output left untouched would show.
    int32_t a = 5;
    int32_t b = 5;
    EXPECT_EQ(ipc.client->OnGetImageLampList(id, &a, &b, &route), 0);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(ipc.client->OnGetSmartWhiteLamp(id, &a, &b, &route), 0);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 1);
    int32_t infrared = 0;
    int32_t white = 0;
    EXPECT_EQ(ipc.client->OnGetSupplementLamp(id, &infrared, &white, &route), 0);
    EXPECT_EQ(infrared, 0);
    EXPECT_EQ(white, 1);
    EXPECT_EQ(ipc.client->OnGetSupplementLamp(id, nullptr, &white, &route), -1);
}

// The starting point for the scene rows. It fills fields that its own modes do not call for, such
// as a shutter with automatic exposure, so a setter that sent everything would be caught by the
// lists of absent keys.
KXWImageSettings_s fullSettings() {
    KXWImageSettings_s s{};
    s.luma = 50;
    s.contrast = 40;
    s.saturation = 30;
    s.sharpness = 20;
    s.chroma = 10;
    s.exp_type = 0;
    s.shutter = 2;
    s.exp_gain = 100;
    s.inf_type = 2;
    s.inf_delay = 5;
    s.wtl_delay = 10;
    s.wb_type = 1;
    s.wb_R_gain = 1;
    s.lock_red_gain = 7;
    // In these fields -1 means "leave the key out", while 0 is a real value that is sent. A record
    // that is merely cleared therefore does not leave them out.
    s.backlight = -1;
    s.wide_dynamic = -1;
    s.wd_gain = 3;
    s.smartwtl = -1;
    s.area_compensation = -1;
    return s;
}

// The scene setter: through a recorder the four basic levels in the recorder's own
// "chn%d_<scene>", not wrapped; directly only the keys its modes call for.
TEST(IpcPictureRequests, SceneSettingsSendOnlyWhatTheModesCallFor) {
    {
        IpcClient ipc;
        const KXWImageSettings_s s = fullSettings();
        ASSERT_GE(ipc.client->SetImageSettings(&s, &ipc.queue, channelRoute(2, 1), 1, 1, 1, 1), 0);
        EXPECT_TRUE(commtest::sameJson(ipc.sent(), R"({"method":"set","image":{"chn2_day":
            {"luma":"50","contrast":"40","saturation":"30","sharpness":"20"}}})"))
            << ipc.sent();
    }
    struct Row {
        const char* name;
        // Applied to a fresh fullSettings(), so a row holds only what differs from it and its name
        // describes the result.
        std::function<void(KXWImageSettings_s*)> change;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    // The modes decide which keys follow. Exposure 1 (manual) brings shutter and gain, 0 brings
    // neither. Infrared 0 (auto) brings sensitivity and delay, 1 (schedule) the start and end
    // times, 2 (off) none of these. White balance 1 (locked) brings the lock gains, 6 (manual) the
    // R, G and B gains, 3 (nature) neither set.
    const Row rows[] = {
        {"automatic exposure, infrared off, locked white balance",
         [](KXWImageSettings_s*) {},
         {"luma", "chroma", "exp_type", "inf_type", "wb_type", "lock_red_gain", "lock_gb_gain",
          "lock_gr_gain", "lock_blue_gain", "lock_source", "exp_level"},
         {"shutter", "exp_gain", "inf_start_time", "inf_end_time", "inf_sensitivity", "inf_delay",
          "wb_R_gain", "wb_G_gain", "wb_B_gain", "backlight", "wide_dynamic", "wd_gain", "smartwtl",
          "area_compensation"}},
        {"manual exposure, infrared schedule, nature white balance",
         [](KXWImageSettings_s* s) {
             s->exp_type = 1;
             s->inf_type = 1;
             s->wb_type = 3;
         },
         {"shutter", "exp_gain", "inf_start_time", "inf_end_time"},
         {"inf_sensitivity", "inf_delay", "wb_R_gain", "lock_red_gain", "lock_source"}},
        {"infrared auto, manual white balance, wide dynamic on",
         [](KXWImageSettings_s* s) {
             s->inf_type = 0;
             s->wb_type = 6;
             // Switching wide dynamic on is what brings "wd_gain" along; the gain of 3 in the base
             // record is held back in the first row.
             s->wide_dynamic = 1;
             // Still sent, because only -1 leaves the key out.
             s->backlight = 0;
             s->area_compensation = 2;
         },
         {"inf_sensitivity", "inf_delay", "wb_R_gain", "wb_G_gain", "wb_B_gain", "wide_dynamic",
          "backlight", "wd_gain", "area_compensation"},
         {"inf_start_time", "lock_red_gain"}},
        {"white light on, smart white light manual",
         [](KXWImageSettings_s* s) {
             s->wtl_type = 0;
             // Manual smart white light sends its level. The digital level stays out of this
             // request, although the reader above knows the key.
             s->smartwtl = 2;
             s->smartwtl_level = 3;
         },
         {"wtl_type", "wtl_sensitivity", "wtl_delay", "smartwtl", "smartwtl_level", "smartir"},
         {"wtl_start_time", "smartwtl_digital_level"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        IpcClient ipc;
        KXWImageSettings_s s = fullSettings();
        row.change(&s);
        ASSERT_GE(ipc.client->SetImageSettings(&s, &ipc.queue, channelRoute(-1, 0), 1, 1, 1, 1), 0);
        const std::set<std::string> keys = keysAt(ipc.sent(), {"image", "day"});
        for (const std::string& key : row.present) {
            EXPECT_EQ(keys.count(key), 1u) << key;
        }
        // Keys that must not be sent are checked one by one as well, since a setter that ignored
        // the modes would pass the first loop.
        for (const std::string& key : row.absent) {
            EXPECT_EQ(keys.count(key), 0u) << key;
        }
    }
    // A value the schema refuses drops the request.
    IpcClient ipc;
    KXWImageSettings_s s = fullSettings();
    s.luma = 101;
    // The refusal is checked in two ways, a negative result and an empty queue, so a half-built
    // request left waiting would be noticed.
    EXPECT_LT(ipc.client->SetImageSettings(&s, &ipc.queue, channelRoute(-1, 0), 1, 0, 0, 0), 0);
    EXPECT_EQ(IpcClient::queued(ipc.client->GetComm()), 0);
    EXPECT_EQ(ipc.client->SetImageSettings(nullptr, &ipc.queue, channelRoute(-1, 0), 1, 0, 0, 0),
              -1);
}

// The smaller image setters: their descriptors and values.
TEST(IpcPictureRequests, SwitchLevelsWideDynamicAndWhiteLight) {
    struct Row {
        const char* name;
        // Takes the client and the queue as arguments so that each row can call a different
        // setter, while the loop supplies a fresh pair.
        std::function<int(KXWCOMMHLIPC*, KXWMsgQueue*)> call;
        const char* descriptor;
        const char* request;
    };
    const Row rows[] = {
        {"switch without a night-vision mode",
         [](KXWCOMMHLIPC* c, KXWMsgQueue* q) {
             KXWImageSwitch_s sw{};
             sw.switch_mode = 1;
             sw.rotate_type = 3;
             sw.flip_type = 3;
             sw.schedule_end_time = 600;
             // The mode stays in the descriptor but not in the JSON: a key that is named there but
             // has no value to send is dropped from the request.
             sw.night_vision_mode = -1;
             return c->SetImageSwitch(&sw, q, KXWDirectRoute());
         },
         "switch ( switch_mode rotate_type flip_type schedule_start_time schedule_end_time "
         "night_vision_mode )",
         R"({"method":"set","image":{"switch":{"switch_mode":"auto_switch","rotate_type":"off",
             "flip_type":"off","schedule_start_time":"0","schedule_end_time":"600"}}})"},
        {"basic levels, contrast only",
         [](KXWCOMMHLIPC* c, KXWMsgQueue* q) {
             // Only the 5 leads to a key; neither 0 nor -1 puts one in the descriptor. One call
             // writes the level into the day, night and common scenes together.
             return c->SetImageBasicLevels(0, 5, -1, 0, q, KXWDirectRoute());
         },
         "day ( contrast ) night ( contrast ) common ( contrast )",
         R"({"method":"set","image":{"day":{"contrast":"5"},"night":{"contrast":"5"},
             "common":{"contrast":"5"}}})"},
        {"digital white light level 3",
         [](KXWCOMMHLIPC* c, KXWMsgQueue* q) {
             // The reverse of the reader's rule: level 3 goes out as (3 - 1) * 25 = 50. Reading 50
             // back gives 50 / 25 + 1 = 3 again.
             return c->SetWhiteLightLevel(2, 3, 1, 1, q, KXWDirectRoute());
         },
         "common ( smartwtl smartwtl_digital_level )",
         R"({"method":"set","image":{"common":{"smartwtl":"manual",
             "smartwtl_digital_level":"50"}}})"},
        {"white light level without the smart flag",
         [](KXWCOMMHLIPC* c, KXWMsgQueue* q) {
             // Without the smart flag the level goes out unscaled, 4 as "4", and into the "switch"
             // section instead of a scene.
             return c->SetWhiteLightLevel(0, 4, 0, 0, q, KXWDirectRoute());
         },
         "switch ( wtl_intensity_level )",
         R"({"method":"set","image":{"switch":{"wtl_intensity_level":"4"}}})"},
        {"backlight off",
         [](KXWCOMMHLIPC* c, KXWMsgQueue* q) {
             // The gain of 40 is passed but not sent, because it has no use while the backlight is
             // off.
             return c->SetWideDynamic(0, 0, 40, q, KXWDirectRoute());
         },
         "common ( backlight )", R"({"method":"set","image":{"common":{"backlight":"off"}}})"},
        {"backlight wide dynamic",
         [](KXWCOMMHLIPC* c, KXWMsgQueue* q) {
             return c->SetWideDynamic(0, 1, 40, q, KXWDirectRoute());
         },
         "common ( backlight wd_gain )",
         R"({"method":"set","image":{"common":{"backlight":"wide_dynamic","wd_gain":"40"}}})"},
        {"a recorder channel takes the wide-dynamic key",
         [](KXWCOMMHLIPC* c, KXWMsgQueue* q) {
             // Same arguments as the row above. Only the route differs, and it changes the key
             // from "backlight" to "wide_dynamic" and the word from "wide_dynamic" to "on".
             return c->SetWideDynamic(0, 1, 40, q, channelRoute(2, 1));
         },
         "chn2_common ( wide_dynamic wd_gain )",
         R"({"method":"set","image":{"chn2_common":{"wide_dynamic":"on","wd_gain":"40"}}})"},
        {"flip and rotate",
         [](KXWCOMMHLIPC* c, KXWMsgQueue* q) {
             // The cleared switch and schedule fields of this record must not be sent. Flip code 1
             // is "up_and_down" and rotation code 2 is "anticlockwise_180".
             KXWImageSwitch_s sw{};
             sw.flip_type = 1;
             sw.rotate_type = 2;
             return c->SetImageFlipRotate(&sw, 3, q, channelRoute(3, 0));
         },
         "chn3_switch ( flip_type rotate_type )",
         R"({"method":"set","image":{"chn3_switch":{"flip_type":"up_and_down",
             "rotate_type":"anticlockwise_180"}}})"},
        {"night-vision mode",
         [](KXWCOMMHLIPC* c, KXWMsgQueue* q) {
             KXWImageSwitch_s sw{};
             sw.night_vision_mode = 2;
             return c->SetNightVisionMode(&sw, q, KXWDirectRoute());
         },
         "switch ( night_vision_mode )",
         R"({"method":"set","image":{"switch":{"night_vision_mode":"wtl_night_vision"}}})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Recorded r;
        // ASSERT, because the checks below read the request that this call has to have queued.
        ASSERT_GE(row.call(r.client, &r.ipc.queue), 0);
        // The descriptor is compared as exact text, so the order of keys and the spaces count. The
        // request is compared as JSON, where line breaks in the expected text do not matter.
        EXPECT_EQ(r.descriptor(), row.descriptor);
        EXPECT_TRUE(commtest::sameJson(r.ipc.sent(), row.request)) << r.ipc.sent();
    }
    // The digital flag without the smart flag names "common", which has no intensity level:
    // refused, nothing sent.
    Recorded r;
    EXPECT_LT(r.client->SetWhiteLightLevel(2, 3, 0, 1, &r.ipc.queue, KXWDirectRoute()), 0);
    EXPECT_EQ(r.queued(), 0);
}

// Area-compensation regions: a "do" of the scene's region group, bounded by the record.
TEST(IpcPictureRequests, AreaCompensationRegions) {
    Recorded r;
    KXWAreaRegionList_s list{};
    list.count = 2;
    list.regions[0] = {1, 2, 3, 4};
    list.regions[1] = {5, 6, 7, 8};
    // Scene 5 selects the "shedday" group, spelled as the schema has it. The descriptor puts the
    // action first and the region group in brackets after it.
    ASSERT_GE(r.client->AddAreaCompensationRegions(&list, &r.ipc.queue, KXWDirectRoute(), 5), 0);
    EXPECT_EQ(r.descriptor(), "add_ac_regions ( shedday_area_compensation_region_info )");
    const std::string sent = r.ipc.sent();
    EXPECT_EQ(member(sent, {"method"}), "\"do\"") << sent;
    EXPECT_NE(sent.find("shedday_area_compensation_region_info"), std::string::npos) << sent;
    // Only the count goes one past the slots; the array itself does not grow. The setter has to
    // refuse on the count alone, before it reads a region that is not there.
    list.count = KXW_AREA_REGION_SLOTS + 1;
    // A new client, since the first one already has a request queued and the check below needs an
    // empty queue.
    Recorded refused;
    EXPECT_EQ(
        refused.client->AddAreaCompensationRegions(&list, &refused.ipc.queue, KXWDirectRoute(), 5),
        -1);
    EXPECT_EQ(refused.queued(), 0);
}

// ---- video ----

// Stream encodings: codec words, decimal bitrates, the channel's own sections.
TEST(IpcPictureReplies, StreamEncodings) {
    struct Row {
        const char* codec;
        int32_t code;
    };
    // "H265" in either case gives 2. Other words, "hevc" among them, fall back to 1, the code of
    // H264, and do not fail the read.
    const Row rows[] = {{"hevc", 1}, {"", 1}, {"H265", 2}, {"h265", 2}, {"h264", 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.codec);
        IpcClient ipc;
        const int id = filed(ipc, "video", "main minor",
                             std::string(R"("main":{"encode_type":)") + q(row.codec) +
                                 R"(,"bitrate":"4096","resolution":"1920*1080",
                                    "bitrate_type":"VBR","frame_rate":"25","quality":"3",
                                    "smart_codec":"on"},"minor":{"encode_type":"H264"})");
        KXWVideoEncode_s mainStream{};
        KXWVideoEncode_s minorStream{};
        // The minor stream has nothing but its codec in this reply, and the call still returns 0.
        // Missing keys are no failure for this reader, unlike for OnGetChannelVideoEncode below.
        EXPECT_EQ(ipc.client->OnGetVideoEncode(id, &mainStream, &minorStream, nullptr), 0);
        EXPECT_EQ(mainStream.encode_type, row.code);
        EXPECT_EQ(mainStream.bitrate, 4096);
        EXPECT_STREQ(mainStream.resolution, "1920*1080");
        EXPECT_STREQ(mainStream.bitrate_type, "VBR");
        EXPECT_EQ(mainStream.frame_rate, 25);
        EXPECT_EQ(mainStream.quality, 3);
        EXPECT_EQ(mainStream.smart_codec, 1);
        // A missing bitrate leaves the cleared field.
        EXPECT_EQ(minorStream.bitrate, 0);
        EXPECT_EQ(minorStream.encode_type, 1);
    }
    IpcClient ipc;
    const int id = filed(ipc, "video", "chn2_minor",
                         R"("chn2_minor":{"encode_type":"H265","bitrate":"512",
                            "resolution":"640*360","bitrate_type":"CBR","frame_rate":"15",
                            "quality":"2"})");
    KXWVideoEncode_s e{};
    // Six reads count; "smart_codec" does not.
    EXPECT_EQ(ipc.client->OnGetChannelVideoEncode(id, &e, 1, 1), 0);
    // The channel index counts from 0, so index 1 reads "chn2"; the last argument picks the minor
    // stream.
    EXPECT_EQ(e.encode_type, 2);
    EXPECT_EQ(e.bitrate, 512);
    KXWVideoEncode_s other{};
    // Index 0 stands for "chn1_minor", which the reply does not hold, so the call fails.
    EXPECT_LT(ipc.client->OnGetChannelVideoEncode(id, &other, 0, 1), 0);
    EXPECT_EQ(ipc.client->OnGetChannelVideoEncode(id, nullptr, 0, 1), -1);
}

// A zero slot ends a list, and a full list has no end mark and stops with the array. Taking the
// array by reference keeps its length in the type, so a field of another length would not compile.
// Values are widened to 64 bits so that this overload and the next compare with the same vector
// type.
std::vector<int64_t> listed(const int64_t (&slots)[KXW_VIDEO_LIST_SLOTS]) {
    std::vector<int64_t> values;
    for (int64_t v : slots) {
        if (v == 0) {
            break;
        }
        values.push_back(v);
    }
    return values;
}
std::vector<int64_t> listed(const int32_t (&slots)[KXW_VIDEO_LIST_SLOTS]) {
    std::vector<int64_t> values;
    for (int32_t v : slots) {
        if (v == 0) {
            break;
        }
        values.push_back(v);
    }
    return values;
}
// An empty text ends the list. The length is bounded by the slot size, so a text that filled its
// slot without a terminator would not be read past the end.
std::vector<std::string> listed(const char (&slots)[KXW_VIDEO_LIST_SLOTS][KXW_VIDEO_TEXT_SIZE]) {
    std::vector<std::string> values;
    for (const auto& v : slots) {
        if (v[0] == '\0') {
            break;
        }
        values.emplace_back(v, strnlen(v, KXW_VIDEO_TEXT_SIZE));
    }
    return values;
}

// Each element of the list is a JSON string that itself holds JSON, so the inner quotes carry
// backslashes and q() adds the outer pair. Name "n" with "1*2" gives
// "{\"n\":{\"resolution\":\"1*2\"}}".
std::string resElement(const std::string& name, const std::string& resolution) {
    return q("{\\\"" + name + "\\\":{\\\"resolution\\\":\\\"" + resolution + "\\\"}}");
}

// A channel's limits become code and bitrate lists; its resolution list keeps matching names in
// order, at most 16.
TEST(IpcPictureReplies, ChannelVideoCapability) {
    {
        IpcClient ipc;
        const int id = filed(ipc, "video", "chn1_main main_res",
                             R"("chn1_main":{"fr_llimit":"1","fr_ulimit":"25",
                                "bitrate_llimit":"100","bitrate_ulimit":"1024",
                                "support_h265":"1"},"main_res":[)" +
                                 resElement("chn1_main_res_1", "1920*1080") + "," +
                                 resElement("chn1_main_res_3", "640*360") + "]");
        KXWVideoCapability_s cap{};
        EXPECT_EQ(ipc.client->OnGetChannelVideoCapability(id, &cap, 0, 0), 0);
        // Each entry is 65536 plus the frame rate: 65537 is 1 and 65561 is 25. With the limits 1
        // and 25 the list holds 1, 2, 4, 5, 8, 10, 15, 20 and 25, so both limits are included.
        EXPECT_EQ(listed(cap.frame_rates), (std::vector<int64_t>{65537, 65538, 65540, 65541, 65544,
                                                                 65546, 65551, 65556, 65561}));
        // The limits only select from a fixed set of steps and are not added to it. The lower
        // limit 100 is no step, so the list starts at 128; the upper limit 1024 is one and is
        // kept.
        EXPECT_EQ(listed(cap.bitrates), (std::vector<int64_t>{128, 192, 256, 384, 512, 768, 1024}));
        // H.264 is listed whatever the reply says, and "support_h265" adds the 2. The block below
        // has it at 0 and gets a list of 1 alone.
        EXPECT_EQ(listed(cap.codecs), (std::vector<int64_t>{1, 2}));
        // The second element does not match counter 2.
        EXPECT_EQ(listed(cap.resolutions), (std::vector<std::string>{"1920*1080"}));
    }
    {
        std::string list;
        // Twenty elements with matching names, four more than there are slots. Each resolution
        // starts with its own number, so the last slot shows which one ended up there.
        for (int i = 1; i <= 20; ++i) {
            list += (i > 1 ? "," : "") +
                    resElement("chn2_minor_res_" + std::to_string(i), std::to_string(i) + "*9");
        }
        IpcClient ipc;
        const int id = filed(ipc, "video", "chn2_minor minor_res",
                             R"("chn2_minor":{"fr_llimit":"0","fr_ulimit":"0",
                                "bitrate_llimit":"0","bitrate_ulimit":"0",
                                "support_h265":"0"},"minor_res":[)" +
                                 list + "]");
        KXWVideoCapability_s cap{};
        // Limits of 0 count as present, so the call succeeds and goes on to the resolutions.
        EXPECT_EQ(ipc.client->OnGetChannelVideoCapability(id, &cap, 1, 1), 0);
        EXPECT_EQ(listed(cap.resolutions).size(), 16u);
        EXPECT_STREQ(cap.resolutions[15], "16*9");
        EXPECT_EQ(listed(cap.codecs), (std::vector<int64_t>{1}));
    }
    // A missing limit fails the result before the list: no resolution is read.
    IpcClient ipc;
    const int id = filed(ipc, "video", "chn1_main main_res",
                         R"("chn1_main":{"fr_llimit":"1"},"main_res":[)" +
                             resElement("chn1_main_res_1", "1920*1080") + "]");
    KXWVideoCapability_s cap{};
    EXPECT_LT(ipc.client->OnGetChannelVideoCapability(id, &cap, 0, 0), 0);
    EXPECT_EQ(cap.resolutions[0][0], '\0');
}

// The resolution configuration: "w*h" texts and the candidate lists, bounded by the slots.
TEST(IpcPictureReplies, VideoResolutionConfig) {
    // Opens the log before the reader runs; the check for "bitrates" below depends on it.
    LogCaptureGuard guard;
    // The reply announces 20 resolutions but carries the keys of 16. The read has to stop at the
    // slots: entries 17 to 20 are not missed, and the call returns 0.
    std::string members = R"("main_conf":{"res_num":"20","min_fr":"1","max_fr":"30",
                               "min_br":"64","max_br":"16384")";
    for (int k = 1; k <= 16; ++k) {
        // Entry k is k * 10 wide and k high, so the first is "10*1" and the sixteenth "160*16". A
        // width paired with the wrong height would show.
        members += ",\"res_" + std::to_string(k) + "_w\":\"" + std::to_string(k * 10) +
                   "\",\"res_" + std::to_string(k) + "_h\":\"" + std::to_string(k) + "\"";
    }
    members += "}";
    IpcClient ipc;
    const int id = filed(ipc, "video", "main_conf", members);
    KXWVideoCapability_s cap{};
    EXPECT_EQ(ipc.client->OnGetVideoResolutionConfig(id, &cap, 0, nullptr), 0);
    const std::vector<std::string> resolutions = listed(cap.resolutions);
    ASSERT_EQ(resolutions.size(), 16u);
    EXPECT_EQ(resolutions[0], "10*1");
    EXPECT_EQ(resolutions[15], "160*16");
    const std::vector<int64_t> rates = listed(cap.frame_rates);
    EXPECT_EQ(rates.size(), 11u);
    int fifteen = 0;
    for (int64_t r : rates) {
        fifteen += r == 65551 ? 1 : 0;
    }
    // The code 65551 is 65536 + 15, the rate of fifteen. It is in the list three times, so entries
    // are not merged, and code that uses the list has to cope with repeats.
    EXPECT_EQ(fifteen, 3);
    EXPECT_EQ(listed(cap.bitrates).size(), 16u);
    // The upper limit is 16384, but the sixteen slots are used up at 10240. The list is cut there,
    // not written past its end.
    EXPECT_EQ(cap.bitrates[15], 10240);
    EXPECT_TRUE(guard.log.contains("bitrates")) << guard.log.text();
    // A missing limit fails the result.
    IpcClient partial;
    const int id2 = filed(partial, "video", "minor_conf", R"("minor_conf":{"res_num":"0"})");
    KXWVideoCapability_s empty{};
    EXPECT_LT(partial.client->OnGetVideoResolutionConfig(id2, &empty, 1, nullptr), 0);
}

// The lists of "video_capability" and the recorder's switches.
TEST(IpcPictureReplies, VideoCapabilityListsAndSwitches) {
    IpcClient ipc;
    const int id = filed(ipc, "video_capability", "main",
                         R"("main":{"encode_types":["H264","H265","x"],
                            "resolutions":["1920*1080","1280*720"],"bitrate_types":["CBR"],
                            "qualitys":["1","2"],"frame_rates":["25","30"],
                            "bitrates":["1024","8192"]})");
    KXWVideoCapability_s cap{};
    EXPECT_EQ(ipc.client->OnGetVideoCapability(id, &cap, 0, nullptr), 0);
    // The unknown word "x" becomes 1 and keeps its place, so the list has as many entries as the
    // reply, repeats included.
    EXPECT_EQ(listed(cap.codecs), (std::vector<int64_t>{1, 2, 1}));
    EXPECT_EQ(listed(cap.resolutions), (std::vector<std::string>{"1920*1080", "1280*720"}));
    EXPECT_EQ(listed(cap.bitrate_types), (std::vector<std::string>{"CBR"}));
    EXPECT_EQ(listed(cap.qualities), (std::vector<int64_t>{1, 2}));
    // Plain rates here, 25 as 25. The two readers above that build the list from limits add 65536,
    // so the same field holds two forms, depending on which reader filled it.
    EXPECT_EQ(listed(cap.frame_rates), (std::vector<int64_t>{25, 30}));
    EXPECT_EQ(listed(cap.bitrates), (std::vector<int64_t>{1024, 8192}));
    EXPECT_EQ(ipc.client->OnGetVideoCapability(id, nullptr, 0, nullptr), -1);

    IpcClient chm;
    const int chmId = filed(chm, "chm", "smart_codec encode_adapt",
                            R"("smart_codec":{"enabled":"on"},"encode_adapt":{"enabled":"off"})");
    // Each output starts at a value other than the expected one, 0 before 1 and 5 before 0, so a
    // read that does nothing fails the checks.
    int32_t smart = 0;
    int32_t adapt = 5;
    EXPECT_EQ(chm.client->OnGetSmartCodec(chmId, &smart), 0);
    EXPECT_EQ(chm.client->OnGetEncodeAdapt(chmId, &adapt), 0);
    EXPECT_EQ(smart, 1);
    EXPECT_EQ(adapt, 0);
    EXPECT_EQ(chm.client->OnGetSmartCodec(chmId, nullptr), -1);
    EXPECT_EQ(chm.client->OnGetEncodeAdapt(chmId, nullptr), -1);
}

KXWVideoEncode_s encoding(int32_t codec, int64_t bitrate) {
    KXWVideoEncode_s e{};
    e.encode_type = codec;
    e.bitrate = bitrate;
    e.frame_rate = 25;
    e.quality = 4;
    // Set in every record, so whether "smart_codec" goes out depends on the flag passed to the
    // setter alone.
    e.smart_codec = 1;
    std::strcpy(e.resolution, "1920*1080");
    std::strcpy(e.bitrate_type, "VBR");
    return e;
}

// Stream encodings go out with the codec word and the bitrate as a JSON string, on every route.
TEST(IpcPictureRequests, VideoEncodeGolden) {
    // The first expected text is for the plain route and the second for channel 3. The two
    // descriptors given to sends() follow the same order. The case marked toRecorder() has one of
    // each.
    const Case cases[] = {
        Case{"H.265 main, smart codec",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 const KXWVideoEncode_s m = encoding(2, 2048);
                 // Code 0 goes out as "H265". The readers lean the other way and turn a word they
                 // do not know into 1, H264.
                 const KXWVideoEncode_s n = encoding(0, 512);
                 // With the smart flag at 1 only the main stream gets "smart_codec"; the minor
                 // stream has the key neither in its descriptor nor in its JSON.
                 return c.client->SetVideoEncode(&m, &n, r, 1, &c.queue);
             },
             15000,
             R"({"method":"set","video":{"main":{"encode_type":"H265","frame_rate":"25",
             "bitrate":"2048","bitrate_type":"VBR","resolution":"1920%2a1080","quality":"4",
             "smart_codec":"on"},"minor":{"encode_type":"H265","frame_rate":"25","bitrate":"512",
             "bitrate_type":"VBR","resolution":"1920%2a1080","quality":"4"}}})",
             R"({"method":"set","video":{"chn3_main":{"encode_type":"H265","frame_rate":"25",
             "bitrate":"2048","bitrate_type":"VBR","resolution":"1920%2a1080","quality":"4",
             "smart_codec":"on"},"chn3_minor":{"encode_type":"H265","frame_rate":"25",
             "bitrate":"512","bitrate_type":"VBR","resolution":"1920%2a1080","quality":"4"}}})"}
            .sends(
                "main ( encode_type frame_rate bitrate bitrate_type resolution quality smart_codec "
                ") minor ( encode_type frame_rate bitrate bitrate_type resolution quality )",
                "chn3_main ( encode_type frame_rate bitrate bitrate_type resolution quality "
                "smart_codec ) chn3_minor ( encode_type frame_rate bitrate bitrate_type resolution "
                "quality )"),
        Case{"H.264 without smart codec",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 const KXWVideoEncode_s m = encoding(1, 4096);
                 // With the flag at 0 the key is still named in the descriptor but has no value
                 // and drops out of the JSON. The record's own smart_codec of 1 does not bring it
                 // back.
                 return c.client->SetVideoEncode(&m, &m, r, 0, &c.queue);
             },
             15000,
             R"({"method":"set","video":{"main":{"encode_type":"H264","frame_rate":"25",
             "bitrate":"4096","bitrate_type":"VBR","resolution":"1920%2a1080","quality":"4"},
             "minor":{"encode_type":"H264","frame_rate":"25","bitrate":"4096",
             "bitrate_type":"VBR","resolution":"1920%2a1080","quality":"4"}}})",
             R"({"method":"set","video":{"chn3_main":{"encode_type":"H264","frame_rate":"25",
             "bitrate":"4096","bitrate_type":"VBR","resolution":"1920%2a1080","quality":"4"},
             "chn3_minor":{"encode_type":"H264","frame_rate":"25","bitrate":"4096",
             "bitrate_type":"VBR","resolution":"1920%2a1080","quality":"4"}}})"}
            .sends(
                "main ( encode_type frame_rate bitrate bitrate_type resolution quality smart_codec "
                ") minor ( encode_type frame_rate bitrate bitrate_type resolution quality )",
                "chn3_main ( encode_type frame_rate bitrate bitrate_type resolution quality "
                "smart_codec ) chn3_minor ( encode_type frame_rate bitrate bitrate_type resolution "
                "quality )"),
        Case{"recorder channel index 1",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 const KXWVideoEncode_s m = encoding(2, 1024);
                 // The section comes from the index and not from the route: index 1 gives "chn2".
                 // The descriptor also has its own key order here, with the codec after the
                 // quality, and it is compared as exact text.
                 return c.client->SetChannelVideoEncode(&m, &m, 1, r, 1, &c.queue);
             },
             15000,
             R"({"method":"set","video":{"chn2_main":{"encode_type":"H265","frame_rate":"25",
             "bitrate":"1024","bitrate_type":"VBR","resolution":"1920%2a1080","quality":"4",
             "smart_codec":"on"},"chn2_minor":{"encode_type":"H265","frame_rate":"25",
             "bitrate":"1024","bitrate_type":"VBR","resolution":"1920%2a1080","quality":"4"}}})"}
            .sends("chn2_main ( frame_rate bitrate bitrate_type resolution quality encode_type "
                   "smart_codec ) chn2_minor ( frame_rate bitrate bitrate_type resolution quality "
                   "encode_type )")
            .toRecorder(),
    };
    ipcgolden::run(cases, sizeof(cases) / sizeof(cases[0]));
}

// The codec switch after a diagnosis: one piece per entry, values only where a switch is off.
TEST(IpcPictureRequests, ChannelCodecs) {
    KXWDiagnosisCodec_s entries[2] = {};
    // Channels count from 0 in these entries, so 3 becomes "chn4" and 0 becomes "chn1".
    entries[0].chn.channel = 3;
    // A status of 0 means the switch is off, and the request turns it on. For this entry that
    // gives "encode_type" as "H265" and nothing for the smart codec, which is on already.
    entries[0].H265_status = 0;
    entries[0].smart_codec_status = 1;
    entries[1].chn.channel = 0;
    entries[1].H265_status = 1;
    entries[1].smart_codec_status = 1;
    {
        Recorded r;
        // The route names channel 2, but the section follows the entry and stays "chn4_main".
        ASSERT_GE(r.client->SetChannelCodecs(entries, 1, &r.ipc.queue, channelRoute(2, 1)), 0);
        EXPECT_EQ(r.descriptor(), "chn4_main ( encode_type ) ");
        EXPECT_TRUE(commtest::sameJson(
            r.ipc.sent(), R"({"method":"set","video":{"chn4_main":{"encode_type":"H265"}}})"))
            << r.ipc.sent();
    }
    {
        Recorded r;
        r.client->SetChannelCodecs(&entries[1], 1, &r.ipc.queue, KXWDirectRoute());
        // An entry with both switches on still adds its piece, with empty brackets. Pieces end in
        // a space, also the last one.
        EXPECT_EQ(r.descriptor(), "chn1_main ( ) ");
    }
    {
        Recorded r;
        // Null entries are accepted when the count is 0 and give an empty descriptor. With a count
        // of 2 the last check of this test gets -1, as there would be entries to read.
        r.client->SetChannelCodecs(nullptr, 0, &r.ipc.queue, KXWDirectRoute());
        EXPECT_EQ(r.descriptor(), "");
    }
    // Now the second entry has one switch off, so each of the two entries adds a different key to
    // the same request.
    entries[1].smart_codec_status = 0;
    Recorded r;
    ASSERT_GE(r.client->SetChannelCodecs(entries, 2, &r.ipc.queue, KXWDirectRoute()), 0);
    EXPECT_EQ(r.descriptor(), "chn4_main ( encode_type ) chn1_main ( smart_codec ) ");
    EXPECT_EQ(member(r.ipc.sent(), {"video", "chn1_main", "smart_codec"}), "\"on\"");
    EXPECT_EQ(r.client->SetChannelCodecs(nullptr, 2, &r.ipc.queue, KXWDirectRoute()), -1);
}

// ---- OSD, cover, lens mask and fish-eye ----

const char* kFontAndItems = R"("color_type":"user_defined","color":"red","size":"32*32")";

// The display word sets the two flags; section names follow the naming flag.
TEST(IpcPictureReplies, OsdFontDateWeekAndLabelSections) {
    struct Row {
        const char* display;
        bool t;
        bool b;
    };
    // A letter on its own sets its flag, and an "n" before it clears the flag. The four words
    // cover all combinations of the two.
    const Row rows[] = {
        {"tb", true, true}, {"ntnb", false, false}, {"tnb", true, false}, {"ntb", false, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.display);
        IpcClient ipc;
        // Flag 1 with index 2 reads the "chn3_" sections, as the index counts from 0. The labels
        // come as ordinary list instances here, while OsdLabelList reads them from texts in a
        // shared "label_info" list.
        const int id = filed(
            ipc, "OSD", "chn3_font chn3_week chn3_date chn3_label_info",
            std::string(R"("chn3_font":{)") + kFontAndItems + R"(,"display":)" + q(row.display) +
                R"(},"chn3_date":{"x_coor":"10","y_coor":"20","enabled":"on"},
                                    "chn3_week":{"x_coor":"30","y_coor":"40","enabled":"off"},)" +
                instances("chn3_label_info", {R"("x_coor":"1","y_coor":"2","enabled":"on",
                                               "text":"door%20one")",
                                              R"("x_coor":"3","y_coor":"4","enabled":"off",
                                               "text":"two")"}));
        KXWOsdConfig_s c{};
        // An input as well as part of the record: the reader takes from it how many labels to
        // read, so it has to be set before the call.
        c.label_count = 2;
        EXPECT_EQ(ipc.client->OnGetOsdConfig(id, &c, 1, 2), 0);
        EXPECT_EQ(c.display_t, row.t);
        EXPECT_EQ(c.display_b, row.b);
        EXPECT_EQ(c.color, 3);
        EXPECT_EQ(c.size, 2);
        EXPECT_EQ(c.date.x_coor, 10);
        EXPECT_EQ(c.date.enabled, 1);
        EXPECT_EQ(c.week.y_coor, 40);
        EXPECT_EQ(c.week.enabled, 0);
        EXPECT_TRUE(c.labels[0].enabled);
        EXPECT_EQ(c.labels[1].x_coor, 3);
        // The text arrives as "door%20one" and is decoded on reading.
        EXPECT_STREQ(c.label_texts[0], "door one");
        EXPECT_STREQ(c.label_texts[1], "two");
    }
    IpcClient ipc;
    EXPECT_EQ(ipc.client->OnGetOsdConfig(0, nullptr, 1, 0), -1);
}

std::string labelElement(int n, int k, const std::string& members) {
    // Gives one element of the recorder's list: the JSON text {"chn<n>_label_info_<k>":{members}}
    // with a backslash before each quote, put in quotes by q(). Only quotes are escaped, so the
    // members must not contain backslashes.
    std::string escaped;
    for (char c : "{\"chn" + std::to_string(n) + "_label_info_" + std::to_string(k) + "\":{" +
                      members + "}}") {
        if (c == '"') {
            escaped += '\\';
        }
        escaped += c;
    }
    return q(escaped);
}

// The recorder's label list: JSON texts matched by name in order, "on" exactly, coordinates
// bounded, texts decoded once more and cut to their field, five slots whatever the count.
TEST(IpcPictureReplies, OsdLabelList) {
    const std::string longText = t(200, 'x');
    // In order: number 2 comes while 1 is awaited and is skipped, then 1 and 2 take slots 0 and 1.
    // The text that is not JSON is passed over without ending the read. Numbers 3, 4 and 5 take
    // slots 2 to 4, and number 6 finds no slot left.
    const std::string list =
        labelElement(1, 2, R"("x_coor":"5")") + "," +
        labelElement(1, 1, R"("x_coor":"10001","y_coor":"9","enabled":"On","text":"a%2520b")") +
        "," +
        labelElement(1, 2,
                     R"("x_coor":"7","y_coor":"8","enabled":"on","text":")" + longText + "\"") +
        "," + q("not json chn1_label_info") + "," +
        labelElement(1, 3, R"("x_coor":3,"enabled":"on")") + "," +
        labelElement(1, 4, R"("enabled":"on")") + "," + labelElement(1, 5, R"("enabled":"on")") +
        "," + labelElement(1, 6, R"("enabled":"on","x_coor":"66")");
    IpcClient ipc;
    const int id = filed(ipc, "OSD", "chn1_font chn1_week chn1_date label_info",
                         R"("chn1_font":{"display":"tb"},"label_info":[)" + list + "]");
    auto config = std::make_unique<KXWOsdConfig_s>();
    std::memset(config.get(), 0, sizeof(KXWOsdConfig_s));
    // Above the five slots on purpose. The reader has to stop at the slots and not at the count.
    config->label_count = 9;
    ipc.client->OnGetOsdConfig(id, config.get(), 0, 0);
    // chn1_label_info_2 before any label is skipped; the first label follows it.
    EXPECT_EQ(config->labels[0].x_coor, 0);
    // The first label's x of 10001 was over the bound and left the field at 0, but its y is still
    // read: a bad coordinate does not drop the label.
    EXPECT_EQ(config->labels[0].y_coor, 9);
    EXPECT_FALSE(config->labels[0].enabled);
    // Decoded twice: "a%2520b" becomes "a%20b" and then "a b". With a single pass the "%20" would
    // still be there.
    EXPECT_STREQ(config->label_texts[0], "a b");
    EXPECT_EQ(config->labels[1].x_coor, 7);
    EXPECT_TRUE(config->labels[1].enabled);
    // The 200 characters are cut to 127, which leaves room for the terminator in a field of 128.
    EXPECT_EQ(std::strlen(config->label_texts[1]), 127u);
    // This x was a bare JSON number and not a text, and it is accepted all the same.
    EXPECT_EQ(config->labels[2].x_coor, 3);
    EXPECT_TRUE(config->labels[4].enabled);
    // A count of 0 reads no label.
    IpcClient none;
    const int id2 = filed(none, "OSD", "chn1_font label_info",
                          R"("chn1_font":{"display":"tb"},"label_info":[)" + list + "]");
    KXWOsdConfig_s empty{};
    none.client->OnGetOsdConfig(id2, &empty, 0, 0);
    // The same list would put 7 here if labels were read, as it did above.
    EXPECT_EQ(empty.labels[1].x_coor, 0);
}

// The OSD capability lists: words to codes, bounded by their slots.
TEST(IpcPictureReplies, OsdCapability) {
    IpcClient ipc;
    const int id = filed(ipc, "osd_capability", "chn2_capability",
                         R"("chn2_capability":{"label_info_num":"4","position_lock":"1",
                            "date_support":"1","week_support":"0",
                            "display_mode":["tb","ntnb","tnb","ntb","tb","tb"],
                            "font_size":["auto","64*64","bogus"],"font_color":["blue","white"],
                            "label_info_max_length":["16","32"],"zoom_display_range":["1-30"],
                            "preset_support":"1","preset_display_range":["1","300"]})");
    KXWOsdCapability_s cap{};
    EXPECT_EQ(ipc.client->OnGetOsdCapability(id, &cap, 0, 2), 0);
    EXPECT_EQ(cap.label_info_num, 4);
    // Six words are offered for four slots, and the last two are dropped. The codes join the two
    // flags: "tb" is 3, both set, and "ntb" is 2.
    EXPECT_EQ(cap.display_mode_count, 4);
    EXPECT_EQ(cap.display_modes[0], 3);
    EXPECT_EQ(cap.display_modes[3], 2);
    EXPECT_EQ(cap.font_size_count, 3);
    EXPECT_EQ(cap.font_sizes[1], 4);
    // The unknown size "bogus" keeps its place in the list and reads as 0, so the count of 3
    // includes it.
    EXPECT_EQ(cap.font_sizes[2], 0);
    EXPECT_EQ(cap.font_colors[0], 5);
    EXPECT_STREQ(cap.label_info_max_length[1], "32");
    EXPECT_STREQ(cap.zoom_display_range[0], "1-30");
    EXPECT_STREQ(cap.preset_display_range[1], "300");
    EXPECT_EQ(ipc.client->OnGetOsdCapability(id, nullptr, 0, 2), -1);
}

// Cover regions: decimal texts, at most four; through a recorder "enabled" is left untouched.
TEST(IpcPictureReplies, CoverRegionsLensMaskAndCoverInfo) {
    const std::vector<std::string> regions = {
        R"("x_coor":"10","y_coor":"20","width":"30","height":"40")",
        R"("x_coor":"1","y_coor":"2","width":"3","height":"4")",
        R"("x_coor":"5","y_coor":"6","width":"7","height":"8")",
        R"("x_coor":"9","y_coor":"9","width":"9","height":"9")",
        R"("x_coor":"11","y_coor":"11","width":"11","height":"11")"};
    {
        IpcClient ipc;
        const int id =
            filed(ipc, "cover", "chn2_cover chn2_region_info",
                  R"("chn2_cover":{"enabled":"1"},)" + instances("chn2_region_info", regions),
                  channelRoute(2, 0));
        KXWCoverRegions_s cover{};
        const KXWIPCRoute_s route = channelRoute(2, 0);
        EXPECT_EQ(ipc.client->OnGetCoverRegions(id, &cover, &route), 0);
        EXPECT_EQ(cover.enabled, 1);
        // The reply has five regions. The fifth, all 11s, is dropped, and the count gives the
        // regions stored, not those offered.
        EXPECT_EQ(cover.region_count, 4);
        EXPECT_EQ(cover.regions[0].height, 40);
        EXPECT_EQ(cover.regions[3].x_coor, 9);
    }
    {
        IpcClient ipc;
        const int id = filed(ipc, "cover", "region_info", instances("region_info", {regions[1]}));
        KXWCoverRegions_s cover{};
        // A mark to recognise afterwards. The reply has no cover section, so the switch has to
        // keep this 7 while the call still returns 0. The recorder route also reads the plain
        // "region_info", although it names channel 2.
        cover.enabled = 7;
        const KXWIPCRoute_s route = channelRoute(2, 1);
        EXPECT_EQ(ipc.client->OnGetCoverRegions(id, &cover, &route), 0);
        EXPECT_EQ(cover.enabled, 7);
        EXPECT_EQ(cover.region_count, 1);
        EXPECT_EQ(cover.regions[0].width, 3);
        EXPECT_EQ(ipc.client->OnGetCoverRegions(id, nullptr, &route), -1);
    }
    IpcClient ipc;
    const int id = filed(ipc, "cover", "cover_info",
                         instances("cover_info", {R"("enabled":"off")", R"("enabled":"on")"}));
    int32_t enabled = 5;
    // The last argument is an index from 0: 1 picks the second instance, which is on, while the
    // first is off.
    EXPECT_EQ(ipc.client->OnGetCoverInfo(&enabled, id, 1), 0);
    EXPECT_EQ(enabled, 1);
    EXPECT_EQ(ipc.client->OnGetCoverInfo(nullptr, id, 0), -1);
    IpcClient lens;
    const int lensId = filed(lens, "lens_mask", "chn3_lens_mask_info",
                             R"("chn3_lens_mask_info":{"enabled":"on"})");
    const KXWIPCRoute_s channel3 = channelRoute(3, 0);
    EXPECT_EQ(lens.client->OnGetLensMask(lensId, &enabled, &channel3), 0);
    EXPECT_EQ(enabled, 1);
    // Without a route the reader looks for the plain "lens_mask_info", which this reply does not
    // hold.
    EXPECT_LT(lens.client->OnGetLensMask(lensId, &enabled, nullptr), 0);
    EXPECT_EQ(lens.client->OnGetLensMask(lensId, nullptr, &channel3), -1);
}

// The fish-eye capability and view, bounded by their slots.
TEST(IpcPictureReplies, FishEye) {
    {
        IpcClient ipc;
        const int id = filed(ipc, "fish_eye", "capability",
                             R"("capability":{"set_mode":["top","wall","top","wall"],
                                "top_display_mode":["360D","180D","cylinder","win_plane_top",
                                  "win_plane_top_quad","360D"],
                                "wall_display_mode":["calib"],"osd_in_video":"1",
                                "video_type":"cut_up_down","invalid_pixel":"100",
                                "circle_center_x":"5000"})");
        KXWFishEyeCapability_s cap{};
        EXPECT_EQ(ipc.client->OnGetFishEye(id, &cap, -1, 0), 0);
        // Four modes are offered for two slots, so the repeated pair is dropped. The display modes
        // below are cut the same way, from six to five.
        EXPECT_EQ(cap.set_mode_count, 2);
        EXPECT_EQ(cap.set_modes[1], 1);
        EXPECT_EQ(cap.top_display_mode_count, 5);
        EXPECT_EQ(cap.top_display_modes[4], 4);
        EXPECT_EQ(cap.wall_display_mode_count, 1);
        EXPECT_EQ(cap.wall_display_modes[0], 2);
        EXPECT_EQ(cap.video_type, 1);
        // No "center_calibration": the invalid pixels are read, not the circle.
        EXPECT_EQ(cap.center_calibration, 1);
        EXPECT_EQ(cap.invalid_pixel, 100);
        EXPECT_EQ(cap.circle_center_x, 0);
        EXPECT_EQ(ipc.client->OnGetFishEye(id, nullptr, -1, 0), -1);
    }
    {
        IpcClient ipc;
        const int id = filed(ipc, "fish_eye", "chn2_capability",
                             R"("chn2_capability":{"set_mode":["wall"],"osd_in_video":"0",
                                "video_type":"circle","center_calibration":"0",
                                "invalid_pixel":"100","circle_center_x":"5000",
                                "circle_center_y":"4000","radius":"3000"})");
        KXWFishEyeCapability_s cap{};
        EXPECT_EQ(ipc.client->OnGetFishEye(id, &cap, 2, 0), 0);
        // With "center_calibration" at 0 it is the other way round: the reply does hold an invalid
        // pixel count of 100, but only the circle is read.
        EXPECT_EQ(cap.invalid_pixel, 0);
        EXPECT_EQ(cap.circle_center_y, 4000);
        EXPECT_EQ(cap.radius, 3000);
        EXPECT_EQ(cap.top_display_mode_count, 0);
    }
    IpcClient ipc;
    const int id = filed(ipc, "preview", "get_fisheye",
                         R"("type":"2","180d_angle":"90","360d_angle":"180",
                            "win_alpha":["-10","-20","-30","-40","-50","-60"],
                            "win_beta":["1","2","3","4","5","6"],
                            "win_window_size":["40","50","60","70","80","90"])");
    KXWFishEyeView_s view{};
    EXPECT_EQ(ipc.client->OnGetFishEyeView(id, &view), 0);
    EXPECT_EQ(view.type, 2);
    // The key is "180d_angle"; a C++ name cannot start with a digit, so the field has its parts
    // the other way round.
    EXPECT_EQ(view.angle_180d, 90);
    EXPECT_EQ(view.angle_360d, 180);
    // The fourth of six values in the reply, which shows that negative angles are read with their
    // sign.
    EXPECT_EQ(view.win_alpha[3], -40);
    EXPECT_EQ(view.win_beta[0], 1);
    EXPECT_EQ(view.win_window_size[3], 70);
    EXPECT_EQ(ipc.client->OnGetFishEyeView(id, nullptr), -1);
}

// The argument sets only the count. All label slots are filled whatever it is, so a count of 6 or
// -1 can be tried with a record that is otherwise in order. Labels alternate between on and off:
// the first is on at 10, 20 and the second off at 20, 40.
KXWOsdConfig_s osdConfig(int labels) {
    KXWOsdConfig_s c{};
    c.display_t = true;
    c.display_b = true;
    c.color_type = 1;
    c.color = 2;
    c.size = 1;
    c.date = {1, 100, 200};
    c.week = {0, 300, 400};
    c.label_count = labels;
    for (int i = 0; i < KXW_OSD_LABEL_SLOTS; ++i) {
        c.labels[i] = {i % 2 == 0, 10 * (i + 1), 20 * (i + 1)};
        std::snprintf(c.label_texts[i], KXW_OSD_LABEL_TEXT_SIZE, "label %d", i + 1);
    }
    return c;
}

// The OSD setter: section names by the naming flag, label instances from 1, both display flags
// as 3, and a label count past the record's slots refused.
TEST(IpcPictureRequests, OsdConfigAndLensMask) {
    {
        Recorded r;
        const KXWOsdConfig_s c = osdConfig(0);
        ASSERT_GE(r.client->SetOsdConfig(&c, 1, 0, &r.ipc.queue, KXWDirectRoute()), 0);
        // The font comes last and ends in a space. With labels a second space follows before the
        // first one, which is why the descriptors below have two.
        EXPECT_EQ(r.descriptor(), "date week font ");
        const std::string sent = r.ipc.sent();
        EXPECT_EQ(member(sent, {"OSD", "font", "display"}), "\"tb\"") << sent;
        EXPECT_EQ(member(sent, {"OSD", "font", "size"}), "\"16*16\"") << sent;
        EXPECT_EQ(member(sent, {"OSD", "date", "enabled"}), "\"on\"") << sent;
        EXPECT_EQ(member(sent, {"OSD", "week", "x_coor"}), "\"300\"") << sent;
    }
    {
        Recorded r;
        const KXWOsdConfig_s c = osdConfig(2);
        // Flag 0 puts the channel in each name, channel 1 included. With flag 1, as in the block
        // above, index 0 gives the plain names.
        ASSERT_GE(r.client->SetOsdConfig(&c, 0, 0, &r.ipc.queue, KXWDirectRoute()), 0);
        EXPECT_EQ(r.descriptor(),
                  "chn1_date chn1_week chn1_font  chn1_label_info ( x_coor y_coor enabled text ) "
                  "chn1_label_info ( x_coor y_coor enabled text )");
        const std::string sent = r.ipc.sent();
        // The descriptor names the label section twice without a number. The numbers _1 and _2
        // appear only in the JSON, in the order of the labels.
        EXPECT_EQ(member(sent, {"OSD", "chn1_label_info_1", "text"}), "\"label%201\"") << sent;
        EXPECT_EQ(member(sent, {"OSD", "chn1_label_info_2"}),
                  R"({"x_coor":"20","y_coor":"40","enabled":"off","text":"label%202"})")
            << sent;
    }
    {
        Recorded r;
        const KXWOsdConfig_s c = osdConfig(1);
        // Index 2 gives "chn3_" names also with flag 1, so that flag leaves out the prefix for the
        // first channel alone.
        ASSERT_GE(r.client->SetOsdConfig(&c, 1, 2, &r.ipc.queue, KXWDirectRoute()), 0);
        EXPECT_EQ(r.descriptor(),
                  "chn3_date chn3_week chn3_font  chn3_label_info ( x_coor y_coor enabled text )");
    }
    {
        Recorded r;
        const KXWOsdConfig_s c = osdConfig(1);
        ASSERT_GE(r.client->SetOsdConfig(&c, 1, 0, &r.ipc.queue, KXWDirectRoute()), 0);
        EXPECT_EQ(r.descriptor(), "date week font  label_info ( x_coor y_coor enabled text )");
        EXPECT_EQ(member(r.ipc.sent(), {"OSD", "label_info_1", "x_coor"}), "\"10\"")
            << r.ipc.sent();
    }
    // One past the five slots, and a negative count. Both are refused before SendRequest is
    // reached, so not even a descriptor is recorded.
    for (int count : {6, -1}) {
        Recorded r;
        const KXWOsdConfig_s c = osdConfig(count);
        EXPECT_EQ(r.client->SetOsdConfig(&c, 1, 0, &r.ipc.queue, KXWDirectRoute()), -1);
        EXPECT_EQ(r.queued(), 0);
        EXPECT_TRUE(r.client->descriptors.empty());
    }
    {
        Recorded r;
        KXWOsdConfig_s c = osdConfig(1);
        // Here the count is fine and a value is out of bounds. The setter has to fail for the bad
        // coordinate and leave nothing in the queue.
        c.labels[0].x_coor = 10001;
        EXPECT_LT(r.client->SetOsdConfig(&c, 1, 0, &r.ipc.queue, KXWDirectRoute()), 0);
        EXPECT_EQ(r.queued(), 0);
    }
    const Case cases[] = {
        Case{"lens mask on",
             [](IpcClient& c, KXWIPCRoute_s r) { return c.client->SetLensMask(1, &c.queue, r); },
             15000, R"({"method":"set","lens_mask":{"lens_mask_info":{"enabled":"on"}}})",
             R"({"method":"set","lens_mask":{"chn3_lens_mask_info":{"enabled":"on"}}})"}
            .sends("lens_mask_info ( enabled )", "chn3_lens_mask_info ( enabled )"),
    };
    ipcgolden::run(cases, sizeof(cases) / sizeof(cases[0]));
    // The first label's text of a channel, channel 1 named too.
    IpcClient ipc;
    // The channel is a number from 1 here, not an index from 0 as in SetOsdConfig. The space in
    // the text goes out as "%20".
    ASSERT_GE(ipc.client->SetOsdLabelText("gate 1", 1, &ipc.queue, KXWDirectRoute()), 0);
    EXPECT_TRUE(commtest::sameJson(
        ipc.sent(), R"({"method":"set","OSD":{"chn1_label_info_1":{"text":"gate%201"}}})"))
        << ipc.sent();
    EXPECT_EQ(ipc.client->SetOsdLabelText(nullptr, 1, &ipc.queue, KXWDirectRoute()), -1);
}

}  // namespace
