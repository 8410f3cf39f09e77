/*
 * Checks the relay's request builder, answer parser and path builders as plain text functions,
 * with no connection involved. Each test starts from makeDesc(), changes the fields it is about,
 * and goes through build() or parse(), which turn the C buffers and return codes into strings and
 * a small result. Most expectations sit in tables that show how protocol version, request kind and
 * mode change the text. The builder tests reset the configuration first, so that they do not
 * depend on what ran before them.
 */
#include "net/relay/relay_service.h"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <string>

#include "net/p2p/p2p_mw_config.h"
#include "net/relay/p2p_mw_desc.h"

namespace {

// The two tokens and the two hosts have different values, so an expected text shows which one was
// used: ACCOUNT appears in the query or the Cookie, STREAM in a body.
p2p_mw_desc makeDesc(int relayVersion) {
    p2p_mw_desc desc;
    desc.userName = "user";
    desc.accountToken = "ACCOUNT";
    desc.streamToken = "STREAM";
    desc.clientUuid = "uuid-1";
    desc.relayVersion = relayVersion;
    desc.deviceId = "9007199254740993";  // beyond a double's exact integers
    desc.controlHost = "ctl.example";
    desc.controlHostP2p = "https://p2p.example";
    desc.channelId = 2;
    return desc;
}

// Maps a negative result to a marker that no real request equals. The string is built from the
// returned length, not from a terminator.
std::string build(const p2p_mw_desc& desc, int kind, const char* argument,
                  const char* extra = nullptr) {
    char out[4096];
    const int n = relay_build_request(&desc, kind, argument, out, sizeof(out), extra);
    return n < 0 ? std::string("<refused>") : std::string(out, static_cast<size_t>(n));
}

// Returns what follows the first blank line, or an empty string if there is none, as with the
// refusal marker.
std::string bodyOf(const std::string& request) {
    const size_t blank = request.find("\r\n\r\n");
    return blank == std::string::npos ? "" : request.substr(blank + 4);
}

// Compares JSON texts member by member, order included (the bodies are printed in order).
void expectJson(const std::string& actual, const std::string& expected) {
    cJSON* a = cJSON_Parse(actual.c_str());
    cJSON* e = cJSON_Parse(expected.c_str());
    // ASSERT returns from this helper only; the calling test goes on after the failure.
    ASSERT_NE(a, nullptr) << actual;
    ASSERT_NE(e, nullptr) << expected;
    // Both texts are reprinted without white space, so the layout of the literals does not matter
    // while member order and values still do.
    char* at = cJSON_PrintUnformatted(a);
    char* et = cJSON_PrintUnformatted(e);
    EXPECT_STREQ(at, et);
    cJSON_free(at);
    cJSON_free(et);
    cJSON_Delete(a);
    cJSON_Delete(e);
}

TEST(RelayBuildRequest, StunRequestByteForByte) {
    p2p_mw_reset_config();
    const p2p_mw_desc desc = makeDesc(2);
    const std::string body = R"({"params":{"type":"stun"},"method":"requestUrl"})";
    // For this kind the account token travels in the query, and Host is controlHost rather than
    // the P2P host.
    EXPECT_EQ(build(desc, kRelayRequestStun, nullptr),
              "POST /ipcservice?token=ACCOUNT HTTP/1.1\r\n"
              "Host: ctl.example\r\n"
              "Content-Type: application/json; charset=UTF-8\r\n"
              "Content-Length: " +
                  std::to_string(body.size()) +
                  "\r\n"
                  "Connection: keep-alive\r\n"
                  "User-Agent: relayc/1.0.0\r\n\r\n" +
                  body);
}

TEST(RelayBuildRequest, StreamUrlRequestsNeedVersionThreeOrFour) {
    p2p_mw_reset_config();
    // The older versions refuse both kinds even though the arguments are the ones accepted further
    // down.
    for (int version : {1, 2}) {
        const p2p_mw_desc desc = makeDesc(version);
        EXPECT_EQ(build(desc, kRelayRequestStreamUrl, "/vurn/relayPreview/v1/getPreviewUrl;2"),
                  "<refused>");
        EXPECT_EQ(build(desc, kRelayRequestUrlAgain, "sid-1"), "<refused>");
    }
    // The argument is a path, a semicolon and a number. The number becomes "resolution", as 2 does
    // in the first row, and 0 leaves that member out, as in the second.
    const struct {
        const char* argument;
        const char* body;
    } rows[] = {
        {"/vurn/relayPreview/v1/getPreviewUrl;2",
         R"({"devInfoId":9007199254740993,"token":"STREAM","clientUUID":"uuid-1",)"
         R"("clientType":"relayc/1.0.0","resolution":2})"},
        {"/vurn/relayPlayback/v1/getPlaybackUrl;0",
         R"({"devInfoId":9007199254740993,"token":"STREAM","clientUUID":"uuid-1",)"
         R"("clientType":"relayc/1.0.0"})"},
    };
    for (int version : {3, 4}) {
        const p2p_mw_desc desc = makeDesc(version);
        for (const auto& row : rows) {
            const std::string request = build(desc, kRelayRequestStreamUrl, row.argument);
            const std::string path =
                std::string(row.argument).substr(0, std::string(row.argument).find(';'));
            const std::string body = bodyOf(request);
            EXPECT_EQ(request.substr(0, request.find("\r\n\r\n") + 4),
                      "POST " + path +
                          " HTTP/1.1\r\n"
                          "Host: p2p.example\r\n"
                          "Content-Type: application/json; charset=UTF-8\r\n"
                          "Content-Length: " +
                          std::to_string(body.size()) +
                          "\r\n"
                          "Connection: keep-alive\r\n"
                          "Cookie: ACCOUNT\r\n"
                          "User-Agent: relayc/1.0.0\r\n\r\n");
            // Compared as raw text, so the digits of the device id count. It is 2^53 + 1; printed
            // through a double it would end in 992 instead of 993.
            EXPECT_EQ(body, row.body);
        }
        // Here the argument is the session id, and the path is fixed instead of being passed in.
        const std::string again = build(desc, kRelayRequestUrlAgain, "sid-1");
        EXPECT_EQ(again.substr(0, again.find("\r\n")), "POST /vurn/relay/v1/getUrlAgain HTTP/1.1");
        EXPECT_EQ(bodyOf(again), R"({"sessionId":"sid-1"})");
    }
}

TEST(RelayBuildRequest, PassthroughBodiesOfBothGenerations) {
    p2p_mw_reset_config();
    p2p_mw_desc desc = makeDesc(2);
    desc.deviceId = "33";
    desc.parentId = "17";
    // Public address and port, private address and port, then the NAT type. The fifth word may be
    // left out, as the later versions' check does.
    const std::string words = "203.0.113.5 5000 192.168.1.2 6000 3";
    const char* stun = "stun://s.example:3478";

    // Versions 1 and 2: "params" envelope, the channel's own id, the passthrough by flags.
    const std::string oldP2p = build(desc, kRelayRequestP2p, words.c_str(), stun);
    EXPECT_EQ(oldP2p.substr(0, oldP2p.find("\r\n")),
              "POST /vurn/devConfig/v1/passthrough HTTP/1.1");
    // The 2 skips the line break after the request line, so this pins Cookie as the first header.
    EXPECT_EQ(oldP2p.substr(oldP2p.find("\r\n") + 2, 15), "Cookie: ACCOUNT");
    // The numeric words become JSON numbers, and the STUN address is percent-encoded with
    // lower-case digits: ":" becomes %3a and "/" becomes %2f.
    expectJson(bodyOf(oldP2p),
               R"({"params":{"requestData":{"p2p":{"requestP2P":{"version":"1.0",)"
               R"("appImpVersion":4,"pubIP":"203.0.113.5","pubPort":5000,"priIP":"192.168.1.2",)"
               R"("priPort":6000,"natType":3,"stunUrl":"stun%3a%2f%2fs.example%3a3478"}},)"
               R"("method":"do"},"deviceId":"33"},"method":"passthrough"})");
    // The share flag changes the method name and adds the list to the params. The argument "a b"
    // also shows that the sid is encoded, to "a%20b".
    desc.shareFlag = 1;
    desc.shareInfo = R"({"share_id":"s1"})";
    desc.shareList = R"([{"share_id":"s1","seq_num":2}])";
    expectJson(bodyOf(build(desc, kRelayRequestP2pReady, "a b")),
               R"({"params":{"requestData":{"p2p":{"isP2PReady":{"sid":"a%20b"}},"method":"do"},)"
               R"("deviceId":"33","shareList":[{"share_id":"s1","seq_num":2}]},)"
               R"("method":"passthroughForShare"})");
    // The share flag is still set here, so this shows that the entrust flag wins when both are on.
    desc.entrustFlag = 1;
    EXPECT_NE(bodyOf(build(desc, kRelayRequestP2pReady, "x")).find("\"passthrough4Trustee\""),
              std::string::npos);
    // Both flags are cleared so that the bodies below are those of a plain device.
    desc.entrustFlag = 0;
    desc.shareFlag = 0;

    // Versions 3 and 4: "param" envelope, snake case, the recorder's id, no outer method.
    for (int version : {3, 4}) {
        desc.relayVersion = version;
        // Only four words are passed, so nat_type is 0. The inner version text is 1.1 for relay
        // version 3 and 2.0 for 4, and devId is the parent's 17, not the device's 33.
        expectJson(
            bodyOf(build(desc, kRelayRequestP2p, "203.0.113.5 5000 192.168.1.2 6000", stun)),
            std::string(R"({"param":{"p2p":{"request_p2p":{"version":")") +
                (version == 3 ? "1.1" : "2.0") +
                R"(","app_imp_version":4,"pub_ip":"203.0.113.5","pub_port":5000,)"
                R"("pri_ip":"192.168.1.2","pri_port":6000,"nat_type":0,)"
                R"("stun_url":"stun%3a%2f%2fs.example%3a3478"}},"method":"do"},"devId":"17"})");
        expectJson(
            bodyOf(build(desc, kRelayRequestP2pReady, "sid-9")),
            R"({"param":{"p2p":{"is_p2p_ready":{"sid":"sid-9"}},"method":"do"},"devId":"17"})");
    }
    // A parent id of "0" counts as no parent, so devId falls back to the device's own id. The
    // description still has version 4 from the loop.
    desc.parentId = "0";
    EXPECT_NE(bodyOf(build(desc, kRelayRequestP2pReady, "s")).find(R"("devId":"33")"),
              std::string::npos);
}

