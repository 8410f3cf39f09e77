/*
 * Checks the relay descriptor, the readers of relay replies and the asynchronous host lookup. A
 * descriptor is first initialised with account data and optional header text, then filled from a
 * connect JSON, and the token to present follows from both. The parsed part can be released and
 * filled again while the account data stays. The reply readers work on plain text and need no
 * descriptor. The lookup works on a worker thread but answers through an event loop, so those
 * tests run the loop themselves and wait for the workers before they free it.
 */
#include "net/relay/p2p_mw_desc.h"

#include <event2/event.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

// Uses EXPECT because an ASSERT cannot return from a function with a result; a failed init is
// reported and the test goes on. The account token "ACCOUNT" reappears at the front of the share
// and trustee tokens expected further down.
p2p_mw_desc makeDesc(int relayVersion, const char* headerQuery = nullptr) {
    p2p_mw_desc desc;
    EXPECT_EQ(
        p2p_mw_desc_init(&desc, "user", "uuid", "model", "ACCOUNT", "stream", 0, 1, relayVersion,
                         "relay:443", "tls:443", "key", "bnd", "svc", 0, headerQuery),
        0);
    return desc;
}

// A fragment without braces, so that it can be joined into larger objects. One host has https and
// the other http, which makes both schemes pass through the stripping.
const char kHosts[] =
    R"("control_host":"https://ctl.example","control_host_p2p":"http://p2p.example")";

// Extra is one or more members without a leading comma; the comma is added here only when there is
// something to add, so empty text still gives valid JSON.
std::string connectJson(const std::string& extra) {
    return std::string("{\"device_id\":\"42\",\"port\":80,") + kHosts +
           (extra.empty() ? "" : "," + extra) + "}";
}

TEST(P2pMwDescInit, RequiredTextsAndBounds) {
    // User name and account token are required; the stream token must fit its 128 bytes.
    p2p_mw_desc desc;
    EXPECT_EQ(p2p_mw_desc_init(nullptr, "u", nullptr, nullptr, "t", nullptr, 0, 0, 3, nullptr,
                               nullptr, nullptr, nullptr, nullptr, 0, nullptr),
              -1);
    EXPECT_EQ(p2p_mw_desc_init(&desc, "", nullptr, nullptr, "t", nullptr, 0, 0, 3, nullptr, nullptr,
                               nullptr, nullptr, nullptr, 0, nullptr),
              -1);
    EXPECT_EQ(p2p_mw_desc_init(&desc, "u", nullptr, nullptr, "", nullptr, 0, 0, 3, nullptr, nullptr,
                               nullptr, nullptr, nullptr, 0, nullptr),
              -1);
    // 127 characters and the terminating zero fill the 128 bytes exactly; one more character is
    // refused.
    const std::string token127(127, 's');
    const std::string token128(128, 's');
    EXPECT_EQ(p2p_mw_desc_init(&desc, "u", nullptr, nullptr, "t", token127.c_str(), 0, 0, 3,
                               nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr),
              0);
    EXPECT_EQ(desc.streamToken, token127);
    EXPECT_EQ(p2p_mw_desc_init(&desc, "u", nullptr, nullptr, "t", token128.c_str(), 0, 0, 3,
                               nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr),
              -1);
}

