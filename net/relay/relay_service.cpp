/*
 * Builds HTTP/1.1 POST requests to the cloud services as text and reduces their answers to short
 * strings; sending and receiving are left to the caller. A request goes from a kind to a JSON
 * body, then to headers that count its bytes, then through one bounded copy into the caller's
 * buffer. An answer goes the other way: status, blank line, JSON, outer error code, then a reducer
 * chosen by kind. For the P2P kinds relayVersion decides the JSON names on both sides, camelCase
 * below 3 and snake_case from 3 on, so the two must change together. Results feed later calls: a
 * stream-URL path, a pending session id or a sid comes back as the next request's argument.
 */
#include "net/relay/relay_service.h"

#include <cjson/cJSON.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "net/p2p/p2p_mw_config.h"
#include "net/relay/p2p_mw_desc.h"
#include "util/base/kxwstring.h"

namespace {

// Encoded strings go through a buffer of this size: a longer encoding does not fit.
constexpr size_t kEncodedSize = 512;
// stunResult appends this port when the answer's address has no ':'.
constexpr int kStunDefaultPort = 3478;

using JsonPtr = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

// The pointer owns its whole tree. When a node is put under a parent it must be handed over with
// release(), because deleting the parent frees its children too and a second owner would free them
// twice.
JsonPtr makeObject() {
    return JsonPtr(cJSON_CreateObject(), cJSON_Delete);
}

// False means the text cannot be used, but *out may already hold the overlong encoding, so callers
// must go by the return value.
bool encode(const std::string& text, std::string* out) {
    // Room for three output bytes per input byte, as for "%XX", plus the NUL.
    std::vector<char> buffer(3 * text.size() + 1);
    if (KXWUrlEncode(text.c_str(), buffer.data()) != 0) {
        return false;
    }
    *out = buffer.data();
    // The strict comparison leaves a place for the NUL: 511 characters pass, 512 fail. With three
    // bytes per escaped character, 170 of them (510) fit and 171 (513) do not.
    return out->size() < kEncodedSize;
}

// The text must not be null, since its length sizes the buffer; decoding does not lengthen text,
// so input length plus a NUL is enough. The buffer starts zeroed, so a decode that writes nothing
// yields an empty string.
std::string decode(const char* text) {
    std::vector<char> buffer(std::strlen(text) + 1);
    KXWUrlDecode(text, buffer.data());
    return buffer.data();
}

// On failure the member is missing from the object, so the caller has to give up the request
// rather than send it without the field.
bool addEncoded(cJSON* object, const char* name, const std::string& text) {
    std::string encoded;
    if (!encode(text, &encoded)) {
        return false;
    }
    cJSON_AddStringToObject(object, name, encoded.c_str());
    return true;
}

// A JSON text of the descriptor (share list or info) added as JSON; unparsable text adds
// nothing.
void addJsonText(cJSON* object, const char* name, const std::string& text) {
    // Once added, the parsed tree belongs to the object and must not be deleted here.
    cJSON* value = cJSON_Parse(text.c_str());
    if (value != nullptr) {
        cJSON_AddItemToObject(object, name, value);
    }
}

// cJSON hands out a heap string, which is copied before it is freed. A failed print gives an empty
// string.
std::string print(const cJSON* json) {
    char* text = cJSON_PrintUnformatted(json);
    std::string out = text != nullptr ? text : "";
    cJSON_free(text);
    return out;
}

// Digits alone pass: a sign, a space or an empty text fails. streamUrlBody relies on this when it
// writes an id into JSON unquoted.
bool isDecimal(const std::string& text) {
    if (text.empty()) {
        return false;
    }
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

// The entrust flag wins when both flags are set.
const char* passthroughMethod(const p2p_mw_desc& desc) {
    if (desc.entrustFlag) {
        return "passthrough4Trustee";
    }
    return desc.shareFlag ? "passthroughForShare" : "passthrough";
}

// The id a version-3/4 passthrough addresses: the recorder's for its channels.
std::string passthroughDevId(const p2p_mw_desc& desc) {
    // The digit check comes first so that atoll sees a plain number. A parent id of "0" passes it
    // but is not above zero, so it selects the device's own id, as an empty one does.
    if (isDecimal(desc.parentId) && std::atoll(desc.parentId.c_str()) > 0) {
        return desc.parentId;
    }
    return desc.deviceId;
}

// The five words of a P2P request, with their length limits; four are enough (NAT type 0).
bool splitWords(const char* argument, std::string words[5]) {
    // Limits by position: public IP, public port, private IP, private port, NAT type. Fifteen
    // characters is the longest dotted IPv4 address.
    static const size_t kLimits[5] = {15, 7, 15, 7, 7};
    int count = 0;
    const char* p = argument != nullptr ? argument : "";
    // Reading stops after the fifth word, so text behind it is not looked at.
    while (*p != '\0' && count < 5) {
        while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p))) {
            ++p;
        }
        const char* start = p;
        while (*p != '\0' && !std::isspace(static_cast<unsigned char>(*p))) {
            ++p;
        }
        // Trailing spaces lead here with no word left; without this exit an empty word would be
        // counted and four words would look like five.
        if (p == start) {
            break;
        }
        // A word over its limit fails the whole request instead of being cut, as a shortened
        // address or port would name another endpoint.
        if (static_cast<size_t>(p - start) > kLimits[count]) {
            return false;
        }
        words[count++].assign(start, static_cast<size_t>(p - start));
    }
    if (count < 4) {
        return false;
    }
    if (count == 4) {
        words[4] = "0";
    }
    return true;
}