TEST(RelayBuildRequest, Refusals) {
    p2p_mw_reset_config();
    const p2p_mw_desc desc = makeDesc(3);
    char out[64];
    // A null description, a null buffer and a zero size each return -1.
    EXPECT_EQ(relay_build_request(nullptr, 1, nullptr, out, sizeof(out), nullptr), -1);
    EXPECT_EQ(relay_build_request(&desc, 1, nullptr, nullptr, 10, nullptr), -1);
    EXPECT_EQ(relay_build_request(&desc, 1, nullptr, out, 0, nullptr), -1);
    for (int kind : {0, 2, 5, 11, 15}) {
        EXPECT_EQ(build(desc, kind, "x"), "<refused>") << kind;
    }
    // Too small for the request.
    EXPECT_EQ(relay_build_request(&desc, 1, nullptr, out, sizeof(out), nullptr), -1);
    // Fewer than four words, or a word over its limit.
    EXPECT_EQ(build(desc, kRelayRequestP2p, "1.2.3.4 5 6.7.8.9", "s"), "<refused>");
    // Four words are present this time, but the port has eight characters and is over its limit.
    EXPECT_EQ(build(desc, kRelayRequestP2p, "1.2.3.4 12345678 6.7.8.9 1", "s"), "<refused>");
    // An encoded text of 512 bytes or more.
    EXPECT_EQ(build(desc, kRelayRequestP2pReady, std::string(171, '/').c_str()), "<refused>");
    // Each slash is encoded as three characters: 170 of them make 510 and fit, while 171 make 513
    // and are refused.
    EXPECT_NE(build(desc, kRelayRequestP2pReady, std::string(170, '/').c_str()), "<refused>");
}