TEST(P2pMwDescHeaders, QueryToHeaderLines) {
    // Known keys (any case) become X- headers, other keys a bare line; a pair without '=' ends.
    p2p_mw_desc desc = makeDesc(3, "appType=a%20b&x=1");
    EXPECT_EQ(desc.extraHeaders, "X-AppType: a b\r\n1\r\n");
    // The new text replaces the earlier lines instead of adding to them. "LOCALE" matches without
    // regard to case, the plus in "m+1" decodes to a blank, and "broken" has no '=', so reading
    // stops there and appVer is never reached. The call still succeeds with the two lines it had.
    ASSERT_EQ(p2p_mw_desc_set_headers(&desc, "LOCALE=en&model=m+1&broken&appVer=9"), 0);
    EXPECT_EQ(desc.extraHeaders, "X-Locale: en\r\nX-Model: m 1\r\n");
    // A decoded value of 256 bytes, or a block of 2048, does not fit: refused, never cut.
    EXPECT_EQ(p2p_mw_desc_set_headers(&desc, ("x=" + std::string(256, 'v')).c_str()), -1);
    // 255 bytes plus a terminating zero still fit in 256. The refusal just before does not keep
    // the descriptor from taking new headers.
    EXPECT_EQ(p2p_mw_desc_set_headers(&desc, ("x=" + std::string(255, 'v')).c_str()), 0);
    std::string many;
    // Each value is below the limit for one value, so only the block can be too long: an unknown
    // key gives 250 bytes and a line end, 252 in all, and nine of them make 2268. Eight would make
    // 2016.
    for (int i = 0; i < 9; ++i) {
        many += (i ? "&" : "") + std::string("x=") + std::string(250, 'v');
    }
    EXPECT_EQ(p2p_mw_desc_set_headers(&desc, many.c_str()), -1);
    // A refused block leaves the headers empty; the 255-byte line set before it does not survive.
    EXPECT_EQ(desc.extraHeaders, "");
    p2p_mw_desc refused;
    // The same query makes init fail as a whole, so no descriptor comes up with its headers
    // silently missing.
    EXPECT_EQ(p2p_mw_desc_init(&refused, "u", nullptr, nullptr, "t", nullptr, 0, 0, 3, nullptr,
                               nullptr, nullptr, nullptr, nullptr, 0, many.c_str()),
              -1);
}

struct ConnectRow {
    const char* name;
    int relayVersion;
    std::string json;
    int result;
};

