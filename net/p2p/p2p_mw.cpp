/*
 * Opens and closes connections of the middleware on top of a table of slots, and starts and stops
 * the services those slots share. A handle goes through p2p_mw_create, which takes a slot and
 * fills its descriptor, then p2p_mw_connect, which turns the connect info into JSON and opens the
 * slot, and finally p2p_mw_close. On success the handle carries a local bridge port; on failure
 * the slot's two error codes are packed into one negative result. Connection settings also pass
 * through a configuration shared by the whole process. Initialisation happens on demand, while
 * p2p_mw_cleanup must wait until no slot is in use.
 */
#include "net/p2p/p2p_mw.h"

#include <cjson/cJSON.h>
#include <udt/udt.h>

#include <atomic>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>

#include "net/p2p/nat_worker.h"
#include "net/p2p/p2p_mw_config.h"
#include "net/p2p/p2p_mw_random.h"
#include "net/p2p/p2p_mw_slot.h"
#include "net/p2p/stat_reporter.h"
#include "net/p2p/stun.h"
#include "net/p2p/udt_lifetime.h"
#include "net/p2p/upnp.h"
#include "platform/clock.h"
#include "util/base/kxwclock.h"
#include "util/crypto/kxwbuiltinsecrets.h"
#include "util/crypto/kxwpassword.h"
#include "util/net/kxwnetutil.h"

