#pragma once

#include <cstdint>
#include <string>

#include "comm/cloud/kxwcloudrecords.h"
#include "util/container/kxarraylist.h"

// Plain records of the device protocol client: the route of one request, the share entries of
// a shared device, and the records that the reply readers fill and the request builders read.

// How one device request travels: directly, wrapped in a recorder's "forward" for one of its
// channels, or passed through the forwarding server context.
struct KXWIPCRoute_s {
    // -1: pass through when the forwarding context is signed in; 0: never; other: always.
    int32_t iPassthroughMode;
    // Recorder channel; negative: the device itself.
    int32_t iChannel;
    // The recorder's id on the forwarding server; empty: none.
    char szParentId[64];
    // Non-zero: a request for iChannel is wrapped in the recorder's "forward", and sections keep
    // their generic names (the channel's own device answers).
    int32_t iViaRecorder;
    // Share id and sub-device of this one request; used instead of the client's own when the
    // share id is not empty.
    char szShareId[256];
    char szSubDevice[256];
};
// The names the reply readers and the later builders use for the same record.
using KXWRequestChannel_s = KXWIPCRoute_s;
using KXWRequestRoute_s = KXWIPCRoute_s;

// A direct route to the device itself.
inline KXWIPCRoute_s KXWDirectRoute() {
    KXWIPCRoute_s route{};
    route.iPassthroughMode = 0;
    route.iChannel = -1;
    return route;
}

// One share of a device shared with the signed-in user: the cloud account's share entry (its
// share id and sub-device are what a request through the share carries).
using KXWShareEntry_s = CloudShareEntry;

// Texts of the capability record: the schema allows 16 characters, kept with their NUL.
constexpr int KXW_MODULE_SPEC_TEXT_SIZE = 17;
constexpr int KXW_MODULE_SPEC_LIST_SIZE = 8;

// The device's capability record, read from "module_spec" of module "function". Fields in the
// order of the reply reader; flags are non-zero when supported, bit sets as commented.
struct KXWModuleSpec_s {
    char app_version[KXW_MODULE_SPEC_TEXT_SIZE];
    int32_t led;
    int32_t motor;
    int32_t ptz;
    int32_t change_password;
    int32_t local_storage;
    int32_t network;  // 1 ethernet, 2 wifi
    int32_t max_channels;
    int32_t record_max_slot_cnt;
    int32_t motion_detection;  // "events" holds "motion"
    int32_t tamper_detection;  // "events" holds "tamper"
    int32_t msg_push;
    int32_t fish_eye;
    int32_t event_notification;  // 1 text, 2 image, 4 video
    int32_t playback;            // 1 local, 2 p2p, 4 relay
    int32_t preview;             // 1 local, 2 p2p, 4 relay, 8 local_rtsp_net_adapt
    int32_t video_codec;         // 1 h264, 2 h265
    int32_t audio;               // 1 speaker, 2 microphone
    int32_t record_types;        // 1 timing, 2 motion
    int32_t download;  // 1 video, 2 picture, 4 video_range, 8 picture_range, 16 condense, 32 thumb
    int32_t video_share;
    int32_t device_share;  // 1 preview, 2 playback, 4 msg, 8 voice, 16 motor, 32 cloud_storage
    char streaming_support_versions[KXW_MODULE_SPEC_LIST_SIZE][KXW_MODULE_SPEC_TEXT_SIZE];
    int32_t streaming_version_count;
    int32_t stream_max_sessions;
    char relay_support_versions[KXW_MODULE_SPEC_LIST_SIZE][KXW_MODULE_SPEC_TEXT_SIZE];
    int32_t relay_version_count;
    char p2p_support_versions[KXW_MODULE_SPEC_LIST_SIZE][KXW_MODULE_SPEC_TEXT_SIZE];
    int32_t p2p_version_count;
    int32_t exstreams[KXW_MODULE_SPEC_LIST_SIZE];  // enum indexes
    int32_t exstream_count;
    int32_t timing_reboot;
    int32_t backlight_coexistence;
    int32_t wireless_hotspot;
    int32_t lens_mask;
    int32_t target_track;
    int32_t playback_scale;
    int32_t msg_alarm;
    int32_t video_detection_digital_sensitivity;
    int32_t image_capability;
    int32_t
        image_list;  // 1 expose, 2 clear_licence, 4 supplement_lamp, 8 smart_white_lamp, 16 focus
    int32_t msg_alarm_types;  // 1 sound, 2 light
    int32_t client_info;
    int32_t wifi_connection_info;
    int32_t smart_detection;
    int32_t smart_msg_push_capability;
    int32_t support_get_by_page[KXW_MODULE_SPEC_LIST_SIZE];  // enum indexes: 0 none, 1 chn_info
    int32_t video_message;
    int32_t media_encrypt;
    int32_t multi_user;
    int32_t auth_encrypt;
    char storage_api_version[KXW_MODULE_SPEC_TEXT_SIZE];
    char passenger_flow[KXW_MODULE_SPEC_TEXT_SIZE];
    char heatmap[KXW_MODULE_SPEC_TEXT_SIZE];
    char cpe_version[KXW_MODULE_SPEC_TEXT_SIZE];
    char greeter[KXW_MODULE_SPEC_TEXT_SIZE];
    char ssl_cer_version[KXW_MODULE_SPEC_TEXT_SIZE];
    char cloud_storage_version[KXW_MODULE_SPEC_TEXT_SIZE];
    int32_t reonboarding;
    int32_t ai_enhance_capability;
    int32_t linkage_capability;
    int32_t msg_alarm_separate_types;  // 1 sound, 2 light
    int32_t verification_change_password;
    int32_t corridor_mode;
    int32_t arming_schedule_max_num;
    int32_t traditional_enhance;  // "ai_enhance_range" holds the word
    int32_t face_enhance;
    int32_t personalized_audio_alarm;
    int32_t multi_sensor;
    int32_t people_gallery;
    int32_t custom_area_compensation;
    char ae_weighting_table_resolution[KXW_MODULE_SPEC_TEXT_SIZE];
    int32_t custom_auto_mode_exposure_level;
    int32_t ir_exposure_control;
    int32_t smart_ir_exposure_control;
    int32_t weather_forecast;
    int32_t audio_lib;
    int32_t audio_alarm_clock;
    int32_t vurn_config;
    int32_t smart_codec;
    int32_t remote_upgrade;
    char playback_version[KXW_MODULE_SPEC_TEXT_SIZE];
    int32_t sound_target_track;
    int32_t gb28181;
    char audio_command[KXW_MODULE_SPEC_TEXT_SIZE];
    int32_t support_remote_dev;
    int32_t support_fisheye_rectification;
    int32_t channel_talk;
    char ai_cloud_assistant[KXW_MODULE_SPEC_TEXT_SIZE];
    int32_t daynight_subdivision;
    int32_t privacy_mask_api_version;  // 0 "0.0", 1 "1.0", 2 "2.0"
    int32_t lte;
    int32_t osd_capability;
    int32_t vurn;
    int32_t vurn_msg_push;
    int32_t ai_firmware_upgrade;
    int32_t chm_support_async_range;  // 1 add, 2 del
    int32_t doorbell_capability;
    int32_t support_oneclick_diagnosis;
    int32_t support_url_domain;
    int32_t support_remote_host;
    int32_t storage_capability;
    int32_t music_player;
    int32_t bt_capability;
    int32_t broadcast_assistant;
    int32_t audio_capability;
    int32_t new_version_capability_count;
    char new_version_capability_list[KXW_MODULE_SPEC_LIST_SIZE][KXW_MODULE_SPEC_TEXT_SIZE];
    int32_t iris_first;
};

