// The intercom's reply parser on captured and hand-made replies: parts, notifications, the end
// tag and every bound on what the media server sends; the connect path and the first open's
// message 30.

#include "streamservice/zorvaplayerdataout.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "player/engine/kxplayermsg.h"

namespace {

// The three vectors run in parallel: entry i of each describes the i-th JSON part. When `ended`
// and `failed` are both false, the body ran out while the parser still wanted more.
struct Parsed {
    std::vector<std::string> json;
    std::vector<int> sessions;
    std::vector<bool> notifications;
    bool ended = false;
    bool failed = false;
    size_t left = 0;
};

// Feeds the reply in chunks of `chunk` bytes and steps the parser as far as it goes.
Parsed parse(const std::string& contentType, const std::string& body, size_t chunk) {
    Parsed out;
    ZorvaIntercomReplyParser parser;
    // A content type the parser refuses counts as a failed reply, and no byte of the body is fed.
    if (parser.Begin(contentType.c_str()) != 0) {
        out.failed = true;
        return out;
    }
    std::string buffered;
    size_t fed = 0;
    while (!out.ended && !out.failed) {
        size_t consumed = 0;
        // The first call passes an empty buffer, so the parser has to cope with zero bytes and ask
        // for more.
        const auto r = parser.Step(reinterpret_cast<const uint8_t*>(buffered.data()),
                                   buffered.size(), &consumed);
        // Consumed bytes are dropped whatever the result was, and before `Json()` is read. The
        // parser therefore can't rely on this buffer between steps or for the text it returns.
        buffered.erase(0, consumed);
        if (r == ZorvaIntercomReplyParser::kJsonPart) {
            out.json.push_back(parser.Json());
            out.sessions.push_back(parser.SessionId());
            out.notifications.push_back(parser.IsNotification());
        } else if (r == ZorvaIntercomReplyParser::kEnd) {
            out.ended = true;
        } else if (r == ZorvaIntercomReplyParser::kError) {
            out.failed = true;
        } else if (r == ZorvaIntercomReplyParser::kNeedMore) {
            // A truncated reply leaves the loop here with neither flag set, which keeps it
            // distinct from a reply that the parser rejected.
            if (fed >= body.size()) {
                break;
            }
            // `substr` shortens the last chunk by itself, but `fed` still grows by the full size.
            // A body of 20 bytes in chunks of 13 gives 13 and then 7 bytes and leaves `fed` at 26,
            // so it must be compared with `>=` or `<`, not for equality.
            buffered += body.substr(fed, chunk);
            fed += chunk;
        }
    }
    out.left = buffered.size() + (fed < body.size() ? body.size() - fed : 0);
    return out;
}

// Builds one part with its leading boundary line. `Content-Length` counts the body alone, not the
// line end after it: a body of `{}` gives 2. A negative `session` leaves the session header out,
// while 0 is still written.
std::string part(const std::string& type, const std::string& body, int session,
                 const std::string& boundary = "srv") {
    std::string head = "--" + boundary + "\r\nContent-Type: " + type +
                       "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    if (session >= 0) {
        head += "X-Session-Id: " + std::to_string(session) + "\r\n";
    }
    return head + "\r\n" + body + "\r\n";
}

// A reply as the media server sends it: the talk reply, a notification and the end tag, read
// whole and byte by byte.
TEST(ZorvaIntercomReplyParser, PartsNotificationAndEndTag) {
    const std::string reply =
        part("application/json", R"({"error_code":0,"session_id":5})", 5) +
        part("application/json", R"({"type":"notification","params":{"event_type":"x"}})", 5) +
        "--srv--";
    // One byte at a time splits every boundary, header and body at each possible place, and 7
    // gives uneven splits. The outcome must not depend on how the bytes arrive.
    for (size_t chunk : {reply.size(), size_t{1}, size_t{7}}) {
        SCOPED_TRACE(chunk);
        const Parsed p = parse("multipart/mixed;boundary=srv", reply, chunk);
        // Stops the test on a wrong count, because the next line indexes the vector.
        ASSERT_EQ(2u, p.json.size());
        EXPECT_EQ(R"({"error_code":0,"session_id":5})", p.json[0]);
        EXPECT_EQ((std::vector<int>{5, 5}), p.sessions);
        // Both parts have the same content type and session id, so only the JSON text can tell the
        // notification from the reply.
        EXPECT_EQ((std::vector<bool>{false, true}), p.notifications);
        EXPECT_TRUE(p.ended);
        EXPECT_FALSE(p.failed);
    }
}

