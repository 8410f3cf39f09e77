/*
 * Keeps one process-wide set of connection settings behind a single mutex. A JSON text is parsed
 * before the lock is taken, and each value that passes its check then overwrites the stored one,
 * so successive calls add up and a rejected value leaves the earlier one in place. The getters
 * copy one value out under the same lock. Three of the hosts carry the time they were stored and
 * read as empty once they are too old. The helpers at the end work only on the text passed to them
 * and take no lock.
 */
#include "net/p2p/p2p_mw_config.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "util/base/kxwclock.h"

namespace {

// The bound is exclusive: the longest text accepted has 127 bytes.
constexpr size_t kMaxText = 128;
constexpr uint64_t kHostLifetimeMs = 600 * 1000;

struct TimedHost {
    std::string host;
    uint64_t storedAt = 0;
};

struct Config {
    int relayTime = 3600;
    std::string clientType = "relayc/1.0.0";
    std::string clientHwaddr = "00:00:00:00:00:00";
    int connctrlTimeout = 4000;
    int connrelayTimeout = 4000;
    TimedHost relayHost;
    TimedHost relaysHost;
    TimedHost stunHost;
    std::string statHost;
    int statSsl = 1;
    int natType = 14;
    int natTypeKnown = 0;
    std::string token;
};

// A function-local static is built on first use, so the lock also works for callers that run
// during static initialisation.
std::mutex& configLock() {
    static std::mutex lock;
    return lock;
}

// Hands out a reference to the shared values, so the caller must hold configLock() for as long as
// it uses it.
Config& config() {
    static Config values;
    return values;
}

// The host rule: skip a scheme, cut at the first '/', keep a non-empty text below 128.
bool hostOf(const cJSON* item, std::string* out) {
    if (!cJSON_IsString(item) || item->valuestring == nullptr) {
        return false;
    }
    std::string text = item->valuestring;
    if (text.find("http://") != std::string::npos) {
        text.erase(0, 7);
    } else if (text.find("https://") != std::string::npos) {
        text.erase(0, 8);
    }
    // Only the path is cut. A port stays part of the host: "name:8080/path" becomes "name:8080".
    const size_t slash = text.find('/');
    if (slash != std::string::npos) {
        text.resize(slash);
    }
    // Checked after the cut, so a long path does not disqualify a short host, while a text with
    // nothing before the slash is refused.
    if (text.empty() || text.size() >= kMaxText) {
        return false;
    }
    *out = text;
    return true;
}

// Tries both names in turn. If both hold a usable host, the alias is written last and wins; if
// neither does, the old host and its time stay.
void applyTimedHost(const cJSON* root, const char* key, const char* alias, TimedHost* host) {
    for (const char* name : {key, alias}) {
        std::string value;
        if (hostOf(cJSON_GetObjectItemCaseSensitive(root, name), &value)) {
            host->host = value;
            // Storing the same host again also restarts its 600 s.
            host->storedAt = KXWGetTickCount();
        }
    }
}

std::string freshHost(const TimedHost& host) {
    // Age is judged at reading and nothing is erased: at exactly 600000 ms the host is still
    // returned, at 600001 ms the result is empty.
    if (host.host.empty() || KXWGetTickCount() - host.storedAt > kHostLifetimeMs) {
        return {};
    }
    return host.host;
}

// Converting a double outside the range of int is undefined, so it is clamped first: 5e9 gives
// 2147483647. The negated test also catches NaN, which ends up as INT_MIN.
int clampToInt(double value) {
    if (!(value > INT_MIN && value < INT_MAX)) {
        return value > 0 ? INT_MAX : INT_MIN;
    }
    return static_cast<int>(value);
}

}  // namespace

