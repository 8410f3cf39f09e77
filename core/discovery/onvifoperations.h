#pragma once

#include <cstddef>
#include <cstdint>

// Synchronous ONVIF client operations over the generated gSOAP bindings. Each call makes its own
// SOAP context, authenticates with a WS-Security UsernameToken (password digest, Id "user"),
// calls one device service address, copies what it needs into the caller's bounded fields and
// releases the context. Nothing persists between calls; any thread may call.

struct soap;

// Result codes of every operation.
enum : int {
    ONVIF_OK = 0,
    ONVIF_ERR_SOAP = 1,           // SOAP failure without a more specific reading
    ONVIF_ERR_ARGUMENT = 2,       // a required argument is missing or a mode is out of range
    ONVIF_ERR_FAULT = 3,          // gSOAP error 12 (a fault of no known code)
    ONVIF_ERR_TRANSPORT = 4,      // gSOAP error 28
    ONVIF_ERR_MEMORY = 5,         // no SOAP context or no memory
    ONVIF_ERR_NO_DATA = 6,        // the answer lacks the expected data
    ONVIF_ERR_AUTH = 7,           // the fault text names authentication
    ONVIF_ERR_UNSUPPORTED = 8,    // a server fault that names support
    ONVIF_ERR_INVALID_ARG = 9,    // subcode "invalid" or reason "parameter"
};

struct onvif_device_info {
    char manufacturer[64];
    char model[64];
    char firmware_version[64];
    char serial_number[64];
    char hardware_id[64];
};

struct onvif_service_addresses {
    char device[256];
    char media[256];
    char imaging[256];
    char events[256];
    char analytics[256];
};

struct onvif_event_capabilities {
    int32_t subscription_policy;  // WSSubscriptionPolicySupport
    int32_t pull_point;           // WSPullPointSupport
    int32_t pausable_manager;     // WSPausableSubscriptionManagerInterfaceSupport
    char events_address[256];
    int32_t rule_support;
    int32_t module_support;
    char analytics_address[256];
};

struct onvif_network_interface {
    char token[64];
    char ipv4[16];  // the DHCP address when DHCP is on, else the first manual one
    int32_t prefix_length;
    char hw_address[20];
};

struct onvif_date_time {
    int32_t date_time_type;  // 0 manual, 1 NTP
    int32_t daylight_saving;
    const char* time_zone;   // POSIX TZ text, or none
    int32_t year, month, day, hour, minute, second;  // UTC
};

// gSOAP's error of the context read as one of the codes above.
int onvif_error_code(struct soap* soap);
// Position of `word` in `text` ignoring case; `text` itself for an empty word; none for a
// missing argument.
const char* onvif_strcasestr(const char* text, const char* word);

// Device service.
int onvif_get_device_info(const char* address, const char* user, const char* password,
                          onvif_device_info* out);
int onvif_get_service_addresses(const char* address, const char* user, const char* password,
                                onvif_service_addresses* out);
int onvif_get_event_capabilities(const char* address, const char* user, const char* password,
                                 onvif_event_capabilities* out);
int onvif_get_interface_token(const char* address, const char* user, const char* password,
                              char* token, size_t size);
int onvif_get_network_interface(const char* address, const char* user, const char* password,
                                onvif_network_interface* out);
// A manual IPv4 address for the first interface; `rebootNeeded` gets the device's flag.
int onvif_set_network_interface(const char* address, const char* user, const char* password,
                                int prefixLength, const char* ipv4, int* rebootNeeded);
int onvif_set_date_time(const char* address, const char* user, const char* password,
                        const onvif_date_time* value);
// hard: 1 hard reset, 0 soft.
int onvif_factory_default(const char* address, const char* user, const char* password, int hard);
// Sets `user`'s password to `newPassword` (level Administrator), signed in with `password`.
int onvif_set_user(const char* address, const char* user, const char* password,
                   const char* newPassword);

// Media service.
class tt__Profile;

// One profile's tokens.
struct onvif_profile_entry {
    char profile_token[64];
    char video_source_token[64];          // the source configuration's source token
    char source_configuration_token[64];  // the video source configuration
    char encoder_configuration_token[64]; // the video encoder configuration
};

// The main profile (the first) and the minor one (the second, or the first again).
struct onvif_profiles {
    onvif_profile_entry main;
    onvif_profile_entry minor;
};

struct onvif_resolution {
    int32_t width;
    int32_t height;
};

// One video encoder configuration as onvif_get_encoder_config reads it.
struct onvif_encoder_config {
    char name[64];
    int32_t use_count;
    int64_t session_timeout_ms;
    int32_t encoding_interval;   // the rate control's encoding interval, 1 when absent
    int32_t multicast_address_type;  // 0 IPv4, 1 IPv6
    char multicast_ipv4[32];
    char multicast_ipv6[64];
    int32_t multicast_port;
    int32_t multicast_ttl;
    int32_t multicast_auto_start;
};

