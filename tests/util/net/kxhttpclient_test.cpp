/*
 * Checks the HTTP client step by step without a socket. A test queues server bytes in a
 * ScriptedTransport, sets a request on a ScriptedClient, and lets run() call Execute until a final
 * code comes back. It then compares that code, the decoded body and the exact bytes the client
 * sent. The transport keeps its queue, its recorded bytes and its counters for as long as it
 * lives, so requests made one after another on one client share them. Init must come before the
 * first request, because the transport refuses to connect until it has left its initial state.
 */
#include "util/net/kxhttpclient.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "util/crypto/kxwpassword.h"
#include "util/container/mbuffersys.h"

namespace {

// A transport that plays back scripted server bytes and records what the client sends. Each
// Recv hands out at most the rest of the front piece, so a test controls every split point.
class ScriptedTransport : public KX_TCPCLIENT {
public:
    // Fills the base class's host fields as if the name were already a resolved address, so no
    // resolver runs. It leaves the queued pieces and the recorded bytes alone, which lets a test
    // queue the answer for a redirect target before the client calls Init again for that host.
    int Init(const char* host, int port, const char* /*domain*/) override {
        ++inits;
        lastHost = host;
        lastPort = port;
        std::snprintf(m_szHostName, sizeof(m_szHostName), "%s", host);
        std::snprintf(m_szIp, sizeof(m_szIp), "127.0.0.1");
        m_port = port;
        m_hostIsAddress = 1;
        m_state = KXTCP_STATE_ADDRESS;
        return 0;
    }
    // Finishes at once, without a waiting phase. Calling it in the NONE state, before Init, fails
    // with -1.
    int Connect() override {
        if (m_state == KXTCP_STATE_NONE) {
            return -1;
        }
        // Counts only the step into the connected state. A repeated Connect on an open connection
        // leaves the counter alone, so connects == 1 proves that the connection was reused.
        if (m_state != KXTCP_STATE_CONNECTED) {
            ++connects;
        }
        m_state = KXTCP_STATE_CONNECTED;
        return 0;
    }
    // Counts every call, even when nothing is open, and then lets the base class do the real state
    // change.
    int Close() override {
        ++closes;
        return KX_TCPCLIENT::Close();
    }
    // Takes the whole block in one call, so the client sees no partial sends here. A failing send
    // records nothing in sent.
    int Send(const void* data, int len) override {
        if (failSend) {
            return KXNET_SEND_FAILED;
        }
        sent.append(static_cast<const char*>(data), len);
        return len;
    }
    // Returns queued bytes first. With an empty queue it reports either a close (0) or "nothing
    // yet" (KXNET_IN_PROGRESS), depending on closeWhenEmpty.
    int Recv(void* buf, int size) override {
        if (pieces.empty()) {
            if (closeWhenEmpty) {
                // The close is reported once. Clearing the flag keeps the next request on the same
                // client from seeing a close the test did not ask for.
                closeWhenEmpty = false;
                return 0;
            }
            return KXNET_IN_PROGRESS;
        }
        std::string& front = pieces.front();
        // A front piece of 10 bytes read with size 4 gives 4 bytes and leaves 6 for the next call.
        // Two pieces are not joined in one read, even when the buffer has room for both.
        const int n = std::min<int>(size, static_cast<int>(front.size()));
        std::memcpy(buf, front.data(), n);
        front.erase(0, n);
        // A used-up piece must go right away. Left in the queue, it would make the next Recv
        // return 0, which means a close.
        if (front.empty()) {
            pieces.pop_front();
        }
        return n;
    }
    int ConnectWait() override { return 0; }

    // Do not queue an empty string: Recv would return 0 for it, the same value as a close by the
    // peer.
    void serve(const std::string& bytes) { pieces.push_back(bytes); }