// The device identity from "basic_info" (or "info") of module "device_info".
struct KXWDeviceBasicInfo_s {
    char device_model[256];
    char device_type[256];
    char device_name[384];
    char fw_cur_id[256];
    char device_info[256];
    char hw_id[256];
    int64_t mac;
    char device_alias[128];
    char sw_version[256];
    char dev_id[256];
    char barcode[260];
    char hw_version[256];
    char manufacturer_name[256];
    int32_t features;
    int32_t md_reg_num;
    int32_t mobile_access;
};

// Names and setup flags from "sys" of module "system".
struct KXWSystemSysInfo_s {
    char hostname[256];
    char dev_alias[128];
    int32_t quickset_done;
    int32_t is_factory;
};

// One time-plan entry; sent as "%02d%02d-%02d%02d,%d".
struct KXWPlan_s {
    int32_t index;
    int32_t start_hour;
    int32_t start_minute;
    int32_t end_hour;
    int32_t end_minute;
    int32_t value;
};

// One plan of the audio alarm clock; every text holds its key's longest value and the NUL.
struct KXWAudioAlarmClockPlan_s {
    int32_t enabled;
    int32_t index;
    char comment[129];
    char time[17];
    char audio_lib_id[37];
    char audio_name[129];
};

// The caller's event capabilities: three masks of detection-kind bits (0x1 motion, 0x2
// tamper, 0x8 intrusion, ... 0x40000000 cry).
struct KXWEventKindMasks_s {
    uint64_t masks[3];
};

// One flag per detection kind in the notify-list order: motion, tamper, intrusion, people,
// linecrossing, regionentrance, regionexiting, loitering, gathering, fastmoving, parking,
// unattendedbaggage, objectremove, abandonandtaken, face, vehicle, scenechange, defocus,
// audioexception, cry. A non-zero flag asks for that kind's notify list.
struct KXWNotifyListFlags_s {
    int32_t flags[20];
};

// Attribute filter of a people-gallery query: each list's values, then how many are used.
struct KXWPeopleAttrFilter_s {
    int32_t gender[2];
    int32_t gender_count;
    int32_t hair_length[2];
    int32_t hair_length_count;
    int32_t upper_cloth_color[10];
    int32_t upper_cloth_color_count;
    int32_t lower_cloth_color[10];
    int32_t lower_cloth_color_count;
    int32_t sleeve_length[2];
    int32_t sleeve_length_count;
    int32_t upper_cloth_type[3];
    int32_t upper_cloth_type_count;
    int32_t lower_cloth_type[6];
    int32_t lower_cloth_type_count;
    int32_t accessory;
};

// A detection region: position and size, 0 to 10000 each.
struct KXWRegion_s {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
};

// Fisheye view settings: type, the 180- and 360-degree angles, and four windows.
struct KXWFisheyeSettings_s {
    int32_t type;
    int32_t angle180;
    int32_t angle360;
    int32_t win_alpha[4];
    int32_t win_beta[4];
    int32_t win_window_size[4];
};

constexpr int KXW_PTZ_TOUR_SPOTS = 32;

// One tour of module "tour": its id (the number of its section) first, then what the tour's
// section holds. Spots are four parallel arrays; loaded is 1 once the section has been read.
struct KXWPTZTourInfo_s {
    int32_t id;
    char name[256];
    int32_t recurring_times;
    int32_t recurring_duration;
    int32_t status;  // 0 idle, 1 touring, 2 paused
    int32_t spot_id[KXW_PTZ_TOUR_SPOTS];
    int32_t spot_stay_time[KXW_PTZ_TOUR_SPOTS];
    float spot_speed_pan[KXW_PTZ_TOUR_SPOTS];
    float spot_speed_tilt[KXW_PTZ_TOUR_SPOTS];
    int32_t spot_count;
    uint8_t loaded;
};

// A Wi-Fi network to join: name, password and authentication type (0 open or by the schema,
// 1 WEP, 2 to 4 the WPA forms).
struct KXWWifiEntry_s {
    char ssid[256];
    char password[256];
    int32_t auth;
};

// One file of a device's audio library or of its greeter sounds: source kind (1 library, 2
// user-defined greeter sound, 3 device preset), directory 1-3, id (the wire's integer as decimal
// text, or a library id of up to 36 characters) and name.
struct KXWAudioLibAudioFile_s {
    int32_t source;
    int32_t dir;
    char id[37];
    char name[128];
};
using KXWGreeterFile_s = KXWAudioLibAudioFile_s;

// One firmware entry of a recorder's "fw_list" (module "chm").
struct KXWChmFirmware_s {
    int32_t id;
    char model[256];
    char hardware_version[256];
    char firmware_version[256];
};
using KXWFirmwareListEntry_s = KXWChmFirmware_s;

// One sensor of a multi-sensor camera: id (1 or more), type ("fish_eye" 0, "ptz" 1, "normal" 2)
// and its capability, the common part with the sensor's own values laid over it.
struct KXWSensorSpec_s {
    int32_t sensor_id;
    int32_t sensor_type;
    KXWModuleSpec_s spec;
};
using KXWSensorInfo_s = KXWSensorSpec_s;

// One linkage of a multi-sensor camera ("panorama_closeup_linkage_<id>" or
// "panorama_stitching_linkage_<id>"); at most four linked sensors are kept.
constexpr int KXW_LINKAGE_SENSOR_MAX = 4;
struct KXWSensorLinkage_s {
    int32_t id;
    int32_t linkage_sensors[KXW_LINKAGE_SENSOR_MAX];
    int32_t linkage_sensor_count;
    int32_t enabled;
};

// One song of the music player's library ("music_library" of module "music_player").
struct KXWMusicLibraryItem_s {
    int32_t music_id;
    char name[256];
};
using KXWMusic_s = KXWMusicLibraryItem_s;

// One sheet (playlist) of the music player: its id, the songs it holds and its name.
struct KXWMusicSheet_s {
    int32_t sheet_id;
    int32_t number;
    char name[256];
};

// One line of the system log ("syslog" of module "system"), cut to 1,023 bytes.
struct KXWSysLogLine_s {
    char text[1024];
};

// ---- System, firmware, relay-service and diagnosis records ----

// Clock settings: timing mode (0 "ntp", 1 "manual"), seconds since 1970, NTP server.
struct KXWTimeSettings_s {
    int32_t timing_mode;
    int32_t seconds_from_1970;
    char server[65];
};

// Timed reboot: switch, day (0-7) and "hh:mm:ss".
struct KXWRebootPlan_s {
    int32_t enabled;
    int32_t day;
    char time[9];
};

// The firmware notice of "new_firmware" (each 0 or 1).
struct KXWFirmwareNotice_s {
    int32_t fw_update_type;
    int32_t not_show;
    int32_t fw_new_notify;
};

// The new firmware's description ("upgrade_info"). The two URLs hold the schema's 512
// characters, so a valid URL is never cut; the release log is cut to 1,023 bytes.
struct KXWUpgradeInfo_s {
    char type[256];
    char release_date[256];
    char release_log[1024];
    char release_log_url[513];
    char download_url[513];
    char location[256];
    char version[256];
};

// A plug-in; the release log is URL-decoded.
struct KXWPluginInfo_s {
    char plugin_name[256];
    char plugin_id[256];
    char plugin_ver[256];
    char release_log[1281];
};

