/*
 * Checks the image, cover, video and OSD requests that the client builds, and the helpers that
 * read floats back from replies. The golden rows hold a call, a time-out and the JSON expected by
 * route; where the builder itself picks other section names by route, the sends texts differ as
 * well. Separate tests cover a recorder-side channel that is refused and the area section that
 * belongs to a scene number. The float tests first need a request id, with or without a reply
 * filed under it, because the readers look values up by that id.
 */
#include <gtest/gtest.h>

#include <string>

#include "comm/device/ipc_golden.h"

namespace {

using ipcgolden::Case;
using ipctest::IpcClient;

// The routes sit on channel 3, which is why chn3_ shows up even where the call's own argument is
// another number. In rows with three sends texts, such as image switch, the builder picks the
// prefixed name. In lens mask the one text stays lens_mask_info and only the direct JSON gains
// chn3_. Cover regions changes even the method: its third form is a "do" with channel "3" instead
// of a "get".
TEST(IpcImageVideoRequests, GoldenRequestsOnEveryRoute) {
    // Recorder-side naming: through a recorder the builder asks the recorder itself for
    // "chn3_…"; directly the section is named for the route's channel.
    const Case cases[] = {
        Case{
            "autoday with area",
            [](IpcClient& c, KXWIPCRoute_s r) {
                // Scene 3 selects autoday, and the final 1 adds the matching region table. Only
                // the section name gains chn3_ by route; the table name stays plain.
                return c.client->GetAreaCompensation(3, &c.queue, r, 1);
            },
            5000,
            R"({"method":"get","image":{"name":["autoday"],"table":["autoday_area_compensation_region_info"]}})",
            R"({"method":"get","image":{"name":["chn3_autoday"],"table":["autoday_area_compensation_region_info"]}})",
            R"({"method":"get","image":{"name":["chn3_autoday"],"table":["autoday_area_compensation_region_info"]}})"}
            .sends("autoday autoday_area_compensation_region_info",
                   "chn3_autoday autoday_area_compensation_region_info",
                   "chn3_autoday autoday_area_compensation_region_info")
            .toRecorder(),
        Case{
            "night with area",
            [](IpcClient& c, KXWIPCRoute_s r) {
                // Scene 2 has its own section, night, but no region table of its own, so it uses
                // the common one.
                return c.client->GetAreaCompensation(2, &c.queue, r, 1);
            },
            5000,
            R"({"method":"get","image":{"name":["night"],"table":["common_area_compensation_region_info"]}})",
            R"({"method":"get","image":{"name":["chn3_night"],"table":["common_area_compensation_region_info"]}})",
            R"({"method":"get","image":{"name":["chn3_night"],"table":["common_area_compensation_region_info"]}})"}
            .sends("night common_area_compensation_region_info",
                   "chn3_night common_area_compensation_region_info",
                   "chn3_night common_area_compensation_region_info")
            .toRecorder(),
        Case{"common without area",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // Scene 9 falls back to the common section. The final 0 leaves the "table" member
                 // out altogether.
                 return c.client->GetAreaCompensation(9, &c.queue, r, 0);
             },
             5000, R"({"method":"get","image":{"name":["common"]}})",
             R"({"method":"get","image":{"name":["chn3_common"]}})",
             R"({"method":"get","image":{"name":["chn3_common"]}})"}
            .sends("common", "chn3_common", "chn3_common")
            .toRecorder(),
        Case{"image switch",
             [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetImageSwitch(&c.queue, r); },
             5000, R"({"method":"get","image":{"name":["switch"]}})",
             R"({"method":"get","image":{"name":["chn3_switch"]}})",
             R"({"method":"get","image":{"name":["chn3_switch"]}})"}
            .sends("switch", "chn3_switch", "chn3_switch")
            .toRecorder(),
        {"image list on a camera",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetImageList(&c.queue, r); }, 15000,
         nullptr},
        Case{
            "video streams of channel index 0",
            [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetVideoStreams(0, &c.queue, r); },
            15000,
            R"({"method":"get","video":{"name":["chn1_main","chn1_minor"],"table":["main_res","minor_res"]}})"}
            .sends("chn1_main chn1_minor main_res minor_res")
            .toRecorder(),
        Case{"enable cover",
             [](IpcClient& c, KXWIPCRoute_s r) { return c.client->EnableCover(1, &c.queue, r); },
             5000, R"({"method":"set","cover":{"cover":{"enabled":"1"}}})",
             R"({"method":"set","cover":{"chn3_cover":{"enabled":"1"}}})",
             R"({"method":"set","cover":{"chn3_cover":{"enabled":"1"}}})"}
            .sends("cover ( enabled )", "chn3_cover ( enabled )", "chn3_cover ( enabled )")
            .toRecorder(),
        Case{"cover regions",
             [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetCoverRegions(&c.queue, r); },
             15000, R"({"method":"get","cover":{"name":["cover"],"table":["region_info"]}})",
             R"({"method":"get","cover":{"name":["chn3_cover"],"table":["chn3_region_info"]}})",
             R"({"method":"do","cover":{"chn_get_cover_regions":{"channel":"3"}}})"}
            .sends("cover region_info", "chn3_cover chn3_region_info",
                   "chn_get_cover_regions ( channel )")
            .toRecorder(),
        Case{"cover info",
             [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetCoverInfo(&c.queue, r); },
             15000, R"({"method":"get","cover":{"table":["cover_info"]}})"}
            .sends("cover_info")
            .toRecorder(),
        Case{"lens mask",
             [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetLensMaskInfo(&c.queue, r); },
             15000, R"({"method":"get","lens_mask":{"name":["lens_mask_info"]}})",
             R"({"method":"get","lens_mask":{"name":["chn3_lens_mask_info"]}})"}
            .sends("lens_mask_info"),
        Case{"LED config",
             [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetLedConfig(&c.queue, r); },
             15000, R"({"method":"get","led":{"name":["config"]}})"}
            .sends("config"),
        Case{"video encode",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 return c.client->GetVideoEncode(&c.queue, r, nullptr);
             },
             15000, R"({"method":"get","video":{"name":["main","minor"]}})",
             R"({"method":"get","video":{"name":["chn3_main","chn3_minor"]}})"}
            .sends("main minor"),
        Case{"video conf",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 return c.client->GetVideoConf(&c.queue, r, nullptr);
             },
             15000, R"({"method":"get","video":{"name":["main_conf","minor_conf"]}})",
             R"({"method":"get","video":{"name":["chn3_main_conf","chn3_minor_conf"]}})"}
            .sends("main_conf minor_conf"),
        Case{
            "video capability",
            [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetVideoCapability(&c.queue, r); },
            15000, R"({"method":"get","video_capability":{"name":["main","minor"]}})",
            R"({"method":"get","video_capability":{"name":["chn3_main","chn3_minor"]}})"}
            .sends("main minor"),
        Case{
            "OSD named per channel, first channel",
            [](IpcClient& c, KXWIPCRoute_s r) {
                // Index 0 gives plain names and not chn1_ ones; the direct route then prefixes all
                // four, the label table included.
                return c.client->GetOsd(true, 0, &c.queue, r, nullptr);
            },
            15000,
            R"({"method":"get","OSD":{"name":["font","week","date"],"table":["label_info"]}})",
            R"({"method":"get","OSD":{"name":["chn3_font","chn3_week","chn3_date"],"table":["chn3_label_info"]}})"}
            .sends("font week date label_info"),
        Case{
            "OSD named per channel, channel 3",
            [](IpcClient& c, KXWIPCRoute_s r) {
                // The index counts from 0, so 3 becomes chn4_. The direct route replaces that
                // prefix with its own: chn4_font turns into chn3_font, not chn3_chn4_font.
                return c.client->GetOsd(true, 3, &c.queue, r, nullptr);
            },
            15000,
            R"({"method":"get","OSD":{"name":["chn4_font","chn4_week","chn4_date"],"table":["chn4_label_info"]}})",
            R"({"method":"get","OSD":{"name":["chn3_font","chn3_week","chn3_date"],"table":["chn3_label_info"]}})"}
            .sends("chn4_font chn4_week chn4_date chn4_label_info"),
        Case{
            "OSD of the recorder",
            [](IpcClient& c, KXWIPCRoute_s r) {
                // With false, index 0 does give chn1_ names, while label_info stays plain. No
                // chn3_ form is listed, so the route's channel must not show up in this request.
                return c.client->GetOsd(false, 0, &c.queue, r, nullptr);
            },
            15000,
            R"({"method":"get","OSD":{"name":["chn1_font","chn1_week","chn1_date"],"table":["label_info"]}})"}
            .sends("chn1_font chn1_week chn1_date label_info")
            .toRecorder(),
    };
    // The division gives the row count, so a new row needs no other change. It holds only while
    // cases is a real array in this scope, not a pointer.
    ipcgolden::run(cases, sizeof(cases) / sizeof(cases[0]));
}