// The encoder settings of one stream, read and written by the caller.
struct onvif_encoder_settings {
    int32_t filled;  // 1 when read from the device
    char token[64];
    char name[64];
    int32_t encoding;  // 0 JPEG, 1 MPEG4, 2 H.264
    onvif_resolution resolution;
    float quality;
    int32_t frame_rate_limit;
    int32_t encoding_interval;
    int32_t bitrate_limit;
    int32_t gov_length;
    int32_t h264_profile;  // 0 Baseline, 1 Main, 2 Extended, 3 High
    char* extra;           // heap copy of the configuration's extra elements (free()), or none
};

// The encoder options of one stream.
struct onvif_encoder_options {
    int32_t valid;
    int32_t quality_min, quality_max;
    onvif_resolution* resolutions;  // heap array (free()), or none
    int32_t resolution_count;
    int32_t frame_rate_min, frame_rate_max;
    int32_t encoding_interval_min, encoding_interval_max;
    int32_t bitrate_min, bitrate_max;
};

// The second profile when there are at least two and which is 1, else the first; none for none.
const tt__Profile* onvif_select_profile(const tt__Profile* const* profiles, size_t count,
                                        int which);
// The token of the profile whose encoder has that non-zero encoding with the largest area (which
// = 1: the smallest), the first of equals; none when no profile has it.
const char* onvif_pick_profile_token(const tt__Profile* const* profiles, size_t count,
                                     int encoding, int which);

int onvif_get_video_source_token(const char* address, const char* user, const char* password,
                                 char* token, size_t size);
int onvif_get_profiles(const char* address, const char* user, const char* password,
                       onvif_profiles* out);
int onvif_get_profile_token(const char* address, const char* user, const char* password,
                            int encoding, int which, char* token, size_t size);
// RTP unicast over RTSP: the main profile's URI, then (mode 0 or 2) the minor one's once the
// main one came; mode 1 asks for the main one only, a mode above 2 gives 2.
int onvif_get_stream_uris(const char* address, const char* user, const char* password,
                          const char* mainToken, const char* minorToken, int mode,
                          char* mainUri, char* minorUri);
int onvif_get_encoder_config(const char* address, const char* user, const char* password,
                             const char* token, onvif_encoder_config* out);
int onvif_get_encoder_configs(const char* address, const char* user, const char* password,
                              const char* mainToken, const char* minorToken,
                              onvif_encoder_settings* main, onvif_encoder_settings* minor);
// The caller's settings over the device's current configuration, main then minor (a settings
// record with an empty token is skipped), force persistence on.
int onvif_set_encoder_configs(const char* address, const char* user, const char* password,
                              const onvif_encoder_settings* main,
                              const onvif_encoder_settings* minor);
int onvif_get_encoder_options(const char* address, const char* user, const char* password,
                              const char* mainConfigToken, const char* mainProfileToken,
                              const char* minorConfigToken, const char* minorProfileToken,
                              onvif_encoder_options* main, onvif_encoder_options* minor);
// The configuration text of the "OSD", "ROI", "cover" and "image_capture" regions: a heap copy
// (free()) of the answer's configuration elements.
int onvif_get_osd(const char* address, const char* user, const char* password, char** text);
int onvif_get_roi(const char* address, const char* user, const char* password, char** text);
int onvif_get_cover(const char* address, const char* user, const char* password, char** text);
int onvif_get_image_capture(const char* address, const char* user, const char* password,
                            char** text);
int onvif_set_osd(const char* address, const char* user, const char* password,
                  const char* config);
int onvif_set_image_capture(const char* address, const char* user, const char* password,
                            const char* config);
// Two configurations, the second sent only when the first succeeded.
int onvif_set_roi(const char* address, const char* user, const char* password,
                  const char* first, const char* second);
int onvif_set_cover(const char* address, const char* user, const char* password,
                    const char* first, const char* second);

// Imaging service. Values are exchanged as percentages of the device's ranges.
struct onvif_float_range {
    float min;
    float max;
};

struct onvif_imaging_ranges {
    onvif_float_range brightness;
    onvif_float_range contrast;
    onvif_float_range color_saturation;
    onvif_float_range sharpness;
};

struct onvif_imaging_settings {
    float brightness;  // percent
    float color_saturation;
    float contrast;
    float sharpness;
    char* extra;  // heap copy of the settings' further elements (free()), or none
};

// The device's ranges; 0..100 for each one it does not report, and for all when the call fails
// (whose code is still returned).
int onvif_get_imaging_options(const char* address, const char* user, const char* password,
                              const char* sourceToken, onvif_imaging_ranges* out);