// The relay-service configuration ("vurn_info" of "vurn_config" or "cloud_config").
struct KXWVurnInfo_s {
    uint8_t enable;
    char server[256];
    int32_t port;
    char mfrs_id[256];
    char comment[33];
};

// GB/T 28181 registration ("device_info" of "gb28181"); the server address is an IPv4 value.
struct KXWGb28181Info_s {
    uint8_t enabled;
    char gb28181_dev_id[33];
    int32_t sip_local_port;
    char sip_server_id[256];
    char sip_server_domain[256];
    uint32_t sip_server_ip;
    int32_t sip_server_port;
    char sip_auth_password[256];
    int32_t sip_expire_time;
    int32_t sip_keep_alive_cycle;
    int32_t sip_max_keep_alive_failure;
    int32_t gb28181_stream_type;
    char alarm_input_id_1[512];
    int32_t register_status;
    char gb28181_auth_id[33];
};

// One per-camera outcome of a recorder's channel operation (instances of "result" of "chm").
// The readers of error results leave `conflict` untouched, those of conflicts `error_code`;
// the readers of channel results fill `chn_id`, which the others leave untouched.
struct KXWChmResult_s {
    int32_t chn_id;
    int32_t error_code;
    int32_t conflict;
    char uuid[256];
    char ip[256];
};

// The recorder's time window "hhmm-hhmm,n"; `id` is left to the caller.
struct KXWChmTime_s {
    int32_t id;
    int32_t start_hour;
    int32_t start_minute;
    int32_t end_hour;
    int32_t end_minute;
    int32_t value;
};

// Position and switch of one OSD item.
struct KXWOsdItem_s {
    uint8_t enabled;
    int32_t x_coor;
    int32_t y_coor;
};

// One slot of a weekly schedule day, "%02d%02d-%02d%02d"; a day holds at most 24.
constexpr int KXW_SCHEDULE_DAY_SLOTS = 24;
struct KXWScheduleSlot_s {
    int32_t start_hour;
    int32_t start_minute;
    int32_t end_hour;
    int32_t end_minute;
};

// One day of a weekly arming schedule.
struct KXWScheduleDay_s {
    int32_t count;
    KXWScheduleSlot_s slots[KXW_SCHEDULE_DAY_SLOTS];
};

// Linkage of one face list (module "face_group").
struct KXWFaceGroupInfo_s {
    char group_name[256];
    int32_t confidence;
    int32_t record_enabled;
    int32_t msg_push_enabled;
    int32_t light_alarm_enabled;
    int32_t sound_alarm_enabled;
    int32_t AO1_enabled;
    int32_t alarm_type;
};

// Event kinds the smart push knows, one flag per code of "support", in this order.
struct KXWSmartMsgPushCapability_s {
    int32_t md;
    int32_t od;
    int32_t id;
    int32_t ppd;
    int32_t cd;
    int32_t er;
    int32_t lr;
    int32_t hd;
    int32_t gd;
    int32_t fm;
    int32_t pd;
    int32_t lf;
    int32_t tk;
    int32_t aod;
    int32_t fd;
    int32_t vd;
    int32_t sc;
    int32_t df;
    int32_t aa;
    int32_t cryd;
};

// Alarm sounds of a device (module "alarm_audio_type_capability"); at most 13 types are kept.
constexpr int KXW_ALARM_AUDIO_TYPE_MAX = 13;
struct KXWAlarmAudioCapability_s {
    int32_t count;
    int32_t alarm_type[KXW_ALARM_AUDIO_TYPE_MAX];
    int32_t event_separate_audio_alarm_support;
    int32_t usr_def_audio_alarm_support;
    int32_t usr_def_audio_alarm_max_num;
};

// One user-defined alarm sound (list section "usr_def_audio"); the name holds its longest
// value (128 characters) and the NUL.
struct KXWUsrDefAudio_s {
    int32_t id;
    char name[129];
};

// Versions of the AI enhancement features (module "ai_enhance_capability").
struct KXWAiEnhanceCapability_s {
    int32_t people_enhance_ver;
    int32_t vehicle_enhance_ver;
    int32_t family_face_max_num;
    char face_gallery_ver[256];
    char face_compare_ver[256];
    char people_gallery_ver[256];
    int32_t family_face_max_num_given;
};

// What a one-click diagnosis starts with: the selection mask and the channel list texts.
struct KXWDiagnosisStart_s {
    char type[33];
    char channel[64];
};

// The head of every per-channel diagnosis entry: the 0-based channel index ("chn_id" - 1).
struct KXWDiagnosisChannel_s {
    int32_t channel;
    char ip[32];
    char name[128];
};

constexpr int KXW_DIAGNOSIS_CHANNELS = 256;
constexpr int KXW_DIAGNOSIS_DISKS = 16;

struct KXWDiagnosisNetwork_s {
    KXWDiagnosisChannel_s chn;
    int32_t delay;
    int32_t lost;
    int32_t level;
};
struct KXWDiagnosisConnection_s {
    KXWDiagnosisChannel_s chn;
    int32_t conn_status;
    int32_t ip_change;
};
struct KXWDiagnosisDisk_s {
    int32_t id;
    int32_t smart_status;
    int32_t badblocks_count;
};
struct KXWDiagnosisDisconnect_s {
    int32_t id;
    int64_t time;
};
struct KXWDiagnosisUnformat_s {
    int32_t id;
    int32_t unformat_status;
};
struct KXWDiagnosisOsd_s {
    KXWDiagnosisChannel_s chn;
    int32_t osd_status;
};
struct KXWDiagnosisRecord_s {
    KXWDiagnosisChannel_s chn;
    int32_t record_status;
    int32_t record_plan_status;
};
struct KXWDiagnosisCodec_s {
    KXWDiagnosisChannel_s chn;
    int32_t H265_status;
    int32_t smart_codec_status;
};
struct KXWDiagnosisSecurity_s {
    KXWDiagnosisChannel_s chn;
    int32_t security_status;
};
struct KXWDiagnosisFirmware_s {
    KXWDiagnosisChannel_s chn;
    int32_t firmware_status;
    char firmware_version[129];
};

// The result of a recorder self-diagnosis, item by item in the selection mask's order.
struct KXWDiagnosisResult_s {
    int32_t gateway_status;
    int32_t internet_status;
    int32_t cloud_service_status;
    int32_t dns_status;
    int32_t network_count;
    KXWDiagnosisNetwork_s network[KXW_DIAGNOSIS_CHANNELS];
    int32_t conflict_status;
    char nvr_ip[32];
    int32_t connection_count;
    KXWDiagnosisConnection_s connection[KXW_DIAGNOSIS_CHANNELS];
    int32_t disk_count;
    KXWDiagnosisDisk_s disk[KXW_DIAGNOSIS_DISKS];
    int32_t disconnect_count;
    KXWDiagnosisDisconnect_s disconnect[KXW_DIAGNOSIS_DISKS];
    int32_t unformat_count;
    KXWDiagnosisUnformat_s unformat[KXW_DIAGNOSIS_CHANNELS];
    int32_t osd_count;
    KXWDiagnosisOsd_s osd[KXW_DIAGNOSIS_CHANNELS];
    int32_t overwritten;
    int32_t record_count;
    KXWDiagnosisRecord_s record[KXW_DIAGNOSIS_CHANNELS];
    int32_t codec_count;
    KXWDiagnosisCodec_s codec[KXW_DIAGNOSIS_CHANNELS];
    int32_t total_capacity;
    int32_t left_capacity;
    int32_t selfadaption_resolution;
    char current_resolution[16];
    char optimized_resolution[16];
    int32_t bind_status;
    int32_t cloud_storage_status;
    int32_t security_count;
    KXWDiagnosisSecurity_s security[KXW_DIAGNOSIS_CHANNELS];
    int32_t firmware_count;
    int32_t nvr_firmware_status;
    char nvr_firmware_version[129];
    KXWDiagnosisFirmware_s firmware[KXW_DIAGNOSIS_CHANNELS];
};

