#pragma once

// Argument records of the recorder channel-manager and wireless-bridge builders.

#include <cstdint>

// A camera found on the recorder's network, as the add-list builders take it. The first field
// is the caller's own and is not sent.
struct KXWChmDiscoveredDevice_s {
    char unused[256];
    char port[256];
    char connect_prot[256];
    char uuid[256];
    char ip[256];
};

// A camera reached through the cloud, added to a recorder by its id.
struct KXWChmRemoteDevice_s {
    char qrcode[256];
    char device_id[256];
    char device_name[256];
    int32_t type;
    char manufacturers[256];
    int64_t mac;
};

// The WDS link of a wireless bridge: network name and key (an empty key is an open link).
struct KXWWlanWdsSettings_s {
    char ssid[256];
    char key[256];
};