int p2p_mw_set_config(const char* json) {
    if (json == nullptr) {
        return -1;
    }
    cJSON* root = cJSON_Parse(json);
    if (root == nullptr) {
        return -1;
    }
    // A missing key yields null, which the cJSON type checks below report as false, so absent keys
    // need no test of their own.
    auto get = [root](const char* key) { return cJSON_GetObjectItemCaseSensitive(root, key); };
    // Held until the return, so no getter runs halfway through an update. Two getter calls in a
    // row can still fall on either side of one.
    std::lock_guard<std::mutex> guard(configLock());
    Config& c = config();
    if (const cJSON* v = get("relay_time"); cJSON_IsNumber(v) && v->valuedouble > 0) {
        c.relayTime = clampToInt(v->valuedouble);
    }
    // An empty text is accepted here, unlike for the token below.
    if (const cJSON* v = get("client_type");
        cJSON_IsString(v) && v->valuestring != nullptr && std::strlen(v->valuestring) < kMaxText) {
        c.clientType = v->valuestring;
    }
    if (const cJSON* v = get("client_hwaddr");
        cJSON_IsString(v) && v->valuestring != nullptr && std::strlen(v->valuestring) < kMaxText) {
        c.clientHwaddr = v->valuestring;
    }
    if (const cJSON* v = get("connctrl_timeout"); cJSON_IsNumber(v) && v->valuedouble > 0) {
        c.connctrlTimeout = clampToInt(v->valuedouble);
    }
    if (const cJSON* v = get("connrelay_timeout"); cJSON_IsNumber(v) && v->valuedouble > 0) {
        c.connrelayTimeout = clampToInt(v->valuedouble);
    }
    applyTimedHost(root, "relay_host", "relay_url", &c.relayHost);
    applyTimedHost(root, "relays_host", "relays_url", &c.relaysHost);
    applyTimedHost(root, "stun_host", "stun_url", &c.stunHost);
    // Stored without a time, so this host does not expire.
    if (std::string host; hostOf(get("stat_host"), &host)) {
        c.statHost = host;
    }
    if (const cJSON* v = get("stat_ssl"); cJSON_IsNumber(v)) {
        c.statSsl = v->valuedouble != 0 ? 1 : 0;
    }
    if (const cJSON* v = get("nat_type"); cJSON_IsNumber(v)) {
        // Keeps the low four bits, so the result is 0 to 15: 18 becomes 2 and -1 becomes 15.
        c.natType = clampToInt(v->valuedouble) & 0xF;
        c.natTypeKnown = 1;
    }
    // An empty token is skipped, so a stored one can be replaced here but not cleared.
    if (const cJSON* v = get("token"); cJSON_IsString(v) && v->valuestring != nullptr &&
                                       v->valuestring[0] != '\0' &&
                                       std::strlen(v->valuestring) < kMaxText) {
        c.token = v->valuestring;
    }
    cJSON_Delete(root);
    return 0;
}

// Expands to two statements and must be a function's whole body. The return value is built before
// the guard is destroyed, so the copy happens under the lock.
#define P2P_MW_GET(expr)                             \
    std::lock_guard<std::mutex> guard(configLock()); \
    return (expr)

std::string p2p_mw_get_client_type() {
    P2P_MW_GET(config().clientType);
}
std::string p2p_mw_get_client_hwaddr() {
    P2P_MW_GET(config().clientHwaddr);
}
int p2p_mw_get_relay_time() {
    P2P_MW_GET(config().relayTime);
}
int p2p_mw_get_connctrl_timeout() {
    P2P_MW_GET(config().connctrlTimeout);
}
int p2p_mw_get_connrelay_timeout() {
    P2P_MW_GET(config().connrelayTimeout);
}
int p2p_mw_get_nat_type() {
    P2P_MW_GET(config().natType);
}
int p2p_mw_nat_type_known() {
    P2P_MW_GET(config().natTypeKnown);
}
std::string p2p_mw_get_relay_host() {
    P2P_MW_GET(freshHost(config().relayHost));
}
std::string p2p_mw_get_relays_host() {
    P2P_MW_GET(freshHost(config().relaysHost));
}
std::string p2p_mw_get_stun_host() {
    P2P_MW_GET(freshHost(config().stunHost));
}
std::string p2p_mw_get_stat_host() {
    P2P_MW_GET(config().statHost);
}
int p2p_mw_get_stat_ssl() {
    P2P_MW_GET(config().statSsl);
}
std::string p2p_mw_get_token() {
    P2P_MW_GET(config().token);
}
int p2p_mw_app_version() {
    return 4;
}

void p2p_mw_reset_config() {
    std::lock_guard<std::mutex> guard(configLock());
    config() = Config{};
}

// The result points into the caller's text, so it lives no longer than that text.
const char* p2p_mw_skip_scheme(const char* text) {
    if (text == nullptr) {
        return nullptr;
    }
    if (std::strncmp(text, "http://", 7) == 0) {
        return text + 7;
    }
    if (std::strncmp(text, "https://", 8) == 0) {
        return text + 8;
    }
    return text;
}

int p2p_mw_content_length(const char* text) {
    if (text == nullptr) {
        return -1;
    }
    const char* at = std::strstr(text, "Content-Length:");
    if (at == nullptr) {
        return -1;
    }
    // As the pattern "Content-Length: %s\r\n" reads it: any white space, then one word.
    const char* value = at + 15;
    while (*value == ' ' || *value == '\t' || *value == '\r' || *value == '\n') {
        ++value;
    }
    // Stops at the terminating zero too, so a value that ends the text is accepted.
    const size_t len = std::strcspn(value, " \t\r\n\v\f");
    if (len == 0) {
        return -1;
    }
    const std::string word(value, std::min<size_t>(len, 32));
    // strtoll saturates on overflow, so a very long number still fails the range test below.
    const long long n = std::strtoll(word.c_str(), nullptr, 10);
    if (n < 0 || n > INT_MAX) {
        return -1;
    }
    return static_cast<int>(n);
}

int p2p_mw_body_length(const char* text) {
    if (text == nullptr) {
        return 0;
    }
    const char* blank = std::strstr(text, "\r\n\r\n");
    if (blank == nullptr) {
        return 0;
    }
    const size_t rest = std::strlen(blank + 4);
    return rest > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(rest);
}