// What a detection-region setter may send: the zoom flag, a copy of the device's capability
// record and the two target flags.
struct KXWRegionCapability_s {
    KXWRegionCapability_s(int32_t zoom, const KXWModuleSpec_s* spec, int32_t people,
                          int32_t vehicle);
    int32_t iZoomSupported;
    KXWModuleSpec_s stModuleSpec;
    int32_t iPeopleSupported;
    int32_t iVehicleSupported;
};

// ---- Reply records that the device record keeps whole. Fields in the reply readers' order;
// the readers that are not built yet fill them in place. ----

constexpr int KXW_DISK_NAME_SIZE = 32;
constexpr int KXW_DISK_SPACE_SIZE = 16;
constexpr int KXW_DISK_UUID_SIZE = 40;

// One hard disk or SD card ("hd_info" of "harddisk_manage", "sd_info" of "sd_manage"). Space
// texts are as the device sends them ("1G", "512M" ...).
struct KXWHardDiskInfo_s {
    int32_t id;
    char disk_name[KXW_DISK_NAME_SIZE];
    int32_t rw_attr;  // 0 rw, 1 r, 2 w
    char free_space[KXW_DISK_SPACE_SIZE];
    char total_space[KXW_DISK_SPACE_SIZE];
    char video_free_space[KXW_DISK_SPACE_SIZE];
    char video_total_space[KXW_DISK_SPACE_SIZE];
    char uuid[KXW_DISK_UUID_SIZE];
    // 0 none, 1 unformatted, 2 normal, 3 insufficient, 4 formatting, 5 offline, 6 abnormal,
    // 7 full, 8 miss, 9 data_error, 10 hibernation
    int32_t status;
    int32_t detect_status;
    int32_t type;  // 0 local, 1 remote
    int64_t record_duration;
    int64_t record_free_duration;
    int64_t record_start_time;
    int32_t loop_record_status;
    int32_t write_protect;
    int32_t group;
    int32_t format_process;
};

// One USB disk of a recorder ("usb_disk_info_list" of "harddisk_manage").
struct KXWUsbDiskInfo_s {
    int32_t ud_id;
    int32_t disk_id;
    int32_t ud_type;
    int32_t pack_id;
    int32_t rw_attr;  // as in KXWHardDiskInfo_s
    int32_t total_space;
    int32_t free_space;
    int32_t ud4rec_status;  // the status words of KXWHardDiskInfo_s
    std::string uuid;
};

// The LTE data switches ("info_data" of "lte_manager"), each 0 "off" or 1 "on".
struct KXWLteDataInfo_s {
    int32_t data_switch;
    int32_t con_reboot;
    int32_t debuger;
    int32_t apn_enable;
    int32_t data_roaming;
    int32_t nat_switch;
    int32_t internet_wired_enable;
};

// Caller buffers of the event-image upload state and the recorder's recovery string: each
// holds its key's longest text and the terminator.
constexpr int KXW_IMAGES_EVENT_ID_SIZE = 65;
constexpr int KXW_IMAGES_URL_SIZE = 257;
constexpr int KXW_RECOVER_STRING_SIZE = 129;
// Condensed-video intervals a download capability keeps.
constexpr int KXW_CONDENSE_INTERVAL_COUNT = 6;

// One media file of a device's list ("get_media_list" of module "media": every key is a top-level
// list, one element per file). Times are the device's, kept whole in 64 bits.
struct KXWMediaFileInfo_s {
    char file_id[64];
    int64_t start_time;
    int64_t end_time;
    int32_t size;
    int32_t event_type;
    int32_t media_type;
    int32_t channel;
    int32_t index;
};

// The event id holds the schema's 64 characters and the terminator.
constexpr int KXW_DEVICE_EVENT_ID_SIZE = 65;

// One event of the device's own list ("events" of module "event_push").
struct KXWDeviceEvent_s {
    char event_id[KXW_DEVICE_EVENT_ID_SIZE];
    int32_t event_time;
    int32_t event_type;  // 0-64
    int32_t if_read;
};

// The playback speeds a device offers ("scale_capability" of module "playback").
constexpr int KXW_SCALE_CAPABILITY_COUNT = 16;
struct KXWScaleCapability_s {
    char value[16];      // as the device writes it
    int32_t change_pts;  // 0 or 1
};

// One video of the face gallery ("face_media" of module "face_gallery").
struct KXWFaceMediaInfo_s {
    int64_t start_time;
    int64_t end_time;
    char thumbnail_path[256];
};

// One face of the face gallery: a family face (id = its number), a stranger ("stranger_face_id")
// or a merged face ("face_id").
struct KXWFaceInfo_s {
    int32_t face_id;
    char comment[256];
    char path[256];
    char group_section_name[256];
    int32_t video_num;
    int64_t timestamp;
};

// A merged face of the face gallery ("merged_face_info"): the face and its "face_type" (0 or 1).
struct KXWMergedFaceInfo_s : KXWFaceInfo_s {
    int32_t face_type;
};

// One video of the people gallery ("video_list" of module "people_gallery"): times as the device
// writes them (seconds or milliseconds), kept whole.
struct KXWPeopleVideo_s {
    int64_t start_time;
    int64_t end_time;
    char thumbnail_path[256];
};

// One channel's passenger-flow counting line ("chn%d_passenger_flow_info"): the switches and
// the two end points, 0 to 999 each.
struct KXWPassengerFlowInfo_s {
    int32_t enabled;  // 0 "off", 1 "on"
    int32_t osd_enabled;
    int32_t start_point_x;
    int32_t start_point_y;
    int32_t end_point_x;
    int32_t end_point_y;
};

// One member of a face comparison list (a JSON text of "group_info"), its list index the
// number of its "white_list_%d" or "black_list_%d" name.
struct KXWFaceGroupMember_s {
    char group_section_name[256];
    char path[256];
    char name[256];
    char age[256];
    char gender[256];
    int32_t list_index;
};
// The longest face comparison list text a reader takes, with its NUL.
constexpr int KXW_FACE_GROUP_TEXT_SIZE = 51200;

// The attributes a people gallery recognises ("people_attr_capability"), each list of enum
// indexes followed by the number of values kept.
struct KXWPeopleAttrCapability_s {
    int32_t gender[2];  // 0 male, 1 female
    int32_t gender_count;
    int32_t hair_length[2];  // 0 long, 1 short
    int32_t hair_length_count;
    int32_t upper_cloth_color[10];  // 0 black ... 9 brown
    int32_t upper_cloth_color_count;
    int32_t lower_cloth_color[10];
    int32_t lower_cloth_color_count;
    int32_t sleeve_length[2];
    int32_t sleeve_length_count;
    int32_t upper_cloth_type[3];  // 0 t_shirt, 1 suit, 2 other
    int32_t upper_cloth_type_count;
    int32_t lower_cloth_type[6];  // 0 shorts ... 5 other
    int32_t lower_cloth_type_count;
    int32_t accessory;
};