int onvif_get_imaging_settings(const char* address, const char* user, const char* password,
                               const char* sourceToken, onvif_imaging_settings* out);
// Writes the four percentages (the extra text is not sent).
int onvif_set_imaging_settings(const char* address, const char* user, const char* password,
                               const onvif_imaging_settings* in, const char* sourceToken);
// The vendor status of the imaging service at `address`, asked as "admin" with the default
// device password setting: the first 10 characters of the focus status text into `text` (at
// least 11 bytes).
int onvif_get_vendor_status(const char* address, char* text, size_t size);

// Event service: pull-point subscriptions for motion (which 0) and tamper (which 1).
struct onvif_subscription {
    char address[256];  // the subscription's address
    int64_t current_time;      // device time, seconds since the epoch
    int64_t termination_time;
};

int onvif_pull_events(const char* address, const char* user, const char* password, int which,
                      int seconds, onvif_subscription* out);
// Waits up to `seconds` for one message: *event is 1 when it reports the event, 0 when it
// reports its end or none came; 6 for a message that says neither.
int onvif_pull_messages(const char* subscription, const char* user, const char* password,
                        int which, int seconds, int* event);
int onvif_renew_subscription(const char* subscription, const char* user, const char* password,
                             int seconds);
int onvif_unsubscribe(const char* subscription, const char* user, const char* password);

// XML fragments of answers (event messages, analytics element items).
// Reads one element from the context's input into `output`: 0, or a gSOAP error.
using onvif_xml_reader = int (*)(struct soap* soap, void* output);
// Parses at most 65,535 characters of `xml` with `reader`: the SOAP context that holds what was
// read (release with onvif_soap_release), or none when the text does not read.
struct soap* onvif_parse_xml(const char* xml, onvif_xml_reader reader, void* output);

// Analytics: the cell-motion and tamper engines and their rules of the first profile's video
// analytics configuration. Modes 1 (simple items) and 2, 3 (with layout, transformation and
// field elements).
class tt__AnalyticsEngineConfiguration;
class tt__RuleEngineConfiguration;

struct onvif_item {
    char name[64];
    char value[64];
};

struct onvif_vector {
    float x;
    float y;
};

struct onvif_transformation {
    onvif_vector translate;
    onvif_vector scale;
};

struct onvif_cell_layout {
    int32_t columns;
    int32_t rows;
    onvif_transformation transformation;
};

struct onvif_polygon {
    onvif_vector* points;  // heap array (freed with the record)
    int32_t count;
};

// One analytics module or rule as read. Heap parts are freed by onvif_free_analytics.
struct onvif_analytics_entry {
    int32_t read;  // 1 when every part the mode needs was present
    char name[64];
    char type[64];
    onvif_item sensitivity;  // modules
    onvif_item enabled;      // modules, mode 1: the item whose name begins "Enabled"
    char* layout_xml;        // cell-motion module, modes 2 and 3: the Layout element
    onvif_cell_layout layout;
    char* transformation_xml;  // tamper module, modes 2 and 3
    onvif_transformation transformation;
    char* field_xml;  // tamper module and rule, modes 2 and 3: the Field element
    onvif_polygon field;
    char* active_cells;  // cell-motion rule
    onvif_item alarm_off_delay;
    onvif_item alarm_on_delay;
    onvif_item min_count;
};

struct onvif_analytics {
    char name[64];
    char token[64];
    onvif_analytics_entry motion_module;
    onvif_analytics_entry tamper_module;
    onvif_analytics_entry motion_rule;
    onvif_analytics_entry tamper_rule;
};

// Readers of the element items: 0, or 1 when the text does not read.
int onvif_parse_cell_layout(const char* xml, onvif_cell_layout* out);
int onvif_parse_polygon(const char* xml, onvif_polygon* out);  // out->points is heap (free())
int onvif_parse_transformation(const char* xml, onvif_transformation* out);
// 0, or 2 for a missing pointer or a mode outside 1..3.
int onvif_parse_engine_config(const tt__AnalyticsEngineConfiguration* config,
                              onvif_analytics* out, int mode);
int onvif_parse_rule_config(const tt__RuleEngineConfiguration* config, onvif_analytics* out,
                            int mode);
void onvif_free_analytics(onvif_analytics* record, int mode);
int onvif_get_analytics_config(const char* address, const char* user, const char* password,
                               int mode, onvif_analytics* out);
// which: 0 cell motion, 1 tamper. Sends what `record` holds.
int onvif_modify_analytics_modules(const char* address, const char* user, const char* password,
                                   const onvif_analytics* record, int mode, int which);
int onvif_modify_rules(const char* address, const char* user, const char* password,
                       const onvif_analytics* record, int mode, int which);