TEST(P2pMwParseConnect, ValidationByVersion) {
    // Which connect texts each relay version accepts.
    const std::string v2Keys = R"("file_id":"f","audio_mode":1)";
    const std::vector<ConnectRow> rows = {
        {"version 3, minimal", 3, connectJson(""), 0},
        {"no control_host_p2p (relay too)", 3, R"({"device_id":"42","port":80,"control_host":"c"})",
         -1},
        {"no control_host", 1, R"({"device_id":"42","port":80,"control_host_p2p":"c"})", -1},
        {"no port", 3, std::string("{\"device_id\":\"42\",") + kHosts + "}", -1},
        {"version 2 without file_id", 2, connectJson(R"("audio_mode":1)"), -1},
        {"version 2 without audio_mode", 2, connectJson(R"("file_id":"f")"), -1},
        {"version 2 complete", 2, connectJson(v2Keys), 0},
        {"version 2, client_id not a number", 2, connectJson(v2Keys + R"(,"client_id":"1")"), -1},
        {"version 3 without file_id or audio_mode", 3, connectJson(""), 0},
        {"version 1, device_id a number", 1,
         std::string("{\"device_id\":42,\"port\":80,") + kHosts + "}", -1},
        {"version 4, device_id a number", 4,
         std::string("{\"device_id\":42,\"port\":80,") + kHosts + "}", 0},
        {"host of a bare scheme", 3,
         R"({"device_id":"1","port":1,"control_host":"https://","control_host_p2p":"p"})", -1},
        {"devinfo form", 3, "devinfo:u%p@1@h", -1},
        {"not JSON", 3, "{", -1},
    };
    for (const ConnectRow& row : rows) {
        // A new descriptor per row, so values from an accepted text cannot help a later one that
        // should fail.
        p2p_mw_desc desc = makeDesc(row.relayVersion);
        EXPECT_EQ(p2p_mw_parse_connect(&desc, row.json.c_str()), row.result) << row.name;
        p2p_mw_desc_release(&desc);
    }
}

TEST(P2pMwParseConnect, StoredValues) {
    // Hosts lose their scheme; credentials need both texts; parent id needs a number above 0.
    p2p_mw_desc desc = makeDesc(3);
    ASSERT_EQ(p2p_mw_parse_connect(
                  &desc, connectJson(R"("username":"admin","password":"pw","parent_id":"0",
                      "channel_id":5,"punch_timeout":900,"channels":"1,2","scale":"",
                      "start_time":100,"end_time":200)")
                             .c_str()),
              0);
    EXPECT_EQ(desc.controlHost, "ctl.example");
    EXPECT_EQ(desc.controlHostP2p, "p2p.example");
    EXPECT_EQ(desc.deviceUser, "admin");
    EXPECT_EQ(desc.devicePassword, "pw");
    // The text sent was "0", which is a number but not above 0, so nothing is stored. The second
    // parse sends "7" and keeps it as text.
    EXPECT_EQ(desc.parentId, "");
    EXPECT_EQ(desc.channelId, 5);
    EXPECT_EQ(desc.punchTimeout, 900);
    EXPECT_EQ(desc.channels, "1,2");
    EXPECT_EQ(desc.startTime, 100);
    EXPECT_EQ(desc.endTime, 200);
    // Drops what came from the connect text and keeps what init stored: the password and host are
    // empty afterwards, the account token is not. The descriptor can then be parsed into again
    // without another init.
    p2p_mw_desc_release_parsed(&desc);
    EXPECT_EQ(desc.devicePassword, "");
    EXPECT_EQ(desc.controlHost, "");
    EXPECT_EQ(desc.accountToken, "ACCOUNT");

    ASSERT_EQ(p2p_mw_parse_connect(&desc, connectJson(R"("username":"admin","password":"",
        "parent_id":"7")")
                                              .c_str()),
              0);
    // The user name was sent, but with an empty password neither is kept.
    EXPECT_EQ(desc.deviceUser, "");
    EXPECT_EQ(desc.parentId, "7");
    // The second text has no channel_id or punch_timeout, so both are -1 again; the 5 and 900 of
    // the first parse must not carry over.
    EXPECT_EQ(desc.channelId, -1);
    EXPECT_EQ(desc.punchTimeout, -1);
}

TEST(P2pMwParseConnect, ShareListAndTokenRule) {
    // Thirty share entries keep 21; the token rule picks trustee, then share, then account.
    std::string list = "[";
    // Ids run from s0 to s29. With 21 entries kept the last is s20, so s20 must be found and s21
    // must not. The searches include the quotes, so an id matches only as a whole.
    for (int i = 0; i < 30; ++i) {
        list += (i ? "," : "") + std::string(R"({"shareId":"s)") + std::to_string(i) + "\"}";
    }
    list += "]";
    p2p_mw_desc desc = makeDesc(3);
    ASSERT_EQ(p2p_mw_parse_connect(&desc, connectJson(R"("is_share":1,"share_list":)" + list +
                                                      R"(,"share_info":{"a":1})")
                                              .c_str()),
              0);
    EXPECT_NE(desc.shareList.find("\"s20\""), std::string::npos);
    EXPECT_EQ(desc.shareList.find("\"s21\""), std::string::npos);
    EXPECT_EQ(desc.shareList.front(), '[');
    EXPECT_EQ(desc.shareInfo, R"({"a":1})");
    // The share id is taken from the first entry of the list, and the share token is built from it
    // and the account token.
    EXPECT_EQ(desc.shareId, "s0");
    EXPECT_EQ(desc.shareToken, "ACCOUNT;tokenType=sharerAppToken;shareId=s0");

    // With neither flag set, or with a share list whose entry has no shareId, the plain account
    // token is used. When is_entrust and is_share are both set, the trustee token wins even though
    // a usable share id is there.
    struct {
        const char* extra;
        const char* token;
    } rows[] = {
        {R"("is_share":0,"is_entrust":0)", "ACCOUNT"},
        {R"("is_share":1,"share_list":[{"other":1}])", "ACCOUNT"},
        {R"("is_share":1,"share_list":[{"shareId":"z"}])",
         "ACCOUNT;tokenType=sharerAppToken;shareId=z"},
        {R"("is_share":1,"is_entrust":1,"share_list":[{"shareId":"z"}])",
         "ACCOUNT;tokenType=trusteeAppToken"},
    };
    for (const auto& row : rows) {
        p2p_mw_desc d = makeDesc(3);
        ASSERT_EQ(p2p_mw_parse_connect(&d, connectJson(row.extra).c_str()), 0) << row.extra;
        EXPECT_EQ(p2p_mw_desc_token(d), row.token) << row.extra;
    }
    // A share id that makes the share token 128 bytes or longer is refused, never cut.
    p2p_mw_desc longShare = makeDesc(3);
    // The fixed part, "ACCOUNT;tokenType=sharerAppToken;shareId=", is 41 characters, so an id of
    // 100 makes 141. With this account token the longest id that stays below 128 is 86.
    EXPECT_EQ(
        p2p_mw_parse_connect(&longShare, connectJson(R"("is_share":1,"share_list":[{"shareId":")" +
                                                     std::string(100, 'q') + "\"}]")
                                             .c_str()),
        -1);
    // So is a share info that prints to 4096 bytes or more.
    p2p_mw_desc longInfo = makeDesc(3);
    // The 4100 letters alone exceed the limit of 4096, and the whole parse fails, not just this
    // key.
    EXPECT_EQ(
        p2p_mw_parse_connect(
            &longInfo,
            connectJson(R"("is_share":1,"share_info":")" + std::string(4100, 'i') + "\"").c_str()),
        -1);
}

