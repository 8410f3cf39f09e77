/*
 * Feeds hand-written JSON replies to a KXWCOMMUNICATION engine and checks what can be read back. A
 * test first submits a method under a fresh comm id, then passes the reply and that method's slot
 * to ParseResponse, which files the values under the comm id and the reply's error code in the
 * slot. Getters then fetch values by that id, while login and wrapped replies go on to
 * HandleSignInResponse, which updates the token and login state or posts results to a queue. A
 * return of 0 from ParseResponse means the reply was understood, not that the request succeeded.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "comm/engine/engine_fixture.h"

using commtest::EngineContext;

namespace {

// The flags decide, among other things, where a token goes in the request URL: in TokenRules a
// kDevice context builds "/stok=s1/ds" and a kCloud context "/api?token=ct".
constexpr int kDevice = KXWCOMM_PROTOCOL_DEVICE | KXWCOMM_PROTOCOL_HTTP;
constexpr int kCloud = KXWCOMM_PROTOCOL_CLOUD | KXWCOMM_PROTOCOL_HTTPS;

// A submitted method for the comm and descriptor, with its comm id.
int submit(EngineContext& ctx, int kind, const char* descriptor, const char* comm) {
    // The caller picks the id before the call, and CallCommand returns the same id when it accepts
    // the method, so one comparison covers acceptance.
    const int id = KXWCOMMUNICATION::GenCommID();
    // EXPECT is needed here because the gtest ASSERT macros only compile in functions returning
    // void. The null receiver does not silence the method: FinishPostsOnceAndFreesSlot still finds
    // its result in the context's queue.
    EXPECT_EQ(ctx.comm->CallCommand(kind, descriptor, 1000, nullptr, comm, id), id);
    return id;
}

// A prepared inner method (allocated as the device client does) for a get of the comm.
CommMethod* prepared(KXWCOMMUNICATION* comm, const char* descriptor, const char* name,
                     KXWMsgQueue* receiver) {
    // Zeroed memory gives fields such as pPreparedMethod a defined value before ParseMethod runs.
    // The tests do not free this block themselves; it is handed on through CallPreparedMethod,
    // CallPassthroughMethod or another method's pPreparedMethod.
    auto* method = static_cast<CommMethod*>(std::calloc(1, sizeof(CommMethod)));
    EXPECT_EQ(comm->ParseMethod(method, descriptor, name), 0);
    // The inner method needs an id of its own, since its values and its result are looked up under
    // this id and not under the wrapper's.
    method->iCommID = KXWCOMMUNICATION::GenCommID();
    // Kind 1 is only the default; a test that wraps something else overwrites it before
    // submitting, as PassthroughUnwrap does with 5 for a login.
    method->iKind = 1;
    method->pReceiver = receiver;
    return method;
}

}  // namespace

// A device get reply: enum words, percent-decoded texts, the status kept as the error code.
TEST(ResponseParse, DeviceReplyValues) {
    EngineContext ctx(commtest::engineDeviceSchema(), kDevice);
    const int id = submit(ctx, 1, "config", "led");
    CommMethod* method = ctx.method(id);
    ASSERT_EQ(
        ctx.comm->ParseResponse(R"({"error_code":0,"led":{"config":{"enabled":"on"}}})", method),
        0);
    // Starting at -1 proves the getter wrote the 1 that stands for "on".
    int value = -1;
    EXPECT_EQ(ctx.comm->GetIntValueInGroup(&value, "enabled", "config", id, "led"), 0);
    EXPECT_EQ(value, 1);
    // Each value is read once.
    EXPECT_EQ(ctx.comm->GetIntValueInGroup(&value, "enabled", "config", id, "led"), -1);

    // The descriptor lists several names separated by blanks, so one method collects five values
    // that stand directly under "system" with no group between.
    const int id2 = submit(ctx, 5, "note level big ip flag", "system");
    ASSERT_EQ(
        ctx.comm->ParseResponse(
            R"({"error_code":-5,"system":{"note":"a%20b%2Fc","level":"17","big":9007199254740993,"ip":"10.1.2.3","flag":"off"}})",
            ctx.method(id2)),
        0);
    // A negative error_code neither fails the parse nor discards the values: all five are still
    // read below.
    EXPECT_EQ(ctx.method(id2)->iErrorCode, -5);
    // GetStringValue is given no buffer size, so the caller must provide room for the longest text
    // it may write plus the terminator.
    char text[65] = {0};
    EXPECT_EQ(ctx.comm->GetStringValue(text, "note", id2, "system"), 0);
    EXPECT_STREQ(text, "a b/c");
    // The reply carries this number as the text "17", and the getter still delivers an int.
    EXPECT_EQ(ctx.comm->GetIntValue(&value, "level", id2, "system"), 0);
    EXPECT_EQ(value, 17);
    int64_t big = 0;
    EXPECT_EQ(ctx.comm->GetLongValue(&big, "big", id2, "system"), 0);
    // This is 2^53 + 1, the first positive integer a double cannot hold; read through a double it
    // would come back as 9007199254740992.
    EXPECT_EQ(big, 9007199254740993LL);
    EXPECT_EQ(ctx.comm->GetIntValue(&value, "ip", id2, "system"), 0);
    EXPECT_EQ(static_cast<uint32_t>(value), 0x0A010203u);
    EXPECT_EQ(ctx.comm->GetIntValue(&value, "flag", id2, "system"), 0);
    EXPECT_EQ(value, 0);
}

// 64-bit numbers read exactly wherever they stand in the reply text (a double keeps only 53 bits,
// so a long integer is read from its own digits), and short ones as before.
TEST(ResponseParse, LongIntegersAtEveryOffset) {
    // The rows cover both signs just past 2^53, the largest int64_t, a 15-digit number that a
    // double still holds exactly, and short values including zero.
    const struct {
        const char* number;
        int64_t value;
    } numbers[] = {
        {"9007199254740993", 9007199254740993LL},
        {"-9007199254740993", -9007199254740993LL},
        {"1234567890123456789", 1234567890123456789LL},
        {"9223372036854775807", INT64_MAX},
        {"123456789012345", 123456789012345LL},
        {"-42", -42},
        {"0", 0},
    };
    EngineContext ctx(commtest::engineDeviceSchema(), kDevice);
    for (const auto& n : numbers) {
        // Every position of the number's digits relative to any fixed stride of the text.
        for (int pad = 0; pad <= 17; ++pad) {
            SCOPED_TRACE(std::string(n.number) + " after " + std::to_string(pad));
            // Each round uses a new comm id, so a value left from an earlier round cannot satisfy
            // the getter.
            const int id = submit(ctx, 5, "note big", "system");
            // The padding goes into the text member ahead of the number: pad 2 with -42 gives
            // "note":"xx","big":-42, which moves the digits two characters further along.
            const std::string reply = R"({"error_code":0,"system":{"note":")" +
                                      std::string(static_cast<size_t>(pad), 'x') + R"(","big":)" +
                                      n.number + "}}";
            ASSERT_EQ(ctx.comm->ParseResponse(reply.c_str(), ctx.method(id)), 0);
            int64_t big = 0;
            EXPECT_EQ(ctx.comm->GetLongValue(&big, "big", id, "system"), 0);
            EXPECT_EQ(big, n.value);
            // Only "big" is read above, so "note" would stay stored under this id; dropping it
            // keeps the store from growing over the 7 * 18 = 126 rounds.
            ctx.comm->m_responseValues.RemoveComm(id);
        }
    }
}

// The MAC forms a device may send, and texts in none of them; enum words not in the schema.
TEST(ResponseParse, MacFormsAndRefusedWords) {
    struct Case {
        const char* text;
        bool stored;
    };
    // Accepted are six hex pairs joined by colons, by dashes or by nothing, in either letter case,
    // also with the colons percent-encoded. Five pairs, seven pairs and non-hex letters are
    // refused.
    const Case cases[] = {
        {"0a:1b:2c:3d:4e:5f", true},     {"0A-1B-2C-3D-4E-5F", true},
        {"0a1b2c3d4e5f", true},          {"0a%3A1b%3A2c%3A3d%3A4e%3A5f", true},
        {"0a:1b:2c:3d:4e", false},       {"zz-1b-2c-3d-4e-5f", false},
        {"0a:1b:2c:3d:4e:5f:66", false},
    };
    EngineContext ctx(commtest::engineDeviceSchema(), kDevice);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const int id = submit(ctx, 5, "mac", "system");
        const std::string reply =
            std::string(R"({"error_code":0,"system":{"mac":")") + c.text + R"("}})";
        // A refused MAC does not fail the reply. ParseResponse still returns 0, and the refusal
        // only shows when the getter finds nothing and returns -1.
        ASSERT_EQ(ctx.comm->ParseResponse(reply.c_str(), ctx.method(id)), 0);
        int64_t mac = 0;
        EXPECT_EQ(ctx.comm->GetLongValue(&mac, "mac", id, "system"), c.stored ? 0 : -1);
        if (c.stored) {
            // The first pair is the most significant of the six bytes, and all accepted spellings
            // give the same number.
            EXPECT_EQ(mac, 0x0A1B2C3D4E5FLL);
        }
    }
    const int id = submit(ctx, 1, "config", "led");
    ASSERT_EQ(ctx.comm->ParseResponse(R"({"error_code":0,"led":{"config":{"enabled":"maybe"}}})",
                                      ctx.method(id)),
              0);
    int value = 0;
    // The same rule holds for enum words: the unknown "maybe" leaves the reply valid but the value
    // absent.
    EXPECT_EQ(ctx.comm->GetIntValueInGroup(&value, "enabled", "config", id, "led"), -1);
}

// An enum word is compared after the URL decode, up to its first blank; words outside the
// schema's list store nothing.
TEST(ResponseParse, EnumWordsDecodedUpToTheBlank) {
    // "+" decodes to a blank, so "on+later" is compared as "on" and gives 1, while "o+n" is
    // compared as "o" and is refused. "%6E" is the letter n, so "o%6E" is "on". Letter case
    // counts, and an unfinished escape such as "on%" is refused. The value column has no meaning
    // where result is -1.
    const struct {
        const char* text;
        int result;
        int value;
    } rows[] = {{"on", 0, 1},       {"off", 0, 0},      {"o%6E", 0, 1},     {"%6Ff%66", 0, 0},
                {"on+later", 0, 1}, {"off%20on", 0, 0}, {"on later", 0, 1}, {"on%", -1, 0},
                {"o+n", -1, 0},     {"On", -1, 0},      {"", -1, 0},        {"o%00n", -1, 0}};
    EngineContext ctx(commtest::engineDeviceSchema(), kDevice);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        const int id = submit(ctx, 1, "config", "led");
        const std::string reply =
            std::string(R"({"error_code":0,"led":{"config":{"enabled":")") + row.text + R"("}}})";
        ASSERT_EQ(ctx.comm->ParseResponse(reply.c_str(), ctx.method(id)), 0);
        int value = -1;
        EXPECT_EQ(ctx.comm->GetIntValueInGroup(&value, "enabled", "config", id, "led"), row.result);
        if (row.result == 0) {
            EXPECT_EQ(value, row.value);
        }
    }
}

// Table elements carry their instance suffix; an element without its named member ends that
// group and keeps the rest of the reply.
TEST(ResponseParse, TableElements) {
    EngineContext ctx(commtest::engineDeviceSchema(), kDevice);
    // The descriptor asks for a table and a plain group together, so the test can tell whether a
    // broken table spoils its neighbour.
    const int id = submit(ctx, 1, "rule config", "led");
    ASSERT_EQ(
        ctx.comm->ParseResponse(
            R"({"error_code":0,"led":{"config":{"enabled":"off"},"rule":[{"rule_3":{"name":"a","level":"2"}},{"rule_7":{"name":"b"}},{"other":{"name":"c"}},{"rule_9":{"name":"d"}}]}})",
            ctx.method(id)),
        0);
    // rule_3 and rule_7 are kept. The element holding "other" stops the table, so rule_9 is not
    // stored although it is well formed itself. Counting does not use up the values, which are
    // still read below.
    EXPECT_EQ(ctx.comm->GetInstanceCount("name", "rule", id, "led"), 2);
    char name[33] = {0};
    int suffix = -1;
    // The index counts stored elements from 0, while the suffix is the number in the element's
    // name: index 1 is "rule_7", hence 7.
    EXPECT_EQ(ctx.comm->GetInstanceSuffix(&suffix, 1, "name", "rule", id, "led"), 0);
    EXPECT_EQ(suffix, 7);
    EXPECT_EQ(ctx.comm->GetStringValueAt(name, 1, "name", "rule", id, "led"), 0);
    EXPECT_STREQ(name, "b");
    int value = -1;
    // Only the first element has a "level"; members are stored per element, so the second one may
    // lack it.
    EXPECT_EQ(ctx.comm->GetIntValueAt(&value, 0, "level", "rule", id, "led"), 0);
    EXPECT_EQ(value, 2);
    // The group is still readable, so ending the table dropped only table elements.
    EXPECT_EQ(ctx.comm->GetIntValueInGroup(&value, "enabled", "config", id, "led"), 0);
    EXPECT_EQ(value, 0);
}

// Replies that are not JSON, the lock info of -40401, and a reply with another seq.
TEST(ResponseParse, InvalidLockInfoAndSeq) {
    EngineContext ctx(commtest::engineDeviceSchema(), kDevice);
    const int id = submit(ctx, 1, "config", "led");
    // Both failures leave the slot usable: the same method takes the valid reply that follows.
    EXPECT_EQ(ctx.comm->ParseResponse("<html>", ctx.method(id)), -1);
    EXPECT_EQ(ctx.comm->ParseResponse(nullptr, ctx.method(id)), -1);
    ASSERT_EQ(
        ctx.comm->ParseResponse(
            R"({"error_code":-40401,"data":{"code":3,"time":60,"max_time":300}})", ctx.method(id)),
        0);
    EXPECT_EQ(ctx.method(id)->iErrorCode, -40401);
    int code = 0, time = 0, maxTime = 0;
    // GetLockInfo takes no comm id. The three numbers belong to the context and not to a method,
    // so they have to be read before another lock reply can replace them.
    ctx.comm->GetLockInfo(&code, &time, &maxTime);
    EXPECT_EQ(code, 3);
    EXPECT_EQ(time, 60);
    EXPECT_EQ(maxTime, 300);

    EngineContext seqCtx(
        commtest::engineDeviceSchema(),
        KXWCOMM_PROTOCOL_DEVICE | KXWCOMM_PROTOCOL_SEQ_ENVELOPE | KXWCOMM_PROTOCOL_SYSBUFFER, 1);
    // In the envelope form the values stand directly under "params" with no "system" object, yet
    // they are still read back with "system" as the comm.
    const int sid = submit(seqCtx, 1, "level", "system");
    CommMethod* method = seqCtx.method(sid);
    // Taking the method's own seq plus one guarantees a mismatch whatever number the engine
    // assigned.
    const std::string other = "{\"type\":\"response\",\"seq\":" + std::to_string(method->iSeq + 1) +
                              ",\"params\":{\"error_code\":0,\"level\":\"5\"}}";
    // The mismatch has its own code, -7, apart from the -1 for unreadable text. The method is not
    // used up by it, so the matching reply is accepted next.
    EXPECT_EQ(seqCtx.comm->ParseResponse(other.c_str(), method), -7);
    const std::string mine = "{\"type\":\"response\",\"seq\":" + std::to_string(method->iSeq) +
                             ",\"params\":{\"error_code\":-3,\"level\":\"5\"}}";
    EXPECT_EQ(seqCtx.comm->ParseResponse(mine.c_str(), method), 0);
    // With an envelope the error code is taken from inside "params".
    EXPECT_EQ(method->iErrorCode, -3);
    int level = 0;
    EXPECT_EQ(seqCtx.comm->GetIntValue(&level, "level", sid, "system"), 0);
    EXPECT_EQ(level, 5);
}

namespace {

// One case of the round trip. The set function receives the id of the set request and runs before
// that request is submitted; check receives the id of the later get. The descriptor serves both
// requests.
struct RoundTrip {
    const char* what;
    const char* descriptor;
    std::function<void(KXWCOMMUNICATION*, int)> set;
    std::function<void(KXWCOMMUNICATION*, int)> check;
};

}  // namespace

// What a set request carries, returned by a device as its get reply, reads back as it was set.
TEST(ResponseParse, RoundTripThroughRequestBuilder) {
    const std::vector<RoundTrip> cases = {
        {"int as text", "level",
         [](KXWCOMMUNICATION* c, int id) { c->SetIntValue(id, 99, "level", "system"); },
         [](KXWCOMMUNICATION* c, int id) {
             int v = 0;
             EXPECT_EQ(c->GetIntValue(&v, "level", id, "system"), 0);
             EXPECT_EQ(v, 99);
         }},
        {"64-bit", "big",
         [](KXWCOMMUNICATION* c, int id) {
             c->SetLongValue(id, -9007199254740993LL, "big", "system");
         },
         [](KXWCOMMUNICATION* c, int id) {
             int64_t v = 0;
             EXPECT_EQ(c->GetLongValue(&v, "big", id, "system"), 0);
             EXPECT_EQ(v, -9007199254740993LL);
         }},
        {"MAC", "mac",
         [](KXWCOMMUNICATION* c, int id) {
             c->SetLongValue(id, 0xA0B1C2D3E4F5LL, "mac", "system");
         },
         [](KXWCOMMUNICATION* c, int id) {
             int64_t v = 0;
             EXPECT_EQ(c->GetLongValue(&v, "mac", id, "system"), 0);
             EXPECT_EQ(v, 0xA0B1C2D3E4F5LL);
         }},
        {"IP", "ip",
         [](KXWCOMMUNICATION* c, int id) {
             // This is 255.254.253.1. Its top bit is set, so the int is negative, which checks
             // that the sign does not disturb the conversion to dotted text and back.
             c->SetIntValue(id, static_cast<int>(0xFFFEFD01u), "ip", "system");
         },
         [](KXWCOMMUNICATION* c, int id) {
             int v = 0;
             EXPECT_EQ(c->GetIntValue(&v, "ip", id, "system"), 0);
             EXPECT_EQ(static_cast<uint32_t>(v), 0xFFFEFD01u);
         }},
        {"text with reserved characters", "note",
         [](KXWCOMMUNICATION* c, int id) {
             // The percent sign, blank and ampersand are special in URL encoding and the quotes in
             // JSON, so the text survives only if both layers are applied and undone in matching
             // order.
             c->SetStringValue(id, "50% off & \"x\"", "note", "system");
         },
         [](KXWCOMMUNICATION* c, int id) {
             char v[65] = {0};
             EXPECT_EQ(c->GetStringValue(v, "note", id, "system"), 0);
             EXPECT_STREQ(v, "50% off & \"x\"");
         }},
        {"bool words", "flag",
         [](KXWCOMMUNICATION* c, int id) { c->SetIntValue(id, 1, "flag", "system"); },
         [](KXWCOMMUNICATION* c, int id) {
             int v = 0;
             EXPECT_EQ(c->GetIntValue(&v, "flag", id, "system"), 0);
             EXPECT_EQ(v, 1);
         }},
        {"text array", "tags",
         [](KXWCOMMUNICATION* c, int id) {
             // Array elements are set one at a time by index; the count of 2 is then derived from
             // what the reply holds.
             c->SetStringArrayValue(id, "p", 0, "tags", "system");
             c->SetStringArrayValue(id, "q", 1, "tags", "system");
         },
         [](KXWCOMMUNICATION* c, int id) {
             char v[17] = {0};
             EXPECT_EQ(c->GetArrayCount("tags", id, "system"), 2);
             EXPECT_EQ(c->GetStringArrayValue(v, 1, "tags", id, "system"), 0);
             EXPECT_STREQ(v, "q");
         }},
    };
    for (const RoundTrip& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh context per case keeps values and method slots of one case out of the next.
        EngineContext ctx(commtest::engineDeviceSchema(), kDevice);
        const int setId = KXWCOMMUNICATION::GenCommID();
        // Values are filed under the id before the method exists; CallCommand then submits the set
        // under the same id, and the request built from it carries them.
        c.set(ctx.comm.get(), setId);
        ASSERT_EQ(ctx.comm->CallCommand(2, c.descriptor, 1000, nullptr, "system", setId), setId);
        // The string returned by build lives until the end of this statement, long enough for
        // cJSON_Parse, which keeps no pointer into its input.
        cJSON* request = cJSON_Parse(ctx.build(setId).c_str());
        ASSERT_NE(request, nullptr);
        cJSON* reply = cJSON_CreateObject();
        cJSON_AddNumberToObject(reply, "error_code", 0);
        // The object is detached and not just added, because a cJSON item may have only one
        // parent; left in both trees it would be freed twice by the two deletes below.
        cJSON_AddItemToObject(reply, "system", cJSON_DetachItemFromObject(request, "system"));
        // The printed text is a separate allocation, so it outlives both trees and needs its own
        // cJSON_free.
        char* text = cJSON_PrintUnformatted(reply);
        cJSON_Delete(request);
        cJSON_Delete(reply);
        // The get has a different id from the set, so check can only see values that came through
        // the parsed reply.
        const int getId = submit(ctx, 1, c.descriptor, "system");
        // EXPECT lets the test run on to cJSON_free after a failure, where ASSERT would return and
        // leak the text.
        EXPECT_EQ(ctx.comm->ParseResponse(text, ctx.method(getId)), 0);
        cJSON_free(text);
        c.check(ctx.comm.get(), getId);
    }
}

// Login replies: the device's "stok" (top level or in "null"), the cloud token, refusals.
TEST(SignIn, TokenRules) {
    {
        EngineContext ctx(commtest::engineDeviceSchema(), kDevice);
        const int id = submit(ctx, 5, "username", "login");
        ASSERT_EQ(
            ctx.comm->ParseResponse(R"({"error_code":0,"login":{"stok":"s1"}})", ctx.method(id)),
            0);
        // HandleSignInResponse returns 4 for accepted and refused logins alike, so the outcome
        // must be read from the token and IsLoggedIn.
        EXPECT_EQ(ctx.comm->HandleSignInResponse(ctx.method(id)), 4);
        char token[KXWCOMM_TOKEN_SIZE];
        ctx.comm->GetToken(token);
        EXPECT_STREQ(token, "s1");
        EXPECT_EQ(ctx.comm->IsLoggedIn(), 1);
        KXWRequestHead head{};
        const int next = submit(ctx, 1, "config", "led");
        ASSERT_EQ(ctx.comm->BuildRequestHead(ctx.method(next), &head), 0);
        // The stored token becomes part of the path for later requests of this context, with
        // nothing passed in by the caller.
        EXPECT_STREQ(head.szURL, "/stok=s1/ds");

        const int viaNull = submit(ctx, 5, "username", "login");
        // "null" is here an ordinary member name in quotes, holding an object, not the JSON null
        // value.
        ASSERT_EQ(ctx.comm->ParseResponse(R"({"error_code":0,"login":{"null":{"stok":"s2"}}})",
                                          ctx.method(viaNull)),
                  0);
        EXPECT_EQ(ctx.comm->HandleSignInResponse(ctx.method(viaNull)), 4);
        ctx.comm->GetToken(token);
        EXPECT_STREQ(token, "s2");

        const int refused = submit(ctx, 5, "username", "login");
        // The refusal has no "login" object at all, so the error code alone has to clear the
        // session.
        ASSERT_EQ(ctx.comm->ParseResponse(R"({"error_code":-40210})", ctx.method(refused)), 0);
        EXPECT_EQ(ctx.comm->HandleSignInResponse(ctx.method(refused)), 4);
        EXPECT_EQ(ctx.comm->IsLoggedIn(), 0);
        // A refused device login also drops the old token.
        ctx.comm->GetToken(token);
        EXPECT_STREQ(token, "");

        // change_user_info drops the session.
        ctx.comm->SetLoggedIn(1);
        // This is a successful set, not a login: error_code 0 also ends the session here.
        const int change = submit(ctx, 2, "change_user_info", "user_management");
        ASSERT_EQ(ctx.comm->ParseResponse(R"({"error_code":0})", ctx.method(change)), 0);
        EXPECT_EQ(ctx.comm->HandleSignInResponse(ctx.method(change)), 4);
        ctx.comm->GetToken(token);
        EXPECT_STREQ(token, "");
        EXPECT_EQ(ctx.comm->IsLoggedIn(), 0);
    }
    {
        EngineContext ctx(commtest::engineCloudSchema(), kCloud);
        const int id = submit(ctx, 0, "cloudUserName", "login");
        // The cloud form differs from the device's in both names: the token is called "token" and
        // stands under "result".
        ASSERT_EQ(
            ctx.comm->ParseResponse(R"({"error_code":0,"result":{"token":"ct"}})", ctx.method(id)),
            0);
        EXPECT_EQ(ctx.comm->HandleSignInResponse(ctx.method(id)), 4);
        char token[KXWCOMM_TOKEN_SIZE];
        ctx.comm->GetToken(token);
        EXPECT_STREQ(token, "ct");
        EXPECT_EQ(ctx.comm->IsLoggedIn(), 1);
        KXWRequestHead head{};
        const int next = KXWCOMMUNICATION::GenCommID();
        ASSERT_EQ(ctx.comm->CallMethodWithURL(0, "api", "", 1000, nullptr, "getDeviceList", next,
                                              "", 0, 0),
                  next);
        ASSERT_EQ(ctx.comm->BuildRequestHead(ctx.method(next), &head), 0);
        // Here the token is added as a query parameter after the URL given to CallMethodWithURL.
        EXPECT_STREQ(head.szURL, "/api?token=ct");

        // A token longer than its field is refused whole, and the session is not marked.
        ctx.comm->ClearToken();
        // This is exactly one character too many: a field of KXWCOMM_TOKEN_SIZE bytes holds that
        // many less one, plus the terminator.
        const std::string longToken(KXWCOMM_TOKEN_SIZE, 't');
        const int tooLong = submit(ctx, 0, "cloudUserName", "login");
        const std::string reply = R"({"error_code":0,"result":{"token":")" + longToken + "\"}}";
        ASSERT_EQ(ctx.comm->ParseResponse(reply.c_str(), ctx.method(tooLong)), 0);
        EXPECT_EQ(ctx.comm->HandleSignInResponse(ctx.method(tooLong)), 4);
        ctx.comm->GetToken(token);
        EXPECT_STREQ(token, "");
        EXPECT_EQ(ctx.comm->IsLoggedIn(), 0);

        // An old token is planted first, so the empty result shows both that the old one was
        // dropped and that the "x" in the failed reply was not stored.
        ctx.comm->SetToken("old");
        ctx.comm->SetLoggedIn(1);
        const int failed = submit(ctx, 0, "cloudUserName", "login");
        ASSERT_EQ(ctx.comm->ParseResponse(R"({"error_code":-20601,"result":{"token":"x"}})",
                                          ctx.method(failed)),
                  0);
        EXPECT_EQ(ctx.comm->HandleSignInResponse(ctx.method(failed)), 4);
        ctx.comm->GetToken(token);
        EXPECT_STREQ(token, "");
        EXPECT_EQ(ctx.comm->IsLoggedIn(), 0);
    }
}

// A forward reply is parsed into the inner method and posts under the inner comm id only.
TEST(SignIn, ForwardUnwrap) {
    EngineContext ctx(commtest::engineDeviceSchema(), kDevice);
    CommMethod* inner = prepared(ctx.comm.get(), "config", "led", &ctx.queue);
    // The id is copied now because the inner method is handed over to the engine and must not be
    // read after the reply has been handled.
    const int innerId = inner->iCommID;
    const int outerId = KXWCOMMUNICATION::GenCommID();
    ASSERT_EQ(ctx.comm->CallPreparedMethod(ctx.comm.get(), inner, 6, "content", 1000, &ctx.queue,
                                           "forward", outerId),
              outerId);
    CommMethod* outer = ctx.method(outerId);
    // "content" is a string whose text is a complete reply of its own, so it needs a second JSON
    // parse; the outer error_code 0 says nothing about the inner -7.
    ASSERT_EQ(
        ctx.comm->ParseResponse(
            R"({"error_code":0,"content":"{\"error_code\":-7,\"led\":{\"config\":{\"enabled\":\"on\"}}}"})",
            outer),
        0);
    // 5 tells the caller that results are already posted and the slot released, unlike the 4 of a
    // login. The outer pointer is stale from here on.
    EXPECT_EQ(ctx.comm->HandleSignInResponse(outer), 5);
    const std::vector<KXWMsg> results = ctx.results();
    // Inner and outer method share this queue, so a size of 1 shows that the wrapper posted
    // nothing itself.
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].iID, innerId);
    EXPECT_EQ(results[0].iParam0, 0);
    // iParam0 carries the transport result and iParam1 the error code from the reply, so a request
    // that arrived but was refused gives 0 and -7.
    EXPECT_EQ(results[0].iParam1, -7);
    EXPECT_EQ(ctx.method(outerId), nullptr);
    int value = 0;
    EXPECT_EQ(ctx.comm->GetIntValueInGroup(&value, "enabled", "config", innerId, "led"), 0);
    EXPECT_EQ(value, 1);
}

// A passthrough reply fills the device context and posts to the device client's receiver; one
// without responseData but with errorCode posts that code under the inner id, which the device
// client waits on, and nothing under the outer id.
TEST(SignIn, PassthroughUnwrap) {
    // Two contexts with separate queues make it visible which side a result or token ends up on.
    EngineContext cloud(commtest::engineCloudSchema(), kCloud);
    EngineContext device(commtest::engineDeviceSchema(), kDevice);
    CommMethod* inner = prepared(device.comm.get(), "username", "login", &device.queue);
    // The wrapped request is a login, so the kind set by prepared is replaced before submission.
    inner->iKind = 5;
    const int innerId = inner->iCommID;
    const int outerId = KXWCOMMUNICATION::GenCommID();
    ASSERT_EQ(cloud.comm->CallPassthroughMethod(device.comm.get(), inner, "deviceId", 1000,
                                                &cloud.queue, "passthrough", outerId),
              outerId);
    CommMethod* outer = cloud.method(outerId);
    ASSERT_EQ(
        cloud.comm->ParseResponse(
            R"({"error_code":0,"result":{"responseData":{"error_code":0,"login":{"stok":"dev"}}}})",
            outer),
        0);
    EXPECT_EQ(cloud.comm->HandleSignInResponse(outer), 5);
    // The cloud queue stays empty although it was passed as the wrapper's receiver; the answer
    // belongs to the device client.
    EXPECT_TRUE(cloud.results().empty());
    const std::vector<KXWMsg> results = device.results();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].iID, innerId);
    EXPECT_EQ(results[0].iParam0, 0);
    EXPECT_EQ(results[0].iParam1, 0);
    // A device login made through the cloud stores the device's token in the device context.
    char token[KXWCOMM_TOKEN_SIZE];
    device.comm->GetToken(token);
    EXPECT_STREQ(token, "dev");

    CommMethod* inner2 = prepared(device.comm.get(), "config", "led", &device.queue);
    const int inner2Id = inner2->iCommID;
    const int outer2 = KXWCOMMUNICATION::GenCommID();
    ASSERT_EQ(cloud.comm->CallPassthroughMethod(device.comm.get(), inner2, "deviceId", 1000,
                                                &cloud.queue, "passthrough", outer2),
              outer2);
    // The outer error_code is 0 and the failure stands only in result.errorCode, so checking the
    // outer code alone would miss it.
    ASSERT_EQ(cloud.comm->ParseResponse(R"({"error_code":0,"result":{"errorCode":-20571}})",
                                        cloud.method(outer2)),
              0);
    EXPECT_EQ(cloud.comm->HandleSignInResponse(cloud.method(outer2)), 5);
    EXPECT_TRUE(cloud.results().empty());
    EXPECT_EQ(cloud.method(outer2), nullptr);
    const std::vector<KXWMsg> posted = device.results();
    // Only the second result is here, because the earlier results() call emptied the queue.
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].iID, inner2Id);
    EXPECT_EQ(posted[0].iParam0, 0);
    EXPECT_EQ(posted[0].iParam1, -20571);
}

// The hosted service's own passthrough (no inner request) refused with "errorCode": the code is
// posted under the request's own id.
TEST(SignIn, PassthroughErrorCodeWithoutInnerRequest) {
    EngineContext cloud(commtest::engineCloudSchema(), kCloud);
    const int outerId = KXWCOMMUNICATION::GenCommID();
    // No inner method is attached, so there is no other id to answer under and the wrapper's own
    // has to be used.
    ASSERT_EQ(cloud.comm->CallPlainMethod("deviceId", 1000, &cloud.queue, "passthrough", outerId),
              outerId);
    ASSERT_EQ(cloud.comm->ParseResponse(R"({"error_code":0,"result":{"errorCode":-20571}})",
                                        cloud.method(outerId)),
              0);
    // The return value is 5 as with an inner request: the result is posted and the slot freed, so
    // the caller must not finish this method again.
    EXPECT_EQ(cloud.comm->HandleSignInResponse(cloud.method(outerId)), 5);
    const std::vector<KXWMsg> posted = cloud.results();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].iID, outerId);
    EXPECT_EQ(posted[0].iParam1, -20571);
    EXPECT_EQ(cloud.method(outerId), nullptr);
}

// FinishMethod posts one result per plain method, the inner chain's results (innermost first)
// for a wrapper, and frees the slot; the context is idle afterwards.
TEST(MethodResults, FinishPostsOnceAndFreesSlot) {
    EngineContext ctx(commtest::engineDeviceSchema(), kDevice);
    EXPECT_EQ(ctx.comm->IsIdle(), 1);
    const int plain = submit(ctx, 1, "config", "led");
    EXPECT_EQ(ctx.comm->IsIdle(), 0);
    // The second argument arrives as iParam0 of the posted message, so -2 is expected there below.
    EXPECT_EQ(ctx.comm->FinishMethod(ctx.method(plain), -2, 0), 0);
    EXPECT_EQ(ctx.method(plain), nullptr);

    CommMethod* innermost = prepared(ctx.comm.get(), "config", "led", &ctx.queue);
    CommMethod* middle = prepared(ctx.comm.get(), "content", "forward", &ctx.queue);
    // The chain is linked before submission: the wrapper holds middle, which holds innermost.
    middle->pPreparedMethod = innermost;
    // Both ids are saved first, because finishing the wrapper also settles the methods it carries.
    const int innermostId = innermost->iCommID;
    const int middleId = middle->iCommID;
    const int wrapper = KXWCOMMUNICATION::GenCommID();
    ASSERT_EQ(ctx.comm->CallPreparedMethod(ctx.comm.get(), middle, 6, "content", 1000, &ctx.queue,
                                           "forward", wrapper),
              wrapper);
    EXPECT_EQ(ctx.comm->FinishMethod(ctx.method(wrapper), -5, 0), 0);
    // A null method is refused with -1 and posts nothing, which the total of three results below
    // confirms.
    EXPECT_EQ(ctx.comm->FinishMethod(nullptr, 0, 0), -1);

    const std::vector<KXWMsg> results = ctx.results();
    // One result comes from the plain method and two from the chain. The wrapper's own id does not
    // appear, and both inner methods receive its -5.
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].iID, plain);
    EXPECT_EQ(results[0].iParam0, -2);
    EXPECT_EQ(results[1].iID, innermostId);
    EXPECT_EQ(results[2].iID, middleId);
    EXPECT_EQ(results[1].iParam0, -5);
    EXPECT_EQ(results[2].iParam0, -5);
    EXPECT_EQ(ctx.comm->IsIdle(), 1);
}
