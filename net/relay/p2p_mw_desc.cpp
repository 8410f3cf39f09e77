/*
 * Builds the descriptor of a relay connection from call arguments and a JSON connect text,
 * resolves host names off the event loop, and picks status codes and header values out of HTTP
 * response texts. p2p_mw_desc_init has to come before p2p_mw_parse_connect, because the parser
 * reads relayVersion and accountToken from the descriptor; p2p_mw_desc_token then chooses among
 * the tokens these two have filled. A resolution is shared by a detached worker and a polling
 * timer on the loop: the worker publishes its address list in an atomic, the timer hands it to the
 * callback, and the last holder to let go frees the request.
 */
#include "net/relay/p2p_mw_desc.h"

#include <cjson/cJSON.h>
#include <event2/event.h>
#include <netdb.h>
#include <strings.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "util/base/kxwstring.h"
#include "util/net/kxhostinfo.h"

namespace {

// Building a std::string from a null pointer is undefined, so optional arguments pass through here
// first.
const char* orEmpty(const char* text) {
    return text != nullptr ? text : "";
}

// The text after a leading "https://" or "http://" (whichever occurs first in the text).
std::string withoutScheme(const std::string& text) {
    const size_t http = text.find("http://");
    const size_t https = text.find("https://");
    if (http != std::string::npos && (https == std::string::npos || http < https)) {
        return text.substr(http + 7);
    }
    if (https != std::string::npos) {
        return text.substr(https + 8);
    }
    return text;
}

// A string item as it stands, a number as its integer text, anything else as empty.
std::string textOf(const cJSON* item) {
    if (cJSON_IsString(item) && item->valuestring != nullptr) {
        return item->valuestring;
    }
    if (cJSON_IsNumber(item)) {
        // The cast cuts off a fraction, so 12.7 becomes "12". Going through long long instead of
        // valueint keeps ids beyond the int range, exact up to 2^53, where a double stops holding
        // every integer.
        return std::to_string(static_cast<long long>(item->valuedouble));
    }
    return {};
}

int intOf(const cJSON* item, int fallback) {
    // cJSON_IsNumber accepts a null item, so a missing key and a value of another type both give
    // the fallback.
    return cJSON_IsNumber(item) ? item->valueint : fallback;
}

bool optionalString(const cJSON* item) {
    // A missing key arrives as a null pointer and passes; an explicit JSON null is an item of
    // another type and fails.
    return item == nullptr || cJSON_IsString(item);
}
bool optionalNumber(const cJSON* item) {
    return item == nullptr || cJSON_IsNumber(item);
}

// Prints a JSON value unformatted into a text that must stay below `size` bytes.
bool printBounded(const cJSON* value, std::string* out, size_t size) {
    char* printed = cJSON_PrintUnformatted(value);
    if (printed == nullptr) {
        return false;
    }
    // The strict comparison leaves a place for the terminator within size bytes. *out stays as it
    // was when the text is too long.
    const bool fits = std::strlen(printed) < size;
    if (fits) {
        *out = printed;
    }
    cJSON_free(printed);
    return fits;
}

struct HeaderName {
    const char* key;
    const char* line;
};

// Keys of the header query and the header line each one begins.
constexpr HeaderName kHeaderNames[] = {
    {"appType", "X-AppType: "}, {"termID", "X-TermID: "},   {"ospf", "X-Ospf: "},
    {"appVer", "X-AppVer: "},   {"netType", "X-NetType: "}, {"locale", "X-Locale: "},
    {"model", "X-Model: "},
};

}  // namespace