// The passthrough envelope around a "p2p" object: version 3 and 4 address the device (or its
// recorder) in a "param" object; versions 1 and 2 wrap it in "params" with the method by flags.
std::string passthroughBody(const p2p_mw_desc& desc, JsonPtr p2p) {
    const bool snake = desc.relayVersion >= 3;
    JsonPtr root = makeObject();
    if (snake) {
        JsonPtr param = makeObject();
        cJSON_AddItemToObject(param.get(), "p2p", p2p.release());
        cJSON_AddStringToObject(param.get(), "method", "do");
        cJSON_AddItemToObject(root.get(), "param", param.release());
        cJSON_AddStringToObject(root.get(), "devId", passthroughDevId(desc).c_str());
    } else {
        JsonPtr requestData = makeObject();
        cJSON_AddItemToObject(requestData.get(), "p2p", p2p.release());
        cJSON_AddStringToObject(requestData.get(), "method", "do");
        JsonPtr params = makeObject();
        cJSON_AddItemToObject(params.get(), "requestData", requestData.release());
        cJSON_AddStringToObject(params.get(), "deviceId", desc.deviceId.c_str());
        // The envelope carries share data for versions 1 and 2 alone. From version 3 on, a share
        // shows up as "share_info" inside the P2P request built by p2pRequestBody.
        if (desc.shareFlag) {
            addJsonText(params.get(), "shareList", desc.shareList);
        }
        cJSON_AddItemToObject(root.get(), "params", params.release());
        cJSON_AddStringToObject(root.get(), "method", passthroughMethod(desc));
    }
    return print(root.get());
}