// One person of the people gallery ("people_list", "merged_people_info").
struct KXWPeopleInfo_s {
    char people_id[256];
    char path[256];
    int32_t num;
    int64_t latest_time;  // from the decimal text of "latest_time"
};

// One video stream's encoding ("main", "minor" of module "video").
struct KXWVideoEncode_s {
    int32_t encode_type;  // 1 H.264, 2 H.265
    char resolution[16];
    char bitrate_type[16];
    int32_t quality;
    int32_t frame_rate;
    int64_t bitrate;
    int32_t smart_codec;
};

// Section "switch" of module "image".
struct KXWImageSwitch_s {
    int32_t switch_mode;
    int32_t rotate_type;
    int32_t flip_type;
    int32_t schedule_start_time;
    int32_t schedule_end_time;
    int32_t night_vision_mode;
    int32_t wtl_intensity_level;
    int32_t clear_licence_plate_mode;
};

// Module "image_capability".
struct KXWImageCapability_s {
    int32_t clear_licence_supported;
    int32_t infrared_lamp;
    int32_t white_lamp;
    int32_t smart_white_lamp_supported;
    int32_t night_vision_modes;  // 1 inf, 2 md, 4 wtl, 8 auto
    int32_t scene_para_independent;
    int32_t focus_supported;
};

// Section "capability" of module "motor".
struct KXWMotorCapability_s {
    int32_t x_coord_min;
    int32_t x_coord_max;
    int32_t y_coord_min;
    int32_t y_coord_max;
    int32_t x_max_speed;
    int32_t y_max_speed;
    int32_t simultaneous;
    int32_t preset;
    int32_t calibrate;
    int32_t scan_tour;
    int32_t multipoint_tour;
    int32_t panorama;
    int32_t picture_number;
    double overlap_width_percent;
    int32_t panorama_x_coord_start;
    int32_t panorama_x_coord_end;
    double distortion_correction_k1;
    double distortion_correction_k2;
};

constexpr int KXW_PTZ_MODE_COUNT = 12;

// Section "capability" of module "ptz". The PTZ status task keeps the current zoom ratio at the
// end.
struct KXWPTZCapability_s {
    float position_pan_range[2];
    float position_tilt_range[2];
    float position_zoom_range[2];
    float speed_pan_max;
    float speed_tilt_max;
    float speed_zoom_max;
    int32_t home_position_mode;  // 0 none, 1 fixed, 2 configurable
    int32_t absolute_move_supported;
    int32_t relative_move_supported;
    int32_t continuous_move_supported;
    int32_t preset_supported;
    int32_t preset_number_max;
    int32_t calibrate_supported;
    int32_t scan_tour_supported;
    int32_t multipoint_tour_supported;
    int32_t panorama_supported;
    int32_t picture_number;
    double overlap_width_percent;
    int32_t panorama_x_coord_start;
    int32_t panorama_x_coord_end;
    double distortion_correction_k1;
    double distortion_correction_k2;
    int32_t tour_supported;
    int32_t tour_spots_number_max;
    int32_t tour_stay_time_range[2];
    int32_t park_supported;
    int32_t park_support_modes[KXW_PTZ_MODE_COUNT];
    int32_t park_time_range[2];
    int32_t plan_supported;
    int32_t plan_support_types[KXW_PTZ_MODE_COUNT];
    int32_t plan_number_of_oneday_max;
    float zoom_multiple_range[2];
    float app_zoom_multiple_range[2];
    int32_t extend_zoom_method;  // 1 smooth, 2 direct
    float zoom_ratio;
};

// Capability section of module "fish_eye": 20 words.
struct KXWFishEyeCapability_s {
    int32_t set_modes[2];  // 0 top, 1 wall
    int32_t set_mode_count;
    int32_t top_display_modes[5];
    int32_t top_display_mode_count;
    int32_t wall_display_modes[3];
    int32_t wall_display_mode_count;
    int32_t invalid_pixel;
    int32_t osd_in_video;
    int32_t video_type;
    int32_t center_calibration;
    int32_t circle_center_x;  // ten-thousandths
    int32_t circle_center_y;
    int32_t radius;
};

// Section "capability" of module "smart_detection": 1 per detection the device offers.
struct KXWSmartDetectionCapability_s {
    int32_t intrusion_detection;
    int32_t people_detection;
    int32_t linecrossing_detection;
    int32_t regionentrance_detection;
    int32_t regionexiting_detection;
    int32_t loitering_detection;
    int32_t gathering_detection;
    int32_t fastmoving_detection;
    int32_t parking_detection;
    int32_t unattendedbaggage_detection;
    int32_t objectremove_detection;
    int32_t abandonandtaken_detection;
    int32_t face_detection;
    int32_t vehicle_detection;
    int32_t scenechange_detection;
    int32_t defocus_detection;
    int32_t audioexception_detection;
    int32_t cry_detection;
    int32_t people_detection_capability;
};

// Alarm output settings of one channel (module "msg_alarm").
struct KXWMsgAlarmInfo_s {
    int32_t enabled;
    int32_t alarm_type;
    int32_t alarm_mode;  // 1 sound, 2 light
    int32_t light_type;
    int32_t sound_alarm_enabled;
    int32_t light_alarm_enabled;
};

// Section "park_config" of module "ptz".
struct KXWParkConfig_s {
    int32_t enabled;
    int32_t park_time;
    int32_t action_mode;
    int32_t action_id;
};

// One PTZ plan entry of module "ptz_plan".
struct KXWPTZPLAN_s {
    int32_t day_mask;  // bit 0 Sunday ... bit 6 Saturday
    int32_t start_time;
    int32_t end_time;
    int32_t action_type;
    int32_t action_id;
    int32_t index;
};

// "device_speaker" and "device_microphone" of module "audio_capability". Sampling rates are
// codes 0-4 (8000, 16000, 22050, 44100, 48000 Hz).
struct KXWSpeakerCapability_s {
    int32_t sampling_rates[5];
    int32_t sampling_rate_count;
    int32_t channels;
    int32_t decode_types[10];
    int32_t decode_type_count;
    int32_t volume;
    int32_t mute;
    int32_t output_device_type;
};

struct KXWMicrophoneCapability_s {
    int32_t sampling_rates[5];
    int32_t sampling_rate_count;
    int32_t channels;
    int32_t encode_types[10];
    int32_t encode_type_count;
    int32_t bitrates[4];
    int32_t bitrate_count;
    int32_t volume;
    int32_t mute;
    int32_t vad;
    int32_t input_device_type;
    int32_t noise_cancelling;
    int32_t echo_cancelling;
    int32_t aec;
};

// Section "status" of module "motor".
struct KXWMotorStatus_s {
    int32_t x_coord;
    int32_t y_coord;
    int32_t x_speed;
    int32_t y_speed;
};

// One preset of a "get_preset" reply (list "preset").
struct KXWPresetInfo_s {
    int32_t id;
    char name[256];
    int32_t read_only;
    float position_pan;
    float position_tilt;
    float position_zoom;
    int32_t channel;
};

// Section "scan_tour" of module "tour".
struct KXWScanTour_s {
    int32_t x_coord_start;
    int32_t x_coord_end;
    int32_t start_time;  // minutes of the day
    int32_t end_time;
};

// Section "tour_info" of module "tour": the tour mode.
struct KXWTourMode_s {
    int32_t enabled;
    int32_t tour_type;  // 0, 1, 2
};

// ---- wired network (modules "network", "protocol", "power") ----
// Texts whose key has no stated size hold the key's schema maximum and its NUL.