TEST(RelayParseStatus, Table) {
    // Status lines and "<h1>" headings; the minor code is the tenths of the heading.
    const struct {
        // A status that is not a number from 100 up to below 600 gives 1000, while text without a
        // blank gives -1 because there is nowhere to read a status from. "404.1" in the heading
        // yields minor 1. The inf, nan and 1e999 rows are texts a floating-point reader may
        // accept: nan compares false with both bounds, so a check that only rejects values below
        // or above them would let it through.
        const char* text;
        int status;
        int minor;
    } rows[] = {
        {"HTTP/1.1 200 OK\r\n", 200, 0},
        {"HTTP/1.1 404 Not Found\r\n\r\n<html><h1>404.1 Not Found</h1>", 404, 1},
        {"HTTP/1.1 abc\r\n", 1000, 0},
        {"HTTP/1.1 99 Low\r\n", 1000, 0},
        {"HTTP/1.1 600 High\r\n", 1000, 0},
        {"HTTP/1.1    302 Moved\r\n", 302, 0},
        {"HTTP/1.1 inf\r\n", 1000, 0},
        {"HTTP/1.1 nan\r\n", 1000, 0},
        {"HTTP/1.1 1e999\r\n", 1000, 0},
        {"NoSpace", -1, 0},
    };
    for (const auto& row : rows) {
        // Preset to a value no row expects, so a reader that succeeds without writing the minor
        // code is caught. After -1 the minor code is not looked at.
        int minor = -7;
        EXPECT_EQ(relay_parse_status(&minor, row.text), row.status) << row.text;
        if (row.status != -1) {
            EXPECT_EQ(minor, row.minor) << row.text;
        }
    }
    EXPECT_EQ(relay_parse_status(nullptr, nullptr), -1);
    // The minor code is optional; a null pointer for it does not change the status returned.
    EXPECT_EQ(relay_parse_status(nullptr, "HTTP/1.1 200 OK"), 200);
    // A "<h1>" number of 64 characters is refused.
    EXPECT_EQ(relay_parse_status(nullptr, ("H 200 <h1>" + std::string(64, '4') + " x").c_str()),
              -1);
}

TEST(RelayHeaderValue, Table) {
    // The value runs from after the colon's blanks to the next "\r\n".
    const struct {
        // A value counts only if a line end closes it: "host" at the end of the text gives null,
        // while blanks followed by a line end give an empty string. Callers must keep these two
        // apart. The name is matched with its case, so "x-relay" is not found.
        const char* text;
        const char* name;
        const char* value;  // null: none
    } rows[] = {
        {"HTTP/1.1 200 OK\r\nX-Relay:  host:1\r\n\r\n", "X-Relay", "host:1"},
        {"HTTP/1.1 200 OK\r\nX-Relay: host", "X-Relay", nullptr},
        {"HTTP/1.1 200 OK\r\nX-Relay:   ", "X-Relay", nullptr},
        {"HTTP/1.1 200 OK\r\nX-Other: 1\r\n", "X-Relay", nullptr},
        {"HTTP/1.1 200 OK\r\nx-relay: 1\r\n", "X-Relay", nullptr},
        {"HTTP/1.1 200 OK\r\nX-Relay: \r\n", "X-Relay", ""},
    };
    for (const auto& row : rows) {
        char* value = relay_header_value(row.text, row.name);
        if (row.value == nullptr) {
            EXPECT_EQ(value, nullptr) << row.text;
        } else {
            ASSERT_NE(value, nullptr) << row.text;
            EXPECT_STREQ(value, row.value);
        }
        // The returned text belongs to the caller and is released with free. Rows without a value
        // pass null, for which free does nothing.
        std::free(value);
    }
}

// Filled by onResolved. The family stays -1 if a callback came without an address, which sets that
// apart from no callback at all, where calls is 0. Req is kept here so that the callback can
// release the request it belongs to.
struct ResolveResult {
    int calls = 0;
    int family = -1;
    std::thread::id thread;
    uint16_t port = 0;
    p2p_mw_resolve_req* req = nullptr;
};