// Turns a query such as "appVer=1.2&model=A" into the lines "X-AppVer: 1.2" and "X-Model: A", each
// ended by CRLF. The block is built aside and stored only at the end, so a return of -1 leaves
// extraHeaders empty, not half filled. A null query is a success without headers.
int p2p_mw_desc_set_headers(p2p_mw_desc* desc, const char* headerQuery) {
    if (desc == nullptr) {
        return -1;
    }
    desc->extraHeaders.clear();
    if (headerQuery == nullptr) {
        return 0;
    }
    std::string block;
    const std::string query = headerQuery;
    size_t start = 0;
    while (start < query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos) {
            end = query.size();
        }
        const std::string pair = query.substr(start, end - start);
        const size_t eq = pair.find('=');
        // A piece without '=' ends the scan but is no error: the lines built so far are kept and
        // the rest of the query is ignored. The empty piece in "a=1&&b=2" has the same effect.
        if (eq == std::string::npos) {
            break;
        }
        const std::string key = pair.substr(0, eq);
        const std::string value = pair.substr(eq + 1);
        // There is room for as many characters as the encoded value has, plus the terminator, so
        // the decoding must not make the text longer.
        std::vector<char> decoded(value.size() + 1, '\0');
        KXWUrlDecode(value.c_str(), decoded.data());
        if (std::strlen(decoded.data()) >= static_cast<size_t>(kP2pMwHeaderValueSize)) {
            return -1;
        }
        for (const HeaderName& name : kHeaderNames) {
            if (strcasecmp(name.key, key.c_str()) == 0) {
                block += name.line;
                break;
            }
        }
        block += decoded.data();
        block += "\r\n";
        // The size is tested after the line and its CRLF are appended, so the limit covers the
        // complete block.
        if (block.size() >= static_cast<size_t>(kP2pMwHeaderBlockSize)) {
            return -1;
        }
        // After the last pair this is one past the query's size, which ends the loop.
        start = end + 1;
    }
    desc->extraHeaders = block;
    return 0;
}

// Only the user name and the account token are required; the other texts may be null and become
// empty. The text arguments must not point into desc's own strings, since the descriptor is reset
// before they are copied.
int p2p_mw_desc_init(p2p_mw_desc* desc, const char* userName, const char* clientUuid,
                     const char* clientModel, const char* accountToken, const char* streamToken,
                     int streamType, int protocol, int relayVersion, const char* serverAddress,
                     const char* tlsServerAddress, const char* keyHost, const char* boundary,
                     const char* serviceType, int upnpEnabled, const char* headerQuery) {
    if (desc == nullptr || userName == nullptr || userName[0] == '\0' || accountToken == nullptr ||
        accountToken[0] == '\0') {
        return -1;
    }
    // This check stands before the reset, so a call refused here leaves the earlier contents of
    // desc intact.
    if (std::strlen(orEmpty(streamToken)) >= static_cast<size_t>(kP2pMwTokenSize)) {
        return -1;
    }
    *desc = p2p_mw_desc{};
    desc->userName = userName;
    desc->accountToken = accountToken;
    desc->streamToken = orEmpty(streamToken);
    desc->clientUuid = orEmpty(clientUuid);
    desc->clientModel = orEmpty(clientModel);
    desc->streamType = streamType;
    desc->protocol = protocol;
    desc->relayVersion = relayVersion;
    desc->serverAddress = orEmpty(serverAddress);
    desc->tlsServerAddress = orEmpty(tlsServerAddress);
    desc->keyHost = orEmpty(keyHost);
    desc->boundary = orEmpty(boundary);
    desc->serviceType = orEmpty(serviceType);
    desc->upnpEnabled = upnpEnabled;
    desc->headerQuery = orEmpty(headerQuery);
    // A refused header query fails the whole call, so the account name and token copied above are
    // cleared again.
    if (headerQuery != nullptr && p2p_mw_desc_set_headers(desc, headerQuery) != 0) {
        p2p_mw_desc_release(desc);
        return -1;
    }
    return 0;
}

