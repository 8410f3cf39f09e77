/*
 * Checks the client base class that wraps one communication context: texts, flags, lookups, value
 * checks and push calls are passed on, and a client without a context gives fixed answers.
 * TestClient makes its context as a subclass would, over a schema and message table built in
 * memory. Where a test needs a reply, reply() queues a method, parses the given JSON into it and
 * finishes it, so values can be read by comm id without a server. The pass an executor would make
 * is done by calling ExecutePush by hand.
 */
#include "comm/engine/kxwcommhl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comm/engine/clientpool.h"
#include "comm/engine/schema_records.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "util/net/kxhttpclient.h"
#include "util/queue/kxwmsgqueue.h"

namespace {

// clang-format off
const std::vector<std::string> kSchema = {
    "start comm 2 8 4 8",
    "status 2",
    "info 2",
    "end comm",
    "start comm status",
    "msg 3 c 0 64",
    "tags 3 c 0 16 1",
    "start group data 3 0 0 0",
    "code 3 i - -",
    "end group data",
    "start group items 3 1 0 0",
    "id 3 i 0 100",
    "end group items",
    "end comm",
    "start comm info",
    "level 3 i 0 10",
    "mode 3 e 3 auto day night",
    "start group basic 3 0 0 0",
    "dev_name 3 c 1 16",
    "end group basic",
    "end comm",
};
// A server error row gives code, level and text, so -40401 yields level 2. A property row names
// the comm, an optional group and the entry before the check result it explains, such as -2 for a
// number out of range or -4 for a text too long.
const std::vector<std::string> kMessages = {
    "start successMessage",
    "start serverErrorMessage 2",
    "-40401 2 Too many attempts",
    "end serverErrorMessage",
    "start propertyErrorMessage 2",
    "info basic dev_name -4 1 Name too long",
    "info level -2 1 Level out of range",
    "end propertyErrorMessage",
};
// clang-format on

class SchemaHolder {
public:
    // The messages are laid out in 512-character records and loaded with that same width; the two
    // numbers must change together.
    SchemaHolder() {
        schema_ = commtest::records(kSchema);
        messages_ = commtest::records(kMessages, 512);
        EXPECT_EQ(config.LoadFromMemory(schema_.data(), messages_.data(), 256, 512), 0);
    }
    // The record buffers are members beside it, so they last as long as the config loaded from
    // them.
    CommConfig config;

private:
    std::vector<char> schema_;
    std::vector<char> messages_;
};

// Built on the first call and kept until the program ends, so the pointer outlives the clients
// that are given it.
const CommConfig* schema() {
    static SchemaHolder holder;
    return &holder.config;
}

// A protocol client as the subclasses make them: the context on the heap, initialised with the
// schema, address and protocol word.
class TestClient : public KXWCOMMHL {
public:
    // No executor registers this context, which would also give it an out-queue, so the client
    // supplies results_ itself.
    explicit TestClient(int protocol) {
        pComm = new KXWCOMMUNICATION();
        pComm->Init(schema(), "127.0.0.1", 9, "");
        pComm->SetProtocol(protocol, 1);
        pComm->SetLogLevel(1);
        KXWMsgQueueInit(1, 0, 64, 0, &results_);
        pComm->SetOutQueue(&results_);
    }
    // The base destructor frees the context.
    ~TestClient() override { KXWMsgQueueDestroy(&results_); }
    // Files a reply under a new comm id, as the executor does after a request.
    int reply(const char* text) {
        // The method belongs to comm "status", whose msg, tags, data and items the tests' replies
        // fill.
        const int commId = KXWCOMMUNICATION::GenCommID();
        EXPECT_EQ(pComm->CallPlainMethod("msg", 1000, nullptr, "status", commId), commId);
        // The lock covers only the lookup. The pointer is used after Unlock because no other
        // thread works on this context while a test files replies.
        pComm->Lock();
        CommMethod* method = pComm->FindMethodLocked(commId);
        pComm->Unlock();
        // The parse must come first: iErrorCode is read from the method afterwards and handed to
        // FinishMethod.
        EXPECT_EQ(pComm->ParseResponse(text, method), 0) << text;
        pComm->FinishMethod(method, 0, method->iErrorCode);
        return commId;
    }

private:
    KXWMsgQueue results_{};
};

// The pool operations are plain function pointers and carry no state, so the count is shared by
// the whole program and a test sets it to 0 before use.
int& closes() {
    static int count = 0;
    return count;
}
KX_HTTPCLIENT* makeClient() {
    return new KX_HTTPCLIENT();
}
// Closing only counts and frees nothing, since one client can be closed many times; destroyClient
// deletes it.
void countClose(KX_HTTPCLIENT*) {
    ++closes();
}
void destroyClient(KX_HTTPCLIENT* client) {
    delete client;
}
const ClientPoolClientOps kCountingOps{makeClient, countClose, destroyClient};

}  // namespace