// Turns the argument's words into the request object and wraps it with passthroughBody. The body
// is written when the words split and the encoded texts fit; on failure it is left untouched.
bool p2pRequestBody(const p2p_mw_desc& desc, const char* argument, const char* extra,
                    std::string* body) {
    std::string words[5];
    if (!splitWords(argument, words)) {
        return false;
    }
    const bool snake = desc.relayVersion >= 3;
    JsonPtr inner = makeObject();
    // Borrowed from inner, which keeps ownership until release() below moves the node under "p2p".
    cJSON* request = inner.get();
    // The version text follows relayVersion: 2 gives "1.0" with "pubIP", 3 gives "1.1" with
    // "pub_ip", 4 gives "2.0" with "pub_ip".
    const char* version = !snake ? "1.0" : desc.relayVersion == 3 ? "1.1" : "2.0";
    // ok collects encoding failures for one check at the end; after the first failure the
    // remaining encodings are skipped and the half-built object is freed on return.
    bool ok = addEncoded(request, "version", version);
    cJSON_AddNumberToObject(request, snake ? "app_imp_version" : "appImpVersion",
                            p2p_mw_app_version());
    ok = ok && addEncoded(request, snake ? "pub_ip" : "pubIP", words[0]);
    // splitWords caps this word at seven characters, so atoi stays within int (at most 9999999). A
    // word without leading digits becomes 0.
    cJSON_AddNumberToObject(request, snake ? "pub_port" : "pubPort", std::atoi(words[1].c_str()));
    ok = ok && addEncoded(request, snake ? "pri_ip" : "priIP", words[2]);
    cJSON_AddNumberToObject(request, snake ? "pri_port" : "priPort", std::atoi(words[3].c_str()));
    cJSON_AddNumberToObject(request, snake ? "nat_type" : "natType", std::atoi(words[4].c_str()));
    ok = ok && addEncoded(request, snake ? "stun_url" : "stunUrl", extra != nullptr ? extra : "");
    if (desc.shareFlag) {
        addJsonText(request, snake ? "share_info" : "shareInfo", desc.shareInfo);
    }
    if (!ok) {
        return false;
    }
    JsonPtr p2p = makeObject();
    cJSON_AddItemToObject(p2p.get(), snake ? "request_p2p" : "requestP2P", inner.release());
    *body = passthroughBody(desc, std::move(p2p));
    return true;
}

// The sid is encoded again here because passthroughResult decoded it when it came in. A null
// argument sends an empty sid.
bool readyPollBody(const p2p_mw_desc& desc, const char* argument, std::string* body) {
    const bool snake = desc.relayVersion >= 3;
    JsonPtr ready = makeObject();
    if (!addEncoded(ready.get(), "sid", argument != nullptr ? argument : "")) {
        return false;
    }
    JsonPtr p2p = makeObject();
    cJSON_AddItemToObject(p2p.get(), snake ? "is_p2p_ready" : "isP2PReady", ready.release());
    *body = passthroughBody(desc, std::move(p2p));
    return true;
}

bool streamUrlBody(const p2p_mw_desc& desc, const char* argument, std::string* body) {
    const std::string text = argument != nullptr ? argument : "";
    size_t pathEnd = 0;
    // This shortened path serves just the "getPreviewUrl" test below; the request line gets its
    // path from relay_build_request, which cuts at ';'. For
    // "/vurn/relayPreview/v1/getPreviewUrl;2" the scan stops at ';' and the resolution is 2.
    while (pathEnd < text.size()) {
        const char c = text[pathEnd];
        if (c == '/' || std::isalpha(static_cast<unsigned char>(c)) || (c >= '1' && c <= '9')) {
            ++pathEnd;
        } else {
            break;
        }
    }
    const std::string path = text.substr(0, pathEnd);
    const size_t semicolon = text.find(';');
    const int resolution =
        semicolon != std::string::npos ? std::atoi(text.c_str() + semicolon + 1) : 0;
    JsonPtr root = makeObject();
    // The id as a JSON number written from its digits: 64-bit ids would lose precision as a
    // double.
    const std::string id = isDecimal(desc.deviceId) ? desc.deviceId : "0";
    // Raw text is printed unchecked, so nothing but digits may reach it; an id that is not decimal
    // is sent as 0. As a double, 9007199254740993 would turn into 9007199254740992.
    cJSON_AddItemToObject(root.get(), "devInfoId", cJSON_CreateRaw(id.c_str()));
    cJSON_AddStringToObject(root.get(), "token", desc.streamToken.c_str());
    cJSON_AddStringToObject(root.get(), "clientUUID", desc.clientUuid.c_str());
    cJSON_AddStringToObject(root.get(), "clientType", p2p_mw_get_client_type().c_str());
    // The resolution goes out for previews alone; for other streams the number after ';' is
    // dropped.
    if (path.find("getPreviewUrl") != std::string::npos) {
        cJSON_AddNumberToObject(root.get(), "resolution", resolution);
    }
    *body = print(root.get());
    return true;
}

// Ends each header with CRLF but does not add the blank line that closes the head;
// relay_build_request does that.
std::string headLines(const std::vector<std::pair<std::string, std::string>>& headers) {
    std::string out;
    for (const auto& [name, value] : headers) {
        out += name + ": " + value + "\r\n";
    }
    return out;
}