namespace {

constexpr int kDefaultOpenTimeoutMs = 20000;
constexpr int kCloseRetryMs = 50;

std::once_flag g_processOnce;
// Initialisation and clean-up each run as a whole: the NAT worker, the cache, the slot table
// and the UDT library (whose start-ups are counted) come and go together.
std::mutex g_initLock;

// Guards the two variables below. The flag is kept apart from the string so that an empty override
// differs from having no override at all.
std::mutex g_controlHostLock;
std::string g_controlHostOverride;
bool g_controlHostOverridden = false;

// A text field of fixed width as a std::string, never reading past the width.
template <size_t N>
std::string fieldText(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

void addConfig(cJSON* root, const char* key, const std::string& value) {
    cJSON_AddStringToObject(root, key, value.c_str());
}

// Hands the object to the shared configuration as JSON text. The text is freed straight after the
// call and the object stays with the caller, who deletes it. If printing fails, the configuration
// is left as it was.
void applyConfigObject(cJSON* root) {
    char* text = cJSON_PrintUnformatted(root);
    if (text != nullptr) {
        p2p_mw_set_config(text);
        cJSON_free(text);
    }
}

}  // namespace

// A test override wins even when it is empty; otherwise the build setting is used, with null
// turned into an empty string so that callers can build a std::string from the result.
const char* p2p_mw_control_host() {
    std::lock_guard<std::mutex> guard(g_controlHostLock);
    if (g_controlHostOverridden) {
        return g_controlHostOverride.c_str();
    }
    const char* host = KXWGetBuiltinSecret(KXW_SETTING_CLOUD_CONTROL_HOST);
    return host != nullptr ? host : "";
}

void p2p_mw_set_control_host_for_test(const char* host) {
    std::lock_guard<std::mutex> guard(g_controlHostLock);
    g_controlHostOverridden = host != nullptr;
    g_controlHostOverride = host != nullptr ? host : "";
}

// The existence of the slot table marks the middleware as initialised, so repeated calls return 0
// at once and ignore their clientUuid. Socket start-up sits outside that cycle: it runs once per
// process and is not repeated when initialisation follows a clean-up.
int p2p_mw_init(const char* clientUuid) {
    std::call_once(g_processOnce, [] { KXWSocketStartup(); });
    std::lock_guard<std::mutex> guard(g_initLock);
    if (p2p_mw_slots_exist()) {
        return 0;
    }
    p2p_mw_reseed();
    nat_worker_start();
    nat_cache_init();
    // Comes before UDT::startup, so a failure here returns without having raised the library's
    // start-up count.
    if (p2p_mw_slots_create() != 0) {
        return -1;
    }
    UDT::startup();
    // New slots map no port until the mappings of earlier runs are gone.
    upnp_cleanup_start(clientUuid);
    // Only with a statistics host configured before; otherwise it gives up at once.
    stat_reporter_start();
    return 0;
}

int p2p_mw_cleanup() {
    std::lock_guard<std::mutex> guard(g_initLock);
    if (!p2p_mw_slots_exist()) {
        return -1;
    }
    // One slot in use is enough to refuse, since the services stopped below are shared between
    // slots.
    for (int i = 0; i < kP2pMwSlotCount; ++i) {
        if (p2p_mw_slot_in_use(i)) {
            return -1;
        }
    }
    // The slots go first: a refusal here returns while the services below are still running.
    if (p2p_mw_slots_free() != 0) {
        return -1;
    }
    stun_stop_nat_worker();
    nat_cache_off();
    upnp_cleanup_join();
    stat_reporter_stop();
    p2p_udt_cleanup();
    return 0;
}

// Returns the slot's index, or -1. It initialises the middleware itself, so it also works without
// p2p_mw_create. Of the texts, just accountToken and userName are checked for null here.
int p2p_mw_new_slot(const char* accountToken, const char* streamToken, const char* userName,
                    const char* clientUuid, const char* clientModel, int streamType, int protocol,
                    int relayVersion, const char* serverAddress, const char* tlsServerAddress,
                    const char* keyHost, const char* boundary, const char* serviceType,
                    int upnpEnabled, const char* headerQuery) {
    if (accountToken == nullptr || userName == nullptr || p2p_mw_init(clientUuid) != 0) {
        return -1;
    }
    p2p_mw_slot* slot = p2p_mw_slot_alloc();
    if (slot == nullptr) {
        return -1;
    }
    if (p2p_mw_desc_init(p2p_mw_slot_desc(slot), userName, clientUuid, clientModel, accountToken,
                         streamToken, streamType, protocol, relayVersion, serverAddress,
                         tlsServerAddress, keyHost, boundary, serviceType, upnpEnabled,
                         headerQuery) != 0) {
        // Gives the slot back after a failed descriptor; left in use, it would make p2p_mw_cleanup
        // refuse.
        p2p_mw_slot_try_close(p2p_mw_slot_index(slot));
        return -1;
    }
    // The token is a best-effort step: if cJSON cannot allocate the object, the slot is still
    // returned as created.
    cJSON* config = cJSON_CreateObject();
    if (config != nullptr) {
        addConfig(config, "token", accountToken);
        applyConfigObject(config);
        cJSON_Delete(config);
    }
    return p2p_mw_slot_index(slot);
}

int p2p_mw_create(const p2p_mw_connect_info* info, p2p_mw_handle* handle) {
    if (handle == nullptr) {
        return -1;
    }
    // Set before any check, so that after an early return p2p_mw_connect refuses the handle,
    // p2p_mw_close ignores it and p2p_mw_is_connected gives 0.
    handle->slot = -1;
    if (info == nullptr || info->clientType[0] == '\0' || info->deviceId[0] == '\0' ||
        info->userName[0] == '\0' || info->accountToken[0] == '\0') {
        handle->bridgePort = -1;
        return -1;
    }
    handle->tag = info->handleTag;
    // p2p_mw_new_slot below initialises again, which is a cheap no-op while the slot table exists.
    if (p2p_mw_init(info->clientUuid) != 0) {
        return -1;
    }
    cJSON* config = cJSON_CreateObject();
    if (config != nullptr) {
        addConfig(config, "client_type", fieldText(info->clientType));
        addConfig(config, "client_hwaddr", fieldText(info->hardwareAddress));
        addConfig(config, info->relayFlag == 1 ? "relay_host" : "stun_host", "");
        applyConfigObject(config);
        cJSON_Delete(config);
    }
    // Bounded copies, because a fixed field may fill its whole width without a terminator while
    // p2p_mw_new_slot expects terminated strings.
    const std::string accountToken = fieldText(info->accountToken);
    const std::string streamToken = fieldText(info->streamToken);
    const std::string userName = fieldText(info->userName);
    // The UPnP permission is sampled once, here: a slot created while the clean-up of old mappings
    // is still running gets 0.
    handle->slot = p2p_mw_new_slot(
        accountToken.c_str(), streamToken.c_str(), userName.c_str(), info->clientUuid,
        info->clientModel, info->streamType, info->protocol, info->relayVersion,
        info->serverAddress, info->tlsServerAddress, info->keyHost, info->boundary,
        info->serviceType, upnp_cleanup_done() ? 1 : 0, info->headerQuery);
    return handle->slot >= 0 ? 0 : -1;
}

// In each pair below the relay value carries 0x10 where the P2P value carries 0x20. Resolution 0
// adds 0x100 and resolution 1 adds 0x80, so a relay stream with resolution 1 gives 0x11 | 0x80 =
// 0x91. Stream type 2 is tested first and therefore ignores the resolution.
uint32_t p2p_mw_mode_flags(const p2p_mw_connect_info* info) {
    if (info == nullptr) {
        return 0;
    }
    const bool relay = info->relayFlag == 1;
    uint32_t mode;
    if (info->streamType == 2) {
        mode = relay ? 0x40012 : 0x40022;
    } else if (info->resolution == 0) {
        mode = relay ? 0x111 : 0x121;
    } else if (info->resolution == 1) {
        mode = relay ? 0x91 : 0xA1;
    } else {
        mode = relay ? 0x11 : 0x21;
    }
    // The two extra flags apply to relay connections alone; for P2P the fields behind them have no
    // effect.
    if (relay && info->prePostFlag != 0) {
        mode |= kP2pMwModePrePost;
    }
    if (relay && info->relayVersion > 3) {
        mode |= kP2pMwModeRelayV4;
    }
    return mode;
}

// Optional values are left out rather than written as null: parent_id, file_id, scale, the hosts,
// the password and the share objects. The returned text is independent of the tree, which is
// deleted before returning.
char* p2p_mw_build_connect_json(const p2p_mw_connect_info* info) {
    if (info == nullptr) {
        return nullptr;
    }
    cJSON* root = cJSON_CreateObject();
    if (root == nullptr) {
        return nullptr;
    }
    cJSON_AddStringToObject(root, "device_id", fieldText(info->deviceId).c_str());
    if (info->parentId[0] != '\0') {
        cJSON_AddStringToObject(root, "parent_id", fieldText(info->parentId).c_str());
    }
    if (info->fileId != nullptr) {
        cJSON_AddStringToObject(root, "file_id", info->fileId);
    }
    // An empty host counts as absent: the connection then refuses the text, and nothing is
    // sent to a host this build does not name.
    const std::string controlHost = p2p_mw_control_host();
    if (!controlHost.empty()) {
        cJSON_AddStringToObject(root, "control_host", controlHost.c_str());
        cJSON_AddStringToObject(root, "control_host_p2p", controlHost.c_str());
    }
    cJSON_AddNumberToObject(root, "channel_id", info->channelId);
    cJSON_AddNumberToObject(root, "port", info->port);
    cJSON_AddNumberToObject(root, "client_id", info->clientId);
    cJSON_AddStringToObject(root, "channels", fieldText(info->channels).c_str());
    cJSON_AddNumberToObject(root, "type", info->type);
    cJSON_AddNumberToObject(root, "media_type", info->mediaType);
    // cJSON stores numbers as doubles, so times are exact up to 2^53.
    cJSON_AddNumberToObject(root, "start_time", static_cast<double>(info->startTime));
    cJSON_AddNumberToObject(root, "end_time", static_cast<double>(info->endTime));
    if (info->scale != nullptr) {
        cJSON_AddStringToObject(root, "scale", info->scale);
    }
    cJSON_AddNumberToObject(root, "audio_mode", info->audioMode);
    cJSON_AddNumberToObject(root, "punch_timeout", info->punchTimeout);
    cJSON_AddStringToObject(root, "username", fieldText(info->deviceUser).c_str());
    cJSON_AddNumberToObject(root, "is_share", info->shareFlag);
    cJSON_AddNumberToObject(root, "is_entrust", info->entrustFlag);
    const std::string password = fieldText(info->devicePassword);
    if (!password.empty()) {
        // The scrambler writes max(length, 15) characters and a terminator: room for the
        // field's 64 characters.
        char scrambled[sizeof(info->devicePassword) + 1] = {};
        KXWPasswordEncode(password.c_str(), scrambled);
        cJSON_AddStringToObject(root, "password", scrambled);
        std::memset(scrambled, 0, sizeof(scrambled));
    }
    // The share objects belong to the caller, while deleting root frees everything attached to it.
    // Printing and parsing again yields a separate copy that root may own. If either step fails,
    // that key is simply missing.
    if (info->shareFlag != 0) {
        for (const auto& [key, value] : {std::make_pair("share_list", info->shareList),
                                         std::make_pair("share_info", info->shareInfo)}) {
            if (value == nullptr) {
                continue;
            }
            char* printed = cJSON_PrintUnformatted(value);
            cJSON* copy = printed != nullptr ? cJSON_Parse(printed) : nullptr;
            cJSON_free(printed);
            if (copy != nullptr) {
                cJSON_AddItemToObject(root, key, copy);
            }
        }
    }
    char* text = cJSON_PrintUnformatted(root);
    cJSON_Delete(root);
    return text;
}

// Needs a handle with a slot from p2p_mw_create. Returns 0 with the bridge port in the handle, or
// a negative result after closing the slot; since the handle then has no slot, another attempt
// must begin with p2p_mw_create.
int p2p_mw_connect(const p2p_mw_connect_info* info, p2p_mw_handle* handle) {
    if (info == nullptr || handle == nullptr || handle->slot < 0) {
        return -1;
    }
    char* text = p2p_mw_build_connect_json(info);
    const int timeout = info->openTimeout > 0 ? info->openTimeout : kDefaultOpenTimeoutMs;
    const int slot = handle->slot;
    const int port = p2p_mw_open(slot, text, timeout, p2p_mw_mode_flags(info));
    if (text != nullptr) {
        // The text holds the scrambled device password.
        std::memset(text, 0, std::strlen(text));
        cJSON_free(text);
    }
    handle->bridgePort = port;
    if (port >= 0) {
        handle->channel = p2p_mw_slot_get_channel(slot);
        p2p_mw_slot_copy_stats(slot, &handle->stats);
        return 0;
    }
    // Both codes must be read before p2p_mw_close gives the slot up, after which it no longer
    // belongs to this handle.
    const int d = p2p_mw_slot_get_error(slot);
    const int e = p2p_mw_slot_get_suberror(slot);
    p2p_mw_close(handle);
    // The signs are dropped so that both codes can be packed by bits. A sub-error below 1048576
    // stays clear of the status, which starts at bit 20.
    const int absD = d < 0 ? -d : d;
    const int absE = e < 0 ? -e : e;
    // Step codes from 2048 on do not fit below the sign bit once shifted: they saturate at the
    // most negative value rather than wrap into a positive (successful-looking) result.
    const int64_t composite = (static_cast<int64_t>(absD) << 20) | static_cast<int64_t>(absE);
    // A status of -2027 with sub-error -5 packs to 2027 << 20 | 5 = 2125463557 and returns
    // -2125463557. A status of 2048 reaches exactly 2^31 and takes the saturating branch. Two zero
    // codes would give 0, which means success, hence the separate value.
    const int result = (absD == 0 && absE == 0)          ? kP2pMwErrorNoStatus
                       : composite >= (int64_t{1} << 31) ? std::numeric_limits<int>::min()
                                                         : -static_cast<int>(composite);
    // Written after p2p_mw_close, so that the snapshot taken there cannot replace these final
    // values.
    handle->stats.closeTime = static_cast<int64_t>(KXWGetTickCount());
    handle->stats.error = result;
    handle->channel = -1;
    return result;
}

// Blocks without a time limit, trying again every 50 ms until the slot reports itself closed. The
// snapshot has to come first, while the slot still holds this connection. Clearing the index at
// the end makes a second close of the same handle harmless.
void p2p_mw_close(p2p_mw_handle* handle) {
    if (handle == nullptr || handle->slot < 0) {
        return;
    }
    p2p_mw_slot_snapshot(handle);
    while (p2p_mw_slot_try_close(handle->slot) != 0) {
        p2p_mw_sleep(kCloseRetryMs);
    }
    handle->slot = -1;
}

// Looks at whether the slot is in use and does not ask the connection module for its state.
int p2p_mw_is_connected(const p2p_mw_handle* handle) {
    return handle != nullptr && handle->slot >= 0 && p2p_mw_slot_in_use(handle->slot) ? 1 : 0;
}
