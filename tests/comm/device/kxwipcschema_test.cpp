/*
 * Loads the device schema and checks that its tables hold what the request builders and reply
 * readers depend on. The first test fills a configuration of its own and watches the log; the
 * later ones read the one returned by ipctest::deviceSchema(). The checks run from the outside in:
 * module order and totals, sections with their per-channel copies, keys, the value rules of single
 * keys, and finally the message texts. Lookups by index follow the same path, because a section
 * index has meaning only within its module and a key index only within its section.
 */
#include "comm/device/kxwipcschema.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "comm/engine/commconfig.h"
#include "comm/engine/kxwcommunication.h"
#include "comm/device/ipc_fixture.h"
#include "support/log_capture.h"

namespace {

// The module list of the device schema, in the order of its module lines.
const char* const kModules[] = {"onboarding",
                                "login",
                                "authentication",
                                "network",
                                "protocol",
                                "image",
                                "OSD",
                                "cover",
                                "ROI",
                                "image_capture",
                                "device_info",
                                "system",
                                "msg_push",
                                "msg_push_plan",
                                "msg_alarm",
                                "msg_alarm_plan",
                                "motion_detection",
                                "tamper_detection",
                                "abnormal_events",
                                "user_management",
                                "onvif",
                                "upnpc",
                                "ddns",
                                "cet",
                                "firewall",
                                "chm",
                                "playback",
                                "cloud_config",
                                "cloud_status",
                                "media_server",
                                "uhttpd",
                                "function",
                                "sd_manage",
                                "harddisk_manage",
                                "event_push",
                                "led",
                                "target_track",
                                "motor",
                                "device_share",
                                "record_plan",
                                "media",
                                "plan_advance",
                                "preset",
                                "ptz",
                                "video",
                                "video_capability",
                                "audio_capability",
                                "audio_config",
                                "timing_reboot",
                                "wlan",
                                "lens_mask",
                                "forward",
                                "passenger_flow",
                                "heatmap",
                                "fish_eye",
                                "set_password",
                                "image_capability",
                                "client_info",
                                "tour",
                                "ptz_plan",
                                "wireless",
                                "smart_msg_push_capability",
                                "intrusion_detection",
                                "people_detection",
                                "download_capability",
                                "greeter",
                                "video_message",
                                "smart_detection",
                                "linecrossing_detection",
                                "cloud_storage",
                                "ai_enhance_capability",
                                "face_gallery",
                                "people_gallery",
                                "linkage_capability",
                                "face_comparison",
                                "face_group",
                                "regionentrance_detection",
                                "regionexiting_detection",
                                "loitering_detection",
                                "gathering_detection",
                                "fastmoving_detection",
                                "parking_detection",
                                "unattendedbaggage_detection",
                                "objectremove_detection",
                                "abandonandtaken_detection",
                                "face_detection",
                                "vehicle_detection",
                                "scenechange_detection",
                                "defocus_detection",
                                "audioexception_detection",
                                "alarm_audio_type_capability",
                                "usr_def_audio_alarm",
                                "display",
                                "ringtone",
                                "voice_control",
                                "multi_sensor",
                                "panorama_closeup",
                                "multi_sensor_linkage",
                                "cry_detection",
                                "iot_control",
                                "weather_forecast",
                                "weather_forecast_capability",
                                "audio_lib",
                                "audio_alarm_clock",
                                "audio_alarm_clock_capability",
                                "vurn_config",
                                "preview",
                                "ai_cloud_assistant",
                                "gb28181",
                                "audio_command",
                                "lte_capability",
                                "lte_manager",
                                "osd_capability",
                                "plugin_manager",
                                "power_supply_time",
                                "doorbell_capability",
                                "doorbell_ring",
                                "power",
                                "simple_mode",
                                "system_auto_reboot",
                                "diagnose",
                                "record_control",
                                "storage_capability",
                                "music_player",
                                "bluetooth",
                                "broadcast_assistant",
                                "dlna"};

TEST(IpcSchema, LoadsWithoutErrorAndKeepsTheModuleOrder) {
    // The compiled-in tables load cleanly: 127 modules in their order, every declared capacity
    // respected (the loader logs any overflow).
    testenv::LogCapture log;
    // A fresh configuration and not the shared one, because the load has to happen while the log
    // capture above is in place. Messages from an earlier load would be missed.
    CommConfig config;
    EXPECT_EQ(KXWLoadIPCSchema(&config), 0);
    // The return value isn't relied on alone, since a table that outgrows its declared capacity
    // shows up as a log line. The captured text is printed if the check fails.
    EXPECT_FALSE(log.contains("error")) << log.text();
    // ASSERT, because the loop below reads modules by index up to 126 and follows the pointers it
    // gets. With a shorter list it would ask for modules that aren't there.
    ASSERT_EQ(config.GetCommCount(), 127);
    for (int i = 0; i < 127; ++i) {
        // Position counts, not just presence. A module added to the schema needs its name at the
        // same place in kModules, and the count of 127 has to change with it.
        EXPECT_STREQ(config.GetComm(i)->szName, kModules[i]) << i;
    }
    // Exact figures: a change to the message tables that alters either of them has to be repeated
    // here.
    EXPECT_EQ(config.iMaxServerError, 750);
    EXPECT_EQ(config.iMaxPropertyError, 51);
    // The loader checks its argument and answers a missing configuration with -1.
    EXPECT_EQ(KXWLoadIPCSchema(nullptr), -1);
    // Every table line fits a record with its terminator.
    for (const char* line : KXWIPCSchemaLines()) {
        // strlen leaves out the terminator, so a result below 256 means at most 255 characters
        // plus the closing zero.
        EXPECT_LT(std::strlen(line), 256u) << line;
    }
    // The message lines are held to the same limit. strlen counts bytes, and a Chinese character
    // takes three of them in UTF-8, so such a text reaches the limit with far fewer than 255
    // characters.
    for (const char* line : KXWIPCMessageLines()) {
        EXPECT_LT(std::strlen(line), 256u) << line;
    }
}

// Walks through the sections of all modules, has the parser select each one by name, and compares
// the number of keys selected with the number that the schema holds. Bare names and two sections
// in one descriptor are tried afterwards on chosen examples.
TEST(IpcSchema, EveryGroupNamedAloneSelectsAllItsKeys) {
    // A section named without a key list selects each of its keys, also for the widest
    // sections (the capability record has over a hundred) and for several wide sections in one
    // module's part, so that no key of a request is dropped.
    const CommConfig& config = ipctest::deviceSchema();
    // ParseMethod belongs to the communication object and looks names up in a schema, so the
    // object is first set up with the shared one. The test only parses; it queues no request.
    KXWCOMMUNICATION comm;
    ASSERT_EQ(comm.Init(&config, "127.0.0.1", 9, nullptr), 0);
    testenv::LogCapture log;
    // The last check of this test searches the log for a bounds message, so the logging is set up
    // before the first parse.
    KXWLogSetLevel(4);
    KXWLogSetModule(1, 1);
    // Parses one descriptor against one module and returns the number of keys selected. It returns
    // -1 if the parse fails or doesn't leave exactly one module part. Since -1 can't equal a
    // section's key count, such a failure shows up in the comparisons below.
    auto selected = [&](const char* descriptor, const char* module) {
        // The method starts as zero bytes, so that the release further down doesn't meet leftover
        // values when the parse stops early.
        auto* method = static_cast<CommMethod*>(std::calloc(1, sizeof(CommMethod)));
        int count = -1;
        if (comm.ParseMethod(method, descriptor, module) == 0 && method->iCommCount == 1) {
            // Read only after both conditions hold, because pParse[0] can be relied on only when
            // the parse worked and produced a part.
            count = method->pParse[0].iSubkeyCount;
        }
        // Released while the block still exists and freed afterwards, on the failed path too. The
        // count was copied into a local before this, so it outlives pParse.
        CommMethodRelease(method);
        std::free(method);
        return count;
    };
    // Remembers the largest section met, so that the check after the loops can show that the walk
    // included one with more than 64 keys.
    int widest = 0;
    for (int c = 0; c < config.GetCommCount(); ++c) {
        const CommInfo* info = config.GetComm(c);
        // Sections are addressed by module index and section index together. The expected key
        // count comes from the schema itself, so new sections are covered without a change here.
        for (int g = 0; g < info->iNumGroup; ++g) {
            const CommGroup* group = config.GetGroup(c, g);
            widest = std::max(widest, group->iNumSubkey);
            // A group that shares its name with a top-level key is reached only with "( )".
            const std::string descriptor = std::string(group->szName) + " ( )";
            // An empty list in the brackets has to select as many keys as the section has, the
            // same as no list at all. ASSERT stops at the first difference and names module and
            // section.
            ASSERT_EQ(selected(descriptor.c_str(), info->szName), group->iNumSubkey)
                << info->szName << " " << group->szName;
        }
    }
    // Guards the test itself: if the schema's sections shrank to 64 keys or fewer, the loops would
    // still pass without having tried a wide one.
    EXPECT_GT(widest, 64) << "the check must cover a section wider than 64 keys";
    // Tries the widest kind of section by its bare name, without brackets. FindGroup gives an
    // index within one module, so the module index is looked up first and handed to both calls.
    const int function = config.FindCommSilently("function");
    const CommGroup* spec = config.GetGroup(function, config.FindGroup("module_spec", function));
    ASSERT_NE(spec, nullptr);
    // Must give the same count as the form with brackets used in the loops. A smaller number would
    // mean that a "get" for the module spec loses keys.
    EXPECT_EQ(selected("module_spec", "function"), spec->iNumSubkey);
    const int image = config.FindCommSilently("image");
    // Two sections named in one descriptor end up in one module part, so the keys expected are the
    // sum of both sections.
    const int wide = config.GetGroup(image, config.FindGroup("common", image))->iNumSubkey +
                     config.GetGroup(image, config.FindGroup("day", image))->iNumSubkey;
    // The pair is of use only while its sum exceeds 64. If the schema no longer gives that, the
    // test stops here and doesn't pass on an easier case.
    ASSERT_GT(wide, 64);
    // The names are split by a space. The parser has to put both into a single part, or the lambda
    // returns -1 and the comparison fails.
    EXPECT_EQ(selected("common day", "image"), wide);
    EXPECT_FALSE(log.contains("out-of-Bounds")) << log.text();
}

// Looks at the ends of the per-channel ranges, which differ from section to section: within the
// image module, day stops at chn4_ while switch reaches chn256_. Where the range is short, the
// first number past its end is tried too.
TEST(IpcSchema, PerChannelSectionsExpand) {
    // Expanded sections exist for their whole range and no further.
    const CommConfig& config = ipctest::deviceSchema();
    struct Case {
        const char* module;
        const char* section;
        // Rows with false protect the refusals in the request tests. GetCapability turns down ptz
        // on channel 5 just because the schema has no such section; a range that grew would let
        // that request through.
        bool present;
    };
    // Some sections have a plain form beside the numbered ones, such as switch and minor_roi. For
    // others, such as image_list and msg_alarm_info, the plain name must be absent. The number can
    // also stand at the end, as in chn_info_4.
    const Case cases[] = {
        {"image", "switch", true},
        {"image", "chn1_switch", true},
        {"image", "chn256_switch", true},
        {"image", "chn300_switch", false},
        {"image", "chn4_day", true},
        {"image", "chn5_day", false},
        {"image", "chn1_image_list", true},
        {"image", "image_list", false},
        {"msg_alarm", "chn1_msg_alarm_info", true},
        {"msg_alarm", "msg_alarm_info", false},
        {"ROI", "minor_roi", true},
        {"ROI", "chn2_minor_roi", true},
        {"ROI", "chn4_minor_roi", true},
        {"ROI", "chn5_minor_roi", false},
        {"chm", "chn_info_4", true},
        {"chm", "chn_info_5", false},
        {"fish_eye", "chn5_capability", true},
        {"ptz", "chn5_capability", false},
        {"audio_capability", "chn256_device_microphone", true},
        {"osd_capability", "chn64_capability", true},
        {"osd_capability", "chn0_capability", false},
    };
    for (const Case& c : cases) {
        const int comm = config.FindCommSilently(c.module);
        // The module has to be found before its index goes to FindGroup. A missing module could
        // otherwise look like a missing section and let the rows with false pass.
        ASSERT_GE(comm, 0) << c.module;
        // An index of 0 is a hit, since the first section of a module has that number. Unknown
        // names give a negative value.
        EXPECT_EQ(config.FindGroup(c.section, comm) >= 0, c.present)
            << c.module << " " << c.section;
    }
    // The forward module: exactly its three keys and no sections.
    const CommInfo* forward = config.GetComm(config.FindCommSilently("forward"));
    ASSERT_NE(forward, nullptr);
    // The three keys are destination, channel and content, which the routing row of the next test
    // looks up one by one.
    EXPECT_EQ(forward->iNumKey, 3);
    EXPECT_EQ(forward->iNumGroup, 0);
    // Section counts match the declared capacity where it is tight.
    EXPECT_EQ(config.GetComm(config.FindCommSilently("image"))->iNumGroup, 1316);
    // Exact counts catch an expansion that has become longer or shorter at a number which the
    // table above doesn't try. A change to the sections of either module has to be repeated here.
    EXPECT_EQ(config.GetComm(config.FindCommSilently("audio_capability"))->iNumGroup, 515);
}

// Catches names that are spelled one way in the client and another way in the schema. Paths are
// resolved from module to section to key, and a failure prints the path as far as it was followed.
// A new builder or reader needs its names added to the list.
TEST(IpcSchema, EveryNameTheClientUsesResolves) {
    // One walk over every module path and key the built builders send and the readers read.
    const CommConfig& config = ipctest::deviceSchema();
    struct Path {
        const char* module;
        // Rows with the text "null" name a section that is really called that. It is the null
        // pointer that means the keys stand directly in the module.
        const char* section;  // null: a top-level key
        // An empty list checks the section alone, which suits requests that name a section without
        // picking keys.
        std::vector<const char*> keys;
    };
    // A module and section may occur in several rows, since the rows are grouped by the requests
    // and replies that use them; a repeated name is just looked up again. wait_time and wati_time
    // are two separate keys, and both have to resolve.
    const std::vector<Path> paths = {
        // Routing.
        {"forward", nullptr, {"destination", "channel", "content"}},
        // Login.
        {"login", "null", {"username", "encrypt_type", "password", "passwordNoCheck", "stok"}},
        {"login", nullptr, {"stok", "user_group"}},
        {"login", "data", {"encrypt_type", "key", "nonce"}},
        // Capability and information requests.
        {"function", "module_spec", {}},
        {"system", "basic_info", {"chan_amount"}},
        {"system", "basic", {"dev_name"}},
        {"system", "event_info_utility", {}},
        {"system", "sys", {"hostname", "dev_alias", "is_factory", "quickset_done"}},
        {"system", nullptr, {"url", "user_id"}},
        {"device_info",
         "basic_info",
         {"device_type", "device_model", "device_name", "device_info", "hw_version", "sw_version",
          "device_alias", "barcode", "dev_id", "hw_id", "mac", "fw_cur_id", "features",
          "manufacturer_name", "mobile_access"}},
        {"device_info",
         "info",
         {"device_model", "device_info", "manufacturer_name", "features", "md_reg_num",
          "hw_version", "sw_version"}},
        {"chm", "chn_info", {}},
        {"chm", "get_chn_info_by_page", {"index", "count"}},
        {"onboarding", "get_connect_status", {}},
        {"onboarding", nullptr, {"status"}},
        {"wlan", nullptr, {"pwd_status"}},
        {"wlan", "default_ap", {}},
        {"user_management", "null", {"get_encrypt_info"}},
        {"cet", "media_encrypt", {"enabled"}},
        {"cet", "vhttpd", {"port"}},
        {"cet", "rtsp", {"port"}},
        {"media_server", "main", {"port"}},
        {"motor", "capability", {}},
        {"image_capability", "supplement_lamp", {}},
        {"image_capability", "smart_white_lamp", {}},
        {"image_capability", "focus", {}},
        {"msg_push", "chn1_msg_push_info", {"enabled"}},
        {"image", "switch", {}},
        {"audio_capability", "capability", {}},
        {"audio_capability", "device_microphone", {}},
        {"audio_capability", "device_speaker", {}},
        {"audio_capability", "chn1_device_microphone", {}},
        {"ptz", "capability", {}},
        {"ai_enhance_capability", "traditional_enhance", {}},
        {"ai_enhance_capability", "face_enhance", {}},
        {"ai_enhance_capability", "people_gallery", {}},
        {"smart_detection", "capability", {}},
        {"playback", "scale_capability", {}},
        {"alarm_audio_type_capability", "capability", {}},
        {"fish_eye", "capability", {}},
        {"audio_alarm_clock_capability", "capability", {}},
        {"download_capability", "condense_video", {}},
        {"doorbell_capability", "ring", {}},
        {"lte_capability", "capability", {}},
        {"linkage_capability", "capability", {}},
        {"osd_capability", "capability", {}},
        {"multi_sensor", "capability", {}},
        {"multi_sensor", "common_module_spec", {}},
        {"multi_sensor", "chn_info", {}},
        {"gb28181", "device_info", {}},
        {"protocol", "static", {}},
        // The property error table's keys.
        {"plan_advance", "plan_advance", {"pre_record", "delay_record"}},
        {"preset", "set_preset", {"name"}},
        {"onboarding", "connect", {"ssid", "password"}},
        {"wlan", "default_ap", {"key"}},
        {"gb28181",
         "device_info",
         {"sip_local_port", "sip_server_port", "sip_expire_time", "sip_keep_alive_cycle",
          "sip_max_keep_alive_failure"}},
        {"vurn_config", "vurn_info", {"port"}},
        {"music_player", "set_music_sheet", {"name"}},
        // System maintenance requests and the system, firmware and diagnosis replies.
        {"system", nullptr, {"total", "syslog"}},
        {"system", "null", {"reboot", "reset"}},
        {"system", "set_date", {"seconds_from_1970"}},
        {"system", "clock_status", {"seconds_from_1970"}},
        {"system", "ntp", {"server"}},
        {"system", "basic", {"timing_mode", "factory_default", "dev_name"}},
        {"timing_reboot", "reboot", {"enabled", "day", "time"}},
        {"system_auto_reboot", "chn1_reboot", {"enabled", "day", "time"}},
        {"system_auto_reboot", "chn256_reboot", {"enabled", "day", "time"}},
        {"cloud_config", nullptr, {"wait_time", "wati_time"}},
        {"cloud_config", "new_firmware", {"fw_update_type", "not_show", "fw_new_notify"}},
        {"cloud_config",
         "upgrade_info",
         {"type", "release_date", "version", "release_log_url", "location", "download_url",
          "release_log"}},
        {"cloud_config", "vurn_info", {"enable", "server", "port", "mfrs_id", "comment"}},
        {"cloud_config", "update_plugins", {"plugin_id_list"}},
        {"cloud_status", "check_fw_ver", {"action_status"}},
        {"cloud_status", "check_plugins_ver", {"action_status"}},
        {"cloud_status", "update_plugins", {"action_status"}},
        {"plugin_manager", "plugins", {"plugin_id", "plugin_ver", "plugin_name"}},
        {"plugin_manager",
         "get_plugins_update_info",
         {"plugin_id", "plugin_ver", "plugin_name", "release_log"}},
        {"vurn_config", nullptr, {"status"}},
        {"vurn_config", "vurn_info", {"enable", "server", "mfrs_id", "comment"}},
        {"wireless", nullptr, {"wait_time", "wati_time"}},
        {"harddisk_manage", nullptr, {"percent", "result"}},
        {"user_management", nullptr, {"encrypt_type", "key", "nonce"}},
        {"diagnose", nullptr, {"diagnosis_id", "status", "last_time", "current_time"}},
        {"diagnose", "start_diagnosis", {"type", "channel"}},
        {"diagnose", "stop_diagnosis", {"diagnosis_id"}},
        {"diagnose",
         "nvr_network_status",
         {"gateway_status", "internet_status", "cloud_service_status", "dns_status"}},
        {"diagnose", "chn_network_status", {"chn_id", "ip", "name", "delay", "lost", "level"}},
        {"diagnose", "ip_conflict_status", {"conflict_status", "nvr_ip"}},
        {"diagnose", "chn_conn_status", {"chn_id", "ip", "name", "conn_status", "ip_change"}},
        {"diagnose", "harddisk_status", {"id", "smart_status", "badblocks_count"}},
        {"diagnose", "harddisk_disconnect_status", {"id", "time"}},
        {"diagnose", "harddisk_unformat_status", {"id", "unformat_status"}},
        {"diagnose", "chn_osd_status", {"chn_id", "ip", "name", "osd_status"}},
        {"diagnose", "chn_record_status", {"overwritten"}},
        {"diagnose",
         "chn_record_plan_status",
         {"chn_id", "ip", "name", "record_status", "record_plan_status"}},
        {"diagnose",
         "chn_codec_status",
         {"chn_id", "ip", "name", "H265_status", "smart_codec_status"}},
        {"diagnose", "harddisk_capacity_status", {"total_capacity", "left_capacity"}},
        {"diagnose",
         "monitor_status",
         {"selfadaption_resolution", "current_resolution", "optimized_resolution"}},
        {"diagnose", "quendra_id_status", {"bind_status"}},
        {"diagnose", "cloud_storage_status", {"status"}},
        {"diagnose", "chn_security_status", {"chn_id", "ip", "name", "security_status"}},
        {"diagnose", "firmware_status", {"nvr_firmware_status", "firmware_version"}},
        {"diagnose",
         "chn_firmware_status",
         {"chn_id", "ip", "name", "firmware_status", "firmware_version"}},
        {"gb28181",
         "device_info",
         {"enabled", "gb28181_dev_id", "sip_server_id", "sip_server_domain", "sip_server_ip",
          "sip_auth_password", "gb28181_stream_type", "alarm_input_id_1", "register_status",
          "gb28181_auth_id"}},
        {"dlna", "config", {"enable"}},
        {"led", "config", {"enabled"}},
        {"audio_command", "audio_command_info", {"enabled"}},
        {"chm", nullptr, {"time", "enabled"}},
        {"chm", "result", {"chn_id", "error_code", "conflict", "uuid", "ip"}},
        {"OSD", "date", {"x_coor", "y_coor", "enabled", "text"}},
        {"OSD", "week", {"x_coor", "y_coor", "enabled", "text"}},
        {"OSD", "chn2_date", {"x_coor", "y_coor", "enabled", "text"}},
        {"OSD", "chn2_week", {"x_coor", "y_coor", "enabled", "text"}},
        {"OSD", "chn2_label_info_1", {"x_coor", "y_coor", "enabled", "text"}},
        {"OSD", "chn2_label_info", {"x_coor", "y_coor", "enabled", "text"}},
        {"OSD", "label_info", {"x_coor", "y_coor", "enabled", "text"}},
        {"OSD", "label_info_2", {"x_coor", "y_coor", "enabled", "text"}},
        {"OSD", "label_info_3", {"x_coor", "y_coor", "enabled", "text"}},
        {"set_password", "null", {"username", "password", "ciphertext"}},
        {"cet", "media_encrypt", {"enabled"}},
        {"device_share", "update_share_info", {"share_id", "seq", "share_type", "mandatory"}},
        {"ptz",
         "chn3_capability",
         {"position_pan_range",
          "position_tilt_range",
          "position_zoom_range",
          "zoom_multiple_range",
          "app_zoom_multiple_range",
          "extend_zoom_method",
          "speed_pan_max",
          "speed_tilt_max",
          "speed_zoom_max",
          "home_position_mode",
          "absolute_move_supported",
          "relative_move_supported",
          "continuous_move_supported",
          "preset_supported",
          "preset_number_max",
          "calibrate_supported",
          "scan_tour_supported",
          "park_supported",
          "park_support_mode_list",
          "park_time_range",
          "tour_supported",
          "tour_spots_number_max",
          "tour_stay_time_range",
          "plan_supported",
          "plan_support_type_list",
          "plan_number_of_oneday_max",
          "multipoint_tour_supported",
          "panorama_supported",
          "picture_number",
          "overlap_width_percent",
          "panorama_x_coord_start",
          "panorama_x_coord_end",
          "distortion_correction_k1",
          "distortion_correction_k2"}},
    };
    // Every key of the module spec record's reader.
    const std::vector<const char*> specKeys = {"app_version",
                                               "led",
                                               "motor",
                                               "ptz",
                                               "change_password",
                                               "local_storage",
                                               "network",
                                               "max_channels",
                                               "record_max_slot_cnt",
                                               "events",
                                               "msg_push",
                                               "fish_eye",
                                               "event_notification",
                                               "playback",
                                               "preview",
                                               "video_codec",
                                               "audio",
                                               "record_type",
                                               "download",
                                               "video_share",
                                               "device_share",
                                               "streaming_support_versions",
                                               "stream_max_sessions",
                                               "relay_support_versions",
                                               "p2p_support_versions",
                                               "exstreams",
                                               "timing_reboot",
                                               "backlight_coexistence",
                                               "wireless_hotspot",
                                               "lens_mask",
                                               "target_track",
                                               "playback_scale",
                                               "msg_alarm",
                                               "video_detection_digital_sensitivity",
                                               "image_capability",
                                               "image_list",
                                               "msg_alarm_list",
                                               "client_info",
                                               "wifi_connection_info",
                                               "smart_detection",
                                               "smart_msg_push_capability",
                                               "support_get_by_page",
                                               "video_message",
                                               "media_encrypt",
                                               "multi_user",
                                               "auth_encrypt",
                                               "storage_api_version",
                                               "passenger_flow",
                                               "heatmap",
                                               "cpe_version",
                                               "greeter",
                                               "ssl_cer_version",
                                               "cloud_storage_version",
                                               "reonboarding",
                                               "ai_enhance_capability",
                                               "linkage_capability",
                                               "msg_alarm_separate_list",
                                               "verification_change_password",
                                               "corridor_mode",
                                               "arming_schedule_max_num",
                                               "ai_enhance_range",
                                               "personalized_audio_alarm",
                                               "multi_sensor",
                                               "custom_area_compensation",
                                               "ae_weighting_table_resolution",
                                               "custom_auto_mode_exposure_level",
                                               "ir_exposure_control",
                                               "smart_ir_exposure_control",
                                               "weather_forecast",
                                               "audio_lib",
                                               "audio_alarm_clock",
                                               "vurn_config",
                                               "smart_codec",
                                               "remote_upgrade",
                                               "playback_version",
                                               "sound_target_track",
                                               "gb28181",
                                               "audio_command",
                                               "support_remote_dev",
                                               "support_fisheye_rectification",
                                               "channel_talk",
                                               "ai_cloud_assistant",
                                               "daynight_subdivision",
                                               "privacy_mask_api_version",
                                               "lte",
                                               "osd_capability",
                                               "vurn",
                                               "vurn_msg_push",
                                               "ai_firmware_upgrade",
                                               "chm_support_async_range",
                                               "doorbell_capability",
                                               "support_oneclick_diagnosis",
                                               "support_url_domain",
                                               "support_remote_host",
                                               "storage_capability",
                                               "music_player",
                                               "bt_capability",
                                               "broadcast_assistant",
                                               "audio_capability",
                                               "new_version_capability_list",
                                               "iris_first"};
    // Counts the lookups that reach the end of check, so that the last line can tell whether the
    // lists were really worked through.
    int checked = 0;
    // Resolves one path, one step at a time. ASSERT inside a lambda leaves just the lambda, so a
    // missing module or section is reported and the loops go on with the next path.
    auto check = [&](const char* module, const char* section, const char* key) {
        const int comm = config.FindCommSilently(module);
        ASSERT_GE(comm, 0) << module;
        // Without a section the key is looked for among the module's own keys, by FindKey and not
        // FindSubkey. The two kinds are separate, so login has a "stok" of its own beside the one
        // in its section "null".
        if (section == nullptr) {
            EXPECT_GE(config.FindKey(key, comm), 0) << module << "/" << key;
        } else {
            const int group = config.FindGroup(section, comm);
            // The section index is an argument of FindSubkey, so it has to be valid before a key
            // is looked up.
            ASSERT_GE(group, 0) << module << "/" << section;
            // A null key comes from a row with an empty key list; for such a row, finding the
            // section is the whole check.
            if (key != nullptr) {
                EXPECT_GE(config.FindSubkey(key, group, comm), 0)
                    << module << "/" << section << "/" << key;
            }
        }
        // Reached even if a key wasn't found, because EXPECT doesn't return. A missing module or
        // section leaves earlier and isn't counted.
        ++checked;
    };
    for (const Path& path : paths) {
        // The loop over the keys does nothing for an empty list, so without this call a section
        // with no keys listed would be skipped unnoticed.
        if (path.keys.empty()) {
            check(path.module, path.section, nullptr);
        }
        for (const char* key : path.keys) {
            check(path.module, path.section, key);
        }
    }
    // These keys share one section, so a plain list of names is enough. Several of them, such as
    // motor, ptz and image_list, are also fields of the spec record that the request tests fill to
    // steer the builders.
    for (const char* key : specKeys) {
        check("function", "module_spec", key);
    }
    // A lower bound and not an exact count, so rows can be added freely. It fails when a large
    // part of the lists is lost or many paths stop at their module or section.
    EXPECT_GE(checked, 200);
}

// Pins limits that come from the tables and not from the client's code. Changing one in the schema
// changes which logins and forwards are accepted, even though no builder is touched.
TEST(IpcSchema, ValueRulesOfTheLoginAndForwardKeys) {
    // The rules the login and forward requests rely on.
    const CommConfig& config = ipctest::deviceSchema();
    // GetSubkeyByName takes its names from the inside out: key, section, module. The section meant
    // here is the one called "null".
    const CommEntry* password = config.GetSubkeyByName("password", "null", "login");
    ASSERT_NE(password, nullptr);
    // The login tests meet these bounds from both sides: 5 and 201 characters are refused, while
    // 200 are accepted and sent.
    EXPECT_EQ(password->iMin, 6);
    EXPECT_EQ(password->iMax, 200);
    const CommEntry* noCheck = config.GetSubkeyByName("passwordNoCheck", "null", "login");
    ASSERT_NE(noCheck, nullptr);
    // A much tighter limit than the 200 of password. The login tests make sure that this key's
    // name doesn't appear in the request sent.
    EXPECT_EQ(noCheck->iMax, 14);
    // channel stands directly in the forward module, so GetEntryByName needs no section.
    const CommEntry* channel = config.GetEntryByName("channel", "forward");
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(channel->iType, KXWCOMM_ENTRY_TYPE_I);
    // Here the limit bounds a channel number and not the length of a text. 256 is also the number
    // of the last per-channel sections looked up above, such as chn256_switch. On the wire the
    // channel is written as a string, as the forward tests show.
    EXPECT_EQ(channel->iMax, 256);
    const CommEntry* content = config.GetEntryByName("content", "forward");
    ASSERT_NE(content, nullptr);
    // content carries a whole request as a nested object, not as a quoted string. Its entry has
    // one form for sending and another for receiving, so the two values differ.
    EXPECT_EQ(content->iOutForm, 3);
    EXPECT_EQ(content->iInForm, 1);
    const CommEntry* alias = config.GetSubkeyByName("dev_alias", "sys", "system");
    ASSERT_NE(alias, nullptr);
    // The message for an alias that is too short names the range 1-31, so this limit and that text
    // have to be changed together.
    EXPECT_EQ(alias->iMax, 31);
}

// A key entered in the schema as ordinary text would appear readable in the log, so the entries
// that hold secrets are checked by name. A new secret key needs a row here.
TEST(IpcSchema, SecretsOfTheMaintenanceKeysAreMasked) {
    // The new device password, its ciphertext and the SIP password are password entries
    // (flag 3: no character rule), which every value log line shows as "***".
    const CommConfig& config = ipctest::deviceSchema();
    struct Row {
        const char* module;
        const char* section;
        const char* key;
    };
    const Row rows[] = {{"set_password", "null", "password"},
                        {"set_password", "null", "ciphertext"},
                        {"gb28181", "device_info", "sip_auth_password"}};
    for (const Row& row : rows) {
        // The row lists module, section and key, while the lookup wants them in the opposite
        // order. An unknown path gives null, and ASSERT stops before iSubtype is read through it.
        const CommEntry* entry = config.GetSubkeyByName(row.key, row.section, row.module);
        ASSERT_NE(entry, nullptr) << row.key;
        EXPECT_EQ(entry->iSubtype, 3) << row.key;
    }
    // The URLs of a firmware description hold 512 characters, its log 65,535.
    EXPECT_EQ(config.GetSubkeyByName("download_url", "upgrade_info", "cloud_config")->iMax, 512);
    // Limits are set key by key: download_url and release_log share a section, yet one ends at 512
    // and the other at 65535, the largest number that fits in 16 bits.
    EXPECT_EQ(config.GetSubkeyByName("release_log", "upgrade_info", "cloud_config")->iMax, 65535);
}

// Covers two kinds of lookup. A device error is found by its code alone, a property error by its
// code together with key, section and module. Both write into the caller's buffer and return 0
// when a table has the text, or -1 with the fallback.
TEST(IpcSchema, ErrorAndPropertyTexts) {
    // Texts the tables give; anything else falls back to the unknown-error text.
    const CommConfig& config = ipctest::deviceSchema();
    struct Case {
        int code;
        const char* text;
    };
    // The codes come from several number ranges and include direct neighbours, -64303 to -64305,
    // whose texts must not be mixed up.
    const Case cases[] = {{-40101, "系统错误"},
                          {-40111, "APP版本过低，请升级"},
                          {-40213, "字符串长度非法"},
                          {-40401, "认证失败"},
                          {-40410, "加密随机数nonce超时或非法"},
                          {-40301, "IP地址不正确"},
                          {-50928, "旧密码错误"},
                          {-52401, "session id非法，header中携带的session id已经失效或不存在"},
                          {-64303, "请求冲突"},
                          {-64304, "电机到达堵转"},
                          {-64305, "电机在移动过程中不能设置预置点"},
                          {-64321, "预置点不存在"},
                          {-75450, "其他错误"}};
    for (const Case& c : cases) {
        // Emptied for each code, so that the text of the row before can't pass for a message that
        // was never written.
        char text[KXWCOMM_MESSAGE_SIZE] = "";
        // Starts at 0, so the 1 expected below must have been stored by the call.
        int level = 0;
        EXPECT_EQ(config.GetErrorMessage(c.code, text, &level), 0) << c.code;
        EXPECT_STREQ(text, c.text);
        EXPECT_EQ(level, 1);
    }
    // Four of these lie right beside a known code: -40112 next to -40111, -40302 next to -40301,
    // -64302 next to -64303 and -64322 next to -64321. A lookup that settled for the nearest entry
    // would be caught. The 12 shows that an unknown positive code falls back as well.
    const int unknown[] = {-40112, -40302, -60101, -64302, -64322, 12};
    for (int code : unknown) {
        char text[KXWCOMM_MESSAGE_SIZE] = "";
        // The level pointer may be null. The text is filled in although the result is -1, so a
        // caller still has something to show.
        EXPECT_EQ(config.GetErrorMessage(code, text, nullptr), -1);
        // The fallback ends with the code in decimal, minus sign included, which is what
        // std::to_string gives.
        EXPECT_EQ(std::string(text), "未知错误: " + std::to_string(code));
    }
    // One buffer for the property checks that follow. Each call has to replace the text of the
    // call before, or the next comparison fails.
    char text[KXWCOMM_MESSAGE_SIZE] = "";
    // -7 has a text for the login password but, at the end of this test, none for username in the
    // same section. A property text belongs to the key as well as to the code.
    EXPECT_EQ(config.GetPropertyErrorMessage(-7, "password", "null", "login", text), 0);
    EXPECT_STREQ(text, "请输入密码");
    // -3 reports a value that is too short, and its text tells the user the accepted length.
    EXPECT_EQ(config.GetPropertyErrorMessage(-3, "dev_alias", "sys", "system", text), 0);
    EXPECT_STREQ(text, "长度不足，请输入1-31位字符");
    // A positive code isn't an error: here 4 rates the strength of the hotspot key as medium.
    EXPECT_EQ(config.GetPropertyErrorMessage(4, "key", "default_ap", "wlan", text), 0);
    EXPECT_STREQ(text, "密码强度：中");
    // The range stands in the text itself, 1024 to 65534, and belongs to this port key.
    EXPECT_EQ(config.GetPropertyErrorMessage(-2, "port", "vurn_info", "vurn_config", text), 0);
    EXPECT_STREQ(text, "输入范围为1024-65534");
    // Without an entry for the key the result is -1, and the earlier text is replaced by the same
    // fallback form that device errors use, with the code at its end.
    EXPECT_EQ(config.GetPropertyErrorMessage(-7, "username", "null", "login", text), -1);
    EXPECT_STREQ(text, "未知错误: -7");
}

}  // namespace