// ---- answers ----

const cJSON* member(const cJSON* object, const char* name) {
    // Gives null for an absent name or a null object. The cJSON type tests treat null as a
    // mismatch, so callers need no check of their own.
    return cJSON_GetObjectItemCaseSensitive(object, name);
}

// The returned pointer lies inside the parsed tree and dies with it, which is why the reducers
// copy it into a std::string. An absent member and one of another type both give null.
const char* stringMember(const cJSON* object, const char* name) {
    const cJSON* item = member(object, name);
    return cJSON_IsString(item) && item->valuestring != nullptr ? item->valuestring : nullptr;
}

// A number that fits an int32; anything else (fractions are cut) counts as absent.
bool numberMember(const cJSON* object, const char* name, double* out) {
    // On failure *out keeps its value, so the caller's initial value acts as the default. The
    // negated comparisons also turn away NaN, and the range makes the callers' casts to int well
    // defined.
    const cJSON* item = member(object, name);
    if (!cJSON_IsNumber(item) || !(item->valuedouble >= -2147483648.0) ||
        !(item->valuedouble <= 2147483647.0)) {
        return false;
    }
    *out = item->valuedouble;
    return true;
}

// Cuts toward zero, so 3.7 becomes "3". Values from numberMember need at most 11 characters.
std::string numberText(double value) {
    char text[32];
    std::snprintf(text, sizeof(text), "%lld", static_cast<long long>(value));
    return text;
}

// Prefers "ip" and falls back to "url".
bool stunResult(const cJSON* result, std::string* out) {
    if (!cJSON_IsObject(result)) {
        return false;
    }
    const char* value = stringMember(result, "ip");
    if (value == nullptr) {
        value = stringMember(result, "url");
    }
    if (value == nullptr) {
        return false;
    }
    std::string text = value;
    if (text.compare(0, 7, "http://") == 0) {
        text.erase(0, 7);
    }
    *out =
        text.find(':') != std::string::npos ? text : text + ":" + std::to_string(kStunDefaultPort);
    return true;
}

// Two codes count as success with different texts, so the caller must read the error code to tell
// them apart: 0 means cookie and URL, the not-ready code means a session id to ask again with. An
// answer to that second request may be pending too and is reduced the same way.
bool streamUrlResult(int code, const cJSON* result, std::string* out) {
    if (!cJSON_IsObject(result)) {
        return false;
    }
    if (code == 0) {
        const char* cookie = stringMember(result, "cookie");
        const char* url = stringMember(result, "url");
        if (cookie == nullptr || url == nullptr) {
            return false;
        }
        *out = std::string(cookie) + " " + url;
        return true;
    }
    if (code == kRelayErrorUrlNotReady) {
        const char* session = stringMember(result, "sessionId");
        if (session == nullptr) {
            return false;
        }
        *out = session;
        return true;
    }
    return false;
}