// Makes a whole answer whose Content-Length matches the body; the reason phrase is a bare X, as
// the rows depend on the status number alone.
std::string answer(int status, const std::string& body) {
    return "HTTP/1.1 " + std::to_string(status) +
           " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The outcome of one parse. The text is filled only when length is not negative, so a refusal has
// an empty text.
struct Parsed {
    int length;
    std::string text;
    int error;
    int version;
};

Parsed parse(const p2p_mw_desc& desc, int kind, const std::string& response) {
    char out[512];
    // The error and version start at 12345, a value the answers do not use, so a test can tell
    // that the parser left them untouched.
    Parsed p{0, "", 12345, 12345};
    p.length = relay_parse_response(&desc, kind, response.data(), static_cast<int>(response.size()),
                                    out, sizeof(out), &p.error, &p.version);
    if (p.length >= 0) {
        p.text.assign(out, static_cast<size_t>(p.length));
    }
    return p;
}

TEST(RelayParseResponse, StunAndStreamUrlAnswers) {
    const p2p_mw_desc desc = makeDesc(3);
    const struct {
        int kind;
        std::string response;
        int length;  // -1 refused
        const char* text;
        // A row that expects 12345 is refused before any error code is stored: status 500, a
        // missing blank line, a cut head, or a code given as a string.
        int error;
    } rows[] = {
        {1, answer(200, R"({"error_code":0,"result":{"url":"http://h:5000"}})"), 6, "h:5000", 0},
        {1, answer(200, R"({"error_code":0,"result":{"url":"h"}})"), 6, "h:3478", 0},
        {1, answer(200, R"({"error_code":0,"result":{"ip":"10.0.0.1","url":"x:1"}})"), 13,
         "10.0.0.1:3478", 0},
        {1, answer(200, R"({"error_code":3,"result":{"ip":"h"}})"), -1, "", 3},
        {8, answer(200, R"({"error_code":0,"result":{"cookie":"C=1","url":"https://r/p"}})"), 15,
         "C=1 https://r/p", 0},
        {9, answer(200, R"({"error_code":-80703,"result":{"sessionId":"s-7"}})"), 3, "s-7", -80703},
        {8, answer(200, R"({"error_code":-80703,"result":{}})"), -1, "", -80703},
        {8, answer(200, R"({"error_code":-5,"result":{"cookie":"c","url":"u"}})"), -1, "", -5},
        {8, answer(500, R"({"error_code":0,"result":{"cookie":"c","url":"u"}})"), -1, "", 12345},
        {8, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n{}", -1, "", 12345},
        {8, answer(200, R"({"error_code":"0"})"), -1, "", 12345},
        {8, "HTTP/1.1 200", -1, "", 12345},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.response);
        const Parsed p = parse(desc, row.kind, row.response);
        EXPECT_EQ(p.length, row.length);
        EXPECT_EQ(p.text, row.text);
        EXPECT_EQ(p.error, row.error);
    }
    // Numbers outside int32 count as absent (a fuzzing finding: a huge port overflowed).
    const p2p_mw_desc snake = makeDesc(4);
    // The answer says ready, but its port does not fit, so it is treated like one without a port
    // and refused.
    EXPECT_EQ(parse(snake, kRelayRequestP2p,
                    answer(200, R"({"error_code":0,"result":{"responseData":{"error_code":0,)"
                                R"("result":{"sid":"s1","is_ready":1,"pub_ip":"a",)"
                                R"("pub_port":50999999999999999999999999900,"pri_ip":"b",)"
                                R"("pri_port":6000}}}})"))
                  .length,
              -1);
    // An error code out of range is not read as success: the answer is refused although it has an
    // "ip".
    EXPECT_EQ(parse(desc, 1, answer(200, R"({"error_code":1e300,"result":{"ip":"h"}})")).length,
              -1);
    // "HTTP/1.0 200" is taken too.
    const std::string old = "HTTP/1.0 200 OK\r\n\r\n{\"error_code\":0,\"result\":{\"ip\":\"a:1\"}}";
    // This answer has no Content-Length, and the address already holds a port, so 3478 is not
    // added.
    EXPECT_EQ(parse(desc, 1, old).text, "a:1");
}

TEST(RelayParseResponse, PassthroughAnswersOfBothGenerations) {
    const struct {
        int version;
        // Left without its closing brace so that the checks can append members, such as the NAT
        // type, before closing it.
        const char* ready;
        // A complete object. The version 4 form has no is_ready at all, and a missing flag reads
        // as not ready.
        const char* notReady;
    } generations[] = {
        {2,
         R"({"devImpVersion":5,"sid":"s%201","isReady":1,"pubIP":"203.0.113.5","pubPort":5000,)"
         R"("priIP":"192.168.1.2","priPort":6000)",
         R"({"sid":"s1","isReady":0})"},
        {4,
         R"({"dev_imp_version":5,"sid":"s%201","is_ready":1,"pub_ip":"203.0.113.5",)"
         R"("pub_port":5000,"pri_ip":"192.168.1.2","pri_port":6000)",
         R"({"sid":"s1"})"},
    };
    for (const auto& g : generations) {
        SCOPED_TRACE(g.version);
        const p2p_mw_desc desc = makeDesc(g.version);
        // Puts the device's object inside two layers, the outer result and responseData, each with
        // an error code of its own.
        auto wrap = [](const std::string& device) {
            return answer(200, R"({"error_code":0,"result":{"responseData":{"error_code":0,)"
                               R"("result":)" +
                                   device + "}}}");
        };
        const std::string natKey = g.version >= 3 ? "nat_type" : "natType";
        Parsed p = parse(desc, kRelayRequestP2p, wrap(std::string(g.ready) + "}"));
        // The text is the ready flag and the sid between slashes, then addresses and ports on
        // lines of their own. The sid "s%201" comes out decoded as "s 1".
        EXPECT_EQ(p.text, "1/s 1/\n203.0.113.5\n5000\n192.168.1.2\n6000");
        EXPECT_EQ(p.version, 5);
        p = parse(desc, kRelayRequestP2pReady,
                  wrap(std::string(g.ready) + ",\"" + natKey + "\":3}"));
        // With a NAT type in the answer, it follows as the last line.
        EXPECT_EQ(p.text, "1/s 1/\n203.0.113.5\n5000\n192.168.1.2\n6000\n3");
        // The same not-ready answer is read differently by kind: the ready query gives "wait",
        // while the first request gives flag 0 and the sid with no addresses.
        EXPECT_EQ(parse(desc, kRelayRequestP2pReady, wrap(g.notReady)).text, "wait");
        EXPECT_EQ(parse(desc, kRelayRequestP2p, wrap(g.notReady)).text, "0/s1/");
        // An empty sid, a missing port, the device's refusal.
        const std::string emptySid =
            std::string(g.ready).replace(std::string(g.ready).find("s%201"), 5, "");
        // Removing the five characters of the sid leaves an empty string, and the parser puts a
        // fixed text in its place, so the field between the slashes is never blank here.
        EXPECT_EQ(parse(desc, kRelayRequestP2p, wrap(emptySid + "}")).text,
                  "1/no-sid-because-cloud-server-not-provided/\n203.0.113.5\n5000\n"
                  "192.168.1.2\n6000");
        const std::string noPort = g.version >= 3 ? R"({"sid":"s","is_ready":1,"pub_ip":"a",)"
                                                    R"("pri_ip":"b","pri_port":1})"
                                                  : R"({"sid":"s","isReady":1,"pubIP":"a",)"
                                                    R"("priIP":"b","priPort":1})";
        // A ready answer must hold the public port; without it the parser refuses instead of
        // returning a shorter text.
        EXPECT_EQ(parse(desc, kRelayRequestP2p, wrap(noPort)).length, -1);
        p = parse(desc, kRelayRequestP2p,
                  answer(200, R"({"error_code":0,"result":{"responseData":{"error_code":-7}}})"));
        EXPECT_EQ(p.length, -1);
        // The outer code is 0, so -7 can only come from responseData: a device's refusal is
        // reported as the error.
        EXPECT_EQ(p.error, -7);
        // A share that failed its check.
        p = parse(desc, kRelayRequestP2p,
                  answer(200, R"({"error_code":0,"result":{"shareIdCheckResult":[)"
                              R"({"error_code":-80501}]}})"));
        EXPECT_EQ(p.length, -1);
        // Again the outer code is 0; the error comes from the entry in the share check's array.
        EXPECT_EQ(p.error, -80501);
    }
}

TEST(RelayPaths, StreamUrlPathByStreamAndMode) {
    // For stream type 0 the number after the semicolon follows the mode: QVGA gives 1 even with HD
    // set, HD alone gives 2, and VGA with HD or no bit at all gives 0. The other stream types have
    // their own path and 0, whatever the mode.
    const struct {
        int streamType;
        uint32_t mode;
        const char* path;
    } rows[] = {
        {0, kRelayModeQvga | kRelayModeHd, "/vurn/relayPreview/v1/getPreviewUrl;1"},
        {0, kRelayModeHd, "/vurn/relayPreview/v1/getPreviewUrl;2"},
        {0, kRelayModeHd | kRelayModeVga, "/vurn/relayPreview/v1/getPreviewUrl;0"},
        {0, 0, "/vurn/relayPreview/v1/getPreviewUrl;0"},
        {1, kRelayModeQvga, "/vurn/relayPlayback/v1/getPlaybackUrl;0"},
        {2, kRelayModeHd, "/vurn/relayPreview/v1/getBidirectionStreamUrl;0"},
        {3, 0, "/vurn/relayPlayback/v1/getDownloadUrl;0"},
    };
    for (const auto& row : rows) {
        p2p_mw_desc desc = makeDesc(3);
        desc.streamType = row.streamType;
        char out[128];
        const int n = relay_stream_url_path(&desc, row.mode, out, sizeof(out));
        ASSERT_GT(n, 0);
        EXPECT_EQ(std::string(out, static_cast<size_t>(n)), row.path);
        // A buffer of ten bytes is too small for these paths, and the result is -1 rather than a
        // cut path.
        EXPECT_EQ(relay_stream_url_path(&desc, row.mode, out, 10), -1);
    }
}

TEST(RelayPaths, ServicePathByCase) {
    // Without a channel (-1) a live stream is named after its mode: audio, video or mixed; with
    // one it becomes nvr. When several quality bits are set, MP2 goes before AAC and VGA before
    // HD. Playback leaves out a missing channel, while talk and the version 3 download write
    // channel=0. A version 2 download has the same form as playback.
    const struct {
        const char* name;
        int version;
        int streamType;
        int channel;
        uint32_t mode;
        const char* path;
    } rows[] = {
        {"talk", 2, 2, -1, kRelayModeTalk, "&type=dtspk&playerid=P7&channel=0"},
        {"audio, no channel", 2, 0, -1, kRelayModeAudio | kRelayModeAac,
         "&type=audio&resolution=AAC"},
        {"audio MP2 first", 2, 0, -1, kRelayModeAudio | kRelayModeMp2 | kRelayModeAac,
         "&type=audio&resolution=MP2"},
        {"video, no channel", 2, 0, -1, kRelayModeVideo | kRelayModeVga | kRelayModeHd,
         "&type=video&resolution=VGA"},
        {"mixed, no channel", 2, 0, -1, kRelayModeMixed | kRelayModeHd,
         "&type=mixed&resolution=HD"},
        {"sdvod, no channel", 2, 1, -1, kRelayModePlayback, "&type=sdvod&playerid=P7"},
        {"playback", 2, 1, 3, kRelayModePlayback, "&type=sdvod&playerid=P7&channel=3"},
        {"download, version 2", 2, 3, 3, 0, "&type=sdvod&playerid=P7&channel=3"},
        {"recorder channel", 2, 0, 3, kRelayModeVideo | kRelayModeQvga,
         "&type=nvr&resolution=QVGA&channel=3"},
        {"download, version 3", 3, 3, -1, kRelayModePlayback,
         "&type=download&bidirectionid=P7&channel=0"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        p2p_mw_desc desc = makeDesc(row.version);
        // Replaces the long device id from makeDesc(), so that the common prefix below holds for
        // every row.
        desc.deviceId = "42";
        desc.streamType = row.streamType;
        desc.channelId = row.channel;
        char out[256];
        // The player id P7 is used only by some forms: talk and sdvod write it as playerid, the
        // version 3 download as bidirectionid.
        const int n = relay_service_path(&desc, row.mode, "P7", out, sizeof(out));
        ASSERT_GT(n, 0);
        EXPECT_EQ(std::string(out, static_cast<size_t>(n)),
                  std::string("/relayservice?deviceid=42") + row.path);
    }
}

}  // namespace