// A base client without context is not initialised and every pass-through refuses; the
// destructor frees the context a subclass made (the leak checker watches).
TEST(CommHLTest, OwnershipAndNoContext) {
    KXWCOMMHL bare;
    EXPECT_EQ(bare.GetComm(), nullptr);
    EXPECT_EQ(bare.IsInitialised(), 0);
    EXPECT_EQ(bare.IsLoggedIn(), 0);
    EXPECT_STREQ(bare.GetDeviceID(), "");
    char text[KXWCOMM_TEXT_SIZE];
    EXPECT_EQ(bare.GetToken(text), -1);
    EXPECT_EQ(bare.SetToken("t"), -1);
    EXPECT_EQ(bare.EnablePush("127.0.0.1", 1, nullptr, nullptr), -1);
    EXPECT_EQ(bare.GetResultCode(5), 0);
    // Lock gives 0 without a context too, so a 0 does not prove that a lock is held.
    EXPECT_EQ(bare.Lock(), 0);
    EXPECT_EQ(bare.Unlock(), 0);

    auto* owned = new TestClient(KXWCOMM_PROTOCOL_DEVICE | KXWCOMM_PROTOCOL_HTTP);
    EXPECT_EQ(owned->IsInitialised(), 1);
    // Deleting through the base type relies on the virtual destructor: the subclass part destroys
    // its queue first, then the base frees the context.
    KXWCOMMHL* base = owned;
    delete base;
}

// A null or over-long device id fails and leaves the old one; 64 characters fit.
TEST(CommHLTest, DeviceId) {
    testenv::LogCapture log;
    TestClient client(KXWCOMM_PROTOCOL_DEVICE | KXWCOMM_PROTOCOL_HTTP);
    const std::string longest(64, 'a');
    EXPECT_EQ(client.SetDeviceID("dev-1"), 0);
    EXPECT_STREQ(client.GetDeviceID(), "dev-1");
    EXPECT_EQ(client.SetDeviceID(nullptr), -1);
    EXPECT_TRUE(log.contains("deviceID is null, set error\n"));
    EXPECT_STREQ(client.GetDeviceID(), "dev-1");
    EXPECT_EQ(client.SetDeviceID(longest.c_str()), 0);
    EXPECT_EQ(client.GetDeviceID(), longest);
    // 65 characters are refused as a whole; the id is not cut to fit, so the earlier one stays.
    EXPECT_EQ(client.SetDeviceID((longest + "b").c_str()), -1);
    EXPECT_EQ(client.GetDeviceID(), longest);
}