// Unwraps three layers: the service's code, the device's "responseData" with its own error code,
// and the "result" inside it. Because *error is overwritten on the way, an outer 0 can end up as
// the share's or the device's code.
bool passthroughResult(const p2p_mw_desc& desc, int kind, int code, const cJSON* result, int* error,
                       int* version, std::string* out) {
    if (code != 0 || !cJSON_IsObject(result)) {
        return false;
    }
    const cJSON* data = member(result, "responseData");
    if (!cJSON_IsObject(data)) {
        // A share whose check failed: its code is what the caller reports.
        const cJSON* checks = member(result, "shareIdCheckResult");
        const cJSON* first = cJSON_IsArray(checks) ? cJSON_GetArrayItem(checks, 0) : nullptr;
        double shareCode = 0;
        if (first != nullptr && numberMember(first, "error_code", &shareCode) && error != nullptr) {
            *error = static_cast<int>(shareCode);
        }
        return false;
    }
    double deviceCode = 0;
    // A missing device code is not an error, and parsing goes on. A nonzero one is stored first
    // and then fails the call, so the caller can see why.
    if (numberMember(data, "error_code", &deviceCode)) {
        if (error != nullptr) {
            *error = static_cast<int>(deviceCode);
        }
        if (deviceCode != 0) {
            return false;
        }
    }
    const cJSON* answer = member(data, "result");
    if (!cJSON_IsObject(answer)) {
        return false;
    }
    const bool snake = desc.relayVersion >= 3;
    double number = 0;
    // Stored before the sid is checked, so the version can be set even when the call returns -1.
    if (numberMember(answer, snake ? "dev_imp_version" : "devImpVersion", &number) &&
        version != nullptr) {
        *version = static_cast<int>(number);
    }
    const char* sidText = stringMember(answer, "sid");
    if (sidText == nullptr) {
        return false;
    }
    std::string sid = decode(sidText);
    // Keeps the middle field of "ready/sid/" from being empty.
    if (sid.empty()) {
        sid = kRelayNoSid;
    }
    double ready = 0;
    // The result is ignored on purpose of the default: an absent or non-numeric flag leaves 0,
    // which reads as not ready.
    numberMember(answer, snake ? "is_ready" : "isReady", &ready);
    // With sid "abc", kind 10 gives "0/abc/", since its caller needs the sid for polling, and kind
    // 14 gives "wait", since its caller sent the sid itself.
    if (ready == 0) {
        *out = kind == kRelayRequestP2p ? "0/" + sid + "/" : std::string("wait");
        return true;
    }
    const char* pubIp = stringMember(answer, snake ? "pub_ip" : "pubIP");
    const char* priIp = stringMember(answer, snake ? "pri_ip" : "priIP");
    double pubPort = 0;
    double priPort = 0;
    if (pubIp == nullptr || priIp == nullptr ||
        !numberMember(answer, snake ? "pub_port" : "pubPort", &pubPort) ||
        !numberMember(answer, snake ? "pri_port" : "priPort", &priPort)) {
        return false;
    }
    // With sid "abc" and a ready value of 1 this starts as "1/abc/", and every later field brings
    // its own leading newline.
    std::string text = numberText(ready) + "/" + sid + "/";
    text += "\n" + decode(pubIp);
    text += "\n" + numberText(pubPort);
    text += "\n" + decode(priIp);
    text += "\n" + numberText(priPort);
    double natType = 0;
    // The NAT type is optional, so a reader of the text must accept four or five lines after the
    // first.
    if (numberMember(answer, snake ? "nat_type" : "natType", &natType)) {
        text += "\n" + numberText(natType);
    }
    *out = text;
    return true;
}

// Copies the whole text with its NUL or nothing: 10 characters need a capacity of 11. The sign of
// capacity is tested before the cast, because a negative value would become a huge size_t.
int writeOut(const std::string& text, char* output, int capacity) {
    if (output == nullptr || capacity <= 0 || text.size() >= static_cast<size_t>(capacity)) {
        return -1;
    }
    std::memcpy(output, text.c_str(), text.size() + 1);
    return static_cast<int>(text.size());
}

}  // namespace

