/*
 * Checks the JSON requests that the client's builder methods queue for a device, by comparing them
 * with literal texts. Most cases are table rows: a lambda calls one builder on a fresh client, the
 * returned id leads to the queued method and its time-out, and the text sent is compared as JSON.
 * A null text means that the builder must return a refusal value and leave the queue empty. The
 * login tests also look at the user name and password kept in the communication object, and at how
 * an earlier answer from the device limits later logins.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "comm/device/ipc_fixture.h"
#include "comm/device/kxwcommhlipc.h"

namespace {

using commtest::sameJson;
using ipctest::channelRoute;
using ipctest::IpcClient;
using ipctest::member;

using Builder = std::function<int(IpcClient&, KXWIPCRoute_s)>;

// One builder call with its outcome. The lambda takes client and route as arguments, so that
// runCases can replay the same call on two fresh clients with different routes.
struct BuilderCase {
    const char* name;
    Builder call;
    // Compared with the queued method's iTimeout on the direct route. Rows with a null text end
    // before that comparison, so their value has no effect.
    int timeout;
    // The request on a direct route to the device itself; null: the builder refuses (negative
    // result) or declines (0) and sends nothing.
    const char* expected;
    // The exact return value wanted when expected is null. Rows that leave it out get -1; the
    // empty channel page sets -2, and two rows where the builder declines set 0.
    int refusal = -1;
};

// Zeroes the record before fill runs, so a case lists just the fields it switches on and the
// others are 0.
KXWModuleSpec_s specWith(std::function<void(KXWModuleSpec_s&)> fill) {
    KXWModuleSpec_s spec{};
    fill(spec);
    return spec;
}

// Runs each case on a direct route, then (for requests that are sent) on a recorder channel
// route, where the same request must travel inside "forward" with its generic names.
void runCases(const BuilderCase* cases, size_t count) {
    // Rows don't depend on each other or on their order, because the loop body creates its clients
    // anew.
    for (size_t i = 0; i < count; ++i) {
        const BuilderCase& c = cases[i];
        SCOPED_TRACE(c.name);
        IpcClient direct;
        // Channel -1 without the recorder flag gives section names with no chnN_ prefix, which is
        // the form the expected texts are written in.
        const int id = c.call(direct, channelRoute(-1, 0));
        if (c.expected == nullptr) {
            // The value itself counts, since -1, -2 and 0 stand for different outcomes. The queue
            // check then shows that no request is left waiting.
            EXPECT_EQ(id, c.refusal);
            EXPECT_EQ(IpcClient::queued(direct.client->GetComm()), 0);
            continue;
        }
        // ASSERT returns from runCases, so a request that is refused against expectation also ends
        // the remaining rows of the table.
        ASSERT_GE(id, 0);
        // A result of 0 doesn't prove that a request was queued, because a builder that declines
        // returns 0 too. The lookup has to find a method for the id.
        CommMethod* method = IpcClient::method(direct.client->GetComm(), id);
        ASSERT_NE(method, nullptr);
        EXPECT_EQ(method->iTimeout, c.timeout);
        EXPECT_TRUE(sameJson(direct.sent(), c.expected));

        // A second client keeps the direct request above from being mixed up with the forwarded
        // one.
        IpcClient viaRecorder;
        // Channel 2 may appear in the wrapper alone. The content has to equal the text of the
        // direct route, so a chn2_ prefix inside it would fail the comparison.
        ASSERT_GE(c.call(viaRecorder, channelRoute(2, 1)), 0);
        const std::string wrapped = viaRecorder.sent();
        // member returns raw JSON text, so a string value keeps its quotes. The channel number is
        // sent as the string "2", not as a number.
        EXPECT_EQ(member(wrapped, {"method"}), "\"forward\"");
        EXPECT_EQ(member(wrapped, {"channel"}), "\"2\"");
        EXPECT_TRUE(sameJson(member(wrapped, {"content"}), c.expected));
    }
}

// Rows with a request go through both routes of runCases and so need one expected text. Rows
// without one show which arguments are turned down, such as kinds 0 and 5 of the system
// information, where kind 1 is accepted.
TEST(IpcCapabilityRequests, EachBuilderSendsItsDescriptor) {
    // Module, sections, kind and time-out of every capability and information builder.
    const KXWShareEntry_s* noShares = nullptr;
    const BuilderCase cases[] = {
        {"module spec",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetModuleSpec(&c.queue, r); }, 5000,
         R"({"method":"get","function":{"name":["module_spec"]}})"},
        {"system basic info",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetSystemBasicInfo(1, &c.queue, r); },
         5000, R"({"method":"get","system":{"name":["basic_info"]}})"},
        {"system basic info kind 0",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetSystemBasicInfo(0, &c.queue, r); },
         5000, nullptr},
        {"system basic info kind 5",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetSystemBasicInfo(5, &c.queue, r); },
         5000, nullptr},
        {"device basic info",
         [noShares](IpcClient& c, KXWIPCRoute_s r) {
             // No share entries are passed: a null list with a count of 0. The request then holds
             // the device_info section alone.
             return c.client->GetDeviceBasicInfo(&c.queue, r, noShares, 0, nullptr);
         },
         5000, R"({"method":"get","device_info":{"name":["basic_info"]}})"},
        {"channel list",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetChmChnInfo(&c.queue, r); }, 5000,
         // The channel list is a list section of named instances, asked for as a table.
         R"({"method":"get","chm":{"table":["chn_info"]}})"},
        {"channel page",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // Index and count become strings inside a "do" call, whereas the "get" requests list
             // section names.
             return c.client->GetChnInfoByPage(4, 1, &c.queue, r);
         },
         5000, R"({"method":"do","chm":{"get_chn_info_by_page":{"index":"4","count":"1"}}})"},
        {"channel page of no channels",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // A count of 0 asks for no channel at all and has its own result, -2, where the other
             // refusals in this table give -1 or 0.
             return c.client->GetChnInfoByPage(0, 0, &c.queue, r);
         },
         5000, nullptr, -2},
        {"connect status",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetConnectStatus(&c.queue, r); },
         5000, R"({"method":"do","onboarding":{"get_connect_status":{}}})"},
        {"encrypt info",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetEncryptInfo(&c.queue, r); }, 5000,
         R"({"method":"do","user_management":{"get_encrypt_info":"null"}})"},
        {"media encrypt",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // Waits 15000, while the two other reads from the cet module in this table, vhttpd
             // and rtsp, wait 5000.
             return c.client->GetMediaEncrypt(&c.queue, r, nullptr);
         },
         15000, R"({"method":"get","cet":{"name":["media_encrypt"]}})"},
        {"image capability 28",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // image_list is a set of bits. 28 is 4 + 8 + 16; the value 12 used further down gives
             // the two lamps without focus, so 16 is the bit that adds the focus section.
             const KXWModuleSpec_s spec = specWith([](KXWModuleSpec_s& s) { s.image_list = 28; });
             return c.client->GetImageCapability(&spec, &c.queue, r);
         },
         15000,
         R"({"method":"get","image_capability":{"name":["supplement_lamp","smart_white_lamp","focus"]}})"},
        {"image capability without lamp or focus",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // 3 is 1 + 2 and holds none of the bits 4, 8 and 16. No section is left to ask for,
             // and the builder refuses.
             const KXWModuleSpec_s spec = specWith([](KXWModuleSpec_s& s) { s.image_list = 3; });
             return c.client->GetImageCapability(&spec, &c.queue, r);
         },
         15000, nullptr},
        {"audio capability, all",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // audio is a set of bits as well: 3 gives microphone and speaker, while 2 in the next
             // row gives the microphone alone. The audio_capability flag puts the general
             // "capability" section in front.
             const KXWModuleSpec_s spec = specWith([](KXWModuleSpec_s& s) {
                 s.audio_capability = 1;
                 s.audio = 3;
             });
             return c.client->GetAudioCapability(&spec, &c.queue, r);
         },
         15000,
         R"({"method":"get","audio_capability":{"name":["capability","device_microphone","device_speaker"]}})"},
        {"audio capability, microphone without the module flag",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // The microphone bit counts even with audio_capability at 0; the request merely loses
             // the general section.
             const KXWModuleSpec_s spec = specWith([](KXWModuleSpec_s& s) { s.audio = 2; });
             return c.client->GetAudioCapability(&spec, &c.queue, r);
         },
         15000, R"({"method":"get","audio_capability":{"name":["device_microphone"]}})"},
        {"audio capability, nothing",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // An all-zero spec names no section. GetAudioCapability answers this with -1, where
             // GetAiEnhanceCapability in the next row answers 0 for the same spec.
             const KXWModuleSpec_s spec{};
             return c.client->GetAudioCapability(&spec, &c.queue, r);
         },
         15000, nullptr},
        {"AI enhance off",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // The 0 expected here means declined: the spec doesn't have the feature switched on,
             // and nothing is queued.
             const KXWModuleSpec_s spec{};
             return c.client->GetAiEnhanceCapability(&spec, &c.queue, r);
         },
         15000, nullptr, 0},
        {"AI enhance with face and people",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // ai_enhance_capability opens the request and brings traditional_enhance with it. The
             // other two flags add the sections that bear their names.
             const KXWModuleSpec_s spec = specWith([](KXWModuleSpec_s& s) {
                 s.ai_enhance_capability = 1;
                 s.face_enhance = 1;
                 s.people_gallery = 1;
             });
             return c.client->GetAiEnhanceCapability(&spec, &c.queue, r);
         },
         15000,
         R"({"method":"get","ai_enhance_capability":{"name":["traditional_enhance","face_enhance","people_gallery"]}})"},
        {"device audio both",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // The two switches stand for microphone and speaker, in that order, as the next row
             // shows with 0 and 1. No module spec is involved.
             return c.client->GetDeviceAudioCapability(1, 1, &c.queue, r);
         },
         15000,
         R"({"method":"get","audio_capability":{"name":["device_microphone","device_speaker"]}})"},
        {"device audio speaker",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->GetDeviceAudioCapability(0, 1, &c.queue, r);
         },
         15000, R"({"method":"get","audio_capability":{"name":["device_speaker"]}})"},
        {"device audio none",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // Both switches off counts as nothing to ask and gives 0, unlike the empty index
             // lists below, which give -1.
             return c.client->GetDeviceAudioCapability(0, 0, &c.queue, r);
         },
         15000, nullptr, 0},
        {"microphones",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // Indexes count from zero but section names from one: 0 becomes chn1_ and 3 becomes
             // chn4_. The index -1 gives the plain name without a prefix.
             const int indexes[] = {-1, 0, 3};
             return c.client->GetDeviceMicrophones(indexes, 3, &c.queue, r);
         },
         5000,
         R"({"method":"get","audio_capability":{"name":["device_microphone","chn1_device_microphone","chn4_device_microphone"]}})"},
        {"no microphones",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // With a count of 0 there is no section to name, so the call is refused with -1.
             return c.client->GetDeviceMicrophones(nullptr, 0, &c.queue, r);
         },
         5000, nullptr},
        {"speakers",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // Same mapping as for the microphones: index 1 becomes chn2_.
             const int indexes[] = {1};
             return c.client->GetDeviceSpeakers(indexes, 1, &c.queue, r);
         },
         5000, R"({"method":"get","audio_capability":{"name":["chn2_device_speaker"]}})"},
        {"no speakers",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // The array does hold an index, but the count of 0 decides, and nothing is sent.
             const int indexes[] = {1};
             return c.client->GetDeviceSpeakers(indexes, 0, &c.queue, r);
         },
         5000, nullptr},
        {"audio capability info",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // This builder and the next one send the same request with the same time-out.
             return c.client->GetAudioCapabilityInfo(&c.queue, r);
         },
         5000, R"({"method":"get","audio_capability":{"name":["capability"]}})"},
        {"audio capability basic",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->GetAudioCapabilityBasic(&c.queue, r);
         },
         5000, R"({"method":"get","audio_capability":{"name":["capability"]}})"},
        {"alarm audio type",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->GetAlarmAudioTypeCapability(&c.queue, r);
         },
         5000, R"({"method":"get","alarm_audio_type_capability":{"name":["capability"]}})"},
        {"alarm clock",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->GetAudioAlarmClockCapability(&c.queue, r);
         },
         15000, R"({"method":"get","audio_alarm_clock_capability":{"name":["capability"]}})"},
        {"condense video",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->GetCondenseVideoCapability(&c.queue, r);
         },
         15000, R"({"method":"get","download_capability":{"name":["condense_video"]}})"},
        {"doorbell",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetDoorbellCapability(&c.queue, r); },
         5000, R"({"method":"get","doorbell_capability":{"name":["ring"]}})"},
        {"LTE",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetLteCapability(&c.queue, r); },
         15000, R"({"method":"get","lte_capability":{"name":["capability"]}})"},
        {"linkage",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetLinkageCapability(&c.queue, r); },
         5000, R"({"method":"get","linkage_capability":{"name":["capability"]}})"},
        {"fish eye",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetFishEyeCapability(&c.queue, r); },
         15000, R"({"method":"get","fish_eye":{"name":["capability"]}})"},
        {"OSD plain",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // The 9 leaves no trace in the request: with 0x101 as first argument and channel -1,
             // the plain "capability" section is asked for. With a first argument of 0 the second
             // one does name the section, as a later test shows.
             return c.client->GetOsdCapability(0x101, 9, &c.queue, r, nullptr);
         },
         15000, R"({"method":"get","osd_capability":{"name":["capability"]}})"},
        {"multi-sensor",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->GetMultiSensorCapability(&c.queue, r);
         },
         15000,
         // The sensors' "chn_info" is a list section, asked for as a table.
         R"({"method":"get","multi_sensor":{"name":["capability","common_module_spec"],
             "table":["chn_info"]}})"},
        {"device info",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetDeviceInfo(&c.queue, r); }, 5000,
         R"({"method":"get","device_info":{"name":["info"]}})"},
        {"device or system: device",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // 0 picks the device's info section and 1 the system's basic section. The request for
             // 0 equals the one from GetDeviceInfo in the row above.
             return c.client->GetDeviceOrSystemBasicInfo(0, &c.queue, r);
         },
         5000, R"({"method":"get","device_info":{"name":["info"]}})"},
        {"device or system: system",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->GetDeviceOrSystemBasicInfo(1, &c.queue, r);
         },
         5000, R"({"method":"get","system":{"name":["basic"]}})"},
        {"device or system: other",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->GetDeviceOrSystemBasicInfo(2, &c.queue, r);
         },
         5000, nullptr},
        {"GB28181",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetGb28181DeviceInfo(&c.queue, r); },
         5000, R"({"method":"get","gb28181":{"name":["device_info"]}})"},
        {"static address",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetProtocolStatic(&c.queue, r); },
         5000, R"({"method":"get","protocol":{"name":["static"]}})"},
        {"event info",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetEventInfoUtility(&c.queue, r); },
         5000, R"({"method":"get","system":{"name":["event_info_utility"]}})"},
        {"media server: http",
         [noShares](IpcClient& c, KXWIPCRoute_s r) {
             // The first two arguments choose the section: 0 and 0 give vhttpd in cet, 1 and 0
             // give main in media_server, 7 and 1 give rtsp in cet, while 2 and 0 are refused.
             return c.client->GetMediaServerConfig(0, 0, &c.queue, r, noShares, 0, nullptr);
         },
         5000, R"({"method":"get","cet":{"name":["vhttpd"]}})"},
        {"media server: main",
         [noShares](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->GetMediaServerConfig(1, 0, &c.queue, r, noShares, 0, nullptr);
         },
         5000, R"({"method":"get","media_server":{"name":["main"]}})"},
        {"media server: rtsp",
         [noShares](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->GetMediaServerConfig(7, 1, &c.queue, r, noShares, 0, nullptr);
         },
         5000, R"({"method":"get","cet":{"name":["rtsp"]}})"},
        {"media server: other",
         [noShares](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->GetMediaServerConfig(2, 0, &c.queue, r, noShares, 0, nullptr);
         },
         5000, nullptr},
    };
    runCases(cases, std::size(cases));
}

// Input and outcome of one GetCapability call. It carries a route of its own, unlike BuilderCase,
// because the route changes which modules are asked for and how their sections are named.
struct CapabilityCase {
    const char* name;
    // The row names use 0 for a camera and 1 for a recorder; 5 is a further type with its own
    // selection of modules.
    int deviceType;
    // withPush and withAp guard the spec's msg_push and wireless_hotspot. With both switches at 0
    // those two flags add nothing to the request.
    int withPush;
    int withAp;
    // Without iViaRecorder the channel number becomes the chnN_ prefix of the names. With it the
    // channel moves into the forward wrapper and the names stay plain, apart from the push request
    // of type 5, which asks for chn1_ although the route says channel 3.
    KXWIPCRoute_s route;
    std::function<void(KXWModuleSpec_s&)> fill;
    // The request as sent; for a recorder channel the "content" of the forward; null: refused.
    const char* expected;
};

// One call gathers sections from several modules into a single "get". Spec flags, the two
// switches, device type and route together decide which modules take part; if none is left, or a
// needed name isn't in the schema, the call gives -1.
TEST(IpcCapabilityRequests, CapabilityGetFollowsTheModuleSpecAndRoute) {
    // The multi-module get for cameras, recorders, recorder channels and device type 5.
    const CapabilityCase cases[] = {
        {"camera: motor, ptz, media encryption", 0, 0, 0, channelRoute(-1, 0),
         [](KXWModuleSpec_s& s) {
             // Flag and module don't have to share a name: media_encrypt becomes a section of the
             // cet module.
             s.motor = 1;
             s.ptz = 1;
             s.media_encrypt = 1;
         },
         R"({"method":"get","motor":{"name":["capability"]},"ptz":{"name":["capability"]},
             "cet":{"name":["media_encrypt"]}})"},
        {"camera: everything, channel 3", 0, 1, 1, channelRoute(3, 0),
         [](KXWModuleSpec_s& s) {
             // Channel 3 on a direct route puts chn3_ before the section names, with three
             // exceptions in the expected text: default_ap, scale_capability and the capability of
             // alarm_audio_type_capability stay plain.
             s.motor = 1;
             s.image_capability = 1;
             // 12 is 4 + 8, the two lamps. Adding the focus bit 16 would ask for a per-channel
             // section that the schema doesn't have, and for that GetImageCapability refuses the
             // whole request.
             s.image_list = 12;
             s.wireless_hotspot = 1;
             s.msg_push = 1;
             // This flag leads to the switch section of the image module, just as
             // personalized_audio_alarm leads to alarm_audio_type_capability. Neither flag name
             // turns up in the request.
             s.corridor_mode = 1;
             s.audio = 3;
             s.ptz = 1;
             s.ai_enhance_capability = 1;
             s.face_enhance = 1;
             s.smart_detection = 1;
             s.playback_scale = 1;
             s.personalized_audio_alarm = 1;
             s.fish_eye = 1;
         },
         R"({"method":"get","motor":{"name":["chn3_capability"]},
             "image_capability":{"name":["chn3_supplement_lamp","chn3_smart_white_lamp"]},
             "wlan":{"name":["default_ap"]},"msg_push":{"name":["chn3_msg_push_info"]},
             "image":{"name":["chn3_switch"]},
             "audio_capability":{"name":["chn3_device_microphone","chn3_device_speaker"]},
             "ptz":{"name":["chn3_capability"]},
             "ai_enhance_capability":{"name":["chn3_traditional_enhance","chn3_face_enhance"]},
             "smart_detection":{"name":["chn3_capability"]},
             "playback":{"table":["scale_capability"]},
             "alarm_audio_type_capability":{"name":["capability"]},
             "fish_eye":{"name":["chn3_capability"]}})"},
        {"camera: push and hotspot not asked for", 0, 0, 0, channelRoute(-1, 0),
         [](KXWModuleSpec_s& s) {
             // Three flags are set and still nothing is selected: led adds no module to this
             // request, and the other two need withPush and withAp.
             s.msg_push = 1;
             s.wireless_hotspot = 1;
             s.led = 1;
         },
         nullptr},
        {"camera: clear-licence image list opens the module alone", 0, 0, 0, channelRoute(-1, 0),
         [](KXWModuleSpec_s& s) {
             // The value 2 holds none of the bits 4, 8 and 16, so no section is named.
             // GetCapability sends the module with an empty object in that case, whereas
             // GetImageCapability refuses a list without a usable bit.
             s.image_capability = 1;
             s.image_list = 2;
         },
         R"({"method":"get","image_capability":{}})"},
        {"recorder itself", 1, 0, 0, channelRoute(-1, 0),
         [](KXWModuleSpec_s& s) {
             // Type 1 with channel -1 adds the system's basic section and passes over the ptz
             // flag, while fish_eye is still asked for.
             s.ptz = 1;
             s.fish_eye = 1;
         },
         R"({"method":"get","system":{"name":["basic"]},"fish_eye":{"name":["capability"]}})"},
        {"recorder, other negative channel", 1, 0, 0, channelRoute(-3, 0),
         [](KXWModuleSpec_s& s) {
             // Channel -3 differs from -1 in one point: the ptz capability is included. The names
             // stay plain and the system section is there in both rows.
             s.ptz = 1;
             s.fish_eye = 1;
         },
         R"({"method":"get","system":{"name":["basic"]},"ptz":{"name":["capability"]},
             "fish_eye":{"name":["capability"]}})"},
        {"recorder channel 3 addressed directly", 1, 0, 0, channelRoute(3, 0),
         [](KXWModuleSpec_s& s) {
             // With channel 3 the system section is gone, and both names take the chn3_ prefix.
             s.ptz = 1;
             s.fish_eye = 1;
         },
         R"({"method":"get","ptz":{"name":["chn3_capability"]},
             "fish_eye":{"name":["chn3_capability"]}})"},
        // The schema declares the ptz capability for channels 2 to 4 only.
        {"recorder channel 5 addressed directly", 1, 0, 0, channelRoute(5, 0),
         [](KXWModuleSpec_s& s) {
             // fish_eye does have a section for channel 5, but the missing ptz section is enough
             // to refuse the call. No partial request goes out.
             s.ptz = 1;
             s.fish_eye = 1;
         },
         nullptr},
        {"recorder channel through the recorder", 1, 0, 0, channelRoute(5, 1),
         [](KXWModuleSpec_s& s) {
             // Channel 5 works through the recorder: its number travels in the wrapper, and the
             // content needs only the plain names, which the schema has for both modules.
             s.ptz = 1;
             s.fish_eye = 1;
         },
         R"({"method":"get","ptz":{"name":["capability"]},"fish_eye":{"name":["capability"]}})"},
        {"type 5 push through the recorder", 5, 1, 0, channelRoute(3, 1),
         [](KXWModuleSpec_s& s) { s.msg_push = 1; },
         R"({"method":"get","msg_push":{"name":["chn1_msg_push_info"]}})"},
        {"type 5 skips the audio and smart block", 5, 0, 0, channelRoute(-1, 0),
         [](KXWModuleSpec_s& s) {
             // Type 5 drops the ptz flag but keeps media_encrypt, so cet is the one module left.
             s.ptz = 1;
             s.media_encrypt = 1;
         },
         R"({"method":"get","cet":{"name":["media_encrypt"]}})"},
        {"nothing selected", 0, 1, 1, channelRoute(-1, 0), [](KXWModuleSpec_s&) {}, nullptr},
    };
    for (const CapabilityCase& c : cases) {
        SCOPED_TRACE(c.name);
        IpcClient ipc;
        // Zeroed again for each row; a flag left over from the row before would add its module to
        // the request.
        KXWModuleSpec_s spec{};
        c.fill(spec);
        const int id = ipc.client->GetCapability(c.deviceType, c.withPush, c.withAp, &spec,
                                                 &ipc.queue, c.route);
        // Refused rows must give -1 here, so this table needs no column for the refusal value.
        if (c.expected == nullptr) {
            EXPECT_EQ(id, -1);
            EXPECT_EQ(IpcClient::queued(ipc.client->GetComm()), 0);
            continue;
        }
        ASSERT_GE(id, 0);
        const std::string sent = ipc.sent();
        // Through the recorder the expected text describes the content alone. The time-out is
        // looked up for direct rows, as in runCases.
        if (c.route.iViaRecorder != 0) {
            EXPECT_TRUE(sameJson(member(sent, {"content"}), c.expected));
        } else {
            EXPECT_TRUE(sameJson(sent, c.expected));
            EXPECT_EQ(IpcClient::method(ipc.client->GetComm(), id)->iTimeout, 15000);
        }
    }
}

// The schema decides which chnN_ names exist, and a builder that needs a missing one queues
// nothing. The first two blocks differ by the focus bit, the last two by the OSD section number.
TEST(IpcCapabilityRequests, PerChannelSectionsTheSchemaLacksAreRefused) {
    // Channel 3 has per-channel lamp sections but no per-channel focus section.
    {
        IpcClient ipc;
        KXWModuleSpec_s spec{};
        spec.image_list = 12;
        ASSERT_GE(ipc.client->GetImageCapability(&spec, &ipc.queue, channelRoute(3, 0)), 0);
        EXPECT_TRUE(sameJson(ipc.sent(), R"({"method":"get","image_capability":{"name":
                                            ["chn3_supplement_lamp","chn3_smart_white_lamp"]}})"));
    }
    {
        IpcClient ipc;
        KXWModuleSpec_s spec{};
        // 28 is 12 plus the focus bit 16. The two lamps would pass on their own, but one unknown
        // name makes the call fail as a whole.
        spec.image_list = 28;
        EXPECT_EQ(ipc.client->GetImageCapability(&spec, &ipc.queue, channelRoute(3, 0)), -1);
        EXPECT_EQ(IpcClient::queued(ipc.client->GetComm()), 0);
    }
    // The OSD section is named by the argument and asked of the recorder itself.
    {
        IpcClient ipc;
        // The second argument, 3, names the section. The route's channel 5 doesn't show in the
        // request.
        ASSERT_GE(ipc.client->GetOsdCapability(0, 3, &ipc.queue, channelRoute(5, 0), nullptr), 0);
        EXPECT_TRUE(sameJson(ipc.sent(),
                             R"({"method":"get","osd_capability":{"name":["chn3_capability"]}})"));
    }
    {
        IpcClient ipc;
        // The schema has no chn0_capability, so a section number of 0 is refused with -1.
        EXPECT_EQ(ipc.client->GetOsdCapability(0, 0, &ipc.queue, channelRoute(5, 0), nullptr), -1);
        EXPECT_EQ(IpcClient::queued(ipc.client->GetComm()), 0);
    }
}

TEST(IpcCapabilityRequests, NullSpecIsRefused) {
    // Builders that read the module spec need one.
    IpcClient ipc;
    const KXWIPCRoute_s route = channelRoute(-1, 0);
    // Both switches are on, which would allow push and hotspot, but without a spec there are no
    // flags to combine them with.
    EXPECT_EQ(ipc.client->GetCapability(0, 1, 1, nullptr, &ipc.queue, route), -1);
    EXPECT_EQ(ipc.client->GetImageCapability(nullptr, &ipc.queue, route), -1);
    EXPECT_EQ(ipc.client->GetAudioCapability(nullptr, &ipc.queue, route), -1);
    // A missing spec gives -1, whereas a spec with the feature off is answered with 0.
    EXPECT_EQ(ipc.client->GetAiEnhanceCapability(nullptr, &ipc.queue, route), -1);
    // One client serves the four calls, so a request left behind by any of them would show in this
    // count.
    EXPECT_EQ(IpcClient::queued(ipc.client->GetComm()), 0);
}

// ---- login ----

TEST(IpcLoginRequests, LoginFormsOnTheWire) {
    // The three forms: no values, the fixed no-password word under "password", and the given
    // password; the device never sees a "passwordNoCheck".
    struct Case {
        const char* name;
        // Takes no route, because the lambdas pass KXWDirectRoute themselves. The forwarded login
        // has a test of its own.
        std::function<int(IpcClient&)> call;
        const char* expected;
    };
    const Case cases[] = {
        {"empty login",
         [](IpcClient& c) { return c.client->LoginNull(&c.queue, KXWDirectRoute()); },
         R"({"method":"do","login":{}})"},
        {"no password",
         [](IpcClient& c) {
             // The number 1 goes out as encrypt_type, written as a string.
             return c.client->LoginNoPassword("admin", 1, &c.queue, KXWDirectRoute());
         },
         R"({"method":"do","login":{"username":"admin","encrypt_type":"1","password":"xs_zgqemace"}})"},
        {"password",
         [](IpcClient& c) {
             // The password is percent-encoded with lower-case hex digits: "+" becomes %2b, the
             // space %20 and "&" %26, while the letters stay as they are. Its 8 characters lie
             // within the allowed 6 to 200.
             return c.client->LoginWithPassword("admin", "Ab+c d&e", 1, &c.queue, KXWDirectRoute());
         },
         R"({"method":"do","login":{"username":"admin","encrypt_type":"1","password":"Ab%2bc%20d%26e"}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IpcClient ipc;
        const int id = c.call(ipc);
        ASSERT_GE(id, 0);
        EXPECT_EQ(IpcClient::method(ipc.client->GetComm(), id)->iTimeout, 5000);
        const std::string sent = ipc.sent();
        EXPECT_TRUE(sameJson(sent, c.expected));
        // Searches the raw text, so the key would be found at any depth of the request.
        EXPECT_EQ(sent.find("passwordNoCheck"), std::string::npos);
    }
}

// Shows the order inside LoginWithPassword: the user name is stored even when the call fails,
// while the stored password is replaced only after the new one has been accepted.
TEST(IpcLoginRequests, RefusedPasswordsSendNothing) {
    // A password outside 6 to 200 characters is refused: nothing sent, the context's password
    // unchanged, its user name already taken.
    const std::string tooLong(201, 'p');
    // Lengths of 5, 0 and 201 and the null pointer fail on the password. The last row has a valid
    // length of 6 and fails on encrypt type 0 instead.
    const struct {
        const char* user;
        const char* password;
        int encrypt;
    } cases[] = {{"admin", "12345", 1},
                 {"admin", nullptr, 1},
                 {"admin", "", 1},
                 {"admin", tooLong.c_str(), 1},
                 {"admin", "123456", 0}};
    for (const auto& c : cases) {
        IpcClient ipc;
        // A known earlier value lets the check below tell a kept password from one that was
        // overwritten or cleared.
        ipc.client->GetComm()->SetPassword("before");
        // Accepts any negative result; the exact code is left open here, unlike in the builder
        // tables.
        EXPECT_LT(ipc.client->LoginWithPassword(c.user, c.password, c.encrypt, &ipc.queue,
                                                KXWDirectRoute()),
                  0);
        EXPECT_EQ(IpcClient::queued(ipc.client->GetComm()), 0);
        // One buffer serves both getters in turn, so the password is compared before the user name
        // is written over it.
        char text[KXWCOMM_TEXT_SIZE];
        ipc.client->GetComm()->GetPassword(text);
        EXPECT_STREQ(text, "before");
        ipc.client->GetComm()->GetUserName(text);
        EXPECT_STREQ(text, "admin");
    }
    // An accepted password is kept for the connection.
    IpcClient ipc;
    // 200 characters is the upper end of the range, one less than the refused tooLong.
    ASSERT_GE(ipc.client->LoginWithPassword("admin", std::string(200, 'p').c_str(), 1, &ipc.queue,
                                            KXWDirectRoute()),
              0);
    char text[KXWCOMM_TEXT_SIZE];
    ipc.client->GetComm()->GetPassword(text);
    EXPECT_EQ(std::string(text), std::string(200, 'p'));
}

// The steps depend on their order: an empty login, the device's reply listing its encrypt types,
// then OnLogin, which records the offer in the client. Later logins are measured against that
// record.
TEST(IpcLoginRequests, OfferedRsaFormIsNeverDowngraded) {
    // After the device offered encrypt type 2, the scrambled type-1 form is refused.
    IpcClient ipc;
    const int probe = ipc.client->LoginNull(&ipc.queue, KXWDirectRoute());
    ASSERT_GE(probe, 0);
    // The device turns the login down with -40401, yet the data part of the same reply tells which
    // encrypt types it takes and brings a key and a nonce.
    ASSERT_EQ(ipc.reply(probe, R"({"error_code":-40401,"data":{"encrypt_type":["1","2"],
                                   "key":"K","nonce":"N"}})"),
              0);
    int type = 0;
    // The result is 0 although the reply carries an error code. From the offered list of 1 and 2
    // the type reported is 2. The outputs passed as null are not needed here.
    EXPECT_EQ(ipc.client->OnLogin(probe, nullptr, &type, nullptr, nullptr), 0);
    EXPECT_EQ(type, 2);
    EXPECT_EQ(ipc.client->GetOfferedEncryptType(), 2);
    // The offer is kept in the client and not in the method, so it outlives the cancelled probe:
    // the type-1 login below is still refused.
    ipc.client->GetComm()->CancelMethod(probe);
    // Taken after the cancel and before the refused login, so the comparison doesn't depend on the
    // queue being empty at this point.
    const int before = IpcClient::queued(ipc.client->GetComm());
    // The password has a valid length of 9, and type 1 is accepted on a client without an offer.
    // The recorded offer of type 2 is what makes this call fail.
    EXPECT_EQ(ipc.client->LoginWithPassword("admin", "scrambled", 1, &ipc.queue, KXWDirectRoute()),
              -1);
    EXPECT_EQ(IpcClient::queued(ipc.client->GetComm()), before);
    // The same client still takes type 2, so the refusal belongs to the type and doesn't block
    // further logins.
    EXPECT_GE(ipc.client->LoginWithPassword("admin", "rsa-text", 2, &ipc.queue, KXWDirectRoute()),
              0);
}

TEST(IpcLoginRequests, LoginToARecorderChannelTravelsInForward) {
    // The builder adds no channel of its own: the forward wrapper carries it.
    IpcClient ipc;
    ASSERT_GE(ipc.client->LoginNoPassword("admin", 1, &ipc.queue, channelRoute(2, 1)), 0);
    // Compares the complete wrapper with its destination, which runCases doesn't look at.
    EXPECT_TRUE(sameJson(ipc.sent(), R"({"method":"forward","destination":"ipc","channel":"2",
        "content":{"method":"do","login":{"username":"admin","encrypt_type":"1",
                   "password":"xs_zgqemace"}}})"));
}

}  // namespace