// A recorder-side name is built from the route's channel, so the module must declare that channel:
// 9 is refused, 3 is accepted.
TEST(IpcImageVideoRequests, RecorderSideSectionsOfUndeclaredChannelsAreRefused) {
    IpcClient ipc;
    EXPECT_EQ(ipc.client->GetAreaCompensation(3, &ipc.queue, ipctest::channelRoute(9, 1), 1), -1);
    // Checked before the next call, since that one is meant to queue a request.
    EXPECT_EQ(IpcClient::queued(ipc.client->GetComm()), 0);
    EXPECT_GE(ipc.client->GetImageList(&ipc.queue, ipctest::channelRoute(3, 0)), 0);
    EXPECT_TRUE(
        commtest::sameJson(ipc.sent(), R"({"method":"get","image":{"name":["chn3_image_list"]}})"));
}

TEST(IpcImageVideoRequests, AreaSectionNames) {
    // The position is the scene number: 3 to 6 have their own names, while 0, 1, 2 and 7 give the
    // common one.
    const char* const expected[] = {
        "common_area_compensation_region_info",    "common_area_compensation_region_info",
        "common_area_compensation_region_info",    "autoday_area_compensation_region_info",
        "autonight_area_compensation_region_info", "shedday_area_compensation_region_info",
        "shednight_area_compensation_region_info", "common_area_compensation_region_info"};
    // The bound equals the number of names above; the two must change together, or the loop would
    // skip names or read past the array.
    for (int scene = 0; scene < 8; ++scene) {
        EXPECT_STREQ(KXWCOMMHLIPC::GetAreaCompensationSectionName(scene), expected[scene]);
    }
}