    std::deque<std::string> pieces;
    // Takes effect only after all queued pieces have been read, so a test can set it before or
    // after serve().
    bool closeWhenEmpty = false;
    // Stays set until the test clears it, so every later send fails too.
    bool failSend = false;
    // Grows across requests and redirects. A test that wants to see just one request clears it
    // first or searches for the start of that request.
    std::string sent;
    std::string lastHost;
    int lastPort = 0;
    int inits = 0;
    int connects = 0;
    int closes = 0;
};

class ScriptedClient : public KX_HTTPCLIENT {
public:
    // The swap is done here because a virtual call made while the base constructor runs would not
    // reach the CreateTransport below. Once this body runs, the override is in effect.
    ScriptedClient() { ReplaceTransport(false); }
    KX_TCPCLIENT* CreateTransport() override { return new ScriptedTransport(); }
    // The cast is unchecked. It holds as long as the transport in place was made by
    // CreateTransport above.
    ScriptedTransport& wire() { return *static_cast<ScriptedTransport*>(GetTransport()); }
};

// Steps until the client stops answering -3 (bounded, so a stuck client fails the test).
int run(KX_HTTPCLIENT& client, std::string* collected = nullptr, int capacity = 0) {
    // At least one byte, so that data() points at real storage even when capacity is 0. In that
    // case the Execute without arguments is used and the buffer stays untouched.
    std::vector<char> buffer(capacity > 0 ? capacity : 1);
    for (int i = 0; i < 200000; ++i) {
        int length = 0;
        const int rc =
            capacity > 0 ? client.Execute(buffer.data(), capacity, &length) : client.Execute();
        // Collects before looking at the result, so bytes delivered together with the final code
        // are kept.
        if (collected != nullptr && length > 0) {
            collected->append(buffer.data(), length);
        }
        // A positive result also means "go on". The loop ends on 0 or on a negative code other
        // than KXNET_IN_PROGRESS.
        if (rc != KXNET_IN_PROGRESS && rc <= 0) {
            return rc;
        }
    }
    // The loop returns only values of 0 or below, so this positive number cannot be mistaken for a
    // code from the client.
    return 9999;
}

// Builds the string from pointer and length, so a zero byte inside the body would not cut it
// short. The argument 0 selects the body without the head.
std::string body(KX_HTTPCLIENT& client) {
    return std::string(client.GetResponseData(0), client.GetResponseLength(0));
}

// Encodes each part as one chunk with its size in hex, then adds the last chunk. {"ab", "cdef"}
// becomes "2\r\nab\r\n4\r\ncdef\r\n0\r\n\r\n". An empty part would write the size 0 and so end the
// body early.
std::string chunked(const std::vector<std::string>& parts) {
    std::string out;
    char size[32];
    for (const std::string& part : parts) {
        std::snprintf(size, sizeof(size), "%zx\r\n", part.size());
        out += size + part + "\r\n";
    }
    return out + "0\r\n\r\n";
}

// Carries no Content-Length, so the chunk sizes alone tell where the body ends.
const std::string kChunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

TEST(KxHttpClientTest, HeaderTableHoldsTheFortyFiveNames) {
    // The slot table spells the names the devices read, by index, and the class exposes it.
    EXPECT_STREQ("Accept", HTTP_HEADER_TABLE[0]);
    EXPECT_STREQ("Authorization", HTTP_HEADER_TABLE[5]);
    EXPECT_STREQ("Content-Length", HTTP_HEADER_TABLE[13]);
    EXPECT_STREQ("WWW-Authenticate", HTTP_HEADER_TABLE[17]);
    EXPECT_STREQ("Location", HTTP_HEADER_TABLE[19]);
    EXPECT_STREQ("Set-Cookie", HTTP_HEADER_TABLE[36]);
    EXPECT_STREQ("secret-key-id", HTTP_HEADER_TABLE[38]);
    // 44 is the highest valid index; HeaderSlotsRefuseInjection checks that 45 is refused.
    EXPECT_STREQ("meta-content-lengths", HTTP_HEADER_TABLE[44]);
    // Compares addresses, not text: the class member must be this very table and not a copy of it.
    EXPECT_EQ(&HTTP_HEADER_TABLE[0], KX_HTTPCLIENT::RequestHeaderName);
}

TEST(KxHttpClientTest, RequestTextsAreExact) {
    // GET ends its head with one blank line; POST gets Content-Length unless slot 13 is set;
    // slots go out in index order; PUT is the head alone; Host carries the host name.
    const struct {
        int method;
        const char* body;
        const char* contentLength;
        const char* expected;
    } cases[] = {
        {KXHTTP_METHOD_GET, nullptr, nullptr,
         "GET /a?b=1 HTTP/1.1\r\nHost: cam.local\r\nAccept: */*\r\nConnection: close\r\n"
         "Content-Type: text/plain\r\n\r\n"},
        {KXHTTP_METHOD_POST, "0123456789", nullptr,
         "POST /a?b=1 HTTP/1.1\r\nHost: cam.local\r\nAccept: */*\r\nConnection: close\r\n"
         "Content-Type: text/plain\r\nContent-Length: 10\r\n\r\n0123456789"},
        {KXHTTP_METHOD_POST, "0123456789", "4",
         "POST /a?b=1 HTTP/1.1\r\nHost: cam.local\r\nAccept: */*\r\nConnection: close\r\n"
         "Content-Length: 4\r\nContent-Type: text/plain\r\n\r\n0123456789"},
        {KXHTTP_METHOD_POST, "", nullptr,
         "POST /a?b=1 HTTP/1.1\r\nHost: cam.local\r\nAccept: */*\r\nConnection: close\r\n"
         "Content-Type: text/plain\r\nContent-Length: 0\r\n\r\n"},
        {KXHTTP_METHOD_HEAD, nullptr, nullptr,
         "HEAD /a?b=1 HTTP/1.1\r\nHost: cam.local\r\nAccept: */*\r\nConnection: close\r\n"
         "Content-Type: text/plain\r\n\r\n"},
        {KXHTTP_METHOD_PUT, "ignored", nullptr,
         "PUT /a?b=1 HTTP/1.1\r\nHost: cam.local\r\nAccept: */*\r\nConnection: close\r\n"
         "Content-Type: text/plain\r\n"},
        {9, nullptr, nullptr,
         " /a?b=1 HTTP/1.1\r\nHost: cam.local\r\nAccept: */*\r\nConnection: close\r\n"
         "Content-Type: text/plain\r\n"},
    };
    for (const auto& c : cases) {
        // A new client for each row, since header slots set for one row would otherwise appear in
        // the next request.
        ScriptedClient client;
        ASSERT_EQ(0, client.Init("http://cam.local", 8080));
        // Set in a different order from the expected text, which lists Accept, Connection,
        // Content-Type. The order on the wire therefore comes from the slot index and not from the
        // calls.
        client.SetHeader(KXHTTP_CONTENT_TYPE, "text/plain");
        client.SetHeader(KXHTTP_CONNECTION, "close");
        client.SetHeader(KXHTTP_ACCEPT, "*/*");
        // The row with "4" has a body of 10 bytes: the caller's value goes out unchanged and the
        // body is still sent whole.
        if (c.contentLength != nullptr) {
            client.SetHeader(KXHTTP_CONTENT_LENGTH, c.contentLength);
        }
        ASSERT_EQ(0, client.SetRequest(c.method, "/a?b=1", c.body, 0));
        // Checked twice, here as the prepared text and after the run as the bytes that reached the
        // transport.
        EXPECT_EQ(c.expected, std::string(client.GetRequestText()));
        client.wire().serve("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
        EXPECT_EQ(0, run(client));
        EXPECT_EQ(c.expected, client.wire().sent);
    }
}

TEST(KxHttpClientTest, RequestSizeRules) {
    // GET and HEAD of 1024 bytes or more fail with -1; a POST that size is sent whole from a
    // heap copy; one byte less stays inline.
    ScriptedClient client;
    ASSERT_EQ(0, client.Init("10.0.0.5", 80));
    const std::string head = "POST /p HTTP/1.1\r\nHost: 10.0.0.5\r\nContent-Length: 9999\r\n\r\n";
    // The body alone already has 1024 bytes, so GET and HEAD must fail whatever the head adds.
    const std::string bigBody(1024, 'x');
    EXPECT_EQ(-1, client.SetRequest(KXHTTP_METHOD_GET, "/p", bigBody.c_str(), 0));
    EXPECT_EQ(-1, client.SetRequest(KXHTTP_METHOD_HEAD, "/p", bigBody.c_str(), 0));
    // Reaches the limit without a body: a request line of 4 + 1001 + 11 bytes, a Host line of 16
    // and the blank line of 2 make 1034. The refused calls must leave the client ready for the
    // POST that follows.
    const std::string url(1000, 'u');
    EXPECT_EQ(-1, client.SetRequest(KXHTTP_METHOD_GET, ("/" + url).c_str(), nullptr, 0));

    const std::string large(200000, 'b');
    ASSERT_EQ(0, client.SetRequest(KXHTTP_METHOD_POST, "/p", large.c_str(), 0));
    // A second request is refused while the first is outstanding. The comparison of the sent bytes
    // below also shows that the refused call did not disturb the large one.
    EXPECT_EQ(KXNET_BUSY, client.SetRequest(KXHTTP_METHOD_GET, "/q", nullptr, 0));
    client.wire().serve("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    ASSERT_EQ(0, run(client));
    const std::string expected =
        "POST /p HTTP/1.1\r\nHost: 10.0.0.5\r\nContent-Length: 200000\r\n\r\n" + large;
    EXPECT_EQ(expected, client.wire().sent);
    EXPECT_EQ("ok", body(client));
    // Exactly 1023 bytes of GET are still fine.
    const std::string fixed = "GET / HTTP/1.1\r\nHost: 10.0.0.5\r\nContent-Length: 982\r\n\r\n";
    // The text above serves only to measure the head: 16 + 16 + 21 + 2 = 55 bytes. That leaves 968
    // for the body, and 968 has three digits too, so the head keeps its size.
    const std::string fill(1023 - fixed.size(), 'f');
    EXPECT_EQ(0, client.SetRequest(KXHTTP_METHOD_GET, "/", fill.c_str(), 0));
    // 1023 characters and the terminator make 1024 bytes, the largest request that still passes
    // for a GET.
    EXPECT_EQ(1023u, std::strlen(client.GetRequestText()));
    (void)head;
}

TEST(KxHttpClientTest, HeaderSlotsRefuseInjection) {
    // A value with a line end, a request target with a blank or line end, and an index
    // outside 0..44 are refused; only exactly "keep-alive" turns keep-alive on.
    ScriptedClient client;
    ASSERT_EQ(0, client.Init("10.0.0.5", 80));
    // A refused value is not stored either: the request text checked below has no Cookie line.
    EXPECT_EQ(-1, client.SetHeader(KXHTTP_COOKIE, "a=1\r\nX-Evil: 1"));
    EXPECT_EQ(-1, client.SetHeader(45, "x"));
    EXPECT_EQ(-1, client.SetHeader(-1, "x"));
    // The setter writes the number as it is and does not judge whether it makes sense as a range.
    EXPECT_EQ(0, client.SetHeaderInt(KXHTTP_RANGE, -5));
    // 5000000000 does not fit in 32 bits, so this would show a value cut down on its way into the
    // slot.
    EXPECT_EQ(0, client.SetHeaderInt64(KXHTTP_CONTENT_RANGE, 5000000000LL));
    EXPECT_EQ(-1, client.SetRequest(KXHTTP_METHOD_GET, "/a b", nullptr, 0));
    EXPECT_EQ(-1, client.SetRequest(KXHTTP_METHOD_GET, "/a\r\nX: y", nullptr, 0));
    // The slots set before the two refused requests are still in place: Range and Content-Range
    // both appear in the text of this one.
    ASSERT_EQ(0, client.SetRequest(KXHTTP_METHOD_GET, "/", nullptr, 0));
    EXPECT_EQ("GET / HTTP/1.1\r\nHost: 10.0.0.5\r\nRange: -5\r\nContent-Range: 5000000000\r\n\r\n",
              std::string(client.GetRequestText()));

    // The first three differ from the exact word only in case or by a trailing blank, and each of
    // them must leave keep-alive off.
    for (const char* value : {"Keep-Alive", "keep-alive ", "KEEP-ALIVE", "keep-alive"}) {
        ScriptedClient c;
        ASSERT_EQ(0, c.Init("10.0.0.5", 80));
        c.SetHeader(KXHTTP_CONNECTION, value);
        ASSERT_EQ(0, c.SetRequest(KXHTTP_METHOD_GET, "/", nullptr, 0));
        c.wire().serve("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
        ASSERT_EQ(0, run(c));
        // Without keep-alive the connection is closed after the response.
        EXPECT_EQ(std::string(value) == "keep-alive" ? 0 : 1, c.wire().closes) << value;
    }
}

TEST(KxHttpClientTest, ResponseHeaderSlots) {
    // Names map to slots ignoring case; the meta and secret names match as substrings; a line
    // with an empty value or without a colon is skipped; unknown names are dropped.
    ScriptedClient client;
    ASSERT_EQ(0, client.Init("10.0.0.5", 80));
    ASSERT_EQ(0, client.SetRequest(KXHTTP_METHOD_GET, "/", nullptr, 0));
    // One head holds every case: a status with a sub-code, a name in lower case, extra blanks
    // before a value, an empty value, a line without a colon, longer names around a known one, and
    // an unknown name.
    client.wire().serve(
        "HTTP/1.1 200.3 OK\r\ncontent-type: text/html\r\nX-Token:   abc\r\nLocation:\r\n"
        "no colon here\r\nx-meta-boundary-v2: BND\r\nmy-secret-key-id: 7\r\nX-Unknown: 1\r\n"
        "Content-Length: 3\r\n\r\nabc");
    ASSERT_EQ(0, run(client));
    // GetResponseHeader takes no size, so the caller's array must have KXHTTP_HEADER_VALUE_SIZE
    // bytes.
    char value[KXHTTP_HEADER_VALUE_SIZE];
    ASSERT_EQ(0, client.GetResponseHeader(KXHTTP_CONTENT_TYPE, value));
    EXPECT_STREQ("text/html", value);
    ASSERT_EQ(0, client.GetResponseHeader(KXHTTP_X_TOKEN, value));
    EXPECT_STREQ("abc", value);
    // The Location line was there but had no value, so the slot reads as absent.
    EXPECT_EQ(-1, client.GetResponseHeader(KXHTTP_LOCATION, value));
    ASSERT_EQ(0, client.GetResponseHeader(KXHTTP_META_BOUNDARY, value));
    EXPECT_STREQ("BND", value);
    ASSERT_EQ(0, client.GetResponseHeader(KXHTTP_SECRET_KEY_ID, value));
    EXPECT_STREQ("7", value);
    EXPECT_EQ(-1, client.GetResponseHeader(45, value));
    int code = 0;
    int sub = 0;
    // "200.3" is split at the dot into code 200 and sub-code 3.
    ASSERT_EQ(0, client.GetStatusCode(&code, &sub));
    EXPECT_EQ(200, code);
    EXPECT_EQ(3, sub);
    EXPECT_EQ(-1, client.GetStatusCode(nullptr));
    EXPECT_EQ("abc", body(client));
    EXPECT_EQ(1, client.HasResponseHeader());
}

TEST(KxHttpClientTest, ChunkedSplitAtEveryByteDecodesAlike) {
    // A chunked response cut in two at every position (inside the size line, the data, the
    // line ends) and one fed byte by byte decode to the body of the whole, into the response
    // buffer and into a caller's destination.
    const std::string content = "The quick brown fox jumps over the lazy dog. 0123456789";
    // The 55 bytes are cut into parts of 7, 20 and 28, written as sizes 7, 14 and 1c. So the size
    // lines cover one digit, two digits and a hex letter, and a split can fall between two digits.
    const std::string wire =
        kChunkedHead + chunked({content.substr(0, 7), content.substr(7, 20), content.substr(27)});
    for (bool callerMode : {false, true}) {
        // Both ends are included: at 0 and at the full length the response arrives in one piece,
        // which gives the uncut result as well.
        for (size_t split = 0; split <= wire.size(); ++split) {
            ScriptedClient client;
            ASSERT_EQ(0, client.Init("10.0.0.5", 80));
            ASSERT_EQ(0, client.SetRequest(KXHTTP_METHOD_GET, "/", nullptr, 0));
            // An empty piece would be read as a close, so neither half is queued when it is empty.
            if (split > 0) {
                client.wire().serve(wire.substr(0, split));
            }
            if (split < wire.size()) {
                client.wire().serve(wire.substr(split));
            }
            std::string collected;
            // A capacity of 0 makes run() use the response buffer; otherwise the decoded bytes
            // come back through the caller's buffer and are joined in collected.
            ASSERT_EQ(0, run(client, &collected, callerMode ? 4096 : 0)) << split;
            EXPECT_EQ(content, callerMode ? collected : body(client)) << split;
        }
        ScriptedClient client;
        ASSERT_EQ(0, client.Init("10.0.0.5", 80));
        ASSERT_EQ(0, client.SetRequest(KXHTTP_METHOD_GET, "/", nullptr, 0));
        for (char c : wire) {
            client.wire().serve(std::string(1, c));
        }
        std::string collected;
        // 16 bytes are fewer than the 55 of the body, so the body cannot come back in one call and
        // has to be handed out over several.
        ASSERT_EQ(0, run(client, &collected, callerMode ? 16 : 0));
        EXPECT_EQ(content, callerMode ? collected : body(client));
    }
}

TEST(KxHttpClientTest, MalformedChunksFail) {
    // Sizes that overflow, are negative, exceed the cap or are not hex, a missing line end
    // after the data, an overlong size line and a body cut off before its last chunk: -1.
    const struct {
        const char* what;
        std::string wire;
        // Needed for the rows that just stop early. Without a close the client would go on
        // waiting, and run() would end with 9999 instead of -1. In the last row the size 10 is
        // hex, so 16 bytes are announced and 3 arrive.
        bool close;
    } cases[] = {
        {"ffffffff", kChunkedHead + "ffffffff\r\nabc", false},
        {"ffffffffffffffffff", kChunkedHead + "ffffffffffffffffff\r\n", false},
        {"-1", kChunkedHead + "-1\r\nabc", false},
        {"above cap", kChunkedHead + "4000001\r\n", false},
        {"not hex", kChunkedHead + "zz\r\nabc", false},
        {"empty size", kChunkedHead + "\r\nabc", false},
        {"no line end after data", kChunkedHead + "3\r\nabcXY0\r\n\r\n", false},
        {"overlong size line", kChunkedHead + "1" + std::string(2000, ' '), false},
        {"cut before last chunk", kChunkedHead + "3\r\nabc\r\n", true},
        {"cut inside data", kChunkedHead + "10\r\nabc", true},
    };
    for (const auto& c : cases) {
        ScriptedClient client;
        ASSERT_EQ(0, client.Init("10.0.0.5", 80));
        ASSERT_EQ(0, client.SetRequest(KXHTTP_METHOD_GET, "/", nullptr, 0));
        client.wire().serve(c.wire);
        client.wire().closeWhenEmpty = c.close;
        EXPECT_EQ(-1, run(client)) << c.what;
    }
    // At the cap itself the size is accepted (the data then just has not arrived).
    ScriptedClient client;
    ASSERT_EQ(0, client.Init("10.0.0.5", 80));
    ASSERT_EQ(0, client.SetRequest(KXHTTP_METHOD_GET, "/", nullptr, 0));
    // Hex 4000000 is 67108864 bytes. The "above cap" row asks for one byte more and fails.
    client.wire().serve(kChunkedHead + "4000000\r\nabc");
    EXPECT_EQ(KXNET_IN_PROGRESS, client.Execute());
    // The second call finds no new bytes and must still report progress: a large chunk that has
    // not fully arrived is not an error.
    EXPECT_EQ(KXNET_IN_PROGRESS, client.Execute());
}

TEST(KxHttpClientTest, BodyFramings) {
    // Content-Length completes at its count (extra bytes dropped); a close before it is a
    // peer close; a body without length completes only at the close; HEAD, 204 and 304 have
    // no body; a 100 Continue before the answer is skipped.
    ScriptedClient client;
    // One client serves all the cases below, so each of them also checks that the client takes a
    // new request after the previous outcome, including a failure or a close.
    ASSERT_EQ(0, client.Init("10.0.0.5", 80));

    ASSERT_EQ(0, client.SetRequest(KXHTTP_METHOD_GET, "/", nullptr, 0));
    // Ten body bytes arrive against a length of 5. The rest must not be kept as the start of the
    // next response, or the next case would fail on its status line.
    client.wire().serve("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloEXTRA");
    ASSERT_EQ(0, run(client));
    EXPECT_EQ("hello", body(client));

    ASSERT_EQ(0, client.SetRequest(KXHTTP_METHOD_GET, "/", nullptr, 0));
    // Only 3 of the 10 announced bytes arrive before the close, so the body must not pass as
    // complete.
    client.wire().serve("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhel");
    client.wire().closeWhenEmpty = true;
    EXPECT_EQ(KXNET_PEER_CLOSED, run(client));

    ASSERT_EQ(0, client.SetRequest(KXHTTP_METHOD_GET, "/", nullptr, 0));
    client.wire().serve("HTTP/1.0 200 OK\r\n\r\npart one ");
    client.wire().serve("part two");
    // The two pieces are soon used up and the later calls find nothing. A quiet connection must
    // not be taken for the end of a body that has no length.
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(KXNET_IN_PROGRESS, client.Execute()) << i;
    }
    client.wire().closeWhenEmpty = true;
    ASSERT_EQ(0, run(client));
    EXPECT_EQ("part one part two", body(client));

    for (const char* status : {"204 No Content", "304 Not Modified"}) {
        ASSERT_EQ(0, client.SetRequest(KXHTTP_METHOD_GET, "/", nullptr, 0));
        client.wire().serve(std::string("HTTP/1.1 ") + status + "\r\n\r\n");
        // 304 lies in the 3xx range, so redirects are switched off to have it delivered as an
        // answer. The setting stays on the client and is therefore put back after the run.
        client.SetNoRedirect(1);
        EXPECT_EQ(0, run(client)) << status;
        client.SetNoRedirect(0);
    }
    ASSERT_EQ(0, client.SetRequest(KXHTTP_METHOD_HEAD, "/", nullptr, 0));
    // The length describes a body that HEAD does not receive. Waiting for those 1000 bytes would
    // end in 9999.
    client.wire().serve("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n");
    EXPECT_EQ(0, run(client));

    ASSERT_EQ(0, client.SetRequest(KXHTTP_METHOD_POST, "/", "x", 0));
    // Both heads come in one piece, so the bytes after the first blank line must be parsed as a
    // new head and not as the body of the 100.
    client.wire().serve(
        "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    ASSERT_EQ(0, run(client));
    EXPECT_EQ("ok", body(client));

    ASSERT_EQ(0, client.SetRequest(KXHTTP_METHOD_GET, "/", nullptr, 0));
    // The response itself is complete, yet the error status makes the final code -1.
    client.wire().serve("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(-1, run(client));

    ASSERT_EQ(0, client.SetRequest(KXHTTP_METHOD_GET, "/", nullptr, 0));
    client.wire().serve("garbage\r\n\r\n");
    EXPECT_EQ(-1, run(client));

    ASSERT_EQ(0, client.SetRequest(KXHTTP_METHOD_GET, "/", nullptr, 0));
    // A close before any byte of the answer is reported as a peer close, unlike the malformed head
    // above, which gives -1.
    client.wire().closeWhenEmpty = true;
    EXPECT_EQ(KXNET_PEER_CLOSED, run(client));
}

TEST(KxHttpClientTest, ResponseBufferBounds) {
    // A head that never ends fails with -4 when the buffer is full; a body without end grows
    // the buffer by doubling up to the limit and then fails with -4, keeping what came.
    ScriptedClient client;
    ASSERT_EQ(0, client.Init("10.0.0.5", 80));
    ASSERT_EQ(0, client.SetRequest(KXHTTP_METHOD_GET, "/", nullptr, 0));
    client.wire().serve("HTTP/1.1 200 OK\r\n");
    const std::string header = "X-Filler: " + std::string(1000, 'h') + "\r\n";
    // Each line has 10 + 1000 + 2 = 1012 bytes, so 400 of them make 404800 bytes of head without a
    // blank line.
    for (int i = 0; i < 400; ++i) {
        client.wire().serve(header);
    }
    EXPECT_EQ(KXNET_NO_BUFFER, run(client));

    ScriptedClient endless;
    ASSERT_EQ(0, endless.Init("10.0.0.5", 80));
    endless.SetResponseBufferLimit(4 * KXHTTP_RESPONSE_BUFFER_SIZE);
    ASSERT_EQ(0, endless.SetRequest(KXHTTP_METHOD_GET, "/", nullptr, 0));
    // Neither a length nor chunks, so only a close could end this body, and none is scripted.
    endless.wire().serve("HTTP/1.1 200 OK\r\n\r\n");
    const std::string block(65536, 'z');
    // 40 blocks of 65536 bytes are 2621440 bytes in all.
    for (int i = 0; i < 40; ++i) {
        endless.wire().serve(block);
    }
    EXPECT_EQ(KXNET_NO_BUFFER, run(endless));
    // The count stops one byte below the limit, and what had arrived can still be read after the
    // failure.
    EXPECT_EQ(4 * KXHTTP_RESPONSE_BUFFER_SIZE - 1, endless.GetResponseLength(1));
}

TEST(KxHttpClientTest, RedirectRules) {
    // 302 without Location: -1. With a path: the same connection (keep-alive) carries the new
    // request. Another host: a new connection without the credential headers. Five redirects
    // are followed, the sixth fails. With no-redirect the 3xx is delivered.
    {
        ScriptedClient client;
        ASSERT_EQ(0, client.Init("10.0.0.5", 80));
        ASSERT_EQ(0, client.SetRequest(KXHTTP_METHOD_GET, "/", nullptr, 0));
        client.wire().serve("HTTP/1.1 302 Found\r\nContent-Length: 0\r\n\r\n");
        EXPECT_EQ(-1, run(client));
    }
    {
        ScriptedClient client;
        ASSERT_EQ(0, client.Init("10.0.0.5", 80));
        // Needed for the reuse checked below, since without keep-alive the client closes the
        // connection after a response.
        client.SetHeader(KXHTTP_CONNECTION, "keep-alive");
        ASSERT_EQ(0, client.SetRequest(KXHTTP_METHOD_GET, "/old", nullptr, 0));
        client.wire().serve(
            "HTTP/1.1 302 Found\r\nLocation: /new?x=1\r\nContent-Length: 0\r\n\r\n");
        client.wire().serve("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nnew");
        ASSERT_EQ(0, run(client));
        EXPECT_EQ("new", body(client));
        EXPECT_EQ(1, client.wire().connects);
        EXPECT_NE(std::string::npos, client.wire().sent.find("GET /new?x=1 HTTP/1.1\r\n"));
    }
    {
        ScriptedClient client;
        ASSERT_EQ(0, client.Init("10.0.0.5", 80));
        client.SetHeader(KXHTTP_AUTHORIZATION, "Digest secret");
        client.SetHeader(KXHTTP_COOKIE, "session=1");
        client.SetHeader(KXHTTP_USER_AGENT, "zorva");
        ASSERT_EQ(0, client.SetRequest(KXHTTP_METHOD_GET, "/", nullptr, 0));
        // This answer has neither a length nor a close. The redirect must be followed from the
        // head alone, because a client waiting for the body would swallow the next response as
        // part of it.
        client.wire().serve("HTTP/1.1 301 Moved\r\nLocation: http://other.example:8081/x\r\n\r\n");
        // Queued before the redirect happens, so it arrives only if the client points the same
        // transport at the new host.
        client.wire().serve("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
        ASSERT_EQ(0, run(client));
        EXPECT_EQ("other.example", client.wire().lastHost);
        EXPECT_EQ(8081, client.wire().lastPort);
        // "GET /x" does not match the first request, "GET / HTTP/1.1", so the cut starts at the
        // redirected one.
        const std::string second = client.wire().sent.substr(client.wire().sent.find("GET /x"));
        // Cookie and Authorization are gone while User-Agent stays. The Host line has the name
        // without the port 8081.
        EXPECT_EQ("GET /x HTTP/1.1\r\nHost: other.example\r\nUser-Agent: zorva\r\n\r\n", second);
    }
    // With 5 hops the queued 200 is reached. With 6 the client gives up at the last 302 and the
    // 200 stays unread.
    for (int hops : {5, 6}) {
        ScriptedClient client;
        ASSERT_EQ(0, client.Init("10.0.0.5", 80));
        ASSERT_EQ(0, client.SetRequest(KXHTTP_METHOD_GET, "/", nullptr, 0));
        for (int i = 0; i < hops; ++i) {
            client.wire().serve(
                "HTTP/1.1 302 Found\r\nLocation: /loop\r\nContent-Length: 0\r\n\r\n");
        }
        client.wire().serve("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
        EXPECT_EQ(hops <= KXHTTP_MAX_REDIRECTS ? 0 : -1, run(client)) << hops;
    }
    {
        ScriptedClient client;
        ASSERT_EQ(0, client.Init("10.0.0.5", 80));
        client.SetNoRedirect(1);
        ASSERT_EQ(0, client.SetRequest(KXHTTP_METHOD_GET, "/", nullptr, 0));
        client.wire().serve("HTTP/1.1 302 Found\r\nLocation: /x\r\nContent-Length: 1\r\n\r\nz");
        ASSERT_EQ(0, run(client));
        int code = 0;
        client.GetStatusCode(&code);
        EXPECT_EQ(302, code);
    }
}

// Returns the MD5 of data as 32 lower-case hex digits, the form in which the digest formula nests
// one hash inside another.
std::string md5Hex(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr);
    char hex[33];
    for (unsigned int i = 0; i < length; ++i) {
        // The size 3 leaves room for two digits and a terminator. The next pair overwrites that
        // terminator, and the last one lands in hex[32].
        std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    }
    return hex;
}

TEST(KxHttpClientTest, DigestRetryAndSecondRefusal) {
    // A 401 gives -64; the retry carries the Digest answer over the scrambled password and
    // the path; a second 401 gives -65. The password and the answer never reach the log.
    testenv::LogCapture log;
    ScriptedClient client;
    ASSERT_EQ(0, client.Init("10.0.0.5", 80));
    ASSERT_EQ(0, client.SetRequest(KXHTTP_METHOD_POST, "/stok=/ds?x=1", "{}", 0));
    client.wire().serve(
        "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"dev\", nonce=\"N\"\r\n"
        "Content-Length: 4\r\n\r\nnope");
    ASSERT_EQ(-64, run(client));
    // Drops the first request, so that the comparison at the end sees the retry alone.
    client.wire().sent.clear();
    // No new SetRequest is made: the method and target of the refused request are used again.
    ASSERT_EQ(0, client.ResendWithAuth("admin", "hunter2"));
    client.wire().serve("HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(-65, run(client));
    char scrambled[64] = {};
    ASSERT_EQ(0, KXWPasswordEncode("hunter2", scrambled));
    // MD5(MD5(user:realm:scrambled password):nonce:MD5(method:path)). The path stops before the
    // query, so "?x=1" is missing here although the request line still carries it.
    const std::string response =
        md5Hex(md5Hex(std::string("admin:dev:") + scrambled) + ":N:" + md5Hex("POST:/stok=/ds"));
    // The fields of the answer are written without quotes, unlike those in the challenge. The
    // retry goes out with an empty body, hence Content-Length 0 in place of the original "{}".
    const std::string expected =
        "POST /stok=/ds?x=1 HTTP/1.1\r\nHost: 10.0.0.5\r\nAuthorization: Digest username=admin, "
        "realm=dev, nonce=N, uri=/stok=/ds, response=" +
        response + "\r\nContent-Length: 0\r\n\r\n";
    EXPECT_EQ(expected, client.wire().sent);
    EXPECT_FALSE(log.contains("hunter2"));
    EXPECT_FALSE(log.contains(response));
    EXPECT_FALSE(log.contains(scrambled));
}

TEST(KxHttpClientTest, ResponseRangeCases) {
    // "bytes 0-99/1000" with Accept-Ranges bytes gives 0, 99, 1000; missing slots, another
    // unit, a missing '-' or '/' and non-numbers fail; "*" as total gives -1.
    const struct {
        const char* acceptRanges;
        const char* contentRange;
        int result;
        // 64 bits wide, as the second row uses positions above 4294967295.
        int64_t start, end, total;
    } cases[] = {
        {"bytes", "bytes 0-99/1000", 0, 0, 99, 1000},
        {"bytes", "bytes 5000000000-5000000099/9000000000", 0, 5000000000LL, 5000000099LL,
         9000000000LL},
        {"bytes", "bytes 0-99/*", 0, 0, 99, -1},
        {nullptr, "bytes 0-99/1000", -1, 0, 0, 0},
        {"bytes", nullptr, -1, 0, 0, 0},
        {"bytes", "items 0-99/1000", -1, 0, 0, 0},
        {"bytes", "bytes 0+99/1000", -1, 0, 0, 0},
        {"bytes", "bytes 0-99|1000", -1, 0, 0, 0},
        {"bytes", "bytes x-99/1000", -1, 0, 0, 0},
        {"bytes", "bytes 0-99/10x0", -1, 0, 0, 0},
    };
    // A null field in a row means that the header line is left out altogether. In the last row
    // "10x0" must fail as a whole and not be read as 10.
    for (const auto& c : cases) {
        ScriptedClient client;
        ASSERT_EQ(0, client.Init("10.0.0.5", 80));
        ASSERT_EQ(0, client.SetRequest(KXHTTP_METHOD_GET, "/", nullptr, 0));
        std::string head = "HTTP/1.1 206 Partial\r\nContent-Length: 0\r\n";
        if (c.acceptRanges != nullptr) {
            head += std::string("Accept-Ranges: ") + c.acceptRanges + "\r\n";
        }
        if (c.contentRange != nullptr) {
            head += std::string("Content-Range: ") + c.contentRange + "\r\n";
        }
        client.wire().serve(head + "\r\n");
        ASSERT_EQ(0, run(client));
        int64_t start = 0, end = 0, total = 0;
        ASSERT_EQ(c.result, client.GetResponseRange(&start, &end, &total))
            << (c.contentRange ? c.contentRange : "(none)");
        // The outputs are compared only after success, so nothing is promised about what a failed
        // call leaves in them.
        if (c.result == 0) {
            EXPECT_EQ(c.start, start);
            EXPECT_EQ(c.end, end);
            EXPECT_EQ(c.total, total);
        }
    }
    ScriptedClient client;
    int64_t v = 0;
    EXPECT_EQ(-1, client.GetResponseRange(nullptr, &v, &v));
}

TEST(KxHttpClientTest, SendFailureWhileResponsePending) {
    // A send that fails while a response is awaited gives -66; before any response, the
    // transport's code.
    ScriptedClient client;
    ASSERT_EQ(0, client.Init("10.0.0.5", 80));
    // Stays set for both requests. Their order matters: the same refusal gives the transport's
    // code the first time and -66 the second time.
    client.wire().failSend = true;
    ASSERT_EQ(0, client.SetRequest(KXHTTP_METHOD_GET, "/", nullptr, 0));
    EXPECT_EQ(KXNET_SEND_FAILED, client.Execute());
    client.ClearHeaders(1);
    ASSERT_EQ(0, client.SetRequest(KXHTTP_METHOD_GET, "/", nullptr, 0));
    EXPECT_EQ(-66, client.Execute());
}

TEST(KxHttpClientTest, IoInterestAndSocketSets) {
    // Read interest always, write while the request is unsent; FillFdSets adds a socket once
    // and never beyond 64 entries; no socket gives -1.
    ScriptedClient client;
    ASSERT_EQ(0, client.Init("10.0.0.5", 80));
    // 1 stands for read interest alone; 3 is read and write together, as long as the request is
    // waiting to be sent.
    EXPECT_EQ(1, client.GetIoInterest());
    ASSERT_EQ(0, client.SetRequest(KXHTTP_METHOD_GET, "/", nullptr, 0));
    EXPECT_EQ(3, client.GetIoInterest());
    KXSocketSet read{}, write{}, error{};
    // The scripted Init opens no socket, so there is nothing to add to the sets.
    EXPECT_EQ(-1, client.FillFdSets(&read, &write, &error));
}

TEST(KxHttpClientTest, BodySinkAndUploadRing) {
    // A body sink receives the body (chunked bodies decoded); a streamed upload sends the
    // ring's bytes after the head.
    MBUFFERSYS sink{};
    // Declared outside the two blocks, so the ring outlives the clients that are given its
    // address.
    ASSERT_EQ(0, MBUFFERSYSBufferInit(nullptr, 0, 0, 4096, &sink));
    {
        ScriptedClient client;
        ASSERT_EQ(0, client.Init("10.0.0.5", 80));
        client.SetBodyBuffer(&sink);
        ASSERT_EQ(0, client.SetRequest(KXHTTP_METHOD_GET, "/", nullptr, 0));
        client.wire().serve("HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nhello");
        // The second piece has to be appended behind the first one in the ring.
        client.wire().serve(" world");
        ASSERT_EQ(0, run(client));
        // Filled with zeros, so the bytes read below are followed by a terminator for the string
        // comparison.
        char out[64] = {};
        ASSERT_EQ(0, MBUFFERSYSBufferRead(out, 11, &sink));
        EXPECT_STREQ("hello world", out);
    }
    {
        ScriptedClient client;
        ASSERT_EQ(0, client.Init("10.0.0.5", 80));
        client.SetBodyBuffer(&sink);
        ASSERT_EQ(0, client.SetRequest(KXHTTP_METHOD_GET, "/", nullptr, 0));
        client.wire().serve(kChunkedHead + chunked({"ab", "cdef"}));
        ASSERT_EQ(0, run(client));
        char out[64] = {};
        // Exactly 6 bytes: the case before left nothing behind, and no size line or line end of
        // the chunks got into the ring.
        ASSERT_EQ(6, MBUFFERSYSBufferDataSize(&sink));
        ASSERT_EQ(0, MBUFFERSYSBufferRead(out, 6, &sink));
        EXPECT_STREQ("abcdef", out);
    }
    MBUFFERSYSBufferReset(1, &sink);

    MBUFFERSYS upload{};
    ASSERT_EQ(0, MBUFFERSYSBufferInit(nullptr, 0, 0, 4096, &upload));
    ScriptedClient client;
    ASSERT_EQ(0, client.Init("10.0.0.5", 80));
    ASSERT_EQ(0, client.SetStreamRequest(KXHTTP_METHOD_PUT, "/up", &upload, 0));
    // Must follow SetStreamRequest, which supplies the ring the part is written to.
    ASSERT_EQ(0, client.AddMultipartPart("BND", "data", 4));
    // No response is queued, so the request cannot finish and run() would not fit here. Ten steps
    // are enough to send the head and the part, and the check is on the sent bytes, not on the
    // results.
    for (int i = 0; i < 10; ++i) {
        client.Execute();
    }
    EXPECT_EQ(
        "PUT /up HTTP/1.1\r\nHost: 10.0.0.5\r\n\r\n--BND\r\nContent-Length: 4\r\n\r\ndata\r\n",
        client.wire().sent);
    // A client without a streamed request has no ring to write to and refuses the part.
    EXPECT_EQ(-1, KX_HTTPCLIENT().AddMultipartPart("BND", "x", 1));
    MBUFFERSYSBufferReset(1, &upload);
}

}  // namespace