// Fills the descriptor from the connect JSON. Text that fails to parse or to validate leaves desc
// untouched, but an oversized token or share text, or an empty control host, is found only after
// fields have been overwritten. After -1 the parsed fields are therefore not to be relied on.
int p2p_mw_parse_connect(p2p_mw_desc* desc, const char* text) {
    if (desc == nullptr || text == nullptr) {
        return -1;
    }
    // The "devinfo:" form names no P2P control host, so no connection can use it.
    if (std::strncmp(text, "devinfo:", 8) == 0) {
        return -1;
    }
    cJSON* root = cJSON_Parse(text);
    if (root == nullptr) {
        return -1;
    }
    auto get = [root](const char* key) { return cJSON_GetObjectItemCaseSensitive(root, key); };
    const cJSON* username = get("username");
    const cJSON* password = get("password");
    const cJSON* deviceId = get("device_id");
    const cJSON* parentId = get("parent_id");
    const cJSON* fileId = get("file_id");
    const cJSON* controlHost = get("control_host");
    const cJSON* controlHostP2p = get("control_host_p2p");
    const cJSON* channelId = get("channel_id");
    const cJSON* port = get("port");
    const cJSON* punchTimeout = get("punch_timeout");
    // For version 1 the keys below are not even looked up. Their null pointers later turn into 0,
    // an empty text or an unset flag through intOf and textOf.
    const bool full = desc->relayVersion != 1;
    const cJSON* isShare = full ? get("is_share") : nullptr;
    const cJSON* isEntrust = full ? get("is_entrust") : nullptr;
    const cJSON* clientId = full ? get("client_id") : nullptr;
    const cJSON* channels = full ? get("channels") : nullptr;
    const cJSON* type = full ? get("type") : nullptr;
    const cJSON* mediaType = full ? get("media_type") : nullptr;
    const cJSON* scale = full ? get("scale") : nullptr;
    const cJSON* startTime = full ? get("start_time") : nullptr;
    const cJSON* endTime = full ? get("end_time") : nullptr;
    const cJSON* audioMode = full ? get("audio_mode") : nullptr;

    bool valid = port != nullptr;
    // The strictness depends on the version: 1 checks the few keys it uses, other values below 3
    // check the type of nearly every key, and 3 and up ask only that the device and both hosts are
    // present. The port must be present in each case.
    if (desc->relayVersion == 1) {
        valid = valid && optionalString(username) && optionalString(password) &&
                cJSON_IsString(deviceId) && cJSON_IsString(controlHost) &&
                cJSON_IsString(controlHostP2p);
    } else if (desc->relayVersion < 3) {
        valid = valid && optionalString(username) && optionalString(password) &&
                optionalString(scale) && optionalString(channels) && optionalNumber(clientId) &&
                optionalNumber(type) && optionalNumber(mediaType) && optionalNumber(startTime) &&
                optionalNumber(endTime) && cJSON_IsString(deviceId) && cJSON_IsString(fileId) &&
                cJSON_IsString(controlHost) && cJSON_IsString(controlHostP2p) &&
                cJSON_IsNumber(audioMode);
    } else {
        valid = valid && deviceId != nullptr && controlHost != nullptr && controlHostP2p != nullptr;
    }
    if (!valid) {
        cJSON_Delete(root);
        return -1;
    }

    const std::string user = textOf(username);
    const std::string pass = textOf(password);
    // The login is replaced only as a pair; with either half missing, the values already in desc
    // stay.
    if (!user.empty() && !pass.empty()) {
        desc->deviceUser = user;
        desc->devicePassword = pass;
    }
    desc->deviceId = textOf(deviceId);
    const std::string parent = textOf(parentId);
    // atoll gives 0 for an empty or non-numeric text, so such a parent id, like "0" itself, is not
    // stored.
    if (std::atoll(parent.c_str()) > 0) {
        desc->parentId = parent;
    }
    desc->fileId = textOf(fileId);
    desc->controlHost = withoutScheme(textOf(controlHost));
    desc->controlHostP2p = withoutScheme(textOf(controlHostP2p));
    // -1 marks a channel or punch timeout that was not given, which keeps it apart from a real 0.
    desc->channelId = intOf(channelId, -1);
    desc->port = intOf(port, 0);
    desc->punchTimeout = intOf(punchTimeout, -1);
    desc->clientId = intOf(clientId, 0);
    desc->type = intOf(type, 0);
    desc->mediaType = intOf(mediaType, 0);
    desc->audioMode = intOf(audioMode, 0);
    desc->channels = textOf(channels);
    desc->scale = textOf(scale);
    desc->startTime = intOf(startTime, 0);
    desc->endTime = intOf(endTime, 0);

    bool ok = true;
    // Only the JSON number 1 counts: true or the string "1" makes intOf return the fallback 0.
    if (intOf(isEntrust, 0) == 1) {
        desc->entrustFlag = 1;
        desc->trusteeToken = desc->accountToken + ";tokenType=trusteeAppToken";
        ok = ok && desc->trusteeToken.size() < static_cast<size_t>(kP2pMwTokenSize);
    }
    if (ok && intOf(isShare, 0) == 1) {
        desc->shareFlag = 1;
        desc->shareId.clear();
        // Without a usable shareId in the first list entry, the share token stays equal to the
        // account token; with one, the token type and the id are appended to it.
        desc->shareToken = desc->accountToken;
        cJSON* list = cJSON_GetObjectItemCaseSensitive(root, "share_list");
        const cJSON* first = cJSON_IsArray(list) ? cJSON_GetArrayItem(list, 0) : nullptr;
        const cJSON* shareId =
            cJSON_IsObject(first) ? cJSON_GetObjectItemCaseSensitive(first, "shareId") : nullptr;
        if (cJSON_IsString(shareId) && shareId->valuestring != nullptr) {
            desc->shareId = shareId->valuestring;
            desc->shareToken += ";tokenType=sharerAppToken;shareId=";
            desc->shareToken += desc->shareId;
        }
        ok = desc->shareId.size() < static_cast<size_t>(kP2pMwTokenSize) &&
             desc->shareToken.size() < static_cast<size_t>(kP2pMwTokenSize);
        if (ok && list != nullptr) {
            if (cJSON_IsArray(list)) {
                // Deleting at index kP2pMwShareListMax keeps the first entries and cuts the
                // surplus. It happens before printing, so the text limit applies to the shortened
                // list.
                while (cJSON_GetArraySize(list) > kP2pMwShareListMax) {
                    cJSON_DeleteItemFromArray(list, kP2pMwShareListMax);
                }
            }
            ok = printBounded(list, &desc->shareList, kP2pMwShareTextSize);
        }
        const cJSON* info = cJSON_GetObjectItemCaseSensitive(root, "share_info");
        if (ok && info != nullptr) {
            ok = printBounded(info, &desc->shareInfo, kP2pMwShareTextSize);
        }
    }
    // list, info and shareId point into this tree, so it can go only after their texts have been
    // copied into desc.
    cJSON_Delete(root);
    if (!ok) {
        return -1;
    }
    // Versions from 3 on have not had their host types checked. A host that is, say, an object, or
    // that consists of nothing but a scheme, has become empty by now and is refused here.
    return !desc->controlHost.empty() && !desc->controlHostP2p.empty() ? 0 : -1;
}

