#pragma once

#include <cstdint>
#include <string>

struct event_base;
struct addrinfo;

// The descriptor of one middleware connection: who the client is, which tokens it presents,
// which device, channel and stream it wants and which cloud hosts it uses. Filled in two steps:
// p2p_mw_desc_init when the connection's slot is made ("init" fields, kept until the slot
// closes), then p2p_mw_parse_connect from the connect JSON of each open ("connect" fields,
// released when that open ends). Written on the opening thread before the connection's loop
// starts, read afterwards only on that loop. An empty text stands for an absent one.

// Fixed room of the bounded texts, terminator included: longer input is refused, never cut.
constexpr int kP2pMwTokenSize = 128;
constexpr int kP2pMwHeaderBlockSize = 2048;
constexpr int kP2pMwHeaderValueSize = 256;
constexpr int kP2pMwShareTextSize = 4096;
// Entries of "share_list" kept by the connect JSON.
constexpr int kP2pMwShareListMax = 21;

struct p2p_mw_desc {
    // init
    std::string userName;
    std::string accountToken;
    std::string streamToken;  // shorter than kP2pMwTokenSize
    std::string clientUuid;
    std::string clientModel;
    int32_t streamType = 0;  // 0 live preview, 1 playback, 2 talk, 3 download
    int32_t protocol = 0;
    int32_t relayVersion = 0;  // 1 to 4
    std::string serverAddress;
    std::string tlsServerAddress;
    std::string keyHost;
    std::string boundary;
    std::string serviceType;
    int32_t upnpEnabled = 0;
    std::string headerQuery;
    std::string extraHeaders;  // shorter than kP2pMwHeaderBlockSize

    // connect
    int32_t punchTimeout = -1;
    std::string shareToken;    // shorter than kP2pMwTokenSize
    std::string trusteeToken;  // shorter than kP2pMwTokenSize
    std::string deviceUser;
    std::string devicePassword;
    std::string deviceId;
    std::string parentId;
    std::string controlHost;
    std::string controlHostP2p;
    std::string fileId;
    int32_t channelId = -1;
    int32_t port = 0;
    int32_t clientId = 0;
    int32_t type = 0;
    int32_t mediaType = 0;
    int32_t audioMode = 0;
    std::string channels;
    std::string scale;
    int32_t shareFlag = 0;
    std::string shareId;    // shorter than kP2pMwTokenSize
    std::string shareList;  // shorter than kP2pMwShareTextSize
    std::string shareInfo;  // shorter than kP2pMwShareTextSize
    int64_t startTime = 0;
    int64_t endTime = 0;
    int32_t entrustFlag = 0;
};

// Fills the init fields: 0, or -1 when the descriptor, the user name or the account token is
// absent or empty, or a bounded text (stream token, header block) does not fit.
int p2p_mw_desc_init(p2p_mw_desc* desc, const char* userName, const char* clientUuid,
                     const char* clientModel, const char* accountToken, const char* streamToken,
                     int streamType, int protocol, int relayVersion, const char* serverAddress,
                     const char* tlsServerAddress, const char* keyHost, const char* boundary,
                     const char* serviceType, int upnpEnabled, const char* headerQuery);
// Builds the extra header block from a header query ("key=value&..."): 0, or -1 when a decoded
// value or the block does not fit (the block is then empty).
int p2p_mw_desc_set_headers(p2p_mw_desc* desc, const char* headerQuery);
// Fills the connect fields from the connect JSON: 0, or -1 (the fields filled so far stay for
// p2p_mw_desc_release_parsed).
int p2p_mw_parse_connect(p2p_mw_desc* desc, const char* text);
// Frees the connect-owned texts.
void p2p_mw_desc_release_parsed(p2p_mw_desc* desc);
// Frees every text, then the connect-owned ones.
void p2p_mw_desc_release(p2p_mw_desc* desc);
// The connection token: the trustee token when entrusted, else the share token when shared,
// else the account token.
const std::string& p2p_mw_desc_token(const p2p_mw_desc& desc);

// Asynchronous host resolution on a worker thread, reported on the caller's event loop. The
// callback gets the first address found (family and socket address in the entry), or null,
// and the owner.
using p2p_mw_resolve_cb = void (*)(const struct addrinfo* entry, void* owner);
struct p2p_mw_resolve_req;
// The request, or null when the base, the host or the callback is missing, the timeout is not
// positive, or the timer or the thread cannot be made. The owner keeps it until
// p2p_mw_resolve_release, also after its callback.
p2p_mw_resolve_req* p2p_mw_resolve_async(struct event_base* base, const char* host,
                                         const char* port, int timeoutSeconds,
                                         p2p_mw_resolve_cb callback, void* owner);
// The owner's release, on the loop's thread: a callback that has not run never runs.
void p2p_mw_resolve_release(p2p_mw_resolve_req* req);
// Requests not yet freed (their worker may still run): for tests that must see every worker
// gone before the process ends.
int p2p_mw_resolve_outstanding();

// The status code of an HTTP response text, with the minor code (tenths of a "<h1>" heading
// such as 404.1) when `minor` is given; 1000 for a status outside 100..599; -1 when the text
// is absent, has no space, or its "<h1>" number is 64 characters or longer.
int relay_parse_status(int* minor, const char* text);
// A new copy (free with std::free) of the value of the first header line naming `name`, or null
// when there is none or no "\r\n" follows the value.
char* relay_header_value(const char* text, const char* name);