struct KXWLanInfo_s {
    int32_t ip_mode;
    int64_t macaddr;
    int32_t ipaddr;
    int32_t netmask;
};

// "lan_status" fills the first sixteen fields; "wan_status" all eighteen.
struct KXWInterfaceStatus_s {
    int32_t error_code;
    int32_t down_speed;
    int32_t up_speed;
    int32_t proto;
    int32_t link_status;
    int32_t pppoe_link_status;
    int64_t mac;
    int32_t ipaddr;
    int32_t netmask;
    int32_t gateway;
    int32_t pri_dns;
    int32_t snd_dns;
    int32_t up_time;
    int32_t phy_status;
    int32_t pppoe_ipv4;
    int32_t ifname;
    int32_t master_networkcard;
    int32_t type;
};

struct KXWPppoeConfig_s {
    int32_t ip_mode;
    char password[256];
    char username[256];
    int32_t demand_idle;
    int32_t manual_idle;
    int32_t dial_mode;
    int32_t dns_mode;
    int32_t proto;
    int32_t wan_type;
    int32_t mtu;
    int32_t conn_mode;
};

// `ifname` is the interface number the static requests send; the reply does not fill it.
struct KXWStaticConfig_s {
    int32_t pri_dns;
    int32_t snd_dns;
    int32_t ipaddr;
    int32_t fac_ipaddr;
    int32_t gateway;
    int32_t netmask;
    int32_t proto;
    int32_t wan_type;
    int32_t mtu;
    int32_t ifname;
};

struct KXWDhcpConfig_s {
    int32_t dns_mode;
    int32_t enable_broadcast;
    char hostname[128];
    int32_t proto;
    int32_t wan_type;
    int32_t mtu;
    int32_t ifname;
};

struct KXWWanConfig_s {
    int32_t proto;
    int32_t wan_type;
    int32_t wan_rate;
    int64_t fac_macaddr;
    int64_t macaddr;
};

struct KXWLinkInfo_s {
    int32_t link_type;  // 0 ethernet, 1 wifi
    char ssid[256];
    int32_t rssi;
};

// ---- wireless, onboarding, LTE and connections ----

constexpr int KXW_AP_SSID_SIZE = 65;
struct KXWApInfo_s {
    char ssid[KXW_AP_SSID_SIZE];
    int64_t bssid;
    int32_t auth;
    int32_t encryption;
    int32_t rssi;
    int32_t snr;
    int32_t noise;
    int32_t tdma_enable;
    int32_t signal;
    char device_name[128];
};

struct KXWWdsInfo_s {
    char ssid[256];
    int64_t bssid;
};

struct KXWWdsStatus_s {
    int32_t connect_status;
    int32_t signal;
    int32_t noise;
    int32_t ccq;
    int32_t tx_rate;
    int32_t rx_rate;
    int32_t ack_number;
    char conn_time[65];
};

struct KXWDefaultAp_s {
    char ssid[256];
    int32_t status;
};

struct KXWWlanHost_s {
    int32_t enable;
    char ssid[256];
    int32_t encryption;
    char key[64];
};

struct KXWWlanBs_s {
    int32_t bs_enable;
    int32_t wifi_enable;
    char ssid[256];
    int32_t encryption;
    char key[64];
};

// The record owns its two arrays (new[]): the reader frees the previous ones before it fills the
// record again, and KXWFreeWirelessSpec frees them for good.
struct KXWWirelessSpec_s {
    int32_t base_station;
    int32_t mode_count;
    int32_t* modes;  // "wireless5g_mode": 0 "11a", 1 "11n", 2 "11a/n", 3 "11a/n/ac"
    int32_t mode4_count;
    int32_t* modes4;  // "wireless5g_4_mode", the same words
};
inline void KXWFreeWirelessSpec(KXWWirelessSpec_s* spec) {
    if (spec == nullptr) {
        return;
    }
    delete[] spec->modes;
    delete[] spec->modes4;
    spec->modes = nullptr;
    spec->modes4 = nullptr;
    spec->mode_count = 0;
    spec->mode4_count = 0;
}

struct KXWOnboardingInfo_s {
    int32_t connect_time;
    int32_t support_ap;
    int64_t mac;
};

// What a device being onboarded is told to join; an address of 0 means DHCP.
struct KXWOnboardingConnect_s {
    char ssid[256];
    char password[256];
    int64_t bssid;
    int32_t ipaddr;
    int32_t netmask;
    int32_t gateway;
    int32_t auth;
    int32_t encryption;
};

struct KXWCloudClientInfo_s {
    int32_t disconnect_reason;
    int32_t connect_status;
    int32_t download_status;
    int32_t reconnect_time;
    int32_t download_progress;  // 0-100
    int32_t verify_status;
};

struct KXWCLIENTCONNECTIONINFO_s {
    int32_t connect_type;  // 0 local, 1 p2p, 2 relay, 3 rtsp
    char ip[48];
    char model[65];
};

struct KXWLteApn_s {
    char apn[257];
    int32_t authentication;
    char username[128];
    char password[128];
};

struct KXWLteCapability_s {
    int32_t nat_support;
    int32_t roaming_support;
    int32_t netdet_support;
    int32_t debugger_support;
    int32_t internet_wired_support;
};

struct KXWLte4gInfo_s {
    int32_t isp;
    int32_t sim_status;
    char network_mode[32];
    int32_t signal_info;
    int32_t snr;
    int32_t rsrq;
    int32_t rsrp;
    int32_t band;
    int32_t rx_traffic;
    int32_t tx_traffic;
    int32_t rx_speed;
    int32_t tx_speed;
    int32_t lac;
    int32_t ci;
};

struct KXWLteBaseInfo_s {
    char vender[32];
    char product[32];
    char version[64];
    char imei[32];
    char imsi[33];
};

struct KXWLteInternetInfo_s {
    int32_t ip;
    int32_t first_dns;
    int32_t second_dns;
    int32_t net_status;
    int32_t ppp_status;
};

// ---- recorder channel management (module "chm") ----

// A QR code of up to 256 characters with its NUL.
constexpr int KXW_CHM_QRCODE_SIZE = 257;

// One channel of a recorder ("chn_info" instance).
struct KXWChmChannelInfo_s {
    int32_t id;
    int32_t ip;
    int32_t fps;
    int32_t port;
    int32_t vendor;
    int32_t online;
    int32_t record;
    int32_t stream;
    int32_t netmask;
    int32_t gateway;
    int32_t wan_type;
    int32_t motion_detection;
    int32_t resolution;
    int32_t password_strength;
    int64_t mac;
    char capability[256];
    char preview_policy[256];
    char connect_protocol[256];
    char manufacturers[256];
    char name[256];
    char rate[256];
    char qrcode[KXW_CHM_QRCODE_SIZE];
    char uuid[64];
    char ciphertext[256];
    int32_t connection_status;
    int32_t type;
};

struct KXWChmAddedDev_s {
    int32_t id;
    int32_t ip;
    int32_t port;
    int64_t mac;
    int32_t vender;
    int32_t online;
    int32_t passwd_strength;
    char connect_prot[256];
    char name[256];
    char preview_policy[256];
    char manufacturers[64];
};

struct KXWChmAddedChannel_s {
    int32_t id;
    int32_t auth_result;
    int32_t conn_status;
    int32_t capability;
    int32_t vender;
    int32_t ifidx;
    int32_t online;
    int32_t add_by_url;
    char name[256];
    char alias[256];
    char username[256];
    char ciphertext[256];
    char ip[256];
    char passwd_strength[256];
    char rtsp_prot[256];
    char manufacturers[256];
    char port[256];
    char uuid[256];
    int64_t mac;
    char connect_prot[256];
    char qrcode[KXW_CHM_QRCODE_SIZE];
};