// Empties the strings taken from a connect text. Since the parser leaves the login and the parent
// id alone when a text lacks them, clearing here keeps a later parse from inheriting old ones.
void p2p_mw_desc_release_parsed(p2p_mw_desc* desc) {
    if (desc == nullptr) {
        return;
    }
    desc->deviceUser.clear();
    desc->devicePassword.clear();
    desc->deviceId.clear();
    desc->parentId.clear();
    desc->controlHost.clear();
    desc->controlHostP2p.clear();
    desc->fileId.clear();
    desc->channels.clear();
    desc->scale.clear();
}

// The record itself stays with the caller, who can fill it again with p2p_mw_desc_init.
void p2p_mw_desc_release(p2p_mw_desc* desc) {
    if (desc == nullptr) {
        return;
    }
    desc->userName.clear();
    desc->accountToken.clear();
    desc->clientUuid.clear();
    desc->clientModel.clear();
    desc->serverAddress.clear();
    desc->tlsServerAddress.clear();
    desc->keyHost.clear();
    desc->boundary.clear();
    desc->serviceType.clear();
    desc->headerQuery.clear();
    desc->extraHeaders.clear();
    p2p_mw_desc_release_parsed(desc);
}

// Entrustment wins when both flags are set. The reference points into desc, so it must not outlive
// the descriptor, and a later parse or release can change its text.
const std::string& p2p_mw_desc_token(const p2p_mw_desc& desc) {
    if (desc.entrustFlag) {
        return desc.trusteeToken;
    }
    if (desc.shareFlag) {
        return desc.shareToken;
    }
    return desc.accountToken;
}

// ---- asynchronous resolution ----

struct p2p_mw_resolve_req {
    // Guards refs; the fields shared while both sides are running are atomics.
    std::mutex lock;
    int refs = 2;  // the worker and the owner
    std::string host;
    std::string port;
    // Written at most once by the worker. The list belongs to the request and is freed with it,
    // whatever the callback did with it.
    std::atomic<addrinfo*> result{nullptr};
    // Counted down by the timer; the worker sets it to 0 to report a failure early.
    std::atomic<int> remainingMs{0};
    struct event* timer = nullptr;  // touched only on the loop's thread
    p2p_mw_resolve_cb callback = nullptr;
    void* owner = nullptr;
};