// Every bound on the server's texts: each row is a reply and what must come of it.
TEST(ZorvaIntercomReplyParser, BoundsOnServerTexts) {
    // `parts`, `ended` and `failed` are checked together, so a row tells a part that was skipped
    // (ended, fewer parts) from a reply that was given up (failed).
    struct Row {
        const char* what;
        std::string contentType;
        std::string body;
        size_t parts;
        bool ended;
        bool failed;
    };
    // Serves as a whole header value in one row and is appended to `application/json` in another,
    // making a content type of 16 + 64 = 80 characters.
    const std::string longValue(64, 'v');
    // Limits are tested from both sides: a boundary of 64 is taken and 65 refused, a JSON body of
    // 511 is kept and 512 dropped. Dropping a part is no error, and the end tag after it must
    // still be found. A missing, negative or huge content length fails the whole reply. The
    // endless head must fail too: a parser that only kept asking for more would leave `failed`
    // false.
    const Row rows[] = {
        {"not multipart", "application/json", "{}", 0, false, true},
        {"no boundary", "multipart/mixed", "", 0, false, true},
        {"boundary of 64 taken", "multipart/mixed; boundary=" + std::string(64, 'b'),
         part("application/json", "{}", 1, std::string(64, 'b')) + "--" + std::string(64, 'b') +
             "--",
         1, true, false},
        {"boundary of 65 refused", "multipart/mixed; boundary=" + std::string(65, 'b'), "", 0,
         false, true},
        {"json of 511 kept", "multipart/mixed;boundary=srv",
         part("application/json", std::string(511, 'j'), 1) + "--srv--", 1, true, false},
        {"json of 512 dropped", "multipart/mixed;boundary=srv",
         part("application/json", std::string(512, 'j'), 1) + "--srv--", 0, true, false},
        {"long header value skipped", "multipart/mixed;boundary=srv",
         "--srv\r\nContent-Type: application/json\r\nX-Extra: " + longValue +
             "\r\nContent-Length: 2\r\nX-Session-Id: 9\r\n\r\n{}\r\n--srv--",
         1, true, false},
        {"long content type skipped, part passed over", "multipart/mixed;boundary=srv",
         "--srv\r\nContent-Type: application/json" + longValue +
             "\r\nContent-Length: 2\r\n\r\n{}\r\n--srv--",
         0, true, false},
        {"audio part passed over", "multipart/mixed;boundary=srv",
         part("audio/mp2t", std::string(300, '\x47'), 3) + part("application/json", "{}", 3) +
             "--srv--",
         1, true, false},
        {"no content length", "multipart/mixed;boundary=srv",
         "--srv\r\nContent-Type: application/json\r\n\r\n{}\r\n--srv--", 0, false, true},
        {"negative content length", "multipart/mixed;boundary=srv",
         "--srv\r\nContent-Type: application/json\r\nContent-Length: -4\r\n\r\n{}\r\n", 0, false,
         true},
        {"content length beyond the ring", "multipart/mixed;boundary=srv",
         "--srv\r\nContent-Type: application/json\r\nContent-Length: 9999999\r\n\r\n", 0, false,
         true},
        {"endless part head", "multipart/mixed;boundary=srv",
         "--srv\r\nX-A: " + std::string(2000, 'a'), 0, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // With 13 bytes per chunk, boundary lines, headers and longer bodies reach the parser in
        // pieces, so the limits are tested across steps as well.
        const Parsed p = parse(row.contentType, row.body, 13);
        EXPECT_EQ(row.parts, p.json.size());
        EXPECT_EQ(row.ended, p.ended);
        EXPECT_EQ(row.failed, p.failed);
    }
}

// The connect path, and one that does not fit.
TEST(ZorvaPlayerDataOut, ConnectPath) {
    KXWZorvaBidirectionStream_s info{};
    std::snprintf(info.connectionId, sizeof(info.connectionId), "%s", "c-7");
    char out[128];
    ASSERT_GT(ZorvaPlayerDataOut::FormatConnectPath(out, sizeof(out), info), 0);
    // The path is 47 characters long and needs 48 bytes with its terminator, so it fits the 128
    // bytes above but not the 16 below.
    EXPECT_STREQ("/mediaservice?type=bidirection&connectionid=c-7", out);
    char small[16];
    // A path that doesn't fit gives -1, not a cut-off path with a positive length.
    EXPECT_EQ(-1, ZorvaPlayerDataOut::FormatConnectPath(small, sizeof(small), info));
}

// The first open posts message 30; a second open (a retry's) does not. Without a management
// client the request fails and the open says so.
TEST(ZorvaPlayerDataOut, FirstOpenPostsMessage30Once) {
    KXPlayerMsgQueue commands;
    KXPlayerMsgQueue replies;
    ASSERT_EQ(0, commands.Init(1, 0, 16, 512));
    ASSERT_EQ(0, replies.Init(1, 0, 16, 512));
    KXWMsgQueue receiver{};
    ASSERT_EQ(0, KXWMsgQueueInit(1, 1, 16, 0, &receiver));
    {
        // Lives in an inner block so that it is destroyed before the receiver queue it points to.
        // The two message queues are declared further out and outlive it as well.
        ZorvaPlayerDataOut out(nullptr, &receiver, "dev-1", 1);
        out.SetQueues(&commands, &replies);
        EXPECT_EQ(-1, out.Open());
        // The failed open leaves the output in state 3, and the second `Open()` starts from there.
        EXPECT_EQ(3, out.GetState());
        EXPECT_EQ(-1, out.Open());
        int thirty = 0;
        KXPlayerMsg msg;
        // Drained only after both opens, so the count covers the messages of the two together.
        while (replies.Take(&msg) == 0) {
            if (msg.id == 30) {
                ++thirty;
                EXPECT_EQ(2, msg.param);
            }
        }
        EXPECT_EQ(1, thirty);
        // Two failed calls to `Open()` take nothing off the retry count.
        EXPECT_EQ(3, out.GetRetriesLeft());
    }
    KXWMsgQueueDestroy(&receiver);
}

}  // namespace
