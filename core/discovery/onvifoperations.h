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