namespace {

constexpr int kResolvePollMs = 50;
std::atomic<int> g_outstandingResolutions{0};

void dropReference(p2p_mw_resolve_req* req) {
    bool last;
    {
        // The guard's scope ends before the delete below, because a mutex must not be destroyed
        // while it is held. Taking the lock also makes the other side's earlier writes visible to
        // the one that frees.
        std::lock_guard<std::mutex> guard(req->lock);
        last = --req->refs == 0;
    }
    if (!last) {
        return;
    }
    if (req->timer != nullptr) {
        event_free(req->timer);
    }
    if (addrinfo* list = req->result.load()) {
        freeaddrinfo(list);
    }
    delete req;
    // The count falls only here for a started request, so one whose owner has let go still counts
    // until its worker is done.
    --g_outstandingResolutions;
}

// Runs on its own thread because getaddrinfo can block for long. It touches neither the timer nor
// the callback; both belong to the loop's side.
void resolveWorker(p2p_mw_resolve_req* req) {
    char ip[KXHOST_IP_SIZE] = {};
    int version = 0;
    KXHostInfo* cache = KXHostInfo::Get();
    const bool cached =
        cache->Resolve(req->host.c_str(), req->port.c_str(), ip, &version) == 0 && ip[0] != '\0';
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    // With a cached address getaddrinfo gets that text instead of the host name. If this fails
    // there is no second try with the name.
    if (getaddrinfo(cached ? ip : req->host.c_str(), req->port.c_str(), &hints, &list) != 0) {
        list = nullptr;
    }
    if (list != nullptr && cached) {
        cache->MarkAddress(req->host.c_str(), ip, 1);
    }
    if (list != nullptr) {
        req->result.store(list);
    } else {
        // The next tick goes below zero and calls back with a null list, without waiting out the
        // rest of the timeout.
        req->remainingMs.store(0);
    }
    // The worker's last use of req: the owner may already have released it, in which case this
    // call frees it and any late result.
    dropReference(req);
}

void resolvePoll(evutil_socket_t, short, void* arg) {
    auto* req = static_cast<p2p_mw_resolve_req*>(arg);
    // fetch_sub returns the value before the subtraction, so the step is taken off again. A
    // timeout of 2 seconds starts at 2000 and reaches 0 on the 40th tick.
    const int remaining = req->remainingMs.fetch_sub(kResolvePollMs) - kResolvePollMs;
    addrinfo* list = req->result.load();
    // A list that is present wins even when the time has just run out.
    if (list == nullptr && remaining > 0) {
        return;
    }
    // The timer is persistent and would fire again, so it ends before the callback. The null
    // pointer keeps a release made inside the callback from freeing it twice.
    event_free(req->timer);
    req->timer = nullptr;
    // The owner may release the request inside its callback: nothing of it is read afterwards.
    req->callback(list, req->owner);
}

}  // namespace

// Starts a resolution whose callback runs at most once, on the loop's thread, with the list or
// with null after failure or timeout. Null is returned, and no callback follows, when the start
// fails. Otherwise the owner must call p2p_mw_resolve_release once, after the callback as well,
// and must not use the list beyond that.
p2p_mw_resolve_req* p2p_mw_resolve_async(struct event_base* base, const char* host,
                                         const char* port, int timeoutSeconds,
                                         p2p_mw_resolve_cb callback, void* owner) {
    if (base == nullptr || host == nullptr || callback == nullptr || timeoutSeconds <= 0) {
        return nullptr;
    }
    auto* req = new p2p_mw_resolve_req;
    req->host = host;
    req->port = port != nullptr && port[0] != '\0' ? port : "0";
    req->remainingMs.store(timeoutSeconds * 1000);
    req->callback = callback;
    req->owner = owner;
    // No descriptor is watched (-1); the event exists only for its repeating 50 ms timeout.
    req->timer = event_new(base, -1, EV_PERSIST, resolvePoll, req);
    const timeval interval{0, kResolvePollMs * 1000};
    if (req->timer == nullptr || event_add(req->timer, &interval) != 0) {
        if (req->timer != nullptr) {
            event_free(req->timer);
        }
        delete req;
        return nullptr;
    }
    ++g_outstandingResolutions;
    try {
        std::thread(resolveWorker, req).detach();
    } catch (...) {
        // std::thread throws when no thread can be started. No worker holds the second reference
        // then, so the request is deleted directly instead of through dropReference.
        event_free(req->timer);
        delete req;
        --g_outstandingResolutions;
        return nullptr;
    }
    return req;
}