struct KXWChmProbeDevice_s {
    int32_t vender;
    int32_t ifidx;
    int32_t new_device;
    int32_t factory_default;
    int32_t status;
    char port[256];
    char ip[256];
    char uuid[256];
    char name[256];
    char connect_prot[129];
    int64_t mac;
};

constexpr int KXW_CHM_INTERFACES = 4;
struct KXWChmInterfaces_s {
    int32_t count;
    int32_t ifidx[KXW_CHM_INTERFACES];
    char ip[KXW_CHM_INTERFACES][32];
};

// ---- picture: image settings, video encoding, OSD, privacy cover and fish-eye ----

// One area-compensation or cover region, coordinates in ten-thousandths of the picture.
struct KXWImageRegion_s {
    int32_t x_coor;
    int32_t y_coor;
    int32_t width;
    int32_t height;
};

// The picture parameters of one image scene (module "image"). Enumerated fields hold the index
// of the wire word; -1 in backlight, wide_dynamic, smartwtl and area_compensation tells the
// setter the device lacks the setting.
struct KXWImageSettings_s {
    int32_t chroma;
    int32_t wb_R_gain;
    int32_t wb_G_gain;
    int32_t wb_B_gain;
    int32_t backlight;  // 0 off, 1 regions, 2 wide_dynamic
    int32_t wb_type;    // 0 auto, 1 locked, 2 day_light, 3 nature, 4 incandescent, 5 warm, 6 manual
    int32_t inf_type;   // 0 auto, 1 schedule, 2 off, 3 on
    int32_t inf_delay;
    int32_t inf_start_time;
    int32_t inf_end_time;
    int32_t inf_sensitivity;
    int32_t saturation;
    int32_t luma;
    int32_t wide_dynamic;
    int32_t wd_gain;
    int32_t contrast;
    int32_t sharpness;
    int32_t exp_gain;
    int32_t exp_type;  // 0 auto, 1 manual
    int32_t exp_level;
    int32_t shutter;
    int32_t lock_red_gain;
    int32_t lock_gb_gain;
    int32_t lock_gr_gain;
    int32_t lock_blue_gain;
    int32_t lock_source;
    int32_t smartwtl;  // 0 auto_wtl, 1 auto_wtl_ae, 2 manual
    int32_t smartwtl_level;
    int32_t smartwtl_digital_level;  // 1-5; the wire carries 0-100
    int32_t smartir;
    int32_t smartir_level;
    int32_t area_compensation;
    int32_t region_count;
    KXWImageRegion_s region;
    int32_t wtl_type;
    int32_t wtl_delay;
    int32_t wtl_start_time;
    int32_t wtl_end_time;
    int32_t wtl_sensitivity;
};

// The area-compensation regions one request adds.
constexpr int KXW_AREA_REGION_SLOTS = 8;
struct KXWAreaRegionList_s {
    int32_t count;
    KXWImageRegion_s regions[KXW_AREA_REGION_SLOTS];
};

// What a stream offers. The lists carry no counts: the caller clears the record and reads up to
// the first empty or zero slot.
constexpr int KXW_VIDEO_LIST_SLOTS = 16;
constexpr int KXW_VIDEO_TEXT_SIZE = 16;
struct KXWVideoCapability_s {
    int32_t codecs[KXW_VIDEO_LIST_SLOTS];  // 1 H.264, 2 H.265
    int32_t support_h265;
    char resolutions[KXW_VIDEO_LIST_SLOTS][KXW_VIDEO_TEXT_SIZE];
    char bitrate_types[KXW_VIDEO_LIST_SLOTS][KXW_VIDEO_TEXT_SIZE];
    int32_t qualities[KXW_VIDEO_LIST_SLOTS];
    int32_t frame_rates[KXW_VIDEO_LIST_SLOTS];
    int64_t bitrates[KXW_VIDEO_LIST_SLOTS];
};

// One OSD text label: switch and position (0-10000).
struct KXWOsdLabel_s {
    bool enabled;
    int32_t x_coor;
    int32_t y_coor;
};

constexpr int KXW_OSD_LABEL_SLOTS = 5;
constexpr int KXW_OSD_LABEL_TEXT_SIZE = 128;
// The on-screen display of one channel (module "OSD"). display: 0 ntnb, 1 tnb, 2 ntb, 3 tb.
struct KXWOsdConfig_s {
    bool display_t;
    bool display_b;
    int32_t display;
    int32_t color_type;  // 0 auto, 1 user_defined
    int32_t color;       // 0 auto, 1 black, 2 white, 3 red, 4 green, 5 blue
    int32_t size;        // 0 auto, 1 16*16, 2 32*32, 3 48*48, 4 64*64
    KXWOsdItem_s date;
    KXWOsdItem_s week;
    int32_t label_count;  // the label slots the caller asks for, at most 5
    KXWOsdLabel_s labels[KXW_OSD_LABEL_SLOTS];
    char label_texts[KXW_OSD_LABEL_SLOTS][KXW_OSD_LABEL_TEXT_SIZE];
};

constexpr int KXW_OSD_RANGE_SLOTS = 5;
constexpr int KXW_OSD_RANGE_TEXT_SIZE = 64;
// Section "capability" of module "osd_capability"; the code arrays use the codes of
// KXWOsdConfig_s.
struct KXWOsdCapability_s {
    int32_t label_info_num;
    char label_info_max_length[KXW_OSD_RANGE_SLOTS][KXW_OSD_RANGE_TEXT_SIZE];
    int32_t position_lock;
    int32_t date_support;
    int32_t week_support;
    int32_t display_mode_count;
    int32_t display_modes[4];
    int32_t font_size_count;
    int32_t font_sizes[5];
    int32_t font_color_count;
    int32_t font_colors[6];
    int32_t link_chn_to_dev_support;
    int32_t zoom_support;
    char zoom_display_range[KXW_OSD_RANGE_SLOTS][KXW_OSD_RANGE_TEXT_SIZE];
    int32_t azimuth_support;
    char azimuth_display_range[KXW_OSD_RANGE_SLOTS][KXW_OSD_RANGE_TEXT_SIZE];
    int32_t preset_support;
    char preset_display_range[KXW_OSD_RANGE_SLOTS][KXW_OSD_RANGE_TEXT_SIZE];
};

// The privacy cover of one channel (module "cover").
constexpr int KXW_COVER_REGION_SLOTS = 4;
struct KXWCoverRegions_s {
    int32_t enabled;  // 0 off, 1 on
    int32_t region_count;
    KXWImageRegion_s regions[KXW_COVER_REGION_SLOTS];
};

// The fish-eye view of a "get_fisheye" reply (module "preview").
constexpr int KXW_FISHEYE_WINDOWS = 4;
struct KXWFishEyeView_s {
    int32_t type;        // 0-5, the device's
    int32_t angle_180d;  // "180d_angle"
    int32_t angle_360d;  // "360d_angle"
    int32_t win_alpha[KXW_FISHEYE_WINDOWS];
    int32_t win_beta[KXW_FISHEYE_WINDOWS];
    int32_t win_window_size[KXW_FISHEYE_WINDOWS];
};

// ---- Speaker, microphone and sound feature records ----

