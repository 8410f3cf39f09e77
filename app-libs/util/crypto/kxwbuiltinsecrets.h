#pragma once

#include <cstdint>

// Fixed values that the program shares with devices and services (keys of the scramblers and
// similar). Each one is a build setting (see this folder's CMakeLists.txt) whose default is the
// value the devices use: it is fixed when the program is built and cannot change while it
// runs. Everything reads them through KXWGetBuiltinSecret; nothing may write them to a log.

enum KXWBuiltinSecretId : int32_t {
    // The 15 letters and digits of the device password scrambler (kxwpassword.h).
    KXW_SECRET_PASSWORD_SCRAMBLER_KEY = 0,
    // The 40 lower-case hex digits that the cloud service shares with the client for its
    // signed URLs. The default is a placeholder of zeros: a build for the real service sets it.
    KXW_SECRET_CLOUD_APP_SECRET = 1,
    // The word the engine sends as "User-Agent".
    KXW_SETTING_USER_AGENT = 2,
    // Cloud feedback and service hosts: two domain words that tell the brand of the configured
    // cloud host, the feedback host of each brand and of any other host, and the service host.
    // Placeholders under the reserved .invalid domain until a build sets the real endpoints.
    KXW_SETTING_FEEDBACK_DOMAIN_WORD_1 = 3,
    KXW_SETTING_FEEDBACK_DOMAIN_WORD_2 = 4,
    KXW_SETTING_FEEDBACK_HOST_1 = 5,
    KXW_SETTING_FEEDBACK_HOST_2 = 6,
    KXW_SETTING_FEEDBACK_HOST_OTHER = 7,
    KXW_SETTING_SERVICE_HOST = 8,
    // Default endpoints of the cloud's service addresses, used when the address reply gives
    // none: HTTPS addresses with their scheme for the device manager, message, message push,
    // Wi-Fi and message alarm services. Placeholders under .invalid like the hosts above.
    KXW_SETTING_CLOUD_DEVICE_MANAGER_URL = 10,
    KXW_SETTING_CLOUD_MSG_URL = 11,
    KXW_SETTING_CLOUD_MSG_PUSH_URL = 12,
    KXW_SETTING_CLOUD_WIFI_URL = 13,
    KXW_SETTING_CLOUD_MSG_ALARM_URL = 14,

    // Keys of the application core, as bare Base64 bodies of 1024-bit RSA keys (the RSA helpers
    // wrap them in their PEM lines). The store key pair encrypts the passwords and tokens kept in
    // the login history; its private half is a deployment secret. The two binding keys are the
    // public halves of the keys that devices hold for onboarding data.
    KXW_SECRET_STORE_PUBLIC_KEY = 32,
    KXW_SECRET_STORE_PRIVATE_KEY = 33,
    KXW_SECRET_BIND_KEY_A = 34,
    KXW_SECRET_BIND_KEY_B = 35,

    // TLS trust entries of the application core: the host pattern of each service domain
    // (empty: the entry is not registered) and the service's own certificates in PEM form
    // (empty: none). Deployment values, empty by default.
    KXW_SETTING_TLS_DOMAIN_REGIONAL_CLOUD = 36,
    KXW_SETTING_TLS_DOMAIN_GLOBAL_CLOUD = 37,
    KXW_SETTING_TLS_DOMAIN_MANAGEMENT_SERVER = 38,
    KXW_SETTING_TLS_DOMAIN_MAIN = 39,
    KXW_SETTING_TLS_DOMAIN_RELAY = 40,
    KXW_SETTING_TLS_DOMAIN_OBJECT_STORAGE_A = 41,
    KXW_SETTING_TLS_DOMAIN_OBJECT_STORAGE_B = 42,
    KXW_SETTING_TLS_DOMAIN_OBJECT_STORAGE_C = 43,
    KXW_SETTING_TLS_CERT_GLOBAL_CLOUD_ROOT = 44,
    KXW_SETTING_TLS_CERT_MANAGEMENT_SERVER = 45,
    KXW_SETTING_TLS_CERT_MAIN = 46,
    KXW_SETTING_TLS_CERT_RELAY = 47,
    // The password word of a device login for a device whose user has stored no password
    // (6 to 14 letters, digits and underscores: the login's password field takes at most 14).
    KXW_SECRET_DEVICE_NO_PASSWORD_WORD = 9,
    // Host of the cloud control service that P2P and relay connections reach first (without
    // scheme). A deployment value, empty by default: a build without it makes no such connection.
    KXW_SETTING_CLOUD_CONTROL_HOST = 48,
    // Key-exchange group 23 of the QUIC tunnel's handshake, as decimal texts: the generator g,
    // the client's and the server's fixed exponents a and b, and the 14-bit prime modulus p.
    // They must equal the devices' values (net/tls/README.md); never logged.
    KXW_SECRET_TLS_GROUP23_G = 49,
    KXW_SECRET_TLS_GROUP23_A = 50,
    KXW_SECRET_TLS_GROUP23_B = 51,
    KXW_SECRET_TLS_GROUP23_P = 52,
    // Addresses of the hosted management service and of the cloud-account service that the
    // core's comms reach on port 443 (secure web addresses). Deployment values, empty by default.
    KXW_SETTING_HOSTED_MANAGEMENT_URL = 53,
    KXW_SETTING_CLOUD_ACCOUNT_URL = 54,
    // Web addresses of the user agreement and of the privacy agreement. Empty by default.
    KXW_SETTING_AGREEMENT_URL = 55,
    KXW_SETTING_PRIVACY_AGREEMENT_URL = 56,
    // The default password of a device (three capital letters and twelve digits): the media key
    // of a stream whose key exchange names user "none" is derived from it, and so is the key of
    // a device the client holds no entry for.
    KXW_SECRET_DEFAULT_DEVICE_PASSWORD = 57,
    // The application id of the push registration and the key of its HMAC-SHA1 signature: two
    // 36-character UUID texts of the client's own choosing. Never logged.
    KXW_SETTING_PUSH_APP_ID = 58,
    KXW_SECRET_PUSH_HMAC_KEY = 59,
    // Web addresses the sign-in dialog opens in the browser: the maker's home page (to apply
    // for an account when no private server is known yet) and the cloud service's web portal
    // (to register a cloud account). Deployment values, empty by default: nothing is opened.
    KXW_SETTING_MAKER_HOME_URL = 60,
    KXW_SETTING_CLOUD_PORTAL_URL = 61,
    // Web address of the cloud management platform, where enterprises are created and edited:
    // the client opens it in the browser and prefixes the enterprise pictures' paths with it.
    // A deployment value, empty by default: no such page opens and no picture is fetched.
    KXW_SETTING_CLOUD_PLATFORM_URL = 62,
};

// The NUL-terminated value, or null for an unknown id.
const char* KXWGetBuiltinSecret(KXWBuiltinSecretId id);