// Called before the callback, this cancels it, because the timer is gone. It must run on the
// loop's thread, which owns the timer, and req is not to be used afterwards. A worker still busy
// keeps the memory alive through its own reference.
void p2p_mw_resolve_release(p2p_mw_resolve_req* req) {
    if (req == nullptr) {
        return;
    }
    if (req->timer != nullptr) {
        event_free(req->timer);
        req->timer = nullptr;
    }
    dropReference(req);
}

int p2p_mw_resolve_outstanding() {
    return g_outstandingResolutions.load();
}

// ---- HTTP response texts ----

int relay_parse_status(int* minor, const char* text) {
    // The results fall into three groups: -1 for text that cannot be read, with *minor untouched;
    // 1000 for a number that is no HTTP status, with *minor 0; otherwise the whole status from 100
    // to 599.
    if (text == nullptr) {
        return -1;
    }
    const char* space = std::strchr(text, ' ');
    if (space == nullptr) {
        return -1;
    }
    std::string number;
    // A number in an h1 heading takes precedence over the status line: "<h1>404 Not Found" in the
    // body gives 404 even when the first line says 200.
    if (const char* h1 = std::strstr(text, "<h1>")) {
        const char* from = h1 + 4;
        const char* to = std::strchr(from, ' ');
        // Without a space after the heading, the rest of the text is taken. A short remainder such
        // as "404</h1>" still works, since the digit scan below stops at '<'.
        const size_t len = to != nullptr ? static_cast<size_t>(to - from) : std::strlen(from);
        if (len >= 64) {
            return -1;
        }
        number.assign(from, len);
    } else {
        const char* from = space;
        while (*from == ' ') {
            ++from;
        }
        // For "HTTP/1.1 200 OK" the scan starts after the first space and stops at the next,
        // giving "200".
        number.assign(from, std::min<size_t>(std::strcspn(from, " \r\n"), 64));
    }
    // Only plain decimal text counts: strtof would also take "inf", "nan" and hex forms.
    size_t digits = 0;
    while (digits < number.size() &&
           ((number[digits] >= '0' && number[digits] <= '9') || number[digits] == '.')) {
        ++digits;
    }
    number.resize(digits);
    float value = 0.0f;
    if (!number.empty()) {
        value = std::strtof(number.c_str(), nullptr);
    }
    if (minor != nullptr) {
        *minor = 0;
    }
    // An empty number has left value at 0 and also ends here. 1000 lies outside the accepted
    // range, so it cannot be mistaken for a real status.
    if (!(value >= 100.0f && value < 600.0f)) {
        return 1000;
    }
    const float whole = std::floor(value);
    if (minor != nullptr) {
        *minor = static_cast<int>((value - whole) * 10.0f);
    }
    return static_cast<int>(whole);
}

// Returns a malloc'ed copy that the caller must free: "Content-Length: 42" followed by CRLF gives
// "42" for the name "Content-Length". The search is case-sensitive and uses the first occurrence
// of the name.
char* relay_header_value(const char* text, const char* name) {
    if (text == nullptr || name == nullptr || name[0] == '\0') {
        return nullptr;
    }
    const char* at = std::strstr(text, name);
    if (at == nullptr) {
        return nullptr;
    }
    const char* colon = std::strchr(at + std::strlen(name), ':');
    if (colon == nullptr) {
        return nullptr;
    }
    const char* value = colon + 1;
    // Only blanks and tabs are skipped, so a header with an empty value stops at its own CRLF and
    // yields an empty string, not null.
    while (*value == ' ' || *value == '\t') {
        ++value;
    }
    if (*value == '\0') {
        return nullptr;
    }
    // The value must be closed by CRLF; a text that breaks off in the middle of it gives null
    // instead of a shortened value.
    const char* end = std::strstr(value, "\r\n");
    if (end == nullptr) {
        return nullptr;
    }
    const size_t len = static_cast<size_t>(end - value);
    char* copy = static_cast<char*>(std::malloc(len + 1));
    if (copy == nullptr) {
        return nullptr;
    }
    std::memcpy(copy, value, len);
    copy[len] = '\0';
    return copy;
}