// "speaker" or "microphone" of module "audio_config"; the speaker uses only mute and volume.
// Codecs, input devices and bitrates are indexes of their word lists.
struct KXWAudioConfig_s {
    char sampling_rate[16];
    int32_t channels;
    int32_t encode_type;
    int32_t mute;
    int32_t volume;
    int32_t input_device_type;
    int32_t noise_cancelling;
    int32_t echo_cancelling;
    int32_t bitrate;
};

// A greeter's enter and leave sounds; the directories are used only for audio-library sounds.
// The ids hold a library id of up to 36 characters.
struct KXWGreeterAudio_s {
    char enter_id[37];
    int32_t enter_volume;
    char leave_id[37];
    int32_t leave_volume;
    int32_t enter_dir;
    int32_t leave_dir;
};

struct KXWGreeterMute_s {
    int32_t enabled;
    int32_t seconds;
    int32_t trigger_times;
};

struct KXWGreeterLine_s {
    int32_t start_point_x;
    int32_t start_point_y;
    int32_t end_point_x;
    int32_t end_point_y;
};

struct KXWMusicPlayerCapability_s {
    int32_t music_library_number_max;
    int32_t sheet_music_number_max;
    int32_t sheet_number_max;
    int32_t sheet_name_max;
    int32_t music_name_max;
    int32_t page_number;
};

// The player's state texts hold their key's longest value (64 characters) and the NUL.
struct KXWMusicPlayerStatus_s {
    int32_t sheet_id;
    int32_t music_id;
    int32_t time;
    int32_t progress;
    char cycle_mode[256];
    char state[65];
};

// The broadcast assistant's sound: library id and a name of up to 64 characters.
struct KXWBroadcastAudioInfo_s {
    char audio_lib_id[64];
    char audio_name[65];
};

// A doorbell's ring capability; at most five ring types are kept.
constexpr int KXW_DOORBELL_RING_TYPE_MAX = 5;
struct KXWDoorbellCapability_s {
    int32_t hangup_supported;
    int32_t dbr_schedule_supported;
    int32_t ring_volume_supported;
    int32_t ring_type_present;
    int32_t ring_schedule_max_num;
    int32_t ring_types[KXW_DOORBELL_RING_TYPE_MAX];
    int32_t ring_type_count;
};

struct KXWDoorbellRing_s {
    int32_t volume;
    int32_t type;
};

struct KXWRingtoneItem_s {
    int32_t id;
    char name[512];
};

// One weather announcement plan: "enabled" (0 off, 1 on), its time text and its type.
struct KXWWeatherPlan_s {
    int32_t enabled;
    char time[256];
    int32_t type;
};
using KXWWeatherForecastPlan_s = KXWWeatherPlan_s;

// ---- display, power, solar controller and home devices ----

// A solar charge controller's status ("sc_device_status" of module "device_info"): the readings
// converted from their texts, and three values of each battery list.
constexpr int KXW_SC_BATTERY_SLOTS = 3;
struct KXWScDeviceStatus_s {
    int32_t status;  // 0, 1 or 2
    float battery_vol;
    float battery_cur;
    float panel_vol;
    float panel_cur;
    float load_output;
    float env_temp;
    float battery_status;
    int32_t battery_temp[KXW_SC_BATTERY_SLOTS];
    int32_t battery_insert_status[KXW_SC_BATTERY_SLOTS];
    int32_t battery_illegal_status[KXW_SC_BATTERY_SLOTS];
    int32_t battery_overrun_status[KXW_SC_BATTERY_SLOTS];
};

// The power-supply time window ("time" of module "power_supply_time").
struct KXWPowerSupplyTime_s {
    int32_t start_time_hour;  // 0-23
    int32_t start_time_min;   // 0-59
    int32_t end_time_hour;
    int32_t end_time_min;
    int32_t status;  // 0 "off", 1 "on"
};

// Bluetooth's working status and switch with their names (1 to 64 characters and the NUL).
struct KXWBluetoothStatus_s {
    int32_t status;
    char dev_name[65];
};
struct KXWBluetoothInfo_s {
    int32_t enable;  // 0 "off", 1 "on"
    char bt_name[65];
};

// Caller buffers of the display and home-device readers: each key's longest text and the NUL.
constexpr int KXW_DISPLAY_PATH_SIZE = 256;
constexpr int KXW_IOT_TYPE_SIZE = 66;
constexpr int KXW_IOT_UUID_SIZE = 42;
constexpr int KXW_IOT_ALIAS_SIZE = 66;
constexpr int KXW_IOT_VERSION_SIZE = 65;  // device model, software and hardware versions
constexpr int KXW_IOT_QR_CODE_SIZE = 26;
constexpr int KXW_WEATHER_CITY_ID_SIZE = 65;

// The broadcast assistant's loop interval: a text of up to 64 characters and the NUL.
constexpr int KXWIPC_BROADCAST_INTERVAL_SIZE = 65;

// ---- Motion, tamper and smart detections ----

// Section "motion_det" of module "motion_detection". Sensitivity 0 low, 1 medium, 2 high;
// digital sensitivity 1 to 100; the switches 0 off, 1 on.
struct KXWMotionDetInfo_s {
    int32_t enabled;
    int32_t sensitivity;
    int32_t digital_sensitivity;
    int32_t people_enabled;
    int32_t vehicle_enabled;
};

// A position text of a detection region: the schema allows 16 characters, kept with their NUL.
constexpr int KXW_DETECTION_POSITION_SIZE = 17;
// The regions (or tripwires) one reply gives a reader: its caller's array holds this many.
constexpr int KXW_DETECTION_REGION_MAX = 4;

// One region of a smart detection ("region_info"): four corners, 0 to 10000 each.
struct KXWDetectionRegion_s {
    int32_t id;
    int32_t x1;
    int32_t y1;
    int32_t x2;
    int32_t y2;
    int32_t x3;
    int32_t y3;
    int32_t x4;
    int32_t y4;
    int32_t sensitivity;
    int32_t threshold;
    int32_t percentage;
    char position_pan[KXW_DETECTION_POSITION_SIZE];
    char position_tilt[KXW_DETECTION_POSITION_SIZE];
    char position_zoom[KXW_DETECTION_POSITION_SIZE];
    int32_t people_enabled;
    int32_t vehicle_enabled;
};

// One tripwire of line crossing. Direction 0 "AtoB", 1 "BtoA", 2 "both".
struct KXWDetectionLine_s {
    int32_t id;
    int32_t x1;
    int32_t y1;
    int32_t x2;
    int32_t y2;
    int32_t sensitivity;
    int32_t direction;
    char position_pan[KXW_DETECTION_POSITION_SIZE];
    char position_tilt[KXW_DETECTION_POSITION_SIZE];
    char position_zoom[KXW_DETECTION_POSITION_SIZE];
    int32_t people_enabled;
    int32_t vehicle_enabled;
};

// Section "capability" of module "people_detection".
struct KXWPeopleDetectionCapability_s {
    int32_t sensitivity_supported;
    int32_t add_regions_supported;
    int32_t region_num;
};

// One day of a weekly record plan: up to ten entries of start hour, start minute, end hour,
// end minute and record type.
struct KXWRecordPlanDay_s {
    int32_t iCount;
    int32_t aiEntries[10][5];
};

struct KXWRecordPlan_s {
    int32_t iChannelIndex;
    int32_t iEnabled;
    KXWRecordPlanDay_s astDays[7];
};

// A channel of SetRecordPlanAllDay: a kept channel is only switched on, its days stay.
struct KXWRecordPlanAllDayEntry_s {
    int32_t iChannelIndex;
    int32_t iKeep;
};