int relay_build_request(const p2p_mw_desc* desc, int kind, const char* argument, char* output,
                        int capacity, const char* extra) {
    // The range test is coarse; kinds inside it that have no form end in the switch's default.
    if (desc == nullptr || output == nullptr || capacity <= 0 || kind < 1 || kind > 14) {
        return -1;
    }
    const std::string agent = p2p_mw_get_client_type();
    const std::string type = "application/json; charset=UTF-8";
    std::string line;
    // Each case must finish the body before it fills the headers, because Content-Length is taken
    // from its size at that moment.
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    switch (kind) {
        case kRelayRequestStun:
            body = R"({"params":{"type":"stun"},"method":"requestUrl"})";
            // Here the account token travels in the query and the host is controlHost; the other
            // kinds send it as a Cookie to controlHostP2p.
            line = "POST /ipcservice?token=" + desc->accountToken + " HTTP/1.1";
            headers = {{"Host", desc->controlHost},
                       {"Content-Type", type},
                       {"Content-Length", std::to_string(body.size())},
                       {"Connection", "keep-alive"},
                       {"User-Agent", agent}};
            break;
        case kRelayRequestStreamUrl:
        case kRelayRequestUrlAgain: {
            if (desc->relayVersion < 3) {
                return -1;
            }
            std::string path;
            if (kind == kRelayRequestStreamUrl) {
                const std::string text = argument != nullptr ? argument : "";
                // Without a ';' find returns npos, and substr then keeps the whole text as the
                // path.
                path = text.substr(0, text.find(';'));
                // Gets the uncut argument because it reads the resolution behind the ';'.
                streamUrlBody(*desc, argument, &body);
            } else {
                path = "/vurn/relay/v1/getUrlAgain";
                JsonPtr root = makeObject();
                cJSON_AddStringToObject(root.get(), "sessionId",
                                        argument != nullptr ? argument : "");
                body = print(root.get());
            }
            line = "POST " + path + " HTTP/1.1";
            headers = {{"Host", p2p_mw_skip_scheme(desc->controlHostP2p.c_str())},
                       {"Content-Type", type},
                       {"Content-Length", std::to_string(body.size())},
                       {"Connection", "keep-alive"},
                       {"Cookie", desc->accountToken},
                       {"User-Agent", agent}};
            break;
        }
        case kRelayRequestP2p:
        case kRelayRequestP2pReady: {
            const bool ok = kind == kRelayRequestP2p ? p2pRequestBody(*desc, argument, extra, &body)
                                                     : readyPollBody(*desc, argument, &body);
            if (!ok) {
                return -1;
            }
            line = "POST /vurn/devConfig/v1/passthrough HTTP/1.1";
            headers = {
                {"Cookie", desc->accountToken}, {"Host", desc->controlHostP2p},
                {"Content-Type", type},         {"Content-Length", std::to_string(body.size())},
                {"Connection", "keep-alive"},   {"User-Agent", agent}};
            break;
        }
        default:
            return -1;
    }
    // The lone CRLF after the header lines is the blank line that ends the head.
    const std::string request = line + "\r\n" + headLines(headers) + "\r\n" + body;
    return writeOut(request, output, capacity);
}

// Until the outer "error_code" has been read, error and version are left as they were, so a caller
// should set them beforehand to tell a bad answer from a refusal.
int relay_parse_response(const p2p_mw_desc* desc, int kind, const char* response, int length,
                         char* output, int capacity, int* error, int* version) {
    // The status prefix compared below is 12 characters long, so a shorter answer cannot match.
    if (desc == nullptr || response == nullptr || length <= 12) {
        return -1;
    }
    const std::string text(response, static_cast<size_t>(length));
    if (text.compare(0, 12, "HTTP/1.1 200") != 0 && text.compare(0, 12, "HTTP/1.0 200") != 0) {
        return -1;
    }
    const size_t blank = text.find("\r\n\r\n");
    if (blank == std::string::npos) {
        return -1;
    }
    // The search starts behind the blank line, so a brace in a header is not taken for the body.
    // Text before the first '{', such as a chunk-size line, is skipped.
    const size_t brace = text.find('{', blank + 4);
    if (brace == std::string::npos) {
        return -1;
    }
    JsonPtr root(cJSON_ParseWithLength(text.c_str() + brace, text.size() - brace), cJSON_Delete);
    double codeNumber = 0;
    if (root == nullptr || !numberMember(root.get(), "error_code", &codeNumber)) {
        return -1;
    }
    const int code = static_cast<int>(codeNumber);
    if (error != nullptr) {
        *error = code;
    }
    // Points into root, so it must not be used after this function returns.
    const cJSON* result = member(root.get(), "result");
    std::string out;
    bool ok = false;
    switch (kind) {
        case kRelayRequestStun:
            ok = code == 0 && stunResult(result, &out);
            break;
        case kRelayRequestStreamUrl:
        case kRelayRequestUrlAgain:
            ok = streamUrlResult(code, result, &out);
            break;
        case kRelayRequestP2p:
        case kRelayRequestP2pReady:
            // Gets error a second time, so that a device or share code can replace the outer one
            // stored above.
            ok = passthroughResult(*desc, kind, code, result, error, version, &out);
            break;
        default:
            break;
    }
    // A null or too small output is noticed here, after error and version were written, so -1 can
    // come with an error of 0.
    return ok ? writeOut(out, output, capacity) : -1;
}