// Copies the fields it needs out of the entry during the call. The cast to sockaddr_in fits
// because the tests look up a numeric IPv4 address; the port in it is in network order, hence
// ntohs.
void onResolved(const struct addrinfo* entry, void* owner) {
    auto* result = static_cast<ResolveResult*>(owner);
    ++result->calls;
    result->thread = std::this_thread::get_id();
    if (entry != nullptr) {
        result->family = entry->ai_family;
        result->port = ntohs(reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_port);
    }
    // The owner gives up its request from inside the callback, then clears the pointer so that it
    // cannot be released twice.
    p2p_mw_resolve_release(result->req);
    result->req = nullptr;
}

// Waits at most 200 times 10 ms, about 2 seconds, and returns even if workers remain, so callers
// check the count again afterwards. The loop is not run here; the count has to fall by the
// workers' own doing.
void waitForWorkers() {
    for (int i = 0; i < 200 && p2p_mw_resolve_outstanding() != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

TEST(P2pMwResolve, CallbackOnLoopThread) {
    // The answer comes on the thread that runs the loop, with the address and the port.
    struct event_base* base = event_base_new();
    ResolveResult result;
    // The callback reads result.req, so it must be stored before the answer is delivered. That
    // holds because delivery happens in event_base_loop, which this same thread starts only
    // further down.
    result.req = p2p_mw_resolve_async(base, "127.0.0.1", "8443", 7, onResolved, &result);
    ASSERT_NE(result.req, nullptr);
    // One pass may handle an event other than the answer, so the loop is run until the callback
    // has been counted, with 100 passes as the bound.
    for (int i = 0; i < 100 && result.calls == 0; ++i) {
        event_base_loop(base, EVLOOP_ONCE);
    }
    EXPECT_EQ(result.calls, 1);
    EXPECT_EQ(result.thread, std::this_thread::get_id());
    EXPECT_EQ(result.family, AF_INET);
    EXPECT_EQ(result.port, 8443);
    waitForWorkers();
    EXPECT_EQ(p2p_mw_resolve_outstanding(), 0);
    // Arguments that make no request.
    EXPECT_EQ(p2p_mw_resolve_async(nullptr, "h", nullptr, 7, onResolved, nullptr), nullptr);
    // A null host gives no request, and neither does a fourth argument of 0 or a null callback in
    // the calls below. With no request there is nothing to release.
    EXPECT_EQ(p2p_mw_resolve_async(base, nullptr, nullptr, 7, onResolved, nullptr), nullptr);
    EXPECT_EQ(p2p_mw_resolve_async(base, "h", nullptr, 0, onResolved, nullptr), nullptr);
    EXPECT_EQ(p2p_mw_resolve_async(base, "h", nullptr, 7, nullptr, nullptr), nullptr);
    event_base_free(base);
}

TEST(P2pMwResolve, ReleasedBeforeTheWorkerReturns) {
    // An owner that lets go first gets no callback; the worker frees the request.
    struct event_base* base = event_base_new();
    ResolveResult result;
    // Twenty requests in a row let the release fall at different points of a worker's run,
    // including after a quick lookup has already finished.
    for (int i = 0; i < 20; ++i) {
        p2p_mw_resolve_req* req =
            p2p_mw_resolve_async(base, "127.0.0.1", nullptr, 7, onResolved, &result);
        ASSERT_NE(req, nullptr);
        // The loop has not run since the request was made, so no answer can have been delivered
        // yet, even if the worker is done. From here on the test must not touch req.
        p2p_mw_resolve_release(req);
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    // Running the loop gives a wrongly delivered answer the chance to arrive and be counted. The
    // non-blocking mode matters: no event is expected, and a pass that waited for one could
    // outlast the 300 ms.
    while (std::chrono::steady_clock::now() < until) {
        event_base_loop(base, EVLOOP_NONBLOCK);
    }
    EXPECT_EQ(result.calls, 0);
    waitForWorkers();
    EXPECT_EQ(p2p_mw_resolve_outstanding(), 0);
    // The base is freed last, after the outstanding count has been checked, because the requests
    // were made on it.
    event_base_free(base);
}

}  // namespace
