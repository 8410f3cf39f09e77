/*
 * Exercises the device client's detection setters and checks the request each one submits: its
 * descriptor, module, timeout, route and JSON text. A setter is called on a client that notes the
 * arguments of every submit and then passes them on, so a test can read both what the builder
 * asked for and what ended up in the queue. Plain cases sit in tables, some run by ipcgolden::run
 * and others by a loop in the test. An accepted call returns an id of 0 or more, and a refused one
 * returns a negative value and is mostly paired with a check that nothing was queued. Requests
 * whose text is read back get a Recorded of their own, because its queue and recorded lists carry
 * over from call to call.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "comm/device/ipc_golden.h"
#include "support/log_capture.h"
#include "util/base/kxwlog.h"

namespace {

using ipcgolden::Case;
using ipctest::channelRoute;
using ipctest::IpcClient;

// A device client that remembers the descriptor, module and route of each request it is asked
// to submit, before submitting it as usual.
class RecordingIpc : public KXWCOMMHLIPC {
public:
    using KXWCOMMHLIPC::KXWCOMMHLIPC;
    // Overrides the virtual submit, so calls the inherited setters make through it land here
    // first. The arguments are noted before the base runs, which means a submit the base turns
    // down still leaves an entry.
    int SendRequest(int kind, const char* descriptor, int timeout, const char* module,
                    KXWMsgQueue* receiver, int commId, KXWIPCRoute_s route, CommMethod* inner,
                    const KXWShareEntry_s* shares, int shareCount, int* outCommId, int toCpe,
                    const char* verificationCode) override {
        // A std::string must not be built from a null pointer, so a null descriptor is kept as an
        // empty string and a null module as "(none)", which a test can tell from a real name.
        descriptors.emplace_back(descriptor != nullptr ? descriptor : "");
        modules.emplace_back(module != nullptr ? module : "(none)");
        timeouts.push_back(timeout);
        routes.push_back(route);
        return KXWCOMMHLIPC::SendRequest(kind, descriptor, timeout, module, receiver, commId, route,
                                         inner, shares, shareCount, outCommId, toCpe,
                                         verificationCode);
    }
    // The four lists grow together, one entry per submit, so the same index in each describes the
    // same submit. front() is the builder's first submit and back() the latest one.
    std::vector<std::string> descriptors;
    std::vector<std::string> modules;
    std::vector<int> timeouts;
    // Holds the route as the submit received it, which can differ from the one the test passed to
    // the setter.
    std::vector<KXWIPCRoute_s> routes;
};

// Swaps the recording client into an IpcClient and keeps the rest of that fixture, such as its
// queue. ipc.client owns the object, and client is a plain pointer to it that gives access to the
// recorded lists, valid only while ipc.client is not replaced.
struct Recorded {
    IpcClient ipc;
    RecordingIpc* client;
    Recorded() {
        // Borrows the forward object from ipc, which is fully built by now because it is a member
        // and this is the constructor body.
        auto recording = std::make_unique<RecordingIpc>(ipc.forward.get(), &ipctest::deviceSchema(),
                                                        "127.0.0.1", 80, KXWIPC_PROTOCOL);
        // The pointer has to be taken before the move, since recording is null afterwards.
        client = recording.get();
        ipc.client = std::move(recording);
        // The log level and the out queue are set after the swap, so that GetComm() is asked of
        // the recording client and not of the one it replaces.
        ipc.client->GetComm()->SetLogLevel(1);
        ipc.client->GetComm()->SetOutQueue(&ipc.queue);
    }
    int queued() { return IpcClient::queued(ipc.client->GetComm()); }
    std::string sent() { return ipc.sent(); }
};

// The process log at level 2 of module 1, for the lines builders write.
class LoggedSettings : public ::testing::Test {
protected:
    // log_ is a member, so the capture is already in place when this body sets the level and the
    // module.
    LoggedSettings() {
        KXWLogSetLevel(4);
        KXWLogSetModule(1, 1);
    }
    testenv::LogCapture log_;
};

// Gives a region whose eight coordinates count from 1 to 8, so a swapped pair shows up in the
// text. Fields not set here, among them threshold, sensitivity and percentage, stay 0, and the
// tables below rely on that to see the setters' replacement values.
KXWDetectionRegion_s region(int id) {
    KXWDetectionRegion_s r{};
    r.id = id;
    r.x1 = 1;
    r.y1 = 2;
    r.x2 = 3;
    r.y2 = 4;
    r.x3 = 5;
    r.y3 = 6;
    r.x4 = 7;
    r.y4 = 8;
    // The 16 characters and their terminator need 17 bytes in position_pan, as strcpy does not
    // check the size of its target.
    std::strcpy(r.position_pan, "0123456789abcdef");
    std::strcpy(r.position_tilt, "2.5");
    std::strcpy(r.position_zoom, "1");
    r.people_enabled = 1;
    r.vehicle_enabled = 0;
    return r;
}

// Matches the corners set by region(), with the id fixed at 1, so it suits only region(1). There
// is no comma at the end: text added after it must bring its own. The line break falls between two
// members, where JSON ignores it.
constexpr char kCorners[] =
    R"("id":"1","pt1_x":"1","pt1_y":"2","pt2_x":"3","pt2_y":"4","pt3_x":"5","pt3_y":"6",
       "pt4_x":"7","pt4_y":"8")";

// Builds the expected request around kCorners. For "parking_detection", "chn2_region_info" and
// members that start with a comma, the region object holds the corners followed by those members.
// The closing "}]}}}" ends the region, the list, add_regions, the module and the whole request, in
// that order.
std::string addRegions(const char* module, const char* section, const std::string& members) {
    return std::string(R"({"method":"do",")") + module + R"(":{"add_regions":{")" + section +
           R"(":[{)" + kCorners + members + "}]}}}";
}

// ---- motion, tamper, target tracking and cover ----

TEST(IpcDetectionSettings, MotionTamperAndTrackingOnEveryRoute) {
    // The records and flags are static so that lambdas without captures can use them. Here enabled
    // 1 is sent as "on", sensitivity 2 as "high" and the digital sensitivity 55 as it is.
    static const KXWMotionDetInfo_s full{1, 2, 55, 0, 0};
    // Enabled -1 and digital sensitivity 101 are left out without failing the request, while
    // sensitivity 0 is a real value and is sent as "low".
    static const KXWMotionDetInfo_s skipped{-1, 0, 101, 0, 0};
    static const int32_t on = 1;
    static const int32_t off = 0;
    // Where a case has two texts, the first uses the plain section name and the second the one
    // with the chn3_ prefix. The motion_det cases give a single descriptor for both, because their
    // builder names the generic section whatever the channel.
    const Case cases[] = {
        Case{
            "motion",
            [](IpcClient& c, KXWIPCRoute_s r) {
                return c.client->SetMotionDetection(&full, &c.queue, r);
            },
            5000,
            R"({"method":"set","motion_detection":{"motion_det":{"enabled":"on","sensitivity":"high",
             "digital_sensitivity":"55"}}})",
            R"({"method":"set","motion_detection":{"chn3_motion_det":{"enabled":"on",
             "sensitivity":"high","digital_sensitivity":"55"}}})"}
            .sends("motion_det ( enabled sensitivity digital_sensitivity )"),
        Case{"motion, values out of their guards",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 return c.client->SetMotionDetection(&skipped, &c.queue, r);
             },
             5000, R"({"method":"set","motion_detection":{"motion_det":{"sensitivity":"low"}}})",
             R"({"method":"set","motion_detection":{"chn3_motion_det":{"sensitivity":"low"}}})"}
            .sends("motion_det ( sensitivity )"),
        Case{"motion targets",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // Flags are passed by pointer so that 0 and "not given" differ: a pointer to 0 is
                 // sent as "off". With two null pointers, as in the next case, there is no key
                 // left to send.
                 return c.client->SetMotionDetectionTarget(&on, &off, &c.queue, r);
             },
             5000,
             R"({"method":"set","motion_detection":{"motion_det":{"people_enabled":"on",
             "vehicle_enabled":"off"}}})",
             R"({"method":"set","motion_detection":{"chn3_motion_det":{"people_enabled":"on",
             "vehicle_enabled":"off"}}})"}
            .sends("motion_det ( people_enabled vehicle_enabled )"),
        {"no motion target",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->SetMotionDetectionTarget(nullptr, nullptr, &c.queue, r);
         },
         5000, nullptr},
        {"null motion record",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->SetMotionDetection(nullptr, &c.queue, r);
         },
         5000, nullptr},
        Case{
            "motion notification: client only",
            [](IpcClient& c, KXWIPCRoute_s r) {
                // The -1 leaves its key out, so client_enabled is the only member sent.
                return c.client->SetMotionNotifList(-1, 1, &c.queue, r);
            },
            5000,
            R"({"method":"set","motion_detection":{"motion_notif_list":{"client_enabled":"on"}}})",
            R"({"method":"set","motion_detection":{"chn3_motion_notif_list":{"client_enabled":"on"}}})"}
            .sends("motion_notif_list ( client_enabled )",
                   "chn3_motion_notif_list ( client_enabled )"),
        Case{"tamper, digital sensitivity 0",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // The four digital sensitivity cases sit on both sides of each limit: 0 and 101
                 // are left out, 1 and 100 are sent. Sensitivity 1 is sent as "medium".
                 return c.client->SetTamperDetection(1, 1, 0, &c.queue, r);
             },
             5000,
             R"({"method":"set","tamper_detection":{"tamper_det":{"enabled":"on",
             "sensitivity":"medium"}}})",
             R"({"method":"set","tamper_detection":{"chn3_tamper_det":{"enabled":"on",
             "sensitivity":"medium"}}})"}
            .sends("tamper_det ( enabled sensitivity )", "chn3_tamper_det ( enabled sensitivity )"),
        Case{"tamper, digital sensitivity 101",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // With all three values left out the request still goes, carrying an empty
                 // tamper_det object. The motion target setter differs, having no request to
                 // expect when it is given nothing.
                 return c.client->SetTamperDetection(-1, -1, 101, &c.queue, r);
             },
             5000, R"({"method":"set","tamper_detection":{"tamper_det":{}}})",
             R"({"method":"set","tamper_detection":{"chn3_tamper_det":{}}})"}
            .sends("tamper_det ( )", "chn3_tamper_det ( )"),
        Case{
            "tamper, digital sensitivity 1",
            [](IpcClient& c, KXWIPCRoute_s r) {
                return c.client->SetTamperDetection(-1, -1, 1, &c.queue, r);
            },
            5000,
            R"({"method":"set","tamper_detection":{"tamper_det":{"digital_sensitivity":"1"}}})",
            R"({"method":"set","tamper_detection":{"chn3_tamper_det":{"digital_sensitivity":"1"}}})"}
            .sends("tamper_det ( digital_sensitivity )", "chn3_tamper_det ( digital_sensitivity )"),
        Case{"tamper, digital sensitivity 100",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 return c.client->SetTamperDetection(-1, -1, 100, &c.queue, r);
             },
             5000,
             R"({"method":"set","tamper_detection":{"tamper_det":{"digital_sensitivity":"100"}}})",
             R"({"method":"set","tamper_detection":{"chn3_tamper_det":
             {"digital_sensitivity":"100"}}})"}
            .sends("tamper_det ( digital_sensitivity )", "chn3_tamper_det ( digital_sensitivity )"),
        Case{"tracking",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // The pointers stand for enabled, people, vehicle and sound, in that order. Only
                 // the second points to 0, so a mix-up involving people would show. This setter's
                 // timeout is 15000, not the 5000 of the cases above.
                 return c.client->SetTargetTrackInfo(&on, &off, &on, &on, &c.queue, r);
             },
             15000,
             R"({"method":"set","target_track":{"target_track_info":{"enabled":"on",
             "people_enabled":"off","vehicle_enabled":"on","sound_enabled":"on"}}})",
             R"({"method":"set","target_track":{"chn3_target_track_info":{"enabled":"on",
             "people_enabled":"off","vehicle_enabled":"on","sound_enabled":"on"}}})"}
            .sends(
                "target_track_info ( enabled people_enabled vehicle_enabled sound_enabled )",
                "chn3_target_track_info ( enabled people_enabled vehicle_enabled sound_enabled )"),
        {"tracking with only a sound",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // The sound flag does not count as enough on its own: with the other three null, no
             // text is expected even though sound is given.
             return c.client->SetTargetTrackInfo(nullptr, nullptr, nullptr, &on, &c.queue, r);
         },
         15000, nullptr},
    };
    ipcgolden::run(cases, sizeof(cases) / sizeof(cases[0]));
}

// The channel's motion section is the submit's mapping of the generic name.
TEST(IpcDetectionSettings, MotionNamesTheGenericSection) {
    Recorded r;
    const KXWMotionDetInfo_s info{1, -1, 0, 0, 0};
    ASSERT_GE(r.client->SetMotionDetection(&info, &r.ipc.queue, channelRoute(3, 0)), 0);
    // The recorder sees the generic name although the queued text below says chn3_motion_det, so
    // the renaming happens after the override has passed the call on to the base.
    EXPECT_EQ(r.client->descriptors.back(), "motion_det ( enabled )");
    EXPECT_TRUE(commtest::sameJson(
        r.sent(), R"({"method":"set","motion_detection":{"chn3_motion_det":{"enabled":"on"}}})"));
    // A refused value drops the request.
    const KXWMotionDetInfo_s bad{7, -1, 0, 0, 0};
    // In this record -1 only leaves the sensitivity out, but 7 is not skipped as an enabled value:
    // it fails the whole call, and nothing reaches the queue.
    Recorded refused;
    EXPECT_LT(refused.client->SetMotionDetection(&bad, &refused.ipc.queue, KXWDirectRoute()), 0);
    EXPECT_EQ(refused.queued(), 0);
}

TEST(IpcDetectionSettings, CoverRegions) {
    // The second region spans the full 0 to 10000 range, so it also checks that the upper limit
    // itself is accepted.
    const KXWRegion_s regions[2] = {{10, 20, 300, 400}, {0, 0, 10000, 10000}};
    {
        // A camera's channel 3: its own region section.
        Recorded r;
        ASSERT_GE(r.client->AddCoverRegions(2, regions, &r.ipc.queue, channelRoute(3, 0)), 0);
        // Unlike the motion setter, this builder puts the channel's section name into the
        // descriptor itself.
        EXPECT_EQ(r.client->descriptors.back(), "add_cover_regions ( chn3_region_info )");
        EXPECT_EQ(r.client->timeouts.back(), 5000);
        EXPECT_TRUE(commtest::sameJson(r.sent(), R"({"method":"do","cover":{"add_cover_regions":
            {"chn3_region_info":[{"x_coor":"10","y_coor":"20","width":"300","height":"400"},
            {"x_coor":"0","y_coor":"0","width":"10000","height":"10000"}]}}})"))
            << r.sent();
    }
    {
        // A recorder channel without regions: "null" values and the channel, to the recorder.
        Recorded r;
        // Kept in a variable so that the test can compare it, after the call, with the route that
        // was submitted.
        const KXWIPCRoute_s route = channelRoute(2, 1);
        ASSERT_GE(r.client->AddCoverRegions(0, regions, &r.ipc.queue, route), 0);
        EXPECT_EQ(r.client->descriptors.back(), "chn_add_cover_regions ( region_info )");
        // The submit's route has channel -1, so the request is not addressed to the channel. The
        // channel number travels inside the region entry instead, as "channel":"2".
        EXPECT_EQ(r.client->routes.back().iChannel, -1);
        EXPECT_EQ(route.iChannel, 2);
        EXPECT_TRUE(commtest::sameJson(r.sent(), R"({"method":"do","cover":{"chn_add_cover_regions":
            {"region_info":[{"x_coor":"null","y_coor":"null","width":"null","height":"null",
            "channel":"2"}]}}})"))
            << r.sent();
    }
    {
        // A recorder channel's regions each carry the channel.
        Recorded r;
        // The count is 1 although the array holds two regions, so only the first may appear in the
        // list.
        ASSERT_GE(r.client->AddCoverRegions(1, regions, &r.ipc.queue, channelRoute(4, 1)), 0);
        EXPECT_TRUE(commtest::sameJson(r.sent(), R"({"method":"do","cover":{"chn_add_cover_regions":
            {"region_info":[{"x_coor":"10","y_coor":"20","width":"300","height":"400",
            "channel":"4"}]}}})"))
            << r.sent();
    }
    {
        // No regions and no recorder: the group and its section, with no values.
        Recorded r;
        // With a direct route a count of 0 gives an empty list, where the recorder's channel above
        // got one entry filled with "null" values.
        ASSERT_GE(r.client->AddCoverRegions(0, regions, &r.ipc.queue, KXWDirectRoute()), 0);
        EXPECT_EQ(r.client->descriptors.back(), "add_cover_regions ( region_info )");
        EXPECT_TRUE(commtest::sameJson(
            r.sent(), R"({"method":"do","cover":{"add_cover_regions":{"region_info":[]}}})"))
            << r.sent();
    }
    Recorded r;
    // A count above 0 needs a region array: a null one returns -1 before anything is queued.
    EXPECT_EQ(r.client->AddCoverRegions(1, nullptr, &r.ipc.queue, KXWDirectRoute()), -1);
    EXPECT_EQ(r.queued(), 0);
}

// ---- detection regions ----

TEST(IpcDetectionSettings, RegionSettersReplaceTheirValues) {
    // Both specs are static so that the lambdas in the table can use them without a capture. They
    // differ in the motor field alone, which decides whether positions are sent.
    static KXWModuleSpec_s motor{};
    motor.motor = 1;
    static const KXWModuleSpec_s fixed{};
    // One call and what it should add to the request: members is the text that follows the
    // corners, so it starts with a comma. The section is not part of the row because it depends on
    // the route.
    struct Row {
        const char* name;
        std::function<int(KXWCOMMHLIPC&, KXWMsgQueue*, KXWIPCRoute_s)> call;
        const char* module;
        std::string members;
    };
    const std::vector<Row> rows = {
        {"loitering threshold -3",
         [](KXWCOMMHLIPC& c, KXWMsgQueue* q, KXWIPCRoute_s r) {
             // A negative loitering threshold is raised to 1, and a sensitivity of 30 is kept. In
             // the next row the threshold 0 stays 0, while the sensitivity 0 becomes 50.
             KXWDetectionRegion_s g = region(1);
             g.threshold = -3;
             g.sensitivity = 30;
             return c.SetLoiteringRegions(1, 1, &fixed, &g, q, r);
         },
         "loitering_detection", R"(,"sensitivity":"30","threshold":"1")"},
        {"loitering threshold 0",
         [](KXWCOMMHLIPC& c, KXWMsgQueue* q, KXWIPCRoute_s r) {
             KXWDetectionRegion_s g = region(1);
             return c.SetLoiteringRegions(1, 1, &fixed, &g, q, r);
         },
         "loitering_detection", R"(,"sensitivity":"50","threshold":"0")"},
        {"parking threshold 0",
         [](KXWCOMMHLIPC& c, KXWMsgQueue* q, KXWIPCRoute_s r) {
             // The same 0 gives another result here than for loitering: the parking threshold
             // becomes 5.
             KXWDetectionRegion_s g = region(1);
             return c.SetParkingRegions(1, 0, &fixed, &g, q, r);
         },
         "parking_detection", R"(,"sensitivity":"50","threshold":"5")"},
        {"intrusion defaults, no target flags",
         [](KXWCOMMHLIPC& c, KXWMsgQueue* q, KXWIPCRoute_s r) {
             KXWDetectionRegion_s g = region(1);
             g.threshold = -1;
             // The third value is the target flags. With 0 neither target key is sent, even though
             // region() sets people_enabled to 1. The threshold -1 becomes 0 here, not 1 as for
             // loitering, and the percentage 0 becomes 1.
             const KXWRegionCapability_s caps(1, &fixed, 0, 0);
             return c.SetIntrusionRegions(1, &caps, &g, q, r);
         },
         "intrusion_detection", R"(,"sensitivity":"50","percentage":"1","threshold":"0")"},
        {"intrusion with the people flag",
         [](KXWCOMMHLIPC& c, KXWMsgQueue* q, KXWIPCRoute_s r) {
             KXWDetectionRegion_s g = region(1);
             // Flag value 4 adds people_enabled and nothing for vehicles. The threshold is left at
             // 0 this time and is sent as it is.
             const KXWRegionCapability_s caps(0, &fixed, 4, 0);
             return c.SetIntrusionRegions(1, &caps, &g, q, r);
         },
         "intrusion_detection",
         R"(,"people_enabled":"on","sensitivity":"50","percentage":"1","threshold":"0")"},
        {"gathering percentage 0",
         [](KXWCOMMHLIPC& c, KXWMsgQueue* q, KXWIPCRoute_s r) {
             // The percentage 0 becomes 50 here, against 1 for intrusion, and neither a
             // sensitivity nor a threshold is sent.
             KXWDetectionRegion_s g = region(1);
             return c.SetGatheringRegions(1, 0, &fixed, &g, q, r);
         },
         "gathering_detection", R"(,"percentage":"50")"},
        {"vehicle on a motor: pan and tilt, no zoom",
         [](KXWCOMMHLIPC& c, KXWMsgQueue* q, KXWIPCRoute_s r) {
             // The second argument is 0, so position_zoom is left out although region() fills it.
             // The next row passes 1 and gets all three positions.
             KXWDetectionRegion_s g = region(1);
             return c.SetVehicleRegions(1, 0, &motor, &g, q, r);
         },
         "vehicle_detection", R"(,"position_pan":"0123456789abcdef","position_tilt":"2.5")"},
        {"people on a motor with zoom",
         [](KXWCOMMHLIPC& c, KXWMsgQueue* q, KXWIPCRoute_s r) {
             KXWDetectionRegion_s g = region(1);
             return c.SetPeopleRegions(1, 1, &motor, &g, q, r);
         },
         "people_detection",
         R"(,"position_pan":"0123456789abcdef","position_tilt":"2.5","position_zoom":"1")"},
        {"fixed camera with zoom: no positions",
         [](KXWCOMMHLIPC& c, KXWMsgQueue* q, KXWIPCRoute_s r) {
             // The region carries position strings and the zoom argument is 1, but without a motor
             // none of them is sent. The sensitivity 70 is kept.
             KXWDetectionRegion_s g = region(1);
             g.sensitivity = 70;
             return c.SetFastMovingRegions(1, 1, &fixed, &g, q, r);
         },
         "fastmoving_detection", R"(,"sensitivity":"70")"},
    };
    // Every channel a camera declares sections for (2 to 4) sends its own region list; through
    // a recorder the channel's device gets the plain section.
    const struct {
        int channel;
        int forward;
        const char* section;
    } routes[] = {{2, 0, "chn2_region_info"},
                  {3, 0, "chn3_region_info"},
                  {4, 0, "chn4_region_info"},
                  {2, 1, "region_info"},
                  {3, 1, "region_info"}};
    // Nine rows on five routes make 45 requests. The two traces name the row and the route,
    // without which a failure inside the loops would not tell which request it was.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (const auto& way : routes) {
            SCOPED_TRACE(way.section + std::string(way.forward != 0 ? " forwarded" : " direct"));
            // A new client for each pass keeps front() and the single queued id tied to this one
            // request.
            Recorded r;
            const int forward = way.forward;
            const KXWIPCRoute_s route = channelRoute(way.channel, forward);
            const int id = row.call(*r.client, &r.ipc.queue, route);
            ASSERT_GE(id, 0);
            const char* section = way.section;
            // The first submit is the builder's own (a recorder's wrapper follows it).
            EXPECT_EQ(r.client->descriptors.front(),
                      std::string("add_regions ( ") + section + " )");
            EXPECT_EQ(r.client->modules.front(), row.module);
            EXPECT_EQ(r.client->timeouts.front(), 15000);
            // Looks up the one id in the queue instead of building from the returned id, and fails
            // if the queue does not hold exactly one request.
            const int queuedId = IpcClient::onlyQueuedId(r.ipc.client->GetComm());
            std::string text = IpcClient::build(r.ipc.client->GetComm(), queuedId);
            // A recorder's request is an envelope with the method "forward" and the device's own
            // request under content. Taking the content out lets the same expected text serve both
            // ways; compared whole, a forwarded request would not match.
            if (forward != 0) {
                EXPECT_EQ(ipctest::member(text, {"method"}), "\"forward\"");
                text = ipctest::member(text, {"content"});
            }
            EXPECT_TRUE(commtest::sameJson(text, addRegions(row.module, section, row.members)))
                << text;
        }
    }
}

TEST(IpcDetectionSettings, LineCrossingAndRefusals) {
    static const KXWModuleSpec_s fixed{};
    // Direction 2 is sent as "both". The sensitivity stays 0 here and is sent as 50, like that of
    // most regions above.
    KXWDetectionLine_s line{};
    line.id = 2;
    line.x1 = 1;
    line.y1 = 2;
    line.x2 = 3;
    line.y2 = 4;
    line.direction = 2;
    line.vehicle_enabled = 1;
    {
        Recorded r;
        ASSERT_GE(r.client->SetLineCrossingRegions(1, 0, &fixed, 0, 1, &line, &r.ipc.queue,
                                                   KXWDirectRoute()),
                  0);
        EXPECT_TRUE(commtest::sameJson(r.sent(), R"({"method":"do","linecrossing_detection":
            {"add_regions":{"region_info":[{"id":"2","pt1_x":"1","pt1_y":"2","pt2_x":"3",
            "pt2_y":"4","sensitivity":"50","direction":"both","vehicle_enabled":"on"}]}}})"))
            << r.sent();
    }
    {
        // No regions: nothing stored, the request still goes.
        Recorded r;
        // With a count of 0 the region pointer still has to point somewhere in this call, but its
        // content must not be sent. The null spec is accepted too.
        KXWDetectionRegion_s none{};
        ASSERT_GE(
            r.client->SetObjectRemoveRegions(0, 0, nullptr, &none, &r.ipc.queue, KXWDirectRoute()),
            0);
        EXPECT_TRUE(
            commtest::sameJson(r.sent(), R"({"method":"do","objectremove_detection":{"add_regions":
                {"region_info":[]}}})"));
    }
    Recorded r;
    KXWDetectionRegion_s g = region(1);
    const KXWDetectionRegion_s* null = nullptr;
    // A coordinate past 10000 refuses the request.
    g.x3 = 10001;
    // 10001 is the first value past the limit. The check asks only for a negative result, while
    // the missing pointers below must give exactly -1.
    EXPECT_LT(r.client->SetAbandonAndTakenRegions(1, 0, &fixed, &g, &r.ipc.queue, KXWDirectRoute()),
              0);
    EXPECT_EQ(
        r.client->SetUnattendedBaggageRegions(1, 0, &fixed, null, &r.ipc.queue, KXWDirectRoute()),
        -1);
    // This setter needs a spec even with a count of 0, unlike SetObjectRemoveRegions above, which
    // takes a null spec and sends an empty list.
    EXPECT_EQ(r.client->SetPeopleRegions(0, 0, nullptr, &g, &r.ipc.queue, KXWDirectRoute()), -1);
    EXPECT_EQ(r.client->SetRegionExitingRegions(1, nullptr, &g, &r.ipc.queue, KXWDirectRoute()),
              -1);
    EXPECT_EQ(r.client->SetLineCrossingRegions(1, 0, &fixed, 0, 0, nullptr, &r.ipc.queue,
                                               KXWDirectRoute()),
              -1);
    EXPECT_EQ(r.queued(), 0);
    // Stronger than the empty queue: no refused call got as far as SendRequest, so each was
    // stopped while the request was still being built.
    EXPECT_TRUE(r.client->descriptors.empty());
}

TEST_F(LoggedSettings, RegionDispatcher) {
    static const KXWModuleSpec_s fixed{};
    // The id is 3, so the expected region is written out below; kCorners would only fit id 1.
    const KXWDetectionRegion_s g = region(3);
    {
        // Region entrance takes the mask bit 8 as its target flags.
        Recorded r;
        // The sixth argument, 5, is the detection code that selects region entrance. The 0
        // sensitivity becomes 50 on this path as well, so the dispatcher ends in the same value
        // handling as the direct setters.
        ASSERT_GE(r.client->SetSmartDetectionRegions(1, 0, &fixed, 8, 4, 5, &g, &r.ipc.queue,
                                                     KXWDirectRoute()),
                  0);
        EXPECT_EQ(r.client->modules.back(), "regionentrance_detection");
        EXPECT_TRUE(commtest::sameJson(
            ipctest::member(r.sent(), {"regionentrance_detection", "add_regions", "region_info"}),
            R"([{"id":"3","pt1_x":"1","pt1_y":"2","pt2_x":"3","pt2_y":"4","pt3_x":"5",
                "pt3_y":"6","pt4_x":"7","pt4_y":"8","sensitivity":"50","people_enabled":"on"}])"));
    }
    Recorded r;
    EXPECT_EQ(r.client->SetSmartDetectionRegions(1, 0, &fixed, 0, 0, 15, &g, &r.ipc.queue,
                                                 KXWDirectRoute()),
              -1);
    // Both refused codes, 15 and 4, return -1, so the log line is what tells one reason from the
    // other.
    EXPECT_TRUE(log_.contains(" has no regioninfos \n"));
    EXPECT_EQ(r.client->SetSmartDetectionRegions(1, 0, &fixed, 0, 0, 4, &g, &r.ipc.queue,
                                                 KXWDirectRoute()),
              -1);
    EXPECT_TRUE(log_.contains(" unknown message push event type \n"));
    EXPECT_EQ(r.queued(), 0);
}

// ---- switch, sensitivity, schedule, sound alarm and linkage ----

TEST(IpcDetectionSettings, SwitchesAndSensitivity) {
    {
        Recorded r;
        // The first argument is the detection code and the second the switch; code 1 is tamper,
        // whose section has a name of its own.
        ASSERT_GE(r.client->SetDetectionEnabled(1, 1, &r.ipc.queue, channelRoute(3, 0)), 0);
        EXPECT_EQ(r.client->descriptors.back(), "chn3_tamper_det ( enabled )");
        EXPECT_EQ(r.client->modules.back(), "tamper_detection");
        EXPECT_EQ(r.client->timeouts.back(), 5000);
    }
    {
        Recorded r;
        // Code 19 is cry detection, which uses the common section name "detection", so only the
        // module tells it from others of that form.
        ASSERT_GE(r.client->SetDetectionEnabled(19, 0, &r.ipc.queue, KXWDirectRoute()), 0);
        EXPECT_EQ(r.client->descriptors.back(), "detection ( enabled )");
        EXPECT_EQ(r.client->modules.back(), "cry_detection");
        EXPECT_TRUE(commtest::sameJson(
            r.sent(), R"({"method":"set","cry_detection":{"detection":{"enabled":"off"}}})"));
    }
    {
        Recorded r;
        // The value comes first and the code second, the reverse of SetDetectionEnabled.
        ASSERT_GE(r.client->SetDetectionSensitivity(80, 19, &r.ipc.queue, KXWDirectRoute()), 0);
        // The space after the closing bracket is part of the descriptor. The comparison is exact,
        // so removing it on either side fails the test.
        EXPECT_EQ(r.client->descriptors.back(), "detection ( digital_sensitivity ) ");
        EXPECT_EQ(r.client->timeouts.back(), 15000);
    }
    Recorded r;
    // Code 20 has no switch and code 2 no sensitivity here, so both give -1. In the last call the
    // code is accepted as 3 and the value 500 is what gets refused.
    EXPECT_EQ(r.client->SetDetectionEnabled(20, 1, &r.ipc.queue, KXWDirectRoute()), -1);
    EXPECT_EQ(r.client->SetDetectionSensitivity(50, 2, &r.ipc.queue, KXWDirectRoute()), -1);
    EXPECT_LT(r.client->SetDetectionSensitivity(500, 3, &r.ipc.queue, KXWDirectRoute()), 0);
    EXPECT_EQ(r.queued(), 0);
}

TEST_F(LoggedSettings, ArmingScheduleAndSoundAlarm) {
    // Index 0 is Sunday, so days[1] is Monday. Each slot is start hour, start minute, end hour,
    // end minute: {13, 30, 24, 0} becomes "1330-2400", with 24 allowed as the end of the day. The
    // other days have a count of 0.
    KXWScheduleDay_s days[7] = {};
    days[1].count = 2;
    days[1].slots[0] = {8, 0, 12, 0};
    days[1].slots[1] = {13, 30, 24, 0};
    {
        Recorded r;
        ASSERT_GE(r.client->SetDetectionArmingSchedule(7, days, &r.ipc.queue, channelRoute(2, 0)),
                  0);
        EXPECT_EQ(r.client->descriptors.back(), "chn2_arming_schedule");
        const std::string text = r.sent();
        EXPECT_EQ(ipctest::member(text, {"loitering_detection", "chn2_arming_schedule", "monday"}),
                  R"(["0800-1200","1330-2400"])");
        // A day without slots is sent as the single slot "0000-0000", not as an empty list.
        EXPECT_EQ(ipctest::member(text, {"loitering_detection", "chn2_arming_schedule", "sunday"}),
                  R"(["0000-0000"])");
    }
    Recorded r;
    // Codes 16 and 25 both return -1 but for different reasons: 16 is a detection without a
    // schedule, 25 is not accepted as a code at all. The two log lines keep them apart.
    EXPECT_EQ(r.client->SetDetectionArmingSchedule(16, days, &r.ipc.queue, KXWDirectRoute()), -1);
    EXPECT_TRUE(log_.contains(" has no alarming schedule\n"));
    EXPECT_EQ(r.client->SetDetectionArmingSchedule(25, days, &r.ipc.queue, KXWDirectRoute()), -1);
    EXPECT_TRUE(log_.contains("plan set value error\n"));
    EXPECT_EQ(r.queued(), 0);

    Recorded sound;
    // The second argument picks what is stored: with 1 only the alarm type goes out, with 0, as in
    // the next call, only the number of times. The value that was not picked is left out of the
    // request.
    ASSERT_GE(
        sound.client->SetSmartDetectionSoundAlarm(0, 1, 4, 2, &sound.ipc.queue, channelRoute(2, 0)),
        0);
    EXPECT_EQ(sound.client->descriptors.back(), "chn2_sound_alarm_info ( sound_alarm_type )");
    EXPECT_EQ(sound.client->modules.back(), "motion_detection");
    Recorded times;
    ASSERT_GE(
        times.client->SetSmartDetectionSoundAlarm(18, 0, 4, 2, &times.ipc.queue, KXWDirectRoute()),
        0);
    EXPECT_TRUE(commtest::sameJson(times.sent(), R"({"method":"set","vehicle_detection":
        {"sound_alarm_info":{"sound_alarm_times":"2"}}})"));
    EXPECT_EQ(
        times.client->SetSmartDetectionSoundAlarm(19, 0, 4, 2, &times.ipc.queue, KXWDirectRoute()),
        -1);
    // Code 18 was accepted just above with 2 times, so it is the 9 that is refused here.
    EXPECT_LT(
        times.client->SetSmartDetectionSoundAlarm(18, 0, 4, 9, &times.ipc.queue, KXWDirectRoute()),
        0);
}

TEST(IpcDetectionSettings, LinkageAndNotifyLists) {
    {
        Recorded r;
        // The second argument is the detection code, 9 for fast moving, and the first is the value
        // stored, sent as "on". The last two choose which of the sound and light keys take it.
        ASSERT_GE(r.client->SetDetectionAlarmLinkage(1, 9, 1, 1, &r.ipc.queue, channelRoute(2, 0)),
                  0);
        EXPECT_EQ(r.client->descriptors.back(),
                  "chn2_notify_list ( sound_alarm_enabled light_alarm_enabled )");
        EXPECT_TRUE(commtest::sameJson(r.sent(), R"({"method":"set","fastmoving_detection":
            {"chn2_notify_list":{"sound_alarm_enabled":"on","light_alarm_enabled":"on"}}})"));
    }
    {
        // Nothing to store: the section with an empty key list.
        Recorded r;
        ASSERT_GE(r.client->SetDetectionAlarmLinkage(1, 0, 0, 0, &r.ipc.queue, KXWDirectRoute()),
                  0);
        EXPECT_EQ(r.client->descriptors.back(), "motion_notif_list ( )");
    }
    Recorded refused;
    // Codes 1 and 19 have no linkage in this setter, although the notify list setter below does
    // accept code 1.
    EXPECT_EQ(
        refused.client->SetDetectionAlarmLinkage(1, 1, 1, 1, &refused.ipc.queue, KXWDirectRoute()),
        -1);
    EXPECT_EQ(
        refused.client->SetDetectionAlarmLinkage(1, 19, 1, 1, &refused.ipc.queue, KXWDirectRoute()),
        -1);
    EXPECT_EQ(refused.queued(), 0);

    // A detection code with the sound and light masks, and the descriptor that should come out of
    // them. A key is listed only when its mask holds the bit that belongs to the code.
    struct Row {
        int code;
        uint64_t sound;
        uint64_t light;
        const char* descriptor;
    };
    // The bit is not simply 1 shifted by the code. Code 4 goes with 0x4 and code 2 with 0x8, so
    // the masks 0x4 and 0x8 give the sound key for code 4 and the light key for code 2. Code 4
    // with 0x8 in both masks lists nothing, yet the request is still accepted.
    const Row rows[] = {
        {4, 0x4, 0x8, "notify_list ( sound_alarm_enabled )"},
        {2, 0x4, 0x8, "notify_list ( light_alarm_enabled )"},
        {4, 0x8, 0x8, "notify_list ( )"},
        {1, 0x2, 0x2, "tamper_notif_list ( sound_alarm_enabled light_alarm_enabled )"},
        {0, 0x1, 0, "motion_notif_list ( sound_alarm_enabled )"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.descriptor);
        Recorded r;
        // The order matters: the sound mask is element 0 and the light mask element 1.
        const uint64_t linkage[2] = {row.sound, row.light};
        // The values passed are 1 and 0, yet the tamper row lists both keys: the mask decides
        // whether a key is present, not its value.
        ASSERT_GE(r.client->SetSmartDetectionNotifyList(row.code, 1, 0, linkage, &r.ipc.queue,
                                                        KXWDirectRoute()),
                  0);
        EXPECT_EQ(r.client->descriptors.back(), row.descriptor);
    }
    // With every bit set, a missing bit cannot be why code 19 is refused; the code itself is.
    const uint64_t all[2] = {~uint64_t{0}, ~uint64_t{0}};
    EXPECT_EQ(refused.client->SetSmartDetectionNotifyList(19, 1, 1, all, &refused.ipc.queue,
                                                          KXWDirectRoute()),
              -1);
    EXPECT_EQ(refused.client->SetSmartDetectionNotifyList(2, 1, 1, nullptr, &refused.ipc.queue,
                                                          KXWDirectRoute()),
              -1);
    EXPECT_EQ(refused.queued(), 0);
}

TEST(IpcDetectionSettings, MessagePush) {
    struct Row {
        const char* name;
        int code;
        uint64_t set;
        int32_t flag;
        const char* descriptor;
        const char* module;
    };
    // Either the code's bit in set or its own flag leads to the detection's notify list. With
    // neither, motion falls back to the msg_push module and the other detections are refused.
    // Channel 1 uses the plain notify list names, but the push section does carry its chn1_
    // prefix.
    const Row rows[] = {
        {"motion, no bit, no flag", 0, 0, 0, "chn1_msg_push_info ( enabled )", "msg_push"},
        {"motion by its bit", 0, 0x1, 0, "motion_notif_list ( msg_push_enabled )",
         "motion_detection"},
        {"motion by its flag", 0, 0, 1, "motion_notif_list ( msg_push_enabled )",
         "motion_detection"},
        {"cry by its bit", 19, 0x40000000, 0, "notify_list ( msg_push_enabled )", "cry_detection"},
        {"tamper by its flag", 1, 0, 1, "tamper_notif_list ( msg_push_enabled )",
         "tamper_detection"},
        {"intrusion, neither", 2, 0x4, 0, nullptr, nullptr},
        {"code 20", 20, ~uint64_t{0}, 1, nullptr, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Recorded r;
        // Every flag but the detection's own is set.
        KXWSmartMsgPushCapability_s caps{};
        // Treats the flags as 20 consecutive int32_t values starting at md. A field added or moved
        // among them shifts the indexes that own refers to.
        int32_t* flags = &caps.md;
        for (int i = 0; i < 20; ++i) {
            flags[i] = 1;
        }
        // Maps a detection code to the position of its flag. Codes 0 to 13 and 19 match their
        // position, but 14 to 18 map to 17, 16, 18, 14 and 15. With all other flags at 1, a setter
        // that reads a neighbour's flag would accept the intrusion row and fail the test.
        const int own[20] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 17, 16, 18, 14, 15, 19};
        // Code 20 has no entry in own, so it must not be looked up. Its row keeps every flag and
        // bit set, which leaves the code as the only reason to refuse.
        if (row.code < 20) {
            flags[own[row.code]] = row.flag;
        }
        const int id = r.client->SetDetectionMsgPush(1, row.code, &caps, row.set, &r.ipc.queue,
                                                     channelRoute(1, 0));
        // A null descriptor marks a row that has to be refused, so there is no submit whose
        // arguments could be read.
        if (row.descriptor == nullptr) {
            EXPECT_EQ(id, -1);
            EXPECT_EQ(r.queued(), 0);
            continue;
        }
        ASSERT_GE(id, 0);
        EXPECT_EQ(r.client->descriptors.back(), row.descriptor);
        EXPECT_EQ(r.client->modules.back(), row.module);
        EXPECT_EQ(r.client->timeouts.back(), 15000);
    }
    // A channel of its own maps the push section.
    Recorded r;
    // A null capability record is accepted and counts as no flag, so motion takes the fallback
    // section again, this time with the prefix of channel 3.
    ASSERT_GE(r.client->SetDetectionMsgPush(0, 0, nullptr, 0, &r.ipc.queue, channelRoute(3, 0)), 0);
    EXPECT_EQ(r.client->descriptors.back(), "chn3_msg_push_info ( enabled )");
}

}  // namespace