TEST(IpcImageVideoRequests, FloatReaderWritesZeroWhenNothingWasRead) {
    IpcClient ipc;
    // This request only supplies a valid id. No reply is filed for it, so the reader below finds
    // nothing.
    const int id = ipc.client->CheckUserInfo("admin", "secret1", 2, &ipc.queue,
                                             ipctest::channelRoute(-1, 0), nullptr);
    ASSERT_GE(id, 0);
    // Starts away from 0 so that the reader's own write can be seen.
    float value = -1;
    // Nothing read: the reader still writes 0.
    EXPECT_LT(ipc.client->GetFloatValue(&value, "encrypt_type", "user_management", id), 0);
    // A 0 may therefore come from a failed read; only the negative result tells it from a real
    // zero.
    EXPECT_FLOAT_EQ(value, 0.0f);
}

// Instance -1 reads the pair from the section itself, an instance from that element of a list
// section. The text is cleared once, so a missing second element repeats the first.
TEST(IpcImageVideoRequests, FloatPairOfPlainAndListSections) {
    struct Row {
        const char* name;
        const char* module;
        const char* section;
        const char* key;
        // Owns its text, because ipctest::instances builds some of the values at run time and a
        // bare pointer could outlive them.
        std::string members;
        int instance;
        int result;
        float first;
        float second;
    };
    // With only "7.5" the second element yields 7.5 again and the result is -1; without the key
    // both give 0, also with -1. The numbers alone would not show the failure. In the tour rows,
    // instance 1 must pass over "0.5","2.25" and read "4","8".
    const Row rows[] = {
        {"plain section", "ptz", "capability", "position_pan_range",
         R"("capability":{"position_pan_range":["-1.5","170.25"]})", -1, 0, -1.5f, 170.25f},
        {"plain section with one element", "ptz", "capability", "position_tilt_range",
         R"("capability":{"position_tilt_range":["7.5"]})", -1, -1, 7.5f, 7.5f},
        {"plain section without the key", "ptz", "capability", "position_zoom_range",
         R"("capability":{"speed_pan_max":"3"})", -1, -1, 0.0f, 0.0f},
        {"first instance of a list", "tour", "tour", "spot_speed_pan",
         ipctest::instances(
             "tour", {R"("spot_speed_pan":["0.5","2.25"])", R"("spot_speed_pan":["4","8"])"}),
         0, 0, 0.5f, 2.25f},
        {"second instance of a list", "tour", "tour", "spot_speed_pan",
         ipctest::instances(
             "tour", {R"("spot_speed_pan":["0.5","2.25"])", R"("spot_speed_pan":["4","8"])"}),
         1, 0, 4.0f, 8.0f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new client per row, so no row can read a reply filed by an earlier one.
        IpcClient ipc;
        // The reply has to be in place first; the id returned here is what the read uses to find
        // it.
        const int id = ipctest::fileGetReply(ipc, row.module, row.section, row.members);
        // No row expects -9, so an element left unwritten shows up as a mismatch, on failing rows
        // too.
        float pair[2] = {-9.0f, -9.0f};
        EXPECT_EQ(
            ipc.client->GetFloatPairAt(pair, row.key, row.section, row.module, row.instance, id),
            row.result);
        EXPECT_FLOAT_EQ(pair[0], row.first);
        EXPECT_FLOAT_EQ(pair[1], row.second);
    }
}

}  // namespace