// The session texts go to the context and come back; null texts and buffers are refused; the
// logged-in flag passes through; SetForwardComm of the base changes nothing.
TEST(CommHLTest, SessionTextsAndFlags) {
    TestClient client(KXWCOMM_PROTOCOL_CLOUD | KXWCOMM_PROTOCOL_HTTPS);
    struct Case {
        const char* name;
        int (KXWCOMMHL::*set)(const char*);
        int (KXWCOMMHL::*get)(char*);
        const char* value;
    };
    const Case cases[] = {
        {"user", &KXWCOMMHL::SetUserName, &KXWCOMMHL::GetUserName, "alice"},
        {"token", &KXWCOMMHL::SetToken, &KXWCOMMHL::GetToken, "tok-123"},
        {"password", &KXWCOMMHL::SetPassword, &KXWCOMMHL::GetPassword, "s3cret"},
        {"extra", &KXWCOMMHL::SetExtraQuery, &KXWCOMMHL::GetExtraQuery, "a=1&b=2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The getters are given no buffer size, so the caller must provide enough room. One buffer
        // serves all four texts and is sized for the extra query.
        char out[KXWCOMM_EXTRA_QUERY_CHARS + 1] = "";
        // The parentheses are required, because a call binds tighter than the .* operator.
        EXPECT_EQ((client.*c.set)(c.value), 0);
        EXPECT_EQ((client.*c.get)(out), 0);
        EXPECT_STREQ(out, c.value);
        EXPECT_EQ((client.*c.set)(nullptr), -1);
        EXPECT_EQ((client.*c.get)(nullptr), -1);
    }
    EXPECT_EQ(client.SetBizToken("biz"), 0);
    char biz[KXWCOMM_TOKEN_SIZE] = "";
    // Read from the context itself, which shows that the text got there and was not just kept in
    // the client.
    EXPECT_EQ(client.GetComm()->GetBizToken(biz), 0);
    EXPECT_STREQ(biz, "biz");

    EXPECT_EQ(client.IsLoggedIn(), 0);
    client.SetLoggedIn(1);
    EXPECT_EQ(client.IsLoggedIn(), 1);
    EXPECT_EQ(client.GetComm()->IsLoggedIn(), 1);

    TestClient other(KXWCOMM_PROTOCOL_DEVICE | KXWCOMM_PROTOCOL_HTTP);
    // The base returns 0 for a context and for null alike, so a 0 does not mean that forwarding is
    // in place.
    EXPECT_EQ(client.SetForwardComm(other.GetComm()), 0);
    EXPECT_EQ(client.SetForwardComm(nullptr), 0);
}

// A new server address is stored at once; its pool reset, like ResetConnections, waits for the
// executor's next pass over the context.
TEST(CommHLTest, ServerAddressAndConnectionResets) {
    TestClient client(KXWCOMM_PROTOCOL_CLOUD);
    KXWCOMMUNICATION* comm = client.GetComm();
    ASSERT_EQ(comm->m_clientPool.InitWithOps(CLIENT_POOL_TYPE_HTTPS, 4, &kCountingOps), 0);
    // Makes the pool keep its connections; a reset closes only kept ones, and the counts below
    // depend on that.
    comm->m_clientPool.SetExpiry(1);
    closes() = 0;
    EXPECT_EQ(client.SetServerAddress("cloud.example.test", 8443, "*.example.test"), 0);
    char text[KXWCOMM_TEXT_SIZE] = "";
    EXPECT_EQ(client.GetIPDomain(text), 0);
    EXPECT_STREQ(text, "cloud.example.test");
    EXPECT_EQ(client.GetPort(), 8443);
    EXPECT_EQ(comm->GetTLSParam(text), 0);
    EXPECT_STREQ(text, "*.example.test");
    EXPECT_EQ(closes(), 0);
    // The pass carries out the pending reset and closes all 4 clients. The second pass adds
    // nothing because the request is used up, and ResetConnections makes the next pass close 4
    // more, giving 8.
    comm->ExecutePush();
    EXPECT_EQ(closes(), 4);
    comm->ExecutePush();
    EXPECT_EQ(closes(), 4);
    EXPECT_EQ(client.ResetConnections(), 0);
    EXPECT_EQ(closes(), 4);
    comm->ExecutePush();
    EXPECT_EQ(closes(), 8);
    EXPECT_EQ(client.SetServerAddress(nullptr, 1, ""), -1);
    // A host of KXWCOMM_TEXT_SIZE characters would need one more for its closing zero, so it is
    // refused and the old address stays.
    EXPECT_EQ(client.SetServerAddress(std::string(KXWCOMM_TEXT_SIZE, 'h').c_str(), 1, ""), -1);
    EXPECT_EQ(client.GetIPDomain(text), 0);
    EXPECT_STREQ(text, "cloud.example.test");
}

// The result code of "data"/"code" and its text; 0 when the reply has no "data"; no text is
// looked up without a buffer or for code 0.
TEST(CommHLTest, ResultCodeAndMessage) {
    TestClient client(KXWCOMM_PROTOCOL_DEVICE | KXWCOMM_PROTOCOL_HTTP);
    // All three replies are filed before any is read. They stay apart because each has its own
    // comm id.
    const int refused = client.reply(R"({"msg":"no","data":{"code":-40401}})");
    const int plain = client.reply(R"({"msg":"yes"})");
    const int zero = client.reply(R"({"data":{"code":0}})");
    // 0 stands for a missing "data" as well as for a code of 0, so the number alone does not tell
    // them apart.
    EXPECT_EQ(client.GetResultCode(plain), 0);
    char text[KXWCOMM_MESSAGE_SIZE] = "unchanged";
    int level = -1;
    EXPECT_EQ(client.GetResultMessage(zero, text, &level), 0);
    EXPECT_STREQ(text, "unchanged");
    EXPECT_EQ(client.GetResultMessage(refused, nullptr, &level), 0);
    // The code -40401 is looked up in the message table, whose row gives level 2 and the text.
    EXPECT_EQ(client.GetResultMessage(refused, text, &level), 0);
    EXPECT_STREQ(text, "Too many attempts");
    EXPECT_EQ(level, 2);
    // A code without a row returns -1 but still fills the outputs: the text is "unknown error"
    // with the number, and the level drops from 2 to 0.
    EXPECT_EQ(client.GetErrorMessage(-7, text, &level), -1);
    EXPECT_STREQ(text, "未知错误: -7");
    EXPECT_EQ(level, 0);

    const int again = client.reply(R"({"data":{"code":-40401}})");
    EXPECT_EQ(client.GetResultCode(again), -40401);
}

// Counts, success record, cancellation and the schema lookups pass through to the context.
TEST(CommHLTest, LookupsAndCounts) {
    TestClient client(KXWCOMM_PROTOCOL_HTTP);
    const int table = client.reply(R"({"items":[{"id":1},{"id":2},{"id":3}],"tags":["a","b"]})");
    // A null comm name works here, as the comm id alone leads to the reply; the next call names
    // "status" and gets the same 3.
    EXPECT_EQ(client.GetInstanceCount("id", "items", table, nullptr), 3);
    EXPECT_EQ(client.GetArrayCountAt(-1, "id", "items", table, "status"), 3);
    EXPECT_EQ(client.GetArrayCount("tags", table, nullptr), 2);
    // An id that was not filed counts as 0 rather than an error, just like an empty table.
    EXPECT_EQ(client.GetInstanceCount("id", "items", table + 1000, nullptr), 0);

    client.GetComm()->SetPeerRecord(table, "192.0.2.10", "Saved");
    char success[KXWCOMM_MESSAGE_SIZE] = "";
    char peer[KXWCOMM_PEER_IP_SIZE] = "";
    EXPECT_EQ(client.GetSuccessMessage(table, success, peer), 0);
    EXPECT_STREQ(success, "Saved");
    EXPECT_STREQ(peer, "192.0.2.10");
    // Reading takes the record away, so a second read for the same id fails.
    EXPECT_EQ(client.GetSuccessMessage(table, success, peer), -1);

    // With -1 the context picks the comm id itself and returns it.
    const int queued = client.GetComm()->CallPlainMethod("msg", 1000, nullptr, "status", -1);
    ASSERT_GT(queued, 0);
    EXPECT_EQ(client.CancelMethod(queued), 0);
    client.GetComm()->Lock();
    // Cancelling only marks the method. It is still in the queue, as no executor pass runs here,
    // and FindMethodLocked needs the lock held.
    EXPECT_EQ(client.GetComm()->FindMethodLocked(queued)->iCancel, 1);
    client.GetComm()->Unlock();
    EXPECT_EQ(client.CancelMethod(queued + 1000), -1);

    int max = 0;
    // For a number the maximum is its upper bound, 10 from "level 3 i 0 10"; for a text it is the
    // longest length, 16 from "dev_name 3 c 1 16".
    EXPECT_EQ(client.GetMaximumForEntry(&max, "level", nullptr, "info"), 0);
    EXPECT_EQ(max, 10);
    EXPECT_EQ(client.GetMaximumForEntry(&max, "dev_name", "basic", "info"), 0);
    EXPECT_EQ(max, 16);
    EXPECT_EQ(client.GetMaximumForEntry(&max, "nothing", nullptr, "info"), -1);
    char shown[KXWCOMM_DISPLAY_SIZE] = "";
    char direct[KXWCOMM_DISPLAY_SIZE] = "";
    // Compared with the context's own answer instead of a fixed text, so this checks only that the
    // arguments are passed on unchanged.
    EXPECT_EQ(client.GetDisplayName(shown, 1, "mode", nullptr, "info"),
              client.GetComm()->GetDisplayName(direct, 1, "mode", nullptr, "info"));
    EXPECT_STREQ(shown, direct);
}

// The value checks give the context's results and the schema's property texts.
TEST(CommHLTest, ValueChecks) {
    TestClient client(KXWCOMM_PROTOCOL_DEVICE | KXWCOMM_PROTOCOL_HTTP);
    char text[KXWCOMM_MESSAGE_SIZE] = "";
    EXPECT_EQ(client.CheckIntValueOfKey(5, "level", "info", text), 0);
    // The schema allows 0 to 10, so 5 passes and 11 gives -2, whose text comes from the "info
    // level -2" row.
    EXPECT_EQ(client.CheckIntValueOfKey(11, "level", "info", text), -2);
    EXPECT_STREQ(text, "Level out of range");
    EXPECT_EQ(client.CheckValueOfKey("11", "level", "info", nullptr),
              client.GetComm()->CheckValueOfKey("11", "level", "info", nullptr));
    // Emptied so that the text checked next can only come from the next call.
    text[0] = '\0';
    // 17 characters exceed the maximum of 16 and give -4, while "cam" lies within 1 to 16.
    EXPECT_EQ(client.CheckValue(std::string(17, 'n').c_str(), "dev_name", "basic", "info", text),
              -4);
    EXPECT_STREQ(text, "Name too long");
    EXPECT_EQ(client.CheckValue("cam", "dev_name", "basic", "info", text), 0);
    // A group the schema does not have gives -1, which differs from the results for a bad value.
    EXPECT_EQ(client.CheckIntValueInGroup(3, "dev_name", "missing", "info", text), -1);
    EXPECT_EQ(client.CheckLongValueOfKey(11, "level", "info", nullptr),
              client.GetComm()->CheckLongValueOfKey(11, "level", "info", nullptr));
    EXPECT_EQ(client.CheckLongValueInGroup(1, "code", "data", "status", nullptr),
              client.GetComm()->CheckLongValueInGroup(1, "code", "data", "status", nullptr));
    // Looks the text up by an already known check result, without checking a value again.
    EXPECT_EQ(client.GetPropertyErrorMessage(-4, "dev_name", "basic", "info", text), 0);
    EXPECT_STREQ(text, "Name too long");
    EXPECT_EQ(client.GetKeyPropertyErrorMessage(-2, "level", "info", text), 0);
    EXPECT_STREQ(text, "Level out of range");
}

// Lock info of a refused login and the client limit of a refused server session.
TEST(CommHLTest, LockInfoAndClientLimit) {
    TestClient device(KXWCOMM_PROTOCOL_DEVICE | KXWCOMM_PROTOCOL_HTTP);
    // The outer and inner codes differ, which shows that GetLockInfo reports the one in "data". It
    // takes no comm id, so the lock info belongs to the context and not to one method.
    device.reply(R"({"error_code":-40401,"data":{"code":-40404,"time":30,"max_time":5}})");
    int code = 0;
    int time = 0;
    int maxTime = 0;
    EXPECT_EQ(device.GetLockInfo(&code, &time, &maxTime), 0);
    EXPECT_EQ(code, -40404);
    EXPECT_EQ(time, 30);
    EXPECT_EQ(maxTime, 5);
    // Null outputs are accepted here, whereas GetClientLimit refuses a null one.
    EXPECT_EQ(device.GetLockInfo(nullptr, nullptr, nullptr), 0);

    TestClient server(KXWCOMM_PROTOCOL_SERVER | KXWCOMM_PROTOCOL_HTTPS);
    int limit = -1;
    // Before any refused session the call succeeds and writes 0 over the -1.
    EXPECT_EQ(server.GetClientLimit(&limit), 0);
    EXPECT_EQ(limit, 0);
    server.reply(R"({"error_code":-80125,"result":{"clientLimit":4}})");
    EXPECT_EQ(server.GetClientLimit(&limit), 0);
    EXPECT_EQ(limit, 4);
    EXPECT_EQ(server.GetClientLimit(nullptr), -1);
}

// EnablePush of a client runs the context's channel with the 60 s heartbeat; DisablePush lets
// its queues go.
TEST(CommHLTest, PushThroughTheClient) {
    TestClient client(KXWCOMM_PROTOCOL_CLOUD | KXWCOMM_PROTOCOL_HTTPS);
    KXWMsgQueue pushOut{};
    KXWMsgQueue initOut{};
    ASSERT_EQ(KXWMsgQueueInit(1, 0, 4, 0, &pushOut), 0);
    ASSERT_EQ(KXWMsgQueueInit(1, 0, 4, 0, &initOut), 0);
    const int sslId = client.EnablePush("127.0.0.1", 9, &pushOut, &initOut);
    ASSERT_GT(sslId, 0);
    EXPECT_EQ(client.GetComm()->iHeartbeat, KXWCOMMHL_PUSH_HEARTBEAT_MS);
    KXWMsgRecord got{};
    // The first message comes from the channel at its own pace, hence the wait. Only its id is
    // compared, not the outcome, so nothing needs to listen on the port.
    ASSERT_TRUE(testenv::eventually([&] { return KXWMsgQueueTake(&got.msg, &initOut) == 0; }));
    EXPECT_EQ(got.msg.iID, sslId);
    EXPECT_EQ(client.EnablePush(nullptr, 9, &pushOut, &initOut), -1);
    EXPECT_EQ(client.DisablePush(), 0);
    EXPECT_EQ(client.GetComm()->pPushOutQueue, nullptr);
    EXPECT_EQ(client.GetComm()->bPush, 0);
    // Freed only after DisablePush has cleared the context's pointer; otherwise the channel could
    // still post to a destroyed queue.
    KXWMsgQueueDestroy(&pushOut);
    KXWMsgQueueDestroy(&initOut);
}