// The text is the argument that kind 8 of relay_build_request expects.
int relay_stream_url_path(const p2p_mw_desc* desc, uint32_t mode, char* output, int capacity) {
    if (desc == nullptr) {
        return -1;
    }
    std::string path;
    int resolution = 0;
    switch (desc->streamType) {
        case 0:
            path = "/vurn/relayPreview/v1/getPreviewUrl";
            // QVGA beats the other bits, and HD counts when VGA is clear: 0x100 gives 2, 0x180
            // gives 0, 0x140 gives 1.
            if ((mode & kRelayModeQvga) != 0) {
                resolution = 1;
            } else if ((mode & kRelayModeHd) != 0 && (mode & kRelayModeVga) == 0) {
                resolution = 2;
            }
            break;
        case 1:
            path = "/vurn/relayPlayback/v1/getPlaybackUrl";
            break;
        case 2:
            path = "/vurn/relayPreview/v1/getBidirectionStreamUrl";
            break;
        case 3:
            path = "/vurn/relayPlayback/v1/getDownloadUrl";
            break;
        default:
            return -1;
    }
    return writeOut(path + ";" + std::to_string(resolution), output, capacity);
}

int relay_service_path(const p2p_mw_desc* desc, uint32_t mode, const char* playerId, char* output,
                       int capacity) {
    if (desc == nullptr) {
        return -1;
    }
    const std::string player = playerId != nullptr ? playerId : "";
    const std::string base = "/relayservice?deviceid=" + desc->deviceId;
    const int channel = desc->channelId;
    // A channel of -1 stands for none; the download and two-way forms still need a number and send
    // 0.
    const std::string channelOrZero = std::to_string(channel == -1 ? 0 : channel);
    std::string resolution;
    // Playback and talk put the player id where a resolution would stand. Audio with neither codec
    // bit leaves this empty. The text is used by the mode-typed and "nvr" forms below; the others
    // ignore it.
    if ((mode & (kRelayModePlayback | kRelayModeTalk)) != 0) {
        resolution = "&playerid=" + player;
    } else if ((mode & kRelayModeAudio) != 0) {
        if ((mode & kRelayModeMp2) != 0) {
            resolution = "&resolution=MP2";
        } else if ((mode & kRelayModeAac) != 0) {
            resolution = "&resolution=AAC";
        }
    } else if ((mode & kRelayModeQvga) != 0) {
        resolution = "&resolution=QVGA";
    } else if ((mode & kRelayModeVga) != 0) {
        resolution = "&resolution=VGA";
    } else if ((mode & kRelayModeHd) != 0) {
        resolution = "&resolution=HD";
    }
    std::string path;
    // The order of these tests matters. Below version 3 a download does not match here and is sent
    // as "sdvod" when it has a channel, or typed by its mode bits when it has none.
    if (desc->relayVersion >= 3 && desc->streamType == 3) {
        path = base + "&type=download&bidirectionid=" + player + "&channel=" + channelOrZero;
    } else if (desc->streamType == 2) {
        path = base + "&type=dtspk&playerid=" + player + "&channel=" + channelOrZero;
    } else if (channel == -1) {
        // The first matching bit decides, so a mode with audio and video (0x3) is sent as audio.
        // Mode 0x101 gives "&type=video&resolution=HD".
        std::string type;
        if ((mode & kRelayModeAudio) != 0) {
            type = "&type=audio";
        } else if ((mode & kRelayModeVideo) != 0) {
            type = "&type=video";
        } else if ((mode & kRelayModeMixed) != 0) {
            type = "&type=mixed";
        } else if ((mode & kRelayModePlayback) != 0) {
            type = "&type=sdvod";
        } else if ((mode & kRelayModeTalk) != 0) {
            type = "&type=dtspk";
        }
        path = base + type + resolution;
    } else if (desc->streamType == 1 || desc->streamType == 3) {
        path = base + "&type=sdvod&playerid=" + player + "&channel=" + std::to_string(channel);
    } else {
        // With mode 0x101 and channel 2 the path ends in "&type=nvr&resolution=HD&channel=2".
        path = base + "&type=nvr" + resolution + "&channel=" + std::to_string(channel);
    }
    return writeOut(path, output, capacity);
}
